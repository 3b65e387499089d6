#pragma once

#include "direct/DirectPort.h"
#include "direct/DirectSender.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <memory>
#include <optional>

// The direct output: the one MIDI output port of the computer (normally the keyboard's own USB
// port) that the processor copies its MIDI to. It lists the system's ports, opens the one the
// page chooses, remembers the choice in "direct-output.txt" in the data folder and opens it
// again when the program starts. It follows the remembered port's life: when the port leaves the
// system's list (a keyboard switched off or unplugged) it is closed, and when a port of that
// name is listed again it is opened again, without the page asking; it never opens another port
// on its own, and the remembered choice stays as it is. Beside the port's name it keeps the
// port's own settings, each in a small file: the offset that delays everything sent to it
// ("direct-latency.txt", whole milliseconds) and whether it gets a MIDI clock
// ("direct-clock.txt", "on" or "off"). They belong to the keyboard on this computer, as its name
// does, not to a project: a project taken to another studio must not start clocking whatever
// keyboard is there. Its DirectSender carries the messages to the port and gives a port that is
// replaced, turned off, released or destroyed Stop and the note-offs it is owed.
//
// Threads: send and releaseNotesLater run on the audio thread, which only hands messages to the
// sender's ring (no lock, no allocation, no wait); everything else runs on the message thread.
class DirectOutput
{
public:
    // How soon after its hand-over a block that comes in real time is due at the port.
    static constexpr double marginMs = DirectSender::marginMs;
    // The port's offset is 0 to this many milliseconds.
    static constexpr int maxLatencyMs = static_cast<int>(DirectSender::maxOffsetMs);

    // Lists and opens ports through `ports` and keeps the choice in `dataFolder`; opens the saved
    // choice, if any, at once, and follows it from then on.
    DirectOutput(std::unique_ptr<MidiPorts> ports, juce::File dataFolder);
    // Ends the notes the open port holds, then closes it.
    ~DirectOutput();

    // ---- Message thread ------------------------------------------------------------------
    // Whether a port name looks like a keyboard's own MIDI port rather than a software port.
    static bool looksLikeKeyboard(const juce::String& portName);
    // The file that remembers the chosen port, in `folder` (created when missing).
    static juce::File directFileIn(const juce::File& folder);

    // Turns direct output off (""), picks the first port that looks like a keyboard ("auto",
    // any case) or opens the port with exactly this name, and remembers the choice. Returns
    // {ok, name, error}: "name" is missing after a failed "auto", "error" only on failure.
    juce::var setDirectOutput(const juce::String& request);
    // The output ports, in the system's order, as [{name, open, suggested}].
    juce::var midiOutputs();

    // Replaces the open port (empty = off) and its name. The old port first gets what was handed
    // over for it and the note-offs it is owed; it is closed after the swap.
    void installPort(std::unique_ptr<DirectPort> port, const juce::String& name);
    // The open port's name; "" when direct output is off.
    juce::String getName() const;
    // The port that direct output follows: the saved or last chosen name, whether that port is
    // open now or not; "" when direct output was turned off.
    juce::String getRememberedName() const { return remembered; }

    // Brings the open port in line with the system's list: closes the remembered port when the
    // list no longer has it and opens it again when the list has it again (also under a new
    // identifier). Called whenever the system's list changes.
    void followRememberedPort();

    // Ends at once the notes the open port holds, which stays open (the host releases the
    // processor's resources).
    void releaseNotes();

    // Delays everything sent to the port by `ms` (held to 0..maxLatencyMs) and remembers it;
    // returns the offset in force.
    int setLatencyMs(int ms);
    int getLatencyMs() const noexcept;
    // Whether the port gets a MIDI clock (the processor's clock step asks); remembered.
    bool setClock(bool on);
    bool isClockOn() const noexcept { return clockOn.load(std::memory_order_relaxed); }
    // Changes when the port was replaced or released from the message thread (it got Stop).
    std::uint32_t portRestarts() const noexcept { return sender.portRestarts(); }
    bool hasPort() const noexcept { return sender.hasPort(); }

    // ---- Audio thread --------------------------------------------------------------------
    // Starts the block the host hands over now on the port's clock (once per block), then hands
    // its messages over for the open port, each due at its sample position on the block; nothing
    // while no port is open. Only a block that hands something over reads the time.
    PortClock::Block placeBlock(int numSamples, double sampleRate) noexcept
    {
        return sender.placeBlock(numSamples, sampleRate);
    }
    void send(const juce::MidiBuffer& midi, const PortClock::Block& block) noexcept
    {
        sender.send(midi, block);
    }
    // Ends the notes the open port holds after what was handed over before, once for a run of
    // calls without a send between them (the host bypasses the processor).
    void releaseNotesLater() noexcept;

private:
    friend struct DirectOutputInternals; // lets tests hold the sender up as a slow port would

    juce::File savedChoiceFile() const;
    void restoreSavedChoice();
    void remember(const juce::String& portName);
    // The identifier listed last under `portName`; empty when none is listed.
    std::optional<juce::String> listedIdentifier(const juce::String& portName);
    void restoreSettings();

    DirectSender sender;
    juce::String name;           // of the open port; message thread only
    juce::String openIdentifier; // of the open port, when it was opened by name here
    juce::String remembered;     // the port to follow (see getRememberedName)
    bool watching = false;       // the system's list is watched
    std::atomic<bool> clockOn{false};

    // Message thread only: how ports are listed and opened, and where the choice is kept.
    std::unique_ptr<MidiPorts> ports;
    const juce::File folder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DirectOutput)
};

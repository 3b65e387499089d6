#pragma once

#include "direct/DirectPort.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

// The direct output: the one MIDI output port of the computer (normally the keyboard's own USB
// port) that the processor copies its MIDI to. It lists the system's ports, opens the one the
// page chooses, remembers the choice in "direct-output.txt" in the data folder and opens it
// again when the program starts.
//
// Threads: send runs on the audio thread; everything else on the message thread. They share
// only the open port and its name, guarded by `lock`: the message thread enters it to swap the
// port, the audio thread only tries it and skips the port for a block when it is busy.
class DirectOutput
{
public:
    // How long after a block's hand-over its messages are scheduled on the port.
    static constexpr double latencyMs = 2.0;

    // Lists and opens ports through `ports` and keeps the choice in `dataFolder`; opens the saved
    // choice, if any, at once.
    DirectOutput(std::unique_ptr<MidiPorts> ports, juce::File dataFolder);
    // Closes the open port.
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

    // Replaces the open port (empty = off) and its name. The old port is closed after the
    // swap, outside the lock, so a block in progress finishes with the port it holds.
    void installPort(std::unique_ptr<DirectPort> port, const juce::String& name);
    // The open port's name; "" when direct output is off.
    juce::String getName() const;

    // ---- Audio thread --------------------------------------------------------------------
    // Hands the block's messages to the open port, scheduled latencyMs from now; skips them
    // when there is no port or the message thread is swapping it at this moment.
    void send(const juce::MidiBuffer& midi, double sampleRate) noexcept;

private:
    friend struct DirectOutputInternals; // lets tests hold the lock to show that blocks never wait

    juce::File savedChoiceFile() const;
    void restoreSavedChoice();

    // Guards port and name (see the class comment).
    juce::SpinLock lock;
    std::unique_ptr<DirectPort> port;
    juce::String name;

    // Message thread only: how ports are listed and opened, and where the choice is kept.
    std::unique_ptr<MidiPorts> ports;
    const juce::File folder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DirectOutput)
};

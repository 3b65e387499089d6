#pragma once

#include "common/BackgroundJobs.h"
#include "common/SpscQueue.h"
#include "direct/DirectOutput.h"
#include "engine/GroovePlayer.h"
#include "engine/MidiClock.h"
#include "engine/PendingTone.h"
#include "engine/QueueEntries.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

// The plug-in's audio processor. It makes no sound: it reports the host's MIDI to the page,
// swallows it, and writes its own MIDI (host program changes, tones, the page's raw messages
// and grooves) to the host and to the direct keyboard port. Each of those jobs belongs to a
// member that owns it; processBlock runs them in order.
//
// Threads: processBlock runs on the audio thread and never waits. Everything else runs on the
// message thread (the host's state calls may come from another thread; they take stateLock).
// What the two share is either atomic, one end of a single-producer single-consumer queue (the
// direct port's included), or guarded by a spin lock that the audio thread only tries (the
// groove's).
class KeyvaneProcessor : public juce::AudioProcessor
{
public:
    static constexpr int queueCapacity = 512; // a queue holds at most 511 entries

    KeyvaneProcessor();
    // The same processor over another MIDI layer and another folder for the saved direct-port
    // choice (tests use an in-memory port list and a temporary folder).
    KeyvaneProcessor(std::unique_ptr<MidiPorts> ports, const juce::File& dataFolder);
    ~KeyvaneProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi) override;
    using AudioProcessor::processBlock;
    // Bypassed: silence, the host's MIDI passed on as it is, and the direct port's notes ended.
    void processBlockBypassed(juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi) override;
    using AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    // Defined with the editor (editor/PluginEditor.cpp), so that the engine never includes it.
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // ---- Message thread: what the page asks for -------------------------------------------
    // Stores a tone record as the current tone; its Bank Select and Program Change go out at
    // the start of the next block.
    void selectTone(const juce::var& tone);
    // Stores a tone record as the current tone without sending anything.
    void rememberTone(const juce::var& tone);
    juce::var getCurrentTone() const;

    void setPageState(const juce::String& state);
    juce::String getPageState() const;

    // Queues a raw message of 1 to 3 bytes for the next block; a full queue drops it.
    void queuePageMidi(const juce::uint8* bytes, int size) noexcept;
    // Moves up to maxReports waiting reports, oldest first, into dest; returns how many.
    int takeReports(MidiReport* dest, int maxReports) noexcept;
    // Drops every waiting report (a new editor's page must not hear what came before it).
    void discardReports() noexcept;

    // Plays a groove pattern record, or stops the groove (see GroovePlayer).
    void playGroove(const juce::var& pattern);
    void stopGroove();

    // Copies the host's incoming MIDI to the direct port as well (echo), or stops doing so.
    void setEcho(bool on) noexcept;
    bool isEchoOn() const noexcept;

    // The direct keyboard port (see DirectOutput).
    juce::var setDirectOutput(const juce::String& request);
    juce::var midiOutputs();
    void installDirectPort(std::unique_ptr<DirectPort> port, const juce::String& name);
    juce::String getDirectName() const;
    // The direct port's MIDI clock (24 pulses per quarter note while the host plays) and its
    // offset in milliseconds; both kept beside the port's name (see DirectOutput).
    bool setClock(bool on);
    bool isClockOn() const noexcept;
    int setDirectLatency(int ms);
    int getDirectLatency() const noexcept;

    // ---- Message thread: what the audio thread reported ------------------------------------
    // The host's tempo and play state as the last block saw them (120 and stopped before any).
    double getHostBpm() const noexcept;
    bool isHostPlaying() const noexcept;
    double getSampleRateInUse() const noexcept { return currentSampleRate.load(); }

    // ---- The threads that editors start (the update check) -----------------------------------
    // They may outlive an editor, never the processor.
    BackgroundJobs& backgroundJobs() noexcept { return jobs; }

    // ---- The editor's size, as the host project keeps it -----------------------------------
    // 0 x 0 until an editor opens or a state block sets it.
    void setEditorSize(int width, int height) noexcept;
    int getEditorWidth() const noexcept;
    int getEditorHeight() const noexcept;

private:
    friend struct ProcessorInternals; // lets tests reach the parts: hold locks, act as a host

    struct Transport
    {
        double bpm = 120.0;
        double ppq = 0.0;
        bool hasPpq = false; // the host gave a position (a clock needs one)
        bool playing = false;
    };

    Transport captureTransport() noexcept;
    void reportIncoming(const juce::MidiBuffer& midi) noexcept;
    void sendPendingProgram(juce::MidiBuffer& midi) noexcept;
    void addPageMessages(juce::MidiBuffer& midi) noexcept;
    void sendClock(const Transport& transport, int numSamples, const PortClock::Block& portBlock) noexcept;

    // The two queues between the threads. pageMidi: page -> audio; reports: audio -> page.
    SpscQueue<PageMidiMessage, queueCapacity> pageMidi;
    SpscQueue<MidiReport, queueCapacity> reports;

    PendingTone tone;
    GroovePlayer groove;
    DirectOutput directOutput;
    // Audio thread only: the direct port's clock, its messages (reserved room, so a block does
    // not allocate), and the port's restarts it has followed.
    MidiClock clock;
    juce::MidiBuffer clockMidi;
    std::uint32_t clockPortRestarts = 0;

    // Plain atomics (sequentially consistent) shared with the audio thread, which only loads,
    // stores or exchanges them.
    std::atomic<bool> echoEnabled{false};
    std::atomic<double> hostBpm{120.0};
    std::atomic<bool> hostPlaying{false};
    std::atomic<int> editorWidth{0};
    std::atomic<int> editorHeight{0};
    std::atomic<double> currentSampleRate{44100.0};

    int currentProgram = 0; // the host's program calls only

    // Guards currentTone and uiState; never taken by the audio thread.
    juce::CriticalSection stateLock;
    juce::var currentTone;
    juce::String uiState;

    BackgroundJobs jobs; // last: its threads end before anything else of the processor goes

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KeyvaneProcessor)
};

#pragma once

#include "BackgroundJobs.h"
#include "DirectPort.h"
#include "GroovePlayer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>

// One incoming MIDI event, queued by the audio thread for the page.
struct MidiReport
{
    enum Kind
    {
        note = 0,
        controller = 1,
        programChange = 2, // received from the host
        hostProgram = 3    // sent by the processor because the host selected a program
    };

    int channel = 1; // 1..16
    int data1 = 0;   // note, controller or program number
    int data2 = 0;   // velocity, controller value, or 0
    bool isNoteOn = false;
    int kind = note;
};

// One raw message from the page, queued for the next block.
struct PageMidiMessage
{
    std::array<juce::uint8, 4> bytes{};
    int size = 0; // 1..3
};

// The plug-in's audio processor. It makes no sound: it reports the host's MIDI to the page,
// swallows it, and writes its own MIDI (host program changes, tones, the page's raw messages
// and grooves) to the host and to the direct keyboard port.
//
// Threads: processBlock runs on the audio thread and never waits. Everything else runs on the
// message thread. What the two share is either atomic, one end of a single-producer
// single-consumer queue, or guarded by a spin lock that the audio thread only tries.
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
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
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

    // ---- Message thread ------------------------------------------------------------------
    // Stores a tone record as the current tone; its Bank Select and Program Change go out at
    // the start of the next block.
    void selectTone(const juce::var& tone);

    // A tone restored with the state goes out in the first two blocks after the restore: a host
    // may run the first block only to measure the plug-in (Ardour's LV2 latency run) and throw
    // its MIDI away. The repeat is the same Bank Select and Program Change, which a keyboard
    // already on that tone ignores; a tone selected meanwhile replaces it.
    static constexpr int restoredToneBlocks = 2;
    // Stores a tone record as the current tone without sending anything.
    void rememberTone(const juce::var& tone);
    juce::var getCurrentTone() const;

    void setPageState(const juce::String& state);
    juce::String getPageState() const;

    // Queues a raw message of 1 to 3 bytes for the next block; a full queue drops it.
    void queuePageMidi(const juce::uint8* bytes, int size) noexcept;
    // Moves up to maxReports waiting reports, oldest first, into dest; returns how many.
    int takeReports(MidiReport* dest, int maxReports) noexcept;

    // ---- Direct output port (message thread) ----------------------------------------------
    // Whether a port name looks like a keyboard's own MIDI port rather than a software port.
    static bool looksLikeKeyboard(const juce::String& portName);
    // The file that remembers the chosen port: "direct-output.txt" in the "Keyvane" folder of
    // the user's application data, which is created when missing.
    static juce::File directFile();

    // Turns direct output off (""), picks the first port that looks like a keyboard ("auto",
    // any case) or opens the port with exactly this name, and remembers the choice. Returns
    // {ok, name, error}: "name" is missing after a failed "auto", "error" only on failure.
    juce::var setDirectOutput(const juce::String& request);
    // The output ports, in the system's order, as [{name, open, suggested}].
    juce::var midiOutputs();

    // Replaces the direct port (empty = off) and its name. The old port is closed after the
    // swap, outside the lock, so a block in progress finishes with the port it holds.
    void installDirectPort(std::unique_ptr<DirectPort> port, const juce::String& name);
    juce::String getDirectName() const;

    double getSampleRateInUse() const noexcept { return currentSampleRate.load(); }

    // The threads that editors start (the update check): they may outlive an editor, never the
    // processor.
    BackgroundJobs& backgroundJobs() noexcept { return jobs; }

    // ---- Shared with the audio thread -------------------------------------------------------
    // Plain atomics (sequentially consistent): the audio thread only loads, stores or exchanges.
    std::atomic<bool> echoEnabled{false};
    GroovePlayer groove;
    std::atomic<double> hostBpm{120.0};
    std::atomic<bool> hostPlaying{false};
    std::atomic<int> editorWidth{0};
    std::atomic<int> editorHeight{0};

private:
    friend struct ProcessorInternals; // lets tests hold the locks to show that blocks never wait

    struct Transport
    {
        double bpm = 120.0;
        double ppq = 0.0;
        bool playing = false;
    };

    Transport captureTransport() noexcept;
    void reportIncoming(const juce::MidiBuffer& midi) noexcept;
    void writeReport(const MidiReport& report) noexcept;
    void sendToDirectPort(const juce::MidiBuffer& midi) noexcept;
    void sendPendingProgram(juce::MidiBuffer& midi) noexcept;
    void sendPendingTone(juce::MidiBuffer& midi) noexcept;
    void addPageMessages(juce::MidiBuffer& midi) noexcept;
    void queueTone(const juce::var& tone, int blocks);

    // The two queues between the threads: fixed arrays inside the processor, so queueing never
    // allocates. pageMidiFifo: page -> audio; reportFifo: audio -> page.
    juce::AbstractFifo pageMidiFifo{queueCapacity};
    std::array<PageMidiMessage, queueCapacity> pageMidiEntries{};
    juce::AbstractFifo reportFifo{queueCapacity};
    std::array<MidiReport, queueCapacity> reportEntries{};

    // The tone: the message thread stores the four values first and toneBlocksLeft (how many
    // of the next blocks send it) last; the audio thread takes toneBlocksLeft first and reads the
    // values after.
    std::atomic<int> toneMsb{-1};
    std::atomic<int> toneLsb{-1};
    std::atomic<int> toneProgram{-1};
    std::atomic<int> toneChannel{1};
    std::atomic<int> toneBlocksLeft{0};
    std::atomic<int> pendingProgram{-1};

    // Guards directOutput and directName. The message thread enters it only to swap the port;
    // the audio thread only tries it and skips the port for a block when it is busy.
    juce::SpinLock directLock;
    std::unique_ptr<DirectPort> directOutput;
    juce::String directName;

    // Message thread only: how ports are listed and opened, and where the choice is kept.
    std::unique_ptr<MidiPorts> midiPorts;
    juce::File directFolder;
    juce::File savedChoiceFile() const;
    void restoreDirectOutput();

    int currentProgram = 0;

    // Guards currentTone and uiState; message thread only.
    juce::CriticalSection stateLock;
    juce::var currentTone;
    juce::String uiState;

    std::atomic<double> currentSampleRate{44100.0};

    BackgroundJobs jobs; // last: its threads end before anything else of the processor goes

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KeyvaneProcessor)
};

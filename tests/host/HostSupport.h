#pragma once

// Shared pieces of the host-level checks: a host session that loads the built plug-in (VST3 or
// LV2 bundle) through JUCE's own plug-in hosting, runs processBlock on an audio thread of its
// own, opens and closes the plug-in's editor in a window, and reads the process's descriptors,
// threads, child processes and memory. Each scenario (one file each) registers itself by name.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace host_check
{
// What the process holds at one moment, read from /proc.
struct ProcessFigures
{
    int descriptors = 0;
    int threads = 0;
    int children = 0; // every descendant process (the web view's helper and WebKit's processes)
    double rssMiB = 0.0;

    static ProcessFigures now();
    juce::String describe() const;
    // The open descriptors and descendant processes, one per line (shown when a check fails).
    static juce::String listDescriptors();
    static juce::String listChildren();
};

// Prints "ok   <what>" or "FAIL <what>" and counts.
class Report
{
public:
    void expect(bool ok, const juce::String& what);
    void figure(const juce::String& text);
    void note(const juce::String& text);
    int failures() const noexcept { return failed; }
    int passes() const noexcept { return passed; }

private:
    int passed = 0, failed = 0;
};

// Runs the message loop for the given time (the editor's timers, the web view's messages, the
// plug-in formats' own run loops all need it).
void runFor(int milliseconds);

// Runs the message loop until `condition` holds or `timeoutMs` has passed; true when it held.
bool runUntil(const std::function<bool()>& condition, int timeoutMs);

class HostSession
{
public:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 256;

    explicit HostSession(Report& report);
    ~HostSession();

    // Loads the plug-in of the given format ("VST3" or "LV2") from its bundle; false (with the
    // reason reported) when it cannot.
    bool load(const juce::String& formatName, const juce::File& bundle);
    juce::AudioPluginInstance* plugin() const noexcept { return instance.get(); }
    const juce::String& formatName() const noexcept { return loadedFormat; }
    // Unloads the plug-in (closing its editor and stopping the audio thread first).
    void unload();
    // Unloads the plug-in and loads it again from the same bundle, as a host reopening a project.
    bool reload();
    // The address ranges at which files of the loaded bundle (its library) are mapped into this
    // process now; none once the system has unmapped it.
    struct Range
    {
        std::uintptr_t start, end;
        bool executable;
    };
    std::vector<Range> bundleMappings() const;

    // Calls processBlock about every 5.3 ms (256 samples at 48 kHz) on a thread of its own.
    void startAudio();
    void stopAudio();
    juce::int64 blocksProcessed() const noexcept { return blocks.load(); }
    // MIDI the plug-in wrote, as the audio thread collects it; taken (and cleared) here.
    juce::MidiBuffer takeOutput();
    // Queues MIDI for the next block's input.
    void addInput(const juce::MidiMessage& message);
    // Runs one block on the calling thread (the audio thread must be stopped) and returns the
    // MIDI the plug-in wrote in it.
    juce::MidiBuffer processOneBlock();

    // Opens the plug-in's editor in a window on the screen; false when it has none.
    bool openEditor();
    // Closes the window and deletes the editor; returns the time that took in milliseconds.
    double closeEditor();
    juce::AudioProcessorEditor* editor() const noexcept { return currentEditor.get(); }

private:
    class AudioThread;

    Report& report;
    juce::AudioPluginFormatManager formats;
    juce::String loadedFormat;
    juce::File loadedBundle;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<AudioThread> audio;
    std::unique_ptr<juce::AudioProcessorEditor> currentEditor;
    std::unique_ptr<juce::DocumentWindow> window;
    std::atomic<juce::int64> blocks{0};
};

// Set by a scenario that leaves the process unable to run its exit-time clean-up (for example
// with a plug-in's pages made inaccessible): the check then ends at once after its result.
extern bool endWithoutCleanUp;

// The bytes of each message in the buffer, as "B9 00 79" texts, in order.
juce::StringArray describeMidi(const juce::MidiBuffer& midi);

// One scenario: run with the session's plug-in loaded from the command line's bundle.
struct Scenario
{
    const char* name;
    const char* summary;
    std::function<void(HostSession&, Report&, const juce::StringArray& arguments)> run;
};

// Scenarios add themselves with a static ScenarioRegistration in their own file.
std::vector<Scenario>& scenarios();
struct ScenarioRegistration
{
    explicit ScenarioRegistration(Scenario scenario);
};
} // namespace host_check

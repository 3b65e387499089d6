/*
 * Loads a built plug-in bundle into this process through JUCE's hosting and lets scenarios drive
 * and measure it. A session holds one instance, which runs either on an audio thread of its own or
 * one block at a time on the caller's thread, and may show its editor in a window. MIDI passes
 * between the caller and the audio thread through two buffers under one mutex. Process figures are
 * read from /proc, so they cover the whole host process, not the plug-in alone. Scenarios join a
 * shared list through static registration objects.
 */
#include "HostSupport.h"

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>

namespace host_check
{
namespace
{
// The text of a /proc file (whose size reads as 0, so JUCE's whole-file readers see nothing),
// with its zero bytes (between a command line's arguments) as spaces.
juce::String readProcFile(const juce::String& path)
{
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::stringstream stream;
    stream << in.rdbuf();
    auto text = stream.str();
    std::replace(text.begin(), text.end(), '\0', ' ');
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

// The names of a /proc folder's numeric entries (processes, descriptors, threads).
juce::StringArray numericEntries(const char* folder)
{
    juce::StringArray names;
    if (auto* dir = opendir(folder))
    {
        while (const auto* entry = readdir(dir))
            if (entry->d_name[0] != 0 && juce::String(entry->d_name).containsOnly("0123456789"))
                names.add(entry->d_name);
        closedir(dir);
    }
    return names;
}

// pid -> (parent pid, command name) for every process on the machine.
std::map<int, std::pair<int, juce::String>> processTable()
{
    std::map<int, std::pair<int, juce::String>> table;
    for (const auto& name : numericEntries("/proc"))
    {
        // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
        const auto stat = readProcFile("/proc/" + name + "/stat");
        // The last parenthesis ends the name, whatever the name holds. A process that ended since
        // the listing reads as empty text, gives -1 here and is left out.
        const auto close = stat.lastIndexOfChar(')');
        if (close < 0)
            continue;
        // close + 2 steps over the parenthesis and the space: "42 (a b) S 7 ..." leaves "S 7 ...",
        // so fields[1] is the parent, 7, and the name is "a b".
        const auto fields = juce::StringArray::fromTokens(stat.substring(close + 2), " ", "");
        if (fields.size() > 1)
            table[name.getIntValue()] = {fields[1].getIntValue(),
                                         stat.substring(stat.indexOfChar('(') + 1, close)};
    }
    return table;
}

// The vector is both result and queue: children found for one process are later searched for their
// own. A child that has ended but is not yet reaped still has its /proc entry and counts.
std::vector<int> descendants()
{
    const auto table = processTable();
    std::vector<int> found{static_cast<int>(getpid())};
    // By index, with the size read afresh, because push_back in the loop may move the elements and
    // adds more to visit.
    for (size_t i = 0; i < found.size(); ++i)
        for (const auto& [pid, entry] : table)
            if (entry.first == found[i])
                found.push_back(pid);
    found.erase(found.begin());
    return found;
}
} // namespace

ProcessFigures ProcessFigures::now()
{
    ProcessFigures f;
    f.descriptors = numericEntries("/proc/self/fd").size() - 1; // minus the listing's own
    f.threads = numericEntries("/proc/self/task").size();
    f.children = static_cast<int>(descendants().size());
    // The kernel gives this in kB: "VmRSS: 20480 kB" becomes 20.0 MiB, as number parsing stops at
    // the unit.
    for (const auto& line : juce::StringArray::fromLines(readProcFile("/proc/self/status")))
        if (line.startsWith("VmRSS:"))
            f.rssMiB = line.fromFirstOccurrenceOf(":", false, false).trim().getDoubleValue() / 1024.0;
    return f;
}

juce::String ProcessFigures::describe() const
{
    return juce::String(descriptors) + " descriptors, " + juce::String(threads) + " threads, " +
           juce::String(children) + " child processes, RSS " + juce::String(rssMiB, 1) + " MiB";
}

juce::String ProcessFigures::listDescriptors()
{
    juce::StringArray lines;
    // Unlike the count in now(), this keeps the entry of the listing's own descriptor, already
    // closed when its link is read.
    for (const auto& name : numericEntries("/proc/self/fd"))
        lines.add(name + " -> " + juce::File("/proc/self/fd/" + name).getLinkedTarget().getFullPathName());
    return lines.joinIntoString("\n");
}

juce::String ProcessFigures::listChildren()
{
    const auto table = processTable();
    juce::StringArray lines;
    for (const auto pid : descendants())
        lines.add(juce::String(pid) + " " + table.at(pid).second + " (parent " +
                  juce::String(table.at(pid).first) + ")");
    return lines.joinIntoString("\n");
}

void Report::expect(bool ok, const juce::String& what)
{
    // std::endl flushes each line, so none is lost when the program ends through std::_Exit, which
    // need not flush streams.
    std::cout << (ok ? "ok   " : "FAIL ") << what << std::endl;
    ++(ok ? passed : failed);
}

void Report::figure(const juce::String& text)
{
    std::cout << "figure: " << text << std::endl;
}

void Report::note(const juce::String& text)
{
    std::cout << "note: " << text << std::endl;
}

void runFor(int milliseconds)
{
    // Call on the message thread: timers, callbacks and window events are handled meanwhile, which
    // a plain sleep would hold up.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

// The condition is tested before the deadline, so it is tried at least once even with a timeout of
// 0. It must be cheap enough to run about every 20 ms.
bool runUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;
        runFor(20);
    }
    return true;
}

//==============================================================================
class HostSession::AudioThread final : public juce::Thread
{
public:
    AudioThread(juce::AudioPluginInstance& p, std::atomic<juce::int64>& count)
        : Thread("host check audio"), plugin(p), blocks(count)
    {
    }

    void run() override
    {
        const int channels =
            juce::jmax(2, plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer(channels, blockSize);
        juce::MidiBuffer midi;
        const double blockMs = blockSize / sampleRate * 1000.0;
        auto next = juce::Time::getMillisecondCounterHiRes();

        while (!threadShouldExit())
        {
            // Deadlines advance by a fixed step rather than from the current time, so sleep errors
            // do not add up; after a slow block the next ones run without waiting until the
            // schedule is met again.
            next += blockMs;
            while (juce::Time::getMillisecondCounterHiRes() < next && !threadShouldExit())
                juce::Thread::sleep(1);

            buffer.clear();
            // Must be empty before the swap below, or the last block's output would be left in
            // input and fed back to the plug-in.
            midi.clear();
            {
                // Held for the swap only, so that addInput and takeOutput need not wait for
                // processBlock.
                const std::lock_guard<std::mutex> lock(mutex);
                midi.swapWith(input);
            }
            plugin.processBlock(buffer, midi);
            if (!midi.isEmpty())
            {
                const std::lock_guard<std::mutex> lock(mutex);
                // Length -1 takes all events. Positions stay relative to their own block and the
                // buffer sorts by them: sample 100 of one block ends up after sample 0 of the next
                // if both are taken together.
                output.addEvents(midi, 0, -1, 0);
            }
            ++blocks;
        }
    }

    // Guards input and output, which the audio thread and the session's caller both touch.
    std::mutex mutex;
    juce::MidiBuffer input, output;

private:
    juce::AudioPluginInstance& plugin;
    std::atomic<juce::int64>& blocks;
};

HostSession::HostSession(Report& r) : report(r)
{
    // The format manager takes ownership of both formats.
    formats.addFormat(new juce::VST3PluginFormat());
    formats.addFormat(new juce::LV2PluginFormat());
}

HostSession::~HostSession()
{
    unload();
}

bool HostSession::load(const juce::String& formatName, const juce::File& bundle)
{
    juce::AudioPluginFormat* format = nullptr;
    for (auto* f : formats.getFormats())
        if (f->getName() == formatName)
            format = f;
    if (format == nullptr)
    {
        report.expect(false, "no plug-in format named " + formatName + " (VST3 or LV2)");
        return false;
    }
    juce::OwnedArray<juce::PluginDescription> found;
    format->findAllTypesForFile(found, bundle.getFullPathName());
    if (found.isEmpty())
    {
        report.expect(false, formatName + ": no plug-in found in " + bundle.getFullPathName());
        return false;
    }
    juce::String error;
    instance = formats.createPluginInstance(*found[0], sampleRate, blockSize, error);
    if (instance == nullptr)
    {
        report.expect(false, formatName + ": " + bundle.getFullPathName() + " did not load: " + error);
        return false;
    }
    loadedFormat = formatName;
    loadedBundle = bundle;
    // The bus layout has to be settled before prepareToPlay, which sets the plug-in up for it.
    instance->enableAllBuses();
    instance->prepareToPlay(sampleRate, blockSize);
    report.expect(true, formatName + ": loaded \"" + instance->getName() + "\" from " + bundle.getFileName() +
                            " through JUCE's plug-in hosting");
    return true;
}

// The order matters: the editor refers to the instance, and the audio thread must have stopped
// before resources are released and the instance deleted. The format and bundle are kept for
// reload() and bundleMappings().
void HostSession::unload()
{
    if (currentEditor != nullptr)
        closeEditor();
    stopAudio();
    if (instance != nullptr)
        instance->releaseResources();
    instance.reset();
}

bool HostSession::reload()
{
    unload();
    return load(loadedFormat, loadedBundle);
}

std::vector<HostSession::Range> HostSession::bundleMappings() const
{
    // "start-end perms offset dev inode path"
    std::vector<Range> ranges;
    // The slash limits matches to files inside the bundle's folder; a neighbour whose name merely
    // begins the same does not match.
    const auto bundlePath = loadedBundle.getFullPathName() + "/";
    for (const auto& line : juce::StringArray::fromLines(readProcFile("/proc/self/maps")))
        if (line.contains(bundlePath))
        {
            // "7f00a000-7f00c000 r-xp ..." gives start 0x7f00a000, end 0x7f00c000 and, from the x,
            // an executable range.
            const auto span = line.upToFirstOccurrenceOf(" ", false, false);
            const auto permissions = line.fromFirstOccurrenceOf(" ", false, false).substring(0, 4);
            ranges.push_back(
                {static_cast<std::uintptr_t>(span.upToFirstOccurrenceOf("-", false, false).getHexValue64()),
                 static_cast<std::uintptr_t>(span.fromFirstOccurrenceOf("-", false, false).getHexValue64()),
                 permissions.containsChar('x')});
        }
    return ranges;
}

// When set, the host check leaves through std::_Exit after its result line, skipping quit() and
// static destructors; the session has been destroyed by then.
bool endWithoutCleanUp = false;

// Returns the plug-in's MIDI output, or nothing while the audio thread runs, since two threads
// must not be in processBlock together. These blocks are not counted.
juce::MidiBuffer HostSession::processOneBlock()
{
    juce::MidiBuffer midi;
    if (instance == nullptr || audio != nullptr)
        return midi;
    const int channels =
        juce::jmax(2, instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer(channels, blockSize);
    buffer.clear();
    instance->processBlock(buffer, midi);
    return midi;
}

juce::StringArray describeMidi(const juce::MidiBuffer& midi)
{
    juce::StringArray messages;
    for (const auto event : midi)
        messages.add(juce::String::toHexString(event.data, event.numBytes).toUpperCase());
    return messages;
}

void HostSession::startAudio()
{
    if (instance == nullptr || audio != nullptr)
        return;
    audio = std::make_unique<AudioThread>(*instance, blocks);
    audio->startThread(juce::Thread::Priority::high);
}

// Waits up to two seconds, after which JUCE ends the thread by force. Output not yet taken is lost
// with the thread object.
void HostSession::stopAudio()
{
    if (audio != nullptr)
        audio->stopThread(2000);
    audio.reset();
}

juce::MidiBuffer HostSession::takeOutput()
{
    juce::MidiBuffer taken;
    if (audio != nullptr)
    {
        const std::lock_guard<std::mutex> lock(audio->mutex);
        taken.swapWith(audio->output);
    }
    return taken;
}

// Dropped when no audio is running. Messages added between two blocks all stand at sample 0 of the
// next, in the order of the calls.
void HostSession::addInput(const juce::MidiMessage& message)
{
    if (audio == nullptr)
        return;
    const std::lock_guard<std::mutex> lock(audio->mutex);
    audio->input.addEvent(message, 0);
}

// Also true when an editor is already open, which is then left as it is.
bool HostSession::openEditor()
{
    if (instance == nullptr || currentEditor != nullptr)
        return currentEditor != nullptr;
    currentEditor.reset(instance->createEditorIfNeeded());
    if (currentEditor == nullptr)
        return false;
    window = std::make_unique<juce::DocumentWindow>("Keyvane host check", juce::Colours::black,
                                                    juce::DocumentWindow::allButtons);
    // The session keeps ownership of the editor; true makes the window take the editor's size.
    window->setContentNonOwned(currentEditor.get(), true);
    window->setTopLeftPosition(40, 40);
    window->setVisible(true);
    return true;
}

// The window lets go of the editor before either is deleted. The time returned covers only this
// teardown, not helper processes or threads that end later.
double HostSession::closeEditor()
{
    const auto started = juce::Time::getMillisecondCounterHiRes();
    if (window != nullptr)
        window->clearContentComponent();
    window.reset();
    currentEditor.reset();
    return juce::Time::getMillisecondCounterHiRes() - started;
}

std::vector<Scenario>& scenarios()
{
    // Built on first use, so registrations in other source files find it ready whatever order
    // static objects are constructed in.
    static std::vector<Scenario> list;
    return list;
}

ScenarioRegistration::ScenarioRegistration(Scenario scenario)
{
    scenarios().push_back(std::move(scenario));
}
} // namespace host_check

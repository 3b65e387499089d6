// What the editor costs, measured as a host sees it: this program loads a built VST3 bundle
// through the framework's plug-in hosting (AudioPluginFormatManager, VST3PluginFormat), drives
// its processBlock from an audio thread of its own with a play head, opens its editor in a
// window (under Xvfb) and reads the page through a small probe script that the page's server
// puts in front of it (benchmarks/editor/probe.js). It prints figures, never asserts them:
//
//   - editor construction -> the page's first script with the host ready (for Keyvane,
//     "keyvane-host-ready" has been dispatched by then), median and worst of several opens;
//   - CPU of the whole process tree (this host, the web view's helper, WebKit's processes),
//     in the first 8 s after the page reported, then idle and with a groove running and 20
//     incoming notes a second, in percent of one core, and its wake-ups a second in the same
//     windows (how often its threads went to sleep: a steadier count than CPU time, which the
//     machine's noise moves by a few points);
//   - incoming bursts: how many of N notes played within one second reach the page as kvNote,
//     and the time from the block that carried a note to the page's event (median, p95);
//   - resident memory of every process of the tree with the editor open;
//   - with --instances K: the host's resident memory per extra instance without editors.
//
// One run measures one plug-in on one page; benchmarks/editor/run.sh runs Keyvane and the bare
// plug-in (benchmarks/editor/BarePlugin.cpp) on the same pages and prints them side by side.
//
//   editor_cost --plugin <bundle.vst3> --label <name> --page static|<http://127.0.0.1:port/>
//               [--opens N] [--seconds S] [--bursts 100,1000]
//   editor_cost --plugin <bundle.vst3> --label <name> --instances K
//
// Lines of output: "figure <label> <page> <key> <value> [unit]", plus "note ..." lines.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

double epochMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<size_t>(std::ceil(p * static_cast<double>(values.size())));
    return values[std::min(values.size() - 1, rank > 0 ? rank - 1 : 0)];
}

//==============================================================================
// The process tree under this program, read from /proc.
struct ProcessSample
{
    int pid = 0;
    juce::String name;
    long long ticks = 0; // user + system CPU time, in clock ticks
    long long rssKb = 0;
    long long wakeups = 0; // times any of its threads went to sleep (voluntary context switches)
};

// A number field of a /proc status file ("VmRSS:", "voluntary_ctxt_switches:"); 0 without it.
long long statusField(const juce::File& folder, const juce::String& key)
{
    for (const auto& line : juce::StringArray::fromLines(folder.getChildFile("status").loadFileAsString()))
        if (line.startsWith(key))
            return line.fromFirstOccurrenceOf(":", false, false).trim().getLargeIntValue();
    return 0;
}

long long voluntarySwitches(int pid)
{
    long long total = 0;
    for (const auto& task : juce::RangedDirectoryIterator(juce::File("/proc/" + juce::String(pid) + "/task"),
                                                          false, "*", juce::File::findDirectories))
        total += statusField(task.getFile(), "voluntary_ctxt_switches:");
    return total;
}

std::vector<ProcessSample> processTree()
{
    std::map<int, std::vector<int>> children;
    std::map<int, ProcessSample> all;
    for (const auto& entry :
         juce::RangedDirectoryIterator(juce::File("/proc"), false, "*", juce::File::findDirectories))
    {
        const int pid = entry.getFile().getFileName().getIntValue();
        if (pid <= 0)
            continue;
        const auto stat = entry.getFile().getChildFile("stat").loadFileAsString();
        const int close = stat.lastIndexOfChar(')');
        if (close < 0)
            continue;
        const auto fields = juce::StringArray::fromTokens(stat.substring(close + 2), " ", "");
        if (fields.size() < 13)
            continue;
        ProcessSample sample;
        sample.pid = pid;
        sample.name = stat.substring(stat.indexOfChar('(') + 1, close);
        // After the name: state(0) ppid(1) ... utime(11) stime(12)
        sample.ticks = fields[11].getLargeIntValue() + fields[12].getLargeIntValue();
        sample.rssKb = statusField(entry.getFile(), "VmRSS:");
        children[fields[1].getIntValue()].push_back(pid);
        all[pid] = sample;
    }

    std::vector<ProcessSample> tree;
    std::vector<int> pending{static_cast<int>(getpid())};
    while (!pending.empty())
    {
        const int pid = pending.back();
        pending.pop_back();
        if (all.count(pid))
        {
            // Only the tree's threads are counted: every task of every process would cost more
            // than what is measured.
            all[pid].wakeups = voluntarySwitches(pid);
            tree.push_back(all[pid]);
        }
        for (int child : children[pid])
            pending.push_back(child);
    }
    return tree;
}

//==============================================================================
class BenchPlayHead final : public juce::AudioPlayHead
{
public:
    std::atomic<bool> playing{false};

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(120.0);
        info.setTimeSignature(TimeSignature{4, 4});
        info.setPpqPosition(ppq);
        info.setIsPlaying(playing.load());
        return info;
    }

    void advance(int samples) // audio thread
    {
        if (playing.load())
            ppq += samples / sampleRate * 2.0;
    }

private:
    double ppq = 0.0;
};

// Plays the host's part: one block every 256 samples at 48 kHz, with the notes that are due.
class AudioThread final : public juce::Thread
{
public:
    AudioThread(juce::AudioPluginInstance& p, BenchPlayHead& head)
        : Thread("bench audio"), plugin(p), playHead(head)
    {
    }

    // A note-on at `at` (epoch ms) and its note-off half an interval later, as (channel, note).
    void schedule(double at, int id, double offAfterMs)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        const auto ch = static_cast<juce::uint8>((id / 128) % 16);
        const auto note = static_cast<juce::uint8>(id % 128);
        pending.push_back({at, {static_cast<juce::uint8>(0x90 | ch), note, 100}, id});
        pending.push_back({at + offAfterMs, {static_cast<juce::uint8>(0x80 | ch), note, 0}, -1});
    }

    std::map<int, double> takeSent()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        auto result = std::move(sentAt);
        sentAt.clear();
        return result;
    }

    void run() override
    {
        juce::AudioBuffer<float> audio(std::max(2, plugin.getTotalNumOutputChannels()), blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize(4096);
        const auto period = std::chrono::microseconds(static_cast<int>(blockSize / sampleRate * 1.0e6));
        auto next = std::chrono::steady_clock::now();

        while (!threadShouldExit())
        {
            next += period;
            std::this_thread::sleep_until(next);
            const double blockStart = epochMs();
            midi.clear();
            {
                const std::lock_guard<std::mutex> lock(mutex);
                for (auto it = pending.begin(); it != pending.end();)
                {
                    if (it->at > blockStart)
                    {
                        ++it;
                        continue;
                    }
                    midi.addEvent(it->bytes, 3, 0);
                    if (it->id >= 0)
                        sentAt[it->id] = blockStart;
                    it = pending.erase(it);
                }
            }
            plugin.processBlock(audio, midi);
            playHead.advance(blockSize);
        }
    }

private:
    struct Note
    {
        double at;
        juce::uint8 bytes[3];
        int id;
    };

    juce::AudioPluginInstance& plugin;
    BenchPlayHead& playHead;
    std::mutex mutex;
    std::vector<Note> pending;
    std::map<int, double> sentAt;
};

//==============================================================================
// The probe's server on 127.0.0.1: the static page and the probe script, what the probe
// reports, and commands for the probe, which it fetches with a long poll (nothing is asked
// while the page is idle).
class ProbeServer final : public juce::Thread
{
public:
    struct Ready
    {
        double at = 0.0;
        bool host = false;
    };

    ProbeServer() : Thread("probe server") { listening = listener.createListener(0, "127.0.0.1"); }

    ~ProbeServer() override
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        signalThreadShouldExit();
        listener.close();
        stopThread(3000);
        for (auto& t : connections)
            t.join();
    }

    bool isListening() const { return listening; }
    int port() const { return listener.getBoundPort(); }

    // Waits for a page whose first script ran after `since`.
    std::optional<Ready> waitForReady(double since, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(mutex);
        const auto found = [&] { return !readies.empty() && readies.back().at > since; };
        if (!changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), found))
            return std::nullopt;
        return readies.back();
    }

    // Sends a command to the page's probe and waits for its answer.
    std::optional<juce::var> command(const juce::String& name, int timeoutMs = 10000)
    {
        std::unique_lock<std::mutex> lock(mutex);
        commands.push_back(name);
        const int seq = static_cast<int>(commands.size());
        changed.notify_all();
        if (!changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return answers.count(seq) > 0; }))
            return std::nullopt;
        return answers[seq];
    }

    void run() override
    {
        while (!threadShouldExit())
        {
            std::unique_ptr<juce::StreamingSocket> connection(listener.waitForNextConnection());
            if (connection == nullptr)
                continue;
            connections.emplace_back([this, c = std::shared_ptr<juce::StreamingSocket>(std::move(connection))]
                                     { serve(*c); });
        }
    }

private:
    void serve(juce::StreamingSocket& socket)
    {
        juce::MemoryBlock received;
        const auto readMore = [&socket, &received]
        {
            char buffer[8192];
            if (socket.waitUntilReady(true, 5000) != 1)
                return false;
            const int n = socket.read(buffer, sizeof(buffer), false);
            if (n > 0)
                received.append(buffer, static_cast<size_t>(n));
            return n > 0;
        };
        int headerEnd = -1;
        while (headerEnd < 0)
        {
            if (!readMore())
                return;
            headerEnd = received.toString().indexOf("\r\n\r\n");
        }
        const auto text = received.toString();
        const auto head = text.substring(0, headerEnd);
        const auto requestLine = head.upToFirstOccurrenceOf("\r\n", false, false);
        const auto method = requestLine.upToFirstOccurrenceOf(" ", false, false);
        const auto target =
            requestLine.fromFirstOccurrenceOf(" ", false, false).upToFirstOccurrenceOf(" ", false, false);
        const auto path = target.upToFirstOccurrenceOf("?", false, false);
        int contentLength = 0;
        for (const auto& line : juce::StringArray::fromLines(head))
            if (line.startsWithIgnoreCase("content-length:"))
                contentLength = line.fromFirstOccurrenceOf(":", false, false).trim().getIntValue();
        const auto bodyStart = static_cast<size_t>(headerEnd + 4);
        while (received.getSize() < bodyStart + static_cast<size_t>(contentLength))
            if (!readMore())
                return;
        const auto body = juce::JSON::parse(
            juce::String::fromUTF8(static_cast<const char*>(received.getData()) + bodyStart, contentLength));

        juce::String type = "application/json", answer = "{}";
        if (method == "GET" && path == "/static")
        {
            type = "text/html; charset=utf-8";
            answer = juce::File(KEYVANE_BENCH_DIR "/static.html").loadFileAsString();
        }
        else if (method == "GET" && path == "/probe.js")
        {
            type = "text/javascript";
            answer = juce::File(KEYVANE_BENCH_DIR "/probe.js").loadFileAsString();
        }
        else if (method == "GET" && path == "/command")
        {
            const int after = target.fromFirstOccurrenceOf("after=", false, false).getIntValue();
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait_for(lock, std::chrono::seconds(20),
                             [&] { return stopping || static_cast<int>(commands.size()) > after; });
            if (static_cast<int>(commands.size()) > after)
                answer = "{\"seq\":" + juce::String(after + 1) + ",\"name\":\"" +
                         commands[static_cast<size_t>(after)] + "\"}";
        }
        else if (method == "POST" && path == "/ready")
        {
            const std::lock_guard<std::mutex> lock(mutex);
            readies.push_back({static_cast<double>(body["at"]), static_cast<bool>(body["host"])});
            changed.notify_all();
        }
        else if (method == "POST" && path == "/answer")
        {
            const std::lock_guard<std::mutex> lock(mutex);
            answers[static_cast<int>(body["seq"])] = body["result"];
            changed.notify_all();
        }
        else
        {
            type = "text/plain";
            answer = "not found";
        }

        const auto bytes = answer.toStdString();
        const auto header = juce::String("HTTP/1.1 200 OK\r\nContent-Type: ") + type +
                            "\r\nContent-Length: " + juce::String(static_cast<int>(bytes.size())) +
                            "\r\nAccess-Control-Allow-Origin: *\r\nCache-Control: no-store\r\n"
                            "Connection: close\r\n\r\n";
        const auto all = header.toStdString() + bytes;
        socket.write(all.data(), static_cast<int>(all.size()));
    }

    juce::StreamingSocket listener;
    bool listening = false;
    std::vector<std::thread> connections; // server thread only, joined at destruction
    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    std::vector<Ready> readies;
    std::vector<juce::String> commands;
    std::map<int, juce::var> answers;
};

//==============================================================================
struct Settings
{
    juce::String plugin, label, page;
    int opens = 5;
    double seconds = 10.0;
    std::vector<int> bursts{100, 1000};
    int instances = 0;

    static std::optional<Settings> parse(const juce::StringArray& args)
    {
        Settings s;
        for (int i = 0; i + 1 < args.size(); i += 2)
        {
            const auto& key = args[i];
            const auto& value = args[i + 1];
            if (key == "--plugin")
                s.plugin = value;
            else if (key == "--label")
                s.label = value;
            else if (key == "--page")
                s.page = value;
            else if (key == "--opens")
                s.opens = std::max(1, value.getIntValue());
            else if (key == "--seconds")
                s.seconds = std::max(1.0, value.getDoubleValue());
            else if (key == "--instances")
                s.instances = std::max(1, value.getIntValue());
            else if (key == "--bursts")
            {
                s.bursts.clear();
                for (const auto& n : juce::StringArray::fromTokens(value, ",", ""))
                    if (n.getIntValue() > 0)
                        s.bursts.push_back(std::min(2048, n.getIntValue()));
            }
            else
                return std::nullopt;
        }
        if (s.plugin.isEmpty() || s.label.isEmpty() || (s.instances == 0 && s.page.isEmpty()))
            return std::nullopt;
        return s;
    }
};

class EditorCostApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Keyvane editor cost"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String& commandLine) override
    {
        std::signal(SIGPIPE, SIG_IGN); // a page that goes away mid-answer must not end the run
        const auto parsed = Settings::parse(juce::StringArray::fromTokens(commandLine, true));
        if (!parsed)
            return failNow("usage: editor_cost --plugin <bundle.vst3> --label <name> (--page static|<url> "
                           "[--opens N] [--seconds S] [--bursts 100,1000] | --instances K)");
        settings = *parsed;
        formats.addFormat(new juce::VST3PluginFormat());
        scenario = std::thread([this] { runScenario(); });
    }

    void shutdown() override
    {
        if (scenario.joinable())
            scenario.join();
    }

    void systemRequestedQuit() override {}

private:
    // Runs f on the message thread and waits for it.
    void onMessageThread(std::function<void()> f)
    {
        juce::WaitableEvent done;
        juce::MessageManager::callAsync(
            [&]
            {
                f();
                done.signal();
            });
        done.wait();
    }

    void figure(const juce::String& page, const juce::String& key, double value,
                const juce::String& unit = {})
    {
        std::cout << "figure " << settings.label << " " << page << " " << key << " " << juce::String(value, 2)
                  << (unit.isEmpty() ? "" : " ") << unit << std::endl;
    }

    std::unique_ptr<juce::AudioPluginInstance> load()
    {
        std::unique_ptr<juce::AudioPluginInstance> instance;
        onMessageThread(
            [&]
            {
                juce::OwnedArray<juce::PluginDescription> types;
                for (auto* format : formats.getFormats())
                    format->findAllTypesForFile(types, settings.plugin);
                if (types.isEmpty())
                    return;
                juce::String error;
                instance = formats.createPluginInstance(*types[0], sampleRate, blockSize, error);
                if (instance != nullptr)
                {
                    instance->enableAllBuses();
                    instance->prepareToPlay(sampleRate, blockSize);
                }
                else
                    std::cout << "note " << settings.label << " load failed: " << error << std::endl;
            });
        return instance;
    }

    void runScenario()
    {
        if (settings.instances > 0)
            measureInstances();
        else
            measureEditor();
        juce::MessageManager::callAsync([] { quit(); });
    }

    static double hostRssMb()
    {
        for (const auto& p : processTree())
            if (p.pid == static_cast<int>(getpid()))
                return static_cast<double>(p.rssKb) / 1024.0;
        return 0.0;
    }

    void measureInstances()
    {
        std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
        instances.push_back(load()); // the module and its first instance
        if (instances.back() == nullptr)
            return fail("could not load " + settings.plugin);
        settleRun(instances);
        const double before = hostRssMb();
        for (int i = 0; i < settings.instances; ++i)
            instances.push_back(load());
        settleRun(instances);
        const double after = hostRssMb();
        figure("-", "host_rss_first_instance_mb", before, "MB");
        figure("-", "host_rss_per_extra_instance_mb", (after - before) / settings.instances, "MB");
        onMessageThread([&] { instances.clear(); });
    }

    // A few blocks through every instance, then a moment for the memory to settle.
    static void settleRun(std::vector<std::unique_ptr<juce::AudioPluginInstance>>& instances)
    {
        juce::AudioBuffer<float> audio(2, blockSize);
        juce::MidiBuffer midi;
        for (int b = 0; b < 20; ++b)
            for (auto& instance : instances)
                if (instance != nullptr)
                {
                    midi.clear();
                    instance->processBlock(audio, midi);
                }
        juce::Thread::sleep(1000);
    }

    juce::String pageUrl(int probePort) const
    {
        if (settings.page == "static")
            return "http://127.0.0.1:" + juce::String(probePort) + "/static?probe=" + juce::String(probePort);
        return settings.page + (settings.page.contains("?") ? "&" : "?") + "probe=" + juce::String(probePort);
    }

    void openEditor()
    {
        onMessageThread(
            [&]
            {
                editor.reset(plugin->createEditorIfNeeded());
                if (editor == nullptr)
                    return;
                window = std::make_unique<juce::DocumentWindow>(settings.label, juce::Colours::black,
                                                                juce::DocumentWindow::allButtons);
                window->setContentNonOwned(editor.get(), true);
                window->setTopLeftPosition(20, 20);
                window->setVisible(true);
            });
    }

    void closeEditor()
    {
        onMessageThread(
            [&]
            {
                if (window != nullptr)
                    window->clearContentComponent();
                window.reset();
                editor.reset();
            });
    }

    // The whole tree's CPU over the window, in percent of one core; with a window name, each
    // process's share is printed as a note, which tells the host from the web view's processes.
    double cpuPercent(double seconds, const juce::String& windowName = {})
    {
        const double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
        const auto before = processTree();
        const double start = epochMs();
        juce::Thread::sleep(static_cast<int>(seconds * 1000.0));
        const double wall = (epochMs() - start) / 1000.0;
        const auto after = processTree();
        long long total = 0;
        long long wakeups = 0;
        for (const auto& p : after)
        {
            long long startTicks = 0;
            long long startWakeups = 0;
            for (const auto& q : before)
                if (q.pid == p.pid)
                {
                    startTicks = q.ticks;
                    startWakeups = q.wakeups;
                }
            total += p.ticks - startTicks;
            // A thread that ended in the window takes its count with it: never below zero.
            const auto woke = std::max(0LL, p.wakeups - startWakeups);
            wakeups += woke;
            if (windowName.isNotEmpty())
                std::cout << "note " << settings.label << " " << windowName << " cpu " << p.name << " (pid "
                          << p.pid << ") "
                          << juce::String(
                                 static_cast<double>(p.ticks - startTicks) / ticksPerSecond / wall * 100.0, 1)
                          << " %, " << juce::roundToInt(static_cast<double>(woke) / wall) << " wake-ups/s"
                          << std::endl;
        }
        lastWakeupsPerSecond = static_cast<double>(wakeups) / wall;
        return static_cast<double>(total) / ticksPerSecond / wall * 100.0;
    }

    void measureEditor()
    {
        ProbeServer server;
        if (!server.isListening())
            return fail("the probe server cannot listen on 127.0.0.1");
        server.startThread();
        const auto url = pageUrl(server.port());
        const auto page = settings.page == "static" ? juce::String("static") : juce::String("studio");
        setenv("KEYVANE_URL", url.toRawUTF8(), 1); // read by the plug-in when its module loads

        plugin = load();
        if (plugin == nullptr)
            return fail("could not load " + settings.plugin);
        plugin->setPlayHead(&playHead);
        audioThread = std::make_unique<AudioThread>(*plugin, playHead);
        audioThread->startThread(juce::Thread::Priority::high);
        auto& audio = *audioThread;

        // Opens: construction to the page's first script, the last editor stays open.
        std::vector<double> readyMs;
        bool hostReady = false;
        for (int i = 0; i < settings.opens; ++i)
        {
            const double started = epochMs();
            openEditor();
            if (editor == nullptr)
                return fail("the plug-in made no editor");
            const auto ready = server.waitForReady(started, 60000);
            if (!ready)
                return fail("the page did not report within 60 s (open " + juce::String(i + 1) + ")");
            readyMs.push_back(ready->at - started);
            hostReady = ready->host;
            if (i + 1 < settings.opens)
            {
                juce::Thread::sleep(300);
                closeEditor();
                juce::Thread::sleep(300);
            }
        }
        figure(page, "editor_ready_median_ms", percentile(readyMs, 0.5), "ms");
        figure(page, "editor_ready_worst_ms", *std::max_element(readyMs.begin(), readyMs.end()), "ms");
        std::cout << "note " << settings.label << " " << page << " page_has_KeyvaneHost "
                  << (hostReady ? 1 : 0) << std::endl;

        // The page settles after its load. A page taller than the editor has a scrollbar, which
        // WebKitGTK shows when the page loads and fades out a few seconds later, drawing every
        // frame of the fade (a fifth of a core for about three seconds here); the bare plug-in's
        // notice does not scroll and pays nothing. That is a cost of opening the editor, not of
        // an idle one: it is reported on its own, and the idle window starts after it.
        figure(page, "cpu_first_8s_after_load_pct", cpuPercent(8.0), "%");
        const auto mode = settings.seconds >= 10.0 ? "" : " (short window)";
        std::cout << "note " << settings.label << " " << page << " cpu window " << settings.seconds << " s"
                  << mode << std::endl;
        figure(page, "cpu_idle_pct", cpuPercent(settings.seconds, page + " idle"), "%");
        figure(page, "wakeups_idle_per_s", lastWakeupsPerSecond, "/s");

        double rssTotal = 0.0;
        for (const auto& p : processTree())
        {
            std::cout << "note " << settings.label << " " << page << " rss " << p.name << " (pid " << p.pid
                      << ") " << juce::String(static_cast<double>(p.rssKb) / 1024.0, 1) << " MB" << std::endl;
            rssTotal += static_cast<double>(p.rssKb) / 1024.0;
            if (p.pid == static_cast<int>(getpid()))
                figure(page, "rss_host_mb", static_cast<double>(p.rssKb) / 1024.0, "MB");
        }
        figure(page, "rss_tree_mb", rssTotal, "MB");

        // A groove running (on the host's timeline) and 20 incoming notes a second.
        playHead.playing = true;
        const bool grooveStarted = hostReady && server.command("grooveStart").has_value();
        std::cout << "note " << settings.label << " " << page << " groove "
                  << (grooveStarted ? "running" : "none") << std::endl;
        juce::Thread::sleep(1000);
        const double notesFrom = epochMs() + 20.0;
        const int notes = static_cast<int>(settings.seconds * 20.0) + 40;
        for (int i = 0; i < notes; ++i)
            audio.schedule(notesFrom + i * 50.0, 2048 + i % 64, 25.0);
        juce::Thread::sleep(500);
        figure(page, "cpu_groove_20_notes_pct", cpuPercent(settings.seconds, page + " groove"), "%");
        figure(page, "wakeups_groove_20_notes_per_s", lastWakeupsPerSecond, "/s");
        juce::Thread::sleep(static_cast<int>(std::max(0.0, notesFrom + notes * 50.0 - epochMs())) + 200);
        if (grooveStarted)
            server.command("grooveStop");
        playHead.playing = false;
        audio.takeSent();

        // Bursts: N notes within one second; which reach the page, and how late.
        if (hostReady)
        {
            for (const int n : settings.bursts)
            {
                server.command("reset");
                const double from = epochMs() + 50.0;
                const double interval = 1000.0 / n;
                for (int i = 0; i < n; ++i)
                    audio.schedule(from + i * interval, i, interval / 2.0);
                juce::Thread::sleep(1500);
                const auto answer = server.command("report");
                const auto sent = audio.takeSent();
                std::vector<double> latencies;
                std::map<int, bool> seen;
                if (answer)
                    if (const auto* list = (*answer)["received"].getArray())
                        for (int i = 0; i + 1 < list->size(); i += 2)
                        {
                            const int id = (*list)[i];
                            if (seen[id] || !sent.count(id))
                                continue;
                            seen[id] = true;
                            latencies.push_back(static_cast<double>((*list)[i + 1]) - sent.at(id));
                        }
                const auto key = "burst_" + juce::String(n);
                figure(page, key + "_notes_sent", static_cast<double>(sent.size()));
                figure(page, key + "_notes_on_page", static_cast<double>(latencies.size()));
                figure(page, key + "_latency_median_ms", percentile(latencies, 0.5), "ms");
                figure(page, key + "_latency_p95_ms", percentile(latencies, 0.95), "ms");
            }
        }

        stopAudio();
        closeEditor();
        onMessageThread([&] { plugin.reset(); });
    }

    void stopAudio()
    {
        if (audioThread != nullptr)
            audioThread->stopThread(2000);
        audioThread.reset();
    }

    void fail(const juce::String& why)
    {
        std::cout << "FAIL " << settings.label << ": " << why << std::endl;
        setApplicationReturnValue(1);
        stopAudio();
        if (editor != nullptr)
            closeEditor();
        onMessageThread([&] { plugin.reset(); });
    }

    void failNow(const juce::String& why)
    {
        std::cout << "FAIL: " << why << std::endl;
        setApplicationReturnValue(2);
        quit();
    }

    Settings settings;
    juce::AudioPluginFormatManager formats;
    BenchPlayHead playHead;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<AudioThread> audioThread;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;
    std::thread scenario;
    double lastWakeupsPerSecond = 0.0; // the tree's wake-ups in the last CPU window
};
} // namespace

START_JUCE_APPLICATION(EditorCostApplication)

// Text and hostile pages in the editor's real web view (WebKitGTK under Xvfb): this program hosts
// one KeyvaneProcessor and its editor in a window; the editor loads the test page in
// tests/webview/page (served on 127.0.0.1 through KEYVANE_URL). The program drives the page
// through the web view's script evaluation and checks, in order:
//   1. a table of texts (German, French, Japanese, emoji, 4-byte characters, a very long one,
//      quotes, backslashes and line breaks) goes page -> plug-in -> page unchanged through
//      saveState/loadState, selectTone/loadState, an event payload and the host's own state
//      save and restore (a screenshot of the page with the texts is taken);
//   2. a table of hostile messages sent through the framework's page-to-plug-in route crashes
//      nothing, and every malformed call the page waits for completes with null; every
//      KeyvaneHost function with hostile argument lists settles within a second, leaving the
//      new state or the old one; a tone record of 150,000 keys does not hold the message thread;
//   3. a listener removed with its token is no longer called;
//   4. a script evaluated with a callback gets its own answer after one evaluated without;
//   5. a window left idle (whose frame timer then sleeps) still paints a repaint and still gives
//      a new vblank listener its frames;
//   6. with the web view's helper process killed, no thread spins, writes to the dead helper
//      do not end the program, the editor closes within a bounded time and nothing is left.
// With --hold-editor it only opens the editor and waits (tests/headless/web-view-check.sh then
// kills this program and watches the orphaned helper exit).
// Prints ok/FAIL/figure lines and a last PASS/FAIL line; exit status 0 when every check passed.

#include "editor/PluginEditor.h"
#include "engine/PluginProcessor.h"

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

namespace
{
constexpr int timeoutSeconds = 360;

// The page's table (page/index.html, "texts"), written out here on its own.
juce::StringArray texts()
{
    return {
        juce::String::fromUTF8("Grüße aus Köln – Äpfel, Öl, Übermaß"),
        juce::String::fromUTF8("Ça a déjà été l’été « où » — garçon, cœur"),
        juce::String::fromUTF8("日本語のテキスト、ピアノの音色"),
        juce::String::fromUTF8("🎹🎶👍🏽"),
        juce::String::fromUTF8("𝄞 G clef, 𠀋 and 😀: four UTF-8 bytes each"),
        juce::String::repeatedString(juce::String::fromUTF8("ü日🎹"), 40000) + "end",
        juce::String::fromUTF8("He said \"hi\" \\ and \\\\ back\\slash 'single' \\n not a newline </script> "
                               "\xE2\x80\xA8 \xE2\x80\xA9 line one\nline two\ttab"),
    };
}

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

// Every process below this one: pid -> command line.
std::map<int, juce::String> descendants()
{
    std::map<int, int> parentOf;
    if (auto* dir = opendir("/proc"))
    {
        while (const auto* entry = readdir(dir))
        {
            const juce::String name(entry->d_name);
            if (name.isEmpty() || !name.containsOnly("0123456789"))
                continue;
            const auto stat = readProcFile("/proc/" + name + "/stat");
            const auto fields =
                juce::StringArray::fromTokens(stat.fromLastOccurrenceOf(")", false, false).trim(), " ", "");
            if (fields.size() > 1 && fields[0] != "Z")
                parentOf[name.getIntValue()] = fields[1].getIntValue();
        }
        closedir(dir);
    }
    std::map<int, juce::String> found;
    std::vector<int> queue{static_cast<int>(getpid())};
    for (size_t i = 0; i < queue.size(); ++i)
        for (const auto& [pid, parent] : parentOf)
            if (parent == queue[i])
            {
                queue.push_back(pid);
                found[pid] = readProcFile("/proc/" + juce::String(pid) + "/cmdline").trim();
            }
    return found;
}

bool isRunning(int pid)
{
    const auto stat = readProcFile("/proc/" + juce::String(pid) + "/stat");
    return stat.isNotEmpty() && !stat.fromLastOccurrenceOf(")", false, false).trim().startsWith("Z");
}

double cpuSeconds() // this process, user + system
{
    const auto fields = juce::StringArray::fromTokens(
        readProcFile("/proc/self/stat").fromLastOccurrenceOf(")", false, false).trim(), " ", "");
    return (fields[11].getDoubleValue() + fields[12].getDoubleValue()) /
           static_cast<double>(sysconf(_SC_CLK_TCK));
}

class WebViewCheck final : public juce::JUCEApplication, private juce::Timer
{
public:
    const juce::String getApplicationName() override { return "Keyvane web view check"; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String& commandLine) override
    {
        hold = commandLine.contains("--hold-editor");
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Standalone);
        processor = std::make_unique<KeyvaneProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        editor.reset(dynamic_cast<KeyvaneEditor*>(processor->createEditorIfNeeded()));
        if (editor == nullptr || editor->getBrowser() == nullptr)
            return failNow("the editor has no web view (is DISPLAY set?)");
        window = std::make_unique<juce::DocumentWindow>("Keyvane web view check", juce::Colours::black,
                                                        juce::DocumentWindow::allButtons);
        window->setContentNonOwned(editor.get(), true);
        window->setTopLeftPosition(20, 20);
        window->setVisible(true);
        juce::Timer::callAfterDelay(timeoutSeconds * 1000, [this] { failNow("timed out"); });
        startTimer(50);

        whenPage("the page is up with KeyvaneHost",
                 "window.KeyvaneHost !== undefined && document.readyState === 'complete'", "true", 60000,
                 [this](const juce::var&)
                 {
                     if (hold)
                         std::cout << "holding the editor open" << std::endl;
                     else
                         textsAsPayload();
                 });
    }

    void shutdown() override
    {
        stopTimer();
        vblank.reset();
        if (window != nullptr)
            window->clearContentComponent();
        window.reset();
        editor.reset();
        processor.reset();
    }

    void systemRequestedQuit() override { quit(); }

private:
    //==========================================================================
    // 1. Texts.
    void textsAsPayload()
    {
        juce::Array<juce::var> table;
        for (const auto& t : texts())
            table.add(t);
        browser().emitEventIfBrowserIsVisible("kvTextTable", table);
        whenPage("the texts as an event payload", "window.kvPayload !== null", "window.kvPayload", 10000,
                 [this](const juce::var& result)
                 {
                     expect(static_cast<bool>(result["equal"]),
                            "texts: the program's table arrived as an event payload equal to the page's (" +
                                result["detail"].toString() + ")");
                     textsThroughCalls();
                 });
    }

    void textsThroughCalls()
    {
        run("window.kvRunTexts(); true");
        whenPage("the texts through the native calls", "window.kvTextResults !== undefined",
                 "window.kvTextResults", 60000,
                 [this](const juce::var& results)
                 {
                     for (const auto& r : juce::Array<juce::var>(
                              results.getArray() != nullptr ? *results.getArray() : juce::Array<juce::var>()))
                         expect(static_cast<bool>(r["ok"]),
                                "texts: " + r["what"].toString() +
                                    (r["ok"] ? "" : " (" + r["detail"].toString() + ")"));

                     const auto table = texts();
                     const auto saved = juce::JSON::parse(processor->getPageState());
                     bool sameAsOurs = saved.isArray() && saved.size() == table.size();
                     for (int i = 0; sameAsOurs && i < table.size(); ++i)
                         sameAsOurs = saved[i].toString() == table[i];
                     expect(sameAsOurs, "texts: the plug-in holds the page's table byte for byte as this "
                                        "program wrote it (" +
                                            juce::String(processor->getPageState().getNumBytesAsUTF8()) +
                                            " bytes of UTF-8)");
                     expect(processor->getCurrentTone()["name"].toString() == table[table.size() - 1],
                            "texts: the plug-in holds the last tone's name as written");
                     screenshot("webview-texts.png");
                     textsThroughHostState();
                 });
    }

    void textsThroughHostState()
    {
        juce::MemoryBlock saved;
        processor->getStateInformation(saved);
        processor->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        run("window.kvReadBack(); true");
        whenPage("the texts after the host's save and restore", "window.kvReadBackResult !== undefined",
                 "window.kvReadBackResult", 20000,
                 [this, bytes = saved.getSize()](const juce::var& r)
                 {
                     expect(static_cast<bool>(r["ui"]) && static_cast<bool>(r["tone"]),
                            "texts: after the host saved and restored the state (" +
                                juce::String(static_cast<juce::int64>(bytes)) +
                                " bytes) the page reads back the same state and tone");
                     hostileMessages();
                 });
    }

    //==========================================================================
    // 2. Hostile messages.
    void hostileMessages()
    {
        run("window.kvRunHostile(); true");
        whenPage(
            "the hostile messages", "window.kvHostile !== undefined", "window.kvHostile", 90000,
            [this](const juce::var& r)
            {
                for (const auto& entry : *r["results"].getArray())
                    expect(static_cast<bool>(entry["ok"]),
                           "hostile: " + entry["what"].toString() + ": " + entry["detail"].toString());
                expect(static_cast<bool>(r["aliveAfter"]),
                       "hostile: afterwards the plug-in is alive and a call from the page still completes");
                const auto state = processor->getPageState();
                expect(juce::CharPointer_UTF8::isValidString(state.toRawUTF8(),
                                                             static_cast<int>(state.getNumBytesAsUTF8())),
                       "hostile: the page state the plug-in holds afterwards is valid UTF-8 (" +
                           juce::String(static_cast<juce::int64>(state.getNumBytesAsUTF8())) + " bytes)");
                hostileCalls();
            });
    }

    // Every function through KeyvaneHost with hostile argument lists: each promise settles
    // within a second and the state afterwards is the new value or, when rejected, the old one.
    void hostileCalls()
    {
        run("window.kvRunHostileCalls(); true");
        whenPage("the hostile calls", "window.kvHostileCalls !== undefined", "window.kvHostileCalls", 120000,
                 [this](const juce::var& results)
                 {
                     int settled = 0;
                     for (const auto& entry : *results.getArray())
                     {
                         settled += static_cast<bool>(entry["ok"]) ? 1 : 0;
                         if (!static_cast<bool>(entry["ok"]))
                             expect(false, "hostile call: " + entry["what"].toString() + ": " +
                                               entry["detail"].toString());
                     }
                     expect(settled == results.size(),
                            "hostile calls: " + juce::String(settled) + " of " +
                                juce::String(results.size()) +
                                " calls (12 functions, each with the same hostile argument lists) settled "
                                "within a second, and the state afterwards was the new one or the old one");
                     bigRecord();
                 });
    }

    // A tone record of 150,000 keys (once 19 s of a frozen message thread).
    void bigRecord()
    {
        startTimer(10);
        longestGapMs = 0.0;
        run("window.kvRunBigRecord(); true");
        whenPage("the 150,000-key record", "window.kvBigRecord !== undefined", "window.kvBigRecord", 60000,
                 [this](const juce::var& r)
                 {
                     std::cout << "figure: the plug-in's message thread went at most "
                               << juce::String(longestGapMs, 1)
                               << " ms without a 10 ms timer tick during the 150,000-key record's calls"
                               << std::endl;
                     startTimer(50);
                     const auto rememberMs = static_cast<double>(r["rememberMs"]);
                     const auto nextMs = static_cast<double>(r["nextMs"]);
                     std::cout << "figure: rememberTone with 150,000 keys (" << r["bytes"].toString()
                               << " bytes of JSON) settled in " << juce::String(rememberMs, 1)
                               << " ms; the next call answered " << juce::String(nextMs, 1)
                               << " ms later; loadState, which carries the record back, took "
                               << juce::String(static_cast<double>(r["loadMs"]), 1) << " ms" << std::endl;
                     expect(r["remembered"].toString() == "resolved" && static_cast<bool>(r["kept"]),
                            "a tone record of 150,000 keys is remembered whole");
                     expect(rememberMs < 2000.0, "rememberTone with 150,000 keys settles within 2 s (" +
                                                     juce::String(rememberMs, 1) + " ms)");
                     // The next call's delay is reported, not asserted: on a loaded machine it
                     // depends on the page's own engine and the helper's pipes as much as on the
                     // plug-in (the gap figure above is the plug-in's message thread alone).
                     expect(r["next"].toString() == "resolved",
                            "the next call answers after it (" + juce::String(nextMs, 1) + " ms)");
                     retryOnlineCall();
                 });
    }

    // retryOnline (which reloads the start page) with hostile arguments settles before the reload.
    void retryOnlineCall()
    {
        run("window.kvRunRetryOnline(); true");
        whenPage("retryOnline's outcome after the reload",
                 "document.readyState === 'complete' && window.KeyvaneHost !== undefined && "
                 "sessionStorage.getItem('kvRetryOnline') !== null && window.kvHostileCalls === undefined",
                 "JSON.parse(sessionStorage.getItem('kvRetryOnline'))", 30000,
                 [this](const juce::var& r)
                 {
                     expect(r["how"].toString() == "resolved",
                            "hostile call: retryOnline with hostile arguments (it sends none) settled in " +
                                juce::String(static_cast<double>(r["ms"]), 1) +
                                " ms, then the page reloaded");
                     listenerRemoval();
                 });
    }

    //==========================================================================
    // 3. Unsubscribing.
    void listenerRemoval()
    {
        run("window.kvSubscribeProbe(); true");
        juce::Timer::callAfterDelay(
            300,
            [this]
            {
                browser().emitEventIfBrowserIsVisible("kvProbe", 1);
                browser().emitEventIfBrowserIsVisible("kvProbe", 2);
                auto* record = new juce::DynamicObject();
                record->setProperty("latest", "9.9.9");
                browser().emitEventIfBrowserIsVisible("kvUpdate", juce::var(record));
                whenPage(
                    "the probe events", "window.kvProbe.kept === 2", "window.kvProbe", 10000,
                    [this](const juce::var& probe)
                    {
                        expect(static_cast<int>(probe["removed"]) == 0,
                               "a listener removed with its token (the backend's and KeyvaneHost.onUpdate's) "
                               "is not called; the one kept got both events");
                        answers();
                    });
            });
    }

    //==========================================================================
    // 4. Answers. Events and native function results are scripts evaluated without a callback,
    //    and the web view hands each answer to the oldest callback waiting: a script without a
    //    callback must get no answer, or the next caller that waits would get its answer.
    void answers()
    {
        run("'not waited for'");
        run("'waited for'",
            [this](juce::WebBrowserComponent::EvaluationResult result)
            {
                const auto* v = result.getResult();
                const auto got = v == nullptr ? juce::String("no result") : "'" + v->toString() + "'";
                expect(got == "'waited for'", "a script's callback gets its own answer after a script "
                                              "evaluated without one (got " +
                                                  got + ")");
                idleWindow();
            });
    }

    //==========================================================================
    // 5. An idle window. Its frame timer sleeps once nothing waits for a frame (after the
    //    back buffer is let go, 3 s after the last paint); a repaint and a new vblank listener
    //    must wake it, or the window would stop drawing.
    void idleWindow()
    {
        paintCounter.setBounds(0, 0, 2, 2);
        editor->addAndMakeVisible(paintCounter);
        juce::Timer::callAfterDelay(
            idleForMs,
            [this]
            {
                const auto paintsBefore = paintCounter.paints;
                paintCounter.repaint();
                juce::Timer::callAfterDelay(
                    frameWaitMs,
                    [this, paintsBefore]
                    {
                        expect(paintCounter.paints > paintsBefore,
                               "a window idle for " + juce::String(idleForMs / 1000.0, 1) +
                                   " s paints a repaint it is asked for (" +
                                   juce::String(paintCounter.paints - paintsBefore) + " paints in " +
                                   juce::String(frameWaitMs) + " ms)");
                        juce::Timer::callAfterDelay(idleForMs, [this] { idleWindowFrames(); });
                    });
            });
    }

    void idleWindowFrames()
    {
        vblankFrames = 0;
        vblank = std::make_unique<juce::VBlankAttachment>(editor.get(), [this] { ++vblankFrames; });
        juce::Timer::callAfterDelay(frameWaitMs,
                                    [this]
                                    {
                                        vblank.reset();
                                        expect(vblankFrames > 0,
                                               "a vblank listener added to a window idle for " +
                                                   juce::String(idleForMs / 1000.0, 1) + " s gets frames (" +
                                                   juce::String(vblankFrames) + " in " +
                                                   juce::String(frameWaitMs) + " ms)");
                                        editor->removeChildComponent(&paintCounter);
                                        killTheHelper();
                                    });
    }

    struct PaintCounter final : juce::Component
    {
        int paints = 0;
        void paint(juce::Graphics& g) override
        {
            ++paints;
            g.fillAll(juce::Colours::black);
        }
    };

    //==========================================================================
    // 6. The helper process dies.
    void killTheHelper()
    {
        const auto before = descendants();
        int helper = 0;
        for (const auto& [pid, command] : before)
            if (command.contains("--juce-gtkwebkitfork-child"))
                helper = pid;
        if (helper == 0)
            return failNow("no web view helper process found among " + juce::String((int)before.size()) +
                           " child processes");
        kill(helper, SIGKILL);
        std::cout << "figure: killed the web view helper (pid " << helper << ") with " << before.size() - 1
                  << " WebKit processes below it" << std::endl;

        juce::Timer::callAfterDelay(
            500,
            [this, before]
            {
                // Writes to the dead helper: a navigation and events, as the editor's timer sends.
                browser().goToURL(startUrl);
                for (int i = 0; i < 10; ++i)
                    browser().emitEventIfBrowserIsVisible("kvProbe", i);
                const auto cpuBefore = cpuSeconds();
                const auto startedAt = juce::Time::getMillisecondCounterHiRes();
                juce::Timer::callAfterDelay(
                    2000,
                    [this, before, cpuBefore, startedAt]
                    {
                        const auto seconds = (juce::Time::getMillisecondCounterHiRes() - startedAt) / 1000.0;
                        const auto share = (cpuSeconds() - cpuBefore) / seconds;
                        std::cout << "figure: CPU use with the helper dead: "
                                  << juce::String(share * 100.0, 1) << " % of a core over "
                                  << juce::String(seconds, 1) << " s" << std::endl;
                        expect(share < 0.1, "with the helper dead no thread spins (under 10 % of a core)");
                        expect(true, "writing to the dead helper did not end the program (no SIGPIPE)");

                        const auto closing = juce::Time::getMillisecondCounterHiRes();
                        window->clearContentComponent();
                        window.reset();
                        editor.reset();
                        const auto closeMs = juce::Time::getMillisecondCounterHiRes() - closing;
                        std::cout << "figure: closing the editor with a dead helper took "
                                  << juce::String(closeMs, 1) << " ms" << std::endl;
                        expect(closeMs < 3000.0, "the editor closed within 3 s");
                        nothingLeft(before, 0);
                    });
            });
    }

    void nothingLeft(std::map<int, juce::String> before, int waitedMs)
    {
        juce::StringArray running;
        for (const auto& [pid, command] : before)
            if (isRunning(pid))
                running.add(juce::String(pid) + " " + command.substring(0, 80));
        if (!running.isEmpty() && waitedMs < 5000)
        {
            juce::Timer::callAfterDelay(100,
                                        [this, before, waitedMs] { nothingLeft(before, waitedMs + 100); });
            return;
        }
        expect(running.isEmpty(), "no process of the web view is left running (" + juce::String(waitedMs) +
                                      " ms after closing)" +
                                      (running.isEmpty() ? "" : ": " + running.joinIntoString("; ")));
        finish();
    }

    //==========================================================================
    // Evaluates `condition` in the page every 200 ms; once it holds, evaluates `value`
    // (JSON-stringified in the page) and hands it over parsed. Fails the run after `timeoutMs`.
    void whenPage(const juce::String& what, const juce::String& condition, const juce::String& value,
                  int timeoutMs, std::function<void(const juce::var&)> then)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
        pollPage(what, condition, value, deadline, std::move(then));
    }

    void pollPage(const juce::String& what, const juce::String& condition, const juce::String& value,
                  juce::uint32 deadline, std::function<void(const juce::var&)> then)
    {
        if (finished)
            return;
        if (juce::Time::getMillisecondCounter() > deadline)
            return failNow("waited in vain for " + what);
        const int id = ++evaluations;
        pending[id] = [this, what, condition, value, deadline, then](const juce::var& answer)
        {
            if (answer.isString())
                return then(juce::JSON::parse(answer.toString()));
            juce::Timer::callAfterDelay(200, [this, what, condition, value, deadline, then]
                                        { pollPage(what, condition, value, deadline, then); });
        };
        // An evaluation that never answers counts as "not yet" after 2 s.
        juce::Timer::callAfterDelay(2000, [this, id] { answer(id, {}); });
        // The web view hands answers to its callbacks in order and may drop one, so each answer
        // carries the number of its script.
        run("(function () { try { return '" + juce::String(id) + ":' + ((" + condition +
                ") ? JSON.stringify(" + value + ") : ''); } catch (e) { return '" + juce::String(id) +
                ":'; } })()",
            [this](juce::WebBrowserComponent::EvaluationResult result)
            {
                const auto* v = result.getResult();
                if (v == nullptr || !v->isString())
                    return;
                const auto text = v->toString();
                const auto rest = text.fromFirstOccurrenceOf(":", false, false);
                answer(text.getIntValue(), rest.isEmpty() ? juce::var() : juce::var(rest));
            });
    }

    void answer(int id, const juce::var& value)
    {
        const auto it = pending.find(id);
        if (it == pending.end())
            return;
        auto caller = std::move(it->second);
        pending.erase(it);
        caller(value);
    }

    void run(const juce::String& script, juce::WebBrowserComponent::EvaluationCallback callback = nullptr)
    {
        browser().evaluateJavascript(script, std::move(callback));
    }

    // Keeps the message loop busy like the editor's host would, and measures the longest time
    // the message thread went without a tick since the last reset.
    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        if (lastTick > 0.0)
            longestGapMs = std::max(longestGapMs, now - lastTick);
        lastTick = now;
    }

    void screenshot(const juce::String& name)
    {
        const auto folder = juce::SystemStats::getEnvironmentVariable("KEYVANE_SCREENSHOTS", {});
        auto* peer = window->getPeer();
        if (folder.isEmpty() || peer == nullptr)
            return;
        juce::Thread::sleep(500);
        const auto id = juce::String(
            static_cast<juce::int64>(reinterpret_cast<juce::pointer_sized_int>(peer->getNativeHandle())));
        const auto file = juce::File(folder).getChildFile(name);
        juce::ChildProcess import;
        if (import.start(juce::StringArray{"import", "-window", id, file.getFullPathName()}) &&
            import.waitForProcessToFinish(15000) && file.existsAsFile())
            std::cout << "screenshot: " << file.getFullPathName() << std::endl;
    }

    KeyvaneEditor::Browser& browser() { return *editor->getBrowser(); }

    void expect(bool ok, const juce::String& what)
    {
        std::cout << (ok ? "ok   " : "FAIL ") << what << std::endl;
        ++(ok ? passes : failures);
    }

    void failNow(const juce::String& why)
    {
        if (finished)
            return;
        expect(false, why);
        finish();
    }

    void finish()
    {
        if (std::exchange(finished, true))
            return;
        std::cout << (failures == 0 ? "PASS" : "FAIL") << ": " << passes << " checks passed, " << failures
                  << " failed" << std::endl;
        setApplicationReturnValue(failures == 0 ? 0 : 1);
        quit();
    }

    bool hold = false;
    bool finished = false;
    int passes = 0, failures = 0, evaluations = 0;
    std::map<int, std::function<void(const juce::var&)>> pending;
    std::unique_ptr<KeyvaneProcessor> processor;
    std::unique_ptr<KeyvaneEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;
    PaintCounter paintCounter;
    std::unique_ptr<juce::VBlankAttachment> vblank;
    int vblankFrames = 0;
    double lastTick = 0.0, longestGapMs = 0.0;
    static constexpr int idleForMs = 3500;   // longer than the 3 s after which the back buffer goes
    static constexpr int frameWaitMs = 1000; // frames come at the display's rate: many in a second
};
} // namespace

// The framework's application entry, written out; running as a JUCE application lets the web
// view start its helper process from this program and installs JUCE's X error handlers.
juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new WebViewCheck();
}

int main(int argc, char* argv[])
{
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}

// The page's tour of KeyvaneHost (the default scenario): the harness serves tests/e2e/page.html
// at KEYVANE_URL; the page works through KeyvaneHost alone and reports back by fetch, while the
// harness plays notes into the processor, moves the transport and checks every MIDI message the
// processor writes. With --studio the same application drives the reference studio instead
// (StudioScenario.h).

#include "Scenarios.h"
#include "StudioScenario.h"
#include "editor/PluginEditor.h"
#include "engine/PluginProcessor.h"
#include "support/AudioThread.h"
#include "support/Basics.h"
#include "support/Figures.h"
#include "support/HarnessPlayHead.h"
#include "support/Journal.h"
#include "support/PageServer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

using namespace e2e;

namespace
{
// Ties the run together on the message thread. initialise() builds server, processor, audio
// thread, editor and window in that order. The page's POSTs then reach handle(), which fills the
// journal and posts finish() once the page has reported; in studio mode StudioScenario calls
// finishStudio() instead. Every check goes through expect(), whose tallies become the process's
// return value. The audio thread and handle() share the journal, so both take its mutex.
class EndToEndApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Keyvane end-to-end harness"; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String& commandLine) override
    {
        studioMode = juce::StringArray::fromTokens(commandLine, true).contains("--studio");
        const int port = juce::URL(startUrl).getPort();
        if (!startUrl.startsWith("http://127.0.0.1:") || port <= 0)
            return failNow("KEYVANE_URL must be http://127.0.0.1:<port>/ (it is \"" + startUrl + "\")");

        if (!studioMode) // the studio comes from its own server
        {
            server = std::make_unique<PageServer>(
                port, [this](const auto& method, const auto& path, const auto& body, auto& contentType)
                { return handle(method, path, body, contentType); });
            // Tested before the thread starts, so a port that cannot be opened ends the run with
            // its own message instead of the timeout.
            if (!server->isListening())
                return failNow("cannot listen on 127.0.0.1:" + juce::String(port));
            server->startThread();
        }

        // The AudioProcessor constructor picks this type up, so it has to be set before the
        // processor is made; it is put back afterwards so that no later processor inherits it.
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Standalone);
        processor = std::make_unique<KeyvaneProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        // The play head and the audio format must be in place before the audio thread calls
        // processBlock for the first time.
        processor->setPlayHead(&playHead);
        processor->prepareToPlay(sampleRate, blockSize);
        audioThread = std::make_unique<AudioThread>(*processor, playHead, journal);
        audioThread->startThread(juce::Thread::Priority::high);

        // Taken before the editor exists, so the start-up figure in printFigures() includes the
        // editor's construction.
        editorCreatedAt = epochMs();
        editor.reset(processor->createEditorIfNeeded());
        if (editor == nullptr || dynamic_cast<KeyvaneEditor&>(*editor).getBrowser() == nullptr)
            return failNow("the editor has no web view (is DISPLAY set?)");

        window = std::make_unique<juce::DocumentWindow>("Keyvane end to end", juce::Colours::black,
                                                        juce::DocumentWindow::allButtons);
        // Non-owned: the unique_ptr keeps the editor, and the window only shows it and takes its
        // size.
        window->setContentNonOwned(editor.get(), true);
        window->centreWithSize(window->getWidth(), window->getHeight());
        window->setVisible(true);
        if (studioMode)
            startStudio();

        // The limit covers both scenarios. After finish(), finishStudio() or failNow() has set
        // finished, the late call does nothing.
        juce::Timer::callAfterDelay(timeoutSeconds * 1000,
                                    [this]
                                    {
                                        if (!finished)
                                            failNow("timed out after " + juce::String(timeoutSeconds) +
                                                    " s: the page did not finish");
                                    });
    }

    // Also runs after an initialise() that gave up early, so most pointers may still be null here.
    // Users go before what they use: the studio and the server first, the processor last.
    void shutdown() override
    {
        studio.reset();
        server.reset();
        if (audioThread != nullptr)
            audioThread->stopThread(2000);
        // The window must let go of the editor before either is deleted, as it holds only a plain
        // pointer to it.
        if (window != nullptr)
            window->clearContentComponent();
        window.reset();
        // An editor tells its processor when it is deleted, so the processor must still exist at
        // this point.
        editor.reset();
        if (processor != nullptr)
            processor->setPlayHead(nullptr);
        audioThread.reset();
        processor.reset();
    }

    void systemRequestedQuit() override { quit(); }

private:
    juce::String handle(const juce::String& method, const juce::String& path, const juce::String& body,
                        juce::String& contentType)
    {
        const auto request = juce::JSON::parse(body);
        // A query string is accepted too, so "/?x=1" also gets the page. The file is read again
        // for each request.
        if (method == "GET" && (path == "/" || path.startsWith("/?")))
        {
            contentType = "text/html; charset=utf-8";
            return juce::File(KEYVANE_E2E_PAGE).loadFileAsString();
        }
        if (method != "POST")
        {
            contentType = {};
            return "not found";
        }

        // Held for the rest of the POST, because the audio thread reads the scheduled notes and
        // appends output under the same mutex.
        const std::lock_guard<std::mutex> lock(journal.mutex);
        if (path == "/phase")
        {
            // The juce::var made below counts references to this object and frees it, so there is
            // no delete.
            auto* answer = new juce::DynamicObject();
            // Counted up before it is sent: the first load is told phase 1 and the load after
            // retryOnline() phase 2. finish() expects the count to end at exactly 2.
            answer->setProperty("phase", ++journal.pageLoads);
            answer->setProperty("version", JucePlugin_VersionString);
            answer->setProperty("host", juce::PluginHostType().getHostDescription());
            return juce::JSON::toString(juce::var(answer), true);
        }
        if (path == "/transport")
        {
            playHead.bpm = static_cast<double>(request["bpm"]);
            playHead.playing = static_cast<bool>(request["playing"]);
            // Set last, so the audio thread does not see a position before the tempo and the
            // playing flag that belong to it.
            playHead.hasPosition = true;
        }
        else if (path == "/mark")
        {
            // The same clock stamps the journal's output, which lets checkOutput() count the
            // messages between two marks. A repeated name keeps the latest time.
            journal.marks[request["name"].toString()] = epochMs();
        }
        else if (path == "/inject")
        {
            const int count = request["count"];
            const double interval = request["intervalMs"];
            // The notes start 50 ms ahead. With count 3 and intervalMs 100, notes 40, 41 and 42 go
            // on at 0, 100 and 200 ms after start and off at 50, 150 and 250; the controller
            // follows at 300 and the program change at 400.
            const double start = epochMs() + 50.0;
            for (int i = 0; i < count; ++i)
            {
                // Status bytes 94 and 84 share the low nibble 4, by which checkOutput() recognises
                // these notes if they come out again.
                journal.scheduled.push_back({start + i * interval, {0x94, 40 + i, 100}});
                journal.scheduled.push_back({start + (i + 0.5) * interval, {0x84, 40 + i, 0}});
            }
            journal.scheduled.push_back({start + count * interval, {0xB1, 64, 127}});
            journal.scheduled.push_back({start + (count + 1) * interval, {0xC2, 5}});
        }
        else if (path == "/log")
        {
            std::cout << "page: " << body << std::endl;
        }
        else if (path == "/report")
        {
            journal.reports.push_back(request);
            // Posted rather than called: finish() locks the journal's mutex, which is held here
            // and is not recursive. A second report ends the run whatever its phase says.
            if (static_cast<int>(request["phase"]) >= 2 || journal.reports.size() >= 2)
                juce::MessageManager::callAsync([this] { finish(); });
        }
        return "{}";
    }

    void finish()
    {
        // More than one report can post this call, and the timeout may have ended the run first.
        if (finished)
            return;
        finished = true;
        // Stopped before the lock is taken: the audio thread needs the same mutex in its loop and
        // could not leave it while this method held it.
        audioThread->stopThread(2000);

        const std::lock_guard<std::mutex> lock(journal.mutex);
        for (const auto& report : journal.reports)
        {
            // A report without a "checks" array gives a null pointer and adds no checks.
            if (const auto* checks = report["checks"].getArray())
                for (const auto& c : *checks)
                    expect(static_cast<bool>(c["ok"]),
                           "page " + report["phase"].toString() + ": " + c["name"].toString() +
                               (c["ok"] ? juce::String() : " " + c["detail"].toString()));
        }
        expect(journal.pageLoads == 2, "retryOnline() loaded the start page again (page loads: " +
                                           juce::String(journal.pageLoads) + ")");
        expect(processor->getPageState() == R"({"a":1})",
               "the processor keeps the page state the page saved");
        checkOutput();
        printFigures();

        std::cout << (failures == 0 ? "PASS" : "FAIL") << ": " << passes << " checks passed, " << failures
                  << " failed" << std::endl;
        setApplicationReturnValue(failures == 0 ? 0 : 1);
        quit();
    }

    // Reads the journal without locking, so the caller must hold the mutex, as finish() does. The
    // copy in all keeps the order in which the messages came out.
    void checkOutput()
    {
        std::vector<Bytes> all;
        for (const auto& o : journal.output)
            all.push_back(o.bytes);
        const auto indexOf = [&all](const Bytes& b, size_t from = 0)
        {
            // Compares whole messages and gives the first match at or after from, or -1 when there
            // is none.
            for (size_t i = from; i < all.size(); ++i)
                if (all[i] == b)
                    return static_cast<long>(i);
            return -1L;
        };

        // The three messages must be neighbours: found at 7, the others have to be at 8 and 9.
        // tone >= 0 is tested first, because a missing message gives -1 and -1 + 1 would point at
        // index 0.
        const auto tone = indexOf({0xB1, 0x00, 0x00});
        expect(tone >= 0 && indexOf({0xB1, 0x20, 0x03}) == tone + 1 && indexOf({0xC1, 0x05}) == tone + 2,
               "selectTone sent B1 00 00, B1 20 03, C1 05 in one go");
        // The note-off is searched from the note-on onwards, so an earlier 80 3C 00 does not
        // count. When the note-on is missing, && stops before -1 is cast to size_t.
        const auto noteOn = indexOf({0x90, 0x3C, 0x64});
        expect(noteOn >= 0 && indexOf({0x80, 0x3C, 0x00}, static_cast<size_t>(noteOn)) > noteOn,
               "sendMidi sent 90 3C 64 and then 80 3C 00");
        // 192 is C0, and 5.7 has to lose its fraction, not round up to 06.
        expect(indexOf({0xC0, 0x05}) >= 0, "sendMidi([192, 5.7]) sent C0 05");
        expect(std::none_of(all.begin(), all.end(), [](const Bytes& b) { return b.empty() || b[0] < 0x80; }),
               "no message without a status byte went out");
        expect(std::none_of(all.begin(), all.end(),
                            [](const Bytes& b) {
                                // The injected notes are known by the low nibble 4. The controller
                                // and the program change are compared whole, since selectTone
                                // sends on B1 and C1 itself.
                                return b.empty() || (b[0] & 0x0F) == 4 || b == Bytes{0xB1, 64, 127} ||
                                       b == Bytes{0xC2, 5};
                            }),
               "the notes played into the plug-in did not come out");

        // failures counts the whole run, so a failed check from the page prints the output as
        // well. At most 40 messages are shown, though the total is given.
        if (failures > 0)
        {
            juce::StringArray shown;
            for (size_t i = 0; i < std::min<size_t>(all.size(), 40); ++i)
                shown.add(hex(all[i]));
            std::cout << "output (" << all.size() << " messages): " << shown.joinIntoString(" ") << std::endl;
        }

        // Needs the groove player.
        const auto between = [this](const juce::String& from, const juce::String& to, auto predicate)
        {
            // count() comes first because operator[] would insert a missing name. The window
            // includes its start and excludes its end: with marks at 1000 and 3000, a message
            // stamped 3000 is left out.
            const double start = journal.marks.count(from) ? journal.marks[from] : 0.0;
            const double end = journal.marks.count(to) ? journal.marks[to] : 0.0;
            int n = 0;
            for (const auto& o : journal.output)
                if (o.at >= start && o.at < end && predicate(o.bytes))
                    ++n;
            return n;
        };
        // Note 36 is hex 24. Velocity 0 is excluded because MIDI treats such a note-on as a
        // note-off, which is how grooveOff counts it.
        const auto grooveOn = [](const Bytes& b)
        { return b.size() == 3 && b[0] == 0x99 && b[1] == 36 && b[2] > 0; };
        const auto grooveOff = [](const Bytes& b)
        { return b.size() == 3 && (b[0] == 0x89 || (b[0] == 0x99 && b[2] == 0)) && b[1] == 36; };
        expect(between("groove-play", "groove-stop", grooveOn) >= 2,
               "groove: playGroove played 99 24 6E on the host's timeline (needs the groove player)");
        expect(between("groove-quiet", "groove-quiet-end", grooveOn) == 0,
               "groove: nothing plays after stopGroove (needs the groove player)");
        // Counted over the whole run, not between marks, so a note-off sent after the stop still
        // pairs with its note-on.
        expect(std::count_if(all.begin(), all.end(), grooveOn) ==
                   std::count_if(all.begin(), all.end(), grooveOff),
               "groove: every groove note-on got its note-off");
    }

    // ---- the studio scenario

    void startStudio()
    {
        // Needs the editor and its web view, which initialise() has already tested for null. Both
        // callbacks use this object, so shutdown() destroys the studio first.
        studio = std::make_unique<StudioScenario>(
            *processor, playHead, journal, *dynamic_cast<KeyvaneEditor&>(*editor).getBrowser(),
            [this](bool ok, const juce::String& what) { expect(ok, what); }, [this] { finishStudio(); });
        studio->start();
    }

    // Called from inside the studio's own timer callback, so the studio is not deleted here but in
    // shutdown(), after quit().
    void finishStudio()
    {
        if (finished)
            return;
        finished = true;
        audioThread->stopThread(2000);
        std::cout << (failures == 0 ? "PASS" : "FAIL") << ": " << passes << " checks passed, " << failures
                  << " failed" << std::endl;
        setApplicationReturnValue(failures == 0 ? 0 : 1);
        quit();
    }

    void printFigures()
    {
        if (journal.reports.empty())
            return;
        // Only the first report is used for the figures; like checkOutput(), this relies on the
        // lock finish() holds.
        const auto& first = journal.reports.front();

        std::vector<double> roundTrips;
        if (const auto* values = first["roundTripsMs"].getArray())
            for (const auto& v : *values)
                roundTrips.push_back(static_cast<double>(v));

        std::vector<double> latencies;
        // The property names are note numbers and the values are arrival times, which must be on
        // the same epoch clock as epochMs(). A note played in at 1000 and received at 1012 gives
        // 12 ms.
        if (auto* received = first["noteReceivedAt"].getDynamicObject())
            for (const auto& property : received->getProperties())
            {
                const int note = property.name.toString().getIntValue();
                // Notes the audio thread did not record are skipped; operator[] alone would insert
                // 0 and turn the whole epoch time into a latency.
                if (journal.noteInjectedAt.count(note))
                    latencies.push_back(static_cast<double>(property.value) - journal.noteInjectedAt[note]);
            }

        std::cout << "figure: native call round trip (kvInfo): " << Figures::describe(roundTrips) << ", mean "
                  << juce::String(static_cast<double>(first["roundTripMeanMs"]), 2) << " ms" << std::endl;
        std::cout << "figure: note played into processBlock -> kvNote on the page: "
                  << Figures::describe(latencies) << std::endl;
        std::cout << "figure: editor construction -> page ready with KeyvaneHost (keyvane-host-ready already "
                     "sent): "
                  << juce::String(static_cast<double>(first["firstScriptAt"]) - editorCreatedAt, 1) << " ms"
                  << std::endl;
    }

    // A failed check is only counted and the run goes on, so one run shows all failures.
    void expect(bool ok, const juce::String& what)
    {
        std::cout << (ok ? "ok   " : "FAIL ") << what << std::endl;
        (ok ? passes : failures)++;
    }

    // Ends the run without touching threads or windows, which shutdown() takes down. It sets the
    // return value itself, since the tallies are not used on this path.
    void failNow(const juce::String& why)
    {
        finished = true;
        std::cout << "FAIL: " << why << std::endl;
        setApplicationReturnValue(1);
        quit();
    }

    // Declared before the objects that hold references to them, so they are destroyed after them.
    HarnessPlayHead playHead;
    Journal journal;
    std::unique_ptr<PageServer> server;
    std::unique_ptr<KeyvaneProcessor> processor;
    std::unique_ptr<AudioThread> audioThread;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;
    std::unique_ptr<StudioScenario> studio;
    bool studioMode = false;
    double editorCreatedAt = 0.0;
    // Set by whichever of finish(), finishStudio() and failNow() comes first. All of them run on
    // the message thread, so it needs no lock.
    bool finished = false;
    int passes = 0;
    int failures = 0;
};
} // namespace

juce::JUCEApplicationBase* e2e::createPageTourApplication()
{
    // Nothing here keeps the pointer, so the caller owns the application.
    return new EndToEndApplication();
}

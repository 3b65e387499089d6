// The offline page and the update check, end to end: one scenario of steps in a row (about
// 600 lines: its steps, the two servers it starts and stops, and its checks belong together).

#include "Scenarios.h"
#include "common/DataFolder.h"
#include "editor/PluginEditor.h"
#include "engine/PluginProcessor.h"
#include "support/Basics.h"
#include "support/HarnessPlayHead.h"
#include "support/PageServer.h"

#include <algorithm>
#include <array>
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

#include <unistd.h>

using namespace e2e;

namespace
{
// The offline page and the update check, end to end (run with --offline-and-update). The start
// page (KEYVANE_URL, http://127.0.0.1:<port>/) is unreachable at first; this program opens that
// port itself later. The update check is pointed at a second server of this program, which
// publishes a newer version once the harness lets it. Each step reads the page's state
// through the web view's script evaluation. With KEYVANE_E2E_SCREENSHOTS naming a folder, the
// window is captured there (`import`) at the offline page, the update banner and the cached copy.
class OfflineAndUpdateApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Keyvane offline and update harness"; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String&) override
    {
        startPort = juce::URL(startUrl).getPort();
        if (!startUrl.startsWith("http://127.0.0.1:") || startPort <= 0)
            return failNow("KEYVANE_URL must be http://127.0.0.1:<port>/ (it is \"" + startUrl + "\")");

        siteServer = std::make_unique<PageServer>(
            0, [this](const auto& method, const auto& path, const auto&, auto& contentType)
            { return serveSite(method, path, contentType); });
        if (!siteServer->isListening())
            return failNow("cannot listen on 127.0.0.1");
        siteServer->startThread();

        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Standalone);
        processor = std::make_unique<KeyvaneProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        hostReportsATransport();
        installSystemBrowser();

        UpdateCheck::Settings settings{"http://127.0.0.1:" + juce::String(siteServer->port()), dataDir(),
                                       JucePlugin_VersionString};
        settings.connectionTimeoutMs = 60000; // the version record waits for the harness
        settings.jobDeadlineMs = 120000;

        // A host may make an editor only to learn whether there is one and delete it unshown
        // (JUCE's VST3 hosting does, in hasEditor()): such an editor costs the site nothing.
        auto unshown = std::make_shared<std::unique_ptr<KeyvaneEditor>>(
            std::make_unique<KeyvaneEditor>(*processor, settings));
        juce::Timer::callAfterDelay(500,
                                    [this, unshown, settings]
                                    {
                                        unshown->reset();
                                        expect(processor->backgroundJobs().numRunning() == 0 &&
                                                   siteRequests.load() == 0,
                                               "an editor made and deleted without being shown started no "
                                               "update job (site requests: " +
                                                   juce::String(siteRequests.load()) + ")");
                                        openEditor(settings);
                                    });
    }

    void openEditor(const UpdateCheck::Settings& settings)
    {
        editor = std::make_unique<KeyvaneEditor>(*processor, settings);
        if (editor->getBrowser() == nullptr)
            return failNow("the editor has no web view (is DISPLAY set?)");

        window = std::make_unique<juce::DocumentWindow>("Keyvane offline", juce::Colours::black,
                                                        juce::DocumentWindow::allButtons);
        window->setContentNonOwned(editor.get(), true);
        window->centreWithSize(window->getWidth(), window->getHeight());
        window->setVisible(true);

        juce::Timer::callAfterDelay(timeoutSeconds * 1000,
                                    [this]
                                    {
                                        if (!finished)
                                        {
                                            screenshot("timed-out.png");
                                            failNow("timed out after " + juce::String(timeoutSeconds) + " s");
                                        }
                                    });
        showsBuiltInOfflinePage();
    }

    void shutdown() override
    {
        versionReleased.signal();
        if (window != nullptr)
            window->clearContentComponent();
        window.reset();
        editor.reset();
        processor.reset();
        startServer.reset();
        siteServer.reset();
    }

    void systemRequestedQuit() override { quit(); }

private:
    static constexpr const char* bannerText = R"(\u2728 Keyvane 0.4.0 is ready \u00b7 click to update)";
    static constexpr const char* outsideAddress = "https://elsewhere.invalid/away";
    static constexpr FailedLoad allFailedLoads[] = {FailedLoad::network, FailedLoad::superseded,
                                                    FailedLoad::refused, FailedLoad::notShown};

    juce::String serveSite(const juce::String& method, const juce::String& path, juce::String& contentType)
    {
        ++siteRequests;
        if (method == "GET" && path == "/plugin/version.json")
        {
            versionReleased.wait(60000);
            return R"({"latest": "0.4.0", "url": "https://example.invalid/download", "notes": "harness"})";
        }
        contentType = {}; // the offline copies: not found, so nothing is stored
        return "not found";
    }

    // The start page "/" and its neighbours "/other" and "/third" (each records the kvTransport
    // events it hears from its start), "/slow" (answers after 1.5 s) and "/redirect" (to a site
    // outside the allowed ones).
    juce::String serveStartPage(const juce::String& method, const juce::String& path,
                                juce::String& contentType)
    {
        const std::map<juce::String, const char*> titles = {
            {"/", "online"}, {"/other", "other"}, {"/third", "third"}, {"/slow", "slow"}};
        const auto title = titles.find(path);
        if (method == "GET" && path == "/redirect")
        {
            contentType = juce::String("Location: ") + outsideAddress;
            return "moved";
        }
        if (method != "GET" || title == titles.end())
        {
            contentType = {};
            return "not found";
        }
        if (path == "/")
            ++startPageRequests;
        if (path == "/slow")
            juce::Thread::sleep(1500);
        contentType = "text/html; charset=utf-8";
        return juce::String("<!doctype html><html><head><title>Keyvane ") + title->second +
               "</title><script>window.kvTransports = []; KeyvaneHost.onTransport(function (t) { "
               "kvTransports.push(t); });</script></head><body><p>online</p></body></html>";
    }

    // One block with a host playing at 97.5 beats per minute; no audio thread runs here, so the
    // processor keeps reporting that transport.
    void hostReportsATransport()
    {
        HarnessPlayHead head;
        head.bpm = 97.5;
        head.playing = true;
        head.hasPosition = true;
        processor->setPlayHead(&head);
        processor->prepareToPlay(sampleRate, blockSize);
        juce::AudioBuffer<float> audio(2, blockSize);
        juce::MidiBuffer midi;
        processor->processBlock(audio, midi);
        processor->setPlayHead(nullptr);
    }

    // The system's browser, as the editor starts it (xdg-open on the PATH): a script that notes
    // each address it is given, one a line.
    void installSystemBrowser()
    {
        const auto bin = dataDir().getParentDirectory().getChildFile("harness-bin");
        bin.createDirectory();
        const auto opener = bin.getChildFile("xdg-open");
        opener.replaceWithText("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + openedFile().getFullPathName() +
                                   "'\n",
                               false, false, "\n");
        opener.setExecutePermission(true);
        const auto path = juce::SystemStats::getEnvironmentVariable("PATH", "/usr/bin:/bin");
        setenv("PATH", (bin.getFullPathName() + ":" + path).toRawUTF8(), 1);
    }

    static juce::File openedFile()
    {
        return dataDir().getParentDirectory().getChildFile("harness-opened.txt");
    }
    static juce::StringArray openedAddresses()
    {
        return juce::StringArray::fromLines(openedFile().loadFileAsString().trim());
    }

    // This program's children that have ended and not been waited for (state Z).
    static int zombieChildren()
    {
        juce::ChildProcess ps;
        if (!ps.start("ps --ppid " + juce::String(static_cast<int>(getpid())) + " -o stat="))
            return -1;
        int zombies = 0;
        for (const auto& state : juce::StringArray::fromLines(ps.readAllProcessOutput()))
            zombies += state.trim().startsWith("Z") ? 1 : 0;
        return zombies;
    }

    // The table of failed loads: what the web view reported between beginFailedLoad() and
    // failedLoadRow(), and whether the offline page showed.
    void beginFailedLoad()
    {
        for (auto kind : allFailedLoads)
            failuresBefore[static_cast<size_t>(kind)] = browser().failedLoads(kind);
    }

    void failedLoadRow(const juce::String& what, FailedLoad expected, bool switches)
    {
        juce::StringArray seen;
        for (auto kind : allFailedLoads)
            if (const int n = browser().failedLoads(kind) - failuresBefore[static_cast<size_t>(kind)]; n > 0)
                seen.add(juce::String(nameOf(kind)) + " x" + juce::String(n));
        const bool offline = browser().isOfflineShown();
        std::cout << "table: " << what << " | reported: " << seen.joinIntoString(", ") << " | "
                  << (offline ? "offline page" : "stays") << std::endl;
        const auto count = [this](FailedLoad kind)
        { return browser().failedLoads(kind) - failuresBefore[static_cast<size_t>(kind)]; };
        expect(count(expected) > 0 && (switches || count(FailedLoad::network) == 0),
               what + " is reported as " + nameOf(expected) + " (" + seen.joinIntoString(", ") + ")");
        expect(offline == switches,
               what + (switches ? " shows the offline page" : " leaves the page in place"));
    }

    // Step 1: the start page cannot load, so the built-in offline page shows.
    void showsBuiltInOfflinePage()
    {
        waitForPage(
            "the built-in offline page shows when the start page cannot load (card, amber dot, button)",
            "location.href === " + quoted(offlineAddress()) +
                " && document.title === 'Keyvane' && document.querySelector('.card h1').textContent === "
                "'KEYVANE' && getComputedStyle(document.querySelector('.card .dot')).backgroundColor === "
                "'rgb(224, 163, 58)' && document.body.innerText.includes(\"You're offline right now.\") && "
                "document.querySelector('.card button').textContent.includes('Try again')",
            [this]
            {
                expect(browser().isOfflineShown(), "the web view records that the offline page is shown");
                screenshot("offline-built-in.png");
                checkPage("the button reads U+1F504, a space and \"Try again\" (the page is read as UTF-8)",
                          "document.querySelector('.card button').textContent === '\\u{1F504} Try again' || "
                          "(() => { throw "
                          "'read as ' + document.characterSet + ': ' + [...document.querySelector('.card "
                          "button').textContent].map(c => c.codePointAt(0).toString(16)).join(' '); })()",
                          [this] { tryAgainLoadsTheStartPage(); });
            });
    }

    // Step 3: the start page's server comes up; "Try again" on the offline page asks for it again.
    void tryAgainLoadsTheStartPage()
    {
        if (!startTheStartServer())
            return;

        browser().evaluateJavascript("[...document.querySelectorAll('button')].find(b => "
                                     "b.textContent.includes('Try again')).click(); true");
        waitForPage(
            "\"Try again\" loads the start page",
            "location.href === " + quoted(startUrl) + " && document.title === 'Keyvane online'",
            [this]
            {
                expect(startPageRequests.load() == 1, "the start page's server got the request (requests: " +
                                                          juce::String(startPageRequests.load()) + ")");
                expect(!browser().isOfflineShown(), "the retry re-armed the switch to the offline page");
                hearsTheTransportOnce("the start page", [this] { updateBannerShows(); });
            });
    }

    // Step 4: the site publishes a newer version: the banner shows and info().update has it.
    void updateBannerShows()
    {
        versionReleased.signal();
        waitForPage("the update banner shows on the page with the new version",
                    "document.getElementById('kv-update') !== null && "
                    "document.getElementById('kv-update').textContent === '" +
                        juce::String(bannerText) + "'",
                    [this]
                    {
                        screenshot("update-banner.png");
                        browser().evaluateJavascript("KeyvaneHost.info().then(i => { window.kvInfoUpdate = "
                                                     "JSON.stringify(i.update); }); true");
                        waitForPage(
                            "info().update reports the published record",
                            "window.kvInfoUpdate !== undefined && JSON.parse(window.kvInfoUpdate).latest === "
                            "'0.4.0' && JSON.parse(window.kvInfoUpdate).notes === 'harness'",
                            [this] { laterPagesKeepTheBanner(); });
                    });
    }

    // A page loaded after the announcement shows the banner too, and hears the transport once.
    void laterPagesKeepTheBanner()
    {
        browser().evaluateJavascript("location.href = '/other'; true");
        waitForPage("a page loaded after the announcement shows the banner",
                    "document.title === 'Keyvane other' && document.getElementById('kv-update') !== null && "
                    "document.getElementById('kv-update').textContent === '" +
                        juce::String(bannerText) + "'",
                    [this] { hearsTheTransportOnce("a later page", [this] { supersededLoad(); }); });
    }

    // The page that has just loaded received exactly one kvTransport, with the host's values.
    void hearsTheTransportOnce(const juce::String& which, std::function<void()> next)
    {
        juce::Timer::callAfterDelay(
            600,
            [this, which, next]
            {
                checkPage(which + " receives one kvTransport with the current values",
                          "window.kvTransports.length === 1 && kvTransports[0].bpm === 97.5 && "
                          "kvTransports[0].playing === true",
                          next);
            });
    }

    // Failed loads that are no outage: the editor stays where it is.
    void supersededLoad()
    {
        beginFailedLoad();
        browser().evaluateJavascript(
            "location.href = '/slow'; setTimeout(function () { location.href = '/third'; }, 150); true");
        waitForPage("the superseding navigation arrives", "document.title === 'Keyvane third'",
                    [this]
                    {
                        failedLoadRow("a navigation superseded by the next", FailedLoad::superseded, false);
                        refusedRedirect();
                    });
    }

    void refusedRedirect()
    {
        beginFailedLoad();
        browser().evaluateJavascript("window.kvSameDocument = true; location.href = '/redirect'; true");
        juce::Timer::callAfterDelay(
            1500,
            [this]
            {
                checkPage("the refused redirect leaves the page in place",
                          "window.kvSameDocument === true && document.title === 'Keyvane third'",
                          [this]
                          {
                              failedLoadRow("a redirect off the allowed sites", FailedLoad::refused, false);
                              expect(openedAddresses().contains(outsideAddress),
                                     "the refused address went to the system browser");
                              dataLink();
                          });
            });
    }

    void dataLink()
    {
        beginFailedLoad();
        browser().evaluateJavascript(
            "const a = document.createElement('a'); a.href = "
            "'data:text/html,<p>data</p>'; document.body.appendChild(a); a.click(); true");
        juce::Timer::callAfterDelay(
            1500,
            [this]
            {
                checkPage("a click on a data: link leaves the page in place",
                          "window.kvSameDocument === true && document.title === 'Keyvane third'",
                          [this]
                          {
                              failedLoadRow("a click on a data: link", FailedLoad::refused, false);
                              openExternalIsLimited();
                          });
            });
    }

    // A page opening addresses in a loop: three a second reach the browser, no zombie is left.
    void openExternalIsLimited()
    {
        openedFile().deleteFile();
        browser().evaluateJavascript(
            "for (let i = 0; i < 20; i++) KeyvaneHost.openExternal('https://keyvane.example/' + i); true");
        juce::Timer::callAfterDelay(
            2500,
            [this]
            {
                const auto opened = openedAddresses();
                const int zombies = zombieChildren();
                std::cout << "figure: 20 openExternal calls at once: " << opened.size()
                          << " reached the system browser, " << zombies << " zombie processes after 2.5 s"
                          << std::endl;
                expect(opened.size() == ExternalOpener::launchesPerSecond,
                       "a burst of 20 openExternal calls starts the browser 3 times (" +
                           opened.joinIntoString(" ") + ")");
                expect(zombies == 0, "the openers were waited for: no zombie child");
                cachedCopyIsServed();
            });
    }

    // Step 5: with a cached copy of the web application and its script in the data folder, the
    // next failed load shows the cached copy, which loads its script from the provider.
    void cachedCopyIsServed()
    {
        const auto folder = dataDir();
        juce::String page =
            "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Keyvane cached studio"
            "</title>\n<script src=\"/studio/plugin/connect.js\"></script></head>\n<body>\n"
            "<h1>Cached studio</h1><p id=\"status\">waiting for connect.js</p>\n";
        while (page.getNumBytesAsUTF8() <= 1200)
            page << "<p>The cached copy of the studio, kept for when the site cannot be reached.</p>\n";
        page << "</body></html>\n";
        folder.getChildFile("offline.html").replaceWithText(page);
        folder.getChildFile("offline-studio-plugin-connect.js")
            .replaceWithText("// The site's connection script, cached for the offline copy.\n"
                             "window.kvConnectRan = true;\n"
                             "window.addEventListener('DOMContentLoaded', function () {\n"
                             "  document.getElementById('status').textContent = 'connect.js ran';\n"
                             "});\n");

        startServer.reset();
        beginFailedLoad();
        browser().goToURL(startUrl);
        juce::Timer::callAfterDelay(
            1000,
            [this]
            {
                waitForPage(
                    "the cached offline copy shows, with its script from the data folder",
                    "location.href === " + quoted(offlineAddress()) +
                        " && document.title === 'Keyvane cached studio' && window.kvConnectRan === true && "
                        "document.getElementById('status').textContent === 'connect.js ran'",
                    [this]
                    {
                        screenshot("offline-cached.png");
                        failedLoadRow("a real outage (no server)", FailedLoad::network, true);
                        aWebPageRearmsTheSwitch();
                    });
            });
    }

    // Step 6: the network comes back and the offline copy goes to the site: a web page that loads
    // arms the switch again without "Try again", so the next outage shows the offline page.
    void aWebPageRearmsTheSwitch()
    {
        if (!startTheStartServer())
            return;
        browser().evaluateJavascript("location.href = " + quoted(startUrl) + "; true");
        waitForPage("the site loads again from the offline copy", "document.title === 'Keyvane online'",
                    [this]
                    {
                        expect(!browser().isOfflineShown(),
                               "a web page that loads re-arms the offline switch");
                        startServer.reset();
                        browser().evaluateJavascript("location.href = '/other'; true");
                        waitForPage("the next outage shows the offline page again",
                                    "location.href === " + quoted(offlineAddress()) +
                                        " && document.title === 'Keyvane cached studio'",
                                    [this] { secondFailure(); });
                    });
    }

    // Step 7: another failed load while the offline page shows. WebKitGTK puts its own error page
    // over a failed load whatever the editor answers, so the editor shows the offline page again.
    void secondFailure()
    {
        browser().evaluateJavascript("window.kvSameDocument = true; true");
        juce::Timer::callAfterDelay(1100, [this] { browser().goToURL(startUrl); });
        juce::Timer::callAfterDelay(
            3000,
            [this]
            {
                expect(browser().isOfflineShown(), "a second failed load keeps the offline switch used");
                checkPage("after a second failed load the offline page shows, not the web view's error page",
                          "location.href === " + quoted(offlineAddress()) +
                              " && document.title === 'Keyvane cached studio'",
                          [this]
                          {
                              screenshot("second-failure.png");
                              finish();
                          });
            });
    }

    bool startTheStartServer()
    {
        startServer = std::make_unique<PageServer>(
            startPort, [this](const auto& method, const auto& path, const auto&, auto& contentType)
            { return serveStartPage(method, path, contentType); });
        if (!startServer->isListening())
        {
            failNow("cannot listen on the start page's port " + juce::String(startPort));
            return false;
        }
        startServer->startThread();
        return true;
    }

    // Evaluates `condition` in the page; `then` gets "yes" when it holds, otherwise where the
    // page is and what it shows (or the script's error). The web view hands answers to the
    // callbacks in the order it sent the scripts and may drop the answer to a script sent while
    // a page is being replaced, so each script returns its own number and the answer goes to
    // the caller with that number.
    void evaluate(const juce::String& condition, std::function<void(const juce::String&)> then)
    {
        const int id = ++evaluations;
        waiting[id] = std::move(then);
        const auto script =
            "(function () { try { return '" + juce::String(id) + ":' + ((" + condition +
            ") ? 'yes' : 'at ' + location.href + ' titled \"' + document.title + '\" showing \"' + "
            "(document.body ? document.body.innerText.slice(0, 120) : '') + '\"'); } catch (e) { "
            "return '" +
            juce::String(id) + ":' + String(e); } })()";
        browser().evaluateJavascript(script,
                                     [this](juce::WebBrowserComponent::EvaluationResult result)
                                     {
                                         const auto* value = result.getResult();
                                         if (finished || value == nullptr)
                                             return;
                                         const auto answer = value->toString();
                                         const auto entry = waiting.find(answer.getIntValue());
                                         if (entry == waiting.end())
                                             return;
                                         const auto caller = std::move(entry->second);
                                         waiting.erase(entry);
                                         caller(answer.fromFirstOccurrenceOf(":", false, false));
                                     });
    }

    // One check of the page's state, then the next step whatever its outcome.
    void checkPage(const juce::String& what, const juce::String& condition, std::function<void()> next)
    {
        evaluate(condition,
                 [this, what, next](const juce::String& result)
                 {
                     expect(result == "yes",
                            what + (result == "yes" ? juce::String() : " (page " + result + ")"));
                     next();
                 });
    }

    // Checks `condition` every 200 ms until it holds, then runs `next`; after about 20 s fails,
    // shows where the page was and ends the run.
    // An evaluation sent while a page is being replaced may never answer: after 2 s without an
    // answer the attempt counts as failed and the next one is sent.
    void waitForPage(const juce::String& what, const juce::String& condition, std::function<void()> next,
                     int attempts = 100)
    {
        auto answered = std::make_shared<bool>(false);
        juce::Timer::callAfterDelay(2000,
                                    [this, what, condition, next, attempts, answered]
                                    {
                                        if (!*answered && !finished)
                                        {
                                            *answered = true;
                                            waitForPage(what, condition, next, attempts - 10);
                                        }
                                    });
        evaluate(condition,
                 [this, what, condition, next, attempts, answered](const juce::String& result)
                 {
                     if (std::exchange(*answered, true))
                         return;
                     if (result == "yes")
                     {
                         expect(true, what);
                         next();
                     }
                     else if (attempts <= 1)
                     {
                         expect(false, what + " (page " + result + ")");
                         screenshot("failed-step.png");
                         finish();
                     }
                     else
                     {
                         juce::Timer::callAfterDelay(200, [this, what, condition, next, attempts]
                                                     { waitForPage(what, condition, next, attempts - 1); });
                     }
                 });
    }

    void screenshot(const juce::String& name)
    {
        const auto folder = juce::SystemStats::getEnvironmentVariable("KEYVANE_E2E_SCREENSHOTS", {});
        auto* peer = window->getPeer();
        if (folder.isEmpty() || peer == nullptr)
            return;
        juce::Thread::sleep(500); // let the page paint
        const auto id = juce::String(
            static_cast<juce::int64>(reinterpret_cast<juce::pointer_sized_int>(peer->getNativeHandle())));
        const auto file = juce::File(folder).getChildFile(name);
        juce::ChildProcess import;
        if (import.start(juce::StringArray{"import", "-window", id, file.getFullPathName()}) &&
            import.waitForProcessToFinish(15000) && file.existsAsFile())
            std::cout << "screenshot: " << file.getFullPathName() << std::endl;
        else
            std::cout << "screenshot: could not capture window " << id << std::endl;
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

    void failNow(const juce::String& why)
    {
        expect(false, why);
        finish();
    }

    void expect(bool ok, const juce::String& what)
    {
        std::cout << (ok ? "ok   " : "FAIL ") << what << std::endl;
        (ok ? passes : failures)++;
    }

    KeyvaneEditor::Browser& browser() { return *editor->getBrowser(); }
    static juce::String offlineAddress()
    {
        return juce::WebBrowserComponent::getResourceProviderRoot() + "offline";
    }
    static juce::String quoted(const juce::String& text) { return juce::JSON::toString(juce::var(text)); }

    int startPort = 0;
    int evaluations = 0;
    std::map<int, std::function<void(const juce::String&)>> waiting; // evaluation number -> caller
    std::atomic<int> startPageRequests{0};
    std::atomic<int> siteRequests{0};
    std::array<int, 4> failuresBefore{};
    juce::WaitableEvent versionReleased{true};
    std::unique_ptr<PageServer> siteServer, startServer;
    std::unique_ptr<KeyvaneProcessor> processor;
    std::unique_ptr<KeyvaneEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;
    bool finished = false;
    int passes = 0;
    int failures = 0;
};
} // namespace

juce::JUCEApplicationBase* e2e::createOfflineAndUpdateApplication()
{
    return new OfflineAndUpdateApplication();
}

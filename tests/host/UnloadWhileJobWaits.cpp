// unload-while-job-waits: a host closes the editor and unloads the plug-in's library at once,
// while the editor's update job is still waiting on the product site. Here the site is a local
// server that accepts the connection and never answers (the connect() probe, preloaded by the
// calling script, sends the site's host name to it). After the editor is closed and the
// instance deleted, no thread of the plug-in may be left: the library must be gone from the
// process's memory, the thread count back where it was, and a wake-up of the job's connection
// afterwards must find no one (under AddressSanitizer a thread running unmapped code crashes the
// check). Closing the editor and unloading must each stay under 100 ms.
//
// The library is really unmapped only when the system can unload it: built without GNU-unique
// symbols (-fno-gnu-unique), as the sanitizer build of the check is (scripts/test.sh asan).

#include "HostSupport.h"

#include <cstdlib>

namespace host_check
{
namespace
{
constexpr double maxCloseMs = 100.0;

juce::String siteHost()
{
    return juce::URL(KEYVANE_SITE_ORIGIN).getDomain();
}

void run(HostSession& session, Report& report, const juce::StringArray&)
{
    juce::StreamingSocket silentServer;
    if (!silentServer.createListener(0, "127.0.0.1"))
        return report.expect(false, "no listening socket on 127.0.0.1");
    // The probe reads these at each name lookup and connect.
    setenv("KEYVANE_REDIRECT_HOST", siteHost().toRawUTF8(), 1);
    setenv("KEYVANE_REDIRECT_PORT", juce::String(silentServer.getBoundPort()).toRawUTF8(), 1);

    session.startAudio();
    runFor(200);
    const auto before = ProcessFigures::now();
    report.expect(session.bundleCodeMapped(), "the plug-in's library is mapped while it is loaded");

    if (!session.openEditor())
        return report.expect(false, "the plug-in gave no editor");

    // The update job connects to the site; the connection is taken and left unanswered.
    std::unique_ptr<juce::StreamingSocket> held;
    const bool connected = runUntil(
        [&]
        {
            if (silentServer.waitUntilReady(true, 0) == 1)
                held.reset(silentServer.waitForNextConnection());
            return held != nullptr;
        },
        15000);
    report.expect(connected, "the update job connected to the silent server standing in for " + siteHost() +
                                 (connected ? juce::String() : " (is the connect() probe preloaded?)"));
    if (!connected)
        return;
    runFor(300); // the job is now waiting for the server's first bytes

    const auto closeMs = session.closeEditor();
    const auto unloadStarted = juce::Time::getMillisecondCounterHiRes();
    session.unload();
    const auto unloadMs = juce::Time::getMillisecondCounterHiRes() - unloadStarted;
    report.figure("closing the editor took " + juce::String(closeMs, 1) +
                  " ms, deleting the instance and "
                  "unloading the library " +
                  juce::String(unloadMs, 1) + " ms");
    report.expect(closeMs < maxCloseMs, "closing the editor with the job waiting took under 100 ms");
    report.expect(unloadMs < maxCloseMs, "unloading the plug-in with the job waiting took under 100 ms");

    const bool unmapped = runUntil([&] { return !session.bundleCodeMapped(); }, 2000);
    report.expect(unmapped, "the plug-in's library is unmapped from the process after the unload");

    // Whatever still waited on the connection wakes now: it would run code that is gone.
    held->close();
    held.reset();
    silentServer.close();
    runFor(1000);
    const auto after = ProcessFigures::now();
    report.figure("before the editor: " + before.describe() + "; after the unload: " + after.describe());
    report.expect(after.threads <= before.threads - 1,
                  "no thread of the plug-in is left (threads " + juce::String(before.threads) +
                      " with the plug-in and its audio thread, " + juce::String(after.threads) + " after)");
}

const ScenarioRegistration registration{
    {"unload-while-job-waits",
     "closes the editor and unloads the library while the update job waits on a silent server", run}};
} // namespace
} // namespace host_check

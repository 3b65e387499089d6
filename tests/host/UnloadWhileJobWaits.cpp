// unload-while-job-waits: a host closes the editor and unloads the plug-in's library at once,
// while the editor's update job is still waiting on the product site. Here the site is a local
// server that accepts the connection and never answers (the connect() probe, preloaded by the
// calling script, sends the site's host name to it). After the editor is closed and the
// instance deleted, no thread of the plug-in may be left and none of its code may run again:
// the library's pages are gone from the process, or, where the system keeps them, its code
// pages are made inaccessible here, so that any thread still in the plug-in's code faults (under
// AddressSanitizer, with a report) when the job's connection is woken afterwards. Closing the
// editor must stay under 100 ms. Deleting the instance and unloading the library must not wait
// for the network either; they are held to 250 ms, as that includes the framework's own teardown
// of the library, which the sanitizer slows (about 45 ms in a release build, 80-110 under it).
//
// The system keeps the library mapped after its last dlclose when it has GNU-unique symbols
// (GCC's default) or a thread-exit destructor registered on a thread that still runs: the
// framework's web view makes one on the message thread (its Random, for a temporary file name).
// With the pages inaccessible the check cannot run the process's exit-time clean-up, which
// would call that destructor, so it ends at once after its result.

#include "HostSupport.h"

#include <cstdlib>
#include <sys/mman.h>

namespace host_check
{
namespace
{
constexpr double maxCloseMs = 100.0;
constexpr double maxUnloadMs = 250.0;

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
    report.expect(!session.bundleMappings().empty(), "the plug-in's library is mapped while it is loaded");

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
    // The job now waits for the server's first bytes (the connection timeout is 8 s). Meanwhile
    // the web view comes up, as a user sees the page before closing the window: its helper and
    // WebKit's web and network processes.
    const bool pageUp = runUntil([] { return ProcessFigures::now().children >= 3; }, 6000);
    runFor(500);
    report.note(pageUp ? "the web view's processes are up"
                       : "the web view's processes were not all up after 6 s");

    const auto closeMs = session.closeEditor();
    const auto unloadStarted = juce::Time::getMillisecondCounterHiRes();
    session.unload();
    const auto unloadMs = juce::Time::getMillisecondCounterHiRes() - unloadStarted;
    report.figure("closing the editor took " + juce::String(closeMs, 1) +
                  " ms, deleting the instance and "
                  "unloading the library " +
                  juce::String(unloadMs, 1) + " ms");
    report.expect(closeMs < maxCloseMs, "closing the editor with the job waiting took under 100 ms");
    report.expect(unloadMs < maxUnloadMs, "unloading the plug-in with the job waiting took under 250 ms");

    const auto left = session.bundleMappings();
    if (left.empty())
        report.expect(true, "the system unmapped the plug-in's library after the unload");
    else
    {
        // The library's code, kept by the system, now faults when run. (Its headers and data stay
        // readable: the system's unwinder and loader still read them.)
        bool locked = true;
        for (const auto& range : left)
            if (range.executable)
                locked = locked && mprotect(reinterpret_cast<void*>(range.start), range.end - range.start,
                                            PROT_NONE) == 0;
        endWithoutCleanUp = true;
        report.note("the system keeps the unloaded library mapped (" + juce::String(left.size()) +
                    " ranges): its code pages are made inaccessible instead");
        report.expect(locked, "the unloaded library's code can no longer run");
    }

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

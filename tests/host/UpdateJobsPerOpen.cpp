// update-jobs-per-open: each time the host opens the plug-in's window, the product site hears
// from one update job, however the host goes about opening it. Here the site is a local server
// that counts the connections made to it and closes each at once (the connect() probe, preloaded
// by the calling script, sends the site's host name to it); a job whose first request fails
// makes its few requests one after another and ends within a second.
//
// Opened once as most hosts do, then once as JUCE's own hosts do: hasEditor() first, which for
// a VST3 makes an editor view and deletes it at once, then the editor itself. Both opens must
// cost the site the same number of connections, and that number must not be 0.

#include "HostSupport.h"

#include <atomic>
#include <cstdlib>

namespace host_check
{
namespace
{
// Accepts connections on 127.0.0.1 and closes each at once, counting them.
class CountingServer final : private juce::Thread
{
public:
    CountingServer() : juce::Thread("counting site")
    {
        if (listener.createListener(0, "127.0.0.1"))
            startThread();
    }

    ~CountingServer() override
    {
        signalThreadShouldExit();
        listener.close();
        stopThread(2000);
    }

    bool isListening() const { return isThreadRunning(); }
    int port() const { return listener.getBoundPort(); }
    int connections() const noexcept { return count.load(); }

private:
    void run() override
    {
        while (!threadShouldExit())
            if (listener.waitUntilReady(true, 50) == 1)
                if (std::unique_ptr<juce::StreamingSocket> connection{listener.waitForNextConnection()})
                    ++count;
    }

    juce::StreamingSocket listener;
    std::atomic<int> count{0};
};

// Connections once they have stopped coming for `quietMs` (or after `timeoutMs`).
int settledCount(const CountingServer& site, int quietMs, int timeoutMs)
{
    int last = site.connections();
    auto lastChange = juce::Time::getMillisecondCounter();
    runUntil(
        [&]
        {
            const auto now = site.connections();
            if (now != last)
            {
                last = now;
                lastChange = juce::Time::getMillisecondCounter();
            }
            return juce::Time::getMillisecondCounter() - lastChange >= static_cast<juce::uint32>(quietMs);
        },
        timeoutMs);
    return site.connections();
}

void run(HostSession& session, Report& report, const juce::StringArray&)
{
    CountingServer site;
    if (!site.isListening())
        return report.expect(false, "no listening socket on 127.0.0.1");
    // The probe reads these at each name lookup and connect.
    setenv("KEYVANE_REDIRECT_HOST", juce::URL(KEYVANE_SITE_ORIGIN).getDomain().toRawUTF8(), 1);
    setenv("KEYVANE_REDIRECT_PORT", juce::String(site.port()).toRawUTF8(), 1);

    struct Open
    {
        const char* how;
        bool asksHasEditorFirst;
    };
    int counts[2] = {};
    const Open opens[] = {{"opened directly", false}, {"opened after hasEditor()", true}};
    for (int i = 0; i < 2; ++i)
    {
        const auto before = site.connections();
        if (opens[i].asksHasEditorFirst)
            report.expect(session.plugin()->hasEditor(), "the plug-in says it has an editor");
        if (!session.openEditor())
            return report.expect(false, juce::String(opens[i].how) + ": the plug-in gave no editor");
        runFor(1000);
        counts[i] = settledCount(site, 2000, 15000) - before;
        session.closeEditor();
        report.figure(juce::String(opens[i].how) + ": " + juce::String(counts[i]) +
                      " connections to the site");
    }

    report.expect(counts[0] > 0, "an opened editor checks the site (" + juce::String(counts[0]) +
                                     " connections; is the connect() probe preloaded?)");
    report.expect(counts[1] == counts[0], "asking hasEditor() first costs the site no second job (" +
                                              juce::String(counts[1]) + " connections, against " +
                                              juce::String(counts[0]) + ")");
}

const ScenarioRegistration registration{
    {"update-jobs-per-open",
     "counts the site's connections per opened editor, with and without hasEditor() first", run}};
} // namespace
} // namespace host_check

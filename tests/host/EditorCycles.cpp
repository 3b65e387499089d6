// editor-cycles: the editor opened and closed many times (100 by default) with the audio thread
// running, as a user opens and closes the plug-in's window during a long session. After the
// first few opens, open descriptors, threads and child processes must be back exactly where
// they were after every close, and memory must stay within a bound.
//
// Arguments: [--cycles N] [--open-ms MS] (how long each editor stays open; default 400).

#include "HostSupport.h"

#include <algorithm>

namespace host_check
{
namespace
{
constexpr int warmUpOpens = 3;
constexpr double maxGrowthMiBPerOpen = 0.25; // resident memory, averaged over the opens after warm-up

int argument(const juce::StringArray& args, const juce::String& name, int fallback)
{
    const auto index = args.indexOf(name);
    return index >= 0 && index + 1 < args.size() ? args[index + 1].getIntValue() : fallback;
}

bool sameCounts(const ProcessFigures& a, const ProcessFigures& b)
{
    return a.descriptors == b.descriptors && a.threads == b.threads && a.children == b.children;
}

// Figures once whatever the close set going has finished (helpers reaped, threads ended), or as
// they are after `timeoutMs`.
ProcessFigures settled(const ProcessFigures& expected, int timeoutMs)
{
    runUntil([&expected] { return sameCounts(ProcessFigures::now(), expected); }, timeoutMs);
    runFor(50);
    return ProcessFigures::now();
}

void run(HostSession& session, Report& report, const juce::StringArray& args)
{
    const int cycles = juce::jmax(warmUpOpens + 1, argument(args, "--cycles", 100));
    const int openMs = argument(args, "--open-ms", 400);

    session.startAudio();
    runFor(300);
    const auto beforeAnyEditor = ProcessFigures::now();
    report.figure("before the first editor: " + beforeAnyEditor.describe());

    ProcessFigures afterWarmUp;
    std::vector<double> closeMs;
    int childrenWhileOpen = 0;
    const auto blocksAtStart = session.blocksProcessed();
    const auto startedAt = juce::Time::getMillisecondCounterHiRes();

    for (int open = 1; open <= cycles; ++open)
    {
        if (!session.openEditor())
        {
            report.expect(false, "open " + juce::String(open) + ": the plug-in gave no editor");
            return;
        }
        runFor(openMs);
        childrenWhileOpen = juce::jmax(childrenWhileOpen, ProcessFigures::now().children);
        closeMs.push_back(session.closeEditor());

        if (open == warmUpOpens)
        {
            ProcessFigures noChildren = ProcessFigures::now();
            noChildren.children = beforeAnyEditor.children;
            afterWarmUp = settled(noChildren, 5000);
        }
        if (open <= warmUpOpens || open == 5 || open == 10 || open == 25 || open == 50 || open == cycles)
        {
            const auto now = open <= warmUpOpens ? ProcessFigures::now() : settled(afterWarmUp, 5000);
            report.figure("after open " + juce::String(open) + " closed: " + now.describe());
        }
    }

    const auto end = settled(afterWarmUp, 5000);
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - startedAt) / 1000.0;
    const auto blocks = session.blocksProcessed() - blocksAtStart;
    const auto expectedBlocks = seconds * HostSession::sampleRate / HostSession::blockSize;

    std::sort(closeMs.begin(), closeMs.end());
    report.figure("closing the editor took median " + juce::String(closeMs[closeMs.size() / 2], 1) +
                  " ms, max " + juce::String(closeMs.back(), 1) + " ms over " + juce::String(cycles) +
                  " closes");
    report.figure("processBlock ran " + juce::String(blocks) + " times in " + juce::String(seconds, 1) +
                  " s (" + juce::String(100.0 * static_cast<double>(blocks) / expectedBlocks, 0) +
                  " % of real time)");
    const auto growth = end.rssMiB - afterWarmUp.rssMiB;
    report.figure("resident memory grew " + juce::String(growth, 1) + " MiB over " +
                  juce::String(cycles - warmUpOpens) + " opens after warm-up (" +
                  juce::String(1024.0 * growth / (cycles - warmUpOpens), 0) + " KiB per open)");

    report.expect(childrenWhileOpen > 0, "the open editor ran its web view's helper process (up to " +
                                             juce::String(childrenWhileOpen) + " child processes)");
    // Threads and descriptors of work an editor started (the update check's job) may still be
    // ending when the warm-up is measured: what counts is that nothing grows.
    report.expect(end.descriptors <= afterWarmUp.descriptors,
                  "open descriptors do not grow after " + juce::String(warmUpOpens) +
                      " opens: " + juce::String(afterWarmUp.descriptors) + " -> " +
                      juce::String(end.descriptors) + " after " + juce::String(cycles));
    report.expect(end.threads <= afterWarmUp.threads,
                  "threads do not grow: " + juce::String(afterWarmUp.threads) + " -> " +
                      juce::String(end.threads));
    report.expect(end.children == 0 && afterWarmUp.children == 0,
                  "no child process left after closing: " + juce::String(afterWarmUp.children) + " -> " +
                      juce::String(end.children));
    report.expect(growth <= maxGrowthMiBPerOpen * (cycles - warmUpOpens),
                  "resident memory within " + juce::String(maxGrowthMiBPerOpen * 1024.0, 0) +
                      " KiB per open: " + juce::String(afterWarmUp.rssMiB, 1) + " -> " +
                      juce::String(end.rssMiB, 1) + " MiB");
    report.expect(static_cast<double>(blocks) > 0.5 * expectedBlocks,
                  "the audio thread kept running while editors opened and closed");

    if (!sameCounts(end, afterWarmUp))
    {
        report.note("descriptors now:\n" + ProcessFigures::listDescriptors());
        report.note("child processes now:\n" + ProcessFigures::listChildren());
    }
}

const ScenarioRegistration registration{
    {"editor-cycles", "opens and closes the editor many times with audio running; resources stay flat", run}};
} // namespace
} // namespace host_check

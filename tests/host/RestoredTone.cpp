// restored-tone: a tone selected on the page is saved with the state; in a freshly loaded
// instance restored from that state, the tone's Bank Select and Program Change reach the host
// even when the host throws away the first block after the restore (Ardour runs an LV2 plug-in
// once to measure its latency and drops that block's MIDI). A host that keeps every block sees
// the tone in the first two blocks and nothing after.
//
// Needs the editor's start page to select the tone: KEYVANE_URL is the host check's page with
// "?tone={"msb": 121, "lsb": 5, "pc": 3, "ch": 10}" (tests/headless/host-check.sh sets it).

#include "HostSupport.h"

namespace host_check
{
namespace
{
const juce::StringArray toneMessages{"B9 00 79", "B9 20 05", "C9 03"};

void run(HostSession& session, Report& report, const juce::StringArray&)
{
    session.startAudio();
    if (!session.openEditor())
        return report.expect(false, "the plug-in gave no editor");

    juce::StringArray selected;
    const bool sent = runUntil(
        [&]
        {
            selected.addArray(describeMidi(session.takeOutput()));
            return selected.contains("C9 03");
        },
        20000);
    report.expect(sent, "the page selected the tone and the plug-in sent it (" +
                            selected.joinIntoString(" ") + ")");
    session.closeEditor();
    session.stopAudio();
    if (!sent)
        return;

    juce::MemoryBlock state;
    session.plugin()->getStateInformation(state);
    report.figure("the host saved " + juce::String(static_cast<int>(state.getSize())) + " bytes of state");

    if (!session.reload())
        return;
    session.processOneBlock(); // a fresh instance's first block, before any state
    session.plugin()->setStateInformation(state.getData(), static_cast<int>(state.getSize()));

    const auto thrownAway = describeMidi(session.processOneBlock());
    const auto kept = describeMidi(session.processOneBlock());
    const auto later = describeMidi(session.processOneBlock());
    report.figure("first block after the restore (thrown away): " + thrownAway.joinIntoString(" "));
    report.expect(kept == toneMessages,
                  "the next block carries the restored tone: " + kept.joinIntoString(" ") + " (expected " +
                      toneMessages.joinIntoString(" ") + ")");
    report.expect(thrownAway.isEmpty() || thrownAway == toneMessages,
                  "a host that keeps every block sees the same tone, not a different message");
    report.expect(later.isEmpty(), "no more repeats after that (" + later.joinIntoString(" ") + ")");
}

const ScenarioRegistration registration{
    {"restored-tone", "a restored tone reaches the host when it throws the first block away", run}};
} // namespace
} // namespace host_check

// program-restore: the host's program selection is part of the saved state. The host saves the
// state, selects another program through its own program control (VST3: the program parameter),
// restores the state and must read the first program back, with no Program Change sent for it.
// Done at a program other than the first and at the first (whose state text has no program).
// JUCE's LV2 hosting reports the last preset it applied itself rather than asking the plug-in;
// there the check is that the state saved again after the restore is the state first saved.

#include "HostSupport.h"

namespace host_check
{
namespace
{
// Lets a program selection reach the plug-in (VST3 hands the parameter change over with the
// next block) and returns what the plug-in wrote meanwhile.
juce::MidiBuffer settle(HostSession& session)
{
    runFor(50);
    auto midi = session.processOneBlock();
    midi.addEvents(session.processOneBlock(), 0, -1, 0);
    return midi;
}

void run(HostSession& session, Report& report, const juce::StringArray&)
{
    auto& plugin = *session.plugin();
    const auto programs = plugin.getNumPrograms();
    report.figure("the host sees " + juce::String(programs) + " programs");
    if (programs < 2)
    {
        report.note("this format's hosting offers no program selection: nothing to restore");
        return;
    }

    const bool hostAsksThePlugin = session.formatName() != "LV2";
    if (!hostAsksThePlugin)
        report.note("JUCE's LV2 hosting reads back the preset it applied last, not the plug-in's program");

    // A fresh instance saves no editor size and takes the smallest size when restored: one
    // round trip first, so that the comparisons below see the program alone.
    juce::MemoryBlock fresh;
    plugin.getStateInformation(fresh);
    plugin.setStateInformation(fresh.getData(), static_cast<int>(fresh.getSize()));
    settle(session);

    for (const int saved : {5, 0})
    {
        plugin.setCurrentProgram(saved);
        settle(session);
        juce::MemoryBlock state;
        plugin.getStateInformation(state);

        const int other = saved == 0 ? 9 : 0;
        plugin.setCurrentProgram(other);
        settle(session);
        report.expect(plugin.getCurrentProgram() == other,
                      "program " + juce::String(other + 1) + " selected before the restore (reads " +
                          juce::String(plugin.getCurrentProgram() + 1) + ")");

        plugin.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        const auto sent = settle(session);
        if (hostAsksThePlugin)
            report.expect(plugin.getCurrentProgram() == saved,
                          "after the restore the host reads the saved program " + juce::String(saved + 1) +
                              " back (reads " + juce::String(plugin.getCurrentProgram() + 1) + ")");
        juce::MemoryBlock again;
        plugin.getStateInformation(again);
        report.expect(again == state, "the state saved after the restore is the state saved at program " +
                                          juce::String(saved + 1));
        report.expect(sent.isEmpty(),
                      "the restore sent no MIDI (sent: " + describeMidi(sent).joinIntoString(", ") + ")");
    }
}

const ScenarioRegistration registration{
    {"program-restore", "state save, another program, restore: the saved program is back, no MIDI sent",
     run}};
} // namespace
} // namespace host_check

// no-display: the plug-in loaded, run, its state saved and restored, its editor created and
// deleted (VST3) and the plug-in unloaded with DISPLAY unset, as a headless host does. The
// plug-in must work without a display. That no X connection is even attempted is checked from
// outside: tests/headless/host-check.sh records every connect() of the process (ConnectProbe.c),
// and also runs this scenario once with a display, to show that the record does see X.

#include "HostSupport.h"

namespace host_check
{
namespace
{
void run(HostSession& session, Report& report, const juce::StringArray&)
{
    const auto display = juce::SystemStats::getEnvironmentVariable("DISPLAY", {});
    report.note(display.isEmpty() ? "DISPLAY is unset" : "DISPLAY is " + display + " (a control run)");

    session.startAudio();
    runFor(500);
    const auto before = session.blocksProcessed();
    runFor(500);
    report.expect(session.blocksProcessed() - before > 40,
                  "processBlock runs without a display (" + juce::String(session.blocksProcessed() - before) +
                      " blocks in 0.5 s)");

    // The host saves and restores the plug-in's state, as a headless host does with a project.
    juce::MemoryBlock state;
    session.plugin()->getStateInformation(state);
    session.plugin()->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    runFor(300);
    report.expect(state.getSize() > 0, "the state was saved (" +
                                           juce::String(static_cast<int>(state.getSize())) +
                                           " bytes) and restored without a display");

    // JUCE's own hosting embeds a VST3 editor in a component of its own, which it can make
    // without a display; its LV2 hosting cannot (it needs an X display for the embedding).
    if (display.isNotEmpty() || session.plugin()->getPluginDescription().pluginFormatName == "VST3")
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor(session.plugin()->createEditorIfNeeded());
        runFor(300);
        report.expect(true, juce::String("creating the editor returned ") +
                                (editor != nullptr ? "an editor" : "no editor") + " and did not crash");
        editor.reset();
        runFor(200);
    }
    report.expect(ProcessFigures::now().children == 0, "no web view helper process is left");
}

const ScenarioRegistration registration{
    {"no-display",
     "loads and runs the plug-in with DISPLAY unset (record its connect() calls with ConnectProbe)", run}};
} // namespace
} // namespace host_check

// no-display: the plug-in loaded, run, its editor created and deleted and the plug-in unloaded
// with DISPLAY unset, as a headless host does. The plug-in must work without a display: audio
// runs and the editor exists without its web view. That no X connection is even attempted is
// checked from outside (tests/headless/host-check.sh watches the process's connect() calls).

#include "HostSupport.h"

namespace host_check
{
namespace
{
void run(HostSession& session, Report& report, const juce::StringArray&)
{
    report.expect(juce::SystemStats::getEnvironmentVariable("DISPLAY", {}).isEmpty(),
                  "DISPLAY is unset for this scenario");

    session.startAudio();
    runFor(500);
    const auto before = session.blocksProcessed();
    runFor(500);
    report.expect(session.blocksProcessed() - before > 40,
                  "processBlock runs without a display (" + juce::String(session.blocksProcessed() - before) +
                      " blocks in 0.5 s)");

    std::unique_ptr<juce::AudioProcessorEditor> editor(session.plugin()->createEditorIfNeeded());
    runFor(300);
    report.expect(true, juce::String("creating the editor without a display returned ") +
                            (editor != nullptr ? "an editor" : "no editor") + " and did not crash");
    editor.reset();
    runFor(200);
    report.expect(ProcessFigures::now().children == 0, "no web view helper was started without a display");
}

const ScenarioRegistration registration{
    {"no-display", "loads and runs the plug-in with DISPLAY unset (run it under strace for X connections)",
     run}};
} // namespace
} // namespace host_check

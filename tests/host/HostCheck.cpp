// The host-level check: a small plug-in host of our own that loads the BUILT Keyvane bundles
// (VST3 or LV2) through JUCE's plug-in hosting, as a DAW would, and runs one scenario on them.
//
//   keyvane_host_check <scenario> <VST3|LV2> <bundle> [scenario arguments...]
//   keyvane_host_check --list
//
// Prints "ok"/"FAIL" lines, "figure:" lines and a last "PASS"/"FAIL" line; exit status 0 when
// every check passed. Run through tests/headless/host-check.sh (private X display and HOME).

#include "HostSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

namespace
{
class HostCheckApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Keyvane host check"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String&) override
    {
        // The scenario runs its own message loops; it starts once this one runs.
        juce::MessageManager::callAsync([this] { runScenario(); });
    }

    void shutdown() override {}
    void systemRequestedQuit() override { quit(); }

private:
    void runScenario()
    {
        using namespace host_check;
        const auto args = getCommandLineParameterArray();
        if (args.contains("--list") || args.size() < 3)
        {
            std::cout
                << "usage: keyvane_host_check <scenario> <VST3|LV2> <bundle> [arguments...]\nscenarios:\n";
            for (const auto& s : scenarios())
                std::cout << "  " << s.name << ": " << s.summary << "\n";
            return finish(args.contains("--list") ? 0 : 2);
        }

        const auto scenario = std::find_if(scenarios().begin(), scenarios().end(),
                                           [&args](const Scenario& s) { return args[0] == s.name; });
        if (scenario == scenarios().end())
        {
            std::cout << "FAIL: no scenario named \"" << args[0] << "\" (see --list)" << std::endl;
            return finish(2);
        }

        Report report;
        {
            HostSession session(report);
            if (session.load(args[1], juce::File::getCurrentWorkingDirectory().getChildFile(args[2])))
            {
                juce::StringArray rest(args);
                rest.removeRange(0, 3);
                scenario->run(session, report, rest);
            }
        }
        std::cout << (report.failures() == 0 ? "PASS" : "FAIL") << ": " << args[0] << " (" << args[1]
                  << "): " << report.passes() << " checks passed, " << report.failures() << " failed"
                  << std::endl;
        if (endWithoutCleanUp)
            std::_Exit(report.failures() == 0 ? 0 : 1);
        finish(report.failures() == 0 ? 0 : 1);
    }

    void finish(int status)
    {
        setApplicationReturnValue(status);
        quit();
        // Seen without a display after a VST3 run: the message loop went on polling after quit()
        // and dispatched nothing more. The result is known by now, so the check ends with it
        // rather than wait for ever.
        std::thread(
            [status]
            {
                std::this_thread::sleep_for(std::chrono::seconds(5));
                std::cout << "note: the message loop did not stop after quit()" << std::endl;
                std::_Exit(status);
            })
            .detach();
    }
};
} // namespace

// The framework's application entry, written out (its macro belongs to an application's own
// build). Running as a JUCE application gives this host JUCE's X error handlers, as a DAW built
// with JUCE has them.
juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new HostCheckApplication();
}

int main(int argc, char* argv[])
{
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}

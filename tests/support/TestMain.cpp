#include "common/DataFolder.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

namespace
{
// Builds with assertion logging turn every JUCE assertion into a failure of the running test.
class AssertionsFailTests final : public juce::Logger
{
    void logMessage(const juce::String& message) override
    {
        if (message.startsWith("JUCE Assertion failure"))
            ADD_FAILURE() << message;
        else
            std::cerr << message << '\n';
    }
};
} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);

    // Every processor restores its saved direct port from the data folder, and editors keep
    // their size there: the tests run with a data folder of their own so that they never read
    // or write the user's (on macOS the user's folder does not follow HOME).
    const auto data = juce::File::getSpecialLocation(juce::File::tempDirectory)
                          .getChildFile("keyvane-test-data-" + juce::Uuid().toString());
    useDataDirForTests(data.getChildFile("Keyvane"));

    const juce::ScopedJuceInitialiser_GUI juce; // message manager for the processor and its files
    AssertionsFailTests logger;
    juce::Logger::setCurrentLogger(&logger);
    const int result = RUN_ALL_TESTS();
    juce::Logger::setCurrentLogger(nullptr);
    useDataDirForTests({});
    data.deleteRecursively();
    return result;
}

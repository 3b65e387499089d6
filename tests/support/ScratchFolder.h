#pragma once

// A folder of a test's own under the system's temporary folder, deleted with everything in it
// when the test ends.

#include <juce_core/juce_core.h>

#include <string>

namespace testing_support
{
class ScratchFolder
{
public:
    ScratchFolder() { folder.createDirectory(); }
    ~ScratchFolder() { folder.deleteRecursively(); }

    juce::File file(const char* name) const { return folder.getChildFile(name); }
    void write(const char* name, const std::string& bytes) const
    {
        file(name).replaceWithData(bytes.data(), bytes.size());
    }

    const juce::File folder =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("keyvane-data", "");

    JUCE_DECLARE_NON_COPYABLE(ScratchFolder)
};
} // namespace testing_support

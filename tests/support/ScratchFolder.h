#pragma once

// A folder of a test's own under the system's temporary folder, deleted with everything in it
// when the test ends.

#include <juce_core/juce_core.h>

#include <string>

namespace testing_support
{
// A new folder name under the system's temporary folder, unique across the test processes that
// CTest runs side by side (a name chosen by what does not exist yet is not: two processes
// starting together both took the same one and raced in it).
inline juce::File uniqueTemporaryFolder(const juce::String& prefix)
{
    return juce::File::getSpecialLocation(juce::File::tempDirectory)
        .getChildFile(prefix + "-" + juce::Uuid().toString());
}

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

    const juce::File folder = uniqueTemporaryFolder("keyvane-data");

    JUCE_DECLARE_NON_COPYABLE(ScratchFolder)
};
} // namespace testing_support

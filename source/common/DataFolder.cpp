#include "common/DataFolder.h"

#include <mutex>

namespace
{
std::mutex overrideLock; // guards `overridden`: tests set it on one thread, jobs read it on theirs
juce::File overridden;
} // namespace

juce::File dataDir()
{
    auto dir = []
    {
        const std::lock_guard<std::mutex> hold(overrideLock);
        return overridden;
    }();
    if (dir == juce::File())
        dir =
            juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getChildFile("Keyvane");
    dir.createDirectory();
    return dir;
}

void useDataDirForTests(const juce::File& folder)
{
    const std::lock_guard<std::mutex> hold(overrideLock);
    overridden = folder;
}

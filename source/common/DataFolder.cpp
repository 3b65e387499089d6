#include "common/DataFolder.h"

juce::File dataDir()
{
    const auto dir =
        juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getChildFile("Keyvane");
    dir.createDirectory();
    return dir;
}

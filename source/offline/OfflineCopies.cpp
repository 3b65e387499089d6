#include "offline/OfflineCopies.h"

namespace
{
// A set's folder name as this program writes it: "set-" and a UUID in hex. Anything else in the
// pointer file (an empty or foreign text, a path) is not followed.
bool isSetName(const juce::String& name)
{
    return name.startsWith("set-") && name.length() <= 64 &&
           name.substring(4).containsOnly("0123456789abcdefABCDEF") && name.length() > 4;
}

juce::String currentSetName(const juce::File& root)
{
    const auto name = root.getChildFile(OfflineCopies::pointerName).loadFileAsString().trim();
    return isSetName(name) ? name : juce::String();
}

void removeStale(const juce::File& root, const juce::String& current)
{
    const auto now = juce::Time::getCurrentTime();
    for (const auto& entry :
         juce::RangedDirectoryIterator(root, false, "*", juce::File::findFilesAndDirectories))
    {
        const auto& child = entry.getFile();
        if (child.getFileName() == OfflineCopies::pointerName || child.getFileName() == current)
            continue;
        if ((now - child.getLastModificationTime()).inMilliseconds() > OfflineCopies::staleAfterMs)
            child.deleteRecursively();
    }
}
} // namespace

juce::File OfflineCopies::currentFolder(const juce::File& dataFolder)
{
    const auto root = dataFolder.getChildFile(folderName);
    const auto name = currentSetName(root);
    if (name.isNotEmpty() && root.getChildFile(name).isDirectory())
        return root.getChildFile(name);
    return dataFolder;
}

bool OfflineCopies::publish(const juce::File& dataFolder, const Files& files)
{
    const auto root = dataFolder.getChildFile(folderName);
    if (!root.createDirectory())
        return false;
    removeStale(root, currentSetName(root));

    const auto staged = root.getChildFile("set-" + juce::Uuid().toString());
    if (!staged.createDirectory())
        return false;

    for (const auto& [name, text] : files)
    {
        if (!staged.getChildFile(name).replaceWithText(text))
        {
            staged.deleteRecursively();
            return false;
        }
    }

    if (!root.getChildFile(pointerName).replaceWithText(staged.getFileName(), false, false, nullptr))
    {
        staged.deleteRecursively();
        return false;
    }
    return true;
}

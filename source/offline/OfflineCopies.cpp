#include "offline/OfflineCopies.h"

#include "common/WholeFile.h"

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
#include <cerrno>
#include <csignal>
#include <unistd.h>
#endif
#if JUCE_MAC
#include <sys/sysctl.h>
#endif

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

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
int processId()
{
    return static_cast<int>(::getpid());
}

bool processExists(int pid)
{
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}
#endif

// When the process started, as the system tells it (to tell a process from a later one that
// was given the same id); "" where that cannot be read.
juce::String processStartMark([[maybe_unused]] int pid)
{
#if JUCE_LINUX
    // Field 22 of /proc/<pid>/stat, in clock ticks after boot; the fields after the command
    // name, which may hold spaces and brackets, start at field 3.
    const auto stat = juce::File("/proc/" + juce::String(pid) + "/stat").loadFileAsString();
    const auto afterName = stat.fromLastOccurrenceOf(")", false, false);
    const auto fields = juce::StringArray::fromTokens(afterName, " ", "");
    return fields.size() > 20 ? fields[20] : juce::String();
#elif JUCE_MAC
    int request[] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, pid};
    kinfo_proc info{};
    size_t size = sizeof(info);
    if (::sysctl(request, 4, &info, &size, nullptr, 0) != 0 || size == 0)
        return {};
    return juce::String(static_cast<juce::int64>(info.kp_proc.p_starttime.tv_sec)) + "." +
           juce::String(static_cast<juce::int64>(info.kp_proc.p_starttime.tv_usec));
#else
    return {};
#endif
}

bool olderThanStale(const juce::File& file, juce::Time now)
{
    return (now - file.getLastModificationTime()).inMilliseconds() > OfflineCopies::staleAfterMs;
}

// Whether the job that left this mark beside its set has ended: by its process where the system
// can tell, by the mark's age elsewhere.
bool markLeftByEndedJob(const juce::File& mark, [[maybe_unused]] juce::Time now)
{
#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
    // A mark gone since the folder was listed was taken away by its writer, which has just
    // published its set: that writer did not end, and its set may be the current one now.
    const auto text = mark.loadFileAsString();
    if (text.isEmpty() && !mark.existsAsFile())
        return false;
    return OfflineCopies::writerHasEnded(text);
#else
    return olderThanStale(mark, now);
#endif
}

// What earlier jobs left: sets whose writer ended before publishing them, and unmarked
// leftovers past their age. `keep` (this job's set and the one it replaced) and the current set
// stay, as does every set whose writer still runs.
void removeStale(const juce::File& root, const juce::StringArray& keep)
{
    const auto current = currentSetName(root);
    const auto now = juce::Time::getCurrentTime();
    const auto stays = [&](const juce::String& name)
    { return name == OfflineCopies::pointerName || name == current || keep.contains(name); };

    for (const auto& entry :
         juce::RangedDirectoryIterator(root, false, "*", juce::File::findFilesAndDirectories))
    {
        const auto& child = entry.getFile();
        const auto name = child.getFileName();
        if (stays(name))
            continue;

        if (name.endsWith(OfflineCopies::writingSuffix))
        {
            if (!markLeftByEndedJob(child, now))
                continue;
            const auto set = name.dropLastCharacters(juce::String(OfflineCopies::writingSuffix).length());
            // The pointer is read again: another job may have published since this one began.
            if (!stays(set) && set != currentSetName(root))
                root.getChildFile(set).deleteRecursively();
            child.deleteFile();
            continue;
        }
        if (root.getChildFile(name + OfflineCopies::writingSuffix).exists())
            continue; // being written
        if (olderThanStale(child, now))
            child.deleteRecursively();
    }
}
} // namespace

juce::String OfflineCopies::writerMark()
{
#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
    const int pid = processId();
    return juce::String(pid) + " " + processStartMark(pid);
#else
    return {};
#endif
}

bool OfflineCopies::writerHasEnded(const juce::String& mark)
{
#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
    const auto pidText = mark.upToFirstOccurrenceOf(" ", false, false);
    const auto start = mark.fromFirstOccurrenceOf(" ", false, false).trim();
    if (pidText.isEmpty() || !pidText.containsOnly("0123456789") || pidText.length() > 9)
        return true;
    const int pid = pidText.getIntValue();
    if (pid <= 0 || !processExists(pid))
        return true;
    // The id is in use: by the writer, or by a later process given the same id.
    const auto now = processStartMark(pid);
    return start.isNotEmpty() && now.isNotEmpty() && start != now;
#else
    juce::ignoreUnused(mark);
    return false; // no way to tell here: such a mark goes by its age
#endif
}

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
    if (!root.createDirectory() || !root.isDirectory())
        return false;

    // Marked before it exists, so that no other job ever sees it unmarked while it is written.
    const auto name = "set-" + juce::Uuid().toString();
    const auto staged = root.getChildFile(name);
    const auto mark = root.getChildFile(name + writingSuffix);
    const auto giveUp = [&]
    {
        staged.deleteRecursively();
        mark.deleteFile();
        return false;
    };
    if (!writeWholeFile(mark, writerMark()) || !staged.createDirectory())
        return giveUp();

    for (const auto& [fileName, text] : files)
        if (!writeWholeFile(staged.getChildFile(fileName), text, "\r\n"))
            return giveUp();

    const auto replaced = currentSetName(root);
    if (!writeWholeFile(root.getChildFile(pointerName), name))
        return giveUp();
    mark.deleteFile(); // published whole: nothing to guard any more

    removeStale(root, {name, replaced});
    return true;
}

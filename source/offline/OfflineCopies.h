#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

// Where the offline copies of the web application (its start page and the site scripts) live in
// the data folder, and how a new set replaces the old one.
//
// A set is written whole into a folder of its own under "offline-copies", every file whole or
// not at all (writeWholeFile), then published by replacing the one-line file
// "offline-copies/current" that names it (a rename, atomic). A reader therefore finds the old
// set or the new one, never a mix and never a file half written. A set that cannot be written
// whole (a full disk) is never published: the set published before stays current and intact.
// Two jobs publishing at once (two plug-in instances, even in two processes) each publish a
// whole set and the last one stays; no lock is needed.
//
// While a set is written, its writer marks it with a file beside it, "<set>.writing", holding
// the writer's process id and start mark. After a successful publish the job removes what
// earlier jobs left: sets whose writer has ended without publishing (recognised by their mark,
// whatever the clock says), and unmarked sets and files older than staleAfterMs (replaced sets,
// leftovers). The current set, the set it replaced and every set still being written stay. A
// job that fails removes nothing but its own unfinished set.
//
// Copies kept before sets existed (the files straight in the data folder) are read until the
// first set is published.
namespace OfflineCopies
{
using Files = std::vector<std::pair<juce::String, juce::String>>; // file name, text

// The folder holding the copies to read now: the published set, or the data folder itself.
juce::File currentFolder(const juce::File& dataFolder);

// Writes every file into a new set (UTF-8, line feeds as CR LF) and makes it the current set.
// Returns false when something could not be written; the set published before then stays.
bool publish(const juce::File& dataFolder, const Files& files);

// The mark that a writer leaves beside its set: this process's id and start mark (when it
// started, as the system tells it, so that a later process given the same id is not taken for
// the writer). writerHasEnded: whether the process that left `mark` has ended; a mark that cannot
// be read counts as ended. Where the system cannot tell (neither Linux nor macOS), marks go by
// their age instead.
juce::String writerMark();
bool writerHasEnded(const juce::String& mark);

inline constexpr const char* folderName = "offline-copies";
inline constexpr const char* pointerName = "current";
inline constexpr const char* writingSuffix = ".writing";
// Unmarked leftovers (replaced sets, temporary files) go after this long; far longer than any
// reader needs to read a replaced set.
inline constexpr juce::int64 staleAfterMs = 10 * 60 * 1000;
} // namespace OfflineCopies

#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

// Where the offline copies of the web application (its start page and the site scripts) live in
// the data folder, and how a new set replaces the old one.
//
// A set is written whole into a folder of its own under "offline-copies", then published by
// replacing the one-line file "offline-copies/current" that names it (a rename, atomic). A reader
// therefore finds the old set or the new one, never a mix and never a file half written; a job
// that dies before publishing leaves only an unnamed folder, which a later job removes. Two jobs
// publishing at once (two plug-in instances, even in two processes) each publish a whole set and
// the last one stays; no lock is needed.
//
// Copies kept before sets existed (the files straight in the data folder) are read until the
// first set is published.
namespace OfflineCopies
{
using Files = std::vector<std::pair<juce::String, juce::String>>; // file name, text

// The folder holding the copies to read now: the published set, or the data folder itself.
juce::File currentFolder(const juce::File& dataFolder);

// Writes every file into a new folder (UTF-8, line feeds as CR LF, each through a temporary
// file) and makes it the current set. Returns false when something could not be written; the
// set published before then stays current. Folders of unpublished or replaced sets older than
// staleAfterMs are removed first.
bool publish(const juce::File& dataFolder, const Files& files);

inline constexpr const char* folderName = "offline-copies";
inline constexpr const char* pointerName = "current";
// Far longer than any job lives, so a set still being written is never taken for a stale one.
inline constexpr juce::int64 staleAfterMs = 10 * 60 * 1000;
} // namespace OfflineCopies

#pragma once

#include <juce_core/juce_core.h>

// The one way the program writes its own files (the offline copies and their pointer, the
// editor's size, the chosen direct port): whole or not at all.
//
// The text goes to a new temporary file beside the target; every write is checked, the data is
// flushed to the disk and the file closed, and only then is it renamed over the target, which
// readers therefore see old or new, never empty or cut short. On any failure (a full disk, a
// folder that is missing or not writable, a target that is a folder) the target keeps what it
// held (or stays absent), the temporary file is removed, and the answer is false.
//
// The text is written as UTF-8 without a byte-order mark. `lineEnds` "\r\n" writes every line
// feed that does not already follow a carriage return as CR LF (as juce::File::replaceWithText
// does by default); nullptr writes the text as it is. Any thread.
bool writeWholeFile(const juce::File& target, const juce::String& text, const char* lineEnds = nullptr);

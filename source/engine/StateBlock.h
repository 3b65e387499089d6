#pragma once

#include "common/RecordLimits.h"

#include <juce_core/juce_core.h>

#include <optional>

// The state block that the host keeps in its project: one line of JSON text (UTF-8, no zero
// byte at the end) {"tone": <tone record>, "ui": <page state text>, "w": <editor width>,
// "h": <editor height>, "v": 2}, followed by "program": <the host's program> when that is not
// the first (so a default instance's block is what it always was). Pure: reading and writing touch nothing
// else, so tests and the fuzzer reach every rule without a processor.
namespace StateBlock
{
// What a block holds. An editor size of 0 x 0 means "not known".
struct Contents
{
    juce::var tone; // the current tone record; void when there is none
    juce::String ui;
    int editorWidth = 0;
    int editorHeight = 0;
    int program = 0; // the host's program, 0..127
};

// The block's version. Blocks of earlier versions carry no editor size that may be used.
constexpr int version = 2;
// A block is written and read with its objects and arrays nested at most this deep: anything
// deeper (a tone record the page nested 300 levels deep) is null in the block the host stores
// as in the one it reads back, and the rest of the block (the page state above all) is kept.
constexpr int maxNesting = recordLimits::storedNesting;

// The block's text, keys in the order tone, ui, w, h, v, then program when it is not 0.
juce::String write(const Contents& contents);

// What a restore takes from a block: nothing (nullopt) unless the block is a JSON object or
// array, as UTF-8 text up to its first zero byte (anything nested deeper than the limit reads
// as null). Otherwise:
// - ui: "ui" as text (an object or array keeps its JSON text); "" when missing;
// - the editor size: 0 x 0 (none known) when "v" (default 1) is below 2 or when "w" or "h"
//   (default 0) is not above 0, as a block saved before any editor opened has it; otherwise
//   "w" and "h" held to the restored size limits;
// - tone: "tone" when it is an object, otherwise void (the current tone then stays);
// - program: "program" held to 0..127; 0 when missing.
std::optional<Contents> read(const void* data, int sizeInBytes);
} // namespace StateBlock

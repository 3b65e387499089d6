#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// The state block that the host keeps in its project: one line of JSON text (UTF-8, no zero
// byte at the end) {"tone": <tone record>, "ui": <page state text>, "w": <editor width>,
// "h": <editor height>, "v": 2}. Pure: reading and writing touch nothing else, so tests and the
// fuzzer reach every rule without a processor.
namespace StateBlock
{
// What a block holds. An editor size of 0 x 0 means "not known".
struct Contents
{
    juce::var tone; // the current tone record; void when there is none
    juce::String ui;
    int editorWidth = 0;
    int editorHeight = 0;
};

// The block's version. Blocks of earlier versions carry no editor size that may be used.
constexpr int version = 2;
// JUCE's JSON reader recurses once per level of nesting; a block nested deeper than this is
// refused before it reaches the reader, so no block can exhaust the stack.
constexpr int maxNesting = 256;

// The block's text, keys in the order tone, ui, w, h, v.
juce::String write(const Contents& contents);

// What a restore takes from a block: nothing (nullopt) unless the block is a JSON object or
// array, within the nesting limit, as UTF-8 text up to its first zero byte. Otherwise:
// - ui: "ui" as text (an object or array keeps its JSON text); "" when missing;
// - the editor size: 0 x 0 when "v" (default 1) is below 2, otherwise "w" and "h" (default 0)
//   held to the restored size limits;
// - tone: "tone" when it is an object, otherwise void (the current tone then stays).
std::optional<Contents> read(const void* data, int sizeInBytes);

// Deepest nesting of objects and arrays in JSON text, outside strings (in either quote, as
// JUCE's reader accepts both), stopping once it passes maxNesting.
int nestingDepth(const char* text, size_t size);
} // namespace StateBlock

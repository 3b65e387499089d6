#pragma once

#include <string>
#include <string_view>

// The nesting of objects and arrays in JSON text, read the way JUCE's reader reads it (strings
// in double or single quotes, a backslash escaping the next character). JUCE's reader recurses
// once per level, so text nested without bound could exhaust the stack; these let the state
// block cap its nesting where it is written and where it is read.
namespace JsonNesting
{
// The deepest level of the text, counting stops once it passes `stopAbove`.
int depthOf(std::string_view text, int stopAbove);

// The same text with every object or array that would open below `maxDepth` levels written as
// null, so that the result nests at most `maxDepth` deep; everything else is kept byte for byte.
std::string withinDepth(std::string_view text, int maxDepth);
} // namespace JsonNesting

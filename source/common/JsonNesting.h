#pragma once

#include <string>
#include <string_view>

// The nesting of objects and arrays in JSON text, read the way JUCE's reader reads it (strings
// in double or single quotes, a backslash escaping the next character). JUCE's reader refuses
// text nested past its stop (recordLimits::readerNesting) whole; these let the state block cut
// what is nested too deep instead, where it is written and where it is read, and keep the rest.
namespace JsonNesting
{
// The deepest level of the text, counting stops once it passes `stopAbove`.
int depthOf(std::string_view text, int stopAbove);

// The same text with every object or array that would open below `maxDepth` levels written as
// null, so that the result nests at most `maxDepth` deep; everything else is kept byte for byte.
std::string withinDepth(std::string_view text, int maxDepth);
} // namespace JsonNesting

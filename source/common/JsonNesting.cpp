/*
 * Measures and limits JSON nesting by scanning the characters, without building a value tree. Both
 * public functions skip each string as a unit, so brackets inside quotes do not count, and track
 * the depth from the brackets outside. The text is not validated: the two kinds of bracket are not
 * matched against each other.
 */
#include "common/JsonNesting.h"

#include <algorithm>

namespace
{
bool opens(char c) noexcept
{
    return c == '{' || c == '[';
}

bool closes(char c) noexcept
{
    return c == '}' || c == ']';
}

bool isQuote(char c) noexcept
{
    return c == '"' || c == '\'';
}

// The index just after the string that starts (with its quote) at `start`.
size_t endOfString(std::string_view text, size_t start) noexcept
{
    const char quote = text[start];
    for (size_t i = start + 1; i < text.size(); ++i)
    {
        // The escaped character is stepped over, so \" does not end the string; a backslash at the
        // very end leads to text.size().
        if (text[i] == '\\')
            ++i;
        else if (text[i] == quote)
            return i + 1;
    }
    return text.size();
}

// The index just after the object or array that opens at `start`.
size_t endOfValue(std::string_view text, size_t start) noexcept
{
    int depth = 0;
    for (size_t i = start; i < text.size();)
    {
        const char c = text[i];
        if (isQuote(c))
        {
            i = endOfString(text, i);
            continue;
        }
        if (opens(c))
            ++depth;
        else if (closes(c) && --depth == 0)
            return i + 1;
        ++i;
    }
    return text.size();
}
} // namespace

int JsonNesting::depthOf(std::string_view text, int stopAbove)
{
    int depth = 0, deepest = 0;
    // The scan ends at the first bracket past the stop: text nested 600 deep with a stop of 512
    // gives 513.
    for (size_t i = 0; i < text.size() && deepest <= stopAbove;)
    {
        const char c = text[i];
        if (isQuote(c))
        {
            i = endOfString(text, i);
            continue;
        }
        if (opens(c))
            deepest = std::max(deepest, ++depth);
        else if (closes(c))
            --depth;
        ++i;
    }
    return deepest;
}

std::string JsonNesting::withinDepth(std::string_view text, int maxDepth)
{
    std::string out;
    out.reserve(text.size());
    int depth = 0;
    size_t copiedUpTo = 0;
    for (size_t i = 0; i < text.size();)
    {
        const char c = text[i];
        if (isQuote(c))
        {
            i = endOfString(text, i);
            continue;
        }
        // With maxDepth 1, {"a":[1],"b":2} meets the [ at depth 1, copies {"a": and null, resumes
        // after the ] and ends as {"a":null,"b":2}.
        if (opens(c) && depth == maxDepth)
        {
            out.append(text.substr(copiedUpTo, i - copiedUpTo));
            out.append("null");
            i = copiedUpTo = endOfValue(text, i);
            continue;
        }
        if (opens(c))
            ++depth;
        else if (closes(c))
            --depth;
        ++i;
    }
    out.append(text.substr(copiedUpTo));
    return out;
}

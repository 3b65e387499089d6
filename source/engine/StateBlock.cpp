#include "engine/StateBlock.h"

#include "common/EditorLimits.h"
#include "common/Numbers.h"

#include <algorithm>

namespace StateBlock
{
namespace
{
const juce::Identifier toneKey{"tone"}, uiKey{"ui"}, widthKey{"w"}, heightKey{"h"}, versionKey{"v"};

// Text as the page state takes it: what juce::var converts to text, except that an object or an
// array keeps its JSON text (var would give a memory address or "[Array]").
juce::String textOf(const juce::var& value)
{
    if (value.isObject())
        return juce::JSON::toString(value, true);
    return value.toString();
}

// The block as JSON: text up to the first zero byte, valid UTF-8, within the nesting limit.
// Anything else reads as void, like text that is not JSON.
juce::var parse(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return {};

    const auto* text = static_cast<const char*>(data);
    const auto size = static_cast<size_t>(std::find(text, text + sizeInBytes, '\0') - text);
    if (size == 0 || !juce::CharPointer_UTF8::isValidString(text, static_cast<int>(size)) ||
        nestingDepth(text, size) > maxNesting)
        return {};

    return juce::JSON::parse(juce::String(juce::CharPointer_UTF8(text), juce::CharPointer_UTF8(text + size)));
}
} // namespace

int nestingDepth(const char* text, size_t size)
{
    int depth = 0, deepest = 0;
    char quote = 0;
    for (size_t i = 0; i < size && deepest <= maxNesting; ++i)
    {
        const char c = text[i];
        if (quote != 0)
        {
            if (c == '\\')
                ++i;
            else if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
            quote = c;
        else if (c == '{' || c == '[')
            deepest = std::max(deepest, ++depth);
        else if (c == '}' || c == ']')
            --depth;
    }
    return deepest;
}

juce::String write(const Contents& contents)
{
    auto* state = new juce::DynamicObject();
    const juce::var holder(state);
    state->setProperty(toneKey, contents.tone);
    state->setProperty(uiKey, contents.ui);
    state->setProperty(widthKey, contents.editorWidth);
    state->setProperty(heightKey, contents.editorHeight);
    state->setProperty(versionKey, version);
    return juce::JSON::toString(holder, true);
}

std::optional<Contents> read(const void* data, int sizeInBytes)
{
    const auto state = parse(data, sizeInBytes);
    if (!state.isObject())
        return std::nullopt;

    Contents contents;
    contents.ui = textOf(state.getProperty(uiKey, juce::String()));

    if (numbers::intProperty(state, versionKey, 1) >= version)
    {
        constexpr auto limits = editorLimits::restored;
        contents.editorWidth =
            juce::jlimit(limits.minWidth, limits.maxWidth, numbers::intProperty(state, widthKey, 0));
        contents.editorHeight =
            juce::jlimit(limits.minHeight, limits.maxHeight, numbers::intProperty(state, heightKey, 0));
    }

    if (const auto tone = state.getProperty(toneKey, {}); tone.isObject())
        contents.tone = tone;
    return contents;
}
} // namespace StateBlock

#include "engine/StateBlock.h"

#include "common/EditorLimits.h"
#include "common/JsonNesting.h"
#include "common/Numbers.h"

#include <algorithm>

namespace StateBlock
{
namespace
{
const juce::Identifier toneKey{"tone"}, uiKey{"ui"}, widthKey{"w"}, heightKey{"h"}, versionKey{"v"},
    programKey{"program"};
constexpr int programs = 128;

// Text as the page state takes it: what juce::var converts to text, except that an object or an
// array keeps its JSON text (var would give a memory address or "[Array]").
juce::String textOf(const juce::var& value)
{
    if (value.isObject())
        return juce::JSON::toString(value, true);
    return value.toString();
}

// The block as JSON: text up to the first zero byte, valid UTF-8, anything nested deeper than
// the limit read as null. Anything else reads as void, like text that is not JSON.
juce::var parse(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return {};

    const auto* text = static_cast<const char*>(data);
    const auto size = static_cast<size_t>(std::find(text, text + sizeInBytes, '\0') - text);
    if (size == 0 || !juce::CharPointer_UTF8::isValidString(text, static_cast<int>(size)))
        return {};

    const std::string_view block(text, size);
    if (JsonNesting::depthOf(block, maxNesting) <= maxNesting)
        return juce::JSON::parse(
            juce::String(juce::CharPointer_UTF8(text), juce::CharPointer_UTF8(text + size)));

    const auto kept = JsonNesting::withinDepth(block, maxNesting);
    return juce::JSON::parse(juce::String::fromUTF8(kept.data(), static_cast<int>(kept.size())));
}
} // namespace

juce::String write(const Contents& contents)
{
    auto* state = new juce::DynamicObject();
    const juce::var holder(state);
    state->setProperty(toneKey, contents.tone);
    state->setProperty(uiKey, contents.ui);
    state->setProperty(widthKey, contents.editorWidth);
    state->setProperty(heightKey, contents.editorHeight);
    state->setProperty(versionKey, version);
    if (contents.program != 0)
        state->setProperty(programKey, contents.program);

    const auto text = juce::JSON::toString(holder, true);
    const auto utf8 = std::string_view(text.toRawUTF8(), text.getNumBytesAsUTF8());
    if (JsonNesting::depthOf(utf8, maxNesting) <= maxNesting)
        return text;
    const auto kept = JsonNesting::withinDepth(utf8, maxNesting); // exactly what a restore reads
    return juce::String::fromUTF8(kept.data(), static_cast<int>(kept.size()));
}

std::optional<Contents> read(const void* data, int sizeInBytes)
{
    const auto state = parse(data, sizeInBytes);
    if (!state.isObject())
        return std::nullopt;

    Contents contents;
    contents.ui = textOf(state.getProperty(uiKey, juce::String()));

    // A block saved before any editor was opened carries 0 x 0: no size is known, and the editor
    // then opens at the size file's or the display's size rather than at the smallest.
    const int width = numbers::intProperty(state, widthKey, 0);
    const int height = numbers::intProperty(state, heightKey, 0);
    if (numbers::intProperty(state, versionKey, 1) >= version && width > 0 && height > 0)
    {
        constexpr auto limits = editorLimits::restored;
        contents.editorWidth = juce::jlimit(limits.minWidth, limits.maxWidth, width);
        contents.editorHeight = juce::jlimit(limits.minHeight, limits.maxHeight, height);
    }

    if (const auto tone = state.getProperty(toneKey, {}); tone.isObject())
        contents.tone = tone;
    contents.program = juce::jlimit(0, programs - 1, numbers::intProperty(state, programKey, 0));
    return contents;
}
} // namespace StateBlock

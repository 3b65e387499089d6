/*
 * Settles the size an editor opens at and keeps it as one line of text. choose tries its sources
 * in order and returns the first that yields a size. toFileText writes the form that fromFileText
 * parses, so the two must change together.
 */
#include "editor/EditorSize.h"

#include "common/EditorLimits.h"
#include "common/Numbers.h"
#include "common/WholeFile.h"

namespace
{
// Splits at every single space: two spaces in a row make an empty token.
juce::StringArray splitAtSpaces(const juce::String& text)
{
    juce::StringArray tokens;
    int start = 0;
    for (int index = text.indexOfChar(' '); index >= 0; index = text.indexOfChar(start, ' '))
    {
        tokens.add(text.substring(start, index));
        start = index + 1;
    }
    tokens.add(text.substring(start));
    return tokens;
}

std::optional<EditorSize> fromFileText(const juce::String& text)
{
    const auto tokens = splitAtSpaces(text.trim());
    // Any other count is rejected: empty text gives one empty token, and two spaces between the
    // numbers give three.
    if (tokens.size() != 2)
        return std::nullopt;
    const int width = numbers::leadingInt(tokens[0]);
    const int height = numbers::leadingInt(tokens[1]);
    if (width < editorLimits::window.minWidth || height < editorLimits::window.minHeight)
        return std::nullopt;
    return EditorSize{width, height};
}

EditorSize displayDefault(std::optional<juce::Rectangle<int>> userArea)
{
    int width = 537;
    int height = 980;
    if (userArea)
    {
        // The product is truncated before the clamp: a 1366 x 768 area gives 382 x 668, and the
        // width is then raised to 480.
        width = static_cast<int>(userArea->getWidth() * 0.28);
        height = userArea->getHeight() - 100;
    }
    return {juce::jlimit(480, 680, width), juce::jlimit(560, 2000, height)};
}
} // namespace

EditorSize EditorSize::choose(int rememberedWidth, int rememberedHeight, const juce::String& sizeFileText,
                              std::optional<juce::Rectangle<int>> displayUserArea)
{
    // Both must be positive; a single zero moves the choice on to the file.
    if (rememberedWidth > 0 && rememberedHeight > 0)
        return {rememberedWidth, rememberedHeight};
    if (const auto fromFile = fromFileText(sizeFileText))
        return *fromFile;
    return displayDefault(displayUserArea);
}

juce::String EditorSize::toFileText(int width, int height)
{
    return juce::String(width) + " " + juce::String(height);
}

bool EditorSize::writeFile(const juce::File& file, int width, int height)
{
    return writeWholeFile(file, toFileText(width, height));
}

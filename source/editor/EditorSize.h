#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>

// The editor's size when it opens, and the small file that remembers it between runs.
struct EditorSize
{
    int width = 0;
    int height = 0;

    bool operator==(const EditorSize& other) const noexcept
    {
        return width == other.width && height == other.height;
    }

    // The size an editor opens at: the size remembered in the processor when it has one;
    // otherwise the "width height" of the size file when both are at least the window's
    // minimums (editorLimits::window); otherwise 28% of the display's width and its height
    // less 100, clamped to 480..680 by 560..2000 (537 x 980, a 1920 x 1080 display's size,
    // when there is no display).
    static EditorSize choose(int rememberedWidth, int rememberedHeight, const juce::String& sizeFileText,
                             std::optional<juce::Rectangle<int>> displayUserArea);

    // The size file's text: width, one space, height, no line end ("1100 760").
    static juce::String toFileText(int width, int height);

    // Replaces the size file with that text, whole or not at all: false when it could not be
    // written, and the file then keeps the size it held.
    static bool writeFile(const juce::File& file, int width, int height);
};

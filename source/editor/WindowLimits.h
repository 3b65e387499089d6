#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The standalone application's window keeps within the editor's size limits whoever resizes
// it. On Linux the framework draws that window's title bar itself and then gives the window
// manager no size limits at all (each resize of its own writes the window's size hints anew,
// with the position and size alone), so a resize by the window manager could make the window
// smaller than the editor's smallest size: the editor, held to that size, and its web view were
// then cut off by the window's edge. WindowLimits follows the window around an editor and,
// each time the window gets a peer, moves or changes its size, tells the window manager the smallest and
// largest sizes that the window's own constrainer allows (the editor's limits and the window's
// frame). Elsewhere the window's constrainer already holds and this does nothing.
class WindowLimits : private juce::ComponentListener
{
public:
    explicit WindowLimits(juce::Component& editor);
    ~WindowLimits() override;

    // The smallest and largest size of a window that its constrainer allows; empty without a
    // constrainer.
    static std::pair<juce::Rectangle<int>, juce::Rectangle<int>> allowedSizes(juce::ResizableWindow& window);

private:
    void componentParentHierarchyChanged(juce::Component&) override;
    void componentMovedOrResized(juce::Component&, bool wasMoved, bool wasResized) override;
    void followWindow();
    void tellWindowManager();

    juce::Component& editor;
    juce::Component::SafePointer<juce::ResizableWindow> window;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(WindowLimits)
};

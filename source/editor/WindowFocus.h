#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// In the standalone application the window is the page, and the keyboard stays with the page
// when the window itself takes it. A click on the window's title bar (the framework draws it
// in the window) brings the window to the front and gives the keyboard to the window itself,
// away from the page: the keys typed next, meant for the field the user was typing in, were
// lost. WindowFocus hands the keyboard back to the page each time the editor's window itself
// takes it (not a control of its own, a menu or a dialog).
class WindowFocus : private juce::FocusChangeListener
{
public:
    // giveToPage is called on the message thread, after the change of focus.
    WindowFocus(juce::Component& editor, std::function<void()> giveToPage);
    ~WindowFocus() override;

private:
    void globalFocusChanged(juce::Component* focused) override;

    juce::Component& editor;
    const std::function<void()> giveToPage;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(WindowFocus)
};

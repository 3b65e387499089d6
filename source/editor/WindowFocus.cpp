/*
 * Filters desktop-wide focus changes down to the window around the editor, then queues the
 * hand-back as a message.
 */
#include "editor/WindowFocus.h"

WindowFocus::WindowFocus(juce::Component& e, std::function<void()> give)
    : editor(e), giveToPage(std::move(give))
{
    juce::Desktop::getInstance().addFocusChangeListener(this);
}

WindowFocus::~WindowFocus()
{
    *alive = false;
    juce::Desktop::getInstance().removeFocusChangeListener(this);
}

void WindowFocus::globalFocusChanged(juce::Component* focused)
{
    // An editor without a parent is its own top-level component; the second test excludes that
    // case.
    if (focused == nullptr || focused == &editor || focused != editor.getTopLevelComponent())
        return;
    // After the framework has finished moving the focus.
    juce::MessageManager::callAsync(
        [this, stillAlive = std::weak_ptr<bool>(alive)]
        {
            // This object may be destroyed while the call is queued; the lock then fails and no
            // member is touched.
            if (auto a = stillAlive.lock(); a != nullptr && *a)
                giveToPage();
        });
}

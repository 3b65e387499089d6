#pragma once

#include "web/NativeFunctions.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <memory>
#include <vector>

// The page's calls to the native functions, checked before any function runs. A page calls by
// emitting "__juce__invoke" with {name, params, resultId} and hears "__juce__complete" with
// {promiseId, result}, the framework's own protocol. The framework's dispatcher would hand on a
// missing or non-array argument list unchecked and crash the host; this one takes the event
// itself: a call with a number for resultId, a registered name and an array of arguments runs
// its function; any other call with a number for resultId completes with null at once; a
// message without one is dropped (nobody waits for it). Every call completes exactly once.
class PageCalls
{
public:
    static const juce::Identifier invokeEvent;   // "__juce__invoke"
    static const juce::Identifier completeEvent; // "__juce__complete"

    // Sends one event to the page (the editor: to its web view, while it is visible).
    using Emit = std::function<void(const juce::Identifier& event, const juce::var& payload)>;

    PageCalls(std::vector<NamedNativeFunction> functions, Emit emit);
    ~PageCalls();

    // One "__juce__invoke" payload from the page. Message thread.
    void handleInvoke(const juce::var& message);

    // The registered names, in registration order (the page's list "__juce__functions").
    juce::StringArray names() const;

private:
    void complete(const juce::var& resultId, const juce::var& result);

    std::vector<NamedNativeFunction> functions;
    Emit emit;
    // Completions from another thread are posted to the message thread; they reach the page
    // only while this object exists.
    std::shared_ptr<PageCalls*> self;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PageCalls)
};

#pragma once

// Runs the message thread's queue from a test, as the host's event loop would: the test itself
// is the message thread and dispatches one waiting message at a time.

#include <juce_events/juce_events.h>

#include <functional>

// JUCE dispatches one message of the native queue with this (Linux and Windows).
namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace testing_support
{
// Dispatches messages until done() holds or timeoutMs have passed; whether done() held.
inline bool pumpMessagesUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (!done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;
        if (!juce::detail::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
    }
    return true;
}

inline void pumpMessagesFor(int ms)
{
    pumpMessagesUntil([] { return false; }, ms);
}
} // namespace testing_support

/*
 * Answers the page's calls: a message is validated, its name looked up among the registered
 * functions, and the matching body run with a callback that replies under the caller's resultId.
 * Calls that fail the lookup take the same reply path with a void result. The callback holds only
 * a weak link to this object, so a late completion neither keeps it alive nor needs it to exist.
 */
#include "web/PageCalls.h"

#include <algorithm>
#include <atomic>

const juce::Identifier PageCalls::invokeEvent{"__juce__invoke"};
const juce::Identifier PageCalls::completeEvent{"__juce__complete"};

PageCalls::PageCalls(std::vector<NamedNativeFunction> functionsToCall, Emit emitter)
    : functions(std::move(functionsToCall)), emit(std::move(emitter)),
      self(std::make_shared<PageCalls*>(this))
{
}

// Cleared as well as released: a completion that has already locked the shared pointer still finds
// null here.
PageCalls::~PageCalls()
{
    *self = nullptr;
}

juce::StringArray PageCalls::names() const
{
    juce::StringArray list;
    for (const auto& function : functions)
        list.add(function.name.toString());
    return list;
}

void PageCalls::handleInvoke(const juce::var& message)
{
    const auto resultId = message.getProperty("resultId", {});
    if (!message.isObject() || !(resultId.isInt() || resultId.isInt64() || resultId.isDouble()))
        return;

    const auto name = message.getProperty("name", {});
    const auto* params = message.getProperty("params", {}).getArray();
    // A name that is not a string matches nothing, whatever its text form would be.
    const auto function = std::find_if(functions.begin(), functions.end(),
                                       [&name](const NamedNativeFunction& f)
                                       { return name.isString() && f.name.toString() == name.toString(); });
    if (params == nullptr || function == functions.end())
        return complete(resultId, {});

    // Shared by all copies of the callback; the first call flips it and later ones return without
    // a second reply.
    auto completed = std::make_shared<std::atomic<bool>>(false);
    function->body(*params,
                   [weak = std::weak_ptr<PageCalls*>(self), resultId, completed](juce::var result)
                   {
                       if (completed->exchange(true))
                           return;
                       auto deliver = [weak, resultId, result]
                       {
                           if (const auto owner = weak.lock(); owner != nullptr && *owner != nullptr)
                               (*owner)->complete(resultId, result);
                       };
                       if (juce::MessageManager::existsAndIsCurrentThread())
                           deliver();
                       else
                           juce::MessageManager::callAsync(std::move(deliver));
                   });
}

void PageCalls::complete(const juce::var& resultId, const juce::var& result)
{
    // The var made below takes shared ownership of this object.
    auto* event = new juce::DynamicObject();
    event->setProperty("promiseId", resultId);
    event->setProperty("result", result);
    emit(completeEvent, juce::var(event));
}

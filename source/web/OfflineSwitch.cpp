#include "web/OfflineSwitch.h"

namespace
{
bool containsAny(const juce::String& text, std::initializer_list<const char*> parts)
{
    for (const auto* part : parts)
        if (text.containsIgnoreCase(part))
            return true;
    return false;
}
} // namespace

const char* nameOf(FailedLoad kind)
{
    switch (kind)
    {
        case FailedLoad::superseded:
            return "superseded";
        case FailedLoad::refused:
            return "refused";
        case FailedLoad::notShown:
            return "notShown";
        case FailedLoad::network:
            return "network";
    }
    return "?";
}

FailedLoad classifyFailedLoad(const juce::String& errorText, const NavigationsSoFar& navigations)
{
    // WebKit: "Load request cancelled" (a newer navigation took over, or the load was stopped).
    if (containsAny(errorText, {"cancelled", "canceled"}))
        return FailedLoad::superseded;
    // WebKit: "Frame load interrupted", when a navigation decision stops a load under way (a
    // redirect that the policy refused) or the engine refuses it (a data: link in the top frame).
    if (navigations.refusedSinceAllowed || errorText.containsIgnoreCase("interrupted"))
        return FailedLoad::refused;
    if (!navigations.lastAllowedNeedsNetwork)
        return FailedLoad::notShown;
    // WebKitGTK: "Content with the specified MIME type cannot be shown" (a download), "URL
    // cannot be shown", "Plug-in will handle load", "Not allowed to use restricted network port".
    // WebKit on macOS: "Content with specified MIME type can't be shown", "The URL can't be
    // shown" (written there with U+2019 for the apostrophe; the plain one is accepted too),
    // "Plug-in handled load", "Not allowed to use restricted network port".
    if (containsAny(errorText, {"cannot be shown", "cannot show", "can't be shown", "handle load",
                                "handled load", "restricted network port"}) ||
        errorText.containsIgnoreCase(juce::String::fromUTF8("can\xe2\x80\x99t be shown")))
        return FailedLoad::notShown;
    // Everything else is the network's: WebKitGTK's "Could not connect to ...", "Error resolving
    // ...", "Socket I/O timed out"; macOS's "A server with the specified hostname could not be
    // found.", "The Internet connection appears to be offline.", "Could not connect to the
    // server.", "The request timed out.", "The network connection was lost.", "An SSL error has
    // occurred ..."; any text in another language.
    return FailedLoad::network;
}

OfflineSwitch::OfflineSwitch(juce::String ownPagesRoot, bool webViewShowsItsOwnErrorPages)
    : ownPages(std::move(ownPagesRoot)), failedPagesReplaced(webViewShowsItsOwnErrorPages)
{
}

bool OfflineSwitch::isWebPage(const juce::String& address) const
{
    return (address.startsWithIgnoreCase("https://") || address.startsWithIgnoreCase("http://")) &&
           !(ownPages.isNotEmpty() && address.startsWith(ownPages));
}

void OfflineSwitch::navigationDecided(const juce::String& address, bool allowed)
{
    if (!allowed)
    {
        navigations.refusedSinceAllowed = true;
        return;
    }
    lastAllowedIsWebPage = isWebPage(address);
    navigations = {lastAllowedIsWebPage, false};
    failedSinceAllowed = false;
}

bool OfflineSwitch::pageFailedToLoad(const juce::String& errorText, double nowMs)
{
    failedSinceAllowed = true;
    const auto kind = classifyFailedLoad(errorText, navigations);
    ++failureCounts[static_cast<size_t>(kind)];
    if (kind != FailedLoad::network)
        return false;

    if (!offlineShown)
    {
        offlineShown = true;
        offlineReturns.tryAcquire(nowMs);
        return true;
    }
    return failedPagesReplaced && offlineReturns.tryAcquire(nowMs);
}

bool OfflineSwitch::pageFinishedLoading(const juce::String& address)
{
    if (failedSinceAllowed)
        return false;

    // Only a web page that the web view was sent to counts as being back online: not the
    // offline page, and not a failed page's error page finishing after the editor had already
    // moved on to the offline page.
    if (isWebPage(address) && lastAllowedIsWebPage)
        offlineShown = false;
    return true;
}

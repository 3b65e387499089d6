#pragma once

#include "web/RateLimiter.h"

#include <juce_core/juce_core.h>

#include <array>

// What became of a load that the web view reports as failed.
enum class FailedLoad
{
    superseded, // cancelled: another navigation took its place, or the load was stopped
    refused,    // stopped by a navigation decision: a redirect off the allowed sites, a data: link
    notShown,   // nothing to fetch or nothing to show here: a download, a blocked port, a local page
    network     // the page could not be fetched: no network, no server, no name, a time-out
};

// "superseded", "refused", "notShown" or "network".
const char* nameOf(FailedLoad kind);

// The navigations that the web view reported up to a failed load.
struct NavigationsSoFar
{
    // The last address the policy let load is a web page (http or https, not the program's
    // own), or none was reported.
    bool lastAllowedNeedsNetwork = true;
    bool refusedSinceAllowed = false; // a navigation was refused after that one
};

// Reads a failed load from the web view's error text and the navigations around it. The texts
// are WebKit's own, in English (Linux and macOS); whatever the language, a failure right after
// a refused navigation is that refusal, and one of a page that needs no network (data:, about:,
// the program's own pages) is no network error. Any other text counts as a network error.
FailedLoad classifyFailedLoad(const juce::String& errorText, const NavigationsSoFar& navigations);

// The switch to the offline page, fed with what the web view reports. A network error shows
// the offline page; a superseded, refused or unshowable load leaves the web view alone. The
// switch is used up by the offline page and armed again by a retry or by a web page that
// really loads (the network is back). Some web views (WebKitGTK) put their own error page
// over a failed load whatever the editor answers; with them, a network error while the
// offline page shows brings it back, at most once a second, so a page that retries in a loop
// cannot make the web view spin.
class OfflineSwitch
{
public:
    // ownPagesRoot: where the program's own pages live (the resource provider's root; on some
    // platforms an https address).
    OfflineSwitch(juce::String ownPagesRoot, bool webViewShowsItsOwnErrorPages);

    // The navigation policy's answer for an address about to load.
    void navigationDecided(const juce::String& address, bool allowed);

    // A load failed: true when the offline page should be loaded now.
    bool pageFailedToLoad(const juce::String& errorText, double nowMs);

    // A load ended: true when a page really arrived, false for the end of a failed load. A web
    // page that arrives arms the switch again.
    bool pageFinishedLoading(const juce::String& address);

    // The user asked to try the start page again.
    void retrying() noexcept { offlineShown = false; }

    bool isOfflineShown() const noexcept { return offlineShown; }
    // How many failed loads of this kind were reported so far.
    int failures(FailedLoad kind) const noexcept { return failureCounts[static_cast<size_t>(kind)]; }

private:
    bool isWebPage(const juce::String& address) const;

    const juce::String ownPages;
    const bool failedPagesReplaced;
    bool offlineShown = false;
    bool failedSinceAllowed = false;
    NavigationsSoFar navigations;
    bool lastAllowedIsWebPage = false;
    std::array<int, 4> failureCounts{};
    RateLimiter offlineReturns{1, 1000.0};
};

#pragma once

#include "web/ExternalOpener.h"

#include <juce_gui_extra/juce_gui_extra.h>

// What the editor's web view does with an address it is about to load.
enum class Navigation
{
    load,                  // show it inside the editor
    refuse,                // cancel it and drop it
    refuseAndOpenInBrowser // cancel it and hand it to the system's default browser or mail program
};

// Decides which addresses the editor's web view shows itself: the resource provider's pages,
// about: and data: addresses, the pages next to the start page (same scheme and host, under
// the start page's folder), and https pages of the product site, its subdomains and the second
// site with and without "www.". Other web and mail addresses go to the system browser; any
// other scheme is dropped. Pure: no web view needed.
class NavigationPolicy
{
public:
    NavigationPolicy(juce::String startUrl, juce::String resourceProviderRoot, const juce::String& siteOrigin,
                     const juce::String& secondarySite);

    // The product's policy: site::origin and site::secondaryHost.
    static NavigationPolicy forProduct(juce::String startUrl, juce::String resourceProviderRoot);

    // For pageAboutToLoad, frames included.
    Navigation decide(const juce::String& address) const;

    // For newWindowAttemptingToLoad: true when the address goes to the system browser (web and
    // mail addresses); the editor never opens a second window.
    static bool opensNewWindowInBrowser(const juce::String& address);

    // The host of an address as a browser reads it, in lower case: after the scheme and its
    // slashes, up to the first "/", "\", "?" or "#", without the user part before the last "@"
    // and without the port. "" when the address has no "scheme:" at its start.
    static juce::String hostOf(const juce::String& address);

private:
    bool isNextToStartPage(const juce::String& address) const;
    bool isAllowedSite(const juce::String& address) const;

    juce::String startUrl;
    juce::String startPrefix; // the start URL cut before its last "/"
    juce::String startOrigin; // scheme, "://" and authority of the start URL; "" when it has none
    juce::String providerRoot;
    juce::String siteHost;
    juce::String secondaryHost;
};

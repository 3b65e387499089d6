#include "web/Navigation.h"

#include "offline/ProductSite.h"

namespace
{
bool hasBrowserScheme(const juce::String& address)
{
    return address.startsWithIgnoreCase("https://") || address.startsWithIgnoreCase("http://") ||
           address.startsWithIgnoreCase("mailto:");
}

// Length of a leading "scheme:" (letters, digits, "+", "-", "." after a first letter), the
// colon included; 0 when the address does not start with one.
int schemeLength(const juce::String& address)
{
    auto p = address.getCharPointer();
    if (!juce::CharacterFunctions::isLetter(*p))
        return 0;

    int length = 0;
    while (juce::CharacterFunctions::isLetterOrDigit(*p) || *p == '+' || *p == '-' || *p == '.')
    {
        ++p;
        ++length;
    }
    return *p == ':' ? length + 1 : 0;
}

bool endsAuthority(juce::juce_wchar c)
{
    return c == 0 || c == '/' || c == '\\' || c == '?' || c == '#';
}

// "scheme://authority" of an address written with "//" after its scheme, exactly as written;
// "" for any other address.
juce::String originOf(const juce::String& address)
{
    const int scheme = schemeLength(address);
    if (scheme == 0 || address.substring(scheme, scheme + 2) != "//")
        return {};

    int end = scheme + 2;
    while (!endsAuthority(address[end]))
        ++end;
    return address.substring(0, end);
}

juce::String hostOfOrigin(const juce::String& origin)
{
    const auto trimmed = origin.trim().toLowerCase();
    return trimmed.fromFirstOccurrenceOf("://", false, false);
}
} // namespace

//==============================================================================
NavigationPolicy::NavigationPolicy(juce::String start, juce::String resourceProviderRoot,
                                   const juce::String& siteOrigin, const juce::String& secondarySite)
    : startUrl(std::move(start)), startOrigin(originOf(startUrl)),
      providerRoot(std::move(resourceProviderRoot)), siteHost(hostOfOrigin(siteOrigin)),
      secondaryHost(secondarySite.trim().toLowerCase())
{
    const int lastSlash = startUrl.lastIndexOfChar('/');
    startPrefix = lastSlash < 0 ? startUrl : startUrl.substring(0, lastSlash);
}

NavigationPolicy NavigationPolicy::forProduct(juce::String startUrl, juce::String resourceProviderRoot)
{
    return {std::move(startUrl), std::move(resourceProviderRoot), site::origin, site::secondaryHost};
}

Navigation NavigationPolicy::decide(const juce::String& address) const
{
    if (providerRoot.isNotEmpty() && address.startsWith(providerRoot))
        return Navigation::load;
    if (address.startsWith("about:") || address.startsWith("data:"))
        return Navigation::load;
    if (isNextToStartPage(address) || isAllowedSite(address))
        return Navigation::load;
    return hasBrowserScheme(address) ? Navigation::refuseAndOpenInBrowser : Navigation::refuse;
}

bool NavigationPolicy::opensNewWindowInBrowser(const juce::String& address)
{
    return hasBrowserScheme(address);
}

// Under the start page's folder, letter case included. The address must also carry the start
// URL's own scheme and authority: a start URL without a path ("http://127.0.0.1:8000") or an
// empty one would otherwise make a prefix that every address, or every host that merely begins
// with the same text, matches.
bool NavigationPolicy::isNextToStartPage(const juce::String& address) const
{
    return startOrigin.isNotEmpty() && address.startsWith(startPrefix) && originOf(address) == startOrigin;
}

bool NavigationPolicy::isAllowedSite(const juce::String& address) const
{
    if (!address.startsWithIgnoreCase("https://"))
        return false;

    const auto host = hostOf(address);
    return host.isNotEmpty() &&
           ((siteHost.isNotEmpty() && (host == siteHost || host.endsWith("." + siteHost))) ||
            (secondaryHost.isNotEmpty() && (host == secondaryHost || host == "www." + secondaryHost)));
}

juce::String NavigationPolicy::hostOf(const juce::String& address)
{
    const int scheme = schemeLength(address);
    if (scheme == 0)
        return {};

    int start = scheme;
    while (address[start] == '/' || address[start] == '\\')
        ++start;
    int end = start;
    while (!endsAuthority(address[end]))
        ++end;

    auto authority = address.substring(start, end);
    authority = authority.substring(authority.lastIndexOfChar('@') + 1);

    if (authority.startsWithChar('['))
        return authority.upToFirstOccurrenceOf("]", true, false).toLowerCase();
    return authority.upToFirstOccurrenceOf(":", false, false).toLowerCase();
}

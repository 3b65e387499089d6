/*
 * Each call looks up the current set of copies afresh, so a newly published set is served from the
 * next request on. A missing or too small page copy falls back to the built-in page, whereas a
 * missing or empty script copy gives no resource.
 */
#include "offline/OfflineResources.h"

#include "offline/OfflineCopies.h"
#include "offline/ProductSite.h"

#include <BinaryData.h>

OfflineResources::OfflineResources(juce::File folder, juce::String builtInOfflinePage)
    : dataFolder(std::move(folder)), builtInPage(std::move(builtInOfflinePage))
{
}

OfflineResources OfflineResources::forProduct(juce::File dataFolder)
{
    return {std::move(dataFolder),
            juce::String::fromUTF8(BinaryData::offline_html, BinaryData::offline_htmlSize)};
}

namespace
{
juce::WebBrowserComponent::Resource textResource(const juce::String& text, const char* mimeType)
{
    // This pointer belongs to `text`, so the bytes are copied into the vector before returning;
    // the count leaves out the closing zero.
    const auto* utf8 = reinterpret_cast<const std::byte*>(text.toRawUTF8());
    return {std::vector<std::byte>(utf8, utf8 + text.getNumBytesAsUTF8()), mimeType};
}
} // namespace

std::optional<juce::WebBrowserComponent::Resource>
OfflineResources::operator()(const juce::String& path) const
{
    // The page and its scripts come from the same set of copies.
    const auto copies = OfflineCopies::currentFolder(dataFolder);

    if (path == "/offline" || path == "/offline.html")
    {
        const auto cached = copies.getChildFile(site::offlinePageFile);
        if (cached.existsAsFile() && cached.getSize() >= minimumCachedPageBytes)
            return textResource(cached.loadFileAsString(), "text/html");
        return textResource(builtInPage, "text/html");
    }

    for (const auto* script : site::sharedScripts)
    {
        if (path != script)
            continue;

        // The file name is built from the matched list entry: "/studio/kv-theme.js" reads
        // "offline-studio-kv-theme.js".
        const auto cached = copies.getChildFile(site::cacheFileName(script));
        if (cached.existsAsFile() && cached.getSize() > 0)
            return textResource(cached.loadFileAsString(), "text/javascript");
        return std::nullopt;
    }

    return std::nullopt;
}

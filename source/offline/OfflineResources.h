#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <optional>

// The resource provider's answers: the offline page at "/offline" and "/offline.html" (the
// cached copy of the web application when it holds more than 1000 bytes, otherwise the
// built-in page) and the cached site scripts at their site paths. Every other path, traversal
// attempts included, has no resource. Paths are compared exactly, letter case included.
class OfflineResources
{
public:
    OfflineResources(juce::File dataFolder, juce::String builtInOfflinePage);

    // The product's provider: the built-in page from the program's resources.
    static OfflineResources forProduct(juce::File dataFolder);

    std::optional<juce::WebBrowserComponent::Resource> operator()(const juce::String& path) const;

    static constexpr juce::int64 minimumCachedPageBytes = 1001;

private:
    juce::File dataFolder;
    juce::String builtInPage;
};

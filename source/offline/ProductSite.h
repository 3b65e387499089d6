#pragma once

#include <juce_core/juce_core.h>

#include <array>

// What the program fixes about the product site: its origin, the second site whose pages
// the editor may show, and the site scripts kept for the offline copy of the web application.
namespace site
{
// The https origin of the product site (no "/" at the end) and the second allowed host.
// Plain character constants, so that other files' static initialisers may use them.
inline constexpr const char* origin = KEYVANE_SITE_ORIGIN;
inline constexpr const char* secondaryHost = KEYVANE_SECONDARY_SITE;

// Site paths of the scripts that the offline copy loads; the update check refreshes them and
// the resource provider serves them.
inline constexpr std::array<const char*, 4> sharedScripts{"/studio/kv-theme.js", "/studio/kv-menu-tiles.js",
                                                          "/studio/kv-menu-icons.js",
                                                          "/studio/plugin/connect.js"};

// Offline copies in the data folder.
inline constexpr const char* offlinePageFile = "offline.html";

// The data-folder file holding the copy of a site script: "offline" followed by its path
// with every "/" replaced by "-" ("/studio/plugin/connect.js" -> "offline-studio-plugin-connect.js").
inline juce::String cacheFileName(const juce::String& scriptPath)
{
    return "offline" + scriptPath.replaceCharacter('/', '-');
}
} // namespace site

#include "web/WebViewLibraries.h"

#include <juce_core/juce_core.h>

#if JUCE_LINUX || JUCE_BSD
#include <dlfcn.h>
#endif

void keepWebViewLibrariesLoaded()
{
#if JUCE_LINUX || JUCE_BSD
    // The names the framework opens them by (both WebKitGTK API versions it accepts) and their
    // sonames. RTLD_NOLOAD finds a library already loaded and loads nothing; RTLD_NODELETE then
    // keeps it loaded after its last dlclose.
    static constexpr const char* names[] = {
        "libwebkit2gtk-4.1.so",           "libwebkit2gtk-4.1.so.0",  "libjavascriptcoregtk-4.1.so",
        "libjavascriptcoregtk-4.1.so.0",  "libsoup-3.0.so",          "libsoup-3.0.so.0",
        "libwebkit2gtk-4.0.so",           "libwebkit2gtk-4.0.so.37", "libjavascriptcoregtk-4.0.so",
        "libjavascriptcoregtk-4.0.so.18", "libsoup-2.4.so",          "libsoup-2.4.so.1",
    };
    for (const auto* name : names)
        if (auto* handle = dlopen(name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE))
            dlclose(handle); // drops the reference NOLOAD took; the library stays
#endif
}

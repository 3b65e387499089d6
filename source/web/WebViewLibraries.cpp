#include "web/WebViewLibraries.h"

#if JUCE_LINUX || JUCE_BSD
#include <dlfcn.h>
#endif

namespace WebViewLibraries
{
#if JUCE_LINUX || JUCE_BSD
namespace
{
struct Library
{
    const char* name; // the soname, as the runtime package installs it
    const char* package;
};

// The sets the framework's web view accepts, newest first (the framework is patched to open
// these names), and what every set needs besides.
constexpr Library webKit41[] = {{"libwebkit2gtk-4.1.so.0", "libwebkit2gtk-4.1-0"},
                                {"libjavascriptcoregtk-4.1.so.0", "libjavascriptcoregtk-4.1-0"},
                                {"libsoup-3.0.so.0", "libsoup-3.0-0"}};
constexpr Library webKit40[] = {{"libwebkit2gtk-4.0.so.37", "libwebkit2gtk-4.0-37"},
                                {"libjavascriptcoregtk-4.0.so.18", "libjavascriptcoregtk-4.0-18"},
                                {"libsoup-2.4.so.1", "libsoup2.4-1"}};
constexpr Library always[] = {{"libgtk-3.so.0", "libgtk-3-0"}, {"libglib-2.0.so.0", "libglib2.0-0"}};

// Opens each library; kept loaded (RTLD_NODELETE), as the web view that will use them needs.
template <size_t count>
std::vector<Missing> open(const Library (&libraries)[count])
{
    std::vector<Missing> missing;
    for (const auto& library : libraries)
        if (auto* handle = dlopen(library.name, RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE))
            dlclose(handle);
        else
            missing.push_back({library.name, library.package});
    return missing;
}
} // namespace

std::vector<Missing> findMissing()
{
    auto missing = open(always);
    if (auto newer = open(webKit41); !newer.empty() && !open(webKit40).empty())
        missing.insert(missing.begin(), newer.begin(), newer.end());
    return missing;
}
#else
std::vector<Missing> findMissing()
{
    return {};
}
#endif

juce::String describe(const std::vector<Missing>& missing)
{
    juce::StringArray names, packages;
    for (const auto& library : missing)
    {
        names.add(library.name);
        packages.addIfNotAlreadyThere(library.package);
    }
    return "Keyvane cannot show its pages: the system's web view (WebKitGTK) cannot start.\n\n"
           "Missing: " +
           names.joinIntoString(", ") + "\n\nInstall them (on Debian and Ubuntu: sudo apt install " +
           packages.joinIntoString(" ") + "), then close this window and open it again.";
}
} // namespace WebViewLibraries

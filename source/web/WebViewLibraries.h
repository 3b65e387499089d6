#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// The system libraries the web view runs on, as this process finds them.
//
// On Linux the framework's web view opens WebKitGTK (4.1 with JavaScriptCore and libsoup 3, or
// the older 4.0 with libsoup 2.4), GTK 3 and GLib at run time, by the names their runtime
// packages install (libwebkit2gtk-4.1.so.0, ...). Without them the web view shows nothing at
// all, so the editor asks first and says what is missing instead. On other systems the web view
// is part of the system and nothing is ever missing.
namespace WebViewLibraries
{
// One library that could not be opened: its file name and the Debian/Ubuntu package that
// installs it.
struct Missing
{
    juce::String name;
    juce::String package;
};

// Opens the libraries and keeps those it opened loaded for the rest of the process. Returns what
// is missing, empty when the web view can start; when neither WebKitGTK version is complete, the
// missing parts of the newer one are named.
//
// Why they stay loaded: the framework loads them into the host's own process when a web view is
// made (to learn whether they are installed; the page itself runs in a helper process), and
// would unload them with the plug-in's library. By then JavaScriptCore has started a thread of
// its own that sleeps and wakes on a timer: it would wake in code that is gone and take the host
// down. Kept loaded, the libraries and that thread stay, as they would in a host that uses WebKit
// itself. Call this before the first web view is made.
std::vector<Missing> findMissing();

// What the editor shows in place of its pages when libraries are missing: a few plain lines
// naming them and the packages that install them.
juce::String describe(const std::vector<Missing>& missing);
} // namespace WebViewLibraries

#pragma once

// Keeps the system's web view libraries loaded for the rest of the process once the web view
// has loaded them into it.
//
// On Linux the framework loads WebKitGTK, JavaScriptCore and libsoup into the host's own process
// when a web view is made (to learn whether they are installed; the page itself runs in a helper
// process), and unloads them when the plug-in's library is unloaded. By then JavaScriptCore has
// started a thread of its own that sleeps and wakes on a timer: it wakes in code that is gone
// and takes the host down. Kept loaded, the libraries and that thread stay, as they would in a
// host that uses WebKit itself. On other systems this does nothing.
void keepWebViewLibrariesLoaded();

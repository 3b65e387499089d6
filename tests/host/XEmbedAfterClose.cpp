// xembed-deleted-before-configure: a window the framework embeds (as a host embeds a plug-in's
// window, and the editor its web view) answers a ConfigureNotify of the embedded window with a
// call it posts for later. Here the embedding component is deleted before that call runs, as when
// an editor closes right after its window was moved or resized: the call must then do nothing.
// A fault shows as a crash; the sanitizer build reports the use of freed memory at once (a host
// once crashed this way after some fifty quick opens and closes of the LV2 editor).

#include "HostSupport.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <X11/Xlib.h>

namespace juce
{
// The framework's entry for X events of embedded windows (the windowing code calls it for each).
bool juce_handleXEmbedEvent(ComponentPeer*, void*);
} // namespace juce

namespace host_check
{
namespace
{
void run(HostSession&, Report& report, const juce::StringArray&)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
    {
        report.expect(false, "an X display to embed a window from");
        return;
    }

    constexpr int rounds = 20;
    int taken = 0;
    for (int round = 0; round < rounds; ++round)
    {
        const Window client =
            XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 100, 0, 0, 0);
        XSync(display, False);
        auto embedding = std::make_unique<juce::XEmbedComponent>(client, true, false);

        XEvent configure{};
        configure.xconfigure.type = ConfigureNotify;
        configure.xconfigure.event = client;
        configure.xconfigure.window = client;
        configure.xconfigure.width = 300;
        configure.xconfigure.height = 150;
        taken += juce::juce_handleXEmbedEvent(nullptr, &configure) ? 1 : 0;

        embedding.reset();
        runFor(20); // the call posted for the ConfigureNotify runs here
        XDestroyWindow(display, client);
        XSync(display, False);
    }
    XCloseDisplay(display);

    report.expect(taken == rounds, "each embedding window took its client's ConfigureNotify (" +
                                       juce::String(taken) + " of " + juce::String(rounds) +
                                       ") and was deleted before the call it posted ran");
}

const ScenarioRegistration registration{
    {"xembed-deleted-before-configure",
     "deletes embedded windows with a resize of theirs still posted; the posted calls do nothing", run}};
} // namespace
} // namespace host_check

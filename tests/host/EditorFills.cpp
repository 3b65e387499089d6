// editor-fills: the web view fills the plug-in's window at every size the host gives it. The
// host opens the editor and resizes it to a table of sizes, as a user dragging the window's edge
// does; after each, every window the X server shows inside the editor's area (the host's
// embedding window, the plug-in's own, the web view's, and the web view's helper's) must cover
// exactly that area. A web view left at an earlier or a smaller size shows as a window of
// another size, and the strip beside it as the plug-in's background.

#include "HostSupport.h"

#include <X11/Xlib.h>

namespace host_check
{
namespace
{
struct XWindow
{
    Window id;
    juce::Rectangle<int> area; // in root window coordinates
};

// Every viewable window below `parent`, with its area on the screen. Input-only windows (the
// framework's keyboard-focus proxies, a pixel in size) show nothing and are left out; every other
// window counts whatever its size: one left at 1 x 1 hides everything inside it.
void viewableDescendants(Display* display, Window parent, std::vector<XWindow>& found)
{
    Window root = 0, parentOfParent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, parent, &root, &parentOfParent, &children, &count) == 0)
        return;
    for (unsigned int i = 0; i < count; ++i)
    {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) == 0 ||
            attributes.map_state != IsViewable)
            continue;
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(display, children[i], root, 0, 0, &x, &y, &child);
        if (attributes.c_class != InputOnly)
            found.push_back({children[i], {x, y, attributes.width, attributes.height}});
        viewableDescendants(display, children[i], found);
    }
    if (children != nullptr)
        XFree(children);
}

juce::String describe(const juce::Rectangle<int>& area)
{
    return juce::String(area.getWidth()) + " x " + juce::String(area.getHeight()) + " at " +
           juce::String(area.getX()) + ", " + juce::String(area.getY());
}

// The windows inside the host's editor that do not cover the editor's area exactly.
juce::StringArray misfits(Display* display, juce::AudioProcessorEditor& editor, int& windows)
{
    juce::StringArray found;
    auto* peer = editor.getPeer();
    if (peer == nullptr)
        return {"the editor is not on the screen"};
    std::vector<XWindow> all;
    viewableDescendants(display, reinterpret_cast<Window>(peer->getNativeHandle()), all);
    XSync(display, False);
    const auto area = editor.getScreenBounds();
    windows = 0;
    for (const auto& window : all)
    {
        if (!window.area.intersects(area))
            continue;
        ++windows;
        if (window.area != area)
            found.add("window " + juce::String::toHexString(static_cast<juce::int64>(window.id)) + " is " +
                      describe(window.area) + ", the editor " + describe(area));
    }
    return found;
}

void run(HostSession& session, Report& report, const juce::StringArray&)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return report.expect(false, "no X display to look at the windows");

    if (!session.openEditor())
    {
        XCloseDisplay(display);
        return report.expect(false, "the plug-in gave no editor");
    }
    auto& editor = *session.editor();
    // The web view's helper process and its window come up within a few seconds.
    const bool up = runUntil([] { return ProcessFigures::now().children >= 3; }, 10000);
    runFor(1500);
    report.note(up ? "the web view's processes are up"
                   : "the web view's processes were not all up after 10 s");

    struct Size
    {
        int width, height;
    };
    // The window's smallest size, sizes around it, the display default of a 1920 x 1080 screen,
    // large, and back down.
    const Size sizes[] = {{0, 0}, {380, 420}, {392, 420}, {900, 700}, {537, 980}, {1400, 1000}, {481, 561}};
    for (const auto& size : sizes)
    {
        const bool atOpen = size.width == 0;
        if (!atOpen)
            editor.setSize(size.width, size.height);
        int windows = 0;
        juce::StringArray wrong;
        runUntil(
            [&]
            {
                wrong = misfits(display, editor, windows);
                return wrong.isEmpty() && windows >= 3;
            },
            4000);
        const auto asked =
            atOpen ? juce::String("as opened") : juce::String(size.width) + " x " + juce::String(size.height);
        report.expect(wrong.isEmpty() && windows >= 3,
                      asked + ": the editor is " + juce::String(editor.getWidth()) + " x " +
                          juce::String(editor.getHeight()) + " and its " + juce::String(windows) +
                          " windows (host, plug-in, web view) all fill it" +
                          (wrong.isEmpty() ? juce::String() : ": " + wrong.joinIntoString("; ")));
    }

    session.closeEditor();
    XCloseDisplay(display);
}

const ScenarioRegistration registration{
    {"editor-fills", "resizes the editor to a table of sizes; every window inside it fills it", run}};
} // namespace
} // namespace host_check

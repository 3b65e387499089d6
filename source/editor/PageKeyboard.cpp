/*
 * Moves X's keyboard focus to the embedded page on request and forwards single keys from the page
 * to the host's window as synthetic X events. A "take" message makes handle find both windows,
 * focus the page and start the timer; timerCallback then works from the stored page, host and
 * guardEnds until the time is up or the focus leaves the host. A message with a "key" goes through
 * passToHost, which keeps no state. The window helpers walk the X tree on JUCE's display
 * connection, and their callers hold its lock. On other platforms messages have no effect.
 */
#if defined(__linux__) || defined(__FreeBSD__)
// JUCE's X11 symbols (loaded at run time, as JUCE loads them) and its display connection.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif

#include "editor/PageKeyboard.h"

#include <juce_gui_extra/juce_gui_extra.h>

const juce::Identifier PageKeyboard::messageEvent{"kvKeyboard"};

PageKeyboard::PageKeyboard(juce::Component& editorToServe) : editor(editorToServe) {}

PageKeyboard::~PageKeyboard()
{
    // Stops the ticks before the fields they use go away.
    stopTimer();
}

bool PageKeyboard::canPassKeysToHost(juce::AudioProcessor::WrapperType wrapper) noexcept
{
#if JUCE_LINUX || JUCE_BSD
    return wrapper != juce::AudioProcessor::wrapperType_Standalone &&
           wrapper != juce::AudioProcessor::wrapperType_Undefined;
#else
    juce::ignoreUnused(wrapper);
    return false;
#endif
}

std::uint32_t PageKeyboard::keysymFor(const juce::String& key) noexcept
{
    // A one-character key is mapped by its code: "a" gives 0x61, a space 0x20, and the euro sign
    // (U+20AC) 0x010020ac. Control characters give 0.
    if (key.length() == 1)
    {
        const auto c = static_cast<std::uint32_t>(key[0]);
        if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0))
            return 0;
        // Latin-1 characters are their own keysyms; the rest of Unicode is offset.
        return c <= 0xff ? c : 0x01000000u | c;
    }
    struct Named
    {
        const char* key;
        std::uint32_t keysym;
    };
    static constexpr Named named[] = {
        {"Enter", 0xff0d},      {"Tab", 0xff09},       {"Escape", 0xff1b},    {"Backspace", 0xff08},
        {"Delete", 0xffff},     {"Insert", 0xff63},    {"Home", 0xff50},      {"End", 0xff57},
        {"PageUp", 0xff55},     {"PageDown", 0xff56},  {"ArrowLeft", 0xff51}, {"ArrowUp", 0xff52},
        {"ArrowRight", 0xff53}, {"ArrowDown", 0xff54},
    };
    for (const auto& n : named)
        if (key == n.key)
            return n.keysym;
    // "F5" gives 0xffbe + 4 = 0xffc2; "F0" and "F25" fall through to 0. A lone "F" was already
    // handled as a character.
    if (key.length() >= 2 && key.length() <= 3 && key[0] == 'F' &&
        key.substring(1).containsOnly("0123456789"))
    {
        const int number = key.substring(1).getIntValue();
        if (number >= 1 && number <= 24)
            return 0xffbeu + static_cast<std::uint32_t>(number - 1);
    }
    return 0;
}

#if JUCE_LINUX || JUCE_BSD
namespace
{
using juce::X11Symbols;

::Display* display()
{
    return juce::XWindowSystem::getInstance()->getDisplay();
}

bool hasProperty(::Display* d, ::Window w, const char* name)
{
    auto& x = *X11Symbols::getInstance();
    // True means look up only: if the name was never interned on this server, no window can carry
    // the property.
    const auto atom = x.xInternAtom(d, name, True);
    if (atom == None)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // Asks for zero items, since only the type matters: it stays None when the window lacks the
    // property. Xlib may still allocate a buffer, so data is freed even though nothing was read
    // from it.
    const auto status =
        x.xGetWindowProperty(d, w, atom, 0, 0, False, AnyPropertyType, &type, &format, &items, &after, &data);
    if (data != nullptr)
        x.xFree(data);
    return status == Success && type != None;
}

std::vector<::Window> childrenOf(::Display* d, ::Window w)
{
    auto& x = *X11Symbols::getInstance();
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    std::vector<::Window> result;
    if (x.xQueryTree(d, w, &root, &parent, &children, &count) != 0 && children != nullptr)
    {
        // Copied so that Xlib's array is freed here and callers can recurse over the result
        // without owning it.
        result.assign(children, children + count);
        x.xFree(children);
    }
    return result;
}

::Window parentOf(::Display* d, ::Window w, ::Window& root)
{
    auto& x = *X11Symbols::getInstance();
    ::Window parent = 0, *children = nullptr;
    unsigned int count = 0;
    // A failed query and the root window, which has no parent, both give 0; the upward walks rely
    // on that to end.
    if (x.xQueryTree(d, w, &root, &parent, &children, &count) == 0)
        return 0;
    if (children != nullptr)
        x.xFree(children);
    return parent;
}

// The page's window: the embedded client (it carries _XEMBED_INFO) below the editor's window.
::Window pageWindow(::Display* d, ::Window w, int depth = 0)
{
    // Depth-first search, at most four levels below the start. The start itself is exempt, because
    // the editor's window may be an embedded client of the host and carry the same property.
    if (depth > 0 && hasProperty(d, w, "_XEMBED_INFO"))
        return w;
    if (depth >= 4)
        return 0;
    for (auto child : childrenOf(d, w))
        if (auto found = pageWindow(d, child, depth + 1))
            return found;
    return 0;
}

// The host's top-level window around the editor: the outermost ancestor a window manager
// manages (WM_STATE), or the one just below the root without a window manager.
::Window hostWindow(::Display* d, ::Window w)
{
    ::Window root = 0, managed = 0, top = w;
    // Each managed ancestor overwrites the last, so the outermost wins. With editor, host window
    // (WM_STATE), window manager's frame and root, managed ends as the host window and top as the
    // frame, and the host window is returned.
    for (auto current = w; current != 0;)
    {
        const auto parent = parentOf(d, current, root);
        if (current != w && hasProperty(d, current, "WM_STATE"))
            managed = current;
        if (parent == 0 || parent == root)
        {
            top = current;
            break;
        }
        current = parent;
    }
    return managed != 0 ? managed : top;
}

void sendXEmbed(::Display* d, ::Window to, long message, long detail)
{
    auto& x = *X11Symbols::getInstance();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = to;
    event.xclient.message_type = x.xInternAtom(d, "_XEMBED", False);
    // Format 32 makes Xlib read the data as longs: time, message, detail. The entries not set here
    // stay zero from the initializer.
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = message;
    event.xclient.data.l[2] = detail;
    // With an empty event mask the X server delivers the event to the client that created the
    // window, here the page's process.
    x.xSendEvent(d, to, False, NoEventMask, &event);
}

constexpr long xembedWindowActivate = 1, xembedFocusIn = 4, xembedFocusCurrent = 0;
// X's event types KeyPress and KeyRelease (JUCE's headers take the name KeyPress back).
constexpr int xKeyPress = 2, xKeyRelease = 3;

juce::XEmbedComponent* embeddedView(juce::Component& c)
{
    if (auto* e = dynamic_cast<juce::XEmbedComponent*>(&c))
        return e;
    for (auto* child : c.getChildren())
        if (auto* e = embeddedView(*child))
            return e;
    return nullptr;
}

bool isInside(::Display* d, ::Window w, ::Window ancestor)
{
    ::Window root = 0;
    // The window itself counts as inside. The focus can also be None or PointerRoot, which are not
    // windows to query, so both give false.
    for (auto current = w; current != 0 && current != PointerRoot; current = parentOf(d, current, root))
        if (current == ancestor)
            return true;
    return false;
}

bool isViewable(::Display* d, ::Window w)
{
    // Viewable means that the window and all its ancestors are mapped. X answers a focus request
    // for any other window with an error, so callers test this before focusPage.
    XWindowAttributes attributes{};
    return X11Symbols::getInstance()->xGetWindowAttributes(d, w, &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

// Gives the page X's input focus and tells it that it is focused.
void focusPage(::Display* d, ::Window page)
{
    auto& x = *X11Symbols::getInstance();
    // RevertToParent hands the focus to the parent window if the page's window stops being
    // viewable. The activation message goes out before the focus message, and the flush sends all
    // of it without waiting for another X call.
    x.xSetInputFocus(d, page, RevertToParent, CurrentTime);
    sendXEmbed(d, page, xembedWindowActivate, 0);
    sendXEmbed(d, page, xembedFocusIn, xembedFocusCurrent);
    x.xFlush(d);
}

void passToHost(juce::Component& editor, const juce::var& message)
{
    const auto type = message["type"].toString();
    if (type != "keydown" && type != "keyup")
        return;
    const auto keysym = PageKeyboard::keysymFor(message["key"].toString());
    auto* peer = editor.getPeer();
    auto* d = display();
    if (keysym == 0 || peer == nullptr || d == nullptr)
        return;
    auto& x = *X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    // A keycode names a physical key in the current layout, so "a" and "A" usually share one and
    // the shift state tells them apart. 0 means that no key produces this keysym, and the key is
    // dropped.
    const auto keycode = x.xKeysymToKeycode(d, static_cast<KeySym>(keysym));
    if (keycode == 0)
        return;
    const auto target = hostWindow(d, reinterpret_cast<::Window>(peer->getNativeHandle()));
    // The modifiers come from the page's message, not from the keyboard's present state: ctrl with
    // shift gives ControlMask | ShiftMask, 4 | 1 = 5.
    unsigned int state = 0;
    if (static_cast<bool>(message["shift"]))
        state |= ShiftMask;
    if (static_cast<bool>(message["ctrl"]))
        state |= ControlMask;
    if (static_cast<bool>(message["alt"]))
        state |= Mod1Mask;
    if (static_cast<bool>(message["meta"]))
        state |= Mod4Mask;
    ::Window root = 0;
    // Called only for the root it writes; the returned parent is not needed.
    parentOf(d, target, root);

    XEvent event{};
    event.xkey.type = type == "keydown" ? xKeyPress : xKeyRelease;
    event.xkey.display = d;
    event.xkey.window = target;
    event.xkey.root = root;
    event.xkey.subwindow = None;
    event.xkey.time = CurrentTime;
    event.xkey.same_screen = True;
    event.xkey.state = state;
    event.xkey.keycode = keycode;
    // Propagation is on: if no client selected this kind of event on the target, X offers it to
    // the ancestors.
    x.xSendEvent(d, target, True, type == "keydown" ? KeyPressMask : KeyReleaseMask, &event);
    x.xFlush(d);
}
} // namespace

void PageKeyboard::handle(const juce::var& message)
{
    if (static_cast<bool>(message["take"]))
    {
        // JUCE's own idea of the focus first (it may move X's focus itself), then X's focus on
        // the page's window and the page told it is focused, whatever JUCE managed.
        if (auto* view = embeddedView(editor))
            view->grabKeyboardFocus();
        auto* peer = editor.getPeer();
        auto* d = display();
        if (peer == nullptr || d == nullptr)
            return;
        // Held from the window search to the focus change, because the display connection is
        // shared with the rest of JUCE.
        juce::XWindowSystemUtilities::ScopedXLock lock;
        const auto editorWindow = reinterpret_cast<::Window>(peer->getNativeHandle());
        const auto pageFound = pageWindow(d, editorWindow);
        // Leaves before the fields are touched, so a guard already running goes on with its old
        // windows and deadline.
        if (pageFound == 0 || !isViewable(d, pageFound))
            return;
        page = pageFound;
        host = hostWindow(d, editorWindow);
        focusPage(d, page);
        // Each new click replaces the deadline instead of adding to it. At 20 ms a tick, 3000 ms
        // allows about 150 checks.
        guardEnds = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(guardMs);
        startTimer(checkEveryMs);
    }
    else if (message.hasProperty("key"))
    {
        passToHost(editor, message);
    }
}

void PageKeyboard::timerCallback()
{
    auto* d = display();
    if (d == nullptr || juce::Time::getMillisecondCounter() >= guardEnds)
        return stopTimer();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    ::Window focused = 0;
    int revert = 0;
    X11Symbols::getInstance()->xGetInputFocus(d, &focused, &revert);
    // Tested before the host, since the page's window normally lies inside the host's as well. The
    // timer keeps running, as the focus may still be moved later.
    if (isInside(d, focused, page))
        return;
    // A focus the user gave another window stays there, and the guard ends; one that the
    // window manager or the host moved within the host's window since the click goes back.
    if (!isInside(d, focused, host) || !isViewable(d, page))
        return stopTimer();
    // Reached only with the focus in the host's window but outside the page. The guard is not
    // extended, yet the focus can be taken back again on later ticks until guardEnds.
    focusPage(d, page);
}
#else
void PageKeyboard::handle(const juce::var&)
{
    juce::ignoreUnused(editor, page, host, guardEnds); // no windows of other processes here
}
void PageKeyboard::timerCallback()
{
    // handle starts no timer on these platforms; the override exists because juce::Timer requires
    // one.
    stopTimer();
}
#endif

#if defined(__linux__) || defined(__FreeBSD__)
// JUCE's X11 symbols (loaded at run time, as JUCE loads them) and its display connection.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif

#include "editor/WindowLimits.h"

WindowLimits::WindowLimits(juce::Component& e) : editor(e)
{
    editor.addComponentListener(this);
    followWindow();
}

WindowLimits::~WindowLimits()
{
    editor.removeComponentListener(this);
    if (window != nullptr)
        window->removeComponentListener(this);
}

std::pair<juce::Rectangle<int>, juce::Rectangle<int>> WindowLimits::allowedSizes(juce::ResizableWindow& w)
{
    auto* constrainer = w.getConstrainer();
    if (constrainer == nullptr)
        return {};
    const auto now = w.getBounds();
    // Stretched at the bottom-right corner to nothing and to far beyond any screen.
    auto smallest = now.withSize(1, 1);
    auto largest = now.withSize(1 << 15, 1 << 15);
    constrainer->checkBounds(smallest, now, {}, false, false, true, true);
    constrainer->checkBounds(largest, now, {}, false, false, true, true);
    return {smallest.withZeroOrigin(), largest.withZeroOrigin()};
}

void WindowLimits::componentParentHierarchyChanged(juce::Component&)
{
    // The editor moved into a window, or the window went onto the desktop (a new peer).
    followWindow();
}

void WindowLimits::componentMovedOrResized(juce::Component& c, bool, bool)
{
    // The framework's own moves and resizes overwrite the window's size hints.
    if (&c == window.getComponent())
        tellWindowManager();
}

void WindowLimits::followWindow()
{
    auto* now = dynamic_cast<juce::ResizableWindow*>(editor.getTopLevelComponent());
    if (now != window.getComponent())
    {
        if (window != nullptr)
            window->removeComponentListener(this);
        window = now;
        if (window != nullptr)
            window->addComponentListener(this);
    }
    tellWindowManager();
}

#if JUCE_LINUX || JUCE_BSD
void WindowLimits::tellWindowManager()
{
    if (window == nullptr)
        return;
    auto* peer = window->getPeer();
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    const auto [smallest, largest] = allowedSizes(*window);
    if (peer == nullptr || display == nullptr || smallest.isEmpty())
        return;
    auto& x = *juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    auto* hints = x.xAllocSizeHints();
    if (hints == nullptr)
        return;
    // In the window's pixels, as the framework gives the window manager its sizes.
    const auto factor = peer->getPlatformScaleFactor();
    const auto physical = [factor](int size) { return juce::jmax(1, juce::roundToInt(factor * size)); };
    // The position and size the framework gives, kept (a window manager places a new window by
    // them).
    const auto bounds = juce::Desktop::getInstance().getDisplays().logicalToPhysical(peer->getBounds());
    hints->flags = USPosition | USSize | PMinSize | PMaxSize;
    hints->x = bounds.getX();
    hints->y = bounds.getY();
    hints->width = bounds.getWidth();
    hints->height = bounds.getHeight();
    hints->min_width = physical(smallest.getWidth());
    hints->min_height = physical(smallest.getHeight());
    hints->max_width = physical(largest.getWidth());
    hints->max_height = physical(largest.getHeight());
    x.xSetWMNormalHints(display, reinterpret_cast<::Window>(peer->getNativeHandle()), hints);
    x.xFree(hints);
    x.xFlush(display);
}
#else
void WindowLimits::tellWindowManager() {}
#endif

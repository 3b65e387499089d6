#!/usr/bin/env python3
"""X windows as tests/headless/standalone-window.sh looks at them (libX11 through ctypes).

    windows.py inside <window>   every viewable window below <window> larger than 2 x 2 pixels
                                 (the framework's keyboard-focus proxies are 1 x 1), one a line:
                                 "<id> <width>x<height>+<x>+<y> <depth>", in screen coordinates,
                                 after a line "<id> <width>x<height>+<x>+<y> 0" for <window>
    windows.py focus             the window that has X's input focus, and its ancestors up to the
                                 root, one id a line
    windows.py serve             reads such commands ("inside <window>", "focus") one a line and
                                 answers each, its answer followed by a line "." (one start of
                                 the interpreter for a whole check)
"""

import ctypes
import ctypes.util
import signal
import sys

# Stopped with SIGINT when the check ends: quietly.
signal.signal(signal.SIGINT, signal.SIG_DFL)

x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
Window = ctypes.c_ulong


class Attributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
        ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
        ("root", Window), ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
        ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
        ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
        ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
        ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
        ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
        ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p),
    ]


IS_VIEWABLE = 2
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                           ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Attributes)]
x11.XTranslateCoordinates.argtypes = [ctypes.c_void_p, Window, Window, ctypes.c_int, ctypes.c_int,
                                      ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                      ctypes.POINTER(Window)]
x11.XGetInputFocus.argtypes = [ctypes.c_void_p, ctypes.POINTER(Window), ctypes.POINTER(ctypes.c_int)]
x11.XFree.argtypes = [ctypes.c_void_p]
x11.XSetErrorHandler.argtypes = [ctypes.c_void_p]

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("windows.py: no X display")
# A window may go while it is looked at: its errors are ignored, not fatal.
ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
x11.XSetErrorHandler(ctypes.cast(ERROR_HANDLER, ctypes.c_void_p))


def tree(window):
    """(root, parent, children) of a window, or None when it has gone."""
    root, parent = Window(), Window()
    children = ctypes.POINTER(Window)()
    count = ctypes.c_uint()
    if not x11.XQueryTree(display, window, ctypes.byref(root), ctypes.byref(parent),
                          ctypes.byref(children), ctypes.byref(count)):
        return None
    found = [children[i] for i in range(count.value)]
    if children:
        x11.XFree(children)
    return root.value, parent.value, found


def area(window):
    """(width, height, x, y on the screen, viewable) of a window, or None."""
    a = Attributes()
    if not x11.XGetWindowAttributes(display, window, ctypes.byref(a)):
        return None
    x, y, child = ctypes.c_int(), ctypes.c_int(), Window()
    x11.XTranslateCoordinates(display, window, a.root, 0, 0, ctypes.byref(x), ctypes.byref(y), ctypes.byref(child))
    return a.width, a.height, x.value, y.value, a.map_state == IS_VIEWABLE


def line(window, a, depth):
    return f"{window:#x} {a[0]}x{a[1]}+{a[2]}+{a[3]} {depth}"


def inside(top):
    a = area(top)
    if a is None:
        sys.exit(f"windows.py: no window {top:#x}")
    print(line(top, a, 0))

    def walk(window, depth):
        t = tree(window)
        for child in t[2] if t else []:
            a = area(child)
            if a is None or not a[4]:
                continue
            if a[0] > 2 and a[1] > 2:
                print(line(child, a, depth))
            walk(child, depth + 1)

    walk(top, 1)


def focus():
    window, revert = Window(), ctypes.c_int()
    x11.XGetInputFocus(display, ctypes.byref(window), ctypes.byref(revert))
    current = window.value
    while current > 1:  # None (0) and PointerRoot (1) have no ancestors
        print(f"{current:#x}")
        t = tree(current)
        if not t or t[1] == t[0]:
            break
        current = t[1]
    if window.value <= 1:
        print("none" if window.value == 0 else "pointer-root")


def run(words):
    if len(words) == 2 and words[0] == "inside":
        inside(int(words[1], 0))
    elif words == ["focus"]:
        focus()
    else:
        sys.exit(__doc__)


if sys.argv[1:] == ["serve"]:
    for command in sys.stdin:
        try:
            run(command.split())
        except SystemExit as e:
            print(e)
        print(".", flush=True)
else:
    run(sys.argv[1:])

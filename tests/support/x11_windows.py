#!/usr/bin/env python3
"""What a window manager would see and do on the X display named by $DISPLAY, through libX11:

  list PID    one line per top-level window of process PID (by _NET_WM_PID), also inside a
              window manager's frames: "<window id> viewable|unmapped <title>"
  close ID    asks the window to close as a window manager's close button does: a
              WM_PROTOCOLS client message carrying WM_DELETE_WINDOW
  manager     the name of the window manager that manages the display, if one does
  frame ID    where the window stands on the screen with its frame, as the X server has it:
              "<x> <y> <width> <height>" in pixels, the border included; nothing while no
              window manager has framed it or it is not viewable
"""
import ctypes
import sys

Window = ctypes.c_ulong
Atom = ctypes.c_ulong

x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = Window
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XInternAtom.restype = Atom
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                           ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
x11.XGetWindowProperty.argtypes = [ctypes.c_void_p, Window, Atom, ctypes.c_long, ctypes.c_long, ctypes.c_int, Atom,
                                   ctypes.POINTER(Atom), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ubyte))]
x11.XFree.argtypes = [ctypes.c_void_p]
x11.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", Window), ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", Window), ("message_type", Atom), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(XWindowAttributes)]

CLIENT_MESSAGE = 33
IS_VIEWABLE = 2


def window_property(display, window, name, kind):
    actual_type, actual_format = Atom(), ctypes.c_int()
    count, remaining = ctypes.c_ulong(), ctypes.c_ulong()
    data = ctypes.POINTER(ctypes.c_ubyte)()
    status = x11.XGetWindowProperty(display, window, x11.XInternAtom(display, name, 0), 0, 4096, 0,
                                    x11.XInternAtom(display, kind, 0), ctypes.byref(actual_type),
                                    ctypes.byref(actual_format), ctypes.byref(count), ctypes.byref(remaining),
                                    ctypes.byref(data))
    if status != 0 or not data:
        return None
    try:
        if actual_format.value == 32:
            return [ctypes.cast(data, ctypes.POINTER(ctypes.c_long))[i] for i in range(count.value)]
        return bytes(data[i] for i in range(count.value))
    finally:
        x11.XFree(data)


def window_tree(display, window):
    """The window's parent and children, or (None, []) when the window is gone."""
    root, parent = Window(), Window()
    children = ctypes.POINTER(Window)()
    count = ctypes.c_uint()
    if not x11.XQueryTree(display, window, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(children),
                          ctypes.byref(count)):
        return None, []
    windows = [children[i] for i in range(count.value)]
    if children:
        x11.XFree(children)
    return parent.value, windows


def child_windows(display, window):
    return window_tree(display, window)[1]


def list_windows(display, pid):
    # A window manager puts each top-level window into a frame of its own, a child of the root.
    candidates = []
    for window in child_windows(display, x11.XDefaultRootWindow(display)):
        candidates.append(window)
        candidates.extend(child_windows(display, window))
    for window in candidates:
        owner = window_property(display, window, b"_NET_WM_PID", b"CARDINAL")
        if not owner or owner[0] != pid:
            continue
        title = window_property(display, window, b"_NET_WM_NAME", b"UTF8_STRING") or b""
        attributes = XWindowAttributes()
        if not x11.XGetWindowAttributes(display, window, ctypes.byref(attributes)):
            continue
        state = "viewable" if attributes.map_state == IS_VIEWABLE else "unmapped"
        print("%d %s %s" % (window, state, title.decode("utf-8", "replace")))


def window_frame(display, window):
    # The frame is the window's ancestor that is a child of the root; its place is the root's.
    root = x11.XDefaultRootWindow(display)
    outer = window
    while True:
        parent = window_tree(display, outer)[0]
        if not parent:
            return
        if parent == root:
            break
        outer = parent
    if outer == window:
        return
    attributes = XWindowAttributes()
    if not x11.XGetWindowAttributes(display, outer, ctypes.byref(attributes)) or attributes.map_state != IS_VIEWABLE:
        return
    border = attributes.border_width
    print("%d %d %d %d" % (attributes.x, attributes.y, attributes.width + 2 * border, attributes.height + 2 * border))


def window_manager(display):
    check = window_property(display, x11.XDefaultRootWindow(display), b"_NET_SUPPORTING_WM_CHECK", b"WINDOW")
    if not check:
        return
    name = window_property(display, check[0], b"_NET_WM_NAME", b"UTF8_STRING")
    if name:
        print(name.decode("utf-8", "replace"))


def close_window(display, window):
    event = XEvent()
    event.xclient.type = CLIENT_MESSAGE
    event.xclient.window = window
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event.xclient.data[1] = 0  # CurrentTime
    x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x11.XSync(display, 0)


def main():
    display = x11.XOpenDisplay(None)
    if not display:
        raise SystemExit("cannot open the display")
    try:
        if sys.argv[1] == "list":
            list_windows(display, int(sys.argv[2]))
        elif sys.argv[1] == "close":
            close_window(display, int(sys.argv[2]))
        elif sys.argv[1] == "manager":
            window_manager(display)
        elif sys.argv[1] == "frame":
            window_frame(display, int(sys.argv[2]))
        else:
            raise SystemExit(__doc__)
    finally:
        x11.XCloseDisplay(display)


if __name__ == "__main__":
    main()

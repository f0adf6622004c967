/*
 * Finds a window by its title on an X display and sends it synthetic events. Each public call on a
 * titled window goes through with_window, which opens a connection of its own, searches the window
 * tree from the root, runs the sender and closes again. Nothing is kept between calls, so a window
 * is looked up afresh every time.
 */
#include "tests/support/x_window_input.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <functional>

namespace {
::Window find_titled(::Display *x, ::Window under, const std::string &title) {
    char *name = nullptr;
    // XFetchName allocates the name, so it is freed before either way on.
    if (XFetchName(x, under, &name) && name) {
        const bool same = title == name;
        XFree(name);
        if (same) return under;
    }
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    ::Window found = 0;
    if (XQueryTree(x, under, &root, &parent, &children, &count)) {
        // Depth first, stopping at the first match; with two windows of the same title, the one
        // met first in the tree is used.
        for (unsigned i = 0; i < count && !found; i++) found = find_titled(x, children[i], title);
        if (children) XFree(children);
    }
    return found;
}

bool with_window(const std::string &display, const std::string &title,
                 const std::function<void(::Display *, ::Window)> &send) {
    ::Display *x = XOpenDisplay(display.c_str());
    if (!x) return false;
    ::Window window = find_titled(x, DefaultRootWindow(x), title);
    if (window) {
        send(x, window);
        // Waits until the server has handled what `send` queued before the connection closes.
        XSync(x, False);
    }
    XCloseDisplay(x);
    return window != 0;
}
}  // namespace

bool x_window_shown(const std::string &display, const std::string &title) {
    return with_window(display, title, [](::Display *, ::Window) {});
}

bool x_window_send_key(const std::string &display, const std::string &title, const std::string &key_name) {
    const KeySym sym = XStringToKeysym(key_name.c_str());
    // An unknown key name returns false before any display is opened.
    if (sym == NoSymbol) return false;
    return with_window(display, title, [&](::Display *x, ::Window window) {
        XKeyEvent key{};
        key.display = x;
        key.window = window;
        key.root = DefaultRootWindow(x);
        key.same_screen = True;
        key.keycode = XKeysymToKeycode(x, sym);
        // A press must be followed by its release, or the program would see the key as held. The
        // modifier state stays 0 for both.
        for (int type : {KeyPress, KeyRelease}) {
            key.type = type;
            XSendEvent(x, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask,
                       reinterpret_cast<XEvent *>(&key));
        }
    });
}

// Only asks the program to close: true means the message was sent, not that the window has gone.
bool x_window_close(const std::string &display, const std::string &title) {
    return with_window(display, title, [](::Display *x, ::Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        // With an empty event mask the X server delivers to the client that created the window,
        // whatever events it selected.
        XSendEvent(x, window, False, NoEventMask, &event);
    });
}

bool x_lose_connection(const std::string &display, const std::function<void()> &meanwhile) {
    ::Display *x = XOpenDisplay(display.c_str());
    if (!x) return false;
    meanwhile();
    // If the server is gone, Xlib's default handling ends the process here, so the lines below run
    // only while the connection lives.
    XSync(x, False);
    XCloseDisplay(x);
    return true;
}

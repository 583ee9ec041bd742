// SPDX-License-Identifier: GPL-3.0-or-later
// Drives a top-level X11 window by its title, as a user and a window manager
// would: wait for it, report its geometry, click in it, ask it to close.
//   x11_driver wait TITLE SECONDS
//   x11_driver geometry TITLE        (prints "x y width height")
//   x11_driver click TITLE X Y       (X, Y inside the window)
//   x11_driver close TITLE           (WM_DELETE_WINDOW, as a window manager sends it)
//   x11_driver icon TITLE            (prints "WIDTHxHEIGHT" for each image in _NET_WM_ICON)

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

namespace {

// Finds a viewable window by its exact title among the direct children of the root window and
// carries out one command on it. main opens the display, run does the work, and main closes the
// display again and returns run's status: 0 for success, 1 when the display, the window or its
// property cannot be had, 2 for wrong usage. wait polls until the window shows up; the other
// commands look once, so a script runs wait first. This helper reads the title, which stays empty
// when the window has none of the type asked for.
std::string window_name(Display* d, Window w) {
    Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string name;
    if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        name.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return name;
}

// Returns the first match, or nothing when the tree cannot be read or no child fits.
std::optional<Window> find(Display* d, Window root, const std::string& title) {
    Window parent, *children = nullptr;
    unsigned int n = 0;
    std::optional<Window> found;
    if (!XQueryTree(d, root, &root, &parent, &children, &n))
        return found;
    for (unsigned int i = 0; i < n && !found; ++i) {
        XWindowAttributes attrs;
        // A window that exists but is not yet mapped is passed over, so wait does not end before
        // the window can be seen and clicked.
        if (XGetWindowAttributes(d, children[i], &attrs) && attrs.map_state == IsViewable &&
            window_name(d, children[i]) == title)
            found = children[i];
    }
    // XQueryTree leaves the list null when there are no children; otherwise the caller has to free
    // it.
    if (children)
        XFree(children);
    return found;
}

int usage() {
    std::fputs("usage: x11_driver wait|geometry|click|close|icon TITLE [ARGS]\n", stderr);
    return 2;
}

} // namespace

int run(Display* d, int argc, char** argv);

int main(int argc, char** argv) {
    if (argc < 3)
        return usage();
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fputs("x11_driver: cannot open the display\n", stderr);
        return 1;
    }
    const int status = run(d, argc, argv);
    XCloseDisplay(d);
    return status;
}

int run(Display* d, int argc, char** argv) {
    if (argc < 3)
        return usage();
    const std::string command = argv[1];
    const std::string title = argv[2];
    const Window root = DefaultRootWindow(d);

    if (command == "wait") {
        if (argc != 4)
            return usage();
        // A steady clock keeps the limit right when the system time is changed. The loop looks for
        // the window before it looks at the clock, so even 0 seconds gives one try.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[3]));
        while (!find(d, root, title)) {
            if (std::chrono::steady_clock::now() > deadline) {
                std::fprintf(stderr, "x11_driver: no window \"%s\"\n", title.c_str());
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return 0;
    }

    const std::optional<Window> w = find(d, root, title);
    if (!w) {
        std::fprintf(stderr, "x11_driver: no window \"%s\"\n", title.c_str());
        return 1;
    }
    if (command == "geometry") {
        XWindowAttributes attrs;
        XGetWindowAttributes(d, *w, &attrs);
        int x, y;
        Window child;
        // The attributes give a position relative to the parent window. Translating the window's
        // own corner (0, 0) to the root gives the position on the screen.
        XTranslateCoordinates(d, *w, root, 0, 0, &x, &y, &child);
        std::printf("%d %d %d %d\n", x, y, attrs.width, attrs.height);
        return 0;
    }
    if (command == "click") {
        if (argc != 5)
            return usage();
        int x, y;
        Window child;
        // XTest moves the real pointer and needs screen coordinates: a click at 10, 20 in a window
        // at 100, 50 goes to 110, 70.
        XTranslateCoordinates(d, *w, root, std::atoi(argv[3]), std::atoi(argv[4]), &x, &y, &child);
        // The pointer has to arrive before the button goes down, as the server gives the press to
        // the window under it. A screen number of -1 means the screen the pointer is on.
        XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(d, 1, True, CurrentTime);
        XTestFakeButtonEvent(d, 1, False, CurrentTime);
        // Waits until the server has processed the events, so that the click has been made when
        // the program returns.
        XSync(d, False);
        return 0;
    }
    if (command == "close") {
        // A polite request in the form window managers use: the program receives it as an event
        // and runs its own closing code, where killing the client would cut its connection.
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = *w;
        e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        // With an empty event mask the server sends the event to the client that created the
        // window.
        XSendEvent(d, *w, False, NoEventMask, &e);
        XSync(d, False);
        return 0;
    }
    if (command == "icon") {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, *w, XInternAtom(d, "_NET_WM_ICON", False), 0, 1L << 24, False,
                               XA_CARDINAL, &type, &format, &count, &after, &data) != Success)
            return 1;
        // Xlib hands 32-bit items as longs: width, height, then the pixels.
        const long* items = reinterpret_cast<const long*>(data);
        // Each image takes two items for its size and one for each pixel. A 16 by 16 image fills 2
        // + 256 = 258 items, so the next width is at index 258.
        for (unsigned long i = 0; data && i + 2 <= count;) {
            const unsigned long width = static_cast<unsigned long>(items[i]);
            const unsigned long height = static_cast<unsigned long>(items[i + 1]);
            std::printf("%lux%lu\n", width, height);
            i += 2 + width * height;
        }
        if (data)
            XFree(data);
        return 0;
    }
    return usage();
}

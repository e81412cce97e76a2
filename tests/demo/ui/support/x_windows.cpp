/*
 * Acts as a plain X client beside the program under test: it finds that process's visible windows,
 * waits for them to come or go, asks one to close, and times how fast a menu appears.
 * FindTopWindows and CloseTopWindow open a connection per call, and the two waiting functions poll
 * FindTopWindows, so nothing is kept between calls. XMenuClicker holds one connection for its
 * whole life, because the map and unmap events it asked for arrive there. OpenMenu stores the id
 * of the menu it saw and CloseMenu waits for that id, so it goes after a successful OpenMenu.
 */
#include "x_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <poll.h>

#include <chrono>
#include <thread>

namespace ktest {

namespace {

struct DisplayCloser {
    Display *display;
    ~DisplayCloser() {
        if (display != nullptr) {
            XCloseDisplay(display);
        }
    }
};

bool ReadPid(Display *display, Window window, pid_t *pid) {
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    if (pidAtom == None) {
        return false;
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    const int status = XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                                          &after, &data);
    bool found = false;
    // Xlib returns format-32 items as C longs, 8 bytes each on 64-bit Linux, so the value is read
    // as unsigned long before it is narrowed to pid_t.
    if (status == Success && data != nullptr && count == 1 && format == 32) {
        *pid = static_cast<pid_t>(*reinterpret_cast<unsigned long *>(data));
        found = true;
    }
    if (data != nullptr) {
        XFree(data);
    }
    return found;
}

std::string ReadTitle(Display *display, Window window) {
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    std::string title;
    // The length is in 32-bit units: 1024 of them are 4096 bytes, and a longer title is cut there.
    // A property of another type comes back with a count of 0, which leaves the title empty for
    // the fallback below.
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr) {
        title.assign(reinterpret_cast<char *>(data), count);
    }
    if (data != nullptr) {
        XFree(data);
    }
    if (title.empty()) {
        char *name = nullptr;
        if (XFetchName(display, window, &name) && name != nullptr) {
            title = name;
            XFree(name);
        }
    }
    return title;
}

}  // namespace

std::vector<XTopWindow> FindTopWindows(pid_t pid) {
    std::vector<XTopWindow> windows;
    DisplayCloser closer{XOpenDisplay(nullptr)};
    Display *display = closer.display;
    if (display == nullptr) {
        return windows;
    }
    Window root = 0, parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    // Looks at the root's direct children, which is where client windows sit when no window
    // manager puts them into frames.
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        return windows;
    }
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) {
            continue;
        }
        pid_t owner = 0;
        if (ReadPid(display, children[i], &owner) && owner == pid) {
            windows.push_back({children[i], ReadTitle(display, children[i])});
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return windows;
}

bool WaitForTopWindow(pid_t pid, const std::string &titlePart, int timeoutMs, XTopWindow *window) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The look comes before the clock test, so even a timeout of 0 checks once; the 50 ms sleep
    // may carry the call slightly past its deadline.
    do {
        for (const XTopWindow &candidate : FindTopWindows(pid)) {
            if (titlePart.empty() || candidate.title.find(titlePart) != std::string::npos) {
                *window = candidate;
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

bool WaitForNoTopWindow(pid_t pid, const std::string &titlePart, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        bool shown = false;
        for (const XTopWindow &window : FindTopWindows(pid)) {
            // An empty titlePart is found at position 0 of any title, so the call then waits for
            // the last visible window of the process to go.
            shown = shown || window.title.find(titlePart) != std::string::npos;
        }
        if (!shown) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

bool CloseTopWindow(unsigned long window) {
    DisplayCloser closer{XOpenDisplay(nullptr)};
    Display *display = closer.display;
    if (display == nullptr) {
        return false;
    }
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // An empty event mask sends the message to the client that created the window. A nonzero
    // status means the request was formed, not that the window has closed; WaitForNoTopWindow can
    // tell that.
    const Status sent = XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    return sent != 0;
}

namespace {

// True when the window's _NET_WM_WINDOW_TYPE names a menu.
bool IsMenuWindow(Display *display, Window window) {
    const Atom typeAtom = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    const Atom menuTypes[] = {XInternAtom(display, "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", False),
                              XInternAtom(display, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False),
                              XInternAtom(display, "_NET_WM_WINDOW_TYPE_MENU", False)};
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    bool menu = false;
    if (XGetWindowProperty(display, window, typeAtom, 0, 16, False, XA_ATOM, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr && format == 32) {
        const auto *atoms = reinterpret_cast<const unsigned long *>(data);
        for (unsigned long i = 0; i < count && !menu; ++i) {
            for (Atom candidate : menuTypes) {
                menu = menu || atoms[i] == candidate;
            }
        }
    }
    if (data != nullptr) {
        XFree(data);
    }
    return menu;
}

// Waits for the next event on the display until the deadline; false when
// none came in time.
bool NextEvent(Display *display, std::chrono::steady_clock::time_point deadline, XEvent *event) {
    for (;;) {
        // Xlib may already hold events read from the socket, which poll cannot see, so the queue
        // is asked first. An event already there is returned even after the deadline.
        if (XPending(display) > 0) {
            XNextEvent(display, event);
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            return false;
        }
        // Waits in slices of at most 50 ms: 120 ms may pass as 50, 50 and 20. The result of poll
        // is not needed, since the loop asks the queue and the clock again.
        pollfd descriptor = {ConnectionNumber(display), POLLIN, 0};
        ::poll(&descriptor, 1, static_cast<int>(left < 50 ? left : 50));
    }
}

}  // namespace

XMenuClicker::XMenuClicker() {
    Display *display = XOpenDisplay(nullptr);
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (display == nullptr || !XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
        if (display != nullptr) {
            XCloseDisplay(display);
        }
        return;
    }
    // Every window mapped or unmapped on the screen is reported to us.
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    // The round trip makes sure the server has the event selection before the constructor returns,
    // so a menu mapped right after is reported.
    XSync(display, False);
    m_display = display;
}

XMenuClicker::~XMenuClicker() {
    if (m_display != nullptr) {
        XCloseDisplay(m_display);
    }
}

double XMenuClicker::OpenMenu(unsigned long window, int x, int y, int timeoutMs) {
    Display *display = m_display;
    if (display == nullptr) {
        return -1;
    }
    int rootX = 0, rootY = 0;
    Window child = 0;
    if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rootX, &rootY, &child)) {
        return -1;
    }
    XTestFakeMotionEvent(display, DefaultScreen(display), rootX, rootY, CurrentTime);
    // Waits until the server has handled the motion, so that events it had sent by then are in the
    // queue to be dropped. A menu mapped earlier could otherwise be taken for the answer to this
    // click.
    XSync(display, False);
    while (XPending(display) > 0) {  // what happened before the click
        XEvent stale;
        XNextEvent(display, &stale);
    }
    const auto start = std::chrono::steady_clock::now();
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
    const auto deadline = start + std::chrono::milliseconds(timeoutMs);
    XEvent event;
    while (NextEvent(display, deadline, &event)) {
        // The override_redirect flag marks windows that bypass the window manager, as menus do. It
        // comes with the event, so it is tested before the server is asked for the window type.
        if (event.type == MapNotify && event.xmap.override_redirect && IsMenuWindow(display, event.xmap.window)) {
            m_menu = event.xmap.window;
            return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        }
    }
    return -1;
}

bool XMenuClicker::CloseMenu(int timeoutMs) {
    Display *display = m_display;
    if (display == nullptr) {
        return false;
    }
    const KeyCode escape = XKeysymToKeycode(display, XK_Escape);
    XTestFakeKeyEvent(display, escape, True, CurrentTime);
    XTestFakeKeyEvent(display, escape, False, CurrentTime);
    XFlush(display);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    XEvent event;
    while (NextEvent(display, deadline, &event)) {
        // The unmapping of another window is read and passed over. With no menu recorded m_menu is
        // 0, which is no window's id, so the call runs to its timeout and returns false.
        if (event.type == UnmapNotify && event.xunmap.window == m_menu) {
            m_menu = 0;
            return true;
        }
    }
    return false;
}

}  // namespace ktest

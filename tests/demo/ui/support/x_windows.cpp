#include "x_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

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
    const Status sent = XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    return sent != 0;
}

}  // namespace ktest

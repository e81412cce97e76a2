// A small X11 client for the tests that run the real demo program: finds the
// top-level windows of a process and asks one to close, as a window
// manager's close button does (WM_DELETE_WINDOW).
#ifndef KTEST_X_WINDOWS_HPP
#define KTEST_X_WINDOWS_HPP

#include <sys/types.h>

#include <string>
#include <vector>

struct _XDisplay;

namespace ktest {

struct XTopWindow {
    unsigned long id = 0;
    std::string title;
};

// The mapped top-level windows whose _NET_WM_PID is pid, on $DISPLAY.
std::vector<XTopWindow> FindTopWindows(pid_t pid);

// Waits up to timeoutMs for a mapped top-level window of pid whose title
// contains titlePart (any title when empty); true and *window when found.
bool WaitForTopWindow(pid_t pid, const std::string &titlePart, int timeoutMs, XTopWindow *window);

// Waits up to timeoutMs until no mapped top-level window of pid has a title
// containing titlePart; true when none is left.
bool WaitForNoTopWindow(pid_t pid, const std::string &titlePart, int timeoutMs);

// Sends WM_DELETE_WINDOW to the window; true when the message went out.
bool CloseTopWindow(unsigned long window);

// Opens menus as a user does, by a click of the pointer (XTest), and times
// how long the program takes to show them: from the click to the mapping of
// the drop-down menu window.
class XMenuClicker {
public:
    XMenuClicker();
    ~XMenuClicker();
    XMenuClicker(const XMenuClicker &) = delete;
    XMenuClicker &operator=(const XMenuClicker &) = delete;

    // False when there is no display or no XTest extension.
    bool Ready() const { return m_display != nullptr; }
    // Clicks at (x, y) of window and waits up to timeoutMs for a menu window
    // to be mapped; the milliseconds it took, or -1 when none came.
    double OpenMenu(unsigned long window, int x, int y, int timeoutMs);
    // Presses Escape and waits up to timeoutMs for the open menu to go.
    bool CloseMenu(int timeoutMs);

private:
    ::_XDisplay *m_display = nullptr;
    unsigned long m_menu = 0;
};

}  // namespace ktest

#endif

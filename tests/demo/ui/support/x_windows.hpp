// A small X11 client for the tests that run the real demo program: finds the
// top-level windows of a process and asks one to close, as a window
// manager's close button does (WM_DELETE_WINDOW).
#ifndef KTEST_X_WINDOWS_HPP
#define KTEST_X_WINDOWS_HPP

#include <sys/types.h>

#include <string>
#include <vector>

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

// Sends WM_DELETE_WINDOW to the window; true when the message went out.
bool CloseTopWindow(unsigned long window);

}  // namespace ktest

#endif

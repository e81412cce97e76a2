// Helpers of the demo's in-process GUI tests. The test main (gui_test_main.cpp)
// starts the Core runtime and the toolkit (with an active event loop) around
// the whole run, on the display that with_xvfb.sh provides.
#ifndef KTEST_GUI_TEST_HPP
#define KTEST_GUI_TEST_HPP

#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/string.h>

#include <functional>
#include <string>

namespace ktest {

// Handles the pending events, paints and idle work until nothing is left
// (at most a few rounds).
void PumpEvents();

// Handles events for about the given time.
void PumpEventsFor(int milliseconds);

// While alive, every modal dialog goes to the handler before it is shown.
// The handler returns a modal result to skip showing the dialog
// (ShowModal returns it at once) or wxID_NONE to show it.
class ModalDialogHandler : public wxModalDialogHook {
public:
    explicit ModalDialogHandler(std::function<int(wxDialog *)> handler) : m_handler(std::move(handler)) {
        Register();
    }
    ~ModalDialogHandler() override { Unregister(); }

protected:
    int Enter(wxDialog *dialog) override { return m_handler(dialog); }
    void Exit(wxDialog *) override {}

private:
    std::function<int(wxDialog *)> m_handler;
};

// Presses a button the way a click does: a button event from the button.
void ClickButton(wxWindow *button);

// A new empty folder under the test output folder; removed by the caller.
std::string MakeTempFolder(const std::string &prefix);
void RemoveFolder(const std::string &path);

// The folder for pictures and logs the tests leave behind.
std::string GuiOutputDir();

}  // namespace ktest

#endif

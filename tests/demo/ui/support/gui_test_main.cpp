// GUI test main: the Core runtime and the toolkit are started around the
// whole run, and one event loop is active throughout, so that windows can be
// made, painted and driven from the tests, and modal dialogs run their own
// loops inside it.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/filename.h>
#include <wx/init.h>
#include <wx/button.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "KCore.h"
#include "gui_test.hpp"

namespace {

class GuiTestApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(GuiTestApp);

namespace ktest {

void PumpEvents() {
    for (int round = 0; round < 20; ++round) {
        wxTheApp->ProcessPendingEvents();
        bool any = false;
        wxEventLoopBase *loop = wxEventLoopBase::GetActive();
        while (loop != nullptr && loop->Pending()) {
            loop->Dispatch();
            any = true;
        }
        wxTheApp->ProcessIdle();
        if (!any && !wxTheApp->HasPendingEvents()) {
            break;
        }
    }
}

void PumpEventsFor(int milliseconds) {
    // Painting runs on the toolkit's frame clock, which only a loop that
    // waits for events drives.
    wxStopWatch watch;
    wxEventLoopBase *loop = wxEventLoopBase::GetActive();
    while (watch.Time() < milliseconds) {
        PumpEvents();
        if (loop != nullptr) {
            loop->DispatchTimeout(10);
        } else {
            wxMilliSleep(5);
        }
    }
    PumpEvents();
}

void ClickButton(wxWindow *button) {
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->HandleWindowEvent(event);
}

std::string GuiOutputDir() {
    const std::string dir = K_GUI_OUTPUT_DIR;
    wxFileName::Mkdir(dir, 0755, wxPATH_MKDIR_FULL);
    return dir;
}

std::string MakeTempFolder(const std::string &prefix) {
    std::string pattern = GuiOutputDir() + "/" + prefix + "XXXXXX";
    char *made = mkdtemp(pattern.data());
    return made != nullptr ? std::string(made) : std::string();
}

void RemoveFolder(const std::string &path) {
    if (!path.empty()) {
        wxFileName::Rmdir(path, wxPATH_RMDIR_RECURSIVE);
    }
}

}  // namespace ktest

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Death tests start the test program again for the dying test, with its
    // own connection to the display.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    KCoreStart();
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "the toolkit could not start (no display?): run under with_xvfb.sh\n");
        KCoreStop();
        return 1;
    }
    int result = 1;
    {
        wxTheApp->CallOnInit();
        std::unique_ptr<wxEventLoopBase> loop(wxTheApp->GetTraits()->CreateEventLoop());
        wxEventLoopActivator activate(loop.get());
        result = RUN_ALL_TESTS();
        ktest::PumpEvents();
        wxTheApp->OnExit();
    }
    wxEntryCleanup();
    KCoreStop();
    return result;
}

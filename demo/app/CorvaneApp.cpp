#include "CorvaneApp.h"

#include <cstdio>
#include <unistd.h>

#include "CorvaneFrm.h"
#include "DataDirectory.h"
#include "KCore.h"
#include "SampleOptions.h"
#include "wxExceptionDlg.h"

namespace Vantor::Samples {

bool CorvaneApp::OnInit() {
    KCoreStart();
    CorvaneFrm *frame = nullptr;
    Gui::RunShowingExceptions([&] {
        InitDataDirectoryAndConfig();
        ReadDefaultOptions();
        const wxArrayString notes = LoadOptions(CurrentOptions);
        frame = new CorvaneFrm(nullptr, 1, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                               wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxMAXIMIZE_BOX |
                                   wxCLOSE_BOX);
        for (const wxString &note : notes) {
            frame->WriteError(note);
        }
        SetTopWindow(frame);
        frame->Show(true);
        frame->Refresh(true);
        frame->Update();
    });
    if (frame == nullptr) {
        // OnExit does not run when OnInit fails. Nothing was changed that
        // would have to be saved: the settings store (when it was installed)
        // goes without writing its file.
        Gui::RunShowingExceptions([] { ReleaseConfig(); });
        KCoreStop();
        return false;
    }
    return true;
}

int CorvaneApp::OnExit() {
    Gui::RunShowingExceptions([] {
        SaveOptions(CurrentOptions);
        ReleaseConfig();
    });
    KCoreStop();
    return wxApp::OnExit();
}

void CorvaneApp::OnUnhandledException() {
    // The toolkit's entry returns -1 after this: exit status 255, no message.
}

}  // namespace Vantor::Samples

wxIMPLEMENT_APP_NO_MAIN(Vantor::Samples::CorvaneApp);

#include "CorvaneApp.h"

#include <clocale>
#include <cstdio>
#include <string>
#include <unistd.h>

#include <wx/wxsqlite3.h>

#include "CorvaneFrm.h"
#include "DatabaseWaitDlg.h"
#include "DataDirectory.h"
#include "IrisDatabase.h"
#include "KCore.h"
#include "SampleOptions.h"
#include "wxExceptionDlg.h"

namespace Vantor::Samples {

namespace {

// The toolkit leaves the process in the "C" locale, in which the libraries
// cannot turn a file name with characters outside ASCII from the wide form
// the windows hand out into the bytes the file system knows. The character
// set comes from the environment, as the toolkit's own file names do; the
// other categories (numbers, messages) stay as they are, since the log
// texts and the option texts are written in the "C" form. An environment
// that names no character set (the "C" or "POSIX" locale, as when no locale
// variable is set, or a locale that is not installed) gets UTF-8: the
// toolkit then takes file names to be UTF-8 too, as the system's own tools
// do.
void UseEnvironmentCharacterSet() {
    const char *chosen = std::setlocale(LC_CTYPE, "");
    const std::string name = chosen != nullptr ? chosen : "C";
    if (name == "C" || name == "POSIX") {
        std::setlocale(LC_CTYPE, "C.UTF-8");
    }
}

}  // namespace

bool CorvaneApp::OnInit() {
    UseEnvironmentCharacterSet();
    KCoreStart();
    CorvaneFrm *frame = nullptr;
    // A failure here ends the program: its dialog offers Quit.
    Gui::RunShowingExceptions(Gui::ExceptionEnds::Program, [&] {
        InitDataDirectoryAndConfig();
        ReadDefaultOptions();
        const wxArrayString notes = LoadOptions(CurrentOptions);
        const wxString database = IrisDatabase::PathInDataDirectory(IrisDatabase::kDemoFileName);
        try {
            // A database another program holds is waited for in a window
            // the user can quit from; the main window (which opens and
            // reads it, and adds a missing table) comes only when it is
            // free. Should the other program take it again before the
            // window is made, the start gives up after its short busy
            // timeout (IrisDatabase::kStartBusyTimeoutMs) and waits in the
            // window again, whatever the probe says: a start refused for a
            // lock never retries out of sight.
            bool refused = false;
            while (frame == nullptr && WaitWhileDatabaseHeld(database, refused)) {
                try {
                    frame = new CorvaneFrm(nullptr, 1, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                           wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxMINIMIZE_BOX |
                                               wxMAXIMIZE_BOX | wxCLOSE_BOX);
                } catch (wxSQLite3Exception &e) {
                    if (!IrisDatabase::IsBusy(e)) throw;
                    refused = true;
                }
            }
            if (frame == nullptr) return;  // the user quit while waiting
        } catch (wxSQLite3Exception &e) {
            // The template database cannot be written (a read-only file,
            // folder or file system): every enrollment would fail, so the
            // start says so before any eye is tried.
            if (e.GetErrorCode() == IrisDatabase::kNotWritable) {
                const wxString reason = IrisDatabase::WhyNotWritable(database);
                throw new wxSampleException(wxString::Format(
                    "Failed to open iris records database %s for writing: %s\n"
                    "Nothing was written to it. Make the file and its folder writable for this user (or move "
                    "them off the read-only file system), then start the program again.",
                    database, reason.empty() ? IrisDatabase::FailureCause(e, database) : reason));
            }
            // Another program's file, or one of a later version of this
            // program: left exactly as it is.
            if (e.GetErrorCode() == IrisDatabase::kNotThisProgramsDatabase) {
                throw new wxSampleException(wxString::Format(
                    "The file %s is not this program's iris records database: %s.\n"
                    "Nothing was written to it. Move it away (the program then starts with an empty database), "
                    "or use the program it belongs to, then start the program again.",
                    database, IrisDatabase::FailureCause(e, database)));
            }
            // The template database cannot be opened (no access) or read
            // whole (damaged pages): say which file, why, and what the user
            // can do. The file is left as it is.
            throw new wxSampleException(wxString::Format(
                "Failed to open iris records database %s: %s\n"
                "Nothing was written to it. Restore a good copy of the file, or move it away to start "
                "with an empty database, then start the program again.",
                database, IrisDatabase::FailureCause(e, database)));
        }
        for (const wxString &note : notes) {
            frame->WriteError(note);
        }
        SetTopWindow(frame);
        frame->Show(true);
        frame->Refresh(true);
        frame->Update();
    });
    if (frame == nullptr) {
        // OnExit does not run when OnInit fails (or the user quit while the
        // database was held). Nothing was changed that would have to be
        // saved: the settings store (when it was installed) goes without
        // writing its file.
        Gui::RunShowingExceptions(Gui::ExceptionEnds::Program, [] { ReleaseConfig(); });
        KCoreStop();
        return false;
    }
    return true;
}

int CorvaneApp::OnExit() {
    Gui::RunShowingExceptions(Gui::ExceptionEnds::Program, [] {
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

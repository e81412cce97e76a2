// The dialog of a start that finds the template database held by another
// program so that the start cannot do its work (IrisDatabase::
// IsHeldByAnotherProgram): an exclusive transaction or a long commit keeps
// every start out; in a file that lacks a table, any transaction of another
// program that has written or read keeps out the start that adds it. It
// names the file, says that the program waits, and asks again every few
// tenths of a second whether the file is still held. It ends by itself with
// wxID_OK as soon as the file is free; Quit, the close box and Escape end it
// with wxID_CANCEL. It never touches the file itself.
//
// Use before the main window is made:
//   if (!WaitWhileDatabaseHeld(path)) { ... quit: the file is left as it is }
// The main window shows it without a question of its own (non-modal) while
// its database work waits for another program's lock after the start
// (CorvaneFrm::RunDatabaseJob); Quit then ends the program.
#ifndef DATABASE_WAIT_DLG_H
#define DATABASE_WAIT_DLG_H

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <functional>

namespace Vantor::Samples {

class DatabaseWaitDlg : public wxDialog {
public:
    // How often the dialog asks whether the file is still held.
    static constexpr int kPollMs = 200;

    // stillHeld answers whether the file at `path` is still held (without
    // waiting); the dialog ends with wxID_OK at its first false.
    DatabaseWaitDlg(wxWindow *parent, const wxString &path, std::function<bool()> stillHeld);
    // The form for a program that is running: it asks nothing and never
    // ends itself; the owner binds Quit (a wxID_CANCEL button event, which
    // the close box and Escape send too) and destroys it when the file is
    // free. Its text says that the work waits (RunningMessage).
    DatabaseWaitDlg(wxWindow *parent, const wxString &path);
    ~DatabaseWaitDlg() override;

    wxStaticText *GetMessageCtrl() const { return m_message; }
    wxButton *GetQuitButton() const { return m_quitButton; }
    // The text the dialog shows for a file (also written to the standard
    // error stream by WaitWhileDatabaseHeld).
    static wxString Message(const wxString &path);
    // The running form's text (also written to the standard error stream
    // and the log by the main window).
    static wxString RunningMessage(const wxString &path);

private:
    void Build(const wxString &message);
    void OnTimer(wxTimerEvent &event);

    std::function<bool()> m_stillHeld;
    wxStaticText *m_message = nullptr;
    wxButton *m_quitButton = nullptr;
    wxTimer m_timer;
};

// Returns true at once when the database file at `path` is not held by
// another program (or no longer after a moment: a commit of another copy
// passes without a window). Otherwise it says so on the standard error
// stream, shows a modal DatabaseWaitDlg, and returns true when the file has
// become free, false when the user quit. refusedBefore (the last start
// attempt failed for another program's lock) shows the window without asking
// first.
bool WaitWhileDatabaseHeld(const wxString &path, bool refusedBefore = false);

}  // namespace Vantor::Samples

#endif

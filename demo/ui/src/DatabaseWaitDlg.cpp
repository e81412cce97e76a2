/*
 * Shows a modal window while another program holds the iris records database, and closes it once a
 * polled check finds the file free. WaitWhileDatabaseHeld probes the file, writes the message to
 * standard error and runs the dialog, whose timer then ends the modal loop with wxID_OK. The
 * dialog built without a check starts no timer, so it stays open until Quit or its creator ends
 * it.
 */
#include "DatabaseWaitDlg.h"

#include <wx/sizer.h>

#include <cstdio>
#include <utility>

#include "FileNames.h"
#include "IrisDatabase.h"

namespace Vantor::Samples {

DatabaseWaitDlg::DatabaseWaitDlg(wxWindow *parent, const wxString &path, std::function<bool()> stillHeld)
    : wxDialog(parent, wxID_ANY, "Waiting for the iris records database", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE),
      m_stillHeld(std::move(stillHeld)),
      m_timer(this) {
    Build(Message(path));
    Bind(wxEVT_TIMER, &DatabaseWaitDlg::OnTimer, this);
    m_timer.Start(kPollMs);
}

DatabaseWaitDlg::DatabaseWaitDlg(wxWindow *parent, const wxString &path)
    : wxDialog(parent, wxID_ANY, "Waiting for the iris records database", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE),
      m_timer(this) {
    Build(RunningMessage(path));
}

void DatabaseWaitDlg::Build(const wxString &message) {
    auto *mainSizer = new wxBoxSizer(wxVERTICAL);
    m_message = new wxStaticText(this, wxID_ANY, message);
    m_message->Wrap(FromDIP(460));
    mainSizer->Add(m_message, 1, wxEXPAND | wxALL, 10);
    m_quitButton = new wxButton(this, wxID_CANCEL, "&Quit");
    mainSizer->Add(m_quitButton, 0, wxALIGN_RIGHT | wxALL, 10);
    SetSizerAndFit(mainSizer);
    Centre();
    // Escape and the close box now act as Quit does.
    SetEscapeId(wxID_CANCEL);
}

DatabaseWaitDlg::~DatabaseWaitDlg() { m_timer.Stop(); }

namespace {

// The waiting window's text: what holds the file and what the program does,
// then what Quit does.
wxString WaitingText(const wxString &path, const char *quit) {
    return wxString::Format(
        "Another program holds the iris records database %s.\n\n"
        "The program waits for it and goes on by itself as soon as the other program lets it go. %s",
        ReadablePath(path), quit);
}

}  // namespace

wxString DatabaseWaitDlg::Message(const wxString &path) {
    return WaitingText(path, "Quit ends the program without changing the file.");
}

wxString DatabaseWaitDlg::RunningMessage(const wxString &path) {
    return WaitingText(path,
                       "Quit ends the program; the templates not stored by then are named on its standard error "
                       "stream.");
}

// EndModal is valid only inside a modal loop, so a tick outside one returns before the file is
// even checked.
void DatabaseWaitDlg::OnTimer(wxTimerEvent &) {
    if (!IsModal() || m_stillHeld()) return;
    m_timer.Stop();
    EndModal(wxID_OK);
}

// Returns true when the caller may go on and false when the user quit. With refusedBefore set the
// first probe is skipped and the window opens at once; if the file is free by then, the first tick
// closes it.
bool WaitWhileDatabaseHeld(const wxString &path, bool refusedBefore) {
    if (!refusedBefore && !IrisDatabase::IsHeldByAnotherProgram(path, IrisDatabase::kStartBusyTimeoutMs)) return true;
    std::fprintf(stderr, "%s\n", static_cast<const char *>(DatabaseWaitDlg::Message(path).utf8_str()));
    std::fflush(stderr);
    // Capturing path by reference works because the dialog is destroyed before this function
    // returns.
    DatabaseWaitDlg dialog(nullptr, path, [&path] { return IrisDatabase::IsHeldByAnotherProgram(path); });
    return dialog.ShowModal() == wxID_OK;
}

}  // namespace Vantor::Samples

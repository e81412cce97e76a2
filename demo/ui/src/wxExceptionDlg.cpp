/*
 * Builds and runs the modal error box. ShowExceptionDialog is the way in: it writes the message to
 * standard error, makes the dialog on the stack, changes its buttons when the program is about to
 * end, and blocks in ShowModal. Continue then leaves the modal loop and returns to the caller,
 * Exit ends the process without returning, and Copy leaves the dialog open.
 */
#include "wxExceptionDlg.h"

#include <wx/artprov.h>
#include <wx/sizer.h>

#include <cstdio>
#include <unistd.h>

#include "KDemoArt.h"

namespace Vantor::Gui {

wxExceptionDlg::wxExceptionDlg(wxWindow *parent, const wxString &message, wxWindowID id, const wxString &caption,
                               const wxPoint &pos, const wxSize &size, long style) {
    Create(parent, id, caption, pos, size, style, wxDialogNameStr);
    SetSizeHints(wxDefaultSize, wxDefaultSize);

    auto *mainSizer = new wxBoxSizer(wxVERTICAL);
    auto *topRow = new wxBoxSizer(wxHORIZONTAL);

    wxBitmap icon = wxArtProvider::GetBitmap(wxART_ERROR, wxART_MESSAGE_BOX);
    if (!icon.IsOk()) {
        // A theme without the stock error icon: our own drawing.
        icon = KDemoArt::ErrorIcon(32);
    }
    m_icon = new wxStaticBitmap(this, wxID_ANY, icon);
    topRow->Add(m_icon, 0, wxALL, 5);

    m_message = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                               wxTE_MULTILINE | wxTE_READONLY);
    topRow->Add(m_message, 1, wxEXPAND | wxALL, 5);
    m_message->SetValue(message);

    mainSizer->Add(topRow, 1, wxEXPAND, 5);

    auto *buttonRow = new wxBoxSizer(wxHORIZONTAL);
    m_copyButton = new wxButton(this, wxID_ANY, "Copy");
    buttonRow->Add(m_copyButton, 0, wxALL, 5);
    // A stretching spacer takes the spare width, so Copy stays at the left and the other two
    // buttons at the right.
    buttonRow->Add(0, 0, 1, wxEXPAND, 5);
    m_continueButton = new wxButton(this, wxID_ANY, "Continue");
    m_continueButton->SetDefault();
    buttonRow->Add(m_continueButton, 0, wxALL, 5);
    m_exitButton = new wxButton(this, wxID_ANY, "Exit");
    buttonRow->Add(m_exitButton, 0, wxALL, 5);
    mainSizer->Add(buttonRow, 0, wxEXPAND, 5);

    SetSizer(mainSizer);
    Layout();
    // The text control would otherwise take the focus; Return presses the
    // default button from there only on some platforms.
    m_continueButton->SetFocus();

    m_copyButton->Bind(wxEVT_BUTTON, &wxExceptionDlg::OnCopyClick, this);
    m_continueButton->Bind(wxEVT_BUTTON, &wxExceptionDlg::OnContinueClick, this);
    m_exitButton->Bind(wxEVT_BUTTON, &wxExceptionDlg::OnExitClick, this);
}

wxExceptionDlg::~wxExceptionDlg() {
    // The buttons are child windows that the base class destroys after this body, so the pointers
    // are still valid here.
    m_copyButton->Unbind(wxEVT_BUTTON, &wxExceptionDlg::OnCopyClick, this);
    m_continueButton->Unbind(wxEVT_BUTTON, &wxExceptionDlg::OnContinueClick, this);
    m_exitButton->Unbind(wxEVT_BUTTON, &wxExceptionDlg::OnExitClick, this);
}

void wxExceptionDlg::EndsProgram() {
    m_continueButton->SetLabel("Quit");
    // Hidden, not destroyed: the destructor still unbinds this button's handler.
    m_exitButton->Hide();
    Layout();
}

void wxExceptionDlg::OnCopyClick(wxCommandEvent &) {
    // Copy takes only the selected text, so everything is selected first.
    m_message->SelectAll();
    m_message->Copy();
}

void wxExceptionDlg::OnContinueClick(wxCommandEvent &) { EndModal(1); }

void wxExceptionDlg::OnExitClick(wxCommandEvent &) { EndProcessNow(1); }

void wxExceptionDlg::EndProcessNow(int status) {
    // _exit does not flush the C streams, so buffered output would be lost without this.
    std::fflush(nullptr);
    _exit(status);
}

void ShowExceptionDialog(const wxString &message, ExceptionEnds ends) {
    // The cast is needed because a variadic call cannot convert the buffer object itself; the
    // buffer lives until the call ends.
    std::fprintf(stderr, "%s\n", static_cast<const char *>(message.utf8_str()));
    std::fflush(stderr);
    wxExceptionDlg dialog(nullptr, message, wxID_ANY, wxEmptyString, wxDefaultPosition,
                          wxExceptionDlg::DefaultSize(), wxDEFAULT_DIALOG_STYLE);
    if (ends == ExceptionEnds::Program) {
        dialog.EndsProgram();
    }
    dialog.ShowModal();
}

}  // namespace Vantor::Gui

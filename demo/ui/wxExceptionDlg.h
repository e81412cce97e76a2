// The modal dialog that shows an error that reached the top of an operation:
// a wrapper exception's messages (ExceptionText: no class names) or a
// standard-library exception's what() text. Copy puts the whole message on
// the clipboard, Continue (the default button, so Return presses it) closes
// the dialog with the result 1, Exit ends the process at once with status 1.
// Where the program ends after the dialog anyway (a failed start or exit),
// it offers Quit in place of both (EndsProgram).
//
// Callers make it on the stack with no parent, show it with ShowModal,
// ignore the result and let it go out of scope; ShowExceptionDialog does
// exactly that.
#ifndef WX_EXCEPTION_DLG_H
#define WX_EXCEPTION_DLG_H

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/statbmp.h>
#include <wx/textctrl.h>

#include <exception>
#include <utility>

#include "FailureText.h"

#include "wxKException.h"

namespace Vantor::Gui {

class wxExceptionDlg : public wxDialog {
public:
    // The size every caller gives the dialog.
    static wxSize DefaultSize() { return wxSize(477, 346); }

    wxExceptionDlg(wxWindow *parent, const wxString &message, wxWindowID id = wxID_ANY,
                   const wxString &caption = wxEmptyString, const wxPoint &pos = wxDefaultPosition,
                   const wxSize &size = DefaultSize(), long style = wxDEFAULT_DIALOG_STYLE);
    ~wxExceptionDlg() override;

    wxTextCtrl *GetMessageCtrl() const { return m_message; }
    wxButton *GetCopyButton() const { return m_copyButton; }
    wxButton *GetContinueButton() const { return m_continueButton; }
    wxButton *GetExitButton() const { return m_exitButton; }

    // For a failure after which the program ends whatever the user chooses:
    // Continue becomes Quit (it closes the dialog, and the caller ends the
    // program) and Exit goes, so that no button promises what it cannot do.
    void EndsProgram();

    // What Exit does: flushes the C streams and ends the process with the
    // status at once, without running static destructors or the
    // application's exit processing. An enrollment worker may still be
    // inside the libraries; ending every thread at once is safe for it,
    // while destructors run under its feet would not be. Every template
    // already enrolled is committed to the database, so nothing is lost.
    [[noreturn]] static void EndProcessNow(int status);

private:
    void OnCopyClick(wxCommandEvent &event);
    void OnContinueClick(wxCommandEvent &event);
    void OnExitClick(wxCommandEvent &event);

    wxStaticBitmap *m_icon = nullptr;
    wxTextCtrl *m_message = nullptr;
    wxButton *m_copyButton = nullptr;
    wxButton *m_continueButton = nullptr;
    wxButton *m_exitButton = nullptr;
};

// Whether the program goes on after a failure the dialog shows.
enum class ExceptionEnds { Operation, Program };

// Shows message in a modal wxExceptionDlg (no parent, id -1, empty caption,
// 477 x 346, the default dialog style) and destroys it; the text also goes
// to the standard error stream, so that a run without a screen leaves a trace.
// With ExceptionEnds::Program its one way out is Quit.
void ShowExceptionDialog(const wxString &message, ExceptionEnds ends = ExceptionEnds::Operation);

// The error handling of the application's start and exit and of the main
// window's event dispatch: runs body; a wrapper exception (caught by pointer)
// is shown with its messages and deleted, a standard-library exception is
// shown with its what() text. Any other exception passes on. Returns
// whether body completed. `ends` says whether the program ends after a
// failure (start and exit) or goes on (an event handler).
template <class Body>
bool RunShowingExceptions(ExceptionEnds ends, Body &&body) {
    try {
        body();
        return true;
    } catch (wxKException *e) {
        struct Deleter {
            wxKException *e;
            ~Deleter() { delete e; }
        } deleter{e};
        ShowExceptionDialog(Samples::ExceptionText(*e), ends);
    } catch (const std::exception &e) {
        ShowExceptionDialog(wxString(e.what(), *wxConvCurrent), ends);
    }
    return false;
}

template <class Body>
bool RunShowingExceptions(Body &&body) {
    return RunShowingExceptions(ExceptionEnds::Operation, std::forward<Body>(body));
}

}  // namespace Vantor::Gui

#endif

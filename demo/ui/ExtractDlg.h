// The modal "Extract" dialog in which the user says where the iris images of
// an enrollment or an identification come from: chosen files, every file of
// a directory tree that matches the filter text, or an iris camera. On OK it
// has already turned the choice into an ordered list of file paths.
//
// The main window makes it once (no camera names: the camera choice is
// disabled) and calls Execute for every Enroll (true) and Identify (false);
// on wxID_OK it acts when GetSourceType() is 1 and GetFiles() is not empty.
// The selected source and the filter text carry over from one use to the
// next; the file list is cleared by every Execute and every OK.
#ifndef EXTRACT_DLG_H
#define EXTRACT_DLG_H

#include <wx/arrstr.h>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

namespace Vantor::Samples {

class ExtractDlg : public wxDialog {
public:
    enum {
        ID_FROM_FILE = 1000,
        ID_FROM_DIRECTORY = 1001,
        ID_FILTER = 1002,
        ID_FROM_CAMERA = 1003,
        ID_CAMERA = 1004,
        ID_TEMPLATE_ID = 1005,
    };
    // GetSourceType values.
    enum { SOURCE_NONE = 0, SOURCE_FILES = 1, SOURCE_CAMERA = 2 };

    ExtractDlg(wxWindow *parent, const wxArrayString &cameras, wxWindowID id, const wxString &title,
               const wxPoint &pos = wxDefaultPosition, const wxSize &size = wxDefaultSize,
               long style = wxCAPTION | wxSYSTEM_MENU | wxRESIZE_BORDER);

    // Clears the file list, records the mode, prepares the id text and shows
    // the dialog modally; returns wxID_OK or wxID_CANCEL. Virtual so that a
    // test can feed the main window its files without a dialog.
    virtual int Execute(bool enroll);
    // 1 when "From File" or "From Directory" is selected, 2 for the camera,
    // 0 when none is.
    virtual int GetSourceType() const;
    // A copy of the collected file paths.
    virtual wxArrayString GetFiles() const { return m_files; }

    wxRadioButton *GetFromFileRadio() const { return m_fromFile; }
    wxRadioButton *GetFromDirectoryRadio() const { return m_fromDirectory; }
    wxRadioButton *GetFromCameraRadio() const { return m_fromCamera; }
    wxTextCtrl *GetFilterText() const { return m_filter; }
    wxComboBox *GetCameraCombo() const { return m_camera; }
    wxTextCtrl *GetIdText() const { return m_idText; }
    wxFileDialog *GetFileDialog() const { return m_fileDialog; }
    wxDirDialog *GetDirDialog() const { return m_dirDialog; }

private:
    void OnFromFile(wxCommandEvent &event);
    void OnFromDirectory(wxCommandEvent &event);
    void OnFromCamera(wxCommandEvent &event);
    void OnExtract(wxCommandEvent &event);

    wxArrayString m_files;
    wxDirDialog *m_dirDialog = nullptr;
    wxFileDialog *m_fileDialog = nullptr;
    wxBoxSizer *m_mainSizer = nullptr;
    wxRadioButton *m_fromFile = nullptr;
    wxRadioButton *m_fromDirectory = nullptr;
    wxTextCtrl *m_filter = nullptr;
    wxRadioButton *m_fromCamera = nullptr;
    wxComboBox *m_camera = nullptr;
    bool m_enroll = true;
    wxTextCtrl *m_idText = nullptr;
    wxBoxSizer *m_buttonSizer = nullptr;

    wxDECLARE_EVENT_TABLE();
};

}  // namespace Vantor::Samples

#endif

/*
 * Asks where iris images come from and collects the choice. Execute resets the per-run state and
 * shows the dialog; OnExtract then opens the matching chooser, fills m_files and ends the modal
 * loop. GetSourceType tells the caller how to read m_files: as file paths, or as a single camera
 * name. The radio button handlers keep the filter, camera and id fields enabled only where they
 * apply.
 */
#include "ExtractDlg.h"

#include "ChosenPaths.h"
#include "SourceCollection.h"
#include "wxKImages.h"

namespace Vantor::Samples {

// clang-format off
wxBEGIN_EVENT_TABLE(ExtractDlg, wxDialog)
    EVT_RADIOBUTTON(ExtractDlg::ID_FROM_FILE, ExtractDlg::OnFromFile)
    EVT_RADIOBUTTON(ExtractDlg::ID_FROM_DIRECTORY, ExtractDlg::OnFromDirectory)
    EVT_RADIOBUTTON(ExtractDlg::ID_FROM_CAMERA, ExtractDlg::OnFromCamera)
    EVT_BUTTON(wxID_OK, ExtractDlg::OnExtract)
wxEND_EVENT_TABLE()
// clang-format on

ExtractDlg::ExtractDlg(wxWindow *parent, const wxArrayString &cameras, wxWindowID id, const wxString &title,
                       const wxPoint &pos, const wxSize &size, long style) {
    // The base class was default-constructed, so the window exists only from this call on, and the
    // controls below need it as their parent.
    Create(parent, id, title, pos, size, style, "dialog");
    m_files.Clear();
    m_enroll = true;

    m_mainSizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(m_mainSizer);

    m_dirDialog = new wxDirDialog(this, "Choose a directory with iris image(s) to extract", wxEmptyString);
    m_fileDialog = new wxFileDialog(this, "Choose iris image(s) to extract", wxEmptyString, wxEmptyString,
                                    Images::KImages::GetOpenFileFilterString(true, true),
                                    wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_MULTIPLE);

    // wxRB_GROUP starts the group that the two later radio buttons join, so selecting one clears
    // the others.
    m_fromFile = new wxRadioButton(this, ID_FROM_FILE, "From File", wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    m_fromFile->SetValue(true);
    m_mainSizer->Add(m_fromFile, 1, wxALL, 5);

    m_fromDirectory = new wxRadioButton(this, ID_FROM_DIRECTORY, "From Directory (use the following file filter)");
    m_mainSizer->Add(m_fromDirectory, 0, wxALL, 5);

    m_filter = new wxTextCtrl(this, ID_FILTER, Images::KImages::GetOpenFileFilter());
    m_filter->Enable(false);
    m_mainSizer->Add(m_filter, 0, wxEXPAND | wxALL, 5);

    m_fromCamera = new wxRadioButton(this, ID_FROM_CAMERA, "From Iris Camera (use the following iris camera)");
    m_mainSizer->Add(m_fromCamera, 0, wxALL, 5);

    // Without cameras the radio button is disabled too, so the user cannot pick this source and
    // the placeholder text is not taken for a camera name.
    if (cameras.IsEmpty()) {
        m_camera = new wxComboBox(this, ID_CAMERA, "no iris cameras found");
        m_fromCamera->Enable(false);
    } else {
        m_camera = new wxComboBox(this, ID_CAMERA, wxEmptyString, wxDefaultPosition, wxDefaultSize, cameras,
                                  wxCB_READONLY);
        m_camera->SetSelection(0);
    }
    m_camera->Enable(false);
    m_mainSizer->Add(m_camera, 0, wxEXPAND | wxALL, 5);

    m_idText = new wxTextCtrl(this, ID_TEMPLATE_ID, "id");
    m_idText->Enable(false);
    m_mainSizer->Add(m_idText, 0, wxEXPAND | wxALL, 5);

    m_buttonSizer = new wxBoxSizer(wxHORIZONTAL);
    auto *ok = new wxButton(this, wxID_OK, wxEmptyString);
    ok->SetDefault();  // Return presses OK
    m_buttonSizer->Add(ok, 0, wxALIGN_CENTER | wxALL, 5);
    m_buttonSizer->Add(new wxButton(this, wxID_CANCEL, wxEmptyString), 0, wxALIGN_CENTER | wxALL, 5);
    m_mainSizer->Add(m_buttonSizer, 0, wxALIGN_CENTER | wxALL, 5);

    SetTitle("Extract");
    Layout();
    m_mainSizer->Fit(this);
    m_mainSizer->SetSizeHints(this);
    Centre(wxBOTH);
}

// The dialog can be run again: the chosen source carries over, while the file list and the id text
// start afresh. A camera choice left from the last run fires no radio event, so the id field is
// brought in line with enroll here.
int ExtractDlg::Execute(bool enroll) {
    m_files.Clear();
    m_enroll = enroll;
    if (m_fromCamera->GetValue()) {
        m_idText->Enable(enroll);
    }
    m_idText->SetValue(enroll ? wxString("id") : wxString());
    return ShowModal();
}

// Files and directories give the same type because OnExtract has already expanded a directory into
// file paths.
int ExtractDlg::GetSourceType() const {
    if (m_fromFile->GetValue() || m_fromDirectory->GetValue()) {
        return SOURCE_FILES;
    }
    if (m_fromCamera->GetValue()) {
        return SOURCE_CAMERA;
    }
    return SOURCE_NONE;
}

void ExtractDlg::OnFromFile(wxCommandEvent &) {
    m_filter->Enable(false);
    // The camera box being enabled is the sign that the camera was the previous source, so it must
    // be tested before the box is disabled below.
    if (m_camera->IsEnabled()) {
        m_idText->Enable(false);
    }
    m_camera->Enable(false);
}

void ExtractDlg::OnFromDirectory(wxCommandEvent &) {
    m_filter->Enable(true);
    if (m_camera->IsEnabled()) {
        m_idText->Enable(false);
    }
    m_camera->Enable(false);
    m_files.Clear();
}

void ExtractDlg::OnFromCamera(wxCommandEvent &) {
    m_filter->Enable(false);
    // The id field opens only on the switch to the camera and only when enrolling; otherwise it
    // stays as it was.
    if (!m_camera->IsEnabled() && m_enroll) {
        m_idText->Enable(true);
    }
    m_camera->Enable(true);
    m_files.Clear();
}

// Ends the dialog only once a source has been read. A cancelled chooser returns early with m_files
// empty and this dialog still open, so the user can choose again or pick another source.
void ExtractDlg::OnExtract(wxCommandEvent &) {
    m_files.Clear();
    if (m_fromFile->GetValue()) {
        if (m_fileDialog->ShowModal() != wxID_OK) {
            return;
        }
        m_files = ChosenPaths(*m_fileDialog);
    } else if (m_fromDirectory->GetValue()) {
        if (m_dirDialog->ShowModal() != wxID_OK) {
            return;
        }
        m_files = CollectDirectoryFiles(ChosenPath(*m_dirDialog), m_filter->GetValue());
    } else if (m_fromCamera->GetValue()) {
        m_files.Add(m_camera->GetValue());
    } else {
        return;
    }
    EndModal(wxID_OK);
}

}  // namespace Vantor::Samples

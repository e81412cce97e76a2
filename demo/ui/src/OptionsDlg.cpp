/*
 * Edits the extraction and matching options in a two-page dialog and puts them into effect on OK.
 * ExecuteOptionsCommand loads CurrentOptions with SetOptions, runs the modal loop, reads the
 * controls with GetOptions, applies the result to extractor and matcher and saves it. SetOptions
 * also records in m_shown what each control displays, and GetOptions compares against that, so an
 * untouched control gives back the value it was given and not its rounded display. SetOptions must
 * therefore run before GetOptions.
 */
#include "OptionsDlg.h"

#include <wx/button.h>
#include <wx/config.h>
#include <wx/msgdlg.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

namespace Vantor::Samples {

// clang-format off
wxBEGIN_EVENT_TABLE(OptionsDlg, wxDialog)
    EVT_CLOSE(OptionsDlg::OnClose)
    EVT_BUTTON(wxID_RESET, OptionsDlg::OnResetClick)
    EVT_BUTTON(wxID_OK, OptionsDlg::OnOkClick)
wxEND_EVENT_TABLE()
// clang-format on

namespace {

// A scrolled notebook page holding an unlabelled group box around a
// two-column grid; returns the grid.
wxFlexGridSizer *AddPage(wxNotebook *notebook, const wxString &name, wxScrolledWindow *&page) {
    page = new wxScrolledWindow(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxHSCROLL | wxVSCROLL);
    // Scrolling needs a nonzero rate; without it, rows that do not fit the page could not be
    // reached.
    page->SetScrollRate(5, 5);
    auto *pageSizer = new wxBoxSizer(wxVERTICAL);
    page->SetSizer(pageSizer);
    auto *group = new wxStaticBoxSizer(new wxStaticBox(page, wxID_ANY, wxEmptyString), wxVERTICAL);
    pageSizer->Add(group, 0, wxEXPAND);
    auto *grid = new wxFlexGridSizer(2, 0, 0);
    // The controls take the width the labels leave.
    grid->AddGrowableCol(1);
    group->Add(grid, 0, wxEXPAND);
    notebook->AddPage(page, name);
    return grid;
}

wxCheckBox *AddCheckRow(wxWindow *page, wxFlexGridSizer *grid, const wxString &label) {
    // An empty cell fills the label column, so the box lines up with the other controls. Every row
    // must add exactly two cells, or all later rows shift by a column.
    grid->Add(1, 1);
    auto *check = new wxCheckBox(page, wxID_ANY, label);
    grid->Add(check, 0, wxALL, 5);
    return check;
}

void AddLabel(wxWindow *page, wxFlexGridSizer *grid, const wxString &label) {
    grid->Add(new wxStaticText(page, wxID_ANY, label), 0, wxALIGN_RIGHT | wxALL, 5);
}

// The control holds whole numbers from 10 to 256 and clamps what it is given, so a radius of 5 is
// displayed as 10.
wxSpinCtrl *AddRadiusRow(wxWindow *page, wxFlexGridSizer *grid, const wxString &label) {
    AddLabel(page, grid, label);
    auto *spin = new wxSpinCtrl(page, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS,
                                10, 256, 10);
    grid->Add(spin, 0, wxEXPAND | wxALL, 5);
    return spin;
}

}  // namespace

OptionsDlg::OptionsDlg(wxWindow *parent, wxWindowID id, const wxString &title, const wxPoint &pos,
                       const wxSize &size, long style) {
    Create(parent, id, title, pos, size, style, "dialog");
    SetSizeHints(300, 500);

    auto *mainSizer = new wxBoxSizer(wxVERTICAL);
    m_notebook = new wxNotebook(this, wxID_ANY);
    mainSizer->Add(m_notebook, 1, wxEXPAND);

    wxScrolledWindow *enrollment = nullptr;
    wxFlexGridSizer *grid = AddPage(m_notebook, "Enrollment", enrollment);
    m_saveImages = AddCheckRow(enrollment, grid, "Save images to database");
    m_filenameAsTemplateId = AddCheckRow(enrollment, grid, "Use filename as template id");
    // Hidden, but still filled by SetOptions and read by GetOptions, so the stored setting passes
    // through the dialog unchanged.
    m_filenameAsTemplateId->Hide();
    m_deinterlace = AddCheckRow(enrollment, grid, "Deinterlace");
    m_innerBoundaryFrom = AddRadiusRow(enrollment, grid, "Inner boundary radius from:");
    m_innerBoundaryTo = AddRadiusRow(enrollment, grid, "Inner boundary radius to:");
    m_outerBoundaryFrom = AddRadiusRow(enrollment, grid, "Outer boundary radius from:");
    m_outerBoundaryTo = AddRadiusRow(enrollment, grid, "Outer boundary radius to:");

    wxScrolledWindow *matching = nullptr;
    grid = AddPage(m_notebook, "Matching", matching);
    AddLabel(matching, grid, "FAR:");
    wxArrayString fars;
    for (const char *far : {"0.1%", "0.01%", "0.001%", "0.0001%"}) {
        fars.Add(far);
    }
    // Unlike the speed box this one is editable: the list only offers common rates and the user
    // may type another, which is why OnOkClick has to check the text.
    m_far = new wxComboBox(matching, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, fars);
    grid->Add(m_far, 0, wxEXPAND | wxALL, 5);
    AddLabel(matching, grid, "Maximal rotation:");
    // The slider works in whole steps from 0 to 180; RotationToSlider and SliderToRotation convert
    // between them and the stored value.
    m_maximalRotation = new wxSlider(matching, wxID_ANY, 0, 0, 180, wxDefaultPosition, wxDefaultSize,
                                     wxSL_HORIZONTAL | wxSL_AUTOTICKS | wxSL_LABELS);
    m_maximalRotation->SetTickFreq(45);
    grid->Add(m_maximalRotation, 0, wxEXPAND | wxALL, 5);
    AddLabel(matching, grid, "Matching speed:");
    // The selected index is used directly as an index into kMatchingSpeedTable, so the choices
    // must stay in table order and the box must not sort them.
    m_matchingSpeed = new wxComboBox(matching, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                     MakeChoices(kMatchingSpeedTable), wxCB_READONLY | wxCB_DROPDOWN);
    grid->Add(m_matchingSpeed, 0, wxEXPAND | wxALL, 5);

    auto *buttons = new wxStdDialogButtonSizer();
    auto *ok = new wxButton(this, wxID_OK, wxEmptyString);
    ok->SetDefault();  // Return presses OK
    buttons->AddButton(ok);
    buttons->AddButton(new wxButton(this, wxID_CANCEL, wxEmptyString));
    // AddButton recognises only the standard dialog ids, and wxID_RESET is not among them, so this
    // button goes in as an ordinary sizer item.
    buttons->Add(new wxButton(this, wxID_RESET, "Reset"));
    buttons->Realize();
    mainSizer->Add(buttons, 0, wxEXPAND);

    SetSizer(mainSizer);
    Layout();
    Centre(wxBOTH);
}

// Also used by Reset, so m_shown always describes the latest values loaded and not those the
// dialog was opened with.
void OptionsDlg::SetOptions(const SampleOptions &options) {
    m_saveImages->SetValue(options.SaveImages);
    m_filenameAsTemplateId->SetValue(options.FilenameAsTemplateId);
    m_deinterlace->SetValue(options.Deinterlace);
    m_innerBoundaryFrom->SetValue(options.InnerBoundaryFrom);
    m_innerBoundaryTo->SetValue(options.InnerBoundaryTo);
    m_outerBoundaryFrom->SetValue(options.OuterBoundaryFrom);
    m_outerBoundaryTo->SetValue(options.OuterBoundaryTo);
    m_far->SetValue(FormatFar(options.MatchingThreshold));
    m_maximalRotation->SetValue(RotationToSlider(options.MaximalRotation));
    m_matchingSpeed->SetSelection(FindNearestSpeedIndex(kMatchingSpeedTable, options.MatchingSpeed));

    // The controls clamp and round; remember what they show.
    m_shown.options = options;
    // Read back only after the controls have been set. The indices 0 to 3 stand for inner from,
    // inner to, outer from and outer to, and GetOptions relies on the same order.
    m_shown.radii[0] = m_innerBoundaryFrom->GetValue();
    m_shown.radii[1] = m_innerBoundaryTo->GetValue();
    m_shown.radii[2] = m_outerBoundaryFrom->GetValue();
    m_shown.radii[3] = m_outerBoundaryTo->GetValue();
    m_shown.far = m_far->GetValue();
    m_shown.rotation = m_maximalRotation->GetValue();
    m_shown.speedIndex = m_matchingSpeed->GetSelection();
}

// Converts only the values whose control no longer shows what SetOptions recorded; the rest are
// returned exactly as given. This keeps opening the dialog and pressing OK from altering options
// that the controls cannot show precisely.
SampleOptions OptionsDlg::GetOptions() const {
    SampleOptions options;
    options.SaveImages = m_saveImages->GetValue();
    options.FilenameAsTemplateId = m_filenameAsTemplateId->GetValue();
    options.Deinterlace = m_deinterlace->GetValue();

    const SampleOptions &shown = m_shown.options;
    // A given radius of 300 shows as 256. Left alone it comes back as 300, and changed to 200 it
    // comes back as 200; moving away and returning to 256 also yields 300.
    auto radius = [](const wxSpinCtrl *spin, int shownValue, KInt32 given) {
        const int value = spin->GetValue();
        return value == shownValue ? given : static_cast<KInt32>(value);
    };
    options.InnerBoundaryFrom = radius(m_innerBoundaryFrom, m_shown.radii[0], shown.InnerBoundaryFrom);
    options.InnerBoundaryTo = radius(m_innerBoundaryTo, m_shown.radii[1], shown.InnerBoundaryTo);
    options.OuterBoundaryFrom = radius(m_outerBoundaryFrom, m_shown.radii[2], shown.OuterBoundaryFrom);
    options.OuterBoundaryTo = radius(m_outerBoundaryTo, m_shown.radii[3], shown.OuterBoundaryTo);

    const wxString far = m_far->GetValue();
    // The texts are compared, not the numbers, so the shown text keeps the exact threshold. Other
    // text is parsed again; ParseFar gives a negative value for text it cannot use, which
    // OnOkClick has turned away before the dialog ends with OK.
    options.MatchingThreshold = far == m_shown.far ? shown.MatchingThreshold : ParseFar(far);
    const int rotation = m_maximalRotation->GetValue();
    options.MaximalRotation = rotation == m_shown.rotation ? shown.MaximalRotation : SliderToRotation(rotation);
    const int speedIndex = m_matchingSpeed->GetSelection();
    options.MatchingSpeed =
        speedIndex == m_shown.speedIndex ? shown.MatchingSpeed : GetSpeedByIndex(kMatchingSpeedTable, speedIndex);
    return options;
}

// Accepts the dialog only with a usable FAR. Otherwise the default is put into the box and the
// dialog stays open, so the user sees the replacement and has to press OK again.
void OptionsDlg::OnOkClick(wxCommandEvent &) {
    if (ParseFar(m_far->GetValue()) < 0) {
        wxMessageBox("Matching FAR value is invalid. Reseting to default.", "Message", wxOK | wxCENTRE);
        m_far->SetValue(FormatFar(DefaultOptions.MatchingThreshold));
        return;
    }
    EndDialog(wxID_OK);
}

// Only the controls change here. CurrentOptions is written after OK, so Reset followed by Cancel
// leaves the settings as they were.
void OptionsDlg::OnResetClick(wxCommandEvent &) { SetOptions(DefaultOptions); }

void OptionsDlg::OnClose(wxCloseEvent &) {
    // The dialog lives on its creator's stack: end the modal loop, never
    // destroy the window under the creator.
    EndDialog(wxID_CANCEL);
}

// Returns the notes from applying the options, extractor first and then matcher. The list is empty
// when the user cancels, and in that case nothing is changed or saved.
wxArrayString ExecuteOptionsCommand(wxWindow *parent, Biometrics::wxKEExtractor &extractor, wxKObject &matcher,
                                    const MatcherBinding &binding) {
    OptionsDlg dialog(parent, wxID_ANY, "Options", wxDefaultPosition, OptionsDlg::DefaultSize(),
                      OptionsDlg::DefaultStyle());
    dialog.SetOptions(CurrentOptions);
    wxArrayString notes;
    if (dialog.ShowModal() != wxID_OK) {
        return notes;
    }
    CurrentOptions = dialog.GetOptions();
    for (const wxString &note : ApplyExtractorOptions(extractor, CurrentOptions)) {
        notes.Add(note);
    }
    for (const wxString &note : ApplyMatcherOptions(matcher, binding, CurrentOptions)) {
        notes.Add(note);
    }
    // What was applied (refused values replaced by their defaults) is what
    // the next start finds.
    SaveOptions(CurrentOptions);
    // Passing false avoids creating a configuration object just to flush it. Flushing now writes
    // the options out at once, so they do not depend on an orderly exit.
    if (wxConfigBase *config = wxConfigBase::Get(false)) {
        config->Flush();
    }
    return notes;
}

}  // namespace Vantor::Samples

// The modal "Options" dialog: the enrollment options (save images, the
// hidden "use filename as template id", deinterlace, the four boundary
// radii) on one notebook page and the matching options (FAR, maximal
// rotation in degrees, matching speed) on the other, with OK, Cancel and
// Reset. The stored option values are the libraries' units; the dialog shows
// the matching threshold as a FAR text in percent, the rotation in degrees
// and the speed by name, through the conversions of SampleOptions.h.
//
// A control the user leaves as SetOptions filled it gives back the value it
// was filled from, so OK without changes returns exactly the options given
// (a rotation of 10 stays 10, a speed of 200 stays 200), even where the
// control cannot show the value exactly.
//
// The main window runs it through ExecuteOptionsCommand, on the GUI thread.
#ifndef OPTIONS_DLG_H
#define OPTIONS_DLG_H

#include <wx/arrstr.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/notebook.h>
#include <wx/slider.h>
#include <wx/spinctrl.h>

#include "DemoMatcher.h"
#include "SampleOptions.h"
#include "wxKBiometrics.h"

namespace Vantor::Samples {

class OptionsDlg : public wxDialog {
public:
    // What the main window passes: 450 x 600, caption, system menu and a
    // resize border (no close box).
    static wxSize DefaultSize() { return wxSize(450, 600); }
    static long DefaultStyle() { return wxCAPTION | wxSYSTEM_MENU | wxRESIZE_BORDER; }

    OptionsDlg(wxWindow *parent, wxWindowID id, const wxString &title, const wxPoint &pos = wxDefaultPosition,
               const wxSize &size = DefaultSize(), long style = DefaultStyle());

    // Puts the record's values into the controls.
    void SetOptions(const SampleOptions &options);
    // Reads the controls into a new record; a converted control left as
    // SetOptions filled it gives back the value it was filled from.
    SampleOptions GetOptions() const;

    wxNotebook *GetNotebook() const { return m_notebook; }
    wxCheckBox *GetSaveImagesCheck() const { return m_saveImages; }
    wxCheckBox *GetFilenameAsTemplateIdCheck() const { return m_filenameAsTemplateId; }
    wxCheckBox *GetDeinterlaceCheck() const { return m_deinterlace; }
    wxSpinCtrl *GetInnerBoundaryFromSpin() const { return m_innerBoundaryFrom; }
    wxSpinCtrl *GetInnerBoundaryToSpin() const { return m_innerBoundaryTo; }
    wxSpinCtrl *GetOuterBoundaryFromSpin() const { return m_outerBoundaryFrom; }
    wxSpinCtrl *GetOuterBoundaryToSpin() const { return m_outerBoundaryTo; }
    wxComboBox *GetFarCombo() const { return m_far; }
    wxSlider *GetMaximalRotationSlider() const { return m_maximalRotation; }
    wxComboBox *GetMatchingSpeedCombo() const { return m_matchingSpeed; }

private:
    // What SetOptions put into the converted controls, and the values it
    // was given, so that untouched controls give those values back.
    struct Shown {
        SampleOptions options;
        int radii[4] = {0, 0, 0, 0};
        wxString far;
        int rotation = 0;
        int speedIndex = -1;
    };

    void OnOkClick(wxCommandEvent &event);
    void OnResetClick(wxCommandEvent &event);
    void OnClose(wxCloseEvent &event);

    wxCheckBox *m_saveImages = nullptr;
    wxCheckBox *m_filenameAsTemplateId = nullptr;
    wxCheckBox *m_deinterlace = nullptr;
    wxSpinCtrl *m_innerBoundaryFrom = nullptr;
    wxSpinCtrl *m_innerBoundaryTo = nullptr;
    wxSpinCtrl *m_outerBoundaryFrom = nullptr;
    wxSpinCtrl *m_outerBoundaryTo = nullptr;
    wxComboBox *m_far = nullptr;
    wxSlider *m_maximalRotation = nullptr;
    wxComboBox *m_matchingSpeed = nullptr;
    wxNotebook *m_notebook = nullptr;
    Shown m_shown;

    wxDECLARE_EVENT_TABLE();
};

// The main window's Options command: an OptionsDlg over parent, titled
// "Options", filled with CurrentOptions and shown modally. On OK its values
// become CurrentOptions, are applied at once to the extractor and the matcher
// (ApplyExtractorOptions, ApplyMatcherOptions) and are written to the
// settings file (SaveOptions and a flush of the installed store), so they
// survive a restart even when the program does not end normally. Returns the
// notes of the apply functions (log them in red); any other result changes
// nothing and returns no notes. A value that not even its default can
// replace is thrown as wxKException* (CurrentOptions already replaced).
wxArrayString ExecuteOptionsCommand(wxWindow *parent, Biometrics::wxKEExtractor &extractor, wxKObject &matcher,
                                    const MatcherBinding &binding = DemoMatcherBinding());

}  // namespace Vantor::Samples

#endif

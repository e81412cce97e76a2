// The modal about box: our logo, the product line and its version above a
// list with one row per library (title, version, copyright) filled from the
// libraries' information functions, a Refresh button that asks them again,
// and OK.
//
// Use: make it on the stack, AddComponent each information function in the
// order the rows should come, RefreshComponents, ShowModal. ShowAboutBox
// does exactly that for the main window's About command.
#ifndef WX_ABOUT_BOX_H
#define WX_ABOUT_BOX_H

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <vector>

#include "KCore.h"

namespace Vantor::Gui {

class wxAboutBox : public wxDialog {
public:
    // A library's information function: fills the record, throws its
    // failure as wxKException* (KCore::GetInfo and the like).
    using InfoFunction = int (*)(KLibraryInfoW_ *pInfo);

    enum { ID_REFRESH = 1000 };

    // The style the main window passes: caption, system menu, maximise box
    // and a resize border.
    static long DefaultStyle() { return wxCAPTION | wxSYSTEM_MENU | wxMAXIMIZE_BOX | wxRESIZE_BORDER; }

    wxAboutBox(wxWindow *parent, wxWindowID id, const wxString &product, const wxString &version,
               const wxString &title, const wxPoint &pos = wxDefaultPosition, const wxSize &size = wxDefaultSize,
               long style = DefaultStyle());
    ~wxAboutBox() override;

    // Appends a function to the ones the list is filled from.
    void AddComponent(InfoFunction function) { m_components.push_back(function); }
    // Empties the list and fills it again: one row per function, in order,
    // then the columns are sized. A failing function's exception leaves
    // this; the rows added before it stay.
    void RefreshComponents();
    // Appends the row of one library: title, "major.minor.build.revision",
    // copyright.
    void ShowComponent(const KLibraryInfoW_ &info);

    wxListCtrl *GetComponentList() const { return m_componentList; }
    wxButton *GetRefreshButton() const { return m_refreshButton; }
    wxButton *GetOkButton() const { return m_okButton; }
    wxStaticBitmap *GetLogo() const { return m_logo; }
    wxStaticText *GetProductText() const { return m_productText; }
    wxStaticText *GetVersionText() const { return m_versionText; }

private:
    void OnRefreshClick(wxCommandEvent &event);
    void OnClose(wxCloseEvent &event);

    std::vector<InfoFunction> m_components;
    wxBoxSizer *m_mainSizer = nullptr;
    wxFlexGridSizer *m_topSizer = nullptr;
    wxBoxSizer *m_textSizer = nullptr;
    wxStaticBitmap *m_logo = nullptr;
    wxStaticText *m_productText = nullptr;
    wxStaticText *m_versionText = nullptr;
    wxButton *m_refreshButton = nullptr;
    wxListCtrl *m_componentList = nullptr;
    wxButton *m_okButton = nullptr;
};

// The product line and version the main window's about box shows.
const wchar_t *AboutProductText();
const wchar_t *AboutVersionText();

// The main window's About command: a wxAboutBox over parent (title "About",
// the product line and version above) listing the Core runtime, the
// extractors, the matchers, the templates and the images libraries in this
// order, shown modally and destroyed. A failing information function is
// thrown as wxKException* before the box is shown.
void ShowAboutBox(wxWindow *parent);

}  // namespace Vantor::Gui

#endif

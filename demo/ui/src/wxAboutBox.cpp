/*
 * Shows the product, its version and a table of library components in a modal box. ShowAboutBox
 * registers an info function for each library and then has RefreshComponents call them and rebuild
 * the table; the Refresh button takes the same path again. The box lives only for the length of
 * that call.
 */
#include "wxAboutBox.h"

#include "KDemoArt.h"
#include "wxExceptionDlg.h"
#include "wxKBiometrics.h"
#include "wxKImages.h"

namespace Vantor::Gui {

namespace {

// A text field of a library record: up to its first null, never past the
// field, so a record filled without a terminator reads no further.
template <size_t N>
wxString BoundedFieldText(const KWChar (&field)[N]) {
    // The bound is tested before the character is read. In a field of 4, two letters and a null
    // give length 2, while four letters without a null give 4.
    size_t length = 0;
    while (length < N && field[length] != 0) {
        ++length;
    }
    return wxString(field, length);
}

}  // namespace

wxAboutBox::wxAboutBox(wxWindow *parent, wxWindowID id, const wxString &product, const wxString &version,
                       const wxString &title, const wxPoint &pos, const wxSize &size, long style) {
    Create(parent, id, title, pos, size, style, "dialog");

    m_mainSizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(m_mainSizer);
    m_topSizer = new wxFlexGridSizer(3, 0, 0);

    m_logo = new wxStaticBitmap(this, wxID_ANY, KDemoArt::Logo());
    m_logo->Enable(false);
    m_topSizer->Add(m_logo, 0, wxALL, 5);

    m_textSizer = new wxBoxSizer(wxVERTICAL);
    m_productText = new wxStaticText(this, wxID_ANY, product);
    m_textSizer->Add(m_productText, 0, wxALL, 5);
    m_versionText = new wxStaticText(this, wxID_ANY, wxString::Format("Version %s", version));
    m_textSizer->Add(m_versionText, 0, wxALL, 5);
    m_topSizer->Add(m_textSizer, 0, wxEXPAND | wxALL, 5);
    // The middle column takes the spare width, which keeps the Refresh button at the right edge.
    m_topSizer->AddGrowableCol(1);

    m_refreshButton = new wxButton(this, ID_REFRESH, "&Refresh");
    m_topSizer->Add(m_refreshButton, 0, wxALIGN_RIGHT | wxALIGN_BOTTOM);
    m_mainSizer->Add(m_topSizer, 0, wxEXPAND | wxALL, 5);

    m_componentList = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT);
    m_componentList->InsertColumn(0, "Component", wxLIST_FORMAT_LEFT, -1);
    m_componentList->InsertColumn(1, "Version", wxLIST_FORMAT_CENTRE, -1);
    m_componentList->InsertColumn(2, "Copyright", wxLIST_FORMAT_LEFT, -1);
    RefreshComponents();
    // Fit sizes the box from its controls' minimum sizes, so this decides how large the table is
    // at first and how far it can shrink.
    m_componentList->SetMinSize(wxSize(640, 240));
    // Expanded in a vertical box it is centred as well.
    m_mainSizer->Add(m_componentList, 1, wxEXPAND | wxALL, 5);

    m_okButton = new wxButton(this, wxID_OK, "&OK");
    m_mainSizer->Add(m_okButton, 0, wxALIGN_RIGHT | wxALL, 5);

    SetTitle(wxString::Format("%s %s", title, product));
    SetBackgroundColour(wxColour(255, 255, 255, 255));

    Layout();
    m_mainSizer->Fit(this);
    m_mainSizer->SetSizeHints(this);
    Centre(wxBOTH);

    Bind(wxEVT_CLOSE_WINDOW, &wxAboutBox::OnClose, this);
    m_refreshButton->Bind(wxEVT_BUTTON, &wxAboutBox::OnRefreshClick, this);
}

// The button still exists here: child windows are destroyed by the base class destructor, which
// runs after this body.
wxAboutBox::~wxAboutBox() {
    Unbind(wxEVT_CLOSE_WINDOW, &wxAboutBox::OnClose, this);
    m_refreshButton->Unbind(wxEVT_BUTTON, &wxAboutBox::OnRefreshClick, this);
}

// Inserting at the current item count appends, so rows keep the order of m_components. InsertItem
// fills the first column only, and the row it returns is needed to set the other two.
void wxAboutBox::ShowComponent(const KLibraryInfoW_ &info) {
    const long row = m_componentList->InsertItem(m_componentList->GetItemCount(), BoundedFieldText(info.Title));
    m_componentList->SetItem(row, 1,
                             wxString::Format("%d.%d.%d.%d", static_cast<int>(info.VersionMajor),
                                              static_cast<int>(info.VersionMinor),
                                              static_cast<int>(info.VersionBuild),
                                              static_cast<int>(info.VersionRevision)));
    m_componentList->SetItem(row, 2, BoundedFieldText(info.Copyright));
}

void wxAboutBox::RefreshComponents() {
    // Cleared first, so a repeated refresh replaces the rows and does not double them. If an info
    // function throws, the rows added before it remain and the exception goes to the caller.
    m_componentList->DeleteAllItems();
    for (InfoFunction function : m_components) {
        // Zeroed for each component, so a field its function leaves unset shows as empty text or 0
        // and not as the previous library's data.
        KLibraryInfoW_ info{};
        function(&info);
        ShowComponent(info);
    }
    // Widths are set after the rows are in, because autosizing measures the text present. The
    // version column goes by its header, which can be wider than the numbers.
    m_componentList->SetColumnWidth(0, wxLIST_AUTOSIZE);
    m_componentList->SetColumnWidth(1, wxLIST_AUTOSIZE_USEHEADER);
    m_componentList->SetColumnWidth(2, wxLIST_AUTOSIZE);
}

void wxAboutBox::OnRefreshClick(wxCommandEvent &) {
    // Inside the box's own modal loop the main window's error handling does
    // not see this event: show a failure here, as it would.
    RunShowingExceptions([this] { RefreshComponents(); });
}

void wxAboutBox::OnClose(wxCloseEvent &) {
    // The box lives on its creator's stack: end the modal loop, never
    // destroy the window under the creator.
    EndDialog(wxID_CANCEL);
}

// Points to a string literal, so it stays valid for the whole run and must not be freed.
const wchar_t *AboutProductText() { return L"Ivorel/Kestrion Identification Technology Algorithm Demo"; }

const wchar_t *AboutVersionText() { return L"3.1.0.0"; }

void ShowAboutBox(wxWindow *parent) {
    wxAboutBox box(parent, wxID_ANY, AboutProductText(), AboutVersionText(), "About");
    box.AddComponent(&KCore::GetInfo);
    box.AddComponent(&Biometrics::KExtractors::GetInfo);
    box.AddComponent(&Biometrics::KMatchers::GetInfo);
    box.AddComponent(&Biometrics::KTemplates::GetInfo);
    box.AddComponent(&Images::KImages::GetInfo);
    // The refresh in the constructor ran before these components were added, so the table is built
    // again here.
    box.RefreshComponents();
    box.ShowModal();
}

}  // namespace Vantor::Gui

// The about box: logo, product line, version, the component list filled from
// the libraries' information functions (five rows with their versions in
// the main window's order), Refresh, OK, the close request, a failing
// function, and the main window's About command.
#include <gtest/gtest.h>

#include <wx/msgdlg.h>

#include <cwchar>

#include "CorvaneFrm.h"
#include "DataDirectory.h"
#include "SampleOptions.h"
#include "gui_test.hpp"
#include "wxAboutBox.h"
#include "wxExceptionDlg.h"
#include "wxKBiometrics.h"
#include "wxKImages.h"

using Vantor::Gui::wxAboutBox;

namespace {

// One line of the component list as displayed, with the version already formatted as text.
struct Row {
    wxString component, version, copyright;
};

std::vector<Row> Rows(wxListCtrl *list) {
    std::vector<Row> rows;
    for (long i = 0; i < list->GetItemCount(); ++i) {
        rows.push_back({list->GetItemText(i, 0), list->GetItemText(i, 1), list->GetItemText(i, 2)});
    }
    return rows;
}

// What the five libraries report, in the main window's order.
std::vector<Row> ExpectedRows() {
    // Asks the libraries directly and formats their numbers here, so the expectation follows the
    // linked libraries and needs no edit when a version changes.
    std::vector<Row> rows;
    for (auto function : {&Vantor::KCore::GetInfo, &Vantor::Biometrics::KExtractors::GetInfo,
                          &Vantor::Biometrics::KMatchers::GetInfo, &Vantor::Biometrics::KTemplates::GetInfo,
                          &Vantor::Images::KImages::GetInfo}) {
        // Zeroed first, so the text fields are terminated even where a function leaves them
        // untouched.
        KLibraryInfoW_ info{};
        function(&info);
        rows.push_back({info.Title,
                        wxString::Format("%d.%d.%d.%d", info.VersionMajor, info.VersionMinor, info.VersionBuild,
                                         info.VersionRevision),
                        info.Copyright});
    }
    return rows;
}

// The size check must be fatal because the loop indexes both vectors by the first one's size. It
// returns from this helper only, and the calling test goes on.
void ExpectRows(const std::vector<Row> &actual, const std::vector<Row> &expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].component, expected[i].component) << i;
        EXPECT_EQ(actual[i].version, expected[i].version) << i;
        EXPECT_EQ(actual[i].copyright, expected[i].copyright) << i;
    }
}

int FixedInfo(KLibraryInfoW_ *info) {
    std::wcscpy(info->Title, L"Test library");
    std::wcscpy(info->Copyright, L"Copyright test");
    info->VersionMajor = 3;
    info->VersionMinor = 1;
    info->VersionBuild = 0;
    info->VersionRevision = 0;
    return 0;
}

// Fills every text field to its end with no terminator.
int UnterminatedInfo(KLibraryInfoW_ *info) {
    // wmemset counts characters, not bytes, hence the division. Build and revision are left unset;
    // the test expects them as 0, so the box has to pass in a zeroed record.
    std::wmemset(info->Title, L'T', sizeof info->Title / sizeof info->Title[0]);
    std::wmemset(info->Copyright, L'C', sizeof info->Copyright / sizeof info->Copyright[0]);
    info->VersionMajor = -1;
    info->VersionMinor = 2147483647;
    return 0;
}

// Global because the box takes plain function pointers, which cannot carry a captured counter. The
// test that uses it sets it back to 0 first.
int failures = 0;
int FailingInfo(KLibraryInfoW_ *) {
    ++failures;
    // Thrown as a pointer, so a handler must catch wxKException * and delete it.
    throw new Vantor::wxKException(-1, "no information today");
}

// The box has no parent, so the unique_ptr is its sole owner and deletes it when the test ends.
std::unique_ptr<wxAboutBox> MakeBox() {
    return std::make_unique<wxAboutBox>(nullptr, wxID_ANY, Vantor::Gui::AboutProductText(),
                                        Vantor::Gui::AboutVersionText(), "About");
}

}  // namespace

TEST(AboutBox, ShowsLogoProductVersionAnEmptyListAndItsButtons) {
    auto box = MakeBox();
    // The title is put together by the box: the "About" passed to the constructor followed by the
    // product text.
    EXPECT_EQ(box->GetTitle(), "About Ivorel/Kestrion Identification Technology Algorithm Demo");
    EXPECT_EQ(box->GetName(), "dialog");
    EXPECT_TRUE(box->HasFlag(wxMAXIMIZE_BOX));
    EXPECT_TRUE(box->HasFlag(wxRESIZE_BORDER));
    EXPECT_EQ(box->GetBackgroundColour(), wxColour(255, 255, 255, 255));

    ASSERT_TRUE(box->GetLogo()->GetBitmap().IsOk());
    EXPECT_EQ(box->GetLogo()->GetBitmap().GetSize(), wxSize(230, 80));
    EXPECT_FALSE(box->GetLogo()->IsEnabled());
    EXPECT_EQ(box->GetProductText()->GetLabel(), "Ivorel/Kestrion Identification Technology Algorithm Demo");
    EXPECT_EQ(box->GetVersionText()->GetLabel(), "Version 3.1.0.0");
    EXPECT_EQ(box->GetRefreshButton()->GetLabel(), "&Refresh");
    EXPECT_EQ(box->GetRefreshButton()->GetId(), 1000);
    EXPECT_EQ(box->GetOkButton()->GetLabel(), "&OK");
    EXPECT_EQ(box->GetOkButton()->GetId(), wxID_OK);

    wxListCtrl *list = box->GetComponentList();
    EXPECT_TRUE(list->InReportView());
    ASSERT_EQ(list->GetColumnCount(), 3);
    const char *headers[] = {"Component", "Version", "Copyright"};
    const wxListColumnFormat formats[] = {wxLIST_FORMAT_LEFT, wxLIST_FORMAT_CENTRE, wxLIST_FORMAT_LEFT};
    for (int c = 0; c < 3; ++c) {
        wxListItem column;
        // The mask tells GetColumn which fields to fill in. Without it the text and alignment
        // would not be fetched.
        column.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_FORMAT);
        ASSERT_TRUE(list->GetColumn(c, column));
        EXPECT_EQ(column.GetText(), headers[c]);
        EXPECT_EQ(column.GetAlign(), formats[c]);
    }
    EXPECT_EQ(list->GetItemCount(), 0);
    // Lower bounds rather than exact sizes, because the layout may stretch the list beyond its
    // minimum.
    EXPECT_GE(list->GetSize().x, 640);
    EXPECT_GE(list->GetSize().y, 240);
    // Refresh with no functions leaves the list empty.
    ktest::ClickButton(box->GetRefreshButton());
    EXPECT_EQ(list->GetItemCount(), 0);
}

TEST(AboutBox, ListsTheRegisteredLibrariesInOrderAndRefreshAsksThemAgain) {
    auto box = MakeBox();
    box->AddComponent(&FixedInfo);
    box->AddComponent(&UnterminatedInfo);
    box->RefreshComponents();
    const std::vector<Row> rows = Rows(box->GetComponentList());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].component, "Test library");
    EXPECT_EQ(rows[0].version, "3.1.0.0");
    EXPECT_EQ(rows[0].copyright, "Copyright test");
    // A record without terminators reads to the end of each field, no further.
    EXPECT_EQ(rows[1].component, wxString(128, 'T'));
    EXPECT_EQ(rows[1].copyright, wxString(192, 'C'));
    EXPECT_EQ(rows[1].version, "-1.2147483647.0.0");
    // Refresh replaces the rows. If it appended them, the count would be 4 after the first press
    // and 6 after the second.
    for (int press = 0; press < 2; ++press) {
        ktest::ClickButton(box->GetRefreshButton());
        EXPECT_EQ(box->GetComponentList()->GetItemCount(), 2);
    }
}

TEST(AboutBox, AFailingFunctionIsShownAndTheRowsBeforeItStay) {
    auto box = MakeBox();
    box->AddComponent(&FixedInfo);
    box->AddComponent(&FailingInfo);
    // Registered after the failing function, so it is never reached: the list ends up with one
    // row, not two.
    box->AddComponent(&FixedInfo);
    failures = 0;
    // Filled directly, the failure reaches the caller.
    try {
        // Called outside any event handler, so the exception comes straight back here as a
        // pointer, and this test has to delete it.
        box->RefreshComponents();
        ADD_FAILURE() << "no exception";
    } catch (Vantor::wxKException *e) {
        EXPECT_EQ(e->GetMessage(), "no information today");
        delete e;
    }
    EXPECT_EQ(box->GetComponentList()->GetItemCount(), 1);
    // From the Refresh button, inside the box's own loop, it is shown.
    wxString shown;
    // Stands in for the user while a modal dialog is up: it copies the message from the exception
    // dialog and returns a code to end it.
    ktest::ModalDialogHandler handler([&](wxDialog *dialog) -> int {
        if (auto *error = dynamic_cast<Vantor::Gui::wxExceptionDlg *>(dialog)) {
            shown = error->GetMessageCtrl()->GetValue();
            return 1;
        }
        return wxID_NONE;
    });
    ktest::ClickButton(box->GetRefreshButton());
    // One call from the direct fill and one from the button. The single row checked below also
    // shows that the button cleared the earlier row before filling again.
    EXPECT_EQ(failures, 2);
    EXPECT_TRUE(shown.Contains("no information today")) << shown;
    EXPECT_EQ(box->GetComponentList()->GetItemCount(), 1);
}

TEST(AboutBox, OkAndTheCloseRequestEndTheModalLoopAndLeaveTheBoxToItsOwner) {
    auto box = MakeBox();
    // Queued before ShowModal because that call blocks until the dialog ends; the click then runs
    // inside the modal loop.
    box->CallAfter([&] { ktest::ClickButton(box->GetOkButton()); });
    EXPECT_EQ(box->ShowModal(), wxID_OK);
    // The second round shows that a closed box can be opened again. Closing must only hide it and
    // end the loop: if the box destroyed itself, the unique_ptr would delete it a second time.
    for (int round = 0; round < 2; ++round) {
        box->CallAfter([&] { box->Close(); });
        EXPECT_EQ(box->ShowModal(), wxID_CANCEL);
        EXPECT_FALSE(box->IsBeingDeleted());
        EXPECT_FALSE(box->IsShown());
    }
}

TEST(AboutBox, TheMainWindowsAboutCommandListsTheFiveLibrariesWithTheirVersions) {
    const std::string home = ktest::MakeTempFolder("about_");
    ASSERT_FALSE(home.empty());
    // The order matters: the store is opened, then the defaults are read, then the options are
    // loaded from both, all before the main window is created.
    Vantor::Samples::InitDataDirectoryAndConfig(wxString(home) + "/.DemoWX", "DemoWX");
    Vantor::Samples::ReadDefaultOptions();
    Vantor::Samples::LoadOptions(Vantor::Samples::CurrentOptions);
    auto *frame = new Vantor::Samples::CorvaneFrm(nullptr, 1, wxEmptyString);
    frame->Show();
    ktest::PumpEvents();

    int boxes = 0;
    std::vector<Row> rows;
    // The handler runs while the box is open. The rows are copied here because the box may be gone
    // once the command returns.
    ktest::ModalDialogHandler handler([&](wxDialog *dialog) -> int {
        auto *box = dynamic_cast<wxAboutBox *>(dialog);
        EXPECT_NE(box, nullptr);
        // EXPECT_NE records the failure but does not stop, so the pointer needs its own check
        // before it is used.
        if (box == nullptr) {
            return wxID_CANCEL;
        }
        ++boxes;
        EXPECT_EQ(box->GetParent(), frame);
        EXPECT_EQ(box->GetTitle(), "About Ivorel/Kestrion Identification Technology Algorithm Demo");
        EXPECT_EQ(box->GetVersionText()->GetLabel(), "Version 3.1.0.0");
        rows = Rows(box->GetComponentList());
        return wxID_OK;
    });
    wxCommandEvent event(wxEVT_MENU, Vantor::Samples::CorvaneFrm::ID_ABOUT);
    event.SetEventObject(frame);
    // The event is handled before this call returns, modal box included, so the count and the rows
    // can be checked right after it.
    frame->HandleWindowEvent(event);
    EXPECT_EQ(boxes, 1);
    ExpectRows(rows, ExpectedRows());
    for (const Row &row : rows) {
        EXPECT_FALSE(row.component.empty());
        EXPECT_TRUE(row.version.Matches("*.*.*.*")) << row.version;
        // A version of all zeros would mean the function had filled in nothing, which comparing
        // two equally empty records would not reveal.
        EXPECT_NE(row.version, "0.0.0.0");
    }

    // Destroy defers deleting a top-level window until events are processed. Pumping them lets the
    // window go before the store is released and its folder removed.
    frame->Destroy();
    ktest::PumpEvents();
    Vantor::Samples::ReleaseConfig();
    ktest::RemoveFolder(home);
}

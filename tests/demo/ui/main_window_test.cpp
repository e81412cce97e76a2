// The main window built in-process: title, menus, toolbar, status bar,
// splitters, log and result list; commands sent as menu events; exceptions
// escaping event handlers shown in the exception dialog.
#include <gtest/gtest.h>

#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>

#include <stdexcept>

#include "CorvaneFrm.h"
#include "DataDirectory.h"
#include "SampleOptions.h"
#include "gui_test.hpp"
#include "wxExceptionDlg.h"

using Vantor::Samples::CorvaneFrm;

namespace {

// Fixture that gives each test a shown main window over a fresh, empty data folder, so no earlier
// database or settings file can affect the result. The order in SetUp matters: the config store is
// opened in the temporary folder and the options are loaded from it before the frame is built.
class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        m_home = ktest::MakeTempFolder("main_window_");
        // A fatal failure here skips the rest of SetUp and the test body, but TearDown still runs,
        // then with a null m_frame.
        ASSERT_FALSE(m_home.empty());
        Vantor::Samples::InitDataDirectoryAndConfig(wxString(m_home) + "/.DemoWX", "DemoWX");
        Vantor::Samples::ReadDefaultOptions();
        Vantor::Samples::LoadOptions(Vantor::Samples::CurrentOptions);
        // Held as a plain pointer because a top-level window is given up through Destroy, which
        // deletes it later from the event loop; a smart pointer would delete it a second time.
        m_frame = new CorvaneFrm(nullptr, 1, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                 wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxMAXIMIZE_BOX |
                                     wxCLOSE_BOX);
        m_frame->Show();
        ktest::PumpEvents();
    }

    void TearDown() override {
        // Null when SetUp stopped early, or when the test closed the window itself and cleared the
        // pointer.
        if (m_frame != nullptr) {
            m_frame->Destroy();
            // Destroy only marks the frame for deletion. Pumping events lets it really go while
            // the config store and the folder still exist.
            ktest::PumpEvents();
        }
        Vantor::Samples::ReleaseConfig();
        ktest::RemoveFolder(m_home);
    }

    // Delivers a menu command as if the user had picked the item. The event is handled before the
    // call returns, so a test can check its effect on the next line without pumping events.
    void SendMenu(int id) {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(m_frame);
        m_frame->HandleWindowEvent(event);
    }

    wxString LogText() const { return m_frame->GetLog()->GetValue(); }

    std::string m_home;
    CorvaneFrm *m_frame = nullptr;
};

// What one menu position should hold. For a separator only the id is looked at; label and help
// stay empty and are not compared.
struct MenuEntry {
    int id;
    const char *label;  // with mnemonic and accelerator
    const char *help;
};

}  // namespace

TEST_F(MainWindow, HasItsTitleIconSizeAndStatusBar) {
    // The fixture passes an empty title and the default size, so the title here and the 900 by 800
    // below come from the frame itself.
    EXPECT_EQ(m_frame->GetTitle(), "Ivorel 2.2/Kestrion 3.1 Identification Technology Algorithm Demo");
    EXPECT_EQ(m_frame->GetId(), 1);
    EXPECT_EQ(m_frame->GetName(), "frame");
    EXPECT_EQ(m_frame->GetSize(), wxSize(900, 800));
    EXPECT_TRUE(m_frame->GetIcon().IsOk());
    EXPECT_EQ(m_frame->GetIcon().GetWidth(), 32);

    wxStatusBar *status = m_frame->GetStatusBar();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->GetFieldsCount(), 1);
    EXPECT_EQ(status->GetStatusText(0), "Ready");
    EXPECT_EQ(status->GetName(), "status_line");
}

TEST_F(MainWindow, MenusHaveTheirLabelsAcceleratorsAndHelpTexts) {
    wxMenuBar *bar = m_frame->GetMenuBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->GetMenuCount(), 3u);
    EXPECT_EQ(bar->GetMenuLabel(0), "&Jobs");
    EXPECT_EQ(bar->GetMenuLabel(1), "&Tools");
    EXPECT_EQ(bar->GetMenuLabel(2), "&Help");

    // The outer index is the position of the menu in the bar and the inner one the position of the
    // item, so moving an item fails the test just as renaming it does.
    const std::vector<std::vector<MenuEntry>> menus = {
        {{1002, "&Enroll\tCtrl-E", "Enroll iris image to the database"},
         {1003, "&Identify\tCtrl-I", "Match iris image to all database records"},
         {wxID_SEPARATOR, "", ""},
         {1004, "E&xit", "Exit from application"}},
        {{1006, "Clear &Log\tCtrl-L", "Clear log in the lower left window"},
         {1007, "Clear &Database\tCtrl-D", "Remove all iris records from the database"},
         {1008, "&Options...\tCtrl-O", "Open options dialog"}},
        {{1010, "&About", "Open about dialog"}},
    };
    for (size_t m = 0; m < menus.size(); ++m) {
        wxMenu *menu = bar->GetMenu(m);
        // Fatal on purpose: with a shorter menu the lookup by position below would yield no item
        // to dereference.
        ASSERT_EQ(menu->GetMenuItemCount(), menus[m].size()) << "menu " << m;
        for (size_t i = 0; i < menus[m].size(); ++i) {
            wxMenuItem *item = menu->FindItemByPosition(i);
            const MenuEntry &entry = menus[m][i];
            if (entry.id == wxID_SEPARATOR) {
                EXPECT_TRUE(item->IsSeparator());
                continue;
            }
            EXPECT_EQ(item->GetId(), entry.id);
            EXPECT_EQ(item->GetItemLabel(), entry.label);
            EXPECT_EQ(item->GetHelp(), entry.help);
            EXPECT_EQ(item->GetKind(), wxITEM_NORMAL);
            EXPECT_TRUE(item->IsEnabled());
        }
    }
    // The accelerators reach the commands.
    wxAcceleratorEntry *accel = bar->FindItem(1002)->GetAccel();
    // GetAccel builds a new entry from the text after the tab in the label, here "Ctrl-E", and the
    // caller owns it; hence the delete at the end of the test.
    ASSERT_NE(accel, nullptr);
    EXPECT_EQ(accel->GetFlags(), wxACCEL_CTRL);
    EXPECT_EQ(accel->GetKeyCode(), 'E');
    delete accel;
}

TEST_F(MainWindow, ToolbarHoldsTheEnrollAndIdentifyButtons) {
    wxToolBar *toolBar = m_frame->GetToolBar();
    ASSERT_NE(toolBar, nullptr);
    EXPECT_EQ(toolBar->GetId(), 1011);
    EXPECT_EQ(toolBar->GetName(), "toolbar");
    ASSERT_EQ(toolBar->GetToolsCount(), 2u);
    // The two entries are real buttons placed in the toolbar as controls, not ordinary tools, so
    // they are reached through GetControl and have ids of their own, 1012 and 1014, apart from the
    // menu's 1002 and 1003.
    EXPECT_EQ(toolBar->GetToolByPos(0)->GetControl(), m_frame->GetEnrollButton());
    EXPECT_EQ(toolBar->GetToolByPos(1)->GetControl(), m_frame->GetIdentifyButton());

    wxButton *enroll = m_frame->GetEnrollButton();
    EXPECT_EQ(enroll->GetId(), 1012);
    EXPECT_EQ(enroll->GetLabel(), "&Enroll");
    EXPECT_EQ(enroll->GetToolTipText(), "Enroll iris image to the database");
    EXPECT_EQ(enroll->GetParent(), toolBar);
    wxButton *identify = m_frame->GetIdentifyButton();
    EXPECT_EQ(identify->GetId(), 1014);
    EXPECT_EQ(identify->GetLabel(), "&Identify");
    // The wording differs slightly from the help text of the Identify menu item, which says "iris
    // image"; each is checked as it stands.
    EXPECT_EQ(identify->GetToolTipText(), "Match iris to all database records");
}

TEST_F(MainWindow, SplittersHoldTheIrisViewOverTheLogAndTheResultList) {
    wxSplitterWindow *main = m_frame->GetMainSplitter();
    wxSplitterWindow *bottom = m_frame->GetBottomSplitter();
    ASSERT_TRUE(main->IsSplit());
    EXPECT_EQ(main->GetSplitMode(), wxSPLIT_HORIZONTAL);
    EXPECT_EQ(main->GetWindow1(), m_frame->GetIrisView());
    EXPECT_EQ(main->GetWindow2(), bottom);
    // A gravity of 1.0 gives the whole change in height to the upper pane, while the 0.5 of the
    // lower splitter halves a change in width. The resize at the end of this test shows both at
    // work.
    EXPECT_DOUBLE_EQ(main->GetSashGravity(), 1.0);
    EXPECT_EQ(main->GetMinimumPaneSize(), 100);
    EXPECT_EQ(bottom->GetMinSize(), wxSize(100, 200));
    ASSERT_TRUE(bottom->IsSplit());
    EXPECT_EQ(bottom->GetSplitMode(), wxSPLIT_VERTICAL);
    EXPECT_EQ(bottom->GetWindow1(), m_frame->GetLog());
    EXPECT_EQ(bottom->GetWindow2(), m_frame->GetResultList());
    EXPECT_DOUBLE_EQ(bottom->GetSashGravity(), 0.5);
    EXPECT_EQ(bottom->GetMinimumPaneSize(), 100);
    EXPECT_EQ(bottom->GetSashPosition(), 240);
    EXPECT_EQ(main->GetSashPosition(), 490);

    // A taller window grows the iris view; a wider one shares the width
    // between log and result list.
    const int viewHeight = m_frame->GetIrisView()->GetSize().y;
    const int logWidth = m_frame->GetLog()->GetSize().x;
    const int listWidth = m_frame->GetResultList()->GetSize().x;
    // The window starts at 900 by 800, so it grows by 100 each way: the view must gain the full
    // 100 in height, and log and list about 50 each in width. The tolerance of 2 leaves room for
    // rounding at the sash.
    m_frame->SetSize(1000, 900);
    // The new size reaches the splitters through events, so the panes are measured only after
    // these have been handled.
    ktest::PumpEventsFor(100);
    EXPECT_EQ(m_frame->GetIrisView()->GetSize().y, viewHeight + 100);
    EXPECT_NEAR(m_frame->GetLog()->GetSize().x, logWidth + 50, 2);
    EXPECT_NEAR(m_frame->GetResultList()->GetSize().x, listWidth + 50, 2);
}

TEST_F(MainWindow, ResultListHasTheScoreAndIdColumns) {
    wxListCtrl *list = m_frame->GetResultList();
    EXPECT_EQ(list->GetId(), 1019);
    EXPECT_TRUE(list->InReportView());
    EXPECT_TRUE(list->HasFlag(wxLC_HRULES));
    ASSERT_EQ(list->GetColumnCount(), 2);
    wxListItem column;
    // The mask tells GetColumn which fields to fill in; text and alignment are the ones read
    // below. The same item is used again for the second column.
    column.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_FORMAT);
    ASSERT_TRUE(list->GetColumn(0, column));
    EXPECT_EQ(column.GetText(), "Score");
    EXPECT_EQ(column.GetAlign(), wxLIST_FORMAT_LEFT);
    EXPECT_EQ(list->GetColumnWidth(0), 60);
    ASSERT_TRUE(list->GetColumn(1, column));
    EXPECT_EQ(column.GetText(), "ID");
    EXPECT_EQ(list->GetColumnWidth(1), 300);
    EXPECT_EQ(list->GetItemCount(), 0);
}

TEST_F(MainWindow, LogIsReadOnlyAndAppendsColouredTextAtTheEnd) {
    wxRichTextCtrl *log = m_frame->GetLog();
    EXPECT_FALSE(log->IsEditable());
    // The frame writes this line while it is being built; the count is 0 because the data folder
    // is new.
    EXPECT_EQ(LogText(), "loaded database with 0 iris records.\n");
    // A selection made by the user does not move where the program writes.
    log->SetSelection(0, 5);
    m_frame->WriteLog("blue line\n", CorvaneFrm::LogBlue());
    m_frame->WriteError("red line\n");
    EXPECT_EQ(LogText(), "loaded database with 0 iris records.\nblue line\nred line\n");

    // One piece of text for each way of writing: the frame's own start message in black, WriteLog
    // with a given colour, and WriteError in red.
    const struct {
        const char *text;
        wxColour colour;
    } expected[] = {{"loaded", wxColour(0, 0, 0)}, {"blue line", wxColour(0, 0, 255)}, {"red line", wxColour(255, 0, 0)}};
    for (const auto &line : expected) {
        const long at = LogText().Find(line.text);
        ASSERT_NE(at, wxNOT_FOUND);
        wxRichTextAttr attr;
        // One position past the start of the match lies inside the coloured text, clear of the
        // border with the line before it.
        ASSERT_TRUE(log->GetStyle(at + 1, attr)) << line.text;
        EXPECT_EQ(attr.GetTextColour().GetRGB(), line.colour.GetRGB()) << line.text << " " << attr.GetTextColour().GetAsString(wxC2S_HTML_SYNTAX);
    }
    // Writing leaves the caret at the end of the log, although the user's selection was at its
    // start.
    EXPECT_EQ(log->GetCaretPosition(), log->GetLastPosition());
}

TEST_F(MainWindow, ClearLogAndClearDatabaseRunFromTheirMenuEvents) {
    SendMenu(CorvaneFrm::ID_CLEAR_LOG);
    EXPECT_EQ(LogText(), "");
    // The handler has to exist before the command is sent, because the command does not return
    // until its question has been answered.
    ktest::ModalDialogHandler yes([](wxDialog *) { return wxID_YES; });
    SendMenu(CorvaneFrm::ID_CLEAR_DATABASE);
    EXPECT_EQ(LogText(), "Removed 0 records from the database.\n");
}

// Clear Database asks first, naming the count, with No as the default; any
// answer but Yes keeps every record and writes nothing to the log.
TEST_F(MainWindow, ClearDatabaseAsksFirstWithNoAsTheDefault) {
    const unsigned char bytes[] = {7, 7, 7};
    for (int i = 0; i < 3; ++i) {
        // Records are added directly, without an extraction, because only their number matters for
        // the question and for the log line.
        m_frame->GetDatabase().Add(wxString::Format("/eyes/%d.png", i), bytes, sizeof bytes, nullptr);
    }
    SendMenu(CorvaneFrm::ID_CLEAR_LOG);
    // Yes comes last because it empties the database: the rounds for No and Cancel must leave all
    // 3 records, or the count in the next question would be wrong.
    for (int answer : {wxID_NO, wxID_CANCEL, wxID_YES}) {
        SCOPED_TRACE(answer);
        int asked = 0;
        ktest::ModalDialogHandler handler([&](wxDialog *dialog) {
            ++asked;
            auto *question = dynamic_cast<wxMessageDialog *>(dialog);
            // A fatal assertion cannot be used in a lambda that returns a value, so the null case
            // is reported here and then guarded by the if.
            EXPECT_NE(question, nullptr);
            if (question != nullptr) {
                EXPECT_EQ(question->GetParent(), m_frame);
                EXPECT_EQ(question->GetTitle(), "Clear Database");
                EXPECT_EQ(question->GetMessage(),
                          "Remove all 3 iris records from the database?\nThis cannot be undone.");
                // Only these three flags are compared; other style bits the dialog may carry are
                // masked out.
                EXPECT_EQ(question->GetMessageDialogStyle() & (wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION),
                          wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
            }
            return answer;
        });
        SendMenu(CorvaneFrm::ID_CLEAR_DATABASE);
        EXPECT_EQ(asked, 1);
        if (answer != wxID_YES) {
            EXPECT_EQ(m_frame->GetDatabase().GetCount(), 3u);
            EXPECT_EQ(LogText(), "");
        }
    }
    EXPECT_EQ(m_frame->GetDatabase().GetCount(), 0u);
    EXPECT_EQ(LogText(), "Removed 3 records from the database.\n");
}

TEST_F(MainWindow, AnExceptionInAnEventHandlerIsShownAndTheNextEventIsHandled) {
    // Newly reserved ids keep the two throwing handlers apart from the frame's own commands.
    const int throwWrapper = wxWindow::NewControlId();
    const int throwStandard = wxWindow::NewControlId();
    // This exception is thrown as a pointer and the one below by value, so a catch for
    // std::exception would not match this one. The test covers both forms.
    m_frame->Bind(wxEVT_MENU, [](wxCommandEvent &) { throw new Vantor::wxKException(-1, "handler failed"); },
                  throwWrapper);
    m_frame->Bind(wxEVT_MENU, [](wxCommandEvent &) { throw std::runtime_error("standard failure"); },
                  throwStandard);
    std::vector<wxString> shown;
    ktest::ModalDialogHandler handler([&](wxDialog *dialog) {
        auto *exceptionDialog = dynamic_cast<Vantor::Gui::wxExceptionDlg *>(dialog);
        EXPECT_NE(exceptionDialog, nullptr);
        if (exceptionDialog != nullptr) {
            EXPECT_EQ(exceptionDialog->GetParent(), nullptr);
            shown.push_back(exceptionDialog->GetMessageCtrl()->GetValue());
        }
        return 1;
    });

    wxCommandEvent first(wxEVT_MENU, throwWrapper);
    // True means the event counts as processed even though its handler threw; the exception did
    // not reach the test.
    EXPECT_TRUE(m_frame->HandleWindowEvent(first));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].StartsWith("handler failed")) << shown[0];

    // The next event is handled normally.
    SendMenu(CorvaneFrm::ID_CLEAR_LOG);
    EXPECT_EQ(LogText(), "");
    m_frame->WriteLog("still alive\n", CorvaneFrm::LogBlack());
    EXPECT_EQ(LogText(), "still alive\n");

    wxCommandEvent second(wxEVT_MENU, throwStandard);
    EXPECT_TRUE(m_frame->HandleWindowEvent(second));
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1], "standard failure");
}

TEST_F(MainWindow, ExitClosesTheWindowAndDestroysIt) {
    bool destroyed = false;
    m_frame->Bind(wxEVT_DESTROY, [&](wxWindowDestroyEvent &event) {
        // Destroy events travel up from child windows to their parents, so the frame also sees
        // those of its controls. Only its own counts.
        if (event.GetEventObject() == m_frame) {
            destroyed = true;
        }
        event.Skip();
    });
    SendMenu(CorvaneFrm::ID_EXIT);
    // The frame is deleted from the event loop, not inside the Exit command, so the flag is set
    // only once events have been pumped.
    ktest::PumpEvents();
    EXPECT_TRUE(destroyed);
    // The frame no longer exists; a null pointer keeps TearDown from destroying it again.
    m_frame = nullptr;
}

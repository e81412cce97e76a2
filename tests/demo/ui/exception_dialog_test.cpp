// The exception dialog: its layout, Copy, Continue, the default button and
// Exit, and the shared error handling of start-up and event dispatch.
#include <gtest/gtest.h>

#include <wx/clipbrd.h>
#include <wx/dataobj.h>

#include <stdexcept>

#include "gui_test.hpp"
#include "wxExceptionDlg.h"

using Vantor::Gui::wxExceptionDlg;

namespace {

// Sixteen lines joined by newlines, with none after the last, so a dropped, added or altered line
// break shows up when a test compares the whole text.
const char kManyLines[] =
    "first line\n"
    "second line\n"
    "third line\n"
    "fourth line\n"
    "fifth line\n"
    "sixth line\n"
    "seventh line\n"
    "eighth line\n"
    "ninth line\n"
    "tenth line\n"
    "eleventh line\n"
    "twelfth line\n"
    "thirteenth line\n"
    "fourteenth line\n"
    "fifteenth line\n"
    "the last line";

}  // namespace

TEST(ExceptionDialog, ShowsTheWholeMessageReadOnlyBesideAnIconWithThreeButtons) {
    wxExceptionDlg dialog(nullptr, kManyLines);
    EXPECT_EQ(dialog.GetSize(), wxSize(477, 346));
    EXPECT_EQ(dialog.GetTitle(), "");
    EXPECT_EQ(dialog.GetMessageCtrl()->GetValue(), kManyLines);
    EXPECT_TRUE(dialog.GetMessageCtrl()->IsMultiLine());
    EXPECT_FALSE(dialog.GetMessageCtrl()->IsEditable());
    EXPECT_EQ(dialog.GetCopyButton()->GetLabel(), "Copy");
    EXPECT_EQ(dialog.GetContinueButton()->GetLabel(), "Continue");
    EXPECT_EQ(dialog.GetExitButton()->GetLabel(), "Exit");
    // Return presses Continue.
    EXPECT_EQ(dialog.GetDefaultItem(), dialog.GetContinueButton());
    // Copy at the left edge, Continue and Exit at the right.
    dialog.Show();
    // The rectangles below are read only after the pending events have run, because the checks
    // concern the dialog as laid out on screen.
    ktest::PumpEvents();
    const wxRect copy = dialog.GetCopyButton()->GetRect();
    const wxRect cont = dialog.GetContinueButton()->GetRect();
    const wxRect exit = dialog.GetExitButton()->GetRect();
    const int width = dialog.GetClientSize().x;
    EXPECT_LE(copy.x, 10);
    EXPECT_GE(exit.GetRight(), width - 10);
    // GetRight is the last pixel column inside a rectangle, so the strict comparison rules out
    // overlap. A Copy button at x 5 and 80 wide has its right edge at 84, and Continue must then
    // start at 85 or later.
    EXPECT_LT(copy.GetRight(), cont.x);
    EXPECT_LT(cont.GetRight(), exit.x);
    // More than 200 of the 346 pixels of height must go to the message.
    EXPECT_GT(dialog.GetMessageCtrl()->GetSize().y, 200);
    dialog.Hide();
}

TEST(ExceptionDialog, CopyPutsEveryLineOnTheClipboardAndKeepsTheDialogOpen) {
    wxExceptionDlg dialog(nullptr, kManyLines);
    dialog.Show();
    ktest::PumpEvents();
    ktest::ClickButton(dialog.GetCopyButton());
    ktest::PumpEvents();
    EXPECT_TRUE(dialog.IsShown());
    // A fatal check, since reading the data needs an open clipboard. The Close below releases it
    // for later users.
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTextDataObject text;
    EXPECT_TRUE(wxTheClipboard->GetData(text));
    wxTheClipboard->Close();
    EXPECT_EQ(text.GetText(), kManyLines);
    dialog.Hide();
}

TEST(ExceptionDialog, ContinueEndsTheModalLoopWithOneAndAnEmptyMessageStillWorks) {
    for (const char *message : {kManyLines, ""}) {
        wxExceptionDlg dialog(nullptr, message);
        EXPECT_EQ(dialog.GetMessageCtrl()->GetValue(), message);
        // ShowModal blocks, so the click is queued first and runs inside the modal loop. Capturing
        // the dialog by reference is fine here, as it outlives that loop.
        dialog.CallAfter([&dialog] { ktest::ClickButton(dialog.GetContinueButton()); });
        EXPECT_EQ(dialog.ShowModal(), 1);
    }
}

TEST(ExceptionDialog, TheCloseBoxEndsTheModalLoopAsCancel) {
    wxExceptionDlg dialog(nullptr, "closed by its close box");
    // The close box must give a result other than the 1 of Continue, so a caller can tell the two
    // apart.
    dialog.CallAfter([&dialog] { dialog.Close(); });
    EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
}

// Where the program ends after the dialog whatever the user chooses (a
// failed start), the one way out says so: Quit, which ends the modal loop
// (the caller then ends the program), and no Continue that would not
// continue, nor an Exit beside it.
TEST(ExceptionDialog, AFailureThatEndsTheProgramOffersQuitAlone) {
    {
        // The inner scope ends the handler's life before the second half of the test, which needs
        // a real modal loop.
        int shownCount = 0;
        ktest::ModalDialogHandler handler([&](wxDialog *dialog) {
            auto *exceptionDialog = dynamic_cast<wxExceptionDlg *>(dialog);
            // The lambda returns an int, so a fatal ASSERT, which returns nothing, would not
            // compile here. The check for null guards the calls instead.
            EXPECT_NE(exceptionDialog, nullptr);
            if (exceptionDialog != nullptr) {
                EXPECT_EQ(exceptionDialog->GetMessageCtrl()->GetValue(), "Failed to create data directory: /nowhere");
                EXPECT_EQ(exceptionDialog->GetContinueButton()->GetLabel(), "Quit");
                EXPECT_TRUE(exceptionDialog->GetContinueButton()->IsShown());
                EXPECT_FALSE(exceptionDialog->GetExitButton()->IsShown());
                EXPECT_EQ(exceptionDialog->GetDefaultItem(), exceptionDialog->GetContinueButton());
            }
            // Counted outside the check for null, so a dialog of another type also adds to the
            // total.
            ++shownCount;
            return 1;
        });
        // The exception is thrown as a pointer, which a handler that catches by reference would
        // not match.
        EXPECT_FALSE(Vantor::Gui::RunShowingExceptions(Vantor::Gui::ExceptionEnds::Program, [] {
            throw new Vantor::wxKException(-1, "Failed to create data directory: /nowhere");
        }));
        EXPECT_EQ(shownCount, 1);
    }

    wxExceptionDlg dialog(nullptr, "the start failed");
    // Called before the modal loop starts. Quit is the Continue button under another label, so
    // clicking it still ends the loop with 1.
    dialog.EndsProgram();
    dialog.CallAfter([&dialog] { ktest::ClickButton(dialog.GetContinueButton()); });
    EXPECT_EQ(dialog.ShowModal(), 1);
}

TEST(ExceptionDialogDeathTest, ExitEndsTheProcessAtOnceWithStatusOneAfterFlushing) {
    // The statement runs in a child process, so the exit does not stop the test run. The pattern's
    // closing $ fails if "never reached" follows the first text.
    EXPECT_EXIT(
        {
            wxExceptionDlg dialog(nullptr, "fatal");
            // Buffered output reaches its stream before the process ends.
            std::fputs("written before exit", stderr);
            dialog.CallAfter([&dialog] { ktest::ClickButton(dialog.GetExitButton()); });
            dialog.ShowModal();
            std::fputs("never reached", stderr);
        },
        ::testing::ExitedWithCode(1), "written before exit$");
}

TEST(ExceptionDialog, RunShowingExceptionsShowsWrapperAndStandardExceptionsOnly) {
    // Keeps the text of the latest dialog after it has gone. An old text would remain if no new
    // dialog came up, so the count is checked beside it.
    wxString shown;
    int shownCount = 0;
    ktest::ModalDialogHandler handler([&](wxDialog *dialog) {
        auto *exceptionDialog = dynamic_cast<wxExceptionDlg *>(dialog);
        EXPECT_NE(exceptionDialog, nullptr);
        if (exceptionDialog != nullptr) {
            shown = exceptionDialog->GetMessageCtrl()->GetValue();
            EXPECT_EQ(exceptionDialog->GetSize(), wxSize(477, 346));
        }
        ++shownCount;
        return 1;
    });

    EXPECT_TRUE(Vantor::Gui::RunShowingExceptions([] {}));
    EXPECT_EQ(shownCount, 0);

    // The messages, without the class of the exception.
    EXPECT_FALSE(Vantor::Gui::RunShowingExceptions([] {
        // The inner exception is the cause. Its message follows on a line of its own, and neither
        // code, -13 or -1, appears in the text.
        throw new Vantor::wxKFormatException(-13, "Failed to read the file",
                                             new Vantor::wxKException(-1, "its header is damaged"));
    }));
    EXPECT_EQ(shownCount, 1);
    EXPECT_EQ(shown, "Failed to read the file\nits header is damaged");

    EXPECT_FALSE(Vantor::Gui::RunShowingExceptions([] { throw std::runtime_error("standard failure"); }));
    EXPECT_EQ(shownCount, 2);
    EXPECT_EQ(shown, "standard failure");

    // An int is neither kind of exception, so it passes through to the caller and the count stays
    // at 2.
    EXPECT_THROW(Vantor::Gui::RunShowingExceptions([] { throw 42; }), int);
    EXPECT_EQ(shownCount, 2);
}

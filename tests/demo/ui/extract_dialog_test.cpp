// The extraction-source dialog: its controls, the source handlers, Execute
// in both modes, and OK with the file, directory and camera sources (the
// file and directory dialogs answered by a modal-dialog hook, or shown and
// given a choice through GTK).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "ExtractDlg.h"
#include "gui_test.hpp"
#include "wxKImages.h"

using Vantor::Samples::ExtractDlg;

namespace {

// Checks the button and then runs the dialog's handler for it. SetValue changes the state without
// sending an event, so the radio event is built here and delivered by hand. HandleWindowEvent
// works synchronously, which lets the tests look at the controls as soon as this returns.
void Select(wxRadioButton *radio) {
    radio->SetValue(true);
    wxCommandEvent event(wxEVT_RADIOBUTTON, radio->GetId());
    event.SetEventObject(radio);
    event.SetInt(1);
    radio->HandleWindowEvent(event);
}

// The enabled flags of the three controls that depend on the chosen source, taken together as one
// snapshot. A snapshot does not follow the dialog, so the tests take a new one after each Select.
struct ControlState {
    bool filter;
    bool camera;
    bool id;
};

ControlState StateOf(const ExtractDlg &dialog) {
    // The values fill ControlState by position. All three are bool, so a changed field order would
    // still compile and would mix up the flags.
    return {dialog.GetFilterText()->IsEnabled(), dialog.GetCameraCombo()->IsEnabled(),
            dialog.GetIdText()->IsEnabled()};
}

}  // namespace

TEST(ExtractDialog, HasItsControlsWithFromFileSelectedAndTheCameraDisabled) {
    ExtractDlg dialog(nullptr, wxArrayString(), 1, wxEmptyString);
    EXPECT_EQ(dialog.GetTitle(), "Extract");
    EXPECT_EQ(dialog.GetId(), 1);
    EXPECT_EQ(dialog.GetFromFileRadio()->GetLabel(), "From File");
    EXPECT_EQ(dialog.GetFromDirectoryRadio()->GetLabel(), "From Directory (use the following file filter)");
    EXPECT_EQ(dialog.GetFromCameraRadio()->GetLabel(), "From Iris Camera (use the following iris camera)");
    EXPECT_TRUE(dialog.GetFromFileRadio()->GetValue());
    EXPECT_FALSE(dialog.GetFromDirectoryRadio()->GetValue());
    EXPECT_FALSE(dialog.GetFromCameraRadio()->IsEnabled());
    EXPECT_EQ(dialog.GetFilterText()->GetValue(), Vantor::Images::KImages::GetOpenFileFilter());
    EXPECT_TRUE(dialog.GetFilterText()->GetValue().Contains("*.bmp")) << dialog.GetFilterText()->GetValue();
    // The text stands in the combo box without being one of its items, hence the count of 0 below.
    EXPECT_EQ(dialog.GetCameraCombo()->GetValue(), "no iris cameras found");
    EXPECT_EQ(dialog.GetCameraCombo()->GetCount(), 0u);
    EXPECT_EQ(dialog.GetIdText()->GetValue(), "id");
    const ControlState state = StateOf(dialog);
    EXPECT_FALSE(state.filter);
    EXPECT_FALSE(state.camera);
    EXPECT_FALSE(state.id);
    // Source type 1 is the file source; the tests below get 2 for the camera. It has nothing to do
    // with the window id 1 passed to the constructor.
    EXPECT_EQ(dialog.GetSourceType(), 1);
    EXPECT_TRUE(dialog.GetFiles().IsEmpty());
    wxWindow *ok = dialog.FindWindow(wxID_OK);
    wxWindow *cancel = dialog.FindWindow(wxID_CANCEL);
    ASSERT_NE(ok, nullptr);
    ASSERT_NE(cancel, nullptr);
    // The label may carry a mnemonic mark, as in "&OK"; stripping it leaves the plain text to
    // compare.
    EXPECT_EQ(wxStripMenuCodes(ok->GetLabel()), "OK");
    EXPECT_EQ(wxStripMenuCodes(cancel->GetLabel()), "Cancel");
    EXPECT_EQ(dialog.GetFileDialog()->GetMessage(), "Choose iris image(s) to extract");
    EXPECT_EQ(dialog.GetFileDialog()->GetWildcard(), Vantor::Images::KImages::GetOpenFileFilterString(true, true));
    EXPECT_TRUE(dialog.GetFileDialog()->HasFlag(wxFD_MULTIPLE));
    EXPECT_EQ(dialog.GetDirDialog()->GetMessage(), "Choose a directory with iris image(s) to extract");
}

TEST(ExtractDialog, SourceHandlersEnableTheControlsOfTheChosenSource) {
    wxArrayString cameras;
    cameras.Add("camera one");
    cameras.Add("camera two");
    ExtractDlg dialog(nullptr, cameras, 1, wxEmptyString);
    EXPECT_TRUE(dialog.GetFromCameraRadio()->IsEnabled());
    EXPECT_EQ(dialog.GetCameraCombo()->GetValue(), "camera one");
    EXPECT_TRUE(dialog.GetCameraCombo()->HasFlag(wxCB_READONLY));

    Select(dialog.GetFromDirectoryRadio());
    ControlState state = StateOf(dialog);
    EXPECT_TRUE(state.filter);
    EXPECT_FALSE(state.camera);
    EXPECT_FALSE(state.id);
    // A text that differs from the default filter, so that the last check can tell a kept text
    // from one that was filled in again.
    dialog.GetFilterText()->SetValue("*.png");

    Select(dialog.GetFromCameraRadio());  // enroll mode after construction
    state = StateOf(dialog);
    EXPECT_FALSE(state.filter);
    EXPECT_TRUE(state.camera);
    EXPECT_TRUE(state.id);
    EXPECT_EQ(dialog.GetSourceType(), 2);

    Select(dialog.GetFromFileRadio());
    state = StateOf(dialog);
    EXPECT_FALSE(state.filter);
    EXPECT_FALSE(state.camera);
    EXPECT_FALSE(state.id);
    EXPECT_EQ(dialog.GetSourceType(), 1);

    // Back to the directory: the filter comes back with its last text.
    Select(dialog.GetFromDirectoryRadio());
    EXPECT_TRUE(dialog.GetFilterText()->IsEnabled());
    EXPECT_EQ(dialog.GetFilterText()->GetValue(), "*.png");
}

// The hook answers for the dialog, so no modal loop runs and what remains visible is the
// preparation Execute does around it: false empties the id text, true puts "id" back. With the
// camera source chosen, the mode also decides whether the id text is enabled.
TEST(ExtractDialog, ExecutePreparesTheIdTextForTheModeAndReturnsTheModalResult) {
    wxArrayString cameras;
    cameras.Add("camera one");
    ExtractDlg dialog(nullptr, cameras, 1, wxEmptyString);
    ktest::ModalDialogHandler handler([](wxDialog *) { return wxID_CANCEL; });
    EXPECT_EQ(dialog.Execute(false), wxID_CANCEL);
    EXPECT_EQ(dialog.GetIdText()->GetValue(), "");
    EXPECT_EQ(dialog.Execute(true), wxID_CANCEL);
    EXPECT_EQ(dialog.GetIdText()->GetValue(), "id");

    Select(dialog.GetFromCameraRadio());
    dialog.Execute(false);
    EXPECT_FALSE(dialog.GetIdText()->IsEnabled());
    dialog.Execute(true);
    EXPECT_TRUE(dialog.GetIdText()->IsEnabled());
}

TEST(ExtractDialog, ACancelledFileOrDirectoryChoiceKeepsTheDialogOpenWithNoFiles) {
    ExtractDlg dialog(nullptr, wxArrayString(), 1, wxEmptyString);
    // Both passes use the same dialog, so the second also shows that Execute works again after a
    // cancelled choice.
    for (wxRadioButton *source : {dialog.GetFromFileRadio(), dialog.GetFromDirectoryRadio()}) {
        Select(source);
        int chooserShown = 0;
        bool stillOpen = false;
        // The hook is called for the dialog itself and for the chooser that OK opens, and tells
        // them apart by address.
        ktest::ModalDialogHandler handler([&](wxDialog *shown) {
            if (shown == &dialog) {
                // Press OK: the chooser is cancelled, then look and cancel.
                dialog.CallAfter([&] {
                    ktest::ClickButton(dialog.FindWindow(wxID_OK));
                    stillOpen = dialog.IsModal();
                    // The cancelled choice leaves the dialog running, so it has to be ended here
                    // or Execute would not return.
                    dialog.EndModal(wxID_CANCEL);
                });
                // wxID_NONE lets the dialog really run. The call queued above needs its event
                // loop, whereas any other value would become the modal result at once.
                return static_cast<int>(wxID_NONE);
            }
            ++chooserShown;
            return static_cast<int>(wxID_CANCEL);
        });
        EXPECT_EQ(dialog.Execute(true), wxID_CANCEL);
        EXPECT_EQ(chooserShown, 1);
        EXPECT_TRUE(stillOpen);
        EXPECT_TRUE(dialog.GetFiles().IsEmpty());
    }
}

TEST(ExtractDialog, OkWithTheCameraSourceListsTheCameraName) {
    wxArrayString cameras;
    cameras.Add("camera one");
    ExtractDlg dialog(nullptr, cameras, 1, wxEmptyString);
    Select(dialog.GetFromCameraRadio());
    ktest::ModalDialogHandler handler([&](wxDialog *shown) {
        // The camera source needs no chooser, so a second dialog reaching the hook fails here.
        EXPECT_EQ(shown, &dialog);
        dialog.CallAfter([&] { ktest::ClickButton(dialog.FindWindow(wxID_OK)); });
        return static_cast<int>(wxID_NONE);
    });
    EXPECT_EQ(dialog.Execute(true), wxID_OK);
    EXPECT_EQ(dialog.GetSourceType(), 2);
    ASSERT_EQ(dialog.GetFiles().GetCount(), 1u);
    EXPECT_EQ(dialog.GetFiles()[0], "camera one");
}

namespace {

// What a user's click in the GTK chooser does: selects the file-system name
// (bytes) in the chooser widget. Looked up in the loaded GTK library, as the
// program reads the choice back.
bool SelectInChooser(wxWindow *chooser, const std::string &bytes) {
    using Select = int (*)(void *chooser, const char *filename);
    // Looking the function up at run time needs no GTK headers or link dependency here. If the
    // symbol is not loaded the result is null, and the function returns false.
    const auto select = reinterpret_cast<Select>(dlsym(RTLD_DEFAULT, "gtk_file_chooser_select_filename"));
    if (select == nullptr || !select(chooser->GetHandle(), bytes.c_str())) return false;
    ktest::PumpEventsFor(300);  // the chooser lists the folder
    return true;
}

}  // namespace

// A name that is not UTF-8 (Latin-1 bytes) chosen in the file dialog, and a
// folder of such a name chosen in the folder dialog, reach the file list
// with their bytes unchanged (the toolkit's own answer would be empty).
TEST(ExtractDialog, NamesThatAreNotUtf8ComeFromBothChoosersByteForByte) {
    const std::string home = ktest::MakeTempFolder("extract_names_");
    // In Latin-1 the byte E9 is a whole letter, but in UTF-8 it opens a three-byte sequence. Here
    // "t", "." or "/" follows it, or the name ends, so neither name is valid UTF-8.
    const std::string folder = home + "/dossier-\xe9", file = folder + "/latin1-\xe9t\xe9.bmp";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    { std::ofstream(file) << "BM"; }
    ExtractDlg dialog(nullptr, wxArrayString(), 1, wxEmptyString);
    // Both cases must end with the same single file: the first chooses it directly, the second
    // chooses its folder, where the .bmp ending lets the default filter find it.
    const struct {
        wxRadioButton *source;
        wxWindow *chooser;
        std::string selected;
    } cases[] = {{dialog.GetFromFileRadio(), dialog.GetFileDialog(), file},
                 {dialog.GetFromDirectoryRadio(), dialog.GetDirDialog(), folder}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.selected);
        Select(c.source);
        bool selected = false;
        ktest::ModalDialogHandler handler([&](wxDialog *shown) {
            if (shown == &dialog) {
                dialog.CallAfter([&] { ktest::ClickButton(dialog.FindWindow(wxID_OK)); });
                return static_cast<int>(wxID_NONE);
            }
            // The folder dialog starts in the parent, so that the folder to select is one of the
            // entries it lists.
            if (shown == c.chooser && c.source == dialog.GetFromDirectoryRadio()) {
                static_cast<wxDirDialog *>(shown)->SetPath(wxString(home.c_str(), *wxConvFileName));
            }
            // Returning wxID_OK below skips the chooser's own modal loop, so it is shown by hand
            // and given time to load before the selection.
            shown->Show();
            ktest::PumpEventsFor(300);
            selected = SelectInChooser(shown, c.selected);
            shown->Hide();
            // The program now reads the choice from the chooser as if the user had accepted it.
            return static_cast<int>(wxID_OK);
        });
        EXPECT_EQ(dialog.Execute(true), wxID_OK);
        EXPECT_TRUE(selected);
        ASSERT_EQ(dialog.GetFiles().GetCount(), 1u);
        // fn_str() turns the name back into file-system bytes, so this compares bytes and not
        // converted text.
        EXPECT_EQ(std::string(dialog.GetFiles()[0].fn_str()), file);
    }
    ktest::RemoveFolder(home);
}

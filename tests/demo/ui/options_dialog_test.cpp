// The options dialog: its pages, controls and initial values, the
// conversions it shows (FAR text, rotation in degrees, speed by name), OK
// with a valid and an invalid FAR, Reset, Cancel and the close request; and
// the Options command: changed options apply at once to the extractor and
// the matcher and are in the settings file before the program ends, an OK
// without changes and a Cancel change nothing.
#include <gtest/gtest.h>

#include <wx/fileconf.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>

#include <memory>

#include "CorvaneFrm.h"
#include "DataDirectory.h"
#include "KEExtractor.h"
#include "KParameter.h"
#include "OptionsDlg.h"
#include "SampleOptions.h"
#include "gui_test.hpp"

using Vantor::Samples::CurrentOptions;
using Vantor::Samples::DefaultOptions;
using Vantor::Samples::OptionsDlg;
using Vantor::Samples::SampleOptions;

namespace {

// Fixture with a config store in a fresh folder and the options loaded from it, but no window:
// each test builds the dialog or frame it needs. CurrentOptions and DefaultOptions are globals
// shared by the tests, the dialog and the Options command.
class Options : public ::testing::Test {
protected:
    void SetUp() override {
        m_home = ktest::MakeTempFolder("options_");
        ASSERT_FALSE(m_home.empty());
        Vantor::Samples::InitDataDirectoryAndConfig(wxString(m_home) + "/.DemoWX", "DemoWX");
        Vantor::Samples::ReadDefaultOptions();
        Vantor::Samples::LoadOptions(CurrentOptions);
    }

    void TearDown() override {
        // The store is released before its folder is removed, so it no longer refers to a file
        // there.
        Vantor::Samples::ReleaseConfig();
        ktest::RemoveFolder(m_home);
        // The tests change this global, so it is put back for whatever runs next in the same
        // process.
        CurrentOptions = DefaultOptions;
    }

    static wxString SettingsFile() {
        return Vantor::Samples::SettingsFilePath(Vantor::Samples::GetDataDirectory(), "DemoWX");
    }

    // The options a fresh start would load from the settings file as it is
    // on disk now.
    static SampleOptions OptionsInSettingsFile() {
        // A second config object opened on the same path reads what is on disk, not values that
        // the installed store may still hold only in memory.
        wxFileConfig file(wxEmptyString, wxEmptyString, SettingsFile(), wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
        // LoadOptions reads through the installed global config, so the local one takes its place
        // for the call. Set returns the previous object, which must be put back before the local
        // one goes out of scope, or the global pointer would dangle.
        wxConfigBase *installed = wxConfigBase::Set(&file);
        SampleOptions loaded;
        Vantor::Samples::LoadOptions(loaded);
        wxConfigBase::Set(installed);
        return loaded;
    }

    std::string m_home;
};

// Options that differ from the defaults in every field, each within what
// the controls can show exactly.
SampleOptions ChangedOptions() {
    SampleOptions o;
    // The check boxes are negated instead of given fixed values, so they differ from the defaults
    // whatever those are.
    o.SaveImages = !DefaultOptions.SaveImages;
    o.FilenameAsTemplateId = !DefaultOptions.FilenameAsTemplateId;
    o.Deinterlace = !DefaultOptions.Deinterlace;
    // All four radii lie within the 10 to 256 of the spin controls, and each "from" is below its
    // "to", so neither the dialog nor the extractor alters them.
    o.InnerBoundaryFrom = 30;
    o.InnerBoundaryTo = 90;
    o.OuterBoundaryFrom = 100;
    o.OuterBoundaryTo = 200;
    // A threshold of 60 corresponds to a FAR of 0.001%, which the text field shows without loss;
    // 256 below is exactly the "High" speed.
    o.MatchingThreshold = 60;
    o.MatchingSpeed = 256;
    o.MaximalRotation = 64;  // the matcher keeps even values as they are
    return o;
}

// Puts options into the controls as a user would, through the dialog's
// displayed units.
void EnterOptions(OptionsDlg &dialog, const SampleOptions &o) {
    dialog.GetSaveImagesCheck()->SetValue(o.SaveImages);
    dialog.GetFilenameAsTemplateIdCheck()->SetValue(o.FilenameAsTemplateId);
    dialog.GetDeinterlaceCheck()->SetValue(o.Deinterlace);
    dialog.GetInnerBoundaryFromSpin()->SetValue(o.InnerBoundaryFrom);
    dialog.GetInnerBoundaryToSpin()->SetValue(o.InnerBoundaryTo);
    dialog.GetOuterBoundaryFromSpin()->SetValue(o.OuterBoundaryFrom);
    dialog.GetOuterBoundaryToSpin()->SetValue(o.OuterBoundaryTo);
    // The FAR field takes text, so the threshold is formatted first. For 60 the text must read
    // back as 60, which the round trip in a later test relies on.
    dialog.GetFarCombo()->SetValue(Vantor::Samples::FormatFar(o.MatchingThreshold));
    // The slider works in degrees, with 180 degrees equal to 128 units: 64 units become 64 * 180 /
    // 128 = 90 degrees.
    dialog.GetMaximalRotationSlider()->SetValue(Vantor::Samples::RotationToSlider(o.MaximalRotation));
    dialog.GetMatchingSpeedCombo()->SetSelection(
        Vantor::Samples::FindNearestSpeedIndex(Vantor::Samples::kMatchingSpeedTable, o.MatchingSpeed));
}

std::unique_ptr<OptionsDlg> MakeDialog() {
    // With no parent window to delete it, the dialog belongs to the unique pointer alone.
    return std::make_unique<OptionsDlg>(nullptr, wxID_ANY, "Options");
}

// The live parameters of an extractor and a matcher, as options.
SampleOptions Applied(Vantor::Biometrics::wxKEExtractor &extractor, Vantor::wxKObject &matcher) {
    // The binding names the part and the id of each matcher parameter, so the matcher is asked
    // with the same addresses that are used when options are applied to it.
    const Vantor::Samples::MatcherBinding &binding = Vantor::Samples::DemoMatcherBinding();
    SampleOptions o;
    o.Deinterlace = extractor.GetParameterAsBool(KEEP_DEINTERLACE);
    o.InnerBoundaryFrom = extractor.GetParameterAsInt32(KEEP_INNER_BOUNDARY_FROM);
    o.InnerBoundaryTo = extractor.GetParameterAsInt32(KEEP_INNER_BOUNDARY_TO);
    o.OuterBoundaryFrom = extractor.GetParameterAsInt32(KEEP_OUTER_BOUNDARY_FROM);
    o.OuterBoundaryTo = extractor.GetParameterAsInt32(KEEP_OUTER_BOUNDARY_TO);
    const Vantor::wxKNativeType type = matcher.GetNativeType();
    type.GetParameter(&matcher, binding.matchingThreshold.part, binding.matchingThreshold.id, &o.MatchingThreshold,
                      kptInt32);
    type.GetParameter(&matcher, binding.matchingSpeed.part, binding.matchingSpeed.id, &o.MatchingSpeed, kptInt32);
    // The rotation is a byte parameter, unlike the two 32-bit ones above. It is read into a byte
    // and then widened, so that the type asked for matches the size of the buffer.
    KUInt8 rotation = 0;
    type.GetParameter(&matcher, binding.maximalRotation.part, binding.maximalRotation.id, &rotation, kptByte);
    o.MaximalRotation = rotation;
    // SaveImages and FilenameAsTemplateId are not parameters of either object and keep their
    // constructed values, so the result must not be compared with a full set of options as a
    // whole.
    return o;
}

// The fields that reach the libraries.
void ExpectAppliedEqual(const SampleOptions &applied, const SampleOptions &o) {
    // Compared field by field because the two options that Applied does not read would make a
    // whole comparison meaningless.
    EXPECT_EQ(applied.Deinterlace, o.Deinterlace);
    EXPECT_EQ(applied.InnerBoundaryFrom, o.InnerBoundaryFrom);
    EXPECT_EQ(applied.InnerBoundaryTo, o.InnerBoundaryTo);
    EXPECT_EQ(applied.OuterBoundaryFrom, o.OuterBoundaryFrom);
    EXPECT_EQ(applied.OuterBoundaryTo, o.OuterBoundaryTo);
    EXPECT_EQ(applied.MatchingThreshold, o.MatchingThreshold);
    EXPECT_EQ(applied.MatchingSpeed, o.MatchingSpeed);
    EXPECT_EQ(applied.MaximalRotation, o.MaximalRotation);
}

HKObject NewExtractorHandle() {
    HKObject handle = nullptr;
    // Not fatal, because a fatal assertion cannot be used in a function that returns a value; on
    // failure the caller gets whatever the handle then holds.
    EXPECT_GE(KEExtractorCreate(&handle), 0);
    return handle;
}

// The static texts of a window's children, in order.
std::vector<wxString> Labels(wxWindow *page) {
    std::vector<wxString> labels;
    // Only direct children are visited, in the order they were added to the page. Check boxes are
    // not static texts, so their captions do not show up in the list.
    for (wxWindow *child : page->GetChildren()) {
        if (auto *text = dynamic_cast<wxStaticText *>(child)) {
            labels.push_back(text->GetLabel());
        }
    }
    return labels;
}

std::vector<wxString> Strings(const wxComboBox *combo) {
    std::vector<wxString> strings;
    for (const wxString &s : combo->GetStrings()) {
        strings.push_back(s);
    }
    return strings;
}

}  // namespace

TEST_F(Options, HasTwoPagesWithTheirControlsRangesAndButtons) {
    OptionsDlg dialog(nullptr, wxID_ANY, "Options", wxDefaultPosition, OptionsDlg::DefaultSize(),
                      OptionsDlg::DefaultStyle());
    EXPECT_EQ(dialog.GetTitle(), "Options");
    EXPECT_EQ(dialog.GetName(), "dialog");
    EXPECT_EQ(dialog.GetSize(), wxSize(450, 600));
    EXPECT_EQ(dialog.GetMinSize(), wxSize(300, 500));
    EXPECT_FALSE(dialog.HasFlag(wxCLOSE_BOX));

    wxNotebook *notebook = dialog.GetNotebook();
    ASSERT_EQ(notebook->GetPageCount(), 2u);
    EXPECT_EQ(notebook->GetPageText(0), "Enrollment");
    EXPECT_EQ(notebook->GetPageText(1), "Matching");
    EXPECT_EQ(notebook->GetSelection(), 0);
    EXPECT_EQ(Labels(notebook->GetPage(0)),
              (std::vector<wxString>{"Inner boundary radius from:", "Inner boundary radius to:",
                                     "Outer boundary radius from:", "Outer boundary radius to:"}));
    EXPECT_EQ(Labels(notebook->GetPage(1)), (std::vector<wxString>{"FAR:", "Maximal rotation:", "Matching speed:"}));

    EXPECT_EQ(dialog.GetSaveImagesCheck()->GetLabel(), "Save images to database");
    EXPECT_TRUE(dialog.GetSaveImagesCheck()->IsShown());
    EXPECT_EQ(dialog.GetFilenameAsTemplateIdCheck()->GetLabel(), "Use filename as template id");
    // The box exists and takes part in SetOptions and GetOptions, but the user does not see it.
    EXPECT_FALSE(dialog.GetFilenameAsTemplateIdCheck()->IsShown());
    EXPECT_EQ(dialog.GetDeinterlaceCheck()->GetLabel(), "Deinterlace");
    for (wxSpinCtrl *spin : {dialog.GetInnerBoundaryFromSpin(), dialog.GetInnerBoundaryToSpin(),
                             dialog.GetOuterBoundaryFromSpin(), dialog.GetOuterBoundaryToSpin()}) {
        EXPECT_EQ(spin->GetMin(), 10);
        EXPECT_EQ(spin->GetMax(), 256);
        EXPECT_TRUE(spin->HasFlag(wxSP_ARROW_KEYS));
        // Values outside the range are pulled to its nearer end: 300 becomes 256 and 1 becomes 10.
        // This is why an option of 5 is later shown as 10.
        spin->SetValue(300);
        EXPECT_EQ(spin->GetValue(), 256);
        spin->SetValue(1);
        EXPECT_EQ(spin->GetValue(), 10);
    }

    wxComboBox *far = dialog.GetFarCombo();
    // Before SetOptions is called the dialog shows no options at all: the FAR is empty and the
    // slider stands at 0.
    EXPECT_EQ(far->GetValue(), "");
    EXPECT_FALSE(far->HasFlag(wxCB_READONLY));
    EXPECT_EQ(Strings(far), (std::vector<wxString>{"0.1%", "0.01%", "0.001%", "0.0001%"}));
    wxSlider *rotation = dialog.GetMaximalRotationSlider();
    EXPECT_EQ(rotation->GetMin(), 0);
    EXPECT_EQ(rotation->GetMax(), 180);
    EXPECT_EQ(rotation->GetValue(), 0);
    EXPECT_EQ(rotation->GetWindowStyleFlag() & (wxSL_HORIZONTAL | wxSL_AUTOTICKS | wxSL_LABELS),
              wxSL_HORIZONTAL | wxSL_AUTOTICKS | wxSL_LABELS);
    wxComboBox *speed = dialog.GetMatchingSpeedCombo();
    EXPECT_TRUE(speed->HasFlag(wxCB_READONLY));
    EXPECT_EQ(Strings(speed), (std::vector<wxString>{"Low", "Medium", "High"}));

    auto *ok = wxDynamicCast(dialog.FindWindow(wxID_OK), wxButton);
    auto *cancel = wxDynamicCast(dialog.FindWindow(wxID_CANCEL), wxButton);
    auto *reset = wxDynamicCast(dialog.FindWindow(wxID_RESET), wxButton);
    ASSERT_NE(ok, nullptr);
    ASSERT_NE(cancel, nullptr);
    ASSERT_NE(reset, nullptr);
    EXPECT_EQ(wxID_OK, 5100);
    EXPECT_EQ(wxID_RESET, 5111);
    // Laid out: the first page's controls are on screen, inside the dialog,
    // and the buttons sit below the notebook.
    dialog.Show();
    // Positions on the screen mean something only after the dialog has been shown and its layout
    // events have run.
    ktest::PumpEvents();
    // The element type is spelled out because the getters return pointers to different control
    // classes, from which a braced list could not deduce one.
    for (wxWindow *control : std::initializer_list<wxWindow *>{
             dialog.GetSaveImagesCheck(), dialog.GetDeinterlaceCheck(), dialog.GetInnerBoundaryFromSpin(),
             dialog.GetOuterBoundaryToSpin()}) {
        const wxRect rect = control->GetScreenRect();
        EXPECT_GT(rect.width, 10);
        EXPECT_GT(rect.height, 10);
        EXPECT_TRUE(dialog.GetScreenRect().Contains(rect)) << control->GetLabel();
    }
    EXPECT_LT(dialog.GetDeinterlaceCheck()->GetScreenRect().y, dialog.GetInnerBoundaryFromSpin()->GetScreenRect().y);
    // GetBottom is the last row that still belongs to the notebook, so with the - 1 the button may
    // start on that row but not above it. For a notebook covering rows 0 to 499 the button must
    // start at 499 or lower.
    EXPECT_GT(ok->GetScreenRect().y, notebook->GetScreenRect().GetBottom() - 1);
    dialog.Hide();
    EXPECT_EQ(ok->GetLabel(), "&OK");
    EXPECT_EQ(cancel->GetLabel(), "&Cancel");
    EXPECT_EQ(reset->GetLabel(), "Reset");
}

TEST_F(Options, ShowsTheDefaultsInDisplayUnitsAndGivesThemBackUnchanged) {
    // The defaults the libraries report.
    EXPECT_EQ(DefaultOptions.InnerBoundaryFrom, 20);
    EXPECT_EQ(DefaultOptions.InnerBoundaryTo, 80);
    EXPECT_EQ(DefaultOptions.OuterBoundaryFrom, 70);
    EXPECT_EQ(DefaultOptions.OuterBoundaryTo, 145);
    EXPECT_EQ(DefaultOptions.MatchingThreshold, 48);
    EXPECT_EQ(DefaultOptions.MaximalRotation, 10);

    auto dialog = MakeDialog();
    dialog->SetOptions(DefaultOptions);
    EXPECT_EQ(dialog->GetSaveImagesCheck()->GetValue(), DefaultOptions.SaveImages);
    EXPECT_EQ(dialog->GetFilenameAsTemplateIdCheck()->GetValue(), DefaultOptions.FilenameAsTemplateId);
    EXPECT_EQ(dialog->GetDeinterlaceCheck()->GetValue(), DefaultOptions.Deinterlace);
    EXPECT_EQ(dialog->GetInnerBoundaryFromSpin()->GetValue(), 20);
    EXPECT_EQ(dialog->GetInnerBoundaryToSpin()->GetValue(), 80);
    EXPECT_EQ(dialog->GetOuterBoundaryFromSpin()->GetValue(), 70);
    EXPECT_EQ(dialog->GetOuterBoundaryToSpin()->GetValue(), 145);
    // Twelve units of threshold stand for a factor of ten in FAR: 48 / 12 = 4 gives 10 to the
    // power -4, which is 0.01%.
    EXPECT_EQ(dialog->GetFarCombo()->GetValue(), "0.01%");
    // 10 units are 10 * 180 / 128 = 14.06 degrees, shown as 14.
    EXPECT_EQ(dialog->GetMaximalRotationSlider()->GetValue(), 14);
    EXPECT_EQ(dialog->GetMatchingSpeedCombo()->GetValue(), "Low");
    // Untouched, every value comes back as it was given: the rotation of 10
    // shows as 14 degrees and still reads 10.
    EXPECT_EQ(dialog->GetOptions(), DefaultOptions);

    // Values the controls cannot show exactly come back unchanged too.
    SampleOptions odd = DefaultOptions;
    // 200 is not in the speed table; it is 56 away from 256 but 72 away from 128, so "High" is
    // shown.
    odd.MatchingSpeed = 200;
    // This threshold means a FAR far too small for the text field, so reading the text again could
    // not restore 150. GetOptions therefore has to return the given value for a control nobody
    // touched.
    odd.MatchingThreshold = 150;
    odd.MaximalRotation = 7;
    // Below the spin control's minimum of 10: the control shows 10, yet 5 must come back.
    odd.InnerBoundaryFrom = 5;
    dialog->SetOptions(odd);
    EXPECT_EQ(dialog->GetMatchingSpeedCombo()->GetValue(), "High");
    EXPECT_EQ(dialog->GetInnerBoundaryFromSpin()->GetValue(), 10);
    EXPECT_EQ(dialog->GetOptions(), odd);
    // 192 lies exactly halfway between 128 and 256; the tie goes to the slower entry.
    odd.MatchingSpeed = 192;
    dialog->SetOptions(odd);
    EXPECT_EQ(dialog->GetMatchingSpeedCombo()->GetValue(), "Medium");
    EXPECT_EQ(dialog->GetOptions(), odd);
}

TEST_F(Options, ReadsChangedControlsThroughTheConversions) {
    auto dialog = MakeDialog();
    dialog->SetOptions(DefaultOptions);
    EnterOptions(*dialog, ChangedOptions());
    // Works only because ChangedOptions picks values that each control can show exactly; anything
    // else would come back rounded or clamped.
    EXPECT_EQ(dialog->GetOptions(), ChangedOptions());

    struct SliderCase {
        int degrees;
        KInt32 rotation;
    };
    // Degrees turn into units as degrees * 128 / 180, so 45 gives 32 and the full 180 gives 128.
    for (const SliderCase &c : {SliderCase{0, 0}, SliderCase{180, 128}, SliderCase{90, 64}, SliderCase{45, 32}}) {
        dialog->SetOptions(DefaultOptions);
        dialog->GetMaximalRotationSlider()->SetValue(c.degrees);
        EXPECT_EQ(dialog->GetOptions().MaximalRotation, c.rotation) << c.degrees;
    }
    struct FarCase {
        const char *text;
        KInt32 threshold;
    };
    // The number is a percentage with or without the sign, and a leading space is accepted. 0.001%
    // is 10 to the power -5, so 12 * 5 = 60. A FAR above 100% would give a negative threshold and
    // is held at 0; a FAR of zero has no logarithm and gives 1224.
    for (const FarCase &c : {FarCase{"1e-3%", 60}, FarCase{" 0.001", 60}, FarCase{"0.1%", 36}, FarCase{"200%", 0},
                             FarCase{"0", 1224}}) {
        // Starting from the defaults each time keeps one case from leaning on the control values
        // left by the case before.
        dialog->SetOptions(DefaultOptions);
        dialog->GetFarCombo()->SetValue(c.text);
        EXPECT_EQ(dialog->GetOptions().MatchingThreshold, c.threshold) << c.text;
    }
    dialog->SetOptions(DefaultOptions);
    dialog->GetMatchingSpeedCombo()->SetSelection(1);
    EXPECT_EQ(dialog->GetOptions().MatchingSpeed, 128);
}

TEST_F(Options, OkRefusesAnInvalidFarWithTheMessageAndAcceptsAValidOne) {
    auto dialog = MakeDialog();
    SampleOptions given = DefaultOptions;
    // Different from the default of 48, so that a refused text going back to the default "0.01%"
    // can be told from one going back to the given "0.001%".
    given.MatchingThreshold = 60;
    dialog->SetOptions(given);

    std::vector<wxString> messages;
    // Message boxes are recorded and answered with OK. For the options dialog itself wxID_NONE is
    // returned, which leaves it to run its own modal loop, where the queued clicks reach it.
    ktest::ModalDialogHandler handler([&](wxDialog *shown) -> int {
        if (auto *box = dynamic_cast<wxMessageDialog *>(shown)) {
            messages.push_back(box->GetCaption() + "|" + box->GetMessage());
            return wxID_OK;
        }
        return wxID_NONE;
    });
    wxButton *ok = wxDynamicCast(dialog->FindWindow(wxID_OK), wxButton);
    ASSERT_NE(ok, nullptr);
    // Each refused text resets the FAR to the default and leaves the dialog
    // open; the other controls keep what was entered.
    std::vector<wxString> farsSeen;
    // ShowModal blocks, so the user's actions are queued beforehand and run inside its loop. The
    // captured references stay valid because ShowModal returns before the locals go.
    dialog->CallAfter([&] {
        dialog->GetMaximalRotationSlider()->SetValue(90);
        // A space between number and sign, an empty field and plain letters are each refused,
        // although a space before the number is accepted.
        for (const char *bad : {"0.001 %", "", "abc"}) {
            dialog->GetFarCombo()->SetValue(bad);
            ktest::ClickButton(ok);
            farsSeen.push_back(dialog->GetFarCombo()->GetValue());
        }
        // A valid text has to come last, since the modal loop ends only when OK accepts the FAR:
        // 0.0001% is 10 to the power -6, a threshold of 72.
        dialog->GetFarCombo()->SetValue("0.0001%");
        ktest::ClickButton(ok);
    });
    EXPECT_EQ(dialog->ShowModal(), wxID_OK);
    EXPECT_EQ(messages, std::vector<wxString>(3, "Message|Matching FAR value is invalid. Reseting to default."));
    EXPECT_EQ(farsSeen, std::vector<wxString>(3, "0.01%"));
    const SampleOptions taken = dialog->GetOptions();
    EXPECT_EQ(taken.MatchingThreshold, 72);
    // The 90 degrees set before the first refused OK are still there after three refusals, and
    // read as 64.
    EXPECT_EQ(taken.MaximalRotation, 64);
}

TEST_F(Options, ResetPutsBackTheDefaultsAndCancelOrCloseEndTheLoopWithoutOk) {
    auto dialog = MakeDialog();
    dialog->SetOptions(ChangedOptions());
    // Without a difference to begin with, the check after Reset would prove nothing.
    ASSERT_NE(dialog->GetOptions(), DefaultOptions);
    wxButton *reset = wxDynamicCast(dialog->FindWindow(wxID_RESET), wxButton);
    ASSERT_NE(reset, nullptr);
    ktest::ClickButton(reset);
    EXPECT_EQ(dialog->GetOptions(), DefaultOptions);
    EXPECT_EQ(dialog->GetFilenameAsTemplateIdCheck()->GetValue(), DefaultOptions.FilenameAsTemplateId);
    EXPECT_EQ(dialog->GetFarCombo()->GetValue(), "0.01%");

    wxButton *cancel = wxDynamicCast(dialog->FindWindow(wxID_CANCEL), wxButton);
    ASSERT_NE(cancel, nullptr);
    dialog->CallAfter([&] { ktest::ClickButton(cancel); });
    EXPECT_EQ(dialog->ShowModal(), wxID_CANCEL);
    // A close request ends the loop too and leaves the window to its owner,
    // which can show it again.
    for (int round = 0; round < 2; ++round) {
        // The second round shows that the first close request only ended the modal loop: the same
        // dialog object can be shown and closed again.
        dialog->CallAfter([&] { dialog->Close(); });
        EXPECT_EQ(dialog->ShowModal(), wxID_CANCEL);
        EXPECT_FALSE(dialog->IsBeingDeleted());
        EXPECT_FALSE(dialog->IsShown());
    }
}

TEST_F(Options, ChangedOptionsApplyAtOnceAndAreInTheSettingsFileUnchangedOnesOrCancelChangeNothing) {
    Vantor::Biometrics::wxKEExtractor extractor(NewExtractorHandle(), true);
    std::unique_ptr<Vantor::wxKObject> matcher = Vantor::Samples::CreateMatcher(Vantor::Samples::DemoMatcherBinding());
    // Both objects start from CurrentOptions, so the check after Cancel compares with a known
    // state and not with whatever they were created with.
    Vantor::Samples::ApplyExtractorOptions(extractor, CurrentOptions);
    Vantor::Samples::ApplyMatcherOptions(*matcher, Vantor::Samples::DemoMatcherBinding(), CurrentOptions);
    ASSERT_EQ(CurrentOptions, DefaultOptions);

    int shown = 0;
    // Stands for what the user does in the dialog and is replaced before each step. It must be set
    // before the command runs, because calling an empty function object throws.
    std::function<int(OptionsDlg &)> act;
    ktest::ModalDialogHandler handler([&](wxDialog *dialog) -> int {
        auto *options = dynamic_cast<OptionsDlg *>(dialog);
        EXPECT_NE(options, nullptr);
        if (options == nullptr) {
            return wxID_CANCEL;
        }
        ++shown;
        EXPECT_EQ(options->GetTitle(), "Options");
        // Whichever step is running, the dialog must open with the options in force, including
        // those that the controls cannot show exactly.
        EXPECT_EQ(options->GetOptions(), CurrentOptions);
        return act(*options);
    });

    // Cancel after changing everything: nothing changes, nothing is written.
    act = [](OptionsDlg &dialog) {
        EnterOptions(dialog, ChangedOptions());
        return wxID_CANCEL;
    };
    EXPECT_TRUE(Vantor::Samples::ExecuteOptionsCommand(nullptr, extractor, *matcher).IsEmpty());
    EXPECT_EQ(CurrentOptions, DefaultOptions);
    ExpectAppliedEqual(Applied(extractor, *matcher), DefaultOptions);
    // The new folder held no settings file, and neither loading the options nor a cancelled dialog
    // may create one.
    EXPECT_FALSE(wxFileExists(SettingsFile()));

    // OK after changing everything: applied at once and written.
    act = [](OptionsDlg &dialog) {
        EnterOptions(dialog, ChangedOptions());
        return wxID_OK;
    };
    EXPECT_TRUE(Vantor::Samples::ExecuteOptionsCommand(nullptr, extractor, *matcher).IsEmpty());
    EXPECT_EQ(CurrentOptions, ChangedOptions());
    ExpectAppliedEqual(Applied(extractor, *matcher), ChangedOptions());
    // The config store is still open here, so the file shows that the command itself wrote the
    // options and did not leave that to the end of the program.
    ASSERT_TRUE(wxFileExists(SettingsFile()));
    EXPECT_EQ(OptionsInSettingsFile(), ChangedOptions());

    // OK without changes, from options the controls cannot show exactly
    // (10 shows as 14 degrees, 150 as a FAR of "0%"): every value stays as
    // it was.
    SampleOptions odd = DefaultOptions;
    odd.MaximalRotation = 10;
    odd.MatchingSpeed = 128;
    odd.MatchingThreshold = 150;
    CurrentOptions = odd;
    act = [](OptionsDlg &) { return wxID_OK; };
    // Repeating the OK would bring out any drift from converting a value to display units and
    // back, which a single round might hide.
    for (int round = 0; round < 3; ++round) {
        EXPECT_TRUE(Vantor::Samples::ExecuteOptionsCommand(nullptr, extractor, *matcher).IsEmpty());
        EXPECT_EQ(CurrentOptions, odd);
        ExpectAppliedEqual(Applied(extractor, *matcher), odd);
        EXPECT_EQ(OptionsInSettingsFile(), odd);
    }
    // One cancelled dialog, one OK with changes and three without: 1 + 1 + 3 = 5, so no command
    // skipped its dialog or opened a second one.
    EXPECT_EQ(shown, 5);
}

TEST_F(Options, ARefusedBoundaryPairFallsBackToItsDefaultsWithANote) {
    Vantor::Biometrics::wxKEExtractor extractor(NewExtractorHandle(), true);
    std::unique_ptr<Vantor::wxKObject> matcher = Vantor::Samples::CreateMatcher(Vantor::Samples::DemoMatcherBinding());
    ktest::ModalDialogHandler handler([](wxDialog *dialog) -> int {
        auto *options = dynamic_cast<OptionsDlg *>(dialog);
        if (options == nullptr) {
            return wxID_CANCEL;
        }
        // The dialog does not keep "from" below "to"; the extractor refuses.
        options->GetInnerBoundaryFromSpin()->SetValue(120);
        // Both 120 and 40 lie within the spin range and are taken as entered; only their order is
        // wrong, and that is noticed when the options are applied.
        options->GetInnerBoundaryToSpin()->SetValue(40);
        return wxID_OK;
    });
    const wxArrayString notes = Vantor::Samples::ExecuteOptionsCommand(nullptr, extractor, *matcher);
    // One note for each end: the pair is refused together, so both values fall back even though 40
    // alone would be a possible radius. The check is fatal because the notes are indexed next.
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0], "option Enroll/InnerBoundaryFrom = 120 is not accepted; using the default 20\n");
    EXPECT_EQ(notes[1], "option Enroll/InnerBoundaryTo = 40 is not accepted; using the default 80\n");
    EXPECT_EQ(CurrentOptions.InnerBoundaryFrom, DefaultOptions.InnerBoundaryFrom);
    EXPECT_EQ(CurrentOptions.InnerBoundaryTo, DefaultOptions.InnerBoundaryTo);
    EXPECT_EQ(extractor.GetParameterAsInt32(KEEP_INNER_BOUNDARY_FROM), DefaultOptions.InnerBoundaryFrom);
    // The file holds the corrected pair, not the refused 120 and 40, so a later start does not
    // meet the same refusal again.
    EXPECT_EQ(OptionsInSettingsFile(), CurrentOptions);
}

TEST_F(Options, TheMainWindowsOptionsCommandTakesTheOptionsAndTheyOutliveARestart) {
    auto *frame = new Vantor::Samples::CorvaneFrm(nullptr, 1, wxEmptyString);
    frame->Show();
    ktest::PumpEvents();
    wxWindow *parent = nullptr;
    ktest::ModalDialogHandler handler([&](wxDialog *dialog) -> int {
        auto *options = dynamic_cast<OptionsDlg *>(dialog);
        // If the wrong dialog appears, it is cancelled and parent stays null, so the comparison
        // with the frame below fails.
        if (options == nullptr) {
            return wxID_CANCEL;
        }
        parent = options->GetParent();
        EXPECT_EQ(options->GetSize(), wxSize(450, 600));
        options->GetMaximalRotationSlider()->SetValue(90);
        options->GetFarCombo()->SetValue("0.001%");
        return wxID_OK;
    });
    wxCommandEvent event(wxEVT_MENU, Vantor::Samples::CorvaneFrm::ID_OPTIONS);
    event.SetEventObject(frame);
    frame->HandleWindowEvent(event);
    EXPECT_EQ(parent, frame);
    EXPECT_EQ(CurrentOptions.MaximalRotation, 64);
    EXPECT_EQ(CurrentOptions.MatchingThreshold, 60);
    // "not accepted" is the wording of the note for a refused option, so its absence from the log
    // means that both new values were taken.
    EXPECT_FALSE(frame->GetLog()->GetValue().Contains("not accepted")) << frame->GetLog()->GetValue();
    frame->Destroy();
    // The frame has to be really gone before the store is released below, as it would be at the
    // end of the program.
    ktest::PumpEvents();

    // A restart: the store goes, the options are loaded again from the file.
    const SampleOptions taken = CurrentOptions;
    Vantor::Samples::ReleaseConfig();
    // Wiping the global makes sure that the values compared at the end were read from the settings
    // file and are not left over in memory.
    CurrentOptions = SampleOptions();
    Vantor::Samples::InitDataDirectoryAndConfig(wxString(m_home) + "/.DemoWX", "DemoWX");
    EXPECT_TRUE(Vantor::Samples::LoadOptions(CurrentOptions).IsEmpty());
    EXPECT_EQ(CurrentOptions, taken);
}

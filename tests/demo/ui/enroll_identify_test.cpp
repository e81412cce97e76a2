// Enrollment on the worker thread and identification in the main window,
// driven by menu events with a stand-in for the extraction-source dialog:
// log lines in order and colour, templates and images in the database,
// the probe's own template listed first, the buttons disabled while the
// worker runs, and a close during an enrollment.
#include <gtest/gtest.h>

#include <wx/image.h>
#include <wx/stopwatch.h>

#include <fstream>

#include "CorvaneFrm.h"
#include "DataDirectory.h"
#include "SampleOptions.h"
#include "gui_test.hpp"
#include "wxExceptionDlg.h"
#include "synthetic_eye.hpp"

using Vantor::Samples::CorvaneFrm;
using Vantor::Samples::ExtractDlg;

namespace {

wxArrayString Files(std::initializer_list<wxString> paths) {
    wxArrayString files;
    for (const wxString &path : paths) {
        files.Add(path);
    }
    return files;
}

// Hands the main window a fixed list of files instead of asking the user.
class FixedSource : public ExtractDlg {
public:
    FixedSource(wxWindow *parent) : ExtractDlg(parent, wxArrayString(), wxID_ANY, wxEmptyString) {}
    int Execute(bool enroll) override {
        lastEnroll = enroll;
        return result;
    }
    int GetSourceType() const override { return SOURCE_FILES; }
    wxArrayString GetFiles() const override { return files; }

    wxArrayString files;
    int result = wxID_OK;
    bool lastEnroll = false;
};

class EnrollIdentify : public ::testing::Test {
protected:
    void SetUp() override {
        m_home = ktest::MakeTempFolder("enroll_");
        ASSERT_FALSE(m_home.empty());
        Vantor::Samples::InitDataDirectoryAndConfig(wxString(m_home) + "/.DemoWX", "DemoWX");
        Vantor::Samples::ReadDefaultOptions();
        Vantor::Samples::LoadOptions(Vantor::Samples::CurrentOptions);
        OpenFrame();
    }

    // The main window as the program opens it (its database loaded), with
    // the fixed source standing in for the extraction-source dialog.
    void OpenFrame() {
        m_frame = new CorvaneFrm(nullptr, 1, wxEmptyString);
        m_source = new FixedSource(m_frame);
        m_frame->SetExtractDlg(m_source);
        m_frame->Show();
        ktest::PumpEvents();
    }

    void TearDown() override {
        if (m_frame != nullptr) {
            m_frame->Destroy();
            ktest::PumpEvents();
        }
        Vantor::Samples::ReleaseConfig();
        ktest::RemoveFolder(m_home);
    }

    // Eye `seed` saved as a BMP file in the temporary folder.
    wxString EyeFile(std::uint32_t seed, std::uint32_t capture) {
        const ktest::SyntheticEye eye = ktest::MakeSyntheticEye(seed, capture, ktest::EyeFrame::Small);
        wxImage picture(eye.width, eye.height);
        for (std::uint32_t y = 0; y < eye.height; ++y) {
            for (std::uint32_t x = 0; x < eye.width; ++x) {
                picture.SetRGB(x, y, eye.At(x, y), eye.At(x, y), eye.At(x, y));
            }
        }
        const wxString file = wxString::Format("%s/eye_%u_%u.bmp", m_home, seed, capture);
        EXPECT_TRUE(picture.SaveFile(file, wxBITMAP_TYPE_BMP));
        return file;
    }

    void SendMenu(int id) {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(m_frame);
        m_frame->HandleWindowEvent(event);
    }

    wxString LogText() const { return m_frame->GetLog()->GetValue(); }

    bool WaitForLog(const wxString &text, int timeoutMs) {
        wxStopWatch watch;
        while (!LogText().Contains(text)) {
            if (watch.Time() > timeoutMs) {
                return false;
            }
            ktest::PumpEventsFor(20);
        }
        return true;
    }

    wxColour ColourAt(const wxString &text) const {
        const int at = LogText().Find(text);
        wxRichTextAttr attr;
        if (at == wxNOT_FOUND || !m_frame->GetLog()->GetStyle(at + 1, attr)) {
            return wxColour();
        }
        return attr.GetTextColour();
    }

    std::string m_home;
    CorvaneFrm *m_frame = nullptr;
    FixedSource *m_source = nullptr;
};

}  // namespace

TEST_F(EnrollIdentify, EnrollsOnTheWorkerThenIdentifiesAnEnrolledEyeFirst) {
    const wxString a = EyeFile(11, 0), b = EyeFile(12, 0);
    const wxString broken = wxString(m_home) + "/broken.bmp";
    { std::ofstream(broken.ToStdString()) << "not an image"; }
    m_source->files = Files({a, broken, b});
    SendMenu(CorvaneFrm::ID_CLEAR_LOG);

    SendMenu(CorvaneFrm::ID_ENROLL);
    EXPECT_TRUE(m_source->lastEnroll);
    EXPECT_FALSE(m_frame->GetEnrollButton()->IsEnabled());
    EXPECT_FALSE(m_frame->GetIdentifyButton()->IsEnabled());
    EXPECT_FALSE(m_frame->GetMenuBar()->IsEnabled(CorvaneFrm::ID_OPTIONS));
    EXPECT_TRUE(m_frame->GetMenuBar()->IsEnabled(CorvaneFrm::ID_CLEAR_DATABASE));
    ASSERT_TRUE(WaitForLog("Enrollment finished.\n", 120000)) << LogText();
    EXPECT_TRUE(m_frame->GetEnrollButton()->IsEnabled());
    EXPECT_TRUE(m_frame->GetMenuBar()->IsEnabled(CorvaneFrm::ID_ENROLL));
    EXPECT_FALSE(m_frame->IsEnrolling());

    const wxString log = LogText();
    EXPECT_TRUE(log.StartsWith("\nEnrollment started..\n[1/3] " + a + "\nextracted in ")) << log;
    EXPECT_TRUE(log.Contains("[2/3] " + broken + "\nfailed to extract: ")) << log;
    EXPECT_EQ(ColourAt("[1/3]"), wxColour(0, 0, 255));
    EXPECT_EQ(ColourAt("extracted in"), wxColour(0, 0, 0));
    EXPECT_EQ(ColourAt("failed to extract: "), wxColour(255, 0, 0));
    int enrolled = 0;
    for (size_t at = log.find("template enrolled to database\n"); at != wxString::npos;
         at = log.find("template enrolled to database\n", at + 1)) {
        ++enrolled;
    }
    EXPECT_EQ(enrolled, 2) << log;
    EXPECT_EQ(m_frame->GetDatabase().GetCount(), 2u);
    EXPECT_NE(m_frame->GetIrisView()->m_details.Found, 0);

    // Identify the second enrolled eye through the multi-modal matcher: its
    // own template comes first.
    EXPECT_EQ(std::wstring(Vantor::Samples::DemoMatcherBinding().name), L"KMatcher");
    m_source->files = Files({b});
    SendMenu(CorvaneFrm::ID_IDENTIFY);
    EXPECT_FALSE(m_source->lastEnroll);
    const wxString after = LogText().Mid(log.length());
    EXPECT_TRUE(after.StartsWith("\nIdentification started..\n[1/1] " + b + "\nextracted in ")) << after;
    EXPECT_FALSE(after.Contains("no matching entries")) << after;
    // The speed line follows when the matcher took a millisecond or more.
    const int speedAt = after.Find("current matching speed - ");
    if (speedAt != wxNOT_FOUND) {
        double speed = -1;
        EXPECT_TRUE(after.Mid(speedAt + 25).BeforeFirst(' ').ToCDouble(&speed)) << after;
        EXPECT_TRUE(after.Mid(speedAt).StartsWith(wxString::Format("current matching speed - %.2f irises/second\n", speed)))
            << after;
    }
    EXPECT_TRUE(after.EndsWith("Identification finished.\n")) << after;
    wxListCtrl *list = m_frame->GetResultList();
    ASSERT_GE(list->GetItemCount(), 1);
    EXPECT_EQ(list->GetItemText(0, 1), b);
    long best = 0;
    ASSERT_TRUE(list->GetItemText(0, 0).ToLong(&best));
    EXPECT_GT(best, 0);
    EXPECT_EQ(static_cast<long>(list->GetItemData(0)), best);
    EXPECT_TRUE(after.Contains(wxString::Format("found %d matching entries in the database\n", list->GetItemCount())))
        << after;

    // Sorting by score alternates; a click on the ID column changes nothing.
    wxListEvent click(wxEVT_LIST_COL_CLICK, CorvaneFrm::ID_RESULT_LIST);
    click.SetEventObject(list);
    click.m_col = 1;
    list->HandleWindowEvent(click);
    EXPECT_TRUE(m_frame->GetSortDescending());
    click.m_col = 0;
    list->HandleWindowEvent(click);
    EXPECT_FALSE(m_frame->GetSortDescending());
    EXPECT_EQ(list->GetItemText(0, 1), b);

    // Clear Database, once the user says Yes, reports the count and empties
    // everything.
    ktest::ModalDialogHandler yes([](wxDialog *) { return wxID_YES; });
    SendMenu(CorvaneFrm::ID_CLEAR_DATABASE);
    EXPECT_TRUE(LogText().EndsWith("Removed 2 records from the database.\n"));
    EXPECT_EQ(m_frame->GetDatabase().GetCount(), 0u);
}

// A file whose extraction fails is shown without the boundary of the eye
// before it, in both commands.
TEST_F(EnrollIdentify, AFailedExtractionShowsItsImageWithoutThePreviousBoundary) {
    wxImage gray(160, 120);
    gray.SetRGB(wxRect(0, 0, 160, 120), 128, 128, 128);
    const wxString blank = wxString(m_home) + "/blank.bmp";
    ASSERT_TRUE(gray.SaveFile(blank, wxBITMAP_TYPE_BMP));
    m_source->files = Files({EyeFile(41, 0), blank});
    Vantor::Biometrics::Gui::wxKEView *view = m_frame->GetIrisView();

    SendMenu(CorvaneFrm::ID_IDENTIFY);
    const wxString log = LogText();
    ASSERT_TRUE(log.Contains("extracted in ")) << log;
    ASSERT_TRUE(log.Contains("failed to extract (took ")) << log;
    EXPECT_EQ(view->GetImageWidth(), 160);
    EXPECT_EQ(view->m_details.Found, 0);

    SendMenu(CorvaneFrm::ID_ENROLL);
    ASSERT_TRUE(WaitForLog("Enrollment finished.\n", 120000)) << LogText();
    EXPECT_EQ(m_frame->GetDatabase().GetCount(), 1u);
    EXPECT_EQ(view->GetImageWidth(), 160);
    EXPECT_EQ(view->m_details.Found, 0);
}

// A damaged template row is skipped at the start with its line (and left in
// the file); an eye enrolled after it is still identified.
TEST_F(EnrollIdentify, ADamagedRowIsSkippedAtTheStartAndTheEyeEnrolledAfterItIsIdentified) {
    const unsigned char damaged[] = {0x3c, 0x91, 0x07, 0xee, 0x10, 0x42};
    m_frame->GetDatabase().Add("/eyes/damaged.png", damaged, sizeof damaged, nullptr);
    const wxString eye = EyeFile(51, 0);
    m_source->files = Files({eye});
    SendMenu(CorvaneFrm::ID_ENROLL);
    ASSERT_TRUE(WaitForLog("Enrollment finished.\n", 120000)) << LogText();

    // The next start.
    m_frame->Destroy();
    ktest::PumpEvents();
    OpenFrame();
    const wxString skipped =
        "skipped damaged iris record (Id 1, TemplateId /eyes/damaged.png): Invalid KTemplate format identifier\n";
    EXPECT_EQ(LogText(), skipped + "loaded database with 1 iris records, 1 damaged records skipped.\n");
    EXPECT_EQ(ColourAt("skipped damaged"), wxColour(255, 0, 0));

    m_source->files = Files({eye});
    SendMenu(CorvaneFrm::ID_IDENTIFY);
    EXPECT_FALSE(LogText().Contains("matching failed")) << LogText();
    ASSERT_GE(m_frame->GetResultList()->GetItemCount(), 1);
    EXPECT_EQ(m_frame->GetResultList()->GetItemText(0, 1), eye);
}

TEST_F(EnrollIdentify, ACancelledSourceChangesNothingAnEmptyDatabaseFindsNothingAndAnUnreadableProbeIsShown) {
    const wxString before = LogText();
    m_source->result = wxID_CANCEL;
    SendMenu(CorvaneFrm::ID_ENROLL);
    SendMenu(CorvaneFrm::ID_IDENTIFY);
    EXPECT_EQ(LogText(), before);
    EXPECT_FALSE(m_frame->IsEnrolling());

    m_source->result = wxID_OK;
    m_source->files = Files({EyeFile(21, 0)});
    SendMenu(CorvaneFrm::ID_IDENTIFY);
    EXPECT_TRUE(LogText().Contains("no matching entries found in the database\n")) << LogText();
    EXPECT_EQ(m_frame->GetResultList()->GetItemCount(), 0);

    // A file no registered format reads ends the command in the exception
    // dialog; the window goes on.
    wxString shown;
    ktest::ModalDialogHandler handler([&](wxDialog *dialog) {
        if (auto *exceptionDialog = dynamic_cast<Vantor::Gui::wxExceptionDlg *>(dialog)) {
            shown = exceptionDialog->GetMessageCtrl()->GetValue();
        }
        return 1;
    });
    m_source->files = Files({wxString(m_home) + "/probe.unknown"});
    const wxString beforeUnknown = LogText();
    SendMenu(CorvaneFrm::ID_IDENTIFY);
    EXPECT_TRUE(shown.StartsWith("wxKNotSupportedException")) << shown;
    const wxString after = LogText().Mid(beforeUnknown.length());
    EXPECT_TRUE(after.StartsWith("\nIdentification started..\n[1/1] ")) << after;
    EXPECT_FALSE(after.Contains("Identification finished.")) << after;
    SendMenu(CorvaneFrm::ID_CLEAR_LOG);
    EXPECT_EQ(LogText(), "");
}

TEST_F(EnrollIdentify, ClosingDuringAnEnrollmentStopsTheWorkerAndKeepsEveryLoggedTemplate) {
    wxArrayString files;
    for (std::uint32_t seed = 31; seed < 35; ++seed) {
        files.Add(EyeFile(seed, 0));
    }
    m_source->files = files;
    SendMenu(CorvaneFrm::ID_ENROLL);
    ASSERT_TRUE(m_frame->IsEnrolling());
    ASSERT_TRUE(WaitForLog("template enrolled to database\n", 120000)) << LogText();
    SendMenu(CorvaneFrm::ID_EXIT);
    EXPECT_FALSE(m_frame->IsEnrolling());
    const wxString log = LogText();
    int enrolled = 0;
    for (size_t at = log.find("template enrolled to database\n"); at != wxString::npos;
         at = log.find("template enrolled to database\n", at + 1)) {
        ++enrolled;
    }
    const size_t count = m_frame->GetDatabase().GetCount();
    ktest::PumpEvents();  // the window goes, with the results still queued
    m_frame = nullptr;
    EXPECT_EQ(count, static_cast<size_t>(enrolled));

    // Until the window is gone it may still store a result the worker had
    // queued (and log it): the file holds every logged template, and perhaps
    // that one more.
    Vantor::Samples::IrisDatabase reopened(wxS("Irises.db"));
    reopened.Load();
    EXPECT_GE(reopened.GetCount(), static_cast<size_t>(enrolled));
    EXPECT_LE(reopened.GetCount(), static_cast<size_t>(files.GetCount()));
}

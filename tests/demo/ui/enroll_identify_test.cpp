// Enrollment on the worker thread and identification in the main window,
// driven by menu events with a stand-in for the extraction-source dialog:
// log lines in order and colour, templates and images in the database,
// the probe's own template listed first, the buttons disabled while the
// worker runs, and a close during an enrollment.
#include <gtest/gtest.h>

#include <wx/image.h>
#include <wx/stopwatch.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include <fstream>
#include <iterator>

#include "CorvaneFrm.h"
#include "KImage.h"
#include "KImageFile.h"
#include "DataDirectory.h"
#include "ExtractionStep.h"
#include "IdentificationLoop.h"
#include "SampleOptions.h"
#include "SourceCollection.h"
#include "gui_test.hpp"
#include "wxExceptionDlg.h"
#include "synthetic_eye.hpp"
#include "synthetic_iris_codes.hpp"

using Vantor::Samples::CorvaneFrm;
using Vantor::Samples::ExtractDlg;

namespace {

// How often part occurs in text.
int Occurrences(const wxString &text, const wxString &part) {
    int n = 0;
    for (size_t at = text.find(part); at != wxString::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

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

    // Identify as the user does and wait for the worker's last word; the log
    // written meanwhile.
    wxString RunIdentification() {
        const size_t before = LogText().length();
        SendMenu(CorvaneFrm::ID_IDENTIFY);
        wxStopWatch watch;
        while (!LogText().Mid(before).Contains("Identification finished.\n") && watch.Time() < 120000) {
            ktest::PumpEventsFor(20);
        }
        EXPECT_FALSE(m_frame->IsIdentifying());
        return LogText().Mid(before);
    }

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
    // The file and the cause in words, without the class of the failure.
    EXPECT_TRUE(log.Contains("[2/3] " + broken + "\nfailed to load image from file: " + broken + " (the file ")) << log;
    EXPECT_FALSE(log.Contains("wxK")) << log;
    EXPECT_EQ(ColourAt("[1/3]"), wxColour(0, 0, 255));
    EXPECT_EQ(ColourAt("extracted in"), wxColour(0, 0, 0));
    EXPECT_EQ(ColourAt("failed to load image from file: "), wxColour(255, 0, 0));
    const int enrolled = Occurrences(log, "template enrolled to database\n");
    EXPECT_EQ(enrolled, 2) << log;
    EXPECT_EQ(m_frame->GetDatabase().GetCount(), 2u);
    EXPECT_NE(m_frame->GetIrisView()->m_details.Found, 0);

    // Identify the second enrolled eye through the multi-modal matcher: its
    // own template comes first.
    EXPECT_EQ(std::wstring(Vantor::Samples::DemoMatcherBinding().name), L"KMatcher");
    m_source->files = Files({b});
    const wxString after = RunIdentification();
    EXPECT_FALSE(m_source->lastEnroll);
    EXPECT_TRUE(after.StartsWith("\nIdentification started..\n[1/1] " + b + "\nextracted in ")) << after;
    EXPECT_FALSE(after.Contains("no matching entries")) << after;
    // The speed line follows, however quick the matcher was.
    const int speedAt = after.Find("current matching speed - ");
    ASSERT_NE(speedAt, wxNOT_FOUND) << after;
    double speed = -1;
    EXPECT_TRUE(after.Mid(speedAt + 25).BeforeFirst(' ').ToCDouble(&speed)) << after;
    EXPECT_GT(speed, 0);
    EXPECT_TRUE(after.Mid(speedAt).StartsWith(wxString::Format("current matching speed - %.2f irises/second\n", speed)))
        << after;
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

    const wxString log = RunIdentification();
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

// JPEG files cut short (half of the real eye of the shared data, and the
// first three quarters of a synthetic eye) decode with their lower part made
// up: each is shown, its line carries the decoder's warning in red, and
// nothing of it is stored or identified; the whole eye beside them is.
TEST_F(EnrollIdentify, AJpegCutShortIsShownWithTheDecodersWarningAndNeitherEnrolledNorIdentified) {
    auto cut = [&](const wxString &from, const wxString &to, double share) {
        std::ifstream in(from.ToStdString(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GT(bytes.size(), 1000u) << from;
        std::ofstream(to.ToStdString(), std::ios::binary) << bytes.substr(0, size_t(bytes.size() * share));
    };
    auto saveAsJpeg = [&](const wxString &from, const wxString &to) {
        HKImage image = nullptr;
        ASSERT_EQ(KImageCreateFromFileW(from.wc_str(), nullptr, &image), 0) << from;
        EXPECT_EQ(KImageSaveToFileW(image, to.wc_str(), nullptr), 0) << to;
        KObjectFree(image);
    };
    const wxString realJpeg = wxString(m_home) + "/real.jpg", realHalf = wxString(m_home) + "/real-half.jpg";
    saveAsJpeg(K_SHARED_DATA_DIR "/open-iris/anonymized.png", realJpeg);
    cut(realJpeg, realHalf, 0.5);
    const wxString eye = EyeFile(61, 0);
    const wxString eyeJpeg = wxString(m_home) + "/eye.jpg", eyeCut = wxString(m_home) + "/eye-cut.jpg";
    saveAsJpeg(eye, eyeJpeg);
    cut(eyeJpeg, eyeCut, 0.75);
    const wxString warning = " (Premature end of JPEG file)\n";

    m_source->files = Files({realHalf, eyeCut, eyeJpeg});
    SendMenu(CorvaneFrm::ID_ENROLL);
    ASSERT_TRUE(WaitForLog("Enrollment finished.\n", 120000)) << LogText();
    const wxString log = LogText();
    for (const wxString &file : {realHalf, eyeCut}) {
        const wxString line = "failed to load image from file: " + file + warning;
        EXPECT_TRUE(log.Contains("] " + file + "\n" + line)) << log;
        EXPECT_EQ(ColourAt(line), wxColour(255, 0, 0)) << file;
    }
    EXPECT_TRUE(log.Contains("] " + eyeJpeg + "\nextracted in ")) << log;
    EXPECT_EQ(wxString(log).Replace("template enrolled to database\n", ""), 1u) << log;
    ASSERT_EQ(m_frame->GetDatabase().GetCount(), 1u);

    // Identified: the cut eye is shown with its line and matches nothing.
    SendMenu(CorvaneFrm::ID_CLEAR_LOG);
    m_source->files = Files({eyeCut});
    SendMenu(CorvaneFrm::ID_IDENTIFY);
    ASSERT_TRUE(WaitForLog("Identification finished.\n", 120000)) << LogText();
    const wxString after = LogText();
    EXPECT_TRUE(after.Contains("[1/1] " + eyeCut + "\nfailed to load image from file: " + eyeCut + warning)) << after;
    EXPECT_EQ(m_frame->GetResultList()->GetItemCount(), 0);
    EXPECT_EQ(m_frame->GetIrisView()->GetImageWidth(), 320);
    EXPECT_EQ(m_frame->GetIrisView()->m_details.Found, 0);
}

// A file whose name is not UTF-8 (Latin-1 bytes, as old archives carry),
// found by the folder walk, is enrolled and identified by those bytes; the
// log shows the name with such bytes escaped, and a missing file of such a
// name is logged with the reason its load gave.
TEST_F(EnrollIdentify, ANameThatIsNotUtf8IsEnrolledAndIdentifiedByItsBytes) {
    const std::string folder = m_home + "/latin1";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::rename(EyeFile(81, 0).fn_str(), (folder + "/\xe9t\xe9.bmp").c_str()), 0);
    const wxArrayString walked =
        Vantor::Samples::CollectDirectoryFiles(wxString(folder.c_str(), *wxConvFileName), "*.bmp");
    ASSERT_EQ(walked.GetCount(), 1u);
    const wxString shown = wxString(folder) + "/\\xE9t\\xE9.bmp";
    m_source->files = walked;
    SendMenu(CorvaneFrm::ID_ENROLL);
    ASSERT_TRUE(WaitForLog("Enrollment finished.\n", 120000)) << LogText();
    EXPECT_TRUE(LogText().Contains("[1/1] " + shown + "\nextracted in ")) << LogText();
    EXPECT_EQ(m_frame->GetDatabase().GetCount(), 1u);

    const wxString missing(std::string(folder + "/gon\xe9.bmp").c_str(), *wxConvFileName);
    m_source->files = Files({walked[0], missing});
    const wxString log = RunIdentification();
    EXPECT_TRUE(log.Contains("[1/2] " + shown + "\nextracted in ")) << log;
    EXPECT_TRUE(log.Contains("found 1 matching entries in the database\n")) << log;
    EXPECT_TRUE(log.Contains("[2/2] " + wxString(folder) + "/gon\\xE9.bmp\nfailed to load image from file: " +
                             wxString(folder) + "/gon\\xE9.bmp (No such file or directory)\n"))
        << log;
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
    RunIdentification();
    EXPECT_FALSE(LogText().Contains("matching failed")) << LogText();
    ASSERT_GE(m_frame->GetResultList()->GetItemCount(), 1);
    EXPECT_EQ(m_frame->GetResultList()->GetItemText(0, 1), eye);
}

// Another copy of the program on the same data directory (a connection of
// this test's own) stores an eye after this one started: identification
// finds it without a restart. When the other copy clears the database and
// stores another eye, the eye it removed is no longer found.
TEST_F(EnrollIdentify, AnEyeAnotherCopyStoredOrRemovedIsFoundOrNotWhenIdentifying) {
    const wxString eye = EyeFile(52, 0);
    wxMemoryBuffer stored;
    {
        HKObject handle = nullptr;
        ASSERT_EQ(KEExtractorCreate(&handle), 0);
        Vantor::Biometrics::wxKEExtractor extractor(handle, true);
        Vantor::Samples::ApplyExtractorOptions(extractor, Vantor::Samples::CurrentOptions);
        Vantor::Images::wxKImage *image = nullptr;
        Vantor::Biometrics::wxKERecord *record = nullptr;
        KEExtractionDetails details = {};
        KExtractionStatus status = kesSucceeded;
        wxString message;
        ASSERT_TRUE(Vantor::Samples::ExtractFromFile(extractor, eye, image, status, record, details, message));
        std::unique_ptr<Vantor::Images::wxKImage> imageOwner(image);
        std::unique_ptr<Vantor::Biometrics::wxKERecord> recordOwner(record);
        ASSERT_EQ(status, kesSucceeded);
        stored = Vantor::Samples::SaveRecordToBuffer(record);
    }
    Vantor::Samples::IrisDatabase other(Vantor::Samples::GetDataDirectory(), "Irises.db");
    other.Load();
    other.Add(eye, stored.GetData(), static_cast<KInt32>(stored.GetDataLen()), nullptr);

    m_source->files = Files({eye});
    wxString log = RunIdentification();
    EXPECT_TRUE(log.Contains("found 1 matching entries in the database\n")) << log;
    ASSERT_EQ(m_frame->GetResultList()->GetItemCount(), 1);
    EXPECT_EQ(m_frame->GetResultList()->GetItemText(0, 1), eye);

    other.Clear();
    const std::vector<uint8_t> unrelated = ktest::StoredIrisRecord(ktest::RandomIrisCodes(7));
    other.Add("/eyes/unrelated.png", unrelated.data(), static_cast<KInt32>(unrelated.size()), nullptr);
    log = RunIdentification();
    EXPECT_TRUE(log.Contains("no matching entries found in the database\n")) << log;
    EXPECT_EQ(m_frame->GetResultList()->GetItemCount(), 0);
    ASSERT_EQ(m_frame->GetDatabase().GetCount(), 1u);
    EXPECT_EQ(m_frame->GetDatabase().GetRecords()[0].TemplateId.ToString(), "/eyes/unrelated.png");
}

TEST_F(EnrollIdentify, ACancelledSourceChangesNothingAndAnEmptyDatabaseFindsNothing) {
    const wxString before = LogText();
    m_source->result = wxID_CANCEL;
    SendMenu(CorvaneFrm::ID_ENROLL);
    SendMenu(CorvaneFrm::ID_IDENTIFY);
    EXPECT_EQ(LogText(), before);
    EXPECT_FALSE(m_frame->IsEnrolling());

    m_source->result = wxID_OK;
    m_source->files = Files({EyeFile(21, 0)});
    const wxString log = RunIdentification();
    EXPECT_TRUE(log.Contains("no matching entries found in the database\n")) << log;
    EXPECT_FALSE(log.Contains("current matching speed")) << log;  // nothing was compared
    EXPECT_EQ(m_frame->GetResultList()->GetItemCount(), 0);
    SendMenu(CorvaneFrm::ID_CLEAR_LOG);
    EXPECT_EQ(LogText(), "");
}

// Identification runs on the worker like enrollment: files that cannot be
// loaded (empty, a folder, a name no format reads, missing) are logged with
// their reason in red and the next file follows; the commands that use the
// extractor wait for the end; and the rows are those the matching loop
// gives for each probe in turn, in the same order.
TEST_F(EnrollIdentify, AFolderIdentificationGoesOnPastBadFilesAndListsWhatTheLoopFinds) {
    const wxString a = EyeFile(61, 0), b = EyeFile(62, 0), c = EyeFile(63, 0);
    m_source->files = Files({a, b});
    SendMenu(CorvaneFrm::ID_ENROLL);
    ASSERT_TRUE(WaitForLog("Enrollment finished.\n", 120000)) << LogText();
    ASSERT_EQ(m_frame->GetDatabase().GetCount(), 2u);

    const wxString home(m_home);
    const wxString empty = home + "/empty.jpg", folder = home + "/folder.jpg", unknown = home + "/probe.unknown",
                   missing = home + "/missing.png", fifo = home + "/fifo.jpg";
    { std::ofstream(empty.ToStdString()); }
    ASSERT_TRUE(wxMkdir(folder));
    // A named pipe nobody writes to: read as an image, it would keep the
    // worker waiting for ever.
    ASSERT_EQ(::mkfifo(fifo.fn_str(), 0600), 0);
    const wxString secondB = EyeFile(62, 1);
    const wxArrayString probes = Files({a, empty, folder, unknown, missing, secondB, c, b, fifo});
    m_source->files = probes;
    bool dialogShown = false;
    ktest::ModalDialogHandler handler([&](wxDialog *) {
        dialogShown = true;
        return 1;
    });
    SendMenu(CorvaneFrm::ID_IDENTIFY);
    EXPECT_TRUE(m_frame->IsIdentifying());
    EXPECT_FALSE(m_frame->GetIdentifyButton()->IsEnabled());
    EXPECT_FALSE(m_frame->GetMenuBar()->IsEnabled(CorvaneFrm::ID_ENROLL));
    EXPECT_FALSE(m_frame->GetMenuBar()->IsEnabled(CorvaneFrm::ID_OPTIONS));
    EXPECT_TRUE(m_frame->GetMenuBar()->IsEnabled(CorvaneFrm::ID_CLEAR_LOG));
    const size_t before = LogText().length();
    ASSERT_TRUE(WaitForLog("Identification finished.\n", 120000)) << LogText();
    const wxString log = LogText().Mid(before);
    EXPECT_FALSE(dialogShown);
    EXPECT_TRUE(m_frame->GetIdentifyButton()->IsEnabled());
    EXPECT_TRUE(m_frame->GetMenuBar()->IsEnabled(CorvaneFrm::ID_OPTIONS));

    // Every file has its progress line and the next follows; the bad ones
    // give the lines enrollment gives them, in red.
    for (size_t i = 0; i < probes.GetCount(); ++i) {
        EXPECT_TRUE(log.Contains(wxString::Format("[%zu/9] %s\n", i + 1, probes[i]))) << log;
    }
    EXPECT_TRUE(log.Contains("[2/9] " + empty + "\nfailed to load image from file: " + empty + " (Empty input file)\n"))
        << log;
    EXPECT_TRUE(log.Contains("[3/9] " + folder + "\nfailed to load image from file: " + folder +
                             " (a folder, not an image file: passed over)\n"))
        << log;
    EXPECT_TRUE(log.Contains("[4/9] " + unknown + "\nfailed to load image from file: " + unknown +
                             " (the program cannot read this kind of image)\n"))
        << log;
    EXPECT_TRUE(log.Contains("[5/9] " + missing + "\nfailed to load image from file: " + missing +
                             " (No such file or directory)\n"))
        << log;
    EXPECT_TRUE(log.Contains("[9/9] " + fifo + "\nfailed to load image from file: " + fifo +
                             " (a named pipe, not an image file: passed over)\n"))
        << log;
    EXPECT_FALSE(log.Contains("wxK")) << log;
    EXPECT_EQ(ColourAt("failed to load image from file: " + empty), wxColour(255, 0, 0));
    EXPECT_EQ(ColourAt("failed to load image from file: " + fifo), wxColour(255, 0, 0));
    EXPECT_TRUE(log.EndsWith("Identification finished.\n")) << log;

    // The rows: what the matching loop finds for each extracted probe, in
    // the order of the files and of the gallery.
    std::unique_ptr<Vantor::wxKObject> matcher = Vantor::Samples::CreateMatcher(Vantor::Samples::DemoMatcherBinding());
    Vantor::Samples::ApplyMatcherOptions(*matcher, Vantor::Samples::DemoMatcherBinding(),
                                         Vantor::Samples::CurrentOptions);
    Vantor::Samples::BoundMatcher bound(Vantor::Samples::DemoMatcherBinding(), matcher->GetHandle());
    HKObject extractorHandle = nullptr;
    ASSERT_EQ(KEExtractorCreate(&extractorHandle), 0);
    Vantor::Biometrics::wxKEExtractor extractor(extractorHandle, true);
    Vantor::Samples::ApplyExtractorOptions(extractor, Vantor::Samples::CurrentOptions);
    wxArrayString expected;
    int extracted = 0;
    for (const wxString &probe : probes) {
        Vantor::Images::wxKImage *image = nullptr;
        Vantor::Biometrics::wxKERecord *record = nullptr;
        KEExtractionDetails details = {};
        KExtractionStatus status = kesSucceeded;
        wxString message;
        bool ran = false;
        try {
            ran = Vantor::Samples::ExtractFromFile(extractor, probe, image, status, record, details, message);
        } catch (Vantor::wxKException *e) {
            delete e;
        }
        std::unique_ptr<Vantor::Images::wxKImage> imageOwner(image);
        std::unique_ptr<Vantor::Biometrics::wxKERecord> recordOwner(record);
        if (!ran || status != kesSucceeded) {
            continue;
        }
        ++extracted;
        Vantor::Samples::StopWatchClock clock;
        Vantor::Samples::IdentifyAgainstDatabase(
            bound, Vantor::Samples::SaveRecordToBuffer(record), m_frame->GetDatabase(), clock,
            [&](KInt32 score, const Vantor::Samples::IrisDatabaseRecord &match) {
                expected.Add(wxString::Format("%d %s", score, match.TemplateId.ToString()));
            });
    }
    EXPECT_EQ(extracted, 4);
    wxListCtrl *list = m_frame->GetResultList();
    wxArrayString listed;
    for (int row = 0; row < list->GetItemCount(); ++row) {
        listed.Add(list->GetItemText(row, 0) + " " + list->GetItemText(row, 1));
    }
    EXPECT_EQ(listed, expected);
    EXPECT_GE(listed.GetCount(), 3u);  // a, the second capture of b, and b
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
    const int enrolled = Occurrences(log, "template enrolled to database\n");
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

// A close during an identification stops the worker after its file in hand;
// what it had handed over is still matched, and the window goes.
TEST_F(EnrollIdentify, ClosingDuringAnIdentificationStopsTheWorker) {
    wxArrayString files;
    for (std::uint32_t seed = 71; seed < 77; ++seed) {
        files.Add(EyeFile(seed, 0));
    }
    m_source->files = Files({files[0]});
    SendMenu(CorvaneFrm::ID_ENROLL);
    ASSERT_TRUE(WaitForLog("Enrollment finished.\n", 120000)) << LogText();
    m_source->files = files;
    SendMenu(CorvaneFrm::ID_IDENTIFY);
    ASSERT_TRUE(m_frame->IsIdentifying());
    ASSERT_TRUE(WaitForLog("current matching speed", 120000)) << LogText();
    SendMenu(CorvaneFrm::ID_EXIT);
    EXPECT_FALSE(m_frame->IsIdentifying());
    const wxString log = LogText();
    // Every probe whose line was written has its matching lines.
    // (The enrolled eye's extraction line has none.)
    EXPECT_EQ(Occurrences(log, "current matching speed"), Occurrences(log, "extracted in ") - 1) << log;
    EXPECT_GE(m_frame->GetResultList()->GetItemCount(), 1);
    ktest::PumpEvents();  // the window goes
    m_frame = nullptr;
}

// A read that does not return (a file on a server that stopped answering;
// here a stand-in that waits on a named pipe nobody writes to) cannot keep
// the close from ending the program: the close stores what the worker had
// handed over, names the file in hand, and ends without the worker.
TEST_F(EnrollIdentify, TheCloseDoesNotWaitForAReadThatNeverReturns) {
    const std::string pipe = m_home + "/stalled";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const wxString first = EyeFile(81, 0), stalled = wxString(m_home) + "/stalled.bmp";
    m_source->files = Files({first, stalled});
    std::atomic<bool> reading{false};
    m_frame->SetExtractionStep([&](Vantor::Biometrics::wxKEExtractor &extractor, const wxString &file,
                                   Vantor::Images::wxKImage *&image, KExtractionStatus &status,
                                   Vantor::Biometrics::wxKERecord *&record, KEExtractionDetails &details,
                                   wxString &message) {
        if (file != stalled) {
            return Vantor::Samples::ExtractFromFile(extractor, file, image, status, record, details, message);
        }
        reading = true;
        const int fd = ::open(pipe.c_str(), O_RDONLY);  // waits for a writer
        if (fd >= 0) {
            ::close(fd);
        }
        image = nullptr;
        record = nullptr;
        message = "read at last\n";
        return false;
    });
    wxString stuckOn;
    int stuckCalls = 0;
    m_frame->SetStuckWorkerHandler([&](const wxString &file) {
        stuckOn = file;
        ++stuckCalls;
        // The read returns only now, so that the test can take the window down.
        const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) {
            ::close(writer);
        }
    });
    SendMenu(CorvaneFrm::ID_ENROLL);
    ASSERT_TRUE(WaitForLog("template enrolled to database\n", 120000)) << LogText();
    while (!reading) {
        ktest::PumpEventsFor(20);
    }
    SendMenu(CorvaneFrm::ID_EXIT);
    EXPECT_EQ(stuckCalls, 1);
    EXPECT_EQ(stuckOn, stalled);
    EXPECT_FALSE(LogText().Contains("read at last")) << LogText();
    const size_t stored = m_frame->GetDatabase().GetCount();
    ktest::PumpEvents();  // the window goes
    m_frame = nullptr;
    EXPECT_EQ(stored, 1u);
}

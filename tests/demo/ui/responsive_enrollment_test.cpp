// The real demo program under Xvfb while it enrolls a folder with images
// saved, driven as a user drives it: the Jobs menu, clicked with the pointer
// again and again, opens while the enrollment runs; the close box then ends
// the program after the file in hand, not after the whole folder; and every
// template the log reported as enrolled is in the database with its image.
// The same while it identifies a folder against a database of many records:
// the menu opens while the identification runs, and the close ends the
// program after the probe in hand.
//
// ctest runs a modest folder of synthetic eyes. scripts/demo-responsiveness.sh
// runs the same tests over 1,000 large JPEG eyes and reports the times; these
// variables set them up:
//   K_RESPONSIVENESS_EYES_DIR  a folder of eyes to enroll or identify (instead of writing some)
//   K_RESPONSIVENESS_GALLERY   the records in the database before an identification (2,000)
//   K_RESPONSIVENESS_CLOSE_AT  the share of the folder stored (identified) before the close (0..1)
//   K_RESPONSIVENESS_MENU      0: no menu clicks, only the close
//   K_RESPONSIVENESS_GOALS     1: also hold the times to 0.25 s per menu, 2 s to exit
//   K_RESPONSIVENESS_REPORT    a file to append the times to ("menu <ms>", "close <ms>")
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ExtractionStep.h"
#include "ExtractionThread.h"
#include "IrisDatabase.h"
#include "keystroke_demo.hpp"
#include "synthetic_iris_codes.hpp"

using ktest::DemoProcess;

namespace {

// Where a click opens the Jobs menu: the menu bar's first title.
constexpr int kJobsMenuX = 20, kJobsMenuY = 12;

double EnvNumber(const char *name, double fallback) {
    const char *text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::atof(text) : fallback;
}

// The names of the files opened in a folder since the watch began
// (inotify), collected as they come.
class FilesOpened {
public:
    explicit FilesOpened(const std::string &folder) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (m_fd >= 0 && ::inotify_add_watch(m_fd, folder.c_str(), IN_OPEN) < 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~FilesOpened() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    FilesOpened(const FilesOpened &) = delete;
    FilesOpened &operator=(const FilesOpened &) = delete;

    bool Ready() const { return m_fd >= 0; }
    size_t Count() {
        alignas(inotify_event) char buffer[16384];
        ssize_t got;
        while (m_fd >= 0 && (got = ::read(m_fd, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if (event->len > 0 && (event->mask & IN_ISDIR) == 0) {
                    m_names.insert(event->name);
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return m_names.size();
    }

private:
    int m_fd;
    std::set<std::string> m_names;
};

// The program held still (SIGSTOP) while alive, and let go (SIGCONT) after:
// what the test counts and the close it sends then meet the program at one
// point of its work, however slowly a loaded machine runs the test.
class Frozen {
public:
    explicit Frozen(pid_t pid) : m_pid(pid) {
        ::kill(m_pid, SIGSTOP);
        // Stopped once its state says so ("T").
        for (;;) {
            std::ifstream stat("/proc/" + std::to_string(m_pid) + "/stat");
            std::string line;
            std::getline(stat, line);
            const size_t close = line.rfind(')');
            if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'T' ||
                line[close + 2] == 'Z') {
                break;
            }
            std::this_thread::yield();
        }
    }
    ~Frozen() { ::kill(m_pid, SIGCONT); }
    Frozen(const Frozen &) = delete;
    Frozen &operator=(const Frozen &) = delete;

private:
    pid_t m_pid;
};

double MaxOf(const std::vector<double> &values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// Appends the times to K_RESPONSIVENESS_REPORT ("menu <ms>", "close <ms>")
// and, with the goals, holds them to 0.25 s per menu and 2 s to exit.
void ReportTimes(const std::vector<double> &menuMs, double closeMs, bool goals) {
    if (const char *report = std::getenv("K_RESPONSIVENESS_REPORT")) {
        std::ofstream out(report, std::ios::app);
        for (double ms : menuMs) {
            out << "menu " << ms << "\n";
        }
        out << "close " << closeMs << "\n";
    }
    if (goals) {
        EXPECT_LE(MaxOf(menuMs), 250.0);
        EXPECT_LE(closeMs, 2000.0);
    }
}

double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t half = values.size() / 2;
    return values.size() % 2 != 0 ? values[half] : (values[half - 1] + values[half]) / 2;
}

class ResponsiveEnrollment : public ktest::KeystrokeDemo {
protected:
    // The eyes to work on: the folder named by K_RESPONSIVENESS_EYES_DIR,
    // else `count` written here in the frame given. Their number.
    std::uint32_t Eyes(std::uint32_t count, ktest::EyeFrame frame) {
        const char *folder = std::getenv("K_RESPONSIVENESS_EYES_DIR");
        if (folder == nullptr || *folder == '\0') {
            WriteEyes(count, frame);
            return count;
        }
        m_eyes = folder;
        return static_cast<std::uint32_t>(
            std::stoul(ktest::Shell("ls '" + m_eyes + "' | grep -ci '\\.\\(jpg\\|png\\|bmp\\)$'")));
    }

    // Writes the program's database before its start: the templates of the
    // first eyes of the folder (as enrollment stores them, without images),
    // then templates of other, random eyes until it holds `records` rows.
    void WriteGallery(size_t records) {
        ASSERT_EQ(::system(("mkdir -p -m 700 '" + m_home + "/.Vantorix/IrisDemo'").c_str()), 0);
        HKObject handle = nullptr;
        ASSERT_EQ(KEExtractorCreate(&handle), 0);
        Vantor::Biometrics::wxKEExtractor extractor(handle, true);
        std::istringstream names(ktest::Shell("ls '" + m_eyes + "' | grep -i '\\.\\(jpg\\|png\\|bmp\\)$' | head -n 20"));
        size_t distinct = 0;
        {
            Vantor::Samples::IrisDatabase database(wxString::FromUTF8(m_home + "/.Vantorix/IrisDemo"), "Irises.db");
            std::string name;
            while (std::getline(names, name)) {
                Vantor::Images::wxKImage *image = nullptr;
                Vantor::Biometrics::wxKERecord *record = nullptr;
                KEExtractionDetails details = {};
                KExtractionStatus status = kesSucceeded;
                wxString message;
                Vantor::Samples::ExtractFromFile(extractor, wxString::FromUTF8(m_eyes + "/" + name), image, status,
                                                 record, details, message);
                std::unique_ptr<Vantor::Images::wxKImage> imageOwner(image);
                std::unique_ptr<Vantor::Biometrics::wxKERecord> recordOwner(record);
                if (record != nullptr) {
                    const wxMemoryBuffer bytes = Vantor::Samples::SaveRecordToBuffer(record);
                    database.Add(wxString::FromUTF8(m_eyes + "/" + name), bytes.GetData(),
                                 static_cast<KInt32>(bytes.GetDataLen()), nullptr);
                    ++distinct;
                }
            }
        }
        ASSERT_GT(distinct, 0u);
        wxSQLite3Database connection;
        connection.Open(wxString::FromUTF8(m_database));
        connection.Begin();
        wxSQLite3Statement insert =
            connection.PrepareStatement("INSERT INTO Templates (TemplateId, Template) VALUES (?, ?);");
        for (size_t i = distinct; i < records; ++i) {
            const std::vector<std::uint8_t> bytes = ktest::StoredIrisRecord(ktest::RandomIrisCodes(5000 + i));
            insert.Bind(1, wxString::Format("/elsewhere/eye %zu.png", i));
            insert.Bind(2, bytes.data(), static_cast<int>(bytes.size()));
            insert.ExecuteUpdate();
            insert.Reset();
        }
        connection.Commit();
        connection.Close();
        ASSERT_EQ(TemplateRows(), static_cast<long>(std::max(records, distinct)));
    }

    // The files whose templates the log reports as enrolled: each "template
    // enrolled to database" line belongs to the file of the progress line
    // ("[i/n] path") before it. The log is read through the clipboard.
    std::set<std::string> LoggedTemplates(unsigned long window) {
        std::set<std::string> logged;
        std::istringstream lines(ReadLog(window, "Enrollment started.."));
        std::string line, file;
        while (std::getline(lines, line)) {
            const size_t close = line.find("] ");
            if (!line.empty() && line[0] == '[' && close != std::string::npos) {
                file = line.substr(close + 2);
            } else if (line == "template enrolled to database") {
                logged.insert(file);
            }
        }
        return logged;
    }

    // The rows the file holds, or -1 when the program holds it in a commit
    // (a short wait: the program may be held still meanwhile).
    long TemplateRowsOrBusy() {
        return RowCount(ktest::Shell("sqlite3 -cmd '.timeout 100' '" + m_database +
                                     "' 'SELECT COUNT(*) FROM Templates;' 2>/dev/null"));
    }

    // The rows while the program writes them, read without taking SQLite's
    // lock (an immutable open): a reader that locks would hold back the
    // program's next commit, which a user's program never meets. -1 when
    // the file was caught half-written.
    long TemplateRowsUnlocked() {
        return RowCount(ktest::Shell("sqlite3 'file:" + m_database +
                                     "?immutable=1' 'SELECT COUNT(*) FROM Templates;' 2>/dev/null"));
    }

    // The template ids that have their image row.
    std::set<std::string> StoredWithImage() {
        std::istringstream lines(Sql("SELECT t.TemplateId FROM Templates t WHERE EXISTS "
                                     "(SELECT 1 FROM Images i WHERE i.TemplateId = t.Id AND i.BiometricType = 16);"));
        std::set<std::string> stored;
        std::string line;
        while (std::getline(lines, line)) {
            stored.insert(line);
        }
        return stored;
    }
};

}  // namespace

TEST_F(ResponsiveEnrollment, TheMenuOpensAndTheCloseActsWhileEnrollingAndTheLoggedTemplatesAreStored) {
    const std::uint32_t eyes = Eyes(100, ktest::EyeFrame::Small);
    ASSERT_GT(eyes, 10u);
    const double closeAt = EnvNumber("K_RESPONSIVENESS_CLOSE_AT", 0.1);
    const bool goals = EnvNumber("K_RESPONSIVENESS_GOALS", 0) != 0;
    const bool clickMenu = EnvNumber("K_RESPONSIVENESS_MENU", 1) != 0;
    // Long enough for a program that answers only when its enrollment ends.
    const int menuTimeoutMs = goals ? 600000 : ktest::kDemoTimeoutMs;

    ktest::XMenuClicker clicker;
    ASSERT_TRUE(clicker.Ready()) << "no display or no XTest";
    DemoProcess demo(m_home, m_eyes, m_env);
    ASSERT_GT(demo.Pid(), 0);
    ktest::XTopWindow window;
    StartEnrollment(demo, &window);
    if (HasFatalFailure()) return;
    ASSERT_GE(WaitForRows(1), 1) << demo.Stderr();
    const auto firstStored = std::chrono::steady_clock::now();

    // Click the Jobs menu open and shut until the share of the folder is in.
    const long closeRows = std::max(1L, static_cast<long>(closeAt * eyes));
    std::vector<double> menuMs;
    long rows = 0;
    auto nextCount = std::chrono::steady_clock::now();
    do {
        if (!clickMenu) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            rows = std::max(rows, TemplateRowsUnlocked());
            continue;
        }
        const double ms = clicker.OpenMenu(window.id, kJobsMenuX, kJobsMenuY, menuTimeoutMs);
        ASSERT_GE(ms, 0) << "the Jobs menu did not open\n" << demo.Stderr();
        menuMs.push_back(ms);
        const bool count = std::chrono::steady_clock::now() >= nextCount;
        if (count) {
            // Opened while the enrollment runs, not after it.
            rows = std::max(rows, TemplateRowsUnlocked());
            EXPECT_LT(rows, static_cast<long>(eyes)) << "the menu opened after " << ms << " ms";
            nextCount = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        }
        ASSERT_TRUE(clicker.CloseMenu(menuTimeoutMs));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (rows < closeRows && rows < static_cast<long>(eyes));

    const std::set<std::string> logged = LoggedTemplates(window.id);
    // The rows stored when the close comes: counted while the program is
    // held still, and the close sent before it goes on, so that nothing is
    // stored between the two. (Caught in a commit, the file cannot be read:
    // the program goes on a moment and is held again.)
    long rowsAtClose = -1;
    auto closing = std::chrono::steady_clock::now();
    while (rowsAtClose < 0) {
        Frozen frozen(demo.Pid());
        rowsAtClose = TemplateRowsOrBusy();
        if (rowsAtClose >= 0) {
            closing = std::chrono::steady_clock::now();
            ASSERT_TRUE(ktest::CloseTopWindow(window.id));
        }
    }
    const double storedPerSecond =
        (rowsAtClose - 1) / std::chrono::duration<double>(closing - firstStored).count();
    EXPECT_EQ(demo.WaitForExit(goals ? 600000 : ktest::kDemoTimeoutMs), 0) << demo.Stderr();
    const double closeMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - closing).count();

    // The close stops the worker after its current file: what is stored
    // after it is the template whose commit the count may have met, the
    // results the worker had handed over (it waits while that many are
    // unstored) and the file in its hands; the window handles the close
    // before it stores anything more.
    const long rowsAtExit = TemplateRows();
    const long stillToStore = 1 + static_cast<long>(Vantor::Samples::ExtractionThread::kUnstoredResults) + 1;
    EXPECT_LE(rowsAtExit, rowsAtClose + stillToStore) << "the close waited for the enrollment";
    ExpectEveryTemplateWithItsImage(rowsAtExit);
    const std::set<std::string> stored = StoredWithImage();
    EXPECT_FALSE(logged.empty());
    for (const std::string &file : logged) {
        EXPECT_EQ(stored.count(file), 1u) << file << " was logged as enrolled but is not stored with its image";
    }

    std::printf("menu: %zu clicks, median %.1f ms, max %.1f ms; close: %.1f ms with %ld of %u stored "
                "(%ld before the close, %zu logged, %.1f stored per second)\n",
                menuMs.size(), Median(menuMs), MaxOf(menuMs), closeMs, rowsAtExit, eyes, rowsAtClose, logged.size(),
                storedPerSecond);
    ReportTimes(menuMs, closeMs, goals);
}

TEST_F(ResponsiveEnrollment, TheMenuOpensAndTheCloseActsWhileIdentifying) {
    std::uint32_t eyes = Eyes(100, ktest::EyeFrame::Large);
    ASSERT_GT(eyes, 10u);
    if (std::getenv("K_RESPONSIVENESS_EYES_DIR") == nullptr) {
        // Synthetic eyes are identified in some 15 ms each: the folder holds
        // each five times (hard links) so that the identification outlasts
        // a good number of clicks.
        ASSERT_EQ(::system(("cd '" + m_eyes + "' && for f in *.bmp; do for k in 1 2 3 4; do "
                            "ln \"$f\" \"${f%.bmp}_$k.bmp\"; done; done").c_str()),
                  0);
        eyes *= 5;
    }
    WriteGallery(static_cast<size_t>(EnvNumber("K_RESPONSIVENESS_GALLERY", 2000)));
    if (HasFatalFailure()) return;
    const long gallery = TemplateRows();
    const double closeAt = EnvNumber("K_RESPONSIVENESS_CLOSE_AT", 0.3);
    const bool goals = EnvNumber("K_RESPONSIVENESS_GOALS", 0) != 0;
    const int menuTimeoutMs = goals ? 600000 : ktest::kDemoTimeoutMs;

    ktest::XMenuClicker clicker;
    ASSERT_TRUE(clicker.Ready()) << "no display or no XTest";
    DemoProcess demo(m_home, m_eyes, m_env);
    ASSERT_GT(demo.Pid(), 0);
    ktest::XTopWindow window;
    StartEnrollment(demo, &window, "ctrl+i");
    if (HasFatalFailure()) return;
    // How far it is: the files the program has opened. (The log cannot
    // tell: its lines come too fast for a copy through the clipboard.)
    FilesOpened opened(m_eyes);
    ASSERT_TRUE(opened.Ready());
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ktest::kDemoTimeoutMs);
    while (opened.Count() == 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GT(opened.Count(), 0u) << demo.Stderr();

    // Click the Jobs menu open and shut until the share of the folder is
    // identified.
    const size_t closeFiles = std::max<size_t>(2, static_cast<size_t>(closeAt * eyes));
    std::vector<double> menuMs;
    do {
        const double ms = clicker.OpenMenu(window.id, kJobsMenuX, kJobsMenuY, menuTimeoutMs);
        ASSERT_GE(ms, 0) << "the Jobs menu did not open\n" << demo.Stderr();
        menuMs.push_back(ms);
        // Opened while the identification runs, not after it.
        EXPECT_LT(opened.Count(), eyes) << "the menu opened after " << ms << " ms";
        ASSERT_TRUE(clicker.CloseMenu(menuTimeoutMs));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (opened.Count() < closeFiles);

    // Counted while the program is held still, and the close sent before
    // it goes on.
    size_t openedAtClose = 0;
    auto closing = std::chrono::steady_clock::now();
    {
        Frozen frozen(demo.Pid());
        openedAtClose = opened.Count();
        closing = std::chrono::steady_clock::now();
        ASSERT_TRUE(ktest::CloseTopWindow(window.id));
    }
    EXPECT_EQ(demo.WaitForExit(goals ? 600000 : ktest::kDemoTimeoutMs), 0) << demo.Stderr();
    const double closeMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - closing).count();

    // The close stops the worker after the file in hand (and the few it had
    // handed over); identification writes nothing to the database.
    EXPECT_LT(openedAtClose, eyes);
    EXPECT_LE(opened.Count(), openedAtClose + 4) << "the close waited for the identification";
    EXPECT_EQ(TemplateRows(), gallery);

    std::printf("menu: %zu clicks, median %.1f ms, max %.1f ms; close: %.1f ms with %zu of %u probes opened "
                "(%zu before the close) against %ld records\n",
                menuMs.size(), Median(menuMs), MaxOf(menuMs), closeMs, opened.Count(), eyes, openedAtClose, gallery);
    ReportTimes(menuMs, closeMs, goals);
}

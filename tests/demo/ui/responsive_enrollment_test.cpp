// The real demo program under Xvfb while it enrolls a folder with images
// saved, driven as a user drives it: the Jobs menu, clicked with the pointer
// again and again, opens while the enrollment runs; the close box then ends
// the program after the file in hand, not after the whole folder; and every
// template the log reported as enrolled is in the database with its image.
//
// ctest runs a modest folder of small eyes. scripts/demo-responsiveness.sh
// runs the same test over 1,000 large JPEG eyes and reports the times; these
// variables set it up:
//   K_RESPONSIVENESS_EYES_DIR  a folder of eyes to enroll (instead of writing some)
//   K_RESPONSIVENESS_CLOSE_AT  the share of the folder stored before the close (0..1)
//   K_RESPONSIVENESS_MENU      0: no menu clicks, only the close
//   K_RESPONSIVENESS_GOALS     1: also hold the times to 0.25 s per menu, 2 s to exit
//   K_RESPONSIVENESS_REPORT    a file to append the times to ("menu <ms>", "close <ms>")
#include <gtest/gtest.h>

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

#include "keystroke_demo.hpp"

using ktest::DemoProcess;

namespace {

// Where a click opens the Jobs menu: the menu bar's first title.
constexpr int kJobsMenuX = 20, kJobsMenuY = 12;

double EnvNumber(const char *name, double fallback) {
    const char *text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::atof(text) : fallback;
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
    const char *folder = std::getenv("K_RESPONSIVENESS_EYES_DIR");
    std::uint32_t eyes = 100;
    if (folder != nullptr && *folder != '\0') {
        m_eyes = folder;
        eyes = static_cast<std::uint32_t>(
            std::stoul(ktest::Shell("ls '" + m_eyes + "' | grep -ci '\\.\\(jpg\\|png\\|bmp\\)$'")));
    } else {
        WriteEyes(eyes);
    }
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
    const long rowsAtClose = std::max(rows, TemplateRowsUnlocked());
    const auto closing = std::chrono::steady_clock::now();
    const double storedPerSecond =
        (rowsAtClose - 1) / std::chrono::duration<double>(closing - firstStored).count();
    ASSERT_TRUE(ktest::CloseTopWindow(window.id));
    EXPECT_EQ(demo.WaitForExit(goals ? 600000 : ktest::kDemoTimeoutMs), 0) << demo.Stderr();
    const double closeMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - closing).count();

    // The close stops the worker after its current file: what is stored
    // after it is that file and the few results it had handed over.
    const long rowsAtExit = TemplateRows();
    EXPECT_LE(rowsAtExit, rowsAtClose + 8) << "the close waited for the enrollment";
    ExpectEveryTemplateWithItsImage(rowsAtExit);
    const std::set<std::string> stored = StoredWithImage();
    EXPECT_FALSE(logged.empty());
    for (const std::string &file : logged) {
        EXPECT_EQ(stored.count(file), 1u) << file << " was logged as enrolled but is not stored with its image";
    }

    const double maxMenuMs = menuMs.empty() ? 0 : *std::max_element(menuMs.begin(), menuMs.end());
    std::printf("menu: %zu clicks, median %.1f ms, max %.1f ms; close: %.1f ms with %ld of %u stored "
                "(%ld before the close, %zu logged, %.1f stored per second)\n",
                menuMs.size(), Median(menuMs), maxMenuMs, closeMs, rowsAtExit, eyes, rowsAtClose, logged.size(),
                storedPerSecond);
    if (const char *report = std::getenv("K_RESPONSIVENESS_REPORT")) {
        std::ofstream out(report, std::ios::app);
        for (double ms : menuMs) {
            out << "menu " << ms << "\n";
        }
        out << "close " << closeMs << "\n";
    }
    if (goals) {
        EXPECT_LE(maxMenuMs, 250.0);
        EXPECT_LE(closeMs, 2000.0);
    }
}

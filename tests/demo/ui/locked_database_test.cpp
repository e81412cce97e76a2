// The real demo program while another program holds its template database
// from a second connection of this test. At the start: inside an exclusive
// transaction (as the sqlite3 tool can be), or with a write pending on a
// file that lacks a table the start has to add. It says so in a window of
// its own at once, goes on by itself when the lock goes, and quitting while
// it waits leaves the file as it was. After the start, while it enrolls or
// clears the database: see below.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <wx/filename.h>
#include <wx/wxsqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "DatabaseWaitDlg.h"
#include "IrisDatabase.h"
#include "demo_process.hpp"
#include "gui_test.hpp"
#include "keystroke_demo.hpp"
#include "synthetic_iris_codes.hpp"
#include "x_windows.hpp"

using ktest::DemoProcess;

namespace {

const char kWaitingTitle[] = "Waiting for the iris records database";

// What a write would change: the bytes and the modification time.
struct FileState {
    std::string bytes;
    long long mtimeNs = -1;
    bool operator==(const FileState &other) const { return bytes == other.bytes && mtimeNs == other.mtimeNs; }
};

// The modification time alone: reading the file here while this process
// holds its lock would drop the lock (closing any descriptor of a file ends
// the process's POSIX locks on it).
long long MTimeNs(const std::string &path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return -1;
    return static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
}

FileState StateOf(const std::string &path) {
    FileState state;
    std::ifstream in(path, std::ios::binary);
    state.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    state.mtimeNs = MTimeNs(path);
    return state;
}

// How the second connection holds the file.
struct Hold {
    const char *Name;
    // Dropped before the hold begins, so that the start must add it.
    const char *MissingTable;
    wxSQLite3TransactionType Transaction;
    // Run inside the transaction (none: the lock of the transaction alone).
    const char *PendingWrite;
};

void PrintTo(const Hold &hold, std::ostream *os) { *os << hold.Name; }

const Hold kHolds[] = {
    {"ExclusiveTransaction", nullptr, WXSQLITE_TRANSACTION_EXCLUSIVE, nullptr},
    {"PendingWriteWhileATableIsMissing", "Images", WXSQLITE_TRANSACTION_IMMEDIATE,
     "INSERT INTO Templates(TemplateId, Template) VALUES('/eyes/pending.png', x'01')"},
};

class LockedDatabase : public ktest::DemoHomeTest, public ::testing::WithParamInterface<Hold> {
protected:
    void SetUp() override {
        DemoHomeTest::SetUp();
        ASSERT_TRUE(wxFileName::Mkdir(m_dataDir, 0700, wxPATH_MKDIR_FULL));
        m_database = m_dataDir + "/Irises.db";
        {
            Vantor::Samples::IrisDatabase database(m_dataDir, "Irises.db");
            database.Load();
            const std::vector<uint8_t> record = ktest::StoredIrisRecord(ktest::RandomIrisCodes(77));
            database.Add("/eyes/held.png", record.data(), static_cast<KInt32>(record.size()), nullptr);
        }
        m_holder.Open(m_database);
        if (GetParam().MissingTable) m_holder.ExecuteUpdate(wxString("DROP TABLE ") + GetParam().MissingTable);
        m_holder.Close();
        m_before = StateOf(m_database);
        m_holder.Open(m_database);
        m_holder.Begin(GetParam().Transaction);
        if (GetParam().PendingWrite) m_holder.ExecuteUpdate(GetParam().PendingWrite);
    }
    void TearDown() override {
        if (m_holder.IsOpen()) m_holder.Close();
        DemoHomeTest::TearDown();
    }

    // Starts the program and waits for its waiting window, which must name
    // the file (on the standard error stream as well) and be its only one.
    void StartWaiting(DemoProcess &demo, ktest::XTopWindow *dialog) {
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(ktest::WaitForTopWindow(demo.Pid(), kWaitingTitle, ktest::kDemoTimeoutMs, dialog))
            << demo.Stderr();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        RecordProperty("ms_to_waiting_window", std::to_string(static_cast<long>(ms)));
        EXPECT_NE(demo.Stderr().find("Another program holds the iris records database " + m_database + "."),
                  std::string::npos)
            << demo.Stderr();
        EXPECT_EQ(ktest::FindTopWindows(demo.Pid()).size(), 1u);
    }

    std::string m_database;
    wxSQLite3Database m_holder;
    FileState m_before;
};

}  // namespace

TEST_P(LockedDatabase, TheProgramSaysItWaitsAndGoesOnByItselfWhenTheLockGoes) {
    DemoProcess demo(m_home);
    ASSERT_GT(demo.Pid(), 0);
    ktest::XTopWindow dialog, window;
    StartWaiting(demo, &dialog);
    if (HasFatalFailure()) return;
    // It keeps waiting (and asking) while the lock stays, and writes nothing.
    ktest::PumpEventsFor(600);
    EXPECT_TRUE(ktest::WaitForTopWindow(demo.Pid(), kWaitingTitle, 0, &dialog));
    EXPECT_EQ(MTimeNs(m_database), m_before.mtimeNs) << "the file was changed while the program waited";

    m_holder.Rollback();
    // A start that adds the missing table may do so as soon as the lock goes.
    if (!GetParam().MissingTable) {
        EXPECT_TRUE(StateOf(m_database) == m_before) << "the file was changed while the program waited";
    }
    ASSERT_TRUE(ktest::WaitForTopWindow(demo.Pid(), ktest::kDemoTitle, ktest::kDemoTimeoutMs, &window))
        << demo.Stderr();
    EXPECT_EQ(ktest::FindTopWindows(demo.Pid()).size(), 1u);  // the waiting window went
    EXPECT_TRUE(ktest::CloseTopWindow(window.id));
    EXPECT_EQ(demo.WaitForExit(ktest::kDemoTimeoutMs), 0) << demo.Stderr();
    if (GetParam().MissingTable) {
        EXPECT_TRUE(m_holder.TableExists(GetParam().MissingTable));  // the start made it once the file was free
    }
}

TEST_P(LockedDatabase, QuittingWhileWaitingLeavesTheFileAsItWas) {
    DemoProcess demo(m_home);
    ASSERT_GT(demo.Pid(), 0);
    ktest::XTopWindow dialog;
    StartWaiting(demo, &dialog);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(ktest::CloseTopWindow(dialog.id));  // the close box quits, as Quit does
    EXPECT_EQ(demo.WaitForExit(ktest::kDemoTimeoutMs), 255) << demo.Stderr();
    EXPECT_EQ(MTimeNs(m_database), m_before.mtimeNs) << "the file was changed";
    EXPECT_FALSE(ktest::Exists(m_dataDir + "/IrisDemo.cfg"));
    m_holder.Rollback();
    EXPECT_TRUE(StateOf(m_database) == m_before) << "the file was changed";
}

INSTANTIATE_TEST_SUITE_P(Holds, LockedDatabase, ::testing::ValuesIn(kHolds),
                         [](const ::testing::TestParamInfo<Hold> &info) { return std::string(info.param.Name); });

// The dialog alone: it names the file, Quit ends it, and it ends by itself at
// the first answer that the file is free.
TEST(DatabaseWaitDialog, QuitEndsItAndAFreeFileEndsItByItself) {
    int asked = 0;
    bool quit = true;
    Vantor::Samples::DatabaseWaitDlg dialog(nullptr, "/data/Irises.db", [&] {
        ++asked;
        return quit || asked < 3;
    });
    EXPECT_EQ(dialog.GetTitle(), kWaitingTitle);
    EXPECT_TRUE(dialog.GetMessageCtrl()->GetLabel().Contains("Another program holds the iris records database "
                                                             "/data/Irises.db."))
        << dialog.GetMessageCtrl()->GetLabel();
    dialog.CallAfter([&] { ktest::ClickButton(dialog.GetQuitButton()); });
    EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);

    quit = false;
    asked = 0;
    EXPECT_EQ(dialog.ShowModal(), wxID_OK);
    EXPECT_EQ(asked, 3);
}

// After the start: another program takes the database while the program
// enrolls a folder (or clears the database). The window keeps answering
// (its Jobs menu opens while the file is held), the waiting window names
// the file, and the work goes on by itself when the lock goes, with every
// eye stored; a program ended while it waits names the eyes it did not
// store.
namespace {

// Where a click opens the Jobs menu: the menu bar's first title.
constexpr int kJobsMenuX = 20, kJobsMenuY = 12;
constexpr std::uint32_t kEyes = 3;

struct LaterHold {
    const char *Name;
    bool Wal;  // the file in write-ahead-log mode
    wxSQLite3TransactionType Transaction;
    // Run inside the transaction (none: the lock of the transaction alone).
    const char *Statement;
};

void PrintTo(const LaterHold &hold, std::ostream *os) { *os << hold.Name; }

const char kOtherWrite[] = "INSERT INTO Templates(TemplateId, Template) VALUES('/elsewhere/other.png', x'01')";

const LaterHold kLaterHolds[] = {
    {"ExclusiveTransaction", false, WXSQLITE_TRANSACTION_EXCLUSIVE, nullptr},
    {"ImmediateTransactionWithAWrite", false, WXSQLITE_TRANSACTION_IMMEDIATE, kOtherWrite},
    // A transaction that has read (Take's count) and goes on.
    {"ARead", false, WXSQLITE_TRANSACTION_DEFERRED, nullptr},
    {"AWriteInWalMode", true, WXSQLITE_TRANSACTION_IMMEDIATE, kOtherWrite},
};

class HeldAfterTheStart : public ktest::KeystrokeDemo {
protected:
    // A database of `rows` records (in WAL mode when asked) before the start.
    void WriteDatabase(int rows, bool wal) {
        const std::string folder = m_home + "/.Vantorix/IrisDemo";
        ASSERT_TRUE(wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL));
        {
            Vantor::Samples::IrisDatabase database(folder, "Irises.db");
            database.Load();
            for (int i = 0; i < rows; ++i) {
                const std::vector<uint8_t> record = ktest::StoredIrisRecord(ktest::RandomIrisCodes(300 + i));
                database.Add(wxString::Format("/elsewhere/eye_%d.png", i), record.data(),
                             static_cast<KInt32>(record.size()), nullptr);
            }
        }
        if (wal) {
            ASSERT_EQ(Sql("PRAGMA journal_mode=WAL;"), "wal");
        }
    }

    // Takes the file as the other program does; the rows it sees (its own
    // pending one among them).
    long Take(const LaterHold &hold) {
        m_holder.Open(m_database);
        m_holder.Begin(hold.Transaction);
        if (hold.Statement != nullptr) {
            m_holder.ExecuteUpdate(hold.Statement);
        }
        return m_holder.ExecuteScalar("SELECT COUNT(*) FROM Templates");
    }
    void TearDown() override {
        if (m_holder.IsOpen()) {
            m_holder.Close();
        }
        KeystrokeDemo::TearDown();
    }

    // The waiting window shows, naming the file on the standard error
    // stream too, while the Jobs menu of the main window still opens.
    void ExpectWaitingAndAnswering(const DemoProcess &demo, const ktest::XTopWindow &window,
                                   ktest::XTopWindow *waiting) {
        ASSERT_TRUE(ktest::WaitForTopWindow(demo.Pid(), kWaitingTitle, ktest::kDemoTimeoutMs, waiting))
            << demo.Stderr();
        EXPECT_NE(demo.Stderr().find("Another program holds the iris records database " + m_database + "."),
                  std::string::npos)
            << demo.Stderr();
        ktest::XMenuClicker clicker;
        ASSERT_TRUE(clicker.Ready()) << "no display or no XTest";
        const double ms = clicker.OpenMenu(window.id, kJobsMenuX, kJobsMenuY, ktest::kDemoTimeoutMs);
        ASSERT_GE(ms, 0) << "the Jobs menu did not open\n" << demo.Stderr();
        RecordProperty("menu_ms_while_held", std::to_string(static_cast<long>(ms)));
        EXPECT_TRUE(clicker.CloseMenu(ktest::kDemoTimeoutMs));
        // It opened while the program still waited, not after it gave up.
        ktest::XTopWindow still;
        EXPECT_TRUE(ktest::WaitForTopWindow(demo.Pid(), kWaitingTitle, 0, &still));
    }

    // K_HOLD_SECONDS (a measurement, not run by ctest): the hold lasts that
    // long, with the Jobs menu opened again and again; the times are
    // printed.
    void HoldLonger(const ktest::XTopWindow &window) {
        const char *seconds = std::getenv("K_HOLD_SECONDS");
        if (seconds == nullptr || *seconds == '\0') {
            return;
        }
        ktest::XMenuClicker clicker;
        ASSERT_TRUE(clicker.Ready());
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(seconds));
        double worst = 0;
        int opened = 0;
        while (std::chrono::steady_clock::now() < end) {
            const double ms = clicker.OpenMenu(window.id, kJobsMenuX, kJobsMenuY, ktest::kDemoTimeoutMs);
            ASSERT_GE(ms, 0) << "the Jobs menu did not open";
            worst = std::max(worst, ms);
            ++opened;
            ASSERT_TRUE(clicker.CloseMenu(ktest::kDemoTimeoutMs));
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
        std::printf("held %s s: the Jobs menu opened %d times, at most %.1f ms after the click\n", seconds, opened,
                    worst);
    }

    // Waits until the database holds at most `rows` templates; the count.
    long WaitForRowsAtMost(long rows) {
        long now = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ktest::kDemoTimeoutMs);
        while (((now = TemplateRows()) > rows || now < 0) && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return now;
    }

    static size_t CountOf(const std::string &text, const std::string &part) {
        size_t count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
            ++count;
        }
        return count;
    }

    wxSQLite3Database m_holder;
};

class HeldWhileEnrolling : public HeldAfterTheStart, public ::testing::WithParamInterface<LaterHold> {};

}  // namespace

TEST_P(HeldWhileEnrolling, TheWindowAnswersAndEveryEyeIsStoredWhenTheLockGoes) {
    WriteDatabase(1, GetParam().Wal);
    if (HasFatalFailure()) return;
    WriteEyes(kEyes);
    DemoProcess demo(m_home, m_eyes, m_env);
    ASSERT_GT(demo.Pid(), 0);
    ktest::XTopWindow window, waiting;
    ASSERT_TRUE(ktest::WaitForTopWindow(demo.Pid(), ktest::kDemoTitle, ktest::kDemoTimeoutMs, &window))
        << demo.Stderr();
    const long before = Take(GetParam());
    StartEnrollment(demo, &window);
    if (HasFatalFailure()) return;
    ExpectWaitingAndAnswering(demo, window, &waiting);
    if (HasFatalFailure()) return;
    HoldLonger(window);

    m_holder.Commit();
    m_holder.Close();
    EXPECT_EQ(WaitForRows(before + kEyes), before + static_cast<long>(kEyes)) << demo.Stderr();
    EXPECT_TRUE(ktest::WaitForNoTopWindow(demo.Pid(), kWaitingTitle, ktest::kDemoTimeoutMs));
    const std::string log = ReadLog(window.id, "Enrollment finished.");
    EXPECT_EQ(CountOf(log, "template enrolled to database"), kEyes) << log;
    EXPECT_EQ(log.find("failed to append"), std::string::npos) << log;
    EXPECT_TRUE(ktest::CloseTopWindow(window.id));
    EXPECT_EQ(demo.WaitForExit(ktest::kDemoTimeoutMs), 0) << demo.Stderr();
    EXPECT_EQ(TemplateRows(), before + static_cast<long>(kEyes));
}

INSTANTIATE_TEST_SUITE_P(Holds, HeldWhileEnrolling, ::testing::ValuesIn(kLaterHolds),
                         [](const ::testing::TestParamInfo<LaterHold> &info) { return std::string(info.param.Name); });

// Ended while it waits, by the main window's close box or by Quit in the
// waiting window (its close box): the program ends at once, names on the
// standard error stream the eyes it did not store, and writes nothing.
TEST_F(HeldAfterTheStart, EndedWhileWaitingItNamesTheEyesNotStored) {
    for (const bool quitInTheWaitingWindow : {false, true}) {
        SCOPED_TRACE(quitInTheWaitingWindow ? "Quit in the waiting window" : "the main window's close box");
        ktest::RemoveFolder(m_home + "/.Vantorix");
        WriteDatabase(1, false);
        if (HasFatalFailure()) return;
        WriteEyes(kEyes);
        DemoProcess demo(m_home, m_eyes, m_env);
        ASSERT_GT(demo.Pid(), 0);
        ktest::XTopWindow window, waiting;
        ASSERT_TRUE(ktest::WaitForTopWindow(demo.Pid(), ktest::kDemoTitle, ktest::kDemoTimeoutMs, &window))
            << demo.Stderr();
        const long before = Take(kLaterHolds[0]);
        StartEnrollment(demo, &window);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(ktest::WaitForTopWindow(demo.Pid(), kWaitingTitle, ktest::kDemoTimeoutMs, &waiting))
            << demo.Stderr();
        const auto closing = std::chrono::steady_clock::now();
        EXPECT_TRUE(ktest::CloseTopWindow(quitInTheWaitingWindow ? waiting.id : window.id));
        EXPECT_EQ(demo.WaitForExit(ktest::kDemoTimeoutMs), 0) << demo.Stderr();
        RecordProperty(quitInTheWaitingWindow ? "ms_to_exit_by_quit" : "ms_to_exit_by_close",
                       std::to_string(static_cast<long>(std::chrono::duration<double, std::milli>(
                                                             std::chrono::steady_clock::now() - closing)
                                                             .count())));
        const std::string text = demo.Stderr();
        EXPECT_NE(text.find("Another program still held the iris records database " + m_database), std::string::npos)
            << text;
        EXPECT_NE(text.find("template not stored in the database: " + m_eyes + "/eye_01.bmp\n"), std::string::npos)
            << text;
        m_holder.Rollback();
        m_holder.Close();
        EXPECT_EQ(TemplateRows(), before);
    }
}

// Clear Database while the file is held waits the same way: for the count
// its question gives, and, held again while the question was open, for the
// removal; the records go once the lock goes.
TEST_F(HeldAfterTheStart, ClearDatabaseWaitsWithoutFreezingAndClearsWhenTheLockGoes) {
    WriteDatabase(3, false);
    if (HasFatalFailure()) return;
    DemoProcess demo(m_home, m_eyes, m_env);
    ASSERT_GT(demo.Pid(), 0);
    ktest::XTopWindow window, question, waiting;
    ASSERT_TRUE(ktest::WaitForTopWindow(demo.Pid(), ktest::kDemoTitle, ktest::kDemoTimeoutMs, &window))
        << demo.Stderr();
    ASSERT_NE(ReadLog(window.id, "loaded database with 3").find("loaded database with 3"), std::string::npos);
    Take(kLaterHolds[0]);
    ASSERT_TRUE(Keys(window.id, "ctrl+d"));
    ExpectWaitingAndAnswering(demo, window, &waiting);
    if (HasFatalFailure()) return;
    m_holder.Rollback();
    ASSERT_TRUE(ktest::WaitForTopWindow(demo.Pid(), "Clear Database", ktest::kDemoTimeoutMs, &question))
        << demo.Stderr();
    EXPECT_TRUE(ktest::WaitForNoTopWindow(demo.Pid(), kWaitingTitle, ktest::kDemoTimeoutMs));

    m_holder.Begin(WXSQLITE_TRANSACTION_EXCLUSIVE);
    ASSERT_TRUE(Keys(question.id, "alt+r"));
    ExpectWaitingAndAnswering(demo, window, &waiting);
    if (HasFatalFailure()) return;
    m_holder.Rollback();
    m_holder.Close();
    EXPECT_TRUE(ktest::WaitForNoTopWindow(demo.Pid(), kWaitingTitle, ktest::kDemoTimeoutMs));
    EXPECT_EQ(WaitForRowsAtMost(0), 0) << demo.Stderr();
    EXPECT_NE(ReadLog(window.id, "Removed 3 records").find("Removed 3 records from the database."),
              std::string::npos);
    EXPECT_TRUE(ktest::CloseTopWindow(window.id));
    EXPECT_EQ(demo.WaitForExit(ktest::kDemoTimeoutMs), 0) << demo.Stderr();
}

// Two copies of the program enrolling at once on one data directory hold
// the file in turn for their commits: each waits its turn without a long
// wait on its window's thread, and every eye of both is stored.
TEST_F(HeldAfterTheStart, TwoCopiesEnrollingAtOnceStoreEveryEye) {
    constexpr std::uint32_t eyes = 8;
    WriteDatabase(0, false);
    if (HasFatalFailure()) return;
    WriteEyes(eyes);
    DemoProcess first(m_home, m_eyes, m_env);
    DemoProcess second(m_home, m_eyes, m_env);
    ASSERT_GT(first.Pid(), 0);
    ASSERT_GT(second.Pid(), 0);
    ktest::XTopWindow firstWindow, secondWindow;
    StartEnrollment(first, &firstWindow);
    if (HasFatalFailure()) return;
    StartEnrollment(second, &secondWindow);
    if (HasFatalFailure()) return;
    EXPECT_EQ(WaitForRows(2 * eyes), static_cast<long>(2 * eyes)) << first.Stderr() << second.Stderr();
    EXPECT_TRUE(ktest::CloseTopWindow(firstWindow.id));
    EXPECT_TRUE(ktest::CloseTopWindow(secondWindow.id));
    EXPECT_EQ(first.WaitForExit(ktest::kDemoTimeoutMs), 0) << first.Stderr();
    EXPECT_EQ(second.WaitForExit(ktest::kDemoTimeoutMs), 0) << second.Stderr();
    EXPECT_EQ(TemplateRows(), static_cast<long>(2 * eyes));
    ExpectEveryTemplateWithItsImage(2 * eyes);
}

// The real demo program started while another program holds its template
// database from a second connection of this test: inside an exclusive
// transaction (as the sqlite3 tool can be), or with a write pending on a
// file that lacks a table the start has to add. It says so in a window of
// its own at once, goes on by itself when the lock goes, and quitting while
// it waits leaves the file as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <wx/filename.h>
#include <wx/wxsqlite3.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "DatabaseWaitDlg.h"
#include "IrisDatabase.h"
#include "demo_process.hpp"
#include "gui_test.hpp"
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

// The real demo program on a template database it cannot write: the file or
// its data folder on a read-only mount (made for the program alone, in a
// mount namespace of its own: the test needs no privileges, and root, whom
// permission bits do not stop, is stopped by it too). The start names the
// file with the reason and what to do, as it names a damaged file, before
// any eye is tried, and writes nothing. A data folder that turns read-only
// while the program runs costs the options of the run at exit, said on the
// standard error stream, and no modal message.
#include <gtest/gtest.h>

#include <unistd.h>

#include <wx/filename.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "IrisDatabase.h"
#include "demo_process.hpp"
#include "gui_test.hpp"
#include "synthetic_iris_codes.hpp"
#include "x_windows.hpp"

using ktest::DemoProcess;
using ktest::Exists;

namespace {

std::string Contents(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs the program in a user and mount namespace of its own after the
// shell commands `mounts` ($D is the data folder); exec keeps the pid.
std::vector<std::string> InOwnMounts(const std::string &dataDir, const std::string &mounts) {
    return {"unshare", "-rm", "sh", "-c", "D=\"$0\"; " + mounts + " && exec \"$@\"", dataDir};
}

class ReadOnlyDatabase : public ktest::DemoHomeTest {
protected:
    void SetUp() override {
        DemoHomeTest::SetUp();
        ASSERT_TRUE(wxFileName::Mkdir(m_dataDir, 0700, wxPATH_MKDIR_FULL));
        m_database = m_dataDir + "/Irises.db";
        if (std::system(("unshare -rm sh -c 'mount --bind -o ro \"$0\" \"$0\"' '" + m_dataDir + "' >/dev/null 2>&1")
                            .c_str()) != 0) {
            GTEST_SKIP() << "no mount namespace for a read-only mount here";
        }
    }

    void WriteDatabase() {
        Vantor::Samples::IrisDatabase database(m_dataDir, "Irises.db");
        const std::vector<uint8_t> record = ktest::StoredIrisRecord(ktest::RandomIrisCodes(41));
        database.Add("/eyes/kept.png", record.data(), static_cast<KInt32>(record.size()), nullptr);
    }

    std::string m_database;
};

}  // namespace

TEST_F(ReadOnlyDatabase, TheStartNamesTheFileWithTheReasonAndWritesNothing) {
    struct Case {
        const char *name;
        bool database;        // the file exists before the start
        const char *mounts;   // what is read-only
        const char *reason;
    };
    const Case cases[] = {
        {"the file on a read-only mount", true, "mount --bind -o ro \"$D/Irises.db\" \"$D/Irises.db\"",
         "the file cannot be written (Read-only file system)"},
        {"the folder on a read-only mount", true, "mount --bind -o ro \"$D\" \"$D\"",
         "its folder %D cannot be written (Read-only file system)"},
        {"a writable file in a read-only folder", true,
         "mount --bind -o ro \"$D\" \"$D\" && mount --bind \"$D/Irises.db\" \"$D/Irises.db\" && "
         "mount -o remount,bind,rw \"$D/Irises.db\"",
         "its folder %D cannot be written (Read-only file system)"},
        {"no file yet in a read-only folder", false, "mount --bind -o ro \"$D\" \"$D\"",
         "its folder %D cannot be written (Read-only file system)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(m_database.c_str());
        if (c.database) WriteDatabase();
        const std::string before = Contents(m_database);
        std::string reason = c.reason;
        const size_t at = reason.find("%D");
        if (at != std::string::npos) reason.replace(at, 2, m_dataDir);

        DemoProcess demo(m_home, "", {}, InOwnMounts(m_dataDir, c.mounts));
        ASSERT_GT(demo.Pid(), 0);
        ktest::XTopWindow dialog;
        ASSERT_TRUE(ktest::WaitForTopWindow(demo.Pid(), "", ktest::kDemoTimeoutMs, &dialog)) << demo.Stderr();
        EXPECT_EQ(dialog.title, "");  // the exception dialog, not the main window
        EXPECT_TRUE(ktest::CloseTopWindow(dialog.id));
        EXPECT_EQ(demo.WaitForExit(ktest::kDemoTimeoutMs), 255) << demo.Stderr();
        const std::string text = demo.Stderr();
        EXPECT_NE(text.find("Failed to open iris records database " + m_database + " for writing: " + reason + "\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("Nothing was written to it. Make the file and its folder writable for this user"),
                  std::string::npos)
            << text;
        EXPECT_EQ(Exists(m_database), c.database);
        EXPECT_TRUE(Contents(m_database) == before) << "the file was changed";
        EXPECT_FALSE(Exists(m_dataDir + "/IrisDemo.cfg"));
        EXPECT_FALSE(Exists(m_database + "-journal"));
    }
}

// The data folder turns read-only while the program runs: Exit ends it
// without a modal message, and the standard error stream says that the
// options of the run were not saved.
TEST_F(ReadOnlyDatabase, ExitWithAReadOnlyDataFolderEndsWithoutAModalMessage) {
    WriteDatabase();
    // The database on a mount of its own: a mount with a file open for
    // writing cannot turn read-only.
    DemoProcess demo(m_home, "", {},
                     InOwnMounts(m_dataDir, "mount --bind \"$D\" \"$D\" && mount --bind \"$D/Irises.db\" \"$D/Irises.db\""));
    ASSERT_GT(demo.Pid(), 0);
    ktest::XTopWindow window;
    ASSERT_TRUE(ktest::WaitForTopWindow(demo.Pid(), ktest::kDemoTitle, ktest::kDemoTimeoutMs, &window))
        << demo.Stderr();
    const std::string remount = "nsenter -t " + std::to_string(demo.Pid()) +
                                " -U -m --preserve-credentials mount -o remount,bind,ro '" + m_dataDir + "'";
    ASSERT_EQ(std::system(remount.c_str()), 0);
    ASSERT_TRUE(ktest::CloseTopWindow(window.id));
    // It ends; no window of it comes up on the way.
    int status = -1000;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ktest::kDemoTimeoutMs);
    while ((status = demo.WaitForExit(50)) == -1000 && std::chrono::steady_clock::now() < end) {
        const std::vector<ktest::XTopWindow> windows = ktest::FindTopWindows(demo.Pid());
        for (const ktest::XTopWindow &shown : windows) {
            if (shown.title.find(ktest::kDemoTitle) == std::string::npos) {
                ADD_FAILURE() << "a window came up at exit: \"" << shown.title << "\"";
                ktest::CloseTopWindow(shown.id);
            }
        }
    }
    EXPECT_EQ(status, 0) << demo.Stderr();
    EXPECT_NE(demo.Stderr().find("failed to write the settings file " + m_dataDir +
                                 "/IrisDemo.cfg: the options of this run are not saved"),
              std::string::npos)
        << demo.Stderr();
}

// The real demo program started and stopped with HOME in a temporary folder:
// its data directory, settings file and database, and a clean exit when its
// window is closed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/wfstream.h>

#include <fstream>
#include <string>
#include <vector>

#include "IrisDatabase.h"
#include "demo_process.hpp"
#include "gui_test.hpp"
#include "synthetic_iris_codes.hpp"
#include "x_windows.hpp"

using ktest::DemoProcess;
using ktest::Exists;
using ktest::IsDirectory;
using ktest::ModeOf;

using Application = ktest::DemoHomeTest;

// Folders and a database left open to others (by an earlier version, or
// by a umask of 022) are closed to them at start, like the settings file;
// the owner's bits and the records stay as they were.
TEST_F(Application, AnOpenDatabaseAndItsFoldersAreClosedToOthersAtStart) {
    const std::string vendor = m_home + "/.Vantorix";
    const std::string database = m_dataDir + "/Irises.db";
    {
        ASSERT_TRUE(wxFileName::Mkdir(m_dataDir, 0755, wxPATH_MKDIR_FULL));
        Vantor::Samples::IrisDatabase create(m_dataDir, "Irises.db");
        const std::vector<uint8_t> record = ktest::StoredIrisRecord(ktest::RandomIrisCodes(3));
        create.Add("/eyes/kept.png", record.data(), static_cast<KInt32>(record.size()), nullptr);
    }
    for (const std::string &path : {vendor, m_dataDir}) ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(database.c_str(), 0644), 0);

    DemoProcess demo(m_home);
    ASSERT_GT(demo.Pid(), 0);
    ktest::XTopWindow window;
    ASSERT_TRUE(ktest::WaitForTopWindow(demo.Pid(), ktest::kDemoTitle, ktest::kDemoTimeoutMs, &window))
        << demo.Stderr();
    EXPECT_EQ(ModeOf(vendor), 0700u);
    EXPECT_EQ(ModeOf(m_dataDir), 0700u);
    EXPECT_EQ(ModeOf(database), 0600u);
    ASSERT_TRUE(ktest::CloseTopWindow(window.id));
    EXPECT_EQ(demo.WaitForExit(ktest::kDemoTimeoutMs), 0) << demo.Stderr();
    Vantor::Samples::IrisDatabase reopened(m_dataDir, "Irises.db");
    reopened.Load();
    EXPECT_EQ(reopened.GetCount(), 1u);
}

TEST_F(Application, StartsWithItsDataDirectoryAndDatabaseAndExitsCleanlyWhenItsWindowCloses) {
    DemoProcess demo(m_home);
    ASSERT_GT(demo.Pid(), 0);
    ktest::XTopWindow window;
    ASSERT_TRUE(ktest::WaitForTopWindow(demo.Pid(), ktest::kDemoTitle, ktest::kDemoTimeoutMs, &window))
        << demo.Stderr();
    EXPECT_EQ(window.title, ktest::kDemoTitle);

    // The data directory levels hold biometric data: only the user may enter.
    EXPECT_TRUE(IsDirectory(m_home + "/.Vantorix"));
    EXPECT_EQ(ModeOf(m_home + "/.Vantorix"), 0700u);
    EXPECT_TRUE(IsDirectory(m_dataDir));
    EXPECT_EQ(ModeOf(m_dataDir), 0700u);
    EXPECT_TRUE(Exists(m_dataDir + "/Irises.db"));
    EXPECT_EQ(ModeOf(m_dataDir + "/Irises.db"), 0600u);
    // Settings are written once, at exit.
    EXPECT_FALSE(Exists(m_dataDir + "/IrisDemo.cfg"));

    ASSERT_TRUE(ktest::CloseTopWindow(window.id));
    EXPECT_EQ(demo.WaitForExit(ktest::kDemoTimeoutMs), 0) << demo.Stderr();

    const std::string settings = m_dataDir + "/IrisDemo.cfg";
    ASSERT_TRUE(Exists(settings));
    EXPECT_EQ(ModeOf(settings), 0600u);
    wxFileInputStream stream(settings);
    wxFileConfig config(stream);
    const char *keys[] = {"Enroll/SaveImages",         "Enroll/FilenameAsTemplateId", "Enroll/Deinterlace",
                          "Enroll/InnerBoundaryFrom",  "Enroll/InnerBoundaryTo",      "Enroll/OuterBoundaryFrom",
                          "Enroll/OuterBoundaryTo",    "Identify/MatchingThreshold",  "Identify/MatchingSpeed",
                          "Identify/MaximalRotation"};
    for (const char *key : keys) {
        long value = -12345;
        EXPECT_TRUE(config.Read(key, &value)) << key;
        EXPECT_NE(value, -12345) << key;
    }
    long value = 0;
    EXPECT_TRUE(config.Read("Enroll/SaveImages", &value));
    EXPECT_EQ(value, 1);

    // The second start finds everything in place and exits cleanly again.
    DemoProcess again(m_home);
    ASSERT_TRUE(ktest::WaitForTopWindow(again.Pid(), ktest::kDemoTitle, ktest::kDemoTimeoutMs, &window))
        << again.Stderr();
    ASSERT_TRUE(ktest::CloseTopWindow(window.id));
    EXPECT_EQ(again.WaitForExit(ktest::kDemoTimeoutMs), 0) << again.Stderr();
}


// The real demo program when its start-up fails: a data directory that
// cannot be created (shown in the exception dialog) and a template database
// that cannot be opened (status 255, no settings written).
#include <gtest/gtest.h>

#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/wfstream.h>

#include <fstream>
#include <string>

#include "demo_process.hpp"
#include "gui_test.hpp"
#include "x_windows.hpp"

using ktest::DemoProcess;
using ktest::Exists;
using ktest::IsDirectory;
using ktest::ModeOf;

using ApplicationStart = ktest::DemoHomeTest;

TEST_F(ApplicationStart, ADataDirectoryThatCannotBeCreatedIsShownInTheExceptionDialogAndNoWindowStays) {
    // A file stands where the first level would be.
    { std::ofstream(m_home + "/.Vantorix") << "in the way"; }
    DemoProcess demo(m_home);
    ASSERT_GT(demo.Pid(), 0);
    ktest::XTopWindow dialog;
    ASSERT_TRUE(ktest::WaitForTopWindow(demo.Pid(), "", ktest::kDemoTimeoutMs, &dialog)) << demo.Stderr();
    EXPECT_EQ(dialog.title, "");
    const std::string text = demo.Stderr();
    EXPECT_NE(text.find("wxKException: Failed to create data directory: " + m_home + "/.Vantorix"), std::string::npos)
        << text;
    // Continue (here the dialog's close box): no main window exists, so the
    // program ends instead of running without a window.
    ASSERT_TRUE(ktest::CloseTopWindow(dialog.id));
    EXPECT_EQ(demo.WaitForExit(ktest::kDemoTimeoutMs), 255) << demo.Stderr();
    EXPECT_FALSE(Exists(m_home + "/.IrisDemo"));
    EXPECT_FALSE(Exists(m_home + "/.Vantorix/IrisDemo"));
}

TEST_F(ApplicationStart, ADatabaseThatCannotBeOpenedEndsTheProgramWith255AndWritesNoSettings) {
    // A directory stands where the database file would be.
    ASSERT_TRUE(wxFileName::Mkdir(m_dataDir + "/Irises.db", 0700, wxPATH_MKDIR_FULL));
    DemoProcess demo(m_home);
    ASSERT_GT(demo.Pid(), 0);
    EXPECT_EQ(demo.WaitForExit(ktest::kDemoTimeoutMs), 255) << demo.Stderr();
    EXPECT_FALSE(Exists(m_dataDir + "/IrisDemo.cfg"));
    EXPECT_FALSE(Exists(m_home + "/.IrisDemo"));
}

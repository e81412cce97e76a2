// The real demo program when its start-up fails: a data directory that
// cannot be created and a template database that cannot be opened, each
// shown in the exception dialog; the program then ends with status 255.
#include <gtest/gtest.h>

#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/wfstream.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "demo_process.hpp"
#include "gui_test.hpp"
#include "x_windows.hpp"

using ktest::DemoProcess;
using ktest::Exists;
using ktest::IsDirectory;
using ktest::ModeOf;

namespace {

class ApplicationStart : public ktest::DemoHomeTest {
protected:
    // Starts the program, which must show the exception dialog (no caption)
    // and, once the dialog is closed (its close box: Continue), end with
    // status 255, since no main window exists. Its standard error text.
    std::string StartFailingWithTheExceptionDialog() {
        DemoProcess demo(m_home);
        EXPECT_GT(demo.Pid(), 0);
        ktest::XTopWindow dialog;
        if (!ktest::WaitForTopWindow(demo.Pid(), "", ktest::kDemoTimeoutMs, &dialog)) {
            ADD_FAILURE() << "no exception dialog: " << demo.Stderr();
            return demo.Stderr();
        }
        EXPECT_EQ(dialog.title, "");
        EXPECT_TRUE(ktest::CloseTopWindow(dialog.id));
        EXPECT_EQ(demo.WaitForExit(ktest::kDemoTimeoutMs), 255) << demo.Stderr();
        return demo.Stderr();
    }
};

}  // namespace

TEST_F(ApplicationStart, ADataDirectoryThatCannotBeCreatedIsShownInTheExceptionDialogAndNoWindowStays) {
    // A file stands where the first level would be.
    { std::ofstream(m_home + "/.Vantorix") << "in the way"; }
    const std::string text = StartFailingWithTheExceptionDialog();
    EXPECT_NE(text.find("wxKException: Failed to create data directory: " + m_home + "/.Vantorix"), std::string::npos)
        << text;
    EXPECT_FALSE(Exists(m_home + "/.IrisDemo"));
    EXPECT_FALSE(Exists(m_home + "/.Vantorix/IrisDemo"));
}

// A database file that cannot be opened (a directory in its place, or bytes
// that are no database) is named in the exception dialog with SQLite's
// reason, and on the standard error stream; the file stays as it was, no
// settings are written and the exit status is not 0.
TEST_F(ApplicationStart, ADatabaseThatCannotBeOpenedIsNamedInTheExceptionDialogAndLeftAsItWas) {
    struct Case {
        const char *name;
        bool directory;    // else a file of random bytes
        const char *reason;  // SQLite's message
    };
    const Case cases[] = {
        {"a directory in its place", true, "unable to open database file"},
        {"random bytes", false, "file is not a database"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string database = m_dataDir + "/Irises.db";
        std::string bytes;
        if (c.directory) {
            ASSERT_TRUE(wxFileName::Mkdir(database, 0700, wxPATH_MKDIR_FULL));
        } else {
            ASSERT_TRUE(wxFileName::Mkdir(m_dataDir, 0700, wxPATH_MKDIR_FULL));
            std::srand(7);
            for (int i = 0; i < 8192; ++i) bytes += static_cast<char>(std::rand() & 0xff);
            std::ofstream(database, std::ios::binary) << bytes;
        }
        const std::string text = StartFailingWithTheExceptionDialog();
        EXPECT_NE(text.find("wxKException: Failed to open iris records database " + database + ": "),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        EXPECT_FALSE(Exists(m_dataDir + "/IrisDemo.cfg"));
        EXPECT_FALSE(Exists(m_home + "/.IrisDemo"));
        if (c.directory) {
            EXPECT_TRUE(IsDirectory(database));
        } else {
            std::ifstream in(database, std::ios::binary);
            const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_TRUE(after == bytes) << "the file was changed";
        }
        ktest::RemoveFolder(m_home + "/.Vantorix");
    }
}

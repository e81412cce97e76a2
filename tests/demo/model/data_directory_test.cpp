// The data directory and the settings store on real directories and files in
// a temporary HOME.
#include <gtest/gtest.h>

#include <wx/confbase.h>
#include <wx/fileconf.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

#include <fstream>

#include "DataDirectory.h"
#include "demo_model_fixtures.hpp"

using namespace Vantor;
using namespace Vantor::Samples;
using ktest::Catch;
using demotest::S;

namespace {

// One row of the path table: the first two fields go into ComputeDataDirectoryLevels, the last two
// are the levels expected back.
struct LevelsCase {
    const char *localDataDir;
    const char *appName;
    const char *vendor;
    const char *data;
};

}  // namespace

TEST(DataDirectoryPaths, LevelsFollowTheToolkitDirectory) {
    const LevelsCase cases[] = {
        {"/home/u/.DemoWX", "DemoWX", "/home/u/.Vantorix", "/home/u/.Vantorix/Demo"},
        {"/Users/u/Library/Application Support/DemoWX", "DemoWX", "/Users/u/Library/Application Support/Vantorix",
         "/Users/u/Library/Application Support/Vantorix/Demo"},
        {"/home/u/.DemoWXApp", "DemoWXApp", "/home/u/.Vantorix", "/home/u/.Vantorix/DemoApp"},
        {"/home/u/.Demo", "Demo", "/home/u/.Vantorix", "/home/u/.Vantorix/Demo"},
        {"/home/u/.WXWXaWX", "WXWXaWX", "/home/u/.Vantorix", "/home/u/.Vantorix/a"},
    };
    // Worked through for the third row: taking the name "DemoWXApp" off the end leaves
    // "/home/u/.", "Vantorix" goes there for the vendor level, and the name without its "WX" gives
    // "DemoApp" below it. The dot stays because it belongs to the path, not to the name; the
    // Library row has none. The last row shows that every "WX" goes, not just the first.
    for (const LevelsCase &c : cases) {
        DataDirectoryLevels levels = ComputeDataDirectoryLevels(c.localDataDir, c.appName, '/');
        EXPECT_EQ(S(levels.vendorDirectory), c.vendor) << c.localDataDir;
        EXPECT_EQ(S(levels.dataDirectory), c.data) << c.localDataDir;
    }
    // Only whole pairs go, so the lone "W" after the pair stays.
    EXPECT_EQ(S(StripWX("WXW")), "W");
    EXPECT_EQ(S(StripWX("wxDemo")), "wxDemo");  // case-sensitive
    EXPECT_EQ(S(SettingsFilePath("/home/u/.Vantorix/Demo", "DemoWX")), "/home/u/.Vantorix/Demo/DemoWX.cfg");
}

TEST(DataDirectoryPaths, ADirectoryNotEndingWithTheNameIsRefused) {
    // Three ways not to match: a different name, an empty one, which would pass a plain "ends
    // with" test, and one longer than the directory itself (31 characters against 15).
    for (const char *appName : {"Other", "", "LongerThanTheDirectory/x/DemoWX"}) {
        auto e = Catch([&] { ComputeDataDirectoryLevels("/home/u/.DemoWX", appName, '/'); });
        ASSERT_TRUE(e) << appName;
        EXPECT_EQ(e->GetCode(), -1);
        EXPECT_EQ(S(e->GetMessage()), "Failed to create data directory: /home/u/.DemoWX");
        // It reports the base class's information.
        EXPECT_EQ(e->GetClassInfo(), wxCLASSINFO(wxKException));
    }
}

class DataDirectoryFiles : public demotest::TempHome {};

TEST_F(DataDirectoryFiles, BothLevelsAreCreatedPrivateAndTheSettingsGoBesideThem) {
    EXPECT_EQ(S(GetDataDirectory()), "");
    // The toolkit puts a dot before the application name under HOME; the expected paths below rest
    // on this.
    EXPECT_EQ(S(wxStandardPaths::Get().GetUserLocalDataDir()), m_home + "/.DemoWX");
    InitDataDirectoryAndConfig();
    const std::string data = m_home + "/.Vantorix/Demo";
    EXPECT_EQ(S(GetDataDirectory()), data);
    EXPECT_EQ(Mode(m_home + "/.Vantorix"), 0700);
    EXPECT_EQ(Mode(data), 0700);

    // With false, Get does not create a store on demand, so a missing one shows as null instead of
    // being hidden by a default.
    wxConfigBase *config = wxConfigBase::Get(false);
    ASSERT_NE(config, nullptr);
    ASSERT_TRUE(config->Write(wxS("Enroll/SaveImages"), 0L));
    ASSERT_TRUE(config->Write(wxS("Identify/MatchingThreshold"), 48L));
    // The store keeps its changes in memory until it is flushed or destroyed, so the release has
    // to come before the file is read.
    ReleaseConfig();
    EXPECT_EQ(wxConfigBase::Get(false), nullptr);

    std::ifstream file(data + "/DemoWX.cfg");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "[Enroll]\nSaveImages=0\n[Identify]\nMatchingThreshold=48\n");
    EXPECT_EQ(Mode(data + "/DemoWX.cfg"), 0600);
    // Nothing was written under the toolkit's own directory name.
    EXPECT_EQ(Mode(m_home + "/.DemoWX"), -1);
}

TEST_F(DataDirectoryFiles, ExistingDirectoriesAndAnOpenSettingsFileAreClosedToOthers) {
    // The umask can take bits away from the mkdir mode, so chmod sets the wide modes exactly;
    // otherwise the directories might already be private and the test would prove nothing.
    ASSERT_EQ(::mkdir((m_home + "/.Vantorix").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((m_home + "/.Vantorix/Demo").c_str(), 0750), 0);
    ::chmod((m_home + "/.Vantorix").c_str(), 0755);
    ::chmod((m_home + "/.Vantorix/Demo").c_str(), 0750);
    const std::string settings = m_home + "/.Vantorix/Demo/DemoWX.cfg";
    { std::ofstream(settings) << "[Enroll]\nDeinterlace=0\n"; }
    ::chmod(settings.c_str(), 0664);
    InitDataDirectoryAndConfig();
    EXPECT_EQ(Mode(m_home + "/.Vantorix"), 0700);
    EXPECT_EQ(Mode(m_home + "/.Vantorix/Demo"), 0700);
    // Checked while the store is still open: the file is closed to others at the start, not only
    // when it is saved.
    EXPECT_EQ(Mode(settings), 0600);
    // Neither the 0 in the file nor the 1 written later, so reading 0 shows that the file was
    // used.
    long value = 5;
    EXPECT_TRUE(wxConfigBase::Get(false)->Read(wxS("Enroll/Deinterlace"), &value));
    EXPECT_EQ(value, 0);
    // A changed value makes the release write the file again, and the mode must still be 0600
    // after that.
    wxConfigBase::Get(false)->Write(wxS("Enroll/Deinterlace"), 1L);
    ReleaseConfig();
    EXPECT_EQ(Mode(settings), 0600);
}

TEST_F(DataDirectoryFiles, AFileInTheWayFailsWithTheLevelsPath) {
    for (const char *blocked : {"/.Vantorix", "/.Vantorix/Demo"}) {
        // Both passes share one HOME, and the first leaves a plain file where the second needs a
        // directory.
        Run("rm -rf '" + m_home + "/.Vantorix'");
        if (std::string(blocked) == "/.Vantorix/Demo") {
            ASSERT_EQ(::mkdir((m_home + "/.Vantorix").c_str(), 0700), 0);
        }
        { std::ofstream(m_home + blocked) << "x"; }
        auto e = Catch([] { InitDataDirectoryAndConfig(); });
        ASSERT_TRUE(e) << blocked;
        EXPECT_EQ(e->GetCode(), -1);
        EXPECT_EQ(S(e->GetMessage()), "Failed to create data directory: " + m_home + blocked);
        // The path stays set after the failure, so a non-empty data directory does not mean that
        // the set-up succeeded.
        EXPECT_EQ(S(GetDataDirectory()), m_home + blocked);
        EXPECT_EQ(wxConfigBase::Get(false), nullptr);  // no store installed
        ReleaseConfig();                               // and nothing to release
    }
}

TEST_F(DataDirectoryFiles, AnApplicationNameWithWXKeepsItInTheSettingsName) {
    wxAppConsole::GetInstance()->SetAppName(wxS("DemoWXApp"));
    InitDataDirectoryAndConfig();
    EXPECT_EQ(S(GetDataDirectory()), m_home + "/.Vantorix/DemoApp");
    wxConfigBase::Get(false)->Write(wxS("Identify/MatchingSpeed"), 128L);
    ReleaseConfig();
    // Mode gives -1 for a missing path, so this checks only that the file exists.
    EXPECT_EQ(Mode(m_home + "/.Vantorix/DemoApp/DemoWXApp.cfg") >= 0, true);
}

namespace {

// Counts the errors logged while it is the active log target.
class ErrorCounter : public wxLog {
public:
    // SetActiveTarget hands back the target it replaces, which the destructor puts back before
    // this object goes away.
    ErrorCounter() : m_previous(wxLog::SetActiveTarget(this)) {}
    ~ErrorCounter() override { wxLog::SetActiveTarget(m_previous); }
    int errors = 0;

protected:
    void DoLogRecord(wxLogLevel level, const wxString &, const wxLogRecordInfo &) override {
        // Lower levels are more severe, so this counts fatal errors and errors but not warnings.
        if (level <= wxLOG_Error) ++errors;
    }

private:
    wxLog *m_previous;
};

}  // namespace

// A settings file that cannot be written (its folder gone, as a read-only
// one refuses the new file too) is said on the standard error stream; the
// store's complaint does not reach the log, which a GUI shows as a modal
// message box at exit.
TEST_F(DataDirectoryFiles, ASettingsFileThatCannotBeWrittenIsSaidOnStderrNotInTheLog) {
    InitDataDirectoryAndConfig();
    const std::string data = m_home + "/.Vantorix/Demo";
    wxConfigBase::Get(false)->Write(wxS("Enroll/SaveImages"), 0L);
    // The value is still only in memory here, so the save during the release finds no folder to
    // write to.
    Run("rm -rf '" + data + "'");
    ErrorCounter counter;
    ::testing::internal::CaptureStderr();
    ReleaseConfig();
    const std::string text = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(counter.errors, 0);
    EXPECT_EQ(wxConfigBase::Get(false), nullptr);
    EXPECT_NE(text.find("failed to write the settings file " + data +
                        "/DemoWX.cfg: the options of this run are not saved\n"),
              std::string::npos)
        << text;
}

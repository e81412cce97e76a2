// The real demo program started and stopped with HOME in a temporary folder:
// its data directory, settings file and database, a clean exit when its
// window is closed, and the two ways start-up fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/wfstream.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gui_test.hpp"
#include "x_windows.hpp"

extern char **environ;

namespace {

const char kTitle[] = "Ivorel 2.2/Kestrion 3.1 Identification Technology Algorithm Demo";
// Generous: the sanitizer build starts slowly on a busy machine.
const int kStartTimeoutMs = 60000;

class DemoProcess {
public:
    // Starts the demo with HOME set to home; its standard error goes to a file.
    DemoProcess(const std::string &home) : m_stderrPath(home + "/stderr.txt") {
        std::vector<std::string> variables;
        for (char **entry = environ; *entry != nullptr; ++entry) {
            if (std::strncmp(*entry, "HOME=", 5) != 0) {
                variables.push_back(*entry);
            }
        }
        variables.push_back("HOME=" + home);
        std::vector<char *> envp;
        for (std::string &variable : variables) {
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, m_stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::string program = K_DEMO_EXECUTABLE;
        char *argv[] = {program.data(), nullptr};
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }

    ~DemoProcess() {
        if (m_pid > 0 && !m_exited) {
            kill(m_pid, SIGKILL);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }

    pid_t Pid() const { return m_pid; }

    // Waits for the exit; the exit status, or -1000 after the timeout (the
    // process is then killed).
    int WaitForExit(int timeoutMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            const pid_t done = waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                m_exited = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1000;
    }

    std::string Stderr() const {
        std::ifstream in(m_stderrPath);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string m_stderrPath;
    pid_t m_pid = -1;
    bool m_exited = false;
};

mode_t ModeOf(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

bool IsDirectory(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

class Application : public ::testing::Test {
protected:
    void SetUp() override {
        m_home = ktest::MakeTempFolder("application_");
        ASSERT_FALSE(m_home.empty());
        m_dataDir = m_home + "/.Vantorix/IrisDemo";
    }
    void TearDown() override { ktest::RemoveFolder(m_home); }

    std::string m_home;
    std::string m_dataDir;
};

}  // namespace

TEST_F(Application, StartsWithItsDataDirectoryAndDatabaseAndExitsCleanlyWhenItsWindowCloses) {
    DemoProcess demo(m_home);
    ASSERT_GT(demo.Pid(), 0);
    ktest::XTopWindow window;
    ASSERT_TRUE(ktest::WaitForTopWindow(demo.Pid(), kTitle, kStartTimeoutMs, &window)) << demo.Stderr();
    EXPECT_EQ(window.title, kTitle);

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
    EXPECT_EQ(demo.WaitForExit(kStartTimeoutMs), 0) << demo.Stderr();

    const std::string settings = m_dataDir + "/IrisDemo.cfg";
    ASSERT_TRUE(Exists(settings));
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
    ASSERT_TRUE(ktest::WaitForTopWindow(again.Pid(), kTitle, kStartTimeoutMs, &window)) << again.Stderr();
    ASSERT_TRUE(ktest::CloseTopWindow(window.id));
    EXPECT_EQ(again.WaitForExit(kStartTimeoutMs), 0) << again.Stderr();
}

TEST_F(Application, ADataDirectoryThatCannotBeCreatedIsShownInTheExceptionDialogAndNoWindowStays) {
    // A file stands where the first level would be.
    { std::ofstream(m_home + "/.Vantorix") << "in the way"; }
    DemoProcess demo(m_home);
    ASSERT_GT(demo.Pid(), 0);
    ktest::XTopWindow dialog;
    ASSERT_TRUE(ktest::WaitForTopWindow(demo.Pid(), "", kStartTimeoutMs, &dialog)) << demo.Stderr();
    EXPECT_EQ(dialog.title, "");
    const std::string text = demo.Stderr();
    EXPECT_NE(text.find("wxKException: Failed to create data directory: " + m_home + "/.Vantorix"), std::string::npos)
        << text;
    // Continue (here the dialog's close box): no main window exists, so the
    // program ends instead of running without a window.
    ASSERT_TRUE(ktest::CloseTopWindow(dialog.id));
    EXPECT_EQ(demo.WaitForExit(kStartTimeoutMs), 255) << demo.Stderr();
    EXPECT_FALSE(Exists(m_home + "/.IrisDemo"));
    EXPECT_FALSE(Exists(m_home + "/.Vantorix/IrisDemo"));
}

TEST_F(Application, ADatabaseThatCannotBeOpenedEndsTheProgramWith255AndWritesNoSettings) {
    // A directory stands where the database file would be.
    ASSERT_TRUE(wxFileName::Mkdir(m_dataDir + "/Irises.db", 0700, wxPATH_MKDIR_FULL));
    DemoProcess demo(m_home);
    ASSERT_GT(demo.Pid(), 0);
    EXPECT_EQ(demo.WaitForExit(kStartTimeoutMs), 255) << demo.Stderr();
    EXPECT_FALSE(Exists(m_dataDir + "/IrisDemo.cfg"));
    EXPECT_FALSE(Exists(m_home + "/.IrisDemo"));
}

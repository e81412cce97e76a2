// Starts the real demo program for the tests, with HOME in a folder of the
// test's own, and waits for it to end.
#ifndef KTEST_DEMO_PROCESS_HPP
#define KTEST_DEMO_PROCESS_HPP

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace ktest {

class DemoProcess {
public:
    // Starts the demo (the build's own, or the program K_DEMO_PROGRAM names)
    // with HOME set to home; its standard error goes to home/stderr.txt.
    // Pid() is -1 when it could not be started.
    explicit DemoProcess(const std::string &home);
    // The same, started in the folder workingDir with the extra environment
    // variables ("NAME=value") given.
    DemoProcess(const std::string &home, const std::string &workingDir, const std::vector<std::string> &extraEnv);
    // The same, run through a launcher: the program and its arguments follow
    // the launcher's words (a launcher that ends in exec keeps the pid).
    DemoProcess(const std::string &home, const std::string &workingDir, const std::vector<std::string> &extraEnv,
                const std::vector<std::string> &launcher);
    // Kills the program when it still runs.
    ~DemoProcess();
    DemoProcess(const DemoProcess &) = delete;
    DemoProcess &operator=(const DemoProcess &) = delete;

    pid_t Pid() const { return m_pid; }
    // Waits for the exit; the exit status, 1000 + the signal when a signal
    // ended it, or -1000 after the timeout (the program is then killed).
    int WaitForExit(int timeoutMs);
    std::string Stderr() const;

private:
    void Start(const std::string &home, const std::string &workingDir, const std::vector<std::string> &extraEnv,
               const std::vector<std::string> &launcher = {});

    std::string m_stderrPath;
    pid_t m_pid = -1;
    bool m_exited = false;
};

// Permission bits of a path (0 when it does not exist), and tests on it.
unsigned ModeOf(const std::string &path);
bool IsDirectory(const std::string &path);
bool Exists(const std::string &path);

// The main window's title.
extern const char kDemoTitle[];
// Generous: the sanitizer build starts slowly on a busy machine.
constexpr int kDemoTimeoutMs = 60000;

// A fixture for runs of the real program: a HOME of the test's own (removed
// afterwards) and the data directory the program makes under it.
class DemoHomeTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string m_home;
    std::string m_dataDir;
};

}  // namespace ktest

#endif

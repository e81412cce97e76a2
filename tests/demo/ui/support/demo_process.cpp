/*
 * Spawns a program as a child process with a rebuilt environment, then polls for its end and reads
 * back what it wrote to standard error. The constructors fix the stderr path first, because Start
 * opens that file for the child. WaitForExit records a reaped child in m_exited, which tells the
 * destructor whether there is still something to kill. The path helpers and the fixture serve
 * tests that inspect the folder given as HOME.
 */
#include "demo_process.hpp"

#include "gui_test.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char **environ;

namespace ktest {

const char kDemoTitle[] = "Ivorel 2.2/Kestrion 3.1 Identification Technology Algorithm Demo";

DemoProcess::DemoProcess(const std::string &home) : m_stderrPath(home + "/stderr.txt") { Start(home, "", {}); }

DemoProcess::DemoProcess(const std::string &home, const std::string &workingDir,
                         const std::vector<std::string> &extraEnv)
    : m_stderrPath(home + "/stderr.txt") {
    Start(home, workingDir, extraEnv);
}

DemoProcess::DemoProcess(const std::string &home, const std::string &workingDir,
                         const std::vector<std::string> &extraEnv, const std::vector<std::string> &launcher)
    : m_stderrPath(home + "/stderr.txt") {
    Start(home, workingDir, extraEnv, launcher);
}

void DemoProcess::Start(const std::string &home, const std::string &workingDir,
                        const std::vector<std::string> &extraEnv, const std::vector<std::string> &launcher) {
    std::vector<std::string> variables;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        bool replaced = std::strncmp(*entry, "HOME=", 5) == 0;
        for (const std::string &extra : extraEnv) {
            // The compared length includes the '=': for "LC_ALL=C" it is 7, so LC_ALL is replaced
            // but a longer name such as LC_ALL_X is kept. Each extra entry must therefore contain
            // a '='.
            const size_t name = extra.find('=') + 1;
            replaced = replaced || std::strncmp(*entry, extra.c_str(), name) == 0;
        }
        if (!replaced) {
            variables.push_back(*entry);
        }
    }
    variables.push_back("HOME=" + home);
    variables.insert(variables.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char *> envp;
    for (std::string &variable : variables) {
        // These pointers lead into the strings of variables, which must not change or grow until
        // the spawn call is done.
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the child in the order added, so a relative stderr path is resolved
    // before the change of folder.
    posix_spawn_file_actions_addopen(&actions, 2, m_stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!workingDir.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
    }
    // K_DEMO_PROGRAM runs another build of the program (a measurement of an
    // older one, say) in its place.
    const char *other = std::getenv("K_DEMO_PROGRAM");
    std::string program = other != nullptr && *other != '\0' ? other : K_DEMO_EXECUTABLE;
    std::vector<std::string> words = launcher;
    words.push_back(program);
    std::vector<char *> argv;
    for (std::string &word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    // The first word is looked up in PATH when it has no slash, so a launcher can be a bare
    // command name.
    if (posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        m_pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
}

DemoProcess::~DemoProcess() {
    // A reaped pid may already belong to another process, so it must not be signalled.
    if (m_pid > 0 && !m_exited) {
        kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
}

int DemoProcess::WaitForExit(int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_exited = true;
            // Exit status 3 gives 3 and SIGKILL (9) gives 1009; statuses end at 255, so the two
            // ranges never meet.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The child still runs here; the destructor kills it.
    return -1000;
}

std::string DemoProcess::Stderr() const {
    std::ifstream in(m_stderrPath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

unsigned ModeOf(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

bool IsDirectory(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

void DemoHomeTest::SetUp() {
    m_home = MakeTempFolder("application_");
    // A failure here skips the test body, but TearDown still runs, and RemoveFolder ignores an
    // empty path.
    ASSERT_FALSE(m_home.empty());
    m_dataDir = m_home + "/.Vantorix/IrisDemo";
}

void DemoHomeTest::TearDown() { RemoveFolder(m_home); }

}  // namespace ktest

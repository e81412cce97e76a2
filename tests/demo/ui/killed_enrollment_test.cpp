// The real demo program driven by keystrokes (xdotool) under Xvfb: Ctrl-E,
// the directory source, OK, and the folder dialog's Open on a folder of
// synthetic eyes; the program is killed (SIGKILL) part-way through the
// enrollment and started again. The database file must open, every template
// row must have its image row, and the count the log reports after the
// restart must equal the rows. The sqlite3 tool judges the file; the log is
// read through the clipboard (xclip).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <wx/image.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "demo_process.hpp"
#include "gui_test.hpp"
#include "synthetic_eye.hpp"
#include "x_windows.hpp"

using ktest::DemoProcess;

namespace {

// Runs a shell command; its standard output.
std::string Shell(const std::string &command) {
    std::string out;
    FILE *pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        out.append(chunk, n);
    }
    ::pclose(pipe);
    return out;
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

class KilledEnrollment : public ::testing::Test {
protected:
    void SetUp() override {
        m_home = ktest::MakeTempFolder("killed_");
        ASSERT_FALSE(m_home.empty());
        m_eyes = m_home + "/eyes";
        ASSERT_EQ(::mkdir(m_eyes.c_str(), 0700), 0);
        m_database = m_home + "/.Vantorix/IrisDemo/Irises.db";
        // The folder dialog opens in the program's working folder: the GTK
        // file chooser's start-up mode from a settings file of the test's own.
        const std::string settings = m_home + "/.config/glib-2.0/settings";
        ASSERT_EQ(::system(("mkdir -p '" + settings + "'").c_str()), 0);
        std::ofstream(settings + "/keyfile") << "[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n";
        m_env = {"GSETTINGS_BACKEND=keyfile", "XDG_CONFIG_HOME=" + m_home + "/.config"};
    }
    void TearDown() override { ktest::RemoveFolder(m_home); }

    void WriteEyes(std::uint32_t count) {
        for (std::uint32_t seed = 1; seed <= count; ++seed) {
            const ktest::SyntheticEye eye = ktest::MakeSyntheticEye(200 + seed, 0, ktest::EyeFrame::Small);
            wxImage picture(eye.width, eye.height);
            for (std::uint32_t y = 0; y < eye.height; ++y) {
                for (std::uint32_t x = 0; x < eye.width; ++x) {
                    picture.SetRGB(x, y, eye.At(x, y), eye.At(x, y), eye.At(x, y));
                }
            }
            ASSERT_TRUE(picture.SaveFile(wxString::Format("%s/eye_%02u.bmp", m_eyes, seed), wxBITMAP_TYPE_BMP));
        }
    }

    std::string Sql(const std::string &query) {
        return Trimmed(Shell("sqlite3 -cmd '.timeout 5000' '" + m_database + "' \"" + query + "\" 2>&1"));
    }

    long TemplateRows() {
        const std::string text = Sql("SELECT COUNT(*) FROM Templates;");
        return text.empty() || text.find_first_not_of("0123456789") != std::string::npos ? -1 : std::stol(text);
    }

    static bool Keys(unsigned long window, const std::string &keys) {
        return ::system(("xdotool windowfocus --sync " + std::to_string(window) + " key --delay 50 " + keys).c_str()) == 0;
    }

    std::string m_home, m_eyes, m_database;
    std::vector<std::string> m_env;
};

}  // namespace

TEST_F(KilledEnrollment, TheDatabaseKeepsEveryTemplateWithItsImageAndTheRestartCountsThem) {
    constexpr std::uint32_t kEyes = 24;
    WriteEyes(kEyes);
    long rowsAtKill = 0;
    {
        DemoProcess demo(m_home, m_eyes, m_env);
        ASSERT_GT(demo.Pid(), 0);
        ktest::XTopWindow window, dialog, chooser;
        ASSERT_TRUE(ktest::WaitForTopWindow(demo.Pid(), ktest::kDemoTitle, ktest::kDemoTimeoutMs, &window))
            << demo.Stderr();
        ASSERT_TRUE(Keys(window.id, "ctrl+e"));
        ASSERT_TRUE(ktest::WaitForTopWindow(demo.Pid(), "Extract", ktest::kDemoTimeoutMs, &dialog));
        // The source after "From File", then the OK button.
        ASSERT_TRUE(Keys(dialog.id, "Down Tab Tab Return"));
        ASSERT_TRUE(ktest::WaitForTopWindow(demo.Pid(), "Choose a directory", ktest::kDemoTimeoutMs, &chooser));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the folder is listed
        ASSERT_TRUE(Keys(chooser.id, "alt+o"));

        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ktest::kDemoTimeoutMs);
        while ((rowsAtKill = TemplateRows()) < 3 && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_GE(rowsAtKill, 3) << Sql("SELECT COUNT(*) FROM Templates;") << demo.Stderr();
        ASSERT_EQ(::kill(demo.Pid(), SIGKILL), 0);
        EXPECT_EQ(demo.WaitForExit(ktest::kDemoTimeoutMs), 1000 + SIGKILL);
    }

    // The file opens whole; every template has its image; nothing half-written.
    EXPECT_EQ(Sql("PRAGMA integrity_check;"), "ok");
    const long rows = TemplateRows();
    EXPECT_GE(rows, rowsAtKill);
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM Images;"), std::to_string(rows));
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM Templates t WHERE NOT EXISTS "
                  "(SELECT 1 FROM Images i WHERE i.TemplateId = t.Id AND i.BiometricType = 16);"),
              "0");
    std::printf("killed with %ld of %u templates stored, %ld after the kill\n", rowsAtKill, kEyes, rows);

    // The restart loads exactly those rows and says so in its log.
    DemoProcess again(m_home, m_eyes, m_env);
    ktest::XTopWindow window;
    ASSERT_TRUE(ktest::WaitForTopWindow(again.Pid(), ktest::kDemoTitle, ktest::kDemoTimeoutMs, &window))
        << again.Stderr();
    const std::string expected = "loaded database with " + std::to_string(rows) + " iris records.";
    std::string log;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ktest::kDemoTimeoutMs);
    do {
        // Click into the log (lower left), select all of it and copy it.
        ::system(("xdotool mousemove --window " + std::to_string(window.id) + " 60 700 click 1").c_str());
        Keys(window.id, "ctrl+a ctrl+c");
        log = Shell("timeout 5 xclip -o -selection clipboard 2>/dev/null");
        if (log.find("loaded database with") != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (std::chrono::steady_clock::now() < end);
    EXPECT_NE(log.find(expected), std::string::npos) << log;
    ASSERT_TRUE(ktest::CloseTopWindow(window.id));
    EXPECT_EQ(again.WaitForExit(ktest::kDemoTimeoutMs), 0) << again.Stderr();
}

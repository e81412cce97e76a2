// The real demo program driven by keystrokes (xdotool) under Xvfb, for the
// tests that enroll a folder of synthetic eyes through its own windows: a
// temporary HOME and eyes folder, the program started in that folder (the
// GTK folder dialog opens there), the sqlite3 tool as judge of the database.
#ifndef KTEST_KEYSTROKE_DEMO_HPP
#define KTEST_KEYSTROKE_DEMO_HPP

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <wx/image.h>
#include <wx/imagpng.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "demo_process.hpp"
#include "gui_test.hpp"
#include "synthetic_eye.hpp"
#include "x_windows.hpp"

namespace ktest {


// Runs a shell command; its standard output.
inline std::string Shell(const std::string &command) {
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

inline std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

class KeystrokeDemo : public ::testing::Test {
protected:
    void SetUp() override {
        m_home = ktest::MakeTempFolder("keystrokes_");
        ASSERT_FALSE(m_home.empty());
        m_eyes = m_home + "/eyes";
        ASSERT_EQ(::mkdir(m_eyes.c_str(), 0700), 0);
        m_database = m_home + "/.Vantorix/IrisDemo/Irises.db";
        // The folder dialog opens in the program's working folder: the GTK
        // file chooser's start-up mode from a settings file of the test's own.
        const std::string settings = m_home + "/.config/glib-2.0/settings";
        ASSERT_EQ(::system(("mkdir -p '" + settings + "'").c_str()), 0);
        std::ofstream(settings + "/keyfile") << "[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n";
        // English labels: the folder dialog's Open is Alt-O.
        m_env = {"GSETTINGS_BACKEND=keyfile", "XDG_CONFIG_HOME=" + m_home + "/.config", "LC_ALL=C.UTF-8"};
    }
    void TearDown() override { ktest::RemoveFolder(m_home); }

    void WriteEyes(std::uint32_t count, ktest::EyeFrame frame = ktest::EyeFrame::Small) {
        for (std::uint32_t seed = 1; seed <= count; ++seed) {
            WriteEye(200 + seed, wxString::Format("eye_%02u.bmp", seed), frame);
        }
    }

    // Synthetic eye `seed` in the eyes folder under `name` (UTF-8 in a
    // wide string), as PNG when the name ends with .png in any case, else
    // as BMP.
    void WriteEye(std::uint32_t seed, const wxString &name, ktest::EyeFrame frame = ktest::EyeFrame::Small) {
        const ktest::SyntheticEye eye = ktest::MakeSyntheticEye(seed, 0, frame);
        wxImage picture(eye.width, eye.height);
        for (std::uint32_t y = 0; y < eye.height; ++y) {
            for (std::uint32_t x = 0; x < eye.width; ++x) {
                picture.SetRGB(x, y, eye.At(x, y), eye.At(x, y), eye.At(x, y));
            }
        }
        const bool png = name.Lower().EndsWith(".png");
        if (png && wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) {
            wxImage::AddHandler(new wxPNGHandler);
        }
        ASSERT_TRUE(picture.SaveFile(wxString(m_eyes) + "/" + name, png ? wxBITMAP_TYPE_PNG : wxBITMAP_TYPE_BMP));
    }

    std::string Sql(const std::string &query) {
        return Trimmed(Shell("sqlite3 -cmd '.timeout 5000' '" + m_database + "' \"" + query + "\" 2>&1"));
    }

    // The number the sqlite3 tool printed, or -1 when it printed something else.
    static long RowCount(const std::string &output) {
        const std::string text = Trimmed(output);
        return text.empty() || text.find_first_not_of("0123456789") != std::string::npos ? -1 : std::stol(text);
    }

    long TemplateRows() { return RowCount(Sql("SELECT COUNT(*) FROM Templates;")); }

    static bool Keys(unsigned long window, const std::string &keys) {
        return ::system(("xdotool windowfocus --sync " + std::to_string(window) + " key --delay 50 " + keys).c_str()) == 0;
    }

    // Enroll the eyes folder as a user does: Ctrl-E, the source after
    // "From File", OK, and Open in the folder dialog (which shows the
    // program's working folder, the eyes folder). With the command
    // "ctrl+i" the folder is identified the same way.
    void StartEnrollment(DemoProcess &demo, ktest::XTopWindow *window, const std::string &command = "ctrl+e") {
        ktest::XTopWindow dialog, chooser;
        ASSERT_TRUE(ktest::WaitForTopWindow(demo.Pid(), ktest::kDemoTitle, ktest::kDemoTimeoutMs, window))
            << demo.Stderr();
        ASSERT_TRUE(Keys(window->id, command));
        ASSERT_TRUE(ktest::WaitForTopWindow(demo.Pid(), "Extract", ktest::kDemoTimeoutMs, &dialog));
        ASSERT_TRUE(Keys(dialog.id, "Down Tab Tab Return"));
        ASSERT_TRUE(ktest::WaitForTopWindow(demo.Pid(), "Choose a directory", ktest::kDemoTimeoutMs, &chooser));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the folder is listed
        ASSERT_TRUE(Keys(chooser.id, "alt+o"));
    }

    // The main window's log, read through the clipboard (a click into the
    // log, select all, copy), as soon as it holds `until`; at the timeout,
    // what it held last.
    std::string ReadLog(unsigned long window, const std::string &until) {
        std::string log;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ktest::kDemoTimeoutMs);
        do {
            ::system(("xdotool mousemove --window " + std::to_string(window) + " 60 700 click 1").c_str());
            Keys(window, "ctrl+a ctrl+c");
            log = Shell("timeout 5 xclip -o -selection clipboard 2>/dev/null");
            if (log.find(until) != std::string::npos) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        } while (std::chrono::steady_clock::now() < end);
        return log;
    }

    // Waits until the database holds at least `rows` templates; the count.
    long WaitForRows(long rows) {
        long now = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ktest::kDemoTimeoutMs);
        while ((now = TemplateRows()) < rows && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return now;
    }

    // Every template row has its image row; the file is whole.
    void ExpectEveryTemplateWithItsImage(long rows) {
        EXPECT_EQ(Sql("PRAGMA integrity_check;"), "ok");
        EXPECT_EQ(Sql("SELECT COUNT(*) FROM Images;"), std::to_string(rows));
        EXPECT_EQ(Sql("SELECT COUNT(*) FROM Templates t WHERE NOT EXISTS "
                      "(SELECT 1 FROM Images i WHERE i.TemplateId = t.Id AND i.BiometricType = 16);"),
                  "0");
    }

    std::string m_home, m_eyes, m_database;
    std::vector<std::string> m_env;
};

}  // namespace ktest

#endif

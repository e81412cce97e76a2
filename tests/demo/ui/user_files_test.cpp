// The real demo program with what real users bring, driven by keystrokes
// (xdotool) under Xvfb, in a UTF-8 locale and with none: file names outside
// ASCII (one not UTF-8 at all) and upper-case extensions, enrolled through the directory walk and
// identified; a file that cannot be loaded in a folder being identified;
// Return in the extraction-source and options dialogs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "keystroke_demo.hpp"

using ktest::DemoProcess;

namespace {

size_t Count(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

class UserFiles : public ktest::KeystrokeDemo {
protected:
    // Enrolls the eyes folder holding one eye under each name (given in the
    // walk's sorted order), then identifies the same folder: every name is
    // stored as its template id and identified as itself.
    void EnrollAndIdentify(const std::vector<std::string> &names) {
        for (size_t i = 0; i < names.size(); ++i) {
            const wxString utf8 = wxString::FromUTF8(names[i]);
            if (!utf8.empty()) {
                WriteEye(static_cast<std::uint32_t>(300 + i), utf8);
                continue;
            }
            // A name that is not UTF-8: written under another, then renamed.
            WriteEye(static_cast<std::uint32_t>(300 + i), "renamed.png");
            ASSERT_EQ(std::rename((m_eyes + "/renamed.png").c_str(), (m_eyes + "/" + names[i]).c_str()), 0);
        }
        DemoProcess demo(m_home, m_eyes, m_env);
        ASSERT_GT(demo.Pid(), 0);
        ktest::XTopWindow window;
        StartEnrollment(demo, &window);
        if (HasFatalFailure()) return;
        const std::string enrolled = ReadLog(window.id, "Enrollment finished.");
        std::string ids;
        for (const std::string &name : names) {
            ids += m_eyes + "/" + Shown(name) + "\n";
        }
        EXPECT_EQ(Sql("SELECT TemplateId FROM Templates ORDER BY Id;") + "\n", ids) << enrolled;

        // Identify the same folder: the directory source is still chosen.
        ktest::XTopWindow dialog, chooser;
        ASSERT_TRUE(Keys(window.id, "ctrl+i"));
        ASSERT_TRUE(ktest::WaitForTopWindow(demo.Pid(), "Extract", ktest::kDemoTimeoutMs, &dialog));
        ASSERT_TRUE(Keys(dialog.id, "Return"));
        ASSERT_TRUE(ktest::WaitForTopWindow(demo.Pid(), "Choose a directory", ktest::kDemoTimeoutMs, &chooser));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_TRUE(Keys(chooser.id, "alt+o"));
        const std::string log = ReadLog(window.id, "Identification finished.");
        const std::string identified = log.substr(std::min(log.find("Identification started.."), log.size()));
        const std::string count = "/" + std::to_string(names.size()) + "] ";
        for (size_t i = 0; i < names.size(); ++i) {
            EXPECT_NE(identified.find("[" + std::to_string(i + 1) + count + m_eyes + "/" + Shown(names[i]) +
                                      "\nextracted in "),
                      std::string::npos)
                << identified;
        }
        EXPECT_EQ(Count(identified, "found 1 matching entries in the database"), names.size()) << identified;
        EXPECT_EQ(identified.find("fail"), std::string::npos) << identified;
        EXPECT_TRUE(ktest::CloseTopWindow(window.id));
        EXPECT_EQ(demo.WaitForExit(ktest::kDemoTimeoutMs), 0) << demo.Stderr();
    }

    // A name as the log and the template ids show it: Latin-1 bytes that
    // are not UTF-8 as "\xE9" escapes, a backslash doubled.
    static std::string Shown(const std::string &name) {
        if (name == kLatin1Name) return "latin1-\\xE9t\\xE9.png";
        if (name == kShortLatin1Name) return "caf\\xE9.png";
        if (name == kBackslashName) return "caf\\\\xE9.png";
        return name;
    }
    static constexpr const char *kLatin1Name = "latin1-\xe9t\xe9.png";
    // A Latin-1 name, and a UTF-8 one that spells its escape out.
    static constexpr const char *kShortLatin1Name = "caf\xe9.png";
    static constexpr const char *kBackslashName = "caf\\xE9.png";

    // Names outside ASCII of several scripts, one outside the Basic
    // Multilingual Plane, a combining mark, one in Latin-1 bytes (not
    // UTF-8); and upper-case extensions. In the walk's (sorted) order.
    static std::vector<std::string> AwkwardNames() {
        return {"EYE_A.PNG",
                kBackslashName,                                  // an ASCII backslash
                kShortLatin1Name,                                // Latin-1 bytes
                "e\xCC\x81il 4.png",                              // e + combining acute
                kLatin1Name,                                     // Latin-1 bytes
                "\xC3\xA4\xC3\xB6\xC3\xBC eye #1.png",              // German umlauts
                "\xCE\xBC\xCE\xAC\xCF\x84\xCE\xB9 5.bmp",              // Greek
                "\xD0\xB3\xD0\xBB\xD0\xB0\xD0\xB7 2.PNG",              // Cyrillic
                "\xE7\x9B\xAE 3.png",                            // CJK
                "\xF0\x9F\x91\x81 6.png"};                      // beyond the BMP
    }
};

}  // namespace

TEST_F(UserFiles, NamesOutsideAsciiAndUpperCaseExtensionsAreEnrolledAndIdentified) {
    EnrollAndIdentify(AwkwardNames());
}

// With no locale in the environment (the "C" locale) the program takes file
// names as UTF-8, as the system's own tools do: the same names enroll and
// are identified.
TEST_F(UserFiles, TheSameNamesWorkWithNoLocaleSet) {
    m_env = {"GSETTINGS_BACKEND=keyfile", "XDG_CONFIG_HOME=" + m_home + "/.config", "LC_ALL=", "LANG=",
             "LC_CTYPE=", "LANGUAGE="};
    EnrollAndIdentify(AwkwardNames());
}

// In a locale whose character set is ISO-8859-1 the names show and are
// stored as in a UTF-8 locale: the bytes decide, not the locale.
TEST_F(UserFiles, TheSameNamesShowTheSameInALatin1Locale) {
    const std::string locales = m_home + "/locales";
    if (::system(("mkdir -p '" + locales + "' && localedef -i en_US -f ISO-8859-1 '" + locales +
                  "/en_US.ISO-8859-1' >/dev/null 2>&1")
                     .c_str()) != 0) {
        GTEST_SKIP() << "localedef cannot make an ISO-8859-1 locale here";
    }
    m_env = {"GSETTINGS_BACKEND=keyfile", "XDG_CONFIG_HOME=" + m_home + "/.config", "LOCPATH=" + locales,
             "LC_ALL=en_US.ISO-8859-1", "LANG=en_US.ISO-8859-1", "LANGUAGE="};
    EnrollAndIdentify(AwkwardNames());
}

// A folder identification goes on past a file that cannot be loaded: the
// file is logged with its reason in red, as enrollment logs it, with no
// dialog, and the files after it are identified.
TEST_F(UserFiles, AFolderIdentificationGoesOnPastAFileThatCannotBeLoaded) {
    WriteEye(401, "a.png");
    { std::ofstream(m_eyes + "/b.jpg"); }
    WriteEye(402, "c.png");
    DemoProcess demo(m_home, m_eyes, m_env);
    ASSERT_GT(demo.Pid(), 0);
    ktest::XTopWindow window;
    StartEnrollment(demo, &window, "ctrl+i");
    if (HasFatalFailure()) return;
    const std::string log = ReadLog(window.id, "Identification finished.");
    const std::string identified = log.substr(std::min(log.find("Identification started.."), log.size()));
    EXPECT_NE(identified.find("[1/3] " + m_eyes + "/a.png\nextracted in "), std::string::npos) << identified;
    EXPECT_NE(identified.find("[2/3] " + m_eyes + "/b.jpg\nfailed to load image from file: " + m_eyes +
                              "/b.jpg (Empty input file)\n[3/3] " + m_eyes + "/c.png\nextracted in "),
              std::string::npos)
        << identified;
    EXPECT_EQ(Count(identified, "no matching entries found in the database"), 2u) << identified;
    EXPECT_NE(identified.find("Identification finished."), std::string::npos) << identified;
    EXPECT_EQ(ktest::FindTopWindows(demo.Pid()).size(), 1u);  // no exception dialog
    EXPECT_TRUE(ktest::CloseTopWindow(window.id));
    EXPECT_EQ(demo.WaitForExit(ktest::kDemoTimeoutMs), 0) << demo.Stderr();
}

// Return presses OK: in the options dialog (whose OK writes the settings
// file, readable by the user only) and in the extraction-source dialog
// (whose OK with the file source opens the file dialog).
TEST_F(UserFiles, ReturnPressesOkInTheOptionsAndExtractionSourceDialogs) {
    DemoProcess demo(m_home, m_eyes, m_env);
    ASSERT_GT(demo.Pid(), 0);
    ktest::XTopWindow window, dialog, chooser;
    ASSERT_TRUE(ktest::WaitForTopWindow(demo.Pid(), ktest::kDemoTitle, ktest::kDemoTimeoutMs, &window))
        << demo.Stderr();
    const std::string settings = m_home + "/.Vantorix/IrisDemo/IrisDemo.cfg";
    ASSERT_FALSE(ktest::Exists(settings));

    ASSERT_TRUE(Keys(window.id, "ctrl+o"));
    ASSERT_TRUE(ktest::WaitForTopWindow(demo.Pid(), "Options", ktest::kDemoTimeoutMs, &dialog));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(Keys(dialog.id, "Return"));
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(10000);
    while (!ktest::Exists(settings) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(ktest::Exists(settings));
    EXPECT_EQ(ktest::ModeOf(settings), 0600u);

    ASSERT_TRUE(Keys(window.id, "ctrl+e"));
    ASSERT_TRUE(ktest::WaitForTopWindow(demo.Pid(), "Extract", ktest::kDemoTimeoutMs, &dialog));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(Keys(dialog.id, "Return"));
    ASSERT_TRUE(ktest::WaitForTopWindow(demo.Pid(), "Choose iris image", 10000, &chooser));
    // Cancel both dialogs and close the program.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(Keys(chooser.id, "Escape"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(Keys(dialog.id, "Escape"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(ktest::CloseTopWindow(window.id));
    EXPECT_EQ(demo.WaitForExit(ktest::kDemoTimeoutMs), 0) << demo.Stderr();
}

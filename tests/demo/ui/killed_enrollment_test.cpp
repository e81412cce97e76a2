// The real demo program driven by keystrokes (xdotool) under Xvfb: Ctrl-E,
// the directory source, OK, and the folder dialog's Open on a folder of
// synthetic eyes; the program is killed (SIGKILL) part-way through the
// enrollment and started again. The database file must open, every template
// row must have its image row, and the count the log reports after the
// restart must equal the rows. The sqlite3 tool judges the file; the log is
// read through the clipboard (xclip).
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>

#include "keystroke_demo.hpp"

using ktest::DemoProcess;

namespace {
class KilledEnrollment : public ktest::KeystrokeDemo {};
}  // namespace

TEST_F(KilledEnrollment, TheDatabaseKeepsEveryTemplateWithItsImageAndTheRestartCountsThem) {
    constexpr std::uint32_t kEyes = 24;
    WriteEyes(kEyes);
    long rowsAtKill = 0;
    {
        DemoProcess demo(m_home, m_eyes, m_env);
        ASSERT_GT(demo.Pid(), 0);
        ktest::XTopWindow window;
        StartEnrollment(demo, &window);
        if (HasFatalFailure()) return;
        rowsAtKill = WaitForRows(3);
        ASSERT_GE(rowsAtKill, 3) << demo.Stderr();
        ASSERT_EQ(::kill(demo.Pid(), SIGKILL), 0);
        EXPECT_EQ(demo.WaitForExit(ktest::kDemoTimeoutMs), 1000 + SIGKILL);
    }

    // The file opens whole; every template has its image; nothing half-written.
    const long rows = TemplateRows();
    EXPECT_GE(rows, rowsAtKill);
    ExpectEveryTemplateWithItsImage(rows);
    std::printf("killed with %ld of %u templates stored, %ld after the kill\n", rowsAtKill, kEyes, rows);

    // The restart loads exactly those rows and says so in its log.
    DemoProcess again(m_home, m_eyes, m_env);
    ktest::XTopWindow window;
    ASSERT_TRUE(ktest::WaitForTopWindow(again.Pid(), ktest::kDemoTitle, ktest::kDemoTimeoutMs, &window))
        << again.Stderr();
    const std::string expected = "loaded database with " + std::to_string(rows) + " iris records.";
    const std::string log = ReadLog(window.id, "loaded database with");
    EXPECT_NE(log.find(expected), std::string::npos) << log;
    ASSERT_TRUE(ktest::CloseTopWindow(window.id));
    EXPECT_EQ(again.WaitForExit(ktest::kDemoTimeoutMs), 0) << again.Stderr();
}

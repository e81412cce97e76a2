// The real demo program driven by keystrokes (xdotool) under Xvfb: its close
// box is pressed while it enrolls a folder. The program exits cleanly (the
// sanitizer build checks for leaks at exit), and every stored template has
// its image row.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>

#include "keystroke_demo.hpp"

using ktest::DemoProcess;

namespace {
class ClosedEnrollment : public ktest::KeystrokeDemo {};
}  // namespace

// The close box during an enrollment: the program exits cleanly (the
// sanitizer build checks for leaks at exit) and what was stored is whole.
// The worker stops after its current file, and the results it had handed
// over are stored before the program ends.
TEST_F(ClosedEnrollment, ClosingTheWindowDuringAnEnrollmentExitsCleanly) {
    constexpr std::uint32_t kEyes = 8;
    WriteEyes(kEyes);
    DemoProcess demo(m_home, m_eyes, m_env);
    ASSERT_GT(demo.Pid(), 0);
    ktest::XTopWindow window;
    StartEnrollment(demo, &window);
    if (HasFatalFailure()) return;
    const long before = WaitForRows(2);
    ASSERT_GE(before, 2) << demo.Stderr();
    ASSERT_TRUE(ktest::CloseTopWindow(window.id));
    EXPECT_EQ(demo.WaitForExit(ktest::kDemoTimeoutMs), 0) << demo.Stderr();
    const long rows = TemplateRows();
    EXPECT_GE(rows, before);
    std::printf("closed with %ld of %u templates stored, %ld at the exit\n", before, kEyes, rows);
    ExpectEveryTemplateWithItsImage(rows);
}

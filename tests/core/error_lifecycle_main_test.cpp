// Errors before KCoreStart and after KCoreStop are dropped; a second stop
// frees nothing.
#include <gtest/gtest.h>

#include "KCore.h"

TEST(ErrorLifecycle, DroppedOutsideStartAndStop) {
    KErrorSet(-4, nullptr, nullptr, nullptr, nullptr, 0, KFalse);
    EXPECT_EQ(KErrorGetLast(), nullptr);
    EXPECT_EQ(KErrorClear(), 0);
    // The tick rate reads 0 until the library is started.
    EXPECT_EQ(KCoreGetTickRate(), 0);

    KCoreStart();
    EXPECT_EQ(KCoreGetTickRate(), 10000000);
    KErrorSet(-4, nullptr, nullptr, nullptr, nullptr, 0, KFalse);
    EXPECT_EQ(KErrorGetCode(KErrorGetLast()), -4);
    KCoreStop();  // frees this thread's record (LeakSanitizer checks)

    EXPECT_EQ(KErrorGetLast(), nullptr);
    KErrorSet(-1, L"dropped", L"p", "Function", L"file", 1, KFalse);
    EXPECT_EQ(KErrorGetLast(), nullptr);
    KCoreStop();
    // Freeing the slot again after the stop must also be harmless.
    KErrorSlotFree();
}

// A start after a stop must bring the error record back.
TEST(ErrorLifecycle, RestartWorks) {
    KCoreStart();
    KErrorSet(-7, nullptr, nullptr, nullptr, nullptr, 0, KFalse);
    EXPECT_EQ(KErrorGetCode(KErrorGetLast()), -7);
    KCoreStop();
}

// Has its own main, which does not call KCoreStart, because the first test needs a library that
// has not been started.
int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// Test main: the Core runtime is started around the whole run, as an
// application would.
#include <gtest/gtest.h>

#include "KCore.h"

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    KCoreStart();
    int result = RUN_ALL_TESTS();
    KCoreStop();
    return result;
}

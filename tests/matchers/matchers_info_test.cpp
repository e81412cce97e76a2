// The matchers library's information record.
#include <gtest/gtest.h>

#include "KMatchers.h"
#include "library_info.hpp"

// Hands the wide and narrow info functions to one helper with a single expected record.
TEST(KMatchers, LibraryInfo) {
    ktest::ExpectLibraryInfo(KMatchersGetInfoW, KMatchersGetInfoA,
                             {L"Vantorix Biometric Template Matchers 3.1", L"Vantorix Biometrics", 3, 1, 1, 0});
}

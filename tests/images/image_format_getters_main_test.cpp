// The format getters work before the Core runtime starts, as the wrapper
// layer's static initialisation needs them to.
#include <gtest/gtest.h>

#include "KCore.h"
#include "KImageCodecs.h"
#include "KImageFormat.h"

namespace {

TEST(ImageFormatGetters, WorkBeforeCoreStart) {
    KResult (*getters[])(HKImageFormat *) = {KImageFormatGetBmp,  KImageFormatGetTiff, KImageFormatGetJpeg,
                                             KImageFormatGetPng,  KImageFormatGetWsq,  KImageFormatGetIHead,
                                             KImageFormatGetJpeg2000};
    for (KUInt32 i = 0; i < 7; ++i) {
        HKImageFormat format = nullptr, indexed = nullptr;
        ASSERT_EQ(0, getters[i](&format));
        ASSERT_EQ(0, KImageFormatGet(i, &indexed));
        EXPECT_EQ(format, indexed);
        EXPECT_EQ(KImageFormatTypeOf(), format->Type);
        EXPECT_EQ(format, format->Owner);
        EXPECT_EQ(KE_ArgumentNull, getters[i](nullptr));
    }
    KInt32 count = 0;
    EXPECT_EQ(0, KImageFormatGetCount(&count));
    EXPECT_EQ(7, count);
}

}  // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();  // before KCoreStart, on purpose
    KCoreStart();
    KCoreStop();
    return result;
}

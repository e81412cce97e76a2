// Processor values before and after Core start: nothing is reported until
// KCoreStart has run detection, and then the machine's description is.
#include <gtest/gtest.h>

#include "KCore.h"
#include "KProcessor.h"
#include "internal/KProcessorInfo.hpp"

namespace {

// Holds what the getters return before KCoreStart. The tests run only after the start, so main has
// to save these values for them.
struct BeforeStart {
    KBool Sse2;
    KInt32 NameLength;
    KInt32 VendorNameLength;
    KProcessorVendor Vendor;
};
BeforeStart g_before;

TEST(ProcessorStart, NothingIsReportedBeforeCoreStart) {
    EXPECT_EQ(g_before.Sse2, 0);
    EXPECT_EQ(g_before.NameLength, 0);
    EXPECT_EQ(g_before.VendorNameLength, 0);
    EXPECT_EQ(g_before.Vendor, kpvUnknown);
}

TEST(ProcessorStart, CoreStartRunsDetection) {
    // Read and decoded here afresh, so the getters are compared with a result that does not pass
    // through their stored state.
    const auto expected = Vantor::Internal::KProcessorDecode(Vantor::Internal::KProcessorReadSnapshot());
    KProcessorVendor vendor = kpvUnknown;
    ASSERT_EQ(KProcessorGetVendor(&vendor), 0);
    EXPECT_EQ(vendor, expected.Vendor);
    EXPECT_EQ(KProcessorGetVendorNameA(nullptr), 12);
    EXPECT_EQ(KProcessorIsSse2Supported(), expected.Sse2);
}

}  // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // These four reads must stay above KCoreStart, since detection would already have filled in
    // the values afterwards.
    g_before.Sse2 = KProcessorIsSse2Supported();
    g_before.NameLength = KProcessorGetNameA(nullptr);
    g_before.VendorNameLength = KProcessorGetVendorNameA(nullptr);
    KProcessorGetVendor(&g_before.Vendor);
    KCoreStart();
    // The result is kept so that KCoreStop still runs before main returns.
    int result = RUN_ALL_TESTS();
    KCoreStop();
    return result;
}

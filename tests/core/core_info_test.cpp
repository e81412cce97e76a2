// Core library information and the small shared tables.
#include <gtest/gtest.h>

#include "KCore.h"
#include "library_info.hpp"

TEST(CoreInfo, Record) {
    ktest::ExpectLibraryInfo(KCoreGetInfoW, KCoreGetInfoA, {L"Vantorix Core 3.0", L"Vantorix Core", 3, 1, 1, 0});
}

TEST(CoreInfo, BitReverseAndTicks) {
    const KByte *table = KGetBitReverseTable();
    // Bit 0 maps to bit 7 and bit 1 to bit 6, so 0x03 gives 0x80 + 0x40 = 0xC0.
    EXPECT_EQ(table[0x01], 0x80);
    EXPECT_EQ(table[0x02], 0x40);
    EXPECT_EQ(table[0x03], 0xC0);
    EXPECT_EQ(table[0xF0], 0x0F);
    // Reversing twice must give back the index.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(table[table[i]], i);
    EXPECT_FALSE(KDateTimeIsValidTicks(-1));
    EXPECT_TRUE(KDateTimeIsValidTicks(0));
    // 3652059 days of 864000000000 ticks make 3155378976000000000, so the last valid tick is one
    // less.
    EXPECT_TRUE(KDateTimeIsValidTicks(INT64_C(3155378975999999999)));
    EXPECT_FALSE(KDateTimeIsValidTicks(INT64_C(3155378976000000000)));
}

// Core library information and the small shared tables.
#include <gtest/gtest.h>

#include "KCore.h"

TEST(CoreInfo, Record) {
    KLibraryInfoW_ info{};
    ASSERT_EQ(KCoreGetInfoW(&info), 0);
    EXPECT_STREQ(info.Title, L"Vantorix Core 3.0");
    EXPECT_STREQ(info.Product, L"Vantorix Core");
    EXPECT_STREQ(info.Company, L"Vantorix");
    EXPECT_EQ(info.VersionMajor, 3);
    EXPECT_EQ(info.VersionMinor, 1);
    EXPECT_EQ(info.VersionBuild, 1);
    EXPECT_EQ(info.VersionRevision, 0);
    KLibraryInfoA narrow{};
    ASSERT_EQ(KCoreGetInfoA(&narrow), 0);
    EXPECT_STREQ(narrow.Title, "Vantorix Core 3.0");
    EXPECT_EQ(narrow.VersionMinor, 1);
    EXPECT_EQ(KCoreGetInfoW(nullptr), -11);
}

TEST(CoreInfo, BitReverseAndTicks) {
    const KByte *table = KGetBitReverseTable();
    EXPECT_EQ(table[0x01], 0x80);
    EXPECT_EQ(table[0x02], 0x40);
    EXPECT_EQ(table[0x03], 0xC0);
    EXPECT_EQ(table[0xF0], 0x0F);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(table[table[i]], i);
    EXPECT_FALSE(KDateTimeIsValidTicks(-1));
    EXPECT_TRUE(KDateTimeIsValidTicks(0));
    EXPECT_TRUE(KDateTimeIsValidTicks(INT64_C(3155378975999999999)));
    EXPECT_FALSE(KDateTimeIsValidTicks(INT64_C(3155378976000000000)));
}

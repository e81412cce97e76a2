// Memory blocks: plain and aligned allocation, checked copy, fill, compare.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "KCore.h"
#include "last_error.hpp"

namespace {

using ktest::LastMessage;

// One block is carried through the whole sequence, so each step starts from the state the previous
// call left in it.
TEST(Memory, PlainBlocks) {
    // The start value is a bogus address: freeing the result of the zero-size request is valid
    // only if KAlloc replaced it. Whether that result is null is left open.
    void *block = reinterpret_cast<void *>(1);
    EXPECT_EQ(KAlloc(0, &block), 0);
    KFree(block);
    EXPECT_EQ(KCAlloc(64, &block), 0);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(static_cast<unsigned char *>(block)[i], 0);
    std::memset(block, 0xAB, 64);
    EXPECT_EQ(KReAlloc(&block, 4096), 0);
    // Byte 63 is the last one of the old 64-byte block, so it shows that growing carried the
    // contents over. The bytes from 64 on are not checked.
    EXPECT_EQ(static_cast<unsigned char *>(block)[63], 0xAB);
    // Resizing to zero releases the block and nulls the pointer, which is why no KFree follows and
    // the next call can start from null.
    EXPECT_EQ(KReAlloc(&block, 0), 0);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(KReAlloc(&block, 16), 0);  // from null: allocates
    EXPECT_NE(block, nullptr);
    KFree(block);
    KFree(nullptr);

    EXPECT_EQ(KAlloc(16, nullptr), -11);
    EXPECT_EQ(LastMessage(), L"ppBlock is NULL");
    EXPECT_EQ(KReAlloc(nullptr, 16), -11);
    // The refused calls above leave an error recorded; clearing it keeps it from leaking into a
    // later test.
    KErrorClear();
}

// Checks for plain and zeroed blocks that block + Offset, rather than the block itself, lands on
// the alignment boundary.
TEST(Memory, AlignedAddressesAndHiddenWords) {
    struct Case {
        KSizeType Size, Alignment, Offset;
    } cases[] = {{100, 0, 0}, {100, 1, 0}, {100, 2, 3}, {100, 4, 0}, {100, 16, 0}, {100, 16, 4},
                 {100, 64, 7}, {0, 0, 0},   {5, 32, 5},  {1, 4096, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.Size << "/" << c.Alignment << "/" << c.Offset);
        for (bool zero : {false, true}) {
            void *block = nullptr;
            KResult result = zero ? KAlignedCAlloc(c.Size, c.Alignment, c.Offset, &block)
                                  : KAlignedAlloc(c.Size, c.Alignment, c.Offset, &block);
            ASSERT_EQ(result, 0);
            ASSERT_NE(block, nullptr);
            // Alignments below the pointer size are raised to it. With 8-byte pointers the case
            // 100/2/3 must give an address where block + 3 is a multiple of 8.
            uintptr_t effective = c.Alignment > sizeof(void *) ? c.Alignment : sizeof(void *);
            EXPECT_EQ((reinterpret_cast<uintptr_t>(block) + c.Offset) % effective, 0u);
            // The zero check has to come before the memset below, which overwrites the same bytes.
            if (zero) {
                for (KSizeType i = 0; i < c.Size; ++i) ASSERT_EQ(static_cast<unsigned char *>(block)[i], 0);
            }
            std::memset(block, 0x5A, c.Size);  // the whole request is usable (ASan)
            KAlignedFree(block);
        }
    }
    KAlignedFree(nullptr);
}

TEST(Memory, AlignedArgumentErrors) {
    // Each of these has two bits set, so none is a power of two.
    for (KSizeType alignment : {3u, 6u, 12u}) {
        // A non-null start value shows that the refused call itself writes null to the output.
        void *block = reinterpret_cast<void *>(1);
        EXPECT_EQ(KAlignedAlloc(16, alignment, 0, &block), -10);
        EXPECT_EQ(block, nullptr);
        EXPECT_EQ(LastMessage(), L"alignment must be power of 2");
    }
    void *block = nullptr;
    // An offset equal to the size is still accepted; 17 for a size of 16 is the first one refused.
    EXPECT_EQ(KAlignedAlloc(16, 16, 16, &block), 0);
    KAlignedFree(block);
    EXPECT_EQ(KAlignedAlloc(16, 16, 17, &block), -10);
    EXPECT_EQ(LastMessage(), L"offset is invalid");
    EXPECT_EQ(KAlignedAlloc(16, 16, 0, nullptr), -11);
    KErrorClear();
}

TEST(Memory, AlignedReAllocKeepsContents) {
    void *block = nullptr;
    ASSERT_EQ(KAlignedReAlloc(&block, 100, 16, 0), 0);
    for (int i = 0; i < 100; ++i) static_cast<unsigned char *>(block)[i] = static_cast<unsigned char>(i);
    // Shrinks and raises the alignment at once, so just the first 40 of the 100 bytes have to
    // survive.
    ASSERT_EQ(KAlignedReAlloc(&block, 40, 32, 0), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 32, 0u);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(static_cast<unsigned char *>(block)[i], i);
    ASSERT_EQ(KAlignedReAlloc(&block, 1000, 16, 8), 0);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(static_cast<unsigned char *>(block)[i], i);

    // A refused request leaves the caller's block in place and intact.
    void *before = block;
    EXPECT_EQ(KAlignedReAlloc(&block, 10, 3, 0), -10);
    EXPECT_EQ(block, before);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(static_cast<unsigned char *>(block)[i], i);

    // A size of zero frees the block, so the test ends without a KAlignedFree.
    ASSERT_EQ(KAlignedReAlloc(&block, 0, 16, 0), 0);
    EXPECT_EQ(block, nullptr);
    KErrorClear();
}

TEST(Memory, CopyMoveCompare) {
    // With a count of zero the block pointers may be null.
    EXPECT_EQ(KCopy(nullptr, nullptr, 0), 0);
    EXPECT_EQ(KMove(nullptr, nullptr, 0), 0);
    EXPECT_EQ(KFill(nullptr, 1, 0), 0);
    // Starts at 7 so that the zero below must have been written by the call.
    KInt32 result = 7;
    EXPECT_EQ(KCompare(nullptr, nullptr, 0, &result), 0);
    EXPECT_EQ(result, 0);
    // The result pointer is required even when there is nothing to compare.
    EXPECT_EQ(KCompare(nullptr, nullptr, 0, nullptr), -11);
    EXPECT_EQ(LastMessage(), L"pResult is NULL");

    // The arrays differ at index 4, 'e' against 'x', which makes the first one smaller.
    char a[8] = "abcdefg", b[8] = "abcdxfg";
    EXPECT_EQ(KCopy(nullptr, a, 1), -11);
    EXPECT_EQ(LastMessage(), L"pDstBlock is NULL");
    EXPECT_EQ(KCopy(a, nullptr, 1), -11);
    EXPECT_EQ(LastMessage(), L"pSrcBlock is NULL");
    EXPECT_EQ(KCompare(a, b, 8, &result), 0);
    EXPECT_LT(result, 0);
    unsigned char high[1] = {0xF0}, low[1] = {0x10};
    EXPECT_EQ(KCompare(high, low, 1, &result), 0);
    EXPECT_GT(result, 0);  // bytes compare unsigned
    EXPECT_EQ(KCompare(a, nullptr, 1, &result), -11);
    EXPECT_EQ(LastMessage(), L"pBlock2 is NULL");

    char overlap[] = "0123456789";
    // Source and destination share bytes 2 to 4. A naive forward copy would reread bytes it had
    // just written and give "0101010789".
    EXPECT_EQ(KMove(overlap + 2, overlap, 5), 0);
    EXPECT_STREQ(overlap, "0101234789");
    KErrorClear();
}

TEST(Memory, RowFills) {
    unsigned char bytes[8] = {};
    // The fill value is cut to its low byte, 0x1FF to 0xFF, and byte 4 guards the end.
    EXPECT_EQ(KFill(bytes, 0x1FF, 4), 0);
    EXPECT_EQ(bytes[3], 0xFF);
    EXPECT_EQ(bytes[4], 0);

    // An odd count of 16-bit elements, at an odd address: exactly that many.
    std::vector<unsigned char> row(16, 0);
    // 0x12345 is cut to 0x2345 and stored low byte first. Three elements from byte 1 fill bytes 1
    // to 6, so bytes 0 and 7 must stay zero.
    EXPECT_EQ(KFillRow16(row.data() + 1, 0x12345, 3), 0);
    EXPECT_EQ(row[0], 0);
    EXPECT_EQ(row[1], 0x45);
    EXPECT_EQ(row[2], 0x23);
    EXPECT_EQ(row[6], 0x23);
    EXPECT_EQ(row[7], 0);

    int64_t wide[3] = {};
    EXPECT_EQ(KFillRow64(wide, INT64_C(-2), 2), 0);
    EXPECT_EQ(wide[1], -2);
    EXPECT_EQ(wide[2], 0);
    double d[2] = {};
    EXPECT_EQ(KFillDoubleRow(d, 1.5, 2), 0);
    EXPECT_EQ(d[1], 1.5);

    EXPECT_EQ(KFillRow32(nullptr, 1, 0), 0);
    // Null is refused as soon as the count is not zero.
    EXPECT_EQ(KFillRow32(nullptr, 1, 1), -11);
    EXPECT_EQ(LastMessage(), L"pRow is NULL");
    EXPECT_EQ(KFillByteRow(nullptr, 1, 1), -11);
    EXPECT_EQ(LastMessage(), L"pBlock is NULL");
    KErrorClear();
}

}  // namespace

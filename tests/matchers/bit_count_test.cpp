// Bit agreement counts: the plain and block forms against a bit-by-bit
// reference, every bit path side by side, and the length checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "KBitCount.h"
#include "KCore.h"
#include "last_error.hpp"
#include "KBitKernels.hpp"
#include "synthetic_iris_codes.hpp"

namespace {

using Vantor::Internal::KBitPath;
using Bytes = std::vector<uint8_t>;

// Compares the bit counting functions with a slow reference that looks at one bit at a time. The
// fixture gives each test its own mask block and runs the plain and block forms on the same
// strings, while the parameterized suite calls the kernel once for each path listed here. The
// public string counts return agreeing bits, whereas KXorPopCount and KBlockXorPopCount return
// differing ones, so the tests convert between the two. The last tests cover the contents of the
// mask block and the refused arguments.
const KBitPath kPaths[] = {KBitPath::Portable, KBitPath::Popcnt, KBitPath::Avx2, KBitPath::Avx512};

Bytes RandomBytes(size_t size, uint64_t seed) {
    ktest::CodeRandom random(seed);
    Bytes bytes(size);
    for (uint8_t &b : bytes) b = static_cast<uint8_t>(random.Next() >> 56);
    return bytes;
}

// Loops over the length of a, so b must be at least as long. Each XOR bit of 0 is an agreement:
// 0x0F against 0xFF adds 4. Empty strings give 0.
KInt32 ReferenceAgreement(const Bytes &a, const Bytes &b) {
    KInt32 agreeing = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (int bit = 0; bit < 8; ++bit) agreeing += ((a[i] ^ b[i]) >> bit & 1) ? 0 : 1;
    return agreeing;
}

class BitCountTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test works with masks_ still
    // null.
    void SetUp() override { ASSERT_EQ(KBitCountMasksCreate(&masks_), 0); }
    void TearDown() override { KBitCountMasksFree(masks_); }
    // Both public forms; they must agree with each other.
    KInt32 Count(const Bytes &a, const Bytes &b) {
        // Despite the names, both calls return the number of equal bits: a 64-byte string against
        // itself gives 512, against its complement 0.
        auto length = static_cast<KInt32>(a.size());
        KInt32 plain = KBitDifferenceCount(a.data(), b.data(), length);
        KInt32 block = KBlockBitDifferenceCount(a.data(), b.data(), length, masks_);
        EXPECT_EQ(plain, block) << "length " << length;
        return plain;
    }
    KBitCountMasks *masks_ = nullptr;
};

TEST_F(BitCountTest, EqualComplementAndEmptyStrings) {
    Bytes a = RandomBytes(64, 1), complement(64);
    for (size_t i = 0; i < a.size(); ++i) complement[i] = static_cast<uint8_t>(~a[i]);
    EXPECT_EQ(Count(a, a), 512);
    EXPECT_EQ(Count(a, complement), 0);
    EXPECT_EQ(Count(Bytes{}, Bytes{}), 0);
    EXPECT_EQ(KBitDifferenceCount(nullptr, nullptr, 0), 0);
}

// Lengths around every unit (4-byte words, 64-byte blocks, 32-byte vectors)
// and long enough to pass the 16-bit accumulators of the block form, which
// is exact here: its whole blocks are counted in rounds of 127 blocks.
TEST_F(BitCountTest, MatchesReferenceForEveryLengthAndPath) {
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
    // 8128 bytes are exactly 127 blocks, or 65,024 bits, which still fit 16 bits; 8192 bytes are
    // 128 blocks and 65,536 bits, which do not. 8131 and 8193 add a tail of 3 bytes and 1 byte,
    // and 65,604 bytes are 1025 blocks and one 4-byte word.
    for (size_t n : {1023u, 8128u, 8131u, 8192u, 8193u, 20000u, 65536u + 68u}) lengths.push_back(n);
    for (size_t n : lengths) {
        Bytes a = RandomBytes(n, n + 7), b = RandomBytes(n, n * 31 + 3);
        // Long strings differ everywhere: 8192 bytes differ in exactly 65,536 bits.
        if (n > 1000)
            std::transform(a.begin(), a.end(), b.begin(), [](uint8_t v) { return static_cast<uint8_t>(~v); });
        KInt32 expected = ReferenceAgreement(a, b);
        EXPECT_EQ(Count(a, b), expected) << "length " << n;
    }
}

// Each bit path on its own, at the same lengths; a path this processor cannot
// run is reported as skipped, never passed untested.
class BitPathTest : public ::testing::TestWithParam<KBitPath> {};

// The result also becomes the test name suffix, where GoogleTest accepts only letters, digits and
// underscores and needs each name to be unique.
const char *PathName(KBitPath path) {
    switch (path) {
    case KBitPath::Portable: return "Portable";
    case KBitPath::Popcnt: return "Popcnt";
    case KBitPath::Avx2: return "Avx2";
    case KBitPath::Avx512: return "Avx512";
    }
    return "Unknown";
}

TEST_P(BitPathTest, MatchesReferenceForEveryLength) {
    const KBitPath path = GetParam();
    if (!Vantor::Internal::KBitPathIsSupported(path))
        GTEST_SKIP() << "this processor cannot run the " << PathName(path) << " bit path";
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
    for (size_t n : {1023u, 8128u, 8131u, 8192u, 8193u, 20000u, 65536u + 68u}) lengths.push_back(n);
    for (size_t n : lengths) {
        Bytes a = RandomBytes(n, n + 7), b = RandomBytes(n, n * 31 + 3);
        if (n > 1000)
            std::transform(a.begin(), a.end(), b.begin(), [](uint8_t v) { return static_cast<uint8_t>(~v); });
        // The kernel counts differing bits, so they are taken from the 8 * n total to compare with
        // the reference. For the long complementary strings the result must be 0.
        EXPECT_EQ(8 * n - Vantor::Internal::KXorPopCount(path, a.data(), b.data(), n),
                  static_cast<uint64_t>(ReferenceAgreement(a, b)))
            << "length " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, BitPathTest, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<KBitPath> &info) { return PathName(info.param); });

// The exact strings are read: with the strings at the very end of their
// blocks, a read past them is caught by the address sanitizer build.
TEST_F(BitCountTest, ReadsNoMoreThanTheLength) {
    // 1, 3 and 5 leave a partial word, 67 is a block and 3 bytes, and 127 is one byte short of two
    // blocks. Each copy is allocated at exactly n bytes.
    for (size_t n : {1u, 3u, 5u, 67u, 127u}) {
        Bytes a = RandomBytes(n, 11), b = RandomBytes(n, 12);
        auto *pa = new uint8_t[n], *pb = new uint8_t[n];
        std::memcpy(pa, a.data(), n);
        std::memcpy(pb, b.data(), n);
        EXPECT_EQ(KBlockBitDifferenceCount(pa, pb, static_cast<KInt32>(n), masks_), ReferenceAgreement(a, b));
        EXPECT_EQ(KBitDifferenceCount(pa, pb, static_cast<KInt32>(n)), ReferenceAgreement(a, b));
        delete[] pa;
        delete[] pb;
    }
}

TEST_F(BitCountTest, BlockStepCountsDifferingBitsOfWholeBlocks) {
    Bytes a(200 * 64, 0xFF), b(200 * 64, 0x00);
    // 200 complementary blocks differ in 102,400 bits, more than 16 bits hold.
    EXPECT_EQ(KBlockXorPopCount(a.data(), b.data(), masks_, 200), 102400);
    EXPECT_EQ(KBlockXorPopCount(a.data(), b.data(), masks_, 1), 512);
    EXPECT_EQ(KBlockXorPopCount(a.data(), a.data(), masks_, 3), 0);
    // With no blocks to read, null strings are accepted; the same null with a count of 1 is
    // refused in the argument test below.
    EXPECT_EQ(KBlockXorPopCount(nullptr, nullptr, masks_, 0), 0);
}

TEST_F(BitCountTest, MaskBlockHoldsTheFourMasks) {
    // Each mask fills 16 bytes, and SSE instructions that take such a mask straight from memory
    // fault unless its address is a multiple of 16.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(masks_) % 16, 0u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(masks_->Mask55[i], 0x55555555u);
        EXPECT_EQ(masks_->Mask33[i], 0x33333333u);
        EXPECT_EQ(masks_->Mask0F[i], 0x0F0F0F0Fu);
        EXPECT_EQ(masks_->Mask00FF[i], 0x00FF00FFu);
    }
    Bytes a = RandomBytes(64, 5), b = RandomBytes(64, 6);
    // The call leaves its partial sums in the Accumulator of the mask block, so the block is
    // working memory as well as constants. After a single block the lanes must add up to the
    // returned count.
    KInt32 differing = KBlockXorPopCount(a.data(), b.data(), masks_, 1);
    KInt32 lanes = 0;
    for (KUInt16 lane : masks_->Accumulator) lanes += lane;
    EXPECT_EQ(lanes, differing);
}

TEST_F(BitCountTest, RefusesBadArguments) {
    Bytes a(8);
    KBitCountMasks *masks = masks_;
    struct Case {
        // Stored as a callable so that each call runs just before its own result, message and
        // parameter name are checked.
        std::function<KInt32()> Call;
        KResult Code;
        const wchar_t *Param;
        const wchar_t *Message;
    } cases[] = {
        {[&] { return KBitDifferenceCount(a.data(), a.data(), -1); }, KE_ArgumentOutOfRange, L"length",
         L"length is less than zero"},
        {[&] { return KBitDifferenceCount(a.data(), a.data(), 0x10000000); }, KE_ArgumentOutOfRange, L"length",
         L"length is out of range"},
        {[&] { return KBitDifferenceCount(nullptr, a.data(), 4); }, KE_ArgumentNull, L"pA", L"pA is NULL"},
        {[&] { return KBitDifferenceCount(a.data(), nullptr, 4); }, KE_ArgumentNull, L"pB", L"pB is NULL"},
        {[&] { return KBlockBitDifferenceCount(a.data(), a.data(), 8, nullptr); }, KE_ArgumentNull, L"pMasks",
         L"pMasks is NULL"},
        {[&] { return KBlockBitDifferenceCount(a.data(), a.data(), -4, masks); }, KE_ArgumentOutOfRange, L"length",
         L"length is less than zero"},
        {[&] { return KBlockXorPopCount(a.data(), a.data(), masks, -1); }, KE_ArgumentOutOfRange, L"blockCount",
         L"blockCount is less than zero"},
        {[&] { return KBlockXorPopCount(a.data(), a.data(), masks, 4194304); }, KE_ArgumentOutOfRange,
         L"blockCount", L"blockCount is out of range"},
        {[&] { return KBlockXorPopCount(a.data(), nullptr, masks, 1); }, KE_ArgumentNull, L"pB", L"pB is NULL"},
        {[&] { return KBitCountMasksCreate(nullptr); }, KE_ArgumentNull, L"ppBlock", L"ppBlock is NULL"},
    };
    // The upper limits keep the bit count within KInt32: 0x10000000 bytes and 4,194,304 blocks of
    // 64 bytes both hold 2^31 bits, one more than its maximum. As a has only 8 bytes, these
    // lengths must be refused before anything is read. The number printed on failure is the index
    // in the table.
    for (const Case &c : cases)
        EXPECT_TRUE(ktest::IsFailure(c.Call(), c.Code, c.Message, c.Param)) << static_cast<int>(&c - cases);
}

}  // namespace

// Pixel format words: validity, bits per pixel and natural value blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "KError.h"
#include "KMemory.h"
#include "KPixelFormat.h"
#include "last_error.hpp"

namespace {

// Tables and small hand-written cases that check the pixel format functions against expected
// results. The tests cover which format words are accepted, how many bits a pixel takes, which
// bytes the natural minimum and maximum blocks hold, and how blocks are compared. Results come
// back through out parameters while the return value carries a status, with 0 for success, so most
// tests check both. Blocks made by the Make functions are owned by the test and released with
// KFree. The validity test also uses the library's last error record, which it sets before each
// call.
struct ValidityCase {
    KPixelFormat Format;
    KBool Valid;
    const char *What;
};

// Reading the hex digits from the right, a word holds two digits of layout, then one each for
// alpha, channel count, data type, the power of two of the channel width, and the palette code,
// with the planar flag at bit 28. In 0x4304103 that is layout 3, straight alpha, four channels,
// unsigned, 1 << 3 = 8 bits, and palette code 4 for 8-bit indices. Accepted words come first,
// rejected ones after them.
const ValidityCase kValidity[] = {
    {0x301001, 1, "8-bit gray"},
    {0x303003, 1, "24-bit RGB"},
    {0x1001, 1, "1-bit gray"},
    {0x201001, 1, "4-bit gray"},
    {0x10303003, 1, "planar RGB"},
    {0x4303003, 1, "8-bit indexed"},
    {0x1303003, 1, "1-bit indexed"},
    {0x4304103, 1, "8-bit indexed, RGBA entries"},
    {0x302101, 1, "8-bit gray with straight alpha"},
    {0x10302201, 1, "planar gray with premultiplied alpha"},
    {0x311001, 1, "signed 8-bit gray"},
    {0x521001, 1, "32-bit floating gray"},
    {0x621001, 1, "64-bit floating gray"},
    {0x303000, 1, "layout 0, three 8-bit channels"},
    {0x30F000, 1, "layout 0, fifteen channels"},
    {0x601001, 1, "64-bit unsigned gray"},
    {0x20301001, 1, "bit 29 set"},
    {0xE0301001, 1, "bits 29-31 set"},
    {0x403003, 1, "48-bit RGB"},
    {0x404203, 1, "64-bit RGBA premultiplied"},
    {0x304303, 0, "alpha code 3"},
    {0x301101, 0, "alpha in a one-channel format"},
    {0x5303003, 0, "palette code 5 (16-bit indices)"},
    {0x4301001, 0, "index with gray layout"},
    {0x14303003, 0, "planar and indexed"},
    {0x10301001, 0, "planar with one channel"},
    {0x211001, 0, "signed 4-bit"},
    {0x421001, 0, "16-bit floating"},
    {0x701001, 0, "128-bit channels"},
    {0x302003, 0, "RGB layout with two channels"},
    {0x302100, 0, "layout 0 with alpha"},
    {0x202000, 0, "two 4-bit channels"},
    {0x300001, 0, "channel count 0"},
    {0x301002, 0, "layout 2"},
    {0x331001, 0, "data type 3"},
    {0x4203003, 0, "indexed with 4-bit entries"},
    {0x303103, 0, "RGB with alpha but only three channels"},
    {0x305003, 0, "RGB without alpha but five channels"},
};

TEST(PixelFormatTest, ValidityTable) {
    for (const ValidityCase &c : kValidity) {
        // Planted again for every case, so that a changed record is reported against the word that
        // changed it and does not carry over to the next.
        KErrorSet(-1, L"earlier", nullptr, nullptr, nullptr, 0, KFalse);
        EXPECT_EQ(KPixelFormatIsValid(c.Format), c.Valid) << c.What << " 0x" << std::hex << c.Format;
        // The test never touches the error record.
        EXPECT_EQ(ktest::GetLastError().Code, -1) << c.What;
    }
}

TEST(PixelFormatTest, BitsPerPixel) {
    // Interleaved formats count all channels, so 0x303003 gives 3 * 8 = 24. Planar ones count a
    // single plane, so 0x10404103 gives 16 and not 64. Indexed ones count the index and not the
    // palette entry. The last two rows are words that the validity table rejects, yet their size
    // is still computed.
    const struct {
        KPixelFormat Format;
        KInt32 Bits;
    } cases[] = {{0x1001, 1},     {0x1303003, 1},  {0x2303003, 2},  {0x3303003, 4},  {0x4303003, 8},
                 {0x10303003, 8}, {0x303003, 24},  {0x404103, 64},  {0x301001, 8},   {0x201001, 4},
                 {0x10404103, 16}, {0x30F000, 120}, {0x5303003, 16}, {0x701001, 128}};
    for (const auto &c : cases) EXPECT_EQ(KPixelFormatGetBitsPerPixel(c.Format), c.Bits) << std::hex << c.Format;
}

// Copies a raw block into a vector so that a mismatch is printed byte by byte. The block must hold
// at least length bytes.
std::vector<KUInt8> Bytes(const void *block, size_t length) {
    const auto *p = static_cast<const KUInt8 *>(block);
    return std::vector<KUInt8>(p, p + length);
}

// Builds an expected block from the object bytes of value, packed one after another in the
// machine's own byte order. Repeat<KUInt32>(0, 3), for example, gives 12 zero bytes.
template <typename T>
std::vector<KUInt8> Repeat(T value, int count) {
    std::vector<KUInt8> out;
    for (int i = 0; i < count; ++i) {
        KUInt8 raw[sizeof(T)];
        std::memcpy(raw, &value, sizeof(T));
        out.insert(out.end(), raw, raw + sizeof(T));
    }
    return out;
}

TEST(PixelFormatTest, NaturalValueBlocks) {
    // A format with channels under 8 bits has a one-byte block holding the plain number, such as
    // 15 for 4 bits. For the indexed word 0x4303003 the block describes the three channels of a
    // palette entry, not the index. Floating formats range from 0 to 1.
    const struct {
        KPixelFormat Format;
        std::vector<KUInt8> Min, Max;
    } cases[] = {
        {0x1001, {0}, {1}},
        {0x101001, {0}, {3}},
        {0x201001, {0}, {15}},
        {0x301001, {0}, {255}},
        {0x4303003, {0, 0, 0}, {255, 255, 255}},
        {0x304103, Repeat<KUInt8>(0, 4), Repeat<KUInt8>(255, 4)},
        {0x411001, Repeat<KInt16>(-32768, 1), Repeat<KInt16>(32767, 1)},
        {0x401001, Repeat<KUInt16>(0, 1), Repeat<KUInt16>(65535, 1)},
        {0x511001, Repeat<KInt32>(INT32_MIN, 1), Repeat<KInt32>(INT32_MAX, 1)},
        {0x503003, Repeat<KUInt32>(0, 3), Repeat<KUInt32>(UINT32_MAX, 3)},
        {0x611001, Repeat<KInt64>(INT64_MIN, 1), Repeat<KInt64>(INT64_MAX, 1)},
        {0x602101, Repeat<KUInt64>(0, 2), Repeat<KUInt64>(UINT64_MAX, 2)},
        {0x521001, Repeat<float>(0.0f, 1), Repeat<float>(1.0f, 1)},
        {0x624103, Repeat<double>(0.0, 4), Repeat<double>(1.0, 4)},
        {0x30F000, Repeat<KUInt8>(0, 15), Repeat<KUInt8>(255, 15)},
    };
    for (const auto &c : cases) {
        void *min = nullptr;
        void *max = nullptr;
        // A null source asks for the natural block. These are ASSERTs because the lines below read
        // through the returned pointers.
        ASSERT_EQ(KPixelFormatMakeMinValue(&min, nullptr, c.Format), 0) << std::hex << c.Format;
        ASSERT_EQ(KPixelFormatMakeMaxValue(&max, nullptr, c.Format), 0) << std::hex << c.Format;
        EXPECT_EQ(Bytes(min, c.Min.size()), c.Min) << std::hex << c.Format;
        EXPECT_EQ(Bytes(max, c.Max.size()), c.Max) << std::hex << c.Format;
        // Starts at the opposite of the expected answer, so the first check fails if the function
        // does not write its result.
        KBool natural = 0;
        EXPECT_EQ(KPixelFormatIsDefaultMinValue(min, c.Format, &natural), 0);
        EXPECT_EQ(natural, 1);
        EXPECT_EQ(KPixelFormatIsDefaultMaxValue(max, c.Format, &natural), 0);
        EXPECT_EQ(natural, 1);
        // The minimum is not the natural maximum (every format here has a
        // range that is not a single value).
        EXPECT_EQ(KPixelFormatIsDefaultMaxValue(min, c.Format, &natural), 0);
        EXPECT_EQ(natural, 0);
        KFree(min);
        KFree(max);
    }
}

TEST(PixelFormatTest, GivenValuesAreCopied) {
    // 0x412101 is gray plus alpha in signed 16-bit channels, so the block takes 2 * 2 = 4 bytes,
    // exactly the size of this array.
    const KInt16 given[2] = {-5, 1234};
    void *block = nullptr;
    ASSERT_EQ(KPixelFormatMakeMinValue(&block, given, 0x412101), 0);
    EXPECT_EQ(std::memcmp(block, given, sizeof given), 0);
    KBool equal = 0;
    EXPECT_EQ(KPixelValuesEqual(block, given, 0x412101, &equal), 0);
    EXPECT_EQ(equal, 1);
    // Differs by one in the second channel, so a comparison that stopped after the first channel
    // would wrongly report equality.
    const KInt16 other[2] = {-5, 1235};
    // Unequal blocks are not an error: the status stays 0 and the answer is in the out parameter.
    EXPECT_EQ(KPixelValuesEqual(block, other, 0x412101, &equal), 0);
    EXPECT_EQ(equal, 0);
    KFree(block);
}

TEST(PixelFormatTest, SubByteValuesMustFit) {
    // One bit holds 0 to 1 and four bits hold 0 to 15, so each width is tried with its largest
    // fitting value and with the next one up.
    const KUInt8 one = 1, two = 2, fifteen = 15, sixteen = 16;
    void *block = nullptr;
    EXPECT_TRUE(ktest::IsFailure(KPixelFormatMakeMaxValue(&block, &two, 0x1001), -10, L"Invalid argument"));
    // The pointer is still null after the failure, so there is nothing to free before it is used
    // again.
    EXPECT_EQ(block, nullptr);
    EXPECT_TRUE(ktest::IsFailure(KPixelFormatMakeMinValue(&block, &sixteen, 0x201001), -10, L"Invalid argument"));
    EXPECT_EQ(block, nullptr);
    ASSERT_EQ(KPixelFormatMakeMaxValue(&block, &one, 0x1001), 0);
    EXPECT_EQ(*static_cast<KUInt8 *>(block), 1);
    KFree(block);
    ASSERT_EQ(KPixelFormatMakeMaxValue(&block, &fifteen, 0x201001), 0);
    EXPECT_EQ(*static_cast<KUInt8 *>(block), 15);
    KFree(block);
}

TEST(PixelFormatTest, UnsupportedTypeAndWidth) {
    // Signed 4-bit, 16-bit floating, 128-bit unsigned, data type 3.
    for (KPixelFormat format : {0x211001u, 0x421001u, 0x701001u, 0x331001u}) {
        // A marker address that is never dereferenced. Unlike a null start value, it also reveals
        // a failing call that resets the pointer to null.
        void *block = reinterpret_cast<void *>(0x1);
        EXPECT_TRUE(ktest::IsFailure(KPixelFormatMakeMinValue(&block, nullptr, format), -5,
                                     L"Operation is not implemented"))
            << std::hex << format;
        EXPECT_EQ(block, reinterpret_cast<void *>(0x1));
        // Neither 0 nor 1, so either answer written by the failing call would show.
        KBool natural = 7;
        // Sixteen bytes cover one value of the widest format in the loop, the 128-bit channel.
        const KUInt8 value[16] = {};
        EXPECT_EQ(KPixelFormatIsDefaultMaxValue(value, format, &natural), -5);
        EXPECT_EQ(natural, 7);
    }
}

TEST(PixelFormatTest, DefaultValueTests) {
    KBool natural = 0;
    // A null value stands for the default, so it counts as natural without any block to compare.
    EXPECT_EQ(KPixelFormatIsDefaultMaxValue(nullptr, 0x301001, &natural), 0);
    EXPECT_EQ(natural, 1);
    // A null value is natural even for a type without a natural value.
    EXPECT_EQ(KPixelFormatIsDefaultMaxValue(nullptr, 0x211001, &natural), 0);
    EXPECT_EQ(natural, 1);
    // 255 is the natural maximum of an unsigned 8-bit channel. Its neighbour 254 must already
    // count as a given value.
    const KUInt8 v255 = 255, v254 = 254;
    EXPECT_EQ(KPixelFormatIsDefaultMaxValue(&v255, 0x301001, &natural), 0);
    EXPECT_EQ(natural, 1);
    EXPECT_EQ(KPixelFormatIsDefaultMaxValue(&v254, 0x301001, &natural), 0);
    EXPECT_EQ(natural, 0);
}

TEST(PixelFormatTest, NullBlocksFailInCompare) {
    KBool equal = 0;
    const KUInt8 value = 0;
    // Unlike the default value checks, the comparison needs both blocks, and a null on either side
    // fails with -11.
    EXPECT_EQ(KPixelValuesEqual(nullptr, &value, 0x301001, &equal), -11);
    EXPECT_EQ(KPixelValuesEqual(&value, nullptr, 0x301001, &equal), -11);
}

}  // namespace

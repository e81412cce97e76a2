// Palette construction and the default palettes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "KError.h"
#include "KMemory.h"
#include "KPalette.h"
#include "last_error.hpp"

namespace {

using Bytes = std::vector<KUInt8>;

// Holds the outcome of one palette call and owns the returned block. Palette, Length and Match
// start at recognisable markers (0x1, 12345, 7), so a test can tell an output that was written
// from one that was left alone.
struct Built {
    KResult Result = 0;
    void *Palette = reinterpret_cast<void *>(0x1);
    KUInt32 Length = 12345;
    KBool Match = 7;
    ~Built() {
        // A failed call leaves Palette at the 0x1 marker, which must not reach KFree, so the block
        // is released on success alone. For a format without palette the pointer passed here is
        // null.
        if (Result == 0) KFree(Palette);
    }
    // Length counts entries, not bytes, and the format is not kept here, so the caller supplies
    // the entry size: 3 for 8-bit RGB, 4 for 8-bit RGBA. Valid after a successful call, since
    // before that the pointer is the marker.
    Bytes Entries(size_t entryBytes) const {
        const auto *p = static_cast<const KUInt8 *>(Palette);
        return Bytes(p, p + Length * entryBytes);
    }
};

void Init(Built &b, KPixelFormat format, const void *palette, KUInt32 length, KPixelFormat srcFormat,
          const void *srcPalette, KUInt32 srcLength) {
    // Both sides get null min and max pointers, so a test that needs its own value range has to
    // call KPaletteInit directly.
    b.Result = KPaletteInit(format, nullptr, nullptr, palette, length, srcFormat, nullptr, nullptr, srcPalette,
                            srcLength, &b.Palette, &b.Length, &b.Match);
}

// The default tables written out from their definitions.
Bytes GrayTable(int bits) {
    Bytes out;
    const int n = 1 << bits;
    for (int i = 0; i < n; ++i) {
        // The division leaves no remainder for 1, 2, 4 or 8 bits, because 255 is a multiple of 1,
        // 3, 15 and 255. Two bits give 0, 85, 170, 255.
        const KUInt8 v = static_cast<KUInt8>(i * 255 / (n - 1));
        for (int c = 0; c < 3; ++c) out.push_back(v);
    }
    return out;
}

Bytes ColourTable(int bits) {
    switch (bits) {
    case 1: return {0, 0, 0, 255, 255, 255};
    case 2: return {0, 0, 0, 128, 128, 0, 0, 128, 128, 255, 255, 255};
    case 4:
        return {0,   0,   0,   128, 0,   0,   0,   128, 0,   128, 128, 0,   0,   0,   128, 128,
                0,   128, 0,   128, 128, 128, 128, 128, 192, 192, 192, 255, 0,   0,   0,   255,
                0,   255, 255, 0,   0,   0,   255, 255, 0,   255, 0,   255, 255, 255, 255, 255};
    default: {
        // Rows 0 to 9 fill the first ten indices and rows 10 to 19 the last ten: i - 236 takes
        // index 246 to row 10 and 255 to row 19.
        const KUInt8 fixed[20][3] = {{0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},
                                     {0, 0, 128},     {128, 0, 128},   {0, 128, 128},   {192, 192, 192},
                                     {192, 220, 192}, {166, 202, 240}, {255, 251, 240}, {160, 160, 164},
                                     {128, 128, 128}, {255, 0, 0},     {0, 255, 0},     {255, 255, 0},
                                     {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
        Bytes out;
        for (int i = 0; i < 256; ++i) {
            if (i < 10) {
                out.insert(out.end(), fixed[i], fixed[i] + 3);
            } else if (i >= 246) {
                out.insert(out.end(), fixed[i - 236], fixed[i - 236] + 3);
            } else {
                // Red changes fastest, blue slowest. Index 10 gives 64, 32, 0, and index 245 gives
                // 32*5, 32*6, 64*3, that is 160, 192, 192.
                out.push_back(KUInt8(32 * (i % 8)));
                out.push_back(KUInt8(32 * ((i / 8) % 8)));
                out.push_back(KUInt8(64 * (i / 64)));
            }
        }
        return out;
    }
    }
}

TEST(PaletteTest, DefaultPalettes) {
    const struct {
        KPixelFormat Format;
        int Bits;
    } formats[] = {{0x1303003, 1}, {0x2303003, 2}, {0x3303003, 4}, {0x4303003, 8}};
    for (const auto &f : formats) {
        Built colour, gray;
        Init(colour, f.Format, nullptr, 0, 0, nullptr, 0);
        // With no palette on either side the source format picks the table: a gray source gives
        // the gray ramp, while format 0 above gives the colour table.
        Init(gray, f.Format, nullptr, 0, 0x301001, nullptr, 0);
        ASSERT_EQ(colour.Result, 0);
        ASSERT_EQ(gray.Result, 0);
        EXPECT_EQ(colour.Length, 1u << f.Bits);
        EXPECT_EQ(colour.Match, 0);
        EXPECT_EQ(gray.Match, 0);
        EXPECT_EQ(colour.Entries(3), ColourTable(f.Bits)) << f.Bits;
        EXPECT_EQ(gray.Entries(3), GrayTable(f.Bits)) << f.Bits;
    }
    Built b;
    Init(b, 0x4303003, nullptr, 0, 0x303003, nullptr, 0);
    const Bytes entries = b.Entries(3);
    // At three bytes per entry, offsets 30 and 735 are entries 10 and 245, the first and last
    // computed ones between the fixed colours.
    EXPECT_EQ(Bytes(entries.begin() + 30, entries.begin() + 33), (Bytes{64, 32, 0}));
    EXPECT_EQ(Bytes(entries.begin() + 735, entries.begin() + 738), (Bytes{160, 192, 192}));
}

TEST(PaletteTest, DefaultPaletteInAnotherEntryForm) {
    // 16-bit RGBA entries with an inverted red range: black, white.
    const KUInt16 min[4] = {65535, 0, 0, 0}, max[4] = {0, 65535, 65535, 65535};
    Built b;
    // Black takes each channel's min and white its max, so red runs from 65535 down to 0, while
    // alpha is 65535 in both entries because both are opaque.
    b.Result = KPaletteInit(0x1404103, min, max, nullptr, 0, 0, nullptr, nullptr, nullptr, 0, &b.Palette, &b.Length,
                            &b.Match);
    ASSERT_EQ(b.Result, 0);
    ASSERT_EQ(b.Length, 2u);
    const auto *e = static_cast<const KUInt16 *>(b.Palette);
    EXPECT_EQ(std::vector<KUInt16>(e, e + 8), (std::vector<KUInt16>{65535, 0, 0, 65535, 0, 65535, 65535, 65535}));
}

TEST(PaletteTest, SourcePalettes) {
    const KUInt8 five[15] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    // A source palette that fits is converted entry by entry.
    Built rgba;
    // The source entries have no alpha, so each converted entry gains an opaque 255. Match stays 0
    // because the palette is derived from the source, not given by the caller.
    Init(rgba, 0x4304103, nullptr, 0, 0x3303003, five, 5);
    ASSERT_EQ(rgba.Result, 0);
    EXPECT_EQ(rgba.Length, 5u);
    EXPECT_EQ(rgba.Match, 0);
    EXPECT_EQ(rgba.Entries(4),
              (Bytes{1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255, 13, 14, 15, 255}));
    // 256 entries do not fit in 4 index bits: the 16-entry colour table.
    Bytes full = ColourTable(8);
    Built fits;
    Init(fits, 0x3303003, nullptr, 0, 0x4303003, full.data(), 256);
    ASSERT_EQ(fits.Result, 0);
    EXPECT_EQ(fits.Entries(3), ColourTable(4));
}

TEST(PaletteTest, GivenPalettes) {
    const KUInt8 three[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    Built b;
    Init(b, 0x1303003, three, 3, 0, nullptr, 0);
    EXPECT_TRUE(ktest::IsFailure(b.Result, -12, L"Argument is out of range"));
    // One index bit can name two entries, so three are refused, and the marker shows that a
    // failure does not write the output pointer.
    EXPECT_EQ(b.Palette, reinterpret_cast<void *>(0x1));
    Built two;
    Init(two, 0x1303003, three, 2, 0, nullptr, 0);
    ASSERT_EQ(two.Result, 0);
    EXPECT_EQ(two.Length, 2u);
    // Match is 1 when the caller fixes the palette or its length, and 0 when the palette is a
    // default or comes from the source.
    EXPECT_EQ(two.Match, 1);
    EXPECT_EQ(two.Entries(3), (Bytes{1, 2, 3, 4, 5, 6}));
    // A length without entries: a block for the caller to fill.
    Built blank;
    Init(blank, 0x4303003, nullptr, 7, 0, nullptr, 0);
    ASSERT_EQ(blank.Result, 0);
    EXPECT_NE(blank.Palette, nullptr);
    EXPECT_EQ(blank.Length, 7u);
    EXPECT_EQ(blank.Match, 1);
    // A format without palette.
    Built none;
    Init(none, 0x301001, nullptr, 1, 0, nullptr, 0);
    EXPECT_EQ(none.Result, -12);
    Built empty;
    // Without an index field, length 0 is accepted and yields a null palette. Match keeps its
    // marker, so this path does not write it.
    Init(empty, 0x301001, nullptr, 0, 0, nullptr, 0);
    ASSERT_EQ(empty.Result, 0);
    EXPECT_EQ(empty.Palette, nullptr);
    EXPECT_EQ(empty.Length, 0u);
    EXPECT_EQ(empty.Match, 7);
    Built zero;
    // A palette pointer with length 0 is an error, unlike a null pointer with length 0, which asks
    // for a default palette.
    Init(zero, 0x4303003, three, 0, 0, nullptr, 0);
    EXPECT_EQ(zero.Result, -12);
}

TEST(PaletteTest, SourceChecks) {
    const KUInt8 entries[6] = {};
    // A missing palette gives -10, both for an indexed source and for a plain one that states a
    // length. A palette that is present but does not suit the format, or has zero or too many
    // entries, gives -12.
    const struct {
        KPixelFormat SrcFormat;
        const void *SrcPalette;
        KUInt32 SrcLength;
        KResult Code;
        const wchar_t *Message;
    } cases[] = {
        {0x4303003, nullptr, 0, -10, L"Invalid argument"},
        {0x301001, nullptr, 2, -10, L"Invalid argument"},
        {0x301001, entries, 2, -12, L"Argument is out of range"},
        {0x1303003, entries, 3, -12, L"Argument is out of range"},
        {0x1303003, entries, 0, -12, L"Argument is out of range"},
    };
    for (const auto &c : cases) {
        Built b;
        Init(b, 0x4303003, nullptr, 0, c.SrcFormat, c.SrcPalette, c.SrcLength);
        EXPECT_TRUE(ktest::IsFailure(b.Result, c.Code, c.Message)) << std::hex << c.SrcFormat;
    }
    // No default palette for 16-bit indices.
    Built wide;
    Init(wide, 0x5303003, nullptr, 0, 0, nullptr, 0);
    EXPECT_TRUE(ktest::IsFailure(wide.Result, -5, L"Operation is not implemented"));
}

TEST(PaletteTest, CreateChecksItsOutArguments) {
    void *palette = nullptr;
    KUInt32 length = 0;
    KBool match = 0;
    // Three calls leave out one output pointer at a time with the other two valid, so the -11 can
    // come from that pointer alone.
    EXPECT_TRUE(ktest::IsFailure(
        KPaletteCreate(0x4303003, nullptr, nullptr, 0x301001, nullptr, nullptr, nullptr, 0, nullptr, &length, &match),
        -11, L"Argument is NULL"));
    EXPECT_EQ(KPaletteCreate(0x4303003, nullptr, nullptr, 0x301001, nullptr, nullptr, nullptr, 0, &palette, nullptr,
                             &match),
              -11);
    EXPECT_EQ(KPaletteCreate(0x4303003, nullptr, nullptr, 0x301001, nullptr, nullptr, nullptr, 0, &palette, &length,
                             nullptr),
              -11);
    // Two index bits give four entries of three bytes, hence the 12 bytes compared below. The
    // caller owns the block and frees it.
    ASSERT_EQ(KPaletteCreate(0x2303003, nullptr, nullptr, 0x301001, nullptr, nullptr, nullptr, 0, &palette, &length,
                             &match),
              0);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(Bytes(static_cast<KUInt8 *>(palette), static_cast<KUInt8 *>(palette) + 12), GrayTable(2));
    KFree(palette);
}

}  // namespace

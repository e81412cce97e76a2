// Geometry: turns and mirrors against an independent model for every pixel
// unit, in-place flips, rectangle copies (also starting and ending inside
// bytes) and new images from rectangles.
#include <cstring>

#include "image_test_util.hpp"
#include "last_error.hpp"

using ktest::FieldOf;
using ktest::Image;
using ktest::IsFailure;
using ktest::PixelOf;

namespace {

// Where output pixel (x, y) of RotateFlip(flags) comes from in a W x H
// source: first the quarter turns clockwise, then the mirrors of the result.
void SourceOf(KUInt32 flags, KUInt32 w, KUInt32 h, KUInt32 x, KUInt32 y, KUInt32 *sx, KUInt32 *sy) {
    // The low two bits count the quarter turns, bit 4 mirrors left to right and bit 8 top to
    // bottom. An odd number of turns swaps width and height.
    const KUInt32 turns = flags & 3;
    const KUInt32 outW = turns % 2 ? h : w, outH = turns % 2 ? w : h;
    // The mapping runs backwards from output to source, so the mirrors, which are applied last,
    // are undone first and in output coordinates. Flags 5 on a 3 x 2 source gives a 2 x 3 output:
    // for (1, 0) the mirror makes x 0, and the turn then gives source (0, 1), the "d" in the first
    // row "ad" of the example below.
    if (flags & 4) x = outW - 1 - x;
    if (flags & 8) y = outH - 1 - y;
    switch (turns) {
        case 0: *sx = x, *sy = y; break;
        case 1: *sx = y, *sy = h - 1 - x; break;          // (x, y) -> (h - 1 - y, x)
        case 2: *sx = w - 1 - x, *sy = h - 1 - y; break;
        default: *sx = w - 1 - y, *sy = x; break;         // (x, y) -> (y, w - 1 - x)
    }
}

// Walks the size the output reports, so it does not notice a wrong size by itself.
void ExpectTransformed(const Image &src, KUInt32 flags, const Image &out) {
    const KUInt32 w = src->Width, h = src->Height;
    for (KUInt32 y = 0; y < out->Height; ++y)
        for (KUInt32 x = 0; x < out->Width; ++x) {
            KUInt32 sx = 0, sy = 0;
            SourceOf(flags, w, h, x, y, &sx, &sy);
            ASSERT_EQ(PixelOf(src.Handle, sx, sy), PixelOf(out.Handle, x, y)) << "flags " << flags << " at " << x
                                                                             << "," << y;
        }
}

// Bits after the last pixel of every row are zero.
void ExpectCleanRowTails(const Image &image) {
    const KUInt32 bits = KPixelFormatGetBitsPerPixel(image->PixelFormat);
    const uint64_t used = uint64_t(image->Width) * bits;
    // Nothing to check when pixels fill whole bytes or the row happens to end on a byte boundary.
    if (bits >= 8 || used % 8 == 0) return;
    // Pixels are packed from the high bit down, so the unused bits are the low ones of the last
    // used byte. Eleven 1-bit pixels use 3 bits of byte 1, and the mask 0xFF >> 3 = 0x1F covers
    // the other five.
    for (KUInt32 y = 0; y < image->Height; ++y)
        EXPECT_EQ(0, image.Row(y)[used / 8] & (0xFF >> (used % 8))) << "row " << y;
}

TEST(ImageRotateFlip, SmallExampleFromTheManual) {
    // Rows (a b c), (d e f).
    Image image;
    ASSERT_EQ(0, KImageCreate(0x301001, 3, 2, 0, 0, 0, image.Out()));
    std::memcpy(image.Row(0), "abc", 3);
    std::memcpy(image.Row(1), "def", 3);
    // Rows holds the output rows joined together, and Width says where to cut them. Flags 1 gives
    // "daebfc" at width 2, that is the rows "da", "eb" and "fc".
    struct Case {
        KUInt32 Flags;
        const char *Rows;
        KUInt32 Width;
    } cases[] = {{1, "daebfc", 2}, {3, "cfbead", 2}, {2, "fedcba", 3}, {4, "cbafed", 3},
                 {8, "defabc", 3}, {0, "abcdef", 3}, {5, "adbecf", 2}};
    for (const Case &c : cases) {
        Image out;
        ASSERT_EQ(0, KImageRotateFlip(image.Handle, c.Flags, out.Out()));
        ASSERT_EQ(c.Width, out->Width);
        std::string rows;
        // Appends the pixels alone, since the stride may be longer than the width.
        for (KUInt32 y = 0; y < out->Height; ++y) rows.append(reinterpret_cast<char *>(out.Row(y)), out->Width);
        EXPECT_EQ(c.Rows, rows) << "flags " << c.Flags;
    }
    Image out;
    // Flag values go up to 15: two bits of turns and two mirrors. 16 is the first value outside
    // them.
    EXPECT_TRUE(IsFailure(KImageRotateFlip(image.Handle, 16, out.Out()), KE_Argument, L"Invalid argument"));
    EXPECT_TRUE(IsFailure(KImageRotateFlip(image.Handle, 1, nullptr), KE_ArgumentNull, L"Argument is NULL"));
    EXPECT_TRUE(IsFailure(KImageRotateFlip(nullptr, 1, out.Out()), KE_ArgumentNull, L"hImage is NULL", L"hImage"));
}

TEST(ImageRotateFlip, AllFlagsForEveryPixelUnit) {
    // Units of 1, 2 and 4 bits (odd widths: rows end inside a byte), 8 to 64
    // bits, a 192-bit unit, planar and indexed images.
    const KPixelFormat formats[] = {0x1001, 0x101001, 0x201001, 0x2303003, 0x301001, 0x303003,
                                    0x404103, 0x603000, 0x10303003, 0x4303003};
    // A fixed seed gives the same pixels on every run, so a failure can be repeated.
    std::mt19937 random(3);
    for (KPixelFormat format : formats) {
        SCOPED_TRACE(testing::Message() << std::hex << format);
        Image src;
        // Width 11 takes 11, 22 or 44 bits in the formats of 1, 2 and 4 bits, none of them a whole
        // number of bytes. The two resolutions differ so that a swap can be seen.
        ASSERT_EQ(0, KImageCreate(format, 11, 5, 0, 300, 600, src.Out()));
        ktest::FillRandom(src, random);
        for (KUInt32 flags = 0; flags < 16; ++flags) {
            Image out;
            ASSERT_EQ(0, KImageRotateFlip(src.Handle, flags, out.Out()));
            EXPECT_EQ(format, out->PixelFormat);
            EXPECT_EQ(flags & 1 ? 5u : 11u, out->Width);
            // A quarter turn swaps the resolutions along with the sides, so the vertical one
            // becomes the former horizontal 300.
            EXPECT_EQ(flags & 1 ? 300.0f : 600.0f, out->VertResolution);
            // Even flags 0 must give a new image with its own pixels, not a second view of the
            // source.
            EXPECT_NE(src->Planes[0], out->Planes[0]);
            EXPECT_EQ(src->PaletteLength, out->PaletteLength);
            ExpectTransformed(src, flags, out);
            // Turned and mirrored rows are written whole; plain row copies keep the source's bytes.
            const bool mirrored = ((flags & 4) != 0) != ((flags & 3) >= 2);
            // A half turn reverses the rows, and flag 4 reverses them back. With flags 6 the two
            // cancel, leaving a top to bottom flip that copies rows as they are, unused bits
            // included. The clean tail is therefore expected just for odd turns or when exactly
            // one of the two reversals applies.
            if ((flags & 1) || mirrored) ExpectCleanRowTails(out);
        }
    }
}

TEST(ImageRotateFlip, OneBitRowMirrored) {
    Image image;
    ASSERT_EQ(0, KImageCreate(0x1001, 5, 1, 0, 0, 0, image.Out()));
    // Reversing the whole byte would give 0xED, with the three unused bits moved to the front as
    // pixels. The mirror has to reverse the five pixels alone and clear the rest.
    image.Row(0)[0] = 0xB7;  // 1 0 1 1 0, then garbage bits
    Image out;
    ASSERT_EQ(0, KImageRotateFlip(image.Handle, 4, out.Out()));
    EXPECT_EQ(0x68, out.Row(0)[0]);  // 0 1 1 0 1, then 0 0 0
}

TEST(ImageFlip, InPlaceFlipsMatchTheCopies) {
    const KPixelFormat formats[] = {0x1001, 0x201001, 0x301001, 0x303003, 0x603000, 0x10303003};
    std::mt19937 random(11);
    // Heights 1 and 5 leave a middle row with no partner in a vertical flip, and with
    // KImageFlipBoth that row must still be mirrored. Height 4 has pairs only.
    for (KPixelFormat format : formats)
        for (KUInt32 height : {1u, 4u, 5u}) {
            SCOPED_TRACE(testing::Message() << std::hex << format << std::dec << " height " << height);
            Image src;
            ASSERT_EQ(0, KImageCreate(format, 9, height, 0, 0, 0, src.Out()));
            ktest::FillRandom(src, random);
            struct Case {
                KResult (*Flip)(HKImage);
                KUInt32 Flags;
            } cases[] = {{KImageFlipHorizontally, 4}, {KImageFlipVertically, 8}, {KImageFlipBoth, 12}};
            for (const Case &c : cases) {
                Image image;
                // The flips overwrite their argument, so each works on a copy and src stays as the
                // input of the model.
                ASSERT_EQ(0, KImageClone(src.Handle, image.Out()));
                ASSERT_EQ(0, c.Flip(image.Handle));
                ExpectTransformed(src, c.Flags, image);
            }
        }
    EXPECT_TRUE(IsFailure(KImageFlipBoth(nullptr), KE_ArgumentNull, L"hImage is NULL", L"hImage"));
}

TEST(ImageFlip, OneBitRowBytesReverseBitForBit) {
    Image image;
    ASSERT_EQ(0, KImageCreate(0x1001, 8, 2, 0, 0, 0, image.Out()));
    // Eight pixels fill the byte, so the flip is a plain bit reversal: 0x1D is 00011101 and
    // becomes 10111000, which is 0xB8.
    image.Row(0)[0] = 0x1D;
    image.Row(1)[0] = 0x80;
    ASSERT_EQ(0, KImageFlipHorizontally(image.Handle));
    EXPECT_EQ(0xB8, image.Row(0)[0]);
    EXPECT_EQ(0x01, image.Row(1)[0]);
}

TEST(ImageCopy, RectangleBounds) {
    Image src, dst;
    ASSERT_EQ(0, KImageCreate(0x301001, 6, 4, 0, 0, 0, src.Out()));
    ASSERT_EQ(0, KImageCreate(0x301001, 5, 5, 0, 0, 0, dst.Out()));
    // The end is exclusive, so touching it is allowed: 2 + 4 = 6 and 1 + 3 = 4 in the source, 1 +
    // 4 = 5 and 2 + 3 = 5 in the destination. Each of the next three calls goes one past a single
    // edge.
    EXPECT_EQ(0, KImageCopy(src.Handle, 2, 1, 4, 3, dst.Handle, 1, 2));  // ends at both edges
    EXPECT_TRUE(IsFailure(KImageCopy(src.Handle, 3, 1, 4, 3, dst.Handle, 0, 0), KE_ArgumentOutOfRange,
                          L"Argument is out of range"));
    EXPECT_EQ(KE_ArgumentOutOfRange, KImageCopy(src.Handle, 0, 0, 4, 3, dst.Handle, 2, 0));
    EXPECT_EQ(KE_ArgumentOutOfRange, KImageCopy(src.Handle, 0, 0, 4, 3, dst.Handle, 0, 3));
    // In 32 bits 0xFFFFFFFF + 2 wraps round to 1, which would look like a rectangle inside the
    // width of 6. The bounds check must not be fooled by the wrap.
    EXPECT_EQ(KE_ArgumentOutOfRange, KImageCopy(src.Handle, 0xFFFFFFFF, 0, 2, 1, dst.Handle, 0, 0));
    EXPECT_TRUE(IsFailure(KImageCopy(src.Handle, 0, 0, 1, 1, nullptr, 0, 0), KE_ArgumentNull, L"hDstImage is NULL",
                          L"hDstImage"));
    EXPECT_TRUE(IsFailure(KImageCopy(nullptr, 0, 0, 1, 1, dst.Handle, 0, 0), KE_ArgumentNull, L"hSrcImage is NULL",
                          L"hSrcImage"));
}

TEST(ImageCopy, OverlappingRectanglesOfOneImage) {
    Image image;
    ASSERT_EQ(0, KImageCreate(0x301001, 4, 4, 0, 0, 0, image.Out()));
    for (KUInt32 y = 0; y < 4; ++y)
        for (KUInt32 x = 0; x < 4; ++x) image.Row(y)[x] = static_cast<KByte>(y * 4 + x);
    // Source and destination share rows 1 and 2, and the result must be as if the source had been
    // read in full first. Copying rows from the top down would pass on rows already overwritten:
    // row 2 would become 8 4 0 1 where 8 4 5 6 is expected.
    ASSERT_EQ(0, KImageCopy(image.Handle, 0, 0, 3, 3, image.Handle, 1, 1));
    const KByte expected[4][4] = {{0, 1, 2, 3}, {4, 0, 1, 2}, {8, 4, 5, 6}, {12, 8, 9, 10}};
    for (KUInt32 y = 0; y < 4; ++y) EXPECT_EQ(0, std::memcmp(expected[y], image.Row(y), 4)) << "row " << y;
}

// Same-format copies of sub-byte images at every alignment of source and
// destination: the rectangle lands exactly, everything else stays.
TEST(ImageCopy, SubByteRectanglesKeepTheirNeighbours) {
    std::mt19937 random(5);
    for (KPixelFormat format : {0x1001u, 0x101001u, 0x201001u, 0x2303003u}) {
        const unsigned bits = unsigned(KPixelFormatGetBitsPerPixel(format));
        for (KUInt32 left = 0; left < 9; ++left)
            for (KUInt32 dstLeft = 0; dstLeft < 9; ++dstLeft)
                for (KUInt32 width : {1u, 2u, 5u, 8u, 11u}) {
                    SCOPED_TRACE(testing::Message() << std::hex << format << std::dec << " left " << left
                                                    << " dstLeft " << dstLeft << " width " << width);
                    Image src, dst;
                    ASSERT_EQ(0, KImageCreate(format, 21, 3, 0, 0, 0, src.Out()));
                    ASSERT_EQ(0, KImageCreate(format, 23, 3, 0, 0, 0, dst.Out()));
                    ktest::FillRandom(src, random);
                    ktest::FillRandom(dst, random);
                    // A snapshot of all three rows with their padding, the expected value for
                    // everything outside the rectangle.
                    const std::vector<KByte> before(dst.Row(0), dst.Row(0) + dst->Stride * 3);
                    ASSERT_EQ(0, KImageCopy(src.Handle, left, 1, width, 2, dst.Handle, dstLeft, 0));
                    // Runs over the whole stride and not just the width, so a write into the
                    // padding is caught too. Row 2 lies below the copied rectangle and must stay
                    // unchanged.
                    for (KUInt32 y = 0; y < 3; ++y)
                        for (KUInt32 x = 0; x < dst->Stride * 8 / bits; ++x) {
                            const bool inside = y < 2 && x >= dstLeft && x < dstLeft + width;
                            // The source row is y + 1 because the rectangle starts at row 1 there
                            // and at row 0 in the destination. With left 3 and dstLeft 5, the
                            // destination pixel 7 comes from source pixel 3 + 7 - 5 = 5.
                            const unsigned expected =
                                inside ? FieldOf(src.Row(y + 1), left + x - dstLeft, bits)
                                       : FieldOf(before.data() + y * dst->Stride, x, bits);
                            ASSERT_EQ(expected, FieldOf(dst.Row(y), x, bits)) << "at " << x << "," << y;
                        }
                }
    }
}

TEST(ImageCopy, IndexedImagesCopyIndicesOrMatchColours) {
    Image src, same, other;
    ASSERT_EQ(0, KImageCreate(0x4303003, 4, 1, 0, 0, 0, src.Out()));
    // Entries 5 and 6 share a colour: an index copy keeps 6, a colour match would not.
    KByte *palette = static_cast<KByte *>(src->Palette);
    // An entry takes three bytes, so entry 5 starts at offset 15 and entry 6 at 18.
    std::memcpy(palette + 18, palette + 15, 3);
    std::memcpy(src.Row(0), "\x06\x05\x01\xF9", 4);
    ASSERT_EQ(0, KImageClone(src.Handle, same.Out()));
    // The clone already has the right indices. Clearing them makes the check below depend on the
    // copy.
    std::memset(same.Row(0), 0, 4);
    ASSERT_EQ(0, KImageCopy(src.Handle, 0, 0, 4, 1, same.Handle, 0, 0));
    EXPECT_EQ(0, std::memcmp(same.Row(0), "\x06\x05\x01\xF9", 4));

    // A destination palette that differs in one entry: pixels take the
    // destination entry nearest to their colour.
    ASSERT_EQ(0, KImageCreate(0x4303003, 4, 1, 0, 0, 0, other.Out()));
    const KByte red[3] = {250, 5, 5};
    ASSERT_EQ(0, KImageSetPaletteEntry(other.Handle, 249, red));  // was (255, 0, 0)
    // Source pixel 3 has index 249, whose colour (255, 0, 0) is no longer at that place in the
    // destination palette. The changed entry (250, 5, 5) is expected as the nearest.
    ASSERT_EQ(0, KImageCopy(src.Handle, 3, 0, 1, 1, other.Handle, 0, 0));
    EXPECT_EQ((std::vector<KByte>{250, 5, 5}), PixelOf(other.Handle, 0, 0));
    ASSERT_EQ(0, KImageCopy(src.Handle, 0, 0, 1, 1, other.Handle, 1, 0));
    EXPECT_EQ(5, other.Row(0)[1]);  // index 6 of the source has the colour of entry 5
}

TEST(ImageCreateFromImageRect, WholeImageEqualsAClone) {
    std::mt19937 random(9);
    for (KPixelFormat format : {0x2303003u, 0x303003u, 0x10303003u, 0x201001u}) {
        Image src, rect, clone;
        // An explicit stride of 40 is longer than the row needs. That shows the difference between
        // the two copies below: the clone keeps the stride, and the rectangle gets a shorter one
        // of its own.
        ASSERT_EQ(0, KImageCreate(format, 7, 3, 40, 50, 60, src.Out()));
        ktest::FillRandom(src, random);
        ASSERT_EQ(0, KImageCreateFromImageRect(src.Handle, 0, 0, 7, 3, rect.Out()));
        ASSERT_EQ(0, KImageClone(src.Handle, clone.Out()));
        EXPECT_EQ(40u, clone->Stride);
        EXPECT_LT(rect->Stride, 40u);
        EXPECT_EQ(format, rect->PixelFormat);
        EXPECT_EQ(60.0f, rect->VertResolution);
        EXPECT_EQ(src->PaletteLength, rect->PaletteLength);
        for (KUInt32 y = 0; y < 3; ++y)
            for (KUInt32 x = 0; x < 7; ++x) {
                EXPECT_EQ(PixelOf(src.Handle, x, y), PixelOf(rect.Handle, x, y));
                EXPECT_EQ(PixelOf(src.Handle, x, y), PixelOf(clone.Handle, x, y));
            }
    }
}

TEST(ImageCreateFromImageRect, SubByteRectangleIsExact) {
    std::mt19937 random(13);
    Image src, rect;
    ASSERT_EQ(0, KImageCreate(0x1001, 20, 4, 0, 0, 0, src.Out()));
    ktest::FillRandom(src, random);
    // Starting at bit 3 makes the output straddle the source bytes: output pixel 5 is source bit
    // 8, the first of the next byte.
    ASSERT_EQ(0, KImageCreateFromImageRect(src.Handle, 3, 1, 13, 3, rect.Out()));
    for (KUInt32 y = 0; y < 3; ++y)
        for (KUInt32 x = 0; x < 13; ++x) EXPECT_EQ(FieldOf(src.Row(y + 1), x + 3, 1), FieldOf(rect.Row(y), x, 1));
    // 8 + 13 = 21 goes one pixel past the width of 20.
    EXPECT_EQ(KE_ArgumentOutOfRange, KImageCreateFromImageRect(src.Handle, 8, 0, 13, 1, rect.Out()));
    EXPECT_EQ(KE_ArgumentNull, KImageCreateFromImageRect(src.Handle, 0, 0, 1, 1, nullptr));
}

}  // namespace

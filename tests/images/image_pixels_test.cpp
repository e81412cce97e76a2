// Pixel access for every image kind, palette indices and palettes, and the
// nearest palette entry.
#include <cstring>

#include "image_test_util.hpp"
#include "last_error.hpp"

using ktest::FieldOf;
using ktest::Image;
using ktest::IsFailure;
using ktest::PixelOf;

namespace {

// Writes pixels, indices and palettes through the library's C calls and checks the result by
// another route where it can: the raw bytes that Row exposes, or a second getter. A setter and
// getter that shared the same wrong layout would agree with each other, so the raw check is what
// pins the stored format. Image creation is asserted rather than expected, because Row and
// operator-> dereference the handle. Each test builds its own images and the wrappers free them,
// so no test depends on another. Refused calls are checked by return code and, in places, by
// recorded message and parameter name, which also fixes the order of the argument checks.
TEST(ImagePixels, TypedAccessRoundTripsAndChecks) {
    Image gray, mono, rgb;
    ASSERT_EQ(0, KImageCreate(0x301001, 5, 3, 0, 0, 0, gray.Out()));
    ASSERT_EQ(0, KImageCreate(0x1001, 11, 3, 0, 0, 0, mono.Out()));
    ASSERT_EQ(0, KImageCreate(0x303003, 5, 3, 0, 0, 0, rgb.Out()));

    EXPECT_EQ(0, KGrayscaleImageSetPixel(gray.Handle, 4, 2, 200));
    EXPECT_EQ(200, gray.Row(2)[4]);
    KByte g = 0;
    EXPECT_EQ(0, KGrayscaleImageGetPixel(gray.Handle, 4, 2, &g));
    EXPECT_EQ(200, g);
    EXPECT_EQ(0, KGrayscaleImageGetMaxValue(gray.Handle, &g));
    EXPECT_EQ(255, g);

    const KRgb color = {10, 20, 30};
    EXPECT_EQ(0, KRgbImageSetPixel(rgb.Handle, 1, 1, &color));
    // Pixel 1 starts at byte 3 of the row, and the bytes 0a 14 1e are 10, 20, 30: red is stored
    // first.
    EXPECT_EQ(0, std::memcmp(rgb.Row(1) + 3, "\x0a\x14\x1e", 3));
    KRgb read = {};
    EXPECT_EQ(0, KRgbImageGetPixel(rgb.Handle, 1, 1, &read));
    EXPECT_EQ(20, read.Green);
    EXPECT_EQ(0, KRgbImageGetMinValue(rgb.Handle, &read));
    EXPECT_EQ(0, read.Red + read.Green + read.Blue);

    // A monochrome write touches exactly its bit.
    mono.Row(0)[0] = 0xA5;
    // Any nonzero value sets the bit. Pixel 3 is mask 0x10, so 0xA5 becomes 0xB5, and the 5
    // written here reads back as 1.
    EXPECT_EQ(0, KMonochromeImageSetPixel(mono.Handle, 3, 0, 5));
    EXPECT_EQ(0xB5, mono.Row(0)[0]);
    KBool bit = 0;
    EXPECT_EQ(0, KMonochromeImageGetPixel(mono.Handle, 3, 0, &bit));
    EXPECT_EQ(1, bit);
    // Pixel 0 is the top bit, so clearing it takes 0xB5 to 0x35.
    EXPECT_EQ(0, KMonochromeImageSetPixel(mono.Handle, 0, 0, 0));
    EXPECT_EQ(0x35, mono.Row(0)[0]);
    // Pixel 10 lies in the second byte, at 0x80 >> 2 = 0x20. The mask in the check leaves the
    // other bits of that byte out of it.
    EXPECT_EQ(0, KMonochromeImageSetPixel(mono.Handle, 10, 2, 1));
    EXPECT_EQ(0x20, mono.Row(2)[1] & 0x20);
    EXPECT_EQ(0, KMonochromeImageGetMaxValue(mono.Handle, &bit));
    EXPECT_EQ(1, bit);

    // Only the own kind is accepted, and coordinates are checked after it.
    EXPECT_TRUE(IsFailure(KGrayscaleImageGetPixel(rgb.Handle, 0, 0, &g), KE_Argument,
                          L"hImage type is not the one that is expected", L"hImage"));
    Image plain;  // the 8-bit gray format with a bit above the fields: a plain KImage
    ASSERT_EQ(0, KImageCreate(0x20301001, 5, 3, 0, 0, 0, plain.Out()));
    EXPECT_EQ(KE_Argument, KGrayscaleImageSetPixel(plain.Handle, 0, 0, 1));
    EXPECT_TRUE(IsFailure(KGrayscaleImageGetPixel(gray.Handle, 5, 0, &g), KE_ArgumentOutOfRange,
                          L"x is greater than or equal to image width", L"x"));
    EXPECT_TRUE(IsFailure(KMonochromeImageSetPixel(mono.Handle, 0, 3, 1), KE_ArgumentOutOfRange,
                          L"y is greater than or equal to image height", L"y"));
    // Both coordinates are outside the 5 x 3 image as well, so this also fixes that a null value
    // pointer is reported before a bad coordinate.
    EXPECT_TRUE(IsFailure(KRgbImageSetPixel(rgb.Handle, 9, 9, nullptr), KE_ArgumentNull, L"pValue is NULL",
                          L"pValue"));
    // The largest unsigned x would be -1 if it were taken as signed, and would then pass a plain
    // upper-bound comparison.
    EXPECT_EQ(KE_ArgumentOutOfRange, KRgbImageGetPixel(rgb.Handle, 0xFFFFFFFF, 0, &read));
    EXPECT_TRUE(IsFailure(KMonochromeImageGetPixel(nullptr, 0, 0, &bit), KE_ArgumentNull, L"hImage is NULL",
                          L"hImage"));
}

// Generic set then get at every x of a row, for a format of each layout,
// with the neighbours checked against raw memory.
TEST(ImagePixels, GenericAccessForEveryLayout) {
    const KPixelFormat formats[] = {0x1001,   0x101001, 0x201001,  0x301001,   0x303003,  0x304103, 0x401001,
                                    0x404103, 0x521001, 0x603000,  0x10303003, 0x10404103};
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (KPixelFormat format : formats) {
        SCOPED_TRACE(testing::Message() << std::hex << format);
        Image image;
        ASSERT_EQ(0, KImageCreate(format, 13, 2, 0, 0, 0, image.Out()));
        // Random contents make damage to a neighbour visible; on a blank image, a write that
        // cleared adjacent bits would go unnoticed.
        ktest::FillRandom(image, random);
        const size_t bytes = ktest::ValueBytes(format);
        const KInt32 bits = KPixelFormatGetBitsPerPixel(format);
        // An odd width leaves the last byte of a row partly used in the formats below 8 bits, so
        // the loop covers byte crossings and a partial end.
        for (KUInt32 x = 0; x < 13; ++x) {
            // The neighbours are read before the write, and compared after it. At the row's ends
            // the missing neighbour stays an empty vector and is skipped below.
            const std::vector<KByte> above = PixelOf(image.Handle, x, 0);
            const std::vector<KByte> left = x > 0 ? PixelOf(image.Handle, x - 1, 1) : std::vector<KByte>();
            const std::vector<KByte> right = x < 12 ? PixelOf(image.Handle, x + 1, 1) : std::vector<KByte>();
            std::vector<KByte> value(bytes);
            for (KByte &b : value) b = static_cast<KByte>(random());
            // A value wider than the field is refused, as the check after the loop shows, so the
            // random byte is cut down to the bits the format holds.
            if (bits < 8) value[0] &= static_cast<KByte>((1u << bits) - 1);
            ASSERT_EQ(0, KImageSetPixel(image.Handle, x, 1, value.data()));
            EXPECT_EQ(value, PixelOf(image.Handle, x, 1));
            EXPECT_EQ(above, PixelOf(image.Handle, x, 0));
            if (x > 0) {
                EXPECT_EQ(left, PixelOf(image.Handle, x - 1, 1));
            }
            if (x < 12) {
                EXPECT_EQ(right, PixelOf(image.Handle, x + 1, 1));
            }
            if (bits < 8) {
                EXPECT_EQ(value[0], FieldOf(image.Row(1), x, bits));
            }
        }
        if (bits < 8) {
            // The smallest value that does not fit, such as 2 for a 1-bit format.
            KByte tooBig = static_cast<KByte>(1u << bits);
            EXPECT_TRUE(IsFailure(KImageSetPixel(image.Handle, 0, 0, &tooBig), KE_Argument, L"Invalid argument"));
        }
    }
}

TEST(ImagePixels, PlanarPixelsMoveOneSamplePerPlane) {
    Image image;
    ASSERT_EQ(0, KImageCreate(0x10303003, 4, 2, 0, 0, 0, image.Out()));
    // Three different samples, so planes written in the wrong order would show.
    const KByte value[3] = {1, 2, 3};
    ASSERT_EQ(0, KImageSetPixel(image.Handle, 2, 1, value));
    for (KUInt32 p = 0; p < 3; ++p) EXPECT_EQ(p + 1, image.Row(1, p)[2]);
}

TEST(ImagePixels, PaletteIndices) {
    Image image;
    ASSERT_EQ(0, KImageCreate(0x2303003, 5, 2, 0, 0, 0, image.Out()));
    image.Row(0)[0] = 0x80;  // pixel 0 holds 2
    ASSERT_EQ(0, KImageSetPixelIndex(image.Handle, 1, 0, 3));
    // Pixel 1 takes the two bits below the top pair: 0x80 | 3 << 4 = 0xB0, with pixel 0 still
    // holding 2.
    EXPECT_EQ(0xB0, image.Row(0)[0]);
    KUInt32 index = 0;
    EXPECT_EQ(0, KImageGetPixelIndex(image.Handle, 1, 0, &index));
    EXPECT_EQ(3u, index);
    EXPECT_EQ(0, KImageGetPixelIndex(image.Handle, 0, 0, &index));
    EXPECT_EQ(2u, index);
    // At 2 bits a pixel, four pixels fill a byte, so pixel 4 is the first of the second byte.
    EXPECT_EQ(0, KImageSetPixelIndex(image.Handle, 4, 1, 1));
    EXPECT_EQ(1u, FieldOf(image.Row(1), 4, 2));

    EXPECT_TRUE(IsFailure(KImageSetPixelIndex(image.Handle, 0, 0, 4), KE_ArgumentOutOfRange,
                          L"Argument is out of range"));
    EXPECT_EQ(KE_ArgumentOutOfRange, KImageGetPixelIndex(image.Handle, 5, 0, &index));
    Image gray;
    ASSERT_EQ(0, KImageCreate(0x301001, 5, 2, 0, 0, 0, gray.Out()));
    EXPECT_EQ(KE_InvalidOperation, KImageSetPixelIndex(gray.Handle, 0, 0, 0));
    // The null output is not what gets reported: an image without indices is refused first.
    EXPECT_EQ(KE_InvalidOperation, KImageGetPixelIndex(gray.Handle, 0, 0, nullptr));
}

TEST(ImagePixels, IndexedPixelsReadAndMatchPaletteColours) {
    Image image;
    ASSERT_EQ(0, KImageCreate(0x4303003, 4, 1, 0, 0, 0, image.Out()));
    // Default colour table: entry 3 is (128, 128, 0); (127, 127, 0) is
    // nearest to it, and entry 36 of the cube (same colour) comes later.
    const KByte olive[3] = {127, 127, 0};
    ASSERT_EQ(0, KImageSetPixel(image.Handle, 2, 0, olive));
    EXPECT_EQ(3, image.Row(0)[2]);
    // Reading gives the palette's colour, not the one written, so setting a colour on an indexed
    // image can lose precision.
    EXPECT_EQ((std::vector<KByte>{128, 128, 0}), PixelOf(image.Handle, 2, 0));
    // An index beyond the palette reads entry 0.
    const KByte palette[6] = {9, 8, 7, 1, 2, 3};
    ASSERT_EQ(0, KImageSetPalette(image.Handle, palette, 2));
    image.Row(0)[1] = 200;
    EXPECT_EQ((std::vector<KByte>{9, 8, 7}), PixelOf(image.Handle, 1, 0));
}

TEST(ImagePixels, PaletteOperations) {
    Image image;
    ASSERT_EQ(0, KImageCreate(0x1303003, 8, 1, 0, 0, 0, image.Out()));
    const KByte palette[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // A 1-bit index can reach two entries only, so a third is refused. Lengths count entries, not
    // bytes: the 2 accepted below are 6 bytes.
    EXPECT_TRUE(IsFailure(KImageSetPalette(image.Handle, palette, 3), KE_ArgumentOutOfRange,
                          L"Argument is out of range"));
    EXPECT_EQ(KE_ArgumentOutOfRange, KImageSetPalette(image.Handle, palette, 0));
    EXPECT_EQ(KE_ArgumentNull, KImageSetPalette(image.Handle, nullptr, 2));
    ASSERT_EQ(0, KImageSetPalette(image.Handle, palette, 2));
    KUInt32 length = 0;
    KImageGetPaletteLength(image.Handle, &length);
    EXPECT_EQ(2u, length);
    KByte copy[6] = {};
    ASSERT_EQ(0, KImageCopyPalette(image.Handle, copy));
    EXPECT_EQ(0, std::memcmp(copy, palette, 6));
    EXPECT_EQ(KE_ArgumentNull, KImageCopyPalette(image.Handle, nullptr));

    const KByte entry[3] = {50, 60, 70};
    ASSERT_EQ(0, KImageSetPaletteEntry(image.Handle, 1, entry));
    KByte back[3] = {};
    ASSERT_EQ(0, KImageGetPaletteEntry(image.Handle, 1, back));
    EXPECT_EQ(0, std::memcmp(back, entry, 3));
    EXPECT_EQ(KE_ArgumentOutOfRange, KImageGetPaletteEntry(image.Handle, 2, back));
    EXPECT_TRUE(IsFailure(KImageSetPaletteEntry(image.Handle, 0, nullptr), KE_ArgumentNull, L"pValue is NULL",
                          L"pValue"));

    Image gray;
    ASSERT_EQ(0, KImageCreate(0x301001, 8, 1, 0, 0, 0, gray.Out()));
    EXPECT_EQ(KE_InvalidOperation, KImageSetPalette(gray.Handle, palette, 2));
    EXPECT_EQ(KE_InvalidOperation, KImageGetPaletteEntry(gray.Handle, 0, back));
    // The missing palette is reported ahead of the null destination, whereas the indexed image
    // above got the null error.
    EXPECT_EQ(KE_InvalidOperation, KImageCopyPalette(gray.Handle, nullptr));
    // Starts non-null, so the null found afterwards must have been written by the call. Asking a
    // gray image for its palette succeeds, unlike the other palette calls here.
    void *none = &none;
    EXPECT_EQ(0, KImageGetPalette(gray.Handle, &none));
    EXPECT_EQ(nullptr, none);
}

TEST(ImagePixels, DefaultAndDerivedPalettes) {
    Image colour, gray, fromGray, indexed, fromIndexed;
    ASSERT_EQ(0, KImageCreate(0x4303003, 2, 2, 0, 0, 0, colour.Out()));
    EXPECT_EQ(256u, colour->PaletteLength);
    EXPECT_EQ(0, std::memcmp(static_cast<KByte *>(colour->Palette) + 30, "\x40\x20\x00", 3));  // entry 10

    ASSERT_EQ(0, KImageCreate(0x301001, 2, 2, 0, 0, 0, gray.Out()));
    ASSERT_EQ(0, KImageCreateFromImage(0x4303003, 0, gray.Handle, fromGray.Out()));
    EXPECT_EQ(256u, fromGray->PaletteLength);
    // A palette derived from a gray image is a gray ramp: entry 77 is 0x4d, which is 77, in all
    // three channels.
    EXPECT_EQ(0, std::memcmp(static_cast<KByte *>(fromGray->Palette) + 3 * 77, "\x4d\x4d\x4d", 3));

    ASSERT_EQ(0, KImageCreateFromImage(0x3303003, 0, colour.Handle, fromIndexed.Out()));
    EXPECT_EQ(16u, fromIndexed->PaletteLength);
    EXPECT_EQ(0, std::memcmp(static_cast<KByte *>(fromIndexed->Palette) + 3 * 8, "\xc0\xc0\xc0", 3));

    void *palette = nullptr;
    KUInt32 length = 0;
    // Neither true nor false, so the 0 checked later cannot be a leftover of this initial value.
    KBool match = 2;
    EXPECT_EQ(KE_ArgumentNull, KImageCreatePalette(gray.Handle, 0x4303003, nullptr, nullptr, nullptr, &length, &match));
    ASSERT_EQ(0, KImageCreatePalette(gray.Handle, 0x2303003, nullptr, nullptr, &palette, &length, &match));
    EXPECT_EQ(4u, length);
    EXPECT_EQ(0, match);
    // Four grays spread evenly over 0 to 255 are 85 apart, so entry 1 is 0x55 in each channel.
    EXPECT_EQ(0, std::memcmp(static_cast<KByte *>(palette) + 3, "\x55\x55\x55", 3));
    // The caller owns the palette this call returns and must release it with KFree.
    KFree(palette);
}

TEST(PaletteFindNearest, Cases) {
    // Entries 1 and 2 are equally near to (9, 9, 9), and the lower index must win.
    const KByte twins[9] = {0, 0, 0, 10, 10, 10, 10, 10, 10};
    const KByte near[3] = {9, 9, 9};
    KUInt32 index = 99;
    ASSERT_EQ(0, KPaletteFindNearest(near, 0x303003, twins, 3, &index));
    EXPECT_EQ(1u, index);
    // An empty palette is not an error: the call succeeds and overwrites the earlier 1 with index
    // 0.
    ASSERT_EQ(0, KPaletteFindNearest(near, 0x303003, twins, 0, &index));
    EXPECT_EQ(0u, index);

    // Samples above 32767 and large differences test the arithmetic: the squared distance to entry
    // 0 is 4,565,000,000, more than 32 bits hold, against 2,000,000 to entry 1.
    const KUInt16 wide[6] = {1000, 1000, 1000, 40000, 40000, 40000};
    const KUInt16 bright[3] = {39000, 41000, 40000};
    ASSERT_EQ(0, KPaletteFindNearest(bright, 0x403003, wide, 2, &index));
    EXPECT_EQ(1u, index);

    // Alpha counts when the entry format has it.
    const KByte alpha[8] = {5, 5, 5, 0, 5, 5, 5, 255};
    const KByte opaque[4] = {5, 5, 5, 250};
    // The colours are identical, so alpha alone decides: 250 is 5 away from 255 but 250 away from
    // 0. Ignoring it would leave a tie, which goes to entry 0.
    ASSERT_EQ(0, KPaletteFindNearest(opaque, 0x304103, alpha, 2, &index));
    EXPECT_EQ(1u, index);

    EXPECT_TRUE(IsFailure(KPaletteFindNearest(near, 0x301001, twins, 3, &index), KE_NotImplemented,
                          L"Operation is not implemented"));
    EXPECT_EQ(0, KPaletteFindNearest(near, 0x313003, twins, 3, &index));                 // signed 8-bit
    EXPECT_EQ(KE_NotImplemented, KPaletteFindNearest(near, 0x423003, twins, 3, &index));  // 16-bit floating
}

}  // namespace

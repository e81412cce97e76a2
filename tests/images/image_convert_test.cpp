// Image conversion: converting constructors, clones, rectangles into caller
// memory (also inside bytes), the row converter over an image, and views.
#include <cstring>

#include "image_test_util.hpp"
#include "last_error.hpp"

using ktest::FieldOf;
using ktest::Image;
using ktest::IsFailure;
using ktest::PixelOf;

namespace {

// Pure red, green, blue, white and mid gray go in, so each weight can be read off on its own.
TEST(ImageConvert, RgbToGrayWeighsTheChannels) {
    Image rgb, gray;
    ASSERT_EQ(0, KImageCreate(0x303003, 5, 1, 0, 72, 96, rgb.Out()));
    std::memcpy(rgb.Row(0), "\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF\xFF\xFF\xFF\x80\x80\x80", 15);
    ASSERT_EQ(0, KImageCreateFromImage(0x301001, 0, rgb.Handle, gray.Out()));
    EXPECT_TRUE(KObjectHasType(KGrayscaleImageTypeOf(), gray.Handle));
    // 255 times 0.299, 0.587 and 0.114 gives 76, 150 and 29 after rounding, or 4C, 96 and 1D. They
    // add up to 255, so white stays white and gray 128 stays 128.
    EXPECT_EQ(0, std::memcmp(gray.Row(0), "\x4C\x96\x1D\xFF\x80", 5));
    EXPECT_EQ(96.0f, gray->VertResolution);
    // The caller's stride and resolution take the place of the computed stride and the source's
    // 96. Five pixels fit in the 8 bytes.
    ASSERT_EQ(0, KImageCreateFromImageWithResolution(0x301001, 8, 1, 2, rgb.Handle, gray.Out()));
    EXPECT_EQ(8u, gray->Stride);
    EXPECT_EQ(2.0f, gray->VertResolution);
    EXPECT_TRUE(IsFailure(KImageCreateFromImage(0x301001, 0, nullptr, gray.Out()), KE_ArgumentNull,
                          L"hSrcImage is NULL", L"hSrcImage"));
}

TEST(ImageConvert, CloneIsExact) {
    const KByte lo = 16, hi = 235;
    Image src, clone;
    // The stride of 20 for 3-byte rows and the range from 16 to 235 are unusual on purpose: a
    // clone that fell back to defaults would lose them.
    ASSERT_EQ(0, KImageCreateEx(0x301001, &lo, &hi, nullptr, 0, 3, 2, 20, 1, 2, src.Out()));
    std::memcpy(src.Row(0), "\x01\x02\x03", 3);
    std::memcpy(src.Row(1), "\xF0\xF1\xF2", 3);
    ASSERT_EQ(0, KImageClone(src.Handle, clone.Out()));
    EXPECT_EQ(20u, clone->Stride);
    // Different addresses prove that the clone has pixel memory of its own.
    EXPECT_NE(src->Planes[0], clone->Planes[0]);
    EXPECT_EQ(16, *static_cast<KByte *>(clone->MinValue));
    EXPECT_EQ(235, *static_cast<KByte *>(clone->MaxValue));
    EXPECT_EQ(0, std::memcmp(clone.Row(1), "\xF0\xF1\xF2", 3));

    // Indices survive even when two palette entries hold the same colour.
    Image indexed, indexedClone;
    ASSERT_EQ(0, KImageCreate(0x4303003, 2, 1, 0, 0, 0, indexed.Out()));
    // Palette entries have 3 bytes, so this copies entry 6 at offset 18 over entry 7 at offset 21.
    std::memcpy(static_cast<KByte *>(indexed->Palette) + 21, static_cast<KByte *>(indexed->Palette) + 18, 3);
    // With both entries the same colour, a clone that looked indices up by colour could turn 7
    // into 6. The bytes must come through as 7 and 6.
    std::memcpy(indexed.Row(0), "\x07\x06", 2);
    ASSERT_EQ(0, KImageClone(indexed.Handle, indexedClone.Out()));
    EXPECT_EQ(0, std::memcmp(indexedClone.Row(0), "\x07\x06", 2));
    EXPECT_TRUE(IsFailure(KImageClone(nullptr, clone.Out()), KE_ArgumentNull, L"hImage is NULL", L"hImage"));
}

// The source has 8-bit indices and the target has room for 16 colours, so indices such as 249
// can't be kept. The test compares the resulting colours and leaves open which index each one
// gets.
TEST(ImageConvert, PaletteThatDoesNotFitIsMatchedByColour) {
    Image src, out;
    ASSERT_EQ(0, KImageCreate(0x4303003, 3, 1, 0, 0, 0, src.Out()));
    std::memcpy(src.Row(0), "\xF9\xFC\x07", 3);  // (255,0,0), (0,0,255), (192,192,192)
    ASSERT_EQ(0, KImageCreateFromImage(0x3303003, 0, src.Handle, out.Out()));
    ASSERT_EQ(16u, out->PaletteLength);
    EXPECT_EQ((std::vector<KByte>{255, 0, 0}), PixelOf(out.Handle, 0, 0));
    EXPECT_EQ((std::vector<KByte>{0, 0, 255}), PixelOf(out.Handle, 1, 0));
    EXPECT_EQ((std::vector<KByte>{192, 192, 192}), PixelOf(out.Handle, 2, 0));
}

// Columns 3 and 4 of a row are written. Counted from the highest bit they are 0x10 and 0x08,
// together 0x18.
TEST(ImageConvert, RectangleIntoOneBitMemoryChangesOnlyItsBits) {
    Image gray;
    ASSERT_EQ(0, KImageCreate(0x301001, 4, 2, 0, 0, 0, gray.Out()));
    std::memset(gray.Row(0), 0, 4);
    std::memset(gray.Row(1), 255, 4);
    // Both fills are needed: on zeros a wrongly set neighbour bit shows, on ones a wrongly cleared
    // one.
    for (KByte fill : {KByte(0x00), KByte(0xFF)}) {
        KByte memory[2][2];
        std::memset(memory, fill, sizeof memory);
        void *planes[1] = {memory};
        // Row 0 of the rectangle is black, row 1 white.
        ASSERT_EQ(0, KImageCopyRectToDataEx(gray.Handle, 1, 0, 2, 2, 0x1001, nullptr, nullptr, nullptr, 0, 2,
                                            planes, 3, 0, KFalse));
        // The black row clears its two bits and keeps the other six; the white row below sets
        // them.
        EXPECT_EQ(fill & ~0x18, memory[0][0]);
        EXPECT_EQ(fill | 0x18, memory[1][0]);
        // The second byte of each row lies outside the rectangle and has to keep the fill.
        EXPECT_EQ(fill, memory[0][1]);
        EXPECT_EQ(fill, memory[1][1]);
    }
    KByte memory[4] = {};
    void *planes[1] = {memory};
    // The rectangle starts at column 3 and is 2 wide, so it would end at 5 in an image of 4
    // columns.
    EXPECT_EQ(KE_ArgumentOutOfRange, KImageCopyRectToDataEx(gray.Handle, 3, 0, 2, 1, 0x1001, nullptr, nullptr,
                                                             nullptr, 0, 2, planes, 0, 0, KFalse));
}

// Across formats at every alignment: 8-bit gray (0 or 255) into 1-bit
// memory, and 1-bit pixels starting inside a byte into 8-bit gray.
TEST(ImageConvert, RectanglesAcrossFormatsAtEveryAlignment) {
    std::mt19937 random(17);
    Image gray, mono;
    ASSERT_EQ(0, KImageCreate(0x301001, 24, 1, 0, 0, 0, gray.Out()));
    ASSERT_EQ(0, KImageCreate(0x1001, 24, 1, 0, 0, 0, mono.Out()));
    ktest::FillRandom(mono, random);
    // With just 0 and 255 in the source, the result in 1-bit memory does not depend on where the
    // conversion sets its threshold.
    for (KUInt32 x = 0; x < 24; ++x) gray.Row(0)[x] = random() & 1 ? 255 : 0;
    // Nine offsets on either side pass a whole byte, and widths up to 13 cover runs within one
    // byte and across several. The furthest edge is 8 + 13 = 21, inside the 24 pixels.
    for (KUInt32 left = 0; left < 9; ++left)
        for (KUInt32 dstLeft = 0; dstLeft < 9; ++dstLeft)
            for (KUInt32 width = 1; width < 14; ++width) {
                SCOPED_TRACE(testing::Message() << "left " << left << " dstLeft " << dstLeft << " width " << width);
                KByte bits[4], bitsBefore[4], bytes[24], bytesBefore[24];
                // The targets start as noise with a copy kept aside, so a changed bit or byte
                // outside the rectangle can be found.
                for (KByte &b : bits) b = static_cast<KByte>(random());
                for (KByte &b : bytes) b = static_cast<KByte>(random());
                std::memcpy(bitsBefore, bits, 4);
                std::memcpy(bytesBefore, bytes, 24);
                void *bitPlanes[1] = {bits}, *bytePlanes[1] = {bytes};
                ASSERT_EQ(0, KImageCopyRectToDataEx(gray.Handle, left, 0, width, 1, 0x1001, nullptr, nullptr,
                                                    nullptr, 0, 4, bitPlanes, dstLeft, 0, KFalse));
                ASSERT_EQ(0, KImageCopyRectToDataEx(mono.Handle, left, 0, width, 1, 0x301001, nullptr, nullptr,
                                                    nullptr, 0, 24, bytePlanes, dstLeft, 0, KFalse));
                for (KUInt32 x = 0; x < 24; ++x) {
                    // Tells whether column x was written. Inside, it maps back to source column
                    // left + x - dstLeft; outside, the old content must remain.
                    const bool inside = x >= dstLeft && x < dstLeft + width;
                    ASSERT_EQ(inside ? unsigned(gray.Row(0)[left + x - dstLeft] != 0) : FieldOf(bitsBefore, x, 1),
                              FieldOf(bits, x, 1))
                        << "bit " << x;
                    // A set bit in the 1-bit source becomes 255 in gray, a clear one 0.
                    ASSERT_EQ(inside ? (FieldOf(mono.Row(0), left + x - dstLeft, 1) ? 255 : 0) : bytesBefore[x],
                              bytes[x])
                        << "byte " << x;
                }
                // The bit buffer has 32 columns and the byte buffer 24, so the last 8 bits need a
                // check of their own.
                for (KUInt32 x = 24; x < 32; ++x) ASSERT_EQ(FieldOf(bitsBefore, x, 1), FieldOf(bits, x, 1));
            }
}

TEST(ImageConvert, DataForms) {
    // Rows of 3 RGB pixels, 12 bytes apart.
    KByte rgb[2][12] = {{255, 255, 255, 0, 0, 0, 128, 128, 128, 9, 9, 9}, {0, 0, 255, 0, 255, 0, 255, 0, 0, 9, 9, 9}};
    const void *planes[1] = {rgb};
    Image gray;
    // The source stride of 12 skips the three bytes of 9 after each 9-byte row. If they were read
    // as pixels, the second gray row would come out wrong.
    ASSERT_EQ(0, KImageCreateConvertedFromData(0x301001, 3, 2, 0, 0, 0, 0x303003, 12, planes, gray.Out()));
    EXPECT_EQ(0, std::memcmp(gray.Row(0), "\xFF\x00\x80", 3));
    EXPECT_EQ(0, std::memcmp(gray.Row(1), "\x1D\x96\x4C", 3));
    // A source stride of 0 is refused, not taken as a request to compute one.
    EXPECT_EQ(KE_Argument, KImageCreateConvertedFromData(0x301001, 3, 2, 0, 0, 0, 0x303003, 0, planes, gray.Out()));
    EXPECT_EQ(KE_ArgumentNull, KImageCreateConvertedFromData(0x301001, 3, 2, 0, 0, 0, 0x303003, 12, nullptr,
                                                             gray.Out()));

    Image copy;
    ASSERT_EQ(0, KImageCreateCopyFromData(0x303003, 3, 2, 0, 5, 5, 12, rgb, copy.Out()));
    // Nine bytes are compared, since the source's padding is not part of the image.
    EXPECT_EQ(0, std::memcmp(copy.Row(1), rgb[1], 9));
    // Takes the single pixel at column 2 of row 1, which is the red one.
    ASSERT_EQ(0, KImageCreateCopyFromDataRect(0x303003, 1, 1, 0, 5, 5, 12, rgb, 2, 1, copy.Out()));
    EXPECT_EQ(0, std::memcmp(copy.Row(0), "\xFF\x00\x00", 3));
    EXPECT_EQ(KE_Argument, KImageCreateCopyFromData(0x10303003, 3, 2, 0, 0, 0, 12, rgb, copy.Out()));
    EXPECT_EQ(KE_ArgumentNull, KImageCreateCopyFromData(0x303003, 3, 2, 0, 0, 0, 12, nullptr, copy.Out()));

    // A 1-bit rectangle starting inside a byte.
    const KByte bits[2] = {0x5A, 0xC3};  // 0101 1010 1100 0011
    // Skips the first three bits, so the seven that follow have to be shifted to the start of the
    // new row.
    ASSERT_EQ(0, KImageCreateCopyFromDataRect(0x1001, 7, 1, 0, 0, 0, 2, bits, 3, 0, copy.Out()));
    EXPECT_EQ(0xD6, copy.Row(0)[0] & 0xFE);  // 1101 011; new pixel memory is not cleared

    // Planes with an indexed palette given.
    const KByte palette[6] = {1, 2, 3, 4, 5, 6};
    const KByte indices[2] = {0x40, 0x80};
    const void *indexPlanes[1] = {indices};
    ASSERT_EQ(0, KImageCreateCopyFromDataEx(0x1303003, nullptr, nullptr, palette, 2, 2, 2, 0, 0, 0, 1, indexPlanes,
                                            copy.Out()));
    // 0x40 begins with the bits 01 and 0x80 with 10, giving indices 0 and 1 in the first row and 1
    // and 0 in the second. The mask drops the six unused bits.
    EXPECT_EQ(0x40, copy.Row(0)[0] & 0xC0);
    // The first pixel of the second row has index 1, the second palette entry.
    EXPECT_EQ((std::vector<KByte>{4, 5, 6}), PixelOf(copy.Handle, 0, 1));
    EXPECT_EQ(KE_ArgumentNull, KImageCreateCopyFromDataEx(0x1303003, nullptr, nullptr, palette, 2, 2, 2, 0, 0, 0, 1,
                                                          nullptr, copy.Out()));
}

TEST(ImageConvert, RectangleForms) {
    Image rgb, part;
    ASSERT_EQ(0, KImageCreate(0x303003, 4, 3, 0, 10, 20, rgb.Out()));
    // Clears rows 0 and 1 in one go, which relies on the rows lying 12 bytes apart without
    // padding.
    std::memset(rgb.Row(0), 0, 2 * 12);
    std::memset(rgb.Row(2), 255, 12);
    // Starts at column 1 and is 3 wide, so it ends exactly at the right edge and is still valid.
    ASSERT_EQ(0, KImageCreateFromImageRectWithFormat(0x301001, 0, rgb.Handle, 1, 2, 3, 1, part.Out()));
    EXPECT_EQ(3u, part->Width);
    EXPECT_EQ(0, std::memcmp(part.Row(0), "\xFF\xFF\xFF", 3));
    EXPECT_EQ(20.0f, part->VertResolution);
    // One column further, 2 + 3 = 5 exceeds the width of 4.
    EXPECT_TRUE(IsFailure(KImageCreateFromImageRectWithFormat(0x301001, 0, rgb.Handle, 2, 0, 3, 1, part.Out()),
                          KE_ArgumentOutOfRange, L"Argument is out of range"));
    // Rows 1 and 2 of the source are black and white, so the upper four bits of the results are 0
    // and then F.
    ASSERT_EQ(0, KImageCreateFromImageRectWithFormatAndResolution(0x1001, 0, 1, 1, rgb.Handle, 0, 1, 4, 2,
                                                                  part.Out()));
    EXPECT_EQ(0x00, part.Row(0)[0] & 0xF0);
    EXPECT_EQ(0xF0, part.Row(1)[0] & 0xF0);
}

TEST(ImageConvert, IntoCallerMemoryAndBetweenBuffers) {
    Image gray;
    ASSERT_EQ(0, KImageCreate(0x301001, 2, 2, 0, 0, 0, gray.Out()));
    std::memcpy(gray.Row(0), "\x10\x20", 2);
    std::memcpy(gray.Row(1), "\x30\x40", 2);
    KByte rgb[2][6] = {};
    void *planes[1] = {rgb};
    // Each gray value is repeated in the three channels, so two pixels fill a row of 6 bytes.
    ASSERT_EQ(0, KImageCopyToData(gray.Handle, 0x303003, 6, planes));
    EXPECT_EQ(0, std::memcmp(rgb[1], "\x30\x30\x30\x40\x40\x40", 6));

    KByte back[2][3] = {};
    void *backPlanes[1] = {back};
    const void *rgbPlanes[1] = {rgb};
    // Goes back from the RGB buffer to gray without an image object. Equal channels return the
    // original values, and the target rows of 3 bytes leave one spare byte.
    ASSERT_EQ(0, KPixelDataConvertRows(0x301001, 3, backPlanes, 0x303003, 6, rgbPlanes, 2, 2));
    EXPECT_EQ(0x20, back[0][1]);
    EXPECT_EQ(0x40, back[1][1]);
    EXPECT_EQ(KE_ArgumentNull, KPixelDataConvertRows(0x301001, 3, nullptr, 0x303003, 6, rgbPlanes, 2, 2));
}

TEST(ImageConvert, RowConverterWalksTheImage) {
    Image rgb;
    ASSERT_EQ(0, KImageCreate(0x303003, 2, 3, 0, 0, 0, rgb.Out()));
    // The rows hold 0, 100 and 200, so a converter that stayed on one row or skipped one would be
    // noticed.
    for (KUInt32 y = 0; y < 3; ++y) std::memset(rgb.Row(y), int(y * 100), 6);
    KByte row[2] = {};
    void *planes[1] = {row};
    KPixelConverter *converter = nullptr;
    ASSERT_EQ(0, KImageCreateRowConverter(rgb.Handle, 0x301001, nullptr, nullptr, nullptr, 0, planes, 0, KFalse,
                                          &converter));
    for (KUInt32 y = 0; y < 3; ++y) {
        // Each call converts the next source row into the same two bytes, so a result has to be
        // used before the following call overwrites it.
        ASSERT_EQ(0, KPixelConverterConvertRow(converter));
        EXPECT_EQ(y * 100, row[0]);
        EXPECT_EQ(y * 100, row[1]);
    }
    KPixelConverterFree(converter);
    EXPECT_TRUE(IsFailure(KImageCreateRowConverter(rgb.Handle, 0x301001, nullptr, nullptr, nullptr, 0, planes, 0,
                                                   KFalse, nullptr),
                          KE_ArgumentNull, L"pConverter is NULL", L"pConverter"));
}

TEST(ImageView, GrayAsIndexedSharesThePixels) {
    Image gray, view;
    ASSERT_EQ(0, KImageCreate(0x301001, 3, 2, 0, 0, 0, gray.Out()));
    // A gray value can serve directly as an index into a palette of 256 grays, so no pixel has to
    // be copied.
    ASSERT_EQ(0, KImageCreateView(gray.Handle, 0x4303003, nullptr, nullptr, KTrue, KTrue, view.Out()));
    EXPECT_EQ(gray->Planes[0], view->Planes[0]);
    EXPECT_EQ(gray->Stride, view->Stride);
    ASSERT_EQ(256u, view->PaletteLength);
    const KByte *palette = static_cast<KByte *>(view->Palette);
    // Entry 200 starts at byte 600 and must be the gray 200, or C8, in all three channels.
    EXPECT_EQ(0, std::memcmp(palette + 3 * 200, "\xC8\xC8\xC8", 3));

    // An inverted range gives a palette from white to black.
    const KByte lo = 255, hi = 0;
    Image inverted, invertedView;
    ASSERT_EQ(0, KImageCreateEx(0x301001, &lo, &hi, nullptr, 0, 3, 2, 0, 0, 0, inverted.Out()));
    ASSERT_EQ(0, KImageCreateIndexedView(inverted.Handle, nullptr, nullptr, invertedView.Out()));
    EXPECT_EQ(inverted->Planes[0], invertedView->Planes[0]);
    // The pointer still refers to the first view's palette and is moved to the new one before it
    // is read.
    palette = static_cast<KByte *>(invertedView->Palette);
    EXPECT_EQ(0, std::memcmp(palette, "\xFF\xFF\xFF", 3));
    EXPECT_EQ(0, std::memcmp(palette + 3 * 255, "\x00\x00\x00", 3));

    // The same format and range is a view too; with no flag it is a copy.
    ASSERT_EQ(0, KImageCreateView(gray.Handle, 0x301001, nullptr, nullptr, KTrue, KFalse, view.Out()));
    EXPECT_EQ(gray->Planes[0], view->Planes[0]);
    ASSERT_EQ(0, KImageCreateView(gray.Handle, 0x301001, nullptr, nullptr, KFalse, KFalse, view.Out()));
    EXPECT_NE(gray->Planes[0], view->Planes[0]);

    Image small, smallView;
    ASSERT_EQ(0, KImageCreate(0x201001, 5, 2, 0, 0, 0, small.Out()));
    ASSERT_EQ(0, KImageCreateIndexedView(small.Handle, nullptr, nullptr, smallView.Out()));
    // Gray of 4 bits becomes an indexed format of 4 bits, since a shared row must keep its pixel
    // size.
    EXPECT_EQ(0x3303003u, smallView->PixelFormat);
    EXPECT_EQ(small->Planes[0], smallView->Planes[0]);
}

TEST(ImageView, ImpossibleViewsFailOrCopy) {
    Image wide, copy;
    ASSERT_EQ(0, KImageCreate(0x401001, 2, 1, 0, 0, 0, wide.Out()));
    // 16-bit samples are wider than the 8-bit indices asked for, so these pixels can't be shared.
    const KUInt16 levels[2] = {0, 65535};
    std::memcpy(wide.Row(0), levels, 4);
    // With the first flag set, a view that can't share memory is an error. The next call clears
    // that flag and gets a converted copy instead.
    EXPECT_TRUE(IsFailure(KImageCreateView(wide.Handle, 0x4303003, nullptr, nullptr, KTrue, KTrue, copy.Out()),
                          KE_Argument, L"Invalid argument"));
    ASSERT_EQ(0, KImageCreateView(wide.Handle, 0x4303003, nullptr, nullptr, KFalse, KTrue, copy.Out()));
    EXPECT_EQ(0x4303003u, copy->PixelFormat);
    EXPECT_NE(wide->Planes[0], copy->Planes[0]);
    // The sample 65535 is scaled to 255, so the second pixel is white in the copy.
    EXPECT_EQ((std::vector<KByte>{255, 255, 255}), PixelOf(copy.Handle, 1, 0));

    Image rgb;
    ASSERT_EQ(0, KImageCreate(0x303003, 2, 1, 0, 0, 0, rgb.Out()));
    // RGB pixels hold three samples each and can't be taken as indices, so this function refuses
    // them rather than converting.
    EXPECT_TRUE(IsFailure(KImageCreateIndexedView(rgb.Handle, nullptr, nullptr, copy.Out()), KE_Argument,
                          L"Invalid argument"));
    EXPECT_TRUE(IsFailure(KImageCreateIndexedView(nullptr, nullptr, nullptr, copy.Out()), KE_ArgumentNull,
                          L"Argument is NULL"));
    EXPECT_EQ(KE_ArgumentNull, KImageCreateView(rgb.Handle, 0x301001, nullptr, nullptr, KTrue, KTrue, nullptr));
    EXPECT_EQ(KE_Argument, KImageCreateView(rgb.Handle, 0x3001, nullptr, nullptr, KTrue, KTrue, copy.Out()));
}

}  // namespace

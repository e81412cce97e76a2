// Image creation: strides, refusals (including sizes beyond the 32-bit
// interface), kinds, borrowed memory and views of parts, getters, and the
// library information record.
#include <cmath>
#include <cstring>

#include "image_test_util.hpp"
#include "last_error.hpp"
#include "library_info.hpp"

using ktest::Image;
using ktest::IsFailure;

namespace {

// Each row pairs a width with the stride chosen when 0 is passed: the row's bits round up to whole
// bytes, then to a multiple of four. For example, 33 pixels of 1 bit take 5 bytes and give 8, and
// 9 pixels of 4 bits also take 5 and give 8. For the planar format the stride is that of one
// plane, so 10 pixels give 12, not 36.
TEST(ImageCreate, DefaultStrideRoundsRowsToWords) {
    struct Case {
        KPixelFormat Format;
        KUInt32 Width, Stride, Planes;
    } cases[] = {{0x301001, 10, 12, 1}, {0x1001, 33, 8, 1}, {0x303003, 5, 16, 1}, {0x10303003, 10, 12, 3},
                 {0x201001, 9, 8, 1}, {0x404103, 3, 24, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Format);
        Image image;
        ASSERT_EQ(0, KImageCreate(c.Format, c.Width, 7, 0, 300, 150, image.Out()));
        KUInt32 stride = 0;
        KSizeType size = 0, planeSize = 0;
        EXPECT_EQ(0, KImageGetStride(image.Handle, &stride));
        EXPECT_EQ(c.Stride, stride);
        EXPECT_EQ(0, KImageGetSize(image.Handle, &size));
        // The total size counts all planes while the plane size counts one: the three-plane case
        // gives 12 * 7 * 3 = 252 here and 84 below.
        EXPECT_EQ(c.Stride * 7 * c.Planes, size);
        EXPECT_EQ(0, KImageGetPlaneSize(image.Handle, &planeSize));
        EXPECT_EQ(c.Stride * 7, planeSize);
        void *planes[16] = {};
        EXPECT_EQ(0, KImageGetPlanes(image.Handle, planes));
        // The getter takes no array length, so the caller must bring enough room. Slots past the
        // image's plane count have to read as null.
        for (KUInt32 p = 0; p < 16; ++p) EXPECT_EQ(p < c.Planes, planes[p] != nullptr);
    }
}

TEST(ImageCreate, GivenStrideMustHoldTheRow) {
    Image image;
    // 13 pixels of 4 bits need 7 bytes.
    EXPECT_TRUE(IsFailure(KImageCreate(0x201001, 13, 2, 6, 0, 0, image.Out()), KE_Argument, L"Invalid argument"));
    EXPECT_EQ(nullptr, image.Handle);
    // One byte more than the refused stride is enough. 7 is not a multiple of four, yet it is kept
    // as given: only the default stride is rounded.
    ASSERT_EQ(0, KImageCreate(0x201001, 13, 2, 7, 0, 0, image.Out()));
    KUInt32 stride = 0;
    KImageGetStride(image.Handle, &stride);
    EXPECT_EQ(7u, stride);
}

// The size rows each overflow at a different step: the row, its rounding, the product with the
// height, or the sum over planes. One plane of 40000 x 40000 is 1,600,000,000 bytes and fits in 32
// bits, but three make 4,800,000,000 and do not. In the last row even a 64-bit product comes out
// as 0, so checking only the final product would let it through.
TEST(ImageCreate, RefusalTable) {
    const float nan = std::nanf("");
    struct Case {
        KPixelFormat Format;
        KUInt32 Width, Height, Stride;
        float Horz, Vert;
        KResult Code;
    } cases[] = {
        {0x301001, 0, 5, 0, 0, 0, KE_ArgumentOutOfRange},
        {0x301001, 5, 0, 0, 0, 0, KE_ArgumentOutOfRange},
        {0x301001, 5, 5, 0, -1, 0, KE_ArgumentOutOfRange},
        {0x301001, 5, 5, 0, 0, -0.5f, KE_ArgumentOutOfRange},
        {0x1301001, 0, 0, 0, -1, -1, KE_Argument},  // invalid format is checked first
        {0x3001, 5, 5, 0, 0, 0, KE_Argument},       // RGB layout, two channels
        // Sizes beyond the 32-bit interface, refused before any allocation.
        {0x404103, 0x20000000, 1, 0, 0, 0, KE_ArgumentOutOfRange},       // row of 2^32 bytes
        {0x301001, 0xFFFFFFFF, 1, 0, 0, 0, KE_ArgumentOutOfRange},       // default stride rounds to 2^32
        {0x301001, 65536, 65536, 0, 0, 0, KE_ArgumentOutOfRange},        // 2^32 bytes of pixels
        {0x10303003, 40000, 40000, 0, 0, 0, KE_ArgumentOutOfRange},      // three planes together too big
        {0x301001, 16, 3, 0xFFFFFFF0, 0, 0, KE_ArgumentOutOfRange},      // given stride x height
        {0x404103, 0x10000000, 0x10000000, 0, 0, 0, KE_ArgumentOutOfRange},
        {0x10304000, 0x80000000, 0x80000000, 0, 0, 0, KE_ArgumentOutOfRange},  // 4 planes of 2^62: 2^64 wraps to 0
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.Format << " " << c.Width << "x" << c.Height);
        // Starting from a non-null value gives the null check below its meaning; a handle that
        // began as null would pass even if the call left it untouched.
        HKImage image = reinterpret_cast<HKImage>(&cases);  // must be reset to null
        EXPECT_TRUE(IsFailure(KImageCreate(c.Format, c.Width, c.Height, c.Stride, c.Horz, c.Vert, &image), c.Code,
                              c.Code == KE_Argument ? L"Invalid argument" : L"Argument is out of range"));
        EXPECT_EQ(nullptr, image);
    }
    EXPECT_EQ(KE_ArgumentNull, KImageCreate(0x301001, 5, 5, 0, 0, 0, nullptr));
    // A resolution that is not a number passes.
    Image image;
    // Comparisons such as nan < 0 are false, so NaN does not count as a negative resolution,
    // unlike the -1 and -0.5 rows above.
    EXPECT_EQ(0, KImageCreate(0x301001, 5, 5, 0, nan, nan, image.Out()));
}

TEST(ImageCreate, LargestRowThatFitsIsAccepted) {
    // A 1-bit row of 2^32 - 1 pixels takes 2^29 bytes: within the interface.
    // Over borrowed memory, so nothing is allocated.
    KByte pixels[4] = {};
    Image image;
    // The buffer has only 4 bytes for an image described as 2^29, so nothing here may touch the
    // pixels; only the getters are called. Stride 0 asks for the default in this call too.
    ASSERT_EQ(0, KImageCreateFromData(0x1001, 0xFFFFFFFF, 1, 0, 0, 0, pixels, KFalse, image.Out()));
    KUInt32 stride = 0;
    KSizeType size = 0;
    KImageGetStride(image.Handle, &stride);
    KImageGetSize(image.Handle, &size);
    EXPECT_EQ(0x20000000u, stride);
    EXPECT_EQ(0x20000000u, size);
}

// Three formats have an image type of their own and the others get the general one. The match is
// on the whole word: 0x20301001 differs from 0x301001 in a single bit and still falls back to the
// general type.
TEST(ImageCreate, KindFollowsTheExactFormatWord) {
    struct Case {
        KPixelFormat Format;
        HKType Type;
    } cases[] = {{0x301001, KGrayscaleImageTypeOf()},
                 {0x303003, KRgbImageTypeOf()},
                 {0x1001, KMonochromeImageTypeOf()},
                 {0x304103, KImageTypeOf()},
                 {0x20301001, KImageTypeOf()}};
    for (const Case &c : cases) {
        Image image;
        ASSERT_EQ(0, KImageCreate(c.Format, 2, 2, 0, 0, 0, image.Out()));
        HKType type = nullptr;
        KObjectGetType(image.Handle, &type);
        EXPECT_EQ(c.Type, type) << std::hex << c.Format;
        // The specific types must also pass as the general image type, so this holds for every
        // row, whatever the exact type above.
        EXPECT_TRUE(KObjectHasType(KImageTypeOf(), image.Handle));
    }
    // A non-natural range does not change the kind.
    KByte lo = 16, hi = 235;
    Image image;
    ASSERT_EQ(0, KImageCreateEx(0x301001, &lo, &hi, nullptr, 0, 2, 2, 0, 0, 0, image.Out()));
    EXPECT_TRUE(KObjectHasType(KGrayscaleImageTypeOf(), image.Handle));
    KByte value = 0;
    EXPECT_EQ(0, KImageGetMinValue(image.Handle, &value));
    EXPECT_EQ(16, value);
    EXPECT_EQ(0, KImageGetMaxValue(image.Handle, &value));
    EXPECT_EQ(235, value);
}

TEST(ImageCreate, IndexedImagesGetAPalette) {
    Image image;
    // With no palette given, the image makes room for one itself, with the number of entries its
    // format can index.
    ASSERT_EQ(0, KImageCreate(0x2303003, 3, 3, 0, 0, 0, image.Out()));
    KUInt32 length = 0;
    KImageGetPaletteLength(image.Handle, &length);
    EXPECT_EQ(4u, length);

    const KByte palette[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // The array holds three entries of 3 bytes, but this format takes two at most: a length of 3
    // is refused and 2 is accepted below.
    EXPECT_TRUE(IsFailure(KImageCreateEx(0x1303003, nullptr, nullptr, palette, 3, 3, 3, 0, 0, 0, image.Out()),
                          KE_ArgumentOutOfRange, L"Argument is out of range"));
    ASSERT_EQ(0, KImageCreateEx(0x1303003, nullptr, nullptr, palette, 2, 3, 3, 0, 0, 0, image.Out()));
    void *own = nullptr;
    KImageGetPalette(image.Handle, &own);
    ASSERT_NE(nullptr, own);
    // The palette is copied, so the caller's array need not outlive the image. Two entries of 3
    // bytes make the 6 bytes compared next.
    EXPECT_NE(static_cast<const void *>(palette), own);
    EXPECT_EQ(0, std::memcmp(palette, own, 6));
}

TEST(ImageCreate, FromDataBorrowsOrTakesOverTheBuffer) {
    KByte borrowed[2 * 8] = {};
    Image image;
    ASSERT_EQ(0, KImageCreateFromData(0x301001, 5, 2, 8, 0, 0, borrowed, KFalse, image.Out()));
    void *pixels = nullptr;
    KImageGetPixels(image.Handle, &pixels);
    EXPECT_EQ(static_cast<void *>(borrowed), pixels);

    void *block = nullptr;
    // A buffer handed over with KTrue has to come from KAlloc, as the image releases it. The test
    // must not free the block itself, or it would be freed twice.
    ASSERT_EQ(0, KAlloc(16, &block));
    ASSERT_EQ(0, KImageCreateFromData(0x301001, 5, 2, 8, 0, 0, block, KTrue, image.Out()));  // freed with it

    // A single pointer cannot describe three planes, so planar formats need the Ex call with its
    // array of planes.
    EXPECT_TRUE(IsFailure(KImageCreateFromData(0x10303003, 5, 2, 8, 0, 0, borrowed, KFalse, image.Out()),
                          KE_Argument, L"Invalid argument"));
    EXPECT_TRUE(IsFailure(KImageCreateFromData(0x301001, 5, 2, 8, 0, 0, nullptr, KFalse, image.Out()),
                          KE_ArgumentNull, L"Argument is NULL"));

    void *planes[3] = {borrowed, nullptr, borrowed};
    const KByte palette[6] = {};
    EXPECT_EQ(KE_Argument, KImageCreateFromDataEx(0x10303003, nullptr, nullptr, nullptr, 0, 2, 2, 0, 0, 0, planes,
                                                  KFalse, image.Out()));  // stride 0
    // A missing plane array and a null entry inside the array give different codes:
    // KE_ArgumentNull here, KE_Argument for the entry below.
    EXPECT_EQ(KE_ArgumentNull, KImageCreateFromDataEx(0x10303003, nullptr, nullptr, nullptr, 0, 2, 2, 4, 0, 0,
                                                      nullptr, KFalse, image.Out()));
    EXPECT_EQ(KE_Argument, KImageCreateFromDataEx(0x1303003, nullptr, nullptr, nullptr, 0, 2, 2, 4, 0, 0, planes,
                                                  KFalse, image.Out()));  // indexed without palette
    EXPECT_EQ(KE_Argument, KImageCreateFromDataEx(0x10303003, nullptr, nullptr, nullptr, 0, 2, 2, 4, 0, 0, planes,
                                                  KFalse, image.Out()));  // a null plane
    // This differs from the refused indexed call only in having a palette. The format has one
    // plane, so the null in the second slot does not matter.
    EXPECT_EQ(0, KImageCreateFromDataEx(0x1303003, nullptr, nullptr, palette, 2, 2, 2, 4, 0, 0, planes, KFalse,
                                        image.Out()));
}

TEST(ImageCreate, PartsOfDataAndImages) {
    KByte buffer[4 * 6] = {};
    void *planes[1] = {buffer};
    Image part;
    // A part must begin on a byte boundary, since its pixel pointer cannot address single bits. At
    // 1 bit per pixel, left 3 is refused and left 8 accepted.
    EXPECT_TRUE(IsFailure(KImageCreateFromDataPartEx(0x1001, nullptr, nullptr, nullptr, 0, 8, 2, 6, 0, 0, planes, 3,
                                                     1, part.Out()),
                          KE_Argument, L"Invalid argument"));
    ASSERT_EQ(0, KImageCreateFromDataPartEx(0x1001, nullptr, nullptr, nullptr, 0, 8, 2, 6, 0, 0, planes, 8, 1,
                                            part.Out()));
    void *pixels = nullptr;
    KImageGetPixels(part.Handle, &pixels);
    // Top 1 skips one stride of 6 bytes and left 8 skips 8 bits, or 1 byte.
    EXPECT_EQ(static_cast<void *>(buffer + 6 + 1), pixels);
    ASSERT_EQ(0, KImageCreateFromDataPart(0x303003, 1, 2, 6, 0, 0, buffer, 1, 2, part.Out()));
    KImageGetPixels(part.Handle, &pixels);
    // Top 2 skips 2 * 6 = 12 bytes, and left 1 skips one pixel of 3 bytes.
    EXPECT_EQ(static_cast<void *>(buffer + 12 + 3), pixels);

    Image source;
    ASSERT_EQ(0, KImageCreate(0x201001, 10, 4, 0, 72, 96, source.Out()));
    // The part would end at column 4 + 7 = 11 of 10. The next call fails on height, with 1 + 4 = 5
    // rows of 4, while the accepted part ends exactly at both edges.
    EXPECT_TRUE(IsFailure(KImageCreateFromImagePart(source.Handle, 4, 0, 7, 4, part.Out()), KE_ArgumentOutOfRange,
                          L"Argument is out of range"));
    EXPECT_EQ(KE_ArgumentOutOfRange, KImageCreateFromImagePart(source.Handle, 0, 1, 10, 4, part.Out()));
    ASSERT_EQ(0, KImageCreateFromImagePart(source.Handle, 4, 1, 6, 3, part.Out()));
    KImageGetPixels(part.Handle, &pixels);
    // Four pixels of 4 bits are 2 bytes into the row.
    EXPECT_EQ(source.Row(1) + 2, pixels);
    // The part walks the source's rows, so it must keep the source's stride of 8 although its own
    // 6 pixels need only 3 bytes.
    EXPECT_EQ(source->Stride, part->Stride);
    EXPECT_EQ(96.0f, part->VertResolution);
    EXPECT_FALSE(part->OwnsPixels);
    // The Ex call sets its own resolution in place of the source's 72 x 96, which the plain call
    // passes on.
    ASSERT_EQ(0, KImageCreateFromImagePartEx(source.Handle, 0, 0, 1, 1, 5, 6, part.Out()));
    EXPECT_EQ(5.0f, part->HorzResolution);
}

TEST(ImageCreate, GetterChecks) {
    Image image;
    ASSERT_EQ(0, KImageCreate(0x10303003, 4, 4, 0, 0, 0, image.Out()));
    void *pixels = nullptr;
    // With several planes there is no one pixel pointer to return; such images are read through
    // KImageGetPlanes.
    EXPECT_TRUE(IsFailure(KImageGetPixels(image.Handle, &pixels), KE_InvalidOperation,
                          L"Attempted to execute operation that is not valid for the object"));
    KUInt32 width = 0;
    EXPECT_TRUE(IsFailure(KImageGetWidth(nullptr, &width), KE_ArgumentNull, L"hImage is NULL", L"hImage"));
    EXPECT_TRUE(IsFailure(KImageGetWidth(image.Handle, nullptr), KE_ArgumentNull, L"pValue is NULL", L"pValue"));
    EXPECT_TRUE(
        IsFailure(KImageGetPlanes(image.Handle, nullptr), KE_ArgumentNull, L"arPlanes is NULL", L"arPlanes"));

    // An object of another type.
    static const KType otherType = {L"Other", KObjectTypeOf, KFalse, sizeof(KObjectHeader), 0,
                                    KObjectFreeBlock, 0, nullptr, nullptr, nullptr};
    HKObject other = nullptr;
    // The object is valid but not an image, so the getter has to check the type and not just for
    // null.
    ASSERT_EQ(0, KObjectCreate(&otherType, &other));
    EXPECT_TRUE(IsFailure(KImageGetWidth(other, &width), KE_Argument, L"hImage type is not the one that is expected",
                          L"hImage"));
    // No Image wrapper holds this handle, so it is freed by hand.
    KObjectFree(other);
}

TEST(ImagesInfo, RecordHoldsTheLibraryVersion) {
    // One expected record serves both the wide and the narrow getter. The version stands in it
    // twice, in the title text and as 2 and 6, and both must change together.
    ktest::ExpectLibraryInfo(KImagesGetInfoW, KImagesGetInfoA,
                             {L"Vantorix Images 2.6", L"Vantorix Images", 2, 6, 1, 2});
}

}  // namespace

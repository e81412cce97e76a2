// Clean-up paths of the Images library under failing allocations: creation,
// conversion, views, geometry, loading and saving through every format. Each
// operation runs with its Nth allocation failing for N = 0, 1, 2 ... until
// it succeeds; each failing run must return -4, hand nothing out and leak
// nothing (LeakSanitizer in the sanitizer build), and the run that succeeds
// must give what a run without faults gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "KBmp.h"
#include "KImageCodecs.h"
#include "KImageFile.h"
#include "KImages.h"
#include "KMemory.h"
#include "KMemoryStream.h"
#include "KTiff.h"
#include "fault_injection.hpp"
#include "image_file_util.hpp"
#include "image_test_util.hpp"

namespace {

using ktest::Image;

// Neither size is a multiple of 2, so packed rows end inside a byte: 21 pixels of 4 bits take ten
// and a half bytes.
constexpr KUInt32 kWidth = 21, kHeight = 13;

// Gives KObjectFree the signature that the sweep over HKImage results expects for its release
// step.
void FreeImage(HKImage image) { KObjectFree(image); }

// Format, size, range, palette and every pixel (by colour and, for indexed
// images, by index) equal.
::testing::AssertionResult ImagesEqual(HKImage a, HKImage b) {
    // The handle is read as a pointer to the public KImage record, so the fields can be compared
    // without further library calls.
    const KImage *x = reinterpret_cast<const KImage *>(a);
    const KImage *y = reinterpret_cast<const KImage *>(b);
    if (!x || !y) return ::testing::AssertionFailure() << "null image";
    if (x->PixelFormat != y->PixelFormat || x->Width != y->Width || x->Height != y->Height)
        return ::testing::AssertionFailure() << "format or size differ";
    // Only the bytes of one pixel value are compared, because the rest of the range fields means
    // nothing for this format.
    const size_t valueBytes = K_PIXEL_FORMAT_VALUE_SIZE(x->PixelFormat);
    if (std::memcmp(x->MinValue, y->MinValue, valueBytes) || std::memcmp(x->MaxValue, y->MaxValue, valueBytes))
        return ::testing::AssertionFailure() << "value range differs";
    // The lengths are compared first, so the memcmp reads the same number of entries from both.
    // With no palette it is skipped and the pointers are not touched. 200 entries of 3 bytes
    // compare 600 bytes.
    if (x->PaletteLength != y->PaletteLength ||
        (x->PaletteLength &&
         std::memcmp(x->Palette, y->Palette,
                     x->PaletteLength * K_PIXEL_FORMAT_VALUE_SIZE(K_PIXEL_FORMAT_ENTRY_FORMAT(x->PixelFormat)))))
        return ::testing::AssertionFailure() << "palette differs";
    const bool indexed = K_PIXEL_FORMAT_IS_INDEXED(x->PixelFormat);
    for (KUInt32 row = 0; row < x->Height; ++row)
        for (KUInt32 column = 0; column < x->Width; ++column) {
            if (ktest::PixelOf(a, column, row) != ktest::PixelOf(b, column, row))
                return ::testing::AssertionFailure() << "pixel (" << column << ", " << row << ") differs";
            KUInt32 i = 0, j = 0;
            // Two palette entries may hold the same colour, so equal colours do not prove equal
            // indices. A failing index call counts as a difference too.
            if (indexed && (KImageGetPixelIndex(a, column, row, &i) || KImageGetPixelIndex(b, column, row, &j) || i != j))
                return ::testing::AssertionFailure() << "index (" << column << ", " << row << ") differs";
        }
    return ::testing::AssertionSuccess();
}

// An operation that makes one image: run once without faults for the
// reference, then under failing allocations.
void ExpectImageOperationClean(const std::function<KResult(HKImage *)> &operation, int limit = 1000) {
    // The operation is called once here and then once for each N, so it must be repeatable: a
    // closure that changes its source would no longer match this reference.
    Image reference;
    ASSERT_EQ(operation(reference.Out()), 0);
    const int allocations = ktest::ForEachAllocationFailureOut<HKImage>(
        operation, [&](HKImage image) { EXPECT_TRUE(ImagesEqual(image, reference.Handle)); }, FreeImage, limit);
    // Zero would mean that the operation succeeded even with its first allocation set to fail, so
    // no clean-up path was run.
    EXPECT_GT(allocations, 0) << "the operation allocates nothing";
    // The failing runs leave an error recorded in the library; it is cleared so that later code
    // starts without it.
    KErrorClear();
}

// An operation that hands out one KAlloc block and its size.
// `documentedCode`: the PNG and JPEG coders report a failing stream write,
// an out-of-memory stream included, as their library error -1.
void ExpectBlockOperationClean(const std::function<KResult(void **, KSizeType *)> &operation,
                               KResult documentedCode = -4, int limit = 1000) {
    void *reference = nullptr;
    // Kept beside the block because the comparison needs the length as well as the bytes.
    KSizeType referenceSize = 0;
    ASSERT_EQ(operation(&reference, &referenceSize), 0);
    KSizeType size = 0;
    // The sweep handles a single out value, the block. The size travels beside it in the captured
    // variable, which the operation sets and the check reads.
    const int allocations = ktest::ForEachAllocationFailureOut<void *>(
        [&](void **out) {
            // Reset before each run, so a size left by an earlier run cannot pass for a result of
            // this one.
            size = 0;
            return operation(out, &size);
        },
        [&](void *block) {
            // Must come before the memcmp, which would otherwise read past the end of the shorter
            // block. A fatal check leaves only this lambda; the sweep still gets to release the
            // block.
            ASSERT_EQ(size, referenceSize);
            EXPECT_EQ(std::memcmp(block, reference, size), 0);
        },
        KFree, limit, documentedCode);
    EXPECT_GT(allocations, 0);
    // The reference is freed last, since the check inside the sweep compares against it.
    KFree(reference);
    KErrorClear();
}

// A failed lookup is recorded but does not stop the test; the caller then gets the null handle.
HKImageFormat Format(KUInt32 index) {
    HKImageFormat format = nullptr;
    EXPECT_EQ(KImageFormatGet(index, &format), 0);
    return format;
}
// These four functions rest on the order in which the library lists its formats. If that order
// changed, the tests would run with the wrong codec, so the numbers must follow it.
HKImageFormat Bmp() { return Format(0); }
HKImageFormat Tiff() { return Format(1); }
HKImageFormat Jpeg() { return Format(2); }
HKImageFormat Png() { return Format(3); }

class ImagesFaults : public ::testing::Test {
protected:
    // All sources are made here, before a test arms any fault, so the failing allocations fall on
    // the operation under test and not on its input.
    void SetUp() override {
        // The fixed seed gives the same pixels and palette in each run, so a failure at a certain
        // N can be repeated. The fills draw from one generator in turn; reordering them changes
        // the contents of the images.
        std::mt19937 random(7);
        ASSERT_EQ(KImageCreate(K_PIXEL_FORMAT_GRAYSCALE, kWidth, kHeight, 0, 72, 72, gray.Out()), 0);
        ASSERT_EQ(KImageCreate(K_PIXEL_FORMAT_RGB, kWidth, kHeight, 0, 96, 72, rgb.Out()), 0);
        ASSERT_EQ(KImageCreate(K_PIXEL_FORMAT_PLANAR_RGB, kWidth, kHeight, 0, 0, 0, planar.Out()), 0);
        ASSERT_EQ(KImageCreate(K_PIXEL_FORMAT_RGBA, kWidth, kHeight, 0, 0, 0, rgba.Out()), 0);
        ktest::FillRandom(gray, random);
        ktest::FillRandom(rgb, random);
        ktest::FillRandom(planar, random);
        ktest::FillRandom(rgba, random);
        // An 8-bit indexed image whose 200-entry palette is its own.
        palette.resize(200 * 3);
        // The vector stays a member because tests pass it to creation calls again and compare the
        // image's palette with it.
        for (KByte &b : palette) b = static_cast<KByte>(random());
        ASSERT_EQ(KImageCreateEx(K_PIXEL_FORMAT_INDEXED_8, nullptr, nullptr, palette.data(), 200, kWidth, kHeight, 0,
                                 0, 0, indexed.Out()),
                  0);
        // Indices stay within 0 to 199, since the palette has no entry for 200 to 255.
        for (KUInt32 y = 0; y < kHeight; ++y)
            for (KUInt32 x = 0; x < kWidth; ++x) indexed.Row(y)[x] = static_cast<KByte>(random() % 200);
        // Smooth images (the lossless JPEG coder refuses noise), 64 x 48.
        ASSERT_EQ(KImageCreate(K_PIXEL_FORMAT_GRAYSCALE, 64, 48, 0, 0, 0, smoothGray.Out()), 0);
        ASSERT_EQ(KImageCreate(K_PIXEL_FORMAT_RGB, 64, 48, 0, 0, 0, smoothRgb.Out()), 0);
        for (KUInt32 y = 0; y < 48; ++y)
            for (KUInt32 x = 0; x < 64; ++x) {
                // The largest value is 63 * 2 + 47 = 173, so the gray ramp fits a byte without
                // wrapping.
                smoothGray.Row(y)[x] = static_cast<KByte>(x * 2 + y);
                // Each channel climbs at its own rate across the row: at x = 10, y = 5 the three
                // samples are 20, 30 and 40. The cast keeps the low byte of larger sums.
                for (KUInt32 c = 0; c < 3; ++c) smoothRgb.Row(y)[x * 3 + c] = static_cast<KByte>(x * (c + 1) + y * 2);
            }
    }

    Image gray, rgb, planar, rgba, indexed, smoothGray, smoothRgb;
    std::vector<KByte> palette;
};

TEST_F(ImagesFaults, Creation) {
    // Captured by reference like the fixture's members, so they have to outlive the list of
    // operations.
    const KUInt16 min16 = 100, max16 = 60000;
    std::vector<std::function<KResult(HKImage *)>> operations = {
        // Indexed with a given palette, and with the default palette.
        [&](HKImage *out) {
            return KImageCreateEx(K_PIXEL_FORMAT_INDEXED_8, nullptr, nullptr, palette.data(), 200, 9, 5, 0, 72, 72,
                                  out);
        },
        [&](HKImage *out) { return KImageCreate(K_PIXEL_FORMAT_INDEXED_4, 9, 5, 0, 0, 0, out); },
        // Planar: one block per plane.
        [&](HKImage *out) { return KImageCreate(K_PIXEL_FORMAT_PLANAR_RGB, 9, 5, 0, 0, 0, out); },
        // A range of its own.
        [&](HKImage *out) { return KImageCreateEx(K_PIXEL_FORMAT_GRAYSCALE_16, &min16, &max16, nullptr, 0, 9, 5, 0, 0, 0, out); },
        // Over the caller's memory, with a palette copy.
        [&](HKImage *out) {
            // KFalse leaves the pixels with the indexed image. Freeing the new image must not free
            // them, because the later operations and runs still read them.
            void *planes[1] = {indexed->Planes[0]};
            return KImageCreateFromDataEx(K_PIXEL_FORMAT_INDEXED_8, nullptr, nullptr, palette.data(), 200, kWidth,
                                          kHeight, indexed->Stride, 0, 0, planes, KFalse, out);
        },
        [&](HKImage *out) { return KImageCreateFromImagePart(indexed.Handle, 3, 2, 10, 7, out); },
        [&](HKImage *out) { return KImageCreateFromImagePart(planar.Handle, 3, 2, 10, 7, out); },
    };
    for (size_t i = 0; i < operations.size(); ++i) {
        // The number is the position in the list above, counted from 0: "creation 2" is the planar
        // image. An entry put in the middle renumbers those after it.
        SCOPED_TRACE("creation " + std::to_string(i));
        // Contents of new memory are not initialised: compare what is defined.
        Image reference;
        ASSERT_EQ(operations[i](reference.Out()), 0);
        // The sweep is called directly because ExpectImageOperationClean would compare every
        // pixel, and here those may differ from run to run.
        ktest::ForEachAllocationFailureOut<HKImage>(
            operations[i],
            [&](HKImage image) {
                const KImage *made = reinterpret_cast<const KImage *>(image);
                EXPECT_EQ(made->PixelFormat, reference->PixelFormat);
                EXPECT_EQ(made->Width, reference->Width);
                EXPECT_EQ(made->PaletteLength, reference->PaletteLength);
            },
            FreeImage);
        KErrorClear();
    }
}

TEST_F(ImagesFaults, HandedOverPixelsStayTheCallersOnFailure) {
    // A KAlloc buffer handed to a new image: freed with the image on success,
    // left to the caller when creation fails (the sanitizer sees a double
    // free or a leak).
    for (KPixelFormat format : {K_PIXEL_FORMAT_GRAYSCALE, K_PIXEL_FORMAT_INDEXED_8, K_PIXEL_FORMAT_RGBA}) {
        // Shared by the operation and the check: the check compares it with the plane of the new
        // image, which shows that the buffer was taken over and not copied.
        void *pixels = nullptr;
        ktest::ForEachAllocationFailureOut<HKImage>(
            [&](HKImage *out) {
                // Cleared first, so that a failing KAlloc does not leave the address of a buffer
                // from an earlier run.
                pixels = nullptr;
                // This allocation belongs to the operation and can be the one that fails; then
                // there is no buffer to free. The size is 21 * 4 * 13 = 1092 bytes, which fits
                // RGBA rows exactly and gives the one-byte formats rows with padding.
                if (KResult r = KAlloc(kWidth * 4 * kHeight, &pixels); r < 0) return r;
                const KResult r =
                    KImageCreateFromData(format, kWidth, kHeight, kWidth * 4, 0, 0, pixels, KTrue, out);
                // Ownership passes with KTrue only when creation succeeds. On failure the buffer
                // is freed here, and on success it must not be, since FreeImage releases it with
                // the image.
                if (r < 0) KFree(pixels);
                return r;
            },
            [&](HKImage image) { EXPECT_EQ(reinterpret_cast<KImage *>(image)->Planes[0], pixels); }, FreeImage);
    }
    // Drops the error that the failing creations recorded.
    KErrorClear();
}

TEST_F(ImagesFaults, FailedPaletteChangeKeepsTheOldPalette) {
    // Sixteen entries of three bytes, against 200 in the fixture's palette, so the length alone
    // tells the old palette from the new one.
    std::vector<KByte> other(16 * 3, 0x3C);
    // All runs work on the same image without restoring it. That holds because a failing call must
    // leave the palette alone, and the first success ends the sweep.
    ktest::ForEachAllocationFailure([&] {
        const KResult r = KImageSetPalette(indexed.Handle, other.data(), 16);
        if (r < 0) {
            // Both length and contents are checked: a call that freed or overwrote the old palette
            // before its allocation failed would show here.
            EXPECT_EQ(indexed->PaletteLength, 200u);
            EXPECT_EQ(std::memcmp(indexed->Palette, palette.data(), palette.size()), 0);
        }
        return r;
    });
    // Reached after the successful run, so the new palette must now be in place.
    EXPECT_EQ(indexed->PaletteLength, 16u);
    KErrorClear();
}

TEST_F(ImagesFaults, ConversionCloneAndViews) {
    // The views take these by address, so they must live as long as the list of operations.
    const KByte grayMin = 20, grayMax = 230;
    std::vector<std::function<KResult(HKImage *)>> operations = {
        [&](HKImage *out) { return KImageCreateFromImage(K_PIXEL_FORMAT_INDEXED_8, 0, rgb.Handle, out); },
        [&](HKImage *out) { return KImageCreateFromImage(K_PIXEL_FORMAT_INDEXED_4, 0, indexed.Handle, out); },
        [&](HKImage *out) { return KImageCreateFromImage(K_PIXEL_FORMAT_RGB, 0, planar.Handle, out); },
        [&](HKImage *out) { return KImageCreateFromImage(K_PIXEL_FORMAT_PLANAR_RGB, 0, indexed.Handle, out); },
        [&](HKImage *out) { return KImageCreateFromImage(K_PIXEL_FORMAT_MONOCHROME, 0, gray.Handle, out); },
        [&](HKImage *out) {
            // The part lies inside the source: 3 + 11 = 14 of 21 columns and 1 + 9 = 10 of 13
            // rows.
            return KImageCreateFromImageRectWithFormat(K_PIXEL_FORMAT_INDEXED_2, 0, rgba.Handle, 3, 1, 11, 9, out);
        },
        [&](HKImage *out) { return KImageClone(indexed.Handle, out); },
        [&](HKImage *out) { return KImageClone(planar.Handle, out); },
        [&](HKImage *out) { return KImageCreateFromImageRect(indexed.Handle, 1, 2, 13, 8, out); },
        [&](HKImage *out) {
            // The planes and stride of an existing image serve as the caller's raw memory here.
            // The result is compared pixel by pixel, unlike in the Creation test, because its
            // contents are defined.
            return KImageCreateCopyFromDataEx(K_PIXEL_FORMAT_INDEXED_8, nullptr, nullptr, palette.data(), 200,
                                              kWidth, kHeight, 0, 0, 0, indexed->Stride, indexed->Planes, out);
        },
        [&](HKImage *out) {
            // Takes raw RGB rows and has to find a palette for them, so it covers conversion and
            // palette making in one call.
            return KImageCreateConvertedFromData(K_PIXEL_FORMAT_INDEXED_8, kWidth, kHeight, 0, 0, 0,
                                                 K_PIXEL_FORMAT_RGB, rgb->Stride, rgb->Planes, out);
        },
        // A view that shares the planes, a view with a reversed gray palette,
        // and the converted copy that stands in for an impossible view.
        [&](HKImage *out) { return KImageCreateIndexedView(gray.Handle, nullptr, nullptr, out); },
        [&](HKImage *out) {
            return KImageCreateView(indexed.Handle, K_PIXEL_FORMAT_INDEXED_8, nullptr, nullptr, KTrue, KTrue, out);
        },
        [&](HKImage *out) {
            // The range of 20 to 230 goes along with a change of format from RGB to gray.
            return KImageCreateView(rgb.Handle, K_PIXEL_FORMAT_GRAYSCALE, &grayMin, &grayMax, KFalse, KTrue, out);
        },
        [&](HKImage *out) {
            return KImageCreateView(indexed.Handle, K_PIXEL_FORMAT_RGB, nullptr, nullptr, KFalse, KFalse, out);
        },
    };
    for (size_t i = 0; i < operations.size(); ++i) {
        // The number counts the list from 0, so "conversion 9" is the indexed copy made from raw
        // data.
        SCOPED_TRACE("conversion " + std::to_string(i));
        ExpectImageOperationClean(operations[i]);
    }
}

TEST_F(ImagesFaults, RotateFlipIntoNewImage) {
    // Three kinds of storage, indexed, planar and plain gray, each run with four flag sets, which
    // makes twelve sweeps.
    for (HKImage source : {indexed.Handle, planar.Handle, gray.Handle})
        for (KUInt32 flags : {1u, 2u, 7u, 12u}) {
            // The trace names only the flags. The source has to be told from the order of the
            // loops, which take all flag sets for one image before the next.
            SCOPED_TRACE("flags " + std::to_string(flags));
            ExpectImageOperationClean([&](HKImage *out) { return KImageRotateFlip(source, flags, out); });
        }
}

TEST_F(ImagesFaults, CopyWithOverlapAndPalettes) {
    // An overlapping copy inside one image goes through a temporary image;
    // a failing copy leaves the target as it was.
    Image expected, target, untouched;
    ASSERT_EQ(KImageClone(indexed.Handle, expected.Out()), 0);
    // The same copy without faults gives the wanted result. The rectangles at (0, 0) and (3, 2),
    // both 15 by 10, share columns 3 to 14 and rows 2 to 9.
    ASSERT_EQ(KImageCopy(expected.Handle, 0, 0, 15, 10, expected.Handle, 3, 2), 0);
    // The sweep is written out here because each run needs a fresh target, made before the fault
    // is armed.
    for (int n = 0;; ++n) {
        // Bounds the loop, so an operation that keeps failing ends the test instead of running on.
        ASSERT_LT(n, 1000);
        ASSERT_EQ(KImageClone(indexed.Handle, target.Out()), 0);
        // Armed only after the clone, so N counts the allocations of the copy alone.
        Vantor::Internal::KMemorySetFailAfter(n);
        const KResult r = KImageCopy(target.Handle, 0, 0, 15, 10, target.Handle, 3, 2);
        // Switched off right after the call. The comparison, the test framework and the next clone
        // may allocate and must not meet the fault.
        Vantor::Internal::KMemorySetFailAfter(-1);
        // Leaves the loop with the target of the successful run still in place for the comparison
        // below.
        if (r >= 0) break;
        ASSERT_EQ(r, -4);
        EXPECT_EQ(ktest::LastErrorCode(), -4);
        // A copy that had written some rows before it failed would differ from the source image
        // here.
        EXPECT_TRUE(ImagesEqual(target.Handle, indexed.Handle));
    }
    EXPECT_TRUE(ImagesEqual(target.Handle, expected.Handle));

    // The call reports the palette's length as a number of entries, outside the block and size
    // that the helper follows.
    KUInt32 length = 0;
    KBool matchColors = KFalse;
    ExpectBlockOperationClean([&](void **out, KSizeType *size) {
        // The helper wants bytes, so the entry count is multiplied by the three bytes of an RGB
        // entry: 16 entries give 48. After a failing run the value is not used.
        KResult r = KImageCreatePalette(rgb.Handle, K_PIXEL_FORMAT_INDEXED_4, nullptr, nullptr, out, &length,
                                        &matchColors);
        *size = length * 3;
        return r;
    });
    KErrorClear();
}

TEST_F(ImagesFaults, RowConverter) {
    // Rows without padding: 21 * 3 = 63 bytes, or 819 for the whole image.
    const KUInt32 rowBytes = kWidth * 3;
    std::vector<KByte> expected(rowBytes * kHeight), rows(rowBytes * kHeight);
    void *expectedPlanes[1] = {expected.data()};
    // The reference comes from the call that converts a whole image, so the row converter is
    // measured against another entry point and not against itself.
    ASSERT_EQ(KImageCopyToData(indexed.Handle, K_PIXEL_FORMAT_RGB, rowBytes, expectedPlanes), 0);
    for (HKImage source : {indexed.Handle, planar.Handle}) {
        if (source == planar.Handle) {
            // The loop starts with the indexed image, whose reference was made above; the planar
            // one needs its own, written over the first.
            ASSERT_EQ(KImageCopyToData(planar.Handle, K_PIXEL_FORMAT_RGB, rowBytes, expectedPlanes), 0);
        }
        ktest::ForEachAllocationFailureOut<KPixelConverter *>(
            [&](KPixelConverter **out) {
                void *planes[1] = {rows.data()};
                return KImageCreateRowConverter(source, K_PIXEL_FORMAT_RGB, nullptr, nullptr, nullptr, 0, planes,
                                                rowBytes, KFalse, out);
            },
            [&](KPixelConverter *converter) {
                // One call converts one row and moves on to the next, so kHeight calls fill the
                // buffer before it is compared.
                for (KUInt32 y = 0; y < kHeight; ++y) ASSERT_EQ(KPixelConverterConvertRow(converter), 0);
                EXPECT_EQ(rows, expected);
            },
            KPixelConverterFree);
    }
    KErrorClear();
}

// ---- loading ------------------------------------------------------------------

void ExpectLoadClean(HKImageFormat format, const std::vector<uint8_t> &bytes, int limit = 1000) {
    // The reference load inside must succeed, so pass only files that the codec accepts. The bytes
    // are only read, and each run loads the same file.
    ExpectImageOperationClean(
        [&](HKImage *out) {
            return KImageFormatLoadImageFromMemory(format, bytes.data(), static_cast<KSizeType>(bytes.size()), out);
        },
        limit);
}

TEST(ImagesFaultsLoading, Bmp) {
    for (const char *name : {"im_pal8.bmp", "im_rle8.bmp", "pbm_os2_pal4.bmp", "im_rgba32.bmp", "im_rgb24_v5.bmp"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> bytes = ktest::ReadBytes(ktest::FixturePath(name));
        // A fatal check, so a fixture that is missing or empty ends the test here and the names
        // after it are not tried.
        ASSERT_FALSE(bytes.empty());
        ExpectLoadClean(Bmp(), bytes);
        // With the information record: on failure it owns nothing.
        KBmpInfo info{};
        ktest::ForEachAllocationFailureOut<HKImage>(
            [&](HKImage *out) {
                // Emptied for each run, so the null check below sees what this load did and not a
                // pointer left by an earlier one.
                info = KBmpInfo{};
                KResult r = KBmpLoadImageFromMemoryEx(bytes.data(), static_cast<KSizeType>(bytes.size()), 0, &info, out);
                if (r < 0) {
                    // The image result is covered by the sweep; the record is a second output that
                    // it does not see, so it is checked here.
                    EXPECT_EQ(info.Palette, nullptr);
                    KBmpFreeInfo(&info);
                }
                return r;
            },
            [](HKImage) {}, [&](HKImage image) {
                // The image and the record are released separately, as each holds blocks of its
                // own. The check step before this one is empty.
                KObjectFree(image);
                KBmpFreeInfo(&info);
            });
    }
    KErrorClear();
}

// Whether a TIFF information record holds no block.
bool OwnsNothing(const KTiffInfo &info) {
    return !info.Samples && !info.DocumentName && !info.ImageDescription && !info.Make && !info.Model &&
           !info.Chunks && !info.PageName && !info.Software && !info.DateTime && !info.Artist && !info.HostComputer &&
           !info.ColorMap.Values && !info.MinSampleValues.Values && !info.MaxSampleValues.Values && !info.Copyright &&
           !info.OtherTags;
}

// A small gray TIFF with text fields the reader keeps and entries it does
// not interpret (kept with ktlfKeepOtherTags), an ASCII one among them.
std::vector<uint8_t> TiffWithTexts() {
    // Starts from the entries that a 6 by 4 gray image needs, and adds the texts and private tags
    // to them.
    std::vector<ktest::TiffEntry> entries = ktest::GrayEntries(6, 4);
    entries.push_back(ktest::Ascii(269, "document"));
    entries.push_back(ktest::Ascii(305, "software"));
    entries.push_back(ktest::Ascii(306, "2020:01:02 03:04:05"));
    entries.push_back(ktest::Ascii(65000, "private text", false));
    entries.push_back(ktest::Short(65001, {1, 2, 3}));
    // A TIFF directory lists its entries by ascending tag, and the ones just added stand behind
    // the basic entries whatever their number.
    std::sort(entries.begin(), entries.end(),
              [](const ktest::TiffEntry &a, const ktest::TiffEntry &b) { return a.Tag < b.Tag; });
    // One byte for each of the 6 * 4 pixels. The values run from 0 to 23 * 10 = 230 and stay
    // within a byte.
    std::vector<uint8_t> pixels(24);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 10);
    return ktest::BuildTiff(entries, pixels);
}

TEST(ImagesFaultsLoading, TiffStripsTilesAndPlanes) {
    // Multi-strip LZW with planes and a predictor, LZW tiles with a palette,
    // PackBits tiles, 16-bit LZW, and a file with texts and entries kept.
    for (const char *name : {"t_rgb_planar_pred2_be.tif", "t_pal8_tiles_lzw.tif", "t_rgba_planar_tiles.tif",
                             "t_gray16_lzw_pred2.tif", "t_bilevel_fill2_lzw.tif", "t_float_lzw_pred3.tif", "texts"}) {
        SCOPED_TRACE(name);
        // "texts" is not a fixture: that file is built in memory, and all other names are read
        // from disk.
        const std::vector<uint8_t> bytes =
            std::string(name) == "texts" ? TiffWithTexts() : ktest::ReadBytes(ktest::FixturePath(name));
        ASSERT_FALSE(bytes.empty());
        // First the plain load, which hands out only an image; the sweep below repeats it with the
        // information record.
        ExpectLoadClean(Tiff(), bytes);
        KTiffInfo info{};
        ktest::ForEachAllocationFailureOut<HKImage>(
            [&](HKImage *out) {
                // A fresh record for each run, so OwnsNothing judges this load alone.
                info = KTiffInfo{};
                KResult r = KTiffLoadImageFromMemoryEx(bytes.data(), static_cast<KSizeType>(bytes.size()),
                                                       ktlfKeepOtherTags, &info, out);
                if (r < 0) {
                    // Checked before KTiffFreeInfo, which would release a leftover block and so
                    // hide it from the leak check.
                    EXPECT_TRUE(OwnsNothing(info)) << "a failed read left blocks in the information record";
                    KTiffFreeInfo(&info);
                }
                return r;
            },
            [&](HKImage) { EXPECT_FALSE(OwnsNothing(info)); },
            [&](HKImage image) {
                // After a success both the image and the record hold blocks, and the record is
                // needed until the check has looked at it.
                KObjectFree(image);
                KTiffFreeInfo(&info);
            });
    }
    KErrorClear();
}

TEST(ImagesFaultsLoading, InformationAlone) {
    const std::vector<uint8_t> bmp = ktest::ReadBytes(ktest::FixturePath("im_pal8.bmp"));
    KBmpInfo bmpInfo{};
    // These calls hand out no handle, so the plain sweep is used, and its success step both checks
    // the record and frees it.
    ktest::ForEachAllocationFailure(
        [&] {
            bmpInfo = KBmpInfo{};
            const KResult r = KBmpReadInfoFromMemory(bmp.data(), static_cast<KSizeType>(bmp.size()), 0, &bmpInfo);
            if (r < 0) {
                // Nothing is freed after a failure, so a palette left behind would fail this check
                // and show as a leak as well.
                EXPECT_EQ(bmpInfo.Palette, nullptr);
            }
            return r;
        },
        [&] {
            EXPECT_NE(bmpInfo.Palette, nullptr);
            KBmpFreeInfo(&bmpInfo);
        });
    const std::vector<uint8_t> tiff = ktest::ReadBytes(ktest::FixturePath("t_rgb_planar_pred2_be.tif"));
    KTiffInfo tiffInfo{};
    ktest::ForEachAllocationFailure(
        [&] {
            tiffInfo = KTiffInfo{};
            const KResult r =
                KTiffReadInfoFromMemory(tiff.data(), static_cast<KSizeType>(tiff.size()), ktlfKeepOtherTags, &tiffInfo);
            if (r < 0) {
                EXPECT_TRUE(OwnsNothing(tiffInfo));
            }
            return r;
        },
        [&] {
            // A record filled only in part would give a chunk count other than the three of this
            // fixture.
            EXPECT_EQ(tiffInfo.ChunkCount, 3u);
            KTiffFreeInfo(&tiffInfo);
        });
    KErrorClear();
}

TEST(ImagesFaultsLoading, TheCallersStreamStaysTheCallers) {
    // Opening over a stream handed over with ownsStream: on failure the
    // stream is still the caller's (freed here: a double free shows); so is
    // the stream of a load.
    const std::vector<uint8_t> tiff = ktest::ReadBytes(ktest::FixturePath("t_multi3.tif"));
    // Declared outside the operation because the second half of the test uses the same variable.
    HKStream stream = nullptr;
    ktest::ForEachAllocationFailureOut<HKImageFile>(
        [&](HKImageFile *out) {
            // Cleared so that a failing creation does not leave the address of a stream that an
            // earlier run has freed.
            stream = nullptr;
            // Making the stream allocates as well, so some runs may fail here, before there is
            // anything to hand over.
            if (KResult r = KMemoryStreamCreateFromBuffer(tiff.data(), static_cast<KSizeType>(tiff.size()), &stream);
                r < 0)
                return r;
            const KResult r = KImageFileOpen(Tiff(), stream, KTrue, out);
            // The stream has passed to the file only if the open succeeded. After a success it is
            // freed along with the file, so a second free here would be wrong.
            if (r < 0) KObjectFree(stream);
            return r;
        },
        [](HKImageFile) {}, [](HKImageFile file) { KObjectFree(file); });

    const std::vector<uint8_t> bmp = ktest::ReadBytes(ktest::FixturePath("im_rle8.bmp"));
    // The old value of the variable went with the opened file, so it is overwritten and not freed.
    // This stream is made once, outside the sweep.
    ASSERT_EQ(KMemoryStreamCreateFromBuffer(bmp.data(), static_cast<KSizeType>(bmp.size()), &stream), 0);
    ExpectImageOperationClean([&](HKImage *out) {
        // A load, even a failing one, moves the position. Without this the next run would start in
        // the middle of the file.
        EXPECT_EQ(KStreamSeek(stream, 0, ksoBegin), 0);
        return KImageFormatLoadImageFromStream(Bmp(), stream, out);
    });
    // A load only borrows the stream, so one free is left to do after all runs.
    KObjectFree(stream);
    KErrorClear();
}

TEST(ImagesFaultsLoading, TiffEveryImageOfAFile) {
    const std::vector<uint8_t> bytes = ktest::ReadBytes(ktest::FixturePath("t_multi3.tif"));
    ASSERT_FALSE(bytes.empty());
    // Opens the file and reads every image; releases everything on failure.
    auto readAll = [&](std::vector<HKImage> &images) -> KResult {
        HKImageFile file = nullptr;
        KResult r = KImageFormatOpenFileFromMemory(Tiff(), bytes.data(), static_cast<KSizeType>(bytes.size()), &file);
        if (r < 0) {
            // A failed open must not hand out a file, and the early return counts on that, as it
            // frees nothing.
            EXPECT_EQ(file, nullptr);
            return r;
        }
        // The end of the file is a success with a null image, which tells it from a failure with a
        // negative code.
        for (;;) {
            HKImage image = nullptr;
            r = KImageFileReadImage(file, &image);
            if (r < 0) {
                EXPECT_EQ(image, nullptr);
                break;
            }
            if (!image) break;
            images.push_back(image);
        }
        // The file is freed before the images are compared, so they must stand on their own
        // without it.
        KObjectFree(file);
        if (r < 0)
            for (HKImage image : images) KObjectFree(image);
        // The vector is reused by the next run. Handles just freed must not stay in it, or they
        // would be compared and freed a second time.
        if (r < 0) images.clear();
        return r;
    };
    std::vector<HKImage> reference, images;
    ASSERT_EQ(readAll(reference), 0);
    ASSERT_EQ(reference.size(), 3u);
    ktest::ForEachAllocationFailure([&] { return readAll(images); },
                                    [&] {
                                        // Fatal, because the loop below indexes both vectors with
                                        // one counter.
                                        ASSERT_EQ(images.size(), reference.size());
                                        for (size_t i = 0; i < images.size(); ++i) {
                                            EXPECT_TRUE(ImagesEqual(images[i], reference[i]));
                                            // The handles are freed but left in the vector, which
                                            // is fine since the sweep ends with this success.
                                            KObjectFree(images[i]);
                                        }
                                    });
    for (HKImage image : reference) KObjectFree(image);
    KErrorClear();
}

// PNG and JPEG files made by the library itself.
class CodecFaults : public ImagesFaults {
protected:
    // Runs a save without faults, copies its block into a vector and frees the block, so tests can
    // make their input files without owning library memory.
    std::vector<uint8_t> Saved(const std::function<KResult(void **, KSizeType *)> &save) {
        void *buffer = nullptr;
        KSizeType size = 0;
        EXPECT_EQ(save(&buffer, &size), 0);
        std::vector<uint8_t> bytes(static_cast<uint8_t *>(buffer), static_cast<uint8_t *>(buffer) + size);
        KFree(buffer);
        return bytes;
    }
};

TEST_F(CodecFaults, PngLoad) {
    Image gray16;
    // The 16-bit source is derived from the fixture's gray image, before any fault is armed.
    ASSERT_EQ(KImageCreateFromImage(K_PIXEL_FORMAT_GRAYSCALE_16, 0, gray.Handle, gray16.Out()), 0);
    for (HKImage source : {indexed.Handle, rgba.Handle, gray16.Handle, planar.Handle}) {
        const std::vector<uint8_t> png =
            Saved([&](void **buffer, KSizeType *size) { return KPngSaveImageToMemory(source, 6, buffer, size); });
        ExpectLoadClean(Png(), png);
        // The same bytes go through the codec's own function too, after the route by format handle
        // above.
        ExpectImageOperationClean([&](HKImage *out) {
            return KPngLoadImageFromMemory(png.data(), static_cast<KSizeType>(png.size()), out);
        });
    }
}

TEST_F(CodecFaults, JpegLoad) {
    // The smooth images serve both halves, because the lossless save below would not take the
    // random ones.
    for (HKImage source : {smoothGray.Handle, smoothRgb.Handle}) {
        const std::vector<uint8_t> lossy =
            Saved([&](void **buffer, KSizeType *size) { return KJpegSaveImageToMemory(source, 90, buffer, size); });
        ExpectLoadClean(Jpeg(), lossy);
        const std::vector<uint8_t> lossless = Saved(
            [&](void **buffer, KSizeType *size) { return KJpegSaveImageToMemoryLossless(source, buffer, size); });
        // Lossy and lossless files go through the same loader; only the way they were saved
        // differs.
        ExpectLoadClean(Jpeg(), lossless);
    }
}

// ---- saving ---------------------------------------------------------------------

TEST_F(CodecFaults, SaveToMemory) {
    struct Case {
        const char *name;
        HKImageFormat format;
        HKImage image;
        // Handed on to ExpectBlockOperationClean: -4 for BMP, and -1 for PNG and JPEG, whose
        // output block grows through stream writes.
        KResult documentedCode;
    };
    const Case cases[] = {
        {"bmp indexed", Bmp(), indexed.Handle, -4}, {"bmp planar", Bmp(), planar.Handle, -4},
        {"png indexed", Png(), indexed.Handle, -1}, {"png planar", Png(), planar.Handle, -1},
        {"jpeg rgb", Jpeg(), rgb.Handle, -1},       {"jpeg indexed", Jpeg(), indexed.Handle, -1},
    };
    for (const Case &c : cases) {
        // The name tells which row of the table failed, since all rows share one loop.
        SCOPED_TRACE(c.name);
        ExpectBlockOperationClean(
            [&](void **buffer, KSizeType *size) {
                return KImageFormatSaveImageToMemory(c.format, c.image, buffer, size);
            },
            c.documentedCode);
    }
    // A form of the codec's own interface that builds more than one block.
    // (The lossless JPEG coder is swept with the other codecs' writers in
    // codec_faults_test.cpp.)
    KBmpSaveParams params{};
    // The defaults are filled in once, without faults, and each run then reads the same
    // parameters.
    ASSERT_EQ(KBmpGetDefaultParams(rgba.Handle, &params), 0);
    ExpectBlockOperationClean([&](void **buffer, KSizeType *size) {
        return KBmpSaveImageToMemoryEx(rgba.Handle, &params, buffer, size);
    });
}

TEST_F(CodecFaults, InterlacedPng) {
    KPngInfo info{};
    ASSERT_EQ(KPngGetDefaultInfo(rgba.Handle, &info), 0);
    // The one setting changed from the defaults, so the rest of the save matches an ordinary PNG.
    info.Interlace = 1;
    std::vector<uint8_t> png;
    ExpectBlockOperationClean(
        [&](void **buffer, KSizeType *size) {
            const KResult r = KPngSaveImageToMemoryEx(rgba.Handle, &info, buffer, size);
            // The helper's first call is the reference run without faults, so the file is captured
            // there. Later runs find the vector filled and leave it alone.
            if (r >= 0 && png.empty())
                png.assign(static_cast<uint8_t *>(*buffer), static_cast<uint8_t *>(*buffer) + *size);
            return r;
        },
        -1);
    // Needs the bytes captured above, so it has to follow the save.
    ExpectLoadClean(Png(), png);
}

TEST_F(CodecFaults, FilesChosenByName) {
    // The extension, the name's format choice and the file stream are made
    // along the way.
    for (const char *extension : {".bmp", ".png", ".jpg", ".tif"}) {
        SCOPED_TRACE(extension);
        const std::wstring name = [&] {
            // The process id keeps test processes that run side by side from writing the same
            // file. The path is widened character by character, which suits ASCII names.
            const std::string narrow =
                ::testing::TempDir() + "/faults_file_" + std::to_string(getpid()) + extension;
            return std::wstring(narrow.begin(), narrow.end());
        }();
        if (std::string(extension) != ".tif") {
            // The last run of this sweep succeeds and leaves a complete file on disk, which the
            // loads below depend on. The expected code follows the codec that the extension
            // selects.
            ktest::ForEachAllocationFailure([&] { return KImageSaveToFileW(smoothRgb.Handle, name.c_str(), nullptr); },
                                            [] {}, 1000, std::string(extension) == ".bmp" ? -4 : -1);
        } else {
            const std::vector<uint8_t> tiff = ktest::ReadBytes(ktest::FixturePath("t_rgb_planar_pred2_be.tif"));
            // For TIFF no save is swept; the bytes of a fixture are put under the name instead, so
            // the loads below have a file to read.
            ktest::WriteBytes(std::string(name.begin(), name.end()), tiff);
        }
        // The reference load and all the failing ones read the same file, which therefore stays
        // until both sweeps are done.
        ExpectImageOperationClean([&](HKImage *out) { return KImageCreateFromFileW(name.c_str(), nullptr, out); });
        ktest::ForEachAllocationFailureOut<HKImageFile>(
            [&](HKImageFile *out) { return KImageFileOpenFromFileW(name.c_str(), nullptr, out); }, [](HKImageFile) {},
            [](HKImageFile opened) { KObjectFree(opened); });
        // Removed only after the last open file has been freed by the sweep above.
        std::remove(std::string(name.begin(), name.end()).c_str());
    }
    KErrorClear();
}

TEST_F(CodecFaults, SaveToMemoryStream) {
    // Into a stream with room for the file, every failure is an allocation
    // of the coder's own (a converted copy, the row array) and gives -4.
    // Into a stream that grows while the image is written its growth fails
    // too; the PNG and JPEG libraries report a failing stream write as their
    // own error, -1.
    struct Case {
        const char *name;
        HKImageFormat format;
        HKImage image;
        // The code for runs in which the stream may have to grow; with ample room -4 is asked for
        // whatever the format.
        KResult growthCode;
    };
    const Case cases[] = {
        {"bmp", Bmp(), indexed.Handle, -4},
        {"png", Png(), rgba.Handle, -1},
        {"jpeg", Jpeg(), planar.Handle, -1},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> reference;
        {
            void *buffer = nullptr;
            KSizeType size = 0;
            // The save to memory gives the bytes that the save to a stream must reproduce.
            ASSERT_EQ(KImageFormatSaveImageToMemory(c.format, c.image, &buffer, &size), 0);
            reference.assign(static_cast<uint8_t *>(buffer), static_cast<uint8_t *>(buffer) + size);
            KFree(buffer);
        }
        // With 16 bytes the stream has to grow during the save, while 1 << 20 bytes, 1048576, are
        // meant to hold the whole file. The comparison with the reference's size at the end of the
        // sweep picks the expected code.
        for (KSizeType capacity : {KSizeType(16), KSizeType(1) << 20}) {
            SCOPED_TRACE(std::string(c.name) + " capacity " + std::to_string(capacity));
            HKStream stream = nullptr;
            ktest::ForEachAllocationFailure(
                [&] {
                    // A failing save leaves its stream here, so it is freed at the start of the
                    // next run. The first run frees the null pointer set above.
                    KObjectFree(stream);
                    stream = nullptr;
                    // The stream's own creation is part of the sweep, so early values of N can
                    // fail here and leave no stream.
                    if (KResult r = KMemoryStreamCreateWithCapacity(capacity, &stream); r < 0) return r;
                    KResult r = KImageFormatSaveImageToStream(c.format, c.image, stream);
                    if (r < 0) {
                        // The recorded error must match the returned code, whether that is -4 or
                        // the library error -1.
                        EXPECT_EQ(ktest::LastErrorCode(), r);
                    }
                    return r;
                },
                [&] {
                    void *buffer = nullptr;
                    // The buffer still belongs to the stream, so it is read here and not freed.
                    ASSERT_EQ(KMemoryStreamGetBuffer(stream, &buffer), 0);
                    KInt64 length = 0;
                    ASSERT_EQ(KStreamGetLength(stream, &length), 0);
                    // Fatal, so the memcmp below reads no further than the stream's contents.
                    ASSERT_EQ(static_cast<size_t>(length), reference.size());
                    EXPECT_EQ(std::memcmp(buffer, reference.data(), reference.size()), 0);
                },
                1000, capacity > reference.size() ? -4 : c.growthCode);
            // Frees the stream of the successful run, which no later run replaces.
            KObjectFree(stream);
        }
    }
    KErrorClear();
}

}  // namespace

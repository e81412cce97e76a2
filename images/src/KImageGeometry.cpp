// Image geometry: mirrored rows, flips, quarter turns, rectangle copies
// between images and new images from rectangles. Pixels are moved as whole
// units (the index, one channel of a planar plane, or the whole pixel)
// without looking at their values, except in the rectangle copy.
#include "KImageInternal.hpp"

#include "KMemory.h"

#include <algorithm>
#include <cstring>

using namespace Vantor::Internal;

namespace {

// Start of row y in one plane. The product is formed in size_t, since y times the stride can
// exceed 32 bits: 70000 rows of 70000 bytes already do. It gives a writable pointer even from a
// const image, and checks neither plane nor row.
KByte *KPlaneRow(const KImage *image, KUInt32 plane, KUInt32 y) {
    return static_cast<KByte *>(image->Planes[plane]) + size_t(y) * image->Stride;
}

// Clears the bits after the last pixel in a row's last byte.
void KClearRowTail(KByte *row, KUInt32 count, KUInt32 unitBits) {
    const uint64_t bits = uint64_t(count) * unitBits;
    // Pixels fill a byte from the top bit down, so the unused bits are the low ones. Five 1-bit
    // pixels keep 0xF8 of the byte. When the row ends on a byte boundary nothing is touched, as
    // row[bits / 8] would lie behind the pixels.
    if (bits % 8) row[bits / 8] &= static_cast<KByte>(0xFFu << (8 - bits % 8));
}

// One quarter turn clockwise: source (x, y) goes to (H - 1 - y, x).
void KTurnQuarter(const KImage *src, KImage *dst) {
    // The destination must already have the source's format, with width and height exchanged, and
    // must be a different image. In a source 3 wide and 2 high, pixel (0, 0) goes to (1, 0) and
    // pixel (2, 1) to (0, 2).
    const KUInt32 unitBits = KImageBitsPerPixel(src->PixelFormat);
    const KUInt32 planeCount = KImagePlaneCount(src->PixelFormat);
    const KUInt32 srcHeight = src->Height;
    for (KUInt32 plane = 0; plane < planeCount; ++plane) {
        if (unitBits >= 8) {
            const size_t unitBytes = unitBits / 8;
            for (KUInt32 y = 0; y < srcHeight; ++y) {
                const KByte *srcRow = KPlaneRow(src, plane, y);
                // A source row becomes one destination column, so the offset within the
                // destination row is the same for the whole inner loop and only the row changes
                // with x.
                const size_t dstOffset = size_t(srcHeight - 1 - y) * unitBytes;
                for (KUInt32 x = 0; x < src->Width; ++x)
                    std::memcpy(KPlaneRow(dst, plane, x) + dstOffset, srcRow + x * unitBytes, unitBytes);
            }
        } else {
            const size_t rowBytes = KImageRowBytes(dst->Width, unitBits);
            // Destination rows are cleared first because KWriteField keeps the other bits of a
            // byte. This also zeroes the bits after the last pixel and lets the loop below skip
            // pixels of value 0.
            for (KUInt32 x = 0; x < dst->Height; ++x) std::memset(KPlaneRow(dst, plane, x), 0, rowBytes);
            for (KUInt32 y = 0; y < srcHeight; ++y) {
                const KByte *srcRow = KPlaneRow(src, plane, y);
                for (KUInt32 x = 0; x < src->Width; ++x) {
                    const unsigned v = KReadField(srcRow, x, unitBits);
                    if (v) KWriteField(KPlaneRow(dst, plane, x), srcHeight - 1 - y, unitBits, v);
                }
            }
        }
    }
}

// Clears the previous error before checking, so it belongs at the start of a public function;
// later handles are checked with KCheckHandle alone.
KResult KCheckImage(HKImage hImage, const wchar_t *name) {
    KErrorClear();
    return KCheckHandle(hImage, KImageTypeOf(), name);
}

// Passes one image as both source and destination, which makes KImageFlip swap pixels within it
// without allocating another.
KResult KFlipInPlace(HKImage hImage, bool horizontal, bool vertical) {
    if (KResult r = KCheckImage(hImage, L"hImage")) return r;
    KImage *image = KImageCast(hImage);
    KImageFlip(image, image, horizontal, vertical);
    return 0;
}

// Compares optional blocks: with a length of 0 the pointers don't matter, and a null block equals
// only another null one.
bool KBlocksEqual(const void *a, const void *b, size_t length) {
    if (length == 0) return true;
    if (!a || !b) return a == b;
    return std::memcmp(a, b, length) == 0;
}

}  // namespace

namespace Vantor::Internal {

void KRowMirror(const KByte *src, KByte *dst, KUInt32 count, KUInt32 rowBytes, KUInt32 unitBits) {
    // Without this return, count - 1 below would wrap to the largest 32-bit value.
    if (count == 0) return;
    if (unitBits >= 8) {
        const size_t unitBytes = unitBits / 8;
        if (src == dst) {
            // Swaps from both ends towards the middle; with an odd count the middle pixel stays
            // where it is.
            for (KUInt32 i = 0, j = count - 1; i < j; ++i, --j)
                std::swap_ranges(dst + i * unitBytes, dst + (i + 1) * unitBytes, dst + j * unitBytes);
        } else {
            for (KUInt32 i = 0; i < count; ++i)
                std::memcpy(dst + size_t(count - 1 - i) * unitBytes, src + size_t(i) * unitBytes, unitBytes);
        }
        return;
    }
    if (src == dst) {
        for (KUInt32 i = 0, j = count - 1; i < j; ++i, --j) {
            // Both fields are read before either is written, since the first write would destroy a
            // value still needed.
            const unsigned a = KReadField(dst, i, unitBits), b = KReadField(dst, j, unitBits);
            KWriteField(dst, i, unitBits, b);
            KWriteField(dst, j, unitBits, a);
        }
    } else {
        // Two different rows must not overlap: this clears the destination before the source is
        // read.
        std::memset(dst, 0, rowBytes);
        for (KUInt32 i = 0; i < count; ++i)
            KWriteField(dst, count - 1 - i, unitBits, KReadField(src, i, unitBits));
    }
    // Matters for the in-place case, where the swaps leave the old trailing bits alone. For ten
    // 1-bit pixels the second byte is masked with 0xC0.
    KClearRowTail(dst, count, unitBits);
}

void KImageFlip(const KImage *src, KImage *dst, bool horizontal, bool vertical) {
    const KUInt32 unitBits = KImageBitsPerPixel(src->PixelFormat);
    const KUInt32 planeCount = KImagePlaneCount(src->PixelFormat);
    const KUInt32 width = src->Width, height = src->Height;
    const KUInt32 rowBytes = static_cast<KUInt32>(KImageRowBytes(width, unitBits));
    const bool inPlace = src == dst;
    // Nothing to do in place, which lets KImageRotateFlip call this after a quarter turn even when
    // no mirror is left.
    if (inPlace && !horizontal && !vertical) return;
    for (KUInt32 plane = 0; plane < planeCount; ++plane) {
        if (!inPlace) {
            for (KUInt32 r = 0; r < height; ++r) {
                // With two images, the vertical mirror is only a choice of source row, so both
                // mirrors are done in one pass.
                const KByte *from = KPlaneRow(src, plane, vertical ? height - 1 - r : r);
                KByte *to = KPlaneRow(dst, plane, r);
                if (horizontal)
                    KRowMirror(from, to, width, rowBytes, unitBits);
                else
                    std::memcpy(to, from, rowBytes);
            }
            continue;
        }
        // In place the two mirrors run one after the other. Stopping at height / 2 swaps each pair
        // of rows once, as going on would swap them back; an odd middle row stays.
        if (vertical)
            for (KUInt32 r = 0; r < height / 2; ++r) {
                KByte *top = KPlaneRow(dst, plane, r);
                std::swap_ranges(top, top + rowBytes, KPlaneRow(dst, plane, height - 1 - r));
            }
        if (horizontal)
            for (KUInt32 r = 0; r < height; ++r) {
                KByte *row = KPlaneRow(dst, plane, r);
                KRowMirror(row, row, width, rowBytes, unitBits);
            }
    }
}

}  // namespace Vantor::Internal

extern "C" {

// Turns clockwise by the low two bits in quarter steps, then mirrors horizontally for bit 4 and
// vertically for bit 8. The source is left unchanged and the result is a new image; *pImage is
// written only on success.
KResult KImageRotateFlip(HKImage hImage, KUInt32 flags, HKImage *pImage) {
    if (KResult r = KCheckImage(hImage, L"hImage")) return r;
    if (flags & ~KUInt32(0xF)) return KSetError(KE_Argument);
    if (!pImage) return KSetError(KE_ArgumentNull);
    const KImage *src = KImageCast(hImage);

    KUInt32 turns = flags & 3;
    bool horizontal = (flags & 4) != 0, vertical = (flags & 8) != 0;
    // Leaves at most one quarter turn to do. Flags 3 become one quarter turn plus both mirrors;
    // flags 6, a half turn with a horizontal mirror, become a vertical mirror alone.
    if (turns >= 2) {  // a half turn is a mirror in both directions
        horizontal = !horizontal;
        vertical = !vertical;
        turns -= 2;
    }
    const bool quarter = turns == 1;
    HKImage hNew = nullptr;
    // A quarter turn exchanges the axes, so the resolutions change places together with width and
    // height.
    if (KResult r = KImageCreateInternal(src->PixelFormat, src->MinValue, src->MaxValue,
                                         quarter ? src->VertResolution : src->HorzResolution,
                                         quarter ? src->HorzResolution : src->VertResolution, src->Palette,
                                         src->PaletteLength, quarter ? src->Height : src->Width,
                                         quarter ? src->Width : src->Height, 0, nullptr, KFalse, nullptr, &hNew);
        r < 0)
        return r;
    KImage *image = KImageCast(hNew);
    if (quarter) {
        KTurnQuarter(src, image);
        // The mirrors must follow the turn, because they refer to the axes of the turned image.
        KImageFlip(image, image, horizontal, vertical);
    } else {
        KImageFlip(src, image, horizontal, vertical);
    }
    *pImage = hNew;
    return 0;
}

KResult KImageCopy(HKImage hSrcImage, KUInt32 left, KUInt32 top, KUInt32 width, KUInt32 height, HKImage hDstImage,
                   KUInt32 dstLeft, KUInt32 dstTop) {
    if (KResult r = KCheckImage(hSrcImage, L"hSrcImage")) return r;
    if (KResult r = KCheckHandle(hDstImage, KImageTypeOf(), L"hDstImage")) return r;
    const KImage *src = KImageCast(hSrcImage);
    const KImage *dst = KImageCast(hDstImage);
    // The sums are formed in 64 bits so that a large offset can't wrap past the test: left
    // 0xFFFFFFFF with width 2 gives 4294967297, not 1.
    if (uint64_t(left) + width > src->Width || uint64_t(top) + height > src->Height ||
        uint64_t(dstLeft) + width > dst->Width || uint64_t(dstTop) + height > dst->Height)
        return KSetError(KE_ArgumentOutOfRange);

    // Identical indexed descriptions copy index values; everything else
    // reaches the destination palette by colour.
    KBool matchColors = KTrue;
    const KPixelFormat format = src->PixelFormat;
    if (K_PIXEL_FORMAT_IS_INDEXED(format) && format == dst->PixelFormat) {
        const size_t valueBytes = K_PIXEL_FORMAT_VALUE_SIZE(format);
        const size_t paletteBytes = size_t(src->PaletteLength) * valueBytes;
        // The palette lengths are compared before the palettes, so the last comparison never reads
        // beyond the shorter one.
        if (KBlocksEqual(src->MinValue, dst->MinValue, valueBytes) &&
            KBlocksEqual(src->MaxValue, dst->MaxValue, valueBytes) && src->PaletteLength == dst->PaletteLength &&
            KBlocksEqual(src->Palette, dst->Palette, paletteBytes))
            matchColors = KFalse;
    }
    // Overlapping rectangles of one image are copied through a copy of the
    // source rectangle, so that no row is read after it was written.
    const bool overlap = src == dst && uint64_t(left) < uint64_t(dstLeft) + width &&
                         uint64_t(dstLeft) < uint64_t(left) + width && uint64_t(top) < uint64_t(dstTop) + height &&
                         uint64_t(dstTop) < uint64_t(top) + height;
    if (!overlap)
        return KPixelRectConvert(KImageSide(dst, dstLeft, dstTop), KImageSide(src, left, top), width, height,
                                 matchColors);
    HKImage hCopy = nullptr;
    // The temporary image takes the source's format, range and palette and keeps its index values,
    // so matchColors, decided above, still fits the second step.
    if (KResult r = KImageCreateConverted(format, src->MinValue, src->MaxValue, src->Palette, src->PaletteLength,
                                          width, height, 0, src->HorzResolution, src->VertResolution, 0, 0,
                                          KImageSide(src, left, top), false, width, height, KMatchMode::Exact,
                                          &hCopy);
        r < 0)
        return r;
    const KResult result =
        KPixelRectConvert(KImageSide(dst, dstLeft, dstTop), KImageSide(KImageCast(hCopy)), width, height, matchColors);
    // The temporary is freed whether or not the conversion succeeded, and the conversion's result
    // is returned afterwards.
    KObjectFree(hCopy);
    return result;
}

// The new image keeps the source's pixel format, value range and resolutions; the rectangle is
// passed on as given.
KResult KImageCreateFromImageRect(HKImage hImage, KUInt32 left, KUInt32 top, KUInt32 width, KUInt32 height,
                                  HKImage *pImage) {
    if (KResult r = KCheckImage(hImage, L"hImage")) return r;
    if (!pImage) return KSetError(KE_ArgumentNull);
    const KImage *src = KImageCast(hImage);
    return KImageCreateFromImageRectEx(src->PixelFormat, src->MinValue, src->MaxValue, nullptr, 0, 0,
                                       src->HorzResolution, src->VertResolution, hImage, left, top, width, height,
                                       pImage);
}

KResult KImageFlipHorizontally(HKImage hImage) { return KFlipInPlace(hImage, true, false); }
KResult KImageFlipVertically(HKImage hImage) { return KFlipInPlace(hImage, false, true); }
KResult KImageFlipBoth(HKImage hImage) { return KFlipInPlace(hImage, true, true); }

}  // extern "C"

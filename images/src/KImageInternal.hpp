// Internals of the image object shared by the Images library's sources: the
// common constructor, the rectangle conversion, the converting constructor,
// flips, and helpers for sub-byte pixel fields.
#ifndef K_IMAGES_IMAGE_INTERNAL_HPP
#define K_IMAGES_IMAGE_INTERNAL_HPP

#include "KImage.h"
#include "internal/KCheck.hpp"

#include <cstdint>

namespace Vantor::Internal {

inline KImage *KImageCast(HKImage hImage) { return reinterpret_cast<KImage *>(hImage); }
inline HKImage KImageHandle(KImage *image) { return reinterpret_cast<HKImage>(image); }

// Returns a called function's failure after adding a nameless call-stack frame.
inline KResult KImagePass(KResult result) {
    if (result < 0) KErrorAddCallStackFrame(nullptr, nullptr, 0);
    return result;
}

inline KUInt32 KImagePlaneCount(KPixelFormat format) {
    return static_cast<KUInt32>(K_PIXEL_FORMAT_PLANE_COUNT(format));
}
inline KUInt32 KImageBitsPerPixel(KPixelFormat format) {
    return static_cast<KUInt32>(KPixelFormatGetBitsPerPixel(format));
}

// Bytes holding `count` pixels of `bits` bits, in 64 bits so that nothing
// wraps; callers compare against the 32-bit limits.
inline uint64_t KImageRowBytes(uint64_t count, uint64_t bits) { return (count * bits + 7) / 8; }

// The stride an image gets when its creator leaves it to us: a row of `width`
// pixels padded to a whole number of 4-byte words. A reader's limits count
// this, not width x height, since a one-pixel-wide image stores 4 bytes a row.
inline uint64_t KImageDefaultStride(uint64_t width, uint64_t bits) { return (width * bits + 31) / 32 * 4; }

// ---- sub-byte fields: b of 1, 2 or 4 bits, most significant first --------

inline unsigned KFieldShift(uint64_t x, unsigned b) { return 8u - b - static_cast<unsigned>((x * b) & 7u); }

inline unsigned KReadField(const KByte *row, uint64_t x, unsigned b) {
    return (row[(x * b) >> 3] >> KFieldShift(x, b)) & ((1u << b) - 1u);
}

// Replaces exactly the field of pixel x; the other pixels of the byte stay.
inline void KWriteField(KByte *row, uint64_t x, unsigned b, unsigned value) {
    const unsigned shift = KFieldShift(x, b);
    const unsigned mask = ((1u << b) - 1u) << shift;
    KByte &byte = row[(x * b) >> 3];
    byte = static_cast<KByte>((byte & ~mask) | ((value << shift) & mask));
}

// ---- construction ----------------------------------------------------------

// The source from which an indexed image derives its palette.
struct KImagePaletteSource {
    KPixelFormat Format;
    const void *MinValue;
    const void *MaxValue;
    const void *Palette;
    KUInt32 PaletteLength;
};

// The common constructor. planes null: new memory of stride x height bytes
// per plane, owned; otherwise the first plane-count pointers (all non-null)
// are used and ownsPixels says who frees them (the caller keeps them when
// the construction fails). source null: the palette comes from the given one
// or the defaults. *pMatchColors (optional) receives the palette flag of
// KPaletteInit. Does not clear the error.
KResult KImageCreateInternal(KPixelFormat pixelFormat, const void *pMinValue, const void *pMaxValue,
                             KSingle horzResolution, KSingle vertResolution, const void *pPalette,
                             KUInt32 paletteLength, KUInt32 width, KUInt32 height, KUInt32 stride,
                             void *const *arPlanes, KBool ownsPixels, const KImagePaletteSource *source,
                             HKImage *pImage, KBool *pMatchColors = nullptr);

// Replaces a value block of an image by the natural one of its format.
KResult KImageResetRange(KImage *image);

// ---- rectangle conversion ----------------------------------------------------

// One side of a rectangle conversion: format, range, palette and memory, and
// the position of the rectangle in it.
struct KPixelRectSide {
    KPixelFormat Format;
    const void *MinValue;
    const void *MaxValue;
    const void *Palette;
    KUInt32 PaletteLength;
    KUInt32 Stride;
    const void *const *Planes;
    KUInt32 X;
    KUInt32 Y;
};

KPixelRectSide KImageSide(const KImage *image, KUInt32 x = 0, KUInt32 y = 0);

// Converts width x height pixels from src to dst. Destination pixels outside
// the rectangle are never changed, also inside bytes shared with it.
KResult KPixelRectConvert(const KPixelRectSide &dst, const KPixelRectSide &src, KUInt32 width, KUInt32 height,
                          KBool matchColors);

// How the converting constructor chooses matchColors.
enum class KMatchMode {
    FromPalette,  // the constructor's palette flag (caller palette: by colour)
    Exact,        // the result is a copy in the source's own format: indices kept
};

// The converting constructor: a new image (format, range, palette, size,
// stride, resolutions) whose rectangle at (dstX, dstY) of rectWidth x
// rectHeight is converted from src. sourceIsResult: the source memory is in
// the result's own format, range and palette (the copy forms).
KResult KImageCreateConverted(KPixelFormat pixelFormat, const void *pMinValue, const void *pMaxValue,
                              const void *pPalette, KUInt32 paletteLength, KUInt32 width, KUInt32 height,
                              KUInt32 stride, KSingle horzResolution, KSingle vertResolution, KUInt32 dstX,
                              KUInt32 dstY, const KPixelRectSide &src, bool sourceIsResult, KUInt32 rectWidth,
                              KUInt32 rectHeight, KMatchMode matchMode, HKImage *pImage);

// ---- geometry ------------------------------------------------------------------

// Writes the `count` pixels of `unitBits` bits of a row in reverse order;
// src and dst may be the same row. Bits after the last pixel of the row's
// last byte are written as 0.
void KRowMirror(const KByte *src, KByte *dst, KUInt32 count, KUInt32 rowBytes, KUInt32 unitBits);

// Writes src into dst (same format, width and height) mirrored as asked;
// src and dst may be the same image.
void KImageFlip(const KImage *src, KImage *dst, bool horizontal, bool vertical);

}  // namespace Vantor::Internal

#endif

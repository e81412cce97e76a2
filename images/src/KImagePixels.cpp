// Single pixels and palettes of images: typed access for the three image
// kinds, generic access by value block and by palette index, palette
// operations and the nearest palette entry.
#include "KImageInternal.hpp"

#include "KMemory.h"
#include "KPalette.h"

#include <cfloat>
#include <cstring>

using namespace Vantor::Internal;

namespace {

// The pixel (x, y) must lie in the image; x is checked first.
KResult KCheckInside(const KImage *image, KUInt32 x, KUInt32 y) {
    // Coordinates are unsigned, so one comparison per axis is enough: in an image 4 pixels wide x
    // = 3 passes and x = 4 fails. With a width or height of 0 no pixel passes.
    if (x >= image->Width)
        return KSetArgError(KE_ArgumentOutOfRange, L"x", L" is greater than or equal to image width");
    if (y >= image->Height)
        return KSetArgError(KE_ArgumentOutOfRange, L"y", L" is greater than or equal to image height");
    return 0;
}

// Checks in the order handle, type, value pointer (when given), x, y.
KResult KCheckPixel(HKImage hImage, HKType type, const void *pValue, bool checkValue, KUInt32 x, KUInt32 y) {
    KErrorClear();
    if (KResult r = KCheckHandle(hImage, type, L"hImage")) return r;
    // The typed setters that take the value itself have no pointer to check and pass false here.
    if (checkValue)
        if (KResult r = KCheckNotNull(pValue, L"pValue")) return r;
    // The handle is cast only after its type was checked, because KCheckInside reads the image's
    // size through it.
    return KCheckInside(KImageCast(hImage), x, y);
}

// The part of KCheckPixel that needs no coordinates, for getters that read one value of the whole
// image.
KResult KCheckValueGetter(HKImage hImage, HKType type, const void *pValue) {
    KErrorClear();
    if (KResult r = KCheckHandle(hImage, type, L"hImage")) return r;
    return KCheckNotNull(pValue, L"pValue");
}

// The pixel values of the typed images as their value blocks and rows hold
// them.
KByte KGrayValue(const KByte *p) { return *p; }
// Any nonzero byte reads as KTrue, so a caller gets one of the two KBool values whatever the block
// holds.
KBool KMonochromeValue(const KByte *p) { return *p ? KTrue : KFalse; }
KRgb KRgbValue(const KByte *p) { return KRgb{p[0], p[1], p[2]}; }

// The range getters of the typed images: `limit` is the MinValue or the
// MaxValue block.
template <typename T>
KResult KGetLimit(HKImage hImage, HKType type, void *KImage::*limit, T *pValue, T (*value)(const KByte *)) {
    // The type check must come first: `value` reads as many bytes as its image type has, three for
    // RGB, so it may only see the limit block of an image of that type.
    if (KResult r = KCheckValueGetter(hImage, type, pValue)) return r;
    *pValue = value(static_cast<const KByte *>(KImageCast(hImage)->*limit));
    return 0;
}

// Start of row y in one plane: y = 3 with a stride of 100 gives byte 300. Widening y first keeps
// the product out of 32-bit arithmetic where size_t is larger. The caller must have checked y.
KByte *KRowOf(const KImage *image, KUInt32 plane, KUInt32 y) {
    return static_cast<KByte *>(image->Planes[plane]) + size_t(y) * image->Stride;
}

// Meaningful for indexed formats only; the callers test for those first.
unsigned KIndexBits(const KImage *image) { return unsigned(K_PIXEL_FORMAT_INDEX_BITS(image->PixelFormat)); }

// Step between two palette entries in bytes. The indexed format is first reduced to the format of
// its entries, since its own pixels are just indices.
KUInt32 KEntryBytes(KPixelFormat format) { return K_PIXEL_FORMAT_VALUE_SIZE(K_PIXEL_FORMAT_ENTRY_FORMAT(format)); }

// The index of an indexed pixel (index widths of 1, 2, 4 or 8 bits).
KUInt32 KReadIndex(const KImage *image, KUInt32 x, KUInt32 y) {
    const KByte *row = KRowOf(image, 0, y);
    // An 8-bit index fills its byte, so x is also the byte offset. Narrower indices share bytes
    // and are addressed by pixel number and field width.
    const unsigned bits = KIndexBits(image);
    return bits == 8 ? row[x] : KReadField(row, x, bits);
}

// Stores the index as given, so the caller must pass one that fits the index width. KImageSetPixel
// takes it from the nearest-entry search, and KImageSetPixelIndex checks it against the palette
// length.
void KWriteIndex(const KImage *image, KUInt32 x, KUInt32 y, KUInt32 index) {
    KByte *row = KRowOf(image, 0, y);
    const unsigned bits = KIndexBits(image);
    if (bits == 8)
        row[x] = static_cast<KByte>(index);
    else
        KWriteField(row, x, bits, index);
}

// One channel value of an entry as a double; the type was checked before.
double KChannelValue(const KByte *p, KInt32 dataType, KInt32 bits) {
    // Data type and width form one key, type times 1000 plus bits: a signed 16-bit value (type 1)
    // gives 1016, a 32-bit float (type 2) gives 2032.
    switch (dataType * 1000 + bits) {
        case 8: return *p;
        // Copying through memcpy spares the caller's value and palette from having to be aligned
        // for the channel type.
        case 16: { KUInt16 v; std::memcpy(&v, p, 2); return v; }
        case 32: { KUInt32 v; std::memcpy(&v, p, 4); return v; }
        // A double holds integers exactly up to 2^53, so larger 64-bit values are rounded here.
        case 64: { KUInt64 v; std::memcpy(&v, p, 8); return double(v); }
        case 1008: return double(KInt8(*p));
        case 1016: { KInt16 v; std::memcpy(&v, p, 2); return v; }
        case 1032: { KInt32 v; std::memcpy(&v, p, 4); return v; }
        case 1064: { KInt64 v; std::memcpy(&v, p, 8); return double(v); }
        case 2032: { float v; std::memcpy(&v, p, 4); return v; }
        // Of the keys KSupportedChannel lets through, only 2064 has no case of its own and ends
        // here.
        default: { double v; std::memcpy(&v, p, 8); return v; }
    }
}

// Must stay in step with the cases of KChannelValue, whose default reads eight bytes as a double
// whatever the key is.
bool KSupportedChannel(KInt32 dataType, KInt32 bits) {
    switch (dataType) {
        case 0:
        case 1: return bits == 8 || bits == 16 || bits == 32 || bits == 64;
        case 2: return bits == 32 || bits == 64;
        default: return false;
    }
}

}  // namespace

extern "C" {

// ---- typed access -----------------------------------------------------------

KResult KGrayscaleImageGetPixel(HKImage hImage, KUInt32 x, KUInt32 y, KByte *pValue) {
    // All checks come before the read, so a failed call leaves *pValue as it was.
    if (KResult r = KCheckPixel(hImage, KGrayscaleImageTypeOf(), pValue, true, x, y)) return r;
    *pValue = KGrayValue(KRowOf(KImageCast(hImage), 0, y) + x);
    return 0;
}

// The value is not compared with the image's MinValue and MaxValue; any byte is stored.
KResult KGrayscaleImageSetPixel(HKImage hImage, KUInt32 x, KUInt32 y, KByte value) {
    if (KResult r = KCheckPixel(hImage, KGrayscaleImageTypeOf(), nullptr, false, x, y)) return r;
    KRowOf(KImageCast(hImage), 0, y)[x] = value;
    return 0;
}

// The member pointer chooses the block and KGrayValue reads it; the limit getters of all three
// typed images work this way.
KResult KGrayscaleImageGetMinValue(HKImage hImage, KByte *pValue) {
    return KGetLimit(hImage, KGrayscaleImageTypeOf(), &KImage::MinValue, pValue, KGrayValue);
}

KResult KGrayscaleImageGetMaxValue(HKImage hImage, KByte *pValue) {
    return KGetLimit(hImage, KGrayscaleImageTypeOf(), &KImage::MaxValue, pValue, KGrayValue);
}

KResult KMonochromeImageGetPixel(HKImage hImage, KUInt32 x, KUInt32 y, KBool *pValue) {
    if (KResult r = KCheckPixel(hImage, KMonochromeImageTypeOf(), pValue, true, x, y)) return r;
    *pValue = KReadField(KRowOf(KImageCast(hImage), 0, y), x, 1) ? KTrue : KFalse;
    return 0;
}

KResult KMonochromeImageSetPixel(HKImage hImage, KUInt32 x, KUInt32 y, KBool value) {
    if (KResult r = KCheckPixel(hImage, KMonochromeImageTypeOf(), nullptr, false, x, y)) return r;
    // Only one bit is stored, so the value is reduced to 0 or 1 first. Otherwise a KBool of 2,
    // whose lowest bit is 0, could clear the pixel.
    KWriteField(KRowOf(KImageCast(hImage), 0, y), x, 1, value ? 1u : 0u);
    return 0;
}

// The limit takes a whole byte of its block, unlike the pixels, which are packed bits; hence
// KMonochromeValue rather than KReadField.
KResult KMonochromeImageGetMinValue(HKImage hImage, KBool *pValue) {
    return KGetLimit(hImage, KMonochromeImageTypeOf(), &KImage::MinValue, pValue, KMonochromeValue);
}

KResult KMonochromeImageGetMaxValue(HKImage hImage, KBool *pValue) {
    return KGetLimit(hImage, KMonochromeImageTypeOf(), &KImage::MaxValue, pValue, KMonochromeValue);
}

KResult KRgbImageGetPixel(HKImage hImage, KUInt32 x, KUInt32 y, KRgb *pValue) {
    if (KResult r = KCheckPixel(hImage, KRgbImageTypeOf(), pValue, true, x, y)) return r;
    *pValue = KRgbValue(KRowOf(KImageCast(hImage), 0, y) + size_t(x) * 3);
    return 0;
}

KResult KRgbImageSetPixel(HKImage hImage, KUInt32 x, KUInt32 y, const KRgb *pValue) {
    if (KResult r = KCheckPixel(hImage, KRgbImageTypeOf(), pValue, true, x, y)) return r;
    // A pixel takes three bytes, so x = 5 starts at byte 15 of the row.
    KByte *p = KRowOf(KImageCast(hImage), 0, y) + size_t(x) * 3;
    p[0] = pValue->Red;
    p[1] = pValue->Green;
    p[2] = pValue->Blue;
    return 0;
}

KResult KRgbImageGetMinValue(HKImage hImage, KRgb *pValue) {
    return KGetLimit(hImage, KRgbImageTypeOf(), &KImage::MinValue, pValue, KRgbValue);
}

KResult KRgbImageGetMaxValue(HKImage hImage, KRgb *pValue) {
    return KGetLimit(hImage, KRgbImageTypeOf(), &KImage::MaxValue, pValue, KRgbValue);
}

// ---- generic access -----------------------------------------------------------

KResult KImageGetPixel(HKImage hImage, KUInt32 x, KUInt32 y, void *pValue) {
    // pValue must have room for one whole value of the format: a palette entry for indexed images,
    // the channels of all planes one after another for planar ones, and a single byte for packed
    // pixels.
    if (KResult r = KCheckPixel(hImage, KImageTypeOf(), pValue, true, x, y)) return r;
    const KImage *image = KImageCast(hImage);
    const KPixelFormat format = image->PixelFormat;
    KByte *out = static_cast<KByte *>(pValue);
    if (K_PIXEL_FORMAT_IS_INDEXED(format)) {
        KUInt32 index = KReadIndex(image, x, y);
        // Pixel data may hold indices beyond a palette that is shorter than the index range. They
        // read as entry 0: with 16 entries, an 8-bit index of 200 gives the colour of entry 0.
        if (index >= image->PaletteLength) index = 0;
        const KUInt32 entryBytes = KEntryBytes(format);
        std::memcpy(out, static_cast<const KByte *>(image->Palette) + size_t(index) * entryBytes, entryBytes);
    } else if (K_PIXEL_FORMAT_IS_PLANAR(format)) {
        // Rounded up to whole bytes, so a 12-bit channel would take 2.
        const KUInt32 bytes = (KUInt32(K_PIXEL_FORMAT_BITS_PER_CHANNEL(format)) + 7) / 8;
        // Channel c lies at the same x and y in plane c, and the value block collects the channels
        // without gaps.
        for (KUInt32 c = 0; c < KImagePlaneCount(format); ++c)
            std::memcpy(out + size_t(c) * bytes, KRowOf(image, c, y) + size_t(x) * bytes, bytes);
    } else if (K_PIXEL_FORMAT_BITS_PER_CHANNEL(format) >= 8) {
        // Interleaved channels lie side by side, so one copy takes the whole pixel.
        const KUInt32 bytes = K_PIXEL_FORMAT_VALUE_SIZE(format);
        std::memcpy(out, KRowOf(image, 0, y) + size_t(x) * bytes, bytes);
    } else {
        *out = static_cast<KByte>(KReadField(KRowOf(image, 0, y), x, KImageBitsPerPixel(format)));
    }
    return 0;
}

// The reverse of KImageGetPixel, with the same value forms. For an indexed image the value is a
// colour in the entry format and only the index of the nearest entry is stored, so reading the
// pixel back can give a different colour.
KResult KImageSetPixel(HKImage hImage, KUInt32 x, KUInt32 y, const void *pValue) {
    if (KResult r = KCheckPixel(hImage, KImageTypeOf(), pValue, true, x, y)) return r;
    const KImage *image = KImageCast(hImage);
    const KPixelFormat format = image->PixelFormat;
    const KByte *in = static_cast<const KByte *>(pValue);
    if (K_PIXEL_FORMAT_IS_INDEXED(format)) {
        KUInt32 index = 0;
        if (KResult r = KPaletteFindNearest(pValue, K_PIXEL_FORMAT_ENTRY_FORMAT(format), image->Palette,
                                            image->PaletteLength, &index);
            r < 0)
            return KImagePass(r);
        KWriteIndex(image, x, y, index);
    } else if (K_PIXEL_FORMAT_IS_PLANAR(format)) {
        const KUInt32 bytes = (KUInt32(K_PIXEL_FORMAT_BITS_PER_CHANNEL(format)) + 7) / 8;
        for (KUInt32 c = 0; c < KImagePlaneCount(format); ++c)
            std::memcpy(KRowOf(image, c, y) + size_t(x) * bytes, in + size_t(c) * bytes, bytes);
    } else if (K_PIXEL_FORMAT_BITS_PER_CHANNEL(format) >= 8) {
        const KUInt32 bytes = K_PIXEL_FORMAT_VALUE_SIZE(format);
        std::memcpy(KRowOf(image, 0, y) + size_t(x) * bytes, in, bytes);
    } else {
        const unsigned bits = KImageBitsPerPixel(format);
        // A packed value must fit its field: with 4 bits, 15 is stored and 16 is refused before
        // the pixel is touched.
        if (*in >= (1u << bits)) return KSetError(KE_Argument);
        KWriteField(KRowOf(image, 0, y), x, bits, *in);
    }
    return 0;
}

// Returns the index as stored, even one beyond the palette, for which KImageGetPixel would show
// entry 0. The format is tested before pValue and the coordinates, so an image without indices
// reports KE_InvalidOperation whatever else is wrong.
KResult KImageGetPixelIndex(HKImage hImage, KUInt32 x, KUInt32 y, KUInt32 *pValue) {
    KErrorClear();
    if (KResult r = KCheckHandle(hImage, KImageTypeOf(), L"hImage")) return r;
    const KImage *image = KImageCast(hImage);
    if (!K_PIXEL_FORMAT_IS_INDEXED(image->PixelFormat)) return KSetError(KE_InvalidOperation);
    if (KResult r = KCheckNotNull(pValue, L"pValue")) return r;
    if (KResult r = KCheckInside(image, x, y)) return r;
    if (KIndexBits(image) > 8) return KSetError(KE_NotImplemented);
    *pValue = KReadIndex(image, x, y);
    return 0;
}

KResult KImageSetPixelIndex(HKImage hImage, KUInt32 x, KUInt32 y, KUInt32 index) {
    KErrorClear();
    if (KResult r = KCheckHandle(hImage, KImageTypeOf(), L"hImage")) return r;
    const KImage *image = KImageCast(hImage);
    if (!K_PIXEL_FORMAT_IS_INDEXED(image->PixelFormat)) return KSetError(KE_InvalidOperation);
    if (KResult r = KCheckInside(image, x, y)) return r;
    // The index must name an existing entry, not just fit the width: with 200 entries an 8-bit
    // index of 220 is refused, and an empty palette accepts none.
    if (index >= image->PaletteLength) return KSetError(KE_ArgumentOutOfRange);
    if (KIndexBits(image) > 8) return KSetError(KE_NotImplemented);
    KWriteIndex(image, x, y, index);
    return 0;
}

// ---- palettes -------------------------------------------------------------------

KResult KImageSetPalette(HKImage hImage, const void *pPalette, KUInt32 length) {
    KErrorClear();
    if (KResult r = KCheckHandle(hImage, KImageTypeOf(), L"hImage")) return r;
    KImage *image = KImageCast(hImage);
    if (!pPalette) return KSetError(KE_ArgumentNull);
    if (!K_PIXEL_FORMAT_IS_INDEXED(image->PixelFormat)) return KSetError(KE_InvalidOperation);
    // A palette has 1 to 2^bits entries, so 4-bit indices allow up to 16. The pixels are not
    // changed, so a shorter palette can leave indices beyond its end.
    if (length == 0 || length > (1u << KIndexBits(image))) return KSetError(KE_ArgumentOutOfRange);
    const KUInt32 bytes = length * KEntryBytes(image->PixelFormat);
    void *palette = nullptr;
    if (KResult r = KAlloc(bytes, &palette); r < 0) return KImagePass(r);
    std::memcpy(palette, pPalette, bytes);
    // The old palette is freed only after the new one is complete. A failed allocation therefore
    // leaves the image as it was, and pPalette may even point into the palette being replaced.
    KFree(image->Palette);
    image->Palette = palette;
    image->PaletteLength = length;
    return 0;
}

KResult KImageCopyPalette(HKImage hImage, void *pDst) {
    KErrorClear();
    if (KResult r = KCheckHandle(hImage, KImageTypeOf(), L"hImage")) return r;
    const KImage *image = KImageCast(hImage);
    // pDst needs room for PaletteLength entries. Null is refused here only when there are entries
    // to copy, so an image without indices and entries goes on to report KE_InvalidOperation.
    if (!pDst && image->PaletteLength != 0) return KSetError(KE_ArgumentNull);
    if (!K_PIXEL_FORMAT_IS_INDEXED(image->PixelFormat)) return KSetError(KE_InvalidOperation);
    std::memcpy(pDst, image->Palette, size_t(image->PaletteLength) * KEntryBytes(image->PixelFormat));
    return 0;
}

KResult KImageSetPaletteEntry(HKImage hImage, KUInt32 index, const void *pValue) {
    KErrorClear();
    if (KResult r = KCheckHandle(hImage, KImageTypeOf(), L"hImage")) return r;
    if (KResult r = KCheckNotNull(pValue, L"pValue")) return r;
    const KImage *image = KImageCast(hImage);
    if (!K_PIXEL_FORMAT_IS_INDEXED(image->PixelFormat)) return KSetError(KE_InvalidOperation);
    if (index >= image->PaletteLength) return KSetError(KE_ArgumentOutOfRange);
    const KUInt32 bytes = KEntryBytes(image->PixelFormat);
    // Overwrites the entry in place: entry 5 of a 3-byte format starts at byte 15. Every pixel
    // holding this index changes colour with it, though the pixel data stays the same.
    std::memcpy(static_cast<KByte *>(image->Palette) + size_t(index) * bytes, pValue, bytes);
    return 0;
}

KResult KImageGetPaletteEntry(HKImage hImage, KUInt32 index, void *pValue) {
    KErrorClear();
    if (KResult r = KCheckHandle(hImage, KImageTypeOf(), L"hImage")) return r;
    if (KResult r = KCheckNotNull(pValue, L"pValue")) return r;
    const KImage *image = KImageCast(hImage);
    if (!K_PIXEL_FORMAT_IS_INDEXED(image->PixelFormat)) return KSetError(KE_InvalidOperation);
    if (index >= image->PaletteLength) return KSetError(KE_ArgumentOutOfRange);
    const KUInt32 bytes = KEntryBytes(image->PixelFormat);
    std::memcpy(pValue, static_cast<const KByte *>(image->Palette) + size_t(index) * bytes, bytes);
    return 0;
}

// Offers the image's format, range and palette to KPaletteInit as the source and gives no palette
// of its own, so the result is the converted image palette or a default table. The image is not
// changed, and the new block passes to the caller.
KResult KImageCreatePalette(HKImage hImage, KPixelFormat pixelFormat, const void *pMinValue,
                            const void *pMaxValue, void **ppPalette, KUInt32 *pLength, KBool *pMatchColors) {
    KErrorClear();
    if (KResult r = KCheckHandle(hImage, KImageTypeOf(), L"hImage")) return r;
    if (!ppPalette || !pLength || !pMatchColors) return KSetError(KE_ArgumentNull);
    const KImage *image = KImageCast(hImage);
    void *palette = nullptr;
    KUInt32 length = 0;
    // The results are gathered in locals so that the caller's variables change only on success.
    // This one needs its start value, because KPaletteInit leaves it alone when the target format
    // has no indices.
    KBool matchColors = KFalse;
    if (KResult r = KPaletteInit(pixelFormat, pMinValue, pMaxValue, nullptr, 0, image->PixelFormat,
                                 image->MinValue, image->MaxValue, image->Palette, image->PaletteLength, &palette,
                                 &length, &matchColors);
        r < 0)
        return KImagePass(r);
    *ppPalette = palette;
    *pLength = length;
    *pMatchColors = matchColors;
    return 0;
}

// Scans the whole palette for the smallest squared distance in the format's own channel units,
// with no weights or scaling.
KResult KPaletteFindNearest(const void *pValue, KPixelFormat pixelFormat, const void *pPalette, KUInt32 length,
                            KUInt32 *pIndex) {
    KErrorClear();
    const KInt32 dataType = K_PIXEL_FORMAT_DATA_TYPE(pixelFormat);
    const KInt32 bits = K_PIXEL_FORMAT_BITS_PER_CHANNEL(pixelFormat);
    if (K_PIXEL_FORMAT_LAYOUT(pixelFormat) != 3 || !KSupportedChannel(dataType, bits))
        return KSetError(KE_NotImplemented);
    // With alpha codes 1 and 2 the fourth channel counts as much as a colour; with other codes
    // only the first three are compared.
    const bool hasAlpha = K_PIXEL_FORMAT_ALPHA_CODE(pixelFormat) == 1 || K_PIXEL_FORMAT_ALPHA_CODE(pixelFormat) == 2;
    const int channels = hasAlpha ? 4 : 3;
    // An entry must hold the channels that are compared.
    if (K_PIXEL_FORMAT_CHANNEL_COUNT(pixelFormat) < channels) return KSetError(KE_NotImplemented);
    if (!pIndex) return KSetArgNull(L"pIndex");
    *pIndex = 0;
    // An empty palette succeeds with index 0 before the value and palette pointers are checked, so
    // both may be null then.
    if (length == 0) return 0;
    if (KResult r = KCheckNotNull(pValue, L"pValue")) return r;
    if (KResult r = KCheckNotNull(pPalette, L"pPalette")) return r;

    const size_t channelBytes = size_t(bits) / 8;
    // The step covers the full entry, including a channel that is not compared.
    const size_t entryBytes = K_PIXEL_FORMAT_VALUE_SIZE(pixelFormat);
    const KByte *value = static_cast<const KByte *>(pValue);
    double target[4];
    for (int c = 0; c < channels; ++c) target[c] = KChannelValue(value + c * channelBytes, dataType, bits);

    double best = DBL_MAX;
    const KByte *entry = static_cast<const KByte *>(pPalette);
    for (KUInt32 i = 0; i < length; ++i, entry += entryBytes) {
        double delta[4];
        for (int c = 0; c < channels; ++c)
            delta[c] = KChannelValue(entry + c * channelBytes, dataType, bits) - target[c];
        double d = (delta[0] * delta[0] + delta[1] * delta[1]) + delta[2] * delta[2];
        if (hasAlpha) d += delta[3] * delta[3];
        // The strict comparison lets the first of several equally near entries win. For the value
        // (100, 100, 100), black is at 30000 and (128, 128, 128) at 3 * 28 * 28 = 2352, so the
        // gray entry is taken.
        if (d < best) {
            best = d;
            *pIndex = i;
        }
    }
    return 0;
}

}  // extern "C"

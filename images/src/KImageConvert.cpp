// Image conversion: the rectangle conversion that every change of pixel
// format goes through, the converting constructor and its public forms,
// conversion into caller memory, the row converter over an image, and views.
#include "KImageInternal.hpp"

#include "KMemory.h"
#include "KPalette.h"
#include "internal/KOwners.hpp"

#include <algorithm>
#include <cstring>

using namespace Vantor::Internal;

namespace {

// Converts pixel rectangles between formats and builds new images, filled caller buffers and
// shared-memory views on top of that. Each side of a conversion is described by a KPixelRectSide,
// made from an image or from raw memory, and KPixelRectConvert drives a row converter from one
// side to the other. The creating functions pass through KImageCreateConverted, which first makes
// the empty image and then fills it. KImageCreateView avoids the conversion where the stored bits
// can be read under the new format, and otherwise falls back to a converted copy if the caller
// permits it. The raw-memory forms receive no buffer sizes, so their callers must guarantee them.
struct KConverterHolder {
    KPixelConverter *Converter = nullptr;
    // Runs on each return after the holder is declared, so neither a failed row nor a failed
    // creation needs its own clean-up.
    ~KConverterHolder() { KPixelConverterFree(Converter); }
};

// The sums are 64-bit so they cannot wrap. In an image 100 wide, left 60 with width 40 gives 100
// and is inside; width 41 is outside.
bool KRectOutside(const KImage *image, KUInt32 left, KUInt32 top, KUInt32 width, KUInt32 height) {
    return uint64_t(left) + width > image->Width || uint64_t(top) + height > image->Height;
}

// Only gathers the pointers; nothing is copied, so range, palette and plane array must stay valid
// while the side is used. Null range and palette pointers are passed on as they are.
KPixelRectSide KDataSide(KPixelFormat format, const void *pMinValue, const void *pMaxValue, const void *pPalette,
                         KUInt32 paletteLength, KUInt32 stride, const void *const *planes, KUInt32 x, KUInt32 y) {
    return KPixelRectSide{format, pMinValue, pMaxValue, pPalette, paletteLength, stride, planes, x, y};
}

bool KIsPlanarMultiChannel(KPixelFormat format) {
    return K_PIXEL_FORMAT_IS_PLANAR(format) && K_PIXEL_FORMAT_CHANNEL_COUNT(format) > 1;
}

// Callers whose parameter is called hImage pass that name, so the check is made under the name
// their own caller knows.
KResult KCheckSrcImage(HKImage hSrcImage, const wchar_t *name = L"hSrcImage") {
    KErrorClear();
    return KCheckHandle(hSrcImage, KImageTypeOf(), name);
}

// A copy of an image in another format and range, then labelled with the
// natural range of that format (the view functions' fallback).
KResult KCreateRelabelledCopy(const KImage *src, KPixelFormat format, const void *pMinValue,
                              const void *pMaxValue, HKImage *pImage) {
    HKImage copy = nullptr;
    // The pixels are scaled to the requested range first. No palette is passed, so an indexed
    // result gets one derived from the source.
    if (KResult r = KImageCreateConverted(format, pMinValue, pMaxValue, nullptr, 0, src->Width, src->Height, 0,
                                          src->HorzResolution, src->VertResolution, 0, 0, KImageSide(src), false,
                                          src->Width, src->Height, KMatchMode::FromPalette, &copy);
        r < 0)
        return r;
    // Has to follow the conversion: it changes only the label, whereas resetting earlier would
    // change the values written. If it fails, the copy is freed and *pImage stays unwritten.
    if (KResult r = KImageResetRange(KImageCast(copy)); r < 0) {
        KObjectFree(copy);
        return r;
    }
    *pImage = copy;
    return 0;
}

}  // namespace

namespace Vantor::Internal {

// Describes the image in place, beginning at pixel (x, y). The side points into the image and must
// not outlive it.
KPixelRectSide KImageSide(const KImage *image, KUInt32 x, KUInt32 y) {
    return KPixelRectSide{image->PixelFormat, image->MinValue,    image->MaxValue,
                          image->Palette,     image->PaletteLength, image->Stride,
                          const_cast<const void *const *>(image->Planes), x, y};
}

// Converts a width by height rectangle, row by row. Where the converter's output fits the
// destination exactly it writes there directly; otherwise each row goes to a temporary row first,
// and only the pixels of the rectangle are carried over. No bounds are checked, as a side does not
// know its size. If a row fails, the rows before it stay written.
KResult KPixelRectConvert(const KPixelRectSide &dst, const KPixelRectSide &src, KUInt32 width, KUInt32 height,
                          KBool matchColors) {
    if (!KPixelFormatIsValid(dst.Format) || !KPixelFormatIsValid(src.Format)) return KSetError(KE_Argument);
    if (!dst.Planes || !src.Planes) return KSetError(KE_ArgumentNull);
    const KUInt32 dstPlaneCount = KImagePlaneCount(dst.Format), srcPlaneCount = KImagePlaneCount(src.Format);
    for (KUInt32 i = 0; i < dstPlaneCount; ++i)
        if (!dst.Planes[i]) return KSetError(KE_Argument);
    for (KUInt32 i = 0; i < srcPlaneCount; ++i)
        if (!src.Planes[i]) return KSetError(KE_Argument);
    // An empty rectangle succeeds without work, but only after formats and planes have passed
    // their checks.
    if (width == 0 || height == 0) return 0;

    const uint64_t bs = KImageBitsPerPixel(src.Format), bd = KImageBitsPerPixel(dst.Format);
    // A sub-byte source starts at the first pixel of its byte; the `lead`
    // pixels in front of the rectangle are converted and dropped.
    const uint64_t xs = bs < 8 ? ((bs * src.X) & ~uint64_t(7)) / bs : src.X;
    // For a 1-bit source with X = 13, xs is 8 and lead is 5. With 4 bits and X = 3, bit 12 rounds
    // down to 8, so xs is 2 and lead is 1. From 8 bits up, lead is 0.
    const uint64_t lead = src.X - xs;
    const uint64_t rowWidth = lead + width;
    // The same rounding on the destination side: at 1 bit, X = 10 gives xd = 8 and an offset of 2
    // pixels within that byte.
    const uint64_t xd = bd < 8 ? ((bd * dst.X) & ~uint64_t(7)) / bd : dst.X;
    const uint64_t dstPixelOffset = dst.X - xd;  // the rectangle's first pixel within the first byte
    const bool dstStartsOnByte = (bd * dst.X) % 8 == 0;
    // Whole bytes can be copied only if a pixel that starts a byte in the converted row also
    // starts one in the destination. From 8 bits up this holds for every pixel; below that, both
    // rows must begin on a byte.
    const bool aligned = bd >= 8 || (lead == 0 && dstStartsOnByte);
    // At 1 bit, an aligned row of 13 pixels has one whole byte, and 5 pixels are left for the
    // merge below. At 24 bits, the same row is 39 whole bytes and nothing is left.
    const uint64_t wholeBytes = aligned ? (bd * width) / 8 : 0;
    // Writing directly would go wrong in three cases: leading pixels would land in front of the
    // rectangle, a start within a byte cannot be addressed, and a partly used last byte would lose
    // its neighbouring pixels.
    const bool useTemp = lead != 0 || !dstStartsOnByte || (bd * width) % 8 != 0;
    const uint64_t tempBytes = KImageRowBytes(rowWidth, bd);
    // The converter takes a 32-bit width and the temporary row a 32-bit size; the casts below
    // depend on this test.
    if (rowWidth > UINT32_MAX || tempBytes > UINT32_MAX) return KSetError(KE_ArgumentOutOfRange);

    const void *srcRows[K_IMAGE_MAX_PLANES] = {};
    KByte *dstRows[K_IMAGE_MAX_PLANES] = {};
    // xs lies on a byte boundary for sub-byte formats, so the bit offset divides evenly. At 1 bit
    // with Y = 2, stride 4 and xs = 8, the row starts at byte 8 + 1 = 9.
    for (KUInt32 i = 0; i < srcPlaneCount; ++i)
        srcRows[i] = static_cast<const KByte *>(src.Planes[i]) + uint64_t(src.Y) * src.Stride + (bs * xs + 7) / 8;
    // Both sides share one struct with const planes; the cast is for the destination, the side
    // that gets written. For a start within a byte, the pointer addresses the byte that holds the
    // first pixel.
    for (KUInt32 i = 0; i < dstPlaneCount; ++i)
        dstRows[i] = static_cast<KByte *>(const_cast<void *>(dst.Planes[i])) + uint64_t(dst.Y) * dst.Stride +
                     (bd * xd + 7) / 8;

    KBlockOwner temp[K_IMAGE_MAX_PLANES];
    void *converterRows[K_IMAGE_MAX_PLANES] = {};
    for (KUInt32 i = 0; i < dstPlaneCount; ++i) {
        // One temporary row per destination plane, reused for every row of the rectangle.
        if (useTemp) {
            if (KResult r = KAlloc(static_cast<KSizeType>(tempBytes), temp[i].Out()); r < 0) return KImagePass(r);
            converterRows[i] = temp[i].Get();
        } else {
            converterRows[i] = dstRows[i];
        }
    }

    KConverterHolder holder;
    // A destination stride of 0 makes the converter write each row over the same temporary row.
    // With direct output it gets the real stride and steps through the destination by itself,
    // which is why the loop below does no pointer work in that case.
    if (KResult r = KPixelConverterCreate(dst.Format, dst.MinValue, dst.MaxValue, dst.Palette, dst.PaletteLength,
                                          converterRows, useTemp ? 0 : KInt64(dst.Stride), src.Format, src.MinValue,
                                          src.MaxValue, src.Palette, src.PaletteLength, srcRows, src.Stride,
                                          static_cast<KUInt32>(rowWidth), matchColors, &holder.Converter);
        r < 0)
        return KImagePass(r);

    // Skips the dropped pixels in the temporary row: one leading pixel of a 4-bit source is 3
    // bytes in a 24-bit result. For sub-byte results this matters only when lead is 0, as
    // wholeBytes is 0 otherwise.
    const uint64_t leadBytes = (bd * lead) / 8;
    // Index, within the converted row, of the first pixel that the byte copy does not cover. For
    // 13 aligned 1-bit pixels it is 8, so pixels 8 to 12 are merged. If the whole row was copied
    // it equals rowWidth and the merge loop does not run.
    const uint64_t firstMerged = lead + (bd ? wholeBytes * 8 / bd : 0);
    for (KUInt32 row = 0; row < height; ++row) {
        if (KResult r = KPixelConverterConvertRow(holder.Converter); r < 0) return KImagePass(r);
        // The converter has already written this row in place and moved on.
        if (!useTemp) continue;
        if (wholeBytes)
            for (KUInt32 i = 0; i < dstPlaneCount; ++i)
                std::memcpy(dstRows[i], temp[i].As<KByte>() + leadBytes, wholeBytes);
        // Pixels left after the whole bytes: field by field into plane 0
        // (sub-byte formats have one plane), the neighbours kept.
        const unsigned b = static_cast<unsigned>(bd);
        // Subtracting lead turns an index of the converted row into one of the rectangle. With
        // lead 5 and a destination offset of 2, pixel 5 of the temporary row goes to field 2 of
        // the destination byte.
        for (uint64_t k = firstMerged; k < rowWidth; ++k)
            KWriteField(dstRows[0], dstPixelOffset + (k - lead), b, KReadField(temp[0].As<KByte>(), k, b));
        for (KUInt32 i = 0; i < dstPlaneCount; ++i) dstRows[i] += dst.Stride;
    }
    return 0;
}

// Makes an image of width by height and fills the rectangle at (dstX, dstY) from src. With
// sourceIsResult set, src is raw memory already in the format, range and palette of the result, so
// only its stride, planes and position count. matchMode has a say only in the other case. A stride
// of 0 gives the new image the default one, whereas src must state its own.
KResult KImageCreateConverted(KPixelFormat pixelFormat, const void *pMinValue, const void *pMaxValue,
                              const void *pPalette, KUInt32 paletteLength, KUInt32 width, KUInt32 height,
                              KUInt32 stride, KSingle horzResolution, KSingle vertResolution, KUInt32 dstX,
                              KUInt32 dstY, const KPixelRectSide &src, bool sourceIsResult, KUInt32 rectWidth,
                              KUInt32 rectHeight, KMatchMode matchMode, HKImage *pImage) {
    if (src.Stride == 0) return KSetError(KE_Argument);
    if (!src.Planes) return KSetError(KE_ArgumentNull);
    // Checked before the image is made, because KPixelRectConvert knows no bounds and would write
    // past the new planes.
    if (uint64_t(dstX) + rectWidth > width || uint64_t(dstY) + rectHeight > height)
        return KSetError(KE_ArgumentOutOfRange);
    if (!pImage) return KSetError(KE_ArgumentNull);

    // Lets the new image derive its palette from the source when the caller gives none of his own.
    const KImagePaletteSource paletteSource = {src.Format, src.MinValue, src.MaxValue, src.Palette,
                                               src.PaletteLength};
    HKImage hImage = nullptr;
    KBool paletteFlag = KFalse;
    // No planes are passed, so the new image allocates and owns its memory. On failure *pImage has
    // been nulled already.
    if (KResult r = KImageCreateInternal(pixelFormat, pMinValue, pMaxValue, horzResolution, vertResolution,
                                         pPalette, paletteLength, width, height, stride, nullptr, KFalse,
                                         sourceIsResult ? nullptr : &paletteSource, pImage, &paletteFlag);
        r < 0)
        return r;
    // The handle is taken back until the pixels are converted, so the caller never gets an image
    // that was only partly filled.
    hImage = *pImage;
    *pImage = nullptr;
    KImage *image = KImageCast(hImage);

    KPixelRectSide from = src;
    KBool matchColors = paletteFlag;
    // Settles how indices are treated. The flag from the palette set-up is the starting point; raw
    // memory in the result's format and exact copies switch matching off, and an indexed source
    // with more entries than the result switches it on. For example, a 256-entry source cannot
    // keep its indices in a 16-entry palette.
    if (sourceIsResult) {
        // The caller's memory is in the result's own format, range and palette.
        from = KImageSide(image, src.X, src.Y);
        // Stride and planes are replaced after KImageSide, which filled in those of the new image;
        // otherwise it would be converted onto itself.
        from.Stride = src.Stride;
        from.Planes = src.Planes;
        matchColors = KFalse;
    } else if (matchMode == KMatchMode::Exact) {
        matchColors = KFalse;
    } else if (K_PIXEL_FORMAT_IS_INDEXED(pixelFormat) && K_PIXEL_FORMAT_IS_INDEXED(src.Format) &&
               src.PaletteLength > image->PaletteLength) {
        // The source palette did not fit and a default palette took its
        // place: its indices mean other colours, so match by colour.
        matchColors = KTrue;
    }
    // On failure the new image is freed and the caller's handle stays null.
    if (KResult r = KPixelRectConvert(KImageSide(image, dstX, dstY), from, rectWidth, rectHeight, matchColors);
        r < 0) {
        KObjectFree(hImage);
        return KImagePass(r);
    }
    *pImage = hImage;
    return 0;
}

}  // namespace Vantor::Internal

extern "C" {

// ---- creation by conversion ------------------------------------------------------

KResult KImageCreateFromImageEx(KPixelFormat pixelFormat, const void *pMinValue, const void *pMaxValue,
                                const void *pPalette, KUInt32 paletteLength, KUInt32 stride,
                                KSingle horzResolution, KSingle vertResolution, HKImage hSrcImage,
                                HKImage *pImage) {
    if (KResult r = KCheckSrcImage(hSrcImage)) return r;
    const KImage *src = KImageCast(hSrcImage);
    // The full source is converted, so the result has its size; only format, range, palette,
    // stride and resolution are the caller's choice.
    return KImageCreateConverted(pixelFormat, pMinValue, pMaxValue, pPalette, paletteLength, src->Width,
                                 src->Height, stride, horzResolution, vertResolution, 0, 0, KImageSide(src), false,
                                 src->Width, src->Height, KMatchMode::FromPalette, pImage);
}

KResult KImageCreateFromImage(KPixelFormat pixelFormat, KUInt32 stride, HKImage hSrcImage, HKImage *pImage) {
    // Needed before the call although that checks again, since the resolutions are read from the
    // source here.
    if (KResult r = KCheckSrcImage(hSrcImage)) return r;
    const KImage *src = KImageCast(hSrcImage);
    return KImageCreateFromImageEx(pixelFormat, nullptr, nullptr, nullptr, 0, stride, src->HorzResolution,
                                   src->VertResolution, hSrcImage, pImage);
}

// Reads nothing from the source itself, so the handle check is left to the called function.
KResult KImageCreateFromImageWithResolution(KPixelFormat pixelFormat, KUInt32 stride, KSingle horzResolution,
                                            KSingle vertResolution, HKImage hSrcImage, HKImage *pImage) {
    return KImageCreateFromImageEx(pixelFormat, nullptr, nullptr, nullptr, 0, stride, horzResolution,
                                   vertResolution, hSrcImage, pImage);
}

// An exact copy: indices are kept, so a palette that holds one colour twice
// keeps both entries in use.
KResult KImageClone(HKImage hImage, HKImage *pImage) {
    if (KResult r = KCheckSrcImage(hImage, L"hImage")) return r;
    const KImage *src = KImageCast(hImage);
    // The copy owns its pixels even if the source only borrows them, and it takes over the
    // source's stride. Cloning a 10-pixel-wide part of an image with a stride of 4000 therefore
    // allocates 4000 bytes per row.
    return KImageCreateConverted(src->PixelFormat, src->MinValue, src->MaxValue, src->Palette, src->PaletteLength,
                                 src->Width, src->Height, src->Stride, src->HorzResolution, src->VertResolution, 0,
                                 0, KImageSide(src), false, src->Width, src->Height, KMatchMode::Exact, pImage);
}

// The rectangle becomes the whole new image. Its left edge may be any pixel, even inside a byte of
// a sub-byte source, because the pixels are converted and not just pointed to as in
// KImageCreateFromImagePartEx.
KResult KImageCreateFromImageRectEx(KPixelFormat pixelFormat, const void *pMinValue, const void *pMaxValue,
                                    const void *pPalette, KUInt32 paletteLength, KUInt32 stride,
                                    KSingle horzResolution, KSingle vertResolution, HKImage hSrcImage,
                                    KUInt32 left, KUInt32 top, KUInt32 width, KUInt32 height, HKImage *pImage) {
    if (KResult r = KCheckSrcImage(hSrcImage)) return r;
    const KImage *src = KImageCast(hSrcImage);
    // An empty rectangle passes this test but is refused later, as an image must not have a width
    // or height of 0.
    if (KRectOutside(src, left, top, width, height)) return KSetError(KE_ArgumentOutOfRange);
    return KImageCreateConverted(pixelFormat, pMinValue, pMaxValue, pPalette, paletteLength, width, height, stride,
                                 horzResolution, vertResolution, 0, 0, KImageSide(src, left, top), false, width,
                                 height, KMatchMode::FromPalette, pImage);
}

KResult KImageCreateFromImageRectWithFormatAndResolution(KPixelFormat pixelFormat, KUInt32 stride,
                                                         KSingle horzResolution, KSingle vertResolution,
                                                         HKImage hSrcImage, KUInt32 left, KUInt32 top,
                                                         KUInt32 width, KUInt32 height, HKImage *pImage) {
    return KImageCreateFromImageRectEx(pixelFormat, nullptr, nullptr, nullptr, 0, stride, horzResolution,
                                       vertResolution, hSrcImage, left, top, width, height, pImage);
}

KResult KImageCreateFromImageRectWithFormat(KPixelFormat pixelFormat, KUInt32 stride, HKImage hSrcImage,
                                            KUInt32 left, KUInt32 top, KUInt32 width, KUInt32 height,
                                            HKImage *pImage) {
    // Validates the handle before the source's resolutions are read for the call below.
    if (KResult r = KCheckSrcImage(hSrcImage)) return r;
    const KImage *src = KImageCast(hSrcImage);
    return KImageCreateFromImageRectEx(pixelFormat, nullptr, nullptr, nullptr, 0, stride, src->HorzResolution,
                                       src->VertResolution, hSrcImage, left, top, width, height, pImage);
}

// Source and result have the same width and height, and both ranges are left to the formats'
// defaults. The source must hold height rows of srcStride bytes in every plane.
KResult KImageCreateConvertedFromData(KPixelFormat pixelFormat, KUInt32 width, KUInt32 height, KUInt32 stride,
                                      KSingle horzResolution, KSingle vertResolution, KPixelFormat srcPixelFormat,
                                      KUInt32 srcStride, const void *const *arSrcPlanes, HKImage *pImage) {
    KErrorClear();
    return KImageCreateConverted(pixelFormat, nullptr, nullptr, nullptr, 0, width, height, stride, horzResolution,
                                 vertResolution, 0, 0,
                                 KDataSide(srcPixelFormat, nullptr, nullptr, nullptr, 0, srcStride, arSrcPlanes, 0, 0),
                                 false, width, height, KMatchMode::FromPalette, pImage);
}

// Copies a rectangle of caller memory that is already in the result's format. The given range and
// palette label the new image, and the pixel values are taken as being in them, so nothing is
// rescaled. The caller must make sure that left + width and top + height stay within his buffer.
KResult KImageCreateCopyFromDataRectEx(KPixelFormat pixelFormat, const void *pMinValue, const void *pMaxValue,
                                       const void *pPalette, KUInt32 paletteLength, KUInt32 width, KUInt32 height,
                                       KUInt32 stride, KSingle horzResolution, KSingle vertResolution,
                                       KUInt32 srcStride, const void *const *arSrcPlanes, KUInt32 left, KUInt32 top,
                                       HKImage *pImage) {
    KErrorClear();
    if (!arSrcPlanes) return KSetError(KE_ArgumentNull);
    // The null range and palette in the side are placeholders: sourceIsResult is true, so
    // KImageCreateConverted replaces them with those of the new image.
    return KImageCreateConverted(pixelFormat, pMinValue, pMaxValue, pPalette, paletteLength, width, height, stride,
                                 horzResolution, vertResolution, 0, 0,
                                 KDataSide(pixelFormat, nullptr, nullptr, nullptr, 0, srcStride, arSrcPlanes, left,
                                           top),
                                 true, width, height, KMatchMode::Exact, pImage);
}

KResult KImageCreateCopyFromDataEx(KPixelFormat pixelFormat, const void *pMinValue, const void *pMaxValue,
                                   const void *pPalette, KUInt32 paletteLength, KUInt32 width, KUInt32 height,
                                   KUInt32 stride, KSingle horzResolution, KSingle vertResolution,
                                   KUInt32 srcStride, const void *const *arSrcPlanes, HKImage *pImage) {
    return KImageCreateCopyFromDataRectEx(pixelFormat, pMinValue, pMaxValue, pPalette, paletteLength, width,
                                          height, stride, horzResolution, vertResolution, srcStride, arSrcPlanes,
                                          0, 0, pImage);
}

// Takes a single pixel pointer and therefore refuses formats with several planes; those go through
// KImageCreateCopyFromDataRectEx.
KResult KImageCreateCopyFromDataRect(KPixelFormat pixelFormat, KUInt32 width, KUInt32 height, KUInt32 stride,
                                     KSingle horzResolution, KSingle vertResolution, KUInt32 srcStride,
                                     const void *pSrcPixels, KUInt32 left, KUInt32 top, HKImage *pImage) {
    KErrorClear();
    if (KIsPlanarMultiChannel(pixelFormat)) return KSetError(KE_Argument);
    if (!pSrcPixels) return KSetError(KE_ArgumentNull);
    const void *planes[1] = {pSrcPixels};
    return KImageCreateCopyFromDataRectEx(pixelFormat, nullptr, nullptr, nullptr, 0, width, height, stride,
                                          horzResolution, vertResolution, srcStride, planes, left, top, pImage);
}

KResult KImageCreateCopyFromData(KPixelFormat pixelFormat, KUInt32 width, KUInt32 height, KUInt32 stride,
                                 KSingle horzResolution, KSingle vertResolution, KUInt32 srcStride,
                                 const void *pSrcPixels, HKImage *pImage) {
    return KImageCreateCopyFromDataRect(pixelFormat, width, height, stride, horzResolution, vertResolution,
                                        srcStride, pSrcPixels, 0, 0, pImage);
}

// ---- conversion into caller memory -------------------------------------------------

KResult KImageCopyRectToDataEx(HKImage hImage, KUInt32 left, KUInt32 top, KUInt32 width, KUInt32 height,
                               KPixelFormat dstPixelFormat, const void *pDstMinValue, const void *pDstMaxValue,
                               const void *pDstPalette, KUInt32 dstPaletteLength, KUInt32 dstStride,
                               void *const *arDstPlanes, KUInt32 dstLeft, KUInt32 dstTop, KBool matchColors) {
    if (KResult r = KCheckSrcImage(hImage, L"hImage")) return r;
    const KImage *image = KImageCast(hImage);
    // Covers only the source. The destination's size is not known here, so the caller answers for
    // the room behind dstLeft and dstTop. An empty rectangle is fine and copies nothing.
    if (KRectOutside(image, left, top, width, height)) return KSetError(KE_ArgumentOutOfRange);
    // In a sub-byte destination, pixels that share a byte with the edge of the rectangle keep
    // their values.
    return KPixelRectConvert(KDataSide(dstPixelFormat, pDstMinValue, pDstMaxValue, pDstPalette, dstPaletteLength,
                                       dstStride, const_cast<const void *const *>(arDstPlanes), dstLeft, dstTop),
                             KImageSide(image, left, top), width, height, matchColors);
}

// Writes the whole image with the destination's default range, no palette and no colour matching.
// Each plane must have room for the image's height at the given stride.
KResult KImageCopyToData(HKImage hImage, KPixelFormat pixelFormat, KUInt32 stride, void *const *arPlanes) {
    if (KResult r = KCheckSrcImage(hImage, L"hImage")) return r;
    const KImage *image = KImageCast(hImage);
    return KImageCopyRectToDataEx(hImage, 0, 0, image->Width, image->Height, pixelFormat, nullptr, nullptr, nullptr,
                                  0, stride, arPlanes, 0, 0, KFalse);
}

// Works on caller memory at both ends and creates no image. Source and destination start at their
// first pixel.
KResult KPixelDataConvertRows(KPixelFormat dstPixelFormat, KUInt32 dstStride, void *const *arDstPlanes,
                              KPixelFormat srcPixelFormat, KUInt32 srcStride, const void *const *arSrcPlanes,
                              KUInt32 width, KUInt32 height) {
    KErrorClear();
    return KPixelRectConvert(KDataSide(dstPixelFormat, nullptr, nullptr, nullptr, 0, dstStride,
                                       const_cast<const void *const *>(arDstPlanes), 0, 0),
                             KDataSide(srcPixelFormat, nullptr, nullptr, nullptr, 0, srcStride, arSrcPlanes, 0, 0),
                             width, height, KFalse);
}

// Leaves the row loop to the caller, who gets one row per KPixelConverterConvertRow and frees the
// converter with KPixelConverterFree. The image's height is not passed on, so the caller has to
// stop after that many rows. The image must live as long as rows are read from it.
KResult KImageCreateRowConverter(HKImage hImage, KPixelFormat dstPixelFormat, const void *pDstMinValue,
                                 const void *pDstMaxValue, const void *pDstPalette, KUInt32 dstPaletteLength,
                                 void *const *arDstPlanes, KInt64 dstStride, KBool matchColors,
                                 KPixelConverter **pConverter) {
    if (KResult r = KCheckSrcImage(hImage, L"hImage")) return r;
    if (KResult r = KCheckNotNull(pConverter, L"pConverter")) return r;
    const KImage *image = KImageCast(hImage);
    // The signed 64-bit stride goes to the converter unchanged; 0 keeps writing to the same row,
    // as KPixelRectConvert does with its temporary rows.
    return KImagePass(KPixelConverterCreate(dstPixelFormat, pDstMinValue, pDstMaxValue, pDstPalette,
                                            dstPaletteLength, arDstPlanes, dstStride, image->PixelFormat,
                                            image->MinValue, image->MaxValue, image->Palette, image->PaletteLength,
                                            const_cast<const void *const *>(image->Planes), image->Stride,
                                            image->Width, matchColors, pConverter));
}

// ---- views ---------------------------------------------------------------------------

KResult KImageCreateView(HKImage hSrcImage, KPixelFormat pixelFormat, const void *pMinValue,
                         const void *pMaxValue, KBool viewRequired, KBool viewAllowed, HKImage *pImage) {
    // Tries to present the source's memory under another format without converting it.
    // viewRequired makes an impossible view an error, viewAllowed lets it fall back to a copy, and
    // with neither a copy is made at once. A view shares the pixels, so the source has to outlive
    // it, while a copy stands alone. *pImage is written only on success.
    KErrorClear();
    if (!hSrcImage || !pImage) return KSetError(KE_ArgumentNull);
    if (!KObjectHasType(KImageTypeOf(), hSrcImage)) return KSetError(KE_Argument);
    if (!KPixelFormatIsValid(pixelFormat)) return KSetError(KE_Argument);
    const KImage *src = KImageCast(hSrcImage);

    // The requested bounds with nulls filled in by the format's own, so the comparisons below
    // always have two real values.
    KBlockOwner minValue, maxValue;
    if (KResult r = KPixelFormatMakeMinValue(minValue.Out(), pMinValue, pixelFormat); r < 0) return KImagePass(r);
    if (KResult r = KPixelFormatMakeMaxValue(maxValue.Out(), pMaxValue, pixelFormat); r < 0) return KImagePass(r);
    if (!viewRequired && !viewAllowed) return KCreateRelabelledCopy(src, pixelFormat, minValue.Get(), maxValue.Get(), pImage);

    const KPixelFormat srcFormat = src->PixelFormat;
    bool possible = false, reverse = false;
    // A view cannot rescale, so under the same format it is possible only if both bounds agree
    // with the source's.
    if (pixelFormat == srcFormat) {
        KBool minEqual = KFalse, maxEqual = KFalse;
        if (KResult r = KPixelValuesEqual(minValue.Get(), src->MinValue, srcFormat, &minEqual); r < 0)
            return KImagePass(r);
        if (KResult r = KPixelValuesEqual(maxValue.Get(), src->MaxValue, srcFormat, &maxEqual); r < 0)
            return KImagePass(r);
        possible = minEqual && maxEqual;
    }
    // Also reached by an indexed source of the same format whose range differs, since its pixels
    // are indices and do not depend on the range.
    if (!possible && K_PIXEL_FORMAT_IS_INDEXED(pixelFormat)) {
        if (K_PIXEL_FORMAT_IS_INDEXED(srcFormat)) {
            // Equal index width is enough: the stored indices stay valid, and the palette is made
            // anew for the target's entry format.
            possible = K_PIXEL_FORMAT_INDEX_BITS(pixelFormat) == K_PIXEL_FORMAT_INDEX_BITS(srcFormat);
        } else if (K_PIXEL_FORMAT_LAYOUT(srcFormat) == 1 && K_PIXEL_FORMAT_ALPHA_CODE(srcFormat) == 0 &&
                   K_PIXEL_FORMAT_DATA_TYPE(srcFormat) == 0 &&
                   K_PIXEL_FORMAT_BITS_PER_CHANNEL(srcFormat) == K_PIXEL_FORMAT_INDEX_BITS(pixelFormat)) {
            // Natural or inverted natural range of the gray source.
            KBlockOwner naturalMin, naturalMax;
            // The source's bounds are compared with these two both ways round, because a gray
            // value can serve as a palette index only if the range spans the whole format.
            if (KResult r = KPixelFormatMakeMinValue(naturalMin.Out(), nullptr, srcFormat); r < 0)
                return KImagePass(r);
            if (KResult r = KPixelFormatMakeMaxValue(naturalMax.Out(), nullptr, srcFormat); r < 0)
                return KImagePass(r);
            KBool minIsMin = KFalse, maxIsMax = KFalse, minIsMax = KFalse, maxIsMin = KFalse;
            KPixelValuesEqual(src->MinValue, naturalMin.Get(), srcFormat, &minIsMin);
            KPixelValuesEqual(src->MaxValue, naturalMax.Get(), srcFormat, &maxIsMax);
            KPixelValuesEqual(src->MinValue, naturalMax.Get(), srcFormat, &minIsMax);
            KPixelValuesEqual(src->MaxValue, naturalMin.Get(), srcFormat, &maxIsMin);
            // If the natural range is 0 to 255, a source labelled 0 to 255 or 255 to 0 qualifies,
            // while 10 to 200 does not.
            possible = (minIsMin && maxIsMax) || (minIsMax && maxIsMin);
            // Set only for the inverted case; the palette is then turned round after the view
            // exists.
            reverse = !(minIsMin && maxIsMax) && possible;
        }
    }
    // A required view ends in an error here; a merely allowed one becomes a converted copy, which
    // is the only way left.
    if (!possible) {
        if (viewRequired) return KSetError(KE_Argument);
        return KCreateRelabelledCopy(src, pixelFormat, minValue.Get(), maxValue.Get(), pImage);
    }

    KBlockOwner palette;
    KUInt32 paletteLength = 0;
    KBool matchColors = KFalse;
    // Made before the view because KImageCreateFromDataEx refuses an indexed format without a
    // palette. The source side lets it be derived from the source's own palette or gray range.
    if (KResult r = KPaletteInit(pixelFormat, minValue.Get(), maxValue.Get(), nullptr, 0, srcFormat,
                                 src->MinValue, src->MaxValue, src->Palette, src->PaletteLength, palette.Out(),
                                 &paletteLength, &matchColors);
        r < 0)
        return KImagePass(r);
    // The view keeps the made range: for the same format it is the source's
    // own, for indexed views the range of the palette entries.
    HKImage view = nullptr;
    // Hands over the source's planes and stride with ownsPixels KFalse, so disposing of the view
    // leaves the pixels alone.
    if (KResult r = KImageCreateFromDataEx(pixelFormat, minValue.Get(), maxValue.Get(), palette.Get(),
                                           paletteLength, src->Width, src->Height, src->Stride,
                                           src->HorzResolution, src->VertResolution, src->Planes, KFalse, &view);
        r < 0)
        return KImagePass(r);
    // The shared pixels must not be changed, so the inversion is done in the view's own palette:
    // index 0 gets what was the last entry.
    if (reverse) {
        KImage *image = KImageCast(view);
        const size_t entryBytes = K_PIXEL_FORMAT_VALUE_SIZE(K_PIXEL_FORMAT_ENTRY_FORMAT(pixelFormat));
        KByte *entries = static_cast<KByte *>(image->Palette);
        // Swaps from both ends towards the middle. With 4 entries, i = 0 and j = 4 swap entries 0
        // and 3, i = 1 and j = 3 swap entries 1 and 2, and i = 2 ends the loop. A middle entry of
        // an odd count stays in place.
        for (KUInt32 i = 0, j = image->PaletteLength; i + 1 < j; ++i, --j)
            std::swap_ranges(entries + i * entryBytes, entries + (i + 1) * entryBytes, entries + (j - 1) * entryBytes);
    }
    *pImage = view;
    return 0;
}

// Looks at a single-value source as indices of the same width. Pixels are never copied: if the
// view is impossible the call fails.
KResult KImageCreateIndexedView(HKImage hSrcImage, const void *pMinValue, const void *pMaxValue, HKImage *pImage) {
    KErrorClear();
    if (!hSrcImage) return KSetError(KE_ArgumentNull);
    if (!KObjectHasType(KImageTypeOf(), hSrcImage)) return KSetError(KE_Argument);
    const KPixelFormat format = KImageCast(hSrcImage)->PixelFormat;
    KPixelFormat target = 0;
    // Formats with another layout are mapped to 0 and so share the error of unsupported widths
    // such as 16 bits.
    switch (K_PIXEL_FORMAT_LAYOUT(format) == 1 ? K_PIXEL_FORMAT_BITS_PER_CHANNEL(format) : 0) {
        case 1: target = K_PIXEL_FORMAT_INDEXED_1; break;
        case 2: target = K_PIXEL_FORMAT_INDEXED_2; break;
        case 4: target = K_PIXEL_FORMAT_INDEXED_4; break;
        case 8: target = K_PIXEL_FORMAT_INDEXED_8; break;
        default: return KSetError(KE_Argument);
    }
    // The width alone does not settle it; KImageCreateView still tests alpha, data type and range
    // of the source, and also catches a null pImage.
    return KImageCreateView(hSrcImage, target, pMinValue, pMaxValue, KTrue, KTrue, pImage);
}

}  // extern "C"

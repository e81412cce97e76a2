// The image object: type records, the common constructor, creation over new
// or borrowed memory, and the getters.
#include "KImageInternal.hpp"

#include "KMemory.h"
#include "KPalette.h"

#include <cstring>

using namespace Vantor::Internal;

namespace {

// Creates, reads and frees image objects whose pixels are either allocated here or borrowed from
// the caller or another image. The public creation functions check what is special to their form
// and end in KImageCreateInternal, which validates sizes, builds the object with its range and
// palette, and then attaches or allocates the planes. The OwnsPixels flag set there decides in
// KImageDispose whether the planes are freed. Images cut out of other memory only shift plane
// pointers, so that memory has to outlive them.
constexpr KType kImageType = {L"KImage", KObjectTypeOf, KFalse, sizeof(KImage), 0, KImageDispose, 0,
                              nullptr, nullptr, nullptr};
// The three special types name KImageTypeOf where kImageType names KObjectTypeOf, and the getters
// rely on a check against KImageTypeOf() accepting them too. They add no fields, hence the same
// size and dispose function.
constexpr KType kGrayscaleImageType = {L"KGrayscaleImage", KImageTypeOf, KFalse, sizeof(KImage), 0,
                                       KImageDispose, 0, nullptr, nullptr, nullptr};
constexpr KType kMonochromeImageType = {L"KMonochromeImage", KImageTypeOf, KFalse, sizeof(KImage), 0,
                                        KImageDispose, 0, nullptr, nullptr, nullptr};
constexpr KType kRgbImageType = {L"KRgbImage", KImageTypeOf, KFalse, sizeof(KImage), 0, KImageDispose, 0,
                                 nullptr, nullptr, nullptr};

// Only these three exact formats get a type of their own; any other, an indexed one for example,
// becomes a plain KImage.
HKType KImageTypeForFormat(KPixelFormat format) {
    switch (format) {
        case K_PIXEL_FORMAT_GRAYSCALE: return &kGrayscaleImageType;
        case K_PIXEL_FORMAT_MONOCHROME: return &kMonochromeImageType;
        case K_PIXEL_FORMAT_RGB: return &kRgbImageType;
        default: return &kImageType;
    }
}

// Handle check for the getters: the image, then the out-argument.
template <typename T>
KResult KCheckGetter(HKImage hImage, T *pValue) {
    // Cleared first, so that an error left by an earlier call is not taken for one of this getter.
    KErrorClear();
    if (KResult r = KCheckHandle(hImage, KImageTypeOf(), L"hImage")) return r;
    return KCheckNotNull(pValue, L"pValue");
}

// The getters of the image's own fields.
template <typename T>
KResult KGetField(HKImage hImage, T *pValue, T KImage::*field) {
    // The out-argument is written only after both checks pass and keeps its old value on failure.
    if (KResult r = KCheckGetter(hImage, pValue)) return r;
    *pValue = KImageCast(hImage)->*field;
    return 0;
}

// Adds in 64 bits, since left = 4294967295 with width = 2 would wrap to 1 in 32 bits and pass for
// inside. A rectangle that ends exactly on the image's edge counts as inside.
bool KRectOutside(const KImage *image, KUInt32 left, KUInt32 top, KUInt32 width, KUInt32 height) {
    return uint64_t(left) + width > image->Width || uint64_t(top) + height > image->Height;
}

// Moves every plane pointer to the pixel (left, top); sub-byte formats must
// start on a byte boundary.
KResult KMovePlanes(KPixelFormat format, KUInt32 stride, void *const *arPlanes, KUInt32 left, KUInt32 top,
                    void **arMoved) {
    const KUInt32 bits = KImageBitsPerPixel(format);
    // At 1 bit per pixel, left = 16 is the start of byte 2 and is accepted, while left = 12 falls
    // in the middle of a byte, which no pointer can express.
    if (bits < 8 && (uint64_t(left) * bits) % 8 != 0) return KSetError(KE_Argument);
    // One offset serves all planes, because they share stride and bits per pixel. Stride 100, top
    // 3 and left 16 at 1 bit give 300 + 2 = 302 bytes.
    const uint64_t offset = uint64_t(top) * stride + KImageRowBytes(left, bits);
    const KUInt32 planeCount = KImagePlaneCount(format);
    for (KUInt32 i = 0; i < planeCount; ++i) {
        // Checked before the shift: a null pointer plus an offset would no longer be null and
        // would slip past the constructor's own test.
        if (!arPlanes[i]) return KSetError(KE_Argument);
        arMoved[i] = static_cast<KByte *>(arPlanes[i]) + offset;
    }
    return 0;
}

// True where a single pixel pointer cannot describe the image. A planar format with one channel is
// not meant, as one pointer is enough for it.
bool KIsPlanarMultiChannel(KPixelFormat format) {
    return K_PIXEL_FORMAT_IS_PLANAR(format) && K_PIXEL_FORMAT_CHANNEL_COUNT(format) > 1;
}

}  // namespace

namespace Vantor::Internal {

// Null arPlanes means new memory owned by the image; otherwise the given pointers are stored as
// they are and ownsPixels decides who frees them. A non-null source describes the palette that the
// new one may be derived from, and pMatchColors, if given, receives the flag set by KPaletteInit.
// Sizes are settled before the object exists; later failures free the object again.
KResult KImageCreateInternal(KPixelFormat pixelFormat, const void *pMinValue, const void *pMaxValue,
                             KSingle horzResolution, KSingle vertResolution, const void *pPalette,
                             KUInt32 paletteLength, KUInt32 width, KUInt32 height, KUInt32 stride,
                             void *const *arPlanes, KBool ownsPixels, const KImagePaletteSource *source,
                             HKImage *pImage, KBool *pMatchColors) {
    // Nulled before the checks, so a failure leaves the caller with a null handle and not a stale
    // one.
    if (pImage) *pImage = nullptr;
    if (!KPixelFormatIsValid(pixelFormat)) return KSetError(KE_Argument);
    if (width == 0 || height == 0 || horzResolution < 0 || vertResolution < 0)
        return KSetError(KE_ArgumentOutOfRange);
    if (!pImage) return KSetError(KE_ArgumentNull);

    // Sizes, all checked against the interface's 32-bit limits before any
    // allocation: the row, the stride and the whole pixel memory.
    const KUInt32 bits = KImageBitsPerPixel(pixelFormat);
    // Kept in 64 bits because a row can pass the limit: 2000000000 pixels of 24 bits need
    // 6000000000 bytes.
    const uint64_t rowBytes = KImageRowBytes(width, bits);
    if (rowBytes > UINT32_MAX) return KSetError(KE_ArgumentOutOfRange);
    uint64_t realStride = stride;
    // A given stride may include padding but must hold a full row: for 100 pixels of 24 bits, 300
    // is accepted and 299 refused. Zero asks for the default.
    if (stride != 0) {
        if (stride < rowBytes) return KSetError(KE_Argument);
    } else {
        realStride = KImageDefaultStride(width, bits);
        if (realStride > UINT32_MAX) return KSetError(KE_ArgumentOutOfRange);
    }
    const KUInt32 planeCount = KImagePlaneCount(pixelFormat);
    const uint64_t planeBytes64 = realStride * height;  // both below 2^32: no wrap
    // The order matters: the first test bounds planeBytes64 below 2^32, so the product in the
    // second cannot wrap. Stride and height of 65536 each give 2^32 and are refused, for borrowed
    // memory as well.
    if (planeBytes64 > UINT32_MAX || planeBytes64 * planeCount > UINT32_MAX) return KSetError(KE_ArgumentOutOfRange);

    HKObject hObject = nullptr;
    if (KResult r = KObjectCreate(KImageTypeForFormat(pixelFormat), &hObject); r < 0) return KImagePass(r);
    KImage *image = KImageCast(hObject);
    // Set ahead of the steps that can fail, because KImageDispose derives the plane count from it.
    image->PixelFormat = pixelFormat;
    // Frees the object with whatever is attached so far. This counts on pointer fields that were
    // not reached yet being null.
    auto fail = [&](KResult r) {
        KObjectFree(hObject);
        return KImagePass(r);
    };

    // A null bound asks for the format's natural one. Both bounds must stand before KPaletteInit,
    // which takes them as input.
    if (KResult r = KPixelFormatMakeMinValue(&image->MinValue, pMinValue, pixelFormat); r < 0) return fail(r);
    if (KResult r = KPixelFormatMakeMaxValue(&image->MaxValue, pMaxValue, pixelFormat); r < 0) return fail(r);

    // Stands for "no source": KPaletteInit then gets format 0 and null pointers for the source
    // side.
    const KImagePaletteSource none = {0, nullptr, nullptr, nullptr, 0};
    const KImagePaletteSource &from = source ? *source : none;
    KBool matchColors = KFalse;
    if (KResult r = KPaletteInit(pixelFormat, image->MinValue, image->MaxValue, pPalette, paletteLength,
                                 from.Format, from.MinValue, from.MaxValue, from.Palette, from.PaletteLength,
                                 &image->Palette, &image->PaletteLength, &matchColors);
        r < 0)
        return fail(r);

    const KUInt32 planeBytes = static_cast<KUInt32>(planeBytes64);
    // Every borrowed pointer is tested before the first is stored and before OwnsPixels is set, so
    // a refusal cannot free the caller's memory. Nothing after this branch fails, which means
    // ownership passes only on success.
    if (arPlanes) {
        for (KUInt32 i = 0; i < planeCount; ++i)
            if (!arPlanes[i]) {
                KSetError(KE_Argument);
                KObjectFree(hObject);
                return KE_Argument;
            }
        for (KUInt32 i = 0; i < planeCount; ++i) image->Planes[i] = arPlanes[i];
        image->OwnsPixels = ownsPixels ? KTrue : KFalse;
    } else {
        // Set ahead of the allocations: if the third plane cannot be had, KImageDispose still
        // releases the first two.
        image->OwnsPixels = KTrue;
        for (KUInt32 i = 0; i < planeCount; ++i)
            if (KResult r = KAlloc(planeBytes, &image->Planes[i]); r < 0) return fail(r);
    }

    image->Width = width;
    image->Height = height;
    image->Stride = static_cast<KUInt32>(realStride);
    image->HorzResolution = horzResolution;
    image->VertResolution = vertResolution;
    if (pMatchColors) *pMatchColors = matchColors;
    *pImage = hObject;
    return 0;
}

// Relabels the image with the natural range of its format and leaves the pixels untouched. Both
// new bounds are made before the old ones are freed, so on failure the image keeps its old range.
KResult KImageResetRange(KImage *image) {
    void *minValue = nullptr, *maxValue = nullptr;
    if (KResult r = KPixelFormatMakeMinValue(&minValue, nullptr, image->PixelFormat); r < 0) return KImagePass(r);
    if (KResult r = KPixelFormatMakeMaxValue(&maxValue, nullptr, image->PixelFormat); r < 0) {
        KFree(minValue);
        return KImagePass(r);
    }
    KFree(image->MinValue);
    KFree(image->MaxValue);
    image->MinValue = minValue;
    image->MaxValue = maxValue;
    return 0;
}

}  // namespace Vantor::Internal

extern "C" {

// The records have internal linkage; code elsewhere reaches them through these functions.
HKType KImageTypeOf(void) { return &kImageType; }
HKType KGrayscaleImageTypeOf(void) { return &kGrayscaleImageType; }
HKType KMonochromeImageTypeOf(void) { return &kMonochromeImageType; }
HKType KRgbImageTypeOf(void) { return &kRgbImageType; }

// Range and palette belong to the image even when its pixels are borrowed; the planes are freed
// only if OwnsPixels is set. The block goes last, since the steps before it read its fields.
void KImageDispose(HKObject hObject) {
    if (!hObject) return;
    KImage *image = KImageCast(hObject);
    KFree(image->MinValue);
    KFree(image->MaxValue);
    KFree(image->Palette);
    if (image->OwnsPixels) {
        const KUInt32 planeCount = KImagePlaneCount(image->PixelFormat);
        // The second bound keeps the index inside the Planes array whatever count the format
        // gives.
        for (KUInt32 i = 0; i < planeCount && i < K_IMAGE_MAX_PLANES; ++i) KFree(image->Planes[i]);
    }
    KObjectFreeBlock(hObject);
}

KResult KImageCreate(KPixelFormat pixelFormat, KUInt32 width, KUInt32 height, KUInt32 stride,
                     KSingle horzResolution, KSingle vertResolution, HKImage *pImage) {
    KErrorClear();
    return KImageCreateInternal(pixelFormat, nullptr, nullptr, horzResolution, vertResolution, nullptr, 0, width,
                                height, stride, nullptr, KFalse, nullptr, pImage);
}

KResult KImageCreateEx(KPixelFormat pixelFormat, const void *pMinValue, const void *pMaxValue,
                       const void *pPalette, KUInt32 paletteLength, KUInt32 width, KUInt32 height, KUInt32 stride,
                       KSingle horzResolution, KSingle vertResolution, HKImage *pImage) {
    KErrorClear();
    return KImageCreateInternal(pixelFormat, pMinValue, pMaxValue, horzResolution, vertResolution, pPalette,
                                paletteLength, width, height, stride, nullptr, KFalse, nullptr, pImage);
}

// With ownsPixels set, KImageDispose passes the pointer to KFree, so it has to be the start of a
// block that KFree can release. Stride 0 means that the rows lie at the default stride.
KResult KImageCreateFromData(KPixelFormat pixelFormat, KUInt32 width, KUInt32 height, KUInt32 stride,
                             KSingle horzResolution, KSingle vertResolution, void *pPixels, KBool ownsPixels,
                             HKImage *pImage) {
    KErrorClear();
    if (KIsPlanarMultiChannel(pixelFormat)) return KSetError(KE_Argument);
    if (!pPixels) return KSetError(KE_ArgumentNull);
    void *planes[1] = {pPixels};
    return KImageCreateInternal(pixelFormat, nullptr, nullptr, horzResolution, vertResolution, nullptr, 0, width,
                                height, stride, planes, ownsPixels, nullptr, pImage);
}

// The array needs one pointer per plane of the format. The pointers are copied into the image, so
// the array itself may go away after the call, but the pixels may not.
KResult KImageCreateFromDataEx(KPixelFormat pixelFormat, const void *pMinValue, const void *pMaxValue,
                               const void *pPalette, KUInt32 paletteLength, KUInt32 width, KUInt32 height,
                               KUInt32 stride, KSingle horzResolution, KSingle vertResolution,
                               void *const *arPlanes, KBool ownsPixels, HKImage *pImage) {
    KErrorClear();
    // Unlike in KImageCreateFromData, no default stride is assumed, and an indexed format must
    // bring its palette.
    if (stride == 0) return KSetError(KE_Argument);
    if (!arPlanes) return KSetError(KE_ArgumentNull);
    if (K_PIXEL_FORMAT_IS_INDEXED(pixelFormat) && !pPalette) return KSetError(KE_Argument);
    return KImageCreateInternal(pixelFormat, pMinValue, pMaxValue, horzResolution, vertResolution, pPalette,
                                paletteLength, width, height, stride, arPlanes, ownsPixels, nullptr, pImage);
}

// Makes a window whose first pixel is (left, top) of the caller's buffer. The size of the buffer
// is not passed, so the caller must see to it that the window lies within. The shifted pointer
// need not be the start of a block, hence ownsPixels is KFalse.
KResult KImageCreateFromDataPart(KPixelFormat pixelFormat, KUInt32 width, KUInt32 height, KUInt32 stride,
                                 KSingle horzResolution, KSingle vertResolution, void *pPixels, KUInt32 left,
                                 KUInt32 top, HKImage *pImage) {
    KErrorClear();
    if (KIsPlanarMultiChannel(pixelFormat)) return KSetError(KE_Argument);
    if (!pPixels) return KSetError(KE_ArgumentNull);
    // The buffer's stride locates the rectangle; there is no default for it.
    if (stride == 0) return KSetError(KE_Argument);
    void *planes[1] = {pPixels};
    void *moved[1] = {nullptr};
    if (KResult r = KMovePlanes(pixelFormat, stride, planes, left, top, moved)) return r;
    return KImageCreateInternal(pixelFormat, nullptr, nullptr, horzResolution, vertResolution, nullptr, 0, width,
                                height, stride, moved, KFalse, nullptr, pImage);
}

KResult KImageCreateFromDataPartEx(KPixelFormat pixelFormat, const void *pMinValue, const void *pMaxValue,
                                   const void *pPalette, KUInt32 paletteLength, KUInt32 width, KUInt32 height,
                                   KUInt32 stride, KSingle horzResolution, KSingle vertResolution,
                                   void *const *arPlanes, KUInt32 left, KUInt32 top, HKImage *pImage) {
    KErrorClear();
    if (!arPlanes) return KSetError(KE_ArgumentNull);
    void *moved[K_IMAGE_MAX_PLANES] = {};
    if (KResult r = KMovePlanes(pixelFormat, stride, arPlanes, left, top, moved)) return r;
    return KImageCreateFromDataEx(pixelFormat, pMinValue, pMaxValue, pPalette, paletteLength, width, height,
                                  stride, horzResolution, vertResolution, moved, KFalse, pImage);
}

// The part shares the source's pixels: a write through one shows in the other, and the source must
// stay alive while the part is in use. It also keeps the source's stride, so one row step means
// the same in both.
KResult KImageCreateFromImagePartEx(HKImage hSrcImage, KUInt32 left, KUInt32 top, KUInt32 width, KUInt32 height,
                                    KSingle horzResolution, KSingle vertResolution, HKImage *pImage) {
    KErrorClear();
    if (KResult r = KCheckHandle(hSrcImage, KImageTypeOf(), L"hSrcImage")) return r;
    const KImage *src = KImageCast(hSrcImage);
    if (KRectOutside(src, left, top, width, height)) return KSetError(KE_ArgumentOutOfRange);
    return KImageCreateFromDataPartEx(src->PixelFormat, src->MinValue, src->MaxValue, src->Palette,
                                      src->PaletteLength, width, height, src->Stride, horzResolution,
                                      vertResolution, src->Planes, left, top, pImage);
}

KResult KImageCreateFromImagePart(HKImage hSrcImage, KUInt32 left, KUInt32 top, KUInt32 width, KUInt32 height,
                                  HKImage *pImage) {
    KErrorClear();
    // Checked here although the called function checks again, because the resolutions are read
    // from the source first.
    if (KResult r = KCheckHandle(hSrcImage, KImageTypeOf(), L"hSrcImage")) return r;
    const KImage *src = KImageCast(hSrcImage);
    return KImageCreateFromImagePartEx(hSrcImage, left, top, width, height, src->HorzResolution,
                                       src->VertResolution, pImage);
}

// ---- getters ------------------------------------------------------------------

KResult KImageGetPixelFormat(HKImage hImage, KPixelFormat *pValue) {
    return KGetField(hImage, pValue, &KImage::PixelFormat);
}

KResult KImageGetWidth(HKImage hImage, KUInt32 *pValue) { return KGetField(hImage, pValue, &KImage::Width); }

KResult KImageGetHeight(HKImage hImage, KUInt32 *pValue) { return KGetField(hImage, pValue, &KImage::Height); }

KResult KImageGetStride(HKImage hImage, KUInt32 *pValue) { return KGetField(hImage, pValue, &KImage::Stride); }

KResult KImageGetHorzResolution(HKImage hImage, KSingle *pValue) {
    return KGetField(hImage, pValue, &KImage::HorzResolution);
}

KResult KImageGetVertResolution(HKImage hImage, KSingle *pValue) {
    return KGetField(hImage, pValue, &KImage::VertResolution);
}

// Fits in 32 bits: the constructor refuses larger images.
KResult KImageGetSize(HKImage hImage, KSizeType *pValue) {
    if (KResult r = KCheckGetter(hImage, pValue)) return r;
    const KImage *image = KImageCast(hImage);
    *pValue = image->Stride * image->Height * KImagePlaneCount(image->PixelFormat);
    return 0;
}

// Padding is included: 304 bytes per row and 10 rows give 3040.
KResult KImageGetPlaneSize(HKImage hImage, KSizeType *pValue) {
    if (KResult r = KCheckGetter(hImage, pValue)) return r;
    const KImage *image = KImageCast(hImage);
    *pValue = image->Stride * image->Height;
    return 0;
}

// Hands out the image's own pointer, not a copy. Formats with several planes are refused and need
// KImageGetPlanes.
KResult KImageGetPixels(HKImage hImage, void **pValue) {
    if (KResult r = KCheckGetter(hImage, pValue)) return r;
    const KImage *image = KImageCast(hImage);
    if (KIsPlanarMultiChannel(image->PixelFormat)) return KSetError(KE_InvalidOperation);
    *pValue = image->Planes[0];
    return 0;
}

// Writes one pointer per plane, so the caller's array needs room for the plane count of the
// format.
KResult KImageGetPlanes(HKImage hImage, void **arPlanes) {
    KErrorClear();
    if (KResult r = KCheckHandle(hImage, KImageTypeOf(), L"hImage")) return r;
    if (KResult r = KCheckNotNull(arPlanes, L"arPlanes")) return r;
    const KImage *image = KImageCast(hImage);
    const KUInt32 planeCount = KImagePlaneCount(image->PixelFormat);
    for (KUInt32 i = 0; i < planeCount; ++i) arPlanes[i] = image->Planes[i];
    return 0;
}

// The caller's buffer must hold one value of the image's format, K_PIXEL_FORMAT_VALUE_SIZE bytes.
KResult KImageGetMinValue(HKImage hImage, void *pValue) {
    if (KResult r = KCheckGetter(hImage, pValue)) return r;
    const KImage *image = KImageCast(hImage);
    std::memcpy(pValue, image->MinValue, K_PIXEL_FORMAT_VALUE_SIZE(image->PixelFormat));
    return 0;
}

KResult KImageGetMaxValue(HKImage hImage, void *pValue) {
    if (KResult r = KCheckGetter(hImage, pValue)) return r;
    const KImage *image = KImageCast(hImage);
    std::memcpy(pValue, image->MaxValue, K_PIXEL_FORMAT_VALUE_SIZE(image->PixelFormat));
    return 0;
}

// Returns the palette in place. KImageDispose frees it, so the caller must neither free the
// pointer nor use it after the image is gone.
KResult KImageGetPalette(HKImage hImage, void **pValue) {
    if (KResult r = KCheckGetter(hImage, pValue)) return r;
    *pValue = KImageCast(hImage)->Palette;
    return 0;
}

KResult KImageGetPaletteLength(HKImage hImage, KUInt32 *pValue) {
    if (KResult r = KCheckGetter(hImage, pValue)) return r;
    *pValue = KImageCast(hImage)->PaletteLength;
    return 0;
}

}  // extern "C"

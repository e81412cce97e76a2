/* Images: pixel rectangles in any pixel format, their creation, conversion,
 * views, pixel access, palettes and geometry.
 *
 * An image is a library object (core/KObject.h) of type KImage or of one of
 * its three kinds, chosen by the exact pixel format word at creation:
 *   0x301001 (8-bit gray)  -> KGrayscaleImage
 *   0x1001   (1-bit gray)  -> KMonochromeImage
 *   0x303003 (24-bit RGB)  -> KRgbImage
 *   anything else          -> KImage
 * Every KImage function accepts all four kinds.
 *
 * Pixel memory: rows top row first, `Stride` bytes apart; pixel x of a row
 * starts at bit x * bits-per-pixel; fields of 1, 2 and 4 bits are packed from
 * the most significant end of each byte. A planar image keeps each channel in
 * a plane of its own, all planes with the same stride. The default stride
 * (stride argument 0) rounds a row up to whole 32-bit words.
 *
 * Sizes: width, height, stride and all byte counts are unsigned 32-bit. An
 * image whose row (width * bits per pixel), stride or total pixel memory
 * (stride * height * planes) does not fit in 32 bits is refused with -12
 * before anything is allocated.
 *
 * Conventions shared by every function of this header unless its comment
 * says otherwise:
 *  - The result is 0 on success or a negative KErrorCode (core/KError.h).
 *  - The calling thread's previous error is cleared first.
 *  - A null image handle fails with -11 "hImage is NULL" (parameter name
 *    "hImage"), a handle that is not a KImage with -10 "hImage type is not
 *    the one that is expected". Arguments named hSrcImage / hDstImage use
 *    those names in the messages instead.
 *  - Created images are handed out through the last argument, are owned by
 *    the caller and are freed with KObjectFree. On failure nothing is handed
 *    out and nothing stays allocated.
 *  - Value blocks (min value, max value, pixel values) are pixel value blocks
 *    of the format (KPixelFormat.h); null min/max means the natural range.
 *    Images keep their own copies of value blocks and palettes.
 */
#ifndef K_IMAGE_H
#define K_IMAGE_H

#include "KObject.h"
#include "KPixelConverter.h"
#include "KPixelFormat.h"

K_EXTERN_C_BEGIN

/* Handle of an image (any of the four kinds). */
typedef HKObject HKImage;

/* Most planes an image can have (one per channel of a planar format). */
#define K_IMAGE_MAX_PLANES 16

/* The image object. Fields are read by the Images library and its codecs; a
 * caller outside the library uses the functions below. */
typedef struct KImage_ {
    KObjectHeader Header;
    KPixelFormat PixelFormat;     /* fixed at creation */
    void *MinValue;               /* owned value block: stands for 0.0 */
    void *MaxValue;               /* owned value block: stands for 1.0 */
    void *Palette;                /* owned entries; non-null exactly when indexed */
    KUInt32 PaletteLength;        /* 1 .. 2^index bits; 0 without palette */
    KUInt32 Width;                /* >= 1 */
    KUInt32 Height;               /* >= 1 */
    KUInt32 Stride;               /* bytes between rows, in every plane */
    KSingle HorzResolution;       /* pixels per inch, 0 when unknown */
    KSingle VertResolution;
    void *Planes[K_IMAGE_MAX_PLANES]; /* plane count used, the rest null */
    KBool OwnsPixels;             /* 1: planes are freed with the image */
} KImage;

/* One RGB pixel of a KRgbImage: three unsigned bytes. */
typedef struct KRgb_ {
    KByte Red;
    KByte Green;
    KByte Blue;
} KRgb;

/* ==== Type records (static; usable before KCoreStart; never fail) ======= */

K_API HKType KImageTypeOf(void);
K_API HKType KGrayscaleImageTypeOf(void);
K_API HKType KMonochromeImageTypeOf(void);
K_API HKType KRgbImageTypeOf(void);

/* The dispose function of the four image types: frees the min and max value
 * and the palette, the planes when the image owns them, then the object.
 * Called by KObjectFree; do not call directly on an owned object. */
K_API void KImageDispose(HKObject hObject);

/* ==== Creation with new pixel memory (contents not initialised) ========= */

/* Common checks of every creation, in order:
 *  pixel format invalid (KPixelFormatIsValid): -10;
 *  width 0, height 0, a resolution below 0: -12 (NaN passes);
 *  null out-argument: -11;
 *  a given stride below (width * bits per pixel + 7) / 8: -10;
 *  row, stride or total size beyond 32 bits: -12;
 *  a given palette of 0 or more than 2^(index bits) entries: -12;
 *  a given 1/2/4-bit min/max value that does not fit its bits: -10.
 * These codes carry the default message. An indexed image created without a
 * palette gets the default palette of its index width (KPalette.h). */
K_API KResult KImageCreate(KPixelFormat pixelFormat, KUInt32 width, KUInt32 height, KUInt32 stride,
                           KSingle horzResolution, KSingle vertResolution, HKImage *pImage);
/* As KImageCreate with a value range (each may be null: natural) and a
 * palette (null: derived default; copied otherwise, paletteLength entries). */
K_API KResult KImageCreateEx(KPixelFormat pixelFormat, const void *pMinValue, const void *pMaxValue,
                             const void *pPalette, KUInt32 paletteLength, KUInt32 width, KUInt32 height,
                             KUInt32 stride, KSingle horzResolution, KSingle vertResolution, HKImage *pImage);

/* ==== Creation over memory that is not copied =========================== */

/* An image over one caller buffer, natural range, no palette (so indexed
 * formats get the default palette). ownsPixels 1 hands the buffer over: it
 * must come from KAlloc and is freed with the image (even when creation
 * fails after the checks below it is NOT freed: the caller keeps it then).
 * Own checks: planar format with more than one channel -10, null pPixels
 * -11, then the common checks (stride 0 means default). */
K_API KResult KImageCreateFromData(KPixelFormat pixelFormat, KUInt32 width, KUInt32 height, KUInt32 stride,
                                   KSingle horzResolution, KSingle vertResolution, void *pPixels,
                                   KBool ownsPixels, HKImage *pImage);
/* An image over the caller's planes (plane count: channel count of a planar
 * format, else 1). Own checks: stride 0 -10, null arPlanes -11, indexed
 * format with null palette -10, a null plane pointer -10. */
K_API KResult KImageCreateFromDataEx(KPixelFormat pixelFormat, const void *pMinValue, const void *pMaxValue,
                                     const void *pPalette, KUInt32 paletteLength, KUInt32 width,
                                     KUInt32 height, KUInt32 stride, KSingle horzResolution,
                                     KSingle vertResolution, void *const *arPlanes, KBool ownsPixels,
                                     HKImage *pImage);
/* A view of the rectangle at (left, top) of one caller buffer of the given
 * stride; never owns the memory; the natural range and no palette (indexed
 * formats get the default palette). Own checks: planar format with more
 * than one channel -10, null pPixels -11, stride 0 -10 (the buffer's
 * stride is needed to find the rectangle), a sub-byte format with left *
 * bits per pixel not a multiple of 8 -10. */
K_API KResult KImageCreateFromDataPart(KPixelFormat pixelFormat, KUInt32 width, KUInt32 height,
                                       KUInt32 stride, KSingle horzResolution, KSingle vertResolution,
                                       void *pPixels, KUInt32 left, KUInt32 top, HKImage *pImage);
/* A view of the rectangle at (left, top) of the caller's planes: each plane
 * pointer moves on by top * stride + (left * bits per pixel + 7) / 8. Own
 * checks: null arPlanes -11; bits per pixel below 8 with left * bits per
 * pixel not a multiple of 8: -10; a null plane pointer: -10. */
K_API KResult KImageCreateFromDataPartEx(KPixelFormat pixelFormat, const void *pMinValue,
                                         const void *pMaxValue, const void *pPalette, KUInt32 paletteLength,
                                         KUInt32 width, KUInt32 height, KUInt32 stride,
                                         KSingle horzResolution, KSingle vertResolution,
                                         void *const *arPlanes, KUInt32 left, KUInt32 top, HKImage *pImage);
/* A view of a rectangle of another image: its format, range, palette (a
 * copy), stride, planes and resolutions. A rectangle outside the source:
 * -12. The view must be freed before the source. */
K_API KResult KImageCreateFromImagePart(HKImage hSrcImage, KUInt32 left, KUInt32 top, KUInt32 width,
                                        KUInt32 height, HKImage *pImage);
/* As above with the given resolutions. */
K_API KResult KImageCreateFromImagePartEx(HKImage hSrcImage, KUInt32 left, KUInt32 top, KUInt32 width,
                                          KUInt32 height, KSingle horzResolution, KSingle vertResolution,
                                          HKImage *pImage);

/* ==== Getters: null out-argument -11 "pValue is NULL" =================== */

K_API KResult KImageGetPixelFormat(HKImage hImage, KPixelFormat *pValue);
K_API KResult KImageGetWidth(HKImage hImage, KUInt32 *pValue);
K_API KResult KImageGetHeight(HKImage hImage, KUInt32 *pValue);
K_API KResult KImageGetStride(HKImage hImage, KUInt32 *pValue);
K_API KResult KImageGetHorzResolution(HKImage hImage, KSingle *pValue);
K_API KResult KImageGetVertResolution(HKImage hImage, KSingle *pValue);
/* Bytes of pixel memory: stride * height * plane count. */
K_API KResult KImageGetSize(HKImage hImage, KSizeType *pValue);
/* Bytes of one plane: stride * height. */
K_API KResult KImageGetPlaneSize(HKImage hImage, KSizeType *pValue);
/* Plane 0; the memory stays the image's (or its lender's). A planar image
 * with more than one channel: -7. */
K_API KResult KImageGetPixels(HKImage hImage, void **pValue);
/* Copies the plane pointers (channel count for planar formats, else 1) into
 * arPlanes; null arPlanes: -11 "arPlanes is NULL". */
K_API KResult KImageGetPlanes(HKImage hImage, void **arPlanes);
/* Copy the min / max value block (its full length) into the caller's buffer. */
K_API KResult KImageGetMinValue(HKImage hImage, void *pValue);
K_API KResult KImageGetMaxValue(HKImage hImage, void *pValue);
/* The palette pointer (null when not indexed); it stays the image's. */
K_API KResult KImageGetPalette(HKImage hImage, void **pValue);
/* The palette length (0 when not indexed). */
K_API KResult KImageGetPaletteLength(HKImage hImage, KUInt32 *pValue);

/* ==== Typed pixel access ================================================ */
/* Each family accepts only its own kind (another kind or a plain KImage:
 * -10). Null pValue: -11 "pValue is NULL"; x >= width: -12 "x is greater
 * than or equal to image width" (parameter "x"); y >= height: -12
 * (parameter "y"). Getters check handle, type, pValue, x, y; setters
 * handle, type, (pValue), x, y. */

K_API KResult KGrayscaleImageGetPixel(HKImage hImage, KUInt32 x, KUInt32 y, KByte *pValue);
K_API KResult KGrayscaleImageSetPixel(HKImage hImage, KUInt32 x, KUInt32 y, KByte value);
K_API KResult KGrayscaleImageGetMinValue(HKImage hImage, KByte *pValue);
K_API KResult KGrayscaleImageGetMaxValue(HKImage hImage, KByte *pValue);

/* Values are 0 or 1; a non-zero value set counts as 1. */
K_API KResult KMonochromeImageGetPixel(HKImage hImage, KUInt32 x, KUInt32 y, KBool *pValue);
K_API KResult KMonochromeImageSetPixel(HKImage hImage, KUInt32 x, KUInt32 y, KBool value);
K_API KResult KMonochromeImageGetMinValue(HKImage hImage, KBool *pValue);
K_API KResult KMonochromeImageGetMaxValue(HKImage hImage, KBool *pValue);

K_API KResult KRgbImageGetPixel(HKImage hImage, KUInt32 x, KUInt32 y, KRgb *pValue);
K_API KResult KRgbImageSetPixel(HKImage hImage, KUInt32 x, KUInt32 y, const KRgb *pValue);
K_API KResult KRgbImageGetMinValue(HKImage hImage, KRgb *pValue);
K_API KResult KRgbImageGetMaxValue(HKImage hImage, KRgb *pValue);

/* ==== Generic pixel access ============================================== */

/* Copies the pixel value block of (x, y) into pValue (for an indexed image
 * the palette entry of its index, entry 0 when the index is beyond the
 * palette). Checks: handle, type, pValue -11, x, y -12. */
K_API KResult KImageGetPixel(HKImage hImage, KUInt32 x, KUInt32 y, void *pValue);
/* Writes the value block at (x, y); an indexed image stores the index of the
 * nearest palette entry. A 1/2/4-bit value that does not fit: -10. */
K_API KResult KImageSetPixel(HKImage hImage, KUInt32 x, KUInt32 y, const void *pValue);
/* Palette index of (x, y). Checks: handle, type, not indexed -7, pValue
 * -11, x, y -12. */
K_API KResult KImageGetPixelIndex(HKImage hImage, KUInt32 x, KUInt32 y, KUInt32 *pValue);
/* Checks: handle, type, not indexed -7, x, y, index >= palette length -12. */
K_API KResult KImageSetPixelIndex(HKImage hImage, KUInt32 x, KUInt32 y, KUInt32 index);

/* ==== Palettes of an image ============================================== */

/* Replaces the palette with a copy of `length` entries. Null pPalette -11;
 * not indexed -7; length 0 or above 2^(index bits) -12. The old palette is
 * kept when the copy cannot be made. */
K_API KResult KImageSetPalette(HKImage hImage, const void *pPalette, KUInt32 length);
/* Copies the whole palette into pDst (entry bits * length + 7) / 8 bytes.
 * Null pDst while the length is not 0: -11; not indexed: -7. */
K_API KResult KImageCopyPalette(HKImage hImage, void *pDst);
/* One entry. Null pValue -11 "pValue is NULL"; not indexed -7; index not
 * below the length -12. */
K_API KResult KImageSetPaletteEntry(HKImage hImage, KUInt32 index, const void *pValue);
K_API KResult KImageGetPaletteEntry(HKImage hImage, KUInt32 index, void *pValue);

/* Builds a palette for `pixelFormat` (with the given range, null: natural)
 * that fits the image's colours (KPaletteInit with the image as source).
 * *ppPalette is a KAlloc block the caller frees with KFree (null for a
 * format without palette). Any null out-argument: -11. */
K_API KResult KImageCreatePalette(HKImage hImage, KPixelFormat pixelFormat, const void *pMinValue,
                                  const void *pMaxValue, void **ppPalette, KUInt32 *pLength,
                                  KBool *pMatchColors);

/* Index of the palette entry nearest to pValue (both in the entry format
 * `pixelFormat`, which must have RGB layout; squared distance over red,
 * green, blue and alpha when present; the first of equal entries wins).
 * Length 0 gives index 0. Unsupported entry format: -5. Clears the error. */
K_API KResult KPaletteFindNearest(const void *pValue, KPixelFormat pixelFormat, const void *pPalette,
                                  KUInt32 length, KUInt32 *pIndex);

/* ==== Creation by conversion ============================================ */
/* The new image owns new memory filled by converting the source's pixels
 * (formats, ranges and palettes may differ). The short forms give the
 * result the natural range and a derived palette; the Ex forms take range
 * and palette as given (null: natural / derived). Derived palette of an
 * indexed result: the source's palette in the result's entry form when it
 * fits (indices are then kept), else the default palette of the index
 * width (the gray table for a gray source) with every pixel matched by
 * colour. A given palette is always matched by colour. Stride 0: default.
 * Codes: the common creation checks, -12 for a rectangle outside the
 * source, the converter's codes (KPixelConverter.h); the source is checked
 * as hSrcImage (KImageClone: hImage). */

K_API KResult KImageCreateFromImage(KPixelFormat pixelFormat, KUInt32 stride, HKImage hSrcImage,
                                    HKImage *pImage);
K_API KResult KImageCreateFromImageWithResolution(KPixelFormat pixelFormat, KUInt32 stride,
                                                  KSingle horzResolution, KSingle vertResolution,
                                                  HKImage hSrcImage, HKImage *pImage);
K_API KResult KImageCreateFromImageEx(KPixelFormat pixelFormat, const void *pMinValue, const void *pMaxValue,
                                      const void *pPalette, KUInt32 paletteLength, KUInt32 stride,
                                      KSingle horzResolution, KSingle vertResolution, HKImage hSrcImage,
                                      HKImage *pImage);
/* Same format, range, palette, stride and resolutions, new memory; the
 * pixels (palette indices included) are copied unchanged. */
K_API KResult KImageClone(HKImage hImage, HKImage *pImage);
K_API KResult KImageCreateFromImageRectWithFormat(KPixelFormat pixelFormat, KUInt32 stride, HKImage hSrcImage,
                                                  KUInt32 left, KUInt32 top, KUInt32 width, KUInt32 height,
                                                  HKImage *pImage);
K_API KResult KImageCreateFromImageRectWithFormatAndResolution(KPixelFormat pixelFormat, KUInt32 stride,
                                                               KSingle horzResolution, KSingle vertResolution,
                                                               HKImage hSrcImage, KUInt32 left, KUInt32 top,
                                                               KUInt32 width, KUInt32 height, HKImage *pImage);
K_API KResult KImageCreateFromImageRectEx(KPixelFormat pixelFormat, const void *pMinValue,
                                          const void *pMaxValue, const void *pPalette, KUInt32 paletteLength,
                                          KUInt32 stride, KSingle horzResolution, KSingle vertResolution,
                                          HKImage hSrcImage, KUInt32 left, KUInt32 top, KUInt32 width,
                                          KUInt32 height, HKImage *pImage);

/* From caller memory (read only; must hold height rows of srcStride bytes
 * in each plane). Source stride 0: -10; null buffer or plane array: -11;
 * one-buffer forms refuse planar formats with more than one channel: -10. */
K_API KResult KImageCreateConvertedFromData(KPixelFormat pixelFormat, KUInt32 width, KUInt32 height,
                                            KUInt32 stride, KSingle horzResolution, KSingle vertResolution,
                                            KPixelFormat srcPixelFormat, KUInt32 srcStride,
                                            const void *const *arSrcPlanes, HKImage *pImage);
K_API KResult KImageCreateCopyFromData(KPixelFormat pixelFormat, KUInt32 width, KUInt32 height, KUInt32 stride,
                                       KSingle horzResolution, KSingle vertResolution, KUInt32 srcStride,
                                       const void *pSrcPixels, HKImage *pImage);
K_API KResult KImageCreateCopyFromDataEx(KPixelFormat pixelFormat, const void *pMinValue, const void *pMaxValue,
                                         const void *pPalette, KUInt32 paletteLength, KUInt32 width,
                                         KUInt32 height, KUInt32 stride, KSingle horzResolution,
                                         KSingle vertResolution, KUInt32 srcStride,
                                         const void *const *arSrcPlanes, HKImage *pImage);
/* The rectangle of width x height at (left, top) of the caller buffer. */
K_API KResult KImageCreateCopyFromDataRect(KPixelFormat pixelFormat, KUInt32 width, KUInt32 height,
                                           KUInt32 stride, KSingle horzResolution, KSingle vertResolution,
                                           KUInt32 srcStride, const void *pSrcPixels, KUInt32 left, KUInt32 top,
                                           HKImage *pImage);
K_API KResult KImageCreateCopyFromDataRectEx(KPixelFormat pixelFormat, const void *pMinValue,
                                             const void *pMaxValue, const void *pPalette,
                                             KUInt32 paletteLength, KUInt32 width, KUInt32 height,
                                             KUInt32 stride, KSingle horzResolution, KSingle vertResolution,
                                             KUInt32 srcStride, const void *const *arSrcPlanes, KUInt32 left,
                                             KUInt32 top, HKImage *pImage);

/* ==== Conversion out of an image or between caller buffers ============= */

/* Converts the whole image into the caller's planes (natural destination
 * range, no destination palette). */
K_API KResult KImageCopyToData(HKImage hImage, KPixelFormat pixelFormat, KUInt32 stride, void *const *arPlanes);
/* Converts a rectangle of the image (-12 when outside it) into the caller's
 * planes at (dstLeft, dstTop). Destination pixels outside the rectangle are
 * never changed, also inside a shared byte of a sub-byte format. */
K_API KResult KImageCopyRectToDataEx(HKImage hImage, KUInt32 left, KUInt32 top, KUInt32 width, KUInt32 height,
                                     KPixelFormat dstPixelFormat, const void *pDstMinValue,
                                     const void *pDstMaxValue, const void *pDstPalette,
                                     KUInt32 dstPaletteLength, KUInt32 dstStride, void *const *arDstPlanes,
                                     KUInt32 dstLeft, KUInt32 dstTop, KBool matchColors);
/* width x height pixels between caller buffers, natural ranges, no palettes. */
K_API KResult KPixelDataConvertRows(KPixelFormat dstPixelFormat, KUInt32 dstStride, void *const *arDstPlanes,
                                    KPixelFormat srcPixelFormat, KUInt32 srcStride,
                                    const void *const *arSrcPlanes, KUInt32 width, KUInt32 height);

/* Creates a pixel converter (KPixelConverter.h) whose source is the image:
 * its format, range, palette, planes (from the top row), stride and width;
 * the destination side is given. Each KPixelConverterConvertRow converts the
 * next image row into the caller's rows. *pConverter is the caller's, freed
 * with KPixelConverterFree; the image must outlive it. Null pConverter: -11;
 * otherwise the converter's creation codes. */
K_API KResult KImageCreateRowConverter(HKImage hImage, KPixelFormat dstPixelFormat, const void *pDstMinValue,
                                       const void *pDstMaxValue, const void *pDstPalette,
                                       KUInt32 dstPaletteLength, void *const *arDstPlanes, KInt64 dstStride,
                                       KBool matchColors, KPixelConverter **pConverter);

/* ==== Views ============================================================= */

/* A view of the image in another format that shares its planes when that is
 * possible (same format and range; equal index widths; a natural or
 * inverted unsigned gray source viewed as indexed with its own width), else,
 * unless viewRequired, a converted copy. Null source or out-argument -11;
 * invalid format -10; view required but impossible -10. A view must be
 * freed before its source. */
K_API KResult KImageCreateView(HKImage hSrcImage, KPixelFormat pixelFormat, const void *pMinValue,
                               const void *pMaxValue, KBool viewRequired, KBool viewAllowed, HKImage *pImage);
/* The indexed view (gray palette) of a 1/2/4/8-bit gray image; null source
 * -11, any other source -10. */
K_API KResult KImageCreateIndexedView(HKImage hSrcImage, const void *pMinValue, const void *pMaxValue,
                                      HKImage *pImage);

/* ==== Geometry ========================================================== */

/* A new image: the source turned by (flags & 3) quarter turns clockwise,
 * then mirrored left to right (flags bit 2) and top to bottom (bit 3). Any
 * other bit: -10; null out-argument: -11. */
K_API KResult KImageRotateFlip(HKImage hImage, KUInt32 flags, HKImage *pImage);
/* Converts the rectangle of the source into the destination at (dstLeft,
 * dstTop). The rectangle must lie inside both images, else -12. Indexed
 * images with identical format, range and palette copy index values;
 * otherwise colours are matched. Source and destination may be the same
 * image, also with overlapping rectangles. Destination pixels outside the
 * rectangle are never changed. */
K_API KResult KImageCopy(HKImage hSrcImage, KUInt32 left, KUInt32 top, KUInt32 width, KUInt32 height,
                         HKImage hDstImage, KUInt32 dstLeft, KUInt32 dstTop);
/* A new image holding an exact copy of the rectangle (same format, range,
 * palette and resolutions, default stride). Outside the source: -12. */
K_API KResult KImageCreateFromImageRect(HKImage hImage, KUInt32 left, KUInt32 top, KUInt32 width,
                                        KUInt32 height, HKImage *pImage);
/* In-place mirrors: left to right, top to bottom, and both (a half turn). */
K_API KResult KImageFlipHorizontally(HKImage hImage);
K_API KResult KImageFlipVertically(HKImage hImage);
K_API KResult KImageFlipBoth(HKImage hImage);

K_EXTERN_C_END

#endif

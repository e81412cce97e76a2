/* Palette construction and the built-in default palettes.
 *
 * A palette is a block of entries, each one pixel value block of the palette
 * entry format (the indexed format with palette code and planar flag
 * cleared, see KPixelFormat.h); entry i lies at i * entry length bytes.
 *
 * Default palettes (24-bit RGB, converted into the requested entry format and
 * value range when used): 1-bit black, white; 2-bit gray levels 0, 85, 170,
 * 255 or colours (0,0,0), (128,128,0), (0,128,128), (255,255,255); 4-bit gray
 * levels 17 * i or the sixteen basic colours; 8-bit gray levels i or the
 * 256-colour table. The gray tables serve grayscale sources.
 */
#ifndef K_PALETTE_H
#define K_PALETTE_H

#include "KPixelFormat.h"

K_EXTERN_C_BEGIN

/* Builds a palette for the indexed format pixelFormat, whose entries take the
 * value range pMinValue .. pMaxValue (each null: natural), from the source
 * description: the palette of an indexed source (srcPalette with
 * srcPaletteLength entries, converted into the entry format when it fits in
 * the index width), or else the default palette of the format's index width
 * (the gray table when the source is grayscale). For a format that is not
 * indexed the result is a null palette of length 0 (*pMatchColors is then not
 * written).
 * *ppPalette receives a new block (KAlloc; the caller frees it with KFree),
 * *pPaletteLength its entries and *pMatchColors the matchColors flag for the
 * pixel converter (0 here). Clears the previous error first.
 * Codes: -11 (no message) for a null out-argument; -10 (no message) when
 * there is no source palette but the source format is indexed or
 * srcPaletteLength is not 0; -12 (no message) for a source palette whose
 * source format is not indexed or whose length is outside 1 .. 2^source
 * index bits; -5 for an unsupported index width; -4 out of memory;
 * conversion failures. On failure nothing is handed out. */
K_API KResult KPaletteCreate(KPixelFormat pixelFormat, const void *pMinValue, const void *pMaxValue,
                             KPixelFormat srcPixelFormat, const void *pSrcMinValue, const void *pSrcMaxValue,
                             const void *pSrcPalette, KUInt32 srcPaletteLength, void **ppPalette,
                             KUInt32 *pPaletteLength, KBool *pMatchColors);

/* The library's full palette constructor, which image creation, conversion
 * and the BMP reader and writer use: as KPaletteCreate, plus a given palette
 * (pPalette, paletteLength).
 *  - paletteLength above the capacity 2^index bits (0 for a format without
 *    palette), or a given palette with length 0: -12 (no message).
 *  - A non-zero paletteLength: a new block of that many entries, a copy of
 *    pPalette when given (a null pPalette leaves the entries for the caller to
 *    fill); *pMatchColors = 1.
 *  - A format without palette: *ppPalette = null, *pPaletteLength = 0.
 * The out-arguments must not be null (not checked here). */
K_API KResult KPaletteInit(KPixelFormat pixelFormat, const void *pMinValue, const void *pMaxValue,
                           const void *pPalette, KUInt32 paletteLength, KPixelFormat srcPixelFormat,
                           const void *pSrcMinValue, const void *pSrcMaxValue, const void *pSrcPalette,
                           KUInt32 srcPaletteLength, void **ppPalette, KUInt32 *pPaletteLength,
                           KBool *pMatchColors);

K_EXTERN_C_END

#endif

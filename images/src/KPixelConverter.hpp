// The pixel converter record and the pieces shared by its source files.
#ifndef K_IMAGES_PIXEL_CONVERTER_HPP
#define K_IMAGES_PIXEL_CONVERTER_HPP

#include "KPixelConverter.h"

#include <cstdint>

K_EXTERN_C_BEGIN

// A specialised row converter: destination channel pointers and step, the
// destination palette and its length, the source channel pointers and step,
// the source palette and its length, and the pixel count. Steps count samples.
typedef void (*KConvertRowProc)(void **dstChannels, KInt32 dstStep, const void *dstPalette,
                                KUInt32 dstPaletteLength, const void **srcChannels, KInt32 srcStep,
                                const void *srcPalette, KUInt32 srcPaletteLength, KUInt32 count);

// The most planes (and channels) a pixel format can have.
#define K_PIXEL_CONVERTER_MAX_PLANES 16

struct KPixelConverter_ {
    // Destination side.
    KInt32 DstLayout;
    KInt32 DstAlphaCode;
    KInt32 DstChannelCount;
    KInt32 DstDataType;
    KInt32 DstBitsPerChannel;
    KInt32 DstIndexBits;
    KInt32 DstPlanar;
    KInt32 DstIndexed;
    KInt32 DstPlaneCount;
    KUInt32 DstRowBytes;
    KUInt32 DstBytesPerChannel;
    void *DstMinValue;
    void *DstMaxValue;
    const void *DstPalette;
    KDouble *DstPaletteGray;
    KDouble *DstPaletteRed;
    KDouble *DstPaletteGreen;
    KDouble *DstPaletteBlue;
    KDouble *DstPaletteAlpha;
    KUInt32 DstPaletteLength;
    void *DstPlanes[K_PIXEL_CONVERTER_MAX_PLANES];
    KInt64 DstStride;

    // Source side.
    KInt32 SrcLayout;
    KInt32 SrcAlphaCode;
    KInt32 SrcChannelCount;
    KInt32 SrcDataType;
    KInt32 SrcBitsPerChannel;
    KInt32 SrcIndexBits;
    KInt32 SrcPlanar;
    KInt32 SrcIndexed;
    KInt32 SrcPlaneCount;
    KUInt32 SrcRowBytes;
    KUInt32 SrcBytesPerChannel;
    void *SrcMinValue;
    void *SrcMaxValue;
    const void *SrcPalette;
    KDouble *SrcPaletteGray;
    KDouble *SrcPaletteRed;
    KDouble *SrcPaletteGreen;
    KDouble *SrcPaletteBlue;
    KDouble *SrcPaletteAlpha;
    KUInt32 SrcPaletteLength;
    const void *SrcPlanes[K_PIXEL_CONVERTER_MAX_PLANES];
    KInt64 SrcStride;

    // Shared part.
    KInt32 *IndexRow;
    KDouble *GrayRow;
    KDouble *RedRow;
    KDouble *GreenRow;
    KDouble *BlueRow;
    KDouble *AlphaRow;
    KUInt32 Width;
    KInt32 PlainCopy;
    KConvertRowProc FastRowProc;
    KInt32 SrcPaletteLookup;
    KInt32 DstPaletteSearch;
};

// KPixelConverterCreate with the specialised row converters optionally
// disabled, so that the general road can be compared with them.
KResult KPixelConverterCreateInternal(KPixelFormat dstFormat, const void *dstMinValue,
                                            const void *dstMaxValue, const void *dstPalette,
                                            KUInt32 dstPaletteLength, void *const *dstPlanes, KInt64 dstStride,
                                            KPixelFormat srcFormat, const void *srcMinValue,
                                            const void *srcMaxValue, const void *srcPalette,
                                            KUInt32 srcPaletteLength, const void *const *srcPlanes,
                                            KInt64 srcStride, KUInt32 width, KBool matchColors,
                                            KBool allowFastRows, KPixelConverter **pConverter);

// Limits the vector kernels of the specialised row converters to an
// instruction-set level (0 none, 1 SSE2/SSSE3, 2 AVX2, 3 AVX-512), for tests;
// returns the previous limit. Levels the processor lacks are never used.
KInt32 KPixelConverterLimitSimd(KInt32 level);

// The specialised row converter for a destination and source format pair (both
// with natural value ranges), or null.
KConvertRowProc KPixelConverterFindFastRowProc(KPixelFormat dstFormat, KPixelFormat srcFormat);

K_EXTERN_C_END

#endif

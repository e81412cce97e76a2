/* Pixel formats and pixel value blocks.
 *
 * A pixel format is one 32-bit word, fields from the least significant end:
 *
 *   bits  0-7   colour layout: 0 unspecified, 1 grayscale, 3 RGB
 *   bits  8-11  alpha code: 0 none, 1 straight, 2 premultiplied
 *               (the alpha channel is the last channel and is counted)
 *   bits 12-15  channel count, 1 to 15
 *   bits 16-19  channel data type: 0 unsigned, 1 signed, 2 floating
 *   bits 20-23  e: every channel is 2^e bits wide (1 to 64)
 *   bits 24-27  palette code n: 0 not indexed, else 2^(n-1)-bit indices
 *   bit  28     planar: one plane per channel
 *   bits 29-31  ignored
 *
 * For an indexed format the other fields describe one palette entry; the
 * entry format is the word masked with 0xFFFFFF.
 *
 * A pixel value block holds one pixel's channel values in channel order
 * (gray, alpha / red, green, blue, alpha), each in its channel's own type and
 * width in native byte order; it is (channels * bits per channel + 7) / 8
 * bytes long. A channel of 1, 2 or 4 bits takes one byte holding the value in
 * its low bits. Min and max value blocks give the value range: the min value
 * stands for 0.0 and the max value for 1.0 (max may lie below min).
 */
#ifndef K_PIXEL_FORMAT_H
#define K_PIXEL_FORMAT_H

#include "KTypes.h"

K_EXTERN_C_BEGIN

typedef KUInt32 KPixelFormat;

/* Named formats used across the libraries. */
#define K_PIXEL_FORMAT_MONOCHROME 0x1001u          /* 1-bit gray */
#define K_PIXEL_FORMAT_GRAYSCALE 0x301001u         /* 8-bit gray */
#define K_PIXEL_FORMAT_GRAYSCALE_16 0x401001u      /* 16-bit gray */
#define K_PIXEL_FORMAT_RGB 0x303003u               /* 24-bit RGB */
#define K_PIXEL_FORMAT_RGBA 0x304103u              /* 32-bit RGBA, straight alpha */
#define K_PIXEL_FORMAT_RGBA_PREMULTIPLIED 0x304203u
#define K_PIXEL_FORMAT_RGB_48 0x403003u
#define K_PIXEL_FORMAT_RGBA_64 0x404103u
#define K_PIXEL_FORMAT_RGBA_64_PREMULTIPLIED 0x404203u
#define K_PIXEL_FORMAT_PLANAR_RGB 0x10303003u
#define K_PIXEL_FORMAT_INDEXED_1 0x1303003u
#define K_PIXEL_FORMAT_INDEXED_2 0x2303003u
#define K_PIXEL_FORMAT_INDEXED_4 0x3303003u
#define K_PIXEL_FORMAT_INDEXED_8 0x4303003u

/* Field extraction (no validity check). */
#define K_PIXEL_FORMAT_LAYOUT(pf) ((KInt32)((pf) & 0xFFu))
#define K_PIXEL_FORMAT_ALPHA_CODE(pf) ((KInt32)(((pf) >> 8) & 0xFu))
#define K_PIXEL_FORMAT_CHANNEL_COUNT(pf) ((KInt32)(((pf) >> 12) & 0xFu))
#define K_PIXEL_FORMAT_DATA_TYPE(pf) ((KInt32)(((pf) >> 16) & 0xFu))
#define K_PIXEL_FORMAT_BITS_EXPONENT(pf) ((KInt32)(((pf) >> 20) & 0xFu))
#define K_PIXEL_FORMAT_PALETTE_CODE(pf) ((KInt32)(((pf) >> 24) & 0xFu))
#define K_PIXEL_FORMAT_IS_PLANAR(pf) ((KInt32)(((pf) >> 28) & 0x1u))
#define K_PIXEL_FORMAT_IS_INDEXED(pf) (K_PIXEL_FORMAT_PALETTE_CODE(pf) != 0)
/* The palette entry format of an indexed format (palette code and planar
 * flag cleared); the format itself for any other. */
#define K_PIXEL_FORMAT_ENTRY_FORMAT(pf) ((KPixelFormat)((pf) & 0xFFFFFFu))

/* Sizes derived from a format word (no validity check): bits per channel
 * 2^e; index bits 2^(n-1), or 0 when not indexed; plane count (the channel
 * count when planar, else 1); bytes of one pixel value block (for an indexed
 * format: of one palette entry). */
#define K_PIXEL_FORMAT_BITS_PER_CHANNEL(pf) ((KInt32)(1u << K_PIXEL_FORMAT_BITS_EXPONENT(pf)))
#define K_PIXEL_FORMAT_INDEX_BITS(pf) \
    (K_PIXEL_FORMAT_PALETTE_CODE(pf) ? (KInt32)(1u << (K_PIXEL_FORMAT_PALETTE_CODE(pf) - 1)) : 0)
#define K_PIXEL_FORMAT_PLANE_COUNT(pf) (K_PIXEL_FORMAT_IS_PLANAR(pf) ? K_PIXEL_FORMAT_CHANNEL_COUNT(pf) : 1)
#define K_PIXEL_FORMAT_VALUE_SIZE(pf) \
    ((KSizeType)((K_PIXEL_FORMAT_CHANNEL_COUNT(pf) * K_PIXEL_FORMAT_BITS_PER_CHANNEL(pf) + 7) / 8))

/* 1 when the word obeys every validity rule, else 0. Never fails, never
 * touches the error record. */
K_API KBool KPixelFormatIsValid(KPixelFormat pixelFormat);

/* Bits one pixel occupies: the index bits when indexed; the bits per channel
 * when planar (per plane); else channel count * bits per channel. Computed
 * for any word, valid or not; never touches the error record. */
K_API KInt32 KPixelFormatGetBitsPerPixel(KPixelFormat pixelFormat);

/* Makes a new value block (KAlloc; the caller frees it with KFree) in
 * *ppValue: a byte copy of pValue, or the format's natural minimum (maximum)
 * when pValue is null. Natural range: unsigned 0 .. 2^bits - 1, signed
 * -2^(bits-1) .. 2^(bits-1) - 1, floating 0.0 .. 1.0, repeated per channel.
 * Clears the previous error first. ppValue must not be null.
 * Returns 0; -5 (no message) for an unsupported type/width combination;
 * -10 (no message) when a given value of a 1-, 2- or 4-bit channel does not
 * fit in that many bits; -4 when out of memory. *ppValue is written only on
 * success. The format's validity is not checked. */
K_API KResult KPixelFormatMakeMinValue(void **ppValue, const void *pValue, KPixelFormat pixelFormat);
K_API KResult KPixelFormatMakeMaxValue(void **ppValue, const void *pValue, KPixelFormat pixelFormat);

/* *pResult = 1 when pValue is null or equals the natural minimum (maximum)
 * byte for byte over the value block length, else 0. Clears the previous
 * error first. pResult must not be null. Returns 0 or the code of the natural
 * value constructor (-5) or of the memory functions. */
K_API KResult KPixelFormatIsDefaultMinValue(const void *pValue, KPixelFormat pixelFormat, KBool *pResult);
K_API KResult KPixelFormatIsDefaultMaxValue(const void *pValue, KPixelFormat pixelFormat, KBool *pResult);

/* *pResult = 1 when the two value blocks are equal byte for byte over the
 * value block length, else 0. Clears the previous error first. A null block
 * fails inside KCompare (-11); pResult must not be null. */
K_API KResult KPixelValuesEqual(const void *pValue1, const void *pValue2, KPixelFormat pixelFormat, KBool *pResult);

K_EXTERN_C_END

#endif

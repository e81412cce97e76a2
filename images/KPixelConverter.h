/* The pixel converter: rows of pixels from one pixel format, value range and
 * palette (the source) into another (the destination), over the caller's
 * memory.
 *
 * A converter is a plain heap record, not a library object: it has no type
 * record and no owner and is released only by KPixelConverterFree. Creating
 * it plans the conversion once (plain copy, a specialised row converter,
 * index pass-through, or the general path through the normalised row); each
 * KPixelConverterConvertRow converts the row at the current plane pointers
 * and then moves both sides on by their strides.
 *
 * The normalised row: five arrays of double (gray, red, green, blue, alpha),
 * one element per pixel; a channel's min value reads as 0.0 and its max value
 * as 1.0. Gray is the luminance (red*299 + green*587 + blue*114) / 1000 of
 * RGB pixels; red, green and blue equal gray for gray pixels; alpha is 1.0
 * for pixels without alpha.
 *
 * Channel pointers and step: one pointer per channel to the first pixel's
 * sample; the next pixel's sample lies `step` samples further on. Interleaved
 * rows: pointer k = row + k * bytes per channel, step = channel count; planar
 * rows: pointer k = row of plane k, step 1. Samples of 1, 2 and 4 bits are
 * packed from the most significant end of each byte and the step is unused.
 */
#ifndef K_PIXEL_CONVERTER_H
#define K_PIXEL_CONVERTER_H

#include "KPixelFormat.h"

K_EXTERN_C_BEGIN

typedef struct KPixelConverter_ KPixelConverter;

/* Plans a conversion. Per side (destination first, then source): the pixel
 * format; min and max value blocks (null: natural range; copied); the palette
 * entries (borrowed, may be null unless the plan needs them) and their count;
 * the array of plane row pointers (one per plane, required; the pointers are
 * copied, the memory stays the caller's and must outlive the converter's
 * use); the stride in bytes between rows (any sign, 0 keeps the same row,
 * otherwise at least the row bytes in magnitude). width: pixels per row.
 * matchColors: gray and indexed values reach an indexed destination by
 * nearest palette colour instead of as index values.
 * On success *pConverter receives the converter (freed with
 * KPixelConverterFree) and 0 is returned; on failure *pConverter is untouched.
 * Clears the previous error first. Codes: -10 invalid format, a null plane
 * pointer among the first plane-count ones, or a stride smaller than the row
 * bytes; -11 null plane array or a palette that the plan needs missing (also
 * for a null pConverter, "pConverter is NULL"); -12 a needed palette with 0
 * or more than 2^index bits entries; -4 out of memory; -8 when a row or its
 * working buffers would exceed the 32-bit size range; the value constructors'
 * -5 and -10 for min and max values. */
K_API KResult KPixelConverterCreate(KPixelFormat dstFormat, const void *dstMinValue, const void *dstMaxValue,
                                    const void *dstPalette, KUInt32 dstPaletteLength, void *const *dstPlanes,
                                    KInt64 dstStride, KPixelFormat srcFormat, const void *srcMinValue,
                                    const void *srcMaxValue, const void *srcPalette, KUInt32 srcPaletteLength,
                                    const void *const *srcPlanes, KInt64 srcStride, KUInt32 width,
                                    KBool matchColors, KPixelConverter **pConverter);

/* Converts the row at the current plane pointers, then advances both sides
 * by their strides. The converter is not checked (it must be a live one).
 * Clears the previous error first. Returns 0; -5 for a destination form that
 * cannot be written (the unspecified layout 0 when it is not a plain copy);
 * -6 for a source with the unspecified layout that is not a plain copy; the
 * copy's code when a plane pointer is null. A failed call does not advance. */
K_API KResult KPixelConverterConvertRow(KPixelConverter *converter);

/* Releases the converter and everything it owns; never the caller's planes
 * or palettes. Null does nothing. */
K_API void KPixelConverterFree(KPixelConverter *converter);

/* Converts one row of `count` pixels in one call: creates a converter with
 * both strides 0, converts one row, frees it. Arguments and codes as for
 * KPixelConverterCreate and KPixelConverterConvertRow. Clears the previous
 * error first. Used, among others, to convert a whole palette (count =
 * palette length) from one entry format into another. */
K_API KResult KPixelDataConvert(KPixelFormat dstFormat, const void *dstMinValue, const void *dstMaxValue,
                                const void *dstPalette, KUInt32 dstPaletteLength, void *const *dstPlanes,
                                KPixelFormat srcFormat, const void *srcMinValue, const void *srcMaxValue,
                                const void *srcPalette, KUInt32 srcPaletteLength, const void *const *srcPlanes,
                                KUInt32 count, KBool matchColors);

/* Reads `count` non-indexed pixels into the normalised row.
 * bitsPerChannel is a count of bits (1 to 64). minValue and maxValue are
 * value blocks of the source format (required). targetAlphaCode: the alpha
 * code of the pixels the row will become (0, 1 or 2), which decides whether
 * straight colours are multiplied by alpha (target 0 or 2) or premultiplied
 * ones divided (target 1); -1 leaves colours as read.
 * Clears the previous error first. Returns 0; -11 "alphaRow is NULL" when
 * count > 0 and alphaRow is null; -6 for layout 0; -5 for another layout
 * than 1 and 3 or an unsupported type and width (alphaRow is then filled
 * with 1.0 and nothing else is written). With count 0 and a supported form
 * nothing is touched. */
K_API KResult KPixelReadRowNormalized(const void *const *channelPointers, KInt32 step, KInt32 layout,
                                      KInt32 alphaCode, KInt32 dataType, KInt32 bitsPerChannel,
                                      const void *minValue, const void *maxValue, KUInt32 count,
                                      KDouble *grayRow, KDouble *redRow, KDouble *greenRow, KDouble *blueRow,
                                      KDouble *alphaRow, KInt32 targetAlphaCode);

/* Writes `count` pixels from the normalised row: gray layout from grayRow,
 * RGB layout from redRow, greenRow, blueRow; alphaRow when alphaCode is not
 * 0. Integer channels get lo + (hi - lo) * v rounded half up (saturated at
 * the channel's bounds); floating channels lo + v * (hi - lo). 1-, 2- and
 * 4-bit gray is packed from channel pointer 0, a partly used last byte is
 * written whole with its unused low bits 0.
 * Clears the previous error first. Returns 0, or -5 for a layout other than
 * 1 and 3 or an unsupported type and width. */
K_API KResult KPixelWriteRowNormalized(void *const *channelPointers, KInt32 step, KInt32 layout,
                                       KInt32 alphaCode, KInt32 dataType, KInt32 bitsPerChannel,
                                       const void *minValue, const void *maxValue, KUInt32 count,
                                       const KDouble *grayRow, const KDouble *redRow, const KDouble *greenRow,
                                       const KDouble *blueRow, const KDouble *alphaRow);

K_EXTERN_C_END

#endif

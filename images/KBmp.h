/* BMP files: the reader and writer behind the registry's "BMP" format, and a
 * BMP programming interface of their own.
 *
 * The reader accepts a "BM" file header with the 12-byte OS/2 1.x header,
 * the 16- to 64-byte OS/2 2.x headers, the 40- and 56-byte Windows headers,
 * the 108-byte version-4 and the 124-byte version-5 headers (longer headers
 * have their extra bytes skipped), and a form without a file header (first
 * two bytes 0, then 16-bit width, height and row size, 8-bit planes and bit
 * count; its rows follow the 10 header bytes). It decodes uncompressed and
 * bit-field rows and RLE8, RLE4 and RLE24 data; OS/2 Huffman, embedded JPEG
 * and embedded PNG data are recognised (their information reads) but not
 * decoded (-5).
 *
 * Alpha is stored as the BMP format defines it, 255 meaning opaque, in 16-
 * and 32-bit pixels and in the reserved byte of palette entries, and is read
 * back the same way, so that files mean to other programs what they mean to
 * this library.
 *
 * Guards: declared sizes are checked before anything is allocated. A file
 * whose uncompressed rows lie beyond its end gives -15 (as reading them
 * would); a row size or data size beyond 32 bits gives -13; run-length data
 * declaring more than 4,194,304 samples and more than 256 samples for each
 * of its bytes gives -13 with a message naming the numbers, and so does
 * (without a message) a header of width or height 0 (an image of zeros)
 * whose image would exceed 16 MiB.
 *
 * Conventions: every function returns 0 or a negative KErrorCode, clears the
 * calling thread's previous error first and records failures with the code's
 * default message alone. Images handed out belong to the caller (KObjectFree).
 */
#ifndef K_BMP_H
#define K_BMP_H

#include "KBinaryReader.h"
#include "KImageFile.h"

K_EXTERN_C_BEGIN

/* The coding of the pixel data, as reported in KBmpInfo (it differs from the
 * file's compression number). */
typedef enum KBmpCompression_ {
    kbcNone = 0,
    kbcRle8 = 1,
    kbcRle4 = 2,
    kbcBitFields = 3,
    kbcHuffman1D = 4, /* file compression 3, 1 bit, OS/2 2.x header; not decoded */
    kbcJpeg = 5,      /* not decoded */
    kbcRle24 = 6,     /* file compression 4, 24 bits, OS/2 2.x header */
    kbcPng = 7        /* not decoded */
} KBmpCompression;

/* Header kinds as reported in KBmpInfo. */
typedef enum KBmpHeaderKind_ {
    kbhNoFileHeader = 1,
    kbhOs2V1 = 2,
    kbhWindows = 3,
    kbhWindowsV4 = 4,
    kbhWindowsV5 = 5,
    kbhOs2V2 = 22
} KBmpHeaderKind;

/* What the writer writes (pixels converted to, bit count, compression):
 *  1 1-bit indexed, 2 4-bit indexed, 3 8-bit indexed (palette b, g, r, 0);
 *  4, 5, 6 the same with an RGBA palette (reserved byte = alpha);
 *  7 16-bit 5-5-5; 8 16-bit 5-5-5 bit fields; 9 16-bit 5-6-5 bit fields;
 *  10 16-bit 1-5-5-5 bit fields with alpha (108-byte header);
 *  11 24-bit; 12 32-bit; 13 32-bit bit fields;
 *  14 32-bit with alpha, 15 32-bit with premultiplied alpha (bit fields,
 *  108-byte header). */
typedef enum KBmpType_ {
    kbtIndexed1 = 1,
    kbtIndexed4 = 2,
    kbtIndexed8 = 3,
    kbtIndexedAlpha1 = 4,
    kbtIndexedAlpha4 = 5,
    kbtIndexedAlpha8 = 6,
    kbtRgb555 = 7,
    kbtRgb555BitFields = 8,
    kbtRgb565 = 9,
    kbtArgb1555 = 10,
    kbtRgb24 = 11,
    kbtRgb32 = 12,
    kbtRgb32BitFields = 13,
    kbtArgb32 = 14,
    kbtPArgb32 = 15
} KBmpType;

typedef struct KBmpSaveParams_ {
    KBmpType Type;
    KBool BottomUp; /* 1: bottom-up rows, positive height; 0: top-down, negative height */
} KBmpSaveParams;

/* Every header field of a file as read. */
typedef struct KBmpInfo_ {
    KInt32 HeaderKind;          /* KBmpHeaderKind */
    KUInt32 FileSize;
    KUInt32 HotSpotX;           /* first reserved word of the file header */
    KUInt32 HotSpotY;           /* second; OS/2 2.x: height - 1 - stored when either is non-zero */
    KUInt32 DataOffset;
    KUInt32 HeaderSize;
    KBool BottomUp;
    KUInt32 Width;
    KUInt32 Height;             /* absolute value */
    KUInt32 RowSize;            /* bytes per stored row */
    KUInt32 DataSize;           /* pixel-data bytes taken */
    KUInt32 Planes;
    KUInt32 BitCount;
    KInt32 Compression;         /* KBmpCompression */
    KUInt32 HorzResolution;     /* pixels per metre */
    KUInt32 VertResolution;
    KUInt32 ColorsUsed;         /* after defaulting */
    KUInt32 ColorsImportant;
    KUInt32 Units;
    KUInt16 Reserved;           /* the OS/2 2.x reserved word */
    KUInt32 HalftoningAlgorithm;
    KUInt32 HalftoningSize1;
    KUInt32 HalftoningSize2;
    KUInt32 ColorEncoding;
    KUInt32 RedMask;
    KUInt32 GreenMask;
    KUInt32 BlueMask;
    KUInt32 AlphaMask;
    KInt32 ColorSpaceType;      /* 0 calibrated, 1 sRGB, 2 "Win ", 100 linked, 101 embedded */
    KInt32 EndPoints[9];
    KUInt32 GammaRed;
    KUInt32 GammaGreen;
    KUInt32 GammaBlue;
    KUInt32 Unknown;            /* always 8 */
    KUInt32 Reserved5;          /* the version-5 reserved word */
    KUInt32 PaletteSize;        /* bytes of Palette */
    void *Palette;              /* entries as stored; owned, freed by KBmpFreeInfo */
} KBmpInfo;

/* ==== Reading =========================================================== */
/* Null stream, buffer (with a non-zero size), path, out image or required
 * info: -11. Malformed headers: -13; the stream ending in the header, the
 * palette or the rows: -15; channels above 16 bits: -6; bit count 0 when
 * pixels are to be read: -10; Huffman, JPEG or PNG data: -5. flags are not
 * read. On failure nothing is handed out (an info record owns nothing). */

K_API KResult KBmpLoadImageFromStream(HKStream hStream, HKImage *pHImage);
K_API KResult KBmpLoadImageFromStreamEx(HKStream hStream, KUInt32 flags, KBmpInfo *pInfo, HKImage *pHImage);
K_API KResult KBmpLoadImageFromMemory(const void *pBuffer, KSizeType bufferSize, HKImage *pHImage);
K_API KResult KBmpLoadImageFromMemoryEx(const void *pBuffer, KSizeType bufferSize, KUInt32 flags, KBmpInfo *pInfo,
                                        HKImage *pHImage);
K_API KResult KBmpLoadImageFromFileW(const KWChar *szFileName, HKImage *pHImage);
K_API KResult KBmpLoadImageFromFileA(const char *szFileName, HKImage *pHImage);
K_API KResult KBmpLoadImageFromFileExW(const KWChar *szFileName, KUInt32 flags, KBmpInfo *pInfo, HKImage *pHImage);
K_API KResult KBmpLoadImageFromFileExA(const char *szFileName, KUInt32 flags, KBmpInfo *pInfo, HKImage *pHImage);

/* The information alone, no pixels (succeeds for every accepted header,
 * compressed kinds included). Null info: -11. */
K_API KResult KBmpReadInfoFromStream(HKStream hStream, KUInt32 flags, KBmpInfo *pInfo);
K_API KResult KBmpReadInfoFromMemory(const void *pBuffer, KSizeType bufferSize, KUInt32 flags, KBmpInfo *pInfo);
K_API KResult KBmpReadInfoFromFileW(const KWChar *szFileName, KUInt32 flags, KBmpInfo *pInfo);
K_API KResult KBmpReadInfoFromFileA(const char *szFileName, KUInt32 flags, KBmpInfo *pInfo);

/* On an image file opened through the BMP format; they share its read-once
 * flag with KImageFileReadImage: once the file was read they store 0 / null
 * and return 0. Null file, out or (ReadInfo) info: -11; a file of another
 * format: -10; a closed file: -7. */
K_API KResult KBmpImageFileReadInfo(HKImageFile hImageFile, KUInt32 flags, KBmpInfo *pInfo, KBool *pHasInfo);
K_API KResult KBmpImageFileReadImage(HKImageFile hImageFile, KUInt32 flags, KBmpInfo *pInfo, HKImage *pHImage);

/* The load entry of the BMP format record (state ignored). */
K_API KResult KBmpFormatLoadImage(HKStream hStream, void *state, HKImage *pHImage);

/* Releases the info's palette block and zeroes its size; null does nothing. */
K_API void KBmpFreeInfo(KBmpInfo *pInfo);

/* The image pixel format for a bit count and channel sizes: 1, 4, 8 bits the
 * indexed forms (RGBA palette entries with alphaPalette); 24 bits 0x303003;
 * 16 and 32 bits 0x303003 / 0x304103 (0x304203 premultiplied) when red,
 * green and blue fit 8 bits and alpha 0 to 8, else 0x403003 / 0x404103
 * (0x404203) when every size fits 16 bits, else -6; other bit counts -10. */
K_API KResult KBmpBitCountToPixelFormat(KInt32 bitCount, KInt32 alphaSize, KInt32 redSize, KInt32 greenSize,
                                        KInt32 blueSize, KBool alphaPalette, KBool premultiplied,
                                        KPixelFormat *pValue);

/* Sizes and shifts of the four masks, each array in the order alpha, red,
 * green, blue; an empty mask has size 0 and shift 32. -13 for masks that
 * share a bit, are not one run of 1 bits, or (16-bit data) do not fit in 16
 * bits. Null arrays: -11. */
K_API KResult KBmpAnalyzeMasks(KInt32 bitCount, KUInt32 alphaMask, KUInt32 redMask, KUInt32 greenMask,
                               KUInt32 blueMask, KInt32 *arSizes, KInt32 *arShifts);

/* Reads image-height stored rows of rowSize bytes (of the last only its
 * pixel bytes) from the reader into the image: 1/4/8-bit rows as they are,
 * 24-bit rows with blue and red exchanged, 16/32-bit words split by the
 * masks (arrays alpha, red, green, blue, as KBmpAnalyzeMasks gives them).
 * With alphaUnchanged 0 the alpha read is inverted (files of the older
 * inverted convention). Images of another format than the bit count allows:
 * -5. A row size smaller than a row's pixel bytes: -10. */
K_API KResult KBmpReadRows(HKBinaryReader hReader, KInt32 bitCount, KUInt32 rowSize, KBool alphaUnchanged,
                           const KUInt32 *arMasks, const KInt32 *arShifts, const KInt32 *arSizes, KBool bottomUp,
                           HKImage hImage);

/* An image from height rows of rowSize bytes in the caller's buffer, alpha
 * taken unchanged; the palette (paletteLength entries) is left for the
 * caller to fill. bottomUp above 1: -10; null buffer or out: -11. */
K_API KResult KBmpLoadImageFromPixels(KInt32 bitCount, KBool alphaPalette, KUInt32 paletteLength, KUInt32 alphaMask,
                                      KUInt32 redMask, KUInt32 greenMask, KUInt32 blueMask, KBool premultiplied,
                                      KBool bottomUp, KUInt32 width, KUInt32 height, KUInt32 rowSize,
                                      const void *pBuffer, KSingle horzResolution, KSingle vertResolution,
                                      HKImage *pHImage);

/* ==== Writing =========================================================== */
/* Null image, parameters, stream, out argument or buffer: -11; an image with
 * colour layout 0 or a negative size: -6; a type outside 1 to 15, a
 * bottom-up flag above 1, a false compatibility flag: -10; a file larger
 * than 4 GiB: -8; the stream's own failures are passed on. A save to a
 * file by name that fails leaves the file as it was (see KImageFile.h). */

/* Type 15 (premultiplied alpha) is refused by the stream, memory and file
 * savers (-10). */
K_API KResult KBmpSaveImageToStreamEx(HKImage hImage, const KBmpSaveParams *pParams, HKStream hStream);
/* *ppBuffer (free with KFree) and *pBufferSize are written on success. */
K_API KResult KBmpSaveImageToMemoryEx(HKImage hImage, const KBmpSaveParams *pParams, void **ppBuffer,
                                      KSizeType *pBufferSize);
K_API KResult KBmpSaveImageToFileExW(HKImage hImage, const KBmpSaveParams *pParams, const KWChar *szFileName);
K_API KResult KBmpSaveImageToFileExA(HKImage hImage, const KBmpSaveParams *pParams, const char *szFileName);
/* The same with KBmpGetDefaultParams of the image. */
K_API KResult KBmpSaveImageToStream(HKImage hImage, HKStream hStream);
K_API KResult KBmpSaveImageToMemory(HKImage hImage, void **ppBuffer, KSizeType *pBufferSize);
K_API KResult KBmpSaveImageToFileW(HKImage hImage, const KWChar *szFileName);
K_API KResult KBmpSaveImageToFileA(HKImage hImage, const char *szFileName);

/* The can-save and save entries of the BMP format record (the extension is
 * ignored). */
K_API KResult KBmpFormatCanSaveImage(HKImage hImage, const KWChar *szExtension, KBool *pValue);
K_API KResult KBmpFormatSaveImage(HKImage hImage, const KWChar *szExtension, HKStream hStream);

/* The type chosen for the image with alpha types allowed. Null out: -11. */
K_API KResult KBmpGetImageType(HKImage hImage, KBmpType *pValue);
/* The type chosen with alpha types refused, bottom-up 1. Null out: -11. */
K_API KResult KBmpGetDefaultParams(HKImage hImage, KBmpSaveParams *pValue);
/* Whether the image can be written as the parameters say. */
K_API KResult KBmpIsImageCompatible(HKImage hImage, const KBmpSaveParams *pParams, KBool allowAlpha,
                                    KBool *pValue);
/* The type for the image: indexed or grayscale without alpha: 1, 2 or 3 by
 * the bits per pixel; else with allowAlpha an indexed format with alpha
 * 4, 5 or 6, premultiplied alpha 15; otherwise 11 without alpha and 14 with
 * alpha. Layout 0: -6. */
K_API KResult KBmpPixelFormatToHeader(HKImage hImage, KBool allowAlpha, KBmpType *pValue);

/* Writes the image's rows as a BMP of the given type would hold them into the
 * caller's buffer (rowSize x height bytes; rowSize 0 means the 4-byte padded
 * size), alpha unchanged. *ppPalette receives the palette block (entries
 * red, green, blue and for types 4 to 6 alpha; null for types without one;
 * free with KFree), *pPaletteLength its length and *pAlphaPalette whether its
 * entries carry alpha. A row size smaller than a row's bytes: -10. */
K_API KResult KBmpSaveImageToPixels(HKImage hImage, KBmpType type, void *pBuffer, KUInt32 rowSize, KBool bottomUp,
                                    void **ppPalette, KUInt32 *pPaletteLength, KBool *pAlphaPalette);

K_EXTERN_C_END

#endif

/* NIST IHead images (".pct"): the "NIST IHead" entry of the image-format
 * registry and its load and save functions over streams, memory and files.
 *
 * An IHead file is an 8-byte ASCII size field ("288"), a 288-byte ASCII
 * header of fixed fields, then the pixels: raw rows, or 8-bit pixels coded
 * with the lossless predictive Huffman coding of compression code 6.
 *
 * Header fields:
 *  - number fields: 8 bytes holding a decimal number padded with zero bytes;
 *    an empty field (first byte zero) takes the field's default, or is
 *    refused with -13 when the field is required (size, width, height,
 *    depth); a field that does not read as a number of 0 or more: -13.
 *  - flag fields: one byte, "0" or a zero byte for 0, "1" for 1, else -13.
 *  - text fields (id 80 bytes, created 26, parent 80): kept as they are.
 *
 * Reading takes raw grayscale files of 1, 2, 4 and 8 bits (rows padded to
 * the header's alignment, signed 8-bit data when issigned is 1) and
 * compressed 8-bit files; anything else (another depth, another compression
 * such as the CCITT group 4 of many NIST form images, an alignment that is
 * not a positive multiple of 8 or is not 8 with compression, a unit size
 * other than 8, sigbit, rm_cm, tb_bt or lr_rl other than 0) is refused with
 * -6. Both resolutions come from the density field (0 when empty). Pixel
 * data shorter than the header announces: -15; compressed data of fewer
 * bits than the image has pixels (each pixel takes one at least), refused
 * before the image is allocated with a message naming the numbers, or that
 * is corrupt or runs out before the last pixel: -13; a predictor of 0 or
 * above 7: -10.
 *
 * Writing: any image with a colour layout, width and height of at most
 * 9,999,999 and equal horizontal and vertical resolutions (else -6) is
 * written as raw 8-bit grayscale (converted row by row), with the horizontal
 * resolution rounded to whole pixels per inch as density (0 when it is not a
 * number from 0 to 9,999,999).
 *
 * Conventions of every function here:
 *  - The result is 0 or a negative KErrorCode; the calling thread's previous
 *    error is cleared first. A failure of the function itself records only
 *    its code (default message, no argument name); a failure of a called
 *    function (stream, binary reader or writer, image creation, conversion)
 *    is passed on unchanged.
 *  - Null arguments give -11.
 *  - flags is reserved: pass 0.
 *  - Images handed out belong to the caller (KObjectFree); buffers handed out
 *    are freed with KFree; the texts of a KIHeadImageInfo are freed with
 *    KIHeadFreeHeader. Nothing else outlives a call.
 */
#ifndef K_IHEAD_H
#define K_IHEAD_H

#include "KBinaryReader.h"
#include "KBinaryWriter.h"
#include "KImageCodecs.h"
#include "KImageFile.h"

K_EXTERN_C_BEGIN

/* Save options: one reserved field that must be 0. */
typedef struct KIHeadInfo_ {
    KInt32 Reserved; /* must be 0; default 0 */
} KIHeadInfo;

/* The parsed header. Id, Created and Parent are new zero-terminated copies
 * of their whole fields (81, 27 and 81 bytes with the terminator), made with
 * KAlloc and released by KIHeadFreeHeader. A read sets the three to null
 * first (without freeing what they held); a failed read leaves them null.
 * Flags are 0 or 1. */
typedef struct KIHeadImageInfo_ {
    KInt32 HeaderSize;
    char *Id;
    char *Created;
    KInt32 Width;
    KInt32 Height;
    KInt32 Depth;
    KInt32 Density;   /* pixels per inch; default 0 */
    KInt32 Compress;  /* 0 raw, 6 lossless predictive; default 0 */
    KInt32 CompLen;   /* bytes of compressed data; default 0 */
    KInt32 Align;     /* row alignment in bits; default 8 */
    KInt32 UnitSize;  /* default 8 */
    KInt32 SigBit;
    KInt32 ByteOrder;
    KInt32 PixOffset; /* default 0 */
    KInt32 WhitePix;  /* default 2^depth - 1 */
    KInt32 IsSigned;
    KInt32 RmCm;
    KInt32 TbBt;
    KInt32 LrRl;
    char *Parent;
    KInt32 ParX;      /* default 0 */
    KInt32 ParY;      /* default 0 */
} KIHeadImageInfo;

/* Frees the three texts of the record and sets them to null; a null record
 * is ignored. */
K_API void KIHeadFreeHeader(KIHeadImageInfo *pInfo);

/* ==== Options and check ================================================= */

/* Reserved 0. Both arguments must be non-null. */
K_API KResult KIHeadGetDefaultInfo(HKImage hImage, KIHeadInfo *pInfo);
/* Stores 1 when width and height are at most 9,999,999, the two resolutions
 * are exactly equal and the pixel format has a colour layout, else -6; then
 * options other than 0 give -10. Never stores 0. */
K_API KResult KIHeadIsImageCompatible(HKImage hImage, const KIHeadInfo *pInfo, KBool *pValue);

/* ==== Registry entries (default options) ================================ */

K_API KResult KIHeadFormatLoadImage(HKStream hStream, void *state, HKImage *pHImage);
K_API KResult KIHeadFormatCanSaveImage(HKImage hImage, const KWChar *szExtension, KBool *pValue);
K_API KResult KIHeadFormatSaveImage(HKImage hImage, const KWChar *szExtension, HKStream hStream);

/* ==== Cores ============================================================= */

/* Writes the header and the raw 8-bit rows at the stream's position without
 * the compatibility check; the options are not read. */
K_API KResult KIHeadWriteImage(HKImage hImage, const KIHeadInfo *pInfo, HKStream hStream);
/* Reads one file from the stream's position. pInfo (may be null) gets the
 * parsed header. With infoOnly only the header is read and *pHImage is set to
 * null. */
K_API KResult KIHeadReadImage(HKStream hStream, KUInt32 flags, KIHeadImageInfo *pInfo, KBool infoOnly,
                              HKImage *pHImage);

/* ==== Header fields ===================================================== */

/* A number field: the value in decimal padded with zero bytes to 8 bytes;
 * null pValue writes 8 zero bytes. Values above 9,999,999 (taken as unsigned,
 * so negatives too): -12. */
K_API KResult KIHeadWriteNumberField(HKBinaryWriter hWriter, const KInt32 *pValue);
/* A text field of fieldSize bytes (at most 80, else -12): the text (at most
 * 79 characters, else -10) followed by zero bytes; null szText writes only
 * zero bytes. */
K_API KResult KIHeadWriteTextField(HKBinaryWriter hWriter, const char *szText, KInt32 fieldSize);
/* Reads a number field into *pValue (pValue may be null: the field is only
 * checked). An empty field gives defaultValue, or -13 when required. */
K_API KResult KIHeadReadNumberField(HKBinaryReader hReader, KInt32 *pValue, KBool required, KInt32 defaultValue);
/* Reads a text field of fieldSize bytes (0 to 80, else -12): with pszText a
 * new zero-terminated copy of all its bytes (KAlloc, free with KFree),
 * without it the bytes are skipped. */
K_API KResult KIHeadReadTextField(HKBinaryReader hReader, char **pszText, KInt32 fieldSize);

/* ==== Compression code 6 ================================================ */

/* Takes the next count bits (0 to 16), most significant first, into *pValue.
 * *ppSource points at the next byte to load, pEnd just past the last byte
 * that may be read; *pBitsLeft is the number of bits of *pCurrent not yet
 * used (0 at the start). Running past pEnd gives -13 and moves nothing. */
K_API KResult KIHeadReadBits(const KByte **ppSource, const KByte *pEnd, KInt32 *pBitsLeft, KInt32 count,
                             KByte *pCurrent, KUInt32 *pValue);
/* Decodes length bytes of compressed data into width x height 8-bit pixels
 * (rows of width bytes, no padding) at pPixels. The data: a table length
 * byte L (10 + the number of Huffman values), 10 code counts for the lengths
 * 1 to 10, the L - 10 values (difference categories 0 to 9), a predictor
 * byte (1 to 7), then the coded bits without byte stuffing. A table that
 * breaks these limits, a code that does not resolve within 10 bits or data
 * that ends before the last pixel gives -13; a predictor of 0 or above 7
 * gives -10 when the first pixel that needs it is reached. depth is 8 for
 * the files this unit reads (the first pixel is predicted as 2^(depth-1)). */
K_API KResult KIHeadDecompress(const KByte *pData, KSizeType length, KUInt32 width, KUInt32 height, KInt32 depth,
                               KByte *pPixels);

/* ==== Reading =========================================================== */

/* Header only; pInfo is required. */
K_API KResult KIHeadReadInfoFromStream(HKStream hStream, KUInt32 flags, KIHeadImageInfo *pInfo);
K_API KResult KIHeadReadInfoFromMemory(const void *pBuffer, KSizeType bufferSize, KUInt32 flags,
                                       KIHeadImageInfo *pInfo);
K_API KResult KIHeadReadInfoFromFileW(const KWChar *szFileName, KUInt32 flags, KIHeadImageInfo *pInfo);
K_API KResult KIHeadReadInfoFromFileA(const char *szFileName, KUInt32 flags, KIHeadImageInfo *pInfo);

/* Whole image; pInfo may be null. Memory: a read-only stream over the
 * caller's buffer. Files: opened for reading and closed again. */
K_API KResult KIHeadLoadImageFromStreamEx(HKStream hStream, KUInt32 flags, KIHeadImageInfo *pInfo,
                                          HKImage *pHImage);
K_API KResult KIHeadLoadImageFromStream(HKStream hStream, HKImage *pHImage);
K_API KResult KIHeadLoadImageFromMemoryEx(const void *pBuffer, KSizeType bufferSize, KUInt32 flags,
                                          KIHeadImageInfo *pInfo, HKImage *pHImage);
K_API KResult KIHeadLoadImageFromMemory(const void *pBuffer, KSizeType bufferSize, HKImage *pHImage);
K_API KResult KIHeadLoadImageFromFileExW(const KWChar *szFileName, KUInt32 flags, KIHeadImageInfo *pInfo,
                                         HKImage *pHImage);
K_API KResult KIHeadLoadImageFromFileW(const KWChar *szFileName, HKImage *pHImage);
K_API KResult KIHeadLoadImageFromFileExA(const char *szFileName, KUInt32 flags, KIHeadImageInfo *pInfo,
                                         HKImage *pHImage);
K_API KResult KIHeadLoadImageFromFileA(const char *szFileName, HKImage *pHImage);

/* From an image file opened with the NIST IHead record (another format: -10)
 * that is open (closed: -7). The first call reads (the header, or the image)
 * and sets *pFound to 1; every later call reads nothing, sets *pFound to 0
 * and *pHImage to null. pInfo is required by ReadInfo, optional for
 * ReadImage. */
K_API KResult KIHeadImageFileReadInfo(HKImageFile hImageFile, KUInt32 flags, KIHeadImageInfo *pInfo,
                                      KBool *pFound);
K_API KResult KIHeadImageFileReadImage(HKImageFile hImageFile, KUInt32 flags, KIHeadImageInfo *pInfo,
                                       HKImage *pHImage);

/* ==== Writing =========================================================== */
/* Every save checks (in order) its null arguments, then the compatibility
 * (its failure passed on), then writes. The plain forms use options 0. */

/* At the stream's position: null stream -11, then null image -11. */
K_API KResult KIHeadSaveImageToStreamEx(HKImage hImage, const KIHeadInfo *pInfo, HKStream hStream);
K_API KResult KIHeadSaveImageToStream(HKImage hImage, HKStream hStream);
/* Into a new buffer (*ppBuffer, freed with KFree) of *pBufferSize bytes,
 * both written only on success: null out-arguments -11, then null image. */
K_API KResult KIHeadSaveImageToMemoryEx(HKImage hImage, const KIHeadInfo *pInfo, void **ppBuffer,
                                        KSizeType *pBufferSize);
K_API KResult KIHeadSaveImageToMemory(HKImage hImage, void **ppBuffer, KSizeType *pBufferSize);
/* Into a file by name (W: wide path, A: narrow path); a failed save leaves
 * the file as it was (see KImageFile.h). */
K_API KResult KIHeadSaveImageToFileExW(HKImage hImage, const KIHeadInfo *pInfo, const KWChar *szFileName);
K_API KResult KIHeadSaveImageToFileW(HKImage hImage, const KWChar *szFileName);
K_API KResult KIHeadSaveImageToFileExA(HKImage hImage, const KIHeadInfo *pInfo, const char *szFileName);
K_API KResult KIHeadSaveImageToFileA(HKImage hImage, const char *szFileName);

K_EXTERN_C_END

#endif

/* JPEG images: the "JPEG" entry of the image-format registry and its load
 * and save functions over streams, memory and files.
 *
 * Reading decodes baseline, extended and progressive files, Huffman- or
 * arithmetic-coded (through libjpeg-turbo), and lossless files (SOF3,
 * Huffman-coded; through the IJG library with the lossless extension: the
 * frame marker picks the library) into 8-bit grayscale or 8-bit RGB images
 * (a file that names no colour space gives its components as 8-bit channels
 * without colour layout; the components of a lossless colour file are taken
 * as R, G, B as coded). The resolution comes from the JFIF density: dots per
 * inch as they are, dots per centimetre times 2.54, otherwise 0. A truncated
 * file decodes to its end (the missing rows hold what the library makes of
 * missing data); an empty one fails.
 *
 * Limits, checked on the file's marker segments before anything is
 * allocated for the pixels (images/LIMITS.md gives the measurements behind
 * each figure):
 *  - an image of more than K_JPEG_MAX_PIXELS pixels gives -6;
 *  - an image of more samples (its bytes as stored, a channel for each
 *    component and rows padded to 4 bytes, or its components' samples in
 *    whole blocks where those are more) than its entropy-coded data can
 *    hold gives -13: at most 640 a byte of Huffman-coded sequential data,
 *    1280 of progressive, 20 of lossless, 536,870,912 of arithmetic-coded
 *    data, and up to 4,194,304 samples whatever the data ("... needs N
 *    samples; at most M for its K bytes of coded data"); comments, APP and
 *    other marker segments and fill bytes are not coded data, nor restart
 *    markers but in arithmetic-coded data (2 bytes each);
 *  - a file whose scans end more restart intervals than it has bytes of
 *    coded data, beyond 65,536, gives -13 ("... needs N restarts; at most M
 *    for its K bytes of coded data"): the decoder seeks a marker at each;
 *  - components that no scan reaches (a scan reaches only a frame's first
 *    4 components) give -13 when they hold more than 4,194,304 samples, as
 *    they would be decoded from no coded data;
 *  - a file of more than 1000 scans, or whose scans visit more than 16
 *    passes over the samples of the components a scan can reach (each scan
 *    costs a pass over its components, however few bytes it holds; 16 x
 *    4,194,304 are free), gives -6;
 *  - a lossless frame the lossless library cannot decode gives -6 (more than
 *    4 components, a precision of 9 to 16 bits) or -13 (a precision outside
 *    2 .. 16 bits, a point transform not below the precision).
 * Each message names the rule and its numbers. Reading the header alone (the
 * ReadInfo functions) applies none of these.
 *
 * Writing: grayscale images as 8-bit grayscale and RGB images as 8-bit RGB
 * (alpha dropped), either lossy (baseline through libjpeg-turbo, at a
 * quality of 1 to 100) or lossless (SOF3, predictor 4, one scan per
 * component, with a JFIF segment and a NIST comment). Lossy files carry the
 * resolution in dots per inch when both resolutions are above 0 (each
 * truncated to an integer, low 16 bits). Lossless files carry the horizontal
 * resolution truncated to an integer when both are above 0 and it fits 16
 * bits, else none. The lossless coder builds the file in a buffer of the
 * image's uncompressed size and fails with -1 "Failed to encode image" when
 * the coded file would not fit (very small or noisy images); it codes at most
 * 65535 x 65535 pixels.
 *
 * Conventions of every function here:
 *  - The result is 0 or a negative KErrorCode; the calling thread's previous
 *    error is cleared first. A failure of the function itself records only
 *    its code (default message, no argument name); a failure of a called
 *    function (stream, image creation, conversion) is passed on unchanged.
 *  - Null arguments give -11. Any error of a JPEG library (not a JPEG,
 *    corrupt or empty input, unsupported process, a failing stream write)
 *    gives -1 with the library's own message in the error record (for
 *    example "Not a JPEG file: starts with 0x89 0x50"). Nothing is printed:
 *    the library's warnings are dropped, except one: an image whose data
 *    ends early decodes to its end with the rows the data did not reach
 *    filled by the library, the call succeeds (0), and the error record then
 *    holds -15 with "Premature end of JPEG file". A record left behind by a
 *    successful load is this warning.
 *  - A CMYK or YCCK file gives -6; an unknown colour space -5.
 *  - flags is reserved: pass 0.
 *  - Images handed out belong to the caller (KObjectFree); buffers handed out
 *    are freed with KFree. Nothing else outlives a call.
 */
#ifndef K_JPEG_H
#define K_JPEG_H

#include "KImageCodecs.h"
#include "KImageFile.h"

K_EXTERN_C_BEGIN

/* The largest image the reader decodes, in pixels (16384 x 16384). */
#define K_JPEG_MAX_PIXELS (1ull << 28)

/* Save options. */
typedef struct KJpegInfo_ {
    KInt32 Lossless; /* non-zero: lossless coding; default 0 */
    KInt32 Quality;  /* 1 to 100, lossy coding quality; default 75 */
} KJpegInfo;

/* What reading reports. */
typedef struct KJpegImageInfo_ {
    KUInt32 Width;
    KUInt32 Height;
} KJpegImageInfo;

/* ==== Options and check ================================================= */

/* Lossless 0, quality 75. Both arguments must be non-null. */
K_API KResult KJpegGetDefaultInfo(HKImage hImage, KJpegInfo *pInfo);
/* Lossless 1, quality 75. Both arguments must be non-null. */
K_API KResult KJpegGetDefaultLosslessInfo(HKImage hImage, KJpegInfo *pInfo);
/* Stores 1, or fails: width or height of 2^31 or more, or no colour layout:
 * -6; quality outside 1 to 100 (lossless too): -10. Never stores 0. */
K_API KResult KJpegIsImageCompatible(HKImage hImage, const KJpegInfo *pInfo, KBool *pValue);

/* ==== Registry entries ================================================== */
/* Save and can-save choose lossless coding when the extension is ".jpl" in
 * any letter case (null: lossy), quality 75 either way. */

K_API KResult KJpegFormatLoadImage(HKStream hStream, void *state, HKImage *pHImage);
K_API KResult KJpegFormatCanSaveImage(HKImage hImage, const KWChar *szExtension, KBool *pValue);
K_API KResult KJpegFormatSaveImage(HKImage hImage, const KWChar *szExtension, HKStream hStream);

/* ==== Cores ============================================================= */

/* Writes the image at the stream's position without the compatibility
 * check. A colour layout other than grayscale or RGB: -10. */
K_API KResult KJpegWriteImage(HKImage hImage, const KJpegInfo *pInfo, HKStream hStream);
/* Decodes one image from the stream's position. pInfo (may be null) gets
 * width and height. With infoOnly only the header is read and *pHImage is
 * set to null. */
K_API KResult KJpegReadImage(HKStream hStream, KUInt32 flags, KJpegImageInfo *pInfo, KBool infoOnly,
                             HKImage *pHImage);

/* ==== Reading =========================================================== */

/* Header only; pInfo is required. */
K_API KResult KJpegReadInfoFromStream(HKStream hStream, KUInt32 flags, KJpegImageInfo *pInfo);
K_API KResult KJpegReadInfoFromMemory(const void *pBuffer, KSizeType bufferSize, KUInt32 flags,
                                      KJpegImageInfo *pInfo);
K_API KResult KJpegReadInfoFromFileW(const KWChar *szFileName, KUInt32 flags, KJpegImageInfo *pInfo);
K_API KResult KJpegReadInfoFromFileA(const char *szFileName, KUInt32 flags, KJpegImageInfo *pInfo);

/* Whole image; pInfo may be null. */
K_API KResult KJpegLoadImageFromStreamEx(HKStream hStream, KUInt32 flags, KJpegImageInfo *pInfo,
                                         HKImage *pHImage);
K_API KResult KJpegLoadImageFromStream(HKStream hStream, HKImage *pHImage);
K_API KResult KJpegLoadImageFromMemoryEx(const void *pBuffer, KSizeType bufferSize, KUInt32 flags,
                                         KJpegImageInfo *pInfo, HKImage *pHImage);
K_API KResult KJpegLoadImageFromMemory(const void *pBuffer, KSizeType bufferSize, HKImage *pHImage);
K_API KResult KJpegLoadImageFromFileExW(const KWChar *szFileName, KUInt32 flags, KJpegImageInfo *pInfo,
                                        HKImage *pHImage);
K_API KResult KJpegLoadImageFromFileW(const KWChar *szFileName, HKImage *pHImage);
K_API KResult KJpegLoadImageFromFileExA(const char *szFileName, KUInt32 flags, KJpegImageInfo *pInfo,
                                        HKImage *pHImage);
K_API KResult KJpegLoadImageFromFileA(const char *szFileName, HKImage *pHImage);

/* From an image file opened with the JPEG record (another format: -10) that
 * is open (closed: -7); the first call reads and sets *pFound to 1, later
 * calls read nothing, set *pFound to 0 and *pHImage to null. */
K_API KResult KJpegImageFileReadInfo(HKImageFile hImageFile, KUInt32 flags, KJpegImageInfo *pInfo,
                                     KBool *pFound);
K_API KResult KJpegImageFileReadImage(HKImageFile hImageFile, KUInt32 flags, KJpegImageInfo *pInfo,
                                      HKImage *pHImage);

/* ==== Writing =========================================================== */
/* Every save checks its null arguments, then the compatibility (its failure
 * passed on; a false answer -10), then writes. Plain forms save lossy at the
 * given quality; Lossless forms save lossless (quality 75). */

K_API KResult KJpegSaveImageToStreamEx(HKImage hImage, const KJpegInfo *pInfo, HKStream hStream);
K_API KResult KJpegSaveImageToStream(HKImage hImage, KInt32 quality, HKStream hStream);
K_API KResult KJpegSaveImageToStreamLossless(HKImage hImage, HKStream hStream);
/* Into a new buffer (*ppBuffer, freed with KFree) of *pBufferSize bytes. */
K_API KResult KJpegSaveImageToMemoryEx(HKImage hImage, const KJpegInfo *pInfo, void **ppBuffer,
                                       KSizeType *pBufferSize);
K_API KResult KJpegSaveImageToMemory(HKImage hImage, KInt32 quality, void **ppBuffer, KSizeType *pBufferSize);
K_API KResult KJpegSaveImageToMemoryLossless(HKImage hImage, void **ppBuffer, KSizeType *pBufferSize);
/* Into a file by name; a failed save leaves the file as it was (see
 * KImageFile.h). */
K_API KResult KJpegSaveImageToFileExW(HKImage hImage, const KJpegInfo *pInfo, const KWChar *szFileName);
K_API KResult KJpegSaveImageToFileW(HKImage hImage, KInt32 quality, const KWChar *szFileName);
K_API KResult KJpegSaveImageToFileLosslessW(HKImage hImage, const KWChar *szFileName);
K_API KResult KJpegSaveImageToFileExA(HKImage hImage, const KJpegInfo *pInfo, const char *szFileName);
K_API KResult KJpegSaveImageToFileA(HKImage hImage, KInt32 quality, const char *szFileName);
K_API KResult KJpegSaveImageToFileLosslessA(HKImage hImage, const char *szFileName);

K_EXTERN_C_END

#endif

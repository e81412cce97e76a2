/* PNG images: the "PNG" entry of the image-format registry and its load and
 * save functions over streams, memory and files.
 *
 * Reading gives the file's samples at its own bit depth: gray (1, 2, 4, 8,
 * 16 bits), gray with alpha, RGB and RGB with alpha (8 or 16 bits per
 * channel), or an indexed RGB image (1, 2, 4, 8-bit indices) with the file's
 * palette. 16-bit samples are in the machine's byte order. The resolution
 * comes from a pHYs chunk in pixels per metre (0 on both axes without one),
 * converted to pixels per inch with two decimals (2835 reads as 72.01). No
 * other chunk is applied (transparency, gamma, text are ignored); ancillary
 * chunks other than pHYs and tRNS are skipped unread.
 *
 * Limits, checked before anything is allocated for the pixels: a width or
 * height above 1,000,000 or a chunk that would need more than 8 MiB in
 * memory fails with -1 (the PNG library's message); an image of more than
 * K_PNG_MAX_PIXELS pixels gives -6; an image whose stored rows (a filter
 * byte and the packed samples per row) exceed 1032 times the data bytes of
 * its IDAT chunks (more than deflate can expand; other chunks count for
 * nothing) and the rows of 4,194,304 samples gives -13.
 * Reading the header alone (the ReadInfo functions) applies the first two.
 * The last two failures carry a message naming the numbers.
 *
 * Writing: any image with a colour layout (grayscale or RGB). Premultiplied
 * alpha, planar, floating-point, wider than 16-bit or non-natural value range
 * images are written from a converted copy (wider samples become 16-bit, an
 * indexed image with entries wider than 8 bits becomes 8-bit direct colour);
 * the caller's image is never changed. A pHYs chunk is written when both
 * resolutions are above 0.
 *
 * Conventions of every function here:
 *  - The result is 0 or a negative KErrorCode; the calling thread's previous
 *    error is cleared first. A failure of the function itself records only
 *    its code (default message, no argument name); a failure of a called
 *    function (stream, image creation) is passed on unchanged.
 *  - Null arguments give -11. Any error of the PNG library (not a PNG,
 *    corrupt or truncated data, unsupported header, stream failure, a refused
 *    compression level) gives -1 with the library's own message in the error
 *    record (for example "Not a PNG file"; a stream that ends early gives
 *    "Unexpected end of PNG data"). Nothing is printed: the library's
 *    warnings are dropped.
 *  - flags is reserved: pass 0.
 *  - Images handed out belong to the caller (KObjectFree); buffers handed out
 *    are freed with KFree. Nothing else outlives a call.
 */
#ifndef K_PNG_H
#define K_PNG_H

#include "KImageCodecs.h"
#include "KImageFile.h"

K_EXTERN_C_BEGIN

/* The largest image the reader decodes, in pixels (16384 x 16384). */
#define K_PNG_MAX_PIXELS (1ull << 28)

/* Save options. */
typedef struct KPngInfo_ {
    KInt32 Interlace;        /* non-zero: Adam7 interlacing; default 0 */
    KInt32 CompressionLevel; /* zlib level handed to the PNG library; default 6 */
} KPngInfo;

/* What reading reports. */
typedef struct KPngImageInfo_ {
    KUInt32 Width;
    KUInt32 Height;
} KPngImageInfo;

/* ==== Options and check ================================================= */

/* Interlace 0, level 6. Both arguments must be non-null; the image is not
 * otherwise read. */
K_API KResult KPngGetDefaultInfo(HKImage hImage, KPngInfo *pInfo);
/* Stores 1 when the image's width and height are below 2^31 and its pixel
 * format has a colour layout; otherwise -6 (never stores 0). The image's
 * getter failures are passed on; the options are only tested for null. */
K_API KResult KPngIsImageCompatible(HKImage hImage, const KPngInfo *pInfo, KBool *pValue);

/* ==== Registry entries (default options) ================================ */

K_API KResult KPngFormatLoadImage(HKStream hStream, void *state, HKImage *pHImage);
K_API KResult KPngFormatCanSaveImage(HKImage hImage, const KWChar *szExtension, KBool *pValue);
K_API KResult KPngFormatSaveImage(HKImage hImage, const KWChar *szExtension, HKStream hStream);

/* ==== Cores ============================================================= */

/* Writes the image at the stream's position without the compatibility
 * check. A row of the image wider than its stride: -13. */
K_API KResult KPngWriteImage(HKImage hImage, const KPngInfo *pInfo, HKStream hStream);
/* Decodes one image from the stream's position. pInfo (may be null) gets
 * width and height. With infoOnly only the header is read and *pHImage is
 * set to null. A PNG row wider than the image's stride: -13. */
K_API KResult KPngReadImage(HKStream hStream, KUInt32 flags, KPngImageInfo *pInfo, KBool infoOnly,
                            HKImage *pHImage);

/* ==== Reading =========================================================== */

/* Header only; pInfo is required. */
K_API KResult KPngReadInfoFromStream(HKStream hStream, KUInt32 flags, KPngImageInfo *pInfo);
K_API KResult KPngReadInfoFromMemory(const void *pBuffer, KSizeType bufferSize, KUInt32 flags,
                                     KPngImageInfo *pInfo);
K_API KResult KPngReadInfoFromFileW(const KWChar *szFileName, KUInt32 flags, KPngImageInfo *pInfo);
K_API KResult KPngReadInfoFromFileA(const char *szFileName, KUInt32 flags, KPngImageInfo *pInfo);

/* Whole image; pInfo may be null. Memory: a read-only stream over the
 * caller's buffer. Files: opened for reading and closed again. */
K_API KResult KPngLoadImageFromStreamEx(HKStream hStream, KUInt32 flags, KPngImageInfo *pInfo, HKImage *pHImage);
K_API KResult KPngLoadImageFromStream(HKStream hStream, HKImage *pHImage);
K_API KResult KPngLoadImageFromMemoryEx(const void *pBuffer, KSizeType bufferSize, KUInt32 flags,
                                        KPngImageInfo *pInfo, HKImage *pHImage);
K_API KResult KPngLoadImageFromMemory(const void *pBuffer, KSizeType bufferSize, HKImage *pHImage);
K_API KResult KPngLoadImageFromFileExW(const KWChar *szFileName, KUInt32 flags, KPngImageInfo *pInfo,
                                       HKImage *pHImage);
K_API KResult KPngLoadImageFromFileW(const KWChar *szFileName, HKImage *pHImage);
K_API KResult KPngLoadImageFromFileExA(const char *szFileName, KUInt32 flags, KPngImageInfo *pInfo,
                                       HKImage *pHImage);
K_API KResult KPngLoadImageFromFileA(const char *szFileName, HKImage *pHImage);

/* From an image file opened with the PNG record (another format: -10) that
 * is open (closed: -7). The first call reads (the header, or the image) and
 * sets *pFound to 1; every later call reads nothing, sets *pFound to 0 and
 * *pHImage to null. pInfo is required by ReadInfo, optional for ReadImage. */
K_API KResult KPngImageFileReadInfo(HKImageFile hImageFile, KUInt32 flags, KPngImageInfo *pInfo, KBool *pFound);
K_API KResult KPngImageFileReadImage(HKImageFile hImageFile, KUInt32 flags, KPngImageInfo *pInfo,
                                     HKImage *pHImage);

/* ==== Writing =========================================================== */
/* Every save checks (in order) its null arguments, then the compatibility
 * (its failure passed on; a false answer -10), then writes. The plain forms
 * save with interlace 0 and the given compression level. */

/* At the stream's position: null stream -11, then null image -11. */
K_API KResult KPngSaveImageToStreamEx(HKImage hImage, const KPngInfo *pInfo, HKStream hStream);
K_API KResult KPngSaveImageToStream(HKImage hImage, KInt32 compressionLevel, HKStream hStream);
/* Into a new buffer (*ppBuffer, freed with KFree) of *pBufferSize bytes,
 * both written only on success: null out-arguments -11, then null image. */
K_API KResult KPngSaveImageToMemoryEx(HKImage hImage, const KPngInfo *pInfo, void **ppBuffer,
                                      KSizeType *pBufferSize);
K_API KResult KPngSaveImageToMemory(HKImage hImage, KInt32 compressionLevel, void **ppBuffer,
                                    KSizeType *pBufferSize);
/* Into a file by name (W: wide path, A: narrow path handed to the
 * platform unchanged); a failed save leaves the file as it was (see
 * KImageFile.h). */
K_API KResult KPngSaveImageToFileExW(HKImage hImage, const KPngInfo *pInfo, const KWChar *szFileName);
K_API KResult KPngSaveImageToFileW(HKImage hImage, KInt32 compressionLevel, const KWChar *szFileName);
K_API KResult KPngSaveImageToFileExA(HKImage hImage, const KPngInfo *pInfo, const char *szFileName);
K_API KResult KPngSaveImageToFileA(HKImage hImage, KInt32 compressionLevel, const char *szFileName);

K_EXTERN_C_END

#endif

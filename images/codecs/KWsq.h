/* WSQ images: the "WSQ" entry of the image-format registry (wavelet scalar
 * quantization, the FBI's compression of 8-bit grayscale fingerprint images)
 * and its load and save functions over streams, memory and files.
 *
 * Reading decodes a whole WSQ stream in memory into an 8-bit grayscale image
 * (stride = width). Both resolutions come from the "PPI" entry of the
 * stream's NIST comment (0 when the stream has none or gives a negative
 * value). Streams with any filter pair of their transform table are read.
 * Frames of more than 67,108,864 pixels (8192 x 8192), frames of width or
 * height 0 and frames whose smallest wavelet node is shorter than its
 * filters are refused (-13). So is, before anything is allocated for it, a
 * frame whose blocks code fewer quantized values than its coded sub-bands
 * hold (a frame header declaring more than its data was coded for): the
 * values are counted, not stored, first. A blank frame, coded in a few
 * hundred bytes whatever its size, reads back without holding the frame in
 * floats. The refusals of these limits carry a message naming the frame's
 * numbers.
 *
 * Writing converts the image to 8-bit grayscale and codes it at the given
 * bit rate (bits per pixel, above 0; 0.75 by default, 2.25 for high quality)
 * with the standard 9/7 filters, a NIST comment ("PPI" from the horizontal
 * resolution rounded to an integer, -1 when it is 0) and two Huffman tables
 * built from the data. No bin width is so fine that a quantized value
 * passes the 16 bits a WSQ stream holds (high rates, and smooth images, whose
 * rate goes to few sub-bands, would ask for finer ones), so the error of the
 * decoded image does not grow as the rate grows. The coder builds the stream
 * in a buffer of width x height bytes: an image whose coded stream would be
 * larger (noisy images, high bit rates) cannot be saved (-1, with a message
 * that says so). Nor can images narrower or lower
 * than 129 pixels (the smallest wavelet node would be shorter than the 9-tap
 * filter, which decoders do not read), wider or higher than 65535 pixels, or
 * of more than 67,108,864 pixels (-1).
 *
 * Conventions of every function here:
 *  - The result is 0 or a negative KErrorCode; the calling thread's previous
 *    error is cleared first. A failure of the function itself records only
 *    its code (default message, no argument name), except for the limits
 *    above, whose messages name the numbers; a failure of a called
 *    function (stream, conversion, image creation, allocation) is passed on
 *    unchanged.
 *  - Null arguments give -11. A stream that is not WSQ, or is corrupt or
 *    truncated, gives -13; a coder failure gives -1.
 *  - flags is reserved: pass 0.
 *  - Images handed out belong to the caller (KObjectFree); buffers handed out
 *    are freed with KFree. Nothing else outlives a call. Calls share no state
 *    and may run on any threads at once.
 */
#ifndef K_WSQ_H
#define K_WSQ_H

#include "KImageCodecs.h"
#include "KImageFile.h"

K_EXTERN_C_BEGIN

/* Save options. */
typedef struct KWsqInfo_ {
    KSingle BitRate; /* bits per pixel, above 0; default 0.75 */
} KWsqInfo;

/* What reading reports. */
typedef struct KWsqImageInfo_ {
    KUInt32 Width;
    KUInt32 Height;
    KInt32 Depth; /* bits per pixel the file declares (8) */
    KInt32 Ppi;   /* the NIST comment's pixels per inch; -1 when none */
    KInt32 Lossy; /* 1 for WSQ coding */
} KWsqImageInfo;

/* ==== Options and check ================================================= */

/* Bit rate 0.75. Both arguments must be non-null; the image is not otherwise
 * read. */
K_API KResult KWsqGetDefaultInfo(HKImage hImage, KWsqInfo *pInfo);
/* Null argument -11. Fails with -6 unless width and height are below 2^31,
 * the pixel format has a colour layout and the horizontal and vertical
 * resolutions are equal; then a bit rate that is not above 0 gives -10;
 * otherwise stores 1 (it never stores 0). */
K_API KResult KWsqIsImageCompatible(HKImage hImage, const KWsqInfo *pInfo, KBool *pValue);

/* ==== Registry entries (bit rate 0.75) =================================== */

K_API KResult KWsqFormatLoadImage(HKStream hStream, void *state, HKImage *pHImage);
K_API KResult KWsqFormatCanSaveImage(HKImage hImage, const KWChar *szExtension, KBool *pValue);
K_API KResult KWsqFormatSaveImage(HKImage hImage, const KWChar *szExtension, HKStream hStream);

/* ==== Cores ============================================================= */

/* Codes the image without the compatibility check into a new buffer
 * (*ppBuffer, freed with KFree) of *pLength bytes, both written only on
 * success. Null arguments -11; coder failure -1. */
K_API KResult KWsqWriteImage(HKImage hImage, const KWsqInfo *pInfo, void **ppBuffer, KSizeType *pLength);
/* Decodes a whole stream held in memory (the buffer is only read). pInfo
 * (may be null) gets size, depth, ppi and the lossy flag. With infoOnly only
 * the headers are read (markers and tables up to the frame header, the frame
 * header and the NIST comment, with the frame limits above) and nothing is
 * decoded or handed out: *pHImage becomes null. A null buffer with a
 * non-zero size, or a null pHImage: -11. */
K_API KResult KWsqReadImageFromMemory(const void *pBuffer, KSizeType bufferSize, KUInt32 flags,
                                      KWsqImageInfo *pInfo, KBool infoOnly, HKImage *pHImage);
/* A memory stream with a visible buffer is decoded in place from its start
 * over its whole length, whatever its position (which does not move); any
 * other stream goes through KWsqReadImageFromStreamBuffered. */
K_API KResult KWsqReadImageFromStream(HKStream hStream, KUInt32 flags, KWsqImageInfo *pInfo, KBool infoOnly,
                                      HKImage *pHImage);
/* Reads the stream's length in bytes from its current position into one
 * block and decodes it; a stream that delivers fewer bytes (for example a
 * file stream not at its start) gives -14. */
K_API KResult KWsqReadImageFromStreamBuffered(HKStream hStream, KUInt32 flags, KWsqImageInfo *pInfo,
                                              KBool infoOnly, HKImage *pHImage);

/* ==== Reading =========================================================== */

/* Headers only (see KWsqReadImageFromMemory); pInfo is required. */
K_API KResult KWsqReadInfoFromStream(HKStream hStream, KUInt32 flags, KWsqImageInfo *pInfo);
K_API KResult KWsqReadInfoFromMemory(const void *pBuffer, KSizeType bufferSize, KUInt32 flags,
                                     KWsqImageInfo *pInfo);
K_API KResult KWsqReadInfoFromFileW(const KWChar *szFileName, KUInt32 flags, KWsqImageInfo *pInfo);
K_API KResult KWsqReadInfoFromFileA(const char *szFileName, KUInt32 flags, KWsqImageInfo *pInfo);

/* Whole image; pInfo may be null. Memory: the caller's buffer is decoded
 * directly. Files: opened for reading and closed again. */
K_API KResult KWsqLoadImageFromStreamEx(HKStream hStream, KUInt32 flags, KWsqImageInfo *pInfo, HKImage *pHImage);
K_API KResult KWsqLoadImageFromStream(HKStream hStream, HKImage *pHImage);
K_API KResult KWsqLoadImageFromMemoryEx(const void *pBuffer, KSizeType bufferSize, KUInt32 flags,
                                        KWsqImageInfo *pInfo, HKImage *pHImage);
K_API KResult KWsqLoadImageFromMemory(const void *pBuffer, KSizeType bufferSize, HKImage *pHImage);
K_API KResult KWsqLoadImageFromFileExW(const KWChar *szFileName, KUInt32 flags, KWsqImageInfo *pInfo,
                                       HKImage *pHImage);
K_API KResult KWsqLoadImageFromFileW(const KWChar *szFileName, HKImage *pHImage);
K_API KResult KWsqLoadImageFromFileExA(const char *szFileName, KUInt32 flags, KWsqImageInfo *pInfo,
                                       HKImage *pHImage);
K_API KResult KWsqLoadImageFromFileA(const char *szFileName, HKImage *pHImage);

/* From an image file opened with the WSQ record (another format: -10) that
 * is open (closed: -7). The first call reads and sets *pFound to 1; every
 * later call reads nothing, sets *pFound to 0 and *pHImage to null. */
K_API KResult KWsqImageFileReadInfo(HKImageFile hImageFile, KUInt32 flags, KWsqImageInfo *pInfo, KBool *pFound);
K_API KResult KWsqImageFileReadImage(HKImageFile hImageFile, KUInt32 flags, KWsqImageInfo *pInfo,
                                     HKImage *pHImage);

/* ==== Writing =========================================================== */
/* Every save checks (in order) its null arguments, then the compatibility
 * (its failure passed on; a false answer -10), then codes. The plain forms
 * save with the given bit rate. */

/* At the stream's position: null stream -11, then null image -11. */
K_API KResult KWsqSaveImageToStreamEx(HKImage hImage, const KWsqInfo *pInfo, HKStream hStream);
K_API KResult KWsqSaveImageToStream(HKImage hImage, KSingle bitRate, HKStream hStream);
/* The coder's own buffer is handed out (*ppBuffer, freed with KFree) with
 * its size, both written only on success: null out-arguments -11, then null
 * image. */
K_API KResult KWsqSaveImageToMemoryEx(HKImage hImage, const KWsqInfo *pInfo, void **ppBuffer,
                                      KSizeType *pBufferSize);
K_API KResult KWsqSaveImageToMemory(HKImage hImage, KSingle bitRate, void **ppBuffer, KSizeType *pBufferSize);
/* Into a file by name (W: wide path, A: narrow path); a failed save leaves
 * the file as it was (see KImageFile.h). */
K_API KResult KWsqSaveImageToFileExW(HKImage hImage, const KWsqInfo *pInfo, const KWChar *szFileName);
K_API KResult KWsqSaveImageToFileW(HKImage hImage, KSingle bitRate, const KWChar *szFileName);
K_API KResult KWsqSaveImageToFileExA(HKImage hImage, const KWsqInfo *pInfo, const char *szFileName);
K_API KResult KWsqSaveImageToFileA(HKImage hImage, KSingle bitRate, const char *szFileName);

K_EXTERN_C_END

#endif

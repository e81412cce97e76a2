/* JPEG 2000 images (JP2 files): the "JPEG 2000" entry of the image-format
 * registry, its save profiles and its load and save functions over streams,
 * memory and files.
 *
 * The codestream is coded by the OpenJPEG library; the JP2 boxes around it
 * are this library's own: a capture-resolution box carries the image's
 * resolution, and palette, component-mapping and channel-definition boxes
 * are applied when reading. Nothing is printed: the coding library's
 * messages are kept away from the console.
 *
 * Reading gives one channel per component (planar when there are several),
 * in containers of 8, 16 or 32 bits chosen by the widest component; a
 * component narrower than its container is rescaled to the container's full
 * range (a 12-bit component gives 16-bit samples from 0 to 65535, a 4-bit
 * one 8-bit samples from 0 to 255). Colour layout RGB for sRGB and sYCC
 * (sYCC is converted to RGB), grayscale for greyscale, none where the colour
 * box names no layout or one the components do not fit; alpha for two or
 * four components, which are grey and alpha, or RGB and alpha, whatever the
 * colour box says.
 * A file with a 256-entry palette of 8-bit colours gives an 8-bit indexed RGB
 * image. Subsampled components are enlarged by repetition on the image grid,
 * as opj_decompress -upsample enlarges them: where the image starts off a
 * component's sampling grid, the columns and rows before its first sample
 * are 0.
 * The resolution comes from the capture-resolution box (0 on both axes
 * without one).
 *
 * Writing: any image whose width and height are below 2^31. Interleaved
 * colour images are written from a planar copy, and premultiplied alpha,
 * floating-point, indexed, below 8-bit or above 16-bit images and images
 * with a value range other than the natural one from a converted copy (to 8
 * or 16-bit samples); the caller's image is never changed. A capture
 * resolution box is written when both resolutions are above 0.
 *
 * Conventions of every function here:
 *  - The result is 0 or a negative KErrorCode; the calling thread's previous
 *    error is cleared first. A failure of the function itself records only
 *    its code (default message, no argument name) except in
 *    KJpeg2000GetProfileParams and where told below; a failure of a called
 *    function (stream, image creation, conversion) is passed on unchanged.
 *  - Null arguments give -11. Broken boxes or a codestream that does not
 *    decode give -1 with a message: the box reader's text of what is wrong
 *    ("Expected JP2H Marker"), or the coding library's own (its last few
 *    warnings and errors, joined by "; "). A palette, component mapping or
 *    channel definition that cannot be applied, a component wider than 32
 *    bits or more than four components give -6; a failed encode gives -1.
 *  - Limits, checked on the codestream's headers and packet headers before
 *    the coding library sees them (the header-only reads check the headers
 *    too): a size other than the JP2 image header's, more than 65,535 tiles
 *    or 262,140 tiles times components, a header the reader cannot follow as
 *    the coding library reads it, or work (samples, code-blocks, packets,
 *    coding passes) beyond what the coded bytes can hold give -1;
 *    high-throughput code-blocks, and loading an image of more than
 *    268,435,456 samples (pixels times components), give -6. These failures
 *    carry a message naming the structure or the numbers; images/LIMITS.md
 *    lists every rule with its limit.
 *  - flags is reserved: pass 0.
 *  - Images handed out belong to the caller (KObjectFree); buffers handed out
 *    are freed with KFree. Nothing else outlives a call.
 */
#ifndef K_JPEG2000_H
#define K_JPEG2000_H

#include "KImageCodecs.h"
#include "KImageFile.h"

K_EXTERN_C_BEGIN

/* The most quality layers a parameter record holds. */
#define K_JPEG2000_MAX_LAYERS 100

/* Save profiles. */
#define K_JPEG2000_PROFILE_DEFAULT 0
#define K_JPEG2000_PROFILE_FINGERPRINT_1000PPI 1000 /* 8-bit grayscale only */
#define K_JPEG2000_PROFILE_FACE_LOSSY 2000          /* 8 to 16 bits per channel */
#define K_JPEG2000_PROFILE_FACE_LOSSLESS 2001       /* 8 to 16 bits per channel */

/* Save parameters. */
typedef struct KJpeg2000Params_ {
    KInt32 Irreversible;     /* 1: irreversible 9/7 wavelet; 0: reversible 5/3 */
    KInt32 ResolutionCount;  /* resolution levels: decomposition levels + 1 (1 to 33); the
                              * writer codes at most what the image's shorter side holds,
                              * 2^(levels - 1) samples: 1 level for a side of 1, 5 for 31,
                              * 6 from 32 on */
    KInt32 ProgressionOrder; /* 0 LRCP, 1 RLCP, 2 RPCL, 3 PCRL, 4 CPRL */
    KInt32 LayerCount;       /* quality layers, 1 to K_JPEG2000_MAX_LAYERS */
    /* Per layer, the compression ratio of the codestream up to that layer
     * (raw size / coded size); 0 means lossless. OpenJPEG expects the ratios
     * to fall from layer to layer; a layer whose ratio does not fall gets
     * only a few bytes more than the layer before it. */
    KSingle LayerRates[K_JPEG2000_MAX_LAYERS];
} KJpeg2000Params;

/* What reading reports: the codestream's image area. */
typedef struct KJpeg2000ImageInfo_ {
    KUInt32 Width;
    KUInt32 Height;
} KJpeg2000ImageInfo;

/* ==== Profiles and check ================================================ */

/* Fills the parameters of a profile for the image:
 *   0 and every code not listed: reversible, 6 resolutions, LRCP, one layer
 *     at ratio 10;
 *   1000 (Fingerprint1000ppi): irreversible, 6 resolutions, RPCL, 9 layers
 *     at ratios 160/11, 160/7, 32, 160/3, 80, 400/3, 200, 320, 1600/3 (as
 *     given, rising); the image must be exactly 8-bit grayscale, else -13
 *     "Profile Fingerprint1000ppi can be applied only to grayscale images
 *     with 8 bit depth";
 *   2000 (FaceLossy): irreversible, resolutions from the image size, RLCP,
 *     10 layers at ratio 10 then the nine of profile 1000;
 *   2001 (FaceLossless): reversible, resolutions from the image size, RLCP,
 *     one lossless layer (ratio 0).
 *   2000 and 2001 need 8 to 16 bits per channel, else -13 "Profile FaceLossy
 *   (or FaceLossless) can be applied only to images with 8-16 bit depth".
 * Resolutions from the image size: the number of halvings of the larger of
 * width and height until it is 64 or less, at least 1 (640 gives 4).
 * Null hImage: -11 "hImage is NULL"; not an image: -10 "hImage type is not
 * the one that is expected" (parameter name "hImage"); null pParams: -11. */
K_API KResult KJpeg2000GetProfileParams(HKImage hImage, KInt32 profile, KJpeg2000Params *pParams);
/* Stores 1 when width and height are below 2^31 (else -6) and the
 * parameters are usable: 1 to K_JPEG2000_MAX_LAYERS layers, no negative
 * rate, 1 to 33 resolutions and a progression order of 0 to 4 (else -10).
 * Never stores 0. */
K_API KResult KJpeg2000IsImageCompatible(HKImage hImage, const KJpeg2000Params *pParams, KBool *pValue);

/* ==== Registry entries (default profile) ================================ */

K_API KResult KJpeg2000FormatLoadImage(HKStream hStream, void *state, HKImage *pHImage);
K_API KResult KJpeg2000FormatCanSaveImage(HKImage hImage, const KWChar *szExtension, KBool *pValue);
K_API KResult KJpeg2000FormatSaveImage(HKImage hImage, const KWChar *szExtension, HKStream hStream);

/* ==== Cores ============================================================= */

/* Encodes the image and writes the whole JP2 file at the stream's position
 * in one write, without the compatibility check. Every image below 2^31 a
 * side is written, a 1 x 1 one too: the resolution count is lowered to what
 * the shorter side holds. */
K_API KResult KJpeg2000WriteImage(HKImage hImage, const KJpeg2000Params *pParams, HKStream hStream);
/* Decodes a JP2 file of length bytes at pData (null only with length 0).
 * pInfo (may be null) gets the image area; with infoOnly only the headers
 * are read and *pHImage is set to null. */
K_API KResult KJpeg2000ReadImageFromMemory(const void *pData, KSizeType length, KUInt32 flags,
                                           KJpeg2000ImageInfo *pInfo, KBool infoOnly, HKImage *pHImage);
/* Decodes the file from the stream's position to its end: a memory stream
 * with a visible buffer in place, any other stream as
 * KJpeg2000ReadImageFromStreamBuffered. */
K_API KResult KJpeg2000ReadImageFromStream(HKStream hStream, KUInt32 flags, KJpeg2000ImageInfo *pInfo,
                                           KBool infoOnly, HKImage *pHImage);
/* Reads the stream from its position to its end into a block and decodes
 * it; fewer bytes than the stream's length promises: -14. */
K_API KResult KJpeg2000ReadImageFromStreamBuffered(HKStream hStream, KUInt32 flags, KJpeg2000ImageInfo *pInfo,
                                                   KBool infoOnly, HKImage *pHImage);

/* ==== Reading =========================================================== */

/* Headers only; pInfo is required. */
K_API KResult KJpeg2000ReadInfoFromStream(HKStream hStream, KUInt32 flags, KJpeg2000ImageInfo *pInfo);
K_API KResult KJpeg2000ReadInfoFromMemory(const void *pBuffer, KSizeType bufferSize, KUInt32 flags,
                                          KJpeg2000ImageInfo *pInfo);
K_API KResult KJpeg2000ReadInfoFromFileW(const KWChar *szFileName, KUInt32 flags, KJpeg2000ImageInfo *pInfo);
K_API KResult KJpeg2000ReadInfoFromFileA(const char *szFileName, KUInt32 flags, KJpeg2000ImageInfo *pInfo);

/* Whole image; pInfo may be null. Memory: decoded in place. Files: opened
 * for reading, read into a block and closed again. */
K_API KResult KJpeg2000LoadImageFromStreamEx(HKStream hStream, KUInt32 flags, KJpeg2000ImageInfo *pInfo,
                                             HKImage *pHImage);
K_API KResult KJpeg2000LoadImageFromStream(HKStream hStream, HKImage *pHImage);
K_API KResult KJpeg2000LoadImageFromMemoryEx(const void *pBuffer, KSizeType bufferSize, KUInt32 flags,
                                             KJpeg2000ImageInfo *pInfo, HKImage *pHImage);
K_API KResult KJpeg2000LoadImageFromMemory(const void *pBuffer, KSizeType bufferSize, HKImage *pHImage);
K_API KResult KJpeg2000LoadImageFromFileExW(const KWChar *szFileName, KUInt32 flags, KJpeg2000ImageInfo *pInfo,
                                            HKImage *pHImage);
K_API KResult KJpeg2000LoadImageFromFileW(const KWChar *szFileName, HKImage *pHImage);
K_API KResult KJpeg2000LoadImageFromFileExA(const char *szFileName, KUInt32 flags, KJpeg2000ImageInfo *pInfo,
                                            HKImage *pHImage);
K_API KResult KJpeg2000LoadImageFromFileA(const char *szFileName, HKImage *pHImage);

/* From an image file opened with the JPEG 2000 record (another format: -10)
 * that is open (closed: -7). The first call reads (the headers, or the
 * image) and sets *pFound to 1; every later call reads nothing, sets
 * *pFound to 0 and *pHImage to null. */
K_API KResult KJpeg2000ImageFileReadInfo(HKImageFile hImageFile, KUInt32 flags, KJpeg2000ImageInfo *pInfo,
                                         KBool *pFound);
K_API KResult KJpeg2000ImageFileReadImage(HKImageFile hImageFile, KUInt32 flags, KJpeg2000ImageInfo *pInfo,
                                          HKImage *pHImage);

/* ==== Writing =========================================================== */
/* Every save checks (in order) its null arguments, then the compatibility
 * (its failure passed on), then writes. The plain forms save with the
 * default profile and one layer at the given ratio; the profile forms fill
 * the parameters with KJpeg2000GetProfileParams (its failure passed on). */

/* At the stream's position: null stream -11, then null image -11. */
K_API KResult KJpeg2000SaveImageToStreamEx(HKImage hImage, const KJpeg2000Params *pParams, HKStream hStream);
K_API KResult KJpeg2000SaveImageToStream(HKImage hImage, KSingle rate, HKStream hStream);
K_API KResult KJpeg2000SaveImageToStreamWithProfile(HKImage hImage, KInt32 profile, HKStream hStream);
/* Into a new buffer (*ppBuffer, freed with KFree) of *pBufferSize bytes,
 * both written only on success: null out-arguments -11, then null image. */
K_API KResult KJpeg2000SaveImageToMemoryEx(HKImage hImage, const KJpeg2000Params *pParams, void **ppBuffer,
                                           KSizeType *pBufferSize);
K_API KResult KJpeg2000SaveImageToMemory(HKImage hImage, KSingle rate, void **ppBuffer, KSizeType *pBufferSize);
K_API KResult KJpeg2000SaveImageToMemoryWithProfile(HKImage hImage, KInt32 profile, void **ppBuffer,
                                                    KSizeType *pBufferSize);
/* Into a file by name (W: wide path, A: narrow path); a failed save leaves
 * the file as it was (see KImageFile.h). */
K_API KResult KJpeg2000SaveImageToFileExW(HKImage hImage, const KJpeg2000Params *pParams, const KWChar *szFileName);
K_API KResult KJpeg2000SaveImageToFileW(HKImage hImage, KSingle rate, const KWChar *szFileName);
K_API KResult KJpeg2000SaveImageToFileWithProfileW(HKImage hImage, KInt32 profile, const KWChar *szFileName);
K_API KResult KJpeg2000SaveImageToFileExA(HKImage hImage, const KJpeg2000Params *pParams, const char *szFileName);
K_API KResult KJpeg2000SaveImageToFileA(HKImage hImage, KSingle rate, const char *szFileName);
K_API KResult KJpeg2000SaveImageToFileWithProfileA(HKImage hImage, KInt32 profile, const char *szFileName);

K_EXTERN_C_END

#endif

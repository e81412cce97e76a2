/* Image formats and the format registry.
 *
 * An image format is a static, constant library object that names a file
 * format and carries the operations that read and write it. The registry
 * holds seven formats in this fixed order:
 *
 *   0 "BMP"        bmp  "*.bmp;*.dib"                                      read, write
 *   1 "TIFF"       tif  "*.tif;*.tiff"                                     read (several images)
 *   2 "JPEG"       jpg  "*.jpg;*.jpeg;*.jpe;*.jif;*.jfif;*.jfi;*.jpb;*.jpl" read, write
 *   3 "PNG"        png  "*.png"                                            read, write
 *   4 "WSQ"        wsq  "*.wsq"                                            read, write
 *   5 "NIST IHead" pct  "*.pct"                                            read, write
 *   6 "JPEG 2000"  jp2  "*.jp2"                                            read, write
 *
 * Format objects own themselves: KObjectFree never frees them. Their getters
 * and the registry getters work before KCoreStart.
 *
 * Conventions of this header unless a comment says otherwise:
 *  - The result is 0 on success or a negative KErrorCode (core/KError.h).
 *  - The calling thread's previous error is cleared first.
 *  - A null format gives -11 "hImageFormat is NULL" (parameter name
 *    "hImageFormat"), a handle that is not a KImageFormat -10 "hImageFormat
 *    type is not the one that is expected".
 *  - "No message" means the code is recorded with its default message.
 *  - Out arguments are written only on success.
 */
#ifndef K_IMAGE_FORMAT_H
#define K_IMAGE_FORMAT_H

#include "KImage.h"
#include "KStream.h"

K_EXTERN_C_BEGIN

typedef HKObject HKImageFormat;

/* Operation entries of a format. Every entry but close returns 0 or a
 * negative code after setting the error record.
 *  open(stream, out state): reads what a multi-image format needs up front
 *    and makes its per-file state (open and close come together).
 *  close(state): releases that state.
 *  load(stream, state, out image): reads the next image at the stream's
 *    position; the caller owns it. A multi-image format stores null (with
 *    result 0) when no image is left; a single-image format ignores state.
 *  canSave(image, extension, out flag): non-zero flag when the image can be
 *    written. extension is the target file's extension with its dot (as
 *    KPathGetExtensionW gives it) or null when saving to a stream or memory.
 *  save(image, extension, stream) and saveSeveral(count, images, extension,
 *    stream): write at the stream's position. */
typedef KResult (*KImageFormatOpenProc)(HKStream hStream, void **pState);
typedef void (*KImageFormatCloseProc)(void *state);
typedef KResult (*KImageFormatLoadProc)(HKStream hStream, void *state, HKImage *pImage);
typedef KResult (*KImageFormatCanSaveProc)(HKImage hImage, const KWChar *szExtension, KBool *pValue);
typedef KResult (*KImageFormatSaveProc)(HKImage hImage, const KWChar *szExtension, HKStream hStream);
typedef KResult (*KImageFormatSaveSeveralProc)(KInt32 count, const HKImage *arImages, const KWChar *szExtension,
                                              HKStream hStream);

/* The format object. Empty entries are null. */
typedef struct KImageFormat_ {
    KObjectHeader Header;            /* owner: the object itself */
    const KWChar *Name;              /* display name, e.g. "BMP" */
    const KWChar *DefaultExtension;  /* without the dot, e.g. "bmp" */
    const KWChar *FileFilter;        /* "*.bmp;*.dib" */
    KImageFormatOpenProc Open;
    KImageFormatCloseProc Close;
    KImageFormatLoadProc Load;
    KImageFormatCanSaveProc CanSave;
    KImageFormatSaveProc Save;
    KImageFormatSaveSeveralProc SaveSeveral;
} KImageFormat;

/* Number of registered formats. */
#define K_IMAGE_FORMAT_COUNT 7

/* Flags of KImageFormatSelectForFileW/A. */
#define K_IMAGE_FORMAT_SELECT_READ 1
#define K_IMAGE_FORMAT_SELECT_WRITE 2

/* The KImageFormat type record (name "KImageFormat", base KObject); its
 * extension is the registry. Static; never fails. */
K_API HKType KImageFormatTypeOf(void);

/* ==== Registry ========================================================== */

/* Store the static BMP / TIFF record. Null out: -11 (no message). Do not
 * clear the error; work before KCoreStart. */
K_API KResult KImageFormatGetBmp(HKImageFormat *pValue);
K_API KResult KImageFormatGetTiff(HKImageFormat *pValue);
/* *pValue = 7. Null out: -11 (no message). */
K_API KResult KImageFormatGetCount(KInt32 *pValue);
/* *pValue = the record at the registry index. An index above 6 (checked
 * first, unsigned, so negative numbers are refused too): -12 (no message);
 * null out: -11 (no message). */
K_API KResult KImageFormatGet(KUInt32 index, HKImageFormat *pValue);

/* ==== Queries: null out -11 "pValue is NULL" ============================ */

/* 1 when the format has a load entry, else 0. */
K_API KResult KImageFormatCanRead(HKImageFormat hImageFormat, KBool *pValue);
/* 1 when the format has a save or save-several entry, else 0. */
K_API KResult KImageFormatCanWrite(HKImageFormat hImageFormat, KBool *pValue);
/* 1 when the format has a save-several entry, else 0. */
K_API KResult KImageFormatCanWriteMultiple(HKImageFormat hImageFormat, KBool *pValue);

/* String getters: copy the text with its terminating zero into szValue
 * (which must be large enough) and return its length (W: characters, A:
 * UTF-8 bytes); a null szValue returns the length only. After the handle
 * check, the result of KStringCopyW / KWStringToUtf8String is returned. */
K_API KInt32 KImageFormatGetNameW(HKImageFormat hImageFormat, KWChar *szValue);
K_API KInt32 KImageFormatGetNameA(HKImageFormat hImageFormat, char *szValue);
K_API KInt32 KImageFormatGetDefaultExtensionW(HKImageFormat hImageFormat, KWChar *szValue);
K_API KInt32 KImageFormatGetDefaultExtensionA(HKImageFormat hImageFormat, char *szValue);
K_API KInt32 KImageFormatGetFileFilterW(HKImageFormat hImageFormat, KWChar *szValue);
K_API KInt32 KImageFormatGetFileFilterA(HKImageFormat hImageFormat, char *szValue);

/* ==== Selection by file name ============================================ */

/* Stores in *pValue the first format in registry order that can do what
 * flags asks (1 read, 2 write, 3 both) and one of whose filter patterns
 * "*<suffix>" matches the end of the name (ASCII letters without regard to
 * case, whatever the locale; a pattern "*" alone matches every name; "?" or
 * a second "*" matches nothing). No match: result 0 and *pValue null.
 * Null name or out: -11 (no message); flags 0 or with bits above bit 1: -10
 * (no message). The A form matches the name's bytes as they are, in any
 * encoding (a file system's name need not be UTF-8). */
K_API KResult KImageFormatSelectForFileW(const KWChar *szFileName, KUInt32 flags, HKImageFormat *pValue);
K_API KResult KImageFormatSelectForFileA(const char *szFileName, KUInt32 flags, HKImageFormat *pValue);

/* The extension of a path: a new wide string (free with KFree) holding the
 * path from its last "." to the end, dot included; null (result 0) when a
 * "/", "\" or ":" comes before any dot or there is no dot. Null pSzExt: -11
 * "pSzExt is NULL"; null path: -11 "string is NULL". The A form walks a
 * UTF-8 path and converts the extension to wide. */
K_API KResult KPathGetExtensionW(const KWChar *szPath, KWChar **pSzExt);
K_API KResult KPathGetExtensionA(const char *szPath, KWChar **pSzExt);

K_EXTERN_C_END

/* Loading, opening and saving through a format are declared with the image
 * file in KImageFile.h. */
#include "KImageFile.h"

#endif

/* Image files: the images of one stream, read one after the other through an
 * image format (KImageFormat.h), and the load, open and save functions of the
 * formats for streams, memory and files.
 *
 * A single-image format yields its one image and then none; a multi-image
 * format (TIFF) yields images until its file is exhausted, then none.
 *
 * Conventions: the result is 0 or a negative KErrorCode; every function
 * clears the calling thread's previous error first; "no message" means the
 * code is recorded with its default message. A null image file gives -11
 * "hImageFile is NULL", a handle that is not a KImageFile -10 "hImageFile
 * type is not the one that is expected". Images handed out belong to the
 * caller (KObjectFree) and outlive the image file.
 */
#ifndef K_IMAGE_FILE_H
#define K_IMAGE_FILE_H

#include "KImageFormat.h"

K_EXTERN_C_BEGIN

typedef HKObject HKImageFile;

/* The image-file object. */
typedef struct KImageFile_ {
    KObjectHeader Header;
    KBool IsOpen;               /* 1 from opening until KImageFileClose */
    HKImageFormat Format;       /* not owned (formats are static) */
    HKStream Stream;
    KBool OwnsStream;           /* non-zero: released with the image file */
    void *State;                /* the format's open state, or the 4-byte read-once block */
} KImageFile;

/* The KImageFile type record (name "KImageFile", base KObject). */
K_API HKType KImageFileTypeOf(void);

/* ==== The image file ==================================================== */

/* Creates an image file over hStream read through hImageFormat. Null format,
 * stream or out: -11 (no message); a format without load entry: -6 (no
 * message); a failure of the format's open entry is passed on. On failure a
 * non-null *pHImageFile is set to null and the stream is NOT released,
 * whatever ownsStream says: ownership passes only on success. */
K_API KResult KImageFileOpen(HKImageFormat hImageFormat, HKStream hStream, KBool ownsStream,
                             HKImageFile *pHImageFile);
/* Reads the next image into *pHImage, or stores null (result 0) when there is
 * none left. Null out: -11 (no message); a closed file: -7 (no message); the
 * format's load failure is passed on. A single-image format is read at most
 * once, even when that read failed. */
K_API KResult KImageFileReadImage(HKImageFile hImageFile, HKImage *pHImage);
/* Closes an owned stream and marks the file closed; releases nothing. Closing
 * a closed file does nothing. */
K_API KResult KImageFileClose(HKImageFile hImageFile);
/* Null out: -11 "pValue is NULL". */
K_API KResult KImageFileGetFormat(HKImageFile hImageFile, HKImageFormat *pValue);
K_API KResult KImageFileIsOpen(HKImageFile hImageFile, KBool *pValue);
/* The dispose function (run by KObjectFree): the format's close entry (or the
 * read-once block), the stream when owned, then the object. */
K_API void KImageFileDispose(HKObject hObject);

/* ==== By file name (the format may be null: chosen by the name) ========= */

/* Load the first image of a file. No readable format matches the name: -6
 * (no message). A given format is used whatever the name says. */
K_API KResult KImageCreateFromFileW(const KWChar *szFileName, HKImageFormat hImageFormat, HKImage *pHImage);
K_API KResult KImageCreateFromFileA(const char *szFileName, HKImageFormat hImageFormat, HKImage *pHImage);
/* Save one image to a file. No writable format matches the name: -6 (no
 * message; no file is created). */
K_API KResult KImageSaveToFileW(HKImage hImage, const KWChar *szFileName, HKImageFormat hImageFormat);
K_API KResult KImageSaveToFileA(HKImage hImage, const char *szFileName, HKImageFormat hImageFormat);
/* Open an image file over a file. No readable format matches: -6. */
K_API KResult KImageFileOpenFromFileW(const KWChar *szFileName, HKImageFormat hImageFormat,
                                      HKImageFile *pHImageFile);
K_API KResult KImageFileOpenFromFileA(const char *szFileName, HKImageFormat hImageFormat,
                                      HKImageFile *pHImageFile);

/* ==== Loading and opening through a format ============================== */

/* Loads the first image from the caller's stream at its position; the stream
 * stays the caller's and open. Null out image: -10 (no message); null format
 * or stream: -11 (no message); a format without load entry: -6; a file with
 * no image (a multi-image format): -10 (no message). */
K_API KResult KImageFormatLoadImageFromStream(HKImageFormat hImageFormat, HKStream hStream, HKImage *pHImage);
/* The same over the caller's buffer of bufferSize bytes (read only). */
K_API KResult KImageFormatLoadImageFromMemory(HKImageFormat hImageFormat, const void *pBuffer,
                                              KSizeType bufferSize, HKImage *pHImage);
/* The same over a file opened for reading (the A path goes to the platform
 * unchanged). */
K_API KResult KImageFormatLoadImageFromFileW(HKImageFormat hImageFormat, const KWChar *szFileName,
                                             HKImage *pHImage);
K_API KResult KImageFormatLoadImageFromFileA(HKImageFormat hImageFormat, const char *szFileName,
                                             HKImage *pHImage);
/* KImageFileOpen as a function of the format; the stream is owned only when
 * ownsStream is non-zero (and opening succeeds). */
K_API KResult KImageFormatOpenFile(HKImageFormat hImageFormat, HKStream hStream, KBool ownsStream,
                                   HKImageFile *pHImageFile);
/* An image file over the caller's buffer, which must stay valid and
 * unchanged until the image file is released. Null out: -11. */
K_API KResult KImageFormatOpenFileFromMemory(HKImageFormat hImageFormat, const void *pBuffer,
                                             KSizeType bufferSize, HKImageFile *pHImageFile);
/* An image file over a file opened for reading. Null out: -11. */
K_API KResult KImageFormatOpenFileFromFileW(HKImageFormat hImageFormat, const KWChar *szFileName,
                                            HKImageFile *pHImageFile);
K_API KResult KImageFormatOpenFileFromFileA(HKImageFormat hImageFormat, const char *szFileName,
                                            HKImageFile *pHImageFile);

/* ==== Saving through a format =========================================== */

/* The save check for one image, in order: a format that cannot write: -6; a
 * null image: -11; the can-save entry's failure passed on; a false flag:
 * -10 (all without message). Nothing is written or created when it fails. */

/* At the stream's position; the extension handed to the format is null. A
 * null stream: -11 (after the handle check). */
K_API KResult KImageFormatSaveImageToStream(HKImageFormat hImageFormat, HKImage hImage, HKStream hStream);
/* Into a new block: *ppBuffer (free with KFree) and *pBufferSize are written
 * only on success. Null out: -11. The extension is null. */
K_API KResult KImageFormatSaveImageToMemory(HKImageFormat hImageFormat, HKImage hImage, void **ppBuffer,
                                            KSizeType *pBufferSize);
/* Into a file by name (the A path goes to the platform unchanged); the
 * format gets the name's extension. Every save to a file by name, here and
 * in the BMP and codec headers, writes a new file beside the target (a
 * hidden name in the same folder, created exclusively) and renames it over
 * the target only once the whole image was written and flushed: a failed
 * save removes that file and leaves the target as it was, and a failed save
 * of a new name leaves no file. The new file gets the permissions, owner
 * and group of the file it replaces, or those of any new file. A symbolic
 * link keeps leading where it led: the file it leads to is replaced. A
 * read-only file is refused as opening it for writing refuses it. Names that
 * are not a regular file or nothing (a device, a pipe, a link that leads
 * nowhere), a file of several names (hard links), a file whose owner or
 * group the saver cannot give a new file, and a file whose folder takes no
 * new file, are written in place, after the whole file was made in memory. */
K_API KResult KImageFormatSaveImageToFileW(HKImageFormat hImageFormat, HKImage hImage, const KWChar *szFileName);
K_API KResult KImageFormatSaveImageToFileA(HKImageFormat hImageFormat, HKImage hImage, const char *szFileName);

/* Several images. The check: count 0 or less: -12; null array: -11; unless
 * count is 1 and the format has save, the format needs save-several: -6; then
 * each image: null -10, can-save's failure, a false flag -10 (all without
 * message). Then save-several(count, images) when the format has it, else
 * save(first image). */
K_API KResult KImageFormatSaveImagesToStream(HKImageFormat hImageFormat, KInt32 count, const HKImage *arImages,
                                             HKStream hStream);
K_API KResult KImageFormatSaveImagesToMemory(HKImageFormat hImageFormat, KInt32 count, const HKImage *arImages,
                                             void **ppBuffer, KSizeType *pBufferSize);
K_API KResult KImageFormatSaveImagesToFileW(HKImageFormat hImageFormat, KInt32 count, const HKImage *arImages,
                                            const KWChar *szFileName);
K_API KResult KImageFormatSaveImagesToFileA(HKImageFormat hImageFormat, KInt32 count, const HKImage *arImages,
                                            const char *szFileName);

K_EXTERN_C_END

#endif

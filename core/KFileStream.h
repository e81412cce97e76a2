/* File stream: a stream (KStream.h) over a buffered C file.
 *
 * A file stream is opened by path with a KFileMode, a KFileAccess and a
 * KFileShare, or wraps a FILE that the caller already holds. It can always
 * seek; it can read and write as its access says. Positions and lengths are
 * 64-bit, so files beyond 4 GiB work. The length is the size that the file
 * system reports: bytes still held in the C library's buffer are not counted
 * until the stream is flushed. KStreamSetLength is not supported (-6).
 *
 * KStreamSeek with ksoEnd is relative to the end (size plus offset: -1 is the
 * last byte); any origin other than ksoBegin and ksoEnd seeks from the
 * current position.
 *
 * None of the functions clears the previous error. On every failure of a
 * creator the out argument, when not null, is set to null (except that a W
 * form whose path conversion fails leaves it untouched). Platform failures
 * are recorded from errno with the C function's name; only an open hands its
 * path to the mapping, so only an open reports -21 with the path as the
 * error's parameter name.
 */
#ifndef K_FILE_STREAM_H
#define K_FILE_STREAM_H

#include <stdio.h>

#include "KStream.h"

K_EXTERN_C_BEGIN

typedef enum KFileMode_ {
    kfmAppend = 0,       /* append, creating the file when missing; not with read-only access */
    kfmCreate = 1,       /* create the file, or empty it when it exists */
    kfmCreateNew = 2,    /* create the file; fail when it exists (atomic: never empties a file) */
    kfmOpen = 3,         /* open an existing file */
    kfmOpenOrCreate = 4, /* open the file, or create it when missing (never empties a file) */
    kfmTruncate = 5      /* empty an existing file; only with write-only access */
} KFileMode;

typedef enum KFileAccess_ {
    kfaRead = 1,
    kfaWrite = 2,
    kfaReadWrite = 3
} KFileAccess;

/* 0 to 3; checked, but it changes nothing in how the file is opened. */
typedef enum KFileShare_ {
    kfsNone = 0,
    kfsRead = 1,
    kfsWrite = 2,
    kfsReadWrite = 3
} KFileShare;

K_API HKType KFileStreamTypeOf(void);

/* Opens szPath (narrow, passed to the platform unchanged). Checks in order:
 * szPath null: -11 "szPath is NULL"; pHStream null: -11 "pHStream is NULL";
 * access 0 or above 3: -10 "access is invalid"; share above 3: -10 "share is
 * invalid"; mode above 5: -10 "mode is invalid". Then by mode:
 *   kfmAppend with kfaRead: -10 "mode kfmAppend specified with access kfaRead";
 *   kfmCreateNew on an existing file: -14 "File specified by szPath already
 *     exists" (the file is left untouched);
 *   kfmTruncate with access other than kfaWrite: -10 "mode kfmTruncate
 *     specified with access other than kfaWrite"; on a missing file: -14
 *     "File specified by szPath does not exists".
 * An open failure is recorded from errno naming "fopen" (-21 with the path as
 * parameter name for a missing file). The caller frees the stream with
 * KObjectFree, which closes the file. */
K_API KResult KFileStreamCreateExA(const char *szPath, KFileMode mode, KFileAccess access, KFileShare share,
                                   HKStream *pHStream);
/* As KFileStreamCreateExA with share 1 for kfaRead alone, else 0. */
K_API KResult KFileStreamCreateWithAccessA(const char *szPath, KFileMode mode, KFileAccess access,
                                           HKStream *pHStream);
/* As KFileStreamCreateExA with access kfaWrite for kfmAppend and kfmTruncate,
 * read and write for every other mode, share 0. */
K_API KResult KFileStreamCreateA(const char *szPath, KFileMode mode, HKStream *pHStream);
/* As KFileStreamCreateExA(szPath, kfmOpen, kfaRead, 1). */
K_API KResult KFileStreamOpenReadA(const char *szPath, HKStream *pHStream);

/* Wide forms: the path is converted to the current locale's multibyte form
 * (KWStringToNewLocaleString) first; a conversion failure is passed on and
 * leaves *pHStream untouched; a null path gives -11 "szPath is NULL". */
K_API KResult KFileStreamCreateExW(const KWChar *szPath, KFileMode mode, KFileAccess access, KFileShare share,
                                   HKStream *pHStream);
K_API KResult KFileStreamCreateWithAccessW(const KWChar *szPath, KFileMode mode, KFileAccess access,
                                           HKStream *pHStream);
K_API KResult KFileStreamCreateW(const KWChar *szPath, KFileMode mode, HKStream *pHStream);
K_API KResult KFileStreamOpenReadW(const KWChar *szPath, HKStream *pHStream);

/* Wraps a FILE the caller opened. Checks: handle null: -11 "handle is NULL";
 * pHStream null: -11 "pHStream is NULL"; access 0 or above 3: -10 "access is
 * invalid". The handle's own open mode is not compared with access. With
 * ownsHandle non-zero the stream closes the FILE when it closes; otherwise the
 * FILE stays open for the caller. */
K_API KResult KFileStreamCreateFromHandle(FILE *handle, KFileAccess access, KBool ownsHandle, HKStream *pHStream);

/* *pValue = the stream's FILE (ownership unchanged). Checks: hStream null:
 * -11 "hStream is NULL"; not a file stream: -10 "hStream type is not the one
 * that is expected"; pValue null: -11 "pValue is NULL"; closed: -7 "Can not
 * perform the operation on a closed stream". */
K_API KResult KFileStreamGetHandle(HKStream hStream, FILE **pValue);

K_EXTERN_C_END

#endif

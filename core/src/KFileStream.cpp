// The file stream: a stream over a buffered C file, opened by path or wrapped
// from a caller's FILE. Positions go through fseeko/ftello with a 64-bit
// off_t, so files beyond 4 GiB seek and report their length correctly.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif

#include "KFileStream.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "KError.h"
#include "KMemory.h"
#include "KString.h"
#include "KStreamInternal.hpp"
#include "internal/KCheck.hpp"

using namespace Vantor::Internal;

// Turns a file mode and an access into one way of opening a path, then puts the resulting FILE
// behind the generic stream interface. The wide entry points convert the path and run the narrow
// form, and path opens end in KFileStreamCreateExA, which checks the arguments, opens through
// OpenByMode and hands the FILE to Wrap. After that, calls arrive through kFileStreamOps, whose
// functions cast the handle back to FileStream and work on its File. FileClose sets that field to
// null, so the operations need a stream that is still open.
static_assert(sizeof(off_t) == 8, "file positions must be 64-bit");

namespace {

// Stream must stay the first member: AsFileStream reinterprets a generic handle as a FileStream,
// which works only while both start at the same address.
struct FileStream {
    KStreamFields Stream;
    // Null once FileClose has run.
    FILE *File;
    // Decides whether FileClose closes File or leaves it open for the caller who supplied it.
    KBool OwnsFile;
};

// A plain cast with no type check, so a handle from outside has to pass KCheckHandle first, as in
// KFileStreamGetHandle.
FileStream *AsFileStream(HKStream hStream) { return reinterpret_cast<FileStream *>(hStream); }
FILE *FileOf(HKStream hStream) { return AsFileStream(hStream)->File; }

// A failed open: the only platform failure whose path goes to the mapping, so
// a missing file reports -21 with the path as the parameter name.
KResult SetOpenErrno(int errorNumber, const char *path) {
    // Starts as null, so no path is reported unless the mapping supplies one.
    const char *reportedPath = nullptr;
    KResult code = KErrorCodeFromErrno(errorNumber, KFalse, path, &reportedPath);
    KErrorSetFromErrno(code, errorNumber, reportedPath, "fopen");
    KErrorAddCallStackFrame(nullptr, nullptr, 0);
    return code;
}

// ---- operations -------------------------------------------------------------

void FileClose(HKStream hStream) {
    FileStream *stream = AsFileStream(hStream);
    // The null test, together with the reset below, keeps a second call from closing the same FILE
    // twice.
    if (stream->OwnsFile && stream->File) fclose(stream->File);
    stream->File = nullptr;
    stream->Stream.IsOpen = KFalse;
}

// Nothing is left to do here: the one resource FileStream adds is its FILE, and FileClose deals
// with that.
void FileDispose(HKStream) {}

// Hands the C library's buffer to the operating system; it does not force the data onto the disk.
KResult FileFlush(HKStream hStream) {
    if (fflush(FileOf(hStream)) != 0) return KSetErrno(errno, "fflush");
    return 0;
}

KResult FileGetLength(HKStream hStream, KInt64 *pValue) {
    struct stat info;
    // Asking the descriptor leaves the stream position alone, which measuring by a seek to the end
    // would not.
    if (fstat(fileno(FileOf(hStream)), &info) != 0) return KSetErrno(errno, "fstat");
    *pValue = static_cast<KInt64>(info.st_size);
    return 0;
}

KResult FileSetLength(HKStream, KInt64) { return KSetError(KE_NotSupported, L"Length set operation is not supported"); }

KResult FileGetPosition(HKStream hStream, KInt64 *pValue) {
    off_t position = ftello(FileOf(hStream));
    if (position == -1) return KSetErrno(errno, "ftell");
    *pValue = static_cast<KInt64>(position);
    return 0;
}

KResult FileSetPosition(HKStream hStream, KInt64 value) {
    // A position past the end is accepted; the file grows only if something is then written there.
    if (fseeko(FileOf(hStream), static_cast<off_t>(value), SEEK_SET) != 0) return KSetErrno(errno, "fseek");
    return 0;
}

KResult FileSeek(HKStream hStream, KInt64 offset, KSeekOrigin origin) {
    // An origin other than ksoBegin and ksoEnd counts from the current position. With ksoEnd,
    // offset -10 in a 100-byte file lands on position 90.
    int whence = origin == ksoBegin ? SEEK_SET : origin == ksoEnd ? SEEK_END : SEEK_CUR;
    if (fseeko(FileOf(hStream), static_cast<off_t>(offset), whence) != 0) return KSetErrno(errno, "fseek");
    return 0;
}

KResult FileReadByte(HKStream hStream, KInt32 *pValue) {
    FILE *file = FileOf(hStream);
    // Cleared first, so a value found after a failure comes from this call and not from an earlier
    // one.
    errno = 0;
    // getc returns a byte as 0 to 255, so a 0xFF byte arrives as 255 and can't be mistaken for
    // EOF.
    int value = getc(file);
    if (value == EOF) {
        // Saved at once, before another library call can change errno.
        int errorNumber = errno;
        if (ferror(file)) return KSetError(KE_IO, L"Can not read a byte from the file");
        if (!feof(file)) return KSetErrno(errorNumber, "getc");
        *pValue = -1;  // the end of the file is no failure
        return 0;
    }
    *pValue = value;
    return 0;
}

KResult FileRead(HKStream hStream, void *pBuffer, KSizeType count, KSizeType *pCountRead) {
    // An empty read succeeds without touching the file or the buffer, so pBuffer isn't examined
    // here.
    if (count == 0) {
        *pCountRead = 0;
        return 0;
    }
    FILE *file = FileOf(hStream);
    errno = 0;
    // With an item size of 1 the result is a byte count. If 100 bytes are asked for and 30 remain,
    // countRead is 30, feof holds and the call succeeds with 30; the next read gives 0.
    size_t countRead = fread(pBuffer, 1, count, file);
    if (countRead < count) {
        int errorNumber = errno;
        // On an error *pCountRead is not written, though some bytes may already be in the buffer.
        if (ferror(file)) return KSetError(KE_IO, L"Can not read from the file");
        if (!feof(file)) return KSetErrno(errorNumber, "fread");
    }
    *pCountRead = static_cast<KSizeType>(countRead);
    return 0;
}

KResult FileWriteByte(HKStream hStream, KByte value) {
    FILE *file = FileOf(hStream);
    errno = 0;
    // Success means the byte reached the C library's buffer; a device error may show only at a
    // later write or flush.
    if (fputc(value, file) == EOF) {
        int errorNumber = errno;
        if (ferror(file)) return KSetError(KE_IO, L"Can not write byte to the file");
        return KSetErrno(errorNumber, "fputc");
    }
    return 0;
}

KResult FileWrite(HKStream hStream, const void *pBuffer, KSizeType count) {
    if (count == 0) return 0;
    FILE *file = FileOf(hStream);
    errno = 0;
    // A short write is a failure as a whole: some bytes may have been accepted, and their number
    // is not reported.
    if (fwrite(pBuffer, 1, count, file) < count) {
        int errorNumber = errno;
        if (ferror(file)) return KSetError(KE_IO, L"Can not write to the file");
        return KSetErrno(errorNumber, "fwrite");
    }
    return 0;
}

// The entries are positional, so their order has to match the members of KStreamOperations.
const KStreamOperations kFileStreamOps = {
    FileClose,       FileDispose, FileFlush,    FileGetLength, FileSetLength, FileGetPosition,
    FileSetPosition, FileSeek,    FileReadByte, FileRead,      FileWriteByte, FileWrite,
};

// Gives the size of FileStream rather than of KStreamFields, to cover File and OwnsFile as well.
const KType kFileStreamType = {
    L"KFileStream", KStreamTypeOf, KFalse, sizeof(FileStream), 0, KStreamDispose, 0, nullptr, nullptr,
    &kFileStreamOps,
};

// ---- opening by path ------------------------------------------------------------

// One fopen; *pErrno holds errno when it fails.
FILE *TryOpen(const char *path, const char *modeString, int *pErrno) {
    errno = 0;
    FILE *file = fopen(path, modeString);
    *pErrno = file ? 0 : errno;
    return file;
}

KResult OpenOrFail(const char *path, const char *modeString, FILE **pFile) {
    int errorNumber = 0;
    *pFile = TryOpen(path, modeString, &errorNumber);
    return *pFile ? 0 : SetOpenErrno(errorNumber, path);
}

// Creates a file that must not exist yet: the check and the creation are one
// exclusive open, so a file that appears meanwhile is never emptied.
KResult CreateNew(const char *path, KFileAccess access, FILE **pFile) {
    // The x in both modes makes fopen fail with EEXIST when the path exists. Read-only access gets
    // "w+bx" too, since no C read mode creates a file.
    int errorNumber = 0;
    *pFile = TryOpen(path, access == kfaWrite ? "wbx" : "w+bx", &errorNumber);
    if (*pFile) return 0;
    if (errorNumber == EEXIST) return KSetError(KE_IO, L"File specified by szPath already exists");
    return SetOpenErrno(errorNumber, path);
}

// Wraps a descriptor from open() in a FILE; the descriptor is closed when
// that fails.
KResult OpenDescriptor(int descriptor, const char *modeString, FILE **pFile) {
    *pFile = fdopen(descriptor, modeString);
    if (*pFile) return 0;
    // Taken before close, which may set errno itself.
    int errorNumber = errno;
    close(descriptor);
    return KSetErrno(errorNumber, "fdopen");
}

// Opens the file, or creates it when the open fails. The creation never
// truncates (no "w" mode), so a file that appears between the two steps, or
// one that exists but refused the first open, is never emptied.
KResult OpenOrCreate(const char *path, KFileAccess access, FILE **pFile) {
    int errorNumber = 0;
    // Write-only access tries "r+b" as well, because "wb" would empty an existing file. A file
    // that permits writing but not reading fails here and is then opened by the O_WRONLY below.
    if ((*pFile = TryOpen(path, access == kfaRead ? "rb" : "r+b", &errorNumber))) return 0;
    errno = 0;
    // Without O_EXCL an existing file is simply opened. The process's umask takes its bits off
    // 0666: with umask 022 a new file gets 0644.
    int descriptor = open(path, (access == kfaWrite ? O_WRONLY : O_RDWR) | O_CREAT, 0666);
    if (descriptor < 0) return SetOpenErrno(errno, path);
    // Unlike fopen, fdopen does not truncate for "wb", so contents survive here.
    return OpenDescriptor(descriptor, access == kfaWrite ? "wb" : "r+b", pFile);
}

// Empties an existing file, write-only. Opening without O_CREAT makes the test
// for existence and the truncation one step: a missing file is never created.
KResult Truncate(const char *path, FILE **pFile) {
    errno = 0;
    int descriptor = open(path, O_WRONLY | O_TRUNC);
    if (descriptor < 0) {
        int errorNumber = errno;
        // A missing file gets its own message and KE_IO instead of the general errno mapping.
        if (errorNumber == ENOENT) return KSetError(KE_IO, L"File specified by szPath does not exists");
        return SetOpenErrno(errorNumber, path);
    }
    return OpenDescriptor(descriptor, "wb", pFile);
}

// Picks the fopen mode or helper for each file mode. Outside write-only access the choice is
// mostly between a plain read mode and a "+" mode: kfmOpen with kfaRead gives "rb", with read and
// write "r+b".
KResult OpenByMode(const char *path, KFileMode mode, KFileAccess access, FILE **pFile) {
    switch (mode) {
    case kfmAppend:
        if (access == kfaRead) return KSetError(KE_Argument, L"mode kfmAppend specified with access kfaRead");
        // In the append modes each write goes to the end of the file, wherever a seek has moved
        // the position.
        return OpenOrFail(path, access == kfaWrite ? "ab" : "a+b", pFile);
    case kfmCreate:
        // Read-only access also ends in "w+b", so kfmCreate empties an existing file even then.
        return OpenOrFail(path, access == kfaWrite ? "wb" : "w+b", pFile);
    case kfmCreateNew:
        return CreateNew(path, access, pFile);
    case kfmOpen:
        return OpenOrFail(path, access == kfaRead ? "rb" : "r+b", pFile);
    case kfmOpenOrCreate:
        return OpenOrCreate(path, access, pFile);
    case kfmTruncate:
        // Checked before the file is opened, so a wrong access leaves its contents untouched.
        if (access != kfaWrite)
            return KSetError(KE_Argument, L"mode kfmTruncate specified with access other than kfaWrite");
        return Truncate(path, pFile);
    }
    return KSetArgInvalid(L"mode");
}

// Builds the stream object over an open file.
KResult Wrap(FILE *file, KFileAccess access, KBool ownsFile, HKStream *pHStream) {
    HKStream hStream = nullptr;
    // On failure the FILE stays open and remains the caller's: KFileStreamCreateExA closes it,
    // KFileStreamCreateFromHandle leaves it alone.
    if (KResult r = KStreamCreate(&kFileStreamType, access & kfaRead, access & kfaWrite, KTrue, &hStream)) return r;
    FileStream *stream = AsFileStream(hStream);
    stream->File = file;
    // Reduces any nonzero value to KTrue.
    stream->OwnsFile = ownsFile ? KTrue : KFalse;
    *pHStream = hStream;
    return 0;
}

// kfmTruncate accepts no access but kfaWrite, so a read-write default would make it fail in
// OpenByMode.
KFileAccess DefaultAccess(KFileMode mode) {
    return mode == kfmAppend || mode == kfmTruncate ? kfaWrite : kfaReadWrite;
}

KFileShare DefaultShare(KFileAccess access) { return access == kfaRead ? kfsRead : kfsNone; }

// Runs an A form with the wide path converted to the locale's multibyte form.
template <typename Open>
KResult WithLocalePath(const KWChar *szPath, Open open) {
    char *path = nullptr;
    KInt32 converted = KWStringToNewLocaleString(szPath, &path);
    // A failed conversion returns before open runs, so no file is touched.
    if (converted < 0) return converted;
    KResult r = open(path);
    // The converted path lives only for the call to open, which must not keep the pointer.
    KFree(path);
    return r;
}

}  // namespace

extern "C" {

HKType KFileStreamTypeOf(void) { return &kFileStreamType; }

KResult KFileStreamCreateExA(const char *szPath, KFileMode mode, KFileAccess access, KFileShare share,
                             HKStream *pHStream) {
    KResult r = 0;
    // The first failed check decides the error, and later ones are skipped. The casts to unsigned
    // turn negative values into large ones, so a single comparison rejects both ends of a range.
    if (!szPath) r = KSetArgNull(L"szPath");
    else if (!pHStream) r = KSetArgNull(L"pHStream");
    else if (access == 0 || static_cast<KUInt32>(access) > 3) r = KSetArgInvalid(L"access");
    else if (static_cast<KUInt32>(share) > 3) r = KSetArgInvalid(L"share");
    else if (static_cast<KUInt32>(mode) > 5) r = KSetArgInvalid(L"mode");
    FILE *file = nullptr;
    if (r == 0) r = OpenByMode(szPath, mode, access, &file);
    if (r == 0) {
        r = Wrap(file, access, KTrue, pHStream);
        // No stream exists to own the FILE at this point, so it would leak if it were not closed
        // here.
        if (r < 0) fclose(file);
    }
    if (r < 0 && pHStream) *pHStream = nullptr;
    return r;
}

KResult KFileStreamCreateWithAccessA(const char *szPath, KFileMode mode, KFileAccess access, HKStream *pHStream) {
    return KFileStreamCreateExA(szPath, mode, access, DefaultShare(access), pHStream);
}

// Modes other than append and truncate get read-write access, so kfmOpen on a file that permits
// only reading fails; KFileStreamOpenReadA asks for reading alone.
KResult KFileStreamCreateA(const char *szPath, KFileMode mode, HKStream *pHStream) {
    return KFileStreamCreateExA(szPath, mode, DefaultAccess(mode), kfsNone, pHStream);
}

KResult KFileStreamOpenReadA(const char *szPath, HKStream *pHStream) {
    return KFileStreamCreateExA(szPath, kfmOpen, kfaRead, kfsRead, pHStream);
}

KResult KFileStreamCreateExW(const KWChar *szPath, KFileMode mode, KFileAccess access, KFileShare share,
                             HKStream *pHStream) {
    return WithLocalePath(szPath,
                          [&](const char *path) { return KFileStreamCreateExA(path, mode, access, share, pHStream); });
}

KResult KFileStreamCreateWithAccessW(const KWChar *szPath, KFileMode mode, KFileAccess access, HKStream *pHStream) {
    return KFileStreamCreateExW(szPath, mode, access, DefaultShare(access), pHStream);
}

KResult KFileStreamCreateW(const KWChar *szPath, KFileMode mode, HKStream *pHStream) {
    return KFileStreamCreateExW(szPath, mode, DefaultAccess(mode), kfsNone, pHStream);
}

KResult KFileStreamOpenReadW(const KWChar *szPath, HKStream *pHStream) {
    return KFileStreamCreateExW(szPath, kfmOpen, kfaRead, kfsRead, pHStream);
}

// The access given here is not compared with the mode the FILE was opened in. If the call fails,
// the handle stays open and the caller keeps it, even with ownsHandle set.
KResult KFileStreamCreateFromHandle(FILE *handle, KFileAccess access, KBool ownsHandle, HKStream *pHStream) {
    KResult r = 0;
    if (!handle) r = KSetArgNull(L"handle");
    else if (!pHStream) r = KSetArgNull(L"pHStream");
    else if (access == 0 || static_cast<KUInt32>(access) > 3) r = KSetArgInvalid(L"access");
    else r = Wrap(handle, access, ownsHandle, pHStream);
    if (r < 0 && pHStream) *pHStream = nullptr;
    return r;
}

KResult KFileStreamGetHandle(HKStream hStream, FILE **pValue) {
    // Has to come first, since the casts below trust the handle's type.
    if (KResult r = KCheckHandle(hStream, &kFileStreamType, L"hStream")) return r;
    if (KResult r = KCheckNotNull(pValue, L"pValue")) return r;
    // After a close File is null, so the caller gets an error rather than a null FILE.
    if (!AsStream(hStream)->IsOpen)
        return KSetError(KE_InvalidOperation, L"Can not perform the operation on a closed stream");
    *pValue = FileOf(hStream);
    return 0;
}

}  // extern "C"

// Console utilities: wide printing with narrow printf conventions, error
// printing, text helpers, whole-file load and save, sleep and date-time text.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif

#include "KConsole.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <cwctype>
#include <new>
#include <string>

#include <sys/types.h>

#include "KCore.h"
#include "KDateTime.h"
#include "KMemory.h"

// Gives command-line programs wide-character printing, error reports, file and text helpers and
// date text on a POSIX system. All formatted output passes through PortableVfwprintf, which
// rewrites the format so that a plain %s takes a wide string. Error printing measures and fetches
// each text of a record through ReadErrorText and follows inner errors by recursion. Text and file
// helpers return blocks from the Core allocator that the caller releases with KFree, and null on
// failure. Exceptions from std::wstring are caught in the functions that build one, since callers
// may be C code.
static_assert(sizeof(time_t) == 8, "times must be 64-bit");

namespace {

constexpr size_t kPathBufferSize = 1024;
constexpr KInt64 kTicksPerSecond = K_DATE_TIME_TICKS_PER_SECOND;
constexpr KInt64 kTicksPerMillisecond = K_DATE_TIME_TICKS_PER_MILLISECOND;

// A new block holding `count` characters of text and a terminator, or null.
KWChar *NewWideString(const KWChar *text, size_t count, bool zeroed) {
    // Keeps the byte size within 32 bits. With 4-byte characters the largest count accepted is
    // 1073741821, which with its terminator takes 4294967288 bytes.
    if (count >= (UINT32_MAX / sizeof(KWChar)) - 1) return nullptr;
    KSizeType size = static_cast<KSizeType>((count + 1) * sizeof(KWChar));
    void *block = nullptr;
    if ((zeroed ? KCAlloc(size, &block) : KAlloc(size, &block)) < 0) return nullptr;
    KWChar *string = static_cast<KWChar *>(block);
    if (count) std::wmemcpy(string, text, count);
    string[count] = 0;
    return string;
}

// The wide text in the locale's multibyte form; false when it cannot be
// converted into kPathBufferSize bytes with its terminator.
bool ToMultibyte(const KWChar *text, char (&buffer)[kPathBufferSize]) {
    if (!text) return false;
    // The result leaves out the terminator, and a result equal to the buffer size means that none
    // was written. The size_t value of -1 marks a character that the locale cannot express.
    size_t length = std::wcstombs(buffer, text, kPathBufferSize);
    return length != static_cast<size_t>(-1) && length < kPathBufferSize;
}

bool IsTrailingSpace(KWChar c) { return std::iswspace(static_cast<wint_t>(c)) || c == L'\r' || c == L'\n'; }

// Rewrites a narrow-convention format for the wide printer: each conversion's
// flag, width and precision are kept and an "l" goes before an "s".
std::wstring RewriteFormat(const std::wstring &format) {
    // Traced for "id %-8s=%d": the text before the first "%" is copied, then "-" and "8" are kept,
    // "l" is inserted and "s=" follows, then "%d" passes unchanged, giving "id %-8ls=%d".
    std::wstring result;
    result.reserve(2 * (format.size() + 1));
    size_t i = 0;
    const size_t n = format.size();
    while (i < n && format[i] != L'%') result += format[i++];
    while (i < n) {
        while (i < n && format[i] == L'%') ++i;  // a run of "%" is one separator
        // A piece runs up to the next "%", so it holds one conversion and the literal text behind
        // it.
        size_t end = format.find(L'%', i);
        if (end == std::wstring::npos) end = n;
        result += L'%';
        size_t k = i;
        if (k < end && std::wcschr(L" #+-", format[k])) result += format[k++];
        while (k < end && std::iswdigit(static_cast<wint_t>(format[k]))) result += format[k++];
        if (k < end && format[k] == L'.') {
            result += format[k++];
            while (k < end && std::iswdigit(static_cast<wint_t>(format[k]))) result += format[k++];
        }
        // In the platform's wide printf a plain %s expects a multibyte string and %ls a wide one.
        // A format that already says %ls has "l" at this place and is left alone.
        if (k < end && format[k] == L's') result += L'l';
        result.append(format, k, end - k);
        i = end;
    }
    return result;
}

// Reads one text of the error record through a getter that measures with a
// null buffer. Returns false when the text cannot be measured or read;
// *pNoMemory tells a failed allocation apart.
template <typename Getter>
bool ReadErrorText(Getter getter, std::wstring *pText, bool *pNoMemory) {
    *pNoMemory = false;
    KInt32 length = getter(nullptr);
    if (length < 0) return false;
    // The measured length leaves out the terminator, hence the extra character. Plain malloc does
    // not touch the Core's error record, which may be the very one being printed.
    KWChar *buffer = static_cast<KWChar *>(std::malloc((static_cast<size_t>(length) + 1) * sizeof(KWChar)));
    if (!buffer) {
        *pNoMemory = true;
        return false;
    }
    bool read = getter(buffer) >= 0;
    if (read) pText->assign(buffer);
    std::free(buffer);
    return read;
}

const KWChar kNoMemory[] = L"not enough memory ...\n";

// Prints the message, parameter, external code, inner error and call stack, in that order. A text
// that cannot be read is left out and the rest still printed, except in the call stack. The
// strings may throw std::bad_alloc, which PrintErrorRecord catches.
void PrintRecord(HKError hError) {
    std::wstring text;
    bool noMemory = false;
    KResult code = KErrorGetCode(hError);
    if (ReadErrorText([&](KWChar *buffer) { return KErrorGetMessage(hError, buffer); }, &text, &noMemory)) {
        FWPrintf(stderr, L"error code: %d\n", code);
        FWPrintf(stderr, L"error description: %s\n", text.c_str());
    } else {
        if (noMemory) FWPrintf(stderr, kNoMemory);
        FWPrintf(stderr, L"error code: %d\n", code);
    }

    if (ReadErrorText([&](KWChar *buffer) { return KErrorGetParam(hError, buffer); }, &text, &noMemory))
        FWPrintf(stderr, L"param: %s\n", text.c_str());
    else if (noMemory)
        FWPrintf(stderr, kNoMemory);

    if (KInt32 externalCode = KErrorGetExternalCode(hError)) FWPrintf(stderr, L"external error: %d\n", externalCode);

    // The inner record is printed whole, its own call stack included, before the outer call stack,
    // so the innermost cause is traced first.
    if (HKError inner = KErrorGetInnerError(hError)) {
        FWPrintf(stderr, L" ---> \n");
        PrintRecord(inner);
        FWPrintf(stderr, L"\n   --- End of inner exception stack trace ---\n");
    }

    if (ReadErrorText([&](KWChar *buffer) { return KErrorGetExternalCallStack(hError, buffer); }, &text, &noMemory))
        FWPrintf(stderr, L"%s\n", text.c_str());
    else if (noMemory)
        FWPrintf(stderr, kNoMemory);

    KInt32 count = KErrorGetCallStackCount(hError);
    for (KInt32 i = 0; i < count; ++i) {
        // An unreadable function name ends the listing, since the frame would have nothing to
        // show; a missing file name only drops the location.
        if (!ReadErrorText([&](KWChar *buffer) { return KErrorGetCallStackFunction(hError, i, buffer); }, &text,
                           &noMemory)) {
            if (noMemory) FWPrintf(stderr, kNoMemory);
            return;
        }
        FWPrintf(stderr, L"    at %s", text.c_str());
        std::wstring file;
        bool hasFile =
            ReadErrorText([&](KWChar *buffer) { return KErrorGetCallStackFile(hError, i, buffer); }, &file, &noMemory);
        if (noMemory) {
            FWPrintf(stderr, kNoMemory);
            return;
        }
        if (hasFile && !file.empty())
            FWPrintf(stderr, L" in %s:line %d\n", file.c_str(), KErrorGetCallStackLine(hError, i));
        else
            FWPrintf(stderr, L"\n");
    }
}

}  // namespace

extern "C" {

// Converts ticks to Unix seconds and milliseconds, rounded to the nearest millisecond. Times
// before the Unix epoch are refused, with the code returned but no error recorded here. Either
// output pointer may be null.
KResult DateTimeToUnixTime(KInt64 dateTime, KInt64 *pSeconds, KInt32 *pMilliseconds) {
    if (dateTime < K_DATE_TIME_UNIX_EPOCH_TICKS) return KE_Overflow;
    KInt64 sinceEpoch = dateTime - K_DATE_TIME_UNIX_EPOCH_TICKS;
    KInt64 seconds = sinceEpoch / kTicksPerSecond;
    KInt64 rest = sinceEpoch % kTicksPerSecond;
    KInt32 milliseconds = static_cast<KInt32>(rest / kTicksPerMillisecond);
    // Half a millisecond or more rounds up.
    if (rest % kTicksPerMillisecond >= kTicksPerMillisecond / 2) ++milliseconds;
    // Rounding can carry: 5 s and 999.6 ms becomes 1000 ms, which has to be given as 6 s and 0 ms.
    if (milliseconds == 1000) {
        milliseconds = 0;
        ++seconds;
    }
    if (pSeconds) *pSeconds = seconds;
    if (pMilliseconds) *pMilliseconds = milliseconds;
    return 0;
}

// Returns local time as text in a new block, or null when the time is before 1970 or a step fails.
KWChar *FormatDateTime(KInt64 dateTime) {
    KInt64 seconds = 0;
    KInt32 milliseconds = 0;
    if (DateTimeToUnixTime(dateTime, &seconds, &milliseconds) < 0) return nullptr;
    time_t time = static_cast<time_t>(seconds);
    struct tm local;
    if (!localtime_r(&time, &local)) return nullptr;
    KWChar pattern[64];
    // The strftime codes are doubled to survive this first formatting, and only the milliseconds
    // are filled in. For 7 ms the pattern becomes "%Y-%m-%d %H:%M:%S:7", without leading zeros.
    if (std::swprintf(pattern, 64, L"%%Y-%%m-%%d %%H:%%M:%%S:%ld", static_cast<long>(milliseconds)) < 0)
        return nullptr;
    constexpr size_t kSize = 256;
    void *block = nullptr;
    if (KAlloc(kSize * sizeof(KWChar), &block) < 0) return nullptr;
    KWChar *text = static_cast<KWChar *>(block);
    // Zero means that the text did not fit; the pattern always yields some characters, so it
    // cannot stand for an empty result.
    if (std::wcsftime(text, kSize, pattern, &local) == 0) {
        KFree(text);
        return nullptr;
    }
    return text;
}

KWChar *WideStrDup(const KWChar *string) {
    return string ? NewWideString(string, std::wcslen(string), false) : nullptr;
}

// Both the name and the mode must fit 1024 bytes with their terminators in the locale's encoding;
// otherwise null is returned without trying to open anything.
FILE *WideFOpen(const KWChar *fileName, const KWChar *mode) {
    char path[kPathBufferSize];
    char modeString[kPathBufferSize];
    if (!ToMultibyte(fileName, path) || !ToMultibyte(mode, modeString)) return nullptr;
    return std::fopen(path, modeString);
}

void *LoadFileToBuffer(const KWChar *fileName, KSizeType *pSize) {
    if (!pSize) return nullptr;
    FILE *file = WideFOpen(fileName, L"rb");
    if (!file) return nullptr;
    void *block = nullptr;
    // Stays -1 when the seek to the end fails, so the check below refuses the file.
    off_t size = -1;
    if (fseeko(file, 0, SEEK_END) == 0) size = ftello(file);
    // The order counts: the size is known to fit 32 bits before it is narrowed for KAlloc, and the
    // file is back at its start before the read.
    bool ok = size >= 0 && static_cast<KUInt64>(size) <= UINT32_MAX && fseeko(file, 0, SEEK_SET) == 0 &&
              KAlloc(static_cast<KSizeType>(size), &block) == 0;
    // An empty file skips the read and succeeds with size 0.
    if (ok && size > 0) ok = std::fread(block, 1, static_cast<size_t>(size), file) == static_cast<size_t>(size);
    std::fclose(file);
    if (!ok) {
        KFree(block);
        return nullptr;
    }
    *pSize = static_cast<KSizeType>(size);
    return block;
}

KBool SaveBufferToFile(const KWChar *fileName, const void *buffer, KSizeType length) {
    // A null buffer is accepted only with length 0, which leaves an empty file. The check precedes
    // the open because mode "wb" truncates an existing file.
    if (!buffer && length) return KFalse;
    FILE *file = WideFOpen(fileName, L"wb");
    if (!file) return KFalse;
    bool written = length == 0 || std::fwrite(buffer, 1, length, file) == length;
    // Buffered bytes reach the file only when it is closed: a failed close
    // (a full disk, say) means they were not written.
    bool closed = std::fclose(file) == 0;
    return written && closed ? KTrue : KFalse;
}

KBool SleepMilliseconds(KUInt32 milliseconds) {
    struct timespec request;
    request.tv_sec = static_cast<time_t>(milliseconds / 1000);
    // For 1500 ms the request is 1 s and 500000000 ns; the nanoseconds must stay below one second.
    request.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    // A signal can end the sleep early with EINTR, leaving the unslept time here. Going on from it
    // keeps the total right, where repeating the full request would stretch it.
    struct timespec remaining;
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
    return KTrue;
}

// The table ends at an entry with a null Name. The first match wins, and 0 also means not found,
// so an entry whose value is 0 looks the same as a missing one.
KInt32 LookupByWideName(const KWNameValue *table, const KWChar *name) {
    if (!table || !name) return 0;
    for (const KWNameValue *entry = table; entry->Name; ++entry)
        if (std::wcscmp(entry->Name, name) == 0) return entry->Value;
    return 0;
}

// Returns a trimmed copy and leaves the argument as it was: "  a b \r\n" gives "a b", and a string
// of spaces gives an empty string.
KWChar *TrimWide(const KWChar *string) {
    if (!string) return nullptr;
    while (*string && std::iswspace(static_cast<wint_t>(*string))) ++string;
    // Measured after the leading spaces are skipped, so a non-empty rest starts with a visible
    // character and the loop can stop at length 1. An empty rest never enters it, which keeps
    // length - 1 from wrapping.
    size_t length = std::wcslen(string);
    while (length > 1 && IsTrailingSpace(string[length - 1])) --length;
    return NewWideString(string, length, true);
}

// Splits at the first "=", so "name = a=b" gives the key "name" and the value "a=b". The returned
// pointer is the same block as pKeyValue->Value and must be freed only once.
KWChar *ParseKeyValueLine(const KWChar *line, KWKeyValue *pKeyValue) {
    if (!line || !pKeyValue) return nullptr;
    const KWChar *equals = std::wcschr(line, L'=');
    if (!equals) return nullptr;
    try {
        std::wstring key(line, equals);
        KWChar *trimmedKey = TrimWide(key.c_str());
        KWChar *trimmedValue = TrimWide(equals + 1);
        // Both copies are attempted before the check, so one may exist without the other and both
        // are freed. The caller's record is written only when both succeeded.
        if (!trimmedKey || !trimmedValue) {
            KFree(trimmedKey);
            KFree(trimmedValue);
            return nullptr;
        }
        pKeyValue->Key = trimmedKey;
        pKeyValue->Value = trimmedValue;
        return trimmedValue;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

// The caller starts and ends args; it cannot be reused after this call without a new va_start. A
// null stream or format gives -1.
int PortableVfwprintf(FILE *stream, const KWChar *format, va_list args) {
    if (!stream || !format) return -1;
    std::wstring rewritten;
    try {
        rewritten = RewriteFormat(format);
    } catch (const std::bad_alloc &) {
        std::fputs("Out of memmory", stderr);
        return -1;
    }
    return std::vfwprintf(stream, rewritten.c_str(), args);
}

int WPrintf(const KWChar *format, ...) {
    va_list args;
    va_start(args, format);
    int result = PortableVfwprintf(stdout, format, args);
    va_end(args);
    return result;
}

int FWPrintf(FILE *stream, const KWChar *format, ...) {
    va_list args;
    va_start(args, format);
    int result = PortableVfwprintf(stream, format, args);
    va_end(args);
    return result;
}

// Prints the banner and then starts the Core; EndTutorial is the matching call that stops it.
void PrintTutorialBanner(const KWChar *name, const KWChar *description, const KWChar *version,
                         const KWChar *notice) {
    WPrintf(L"%s tutorial\n", name);
    WPrintf(L"description: %s\n", description);
    WPrintf(L"version: %s\n", version);
    WPrintf(L"copyright: %s\n\n", notice);
    KCoreStart();
}

void EndTutorial(void) { KCoreStop(); }

// Keeps an allocation failure from leaving this function; what was printed before it stays,
// followed by the memory notice.
void PrintErrorRecord(HKError hError) {
    try {
        PrintRecord(hError);
    } catch (const std::bad_alloc &) {
        FWPrintf(stderr, kNoMemory);
    }
}

// The thread's details are used only if the last error has the same code as result. Otherwise they
// belong to another failure, and only the code and its default message are printed.
void PrintLastError(KResult result) {
    HKError last = KErrorGetLast();
    if (last && KErrorGetCode(last) == result) {
        PrintErrorRecord(last);
        return;
    }
    std::wstring message;
    bool noMemory = false;
    bool read = false;
    try {
        read = ReadErrorText([&](KWChar *buffer) { return KErrorGetDefaultMessage(result, buffer); }, &message,
                             &noMemory);
    } catch (const std::bad_alloc &) {
        noMemory = true;
    }
    if (read) {
        FWPrintf(stderr, L"error code: %d\n", result);
        FWPrintf(stderr, L"error description: %s\n", message.c_str());
        return;
    }
    // Without a message the code alone is still reported.
    if (noMemory) FWPrintf(stderr, kNoMemory);
    FWPrintf(stderr, L"error code: %d\n", result);
}

// The message is itself a format with result as its one argument, so L"load failed (%d)" shows the
// code in the text.
void PrintMessageAndError(const KWChar *message, KResult result) {
    FWPrintf(stderr, message, result);
    FWPrintf(stderr, L"\n");
    PrintLastError(result);
}

}  // extern "C"

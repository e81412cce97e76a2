// The per-thread error record, its setters and getters, thread slots and the
// mapping of platform error numbers to result codes.
//
// The error unit allocates with the platform allocator directly (never with
// the KAlloc family, which itself reports into this unit), and converts its
// char texts with a call-local multibyte state, so several threads may fail
// at once.
#include "KError.h"

#include <pthread.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>

// Both strings belong to the frame and are freed with the record. A stored frame has a non-null
// Function, while File is null when no file name was given.
struct KErrorFrame {
    wchar_t *Function;
    wchar_t *File;
    KInt32 Line;
};

// One error, held by the thread's slot. It owns its texts, its frames and the chain behind Inner,
// all from malloc, and KErrorFree releases them together. ExternalData is only carried along and
// is never freed here.
struct KErrorRecord_ {
    KResult Code;
    wchar_t *Message;
    wchar_t *ParamName;
    wchar_t *ExternalCallStack;
    KInt32 FrameCount;
    KErrorFrame *Frames;
    KErrorRecord_ *Inner;
    void *ExternalData;
    KInt32 ExternalCode;
};

// A node in the list of thread slots. Each slot has its own pthread key, so the node is shared
// while the values differ by thread.
struct KThreadSlot_ {
    pthread_key_t Key;
    KThreadSlotCleanupProc Cleanup;
    KThreadSlot_ *Previous;
    KThreadSlot_ *Next;
};

namespace {

// The list has no lock, so slots must be created and freed while no other thread creates, frees or
// walks them.
KThreadSlot_ *g_slotHead = nullptr;
// Null before KErrorSlotCreate and after KErrorSlotFree. In that state reads find no record and
// new records are dropped.
HKThreadSlot g_errorSlot = nullptr;

constexpr KInt32 kMaxWideLength = 536870910;

const wchar_t *DefaultMessageOf(KResult code) {
    switch (code) {
// Expands the code map into one case for each code, so the messages come from the same table as
// the codes.
#define K_ERROR_MESSAGE_CASE(name, value, message) \
    case value:                                    \
        return message;
        K_ERROR_CODE_MAP(K_ERROR_MESSAGE_CASE)
#undef K_ERROR_MESSAGE_CASE
    default:
        // An unlisted negative code gets the general message and an unlisted non-negative one an
        // empty text, so callers can duplicate the result without a null test.
        return code < 0 ? K_UNKNOWN_ERROR_MESSAGE : L"";
    }
}

wchar_t *DuplicateWide(const wchar_t *text) {
    size_t length = wcslen(text);
    auto *copy = static_cast<wchar_t *>(malloc((length + 1) * sizeof(wchar_t)));
    if (copy) wmemcpy(copy, text, length + 1);
    return copy;
}

// Converts locale multibyte text to a new wide string; null on failure.
wchar_t *LocaleToNewWide(const char *text) {
    mbstate_t state{};
    const char *source = text;
    // The first pass only measures; the second needs a fresh state and the source pointer back at
    // the start.
    size_t length = mbsrtowcs(nullptr, &source, 0, &state);
    if (length == static_cast<size_t>(-1)) return nullptr;
    auto *result = static_cast<wchar_t *>(malloc((length + 1) * sizeof(wchar_t)));
    if (!result) return nullptr;
    state = mbstate_t{};
    source = text;
    mbsrtowcs(result, &source, length + 1, &state);
    result[length] = L'\0';
    return result;
}

// The same for a file name, which is bytes whatever the locale says: a byte
// the locale cannot read (Latin-1 under UTF-8) becomes U+FFFD, so the record
// keeps the name readably instead of being dropped. Null only when memory
// runs out.
wchar_t *NameToNewWide(const char *text) {
    // Each wide character uses up at least one byte, so size + 1 elements always suffice.
    const size_t size = strlen(text);
    auto *result = static_cast<wchar_t *>(malloc((size + 1) * sizeof(wchar_t)));
    if (!result) return nullptr;
    mbstate_t state{};
    size_t at = 0, length = 0;
    while (at < size) {
        wchar_t c = 0;
        const size_t used = mbrtowc(&c, text + at, size - at, &state);
        // Covers an invalid byte, a sequence cut short by the end of the text and a null result.
        // Only one byte is skipped, so the bytes after it get their own chance. Under UTF-8 the
        // bytes 63 61 66 E9 become "caf" and U+FFFD.
        if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2) || used == 0) {
            c = 0xFFFD;
            // The state is unusable after a conversion error, and after a cut sequence it would
            // hold half a character, so it starts afresh.
            state = mbstate_t{};
            at += 1;
        } else {
            at += used;
        }
        result[length++] = c;
    }
    result[length] = L'\0';
    return result;
}

// Converts wide text to locale multibyte form; returns the byte length or -1.
// With a null buffer only measures.
KInt32 WideToLocale(const wchar_t *text, char *buffer) {
    mbstate_t state{};
    const wchar_t *source = text;
    size_t length = wcsrtombs(nullptr, &source, 0, &state);
    // Fails when a character has no form in the locale, or when the byte count does not fit the
    // return type.
    if (length == static_cast<size_t>(-1) || length > static_cast<size_t>(INT32_MAX)) return -1;
    if (buffer) {
        state = mbstate_t{};
        source = text;
        wcsrtombs(buffer, &source, length + 1, &state);
        buffer[length] = '\0';
    }
    return static_cast<KInt32>(length);
}

KErrorRecord_ *CurrentRecord() {
    return static_cast<KErrorRecord_ *>(KTlsGetValue(g_errorSlot));
}

// Resets the pointer and the count, so the record is left as a valid one without frames.
void FreeFrames(KErrorRecord_ *record) {
    for (KInt32 i = 0; i < record->FrameCount; ++i) {
        free(record->Frames[i].Function);
        free(record->Frames[i].File);
    }
    free(record->Frames);
    record->Frames = nullptr;
    record->FrameCount = 0;
}

// Appends a frame; false when an allocation or conversion failed (the record
// then keeps its previous frames).
bool AppendFrame(KErrorRecord_ *record, const char *functionName, const wchar_t *fileName, KInt32 line) {
    auto *frames = static_cast<KErrorFrame *>(
        realloc(record->Frames, (static_cast<size_t>(record->FrameCount) + 1) * sizeof(KErrorFrame)));
    if (!frames) return false;
    // Stored at once because realloc may have moved the array; returning below with the old
    // pointer would leave the record pointing at freed memory. The count grows only after both
    // texts exist, so a failure leaves just an unused element.
    record->Frames = frames;
    wchar_t *function = LocaleToNewWide(functionName);
    wchar_t *file = fileName ? DuplicateWide(fileName) : nullptr;
    // If either text fails, both are released; free accepts the null one.
    if (!function || (fileName && !file)) {
        free(function);
        free(file);
        return false;
    }
    frames[record->FrameCount] = KErrorFrame{function, file, line};
    ++record->FrameCount;
    return true;
}

// Returns the length without the terminator. With a null buffer it only measures, so a caller can
// ask first and then supply length + 1 characters. An absent text reads as empty with length 0,
// and an overlong one gives -1.
KInt32 GetWide(const wchar_t *text, KWChar *buffer) {
    if (!text) {
        if (buffer) buffer[0] = L'\0';
        return 0;
    }
    size_t length = wcslen(text);
    if (length > static_cast<size_t>(kMaxWideLength)) return -1;
    if (buffer) wmemcpy(buffer, text, length + 1);
    return static_cast<KInt32>(length);
}

KInt32 GetNarrow(const wchar_t *text, char *buffer) {
    if (!text) {
        if (buffer) buffer[0] = '\0';
        return 0;
    }
    return WideToLocale(text, buffer);
}

// Returns null for a null handle and for an index outside 0..FrameCount - 1, which lets the frame
// getters test one pointer. Index 0 is the first frame added.
const KErrorFrame *FrameAt(HKError hError, KInt32 index) {
    if (!hError || index < 0 || index >= hError->FrameCount) return nullptr;
    return &hError->Frames[index];
}

}  // namespace

extern "C" {

// Replaces the thread's record, or chains the old one behind the new when keepInner is set. A text
// with its copy flag false is handed over: it must come from malloc and belongs to this function
// even when the call fails.
void KErrorSetEx(KResult code, const KWChar *message, KBool copyMessage, const KWChar *paramName,
                 KBool copyParamName, const KWChar *externalCallStack, KBool copyExternalCallStack,
                 const char *functionName, const KWChar *fileName, KInt32 line, void *externalData,
                 KInt32 externalCode, KBool keepInner) {
    KErrorRecord_ *previous = CurrentRecord();
    // The old record goes before any text is copied, so without keepInner the arguments must not
    // point into the current record.
    if (!keepInner) {
        KErrorFree(previous);
        previous = nullptr;
    }
    // Emptied first, so that a failure further down leaves the thread without a record instead of
    // with a pointer to a freed one.
    KTlsSetValue(g_errorSlot, nullptr);

    auto *record = static_cast<KErrorRecord_ *>(calloc(1, sizeof(KErrorRecord_)));
    // Without a record to hold them, the kept chain and the handed-over texts are released here.
    if (!record) {
        KErrorFree(previous);
        if (!copyMessage) free(const_cast<KWChar *>(message));
        if (!copyParamName) free(const_cast<KWChar *>(paramName));
        if (!copyExternalCallStack) free(const_cast<KWChar *>(externalCallStack));
        return;
    }
    record->Code = code;
    if (copyMessage) {
        // A null message with the copy flag set selects the default text for the code.
        record->Message = DuplicateWide(message ? message : DefaultMessageOf(code));
    } else {
        record->Message = const_cast<KWChar *>(message);
    }
    if (copyParamName) {
        record->ParamName = paramName ? DuplicateWide(paramName) : nullptr;
    } else {
        record->ParamName = const_cast<KWChar *>(paramName);
    }
    if (copyExternalCallStack) {
        record->ExternalCallStack = externalCallStack ? DuplicateWide(externalCallStack) : nullptr;
    } else {
        record->ExternalCallStack = const_cast<KWChar *>(externalCallStack);
    }
    // Attached before the failure test, so that dropping the record also frees the chain behind
    // it.
    record->Inner = previous;
    record->ExternalData = externalData;
    record->ExternalCode = externalCode;

    // A record is kept whole or not at all: a missing message, or a text that was given but could
    // not be copied, abandons it.
    bool abandoned = !record->Message || (paramName && !record->ParamName) ||
                     (externalCallStack && !record->ExternalCallStack);
    if (!abandoned && functionName) abandoned = !AppendFrame(record, functionName, fileName, line);
    // A record that cannot be stored in the slot would have no owner, so it is freed as well.
    if (abandoned || !KTlsSetValue(g_errorSlot, record)) KErrorFree(record);
}

void KErrorSet(KResult code, const KWChar *message, const KWChar *paramName, const char *functionName,
               const KWChar *fileName, KInt32 line, KBool keepInner) {
    KErrorSetEx(code, message, KTrue, paramName, KTrue, nullptr, KTrue, functionName, fileName, line, nullptr, 0,
                keepInner);
}

void KErrorSetFromErrno(KResult code, int errorNumber, const char *paramName, const char *externalCallStack) {
    char buffer[256];
    // This form of strerror_r returns the text, which may be a fixed string outside the buffer, so
    // the result must be used and not the buffer.
    const char *text = strerror_r(errorNumber, buffer, sizeof buffer);
    // Texts handed over with copy flag false; a failed conversion drops the
    // record, as a failed allocation does.
    wchar_t *message = LocaleToNewWide(text ? text : "");
    // The parameter is the path of a failed open: a name the locale cannot
    // read must not cost the record its message.
    wchar_t *param = paramName ? NameToNewWide(paramName) : nullptr;
    wchar_t *external = externalCallStack ? LocaleToNewWide(externalCallStack) : nullptr;
    // Clearing the slot keeps an earlier error from being taken for this one.
    if (!message || (paramName && !param) || (externalCallStack && !external)) {
        free(message);
        free(param);
        free(external);
        KErrorClear();
        return;
    }
    // The error number is kept only for KE_Sys, the code KErrorCodeFromErrno gives to numbers it
    // has no closer match for.
    KErrorSetEx(code, message, KFalse, param, KFalse, external, KFalse, nullptr, nullptr, 0, nullptr,
                code == KE_Sys ? errorNumber : 0, KFalse);
}

void KErrorSetFromComResult(KResult code, KInt32 externalResult, const KWChar *paramName,
                            const char *externalCallStack) {
    wchar_t *external = externalCallStack ? LocaleToNewWide(externalCallStack) : nullptr;
    if (externalCallStack && !external) {
        KErrorClear();
        return;
    }
    // The null message asks for the default text, while the converted call stack is handed over
    // and not copied again.
    KErrorSetEx(code, nullptr, KTrue, paramName, KTrue, external, KFalse, nullptr, nullptr, 0, nullptr,
                code == KE_Com ? externalResult : 0, KFalse);
}

void KErrorSetExternal(KResult code, const KWChar *message, const KWChar *paramName, const KWChar *externalCallStack,
                       void *externalData, KInt32 externalCode, KBool keepInner) {
    // The copies are made before KErrorSetEx runs, so the arguments may point into the current
    // record even though that call may free it.
    wchar_t *messageCopy = message ? DuplicateWide(message) : nullptr;
    wchar_t *paramCopy = paramName ? DuplicateWide(paramName) : nullptr;
    wchar_t *externalCopy = externalCallStack ? DuplicateWide(externalCallStack) : nullptr;
    if (!message) messageCopy = DuplicateWide(DefaultMessageOf(code));
    KErrorSetEx(code, messageCopy, KFalse, paramCopy, KFalse, externalCopy, KFalse, nullptr, nullptr, 0,
                externalData, externalCode, keepInner);
}

// Adds to the record already in place and creates none. If the frame cannot be added, the error
// itself is kept.
void KErrorAddCallStackFrame(const char *functionName, const KWChar *fileName, KInt32 line) {
    if (!functionName) return;
    KErrorRecord_ *record = CurrentRecord();
    if (!record) return;
    AppendFrame(record, functionName, fileName, line);
}

KResult KErrorClear(void) {
    KErrorRecord_ *record = CurrentRecord();
    if (record) {
        KErrorFree(record);
        // KErrorFree does not touch the slot, so it must be emptied here or later reads would find
        // freed memory.
        KTlsSetValue(g_errorSlot, nullptr);
    }
    return 0;
}

// Follows the Inner chain with a loop, so a long chain uses no extra stack; the next pointer is
// read before its record is freed. A null handle does nothing.
void KErrorFree(HKError hError) {
    while (hError) {
        KErrorRecord_ *inner = hError->Inner;
        FreeFrames(hError);
        free(hError->ExternalCallStack);
        free(hError->ParamName);
        free(hError->Message);
        free(hError);
        hError = inner;
    }
}

KBool KThreadSlotCreate(KThreadSlotCleanupProc cleanup, HKThreadSlot *pSlot) {
    if (!pSlot) return KFalse;
    auto *slot = static_cast<KThreadSlot_ *>(calloc(1, sizeof(KThreadSlot_)));
    if (!slot) return KFalse;
    // The cleanup doubles as the key's destructor, so a thread that ends without calling the exit
    // hook still releases its value.
    if (pthread_key_create(&slot->Key, cleanup) != 0) {
        free(slot);
        return KFalse;
    }
    slot->Cleanup = cleanup;
    // New slots go in at the head, so cleanups run with the newest slot first.
    if (g_slotHead) g_slotHead->Previous = slot;
    slot->Next = g_slotHead;
    g_slotHead = slot;
    *pSlot = slot;
    return KTrue;
}

// Unlinks the slot, then deletes its key. Values still held by threads are not cleaned up, as
// pthread_key_delete runs no destructors, so KThreadSlotRunCleanups belongs before it.
void KThreadSlotFree(HKThreadSlot slot) {
    if (!slot) return;
    if (slot->Next) slot->Next->Previous = slot->Previous;
    if (slot == g_slotHead) {
        g_slotHead = slot->Next;
    } else if (slot->Previous) {
        slot->Previous->Next = slot->Next;
    }
    pthread_key_delete(slot->Key);
    free(slot);
}

// Handles the calling thread's values only. A cleanup must not free its own slot, because the loop
// reads slot->Next afterwards.
void KThreadSlotRunCleanups(void) {
    for (KThreadSlot_ *slot = g_slotHead; slot; slot = slot->Next) {
        void *value = pthread_getspecific(slot->Key);
        if (!value) continue;
        // Emptied before the cleanup runs, so the value is not seen again by the cleanup or by the
        // key's destructor at thread exit.
        pthread_setspecific(slot->Key, nullptr);
        if (slot->Cleanup) slot->Cleanup(value);
    }
}

KBool KTlsSetValue(HKThreadSlot slot, void *value) {
    if (!slot) return KFalse;
    return pthread_setspecific(slot->Key, value) == 0 ? KTrue : KFalse;
}

void *KTlsGetValue(HKThreadSlot slot) {
    return slot ? pthread_getspecific(slot->Key) : nullptr;
}

static void FreeErrorSlotValue(void *value) { KErrorFree(static_cast<HKError>(value)); }

KBool KErrorSlotCreate(void) { return KThreadSlotCreate(&FreeErrorSlotValue, &g_errorSlot); }

// The handle is set to null so that later reads and writes are refused instead of using the freed
// slot. The thread's record is not freed here.
void KErrorSlotFree(void) {
    KThreadSlotFree(g_errorSlot);
    g_errorSlot = nullptr;
}

KResult KErrorCodeFromErrno(int errorNumber, KBool isDirectory, const char *path, const char **pPath) {
    // Set to null first, so the caller finds a path only for a missing file. The pointer handed
    // back is the caller's own path, not a copy.
    if (pPath) *pPath = nullptr;
    switch (errorNumber) {
    case EPERM:
    case EACCES:
        return KE_Security;
    case ENOENT:
        // The same error number has two meanings, and only the caller knows whether a directory
        // was wanted.
        if (isDirectory) return KE_DirectoryNotFound;
        if (pPath) *pPath = path;
        return KE_FileNotFound;
    case EIO: case ENXIO: case EDEADLK: case EBUSY: case EEXIST: case EXDEV: case ENODEV: case ENOTDIR:
    case EISDIR: case ENFILE: case EMFILE: case ENOTTY: case EFBIG: case ENOSPC: case ESPIPE: case EROFS:
    case EMLINK: case EPIPE: case ENOTEMPTY: case ENOLCK:
        return KE_IO;
    case E2BIG:
    case EINVAL:
        return KE_Argument;
    case ENOMEM:
        return KE_OutOfMemory;
    case EDOM:
        return KE_ArgumentOutOfRange;
    case ERANGE:
        return KE_Arithmetic;
    case ENAMETOOLONG:
        return KE_PathTooLong;
    case ENOSYS:
        return KE_NotSupported;
    case EILSEQ:
        return KE_Format;
    default:
        // Any number not listed above ends here; KErrorSetFromErrno then keeps it as the external
        // code.
        return KE_Sys;
    }
}

KResult KErrorCodeFromComResult(KInt32, const char *, const char **pPath) {
    if (pPath) *pPath = nullptr;
    return KE_Com;
}

// The record stays owned by the thread. The handle holds until the next clear, or the next set
// without keepInner, so it must not be freed by the reader.
HKError KErrorGetLast(void) { return CurrentRecord(); }

KResult KErrorGetCode(HKError hError) { return hError ? hError->Code : 0; }

// The text getters return -1 for a null handle but 0 for a text that is absent.
KInt32 KErrorGetMessage(HKError hError, KWChar *szValue) { return hError ? GetWide(hError->Message, szValue) : -1; }
// The narrow getters count bytes, not characters, and also return -1 when the locale cannot
// express the text.
KInt32 KErrorGetMessageA(HKError hError, char *szValue) { return hError ? GetNarrow(hError->Message, szValue) : -1; }
KInt32 KErrorGetParam(HKError hError, KWChar *szValue) { return hError ? GetWide(hError->ParamName, szValue) : -1; }
KInt32 KErrorGetParamA(HKError hError, char *szValue) { return hError ? GetNarrow(hError->ParamName, szValue) : -1; }
KInt32 KErrorGetExternalCallStack(HKError hError, KWChar *szValue) {
    return hError ? GetWide(hError->ExternalCallStack, szValue) : -1;
}
KInt32 KErrorGetExternalCallStackA(HKError hError, char *szValue) {
    return hError ? GetNarrow(hError->ExternalCallStack, szValue) : -1;
}

// -1 means no record, 0 a record without frames.
KInt32 KErrorGetCallStackCount(HKError hError) { return hError ? hError->FrameCount : -1; }

KInt32 KErrorGetCallStackFunction(HKError hError, KInt32 index, KWChar *szValue) {
    const KErrorFrame *frame = FrameAt(hError, index);
    return frame ? GetWide(frame->Function, szValue) : -1;
}
KInt32 KErrorGetCallStackFunctionA(HKError hError, KInt32 index, char *szValue) {
    const KErrorFrame *frame = FrameAt(hError, index);
    return frame ? GetNarrow(frame->Function, szValue) : -1;
}
KInt32 KErrorGetCallStackFile(HKError hError, KInt32 index, KWChar *szValue) {
    const KErrorFrame *frame = FrameAt(hError, index);
    // A frame without a file gives -1, not the empty text that the other getters return for an
    // absent value.
    return frame && frame->File ? GetWide(frame->File, szValue) : -1;
}
KInt32 KErrorGetCallStackFileA(HKError hError, KInt32 index, char *szValue) {
    const KErrorFrame *frame = FrameAt(hError, index);
    return frame && frame->File ? GetNarrow(frame->File, szValue) : -1;
}
KInt32 KErrorGetCallStackLine(HKError hError, KInt32 index) {
    const KErrorFrame *frame = FrameAt(hError, index);
    return frame ? frame->Line : -1;
}

// The inner record belongs to the outer one and is freed with it.
HKError KErrorGetInnerError(HKError hError) { return hError ? hError->Inner : nullptr; }
void *KErrorGetExternalData(HKError hError) { return hError ? hError->ExternalData : nullptr; }
KInt32 KErrorGetExternalCode(HKError hError) { return hError ? hError->ExternalCode : 0; }

KInt32 KErrorGetDefaultMessage(KResult code, KWChar *szValue) {
    // Only negative codes are errors, so others have no message to report.
    if (code >= 0) return -1;
    return GetWide(DefaultMessageOf(code), szValue);
}

KInt32 KErrorGetDefaultMessageA(KResult code, char *szValue) {
    if (code >= 0) return -1;
    return WideToLocale(DefaultMessageOf(code), szValue);
}

KInt32 KErrorGetErrnoMessage(int errorNumber, KWChar *szValue) {
    char buffer[256];
    const char *text = strerror_r(errorNumber, buffer, sizeof buffer);
    if (!text) return -1;
    wchar_t *wide = LocaleToNewWide(text);
    if (!wide) return -1;
    KInt32 length = GetWide(wide, szValue);
    // GetWide has already copied the text into the caller's buffer, or only measured it, so the
    // temporary can go on both paths.
    free(wide);
    return length;
}

KInt32 KErrorGetErrnoMessageA(int errorNumber, char *szValue) {
    char buffer[256];
    const char *text = strerror_r(errorNumber, buffer, sizeof buffer);
    if (!text) return -1;
    // The system's text is already multibyte, so it is copied as bytes without conversion, unlike
    // in the wide form above.
    size_t length = strlen(text);
    if (length > 2147483646u) return -1;
    if (szValue) memcpy(szValue, text, length + 1);
    return static_cast<KInt32>(length);
}

}  // extern "C"

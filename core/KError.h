/* Result codes, the per-thread error record and thread-local slots.
 *
 * Every library function returns a signed KResult: zero or positive on
 * success, a negative KErrorCode on failure. A failing function records the
 * details (message, argument name, platform call, error number) in the calling
 * thread's error record, which stays valid until that thread's next set or
 * clear. The record is kept in a thread slot that exists between KCoreStart
 * and KCoreStop; outside that window errors are silently dropped.
 */
#ifndef K_ERROR_H
#define K_ERROR_H

#include "KTypes.h"

K_EXTERN_C_BEGIN

/* X-macro of the result codes: name, value, default message (exact text). */
#define K_ERROR_CODE_MAP(X)                                                              \
    X(Failed, -1, L"Operation failed")                                                   \
    X(Core, -2, L"Core error occured")                                                   \
    X(NullReference, -3, L"Attemted to reference a NULL object")                         \
    X(OutOfMemory, -4, L"Out of memory")                                                 \
    X(NotImplemented, -5, L"Operation is not implemented")                               \
    X(NotSupported, -6, L"Operation is not supported")                                   \
    X(InvalidOperation, -7, L"Attempted to execute operation that is not valid for the object") \
    X(Overflow, -8, L"Overflow occured")                                                 \
    X(IndexOutOfRange, -9, L"Access with index was out of range")                        \
    X(Argument, -10, L"Invalid argument")                                                \
    X(ArgumentNull, -11, L"Argument is NULL")                                            \
    X(ArgumentOutOfRange, -12, L"Argument is out of range")                              \
    X(Format, -13, L"Argument is of invalid format")                                     \
    X(IO, -14, L"IO error occured")                                                      \
    X(EndOfStream, -15, L"Unexpected end of stream")                                     \
    X(InvalidEnumArgument, -16, L"Argument is an invalid enum value")                    \
    X(Arithmetic, -17, L"Arithmetic error occured")                                      \
    X(InvalidCast, -18, L"The cast is invalid")                                          \
    X(DirectoryNotFound, -19, L"Directory not found")                                    \
    X(DriveNotFound, -20, L"Drive not found")                                            \
    X(FileNotFound, -21, L"File not found")                                              \
    X(FileLoad, -22, L"Error loading module from file")                                  \
    X(PathTooLong, -23, L"Path is too long")                                             \
    X(Security, -24, L"Security error occured")                                          \
    X(External, -90, L"External error occured")                                          \
    X(Win32, -91, L"Win32 error occured")                                                \
    X(Com, -92, L"COM error occured")                                                    \
    X(Clr, -93, L"CLR error occured")                                                    \
    X(Sys, -94, L"Sys error occured")                                                    \
    X(Parameter, -100, L"Invalid parameter Id")                                          \
    X(ParameterReadOnly, -101, L"Attempted to set read-only parameter")

typedef enum KErrorCode_ {
#define K_ERROR_ENUM_ENTRY(name, value, message) KE_##name = value,
    K_ERROR_CODE_MAP(K_ERROR_ENUM_ENTRY)
#undef K_ERROR_ENUM_ENTRY
    KE_None = 0
} KErrorCode;

#define K_UNKNOWN_ERROR_MESSAGE L"Unknown error occured"

struct KErrorRecord_;
typedef struct KErrorRecord_ *HKError;

struct KThreadSlot_;
typedef struct KThreadSlot_ *HKThreadSlot;

typedef void (*KThreadSlotCleanupProc)(void *value);

/* ---- setting and clearing ---------------------------------------------- */

/* The full setter. Texts whose copy flag is false are taken over (they must
 * be blocks of KAlloc); a null message means the code's default message.
 * keepInner chains the thread's previous record as inner error. */
K_API void KErrorSetEx(KResult code, const KWChar *message, KBool copyMessage, const KWChar *paramName,
                       KBool copyParamName, const KWChar *externalCallStack, KBool copyExternalCallStack,
                       const char *functionName, const KWChar *fileName, KInt32 line, void *externalData,
                       KInt32 externalCode, KBool keepInner);
K_API void KErrorSet(KResult code, const KWChar *message, const KWChar *paramName, const char *functionName,
                     const KWChar *fileName, KInt32 line, KBool keepInner);
K_API void KErrorSetFromErrno(KResult code, int errorNumber, const char *paramName, const char *externalCallStack);
K_API void KErrorSetFromComResult(KResult code, KInt32 externalResult, const KWChar *paramName,
                                  const char *externalCallStack);
K_API void KErrorSetExternal(KResult code, const KWChar *message, const KWChar *paramName,
                             const KWChar *externalCallStack, void *externalData, KInt32 externalCode,
                             KBool keepInner);
K_API void KErrorAddCallStackFrame(const char *functionName, const KWChar *fileName, KInt32 line);
/* Frees the thread's current record; always returns 0. */
K_API KResult KErrorClear(void);
/* Frees a record and its chain of inner records; null does nothing. */
K_API void KErrorFree(HKError hError);

/* ---- thread slots --------------------------------------------------------- */

K_API KBool KThreadSlotCreate(KThreadSlotCleanupProc cleanup, HKThreadSlot *pSlot);
K_API void KThreadSlotFree(HKThreadSlot slot);
K_API void KThreadSlotRunCleanups(void);
K_API KBool KTlsSetValue(HKThreadSlot slot, void *value);
K_API void *KTlsGetValue(HKThreadSlot slot);
K_API KBool KErrorSlotCreate(void);
K_API void KErrorSlotFree(void);

/* ---- mapping --------------------------------------------------------------- */

K_API KResult KErrorCodeFromErrno(int errorNumber, KBool isDirectory, const char *path, const char **pPath);
K_API KResult KErrorCodeFromComResult(KInt32 externalResult, const char *path, const char **pPath);

/* ---- reading (never touch the thread's record) -----------------------------
 *
 * None of these records an error or changes the thread's record; each works
 * on the record it is given, which stays valid until the owning thread's next
 * set or clear (KErrorGetLast) or until KErrorFree (a record the caller owns).
 *
 * Text getters (the W forms with a KWChar buffer, the A forms with a char
 * buffer): they return the text's length in characters (W) or bytes (A),
 * without the terminator. With a null buffer they only measure; with a
 * buffer they copy the whole text and its terminator, so the buffer must hold
 * length + 1 characters or bytes (its size is not checked: measure first). A
 * text the record does not hold (no parameter name, say) reads as "" of
 * length 0. The A forms convert to the current locale's multibyte encoding
 * (LC_CTYPE); a text it cannot encode gives -1 and writes nothing. -1 also
 * for a text longer than 536,870,910 characters (W) or 2,147,483,646 bytes
 * (A). */

/* The calling thread's current record; null when there is none (nothing
 * failed since the last clear, or outside KCoreStart .. KCoreStop). */
K_API HKError KErrorGetLast(void);
/* The record's code; 0 for a null record. */
K_API KResult KErrorGetCode(HKError hError);
/* The message: the text given when the error was set, else the code's
 * default message. Text getter; -1 for a null record. */
K_API KInt32 KErrorGetMessage(HKError hError, KWChar *szValue);
K_API KInt32 KErrorGetMessageA(HKError hError, char *szValue);
/* The name of the argument the error is about ("" when none). Text getter;
 * -1 for a null record. */
K_API KInt32 KErrorGetParam(HKError hError, KWChar *szValue);
K_API KInt32 KErrorGetParamA(HKError hError, char *szValue);
/* The platform call or external call stack recorded with the error ("" when
 * none). Text getter; -1 for a null record. */
K_API KInt32 KErrorGetExternalCallStack(HKError hError, KWChar *szValue);
K_API KInt32 KErrorGetExternalCallStackA(HKError hError, char *szValue);
/* The number of call-stack frames (0 or more); -1 for a null record. */
K_API KInt32 KErrorGetCallStackCount(HKError hError);
/* Frame index's function name, 0 <= index < the frame count. Text getter;
 * -1 for a null record or an index out of range. */
K_API KInt32 KErrorGetCallStackFunction(HKError hError, KInt32 index, KWChar *szValue);
K_API KInt32 KErrorGetCallStackFunctionA(HKError hError, KInt32 index, char *szValue);
/* Frame index's source file name. Text getter; -1 for a null record, an
 * index out of range or a frame recorded without a file name. */
K_API KInt32 KErrorGetCallStackFile(HKError hError, KInt32 index, KWChar *szValue);
K_API KInt32 KErrorGetCallStackFileA(HKError hError, KInt32 index, char *szValue);
/* Frame index's line; -1 for a null record or an index out of range. */
K_API KInt32 KErrorGetCallStackLine(HKError hError, KInt32 index);
/* The record chained as inner error (keepInner when set); null for a null
 * record or when there is none. The inner record belongs to the outer one. */
K_API HKError KErrorGetInnerError(HKError hError);
/* The external data and code given to KErrorSetEx / KErrorSetExternal (the
 * error number of an errno error recorded as -94); null and 0 for a null
 * record. */
K_API void *KErrorGetExternalData(HKError hError);
K_API KInt32 KErrorGetExternalCode(HKError hError);
/* The default message of a code (K_ERROR_CODE_MAP; "Unknown error occured"
 * for a negative code not in it). Text getter; -1 for a code of 0 or
 * above. */
K_API KInt32 KErrorGetDefaultMessage(KResult code, KWChar *szValue);
K_API KInt32 KErrorGetDefaultMessageA(KResult code, char *szValue);
/* The C library's text for an errno value (strerror_r; the A form as the C
 * library gives it, the W form converted from the locale). Text getter; -1
 * when the text cannot be had or converted. */
K_API KInt32 KErrorGetErrnoMessage(int errorNumber, KWChar *szValue);
K_API KInt32 KErrorGetErrnoMessageA(int errorNumber, char *szValue);

K_EXTERN_C_END

#endif

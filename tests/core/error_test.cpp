// The per-thread error record: setting, chaining, frames, getters, default
// messages and the errno mapping.
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <string>
#include <thread>

#include "KCore.h"

namespace {

// Asks for the length with a null buffer, then fetches the text. The handle must not be null: the
// length would be -1, which resize would take as an enormous size.
std::wstring MessageOf(HKError error) {
    KInt32 length = KErrorGetMessage(error, nullptr);
    // The reported length leaves out the terminator, so one more character is needed for it; the
    // resize below cuts it off again.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    EXPECT_EQ(KErrorGetMessage(error, text.data()), length);
    text.resize(static_cast<size_t>(length));
    return text;
}

// Same two calls as MessageOf, with the same need for a non-null handle. A record set without a
// parameter gives an empty string.
std::wstring ParamOf(HKError error) {
    KInt32 length = KErrorGetParam(error, nullptr);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    KErrorGetParam(error, text.data());
    text.resize(static_cast<size_t>(length));
    return text;
}

struct DefaultMessageCase {
    KResult Code;
    const wchar_t *Message;
};

TEST(ErrorRecord, DefaultMessagesAreExact) {
    // The texts are compared character for character, so a change to a library message has to be
    // made here too. The last three codes have no message of their own and must give the common
    // fallback text.
    const DefaultMessageCase cases[] = {
        {-1, L"Operation failed"},
        {-2, L"Core error occured"},
        {-3, L"Attemted to reference a NULL object"},
        {-4, L"Out of memory"},
        {-5, L"Operation is not implemented"},
        {-6, L"Operation is not supported"},
        {-7, L"Attempted to execute operation that is not valid for the object"},
        {-8, L"Overflow occured"},
        {-9, L"Access with index was out of range"},
        {-10, L"Invalid argument"},
        {-11, L"Argument is NULL"},
        {-12, L"Argument is out of range"},
        {-13, L"Argument is of invalid format"},
        {-14, L"IO error occured"},
        {-15, L"Unexpected end of stream"},
        {-16, L"Argument is an invalid enum value"},
        {-17, L"Arithmetic error occured"},
        {-18, L"The cast is invalid"},
        {-19, L"Directory not found"},
        {-20, L"Drive not found"},
        {-21, L"File not found"},
        {-22, L"Error loading module from file"},
        {-23, L"Path is too long"},
        {-24, L"Security error occured"},
        {-90, L"External error occured"},
        {-91, L"Win32 error occured"},
        {-92, L"COM error occured"},
        {-93, L"CLR error occured"},
        {-94, L"Sys error occured"},
        {-100, L"Invalid parameter Id"},
        {-101, L"Attempted to set read-only parameter"},
        {-25, L"Unknown error occured"},
        {-95, L"Unknown error occured"},
        {-150, L"Unknown error occured"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Code);
        wchar_t buffer[128] = {};
        // With a null buffer only the length is returned, without the terminator.
        KInt32 length = KErrorGetDefaultMessage(c.Code, nullptr);
        EXPECT_EQ(length, static_cast<KInt32>(wcslen(c.Message)));
        EXPECT_EQ(KErrorGetDefaultMessage(c.Code, buffer), length);
        EXPECT_STREQ(buffer, c.Message);
        char narrow[128] = {};
        // These messages are plain ASCII, so the narrow form has as many characters as the wide
        // one.
        EXPECT_EQ(KErrorGetDefaultMessageA(c.Code, narrow), length);

        // A null message makes the record take the default text of its code.
        KErrorSet(c.Code, nullptr, nullptr, nullptr, nullptr, 0, KFalse);
        EXPECT_EQ(KErrorGetCode(KErrorGetLast()), c.Code);
        EXPECT_EQ(MessageOf(KErrorGetLast()), c.Message);
    }
    wchar_t untouched[4] = {L'x', 0, 0, 0};
    // Zero and positive numbers have no default message: the result is -1 and the buffer is left
    // alone, as the marker 'x' shows.
    EXPECT_EQ(KErrorGetDefaultMessage(0, untouched), -1);
    EXPECT_EQ(KErrorGetDefaultMessage(5, untouched), -1);
    EXPECT_EQ(untouched[0], L'x');
    // Code 0 still creates a record, but its message is empty.
    KErrorSet(0, nullptr, nullptr, nullptr, nullptr, 0, KFalse);
    EXPECT_EQ(MessageOf(KErrorGetLast()), L"");
    KErrorClear();
}

TEST(ErrorRecord, ReplaceOrChain) {
    KErrorSet(-10, L"first", L"hFirst", nullptr, nullptr, 0, KFalse);
    HKError first = KErrorGetLast();
    // The last argument asks for chaining: the current record is kept as the inner error of the
    // new one instead of being freed.
    KErrorSet(-12, L"second", nullptr, nullptr, nullptr, 0, KTrue);
    HKError second = KErrorGetLast();
    EXPECT_EQ(KErrorGetInnerError(second), first);
    EXPECT_EQ(MessageOf(KErrorGetInnerError(second)), L"first");
    // The inner record keeps its own message and parameter, and the old handle still reaches it.
    EXPECT_EQ(ParamOf(first), L"hFirst");
    EXPECT_EQ(ParamOf(second), L"");

    KErrorSet(-13, L"third", nullptr, nullptr, nullptr, 0, KFalse);  // frees both (ASan checks)
    // The handles first and second point to freed records from here on and must not be used.
    EXPECT_EQ(KErrorGetInnerError(KErrorGetLast()), nullptr);
    EXPECT_EQ(KErrorClear(), 0);
    EXPECT_EQ(KErrorGetLast(), nullptr);
    // Clearing when there is no record succeeds as well.
    EXPECT_EQ(KErrorClear(), 0);
}

TEST(ErrorRecord, Frames) {
    KErrorSet(-1, L"m", nullptr, nullptr, nullptr, 0, KFalse);
    HKError error = KErrorGetLast();
    // The record was set without a function name, so it starts with no frames.
    EXPECT_EQ(KErrorGetCallStackCount(error), 0);
    // A frame needs a function name; a file and a line alone are ignored.
    KErrorAddCallStackFrame(nullptr, L"file.cpp", 3);
    EXPECT_EQ(KErrorGetCallStackCount(error), 0);
    // The file is optional. Asking for it later gives -1, while the function name of the same
    // frame can still be read.
    KErrorAddCallStackFrame("Outer", nullptr, 7);
    KErrorAddCallStackFrame("Inner", L"inner.cpp", 42);
    // Stops here if a frame is missing, because the checks below read frames 0 and 1.
    ASSERT_EQ(KErrorGetCallStackCount(error), 2);

    wchar_t buffer[32];
    // Frames keep the order in which they were added, so index 0 is the first one. The result is
    // the length of the name without the terminator.
    EXPECT_EQ(KErrorGetCallStackFunction(error, 0, buffer), 5);
    EXPECT_STREQ(buffer, L"Outer");
    EXPECT_EQ(KErrorGetCallStackFile(error, 0, buffer), -1);
    EXPECT_EQ(KErrorGetCallStackFile(error, 1, buffer), 9);
    EXPECT_STREQ(buffer, L"inner.cpp");
    char narrow[32];
    EXPECT_EQ(KErrorGetCallStackFunctionA(error, 1, narrow), 5);
    EXPECT_STREQ(narrow, "Inner");
    EXPECT_EQ(KErrorGetCallStackLine(error, 1), 42);
    // Two frames make 0 and 1 the valid indexes; an index equal to the count and a negative one
    // both give -1.
    EXPECT_EQ(KErrorGetCallStackLine(error, 2), -1);
    EXPECT_EQ(KErrorGetCallStackLine(error, -1), -1);
    EXPECT_EQ(KErrorGetCallStackFunction(error, 2, buffer), -1);

    // A setter given a function name starts the record with one frame.
    KErrorSet(-1, nullptr, nullptr, "Caller", L"caller.cpp", 9, KFalse);
    EXPECT_EQ(KErrorGetCallStackCount(KErrorGetLast()), 1);
    KErrorClear();
}

// A null handle is an accepted input for the getters. Codes come back as 0, lengths, counts and
// lines as -1, and pointers as null, so callers may pass on the result of KErrorGetLast without
// checking it first.
TEST(ErrorRecord, GettersOnNullHandle) {
    wchar_t buffer[8];
    char narrow[8];
    EXPECT_EQ(KErrorGetCode(nullptr), 0);
    EXPECT_EQ(KErrorGetMessage(nullptr, buffer), -1);
    EXPECT_EQ(KErrorGetMessageA(nullptr, narrow), -1);
    EXPECT_EQ(KErrorGetParam(nullptr, buffer), -1);
    EXPECT_EQ(KErrorGetExternalCallStack(nullptr, buffer), -1);
    EXPECT_EQ(KErrorGetCallStackCount(nullptr), -1);
    EXPECT_EQ(KErrorGetCallStackLine(nullptr, 0), -1);
    EXPECT_EQ(KErrorGetInnerError(nullptr), nullptr);
    EXPECT_EQ(KErrorGetExternalData(nullptr), nullptr);
    EXPECT_EQ(KErrorGetExternalCode(nullptr), 0);
}

TEST(ErrorRecord, FromErrnoAndExternal) {
    // With -94 the errno value is kept as the external code, the path becomes the parameter and
    // the name of the failed call goes into the external call stack.
    KErrorSetFromErrno(-94, EINTR, "path", "fread");
    HKError error = KErrorGetLast();
    EXPECT_EQ(KErrorGetCode(error), -94);
    EXPECT_EQ(KErrorGetExternalCode(error), EINTR);
    EXPECT_EQ(ParamOf(error), L"path");
    wchar_t buffer[64];
    EXPECT_EQ(KErrorGetExternalCallStack(error, buffer), 5);
    EXPECT_STREQ(buffer, L"fread");
    // The wording of this message is the platform's, so only its presence is checked.
    EXPECT_GT(KErrorGetMessage(error, nullptr), 0);

    // Under a code other than -94, such as -14 here, the errno value is not kept and the external
    // code stays 0.
    KErrorSetFromErrno(-14, EIO, nullptr, "fwrite");
    EXPECT_EQ(KErrorGetExternalCode(KErrorGetLast()), 0);

    // A path the locale cannot read (Latin-1 bytes under UTF-8) keeps the
    // record and its message; the bytes it cannot read show as U+FFFD.
    const std::string before = setlocale(LC_CTYPE, nullptr);
    // The conversion below depends on this locale, so the test stops if it cannot be set. A failed
    // setlocale changes nothing, so there is nothing to restore in that case.
    ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    // The byte E9 announces a longer UTF-8 sequence, but a space follows, so it cannot be read. CE
    // BC is a valid pair for U+03BC and must still be decoded, which shows that reading goes on
    // after the bad byte.
    KErrorSetFromErrno(-21, ENOENT, "/eyes/gon\xe9 \xce\xbc.bmp", "fopen");
    error = KErrorGetLast();
    EXPECT_EQ(KErrorGetCode(error), -21);
    EXPECT_EQ(MessageOf(error), L"No such file or directory");
    EXPECT_EQ(ParamOf(error), L"/eyes/gon\xFFFD \x3BC.bmp");
    // The locale is shared by the whole process, so later tests would otherwise run under the
    // changed one.
    setlocale(LC_CTYPE, before.c_str());

    int data = 0;
    KErrorSetExternal(-90, L"ext", L"p", L"stack", &data, 77, KFalse);
    error = KErrorGetLast();
    // The record gives back the very pointer it was handed, so whoever sets it must keep the data
    // alive for as long as the record may be read.
    EXPECT_EQ(KErrorGetExternalData(error), &data);
    EXPECT_EQ(KErrorGetExternalCode(error), 77);
    EXPECT_EQ(MessageOf(error), L"ext");

    KErrorSetFromComResult(-92, 0x1234, L"param", "Call");
    // The COM result is kept as the external code, and the message is the default text for -92.
    EXPECT_EQ(KErrorGetExternalCode(KErrorGetLast()), 0x1234);
    EXPECT_EQ(MessageOf(KErrorGetLast()), L"COM error occured");
    KErrorClear();
}

TEST(ErrorRecord, ErrnoMapping) {
    struct Case {
        int Errno;
        // Matters for ENOENT, which means a missing file (-21) or a missing directory (-19).
        KBool IsDirectory;
        KResult Code;
        // Whether the path is handed back through the last argument. In this table that happens
        // only for a missing file; in the other cases the pointer is set to null.
        bool PathBack;
    } cases[] = {
        {EPERM, 0, -24, false},  {EACCES, 0, -24, false}, {ENOENT, 0, -21, true},   {ENOENT, 1, -19, false},
        {EIO, 0, -14, false},    {EEXIST, 0, -14, false}, {ENOSPC, 0, -14, false},  {ENOLCK, 0, -14, false},
        {E2BIG, 0, -10, false},  {EINVAL, 0, -10, false}, {ENOMEM, 0, -4, false},   {EDOM, 0, -12, false},
        {ERANGE, 0, -17, false}, {ENAMETOOLONG, 0, -23, false}, {ENOSYS, 0, -6, false},
        {EILSEQ, 0, -13, false}, {EINTR, 0, -94, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Errno);
        // A non-null start value shows that the call overwrites the pointer even when it has no
        // path to give back.
        const char *path = "sentinel";
        EXPECT_EQ(KErrorCodeFromErrno(c.Errno, c.IsDirectory, "x.bin", &path), c.Code);
        if (c.PathBack) {
            EXPECT_STREQ(path, "x.bin");
        } else {
            EXPECT_EQ(path, nullptr);
        }
    }
    const char *path = "sentinel";
    // The COM variant maps to -92 and gives back no path, although one was passed in.
    EXPECT_EQ(KErrorCodeFromComResult(5, "p", &path), -92);
    EXPECT_EQ(path, nullptr);
}

TEST(ErrorRecord, NullBufferReturnsSameLength) {
    // The accented letters take more than one byte in UTF-8, so the wide length must count
    // characters both with and without a buffer.
    KErrorSet(-10, L"\u00e9t\u00e9 message", L"hImage", nullptr, nullptr, 0, KFalse);
    HKError error = KErrorGetLast();
    wchar_t wide[64];
    // Callers size their buffer by the call with null, so a difference here would mean cut-off
    // text or a write past the end.
    EXPECT_EQ(KErrorGetMessage(error, nullptr), KErrorGetMessage(error, wide));
    EXPECT_EQ(KErrorGetParam(error, nullptr), KErrorGetParam(error, wide));
    char narrow[64];
    EXPECT_EQ(KErrorGetParamA(error, nullptr), KErrorGetParamA(error, narrow));
    EXPECT_STREQ(narrow, "hImage");
    KErrorClear();
}

TEST(ErrorRecord, EachThreadHasItsOwnRecordFreedAtExit) {
    KErrorSet(-1, L"main", nullptr, nullptr, nullptr, 0, KFalse);
    HKError mainRecord = KErrorGetLast();
    std::thread worker([] {
        KCoreOnThreadStart();
        // The main thread has a record at this point, but this thread must not see it.
        EXPECT_EQ(KErrorGetLast(), nullptr);
        KErrorSet(-4, nullptr, nullptr, nullptr, nullptr, 0, KFalse);
        EXPECT_EQ(KErrorGetCode(KErrorGetLast()), -4);
        KCoreOnThreadExit();  // frees the record; LeakSanitizer would see it otherwise
        EXPECT_EQ(KErrorGetLast(), nullptr);
    });
    worker.join();
    // A thread that ends without the hook is cleaned up by the slot's destructor.
    std::thread([] { KErrorSet(-2, L"left behind", nullptr, nullptr, nullptr, 0, KFalse); }).join();
    // Still the same handle: setting and freeing records in two other threads did not touch this
    // one.
    EXPECT_EQ(KErrorGetLast(), mainRecord);
    KErrorClear();
}

TEST(ThreadSlots, ListAndCleanups) {
    // Static so that the lambda can count without capturing anything; only a lambda without
    // captures converts to a plain function pointer.
    static int calls = 0;
    auto cleanup = [](void *) { ++calls; };
    HKThreadSlot a = nullptr, b = nullptr, c = nullptr;
    ASSERT_TRUE(KThreadSlotCreate(cleanup, &a));
    ASSERT_TRUE(KThreadSlotCreate(cleanup, &b));
    ASSERT_TRUE(KThreadSlotCreate(cleanup, &c));
    // Without a place to return the slot the creation fails.
    EXPECT_FALSE(KThreadSlotCreate(cleanup, nullptr));
    int value = 0;
    EXPECT_TRUE(KTlsSetValue(a, &value));
    // The middle slot is left without a value on purpose. A cleanup runs only for a slot that
    // holds one, so the run below makes two calls, not three.
    EXPECT_TRUE(KTlsSetValue(c, &value));
    EXPECT_EQ(KTlsGetValue(a), &value);
    calls = 0;
    KThreadSlotRunCleanups();
    EXPECT_EQ(calls, 2);
    // The first run also reset the values to null, so a second run finds nothing to clean and the
    // count stays at 2.
    KThreadSlotRunCleanups();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(KTlsGetValue(a), nullptr);

    // Unlink the middle, then the head, then the last; the rest keep working.
    KThreadSlotFree(b);
    // The earlier run emptied both slots, so they need values again; two more cleanups bring the
    // count to 4.
    KTlsSetValue(a, &value);
    KTlsSetValue(c, &value);
    KThreadSlotRunCleanups();
    EXPECT_EQ(calls, 4);
    KThreadSlotFree(c);
    // Only this slot is left, so the next run adds a single call and the count reaches 5.
    KTlsSetValue(a, &value);
    KThreadSlotRunCleanups();
    EXPECT_EQ(calls, 5);
    KThreadSlotFree(a);
    // A null slot is accepted by all three functions: freeing it does nothing, reading it gives
    // null and writing to it reports failure.
    KThreadSlotFree(nullptr);
    EXPECT_EQ(KTlsGetValue(nullptr), nullptr);
    EXPECT_FALSE(KTlsSetValue(nullptr, &value));

    // The error slot still works after the user slots are gone.
    KErrorSet(-1, nullptr, nullptr, nullptr, nullptr, 0, KFalse);
    // The error record lives in a thread slot too, so unlinking the others must not have broken
    // the list it is in.
    EXPECT_NE(KErrorGetLast(), nullptr);
    KErrorClear();
}

}  // namespace

// The abstract stream: the order of the checks of every stream function (one
// table), how operation results pass through, closing, and the null stream.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "KBinaryReader.h"
#include "KStream.h"
#include "last_error.hpp"

using ktest::IsFailure;

namespace {

// ---- a concrete stream type that records the operations called -------------

int g_calls = 0;            // operations called (Close excluded)
KResult g_opResult = 0;     // what every operation returns

// Clears the flag and does not go through Op, so closing never shows up in g_calls. The cast is
// valid because kFakeType gives its instances the size of KStreamFields.
void FakeClose(HKStream hStream) { reinterpret_cast<KStreamFields *>(hStream)->IsOpen = KFalse; }
void FakeDispose(HKStream) {}
// The comma operator counts the call first and then yields g_opResult, so a test steers the
// outcome of all counted operations through one variable.
KResult Op() { return ++g_calls, g_opResult; }
KResult FakeFlush(HKStream) { return Op(); }
// The output is stored before Op runs, so it is written even when the operation is set to fail.
KResult FakeGetLength(HKStream, KInt64 *pValue) { return *pValue = 7, Op(); }
KResult FakeSetLength(HKStream, KInt64) { return Op(); }
KResult FakeGetPosition(HKStream, KInt64 *pValue) { return *pValue = 7, Op(); }
KResult FakeSetPosition(HKStream, KInt64) { return Op(); }
KResult FakeSeek(HKStream, KInt64, KSeekOrigin) { return Op(); }
KResult FakeReadByte(HKStream, KInt32 *pValue) { return *pValue = 7, Op(); }
KResult FakeRead(HKStream, void *, KSizeType, KSizeType *pCountRead) { return *pCountRead = 0, Op(); }
KResult FakeWriteByte(HKStream, KByte) { return Op(); }
KResult FakeWrite(HKStream, const void *, KSizeType) { return Op(); }

// The entries are matched by position, and the compiler can't catch every mix-up: the length and
// position getters share one signature, as do their setters.
const KStreamOperations kFakeOps = {
    FakeClose,       FakeDispose, FakeFlush,    FakeGetLength, FakeSetLength, FakeGetPosition,
    FakeSetPosition, FakeSeek,    FakeReadByte, FakeRead,      FakeWriteByte, FakeWrite,
};
HKType FakeTypeOf();
// Naming KStreamTypeOf as the parent is what lets instances pass as streams, and the last entry
// connects the type to the fake operations.
const KType kFakeType = {L"FakeStream", KStreamTypeOf, KFalse, sizeof(KStreamFields), 0, KStreamDispose, 0, nullptr,
                         nullptr, &kFakeOps};
HKType FakeTypeOf() { return &kFakeType; }

// ---- the check matrix ----------------------------------------------------------

enum class Check { Null, Type, Out, Closed, CanRead, CanWrite, CanSeek, Buffer, Value };

// How one call is made: the handle, and whether its out argument, buffer and
// value are the bad ones.
struct Call {
    HKStream Stream;
    bool NullOut;
    bool NullBuffer;
    bool NegativeValue;
};

struct StreamFunction {
    const char *Name;
    // The checks in the order the function must make them. The matrix test walks this list by
    // index, so moving an entry changes which error is expected to win.
    std::vector<Check> Order;
    std::function<KResult(const Call &)> Invoke;
    // Name of the out parameter as it appears in the error record. Read is the one entry that
    // overrides the default, with pCountRead.
    const wchar_t *OutName = L"pValue";
};

KByte g_buffer[4];

const std::vector<StreamFunction> &Functions() {
    static const std::vector<StreamFunction> functions = {
        {"Read",
         {Check::Null, Check::Type, Check::Out, Check::Closed, Check::CanRead, Check::Buffer},
         [](const Call &c) {
             KSizeType count = 0;
             // The length 4 matters: a null buffer is only refused for a nonzero count, so a 0
             // here would let the Buffer check pass.
             return KStreamRead(c.Stream, c.NullBuffer ? nullptr : g_buffer, 4, c.NullOut ? nullptr : &count);
         },
         L"pCountRead"},
        {"ReadByte",
         {Check::Null, Check::Type, Check::Out, Check::Closed, Check::CanRead},
         [](const Call &c) {
             KInt32 value = 0;
             return KStreamReadByte(c.Stream, c.NullOut ? nullptr : &value);
         }},
        {"Write",
         {Check::Null, Check::Type, Check::Closed, Check::CanWrite, Check::Buffer},
         [](const Call &c) { return KStreamWrite(c.Stream, c.NullBuffer ? nullptr : g_buffer, 4); }},
        {"WriteByte",
         {Check::Null, Check::Type, Check::Closed, Check::CanWrite},
         [](const Call &c) { return KStreamWriteByte(c.Stream, 1); }},
        {"Seek",
         {Check::Null, Check::Type, Check::Closed, Check::CanSeek},
         [](const Call &c) { return KStreamSeek(c.Stream, 1, ksoCurrent); }},
        {"SetPosition",
         {Check::Null, Check::Type, Check::Closed, Check::CanSeek, Check::Value},
         [](const Call &c) { return KStreamSetPosition(c.Stream, c.NegativeValue ? -1 : 1); }},
        {"GetPosition",
         {Check::Null, Check::Type, Check::Out, Check::Closed, Check::CanSeek},
         [](const Call &c) {
             KInt64 value = 0;
             return KStreamGetPosition(c.Stream, c.NullOut ? nullptr : &value);
         }},
        {"SetLength",
         {Check::Null, Check::Type, Check::Closed, Check::CanSeek, Check::CanWrite, Check::Value},
         [](const Call &c) { return KStreamSetLength(c.Stream, c.NegativeValue ? -1 : 1); }},
        {"GetLength",
         {Check::Null, Check::Type, Check::Out, Check::Closed, Check::CanSeek},
         [](const Call &c) {
             KInt64 value = 0;
             return KStreamGetLength(c.Stream, c.NullOut ? nullptr : &value);
         }},
        {"Flush", {Check::Null, Check::Type, Check::Closed}, [](const Call &c) { return KStreamFlush(c.Stream); }},
        {"CanRead",
         {Check::Null, Check::Type, Check::Out},
         [](const Call &c) {
             // This query and the three after it list no Closed check, because asking a closed
             // stream is not an error; it succeeds and reports 0.
             KBool value = 0;
             return KStreamCanRead(c.Stream, c.NullOut ? nullptr : &value);
         }},
        {"CanWrite",
         {Check::Null, Check::Type, Check::Out},
         [](const Call &c) {
             KBool value = 0;
             return KStreamCanWrite(c.Stream, c.NullOut ? nullptr : &value);
         }},
        {"CanSeek",
         {Check::Null, Check::Type, Check::Out},
         [](const Call &c) {
             KBool value = 0;
             return KStreamCanSeek(c.Stream, c.NullOut ? nullptr : &value);
         }},
        {"IsOpen",
         {Check::Null, Check::Type, Check::Out},
         [](const Call &c) {
             KBool value = 0;
             return KStreamIsOpen(c.Stream, c.NullOut ? nullptr : &value);
         }},
        {"Close", {Check::Null, Check::Type}, [](const Call &c) { return KStreamClose(c.Stream); }},
    };
    return functions;
}

struct Expected {
    KResult Code;
    std::wstring Message;
    std::wstring Param;
};

// Turns a check into the exact error record it must leave. Only the Out check depends on the
// function under test, as the parameter name is part of its message.
Expected ExpectedFailure(Check check, const StreamFunction &function) {
    switch (check) {
    case Check::Null: return {KE_ArgumentNull, L"hStream is NULL", L"hStream"};
    case Check::Type: return {KE_Argument, L"hStream type is not the one that is expected", L"hStream"};
    case Check::Out: return {KE_ArgumentNull, std::wstring(function.OutName) + L" is NULL", function.OutName};
    case Check::Closed: return {KE_InvalidOperation, L"Can not perform the operation on a closed stream", L""};
    case Check::CanRead: return {KE_NotSupported, L"The specified stream does not support reading", L""};
    case Check::CanWrite: return {KE_NotSupported, L"The specified stream does not support writing", L""};
    case Check::CanSeek: return {KE_NotSupported, L"The specified stream does not support seeking", L""};
    case Check::Buffer: return {KE_ArgumentNull, L"pBuffer is NULL", L"pBuffer"};
    case Check::Value: return {KE_ArgumentOutOfRange, L"value is less than zero", L"value"};
    }
    return {};
}

// A fake stream that passes every check before position `first` of the order
// and fails every check from there on.
struct Scenario {
    // Set only when this scenario created a stream itself. Args.Stream may instead be null or the
    // null reader, which the destructor must not free.
    HKStream Stream = nullptr;
    Call Args{};
    // Making all later checks fail as well is what proves the order. For Read with first = 3, the
    // stream is closed, can't read and gets a null buffer, while the out pointer is good; only the
    // closed-stream error is then right, and a function that tested readability first would report
    // another one.
    explicit Scenario(const std::vector<Check> &order, size_t first) {
        // A check that is missing from the order counts as passing, so for WriteByte the stream
        // stays readable and seekable.
        auto failing = [&](Check check) {
            for (size_t i = first; i < order.size(); ++i)
                if (order[i] == check) return true;
            return false;
        };
        Args.NullOut = failing(Check::Out);
        Args.NullBuffer = failing(Check::Buffer);
        Args.NegativeValue = failing(Check::Value);
        // Args was value-initialized, so its handle is already null and no stream is needed.
        if (failing(Check::Null)) return;
        if (failing(Check::Type)) {
            KBinaryReaderGetNull(&Args.Stream);  // an object, but no stream
            return;
        }
        // The capabilities are fixed at creation, so the failing ones have to be known here.
        // EXPECT is used because a fatal gtest assertion can't be used in a constructor.
        EXPECT_EQ(KStreamCreate(FakeTypeOf(), !failing(Check::CanRead), !failing(Check::CanWrite),
                                !failing(Check::CanSeek), &Stream),
                  0);
        // Closing comes after creation and leaves the object alive, so the handle stays valid for
        // the call under test and for the final free.
        if (failing(Check::Closed)) KStreamClose(Stream);
        Args.Stream = Stream;
    }
    ~Scenario() { KObjectFree(Stream); }
};

TEST(StreamChecks, EachCheckFiresInItsOrderAndLaterChecksWait) {
    for (const StreamFunction &function : Functions()) {
        for (size_t first = 0; first < function.Order.size(); ++first) {
            SCOPED_TRACE(std::string(function.Name) + " check #" + std::to_string(first));
            Scenario scenario(function.Order, first);
            // Reset once the scenario is built, so the count covers nothing but the function under
            // test.
            g_calls = 0;
            Expected expected = ExpectedFailure(function.Order[first], function);
            EXPECT_TRUE(IsFailure(function.Invoke(scenario.Args), expected.Code, expected.Message, expected.Param));
            EXPECT_EQ(g_calls, 0) << "the operation must not run";
        }
    }
}

TEST(StreamChecks, OperationResultsPassThrough) {
    // With an empty order no check is set to fail, so the scenario is an open stream with all
    // three capabilities and good arguments.
    const std::vector<Check> none;
    for (const StreamFunction &function : Functions()) {
        SCOPED_TRACE(function.Name);
        const std::string name = function.Name;
        // The four queries have no entry in the operations table, and Close ends in FakeClose,
        // which isn't counted. For these five, expecting one counted call would be wrong.
        const bool callsOperation =
            name != "CanRead" && name != "CanWrite" && name != "CanSeek" && name != "IsOpen" && name != "Close";
        if (!callsOperation) continue;
        // The three values cover zero, a positive code and a failure. A positive result such as 5
        // is reported to the caller as 0, while a negative one comes through unchanged.
        for (KResult opResult : {0, 5, static_cast<int>(KE_IO)}) {
            Scenario scenario(none, 0);
            g_calls = 0;
            g_opResult = opResult;
            KErrorClear();
            KResult r = function.Invoke(scenario.Args);
            EXPECT_EQ(g_calls, 1);
            EXPECT_EQ(r, opResult < 0 ? opResult : 0);
        }
        // g_opResult is shared by the whole file. Left at KE_IO, it would make the fake operations
        // fail in the tests that run later.
        g_opResult = 0;
    }
}

TEST(StreamChecks, NullBufferWithZeroCountReachesTheOperation) {
    Scenario scenario({}, 0);
    // FakeRead stores 0 here, so losing the 99 proves that the call reached the operation even
    // though the buffer was null.
    KSizeType count = 99;
    g_calls = 0;
    EXPECT_EQ(KStreamRead(scenario.Stream, nullptr, 0, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(KStreamWrite(scenario.Stream, nullptr, 0), 0);
    EXPECT_EQ(g_calls, 2);
}

TEST(StreamChecks, CapabilityQueriesReportZeroOnceClosed) {
    Scenario scenario({}, 0);
    KBool value = -1;
    EXPECT_EQ(KStreamCanRead(scenario.Stream, &value), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(KStreamClose(scenario.Stream), 0);
    EXPECT_EQ(KStreamClose(scenario.Stream), 0);  // twice: nothing
    // The stream was created with every capability, and CanRead gave 1 before the close, so the
    // zeros come from closing. Setting -1 before each query shows that the output is really
    // written.
    for (auto query : {KStreamCanRead, KStreamCanWrite, KStreamCanSeek, KStreamIsOpen}) {
        value = -1;
        EXPECT_EQ(query(scenario.Stream, &value), 0);
        EXPECT_EQ(value, 0);
    }
}

TEST(StreamChecks, AbstractStreamCannotBeCreated) {
    // The dummy value makes it visible that a refused creation sets the output to null.
    HKStream stream = reinterpret_cast<HKStream>(1);
    EXPECT_TRUE(IsFailure(KStreamCreate(KStreamTypeOf(), 1, 1, 1, &stream), KE_Argument,
                          L"pType points to abstract KType", L"pType"));
    EXPECT_EQ(stream, nullptr);
}

TEST(NullStream, ReadsEndWritesVanishAndItNeverClosesOrFrees) {
    HKStream stream = nullptr;
    ASSERT_EQ(KNullStreamGet(&stream), 0);
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(IsFailure(KNullStreamGet(nullptr), KE_ArgumentNull, L"pValue is NULL", L"pValue"));

    // Both calls must have no effect on this shared object: the handle is used for the rest of the
    // test, starting with the IsOpen query that still reports 1.
    EXPECT_EQ(KStreamClose(stream), 0);
    KObjectFree(stream);
    KBool open = 0;
    ASSERT_EQ(KStreamIsOpen(stream, &open), 0);
    EXPECT_EQ(open, 1);

    // The 42 is a canary. A read of the full 100 bytes reports 0 bytes and may not touch the
    // buffer.
    KByte buffer[100] = {42};
    KSizeType count = 99;
    EXPECT_EQ(KStreamRead(stream, buffer, sizeof buffer, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(buffer[0], 42);
    // The end is reported as -1, which the wider KInt32 can hold apart from the byte values 0 to
    // 255.
    KInt32 byte = 0;
    EXPECT_EQ(KStreamReadByte(stream, &byte), 0);
    EXPECT_EQ(byte, -1);
    KInt64 length = 9, position = 9;
    EXPECT_EQ(KStreamGetLength(stream, &length), 0);
    EXPECT_EQ(KStreamGetPosition(stream, &position), 0);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(KStreamWrite(stream, buffer, sizeof buffer), 0);
    EXPECT_EQ(KStreamWriteByte(stream, 1), 0);
    // Neither the offset nor the origin is judged here; even an arbitrary origin of 9 is accepted.
    EXPECT_EQ(KStreamSeek(stream, 5, static_cast<KSeekOrigin>(9)), 0);
    EXPECT_EQ(KStreamSetLength(stream, 5), 0);
    EXPECT_EQ(KStreamFlush(stream), 0);
    HKObject owner = nullptr;
    EXPECT_EQ(KObjectGetOwner(stream, &owner), 0);
    // The null stream is its own owner, so code that walks up the owners must not expect to reach
    // null from here.
    EXPECT_EQ(owner, stream);
    EXPECT_EQ(stream->Type, KNullStreamTypeOf());
}

}  // namespace

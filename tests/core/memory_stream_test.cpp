// The memory stream: growth by steps (one table), refusals that change
// nothing (fixed buffers, the maximum, lengths past 32 bits), detaching the
// buffer, seeking and reading past the end, embedded streams and capacity.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "KMemory.h"
#include "KMemoryStream.h"
#include "last_error.hpp"

using ktest::IsFailure;

namespace {

const wchar_t *const kPastMaximum = L"K_BUFFER_ENSURE_LENGTH_newLength is greater than KBuffer.MaxLength";
const wchar_t *const kNotGrowable = L"KBuffer is not growable";
const wchar_t *const kClosed = L"Can not perform the operation on a closed stream";

// This helper and the two below use EXPECT and not ASSERT, because a fatal assertion can only be
// used in a function that returns void. If the query fails, the start value is returned and the
// failure is recorded.
KSizeType CapacityOf(HKStream stream) {
    KSizeType capacity = 0;
    EXPECT_EQ(KMemoryStreamGetCapacity(stream, &capacity), 0);
    return capacity;
}

KInt64 LengthOf(HKStream stream) {
    KInt64 length = -1;
    EXPECT_EQ(KStreamGetLength(stream, &length), 0);
    return length;
}

KInt64 PositionOf(HKStream stream) {
    KInt64 position = -1;
    EXPECT_EQ(KStreamGetPosition(stream, &position), 0);
    return position;
}

// Frees the stream at the end of a scope.
struct Owned {
    // A failed ASSERT returns from the test at once, so the release sits in the destructor and not
    // at the end of each test body.
    HKStream Stream = nullptr;
    ~Owned() { KObjectFree(Stream); }
};

// One stream configuration, the writes made on it and the capacities expected. Growth adds whole
// steps to the old capacity: 100 bytes into 16 need six steps of 16, so 112. With Delta 8, 30
// bytes need two steps, so 32; with -2 a capacity of 64 grows by 32 to 96. If the step comes out
// as zero, the capacity becomes just the 17 bytes needed.
struct GrowthCase {
    const char *Name;
    KSizeType Capacity, MaxCapacity;
    KInt32 Delta;
    std::vector<KSizeType> Writes;  // written one call each
    KSizeType Capacity0;            // capacity right after creation
    KSizeType CapacityAfter;        // after the writes
    KResult LastCode;               // result of the last write
};

// clang-format off
const GrowthCase kGrowthCases[] = {
    {"default doubles",          16, UINT32_MAX, -1,        {16},     16, 16,  0},
    {"17th byte doubles",        16, UINT32_MAX, -1,        {16, 1},  16, 32,  0},
    {"multiple of the old",      16, UINT32_MAX, -1,        {100},    16, 112, 0},
    {"step of delta 8",          16, UINT32_MAX, 8,         {30},     16, 32,  0},
    {"delta -2 halves the step", 64, UINT32_MAX, -2,        {65},     64, 96,  0},
    {"under the maximum",        16, 40,         -1,        {32},     16, 32,  0},
    {"step passes the maximum",  16, 40,         -1,        {33},     16, 16,  KE_ArgumentOutOfRange},
    {"raised to 16",             5,  10,         4,         {16, 1},  16, 16,  KE_ArgumentOutOfRange},
    {"tiny step still grows",    16, UINT32_MAX, -100,      {17},     16, 17,  0},
    {"most negative delta",      16, UINT32_MAX, INT32_MIN, {17},     16, 17,  0},
};
// clang-format on

TEST(MemoryStreamGrowth, StepsTable) {
    std::vector<KByte> bytes(200, 0xAB);
    for (const GrowthCase &c : kGrowthCases) {
        SCOPED_TRACE(c.Name);
        Owned s;
        // The maximum limits the stepped capacity and not just the bytes: 33 bytes would fit under
        // 40, but the steps lead to 48 and the write is refused. Capacity 5 with a maximum of 10
        // is raised to 16 at creation, so the first 16 bytes fit there, and only the 17th is
        // turned down.
        ASSERT_EQ(KMemoryStreamCreateEx(c.Capacity, c.MaxCapacity, c.Delta, &s.Stream), 0);
        EXPECT_EQ(CapacityOf(s.Stream), c.Capacity0);
        KResult r = 0;
        KInt64 written = 0;
        for (KSizeType count : c.Writes) {
            // r ends up holding the code of the last write, while written adds up the accepted
            // ones only. For {16, 1} under a maximum of 10 that leaves 16.
            r = KStreamWrite(s.Stream, bytes.data(), count);
            if (r == 0) written += count;
        }
        EXPECT_EQ(r, c.LastCode);
        if (c.LastCode == KE_ArgumentOutOfRange) {
            EXPECT_TRUE(IsFailure(r, r, kPastMaximum));
        }
        EXPECT_EQ(CapacityOf(s.Stream), c.CapacityAfter);
        EXPECT_EQ(LengthOf(s.Stream), written);  // a refused write adds nothing
    }
}

// The capacity may change only when a byte has no room: the 16th still fits, the 17th doubles it.
// The copy then shows that the first 16 bytes survived the growth.
TEST(MemoryStreamGrowth, SingleByteWritesGrowOnlyPastTheCapacity) {
    Owned s;
    ASSERT_EQ(KMemoryStreamCreate(&s.Stream), 0);
    for (int i = 0; i < 16; ++i) ASSERT_EQ(KStreamWriteByte(s.Stream, static_cast<KByte>(i)), 0);
    EXPECT_EQ(CapacityOf(s.Stream), 16u);
    ASSERT_EQ(KStreamWriteByte(s.Stream, 16), 0);
    EXPECT_EQ(CapacityOf(s.Stream), 32u);
    KByte content[17];
    ASSERT_EQ(KMemoryStreamCopyToBuffer(s.Stream, content), 0);
    for (int i = 0; i < 17; ++i) EXPECT_EQ(content[i], i);
}

TEST(MemoryStreamGrowth, CreatorChecks) {
    HKStream stream = reinterpret_cast<HKStream>(1);
    EXPECT_TRUE(IsFailure(KMemoryStreamCreateEx(100, 50, -1, &stream), KE_Argument,
                          L"capacity is greater than maxCapacity"));
    EXPECT_EQ(stream, nullptr);
    EXPECT_TRUE(IsFailure(KMemoryStreamCreate(nullptr), KE_ArgumentNull, L"pHStream is NULL", L"pHStream"));
    EXPECT_TRUE(IsFailure(KMemoryStreamCreateFromBuffer(nullptr, 3, &stream), KE_ArgumentNull, L"pBuffer is NULL",
                          L"pBuffer"));
    // Lambdas without captures convert to plain function pointers, which is what the creator
    // takes. Each of the two calls below leaves out one callback and must be told which.
    auto grow = [](KInt64, void *) -> KInt32 { return 1; };
    auto changed = [](void *) -> KInt32 { return 0; };
    EXPECT_TRUE(IsFailure(KMemoryStreamCreateWithCallbacks(nullptr, nullptr, changed, &stream), KE_ArgumentNull,
                          L"pCanLengthGrowToProc is NULL", L"pCanLengthGrowToProc"));
    EXPECT_TRUE(IsFailure(KMemoryStreamCreateWithCallbacks(nullptr, grow, nullptr, &stream), KE_ArgumentNull,
                          L"pLengthChangedProc is NULL", L"pLengthChangedProc"));
    // A null buffer is refused with length 3 but accepted with length 0, since there is nothing to
    // read from it.
    ASSERT_EQ(KMemoryStreamCreateFromBuffer(nullptr, 0, &stream), 0);  // an empty stream
    EXPECT_EQ(LengthOf(stream), 0);
    KObjectFree(stream);
}

// Lengths that do not fit in 32 bits are refused before anything is copied:
// an end computed in 32 bits would wrap and pass the capacity check.
TEST(MemoryStreamGrowth, LengthsPast32BitsAreRefused) {
    Owned s;
    ASSERT_EQ(KMemoryStreamCreate(&s.Stream), 0);
    KByte bytes[16] = {};
    ASSERT_EQ(KStreamWrite(s.Stream, bytes, 16), 0);
    // In 32 bits, 16 + UINT32_MAX wraps to 15, which looks as if it fitted into the capacity of
    // 16. Only 16 bytes stand behind the pointer, so a copy that started at all would read far
    // past them.
    EXPECT_TRUE(IsFailure(KStreamWrite(s.Stream, bytes, UINT32_MAX), KE_ArgumentOutOfRange, kPastMaximum));
    EXPECT_EQ(LengthOf(s.Stream), 16);
    EXPECT_EQ(PositionOf(s.Stream), 16);
    // The low 32 bits of 1 << 40 are all zero, so a length narrowed before the check would
    // silently empty the stream.
    EXPECT_TRUE(IsFailure(KStreamSetLength(s.Stream, KInt64(1) << 40), KE_ArgumentOutOfRange,
                          L"value is greater than KBuffer.MaxLength"));
    EXPECT_EQ(LengthOf(s.Stream), 16);
}

TEST(MemoryStreamFixed, WritesPastTheEndAreRefusedAndChangeNothing) {
    KByte buffer[10];
    // The dots mark bytes that no write has reached, so a partly done write would be visible in
    // the comparison below.
    std::memset(buffer, '.', sizeof buffer);
    Owned s;
    ASSERT_EQ(KMemoryStreamCreateWritableFromBuffer(buffer, 10, &s.Stream), 0);
    ASSERT_EQ(KStreamWrite(s.Stream, "0123456", 7), 0);
    // 7 + 4 = 11 exceeds the 10 bytes. The write is refused as a whole, and the three bytes that
    // would still fit are not stored either.
    EXPECT_TRUE(IsFailure(KStreamWrite(s.Stream, "abcd", 4), KE_InvalidOperation, kNotGrowable));
    // 7 + UINT32_MAX wraps to 6 in 32 bits, which would pass as an end inside the buffer.
    EXPECT_TRUE(IsFailure(KStreamWrite(s.Stream, "abcd", UINT32_MAX), KE_InvalidOperation, kNotGrowable));
    EXPECT_EQ(std::memcmp(buffer, "0123456...", 10), 0);
    EXPECT_EQ(PositionOf(s.Stream), 7);
    // Ends exactly at 10, which is still allowed, and also shows that the refused writes left the
    // position at 7.
    ASSERT_EQ(KStreamWrite(s.Stream, "789", 3), 0);
    EXPECT_TRUE(IsFailure(KStreamWriteByte(s.Stream, 'x'), KE_InvalidOperation, kNotGrowable));
    EXPECT_TRUE(IsFailure(KStreamSetLength(s.Stream, 11), KE_InvalidOperation, kNotGrowable));
    // Even the capacity the stream already has is refused, because a fixed buffer takes no
    // capacity request at all.
    EXPECT_TRUE(IsFailure(KMemoryStreamSetCapacity(s.Stream, 10), KE_InvalidOperation, kNotGrowable));
    EXPECT_EQ(std::memcmp(buffer, "0123456789", 10), 0);
    EXPECT_EQ(LengthOf(s.Stream), 10);
    EXPECT_EQ(CapacityOf(s.Stream), 10u);
    void *visible = nullptr;
    EXPECT_TRUE(IsFailure(KMemoryStreamGetBuffer(s.Stream, &visible), KE_InvalidOperation,
                          L"Memory stream buffer is not publically visible"));
    void *block = nullptr;
    KSizeType length = 0;
    // The array belongs to the test, so the stream has no block that it could hand over.
    EXPECT_TRUE(IsFailure(KMemoryStreamDetachBuffer(s.Stream, &block, &length), KE_InvalidOperation,
                          L"Memory stream does not own buffer"));
}

TEST(MemoryStreamFixed, ReadOnlyBufferReadsToItsEnd) {
    // The last byte is 0xFF on purpose: it has to arrive as 255 and not, through sign extension,
    // as the -1 that marks the end.
    const KByte buffer[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF};
    Owned s;
    ASSERT_EQ(KMemoryStreamCreateFromBuffer(buffer, 10, &s.Stream), 0);
    for (int i = 0; i < 10; ++i) {
        // -2 is neither a byte nor the end mark, so a call that leaves the output unset is
        // noticed.
        KInt32 byte = -2;
        ASSERT_EQ(KStreamReadByte(s.Stream, &byte), 0);
        EXPECT_EQ(byte, buffer[i]);
    }
    KInt32 byte = 0;
    EXPECT_EQ(KStreamReadByte(s.Stream, &byte), 0);
    EXPECT_EQ(byte, -1);
    EXPECT_TRUE(IsFailure(KStreamWrite(s.Stream, buffer, 1), KE_NotSupported,
                          L"The specified stream does not support writing"));
}

TEST(MemoryStreamFixed, OwnedBufferCanBeLengthenedAndIsFreedWithTheStream) {
    void *block = nullptr;
    // The block comes from KAlloc because the stream takes it over, enlarging it here and freeing
    // it at the end. The test must not free it too.
    ASSERT_EQ(KAlloc(4, &block), 0);
    std::memcpy(block, "abcd", 4);
    Owned s;
    ASSERT_EQ(KMemoryStreamCreateFromBufferEx(block, 4, KTrue, KTrue, KTrue, &s.Stream), 0);
    ASSERT_EQ(KStreamSetLength(s.Stream, 20), 0);
    // SetLength makes the capacity exactly the requested length here, not a rounded or doubled
    // one.
    EXPECT_EQ(CapacityOf(s.Stream), 20u);
    void *data = nullptr;
    // The pointer is fetched after the lengthening and block is not used again, since the enlarged
    // buffer may lie elsewhere.
    ASSERT_EQ(KMemoryStreamGetBuffer(s.Stream, &data), 0);
    EXPECT_EQ(std::memcmp(data, "abcd", 4), 0);
}

TEST(MemoryStreamPosition, SeekTable) {
    // Start is the position before the seek and Position the one after it, in a stream of 10
    // bytes. From ksoEnd the offset is subtracted: 3 gives 7, -4 gives 14, and 11 would give -1
    // and is refused. The two extreme offsets would overflow 64 bits in the sum 5 + INT64_MAX and
    // in the difference 10 - INT64_MIN, hence their separate code.
    struct SeekCase {
        KInt64 Start, Offset;
        KInt32 Origin;
        KResult Code;
        const wchar_t *Message;
        KInt64 Position;
    };
    const wchar_t *before = L"Can not set stream position before the start of the stream";
    const SeekCase cases[] = {
        {5, 3, ksoBegin, 0, nullptr, 3},
        {5, 3, ksoCurrent, 0, nullptr, 8},
        {5, 3, ksoEnd, 0, nullptr, 7},
        {5, -4, ksoEnd, 0, nullptr, 14},  // beyond the length is allowed
        {5, -20, ksoCurrent, KE_Argument, before, 5},
        {5, 11, ksoEnd, KE_Argument, before, 5},
        {5, INT64_MAX, ksoCurrent, KE_ArgumentOutOfRange, L"offset is out of range", 5},
        {5, INT64_MIN, ksoEnd, KE_ArgumentOutOfRange, L"offset is out of range", 5},
        {5, 1, 3, KE_Argument, L"origin is invalid", 5},
    };
    const KByte buffer[10] = {};
    for (const SeekCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.Offset) + " from " + std::to_string(c.Origin));
        Owned s;
        ASSERT_EQ(KMemoryStreamCreateFromBuffer(buffer, 10, &s.Stream), 0);
        // Each row starts at 5 on a fresh stream, so a refused seek must still show 5 at the end.
        ASSERT_EQ(KStreamSetPosition(s.Stream, c.Start), 0);
        KResult r = KStreamSeek(s.Stream, c.Offset, static_cast<KSeekOrigin>(c.Origin));
        if (c.Code) {
            // Names the parameter the failure must carry: offset for an overflow, origin for the
            // invalid origin 3, and none for a target before the start, where offset and origin
            // are each valid.
            std::wstring param = c.Code == KE_ArgumentOutOfRange ? L"offset" : c.Origin == 3 ? L"origin" : L"";
            EXPECT_TRUE(IsFailure(r, c.Code, c.Message, param));
        } else {
            EXPECT_EQ(r, 0);
        }
        EXPECT_EQ(PositionOf(s.Stream), c.Position);
    }
}

TEST(MemoryStreamPosition, PastTheEndReadsNothingAndWritesLeaveNoGap) {
    Owned s;
    ASSERT_EQ(KMemoryStreamCreate(&s.Stream), 0);
    ASSERT_EQ(KStreamWrite(s.Stream, "0123456789", 10), 0);
    // Moving past the end succeeds and the length stays 10. Only what is done there differs: reads
    // give nothing and writes are refused.
    ASSERT_EQ(KStreamSetPosition(s.Stream, 20), 0);
    KByte buffer[4];
    // Starts at 9 so that the 0 expected next must have been written by the read.
    KSizeType count = 9;
    EXPECT_EQ(KStreamRead(s.Stream, buffer, 4, &count), 0);
    EXPECT_EQ(count, 0u);
    // Writing at 20 would leave the bytes from 10 to 19 undefined, so the stream refuses instead
    // of filling the gap.
    EXPECT_TRUE(IsFailure(KStreamWrite(s.Stream, "x", 1), KE_IO, L"Can not write beyond the end of the memory stream"));
    EXPECT_TRUE(IsFailure(KStreamWriteByte(s.Stream, 'x'), KE_IO,
                          L"Can not write byte beyond the end of the memory stream"));
    ASSERT_EQ(KStreamSetPosition(s.Stream, 8), 0);
    EXPECT_EQ(KStreamRead(s.Stream, buffer, 4, &count), 0);  // a short read at the end
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(std::memcmp(buffer, "89", 2), 0);
    // The short read moved the position to 10, which equals the length. That is the last place
    // where a write is allowed, and the two single bytes bring the length to 12.
    ASSERT_EQ(KStreamWrite(s.Stream, "a", 1), 0);  // at the length: appends
    ASSERT_EQ(KStreamWriteByte(s.Stream, 'b'), 0);
    EXPECT_EQ(LengthOf(s.Stream), 12);
}

TEST(MemoryStreamDetach, HandsOverTheBytesAndClosesTheStream) {
    Owned s;
    ASSERT_EQ(KMemoryStreamCreate(&s.Stream), 0);
    ASSERT_EQ(KStreamWrite(s.Stream, "hello", 5), 0);
    void *block = nullptr;
    KSizeType length = 0;
    // Both refused calls must leave the stream open and its buffer in place, as the real detach
    // below still has to find "hello".
    EXPECT_TRUE(IsFailure(KMemoryStreamDetachBuffer(s.Stream, nullptr, &length), KE_ArgumentNull,
                          L"ppBuffer is NULL", L"ppBuffer"));
    EXPECT_TRUE(IsFailure(KMemoryStreamDetachBuffer(s.Stream, &block, nullptr), KE_ArgumentNull,
                          L"pBufferLength is NULL", L"pBufferLength"));
    ASSERT_EQ(KMemoryStreamDetachBuffer(s.Stream, &block, &length), 0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(std::memcmp(block, "hello", 5), 0);
    // After the detach the caller owns the block and frees it with KFree; the stream's own release
    // at the end of the scope no longer covers it.
    KFree(block);

    KBool open = 1;
    EXPECT_EQ(KStreamIsOpen(s.Stream, &open), 0);
    EXPECT_EQ(open, 0);
    EXPECT_TRUE(IsFailure(KStreamWrite(s.Stream, "x", 1), KE_InvalidOperation, kClosed));
    EXPECT_TRUE(IsFailure(KMemoryStreamDetachBuffer(s.Stream, &block, &length), KE_InvalidOperation, kClosed));
    // Starts non-null to show that the call succeeds and reports the missing buffer as null.
    void *data = reinterpret_cast<void *>(1);
    EXPECT_EQ(KMemoryStreamGetBuffer(s.Stream, &data), 0);  // also on a closed stream
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(KMemoryStreamCopyToBuffer(s.Stream, nullptr), 0);  // nothing left to copy
}

// Stands in for the owner of an embedded stream: Allow is the answer it gives, the other fields
// record what it was asked and told.
struct Embedder {
    bool Allow = true;
    int Asked = 0, Changed = 0;
    KInt64 LastAsked = -1;
};

// Called before the stream grows. newLength is the whole length wanted, not the increase, and
// param is the pointer given at creation. Returning 0 refuses the growth.
KInt32 CanGrow(KInt64 newLength, void *param) {
    auto *e = static_cast<Embedder *>(param);
    ++e->Asked;
    e->LastAsked = newLength;
    return e->Allow ? 1 : 0;
}
// The comma operator counts the call and then returns 0, the success code.
KInt32 LengthChanged(void *param) { return ++static_cast<Embedder *>(param)->Changed, 0; }

TEST(MemoryStreamEmbedded, GrowthNeedsConsentAndEveryChangeIsTold) {
    // Declared before the stream, so it is destroyed after it and the callbacks never hold a
    // pointer to a dead object.
    Embedder e;
    Owned s;
    ASSERT_EQ(KMemoryStreamCreateWithCallbacks(&e, CanGrow, LengthChanged, &s.Stream), 0);
    ASSERT_EQ(KStreamWrite(s.Stream, "abcde", 5), 0);
    EXPECT_EQ(e.LastAsked, 5);
    EXPECT_EQ(e.Changed, 1);

    e.Allow = false;
    ASSERT_EQ(KStreamSeek(s.Stream, 0, ksoBegin), 0);
    EXPECT_EQ(KStreamWrite(s.Stream, "ABCDE", 5), 0);  // inside the length: no question
    // Still 1 from the first write. The check stands before the refused calls, because those have
    // to ask again to learn the answer.
    EXPECT_EQ(e.Asked, 1);
    const wchar_t *refused = L"Can not grow embedded memory stream beyond its length";
    EXPECT_TRUE(IsFailure(KStreamWriteByte(s.Stream, 'F'), KE_NotSupported, refused));
    EXPECT_TRUE(IsFailure(KStreamSetLength(s.Stream, 9), KE_NotSupported, refused));
    EXPECT_EQ(LengthOf(s.Stream), 5);
    // Neither the overwrite inside the length nor the refused growth changed the length, so no
    // further notice was sent.
    EXPECT_EQ(e.Changed, 1);

    // Works although Allow is false, since consent is needed only for growing.
    EXPECT_EQ(KStreamSetLength(s.Stream, 3), 0);  // shrinking is told too
    EXPECT_EQ(e.Changed, 2);
    EXPECT_EQ(KStreamClose(s.Stream), 0);
    KBool open = 0;
    EXPECT_EQ(KStreamIsOpen(s.Stream, &open), 0);
    EXPECT_EQ(open, 1);  // embedded streams stay open
}

TEST(MemoryStreamCapacity, SetCapacityAndCopies) {
    Owned s;
    ASSERT_EQ(KMemoryStreamCreateWithCapacity(64, &s.Stream), 0);
    // The capacity does not go below 16: a request for 0 on an empty stream yields 16.
    EXPECT_EQ(KMemoryStreamSetCapacity(s.Stream, 0), 0);
    EXPECT_EQ(CapacityOf(s.Stream), 16u);
    EXPECT_TRUE(IsFailure(KMemoryStreamGetCapacity(s.Stream, nullptr), KE_ArgumentNull, L"pValue is NULL", L"pValue"));
    // Without content a null destination is accepted. The same call is refused further down, once
    // ten bytes are there to copy.
    EXPECT_EQ(KMemoryStreamCopyToBuffer(s.Stream, nullptr), 0);  // empty
    ASSERT_EQ(KStreamWrite(s.Stream, "0123456789", 10), 0);
    // One less than the ten bytes held: lowering the capacity must not cut off content.
    EXPECT_TRUE(IsFailure(KMemoryStreamSetCapacity(s.Stream, 9), KE_ArgumentOutOfRange,
                          L"value is less than stream length"));
    EXPECT_TRUE(IsFailure(KMemoryStreamCopyToBuffer(s.Stream, nullptr), KE_ArgumentNull, L"pDstBlock is NULL",
                          L"pDstBlock"));

    Owned bounded;
    ASSERT_EQ(KMemoryStreamCreateWithMaxCapacity(16, 40, &bounded.Stream), 0);
    // An explicit capacity is held to the same maximum of 40 as growth by writing.
    EXPECT_TRUE(IsFailure(KMemoryStreamSetCapacity(bounded.Stream, 41), KE_ArgumentOutOfRange,
                          L"value is greater than KBuffer.MaxLength"));

    Owned target;
    ASSERT_EQ(KMemoryStreamCreate(&target.Stream), 0);
    // The position of the source stands at its end after the write, yet all ten bytes arrive, so
    // the copy does not start from the position.
    ASSERT_EQ(KMemoryStreamWriteTo(s.Stream, target.Stream), 0);
    EXPECT_EQ(LengthOf(target.Stream), 10);
    EXPECT_TRUE(IsFailure(KMemoryStreamWriteTo(s.Stream, nullptr), KE_ArgumentNull, L"hStream is NULL", L"hStream"));

    // The null stream is a valid stream of another type and must be turned away by the type check
    // before its data is used as a memory stream's.
    HKStream null = nullptr;
    KNullStreamGet(&null);
    EXPECT_TRUE(IsFailure(KMemoryStreamSetCapacity(null, 32), KE_Argument,
                          L"hStream type is not the one that is expected", L"hStream"));
    ASSERT_EQ(KStreamClose(s.Stream), 0);
    KSizeType capacity = 0;
    EXPECT_TRUE(IsFailure(KMemoryStreamGetCapacity(s.Stream, &capacity), KE_InvalidOperation, kClosed));
}

}  // namespace

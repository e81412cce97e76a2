// Binary reader and writer: every width round-trips in both byte orders with
// the exact stream bytes checked against literal layouts; the end of the data
// (-15) kept apart from stream failures; peeking; creation and ownership; the
// null reader and writer.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "KBinaryReader.h"
#include "KBinaryWriter.h"
#include "KMemoryStream.h"
#include "last_error.hpp"

using ktest::IsFailure;

namespace {

using Bytes = std::vector<KByte>;

// The length is asked for first because KMemoryStreamCopyToBuffer is given no size, so the vector
// must already be large enough. The checks are EXPECT rather than ASSERT because a gtest ASSERT
// returns without a value and cannot be used in a function that returns one.
Bytes ContentOf(HKStream stream) {
    KInt64 length = 0;
    EXPECT_EQ(KStreamGetLength(stream, &length), 0);
    Bytes bytes(static_cast<size_t>(length));
    EXPECT_EQ(KMemoryStreamCopyToBuffer(stream, bytes.data()), 0);
    return bytes;
}

// The two std::function members hide the differing value types behind one signature, which lets a
// single loop drive typed calls that share no common prototype.
struct Width {
    const char *Name;
    Bytes LittleEndian;  // the value's bytes in order 0
    bool Reordered;      // false for single bytes and booleans
    std::function<KResult(HKBinaryWriter)> Write;
    std::function<bool(HKBinaryReader)> ReadsBack;
};

// Kind is pasted into the reader and writer function names, and the trailing arguments become the
// expected little-endian bytes. The lambdas capture nothing, so value has to be a constant
// expression. The exact == also holds for the two floating-point rows, because 1.5 and -2.5 have
// exact binary forms.
#define K_WIDTH(Kind, Type, value, ...)                                                   \
    Width {                                                                               \
        #Kind, Bytes{__VA_ARGS__}, sizeof(Type) > 1,                                      \
            [](HKBinaryWriter w) { return KBinaryWriterWrite##Kind(w, value); },          \
            [](HKBinaryReader r) {                                                        \
                Type read{};                                                              \
                return KBinaryReaderRead##Kind(r, &read) == 0 && read == (value);         \
            }                                                                             \
    }

const std::vector<Width> &Widths() {
    // The layouts are worked out by hand, not produced by the writer, so a mistake shared by
    // reader and writer still shows. For example, -0x12345678 is 0xEDCBA988 in two's complement,
    // stored as 88 A9 CB ED, and 1.5f is 0x3FC00000, stored as 00 00 C0 3F.
    static const std::vector<Width> widths = {
        K_WIDTH(Byte, KByte, 0xA5, 0xA5),
        K_WIDTH(SByte, KSByte, -2, 0xFE),
        K_WIDTH(UInt16, KUInt16, 0x1234, 0x34, 0x12),
        K_WIDTH(Int16, KInt16, -2, 0xFE, 0xFF),
        K_WIDTH(UInt32, KUInt32, 1u, 0x01, 0x00, 0x00, 0x00),
        K_WIDTH(Int32, KInt32, -0x12345678, 0x88, 0xA9, 0xCB, 0xED),
        K_WIDTH(UInt64, KUInt64, 0xFEDCBA9876543210ull, 0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE),
        K_WIDTH(Int64, KInt64, 0x0102030405060708ll, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01),
        K_WIDTH(Single, KSingle, 1.5f, 0x00, 0x00, 0xC0, 0x3F),
        K_WIDTH(Double, KDouble, -2.5, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0xC0),
    };
    return widths;
}

TEST(BinaryIo, EveryWidthRoundTripsInBothOrders) {
    for (KByteOrder order : {kboLittleEndian, kboBigEndian}) {
        for (const Width &width : Widths()) {
            // Ten rows run in two orders through the same lines, so the trace is what tells a
            // failure message which of the twenty combinations broke.
            SCOPED_TRACE(std::string(width.Name) + (order == kboBigEndian ? " big-endian" : " little-endian"));
            HKStream stream = nullptr;
            ASSERT_EQ(KMemoryStreamCreate(&stream), 0);
            HKBinaryWriter writer = nullptr;
            // KFalse leaves the stream without an owner, so the reader created below can claim it
            // with KTrue. A stream accepts only one owner.
            ASSERT_EQ(KBinaryWriterCreate(stream, KFalse, order, &writer), 0);
            ASSERT_EQ(width.Write(writer), 0);
            Bytes expected = width.LittleEndian;
            // Big-endian output is the same bytes mirrored: 0x1234 is expected as 34 12 in
            // little-endian order and as 12 34 here.
            if (order == kboBigEndian && width.Reordered) expected = Bytes(expected.rbegin(), expected.rend());
            EXPECT_EQ(ContentOf(stream), expected);

            // Reader and writer share the stream's single position, which stands after the written
            // value. Without this step the read would start at the end of the data.
            ASSERT_EQ(KStreamSetPosition(stream, 0), 0);
            HKBinaryReader reader = nullptr;
            ASSERT_EQ(KBinaryReaderCreate(stream, KTrue, order, &reader), 0);
            EXPECT_TRUE(width.ReadsBack(reader));
            KObjectFree(writer);
            KObjectFree(reader);  // owns and frees the stream
        }
    }
}

TEST(BinaryIo, BooleansAndByteRunsAreNeverReordered) {
    HKStream stream = nullptr;
    ASSERT_EQ(KMemoryStreamCreate(&stream), 0);
    HKBinaryWriter writer = nullptr;
    ASSERT_EQ(KBinaryWriterCreate(stream, KTrue, kboBigEndian, &writer), 0);
    // Any non-zero boolean is stored as 1, whereas WriteByte further down must keep the same 7
    // unchanged.
    EXPECT_EQ(KBinaryWriterWriteBoolean(writer, 7), 0);
    EXPECT_EQ(KBinaryWriterWriteBoolean(writer, 0), 0);
    EXPECT_EQ(KBinaryWriterWriteBytes(writer, "\x01\x02\x03", 3), 0);
    EXPECT_EQ(KBinaryWriterWriteByte(writer, 7), 0);
    EXPECT_EQ(ContentOf(stream), (Bytes{1, 0, 1, 2, 3, 7}));

    HKBinaryReader reader = nullptr;
    ASSERT_EQ(KBinaryReaderCreate(stream, KFalse, kboBigEndian, &reader), 0);
    // Position 2 skips the two booleans. The run then takes bytes 2 to 4, which leaves the final 7
    // for ReadBoolean. The reader was created before the move, so this also shows that it follows
    // the stream's position and keeps none of its own.
    ASSERT_EQ(KStreamSetPosition(stream, 2), 0);
    KByte run[3] = {};
    EXPECT_EQ(KBinaryReaderRead(reader, run, 3), 0);
    EXPECT_EQ(std::memcmp(run, "\x01\x02\x03", 3), 0);
    KBool flag = 0;
    EXPECT_EQ(KBinaryReaderReadBoolean(reader, &flag), 0);
    EXPECT_EQ(flag, 1);  // any non-zero byte
    // The reader does not own the stream, so it goes first. The writer was created with KTrue and
    // takes the stream with it.
    KObjectFree(reader);
    KObjectFree(writer);
}

TEST(BinaryIo, EndOfDataIsMinus15AndKeepsTheBytesRead) {
    const KByte data[3] = {0xAA, 0xBB, 0xCC};
    for (KByteOrder order : {kboLittleEndian, kboBigEndian}) {
        HKStream stream = nullptr;
        ASSERT_EQ(KMemoryStreamCreateFromBuffer(data, 3, &stream), 0);
        HKBinaryReader reader = nullptr;
        ASSERT_EQ(KBinaryReaderCreate(stream, KTrue, order, &reader), 0);
        KInt32 value = 0;
        // Four bytes are wanted and three exist. The call fails, yet the three bytes are already
        // stored in value and the position has moved to 3, so a caller must not assume that a
        // failed read left things as they were.
        EXPECT_TRUE(IsFailure(KBinaryReaderReadInt32(reader, &value), KE_EndOfStream, L"Unexpected end of stream"));
        // The memory of value is compared instead of its number, because a short read is not
        // reordered: AA BB CC come first even for the big-endian reader.
        KByte first[3];
        std::memcpy(first, &value, 3);
        EXPECT_EQ(std::memcmp(first, data, 3), 0);  // in stream order, whatever the byte order
        KInt64 position = 0;
        EXPECT_EQ(KBinaryReaderGetPosition(reader, &position), 0);
        EXPECT_EQ(position, 3);

        KByte byte = 0;
        EXPECT_TRUE(IsFailure(KBinaryReaderReadByte(reader, &byte), KE_EndOfStream, L"Unexpected end of stream"));
        KInt32 next = 0;
        // ReadNextByte and PeekByte report the end as success with -1, unlike the typed ReadByte
        // above, which fails with KE_EndOfStream.
        EXPECT_EQ(KBinaryReaderReadNextByte(reader, &next), 0);
        EXPECT_EQ(next, -1);
        EXPECT_EQ(KBinaryReaderPeekByte(reader, &next), 0);
        EXPECT_EQ(next, -1);
        KByte run[2];
        // One byte remains from position 2, so a request for two is a partial read and must fail
        // in the same way as an empty one.
        ASSERT_EQ(KBinaryReaderSetPosition(reader, 2), 0);
        EXPECT_TRUE(IsFailure(KBinaryReaderReadBytes(reader, run, 2), KE_EndOfStream, L"Unexpected end of stream"));

        // A failing stream is not the end of the data: its own code passes.
        EXPECT_EQ(KBinaryReaderClose(reader), 0);
        // The null target is deliberate: the closed stream is reported and not the missing
        // pointer, which fixes the order of the two checks.
        EXPECT_TRUE(IsFailure(KBinaryReaderReadInt16(reader, nullptr), KE_InvalidOperation,
                              L"Can not perform the operation on a closed stream"));
        KObjectFree(reader);
    }
}

// Peeked bytes are treated as signed: 0xFF gives -1, 0x80 gives -128 and 0x41 gives 65. A peeked
// -1 can therefore mean either a 0xFF byte or the end of the data, and the value alone cannot tell
// them apart.
TEST(BinaryIo, PeekSignExtendsAndDoesNotConsume) {
    const KByte data[3] = {0xFF, 0x80, 0x41};
    const KInt32 peeked[3] = {-1, -128, 65};
    HKStream stream = nullptr;
    ASSERT_EQ(KMemoryStreamCreateFromBuffer(data, 3, &stream), 0);
    HKBinaryReader reader = nullptr;
    ASSERT_EQ(KBinaryReaderCreate(stream, KTrue, kboLittleEndian, &reader), 0);
    for (int i = 0; i < 3; ++i) {
        KInt32 value = 0;
        EXPECT_EQ(KBinaryReaderPeekByte(reader, &value), 0);
        EXPECT_EQ(value, peeked[i]);
        KByte byte = 0;
        // Reading the byte just peeked proves that the peek left the position alone. It also shows
        // the same byte unsigned, 255 where the peek gave -1.
        EXPECT_EQ(KBinaryReaderReadByte(reader, &byte), 0);
        EXPECT_EQ(byte, data[i]);
    }
    KStreamClose(stream);
    KInt32 value = 0;
    EXPECT_EQ(KBinaryReaderPeekByte(reader, &value), 0);  // closed: nothing to peek
    EXPECT_EQ(value, -1);
    KObjectFree(reader);
}

TEST(BinaryIo, TypedReadArgumentChecks) {
    HKBinaryReader null = nullptr;
    ASSERT_EQ(KBinaryReaderGetNull(&null), 0);
    // With both arguments null, ReadSByte names pValue while ReadByte names hReader, so the order
    // of checks differs between typed reads. ReadInt32 on a valid reader names the target pBuffer.
    // Callers can see these names, so a shared helper must keep them.
    EXPECT_TRUE(IsFailure(KBinaryReaderReadSByte(nullptr, nullptr), KE_ArgumentNull, L"pValue is NULL", L"pValue"));
    EXPECT_TRUE(IsFailure(KBinaryReaderReadByte(nullptr, nullptr), KE_ArgumentNull, L"hReader is NULL", L"hReader"));
    EXPECT_TRUE(IsFailure(KBinaryReaderReadInt32(null, nullptr), KE_ArgumentNull, L"pBuffer is NULL", L"pBuffer"));
    HKStream stream = nullptr;
    // The null stream stands in as a valid object of the wrong type, which reaches the type check
    // instead of the null check.
    KNullStreamGet(&stream);
    KInt32 value = 0;
    EXPECT_TRUE(IsFailure(KBinaryReaderReadInt32(stream, &value), KE_Argument,
                          L"hReader type is not the one that is expected", L"hReader"));
    EXPECT_TRUE(IsFailure(KBinaryWriterWriteInt32(stream, 1), KE_Argument,
                          L"hWriter type is not the one that is expected", L"hWriter"));
}

TEST(BinaryIo, CreationChecksAndOwnership) {
    HKStream stream = nullptr;
    ASSERT_EQ(KMemoryStreamCreate(&stream), 0);
    // The non-null start value makes the later comparison with nullptr meaningful: a failed
    // creation has to clear the output handle, not just leave it alone.
    HKBinaryReader first = nullptr, second = reinterpret_cast<HKObject>(1);
    EXPECT_TRUE(IsFailure(KBinaryReaderCreate(nullptr, KFalse, kboLittleEndian, &second), KE_ArgumentNull,
                          L"hStream is NULL", L"hStream"));
    EXPECT_EQ(second, nullptr);
    EXPECT_TRUE(IsFailure(KBinaryReaderCreate(stream, KFalse, kboLittleEndian, nullptr), KE_ArgumentNull,
                          L"pHReader is NULL", L"pHReader"));
    EXPECT_TRUE(IsFailure(KBinaryReaderCreate(stream, KFalse, static_cast<KByteOrder>(2), &second), KE_Argument,
                          L"byteOrder is invalid", L"byteOrder"));
    EXPECT_TRUE(IsFailure(KBinaryWriterCreate(stream, KFalse, static_cast<KByteOrder>(-1), &second), KE_Argument,
                          L"byteOrder is invalid", L"byteOrder"));

    ASSERT_EQ(KBinaryReaderCreate(stream, KTrue, kboBigEndian, &first), 0);
    // The stream already belongs to first, so a second claim is refused and no reader is handed
    // out.
    EXPECT_TRUE(IsFailure(KBinaryReaderCreate(stream, KTrue, kboLittleEndian, &second), KE_Argument,
                          L"The specified other object already has an owner"));
    EXPECT_EQ(second, nullptr);
    HKObject owner = nullptr;
    EXPECT_EQ(KObjectGetOwner(stream, &owner), 0);
    EXPECT_EQ(owner, first);
    KObjectFree(stream);  // owned: nothing happens
    // The getters below run after the attempt to free the owned stream, so they also show that the
    // reader and its stream are still usable.
    KByteOrder order = kboLittleEndian;
    EXPECT_EQ(KBinaryReaderGetByteOrder(first, &order), 0);
    EXPECT_EQ(order, kboBigEndian);
    HKStream got = nullptr;
    EXPECT_EQ(KBinaryReaderGetStream(first, &got), 0);
    EXPECT_EQ(got, stream);
    KObjectFree(first);  // frees the stream too (a leak check would catch it otherwise)

    const KByte data[1] = {0};
    // A stream over a const buffer is open but not writable, so this covers the second half of the
    // error message. Closing it before the reader creation below covers the first half.
    ASSERT_EQ(KMemoryStreamCreateFromBuffer(data, 1, &stream), 0);
    HKBinaryWriter writer = reinterpret_cast<HKObject>(1);
    EXPECT_TRUE(IsFailure(KBinaryWriterCreate(stream, KFalse, kboLittleEndian, &writer), KE_Argument,
                          L"The specified stream is closed or does not support writing"));
    EXPECT_EQ(writer, nullptr);
    KStreamClose(stream);
    EXPECT_TRUE(IsFailure(KBinaryReaderCreate(stream, KFalse, kboLittleEndian, &second), KE_Argument,
                          L"The specified stream is closed or does not support reading"));
    HKObject notStream = nullptr;
    KBinaryReaderGetNull(&notStream);
    EXPECT_TRUE(IsFailure(KBinaryReaderCreate(notStream, KFalse, kboLittleEndian, &second), KE_Argument,
                          L"hStream type is not the one that is expected", L"hStream"));
    // Each creation on this stream failed and passed KFalse, so it has no owner and the test has
    // to free it.
    KObjectFree(stream);
}

TEST(BinaryIo, NullReaderEndsAndNullWriterDiscards) {
    HKBinaryReader reader = nullptr;
    HKBinaryWriter writer = nullptr;
    ASSERT_EQ(KBinaryReaderGetNull(&reader), 0);
    ASSERT_EQ(KBinaryWriterGetNull(&writer), 0);
    KInt16 value = 0;
    // An empty source still counts as running out of data: the null reader fails with
    // KE_EndOfStream and does not return zeros.
    EXPECT_TRUE(IsFailure(KBinaryReaderReadInt16(reader, &value), KE_EndOfStream, L"Unexpected end of stream"));
    EXPECT_EQ(KBinaryReaderClose(reader), 0);
    HKStream stream = nullptr;
    ASSERT_EQ(KBinaryReaderGetStream(reader, &stream), 0);
    KBool open = 0;
    // Close reported success on the null reader, yet its stream must stay open, because the same
    // static object is handed to other callers.
    EXPECT_EQ(KStreamIsOpen(stream, &open), 0);
    EXPECT_EQ(open, 1);
    for (const Width &width : Widths()) EXPECT_EQ(width.Write(writer), 0);
    EXPECT_EQ(KBinaryWriterFlush(writer), 0);
    KObjectFree(reader);
    KObjectFree(writer);  // static: never freed
    // Writing through the handle after KObjectFree shows that the free had no effect on the static
    // writer.
    EXPECT_EQ(KBinaryWriterWriteInt64(writer, 1), 0);
    EXPECT_TRUE(IsFailure(KBinaryWriterGetNull(nullptr), KE_ArgumentNull, L"pValue is NULL", L"pValue"));
}

}  // namespace

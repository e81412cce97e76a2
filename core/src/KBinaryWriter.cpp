// The binary writer: typed values to a stream in a chosen byte order. Bytes
// are taken from the value with shifts, so the layout does not depend on the
// byte order of the machine.
#include "KBinaryWriter.h"

#include <cstring>

#include "KError.h"
#include "KStreamClient.hpp"
#include "KStreamInternal.hpp"
#include "internal/KCheck.hpp"

using namespace Vantor::Internal;

namespace {

using BinaryWriter = KStreamClient;

// Writes bytes, integers, floating-point values and raw blocks to a stream through a handle that
// pairs the stream with a byte order. Functions that take a writer handle check it against this
// type record, cast it and pass the work to the stream. Multi-byte values go through WriteValue,
// which lays them out in a local array first, and single bytes through WriteOneByte. The writer
// keeps no buffer, so the order of calls on it is the order in which the stream sees the data.
const KType kBinaryWriterType = {
    L"KBinaryWriter", KObjectTypeOf, KFalse, sizeof(BinaryWriter), 0, KBinaryWriterDispose, 0, nullptr, nullptr,
    nullptr,
};

// Static and self-owned; writes to the null stream, which discards them.
BinaryWriter g_nullWriter = {{&kBinaryWriterType, &g_nullWriter.Header}, &g_nullStream.Header, KFalse,
                             kboLittleEndian};

// Valid because the Header is the first member of the object; the type is not checked here, so
// CheckWriter comes first.
BinaryWriter *AsWriter(HKBinaryWriter hWriter) { return reinterpret_cast<BinaryWriter *>(hWriter); }

KResult CheckWriter(HKBinaryWriter hWriter) { return KCheckHandle(hWriter, &kBinaryWriterType, L"hWriter"); }

// Writes the value's bit pattern as sizeof(T) bytes in the writer's order.
template <typename T, typename Bits>
KResult WriteValue(HKBinaryWriter hWriter, T value) {
    static_assert(sizeof(T) == sizeof(Bits), "bit pattern of another width");
    if (KResult r = CheckWriter(hWriter)) return r;
    const BinaryWriter *writer = AsWriter(hWriter);
    // The value's bits in an unsigned type of the same width, so the shifts below bring in zeros
    // and also work for floating-point types.
    Bits bits;
    std::memcpy(&bits, &value, sizeof(T));
    KByte bytes[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i) {
        // For 0x1234 in big-endian order, i = 0 has significance 1 and yields 0x12, then i = 1
        // yields 0x34; little-endian order yields 0x34 first. This mirrors Compose in the reader.
        size_t significance = writer->ByteOrder == kboBigEndian ? sizeof(T) - 1 - i : i;
        bytes[i] = static_cast<KByte>(static_cast<KUInt64>(bits) >> (8 * significance));
    }
    // The whole value goes out in one stream call, not byte by byte.
    return KStreamWrite(writer->Stream, bytes, sizeof(T));
}

// A single byte has no order, so this path ignores the writer's ByteOrder.
KResult WriteOneByte(HKBinaryWriter hWriter, KByte value) {
    if (KResult r = CheckWriter(hWriter)) return r;
    return KStreamWriteByte(AsWriter(hWriter)->Stream, value);
}

}  // namespace

extern "C" {

HKType KBinaryWriterTypeOf(void) { return &kBinaryWriterType; }

// The true argument is where the reader's create function passes false.
KResult KBinaryWriterCreate(HKStream hStream, KBool ownsStream, KByteOrder byteOrder, HKBinaryWriter *pHWriter) {
    return KStreamClientCreate(&kBinaryWriterType, hStream, ownsStream, byteOrder, true, L"pHWriter",
                               pHWriter);
}

void KBinaryWriterDispose(HKObject hWriter) { KStreamClientDispose(hWriter); }

// Every caller gets the same static writer, and nothing is allocated.
KResult KBinaryWriterGetNull(HKBinaryWriter *pValue) {
    if (KResult r = KCheckNotNull(pValue, L"pValue")) return r;
    *pValue = &g_nullWriter.Header;
    return 0;
}

KResult KBinaryWriterWriteByte(HKBinaryWriter hWriter, KByte value) { return WriteOneByte(hWriter, value); }
// The cast keeps the bit pattern: -1 is written as 0xFF, which KBinaryReaderReadSByte turns back
// into -1.
KResult KBinaryWriterWriteSByte(HKBinaryWriter hWriter, KSByte value) { return WriteOneByte(hWriter, static_cast<KByte>(value)); }
// Any non-zero value is stored as 1, so the stream only ever holds 0 or 1 for a boolean written
// here.
KResult KBinaryWriterWriteBoolean(HKBinaryWriter hWriter, KBool value) { return WriteOneByte(hWriter, value ? 1 : 0); }
KResult KBinaryWriterWriteInt16(HKBinaryWriter hWriter, KInt16 value) { return WriteValue<KInt16, KUInt16>(hWriter, value); }
KResult KBinaryWriterWriteUInt16(HKBinaryWriter hWriter, KUInt16 value) { return WriteValue<KUInt16, KUInt16>(hWriter, value); }
KResult KBinaryWriterWriteInt32(HKBinaryWriter hWriter, KInt32 value) { return WriteValue<KInt32, KUInt32>(hWriter, value); }
KResult KBinaryWriterWriteUInt32(HKBinaryWriter hWriter, KUInt32 value) { return WriteValue<KUInt32, KUInt32>(hWriter, value); }
KResult KBinaryWriterWriteInt64(HKBinaryWriter hWriter, KInt64 value) { return WriteValue<KInt64, KUInt64>(hWriter, value); }
KResult KBinaryWriterWriteUInt64(HKBinaryWriter hWriter, KUInt64 value) { return WriteValue<KUInt64, KUInt64>(hWriter, value); }
// Stores the bit pattern, not a rounded integer: 1.0f is 0x3F800000, written as 3F 80 00 00 in
// big-endian order.
KResult KBinaryWriterWriteSingle(HKBinaryWriter hWriter, KSingle value) { return WriteValue<KSingle, KUInt32>(hWriter, value); }
KResult KBinaryWriterWriteDouble(HKBinaryWriter hWriter, KDouble value) { return WriteValue<KDouble, KUInt64>(hWriter, value); }

// The block goes out exactly as it lies in memory. Multi-byte values inside it are not reordered;
// write those one at a time with the typed functions.
KResult KBinaryWriterWrite(HKBinaryWriter hWriter, const void *pBuffer, KSizeType count) {
    if (KResult r = CheckWriter(hWriter)) return r;
    return KStreamWrite(AsWriter(hWriter)->Stream, pBuffer, count);
}

KResult KBinaryWriterWriteBytes(HKBinaryWriter hWriter, const void *pBuffer, KSizeType count) {
    return KBinaryWriterWrite(hWriter, pBuffer, count);
}

// No pending bytes exist in the writer, so nothing has to be flushed before the stream moves.
KResult KBinaryWriterSeek(HKBinaryWriter hWriter, KInt64 offset, KSeekOrigin origin) {
    if (KResult r = CheckWriter(hWriter)) return r;
    return KStreamSeek(AsWriter(hWriter)->Stream, offset, origin);
}

KResult KBinaryWriterSetPosition(HKBinaryWriter hWriter, KInt64 value) {
    if (KResult r = CheckWriter(hWriter)) return r;
    return KStreamSetPosition(AsWriter(hWriter)->Stream, value);
}

KResult KBinaryWriterGetPosition(HKBinaryWriter hWriter, KInt64 *pValue) {
    if (KResult r = CheckWriter(hWriter)) return r;
    return KStreamGetPosition(AsWriter(hWriter)->Stream, pValue);
}

// Concerns only what the stream itself may be holding.
KResult KBinaryWriterFlush(HKBinaryWriter hWriter) {
    if (KResult r = CheckWriter(hWriter)) return r;
    return KStreamFlush(AsWriter(hWriter)->Stream);
}

// Closes the stream without looking at the ownership flag; the writer object itself still has to
// be released.
KResult KBinaryWriterClose(HKBinaryWriter hWriter) {
    if (KResult r = CheckWriter(hWriter)) return r;
    return KStreamClose(AsWriter(hWriter)->Stream);
}

KResult KBinaryWriterGetByteOrder(HKBinaryWriter hWriter, KByteOrder *pValue) {
    if (KResult r = CheckWriter(hWriter)) return r;
    if (KResult r = KCheckNotNull(pValue, L"pValue")) return r;
    *pValue = AsWriter(hWriter)->ByteOrder;
    return 0;
}

// Gives the stored handle as it is, with no reference taken here. Direct writes to it mix with the
// writer's in call order.
KResult KBinaryWriterGetStream(HKBinaryWriter hWriter, HKStream *pValue) {
    if (KResult r = CheckWriter(hWriter)) return r;
    if (KResult r = KCheckNotNull(pValue, L"pValue")) return r;
    *pValue = AsWriter(hWriter)->Stream;
    return 0;
}

}  // extern "C"

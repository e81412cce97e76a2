// The binary reader: typed values from a stream in a chosen byte order.
// Values are composed from the stream's bytes with shifts, so the result does
// not depend on the byte order of the machine.
#include "KBinaryReader.h"

#include <cstring>

#include "KError.h"
#include "KStreamClient.hpp"
#include "KStreamInternal.hpp"
#include "internal/KCheck.hpp"

using namespace Vantor::Internal;

namespace {

using BinaryReader = KStreamClient;

// Reads bytes, integers, floating-point values and raw blocks from a stream through a handle that
// pairs the stream with a byte order. Functions that take a reader handle check it against this
// type record before they cast it and touch the stream. Multi-byte values go through ReadValue,
// which fetches the bytes with ReadExactly and assembles them with Compose. Nothing is read ahead,
// so the reader's position is the stream's own, and other users of the same stream move it too.
const KType kBinaryReaderType = {
    L"KBinaryReader", KObjectTypeOf, KFalse, sizeof(BinaryReader), 0, KBinaryReaderDispose, 0, nullptr, nullptr,
    nullptr,
};

// Static and self-owned; reads from the null stream, so every read ends.
BinaryReader g_nullReader = {{&kBinaryReaderType, &g_nullReader.Header}, &g_nullStream.Header, KFalse,
                             kboLittleEndian};

// The handle points at the Header, the first member of the object, so the cast recovers the whole
// object. It checks nothing; call CheckReader first.
BinaryReader *AsReader(HKBinaryReader hReader) { return reinterpret_cast<BinaryReader *>(hReader); }

// A handle of another type is reported under the argument name hReader, so the public functions
// here share that parameter name.
KResult CheckReader(HKBinaryReader hReader) { return KCheckHandle(hReader, &kBinaryReaderType, L"hReader"); }

KResult SetEndOfStream() { return KSetError(KE_EndOfStream); }

// Exactly count bytes into pBuffer; fewer (the end of the data) is -15, which
// is kept apart from the stream's own failures (passed on unchanged).
KResult ReadExactly(const BinaryReader *reader, void *pBuffer, KSizeType count) {
    // Receives how much arrived, since a stream may succeed with fewer bytes than asked for.
    KSizeType countRead = 0;
    if (KResult r = KStreamRead(reader->Stream, pBuffer, count, &countRead)) return r;
    return countRead < count ? SetEndOfStream() : 0;
}

// The value of `size` stream bytes laid out in the given order.
KUInt64 Compose(const KByte *bytes, size_t size, KByteOrder byteOrder) {
    // For the bytes 12 34 (hex), big-endian order gives the first byte significance 1 and the
    // value 0x1234; little-endian order gives it significance 0 and the value 0x3412.
    KUInt64 value = 0;
    for (size_t i = 0; i < size; ++i) {
        size_t significance = byteOrder == kboBigEndian ? size - 1 - i : i;
        // Widening to 64 bits before the shift matters: the eighth byte moves by 56 bits, more
        // than a promoted int can hold.
        value |= static_cast<KUInt64>(bytes[i]) << (8 * significance);
    }
    return value;
}

// Reads sizeof(T) bytes into *pValue and turns them into the value. On a
// short read the bytes that arrived stay in *pValue in stream order.
template <typename T, typename Bits>
KResult ReadValue(HKBinaryReader hReader, T *pValue) {
    // Bits is the unsigned type of T's width. The two copies below move sizeof(T) bytes, so a
    // narrower Bits would be read past its end.
    static_assert(sizeof(T) == sizeof(Bits), "bit pattern of another width");
    if (KResult r = CheckReader(hReader)) return r;
    const BinaryReader *reader = AsReader(hReader);
    if (KResult r = ReadExactly(reader, pValue, sizeof(T))) return r;
    // The composed value goes back into *pValue, so the stream bytes are first copied aside.
    KByte bytes[sizeof(T)];
    std::memcpy(bytes, pValue, sizeof(T));
    Bits bits = static_cast<Bits>(Compose(bytes, sizeof(T), reader->ByteOrder));
    // Copying the bit pattern, rather than converting the number, is what makes this work for
    // floating-point types: 0x3F800000 becomes 1.0f, not 1065353216.0f.
    std::memcpy(pValue, &bits, sizeof(T));
    return 0;
}

}  // namespace

extern "C" {

HKType KBinaryReaderTypeOf(void) { return &kBinaryReaderType; }

// The false argument is where the writer's create function passes true; the rest of the set-up is
// shared by both.
KResult KBinaryReaderCreate(HKStream hStream, KBool ownsStream, KByteOrder byteOrder, HKBinaryReader *pHReader) {
    return KStreamClientCreate(&kBinaryReaderType, hStream, ownsStream, byteOrder, false, L"pHReader",
                               pHReader);
}

void KBinaryReaderDispose(HKObject hReader) { KStreamClientDispose(hReader); }

// Hands out the one static reader, so every caller gets the same object and nothing is allocated.
KResult KBinaryReaderGetNull(HKBinaryReader *pValue) {
    if (KResult r = KCheckNotNull(pValue, L"pValue")) return r;
    *pValue = &g_nullReader.Header;
    return 0;
}

KResult KBinaryReaderReadByte(HKBinaryReader hReader, KByte *pValue) {
    if (KResult r = CheckReader(hReader)) return r;
    if (KResult r = KCheckNotNull(pValue, L"pValue")) return r;
    // An int wide enough to keep the end of the data (-1) apart from the byte 0xFF, which arrives
    // as 255.
    KInt32 value = -1;
    if (KResult r = KStreamReadByte(AsReader(hReader)->Stream, &value)) return r;
    if (value == -1) return SetEndOfStream();
    *pValue = static_cast<KByte>(value);
    return 0;
}

// Checks pValue before the handle, because the handle is only checked inside
// KBinaryReaderReadByte; with both wrong, the pValue error is the one reported. On failure *pValue
// keeps its old contents.
KResult KBinaryReaderReadSByte(HKBinaryReader hReader, KSByte *pValue) {
    if (KResult r = KCheckNotNull(pValue, L"pValue")) return r;
    KByte value = 0;
    if (KResult r = KBinaryReaderReadByte(hReader, &value)) return r;
    *pValue = static_cast<KSByte>(value);
    return 0;
}

// Takes one byte, and any non-zero one counts as true: a stored 2 reads as KTrue, so the original
// byte cannot be recovered.
KResult KBinaryReaderReadBoolean(HKBinaryReader hReader, KBool *pValue) {
    if (KResult r = KCheckNotNull(pValue, L"pValue")) return r;
    KByte value = 0;
    if (KResult r = KBinaryReaderReadByte(hReader, &value)) return r;
    *pValue = value ? KTrue : KFalse;
    return 0;
}

KResult KBinaryReaderReadInt16(HKBinaryReader hReader, KInt16 *pValue) { return ReadValue<KInt16, KUInt16>(hReader, pValue); }
KResult KBinaryReaderReadUInt16(HKBinaryReader hReader, KUInt16 *pValue) { return ReadValue<KUInt16, KUInt16>(hReader, pValue); }
KResult KBinaryReaderReadInt32(HKBinaryReader hReader, KInt32 *pValue) { return ReadValue<KInt32, KUInt32>(hReader, pValue); }
KResult KBinaryReaderReadUInt32(HKBinaryReader hReader, KUInt32 *pValue) { return ReadValue<KUInt32, KUInt32>(hReader, pValue); }
KResult KBinaryReaderReadInt64(HKBinaryReader hReader, KInt64 *pValue) { return ReadValue<KInt64, KUInt64>(hReader, pValue); }
KResult KBinaryReaderReadUInt64(HKBinaryReader hReader, KUInt64 *pValue) { return ReadValue<KUInt64, KUInt64>(hReader, pValue); }
KResult KBinaryReaderReadSingle(HKBinaryReader hReader, KSingle *pValue) { return ReadValue<KSingle, KUInt32>(hReader, pValue); }
KResult KBinaryReaderReadDouble(HKBinaryReader hReader, KDouble *pValue) { return ReadValue<KDouble, KUInt64>(hReader, pValue); }

// Raw bytes in stream order; the reader's byte order plays no part. A short read fails, but the
// bytes that arrived are already in pBuffer.
KResult KBinaryReaderRead(HKBinaryReader hReader, void *pBuffer, KSizeType count) {
    if (KResult r = CheckReader(hReader)) return r;
    return ReadExactly(AsReader(hReader), pBuffer, count);
}

KResult KBinaryReaderReadBytes(HKBinaryReader hReader, void *pBuffer, KSizeType count) {
    return KBinaryReaderRead(hReader, pBuffer, count);
}

// Looks at the next byte by reading it and stepping back, which needs a seekable stream. Any other
// stream gives -1 with a success result, as the end of the data does, and nothing is consumed.
KResult KBinaryReaderPeekByte(HKBinaryReader hReader, KInt32 *pValue) {
    if (KResult r = CheckReader(hReader)) return r;
    if (KResult r = KCheckNotNull(pValue, L"pValue")) return r;
    HKStream hStream = AsReader(hReader)->Stream;
    KBool canSeek = KFalse;
    if (KResult r = KStreamCanSeek(hStream, &canSeek)) return r;
    KInt32 value = -1;
    if (canSeek) {
        if (KResult r = KStreamReadByte(hStream, &value)) return r;
        if (value != -1) {
            // Undoes the read. At the end of the data nothing was consumed, so stepping back there
            // would land on the last byte.
            if (KResult r = KStreamSeek(hStream, -1, ksoCurrent)) return r;
            value = static_cast<KSByte>(static_cast<KByte>(value));  // 0x80..0xFF read as -128..-1
        }
    }
    *pValue = value;
    return 0;
}

// Unlike KBinaryReaderReadByte, the end of the data is no error here: the stream's -1 goes to the
// caller with a success result.
KResult KBinaryReaderReadNextByte(HKBinaryReader hReader, KInt32 *pValue) {
    if (KResult r = CheckReader(hReader)) return r;
    return KStreamReadByte(AsReader(hReader)->Stream, pValue);
}

// With no bytes held back in the reader, moving the stream is all that is needed.
KResult KBinaryReaderSeek(HKBinaryReader hReader, KInt64 offset, KSeekOrigin origin) {
    if (KResult r = CheckReader(hReader)) return r;
    return KStreamSeek(AsReader(hReader)->Stream, offset, origin);
}

KResult KBinaryReaderSetPosition(HKBinaryReader hReader, KInt64 value) {
    if (KResult r = CheckReader(hReader)) return r;
    return KStreamSetPosition(AsReader(hReader)->Stream, value);
}

KResult KBinaryReaderGetPosition(HKBinaryReader hReader, KInt64 *pValue) {
    if (KResult r = CheckReader(hReader)) return r;
    return KStreamGetPosition(AsReader(hReader)->Stream, pValue);
}

// Closes the stream without looking at the ownership flag; the reader object itself still has to
// be released.
KResult KBinaryReaderClose(HKBinaryReader hReader) {
    if (KResult r = CheckReader(hReader)) return r;
    return KStreamClose(AsReader(hReader)->Stream);
}

KResult KBinaryReaderGetByteOrder(HKBinaryReader hReader, KByteOrder *pValue) {
    if (KResult r = CheckReader(hReader)) return r;
    if (KResult r = KCheckNotNull(pValue, L"pValue")) return r;
    *pValue = AsReader(hReader)->ByteOrder;
    return 0;
}

// Gives the stored handle as it is; this function takes no reference for the caller.
KResult KBinaryReaderGetStream(HKBinaryReader hReader, HKStream *pValue) {
    if (KResult r = CheckReader(hReader)) return r;
    if (KResult r = KCheckNotNull(pValue, L"pValue")) return r;
    *pValue = AsReader(hReader)->Stream;
    return 0;
}

}  // extern "C"

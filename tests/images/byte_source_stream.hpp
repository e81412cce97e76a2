// A read-only stream over bytes the test holds, unlike the memory stream in
// what it lets a reader do: it may be unable to seek (as a user's own stream
// type may be), or serve other bytes once a reader seeks back to its start
// (a file changed between two reads of it).
#ifndef K_TEST_BYTE_SOURCE_STREAM_HPP
#define K_TEST_BYTE_SOURCE_STREAM_HPP

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "KError.h"
#include "KStream.h"

namespace ktest {

struct ByteSource {
    std::vector<uint8_t> Bytes;
    // When not empty: served in place of Bytes from the first seek back to
    // the start on.
    std::vector<uint8_t> AfterSeekingBack;
    size_t At = 0;
};

namespace byte_source_detail {

struct Fields {
    KStreamFields Stream;
    ByteSource *Source;
};

inline ByteSource &SourceOf(HKStream hStream) { return *reinterpret_cast<Fields *>(hStream)->Source; }

inline void Close(HKStream hStream) { reinterpret_cast<KStreamFields *>(hStream)->IsOpen = KFalse; }
inline void Dispose(HKStream) {}
inline KResult Flush(HKStream) { return 0; }
inline KResult GetLength(HKStream hStream, KInt64 *pValue) {
    *pValue = static_cast<KInt64>(SourceOf(hStream).Bytes.size());
    return 0;
}
inline KResult Fail(KResult code) {
    KErrorSet(code, nullptr, nullptr, nullptr, nullptr, 0, KFalse);
    return code;
}
inline KResult NoWriting(HKStream) { return Fail(KE_NotSupported); }
inline KResult SetLength(HKStream hStream, KInt64) { return NoWriting(hStream); }
inline KResult GetPosition(HKStream hStream, KInt64 *pValue) {
    *pValue = static_cast<KInt64>(SourceOf(hStream).At);
    return 0;
}
inline KResult SetPosition(HKStream hStream, KInt64 value) {
    ByteSource &source = SourceOf(hStream);
    if (value == 0 && !source.AfterSeekingBack.empty()) {
        source.Bytes.swap(source.AfterSeekingBack);
        source.AfterSeekingBack.clear();
    }
    source.At = static_cast<size_t>(value);
    return 0;
}
inline KResult Seek(HKStream hStream, KInt64 offset, KSeekOrigin origin) {
    const ByteSource &source = SourceOf(hStream);
    const KInt64 from = origin == ksoBegin     ? 0
                        : origin == ksoCurrent ? static_cast<KInt64>(source.At)
                                               : static_cast<KInt64>(source.Bytes.size());
    return from + offset < 0 ? Fail(KE_Argument) : SetPosition(hStream, from + offset);
}
inline KResult Read(HKStream hStream, void *pBuffer, KSizeType count, KSizeType *pCountRead) {
    ByteSource &source = SourceOf(hStream);
    const size_t available = source.At < source.Bytes.size() ? source.Bytes.size() - source.At : 0;
    const size_t n = std::min<size_t>(count, available);
    if (n > 0) std::memcpy(pBuffer, source.Bytes.data() + source.At, n);
    source.At += n;
    *pCountRead = static_cast<KSizeType>(n);
    return 0;
}
inline KResult ReadByte(HKStream hStream, KInt32 *pValue) {
    KByte byte = 0;
    KSizeType count = 0;
    Read(hStream, &byte, 1, &count);
    *pValue = count == 1 ? byte : -1;
    return 0;
}
inline KResult WriteByte(HKStream hStream, KByte) { return NoWriting(hStream); }
inline KResult Write(HKStream hStream, const void *, KSizeType) { return NoWriting(hStream); }

inline const KStreamOperations kOperations = {Close,       Dispose, Flush,    GetLength, SetLength, GetPosition,
                                              SetPosition, Seek,    ReadByte, Read,      WriteByte, Write};
inline const KType kType = {L"ByteSourceStream", KStreamTypeOf, KFalse, sizeof(Fields), 0, KStreamDispose, 0,
                            nullptr,             nullptr,       &kOperations};

}  // namespace byte_source_detail

// A stream reading `source` (which must outlive it) from its start.
inline KResult CreateByteSourceStream(ByteSource *source, bool canSeek, HKStream *pHStream) {
    if (KResult r = KStreamCreate(&byte_source_detail::kType, KTrue, KFalse, canSeek ? KTrue : KFalse, pHStream); r < 0)
        return r;
    reinterpret_cast<byte_source_detail::Fields *>(*pHStream)->Source = source;
    source->At = 0;
    return 0;
}

}  // namespace ktest

#endif

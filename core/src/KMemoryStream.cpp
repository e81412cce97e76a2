// The memory stream: growable (owning its buffer), fixed over a caller's
// buffer, or embedded with growth callbacks.
#include "KMemoryStream.h"

#include <algorithm>

#include "KError.h"
#include "KMemory.h"
#include "KStreamInternal.hpp"
#include "internal/KCheck.hpp"

using namespace Vantor::Internal;

namespace {

// Floor for capacities chosen here: creation by capacity, EnsureLength and ChangeCapacity raise
// smaller requests to it, so asking for 3 bytes yields 16. A caller's buffer keeps its exact size.
constexpr KSizeType kMinCapacity = 16;
// The largest 32-bit value, so a capacity that passes the comparison with MaxLength also survives
// the narrowing cast to KSizeType.
constexpr KSizeType kNoMaximum = 0xFFFFFFFFu;

// The instance behind an HKStream handle. Stream must stay the first member, because
// AsMemoryStream casts the handle straight to this struct. Two flags pick the mode: OwnsData says
// whether the block may be reallocated and freed here, Embedded whether the two callbacks take
// part in length changes.
struct MemoryStream {
    KStreamFields Stream;
    void *Param;
    KBool Embedded;
    KCanLengthGrowToProc CanLengthGrowTo;
    KLengthChangedProc LengthChanged;
    KSizeType MaxLength;   // the capacity never exceeds it
    KInt32 GrowthDelta;    // 0: fixed; > 0: step in bytes; < 0: step = capacity / -delta
    KSizeType Capacity;
    KByte *Data;
    KBool OwnsData;
    KBool BufferVisible;
    KInt64 Length;
    KInt64 Position;       // may lie beyond the length
};

MemoryStream *AsMemoryStream(HKStream hStream) { return reinterpret_cast<MemoryStream *>(hStream); }

KResult SetClosedError() {
    return KSetError(KE_InvalidOperation, L"Can not perform the operation on a closed stream");
}

KResult SetNotGrowable() { return KSetError(KE_InvalidOperation, L"KBuffer is not growable"); }

// Reallocates the owned buffer; a failure leaves the old buffer in place.
KResult Resize(MemoryStream *stream, KSizeType capacity) {
    // KReAlloc works on a local copy of the pointer, so Data and Capacity change together and only
    // after success.
    void *block = stream->Data;
    if (KResult r = KReAlloc(&block, capacity)) return r;
    stream->Data = static_cast<KByte *>(block);
    stream->Capacity = capacity;
    return 0;
}

// Makes the capacity hold `needed` bytes, growing by whole steps. The
// arithmetic is 64-bit and so cannot wrap: needed stays below 2^33 and the
// result is compared with the (32-bit) maximum before it is used.
KResult EnsureLength(MemoryStream *stream, KUInt64 needed) {
    KUInt64 capacity = stream->Capacity;
    if (needed <= capacity) return 0;
    // A delta of 0 stops growth by writing even for an owned buffer. ChangeCapacity does not look
    // at the delta, so an explicit capacity change still works there.
    if (stream->GrowthDelta == 0 || !stream->OwnsData) return SetNotGrowable();
    // A negative delta makes the step a fraction of the current capacity: -1 doubles it, -4 on 64
    // bytes gives a step of 16. The delta is widened before negation because the lowest 32-bit
    // value has no positive counterpart in 32 bits.
    KUInt64 step = stream->GrowthDelta > 0
                       ? static_cast<KUInt64>(stream->GrowthDelta)
                       : capacity / static_cast<KUInt64>(-static_cast<KInt64>(stream->GrowthDelta));
    step = std::max<KUInt64>(step, 1);  // a delta below -capacity would never grow
    // Rounds the shortfall up to whole steps. With capacity 16, delta -1 and 40 bytes needed, the
    // step is 16 and (40 - 16 + 15) / 16 is 2, so the new capacity is 48.
    KUInt64 steps = (needed - capacity + step - 1) / step;
    KUInt64 newCapacity = std::max<KUInt64>(capacity + steps * step, kMinCapacity);
    if (newCapacity > stream->MaxLength)
        return KSetError(KE_ArgumentOutOfRange, L"K_BUFFER_ENSURE_LENGTH_newLength is greater than KBuffer.MaxLength");
    return Resize(stream, static_cast<KSizeType>(newCapacity));
}

// Asks the embedding side for permission before anything changes. A stream without callbacks
// passes at once; for an embedded one a false answer becomes an error.
KResult AskGrowth(MemoryStream *stream, KInt64 newLength) {
    if (stream->Embedded && !stream->CanLengthGrowTo(newLength, stream->Param))
        return KSetError(KE_NotSupported, L"Can not grow embedded memory stream beyond its length");
    return 0;
}

// Runs after Length has been updated, so a callback that queries the stream sees the new value.
// MemorySetLength also calls it when the length shrinks or stays the same.
void NotifyLengthChanged(MemoryStream *stream) {
    if (stream->Embedded) stream->LengthChanged(stream->Param);
}

// Lengthens the content to `end` (> length) for a write.
KResult GrowLength(MemoryStream *stream, KInt64 end) {
    // Permission first, then room, then the length: if either of the first two fails, Length is
    // untouched and no notification is sent.
    if (KResult r = AskGrowth(stream, end)) return r;
    if (KResult r = EnsureLength(stream, static_cast<KUInt64>(end))) return r;
    stream->Length = end;
    NotifyLengthChanged(stream);
    return 0;
}

// The capacity change behind KMemoryStreamSetCapacity and SetLength.
KResult ChangeCapacity(MemoryStream *stream, KInt64 value) {
    if (value < stream->Length) return KSetError(KE_ArgumentOutOfRange, L"value is less than stream length");
    if (value > static_cast<KInt64>(stream->MaxLength))
        return KSetError(KE_ArgumentOutOfRange, L"value is greater than KBuffer.MaxLength");
    // The value fits in 32 bits after the check against MaxLength. Setting 10 on a 16-byte buffer
    // becomes 16 and ends at the equality test below, without a reallocation.
    KSizeType capacity = std::max(static_cast<KSizeType>(value), kMinCapacity);
    if (capacity == stream->Capacity) return 0;
    if (!stream->OwnsData) return SetNotGrowable();
    return Resize(stream, capacity);
}

// ---- operations -------------------------------------------------------------

void MemoryClose(HKStream hStream) {
    MemoryStream *stream = AsMemoryStream(hStream);
    // An embedded stream stays open when closed through the handle; KMemoryStreamDetachBuffer
    // still marks it closed.
    if (!stream->Embedded) stream->Stream.IsOpen = KFalse;
}

// Releases the block if the stream owns it and clears Data and Capacity, so that neither describes
// freed memory. A borrowed buffer is left as it is.
void MemoryDispose(HKStream hStream) {
    MemoryStream *stream = AsMemoryStream(hStream);
    if (!stream->OwnsData) return;
    stream->Capacity = 0;
    KFree(stream->Data);
    stream->Data = nullptr;
}

KResult MemoryFlush(HKStream) { return 0; }

KResult MemoryGetLength(HKStream hStream, KInt64 *pValue) {
    *pValue = AsMemoryStream(hStream)->Length;
    return 0;
}

// Sets the length exactly, without the steps that writes use: going from 16 bytes to 100 makes the
// capacity 100, where a write with delta -1 would reach 112. Shrinking keeps the capacity, and
// Position is not moved, so it may end up beyond the new length.
KResult MemorySetLength(HKStream hStream, KInt64 value) {
    MemoryStream *stream = AsMemoryStream(hStream);
    if (value > stream->Length)
        if (KResult r = AskGrowth(stream, value)) return r;
    if (value > static_cast<KInt64>(stream->Capacity))
        if (KResult r = ChangeCapacity(stream, value)) return r;
    stream->Length = value;
    NotifyLengthChanged(stream);
    return 0;
}

KResult MemoryGetPosition(HKStream hStream, KInt64 *pValue) {
    *pValue = AsMemoryStream(hStream)->Position;
    return 0;
}

// The position is not compared with the length. Beyond the length, reads deliver nothing and
// writes fail.
KResult MemorySetPosition(HKStream hStream, KInt64 value) {
    AsMemoryStream(hStream)->Position = value;
    return 0;
}

KResult MemorySeek(HKStream hStream, KInt64 offset, KSeekOrigin origin) {
    MemoryStream *stream = AsMemoryStream(hStream);
    // Computed in a local, so a refused seek leaves Position unchanged.
    KInt64 position = 0;
    bool overflow = false;
    switch (origin) {
    case ksoBegin: position = offset; break;
    case ksoCurrent: overflow = __builtin_add_overflow(stream->Position, offset, &position); break;
    // The offset is subtracted: with length 100, offset 10 gives position 90, and a negative
    // offset gives a position past the end.
    case ksoEnd: overflow = __builtin_sub_overflow(stream->Length, offset, &position); break;
    default: return KSetArgInvalid(L"origin");
    }
    // Both bases are >= 0, so a wrap can only come from a result too large.
    if (overflow) return KSetArgOutOfRange(L"offset");
    if (position < 0)
        return KSetError(KE_Argument, L"Can not set stream position before the start of the stream");
    stream->Position = position;
    return 0;
}

KResult MemoryReadByte(HKStream hStream, KInt32 *pValue) {
    MemoryStream *stream = AsMemoryStream(hStream);
    *pValue = stream->Position < stream->Length ? stream->Data[stream->Position++] : -1;
    return 0;
}

KResult MemoryRead(HKStream hStream, void *pBuffer, KSizeType count, KSizeType *pCountRead) {
    MemoryStream *stream = AsMemoryStream(hStream);
    KInt64 available = stream->Length - stream->Position;
    // A position beyond the length makes available negative and the read empty. The minimum is
    // taken in 64 bits before narrowing: with length 10, position 7 and count 8, 3 bytes are read.
    KSizeType n = available <= 0 ? 0 : static_cast<KSizeType>(std::min<KInt64>(count, available));
    if (n > 0) {
        if (KResult r = KCopy(pBuffer, stream->Data + stream->Position, n)) return r;
        stream->Position += n;
    }
    *pCountRead = n;
    return 0;
}

// Overwrites inside the content or appends exactly at its end. A position further out is refused,
// so no unwritten gap arises before the new byte.
KResult MemoryWriteByte(HKStream hStream, KByte value) {
    MemoryStream *stream = AsMemoryStream(hStream);
    if (stream->Position > stream->Length)
        return KSetError(KE_IO, L"Can not write byte beyond the end of the memory stream");
    if (stream->Position == stream->Length)
        if (KResult r = GrowLength(stream, stream->Length + 1)) return r;
    // Data has to be read after GrowLength, because a reallocation may have moved the block.
    stream->Data[stream->Position++] = value;
    return 0;
}

KResult MemoryWrite(HKStream hStream, const void *pBuffer, KSizeType count) {
    MemoryStream *stream = AsMemoryStream(hStream);
    if (stream->Position > stream->Length)
        return KSetError(KE_IO, L"Can not write beyond the end of the memory stream");
    // Comes after the position test, so even an empty write fails beyond the end; otherwise it
    // returns before any callback or copy.
    if (count == 0) return 0;
    KInt64 end = stream->Position + count;  // position <= length < 2^32: no overflow
    if (end > stream->Length)
        if (KResult r = GrowLength(stream, end)) return r;
    if (KResult r = KCopy(stream->Data + stream->Position, pBuffer, count)) return r;
    stream->Position = end;
    return 0;
}

const KStreamOperations kMemoryStreamOps = {
    MemoryClose,       MemoryDispose, MemoryFlush,    MemoryGetLength, MemorySetLength, MemoryGetPosition,
    MemorySetPosition, MemorySeek,    MemoryReadByte, MemoryRead,      MemoryWriteByte, MemoryWrite,
};

// The fields follow the order spelled out at kObjectType. InstanceSize must cover the whole
// MemoryStream, since KObjectCreate allocates by it, and the last field carries the operation
// table.
const KType kMemoryStreamType = {
    L"KMemoryStream", KStreamTypeOf, KFalse, sizeof(MemoryStream), 0, KStreamDispose, 0, nullptr, nullptr,
    &kMemoryStreamOps,
};

// ---- creation -------------------------------------------------------------------

struct Growable {
    KSizeType Capacity = kMinCapacity;
    KSizeType MaxLength = kNoMaximum;
    KInt32 GrowthDelta = -1;
    void *Param = nullptr;
    KCanLengthGrowToProc CanLengthGrowTo = nullptr;
    KLengthChangedProc LengthChanged = nullptr;
};

// Creates a growable (or, with callbacks, embedded) stream owning a new
// buffer; the arguments have been checked.
KResult CreateGrowable(const Growable &spec, HKStream *pHStream) {
    HKStream hStream = nullptr;
    // The object comes first and the block second, so a failed block allocation must give the
    // object back.
    if (KResult r = KStreamCreate(&kMemoryStreamType, KTrue, KTrue, KTrue, &hStream)) {
        *pHStream = nullptr;
        return r;
    }
    void *block = nullptr;
    if (KResult r = KAlloc(spec.Capacity, &block)) {
        KObjectFree(hStream);
        *pHStream = nullptr;
        return r;
    }
    MemoryStream *stream = AsMemoryStream(hStream);
    // Length and Position are not assigned below, so they rely on the object block starting out
    // zeroed.
    stream->Param = spec.Param;
    stream->Embedded = spec.CanLengthGrowTo ? KTrue : KFalse;
    stream->CanLengthGrowTo = spec.CanLengthGrowTo;
    stream->LengthChanged = spec.LengthChanged;
    stream->MaxLength = spec.MaxLength;
    stream->GrowthDelta = spec.GrowthDelta;
    stream->Capacity = spec.Capacity;
    stream->Data = static_cast<KByte *>(block);
    stream->OwnsData = KTrue;
    stream->BufferVisible = KTrue;
    *pHStream = hStream;
    return 0;
}

// Handle checks of the memory-stream functions.
KResult CheckMemoryStream(HKStream hStream) { return KCheckHandle(hStream, &kMemoryStreamType, L"hStream"); }

}  // namespace

extern "C" {

HKType KMemoryStreamTypeOf(void) { return &kMemoryStreamType; }

KResult KMemoryStreamCreateEx(KSizeType capacity, KSizeType maxCapacity, KInt32 growthDelta, HKStream *pHStream) {
    KResult r = 0;
    if (capacity > maxCapacity) r = KSetError(KE_Argument, L"capacity is greater than maxCapacity");
    else if (!pHStream) r = KSetArgNull(L"pHStream");
    if (r < 0) {
        if (pHStream) *pHStream = nullptr;
        return r;
    }
    Growable spec;
    // Raising both values separately keeps capacity <= MaxLength: a request of 4 with a maximum of
    // 8 becomes 16 with a maximum of 16.
    spec.Capacity = std::max(capacity, kMinCapacity);
    spec.MaxLength = std::max(maxCapacity, kMinCapacity);
    spec.GrowthDelta = growthDelta;
    return CreateGrowable(spec, pHStream);
}

KResult KMemoryStreamCreateWithMaxCapacity(KSizeType capacity, KSizeType maxCapacity, HKStream *pHStream) {
    return KMemoryStreamCreateEx(capacity, maxCapacity, -1, pHStream);
}

KResult KMemoryStreamCreateWithCapacity(KSizeType capacity, HKStream *pHStream) {
    return KMemoryStreamCreateEx(capacity, kNoMaximum, -1, pHStream);
}

KResult KMemoryStreamCreate(HKStream *pHStream) { return KMemoryStreamCreateEx(kMinCapacity, kNoMaximum, -1, pHStream); }

// Creates an embedded stream. Both callbacks are required, since AskGrowth and NotifyLengthChanged
// call them without a null test; pParam is handed back to them and may be null.
KResult KMemoryStreamCreateWithCallbacks(void *pParam, KCanLengthGrowToProc pCanLengthGrowToProc,
                                         KLengthChangedProc pLengthChangedProc, HKStream *pHStream) {
    KResult r = 0;
    if (!pHStream) r = KSetArgNull(L"pHStream");
    else if (!pCanLengthGrowToProc) r = KSetArgNull(L"pCanLengthGrowToProc");
    else if (!pLengthChangedProc) r = KSetArgNull(L"pLengthChangedProc");
    if (r < 0) {
        if (pHStream) *pHStream = nullptr;
        return r;
    }
    Growable spec;
    spec.Param = pParam;
    spec.CanLengthGrowTo = pCanLengthGrowToProc;
    spec.LengthChanged = pLengthChangedProc;
    return CreateGrowable(spec, pHStream);
}

// Wraps an existing block whose whole length counts as content. With ownsBuffer true the stream
// passes the block to KFree or KReAlloc later, so it must come from the matching allocator; a
// failed call does not take it over. A null buffer is accepted with length 0.
KResult KMemoryStreamCreateFromBufferEx(void *pBuffer, KSizeType bufferLength, KBool canWrite, KBool ownsBuffer,
                                        KBool bufferVisible, HKStream *pHStream) {
    KResult r = 0;
    if (!pBuffer && bufferLength != 0) r = KSetArgNull(L"pBuffer");
    else if (!pHStream) r = KSetArgNull(L"pHStream");
    HKStream hStream = nullptr;
    if (r == 0) r = KStreamCreate(&kMemoryStreamType, KTrue, canWrite, KTrue, &hStream);
    if (r < 0) {
        if (pHStream) *pHStream = nullptr;
        return r;
    }
    MemoryStream *stream = AsMemoryStream(hStream);
    stream->MaxLength = kNoMaximum;
    stream->GrowthDelta = 0;
    stream->Capacity = bufferLength;
    stream->Data = static_cast<KByte *>(pBuffer);
    stream->OwnsData = ownsBuffer ? KTrue : KFalse;
    stream->BufferVisible = bufferVisible ? KTrue : KFalse;
    stream->Length = bufferLength;
    *pHStream = hStream;
    return 0;
}

KResult KMemoryStreamCreateWritableFromBuffer(void *pBuffer, KSizeType bufferLength, HKStream *pHStream) {
    return KMemoryStreamCreateFromBufferEx(pBuffer, bufferLength, KTrue, KFalse, KFalse, pHStream);
}

KResult KMemoryStreamCreateFromBuffer(const void *pBuffer, KSizeType bufferLength, HKStream *pHStream) {
    // Read-only and not owned: the bytes are never written or freed.
    return KMemoryStreamCreateFromBufferEx(const_cast<void *>(pBuffer), bufferLength, KFalse, KFalse, KFalse,
                                           pHStream);
}

// Lends the internal pointer, without an open check. It goes stale once the buffer is reallocated
// or disposed, and it is null after a detach.
KResult KMemoryStreamGetBuffer(HKStream hStream, void **pValue) {
    if (KResult r = CheckMemoryStream(hStream)) return r;
    if (KResult r = KCheckNotNull(pValue, L"pValue")) return r;
    const MemoryStream *stream = AsMemoryStream(hStream);
    if (!stream->BufferVisible)
        return KSetError(KE_InvalidOperation, L"Memory stream buffer is not publically visible");
    *pValue = stream->Data;
    return 0;
}

// Hands the block to the caller, who must free it from then on. The reported size is the content
// length, not the capacity.
KResult KMemoryStreamDetachBuffer(HKStream hStream, void **ppBuffer, KSizeType *pBufferLength) {
    if (KResult r = CheckMemoryStream(hStream)) return r;
    MemoryStream *stream = AsMemoryStream(hStream);
    if (!stream->Stream.IsOpen) return SetClosedError();
    if (!stream->OwnsData) return KSetError(KE_InvalidOperation, L"Memory stream does not own buffer");
    if (KResult r = KCheckNotNull(ppBuffer, L"ppBuffer")) return r;
    if (KResult r = KCheckNotNull(pBufferLength, L"pBufferLength")) return r;
    *ppBuffer = stream->Data;
    *pBufferLength = static_cast<KSizeType>(stream->Length);
    // Clearing Data keeps a later dispose from freeing the block the caller now owns.
    stream->Data = nullptr;
    stream->Capacity = 0;
    stream->Length = 0;
    stream->Position = 0;
    stream->Stream.IsOpen = KFalse;
    return 0;
}

KResult KMemoryStreamGetCapacity(HKStream hStream, KSizeType *pValue) {
    if (KResult r = CheckMemoryStream(hStream)) return r;
    if (KResult r = KCheckNotNull(pValue, L"pValue")) return r;
    const MemoryStream *stream = AsMemoryStream(hStream);
    if (!stream->Stream.IsOpen) return SetClosedError();
    *pValue = stream->Capacity;
    return 0;
}

KResult KMemoryStreamSetCapacity(HKStream hStream, KSizeType value) {
    if (KResult r = CheckMemoryStream(hStream)) return r;
    MemoryStream *stream = AsMemoryStream(hStream);
    if (!stream->Stream.IsOpen) return SetClosedError();
    return ChangeCapacity(stream, value);
}

// Writes the whole content from its first byte, wherever Position stands, and does not change
// Position.
KResult KMemoryStreamWriteTo(HKStream hStream, HKStream hOtherStream) {
    if (KResult r = CheckMemoryStream(hStream)) return r;
    const MemoryStream *stream = AsMemoryStream(hStream);
    if (!stream->Stream.IsOpen) return SetClosedError();
    return KStreamWrite(hOtherStream, stream->Data, static_cast<KSizeType>(stream->Length));
}

// The caller must provide room for Length bytes, as no size is passed in. There is no open check,
// so the content can still be copied after a close.
KResult KMemoryStreamCopyToBuffer(HKStream hStream, void *pDstBlock) {
    if (KResult r = CheckMemoryStream(hStream)) return r;
    const MemoryStream *stream = AsMemoryStream(hStream);
    return KCopy(pDstBlock, stream->Data, static_cast<KSizeType>(stream->Length));
}

}  // extern "C"

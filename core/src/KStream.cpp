// The abstract stream: the public stream functions with their checks, the
// construction helpers of concrete stream types, and the null stream.
#include "KStream.h"

#include "KError.h"
#include "internal/KCheck.hpp"
#include "KStreamInternal.hpp"

using namespace Vantor::Internal;

namespace {

// The base type has neither a dispose function nor an operation table; concrete types supply both.
// Its address is what CheckStream tests handles against.
const KType kStreamType = {
    L"KStream", KObjectTypeOf, KTrue, sizeof(KStreamFields), 0, nullptr, 0, nullptr, nullptr, nullptr,
};

// ---- checks -----------------------------------------------------------------

KResult CheckStream(HKStream hStream) { return KCheckHandle(hStream, &kStreamType, L"hStream"); }

// The public functions call this before the capability checks, so a closed stream is reported as
// closed even if it also lacks the capability.
KResult CheckOpen(const KStreamFields *stream) {
    return stream->IsOpen ? 0 : KSetError(KE_InvalidOperation, L"Can not perform the operation on a closed stream");
}

KResult CheckCanRead(const KStreamFields *stream) {
    return stream->CanRead ? 0 : KSetError(KE_NotSupported, L"The specified stream does not support reading");
}

KResult CheckCanWrite(const KStreamFields *stream) {
    return stream->CanWrite ? 0 : KSetError(KE_NotSupported, L"The specified stream does not support writing");
}

KResult CheckCanSeek(const KStreamFields *stream) {
    return stream->CanSeek ? 0 : KSetError(KE_NotSupported, L"The specified stream does not support seeking");
}

// Operation results: negative codes pass unchanged, anything else is success.
KResult Done(KResult result) { return result < 0 ? result : 0; }

// Shared preamble of the queries that only need a valid handle and out value.
template <typename T>
KResult CheckQuery(HKStream hStream, T *pValue) {
    // The handle is judged before the out pointer, so with both wrong the error names hStream.
    if (KResult r = CheckStream(hStream)) return r;
    return KCheckNotNull(pValue, L"pValue");
}

// ---- the null stream ----------------------------------------------------------

void NullClose(HKStream) {}
// Does nothing because the null stream is one static object shared by all its users. Closing
// likewise leaves IsOpen set, so it stays usable after any caller has closed it.
void NullDispose(HKStream) {}
KResult NullFlush(HKStream) { return 0; }
// The comma expression stores 0 as the length and then returns 0 as the result code.
KResult NullGetLength(HKStream, KInt64 *pValue) { return *pValue = 0, 0; }
KResult NullSetLength(HKStream, KInt64) { return 0; }
KResult NullGetPosition(HKStream, KInt64 *pValue) { return *pValue = 0, 0; }
// Positions are accepted and forgotten; NullGetPosition still answers 0 afterwards.
KResult NullSetPosition(HKStream, KInt64) { return 0; }
KResult NullSeek(HKStream, KInt64, KSeekOrigin) { return 0; }
// A value of -1 means that no byte was read, which keeps the end of the stream apart from a byte
// of value 0.
KResult NullReadByte(HKStream, KInt32 *pValue) { return *pValue = -1, 0; }
// Reports zero bytes with success, so a reader sees an ordinary end of data and the buffer is left
// untouched.
KResult NullRead(HKStream, void *, KSizeType, KSizeType *pCountRead) { return *pCountRead = 0, 0; }
KResult NullWriteByte(HKStream, KByte) { return 0; }
// Accepts the data and discards it; no byte count is handed back by a write.
KResult NullWrite(HKStream, const void *, KSizeType) { return 0; }

// The entries are positional and must follow the order of the fields in KStreamOperations.
const KStreamOperations kNullStreamOps = {
    NullClose,       NullDispose,     NullFlush, NullGetLength, NullSetLength, NullGetPosition,
    NullSetPosition, NullSeek,        NullReadByte, NullRead,   NullWriteByte, NullWrite,
};

// Names KStreamTypeOf as its base, and carries its operation table in the last field, the one
// StreamOps reads through the handle's type.
const KType kNullStreamType = {
    L"KNullStream", KStreamTypeOf, KFalse, sizeof(KStreamFields), 0, KStreamDispose, 0, nullptr, nullptr,
    &kNullStreamOps,
};

}  // namespace

namespace Vantor::Internal {

// Static and self-owned, so KObjectFree never frees it.
KStreamFields g_nullStream = {{&kNullStreamType, &g_nullStream.Header}, KTrue, KTrue, KTrue, KTrue};

}  // namespace Vantor::Internal

extern "C" {

HKType KStreamTypeOf(void) { return &kStreamType; }
HKType KNullStreamTypeOf(void) { return &kNullStreamType; }

// Concrete stream types create their objects through this. The type must carry a KStreamOperations
// table as its extension and an object size that begins with KStreamFields.
KResult KStreamCreate(HKType pType, KBool canRead, KBool canWrite, KBool canSeek, HKStream *pHStream) {
    HKObject object = nullptr;
    KResult r = KObjectCreate(pType, &object);
    if (r < 0) {
        // The out handle is cleared on failure so that the caller does not go on with an old
        // value.
        if (pHStream) *pHStream = nullptr;
        return r;
    }
    KStreamFields *stream = AsStream(object);
    // Any nonzero argument is stored as KTrue, so the flags hold one of two values.
    stream->CanRead = canRead ? KTrue : KFalse;
    stream->CanWrite = canWrite ? KTrue : KFalse;
    stream->CanSeek = canSeek ? KTrue : KFalse;
    // A stream is born open. A concrete type that still has to acquire something does so after
    // this call.
    stream->IsOpen = KTrue;
    if (pHStream) *pHStream = object;
    return 0;
}

// The order matters: Close may still need the type's own resources, Dispose then releases them,
// and the block goes last because both work on it.
void KStreamDispose(HKStream hStream) {
    if (!hStream) return;
    const KStreamOperations *ops = StreamOps(hStream);
    // Skipped for a stream that was closed earlier, so Close is not repeated.
    if (AsStream(hStream)->IsOpen) ops->Close(hStream);
    ops->Dispose(hStream);
    KObjectFreeBlock(hStream);
}

// Hands out the shared static object, not a new one; each call gives the same handle.
KResult KNullStreamGet(HKStream *pValue) {
    if (KResult r = KCheckNotNull(pValue, L"pValue")) return r;
    *pValue = &g_nullStream.Header;
    return 0;
}

KResult KStreamRead(HKStream hStream, void *pBuffer, KSizeType count, KSizeType *pCountRead) {
    if (KResult r = CheckStream(hStream)) return r;
    if (KResult r = KCheckNotNull(pCountRead, L"pCountRead")) return r;
    const KStreamFields *stream = AsStream(hStream);
    if (KResult r = CheckOpen(stream)) return r;
    if (KResult r = CheckCanRead(stream)) return r;
    // A null buffer is allowed for a count of 0, and the operation is still called then.
    if (!pBuffer && count != 0) return KSetArgNull(L"pBuffer");
    // The operation writes to a local, so the caller's count changes only when the read succeeds.
    KSizeType countRead = 0;
    KResult r = StreamOps(hStream)->Read(hStream, pBuffer, count, &countRead);
    if (r < 0) return r;
    *pCountRead = countRead;
    return 0;
}

// Hands on whatever the type's operation stores; -1 is the preset, so an operation that succeeds
// without storing anything reads as the end of the stream.
KResult KStreamReadByte(HKStream hStream, KInt32 *pValue) {
    if (KResult r = CheckQuery(hStream, pValue)) return r;
    const KStreamFields *stream = AsStream(hStream);
    if (KResult r = CheckOpen(stream)) return r;
    if (KResult r = CheckCanRead(stream)) return r;
    KInt32 value = -1;
    KResult r = StreamOps(hStream)->ReadByte(hStream, &value);
    if (r < 0) return r;
    *pValue = value;
    return 0;
}

KResult KStreamWrite(HKStream hStream, const void *pBuffer, KSizeType count) {
    if (KResult r = CheckStream(hStream)) return r;
    const KStreamFields *stream = AsStream(hStream);
    if (KResult r = CheckOpen(stream)) return r;
    if (KResult r = CheckCanWrite(stream)) return r;
    if (!pBuffer && count != 0) return KSetArgNull(L"pBuffer");
    // Done maps a positive operation result to 0, so callers see either 0 or a negative error
    // code.
    return Done(StreamOps(hStream)->Write(hStream, pBuffer, count));
}

KResult KStreamWriteByte(HKStream hStream, KByte value) {
    if (KResult r = CheckStream(hStream)) return r;
    const KStreamFields *stream = AsStream(hStream);
    if (KResult r = CheckOpen(stream)) return r;
    if (KResult r = CheckCanWrite(stream)) return r;
    return Done(StreamOps(hStream)->WriteByte(hStream, value));
}

// Offset and origin are passed on unchecked, since only the concrete type knows its position and
// length. It must refuse targets it cannot reach.
KResult KStreamSeek(HKStream hStream, KInt64 offset, KSeekOrigin origin) {
    if (KResult r = CheckStream(hStream)) return r;
    const KStreamFields *stream = AsStream(hStream);
    if (KResult r = CheckOpen(stream)) return r;
    if (KResult r = CheckCanSeek(stream)) return r;
    return Done(StreamOps(hStream)->Seek(hStream, offset, origin));
}

KResult KStreamSetPosition(HKStream hStream, KInt64 value) {
    if (KResult r = CheckStream(hStream)) return r;
    const KStreamFields *stream = AsStream(hStream);
    if (KResult r = CheckOpen(stream)) return r;
    if (KResult r = CheckCanSeek(stream)) return r;
    // Checked after the stream's state, so a negative position on a closed stream is reported as a
    // closed stream.
    if (value < 0) return KSetArgNegative(L"value");
    return Done(StreamOps(hStream)->SetPosition(hStream, value));
}

// Asking for the position counts as seeking: a stream without that capability gives
// KE_NotSupported rather than a running count.
KResult KStreamGetPosition(HKStream hStream, KInt64 *pValue) {
    if (KResult r = CheckQuery(hStream, pValue)) return r;
    const KStreamFields *stream = AsStream(hStream);
    if (KResult r = CheckOpen(stream)) return r;
    if (KResult r = CheckCanSeek(stream)) return r;
    KInt64 value = 0;
    KResult r = StreamOps(hStream)->GetPosition(hStream, &value);
    if (r < 0) return r;
    *pValue = value;
    return 0;
}

// Needs both seeking and writing, tested in that order; a stream that lacks both is reported as
// not seekable.
KResult KStreamSetLength(HKStream hStream, KInt64 value) {
    if (KResult r = CheckStream(hStream)) return r;
    const KStreamFields *stream = AsStream(hStream);
    if (KResult r = CheckOpen(stream)) return r;
    if (KResult r = CheckCanSeek(stream)) return r;
    if (KResult r = CheckCanWrite(stream)) return r;
    if (value < 0) return KSetArgNegative(L"value");
    return Done(StreamOps(hStream)->SetLength(hStream, value));
}

// Needs the seek capability but not reading or writing.
KResult KStreamGetLength(HKStream hStream, KInt64 *pValue) {
    if (KResult r = CheckQuery(hStream, pValue)) return r;
    const KStreamFields *stream = AsStream(hStream);
    if (KResult r = CheckOpen(stream)) return r;
    if (KResult r = CheckCanSeek(stream)) return r;
    KInt64 value = 0;
    KResult r = StreamOps(hStream)->GetLength(hStream, &value);
    if (r < 0) return r;
    *pValue = value;
    return 0;
}

// Asks for an open stream only, so a read-only stream may be flushed; what that does is up to its
// type.
KResult KStreamFlush(HKStream hStream) {
    if (KResult r = CheckStream(hStream)) return r;
    if (KResult r = CheckOpen(AsStream(hStream))) return r;
    return Done(StreamOps(hStream)->Flush(hStream));
}

// Answers for the present state: a closed stream gives KFalse with a success code, not an error.
// KStreamClientCreate relies on this to turn away closed streams.
KResult KStreamCanRead(HKStream hStream, KBool *pValue) {
    if (KResult r = CheckQuery(hStream, pValue)) return r;
    const KStreamFields *stream = AsStream(hStream);
    *pValue = stream->IsOpen && stream->CanRead ? KTrue : KFalse;
    return 0;
}

KResult KStreamCanWrite(HKStream hStream, KBool *pValue) {
    if (KResult r = CheckQuery(hStream, pValue)) return r;
    const KStreamFields *stream = AsStream(hStream);
    *pValue = stream->IsOpen && stream->CanWrite ? KTrue : KFalse;
    return 0;
}

KResult KStreamCanSeek(HKStream hStream, KBool *pValue) {
    if (KResult r = CheckQuery(hStream, pValue)) return r;
    const KStreamFields *stream = AsStream(hStream);
    *pValue = stream->IsOpen && stream->CanSeek ? KTrue : KFalse;
    return 0;
}

// Works on a closed stream as well; only a bad handle or a null pointer fails.
KResult KStreamIsOpen(HKStream hStream, KBool *pValue) {
    if (KResult r = CheckQuery(hStream, pValue)) return r;
    *pValue = AsStream(hStream)->IsOpen;
    return 0;
}

// Closing twice is no error. Nothing here clears IsOpen, so a type's Close must do it if the
// stream is to count as closed. The object itself lives on until it is freed.
KResult KStreamClose(HKStream hStream) {
    if (KResult r = CheckStream(hStream)) return r;
    if (AsStream(hStream)->IsOpen) StreamOps(hStream)->Close(hStream);
    return 0;
}

}  // extern "C"

// What the stored forms of the matching details share: Core objects held for
// the length of a call, little-endian writers and readers over a caller's
// stream, and the round trip through a memory stream.
#ifndef K_MATCHERS_DETAILS_STORAGE_HPP
#define K_MATCHERS_DETAILS_STORAGE_HPP

#include "KBinaryReader.h"
#include "KBinaryWriter.h"
#include "KMemoryStream.h"
#include "KObject.h"

namespace Vantor::Internal {

// Owns a Core object (stream, reader, writer) for the length of a call.
class ObjectGuard {
public:
    ObjectGuard() = default;
    ObjectGuard(const ObjectGuard &) = delete;
    ObjectGuard &operator=(const ObjectGuard &) = delete;
    ~ObjectGuard() { KObjectFree(object_); }
    HKObject *Out() { return &object_; }
    HKObject Get() const { return object_; }

private:
    HKObject object_ = nullptr;
};

// A new record of a details type, released on every path unless taken.
template <typename Details, void (*Free)(Details *)>
class DetailsGuard {
public:
    DetailsGuard() = default;
    DetailsGuard(const DetailsGuard &) = delete;
    DetailsGuard &operator=(const DetailsGuard &) = delete;
    ~DetailsGuard() { Free(details_); }
    Details **Out() { return &details_; }
    Details *Get() const { return details_; }
    Details *Release() {
        Details *details = details_;
        details_ = nullptr;
        return details;
    }

private:
    Details *details_ = nullptr;
};

// A writer or reader over the caller's stream: little-endian, not owning it.
inline KResult CreateWriter(HKStream hStream, ObjectGuard &writer) {
    return KBinaryWriterCreate(hStream, KFalse, kboLittleEndian, writer.Out());
}
inline KResult CreateReader(HKStream hStream, ObjectGuard &reader) {
    return KBinaryReaderCreate(hStream, KFalse, kboLittleEndian, reader.Out());
}

// Writes a record through `write` into a new growable memory stream and hands
// its bytes out (the caller frees them with KFree). Arguments checked by the
// caller.
template <typename Details, typename Write>
KResult WriteToMemory(const Details *pDetails, void **ppBuffer, KSizeType *pSize, Write write) {
    ObjectGuard stream;
    if (KResult result = KMemoryStreamCreate(stream.Out()); result < 0) return result;
    if (KResult result = write(pDetails, stream.Get()); result < 0) return result;
    return KMemoryStreamDetachBuffer(stream.Get(), ppBuffer, pSize);
}

// Reads a record through `read` from a read-only stream over the buffer.
template <typename Details, typename Read>
KResult ReadFromMemory(const void *pBuffer, KSizeType size, Details **ppDetails, Read read) {
    ObjectGuard stream;
    if (KResult result = KMemoryStreamCreateFromBuffer(pBuffer, size, stream.Out()); result < 0) return result;
    return read(stream.Get(), ppDetails);
}

}  // namespace Vantor::Internal

#endif

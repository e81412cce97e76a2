/*
 * Builds and tears down objects that work over a stream. Creation runs one chain of checks that
 * leaves the first error in `r`, then creates the object and links the stream to it through the
 * Owner field if it is to be owned. Disposal follows that link back and frees the stream only
 * while it still names this object.
 */
#include "KStreamClient.hpp"

#include "internal/KCheck.hpp"

namespace Vantor::Internal {

KResult KStreamClientCreate(HKType type, HKStream hStream, KBool ownsStream, KByteOrder byteOrder, bool writing,
                            const wchar_t *outName, HKObject *pHClient) {
    KResult r = 0;
    KBool capable = KFalse;
    if (!hStream) {
        r = KSetArgNull(L"hStream");
    } else if (!pHClient) {
        r = KSetArgNull(outName);
    } else if ((r = writing ? KStreamCanWrite(hStream, &capable) : KStreamCanRead(hStream, &capable)) < 0) {
    } else if (!capable) {
        r = KSetError(KE_Argument, writing ? L"The specified stream is closed or does not support writing"
                                           : L"The specified stream is closed or does not support reading");
    } else if (static_cast<KUInt32>(byteOrder) > 1) {
        // The unsigned cast makes negative values large, so only 0 and 1 pass.
        r = KSetArgInvalid(L"byteOrder");
    }
    HKObject object = nullptr;
    if (r == 0) r = KObjectCreate(type, &object);
    if (r == 0 && ownsStream && hStream->Owner) {
        r = KSetError(KE_Argument, L"The specified other object already has an owner");
        KObjectFree(object);
    }
    if (r < 0) {
        if (pHClient) *pHClient = nullptr;
        return r;
    }
    auto *client = reinterpret_cast<KStreamClient *>(object);
    client->Stream = hStream;
    client->OwnsStream = ownsStream ? KTrue : KFalse;
    client->ByteOrder = byteOrder;
    if (ownsStream) hStream->Owner = object;
    *pHClient = object;
    return 0;
}

void KStreamClientDispose(HKObject hClient) {
    auto *client = reinterpret_cast<KStreamClient *>(hClient);
    if (client->OwnsStream && client->Stream && client->Stream->Owner == hClient) {
        // The link is cleared first because an owned object is not freed by KObjectFree.
        client->Stream->Owner = nullptr;
        KObjectFree(client->Stream);
    }
    KObjectFreeBlock(hClient);
}

}  // namespace Vantor::Internal

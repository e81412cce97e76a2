// The common part of the binary reader and writer: an object over a stream
// that it may own, with a byte order.
#ifndef K_SRC_STREAM_CLIENT_HPP
#define K_SRC_STREAM_CLIENT_HPP

#include "KStream.h"

namespace Vantor::Internal {

struct KStreamClient {
    KObjectHeader Header;
    HKStream Stream;
    KBool OwnsStream;
    KByteOrder ByteOrder;
};

// Checks the arguments in order (stream, out handle, stream capability, byte
// order), creates the object and takes the stream over when asked to.
KResult KStreamClientCreate(HKType type, HKStream hStream, KBool ownsStream, KByteOrder byteOrder, bool writing,
                            const wchar_t *outName, HKObject *pHClient);

// Frees an owned stream, then the object.
void KStreamClientDispose(HKObject hClient);

}  // namespace Vantor::Internal

#endif

// Access to the common stream fields and the operation table of a stream's
// type, for the stream units of the Core library.
#ifndef K_STREAM_INTERNAL_HPP
#define K_STREAM_INTERNAL_HPP

#include "KStream.h"

namespace Vantor::Internal {

// The static null stream (also the stream of the null reader and writer).
extern KStreamFields g_nullStream;

// The handle has been checked to be a stream.
inline KStreamFields *AsStream(HKStream hStream) { return reinterpret_cast<KStreamFields *>(hStream); }

// The operation table of the stream's concrete type.
inline const KStreamOperations *StreamOps(HKStream hStream) {
    return static_cast<const KStreamOperations *>(hStream->Type->Extension);
}

}  // namespace Vantor::Internal

#endif

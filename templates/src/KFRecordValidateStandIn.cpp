// Temporary stand-in for the finger record validation until the stored-form
// readers of the finger record arrive: accepts any buffer of at least 1 byte.
#include "KFRecord.h"
#include "internal/KCheck.hpp"

using namespace Vantor::Internal;

extern "C" KResult KFRecordValidate(const void *pBuffer, size_t bufferSize) {
    KErrorClear();
    if (!pBuffer) return KSetArgNull(L"pBuffer");
    if (bufferSize < 1) return KSetError(KE_EndOfStream);
    return 0;
}

// Text copies of the library-information getters.
#include "internal/KLibraryInfo.hpp"

#include "KString.h"

namespace Vantor::Internal {

// Copies a wide text into a fixed-size field, either as it is or as UTF-8, measuring it with a
// null destination first so that a text too long leaves the field unwritten.
KResult KCopyInfoText(const wchar_t *text, KWChar *field, size_t capacity) {
    KInt32 length = KStringCopyW(text, nullptr);
    if (length < 0) return length;
    // Equality fails too: with capacity 8, length 7 passes and 8 does not.
    if (static_cast<size_t>(length) >= capacity) return KSetError(KE_Overflow);
    return KStringCopyW(text, field);
}

KResult KCopyInfoText(const wchar_t *text, char *field, size_t capacity) {
    KInt32 length = KWStringToUtf8String(text, nullptr);
    if (length < 0) return length;
    if (static_cast<size_t>(length) >= capacity) return KSetError(KE_Overflow);
    return KWStringToUtf8String(text, field);
}

}  // namespace Vantor::Internal

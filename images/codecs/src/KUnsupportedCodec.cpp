/*
 * Fails each load, can-save and save request without using the stream or writing the output
 * pointer, so a caller must go by the result code and not by *pValue or *pHImage.
 */
#include "KUnsupportedCodec.hpp"

#include "internal/KCheck.hpp"

namespace Vantor::Internal {

KResult KUnsupportedCodecLoad(HKStream, void *, HKImage *) {
    KErrorClear();
    return KSetError(KE_NotSupported);
}

KResult KUnsupportedCodecCanSave(HKImage hImage, const KWChar *, KBool *) {
    KErrorClear();
    if (!hImage) return KSetError(KE_ArgumentNull);
    return KSetError(KE_NotSupported);
}

KResult KUnsupportedCodecSave(HKImage hImage, const KWChar *, HKStream) {
    KErrorClear();
    if (!hImage) return KSetError(KE_ArgumentNull);
    return KSetError(KE_NotSupported);
}

}  // namespace Vantor::Internal

// The "WSQ" image-format record. Its codec is not part of this build yet:
// every entry fails with -6 (operation not supported).
#include "KImageCodecs.h"
#include "../../src/KImageFormatInternal.hpp"

using namespace Vantor::Internal;

namespace {

KResult Load(HKStream, void *, HKImage *) {
    KErrorClear();
    return KSetError(KE_NotSupported);
}

KResult CanSave(HKImage hImage, const KWChar *, KBool *) {
    KErrorClear();
    if (!hImage) return KSetError(KE_ArgumentNull);
    return KSetError(KE_NotSupported);
}

KResult Save(HKImage hImage, const KWChar *, HKStream) {
    KErrorClear();
    if (!hImage) return KSetError(KE_ArgumentNull);
    return KSetError(KE_NotSupported);
}

}  // namespace

namespace Vantor::Internal {

KImageFormat g_wsqFormat = {
    K_IMAGE_FORMAT_HEADER(g_wsqFormat), L"WSQ", L"wsq", L"*.wsq", nullptr, nullptr, Load, CanSave, Save, nullptr,
};

}  // namespace Vantor::Internal

extern "C" KResult KImageFormatGetWsq(HKImageFormat *pValue) { return KImageFormatGetRecord(g_wsqFormat, pValue); }

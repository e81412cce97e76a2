// The "JPEG 2000" image-format record. Its codec is not part of this build yet:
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

KImageFormat g_jpeg2000Format = {
    K_IMAGE_FORMAT_HEADER(g_jpeg2000Format), L"JPEG 2000", L"jp2", L"*.jp2", nullptr, nullptr, Load, CanSave, Save, nullptr,
};

}  // namespace Vantor::Internal

extern "C" KResult KImageFormatGetJpeg2000(HKImageFormat *pValue) { return KImageFormatGetRecord(g_jpeg2000Format, pValue); }

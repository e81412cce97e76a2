// The "PNG" image-format record and its registry entries, which use the
// default save options (no interlacing, compression level 6).
#include "KPng.h"
#include "KImageFormatInternal.hpp"

using namespace Vantor::Internal;

extern "C" {

KResult KPngFormatLoadImage(HKStream hStream, void *state, HKImage *pHImage) {
    (void)state;
    // The caller's state is not used, and the result of KPngReadImage goes back as it is.
    return KPngReadImage(hStream, 0, nullptr, KFalse, pHImage);
}

KResult KPngFormatCanSaveImage(HKImage hImage, const KWChar *szExtension, KBool *pValue) {
    (void)szExtension;
    KPngInfo info = {};
    // A negative result is a failure and goes straight back. KPngFormatSaveImage derives its info
    // from the image in the same way, so the answer given here is for the settings a save would
    // use.
    if (KResult r = KPngGetDefaultInfo(hImage, &info); r < 0) return r;
    return KPngIsImageCompatible(hImage, &info, pValue);
}

KResult KPngFormatSaveImage(HKImage hImage, const KWChar *szExtension, HKStream hStream) {
    (void)szExtension;
    KPngInfo info = {};
    if (KResult r = KPngGetDefaultInfo(hImage, &info); r < 0) return r;
    return KPngWriteImage(hImage, &info, hStream);
}

}  // extern "C"

namespace Vantor::Internal {

// The entries are matched by position, so load, can-save and save must stay in this order.
KImageFormat g_pngFormat = {
    K_IMAGE_FORMAT_HEADER(g_pngFormat), L"PNG", L"png", L"*.png", nullptr, nullptr,
    KPngFormatLoadImage, KPngFormatCanSaveImage, KPngFormatSaveImage, nullptr,
};

}  // namespace Vantor::Internal

extern "C" KResult KImageFormatGetPng(HKImageFormat *pValue) { return KImageFormatGetRecord(g_pngFormat, pValue); }

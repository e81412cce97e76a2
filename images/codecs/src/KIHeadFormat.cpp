// The "NIST IHead" image-format record and its registry entries, which use
// the default save options.
#include "KIHead.h"
#include "KImageFormatInternal.hpp"

using namespace Vantor::Internal;

extern "C" {

// Connects IHead to the image-format registry through a record that holds its names and its load,
// can-save and save functions. The callbacks ignore the state and extension they are given; the
// two for saving build default options and pass them to the cores.
KResult KIHeadFormatLoadImage(HKStream hStream, void *state, HKImage *pHImage) {
    (void)state;
    return KIHeadReadImage(hStream, 0, nullptr, KFalse, pHImage);
}

KResult KIHeadFormatCanSaveImage(HKImage hImage, const KWChar *szExtension, KBool *pValue) {
    (void)szExtension;
    KIHeadInfo info = {};
    // Also catches a null image, for which it returns KE_ArgumentNull.
    if (KResult r = KIHeadGetDefaultInfo(hImage, &info); r < 0) return r;
    return KIHeadIsImageCompatible(hImage, &info, pValue);
}

KResult KIHeadFormatSaveImage(HKImage hImage, const KWChar *szExtension, HKStream hStream) {
    (void)szExtension;
    KIHeadInfo info = {};
    if (KResult r = KIHeadGetDefaultInfo(hImage, &info); r < 0) return r;
    return KIHeadWriteImage(hImage, &info, hStream);
}

}  // extern "C"

namespace Vantor::Internal {

// The initializers go by position, so the three functions must stay in the order load, can-save,
// save.
KImageFormat g_iheadFormat = {
    K_IMAGE_FORMAT_HEADER(g_iheadFormat), L"NIST IHead", L"pct", L"*.pct", nullptr, nullptr,
    KIHeadFormatLoadImage, KIHeadFormatCanSaveImage, KIHeadFormatSaveImage, nullptr,
};

}  // namespace Vantor::Internal

extern "C" KResult KImageFormatGetIHead(HKImageFormat *pValue) { return KImageFormatGetRecord(g_iheadFormat, pValue); }

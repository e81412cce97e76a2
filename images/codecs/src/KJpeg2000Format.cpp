// The "JPEG 2000" image-format record and its registry entries, which save
// with the default profile (one layer at ratio 10, reversible wavelet).
#include "KJpeg2000.h"
#include "KImageFormatInternal.hpp"

using namespace Vantor::Internal;

extern "C" {

// Decodes straight from the stream with fixed arguments; the state pointer is ignored, so nothing
// carries over between calls.
KResult KJpeg2000FormatLoadImage(HKStream hStream, void *state, HKImage *pHImage) {
    (void)state;
    return KJpeg2000ReadImageFromStream(hStream, 0, nullptr, KFalse, pHImage);
}

// Builds the same default-profile parameters as KJpeg2000FormatSaveImage, so a change of profile
// must be made in both or the answer stops matching the save. The extension plays no part.
KResult KJpeg2000FormatCanSaveImage(HKImage hImage, const KWChar *szExtension, KBool *pValue) {
    (void)szExtension;
    KJpeg2000Params params;
    if (KResult r = KJpeg2000GetProfileParams(hImage, K_JPEG2000_PROFILE_DEFAULT, &params); r < 0) return r;
    return KJpeg2000IsImageCompatible(hImage, &params, pValue);
}

KResult KJpeg2000FormatSaveImage(HKImage hImage, const KWChar *szExtension, HKStream hStream) {
    (void)szExtension;
    KJpeg2000Params params;
    // Parameters are derived from the image before the stream is touched, so a failure here leaves
    // hStream unwritten.
    if (KResult r = KJpeg2000GetProfileParams(hImage, K_JPEG2000_PROFILE_DEFAULT, &params); r < 0) return r;
    return KJpeg2000WriteImage(hImage, &params, hStream);
}

}  // extern "C"

namespace Vantor::Internal {

// The initialiser is positional: the load, can-save and save entries must keep this order.
KImageFormat g_jpeg2000Format = {
    K_IMAGE_FORMAT_HEADER(g_jpeg2000Format), L"JPEG 2000", L"jp2", L"*.jp2", nullptr, nullptr,
    KJpeg2000FormatLoadImage, KJpeg2000FormatCanSaveImage, KJpeg2000FormatSaveImage, nullptr,
};

}  // namespace Vantor::Internal

extern "C" KResult KImageFormatGetJpeg2000(HKImageFormat *pValue) {
    return KImageFormatGetRecord(g_jpeg2000Format, pValue);
}

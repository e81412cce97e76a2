// The "JPEG 2000" image-format record. Its codec is not part of this build yet:
// every entry fails with -6 (operation not supported).
#include "KImageCodecs.h"
#include "KImageFormatInternal.hpp"
#include "KUnsupportedCodec.hpp"

using namespace Vantor::Internal;

namespace Vantor::Internal {

KImageFormat g_jpeg2000Format = {
    K_IMAGE_FORMAT_HEADER(g_jpeg2000Format), L"JPEG 2000", L"jp2", L"*.jp2", nullptr, nullptr, KUnsupportedCodecLoad,
    KUnsupportedCodecCanSave, KUnsupportedCodecSave, nullptr,
};

}  // namespace Vantor::Internal

extern "C" KResult KImageFormatGetJpeg2000(HKImageFormat *pValue) { return KImageFormatGetRecord(g_jpeg2000Format, pValue); }

// The "WSQ" image-format record. Its codec is not part of this build yet:
// every entry fails with -6 (operation not supported).
#include "KImageCodecs.h"
#include "KImageFormatInternal.hpp"
#include "KUnsupportedCodec.hpp"

using namespace Vantor::Internal;

namespace Vantor::Internal {

KImageFormat g_wsqFormat = {
    K_IMAGE_FORMAT_HEADER(g_wsqFormat), L"WSQ", L"wsq", L"*.wsq", nullptr, nullptr, KUnsupportedCodecLoad,
    KUnsupportedCodecCanSave, KUnsupportedCodecSave, nullptr,
};

}  // namespace Vantor::Internal

extern "C" KResult KImageFormatGetWsq(HKImageFormat *pValue) { return KImageFormatGetRecord(g_wsqFormat, pValue); }

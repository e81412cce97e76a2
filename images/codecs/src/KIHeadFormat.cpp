// The "NIST IHead" image-format record. Its codec is not part of this build yet:
// every entry fails with -6 (operation not supported).
#include "KImageCodecs.h"
#include "KImageFormatInternal.hpp"
#include "KUnsupportedCodec.hpp"

using namespace Vantor::Internal;

namespace Vantor::Internal {

KImageFormat g_iheadFormat = {
    K_IMAGE_FORMAT_HEADER(g_iheadFormat), L"NIST IHead", L"pct", L"*.pct", nullptr, nullptr, KUnsupportedCodecLoad,
    KUnsupportedCodecCanSave, KUnsupportedCodecSave, nullptr,
};

}  // namespace Vantor::Internal

extern "C" KResult KImageFormatGetIHead(HKImageFormat *pValue) { return KImageFormatGetRecord(g_iheadFormat, pValue); }

// The "JPEG" image-format record. Its entries (KJpegFormatLoadImage,
// KJpegFormatCanSaveImage, KJpegFormatSaveImage) are in KJpeg.cpp: saving
// under the extension ".jpl" (any letter case) writes lossless JPEG.
#include "KJpeg.h"
#include "KImageFormatInternal.hpp"

using namespace Vantor::Internal;

namespace Vantor::Internal {

KImageFormat g_jpegFormat = {
    K_IMAGE_FORMAT_HEADER(g_jpegFormat), L"JPEG", L"jpg", L"*.jpg;*.jpeg;*.jpe;*.jif;*.jfif;*.jfi;*.jpb;*.jpl",
    nullptr, nullptr, KJpegFormatLoadImage, KJpegFormatCanSaveImage, KJpegFormatSaveImage, nullptr,
};

}  // namespace Vantor::Internal

extern "C" KResult KImageFormatGetJpeg(HKImageFormat *pValue) { return KImageFormatGetRecord(g_jpegFormat, pValue); }

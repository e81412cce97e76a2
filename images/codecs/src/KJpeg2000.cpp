// The public JPEG 2000 load and save functions around the reader and writer
// cores. Memory is decoded in place; streams and files through the stream
// reader.
#include "KJpeg2000.h"

#include "KCodecEntries.hpp"

using namespace Vantor::Internal;

namespace {

// Built on the stream reader, so files and image files are read through it. The memory functions
// below call the memory core directly and bypass this object for reading.
const KCodecEntries<KJpeg2000ImageInfo, KJpeg2000Params> kEntries(KJpeg2000ReadImageFromStream,
                                                                  KJpeg2000IsImageCompatible, KJpeg2000WriteImage,
                                                                  KImageFormatGetJpeg2000);

// The default profile with one layer at the given ratio.
KJpeg2000Params RateParams(KSingle rate) {
    // Zeroes the rates of the unused layers too. The values repeat DefaultParams in
    // KJpeg2000Codec.cpp, so a change to one default profile needs the same change in the other.
    KJpeg2000Params params = {};
    params.Irreversible = 0;
    // An upper bound: the encoder lowers it to what the shorter side can hold. A side of 16 halves
    // four times before it reaches 1, which gives 5 resolutions instead of 6.
    params.ResolutionCount = 6;
    params.ProgressionOrder = 0;
    params.LayerCount = 1;
    // A compression ratio, not a quality, so a larger value means a smaller file.
    // KJpeg2000IsImageCompatible refuses negative values and NaN.
    params.LayerRates[0] = rate;
    return params;
}

}  // namespace

extern "C" {

// ---- reading ----------------------------------------------------------------

KResult KJpeg2000ReadInfoFromStream(HKStream hStream, KUInt32 flags, KJpeg2000ImageInfo *pInfo) {
    return kEntries.ReadInfoFromStream(hStream, flags, pInfo);
}

KResult KJpeg2000ReadInfoFromMemory(const void *pBuffer, KSizeType bufferSize, KUInt32 flags, KJpeg2000ImageInfo *pInfo) {
    KErrorClear();
    // Tested here because the core accepts a null pInfo, which would leave this call with nothing
    // to report.
    if (!pInfo) return KSetError(KE_ArgumentNull);
    // The core insists on a place for an image even for a header-only read. It returns before
    // building one, so this stays null and there is nothing to release.
    HKImage image = nullptr;
    return KJpeg2000ReadImageFromMemory(pBuffer, bufferSize, flags, pInfo, KTrue, &image);
}

KResult KJpeg2000ReadInfoFromFileW(const KWChar *szFileName, KUInt32 flags, KJpeg2000ImageInfo *pInfo) {
    return kEntries.ReadInfoFromFile(KFileStreamOpenReadW, szFileName, flags, pInfo);
}

KResult KJpeg2000ReadInfoFromFileA(const char *szFileName, KUInt32 flags, KJpeg2000ImageInfo *pInfo) {
    return kEntries.ReadInfoFromFile(KFileStreamOpenReadA, szFileName, flags, pInfo);
}

KResult KJpeg2000LoadImageFromStreamEx(HKStream hStream, KUInt32 flags, KJpeg2000ImageInfo *pInfo, HKImage *pHImage) {
    return KJpeg2000ReadImageFromStream(hStream, flags, pInfo, KFalse, pHImage);
}

KResult KJpeg2000LoadImageFromStream(HKStream hStream, HKImage *pHImage) {
    return KJpeg2000ReadImageFromStream(hStream, 0, nullptr, KFalse, pHImage);
}

// The buffer is decoded where it lies, without a copy, so it must stay valid and unchanged until
// the call returns.
KResult KJpeg2000LoadImageFromMemoryEx(const void *pBuffer, KSizeType bufferSize, KUInt32 flags, KJpeg2000ImageInfo *pInfo,
                                  HKImage *pHImage) {
    return KJpeg2000ReadImageFromMemory(pBuffer, bufferSize, flags, pInfo, KFalse, pHImage);
}

KResult KJpeg2000LoadImageFromMemory(const void *pBuffer, KSizeType bufferSize, HKImage *pHImage) {
    return KJpeg2000LoadImageFromMemoryEx(pBuffer, bufferSize, 0, nullptr, pHImage);
}

// The file is opened as a stream and takes the stream reader's path: unless the stream is a memory
// stream with an accessible buffer, the rest of it is first read into one block.
KResult KJpeg2000LoadImageFromFileExW(const KWChar *szFileName, KUInt32 flags, KJpeg2000ImageInfo *pInfo, HKImage *pHImage) {
    return kEntries.LoadFromFile(KFileStreamOpenReadW, szFileName, flags, pInfo, pHImage);
}

KResult KJpeg2000LoadImageFromFileW(const KWChar *szFileName, HKImage *pHImage) {
    return KJpeg2000LoadImageFromFileExW(szFileName, 0, nullptr, pHImage);
}

KResult KJpeg2000LoadImageFromFileExA(const char *szFileName, KUInt32 flags, KJpeg2000ImageInfo *pInfo, HKImage *pHImage) {
    return kEntries.LoadFromFile(KFileStreamOpenReadA, szFileName, flags, pInfo, pHImage);
}

KResult KJpeg2000LoadImageFromFileA(const char *szFileName, HKImage *pHImage) {
    return KJpeg2000LoadImageFromFileExA(szFileName, 0, nullptr, pHImage);
}

KResult KJpeg2000ImageFileReadInfo(HKImageFile hImageFile, KUInt32 flags, KJpeg2000ImageInfo *pInfo, KBool *pFound) {
    return kEntries.ImageFileReadInfo(hImageFile, flags, pInfo, pFound);
}

KResult KJpeg2000ImageFileReadImage(HKImageFile hImageFile, KUInt32 flags, KJpeg2000ImageInfo *pInfo, HKImage *pHImage) {
    return kEntries.ImageFileReadImage(hImageFile, flags, pInfo, pHImage);
}

// ---- writing ----------------------------------------------------------------

KResult KJpeg2000SaveImageToStreamEx(HKImage hImage, const KJpeg2000Params *pParams, HKStream hStream) {
    return kEntries.SaveToStream(hImage, pParams, hStream);
}

// The short save functions differ from their Ex versions only in building the parameters from a
// single ratio.
KResult KJpeg2000SaveImageToStream(HKImage hImage, KSingle rate, HKStream hStream) {
    const KJpeg2000Params info = RateParams(rate);
    return KJpeg2000SaveImageToStreamEx(hImage, &info, hStream);
}

KResult KJpeg2000SaveImageToMemoryEx(HKImage hImage, const KJpeg2000Params *pParams, void **ppBuffer, KSizeType *pBufferSize) {
    return kEntries.SaveToMemory(hImage, pParams, ppBuffer, pBufferSize);
}

KResult KJpeg2000SaveImageToMemory(HKImage hImage, KSingle rate, void **ppBuffer, KSizeType *pBufferSize) {
    const KJpeg2000Params info = RateParams(rate);
    return KJpeg2000SaveImageToMemoryEx(hImage, &info, ppBuffer, pBufferSize);
}

KResult KJpeg2000SaveImageToFileExW(HKImage hImage, const KJpeg2000Params *pParams, const KWChar *szFileName) {
    return kEntries.SaveToFile(hImage, pParams, szFileName);
}

KResult KJpeg2000SaveImageToFileW(HKImage hImage, KSingle rate, const KWChar *szFileName) {
    const KJpeg2000Params info = RateParams(rate);
    return KJpeg2000SaveImageToFileExW(hImage, &info, szFileName);
}

KResult KJpeg2000SaveImageToFileExA(HKImage hImage, const KJpeg2000Params *pParams, const char *szFileName) {
    return kEntries.SaveToFile(hImage, pParams, szFileName);
}

KResult KJpeg2000SaveImageToFileA(HKImage hImage, KSingle rate, const char *szFileName) {
    const KJpeg2000Params info = RateParams(rate);
    return KJpeg2000SaveImageToFileExA(hImage, &info, szFileName);
}

KResult KJpeg2000SaveImageToStreamWithProfile(HKImage hImage, KInt32 profile, HKStream hStream) {
    // Left uninitialized: KJpeg2000GetProfileParams fills it only on success, and on failure the
    // function returns before it is read.
    KJpeg2000Params params;
    // Tested before the profile is worked out, so a null stream is reported ahead of a bad image
    // or profile. The error state is cleared first because no callee has done so yet at this
    // point.
    if (!hStream) return KErrorClear(), KSetError(KE_ArgumentNull);
    // Can fail on the image itself: the 1000 ppi fingerprint profile takes only 8-bit grayscale,
    // and the face profiles 8 to 16 bits per channel. A profile number it does not know gives the
    // default parameters at ratio 10 rather than an error.
    if (KResult r = KJpeg2000GetProfileParams(hImage, profile, &params); r < 0) return r;
    return KJpeg2000SaveImageToStreamEx(hImage, &params, hStream);
}

KResult KJpeg2000SaveImageToMemoryWithProfile(HKImage hImage, KInt32 profile, void **ppBuffer,
                                              KSizeType *pBufferSize) {
    KJpeg2000Params params;
    // Both outputs are required, since the caller needs the size along with the buffer.
    if (!ppBuffer || !pBufferSize) return KErrorClear(), KSetError(KE_ArgumentNull);
    if (KResult r = KJpeg2000GetProfileParams(hImage, profile, &params); r < 0) return r;
    return KJpeg2000SaveImageToMemoryEx(hImage, &params, ppBuffer, pBufferSize);
}

KResult KJpeg2000SaveImageToFileWithProfileW(HKImage hImage, KInt32 profile, const KWChar *szFileName) {
    KJpeg2000Params params;
    // The file name is not looked at until the profile has been accepted, so a profile that does
    // not suit the image is reported before anything is done with the file.
    if (KResult r = KJpeg2000GetProfileParams(hImage, profile, &params); r < 0) return r;
    return KJpeg2000SaveImageToFileExW(hImage, &params, szFileName);
}

KResult KJpeg2000SaveImageToFileWithProfileA(HKImage hImage, KInt32 profile, const char *szFileName) {
    KJpeg2000Params params;
    if (KResult r = KJpeg2000GetProfileParams(hImage, profile, &params); r < 0) return r;
    // From here on a profile save is an ordinary parameter save, with the same checks and writer
    // as KJpeg2000SaveImageToFileExA called directly.
    return KJpeg2000SaveImageToFileExA(hImage, &params, szFileName);
}

}  // extern "C"

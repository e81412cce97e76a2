// The public PNG load and save functions around the reader and writer cores.
#include "KPng.h"

#include "KCodecEntries.hpp"

using namespace Vantor::Internal;

namespace {

const KCodecCores<KPngImageInfo, KPngInfo> kCores = {KPngReadImage, KPngIsImageCompatible, KPngWriteImage};

KPngInfo LevelInfo(KInt32 compressionLevel) { return KPngInfo{0, compressionLevel}; }

HKImageFormat PngRecord() {
    HKImageFormat format = nullptr;
    KImageFormatGetPng(&format);
    return format;
}

}  // namespace

extern "C" {

// ---- reading ----------------------------------------------------------------

KResult KPngReadInfoFromStream(HKStream hStream, KUInt32 flags, KPngImageInfo *pInfo) {
    KErrorClear();
    return KCodecReadInfo(pInfo, [&](KPngImageInfo *info, HKImage *image) {
        return KPngReadImage(hStream, flags, info, KTrue, image);
    });
}

KResult KPngReadInfoFromMemory(const void *pBuffer, KSizeType bufferSize, KUInt32 flags, KPngImageInfo *pInfo) {
    KErrorClear();
    return KCodecReadInfo(pInfo, [&](KPngImageInfo *info, HKImage *image) {
        return KCodecReadFromMemory(kCores, pBuffer, bufferSize, flags, info, KTrue, image);
    });
}

KResult KPngReadInfoFromFileW(const KWChar *szFileName, KUInt32 flags, KPngImageInfo *pInfo) {
    KErrorClear();
    return KCodecReadInfo(pInfo, [&](KPngImageInfo *info, HKImage *image) {
        return KCodecReadFromFile(kCores, KFileStreamOpenReadW, szFileName, flags, info, KTrue, image);
    });
}

KResult KPngReadInfoFromFileA(const char *szFileName, KUInt32 flags, KPngImageInfo *pInfo) {
    KErrorClear();
    return KCodecReadInfo(pInfo, [&](KPngImageInfo *info, HKImage *image) {
        return KCodecReadFromFile(kCores, KFileStreamOpenReadA, szFileName, flags, info, KTrue, image);
    });
}

KResult KPngLoadImageFromStreamEx(HKStream hStream, KUInt32 flags, KPngImageInfo *pInfo, HKImage *pHImage) {
    return KPngReadImage(hStream, flags, pInfo, KFalse, pHImage);
}

KResult KPngLoadImageFromStream(HKStream hStream, HKImage *pHImage) {
    return KPngReadImage(hStream, 0, nullptr, KFalse, pHImage);
}

KResult KPngLoadImageFromMemoryEx(const void *pBuffer, KSizeType bufferSize, KUInt32 flags, KPngImageInfo *pInfo,
                                  HKImage *pHImage) {
    KErrorClear();
    if (!pHImage) return KSetError(KE_ArgumentNull);
    return KCodecReadFromMemory(kCores, pBuffer, bufferSize, flags, pInfo, KFalse, pHImage);
}

KResult KPngLoadImageFromMemory(const void *pBuffer, KSizeType bufferSize, HKImage *pHImage) {
    return KPngLoadImageFromMemoryEx(pBuffer, bufferSize, 0, nullptr, pHImage);
}

KResult KPngLoadImageFromFileExW(const KWChar *szFileName, KUInt32 flags, KPngImageInfo *pInfo, HKImage *pHImage) {
    KErrorClear();
    if (!pHImage) return KSetError(KE_ArgumentNull);
    return KCodecReadFromFile(kCores, KFileStreamOpenReadW, szFileName, flags, pInfo, KFalse, pHImage);
}

KResult KPngLoadImageFromFileW(const KWChar *szFileName, HKImage *pHImage) {
    return KPngLoadImageFromFileExW(szFileName, 0, nullptr, pHImage);
}

KResult KPngLoadImageFromFileExA(const char *szFileName, KUInt32 flags, KPngImageInfo *pInfo, HKImage *pHImage) {
    KErrorClear();
    if (!pHImage) return KSetError(KE_ArgumentNull);
    return KCodecReadFromFile(kCores, KFileStreamOpenReadA, szFileName, flags, pInfo, KFalse, pHImage);
}

KResult KPngLoadImageFromFileA(const char *szFileName, HKImage *pHImage) {
    return KPngLoadImageFromFileExA(szFileName, 0, nullptr, pHImage);
}

KResult KPngImageFileReadInfo(HKImageFile hImageFile, KUInt32 flags, KPngImageInfo *pInfo, KBool *pFound) {
    KErrorClear();
    if (!hImageFile || !pInfo || !pFound) return KSetError(KE_ArgumentNull);
    return KCodecImageFileRead(kCores, PngRecord(), hImageFile, flags, pInfo, KTrue, pFound, nullptr);
}

KResult KPngImageFileReadImage(HKImageFile hImageFile, KUInt32 flags, KPngImageInfo *pInfo, HKImage *pHImage) {
    KErrorClear();
    if (!hImageFile || !pHImage) return KSetError(KE_ArgumentNull);
    return KCodecImageFileRead(kCores, PngRecord(), hImageFile, flags, pInfo, KFalse, nullptr, pHImage);
}

// ---- writing ----------------------------------------------------------------

KResult KPngSaveImageToStreamEx(HKImage hImage, const KPngInfo *pInfo, HKStream hStream) {
    KErrorClear();
    return KCodecSaveToStream(kCores, hImage, pInfo, hStream);
}

KResult KPngSaveImageToStream(HKImage hImage, KInt32 compressionLevel, HKStream hStream) {
    const KPngInfo info = LevelInfo(compressionLevel);
    return KPngSaveImageToStreamEx(hImage, &info, hStream);
}

KResult KPngSaveImageToMemoryEx(HKImage hImage, const KPngInfo *pInfo, void **ppBuffer, KSizeType *pBufferSize) {
    KErrorClear();
    return KCodecSaveToMemory(kCores, hImage, pInfo, ppBuffer, pBufferSize);
}

KResult KPngSaveImageToMemory(HKImage hImage, KInt32 compressionLevel, void **ppBuffer, KSizeType *pBufferSize) {
    const KPngInfo info = LevelInfo(compressionLevel);
    return KPngSaveImageToMemoryEx(hImage, &info, ppBuffer, pBufferSize);
}

KResult KPngSaveImageToFileExW(HKImage hImage, const KPngInfo *pInfo, const KWChar *szFileName) {
    KErrorClear();
    return KCodecSaveToFile(kCores, KFileStreamCreateW, hImage, pInfo, szFileName);
}

KResult KPngSaveImageToFileW(HKImage hImage, KInt32 compressionLevel, const KWChar *szFileName) {
    const KPngInfo info = LevelInfo(compressionLevel);
    return KPngSaveImageToFileExW(hImage, &info, szFileName);
}

KResult KPngSaveImageToFileExA(HKImage hImage, const KPngInfo *pInfo, const char *szFileName) {
    KErrorClear();
    return KCodecSaveToFile(kCores, KFileStreamCreateA, hImage, pInfo, szFileName);
}

KResult KPngSaveImageToFileA(HKImage hImage, KInt32 compressionLevel, const char *szFileName) {
    const KPngInfo info = LevelInfo(compressionLevel);
    return KPngSaveImageToFileExA(hImage, &info, szFileName);
}

}  // extern "C"

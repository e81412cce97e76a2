// The public PNG load and save functions around the reader and writer cores.
#include "KPng.h"

#include "KCodecEntries.hpp"

using namespace Vantor::Internal;

namespace {

// Ties the shared entry functions to the PNG reader, compatibility check, writer and format
// getter. The arguments are positional, so their order matters.
const KCodecEntries<KPngImageInfo, KPngInfo> kEntries(KPngReadImage, KPngIsImageCompatible, KPngWriteImage,
                                                      KImageFormatGetPng);

// Filled by position: the first member is the interlace switch, and 0 makes the writer choose
// PNG_INTERLACE_NONE. The level is handed on unchanged.
KPngInfo LevelInfo(KInt32 compressionLevel) { return KPngInfo{0, compressionLevel}; }

}  // namespace

extern "C" {

// ---- reading ----------------------------------------------------------------

KResult KPngReadInfoFromStream(HKStream hStream, KUInt32 flags, KPngImageInfo *pInfo) {
    // In info-only mode the reader stops after the header, before its pixel limit, so it can
    // report the size of an image whose pixels it would refuse to load.
    return kEntries.ReadInfoFromStream(hStream, flags, pInfo);
}

KResult KPngReadInfoFromMemory(const void *pBuffer, KSizeType bufferSize, KUInt32 flags, KPngImageInfo *pInfo) {
    return kEntries.ReadInfoFromMemory(pBuffer, bufferSize, flags, pInfo);
}

KResult KPngReadInfoFromFileW(const KWChar *szFileName, KUInt32 flags, KPngImageInfo *pInfo) {
    // The wide and narrow variants differ only in the open function given here, which must match
    // the character type of the name.
    return kEntries.ReadInfoFromFile(KFileStreamOpenReadW, szFileName, flags, pInfo);
}

KResult KPngReadInfoFromFileA(const char *szFileName, KUInt32 flags, KPngImageInfo *pInfo) {
    return kEntries.ReadInfoFromFile(KFileStreamOpenReadA, szFileName, flags, pInfo);
}

KResult KPngLoadImageFromStreamEx(HKStream hStream, KUInt32 flags, KPngImageInfo *pInfo, HKImage *pHImage) {
    // The caller already has a stream, so this goes straight to the reader; KFalse asks for the
    // pixels. pHImage must not be null, pInfo may be, and both are written only on success. The
    // reader ignores flags.
    return KPngReadImage(hStream, flags, pInfo, KFalse, pHImage);
}

KResult KPngLoadImageFromStream(HKStream hStream, HKImage *pHImage) {
    // Reading starts at the stream's current position, so a PNG inside a larger stream loads once
    // the caller has moved there.
    return KPngReadImage(hStream, 0, nullptr, KFalse, pHImage);
}

KResult KPngLoadImageFromMemoryEx(const void *pBuffer, KSizeType bufferSize, KUInt32 flags, KPngImageInfo *pInfo,
                                  HKImage *pHImage) {
    return kEntries.LoadFromMemory(pBuffer, bufferSize, flags, pInfo, pHImage);
}

KResult KPngLoadImageFromMemory(const void *pBuffer, KSizeType bufferSize, HKImage *pHImage) {
    // With null for pInfo the size is not reported separately.
    return KPngLoadImageFromMemoryEx(pBuffer, bufferSize, 0, nullptr, pHImage);
}

KResult KPngLoadImageFromFileExW(const KWChar *szFileName, KUInt32 flags, KPngImageInfo *pInfo, HKImage *pHImage) {
    return kEntries.LoadFromFile(KFileStreamOpenReadW, szFileName, flags, pInfo, pHImage);
}

KResult KPngLoadImageFromFileW(const KWChar *szFileName, HKImage *pHImage) {
    return KPngLoadImageFromFileExW(szFileName, 0, nullptr, pHImage);
}

KResult KPngLoadImageFromFileExA(const char *szFileName, KUInt32 flags, KPngImageInfo *pInfo, HKImage *pHImage) {
    return kEntries.LoadFromFile(KFileStreamOpenReadA, szFileName, flags, pInfo, pHImage);
}

KResult KPngLoadImageFromFileA(const char *szFileName, HKImage *pHImage) {
    return KPngLoadImageFromFileExA(szFileName, 0, nullptr, pHImage);
}

KResult KPngImageFileReadInfo(HKImageFile hImageFile, KUInt32 flags, KPngImageInfo *pInfo, KBool *pFound) {
    return kEntries.ImageFileReadInfo(hImageFile, flags, pInfo, pFound);
}

KResult KPngImageFileReadImage(HKImageFile hImageFile, KUInt32 flags, KPngImageInfo *pInfo, HKImage *pHImage) {
    return kEntries.ImageFileReadImage(hImageFile, flags, pInfo, pHImage);
}

// ---- writing ----------------------------------------------------------------

KResult KPngSaveImageToStreamEx(HKImage hImage, const KPngInfo *pInfo, HKStream hStream) {
    // KPngWriteImage itself answers a null pInfo with KE_ArgumentNull and does not fall back to
    // default options.
    return kEntries.SaveToStream(hImage, pInfo, hStream);
}

KResult KPngSaveImageToStream(HKImage hImage, KInt32 compressionLevel, HKStream hStream) {
    // A local record is enough, as the writer uses the pointer only while the call runs.
    const KPngInfo info = LevelInfo(compressionLevel);
    return KPngSaveImageToStreamEx(hImage, &info, hStream);
}

KResult KPngSaveImageToMemoryEx(HKImage hImage, const KPngInfo *pInfo, void **ppBuffer, KSizeType *pBufferSize) {
    return kEntries.SaveToMemory(hImage, pInfo, ppBuffer, pBufferSize);
}

KResult KPngSaveImageToMemory(HKImage hImage, KInt32 compressionLevel, void **ppBuffer, KSizeType *pBufferSize) {
    // The forms taking a level write without interlacing; a caller who wants Adam7 has to fill a
    // KPngInfo and use an Ex form.
    const KPngInfo info = LevelInfo(compressionLevel);
    return KPngSaveImageToMemoryEx(hImage, &info, ppBuffer, pBufferSize);
}

KResult KPngSaveImageToFileExW(HKImage hImage, const KPngInfo *pInfo, const KWChar *szFileName) {
    // Unlike loading, no open function is passed: the type of the name alone tells wide from
    // narrow.
    return kEntries.SaveToFile(hImage, pInfo, szFileName);
}

KResult KPngSaveImageToFileW(HKImage hImage, KInt32 compressionLevel, const KWChar *szFileName) {
    const KPngInfo info = LevelInfo(compressionLevel);
    return KPngSaveImageToFileExW(hImage, &info, szFileName);
}

KResult KPngSaveImageToFileExA(HKImage hImage, const KPngInfo *pInfo, const char *szFileName) {
    return kEntries.SaveToFile(hImage, pInfo, szFileName);
}

KResult KPngSaveImageToFileA(HKImage hImage, KInt32 compressionLevel, const char *szFileName) {
    // Level 9 becomes {0, 9}: no interlacing and zlib's strongest compression.
    const KPngInfo info = LevelInfo(compressionLevel);
    return KPngSaveImageToFileExA(hImage, &info, szFileName);
}

}  // extern "C"

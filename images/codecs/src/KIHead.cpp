// The public NIST IHead load and save functions around the reader and writer
// cores.
#include "KIHead.h"

#include "KCodecEntries.hpp"

using namespace Vantor::Internal;

namespace {

// Gives C callers the calls that read, load and save IHead images in streams, memory blocks, files
// and image files. The work is done elsewhere: the full forms pass to the shared entry object
// kEntries, which is built on KIHeadReadImage, KIHeadIsImageCompatible, KIHeadWriteImage and the
// format getter, while the two stream loaders call KIHeadReadImage directly. A short form fills in
// the defaults, which are flags 0 and no header info for loading and kPlainInfo for saving. The W
// and A forms differ only in the character type of the file name.
const KCodecEntries<KIHeadImageInfo, KIHeadInfo> kEntries(KIHeadReadImage, KIHeadIsImageCompatible,
                                                          KIHeadWriteImage, KImageFormatGetIHead);

// Save options with Reserved at 0, the value KIHeadGetDefaultInfo also sets.
// KIHeadIsImageCompatible refuses a null pointer and any other Reserved value, so the short save
// forms pass the address of this record and not nullptr.
const KIHeadInfo kPlainInfo = {0};

}  // namespace

extern "C" {

// ---- reading ----------------------------------------------------------------

KResult KIHeadReadInfoFromStream(HKStream hStream, KUInt32 flags, KIHeadImageInfo *pInfo) {
    return kEntries.ReadInfoFromStream(hStream, flags, pInfo);
}

KResult KIHeadReadInfoFromMemory(const void *pBuffer, KSizeType bufferSize, KUInt32 flags, KIHeadImageInfo *pInfo) {
    return kEntries.ReadInfoFromMemory(pBuffer, bufferSize, flags, pInfo);
}

KResult KIHeadReadInfoFromFileW(const KWChar *szFileName, KUInt32 flags, KIHeadImageInfo *pInfo) {
    // The open function carries the character type of the name; it is the only thing that differs
    // from the A form.
    return kEntries.ReadInfoFromFile(KFileStreamOpenReadW, szFileName, flags, pInfo);
}

KResult KIHeadReadInfoFromFileA(const char *szFileName, KUInt32 flags, KIHeadImageInfo *pInfo) {
    return kEntries.ReadInfoFromFile(KFileStreamOpenReadA, szFileName, flags, pInfo);
}

KResult KIHeadLoadImageFromStreamEx(HKStream hStream, KUInt32 flags, KIHeadImageInfo *pInfo, HKImage *pHImage) {
    // KFalse asks for the pixels as well as the header. When pInfo is not null, a successful read
    // hands the caller allocated Id, Created and Parent texts, to be released with
    // KIHeadFreeHeader.
    return KIHeadReadImage(hStream, flags, pInfo, KFalse, pHImage);
}

KResult KIHeadLoadImageFromStream(HKStream hStream, HKImage *pHImage) {
    // Without an info struct the core steps over the header texts and allocates none, so the image
    // is all the caller has to free.
    return KIHeadReadImage(hStream, 0, nullptr, KFalse, pHImage);
}

KResult KIHeadLoadImageFromMemoryEx(const void *pBuffer, KSizeType bufferSize, KUInt32 flags, KIHeadImageInfo *pInfo,
                                  HKImage *pHImage) {
    return kEntries.LoadFromMemory(pBuffer, bufferSize, flags, pInfo, pHImage);
}

KResult KIHeadLoadImageFromMemory(const void *pBuffer, KSizeType bufferSize, HKImage *pHImage) {
    return KIHeadLoadImageFromMemoryEx(pBuffer, bufferSize, 0, nullptr, pHImage);
}

KResult KIHeadLoadImageFromFileExW(const KWChar *szFileName, KUInt32 flags, KIHeadImageInfo *pInfo, HKImage *pHImage) {
    return kEntries.LoadFromFile(KFileStreamOpenReadW, szFileName, flags, pInfo, pHImage);
}

KResult KIHeadLoadImageFromFileW(const KWChar *szFileName, HKImage *pHImage) {
    return KIHeadLoadImageFromFileExW(szFileName, 0, nullptr, pHImage);
}

KResult KIHeadLoadImageFromFileExA(const char *szFileName, KUInt32 flags, KIHeadImageInfo *pInfo, HKImage *pHImage) {
    return kEntries.LoadFromFile(KFileStreamOpenReadA, szFileName, flags, pInfo, pHImage);
}

KResult KIHeadLoadImageFromFileA(const char *szFileName, HKImage *pHImage) {
    return KIHeadLoadImageFromFileExA(szFileName, 0, nullptr, pHImage);
}

KResult KIHeadImageFileReadInfo(HKImageFile hImageFile, KUInt32 flags, KIHeadImageInfo *pInfo, KBool *pFound) {
    return kEntries.ImageFileReadInfo(hImageFile, flags, pInfo, pFound);
}

KResult KIHeadImageFileReadImage(HKImageFile hImageFile, KUInt32 flags, KIHeadImageInfo *pInfo, HKImage *pHImage) {
    return kEntries.ImageFileReadImage(hImageFile, flags, pInfo, pHImage);
}

// ---- writing ----------------------------------------------------------------

KResult KIHeadSaveImageToStreamEx(HKImage hImage, const KIHeadInfo *pInfo, HKStream hStream) {
    return kEntries.SaveToStream(hImage, pInfo, hStream);
}

KResult KIHeadSaveImageToStream(HKImage hImage, HKStream hStream) {
    return KIHeadSaveImageToStreamEx(hImage, &kPlainInfo, hStream);
}

KResult KIHeadSaveImageToMemoryEx(HKImage hImage, const KIHeadInfo *pInfo, void **ppBuffer, KSizeType *pBufferSize) {
    return kEntries.SaveToMemory(hImage, pInfo, ppBuffer, pBufferSize);
}

KResult KIHeadSaveImageToMemory(HKImage hImage, void **ppBuffer, KSizeType *pBufferSize) {
    return KIHeadSaveImageToMemoryEx(hImage, &kPlainInfo, ppBuffer, pBufferSize);
}

KResult KIHeadSaveImageToFileExW(HKImage hImage, const KIHeadInfo *pInfo, const KWChar *szFileName) {
    // No open function is passed here: the type of szFileName, wide in this form and char in the A
    // form, selects the matching SaveToFile.
    return kEntries.SaveToFile(hImage, pInfo, szFileName);
}

KResult KIHeadSaveImageToFileW(HKImage hImage, const KWChar *szFileName) {
    return KIHeadSaveImageToFileExW(hImage, &kPlainInfo, szFileName);
}

KResult KIHeadSaveImageToFileExA(HKImage hImage, const KIHeadInfo *pInfo, const char *szFileName) {
    return kEntries.SaveToFile(hImage, pInfo, szFileName);
}

KResult KIHeadSaveImageToFileA(HKImage hImage, const char *szFileName) {
    return KIHeadSaveImageToFileExA(hImage, &kPlainInfo, szFileName);
}

}  // extern "C"

// The JPEG writer and reader cores and the public load and save functions.
// Lossy coding and all decoding go through the JPEG libraries (KJpegLib.cpp:
// libjpeg-turbo, and for lossless files the IJG library with the lossless
// extension); lossless coding goes through our lossless encoder
// (KJpeglEncoder.cpp).
#include "KJpeg.h"

#include <cmath>
#include <cstdlib>

#include "KCodecEntries.hpp"
#include "KJpegLib.hpp"
#include "KJpeglEncoder.hpp"
#include "KPixelFormat.h"
#include "KString.h"
#include "internal/KHeap.hpp"

using namespace Vantor::Internal;

namespace {

// The lossless infos carry this quality too, because KJpegIsImageCompatible tests the 1 to 100
// range whatever the mode; a 0 there would make it refuse a lossless save.
constexpr KInt32 kDefaultQuality = 75;
constexpr KInt32 kLosslessPredictor = 4;

// The resolution a lossless file records: the horizontal resolution truncated
// to an integer when both are above 0 and it fits the 16-bit JFIF density;
// -1 (none) otherwise.
KInt32 LosslessPpi(KSingle horz, KSingle vert) {
    // Written as negated comparisons so that NaN also ends up as -1. The upper bound is tested
    // before the cast, which keeps the conversion to an integer in range.
    if (!(horz > 0 && vert > 0) || !(horz < 65536.0f)) return -1;
    const KInt32 ppi = static_cast<KInt32>(std::trunc(horz));
    // A resolution between 0 and 1 passes the first test but truncates to 0, so it is tested
    // again: 300.7 gives 300, 0.5 gives -1.
    return ppi > 0 ? ppi : -1;
}

// Converts the image to separate 8-bit planes, describes them in a record, encodes the record into
// one memory buffer and writes that buffer to the stream in a single call. Returns 0 or a negative
// error.
KResult WriteLossless(const KImage *image, HKStream hStream) {
    const KInt32 layout = K_PIXEL_FORMAT_LAYOUT(image->PixelFormat);
    if (layout != 1 && layout != 3) return KSetError(KE_Argument);
    const bool rgb = layout == 3;
    // The record's Planes point into this copy's samples, so the copy has to live until the
    // encoder has returned.
    KObjectOwner copy;
    // Unlike the lossy path this converts every image, even one that is 8-bit gray already. The
    // record below has widths but no stride, so rows of exactly Width bytes are asked for; default
    // rows are padded to 4 bytes, which would make a row of 5 samples take 8.
    if (KResult r = KImageCreateFromImage(rgb ? K_PIXEL_FORMAT_PLANAR_RGB : K_PIXEL_FORMAT_GRAYSCALE, image->Width,
                                          reinterpret_cast<HKImage>(const_cast<KImage *>(image)), copy.Out());
        r < 0)
        return r;
    void *planes[K_IMAGE_MAX_PLANES] = {};
    if (KResult r = KImageGetPlanes(copy.Get(), planes); r < 0) return r;

    // Zeroed, so fields not set below stay 0. There is no return between here and
    // FreeImageDataRecord; one added there would have to free the record as well.
    auto *record = static_cast<ImageDataRecord *>(KHeapCAlloc(1, sizeof(ImageDataRecord)));
    if (!record) return KSetError(KE_OutOfMemory);
    const KInt32 components = rgb ? 3 : 1;
    record->Width = static_cast<int32_t>(image->Width);
    record->Height = static_cast<int32_t>(image->Height);
    // Bits over all components of a pixel: 24 for RGB, 8 for gray.
    record->PixelDepth = 8 * components;
    record->Ppi = LosslessPpi(image->HorzResolution, image->VertResolution);
    record->Interleave = 0;
    record->ComponentCount = components;
    record->ComponentDepth = 8;
    // Every component is stored at full size: factors of 1 mean no subsampling, so the sample
    // counts equal the image's size. A point transform of 0 drops no low bits, which lossless
    // coding depends on.
    for (KInt32 i = 0; i < components; ++i) {
        record->HorizontalFactors[i] = 1;
        record->VerticalFactors[i] = 1;
        record->SampleWidths[i] = record->Width;
        record->SampleHeights[i] = record->Height;
        record->PointTransforms[i] = 0;
        record->Predictors[i] = kLosslessPredictor;
        record->Planes[i] = static_cast<uint8_t *>(planes[i]);
    }
    uint8_t *output = nullptr;
    int32_t length = 0;
    const int encoded = JpeglEncodeToMemory(&output, &length, record, nullptr);
    // Freed before the result is looked at, so that success and failure both release the record.
    FreeImageDataRecord(record, 0);
    if (encoded != 0) return KSetError(KE_Failed, L"Failed to encode image");
    // The result is kept rather than returned at once, so the encoder's buffer is freed even when
    // the stream refuses the data.
    const KResult written = KStreamWrite(hStream, output, static_cast<KSizeType>(length));
    KHeapFree(output);
    // A positive result of the stream write is turned into 0.
    return written < 0 ? written : 0;
}

// Whether the image holds exactly the samples the lossy coder takes: 8-bit
// gray or RGB (`format`) over the whole 0 .. 255 range of every channel.
bool CodedAsItIs(const KImage *image, KPixelFormat format) {
    if (image->PixelFormat != format) return false;
    // Either pointer may be null, which counts as the full range on that side.
    const auto *minimum = static_cast<const KByte *>(image->MinValue);
    const auto *maximum = static_cast<const KByte *>(image->MaxValue);
    // One differing byte is enough to ask for a conversion: a gray image whose minimum is 16
    // instead of 0 is not coded as it is.
    for (size_t i = 0; i < K_PIXEL_FORMAT_VALUE_SIZE(format); ++i)
        if ((minimum && minimum[i] != 0) || (maximum && maximum[i] != 0xFF)) return false;
    return true;
}

// Brings the image to 8-bit gray or RGB where needed and hands it to the library encoder, which
// writes to the stream itself. Layouts other than 1 and 3 are refused before any conversion.
KResult WriteLossy(const KImage *image, KInt32 quality, HKStream hStream) {
    const KInt32 layout = K_PIXEL_FORMAT_LAYOUT(image->PixelFormat);
    if (layout != 1 && layout != 3) return KSetError(KE_Argument);
    const KPixelFormat format = layout == 3 ? K_PIXEL_FORMAT_RGB : K_PIXEL_FORMAT_GRAYSCALE;
    HKImage source = reinterpret_cast<HKImage>(const_cast<KImage *>(image));
    // Other images are coded from a converted copy; the coder only reads the
    // image, so one already in its format is coded as it is.
    KObjectOwner copy;
    if (!CodedAsItIs(image, format)) {
        if (KResult r = KImageCreateFromImage(format, 0, source, copy.Out()); r < 0) return r;
        // Only borrowed: the copy keeps ownership and lives until the function returns, after the
        // encoder is done with it.
        source = copy.Get();
    }
    // The resolutions come from the caller's image, not from the converted copy.
    return KJpegLibEncode(source, quality, image->HorzResolution, image->VertResolution, hStream);
}

// The dot belongs to the match and case does not: ".JPL" is lossless, "jpl" is not. A null
// extension means lossy.
bool IsLosslessExtension(const KWChar *szExtension) {
    if (!szExtension) return false;
    // Starts as "not equal", so a comparison that fails without setting it cannot pass for a
    // match.
    KInt32 order = 1;
    return KStringCompareW(szExtension, L".jpl", kscIgnoreCase, &order) >= 0 && order == 0;
}

// The registry entries receive an extension instead of options; this turns it into them.
// Everything but ".jpl" gives lossy coding at the default quality.
KJpegInfo SlotInfo(const KWChar *szExtension) {
    return KJpegInfo{IsLosslessExtension(szExtension) ? 1 : 0, kDefaultQuality};
}

// Ties the reader, the check and the writer below to the shared memory, file and image-file entry
// points, so those public functions only forward to it.
const KCodecEntries<KJpegImageInfo, KJpegInfo> kEntries(KJpegReadImage, KJpegIsImageCompatible, KJpegWriteImage,
                                                        KImageFormatGetJpeg);

}  // namespace

extern "C" {

// ---- cores ------------------------------------------------------------------

KResult KJpegWriteImage(HKImage hImage, const KJpegInfo *pInfo, HKStream hStream) {
    KErrorClear();
    if (!hImage || !pInfo || !hStream) return KSetError(KE_ArgumentNull);
    // Has to come before the cast below, which reads the handle as a KImage.
    if (!KObjectHasType(KImageTypeOf(), hImage)) return KSetError(KE_Argument);
    const KImage *image = reinterpret_cast<const KImage *>(hImage);
    // Quality is used by the lossy branch only.
    return pInfo->Lossless ? WriteLossless(image, hStream) : WriteLossy(image, pInfo->Quality, hStream);
}

// The reader behind every load and info function here. Both outputs are written only after the
// decoder succeeds, so on failure *pInfo and *pHImage keep what they held. pHImage is required
// even when infoOnly is set, while pInfo may be null.
KResult KJpegReadImage(HKStream hStream, KUInt32 flags, KJpegImageInfo *pInfo, KBool infoOnly, HKImage *pHImage) {
    (void)flags;
    KErrorClear();
    if (!hStream || !pHImage) return KSetError(KE_ArgumentNull);
    KUInt32 width = 0;
    KUInt32 height = 0;
    HKImage image = nullptr;
    if (KResult r = KJpegLibDecode(hStream, infoOnly != 0, &width, &height, &image); r < 0) return r;
    if (pInfo) {
        pInfo->Width = width;
        pInfo->Height = height;
    }
    *pHImage = image;
    return 0;
}

// ---- options and check --------------------------------------------------------

KResult KJpegGetDefaultInfo(HKImage hImage, KJpegInfo *pInfo) {
    KErrorClear();
    // The handle is only tested for null; the defaults are the same for every image.
    if (!hImage || !pInfo) return KSetError(KE_ArgumentNull);
    *pInfo = KJpegInfo{0, kDefaultQuality};
    return 0;
}

KResult KJpegGetDefaultLosslessInfo(HKImage hImage, KJpegInfo *pInfo) {
    KErrorClear();
    if (!hImage || !pInfo) return KSetError(KE_ArgumentNull);
    *pInfo = KJpegInfo{1, kDefaultQuality};
    return 0;
}

// An image or option that does not fit is reported as a negative result, not as KFalse: *pValue is
// written only on success, and then as KTrue.
KResult KJpegIsImageCompatible(HKImage hImage, const KJpegInfo *pInfo, KBool *pValue) {
    KErrorClear();
    if (!hImage || !pInfo || !pValue) return KSetError(KE_ArgumentNull);
    if (KResult r = KCodecCheckImageShape(hImage); r < 0) return r;
    // Applies to lossless options as well, although that writer ignores the quality: 1 and 100
    // pass, 0 and 101 do not.
    if (pInfo->Quality < 1 || pInfo->Quality > 100) return KSetError(KE_Argument);
    *pValue = KTrue;
    return 0;
}

// ---- registry entries -------------------------------------------------------

KResult KJpegFormatLoadImage(HKStream hStream, void *state, HKImage *pHImage) {
    (void)state;
    return KJpegReadImage(hStream, 0, nullptr, KFalse, pHImage);
}

// Derives its options from the extension through SlotInfo exactly as KJpegFormatSaveImage does, so
// the check and the save judge the same mode. Keep the two alike.
KResult KJpegFormatCanSaveImage(HKImage hImage, const KWChar *szExtension, KBool *pValue) {
    const KJpegInfo info = SlotInfo(szExtension);
    return KJpegIsImageCompatible(hImage, &info, pValue);
}

KResult KJpegFormatSaveImage(HKImage hImage, const KWChar *szExtension, HKStream hStream) {
    const KJpegInfo info = SlotInfo(szExtension);
    return KJpegWriteImage(hImage, &info, hStream);
}

// ---- reading ----------------------------------------------------------------

KResult KJpegReadInfoFromStream(HKStream hStream, KUInt32 flags, KJpegImageInfo *pInfo) {
    return kEntries.ReadInfoFromStream(hStream, flags, pInfo);
}

KResult KJpegReadInfoFromMemory(const void *pBuffer, KSizeType bufferSize, KUInt32 flags, KJpegImageInfo *pInfo) {
    return kEntries.ReadInfoFromMemory(pBuffer, bufferSize, flags, pInfo);
}

KResult KJpegReadInfoFromFileW(const KWChar *szFileName, KUInt32 flags, KJpegImageInfo *pInfo) {
    return kEntries.ReadInfoFromFile(KFileStreamOpenReadW, szFileName, flags, pInfo);
}

KResult KJpegReadInfoFromFileA(const char *szFileName, KUInt32 flags, KJpegImageInfo *pInfo) {
    return kEntries.ReadInfoFromFile(KFileStreamOpenReadA, szFileName, flags, pInfo);
}

// A caller's stream needs no opening or wrapping, so this goes straight to the core instead of
// through kEntries.
KResult KJpegLoadImageFromStreamEx(HKStream hStream, KUInt32 flags, KJpegImageInfo *pInfo, HKImage *pHImage) {
    return KJpegReadImage(hStream, flags, pInfo, KFalse, pHImage);
}

KResult KJpegLoadImageFromStream(HKStream hStream, HKImage *pHImage) {
    return KJpegReadImage(hStream, 0, nullptr, KFalse, pHImage);
}

KResult KJpegLoadImageFromMemoryEx(const void *pBuffer, KSizeType bufferSize, KUInt32 flags, KJpegImageInfo *pInfo,
                                   HKImage *pHImage) {
    return kEntries.LoadFromMemory(pBuffer, bufferSize, flags, pInfo, pHImage);
}

KResult KJpegLoadImageFromMemory(const void *pBuffer, KSizeType bufferSize, HKImage *pHImage) {
    return KJpegLoadImageFromMemoryEx(pBuffer, bufferSize, 0, nullptr, pHImage);
}

// The wide and narrow file functions differ only in the opener they pass along with the name.
KResult KJpegLoadImageFromFileExW(const KWChar *szFileName, KUInt32 flags, KJpegImageInfo *pInfo, HKImage *pHImage) {
    return kEntries.LoadFromFile(KFileStreamOpenReadW, szFileName, flags, pInfo, pHImage);
}

KResult KJpegLoadImageFromFileW(const KWChar *szFileName, HKImage *pHImage) {
    return KJpegLoadImageFromFileExW(szFileName, 0, nullptr, pHImage);
}

KResult KJpegLoadImageFromFileExA(const char *szFileName, KUInt32 flags, KJpegImageInfo *pInfo, HKImage *pHImage) {
    return kEntries.LoadFromFile(KFileStreamOpenReadA, szFileName, flags, pInfo, pHImage);
}

KResult KJpegLoadImageFromFileA(const char *szFileName, HKImage *pHImage) {
    return KJpegLoadImageFromFileExA(szFileName, 0, nullptr, pHImage);
}

KResult KJpegImageFileReadInfo(HKImageFile hImageFile, KUInt32 flags, KJpegImageInfo *pInfo, KBool *pFound) {
    return kEntries.ImageFileReadInfo(hImageFile, flags, pInfo, pFound);
}

KResult KJpegImageFileReadImage(HKImageFile hImageFile, KUInt32 flags, KJpegImageInfo *pInfo, HKImage *pHImage) {
    return kEntries.ImageFileReadImage(hImageFile, flags, pInfo, pHImage);
}

// ---- writing ----------------------------------------------------------------

KResult KJpegSaveImageToStreamEx(HKImage hImage, const KJpegInfo *pInfo, HKStream hStream) {
    return kEntries.SaveToStream(hImage, pInfo, hStream);
}

// The quality is passed on as given, without clamping.
KResult KJpegSaveImageToStream(HKImage hImage, KInt32 quality, HKStream hStream) {
    const KJpegInfo info = {0, quality};
    return KJpegSaveImageToStreamEx(hImage, &info, hStream);
}

KResult KJpegSaveImageToStreamLossless(HKImage hImage, HKStream hStream) {
    const KJpegInfo info = {1, kDefaultQuality};
    return KJpegSaveImageToStreamEx(hImage, &info, hStream);
}

KResult KJpegSaveImageToMemoryEx(HKImage hImage, const KJpegInfo *pInfo, void **ppBuffer, KSizeType *pBufferSize) {
    return kEntries.SaveToMemory(hImage, pInfo, ppBuffer, pBufferSize);
}

KResult KJpegSaveImageToMemory(HKImage hImage, KInt32 quality, void **ppBuffer, KSizeType *pBufferSize) {
    const KJpegInfo info = {0, quality};
    return KJpegSaveImageToMemoryEx(hImage, &info, ppBuffer, pBufferSize);
}

KResult KJpegSaveImageToMemoryLossless(HKImage hImage, void **ppBuffer, KSizeType *pBufferSize) {
    const KJpegInfo info = {1, kDefaultQuality};
    return KJpegSaveImageToMemoryEx(hImage, &info, ppBuffer, pBufferSize);
}

// The wide and narrow versions make the same SaveToFile call; the type of the file name selects
// the variant.
KResult KJpegSaveImageToFileExW(HKImage hImage, const KJpegInfo *pInfo, const KWChar *szFileName) {
    return kEntries.SaveToFile(hImage, pInfo, szFileName);
}

KResult KJpegSaveImageToFileW(HKImage hImage, KInt32 quality, const KWChar *szFileName) {
    const KJpegInfo info = {0, quality};
    return KJpegSaveImageToFileExW(hImage, &info, szFileName);
}

KResult KJpegSaveImageToFileLosslessW(HKImage hImage, const KWChar *szFileName) {
    const KJpegInfo info = {1, kDefaultQuality};
    return KJpegSaveImageToFileExW(hImage, &info, szFileName);
}

KResult KJpegSaveImageToFileExA(HKImage hImage, const KJpegInfo *pInfo, const char *szFileName) {
    return kEntries.SaveToFile(hImage, pInfo, szFileName);
}

KResult KJpegSaveImageToFileA(HKImage hImage, KInt32 quality, const char *szFileName) {
    const KJpegInfo info = {0, quality};
    return KJpegSaveImageToFileExA(hImage, &info, szFileName);
}

KResult KJpegSaveImageToFileLosslessA(HKImage hImage, const char *szFileName) {
    const KJpegInfo info = {1, kDefaultQuality};
    return KJpegSaveImageToFileExA(hImage, &info, szFileName);
}

}  // extern "C"

// The public load and save functions shared by every codec unit, and the
// small helpers the units share: each unit has a reader core over a stream,
// a compatibility check and a writer core, and the functions over streams,
// memory, files and image files are the same around them. A unit keeps one
// KCodecEntries record and each of its public functions calls the member of
// the same name; every member clears the error record first, as the public
// functions promise.
#ifndef K_CODECS_CODEC_ENTRIES_HPP
#define K_CODECS_CODEC_ENTRIES_HPP

#include "KFileStream.h"
#include "KImageFile.h"
#include "KMemoryStream.h"
#include "KPixelFormat.h"
#include "KSaveFile.hpp"
#include "internal/KCheck.hpp"
#include "internal/KOwners.hpp"

namespace Vantor::Internal {

// The image checks every codec's compatibility test starts with: width and
// height below 2^31 and a pixel format with a layout, else -6. A failing
// getter is passed on. Does not clear the error record.
inline KResult KCodecCheckImageShape(HKImage hImage) {
    KPixelFormat format = 0;
    KUInt32 width = 0;
    KUInt32 height = 0;
    if (KResult r = KImageGetPixelFormat(hImage, &format); r < 0) return r;
    if (KResult r = KImageGetWidth(hImage, &width); r < 0) return r;
    if (KResult r = KImageGetHeight(hImage, &height); r < 0) return r;
    if (width >= 0x80000000u || height >= 0x80000000u || K_PIXEL_FORMAT_LAYOUT(format) == 0)
        return KSetError(KE_NotSupported);
    return 0;
}

// The exponent of the largest power of two not above `value` (0 for 1 and
// below): a pixel format's bits-per-channel and palette codes from the bits
// of a sample or of a palette index.
inline KInt32 Log2(KInt32 value) {
    KInt32 exponent = 0;
    while (value > 1) {
        value >>= 1;
        ++exponent;
    }
    return exponent;
}

// The entries of one codec unit, made from its three cores and the getter of
// its format record.
template <typename ImageInfo, typename SaveInfo>
class KCodecEntries {
public:
    using ReadCore = KResult (*)(HKStream hStream, KUInt32 flags, ImageInfo *pInfo, KBool infoOnly,
                                 HKImage *pHImage);
    using CompatibleCore = KResult (*)(HKImage hImage, const SaveInfo *pInfo, KBool *pValue);
    using WriteCore = KResult (*)(HKImage hImage, const SaveInfo *pInfo, HKStream hStream);
    using FormatGetter = KResult (*)(HKImageFormat *pValue);
    template <typename Char>
    using OpenRead = KResult (*)(const Char *szPath, HKStream *pHStream);

    constexpr KCodecEntries(ReadCore read, CompatibleCore isCompatible, WriteCore write, FormatGetter getFormat)
        : read_(read), isCompatible_(isCompatible), write_(write), getFormat_(getFormat) {}

    // ---- reading the header only (pInfo required) ----

    KResult ReadInfoFromStream(HKStream hStream, KUInt32 flags, ImageInfo *pInfo) const {
        KErrorClear();
        return ReadInfo(pInfo, [&](HKImage *image) { return read_(hStream, flags, pInfo, KTrue, image); });
    }

    KResult ReadInfoFromMemory(const void *pBuffer, KSizeType size, KUInt32 flags, ImageInfo *pInfo) const {
        KErrorClear();
        return ReadInfo(pInfo, [&](HKImage *image) { return ReadMemory(pBuffer, size, flags, pInfo, KTrue, image); });
    }

    template <typename Char>
    KResult ReadInfoFromFile(OpenRead<Char> open, const Char *szPath, KUInt32 flags, ImageInfo *pInfo) const {
        KErrorClear();
        return ReadInfo(pInfo, [&](HKImage *image) { return ReadFile(open, szPath, flags, pInfo, KTrue, image); });
    }

    // ---- reading the whole image (pInfo may be null) ----

    KResult LoadFromMemory(const void *pBuffer, KSizeType size, KUInt32 flags, ImageInfo *pInfo,
                           HKImage *pHImage) const {
        KErrorClear();
        if (!pHImage) return KSetError(KE_ArgumentNull);
        return ReadMemory(pBuffer, size, flags, pInfo, KFalse, pHImage);
    }

    template <typename Char>
    KResult LoadFromFile(OpenRead<Char> open, const Char *szPath, KUInt32 flags, ImageInfo *pInfo,
                         HKImage *pHImage) const {
        KErrorClear();
        if (!pHImage) return KSetError(KE_ArgumentNull);
        return ReadFile(open, szPath, flags, pInfo, KFalse, pHImage);
    }

    // ---- image files opened with this unit's format record ----

    KResult ImageFileReadInfo(HKImageFile hImageFile, KUInt32 flags, ImageInfo *pInfo, KBool *pFound) const {
        KErrorClear();
        if (!hImageFile || !pInfo || !pFound) return KSetError(KE_ArgumentNull);
        return ImageFileRead(hImageFile, flags, pInfo, KTrue, pFound, nullptr);
    }

    KResult ImageFileReadImage(HKImageFile hImageFile, KUInt32 flags, ImageInfo *pInfo, HKImage *pHImage) const {
        KErrorClear();
        if (!hImageFile || !pHImage) return KSetError(KE_ArgumentNull);
        return ImageFileRead(hImageFile, flags, pInfo, KFalse, nullptr, pHImage);
    }

    // ---- writing: null arguments, then the compatibility check, then the core ----

    KResult SaveToStream(HKImage hImage, const SaveInfo *pOptions, HKStream hStream) const {
        KErrorClear();
        if (!hStream || !hImage) return KSetError(KE_ArgumentNull);
        if (KResult r = CheckCompatible(hImage, pOptions); r < 0) return r;
        return write_(hImage, pOptions, hStream);
    }

    KResult SaveToMemory(HKImage hImage, const SaveInfo *pOptions, void **ppBuffer, KSizeType *pSize) const {
        KErrorClear();
        if (!ppBuffer || !pSize || !hImage) return KSetError(KE_ArgumentNull);
        if (KResult r = CheckCompatible(hImage, pOptions); r < 0) return r;
        KObjectOwner stream;
        if (KResult r = KMemoryStreamCreate(stream.Out()); r < 0) return r;
        if (KResult r = write_(hImage, pOptions, stream.Get()); r < 0) return r;
        return KMemoryStreamDetachBuffer(stream.Get(), ppBuffer, pSize);
    }

    // The file takes the image's bytes only once all of them were written;
    // a write that fails leaves what the file held (KSaveFile.hpp).
    template <typename Char>
    KResult SaveToFile(HKImage hImage, const SaveInfo *pOptions, const Char *szPath) const {
        KErrorClear();
        if (!hImage) return KSetError(KE_ArgumentNull);
        if (KResult r = CheckCompatible(hImage, pOptions); r < 0) return r;
        return KSaveFile(szPath, [&](HKStream hStream) { return write_(hImage, pOptions, hStream); });
    }

private:
    // Reads only the header into a required info record: `read` gets the
    // place for the image it makes, which is freed at once.
    template <typename Read>
    static KResult ReadInfo(ImageInfo *pInfo, Read read) {
        if (!pInfo) return KSetError(KE_ArgumentNull);
        HKImage image = nullptr;
        const KResult r = read(&image);
        KObjectFree(image);
        return r;
    }

    KResult ReadMemory(const void *pBuffer, KSizeType size, KUInt32 flags, ImageInfo *pInfo, KBool infoOnly,
                       HKImage *pHImage) const {
        KObjectOwner stream;
        if (KResult r = KMemoryStreamCreateFromBuffer(pBuffer, size, stream.Out()); r < 0) return r;
        return read_(stream.Get(), flags, pInfo, infoOnly, pHImage);
    }

    template <typename Char>
    KResult ReadFile(OpenRead<Char> open, const Char *szPath, KUInt32 flags, ImageInfo *pInfo, KBool infoOnly,
                     HKImage *pHImage) const {
        KObjectOwner stream;
        if (KResult r = open(szPath, stream.Out()); r < 0) return r;
        return read_(stream.Get(), flags, pInfo, infoOnly, pHImage);
    }

    // The file must have been opened with this unit's format and be open;
    // its read-once flag lets the first call read and every later call report
    // nothing. found (may be null) becomes 1 when something was read.
    KResult ImageFileRead(HKImageFile hImageFile, KUInt32 flags, ImageInfo *pInfo, KBool infoOnly, KBool *pFound,
                          HKImage *pHImage) const {
        if (!KObjectHasType(KImageFileTypeOf(), hImageFile)) return KSetError(KE_Argument);
        auto *file = reinterpret_cast<KImageFile *>(hImageFile);
        HKImageFormat format = nullptr;
        getFormat_(&format);
        if (file->Format != format) return KSetError(KE_Argument);
        if (!file->IsOpen) return KSetError(KE_InvalidOperation);
        if (pHImage) *pHImage = nullptr;
        if (pFound) *pFound = KFalse;
        auto *readOnce = static_cast<KUInt32 *>(file->State);
        if (!readOnce) return KSetError(KE_InvalidOperation);
        if (*readOnce) return 0;
        *readOnce = 1;
        HKImage image = nullptr;
        if (KResult r = read_(file->Stream, flags, pInfo, infoOnly, &image); r < 0) return r;
        if (pHImage) {
            *pHImage = image;
        } else {
            KObjectFree(image);
        }
        if (pFound) *pFound = KTrue;
        return 0;
    }

    // Its failure is passed on; a false answer gives -10.
    KResult CheckCompatible(HKImage hImage, const SaveInfo *pOptions) const {
        KBool compatible = KFalse;
        if (KResult r = isCompatible_(hImage, pOptions, &compatible); r < 0) return r;
        return compatible ? 0 : KSetError(KE_Argument);
    }

    ReadCore read_;
    CompatibleCore isCompatible_;
    WriteCore write_;
    FormatGetter getFormat_;
};

}  // namespace Vantor::Internal

#endif

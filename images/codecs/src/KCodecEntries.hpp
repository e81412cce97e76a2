// The public load and save functions shared by every codec unit: each unit
// has a reader core over a stream, a compatibility check and a writer core,
// and the functions over streams, memory, files and image files are the same
// around them. These helpers do not clear the error record: the public
// function that calls them does that first.
#ifndef K_CODECS_CODEC_ENTRIES_HPP
#define K_CODECS_CODEC_ENTRIES_HPP

#include "KFileStream.h"
#include "KImageFile.h"
#include "KMemoryStream.h"
#include "core/internal/KCheck.hpp"

namespace Vantor::Internal {

// The three cores of a codec unit.
template <typename ImageInfo, typename SaveInfo>
struct KCodecCores {
    KResult (*Read)(HKStream hStream, KUInt32 flags, ImageInfo *pInfo, KBool infoOnly, HKImage *pHImage);
    KResult (*IsCompatible)(HKImage hImage, const SaveInfo *pInfo, KBool *pValue);
    KResult (*Write)(HKImage hImage, const SaveInfo *pInfo, HKStream hStream);
};

// Owns a stream handle for the length of one call.
class KStreamHolder {
public:
    KStreamHolder() = default;
    KStreamHolder(const KStreamHolder &) = delete;
    KStreamHolder &operator=(const KStreamHolder &) = delete;
    ~KStreamHolder() { KObjectFree(stream_); }
    HKStream *Out() { return &stream_; }
    HKStream Get() const { return stream_; }

private:
    HKStream stream_ = nullptr;
};

// ---- reading ----------------------------------------------------------------

template <typename ImageInfo, typename SaveInfo>
KResult KCodecReadFromMemory(const KCodecCores<ImageInfo, SaveInfo> &cores, const void *pBuffer, KSizeType size,
                             KUInt32 flags, ImageInfo *pInfo, KBool infoOnly, HKImage *pHImage) {
    KStreamHolder stream;
    if (KResult r = KMemoryStreamCreateFromBuffer(pBuffer, size, stream.Out()); r < 0) return r;
    return cores.Read(stream.Get(), flags, pInfo, infoOnly, pHImage);
}

template <typename ImageInfo, typename SaveInfo, typename Char>
KResult KCodecReadFromFile(const KCodecCores<ImageInfo, SaveInfo> &cores,
                           KResult (*open)(const Char *, HKStream *), const Char *szPath, KUInt32 flags,
                           ImageInfo *pInfo, KBool infoOnly, HKImage *pHImage) {
    KStreamHolder stream;
    if (KResult r = open(szPath, stream.Out()); r < 0) return r;
    return cores.Read(stream.Get(), flags, pInfo, infoOnly, pHImage);
}

// Reads only the header into a required info record.
template <typename ImageInfo, typename Source>
KResult KCodecReadInfo(ImageInfo *pInfo, Source read) {
    if (!pInfo) return KSetError(KE_ArgumentNull);
    HKImage image = nullptr;
    const KResult r = read(pInfo, &image);
    KObjectFree(image);
    return r;
}

// The image-file steps: the file must have been opened with `format` and be
// open; its read-once flag lets the first call read and every later call
// report nothing. found (may be null) becomes 1 when something was read.
template <typename ImageInfo, typename SaveInfo>
KResult KCodecImageFileRead(const KCodecCores<ImageInfo, SaveInfo> &cores, HKImageFormat format,
                            HKImageFile hImageFile, KUInt32 flags, ImageInfo *pInfo, KBool infoOnly, KBool *pFound,
                            HKImage *pHImage) {
    if (!KObjectHasType(KImageFileTypeOf(), hImageFile)) return KSetError(KE_Argument);
    auto *file = reinterpret_cast<KImageFile *>(hImageFile);
    if (file->Format != format) return KSetError(KE_Argument);
    if (!file->IsOpen) return KSetError(KE_InvalidOperation);
    if (pHImage) *pHImage = nullptr;
    if (pFound) *pFound = KFalse;
    auto *readOnce = static_cast<KUInt32 *>(file->State);
    if (!readOnce) return KSetError(KE_InvalidOperation);
    if (*readOnce) return 0;
    *readOnce = 1;
    HKImage image = nullptr;
    if (KResult r = cores.Read(file->Stream, flags, pInfo, infoOnly, &image); r < 0) return r;
    if (pHImage) {
        *pHImage = image;
    } else {
        KObjectFree(image);
    }
    if (pFound) *pFound = KTrue;
    return 0;
}

// ---- writing ----------------------------------------------------------------

// The compatibility check of every save: its failure is passed on, a false
// answer gives -10.
template <typename ImageInfo, typename SaveInfo>
KResult KCodecCheck(const KCodecCores<ImageInfo, SaveInfo> &cores, HKImage hImage, const SaveInfo *pOptions) {
    KBool compatible = KFalse;
    if (KResult r = cores.IsCompatible(hImage, pOptions, &compatible); r < 0) return r;
    return compatible ? 0 : KSetError(KE_Argument);
}

template <typename ImageInfo, typename SaveInfo>
KResult KCodecSaveToStream(const KCodecCores<ImageInfo, SaveInfo> &cores, HKImage hImage, const SaveInfo *pOptions,
                           HKStream hStream) {
    if (!hStream || !hImage) return KSetError(KE_ArgumentNull);
    if (KResult r = KCodecCheck(cores, hImage, pOptions); r < 0) return r;
    return cores.Write(hImage, pOptions, hStream);
}

template <typename ImageInfo, typename SaveInfo>
KResult KCodecSaveToMemory(const KCodecCores<ImageInfo, SaveInfo> &cores, HKImage hImage, const SaveInfo *pOptions,
                           void **ppBuffer, KSizeType *pSize) {
    if (!ppBuffer || !pSize || !hImage) return KSetError(KE_ArgumentNull);
    if (KResult r = KCodecCheck(cores, hImage, pOptions); r < 0) return r;
    KStreamHolder stream;
    if (KResult r = KMemoryStreamCreate(stream.Out()); r < 0) return r;
    if (KResult r = cores.Write(hImage, pOptions, stream.Get()); r < 0) return r;
    return KMemoryStreamDetachBuffer(stream.Get(), ppBuffer, pSize);
}

// The file is created (or emptied) before the image is written; a write that
// fails leaves it with what was written.
template <typename ImageInfo, typename SaveInfo, typename Char>
KResult KCodecSaveToFile(const KCodecCores<ImageInfo, SaveInfo> &cores,
                         KResult (*create)(const Char *, KFileMode, HKStream *), HKImage hImage,
                         const SaveInfo *pOptions, const Char *szPath) {
    if (!hImage) return KSetError(KE_ArgumentNull);
    if (KResult r = KCodecCheck(cores, hImage, pOptions); r < 0) return r;
    KStreamHolder stream;
    if (KResult r = create(szPath, kfmCreate, stream.Out()); r < 0) return r;
    if (KResult r = cores.Write(hImage, pOptions, stream.Get()); r < 0) return r;
    return KStreamClose(stream.Get());
}

}  // namespace Vantor::Internal

#endif

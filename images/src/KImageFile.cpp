// Image files, and the load, open and save functions of the formats over
// streams, memory and files, with the by-name forms that choose the format.
#include "KImageFormatInternal.hpp"

#include "KFileStream.h"
#include "KMemory.h"
#include "KMemoryStream.h"

using namespace Vantor::Internal;

namespace {

const KType kImageFileType = {
    L"KImageFile", KObjectTypeOf, KFalse, sizeof(KImageFile), 0, KImageFileDispose, 0, nullptr, nullptr, nullptr,
};

KImageFile *FileCast(HKImageFile handle) { return reinterpret_cast<KImageFile *>(handle); }

KResult CheckFile(HKImageFile hImageFile) { return KCheckHandle(hImageFile, &kImageFileType, L"hImageFile"); }

KResult CheckFormat(HKImageFormat hImageFormat) {
    return KCheckHandle(hImageFormat, &g_imageFormatType, L"hImageFormat");
}

// Frees a stream that the caller of an open made itself.
void ReleaseStream(HKStream stream) {
    if (stream) KObjectFree(stream);
}

// Opening: the common core of KImageFileOpen and the opening functions; it
// does not clear the error.
KResult OpenImageFile(HKImageFormat hImageFormat, HKStream hStream, KBool ownsStream, HKImageFile *pHImageFile) {
    if (pHImageFile) *pHImageFile = nullptr;
    if (!hImageFormat || !hStream || !pHImageFile) return KSetError(KE_ArgumentNull);
    if (!KObjectHasType(&g_imageFormatType, hImageFormat)) return KSetArgWrongType(L"hImageFormat");
    KImageFormat *format = KImageFormatCast(hImageFormat);
    if (!format->Load) return KSetError(KE_NotSupported);

    HKObject object = nullptr;
    if (KResult r = KObjectCreate(&kImageFileType, &object); r < 0) return KFormatPass(r);
    KImageFile *file = FileCast(object);
    file->IsOpen = 1;
    file->Format = hImageFormat;
    file->Stream = hStream;
    file->OwnsStream = 0;  // set only once opening has succeeded

    KResult result = 0;
    if (format->Open) {
        result = format->Open(hStream, &file->State);
    } else {
        result = KCAlloc(4, &file->State);
    }
    if (result < 0) {
        // No state exists: the close entry must not run, and the stream
        // stays the caller's.
        file->State = nullptr;
        KObjectFree(object);
        return KFormatPass(result);
    }
    file->OwnsStream = ownsStream ? 1 : 0;
    *pHImageFile = object;
    return 0;
}

KResult ReadImage(KImageFile *file, HKImage *pHImage) {
    const KImageFormat *format = KImageFormatCast(file->Format);
    if (!format->Open) {
        auto *readOnce = static_cast<KUInt32 *>(file->State);
        if (*readOnce) {
            *pHImage = nullptr;
            return 0;
        }
        *readOnce = 1;
    }
    HKImage image = nullptr;
    if (KResult r = format->Load(file->Stream, file->State, &image); r < 0) return KFormatPass(r);
    *pHImage = image;
    return 0;
}

// Opens an image file over a stream made here; the stream is released when
// the opening fails.
KResult OpenOverOwnStream(HKImageFormat hImageFormat, HKStream stream, HKImageFile *pHImageFile) {
    KResult r = OpenImageFile(hImageFormat, stream, KTrue, pHImageFile);
    if (r < 0) ReleaseStream(stream);
    return r;
}

// The checks that precede making a stream for an open or a load.
KResult CheckOpenable(HKImageFormat hImageFormat, void *pOut) {
    if (KResult r = CheckFormat(hImageFormat)) return r;
    if (!pOut) return KSetError(KE_ArgumentNull);
    if (!KImageFormatCast(hImageFormat)->Load) return KSetError(KE_NotSupported);
    return 0;
}

KResult OpenFromMemory(HKImageFormat hImageFormat, const void *pBuffer, KSizeType bufferSize,
                       HKImageFile *pHImageFile) {
    if (KResult r = CheckOpenable(hImageFormat, pHImageFile)) return r;
    HKStream stream = nullptr;
    if (KResult r = KMemoryStreamCreateFromBufferEx(const_cast<void *>(pBuffer), bufferSize, KFalse, KFalse, KTrue,
                                                    &stream);
        r < 0)
        return KFormatPass(r);
    return OpenOverOwnStream(hImageFormat, stream, pHImageFile);
}

template <typename Char>
KResult OpenFromFile(HKImageFormat hImageFormat, const Char *szFileName, HKImageFile *pHImageFile,
                     KResult (*openRead)(const Char *, HKStream *)) {
    if (KResult r = CheckOpenable(hImageFormat, pHImageFile)) return r;
    HKStream stream = nullptr;
    if (KResult r = openRead(szFileName, &stream); r < 0) return KFormatPass(r);
    return OpenOverOwnStream(hImageFormat, stream, pHImageFile);
}

// Reads the first image of an open image file and releases the file.
KResult LoadFirstAndRelease(HKImageFile hImageFile, HKImage *pHImage) {
    HKImage image = nullptr;
    KResult r = ReadImage(FileCast(hImageFile), &image);
    KObjectFree(hImageFile);
    if (r < 0) return r;
    if (!image) return KSetError(KE_Argument);
    *pHImage = image;
    return 0;
}

// ---- saving ---------------------------------------------------------------

KResult CheckCanSave(const KImageFormat &format, HKImage hImage, const KWChar *extension) {
    KBool flag = 1;
    if (format.CanSave) {
        if (KResult r = format.CanSave(hImage, extension, &flag); r < 0) return KFormatPass(r);
    }
    if (!flag) return KSetError(KE_Argument);
    return 0;
}

// The save check for one image.
KResult CheckSaveOne(const KImageFormat &format, HKImage hImage, const KWChar *extension) {
    if (!format.Save && !format.SaveSeveral) return KSetError(KE_NotSupported);
    if (!hImage) return KSetError(KE_ArgumentNull);
    return CheckCanSave(format, hImage, extension);
}

// The save check for several images.
KResult CheckSaveSeveral(const KImageFormat &format, KInt32 count, const HKImage *arImages,
                         const KWChar *extension) {
    if (count <= 0) return KSetError(KE_ArgumentOutOfRange);
    if (!arImages) return KSetError(KE_ArgumentNull);
    if (!(count == 1 && format.Save) && !format.SaveSeveral) return KSetError(KE_NotSupported);
    for (KInt32 i = 0; i < count; ++i) {
        if (!arImages[i]) return KSetError(KE_Argument);
        if (KResult r = CheckCanSave(format, arImages[i], extension)) return r;
    }
    return 0;
}

KResult WriteOne(const KImageFormat &format, HKImage hImage, const KWChar *extension, HKStream stream) {
    KResult r = format.Save ? format.Save(hImage, extension, stream)
                            : format.SaveSeveral(1, &hImage, extension, stream);
    return KFormatPass(r);
}

KResult WriteSeveral(const KImageFormat &format, KInt32 count, const HKImage *arImages, const KWChar *extension,
                     HKStream stream) {
    KResult r = format.SaveSeveral ? format.SaveSeveral(count, arImages, extension, stream)
                                   : format.Save(arImages[0], extension, stream);
    return KFormatPass(r);
}

// Writes through `write` into a new growable memory stream and hands its
// bytes out on success.
template <typename Write>
KResult SaveToMemory(void **ppBuffer, KSizeType *pBufferSize, Write write) {
    HKStream stream = nullptr;
    if (KResult r = KMemoryStreamCreate(&stream); r < 0) return KFormatPass(r);
    KResult r = write(stream);
    if (r >= 0) {
        void *buffer = nullptr;
        KSizeType size = 0;
        r = KMemoryStreamDetachBuffer(stream, &buffer, &size);
        if (r >= 0) {
            *ppBuffer = buffer;
            *pBufferSize = size;
        } else {
            KFormatPass(r);
        }
    }
    KObjectFree(stream);
    return r < 0 ? r : 0;
}

// The extension of a file name, released with the guard.
struct Extension {
    KWChar *Text = nullptr;
    ~Extension() { KFree(Text); }
};

template <typename Char>
KResult SaveOneToFile(HKImageFormat hImageFormat, HKImage hImage, const Char *szFileName,
                      KResult (*getExtension)(const Char *, KWChar **),
                      KResult (*create)(const Char *, KFileMode, HKStream *)) {
    if (KResult r = CheckFormat(hImageFormat)) return r;
    const KImageFormat &format = *KImageFormatCast(hImageFormat);
    Extension extension;
    if (KResult r = getExtension(szFileName, &extension.Text); r < 0) return KFormatPass(r);
    if (KResult r = CheckSaveOne(format, hImage, extension.Text)) return r;
    HKStream stream = nullptr;
    if (KResult r = create(szFileName, kfmCreate, &stream); r < 0) return KFormatPass(r);
    KResult r = WriteOne(format, hImage, extension.Text, stream);
    KObjectFree(stream);
    return r < 0 ? r : 0;
}

template <typename Char>
KResult SaveSeveralToFile(HKImageFormat hImageFormat, KInt32 count, const HKImage *arImages, const Char *szFileName,
                          KResult (*getExtension)(const Char *, KWChar **),
                          KResult (*create)(const Char *, KFileMode, HKStream *)) {
    if (KResult r = CheckFormat(hImageFormat)) return r;
    const KImageFormat &format = *KImageFormatCast(hImageFormat);
    Extension extension;
    if (KResult r = getExtension(szFileName, &extension.Text); r < 0) return KFormatPass(r);
    if (KResult r = CheckSaveSeveral(format, count, arImages, extension.Text)) return r;
    HKStream stream = nullptr;
    if (KResult r = create(szFileName, kfmCreate, &stream); r < 0) return KFormatPass(r);
    KResult r = WriteSeveral(format, count, arImages, extension.Text, stream);
    KObjectFree(stream);
    return r < 0 ? r : 0;
}

// Chooses a format by name when none is given; -6 when none matches.
template <typename Char>
KResult ChooseFormat(const Char *szFileName, KUInt32 flags, HKImageFormat *pFormat,
                     KResult (*select)(const Char *, KUInt32, HKImageFormat *)) {
    if (*pFormat) return 0;
    HKImageFormat chosen = nullptr;
    if (KResult r = select(szFileName, flags, &chosen); r < 0) return KFormatPass(r);
    if (!chosen) return KSetError(KE_NotSupported);
    *pFormat = chosen;
    return 0;
}

}  // namespace

extern "C" {

HKType KImageFileTypeOf(void) { return &kImageFileType; }

void KImageFileDispose(HKObject hObject) {
    KImageFile *file = FileCast(hObject);
    const KImageFormat *format = file->Format ? KImageFormatCast(file->Format) : nullptr;
    if (file->State) {
        if (format && format->Open) {
            if (format->Close) format->Close(file->State);
        } else {
            KFree(file->State);
        }
        file->State = nullptr;
    }
    if (file->OwnsStream && file->Stream) KObjectFree(file->Stream);
    file->Stream = nullptr;
    KObjectFreeBlock(hObject);
}

KResult KImageFileOpen(HKImageFormat hImageFormat, HKStream hStream, KBool ownsStream, HKImageFile *pHImageFile) {
    KErrorClear();
    return OpenImageFile(hImageFormat, hStream, ownsStream, pHImageFile);
}

KResult KImageFormatOpenFile(HKImageFormat hImageFormat, HKStream hStream, KBool ownsStream,
                             HKImageFile *pHImageFile) {
    KErrorClear();
    return OpenImageFile(hImageFormat, hStream, ownsStream, pHImageFile);
}

KResult KImageFileReadImage(HKImageFile hImageFile, HKImage *pHImage) {
    KErrorClear();
    if (KResult r = CheckFile(hImageFile)) return r;
    if (!pHImage) return KSetError(KE_ArgumentNull);
    KImageFile *file = FileCast(hImageFile);
    if (!file->IsOpen) return KSetError(KE_InvalidOperation);
    return ReadImage(file, pHImage);
}

KResult KImageFileClose(HKImageFile hImageFile) {
    KErrorClear();
    if (KResult r = CheckFile(hImageFile)) return r;
    KImageFile *file = FileCast(hImageFile);
    if (!file->IsOpen) return 0;
    if (file->OwnsStream) KStreamClose(file->Stream);
    file->IsOpen = 0;
    return 0;
}

KResult KImageFileGetFormat(HKImageFile hImageFile, HKImageFormat *pValue) {
    KErrorClear();
    if (KResult r = CheckFile(hImageFile)) return r;
    if (!pValue) return KSetArgNull(L"pValue");
    *pValue = FileCast(hImageFile)->Format;
    return 0;
}

KResult KImageFileIsOpen(HKImageFile hImageFile, KBool *pValue) {
    KErrorClear();
    if (KResult r = CheckFile(hImageFile)) return r;
    if (!pValue) return KSetArgNull(L"pValue");
    *pValue = FileCast(hImageFile)->IsOpen;
    return 0;
}

// ---- loading and opening through a format ------------------------------------

KResult KImageFormatLoadImageFromStream(HKImageFormat hImageFormat, HKStream hStream, HKImage *pHImage) {
    KErrorClear();
    if (!pHImage) return KSetError(KE_Argument);
    if (!hImageFormat || !hStream) return KSetError(KE_ArgumentNull);
    if (KResult r = CheckFormat(hImageFormat)) return r;
    HKImageFile file = nullptr;
    if (KResult r = OpenImageFile(hImageFormat, hStream, KFalse, &file); r < 0) return r;
    return LoadFirstAndRelease(file, pHImage);
}

KResult KImageFormatLoadImageFromMemory(HKImageFormat hImageFormat, const void *pBuffer, KSizeType bufferSize,
                                        HKImage *pHImage) {
    KErrorClear();
    if (!pHImage) return KSetError(KE_Argument);
    HKImageFile file = nullptr;
    if (KResult r = OpenFromMemory(hImageFormat, pBuffer, bufferSize, &file); r < 0) return r;
    return LoadFirstAndRelease(file, pHImage);
}

KResult KImageFormatLoadImageFromFileW(HKImageFormat hImageFormat, const KWChar *szFileName, HKImage *pHImage) {
    KErrorClear();
    if (!pHImage) return KSetError(KE_Argument);
    HKImageFile file = nullptr;
    if (KResult r = OpenFromFile<KWChar>(hImageFormat, szFileName, &file, KFileStreamOpenReadW); r < 0) return r;
    return LoadFirstAndRelease(file, pHImage);
}

KResult KImageFormatLoadImageFromFileA(HKImageFormat hImageFormat, const char *szFileName, HKImage *pHImage) {
    KErrorClear();
    if (!pHImage) return KSetError(KE_Argument);
    HKImageFile file = nullptr;
    if (KResult r = OpenFromFile<char>(hImageFormat, szFileName, &file, KFileStreamOpenReadA); r < 0) return r;
    return LoadFirstAndRelease(file, pHImage);
}

KResult KImageFormatOpenFileFromMemory(HKImageFormat hImageFormat, const void *pBuffer, KSizeType bufferSize,
                                       HKImageFile *pHImageFile) {
    KErrorClear();
    return OpenFromMemory(hImageFormat, pBuffer, bufferSize, pHImageFile);
}

KResult KImageFormatOpenFileFromFileW(HKImageFormat hImageFormat, const KWChar *szFileName,
                                      HKImageFile *pHImageFile) {
    KErrorClear();
    return OpenFromFile<KWChar>(hImageFormat, szFileName, pHImageFile, KFileStreamOpenReadW);
}

KResult KImageFormatOpenFileFromFileA(HKImageFormat hImageFormat, const char *szFileName,
                                      HKImageFile *pHImageFile) {
    KErrorClear();
    return OpenFromFile<char>(hImageFormat, szFileName, pHImageFile, KFileStreamOpenReadA);
}

// ---- saving through a format ---------------------------------------------------

KResult KImageFormatSaveImageToStream(HKImageFormat hImageFormat, HKImage hImage, HKStream hStream) {
    KErrorClear();
    if (KResult r = CheckFormat(hImageFormat)) return r;
    if (!hStream) return KSetError(KE_ArgumentNull);
    const KImageFormat &format = *KImageFormatCast(hImageFormat);
    if (KResult r = CheckSaveOne(format, hImage, nullptr)) return r;
    KResult r = WriteOne(format, hImage, nullptr, hStream);
    return r < 0 ? r : 0;
}

KResult KImageFormatSaveImageToMemory(HKImageFormat hImageFormat, HKImage hImage, void **ppBuffer,
                                      KSizeType *pBufferSize) {
    KErrorClear();
    if (KResult r = CheckFormat(hImageFormat)) return r;
    if (!ppBuffer || !pBufferSize) return KSetError(KE_ArgumentNull);
    const KImageFormat &format = *KImageFormatCast(hImageFormat);
    if (KResult r = CheckSaveOne(format, hImage, nullptr)) return r;
    return SaveToMemory(ppBuffer, pBufferSize,
                        [&](HKStream stream) { return WriteOne(format, hImage, nullptr, stream); });
}

KResult KImageFormatSaveImageToFileW(HKImageFormat hImageFormat, HKImage hImage, const KWChar *szFileName) {
    KErrorClear();
    return SaveOneToFile<KWChar>(hImageFormat, hImage, szFileName, KPathGetExtensionW, KFileStreamCreateW);
}

KResult KImageFormatSaveImageToFileA(HKImageFormat hImageFormat, HKImage hImage, const char *szFileName) {
    KErrorClear();
    return SaveOneToFile<char>(hImageFormat, hImage, szFileName, KPathGetExtensionA, KFileStreamCreateA);
}

KResult KImageFormatSaveImagesToStream(HKImageFormat hImageFormat, KInt32 count, const HKImage *arImages,
                                       HKStream hStream) {
    KErrorClear();
    if (KResult r = CheckFormat(hImageFormat)) return r;
    if (!hStream) return KSetError(KE_ArgumentNull);
    const KImageFormat &format = *KImageFormatCast(hImageFormat);
    if (KResult r = CheckSaveSeveral(format, count, arImages, nullptr)) return r;
    KResult r = WriteSeveral(format, count, arImages, nullptr, hStream);
    return r < 0 ? r : 0;
}

KResult KImageFormatSaveImagesToMemory(HKImageFormat hImageFormat, KInt32 count, const HKImage *arImages,
                                       void **ppBuffer, KSizeType *pBufferSize) {
    KErrorClear();
    if (KResult r = CheckFormat(hImageFormat)) return r;
    if (!ppBuffer || !pBufferSize) return KSetError(KE_ArgumentNull);
    const KImageFormat &format = *KImageFormatCast(hImageFormat);
    if (KResult r = CheckSaveSeveral(format, count, arImages, nullptr)) return r;
    return SaveToMemory(ppBuffer, pBufferSize, [&](HKStream stream) {
        return WriteSeveral(format, count, arImages, nullptr, stream);
    });
}

KResult KImageFormatSaveImagesToFileW(HKImageFormat hImageFormat, KInt32 count, const HKImage *arImages,
                                      const KWChar *szFileName) {
    KErrorClear();
    return SaveSeveralToFile<KWChar>(hImageFormat, count, arImages, szFileName, KPathGetExtensionW,
                                     KFileStreamCreateW);
}

KResult KImageFormatSaveImagesToFileA(HKImageFormat hImageFormat, KInt32 count, const HKImage *arImages,
                                      const char *szFileName) {
    KErrorClear();
    return SaveSeveralToFile<char>(hImageFormat, count, arImages, szFileName, KPathGetExtensionA,
                                   KFileStreamCreateA);
}

// ---- by file name ----------------------------------------------------------------

KResult KImageCreateFromFileW(const KWChar *szFileName, HKImageFormat hImageFormat, HKImage *pHImage) {
    KErrorClear();
    if (KResult r = ChooseFormat<KWChar>(szFileName, K_IMAGE_FORMAT_SELECT_READ, &hImageFormat,
                                         KImageFormatSelectForFileW))
        return r;
    return KFormatPass(KImageFormatLoadImageFromFileW(hImageFormat, szFileName, pHImage));
}

KResult KImageCreateFromFileA(const char *szFileName, HKImageFormat hImageFormat, HKImage *pHImage) {
    KErrorClear();
    if (KResult r = ChooseFormat<char>(szFileName, K_IMAGE_FORMAT_SELECT_READ, &hImageFormat,
                                       KImageFormatSelectForFileA))
        return r;
    return KFormatPass(KImageFormatLoadImageFromFileA(hImageFormat, szFileName, pHImage));
}

KResult KImageSaveToFileW(HKImage hImage, const KWChar *szFileName, HKImageFormat hImageFormat) {
    KErrorClear();
    if (KResult r = ChooseFormat<KWChar>(szFileName, K_IMAGE_FORMAT_SELECT_WRITE, &hImageFormat,
                                         KImageFormatSelectForFileW))
        return r;
    return KFormatPass(KImageFormatSaveImageToFileW(hImageFormat, hImage, szFileName));
}

KResult KImageSaveToFileA(HKImage hImage, const char *szFileName, HKImageFormat hImageFormat) {
    KErrorClear();
    if (KResult r = ChooseFormat<char>(szFileName, K_IMAGE_FORMAT_SELECT_WRITE, &hImageFormat,
                                       KImageFormatSelectForFileA))
        return r;
    return KFormatPass(KImageFormatSaveImageToFileA(hImageFormat, hImage, szFileName));
}

KResult KImageFileOpenFromFileW(const KWChar *szFileName, HKImageFormat hImageFormat, HKImageFile *pHImageFile) {
    KErrorClear();
    if (KResult r = ChooseFormat<KWChar>(szFileName, K_IMAGE_FORMAT_SELECT_READ, &hImageFormat,
                                         KImageFormatSelectForFileW))
        return r;
    return KFormatPass(KImageFormatOpenFileFromFileW(hImageFormat, szFileName, pHImageFile));
}

KResult KImageFileOpenFromFileA(const char *szFileName, HKImageFormat hImageFormat, HKImageFile *pHImageFile) {
    KErrorClear();
    if (KResult r = ChooseFormat<char>(szFileName, K_IMAGE_FORMAT_SELECT_READ, &hImageFormat,
                                       KImageFormatSelectForFileA))
        return r;
    return KFormatPass(KImageFormatOpenFileFromFileA(hImageFormat, szFileName, pHImageFile));
}

}  // extern "C"

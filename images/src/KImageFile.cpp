// Image files, and the load, open and save functions of the formats over
// streams, memory and files, with the by-name forms that choose the format.
#include "KImageFormatInternal.hpp"
#include "KSaveFile.hpp"

#include "KFileStream.h"
#include "KMemory.h"
#include "KMemoryStream.h"

using namespace Vantor::Internal;

namespace {

// KObjectCreate builds image files from this record and CheckFile tests handles against its
// address, so both must use this one object. KImageFileDispose, named here, is the cleanup that
// releases the state and an owned stream.
const KType kImageFileType = {
    L"KImageFile", KObjectTypeOf, KFalse, sizeof(KImageFile), 0, KImageFileDispose, 0, nullptr, nullptr, nullptr,
};

// A bare cast without a check. Public functions call CheckFile first; internal callers pass a
// handle that OpenImageFile has just made.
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
    // Cleared before the other checks, so a failure below leaves a null handle instead of a stale
    // one.
    if (pHImageFile) *pHImageFile = nullptr;
    if (!hImageFormat || !hStream || !pHImageFile) return KSetError(KE_ArgumentNull);
    if (!KObjectHasType(&g_imageFormatType, hImageFormat)) return KSetArgWrongType(L"hImageFormat");
    KImageFormat *format = KImageFormatCast(hImageFormat);
    // Load is required even when the format has an Open entry, because ReadImage later calls it
    // without testing it.
    if (!format->Load) return KSetError(KE_NotSupported);

    HKObject object = nullptr;
    if (KResult r = KObjectCreate(&kImageFileType, &object); r < 0) return KFormatPass(r);
    KImageFile *file = FileCast(object);
    file->IsOpen = 1;
    file->Format = hImageFormat;
    file->Stream = hStream;
    file->OwnsStream = 0;  // set only once opening has succeeded

    KResult result = 0;
    // There are two kinds of state. A format with an Open entry makes its own; for one without,
    // the state is a 4-byte KUInt32 that ReadImage uses as its "already read" flag, so it must
    // start at zero for the first read to go through.
    if (format->Open) {
        result = format->Open(hStream, &file->State);
    } else {
        result = KCAlloc(4, &file->State);
    }
    if (result < 0) {
        // No state exists: the close entry must not run, and the stream
        // stays the caller's.
        file->State = nullptr;
        // With State null and OwnsStream still 0, disposal skips the close entry and the stream
        // and only gives back the object's block.
        KObjectFree(object);
        return KFormatPass(result);
    }
    // Ownership passes here and no earlier. Had it been set before Open, disposing of the
    // half-made file would free the stream, and OpenOverOwnStream, which releases its stream on
    // failure, would free it a second time.
    file->OwnsStream = ownsStream ? 1 : 0;
    *pHImageFile = object;
    return 0;
}

// Shared by KImageFileReadImage and LoadFirst. The end of the images is reported as success with a
// null image, not as an error, so callers must test the handle as well as the result.
KResult ReadImage(KImageFile *file, HKImage *pHImage) {
    const KImageFormat *format = KImageFormatCast(file->Format);
    // Without an Open entry the file counts as holding one image. The first call finds the flag at
    // 0, sets it to 1 and loads; the second finds 1 and returns 0 with a null image. The flag is
    // set before Load runs, so a failed load uses up the single read too. With an Open entry, Load
    // itself decides through its state when the images end.
    if (!format->Open) {
        auto *readOnce = static_cast<KUInt32 *>(file->State);
        if (*readOnce) {
            *pHImage = nullptr;
            return 0;
        }
        *readOnce = 1;
    }
    HKImage image = nullptr;
    // Loading goes into a local handle, so on failure the caller's variable is not written.
    if (KResult r = format->Load(file->Stream, file->State, &image); r < 0) return KFormatPass(r);
    *pHImage = image;
    return 0;
}

// The wide and narrow functions over a file name, chosen by its character
// type so that one template serves both forms of each public function.
template <typename Char>
struct NameForms;

// The primary template has no body, so a character type other than the two specialised here does
// not compile. Both specialisations must keep the same member names, since the templates below
// reach them through Char.
template <>
struct NameForms<KWChar> {
    static constexpr auto OpenRead = KFileStreamOpenReadW;
    static constexpr auto GetExtension = KPathGetExtensionW;
    static constexpr auto SelectFormat = KImageFormatSelectForFileW;
    // This and the next two entries point back to public functions defined further down. The
    // by-name functions therefore run the complete checks of the functions that take a format.
    static constexpr auto LoadImage = KImageFormatLoadImageFromFileW;
    static constexpr auto SaveImage = KImageFormatSaveImageToFileW;
    static constexpr auto OpenFile = KImageFormatOpenFileFromFileW;
};

template <>
struct NameForms<char> {
    static constexpr auto OpenRead = KFileStreamOpenReadA;
    static constexpr auto GetExtension = KPathGetExtensionA;
    static constexpr auto SelectFormat = KImageFormatSelectForFileA;
    static constexpr auto LoadImage = KImageFormatLoadImageFromFileA;
    static constexpr auto SaveImage = KImageFormatSaveImageToFileA;
    static constexpr auto OpenFile = KImageFormatOpenFileFromFileA;
};

// The checks that precede making a stream for an open or a load.
KResult CheckOpenable(HKImageFormat hImageFormat, void *pOut) {
    // The handle's type is checked first, because the Load test below reads through the cast
    // pointer.
    if (KResult r = CheckFormat(hImageFormat)) return r;
    if (!pOut) return KSetError(KE_ArgumentNull);
    // OpenImageFile makes this test as well. Making it here lets a format that cannot read fail
    // before a file is opened or a memory stream is created.
    if (!KImageFormatCast(hImageFormat)->Load) return KSetError(KE_NotSupported);
    return 0;
}

// Opens an image file over a stream that makeStream(&stream) makes here; the
// stream is released when the opening fails.
template <typename MakeStream>
KResult OpenOverOwnStream(HKImageFormat hImageFormat, HKImageFile *pHImageFile, MakeStream makeStream) {
    // If these checks or makeStream fail, no stream needs releasing and the caller's handle keeps
    // its old value. Once OpenImageFile has been called, a failure leaves that handle null.
    if (KResult r = CheckOpenable(hImageFormat, pHImageFile)) return r;
    HKStream stream = nullptr;
    if (KResult r = makeStream(&stream); r < 0) return KFormatPass(r);
    // KTrue hands the stream to the image file, but only when opening succeeds. After a failure it
    // still belongs to this function, so the next line releases it exactly once.
    KResult r = OpenImageFile(hImageFormat, stream, KTrue, pHImageFile);
    if (r < 0) ReleaseStream(stream);
    return r;
}

// The stream function takes a non-const pointer, hence the cast. The lambda runs after
// CheckOpenable has passed, so the buffer is not used when the format cannot read.
KResult OpenFromMemory(HKImageFormat hImageFormat, const void *pBuffer, KSizeType bufferSize,
                       HKImageFile *pHImageFile) {
    return OpenOverOwnStream(hImageFormat, pHImageFile, [&](HKStream *stream) {
        return KMemoryStreamCreateFromBufferEx(const_cast<void *>(pBuffer), bufferSize, KFalse, KFalse, KTrue,
                                               stream);
    });
}

// Char is deduced from the file name and picks the wide or narrow OpenRead, so no conversion of
// the name is made here.
template <typename Char>
KResult OpenFromFile(HKImageFormat hImageFormat, const Char *szFileName, HKImageFile *pHImageFile) {
    return OpenOverOwnStream(hImageFormat, pHImageFile,
                             [&](HKStream *stream) { return NameForms<Char>::OpenRead(szFileName, stream); });
}

// The loads: a null pHImage gives -10; then open(&file) opens an image file,
// whose first image is read before the file is released. A file without
// images gives -10.
template <typename Open>
KResult LoadFirst(HKImage *pHImage, Open open) {
    if (!pHImage) return KSetError(KE_Argument);
    HKImageFile file = nullptr;
    // A failed open leaves no file to free, and its result goes back unchanged because the opening
    // functions have already set or passed on the error.
    if (KResult r = open(&file); r < 0) return r;
    HKImage image = nullptr;
    KResult r = ReadImage(FileCast(file), &image);
    // Freed before the result is examined, so success and failure both release the file. Its
    // stream goes with it if owned; a stream lent by the caller stays open.
    KObjectFree(file);
    if (r < 0) return r;
    // ReadImage reports "no more images" as success with null. A load promises an image, so that
    // outcome becomes an error here, and the caller's variable is left unwritten.
    if (!image) return KSetError(KE_Argument);
    *pHImage = image;
    return 0;
}

template <typename Char>
KResult LoadFromFile(HKImageFormat hImageFormat, const Char *szFileName, HKImage *pHImage) {
    return LoadFirst(pHImage, [&](HKImageFile *file) { return OpenFromFile(hImageFormat, szFileName, file); });
}

// ---- saving ---------------------------------------------------------------

KResult CheckCanSave(const KImageFormat &format, HKImage hImage, const KWChar *extension) {
    // The flag starts at 1, so a format without a CanSave entry accepts the image. A format can
    // refuse in two ways: a negative result, which is passed on, or a flag of 0, which becomes
    // KE_Argument.
    KBool flag = 1;
    if (format.CanSave) {
        if (KResult r = format.CanSave(hImage, extension, &flag); r < 0) return KFormatPass(r);
    }
    if (!flag) return KSetError(KE_Argument);
    return 0;
}

// What a save writes: one image, or several into one file. Check makes the
// save checks for a format, Write writes through its entries; the extension
// is null when saving to a stream or memory.
struct OneImage {
    HKImage Image;

    // The format's abilities are tested before the image, so a null image given to a format that
    // cannot save at all yields KE_NotSupported, not KE_ArgumentNull.
    KResult Check(const KImageFormat &format, const KWChar *extension) const {
        if (!format.Save && !format.SaveSeveral) return KSetError(KE_NotSupported);
        if (!Image) return KSetError(KE_ArgumentNull);
        return CheckCanSave(format, Image, extension);
    }

    // Must follow a successful Check, since SaveSeveral is called without being tested. A single
    // image prefers Save and otherwise goes to SaveSeveral as an array of one.
    KResult Write(const KImageFormat &format, const KWChar *extension, HKStream stream) const {
        HKImage image = Image;
        KResult r = format.Save ? format.Save(image, extension, stream)
                                : format.SaveSeveral(1, &image, extension, stream);
        return KFormatPass(r);
    }
};

// The caller's array is borrowed, not copied, so it must stay valid until the save returns.
struct SeveralImages {
    KInt32 Count;
    const HKImage *Images;

    KResult Check(const KImageFormat &format, const KWChar *extension) const {
        // Tested first because Write relies on at least one element being present.
        if (Count <= 0) return KSetError(KE_ArgumentOutOfRange);
        if (!Images) return KSetError(KE_ArgumentNull);
        // Save alone is enough for a single image. With only a Save entry, a count of 1 passes and
        // a count of 3 gives KE_NotSupported; with SaveSeveral both pass.
        if (!(Count == 1 && format.Save) && !format.SaveSeveral) return KSetError(KE_NotSupported);
        // The whole array is checked before anything is written, so a bad third image is refused
        // while the output is still untouched. A null element gives KE_Argument, unlike a null
        // array, which gives KE_ArgumentNull.
        for (KInt32 i = 0; i < Count; ++i) {
            if (!Images[i]) return KSetError(KE_Argument);
            if (KResult r = CheckCanSave(format, Images[i], extension)) return r;
        }
        return 0;
    }

    // Here SaveSeveral is preferred even for one image, the reverse of OneImage. Check lets the
    // Save branch be reached only when Count is 1, so Images[0] is then the whole set.
    KResult Write(const KImageFormat &format, const KWChar *extension, HKStream stream) const {
        KResult r = format.SaveSeveral ? format.SaveSeveral(Count, Images, extension, stream)
                                       : format.Save(Images[0], extension, stream);
        return KFormatPass(r);
    }
};

template <typename Images>
KResult SaveToStream(HKImageFormat hImageFormat, const Images &images, HKStream hStream) {
    // The format handle must be verified before it is dereferenced below. The stream remains the
    // caller's: it is neither closed nor freed here.
    if (KResult r = CheckFormat(hImageFormat)) return r;
    if (!hStream) return KSetError(KE_ArgumentNull);
    const KImageFormat &format = *KImageFormatCast(hImageFormat);
    if (KResult r = images.Check(format, nullptr)) return r;
    KResult r = images.Write(format, nullptr, hStream);
    // Positive results are folded into 0, so callers see either a negative error or plain success.
    return r < 0 ? r : 0;
}

// Writes into a new growable memory stream and hands its bytes out on
// success.
template <typename Images>
KResult SaveToMemory(HKImageFormat hImageFormat, const Images &images, void **ppBuffer, KSizeType *pBufferSize) {
    if (KResult r = CheckFormat(hImageFormat)) return r;
    if (!ppBuffer || !pBufferSize) return KSetError(KE_ArgumentNull);
    const KImageFormat &format = *KImageFormatCast(hImageFormat);
    if (KResult r = images.Check(format, nullptr)) return r;
    HKStream stream = nullptr;
    // Created after the checks, so the early returns above have no stream to release.
    if (KResult r = KMemoryStreamCreate(&stream); r < 0) return KFormatPass(r);
    KResult r = images.Write(format, nullptr, stream);
    if (r >= 0) {
        void *buffer = nullptr;
        KSizeType size = 0;
        // The caller receives this very pointer, not a copy, so the buffer has to be detached
        // before the stream is freed below. Both outputs are written together, and only if
        // detaching succeeded.
        r = KMemoryStreamDetachBuffer(stream, &buffer, &size);
        if (r >= 0) {
            *ppBuffer = buffer;
            *pBufferSize = size;
        } else {
            KFormatPass(r);
        }
    }
    // Reached after success, a failed write and a failed detach alike.
    KObjectFree(stream);
    return r < 0 ? r : 0;
}

// The extension of a file name, released with the guard.
struct Extension {
    // Starts as null so that the destructor has a defined value to work with when fetching the
    // extension fails.
    KWChar *Text = nullptr;
    ~Extension() { KFree(Text); }
};

// The file is written once the checks have passed, and takes the new bytes
// only once all of them were written: a failed save leaves what it held.
template <typename Char, typename Images>
KResult SaveToFile(HKImageFormat hImageFormat, const Images &images, const Char *szFileName) {
    if (KResult r = CheckFormat(hImageFormat)) return r;
    const KImageFormat &format = *KImageFormatCast(hImageFormat);
    Extension extension;
    // Needed before Check, because CanSave receives the extension too. The guard lives to the end
    // of the function, which keeps the text valid while the lambda below passes it to Write.
    if (KResult r = NameForms<Char>::GetExtension(szFileName, &extension.Text); r < 0) return KFormatPass(r);
    if (KResult r = images.Check(format, extension.Text)) return r;
    // KSaveFile supplies the stream and calls back to have it filled. Failures of its own file
    // handling and failures of Write both come back through r.
    KResult r = KSaveFile(szFileName, [&](HKStream stream) { return images.Write(format, extension.Text, stream); });
    return r < 0 ? KFormatPass(r) : 0;
}

// ---- by file name ----------------------------------------------------------------

// Chooses a format by name when none is given; -6 when none matches.
template <typename Char>
KResult ChooseFormat(const Char *szFileName, KUInt32 flags, HKImageFormat *pFormat) {
    // A format given by the caller wins, and the file name is then not consulted for the choice.
    if (*pFormat) return 0;
    HKImageFormat chosen = nullptr;
    if (KResult r = NameForms<Char>::SelectFormat(szFileName, flags, &chosen); r < 0) return KFormatPass(r);
    // Selection can succeed and still find nothing, which shows as a null handle and is turned
    // into an error here.
    if (!chosen) return KSetError(KE_NotSupported);
    *pFormat = chosen;
    return 0;
}

// The format parameter is a local copy, so ChooseFormat can fill it in without affecting the
// caller. LoadImage then checks the remaining arguments.
template <typename Char>
KResult CreateFromFileByName(const Char *szFileName, HKImageFormat hImageFormat, HKImage *pHImage) {
    if (KResult r = ChooseFormat(szFileName, K_IMAGE_FORMAT_SELECT_READ, &hImageFormat)) return r;
    return KFormatPass(NameForms<Char>::LoadImage(hImageFormat, szFileName, pHImage));
}

// Selection asks for a format that can write. It runs before the image is looked at, so a null
// image with a name that matches no format reports the missing format first.
template <typename Char>
KResult SaveToFileByName(HKImage hImage, const Char *szFileName, HKImageFormat hImageFormat) {
    if (KResult r = ChooseFormat(szFileName, K_IMAGE_FORMAT_SELECT_WRITE, &hImageFormat)) return r;
    return KFormatPass(NameForms<Char>::SaveImage(hImageFormat, hImage, szFileName));
}

// When no format can be chosen, the function returns before OpenFile is called and pHImageFile is
// not written.
template <typename Char>
KResult OpenFileByName(const Char *szFileName, HKImageFormat hImageFormat, HKImageFile *pHImageFile) {
    if (KResult r = ChooseFormat(szFileName, K_IMAGE_FORMAT_SELECT_READ, &hImageFormat)) return r;
    return KFormatPass(NameForms<Char>::OpenFile(hImageFormat, szFileName, pHImageFile));
}

}  // namespace

extern "C" {

HKType KImageFileTypeOf(void) { return &kImageFileType; }

// Also runs for a file whose opening failed halfway, which is why each field is tested before use.
void KImageFileDispose(HKObject hObject) {
    KImageFile *file = FileCast(hObject);
    const KImageFormat *format = file->Format ? KImageFormatCast(file->Format) : nullptr;
    // The state goes before the stream, because the format's Open was given that stream and its
    // Close may still need it. The branches mirror OpenImageFile: state made by Open goes to
    // Close, while the 4-byte flag from KCAlloc goes to KFree.
    if (file->State) {
        if (format && format->Open) {
            if (format->Close) format->Close(file->State);
        } else {
            KFree(file->State);
        }
        file->State = nullptr;
    }
    // KImageFileClose may already have closed an owned stream, but it does not free the object, so
    // that is still done here. A borrowed stream is left alone.
    if (file->OwnsStream && file->Stream) KObjectFree(file->Stream);
    file->Stream = nullptr;
    // Must come last, since the fields above are read from this block.
    KObjectFreeBlock(hObject);
}

// On success with ownsStream set, the stream is freed together with the image file. On failure it
// stays with the caller whatever ownsStream says.
KResult KImageFileOpen(HKImageFormat hImageFormat, HKStream hStream, KBool ownsStream, HKImageFile *pHImageFile) {
    KErrorClear();
    return OpenImageFile(hImageFormat, hStream, ownsStream, pHImageFile);
}

// Behaves exactly like KImageFileOpen; both go straight to OpenImageFile.
KResult KImageFormatOpenFile(HKImageFormat hImageFormat, HKStream hStream, KBool ownsStream,
                             HKImageFile *pHImageFile) {
    KErrorClear();
    return OpenImageFile(hImageFormat, hStream, ownsStream, pHImageFile);
}

// Call it repeatedly to go through the images until it returns 0 with a null image. After
// KImageFileClose it gives KE_InvalidOperation.
KResult KImageFileReadImage(HKImageFile hImageFile, HKImage *pHImage) {
    KErrorClear();
    if (KResult r = CheckFile(hImageFile)) return r;
    if (!pHImage) return KSetError(KE_ArgumentNull);
    KImageFile *file = FileCast(hImageFile);
    if (!file->IsOpen) return KSetError(KE_InvalidOperation);
    return ReadImage(file, pHImage);
}

// Closing stops further reads but keeps the object: its state, stream handle and format remain
// until it is disposed of. A second close returns 0 without doing anything.
KResult KImageFileClose(HKImageFile hImageFile) {
    KErrorClear();
    if (KResult r = CheckFile(hImageFile)) return r;
    KImageFile *file = FileCast(hImageFile);
    if (!file->IsOpen) return 0;
    // A stream lent by the caller is not closed, so it can be used after the image file is closed.
    if (file->OwnsStream) KStreamClose(file->Stream);
    file->IsOpen = 0;
    return 0;
}

// Works on a closed file too, and hands out the stored handle itself.
KResult KImageFileGetFormat(HKImageFile hImageFile, HKImageFormat *pValue) {
    KErrorClear();
    if (KResult r = CheckFile(hImageFile)) return r;
    if (!pValue) return KSetArgNull(L"pValue");
    *pValue = FileCast(hImageFile)->Format;
    return 0;
}

// Gives 1 from a successful open until KImageFileClose, then 0.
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
    // The null tests come before CheckFormat so that a missing format or stream is reported as
    // KE_ArgumentNull. KFalse keeps the caller's stream alive when LoadFirst frees the temporary
    // image file.
    return LoadFirst(pHImage, [&](HKImageFile *file) {
        if (!hImageFormat || !hStream) return KSetError(KE_ArgumentNull);
        if (KResult r = CheckFormat(hImageFormat)) return r;
        return OpenImageFile(hImageFormat, hStream, KFalse, file);
    });
}

// The temporary image file owns the memory stream, so both are gone by the time the image is
// returned.
KResult KImageFormatLoadImageFromMemory(HKImageFormat hImageFormat, const void *pBuffer, KSizeType bufferSize,
                                        HKImage *pHImage) {
    KErrorClear();
    return LoadFirst(pHImage,
                     [&](HKImageFile *file) { return OpenFromMemory(hImageFormat, pBuffer, bufferSize, file); });
}

// Reads the first image of the file; for the later ones, open the file and call
// KImageFileReadImage.
KResult KImageFormatLoadImageFromFileW(HKImageFormat hImageFormat, const KWChar *szFileName, HKImage *pHImage) {
    KErrorClear();
    return LoadFromFile(hImageFormat, szFileName, pHImage);
}

KResult KImageFormatLoadImageFromFileA(HKImageFormat hImageFormat, const char *szFileName, HKImage *pHImage) {
    KErrorClear();
    return LoadFromFile(hImageFormat, szFileName, pHImage);
}

// The new image file owns the memory stream made here, so freeing the file releases it.
KResult KImageFormatOpenFileFromMemory(HKImageFormat hImageFormat, const void *pBuffer, KSizeType bufferSize,
                                       HKImageFile *pHImageFile) {
    KErrorClear();
    return OpenFromMemory(hImageFormat, pBuffer, bufferSize, pHImageFile);
}

// The file stream belongs to the image file and is closed by KImageFileClose, or freed at
// disposal.
KResult KImageFormatOpenFileFromFileW(HKImageFormat hImageFormat, const KWChar *szFileName,
                                      HKImageFile *pHImageFile) {
    KErrorClear();
    return OpenFromFile(hImageFormat, szFileName, pHImageFile);
}

KResult KImageFormatOpenFileFromFileA(HKImageFormat hImageFormat, const char *szFileName,
                                      HKImageFile *pHImageFile) {
    KErrorClear();
    return OpenFromFile(hImageFormat, szFileName, pHImageFile);
}

// ---- saving through a format ---------------------------------------------------

KResult KImageFormatSaveImageToStream(HKImageFormat hImageFormat, HKImage hImage, HKStream hStream) {
    KErrorClear();
    return SaveToStream(hImageFormat, OneImage{hImage}, hStream);
}

// On success the buffer passes to the caller; on failure neither output is written.
KResult KImageFormatSaveImageToMemory(HKImageFormat hImageFormat, HKImage hImage, void **ppBuffer,
                                      KSizeType *pBufferSize) {
    KErrorClear();
    return SaveToMemory(hImageFormat, OneImage{hImage}, ppBuffer, pBufferSize);
}

KResult KImageFormatSaveImageToFileW(HKImageFormat hImageFormat, HKImage hImage, const KWChar *szFileName) {
    KErrorClear();
    return SaveToFile(hImageFormat, OneImage{hImage}, szFileName);
}

KResult KImageFormatSaveImageToFileA(HKImageFormat hImageFormat, HKImage hImage, const char *szFileName) {
    KErrorClear();
    return SaveToFile(hImageFormat, OneImage{hImage}, szFileName);
}

// A count of zero or less is refused, so an empty set never reaches the format.
KResult KImageFormatSaveImagesToStream(HKImageFormat hImageFormat, KInt32 count, const HKImage *arImages,
                                       HKStream hStream) {
    KErrorClear();
    return SaveToStream(hImageFormat, SeveralImages{count, arImages}, hStream);
}

KResult KImageFormatSaveImagesToMemory(HKImageFormat hImageFormat, KInt32 count, const HKImage *arImages,
                                       void **ppBuffer, KSizeType *pBufferSize) {
    KErrorClear();
    return SaveToMemory(hImageFormat, SeveralImages{count, arImages}, ppBuffer, pBufferSize);
}

// The images go into one file, and the extension of its name is offered to the format for each
// image during the checks.
KResult KImageFormatSaveImagesToFileW(HKImageFormat hImageFormat, KInt32 count, const HKImage *arImages,
                                      const KWChar *szFileName) {
    KErrorClear();
    return SaveToFile(hImageFormat, SeveralImages{count, arImages}, szFileName);
}

KResult KImageFormatSaveImagesToFileA(HKImageFormat hImageFormat, KInt32 count, const HKImage *arImages,
                                      const char *szFileName) {
    KErrorClear();
    return SaveToFile(hImageFormat, SeveralImages{count, arImages}, szFileName);
}

// ---- by file name ----------------------------------------------------------------

KResult KImageCreateFromFileW(const KWChar *szFileName, HKImageFormat hImageFormat, HKImage *pHImage) {
    KErrorClear();
    return CreateFromFileByName(szFileName, hImageFormat, pHImage);
}

KResult KImageCreateFromFileA(const char *szFileName, HKImageFormat hImageFormat, HKImage *pHImage) {
    KErrorClear();
    return CreateFromFileByName(szFileName, hImageFormat, pHImage);
}

// The format comes last here, unlike in KImageFormatSaveImageToFileW, and may be null to have one
// that can write chosen by name.
KResult KImageSaveToFileW(HKImage hImage, const KWChar *szFileName, HKImageFormat hImageFormat) {
    KErrorClear();
    return SaveToFileByName(hImage, szFileName, hImageFormat);
}

KResult KImageSaveToFileA(HKImage hImage, const char *szFileName, HKImageFormat hImageFormat) {
    KErrorClear();
    return SaveToFileByName(hImage, szFileName, hImageFormat);
}

// The error is cleared again inside the function this forwards to, which does no harm because a
// failed choice returns before that call.
KResult KImageFileOpenFromFileW(const KWChar *szFileName, HKImageFormat hImageFormat, HKImageFile *pHImageFile) {
    KErrorClear();
    return OpenFileByName(szFileName, hImageFormat, pHImageFile);
}

KResult KImageFileOpenFromFileA(const char *szFileName, HKImageFormat hImageFormat, HKImageFile *pHImageFile) {
    KErrorClear();
    return OpenFileByName(szFileName, hImageFormat, pHImageFile);
}

}  // extern "C"

// Image, image-file and image-format wrappers, the static collection of the
// registered image formats and the file-dialog filters built from it.
#ifndef WX_K_IMAGES_H
#define WX_K_IMAGES_H

#include "KCore.h"
#include "KImage.h"
#include "KImageFile.h"
#include "KImageFormat.h"
#include "wxKCollections.h"
#include "wxKObject.h"

namespace Vantor::Images {

// Any image. A claimed image is freed with KObjectFree.
class wxKImage : public wxKObject {
public:
    static const wxKNativeType &NativeType();
    wxKImage(HKObject handle, bool claimHandle) : wxKObject(handle, NativeType(), claimHandle) {}

    // A new wrapper of the most specific class (monochrome, grayscale, RGB,
    // else plain wxKImage) over handle; claims it when asked. Null: -11
    // "handle is NULL"; not an image: -10 "handle is not an instance of
    // requiredType"; an image of another derived type: -10 "handle type is
    // not KImage". On failure the handle stays with the caller.
    static wxKImage *FromHandle(HKObject handle, bool claimHandle);
    // A new claimed wrapper over a copy of image converted to pixelFormat
    // (stride 0: the natural one). Nothing is left behind on failure.
    static wxKImage *FromImage(KPixelFormat pixelFormat, KUInt32 stride, wxKImage *image);

protected:
    wxKImage(HKObject handle, const wxKNativeType &requiredType, bool claimHandle)
        : wxKObject(handle, requiredType, claimHandle) {}

private:
    wxDECLARE_ABSTRACT_CLASS(wxKImage);
};

WX_K_WRAPPER_CLASS(wxKMonochromeImage, wxKImage);
WX_K_WRAPPER_CLASS(wxKGrayscaleImage, wxKImage);
WX_K_WRAPPER_CLASS(wxKRgbImage, wxKImage);

// An image file; nothing in the system creates one.
class wxKImageFile : public wxKObject {
public:
    static const wxKNativeType &NativeType();
    wxKImageFile(HKObject handle, bool claimHandle) : wxKObject(handle, NativeType(), claimHandle) {}

private:
    void *m_reserved = nullptr;
    wxDECLARE_ABSTRACT_CLASS(wxKImageFile);
};

// A registered image format. The seven wrappers are static: made once at
// start-up over the library's static format objects, never claimed, never
// deleted by callers.
class wxKImageFormat : public wxKObject {
public:
    static const wxKNativeType &NativeType();
    wxKImageFormat(HKObject handle, bool claimHandle) : wxKObject(handle, NativeType(), claimHandle) {}

    class ImageFormatCollection : public Collections::wxKObjectStaticReadOnlyCollection<wxKImageFormat> {
    public:
        ImageFormatCollection();
    };

    // Holds the seven format wrappers and their collection; one static
    // instance, built during static initialisation. It never throws: a
    // failure leaves no collection, and GetImageFormats() then throws.
    class Initializer {
    public:
        Initializer();
        ~Initializer();
        Initializer(const Initializer &) = delete;
        Initializer &operator=(const Initializer &) = delete;

    private:
        friend class wxKImageFormat;
        struct Entry {
            HKObject handle = nullptr;
            wxKImageFormat *wrapper = nullptr;
        };
        Entry m_formats[7];
        ImageFormatCollection *m_collection = nullptr;
    };

    // The static wrapper of a format handle; never a new object. Null: -11
    // "handle is NULL"; not a registered format: -10 "Unknown KImageFormat
    // handle".
    static wxKImageFormat *FromHandle(HKObject handle);
    // The static collection of all formats, in registry order.
    static ImageFormatCollection &GetImageFormats();

private:
    struct NoType {};
    // The static wrappers are made without type test and without owner.
    wxKImageFormat(HKObject handle, NoType) : wxKObject(handle, wxKNativeType{}, false) {}
    static const Initializer &TheInitializer();

    wxDECLARE_ABSTRACT_CLASS(wxKImageFormat);
};

class KImages {
public:
    // The file filters of every readable format, joined by ";".
    static wxString GetOpenFileFilter();
    // A file-dialog wildcard: "All Image Files (...)|..." when asked, one
    // "<name> Files (<filter>)|<filter>" per readable format, and
    // "|All Files (*.*)|*.*" when asked.
    static wxString GetOpenFileFilterString(bool allImageFiles, bool allFiles);
    // Fills pInfo with the Images library's information record.
    static int GetInfo(KLibraryInfoW_ *pInfo);
};

}  // namespace Vantor::Images

#endif

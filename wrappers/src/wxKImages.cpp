// Image wrappers by kind, the static image-format wrappers with their
// collection, and the file-dialog filters.
#include "wxKImages.h"

#include "KImageCodecs.h"
#include "KImages.h"

namespace Vantor::Images {

// ---- images -----------------------------------------------------------------

wxKImage *wxKImage::FromHandle(HKObject handle, bool claimHandle) {
    // Picks the wrapper class by the native type of the handle. The wrapper is first made without
    // a claim, so whenever this method throws, the handle still belongs to the caller; FromImage
    // relies on that.
    wxKImage *image = nullptr;
    struct Kind {
        const wxKNativeType &type;
        wxKImage *(*make)(HKObject);
    } kinds[] = {
        {wxKMonochromeImage::NativeType(), [](HKObject h) -> wxKImage * { return new wxKMonochromeImage(h, false); }},
        {wxKGrayscaleImage::NativeType(), [](HKObject h) -> wxKImage * { return new wxKGrayscaleImage(h, false); }},
        {wxKRgbImage::NativeType(), [](HKObject h) -> wxKImage * { return new wxKRgbImage(h, false); }},
    };
    for (const Kind &kind : kinds) {
        KBool isInstance = KFalse;
        KCheck(KTypeIsInstance(kind.type.type, handle, &isInstance));
        if (isInstance) {
            image = kind.make(handle);
            break;
        }
    }
    try {
        if (!image) {
            image = new wxKImage(handle, false);
            HKType exact = nullptr;
            KCheck(KObjectGetType(handle, &exact));
            // The plain wrapper is accepted only for exactly the base image type. A handle of some
            // other derived type, which none of the three kinds matched, is refused instead of
            // being wrapped with less than its real type.
            if (exact != NativeType().type)
                KThrowArgumentException(wxS("handle type is not KImage"), wxS("handle"));
        }
        // Claiming comes last, after everything that can refuse the handle. Had the claim come
        // earlier, deleting the wrapper in the handler below would free a handle that the caller
        // frees too.
        if (claimHandle) image->ClaimHandle();
    } catch (...) {
        delete image;
        throw;
    }
    return image;
}

// Returns a new wrapper that owns the converted image; the source image and its wrapper are left
// as they are.
wxKImage *wxKImage::FromImage(KPixelFormat pixelFormat, KUInt32 stride, wxKImage *image) {
    HKImage converted = nullptr;
    KCheck(KImageCreateFromImage(pixelFormat, stride, image ? image->GetHandle() : nullptr, &converted));
    try {
        return FromHandle(converted, true);
    } catch (...) {
        // FromHandle leaves a refused handle unclaimed, so the converted image is freed here
        // exactly once.
        KObjectFree(converted);
        throw;
    }
}

// ---- image formats ----------------------------------------------------------

namespace {

// The position of a getter in the table below is also the index of its entry in the Initializer's
// m_formats.
typedef KResult (*FormatGetter)(HKImageFormat *pValue);

// The registry's formats in registry order.
const FormatGetter kFormatGetters[7] = {KImageFormatGetBmp, KImageFormatGetTiff,  KImageFormatGetJpeg,
                                        KImageFormatGetPng, KImageFormatGetWsq,   KImageFormatGetIHead,
                                        KImageFormatGetJpeg2000};

// Adapts the indexed native getter to the signature that the collection's constructor expects.
KResult GetFormat(KUInt32 index, HKObject *pValue) { return KImageFormatGet(index, pValue); }

// The one Initializer (wxKClasses.cpp), known from the start of its
// construction to its destruction; zero before, by constant initialisation.
const wxKImageFormat::Initializer *g_initializer = nullptr;

}  // namespace

// Throws both before the Initializer is constructed and after it is destroyed, so code run by
// other static objects gets an exception and not a dangling reference.
const wxKImageFormat::Initializer &wxKImageFormat::TheInitializer() {
    if (!g_initializer)
        throw new wxKInvalidOperationException(KE_InvalidOperation, wxS("The image formats are not initialised"));
    return *g_initializer;
}

// The collection is given FromHandle as its conversion, which looks up the existing static
// wrappers and creates none.
wxKImageFormat::ImageFormatCollection::ImageFormatCollection()
    : wxKObjectStaticReadOnlyCollection(KImageFormatGetCount, GetFormat, wxKImageFormat::FromHandle, false) {}

wxKImageFormat::Initializer::Initializer() {
    // Runs during static initialisation: nothing may escape. A failure
    // leaves the formats read so far and no collection.
    g_initializer = this;
    try {
        for (int i = 0; i < 7; ++i) {
            // If this throws at index 3, the entries for BMP, TIFF and JPEG stay usable through
            // FromHandle, while GetImageFormats throws because no collection was made.
            KCheck(kFormatGetters[i](&m_formats[i].handle));
            if (m_formats[i].handle) m_formats[i].wrapper = new wxKImageFormat(m_formats[i].handle, NoType{});
        }
        delete m_collection;
        m_collection = nullptr;
        m_collection = new ImageFormatCollection();
    } catch (wxKException *e) {
        // Exceptions of this family are thrown as heap pointers, so even a swallowed one has to be
        // deleted.
        delete e;
    } catch (...) {
    }
}

// The collection goes before the wrappers it refers to, and the wrappers go in reverse order of
// creation.
wxKImageFormat::Initializer::~Initializer() {
    delete m_collection;
    m_collection = nullptr;
    for (int i = 6; i >= 0; --i) {
        delete m_formats[i].wrapper;
        m_formats[i] = Entry{};
    }
    if (g_initializer == this) g_initializer = nullptr;
}

// Returns the shared wrapper that the Initializer owns; callers must not delete it.
wxKImageFormat *wxKImageFormat::FromHandle(HKObject handle) {
    // An entry that was never filled has a null handle, so without this test a null argument would
    // match it and yield a null wrapper.
    if (!handle) throw new wxKArgumentNullException(KE_ArgumentNull, wxS("handle is NULL"), wxS("handle"));
    for (const Initializer::Entry &entry : TheInitializer().m_formats)
        if (entry.handle == handle) return entry.wrapper;
    KThrowArgumentException(wxS("Unknown KImageFormat handle"), wxString());
}

wxKImageFormat::ImageFormatCollection &wxKImageFormat::GetImageFormats() {
    ImageFormatCollection *collection = TheInitializer().m_collection;
    if (!collection)
        throw new wxKInvalidOperationException(KE_InvalidOperation, wxS("The image format collection is not available"));
    return *collection;
}

// ---- filters ----------------------------------------------------------------

namespace {

bool CanRead(wxKImageFormat *format) {
    KBool canRead = KFalse;
    KCheck(KImageFormatCanRead(format->GetHandle(), &canRead));
    return canRead != KFalse;
}

}  // namespace

// Joins the filters of the readable formats with semicolons: "*.bmp" and "*.png" become
// "*.bmp;*.png".
wxString KImages::GetOpenFileFilter() {
    wxString text;
    auto &formats = wxKImageFormat::GetImageFormats();
    for (int i = 0; i < formats.GetCount(); ++i) {
        wxKImageFormat *format = formats.Get(i);
        if (!CanRead(format)) continue;
        wxString filter;
        KGetString(filter, KImageFormatGetFileFilterW, format);
        if (!text.empty()) text += wxS(";");
        text += filter;
    }
    return text;
}

// Builds the wxFileDialog wildcard, pairs of description and pattern separated by bars. A readable
// format named BMP with the filter "*.bmp" contributes "BMP Files (*.bmp)|*.bmp". The combined
// entry comes first, which makes it the dialog's default choice.
wxString KImages::GetOpenFileFilterString(bool allImageFiles, bool allFiles) {
    wxString all = GetOpenFileFilter();
    wxString result;
    if (allImageFiles) result = wxS("All Image Files (") + all + wxS(")|") + all;
    auto &formats = wxKImageFormat::GetImageFormats();
    for (int i = 0; i < formats.GetCount(); ++i) {
        wxKImageFormat *format = formats.Get(i);
        if (!CanRead(format)) continue;
        wxString filter, name;
        KGetString(filter, KImageFormatGetFileFilterW, format);
        KGetString(name, KImageFormatGetNameW, format);
        if (!result.empty()) result += wxS("|");
        result += name + wxS(" Files (") + filter + wxS(")|") + filter;
    }
    if (allFiles) result += wxS("|All Files (*.*)|*.*");
    return result;
}

int KImages::GetInfo(KLibraryInfoW_ *pInfo) { return KCheck(KImagesGetInfoW(pInfo)); }

}  // namespace Vantor::Images

// One file's extraction: load, grayscale copy, timed extraction, log line.
#include "ExtractionStep.h"

#include <wx/stopwatch.h>

#include <cstring>
#include <memory>

#include "FileNames.h"
#include "KImage.h"
#include "KImageFile.h"
#include "wxKException.h"

namespace Vantor::Samples {

wxString ExtractionMessage(KExtractionStatus status, long milliseconds) {
    switch (status) {
        case kesSucceeded: return wxString::Format(wxS("extracted in %ld ms\n"), milliseconds);
        case kesSegmentationFailed:
            return wxString::Format(wxS("failed to extract (took %ld ms, segmentation failed)\n"), milliseconds);
        case kesQualityCheckGrayscaleDensityFailed:
            return wxString::Format(wxS("failed to extract (took %ld ms, quality check failed)\n"), milliseconds);
        default: return wxString::Format(wxS("failed to extract (took %ld ms)\n"), milliseconds);
    }
}

HKImage LoadImageFile(const wxString &file) {
    // The file is named to the library by the bytes the file system knows,
    // as the toolkit's file-name conversion gives them back whatever the
    // locale; the format comes from the extension in those bytes. A name the
    // conversion cannot give goes in its wide form.
    const wxScopedCharBuffer native = file.fn_str();
    HKImage handle = nullptr;
    if (native.data() == nullptr || (native.length() == 0 && !file.empty()))
        KCheck(KImageCreateFromFileW(file.wc_str(), nullptr, &handle));
    else
        KCheck(KImageCreateFromFileA(native.data(), nullptr, &handle));
    return handle;
}

bool ExtractFromFile(Biometrics::wxKEExtractor &extractor, const wxString &file, Images::wxKImage *&image,
                     KExtractionStatus &status, Biometrics::wxKERecord *&record, KEExtractionDetails &details,
                     wxString &message) {
    image = nullptr;
    record = nullptr;
    // Held here until the function returns: an exception that leaves it
    // takes nothing with it, and the caller gets them only on a return.
    std::unique_ptr<Images::wxKImage> loaded;
    std::unique_ptr<Biometrics::wxKERecord> found;
    bool ran = false;
    try {
        HKImage handle = LoadImageFile(file);
        // The load clears the error record first: one left behind is a
        // warning, such as data that ended before the image did.
        const wxString warning = KGetLastWarning();
        try {
            loaded.reset(Images::wxKImage::FromHandle(handle, true));
        } catch (...) {
            KObjectFree(handle);  // a failed wrap leaves the handle here
            throw;
        }
        if (!warning.empty()) {
            // Shown as it came out, but neither extracted nor stored: part of
            // it is what the decoder made up.
            message = wxString::Format(wxS("failed to load image from file: %s (%s)\n"), ReadablePath(file), warning);
        } else {
            std::unique_ptr<Images::wxKImage> gray(Images::wxKImage::FromImage(kGray8PixelFormat, 0, loaded.get()));
            wxStopWatch watch;
            try {
                if (!gray->IsKindOf(wxCLASSINFO(Images::wxKGrayscaleImage)))
                    KThrowArgumentNullException(wxS("pImage"));
                HKObject recordHandle = nullptr;
                KCheck(KEExtractorExtract(extractor.GetHandle(), gray->GetHandle(), 0, &details, &status,
                                          &recordHandle));
                // A claiming wrapper that fails frees the handle itself.
                if (recordHandle) found.reset(new Biometrics::wxKERecord(recordHandle, true));
                message = ExtractionMessage(status, watch.Time());
                ran = true;
            } catch (wxKException *e) {
                const std::unique_ptr<wxKException> owned(e);
                message = wxString::Format(wxS("failed to extract: %s\n"), e->ToString());
            }
        }
    } catch (wxKException *e) {
        // KCheck throws every code as a wxKException*: the input/output
        // family is told apart by its class, anything else goes on (and the
        // image loaded before it goes with it).
        if (!e->IsKindOf(wxCLASSINFO(IO::wxKIOException))) throw;
        const std::unique_ptr<wxKException> owned(e);
        message = wxString::Format(wxS("failed to load image from file: %s (%s)\n"), ReadablePath(file),
                                   e->GetMessage().empty() ? e->ToString() : e->GetMessage());
    }
    image = loaded.release();
    record = found.release();
    return ran;
}

void ImageToRgb(Images::wxKImage &image, const std::function<unsigned char *(int width, int height)> &destination) {
    KUInt32 width = 0, height = 0;
    KCheck(KImageGetWidth(image.GetHandle(), &width));
    KCheck(KImageGetHeight(image.GetHandle(), &height));
    std::unique_ptr<Images::wxKImage> rgb(Images::wxKImage::FromImage(kRgb24PixelFormat, width * 3, &image));
    void *pixels = nullptr;
    KCheck(KImageGetPixels(rgb->GetHandle(), &pixels));
    const size_t size = static_cast<size_t>(width) * 3 * height;
    unsigned char *out = destination(static_cast<int>(width), static_cast<int>(height));
    if (size && out) std::memcpy(out, pixels, size);
}

void ImageToRgb(Images::wxKImage &image, int *pWidth, int *pHeight, std::vector<unsigned char> *pRgb) {
    ImageToRgb(image, [&](int width, int height) {
        pRgb->resize(static_cast<size_t>(width) * 3 * height);
        *pWidth = width;
        *pHeight = height;
        return pRgb->data();
    });
}

}  // namespace Vantor::Samples

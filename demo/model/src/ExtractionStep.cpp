// One file's extraction: load, grayscale copy, timed extraction, log line.
#include "ExtractionStep.h"

#include <wx/stopwatch.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "FailureText.h"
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

namespace {

// What a file that is not a regular file is, for the log.
wxString KindOfFile(mode_t mode) {
    if (S_ISFIFO(mode)) return wxS("a named pipe");
    if (S_ISSOCK(mode)) return wxS("a socket");
    if (S_ISCHR(mode)) return wxS("a character device");
    if (S_ISBLK(mode)) return wxS("a block device");
    if (S_ISDIR(mode)) return wxS("a folder");
    return wxS("not a regular file");
}

[[noreturn]] void ThrowCannotRead(int error) {
    const wxString reason(std::strerror(error), *wxConvCurrent);
    if (error == ENOENT) throw new IO::wxKFileNotFoundException(KE_FileNotFound, reason, wxString());
    throw new IO::wxKIOException(KE_IO, reason);
}

[[noreturn]] void ThrowNotAFile(mode_t mode) {
    throw new IO::wxKIOException(KE_IO, KindOfFile(mode) + wxS(", not an image file: passed over"));
}

// A descriptor of the file opened for reading, only when it is a regular
// file. A named pipe, a socket or a device is refused without being opened
// or read (a pipe's reader would wait for a writer forever, a device's open
// can act on the device); the open itself never waits (O_NONBLOCK), and what
// was opened is checked again, so that a file swapped for a pipe meanwhile is
// refused too.
class RegularFile {
public:
    explicit RegularFile(const char *name) {
        struct stat before {};
        if (::stat(name, &before) != 0) ThrowCannotRead(errno);
        if (!S_ISREG(before.st_mode)) ThrowNotAFile(before.st_mode);
        m_fd = ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (m_fd < 0) ThrowCannotRead(errno);
        struct stat opened {};
        if (::fstat(m_fd, &opened) != 0) {
            const int error = errno;
            ::close(m_fd);
            ThrowCannotRead(error);
        }
        if (!S_ISREG(opened.st_mode)) {
            ::close(m_fd);
            ThrowNotAFile(opened.st_mode);
        }
    }
    ~RegularFile() { ::close(m_fd); }
    RegularFile(const RegularFile &) = delete;
    RegularFile &operator=(const RegularFile &) = delete;

    // A name that opens this very file again (not whatever the path names
    // by then); empty where the system offers none.
    std::string SameFileName() const {
        const std::string name = "/proc/self/fd/" + std::to_string(m_fd);
        return ::access(name.c_str(), R_OK) == 0 ? name : std::string();
    }

private:
    int m_fd = -1;
};

}  // namespace

wxString LoadFailedLine(const wxString &file, const wxString &reason) {
    return wxString::Format(wxS("failed to load image from file: %s (%s)\n"), ReadablePath(file), reason);
}

HKImage LoadImageFile(const wxString &file) {
    // The file is named by the bytes the file system knows, as the
    // toolkit's file-name conversion gives them back whatever the locale;
    // the format comes from the extension in those bytes.
    const wxScopedCharBuffer native = file.fn_str();
    if (native.data() == nullptr || (native.length() == 0 && !file.empty()))
        throw new IO::wxKIOException(KE_IO, wxS("its name cannot be given to the file system"));
    HKImageFormat format = nullptr;
    KCheck(KImageFormatSelectForFileA(native.data(), 1, &format));
    // No format goes with the name: the code's own default message.
    if (format == nullptr) KCheck(KE_NotSupported);
    const RegularFile opened(native.data());
    // Read through the descriptor checked above, so that what is read is the
    // regular file that was checked.
    const std::string same = opened.SameFileName();
    HKImage handle = nullptr;
    KCheck(KImageFormatLoadImageFromFileA(format, same.empty() ? native.data() : same.c_str(), &handle));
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
            message = LoadFailedLine(file, warning);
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
                message = wxString::Format(wxS("failed to extract from %s: %s\n"), ReadablePath(file),
                                           FileFailureReason(*e));
            }
        }
    } catch (wxKException *e) {
        // KCheck throws every code as a wxKException*: the input/output
        // family is told apart by its class, anything else goes on (and the
        // image loaded before it goes with it).
        if (!e->IsKindOf(wxCLASSINFO(IO::wxKIOException))) throw;
        const std::unique_ptr<wxKException> owned(e);
        message = LoadFailedLine(file, e->GetMessage().empty() ? FileFailureReason(*e) : e->GetMessage());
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

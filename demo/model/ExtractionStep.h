// One image file's extraction, shared by enrollment and identification (on
// their worker thread): load the file in whatever registered format its name
// selects, make an 8-bit grayscale copy, run the iris extractor on it under a
// stop-watch, and hand back the image, the record, the boundary, the status
// and a ready-made log line.
//
// Use (CorvaneFrm::ExtractFromFile forwards to ExtractFromFile):
//   wxKImage *image = nullptr; wxKERecord *record = nullptr; KEExtractionDetails details;
//   KExtractionStatus status = kesSucceeded; wxString message;
//   bool ran = ExtractFromFile(*m_extractor, path, image, status, record, details, message);
//   ran && status == kesSucceeded: success, log message in black, use record and details;
//   ran, other status: the extractor ran but found no iris (message says why);
//   !ran: loading or extracting failed (message says which).
//   The caller deletes image and record (either may be null) when the
//   function returns; when it throws, both are null and nothing was kept.
// Touches no window: safe on a worker thread as long as no other thread uses
// the same extractor.
#ifndef DEMO_EXTRACTION_STEP_H
#define DEMO_EXTRACTION_STEP_H

#include <wx/string.h>

#include <functional>
#include <vector>

#include "KEExtractor.h"
#include "KImage.h"
#include "wxKBiometrics.h"
#include "wxKImages.h"

namespace Vantor::Samples {

// Pixel formats of the grayscale copy the extractor takes and of the packed
// RGB copy a toolkit image is made from.
constexpr KPixelFormat kGray8PixelFormat = 0x301001;
constexpr KPixelFormat kRgb24PixelFormat = 0x303003;

// Returns true when the extractor ran (whatever the status), false when an
// error was turned into the message:
//   status 1:   "extracted in %ld ms\n"
//   status 2:   "failed to extract (took %ld ms, segmentation failed)\n"
//   status 100: "failed to extract (took %ld ms, quality check failed)\n"
//   other:      "failed to extract (took %ld ms)\n"
//   a wrapper exception while extracting: "failed to extract from %s: %s\n"
//     (the path, FileFailureReason); the image stays
//   an input/output exception while loading (a missing or unreadable file,
//   a named pipe, socket, device or folder, which is never opened as an
//   image): "failed to load image from file: %s (%s)\n" (the path, the
//   reason the load gave: the error record's message)
//   an image whose data ended early (the load's warning, see KGetLastWarning):
//     "failed to load image from file: %s (%s)\n" (the path, the warning);
//     the image stays, so that it is shown, but it is neither extracted nor
//     given a record
// Any other exception while loading or converting (no registered format
// matches the name: wxKNotSupportedException; a damaged file:
// wxKFormatException; an image of no colour layout: the conversion's
// wxKNotSupportedException ...) leaves the function as wxKException*; image
// and record are null then, and the image it had loaded is freed.
bool ExtractFromFile(Biometrics::wxKEExtractor &extractor, const wxString &file, Images::wxKImage *&image,
                     KExtractionStatus &status, Biometrics::wxKERecord *&record, KEExtractionDetails &details,
                     wxString &message);

// "failed to load image from file: %s (%s)\n": the readable path and why.
wxString LoadFailedLine(const wxString &file, const wxString &reason);

// Loads the first image of a file in the registered format its name's
// extension selects (wxKNotSupportedException when none does). Only a
// regular file is read: anything else (a named pipe, a socket, a device, a
// folder) is refused with a wxKIOException that says what it is, without
// being read, so that no load waits for a writer or a device. The file is
// opened by the bytes of its name as the file system holds them (the
// toolkit's native form of the path), not through a wide string and the
// locale, so a name that is not valid in the locale's character set (Latin-1
// bytes under UTF-8, anything outside ASCII under "C") opens too. Library
// failures are thrown as wxKException*; the caller owns the image.
HKImage LoadImageFile(const wxString &file);

// The extraction's log line for a status and a time (the table above).
wxString ExtractionMessage(KExtractionStatus status, long milliseconds);

// A packed 24-bit RGB copy of the image (rows of width * 3 bytes), for a
// toolkit wxImage. Library failures are thrown as wxKException*.
void ImageToRgb(Images::wxKImage &image, int *pWidth, int *pHeight, std::vector<unsigned char> *pRgb);
// The same copy written where destination(width, height) says: a block of
// width * 3 * height bytes that it provides (a toolkit image's own pixels,
// so that a large image is not copied twice).
void ImageToRgb(Images::wxKImage &image, const std::function<unsigned char *(int width, int height)> &destination);

}  // namespace Vantor::Samples

#endif

// The only unit that talks to the IJG JPEG library (6b with the lossless
// extension). The library reports errors by a long jump; that jump never
// leaves KJpegLib.cpp: both functions here return normally with a result
// code, having freed every library object they made.
#ifndef K_CODECS_JPEG_LIB_HPP
#define K_CODECS_JPEG_LIB_HPP

#include "KImage.h"
#include "KStream.h"

namespace Vantor::Internal {

// Decodes one JPEG image (baseline, extended, progressive or lossless SOF3)
// from the stream's position into a new image: 8-bit grayscale, 8-bit RGB, or
// for a file without colour space the file's component count of 8-bit
// channels without colour layout. The resolution comes from the JFIF density
// (dots per inch as given, dots per centimetre times 2.54, else 0). With
// infoOnly only the header is read and *pHImage is null. *pWidth / *pHeight
// get the image size. Records and returns: -6 for CMYK / YCCK or an image
// above K_JPEG_MAX_PIXELS, -13 for a size the input cannot fill, -5 for an
// unknown colour space, -1 with the library's message for any library error
// (corrupt or empty input), or the code of the failing image creation.
KResult KJpegLibDecode(HKStream hStream, bool infoOnly, KUInt32 *pWidth, KUInt32 *pHeight, HKImage *pHImage);

// Lossy baseline coding of an 8-bit grayscale or 8-bit RGB image (anything
// else: -10) at a quality of 1 to 100. With both resolutions above 0 the JFIF
// density is in dots per inch, each resolution truncated to an integer of
// which the low 16 bits are kept. Any library error (a failing stream
// write included) records and returns -1.
KResult KJpegLibEncode(HKImage hImage, KInt32 quality, KSingle horzResolution, KSingle vertResolution,
                       HKStream hStream);

}  // namespace Vantor::Internal

#endif

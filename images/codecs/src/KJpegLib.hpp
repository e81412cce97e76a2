// The JPEG codec's glue to the two JPEG libraries it links, neither of whose
// headers this file needs:
//  - libjpeg-turbo (the system's libjpeg, version 62 interface) codes
//    baseline, extended, progressive and arithmetic-coded files and writes
//    every lossy file;
//  - the IJG 6b library with the lossless extension (GDCM's copy, whose
//    exported names all carry a prefix, so both live in one process) decodes
//    lossless files (frame markers SOF3, SOF7, SOF11, SOF15).
// KJpegLibDecode reads the frame marker and picks the library; that choice is
// made nowhere else. Each library's sessions (stream managers, error exit,
// limits, decoding and encoding) are one unit, KJpegSession.hpp, compiled
// against that library's headers (KJpegLibTurbo.cpp, KJpegLibLossless.cpp).
// The libraries report errors by a long jump; no jump leaves those units:
// their functions return normally with a result code, having freed every
// library object they made.
#ifndef K_CODECS_JPEG_LIB_HPP
#define K_CODECS_JPEG_LIB_HPP

#include <cstddef>

#include "KImage.h"
#include "KStream.h"

namespace Vantor::Internal {

// At most this many scans in a file (djpeg -maxscans is the model): each
// scan costs a pass over the blocks of its components, however few bytes it
// holds (3300 empty scans of a 33 KB file over 4096 x 4096 pixels took 8 s).
constexpr KUInt64 kJpegMaxScans = 1000;

// The frame components a scan can reach: a scan lists at most 4, and
// libjpeg-turbo binds a listing only to one of the frame's first 4 (a later
// one's identifier is refused); the lossless library takes no frame of more.
// A component no scan reaches is decoded all the same, from coefficients
// that stay zero.
constexpr unsigned kJpegScanComponents = 4;

// The input of one decoding: the stream, and the bytes already read from it
// (from the position decoding starts at) to pick the library and check the
// file's limits, which the library reads first. For a stream that can seek
// there are none: the walk reads the whole file through a small window and
// seeks back to where decoding starts, and the library may read no more of
// the stream than the walk did (Readable), so that no byte the walk has not
// seen (a file grown since, a read that failed) is taken for checked. For
// one that cannot seek, they are what the walk read, at most 16 MB and the
// segment it was in there, and the stream after them is read unlimited.
struct KJpegInput {
    HKStream Stream;
    const KByte *Prefix;
    size_t PrefixLength;
    KUInt64 Readable;  // bytes the library may read from the stream itself
};

// One library's sessions. Decode and Encode behave as KJpegLibDecode and
// KJpegLibEncode below; Encode is null for a library that writes nothing.
struct KJpegLibrary {
    KResult (*Decode)(const KJpegInput &input, bool infoOnly, KUInt32 *pWidth, KUInt32 *pHeight, HKImage *pHImage);
    KResult (*Encode)(HKImage hImage, KInt32 quality, KSingle horzResolution, KSingle vertResolution,
                      HKStream hStream);
};

// The rules both the walk before decoding and the sessions apply (the
// sessions to what the library reads, for a stream the walk could not read
// to its end). Each returns 0 when the rule holds, else records and returns
// the refusal.
//
// A lossless frame the lossless library cannot decode: -6 for more than 4
// components (a later scan would overrun the library's scan buffer) or a
// precision of 9 to 16 bits, -13 for a precision outside 2 .. 16 bits.
KResult KJpegLosslessFrameError(unsigned components, unsigned precision);
// -13 for a lossless scan whose point transform is not below the frame's
// precision (the lossless library would shift by a negative count).
KResult KJpegPointTransformError(unsigned pointTransform, unsigned precision);
// -6 for a file of more than kJpegMaxScans scans.
KResult KJpegScanCountError(unsigned width, unsigned height);
// -6 when the samples the scans visit (`scanSamples`, over `scans` scans) are
// more than the passes allowed over `reachableSamples`, the samples of the
// frame components a scan can reach (the first kJpegScanComponents).
KResult KJpegScanWorkError(unsigned width, unsigned height, KUInt64 scans, KUInt64 scanSamples,
                           KUInt64 reachableSamples);
// -13 when the `unreached` of a frame's `components` components that no scan
// reaches hold more than the free floor of samples (`unreachedSamples`): the
// decoder keeps and decodes them with no coded data behind them.
KResult KJpegUnreachedError(unsigned width, unsigned height, unsigned components, unsigned unreached,
                            KUInt64 unreachedSamples);

// The samples one component of a frame of width x height pixels codes, at
// sampling h x v of the frame's largest hMax x vMax: whole 8 x 8 blocks for
// the DCT processes, single samples for the lossless ones.
KUInt64 KJpegComponentSamples(unsigned width, unsigned height, unsigned h, unsigned v, unsigned hMax, unsigned vMax,
                              bool lossless);

extern const KJpegLibrary kJpegTurbo;     // KJpegLibTurbo.cpp
extern const KJpegLibrary kJpegLossless;  // KJpegLibLossless.cpp

// Decodes one JPEG image (baseline, extended, progressive, arithmetic-coded or
// lossless) from the stream's position into a new image: 8-bit grayscale,
// 8-bit RGB, or for a file without colour space the file's component count of
// 8-bit channels without colour layout. The resolution comes from the JFIF
// density (dots per inch as given, dots per centimetre times 2.54, else 0).
// With infoOnly only the header is read and *pHImage is null. *pWidth /
// *pHeight get the image size. Records and returns: -6 for CMYK / YCCK, an
// image above K_JPEG_MAX_PIXELS, too many scans or a lossless frame the
// lossless library cannot decode, -13 for more samples or restarts than the
// coded data can hold or a malformed lossless frame (the limits in
// KJpeg.h), -5 for an unknown colour space, -1 with the library's message
// for any library error (corrupt or empty input), -4 when memory runs out,
// or the code of the failing image creation. An image whose data ended
// early is decoded as far as it goes and handed out with 0, with -15
// "Premature end of JPEG file" left in the error record as a warning.
KResult KJpegLibDecode(HKStream hStream, bool infoOnly, KUInt32 *pWidth, KUInt32 *pHeight, HKImage *pHImage);

// Lossy baseline coding (libjpeg-turbo) of an 8-bit grayscale or 8-bit RGB
// image (anything else: -10) at a quality of 1 to 100. With both resolutions
// above 0 the JFIF density is in dots per inch, each resolution truncated to
// an integer of which the low 16 bits are kept. Any library error (a failing
// stream write included) records and returns -1.
KResult KJpegLibEncode(HKImage hImage, KInt32 quality, KSingle horzResolution, KSingle vertResolution,
                       HKStream hStream);

}  // namespace Vantor::Internal

#endif

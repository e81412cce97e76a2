// The JPEG sessions compiled against the IJG 6b library with the lossless
// extension (GDCM's copy, "gdcmjpeg/8/jpeglib.h"): lossless files are read
// here. This unit also defines the exported stream managers that take that
// library's types.
#include <cstddef>
#include <cstdio>

extern "C" {
#include "gdcmjpeg/8/jpeglib.h"
#include "gdcmjpeg/8/jerror.h"
}

#define K_JPEG_SESSION_LOSSLESS
#include "KJpegSession.hpp"

extern "C" void KJpegSetStreamDestination(j_compress_ptr cinfo, HKStream hStream) {
    SetStreamDestination(cinfo, hStream);
}

extern "C" void KJpegSetStreamSource(j_decompress_ptr cinfo, HKStream hStream) { SetStreamSource(cinfo, hStream); }

const Vantor::Internal::KJpegLibrary Vantor::Internal::kJpegLossless = {Decode, nullptr};

// The JPEG sessions compiled against libjpeg-turbo (the system's jpeglib.h):
// every lossy file is read and written here. This unit also defines the
// exported stream managers that take libjpeg-turbo's types, and the error
// exit and silent output routine that serve either library.
#include <cstddef>
#include <cstdio>

extern "C" {
#include <jpeglib.h>
#include <jerror.h>
}

#ifndef LIBJPEG_TURBO_VERSION
#error "jpeglib.h is not libjpeg-turbo's: the system's libjpeg headers are expected here"
#endif

#define K_JPEG_SESSION_WRITES
#include "KJpegSession.hpp"

extern "C" void KJpegTurboSetStreamDestination(j_compress_ptr cinfo, HKStream hStream) {
    SetStreamDestination(cinfo, hStream);
}

extern "C" void KJpegTurboSetStreamSource(j_decompress_ptr cinfo, HKStream hStream) {
    SetStreamSource(cinfo, hStream);
}

// Both libraries' error managers and the start of their library objects are
// laid out alike (error manager first), so these serve objects of either.
extern "C" void KJpegErrorExit(j_common_ptr cinfo) { ErrorExit(cinfo); }

extern "C" void KJpegOutputMessage(j_common_ptr cinfo) { OutputMessage(cinfo); }

const Vantor::Internal::KJpegLibrary Vantor::Internal::kJpegTurbo = {Decode, Encode};

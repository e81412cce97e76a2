/* The JPEG library's stream managers and error exit, for callers that drive
 * the JPEG library themselves over the library's streams. The JPEG reader and
 * writer of KJpeg.h use exactly these.
 *
 * This header needs the IJG library's types: include the jpeglib.h this
 * library is built with ("gdcmjpeg/8/jpeglib.h", the IJG 6b library with the
 * lossless extension) before it. Without it this header declares nothing, so
 * callers of KJpeg.h alone never need the JPEG library's headers.
 *
 * Typical use (all library calls between setjmp and the destroy call):
 *
 *   KJpegErrorManager error;
 *   struct jpeg_decompress_struct cinfo;
 *   cinfo.err = jpeg_std_error(&error.Pub);
 *   error.Pub.error_exit = KJpegErrorExit;
 *   error.Pub.output_message = KJpegOutputMessage;
 *   error.Armed = 0;
 *   if (setjmp(error.Jump)) { ... -1 and the library's message are in the
 *                             thread's error record; destroy and return }
 *   error.Armed = 1;
 *   jpeg_create_decompress(&cinfo);
 *   KJpegSetStreamSource(&cinfo, hStream);
 *   ...
 *   error.Armed = 0;
 *   jpeg_destroy_decompress(&cinfo);
 */
#ifndef K_JPEG_STREAM_H
#define K_JPEG_STREAM_H

#include "KStream.h"

#ifdef JPEGLIB_H

#include <setjmp.h>

K_EXTERN_C_BEGIN

/* The error manager KJpegErrorExit expects behind a library object's err
 * pointer: the library's standard manager first, then where to jump. */
typedef struct KJpegErrorManager_ {
    struct jpeg_error_mgr Pub; /* first: the library sees this */
    jmp_buf Jump;              /* armed by the caller with setjmp */
    KBool Armed;               /* non-zero while Jump is valid */
} KJpegErrorManager;

/* Installs on the compressor a destination manager that writes through
 * hStream in 4096-byte blocks (buffer from the compressor's image pool); a
 * manager already present on the compressor is reused. A failing stream write
 * raises the library's write error (JERR_FILE_WRITE). The stream must stay
 * open until compression ends; it is not closed. */
K_API void KJpegSetStreamDestination(j_compress_ptr cinfo, HKStream hStream);

/* Installs on the decompressor a source manager that reads hStream from its
 * current position in 4096-byte blocks (manager and buffer from the
 * decompressor's permanent pool); a manager already present is reused. An
 * empty stream raises JERR_INPUT_EMPTY; a stream that ends early gives the
 * library's premature-end warning and an end-of-image marker, so the
 * library finishes what it has. */
K_API void KJpegSetStreamSource(j_decompress_ptr cinfo, HKStream hStream);

/* The error exit: records -1 with the library's own message text (for
 * example "Not a JPEG file: starts with 0x89 0x50") in the calling thread's
 * error record, then jumps to the KJpegErrorManager's Jump with value 1. It
 * never returns to the library. cinfo->err must point to the Pub member of a
 * KJpegErrorManager; one that is not armed ends the process (abort), as
 * there is nowhere safe to go. Prints nothing. */
K_API void KJpegErrorExit(j_common_ptr cinfo);

/* An output routine that prints nothing: warnings and trace messages of the
 * library are dropped instead of going to the standard error. */
K_API void KJpegOutputMessage(j_common_ptr cinfo);

K_EXTERN_C_END

#endif /* JPEGLIB_H */

#endif

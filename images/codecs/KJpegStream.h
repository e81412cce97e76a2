/* The JPEG libraries' stream managers and error exit, for callers that drive
 * a JPEG library themselves over the library's streams. The JPEG reader and
 * writer of KJpeg.h use the same managers and error exit.
 *
 * Two JPEG libraries are linked, and each has its own stream managers here:
 *  - libjpeg-turbo, the system's libjpeg (<jpeglib.h>): lossy files.
 *    KJpegTurboSetStreamDestination and KJpegTurboSetStreamSource take its
 *    types.
 *  - the IJG 6b library with the lossless extension ("gdcmjpeg/8/jpeglib.h",
 *    with the include folder gdcm-3.0): lossless files (SOF3) too.
 *    KJpegSetStreamDestination and KJpegSetStreamSource take its types.
 * KJpegErrorManager, KJpegErrorExit and KJpegOutputMessage serve objects of
 * either library.
 *
 * Include the jpeglib.h of the library you drive before this header; it then
 * declares that library's managers (and never the other's, so a library
 * object cannot reach the wrong one). Without a jpeglib.h it declares nothing,
 * so callers of KJpeg.h alone never need a JPEG library's headers. The two
 * libraries' headers declare the same struct names: one source file can only
 * include one of them.
 *
 * Typical use (all library calls between setjmp and the destroy call; with
 * libjpeg-turbo call KJpegTurboSetStreamSource instead):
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

/* The stream managers. The destination manager writes through hStream in
 * 64 KiB blocks (buffer from the compressor's image pool); a failing stream
 * write raises the library's write error (JERR_FILE_WRITE). The stream must
 * stay open until compression ends; it is not closed. The source manager
 * reads hStream from its current position in 64 KiB blocks (manager and
 * buffer from the decompressor's permanent pool): libjpeg-turbo decodes
 * Huffman data at its full speed only while a few KiB of input are
 * buffered. An empty stream raises
 * JERR_INPUT_EMPTY; a stream that ends early gives the library's
 * premature-end warning and an end-of-image marker, so the library finishes
 * what it has. Either function reuses a manager already present on the
 * library object, which must then be one of these. */
#if defined(LIBJPEG_TURBO_VERSION)
/* libjpeg-turbo's types (the system's <jpeglib.h>). */
K_API void KJpegTurboSetStreamDestination(j_compress_ptr cinfo, HKStream hStream);
K_API void KJpegTurboSetStreamSource(j_decompress_ptr cinfo, HKStream hStream);
#elif defined(gdcmjpeg8_mangle_h)
/* The IJG 6b library with the lossless extension's types
 * ("gdcmjpeg/8/jpeglib.h"). */
K_API void KJpegSetStreamDestination(j_compress_ptr cinfo, HKStream hStream);
K_API void KJpegSetStreamSource(j_decompress_ptr cinfo, HKStream hStream);
#endif

/* The error exit, for objects of either library: records -1 with the
 * library's own message text (for example "Not a JPEG file: starts with 0x89
 * 0x50") in the calling thread's error record, then jumps to the KJpegErrorManager's Jump with value 1. It
 * never returns to the library. cinfo->err must point to the Pub member of a
 * KJpegErrorManager; one that is not armed ends the process (abort), as
 * there is nowhere safe to go. Prints nothing. */
K_API void KJpegErrorExit(j_common_ptr cinfo);

/* An output routine that prints nothing, for objects of either library:
 * warnings and trace messages of the library are dropped instead of going to
 * the standard error. */
K_API void KJpegOutputMessage(j_common_ptr cinfo);

K_EXTERN_C_END

#endif /* JPEGLIB_H */

#endif

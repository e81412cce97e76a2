// libjpeg sessions over the library's streams.
//
// Error handling: the library's standard error manager with its error exit
// replaced by KJpegErrorExit, which records the library's message in the
// thread's error record and jumps back to RunGuarded, and its output routine
// replaced by one that prints nothing. RunGuarded arms the jump buffer and
// calls one body function; bodies, managers and callbacks keep no object with
// a destructor on their frames, and everything they make lives in a session
// record owned by the caller of RunGuarded, which destroys the library object
// and frees the image whichever way the body ended.
//
// Decoding refuses, before the library allocates for the image, a declared
// size the input cannot fill (each 8 x 8 block of the fullest component takes
// at least one bit, so no file codes more than 512 pixels per byte) and a
// size above the documented maximum.
#include "KJpegLib.hpp"

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include "gdcmjpeg/8/jpeglib.h"
#include "gdcmjpeg/8/jerror.h"
}

#include "KJpeg.h"
#include "KJpegStream.h"
#include "KPixelFormat.h"
#include "internal/KCheck.hpp"

using namespace Vantor::Internal;

namespace {

constexpr size_t kManagerBufferSize = 4096;
constexpr KUInt64 kMaxPixelsPerInputByte = 512;

void InitErrorManager(KJpegErrorManager *manager, jpeg_common_struct *cinfo) {
    cinfo->err = jpeg_std_error(&manager->Pub);
    manager->Pub.error_exit = KJpegErrorExit;
    manager->Pub.output_message = KJpegOutputMessage;
    manager->Armed = 0;
}

// ---- destination manager ---------------------------------------------------

struct DestinationManager {
    jpeg_destination_mgr Pub;
    HKStream Stream;
    JOCTET *Buffer;
};

void InitDestination(j_compress_ptr cinfo) {
    auto *dest = reinterpret_cast<DestinationManager *>(cinfo->dest);
    dest->Buffer = static_cast<JOCTET *>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, kManagerBufferSize));
    dest->Pub.next_output_byte = dest->Buffer;
    dest->Pub.free_in_buffer = kManagerBufferSize;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
    auto *dest = reinterpret_cast<DestinationManager *>(cinfo->dest);
    if (KStreamWrite(dest->Stream, dest->Buffer, static_cast<KSizeType>(kManagerBufferSize)) < 0)
        ERREXIT(cinfo, JERR_FILE_WRITE);
    dest->Pub.next_output_byte = dest->Buffer;
    dest->Pub.free_in_buffer = kManagerBufferSize;
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    auto *dest = reinterpret_cast<DestinationManager *>(cinfo->dest);
    const size_t count = kManagerBufferSize - dest->Pub.free_in_buffer;
    if (count > 0 && KStreamWrite(dest->Stream, dest->Buffer, static_cast<KSizeType>(count)) < 0)
        ERREXIT(cinfo, JERR_FILE_WRITE);
}

}  // namespace

extern "C" void KJpegSetStreamDestination(j_compress_ptr cinfo, HKStream hStream) {
    if (!cinfo->dest) {
        cinfo->dest = static_cast<jpeg_destination_mgr *>((*cinfo->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(DestinationManager)));
    }
    auto *dest = reinterpret_cast<DestinationManager *>(cinfo->dest);
    dest->Pub.init_destination = InitDestination;
    dest->Pub.empty_output_buffer = EmptyOutputBuffer;
    dest->Pub.term_destination = TermDestination;
    dest->Stream = hStream;
    dest->Buffer = nullptr;
}

namespace {

// ---- source manager ------------------------------------------------------

struct SourceManager {
    jpeg_source_mgr Pub;
    HKStream Stream;
    JOCTET *Buffer;
    boolean StartOfFile;
};

void InitSource(j_decompress_ptr cinfo) { reinterpret_cast<SourceManager *>(cinfo->src)->StartOfFile = TRUE; }

boolean FillInputBuffer(j_decompress_ptr cinfo) {
    auto *src = reinterpret_cast<SourceManager *>(cinfo->src);
    KSizeType count = 0;
    if (KStreamRead(src->Stream, src->Buffer, static_cast<KSizeType>(kManagerBufferSize), &count) < 0) count = 0;
    if (count == 0) {
        if (src->StartOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        // An end-of-image marker lets the library finish what it has.
        src->Buffer[0] = 0xFF;
        src->Buffer[1] = JPEG_EOI;
        count = 2;
    }
    src->Pub.next_input_byte = src->Buffer;
    src->Pub.bytes_in_buffer = count;
    src->StartOfFile = FALSE;
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    auto *src = reinterpret_cast<SourceManager *>(cinfo->src);
    while (static_cast<unsigned long>(count) > src->Pub.bytes_in_buffer) {
        count -= static_cast<long>(src->Pub.bytes_in_buffer);
        FillInputBuffer(cinfo);
    }
    src->Pub.next_input_byte += count;
    src->Pub.bytes_in_buffer -= static_cast<size_t>(count);
}

void TermSource(j_decompress_ptr) {}

}  // namespace

extern "C" void KJpegSetStreamSource(j_decompress_ptr cinfo, HKStream hStream) {
    if (!cinfo->src) {
        auto *src = static_cast<SourceManager *>((*cinfo->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(SourceManager)));
        src->Buffer = static_cast<JOCTET *>((*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo),
                                                                         JPOOL_PERMANENT, kManagerBufferSize));
        cinfo->src = &src->Pub;
    }
    auto *src = reinterpret_cast<SourceManager *>(cinfo->src);
    src->Pub.init_source = InitSource;
    src->Pub.fill_input_buffer = FillInputBuffer;
    src->Pub.skip_input_data = SkipInputData;
    src->Pub.resync_to_restart = jpeg_resync_to_restart;
    src->Pub.term_source = TermSource;
    src->Pub.bytes_in_buffer = 0;
    src->Pub.next_input_byte = nullptr;
    src->Stream = hStream;
}

extern "C" void KJpegOutputMessage(j_common_ptr) {}

extern "C" void KJpegErrorExit(j_common_ptr cinfo) {
    auto *manager = reinterpret_cast<KJpegErrorManager *>(cinfo->err);
    char text[JMSG_LENGTH_MAX] = {};
    (*cinfo->err->format_message)(cinfo, text);
    wchar_t message[JMSG_LENGTH_MAX] = {};
    for (size_t i = 0; i + 1 < JMSG_LENGTH_MAX && text[i]; ++i)
        message[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
    KSetError(KE_Failed, message[0] ? message : nullptr);
    // Every library call runs after the caller armed the jump; an exit
    // outside it would have nowhere safe to go.
    if (!manager->Armed) std::abort();
    std::longjmp(manager->Jump, 1);
}

namespace {

// ---- decoding --------------------------------------------------------------

struct DecodeSession {
    jpeg_decompress_struct Cinfo;
    KJpegErrorManager Error;
    HKStream Stream;
    bool InfoOnly;
    KInt64 InputBytes;  // from the start position to the end; -1 when unknown
    KUInt32 Width;
    KUInt32 Height;
    HKImage Image;
    KResult Failure;  // a failure of our own inside the body
};

KSingle Resolution(UINT8 unit, UINT16 density) {
    switch (unit) {
    case 1: return static_cast<KSingle>(density);
    case 2: return static_cast<KSingle>(density) * 2.54f;
    default: return 0.0f;
    }
}

void DecodeBody(DecodeSession *s) {
    jpeg_decompress_struct *cinfo = &s->Cinfo;
    jpeg_CreateDecompress(cinfo, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
    KJpegSetStreamSource(cinfo, s->Stream);
    jpeg_read_header(cinfo, TRUE);
    if (s->InfoOnly) {
        s->Width = cinfo->image_width;
        s->Height = cinfo->image_height;
        return;
    }

    const bool bothKnown = cinfo->density_unit == 1 || cinfo->density_unit == 2;
    const KSingle horz = bothKnown ? Resolution(cinfo->density_unit, cinfo->X_density) : 0.0f;
    const KSingle vert = bothKnown ? Resolution(cinfo->density_unit, cinfo->Y_density) : 0.0f;

    // A lossless file holds its components as coded: the library's colour
    // transform (which a JFIF segment would ask for) would mix the channels of
    // an RGB file, and is not lossless anyway.
    if (cinfo->process == JPROC_LOSSLESS && cinfo->jpeg_color_space == JCS_YCbCr)
        cinfo->jpeg_color_space = JCS_RGB;

    // Refused before the library or this reader allocates for the pixels.
    const KUInt64 pixels = static_cast<KUInt64>(cinfo->image_width) * cinfo->image_height;
    if (pixels > K_JPEG_MAX_PIXELS) {
        s->Failure = KSetError(KE_NotSupported);
        return;
    }
    if (s->InputBytes >= 0 && pixels > static_cast<KUInt64>(s->InputBytes) * kMaxPixelsPerInputByte) {
        s->Failure = KSetError(KE_Format);
        return;
    }

    KPixelFormat format = 0;
    switch (cinfo->jpeg_color_space) {
    case JCS_UNKNOWN:
        format = (static_cast<KPixelFormat>(cinfo->num_components) << 12) | (3u << 20);
        break;
    case JCS_GRAYSCALE:
        cinfo->out_color_space = JCS_GRAYSCALE;
        format = K_PIXEL_FORMAT_GRAYSCALE;
        break;
    case JCS_RGB:
    case JCS_YCbCr:
        cinfo->out_color_space = JCS_RGB;
        format = K_PIXEL_FORMAT_RGB;
        break;
    case JCS_CMYK:
    case JCS_YCCK: s->Failure = KSetError(KE_NotSupported); return;
    default: s->Failure = KSetError(KE_NotImplemented); return;
    }

    jpeg_start_decompress(cinfo);
    if (cinfo->output_components != K_PIXEL_FORMAT_CHANNEL_COUNT(format)) {
        s->Failure = KSetError(KE_Format);
        return;
    }
    if ((s->Failure = KImageCreate(format, cinfo->output_width, cinfo->output_height, 0, horz, vert, &s->Image)) < 0)
        return;
    const KImage *image = reinterpret_cast<const KImage *>(s->Image);
    auto *base = static_cast<JSAMPLE *>(image->Planes[0]);
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW row = base + static_cast<size_t>(cinfo->output_scanline) * image->Stride;
        jpeg_read_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_decompress(cinfo);
    s->Width = cinfo->output_width;
    s->Height = cinfo->output_height;
}

bool RunGuarded(DecodeSession *s) {
    if (setjmp(s->Error.Jump)) return false;
    s->Error.Armed = 1;
    DecodeBody(s);
    return true;
}

// ---- encoding --------------------------------------------------------------

struct EncodeSession {
    jpeg_compress_struct Cinfo;
    KJpegErrorManager Error;
    HKStream Stream;
    const KImage *Image;
    KInt32 Quality;
    KSingle HorzResolution;
    KSingle VertResolution;
};

// The low 16 bits of a resolution truncated to an integer.
UINT16 Density(KSingle resolution) {
    if (!std::isfinite(resolution)) return 0;
    double value = std::fmod(std::trunc(static_cast<double>(resolution)), 65536.0);
    if (value < 0) value += 65536.0;
    return static_cast<UINT16>(value);
}

void EncodeBody(EncodeSession *s) {
    jpeg_compress_struct *cinfo = &s->Cinfo;
    const KImage *image = s->Image;
    jpeg_CreateCompress(cinfo, JPEG_LIB_VERSION, sizeof(jpeg_compress_struct));
    KJpegSetStreamDestination(cinfo, s->Stream);
    cinfo->image_width = image->Width;
    cinfo->image_height = image->Height;
    const bool rgb = image->PixelFormat == K_PIXEL_FORMAT_RGB;
    cinfo->input_components = rgb ? 3 : 1;
    cinfo->in_color_space = rgb ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(cinfo);
    if (s->HorzResolution > 0 && s->VertResolution > 0) {
        cinfo->density_unit = 1;
        cinfo->X_density = Density(s->HorzResolution);
        cinfo->Y_density = Density(s->VertResolution);
    }
    jpeg_set_quality(cinfo, s->Quality, TRUE);
    jpeg_start_compress(cinfo, TRUE);
    auto *base = static_cast<JSAMPLE *>(image->Planes[0]);
    while (cinfo->next_scanline < cinfo->image_height) {
        JSAMPROW row = base + static_cast<size_t>(cinfo->next_scanline) * image->Stride;
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
}

bool RunGuarded(EncodeSession *s) {
    if (setjmp(s->Error.Jump)) return false;
    s->Error.Armed = 1;
    EncodeBody(s);
    return true;
}

// The bytes from the stream's position to its end; -1 when the stream cannot
// tell.
KInt64 RemainingBytes(HKStream hStream) {
    KInt64 length = 0, position = 0;
    if (KStreamGetLength(hStream, &length) < 0 || KStreamGetPosition(hStream, &position) < 0) {
        KErrorClear();
        return -1;
    }
    return length >= position ? length - position : 0;
}

}  // namespace

namespace Vantor::Internal {

KResult KJpegLibDecode(HKStream hStream, bool infoOnly, KUInt32 *pWidth, KUInt32 *pHeight, HKImage *pHImage) {
    // Zeroed, so that destroying works whatever point creation reached.
    auto *session = static_cast<DecodeSession *>(std::calloc(1, sizeof(DecodeSession)));
    if (!session) return KSetError(KE_OutOfMemory);
    session->Stream = hStream;
    session->InfoOnly = infoOnly;
    session->InputBytes = infoOnly ? -1 : RemainingBytes(hStream);
    InitErrorManager(&session->Error, reinterpret_cast<jpeg_common_struct *>(&session->Cinfo));
    const bool completed = RunGuarded(session);
    session->Error.Armed = 0;
    jpeg_destroy_decompress(&session->Cinfo);

    // A library error is already recorded, with the library's message.
    KResult result = completed ? session->Failure : static_cast<KResult>(KE_Failed);
    if (result < 0) {
        KObjectFree(session->Image);
    } else {
        *pWidth = session->Width;
        *pHeight = session->Height;
        *pHImage = session->Image;
        result = 0;
    }
    std::free(session);
    return result;
}

KResult KJpegLibEncode(HKImage hImage, KInt32 quality, KSingle horzResolution, KSingle vertResolution,
                       HKStream hStream) {
    const KImage *image = reinterpret_cast<const KImage *>(hImage);
    if (image->PixelFormat != K_PIXEL_FORMAT_RGB && image->PixelFormat != K_PIXEL_FORMAT_GRAYSCALE)
        return KSetError(KE_Argument);
    auto *session = static_cast<EncodeSession *>(std::calloc(1, sizeof(EncodeSession)));
    if (!session) return KSetError(KE_OutOfMemory);
    session->Stream = hStream;
    session->Image = image;
    session->Quality = quality;
    session->HorzResolution = horzResolution;
    session->VertResolution = vertResolution;
    InitErrorManager(&session->Error, reinterpret_cast<jpeg_common_struct *>(&session->Cinfo));
    const bool completed = RunGuarded(session);
    session->Error.Armed = 0;
    jpeg_destroy_compress(&session->Cinfo);
    std::free(session);
    // A library error (its message replaces what a failing stream write
    // recorded) is already recorded.
    return completed ? 0 : static_cast<KResult>(KE_Failed);
}

}  // namespace Vantor::Internal

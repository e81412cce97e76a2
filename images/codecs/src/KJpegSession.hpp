// libjpeg sessions over the library's streams, written once against the
// libjpeg interface and compiled once against each linked library's headers:
// KJpegLibTurbo.cpp (libjpeg-turbo) and KJpegLibLossless.cpp (the IJG 6b
// library with the lossless extension) include this file after their
// library's jpeglib.h and jerror.h. Both headers declare the same struct
// names with different layouts, so everything here has internal linkage (an
// unnamed namespace): each unit keeps its own copy, and no function or type
// of one unit can be merged with the other's at link time. A unit that
// defines K_JPEG_SESSION_WRITES gets the encoder too; one that defines
// K_JPEG_SESSION_LOSSLESS is built on a library with the lossless process.
//
// Error handling: the library's standard error manager with its error exit
// replaced by ErrorExit, which records the library's message in the thread's
// error record and jumps back to RunGuarded, and its output routine replaced
// by one that prints nothing. RunGuarded arms the jump buffer and calls one
// body function; bodies, managers and callbacks keep no object with a
// destructor on their frames, and everything they make lives in a session
// record owned by the caller of RunGuarded, which destroys the library object
// and frees the image whichever way the body ended.
//
// Decoding refuses, before the library allocates for the image, a size above
// the documented maximum. The limits of the file's coded data, frame and
// scans were checked before the library was picked (KJpegLib.cpp), on the
// whole file when the stream can seek; the frame and scan rules are applied
// again here to what the library reads, so that no frame or scan of a stream
// the walk could not read to its end escapes them.
#ifndef K_CODECS_JPEG_SESSION_HPP
#define K_CODECS_JPEG_SESSION_HPP

#if !defined(JPEGLIB_H) || !defined(JERROR_H)
#error "include the library's jpeglib.h and jerror.h before KJpegSession.hpp"
#endif

#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "KJpeg.h"
#include "KJpegLib.hpp"
#include "KImageLimits.hpp"
#include "KJpegStream.h"
#include "KMemory.h"
#include "KPixelFormat.h"
#include "internal/KCheck.hpp"

namespace {

using namespace Vantor::Internal;

// The stream managers' blocks. libjpeg-turbo's fast Huffman decoder runs only
// while a few KiB of input are buffered (with 4096-byte blocks it fell back
// to its slow path for most of the data), and its encoder flushes less.
constexpr size_t kManagerBufferSize = 65536;
// The source's block is larger: the decoder takes its slow path over the last
// few KiB of every block (the last 3 KiB of an MCU of 6 blocks), and the
// whole file is read through it. 64 KiB blocks cost 0.4 % more instructions
// than one buffer holding a 3 MB file; 256 KiB, 0.1 %.
constexpr size_t kSourceBufferSize = size_t(256) << 10;
// The library's own warning when the data ends before the image does.
constexpr const wchar_t *kDataEndedWarning = L"Premature end of JPEG file";

// ---- errors ------------------------------------------------------------------

void OutputMessage(j_common_ptr) {}

void ErrorExit(j_common_ptr cinfo) {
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

void InitErrorManager(KJpegErrorManager *manager, jpeg_common_struct *cinfo) {
    cinfo->err = jpeg_std_error(&manager->Pub);
    manager->Pub.error_exit = ErrorExit;
    manager->Pub.output_message = OutputMessage;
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

void SetStreamDestination(j_compress_ptr cinfo, HKStream hStream) {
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

// ---- source manager ------------------------------------------------------

struct SourceManager {
    jpeg_source_mgr Pub;
    HKStream Stream;
    JOCTET *Buffer;
    boolean StartOfFile;
    // Bytes read from the stream before the library started, served before
    // the stream's next block; not owned.
    const JOCTET *Prefix;
    size_t PrefixLength;
    // Bytes the library may still read from the stream; past them the
    // stream is taken to end.
    KUInt64 Readable;
    // The stream ran out before the library had read the whole image.
    boolean DataEnded;
};

void InitSource(j_decompress_ptr cinfo) { reinterpret_cast<SourceManager *>(cinfo->src)->StartOfFile = TRUE; }

boolean FillInputBuffer(j_decompress_ptr cinfo) {
    auto *src = reinterpret_cast<SourceManager *>(cinfo->src);
    if (src->PrefixLength > 0) {
        src->Pub.next_input_byte = src->Prefix;
        src->Pub.bytes_in_buffer = src->PrefixLength;
        src->PrefixLength = 0;
        src->StartOfFile = FALSE;
        return TRUE;
    }
    KSizeType count = 0;
    const KSizeType wanted = static_cast<KSizeType>(src->Readable < kSourceBufferSize ? src->Readable : kSourceBufferSize);
    if (wanted > 0 && KStreamRead(src->Stream, src->Buffer, wanted, &count) < 0) count = 0;
    src->Readable -= count;
    if (count == 0) {
        if (src->StartOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->DataEnded = TRUE;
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

void SetStreamSource(j_decompress_ptr cinfo, HKStream hStream) {
    if (!cinfo->src) {
        auto *src = static_cast<SourceManager *>((*cinfo->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(SourceManager)));
        src->Buffer = static_cast<JOCTET *>((*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo),
                                                                         JPOOL_PERMANENT, kSourceBufferSize));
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
    src->Prefix = nullptr;
    src->PrefixLength = 0;
    src->Readable = UINT64_MAX;
    src->DataEnded = FALSE;
}

// ---- decoding --------------------------------------------------------------

struct DecodeSession {
    jpeg_decompress_struct Cinfo;  // first: the progress monitor finds the session from it
    KJpegErrorManager Error;
    jpeg_progress_mgr Progress;
    const KJpegInput *Input;
    bool InfoOnly;
    KUInt32 Width;
    KUInt32 Height;
    HKImage Image;
    KResult Failure;  // a failure of our own inside the body
    // The scans' work as the library reads the scans (LimitScans).
    KUInt64 ReachableSamples;  // of the components a scan can reach
    KUInt64 ScanSamples;
    int CheckedScan;  // the last scan charged
    KUInt32 Reached;  // the components the scans charged so far list, a bit each
};

static_assert(MAX_COMPONENTS <= 32, "a bit for every component");

KSingle Resolution(UINT8 unit, UINT16 density) {
    switch (unit) {
    case 1: return static_cast<KSingle>(density);
    case 2: return static_cast<KSingle>(density) * 2.54f;
    default: return 0.0f;
    }
}

// Whether the library decodes the frame by the lossless process.
bool LosslessProcess(const jpeg_decompress_struct &cinfo) {
#ifdef K_JPEG_SESSION_LOSSLESS
    return cinfo.process == JPROC_LOSSLESS;
#else
    (void)cinfo;
    return false;
#endif
}

// The samples of one frame component, as the walk before decoding counts them.
// The library sets the frame's largest sampling factors once it has read
// the header.
KUInt64 ComponentSamples(const jpeg_decompress_struct &cinfo, const jpeg_component_info &component) {
    return KJpegComponentSamples(unsigned(cinfo.image_width), unsigned(cinfo.image_height),
                                 unsigned(component.h_samp_factor), unsigned(component.v_samp_factor),
                                 unsigned(cinfo.max_h_samp_factor), unsigned(cinfo.max_v_samp_factor),
                                 LosslessProcess(cinfo));
}

// Called by the library before each step of reading the input and each
// output row. Once for every scan the library has read, before it decodes
// the scan's data, applies the walk's rules to it: the scan count, the
// scans' work charged to the components the library bound (cur_comp_info),
// and a lossless scan's point transform. The walk applied them to the files
// it read whole; these bound the rest (a stream that cannot seek, read
// past what the walk kept). A refusal jumps back as a library error does.
void LimitScans(j_common_ptr common) {
    auto *s = reinterpret_cast<DecodeSession *>(common);
    const jpeg_decompress_struct &cinfo = s->Cinfo;
    if (cinfo.input_scan_number == s->CheckedScan) return;
    s->CheckedScan = cinfo.input_scan_number;
    const unsigned width = unsigned(cinfo.image_width), height = unsigned(cinfo.image_height);
    KResult failure = 0;
#ifdef K_JPEG_SESSION_LOSSLESS
    if (cinfo.process == JPROC_LOSSLESS && cinfo.Al >= cinfo.data_precision)
        failure = KJpegPointTransformError(unsigned(cinfo.Al), unsigned(cinfo.data_precision));
#endif
    if (failure == 0 && static_cast<KUInt64>(cinfo.input_scan_number) > kJpegMaxScans)
        failure = KJpegScanCountError(width, height);
    if (failure == 0) {
        for (int i = 0; i < cinfo.comps_in_scan; ++i) {
            s->ScanSamples += ComponentSamples(cinfo, *cinfo.cur_comp_info[i]);
            s->Reached |= KUInt32(1) << cinfo.cur_comp_info[i]->component_index;
        }
        failure = KJpegScanWorkError(width, height, KUInt64(cinfo.input_scan_number), s->ScanSamples,
                                     s->ReachableSamples);
    }
    if (failure == 0) return;
    s->Failure = failure;
    std::longjmp(s->Error.Jump, 1);
}

// Refuses the frame components outside `reached` (a bit each) when they hold
// more samples than the free floor: the library would decode them from no
// coded data.
KResult LimitUnreached(const DecodeSession &s, KUInt32 reached) {
    const jpeg_decompress_struct &cinfo = s.Cinfo;
    unsigned unreached = 0;
    KUInt64 samples = 0;
    for (int i = 0; i < cinfo.num_components; ++i) {
        if ((reached >> i) & 1) continue;
        ++unreached;
        samples += ComponentSamples(cinfo, cinfo.comp_info[i]);
    }
    return KJpegUnreachedError(unsigned(cinfo.image_width), unsigned(cinfo.image_height),
                               unsigned(cinfo.num_components), unreached, samples);
}

void DecodeBody(DecodeSession *s) {
    jpeg_decompress_struct *cinfo = &s->Cinfo;
    jpeg_CreateDecompress(cinfo, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
    SetStreamSource(cinfo, s->Input->Stream);
    auto *src = reinterpret_cast<SourceManager *>(cinfo->src);
    src->Prefix = s->Input->Prefix;
    src->PrefixLength = s->Input->PrefixLength;
    src->Readable = s->Input->Readable;
    jpeg_read_header(cinfo, TRUE);
#ifdef K_JPEG_SESSION_LOSSLESS
    // The frame the lossless library reads, wherever it lay in the stream:
    // a shape it cannot decode is refused before it reads any further scan.
    if (!s->InfoOnly) {
        s->Failure = KJpegLosslessFrameError(unsigned(cinfo->num_components), unsigned(cinfo->data_precision));
        if (s->Failure < 0) return;
    }
#endif
    for (int i = 0; i < cinfo->num_components && i < int(kJpegScanComponents); ++i)
        s->ReachableSamples += ComponentSamples(*cinfo, cinfo->comp_info[i]);
    // The first scan was read with the header. It is checked here: the
    // lossless library sets it up when decoding starts, before any call of
    // the scan limit, and libjpeg-turbo calls it for a file of one scan only
    // once the rows are decoded.
    if (!s->InfoOnly) LimitScans(reinterpret_cast<j_common_ptr>(cinfo));
    if (s->InfoOnly) {
        s->Width = cinfo->image_width;
        s->Height = cinfo->image_height;
        return;
    }

    const bool bothKnown = cinfo->density_unit == 1 || cinfo->density_unit == 2;
    const KSingle horz = bothKnown ? Resolution(cinfo->density_unit, cinfo->X_density) : 0.0f;
    const KSingle vert = bothKnown ? Resolution(cinfo->density_unit, cinfo->Y_density) : 0.0f;

#ifdef K_JPEG_SESSION_LOSSLESS
    // A lossless file holds its components as coded: the library's colour
    // transform (which a JFIF segment would ask for) would mix the channels of
    // an RGB file, and is not lossless anyway.
    if (cinfo->process == JPROC_LOSSLESS && cinfo->jpeg_color_space == JCS_YCbCr)
        cinfo->jpeg_color_space = JCS_RGB;
#endif

    // Refused before the library or this reader allocates for the pixels.
    const KUInt64 pixels = static_cast<KUInt64>(cinfo->image_width) * cinfo->image_height;
    if (pixels > K_JPEG_MAX_PIXELS) {
        s->Failure = KSetPixelLimitError(KE_NotSupported, cinfo->image_width, cinfo->image_height, K_JPEG_MAX_PIXELS);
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

    // The components no scan can reach are refused before the library
    // allocates for them; those the scans happen not to reach, once it has
    // read every scan (it reads them all when starting to decode a frame
    // that the first scan does not cover whole).
    KUInt32 reachable = 0;
    for (int i = 0; i < cinfo->num_components && i < int(kJpegScanComponents); ++i) reachable |= KUInt32(1) << i;
    if ((s->Failure = LimitUnreached(*s, reachable)) < 0) return;
    s->Progress.progress_monitor = LimitScans;
    cinfo->progress = &s->Progress;
    jpeg_start_decompress(cinfo);
    if ((s->Failure = LimitUnreached(*s, s->Reached)) < 0) return;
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

KResult Decode(const KJpegInput &input, bool infoOnly, KUInt32 *pWidth, KUInt32 *pHeight, HKImage *pHImage) {
    // Zeroed, so that destroying works whatever point creation reached.
    void *block = nullptr;
    if (KResult r = KCAlloc(static_cast<KSizeType>(sizeof(DecodeSession)), &block); r < 0) return r;
    auto *session = static_cast<DecodeSession *>(block);
    session->Input = &input;
    session->InfoOnly = infoOnly;
    session->CheckedScan = -1;
    InitErrorManager(&session->Error, reinterpret_cast<jpeg_common_struct *>(&session->Cinfo));
    const bool completed = RunGuarded(session);
    session->Error.Armed = 0;
    const auto *src = reinterpret_cast<const SourceManager *>(session->Cinfo.src);
    const bool dataEnded = src && src->DataEnded;
    jpeg_destroy_decompress(&session->Cinfo);

    // A library error is already recorded, with the library's message; so
    // is a refusal of the progress monitor, which jumps back with Failure set.
    KResult result = completed || session->Failure < 0 ? session->Failure : static_cast<KResult>(KE_Failed);
    if (result < 0) {
        KObjectFree(session->Image);
    } else {
        *pWidth = session->Width;
        *pHeight = session->Height;
        *pHImage = session->Image;
        result = 0;
        // The image is complete only as far as the data went: the call
        // succeeds, and the warning stays in the error record for a caller
        // that must not take such an image for a whole one.
        if (dataEnded && !infoOnly) KSetError(KE_EndOfStream, kDataEndedWarning);
    }
    KFree(session);
    return result;
}

// ---- encoding --------------------------------------------------------------

#ifdef K_JPEG_SESSION_WRITES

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
    SetStreamDestination(cinfo, s->Stream);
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

KResult Encode(HKImage hImage, KInt32 quality, KSingle horzResolution, KSingle vertResolution, HKStream hStream) {
    const KImage *image = reinterpret_cast<const KImage *>(hImage);
    if (image->PixelFormat != K_PIXEL_FORMAT_RGB && image->PixelFormat != K_PIXEL_FORMAT_GRAYSCALE)
        return KSetError(KE_Argument);
    void *block = nullptr;
    if (KResult r = KCAlloc(static_cast<KSizeType>(sizeof(EncodeSession)), &block); r < 0) return r;
    auto *session = static_cast<EncodeSession *>(block);
    session->Stream = hStream;
    session->Image = image;
    session->Quality = quality;
    session->HorzResolution = horzResolution;
    session->VertResolution = vertResolution;
    InitErrorManager(&session->Error, reinterpret_cast<jpeg_common_struct *>(&session->Cinfo));
    const bool completed = RunGuarded(session);
    session->Error.Armed = 0;
    jpeg_destroy_compress(&session->Cinfo);
    KFree(session);
    // A library error (its message replaces what a failing stream write
    // recorded) is already recorded.
    return completed ? 0 : static_cast<KResult>(KE_Failed);
}

#endif  // K_JPEG_SESSION_WRITES

}  // namespace

#endif

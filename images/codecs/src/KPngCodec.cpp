// The PNG reader and writer cores over libpng.
//
// libpng reports errors by a long jump. Every call into libpng happens inside
// RunGuarded, which arms the jump buffer and calls one body function; the
// bodies and the stream callbacks hold no object with a destructor, and
// everything they make is kept in a session record owned by the caller of
// RunGuarded, which frees it whichever way the body ended. libpng's messages
// go into the error record: an error's text becomes the message of the -1 the
// call fails with, warnings are dropped; nothing is printed.
//
// Reading is bounded before anything is allocated for the pixels: ancillary
// chunks the reader does not use are skipped unread (a text or profile chunk
// can declare gigabytes), no chunk may ask libpng for more than
// kMaxChunkBytes, and the image must fit K_PNG_MAX_PIXELS and be one that
// its image data can code: deflate expands at most 1032 times, so the rows
// may hold at most that many bytes per byte of the IDAT chunks (ancillary
// chunks count for nothing), beyond the free floor of every reader.
#include "KPng.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <cwchar>

#include "KCodecEntries.hpp"
#include "KImage.h"
#include "KImageLimits.hpp"
#include "KMemory.h"
#include "KPixelFormat.h"
#include "KStream.h"
#include "internal/KCheck.hpp"

using namespace Vantor::Internal;

namespace {

constexpr KInt32 kDefaultCompressionLevel = 6;
constexpr png_alloc_size_t kMaxChunkBytes = 8u << 20;
constexpr png_uint_32 kMaxDimension = 1000000;
constexpr png_uint_32 kMaxCachedChunks = 128;
// Bytes of filtered rows a byte of IDAT data may inflate to: deflate's own
// bound (258 bytes in a 2-bit match), which zlib reaches within 0.3% on
// blank rows (1,028.8 at 256 MB, any level from 6).
constexpr KUInt64 kMaxInflateRatio = 1032;

// ---- messages ------------------------------------------------------------

// Where libpng's error text is kept until the failed call records it.
struct Messages {
    char Error[256] = {};
};

void ErrorCallback(png_structp png, png_const_charp message) {
    auto *messages = static_cast<Messages *>(png_get_error_ptr(png));
    if (messages && message) {
        size_t i = 0;
        for (; i + 1 < sizeof messages->Error && message[i]; ++i) messages->Error[i] = message[i];
        messages->Error[i] = 0;
    }
    png_longjmp(png, 1);
}

void WarningCallback(png_structp, png_const_charp) {}

// Records -1 with libpng's text (the default message when there is none).
KResult LibraryFailure(const Messages &messages) {
    wchar_t text[sizeof messages.Error] = {};
    for (size_t i = 0; i + 1 < sizeof messages.Error && messages.Error[i]; ++i)
        text[i] = static_cast<wchar_t>(static_cast<unsigned char>(messages.Error[i]));
    return KSetError(KE_Failed, text[0] ? text : nullptr);
}

// The data bytes of the IDAT chunks of the PNG that starts at `start`,
// walking the chunk headers (the stream is put back where it was); -1 when
// the stream cannot tell.
KInt64 ImageDataBytes(HKStream hStream, KInt64 start) {
    KInt64 position = 0, length = 0;
    KBool canSeek = KFalse;
    if (start < 0 || KStreamCanSeek(hStream, &canSeek) < 0 || !canSeek ||
        KStreamGetPosition(hStream, &position) < 0 || KStreamGetLength(hStream, &length) < 0) {
        KErrorClear();
        return -1;
    }
    KInt64 total = 0;
    for (KInt64 at = start + 8; at + 8 <= length;) {
        png_byte header[8];
        KSizeType read = 0;
        if (KStreamSetPosition(hStream, at) < 0 || KStreamRead(hStream, header, 8, &read) < 0 || read != 8) break;
        const KInt64 size = png_get_uint_32(header);
        // Only what the stream holds counts: a chunk cut short may declare gigabytes.
        if (std::memcmp(header + 4, "IDAT", 4) == 0) total += std::min(size, length - (at + 8));
        if (std::memcmp(header + 4, "IEND", 4) == 0) break;
        at += 12 + size;
    }
    KErrorClear();
    if (KStreamSetPosition(hStream, position) < 0) {
        KErrorClear();
        return -1;
    }
    return total;
}

// ---- stream callbacks (run inside a guarded body) ------------------------

void WriteCallback(png_structp png, png_bytep data, size_t length) {
    auto stream = static_cast<HKStream>(png_get_io_ptr(png));
    if (length > UINT32_MAX || KStreamWrite(stream, data, static_cast<KSizeType>(length)) < 0)
        png_error(png, "Stream write failed");
}

void FlushCallback(png_structp png) {
    auto stream = static_cast<HKStream>(png_get_io_ptr(png));
    if (KStreamFlush(stream) < 0) png_error(png, "Stream flush failed");
}

void ReadCallback(png_structp png, png_bytep data, size_t length) {
    auto stream = static_cast<HKStream>(png_get_io_ptr(png));
    KSizeType read = 0;
    if (length > UINT32_MAX || KStreamRead(stream, data, static_cast<KSizeType>(length), &read) < 0)
        png_error(png, "Stream read failed");
    if (read != length) png_error(png, "Unexpected end of PNG data");
}

// Swaps the bytes of every 16-bit sample of `height` rows.
void SwapSamples16(png_bytep *rows, KUInt32 height, size_t samplesPerRow) {
    for (KUInt32 y = 0; y < height; ++y) {
        png_bytep row = rows[y];
        for (size_t i = 0; i < samplesPerRow; ++i) {
            const png_byte first = row[2 * i];
            row[2 * i] = row[2 * i + 1];
            row[2 * i + 1] = first;
        }
    }
}

// Row pointers into an image's first plane (KAlloc memory).
KResult MakeRows(const KImage *image, png_bytep **pRows) {
    if (image->Height > UINT32_MAX / sizeof(png_bytep)) return KSetError(KE_OutOfMemory);
    void *block = nullptr;
    if (KResult r = KAlloc(static_cast<KSizeType>(image->Height * sizeof(png_bytep)), &block); r < 0) return r;
    auto *rows = static_cast<png_bytep *>(block);
    auto *base = static_cast<png_bytep>(image->Planes[0]);
    for (KUInt32 y = 0; y < image->Height; ++y) rows[y] = base + static_cast<size_t>(y) * image->Stride;
    *pRows = rows;
    return 0;
}

// Pixels per metre of a resolution in pixels per inch, computed in single
// precision; 0 when it does not fit 32 bits.
png_uint_32 PixelsPerMetre(KSingle dpi) {
    const float value = dpi * 100.0f / 2.54f + 0.5f;
    if (!(value >= 0.0f) || value >= 4294967296.0f) return 0;
    return static_cast<png_uint_32>(value);
}

// Pixels per inch of a resolution in pixels per metre, with two decimals.
KSingle DotsPerInch(png_uint_32 pixelsPerMetre) {
    return std::trunc(static_cast<float>(pixelsPerMetre) * 2.54f + 0.5f) / 100.0f;
}

// ---- writing ---------------------------------------------------------------

struct WriteSession {
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    HKStream Stream = nullptr;
    const KPngInfo *Options = nullptr;
    const KImage *Written = nullptr;  // the caller's image or the copy
    KSingle HorzResolution = 0;
    KSingle VertResolution = 0;
    KInt32 Bits = 8;
    KInt32 IndexBits = 0;
    png_bytep *Rows = nullptr;
    KResult Failure = 0;  // a failure of our own inside the body
};

void WriteBody(WriteSession *s) {
    const KImage *image = s->Written;
    const KPixelFormat format = image->PixelFormat;
    png_set_write_fn(s->Png, s->Stream, WriteCallback, FlushCallback);

    int colourType = 0;
    if (s->IndexBits > 0) colourType |= PNG_COLOR_MASK_PALETTE;
    if (K_PIXEL_FORMAT_LAYOUT(format) == 3) colourType |= PNG_COLOR_MASK_COLOR;
    if (K_PIXEL_FORMAT_ALPHA_CODE(format) == 1) colourType |= PNG_COLOR_MASK_ALPHA;
    const int bitDepth = s->IndexBits > 0 ? s->IndexBits : s->Bits;
    png_set_IHDR(s->Png, s->Info, image->Width, image->Height, bitDepth, colourType,
                 s->Options->Interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (s->IndexBits > 0)
        png_set_PLTE(s->Png, s->Info, static_cast<png_colorp>(image->Palette),
                     static_cast<int>(image->PaletteLength));
    png_set_compression_level(s->Png, s->Options->CompressionLevel);
    if (s->HorzResolution > 0 && s->VertResolution > 0)
        png_set_pHYs(s->Png, s->Info, PixelsPerMetre(s->HorzResolution), PixelsPerMetre(s->VertResolution),
                     PNG_RESOLUTION_METER);
    png_write_info(s->Png, s->Info);

    if ((s->Failure = MakeRows(image, &s->Rows)) < 0) return;
    if (s->Bits == 16)
        SwapSamples16(s->Rows, image->Height,
                      static_cast<size_t>(image->Width) * K_PIXEL_FORMAT_CHANNEL_COUNT(format));
    png_write_image(s->Png, s->Rows);
    png_write_end(s->Png, s->Info);
}

bool RunGuarded(WriteSession *s) {
    if (setjmp(png_jmpbuf(s->Png))) return false;
    WriteBody(s);
    return true;
}

// The format written for an image: the image's own when PNG can hold it, else
// the format of a converted copy (*needsCopy set).
KPixelFormat WrittenFormat(const KImage *image, bool *needsCopy, KInt32 *bits, KInt32 *indexBits, KResult *failure) {
    const KPixelFormat format = image->PixelFormat;
    KInt32 alpha = K_PIXEL_FORMAT_ALPHA_CODE(format);
    KInt32 dataType = K_PIXEL_FORMAT_DATA_TYPE(format);
    *bits = K_PIXEL_FORMAT_BITS_PER_CHANNEL(format);
    *indexBits = K_PIXEL_FORMAT_INDEX_BITS(format);
    bool copy = false;
    if (alpha == 2) {
        alpha = 1;
        copy = true;
    }
    if (K_PIXEL_FORMAT_IS_PLANAR(format)) copy = true;
    if (dataType >= 2) {
        dataType = 0;
        copy = true;
    }
    if (*bits > 8) {
        copy = true;
        if (*bits > 16) *bits = 16;
    }
    if (*indexBits > 0 && *bits > 8) {
        *bits = 8;
        *indexBits = 0;
        copy = true;
    }
    KBool natural = KTrue;
    if ((*failure = KPixelFormatIsDefaultMinValue(image->MinValue, format, &natural)) < 0) return 0;
    if (!natural) copy = true;
    if ((*failure = KPixelFormatIsDefaultMaxValue(image->MaxValue, format, &natural)) < 0) return 0;
    if (!natural) copy = true;
    *needsCopy = copy;
    if (!copy) return format;
    const KPixelFormat paletteCode = *indexBits > 0 ? static_cast<KPixelFormat>(Log2(*indexBits) + 1) : 0;
    return (format & 0xFFu) | (static_cast<KPixelFormat>(alpha) << 8) | (format & 0xF000u) |
           (static_cast<KPixelFormat>(dataType) << 16) | (static_cast<KPixelFormat>(Log2(*bits)) << 20) |
           (paletteCode << 24);
}

// ---- reading ---------------------------------------------------------------

struct ReadSession {
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    HKStream Stream = nullptr;
    bool InfoOnly = false;
    KInt64 StartPosition = -1;  // of the PNG in the stream; -1 when unknown
    png_uint_32 Width = 0;
    png_uint_32 Height = 0;
    HKImage Image = nullptr;
    png_bytep *Rows = nullptr;
    KResult Failure = 0;
};

// libpng's limits: the largest dimension, chunk allocation and number of
// kept ancillary chunks, and every ancillary chunk but pHYs (the only one
// the reader applies) and tRNS skipped unread.
void SetReadLimits(png_structp png) {
    png_set_user_limits(png, kMaxDimension, kMaxDimension);
    png_set_chunk_malloc_max(png, kMaxChunkBytes);
    png_set_chunk_cache_max(png, kMaxCachedChunks);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    static const png_byte kApplied[] = {'p', 'H', 'Y', 's', 0};
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT, kApplied, 1);
}

void ReadBody(ReadSession *s) {
    png_set_read_fn(s->Png, s->Stream, ReadCallback);
    SetReadLimits(s->Png);
    png_read_info(s->Png, s->Info);
    int bitDepth = 0;
    int colourType = 0;
    png_get_IHDR(s->Png, s->Info, &s->Width, &s->Height, &bitDepth, &colourType, nullptr, nullptr, nullptr);
    if (s->InfoOnly) return;

    // Refused before anything is allocated for the pixels.
    const KUInt64 pixels = static_cast<KUInt64>(s->Width) * s->Height;
    if (pixels > K_PNG_MAX_PIXELS) {
        s->Failure = KSetPixelLimitError(KE_NotSupported, s->Width, s->Height, K_PNG_MAX_PIXELS);
        return;
    }
    const KUInt64 storedBytes = (static_cast<KUInt64>(png_get_rowbytes(s->Png, s->Info)) + 1) * s->Height;
    const KInt64 codedBytes = ImageDataBytes(s->Stream, s->StartPosition);
    if (codedBytes >= 0) {
        const KUInt64 floor = (kFreeSamples * static_cast<KUInt64>(bitDepth) + 7) / 8 + s->Height;
        wchar_t subject[64];
        std::swprintf(subject, 64, L"PNG image of %u x %u pixels", unsigned(s->Width), unsigned(s->Height));
        if ((s->Failure = KCheckCodedDataBudget(KE_Format, subject, L"bytes of filtered rows", storedBytes,
                                                static_cast<KUInt64>(codedBytes), kMaxInflateRatio, floor)) < 0)
            return;
    }

    const KSingle horz = DotsPerInch(png_get_x_pixels_per_meter(s->Png, s->Info));
    const KSingle vert = DotsPerInch(png_get_y_pixels_per_meter(s->Png, s->Info));
    const KPixelFormat layout = (colourType & PNG_COLOR_MASK_COLOR) ? 3 : 1;
    const KPixelFormat alpha = (colourType & PNG_COLOR_MASK_ALPHA) ? 1 : 0;
    if (colourType & PNG_COLOR_MASK_PALETTE) {
        png_colorp palette = nullptr;
        int entries = 0;
        png_get_PLTE(s->Png, s->Info, &palette, &entries);
        const KPixelFormat format = (static_cast<KPixelFormat>(Log2(bitDepth) + 1) << 24) | K_PIXEL_FORMAT_RGB;
        s->Failure = KImageCreateEx(format, nullptr, nullptr, palette, static_cast<KUInt32>(entries), s->Width,
                                    s->Height, 0, horz, vert, &s->Image);
    } else {
        const KPixelFormat channels = png_get_channels(s->Png, s->Info);
        const KPixelFormat format = layout | (alpha << 8) | (channels << 12) |
                                    (static_cast<KPixelFormat>(Log2(bitDepth)) << 20);
        s->Failure = KImageCreate(format, s->Width, s->Height, 0, horz, vert, &s->Image);
    }
    if (s->Failure < 0) return;

    png_set_interlace_handling(s->Png);
    png_read_update_info(s->Png, s->Info);
    const KImage *image = reinterpret_cast<const KImage *>(s->Image);
    if (png_get_rowbytes(s->Png, s->Info) > image->Stride) {
        s->Failure = KSetError(KE_Format);
        return;
    }
    if ((s->Failure = MakeRows(image, &s->Rows)) < 0) return;
    png_read_image(s->Png, s->Rows);
    if (bitDepth == 16)
        SwapSamples16(s->Rows, image->Height, static_cast<size_t>(image->Width) * png_get_channels(s->Png, s->Info));
}

bool RunGuarded(ReadSession *s) {
    if (setjmp(png_jmpbuf(s->Png))) return false;
    ReadBody(s);
    return true;
}

// Writes with default options (the registry's save entry).
const KPngInfo kDefaultInfo = {0, kDefaultCompressionLevel};

}  // namespace

extern "C" {

KResult KPngWriteImage(HKImage hImage, const KPngInfo *pInfo, HKStream hStream) {
    KErrorClear();
    if (!hImage || !pInfo || !hStream) return KSetError(KE_ArgumentNull);
    if (!KObjectHasType(KImageTypeOf(), hImage)) return KSetError(KE_Argument);
    const KImage *image = reinterpret_cast<const KImage *>(hImage);

    WriteSession session;
    session.Stream = hStream;
    session.Options = pInfo;
    session.HorzResolution = image->HorzResolution;
    session.VertResolution = image->VertResolution;
    bool needsCopy = false;
    KResult failure = 0;
    const KPixelFormat written = WrittenFormat(image, &needsCopy, &session.Bits, &session.IndexBits, &failure);
    if (failure < 0) return failure;
    HKImage copy = nullptr;
    if (needsCopy)
        if (KResult r = KImageCreateFromImage(written, 0, hImage, &copy); r < 0) return r;
    session.Written = copy ? reinterpret_cast<const KImage *>(copy) : image;

    KResult result = 0;
    Messages messages;
    session.Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &messages, ErrorCallback, WarningCallback);
    if (session.Png) session.Info = png_create_info_struct(session.Png);
    if (!session.Png || !session.Info) {
        result = KSetError(KE_Failed);
    } else if (!RunGuarded(&session)) {
        result = LibraryFailure(messages);  // replaces what a failing stream recorded
    } else {
        result = session.Failure;
    }
    png_destroy_write_struct(&session.Png, &session.Info);
    KFree(session.Rows);
    KObjectFree(copy);
    return result < 0 ? result : 0;
}

KResult KPngReadImage(HKStream hStream, KUInt32 flags, KPngImageInfo *pInfo, KBool infoOnly, HKImage *pHImage) {
    (void)flags;
    KErrorClear();
    if (!hStream || !pHImage) return KSetError(KE_ArgumentNull);

    ReadSession session;
    session.Stream = hStream;
    session.InfoOnly = infoOnly != 0;
    if (!session.InfoOnly && KStreamGetPosition(hStream, &session.StartPosition) < 0) {
        KErrorClear();
        session.StartPosition = -1;
    }
    KResult result = 0;
    Messages messages;
    session.Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &messages, ErrorCallback, WarningCallback);
    if (session.Png) session.Info = png_create_info_struct(session.Png);
    if (!session.Png || !session.Info) {
        result = KSetError(KE_Failed);
    } else if (!RunGuarded(&session)) {
        result = LibraryFailure(messages);
    } else {
        result = session.Failure;
    }
    png_destroy_read_struct(&session.Png, &session.Info, nullptr);
    KFree(session.Rows);
    if (result < 0) {
        KObjectFree(session.Image);
        return result;
    }
    if (pInfo) {
        pInfo->Width = session.Width;
        pInfo->Height = session.Height;
    }
    *pHImage = session.Image;
    return 0;
}

KResult KPngGetDefaultInfo(HKImage hImage, KPngInfo *pInfo) {
    KErrorClear();
    if (!hImage || !pInfo) return KSetError(KE_ArgumentNull);
    *pInfo = kDefaultInfo;
    return 0;
}

KResult KPngIsImageCompatible(HKImage hImage, const KPngInfo *pInfo, KBool *pValue) {
    KErrorClear();
    if (!hImage || !pInfo || !pValue) return KSetError(KE_ArgumentNull);
    if (KResult r = KCodecCheckImageShape(hImage); r < 0) return r;
    *pValue = KTrue;
    return 0;
}

}  // extern "C"

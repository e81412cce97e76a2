// The JPEG 2000 writer and reader cores: OpenJPEG codes the codestream over
// in-memory streams of our own, the JP2 box layer (KJp2Boxes) wraps it, and
// this unit moves samples between images and OpenJPEG's components.
#include "KJpeg2000.h"

#include <openjpeg.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "KCodecEntries.hpp"
#include "KImage.h"
#include "KImageInternal.hpp"
#include "KImageLimits.hpp"
#include "KJ2kAllocation.hpp"
#include "KJ2kCodestream.hpp"
#include "KJp2Boxes.hpp"
#include "KMemory.h"
#include "KMemoryStream.h"
#include "KPixelFormat.h"
#include "KStream.h"
#include "internal/KBoundary.hpp"
#include "internal/KCoreAllocator.hpp"
#include "internal/KCheck.hpp"
#include "internal/KOwners.hpp"

using namespace Vantor::Internal;

namespace {

// Decoded images above this many samples are refused before decoding (a
// codestream can announce any size in a few bytes).
constexpr uint64_t kMaxDecodedSamples = uint64_t(1) << 28;

// Tiles declared without a tile-part in the codestream. Reading the main
// header costs the codestream library about 10 KB of coding parameters per
// tile and 1 KB more per further component, whatever the data behind them;
// a tile that is there costs at least its tile-part, but a few hundred bytes
// can declare 65,535 tiles and hold none (630 MB before a sample is decoded).
// A file cut short lacks its last tiles: at most 4,096 tiles, and 16,384 tiles
// times components, may lack their tile-parts.
constexpr uint64_t kFreeMissingTiles = 4096;
constexpr uint64_t kFreeMissingTileComponents = 16384;
// The walk over the headers counts every tile-component of every resolution:
// at most as many tile-components as the most tiles of four components
// (images have at most four) keep it within milliseconds.
constexpr uint64_t kMaxTileComponents = kJ2kMaxTiles * 4;

// What a codestream may cost per byte of coded data (tile-part bodies and
// packed packet headers; comments and other segments do not count), beside an
// allowance every file has (for samples the readers' shared kFreeSamples), so
// that small images load whatever their bytes.
// The ceilings are the most the most compressible genuine files reach (blank
// and near-blank images of 256 x 256 to 16384 x 16384 from our writer in
// every profile and from opj_compress with code-blocks of 4 x 4 to 64 x 64 and
// 5 to 15 levels), with a margin:
// - samples: a blank image codes in about one byte per resolution level
//   whatever its size (opj_compress codes a blank 16384 x 16384 at 15 levels
//   in 19 bytes, 14.1 million samples a byte; our lossless face profile in
//   158 bytes, 1.7 million), so this ceiling stops only the emptiest of
//   codestreams, and the limit on decoded samples above does the rest;
// - code-blocks: the codestream library sets up each, empty or not. Any file
//   may have 524,288 (the free samples in code-blocks of 4 x 4, twice over:
//   0.3 s and 232 MB); beyond that, 128 a coded byte: the most compressible
//   genuine files hold 89 (blank images in code-blocks of 4 x 4 at the
//   default 5 levels), and those in code-blocks of 4 x 4 at more levels from
//   4096 x 4096 on are refused. Whatever the data, at most 4,194,304 in all
//   tiles, for the library's work on each (about 1.4 us); their memory is
//   the largest tile's, bounded with the rest of what the library allocates
//   (below);
// - packets: every packet, one per layer and precinct, takes at least a byte
//   of a whole codestream (genuine files: at most 0.8 a byte), so a precinct
//   of 2 x 2 samples, which makes code-blocks of 1 x 1, costs its bytes;
// - code-block visits: every packet that is not empty makes the library visit
//   every code-block of its precinct, whatever few bits it holds (a byte of
//   0x81 over 262,144 code-blocks: 1,000 of them cost it 10 to 30 s, 60 ns a
//   visit). Any file may have 8,388,608 (about 0.5 s); beyond that, 1,024 a
//   coded byte: genuine files that are not blank hold at most 234 (100 dots
//   on a 1024 x 1024 grey in code-blocks of 4 x 4 at 0 levels and 7 layers;
//   137 in RGB at 256 x 256 and 40 layers). Blank ones visit nothing: the
//   packets of blank code-blocks, which OpenJPEG's encoder writes as 0x80,
//   are read as empty ones (J2kWork::QuietBodies);
// - sample coding passes: tier-1 decoding runs every pass a packet header
//   declares for a code-block over all of its samples (J2kPasses, read from
//   the packet headers before the library decodes), about 4 ns a sample and
//   pass on data made to keep every pass busy (88 passes on 2 bytes in every
//   code-block of 64 x 64: 5.5 s at 4096 x 4096 for 23 KB). Any file may have
//   67,108,864 (about 0.25 s); beyond that, 16,384 a coded byte. Measured:
//   photographs from opj_compress (plasma with noise, 1024 x 1024 to 4096 x
//   4096, grey and RGB, lossless, rates 5 to 3000, 9/7, layers, terminated
//   passes, bypass, progression orders, precincts, tiles, POC) and from our
//   writer in its profiles hold 22 to 46, lossless ones 22; low-rate ones 25
//   to 37; the costliest are near-blank: 100 dots on grey in code-blocks of
//   64 x 64 at 0 levels, where each dot's code-block runs every pass of its
//   bit-planes in a few bytes: 9,366 (8 bits, 903 bytes), 17,006 (16 bits,
//   1,075 bytes, within the free passes), 2,301 at the default 5 levels;
// - codeword segments: the library keeps a record of about 40 bytes for each
//   segment a code-block's passes are split into (one a pass when each pass
//   is terminated). Any file may have 2,097,152 (about 90 MB); beyond that,
//   1 a coded byte: genuine files hold at most 0.44 (opj_compress -M 4 and
//   -M 5, every pass terminated, in code-blocks of 4 x 4; 0.005 in those of
//   64 x 64, 0.13 without), hand-made ones up to 2.7 (3 bits a segment);
// - missing bit-plane tag-tree steps: at a code-block's first inclusion the
//   library walks its tree's path, leaf to root, once for every threshold up
//   to its missing bit-planes + 1 (a code-block missing more bit-planes than
//   its band has is refused before: 999 of them cost 7 s at 2048 x 2048 in
//   code-blocks of 4 x 4), 3 to 6 ns a node. Any file may have 67,108,864
//   (about 0.3 s); beyond that, 256 a coded byte: genuine files from
//   opj_compress hold at most 34 (16 bits, one sample of 1 in every code-block
//   of 4 x 4; noise of 0 to 1, 24; the genuine sweep's files at 256 x 256
//   and 1024 x 1024, at most 11), hand-made ones within the band's
//   bit-planes 407 to 447 (guard 7, exponent 31: 37 missing in every
//   code-block of 4 x 4, 3.4 s at 4096 x 4096 for 1 MB) and 2,763 (an RGN
//   shift of 255 and 263 missing: 2.2 s at 2048 x 2048).
constexpr uint64_t kSamplesPerCodedByte = uint64_t(1) << 24;
constexpr uint64_t kFreeCodeBlocks = kFreeSamples / 16 * 2;
constexpr uint64_t kCodeBlocksPerCodedByte = 128;
constexpr uint64_t kMaxCodeBlocks = kMaxDecodedSamples / 64;
constexpr uint64_t kFreePackets = 65536;
constexpr uint64_t kPacketsPerCodedByte = 1;
constexpr uint64_t kFreePacketCodeBlocks = uint64_t(1) << 23;
constexpr uint64_t kPacketCodeBlocksPerCodedByte = 1024;
constexpr uint64_t kFreeSamplePasses = uint64_t(1) << 26;
constexpr uint64_t kSamplePassesPerCodedByte = 16384;
constexpr uint64_t kFreeSegments = uint64_t(1) << 21;
constexpr uint64_t kSegmentsPerCodedByte = 1;
constexpr uint64_t kFreeMissingTreeSteps = uint64_t(1) << 26;
constexpr uint64_t kMissingTreeStepsPerCodedByte = 256;

// What a failed decode or encode records when OpenJPEG gave no reason.
constexpr const wchar_t *kDecodeFailed = L"Failed to decode J2K image";
constexpr const wchar_t *kEncodeFailed = L"Failed to encode J2K image";

// What OpenJPEG allocates for a codestream (J2kCountAllocation): its samples
// and the records of the codestream's structure (tiles' coding parameters,
// precincts, code-blocks) may take the bytes of the image a load returns
// plus 400 MB. The structure of any file may take 128 MB whatever its
// samples: the library's 4 bytes a sample alone pass 400 MB beyond an image
// of 8 bits from 140 M samples on (a blank 16384 x 16384 takes 1.07 GB of
// them), and 128 MB is the structure of 16384 x 16384 in code-blocks of 32 x
// 32 (103 MB) or of 13,500 tiles of one component. The header-only read
// allocates the tiles' coding parameters alone, against the same bound.
constexpr uint64_t kMegabyte = uint64_t(1) << 20;
constexpr uint64_t kAllocationBeyondImage = 400 * kMegabyte;
constexpr uint64_t kFreeStructureBytes = 128 * kMegabyte;

// ---- OpenJPEG objects owned for one call ------------------------------------

// Appends the bytes of a text of the libraries (ASCII) as wide characters.
void AppendNarrow(std::wstring &text, const std::string &part) {
    for (char c : part) text += static_cast<wchar_t>(static_cast<unsigned char>(c));
}

// OpenJPEG's warnings and errors of one call, never printed: the last few
// distinct lines, which tell why the library failed (its last errors, and
// often a warning just before them that names the cause).
struct OpjMessages {
    static constexpr size_t kKept = 4;
    static constexpr size_t kLongest = 240;
    std::vector<std::string> Lines;  // oldest first

    void Add(const char *message) noexcept {
        try {
            std::string line(message, strnlen(message, kLongest));
            while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
            if (line.empty() || (!Lines.empty() && Lines.back() == line)) return;
            if (Lines.size() == kKept) Lines.erase(Lines.begin());
            Lines.push_back(std::move(line));
        } catch (...) {
            // Without memory the line is lost, not the call.
        }
    }

    // The lines joined by "; ".
    std::wstring Text() const {
        std::wstring text;
        for (const std::string &line : Lines) {
            if (!text.empty()) text += L"; ";
            AppendNarrow(text, line);
        }
        return text;
    }
};

void CollectMessage(const char *message, void *client) {
    if (message && client) static_cast<OpjMessages *>(client)->Add(message);
}

struct OpjCall {
    opj_codec_t *Codec = nullptr;
    opj_stream_t *Stream = nullptr;
    opj_image_t *Image = nullptr;
    OpjMessages Messages;
    OpjCall() = default;
    OpjCall(const OpjCall &) = delete;
    OpjCall &operator=(const OpjCall &) = delete;
    ~OpjCall() {
        if (Stream) opj_stream_destroy(Stream);
        if (Codec) opj_destroy_codec(Codec);
        if (Image) opj_image_destroy(Image);
    }
    // Warnings and errors are collected, never printed. Information is not
    // wanted at all: without a handler OpenJPEG does not even format it
    // (a few lines a tile, 4 % of a load of 16 x 16 tiles).
    bool Quiet() {
        return opj_set_info_handler(Codec, nullptr, nullptr) &&
               opj_set_warning_handler(Codec, CollectMessage, &Messages) &&
               opj_set_error_handler(Codec, CollectMessage, &Messages);
    }
    // Records -1 with what OpenJPEG said, or `fallback` when it said nothing.
    KResult Failure(const wchar_t *fallback) const {
        const std::wstring text = Messages.Text();
        return KSetError(KE_Failed, text.empty() ? fallback : text.c_str());
    }
};

// ---- in-memory streams -------------------------------------------------------

struct ReadBuffer {
    const uint8_t *Data;
    size_t Size;
    size_t Position = 0;
    // Ranges [first, second) of Data, in order, whose bytes 0x80 read as 0.
    const std::vector<std::pair<size_t, size_t>> *Blank = nullptr;
};

OPJ_SIZE_T ReadFromBuffer(void *buffer, OPJ_SIZE_T count, void *user) {
    auto *in = static_cast<ReadBuffer *>(user);
    const size_t left = in->Size - in->Position;
    if (left == 0) return static_cast<OPJ_SIZE_T>(-1);
    const size_t n = count < left ? count : left;
    std::memcpy(buffer, in->Data + in->Position, n);
    if (in->Blank) {
        const size_t from = in->Position, to = in->Position + n;
        // The first range that ends after `from`, and those after it that
        // start before `to`.
        auto range = std::upper_bound(in->Blank->begin(), in->Blank->end(), from,
                                      [](size_t at, const std::pair<size_t, size_t> &r) { return at < r.second; });
        auto *bytes = static_cast<uint8_t *>(buffer);
        for (; range != in->Blank->end() && range->first < to; ++range) {
            const size_t first = std::max(range->first, from), last = std::min(range->second, to);
            for (size_t i = first - from; i < last - from; ++i) bytes[i] = bytes[i] == 0x80 ? 0 : bytes[i];
        }
    }
    in->Position += n;
    return n;
}

OPJ_OFF_T SkipInBuffer(OPJ_OFF_T count, void *user) {
    auto *in = static_cast<ReadBuffer *>(user);
    if (count < 0) {
        const size_t back = static_cast<size_t>(-count);
        if (back > in->Position) return -1;
        in->Position -= back;
        return count;
    }
    const size_t left = in->Size - in->Position;
    const size_t n = static_cast<uint64_t>(count) < left ? static_cast<size_t>(count) : left;
    in->Position += n;
    return static_cast<OPJ_OFF_T>(n);
}

OPJ_BOOL SeekInBuffer(OPJ_OFF_T offset, void *user) {
    auto *in = static_cast<ReadBuffer *>(user);
    if (offset < 0 || static_cast<uint64_t>(offset) > in->Size) return OPJ_FALSE;
    in->Position = static_cast<size_t>(offset);
    return OPJ_TRUE;
}

struct WriteBuffer {
    KVector<uint8_t> Bytes;
    size_t Position = 0;
    bool Failed = false;
};

OPJ_SIZE_T WriteToBuffer(void *buffer, OPJ_SIZE_T count, void *user) {
    auto *out = static_cast<WriteBuffer *>(user);
    try {
        if (out->Position + count > out->Bytes.size()) out->Bytes.resize(out->Position + count);
    } catch (...) {
        out->Failed = true;
        return static_cast<OPJ_SIZE_T>(-1);
    }
    std::memcpy(out->Bytes.data() + out->Position, buffer, count);
    out->Position += count;
    return count;
}

OPJ_OFF_T SkipInOutput(OPJ_OFF_T count, void *user) {
    auto *out = static_cast<WriteBuffer *>(user);
    if (count < 0 && static_cast<size_t>(-count) > out->Position) return -1;
    out->Position = static_cast<size_t>(static_cast<OPJ_OFF_T>(out->Position) + count);
    return count;
}

OPJ_BOOL SeekInOutput(OPJ_OFF_T offset, void *user) {
    auto *out = static_cast<WriteBuffer *>(user);
    if (offset < 0) return OPJ_FALSE;
    out->Position = static_cast<size_t>(offset);
    return OPJ_TRUE;
}

// ---- profiles ------------------------------------------------------------------

// 8 / b for b = 0.55, 0.35, 0.25, 0.15, 0.10, 0.06, 0.04, 0.025 and 0.015 bits
// per pixel, as the nearest single-precision values of the exact fractions
// (14.545454, 22.857143, 32, 53.333332, 80, 133.33334, 200, 320, 533.33337).
const float kFingerprintRates[9] = {160.0f / 11, 160.0f / 7, 32.0f,  160.0f / 3, 80.0f,
                                    400.0f / 3,  200.0f,     320.0f, 1600.0f / 3};

KInt32 ResolutionsForSize(KUInt32 width, KUInt32 height) {
    KUInt32 m = width > height ? width : height;
    KInt32 count = 0;
    while (m > 64) {
        m >>= 1;
        ++count;
    }
    return count < 1 ? 1 : count;
}

// The most resolutions OpenJPEG codes an image of this size with: each axis
// must hold 2^(count - 1) samples, so the shorter side sets the count.
KInt32 ResolutionsHeld(KUInt32 width, KUInt32 height) {
    KUInt32 side = width < height ? width : height;
    KInt32 count = 1;
    while (side >= 2) {
        side >>= 1;
        ++count;
    }
    return count;
}

KJpeg2000Params DefaultParams(KSingle rate) {
    KJpeg2000Params params = {};
    params.Irreversible = 0;
    params.ResolutionCount = 6;
    params.ProgressionOrder = 0;
    params.LayerCount = 1;
    params.LayerRates[0] = rate;
    return params;
}

// ---- writing -------------------------------------------------------------------

// The format written for an image: its own when OpenJPEG's components can
// take it as it is, else that of a converted copy (*needsCopy set).
KResult WrittenFormat(const KImage *image, KPixelFormat *written, bool *needsCopy) {
    const KPixelFormat format = image->PixelFormat;
    const KPixelFormat layout = format & 0xFFu;
    const KInt32 channels = K_PIXEL_FORMAT_CHANNEL_COUNT(format);
    KInt32 alpha = K_PIXEL_FORMAT_ALPHA_CODE(format);
    KInt32 dataType = K_PIXEL_FORMAT_DATA_TYPE(format);
    KInt32 bits = K_PIXEL_FORMAT_BITS_PER_CHANNEL(format);
    bool planar = K_PIXEL_FORMAT_IS_PLANAR(format) != 0;
    bool copy = false;
    if (channels > 1 && !planar) planar = copy = true;
    if (alpha == 2) alpha = 1, copy = true;
    if (dataType >= 2) dataType = 0, copy = true;
    if (bits < 8) bits = 8, copy = true;
    if (bits > 16) bits = 16, copy = true;
    if (K_PIXEL_FORMAT_IS_INDEXED(format)) copy = true;
    KBool natural = KTrue;
    if (KResult r = KPixelFormatIsDefaultMinValue(image->MinValue, format, &natural); r < 0) return r;
    if (!natural) copy = true;
    if (KResult r = KPixelFormatIsDefaultMaxValue(image->MaxValue, format, &natural); r < 0) return r;
    if (!natural) copy = true;
    *needsCopy = copy;
    *written = copy ? layout | (KPixelFormat(alpha) << 8) | (KPixelFormat(channels) << 12) |
                          (KPixelFormat(dataType) << 16) | (KPixelFormat(Log2(bits)) << 20) |
                          (KPixelFormat(planar ? 1 : 0) << 28)
                    : format;
    return 0;
}

KResult Encode(const KImage *image, const KJpeg2000Params *p, std::vector<uint8_t> &file) {
    const KPixelFormat format = image->PixelFormat;
    const KInt32 channels = K_PIXEL_FORMAT_CHANNEL_COUNT(format);
    const KInt32 bits = K_PIXEL_FORMAT_BITS_PER_CHANNEL(format);
    const bool isSigned = K_PIXEL_FORMAT_DATA_TYPE(format) == 1;
    const KInt32 layout = K_PIXEL_FORMAT_LAYOUT(format);
    const OPJ_COLOR_SPACE space = layout == 3 ? OPJ_CLRSPC_SRGB : layout == 1 ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_UNKNOWN;

    opj_cparameters_t params;
    opj_set_default_encoder_parameters(&params);
    params.irreversible = p->Irreversible;
    params.numresolution = std::min(p->ResolutionCount, ResolutionsHeld(image->Width, image->Height));
    params.prog_order = static_cast<OPJ_PROG_ORDER>(p->ProgressionOrder);
    params.tcp_numlayers = p->LayerCount;
    for (KInt32 i = 0; i < p->LayerCount; ++i) params.tcp_rates[i] = p->LayerRates[i];
    params.cp_disto_alloc = 1;
    params.tcp_mct = channels == 3 ? 1 : 0;

    std::vector<opj_image_cmptparm_t> components(static_cast<size_t>(channels));
    for (opj_image_cmptparm_t &c : components) {
        std::memset(&c, 0, sizeof c);
        c.dx = c.dy = 1;
        c.w = image->Width;
        c.h = image->Height;
        c.x0 = static_cast<OPJ_UINT32>(params.image_offset_x0);
        c.y0 = static_cast<OPJ_UINT32>(params.image_offset_y0);
        c.prec = static_cast<OPJ_UINT32>(bits);
        c.sgnd = isSigned ? 1 : 0;
    }
    OpjCall call;
    call.Image = opj_image_create(static_cast<OPJ_UINT32>(channels), components.data(), space);
    if (!call.Image) return KSetError(KE_Format);
    call.Image->x0 = static_cast<OPJ_UINT32>(params.image_offset_x0);
    call.Image->y0 = static_cast<OPJ_UINT32>(params.image_offset_y0);
    call.Image->x1 = call.Image->x0 + image->Width;
    call.Image->y1 = call.Image->y0 + image->Height;

    // Samples into the components, taken as unsigned values.
    for (KInt32 c = 0; c < channels; ++c) {
        const auto *plane = static_cast<const uint8_t *>(image->Planes[channels > 1 ? c : 0]);
        OPJ_INT32 *out = call.Image->comps[c].data;
        for (KUInt32 y = 0; y < image->Height; ++y) {
            const uint8_t *row = plane + size_t(y) * image->Stride;
            if (bits == 8) {
                for (KUInt32 x = 0; x < image->Width; ++x) *out++ = row[x];
            } else {
                for (KUInt32 x = 0; x < image->Width; ++x) {
                    uint16_t value;
                    std::memcpy(&value, row + 2 * size_t(x), 2);
                    *out++ = value;
                }
            }
        }
    }

    call.Codec = opj_create_compress(OPJ_CODEC_J2K);
    if (!call.Codec || !call.Quiet()) return KSetError(KE_Failed);
    if (!opj_setup_encoder(call.Codec, &params, call.Image)) return call.Failure(kEncodeFailed);
    WriteBuffer codestream;
    call.Stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE);
    if (!call.Stream) return KSetError(KE_OutOfMemory);
    opj_stream_set_user_data(call.Stream, &codestream, nullptr);
    opj_stream_set_write_function(call.Stream, WriteToBuffer);
    opj_stream_set_skip_function(call.Stream, SkipInOutput);
    opj_stream_set_seek_function(call.Stream, SeekInOutput);
    const bool encoded = opj_start_compress(call.Codec, call.Image, call.Stream) &&
                         opj_encode(call.Codec, call.Stream) && opj_end_compress(call.Codec, call.Stream);
    if (codestream.Failed) return KSetError(KE_OutOfMemory);
    if (!encoded) return call.Failure(kEncodeFailed);

    Jp2State state;
    std::vector<uint32_t> precisions(static_cast<size_t>(channels), static_cast<uint32_t>(bits));
    std::vector<bool> signs(static_cast<size_t>(channels), isSigned);
    const int colourSpace = space == OPJ_CLRSPC_SRGB ? 1 : space == OPJ_CLRSPC_GRAY ? 2 : -1;
    if (!Jp2SetupEncoder(state, image->Width, image->Height, precisions, signs, colourSpace))
        return KSetError(KE_Failed);
    Jp2SetCaptureResolution(state, image->HorzResolution, image->VertResolution);
    if (!Jp2WriteFile(state, codestream.Bytes.data(), codestream.Bytes.size(), file)) return KSetError(KE_Failed);
    return 0;
}

// ---- reading -------------------------------------------------------------------

uint32_t ContainerBits(uint32_t precision) {
    return precision <= 8 ? 8 : precision <= 16 ? 16 : precision <= 32 ? 32 : 64;
}

void StoreSample(uint8_t *plane, size_t index, uint32_t bytes, uint32_t value) {
    if (bytes == 1) {
        plane[index] = static_cast<uint8_t>(value);
    } else if (bytes == 2) {
        const uint16_t v = static_cast<uint16_t>(value);
        std::memcpy(plane + 2 * index, &v, 2);
    } else {
        std::memcpy(plane + 4 * index, &value, 4);
    }
}

uint32_t LoadSample(const uint8_t *plane, size_t index, uint32_t bytes) {
    if (bytes == 1) return plane[index];
    if (bytes == 2) {
        uint16_t v;
        std::memcpy(&v, plane + 2 * index, 2);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, plane + 4 * index, 4);
    return v;
}

// Where a decoded component's first sample lies, in image columns and rows:
// a component sampled every dx columns holds the grid's columns that are
// multiples of dx from its first, ceil(x0 / dx) * dx, on; the image's
// columns before it (fewer than dx) have no sample of it. Likewise rows.
struct ComponentPlace {
    uint64_t Left = 0, Top = 0;
};

// The place of a component, false when its samples do not cover the image
// from there to its last column and row as the sampling says.
bool PlaceComponent(const opj_image_t &image, const opj_image_comp_t &c, ComponentPlace &place) {
    const uint64_t firstX = uint64_t(c.dx) * c.x0, firstY = uint64_t(c.dy) * c.y0;
    if (firstX < image.x0 || firstY < image.y0) return false;
    place.Left = firstX - image.x0;
    place.Top = firstY - image.y0;
    if (place.Left >= c.dx || place.Top >= c.dy) return false;
    const uint64_t width = image.x1 - image.x0, height = image.y1 - image.y0;
    return (width <= place.Left || (width - 1 - place.Left) / c.dx < c.w) &&
           (height <= place.Top || (height - 1 - place.Top) / c.dy < c.h);
}

// Stores a decoded component, masked to its precision, over a whole plane of
// width x height samples of type T in rows of `perRow`. A component sampled
// every dx columns and dy rows is enlarged by repetition on the image's grid,
// as opj_decompress -upsample enlarges it: image column x takes the
// component's sample (x - left) / dx, and the columns before `left` and the
// rows before `top` (where the image starts off the sampling grid) are 0.
template <typename T>
void StoreComponent(uint8_t *plane, size_t perRow, size_t width, size_t height, const opj_image_comp_t &c,
                    const ComponentPlace &place, uint32_t mask) {
    // In locals: a store of bytes could change them as far as the compiler
    // knows, which keeps it from running the loop on vectors.
    const size_t dx = c.dx, dy = c.dy, samplesPerRow = c.w;
    const size_t left = std::min<size_t>(place.Left, width), top = std::min<size_t>(place.Top, height);
    const OPJ_INT32 *data = c.data;
    for (size_t y = 0; y < height; ++y) {
        T *row = reinterpret_cast<T *>(plane) + y * perRow;
        if (y < top) {
            std::fill(row, row + width, T(0));
            continue;
        }
        const OPJ_INT32 *source = data + (y - top) / dy * samplesPerRow;
        if (dx == 1) {
            for (size_t x = 0; x < width; ++x) row[x] = static_cast<T>(static_cast<uint32_t>(source[x]) & mask);
        } else {
            std::fill(row, row + left, T(0));
            for (size_t x = left; x < width; ++x)
                row[x] = static_cast<T>(static_cast<uint32_t>(source[(x - left) / dx]) & mask);
        }
    }
}

// sYCC to RGB over planes 0, 1, 2 of one container width.
KResult SyccToRgb(KImage *image, uint32_t bits) {
    const uint32_t bytes = bits / 8;
    double offset = 0, top = 0;
    if (bits == 8) offset = 128, top = 255;
    else if (bits == 16) offset = 32768, top = 65535;
    else if (bits == 32) offset = 2147483648.0, top = 4294967295.0;
    else return KSetError(KE_NotSupported);
    auto clamp = [top](double v) {
        const double rounded = std::round(v);  // halves away from zero
        return static_cast<uint32_t>(rounded < 0 ? 0 : rounded > top ? top : rounded);
    };
    auto *p0 = static_cast<uint8_t *>(image->Planes[0]);
    auto *p1 = static_cast<uint8_t *>(image->Planes[1]);
    auto *p2 = static_cast<uint8_t *>(image->Planes[2]);
    const size_t perRow = image->Stride / bytes;
    for (KUInt32 y = 0; y < image->Height; ++y) {
        for (KUInt32 x = 0; x < image->Width; ++x) {
            const size_t i = size_t(y) * perRow + x;
            const double yy = LoadSample(p0, i, bytes);
            const double cb = double(LoadSample(p1, i, bytes)) - offset;
            const double cr = double(LoadSample(p2, i, bytes)) - offset;
            StoreSample(p0, i, bytes, clamp(yy + 1.402 * cr));
            StoreSample(p1, i, bytes, clamp(yy - 0.34413 * cb - 0.71414 * cr));
            StoreSample(p2, i, bytes, clamp(yy + 1.772 * cb));
        }
    }
    return 0;
}

// Scales the low C bits of every sample of one plane from p bits to the full
// C bits (C the smallest of 8, 16, 32 not below p).
void Rescale(KImage *image, int plane, uint32_t precision, uint32_t bits) {
    const uint32_t c = ContainerBits(precision);
    if (c == precision || c > bits) return;
    const uint32_t bytes = bits / 8;
    const uint64_t from = (uint64_t(1) << precision) - 1;
    const uint64_t to = (uint64_t(1) << c) - 1;
    const uint64_t cMask = to;
    auto *p = static_cast<uint8_t *>(image->Planes[plane]);
    const size_t perRow = image->Stride / bytes;
    for (KUInt32 y = 0; y < image->Height; ++y) {
        for (KUInt32 x = 0; x < image->Width; ++x) {
            const size_t i = size_t(y) * perRow + x;
            const uint64_t sample = LoadSample(p, i, bytes);
            const uint64_t v = sample & cMask;
            const uint64_t scaled = (v * to + from / 2) / from;
            StoreSample(p, i, bytes, static_cast<uint32_t>((sample & ~cMask) | (scaled & cMask)));
        }
    }
}

// Builds the image from OpenJPEG's decoded components and the JP2 header.
KResult MakeImage(const Jp2State &jp2, const opj_image_t *decoded, HKImage *pHImage) {
    if (!jp2.PaletteUsable || !jp2.MappingUsable || (jp2.HasDefinition && !jp2.DefinitionUsable))
        return KSetError(KE_NotSupported);
    const uint32_t count = decoded->numcomps;
    const bool palette = !jp2.Palette.empty();
    if (count == 0 || count > 4) return KSetError(KE_NotSupported);
    if (jp2.HasDefinition && jp2.ChannelMap.size() != count) return KSetError(KE_NotSupported);
    const KUInt32 width = decoded->x1 - decoded->x0;
    const KUInt32 height = decoded->y1 - decoded->y0;

    uint32_t bits = 8;
    bool allSigned = true;
    std::vector<ComponentPlace> places(count);
    for (uint32_t i = 0; i < count; ++i) {
        const opj_image_comp_t &c = decoded->comps[i];
        if (c.prec > 32 || c.prec == 0) return KSetError(KE_NotSupported);
        if (!c.data || c.dx == 0 || c.dy == 0)
            return KSetErrorf(KE_Failed, L"JPEG 2000 codestream decoded no samples of component %u", i);
        // The component must cover the image once enlarged, and fit it.
        if (c.w > width || c.h > height || !PlaceComponent(*decoded, c, places[i]))
            return KSetErrorf(KE_NotSupported,
                              L"JPEG 2000 component %u of %u x %u samples, sampled every %u x %u, does not cover "
                              L"the image of %u x %u pixels",
                              i, c.w, c.h, c.dx, c.dy, width, height);
        bits = ContainerBits(c.prec) > bits ? ContainerBits(c.prec) : bits;
        if (!c.sgnd) allSigned = false;
    }
    const uint32_t bytes = bits / 8;
    const KInt32 enumCs = static_cast<KInt32>(jp2.EnumCs);
    const bool sycc = jp2.Meth == 1 && jp2.EnumCs == kJp2EnumSycc;

    float horz = 0, vert = 0;
    Jp2CaptureDotsPerInch(jp2, horz, vert);
    if (!std::isfinite(horz) || !std::isfinite(vert)) horz = vert = 0;

    KObjectOwner owner;
    KPixelFormat format = 0;
    uint32_t channels = count;
    if (palette) {
        format = K_PIXEL_FORMAT_INDEXED_8;
        channels = 1;
        std::vector<uint8_t> entries(768);
        for (int i = 0; i < 3; ++i) {
            int k = i;
            if (jp2.HasDefinition && size_t(i) < jp2.ChannelMap.size()) k = jp2.ChannelMap[size_t(i)];
            if (k < 0 || k > 2) return KSetError(KE_NotSupported);
            for (int e = 0; e < 256; ++e) entries[size_t(e) * 3 + size_t(i)] = jp2.Palette[size_t(e) * 3 + size_t(k)];
        }
        if (KResult r = KImageCreateEx(format, nullptr, nullptr, entries.data(), 256, width, height, 0, horz, vert,
                                       owner.Out());
            r < 0)
            return r;
        bits = 8;
    } else {
        // Two or four components hold grey or RGB and alpha, the only
        // layouts with alpha; the colour box names the layout where it fits
        // the colour channels, and none is named where it does not.
        const bool alphaLast = count == 2 || count == 4;
        const uint32_t colours = alphaLast ? count - 1 : count;
        const KPixelFormat named =
            jp2.Meth == 1 && (enumCs == int(kJp2EnumSrgb) || sycc) ? 3u : jp2.Meth == 1 && enumCs == int(kJp2EnumGray) ? 1u : 0u;
        const KPixelFormat byCount = alphaLast ? (colours == 3 ? 3u : 1u) : 0u;
        const KPixelFormat layout = (named == 3 && colours == 3) || (named == 1 && colours == 1) ? named : byCount;
        const KPixelFormat alpha = alphaLast ? 1u : 0u;
        format = layout | (alpha << 8) | (KPixelFormat(count) << 12) | (KPixelFormat(allSigned ? 1 : 0) << 16) |
                 (KPixelFormat(Log2(static_cast<KInt32>(bits))) << 20) | (KPixelFormat(count > 1 ? 1 : 0) << 28);
        if (KResult r = KImageCreate(format, width, height, 0, horz, vert, owner.Out()); r < 0) return r;
    }
    KImage *image = reinterpret_cast<KImage *>(owner.Get());
    const size_t perRow = image->Stride / (palette ? 1 : bytes);

    for (uint32_t i = 0; i < channels; ++i) {
        uint32_t source = i;
        if (jp2.HasDefinition && !palette) source = static_cast<uint32_t>(jp2.ChannelMap[i]);
        if (source >= count) return KSetError(KE_NotSupported);
        const opj_image_comp_t &c = decoded->comps[source];
        const uint32_t sampleBytes = palette ? 1 : bytes;
        const uint32_t mask = palette ? 255u : c.prec >= 32 ? 0xFFFFFFFFu : (1u << c.prec) - 1;
        auto *plane = static_cast<uint8_t *>(image->Planes[channels > 1 ? i : 0]);
        const ComponentPlace &place = places[source];
        if (sampleBytes == 1) StoreComponent<uint8_t>(plane, perRow, width, height, c, place, mask);
        else if (sampleBytes == 2) StoreComponent<uint16_t>(plane, perRow, width, height, c, place, mask);
        else StoreComponent<uint32_t>(plane, perRow, width, height, c, place, mask);
    }

    if (!palette) {
        if (sycc) {
            if (count < 3) return KSetError(KE_NotSupported);
            if (KResult r = SyccToRgb(image, bits); r < 0) return r;
        } else {
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t source = jp2.HasDefinition ? static_cast<uint32_t>(jp2.ChannelMap[i]) : i;
                if (decoded->comps[source].prec != bits) Rescale(image, count > 1 ? int(i) : 0, decoded->comps[source].prec, bits);
            }
        }
    }
    *pHImage = owner.Release();
    return 0;
}

// The bits of each sample of the image a load returns: the widest
// component's container (8 bits for a palette's indices).
uint32_t StoredBits(const Jp2State &jp2, const J2kSize &size) {
    if (jp2.Palette.size() != 0) return 8;
    uint32_t bits = 8;
    for (uint8_t precision : size.Precision) bits = std::max(bits, ContainerBits(precision));
    return bits;
}

// The bytes of the image a load returns: rows padded to 4 bytes, in samples
// of StoredBits; the most a 64-bit count holds for one too large to load.
uint64_t ImageBytes(const Jp2State &jp2, const J2kSize &size) {
    const uint32_t bits = StoredBits(jp2, size);
    const uint64_t row = KImageDefaultStride(size.Width, bits);
    const uint64_t planes = uint64_t(size.Height) * size.ComponentCount;
    return planes != 0 && row > UINT64_MAX / planes ? UINT64_MAX : row * planes;
}

// Bytes in megabytes, rounded.
uint64_t Megabytes(uint64_t bytes) { return bytes / kMegabyte + (bytes % kMegabyte >= kMegabyte / 2 ? 1 : 0); }

// What OpenJPEG would allocate for the codestream against the bound above: all
// of it for a load, the tiles' coding parameters for a read of the headers
// only (which allocates no samples, so they take none of the allowance). The
// message names the largest part.
KResult CheckAllocation(const J2kSize &size, const J2kWork &work, uint64_t imageBytes, bool headerOnly) {
    const J2kAllocation allocation = J2kCountAllocation(size, work);
    const uint64_t beyond = imageBytes > UINT64_MAX - kAllocationBeyondImage ? UINT64_MAX
                                                                             : imageBytes + kAllocationBeyondImage;
    const uint64_t samples = headerOnly ? 0 : allocation.Samples;
    const uint64_t allowed = std::max(beyond > samples ? beyond - samples : 0, kFreeStructureBytes);
    const uint64_t needed = headerOnly ? allocation.TileParameters : allocation.Structure();
    if (needed <= allowed) return 0;
    wchar_t count[32], part[32], all[32], most[32];
    KFormatGrouped(Megabytes(needed), all);
    KFormatGrouped(Megabytes(allowed), most);
    const uint64_t blocks = headerOnly ? 0 : allocation.CodeBlocks;
    const uint64_t precincts = headerOnly ? 0 : allocation.Precincts;
    if (allocation.TileParameters >= blocks && allocation.TileParameters >= precincts) {
        KFormatGrouped(size.TileCount, count);
        KFormatGrouped(Megabytes(allocation.TileParameters), part);
        return KSetErrorf(KE_Failed,
                          L"JPEG 2000 codestream of %ls tiles needs about %ls MB for its tiles' coding parameters, "
                          L"%ls MB in all beside its samples; at most %ls MB",
                          count, part, all, most);
    }
    const bool byBlocks = blocks >= precincts;
    KFormatGrouped(byBlocks ? work.TileCodeBlocks : work.TileBandPrecincts, count);
    KFormatGrouped(Megabytes(byBlocks ? blocks : precincts), part);
    return KSetErrorf(KE_Failed,
                      L"JPEG 2000 image of %u x %u samples needs about %ls MB for %ls %ls %ls, %ls MB in all beside "
                      L"its samples; at most %ls MB",
                      size.Width, size.Height, part, size.TileCount > 1 ? L"a tile's" : L"its", count,
                      byBlocks ? L"code-blocks" : L"precincts", all, most);
}

// The work the headers of a codestream announce against what its coded data
// can carry (the ceilings above).
KResult CheckWork(const J2kSize &size, const J2kWork &work, uint64_t samples, uint64_t imageBytes,
                  const uint8_t *codestream, size_t length) {
    const uint64_t coded = work.CodedBytes;
    wchar_t subject[160];
    // Samples beyond what the coded bytes allow are refused once the packet
    // walk has found any tier-1 work in them (below).
    const bool samplesOver = samples > KAllowedForCodedBytes(coded, kSamplesPerCodedByte, kFreeSamples);
    std::swprintf(subject, 160, L"JPEG 2000 image of %u x %u samples in %u x %u code-blocks", size.Width, size.Height,
                  work.CodeBlockWidth, work.CodeBlockHeight);
    if (KResult r = KCheckCodedDataBudget(KE_Failed, subject, L"code-blocks", work.CodeBlocks, coded,
                                          kCodeBlocksPerCodedByte, kFreeCodeBlocks);
        r < 0)
        return r;
    if (work.CodeBlocks > kMaxCodeBlocks) {
        wchar_t needed[32], most[32];
        KFormatGrouped(work.CodeBlocks, needed);
        KFormatGrouped(kMaxCodeBlocks, most);
        return KSetErrorf(KE_NotSupported, L"%ls needs %ls code-blocks, over the limit of %ls", subject, needed,
                          most);
    }
    if (KResult r = CheckAllocation(size, work, imageBytes, false); r < 0) return r;
    wchar_t precincts[32], layers[32];
    KFormatGrouped(work.Precincts, precincts);
    KFormatGrouped(work.Layers, layers);
    std::swprintf(subject, 160, L"JPEG 2000 image of %u x %u samples in %ls precincts of %ls layers", size.Width,
                  size.Height, precincts, layers);
    if (KResult r = KCheckCodedDataBudget(KE_Failed, subject, L"packets", work.Packets, coded, kPacketsPerCodedByte,
                                          kFreePackets);
        r < 0)
        return r;
    wchar_t blocks[32];
    KFormatGrouped(work.CodeBlocks, blocks);
    std::swprintf(subject, 160, L"JPEG 2000 image of %u x %u samples in %ls code-blocks of %ls layers", size.Width,
                  size.Height, blocks, layers);
    if (KResult r = KCheckCodedDataBudget(KE_Failed, subject, L"code-block visits of its packets",
                                          work.PacketCodeBlocks, coded, kPacketCodeBlocksPerCodedByte,
                                          kFreePacketCodeBlocks);
        r < 0)
        return r;

    // Within those counts, the packet headers are walked for the passes.
    J2kPasses passes;
    if (!J2kCountPasses(passes, size, work, codestream, length))
        return KSetError(KE_Failed, L"JPEG 2000 codestream: the reader cannot follow its packet headers");
    if (passes.OverBitPlanes && passes.MissingBitPlanes > 0)
        return KSetErrorf(KE_Failed,
                          L"JPEG 2000 code-block of %u x %u samples declares at least %u missing bit-planes; its %d "
                          L"bit-planes allow at most %d",
                          passes.BlockWidth, passes.BlockHeight, passes.MissingBitPlanes, passes.BitPlanes,
                          passes.BitPlanes);
    if (passes.OverBitPlanes) {
        wchar_t declared[32], most[32];
        KFormatGrouped(passes.BlockPasses, declared);
        KFormatGrouped(passes.BitPlanes > 0 ? 3 * uint64_t(passes.BitPlanes) - 2 : 0, most);
        return KSetErrorf(KE_Failed,
                          L"JPEG 2000 code-block of %u x %u samples has %ls coding passes over its layers; its %d "
                          L"bit-planes allow at most %ls",
                          passes.BlockWidth, passes.BlockHeight, declared, passes.BitPlanes, most);
    }
    // A codestream whose packets code nothing (no pass, no segment: a blank
    // image, as OpenJPEG's encoder writes one in a few bytes whatever its
    // size) costs the library only its work per sample, which the sample
    // limit bounds: tile buffers of 4 bytes a sample, the inverse wavelet
    // and the level shift (a blank of 16384 x 16384: 5.4 s and 1.08 GB, as
    // opj_decompress). Any tier-1 work makes the samples count against the
    // coded bytes.
    if (samplesOver && (passes.SamplePasses != 0 || passes.Segments != 0 || passes.BoundedTiles != 0)) {
        std::swprintf(subject, 160, L"JPEG 2000 image of %u x %u pixels", size.Width, size.Height);
        return KCheckCodedDataBudget(KE_Failed, subject, L"samples", samples, coded, kSamplesPerCodedByte);
    }
    std::swprintf(subject, 160, L"JPEG 2000 image of %u x %u samples in %ls code-blocks", size.Width, size.Height,
                  blocks);
    if (KResult r = KCheckCodedDataBudget(KE_Failed, subject, L"sample coding passes", passes.SamplePasses, coded,
                                          kSamplePassesPerCodedByte, kFreeSamplePasses);
        r < 0)
        return r;
    if (KResult r = KCheckCodedDataBudget(KE_Failed, subject, L"codeword segments", passes.Segments, coded,
                                          kSegmentsPerCodedByte, kFreeSegments);
        r < 0)
        return r;
    return KCheckCodedDataBudget(KE_Failed, subject, L"missing bit-plane tag-tree steps", passes.MissingTreeSteps,
                                 coded, kMissingTreeStepsPerCodedByte, kFreeMissingTreeSteps);
}

// The codestream's size segment against the JP2 header and the limits above,
// and its headers walked, before the codestream library allocates anything
// for them.
KResult CheckDeclaredSize(const Jp2State &jp2, const uint8_t *codestream, bool infoOnly, J2kWork &work) {
    // A broken size segment is a broken codestream, as the library would find.
    J2kSize size;
    if (!J2kReadSize(size, codestream, jp2.CodestreamLength))
        return KSetError(KE_Failed, L"JPEG 2000 codestream does not start with a size segment that describes an image");
    if (size.Width != jp2.Width || size.Height != jp2.Height)
        return KSetErrorf(KE_Failed, L"JP2 image header declares %u x %u pixels but its codestream %u x %u",
                          jp2.Width, jp2.Height, size.Width, size.Height);
    wchar_t tiles[32], most[32];
    KFormatGrouped(size.TileCount, tiles);
    if (size.TileCount > kJ2kMaxTiles) {
        KFormatGrouped(kJ2kMaxTiles, most);
        return KSetErrorf(KE_Failed, L"JPEG 2000 codestream of %ls tiles exceeds the limit of %ls tiles", tiles, most);
    }
    if (size.TileCount * size.ComponentCount > kMaxTileComponents) {
        KFormatGrouped(kMaxTileComponents, most);
        return KSetErrorf(KE_Failed,
                          L"JPEG 2000 codestream of %ls tiles of %u components exceeds the limit of %ls tile "
                          L"components",
                          tiles, unsigned(size.ComponentCount), most);
    }
    // What the image could not be built from is refused before any walk:
    // more than four components, a precision above 32 bits, an unusable
    // palette, mapping or channel definition, or one that does not cover the
    // codestream's components (MakeImage refuses them after decoding).
    if (!infoOnly) {
        if (size.ComponentCount > 4 || !jp2.PaletteUsable || !jp2.MappingUsable ||
            (jp2.HasDefinition && (!jp2.DefinitionUsable || jp2.ChannelMap.size() != size.ComponentCount)))
            return KSetError(KE_NotSupported);
        for (uint8_t precision : size.Precision)
            if (precision > 32) return KSetError(KE_NotSupported);
    }
    // A read of the headers only leaves tile-part bodies unscanned.
    if (!J2kCountWork(work, size, codestream, jp2.CodestreamLength, !infoOnly)) {
        const std::wstring what(work.Refusal.begin(), work.Refusal.end());
        if (work.HighThroughput)
            return KSetErrorf(KE_NotSupported,
                              L"JPEG 2000 %ls: the reader does not read high-throughput code-blocks", what.c_str());
        if (what.empty()) return KSetError(KE_Failed, L"JPEG 2000 codestream: the reader cannot follow its headers");
        return KSetErrorf(KE_Failed, L"JPEG 2000 %ls: the reader cannot follow the codestream", what.c_str());
    }
    const uint64_t missing = size.TileCount - work.TilesPresent;
    if (missing > kFreeMissingTiles || missing * size.ComponentCount > kFreeMissingTileComponents) {
        wchar_t present[32];
        KFormatGrouped(work.TilesPresent, present);
        if (missing > kFreeMissingTiles) {
            KFormatGrouped(kFreeMissingTiles, most);
            return KSetErrorf(KE_Failed,
                              L"JPEG 2000 codestream of %ls tiles has tile-parts for %ls; at most %ls tiles may "
                              L"have none",
                              tiles, present, most);
        }
        KFormatGrouped(kFreeMissingTileComponents, most);
        return KSetErrorf(KE_Failed,
                          L"JPEG 2000 codestream of %ls tiles of %u components has tile-parts for %ls; at most %ls "
                          L"tile components may have none",
                          tiles, unsigned(size.ComponentCount), present, most);
    }
    if (infoOnly) return CheckAllocation(size, work, ImageBytes(jp2, size), true);
    // Pixels fit in 64 bits, samples need not (2^31 x 2^31 x 4 is 2^64): the
    // limit is judged on the pixels, and samples formed only within it.
    const uint64_t pixels = uint64_t(size.Width) * size.Height;
    if (pixels > kMaxDecodedSamples / size.ComponentCount)
        return KSetSampleLimitError(KE_NotSupported, size.Width, size.Height, size.ComponentCount, kMaxDecodedSamples);
    // The limits count the samples as the image stores them: rows padded to
    // 4 bytes, in samples of the widest component's container.
    const uint32_t bits = StoredBits(jp2, size);
    const uint64_t storedWidth = KImageDefaultStride(size.Width, bits) / (bits / 8);
    if (storedWidth > kMaxDecodedSamples / size.ComponentCount / size.Height) {
        wchar_t stored[32];
        KFormatGrouped(storedWidth * size.Height * size.ComponentCount, stored);
        KFormatGrouped(kMaxDecodedSamples, most);
        return KSetErrorf(KE_NotSupported,
                          L"JPEG 2000 image of %u x %u pixels stores %ls samples in rows padded to 4 bytes, over the "
                          L"limit of %ls samples",
                          size.Width, size.Height, stored, most);
    }
    const uint64_t samples = storedWidth * size.Height * size.ComponentCount;
    return CheckWork(size, work, samples, samples * (bits / 8), codestream, jp2.CodestreamLength);
}

// Records -1 with the JP2 box reader's text of why it refused a file, its
// lines joined by "; ".
KResult BoxFailure(const Jp2State &jp2) {
    std::wstring text;
    for (size_t from = 0; from < jp2.Message.size();) {
        size_t to = jp2.Message.find('\n', from);
        if (to == std::string::npos) to = jp2.Message.size();
        if (to > from) {
            if (!text.empty()) text += L"; ";
            AppendNarrow(text, jp2.Message.substr(from, to - from));
        }
        from = to + 1;
    }
    return KSetError(KE_Failed, text.empty() ? L"Failed to decode jp2 structure" : text.c_str());
}

KResult Decode(const uint8_t *data, size_t length, KJpeg2000ImageInfo *pInfo, bool infoOnly, HKImage *pHImage) {
    Jp2State jp2;
    if (!Jp2ReadFile(jp2, data, length)) return BoxFailure(jp2);
    J2kWork work;
    if (KResult r = CheckDeclaredSize(jp2, data + jp2.CodestreamOffset, infoOnly, work); r < 0) return r;

    OpjCall call;
    call.Codec = opj_create_decompress(OPJ_CODEC_J2K);
    if (!call.Codec || !call.Quiet()) return KSetError(KE_OutOfMemory);
    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    if (!opj_setup_decoder(call.Codec, &params)) return call.Failure(kDecodeFailed);
    ReadBuffer input{data + jp2.CodestreamOffset, jp2.CodestreamLength};
    // Packets that include nothing are read as empty ones (J2kWork).
    if (!work.QuietBodies.empty()) input.Blank = &work.QuietBodies;
    call.Stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
    if (!call.Stream) return KSetError(KE_OutOfMemory);
    opj_stream_set_user_data(call.Stream, &input, nullptr);
    opj_stream_set_user_data_length(call.Stream, input.Size);
    opj_stream_set_read_function(call.Stream, ReadFromBuffer);
    opj_stream_set_skip_function(call.Stream, SkipInBuffer);
    opj_stream_set_seek_function(call.Stream, SeekInBuffer);
    if (!opj_read_header(call.Stream, call.Codec, &call.Image) || !call.Image) return call.Failure(kDecodeFailed);

    const KJpeg2000ImageInfo info = {call.Image->x1 - call.Image->x0, call.Image->y1 - call.Image->y0};
    if (pInfo) *pInfo = info;
    if (infoOnly) return 0;
    if (!opj_decode(call.Codec, call.Stream, call.Image) || !opj_end_decompress(call.Codec, call.Stream))
        return call.Failure(kDecodeFailed);
    return MakeImage(jp2, call.Image, pHImage);
}

}  // namespace

extern "C" {

KResult KJpeg2000GetProfileParams(HKImage hImage, KInt32 profile, KJpeg2000Params *pParams) {
    KErrorClear();
    if (KResult r = KCheckHandle(hImage, KImageTypeOf(), L"hImage"); r < 0) return r;
    if (!pParams) return KSetError(KE_ArgumentNull);
    const KImage *image = reinterpret_cast<const KImage *>(hImage);
    const KInt32 bits = K_PIXEL_FORMAT_BITS_PER_CHANNEL(image->PixelFormat);
    KJpeg2000Params params = DefaultParams(10.0f);
    switch (profile) {
    case K_JPEG2000_PROFILE_FINGERPRINT_1000PPI:
        if (image->PixelFormat != K_PIXEL_FORMAT_GRAYSCALE)
            return KSetError(KE_Format,
                             L"Profile Fingerprint1000ppi can be applied only to grayscale images with 8 bit depth");
        params.Irreversible = 1;
        params.ResolutionCount = 6;
        params.ProgressionOrder = 2;
        params.LayerCount = 9;
        for (int i = 0; i < 9; ++i) params.LayerRates[i] = kFingerprintRates[i];
        break;
    case K_JPEG2000_PROFILE_FACE_LOSSY:
        if (bits < 8 || bits > 16)
            return KSetError(KE_Format, L"Profile FaceLossy can be applied only to images with 8-16 bit depth");
        params.Irreversible = 1;
        params.ResolutionCount = ResolutionsForSize(image->Width, image->Height);
        params.ProgressionOrder = 1;
        params.LayerCount = 10;
        params.LayerRates[0] = 10.0f;
        for (int i = 0; i < 9; ++i) params.LayerRates[i + 1] = kFingerprintRates[i];
        break;
    case K_JPEG2000_PROFILE_FACE_LOSSLESS:
        if (bits < 8 || bits > 16)
            return KSetError(KE_Format, L"Profile FaceLossless can be applied only to images with 8-16 bit depth");
        params.Irreversible = 0;
        params.ResolutionCount = ResolutionsForSize(image->Width, image->Height);
        params.ProgressionOrder = 1;
        params.LayerCount = 1;
        params.LayerRates[0] = 0.0f;
        break;
    default: break;
    }
    *pParams = params;
    return 0;
}

KResult KJpeg2000IsImageCompatible(HKImage hImage, const KJpeg2000Params *pParams, KBool *pValue) {
    KErrorClear();
    if (!hImage || !pParams || !pValue) return KSetError(KE_ArgumentNull);
    KUInt32 width = 0, height = 0;
    if (KResult r = KImageGetWidth(hImage, &width); r < 0) return r;
    if (KResult r = KImageGetHeight(hImage, &height); r < 0) return r;
    if (width >= 0x80000000u || height >= 0x80000000u) return KSetError(KE_NotSupported);
    if (pParams->LayerCount < 1 || pParams->LayerCount > K_JPEG2000_MAX_LAYERS) return KSetError(KE_Argument);
    for (KInt32 i = 0; i < pParams->LayerCount; ++i)
        if (!(pParams->LayerRates[i] >= 0)) return KSetError(KE_Argument);
    if (pParams->ResolutionCount < 1 || pParams->ResolutionCount > OPJ_J2K_MAXRLVLS ||
        pParams->ProgressionOrder < 0 || pParams->ProgressionOrder > 4)
        return KSetError(KE_Argument);
    *pValue = KTrue;
    return 0;
}

KResult KJpeg2000WriteImage(HKImage hImage, const KJpeg2000Params *pParams, HKStream hStream) {
    KErrorClear();
    if (!hImage || !pParams || !hStream) return KSetError(KE_ArgumentNull);
    if (!KObjectHasType(KImageTypeOf(), hImage)) return KSetError(KE_Argument);
    if (pParams->LayerCount < 1 || pParams->LayerCount > K_JPEG2000_MAX_LAYERS) return KSetError(KE_Argument);
    const KImage *image = reinterpret_cast<const KImage *>(hImage);
    KPixelFormat written = 0;
    bool needsCopy = false;
    if (KResult r = WrittenFormat(image, &written, &needsCopy); r < 0) return r;
    KObjectOwner copy;
    if (needsCopy)
        if (KResult r = KImageCreateFromImage(written, 0, hImage, copy.Out()); r < 0) return r;
    const KImage *source = needsCopy ? reinterpret_cast<const KImage *>(copy.Get()) : image;
    return KGuard([&]() -> KResult {
        std::vector<uint8_t> file;
        if (KResult r = Encode(source, pParams, file); r < 0) return r;
        if (file.size() > 0xFFFFFFFFu) return KSetError(KE_Overflow);
        return KStreamWrite(hStream, file.data(), static_cast<KSizeType>(file.size()));
    });
}

KResult KJpeg2000ReadImageFromMemory(const void *pData, KSizeType length, KUInt32 flags, KJpeg2000ImageInfo *pInfo,
                                     KBool infoOnly, HKImage *pHImage) {
    (void)flags;
    KErrorClear();
    if ((!pData && length != 0) || !pHImage) return KSetError(KE_ArgumentNull);
    *pHImage = nullptr;
    static const uint8_t kEmpty = 0;
    const uint8_t *data = pData ? static_cast<const uint8_t *>(pData) : &kEmpty;
    return KGuard([&]() -> KResult { return Decode(data, length, pInfo, infoOnly != 0, pHImage); });
}

KResult KJpeg2000ReadImageFromStreamBuffered(HKStream hStream, KUInt32 flags, KJpeg2000ImageInfo *pInfo,
                                             KBool infoOnly, HKImage *pHImage) {
    KErrorClear();
    if (!hStream || !pHImage) return KSetError(KE_ArgumentNull);
    KInt64 length = 0, position = 0;
    if (KResult r = KStreamGetLength(hStream, &length); r < 0) return r;
    if (KResult r = KStreamGetPosition(hStream, &position); r < 0) return r;
    const KInt64 left = length > position ? length - position : 0;
    if (static_cast<uint64_t>(left) > 0xFFFFFFFFu) return KSetError(KE_OutOfMemory);
    KBlockOwner block;
    if (KResult r = KAlloc(static_cast<KSizeType>(left ? left : 1), block.Out()); r < 0) return r;
    KSizeType total = 0;
    while (total < static_cast<KSizeType>(left)) {
        KSizeType read = 0;
        if (KResult r = KStreamRead(hStream, block.As<uint8_t>() + total, static_cast<KSizeType>(left) - total, &read);
            r < 0)
            return r;
        if (read == 0) return KSetError(KE_IO);
        total += read;
    }
    return KJpeg2000ReadImageFromMemory(block.Get(), total, flags, pInfo, infoOnly, pHImage);
}

KResult KJpeg2000ReadImageFromStream(HKStream hStream, KUInt32 flags, KJpeg2000ImageInfo *pInfo, KBool infoOnly,
                                     HKImage *pHImage) {
    KErrorClear();
    if (!hStream || !pHImage) return KSetError(KE_ArgumentNull);
    void *buffer = nullptr;
    if (KObjectHasType(KMemoryStreamTypeOf(), hStream) && KMemoryStreamGetBuffer(hStream, &buffer) >= 0 && buffer) {
        KInt64 length = 0, position = 0;
        if (KResult r = KStreamGetLength(hStream, &length); r < 0) return r;
        if (KResult r = KStreamGetPosition(hStream, &position); r < 0) return r;
        const KInt64 start = position < length ? position : length;
        return KJpeg2000ReadImageFromMemory(static_cast<const uint8_t *>(buffer) + start,
                                            static_cast<KSizeType>(length - start), flags, pInfo, infoOnly, pHImage);
    }
    return KJpeg2000ReadImageFromStreamBuffered(hStream, flags, pInfo, infoOnly, pHImage);
}

}  // extern "C"

// The TIFF reader: the header, the chain of image file directories, the
// validation of one image's description, its pixel format, and the placing
// of every strip or tile into the image.
#include "KTiff.h"
#include "KImageFormatInternal.hpp"
#include "KImageInternal.hpp"
#include "KImageLimits.hpp"
#include "KTiffDecode.hpp"
#include "internal/KBoundary.hpp"
#include "internal/KCoreAllocator.hpp"
#include "internal/KOwners.hpp"

#include "KBinaryReader.h"
#include "KCore.h"
#include "KFileStream.h"
#include "KMemory.h"
#include "KMemoryStream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <utility>
#include <vector>

using namespace Vantor::Internal;

namespace {

constexpr uint64_t kUInt32Max = 0xFFFFFFFFull;
// Bytes of rows a byte of coded data may decode to, per compression: the
// most compressible genuine files (blank pages in one strip) reach 1,329 with
// libtiff's LZW at 8192 x 8192 and at most 1,362 for longer runs (each
// cycle of the code table codes about 7.4 MB in 5.4 KB); PackBits codes at
// most 128 bytes in 2. Uncompressed data holds its own size, and is stored in
// up to 4 times it: a row of one byte takes 4 in the image.
constexpr uint64_t kLzwRowBytesPerByte = 1400;
constexpr uint64_t kPackBitsRowBytesPerByte = 64;
constexpr uint64_t kRawRowBytesPerByte = 4;
// Strips and tiles any file may have; beyond it each needs a byte of its own
// coded data (a genuine chunk holds at least one).
constexpr uint64_t kFreeChunks = 4096;
// Bytes the decoders may be handed per distinct byte of coded data: a byte
// that several strips, tiles or pages share is stored once but decoded each
// time, and no genuine file decodes a byte twice.
constexpr uint64_t kDecodedBytesPerCodedByte = 2;
// Rows copied one by one (a tile's rows, rows with the floating-point
// predictor, and a strip's rows moved to their padded places) per byte of
// coded data, beyond kFreeCopiedRows per file: a row of raw data holds at
// least a byte and a genuine tile row 16 pixels, while a strip of
// one-pixel-wide rows codes 1,355 of them a byte with LZW. A strip's row is
// moved in about a nanosecond and a tile's copied in a few; the free rows
// (under a second with the 128 MB image they fill) let genuine
// one-pixel-wide strips of up to 32 M rows load whatever their bytes.
constexpr uint64_t kCopiedRowsPerCodedByte = 128;
constexpr uint64_t kFreeCopiedRows = uint64_t(1) << 25;
// Bytes read from directories (their entries and the values they keep out
// of line), over all the file's directories, per byte of the file: a genuine
// directory's entries and values are bytes of their own.
constexpr uint64_t kTagBytesPerFileByte = 4;

KResult FormatError() { return KSetError(KE_Format); }
KResult Unsupported() { return KSetError(KE_NotSupported); }

// The per-file state made by the open entry.
struct TiffState {
    KByteOrder ByteOrder = kboLittleEndian;
    HKBinaryReader Reader = nullptr;
    int64_t BasePosition = 0;
    int64_t NextIfd = -1;
    int64_t StreamEnd = 0;
    std::set<int64_t, std::less<int64_t>, KCoreAllocator<int64_t>> Visited;  // IFD positions read so far
    // The file's one budget, shared by every page decoded from it: the coded
    // bytes counted so far as disjoint ranges, start to end (a byte that
    // several strips, tiles or pages share counts once), what they allow,
    // and what the pages decoded so far spent.
    std::map<uint64_t, uint64_t, std::less<uint64_t>, KCoreAllocator<std::pair<const uint64_t, uint64_t>>>
        CodedRanges;
    uint64_t CodedBytes = 0;
    uint64_t RowBytesAllowed = 0;
    uint64_t RowBytesSpent = 0;
    uint64_t ChunksSpent = 0;
    uint64_t BytesDecoded = 0;  // bytes handed to the decoders, each time they are
    uint64_t RowsCopied = 0;    // rows of chunks not decoded in place
    uint64_t TagBytesRead = 0;  // directory entries and out-of-line values read, over all directories
    uint32_t PagesDecoded = 0;
    uint32_t DirectoriesRead = 0;
};

// Field types and their value sizes.
enum FieldType : uint32_t {
    kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kSByte = 6, kUndefined = 7, kSShort = 8,
    kSLong = 9, kSRational = 10, kFloat = 11, kDouble = 12
};

uint32_t TypeSize(uint32_t type) {
    switch (type) {
        case kByte: case kAscii: case kSByte: case kUndefined: return 1;
        case kShort: case kSShort: return 2;
        case kLong: case kSLong: case kFloat: return 4;
        case kRational: case kSRational: case kDouble: return 8;
        default: return 0;
    }
}

enum class Wanted { Any, Short, Long, SShort, SLong, Double, Rational, Ascii };

bool Accepts(Wanted wanted, uint32_t type) {
    switch (wanted) {
        case Wanted::Any: return true;
        case Wanted::Short: return type == kByte || type == kShort;
        case Wanted::Long: return type == kByte || type == kShort || type == kLong;
        case Wanted::SShort: return type == kSShort || type == kByte || type == kSByte;
        case Wanted::SLong:
            return type == kSLong || type == kShort || type == kSShort || type == kByte || type == kSByte;
        case Wanted::Double: return type == kFloat || type == kDouble;
        case Wanted::Rational: return type == kRational;
        case Wanted::Ascii: return type == kAscii;
    }
    return false;
}

// One entry's type, count and values as stored (in the file's byte order).
struct Entry {
    uint32_t Type = 0;
    uint32_t Count = 0;
    KVector<uint8_t> Data;  // count x value size bytes
};

// Reading through the state's reader, relative to the header's position.
class TiffIo {
public:
    explicit TiffIo(TiffState &state) : state_(state) {}

    KResult Raw(void *buffer, uint32_t count) { return KBinaryReaderRead(state_.Reader, buffer, count); }
    uint32_t Get16(const uint8_t *p) const {
        return state_.ByteOrder == kboBigEndian ? (p[0] << 8) | p[1] : p[0] | (p[1] << 8);
    }
    uint32_t Get32(const uint8_t *p) const {
        return state_.ByteOrder == kboBigEndian
                   ? (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]
                   : p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    }
    KResult U16(uint32_t &value) {
        uint8_t b[2];
        K_TRY(Raw(b, 2));
        value = Get16(b);
        return 0;
    }
    KResult U32(uint32_t &value) {
        uint8_t b[4];
        K_TRY(Raw(b, 4));
        value = Get32(b);
        return 0;
    }
    KResult SeekTo(int64_t position) { return KBinaryReaderSetPosition(state_.Reader, position); }
    KResult Position(int64_t &position) { return KBinaryReaderGetPosition(state_.Reader, &position); }
    int64_t Base() const { return state_.BasePosition; }
    int64_t End() const { return state_.StreamEnd; }
    KByteOrder Order() const { return state_.ByteOrder; }

    // Checks that `size` bytes at `offset` from the header lie in the file.
    KResult CheckExtent(uint64_t offset, uint64_t size) const {
        const uint64_t start = static_cast<uint64_t>(state_.BasePosition) + offset;
        const uint64_t end = static_cast<uint64_t>(state_.StreamEnd);
        if (start > end || size > end - start) return KSetError(KE_EndOfStream);
        return 0;
    }

    // Reads an entry's type and count (after its tag), checks them and
    // fetches its values.
    KResult ReadEntry(Wanted wanted, uint32_t expectedCount, Entry &entry) {
        K_TRY(U16(entry.Type));
        K_TRY(U32(entry.Count));
        if (!Accepts(wanted, entry.Type)) return FormatError();
        if (expectedCount && entry.Count != expectedCount) return FormatError();
        uint8_t field[4];
        K_TRY(Raw(field, 4));
        const uint64_t size = static_cast<uint64_t>(entry.Count) * TypeSize(entry.Type);
        if (size > kUInt32Max) return FormatError();
        if (size <= 4) {
            entry.Data.assign(field, field + size);
            return 0;
        }
        const uint32_t offset = Get32(field);
        K_TRY(CheckExtent(offset, size));
        K_TRY(SpendTagBytes(size));
        int64_t after = 0;
        K_TRY(Position(after));
        entry.Data.resize(static_cast<size_t>(size));
        K_TRY(SeekTo(Base() + offset));
        K_TRY(Raw(entry.Data.data(), static_cast<uint32_t>(size)));
        K_TRY(SeekTo(after));
        return 0;
    }

    // Consumes an entry without examining it.
    KResult Skip() {
        uint8_t rest[10];
        return Raw(rest, 10);
    }

    // Unsigned value i of a BYTE, SHORT or LONG entry.
    uint32_t Unsigned(const Entry &entry, uint32_t i) const {
        const uint8_t *p = entry.Data.data() + static_cast<size_t>(i) * TypeSize(entry.Type);
        switch (entry.Type) {
            case kByte: return p[0];
            case kShort: return Get16(p);
            default: return Get32(p);
        }
    }

    // A new block of the values in this machine's byte order.
    KResult ToMachineOrder(const Entry &entry, void **pBlock) const {
        const uint32_t size = static_cast<uint32_t>(entry.Data.size());
        void *block = nullptr;
        K_TRY(KAlloc(size ? size : 1, &block));
        if (size) std::memcpy(block, entry.Data.data(), size);
        const bool swap = (state_.ByteOrder == kboBigEndian) != (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__);
        uint32_t unit = TypeSize(entry.Type);
        if (entry.Type == kRational || entry.Type == kSRational) unit = 4;
        if (swap && unit > 1) {
            uint8_t *bytes = static_cast<uint8_t *>(block);
            for (uint32_t at = 0; at + unit <= size; at += unit) std::reverse(bytes + at, bytes + at + unit);
        }
        *pBlock = block;
        return 0;
    }

    // Counts `size` bytes read from a directory (its entries, or values it
    // keeps out of line) against the file's allowance, before they are read.
    KResult SpendTagBytes(uint64_t size) {
        const uint64_t fileBytes = static_cast<uint64_t>(state_.StreamEnd - state_.BasePosition);
        const uint64_t allowed = fileBytes * kTagBytesPerFileByte;
        const uint64_t needed = state_.TagBytesRead + size;
        if (needed > allowed) {
            wchar_t subject[64];
            std::swprintf(subject, 64, L"TIFF file up to directory %u", unsigned(state_.DirectoriesRead));
            return KCheckBudget(KE_Format, subject, L"bytes of directory entries and tag values", needed, allowed,
                                fileBytes, L"");
        }
        state_.TagBytesRead = needed;
        return 0;
    }

private:
    TiffState &state_;
};

// ---- value readers -------------------------------------------------------------

KResult ReadScalar(TiffIo &io, uint32_t &value) {
    Entry entry;
    K_TRY(io.ReadEntry(Wanted::Long, 1, entry));
    value = io.Unsigned(entry, 0);
    return 0;
}

KResult ReadUnsignedArray(TiffIo &io, uint32_t expectedCount, KVector<uint32_t> &values) {
    Entry entry;
    K_TRY(io.ReadEntry(Wanted::Long, expectedCount, entry));
    values.resize(entry.Count);
    for (uint32_t i = 0; i < entry.Count; ++i) values[i] = io.Unsigned(entry, i);
    return 0;
}

KResult ReadRational(TiffIo &io, uint32_t value[2]) {
    Entry entry;
    K_TRY(io.ReadEntry(Wanted::Rational, 1, entry));
    value[0] = io.Get32(entry.Data.data());
    value[1] = io.Get32(entry.Data.data() + 4);
    return 0;
}

// A text value: a new NUL-terminated block and its number of strings.
// requiredBytes / requiredStrings of 0 take any.
KResult ReadText(TiffIo &io, char **pText, uint32_t *pCount, uint32_t requiredBytes = 0,
                 uint32_t requiredStrings = 0) {
    Entry entry;
    K_TRY(io.ReadEntry(Wanted::Ascii, 0, entry));
    KVector<uint8_t> &bytes = entry.Data;
    if (bytes.empty() || bytes.back() != 0) bytes.push_back(0);
    const uint32_t strings = static_cast<uint32_t>(std::count(bytes.begin(), bytes.end(), uint8_t(0)));
    if (requiredBytes && bytes.size() != requiredBytes) return FormatError();
    if (requiredStrings && strings != requiredStrings) return FormatError();
    void *block = nullptr;
    K_TRY(KAlloc(static_cast<KSizeType>(bytes.size()), &block));
    std::memcpy(block, bytes.data(), bytes.size());
    KFree(*pText);
    *pText = static_cast<char *>(block);
    if (pCount) *pCount = strings;
    return 0;
}

// The value is replaced only once its new block is complete, so that a
// failure leaves no block outside the record.
KResult ReadAny(TiffIo &io, KTiffTagValue &value) {
    Entry entry;
    K_TRY(io.ReadEntry(Wanted::Any, 0, entry));
    void *block = nullptr;
    uint32_t count = entry.Count;
    if (entry.Type == kAscii) {
        // ASCII values end with a NUL; the count is the number of strings.
        KVector<uint8_t> bytes(entry.Data);
        if (bytes.empty() || bytes.back() != 0) bytes.push_back(0);
        K_TRY(KAlloc(static_cast<KSizeType>(bytes.size()), &block));
        std::memcpy(block, bytes.data(), bytes.size());
        count = static_cast<uint32_t>(std::count(bytes.begin(), bytes.end(), uint8_t(0)));
    } else if (TypeSize(entry.Type)) {
        K_TRY(io.ToMachineOrder(entry, &block));
    }
    KFree(value.Values);
    value.Type = entry.Type;
    value.Count = count;
    value.Values = block;
    return 0;
}

bool IsDateTime(const char *text) {
    const char *pattern = "DDDD:DD:DD DD:DD:DD";
    for (int i = 0; pattern[i]; ++i) {
        const char c = text[i];
        if (pattern[i] == 'D') {
            if (c < '0' || c > '9') return false;
        } else if (c != pattern[i]) {
            return false;
        }
    }
    return true;
}

// ---- the description ---------------------------------------------------------------

// The description being built; freed unless handed to the caller.
struct Description {
    KTiffInfo Info{};
    bool ByteCountsSeen = false;
    bool NewSubfileTypeSeen = false;
    ~Description() { KTiffFreeInfo(&Info); }
};

KResult SetDefaults(Description &d) {
    KTiffInfo &info = d.Info;
    info.SamplesPerPixel = 1;
    K_TRY(KCAlloc(sizeof(KTiffSampleInfo), reinterpret_cast<void **>(&info.Samples)));
    info.Samples[0] = {0, 1, -1};
    info.Compression = 1;
    info.Photometric = -1;
    info.Threshholding = 1;
    info.FillOrder = 1;
    info.Orientation = 1;
    info.RowsPerStrip = 0xFFFFFFFFu;
    info.PlanarConfiguration = 1;
    info.ResolutionUnit = 2;
    info.PageNumber[0] = 0xFFFFFFFFu;
    info.Predictor = 1;
    info.ColorMap.Type = kUndefined;
    info.MinSampleValues.Type = kUndefined;
    info.MaxSampleValues.Type = kUndefined;
    return 0;
}

KResult SetChunks(KTiffInfo &info, const KVector<uint32_t> &offsets) {
    KTiffChunk *chunks = nullptr;
    K_TRY(KCAlloc(static_cast<KSizeType>(offsets.size() * sizeof(KTiffChunk)), reinterpret_cast<void **>(&chunks)));
    for (size_t i = 0; i < offsets.size(); ++i) chunks[i] = {offsets[i], 0};
    KFree(info.Chunks);
    info.Chunks = chunks;
    info.ChunkCount = static_cast<uint32_t>(offsets.size());
    return 0;
}

// Reads one entry into the description. Every tag is read and checked the
// same whether or not the caller takes the description, so that reading the
// description alone and loading the image refuse the same files.
KResult ReadTag(TiffIo &io, uint32_t tag, bool duplicate, KUInt32 flags, Description &d) {
    KTiffInfo &info = d.Info;
    const bool keepOthers = (flags & ktlfKeepOtherTags) != 0;
    auto other = [&]() -> KResult {
        if (!keepOthers) return io.Skip();
        KTiffTag &kept = info.OtherTags[info.OtherTagCount];
        kept = {static_cast<KUInt16>(tag), {0, 0, nullptr}};
        K_TRY(ReadAny(io, kept.Value));
        ++info.OtherTagCount;
        return 0;
    };
    if (duplicate) return other();
    uint32_t value = 0;
    KVector<uint32_t> values;
    switch (tag) {
        case 254:
            K_TRY(ReadScalar(io, info.SubfileType));
            d.NewSubfileTypeSeen = true;
            return 0;
        case 255:
            K_TRY(ReadScalar(io, value));
            if (!d.NewSubfileTypeSeen && value >= 1 && value <= 3) info.SubfileType = value - 1;
            return 0;
        case 256:
            K_TRY(ReadScalar(io, info.Width));
            return info.Width ? 0 : FormatError();
        case 257:
            K_TRY(ReadScalar(io, info.Length));
            return info.Length ? 0 : FormatError();
        case 258: {
            K_TRY(ReadUnsignedArray(io, 0, values));
            if (values.empty()) return FormatError();
            for (uint32_t v : values)
                if (v == 0) return FormatError();
            KTiffSampleInfo *samples = nullptr;
            K_TRY(KAlloc(static_cast<KSizeType>(values.size() * sizeof(KTiffSampleInfo)),
                         reinterpret_cast<void **>(&samples)));
            for (size_t i = 0; i < values.size(); ++i) samples[i] = {values[i], 1, -1};
            KFree(info.Samples);
            info.Samples = samples;
            info.SamplesPerPixel = static_cast<uint32_t>(values.size());
            info.ExtraSamples = 0;
            return 0;
        }
        case 259: return ReadScalar(io, info.Compression);
        case 262:
            K_TRY(ReadScalar(io, value));
            info.Photometric = static_cast<KInt32>(value);
            return 0;
        case 263: return ReadScalar(io, info.Threshholding);
        case 264: return ReadScalar(io, info.CellWidth);
        case 265: return ReadScalar(io, info.CellLength);
        case 266: return ReadScalar(io, info.FillOrder);
        case 269: return ReadText(io, &info.DocumentName, &info.DocumentNameCount);
        case 270: return ReadText(io, &info.ImageDescription, &info.ImageDescriptionCount);
        case 271: return ReadText(io, &info.Make, &info.MakeCount);
        case 272: return ReadText(io, &info.Model, &info.ModelCount);
        case 273:
            K_TRY(ReadUnsignedArray(io, 0, values));
            if (values.empty()) return FormatError();
            for (uint32_t v : values)
                if (v == 0) return FormatError();
            K_TRY(SetChunks(info, values));
            info.Layout = 1;
            return 0;
        case 274: return ReadScalar(io, info.Orientation);
        case 277:
            K_TRY(ReadScalar(io, value));
            return value == info.SamplesPerPixel ? 0 : FormatError();
        case 278:
            K_TRY(ReadScalar(io, info.RowsPerStrip));
            return info.RowsPerStrip ? 0 : FormatError();
        case 279:
        case 325:
            if (info.ChunkCount == 0) return FormatError();
            if (tag == 325 && info.Layout != 2) return FormatError();
            K_TRY(ReadUnsignedArray(io, info.ChunkCount, values));
            for (uint32_t i = 0; i < info.ChunkCount; ++i) {
                if (values[i] == 0) return FormatError();
                info.Chunks[i].ByteCount = values[i];
            }
            d.ByteCountsSeen = true;
            return 0;
        case 282: return ReadRational(io, info.XResolution);
        case 283: return ReadRational(io, info.YResolution);
        case 284: return ReadScalar(io, info.PlanarConfiguration);
        case 285: return ReadText(io, &info.PageName, &info.PageNameCount);
        case 286: return ReadRational(io, info.XPosition);
        case 287: return ReadRational(io, info.YPosition);
        case 296: return ReadScalar(io, info.ResolutionUnit);
        case 297:
            K_TRY(ReadUnsignedArray(io, 2, values));
            info.PageNumber[0] = values[0];
            info.PageNumber[1] = values[1];
            return 0;
        case 305: return ReadText(io, &info.Software, &info.SoftwareCount);
        case 306:
            K_TRY(ReadText(io, &info.DateTime, nullptr, 20, 1));
            return IsDateTime(info.DateTime) ? 0 : FormatError();
        case 315: return ReadText(io, &info.Artist, &info.ArtistCount);
        case 316: return ReadText(io, &info.HostComputer, &info.HostComputerCount);
        case 317: return ReadScalar(io, info.Predictor);
        case 320:
            // Only a palette image uses its colour map (the photometric
            // interpretation comes before it in a sorted directory).
            return info.Photometric == 3 ? ReadAny(io, info.ColorMap) : io.Skip();
        case 322:
        case 323: {
            K_TRY(ReadScalar(io, value));
            const wchar_t *side = tag == 322 ? L"width" : L"length";
            if (value == 0) return KSetErrorf(KE_Format, L"TIFF tile %ls is 0", side);
            if (value % 16 != 0)
                return KSetErrorf(KE_Format, L"TIFF tile %ls %u is not a multiple of 16", side, unsigned(value));
            (tag == 322 ? info.TileWidth : info.TileLength) = value;
            return 0;
        }
        case 324:
            if (info.ChunkCount != 0) return FormatError();
            K_TRY(ReadUnsignedArray(io, 0, values));
            if (values.empty()) return FormatError();
            for (uint32_t v : values)
                if (v == 0) return FormatError();
            K_TRY(SetChunks(info, values));
            info.Layout = 2;
            return 0;
        case 338:
            K_TRY(ReadUnsignedArray(io, 0, values));
            if (values.size() > info.SamplesPerPixel) return FormatError();
            info.ExtraSamples = static_cast<uint32_t>(values.size());
            for (size_t i = 0; i < values.size(); ++i)
                info.Samples[info.SamplesPerPixel - values.size() + i].ExtraSampleKind =
                    static_cast<KInt32>(values[i]);
            return 0;
        case 339:
            K_TRY(ReadUnsignedArray(io, info.SamplesPerPixel, values));
            for (uint32_t i = 0; i < info.SamplesPerPixel; ++i) info.Samples[i].SampleFormat = values[i];
            return 0;
        case 340: return ReadAny(io, info.MinSampleValues);
        case 341: return ReadAny(io, info.MaxSampleValues);
        case 33432: return ReadText(io, &info.Copyright, &info.CopyrightCount);
        default: return other();
    }
}

uint64_t CeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// ---- from description to image ----------------------------------------------------

struct ImageLayout {
    KPixelFormat Format = 0;
    uint32_t Bits = 0;          // bits per sample
    uint32_t SampleFormat = 1;
    uint32_t PaletteBits = 0;   // index bits of a palette image
    int ChannelType = 0;        // data type of the channels (the colour map's for palette images)
    int ChannelBits = 0;
    uint32_t Channels = 0;
};

int Log2(uint64_t value) {
    int e = 0;
    while ((1ull << e) < value) ++e;
    return e;
}

KResult ColorMapChannel(uint32_t type, int &dataType, int &bits) {
    switch (type) {
        case kByte: dataType = 0; bits = 8; return 0;
        case kShort: dataType = 0; bits = 16; return 0;
        case kLong: dataType = 0; bits = 32; return 0;
        case kSByte: dataType = 1; bits = 8; return 0;
        case kSShort: dataType = 1; bits = 16; return 0;
        case kSLong: dataType = 1; bits = 32; return 0;
        case kFloat: dataType = 2; bits = 32; return 0;
        case kDouble: dataType = 2; bits = 64; return 0;
        default: return Unsupported();
    }
}

// Chooses the image's pixel format from the description: samples, alpha,
// layout and palette, predictor, then the format word.
KResult ChooseFormat(const KTiffInfo &info, KUInt32 flags, ImageLayout &out) {
    if ((info.Compression != 1 && info.Compression != 5 && info.Compression != 32773) || info.Orientation != 1 ||
        (info.FillOrder != 1 && info.FillOrder != 2) ||
        (info.PlanarConfiguration != 1 && info.PlanarConfiguration != 2))
        return Unsupported();

    // Samples.
    const uint32_t spp = info.SamplesPerPixel;
    const KTiffSampleInfo &first = info.Samples[0];
    const uint32_t b = first.BitsPerSample;
    if (b != 1 && b != 2 && b != 4 && b != 8 && b != 16 && b != 32 && b != 64) return Unsupported();
    if (b < 8 && spp != 1) return Unsupported();
    int dataType = 0;
    switch (first.SampleFormat) {
        case 1: dataType = 0; break;
        case 2: if (b < 8) return Unsupported(); dataType = 1; break;
        case 3: if (b < 32) return Unsupported(); dataType = 2; break;
        default: return Unsupported();
    }
    for (uint32_t i = 1; i < spp; ++i)
        if (info.Samples[i].BitsPerSample != b || info.Samples[i].SampleFormat != first.SampleFormat)
            return Unsupported();
    if (spp > 15) return Unsupported();

    // Alpha.
    int alpha = 0;
    if (info.ExtraSamples == 1) {
        if (spp < 2) return Unsupported();
        const int kind = info.Samples[spp - 1].ExtraSampleKind;
        if (kind == 1) alpha = 2;
        else if (kind == 2) alpha = 1;
        else return Unsupported();
    } else if (info.ExtraSamples > 1) {
        return Unsupported();
    }
    const uint32_t colourSamples = spp - info.ExtraSamples;

    // Layout, channels and palette.
    int layout = 0;
    uint32_t channels = spp;
    int channelType = dataType, channelBits = static_cast<int>(b);
    uint32_t paletteBits = 0;
    switch (info.Photometric) {
        case 0:
        case 1:
            layout = 1;
            if (colourSamples == 1) break;
            if (spp == 2 && info.ExtraSamples == 0) { alpha = 2; break; }
            return FormatError();
        case 2:
            layout = 3;
            if (colourSamples == 3) break;
            if (spp == 4 && info.ExtraSamples == 0) { alpha = 2; break; }
            return FormatError();
        case 3: {
            if (spp != 1 || info.ExtraSamples != 0 || first.SampleFormat != 1 || b > 16) return FormatError();
            if (static_cast<uint64_t>(info.ColorMap.Count) != 3ull << b || !info.ColorMap.Values) return FormatError();
            K_TRY(ColorMapChannel(info.ColorMap.Type, channelType, channelBits));
            layout = 3;
            channels = 3;
            alpha = 0;
            paletteBits = b;
            break;
        }
        default:
            if (alpha != 0 || !(flags & ktlfAnyPhotometric)) return Unsupported();
            layout = 0;
            break;
    }

    // Predictor. A palette image's rows hold unsigned indices of b bits,
    // so its predictor is judged by those.
    const int predictorBits = paletteBits ? static_cast<int>(b) : channelBits;
    const int predictorType = paletteBits ? 0 : channelType;
    switch (info.Predictor) {
        case 1: break;
        case 2: if (predictorBits < 8 || predictorType == 2) return Unsupported(); break;
        case 3: if (predictorType != 2) return Unsupported(); break;
        default: return Unsupported();
    }

    // The pixel format word.
    KPixelFormat format = static_cast<KPixelFormat>(layout) | (static_cast<KPixelFormat>(alpha) << 8) |
                          (static_cast<KPixelFormat>(channels) << 12) |
                          (static_cast<KPixelFormat>(channelType) << 16) |
                          (static_cast<KPixelFormat>(Log2(static_cast<uint64_t>(channelBits))) << 20);
    if (paletteBits) format |= static_cast<KPixelFormat>(Log2(paletteBits) + 1) << 24;
    if (info.PlanarConfiguration == 2 && spp > 1) format |= 0x10000000u;
    out = {format, b, first.SampleFormat, paletteBits, channelType, channelBits, channels};
    return 0;
}

// The value range. *ppMin and *ppMax are new blocks.
KResult MakeRange(const KTiffInfo &info, const ImageLayout &layout, void **ppMin, void **ppMax) {
    const KTiffTagValue &smin = info.MinSampleValues, &smax = info.MaxSampleValues;
    const bool hasMin = smin.Count != 0 || smin.Values, hasMax = smax.Count != 0 || smax.Values;
    if (hasMin || hasMax) {
        if (hasMin && hasMax && (smin.Type != smax.Type || smin.Count != smax.Count)) return FormatError();
        const KTiffTagValue &v = hasMin ? smin : smax;
        if (v.Count != layout.Channels || !v.Values) return FormatError();
        uint32_t wanted = 0;
        const int t = layout.ChannelType, bits = layout.ChannelBits;
        if (t == 0 && bits <= 8) wanted = kByte;
        else if (t == 0 && bits == 16) wanted = kShort;
        else if (t == 0 && bits == 32) wanted = kLong;
        else if (t == 1 && bits == 8) wanted = kSByte;
        else if (t == 1 && bits == 16) wanted = kSShort;
        else if (t == 1 && bits == 32) wanted = kSLong;
        else if (t == 2 && bits == 32) wanted = kFloat;
        else if (t == 2 && bits == 64) wanted = kDouble;
        if (v.Type != wanted) return FormatError();
    }
    void *minValue = nullptr, *maxValue = nullptr;
    K_TRY(KPixelFormatMakeMinValue(&minValue, hasMin ? smin.Values : nullptr, layout.Format));
    if (KResult r = KPixelFormatMakeMaxValue(&maxValue, hasMax ? smax.Values : nullptr, layout.Format); r < 0) {
        KFree(minValue);
        return KFormatPass(r);
    }
    if (info.Photometric == 0) std::swap(minValue, maxValue);
    *ppMin = minValue;
    *ppMax = maxValue;
    return 0;
}

// The resolutions in pixels per inch from the resolution tags and unit.
void Resolutions(const KTiffInfo &info, KSingle &horz, KSingle &vert) {
    auto one = [&](const uint32_t r[2]) -> KSingle {
        if (r[1] == 0) return 0.0f;
        if (info.ResolutionUnit == 2) return static_cast<KSingle>(static_cast<double>(r[0]) / r[1]);
        if (info.ResolutionUnit == 3) return static_cast<KSingle>(r[0]) * 2.54f / static_cast<KSingle>(r[1]);
        return 0.0f;
    };
    horz = one(info.XResolution);
    vert = one(info.YResolution);
}

// The geometry of one chunk.
struct ChunkGeometry {
    uint32_t Plane;
    uint64_t X0, Y0;
    uint64_t Width;        // chunk width
    uint64_t RowsDecoded;  // rows the chunk holds
    uint64_t ValidWidth, ValidRows;
    uint64_t RowSize;      // bytes of one chunk row
};

ChunkGeometry GeometryOf(const KTiffInfo &info, uint32_t index, uint64_t bitsPerChunkPixel) {
    const uint32_t planes = info.PlanarConfiguration == 2 ? info.SamplesPerPixel : 1;
    const uint32_t perPlane = info.ChunkCount / planes;
    ChunkGeometry g{};
    g.Plane = index / perPlane;
    const uint64_t k = index % perPlane;
    if (info.Layout == 2) {
        g.X0 = (k % info.TilesAcross) * info.TileWidth;
        g.Y0 = (k / info.TilesAcross) * info.TileLength;
        g.Width = info.TileWidth;
        g.RowsDecoded = info.TileLength;
    } else {
        const uint64_t rows = std::min<uint64_t>(info.RowsPerStrip, info.Length);
        g.X0 = 0;
        g.Y0 = k * rows;
        g.Width = info.Width;
        g.RowsDecoded = std::min<uint64_t>(rows, info.Length - g.Y0);
    }
    g.ValidWidth = std::min<uint64_t>(g.Width, info.Width - g.X0);
    g.ValidRows = std::min<uint64_t>(g.RowsDecoded, info.Length - g.Y0);
    g.RowSize = (bitsPerChunkPixel * g.Width + 7) / 8;
    return g;
}

// Bits of one pixel of a chunk: every sample for planar configuration 1,
// one for 2; 0 when the samples are not of a size the decoder takes.
uint64_t BitsPerChunkPixel(const KTiffInfo &info) {
    const uint64_t b = info.Samples[0].BitsPerSample;
    if (b == 0 || b > 64 || (b & (b - 1)) != 0) return 0;
    return b * (info.PlanarConfiguration == 2 ? 1 : info.SamplesPerPixel);
}

// Checks chunk i: its decoded size fits 32 bits, uncompressed data holds
// exactly its rows, and its coded bytes lie in the file; gives their count.
// Samples of a size the decoder does not take leave only the coded bytes of
// compressed data to check (loading refuses the samples).
KResult CheckChunk(TiffIo &io, const KTiffInfo &info, uint32_t i, uint64_t &coded) {
    const KTiffChunk &chunk = info.Chunks[i];
    coded = chunk.ByteCount;
    const uint64_t bits = BitsPerChunkPixel(info);
    if (bits) {
        const ChunkGeometry g = GeometryOf(info, i, bits);
        const wchar_t *kind = info.Layout == 2 ? L"tile" : L"strip";
        const uint64_t decoded = g.RowSize * g.RowsDecoded;  // at most 2^61 * 2^32: use division to compare
        if (g.RowSize > kUInt32Max || (g.RowsDecoded && decoded / g.RowsDecoded != g.RowSize) ||
            decoded > kUInt32Max)
            return KSetErrorf(KE_Format, L"TIFF %ls of %llu x %llu pixels of %llu bits is more than 4294967295 bytes",
                              kind, static_cast<unsigned long long>(g.Width),
                              static_cast<unsigned long long>(g.RowsDecoded), static_cast<unsigned long long>(bits));
        if (info.Compression == 1) {
            if (chunk.ByteCount != 0 && chunk.ByteCount != decoded)
                return KSetErrorf(KE_Format, L"TIFF %ls %u of uncompressed data holds %u bytes; its rows are %llu",
                                  kind, unsigned(i), unsigned(chunk.ByteCount),
                                  static_cast<unsigned long long>(decoded));
            coded = decoded;
        }
    }
    return io.CheckExtent(chunk.Offset, coded);
}

// Checks the description as a whole: the tags an image needs, the geometry
// of its chunks, and each chunk's size and place in the file. Reading the
// description alone runs it as loading the image does.
KResult CheckLayout(TiffIo &io, Description &d) {
    KTiffInfo &info = d.Info;
    const wchar_t *missing = !info.Width             ? L"ImageWidth"
                             : !info.Length          ? L"ImageLength"
                             : info.Photometric == -1 ? L"PhotometricInterpretation"
                             : info.ChunkCount == 0  ? L"StripOffsets or TileOffsets"
                                                     : nullptr;
    if (missing) return KSetErrorf(KE_Format, L"TIFF directory without %ls", missing);
    const uint64_t planes = info.PlanarConfiguration == 2 ? info.SamplesPerPixel : 1;
    bool tiled = info.Layout == 2;
    if (!tiled && info.TileWidth && info.TileLength) tiled = true;
    if (!d.ByteCountsSeen && info.Compression != 1)
        return KSetErrorf(KE_Format, L"TIFF directory of compression %u without %ls", unsigned(info.Compression),
                          tiled ? L"TileByteCounts" : L"StripByteCounts");
    if (tiled) {
        info.RowsPerStrip = 0;
        if (!info.TileWidth || !info.TileLength)
            return KSetErrorf(KE_Format, L"TIFF tiles without a %ls", info.TileWidth ? L"TileLength" : L"TileWidth");
        const uint64_t across = CeilDiv(info.Width, info.TileWidth);
        const uint64_t down = CeilDiv(info.Length, info.TileLength);
        if (across * down * planes != info.ChunkCount)
            return KSetErrorf(KE_Format, L"TIFF image of %u x %u pixels in tiles of %u x %u needs %llu tiles; the "
                              L"directory lists %u",
                              unsigned(info.Width), unsigned(info.Length), unsigned(info.TileWidth),
                              unsigned(info.TileLength), static_cast<unsigned long long>(across * down * planes),
                              unsigned(info.ChunkCount));
        info.TilesAcross = static_cast<uint32_t>(across);
        info.TilesDown = static_cast<uint32_t>(down);
        info.Layout = 2;
    } else {
        const uint64_t perPlane = info.Length < info.RowsPerStrip ? 1 : CeilDiv(info.Length, info.RowsPerStrip);
        if (perPlane * planes != info.ChunkCount)
            return KSetErrorf(KE_Format, L"TIFF image of %u x %u pixels in strips of %u rows needs %llu strips; "
                              L"the directory lists %u",
                              unsigned(info.Width), unsigned(info.Length),
                              unsigned(std::min(info.RowsPerStrip, info.Length)),
                              static_cast<unsigned long long>(perPlane * planes), unsigned(info.ChunkCount));
        info.TileWidth = info.TileLength = info.TilesAcross = info.TilesDown = 0;
        info.Layout = 1;
    }
    uint64_t coded = 0;
    for (uint32_t i = 0; i < info.ChunkCount; ++i) K_TRY(CheckChunk(io, info, i, coded));
    return 0;
}

using RangeMap = decltype(TiffState::CodedRanges);

// Sorts and merges byte ranges into disjoint ones.
void MergeRanges(KVector<std::pair<uint64_t, uint64_t>> &ranges) {
    std::sort(ranges.begin(), ranges.end());
    size_t kept = 0;
    for (const auto &range : ranges) {
        if (kept != 0 && range.first <= ranges[kept - 1].second) {
            ranges[kept - 1].second = std::max(ranges[kept - 1].second, range.second);
        } else {
            ranges[kept++] = range;
        }
    }
    ranges.resize(kept);
}

// The bytes of [start, end) that the disjoint ranges of `known` do not cover.
uint64_t BytesNotIn(const RangeMap &known, uint64_t start, uint64_t end) {
    uint64_t covered = 0;
    auto it = known.upper_bound(start);
    if (it != known.begin()) {
        const auto before = std::prev(it);
        if (before->second > start) covered += std::min(end, before->second) - start;
    }
    for (; it != known.end() && it->first < end; ++it) covered += std::min(end, it->second) - it->first;
    return end - start - covered;
}

// Adds [start, end) to the disjoint ranges of `known`, merging it with those
// it overlaps or touches.
void AddRange(RangeMap &known, uint64_t start, uint64_t end) {
    auto it = known.upper_bound(start);
    if (it != known.begin() && std::prev(it)->second >= start) {
        --it;
        start = it->first;
    }
    while (it != known.end() && it->first <= end) {
        end = std::max(end, it->second);
        it = known.erase(it);
    }
    known.emplace_hint(it, start, end);
}

// Whether a chunk's rows are copied one by one: a tile's rows go to the
// image through a working block, rows with the floating-point predictor
// through a row of their own, and a strip's rows narrower than the image's
// stride are moved to their places. Other strips are decoded straight into
// the image with no step a row.
bool CopiedRowByRow(const KTiffInfo &info, const ChunkGeometry &g, uint64_t stride) {
    return info.Layout == 2 || info.Predictor == 3 || g.RowSize != stride;
}

// Checks every chunk against the file, then the page against the file's
// budget before the image is allocated: its bytes of rows as the chunks
// decode them, with those of the pages decoded before it, may not exceed what
// the file's distinct coded bytes can hold (or the free floor of samples);
// nor its chunks the coded bytes; nor the bytes handed to the decoders, which
// count every time a strip or tile is decoded, twice the coded bytes; nor the
// rows copied one by one what their per-row cost allows. The image stores
// its rows padded to 4 bytes, at most 4 times the bytes a row decodes to (a
// row of one 8-bit or 1-bit pixel decodes to 1 byte and takes 4), so its
// stored bytes are held to 4 times the budget; each padded row also counts
// as a row copied. The budget is spent only by a page that passes.
KResult CheckChunks(TiffIo &io, TiffState &state, const KTiffInfo &info, uint64_t bitsPerChunkPixel,
                    uint32_t bitsPerSample) {
    const uint64_t stride = KImageDefaultStride(info.Width, bitsPerChunkPixel);
    const uint64_t ratio = info.Compression == 1   ? kRawRowBytesPerByte
                           : info.Compression == 5 ? kLzwRowBytesPerByte
                                                   : kPackBitsRowBytesPerByte;
    uint64_t rowBytes = 0, handed = 0, copiedRows = 0;
    KVector<std::pair<uint64_t, uint64_t>> ranges;
    ranges.reserve(info.ChunkCount);
    for (uint32_t i = 0; i < info.ChunkCount; ++i) {
        const ChunkGeometry g = GeometryOf(info, i, bitsPerChunkPixel);
        uint64_t coded = 0;
        K_TRY(CheckChunk(io, info, i, coded));
        const KTiffChunk &chunk = info.Chunks[i];
        ranges.emplace_back(chunk.Offset, chunk.Offset + coded);
        rowBytes += g.RowSize * g.ValidRows;
        handed += coded;
        if (CopiedRowByRow(info, g, stride)) copiedRows += g.ValidRows;
    }
    // The page's own ranges, merged, then the bytes of them no earlier page
    // counted.
    MergeRanges(ranges);
    uint64_t codedBytes = state.CodedBytes;
    for (const auto &range : ranges) codedBytes += BytesNotIn(state.CodedRanges, range.first, range.second);
    const uint64_t allowedBytes = state.RowBytesAllowed + (codedBytes - state.CodedBytes) * ratio;
    const uint64_t neededBytes = state.RowBytesSpent + rowBytes;
    const uint64_t neededChunks = state.ChunksSpent + info.ChunkCount;
    const uint64_t neededDecoded = state.BytesDecoded + handed;
    const uint64_t neededCopies = state.RowsCopied + copiedRows;
    const uint64_t floor = (kFreeSamples * bitsPerSample + 7) / 8;
    wchar_t subject[96];
    if (state.PagesDecoded == 0) {
        std::swprintf(subject, 96, L"TIFF image of %u x %u pixels", unsigned(info.Width), unsigned(info.Length));
    } else {
        std::swprintf(subject, 96, L"TIFF file up to page %u (%u x %u pixels)", unsigned(state.PagesDecoded + 1),
                      unsigned(info.Width), unsigned(info.Length));
    }
    K_TRY(KCheckBudget(KE_Format, subject, L"bytes of rows", neededBytes, std::max(allowedBytes, floor),
                       codedBytes));
    K_TRY(KCheckCodedDataBudget(KE_Format, subject, info.Layout == 2 ? L"tiles" : L"strips", neededChunks,
                                codedBytes, 1, kFreeChunks));
    K_TRY(KCheckCodedDataBudget(KE_Format, subject, L"bytes to decode", neededDecoded, codedBytes,
                                kDecodedBytesPerCodedByte));
    K_TRY(KCheckCodedDataBudget(KE_Format, subject, L"rows copied one by one", neededCopies, codedBytes,
                                kCopiedRowsPerCodedByte, kFreeCopiedRows));
    for (const auto &range : ranges) AddRange(state.CodedRanges, range.first, range.second);
    state.CodedBytes = codedBytes;
    state.RowBytesAllowed = allowedBytes;
    state.RowBytesSpent = neededBytes;
    state.ChunksSpent = neededChunks;
    state.BytesDecoded = neededDecoded;
    state.RowsCopied = neededCopies;
    return 0;
}

void ReverseBits(uint8_t *bytes, uint64_t count) {
    const KByte *table = KGetBitReverseTable();
    for (uint64_t k = 0; k < count; ++k) bytes[k] = table[bytes[k]];
}

// Rows of a tile decoded at a time: a block of about this many bytes, or one
// row.
constexpr uint64_t kTileBandBytes = uint64_t(1) << 20;

// The bytes of one chunk as its compression gives them, a piece at a time.
class ChunkSource {
public:
    ChunkSource(TiffIo &io, const KTiffInfo &info) : io_(io), info_(info) {}

    // Starts the chunk: uncompressed data is read as it is asked for,
    // compressed data is read whole and decoded as asked for.
    KResult Start(const KTiffChunk &chunk) {
        K_TRY(io_.SeekTo(io_.Base() + chunk.Offset));
        if (info_.Compression == 1) return 0;
        input_.resize(chunk.ByteCount);
        K_TRY(io_.Raw(input_.data(), chunk.ByteCount));
        if (info_.FillOrder == 2) ReverseBits(input_.data(), input_.size());
        if (info_.Compression == 5) {
            if (!lzw_) lzw_.reset(new (std::nothrow) KTiffLzwStream(nullptr, 0));
            if (!lzw_) return KSetError(KE_OutOfMemory);
            lzw_->Reset(input_.data(), input_.size());
        } else {
            packBits_ = KTiffPackBitsStream(input_.data(), input_.size());
        }
        return 0;
    }

    // The next `size` bytes of the chunk; what the coded data does not
    // reach is zero.
    KResult Next(uint8_t *target, uint64_t size) {
        if (info_.Compression == 1) {
            K_TRY(io_.Raw(target, static_cast<uint32_t>(size)));
            if (info_.FillOrder == 2) ReverseBits(target, size);
            return 0;
        }
        const uint64_t written = info_.Compression == 5 ? lzw_->Decode(target, size) : packBits_.Decode(target, size);
        std::memset(target + written, 0, static_cast<size_t>(size - written));
        return 0;
    }

    // Passes over the next `size` bytes of the chunk: uncompressed data is
    // not read, compressed data is decoded through `scratch`, a bounded block.
    KResult Skip(uint64_t size, KVector<uint8_t> &scratch) {
        if (info_.Compression == 1) {
            int64_t at = 0;
            K_TRY(io_.Position(at));
            return io_.SeekTo(at + static_cast<int64_t>(size));
        }
        scratch.resize(static_cast<size_t>(std::min<uint64_t>(size, kTileBandBytes)));
        for (uint64_t left = size; left != 0;) {
            const uint64_t piece = std::min<uint64_t>(left, scratch.size());
            const uint64_t written = info_.Compression == 5 ? lzw_->Decode(scratch.data(), piece)
                                                            : packBits_.Decode(scratch.data(), piece);
            if (written < piece) return 0;  // the coded data ended
            left -= piece;
        }
        return 0;
    }

private:
    TiffIo &io_;
    const KTiffInfo &info_;
    KVector<uint8_t> input_;
    std::unique_ptr<KTiffLzwStream> lzw_;
    KTiffPackBitsStream packBits_{nullptr, 0};
};

// What is done to a chunk's rows once decoded.
struct RowWork {
    uint64_t SamplesPerChunkPixel;
    uint64_t BitsPerChunkPixel;
    uint32_t Bits;
    uint32_t SampleFormat;
    uint32_t Predictor;
    bool Swap;  // values to this machine's byte order
    KByteOrder Order;
};

// Byte order and differencing on `count` rows in a block, row size bytes
// apart.
void FinishRows(const RowWork &work, const ChunkGeometry &g, uint8_t *rows, uint64_t count) {
    if (work.Predictor == 3) return;
    if (work.Swap) KTiffSwapValues(rows, count * g.RowSize, work.Bits);
    if (work.Predictor == 2 && g.ValidWidth > 1)
        KTiffUndoHorizontalRows(rows, g.RowSize, count, work.SamplesPerChunkPixel, work.Bits, g.ValidWidth);
}

// A floating-point predictor row, through `spare`, to its image row.
KResult UndoFloatRow(const RowWork &work, const ChunkGeometry &g, const uint8_t *row, uint8_t *spare,
                     uint8_t *target) {
    std::memcpy(spare, row, static_cast<size_t>(g.RowSize));
    return KTiffUndoPredictor(spare, static_cast<KUInt32>(work.SamplesPerChunkPixel), work.Bits, work.SampleFormat,
                              static_cast<KUInt32>(g.Width), static_cast<KUInt32>(g.ValidWidth), work.Order, 3,
                              target);
}

// Moves `count` rows of `rowSize` bytes, packed from `base`, to rows
// `stride` bytes apart from `base`, the last first, and zeroes the bytes
// between them. Each row's place lies at or after its packed bytes and
// before the places of the rows after it.
template <uint64_t RowSize>
void SpreadNarrowRows(uint8_t *base, uint64_t count) {
    constexpr uint64_t kStride = (RowSize + 3) / 4 * 4;
    for (uint64_t r = count; r-- > 0;) {
        uint8_t row[kStride] = {};
        std::memcpy(row, base + r * RowSize, RowSize);
        std::memcpy(base + r * kStride, row, kStride);
    }
}

template <uint64_t... RowSizes>
bool SpreadNarrowRows(uint8_t *base, uint64_t rowSize, uint64_t stride, uint64_t count,
                      std::integer_sequence<uint64_t, RowSizes...>) {
    if (stride != (rowSize + 3) / 4 * 4) return false;
    return ((rowSize == RowSizes + 1 ? (SpreadNarrowRows<RowSizes + 1>(base, count), true) : false) || ...);
}

void SpreadRows(uint8_t *base, uint64_t rowSize, uint64_t stride, uint64_t count) {
    if (rowSize == stride) return;
    if (SpreadNarrowRows(base, rowSize, stride, count, std::make_integer_sequence<uint64_t, 16>())) return;
    for (uint64_t r = count; r-- > 0;) {
        uint8_t *target = base + r * stride;
        std::memmove(target, base + r * rowSize, static_cast<size_t>(rowSize));
        std::memset(target + rowSize, 0, static_cast<size_t>(stride - rowSize));
    }
}

// A strip decoded straight into its rows of the image: packed first, then
// finished and moved to their places.
KResult ReadStrip(ChunkSource &source, const RowWork &work, const ChunkGeometry &g, KByte *plane, uint64_t stride,
                  KVector<uint8_t> &spare) {
    uint8_t *base = plane + g.Y0 * stride;
    K_TRY(source.Next(base, g.RowSize * g.ValidRows));
    if (work.Predictor != 3) {
        FinishRows(work, g, base, g.ValidRows);
        SpreadRows(base, g.RowSize, stride, g.ValidRows);
        return 0;
    }
    // The last row first: each row's place lies at or after its packed bytes
    // and before every row after it.
    spare.resize(static_cast<size_t>(g.RowSize));
    const uint64_t padding = stride - g.RowSize;
    for (uint64_t r = g.ValidRows; r-- > 0;) {
        uint8_t *target = base + r * stride;
        K_TRY(UndoFloatRow(work, g, base + r * g.RowSize, spare.data(), target));
        std::memset(target + g.RowSize, 0, static_cast<size_t>(padding));
    }
    return 0;
}

// A tile row wider than this, of which only part lies in the image, has only
// that part kept: the rest is decoded through a bounded block.
constexpr uint64_t kWideTileRowBytes = kTileBandBytes;

// A tile whose rows are wide and mostly outside the image, row by row: the
// part of each row inside the image to its place, the rest passed over, so
// that no block holds more than that part (a 1 x 1 image in a tile 2^28
// pixels wide needs no 256 MB row). Differencing and byte order need only the
// part, as every pixel depends only on those to its left.
KResult ReadWideTile(ChunkSource &source, const RowWork &work, const ChunkGeometry &g, KByte *plane,
                     uint64_t stride, KVector<uint8_t> &block, KVector<uint8_t> &scratch) {
    const uint64_t byteX = work.BitsPerChunkPixel * g.X0 / 8;
    const uint64_t keep = (work.BitsPerChunkPixel * g.ValidWidth + 7) / 8;
    ChunkGeometry part = g;
    part.Width = g.ValidWidth;
    part.RowSize = keep;
    block.resize(static_cast<size_t>(keep));
    for (uint64_t r = 0; r < g.ValidRows; ++r) {
        K_TRY(source.Next(block.data(), keep));
        K_TRY(source.Skip(g.RowSize - keep, scratch));
        FinishRows(work, part, block.data(), 1);
        std::memcpy(plane + (g.Y0 + r) * stride + byteX, block.data(), static_cast<size_t>(keep));
    }
    return 0;
}

// A tile through a working block of a few rows, only its rows inside the
// image.
KResult ReadTile(ChunkSource &source, const RowWork &work, const ChunkGeometry &g, KByte *plane, uint64_t stride,
                 KVector<uint8_t> &block, KVector<uint8_t> &spare) {
    const uint64_t byteX = work.BitsPerChunkPixel * g.X0 / 8;
    const uint64_t copyBytes = (work.BitsPerChunkPixel * g.ValidWidth + 7) / 8;
    if (g.RowSize > kWideTileRowBytes && copyBytes < g.RowSize && work.Predictor != 3)
        return ReadWideTile(source, work, g, plane, stride, block, spare);
    const uint64_t band = std::max<uint64_t>(1, std::min<uint64_t>(g.ValidRows, kTileBandBytes / g.RowSize));
    block.resize(static_cast<size_t>(band * g.RowSize));
    if (work.Predictor == 3) spare.resize(static_cast<size_t>(g.RowSize));
    for (uint64_t r0 = 0; r0 < g.ValidRows; r0 += band) {
        const uint64_t count = std::min(band, g.ValidRows - r0);
        K_TRY(source.Next(block.data(), count * g.RowSize));
        FinishRows(work, g, block.data(), count);
        for (uint64_t r = 0; r < count; ++r) {
            const uint8_t *row = block.data() + r * g.RowSize;
            KByte *target = plane + (g.Y0 + r0 + r) * stride + byteX;
            if (work.Predictor == 3) K_TRY(UndoFloatRow(work, g, row, spare.data(), target));
            else std::memcpy(target, row, static_cast<size_t>(copyBytes));
        }
    }
    return 0;
}

// Decodes every chunk into the image: strips straight into their rows, tiles
// through a block of at most a few rows.
KResult ReadPixels(TiffIo &io, const KTiffInfo &info, const ImageLayout &layout, KImage &image) {
    const bool planar = info.PlanarConfiguration == 2;
    RowWork work{};
    work.SamplesPerChunkPixel = planar ? 1 : info.SamplesPerPixel;
    work.BitsPerChunkPixel = layout.Bits * work.SamplesPerChunkPixel;
    work.Bits = layout.Bits;
    work.SampleFormat = layout.PaletteBits ? 1 : layout.SampleFormat;
    work.Predictor = info.Predictor;
    work.Order = io.Order();
    work.Swap = layout.Bits > 8 && (io.Order() == kboBigEndian) != (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__);
    ChunkSource source(io, info);
    KVector<uint8_t> block, spare;
    for (uint32_t i = 0; i < info.ChunkCount; ++i) {
        const ChunkGeometry g = GeometryOf(info, i, work.BitsPerChunkPixel);
        KByte *plane = static_cast<KByte *>(image.Planes[planar && info.SamplesPerPixel > 1 ? g.Plane : 0]);
        K_TRY(source.Start(info.Chunks[i]));
        if (info.Layout == 2) K_TRY(ReadTile(source, work, g, plane, image.Stride, block, spare));
        else K_TRY(ReadStrip(source, work, g, plane, image.Stride, spare));
    }
    return 0;
}

// Reads the entries of the IFD at the state's next position and checks the
// description they make.
KResult ReadDescription(TiffState &state, TiffIo &io, KUInt32 flags, Description &d) {
    const int64_t ifd = state.NextIfd;
    state.NextIfd = -1;
    if (!state.Visited.insert(ifd).second) return FormatError();  // the chain loops
    ++state.DirectoriesRead;
    K_TRY(SetDefaults(d));
    K_TRY(io.SeekTo(ifd));
    uint32_t entryCount = 0;
    K_TRY(io.U16(entryCount));
    K_TRY(io.CheckExtent(static_cast<uint64_t>(ifd - state.BasePosition) + 2, entryCount * 12ull + 4));
    // Directories at different offsets may share bytes: each counts its own.
    K_TRY(io.SpendTagBytes(2 + entryCount * 12ull + 4));
    KTiffInfo &info = d.Info;
    if ((flags & ktlfKeepOtherTags) && entryCount) {
        K_TRY(KCAlloc(static_cast<KSizeType>(entryCount * sizeof(KTiffTag)),
                      reinterpret_cast<void **>(&info.OtherTags)));
    }
    uint32_t previous = 0;
    for (uint32_t e = 0; e < entryCount; ++e) {
        uint32_t tag = 0;
        K_TRY(io.U16(tag));
        if (e > 0 && tag < previous) return FormatError();
        const bool duplicate = e > 0 && tag == previous;
        if (KResult r = ReadTag(io, tag, duplicate, flags, d); r < 0) return r;
        previous = tag;
    }
    uint32_t next = 0;
    K_TRY(io.U32(next));
    state.NextIfd = next ? state.BasePosition + next : -1;
    return CheckLayout(io, d);
}

// Hands the description to the caller's record.
void HandOver(Description &d, KTiffInfo *pInfo) {
    if (!pInfo) return;
    *pInfo = d.Info;
    d.Info = KTiffInfo{};
}

// The decoder behind every reading function.
KResult LoadImage(TiffState &state, KUInt32 flags, KTiffInfo *pInfo, bool infoOnly, HKImage *pImage,
                  KBool *pFound) {
    if (state.NextIfd == -1) {
        if (pImage) *pImage = nullptr;
        if (pFound) *pFound = 0;
        return 0;
    }
    TiffIo io(state);
    Description d;
    if (KResult r = ReadDescription(state, io, flags, d); r < 0) return r;
    if (infoOnly) {
        HandOver(d, pInfo);
        if (pImage) *pImage = nullptr;
        if (pFound) *pFound = 1;
        return 0;
    }
    const KTiffInfo &info = d.Info;
    ImageLayout layout;
    if (KResult r = ChooseFormat(info, flags, layout); r < 0) return r;
    KBlockOwner minValue, maxValue;
    if (KResult r = MakeRange(info, layout, minValue.Out(), maxValue.Out()); r < 0) return r;
    KSingle horz = 0, vert = 0;
    Resolutions(info, horz, vert);
    const uint64_t bitsPerChunkPixel =
        static_cast<uint64_t>(layout.Bits) * (info.PlanarConfiguration == 2 ? 1 : info.SamplesPerPixel);
    if (KResult r = CheckChunks(io, state, info, bitsPerChunkPixel, layout.Bits); r < 0) return r;

    KObjectOwner image;
    const KUInt32 paletteLength = layout.PaletteBits ? 1u << layout.PaletteBits : 0;
    K_TRY(KImageCreateEx(layout.Format, minValue.Get(), maxValue.Get(), nullptr, paletteLength, info.Width,
                         info.Length, 0, horz, vert, image.Out()));
    KImage &target = *KImageCast(image.Get());
    if (paletteLength) {
        const uint32_t valueSize = static_cast<uint32_t>(layout.ChannelBits / 8);
        const KByte *map = static_cast<const KByte *>(info.ColorMap.Values);
        KByte *entries = static_cast<KByte *>(target.Palette);
        for (uint32_t i = 0; i < paletteLength; ++i)
            for (uint32_t c = 0; c < 3; ++c)
                std::memcpy(entries + (i * 3 + c) * valueSize, map + (c * paletteLength + i) * valueSize, valueSize);
    }
    if (KResult r = ReadPixels(io, info, layout, target); r < 0) return r;
    ++state.PagesDecoded;
    HandOver(d, pInfo);
    *pImage = image.Release();
    if (pFound) *pFound = 1;
    return 0;
}

TiffState *StateOf(void *state) { return static_cast<TiffState *>(state); }

// KTiffImageFileRead: checks of the image-file functions, then the decoder.
KResult ImageFileRead(HKImageFile hImageFile, KUInt32 flags, KTiffInfo *pInfo, bool infoOnly, HKImage *pImage,
                      KBool *pFound) {
    if (!hImageFile) return KSetError(KE_ArgumentNull);
    if (!KObjectHasType(KImageFileTypeOf(), hImageFile)) return KSetError(KE_Argument);
    KImageFile *file = reinterpret_cast<KImageFile *>(hImageFile);
    if (file->Format != KImageFormatHandle(&g_tiffFormat) || !file->State) return KSetError(KE_Argument);
    if (!file->IsOpen) return KSetError(KE_InvalidOperation);
    return LoadImage(*StateOf(file->State), flags, pInfo, infoOnly, pImage, pFound);
}

KResult LoadFromStream(HKStream hStream, KUInt32 flags, KTiffInfo *pInfo, bool infoOnly, HKImage *pImage) {
    KObjectOwner file;
    K_TRY(KImageFormatOpenFile(KImageFormatHandle(&g_tiffFormat), hStream, KFalse,
                               reinterpret_cast<HKImageFile *>(file.Out())));
    KBool found = 0;
    HKImage image = nullptr;
    const KResult r = ImageFileRead(reinterpret_cast<HKImageFile>(file.Get()), flags, pInfo, infoOnly,
                                    infoOnly ? nullptr : &image, &found);
    if (r < 0) return r;
    if (!infoOnly) *pImage = image;
    return 0;
}

KResult LoadFromMemory(const void *pBuffer, KSizeType size, KUInt32 flags, KTiffInfo *pInfo, bool infoOnly,
                       HKImage *pImage) {
    KObjectOwner stream;
    K_TRY(KMemoryStreamCreateFromBuffer(pBuffer, size, stream.Out()));
    return LoadFromStream(stream.Get(), flags, pInfo, infoOnly, pImage);
}

template <typename Char>
KResult LoadFromFile(const Char *szFileName, KResult (*openRead)(const Char *, HKStream *), KUInt32 flags,
                     KTiffInfo *pInfo, bool infoOnly, HKImage *pImage) {
    KObjectOwner stream;
    K_TRY(openRead(szFileName, stream.Out()));
    return LoadFromStream(stream.Get(), flags, pInfo, infoOnly, pImage);
}

}  // namespace

extern "C" {

KResult KTiffFormatOpen(HKStream hStream, void **pState) {
    return KGuard([&]() -> KResult {
        KErrorClear();
        if (!hStream || !pState) return KSetError(KE_ArgumentNull);
        void *block = nullptr;
        K_TRY(KCAlloc(sizeof(TiffState), &block));
        TiffState *state = new (block) TiffState();
        auto fail = [&](KResult r) {
            if (state->Reader) KObjectFree(state->Reader);
            state->~TiffState();
            KFree(block);
            return r;
        };
        if (KResult r = KStreamGetPosition(hStream, &state->BasePosition); r < 0) return fail(KFormatPass(r));
        if (KResult r = KStreamGetLength(hStream, &state->StreamEnd); r < 0) return fail(KFormatPass(r));
        KInt32 b0 = 0, b1 = 0;
        if (KResult r = KStreamReadByte(hStream, &b0); r < 0) return fail(KFormatPass(r));
        if (b0 >= 0) {
            if (KResult r = KStreamReadByte(hStream, &b1); r < 0) return fail(KFormatPass(r));
        }
        if (b0 < 0 || b1 < 0) return fail(KSetError(KE_EndOfStream));
        if (b0 == 'I' && b1 == 'I') state->ByteOrder = kboLittleEndian;
        else if (b0 == 'M' && b1 == 'M') state->ByteOrder = kboBigEndian;
        else return fail(FormatError());
        if (KResult r = KBinaryReaderCreate(hStream, KFalse, state->ByteOrder, &state->Reader); r < 0)
            return fail(KFormatPass(r));
        KUInt16 magic = 0;
        if (KResult r = KBinaryReaderReadUInt16(state->Reader, &magic); r < 0) return fail(KFormatPass(r));
        if (magic != 42) return fail(FormatError());
        KUInt32 first = 0;
        if (KResult r = KBinaryReaderReadUInt32(state->Reader, &first); r < 0) return fail(KFormatPass(r));
        state->NextIfd = state->BasePosition + first;
        *pState = state;
        return 0;
    });
}

void KTiffFormatClose(void *state) {
    if (!state) return;
    TiffState *s = StateOf(state);
    if (s->Reader) KObjectFree(s->Reader);
    s->~TiffState();
    KFree(state);
}

KResult KTiffFormatLoadImage(HKStream, void *state, HKImage *pHImage) {
    return KGuard([&]() -> KResult {
        KErrorClear();
        if (!state || !pHImage) return KSetError(KE_ArgumentNull);
        return LoadImage(*StateOf(state), 0, nullptr, false, pHImage, nullptr);
    });
}

KResult KTiffImageFileReadImage(HKImageFile hImageFile, KUInt32 flags, KTiffInfo *pInfo, HKImage *pHImage) {
    return KGuard([&]() -> KResult {
        KErrorClear();
        if (!hImageFile || !pHImage) return KSetError(KE_ArgumentNull);
        return ImageFileRead(hImageFile, flags, pInfo, false, pHImage, nullptr);
    });
}

KResult KTiffImageFileReadInfo(HKImageFile hImageFile, KUInt32 flags, KTiffInfo *pInfo, KBool *pFound) {
    return KGuard([&]() -> KResult {
        KErrorClear();
        if (!hImageFile || !pInfo || !pFound) return KSetError(KE_ArgumentNull);
        return ImageFileRead(hImageFile, flags, pInfo, true, nullptr, pFound);
    });
}

KResult KTiffImageFileGetByteOrder(HKImageFile hImageFile, KByteOrder *pValue) {
    return KGuard([&]() -> KResult {
        KErrorClear();
        if (!hImageFile || !pValue) return KSetError(KE_ArgumentNull);
        if (!KObjectHasType(KImageFileTypeOf(), hImageFile)) return KSetError(KE_Argument);
        KImageFile *file = reinterpret_cast<KImageFile *>(hImageFile);
        if (file->Format != KImageFormatHandle(&g_tiffFormat) || !file->State) return KSetError(KE_Argument);
        *pValue = StateOf(file->State)->ByteOrder;
        return 0;
    });
}

KResult KTiffLoadImageFromStreamEx(HKStream hStream, KUInt32 flags, KTiffInfo *pInfo, HKImage *pHImage) {
    return KGuard([&]() -> KResult {
        KErrorClear();
        if (!pHImage) return KSetError(KE_ArgumentNull);
        return LoadFromStream(hStream, flags, pInfo, false, pHImage);
    });
}

KResult KTiffLoadImageFromStream(HKStream hStream, HKImage *pHImage) {
    return KGuard([&]() -> KResult {
        return KTiffLoadImageFromStreamEx(hStream, 0, nullptr, pHImage);
    });
}

KResult KTiffLoadImageFromMemoryEx(const void *pBuffer, KSizeType bufferSize, KUInt32 flags, KTiffInfo *pInfo,
                                   HKImage *pHImage) {
    return KGuard([&]() -> KResult {
        KErrorClear();
        if (!pHImage) return KSetError(KE_ArgumentNull);
        return LoadFromMemory(pBuffer, bufferSize, flags, pInfo, false, pHImage);
    });
}

KResult KTiffLoadImageFromMemory(const void *pBuffer, KSizeType bufferSize, HKImage *pHImage) {
    return KGuard([&]() -> KResult {
        return KTiffLoadImageFromMemoryEx(pBuffer, bufferSize, 0, nullptr, pHImage);
    });
}

KResult KTiffLoadImageFromFileExW(const KWChar *szFileName, KUInt32 flags, KTiffInfo *pInfo, HKImage *pHImage) {
    return KGuard([&]() -> KResult {
        KErrorClear();
        if (!pHImage) return KSetError(KE_ArgumentNull);
        return LoadFromFile<KWChar>(szFileName, KFileStreamOpenReadW, flags, pInfo, false, pHImage);
    });
}

KResult KTiffLoadImageFromFileW(const KWChar *szFileName, HKImage *pHImage) {
    return KGuard([&]() -> KResult {
        return KTiffLoadImageFromFileExW(szFileName, 0, nullptr, pHImage);
    });
}

KResult KTiffLoadImageFromFileExA(const char *szFileName, KUInt32 flags, KTiffInfo *pInfo, HKImage *pHImage) {
    return KGuard([&]() -> KResult {
        KErrorClear();
        if (!pHImage) return KSetError(KE_ArgumentNull);
        return LoadFromFile<char>(szFileName, KFileStreamOpenReadA, flags, pInfo, false, pHImage);
    });
}

KResult KTiffLoadImageFromFileA(const char *szFileName, HKImage *pHImage) {
    return KGuard([&]() -> KResult {
        return KTiffLoadImageFromFileExA(szFileName, 0, nullptr, pHImage);
    });
}

KResult KTiffReadInfoFromStream(HKStream hStream, KUInt32 flags, KTiffInfo *pInfo) {
    return KGuard([&]() -> KResult {
        KErrorClear();
        if (!pInfo) return KSetError(KE_ArgumentNull);
        return LoadFromStream(hStream, flags, pInfo, true, nullptr);
    });
}

KResult KTiffReadInfoFromMemory(const void *pBuffer, KSizeType bufferSize, KUInt32 flags, KTiffInfo *pInfo) {
    return KGuard([&]() -> KResult {
        KErrorClear();
        if (!pInfo) return KSetError(KE_ArgumentNull);
        return LoadFromMemory(pBuffer, bufferSize, flags, pInfo, true, nullptr);
    });
}

KResult KTiffReadInfoFromFileW(const KWChar *szFileName, KUInt32 flags, KTiffInfo *pInfo) {
    return KGuard([&]() -> KResult {
        KErrorClear();
        if (!pInfo) return KSetError(KE_ArgumentNull);
        return LoadFromFile<KWChar>(szFileName, KFileStreamOpenReadW, flags, pInfo, true, nullptr);
    });
}

KResult KTiffReadInfoFromFileA(const char *szFileName, KUInt32 flags, KTiffInfo *pInfo) {
    return KGuard([&]() -> KResult {
        KErrorClear();
        if (!pInfo) return KSetError(KE_ArgumentNull);
        return LoadFromFile<char>(szFileName, KFileStreamOpenReadA, flags, pInfo, true, nullptr);
    });
}

void KTiffFreeInfo(KTiffInfo *pInfo) {
    if (!pInfo) return;
    KTiffInfo &info = *pInfo;
    KFree(info.Samples);
    info.Samples = nullptr;
    info.SamplesPerPixel = 0;
    char **texts[] = {&info.DocumentName, &info.ImageDescription, &info.Make, &info.Model, &info.PageName,
                      &info.Software, &info.DateTime, &info.Artist, &info.HostComputer, &info.Copyright};
    for (char **text : texts) {
        KFree(*text);
        *text = nullptr;
    }
    info.DocumentNameCount = info.ImageDescriptionCount = info.MakeCount = info.ModelCount = 0;
    info.PageNameCount = info.SoftwareCount = info.ArtistCount = info.HostComputerCount = info.CopyrightCount = 0;
    KFree(info.Chunks);
    info.Chunks = nullptr;
    info.ChunkCount = 0;
    for (KTiffTagValue *value : {&info.ColorMap, &info.MinSampleValues, &info.MaxSampleValues}) {
        KFree(value->Values);
        value->Values = nullptr;
        value->Count = 0;
    }
    for (KUInt32 i = 0; i < info.OtherTagCount; ++i) KFree(info.OtherTags[i].Value.Values);
    KFree(info.OtherTags);
    info.OtherTags = nullptr;
    info.OtherTagCount = 0;
}

}  // extern "C"

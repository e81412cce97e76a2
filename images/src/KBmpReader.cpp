// The BMP reader: headers of every kind, uncompressed and bit-field rows,
// RLE8, RLE4 and RLE24 data.
#include "KBmp.h"
#include "KImageFormatInternal.hpp"
#include "KImageInternal.hpp"
#include "KImageLimits.hpp"
#include "internal/KBoundary.hpp"
#include "internal/KCoreAllocator.hpp"
#include "internal/KOwners.hpp"

#include "KFileStream.h"
#include "KMemory.h"
#include "KMemoryStream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <vector>

using namespace Vantor::Internal;

namespace {

// Held in 64 bits so that row sizes and data sizes are compared before they are narrowed to 32
// bits. Row size, uncompressed data size and the buffer size of KBmpLoadImageFromPixels are all
// held to it.
constexpr uint64_t kUInt32Max = 0xFFFFFFFFull;
// Samples a byte of run-length data may give beyond the free floor: a run
// codes at most 255 pixels, so blank rows give 127.5 samples a byte in RLE8
// and RLE4 (two bytes a run, as ImageMagick writes them: 113 at 4096 x
// 4096) and 191 in RLE24 (four bytes a run); the bound is the next power of
// two, room for the delta escapes some writers use over blank areas.
constexpr uint64_t kRleSamplesPerByte = 256;

// Reading through the binary reader; each returns 0 or the reader's code.
struct Reader {
    // Borrowed handle: LoadImage keeps the owner, so a Reader must not outlive it.
    HKBinaryReader Handle;
    // Reads a stored value with `read` into a wider one.
    template <typename Stored, typename Value>
    KResult Read(KResult (*read)(HKBinaryReader, Stored *), Value &value) {
        // Starts at 0, and `value` is assigned whatever the read returned, so a caller has to test
        // the result before it uses the value.
        Stored stored = 0;
        KResult r = read(Handle, &stored);
        value = stored;
        return r;
    }
    KResult U8(uint32_t &value) { return Read(KBinaryReaderReadByte, value); }
    KResult U16(uint32_t &value) { return Read(KBinaryReaderReadUInt16, value); }
    KResult I16(int32_t &value) { return Read(KBinaryReaderReadInt16, value); }
    KResult U32(uint32_t &value) { return Read(KBinaryReaderReadUInt32, value); }
    KResult I32(int32_t &value) { return Read(KBinaryReaderReadInt32, value); }
};

KResult FormatError() { return KSetError(KE_Format); }

// The header kind for an information header size, or 0 when refused.
int HeaderKindOf(uint32_t size) {
    // The listed sizes are matched first, so the two ranges below see just what is left: 70 gives
    // kbhOs2V2, while 108 has already gone to kbhWindowsV4. Sizes such as 13 or 41 match nothing
    // and give 0, which ReadFileHeader turns into a format error.
    switch (size) {
        case 12: return kbhOs2V1;
        case 16: case 20: case 24: case 28: case 32: case 36: case 42: case 44: case 46: case 48: case 52:
        case 60: case 64:
            return kbhOs2V2;
        case 40: case 56: return kbhWindows;
        case 108: return kbhWindowsV4;
        case 124: return kbhWindowsV5;
        default: break;
    }
    if (size >= 65 && size <= 123) return kbhOs2V2;
    if (size >= 125) return kbhWindowsV5;
    return 0;
}

// These kinds have signed 32-bit sides, may hold colour masks and treat a negative resolution as
// none.
bool IsWindows(int kind) { return kind == kbhWindows || kind == kbhWindowsV4 || kind == kbhWindowsV5; }

// The KBmpCompression code of a file's compression number, or -1.
int CompressionCode(uint32_t compression, uint32_t bitCount, int kind) {
    // The same number means different things by header kind: 3 is bit fields in a Windows header
    // but Huffman in an OS/2 2 header, and 4 is JPEG or RLE24. Headers with no compression field
    // come here with 0 and so count as uncompressed.
    const bool windows = IsWindows(kind);
    const bool os2v2 = kind == kbhOs2V2;
    // A bit count of 0 is accepted for embedded JPEG or PNG data alone; the other cases name the
    // depths they take.
    const bool anyEmbedded = bitCount == 0 || bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 16 ||
                             bitCount == 24 || bitCount == 32;
    switch (compression) {
        case 0:
            if (bitCount == 1 || bitCount == 4 || bitCount == 8) return kbcNone;
            if (bitCount == 24 && (windows || kind == kbhOs2V1)) return kbcNone;
            if ((bitCount == 16 || bitCount == 32) && windows) return kbcNone;
            return -1;
        case 1: return bitCount == 8 ? kbcRle8 : -1;
        case 2: return bitCount == 4 ? kbcRle4 : -1;
        case 3:
            if ((bitCount == 16 || bitCount == 32) && windows) return kbcBitFields;
            if (bitCount == 1 && os2v2) return kbcHuffman1D;
            return -1;
        case 4:
            if (anyEmbedded && windows) return kbcJpeg;
            if (bitCount == 24 && os2v2) return kbcRle24;
            return -1;
        case 5: return anyEmbedded && windows ? kbcPng : -1;
        default: return -1;
    }
}

KResult ColorSpaceCode(uint32_t stored, int kind, int32_t &code) {
    // The last two values are accepted in a version-5 header only; in a version-4 header they
    // break out to the format error, and `code` is left as it was.
    switch (stored) {
        case 0x57696E20u: code = 2; return 0;
        case 0x73524742u: code = 1; return 0;
        case 0u: code = 0; return 0;
        case 0x4C494E4Bu: if (kind == kbhWindowsV5) { code = 100; return 0; } break;
        case 0x4D424544u: if (kind == kbhWindowsV5) { code = 101; return 0; } break;
        default: break;
    }
    return FormatError();
}

// Pixels per inch from pixels per metre, in single precision.
KSingle PixelsPerInch(uint32_t pixelsPerMetre) {
    // Works in hundredths of an inch value, rounded to the nearest: 2835 pixels per metre gives
    // 7200.9 + 0.5, cut to 7201, and so 72.01. A resolution of 0 stays 0.
    KSingle t = static_cast<KSingle>(pixelsPerMetre) * 2.54f + 0.5f;
    if (!(t >= 0.0f)) t = 0.0f;
    // Converting a float beyond the 32-bit range to an integer is undefined in C++, and the
    // product passes that range for large inputs, so it is capped first.
    uint32_t u = t >= 4294967296.0f ? 0xFFFFFFFFu : static_cast<uint32_t>(t);
    return static_cast<KSingle>(u) / 100.0f;
}

// Everything the header gives, read before the pixels.
struct Header {
    // Filled step by step while the headers are read; LoadImage copies it to the caller once the
    // whole load has succeeded.
    KBmpInfo Info{};
    // Position in the stream, not in the file: the place where reading began is already added.
    int64_t DataPosition = 0;
    // Bytes of a stored row with its padding. ReadHeaders refuses a value beyond 32 bits, which
    // makes the later narrowing casts lossless.
    uint64_t RowSize = 0;
    // For run-length data, the most that RleSource may fetch; for plain rows, row size times
    // height.
    uint64_t DataSize = 0;
    uint32_t BitCount = 0;
    uint32_t Masks[4] = {};  // alpha, red, green, blue
};

// Tells the two file forms apart by their first two bytes. Both branches leave the reader at the
// width: after 18 bytes for a "BM" file (14 of file header and the 4-byte header size), after 2
// for the form without a file header.
KResult ReadFileHeader(Reader &in, int64_t start, Header &h, uint32_t &headerSize, int &kind) {
    uint32_t b0 = 0, b1 = 0;
    K_TRY(in.U8(b0));
    K_TRY(in.U8(b1));
    KBmpInfo &info = h.Info;
    if (b0 == 'B' && b1 == 'M') {
        uint32_t reserved1 = 0, reserved2 = 0;
        K_TRY(in.U32(info.FileSize));
        K_TRY(in.U16(reserved1));
        K_TRY(in.U16(reserved2));
        K_TRY(in.U32(info.DataOffset));
        // The two reserved words are kept as a hot spot as stored. For OS/2 2 headers
        // ReadOs2V2Fields checks them later and turns the row round.
        info.HotSpotX = reserved1;
        info.HotSpotY = reserved2;
        // The stored offset counts from the first byte of the bitmap, so adding `start` lets a
        // bitmap lie in the middle of a stream. The sum is made in 64 bits and does not wrap at 4
        // GiB.
        h.DataPosition = start + static_cast<int64_t>(info.DataOffset);
        K_TRY(in.U32(headerSize));
        kind = HeaderKindOf(headerSize);
        if (!kind) return FormatError();
    } else if (b0 == 0 && b1 == 0) {
        // Its ten bytes are two zero bytes, then width, height and row size of two bytes each,
        // then one byte of planes and one of bit count.
        kind = kbhNoFileHeader;
        headerSize = 0;
        // The rows of this form follow its 10 header bytes.
        h.DataPosition = start + 10;
    } else {
        return FormatError();
    }
    info.HeaderKind = kind;
    info.HeaderSize = headerSize;
    return 0;
}

// Takes over at byte 40 of the header. Each field is read only if the header is long enough to
// hold it, and a missing one keeps the 0 that Info starts with. Width and Height must be set
// already, since the last checks compare with them.
KResult ReadOs2V2Fields(Reader &in, uint32_t headerSize, KBmpInfo &info) {
    uint32_t value = 0;
    if (headerSize >= 42) {
        K_TRY(in.U16(info.Units));
        if (info.Units != 0) return FormatError();
    }
    if (headerSize >= 44) {
        K_TRY(in.U16(value));
        info.Reserved = static_cast<KUInt16>(value);
    }
    if (headerSize >= 46) {
        K_TRY(in.U16(value));
        if (value != 0) return FormatError();  // recording order
    }
    if (headerSize >= 48) {
        K_TRY(in.U16(info.HalftoningAlgorithm));
        if (info.HalftoningAlgorithm > 3) return FormatError();
    }
    if (headerSize >= 52) K_TRY(in.U32(info.HalftoningSize1));
    if (headerSize >= 56) K_TRY(in.U32(info.HalftoningSize2));
    if (headerSize >= 60) {
        K_TRY(in.U32(info.ColorEncoding));
        if (info.ColorEncoding != 0) return FormatError();
    }
    // Read all the same, so that the reader stands at byte 64, from where ReadHeaders counts the
    // extra bytes before the palette.
    if (headerSize >= 64) K_TRY(in.U32(value));  // identifier, not kept
    // Algorithm 1 limits its first size to 100 and leaves the second unchecked; for the others, 0
    // included, the sizes may not exceed the sides of the image.
    if (info.HalftoningAlgorithm == 1) {
        if (info.HalftoningSize1 > 100) return FormatError();
    } else if (info.HalftoningSize1 > info.Width || info.HalftoningSize2 > info.Height) {
        return FormatError();
    }
    // Turns the stored row, counted from the bottom, into one counted from the top: with a height
    // of 32, a stored 5 becomes 26. The signed 64-bit subtraction lets a row outside the image
    // show as a negative number: a stored 40 gives -9 and is refused.
    if (info.HotSpotX != 0 || info.HotSpotY != 0) {
        const int64_t y = static_cast<int64_t>(info.Height) - 1 - static_cast<int64_t>(info.HotSpotY);
        if (info.HotSpotX >= info.Width || y < 0 || y >= static_cast<int64_t>(info.Height)) return FormatError();
        info.HotSpotY = static_cast<uint32_t>(y);
    }
    return 0;
}

// Reads the file and info headers, the colour masks and the palette, and
// checks them.
KResult ReadHeaders(Reader &in, int64_t start, Header &h, KBlockOwner &palette) {
    // The steps follow the order of the fields in the file, and each read moves the reader on, so
    // a read that is moved, added or left out shifts all that come after it. On return the reader
    // is past the palette, if one was read; the pixels are found by DataPosition instead.
    KBmpInfo &info = h.Info;
    uint32_t headerSize = 0;
    int kind = 0;
    if (KResult r = ReadFileHeader(in, start, h, headerSize, kind)) return r;

    // Width and height.
    uint32_t width = 0, height = 0, storedRowSize = 0;
    bool bottomUp = true;
    if (IsWindows(kind)) {
        int32_t w = 0, ht = 0;
        K_TRY(in.I32(w));
        K_TRY(in.I32(ht));
        // Only the height may be negative, where it marks rows stored top-down.
        if (w < 0) return FormatError();
        width = static_cast<uint32_t>(w);
        bottomUp = ht >= 0;
        // Negated in 64 bits because -2147483648 has no positive 32-bit signed counterpart; its
        // size, 2147483648, does fit the unsigned result.
        height = ht >= 0 ? static_cast<uint32_t>(ht) : static_cast<uint32_t>(-static_cast<int64_t>(ht));
    } else if (kind == kbhOs2V1) {
        // Unsigned 16-bit sides, rows always bottom-up: a side of 32768 or
        // more is a size, not a sign.
        K_TRY(in.U16(width));
        K_TRY(in.U16(height));
    } else if (kind == kbhOs2V2) {
        K_TRY(in.U32(width));
        K_TRY(in.U32(height));
    } else {
        K_TRY(in.U16(width));
        K_TRY(in.U16(height));
        K_TRY(in.U16(storedRowSize));
    }
    // A side of 0 holds no pixel, as for the other readers.
    if (width == 0 || height == 0)
        return KSetErrorf(KE_Format, L"BMP image of %u x %u pixels is empty", unsigned(width), unsigned(height));
    // Stored now because ReadOs2V2Fields checks its sizes and the hot spot against them.
    info.Width = width;
    info.Height = height;
    info.BottomUp = bottomUp ? 1 : 0;

    // Planes and bit count.
    uint32_t planes = 0, bitCount = 0;
    // This form stores both values in one byte each, the others in two. A plane count other than 1
    // is refused in either.
    if (kind == kbhNoFileHeader) {
        K_TRY(in.U8(planes));
        if (planes != 1) return FormatError();
        K_TRY(in.U8(bitCount));
    } else {
        K_TRY(in.U16(planes));
        if (planes != 1) return FormatError();
        K_TRY(in.U16(bitCount));
    }
    info.Planes = planes;
    info.BitCount = bitCount;
    h.BitCount = bitCount;

    // The other two kinds end with the bit count, so nothing more may be read for them. For the
    // rest, each later field also needs a header size that reaches its end: 20 for the
    // compression, 24 for the data size.
    const bool hasSize = kind != kbhNoFileHeader && kind != kbhOs2V1;
    uint32_t fileCompression = 0;
    if (hasSize && headerSize >= 20) K_TRY(in.U32(fileCompression));
    const int code = CompressionCode(fileCompression, bitCount, kind);
    if (code < 0) return FormatError();
    info.Compression = code;

    uint32_t storedDataSize = 0;
    if (hasSize && headerSize >= 24) K_TRY(in.U32(storedDataSize));

    // Row size, in 64 bits: a row beyond 32 bits is refused.
    if (kind == kbhNoFileHeader) {
        // Compared in bits, so the stored row may be exactly as long as its pixels: 10 pixels of 4
        // bits need 40 bits, so 5 bytes pass and 4 are refused.
        if (static_cast<uint64_t>(storedRowSize) * 8 < static_cast<uint64_t>(width) * bitCount) return FormatError();
        h.RowSize = storedRowSize;
    } else {
        // Rounds the bits up to whole 32-bit units: 5 pixels of 24 bits are 120 bits, (120 + 31) /
        // 32 is 4 units, so 16 bytes of which 15 hold pixels.
        h.RowSize = (static_cast<uint64_t>(bitCount) * width + 31) / 32 * 4;
    }
    if (h.RowSize > kUInt32Max) return FormatError();
    info.RowSize = static_cast<uint32_t>(h.RowSize);

    // The length of compressed data can't be worked out from the sides, so it has to come from the
    // header, and 0 is refused.
    const bool compressed = code != kbcNone && code != kbcBitFields;
    if (compressed) {
        if (storedDataSize == 0) return FormatError();
        h.DataSize = storedDataSize;
        // When the file header leaves more room after the data offset than the stored size claims,
        // the larger figure wins: file size 1500, offset 1000 and a stored 400 give 500. Testing
        // FileSize > DataOffset first keeps the unsigned subtraction from wrapping.
        if (info.FileSize != 0 && info.FileSize > info.DataOffset &&
            info.FileSize - info.DataOffset > storedDataSize)
            h.DataSize = info.FileSize - info.DataOffset;
    } else {
        // Both factors are below 2^32, so the 64-bit product can't overflow before it is checked.
        h.DataSize = h.RowSize * height;
        if (h.DataSize > kUInt32Max) return FormatError();
    }
    info.DataSize = static_cast<uint32_t>(h.DataSize);

    // Resolutions.
    for (int i = 0; i < 2; ++i) {
        // The horizontal value ends at byte 28 of the header and the vertical one at byte 32, so a
        // shorter header may give just the first or neither.
        if (!hasSize || headerSize < static_cast<uint32_t>(28 + 4 * i)) continue;
        uint32_t value = 0;
        K_TRY(in.U32(value));
        // Windows headers store these as signed numbers; a negative one is treated as not given.
        if (IsWindows(kind) && static_cast<int32_t>(value) < 0) value = 0;
        (i == 0 ? info.HorzResolution : info.VertResolution) = value;
    }

    // Colours used and important.
    uint32_t colorsUsed = 0, colorsImportant = 0;
    if (hasSize && headerSize >= 36) K_TRY(in.U32(colorsUsed));
    // A count of 0 means the full palette: 256 entries at 8 bits, 16 at 4 bits. More entries than
    // the bit count can address are refused, which also bounds the palette allocation below.
    if (bitCount <= 15) {
        const uint32_t capacity = 1u << bitCount;
        if (colorsUsed == 0) colorsUsed = capacity;
        if (colorsUsed > capacity) return FormatError();
    } else if (colorsUsed > 256) {
        return FormatError();
    }
    if (hasSize && headerSize >= 40) {
        K_TRY(in.U32(colorsImportant));
        // Compared after a count of 0 has been replaced by the full palette, so 16 important
        // colours pass in a 4-bit file that stores 0 used.
        if (colorsImportant > colorsUsed) return FormatError();
    }
    info.ColorsUsed = colorsUsed;
    info.ColorsImportant = colorsImportant;

    if (kind == kbhOs2V2) {
        if (KResult r = ReadOs2V2Fields(in, headerSize, info)) return r;
    }

    // Masks.
    uint32_t *masks = h.Masks;  // alpha, red, green, blue
    // With a 40-byte header and bit fields the three colour masks come straight after the header;
    // from 56 bytes on they are part of it and are read for each compression. The alpha mask is
    // there only in the longer form, so without it masks[0] stays 0.
    if (IsWindows(kind) && (code == kbcBitFields || headerSize >= 56)) {
        K_TRY(in.U32(masks[1]));
        K_TRY(in.U32(masks[2]));
        K_TRY(in.U32(masks[3]));
        if (headerSize > 55) K_TRY(in.U32(masks[0]));
    }
    // Without bit fields the stored masks don't count and are replaced by the fixed layouts: 5
    // bits a channel at 16 bits, 8 bits a channel at 32. Alpha is cleared too, so the top bit or
    // byte of a pixel is ignored.
    if ((bitCount == 16 || bitCount == 32) && code != kbcBitFields) {
        if (bitCount == 16) {
            masks[1] = 0x7C00;
            masks[2] = 0x3E0;
            masks[3] = 0x1F;
        } else {
            masks[1] = 0xFF0000;
            masks[2] = 0xFF00;
            masks[3] = 0xFF;
        }
        masks[0] = 0;
    }
    info.AlphaMask = masks[0];
    info.RedMask = masks[1];
    info.GreenMask = masks[2];
    info.BlueMask = masks[3];

    // Colour space of the version-4 and version-5 headers.
    info.ColorSpaceType = 2;
    // The default set above stands for the other kinds, whose headers have no such field.
    if (kind == kbhWindowsV4 || kind == kbhWindowsV5) {
        uint32_t stored = 0;
        K_TRY(in.U32(stored));
        if (KResult r = ColorSpaceCode(stored, kind, info.ColorSpaceType)) return r;
        for (int32_t &point : info.EndPoints) K_TRY(in.I32(point));
        K_TRY(in.U32(info.GammaRed));
        K_TRY(in.U32(info.GammaGreen));
        K_TRY(in.U32(info.GammaBlue));
    }
    if (kind == kbhWindowsV5) {
        uint32_t intent = 0, unused = 0;
        K_TRY(in.U32(intent));
        // Exactly one of the four values must be given; 0 and sums such as 3 are refused.
        if (intent != 1 && intent != 2 && intent != 4 && intent != 8) return FormatError();
        // The colour profile is not loaded, but its two fields must be consumed to reach the
        // reserved value and the palette behind them.
        K_TRY(in.U32(unused));  // profile data offset
        K_TRY(in.U32(unused));  // profile size
        K_TRY(in.U32(info.Reserved5));
    }
    info.Unknown = 8;

    // Palette.
    if (kind != kbhNoFileHeader && colorsUsed != 0) {
        uint32_t extra = 0;
        // The palette starts after the whole header, and the fields read so far end at byte 64 or
        // 124. An OS/2 2 header of 70 bytes thus has 6 more to skip.
        if (kind == kbhOs2V2 && headerSize > 64) extra = headerSize - 64;
        if (kind == kbhWindowsV5 && headerSize > 124) extra = headerSize - 124;
        if (extra) K_TRY(KBinaryReaderSeek(in.Handle, extra, ksoCurrent));
        const uint32_t entrySize = kind == kbhOs2V1 ? 3 : 4;
        const uint32_t bytes = colorsUsed * entrySize;  // at most 4 * 32768
        // The owner belongs to LoadImage, so the block is released if this read or a later step
        // fails.
        K_TRY(KAlloc(bytes, palette.Out()));
        K_TRY(KBinaryReaderRead(in.Handle, palette.Get(), bytes));
        info.PaletteSize = bytes;
    }
    return 0;
}

// ---- run-length data ------------------------------------------------------------

// The compressed bytes, read through a 128-byte window from the remaining
// data size. Next returns 1 with a byte, 0 when the data is used up, or the
// stream's failure.
class RleSource {
public:
    // Reads from the stream's current position, so the caller must seek to the pixel data first.
    RleSource(HKStream stream, uint64_t size) : stream_(stream), remaining_(size) {}
    KResult Next(uint32_t &value) {
        // Both counters start at 0, so the first call fills the window as well.
        if (position_ == filled_) {
            if (remaining_ == 0) return 0;
            // Asks for no more than the data size has left, so bytes after the run-length data are
            // not consumed.
            const KSizeType want = remaining_ < sizeof(window_) ? static_cast<KSizeType>(remaining_)
                                                                 : static_cast<KSizeType>(sizeof(window_));
            KSizeType got = 0;
            if (KResult r = KStreamRead(stream_, window_, want, &got); r < 0) return KFormatPass(r);
            // The stream ended before the stated size. Clearing the rest makes further calls
            // return 0 without reading again.
            if (got == 0) {
                remaining_ = 0;
                return 0;
            }
            remaining_ -= got;
            filled_ = got;
            position_ = 0;
        }
        value = window_[position_++];
        return 1;
    }

private:
    HKStream stream_;
    // Bytes not fetched from the stream yet; those waiting in the window are no longer counted.
    uint64_t remaining_;
    KByte window_[128];
    KSizeType filled_ = 0;
    KSizeType position_ = 0;
};

// Plays run-length codes into an image as a pen at (x_, row_). Run reads the codes and moves the
// pen for the escapes, EncodedRun and AbsoluteRun produce pixels, and Put stores each one and
// advances. The image must be zeroed beforehand, since skipped pixels are not written.
class RleDecoder {
public:
    RleDecoder(KImage &image, int code, uint64_t rowSize, bool bottomUp)
        : image_(image), code_(code), bottomUp_(bottomUp) {
        // Rows wrap at the padded row size and not at the image width. A 5-pixel row has 8
        // positions in RLE8 (8 bytes) and in RLE4 (4 bytes), but 5 in RLE24, where 16 bytes are
        // 128 bits and 128 / 24 is 5.
        const uint64_t bits = code == kbcRle8 ? 8 : code == kbcRle4 ? 4 : 24;
        positions_ = rowSize * 8 / bits;
    }

    KResult Run(RleSource &source) {
        // A nonzero first byte is the length of a run; after a zero, the second byte is an escape:
        // 0 ends the row, 1 ends the image, 2 moves the pen, and 3 or more is the count of pixels
        // stored one by one. Data that stops early ends the loop with 0, a success, and the
        // remaining pixels stay 0.
        bool runEndedRow = false;  // the previous step was a run that wrapped at its end
        while (row_ < image_.Height) {
            uint32_t c = 0;
            KResult r = source.Next(c);
            if (r <= 0) return r;
            if (c != 0) {
                wrapped_ = false;
                if (KResult e = EncodedRun(source, c); e <= 0) return e;
                runEndedRow = wrapped_;
                continue;
            }
            uint32_t escape = 0;
            r = source.Next(escape);
            if (r <= 0) return r;
            if (escape == 0) {
                // A run that fills the last position has moved to the next row already, so the
                // end-of-row code after it must not move again or a blank row would appear. With 8
                // positions, a run of 8 and then 0 0 advances one row; another 0 0 advances one
                // more, as the flag is cleared.
                if (!runEndedRow) NextRow();
                runEndedRow = false;
            } else if (escape == 1) {
                return 0;
            } else if (escape == 2) {
                uint32_t dx = 0, dy = 0;
                if ((r = source.Next(dx)) <= 0) return r;
                if ((r = source.Next(dy)) <= 0) return r;
                // Passing the last position puts the pen at the start of the next row, and the row
                // step is added to that. The row is capped at the height, which ends the loop.
                x_ += dx;
                if (x_ >= positions_) NextRow();
                row_ = row_ + dy < image_.Height ? row_ + dy : image_.Height;
                runEndedRow = false;
            } else {
                wrapped_ = false;
                if (KResult e = AbsoluteRun(source, escape); e <= 0) return e;
                runEndedRow = wrapped_;
            }
        }
        return 0;
    }

private:
    void NextRow() {
        x_ = 0;
        ++row_;
    }

    // Places one pixel (value is an index, or r | g << 8 | b << 16) and moves
    // on; false once the rows are used up.
    bool Put(uint32_t value) {
        wrapped_ = false;
        // Positions from the width up to the padded row size are counted but not stored: in a
        // 5-pixel RLE8 row, positions 5 to 7 are dropped.
        if (x_ < image_.Width && row_ < image_.Height) {
            const uint64_t y = bottomUp_ ? image_.Height - 1 - row_ : row_;
            KByte *line = static_cast<KByte *>(image_.Planes[0]) + y * image_.Stride;
            if (code_ == kbcRle8) {
                line[x_] = static_cast<KByte>(value);
            } else if (code_ == kbcRle4) {
                KWriteField(line, x_, 4, value & 15u);
            } else {
                KByte *pixel = line + x_ * 3;
                pixel[0] = static_cast<KByte>(value);
                pixel[1] = static_cast<KByte>(value >> 8);
                pixel[2] = static_cast<KByte>(value >> 16);
            }
        }
        // wrapped_ tells Run whether the last pixel of a run finished its row, which decides what
        // a following end-of-row code does.
        if (++x_ >= positions_) {
            NextRow();
            wrapped_ = true;
        }
        return row_ < image_.Height;
    }

    // Reads one 24-bit pixel stored blue, green, red.
    static KResult ReadRgb(RleSource &source, uint32_t &value) {
        // Once a byte fails, the rest are not read and `value` is incomplete, so callers test the
        // result first. The bytes 10 20 30 (hex) give 0x102030, with red, the last byte read, in
        // the low byte as Put expects.
        uint32_t b0 = 0, b1 = 0, b2 = 0;
        KResult r = source.Next(b0);
        if (r > 0) r = source.Next(b1);
        if (r > 0) r = source.Next(b2);
        value = b2 | (b1 << 8) | (b0 << 16);
        return r;
    }

    // 1 to go on, 0 when decoding ends, or a failure.
    KResult EncodedRun(RleSource &source, uint32_t count) {
        // One value serves the whole run. In RLE4 it holds two pixels used in turn, high half
        // first: 0x5A with a count of 5 gives 5, A, 5, A, 5.
        uint32_t value = 0;
        KResult r = code_ == kbcRle24 ? ReadRgb(source, value) : source.Next(value);
        if (r <= 0) return r;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t pixel = value;
            if (code_ == kbcRle4) pixel = (i & 1) ? (value & 15u) : (value >> 4);
            if (!Put(pixel)) return 0;
        }
        return 1;
    }

    KResult AbsoluteRun(RleSource &source, uint32_t count) {
        // The bytes of such a run are padded to an even number, so they are counted while reading:
        // 3 pixels of RLE8 take 3 bytes and 1 of padding, 5 of RLE4 take 3 and 1, 3 of RLE24 take
        // 9 and 1.
        uint32_t stored = 0;  // bytes of the run, for its padding
        uint32_t value = 0;
        KResult r = 1;
        for (uint32_t i = 0; i < count; ++i) {
            if (code_ == kbcRle24) {
                r = ReadRgb(source, value);
                stored += 3;
            } else if (code_ == kbcRle8) {
                r = source.Next(value);
                stored += 1;
            } else if ((i & 1) == 0) {
                // RLE4 reads a byte on even pixels only; an odd pixel takes the low half of the
                // byte before, and `r` still holds that read's success.
                r = source.Next(value);
                stored += 1;
            }
            if (r <= 0) return r;
            uint32_t pixel = value;
            if (code_ == kbcRle4) pixel = (i & 1) ? (value & 15u) : (value >> 4);
            // The padding can be left unread here, because a 0 ends the decoding.
            if (!Put(pixel)) return 0;
        }
        if (stored & 1) {
            uint32_t pad = 0;
            r = source.Next(pad);
            if (r <= 0) return r;
        }
        return 1;
    }

    KImage &image_;
    int code_;
    bool bottomUp_;
    // Pixel positions in a row, padding included; x_ stays below it between steps.
    uint64_t positions_ = 0;
    uint64_t x_ = 0;
    // Rows finished so far, in the order of the file, not a line number of the image.
    uint64_t row_ = 0;
    bool wrapped_ = false;
};

KResult ReadRowsChecked(HKBinaryReader reader, const Header &h, int32_t *sizes, int32_t *shifts,
                        HKImage image) {
    // Mind the order: this function takes sizes before shifts, KBmpReadRows takes shifts before
    // sizes. Both are arrays of the same type, so a swap would compile.
    return KBmpReadRows(reader, static_cast<KInt32>(h.BitCount), static_cast<KUInt32>(h.RowSize), KTrue, h.Masks,
                        shifts, sizes, h.Info.BottomUp, image);
}

// The reader core.
KResult LoadImage(HKStream stream, KBmpInfo *pInfo, bool infoOnly, HKImage *pImage) {
    // pInfo may be null here even when only the information is wanted, so entry points that need
    // it check it themselves.
    if (!stream || (!infoOnly && !pImage)) return KSetError(KE_ArgumentNull);
    int64_t start = 0, end = 0;
    K_TRY(KStreamGetPosition(stream, &start));
    K_TRY(KStreamGetLength(stream, &end));
    KObjectOwner reader;
    K_TRY(KBinaryReaderCreate(stream, KFalse, kboLittleEndian, reader.Out()));
    Reader in{reader.Get()};

    Header h;
    // Owns the stored palette until `finish` hands it over; on each failing return, and when the
    // caller wants no information, it is freed here.
    KBlockOwner palette;
    if (KResult r = ReadHeaders(in, start, h, palette)) return r;
    KBmpInfo &info = h.Info;

    // What the file itself must hold, checked for the information alone as
    // for the pixels: masks that the rows can be read by, and uncompressed
    // rows that lie in the file.
    int32_t sizes[4] = {}, shifts[4] = {};
    // The order is alpha, red, green, blue, in the masks as in the results. Files whose masks are
    // all 0 pass with sizes of 0.
    K_TRY(KBmpAnalyzeMasks(static_cast<KInt32>(h.BitCount), h.Masks[0], h.Masks[1], h.Masks[2], h.Masks[3], sizes,
                           shifts));
    const int code = info.Compression;
    // A data offset beyond the end of the stream gives 0 rather than a negative number.
    const int64_t available = end > h.DataPosition ? end - h.DataPosition : 0;
    if (code == kbcNone || code == kbcBitFields) {
        // The last row may lack its padding: 3 rows of 5 pixels at 24 bits need 16 * 2 + 15 = 47
        // bytes, not 48. Height - 1 can't wrap, because ReadHeaders refuses a height of 0.
        // KBmpReadRows reads the last row by the same rule, so change the two together.
        const uint64_t lastRow = (static_cast<uint64_t>(h.BitCount) * info.Width + 7) / 8;
        const uint64_t needed = h.RowSize * (info.Height - 1) + lastRow;
        if (needed > static_cast<uint64_t>(available)) return KSetError(KE_EndOfStream);
    }

    // Called on success alone, so a failed load leaves the caller's information and image
    // untouched. The palette passes to the caller here and is given back through KBmpFreeInfo.
    auto finish = [&](HKImage image) {
        if (pInfo) {
            info.Palette = palette.Release();
            *pInfo = info;
        }
        if (pImage) *pImage = image;
        return 0;
    };
    // Leaves before the format and compression checks, so Huffman, JPEG and PNG files can still be
    // described although their pixels are refused below.
    if (infoOnly) return finish(nullptr);

    // What decoding the pixels needs.
    KPixelFormat format = 0;
    K_TRY(KBmpBitCountToPixelFormat(static_cast<KInt32>(h.BitCount), sizes[0], sizes[1], sizes[2], sizes[3], KFalse,
                                    KFalse, &format));
    if (code == kbcHuffman1D || code == kbcJpeg || code == kbcPng) return KSetError(KE_NotImplemented);

    // Guards before the image is allocated.
    if (code == kbcRle8 || code == kbcRle4 || code == kbcRle24) {
        // The smaller of what the header claims and what the stream holds, so an inflated size in
        // the header doesn't enlarge the budget.
        const uint64_t data = std::min<uint64_t>(h.DataSize, static_cast<uint64_t>(available));
        // The samples as the image stores them, rows padded to 4 bytes: a
        // one-pixel-wide RLE8 image takes 4 a row (saturating, so that
        // nothing wraps).
        const uint64_t perStoredByte = code == kbcRle4 ? 2 : 1;
        uint64_t samples = 0;
        if (__builtin_mul_overflow(KImageDefaultStride(info.Width, KImageBitsPerPixel(format)),
                                   uint64_t(info.Height) * perStoredByte, &samples))
            samples = UINT64_MAX;
        // Two 10-digit sides make a text of 43 characters, so 64 are enough.
        wchar_t subject[64];
        std::swprintf(subject, 64, L"BMP image of %u x %u pixels", unsigned(info.Width), unsigned(info.Height));
        K_TRY(KCheckCodedDataBudget(KE_Format, subject, L"samples", samples, data, kRleSamplesPerByte));
    }

    const bool indexed = K_PIXEL_FORMAT_IS_INDEXED(format);
    // The form without a file header stores no palette, so its image is made with a length of 0
    // and the copy below is skipped.
    const uint32_t paletteLength = indexed && info.HeaderKind != kbhNoFileHeader ? info.ColorsUsed : 0;
    KObjectOwner image;
    K_TRY(KImageCreateEx(format, nullptr, nullptr, nullptr, paletteLength, info.Width, info.Height, 0,
                         PixelsPerInch(info.HorzResolution),
                         PixelsPerInch(info.VertResolution), image.Out()));
    KImage &target = *KImageCast(image.Get());
    if (paletteLength) {
        const KByte *stored = static_cast<const KByte *>(palette.Get());
        // Must match the entry size that ReadHeaders read with. Entries are stored blue, green,
        // red, and the image wants red first; the fourth byte, where there is one, is dropped.
        const uint32_t entrySize = info.HeaderKind == kbhOs2V1 ? 3 : 4;
        KByte *entries = static_cast<KByte *>(target.Palette);
        for (uint32_t i = 0; i < paletteLength; ++i) {
            entries[i * 3 + 0] = stored[i * entrySize + 2];
            entries[i * 3 + 1] = stored[i * entrySize + 1];
            entries[i * 3 + 2] = stored[i * entrySize + 0];
        }
    }

    // Header reading stopped behind the palette, and the pixels may start further on, so the
    // position comes from the file header.
    K_TRY(KStreamSeek(stream, h.DataPosition, ksoBegin));
    if (code == kbcNone || code == kbcBitFields) {
        if (KResult r = ReadRowsChecked(in.Handle, h, sizes, shifts, image.Get()); r < 0) return KFormatPass(r);
    } else {
        // Run-length data may skip pixels or stop early, and those places must read as 0.
        std::memset(target.Planes[0], 0, static_cast<size_t>(target.Stride) * target.Height);
        RleSource source(stream, h.DataSize);
        RleDecoder decoder(target, code, h.RowSize, info.BottomUp != 0);
        if (KResult r = decoder.Run(source); r < 0) return r;
    }
    // Up to this point the owner frees the image on a failure; Release passes it to the caller.
    return finish(image.Release());
}

KResult LoadFromMemory(const void *pBuffer, KSizeType size, KBmpInfo *pInfo, bool infoOnly, HKImage *pImage) {
    // A null buffer is refused only with a nonzero size; an empty one goes on to the stream and
    // the header reader.
    if (!pBuffer && size) return KSetError(KE_ArgumentNull);
    KObjectOwner stream;
    K_TRY(KMemoryStreamCreateFromBuffer(pBuffer, size, stream.Out()));
    return infoOnly && !pInfo ? KSetError(KE_ArgumentNull) : LoadImage(stream.Get(), pInfo, infoOnly, pImage);
}

template <typename Char>
KResult LoadFromFile(const Char *szFileName, KResult (*openRead)(const Char *, HKStream *), KBmpInfo *pInfo,
                     bool infoOnly, HKImage *pImage) {
    if (!szFileName) return KSetError(KE_ArgumentNull);
    // Tested before the file is opened, so a wrong call opens nothing. Which output is required
    // depends on the mode; pInfo is optional when an image is loaded.
    if (infoOnly ? !pInfo : !pImage) return KSetError(KE_ArgumentNull);
    KObjectOwner stream;
    K_TRY(openRead(szFileName, stream.Out()));
    return LoadImage(stream.Get(), pInfo, infoOnly, pImage);
}

// The shared step of the two image-file functions: checks, then the
// read-once flag.
KResult ImageFileStep(HKImageFile hImageFile, bool &alreadyRead) {
    // The type is checked before the cast, since the fields of any other object would be read
    // wrongly. A file of another format, or one without its state, is refused as a wrong argument,
    // a closed one as a wrong operation.
    if (!KObjectHasType(KImageFileTypeOf(), hImageFile)) return KSetError(KE_Argument);
    KImageFile *file = reinterpret_cast<KImageFile *>(hImageFile);
    if (file->Format != KImageFormatHandle(&g_bmpFormat) || !file->State) return KSetError(KE_Argument);
    if (!file->IsOpen) return KSetError(KE_InvalidOperation);
    // The flag is set before the caller loads anything, so a load that fails uses up the one read
    // too. Information and image share it: after either was read, the other reports nothing more.
    auto *readOnce = static_cast<KUInt32 *>(file->State);
    alreadyRead = *readOnce != 0;
    *readOnce = 1;
    return 0;
}

int MaskRun(uint32_t mask, int32_t &size, int32_t &shift) {
    // An absent channel gets size 0 and shift 32. Shifting a 32-bit word by 32 is undefined, so
    // callers must test the size before they use the shift.
    if (mask == 0) {
        size = 0;
        shift = 32;
        return 0;
    }
    int low = 0;
    while (((mask >> low) & 1u) == 0) ++low;
    // With its trailing zeros gone, a single run of ones shares no bit with itself plus 1. 0x7C00
    // gives low 10 and run 31; 31 & 32 is 0 and the length is 5. For the mask 5, 5 & 6 is 4, so it
    // is refused.
    const uint64_t run = static_cast<uint64_t>(mask) >> low;
    if ((run & (run + 1)) != 0) return -1;  // not one run of 1 bits
    int length = 0;
    for (uint64_t v = run; v; v >>= 1) ++length;
    size = length;
    shift = low;
    return 0;
}

// value16 of one channel of a 16- or 32-bit word.
uint32_t Channel16(uint32_t word, uint32_t mask, int32_t shift, int32_t size) {
    // Scales a channel to the full 16-bit range: of 5 bits, 31 gives 65535 and 16 gives 16 * 65535
    // / 31 = 33824. The size must be at least 1, or `max` is 0 and the division fails; 64 bits
    // keep the product from overflowing for wide channels.
    const uint64_t max = (1ull << size) - 1;
    const uint64_t value = (word & mask) >> shift;
    return static_cast<uint32_t>(value * 65535u / max);
}

}  // namespace

extern "C" {

// The null checks are left to LoadImage, which also reads from wherever the stream stands.
KResult KBmpLoadImageFromStream(HKStream hStream, HKImage *pHImage) {
    return KGuard([&]() -> KResult {
        KErrorClear();
        return LoadImage(hStream, nullptr, false, pHImage);
    });
}

// The unnamed number is ignored, here and in the other functions that take one. pInfo may be null;
// if it is filled, its palette must be freed with KBmpFreeInfo.
KResult KBmpLoadImageFromStreamEx(HKStream hStream, KUInt32, KBmpInfo *pInfo, HKImage *pHImage) {
    return KGuard([&]() -> KResult {
        KErrorClear();
        return LoadImage(hStream, pInfo, false, pHImage);
    });
}

KResult KBmpLoadImageFromMemory(const void *pBuffer, KSizeType bufferSize, HKImage *pHImage) {
    return KGuard([&]() -> KResult {
        // The output pointer is tested ahead of the buffer, before a stream is made for it.
        KErrorClear();
        if (!pHImage) return KSetError(KE_ArgumentNull);
        return LoadFromMemory(pBuffer, bufferSize, nullptr, false, pHImage);
    });
}

KResult KBmpLoadImageFromMemoryEx(const void *pBuffer, KSizeType bufferSize, KUInt32, KBmpInfo *pInfo,
                                  HKImage *pHImage) {
    return KGuard([&]() -> KResult {
        KErrorClear();
        if (!pHImage) return KSetError(KE_ArgumentNull);
        return LoadFromMemory(pBuffer, bufferSize, pInfo, false, pHImage);
    });
}

KResult KBmpLoadImageFromFileW(const KWChar *szFileName, HKImage *pHImage) {
    return KGuard([&]() -> KResult {
        KErrorClear();
        return LoadFromFile<KWChar>(szFileName, KFileStreamOpenReadW, nullptr, false, pHImage);
    });
}

KResult KBmpLoadImageFromFileA(const char *szFileName, HKImage *pHImage) {
    return KGuard([&]() -> KResult {
        KErrorClear();
        return LoadFromFile<char>(szFileName, KFileStreamOpenReadA, nullptr, false, pHImage);
    });
}

KResult KBmpLoadImageFromFileExW(const KWChar *szFileName, KUInt32, KBmpInfo *pInfo, HKImage *pHImage) {
    return KGuard([&]() -> KResult {
        KErrorClear();
        return LoadFromFile<KWChar>(szFileName, KFileStreamOpenReadW, pInfo, false, pHImage);
    });
}

KResult KBmpLoadImageFromFileExA(const char *szFileName, KUInt32, KBmpInfo *pInfo, HKImage *pHImage) {
    return KGuard([&]() -> KResult {
        KErrorClear();
        return LoadFromFile<char>(szFileName, KFileStreamOpenReadA, pInfo, false, pHImage);
    });
}

KResult KBmpReadInfoFromStream(HKStream hStream, KUInt32, KBmpInfo *pInfo) {
    return KGuard([&]() -> KResult {
        KErrorClear();
        // LoadImage accepts a null pInfo, so it has to be refused here.
        if (!hStream || !pInfo) return KSetError(KE_ArgumentNull);
        return LoadImage(hStream, pInfo, true, nullptr);
    });
}

// A null pInfo is caught in LoadFromMemory, after the stream has been made.
KResult KBmpReadInfoFromMemory(const void *pBuffer, KSizeType bufferSize, KUInt32, KBmpInfo *pInfo) {
    return KGuard([&]() -> KResult {
        KErrorClear();
        return LoadFromMemory(pBuffer, bufferSize, pInfo, true, nullptr);
    });
}

KResult KBmpReadInfoFromFileW(const KWChar *szFileName, KUInt32, KBmpInfo *pInfo) {
    return KGuard([&]() -> KResult {
        KErrorClear();
        return LoadFromFile<KWChar>(szFileName, KFileStreamOpenReadW, pInfo, true, nullptr);
    });
}

KResult KBmpReadInfoFromFileA(const char *szFileName, KUInt32, KBmpInfo *pInfo) {
    return KGuard([&]() -> KResult {
        KErrorClear();
        return LoadFromFile<char>(szFileName, KFileStreamOpenReadA, pInfo, true, nullptr);
    });
}

KResult KBmpImageFileReadInfo(HKImageFile hImageFile, KUInt32, KBmpInfo *pInfo, KBool *pHasInfo) {
    return KGuard([&]() -> KResult {
        KErrorClear();
        // Checked before ImageFileStep, so a call with a null argument doesn't use up the single
        // read.
        if (!hImageFile || !pInfo || !pHasInfo) return KSetError(KE_ArgumentNull);
        bool alreadyRead = false;
        if (KResult r = ImageFileStep(hImageFile, alreadyRead)) return r;
        // A repeated call is a success with no information, not an error; pInfo is left alone.
        if (alreadyRead) {
            *pHasInfo = 0;
            return 0;
        }
        K_TRY(LoadImage(reinterpret_cast<KImageFile *>(hImageFile)->Stream, pInfo, true, nullptr));
        *pHasInfo = 1;
        return 0;
    });
}

KResult KBmpImageFileReadImage(HKImageFile hImageFile, KUInt32, KBmpInfo *pInfo, HKImage *pHImage) {
    return KGuard([&]() -> KResult {
        KErrorClear();
        if (!hImageFile || !pHImage) return KSetError(KE_ArgumentNull);
        bool alreadyRead = false;
        if (KResult r = ImageFileStep(hImageFile, alreadyRead)) return r;
        // As with the information, a second read succeeds and yields a null image, so callers must
        // test the handle as well as the result.
        if (alreadyRead) {
            *pHImage = nullptr;
            return 0;
        }
        return KFormatPass(LoadImage(reinterpret_cast<KImageFile *>(hImageFile)->Stream, pInfo, false, pHImage));
    });
}

// The second argument is ignored; the load is the same as in KBmpLoadImageFromStream.
KResult KBmpFormatLoadImage(HKStream hStream, void *, HKImage *pHImage) {
    return KGuard([&]() -> KResult {
        KErrorClear();
        return LoadImage(hStream, nullptr, false, pHImage);
    });
}

// Releases the palette alone, not the structure, which stays the caller's. Clearing the pointer
// and the size keeps a stale palette from being used afterwards.
void KBmpFreeInfo(KBmpInfo *pInfo) {
    if (!pInfo) return;
    KFree(pInfo->Palette);
    pInfo->Palette = nullptr;
    pInfo->PaletteSize = 0;
}

KResult KBmpBitCountToPixelFormat(KInt32 bitCount, KInt32 alphaSize, KInt32 redSize, KInt32 greenSize,
                                  KInt32 blueSize, KBool alphaPalette, KBool premultiplied, KPixelFormat *pValue) {
    return KGuard([&]() -> KResult {
        KErrorClear();
        if (!pValue) return KSetError(KE_ArgumentNull);
        KPixelFormat format = 0;
        // Up to 8 bits the format depends on the depth and on whether the palette has alpha, and
        // the channel sizes are not looked at. At 24 bits nothing else counts.
        switch (bitCount) {
            case 1: format = alphaPalette ? 0x1304103u : 0x1303003u; break;
            case 4: format = alphaPalette ? 0x3304103u : 0x3303003u; break;
            case 8: format = alphaPalette ? 0x4304103u : 0x4303003u; break;
            case 24: format = 0x303003u; break;
            case 16:
            case 32:
                // The widest channel decides for the whole pixel: 5-6-5 goes to 8-bit channels,
                // 10-10-10 with 2 bits of alpha to 16-bit ones, and a channel of more than 16 bits
                // is refused. An alpha size of 0 gives a format without alpha.
                if (redSize <= 8 && greenSize <= 8 && blueSize <= 8 && alphaSize <= 8) {
                    format = alphaSize == 0 ? 0x303003u : premultiplied ? 0x304203u : 0x304103u;
                } else if (redSize <= 16 && greenSize <= 16 && blueSize <= 16 && alphaSize <= 16) {
                    format = alphaSize == 0 ? 0x403003u : premultiplied ? 0x404203u : 0x404103u;
                } else {
                    return KSetError(KE_NotSupported);
                }
                break;
            default: return KSetError(KE_Argument);
        }
        *pValue = format;
        return 0;
    });
}

KResult KBmpAnalyzeMasks(KInt32 bitCount, KUInt32 alphaMask, KUInt32 redMask, KUInt32 greenMask, KUInt32 blueMask,
                         KInt32 *arSizes, KInt32 *arShifts) {
    return KGuard([&]() -> KResult {
        KErrorClear();
        if (!arSizes || !arShifts) return KSetError(KE_ArgumentNull);
        const uint32_t masks[4] = {alphaMask, redMask, greenMask, blueMask};
        // A 16-bit pixel has no bits above the low 16, so a mask that reaches there is refused.
        if (bitCount == 16) {
            for (uint32_t mask : masks)
                if (mask > 0xFFFFu) return FormatError();
        }
        for (int i = 0; i < 4; ++i)
            for (int j = i + 1; j < 4; ++j)
                if (masks[i] & masks[j]) return FormatError();
        // Collected locally and copied at the end, so the caller's arrays stay unchanged if one of
        // the masks is refused.
        KInt32 sizes[4], shifts[4];
        for (int i = 0; i < 4; ++i)
            if (MaskRun(masks[i], sizes[i], shifts[i]) < 0) return FormatError();
        std::memcpy(arSizes, sizes, sizeof(sizes));
        std::memcpy(arShifts, shifts, sizeof(shifts));
        return 0;
    });
}

KResult KBmpReadRows(HKBinaryReader hReader, KInt32 bitCount, KUInt32 rowSize, KBool alphaUnchanged,
                     const KUInt32 *arMasks, const KInt32 *arShifts, const KInt32 *arSizes, KBool bottomUp,
                     HKImage hImage) {
    return KGuard([&]() -> KResult {
        KErrorClear();
        if (!hReader || !hImage) return KSetError(KE_ArgumentNull);
        if (KResult r = KCheckHandle(hImage, KImageTypeOf(), L"hImage")) return r;
        // Masks, shifts and sizes are needed for these two depths only; for the others they may be
        // null.
        const bool packed = bitCount == 16 || bitCount == 32;
        if (packed && (!arMasks || !arShifts || !arSizes)) return KSetError(KE_ArgumentNull);
        KImage &image = *KImageCast(hImage);
        const KPixelFormat format = image.PixelFormat;
        const uint64_t pixelBytes = (static_cast<uint64_t>(bitCount) * image.Width + 7) / 8;
        // The loops below index the row buffer by pixel, so a row shorter than its pixels would be
        // read past its end.
        if (rowSize < pixelBytes) return KSetError(KE_Argument);
        if (K_PIXEL_FORMAT_IS_PLANAR(format) && K_PIXEL_FORMAT_CHANNEL_COUNT(format) > 1)
            return KSetError(KE_NotImplemented);

        // The image format must take the stored pixels as they are read.
        const KPixelFormat entry = format & 0x0FFFFFFFu;
        // Maps each kind of alpha to one code, so that premultiplied targets are accepted like
        // straight ones: 0x304203 becomes 0x304103. The samples are written as stored; no
        // multiplication takes place.
        const KPixelFormat straight = (entry & ~0xF00u) | (K_PIXEL_FORMAT_ALPHA_CODE(entry) ? 0x100u : 0u);
        int channelBytes = 0;  // bytes per channel of 16/32-bit targets
        bool alpha = false;
        switch (bitCount) {
            case 1: case 4: case 8:
                // Refused only if both measures differ from the bit count, so a target without a
                // palette but with the same bits per pixel is taken too.
                if (K_PIXEL_FORMAT_INDEX_BITS(format) != bitCount && KImageBitsPerPixel(format) != static_cast<KUInt32>(bitCount))
                    return KSetError(KE_NotImplemented);
                break;
            case 24:
                if (format != 0x303003u) return KSetError(KE_NotImplemented);
                break;
            case 16: case 32:
                if (straight == 0x303003u || straight == 0x304103u) channelBytes = 1;
                else if (straight == 0x403003u || straight == 0x404103u) channelBytes = 2;
                else return KSetError(KE_NotImplemented);
                alpha = K_PIXEL_FORMAT_ALPHA_CODE(format) != 0;
                break;
            default: return KSetError(KE_Argument);
        }

        KVector<KByte> row(rowSize);
        const uint64_t height = image.Height;
        for (uint64_t i = 0; i < height; ++i) {
            // The last row is read without its padding, which a file may leave out; asking for the
            // full row would fail at the end of such a stream.
            const KSizeType count = i + 1 == height ? static_cast<KSizeType>(pixelBytes) : rowSize;
            K_TRY(KBinaryReaderRead(hReader, row.data(), count));
            const uint64_t y = bottomUp ? height - 1 - i : i;
            KByte *line = static_cast<KByte *>(image.Planes[0]) + y * image.Stride;
            if (bitCount <= 8) {
                // Pixels of 1, 4 and 8 bits need no conversion. Just the pixel bytes are copied,
                // as the image's stride may differ from the stored row size.
                std::memcpy(line, row.data(), static_cast<size_t>(pixelBytes));
                continue;
            }
            if (bitCount == 24) {
                for (uint64_t x = 0; x < image.Width; ++x) {
                    // Stored blue, green, red; the image takes red first.
                    line[x * 3 + 0] = row[x * 3 + 2];
                    line[x * 3 + 1] = row[x * 3 + 1];
                    line[x * 3 + 2] = row[x * 3 + 0];
                }
                continue;
            }
            const int step = bitCount / 8;
            const int channels = alpha ? 4 : 3;
            for (uint64_t x = 0; x < image.Width; ++x) {
                const KByte *p = row.data() + x * step;
                // Built byte by byte, lowest first, so the result doesn't depend on the machine's
                // byte order.
                uint32_t word = p[0] | (static_cast<uint32_t>(p[1]) << 8);
                if (step == 4) word |= (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
                uint32_t values[4];  // red, green, blue, alpha
                // A size of 0 must not reach Channel16, which would divide by 0; a colour without
                // a mask becomes 0.
                for (int c = 0; c < 3; ++c)
                    values[c] = arSizes[c + 1] ? Channel16(word, arMasks[c + 1], arShifts[c + 1], arSizes[c + 1]) : 0;
                // Without an alpha mask the pixel is opaque. When alphaUnchanged is false the
                // value is inverted, so that opaque pixel ends as 0.
                uint32_t a = arSizes[0] ? Channel16(word, arMasks[0], arShifts[0], arSizes[0]) : 65535u;
                values[3] = alphaUnchanged ? a : 65535u - a;
                if (channelBytes == 1) {
                    KByte *out = line + x * channels;
                    // Keeps the high byte of the 16-bit value. An 8-bit channel comes back
                    // exactly: 200 is widened to 51400, and 51400 >> 8 is 200; a 5-bit 16 becomes
                    // 33824 and then 132.
                    for (int c = 0; c < channels; ++c) out[c] = static_cast<KByte>(values[c] >> 8);
                } else {
                    KUInt16 *out = reinterpret_cast<KUInt16 *>(line + x * channels * 2);
                    for (int c = 0; c < channels; ++c) {
                        const KUInt16 v = static_cast<KUInt16>(values[c]);
                        std::memcpy(out + c, &v, 2);
                    }
                }
            }
        }
        return 0;
    });
}

KResult KBmpLoadImageFromPixels(KInt32 bitCount, KBool alphaPalette, KUInt32 paletteLength, KUInt32 alphaMask,
                                KUInt32 redMask, KUInt32 greenMask, KUInt32 blueMask, KBool premultiplied,
                                KBool bottomUp, KUInt32 width, KUInt32 height, KUInt32 rowSize, const void *pBuffer,
                                KSingle horzResolution, KSingle vertResolution, HKImage *pHImage) {
    return KGuard([&]() -> KResult {
        KErrorClear();
        // Unlike other flags here, this one must be exactly 0 or 1.
        if (bottomUp != 0 && bottomUp != 1) return KSetError(KE_Argument);
        if (!pBuffer || !pHImage) return KSetError(KE_ArgumentNull);
        KInt32 sizes[4] = {}, shifts[4] = {};
        K_TRY(KBmpAnalyzeMasks(bitCount, alphaMask, redMask, greenMask, blueMask, sizes, shifts));
        KPixelFormat format = 0;
        K_TRY(KBmpBitCountToPixelFormat(bitCount, sizes[0], sizes[1], sizes[2], sizes[3], alphaPalette, premultiplied,
                                        &format));
        // The buffer must hold rowSize * height bytes, padding of the last row included. The
        // product is made in 64 bits and refused beyond 32.
        const uint64_t total = static_cast<uint64_t>(rowSize) * height;
        if (total > kUInt32Max) return KSetError(KE_ArgumentOutOfRange);
        KObjectOwner image;
        // The palette is only given its length here; this function writes no entries into it.
        K_TRY(KImageCreateEx(format, nullptr, nullptr, nullptr, K_PIXEL_FORMAT_IS_INDEXED(format) ? paletteLength : 0,
                             width, height, 0, horzResolution, vertResolution, image.Out()));
        KObjectOwner stream;
        K_TRY(KMemoryStreamCreateFromBuffer(pBuffer, static_cast<KSizeType>(total), stream.Out()));
        // Declared after the stream and so destroyed before it, which keeps the stream alive as
        // long as the reader that uses it.
        KObjectOwner reader;
        K_TRY(KBinaryReaderCreate(stream.Get(), KFalse, kboLittleEndian, reader.Out()));
        const KUInt32 masks[4] = {alphaMask, redMask, greenMask, blueMask};
        // rowSize is checked against the width in there, and a failure frees the image before
        // *pHImage is written.
        K_TRY(KBmpReadRows(reader.Get(), bitCount, rowSize, KTrue, masks, shifts, sizes, bottomUp, image.Get()));
        *pHImage = image.Release();
        return 0;
    });
}

}  // extern "C"

// The BMP writer: any image converted row by row into one of fifteen BMP
// types, with a 40- or 108-byte information header.
#include "KBmp.h"
#include "KImageFormatInternal.hpp"
#include "internal/KBoundary.hpp"
#include "internal/KCoreAllocator.hpp"
#include "internal/KOwners.hpp"
#include "KImageInternal.hpp"
#include "KSaveFile.hpp"

#include "KBinaryWriter.h"
#include "KMemory.h"
#include "KMemoryStream.h"
#include "KPalette.h"

#include <cstdint>
#include <cstring>
#include <vector>

using namespace Vantor::Internal;

namespace {

// What a BMP type writes (channel arrays in the order red, green, blue,
// alpha).
struct TypeInfo {
    // The converter's output format, not the file's. The 16-bit types share the format of the
    // 24-bit type, and WriteRows packs its 8-bit channels down afterwards.
    KPixelFormat Format;
    uint32_t BitCount;
    uint32_t Compression;
    // A nonzero alpha mask also selects the 108-byte header in WriteHeaders; with zero the header
    // is 40 bytes.
    uint32_t Masks[4];
    // Bits kept of each 8-bit channel. Sizes[3] equal to 0 tells WriteRows that a converted pixel
    // has three bytes instead of four.
    int Sizes[4];
    int Shifts[4];
    // True when palette entries are 4 bytes with alpha last; false when they are 3 bytes and the
    // fourth byte in the file is written as 0.
    bool AlphaPalette;
    // Must be true for a type with an alpha mask, because the three colour masks are part of the
    // 108 bytes that header promises.
    bool WriteMasks;
};

// Indexed by type value minus one, so the rows must stay in the order of the type numbers. Masks,
// Sizes and Shifts describe the same fields and must change together: 0x7E0 is 6 bits shifted left
// by 5. The masks go to the header, while sizes and shifts drive the packing.
const TypeInfo kTypes[15] = {
    {0x1303003u, 1, 0, {}, {}, {}, false, false},
    {0x3303003u, 4, 0, {}, {}, {}, false, false},
    {0x4303003u, 8, 0, {}, {}, {}, false, false},
    {0x1304103u, 1, 0, {}, {}, {}, true, false},
    {0x3304103u, 4, 0, {}, {}, {}, true, false},
    {0x4304103u, 8, 0, {}, {}, {}, true, false},
    {0x303003u, 16, 0, {0x7C00, 0x3E0, 0x1F, 0}, {5, 5, 5, 0}, {10, 5, 0, 0}, false, false},
    {0x303003u, 16, 3, {0x7C00, 0x3E0, 0x1F, 0}, {5, 5, 5, 0}, {10, 5, 0, 0}, false, true},
    {0x303003u, 16, 3, {0xF800, 0x7E0, 0x1F, 0}, {5, 6, 5, 0}, {11, 5, 0, 0}, false, true},
    {0x304103u, 16, 3, {0x7C00, 0x3E0, 0x1F, 0x8000}, {5, 5, 5, 1}, {10, 5, 0, 15}, false, true},
    {0x303003u, 24, 0, {}, {}, {}, false, false},
    {0x303003u, 32, 0, {0xFF0000, 0xFF00, 0xFF, 0}, {8, 8, 8, 0}, {16, 8, 0, 0}, false, false},
    {0x303003u, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0}, {8, 8, 8, 0}, {16, 8, 0, 0}, false, true},
    {0x304103u, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000u}, {8, 8, 8, 8}, {16, 8, 0, 24}, false, true},
    {0x304203u, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000u}, {8, 8, 8, 8}, {16, 8, 0, 24}, false, true},
};

// Numbers outside 1 to 15 give nullptr, which WriteHeaders turns into KE_NotImplemented.
const TypeInfo *TypeOf(KInt32 type) { return type >= 1 && type <= 15 ? &kTypes[type - 1] : nullptr; }

// Has to succeed before KImageCast is applied to the handle. Callers treat a nonzero result as
// failure.
KResult CheckImage(HKImage hImage) {
    if (!hImage) return KSetError(KE_ArgumentNull);
    return KCheckHandle(hImage, KImageTypeOf(), L"hImage");
}

// Pixels per metre from pixels per inch, in single precision.
uint32_t PixelsPerMetre(KSingle pixelsPerInch) {
    // 96 pixels per inch gives 3779.53, which the rounding below turns into 3780.
    const KSingle v = pixelsPerInch * 100.0f / 2.54f;
    // The negated comparison also catches NaN, which fails every ordered comparison. Converting a
    // negative or too large float to an unsigned integer is undefined, so such resolutions are
    // stored as 0.
    if (!(v >= 0.0f) || v > 2147483648.0f) return 0;
    return static_cast<uint32_t>(v + 0.5f);
}

// Picks the type that suits the image's own format, testing the palette cases first. allowAlpha
// only opens the alpha palette types and kbtPArgb32; when it is false, an image with alpha,
// indexed or not, falls through to kbtArgb32.
KResult PixelFormatToType(const KImage &image, bool allowAlpha, KBmpType &type) {
    const KPixelFormat format = image.PixelFormat;
    const int layout = K_PIXEL_FORMAT_LAYOUT(format);
    if (layout == 0) return KSetError(KE_NotSupported);
    const bool indexed = K_PIXEL_FORMAT_IS_INDEXED(format);
    const bool alpha = K_PIXEL_FORMAT_ALPHA_CODE(format) != 0;
    if ((indexed || layout == 1) && !alpha) {
        // A gray image without a palette has no index bits, so its pixel size is used. Two bits
        // are widened to the 4-bit type, and anything other than 1, 2 or 4, such as 16-bit gray,
        // ends in the 8-bit type.
        const int bits = indexed ? K_PIXEL_FORMAT_INDEX_BITS(format) : KPixelFormatGetBitsPerPixel(format);
        type = bits == 1 ? kbtIndexed1 : (bits == 2 || bits == 4) ? kbtIndexed4 : kbtIndexed8;
        return 0;
    }
    if (allowAlpha && indexed && alpha) {
        const int bits = K_PIXEL_FORMAT_INDEX_BITS(format);
        type = bits == 1 ? kbtIndexedAlpha1 : (bits == 2 || bits == 4) ? kbtIndexedAlpha4 : kbtIndexedAlpha8;
        return 0;
    }
    if (allowAlpha && !indexed && K_PIXEL_FORMAT_ALPHA_CODE(format) == 2) {
        type = kbtPArgb32;
        return 0;
    }
    type = alpha ? kbtArgb32 : kbtRgb24;
    return 0;
}

// Answers through flag whether the type can hold the image; an error is returned only for an
// unsupported layout or for parameters out of range.
KResult IsCompatible(const KImage &image, const KBmpSaveParams &params, bool allowAlpha, KBool &flag) {
    const KPixelFormat format = image.PixelFormat;
    if (K_PIXEL_FORMAT_LAYOUT(format) == 0) return KSetError(KE_NotSupported);
    const int palette = K_PIXEL_FORMAT_PALETTE_CODE(format);
    // Bits per index from the palette code: code 1 gives 1, code 3 gives 1 << 2 = 4, and code 0
    // means no palette.
    const int d = palette ? 1 << (palette - 1) : 0;
    const bool gray = K_PIXEL_FORMAT_LAYOUT(format) == 1;
    bool value = false;
    switch (params.Type) {
        // Types 1 to 3 take an indexed image whose indices fit, or a gray image of any depth. A
        // colour image without a palette is refused.
        case 1: value = palette ? d == 1 : gray; break;
        case 2: value = palette ? d <= 4 : gray; break;
        case 3: value = palette ? d <= 8 : gray; break;
        case 4: value = allowAlpha && palette && d == 1; break;
        case 5: value = allowAlpha && palette && d <= 4; break;
        case 6: value = allowAlpha && palette && d <= 8; break;
        case 15: value = allowAlpha; break;
        // Types 7 to 14 accept every supported layout. A number outside the table returns here,
        // before flag is assigned.
        default:
            if (params.Type < 1 || params.Type > 15) return KSetError(KE_Argument);
            value = true;
            break;
    }
    // Assigned before the BottomUp check, so that KBmpIsImageCompatible can still report the
    // type's answer when BottomUp is bad.
    flag = value ? 1 : 0;
    // The unsigned cast turns negative values into large ones, so one comparison rejects
    // everything except 0 and 1.
    if (static_cast<uint32_t>(params.BottomUp) > 1) return KSetError(KE_Argument);
    return 0;
}

// Everything prepared for writing the rows of one image.
struct Prepared {
    // Filled by WriteHeaders and consumed by WriteRows, which must run in that order on the same
    // object.
    const TypeInfo *Type = nullptr;
    // Bytes written per row, padding included; it can differ from the size of RowBuffer.
    uint64_t RowSize = 0;
    // The converter is created with this buffer's address, so it must not be resized or reassigned
    // while Converter is in use.
    KVector<KByte> RowBuffer;
    void *Palette = nullptr;  // destination palette (KAlloc)
    KUInt32 PaletteLength = 0;
    KPixelConverter *Converter = nullptr;
    // Releases whatever was set up, also when WriteHeaders fails halfway. A caller that hands
    // Palette on must set it to nullptr first.
    ~Prepared() {
        KPixelConverterFree(Converter);
        KFree(Palette);
    }
};

KResult WriteU16(HKBinaryWriter w, uint32_t v) { return KBinaryWriterWriteUInt16(w, static_cast<KUInt16>(v)); }
KResult WriteU32(HKBinaryWriter w, uint32_t v) { return KBinaryWriterWriteUInt32(w, v); }

// Prepares the conversion and, given a writer, writes the headers, masks
// and palette. rowSize 0 means the padded BMP row size.
KResult WriteHeaders(const KImage &image, const KBmpSaveParams &params, uint64_t rowSize, HKBinaryWriter writer,
                     bool writeFileHeader, Prepared &out) {
    const TypeInfo *type = TypeOf(params.Type);
    if (!type) return KSetError(KE_NotImplemented);
    out.Type = type;
    const uint64_t width = image.Width, height = image.Height;
    // Rounds up to whole bytes in 64-bit arithmetic. Five pixels of 4 bits are 20 bits, so 3
    // bytes.
    const uint64_t pixelBytes = (type->BitCount * width + 7) / 8;
    if (rowSize) {
        // A caller's own row size need not be a multiple of four, but it must cover the pixels,
        // because WriteRows fills a buffer of exactly this size.
        if (rowSize < pixelBytes) return KSetError(KE_Argument);
    } else {
        // Rounds up to a multiple of four bytes, as BMP rows require: five 24-bit pixels are 120
        // bits, giving 151 / 32 * 4 = 16 bytes.
        rowSize = (type->BitCount * width + 31) / 32 * 4;
    }
    out.RowSize = rowSize;

    // One converted row in the destination format.
    const uint64_t converted = (static_cast<uint64_t>(KPixelFormatGetBitsPerPixel(type->Format)) * width + 7) / 8;
    // Sized by the converter's format, so for 16-bit types it is larger than the pixel data in the
    // file: 3 bytes per pixel against 2.
    out.RowBuffer.assign(static_cast<size_t>(converted), 0);
    // Set by KPaletteInit and passed on to the converter. Types without a palette leave Palette
    // null and PaletteLength 0, so no colour table is written below.
    KBool matchColors = 0;
    if (K_PIXEL_FORMAT_IS_INDEXED(type->Format)) {
        K_TRY(KPaletteInit(type->Format, nullptr, nullptr, nullptr, 0, image.PixelFormat, image.MinValue,
                           image.MaxValue, image.Palette, image.PaletteLength, &out.Palette, &out.PaletteLength,
                           &matchColors));
    }

    // Bottom-up rows: the converter starts at the last image row and walks up.
    const KUInt32 planeCount = KImagePlaneCount(image.PixelFormat);
    const void *planes[K_IMAGE_MAX_PLANES] = {};
    int64_t stride = image.Stride;
    for (KUInt32 i = 0; i < planeCount; ++i) {
        const KByte *plane = static_cast<const KByte *>(image.Planes[i]);
        // With a height of 4 and a stride of 16, the first row read starts at byte 48, and the
        // negated stride then leads to 32, 16 and 0.
        planes[i] = params.BottomUp ? plane + (height - 1) * image.Stride : plane;
    }
    if (params.BottomUp) stride = -stride;
    // A single destination row with stride 0: each conversion overwrites the one before, so
    // WriteRows must write a row out before asking for the next.
    void *dstPlanes[1] = {out.RowBuffer.data()};
    K_TRY(KPixelConverterCreate(type->Format, nullptr, nullptr, out.Palette, out.PaletteLength, dstPlanes, 0,
                                image.PixelFormat, image.MinValue, image.MaxValue, image.Palette, image.PaletteLength,
                                planes, stride, image.Width, matchColors, &out.Converter));
    // KBmpSaveImageToPixels passes no writer and needs only the palette and the converter. It
    // makes its own size check, since the one below is skipped.
    if (!writer) return 0;

    const uint32_t headerSize = type->Masks[3] ? 108 : 40;
    // Only the 40-byte header is followed by separate masks; the 108-byte header already counts
    // them in its size.
    const uint64_t masksBytes = headerSize == 40 && type->WriteMasks ? 12 : 0;
    // An 8-bit type with 256 palette entries gives 14 + 40 + 1024 = 1078; a 16-bit type with masks
    // and no alpha gives 14 + 40 + 12 = 66.
    const uint64_t dataOffset = 14 + headerSize + 4ull * out.PaletteLength + masksBytes;
    const uint64_t fileSize = dataOffset + rowSize * height;
    // The file header stores sizes in 32 bits. Checking before the first write means an image that
    // is too large leaves no partial header in the stream.
    if (fileSize > 0xFFFFFFFFull) return KSetError(KE_Overflow);
    if (writeFileHeader) {
        K_TRY(KBinaryWriterWriteByte(writer, 'B'));
        K_TRY(KBinaryWriterWriteByte(writer, 'M'));
        K_TRY(WriteU32(writer, static_cast<uint32_t>(fileSize)));
        K_TRY(WriteU16(writer, 0));
        K_TRY(WriteU16(writer, 0));
        K_TRY(WriteU32(writer, static_cast<uint32_t>(dataOffset)));
    }
    K_TRY(WriteU32(writer, headerSize));
    K_TRY(KBinaryWriterWriteInt32(writer, static_cast<KInt32>(image.Width)));
    // In BMP a positive height means the bottom row comes first and a negative one the top row.
    // The sign must agree with the direction chosen for the converter above.
    K_TRY(KBinaryWriterWriteInt32(writer, params.BottomUp ? static_cast<KInt32>(image.Height)
                                                          : -static_cast<KInt32>(image.Height)));
    K_TRY(WriteU16(writer, 1));
    K_TRY(WriteU16(writer, type->BitCount));
    K_TRY(WriteU32(writer, type->Compression));
    K_TRY(WriteU32(writer, 0));
    K_TRY(WriteU32(writer, PixelsPerMetre(image.HorzResolution)));
    K_TRY(WriteU32(writer, PixelsPerMetre(image.VertResolution)));
    // The real number of entries, which may be below the maximum for the bit count. The data
    // offset counts the same number, so the two must stay in step.
    K_TRY(WriteU32(writer, out.PaletteLength));
    K_TRY(WriteU32(writer, 0));
    if (type->WriteMasks) {
        for (int c = 0; c < 3; ++c) K_TRY(WriteU32(writer, type->Masks[c]));
    }
    if (headerSize == 108) {
        // Completes the 108 bytes: 40 so far, 12 for the colour masks, 4 for alpha, 4 for the next
        // value and 48 for the twelve zeros.
        K_TRY(WriteU32(writer, type->Masks[3]));
        K_TRY(WriteU32(writer, 0x57696E20u));
        for (int i = 0; i < 12; ++i) K_TRY(WriteU32(writer, 0));  // end points and gammas
    }
    const KByte *entries = static_cast<const KByte *>(out.Palette);
    // Must match the entry layout of the type's format, because it is the step through the palette
    // bytes.
    const int entrySize = type->AlphaPalette ? 4 : 3;
    for (KUInt32 i = 0; i < out.PaletteLength; ++i) {
        const KByte *e = entries + i * entrySize;
        // Palette entries hold red first, while the BMP colour table wants blue, green, red and a
        // fourth byte.
        const KByte quad[4] = {e[2], e[1], e[0], static_cast<KByte>(type->AlphaPalette ? e[3] : 0)};
        K_TRY(KBinaryWriterWrite(writer, quad, 4));
    }
    return 0;
}

// Converts and writes every row. alphaUnchanged 0 stores 255 - alpha (files
// of the older inverted convention).
KResult WriteRows(const KImage &image, Prepared &p, bool alphaUnchanged, HKBinaryWriter writer) {
    const TypeInfo &type = *p.Type;
    // Zero-filled once and reused. Only the pixel bytes are overwritten, so the padding at the end
    // of each row stays zero.
    KVector<KByte> row(static_cast<size_t>(p.RowSize), 0);
    const uint64_t width = image.Width;
    for (uint64_t y = 0; y < image.Height; ++y) {
        // The converter moves on by itself, in the direction set at creation, so a Prepared serves
        // one pass over the image.
        K_TRY(KPixelConverterConvertRow(p.Converter));
        const KByte *src = p.RowBuffer.data();
        if (type.BitCount <= 8) {
            // Indexed rows are already packed as the file needs them. The copy fits because
            // WriteHeaders made RowSize at least as large as the packed pixels.
            std::memcpy(row.data(), src, p.RowBuffer.size());
        } else if (type.BitCount == 24) {
            // The converter delivers red, green, blue, and the file stores blue first.
            for (uint64_t x = 0; x < width; ++x) {
                row[x * 3 + 0] = src[x * 3 + 2];
                row[x * 3 + 1] = src[x * 3 + 1];
                row[x * 3 + 2] = src[x * 3 + 0];
            }
        } else {
            const int channels = type.Sizes[3] ? 4 : 3;
            const int step = static_cast<int>(type.BitCount / 8);
            for (uint64_t x = 0; x < width; ++x) {
                const KByte *px = src + x * channels;
                uint32_t word = 0;
                for (int c = 0; c < channels; ++c) {
                    uint32_t v = px[c];
                    if (c == 3 && !alphaUnchanged) v = 255u - v;
                    // Keeps the top bits of each channel and moves them into place. With sizes 5,
                    // 6, 5, the pixel 255, 128, 0 gives 31 << 11 plus 32 << 5, which is 0xFC00.
                    // The fields do not overlap, so adding works like a bitwise or.
                    word += (v >> (8 - type.Sizes[c])) << type.Shifts[c];
                }
                KByte *out = row.data() + x * step;
                // Lowest byte first, whatever the byte order of the machine: 0xFC00 is stored as
                // 00 FC.
                for (int b = 0; b < step; ++b) out[b] = static_cast<KByte>(word >> (8 * b));
            }
        }
        K_TRY(KBinaryWriterWrite(writer, row.data(), static_cast<KSizeType>(p.RowSize)));
    }
    return 0;
}

// Does not validate: callers must have checked the handle and chosen a usable type. If a row
// fails, nothing here takes back what was already written to the stream.
KResult SaveImage(HKImage hImage, const KBmpSaveParams &params, HKStream stream) {
    const KImage &image = *KImageCast(hImage);
    KObjectOwner writer;
    K_TRY(KBinaryWriterCreate(stream, KFalse, kboLittleEndian, writer.Out()));
    Prepared prepared;
    KResult r = WriteHeaders(image, params, 0, writer.Get(), true, prepared);
    if (r >= 0) r = WriteRows(image, prepared, true, writer.Get());
    return r < 0 ? r : 0;
}

// The checks of the Ex savers after their null checks.
KResult CheckSaveParams(HKImage hImage, const KBmpSaveParams *pParams) {
    if (KResult r = CheckImage(hImage)) return r;
    KBool flag = 0;
    // Passing KFalse makes the stream, memory and file savers refuse the alpha palette types and
    // type 15; only KBmpSaveImageToPixels allows them.
    if (KResult r = KBmpIsImageCompatible(hImage, pParams, KFalse, &flag); r < 0) return KFormatPass(r);
    if (!flag) return KSetError(KE_Argument);
    return 0;
}

KResult DefaultParams(HKImage hImage, KBmpSaveParams &params) {
    K_TRY(KBmpGetDefaultParams(hImage, &params));
    return 0;
}

// The caller's two outputs are assigned together and only after the buffer was detached, so they
// stay untouched on failure. On success the buffer belongs to the caller.
KResult ToMemory(HKImage hImage, const KBmpSaveParams &params, void **ppBuffer, KSizeType *pBufferSize) {
    KObjectOwner stream;
    K_TRY(KMemoryStreamCreate(stream.Out()));
    KResult r = SaveImage(hImage, params, stream.Get());
    if (r >= 0) {
        void *buffer = nullptr;
        KSizeType size = 0;
        r = KFormatPass(KMemoryStreamDetachBuffer(stream.Get(), &buffer, &size));
        if (r >= 0) {
            *ppBuffer = buffer;
            *pBufferSize = size;
        }
    }
    return r < 0 ? r : 0;
}

// Char selects the wide or narrow file name. KSaveFile supplies the stream, and the lambda writes
// the whole image to it.
template <typename Char>
KResult ToFile(HKImage hImage, const KBmpSaveParams &params, const Char *szFileName) {
    return KSaveFile(szFileName, [&](HKStream stream) { return SaveImage(hImage, params, stream); });
}

}  // namespace

extern "C" {

KResult KBmpPixelFormatToHeader(HKImage hImage, KBool allowAlpha, KBmpType *pValue) {
    return KGuard([&]() -> KResult {
        KErrorClear();
        if (KResult r = CheckImage(hImage)) return r;
        if (!pValue) return KSetError(KE_ArgumentNull);
        // Works on a local so that the caller's value changes only on success.
        KBmpType type = kbtRgb24;
        if (KResult r = PixelFormatToType(*KImageCast(hImage), allowAlpha != 0, type)) return r;
        *pValue = type;
        return 0;
    });
}

KResult KBmpIsImageCompatible(HKImage hImage, const KBmpSaveParams *pParams, KBool allowAlpha, KBool *pValue) {
    return KGuard([&]() -> KResult {
        KErrorClear();
        if (!hImage || !pParams || !pValue) return KSetError(KE_ArgumentNull);
        if (KResult r = CheckImage(hImage)) return r;
        KBool flag = 0;
        KResult r = IsCompatible(*KImageCast(hImage), *pParams, allowAlpha != 0, flag);
        // KE_Argument is held back rather than returned at once, because a bad BottomUp still
        // leaves a valid answer about the type. Type 9 with BottomUp 5 stores 1 and returns
        // KE_Argument; an unknown type stores nothing.
        if (r < 0 && r != KE_Argument) return r;
        if (pParams->Type >= 1 && pParams->Type <= 15) *pValue = flag;
        return r;
    });
}

// Allows alpha types, so it can report a type that KBmpGetDefaultParams would not choose for the
// same image.
KResult KBmpGetImageType(HKImage hImage, KBmpType *pValue) {
    return KGuard([&]() -> KResult {
        KErrorClear();
        if (!pValue) return KSetError(KE_ArgumentNull);
        return KFormatPass(KBmpPixelFormatToHeader(hImage, KTrue, pValue));
    });
}

// Asks without alpha types, which keeps the result within what CheckSaveParams accepts. The image
// handle is checked by the nested call, and the structure is filled only after that succeeds.
KResult KBmpGetDefaultParams(HKImage hImage, KBmpSaveParams *pValue) {
    return KGuard([&]() -> KResult {
        KErrorClear();
        if (!pValue) return KSetError(KE_ArgumentNull);
        KBmpType type = kbtRgb24;
        K_TRY(KBmpPixelFormatToHeader(hImage, KFalse, &type));
        pValue->Type = type;
        pValue->BottomUp = 1;
        return 0;
    });
}

// The unnamed string parameter is ignored. An unsupported pixel layout comes back as an error from
// DefaultParams, not as a flag of 0.
KResult KBmpFormatCanSaveImage(HKImage hImage, const KWChar *, KBool *pValue) {
    return KGuard([&]() -> KResult {
        KErrorClear();
        if (KResult r = CheckImage(hImage)) return r;
        if (!pValue) return KSetError(KE_ArgumentNull);
        KBmpSaveParams params{};
        K_TRY(DefaultParams(hImage, params));
        K_TRY(KBmpIsImageCompatible(hImage, &params, KFalse, pValue));
        return 0;
    });
}

KResult KBmpFormatSaveImage(HKImage hImage, const KWChar *, HKStream hStream) {
    return KGuard([&]() -> KResult {
        KErrorClear();
        if (KResult r = CheckImage(hImage)) return r;
        if (!hStream) return KSetError(KE_ArgumentNull);
        KBmpSaveParams params{};
        K_TRY(DefaultParams(hImage, params));
        return SaveImage(hImage, params, hStream);
    });
}

// Null arguments are reported before the handle and the parameters are examined; the other Ex
// savers keep the same order.
KResult KBmpSaveImageToStreamEx(HKImage hImage, const KBmpSaveParams *pParams, HKStream hStream) {
    return KGuard([&]() -> KResult {
        KErrorClear();
        if (!hStream || !hImage || !pParams) return KSetError(KE_ArgumentNull);
        if (KResult r = CheckSaveParams(hImage, pParams)) return r;
        return SaveImage(hImage, *pParams, hStream);
    });
}

KResult KBmpSaveImageToMemoryEx(HKImage hImage, const KBmpSaveParams *pParams, void **ppBuffer,
                                KSizeType *pBufferSize) {
    return KGuard([&]() -> KResult {
        KErrorClear();
        if (!ppBuffer || !pBufferSize || !hImage || !pParams) return KSetError(KE_ArgumentNull);
        if (KResult r = CheckSaveParams(hImage, pParams)) return r;
        return ToMemory(hImage, *pParams, ppBuffer, pBufferSize);
    });
}

KResult KBmpSaveImageToFileExW(HKImage hImage, const KBmpSaveParams *pParams, const KWChar *szFileName) {
    return KGuard([&]() -> KResult {
        KErrorClear();
        if (!hImage || !pParams) return KSetError(KE_ArgumentNull);
        // Runs before KSaveFile is called, so a rejected image or type never reaches the file
        // step.
        if (KResult r = CheckSaveParams(hImage, pParams)) return r;
        return ToFile<KWChar>(hImage, *pParams, szFileName);
    });
}

KResult KBmpSaveImageToFileExA(HKImage hImage, const KBmpSaveParams *pParams, const char *szFileName) {
    return KGuard([&]() -> KResult {
        KErrorClear();
        if (!hImage || !pParams) return KSetError(KE_ArgumentNull);
        if (KResult r = CheckSaveParams(hImage, pParams)) return r;
        return ToFile<char>(hImage, *pParams, szFileName);
    });
}

KResult KBmpSaveImageToStream(HKImage hImage, HKStream hStream) {
    return KGuard([&]() -> KResult {
        KErrorClear();
        if (!hStream || !hImage) return KSetError(KE_ArgumentNull);
        KBmpSaveParams params{};
        K_TRY(DefaultParams(hImage, params));
        if (KResult r = CheckSaveParams(hImage, &params)) return r;
        return SaveImage(hImage, params, hStream);
    });
}

KResult KBmpSaveImageToMemory(HKImage hImage, void **ppBuffer, KSizeType *pBufferSize) {
    return KGuard([&]() -> KResult {
        KErrorClear();
        if (!ppBuffer || !pBufferSize || !hImage) return KSetError(KE_ArgumentNull);
        KBmpSaveParams params{};
        K_TRY(DefaultParams(hImage, params));
        if (KResult r = CheckSaveParams(hImage, &params)) return r;
        return ToMemory(hImage, params, ppBuffer, pBufferSize);
    });
}

KResult KBmpSaveImageToFileW(HKImage hImage, const KWChar *szFileName) {
    return KGuard([&]() -> KResult {
        KErrorClear();
        if (!hImage) return KSetError(KE_ArgumentNull);
        KBmpSaveParams params{};
        K_TRY(DefaultParams(hImage, params));
        if (KResult r = CheckSaveParams(hImage, &params)) return r;
        return ToFile<KWChar>(hImage, params, szFileName);
    });
}

KResult KBmpSaveImageToFileA(HKImage hImage, const char *szFileName) {
    return KGuard([&]() -> KResult {
        KErrorClear();
        if (!hImage) return KSetError(KE_ArgumentNull);
        KBmpSaveParams params{};
        K_TRY(DefaultParams(hImage, params));
        if (KResult r = CheckSaveParams(hImage, &params)) return r;
        return ToFile<char>(hImage, params, szFileName);
    });
}

// Writes only the rows, without headers, into the caller's buffer and returns the palette
// separately. The buffer must hold the row size times the height, since its length is not passed
// in: a 24-bit image of 5 by 4 with rowSize 0 needs 16 * 4 = 64 bytes.
KResult KBmpSaveImageToPixels(HKImage hImage, KBmpType type, void *pBuffer, KUInt32 rowSize, KBool bottomUp,
                              void **ppPalette, KUInt32 *pPaletteLength, KBool *pAlphaPalette) {
    return KGuard([&]() -> KResult {
        KErrorClear();
        if (!hImage || !pBuffer || !ppPalette || !pPaletteLength || !pAlphaPalette) return KSetError(KE_ArgumentNull);
        if (KResult r = CheckImage(hImage)) return r;
        const KBmpSaveParams params{type, bottomUp};
        KBool flag = 0;
        // Also rejects a bottomUp other than 0 or 1, through the check in IsCompatible.
        K_TRY(KBmpIsImageCompatible(hImage, &params, KTrue, &flag));
        if (!flag) return KSetError(KE_Argument);
        const KImage &image = *KImageCast(hImage);
        Prepared prepared;
        K_TRY(WriteHeaders(image, params, rowSize, nullptr, false, prepared));
        const uint64_t total = prepared.RowSize * image.Height;
        if (total > 0xFFFFFFFFull) return KSetError(KE_Overflow);
        KObjectOwner stream;
        K_TRY(KMemoryStreamCreateWritableFromBuffer(pBuffer, static_cast<KSizeType>(total), stream.Out()));
        // Declared after the stream so that it is destroyed first, while the stream it writes to
        // still exists.
        KObjectOwner writer;
        K_TRY(KBinaryWriterCreate(stream.Get(), KFalse, kboLittleEndian, writer.Out()));
        if (KResult r = WriteRows(image, prepared, true, writer.Get()); r < 0) return r;
        *ppPalette = prepared.Palette;
        *pPaletteLength = prepared.PaletteLength;
        *pAlphaPalette = prepared.Type->AlphaPalette ? 1 : 0;
        // Ownership has passed to the caller; without this the destructor would free the palette
        // just returned.
        prepared.Palette = nullptr;
        return 0;
    });
}

}  // extern "C"

// The NIST IHead reader and writer cores and the header field functions.
#include "KIHead.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "KCodecEntries.hpp"
#include "KImage.h"
#include "KImageLimits.hpp"
#include "KMemory.h"
#include "KMemoryStream.h"
#include "KPixelFormat.h"
#include "KStream.h"
#include "internal/KCheck.hpp"
#include "internal/KOwners.hpp"

using namespace Vantor::Internal;

namespace {

// Turns IHead files into images and images into IHead files. A file is a number field holding 288,
// a header of 288 bytes made of fixed-width text fields, and then the pixels. Reading runs from
// KIHeadReadImage through ReadFile to ReadHeader and, unless only the info is wanted, ReadPixels,
// which copies plain rows or calls KIHeadDecompress. Writing runs from KIHeadWriteImage through
// WriteFile and WriteHeader and always gives uncompressed 8-bit gray. Fields have no tags, so
// ReadHeader and WriteHeader must handle them in the same order and widths. Failures travel back
// as negative results.
constexpr KInt32 kHeaderSize = 288;
constexpr KInt32 kNumberFieldSize = 8;
// Seven digits, so a written number leaves the last of its 8 bytes zero. The reader is wider and
// takes 8 digits, up to 99,999,999.
constexpr KInt64 kLargestNumber = 9999999;
constexpr KInt32 kLargestTextField = 80;
constexpr KInt32 kIdSize = 80;
constexpr KInt32 kCreatedSize = 26;
constexpr KInt32 kParentSize = 80;
// Samples a byte of compressed data (code 6) can give: one bit each at best.
constexpr uint64_t kSamplesPerCodedByte = 8;

// A flag byte: "0" or a zero byte is 0, "1" is 1, anything else -13.
KResult ReadFlagField(HKBinaryReader reader, KInt32 *pValue) {
    KByte byte = 0;
    if (KResult r = KBinaryReaderReadByte(reader, &byte); r < 0) return r;
    if (byte == 0 || byte == '0') {
        *pValue = 0;
    } else if (byte == '1') {
        *pValue = 1;
    } else {
        return KSetError(KE_Format);
    }
    return 0;
}

// Any value but 0 is written as "1". Zero becomes the character "0" and not a zero byte, though
// ReadFlagField takes both.
KResult WriteFlagField(HKBinaryWriter writer, KInt32 value) {
    return KBinaryWriterWriteByte(writer, static_cast<KByte>(value ? '1' : '0'));
}

// Parses a number field's bytes as one decimal number of 0 or more: leading
// blanks, an optional plus sign and at least one digit; what follows the
// digits is not read. At most 8 digits fit the field, so the value fits
// 32 bits.
bool ParseNumber(const KByte (&field)[kNumberFieldSize], KInt32 *pValue) {
    size_t at = 0;
    while (at < kNumberFieldSize && (field[at] == ' ' || field[at] == '\t')) ++at;
    if (at < kNumberFieldSize && field[at] == '+') ++at;
    KInt64 value = 0;
    size_t digits = 0;
    while (at < kNumberFieldSize && field[at] >= '0' && field[at] <= '9') {
        // For the bytes " +512" and three zeros the blank and the sign are skipped, value goes 5,
        // 51, 512, and the first zero byte ends the loop.
        value = value * 10 + (field[at] - '0');
        ++at;
        ++digits;
    }
    // A field of blanks or a lone sign ends here with *pValue unchanged; KIHeadReadNumberField
    // then reports KE_Format and does not fall back to its default.
    if (digits == 0) return false;
    *pValue = static_cast<KInt32>(value);
    return true;
}

// The fields of a header in file order, read into `info` (its texts only
// when withTexts).
KResult ReadHeader(HKBinaryReader reader, KIHeadImageInfo *info, bool withTexts) {
    KIHeadImageInfo &h = *info;
    if (KResult r = KIHeadReadNumberField(reader, &h.HeaderSize, KTrue, 0); r < 0) return r;
    // The fields below are found by position alone, so a header of another size cannot be read
    // with this layout.
    if (h.HeaderSize != kHeaderSize) return KSetError(KE_Format);
    // A null target still consumes the field's bytes, which keeps the fields after it in place
    // when no texts are wanted.
    if (KResult r = KIHeadReadTextField(reader, withTexts ? &h.Id : nullptr, kIdSize); r < 0) return r;
    if (KResult r = KIHeadReadTextField(reader, withTexts ? &h.Created : nullptr, kCreatedSize); r < 0) return r;
    if (KResult r = KIHeadReadNumberField(reader, &h.Width, KTrue, 0); r < 0) return r;
    if (KResult r = KIHeadReadNumberField(reader, &h.Height, KTrue, 0); r < 0) return r;
    if (KResult r = KIHeadReadNumberField(reader, &h.Depth, KTrue, 0); r < 0) return r;
    if (KResult r = KIHeadReadNumberField(reader, &h.Density, KFalse, 0); r < 0) return r;
    if (KResult r = KIHeadReadNumberField(reader, &h.Compress, KFalse, 0); r < 0) return r;
    if (KResult r = KIHeadReadNumberField(reader, &h.CompLen, KFalse, 0); r < 0) return r;
    if (KResult r = KIHeadReadNumberField(reader, &h.Align, KFalse, 8); r < 0) return r;
    if (KResult r = KIHeadReadNumberField(reader, &h.UnitSize, KFalse, 8); r < 0) return r;
    if (KResult r = ReadFlagField(reader, &h.SigBit); r < 0) return r;
    if (KResult r = ReadFlagField(reader, &h.ByteOrder); r < 0) return r;
    if (KResult r = KIHeadReadNumberField(reader, &h.PixOffset, KFalse, 0); r < 0) return r;
    // 2^depth - 1, kept within 32 bits for any depth the field can hold.
    const KInt32 whiteDefault = h.Depth >= 31 ? 0x7FFFFFFF : static_cast<KInt32>((KInt64(1) << h.Depth) - 1);
    // The default follows from Depth, which has to be read first: depth 8 gives 255 and depth 1
    // gives 1.
    if (KResult r = KIHeadReadNumberField(reader, &h.WhitePix, KFalse, whiteDefault); r < 0) return r;
    if (KResult r = ReadFlagField(reader, &h.IsSigned); r < 0) return r;
    if (KResult r = ReadFlagField(reader, &h.RmCm); r < 0) return r;
    if (KResult r = ReadFlagField(reader, &h.TbBt); r < 0) return r;
    if (KResult r = ReadFlagField(reader, &h.LrRl); r < 0) return r;
    if (KResult r = KIHeadReadTextField(reader, withTexts ? &h.Parent : nullptr, kParentSize); r < 0) return r;
    if (KResult r = KIHeadReadNumberField(reader, &h.ParX, KFalse, 0); r < 0) return r;
    return KIHeadReadNumberField(reader, &h.ParY, KFalse, 0);
}

// The header's layout is one this reader decodes; else -6.
KResult CheckSupported(const KIHeadImageInfo &h) {
    const bool depthOk = h.Depth == 1 || h.Depth == 2 || h.Depth == 4 || h.Depth == 8;
    const bool compressOk = h.Compress == 0 || (h.Compress == 6 && h.Depth == 8);
    // Coded data needs 8-bit pixels and 8-bit alignment because KIHeadDecompress writes rows
    // exactly width bytes apart. With these values the stride computed in ReadPixels is the width
    // too.
    const bool alignOk = h.Align > 0 && h.Align % 8 == 0 && (h.Compress != 6 || h.Align == 8);
    const bool orientationOk = h.UnitSize == 8 && h.SigBit == 0 && h.RmCm == 0 && h.TbBt == 0 && h.LrRl == 0;
    return depthOk && compressOk && alignOk && orientationOk ? 0 : KSetError(KE_NotSupported);
}

// Bytes left in the stream after its position, or -1 when it cannot tell.
KInt64 BytesLeft(HKStream stream) {
    KInt64 length = 0;
    KInt64 position = 0;
    KBool canSeek = KFalse;
    const bool known = KStreamCanSeek(stream, &canSeek) >= 0 && canSeek &&
                       KStreamGetLength(stream, &length) >= 0 && KStreamGetPosition(stream, &position) >= 0;
    // A stream that cannot seek is no failure of the read, so an error left by these probes is
    // cleared.
    KErrorClear();
    if (!known) return -1;
    return length > position ? length - position : 0;
}

// Reads the pixels after the header into a new image.
KResult ReadPixels(HKStream stream, HKBinaryReader reader, const KIHeadImageInfo &h, HKImage *pHImage) {
    // This must come before the arithmetic below, which divides by Align and takes the logarithm
    // of Depth; both are known to be above 0 after it.
    if (KResult r = CheckSupported(h); r < 0) return r;
    // Grayscale, one channel, log2(depth) bits, signed data when issigned.
    const KPixelFormat format = 1u | (1u << 12) | ((h.IsSigned ? 1u : 0u) << 16) |
                                (static_cast<KPixelFormat>(Log2(h.Depth)) << 20);
    const KInt64 rowBits = KInt64(h.Depth) * h.Width;
    // Rounds the row up to whole alignment units and turns them into bytes. With depth 1, width 10
    // and Align 16, (10 + 15) / 16 is 1 unit, so the stride is 2 bytes.
    const KInt64 stride = (rowBits + h.Align - 1) / h.Align * (h.Align / 8);
    // KImageCreate is given the stride as 32 bits, so a longer row would be cut by the cast.
    if (stride > 0xFFFFFFFFll) return KSetError(KE_NotSupported);
    const KInt64 pixelBytes = stride * h.Height;
    const KInt64 left = BytesLeft(stream);

    // Refuse data the stream cannot fill before the image is made.
    KBlockOwner compressed;
    if (h.Compress == 0) {
        // When the length is unknown, left is -1 and this test is skipped; a short stream then
        // shows up only when the pixels are read.
        if (left >= 0 && left < pixelBytes) return KSetError(KE_EndOfStream);
    } else {
        if (left >= 0 && left < h.CompLen) return KSetError(KE_EndOfStream);
        // Every pixel takes at least one bit of coded data (a Huffman code of
        // its difference category), so the bound is exact and nothing is free.
        wchar_t subject[64];
        std::swprintf(subject, 64, L"IHead image of %d x %d pixels", int(h.Width), int(h.Height));
        // A 512 by 512 image has 262,144 samples, which at 8 samples a byte need at least 32,768
        // coded bytes.
        if (KResult r = KCheckCodedDataBudget(KE_Format, subject, L"samples", uint64_t(h.Width) * uint64_t(h.Height),
                                              uint64_t(h.CompLen), kSamplesPerCodedByte, 0);
            r < 0)
            return r;
        // An empty block is still allocated as one byte, so the request is never for zero bytes.
        if (KResult r = KAlloc(static_cast<KSizeType>(h.CompLen ? h.CompLen : 1), compressed.Out()); r < 0) return r;
        if (KResult r = KBinaryReaderRead(reader, compressed.Get(), static_cast<KSizeType>(h.CompLen)); r < 0)
            return r;
    }

    // Holds the image until Release at the end, so a failed read or decode below does not hand out
    // a half-filled image.
    KObjectOwner image;
    const KSingle density = static_cast<KSingle>(h.Density);
    if (KResult r = KImageCreate(format, static_cast<KUInt32>(h.Width), static_cast<KUInt32>(h.Height),
                                 static_cast<KUInt32>(stride), density, density, image.Out());
        r < 0)
        return r;
    auto *pixels = static_cast<KByte *>(reinterpret_cast<KImage *>(image.Get())->Planes[0]);
    if (h.Compress == 0) {
        if (KResult r = KBinaryReaderRead(reader, pixels, static_cast<KSizeType>(pixelBytes)); r < 0) return r;
    } else {
        if (KResult r = KIHeadDecompress(compressed.As<KByte>(), static_cast<KSizeType>(h.CompLen),
                                         static_cast<KUInt32>(h.Width), static_cast<KUInt32>(h.Height), h.Depth,
                                         pixels);
            r < 0)
            return r;
    }
    *pHImage = image.Release();
    return 0;
}

// The whole read; the caller frees the texts of `header` on failure.
KResult ReadFile(HKStream stream, KIHeadImageInfo *header, bool withTexts, bool infoOnly, HKImage *pHImage) {
    KObjectOwner reader;
    if (KResult r = KBinaryReaderCreate(stream, KFalse, kboLittleEndian, reader.Out()); r < 0) return r;
    if (KResult r = ReadHeader(reader.Get(), header, withTexts); r < 0) return r;
    // Stops before CheckSupported, so the info of a file can be read even when its pixel layout is
    // one ReadPixels refuses.
    if (infoOnly) return 0;
    return ReadPixels(stream, reader.Get(), *header, pHImage);
}

// Horizontal resolution rounded to whole pixels per inch; 0 when it is not a
// number from 0 to 9,999,999. Rounded in double precision: in single
// precision 9,999,999 + 0.5 would round up past the field's limit.
KInt32 DensityOf(KSingle resolution) {
    // The negated comparison also catches NaN, for which every ordered comparison is false.
    if (!(resolution >= 0.0f) || resolution > static_cast<KSingle>(kLargestNumber)) return 0;
    return static_cast<KInt32>(static_cast<double>(resolution) + 0.5);
}

// Writes the fields in the order ReadHeader takes them. A width or height above 9,999,999 is
// refused by KIHeadWriteNumberField, even one that turns negative in the cast to KInt32, so no
// pixels follow a size the field cannot hold.
KResult WriteHeader(HKBinaryWriter writer, const KImage *image) {
    const KInt32 headerSize = kHeaderSize;
    const KInt32 width = static_cast<KInt32>(image->Width);
    const KInt32 height = static_cast<KInt32>(image->Height);
    const KInt32 depth = 8;
    const KInt32 density = DensityOf(image->HorzResolution);
    const KInt32 zero = 0;
    const KInt32 eight = 8;
    const KInt32 white = 255;
    if (KResult r = KIHeadWriteNumberField(writer, &headerSize); r < 0) return r;
    if (KResult r = KIHeadWriteTextField(writer, nullptr, kIdSize); r < 0) return r;
    if (KResult r = KIHeadWriteTextField(writer, nullptr, kCreatedSize); r < 0) return r;
    // In order: width, height, depth, density, compression 0, compressed length 0, alignment 8 and
    // unit size 8. CheckSupported accepts these values, so the file can be read back.
    for (const KInt32 *value : {&width, &height, &depth, &density, &zero, &zero, &eight, &eight})
        if (KResult r = KIHeadWriteNumberField(writer, value); r < 0) return r;
    for (int i = 0; i < 2; ++i)  // sigbit, byte order
        if (KResult r = WriteFlagField(writer, 0); r < 0) return r;
    if (KResult r = KIHeadWriteNumberField(writer, &zero); r < 0) return r;   // pix_offset
    if (KResult r = KIHeadWriteNumberField(writer, &white); r < 0) return r;  // whitepix
    for (int i = 0; i < 4; ++i)  // issigned, rm_cm, tb_bt, lr_rl
        if (KResult r = WriteFlagField(writer, 0); r < 0) return r;
    if (KResult r = KIHeadWriteTextField(writer, nullptr, kParentSize); r < 0) return r;
    // A null value fills the field with zero bytes, which ReadHeader takes as absent and reads as
    // its default of 0.
    if (KResult r = KIHeadWriteNumberField(writer, nullptr); r < 0) return r;  // par_x
    return KIHeadWriteNumberField(writer, nullptr);                           // par_y
}

// The header and the rows of the image, 8-bit gray, into the stream.
KResult WriteFile(HKImage hImage, HKStream hStream) {
    const KImage *image = reinterpret_cast<const KImage *>(hImage);
    KBlockOwner row;
    // One byte per pixel is enough for the 8-bit gray output. The converter is given this buffer
    // as its only plane, so each row replaces the one before and must be written before the next
    // conversion.
    if (KResult r = KAlloc(image->Width ? image->Width : 1, row.Out()); r < 0) return r;
    void *planes[1] = {row.Get()};
    KPixelConverter *converter = nullptr;
    if (KResult r = KImageCreateRowConverter(hImage, K_PIXEL_FORMAT_GRAYSCALE, nullptr, nullptr, nullptr, 0, planes,
                                             0, KFalse, &converter);
        r < 0)
        return r;
    KObjectOwner writer;
    // From here on errors are kept in result and not returned at once, because the converter has
    // no owner object and must reach KPixelConverterFree on every path.
    KResult result = KBinaryWriterCreate(hStream, KFalse, kboLittleEndian, writer.Out());
    if (result >= 0) result = WriteHeader(writer.Get(), image);
    for (KUInt32 y = 0; result >= 0 && y < image->Height; ++y) {
        result = KPixelConverterConvertRow(converter);
        if (result >= 0) result = KBinaryWriterWrite(writer.Get(), row.Get(), image->Width);
    }
    KPixelConverterFree(converter);
    return result < 0 ? result : 0;
}

}  // namespace

extern "C" {

// Releases the three texts a read allocated and sets their pointers to null, so that none is left
// dangling. The struct itself stays with the caller, and its number fields keep their values.
void KIHeadFreeHeader(KIHeadImageInfo *pInfo) {
    if (!pInfo) return;
    KFree(pInfo->Id);
    KFree(pInfo->Created);
    KFree(pInfo->Parent);
    pInfo->Id = pInfo->Created = pInfo->Parent = nullptr;
}

// ---- header fields -----------------------------------------------------------

KResult KIHeadWriteNumberField(HKBinaryWriter hWriter, const KInt32 *pValue) {
    // Writes the decimal digits from the left and fills the rest of the 8 bytes with zeros: 288
    // becomes "288" and five zero bytes. A null pValue gives eight zero bytes, the mark of an
    // absent field.
    KErrorClear();
    if (!hWriter) return KSetError(KE_ArgumentNull);
    char field[kNumberFieldSize + 1] = {};
    if (pValue) {
        // As an unsigned number a negative value is above 2 billion, so the one comparison below
        // refuses it as well.
        const KUInt32 value = static_cast<KUInt32>(*pValue);
        if (value > kLargestNumber) return KSetError(KE_ArgumentOutOfRange);
        std::snprintf(field, sizeof field, "%u", static_cast<unsigned>(value));
    }
    return KBinaryWriterWrite(hWriter, field, kNumberFieldSize);
}

// Writes exactly fieldSize bytes, zero-filled after the text. A null text gives an empty field.
KResult KIHeadWriteTextField(HKBinaryWriter hWriter, const char *szText, KInt32 fieldSize) {
    KErrorClear();
    if (!hWriter) return KSetError(KE_ArgumentNull);
    if (fieldSize < 0 || fieldSize > kLargestTextField) return KSetError(KE_ArgumentOutOfRange);
    char field[kLargestTextField] = {};
    if (szText) {
        const size_t length = strnlen(szText, kLargestTextField);
        // No zero was found within 80 bytes. Texts of up to 79 characters pass, whatever the field
        // size.
        if (length >= kLargestTextField) return KSetError(KE_Argument);
        // A text longer than the field is cut without an error: 30 characters in the 26-byte
        // Created field lose the last 4. A text that fills its field has no zero byte after it in
        // the file.
        std::memcpy(field, szText, length < size_t(fieldSize) ? length : size_t(fieldSize));
    }
    return KBinaryWriterWrite(hWriter, field, static_cast<KSizeType>(fieldSize));
}

KResult KIHeadReadNumberField(HKBinaryReader hReader, KInt32 *pValue, KBool required, KInt32 defaultValue) {
    KErrorClear();
    if (!hReader) return KSetError(KE_ArgumentNull);
    KByte field[kNumberFieldSize] = {};
    if (KResult r = KBinaryReaderRead(hReader, field, kNumberFieldSize); r < 0) return r;
    KInt32 value = defaultValue;
    // Only the first byte decides whether the field is absent. An absent optional field gives
    // defaultValue, an absent required one fails.
    if (field[0] == 0) {
        if (required) return KSetError(KE_Format);
    } else if (!ParseNumber(field, &value)) {
        return KSetError(KE_Format);
    }
    if (pValue) *pValue = value;
    return 0;
}

KResult KIHeadReadTextField(HKBinaryReader hReader, char **pszText, KInt32 fieldSize) {
    KErrorClear();
    if (!hReader) return KSetError(KE_ArgumentNull);
    if (fieldSize < 0 || fieldSize > kLargestTextField) return KSetError(KE_ArgumentOutOfRange);
    // The extra byte stays zero and ends the string even when the text fills all 80 bytes of its
    // field.
    char field[kLargestTextField + 1] = {};
    if (KResult r = KBinaryReaderRead(hReader, field, static_cast<KSizeType>(fieldSize)); r < 0) return r;
    // The bytes have already been read, so the reader stands at the next field although no copy is
    // made.
    if (!pszText) return 0;
    void *copy = nullptr;
    // The copy has the full field size plus the terminator, however short the text is. It belongs
    // to the caller.
    if (KResult r = KAlloc(static_cast<KSizeType>(fieldSize) + 1, &copy); r < 0) return r;
    std::memcpy(copy, field, static_cast<size_t>(fieldSize) + 1);
    *pszText = static_cast<char *>(copy);
    return 0;
}

// ---- cores -------------------------------------------------------------------

KResult KIHeadReadImage(HKStream hStream, KUInt32 flags, KIHeadImageInfo *pInfo, KBool infoOnly, HKImage *pHImage) {
    (void)flags;
    KErrorClear();
    // pHImage is needed even when infoOnly is set; it then receives a null image.
    if (!hStream || !pHImage) return KSetError(KE_ArgumentNull);
    *pHImage = nullptr;
    // Cleared first so that KIHeadFreeHeader can be called on the struct after a failed read.
    // Texts from an earlier read are not freed here, so release them before using the struct
    // again.
    if (pInfo) pInfo->Id = pInfo->Created = pInfo->Parent = nullptr;
    KIHeadImageInfo header = {};
    HKImage image = nullptr;
    // The header is read into a local struct, so on failure the caller's number fields stay as
    // they were and the texts read so far are freed below.
    const KResult r = ReadFile(hStream, &header, pInfo != nullptr, infoOnly != 0, &image);
    if (r < 0) {
        KIHeadFreeHeader(&header);
        return r;
    }
    // Copies the text pointers too, and with them the ownership. When pInfo is null no texts were
    // allocated, so dropping the local struct loses nothing.
    if (pInfo) *pInfo = header;
    *pHImage = image;
    return 0;
}

KResult KIHeadWriteImage(HKImage hImage, const KIHeadInfo *pInfo, HKStream hStream) {
    (void)pInfo;
    KErrorClear();
    if (!hImage || !hStream) return KSetError(KE_ArgumentNull);
    // Checked before the cast below, which reads Width and Height straight from the object.
    if (!KObjectHasType(KImageTypeOf(), hImage)) return KSetError(KE_Argument);
    const KImage *image = reinterpret_cast<const KImage *>(hImage);
    // The file is coded in memory and handed to the stream in one write, so
    // that a failure on the way (memory for the coded file, a row, the
    // converter) leaves the caller's stream as it was. A file too large for
    // one memory block is coded straight into the stream.
    const KUInt64 fileSize =
        KUInt64(kNumberFieldSize) + KUInt64(kHeaderSize) + KUInt64(image->Width) * KUInt64(image->Height);
    // The largest size that fits 32 bits is 4,294,967,295 bytes. A 65,536 by 65,536 image has one
    // byte more in pixels alone and takes this path, where a failure can leave part of the file in
    // the caller's stream.
    if (fileSize > 0xFFFFFFFFu) return WriteFile(hImage, hStream);
    KObjectOwner coded;
    if (KResult r = KMemoryStreamCreateWithCapacity(static_cast<KSizeType>(fileSize), coded.Out()); r < 0) return r;
    if (KResult r = WriteFile(hImage, coded.Get()); r < 0) return r;
    const KResult written = KMemoryStreamWriteTo(coded.Get(), hStream);
    return written < 0 ? written : 0;
}

// Sets the options KIHeadIsImageCompatible accepts. The image is only checked for null; its
// content has no effect on them.
KResult KIHeadGetDefaultInfo(HKImage hImage, KIHeadInfo *pInfo) {
    KErrorClear();
    if (!hImage || !pInfo) return KSetError(KE_ArgumentNull);
    pInfo->Reserved = 0;
    return 0;
}

// Reports an image that does not fit as an error and not as KFalse: *pValue is written only on
// success, when it becomes KTrue.
KResult KIHeadIsImageCompatible(HKImage hImage, const KIHeadInfo *pInfo, KBool *pValue) {
    KErrorClear();
    if (!hImage || !pInfo || !pValue) return KSetError(KE_ArgumentNull);
    KPixelFormat format = 0;
    KUInt32 width = 0;
    KUInt32 height = 0;
    KSingle horz = 0;
    KSingle vert = 0;
    if (KResult r = KImageGetPixelFormat(hImage, &format); r < 0) return r;
    if (KResult r = KImageGetWidth(hImage, &width); r < 0) return r;
    if (KResult r = KImageGetHeight(hImage, &height); r < 0) return r;
    if (KResult r = KImageGetHorzResolution(hImage, &horz); r < 0) return r;
    if (KResult r = KImageGetVertResolution(hImage, &vert); r < 0) return r;
    // The header has a single density field, so the two resolutions must be equal; the negated
    // comparison refuses NaN as well. The size limit is the one KIHeadWriteNumberField sets.
    if (width > kLargestNumber || height > kLargestNumber || !(horz == vert) || K_PIXEL_FORMAT_LAYOUT(format) == 0)
        return KSetError(KE_NotSupported);
    if (pInfo->Reserved != 0) return KSetError(KE_Argument);
    *pValue = KTrue;
    return 0;
}

}  // extern "C"

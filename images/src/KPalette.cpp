// Palette construction and the built-in default palettes.
#include "KPalette.h"

#include "KError.h"
#include "KMemory.h"
#include "KPixelConverter.h"
#include "internal/KCheck.hpp"

#include <array>
#include <cstdint>

using namespace Vantor::Internal;

namespace {

using Rgb = std::array<KUInt8, 3>;
// The default table goes to the converter as raw bytes, so any padding in Rgb would shift every
// entry after the first.
static_assert(sizeof(Rgb) == 3, "palette rows are packed 3-byte entries");

// Tells the converter how to read the default table, so it must describe the same bytes as Rgb.
constexpr KPixelFormat kDefaultEntryFormat = K_PIXEL_FORMAT_RGB;

constexpr Rgb kColours2[4] = {{{0, 0, 0}}, {{128, 128, 0}}, {{0, 128, 128}}, {{255, 255, 255}}};

constexpr Rgb kColours16[16] = {
    {{0, 0, 0}},     {{128, 0, 0}},   {{0, 128, 0}},   {{128, 128, 0}}, {{0, 0, 128}},     {{128, 0, 128}},
    {{0, 128, 128}}, {{128, 128, 128}}, {{192, 192, 192}}, {{255, 0, 0}}, {{0, 255, 0}},   {{255, 255, 0}},
    {{0, 0, 255}},   {{255, 0, 255}}, {{0, 255, 255}}, {{255, 255, 255}}};

// The fixed first ten and last ten entries of the 256-colour table; entries
// 10 to 245 follow the colour-cube rule.
constexpr Rgb kColours256Low[10] = {{{0, 0, 0}},     {{128, 0, 0}},     {{0, 128, 0}},     {{128, 128, 0}},
                                    {{0, 0, 128}},   {{128, 0, 128}},   {{0, 128, 128}},   {{192, 192, 192}},
                                    {{192, 220, 192}}, {{166, 202, 240}}};
constexpr Rgb kColours256High[10] = {{{255, 251, 240}}, {{160, 160, 164}}, {{128, 128, 128}}, {{255, 0, 0}},
                                     {{0, 255, 0}},     {{255, 255, 0}},   {{0, 0, 255}},     {{255, 0, 255}},
                                     {{0, 255, 255}},   {{255, 255, 255}}};

// Between the fixed ends the index is split into fields: the low three bits give red and the next
// three green in steps of 32, the top two blue in steps of 64. Entry 100 is (128, 128, 64).
Rgb ColourEntry256(unsigned i) {
    if (i < 10) return kColours256Low[i];
    if (i >= 246) return kColours256High[i - 246];
    return Rgb{{static_cast<KUInt8>(32 * (i % 8)), static_cast<KUInt8>(32 * ((i / 8) % 8)),
                static_cast<KUInt8>(64 * (i / 64))}};
}

// Entry i of the default table of `indexBits`-bit indices, as 24-bit RGB.
Rgb DefaultEntry(KInt32 indexBits, bool gray, unsigned i) {
    if (gray) {
        // Dividing by the highest index rather than the count makes the ramp end at full white:
        // 2-bit indices give 0, 85, 170 and 255.
        const unsigned levels = (1u << indexBits) - 1u;
        const auto level = static_cast<KUInt8>(i * 255u / levels);
        return Rgb{{level, level, level}};
    }
    // KPaletteInit refuses other index widths beforehand, so the default case stands for 8 bits.
    switch (indexBits) {
    case 1: return i == 0 ? Rgb{{0, 0, 0}} : Rgb{{255, 255, 255}};
    case 2: return kColours2[i];
    case 4: return kColours16[i];
    default: return ColourEntry256(i);
    }
}

// Adds a nameless frame to the record a called function left and hands its code on unchanged.
KResult PassOn(KResult result) {
    KErrorAddCallStackFrame(nullptr, nullptr, 0);
    return result;
}

// 2^bits as a 64-bit count; widths of 64 bits and more (invalid formats) are
// simply more than any 32-bit length.
KUInt64 Capacity(KInt32 bits) { return bits >= 63 ? UINT64_MAX : KUInt64{1} << bits; }

// A new block of `length` entries of the format's entry form.
KResult AllocPalette(KPixelFormat pixelFormat, KUInt32 length, void **ppBlock) {
    // Computed in 64 bits so that a long palette reaches the range check below instead of
    // wrapping.
    const KUInt64 bytes = static_cast<KUInt64>(length) * K_PIXEL_FORMAT_VALUE_SIZE(pixelFormat);
    if (bytes > UINT32_MAX) return KSetError(KE_Overflow);
    // A size of 0 is raised to 1, so KAlloc is not asked for an empty block.
    if (KResult result = KAlloc(static_cast<KSizeType>(bytes ? bytes : 1), ppBlock)) return PassOn(result);
    return 0;
}

// Converts `length` entries (one row) from one entry format into the palette
// format's entry form and range.
KResult ConvertEntries(KPixelFormat pixelFormat, const void *pMinValue, const void *pMaxValue,
                       KPixelFormat srcEntryFormat, const void *pSrcMinValue, const void *pSrcMaxValue,
                       const void *pSrcEntries, KUInt32 length, void **ppPalette) {
    // The block stays in a local until the conversion has succeeded; on failure it is freed here
    // and *ppPalette is not written.
    void *block = nullptr;
    if (KResult result = AllocPalette(pixelFormat, length, &block)) return result;
    void *const dstPlanes[1] = {block};
    const void *const srcPlanes[1] = {pSrcEntries};
    // Both sides are given as entry formats, so the entries are converted as ordinary pixels in
    // one plane and no palette is needed for the conversion itself.
    KResult result = KPixelDataConvert(K_PIXEL_FORMAT_ENTRY_FORMAT(pixelFormat), pMinValue, pMaxValue, nullptr, 0,
                                       dstPlanes, srcEntryFormat, pSrcMinValue, pSrcMaxValue, nullptr, 0, srcPlanes,
                                       length, KFalse);
    if (result) {
        KFree(block);
        return PassOn(result);
    }
    *ppPalette = block;
    return 0;
}

}  // namespace

// The first rule that applies decides: no palette for a target without indices, then the given
// palette or length, then the converted source palette if it fits, and last a default table. The
// output pointers are written without a check, so the callers must make sure of them. A palette
// returned is a new block for the caller.
KResult KPaletteInit(KPixelFormat pixelFormat, const void *pMinValue, const void *pMaxValue, const void *pPalette,
                     KUInt32 paletteLength, KPixelFormat srcPixelFormat, const void *pSrcMinValue,
                     const void *pSrcMaxValue, const void *pSrcPalette, KUInt32 srcPaletteLength, void **ppPalette,
                     KUInt32 *pPaletteLength, KBool *pMatchColors) {
    KErrorClear();
    const bool indexed = K_PIXEL_FORMAT_IS_INDEXED(pixelFormat);
    const KInt32 indexBits = K_PIXEL_FORMAT_INDEX_BITS(pixelFormat);
    // A capacity of 0 makes the length check below refuse any given length for a target without
    // indices.
    const KUInt64 capacity = indexed ? Capacity(indexBits) : 0;
    if (pPalette && paletteLength == 0) return KSetError(KE_ArgumentOutOfRange);
    if (paletteLength > capacity) return KSetError(KE_ArgumentOutOfRange);
    const bool srcIndexed = K_PIXEL_FORMAT_IS_INDEXED(srcPixelFormat);
    // Source format and source palette must agree: an indexed source needs its palette, and any
    // other source must come without one.
    if (!pSrcPalette) {
        if (srcIndexed || srcPaletteLength != 0) return KSetError(KE_Argument);
    } else if (!srcIndexed || srcPaletteLength == 0 ||
               srcPaletteLength > Capacity(K_PIXEL_FORMAT_INDEX_BITS(srcPixelFormat))) {
        return KSetError(KE_ArgumentOutOfRange);
    }

    // *pMatchColors keeps the caller's value on this path.
    if (!indexed) {
        *ppPalette = nullptr;
        *pPaletteLength = 0;
        return 0;
    }
    // A given palette need not follow the order of the source's, so KTrue asks for matching by
    // colour. A length without pPalette yields a block into which nothing is copied.
    if (paletteLength != 0) {
        void *block = nullptr;
        if (KResult result = AllocPalette(pixelFormat, paletteLength, &block)) return result;
        if (pPalette) {
            // This product cannot wrap, because AllocPalette has already refused sizes above
            // UINT32_MAX.
            const KSizeType bytes = paletteLength * K_PIXEL_FORMAT_VALUE_SIZE(pixelFormat);
            if (KResult result = KCopy(block, pPalette, bytes)) {
                KFree(block);
                return PassOn(result);
            }
        }
        *ppPalette = block;
        *pPaletteLength = paletteLength;
        *pMatchColors = KTrue;
        return 0;
    }
    // Entry i of the result is entry i of the source in the new format, so indices can be kept and
    // KFalse says so. A source of 256 colours does not fit a 4-bit target and falls through to the
    // default table.
    if (srcIndexed && srcPaletteLength <= capacity) {
        if (KResult result = ConvertEntries(pixelFormat, pMinValue, pMaxValue,
                                            K_PIXEL_FORMAT_ENTRY_FORMAT(srcPixelFormat), pSrcMinValue, pSrcMaxValue,
                                            pSrcPalette, srcPaletteLength, ppPalette))
            return result;
        *pPaletteLength = srcPaletteLength;
        *pMatchColors = KFalse;
        return 0;
    }
    // Besides naming the widths that have a table, this keeps `length` within the 256 entries of
    // `table`.
    if (indexBits != 1 && indexBits != 2 && indexBits != 4 && indexBits != 8) return KSetError(KE_NotImplemented);
    // A gray source gets an even ramp, in which the index is simply the scaled gray level; the
    // converter can then compute indices without a search.
    const bool gray = K_PIXEL_FORMAT_LAYOUT(srcPixelFormat) == 1;
    const unsigned length = 1u << indexBits;
    Rgb table[256];
    for (unsigned i = 0; i < length; ++i) table[i] = DefaultEntry(indexBits, gray, i);
    if (KResult result = ConvertEntries(pixelFormat, pMinValue, pMaxValue, kDefaultEntryFormat, nullptr, nullptr,
                                        table, length, ppPalette))
        return result;
    *pPaletteLength = length;
    *pMatchColors = KFalse;
    return 0;
}

// Checks the output pointers that KPaletteInit writes unchecked, and asks it for a palette derived
// from the source alone.
KResult KPaletteCreate(KPixelFormat pixelFormat, const void *pMinValue, const void *pMaxValue,
                       KPixelFormat srcPixelFormat, const void *pSrcMinValue, const void *pSrcMaxValue,
                       const void *pSrcPalette, KUInt32 srcPaletteLength, void **ppPalette, KUInt32 *pPaletteLength,
                       KBool *pMatchColors) {
    KErrorClear();
    if (!ppPalette || !pPaletteLength || !pMatchColors) return KSetError(KE_ArgumentNull);
    KResult result = KPaletteInit(pixelFormat, pMinValue, pMaxValue, nullptr, 0, srcPixelFormat, pSrcMinValue,
                                  pSrcMaxValue, pSrcPalette, srcPaletteLength, ppPalette, pPaletteLength,
                                  pMatchColors);
    return result ? PassOn(result) : 0;
}

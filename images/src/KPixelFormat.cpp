// Pixel format words: validity, pixel sizes and the natural value ranges.
#include "KPixelFormat.h"

#include "KError.h"
#include "KMemory.h"
#include "internal/KCheck.hpp"

#include <cstdint>
#include <cstring>
#include <limits>

using namespace Vantor::Internal;

namespace {

enum class Bound { Min, Max };

// Bytes that one value per channel takes, as encoded in the format word. It can be 0, which
// MakeValue has to allow for when it allocates and copies.
KSizeType ValueBlockLength(KPixelFormat pixelFormat) { return K_PIXEL_FORMAT_VALUE_SIZE(pixelFormat); }

// Stores the same value once per channel, back to back from the start of the block. Copying bytes
// asks no alignment of the block, and a count of 0 writes nothing.
template <typename T>
void FillChannels(void *block, KInt32 channelCount, T value) {
    auto *bytes = static_cast<unsigned char *>(block);
    for (KInt32 c = 0; c < channelCount; ++c) std::memcpy(bytes + c * sizeof(T), &value, sizeof(T));
}

// Writes the natural value of every channel into `block` (which holds the
// value block length); -5 for an unsupported combination of type and width.
KResult FillNaturalValue(void *block, KPixelFormat pixelFormat, Bound bound) {
    const KInt32 channels = K_PIXEL_FORMAT_CHANNEL_COUNT(pixelFormat);
    const KInt32 dataType = K_PIXEL_FORMAT_DATA_TYPE(pixelFormat);
    const KInt32 exponent = K_PIXEL_FORMAT_BITS_EXPONENT(pixelFormat);
    const bool isMin = bound == Bound::Min;
    switch (dataType) {
    case 0:  // unsigned
        switch (exponent) {
        case 0:
        case 1:
        // The width is 2^exponent bits, so the maximum is 2^(2^exponent) - 1: exponents 0, 1 and 2
        // give 1, 3 and 15.
        case 2:
            // One byte whatever the channel count (only one channel is valid).
            *static_cast<KUInt8 *>(block) = isMin ? 0 : static_cast<KUInt8>((1u << (1u << exponent)) - 1u);
            return 0;
        case 3: FillChannels<KUInt8>(block, channels, isMin ? 0 : UINT8_MAX); return 0;
        case 4: FillChannels<KUInt16>(block, channels, isMin ? 0 : UINT16_MAX); return 0;
        case 5: FillChannels<KUInt32>(block, channels, isMin ? 0 : UINT32_MAX); return 0;
        case 6: FillChannels<KUInt64>(block, channels, isMin ? 0 : UINT64_MAX); return 0;
        default: return KE_NotImplemented;
        }
    // Signed channels start at 8 bits; a smaller exponent falls to the default and is refused.
    case 1:  // signed
        switch (exponent) {
        case 3: FillChannels<KInt8>(block, channels, isMin ? INT8_MIN : INT8_MAX); return 0;
        case 4: FillChannels<KInt16>(block, channels, isMin ? INT16_MIN : INT16_MAX); return 0;
        case 5: FillChannels<KInt32>(block, channels, isMin ? INT32_MIN : INT32_MAX); return 0;
        case 6: FillChannels<KInt64>(block, channels, isMin ? INT64_MIN : INT64_MAX); return 0;
        default: return KE_NotImplemented;
        }
    // The natural floating range is 0 to 1, not the limits of the type.
    case 2:  // floating
        switch (exponent) {
        case 5: FillChannels<KSingle>(block, channels, isMin ? 0.0f : 1.0f); return 0;
        case 6: FillChannels<KDouble>(block, channels, isMin ? 0.0 : 1.0); return 0;
        default: return KE_NotImplemented;
        }
    default: return KE_NotImplemented;
    }
}

// Builds a newly allocated value block: the natural bound when pValue is null, otherwise a checked
// copy of pValue. The caller owns the block and gets it through *ppValue, which is written only on
// success; each failure after the allocation frees the block first.
KResult MakeValue(void **ppValue, const void *pValue, KPixelFormat pixelFormat, Bound bound) {
    const KSizeType length = ValueBlockLength(pixelFormat);
    void *block = nullptr;
    // At least one byte, so that a format without channels still gets a block.
    if (KResult result = KAlloc(length ? length : 1, &block)) return result;
    // Fill in the natural value first: this also tells whether the
    // combination of type and width is one that has a natural value.
    KResult result = FillNaturalValue(block, pixelFormat, bound);
    // FillNaturalValue only returns its code, so the error is recorded here.
    if (result) {
        KFree(block);
        return KSetError(result);
    }
    const bool subByte = K_PIXEL_FORMAT_DATA_TYPE(pixelFormat) == 0 && K_PIXEL_FORMAT_BITS_EXPONENT(pixelFormat) < 3;
    if (pValue && length != 0) {
        if (subByte) {
            // A sub-byte value still occupies a whole byte, so it can hold more than the channel
            // can. With 4 bits the limit is 16: 15 is accepted and 16 is refused.
            const KUInt32 limit = 1u << K_PIXEL_FORMAT_BITS_PER_CHANNEL(pixelFormat);
            const KUInt8 given = *static_cast<const KUInt8 *>(pValue);
            if (given >= limit) {
                KFree(block);
                return KSetError(KE_Argument);
            }
            *static_cast<KUInt8 *>(block) = given;
        } else if ((result = KCopy(block, pValue, length))) {
            KFree(block);
            return result;
        }
    }
    *ppValue = block;
    return 0;
}

// Tells whether a value equals the natural bound by building that bound and comparing whole
// blocks. A null value stands for the default, and this answer comes before the format is looked
// at, so it succeeds even for a format that has no natural value.
KResult IsDefaultValue(const void *pValue, KPixelFormat pixelFormat, KBool *pResult, Bound bound) {
    if (!pValue) {
        *pResult = KTrue;
        return 0;
    }
    void *natural = nullptr;
    if (KResult result = MakeValue(&natural, nullptr, pixelFormat, bound)) return result;
    KInt32 comparison = 0;
    KResult result = KCompare(natural, pValue, ValueBlockLength(pixelFormat), &comparison);
    // Freed before the comparison's result is tested, so that both ways out release it.
    KFree(natural);
    if (result) return result;
    *pResult = comparison == 0 ? KTrue : KFalse;
    return 0;
}

}  // namespace

// Checks the fields of the format word against each other, first the rules on width, palette and
// planes, then the channel count that the layout demands.
KBool KPixelFormatIsValid(KPixelFormat pixelFormat) {
    const KInt32 channels = K_PIXEL_FORMAT_CHANNEL_COUNT(pixelFormat);
    const KInt32 exponent = K_PIXEL_FORMAT_BITS_EXPONENT(pixelFormat);
    const KInt32 paletteCode = K_PIXEL_FORMAT_PALETTE_CODE(pixelFormat);
    const KInt32 alphaCode = K_PIXEL_FORMAT_ALPHA_CODE(pixelFormat);
    const KInt32 layout = K_PIXEL_FORMAT_LAYOUT(pixelFormat);
    // Widths are compared through their exponents so that nothing overflows.
    const bool atLeast8 = exponent >= 3;
    // Palette codes run one ahead of the exponent: code 1 gives exponent 0 (1 bit) and code 4
    // gives exponent 3 (8 bits), the widest index accepted below.
    const KInt32 indexExponent = paletteCode == 0 ? -1 : paletteCode - 1;  // -1: not indexed

    if (channels == 0) return KFalse;
    // Samples narrower than a byte are allowed for one channel only; FillNaturalValue relies on
    // this when it writes a single byte.
    if (!atLeast8 && channels != 1) return KFalse;
    // For an indexed format the channel fields must describe a three-colour layout of at least 8
    // bits per channel.
    if (indexExponent >= 0 && (!atLeast8 || layout != 3 || indexExponent > 3)) return KFalse;
    if (K_PIXEL_FORMAT_IS_PLANAR(pixelFormat) && (indexExponent >= 0 || channels == 1)) return KFalse;
    // Exponent 6 means 64 bits, the widest sample that has a natural value above.
    if (exponent > 6) return KFalse;
    switch (K_PIXEL_FORMAT_DATA_TYPE(pixelFormat)) {
    case 0: break;
    case 1:
        if (!atLeast8) return KFalse;
        break;
    case 2:
        // Floating samples need exponent 5 or 6, that is 32 or 64 bits.
        if (exponent < 5) return KFalse;
        break;
    default: return KFalse;
    }
    KInt32 colourChannels = channels;
    if (alphaCode != 0) {
        // Alpha is counted among the channels, so it cannot be the only one. Four channels with
        // alpha leave three colours, which satisfies layout 3.
        if (alphaCode > 2 || channels == 1) return KFalse;
        colourChannels = channels - 1;
    }
    switch (layout) {
    // Layout 0 takes any channel count that passed so far, but no alpha.
    case 0: return alphaCode == 0 ? KTrue : KFalse;
    case 1: return colourChannels == 1 ? KTrue : KFalse;
    case 3: return colourChannels == 3 ? KTrue : KFalse;
    default: return KFalse;
    }
}

// The order of the tests matters: an indexed pixel is as wide as its index whatever its channels
// say, and a planar one counts a single plane. Three channels of 8 bits give 24 when interleaved
// and 8 when planar.
KInt32 KPixelFormatGetBitsPerPixel(KPixelFormat pixelFormat) {
    if (K_PIXEL_FORMAT_IS_INDEXED(pixelFormat)) return K_PIXEL_FORMAT_INDEX_BITS(pixelFormat);
    if (K_PIXEL_FORMAT_IS_PLANAR(pixelFormat)) return K_PIXEL_FORMAT_BITS_PER_CHANNEL(pixelFormat);
    return K_PIXEL_FORMAT_CHANNEL_COUNT(pixelFormat) * K_PIXEL_FORMAT_BITS_PER_CHANNEL(pixelFormat);
}

KResult KPixelFormatMakeMinValue(void **ppValue, const void *pValue, KPixelFormat pixelFormat) {
    KErrorClear();
    if (!ppValue) return KSetArgNull(L"ppValue");
    return MakeValue(ppValue, pValue, pixelFormat, Bound::Min);
}

KResult KPixelFormatMakeMaxValue(void **ppValue, const void *pValue, KPixelFormat pixelFormat) {
    KErrorClear();
    if (!ppValue) return KSetArgNull(L"ppValue");
    return MakeValue(ppValue, pValue, pixelFormat, Bound::Max);
}

KResult KPixelFormatIsDefaultMinValue(const void *pValue, KPixelFormat pixelFormat, KBool *pResult) {
    KErrorClear();
    if (!pResult) return KSetArgNull(L"pResult");
    return IsDefaultValue(pValue, pixelFormat, pResult, Bound::Min);
}

KResult KPixelFormatIsDefaultMaxValue(const void *pValue, KPixelFormat pixelFormat, KBool *pResult) {
    KErrorClear();
    if (!pResult) return KSetArgNull(L"pResult");
    return IsDefaultValue(pValue, pixelFormat, pResult, Bound::Max);
}

// Compares two value blocks of the format's length. Unlike the default tests above, it gives a
// null value no special meaning and hands both pointers on to KCompare.
KResult KPixelValuesEqual(const void *pValue1, const void *pValue2, KPixelFormat pixelFormat, KBool *pResult) {
    KErrorClear();
    if (!pResult) return KSetArgNull(L"pResult");
    KInt32 comparison = 0;
    if (KResult result = KCompare(pValue1, pValue2, ValueBlockLength(pixelFormat), &comparison)) return result;
    *pResult = comparison == 0 ? KTrue : KFalse;
    return 0;
}

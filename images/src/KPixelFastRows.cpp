// Specialised row converters for the common 8-bit gray, 24-bit RGB, 8-bit
// indexed and 16-bit gray forms with natural value ranges.
//
// Each one gives, sample for sample, what the general road through the
// normalised row gives for the same pixels; they only avoid its floating-point
// passes.
#include "KPixelConverter.hpp"

#include "KPixelFastSimd.hpp"
#include "KPixelSamples.hpp"


using namespace Vantor::Images::Internal;

namespace {

// Pixels `first` to `count` - 1 of a row: the luminance of every pixel by
// Luminance8, computed in blocks whose exact halves are redone afterwards so
// that the main loop stays free of branches.
template <int SrcStep>
void RgbToGrayRow(KUInt8 *dst, KInt32 dstStep, const KUInt8 *red, const KUInt8 *green, const KUInt8 *blue,
                  KInt32 srcStep, KUInt32 first, KUInt32 count) {
    // A positive SrcStep turns the step into a compile-time constant for the inner loops; 0 means
    // the step is known only at run time. Going through ptrdiff_t sign-extends a negative step, so
    // i * step wraps modulo the size type and the pointer still moves backwards.
    const std::size_t step = SrcStep > 0 ? SrcStep : static_cast<std::size_t>(static_cast<std::ptrdiff_t>(srcStep));
    const std::size_t out = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(dstStep));
    constexpr KUInt32 block = 64;
    for (KUInt32 start = first; start < count; start += block) {
        // Comparing the remaining count first means start + block is formed only when a full block
        // fits, so the sum cannot pass count.
        const KUInt32 end = count - start < block ? count : start + block;
        unsigned halves = 0;
        for (KUInt32 i = start; i < end; ++i) {
            // The weights add up to 1000, so sum is at most 255000 and the quotient at most 255.
            // Adding 500 rounds to nearest with halves going up, and a half shows as a zero
            // remainder: for red 0, green 0, blue 250 the sum is 28500, and 29000 == 29 * 1000
            // sets the flag.
            const unsigned sum = red[i * step] * 299u + green[i * step] * 587u + blue[i * step] * 114u;
            const unsigned quotient = (sum + 500u) / 1000u;
            halves |= static_cast<unsigned>(sum + 500u == quotient * 1000u);
            dst[i * out] = static_cast<KUInt8>(quotient);
        }
        // One half anywhere redoes the whole block. This pass reads the source a second time,
        // after dst has been written, so dst must not overlap the source samples.
        if (halves) {
            for (KUInt32 i = start; i < end; ++i) dst[i * out] = Luminance8(red[i * step], green[i * step], blue[i * step]);
        }
    }
}

// One entry serves interleaved and planar sources, because the table look-up treats them as the
// same format; the steps and channel pointers tell them apart here.
void KConvertRowRgb24ToGray8(void **dstChannels, KInt32 dstStep, const void *, KUInt32, const void **srcChannels,
                             KInt32 srcStep, const void *, KUInt32, KUInt32 count) {
    auto *dst = static_cast<KUInt8 *>(dstChannels[0]);
    const auto *red = static_cast<const KUInt8 *>(srcChannels[0]);
    const auto *green = static_cast<const KUInt8 *>(srcChannels[1]);
    const auto *blue = static_cast<const KUInt8 *>(srcChannels[2]);
    // Steps of 3 alone would also fit another channel order, so the pointers must show red, green,
    // blue in adjacent bytes before the row is handled as one packed run.
    if (srcStep == 3 && dstStep == 1 && green == red + 1 && blue == red + 2) {
        // The vector kernel returns how many leading pixels it has written; the scalar loop
        // resumes at that index.
        const KUInt32 done = SimdRgb24ToGray8(dst, red, count);
        RgbToGrayRow<3>(dst, 1, red, green, blue, 3, done, count);
    } else if (srcStep == 1 && dstStep == 1) {
        RgbToGrayRow<1>(dst, 1, red, green, blue, 1, 0, count);
    } else {
        RgbToGrayRow<0>(dst, dstStep, red, green, blue, srcStep, 0, count);
    }
}

// The source step is ignored, so the indices must lie in adjacent bytes.
void KConvertRowIndexed8ToGray8(void **dstChannels, KInt32 dstStep, const void *, KUInt32, const void **srcChannels,
                                KInt32, const void *srcPalette, KUInt32 srcPaletteLength, KUInt32 count) {
    auto *dst = static_cast<KUInt8 *>(dstChannels[0]);
    const auto *indices = static_cast<const KUInt8 *>(srcChannels[0]);
    const auto *palette = static_cast<const KUInt8 *>(srcPalette);
    const std::size_t out = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(dstStep));
    // The gray of every entry once, then one look-up per pixel.
    KUInt8 gray[256] = {};
    // An 8-bit index cannot reach past entry 255, so a longer palette is cut there. With a shorter
    // one the remaining grays stay 0, and an index beyond the palette gives black without a test
    // per pixel.
    const KUInt32 entries = srcPaletteLength < 256 ? srcPaletteLength : 256;
    for (KUInt32 k = 0; k < entries; ++k) {
        const KUInt8 *entry = palette + 3 * k;
        gray[k] = Luminance8(entry[0], entry[1], entry[2]);
    }
    for (KUInt32 i = 0; i < count; ++i) dst[i * out] = gray[indices[i]];
}

void KConvertRowGray8ToRgb24(void **dstChannels, KInt32 dstStep, const void *, KUInt32, const void **srcChannels,
                             KInt32 srcStep, const void *, KUInt32, KUInt32 count) {
    auto *red = static_cast<KUInt8 *>(dstChannels[0]);
    auto *green = static_cast<KUInt8 *>(dstChannels[1]);
    auto *blue = static_cast<KUInt8 *>(dstChannels[2]);
    const auto *gray = static_cast<const KUInt8 *>(srcChannels[0]);
    if (dstStep == 3 && srcStep == 1 && green == red + 1 && blue == red + 2) {
        KUInt32 i = SimdGray8ToRgb24(red, gray, count);
        KUInt8 *rgb = red + 3 * static_cast<std::size_t>(i);
        // Four pixels per round: three 32-bit stores.
        for (; i + 4 <= count; i += 4, rgb += 12) {
            const KUInt32 g0 = gray[i], g1 = gray[i + 1], g2 = gray[i + 2], g3 = gray[i + 3];
            // The packing relies on little-endian stores: the three words hold the bytes g0 g0 g0
            // g1, g1 g1 g2 g2 and g2 g3 g3 g3. With g0 = 0x11 and g1 = 0x22 the first word is
            // 0x22111111.
            StoreSample<KUInt32>(rgb, g0 * 0x010101u | g1 << 24);
            StoreSample<KUInt32>(rgb + 4, g1 * 0x0101u | g2 * 0x01010000u);
            StoreSample<KUInt32>(rgb + 8, g2 | g3 * 0x01010100u);
        }
        // At most three pixels are left here.
        for (; i < count; ++i, rgb += 3) rgb[0] = rgb[1] = rgb[2] = gray[i];
        return;
    }
    const std::size_t out = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(dstStep));
    const std::size_t in = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(srcStep));
    for (KUInt32 i = 0; i < count; ++i) {
        const KUInt8 g = gray[i * in];
        red[i * out] = g;
        green[i * out] = g;
        blue[i * out] = g;
    }
}

void KConvertRowIndexed8ToRgb24(void **dstChannels, KInt32 dstStep, const void *, KUInt32,
                                const void **srcChannels, KInt32, const void *srcPalette, KUInt32 srcPaletteLength,
                                KUInt32 count) {
    auto *red = static_cast<KUInt8 *>(dstChannels[0]);
    auto *green = static_cast<KUInt8 *>(dstChannels[1]);
    auto *blue = static_cast<KUInt8 *>(dstChannels[2]);
    const auto *indices = static_cast<const KUInt8 *>(srcChannels[0]);
    const auto *palette = static_cast<const KUInt8 *>(srcPalette);
    const std::size_t out = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(dstStep));
    for (KUInt32 i = 0; i < count; ++i) {
        const KUInt32 index = indices[i];
        // Indices beyond the palette give black, as in the gray converter; the test also keeps the
        // read inside the palette.
        if (index < srcPaletteLength) {
            const KUInt8 *entry = palette + 3 * index;
            red[i * out] = entry[0];
            green[i * out] = entry[1];
            blue[i * out] = entry[2];
        } else {
            red[i * out] = 0;
            green[i * out] = 0;
            blue[i * out] = 0;
        }
    }
}

// 16-bit to 8-bit gray: the general road gives floor(s / 65535 * 255 + 0.5),
// the nearest integer to s / 257, which is never a half; (s + 128) / 257 is
// that integer.
void KConvertRowGray16ToGray8(void **dstChannels, KInt32 dstStep, const void *, KUInt32, const void **srcChannels,
                              KInt32 srcStep, const void *, KUInt32, KUInt32 count) {
    auto *dst = static_cast<KUInt8 *>(dstChannels[0]);
    const auto *src = static_cast<const KUInt8 *>(srcChannels[0]);
    if (dstStep == 1 && srcStep == 1) {
        // Worked values: 128 gives 256 / 257 = 0, 129 gives 257 / 257 = 1, and 65535 gives 65663 /
        // 257 = 255, so the result always fits a byte.
        for (KUInt32 i = SimdGray16ToGray8(dst, src, count); i < count; ++i)
            dst[i] = static_cast<KUInt8>((LoadSample<KUInt16>(src + 2 * i) + 128u) / 257u);
        return;
    }
    const std::size_t out = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(dstStep));
    // Steps count samples but src is a byte pointer, hence the factor of two.
    const std::size_t in = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(srcStep)) * 2;
    for (KUInt32 i = 0; i < count; ++i)
        dst[i * out] = static_cast<KUInt8>((LoadSample<KUInt16>(src + i * in) + 128u) / 257u);
}

}  // namespace

KInt32 KPixelConverterLimitSimd(KInt32 level) { return SimdLimit(level); }

namespace {

// ---- the table ------------------------------------------------------------------

struct FastSource {
    KPixelFormat Format;
    KConvertRowProc Proc;
};

// The sources for one destination format; unused slots carry a null Proc.
struct FastEntry {
    KPixelFormat DstFormat;
    FastSource Sources[3];
};

// Each destination format may appear only once, since the look-up stops at the first entry that
// matches it.
const FastEntry KPixelConverterFastTable[] = {
    {K_PIXEL_FORMAT_GRAYSCALE,
     {{K_PIXEL_FORMAT_RGB, KConvertRowRgb24ToGray8},
      {K_PIXEL_FORMAT_INDEXED_8, KConvertRowIndexed8ToGray8},
      {K_PIXEL_FORMAT_GRAYSCALE_16, KConvertRowGray16ToGray8}}},
    {K_PIXEL_FORMAT_RGB,
     {{K_PIXEL_FORMAT_GRAYSCALE, KConvertRowGray8ToRgb24},
      {K_PIXEL_FORMAT_INDEXED_8, KConvertRowIndexed8ToRgb24},
      {0, nullptr}}},
};

// Interleaved and planar forms of a multi-channel format share one key.
KPixelFormat FastKey(KPixelFormat format) {
    // Setting the bit whether or not it was there makes both forms compare equal. The key serves
    // only for comparison; indexed and single-channel formats keep their exact value.
    if (!K_PIXEL_FORMAT_IS_INDEXED(format) && K_PIXEL_FORMAT_CHANNEL_COUNT(format) != 1)
        return format | 0x10000000u;
    return format;
}

}  // namespace

KConvertRowProc KPixelConverterFindFastRowProc(KPixelFormat dstFormat, KPixelFormat srcFormat) {
    const KPixelFormat dstKey = FastKey(dstFormat);
    const KPixelFormat srcKey = FastKey(srcFormat);
    for (const FastEntry &entry : KPixelConverterFastTable) {
        // The table's formats pass through FastKey too, so either form of a format can be listed.
        if (FastKey(entry.DstFormat) != dstKey) continue;
        for (const FastSource &source : entry.Sources) {
            if (source.Proc && FastKey(source.Format) == srcKey) return source.Proc;
        }
        // The destination matched but none of its sources did, so later entries cannot help.
        return nullptr;
    }
    return nullptr;
}

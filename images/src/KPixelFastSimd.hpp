// Vector kernels of the specialised row converters, and the exact luminance
// that they and the portable loops share.
#ifndef K_IMAGES_PIXEL_FAST_SIMD_HPP
#define K_IMAGES_PIXEL_FAST_SIMD_HPP

#include "KTypes.h"

namespace Vantor::Images::Internal {

// What the general road gives for an 8-bit colour: each channel read as
// s / 255, the luminance (r * 299 + g * 587 + b * 114) / 1000 in double,
// written as floor(luminance * 255 + 0.5).
struct UnitTable {
    KDouble Values[256];
    constexpr UnitTable() : Values() {
        for (int s = 0; s < 256; ++s) Values[s] = static_cast<KDouble>(s) / 255.0;
    }
};
// s / 255 for every byte s, as the general road reads 8-bit samples.
inline constexpr UnitTable kUnit8{};

inline KUInt8 LuminanceByGeneralRoad(unsigned r, unsigned g, unsigned b) {
    const KDouble red = kUnit8.Values[r];
    const KDouble green = kUnit8.Values[g];
    const KDouble blue = kUnit8.Values[b];
    const KDouble gray = (red * 299 + green * 587 + blue * 114) / 1000;
    return static_cast<KUInt8>(static_cast<KInt64>(gray * 255.0 + 0.5));
}

// The same in integers: the exact luminance (299 r + 587 g + 114 b) / 1000
// rounded half up agrees with the general road everywhere except where it
// ends in exactly one half; there the double computation's rounding decides.
inline KUInt8 Luminance8(unsigned r, unsigned g, unsigned b) {
    const unsigned biased = r * 299u + g * 587u + b * 114u + 500u;
    const unsigned quotient = biased / 1000u;
    if (biased == quotient * 1000u) return LuminanceByGeneralRoad(r, g, b);
    return static_cast<KUInt8>(quotient);
}

// Instruction-set levels of the kernels.
constexpr int kSimdNone = 0;
constexpr int kSimdSse = 1;     // SSE2 and SSSE3
constexpr int kSimdAvx2 = 2;
constexpr int kSimdAvx512 = 3;  // AVX-512 BW and VBMI
constexpr int kSimdBest = kSimdAvx512;

// Limits the kernels to `level` and below (for tests that compare every
// kernel with the portable loops); returns the previous limit.
int SimdLimit(int level);

// Each kernel converts a leading part of a row of `count` pixels (contiguous
// samples on both sides) and returns how many pixels it converted; the caller
// converts the rest. A kernel that the processor cannot run converts nothing.
KUInt32 SimdRgb24ToGray8(KUInt8 *dst, const KUInt8 *rgb, KUInt32 count);
KUInt32 SimdGray8ToRgb24(KUInt8 *rgb, const KUInt8 *gray, KUInt32 count);
KUInt32 SimdGray16ToGray8(KUInt8 *dst, const KUInt8 *gray16, KUInt32 count);

}  // namespace Vantor::Images::Internal

#endif

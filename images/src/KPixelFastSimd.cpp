// Vector kernels for the commonest conversions on x86-64: 24-bit RGB to 8-bit
// gray (AVX-512 or AVX2), 8-bit gray to 24-bit RGB (AVX2 or SSSE3) and 16-bit
// to 8-bit gray (AVX2 or SSE2). Each gives exactly what the portable loops
// give; the processor's support is checked once at run time.
#include "KPixelFastSimd.hpp"

#include <atomic>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define K_PIXEL_SIMD 1
#endif

namespace Vantor::Images::Internal {

#ifdef K_PIXEL_SIMD

namespace {

std::atomic<int> gSimdLimit{kSimdBest};

bool Allowed(int level) { return gSimdLimit.load(std::memory_order_relaxed) >= level; }

bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has && Allowed(kSimdAvx2);
}

bool HasAvx512Vbmi() {
    static const bool has = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
    return has && Allowed(kSimdAvx512);
}

bool HasSsse3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has && Allowed(kSimdSse);
}

bool HasSse2() { return Allowed(kSimdSse); }

void RedoHalves(KUInt8 *out, const KUInt8 *in, KUInt32 halves) {
    while (halves) {
        const unsigned k = static_cast<unsigned>(__builtin_ctz(halves));
        halves &= halves - 1;
        const KUInt8 *pixel = in + 3 * k;
        out[k] = LuminanceByGeneralRoad(pixel[0], pixel[1], pixel[2]);
    }
}

// 24-bit RGB to gray with AVX2 in 16-bit lanes, 16 pixels per group (eight
// per 128-bit lane). With x = 299 r + 587 g + 114 b + 500 split as
// x = 8 H + L, H = 37 r + 73 g + 14 b + 62 and L = 3 r + 3 g + 2 b + 4 (both
// byte products that pmaddubsw sums without saturating: H <= 31682), the
// quotient x / 1000 is e / 125 for e = x / 8 = H + L / 8 (rounded down), and
// for e below 2^15, e * 33555 holds e / 125 in its bits 22 and up (checked
// for every colour). The remainder x - 1000 q lies in 0 .. 999, so it is 0
// (a luminance ending in exactly one half) exactly when 8 H + L and 1000 q
// agree modulo 2^16.
struct GrayGroup {
    __m256i Quotient;  // 16-bit lanes, pixels 0-7 | 8-15
    __m256i Half;      // 16-bit lanes: all ones where the luminance ends in one half
};

__attribute__((target("avx2"))) inline GrayGroup Rgb24ToGray8Group(const KUInt8 *in) {
    // Lane k covers pixels 8 k .. 8 k + 7 (bytes 24 k .. 24 k + 23): its first
    // sixteen bytes in `head`, its last sixteen in `tail`.
    const __m256i head = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in))),
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 24)), 1);
    const __m256i tail = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 8))),
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 32)), 1);
    // (r, g) byte pairs of the eight pixels: pixels 0-4 from head, 5-7 from tail.
    const __m256i redGreenHead = _mm256_setr_epi8(0, 1, 3, 4, 6, 7, 9, 10, 12, 13, -1, -1, -1, -1, -1, -1,  //
                                                  0, 1, 3, 4, 6, 7, 9, 10, 12, 13, -1, -1, -1, -1, -1, -1);
    const __m256i redGreenTail = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 7, 8, 10, 11, 13, 14,  //
                                                  -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 7, 8, 10, 11, 13, 14);
    // (b, 0) pairs: pixels 0-4 from head, 5-7 from tail.
    const __m256i blueHead = _mm256_setr_epi8(2, -1, 5, -1, 8, -1, 11, -1, 14, -1, -1, -1, -1, -1, -1, -1,  //
                                              2, -1, 5, -1, 8, -1, 11, -1, 14, -1, -1, -1, -1, -1, -1, -1);
    const __m256i blueTail = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 9, -1, 12, -1, 15, -1,  //
                                              -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 9, -1, 12, -1, 15, -1);
    const __m256i redGreen =
        _mm256_or_si256(_mm256_shuffle_epi8(head, redGreenHead), _mm256_shuffle_epi8(tail, redGreenTail));
    const __m256i blue = _mm256_or_si256(_mm256_shuffle_epi8(head, blueHead), _mm256_shuffle_epi8(tail, blueTail));
    const __m256i high = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_maddubs_epi16(redGreen, _mm256_set1_epi16(73 << 8 | 37)),
                         _mm256_maddubs_epi16(blue, _mm256_set1_epi16(14))),
        _mm256_set1_epi16(62));
    const __m256i low = _mm256_add_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(redGreen, _mm256_set1_epi16(3 << 8 | 3)),
                                                          _mm256_maddubs_epi16(blue, _mm256_set1_epi16(2))),
                                         _mm256_set1_epi16(4));
    const __m256i eighth = _mm256_add_epi16(high, _mm256_srli_epi16(low, 3));
    GrayGroup group;
    group.Quotient = _mm256_srli_epi16(_mm256_mulhi_epu16(eighth, _mm256_set1_epi16(static_cast<short>(33555))), 6);
    // One multiplication: the compiler would otherwise spell 1000 q out in
    // five shifts and adds.
    __m256i thousand = _mm256_set1_epi16(1000);
    __asm__("" : "+x"(thousand));
    group.Half = _mm256_cmpeq_epi16(_mm256_add_epi16(_mm256_slli_epi16(high, 3), low),
                                    _mm256_mullo_epi16(group.Quotient, thousand));
    return group;
}

// The exact halves of 32 pixels redone by the general road's rule (rare:
// about one colour in a thousand).
__attribute__((target("avx2"), noinline, cold)) void RedoHalvesAvx2(KUInt8 *out, const KUInt8 *in, __m256i first,
                                                                   __m256i second) {
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi16(first, second), 0xD8);
    RedoHalves(out, in, static_cast<unsigned>(_mm256_movemask_epi8(packed)));
}

// Converts 32 pixels from `in` into `out` (the input's 96 bytes are read
// exactly).
__attribute__((target("avx2"))) inline void Rgb24ToGray8Block(KUInt8 *out, const KUInt8 *in) {
    const GrayGroup first = Rgb24ToGray8Group(in);
    const GrayGroup second = Rgb24ToGray8Group(in + 48);
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(first.Quotient, second.Quotient), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), packed);
    const __m256i any = _mm256_or_si256(first.Half, second.Half);
    if (!_mm256_testz_si256(any, any)) RedoHalvesAvx2(out, in, first.Half, second.Half);
}

__attribute__((target("avx2"))) KUInt32 Rgb24ToGray8Avx2(KUInt8 *dst, const KUInt8 *rgb, KUInt32 count) {
    KUInt32 i = 0;
    for (; i + 32 <= count; i += 32) Rgb24ToGray8Block(dst + i, rgb + 3 * static_cast<std::size_t>(i));
    if (i < count) {
        // The rest through a padded copy.
        const KUInt32 n = count - i;
        alignas(32) KUInt8 in[3 * 32] = {};
        alignas(32) KUInt8 out[32];
        std::memcpy(in, rgb + 3 * static_cast<std::size_t>(i), 3 * static_cast<std::size_t>(n));
        Rgb24ToGray8Block(out, in);
        std::memcpy(dst + i, out, n);
        i = count;
    }
    return i;
}

// 32 pixels per round: each output lane is shuffled out of a 16-byte window
// of the input (lanes of the three outputs: pixels 0-5, 5-10 | 10-15, 16-21 |
// 21-26, 26-31).
__attribute__((target("avx2"))) KUInt32 Gray8ToRgb24Avx2(KUInt8 *rgb, const KUInt8 *gray, KUInt32 count) {
    const __m256i m01 = _mm256_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5,  //
                                         5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
    const __m256i m20 = _mm256_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15,  //
                                         0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
    const __m256i m12 = _mm256_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10,  //
                                         10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
    KUInt32 i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m256i g = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(gray + i));
        const __m256i low = _mm256_permute2x128_si256(g, g, 0x00);
        const __m256i high = _mm256_permute2x128_si256(g, g, 0x11);
        auto *out = reinterpret_cast<__m256i *>(rgb + 3 * static_cast<std::size_t>(i));
        _mm256_storeu_si256(out, _mm256_shuffle_epi8(low, m01));
        _mm256_storeu_si256(out + 1, _mm256_shuffle_epi8(g, m20));
        _mm256_storeu_si256(out + 2, _mm256_shuffle_epi8(high, m12));
    }
    return i;
}

// 24-bit RGB to gray with AVX-512 byte permutes, 32 pixels per block in
// 16-bit lanes. With x = 299 r + 587 g + 114 b + 500 split as
// x = 8 * (37 r + 73 g + 14 b + 62) + (3 r + 3 g + 2 b + 4), both parts fit
// in 16 bits and x / 8 (rounded down) is the first part plus the second
// divided by 8. For e = x / 8 below 2^15, P = e * 33555 holds the quotient
// e / 125 = x / 1000 in its bits 22 and up, and its low 22 bits stay below
// 33555 exactly when e is a multiple of 125. x is a multiple of 1000 (a
// luminance ending in one half) when, in addition, the second part is a
// multiple of 8.
struct GrayBlock {
    __m512i Quotient;  // 16-bit lanes
    __mmask32 Halves;
};

__attribute__((target("avx512bw,avx512vbmi"))) inline GrayBlock Rgb24ToGray8Avx512Block(const KUInt8 *in) {
    alignas(64) static const KUInt8 kRedGreen[64] = {
        0,  1,  3,  4,  6,  7,  9,  10, 12, 13, 15, 16, 18, 19, 21, 22, 24, 25, 27, 28, 30, 31,
        33, 34, 36, 37, 39, 40, 42, 43, 45, 46, 48, 49, 51, 52, 54, 55, 57, 58, 60, 61, 63, 64,
        66, 67, 69, 70, 72, 73, 75, 76, 78, 79, 81, 82, 84, 85, 87, 88, 90, 91, 93, 94};
    alignas(64) static const KUInt8 kBlue[64] = {
        2,  0, 5,  0, 8,  0, 11, 0, 14, 0, 17, 0, 20, 0, 23, 0, 26, 0, 29, 0, 32, 0,
        35, 0, 38, 0, 41, 0, 44, 0, 47, 0, 50, 0, 53, 0, 56, 0, 59, 0, 62, 0, 65, 0,
        68, 0, 71, 0, 74, 0, 77, 0, 80, 0, 83, 0, 86, 0, 89, 0, 92, 0, 95, 0};
    const __m512i first = _mm512_loadu_si512(in);
    const __m512i second = _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 64)));
    // (r, g) byte pairs, and (b, 0) pairs: the odd bytes zeroed.
    const __m512i redGreen = _mm512_permutex2var_epi8(first, _mm512_load_si512(kRedGreen), second);
    const __m512i blue =
        _mm512_maskz_permutex2var_epi8(0x5555555555555555ull, first, _mm512_load_si512(kBlue), second);
    const __m512i high = _mm512_add_epi16(
        _mm512_add_epi16(_mm512_maddubs_epi16(redGreen, _mm512_set1_epi16(73 << 8 | 37)),
                         _mm512_maddubs_epi16(blue, _mm512_set1_epi16(14))),
        _mm512_set1_epi16(62));
    const __m512i low = _mm512_add_epi16(_mm512_add_epi16(_mm512_maddubs_epi16(redGreen, _mm512_set1_epi16(3 << 8 | 3)),
                                                          _mm512_maddubs_epi16(blue, _mm512_set1_epi16(2))),
                                         _mm512_set1_epi16(4));
    const __m512i eighth = _mm512_add_epi16(high, _mm512_srli_epi16(low, 3));
    const __m512i productHigh = _mm512_mulhi_epu16(eighth, _mm512_set1_epi16(static_cast<short>(33555)));
    const __m512i productLow = _mm512_mullo_epi16(eighth, _mm512_set1_epi16(static_cast<short>(33555)));
    GrayBlock block;
    block.Quotient = _mm512_srli_epi16(productHigh, 6);
    const __mmask32 lowBitsClear = _mm512_testn_epi16_mask(productHigh, _mm512_set1_epi16(63)) &
                                   _mm512_testn_epi16_mask(low, _mm512_set1_epi16(7));
    block.Halves = _mm512_mask_cmplt_epu16_mask(lowBitsClear, productLow, _mm512_set1_epi16(static_cast<short>(33555)));
    return block;
}

// The quotients of two blocks as 64 bytes in pixel order.
__attribute__((target("avx512bw,avx512vbmi"))) inline void StoreQuotients(KUInt8 *out, __m512i first,
                                                                           __m512i second) {
    const __m512i packed = _mm512_packus_epi16(first, second);
    const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
    _mm512_storeu_si512(out, _mm512_maskz_permutexvar_epi64(0xFF, order, packed));
}

__attribute__((target("avx512bw,avx512vbmi"))) KUInt32 Rgb24ToGray8Avx512(KUInt8 *dst, const KUInt8 *rgb,
                                                                          KUInt32 count) {
    KUInt32 i = 0;
    for (; i + 64 <= count; i += 64) {
        const KUInt8 *in = rgb + 3 * static_cast<std::size_t>(i);
        const GrayBlock first = Rgb24ToGray8Avx512Block(in);
        const GrayBlock second = Rgb24ToGray8Avx512Block(in + 96);
        StoreQuotients(dst + i, first.Quotient, second.Quotient);
        if (first.Halves | second.Halves) {
            RedoHalves(dst + i, in, first.Halves);
            RedoHalves(dst + i + 32, in + 96, second.Halves);
        }
    }
    if (i < count) {
        // The rest through a padded copy, in at most two blocks.
        alignas(64) KUInt8 in[3 * 64] = {};
        alignas(64) KUInt8 out[64];
        const KUInt32 n = count - i;
        std::memcpy(in, rgb + 3 * static_cast<std::size_t>(i), 3 * static_cast<std::size_t>(n));
        const GrayBlock first = Rgb24ToGray8Avx512Block(in);
        const GrayBlock second = Rgb24ToGray8Avx512Block(in + 96);
        StoreQuotients(out, first.Quotient, second.Quotient);
        RedoHalves(out, in, first.Halves & (n >= 32 ? ~0u : (1u << n) - 1u));
        if (n > 32) RedoHalves(out + 32, in + 96, second.Halves & ((1u << (n - 32)) - 1u));
        std::memcpy(dst + i, out, n);
        i = count;
    }
    return i;
}

__attribute__((target("ssse3"))) KUInt32 Gray8ToRgb24Ssse3(KUInt8 *rgb, const KUInt8 *gray, KUInt32 count) {
    const __m128i m0 = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
    const __m128i m1 = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
    const __m128i m2 = _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
    KUInt32 i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i *>(gray + i));
        auto *out = reinterpret_cast<__m128i *>(rgb + 3 * static_cast<std::size_t>(i));
        _mm_storeu_si128(out, _mm_shuffle_epi8(g, m0));
        _mm_storeu_si128(out + 1, _mm_shuffle_epi8(g, m1));
        _mm_storeu_si128(out + 2, _mm_shuffle_epi8(g, m2));
    }
    return i;
}

// round(s / 257) for 16-bit s: with t = min(s + 128, 65535),
// (t - (t >> 8)) >> 8 (checked for every s).
inline __m128i Gray16Quotient(__m128i s) {
    const __m128i t = _mm_adds_epu16(s, _mm_set1_epi16(128));
    return _mm_srli_epi16(_mm_sub_epi16(t, _mm_srli_epi16(t, 8)), 8);
}

__attribute__((target("avx2"))) inline __m256i Gray16QuotientAvx2(__m256i s) {
    const __m256i t = _mm256_adds_epu16(s, _mm256_set1_epi16(128));
    return _mm256_srli_epi16(_mm256_sub_epi16(t, _mm256_srli_epi16(t, 8)), 8);
}

__attribute__((target("avx2"))) KUInt32 Gray16ToGray8Avx2(KUInt8 *dst, const KUInt8 *gray16, KUInt32 count) {
    KUInt32 i = 0;
    for (; i + 32 <= count; i += 32) {
        const auto *in = reinterpret_cast<const __m256i *>(gray16 + 2 * static_cast<std::size_t>(i));
        const __m256i low = Gray16QuotientAvx2(_mm256_loadu_si256(in));
        const __m256i high = Gray16QuotientAvx2(_mm256_loadu_si256(in + 1));
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + i), packed);
    }
    return i;
}

KUInt32 Gray16ToGray8Sse2(KUInt8 *dst, const KUInt8 *gray16, KUInt32 count) {
    KUInt32 i = 0;
    for (; i + 16 <= count; i += 16) {
        const auto *in = reinterpret_cast<const __m128i *>(gray16 + 2 * static_cast<std::size_t>(i));
        const __m128i low = Gray16Quotient(_mm_loadu_si128(in));
        const __m128i high = Gray16Quotient(_mm_loadu_si128(in + 1));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), _mm_packus_epi16(low, high));
    }
    return i;
}

}  // namespace

KUInt32 SimdRgb24ToGray8(KUInt8 *dst, const KUInt8 *rgb, KUInt32 count) {
    if (HasAvx512Vbmi()) return Rgb24ToGray8Avx512(dst, rgb, count);
    return HasAvx2() ? Rgb24ToGray8Avx2(dst, rgb, count) : 0;
}

KUInt32 SimdGray8ToRgb24(KUInt8 *rgb, const KUInt8 *gray, KUInt32 count) {
    if (HasAvx2()) {
        const KUInt32 done = Gray8ToRgb24Avx2(rgb, gray, count);
        return done + Gray8ToRgb24Ssse3(rgb + 3 * static_cast<std::size_t>(done), gray + done, count - done);
    }
    return HasSsse3() ? Gray8ToRgb24Ssse3(rgb, gray, count) : 0;
}

KUInt32 SimdGray16ToGray8(KUInt8 *dst, const KUInt8 *gray16, KUInt32 count) {
    const KUInt32 done = HasAvx2() ? Gray16ToGray8Avx2(dst, gray16, count) : 0;
    if (!HasSse2()) return done;
    return done + Gray16ToGray8Sse2(dst + done, gray16 + 2 * static_cast<std::size_t>(done), count - done);
}

int SimdLimit(int level) { return gSimdLimit.exchange(level); }

#else

int SimdLimit(int) { return kSimdNone; }
KUInt32 SimdRgb24ToGray8(KUInt8 *, const KUInt8 *, KUInt32) { return 0; }
KUInt32 SimdGray8ToRgb24(KUInt8 *, const KUInt8 *, KUInt32) { return 0; }
KUInt32 SimdGray16ToGray8(KUInt8 *, const KUInt8 *, KUInt32) { return 0; }

#endif

}  // namespace Vantor::Images::Internal

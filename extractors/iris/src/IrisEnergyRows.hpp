// Row kernels of the contour fit's edge energy (IrisBoundaryEnergy): each
// one does, for every pixel of a row, exactly the scalar operations written
// out in its fallback loop, in the same order and precision; on x86-64 four
// (or, in double precision, two) pixels go side by side in SSE2 lanes, which
// round every operation exactly as the scalar instructions do.
#ifndef K_IRIS_ENERGY_ROWS_HPP
#define K_IRIS_ENERGY_ROWS_HPP

#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace Vantor::Internal::Iris::IrisEnergyRows {

#if defined(__SSE2__)
// The lanes of the row loops, written once for four SSE2 lanes here and for
// eight AVX lanes in the contour fit (which inlines them into functions
// compiled for AVX): GCC vector types, whose operators are the scalar
// operations lane by lane. Vectors pass by reference only (a 32-byte vector
// by value would change a function's calling convention without AVX).
struct Lanes4 {
    static constexpr std::size_t Width = 4;
    typedef float Floats __attribute__((vector_size(16)));
    typedef int Ints __attribute__((vector_size(16)));
    static void Sqrt(Floats &x) { x = Floats(_mm_sqrt_ps(__m128(x))); }
};

struct Lanes8 {
    static constexpr std::size_t Width = 8;
    typedef float Floats __attribute__((vector_size(32)));
    typedef int Ints __attribute__((vector_size(32)));
    __attribute__((target("avx"))) static void Sqrt(Floats &x) { x = Floats(_mm256_sqrt_ps(__m256(x))); }
};

template <class V>
inline void Load(V &out, const float *from) {
    std::memcpy(&out, from, sizeof out);
}

template <class V>
inline void Store(float *to, const V &value) {
    std::memcpy(to, &value, sizeof value);
}

// Gradient's operations on the whole lane blocks of n pixels; returns the
// pixels done.
template <class L>
inline std::size_t GradientLanes(const float *up, const float *mid, const float *down, std::size_t n, float *energy,
                                 float *nx, float *ny) {
    using Floats = typename L::Floats;
    using Ints = typename L::Ints;
    std::size_t x = 0;
    for (; x + L::Width <= n; x += L::Width) {
        Floats d, u, r, l;
        Load(d, down + x);
        Load(u, up + x);
        Load(r, mid + x + 1);
        Load(l, mid + x - 1);
        const Floats gy = 0.5f * (d - u), gx = 0.5f * (r - l);
        Floats g = gx * gx + gy * gy;
        L::Sqrt(g);
        if (nx) {
            const Ints strong = g >= 0.001f;
            Store(nx + x, Floats(strong & Ints(gx / g)));
            Store(ny + x, Floats(strong & Ints(gy / g)));
            g = Floats(strong & Ints(g));
        }
        Store(energy + x, g);
    }
    return x;
}

// MinMax over the whole lane blocks of n values (none when n is below one
// block), folding the lanes into *lo and *hi; returns the values done.
template <class L>
inline std::size_t MinMaxLanes(const float *row, std::size_t n, float *lo, float *hi) {
    using Floats = typename L::Floats;
    if (n < L::Width) return 0;
    float l = *lo, h = *hi;
    Floats vl, vh;
    for (std::size_t k = 0; k < L::Width; ++k) {
        vl[k] = l;
        vh[k] = h;
    }
    std::size_t x = 0;
    for (; x + L::Width <= n; x += L::Width) {
        Floats v;
        Load(v, row + x);
        vl = v < vl ? v : vl;
        vh = v > vh ? v : vh;
    }
    for (std::size_t k = 0; k < L::Width; ++k) l = vl[k] < l ? vl[k] : l;
    for (std::size_t k = 0; k < L::Width; ++k) h = vh[k] > h ? vh[k] : h;
    *lo = l;
    *hi = h;
    return x;
}

// SigmoidArguments and SigmoidValues over the whole lane blocks of n values;
// each returns the values done.
template <class L>
inline std::size_t SigmoidArgumentsLanes(float *row, std::size_t n, float gain, float T, float S) {
    std::size_t x = 0;
    for (; x + L::Width <= n; x += L::Width) {
        typename L::Floats v;
        Load(v, row + x);
        Store(row + x, typename L::Floats(-(gain * (v - T) / S)));
    }
    return x;
}

template <class L>
inline std::size_t SigmoidValuesLanes(float *row, std::size_t n, float zero) {
    std::size_t x = 0;
    for (; x + L::Width <= n; x += L::Width) {
        typename L::Floats v;
        Load(v, row + x);
        Store(row + x, typename L::Floats(1.0f / (1.0f + v) - zero));
    }
    return x;
}
#endif

// Central-difference gradient of n pixels of a row of the image (mid; up and
// down the rows above and below, all pointing at the first pixel):
// g = sqrt(gx^2 + gy^2) with gx = 0.5 (right - left), gy = 0.5 (down - up).
// With directions (nx and ny not null): the unit gradient where g >= 0.001,
// else nx = ny = g = 0.
inline void Gradient(const float *up, const float *mid, const float *down, std::size_t n, float *energy, float *nx,
                     float *ny) {
    std::size_t x = 0;
#if defined(__SSE2__)
    x = GradientLanes<Lanes4>(up, mid, down, n, energy, nx, ny);
#endif
    for (; x < n; ++x) {
        const float gy = 0.5f * (down[x] - up[x]);
        const float gx = 0.5f * (mid[x + 1] - mid[x - 1]);
        float g = std::sqrt(gx * gx + gy * gy);
        if (nx) {
            if (g >= 0.001f) {
                nx[x] = gx / g;
                ny[x] = gy / g;
            } else {
                nx[x] = ny[x] = 0.0f;
                g = 0.0f;
            }
        }
        energy[x] = g;
    }
}

// Folds n values into the running minimum and maximum as
// lo = v < lo ? v : lo and hi = v > hi ? v : hi, value after value. (Over
// values that hold no -0 beside +0 the result does not depend on the order,
// not-a-number values never entering.)
inline void MinMax(const float *row, std::size_t n, float *lo, float *hi) {
    std::size_t x = 0;
#if defined(__SSE2__)
    x = MinMaxLanes<Lanes4>(row, n, lo, hi);
#endif
    float l = *lo, h = *hi;
    for (; x < n; ++x) {
        const float v = row[x];
        l = v < l ? v : l;
        h = v > h ? v : h;
    }
    *lo = l;
    *hi = h;
}

// Histogram bins of n magnitudes: int(0.5 + scale * double(v - lo) / range),
// truncated toward zero.
inline void Bins(const float *row, std::size_t n, float lo, double scale, double range, int *bins) {
    std::size_t x = 0;
#if defined(__SSE2__)
    const __m128 vlo = _mm_set1_ps(lo);
    const __m128d vscale = _mm_set1_pd(scale), vrange = _mm_set1_pd(range), vhalf = _mm_set1_pd(0.5);
    for (; x + 4 <= n; x += 4) {
        const __m128 d = _mm_sub_ps(_mm_loadu_ps(row + x), vlo);
        const __m128d d01 = _mm_cvtps_pd(d), d23 = _mm_cvtps_pd(_mm_movehl_ps(d, d));
        const __m128d b01 = _mm_add_pd(vhalf, _mm_div_pd(_mm_mul_pd(vscale, d01), vrange));
        const __m128d b23 = _mm_add_pd(vhalf, _mm_div_pd(_mm_mul_pd(vscale, d23), vrange));
        const __m128i i01 = _mm_cvttpd_epi32(b01), i23 = _mm_cvttpd_epi32(b23);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(bins + x), _mm_unpacklo_epi64(i01, i23));
    }
#endif
    for (; x < n; ++x) bins[x] = int(0.5 + scale * double(row[x] - lo) / range);
}

// The two halves of the sigmoid about T: first z = -(gain (v - T) / S) for
// every value (in place), then, once exp has replaced each z by exp(z),
// 1 / (1 + e) - zero.
inline void SigmoidArguments(float *row, std::size_t n, float gain, float T, float S) {
    std::size_t x = 0;
#if defined(__SSE2__)
    x = SigmoidArgumentsLanes<Lanes4>(row, n, gain, T, S);
#endif
    for (; x < n; ++x) row[x] = -(gain * (row[x] - T) / S);
}

inline void SigmoidValues(float *row, std::size_t n, float zero) {
    std::size_t x = 0;
#if defined(__SSE2__)
    x = SigmoidValuesLanes<Lanes4>(row, n, zero);
#endif
    for (; x < n; ++x) row[x] = 1.0f / (1.0f + row[x]) - zero;
}

}  // namespace Vantor::Internal::Iris::IrisEnergyRows

#endif

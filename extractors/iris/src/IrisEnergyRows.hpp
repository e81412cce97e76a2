// Row kernels of the contour fit's edge energy (IrisBoundaryEnergy): each
// one does, for every pixel of a row, exactly the scalar operations written
// out in its fallback loop, in the same order and precision; on x86-64 four
// (or, in double precision, two) pixels go side by side in SSE2 lanes, which
// round every operation exactly as the scalar instructions do.
#ifndef K_IRIS_ENERGY_ROWS_HPP
#define K_IRIS_ENERGY_ROWS_HPP

#include <cmath>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Vantor::Internal::Iris::IrisEnergyRows {

// Central-difference gradient of n pixels of a row of the image (mid; up and
// down the rows above and below, all pointing at the first pixel):
// g = sqrt(gx^2 + gy^2) with gx = 0.5 (right - left), gy = 0.5 (down - up).
// With directions (nx and ny not null): the unit gradient where g >= 0.001,
// else nx = ny = g = 0.
inline void Gradient(const float *up, const float *mid, const float *down, std::size_t n, float *energy, float *nx,
                     float *ny) {
    std::size_t x = 0;
#if defined(__SSE2__)
    const __m128 half = _mm_set1_ps(0.5f), least = _mm_set1_ps(0.001f);
    for (; x + 4 <= n; x += 4) {
        const __m128 gy = _mm_mul_ps(half, _mm_sub_ps(_mm_loadu_ps(down + x), _mm_loadu_ps(up + x)));
        const __m128 gx = _mm_mul_ps(half, _mm_sub_ps(_mm_loadu_ps(mid + x + 1), _mm_loadu_ps(mid + x - 1)));
        __m128 g = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(gx, gx), _mm_mul_ps(gy, gy)));
        if (nx) {
            const __m128 strong = _mm_cmpge_ps(g, least);
            _mm_storeu_ps(nx + x, _mm_and_ps(strong, _mm_div_ps(gx, g)));
            _mm_storeu_ps(ny + x, _mm_and_ps(strong, _mm_div_ps(gy, g)));
            g = _mm_and_ps(strong, g);
        }
        _mm_storeu_ps(energy + x, g);
    }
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
    float l = *lo, h = *hi;
    std::size_t x = 0;
#if defined(__SSE2__)
    if (n >= 4) {
        __m128 vl = _mm_set1_ps(l), vh = _mm_set1_ps(h);
        for (; x + 4 <= n; x += 4) {
            const __m128 v = _mm_loadu_ps(row + x);
            vl = _mm_min_ps(v, vl);  // v < lo ? v : lo
            vh = _mm_max_ps(v, vh);  // v > hi ? v : hi
        }
        float lanes[4];
        _mm_storeu_ps(lanes, vl);
        for (float v : lanes) l = v < l ? v : l;
        _mm_storeu_ps(lanes, vh);
        for (float v : lanes) h = v > h ? v : h;
    }
#endif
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
    const __m128 vgain = _mm_set1_ps(gain), vT = _mm_set1_ps(T), vS = _mm_set1_ps(S);
    const __m128 sign = _mm_set1_ps(-0.0f);
    for (; x + 4 <= n; x += 4) {
        const __m128 z = _mm_div_ps(_mm_mul_ps(vgain, _mm_sub_ps(_mm_loadu_ps(row + x), vT)), vS);
        _mm_storeu_ps(row + x, _mm_xor_ps(z, sign));
    }
#endif
    for (; x < n; ++x) row[x] = -(gain * (row[x] - T) / S);
}

inline void SigmoidValues(float *row, std::size_t n, float zero) {
    std::size_t x = 0;
#if defined(__SSE2__)
    const __m128 one = _mm_set1_ps(1.0f), vzero = _mm_set1_ps(zero);
    for (; x + 4 <= n; x += 4)
        _mm_storeu_ps(row + x, _mm_sub_ps(_mm_div_ps(one, _mm_add_ps(one, _mm_loadu_ps(row + x))), vzero));
#endif
    for (; x < n; ++x) row[x] = 1.0f / (1.0f + row[x]) - zero;
}

}  // namespace Vantor::Internal::Iris::IrisEnergyRows

#endif

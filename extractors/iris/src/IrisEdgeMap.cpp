// The eye engine's edge map; see IrisEdgeMap.hpp.
#include "IrisEdgeMap.hpp"

#include "IrisEngine.hpp"
#include "IrisEnergyRows.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#endif


namespace Vantor::Internal::Iris {

namespace {

constexpr double kPi = 3.14159265358979323846;
// The float nearest pi, which folds negative angles onto half a turn.
constexpr float kPiFloat = 3.1415927f;
// Largest Gaussian sigma accepted: its kernel already spans 60,001 pixels.
constexpr float kMaxSigma = 10000.0f;

// Kernel radius of a Gaussian: (int)(3 sigma + 0.5), 3 sigma in single
// precision and the addition in double.
int KernelRadius(float sigma) { return int(double(3.0f * sigma) + 0.5); }

// Degrees of a folded angle: 180 (angle / pi) in double.
double ToDegrees(float angle) { return 180.0 * (double(angle) / kPi); }

#if !defined(__SSE2__)
// Bilinear interpolation of a float map at (x, y) >= (0, 0), inside the map;
// the right and lower neighbours are clamped to the map (their weight is 0
// whenever they would lie outside it). fetch(i) gives the map's element i.
template <class Fetch>
double Bilinear(const Fetch &fetch, KUInt32 w, KUInt32 h, double x, double y) {
    const KUInt32 ix = KUInt32(x), iy = KUInt32(y);
    const double fx = x - ix, fy = y - iy;
    const KUInt32 ix1 = std::min(ix + 1, w - 1), iy1 = std::min(iy + 1, h - 1);
    const std::size_t row0 = std::size_t(iy) * w, row1 = std::size_t(iy1) * w;
    const float p00 = fetch(row0 + ix), p01 = fetch(row0 + ix1), p10 = fetch(row1 + ix), p11 = fetch(row1 + ix1);
    const double top = p00 + (double(p01) - p00) * fx;
    const double bottom = p10 + (double(p11) - p10) * fx;
    return top + (bottom - top) * fy;
}
#endif

// Bilinear interpolation at (x + dx, y - dy) and at (x - dx, y + dy), both
// inside the map, as Bilinear computes it (on x86-64 side by side in the
// two lanes of a pair of doubles, each lane rounding as the scalar code).
// fetch(i) gives the map's element i (the map in memory, or values made on
// demand).
template <class Fetch>
inline void BilinearPair(const Fetch &fetch, KUInt32 w, KUInt32 h, KUInt32 x, KUInt32 y, double dx, double dy,
                         double *ahead, double *behind) {
#if defined(__SSE2__)
    const __m128d px = _mm_set_pd(x - dx, x + dx), py = _mm_set_pd(y + dy, y - dy);
    const __m128i ixy = _mm_unpacklo_epi64(_mm_cvttpd_epi32(px), _mm_cvttpd_epi32(py));
    KInt32 cells[4];  // ix ahead, ix behind, iy ahead, iy behind
    _mm_storeu_si128(reinterpret_cast<__m128i *>(cells), ixy);
    const KUInt32 ixA = KUInt32(cells[0]), ixB = KUInt32(cells[1]), iyA = KUInt32(cells[2]), iyB = KUInt32(cells[3]);
    const __m128d fx = _mm_sub_pd(px, _mm_set_pd(double(ixB), double(ixA)));
    const __m128d fy = _mm_sub_pd(py, _mm_set_pd(double(iyB), double(iyA)));
    const KUInt32 ix1A = std::min(ixA + 1, w - 1), iy1A = std::min(iyA + 1, h - 1);
    const KUInt32 ix1B = std::min(ixB + 1, w - 1), iy1B = std::min(iyB + 1, h - 1);
    const std::size_t row0A = std::size_t(iyA) * w, row1A = std::size_t(iy1A) * w;
    const std::size_t row0B = std::size_t(iyB) * w, row1B = std::size_t(iy1B) * w;
    const __m128d p00 = _mm_set_pd(fetch(row0B + ixB), fetch(row0A + ixA));
    const __m128d p01 = _mm_set_pd(fetch(row0B + ix1B), fetch(row0A + ix1A));
    const __m128d p10 = _mm_set_pd(fetch(row1B + ixB), fetch(row1A + ixA));
    const __m128d p11 = _mm_set_pd(fetch(row1B + ix1B), fetch(row1A + ix1A));
    const __m128d top = _mm_add_pd(p00, _mm_mul_pd(_mm_sub_pd(p01, p00), fx));
    const __m128d bottom = _mm_add_pd(p10, _mm_mul_pd(_mm_sub_pd(p11, p10), fx));
    const __m128d value = _mm_add_pd(top, _mm_mul_pd(_mm_sub_pd(bottom, top), fy));
    _mm_storel_pd(ahead, value);
    _mm_storeh_pd(behind, value);
#else
    *ahead = Bilinear(fetch, w, h, x + dx, y - dy);
    *behind = Bilinear(fetch, w, h, x - dx, y + dy);
#endif
}

// The 3 x 3 central differences of n pixels of a row (up, mid and down point
// at the first pixel of the rows above, at and below it):
//   dx = 0.5 ((P(x+1,y+1) - P(x-1,y-1)) + (P(x+1,y-1) - P(x-1,y+1))) + (P(x+1,y) - P(x-1,y))
//   dy = 0.5 ((P(x+1,y+1) - P(x-1,y-1)) - (P(x+1,y-1) - P(x-1,y+1))) + (P(x,y+1) - P(x,y-1))
// and the magnitude sqrt(dx^2 + dy^2), 0 where dx is 0.
void GradientRow(const float *up, const float *mid, const float *down, std::size_t n, float *dxs, float *dys,
                 float *magnitudes) {
    std::size_t x = 0;
#if defined(__SSE2__)
    const __m128 half = _mm_set1_ps(0.5f), zero = _mm_setzero_ps();
    for (; x + 4 <= n; x += 4) {
        const __m128 diagonalA = _mm_sub_ps(_mm_loadu_ps(down + x + 1), _mm_loadu_ps(up + x - 1));
        const __m128 diagonalB = _mm_sub_ps(_mm_loadu_ps(up + x + 1), _mm_loadu_ps(down + x - 1));
        const __m128 dx = _mm_add_ps(_mm_mul_ps(half, _mm_add_ps(diagonalA, diagonalB)),
                                     _mm_sub_ps(_mm_loadu_ps(mid + x + 1), _mm_loadu_ps(mid + x - 1)));
        const __m128 dy = _mm_add_ps(_mm_mul_ps(half, _mm_sub_ps(diagonalA, diagonalB)),
                                     _mm_sub_ps(_mm_loadu_ps(down + x), _mm_loadu_ps(up + x)));
        const __m128 m = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)));
        _mm_storeu_ps(dxs + x, dx);
        _mm_storeu_ps(dys + x, dy);
        _mm_storeu_ps(magnitudes + x, _mm_andnot_ps(_mm_cmpeq_ps(dx, zero), m));
    }
#endif
    for (; x < n; ++x) {
        const float diagonalA = down[x + 1] - up[x - 1];
        const float diagonalB = up[x + 1] - down[x - 1];
        const float dx = 0.5f * (diagonalA + diagonalB) + (mid[x + 1] - mid[x - 1]);
        const float dy = 0.5f * (diagonalA - diagonalB) + (down[x] - up[x]);
        dxs[x] = dx;
        dys[x] = dy;
        magnitudes[x] = dx == 0.0f ? 0.0f : std::sqrt(dx * dx + dy * dy);
    }
}

// The directions of n raw angles: the angle folded onto half a turn (plus
// pi when negative) in degrees, 0 where dx is 0.
void DegreesRow(const float *raws, const float *dxs, std::size_t n, float *directions) {
    std::size_t x = 0;
#if defined(__SSE2__)
    const __m128d pi = _mm_set1_pd(kPi), degrees = _mm_set1_pd(180.0);
    const __m128 zero = _mm_setzero_ps(), halfTurn = _mm_set1_ps(kPiFloat);
    for (; x + 4 <= n; x += 4) {
        const __m128 raw = _mm_loadu_ps(raws + x);
        const __m128 negative = _mm_cmplt_ps(raw, zero);
        const __m128 folded = _mm_or_ps(_mm_and_ps(negative, _mm_add_ps(raw, halfTurn)), _mm_andnot_ps(negative, raw));
        const __m128d low = _mm_mul_pd(degrees, _mm_div_pd(_mm_cvtps_pd(folded), pi));
        const __m128d high = _mm_mul_pd(degrees, _mm_div_pd(_mm_cvtps_pd(_mm_movehl_ps(folded, folded)), pi));
        const __m128 value = _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
        _mm_storeu_ps(directions + x, _mm_andnot_ps(_mm_cmpeq_ps(_mm_loadu_ps(dxs + x), zero), value));
    }
#endif
    for (; x < n; ++x) {
        const float raw = raws[x];
        const float folded = raw < 0.0f ? raw + kPiFloat : raw;
        directions[x] = dxs[x] == 0.0f ? 0.0f : float(ToDegrees(folded));
    }
}

// The normalised Gaussian kernel k(i) = exp(-i^2 / sigma^2), i = -n..n, of
// length 2n + 1 (a single tap of 1 for n = 0).
KResult MakeGaussianKernel(float sigma, int n, IrisBuffer<float> &kernel) {
    const KResult result = kernel.Allocate(std::size_t(2 * n + 1));
    if (K_FAILED(result)) return result;
    if (n == 0) {
        kernel[0] = 1.0f;
        return 0;
    }
    const double s2 = double(sigma) * double(sigma);
    float sum = 0.0f;
    for (int i = -n; i <= n; ++i) {
        kernel[std::size_t(i + n)] = float(std::exp(-double(i) * double(i) / s2));
        sum += kernel[std::size_t(i + n)];
    }
    for (int i = 0; i <= 2 * n; ++i) kernel[std::size_t(i)] /= sum;
    return 0;
}

// Offsets one radius away along each whole degree, for the non-maximum
// suppression.
void SuppressionOffsets(float radius, double offsetX[181], double offsetY[181]) {
    for (int a = 0; a <= 180; ++a) {
        offsetX[a] = double(radius) * std::cos(kPi * a / 180.0);
        offsetY[a] = double(radius) * std::sin(kPi * a / 180.0);
    }
    offsetX[90] = 0.0;
    offsetY[180] = 0.0;
}

// The whole degree the suppression looks along for a direction d.
inline int SuppressionDegree(float d) { return d >= 0.0f ? (d < 180.0f ? int(d + 0.5f) : 180) : 0; }

// The smoothing of IrisComputeGradient into `smoothed` (cleared by the
// caller).
KResult SmoothForGradient(HKObject image, const IrisPixels &pixels, float sigma, float *smoothed) {
    const KUInt32 w = pixels.Width, h = pixels.Height;
    const std::size_t count = std::size_t(w) * h;
    KResult result = 0;
    const int n = KernelRadius(sigma);
    if (2 * n + 1 == 31) {
        // Six passes of the radius-2 box mean approximate the Gaussian of sigma 5.
        for (KUInt32 y = 0; y < h; ++y) {
            const KByte *row = pixels.Row(y);
            for (KUInt32 x = 0; x < w; ++x) smoothed[std::size_t(y) * w + x] = float(row[x]);
        }
        IrisBuffer<float> other;
        result = other.Allocate(count);
        if (K_FAILED(result)) return result;
        for (int pass = 0; pass < 3; ++pass) {
            result = IrisBoxMean(w, h, smoothed, other.Get(), 2);
            if (K_SUCCEEDED(result)) result = IrisBoxMean(w, h, other.Get(), smoothed, 2);
            if (K_FAILED(result)) return IrisPassOn(result);
        }
    } else {
        IrisBuffer<float> kernel;
        result = MakeGaussianKernel(sigma, n, kernel);
        if (K_SUCCEEDED(result)) result = IrisConvolveKernel2D(smoothed, image, kernel.Get(), 2 * n + 1);
        if (K_FAILED(result)) return IrisPassOn(result);
    }
    return 0;
}

// What IrisComputeGradient and IrisEdgeChain do first, once the outputs are
// known not to be null: sigma checked, the image's pixels and map size
// fetched, and the image smoothed into `smoothed`.
KResult StartGradient(HKObject image, float sigma, float *smoothed, IrisPixels *pixels, std::size_t *count) {
    if (!(sigma >= 0.0f && sigma <= kMaxSigma)) return IrisRecordCode(KE_Argument);
    if (KResult r = IrisGetPixels(image, pixels); K_FAILED(r)) return r;
    if (!IrisMapCount(pixels->Width, pixels->Height, count)) return IrisPassOn(IrisRecordCode(KE_Overflow));
    return SmoothForGradient(image, *pixels, sigma, smoothed);
}

}  // namespace

KResult IrisComputeGradient(HKObject image, float sigma, float *smoothed, float *magnitude, float *direction,
                            float *gx, float *rawAngle) {
    KErrorClear();
    if (!image || !smoothed || !magnitude || !direction) return IrisRecordCode(KE_ArgumentNull);
    IrisPixels pixels;
    std::size_t count;
    KResult result = StartGradient(image, sigma, smoothed, &pixels, &count);
    if (K_FAILED(result)) return result;
    const KUInt32 w = pixels.Width, h = pixels.Height;

    // The outputs are 0 on the border (and wherever gx is 0, below).
    auto clear = [&](std::size_t first, std::size_t n) {
        std::fill(magnitude + first, magnitude + first + n, 0.0f);
        std::fill(direction + first, direction + first + n, 0.0f);
        if (gx) std::fill(gx + first, gx + first + n, 0.0f);
        if (rawAngle) std::fill(rawAngle + first, rawAngle + first + n, 0.0f);
    };
    clear(0, w);
    if (h > 1) clear(std::size_t(h - 1) * w, w);
    for (KUInt32 y = 1; y + 1 < h; ++y) {
        clear(std::size_t(y) * w, 1);
        if (w > 1) clear(std::size_t(y) * w + w - 1, 1);
    }
    if (w < 3 || h < 3) return 0;

    // Central differences of the smoothed map, row by row: the
    //    derivatives and the magnitude, then the angles of the pixels whose
    //    gx is not 0, then their directions in degrees.
    IrisBuffer<float> rowMaps;
    result = rowMaps.Allocate(3 * std::size_t(w));
    if (K_FAILED(result)) return result;
    float *dxs = rowMaps.Get(), *dys = dxs + w, *raws = dys + w;
    const std::size_t inner = w - 2;  // pixels of a row from x = 1
    const float *P = smoothed;
    for (KUInt32 y = 1; y + 1 < h; ++y) {
        const float *up = P + std::size_t(y - 1) * w + 1;
        const float *mid = P + std::size_t(y) * w + 1;
        const float *down = P + std::size_t(y + 1) * w + 1;
        const std::size_t i0 = std::size_t(y) * w + 1;
        float *magnitudes = magnitude + i0, *directions = direction + i0;
        GradientRow(up, mid, down, inner, dxs, dys, magnitudes);
        for (std::size_t x = 0; x < inner; ++x)
            raws[x] = dxs[x] == 0.0f ? 0.0f : float(std::atan2(-double(dys[x]), double(dxs[x])));
        DegreesRow(raws, dxs, inner, directions);
        if (gx)
            for (std::size_t x = 0; x < inner; ++x) gx[i0 + x] = dxs[x] == 0.0f ? 0.0f : dxs[x];
        if (rawAngle) std::memcpy(rawAngle + i0, raws, inner * sizeof(float));
    }
    return 0;
}

namespace {
// The byte form of IrisClippedRowFloats, and whether it does anything here
// (below).
bool ClippedRowBytesAllowed();
long ClippedRowBytes(float *out, const KByte *rowOfTap0, std::ptrdiff_t stride, const float *kernel, long half, long i0,
                     long i1, float weights, long first, long end);
}  // namespace

KResult IrisConvolveKernel2D(float *destination, HKObject image, const float *kernel, int length) {
    if (!destination || !kernel) return IrisRecordCode(KE_ArgumentNull);
    if (length < 1 || length % 2 == 0) return IrisRecordCode(KE_Argument);
    IrisPixels pixels;
    KResult result = IrisGetPixels(image, &pixels);
    if (K_FAILED(result)) return result;
    const KUInt32 w = pixels.Width, h = pixels.Height;
    std::size_t count;
    if (!IrisMapCount(w, h, &count)) return IrisPassOn(IrisRecordCode(KE_Overflow));
    const long half = length / 2;
    const long lw = long(w), lh = long(h);
    auto isBorder = [&](long x, long y) { return x < half || x >= lw - half || y < half || y >= lh - half; };

    // Border pixels: weighted mean over the window clipped to the image.
    for (long y = 0; y < lh; ++y) {
        for (long x = 0; x < lw; ++x) {
            if (!isBorder(x, y)) {
                x = lw - half - 1;  // skip the interior of this row
                continue;
            }
            // The taps inside the image, in order.
            const long i0 = std::max(-half, -y), i1 = std::min(half, lh - 1 - y);
            const long j0 = std::max(-half, -x), j1 = std::min(half, lw - 1 - x);
            if (j0 == -half && x + half < lw && ClippedRowBytesAllowed()) {
                // A border row away from its ends: eight pixels at a time,
                // all with the weights of this one.
                float weights = 0.0f;
                for (long i = i0; i <= i1; ++i)
                    for (long j = -half; j <= half; ++j) weights += kernel[i + half] * kernel[j + half];
                const long done = ClippedRowBytes(destination + std::size_t(y) * w, pixels.Row(KUInt32(y + i0)),
                                                  std::ptrdiff_t(pixels.Stride), kernel, half, i0, i1, weights, x,
                                                  lw - half);
                if (done > x) {
                    x = done - 1;
                    continue;
                }
            }
            float sum = 0.0f, weights = 0.0f;
            for (long i = i0; i <= i1; ++i) {
                const KByte *row = pixels.Row(KUInt32(y + i));
                for (long j = j0; j <= j1; ++j) {
                    const float weight = kernel[i + half] * kernel[j + half];
                    sum += weight * float(row[x + j]);
                    weights += weight;
                }
            }
            destination[std::size_t(y) * w + std::size_t(x)] = sum / weights;
        }
    }
    if (lw - half <= half || lh - half <= half) return 0;  // no interior

    // Interior: rows into a scratch map (only its interior columns are
    // written and read), then columns added into the destination. Each
    // output's sum starts at 0 and takes the taps in order; the taps run in
    // the outer loop so that neighbouring outputs are summed side by side.
    IrisBuffer<float> scratch, pixelRow, sums;
    result = scratch.Allocate(count);
    if (K_SUCCEEDED(result)) result = pixelRow.Allocate(w);
    if (K_SUCCEEDED(result)) result = sums.Allocate(w);
    if (K_FAILED(result)) return result;
    const long inner = lw - 2 * half;  // interior columns
    float *acc = sums.Get();
    for (long y = 0; y < lh; ++y) {
        const KByte *row = pixels.Row(KUInt32(y));
        float *in = pixelRow.Get();
        for (long x = 0; x < lw; ++x) in[x] = float(row[x]);
        IrisWeightedRow(scratch.Get() + std::size_t(y) * w + std::size_t(half), in, 1, kernel, length,
                        std::size_t(inner));
    }
    for (long y = half; y < lh - half; ++y) {
        IrisWeightedRow(acc, scratch.Get() + std::size_t(y - half) * w + std::size_t(half), std::ptrdiff_t(w), kernel,
                        length, std::size_t(inner));
        float *out = destination + std::size_t(y) * w + std::size_t(half);
        for (long x = 0; x < inner; ++x) out[x] += acc[x];
    }
    return 0;
}

namespace {

#if defined(__SSE2__) && defined(__x86_64__)
#define K_IRIS_BOX_AVX 1
// The box mean's passes four columns (vertical) or four rows (horizontal) at
// a time with 256-bit vectors, where the processor has AVX: each lane does
// exactly the scalar operations of its column or row, in the same order, so
// the results are those of the narrower passes bit for bit.
std::atomic<bool> gBoxMeanAvxAllowed{true};

bool BoxMeanHasAvx() {
    static const bool has = __builtin_cpu_supports("avx");
    return has && gBoxMeanAvxAllowed.load(std::memory_order_relaxed);
}

// The column sums of a group of four output rows, columns 0 .. 4n - 1 (see
// BoxMeanRows); returns the first column not done.
// `last` holds lane 3 of every column row by row (the sums a group starts
// from), kept up to date here.
__attribute__((target("avx"))) long BoxColumnsAvx(double *lanes, double *last, long w, const float *const enter[4],
                                                 const float *const leave[4]) {
    long x = 0;
    for (; x + 4 <= w; x += 4) {
        double *column = lanes + 4 * x;
        __m256d c = _mm256_loadu_pd(last + x);
        __m256d sums[4];
        for (int k = 0; k < 4; ++k) {
            c = _mm256_sub_pd(_mm256_add_pd(c, _mm256_cvtps_pd(_mm_loadu_ps(enter[k] + x))),
                              _mm256_cvtps_pd(_mm_loadu_ps(leave[k] + x)));
            sums[k] = c;
        }
        _mm256_storeu_pd(last + x, c);
        // Lane j of sums[k] is row k of column x + j: transposed into columns.
        const __m256d t0 = _mm256_unpacklo_pd(sums[0], sums[1]), t1 = _mm256_unpackhi_pd(sums[0], sums[1]);
        const __m256d t2 = _mm256_unpacklo_pd(sums[2], sums[3]), t3 = _mm256_unpackhi_pd(sums[2], sums[3]);
        _mm256_storeu_pd(column, _mm256_permute2f128_pd(t0, t2, 0x20));
        _mm256_storeu_pd(column + 4, _mm256_permute2f128_pd(t1, t3, 0x20));
        _mm256_storeu_pd(column + 8, _mm256_permute2f128_pd(t0, t2, 0x31));
        _mm256_storeu_pd(column + 12, _mm256_permute2f128_pd(t1, t3, 0x31));
    }
    return x;
}

// The outputs of a group of four rows from their column sums (see
// BoxMeanRows).
// One output column of a group of four rows as the scalar loop takes it:
// the window's entering column added, then its leaving one subtracted, the
// mean in double.
__attribute__((target("avx"))) inline void BoxRowColumnAvx(const double *lanes, long w, long r, __m256d rowCounts,
                                                          float *const out[4], long x, __m256d &sum, long &cols) {
    if (x > 0 && x + r < w) {
        sum = _mm256_add_pd(sum, _mm256_loadu_pd(lanes + 4 * (x + r)));
        ++cols;
    }
    if (x > 0 && x - r - 1 >= 0) {
        sum = _mm256_sub_pd(sum, _mm256_loadu_pd(lanes + 4 * (x - r - 1)));
        --cols;
    }
    const __m128 mean = _mm256_cvtpd_ps(_mm256_div_pd(sum, _mm256_mul_pd(rowCounts, _mm256_set1_pd(double(cols)))));
    out[0][x] = _mm_cvtss_f32(mean);
    out[1][x] = _mm_cvtss_f32(_mm_shuffle_ps(mean, mean, 1));
    out[2][x] = _mm_cvtss_f32(_mm_shuffle_ps(mean, mean, 2));
    out[3][x] = _mm_cvtss_f32(_mm_shuffle_ps(mean, mean, 3));
}

__attribute__((target("avx"))) void BoxRowsAvx(const double *lanes, long w, long r, const double counts[4],
                                              float *const out[4]) {
    const long first = std::min(r, w - 1);
    const __m256d rowCounts = _mm256_loadu_pd(counts);
    __m256d sum = _mm256_setzero_pd();
    long cols = 0;
    for (long x = 0; x <= first; ++x, ++cols) sum = _mm256_add_pd(sum, _mm256_loadu_pd(lanes + 4 * x));
    long x = 0;
    // Up to the first column whose window enters and leaves a column.
    const long inner0 = std::max(1L, r + 1), inner1 = w - r - 1;  // inner columns, inclusive
    for (; x < std::min(inner0, w); ++x) BoxRowColumnAvx(lanes, w, r, rowCounts, out, x, sum, cols);
    if (x <= inner1) {
        // Inside, every step adds one column and subtracts one: the count of
        // columns, and so the divisor, stays as it is. Four columns at a
        // time, their means turned into four rows of four.
        const __m256d divisor = _mm256_mul_pd(rowCounts, _mm256_set1_pd(double(cols)));
        for (; x + 3 <= inner1; x += 4) {
            __m128 m[4];
            for (int j = 0; j < 4; ++j) {
                sum = _mm256_add_pd(sum, _mm256_loadu_pd(lanes + 4 * (x + j + r)));
                sum = _mm256_sub_pd(sum, _mm256_loadu_pd(lanes + 4 * (x + j - r - 1)));
                m[j] = _mm256_cvtpd_ps(_mm256_div_pd(sum, divisor));
            }
            _MM_TRANSPOSE4_PS(m[0], m[1], m[2], m[3]);
            for (int k = 0; k < 4; ++k) _mm_storeu_ps(out[k] + x, m[k]);
        }
    }
    for (; x < w; ++x) BoxRowColumnAvx(lanes, w, r, rowCounts, out, x, sum, cols);
}

// Eight outputs of a convolution row at a time, each lane doing the scalar
// operations of its output in order.
__attribute__((target("avx"))) std::size_t WeightedRowAvx(float *out, const float *first, std::ptrdiff_t tapStep,
                                                          const float *kernel, int length, std::size_t n) {
    std::size_t x = 0;
    for (; x + 8 <= n; x += 8) {
        __m256 sum = _mm256_setzero_ps();
        const float *tap = first + x;
        for (int t = 0; t < length; ++t, tap += tapStep)
            sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_set1_ps(kernel[t]), _mm256_loadu_ps(tap)));
        _mm256_storeu_ps(out + x, sum);
    }
    return x;
}

// Eight outputs of a clipped border row at a time (see IrisClippedRowFloats),
// from floats or from bytes, where the processor has AVX2; each lane does the
// scalar operations of its output in order.
template <class Load>
__attribute__((target("avx2"))) inline long ClippedRowAvx(float *out, const Load &load, const float *kernel, long half, long i0, long i1,
                          float weights, long first, long end) {
    long x = first;
    for (; x + 8 <= end; x += 8) {
        __m256 sum = _mm256_setzero_ps();
        for (long i = i0; i <= i1; ++i)
            for (long j = -half; j <= half; ++j) {
                const __m256 weight = _mm256_set1_ps(kernel[i + half] * kernel[j + half]);
                sum = _mm256_add_ps(sum, _mm256_mul_ps(weight, load(i - i0, x + j)));
            }
        _mm256_storeu_ps(out + x, _mm256_div_ps(sum, _mm256_set1_ps(weights)));
    }
    return x;
}

__attribute__((target("avx2"))) long ClippedRowFloatsAvx(float *out, const float *rowOfTap0, std::ptrdiff_t stride,
                                                         const float *kernel, long half, long i0, long i1,
                                                         float weights, long first, long end) {
    auto load = [rowOfTap0, stride](long row, long x) __attribute__((target("avx2"))) {
        return _mm256_loadu_ps(rowOfTap0 + row * stride + x);
    };
    return ClippedRowAvx(out, load, kernel, half, i0, i1, weights, first, end);
}

bool ClippedRowHasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has && gBoxMeanAvxAllowed.load(std::memory_order_relaxed);
}

__attribute__((target("avx2"))) long ClippedRowBytesAvx2(float *out, const KByte *rowOfTap0, std::ptrdiff_t stride,
                                                        const float *kernel, long half, long i0, long i1,
                                                        float weights, long first, long end) {
    auto load = [rowOfTap0, stride](long row, long x) __attribute__((target("avx2"))) {
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(rowOfTap0 + row * stride + x));
        return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
    };
    return ClippedRowAvx(out, load, kernel, half, i0, i1, weights, first, end);
}
#endif

// The box mean's pass over the rows. `lanes` has room for 4 w doubles, `last`
// for w (lane 3 of each column, row by row, for the AVX pass),
// `spare` for w floats and `zeros` holds w zeros. Every output is the row's
// running sum of column sums divided by the number of pixels in its window,
// the column sums running down the rows and each sum added and subtracted in
// order.
void BoxMeanRows(const float *src, float *dst, long w, long h, long r, double *lanes, double *last, float *spare,
                 const float *zeros) {
    // Lane k of column x holds the column sum of output row y + k of the
    // current group of four rows; the sums start as those of the first
    // window, in lane 3 (the state a group starts from). A column sum starts
    // at +0 and so never becomes -0: adding or subtracting a zero leaves it
    // as it is, and rows that neither enter nor leave a window count as rows
    // of zeros below.
    for (long x = 0; x < w; ++x) lanes[4 * x + 3] = 0.0;
    long rows = 0;  // rows inside the window
    for (long y = 0; y <= std::min(r, h - 1); ++y, ++rows) {
        const float *row = src + std::size_t(y) * std::size_t(w);
        for (long x = 0; x < w; ++x) lanes[4 * x + 3] += double(row[x]);
    }
    for (long x = 0; x < w; ++x) last[x] = lanes[4 * x + 3];
    for (long y = 0; y < h; y += 4) {
        // The rows entering and leaving the window of each row of the group;
        // rows past the last one repeat its sums and write to `spare`.
        const float *enter[4], *leave[4];
        double counts[4];
        float *out[4];
        for (int k = 0; k < 4; ++k) {
            const long yk = y + k;
            enter[k] = leave[k] = zeros;
            if (yk < h) {
                if (yk > 0 && yk + r < h) {
                    enter[k] = src + std::size_t(yk + r) * std::size_t(w);
                    ++rows;
                }
                if (yk > 0 && yk - r - 1 >= 0) {
                    leave[k] = src + std::size_t(yk - r - 1) * std::size_t(w);
                    --rows;
                }
            }
            counts[k] = double(rows);
            out[k] = yk < h ? dst + std::size_t(yk) * std::size_t(w) : spare;
        }
        long x = 0;
#if defined(K_IRIS_BOX_AVX)
        const bool avx = BoxMeanHasAvx();
        if (avx) x = BoxColumnsAvx(lanes, last, w, enter, leave);
#endif
#if defined(__SSE2__)
        // Two columns at a time, then their four lanes put side by side.
        auto pair = [](const float *row) {
            return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(row))));
        };
        for (; x + 2 <= w; x += 2) {
            double *column = lanes + 4 * x;
            __m128d c = _mm_set_pd(column[7], column[3]);
            __m128d sums[4];
            for (int k = 0; k < 4; ++k) {
                c = _mm_sub_pd(_mm_add_pd(c, pair(enter[k] + x)), pair(leave[k] + x));
                sums[k] = c;
            }
            _mm_storeu_pd(column, _mm_unpacklo_pd(sums[0], sums[1]));
            _mm_storeu_pd(column + 2, _mm_unpacklo_pd(sums[2], sums[3]));
            _mm_storeu_pd(column + 4, _mm_unpackhi_pd(sums[0], sums[1]));
            _mm_storeu_pd(column + 6, _mm_unpackhi_pd(sums[2], sums[3]));
        }
#endif
        for (; x < w; ++x) {
            double *column = lanes + 4 * x;
            double c = column[3];
            for (int k = 0; k < 4; ++k) {
                c = (c + double(enter[k][x])) - double(leave[k][x]);
                column[k] = c;
            }
        }
#if defined(K_IRIS_BOX_AVX)
        if (avx) {
            BoxRowsAvx(lanes, w, r, counts, out);
            continue;
        }
#endif
        const long first = std::min(r, w - 1);  // last column of the first window
#if defined(__SSE2__)
        // Lanes 0-1 and 2-3 side by side: each lane performs exactly the
        // scalar operations of its row, and four independent sums keep the
        // adder and the divider busy.
        const __m128d counts01 = _mm_loadu_pd(counts), counts23 = _mm_loadu_pd(counts + 2);
        __m128d sum01 = _mm_setzero_pd(), sum23 = _mm_setzero_pd();
        long cols = 0;
        for (long x = 0; x <= first; ++x, ++cols) {
            sum01 = _mm_add_pd(sum01, _mm_loadu_pd(lanes + 4 * x));
            sum23 = _mm_add_pd(sum23, _mm_loadu_pd(lanes + 4 * x + 2));
        }
        for (long x = 0; x < w; ++x) {
            if (x > 0 && x + r < w) {
                sum01 = _mm_add_pd(sum01, _mm_loadu_pd(lanes + 4 * (x + r)));
                sum23 = _mm_add_pd(sum23, _mm_loadu_pd(lanes + 4 * (x + r) + 2));
                ++cols;
            }
            if (x > 0 && x - r - 1 >= 0) {
                sum01 = _mm_sub_pd(sum01, _mm_loadu_pd(lanes + 4 * (x - r - 1)));
                sum23 = _mm_sub_pd(sum23, _mm_loadu_pd(lanes + 4 * (x - r - 1) + 2));
                --cols;
            }
            const __m128d c = _mm_set1_pd(double(cols));
            const __m128 mean01 = _mm_cvtpd_ps(_mm_div_pd(sum01, _mm_mul_pd(counts01, c)));
            const __m128 mean23 = _mm_cvtpd_ps(_mm_div_pd(sum23, _mm_mul_pd(counts23, c)));
            out[0][x] = _mm_cvtss_f32(mean01);
            out[1][x] = _mm_cvtss_f32(_mm_shuffle_ps(mean01, mean01, 1));
            out[2][x] = _mm_cvtss_f32(mean23);
            out[3][x] = _mm_cvtss_f32(_mm_shuffle_ps(mean23, mean23, 1));
        }
#else
        for (int k = 0; k < 4; ++k) {
            double sum = 0.0;
            long cols = 0;
            for (long x = 0; x <= first; ++x, ++cols) sum += lanes[4 * x + k];
            for (long x = 0; x < w; ++x) {
                if (x > 0 && x + r < w) {
                    sum += lanes[4 * (x + r) + k];
                    ++cols;
                }
                if (x > 0 && x - r - 1 >= 0) {
                    sum -= lanes[4 * (x - r - 1) + k];
                    --cols;
                }
                out[k][x] = float(sum / (counts[k] * double(cols)));
            }
        }
#endif
    }
}

}  // namespace

void IrisWeightedRow(float *out, const float *first, std::ptrdiff_t tapStep, const float *kernel, int length,
                     std::size_t n) {
    std::size_t x = 0;
#if defined(K_IRIS_BOX_AVX)
    if (BoxMeanHasAvx()) x = WeightedRowAvx(out, first, tapStep, kernel, length, n);
#endif
    for (std::size_t i = x; i < n; ++i) out[i] = 0.0f;
    for (int t = 0; t < length; ++t) {
        const float k = kernel[t];
        const float *tap = first + std::ptrdiff_t(t) * tapStep;
        for (std::size_t i = x; i < n; ++i) out[i] += k * tap[i];
    }
}

long IrisClippedRowFloats(float *out, const float *rowOfTap0, std::ptrdiff_t stride, const float *kernel, long half,
                          long i0, long i1, float weights, long first, long end) {
#if defined(K_IRIS_BOX_AVX)
    if (ClippedRowHasAvx2())
        return ClippedRowFloatsAvx(out, rowOfTap0, stride, kernel, half, i0, i1, weights, first, end);
#endif
    (void)out, (void)rowOfTap0, (void)stride, (void)kernel, (void)half, (void)i0, (void)i1, (void)weights, (void)end;
    return first;
}

namespace {

bool ClippedRowBytesAllowed() {
#if defined(K_IRIS_BOX_AVX)
    return ClippedRowHasAvx2();
#else
    return false;
#endif
}

long ClippedRowBytes(float *out, const KByte *rowOfTap0, std::ptrdiff_t stride, const float *kernel, long half, long i0,
                     long i1, float weights, long first, long end) {
#if defined(K_IRIS_BOX_AVX)
    if (ClippedRowHasAvx2())
        return ClippedRowBytesAvx2(out, rowOfTap0, stride, kernel, half, i0, i1, weights, first, end);
#endif
    (void)out, (void)rowOfTap0, (void)stride, (void)kernel, (void)half, (void)i0, (void)i1, (void)weights, (void)end;
    return first;
}

}  // namespace

bool IrisBoxMeanAllowAvx(bool allow) {
#if defined(K_IRIS_BOX_AVX)
    return gBoxMeanAvxAllowed.exchange(allow);
#else
    (void)allow;
    return false;
#endif
}

KResult IrisBoxMean(KUInt32 width, KUInt32 height, const float *src, float *dst, int radius) {
    KErrorClear();
    if (!src || !dst) return IrisRecordCode(KE_ArgumentNull);
    if (radius < 0 || src == dst) return IrisRecordCode(KE_Argument);
    if (width == 0 || height == 0) return 0;
    std::size_t count;
    if (!IrisMapCount(width, height, &count)) return IrisPassOn(IrisRecordCode(KE_Overflow));
    IrisBuffer<double> lanes;      // the column sums of four rows side by side, then those of the last row
    IrisBuffer<float> spare, zeros;  // the outputs of rows past the last one; a row of zeros
    KResult result = lanes.Allocate(5 * std::size_t(width));
    if (K_SUCCEEDED(result)) result = spare.Allocate(width);
    if (K_SUCCEEDED(result)) result = zeros.AllocateZeroed(width);
    if (K_FAILED(result)) return result;
    BoxMeanRows(src, dst, long(width), long(height), radius, lanes.Get(), lanes.Get() + 4 * std::size_t(width),
                spare.Get(), zeros.Get());
    return 0;
}

KResult IrisDilate(KUInt32 width, KUInt32 height, KByte *map, int radius) {
    KErrorClear();
    if (!map) return IrisRecordCode(KE_ArgumentNull);
    if (radius < 0) return IrisRecordCode(KE_Argument);
    if (width == 0 || height == 0) return 0;
    std::size_t count;
    if (!IrisMapCount(width, height, &count)) return IrisPassOn(IrisRecordCode(KE_Overflow));
    IrisBuffer<KUInt32> columns;  // set pixels per column over the rows of the window
    IrisBuffer<KByte> out;
    KResult result = columns.AllocateZeroed(width);
    if (K_SUCCEEDED(result)) result = out.Allocate(count);
    if (K_FAILED(result)) return result;
    const long w = long(width), h = long(height), r = radius;
    constexpr long kShortReach = 8;
    if (r <= kShortReach) {
        // Small windows: the OR of the 2 r + 1 rows of each output row's
        // window, then the OR of 2 r + 1 shifts of it along a row padded with
        // r clear bytes on each side; byte operations only.
        IrisBuffer<KByte> padded;
        if (KResult failed = padded.AllocateZeroed(std::size_t(w + 2 * r)); K_FAILED(failed)) return failed;
        KByte *any = padded.Get() + r;
        for (long y = 0; y < h; ++y) {
            const long y0 = std::max(0L, y - r), y1 = std::min(h - 1, y + r);
            std::memcpy(any, map + std::size_t(y0) * width, std::size_t(w));
            for (long yy = y0 + 1; yy <= y1; ++yy) {
                const KByte *row = map + std::size_t(yy) * width;
                for (long x = 0; x < w; ++x) any[x] |= row[x];
            }
            KByte *row = out.Get() + std::size_t(y) * width;
            std::memcpy(row, padded.Get(), std::size_t(w));
            for (long k = 1; k <= 2 * r; ++k) {
                const KByte *shifted = padded.Get() + k;
                for (long x = 0; x < w; ++x) row[x] |= shifted[x];
            }
            for (long x = 0; x < w; ++x) row[x] = row[x] ? 255 : 0;
        }
        std::memcpy(map, out.Get(), count);
        return 0;
    }
    // Larger windows: set pixels counted per column, without a branch per
    // pixel.
    KUInt32 *counts = columns.Get();
    auto addRow = [&](long y) {
        const KByte *row = map + std::size_t(y) * width;
        for (long x = 0; x < w; ++x) counts[x] += KUInt32(row[x] != 0);
    };
    auto subtractRow = [&](long y) {
        const KByte *row = map + std::size_t(y) * width;
        for (long x = 0; x < w; ++x) counts[x] -= KUInt32(row[x] != 0);
    };
    for (long y = 0; y <= std::min(r, h - 1); ++y) addRow(y);
    for (long y = 0; y < h; ++y) {
        if (y > 0) {
            if (y + r < h) addRow(y + r);
            if (y - r - 1 >= 0) subtractRow(y - r - 1);
        }
        KUInt32 sum = 0;
        for (long x = 0; x <= std::min(r, w - 1); ++x) sum += columns[std::size_t(x)];
        KByte *row = out.Get() + std::size_t(y) * width;
        for (long x = 0; x < w; ++x) {
            if (x > 0) {
                if (x + r < w) sum += columns[std::size_t(x + r)];
                if (x - r - 1 >= 0) sum -= columns[std::size_t(x - r - 1)];
            }
            row[x] = sum ? 255 : 0;
        }
    }
    std::memcpy(map, out.Get(), count);
    return 0;
}

KResult IrisGammaNormalize(HKObject image, float *map, float gamma) {
    if (!map) return IrisRecordCode(KE_ArgumentNull);
    if (!(gamma > 0.0f && std::isfinite(gamma))) return IrisRecordCode(KE_Argument);
    IrisPixels pixels;
    const KResult result = IrisGetPixels(image, &pixels);
    if (K_FAILED(result)) return result;
    std::size_t count;
    if (!IrisMapCount(pixels.Width, pixels.Height, &count)) return IrisPassOn(IrisRecordCode(KE_Overflow));
    if (count == 0) return 0;
    const auto [lo, hi] = std::minmax_element(map, map + count);
    const float min = *lo, max = *hi;
    if (!(max > min)) {
        // A constant map has no edges: all 0.
        std::fill(map, map + count, 0.0f);
        return 0;
    }
    const float scale = 1.0f / (max - min);
    const double exponent = 1.0 / double(gamma);
    for (std::size_t i = 0; i < count; ++i) map[i] = float(std::pow(double((map[i] - min) * scale), exponent));
    return 0;
}

KResult IrisSuppressNonMaxima(HKObject image, float *magnitude, const float *direction, float radius) {
    KErrorClear();
    if (!magnitude || !direction) return IrisRecordCode(KE_ArgumentNull);
    if (!(radius > 0.0f && radius <= 65535.0f)) return IrisRecordCode(KE_Argument);
    IrisPixels pixels;
    KResult result = IrisGetPixels(image, &pixels);
    if (K_FAILED(result)) return result;
    const KUInt32 w = pixels.Width, h = pixels.Height;
    std::size_t count;
    if (!IrisMapCount(w, h, &count)) return IrisPassOn(IrisRecordCode(KE_Overflow));

    double offsetX[181], offsetY[181];
    SuppressionOffsets(radius, offsetX, offsetY);

    IrisBuffer<float> kept;
    result = kept.AllocateZeroed(count);
    if (K_FAILED(result)) return result;

    // Compare every inner pixel with its two neighbours along the gradient.
    const KUInt32 R = KUInt32(std::ceil(radius));
    for (KUInt32 y = R; y + R < h; ++y) {
        KByte *row = pixels.Row(y);
        for (KUInt32 x = R; x + R < w; ++x) {
            const std::size_t i = std::size_t(y) * w + x;
            const float M = magnitude[i];
            const float d = direction[i];
            const int a = SuppressionDegree(d);
            double ahead, behind;
            BilinearPair([magnitude](std::size_t k) { return magnitude[k]; }, w, h, x, y, offsetX[a], offsetY[a], &ahead,
                         &behind);
            // Written without a branch on the outcome, which follows the
            // image and cannot be predicted: a suppressed pixel gets byte 0
            // and keeps the cleared magnitude 0.
            const bool survives = !(ahead >= M || behind >= M);
            const double strength = 255.0 * double(M);
            // int(strength) only where 0 < strength < 255 (else 0 is converted).
            const double inRange = strength > 0.0 && strength < 255.0 ? strength : 0.0;
            const KByte value = strength < 255.0 ? KByte(int(inRange)) : KByte(255);
            row[x] = survives ? value : KByte(0);
            kept[i] = survives ? M : kept[i];
        }
    }
    // Only the survivors keep their magnitude.
    std::memcpy(magnitude, kept.Get(), count * sizeof(float));
    return 0;
}

KResult IrisHysteresisThreshold(HKObject image, float *magnitude, float low, float high) {
    KErrorClear();
    if (!(low >= 0.0f && high >= 0.0f && low <= high)) return IrisRecordCode(KE_Argument);
    if (!magnitude) return IrisRecordCode(KE_ArgumentNull);
    IrisPixels pixels;
    KResult result = IrisGetPixels(image, &pixels);
    if (K_FAILED(result)) return result;
    const KUInt32 w = pixels.Width, h = pixels.Height;
    std::size_t count;
    if (!IrisMapCount(w, h, &count)) return IrisPassOn(IrisRecordCode(KE_Overflow));

    IrisBuffer<KByte> marked;
    IrisBuffer<KUInt32> stack;  // every pixel is pushed at most once
    result = marked.AllocateZeroed(count);
    if (K_SUCCEEDED(result)) result = stack.Allocate(count);
    if (K_FAILED(result)) return result;

    // Border pixels never start or join an edge.
    for (KUInt32 x = 0; x < w; ++x) {
        magnitude[x] = 0.0f;
        magnitude[std::size_t(h - 1) * w + x] = 0.0f;
    }
    for (KUInt32 y = 0; y < h; ++y) {
        magnitude[std::size_t(y) * w] = 0.0f;
        magnitude[std::size_t(y) * w + w - 1] = 0.0f;
    }

    // Seeds.
    std::size_t top = 0;
    for (std::size_t i = 0; i < count; ++i)
        if (magnitude[i] > high) {
            marked[i] = 1;
            stack[top++] = KUInt32(i);
        }
    // 8-connected growth above low (border pixels are 0, so no neighbour
    //    of a stacked pixel lies outside the map).
    const long stride = long(w);
    const long neighbours[8] = {-stride - 1, -stride, -stride + 1, -1, 1, stride - 1, stride, stride + 1};
    while (top > 0) {
        const long i = long(stack[--top]);
        for (long offset : neighbours) {
            const std::size_t j = std::size_t(i + offset);
            if (!marked[j] && magnitude[j] > low) {
                marked[j] = 1;
                stack[top++] = KUInt32(j);
            }
        }
    }
    // The edge image.
    for (KUInt32 y = 0; y < h; ++y) {
        KByte *row = pixels.Row(y);
        const KByte *m = marked.Get() + std::size_t(y) * w;
        for (KUInt32 x = 0; x < w; ++x) row[x] = m[x] ? 255 : 0;
    }
    return 0;
}

KResult IrisPruneEdgesBySide(HKObject edgeImage, const float *gx, int centerColumn) {
    KErrorClear();
    if (!gx) return IrisRecordCode(KE_ArgumentNull);
    IrisPixels pixels;
    const KResult result = IrisGetPixels(edgeImage, &pixels);
    if (K_FAILED(result)) return result;
    for (KUInt32 y = 0; y < pixels.Height; ++y) {
        KByte *row = pixels.Row(y);
        const float *g = gx + std::size_t(y) * pixels.Width;
        const long end = long(pixels.Width);
        for (long x = IrisNextSet(row, 0, end); x < end; x = IrisNextSet(row, x + 1, end)) {
            const bool left = long(x) < long(centerColumn);
            if ((left && g[x] > 0.0f) || (!left && g[x] < 0.0f)) row[x] = 0;
        }
    }
    return 0;
}

KResult IrisPruneEdgesByDirection(HKObject edgeImage, const float *direction, double cx, double cy,
                                  double largestDeviation) {
    KErrorClear();
    if (!direction) return IrisRecordCode(KE_ArgumentNull);
    IrisPixels pixels;
    const KResult result = IrisGetPixels(edgeImage, &pixels);
    if (K_FAILED(result)) return result;
    for (KUInt32 y = 0; y < pixels.Height; ++y) {
        KByte *row = pixels.Row(y);
        const float *d = direction + std::size_t(y) * pixels.Width;
        const long end = long(pixels.Width);
        for (long x = IrisNextSet(row, 0, end); x < end; x = IrisNextSet(row, x + 1, end)) {
            float radial = float(std::atan2(cy - double(y), double(x) - cx));
            if (radial < 0.0f) radial += kPiFloat;
            if (std::fabs(ToDegrees(radial) - double(d[x])) > largestDeviation) row[x] = 0;
        }
    }
    return 0;
}

KResult IrisEdgeChain(HKObject image, float sigma, float gamma, float radius, float low, float high, float *smoothed,
                      float *direction, float *gx, float *rawAngle) {
    KErrorClear();
    if (!image || !smoothed || !direction || !gx || !rawAngle) return IrisRecordCode(KE_ArgumentNull);
    if (!(gamma > 0.0f && std::isfinite(gamma))) return IrisRecordCode(KE_Argument);
    if (!(radius > 0.0f && radius <= 65535.0f)) return IrisRecordCode(KE_Argument);
    if (!(low >= 0.0f && high >= 0.0f && low <= high)) return IrisRecordCode(KE_Argument);
    IrisPixels pixels;
    std::size_t count;
    KResult result = StartGradient(image, sigma, smoothed, &pixels, &count);
    if (K_FAILED(result)) return result;
    const KUInt32 w = pixels.Width, h = pixels.Height;

    // The gradient everywhere: gx and the magnitude (0 on the border and
    // where gx is 0), gy kept for the angles made on demand below.
    // state: 1 for a survivor of the suppression above low, 2 once it is
    // part of an edge, else 0.
    IrisBuffer<float> magnitude, gy, gammaValues;
    IrisBuffer<KByte> state;
    IrisBuffer<KUInt32> stack, survivors;
    result = magnitude.Allocate(count);
    if (K_SUCCEEDED(result)) result = gy.Allocate(count);
    if (K_SUCCEEDED(result)) result = gammaValues.Allocate(count);
    if (K_SUCCEEDED(result)) result = state.AllocateZeroed(count);
    if (K_SUCCEEDED(result)) result = stack.Allocate(count);
    if (K_SUCCEEDED(result)) result = survivors.Allocate(count);
    if (K_FAILED(result)) return result;
    std::fill(direction, direction + count, 0.0f);
    std::fill(rawAngle, rawAngle + count, 0.0f);
    // The border (every pixel when the map is narrower than 3) is 0; the
    // rows below write the rest.
    const bool inner = w >= 3 && h >= 3;
    for (KUInt32 y = 0; y < h; ++y) {
        const std::size_t row = std::size_t(y) * w;
        if (!inner || y == 0 || y + 1 == h) {
            std::fill(gx + row, gx + row + w, 0.0f);
            std::fill(magnitude.Get() + row, magnitude.Get() + row + w, 0.0f);
        } else {
            gx[row] = gx[row + w - 1] = 0.0f;
            magnitude[row] = magnitude[row + w - 1] = 0.0f;
        }
    }
    if (inner) {
        const std::size_t inner = w - 2;
        for (KUInt32 y = 1; y + 1 < h; ++y) {
            const std::size_t i0 = std::size_t(y) * w + 1;
            const float *mid = smoothed + i0;
            float *dxs = gx + i0;
            GradientRow(mid - w, mid, mid + w, inner, dxs, gy.Get() + i0, magnitude.Get() + i0);
            for (std::size_t x = 0; x < inner; ++x) dxs[x] = dxs[x] == 0.0f ? 0.0f : dxs[x];
        }
    }

    // Gamma normalisation, on demand: gammaOf(i) is the value
    // IrisGammaNormalize gives pixel i.
    const float *m = magnitude.Get();
    // (The magnitudes hold neither -0 nor a NaN: the order of the folds
    // does not matter.)
    float min = m[0], max = m[0];
    IrisEnergyRows::MinMax(m, count, &min, &max);
    std::size_t survivorCount = 0, seedCount = 0;
    KUInt32 *seeds = stack.Get();  // the seeds start the stack
    if (max > min) {
        const float scale = 1.0f / (max - min);
        const double exponent = 1.0 / double(gamma);
        auto gammaOf = [&](std::size_t i) { return float(std::pow(double((m[i] - min) * scale), exponent)); };
        // Normalised magnitudes below `cut` give gamma values of at most low:
        // pow rises with its base, and its value at `cut` lies below low by
        // far more than its rounding (else nothing is left out).
        float cut = float(std::pow(double(low), double(gamma))) * 0.999f;
        if (!(cut > 0.0f && float(std::pow(double(cut), exponent)) < low)) cut = 0.0f;
        float *values = gammaValues.Get();
        std::fill(values, values + count, -1.0f);  // not made yet (gamma values are >= 0)
        auto fetch = [&](std::size_t i) {
            float v = values[i];
            if (v < 0.0f) {
                v = gammaOf(i);
                values[i] = v;
            }
            return v;
        };

        // Non-maximum suppression of the pixels that can become edges: a
        // pixel whose gamma value is at most low stays out of every edge
        // whether it survives or not.
        double offsetX[181], offsetY[181];
        SuppressionOffsets(radius, offsetX, offsetY);
        const KUInt32 R = KUInt32(std::ceil(radius));
        const float *dys = gy.Get();
        for (KUInt32 y = R; y + R < h; ++y) {
            const std::size_t row = std::size_t(y) * w;
            for (KUInt32 x = R; x + R < w; ++x) {
#if defined(__SSE2__)
                // Four pixels at a time past those below the cut.
                if (x + 4 + R <= w) {
                    const __m128 t = _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(m + row + x), _mm_set1_ps(min)),
                                                _mm_set1_ps(scale));
                    if (_mm_movemask_ps(_mm_cmpge_ps(t, _mm_set1_ps(cut))) == 0) {
                        x += 3;
                        continue;
                    }
                }
#endif
                const std::size_t i = row + x;
                if ((m[i] - min) * scale < cut) continue;
                const float M = fetch(i);
                if (!(M > low)) continue;
                // gx is not 0 here (else the magnitude would be 0 = min).
                const float raw = float(std::atan2(-double(dys[i]), double(gx[i])));
                const float folded = raw < 0.0f ? raw + kPiFloat : raw;
                const float d = float(ToDegrees(folded));
                rawAngle[i] = raw;
                direction[i] = d;
                const int a = SuppressionDegree(d);
                double ahead, behind;
                BilinearPair(fetch, w, h, x, y, offsetX[a], offsetY[a], &ahead, &behind);
                if (ahead >= M || behind >= M) continue;
                state[i] = 1;
                survivors[survivorCount++] = KUInt32(i);
                if (M > high) seeds[seedCount++] = KUInt32(i);
            }
        }
    }

    // Hysteresis: edges grow from the seeds through the survivors (all of
    // them inside the border, so no neighbour lies outside the map).
    for (KUInt32 y = 0; y < h; ++y) std::memset(pixels.Row(y), 0, w);
    KByte *marks = state.Get();
    std::size_t top = 0;
    for (std::size_t k = 0; k < seedCount; ++k) {
        const KUInt32 i = seeds[k];
        marks[i] = 2;
        stack[top++] = i;
    }
    const long stride = long(w);
    const long neighbours[8] = {-stride - 1, -stride, -stride + 1, -1, 1, stride - 1, stride, stride + 1};
    while (top > 0) {
        const long i = long(stack[--top]);
        pixels.Row(KUInt32(std::size_t(i) / w))[std::size_t(i) % w] = 255;
        for (long offset : neighbours) {
            const std::size_t j = std::size_t(i + offset);
            if (marks[j] == 1) {
                marks[j] = 2;
                stack[top++] = KUInt32(j);
            }
        }
    }
    return 0;
}

}  // namespace Vantor::Internal::Iris

// Iris unwrapping; see IrisUnwrap.hpp.
#include "IrisUnwrap.hpp"

#include "IrisContour.hpp"
#include "IrisEngine.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif


namespace Vantor::Internal::Iris {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Whether any of the four mask pixels of the cell at (x0, y0) is set; the
// cell lies inside the image. A missing mask masks nothing.
bool Masked(const IrisPixels &mask, KUInt32 x0, KUInt32 y0) {
    if (!mask.Data) return false;
    const KByte *row0 = mask.Row(y0);
    const KByte *row1 = mask.Row(y0 + 1);
    return row0[x0] || row0[x0 + 1] || row1[x0] || row1[x0 + 1];
}

KResult MaskPixels(HKObject imageMask, const IrisPixels &image, IrisPixels *mask) {
    *mask = IrisPixels();
    if (!imageMask) return 0;
    const KResult result = IrisGetPixels(imageMask, mask);
    if (K_FAILED(result)) return result;
    if (mask->Width < image.Width || mask->Height < image.Height) return IrisRecordCode(KE_Argument);
    return 0;
}

// v % W; a whole turn's column index lies in [0, 2 W) but for rounding.
inline int Wrap(int v, int W) {
    if (v >= 0 && v < W) return v;
    if (v >= W && v - W < W) return v - W;
    return v % W;
}

// The two columns of each angle: floor(base) and floor(base + 0.5) modulo
// W, base = W (angle / (2 pi) + 1) in double precision.
void Columns(const float *angles, std::size_t n, int W, KInt32 *columnsA, KInt32 *columnsB) {
    std::size_t i = 0;
#if defined(__SSE2__)
    // Two angles at a time; a base at or above 0 is floored by truncation.
    const __m128d turn = _mm_set1_pd(2.0 * kPi), one = _mm_set1_pd(1.0), half = _mm_set1_pd(0.5);
    const __m128d width = _mm_set1_pd(double(W)), zero = _mm_setzero_pd();
    for (; i + 2 <= n; i += 2) {
        const __m128d angle = _mm_set_pd(double(angles[i + 1]), double(angles[i]));
        const __m128d base = _mm_mul_pd(width, _mm_add_pd(_mm_div_pd(angle, turn), one));
        const __m128d rounded = _mm_add_pd(base, half);
        // Not a number, negative or too large for an int: the scalar path.
        const __m128d limit = _mm_set1_pd(2147483647.0);
        const int fine = _mm_movemask_pd(_mm_and_pd(_mm_cmpge_pd(base, zero), _mm_cmplt_pd(rounded, limit)));
        if (fine != 3) break;
        KInt32 a[4], b[4];
        _mm_storeu_si128(reinterpret_cast<__m128i *>(a), _mm_cvttpd_epi32(base));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(b), _mm_cvttpd_epi32(rounded));
        columnsA[i] = Wrap(a[0], W);
        columnsA[i + 1] = Wrap(a[1], W);
        columnsB[i] = Wrap(b[0], W);
        columnsB[i + 1] = Wrap(b[1], W);
    }
#endif
    for (; i < n; ++i) {
        const double base = W * (double(angles[i]) / (2.0 * kPi) + 1.0);
        columnsA[i] = Wrap(int(std::floor(base)), W);
        columnsB[i] = Wrap(int(std::floor(base + 0.5)), W);
    }
}

// The columns of one angle from a cheap angle of the direction (x, y), or
// false where that angle cannot decide them. The angle is atan of the smaller
// over the larger coordinate by the polynomial of Abramowitz and Stegun
// 4.4.49 (|error| <= 1e-5 on [0, 1]), turned into the quadrant; atan2f lies
// within a few units in its last place (below 1e-6) of the true angle. The
// columns of both agree when 2 base lies further than W 2e-5 / pi (the effect
// of 2e-5 on the angle, more than both errors and the rounding of the double
// arithmetic) from a whole number: floor(base) and floor(base + 0.5) then
// follow from floor(2 base).
struct CheapColumnRule {
    int W = 0;
    bool Usable = false;
    double PerRadian = 0.0;  // 2 base = angle W / pi + 2 W
    double Margin = 0.0;
    explicit CheapColumnRule(int width)
        : W(width), Usable(width > 0 && width <= (1 << 24)), PerRadian(double(width) / kPi),
          Margin(double(width) * 2e-5 / kPi) {}
};

inline bool CheapAngleColumns(const CheapColumnRule &rule, double x, double y, KInt32 *columnA, KInt32 *columnB) {
    const double ax = std::fabs(x), ay = std::fabs(y);
    // Zero, not finite or too far from 1 in scale: atan2f decides.
    if (!(ax + ay > 1e-30 && ax + ay < 1e30) || !rule.Usable) return false;
    const bool steep = ay > ax;
    const double t = steep ? ax / ay : ay / ax;
    const double t2 = t * t;
    double angle = t * (0.9998660 + t2 * (-0.3302995 + t2 * (0.1801410 + t2 * (-0.0851330 + t2 * 0.0208351))));
    if (steep) angle = 0.5 * kPi - angle;
    if (x < 0.0) angle = kPi - angle;
    if (y < 0.0) angle = -angle;
    const double twice = angle * rule.PerRadian + 2.0 * double(rule.W);  // in [W, 3 W]
    const long j = long(twice);
    const double rest = twice - double(j);
    if (!(rest > rule.Margin && 1.0 - rest > rule.Margin)) return false;
    const int W = rule.W;
    const int a = int(j >> 1), b = int((j + 1) >> 1);  // both in [W / 2, 3 W / 2]
    *columnA = a >= W ? a - W : a;
    *columnB = b >= W ? b - W : b;
    return true;
}

// Round half away from zero in single precision.
float RoundAway(float v) { return v < 0.0f ? -std::floor(-v + 0.5f) : std::floor(v + 0.5f); }

}  // namespace

void IrisAngleColumnsByAtan2(float ux, float uy, int W, KInt32 *columnA, KInt32 *columnB) {
    const float angle = std::atan2(-uy, ux);
    Columns(&angle, 1, W, columnA, columnB);
}

void IrisAngleColumns(float ux, float uy, int W, KInt32 *columnA, KInt32 *columnB) {
    if (!CheapAngleColumns(CheapColumnRule(W), double(ux), double(-uy), columnA, columnB))
        IrisAngleColumnsByAtan2(ux, uy, W, columnA, columnB);
}

KResult IrisNormalizeByCircles(HKObject image, HKObject imageMask, KInt32 pupilX, KInt32 pupilY, KInt32 pupilWidth,
                               KInt32 pupilHeight, KInt32 irisX, KInt32 irisY, KInt32 irisWidth,
                               KInt32 irisHeight, int W, int H, KByte *strip, KByte *noise) {
    // A missing mask masks nothing, as the contour normaliser takes it.
    IrisPixels pixels, mask;
    KResult result = IrisGetPixels(image, &pixels);
    if (K_SUCCEEDED(result)) result = MaskPixels(imageMask, pixels, &mask);
    if (K_FAILED(result)) return result;

    const std::size_t n = std::size_t(W) * std::size_t(H);
    std::memset(strip, 0, n);
    std::memset(noise, 0, n);

    // Centres and radii in integers, as the boxes give them.
    const double pcx = pupilX + pupilWidth / 2, pcy = pupilY + pupilHeight / 2;
    const double F = (pupilWidth + pupilHeight) / 4;
    const double icx = irisX + irisWidth / 2, icy = irisY + irisHeight / 2;
    const double Ro = (irisWidth + irisHeight) / 4;
    const double gx = icx - pcx, gy = icy - pcy;
    if (gx * gx + gy * gy > Ro * Ro) {
        KErrorSet(KE_Argument, L"The pupil centre lies outside the iris circle", nullptr, nullptr, nullptr, 0,
                  KFalse);
        return KE_Argument;
    }

    // Samples the band positions along the segment from the pupil centre to
    // the iris point (px, py) into `column`. Should the iris point be the
    // pupil centre itself, the column's own direction is used.
    auto sampleRay = [&](int column, double px, double py) {
        if (column < 0 || column >= W) return;
        const double dx = px - pcx, dy = py - pcy;
        const double R = std::sqrt(dx * dx + dy * dy);
        double ux, uy;
        if (R > 0.0) {
            ux = dx / R;
            uy = dy / R;
        } else {
            const double look = (180.0 - (column + 0.5) * 360.0 / W) * kPi / 180.0;
            ux = std::cos(look);
            uy = -std::sin(look);
        }
        for (int i = 0; i < H; ++i) {
            const double d = F + (i + 1) * (R - F) / (H + 1);
            const double x = pcx + ux * d, y = pcy + uy * d;
            const std::size_t cell = std::size_t(i) * W + std::size_t(column);
            const double fx0 = std::floor(x), fy0 = std::floor(y);
            if (fy0 < 0.0 || fy0 >= double(pixels.Height) - 1.0 || fx0 < 0.0 || fx0 >= double(pixels.Width) - 1.0) {
                noise[cell] = 255;
                continue;
            }
            const KUInt32 x0 = KUInt32(fx0), y0 = KUInt32(fy0);
            if (Masked(mask, x0, y0)) {
                noise[cell] = 255;
                continue;
            }
            const double fx = x - fx0, fy = y - fy0;
            const KByte *row0 = pixels.Row(y0);
            const KByte *row1 = pixels.Row(y0 + 1);
            const double top = row0[x0] + (double(row0[x0 + 1]) - row0[x0]) * fx;
            const double bottom = row1[x0] + (double(row1[x0 + 1]) - row1[x0]) * fx;
            strip[cell] = KByte(int(top + (bottom - top) * fy));
        }
    };

    // Rays through the pupil centre at theta = 180 / W, 180 / W + 360 / W, ...
    // below 180 degrees, each giving two columns.
    const double step = 360.0 / W;
    double theta = 180.0 / W;
    for (int k = 0; theta < 180.0; ++k, theta += step) {
        const double radians = theta * kPi / 180.0;
        const double c = std::cos(radians), s = std::sin(radians);
        const int lower = W / 2 + k;  // the column of the point at t1 below 90 degrees
        if (std::fabs(c) < DBL_EPSILON) {
            // A vertical ray, where the slope has no value: column k looks up,
            // column W / 2 + k down.
            const double root = std::sqrt(std::max(0.0, Ro * Ro - gx * gx));
            sampleRay(k, pcx, pcy + (gy - root));
            sampleRay(lower, pcx, pcy + (gy + root));
            continue;
        }
        // The points (t, m t) of the ray on the iris circle.
        const double m = s / c;
        const double a = 1.0 + m * m;
        const double b = -2.0 * (gx + m * gy);
        const double cc = gx * gx + gy * gy - Ro * Ro;
        const double D = std::max(0.0, b * b - 4.0 * a * cc);
        const double t1 = (std::sqrt(D) - b) / (2.0 * a);
        const double t2 = (-b - std::sqrt(D)) / (2.0 * a);
        sampleRay(theta < 90.0 ? lower : k, pcx + t1, pcy + m * t1);
        sampleRay(theta < 90.0 ? k : lower, pcx + t2, pcy + m * t2);
    }
    return 0;
}

KResult IrisNormalizeByContours(HKObject image, HKObject imageMask, const IrisDetection *detection, int W, int H,
                                KByte *strip, KByte *noise) {
    IrisPixels pixels, mask;
    KResult result = IrisGetPixels(image, &pixels);
    if (K_SUCCEEDED(result)) result = MaskPixels(imageMask, pixels, &mask);
    if (K_FAILED(result)) return result;

    const std::size_t n = std::size_t(W) * std::size_t(H);
    IrisBuffer<KInt32> count, sum;
    IrisBuffer<float> rin, rout, cosines, sines;
    result = count.AllocateZeroed(n);
    if (K_SUCCEEDED(result)) result = sum.AllocateZeroed(n);
    if (K_SUCCEEDED(result)) result = rin.Allocate(std::size_t(W));
    if (K_SUCCEEDED(result)) result = rout.Allocate(std::size_t(W));
    if (K_SUCCEEDED(result)) result = cosines.Allocate(std::size_t(W));
    if (K_SUCCEEDED(result)) result = sines.Allocate(std::size_t(W));
    if (K_FAILED(result)) return result;
    std::memset(strip, 0, n);
    std::memset(noise, 0, n);

    const float cx = detection->CenterX, cy = detection->CenterY;
    const float phi = detection->StretchAngle, a = detection->StretchAmount;

    // Radii of both contours per column.
    float maxR = 0.0f;
    // The radii any pixel of a column can have: a pixel outside them is
    // skipped before its angle is computed.
    float lowest = 0.0f, highest = 0.0f;
    for (int c = 0; c < W; ++c) {
        const float theta = 6.2831855f * float(c) / float(W);
        rin[std::size_t(c)] = IrisContourRadius(&detection->Inner, theta);
        rout[std::size_t(c)] = IrisContourRadius(&detection->Outer, theta);
        cosines[std::size_t(c)] = std::cos(theta);
        sines[std::size_t(c)] = std::sin(theta);
        maxR = std::max(maxR, rout[std::size_t(c)]);
        lowest = c == 0 ? rin[0] : std::min(lowest, rin[std::size_t(c)]);
        highest = c == 0 ? rout[0] : std::max(highest, rout[std::size_t(c)]);
    }
    if (a > 0.0f) maxR *= 1.0f + a;
    maxR *= 1.2f;

    // Splatting every pixel of the boundary's window into the two nearest
    // columns and bands.
    const float xFirst = std::max(0.0f, RoundAway(cx - maxR));
    const float xLast = std::min(float(pixels.Width), RoundAway(cx + maxR + 1.0f));
    const float yFirst = std::max(0.0f, RoundAway(cy - maxR));
    const float yLast = std::min(float(pixels.Height), RoundAway(cy + maxR + 1.0f));
    if (xFirst < xLast && yFirst < yLast) {
        const KUInt32 x0 = KUInt32(xFirst), x1 = KUInt32(xLast);
        const KUInt32 y0 = KUInt32(yFirst), y1 = KUInt32(yLast);
        const float c = std::cos(phi), s = std::sin(phi);
        // The inverse stretch, as IrisUnstretchPoint computes it:
        //   ux = (dx (1 + a s s) - dy a c s) / (1 + a)
        //   uy = (-dx a c s + dy (1 + a c c)) / (1 + a)
        // with the terms of dx formed once per column and those of dy once
        // per row.
        const std::size_t n = x1 - x0;
        IrisBuffer<float> columnTerms;
        IrisBuffer<KInt32> rowColumns;
        if (KResult r = columnTerms.Allocate(4 * n + 4); K_FAILED(r)) return r;
        if (KResult r = rowColumns.Allocate(3 * n + 4); K_FAILED(r)) return r;
        float *dxs = columnTerms.Get(), *xTermX = dxs + n, *xTermY = xTermX + n, *rhos = xTermY + n;
        KInt32 *ring = rowColumns.Get(), *columnsA = ring + n, *columnsB = columnsA + n;
        for (std::size_t i = 0; i < n; ++i) {
            const float dx = float(x0 + KUInt32(i)) - cx;
            dxs[i] = dx;
            xTermX[i] = dx * (1.0f + a * s * s);
            xTermY[i] = -dx * a * c * s;
        }
        const float stretch = 1.0f + a;
        const CheapColumnRule rule(W);
        for (KUInt32 y = y0; y < y1; ++y) {
            const KByte *row = pixels.Row(y);
            const KByte *maskRow = mask.Data ? mask.Row(y) : nullptr;
            const float dy = float(y) - cy;
            const float yTermX = dy * a * c * s, yTermY = dy * (1.0f + a * c * c);
            // The radius of every pixel of the row first.
            std::size_t i = 0;
#if defined(__SSE2__)
            const __m128 vyx = _mm_set1_ps(yTermX), vyy = _mm_set1_ps(yTermY), vstretch = _mm_set1_ps(stretch);
            for (; i + 4 <= n; i += 4) {
                const __m128 ux = _mm_div_ps(_mm_sub_ps(_mm_loadu_ps(xTermX + i), vyx), vstretch);
                const __m128 uy = _mm_div_ps(_mm_add_ps(_mm_loadu_ps(xTermY + i), vyy), vstretch);
                _mm_storeu_ps(rhos + i, _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(ux, ux), _mm_mul_ps(uy, uy))));
            }
#endif
            for (; i < n; ++i) {
                const float ux = (xTermX[i] - yTermX) / stretch, uy = (xTermY[i] + yTermY) / stretch;
                rhos[i] = std::sqrt(ux * ux + uy * uy);
            }
            // The pixels between the radii any column can have (the centre
            // pixel aside), then their angles and columns.
            std::size_t m = 0;
            for (std::size_t k = 0; k < n; ++k) {
                const float rho = rhos[k];
                if (!(lowest <= rho && rho <= highest)) continue;
                if (std::fabs(dxs[k]) < 1.0f && std::fabs(dy) < 1.0f) continue;
                ring[m++] = KInt32(k);
            }
            for (std::size_t i = 0; i < m; ++i) {
                const std::size_t k = std::size_t(ring[i]);
                const float ux = (xTermX[k] - yTermX) / stretch;
                const float uy = (xTermY[k] + yTermY) / stretch;
                if (!CheapAngleColumns(rule, double(ux), double(-uy), columnsA + i, columnsB + i))
                    IrisAngleColumnsByAtan2(ux, uy, W, columnsA + i, columnsB + i);
            }
            for (std::size_t i = 0; i < m; ++i) {
                const std::size_t k = std::size_t(ring[i]);
                const float rho = rhos[k];
                const KUInt32 x = x0 + KUInt32(k);
                const int columnA = columnsA[i], columnB = columnsB[i];
                const float inner = rin[std::size_t(columnB)], outer = rout[std::size_t(columnB)];
                if (!(inner <= rho && rho <= outer && outer > inner)) continue;
                const float q = float(H - 1) * (rho - inner) / (outer - inner);
                // q lies in [0, H - 1]: truncation floors it.
                const int rowA = int(q), rowB = int(q + 0.5f);
                const bool masked = maskRow && maskRow[x];
                for (int band : {rowA, rowB}) {
                    if (band < 0 || band >= H) continue;
                    for (int column : {columnA, columnB}) {
                        const std::size_t cell = std::size_t(band) * W + std::size_t(column);
                        if (masked) {
                            noise[cell] = 255;
                        } else {
                            ++count[cell];
                            sum[cell] += row[x];
                        }
                    }
                }
            }
        }
    }

    // Filling: the mean of the splatted pixels, or a direct sample along the
    // column's (unstretched) direction where none arrived.
    for (int c = 0; c < W; ++c) {
        const float inner = rin[std::size_t(c)], outer = rout[std::size_t(c)];
        for (int r = 0; r < H; ++r) {
            const std::size_t cell = std::size_t(r) * W + std::size_t(c);
            if (noise[cell] == 255) continue;
            const KInt32 hits = count[cell];
            if (hits > 0) {
                strip[cell] = KByte((hits + 2 * sum[cell]) / (2 * hits));
                continue;
            }
            const float rho = inner + float(r + 1) * (outer - inner) / float(H + 1);
            const float x = cx + cosines[std::size_t(c)] * rho;
            const float y = cy - sines[std::size_t(c)] * rho;
            // Truncated toward zero; a point left of or above the image with
            // x0 or y0 = 0 is still read inside it.
            if (!(std::fabs(x) < 2147483520.0f && std::fabs(y) < 2147483520.0f)) {
                noise[cell] = 255;
                continue;
            }
            const long x0 = long(x), y0 = long(y);
            if (x0 < 0 || y0 < 0 || x0 + 1 >= long(pixels.Width) || y0 + 1 >= long(pixels.Height)) {
                noise[cell] = 255;
                continue;
            }
            const float fx = x - float(x0), fy = y - float(y0);
            const KByte *row0 = pixels.Row(KUInt32(y0));
            const KByte *row1 = pixels.Row(KUInt32(y0 + 1));
            const float top = row0[x0] + (float(row0[x0 + 1]) - row0[x0]) * fx;
            const float bottom = row1[x0] + (float(row1[x0 + 1]) - row1[x0]) * fx;
            strip[cell] = KByte(int(top + (bottom - top) * fy));
        }
    }
    return 0;
}

}  // namespace Vantor::Internal::Iris

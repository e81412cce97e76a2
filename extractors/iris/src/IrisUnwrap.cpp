// Iris unwrapping; see IrisUnwrap.hpp.
#include "IrisUnwrap.hpp"

#include "IrisContour.hpp"
#include "IrisEngine.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

using namespace IrisEngine;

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

// Round half away from zero in single precision.
float RoundAway(float v) { return v < 0.0f ? -std::floor(-v + 0.5f) : std::floor(v + 0.5f); }

}  // namespace

KResult IrisNormalizeByCircles(HKObject image, HKObject imageMask, KInt32 pupilX, KInt32 pupilY, KInt32 pupilWidth,
                               KInt32 pupilHeight, KInt32 irisX, KInt32 irisY, KInt32 irisWidth,
                               KInt32 irisHeight, int W, int H, KByte *strip, KByte *noise) {
    if (!imageMask) {
        KErrorSet(KE_ArgumentNull, L"imageMask is NULL", L"imageMask", nullptr, nullptr, 0, KFalse);
        return KE_ArgumentNull;
    }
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
        for (KUInt32 y = y0; y < y1; ++y) {
            const KByte *row = pixels.Row(y);
            const KByte *maskRow = mask.Data ? mask.Row(y) : nullptr;
            const float dy = float(y) - cy;
            for (KUInt32 x = x0; x < x1; ++x) {
                const float dx = float(x) - cx;
                if (std::fabs(dx) < 1.0f && std::fabs(dy) < 1.0f) continue;
                // The inverse stretch, as IrisUnstretchPoint computes it.
                const float ux = (dx * (1.0f + a * s * s) - dy * a * c * s) / (1.0f + a);
                const float uy = (-dx * a * c * s + dy * (1.0f + a * c * c)) / (1.0f + a);
                const float rho = std::sqrt(ux * ux + uy * uy);
                if (!(lowest <= rho && rho <= highest)) continue;
                const float angle = std::atan2(-uy, ux);
                const double base = W * (double(angle) / (2.0 * kPi) + 1.0);
                const int columnA = int(std::floor(base)) % W;
                const int columnB = int(std::floor(base + 0.5)) % W;
                const float inner = rin[std::size_t(columnB)], outer = rout[std::size_t(columnB)];
                if (!(inner <= rho && rho <= outer && outer > inner)) continue;
                const float q = float(H - 1) * (rho - inner) / (outer - inner);
                const int rowA = int(std::floor(q)), rowB = int(std::floor(q + 0.5f));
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

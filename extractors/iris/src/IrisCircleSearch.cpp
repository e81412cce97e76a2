// The eye engine's circle search; see IrisCircleSearch.hpp.
#include "IrisCircleSearch.hpp"

#include "IrisEngine.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

using namespace IrisEngine;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Edge pixels whose direction rounds into this range are nearly vertical
// gradients (upper and lower arcs): flank mode drops them.
constexpr int kFlankDropFirst = 61;
constexpr int kFlankDropLast = 119;
// Each edge pixel votes for the directions t - 5 .. t + 5.
constexpr int kDirectionSpread = 5;
// An edge pixel counts for the left-right balance when it lies at least this
// many columns from the candidate centre.
constexpr long kBalanceColumns = 4;
// Rounds of the dark-disc re-ranking.
constexpr int kDarkDiscRounds = 15;

// A hint: centre candidates within Distance of (X, Y); a coordinate of -1 is
// free, a negative distance means no hint.
struct Hint {
    int X, Y, Distance;

    bool Active() const { return Distance >= 0; }
    // Squared distance of a centre from the hint; free coordinates count 0.
    std::int64_t Distance2(long cx, long cy) const {
        const std::int64_t dx = X == -1 ? 0 : std::int64_t(X) - cx;
        const std::int64_t dy = Y == -1 ? 0 : std::int64_t(Y) - cy;
        return dx * dx + dy * dy;
    }
    bool Admits(long cx, long cy) const { return Distance2(cx, cy) <= std::int64_t(Distance) * Distance; }
    // Prior weight max(0, 1 - dist^2 / d^2) in single precision; no hint: 0.
    float Weight(long cx, long cy) const {
        if (!Active()) return 0.0f;
        const std::int64_t d2 = Distance2(cx, cy);
        if (Distance == 0) return d2 == 0 ? 1.0f : 0.0f;
        const float d = float(Distance);
        return std::max(0.0f, 1.0f - float(d2) / (d * d));
    }
};

// The window [first, last) of one axis: the hint's reach, or everything.
void Window(int hint, int distance, long reach, long size, long *first, long *last) {
    if (hint == -1 || distance == -1) {
        *first = 0;
        *last = size;
    } else {
        *first = std::max(0L, long(hint) - distance - reach);
        *last = std::min(size, long(hint) + distance + reach + 1);
    }
}

// Score replaced by (weight * score + 0.5) truncated to an unsigned value.
KInt32 Weighted(float weight, KInt32 score) {
    if (!(weight > 0.0f) || score <= 0) return 0;
    const float value = weight * float(score) + 0.5f;
    return value < 2147483647.0f ? KInt32(std::uint32_t(value)) : 2147483647;
}

// The accumulator geometry of one search.
struct Grid {
    long W2, H2, Plane, Slices, RadiusCount, Rmin;

    IrisCircle Circle(std::size_t cell) const {
        const long c = long(cell);
        IrisCircle circle;
        circle.Radius = KInt32(Rmin + 2 * (c / Plane));
        circle.CenterY = KInt32(2 * ((c % Plane) / W2));
        circle.CenterX = KInt32(2 * (c % W2));
        return circle;
    }
};

// Number of histogram bins, counted from 0, needed for the cumulative count
// of the disc's grey values to reach half its pixel count (0 for a disc of
// fewer than two pixels).
int DiscMedianBins(const IrisPixels &image, long width, long height, const IrisCircle &circle) {
    std::uint32_t histogram[256] = {};
    const long cx = circle.CenterX, cy = circle.CenterY, r = circle.Radius;
    const long rowLast = std::min({height, cy + r, long(image.Height)});
    const long colLast = std::min({width, cx + r, long(image.Width)});
    std::uint64_t n = 0;
    for (long y = std::max(0L, cy - r); y < rowLast; ++y) {
        const KByte *row = image.Row(KUInt32(y));
        for (long x = std::max(0L, cx - r); x < colLast; ++x) {
            if ((y - cy) * (y - cy) + (x - cx) * (x - cx) > r * r) continue;
            ++histogram[row[x]];
            ++n;
        }
    }
    const std::uint64_t half = n / 2;
    int bins = 0;
    for (std::uint64_t cumulative = 0; cumulative < half && bins < 256; ++bins) cumulative += histogram[bins];
    return bins;
}

// The candidate with the strictly largest score among the searchable cells,
// starting from cell 0 (0 when none beats it).
std::size_t BestCell(const KInt32 *score, const Grid &grid) {
    std::size_t best = 0;
    const std::size_t last = std::size_t((grid.Plane - 1) * grid.Slices);
    for (std::size_t cell = std::size_t(grid.Plane); cell < last; ++cell)
        if (score[cell] > score[best]) best = cell;
    return best;
}

}  // namespace

KResult IrisFindCircle(IrisCircle *result, HKObject intensityImage, HKObject edgeImage, const float *rawAngle,
                       const float *direction, int rmin, int rmax, KBool smooth, int hintX, int hintY,
                       int hintDistance, KBool flankMode) {
    KErrorClear();
    if (!result || !rawAngle || !direction) return IrisRecordCode(KE_ArgumentNull);
    rmin = std::max(rmin, 0);
    if (rmax < rmin) {
        *result = {-1, -1, -1};
        return 0;
    }
    IrisPixels edges;
    KResult code = IrisGetPixels(edgeImage, &edges);
    if (K_FAILED(code)) return code;
    IrisPixels intensity;
    if (!flankMode) {
        code = IrisGetPixels(intensityImage, &intensity);
        if (K_FAILED(code)) return code;
    }
    const long w = long(edges.Width), h = long(edges.Height);
    const Hint hint{hintX, hintY, hintDistance};

    Grid grid;
    grid.Rmin = rmin;
    grid.W2 = (w + 1) / 2;
    grid.H2 = (h + 1) / 2;
    grid.Plane = grid.W2 * grid.H2;
    grid.RadiusCount = long(rmax) - rmin + 1;
    grid.Slices = (grid.RadiusCount + 1) / 2;
    const std::uint64_t cells = std::uint64_t(grid.Plane) * std::uint64_t(grid.Slices);
    const std::uint64_t offsets = 181ull * std::uint64_t(grid.RadiusCount);

    IrisBuffer<KInt32> votes, balance, offsetX, offsetY;
    code = votes.AllocateZeroed(std::size_t(cells));
    if (K_SUCCEEDED(code)) code = balance.AllocateZeroed(std::size_t(cells));
    if (K_SUCCEEDED(code)) code = offsetX.Allocate(std::size_t(offsets));
    if (K_SUCCEEDED(code)) code = offsetY.Allocate(std::size_t(offsets));
    if (K_FAILED(code)) return code;

    // 2. Voting window.
    long x0, x1, y0, y1;
    Window(hintX, hintDistance, rmax, w, &x0, &x1);
    Window(hintY, hintDistance, rmax, h, &y0, &y1);

    // 3. Integer offsets of every whole degree and radius.
    const long nR = grid.RadiusCount;
    for (int a = 0; a <= 180; ++a) {
        const double c = std::cos(kPi * a / 180.0), s = std::sin(kPi * a / 180.0);
        for (long i = 0; i < nR; ++i) {
            offsetX[std::size_t(a * nR + i)] = a == 90 ? 0 : KInt32(std::round(double(rmin + i) * c));
            offsetY[std::size_t(a * nR + i)] = a == 180 ? 0 : KInt32(std::round(double(rmin + i) * s));
        }
    }

    // 4-6. Votes along each edge pixel's gradient, against it (towards the dark side).
    for (long y = y0; y < y1; ++y) {
        KByte *row = edges.Row(KUInt32(y));
        for (long x = x0; x < x1; ++x) {
            if (!row[x]) continue;
            const std::size_t pixel = std::size_t(y) * std::size_t(w) + std::size_t(x);
            const float d = direction[pixel];
            const int t = d >= 0.0f ? (d < 360.0f ? int(d + 0.5f) : 360) : 0;
            if (flankMode && t >= kFlankDropFirst && t <= kFlankDropLast) {
                row[x] = 0;
                continue;
            }
            const bool forward = rawAngle[pixel] >= 0.0f;
            for (int spread = -kDirectionSpread; spread <= kDirectionSpread; ++spread) {
                const long a = ((t + spread) % 180 + 180) % 180;
                const KInt32 *dxs = offsetX.Get() + a * nR;
                const KInt32 *dys = offsetY.Get() + a * nR;
                for (long i = 0; i < nR; i += 2) {
                    const long cx = forward ? x - dxs[i] : x + dxs[i];
                    const long cy = forward ? y + dys[i] : y - dys[i];
                    if (cx < 0 || cx >= w || cy < 0 || cy >= h) continue;
                    const std::size_t cell = std::size_t((i / 2) * grid.Plane + (cy / 2) * grid.W2 + cx / 2);
                    ++votes[cell];
                    if (x - cx >= kBalanceColumns)
                        ++balance[cell];
                    else if (cx - x >= kBalanceColumns)
                        --balance[cell];
                }
            }
        }
    }

    // 7. Smoothing, with the hint in half-resolution cells (no hint stays no hint).
    if (smooth) {
        auto halve = [](int v) { return v == -1 ? -1 : v / 2; };
        const int slices = int(nR / 2);
        for (int pass = 0; pass < 2; ++pass) {
            IrisAccumulateCircles(votes.Get(), slices, int(grid.H2), int(grid.W2), halve(hintX), halve(hintY),
                                  halve(hintDistance));
            IrisAccumulateCircles(balance.Get(), slices, int(grid.H2), int(grid.W2), halve(hintX), halve(hintY),
                                  halve(hintDistance));
        }
    }

    // 8. Left-right balance (plain mode).
    if (!flankMode)
        for (std::size_t cell = 0; cell < std::size_t(cells); ++cell)
            if (std::abs(std::int64_t(balance[cell])) > votes[cell] / 2) votes[cell] = 0;

    // 9. Prior and best cell. Cells outside the hint's reach lose their votes,
    //    so that no later step can pick them either.
    auto centreX = [&](std::size_t cell) { return 2 * (long(cell) % grid.W2); };
    auto centreY = [&](std::size_t cell) { return 2 * ((long(cell) % grid.Plane) / grid.W2); };
    votes[0] = Weighted(hint.Weight(0, 0), votes[0]);
    std::size_t best = 0;
    const std::size_t last = std::size_t((grid.Plane - 1) * grid.Slices);
    for (std::size_t cell = std::size_t(grid.Plane); cell < last; ++cell) {
        if (hint.Active()) {
            const long cx = centreX(cell), cy = centreY(cell);
            if (!hint.Admits(cx, cy)) {
                votes[cell] = 0;
                continue;
            }
            votes[cell] = Weighted(hint.Weight(cx, cy), votes[cell]);
        }
        if (votes[cell] > votes[best]) best = cell;
    }

    // 10. The main search's circle.
    if (best == 0) {
        *result = {-1, -1, -1};
        return 0;
    }
    IrisCircle circle = grid.Circle(best);
    if (flankMode) {
        *result = circle;
        return 0;
    }

    // 11. Dark-disc re-ranking: a strong candidate whose disc is much darker
    //     (median below half) replaces the current circle.
    const std::int64_t bestScore = votes[best];
    votes[best] = 0;
    for (std::size_t cell = 0; cell < std::size_t(cells); ++cell) {
        const long s = long(cell) / grid.Plane, r = (long(cell) % grid.Plane) / grid.W2, c = long(cell) % grid.W2;
        if (s == 0 || 2 * s + 2 >= nR || r == 0 || 2 * r + 2 >= h || c == 0 || 2 * c + 2 >= w) votes[cell] = 0;
    }
    for (int round = 0; round < kDarkDiscRounds; ++round) {
        const int currentBins = DiscMedianBins(intensity, w, h, circle);
        votes[0] = Weighted(hint.Weight(0, 0), votes[0]);
        const std::size_t candidate = BestCell(votes.Get(), grid);
        if (candidate == 0 || bestScore >= 2 * std::int64_t(votes[candidate])) break;
        const IrisCircle other = grid.Circle(candidate);
        if (2 * DiscMedianBins(intensity, w, h, other) < currentBins) circle = other;
        votes[candidate] = 0;
    }
    *result = circle;
    return 0;
}

void IrisAccumulateCircles(KInt32 *accumulator, int slices, int rows, int columns, int hintX, int hintY,
                           int hintDistance) {
    if (!accumulator || slices <= 0 || rows <= 0 || columns <= 0) return;
    long cx0, cx1, ry0, ry1;
    Window(hintX, hintDistance, 0, columns, &cx0, &cx1);
    Window(hintY, hintDistance, 0, rows, &ry0, &ry1);
    const std::size_t plane = std::size_t(rows) * std::size_t(columns);
    for (int s = 0; s < slices; ++s) {
        KInt32 *slice = accumulator + std::size_t(s) * plane;
        // Along x, within the window rows.
        for (long y = ry0; y < ry1; ++y) {
            KInt32 *row = slice + std::size_t(y) * std::size_t(columns);
            if (cx1 - cx0 < 3) continue;
            KInt32 left = row[cx0];
            for (long x = cx0 + 1; x < cx1 - 1; ++x) {
                const KInt32 self = row[x];
                row[x] = left + self + row[x + 1];
                left = self;
            }
        }
        // Along y, within the window columns.
        if (ry1 - ry0 < 3) continue;
        for (long x = cx0; x < cx1; ++x) {
            KInt32 *column = slice + std::size_t(x);
            KInt32 above = column[std::size_t(ry0) * std::size_t(columns)];
            for (long y = ry0 + 1; y < ry1 - 1; ++y) {
                KInt32 &self = column[std::size_t(y) * std::size_t(columns)];
                const KInt32 value = self;
                self = above + value + column[std::size_t(y + 1) * std::size_t(columns)];
                above = value;
            }
        }
    }
    // Along the radius, over the whole plane.
    if (slices > 2) {
        for (std::size_t cell = 0; cell < plane; ++cell) {
            KInt32 below = accumulator[cell];
            for (int s = 1; s < slices - 1; ++s) {
                KInt32 &self = accumulator[std::size_t(s) * plane + cell];
                const KInt32 value = self;
                self = below + value + accumulator[std::size_t(s + 1) * plane + cell];
                below = value;
            }
        }
    }
}

KResult IrisSamplePolar(KByte *polar, int angles, int rows, HKObject edgeImage, int cx, int cy, int r0, int r1) {
    if (std::int64_t(rows) != std::int64_t(r1) - r0 + 1) return KE_Argument;
    if (rows <= 0 || angles <= 0) return 0;
    if (!polar) return KE_ArgumentNull;
    IrisPixels edges;
    const KResult code = IrisGetPixels(edgeImage, &edges);
    if (K_FAILED(code)) return code;
    for (int r = r0; r <= r1; ++r) {
        KByte *out = polar + std::size_t(r - r0) * std::size_t(angles);
        for (int i = 0; i < angles; ++i) {
            const double angle = 2.0 * kPi * i / angles;
            const long x = cx + long(std::round(r * std::cos(angle)));
            const long y = cy + long(std::round(-(r * std::sin(angle))));
            if (x < 0 || y < 0 || x >= long(edges.Width) || y >= long(edges.Height)) continue;
            if (edges.At(KUInt32(x), KUInt32(y))) out[i] = 255;
        }
    }
    return 0;
}

KResult IrisPolarBoundaryRuns(const KByte *polar, int angles, int rows, double *xs, double *ys, KInt32 *valid,
                              int r0, int *count) {
    if (!count) return KE_ArgumentNull;
    *count = 0;
    if (angles <= 0) return 0;
    if (!xs || !ys || !valid || (rows > 0 && !polar)) return KE_ArgumentNull;
    const int m = rows / 2;
    auto set = [&](int row, int i) {
        return row >= 0 && row < rows && polar[std::size_t(row) * std::size_t(angles) + std::size_t(i)] != 0;
    };
    // First edge-free row past the run that starts at `from`, walking by `step`.
    auto runEnd = [&](int from, int step, int i) {
        int q = std::abs(from - m) + 1;
        while (q <= m && set(m + step * q, i)) ++q;
        return q;
    };
    for (int i = 0; i < angles; ++i) {
        int offset = 0;
        bool found = false;
        if (set(m, i)) {
            offset = -runEnd(m, -1, i);
            found = true;
        } else {
            for (int e = 1; e <= m && !found; ++e) {
                if (set(m - e, i)) {
                    offset = -runEnd(m - e, -1, i);
                    found = true;
                } else if (set(m + e, i)) {
                    offset = runEnd(m + e, 1, i);
                    found = true;
                }
            }
        }
        if (found) ++*count;
        const double theta = 360.0 * i / angles;
        const double radius = double(r0) + m + offset;
        xs[i] = std::cos(kPi * theta / 180.0) * radius;
        ys[i] = std::sin(kPi * theta / -180.0) * radius;
        valid[i] = (theta > 60.0 && theta < 120.0) || (theta > 240.0 && theta < 300.0) ? 0 : 1;
    }
    return 0;
}

KResult IrisFillOutsideAnnulus(HKObject image, int cx, int cy, int r1, int r2, KByte value) {
    KErrorClear();
    IrisPixels pixels;
    const KResult code = IrisGetPixels(image, &pixels);
    if (K_FAILED(code)) return code;
    const std::int64_t inner = std::int64_t(r1) * r1, outer = std::int64_t(r2) * r2;
    for (KUInt32 y = 0; y < pixels.Height; ++y) {
        KByte *row = pixels.Row(y);
        const std::int64_t dy = std::int64_t(y) - cy;
        for (KUInt32 x = 0; x < pixels.Width; ++x) {
            const std::int64_t dx = std::int64_t(x) - cx;
            const std::int64_t d2 = dx * dx + dy * dy;
            if (d2 < inner || d2 > outer) row[x] = value;
        }
    }
    return 0;
}

KResult IrisFillDisc(HKObject image, int cx, int cy, int r, KByte value) {
    KErrorClear();
    IrisPixels pixels;
    const KResult code = IrisGetPixels(image, &pixels);
    if (K_FAILED(code)) return code;
    const std::int64_t reach = std::abs(std::int64_t(r));
    const std::int64_t r2 = std::int64_t(r) * r;
    const std::int64_t yFirst = std::max<std::int64_t>(0, cy - reach);
    const std::int64_t yLast = std::min<std::int64_t>(pixels.Height, std::int64_t(cy) + reach + 1);
    const std::int64_t xFirst = std::max<std::int64_t>(0, cx - reach);
    const std::int64_t xLast = std::min<std::int64_t>(pixels.Width, std::int64_t(cx) + reach + 1);
    for (std::int64_t y = yFirst; y < yLast; ++y) {
        KByte *row = pixels.Row(KUInt32(y));
        for (std::int64_t x = xFirst; x < xLast; ++x)
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < r2) row[x] = value;
    }
    return 0;
}

// Orientation field, coherence, bad blocks and bad areas, and the core
// direction search of the finger engine.
#include "FingerOrientation.hpp"

#include "internal/KCheck.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Vantor::Internal {

namespace {

// Radii beyond this give mean moments of 0 whatever the image (the full
// window area then exceeds twice any possible moment sum), so larger radii
// are treated as this one and the area stays within 64 bits.
constexpr KInt32 kMomentRadiusLimit = 1 << 27;

// The entry at 0, 0 is set apart because atan2 gives 0 there, which would read as a clear gradient
// along the rows. Equal a and b give 16: 45 degrees, halved, in 128ths of a half turn.
std::array<KByte, 4096> MakeHalfAngleTable() {
    std::array<KByte, 4096> table{};
    for (int b = 0; b < 64; ++b)
        for (int a = 0; a < 64; ++a)
            table[static_cast<std::size_t>(a + 64 * b)] =
                a == 0 && b == 0 ? 32 : static_cast<KByte>(std::floor(std::atan2(b, a) * 64.0 / M_PI + 0.5));
    return table;
}

// Packs angle and length into one lookup: dx = 3, dy = 4 gives angle 38 and length 5, stored as 38
// + 5 * 256 = 1318. The length is capped because it must fit the high byte; 255 by 255 would round
// to 361.
std::array<KUInt16, 65536> MakeAngleTable() {
    std::array<KUInt16, 65536> table{};
    for (int dy = 0; dy < 256; ++dy)
        for (int dx = 0; dx < 256; ++dx) {
            const int angle =
                dx == 0 && dy == 0 ? 64 : static_cast<int>(std::floor(std::atan2(dy, dx) * 128.0 / M_PI + 0.5));
            const int magnitude =
                std::min(255, static_cast<int>(std::floor(std::sqrt(static_cast<double>(dx * dx + dy * dy)) + 0.5)));
            table[static_cast<std::size_t>(dx + 256 * dy)] = static_cast<KUInt16>(angle | (magnitude << 8));
        }
    return table;
}

// v >> 2 with the shift rounding down for negative values.
KInt64 FloorQuarter(KInt64 v) { return v >= 0 ? v / 4 : -((-v + 3) / 4); }

// Gradient moments of row y into values (3 per pixel; 0 for border pixels).
void GradientRow(KInt32 width, KInt32 height, KInt32 y, const KByte *above, const KByte *row, const KByte *below,
                 KInt32 *values) {
    // Clearing comes before the border test, so rows 0 and height - 1 yield zeros without touching
    // the three row pointers; MoveTo relies on this and passes null for them.
    std::fill(values, values + 3 * static_cast<std::size_t>(width), 0);
    if (y <= 0 || y >= height - 1) return;
    for (KInt32 x = 1; x < width - 1; ++x) {
        // The weights 1, 4, 1 add up to 6, so a vertical edge of 100 grey levels gives gx = 600
        // and gx * gx = 360000; FingerCoherenceOf divides by 36 to get back to 100 squared. The
        // largest square, 1530 * 1530, fits 32 bits.
        const KInt32 gx = (above[x + 1] + 4 * row[x + 1] + below[x + 1]) - (above[x - 1] + 4 * row[x - 1] + below[x - 1]);
        const KInt32 gy = (below[x - 1] + 4 * below[x] + below[x + 1]) - (above[x - 1] + 4 * above[x] + above[x + 1]);
        values[3 * x] = gx * gx;
        values[3 * x + 1] = gy * gy;
        // The one signed moment: its sign tells the two diagonal directions apart in
        // FingerOrientationOf.
        values[3 * x + 2] = gx * gy;
    }
}

}  // namespace

// Built on the first call; the language runs the initialisation of a local static once, even when
// several threads arrive together.
const std::array<KByte, 4096> &FingerHalfAngleTable() {
    static const std::array<KByte, 4096> table = MakeHalfAngleTable();
    return table;
}

const std::array<KUInt16, 65536> &FingerAngleTable() {
    static const std::array<KUInt16, 65536> table = MakeAngleTable();
    return table;
}

// (d, e) is the mean gradient as a vector at twice its angle, so gradients of opposite sign add up
// instead of cancelling. The table halves the angle within one quadrant and the branches restore
// the quadrant. Vertical stripes have Gxx alone: d > 0, e = 0, gradient 0, result 64.
KInt32 FingerOrientationOf(const FingerMoments &m, bool oldTable) {
    const KInt64 d = m.Gxx - m.Gyy, e = 2 * m.Gxy;
    KInt64 a = std::llabs(d), b = std::llabs(e);
    const KInt64 largest = std::max(a, b);
    // The table has 64 entries per axis, so larger values are scaled with rounding: 200 and 100
    // become 63 and 32, or 49 and 25 the old way. Smaller values are used as they are, which also
    // keeps a largest of 0 away from the divisions.
    if (!oldTable && largest > 63) {
        a = (a * 126 + largest) / (2 * largest);
        b = (b * 126 + largest) / (2 * largest);
    } else if (oldTable && largest > 49) {
        a = (a * 49 + largest / 2) / largest;
        b = (b * 49 + largest / 2) / largest;
    }
    const KInt32 angle = FingerHalfAngleTable()[static_cast<std::size_t>(a + 64 * b)];
    KInt32 gradient = 0;
    // With Gxx = Gyy = Gxy = 100, d is 0 and e is 200; the table gives 32 and the second branch 64
    // - 32 = 32, the diagonal.
    if (d <= 0 && e <= 0)
        gradient = angle + 64;
    else if (d <= 0)
        gradient = 64 - angle;
    else if (e < 0)
        gradient = 128 - angle;
    else
        gradient = angle;
    // The ridge runs across the gradient, a quarter turn or 64 further on. The modulo also folds
    // the 128 that the third branch yields for angle 0. A window without gradients arrives with 96
    // and leaves as 32.
    return (gradient + 64) % 128;
}

// Computes 255 * sqrt((p - q)^2 + r^2) / (p + q) in integers, with p, q and r taken from the
// moments after the kernel weight of 36 is divided out.
KInt32 FingerCoherenceOf(const FingerMoments &m, KInt32 minModule, bool moduleTest) {
    const KInt64 x = m.Gxx / 36, y = m.Gyy / 36;
    if (moduleTest && x + y < KInt64{minModule} * minModule) return 0;
    const KInt64 p = x >> 2, q = y >> 2;
    // 65025 is 255 squared, which puts k on the scale of a squared coherence. n is 0 while p + q
    // is at most 254; such weak windows return 0 before the division by n.
    const KInt64 n = (p + q) * (p + q) / 65025;
    if (n == 0) return 0;
    const KInt64 r = 2 * FloorQuarter(m.Gxy / 36);
    const KInt64 k = (r * r + (p - q) * (p - q)) / n;
    // n is truncated, so k can pass 65025: p = 1000 with q = r = 0 gives n = 15 and k = 66666. j
    // is then 255 without a root, and the final minimum caps the rounded 256.
    const KInt64 j = k <= 65535 ? FingerSqrt(static_cast<KInt32>(k)) : 255;
    // Picks whichever of j and j + 1 has the square nearer to k: j = 10 and k = 111 give 11, since
    // 121 is 10 away and 100 is 11 away.
    const KInt64 coherence = (j + 1) * (j + 1) - k < k - j * j ? j + 1 : j;
    return static_cast<KInt32>(std::min<KInt64>(coherence, 255));
}

// ---- moment sweep ---------------------------------------------------------------

KResult FingerMomentSweep::Init(KInt32 width, KInt32 height, FingerRows image, KInt32 radius, KInt32 sourceDepth) {
    width_ = width;
    height_ = height;
    // Set before the area and the window sums, which both depend on it. A negative radius counts
    // as 0, a window of one pixel.
    radius_ = std::min(std::max(radius, 0), kMomentRadiusLimit);
    const KInt64 c = 2 * KInt64{radius_} + 1;
    area_ = c * c;
    if (KResult r = source_.Init(image, width, std::max(sourceDepth, 2))) return r;
    return sums_.Init(width, height, radius_);
}

void FingerMomentSweep::MoveTo(KInt32 y) {
    // Gradients are read through source_ and not from the image, because the caller may already
    // have overwritten the rows above y with its own output.
    sums_.MoveTo(y, [&](KInt32 row, KInt32 *values) {
        // The first row has no row above it and the last none below, so source_ is not asked for
        // rows outside the image.
        if (row <= 0 || row >= height_ - 1) {
            GradientRow(width_, height_, row, nullptr, nullptr, nullptr, values);
            return;
        }
        GradientRow(width_, height_, row, source_.Row(row - 1), source_.Row(row), source_.Row(row + 1), values);
    });
}

FingerMoments FingerMomentSweep::Mean(KInt32 x) const {
    const KInt32 x0 = static_cast<KInt32>(std::max<KInt64>(KInt64{x} - radius_, 0));
    const KInt32 x1 = static_cast<KInt32>(std::min<KInt64>(KInt64{x} + radius_, width_ - 1));
    // The full area is used even for a clipped window, which lowers the energy near the border, so
    // the module test fails sooner there. Half is added to negative sums too: with area 9, a sum
    // of 14 gives 2 and -14 gives -1.
    const KInt64 half = area_ / 2;
    return {(sums_.Sum(x0, x1, 0) + half) / area_, (sums_.Sum(x0, x1, 1) + half) / area_,
            (sums_.Sum(x0, x1, 2) + half) / area_};
}

// ---- block field ------------------------------------------------------------------

KResult FingerBlockOrientations(KInt32 width, KInt32 height, FingerRows image, KInt32 blockColumns, KInt32 blockRows,
                                FingerRows blockOrientations, FingerRows blockCoherences, KByte minModule,
                                bool oldTable) {
    KErrorClear();
    if (!image || !blockOrientations || !blockCoherences) return KSetError(KE_ArgumentNull);
    // Whole blocks only: a width of 100 gives 6 columns, and the last 4 pixels take no part.
    blockColumns = std::clamp(blockColumns, 0, width / 16);
    blockRows = std::clamp(blockRows, 0, height / 16);
    if (blockColumns == 0 || blockRows == 0) return 0;
    const std::uint64_t blocks = static_cast<std::uint64_t>(blockColumns) * static_cast<std::uint64_t>(blockRows);
    FingerBuffer<KInt64> moments;
    // The block sums are accumulated with +=, so they have to start at zero.
    if (KResult r = moments.Alloc(blocks * 3, true)) return r;
    FingerBuffer<KInt32> gradient;
    if (KResult r = gradient.Alloc(static_cast<std::uint64_t>(width) * 3)) return r;
    // Pixels of the first and last rows and columns have no gradient, so the
    // block sums need no exception for them.
    for (KInt32 y = 1; y < std::min(height - 1, 16 * blockRows); ++y) {
        GradientRow(width, height, y, image[y - 1], image[y], image[y + 1], gradient.Data());
        KInt64 *row = moments.Data() + static_cast<std::uint64_t>(y / 16) * blockColumns * 3;
        for (KInt32 x = 1; x < std::min(width - 1, 16 * blockColumns); ++x)
            for (int c = 0; c < 3; ++c) row[(x / 16) * 3 + c] += gradient[3 * x + c];
    }
    for (KInt32 i = 0; i < blockRows; ++i)
        for (KInt32 j = 0; j < blockColumns; ++j) {
            KInt64 sum[3] = {0, 0, 0};
            for (KInt32 bi = std::max(i - 1, 0); bi <= std::min(i + 1, blockRows - 1); ++bi)
                for (KInt32 bj = std::max(j - 1, 0); bj <= std::min(j + 1, blockColumns - 1); ++bj)
                    for (int c = 0; c < 3; ++c)
                        sum[c] += moments[(static_cast<std::uint64_t>(bi) * blockColumns + bj) * 3 + c];
            // 2304 is 48 * 48, the pixels of 3 x 3 blocks, and 1152 its half for rounding. Blocks
            // at the rim divide by the same number, so a corner block, with 4 of 9 blocks present,
            // gets a lower energy.
            const FingerMoments mean{(sum[0] + 1152) / 2304, (sum[1] + 1152) / 2304, (sum[2] + 1152) / 2304};
            blockOrientations[i][j] = static_cast<KByte>(FingerOrientationOf(mean, oldTable));
            blockCoherences[i][j] = static_cast<KByte>(FingerCoherenceOf(mean, minModule, true));
        }
    return 0;
}

void FingerMarkBadBlocks(KInt32 blockColumns, KInt32 blockRows, FingerRows blockOrientations,
                         FingerRows blockCoherences, KByte minCoherence) {
    KErrorClear();
    if (!blockOrientations || !blockCoherences) return;
    for (KInt32 i = 0; i < blockRows; ++i)
        for (KInt32 j = 0; j < blockColumns; ++j) {
            int coherent = 0;
            for (KInt32 bi = std::max(i - 1, 0); bi <= std::min(i + 1, blockRows - 1); ++bi)
                for (KInt32 bj = std::max(j - 1, 0); bj <= std::min(j + 1, blockColumns - 1); ++bj)
                    coherent += blockCoherences[bi][bj] > minCoherence;
            // The threshold is not reduced at the rim: a corner block sees just 4 blocks and is
            // therefore always marked, and a block on a side needs 5 of its 6. The coherences are
            // not changed, so the order of the blocks does not matter.
            if (coherent <= 4) blockOrientations[i][j] |= kFingerBadMark;
        }
}

// ---- pixel field ------------------------------------------------------------------

KResult FingerPixelOrientations(KInt32 width, KInt32 height, FingerRows image, FingerRows orientations,
                                KInt32 radius, KByte minModule, bool oldTable) {
    KErrorClear();
    if (!image || !orientations) return KSetError(KE_ArgumentNull);
    if (width <= 0 || height <= 0) return 0;
    FingerMomentSweep sweep;
    if (KResult r = sweep.Init(width, height, image, radius)) return r;
    for (KInt32 y = 0; y < height; ++y) {
        sweep.MoveTo(y);
        // The row must be saved after the move and before the inner loop replaces it with
        // coherences; the gradients of the next row still need its grey values.
        sweep.SaveRow(y);
        for (KInt32 x = 0; x < width; ++x) {
            const FingerMoments m = sweep.Mean(x);
            orientations[y][x] = static_cast<KByte>(FingerOrientationOf(m, oldTable));
            image[y][x] = static_cast<KByte>(FingerCoherenceOf(m, minModule, true));
        }
    }
    return 0;
}

KResult FingerMarkBadAreas(KInt32 width, KInt32 height, FingerRows orientations, FingerRows coherences,
                           const FingerPoint *points, KInt32 pointCount, KInt32 radius, KByte minCoherence,
                           KInt32 spDistance, KByte *pQuality) {
    KErrorClear();
    if (!orientations || !coherences || !pQuality || (pointCount > 0 && !points)) return KSetError(KE_ArgumentNull);
    *pQuality = 0;
    if (width <= 0 || height <= 0) return 0;
    const KInt32 r = std::min(std::max(radius, 0), kMomentRadiusLimit);
    const KInt64 c = 2 * KInt64{r} + 1;
    // Half of the full window, also where the window is clipped. With radius 1 a corner pixel sees
    // 4 pixels and half is 4, so it is bad unless a point lies near.
    const KInt64 half = c * c / 2;
    const KInt64 limit = KInt64{spDistance} * spDistance;
    FingerWindowSums<1> sums;
    if (KResult result = sums.Init(width, height, r)) return result;
    KInt64 good = 0, coherenceSum = 0;
    for (KInt32 y = 0; y < height; ++y) {
        sums.MoveTo(y, [&](KInt32 row, KInt32 *values) {
            for (KInt32 x = 0; x < width; ++x) values[x] = coherences[row][x] > minCoherence;
        });
        for (KInt32 x = 0; x < width; ++x) {
            const KInt32 x0 = static_cast<KInt32>(std::max<KInt64>(KInt64{x} - r, 0));
            const KInt32 x1 = static_cast<KInt32>(std::min<KInt64>(KInt64{x} + r, width - 1));
            bool bad = sums.Sum(x0, x1) <= half;
            // Runs just for pixels that failed the window test and stops at the first near point.
            // With spDistance 0 the limit is 0 and no point protects anything.
            for (KInt32 i = 0; bad && i < pointCount; ++i) {
                const KInt64 dx = KInt64{points[i].X} - x, dy = KInt64{points[i].Y} - y;
                if (dx * dx + dy * dy < limit) bad = false;
            }
            if (bad) {
                // The mark is added to the orientation, whose low seven bits stay readable.
                // Nothing here clears an older mark, so the field should arrive unmarked.
                orientations[y][x] |= kFingerBadMark;
            } else {
                ++good;
                coherenceSum += coherences[y][x];
            }
        }
    }
    *pQuality = static_cast<KByte>(good ? coherenceSum / good : 0);
    return 0;
}

// ---- core direction ---------------------------------------------------------------

KInt32 FingerCoreDirection(KInt32 width, KInt32 height, FingerRows orientations, KInt32 x, KInt32 y, KInt32 radius) {
    if (!orientations || radius <= 0) return -1;
    const KInt64 r = std::min(radius, kFingerCoreDirectionMaxRadius);
    const std::array<KUInt16, 65536> &angles = FingerAngleTable();
    // No average exceeds 64, so 128 lets the first circle point win.
    KInt32 best = 128, result = -1;
    for (KInt64 dy = -r; dy <= r; ++dy)
        for (KInt64 dx = -r; dx <= r; ++dx) {
            // Keeps a ring about one pixel wide; for r = 5 the squared distances 21 to 29 pass.
            // The centre itself fails for each radius from 1 up.
            if (std::llabs(dx * dx + dy * dy - r * r) >= r) continue;
            // Ray angle from the point toward the circle point.
            KInt64 u = std::llabs(dx), v = std::llabs(dy);
            const KInt64 largest = std::max(u, v);
            // The angle table takes components up to 255, so longer vectors are scaled down with
            // rounding; the ratio, and with it the angle, is kept closely.
            if (largest >= 256) {
                u = (u * 510 + largest) / (2 * largest);
                v = (v * 510 + largest) / (2 * largest);
            }
            const KInt32 q = angles[static_cast<std::size_t>(u + 256 * v)] & 0xFF;
            KInt32 t = 0;
            if (dx <= 0 && dy <= 0)
                t = q + 128;
            else if (dx <= 0)
                t = 128 - q;
            else if (dy < 0)
                t = -q;
            else
                t = q;
            t = ((t % 256) + 256) % 256;
            // An orientation repeats after half a turn, a direction after a full one: straight up
            // is t = 192 and compares as orientation 64.
            const KInt32 w = t % 128;
            // Walk from the circle point toward the centre.
            const KInt64 px = x + dx, py = y + dy;
            KInt64 diffSum = 0, inside = 0;
            auto visit = [&](KInt64 col, KInt64 row) {
                if (col < 0 || row < 0 || col >= width || row >= height) return;
                KInt32 diff = std::abs((orientations[row][col] & 127) - w);
                // Orientations wrap at 128, so 126 and 2 differ by 4, not 124.
                diff = std::min(diff, 128 - diff);
                diffSum += diff;
                ++inside;
            };
            const KInt64 adx = std::llabs(dx), ady = std::llabs(dy);
            KInt64 accumulator = 0;
            if (ady < adx) {
                // The slope is in hundredths of a row per column. From dx = 4, dy = 2 it is -50,
                // and the walk visits offsets (4, 2), (3, 1), (2, 1), (1, 0), stopping before the
                // centre.
                const KInt64 step = dx > 0 ? -1 : 1, slope = 100 * (y - py) / adx;
                KInt64 col = px, row = py;
                for (KInt64 i = 0; i < adx; ++i) {
                    visit(col, row);
                    col += step;
                    accumulator += slope;
                    if (accumulator >= 51) {
                        ++row;
                        accumulator -= 100;
                    } else if (accumulator <= -50) {
                        --row;
                        accumulator += 100;
                    }
                }
            } else {
                const KInt64 step = dy > 0 ? -1 : 1, slope = ady ? 100 * (x - px) / ady : 0;
                KInt64 col = px, row = py;
                for (KInt64 i = 0; i < ady; ++i) {
                    visit(col, row);
                    row += step;
                    accumulator += slope;
                    if (accumulator >= 51) {
                        ++col;
                        accumulator -= 100;
                    } else if (accumulator <= -50) {
                        --col;
                        accumulator += 100;
                    }
                }
            }
            // A ray wholly outside the image gets 64, the worst average. Since the test below is
            // strict, it cannot replace an earlier result, and among equal averages the first in
            // scan order stays.
            const KInt32 average = inside ? static_cast<KInt32>(diffSum / inside) : 64;
            if (average < best) {
                best = average;
                result = t;
            }
        }
    return result;
}

}  // namespace Vantor::Internal

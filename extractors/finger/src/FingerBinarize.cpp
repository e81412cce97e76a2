// Binarisations, majority filter, G image and G value of the finger engine.
#include "FingerBinarize.hpp"

#include "FingerOrientation.hpp"
#include "FingerWork.hpp"

#include "internal/KCheck.hpp"

#include <algorithm>
#include <cstring>

namespace Vantor::Internal {

namespace {

// Turns grey finger images into 0/255 images by several thresholds, smooths them by majority, and
// measures how densely ridge edges lie around each pixel. The local-mean passes share LocalMeans,
// whose window must move to a row before that row is overwritten. The majority and G image passes
// build each row in a buffer and save the old row before copying over it, because the next rows
// still need its old values. The G functions share one edge test and leave out pixels marked bad;
// the two G images also weight the result by ridge direction.
constexpr std::array<KInt32, 128> MakeWeights() {
    // One quarter turn of weights, mirrored about entry 32: 100 at entry 0, down to 78 at entries
    // 29 to 35, then back up.
    constexpr KInt32 quarter[64] = {100, 100, 100, 100, 99, 99, 98, 98, 97, 96, 95, 94, 93, 92, 91, 90,
                                    89,  88,  87,  86,  85, 84, 83, 82, 81, 80, 80, 79, 79, 78, 78, 78,
                                    78,  78,  78,  78,  79, 79, 80, 80, 81, 82, 83, 84, 85, 86, 87, 88,
                                    89,  90,  91,  92,  93, 94, 95, 96, 97, 98, 98, 99, 99, 100, 100, 100};
    std::array<KInt32, 128> weights{};
    // The pattern repeats after 64 steps, so perpendicular orientations such as 10 and 74 weigh
    // the same.
    for (std::size_t i = 0; i < 128; ++i) weights[i] = quarter[i % 64];
    return weights;
}
constexpr std::array<KInt32, 128> kWeights = MakeWeights();

// Nine pixels of 0 or 255 sum to 0 when all are dark and to 2295 when all are bright. One
// differing pixel gives 255 or 2040, so exactly the mixed windows pass.
bool EdgeSum(KInt32 sum) { return sum >= 9 && sum <= 2286; }

// Whether the 3 x 3 window around column x of the three rows passes the
// edge test.
bool IsEdge(const KByte *above, const KByte *row, const KByte *below, KInt32 x) {
    KInt32 sum = 0;
    // Reads columns x - 1 to x + 1 unchecked, so callers must keep x within 1..width - 2 and pass
    // three existing rows.
    for (KInt32 dx = -1; dx <= 1; ++dx) sum += above[x + dx] + row[x + dx] + below[x + dx];
    return EdgeSum(sum);
}

KInt32 Columns(KInt32 x, KInt32 radius, KInt32 width) {
    // Counts the window's columns that lie inside the image: with width 10, radius 3 and x = 1 it
    // covers columns 0 to 4, so 5.
    return std::min(x + radius, width - 1) - std::max(x - radius, 0) + 1;
}

// Local means of an image with one radius, row by row.
class LocalMeans {
public:
    KResult Init(KInt32 width, KInt32 height, KInt32 radius) {
        width_ = width;
        // The clamped radius is kept because Mean must divide by the same window that the sums
        // were set up with.
        radius_ = FingerClampRadius(radius, width, height);
        return sums_.Init(width, height, radius_);
    }
    // Rows at and below y must still hold their values from before the pass.
    void MoveTo(FingerRows image, KInt32 y) {
        sums_.MoveTo(y, [&](KInt32 row, KInt32 *values) {
            for (KInt32 x = 0; x < width_; ++x) values[x] = image[row][x];
        });
    }
    KInt32 Mean(KInt32 x) const {
        // The bounds passed to Sum can run past the image, while the divisor counts only the rows
        // held and the columns inside. It is 64 bits wide so that the product cannot overflow.
        return static_cast<KInt32>(sums_.Sum(x - radius_, x + radius_) /
                                   (KInt64{sums_.RowCount()} * Columns(x, radius_, width_)));
    }

private:
    KInt32 width_ = 0, radius_ = 0;
    FingerWindowSums<1> sums_;
};

KInt32 GOf(KInt64 edge, KInt64 good, KByte orientation) {
    // A window without good pixels has no share to compute; returning 0 also avoids the division
    // by zero.
    if (good == 0) return 0;
    // Truncates twice: 10 edges among 40 good pixels give 2550 / 40 = 63, and orientation 32 makes
    // that 63 * 78 / 100 = 49. The mask drops the bad mark so that the index stays below 128.
    return static_cast<KInt32>(edge * 255 / good) * kWeights[orientation & 127] / 100;
}

}  // namespace

const std::array<KInt32, 128> &FingerDirectionWeights() { return kWeights; }

void FingerBinarize(KInt32 width, KInt32 height, FingerRows source, FingerRows destination) {
    KErrorClear();
    if (!source || !destination) return;
    for (KInt32 y = 0; y < height; ++y)
        for (KInt32 x = 0; x < width; ++x) {
            auto at = [&](KInt32 dx, KInt32 dy) -> KInt32 {
                const KInt32 xx = x + dx, yy = y + dy;
                // Neighbours outside the image count as 0.
                return xx >= 0 && yy >= 0 && xx < width && yy < height ? source[yy][xx] : 0;
            };
            // Border pixels have fewer neighbours, so they use kernels of their own, and each
            // limit is one less than 128 times the kernel's weight.
            const bool xBorder = x == 0 || x == width - 1, yBorder = y == 0 || y == height - 1;
            const KInt32 side = at(-1, 0) + at(1, 0) + at(0, -1) + at(0, 1);
            const KInt32 diagonal = at(-1, -1) + at(1, -1) + at(-1, 1) + at(1, 1);
            KInt32 sum = 0, limit = 0;
            if (!xBorder && !yBorder) {
                // Weight 4 + 4 + 1 = 9, so the sum must reach 1152. A flat area of 128 gives 512 +
                // 512 + 128 = 1152 and turns 255; one of 127 gives 1143 and turns 0.
                sum = 4 * source[y][x] + side + diagonal / 4;
                limit = 1151;
            } else if (xBorder != yBorder) {
                // Three side and two diagonal neighbours remain: 8 + 6 + 1 = 15, and 15 * 128 =
                // 1920.
                sum = 8 * source[y][x] + 2 * side + diagonal / 2;
                limit = 1919;
            } else {
                // A corner keeps two side neighbours and one diagonal: 16 + 8 + 1 = 25, and 25 *
                // 128 = 3200.
                sum = 16 * source[y][x] + 4 * side + diagonal;
                limit = 3199;
            }
            destination[y][x] = sum > limit ? 255 : 0;
        }
}

KResult FingerMajority3x3(KInt32 width, KInt32 height, FingerRows image) {
    KErrorClear();
    if (!image) return KSetError(KE_ArgumentNull);
    if (width <= 0 || height <= 0) return 0;
    FingerSourceRows source;
    if (KResult r = source.Init(image, width, 2)) return r;
    FingerBuffer<KByte> out;
    if (KResult r = out.Alloc(static_cast<std::uint64_t>(width))) return r;
    for (KInt32 y = 0; y < height; ++y) {
        for (KInt32 x = 0; x < width; ++x) {
            // Border pixels lack a full window and are set without reading neighbours, so an image
            // less than 3 pixels wide or high becomes 255 throughout.
            if (y == 0 || x == 0 || y == height - 1 || x == width - 1) {
                out[x] = 255;
                continue;
            }
            KInt32 sum = 0;
            for (KInt32 dy = -1; dy <= 1; ++dy) {
                const KByte *row = source.Row(y + dy);
                sum += row[x - 1] + row[x] + row[x + 1];
            }
            // On a 0/255 image this is a vote: five bright pixels sum to 1275 and pass, four sum
            // to 1020 and fail.
            out[x] = sum >= 1152 ? 255 : 0;
        }
        // Must come before the copy, since the next row still needs this row's old values as its
        // upper neighbour.
        source.Save(y);
        std::memcpy(image[y], out.Data(), static_cast<std::size_t>(width));
    }
    return 0;
}

KResult FingerBinarizeLocalMean(KInt32 width, KInt32 height, FingerRows image, KInt32 radius) {
    KErrorClear();
    if (!image) return KSetError(KE_ArgumentNull);
    if (width <= 0 || height <= 0) return 0;
    LocalMeans means;
    if (KResult r = means.Init(width, height, radius)) return r;
    for (KInt32 y = 0; y < height; ++y) {
        // Must come before the row is written, or the means would take in thresholded values.
        means.MoveTo(image, y);
        for (KInt32 x = 0; x < width; ++x) image[y][x] = image[y][x] >= means.Mean(x) ? 255 : 0;
    }
    return 0;
}

KResult FingerBinarizeTwoMeans(KInt32 width, KInt32 height, FingerRows image, FingerRows destination, KInt32 r1,
                               KInt32 r2) {
    KErrorClear();
    if (!image || !destination) return KSetError(KE_ArgumentNull);
    if (width <= 0 || height <= 0) return 0;
    LocalMeans first, second;
    if (KResult r = first.Init(width, height, r1)) return r;
    if (KResult r = second.Init(width, height, r2)) return r;
    for (KInt32 y = 0; y < height; ++y) {
        first.MoveTo(image, y);
        second.MoveTo(image, y);
        // The average of the two means rounds down: 101 and 104 give 205 >> 1 = 102.
        for (KInt32 x = 0; x < width; ++x)
            destination[y][x] = image[y][x] >= ((first.Mean(x) + second.Mean(x)) >> 1) ? 255 : 0;
    }
    return 0;
}

KResult FingerBinarizeThreeWindows(KInt32 width, KInt32 height, FingerRows image, FingerRows classMap, KByte t1,
                                   KByte t2, KInt32 r1, KInt32 r2, KInt32 r3) {
    KErrorClear();
    if (!image || !classMap) return KSetError(KE_ArgumentNull);
    if (width <= 0 || height <= 0) return 0;
    LocalMeans means[3];
    const KInt32 radii[3] = {r1, r2, r3};
    for (int i = 0; i < 3; ++i)
        if (KResult r = means[i].Init(width, height, radii[i])) return r;
    for (KInt32 y = 0; y < height; ++y) {
        // All three windows move on every row, even if no pixel there uses one of them, because
        // the row is overwritten right after.
        for (LocalMeans &m : means) m.MoveTo(image, y);
        for (KInt32 x = 0; x < width; ++x) {
            const KByte v = classMap[y][x];
            // The test against t2 comes first and wins if both hold. With t1 = 200 and t2 = 100, a
            // class value of 50 takes r3, 150 takes r2 and 200 takes r1.
            const LocalMeans &m = v < t2 ? means[2] : v >= t1 ? means[0] : means[1];
            image[y][x] = image[y][x] >= m.Mean(x) ? 255 : 0;
        }
    }
    return 0;
}

KResult FingerGImage(KInt32 width, KInt32 height, FingerRows binary, FingerRows orientations, KInt32 radius) {
    KErrorClear();
    if (!binary || !orientations) return KSetError(KE_ArgumentNull);
    if (width <= 0 || height <= 0) return 0;
    radius = FingerClampRadius(radius, width, height);
    FingerSourceRows source;
    if (KResult r = source.Init(binary, width, 2)) return r;
    FingerWindowSums<2> sums;  // good, good and edge
    if (KResult r = sums.Init(width, height, radius)) return r;
    FingerBuffer<KByte> out;
    if (KResult r = out.Alloc(static_cast<std::uint64_t>(width))) return r;
    for (KInt32 y = 0; y < height; ++y) {
        sums.MoveTo(y, [&](KInt32 row, KInt32 *values) {
            // Each column has two counters, good at 2 * x and edge at 2 * x + 1. Border and bad
            // pixels are skipped below, so they count as nothing only because of this reset.
            std::fill(values, values + 2 * static_cast<std::size_t>(width), 0);
            if (row < 1 || row > height - 2) return;
            const KByte *above = source.Row(row - 1), *middle = source.Row(row), *below = source.Row(row + 1);
            for (KInt32 x = 1; x < width - 1; ++x) {
                // A bad pixel adds to neither counter, so edges never outnumber good pixels and
                // the G value fits a byte.
                if (orientations[row][x] & kFingerBadMark) continue;
                values[2 * x] = 1;
                values[2 * x + 1] = IsEdge(above, middle, below, x);
            }
        });
        // A bad pixel still gets a value from the good pixels around it.
        for (KInt32 x = 0; x < width; ++x)
            out[x] = static_cast<KByte>(GOf(sums.Sum(x - radius, x + radius, 1), sums.Sum(x - radius, x + radius, 0),
                                            orientations[y][x]));
        source.Save(y);
        std::memcpy(binary[y], out.Data(), static_cast<std::size_t>(width));
    }
    return 0;
}

KResult FingerGImageLight(KInt32 width, KInt32 height, FingerRows binary, FingerRows orientations, KInt32 radius) {
    KErrorClear();
    if (!binary || !orientations) return KSetError(KE_ArgumentNull);
    if (width <= 0 || height <= 0) return 0;
    const KInt32 gridWidth = 2 * width, gridHeight = 2 * height;
    radius = FingerClampRadius(radius, gridWidth, gridHeight);
    FingerSourceRows source;
    if (KResult r = source.Init(binary, width, 2)) return r;
    FingerWindowSums<2> sums;
    if (KResult r = sums.Init(gridWidth, gridHeight, radius)) return r;
    FingerBuffer<KByte> out;
    if (KResult r = out.Alloc(static_cast<std::uint64_t>(width))) return r;
    for (KInt32 y = 0; y < height; ++y) {
        sums.MoveTo(2 * y, [&](KInt32 f, KInt32 *values) {
            std::fill(values, values + 2 * static_cast<std::size_t>(gridWidth), 0);
            if (f < 1 || f > gridHeight - 2) return;
            // Grid row f lies on image row f >> 1, and its 3 x 3 window reaches one other image
            // row: the next for odd f, the previous for even f.
            const KInt32 sy = f >> 1, vy = (f & 1) ? sy + 1 : sy - 1;
            const KByte *p = source.Row(sy), *v = source.Row(vy);
            for (KInt32 l = 1; l <= gridWidth - 2; ++l) {
                // For l = 5 the grid columns 4, 5 and 6 fall on pixels 2, 2 and 3, so sx = 2
                // counts twice and hx = 3 once.
                const KInt32 sx = l >> 1, hx = (l & 1) ? sx + 1 : sx - 1;
                if (orientations[sy][sx] & kFingerBadMark) continue;
                values[2 * l] = 1;
                // Two-to-one weights in both directions give 4, 2, 2 and 1, nine in all, so the
                // limits of the plain 3 x 3 test still apply.
                values[2 * l + 1] = EdgeSum(4 * p[sx] + 2 * p[hx] + 2 * v[sx] + v[hx]);
            }
        });
        for (KInt32 x = 0; x < width; ++x) {
            // The radius is in grid points: radius 4 around 2 * x reaches only pixels x - 2 to x +
            // 2.
            const KInt32 c = 2 * x;
            out[x] = static_cast<KByte>(
                GOf(sums.Sum(c - radius, c + radius, 1), sums.Sum(c - radius, c + radius, 0), orientations[y][x]));
        }
        source.Save(y);
        std::memcpy(binary[y], out.Data(), static_cast<std::size_t>(width));
    }
    return 0;
}

KInt32 FingerGValue(KInt32 width, KInt32 height, FingerRows binary, FingerRows orientations) {
    KErrorClear();
    if (!binary || !orientations) return 0;
    KInt64 good = 0, edge = 0;
    for (KInt32 y = 1; y < height - 1; ++y)
        for (KInt32 x = 1; x < width - 1; ++x) {
            if (orientations[y][x] & kFingerBadMark) continue;
            ++good;
            edge += IsEdge(binary[y - 1], binary[y], binary[y + 1], x);
        }
    // Not weighted by direction, unlike the G images: 300 edges among 1000 good pixels give 76.
    // Without good interior pixels the value is 0.
    return good ? static_cast<KInt32>(edge * 255 / good) : 0;
}

}  // namespace Vantor::Internal

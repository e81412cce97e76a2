// Small image utilities: label images, Otsu threshold, argmax, quartic
// polynomial, Sobel gradients, local maxima, radial symmetry.
#include "KLImageUtil.hpp"

#include "KLArray2D.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Vantor::Internal {

namespace {

// Widens to 64 bits before multiplying, so 65536 x 65536 does not overflow. A zero or negative
// side gives 0, so two negative sides cannot yield a positive count and the pixel loops simply do
// not run.
KInt64 PixelCount(KInt32 width, KInt32 height) {
    return width > 0 && height > 0 ? KInt64(width) * KInt64(height) : 0;
}

// Compares in label space, index + 1, in 64 bits so that the largest index cannot overflow. The
// scan is linear and runs once per pixel in FaceLabelExtremes, so its cost grows with the list
// length.
bool IsListed(KInt32 label, const FaceRegionCount *counts, KInt32 countNumber) {
    for (KInt32 k = 0; k < countNumber; ++k)
        if (KInt64(counts[k].index) + 1 == label) return true;
    return false;
}

}  // namespace

void FaceLabelsAbsentFromRow(KInt32 width, const KInt32 *labels, KInt32 row, KInt32 *flags, KInt32 n) {
    for (KInt32 k = 0; k < n; ++k) flags[k] = 1;
    const KInt32 *line = labels + KInt64(row) * width;
    // The range test keeps the write inside the n flags and skips background. The resulting flags
    // have the layout FaceRemoveFlaggedLabels expects.
    for (KInt32 x = 0; x < width; ++x)
        if (line[x] >= 1 && line[x] <= n) flags[line[x] - 1] = 0;
}

void FaceRemoveFlaggedLabels(KInt32 width, KInt32 height, KInt32 *labels, const KInt32 *flags) {
    const KInt64 count = PixelCount(width, height);
    for (KInt64 i = 0; i < count; ++i)
        if (labels[i] >= 1 && flags[labels[i] - 1] != 0) labels[i] = 0;
}

KInt32 FaceCompareByCountDesc(const FaceRegionCount &a, const FaceRegionCount &b) {
    // Subtracting in 64 bits and clamping keeps the sign right for extreme counts. With a.count 9
    // and b.count 5 the result is -4, so a sorts first; equal counts give 0.
    const KInt64 difference = KInt64(b.count) - a.count;
    return KInt32(std::clamp<KInt64>(difference, std::numeric_limits<KInt32>::min(), std::numeric_limits<KInt32>::max()));
}

KInt32 FaceLargestLabel(KInt32 width, KInt32 height, const KInt32 *labels, FaceRegionCount *counts, KInt32 n) {
    if (n <= 0) return -1;
    // Each pair carries its own index, so the region can still be identified after the sort moves
    // it.
    for (KInt32 k = 0; k < n; ++k) counts[k] = FaceRegionCount{k, 0};
    const KInt64 pixels = PixelCount(width, height);
    for (KInt64 i = 0; i < pixels; ++i)
        if (labels[i] >= 1 && labels[i] <= n) ++counts[labels[i] - 1].count;
    // Leaves the whole table in descending order, which is the order FaceRemoveSmallLabels relies
    // on. Among equal counts any region may come first, so the returned index is not fixed on a
    // tie.
    std::sort(counts, counts + n,
              [](const FaceRegionCount &a, const FaceRegionCount &b) { return FaceCompareByCountDesc(a, b) < 0; });
    return counts[0].index;
}

KResult FaceRemoveSmallLabels(KInt32 width, KInt32 height, KInt32 *labels, const FaceRegionCount *counts,
                              KInt32 countNumber, KInt32 limit) {
    // Stops at the first count within the limit and treats the whole tail as small, so unsorted
    // counts would clear wrong regions. Counts 90, 40, 12, 5 with limit 20 give first = 2, and the
    // last two regions go.
    KInt32 first = 0;
    while (first < countNumber && counts[first].count > limit) ++first;
    if (first >= countNumber) return 0;
    // The labels to clear, sorted for a binary search per pixel.
    const KInt32 removed = countNumber - first;
    Array2D<KInt32> clear = Array2DAlloc<KInt32>(removed, 1);
    // Allocation comes before any pixel is written, so a refusal leaves the label image untouched.
    if (!clear.data) return -4;
    for (KInt32 k = 0; k < removed; ++k) clear.data[k] = KInt32(KInt64(counts[first + k].index) + 1);
    std::sort(clear.data, clear.data + removed);
    const KInt64 pixels = PixelCount(width, height);
    for (KInt64 i = 0; i < pixels; ++i)
        if (labels[i] != 0 && std::binary_search(clear.data, clear.data + removed, labels[i])) labels[i] = 0;
    Array2DFree(clear);
    return 0;
}

void FaceLabelExtremes(KInt32 width, KInt32 firstRow, KInt32 endRow, const KInt32 *labels,
                       const FaceRegionCount *counts, KInt32 countNumber, FacePoint &left, FacePoint &right) {
    // Both points start in the middle column, so each moves only outward. With width 100 and a
    // region over columns 60 to 80, left keeps x = 50 and right ends at x = 80.
    left = right = FacePoint{width / 2, KInt32((KInt64(endRow) - firstRow) / 2)};
    for (KInt32 y = firstRow; y < endRow; ++y) {
        const KInt32 *line = labels + KInt64(y) * width;
        for (KInt32 x = 0; x < width; ++x) {
            if (!IsListed(line[x], counts, countNumber)) continue;
            // The strict comparison keeps the first pixel found in a column, the one in the
            // topmost row.
            if (x < left.x) left = FacePoint{x, y};
            if (x > right.x) right = FacePoint{x, y};
        }
    }
}

void FaceMeanRowNearColumn(KInt32 width, KInt32 firstRow, KInt32 endRow, const KInt32 *labels, FacePoint &point) {
    // With width 100 and point.x = 50 the reach is 20, so columns 31 to 69 take part. Any label
    // other than 0 counts, whichever region it belongs to.
    const double reach = 0.2 * width;
    KInt64 sum = 0, count = 0;
    for (KInt32 y = firstRow; y < endRow; ++y) {
        const KInt32 *line = labels + KInt64(y) * width;
        for (KInt32 x = 0; x < width; ++x) {
            if (line[x] == 0 || !(std::fabs(double(x) - point.x) < reach)) continue;
            sum += y;
            ++count;
        }
    }
    point.y = count > 0 ? KInt32(sum / count) : 0;
}

KInt32 FaceOtsuThreshold(const KInt32 *histogram) {
    double total = 0.0, weighted = 0.0;
    for (int level = 0; level < 256; ++level) {
        total += histogram[level];
        weighted += double(level) * histogram[level];
    }
    // An empty histogram returns here, before the division by total.
    if (total <= 0.0) return 0;
    const double mean = weighted / total;
    double c = 0.0, m = 0.0, best = 0.0;
    KInt32 threshold = 0;
    for (int level = 0; level < 256; ++level) {
        c += histogram[level];
        m += double(level) * histogram[level];
        // Either case would make the divisor below 0. The sums are whole numbers held exactly in
        // doubles, so testing for equality is reliable.
        if (c == 0.0 || c == total) continue;
        const double between = c * mean - m;
        const double value = between * between / (c * (total - c));
        // Ten pixels at level 50 and ten at 200 give mean 125; at level 50, c = 10, m = 500,
        // between = 750 and value = 5625. Levels 51 to 199 score the same, and the strict
        // comparison keeps 50.
        if (value > best) {
            best = value;
            threshold = level;
        }
    }
    return threshold;
}

void FaceArgMax(KInt32 rowLength, KInt32 rowCount, const KInt32 *values, KInt32 firstColumn, KInt32 endColumn,
                FacePoint &point) {
    point = FacePoint{firstColumn, 0};
    // Read before the loops, so the array needs at least one row and firstColumn must be a valid
    // column.
    KInt32 best = values[firstColumn];
    for (KInt32 y = 0; y < rowCount; ++y) {
        const KInt32 *row = values + KInt64(y) * rowLength;
        for (KInt32 x = firstColumn; x < endColumn; ++x)
            if (row[x] > best) {
                best = row[x];
                point = FacePoint{x, y};
            }
    }
}

double FacePolynomial4(double x, double a, double b, double c, double d) {
    return ((a * x * x * x) + (b * x * x) + (c * x) + d) * x;
}

void FaceSobelY(KInt32 width, KInt32 height, const KByte *p, KInt32 *out) {
    const KInt64 W = width;
    std::fill(out, out + PixelCount(width, height), 0);
    // The bounds leave out the outer rows and columns, so every neighbour read is inside the image
    // and the border keeps its 0. An image under 3 pixels in either direction stays all 0.
    for (KInt64 y = 1; y + 1 < height; ++y)
        for (KInt64 x = 1; x + 1 < W; ++x) {
            const KByte *up = p + (y - 1) * W + x, *down = p + (y + 1) * W + x;
            // The bytes are promoted to int, so differences can be negative; the result lies in
            // -1020 to 1020.
            out[y * W + x] = (up[-1] + 2 * up[0] + up[1]) - (down[-1] + 2 * down[0] + down[1]);
        }
}

void FaceSobelX(KInt32 width, KInt32 height, const KByte *p, KInt32 *out) {
    const KInt64 W = width;
    std::fill(out, out + PixelCount(width, height), 0);
    for (KInt64 y = 1; y + 1 < height; ++y)
        for (KInt64 x = 1; x + 1 < W; ++x) {
            const KByte *up = p + (y - 1) * W + x, *mid = p + y * W + x, *down = p + (y + 1) * W + x;
            out[y * W + x] = (up[1] - up[-1]) + 2 * (mid[1] - mid[-1]) + (down[1] - down[-1]);
        }
}

void FaceLocalMaxima(KInt32 width, KInt32 height, const KInt32 *in, KInt32 *out, KInt32 radius, KInt32 threshold) {
    const KInt64 W = width, r = radius;
    // Clearing comes first and windows are read from in throughout, so in and out must be separate
    // arrays.
    std::fill(out, out + PixelCount(width, height), 0);
    if (r < 0) return;
    for (KInt64 y = r; y + r < height; ++y)
        for (KInt64 x = r; x + r < W; ++x) {
            const KInt32 value = in[y * W + x];
            if (value < threshold) continue;
            bool largest = true;
            // The break below leaves only the inner loop; testing largest here ends the outer one
            // too.
            for (KInt64 j = y - r; j <= y + r && largest; ++j)
                for (KInt64 i = x - r; i <= x + r; ++i)
                    if (in[j * W + i] > value) {
                        largest = false;
                        break;
                    }
            if (largest) out[y * W + x] = value;
        }
}

KResult FaceRadialSymmetry(KInt32 width, KInt32 height, const KInt32 *gx, const KInt32 *gy, KInt32 *out,
                           KInt32 smallestRadius, KInt32 endRadius) {
    const KInt64 pixels = PixelCount(width, height);
    if (pixels == 0) return 0;
    std::fill(out, out + pixels, 0);
    // The vote counts O and the magnitude sums M, in one block; doubles
    // hold both exactly at any image size.
    const Array2D<KDouble> work =
        height <= std::numeric_limits<KInt32>::max() / 2 ? Array2DAllocZeroed<KDouble>(width, 2 * height)
                                                         : Array2D<KDouble>{0, 0, nullptr};
    if (!work.data) return -4;
    // One block of twice the image height holds both planes, so a single free releases them.
    double *O = work.data, *M = work.data + pixels;
    for (KInt64 y = 0; y < height; ++y)
        for (KInt64 x = 0; x < width; ++x) {
            const KInt64 i = y * width + x;
            const double gxv = gx[i], gyv = gy[i];
            const double magnitude = std::trunc(std::sqrt(gxv * gxv + gyv * gyv));
            // gy is upper minus lower while rows grow downward, so negating it makes theta point
            // towards brighter pixels in image coordinates. Subtracting the offset below therefore
            // votes towards the darker side.
            const double theta = std::atan2(-gyv, gxv);
            const double c = std::cos(theta), s = std::sin(theta);
            // For theta = 0 and radius 3, u = 3.5 and v = 0.5 truncate to 3 and 0, so the vote
            // lands three columns to the left. Each further radius just adds the unit vector (c,
            // s).
            double u = 0.5 + smallestRadius * c, v = 0.5 + smallestRadius * s;
            for (KInt32 k = smallestRadius; k < endRadius; ++k, u += c, v += s) {
                const KInt64 px = x - KInt64(u), py = y - KInt64(v);  // truncated toward zero
                // Votes that fall outside the image are dropped.
                if (px >= 0 && px < width && py >= 0 && py < height) {
                    O[py * width + px] -= 1.0;
                    M[py * width + px] -= magnitude;
                }
            }
        }
    for (KInt64 i = 0; i < pixels; ++i) {
        // Both sums are zero or negative, so the product is never negative: three votes of
        // magnitude 5 give -3 x -15 = 45. It is capped before the conversion, because converting a
        // double beyond the int32 range is undefined.
        const double product = O[i] * M[i];
        out[i] = product >= 2147483647.0 ? std::numeric_limits<KInt32>::max() : KInt32(product);
    }
    Array2DFree(work);
    return 0;
}

}  // namespace Vantor::Internal

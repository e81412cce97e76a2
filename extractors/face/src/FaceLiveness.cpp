// Background motion and the liveness vote of a run of frames.
#include "FaceLiveness.hpp"

#include "FaceCommon.hpp"

#include <cmath>
#include <cstdlib>

namespace Vantor::Internal {

namespace {

// Scores how much the background moves across a run of frames and votes on a matrix of frame
// agreement. For motion, frames are reduced to 4 x 4 block averages, the area around the faces of
// two frames is masked out, and the remaining block differences are averaged. The vote is
// independent of that path: it works on a sorted copy of the matrix and on the entries just above
// its diagonal.
constexpr double kWindowWeights[9] = {0.75, 0.31, 0.084, 0.501, 1.0, 0.501, 0.084, 0.31, 0.75};

// A real value as an int32, truncated toward zero and kept in range.
KInt32 Truncate(double value) {
    // The negated comparison also catches NaN, which becomes INT32_MIN instead of reaching an
    // undefined cast.
    if (!(value > -2147483648.0)) return INT32_MIN;
    if (value >= 2147483647.0) return INT32_MAX;
    return static_cast<KInt32>(value);
}

// Writes the blocks back to back, w / n to a row, and truncates each average: a 4 x 4 block
// summing to 1000 gives 62. n must be at least 1, or the loops would not advance.
void BlockAverages(const KImage &image, KInt32 n, KInt32 *out) {
    const KInt64 w = image.Width, h = image.Height, area = KInt64(n) * n;
    const KByte *pixels = static_cast<const KByte *>(image.Planes[0]);
    for (KInt64 top = 0; top + n - 1 < h; top += n)
        for (KInt64 left = 0; left + n - 1 < w; left += n) {
            KInt64 sum = 0;
            for (KInt64 y = top; y < top + n; ++y) {
                const KByte *row = pixels + y * KInt64(image.Stride);
                for (KInt64 x = left; x < left + n; ++x) sum += row[x];
            }
            *out++ = KInt32(sum / area);
        }
}

}  // namespace

// Compares instead of subtracting, since a difference such as 0.3 would become 0 as an int and
// make unequal values look equal.
int CompareDoubles(const void *a, const void *b) {
    const double x = *static_cast<const double *>(a), y = *static_cast<const double *>(b);
    if (x < y) return -1;
    if (x > y) return 1;
    return 0;
}

KResult KComputeBlockAverages(const KImage *pImage, KInt32 blockSize, KInt32 *pAverages) {
    if (!pImage) return KSetArgNull(L"pImage");
    if (!pAverages) return KSetArgNull(L"pAverages");
    if (blockSize < 1) return KSetArgOutOfRange(L"blockSize");
    BlockAverages(*pImage, blockSize, pAverages);
    return 0;
}

// Picks each edge from the box that reaches furthest and widens it by that box's own size. Boxes
// with X 100, width 50 and X 120, width 60 give left 100 - 15 = 85 and right 120 + 78 = 198.
void FaceUnionRegion(const FaceBox *pBoxes, KInt32 i, KInt32 j, KInt32 *pLeft, KInt32 *pRight, KInt32 *pTop,
                     KInt32 *pBottom) {
    const FaceBox &a = pBoxes[i], &b = pBoxes[j];
    const FaceBox &byX = a.X < b.X ? a : b;
    const FaceBox &byRight = KInt64(a.X) + a.Width > KInt64(b.X) + b.Width ? a : b;
    const FaceBox &byY = a.Y < b.Y ? a : b;
    const FaceBox &byBottom = KInt64(a.Y) + a.Height > KInt64(b.Y) + b.Height ? a : b;
    *pLeft = Truncate(byX.X - 0.3 * byX.Width);
    *pRight = Truncate(byRight.X + 1.3 * byRight.Width);
    *pTop = Truncate(byY.Y - 0.3 * byY.Height);
    *pBottom = Truncate(byBottom.Y + 1.3 * byBottom.Height);
}

void FaceBlockDifference(const KInt32 *pA, const KInt32 *pB, KInt32 left, KInt32 right, KInt32 top, KInt32 bottom,
                         KInt32 width, KInt32 height, KInt32 *pMean) {
    // Must match the row length BlockAverages produces for n = 4, otherwise the indices address
    // the wrong blocks.
    const KInt64 perRow = width / 4;
    KInt64 sum = 0, count = 0;
    for (KInt64 y = 0; y + 3 < height; y += 4) {
        const bool meetsRows = y + 3 >= top && y <= bottom;
        for (KInt64 x = 0; x + 3 < width; x += 4) {
            // A block that merely touches the region is skipped: with right = 198 the block at x =
            // 196 is left out and the one at x = 200 counts.
            if (meetsRows && !(x + 3 < left || x > right)) continue;
            const KInt64 at = (y / 4) * perRow + x / 4;
            sum += std::llabs(KInt64(pA[at]) - KInt64(pB[at]));
            ++count;
        }
    }
    *pMean = count ? KInt32(sum / count) : 0;
}

KResult FaceBackgroundMotion(const KImage *const *ppFrames, const FaceBox *pBoxes, KInt32 count, KInt32 *pScore) {
    if (!pScore) return KSetArgNull(L"pScore");
    // Short runs return before the other pointers are checked, so ppFrames and pBoxes may be null
    // here.
    if (count <= 9) {
        *pScore = 0;
        return 0;
    }
    if (!ppFrames) return KSetArgNull(L"ppFrames");
    if (!pBoxes) return KSetArgNull(L"pBoxes");
    for (KInt32 i = 0; i < count; ++i)
        if (!ppFrames[i]) return KSetArgNull(L"ppFrames[i]");
    // Comparing neighbours is enough to prove that all frames share one size, which the common
    // block layout relies on.
    for (KInt32 i = 0; i + 1 < count; ++i)
        if (ppFrames[i]->Width != ppFrames[i + 1]->Width || ppFrames[i]->Height != ppFrames[i + 1]->Height) {
            *pScore = 0;
            return 0;
        }
    const KInt32 w = KInt32(ppFrames[0]->Width), h = KInt32(ppFrames[0]->Height);
    const KUInt64 blocks = KUInt64(w / 4) * KUInt64(h / 4);
    // The current frame's averages and the five before it, in a ring.
    constexpr KInt32 kHistory = 6;
    FaceBlock<KInt32> ring;
    // The extra element keeps the request above zero when a frame is smaller than one block.
    if (KResult r = ring.Allocate(blocks * kHistory + 1, false); r < 0) return r;
    auto slot = [&](KInt32 frame) { return ring.Get() + KUInt64(frame % kHistory) * blocks; };
    BlockAverages(*ppFrames[0], 4, slot(0));
    KInt64 sum = 0, pairs = 0;
    for (KInt32 k = 0; k <= count - 2; ++k) {
        // Overwrites frame k - 5, which is no longer needed; frame k - 4, the oldest still
        // compared, has its own slot because the ring holds six.
        KInt32 *current = slot(k + 1);
        BlockAverages(*ppFrames[k + 1], 4, current);
        KInt32 l, r, t, b, mean;
        FaceUnionRegion(pBoxes, k, k + 1, &l, &r, &t, &b);
        FaceBlockDifference(current, slot(k), l, r, t, b, w, h, &mean);
        sum += mean;
        ++pairs;
        // Ten frames give 9 neighbouring pairs and 5 long ones (k = 4 to 8), so the mean is taken
        // over 14.
        if (k >= 4) {
            // Frame k + 1 against frame k - 4, outside both their boxes.
            FaceUnionRegion(pBoxes, k + 1, k - 4, &l, &r, &t, &b);
            FaceBlockDifference(current, slot(k - 4), l, r, t, b, w, h, &mean);
            sum += mean;
            ++pairs;
        }
    }
    *pScore = KInt32(30 - sum / pairs);
    return 0;
}

KResult FaceLivenessVote(const double *pMatrix, KInt32 n, KInt32 *pPass) {
    if (!pMatrix) return KSetArgNull(L"pMatrix");
    if (!pPass) return KSetArgNull(L"pPass");
    if (n < 1 || KInt64(n) * n > (KInt64(1) << 26)) return KSetArgOutOfRange(L"n");
    const KInt64 total = KInt64(n) * n;
    FaceBlock<double> sorted;
    if (KResult r = sorted.Allocate(KUInt64(total), false); r < 0) return r;
    for (KInt64 i = 0; i < total; ++i) sorted[size_t(i)] = pMatrix[i];
    std::qsort(sorted.Get(), size_t(total), sizeof(double), CompareDoubles);
    // Skips zero and negative entries, so the first two tests look at the smallest positive
    // values.
    KInt64 i0 = 0;
    while (i0 < total && !(sorted[size_t(i0)] > 0.0)) ++i0;
    // Each test contributes 0 or 1. Two passes give 2 / 3, which rounds to 1, while one gives 1 /
    // 3 and rounds to 0. Below n = 10 the third stays 0, so both others must pass.
    int t1 = 0, t2 = 0, t3 = 0;
    if (i0 < total) {
        t1 = sorted[size_t(i0)] >= 0.5;
        double s = 0.0;
        for (KInt64 i = i0; i < total && i < i0 + 10; ++i) s += sorted[size_t(i)];
        t2 = s / 10.0 >= 0.506;
    }
    if (n >= 10) {
        double windows = 0.0;
        for (KInt32 k = 0; k <= n - 10; ++k) {
            double v = 0.0;
            for (KInt32 t = 0; t < 9; ++t) {
                const KInt64 j = k + t;
                // Reads the agreement of frame j with frame j + 1. The weights add up to 4.29, so
                // entries of 1.0 throughout give 4.29 / 9, about 0.477, against the limit of
                // 0.295.
                v += pMatrix[j * n + j + 1] * kWindowWeights[t];
            }
            windows += v / 9.0;
        }
        t3 = windows / double(n - 9) >= 0.295;
    }
    *pPass = std::round((t1 + t2 + t3) / 3.0) == 1.0 ? 1 : 0;
    return 0;
}

}  // namespace Vantor::Internal

// Scanner edge repair of the finger engine.
#include "FingerEdgeRepair.hpp"

#include "FingerWork.hpp"

#include "internal/KCheck.hpp"

#include <algorithm>

namespace Vantor::Internal {

namespace {

// The window of rows [m - radius, m + radius] clipped to [0, count - 1].
void WindowOf(KInt32 m, KInt32 radius, KInt32 count, KInt32 *pFirst, KInt32 *pLast) {
    *pFirst = static_cast<KInt32>(std::max<KInt64>(KInt64{m} - radius, 0));
    *pLast = static_cast<KInt32>(std::min<KInt64>(KInt64{m} + radius + 1, count) - 1);
}

// Edge columns of the top rows: the largest drop in each row's bright run,
// scanning from the left (step +1) or from the right (step -1).
KInt32 FindEdges(KInt32 width, KInt32 height, FingerRows rows, KByte minWhite, bool fromLeft, KInt32 *edges) {
    KInt32 count = 0;
    for (KInt32 i = 0; i < height; ++i) {
        const KByte *p = rows[i];
        if (width < 2 || p[fromLeft ? 0 : width - 1] < minWhite) break;
        KInt32 best = 0, bestK = -1;
        if (fromLeft) {
            for (KInt32 k = 0; k < width - 1 && p[k] >= minWhite; ++k)
                if (p[k] - p[k + 1] > best) {
                    best = p[k] - p[k + 1];
                    bestK = k;
                }
        } else {
            for (KInt32 k = width - 1; k >= 1 && p[k] >= minWhite; --k)
                if (p[k] - p[k - 1] > best) {
                    best = p[k] - p[k - 1];
                    bestK = k;
                }
        }
        if (bestK < 0) break;
        edges[count++] = bestK;
    }
    return count;
}

// The edge pixel of each row := the chosen rank (from the brightest) of the
// window rows' pixels next to their edges, on the print side. The ranks come
// from a histogram that slides with the window; the pixels it reads are
// never the ones written.
void RepairEdgePixels(FingerRows rows, const KInt32 *edges, KInt32 count, KInt32 inward, KInt32 window,
                      KInt32 percent) {
    KInt64 histogram[256] = {};
    KInt32 first = 0, last = -1;
    for (KInt32 m = 0; m < count; ++m) {
        KInt32 wantFirst = 0, wantLast = 0;
        WindowOf(m, window, count, &wantFirst, &wantLast);
        while (last < wantLast) {
            ++last;
            ++histogram[rows[last][edges[last] + inward]];
        }
        while (first < wantFirst) {
            --histogram[rows[first][edges[first] + inward]];
            ++first;
        }
        const KInt64 n = last - first + 1, rank = ((n - 1) * percent + 50) / 100;
        KInt64 seen = 0;
        int value = 255;
        for (; value > 0; --value) {
            seen += histogram[value];
            if (seen > rank) break;
        }
        rows[m][edges[m]] = static_cast<KByte>(value);
    }
}

// One step of a strip fill: for each row m of the side that reaches column
// step s, the mean over its window of the rows that reach s of their pixel s
// columns out from the edge goes one column further out. Window sums come
// from prefix sums over the rows, taken before the step writes (it writes
// none of the pixels it reads). Returns whether a pixel was written.
bool ExtendStrip(FingerRows rows, const KInt32 *edges, KInt32 count, KInt32 width, KInt32 s, bool fromLeft,
                 KInt32 smoothWindow, KInt64 *sums, KInt64 *counts) {
    auto reaches = [&](KInt32 i) { return fromLeft ? edges[i] >= s : KInt64{edges[i]} + s <= width - 1; };
    auto column = [&](KInt32 i) { return fromLeft ? edges[i] - s : edges[i] + s; };
    sums[0] = counts[0] = 0;
    for (KInt32 i = 0; i < count; ++i) {
        const bool in = reaches(i);
        sums[i + 1] = sums[i] + (in ? rows[i][column(i)] : 0);
        counts[i + 1] = counts[i] + (in ? 1 : 0);
    }
    bool wrote = false;
    for (KInt32 m = 0; m < count; ++m) {
        const bool extends = fromLeft ? edges[m] > s : KInt64{edges[m]} + s < width - 1;
        if (!extends) continue;
        KInt32 first = 0, last = 0;
        WindowOf(m, smoothWindow, count, &first, &last);
        const KInt64 n = counts[last + 1] - counts[first];
        rows[m][fromLeft ? edges[m] - s - 1 : edges[m] + s + 1] =
            static_cast<KByte>((sums[last + 1] - sums[first]) / n);
        wrote = true;
    }
    return wrote;
}

}  // namespace

KResult FingerRepairRowEdges(KInt32 width, KInt32 height, FingerRows rows, KByte minWhite, KInt32 window,
                             KInt32 percent, KInt32 smoothWindow) {
    KErrorClear();
    if (!rows) return KSetError(KE_ArgumentNull);
    if (width <= 0 || height <= 0) return 0;
    window = std::max(window, 0);
    smoothWindow = std::max(smoothWindow, 0);
    percent = std::clamp(percent, 0, 100);
    FingerBuffer<KInt32> left, right;
    FingerBuffer<KInt64> sums, counts;
    if (KResult r = left.Alloc(static_cast<std::uint64_t>(height))) return r;
    if (KResult r = right.Alloc(static_cast<std::uint64_t>(height))) return r;
    if (KResult r = sums.Alloc(static_cast<std::uint64_t>(height) + 1)) return r;
    if (KResult r = counts.Alloc(static_cast<std::uint64_t>(height) + 1)) return r;

    const KInt32 nLeft = FindEdges(width, height, rows, minWhite, true, left.Data());
    const KInt32 nRight = FindEdges(width, height, rows, minWhite, false, right.Data());
    RepairEdgePixels(rows, left.Data(), nLeft, 1, window, percent);
    RepairEdgePixels(rows, right.Data(), nRight, -1, window, percent);
    for (KInt32 s = 0; ExtendStrip(rows, left.Data(), nLeft, width, s, true, smoothWindow, sums.Data(), counts.Data());
         ++s) {
    }
    for (KInt32 s = 0;
         ExtendStrip(rows, right.Data(), nRight, width, s, false, smoothWindow, sums.Data(), counts.Data()); ++s) {
    }
    return 0;
}

}  // namespace Vantor::Internal

// Singular points and their grouping into cores, deltas and double cores.
#include "FingerSingular.hpp"

#include "FingerOrientation.hpp"
#include "FingerWork.hpp"
#include "KError.h"
#include "internal/KCheck.hpp"

#include <algorithm>
#include <cstdlib>

namespace Vantor::Internal {

namespace {

// Finds blocks around which the orientation field winds, and turns clusters of them into single
// pixel positions. FingerFindSingularPoints reads a ring of 8 and a ring of 12 blocks around a
// candidate, has FingerRingIndex measure both windings and lists the resulting type.
// FingerFindCoresDeltas takes that list together with the pixel orientation field and appends one
// core, delta or double core per uniform cluster to the record. Both ring tables run clockwise
// from the upper left, so the signs of the two windings can be compared.
constexpr KInt32 kInnerDx[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
constexpr KInt32 kInnerDy[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
constexpr KInt32 kOuterDx[12] = {-1, 0, 1, 2, 2, 2, 1, 0, -1, -2, -2, -2};
constexpr KInt32 kOuterDy[12] = {-2, -2, -2, -1, 0, 1, 2, 2, 2, 1, 0, -1};

// Distance on a circle of 256 for a difference of 0 to 255, so 200 becomes 56.
KInt32 Fold256(KInt32 d) { return d > 128 ? 256 - d : d; }

}  // namespace

// An orientation stands for two opposite directions, c0 and c1, and the one nearer to the previous
// choice is taken. Starting from the last entry closes the ring, so the wrapped steps add up to a
// multiple of 128. The ring 0, 32, 64, 96 starts at 96 and picks 128, 160, 192, 224: four steps of
// 32, sum 128, index 1.
KInt32 FingerRingIndex(const KByte *orientations, KInt32 count) {
    if (count <= 0) return 0;
    KInt32 previous = orientations[count - 1] & 127, sum = 0;
    for (KInt32 k = 0; k < count; ++k) {
        const KInt32 c0 = orientations[k] & 127, c1 = (c0 + 128) % 256;
        const KInt32 d0 = Fold256(std::abs(previous - c0)), d1 = Fold256(std::abs(previous - c1));
        if (d0 == d1) return 0;
        const KInt32 r = d1 < d0 ? c1 : c0;
        KInt32 step = r - previous;
        if (step > 128) step -= 256;
        if (step < -128) step += 256;
        sum += step;
        previous = r;
    }
    return sum / 128;
}

KResult FingerFindSingularPoints(KInt32 blockColumns, KInt32 blockRows, FingerRows blockOrientations, KList *points) {
    KErrorClear();
    if (!blockOrientations || !points) return KSetError(KE_ArgumentNull);
    points->Count = 0;
    // The outer ring reaches two blocks out, so a margin of two keeps its reads inside the field.
    for (KInt32 y = 2; y < blockRows - 2; ++y)
        for (KInt32 x = 2; x < blockColumns - 2; ++x) {
            KByte inner[8], outer[12];
            bool flagged = false;
            for (int k = 0; k < 8; ++k) {
                inner[k] = blockOrientations[y + kInnerDy[k]][x + kInnerDx[k]];
                flagged |= (inner[k] & kFingerBadMark) != 0;
            }
            for (int k = 0; k < 12; ++k) {
                outer[k] = blockOrientations[y + kOuterDy[k]][x + kOuterDx[k]];
                flagged |= (outer[k] & kFingerBadMark) != 0;
            }
            if (flagged) continue;
            KInt32 e = FingerRingIndex(inner, 8);
            const KInt32 d = FingerRingIndex(outer, 12);
            // When the rings disagree, the outer one wins if both turn the same way, and the block
            // is dropped otherwise. Inner 1 with outer 2 is stored as type 2; inner 1 with outer 0
            // is skipped.
            if (d != e) {
                if (d * e <= 0) continue;
                e = d;
            }
            if (e == 0) continue;
            // Other windings are stored as type 0, which later disqualifies the group they fall
            // into.
            const KInt32 type = e == 1 ? 1 : e == 2 ? 2 : e == -1 ? 3 : 0;
            if (KResult r = KListCheckCount(points->Count, L"(pBlockedFeatures->SingularPoints).Count")) return r;
            if (KResult r = KListEnsureCapacity(points, sizeof(FingerSingularPoint), points->Count + 1)) return r;
            K_LIST_ITEMS(*points, FingerSingularPoint)[points->Count++] =
                FingerSingularPoint{static_cast<KUInt16>(x), static_cast<KUInt16>(y), type};
        }
    return 0;
}

namespace {

// The orientation-variation measure at (x, y) over the (2c + 1) square;
// window pixels outside the image are skipped.
KInt64 Variation(KInt32 width, KInt32 height, FingerRows orientations, KInt32 x, KInt32 y, KInt32 c) {
    const KInt32 o = orientations[y][x] & 127;
    KInt64 sum = 0;
    for (KInt32 v = std::max(0, y - c); v <= std::min(height - 1, y + c); ++v)
        for (KInt32 u = std::max(0, x - c); u <= std::min(width - 1, x + c); ++u) {
            // Orientations repeat after 128, so 5 and 120 differ by 13, not 115.
            const KInt32 d = std::abs((orientations[v][u] & 127) - o);
            sum += d <= 64 ? d : 128 - d;
        }
    return sum;
}

template <typename T>
KResult Append(KList &list, const T &value) {
    if (KResult r = KListEnsureCapacity(&list, sizeof(T), list.Count + 1)) return r;
    K_LIST_ITEMS(list, T)[list.Count++] = value;
    return 0;
}

}  // namespace

KResult FingerFindCoresDeltas(KInt32 width, KInt32 height, FingerRows orientations, const KList *points,
                              KFRecord *pRecord, KInt32 curvatureWindow, KInt32 directionRadius, KInt32 maxX,
                              KInt32 maxY) {
    KErrorClear();
    if (!orientations || !points || !pRecord) return KSetError(KE_ArgumentNull);
    const KInt32 pointsLeftAtStart = points->Count;
    if (pointsLeftAtStart < 0) return KListCheckCount(pointsLeftAtStart, L"pointsLeft");
    // With a window of 0 the variation is 0 at any pixel, and the first pixel tried wins.
    const KInt32 c = std::min(std::max(curvatureWindow, 0), kFingerMaxCurvatureWindow);
    FingerBuffer<KByte> grouped;
    FingerBuffer<KInt32> group;
    if (KResult r = grouped.Alloc(static_cast<std::uint64_t>(pointsLeftAtStart), true)) return r;
    if (KResult r = group.Alloc(static_cast<std::uint64_t>(std::max(pointsLeftAtStart, 16)))) return r;
    // The lists are emptied only after both allocations succeeded, so running out of memory there
    // leaves the old record.
    pRecord->Cores.Count = 0;
    pRecord->Deltas.Count = 0;
    pRecord->DoubleCores.Count = 0;
    const FingerSingularPoint *sp = K_LIST_ITEMS(*points, FingerSingularPoint);
    KInt32 pointsLeft = pointsLeftAtStart;
    while (pointsLeft != 0) {
        KInt32 size = 0;
        // Grows one group from the first free point. The scan repeats until it adds nothing,
        // because a point passed over earlier may touch one that joined later. At least the seed
        // is taken, so pointsLeft reaches zero.
        for (bool added = true; added;) {
            added = false;
            for (KInt32 i = 0; i < pointsLeftAtStart; ++i) {
                if (grouped[i]) continue;
                bool touches = size == 0;
                for (KInt32 g = 0; g < size && !touches; ++g) {
                    const KInt64 dx = KInt64{sp[i].X} - sp[group[g]].X, dy = KInt64{sp[i].Y} - sp[group[g]].Y;
                    // Accepts the eight surrounding blocks: a diagonal step gives 2, a step of two
                    // gives 4.
                    touches = dx * dx + dy * dy <= 3;
                }
                if (!touches) continue;
                group[size++] = i;
                grouped[i] = 1;
                --pointsLeft;
                added = true;
            }
        }
        const KInt32 type = sp[group[0]].Type;
        bool uniform = type != 0;
        for (KInt32 g = 1; g < size && uniform; ++g) uniform = sp[group[g]].Type == type;
        if (!uniform) continue;
        KInt64 best = -1;
        KInt32 bx = -1, by = -1;
        auto consider = [&](KInt32 x, KInt32 y) {
            if (x < 0 || y < 0 || x >= width || y >= height) return;
            const KInt64 s = Variation(width, height, orientations, x, y, c);
            // The strict comparison keeps the first of several equal maxima in scan order.
            if (s > best) {
                best = s;
                bx = x;
                by = y;
            }
        };
        for (KInt32 g = 0; g < size; ++g) {
            // A block covers 16 x 16 pixels; block column 3 spans x 48 to 63.
            const KInt32 x0 = 16 * KInt32{sp[group[g]].X}, y0 = 16 * KInt32{sp[group[g]].Y};
            for (KInt32 y = y0; y < y0 + 16; ++y)
                for (KInt32 x = x0; x < x0 + 16; ++x) consider(x, y);
        }
        if (best < 0) continue;
        // The centre is copied because consider moves bx and by during this second search, which
        // may carry the point out of the group's blocks.
        const KInt32 cx = bx, cy = by;
        for (KInt32 y = cy - 16; y <= cy + 16; ++y)
            for (KInt32 x = cx - 16; x <= cx + 16; ++x) consider(x, y);
        if (bx > maxX || by > maxY) continue;
        const KUInt16 x = static_cast<KUInt16>(bx), y = static_cast<KUInt16>(by);
        KResult r = 0;
        if (type == 1)
            r = Append(pRecord->Cores, KFCore{x, y, FingerCoreDirection(width, height, orientations, bx, by,
                                                                        directionRadius)});
        else if (type == 3)
            r = Append(pRecord->Deltas, KFDelta{x, y, -1, -1, -1});
        else if (type == 2)
            r = Append(pRecord->DoubleCores, KFDoubleCore{x, y});
        if (r) return r;
    }
    return 0;
}

}  // namespace Vantor::Internal

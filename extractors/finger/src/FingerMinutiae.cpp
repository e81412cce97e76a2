// Bad-minutiae filtering, the exchange by type and ridge counting.
#include "FingerMinutiae.hpp"

#include "FingerOrientation.hpp"
#include "FingerSkeleton.hpp"
#include "FingerWork.hpp"
#include "KError.h"
#include "internal/KCheck.hpp"

#include <algorithm>
#include <cstdlib>

namespace Vantor::Internal {

namespace {

// Removes unreliable minutiae, trades minutiae between a sub-record and an inverted one by type,
// and counts the ridges between neighbouring minutiae. The two filters share one core and differ
// in the test for pairs to drop; the core marks first and closes the gaps at the end. The exchange
// appends to both lists before it compacts either. Ridge counting finds the neighbours, prepares a
// work image, then walks the straight line between two minutiae and erases each ridge it meets so
// that it counts once, putting the pixels back before the next pair.
KFMinutia *MinutiaeOf(KFSubRecord *s) { return K_LIST_ITEMS(s->Minutiae, KFMinutia); }
KFNeighborEntry *EntriesOf(KFSubRecord *s) { return K_LIST_ITEMS(s->MinutiaeNeighbors, KFNeighborEntry); }

// Callers compare this with squared limits, which avoids a root; 64-bit terms keep the squares
// from overflowing.
KInt64 Distance2(const KFMinutia &a, const KFMinutia &b) {
    const KInt64 dx = KInt64{a.X} - b.X, dy = KInt64{a.Y} - b.Y;
    return dx * dx + dy * dy;
}

// Marks minutiae in three stages and removes them at the end, so indexes stay valid throughout:
// crowded ones, then pairs accepted by pairDrops, then those too near the image's edge or a bad
// area. The one allocation comes before any change, so a failure leaves the list as it was.
template <typename PairTest>
KResult FilterMinutiae(KInt32 width, KInt32 height, FingerRows orientations, KFSubRecord *pSubRecord,
                       KInt32 distance, KInt32 count, KInt32 edgeDistance, KInt32 maxX, KInt32 maxY,
                       PairTest pairDrops) {
    KErrorClear();
    if (!orientations || !pSubRecord) return KSetError(KE_ArgumentNull);
    const KInt32 n = std::max(pSubRecord->Minutiae.Count, 0);
    FingerBuffer<KInt32> dropped;
    if (KResult r = dropped.Alloc(static_cast<std::uint64_t>(n), true)) return r;
    KFMinutia *m = MinutiaeOf(pSubRecord);
    const KInt64 radius2 = KInt64{distance} * distance;
    // Neighbours already marked still count, so this stage does not depend on the order of the
    // list. With count 3, a minutia goes when at least four others are strictly nearer than the
    // distance.
    for (KInt32 i = 0; i < n; ++i) {
        KInt32 near = 0;
        for (KInt32 j = 0; j < n; ++j)
            if (j != i && Distance2(m[i], m[j]) < radius2) ++near;
        if (near > count) dropped[i] = 1;
    }
    for (KInt32 q = 0; q < n; ++q) {
        if (dropped[q]) continue;
        // Both of a pair are dropped, and q goes on taking partners after its own mark. List order
        // matters: if A pairs with B and B with C, but not A with C, then A removes itself and B,
        // and C stays.
        for (KInt32 p = 0; p < n; ++p) {
            if (p == q || dropped[p]) continue;
            if (pairDrops(m[q], m[p])) dropped[q] = dropped[p] = 1;
        }
    }
    const KInt64 e = std::max(edgeDistance, 0);
    for (KInt32 i = 0; i < n; ++i) {
        if (dropped[i]) continue;
        const KInt64 x = m[i].X, y = m[i].Y;
        // The whole square of half-side e must lie inside the image. This test has to come first,
        // because the loops below read the orientation pixels of that square. With e = 5, x may
        // run from 5 to width - 6.
        if (x - e < 0 || y - e < 0 || x + e >= width || y + e >= height || x > maxX || y > maxY) {
            dropped[i] = 1;
            continue;
        }
        for (KInt64 v = y - e; v <= y + e && !dropped[i]; ++v)
            for (KInt64 u = x - e; u <= x + e; ++u)
                if (orientations[v][u] & kFingerBadMark) {
                    dropped[i] = 1;
                    break;
                }
    }
    // The kept minutiae move down in their order. Their neighbour entries are not moved, so after
    // a drop an entry no longer belongs to the minutia at its index until neighbours are found
    // again.
    KInt32 kept = 0;
    for (KInt32 i = 0; i < n; ++i)
        if (!dropped[i]) m[kept++] = m[i];
    pSubRecord->Minutiae.Count = kept;
    pSubRecord->MinutiaeNeighbors.Count = kept;
    return 0;
}

}  // namespace

KResult FingerFilterBadMinutiae(KInt32 width, KInt32 height, FingerRows orientations, KFSubRecord *pSubRecord,
                                KInt32 distance, KInt32 count, KInt32 endsDistance, KInt32 bifurcationsDistance,
                                KByte dirDiff, KInt32 edgeDistance, KInt32 maxX, KInt32 maxY) {
    const KInt64 ends2 = KInt64{endsDistance} * endsDistance;
    const KInt64 bifurcations2 = KInt64{bifurcationsDistance} * bifurcationsDistance;
    return FilterMinutiae(width, height, orientations, pSubRecord, distance, count, edgeDistance, maxX, maxY,
                          [&](const KFMinutia &q, const KFMinutia &p) {
                              const KInt64 s = Distance2(q, p);
                              const bool bothBifurcations = q.Type == kfmtBifurcation && p.Type == kfmtBifurcation;
                              // Two bifurcations need only be nearer than the bifurcation limit. A
                              // pair with another type in it must be under both limits, so the
                              // smaller one decides.
                              if (!(s < bifurcations2 && (bothBifurcations || s < ends2))) return false;
                              // Angles have 256 steps to the turn, so 128 is opposite. Angles 10
                              // and 140 give (10 - 140 + 256) % 256 = 126, which is 2 from
                              // opposite and drops the pair when dirDiff is 3 or more. Swapping q
                              // and p gives the same distance.
                              const KInt32 turn = (KInt32{q.Angle} - KInt32{p.Angle} + 256) % 256;
                              return std::abs(turn - 128) < dirDiff;
                          });
}

KResult FingerFilterBadMinutiaeLight(KInt32 width, KInt32 height, FingerRows orientations, KFSubRecord *pSubRecord,
                                     KInt32 distance, KInt32 count, KInt32 twoDistance, KInt32 edgeDistance,
                                     KInt32 maxX, KInt32 maxY) {
    return FilterMinutiae(width, height, orientations, pSubRecord, distance, count, edgeDistance, maxX, maxY,
                          [&](const KFMinutia &q, const KFMinutia &p) {
                              // The limit applies to each axis, so the area is a square: with
                              // twoDistance 8, differences of up to 7 in both X and Y drop the
                              // pair, whatever the types and angles.
                              return std::abs(KInt32{q.Y} - KInt32{p.Y}) < twoDistance &&
                                     std::abs(KInt32{q.X} - KInt32{p.X}) < twoDistance;
                          });
}

// ---- exchange by type -------------------------------------------------------------------

namespace {

KResult AppendMinutia(KFSubRecord *target, const KFMinutia &m) {
    // Room is made in both lists before either count changes, so a failure leaves the counts as
    // they were. Growing can move the items, so the pointers are fetched afterwards.
    if (KResult r = KListEnsureCapacity(&target->Minutiae, sizeof(KFMinutia), target->Minutiae.Count + 1)) return r;
    if (KResult r = KListEnsureCapacity(&target->MinutiaeNeighbors, sizeof(KFNeighborEntry),
                                        target->MinutiaeNeighbors.Count + 1))
        return r;
    MinutiaeOf(target)[target->Minutiae.Count++] = m;
    KFNeighborEntry &entry = EntriesOf(target)[target->MinutiaeNeighbors.Count++];
    entry.Count = 0;
    // -1 marks a slot without a neighbour and 255 a missing ridge count, as in FingerCountRidges.
    for (KFNeighborSlot &slot : entry.Slots) slot = KFNeighborSlot{-1, 255};
    return 0;
}

// Keeps the first `own` minutiae of keptType, then every minutia from
// index `appendedFrom` on.
void Compact(KFSubRecord *s, KInt32 own, KInt32 appendedFrom, KInt32 keptType) {
    // Since kept never passes i, no minutia is overwritten before it has been read. Neighbour
    // entries are cut to the same number but not moved.
    KFMinutia *m = MinutiaeOf(s);
    KInt32 kept = 0;
    for (KInt32 i = 0; i < own; ++i)
        if (m[i].Type == keptType) m[kept++] = m[i];
    for (KInt32 i = appendedFrom; i < s->Minutiae.Count; ++i) m[kept++] = m[i];
    s->Minutiae.Count = kept;
    s->MinutiaeNeighbors.Count = kept;
}

}  // namespace

KResult FingerExchangeMinutiaeByType(KFSubRecord *pSubRecord, KFSubRecord *pInvertedSubRecord, KInt32 keptType) {
    KErrorClear();
    if (!pSubRecord || !pInvertedSubRecord) return KSetError(KE_ArgumentNull);
    if (KResult r = K_LIST_CHECK_COUNT(pSubRecord->Minutiae)) return r;
    if (KResult r = K_LIST_CHECK_COUNT(pInvertedSubRecord->Minutiae)) return r;
    if (KResult r = K_LIST_CHECK_COUNT(pSubRecord->MinutiaeNeighbors)) return r;
    if (KResult r = K_LIST_CHECK_COUNT(pInvertedSubRecord->MinutiaeNeighbors)) return r;
    // The counts from before the exchange bound both loops; otherwise the second loop would hand
    // back what the first has just appended. If 3 of 5 minutiae here and 1 of 4 in the inverted
    // list are of keptType, the lists end with 3 + 3 = 6 and 1 + 2 = 3.
    const KInt32 s = pSubRecord->Minutiae.Count, i = pInvertedSubRecord->Minutiae.Count;
    // Both lists' neighbour entries follow the minutiae one to one from here.
    pSubRecord->MinutiaeNeighbors.Count = std::min(pSubRecord->MinutiaeNeighbors.Count, s);
    pInvertedSubRecord->MinutiaeNeighbors.Count = std::min(pInvertedSubRecord->MinutiaeNeighbors.Count, i);
    for (KInt32 k = 0; k < s; ++k) {
        const KFMinutia m = MinutiaeOf(pSubRecord)[k];
        if (m.Type != keptType)
            if (KResult r = AppendMinutia(pInvertedSubRecord, m)) return r;
    }
    for (KInt32 k = 0; k < i; ++k) {
        const KFMinutia m = MinutiaeOf(pInvertedSubRecord)[k];
        if (m.Type != keptType)
            if (KResult r = AppendMinutia(pSubRecord, m)) return r;
    }
    // Originals are removed after the last append has succeeded, so an early return loses no
    // minutia, though some may then stand in both lists.
    Compact(pSubRecord, s, s, keptType);
    Compact(pInvertedSubRecord, i, i, keptType);
    return 0;
}

// ---- ridge counts -------------------------------------------------------------------------

namespace {

// Differs from ridge 0 and background 255, so one byte of the work image can also say that no
// count may pass there.
constexpr KByte kMasked = 100;
constexpr KInt32 kMostTraceSteps = 510;
// The order is up, right, down, left, then the diagonals. TraceRidgeInBox uses the first four as
// side neighbours and its v follows the same order.
constexpr KInt32 kNextDx[8] = {0, 1, 0, -1, 1, 1, -1, -1};
constexpr KInt32 kNextDy[8] = {-1, 0, 1, 0, -1, 1, 1, -1};

struct Box {
    KInt32 Left, Top, Right, Bottom;
    bool Contains(KInt32 x, KInt32 y) const { return x >= Left && x <= Right && y >= Top && y <= Bottom; }
    bool OnBorder(KInt32 x, KInt32 y) const { return x == Left || x == Right || y == Top || y == Bottom; }
};

// A log for undoing the erasure: a pixel is set to background as it is recorded. When the list is
// full the pixel is left alone, so nothing is erased here that the caller cannot restore.
struct TraceList {
    FingerBuffer<KInt32> Xs, Ys;
    KInt32 Count = 0, Capacity = 0;
    bool Add(FingerRows work, KInt32 x, KInt32 y) {
        if (Count >= Capacity) return false;
        work[y][x] = 255;
        Xs[Count] = x;
        Ys[Count] = y;
        ++Count;
        return true;
    }
};

// Traces `branches` branches of the ridge from (sx, sy) inside the box,
// marking and recording the pixels; a full list ends the trace.
void TraceRidgeInBox(FingerRows work, KInt32 width, KInt32 height, const Box &box, KInt32 sx, KInt32 sy,
                     KInt32 branches, TraceList &list) {
    if (!box.Contains(sx, sy)) return;
    // Each round starts again at the same pixel and follows another branch, the earlier ones being
    // erased. b also limits the crossing numbers accepted beyond 1: up to 3 in the first three
    // steps when b is 3, 2 in the first two when b is 2, and none when b is 1.
    for (KInt32 b = branches; b >= 1; --b) {
        KInt32 remembered[4];
        for (int o = 0; o < 4; ++o) {
            const KInt32 nx = sx + kNextDx[o], ny = sy + kNextDy[o];
            remembered[o] = nx >= 0 && ny >= 0 && nx < width && ny < height ? work[ny][nx] : 255;
        }
        KInt32 x = sx, y = sy, v = -1;
        bool holding = false;
        // Puts the hidden side neighbours back, except the one the trace moved onto, which the
        // list restores. It runs after the second step, or after the loop when the trace ends
        // sooner.
        auto giveBack = [&] {
            if (!holding) return;
            for (int o = 0; o < 4; ++o) {
                const KInt32 nx = sx + kNextDx[o], ny = sy + kNextDy[o];
                if (o == v || nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
                work[ny][nx] = static_cast<KByte>(remembered[o]);
            }
            holding = false;
        };
        for (KInt32 k = 0; k < kMostTraceSteps; ++k) {
            if (box.OnBorder(x, y)) {
                if (work[y][x] == 0) list.Add(work, x, y);
                break;
            }
            const KInt32 c = FingerCrossingNumber(width, height, work, x, y);
            // The pixel is recorded whatever its value, so that it is set
            // back to ridge when the pair is done.
            if (!list.Add(work, x, y)) break;
            if (!(c == 1 || (c > 1 && c <= b && k < b))) break;
            const KInt32 px = x, py = y;
            FingerNextPixel(width, height, work, &x, &y);
            // On the first step away from a bifurcation the side neighbours are hidden, so that
            // the second step cannot turn into another branch beside the start.
            if (b >= 3 && k == 0) {
                const KInt32 mx = x - px, my = y - py;
                // v is the index of a move to a side neighbour, or -1 for a diagonal move, after
                // which all four side neighbours are given back.
                v = mx == -1 && my == 0 ? 3 : mx == 0 && my == -1 ? 0 : mx == 1 && my == 0 ? 1 : mx == 0 && my == 1 ? 2 : -1;
                for (int o = 0; o < 4; ++o) {
                    const KInt32 nx = sx + kNextDx[o], ny = sy + kNextDy[o];
                    if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
                    // The neighbour the trace moved onto is recorded so
                    // that it comes back with the trace.
                    if (o == v && work[ny][nx] == 0) {
                        if (!list.Add(work, nx, ny)) continue;
                    }
                    work[ny][nx] = 255;
                }
                holding = true;
            } else if (b >= 3 && k == 1) {
                giveBack();
            }
        }
        giveBack();
    }
}

void FillSquare(FingerRows work, FingerRows source, KInt32 width, KInt32 height, KInt32 x, KInt32 y, KInt32 w) {
    // The square is clipped to the image. With a source it is copied from there, which opens a
    // masked area; with null it is masked.
    for (KInt32 v = std::max(0, y - w); v <= std::min(height - 1, y + w); ++v)
        for (KInt32 u = std::max(0, x - w); u <= std::min(width - 1, x + w); ++u)
            work[v][u] = source ? source[v][u] : kMasked;
}

}  // namespace

KResult FingerCountRidges(KInt32 width, KInt32 height, FingerRows image, FingerRows orientations, FingerRows work,
                          KFRecord *pRecord, KFSubRecord *pSubRecord, bool plainCopy, KInt32 window, KInt32 edge) {
    KErrorClear();
    if (!image || !orientations || !work || !pRecord || !pSubRecord) return KSetError(KE_ArgumentNull);
    const KInt32 n = std::max(std::min(pSubRecord->Minutiae.Count, pSubRecord->MinutiaeNeighbors.Count), 0);
    const KInt32 e = std::min(std::max(edge, 0), kFingerMaxRidgeCountEdge);
    const KInt32 w = std::min(std::max(window, 0), std::max(width, height));
    // Room for half the pixels of a square with sides of 2e + 255: 32512 when e is 0. The cap on e
    // bounds the size.
    const KInt64 listSize = (2 * KInt64{e} + 255) * (2 * KInt64{e} + 255) / 2;
    TraceList list;
    list.Capacity = static_cast<KInt32>(listSize);
    FingerBuffer<KInt32> results;  // one per minutia and neighbour slot
    if (KResult r = list.Xs.Alloc(static_cast<std::uint64_t>(listSize))) return r;
    if (KResult r = list.Ys.Alloc(static_cast<std::uint64_t>(listSize))) return r;
    if (KResult r = results.Alloc(static_cast<std::uint64_t>(n) * KF_MAX_MINUTIA_NEIGHBOR_COUNT)) return r;
    // This follows the allocations, so running out of memory leaves the record unchanged.
    KFSubRecordFindNeighbors(pSubRecord, pRecord->RidgeCountsType);
    if (plainCopy) {
        FingerRowsCopy(work, image, width, height);
    } else {
        FingerRowsFill(work, 255, width, height);
        for (KInt32 y = 1; y < height - 1; ++y)
            for (KInt32 x = 1; x < width - 1; ++x) {
                // Bad areas and ridge pixels that end or branch mask a square around them, so a
                // line passing there gives no count. The test for 255 below keeps a mask made by
                // an earlier pixel from being overwritten with image data.
                bool mask = (orientations[y][x] & kFingerBadMark) != 0;
                if (!mask && image[y][x] == 0) {
                    const KInt32 c = FingerCrossingNumber(width, height, image, x, y);
                    mask = c == 1 || c > 2;
                }
                if (mask)
                    FillSquare(work, nullptr, width, height, x, y, w);
                else if (work[y][x] == 255)
                    work[y][x] = image[y][x];
            }
    }
    const KFMinutia *m = MinutiaeOf(pSubRecord);
    KFNeighborEntry *entries = EntriesOf(pSubRecord);
    auto slotsOf = [&](KInt32 i) { return std::min(std::max(entries[i].Count, 0), KF_MAX_MINUTIA_NEIGHBOR_COUNT); };
    auto neighborOf = [&](KInt32 i, KInt32 k) {
        // The low 16 bits are the neighbour's index. The empty value -1 is tested first, as its
        // low half would read as 65535.
        const KInt32 word = entries[i].Slots[k].Word;
        if (word == -1) return -1;
        const KInt32 j = static_cast<KInt32>(static_cast<KUInt32>(word) & 0xFFFFu);
        return j < n ? j : -1;
    };
    for (KInt32 i = 0; i < n; ++i)
        for (KInt32 k = 0; k < slotsOf(i); ++k) {
            KInt32 &result = results[static_cast<std::uint64_t>(i) * KF_MAX_MINUTIA_NEIGHBOR_COUNT + k];
            result = -1;
            const KInt32 j = neighborOf(i, k);
            if (j < 0) continue;
            const KFMinutia &m1 = m[i], &m2 = m[j];
            // Sorting out equal positions here also ensures that dx and dy are not both 0 below,
            // so the division by the longer one is valid.
            if (m1.X == m2.X && m1.Y == m2.Y) {
                result = 0;
                continue;
            }
            const Box box{std::max(0, std::min<KInt32>(m1.X, m2.X) - e), std::max(0, std::min<KInt32>(m1.Y, m2.Y) - e),
                          std::min(width - 1, std::max<KInt32>(m1.X, m2.X) + e),
                          std::min(height - 1, std::max<KInt32>(m1.Y, m2.Y) + e)};
            if (!box.Contains(m1.X, m1.Y) || !box.Contains(m2.X, m2.Y)) continue;
            // The squares of these two minutiae are opened for this pair; a line starting in a
            // mask would give no count.
            if (!plainCopy) {
                FillSquare(work, image, width, height, m1.X, m1.Y, w);
                FillSquare(work, image, width, height, m2.X, m2.Y, w);
            }
            list.Count = 0;
            for (const KFMinutia *p : {&m1, &m2}) {
                // The ridges the two minutiae sit on are erased first, so that they are not
                // counted as crossed. An end has one branch to follow, a bifurcation three.
                const KInt32 branches = p->Type == kfmtEnd ? 1 : p->Type == kfmtBifurcation ? 3 : 0;
                if (branches) TraceRidgeInBox(work, width, height, box, p->X, p->Y, branches, list);
            }
            const KInt32 dx = KInt32{m2.X} - m1.X, dy = KInt32{m2.Y} - m1.Y;
            // The line advances one pixel at a time along the longer axis. From (10, 10) to (16,
            // 13), step t = 3 gives x = 13 and y = 10 + 3 * 3 / 6 = 11.
            const bool alongX = std::abs(dx) > std::abs(dy);
            const KInt32 span = alongX ? std::abs(dx) : std::abs(dy);
            const KInt32 step = (alongX ? dx : dy) > 0 ? 1 : -1;
            KInt32 crossings = 0;
            bool masked = false;
            for (KInt32 t = 0; t <= span && !masked; ++t) {
                const KInt32 walked = t * step;
                const KInt32 x = alongX ? m1.X + walked : m1.X + walked * dx / dy;
                const KInt32 y = alongX ? m1.Y + walked * dy / dx : m1.Y + walked;
                if (!plainCopy && work[y][x] == kMasked) {
                    masked = true;
                    break;
                }
                // Looking at the side neighbours too catches a thin diagonal ridge that the line
                // could slip through. One step counts one crossing at most.
                const KInt32 cx[5] = {x, x - 1, x, x + 1, x}, cy[5] = {y, y, y - 1, y, y + 1};
                for (int c = 0; c < 5; ++c) {
                    if (cx[c] < 0 || cy[c] < 0 || cx[c] >= width || cy[c] >= height || work[cy[c]][cx[c]] != 0)
                        continue;
                    // A ridge met along its length runs off two ways, so two branches are erased;
                    // otherwise the next steps could count it again.
                    TraceRidgeInBox(work, width, height, box, cx[c], cy[c], 2, list);
                    ++crossings;
                    break;
                }
            }
            // Erased pixels return to ridge before the squares are masked again. The other order
            // would leave ridge pixels inside the masks.
            for (KInt32 p = 0; p < list.Count; ++p) work[list.Ys[p]][list.Xs[p]] = 0;
            if (!plainCopy) {
                FillSquare(work, nullptr, width, height, m1.X, m1.Y, w);
                FillSquare(work, nullptr, width, height, m2.X, m2.Y, w);
            }
            // Two ridges crossed give 3. Adding one keeps 0 for minutiae at the same position.
            result = masked ? -1 : crossings + 1;
        }
    // A pair computed from one side only serves both.
    auto lookup = [&](KInt32 i, KInt32 j) {
        for (KInt32 k = 0; k < slotsOf(i); ++k)
            if (neighborOf(i, k) == j) {
                const KInt32 v = results[static_cast<std::uint64_t>(i) * KF_MAX_MINUTIA_NEIGHBOR_COUNT + k];
                if (v != -1) return v;
            }
        return -1;
    };
    for (KInt32 i = 0; i < n; ++i)
        for (KInt32 k = 0; k < slotsOf(i); ++k) {
            const KInt32 j = neighborOf(i, k);
            KInt32 v = -1;
            if (j >= 0) {
                v = lookup(i, j);
                if (v == -1) v = lookup(j, i);
            }
            // 255 means no count, so real counts stop at 254: a count of 300 is stored as 254.
            entries[i].Slots[k].RidgeCount = static_cast<KUInt8>(v == -1 ? 255 : std::min(v, 254));
        }
    return 0;
}

}  // namespace Vantor::Internal

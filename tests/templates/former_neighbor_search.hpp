// The neighbour search as the library first did it, kept as the oracle of
// the faster one: every pair within range once (finger sets in index order,
// larger sets through their order by X, only pairs less than 255 units apart
// in X), a slot taking the nearer candidate, the lower index on equal
// distance. Quadratic for crowded sets: for test layouts only.
#ifndef KTEST_FORMER_NEIGHBOR_SEARCH_HPP
#define KTEST_FORMER_NEIGHBOR_SEARCH_HPP

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "KFRecord.h"

namespace ktest {

namespace former {

inline bool PairGeometry(const KUInt16 *table, const KFMinutia &from, const KFMinutia &to, int *pDistance,
                         int *pDirection) {
    int dx = static_cast<int>(to.X) - from.X, dy = static_cast<int>(to.Y) - from.Y;
    if (dx > 254 || dx < -254 || dy > 254 || dy < -254) return false;
    KUInt16 entry = table[(dy < 0 ? -dy : dy) * 256 + (dx < 0 ? -dx : dx)];
    int distance = entry >> 8;
    if (distance == 255) return false;
    int a0 = entry & 0xFF, direction;
    if (dx > 0 && dy >= 0)
        direction = a0;
    else if (dx <= 0 && dy > 0)
        direction = 128 - a0;
    else if (dx <= 0 && dy <= 0)
        direction = 128 + a0;
    else
        direction = 256 - a0;
    *pDistance = distance;
    *pDirection = direction & 0xFF;
    return true;
}

template <bool inIndexOrder>
inline void Offer(KFNeighborSlot &slot, int candidate, int distance) {
    uint32_t held = slot.Word == -1 ? 65535u : static_cast<uint32_t>(slot.Word) >> 16;
    if (static_cast<uint32_t>(distance) < held ||
        (!inIndexOrder && static_cast<uint32_t>(distance) == held &&
         static_cast<uint32_t>(candidate) < (static_cast<uint32_t>(slot.Word) & 0xFFFFu)))
        slot.Word = static_cast<KInt32>((static_cast<uint32_t>(distance) << 16) | static_cast<uint32_t>(candidate));
}

template <bool inIndexOrder>
inline void SearchPair(const KUInt16 *table, const KFMinutia *minutiae, KFNeighborEntry *entries, int i, int j,
                       int shift) {
    int distance = 0, direction = 0;
    if (!PairGeometry(table, minutiae[i], minutiae[j], &distance, &direction)) return;
    int si = ((direction - minutiae[i].Angle) & 0xFF) >> shift;
    int sj = ((direction + 128 - minutiae[j].Angle) & 0xFF) >> shift;
    Offer<inIndexOrder>(entries[i].Slots[si], j, distance);
    Offer<inIndexOrder>(entries[j].Slots[sj], i, distance);
}

}  // namespace former

// The slot words (distance << 16 | index, -1 for none) the former search
// gives the minutiae with 8 or 4 sectors.
inline std::vector<KFNeighborEntry> FormerSearch(const std::vector<KFMinutia> &m, int slots) {
    const KUInt16 *table = KFGetDistanceAngleTable();
    const int shift = slots == 8 ? 5 : 6;
    const int count = static_cast<int>(m.size());
    std::vector<KFNeighborEntry> entries(m.size());
    for (KFNeighborEntry &e : entries) {
        e.Count = slots;
        for (KFNeighborSlot &slot : e.Slots) slot = {-1, 255};
    }
    if (count > KFR_MAX_FINGER_MINUTIA_COUNT) {
        std::vector<int> order(m.size());
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(),
                  [&m](int a, int b) { return m[a].X != m[b].X ? m[a].X < m[b].X : a < b; });
        for (int p = 0; p < count; ++p)
            for (int q = p + 1; q < count && m[order[q]].X - m[order[p]].X <= 254; ++q)
                former::SearchPair<false>(table, m.data(), entries.data(), std::min(order[p], order[q]),
                                          std::max(order[p], order[q]), shift);
    } else {
        for (int i = 0; i < count; ++i)
            for (int j = i + 1; j < count; ++j) former::SearchPair<true>(table, m.data(), entries.data(), i, j, shift);
    }
    return entries;
}

}  // namespace ktest

#endif

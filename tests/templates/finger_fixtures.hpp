// Small helpers of the finger record tests: records, sub-record handles,
// snapshots of a sub-record's lists, and a reference neighbour search written
// independently of the library's (every pair, nearest first, lower index on a
// tie).
#ifndef KTEST_FINGER_FIXTURES_HPP
#define KTEST_FINGER_FIXTURES_HPP

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "KFRecord.h"

namespace ktest {

inline KFRecord *AsFRecord(HKObject h) { return reinterpret_cast<KFRecord *>(h); }
inline KFSubRecord *Sub(HKObject h, int i = KFR_SUB_RECORD) { return &AsFRecord(h)->SubRecords[i]; }
inline HKObject SubHandle(HKObject h, int i = KFR_SUB_RECORD) { return &Sub(h, i)->Header; }

// A finger record of 500 x 500 pixels at 500 ppi (or a palm record).
inline HKObject NewFingerRecord(KUInt32 flags = 0, bool palm = false, KUInt16 size = 500) {
    HKObject h = nullptr;
    EXPECT_EQ(KFRecordCreateEx(palm ? KTrue : KFalse, size, size, 500, 500, flags, &h), 0);
    return h;
}

inline KFMinutia Minutia(int x, int y, int angle, int type = 1, int quality = 0, int curvature = 255, int g = 255) {
    return KFMinutia{static_cast<KUInt16>(x), static_cast<KUInt16>(y), type, static_cast<KUInt8>(angle),
                     static_cast<KUInt8>(quality), static_cast<KUInt8>(curvature), static_cast<KUInt8>(g)};
}

inline std::vector<KFMinutia> MinutiaeOf(const KFSubRecord *s) {
    const auto *m = K_LIST_ITEMS(s->Minutiae, KFMinutia);
    return std::vector<KFMinutia>(m, m + s->Minutiae.Count);
}
inline std::vector<KFNeighborEntry> EntriesOf(const KFSubRecord *s) {
    const auto *e = K_LIST_ITEMS(s->MinutiaeNeighbors, KFNeighborEntry);
    return std::vector<KFNeighborEntry>(e, e + s->MinutiaeNeighbors.Count);
}

inline bool SameMinutia(const KFMinutia &a, const KFMinutia &b) {
    return a.X == b.X && a.Y == b.Y && a.Type == b.Type && a.Angle == b.Angle && a.Quality == b.Quality &&
           a.Curvature == b.Curvature && a.G == b.G;
}
inline bool SameEntry(const KFNeighborEntry &a, const KFNeighborEntry &b) {
    if (a.Count != b.Count) return false;
    for (int s = 0; s < KF_MAX_MINUTIA_NEIGHBOR_COUNT; ++s)
        if (a.Slots[s].Word != b.Slots[s].Word || a.Slots[s].RidgeCount != b.Slots[s].RidgeCount) return false;
    return true;
}

// Everything a sub-record holds that an edit may change.
struct SubRecordSnapshot {
    std::vector<KFMinutia> Minutiae;
    std::vector<KFNeighborEntry> Entries;
    KInt32 NeighborType = 0;
    KUInt8 Quality = 0;
    explicit SubRecordSnapshot(const KFSubRecord *s)
        : Minutiae(MinutiaeOf(s)), Entries(EntriesOf(s)), NeighborType(s->NeighborType), Quality(s->Quality) {}
    bool operator==(const SubRecordSnapshot &o) const {
        if (Minutiae.size() != o.Minutiae.size() || Entries.size() != o.Entries.size() ||
            NeighborType != o.NeighborType || Quality != o.Quality)
            return false;
        for (size_t i = 0; i < Minutiae.size(); ++i)
            if (!SameMinutia(Minutiae[i], o.Minutiae[i])) return false;
        for (size_t i = 0; i < Entries.size(); ++i)
            if (!SameEntry(Entries[i], o.Entries[i])) return false;
        return true;
    }
};

// Where minutia j lies as seen from minutia i under the search's rules: its
// sector (of `slots`) and table distance; false when out of range. The
// direction of a pair is taken from the lower index to the higher one (the
// other way round it is turned by half a turn), which only matters for
// minutiae at one position; `flip` takes it the other way.
inline bool SectorOf(const std::vector<KFMinutia> &m, size_t i, size_t j, int slots, int *pSector, int *pDistance,
                     bool flip = false) {
    const KUInt16 *table = KFGetDistanceAngleTable();
    const int shift = slots == 8 ? 5 : 6;
    size_t lo = i < j ? i : j, hi = i < j ? j : i;
    if (flip) std::swap(lo, hi);
    int dx = m[hi].X - m[lo].X, dy = m[hi].Y - m[lo].Y;
    if (std::abs(dx) > 254 || std::abs(dy) > 254) return false;
    int e = table[std::abs(dy) * 256 + std::abs(dx)], d = e >> 8, a0 = e & 255;
    if (d == 255) return false;
    int a = dx > 0 && dy >= 0 ? a0 : dx <= 0 && dy > 0 ? 128 - a0 : dx <= 0 && dy <= 0 ? 128 + a0 : 256 - a0;
    if (i == hi) a += 128;
    *pSector = ((a - m[i].Angle) & 255) >> shift;
    *pDistance = d;
    return true;
}

// The nearest distance in each sector of each minutia (-1 for none), from
// plain geometry over every ordered pair; and the neighbour the search puts
// there (the lower index on a tie).
struct Reference {
    std::vector<std::vector<int>> Neighbor;
    std::vector<std::vector<int>> Distance;
};
inline Reference ReferenceSearch(const std::vector<KFMinutia> &m, int slots) {
    Reference r{std::vector<std::vector<int>>(m.size(), std::vector<int>(static_cast<size_t>(slots), -1)),
                std::vector<std::vector<int>>(m.size(), std::vector<int>(static_cast<size_t>(slots), -1))};
    for (size_t i = 0; i < m.size(); ++i)
        for (size_t j = 0; j < m.size(); ++j) {
            int sector = 0, d = 0;
            if (i == j || !SectorOf(m, i, j, slots, &sector, &d)) continue;
            auto &b = r.Neighbor[i][static_cast<size_t>(sector)];
            auto &bd = r.Distance[i][static_cast<size_t>(sector)];
            if (bd < 0 || d < bd || (d == bd && static_cast<int>(j) < b)) b = static_cast<int>(j), bd = d;
        }
    return r;
}
inline std::vector<std::vector<int>> ReferenceNeighbors(const std::vector<KFMinutia> &m, int slots) {
    return ReferenceSearch(m, slots).Neighbor;
}

}  // namespace ktest

#endif

// Small helpers of the finger record tests: records, sub-record handles and
// snapshots of a sub-record's lists (the reference neighbour search is in
// synthetic_fingers.hpp).
#ifndef KTEST_FINGER_FIXTURES_HPP
#define KTEST_FINGER_FIXTURES_HPP

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "KFRecord.h"
#include "synthetic_fingers.hpp"

namespace ktest {

// Gives tests direct access to the structures behind record handles. Handles are cast, not
// checked, so they must come from a finger record; pointers from the sub-record helpers point into
// that record and end with it. The list readers copy the stored items, so a snapshot taken before
// an edit can be compared with one taken after it.
inline KFRecord *AsFRecord(HKObject h) { return reinterpret_cast<KFRecord *>(h); }
inline KFSubRecord *Sub(HKObject h, int i = KFR_SUB_RECORD) { return &AsFRecord(h)->SubRecords[i]; }
inline HKObject SubHandle(HKObject h, int i = KFR_SUB_RECORD) { return &Sub(h, i)->Header; }

// A finger record of 500 x 500 pixels at 500 ppi (or a palm record).
inline HKObject NewFingerRecord(KUInt32 flags = 0, bool palm = false, KUInt16 size = 500) {
    // EXPECT_EQ records a failure but carries on, so callers still get a handle back; they free it
    // with KObjectFree.
    HKObject h = nullptr;
    EXPECT_EQ(KFRecordCreateEx(palm ? KTrue : KFalse, size, size, 500, 500, flags, &h), 0);
    return h;
}

inline KFMinutia Minutia(int x, int y, int angle, int type = 1, int quality = 0, int curvature = 255, int g = 255) {
    // The casts wrap instead of clamping: angle 256 is stored as 0 and -1 as 255.
    return KFMinutia{static_cast<KUInt16>(x), static_cast<KUInt16>(y), type, static_cast<KUInt8>(angle),
                     static_cast<KUInt8>(quality), static_cast<KUInt8>(curvature), static_cast<KUInt8>(g)};
}

inline std::vector<KFMinutia> MinutiaeOf(const KFSubRecord *s) {
    const auto *m = K_LIST_ITEMS(s->Minutiae, KFMinutia);
    return std::vector<KFMinutia>(m, m + s->Minutiae.Count);
}
inline std::vector<KFNeighborEntry> EntriesOf(const KFSubRecord *s) {
    // Reads the list directly, without the update that the public neighbour calls make; in
    // matching form a Word also holds distance and angle difference.
    const auto *e = K_LIST_ITEMS(s->MinutiaeNeighbors, KFNeighborEntry);
    return std::vector<KFNeighborEntry>(e, e + s->MinutiaeNeighbors.Count);
}

inline bool SameMinutia(const KFMinutia &a, const KFMinutia &b) {
    return a.X == b.X && a.Y == b.Y && a.Type == b.Type && a.Angle == b.Angle && a.Quality == b.Quality &&
           a.Curvature == b.Curvature && a.G == b.G;
}
inline bool SameEntry(const KFNeighborEntry &a, const KFNeighborEntry &b) {
    if (a.Count != b.Count) return false;
    // Slots past Count are compared too, and whole words: index 1 at distance 254, 1 | (254 <<
    // 16), differs from a plain 1.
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
        // Equal sizes must be settled first, because the loops below index both lists by this
        // one's length.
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

}  // namespace ktest

#endif

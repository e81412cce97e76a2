// Minutia neighbours: the distance-and-angle table, the sector search on
// hand-placed minutiae, and the conversions between ridge-counts types.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "KCore.h"
#include "KFRecord.h"
#include "finger_fixtures.hpp"
#include "former_neighbor_search.hpp"
#include "internal/KMemoryFaults.hpp"

namespace {

using ktest::Minutia;
using ktest::NewFingerRecord;
using ktest::Sub;
using ktest::SubHandle;

// A 2000 x 2000 pixel finger record at 500 ppi holding `minutiae`, with the
// given ridge-counts type set before the minutiae are added.
HKObject RecordWith(const std::vector<KFMinutia> &minutiae, KInt32 type, KUInt32 flags = 0) {
    HKObject h = NewFingerRecord(flags, false, 2000);
    EXPECT_EQ(KFRecordSetRidgeCountsType(h, type), 0);
    for (const KFMinutia &m : minutiae) EXPECT_EQ(KFSubRecordAddMinutia(SubHandle(h), &m), 0);
    return h;
}

std::vector<KFMinutiaNeighbor> Neighbors(HKObject h, int minutia) {
    KInt32 count = -1;
    EXPECT_EQ(KFSubRecordGetMinutiaNeighborCount(SubHandle(h), minutia, &count), 0);
    std::vector<KFMinutiaNeighbor> out(static_cast<size_t>(count > 0 ? count : 0));
    if (count > 0) { EXPECT_EQ(KFSubRecordGetMinutiaNeighbors(SubHandle(h), minutia, out.data()), 0); }
    return out;
}

std::vector<int> Indexes(HKObject h, int minutia) {
    std::vector<int> out;
    for (const KFMinutiaNeighbor &n : Neighbors(h, minutia)) out.push_back(n.Index);
    return out;
}

TEST(DistanceAngleTable, WholeTableIsPinned) {
    const KUInt16 *table = KFGetDistanceAngleTable();
    ASSERT_EQ(table, KFGetDistanceAngleTable());
    uint64_t hash = 1469598103934665603ull;  // FNV-1a over the entries, low byte first
    for (int i = 0; i < 65536; ++i)
        for (int b = 0; b < 2; ++b) {
            hash ^= static_cast<uint8_t>(table[i] >> (8 * b));
            hash *= 1099511628211ull;
        }
    EXPECT_EQ(hash, 13758158976936370593ull);
}

TEST(DistanceAngleTable, Entries) {
    const KUInt16 *table = KFGetDistanceAngleTable();
    struct Case {
        int dx, dy, distance, direction;
    } cases[] = {
        {0, 0, 0, 64},   {1, 0, 1, 0},      {0, 1, 1, 64},    {254, 0, 254, 0}, {255, 0, 255, 0},
        {0, 254, 254, 64}, {180, 180, 255, 32}, {3, 4, 5, 38}, {10, 10, 14, 32}, {1, 1, 1, 32},
    };
    for (const Case &c : cases) {
        KUInt16 e = table[c.dy * 256 + c.dx];
        EXPECT_EQ(e >> 8, c.distance) << c.dx << "," << c.dy;
        EXPECT_EQ(e & 255, c.direction) << c.dx << "," << c.dy;
    }
}

TEST(NeighborSearch, RangeLimits) {
    struct Case {
        int dx, dy;
        bool neighbors;
    } cases[] = {{254, 0, true}, {255, 0, false}, {0, 254, true}, {180, 180, false}, {179, 179, true}};
    for (const Case &c : cases) {
        HKObject h = RecordWith({Minutia(100, 100, 0), Minutia(100 + c.dx, 100 + c.dy, 0)}, kfrctEightNeighbors);
        std::vector<int> first = Indexes(h, 0);
        ASSERT_EQ(first.size(), 8u);
        bool found = false;
        for (int index : first) found = found || index == 1;
        EXPECT_EQ(found, c.neighbors) << c.dx << "," << c.dy;
        KObjectFree(h);
    }
}

TEST(NeighborSearch, SectorsAndGeometryBits) {
    // Angle 0: a neighbour straight along +X lies in sector 0, and seen from
    // it (also angle 0) the first minutia lies in sector 4.
    HKObject h = RecordWith({Minutia(100, 100, 0), Minutia(354, 100, 0)}, kfrctEightNeighbors, KFR_FLAG_MATCHING_FORM);
    const KFNeighborEntry *e = K_LIST_ITEMS(Sub(h)->MinutiaeNeighbors, KFNeighborEntry);
    EXPECT_EQ(e[0].Slots[0].Word, 1 | (254 << 16));
    EXPECT_EQ(e[1].Slots[4].Word, 0 | (254 << 16));
    // The public reads hand out plain indexes.
    EXPECT_EQ(Indexes(h, 0), (std::vector<int>{1, -1, -1, -1, -1, -1, -1, -1}));
    EXPECT_EQ(Indexes(h, 1), (std::vector<int>{-1, -1, -1, -1, 0, -1, -1, -1}));
    KObjectFree(h);

    // The angle difference goes into bits 24-31.
    h = RecordWith({Minutia(100, 100, 10), Minutia(110, 100, 250)}, kfrctEightNeighbors, KFR_FLAG_MATCHING_FORM);
    e = K_LIST_ITEMS(Sub(h)->MinutiaeNeighbors, KFNeighborEntry);
    // From 0: direction 0, sector (0 - 10) mod 256 >> 5 = 7; turn 240.
    EXPECT_EQ(e[0].Slots[7].Word, static_cast<KInt32>(1u | (10u << 16) | (240u << 24)));
    KObjectFree(h);
}

TEST(NeighborSearch, CoincidentMinutiae) {
    HKObject h = RecordWith({Minutia(300, 300, 0), Minutia(300, 300, 0)}, kfrctEightNeighbors, KFR_FLAG_MATCHING_FORM);
    const KFNeighborEntry *e = K_LIST_ITEMS(Sub(h)->MinutiaeNeighbors, KFNeighborEntry);
    // Direction 192 from the lower index to the higher: sector 6; back: 64,
    // sector 2; distance 0.
    EXPECT_EQ(e[0].Slots[6].Word, 1);
    EXPECT_EQ(e[1].Slots[2].Word, 0);
    KObjectFree(h);
}

TEST(NeighborSearch, EqualDistanceKeepsLowerIndexAndEmptySlotsStay) {
    // Two candidates 10 units away in sector 0 of minutia 0 (directions 4 and
    // 17), placed in both orders.
    KFMinutia centre = Minutia(500, 500, 0), a = Minutia(510, 501, 0), b = Minutia(509, 504, 0);
    for (bool swap : {false, true}) {
        HKObject h = RecordWith({centre, swap ? b : a, swap ? a : b, Minutia(1500, 1500, 0)}, kfrctEightNeighbors);
        EXPECT_EQ(Indexes(h, 0)[0], 1) << swap;
        // The lone minutia keeps eight empty slots.
        EXPECT_EQ(Indexes(h, 3), std::vector<int>(8, -1));
        KObjectFree(h);
    }
}

TEST(NeighborSearch, FourSectorsWithoutIndexesUseQuarterTurns) {
    HKObject h = RecordWith({Minutia(500, 500, 64), Minutia(500, 520, 0), Minutia(480, 500, 0)}, kfrctFourNeighbors);
    // Seen from minutia 0 (angle 64): minutia 1 lies at direction 64, sector
    // 0; minutia 2 at 128, sector 1.
    EXPECT_EQ(Indexes(h, 0), (std::vector<int>{1, 2, -1, -1}));
    KObjectFree(h);
}

// Layouts for the search against its former self: `count` minutiae from a
// generator of (x, y, angle) for minutia i.
struct Layout {
    const char *Name;
    bool Palm;
    int Count;
    std::function<KFMinutia(int, std::mt19937 &)> Make;
};

std::vector<KFMinutia> MinutiaeFor(const Layout &layout) {
    std::mt19937 random(static_cast<unsigned>(layout.Count));
    std::vector<KFMinutia> minutiae;
    for (int i = 0; i < layout.Count; ++i) minutiae.push_back(layout.Make(i, random));
    return minutiae;
}

int Any(std::mt19937 &random, int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); }

// Searches the minutiae in a palm (or finger) record of matching form and
// expects every slot word the former search gave, distance included; with
// `failAfter` the search's allocations after that many fail.
void ExpectFormerWords(const std::vector<KFMinutia> &minutiae, bool palm, int slots, const char *name,
                       int failAfter = -1) {
    const int n = static_cast<int>(minutiae.size());
    HKObject h = NewFingerRecord(KFR_FLAG_MATCHING_FORM, palm);
    KFSubRecord *s = Sub(h);
    ASSERT_EQ(KFSubRecordSetMinutiaCapacity(SubHandle(h), n), 0);
    std::memcpy(s->Minutiae.Items, minutiae.data(), minutiae.size() * sizeof(KFMinutia));
    s->Minutiae.Count = s->MinutiaeNeighbors.Count = n;
    KFNeighborEntry *entries = K_LIST_ITEMS(s->MinutiaeNeighbors, KFNeighborEntry);
    for (int i = 0; i < n; ++i) {
        entries[i].Count = 0;
        for (auto &slot : entries[i].Slots) slot = {-1, 255};
    }
    Vantor::Internal::KMemorySetFailAfter(failAfter);
    KFSubRecordFindNeighbors(s, slots == 8 ? kfrctEightNeighbors : kfrctFourNeighbors);
    Vantor::Internal::KMemorySetFailAfter(-1);
    if (failAfter >= 0) {
        EXPECT_EQ(KErrorGetLast(), nullptr) << name;
    }
    const std::vector<KFNeighborEntry> former = ktest::FormerSearch(minutiae, slots);
    int differing = 0;
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 8; ++k) {
            // The matching form adds the angle difference in the top byte.
            const KInt32 word = entries[i].Slots[k].Word;
            const KInt32 expected = former[static_cast<size_t>(i)].Slots[k].Word;
            const KInt32 found = word == -1 ? -1 : word & 0x00FFFFFF;
            if (found != expected && differing++ < 5)
                ADD_FAILURE() << name << ", " << slots << " slots: minutia " << i << " slot " << k << " holds "
                              << found << ", formerly " << expected;
        }
    EXPECT_EQ(differing, 0) << name << ", " << slots << " slots";
    KObjectFree(h);
}

TEST(NeighborSearch, FindsWhatTheFormerSearchFound) {
    // Whatever way the search takes (pair by pair, through the order by X, or
    // through the tree of positions), each slot holds the same word as the
    // plain search over every pair gave, distance and tie included.
    const Layout layouts[] = {
        {"finger spread", false, 255,
         [](int, std::mt19937 &r) { return Minutia(Any(r, 400), Any(r, 500), Any(r, 256)); }},
        {"palm spread", true, 2000,
         [](int, std::mt19937 &r) { return Minutia(Any(r, 8000), Any(r, 5000), Any(r, 256)); }},
        {"palm crowded", true, 3000,
         [](int, std::mt19937 &r) { return Minutia(500 + Any(r, 60), 700 + Any(r, 60), Any(r, 256)); }},
        // A coarse grid: many equal distances and shared positions.
        {"coarse grid", true, 700,
         [](int, std::mt19937 &r) { return Minutia(Any(r, 60) * 15, Any(r, 60) * 15, Any(r, 4) * 64); }},
        // One position: only the index order tells the minutiae apart.
        {"stacked", true, 600, [](int, std::mt19937 &r) { return Minutia(800, 800, Any(r, 256)); }},
        // Stacks of many angles on the edge of a dense square: their outward
        // sectors stay empty, so the walks reach to the end of the range.
        {"stacks on a dense edge", true, 2500,
         [](int i, std::mt19937 &r) {
             return i % 2 ? Minutia(1000 + Any(r, 40), 1000 + Any(r, 40), Any(r, 256))
                          : Minutia(999 - Any(r, 3) * 30, 1000 + Any(r, 3) * 19, Any(r, 256));
         }},
        // Steps at the ends of the range: 254 and 255 on an axis, 179 and
        // 180 on both, at the lowest and highest coordinates.
        {"edge of range", true, 1200,
         [](int i, std::mt19937 &r) {
             static const int steps[] = {0, 1, 179, 180, 254, 255};
             const int sx = steps[Any(r, 6)] * (i % 3 - 1), sy = steps[Any(r, 6)] * (i / 3 % 3 - 1);
             const int base = i % 2 ? 300 : 65535 - 300;
             return Minutia(base + sx, base + sy, Any(r, 256));
         }},
        // A lattice 254 units apart in X and 255 in Y, sparse enough to be met
        // through the order by X.
        {"lattice at the end of the range", true, 1000,
         [](int i, std::mt19937 &r) { return Minutia(100 + i % 50 * 254, 100 + i / 50 * 255, Any(r, 256)); }},
        // A crowd and minutiae spread far from it: the positions' box is as
        // wide as the coordinates go.
        {"crowd and far points", true, 2000,
         [](int i, std::mt19937 &r) {
             return i % 10 ? Minutia(8000 + Any(r, 50), 8000 + Any(r, 50), Any(r, 256))
                           : Minutia(Any(r, 65536), Any(r, 65536), Any(r, 256));
         }},
    };
    for (const Layout &layout : layouts)
        for (int slots : {8, 4}) ExpectFormerWords(MinutiaeFor(layout), layout.Palm, slots, layout.Name);
}

TEST(NeighborSearch, WithoutMemoryForItsOrderOrTreeFindsTheSame) {
    // The order by X and the tree are claimed in that order; failing either
    // leaves a search that needs less memory, and no error behind.
    std::mt19937 random(5);
    std::vector<KFMinutia> minutiae;
    for (int i = 0; i < 1000; ++i)
        minutiae.push_back(Minutia(300 + Any(random, 40), 300 + Any(random, 40), Any(random, 256)));
    ExpectFormerWords(minutiae, true, 8, "no order", 0);
    ExpectFormerWords(minutiae, true, 8, "no tree", 1);
}

// Sets the ridge count of every non-empty slot to 10 + the slot number.
void NumberRidgeCounts(HKObject h) {
    KInt32 count = 0;
    ASSERT_EQ(KFSubRecordGetMinutiaCount(SubHandle(h), &count), 0);
    for (int i = 0; i < count; ++i) {
        std::vector<KFMinutiaNeighbor> n = Neighbors(h, i);
        for (size_t s = 0; s < n.size(); ++s)
            if (n[s].Index >= 0) {
                KFMinutiaNeighbor v{n[s].Index, static_cast<KUInt8>(10 + s)};
                ASSERT_EQ(KFSubRecordSetMinutiaNeighbor(SubHandle(h), i, static_cast<KInt32>(s), &v), 0);
            }
    }
}

TEST(NeighborConversion, EightToFourKeepsTheNearerEighthWithItsRidgeCount) {
    // Around minutia 0 (angle 0): minutia 1 in sector 0 at distance 20,
    // minutia 2 in sector 1 at distance 10 (direction 45 degrees).
    HKObject h = RecordWith({Minutia(500, 500, 0), Minutia(520, 502, 128), Minutia(507, 507, 128)},
                            kfrctEightNeighbors);
    ASSERT_EQ(Indexes(h, 0)[0], 1);
    ASSERT_EQ(Indexes(h, 0)[1], 2);
    NumberRidgeCounts(h);
    ASSERT_EQ(KFRecordSetRidgeCountsType(h, kfrctFourNeighbors), 0);
    std::vector<KFMinutiaNeighbor> n = Neighbors(h, 0);
    ASSERT_EQ(n.size(), 4u);
    EXPECT_EQ(n[0].Index, 2);
    EXPECT_EQ(n[0].RidgeCount, 11);
    EXPECT_EQ(Sub(h)->NeighborType, kfrctFourNeighbors);
    KObjectFree(h);
}

TEST(NeighborConversion, TypeChanges) {
    const std::vector<KFMinutia> minutiae = {Minutia(500, 500, 0),  Minutia(520, 502, 128), Minutia(507, 507, 128),
                                             Minutia(450, 540, 30), Minutia(560, 430, 200), Minutia(900, 900, 7)};
    // Eight to variable: only the non-empty slots, at the front.
    HKObject h = RecordWith(minutiae, kfrctEightNeighbors);
    NumberRidgeCounts(h);
    std::vector<std::vector<KFMinutiaNeighbor>> before;
    for (int i = 0; i < 6; ++i) before.push_back(Neighbors(h, i));
    ASSERT_EQ(KFRecordSetRidgeCountsType(h, kfrctVariableNeighborsWithIndexes), 0);
    for (int i = 0; i < 6; ++i) {
        std::vector<KFMinutiaNeighbor> expected;
        for (const KFMinutiaNeighbor &n : before[static_cast<size_t>(i)])
            if (n.Index >= 0) expected.push_back(n);
        std::vector<KFMinutiaNeighbor> after = Neighbors(h, i);
        ASSERT_EQ(after.size(), expected.size()) << i;
        for (size_t s = 0; s < after.size(); ++s) {
            EXPECT_EQ(after[s].Index, expected[s].Index);
            EXPECT_EQ(after[s].RidgeCount, expected[s].RidgeCount);
        }
    }
    EXPECT_EQ(Indexes(h, 5).size(), 0u);
    KObjectFree(h);

    // Eight to eight with indexes keeps everything; to None and back searches
    // anew with unknown ridge counts.
    h = RecordWith(minutiae, kfrctEightNeighbors);
    NumberRidgeCounts(h);
    std::vector<KFNeighborEntry> entries = ktest::EntriesOf(Sub(h));
    ASSERT_EQ(KFRecordSetRidgeCountsType(h, kfrctEightNeighborsWithIndexes), 0);
    std::vector<KFNeighborEntry> same = ktest::EntriesOf(Sub(h));
    for (size_t i = 0; i < entries.size(); ++i) EXPECT_TRUE(ktest::SameEntry(entries[i], same[i]));
    ASSERT_EQ(KFRecordSetRidgeCountsType(h, kfrctNone), 0);
    EXPECT_EQ(Neighbors(h, 0).size(), 0u);
    ASSERT_EQ(KFRecordSetRidgeCountsType(h, kfrctEightNeighbors), 0);
    for (int i = 0; i < 6; ++i) {
        std::vector<KFMinutiaNeighbor> n = Neighbors(h, i);
        ASSERT_EQ(n.size(), 8u);
        for (const KFMinutiaNeighbor &slot : n) EXPECT_EQ(slot.RidgeCount, 255);
    }
    // Eight with indexes to four without: searched again, and the result is
    // the four-sector search.
    ASSERT_EQ(KFRecordSetRidgeCountsType(h, kfrctEightNeighborsWithIndexes), 0);
    ASSERT_EQ(KFRecordSetRidgeCountsType(h, kfrctFourNeighbors), 0);
    auto reference = ktest::ReferenceNeighbors(ktest::MinutiaeOf(Sub(h)), 4);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Indexes(h, i), reference[static_cast<size_t>(i)]) << i;
    KObjectFree(h);
}

TEST(NeighborConversion, MatchingFormFollowsOnNextUse) {
    HKObject h = RecordWith({Minutia(500, 500, 0), Minutia(520, 502, 128)}, kfrctNone, KFR_FLAG_MATCHING_FORM);
    ASSERT_EQ(KFRecordSetRidgeCountsType(h, kfrctEightNeighbors), 0);
    EXPECT_EQ(Sub(h)->NeighborType, kfrctNone);  // only stored
    EXPECT_EQ(Indexes(h, 0)[0], 1);              // brought up to date on use
    EXPECT_EQ(Sub(h)->NeighborType, kfrctEightNeighbors);
    KObjectFree(h);
}

}  // namespace

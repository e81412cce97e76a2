// Bad-minutiae filtering, the exchange by type and ridge counting on drawn
// skeletons.
#include <gtest/gtest.h>

#include <vector>

#include "FingerImage.hpp"
#include "FingerMinutiae.hpp"
#include "FingerSkeleton.hpp"
#include "KFRecord.h"
#include "finger_test_util.hpp"
#include "last_error.hpp"

using namespace Vantor::Internal;
using fingertest::Rows;

namespace {

// Owns a record and offers direct access to its sub-records. Minutiae and their neighbour entries
// are parallel lists, so index i in one belongs to index i in the other.
struct Record {
    HKObject handle = nullptr;
    KFRecord *r = nullptr;
    Record() {
        EXPECT_EQ(KFRecordCreate(1024, 1024, 500, 500, 0, &handle), 0);
        r = reinterpret_cast<KFRecord *>(handle);
    }
    ~Record() { KObjectFree(handle); }
    KFSubRecord *Sub(int i = KFR_SUB_RECORD) { return &r->SubRecords[i]; }
    void Add(int x, int y, int type, int angle, int sub = KFR_SUB_RECORD) {
        KFSubRecord *s = Sub(sub);
        // Both lists are grown before either is written, so a failed allocation cannot leave their
        // counts different.
        ASSERT_EQ(KListEnsureCapacity(&s->Minutiae, sizeof(KFMinutia), s->Minutiae.Count + 1), 0);
        ASSERT_EQ(KListEnsureCapacity(&s->MinutiaeNeighbors, sizeof(KFNeighborEntry), s->MinutiaeNeighbors.Count + 1), 0);
        K_LIST_ITEMS(s->Minutiae, KFMinutia)[s->Minutiae.Count++] =
            KFMinutia{static_cast<KUInt16>(x), static_cast<KUInt16>(y), type, static_cast<KUInt8>(angle), 0, 255, 255};
        KFNeighborEntry &e = K_LIST_ITEMS(s->MinutiaeNeighbors, KFNeighborEntry)[s->MinutiaeNeighbors.Count++];
        e.Count = 0;
        // A slot with Word -1 and ridge count 255 is the empty state, which CountCase::Count
        // relies on to tell used slots from free ones.
        for (KFNeighborSlot &slot : e.Slots) slot = KFNeighborSlot{-1, 255};
    }
    std::vector<std::pair<int, int>> Positions(int sub = KFR_SUB_RECORD) {
        std::vector<std::pair<int, int>> v;
        for (int i = 0; i < Sub(sub)->Minutiae.Count; ++i) {
            const KFMinutia &m = K_LIST_ITEMS(Sub(sub)->Minutiae, KFMinutia)[i];
            v.emplace_back(m.X, m.Y);
        }
        return v;
    }
};

using Positions = std::vector<std::pair<int, int>>;

KResult FilterMain(Rows &o, Record &rec) {
    // Holds one set of limits for the main filter so that the tests vary only the minutiae. The
    // last two arguments are the largest usable x and y, here the image's final column and row.
    return FingerFilterBadMinutiae(200, 200, o.Get(), rec.Sub(), 15, 5, 3, 6, 21, 10, 199, 199);
}

TEST(FingerFilterBadMinutiae, CrowdsArePrunedAndOrderKept) {
    Rows o(200, 200, KByte{0});
    for (int others : {5, 6}) {
        SCOPED_TRACE(others);
        Record rec;
        rec.Add(100, 100, kfmtEnd, 0);
        // The row runs from x = 90 in steps of 4. Its farthest points from (100, 100) are 10
        // across and 10 down, about 14.1 away and so still inside the radius of 15.
        for (int k = 0; k < others; ++k) rec.Add(90 + 4 * k, 110, kfmtEnd, 64);  // each within 15
        rec.Add(30, 30, kfmtEnd, 0);
        ASSERT_EQ(FilterMain(o, rec), 0);
        const Positions p = rec.Positions();
        // Five neighbours are tolerated and the sixth removes the minutia, matching the limit of 6
        // passed by FilterMain. The isolated one at (30, 30) must survive and stay last.
        EXPECT_EQ(p.front() == std::make_pair(100, 100), others == 5);
        EXPECT_EQ(p.back(), std::make_pair(30, 30));
        EXPECT_EQ(rec.Sub()->MinutiaeNeighbors.Count, rec.Sub()->Minutiae.Count);
    }
    Record empty;
    ASSERT_EQ(FilterMain(o, empty), 0);
    EXPECT_EQ(empty.Sub()->Minutiae.Count, 0);
}

TEST(FingerFilterBadMinutiae, FacingPairs) {
    // Angles take 256 steps to a full turn, so 128 means exactly opposite. The main filter accepts
    // a deviation of 20 from that but not 21, while the light filter drops line ends 2 apart
    // whatever their angles. Bifurcations 4 apart are dropped by the main filter only.
    const struct {
        int type, distance, angle2;
        bool mainDrops, lightDrops;
    } cases[] = {
        {kfmtEnd, 2, 128, true, true},           {kfmtEnd, 4, 128, false, false},
        {kfmtBifurcation, 4, 128, true, false},  {kfmtBifurcation, 6, 128, false, false},
        {kfmtEnd, 2, 0, false, true},            {kfmtEnd, 2, 128 + 20, true, true},
        {kfmtEnd, 2, 128 + 21, false, true},
    };
    Rows o(200, 200, KByte{0});
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.distance << " " << c.angle2);
        Record main, light;
        for (Record *r : {&main, &light}) {
            // This distant minutia is a control. A dropped pair loses both members, so the count
            // is 1 when the pair goes and 3 when it stays.
            r->Add(50, 50, kfmtEnd, 0);
            r->Add(100, 100, c.type, 0);
            r->Add(100 + c.distance, 100, c.type, c.angle2);
        }
        ASSERT_EQ(FilterMain(o, main), 0);
        ASSERT_EQ(FingerFilterBadMinutiaeLight(200, 200, o.Get(), light.Sub(), 8, 5, 3, 5, 199, 199), 0);
        EXPECT_EQ(main.Sub()->Minutiae.Count, c.mainDrops ? 1 : 3);
        EXPECT_EQ(light.Sub()->Minutiae.Count, c.lightDrops ? 1 : 3);
    }
}

TEST(FingerFilterBadMinutiae, EdgesAndBadAreas) {
    Rows o(200, 200, KByte{0});
    // Bit 0x80 in this image marks a pixel as belonging to a bad area.
    o.At(150, 40) = 0x80;
    Record rec;
    rec.Add(9, 100, kfmtEnd, 0);     // border
    rec.Add(10, 100, kfmtEnd, 0);    // just inside
    rec.Add(100, 190, kfmtEnd, 0);   // border below
    rec.Add(100, 160, kfmtEnd, 0);   // below maxY
    rec.Add(150, 50, kfmtEnd, 0);    // 10 from a bad pixel
    rec.Add(150, 51, kfmtEnd, 0);    // 11 from it
    // The limits are tighter than in FilterMain: x up to 180 and y up to 150. The distance of 10
    // applies to edges and bad pixels alike, but at exactly 10 a minutia is kept beside the edge
    // and dropped beside a bad pixel.
    ASSERT_EQ(FingerFilterBadMinutiae(200, 200, o.Get(), rec.Sub(), 15, 5, 3, 6, 21, 10, 180, 150), 0);
    EXPECT_EQ(rec.Positions(), (Positions{{10, 100}, {150, 51}}));
}

TEST(FingerExchangeMinutiaeByType, EachKeepsItsOwnTypeAndTakesTheOther) {
    Record rec;
    rec.Add(1, 1, kfmtEnd, 0);
    rec.Add(2, 2, kfmtBifurcation, 0);
    rec.Add(3, 3, kfmtEnd, 0);
    rec.Add(11, 11, kfmtBifurcation, 0, KFR_INVERTED_SUB_RECORD);
    rec.Add(12, 12, kfmtEnd, 0, KFR_INVERTED_SUB_RECORD);
    // Line ends stay where they are and bifurcations change sides. Each list keeps its own entries
    // first and appends what it receives, so (11, 11) ends up last in the main one and (2, 2) last
    // in the inverted one.
    ASSERT_EQ(FingerExchangeMinutiaeByType(rec.Sub(), rec.Sub(KFR_INVERTED_SUB_RECORD), kfmtEnd), 0);
    EXPECT_EQ(rec.Positions(), (Positions{{1, 1}, {3, 3}, {11, 11}}));
    EXPECT_EQ(rec.Positions(KFR_INVERTED_SUB_RECORD), (Positions{{12, 12}, {2, 2}}));
    EXPECT_EQ(rec.Sub()->MinutiaeNeighbors.Count, 3);
    EXPECT_EQ(rec.Sub(KFR_INVERTED_SUB_RECORD)->MinutiaeNeighbors.Count, 2);
    // A negative count is forced by hand to reach the argument check, which must refuse it before
    // any entry is moved.
    rec.Sub()->Minutiae.Count = -1;
    EXPECT_EQ(FingerExchangeMinutiaeByType(rec.Sub(), rec.Sub(KFR_INVERTED_SUB_RECORD), kfmtEnd), -12);
    // The expected message contains the text of the checked expression, so renaming the parameter
    // in the implementation changes it and fails this test.
    ktest::ExpectError(-12, L"(pSubRecord->Minutiae).Count is less than zero", L"(pSubRecord->Minutiae).Count");
    // The count is put back to a valid value before the destructor releases the record.
    rec.Sub()->Minutiae.Count = 0;
}

// Two line ends facing each other along row y, with the given skeleton
// drawn between them; the ridge count of the pair in both slots.
struct CountCase {
    // Pixels of 0 are ridge and 255 is background. The zeroed image below it means no area starts
    // out marked bad.
    Rows image{300, 60, KByte{255}};
    Rows o{300, 60, KByte{0}};
    Rows work{300, 60};
    Record rec;
    CountCase(int x1, int x2) {
        // Two horizontal lines are drawn on row 30 with a gap between x1 and x2. Each minutia sits
        // on the last ridge pixel beside the gap.
        for (int x = 5; x <= x1; ++x) image.At(x, 30) = 0;
        for (int x = x2; x <= 294; ++x) image.At(x, 30) = 0;
        rec.r->RidgeCountsType = kfrctEightNeighbors;
        rec.Add(x1, 30, kfmtEnd, 128);
        rec.Add(x2, 30, kfmtEnd, 0);
    }
    int Count(bool plain, int slotOwner = 0) {
        // A function returning a value cannot use ASSERT, so a failure is recorded here and the
        // reading of the slots still goes on.
        EXPECT_EQ(FingerCountRidges(300, 60, image.Get(), o.Get(), work.Get(), rec.r, rec.Sub(), plain, 4, 10), 0);
        const KFNeighborEntry &e = K_LIST_ITEMS(rec.Sub()->MinutiaeNeighbors, KFNeighborEntry)[slotOwner];
        EXPECT_EQ(e.Count, 8);
        int value = -1, used = 0;
        for (int k = 0; k < e.Count; ++k)
            if (e.Slots[k].Word != -1) {
                value = e.Slots[k].RidgeCount;
                ++used;
            } else {
                EXPECT_EQ(e.Slots[k].RidgeCount, 255);
            }
        // With two minutiae in the record, each has one possible neighbour, so exactly one of the
        // eight slots may be filled.
        EXPECT_EQ(used, 1);
        return value;
    }
};

TEST(FingerCountRidges, CountsTheRidgesCrossed) {
    {
        CountCase c(40, 80);
        // The stored value is the number of crossings plus one: an empty gap gives 1 and three
        // ridges give 4. That leaves 0 for two minutiae at the same position and 255 for a pair
        // that could not be counted.
        EXPECT_EQ(c.Count(true), 1);
        EXPECT_EQ(c.Count(true, 1), 1);
        EXPECT_EQ(c.Count(false), 1);
    }
    {
        CountCase c(40, 80);
        for (int x : {50, 60, 70})
            for (int y = 5; y <= 55; ++y) c.image.At(x, y) = 0;
        Rows before(c.image);
        EXPECT_EQ(c.Count(true), 4);
        EXPECT_EQ(c.Count(false), 4);
        // Counting must leave the caller's skeleton as it was, since the same image is used again
        // by the calls that follow.
        EXPECT_EQ(c.image.Pixels(), before.Pixels());
        // A bad-area pixel near the line masks the pair when not counting on a
        // plain copy; so does a third line end.
        c.o.At(65, 33) = 0x80;
        EXPECT_EQ(c.Count(false), 255);
        EXPECT_EQ(c.Count(true), 4);
        // The mark is cleared first so that the next masked result can come only from the new line
        // end.
        c.o.At(65, 33) = 0;
        c.image.At(60, 55) = 255;
        c.image.At(60, 54) = 255;
        // Erasing column 60 from row 33 down leaves the vertical line ending at row 32, two rows
        // below the path between the minutiae.
        for (int y = 33; y <= 55; ++y) c.image.At(60, y) = 255;
        EXPECT_EQ(c.Count(false), 255);
    }
    {
        // Dots above and below alternate columns: every point of the line
        // counts one, up to 253 crossings (stored 254).
        CountCase c(20, 274);
        // Columns 21 to 273 make 253 positions. Alternating the dots between rows 29 and 31 keeps
        // neighbouring ones from joining into a single ridge, so each counts by itself.
        for (int x = 21; x < 274; ++x) c.image.At(x, x % 2 ? 29 : 31) = 0;
        EXPECT_EQ(c.Count(true), 254);
    }
    {
        // Same position: 0.
        CountCase c(40, 80);
        KFMinutia *m = K_LIST_ITEMS(c.rec.Sub()->Minutiae, KFMinutia);
        // Both minutiae now share x = 40 and y = 30 and differ only in angle, so the path between
        // them has no length.
        m[1].X = 40;
        m[1].Angle = 64;
        EXPECT_EQ(c.Count(true), 0);
    }
}

TEST(FingerCountRidges, NoNeighboursWithoutASectorType) {
    CountCase c(40, 80);
    // Without a neighbour layout there are no sectors to fill, so the call must succeed and leave
    // the entry with no slots in use.
    c.rec.r->RidgeCountsType = kfrctNone;
    ASSERT_EQ(FingerCountRidges(300, 60, c.image.Get(), c.o.Get(), c.work.Get(), c.rec.r, c.rec.Sub(), true, 4, 10), 0);
    EXPECT_EQ(K_LIST_ITEMS(c.rec.Sub()->MinutiaeNeighbors, KFNeighborEntry)[0].Count, 0);
}

}  // namespace

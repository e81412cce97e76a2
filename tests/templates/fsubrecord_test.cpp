// The finger sub-record: minutia checks and limits, the list operations with
// their neighbour upkeep, the neighbour getters and setter, sorting,
// truncation and quality filtering; a property test over random edit
// sequences, and edits under failing allocations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <functional>
#include <random>
#include <vector>

#include "KCore.h"
#include "KFRecord.h"
#include "finger_fixtures.hpp"
#include "internal/KMemoryFaults.hpp"
#include "last_error.hpp"

namespace {

using ktest::IsFailure;
using ktest::Minutia;
using ktest::NewFingerRecord;
using ktest::Sub;
using ktest::SubHandle;

// Gives, for each minutia in after, its position in before, so {C, A} against {A, B, C} gives {2,
// 0}. A minutia with no match adds nothing and one equal to two entries adds both positions, so
// the tests using it keep their minutiae distinct.
std::vector<int> Order(const std::vector<KFMinutia> &before, const std::vector<KFMinutia> &after) {
    std::vector<int> order;
    for (const KFMinutia &m : after)
        for (size_t i = 0; i < before.size(); ++i)
            if (ktest::SameMinutia(m, before[i])) order.push_back(static_cast<int>(i));
    return order;
}

// Separates two kinds of bad handle: null gives -11, while a live object of the wrong type, here
// the record itself, gives -10. Null output and input pointers also give -11.
TEST(FingerSubRecord, HandleChecks) {
    KInt32 count = 0;
    EXPECT_TRUE(IsFailure(KFSubRecordGetMinutiaCount(nullptr, &count), -11, L"hSubRecord is NULL", L"hSubRecord"));
    HKObject h = NewFingerRecord();
    EXPECT_TRUE(IsFailure(KFSubRecordGetMinutiaCount(h, &count), -10,
                          L"hSubRecord type is not the one that is expected", L"hSubRecord"));
    EXPECT_EQ(KFSubRecordGetMinutiaCount(SubHandle(h), nullptr), -11);
    EXPECT_EQ(KFSubRecordAddMinutia(SubHandle(h), nullptr), -11);
    HKType type = nullptr;
    // The light flag must not change what the handle is: it still reports the sub-record type and
    // the record as its owner.
    ASSERT_EQ(KObjectGetType(SubHandle(h, KFR_LIGHT_SUB_RECORD), &type), 0);
    EXPECT_EQ(type, KFSubRecordTypeOf());
    HKObject owner = nullptr;
    ASSERT_EQ(KObjectGetOwner(SubHandle(h, KFR_LIGHT_SUB_RECORD), &owner), 0);
    EXPECT_EQ(owner, h);
    KObjectFree(SubHandle(h));  // owned by the record: does nothing
    KObjectFree(h);
}

// Each case adds one minutia to a fresh record and checks both the result and the count, so a
// refused minutia that was stored anyway would show.
TEST(FingerSubRecord, MinutiaChecks) {
    struct Case {
        const char *name;
        // With the unchecked flag x may reach 2047 although the width is 100; without it, and
        // outside palm records, x must stay below the width.
        KUInt32 flags;
        // Palm records ignore the width too: 16383 is accepted at width 10 and 16384 is refused.
        bool palm;
        KUInt16 width;
        KInt32 format;
        KFMinutia minutia;
        bool accepted;
    } cases[] = {
        {"unchecked 2047", KFR_FLAG_UNCHECKED_COORDINATES, false, 100, 0, Minutia(2047, 0, 0), true},
        {"unchecked 2048", KFR_FLAG_UNCHECKED_COORDINATES, false, 100, 0, Minutia(2048, 0, 0), false},
        {"inside x 99", 0, false, 100, 0, Minutia(99, 0, 0), true},
        {"outside x 100", 0, false, 100, 0, Minutia(100, 0, 0), false},
        {"outside y 100", 0, false, 100, 0, Minutia(0, 100, 0), false},
        {"palm 16383", 0, true, 10, 0, Minutia(16383, 16383, 0), true},
        {"palm 16384", 0, true, 10, 0, Minutia(16384, 0, 0), false},
        {"type 3", 0, false, 100, 0, Minutia(1, 1, 0, 3), true},
        {"type 4", 0, false, 100, 0, Minutia(1, 1, 0, 4), false},
        {"type -1", 0, false, 100, 0, Minutia(1, 1, 0, -1), false},
        {"quality 100", 0, false, 100, kfmfHasQuality, Minutia(1, 1, 0, 1, 100), true},
        {"quality 101", 0, false, 100, kfmfHasQuality, Minutia(1, 1, 0, 1, 101), false},
        {"quality 101 dropped", 0, false, 100, 0, Minutia(1, 1, 0, 1, 101), true},
    };
    for (const Case &c : cases) {
        HKObject h = NewFingerRecord(c.flags, c.palm, c.width);
        // The format has to be set before the add, since it decides whether quality is checked.
        // Quality 101 is refused when the format has quality and accepted when the byte is
        // dropped.
        ASSERT_EQ(KFRecordSetMinutiaFormat(h, c.format), 0);
        KResult result = KFSubRecordAddMinutia(SubHandle(h), &c.minutia);
        EXPECT_EQ(result, c.accepted ? 0 : -10) << c.name;
        // Starts at -1, a value no count can have, so a getter that failed without writing would
        // not pass for an empty list.
        KInt32 count = -1;
        KFSubRecordGetMinutiaCount(SubHandle(h), &count);
        EXPECT_EQ(count, c.accepted ? 1 : 0) << c.name;
        KObjectFree(h);
    }
}

// Bytes the format lacks are replaced on the way in: quality 77 reads back as 0, curvature 12 and
// G 13 as 255. Once all three format bits are set, the same minutia comes back whole.
TEST(FingerSubRecord, FormatForcesOptionalBytes) {
    HKObject h = NewFingerRecord();
    KFMinutia in = Minutia(10, 10, 3, 1, 77, 12, 13), out{};
    ASSERT_EQ(KFSubRecordAddMinutia(SubHandle(h), &in), 0);
    ASSERT_EQ(KFSubRecordGetMinutia(SubHandle(h), 0, &out), 0);
    EXPECT_EQ(out.Quality, 0);
    EXPECT_EQ(out.Curvature, 255);
    EXPECT_EQ(out.G, 255);
    ASSERT_EQ(KFRecordSetMinutiaFormat(h, kfmfHasQuality | kfmfHasCurvature | kfmfHasG), 0);
    // The minutia is written again because the first add stored the forced values; the comparison
    // below needs the original bytes stored under the new format.
    ASSERT_EQ(KFSubRecordSetMinutia(SubHandle(h), 0, &in), 0);
    ASSERT_EQ(KFSubRecordGetMinutia(SubHandle(h), 0, &out), 0);
    EXPECT_TRUE(ktest::SameMinutia(in, out));
    KObjectFree(h);
}

// Insert accepts an index equal to the count, which appends, while get, set and remove need an
// existing index. The message and parameter name are checked as well as the code, because callers
// see them through the last error.
TEST(FingerSubRecord, IndexChecksAndLimits) {
    HKObject h = NewFingerRecord();
    HKObject s = SubHandle(h);
    KFMinutia m = Minutia(10, 10, 0), out{};
    EXPECT_TRUE(IsFailure(KFSubRecordInsertMinutia(s, 1, &m), -12, L"index is greater than KList.Count", L"index"));
    EXPECT_TRUE(IsFailure(KFSubRecordInsertMinutia(s, -1, &m), -12, L"index is less than zero", L"index"));
    EXPECT_EQ(KFSubRecordInsertMinutia(s, 0, &m), 0);
    EXPECT_TRUE(IsFailure(KFSubRecordGetMinutia(s, 1, &out), -12, L"index is greater than or equal to KList.Count",
                          L"index"));
    EXPECT_TRUE(IsFailure(KFSubRecordSetMinutia(s, -1, &m), -12, L"index is less than zero", L"index"));
    EXPECT_TRUE(IsFailure(KFSubRecordRemoveMinutia(s, 1), -12, L"index is greater than or equal to KList.Count",
                          L"index"));
    KInt32 value = 0;
    // The neighbour calls take two indexes, so the error must name minutiaIndex to tell which one
    // was out of range.
    EXPECT_TRUE(IsFailure(KFSubRecordGetMinutiaNeighborCount(s, 1, &value), -12,
                          L"minutiaIndex is greater than or equal to KList.Count", L"minutiaIndex"));
    EXPECT_TRUE(IsFailure(KFSubRecordGetMinutiaNeighborCount(s, -1, &value), -12, L"minutiaIndex is less than zero",
                          L"minutiaIndex"));
    KFMinutiaNeighbor neighbor{};
    EXPECT_EQ(KFSubRecordGetMinutiaNeighbor(s, 0, 0, &neighbor), -12);  // type None: no slots

    // Capacity.
    EXPECT_TRUE(IsFailure(KFSubRecordSetMinutiaCapacity(s, -1), -12, L"value is less than zero", L"value"));
    // The capacity asked for is not taken literally when small: 5 reads back as 16.
    EXPECT_EQ(KFSubRecordSetMinutiaCapacity(s, 5), 0);
    ASSERT_EQ(KFSubRecordGetMinutiaCapacity(s, &value), 0);
    EXPECT_EQ(value, 16);
    EXPECT_EQ(KFSubRecordSetMinutiaCapacity(s, 300), 0);
    // The neighbour list has to grow along with the minutiae, as both hold one entry per minutia.
    EXPECT_EQ(Sub(h)->MinutiaeNeighbors.Capacity, 300);
    // Takes out the minutia inserted above, so the loop below starts from an empty list and ends
    // at exactly 255.
    EXPECT_EQ(KFSubRecordRemoveMinutia(s, 0), 0);

    // A finger sub-record stops at 255 minutiae and stays unchanged.
    for (int i = 0; i < 255; ++i) {
        KFMinutia add = Minutia(i, i, i);
        ASSERT_EQ(KFSubRecordAddMinutia(s, &add), 0);
    }
    EXPECT_TRUE(IsFailure(KFSubRecordSetMinutiaCapacity(s, 254), -12, L"value is less than KList.Count", L"value"));
    // Taken at the limit and compared after both refused edits; an insert that had already shifted
    // entries before noticing the limit would differ here.
    ktest::SubRecordSnapshot full(Sub(h));
    EXPECT_EQ(KFSubRecordAddMinutia(s, &m), -7);
    EXPECT_EQ(KFSubRecordInsertMinutia(s, 0, &m), -7);
    EXPECT_TRUE(full == ktest::SubRecordSnapshot(Sub(h)));
    KObjectFree(h);

    // A palm sub-record goes beyond.
    h = NewFingerRecord(0, true);
    // The last minutia lies at x = 299 * 7 = 2093, so this passes both the 255 count and the 2047
    // coordinate limit met above.
    for (int i = 0; i < 300; ++i) {
        KFMinutia add = Minutia(i * 7, i * 3, i);
        ASSERT_EQ(KFSubRecordAddMinutia(SubHandle(h), &add), 0);
    }
    ASSERT_EQ(KFSubRecordGetMinutiaCount(SubHandle(h), &value), 0);
    EXPECT_EQ(value, 300);
    KObjectFree(h);
}

// The setter's rules depend on the neighbour type, so the same record is taken through three types
// in turn. Each conversion works on the slots left by the steps before it.
TEST(FingerSubRecord, NeighborSetter) {
    HKObject h = NewFingerRecord();
    ASSERT_EQ(KFRecordSetRidgeCountsType(h, kfrctEightNeighbors), 0);
    // Minutia 1 lies 10 to the right of minutia 0 and lands in its slot 0. Minutia 2 is not picked
    // up as a neighbour of minutia 0, which leaves the other slots empty.
    for (KFMinutia m : {Minutia(100, 100, 0), Minutia(110, 100, 0), Minutia(400, 400, 0)})
        ASSERT_EQ(KFSubRecordAddMinutia(SubHandle(h), &m), 0);
    HKObject s = SubHandle(h);
    KFMinutiaNeighbor value{2, 3}, out{};
    // Sector types own their indexes: only the ridge count can change.
    EXPECT_EQ(KFSubRecordSetMinutiaNeighbor(s, 0, 0, &value), -7);
    value = {1, 3};
    EXPECT_EQ(KFSubRecordSetMinutiaNeighbor(s, 0, 0, &value), 0);
    ASSERT_EQ(KFSubRecordGetMinutiaNeighbor(s, 0, 0, &out), 0);
    EXPECT_EQ(out.Index, 1);
    EXPECT_EQ(out.RidgeCount, 3);
    value = {-1, 5};  // an empty slot takes no ridge count
    EXPECT_EQ(KFSubRecordSetMinutiaNeighbor(s, 0, 1, &value), -10);
    value = {-1, 255};
    EXPECT_EQ(KFSubRecordSetMinutiaNeighbor(s, 0, 1, &value), 0);
    value = {3, 1};  // the count itself is not an index
    EXPECT_EQ(KFSubRecordSetMinutiaNeighbor(s, 0, 0, &value), -10);
    EXPECT_EQ(KFSubRecordSetMinutiaNeighbor(s, 0, 8, &value), -12);

    // With stored indexes any index goes; the variable type refuses -1.
    ASSERT_EQ(KFRecordSetRidgeCountsType(h, kfrctEightNeighborsWithIndexes), 0);
    // Puts the distant minutia 2 in slot 3, which was refused for slot 0 under the previous type.
    // It also leaves a gap between slots 0 and 3 for the conversion below to close.
    value = {2, 4};
    EXPECT_EQ(KFSubRecordSetMinutiaNeighbor(s, 0, 3, &value), 0);
    ASSERT_EQ(KFSubRecordGetMinutiaNeighbor(s, 0, 3, &out), 0);
    EXPECT_EQ(out.Index, 2);
    ASSERT_EQ(KFRecordSetRidgeCountsType(h, kfrctVariableNeighborsWithIndexes), 0);
    KInt32 count = 0;
    ASSERT_EQ(KFSubRecordGetMinutiaNeighborCount(s, 0, &count), 0);
    EXPECT_EQ(count, 2);  // slots 0 and 3 moved to the front
    value = {-1, 255};
    EXPECT_EQ(KFSubRecordSetMinutiaNeighbor(s, 0, 0, &value), -10);
    KObjectFree(h);
}

// Removal has to do two things to every entry: drop the slot naming the removed minutia and lower
// the indexes above it. Insertion does the reverse renumbering.
TEST(FingerSubRecord, RemoveFromVariableEntriesShortensAndRenumbers) {
    HKObject h = NewFingerRecord();
    // Neighbours are found while the type has sectors and then carried over by the conversion.
    // Adding under the variable type from the start would give empty entries.
    ASSERT_EQ(KFRecordSetRidgeCountsType(h, kfrctEightNeighborsWithIndexes), 0);
    for (KFMinutia m : {Minutia(100, 100, 0), Minutia(110, 100, 0), Minutia(100, 110, 0), Minutia(90, 100, 0)})
        ASSERT_EQ(KFSubRecordAddMinutia(SubHandle(h), &m), 0);
    ASSERT_EQ(KFRecordSetRidgeCountsType(h, kfrctVariableNeighborsWithIndexes), 0);
    // This refers into the list's own storage, so it is read only before the next edit, which may
    // move or rewrite the entries.
    const KFNeighborEntry &first = K_LIST_ITEMS(Sub(h)->MinutiaeNeighbors, KFNeighborEntry)[0];
    ASSERT_EQ(first.Count, 3);  // 1, 2 and 3 around minutia 0
    ASSERT_EQ(KFSubRecordRemoveMinutia(SubHandle(h), 1), 0);
    std::vector<KFMinutiaNeighbor> n(16);
    KInt32 count = 0;
    ASSERT_EQ(KFSubRecordGetMinutiaNeighborCount(SubHandle(h), 0, &count), 0);
    ASSERT_EQ(count, 2);
    ASSERT_EQ(KFSubRecordGetMinutiaNeighbors(SubHandle(h), 0, n.data()), 0);
    std::vector<int> indexes = {n[0].Index, n[1].Index};
    // Sorted because the order of the remaining slots is not part of what is checked. Without
    // minutia 1, the old neighbours 2 and 3 have become 1 and 2.
    std::sort(indexes.begin(), indexes.end());
    EXPECT_EQ(indexes, (std::vector<int>{1, 2}));
    // A new minutia of a variable sub-record has no neighbours and nobody
    // names it.
    KFMinutia m = Minutia(101, 101, 0);
    // Inserting at 0 pushes the old minutia 0 to index 1 and its neighbours from 1 and 2 to 2 and
    // 3, which is what the last check reads.
    ASSERT_EQ(KFSubRecordInsertMinutia(SubHandle(h), 0, &m), 0);
    ASSERT_EQ(KFSubRecordGetMinutiaNeighborCount(SubHandle(h), 0, &count), 0);
    EXPECT_EQ(count, 0);
    ASSERT_EQ(KFSubRecordGetMinutiaNeighbors(SubHandle(h), 1, n.data()), 0);
    EXPECT_TRUE((n[0].Index == 2 && n[1].Index == 3) || (n[0].Index == 3 && n[1].Index == 2));
    KObjectFree(h);
}

// The data holds ties on purpose to pin down their order: minutiae 0 and 3 share angle 5, while 0
// and 2 share quality 50 and type 2.
TEST(FingerSubRecord, SortKeys) {
    const std::vector<KFMinutia> minutiae = {Minutia(10, 20, 5, 2, 50), Minutia(10, 10, 200, 1, 20),
                                             Minutia(5, 30, 100, 2, 50), Minutia(30, 5, 5, 0, 90)};
    struct Case {
        // In the angle and quality rows tied minutiae keep their input order in both directions,
        // so descending is not simply ascending reversed. The distance rows agree with measuring
        // from the mean position (13.75, 16.25), where the squared distances are about 28, 53, 266
        // and 391.
        KUInt32 order;
        // Read as old indexes in new order: {2, 1, 0, 3} means the former minutia 2 now comes
        // first. Both type rows run through types 0, 1, 2, 2 and differ only in how the tied
        // minutiae 0 and 2 are placed.
        std::vector<int> expected;
    } cases[] = {
        {kfmoXY | kfmoAscending, {2, 1, 0, 3}},
        {kfmoXY | kfmoDescending, {3, 0, 1, 2}},
        {kfmoYX | kfmoAscending, {3, 1, 0, 2}},
        {kfmoYX | kfmoDescending, {2, 0, 1, 3}},
        {kfmoAngle | kfmoAscending, {0, 3, 2, 1}},
        {kfmoAngle | kfmoDescending, {1, 2, 0, 3}},
        {kfmoDistanceFromCenter | kfmoAscending, {0, 1, 2, 3}},
        {kfmoDistanceFromCenter | kfmoDescending, {3, 2, 1, 0}},
        {kfmoQuality | kfmoAscending, {1, 0, 2, 3}},
        {kfmoQuality | kfmoDescending, {3, 0, 2, 1}},
        {kfmoType | kfmoAscending, {3, 1, 0, 2}},
        {kfmoType | kfmoDescending, {3, 1, 2, 0}},
        {kfmoXY, {2, 1, 0, 3}},  // no direction sorts ascending
    };
    for (const Case &c : cases) {
        HKObject h = NewFingerRecord();
        ASSERT_EQ(KFRecordSetMinutiaFormat(h, kfmfHasQuality), 0);
        for (const KFMinutia &m : minutiae) ASSERT_EQ(KFSubRecordAddMinutia(SubHandle(h), &m), 0);
        // Receives the permutation: old[i] is the former index of the minutia now at i. It must
        // agree with the order worked out independently from the minutiae themselves.
        std::vector<KInt32> old(4, -1);
        ASSERT_EQ(KFSubRecordSortMinutiae(Sub(h), c.order, old.data()), 0);
        EXPECT_EQ(Order(minutiae, ktest::MinutiaeOf(Sub(h))), c.expected) << std::hex << c.order;
        EXPECT_EQ(std::vector<int>(old.begin(), old.end()), c.expected) << std::hex << c.order;
        // Sorting again changes nothing and hands out the identity.
        ASSERT_EQ(KFSubRecordSortMinutiae(Sub(h), c.order, old.data()), 0);
        EXPECT_EQ(std::vector<int>(old.begin(), old.end()), (std::vector<int>{0, 1, 2, 3}));
        KObjectFree(h);
    }
    HKObject h = NewFingerRecord();
    KInt32 *triples = nullptr;
    // 20 is not a known sort key, and adding a valid direction does not rescue it; both the order
    // function and the sort report -5.
    EXPECT_EQ(KFSubRecordGetMinutiaOrder(Sub(h), 20 | kfmoAscending, &triples), -5);
    EXPECT_EQ(KFSubRecordSortMinutiae(Sub(h), 20 | kfmoAscending, nullptr), -5);
    KObjectFree(h);
}

TEST(FingerSubRecord, TruncationAndQualityFilter) {
    // Checks use EXPECT here because ASSERT returns void from its function, which does not compile
    // in a lambda that returns a handle.
    auto make = [](const std::vector<KFMinutia> &minutiae) {
        HKObject h = NewFingerRecord();
        // Must precede the adds; otherwise every quality would be stored as 0 and the filter cases
        // would have nothing to tell apart.
        EXPECT_EQ(KFRecordSetMinutiaFormat(h, kfmfHasQuality), 0);
        for (const KFMinutia &m : minutiae) EXPECT_EQ(KFSubRecordAddMinutia(SubHandle(h), &m), 0);
        return h;
    };
    const std::vector<KFMinutia> five = {Minutia(100, 100, 0, 1, 10), Minutia(110, 100, 0, 1, 50),
                                         Minutia(400, 400, 0, 1, 5), Minutia(100, 110, 0, 1, 70),
                                         Minutia(120, 120, 0, 1, 20)};
    struct Case {
        // Truncation does not rank by quality: at target 2, minutia 0 with quality 10 stays while
        // minutia 1 with quality 50 goes. The rows agree with dropping the minutia farthest from
        // the mean position and recomputing the mean each time: first 2, then 4, then 1, which
        // ties with 3.
        KInt32 target;
        std::vector<int> kept;
    } truncations[] = {{5, {0, 1, 2, 3, 4}}, {4, {0, 1, 3, 4}}, {2, {0, 3}}, {0, {}}};
    for (const Case &c : truncations) {
        HKObject h = make(five);
        ASSERT_EQ(KFSubRecordTruncateMinutiae(Sub(h), c.target), 0);
        EXPECT_EQ(Order(five, ktest::MinutiaeOf(Sub(h))), c.kept) << c.target;
        KObjectFree(h);
    }
    struct Filter {
        // Only qualities strictly below the threshold are candidates, so threshold 5 keeps the
        // minutia of quality 5. Threshold 101 lies above the highest valid quality and clears the
        // list.
        KUInt8 threshold;
        // A floor on what remains. At threshold 30, minutiae 0, 2 and 4 are candidates, but a
        // minimum of 4 lets only minutia 2 go and a minimum of 5 lets none go.
        KInt32 minimum;
        std::vector<int> kept;
    } filters[] = {{30, 2, {1, 3}}, {30, 4, {0, 1, 3, 4}}, {30, 5, {0, 1, 2, 3, 4}}, {5, 0, {0, 1, 2, 3, 4}},
                   {101, 0, {}}};
    for (const Filter &f : filters) {
        HKObject h = make(five);
        ASSERT_EQ(KFSubRecordRemoveLowQualityMinutiae(Sub(h), f.threshold, f.minimum), 0);
        EXPECT_EQ(Order(five, ktest::MinutiaeOf(Sub(h))), f.kept) << int(f.threshold) << " " << f.minimum;
        KObjectFree(h);
    }
}

// ---- random edit sequences --------------------------------------------------

// Each minutia carries a tag in its curvature byte; a ridge count set on a
// slot is a function of the two tags, so a ridge count that travels with the
// wrong neighbour shows.
KUInt8 RidgeFor(int ownTag, int neighborTag) { return static_cast<KUInt8>((ownTag * 7 + neighborTag) % 14); }

// Reads the stored structures directly and compares them with a search computed afresh from the
// minutiae. A failing ASSERT leaves only this function, so callers have to wrap the call to stop
// as well.
void CheckInvariants(HKObject h, const std::string &step) {
    SCOPED_TRACE(step);
    const KFSubRecord *s = Sub(h);
    ASSERT_EQ(s->Minutiae.Count, s->MinutiaeNeighbors.Count);
    const KFRecord *r = ktest::AsFRecord(h);
    ASSERT_EQ(s->NeighborType, r->RidgeCountsType);
    std::vector<KFMinutia> m = ktest::MinutiaeOf(s);
    std::vector<KFNeighborEntry> e = ktest::EntriesOf(s);
    const int n = static_cast<int>(m.size());
    const KInt32 type = r->RidgeCountsType;
    // Masking out bit 4 treats types 2 and 6 alike, with eight slots, and leaves 1 and 5 with
    // four. Types 0 and 132 have no sectors and give 0, which also keeps the empty reference below
    // from being read.
    const int slots = type == 0 || type == 132 ? 0 : ((type & ~4) == 2 ? 8 : 4);
    ktest::Reference reference;
    if (slots) reference = ktest::ReferenceSearch(m, slots);
    for (int i = 0; i < n; ++i) {
        const KFNeighborEntry &entry = e[static_cast<size_t>(i)];
        if (type == 0) { ASSERT_EQ(entry.Count, 0); }
        if (slots) { ASSERT_EQ(entry.Count, slots); }
        // Goes through all 16 stored slots, not just the used ones: those past the count must be
        // reset to -1, so that leftovers of a shortened entry show.
        for (int k = 0; k < 16; ++k) {
            const KFNeighborSlot &slot = entry.Slots[k];
            if (k >= entry.Count) {
                ASSERT_EQ(slot.Word, -1) << i << "/" << k;
                continue;
            }
            // The whole word is compared with -1 first, because masking an empty slot would give
            // 65535 and pass for an index. The mask removes the distance and angle that matching
            // form keeps in the upper half.
            const int index = slot.Word == -1 ? -1 : slot.Word & 0xFFFF;
            if (slots) {
                // The search's neighbour, or (after a sort renumbered them)
                // another one just as near in the same sector.
                const size_t ui = static_cast<size_t>(i), uk = static_cast<size_t>(k);
                if (index != reference.Neighbor[ui][uk]) {
                    ASSERT_NE(index, -1) << i << "/" << k;
                    ASSERT_NE(reference.Neighbor[ui][uk], -1) << i << "/" << k;
                    int sector = -1, distance = -1, flipped = -1;
                    const size_t ui2 = static_cast<size_t>(index);
                    ASSERT_TRUE(ktest::SectorOf(m, ui, ui2, slots, &sector, &distance)) << i << "/" << k;
                    // Two minutiae at the same point have no direction between them, so either of
                    // two sectors may be right. Otherwise flipped stays -1 and can never equal a
                    // slot number.
                    if (distance == 0) ktest::SectorOf(m, ui, ui2, slots, &flipped, &distance, true);
                    ASSERT_TRUE(sector == k || flipped == k) << i << "/" << k;
                    ASSERT_EQ(distance, reference.Distance[ui][uk]) << i << "/" << k;
                }
            }
            // In matching form a variable slot whose minutiae lie out of range
            // is emptied in place.
            if (type == 132 && !r->MatchingForm) { ASSERT_NE(index, -1) << i << "/" << k; }
            if (index == -1) continue;
            // Guards the lookup of the neighbour on the next line, and catches indexes not lowered
            // after a removal.
            ASSERT_LT(index, n);
            const KFMinutia &own = m[static_cast<size_t>(i)], &other = m[static_cast<size_t>(index)];
            if (!r->MatchingForm) {
                // Outside matching form the word is the bare index, so the upper bits must be
                // zero.
                ASSERT_EQ(slot.Word, index);
            } else if (slots) {
                const KUInt16 *table = KFGetDistanceAngleTable();
                // The table is addressed by the absolute offsets, 256 columns to a row, and holds
                // the distance in its high byte.
                const int distance = table[std::abs(other.Y - own.Y) * 256 + std::abs(other.X - own.X)] >> 8;
                ASSERT_EQ((slot.Word >> 16) & 255, distance) << i << "/" << k;
                // The top byte is the angle difference modulo 256: from 250 to 10 it is -240 & 255
                // = 16. The word is made unsigned before the shift, since a difference of 128 or
                // more sets the sign bit.
                ASSERT_EQ((static_cast<uint32_t>(slot.Word) >> 24), static_cast<uint32_t>((other.Angle - own.Angle) & 255));
            }
            // 255 means no ridge count. RidgeFor gives only 0 to 13, so a painted count cannot be
            // mistaken for it. The order of the tags matters: 3 and 5 give 26 % 14 = 12, while 5
            // and 3 give 38 % 14 = 10.
            if (slot.RidgeCount != 255) {
                ASSERT_EQ(slot.RidgeCount, RidgeFor(own.Curvature, other.Curvature)) << i << "/" << k;
            }
        }
    }
}

// Draws until it finds a tag from 0 to 249 that no minutia in m carries. It would not return with
// all 250 taken; the cap on the count in RunRandomEdits keeps far below that.
int FreeTag(const std::vector<KFMinutia> &m, std::mt19937 &random) {
    for (;;) {
        int tag = static_cast<int>(random() % 250);
        bool used = false;
        for (const KFMinutia &x : m) used = used || x.Curvature == tag;
        if (!used) return tag;
    }
}

// Sets counts through the public getters and setter, and so depends on the format keeping
// curvature; without it all tags would read 255.
void PaintRidgeCounts(HKObject h, std::mt19937 &random) {
    const KFSubRecord *s = Sub(h);
    std::vector<KFMinutia> m = ktest::MinutiaeOf(s);
    for (int i = 0; i < static_cast<int>(m.size()); ++i) {
        std::vector<KFMinutiaNeighbor> n(16);
        KInt32 count = 0;
        ASSERT_EQ(KFSubRecordGetMinutiaNeighborCount(SubHandle(h), i, &count), 0);
        ASSERT_EQ(KFSubRecordGetMinutiaNeighbors(SubHandle(h), i, n.data()), 0);
        for (int k = 0; k < count; ++k) {
            // Empty slots are skipped because the setter refuses a count for them. About a third
            // of the others are left as they are, so set and unset counts are mixed within an
            // entry.
            if (n[static_cast<size_t>(k)].Index < 0 || random() % 3 == 0) continue;
            // Hands back the index just read, since sector types refuse a different one.
            KFMinutiaNeighbor v{n[static_cast<size_t>(k)].Index,
                                RidgeFor(m[static_cast<size_t>(i)].Curvature,
                                         m[static_cast<size_t>(n[static_cast<size_t>(k)].Index)].Curvature)};
            ASSERT_EQ(KFSubRecordSetMinutiaNeighbor(SubHandle(h), i, k, &v), 0);
        }
    }
}

// Applies 400 edits drawn from the seed and checks the invariants after each. The seed is in the
// trace, so a failing sequence can be run again.
void RunRandomEdits(unsigned seed, KUInt32 flags) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    HKObject h = NewFingerRecord(flags, false, 300);
    ASSERT_EQ(KFRecordSetMinutiaFormat(h, kfmfHasQuality | kfmfHasCurvature), 0);
    const KInt32 types[] = {0, 1, 2, 5, 6, 132};
    // Consecutive seeds start from different types: seeds 1 to 12 use each of the six twice and
    // seeds 13 to 18 once.
    ASSERT_EQ(KFRecordSetRidgeCountsType(h, types[seed % 6]), 0);
    HKObject s = SubHandle(h);
    auto coordinate = [&] { return static_cast<int>(random() % 290); };
    for (int step = 0; step < 400; ++step) {
        // A copy of the state before the edit, from which the indexes, the free tag and the
        // minutia to change are drawn.
        std::vector<KFMinutia> m = ktest::MinutiaeOf(Sub(h));
        const KInt32 count = static_cast<KInt32>(m.size());
        const unsigned op = random() % 100;
        std::string name;
        auto fresh = [&] {
            return Minutia(coordinate(), coordinate(), static_cast<int>(random() % 256), static_cast<int>(random() % 4),
                           static_cast<int>(random() % 101), FreeTag(m, random));
        };
        // Adding until there are three minutiae keeps the other branches valid: the modulo by
        // count never divides by zero, and count - 1 - 2 and count - 3 do not go below zero.
        if (op < 30 || count < 3) {
            name = "add";
            KFMinutia x = fresh();
            ASSERT_EQ(KFSubRecordAddMinutia(s, &x), 0);
        } else if (op < 45) {
            name = "insert";
            KFMinutia x = fresh();
            ASSERT_EQ(KFSubRecordInsertMinutia(s, static_cast<KInt32>(random() % (count + 1)), &x), 0);
        } else if (op < 58) {
            name = "set";
            KInt32 index = static_cast<KInt32>(random() % count);
            // Starts from the stored minutia so that its curvature tag survives. A new tag would
            // make the ridge counts already painted around it look wrong.
            KFMinutia x = m[static_cast<size_t>(index)];
            if (random() % 2) x.X = static_cast<KUInt16>(coordinate()), x.Y = static_cast<KUInt16>(coordinate());
            if (random() % 2) x.Angle = static_cast<KUInt8>(random());
            x.Quality = static_cast<KUInt8>(random() % 101);
            ASSERT_EQ(KFSubRecordSetMinutia(s, index, &x), 0);
        } else if (op < 72) {
            name = "remove";
            ASSERT_EQ(KFSubRecordRemoveMinutia(s, static_cast<KInt32>(random() % count)), 0);
        } else if (op < 77) {
            name = "sort";
            const KUInt32 keys[] = {kfmoXY, kfmoYX, kfmoAngle, kfmoDistanceFromCenter, kfmoQuality, kfmoType};
            ASSERT_EQ(KFSubRecordSortMinutiae(Sub(h), keys[random() % 6] | (1 + random() % 2), nullptr), 0);
        } else if (op < 80) {
            name = "truncate";
            ASSERT_EQ(KFSubRecordTruncateMinutiae(Sub(h), static_cast<KInt32>(count - 1 - random() % 3)), 0);
        } else if (op < 83) {
            name = "filter";
            // With a minimum of count - 3, at most three minutiae go in one step, so the list is
            // not drained.
            ASSERT_EQ(KFSubRecordRemoveLowQualityMinutiae(Sub(h), static_cast<KUInt8>(random() % 30), count - 3), 0);
        } else if (op < 86) {
            name = "flagged";
            std::vector<KInt32> flagged(static_cast<size_t>(count));
            for (KInt32 &f : flagged) f = random() % 8 == 0;
            ASSERT_EQ(KFSubRecordRemoveFlaggedMinutiae(Sub(h), flagged.data()), 0);
        } else if (op < 91) {
            name = "type";
            ASSERT_EQ(KFRecordSetRidgeCountsType(h, types[random() % 6]), 0);
            // In matching form the entries follow on their next use.
            ASSERT_EQ(KFRecordUpdateSubRecords(ktest::AsFRecord(h)), 0);
        } else {
            name = "paint";
            PaintRidgeCounts(h, random);
        }
        // Uses the count from before the edit, so the list can run slightly past 60 before it is
        // cut to 40. This bounds the cost of the reference search.
        if (count > 60) { ASSERT_EQ(KFSubRecordTruncateMinutiae(Sub(h), 40), 0); }
        ASSERT_NO_FATAL_FAILURE(CheckInvariants(h, std::to_string(step) + " " + name));
    }
    KObjectFree(h);
}

TEST(FingerSubRecordProperty, RandomEditSequencesKeepTheInvariants) {
    for (unsigned seed = 1; seed <= 12; ++seed) ASSERT_NO_FATAL_FAILURE(RunRandomEdits(seed, 0));
    for (unsigned seed = 13; seed <= 18; ++seed) ASSERT_NO_FATAL_FAILURE(RunRandomEdits(seed, KFR_FLAG_MATCHING_FORM));
}

// ---- allocation failures ------------------------------------------------------

TEST(FingerSubRecordFaults, EditsChangeNothingWhenMemoryRunsOut) {
    HKObject base = NewFingerRecord(0, false, 300);
    ASSERT_EQ(KFRecordSetMinutiaFormat(base, kfmfHasQuality | kfmfHasCurvature), 0);
    ASSERT_EQ(KFRecordSetRidgeCountsType(base, kfrctEightNeighbors), 0);
    std::mt19937 random(5);
    // 16 minutiae exactly fill the lists' first capacity, so adding grows them.
    for (int i = 0; i < 16; ++i) {
        KFMinutia m = Minutia(static_cast<int>(random() % 290), static_cast<int>(random() % 290),
                              static_cast<int>(random() % 256), 1, static_cast<int>(random() % 101), i);
        ASSERT_EQ(KFSubRecordAddMinutia(SubHandle(base), &m), 0);
    }
    // Gives the entries real ridge counts, so an edit that loses them while backing out does not
    // match the snapshot.
    PaintRidgeCounts(base, random);
    const KFMinutia extra = Minutia(150, 150, 33, 2, 50, 200);
    KFMinutia moved = ktest::MinutiaeOf(Sub(base))[3];
    moved.X = static_cast<KUInt16>(moved.X / 2 + 1);
    struct Edit {
        const char *name;
        std::function<KResult(HKObject)> run;
    } edits[] = {
        {"add", [&](HKObject h) { return KFSubRecordAddMinutia(SubHandle(h), &extra); }},
        {"insert", [&](HKObject h) { return KFSubRecordInsertMinutia(SubHandle(h), 0, &extra); }},
        {"set", [&](HKObject h) { return KFSubRecordSetMinutia(SubHandle(h), 3, &moved); }},
        {"remove", [&](HKObject h) { return KFSubRecordRemoveMinutia(SubHandle(h), 5); }},
        {"sort", [&](HKObject h) { return KFSubRecordSortMinutiae(Sub(h), kfmoXY | kfmoDescending, nullptr); }},
        {"truncate", [&](HKObject h) { return KFSubRecordTruncateMinutiae(Sub(h), 10); }},
        {"filter", [&](HKObject h) { return KFSubRecordRemoveLowQualityMinutiae(Sub(h), 60, 2); }},
        {"capacity", [&](HKObject h) { return KFSubRecordSetMinutiaCapacity(SubHandle(h), 400); }},
        {"four sectors", [&](HKObject h) { return KFRecordSetRidgeCountsType(h, kfrctFourNeighborsWithIndexes); }},
        {"variable then eight", [&](HKObject h) { return KFRecordSetRidgeCountsType(h, kfrctEightNeighbors); }},
    };
    for (const Edit &edit : edits) {
        SCOPED_TRACE(edit.name);
        bool succeeded = false;
        // The bound of 50 only stops an edit that never succeeds, which the check after the loop
        // then reports. An edit that needs no allocation passes at n = 0 and skips the failure
        // checks.
        for (int n = 0; n < 50 && !succeeded; ++n) {
            HKObject h = nullptr;
            // The clone, the conversion and the snapshot are made before failures are switched on,
            // so only the edit's own allocations are affected.
            ASSERT_EQ(KFRecordClone(base, &h), 0);
            if (std::string(edit.name) == "variable then eight") {
                // Start from compacted variable entries.
                ASSERT_EQ(KFRecordSetRidgeCountsType(h, kfrctVariableNeighborsWithIndexes), 0);
            }
            ktest::SubRecordSnapshot before(Sub(h));
            Vantor::Internal::KMemorySetFailAfter(n);
            KResult result = edit.run(h);
            // Switched off before anything else runs, so the snapshot comparison and the next
            // clone are not hit by the failure.
            Vantor::Internal::KMemorySetFailAfter(-1);
            if (result >= 0) {
                succeeded = true;
            } else {
                // Running out of memory must be reported as -4. These are EXPECT checks, so a
                // mismatch still reaches the release of the clone below.
                EXPECT_EQ(result, -4) << n;
                EXPECT_TRUE(before == ktest::SubRecordSnapshot(Sub(h))) << n;
                EXPECT_EQ(Sub(h)->Minutiae.Count, Sub(h)->MinutiaeNeighbors.Count);
            }
            KObjectFree(h);
        }
        EXPECT_TRUE(succeeded);
    }
    KObjectFree(base);
}

}  // namespace

// The finger and palm record object: creation, the property setters and
// their finger and palm limits, the CBEFF product type's rule for optional
// sub-records, the minutia format, reset and cloning (also under failing
// allocations).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "KCore.h"
#include "KFRecord.h"
#include "fault_injection.hpp"
#include "finger_fixtures.hpp"
#include "last_error.hpp"

namespace {

using ktest::AsFRecord;
using ktest::IsFailure;
using ktest::Minutia;
using ktest::NewFingerRecord;
using ktest::Sub;
using ktest::SubHandle;

// Checks that a zero size or resolution is refused, then creates one finger and one palm record
// and reads back every default through its getter. The struct is inspected directly for what the
// getters do not show: the flags, the list capacities and the sub-records.
TEST(FingerRecord, Creation) {
    struct Case {
        KUInt16 w, h, hr, vr;
    } zeros[] = {{0, 1, 1, 1}, {1, 0, 1, 1}, {1, 1, 0, 1}, {1, 1, 1, 0}};
    for (const Case &c : zeros) {
        // The handle starts as a non-null pointer, so finding null afterwards proves that a failed
        // create clears it.
        HKObject h = reinterpret_cast<HKObject>(&zeros);
        EXPECT_EQ(KFRecordCreate(c.w, c.h, c.hr, c.vr, 0, &h), -10);
        EXPECT_EQ(h, nullptr);
    }
    EXPECT_EQ(KFRecordCreate(1, 1, 1, 1, 0, nullptr), -11);

    for (bool palm : {false, true}) {
        HKObject h = nullptr;
        // Width and height differ, and so do the two resolutions, so a swapped pair would be
        // noticed.
        ASSERT_EQ(KFRecordCreateEx(palm, 640, 480, 500, 400, KFR_FLAG_MATCHING_FORM | 0x1, &h), 0);
        // These outputs start at values the checks below do not expect, so a getter that returned
        // 0 without writing would be caught.
        KInt32 position = -1, impression = -1, pattern = -1, type = -1, format = -1;
        KUInt8 quality = 0, g = 0;
        KUInt16 width = 0, height = 0, hr = 0, vr = 0, cbeff = 1;
        ASSERT_EQ(KFRecordGetPosition(h, &position), 0);
        ASSERT_EQ(KFRecordGetImpressionType(h, &impression), 0);
        ASSERT_EQ(KFRecordGetPatternClass(h, &pattern), 0);
        ASSERT_EQ(KFRecordGetRidgeCountsType(h, &type), 0);
        ASSERT_EQ(KFRecordGetMinutiaFormat(h, &format), 0);
        ASSERT_EQ(KFRecordGetQuality(h, &quality), 0);
        ASSERT_EQ(KFRecordGetG(h, &g), 0);
        ASSERT_EQ(KFRecordGetWidth(h, &width), 0);
        ASSERT_EQ(KFRecordGetHeight(h, &height), 0);
        ASSERT_EQ(KFRecordGetHorzResolution(h, &hr), 0);
        ASSERT_EQ(KFRecordGetVertResolution(h, &vr), 0);
        ASSERT_EQ(KFRecordGetCbeffProductType(h, &cbeff), 0);
        // The defaults depend on the kind of record, because position 0, the finger default, is
        // refused for a palm.
        EXPECT_EQ(position, palm ? 20 : 0);
        EXPECT_EQ(impression, palm ? 10 : 0);
        EXPECT_EQ(pattern, 0);
        EXPECT_EQ(type, 0);
        EXPECT_EQ(format, 0);
        EXPECT_EQ(quality, 255);
        EXPECT_EQ(g, 255);
        EXPECT_EQ(width, 640);
        EXPECT_EQ(height, 480);
        EXPECT_EQ(hr, 500);
        EXPECT_EQ(vr, 400);
        EXPECT_EQ(cbeff, 0);
        const KFRecord *r = AsFRecord(h);
        EXPECT_TRUE(r->MatchingForm);
        EXPECT_FALSE(r->LoadAllowed);
        EXPECT_FALSE(r->UncheckedCoordinates);
        EXPECT_EQ(r->Cores.Capacity, 16);
        // All the sub-records exist from creation, owned by the record and with room for 16
        // minutiae, whatever the presence flags say. This is why other tests can fill a sub-record
        // without first marking it present.
        for (const KFSubRecord &s : r->SubRecords) {
            EXPECT_EQ(s.Header.Owner, h);
            EXPECT_EQ(s.Quality, 255);
            EXPECT_EQ(s.Minutiae.Capacity, 16);
        }
        KObjectFree(h);
    }
}

TEST(FingerRecord, HandleAndOutChecks) {
    KInt32 value = 0;
    EXPECT_TRUE(IsFailure(KFRecordGetPosition(nullptr, &value), -11, L"hRecord is NULL", L"hRecord"));
    HKObject h = NewFingerRecord();
    // A sub-record handle is a live object of another type. It gives -10, which keeps a wrong
    // handle apart from a null one, -11.
    EXPECT_TRUE(IsFailure(KFRecordGetPosition(SubHandle(h), &value), -10,
                          L"hRecord type is not the one that is expected", L"hRecord"));
    EXPECT_TRUE(IsFailure(KFRecordSetRidgeCountsType(nullptr, 1), -11, L"hRecord is NULL", L"hRecord"));
    EXPECT_EQ(KFRecordGetPosition(h, nullptr), -11);
    EXPECT_EQ(KFRecordClone(h, nullptr), -11);
    KObjectFree(h);
}

// Tries each value on both a finger and a palm record. The limits are partly disjoint: positions 0
// and 10 belong to fingers, 20 and 36 to palms, and 15 lies between the ranges and suits neither.
TEST(FingerRecord, SetterLimitsFingerVersusPalm) {
    using Setter = KResult (*)(HKObject, KInt32);
    struct Case {
        const char *name;
        Setter set;
        KInt32 value;
        // Whether a finger record and a palm record accept the value. Both are false where the
        // value is refused for either kind.
        bool finger, palm;
    } cases[] = {
        {"position 0", KFRecordSetPosition, 0, true, false},
        {"position 10", KFRecordSetPosition, 10, true, false},
        {"position 15", KFRecordSetPosition, 15, false, false},
        {"position 20", KFRecordSetPosition, 20, false, true},
        {"position 36", KFRecordSetPosition, 36, false, true},
        {"position 37", KFRecordSetPosition, 37, false, false},
        {"position -1", KFRecordSetPosition, -1, false, false},
        {"impression 3", KFRecordSetImpressionType, 3, true, false},
        {"impression 9", KFRecordSetImpressionType, 9, true, false},
        {"impression 12", KFRecordSetImpressionType, 12, false, true},
        {"impression 16", KFRecordSetImpressionType, 16, false, false},
        {"impression -1", KFRecordSetImpressionType, -1, false, false},
        {"pattern 0", KFRecordSetPatternClass, 0, true, true},
        {"pattern 12", KFRecordSetPatternClass, 12, true, false},
        {"pattern 13", KFRecordSetPatternClass, 13, false, false},
        {"pattern 14", KFRecordSetPatternClass, 14, false, false},
        {"pattern 15", KFRecordSetPatternClass, 15, true, false},
        {"pattern 1", KFRecordSetPatternClass, 1, true, false},
        {"ridge counts 0", KFRecordSetRidgeCountsType, 0, true, true},
        {"ridge counts 132", KFRecordSetRidgeCountsType, 132, true, true},
        {"ridge counts 3", KFRecordSetRidgeCountsType, 3, false, false},
        {"ridge counts 4", KFRecordSetRidgeCountsType, 4, false, false},
        {"format 7", KFRecordSetMinutiaFormat, 7, true, true},
        {"format 8", KFRecordSetMinutiaFormat, 8, false, false},
        {"format -1", KFRecordSetMinutiaFormat, -1, false, false},
    };
    for (const Case &c : cases)
        for (bool palm : {false, true}) {
            // Every case gets a fresh record, so a value accepted earlier cannot influence the
            // next result.
            HKObject h = NewFingerRecord(0, palm);
            KResult result = c.set(h, c.value);
            bool accepted = palm ? c.palm : c.finger;
            // The ridge-counts type and the minutia format give -10, the
            // other properties -12.
            KResult refusal = c.set == KFRecordSetRidgeCountsType || c.set == KFRecordSetMinutiaFormat ? -10 : -12;
            EXPECT_EQ(result, accepted ? 0 : refusal) << c.name << (palm ? " palm" : " finger");
            KObjectFree(h);
        }
}

// Adds `count` minutiae at distinct places, all with quality 40, curvature 3 and G 4, the values
// the format test looks for. A failed ASSERT only leaves this helper; the calling test goes on.
void FillSubRecord(HKObject h, int index, int count) {
    for (int i = 0; i < count; ++i) {
        KFMinutia m = Minutia(10 + 20 * i, 10 + 7 * i, i * 30, 1, 40, 3, 4);
        ASSERT_EQ(KFSubRecordAddMinutia(SubHandle(h, index), &m), 0);
    }
}

// Tests the rule by itself first, then its effect when the product type of a filled record
// changes. The low byte makes no difference in the cases given: 0x01FF takes flags 31 just as
// 0x0100 does. The allowed flags are not a simple range, since 0x0100 takes 1, 7 and 31 but not 3
// or 15.
TEST(FingerRecord, SubRecordFlagsAllowedByProductType) {
    struct Case {
        KUInt16 product;
        KInt32 flags;
        bool allowed;
    } cases[] = {{0x0100, 0, true},   {0x0100, 1, true},   {0x0100, 7, true},   {0x0100, 31, true},
                 {0x01FF, 31, true},  {0x0100, 3, false},  {0x0100, 15, false}, {0x0200, 1, true},
                 {0x0200, 7, false},  {0x0000, 1, false},  {0x0300, 1, false},  {0x00FF, 0, true}};
    for (const Case &c : cases)
        EXPECT_EQ(KFRecordCheckSubRecordFlags(c.product, c.flags), c.allowed ? KTrue : KFalse)
            << c.product << "/" << c.flags;

    struct Change {
        KUInt16 product;
        // The flags expected once a record with flags 31 gets the new product type. 257 is 0x0101
        // and keeps them; 512 is 0x0200 and, like 0, does not permit 31.
        KInt32 flagsAfter;
    } changes[] = {{512, 0}, {257, 31}, {0, 0}};
    for (const Change &change : changes) {
        HKObject h = NewFingerRecord();
        ASSERT_EQ(KFRecordSetRidgeCountsType(h, kfrctEightNeighbors), 0);
        // This type permits flags 31, so the record is consistent before the change under test.
        ASSERT_EQ(KFRecordSetCbeffProductType(h, 256), 0);
        AsFRecord(h)->SubRecordFlags = 31;
        for (int i = 0; i < KFR_SUB_RECORD_COUNT; ++i) FillSubRecord(h, i, 4);
        ASSERT_EQ(KFRecordSetCbeffProductType(h, change.product), 0);
        // Flags that do not fit are cleared as a whole, not trimmed. Product 0x0200 would allow
        // flag 1 alone, yet 31 becomes 0, not 1.
        EXPECT_EQ(AsFRecord(h)->SubRecordFlags, change.flagsAfter);
        EXPECT_EQ(Sub(h)->Minutiae.Count, 4);  // the main sub-record stays
        for (int i = 1; i < KFR_SUB_RECORD_COUNT; ++i) {
            // When the flags are cleared, the optional sub-records lose their minutiae as well,
            // but they keep the neighbour type, so they still match the record's ridge-counts
            // type.
            EXPECT_EQ(Sub(h, i)->Minutiae.Count, change.flagsAfter ? 4 : 0) << i;
            EXPECT_EQ(Sub(h, i)->NeighborType, kfrctEightNeighbors) << i;
        }
        KObjectFree(h);
    }
}

// Narrows the format step by step and checks that the values it no longer covers are replaced in
// the stored minutiae. No presence flag is set here, yet the second sub-record has to follow too.
TEST(FingerRecord, MinutiaFormatDropsValues) {
    HKObject h = NewFingerRecord();
    ASSERT_EQ(KFRecordSetMinutiaFormat(h, 7), 0);
    FillSubRecord(h, KFR_SUB_RECORD, 3);
    FillSubRecord(h, KFR_LIGHT_INVERTED_SUB_RECORD, 2);
    // The format and the values expected after it. Bit 1 covers quality, 2 curvature and 4 G, so
    // going from 7 to 6 drops quality and from 6 to 4 curvature. A dropped quality becomes 0, the
    // other two 255. The repeated 6 checks that setting the same format again changes nothing.
    struct Step {
        KInt32 format;
        KUInt8 quality, curvature, g;
    } steps[] = {{7, 40, 3, 4}, {6, 0, 3, 4}, {6, 0, 3, 4}, {4, 0, 255, 4}, {0, 0, 255, 255}};
    for (const Step &step : steps) {
        ASSERT_EQ(KFRecordSetMinutiaFormat(h, step.format), 0);
        for (int s : {KFR_SUB_RECORD, KFR_LIGHT_INVERTED_SUB_RECORD})
            for (const KFMinutia &m : ktest::MinutiaeOf(Sub(h, s))) {
                EXPECT_EQ(m.Quality, step.quality) << step.format;
                EXPECT_EQ(m.Curvature, step.curvature) << step.format;
                EXPECT_EQ(m.G, step.g) << step.format;
            }
    }
    KObjectFree(h);
}

// A palm record with points, a grid and two filled sub-records.
HKObject FilledPalm() {
    // The values set here differ from the palm defaults, for example position 25 against 20 and
    // impression 13 against 10. A clone that missed one, or a reset that kept one, is therefore
    // visible.
    HKObject h = NewFingerRecord(KFR_FLAG_RELOADABLE, true, 1000);
    EXPECT_EQ(KFRecordSetRidgeCountsType(h, kfrctEightNeighborsWithIndexes), 0);
    EXPECT_EQ(KFRecordSetMinutiaFormat(h, kfmfHasQuality | kfmfHasCurvature | kfmfHasG), 0);
    EXPECT_EQ(KFRecordSetPosition(h, 25), 0);
    EXPECT_EQ(KFRecordSetImpressionType(h, 13), 0);
    EXPECT_EQ(KFRecordSetQuality(h, 60), 0);
    EXPECT_EQ(KFRecordSetCbeffProductType(h, 0x0101), 0);
    KFRecord *r = AsFRecord(h);
    // Flag 1 is allowed by the product type 0x0101 set just before. The flags are written straight
    // into the struct, so nothing checks them here.
    r->SubRecordFlags = 1;
    FillSubRecord(h, KFR_SUB_RECORD, 20);
    FillSubRecord(h, KFR_INVERTED_SUB_RECORD, 5);
    Sub(h, KFR_INVERTED_SUB_RECORD)->Quality = 33;
    // The items go directly into the list, so the capacity has to be ensured before each write and
    // Count raised by hand. The item pointer is fetched again on every pass because growing the
    // list may move the items.
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(K_LIST_ENSURE_CAPACITY(r->Deltas, sizeof(KFDelta), r->Deltas.Count + 1), 0);
        K_LIST_ITEMS(r->Deltas, KFDelta)[r->Deltas.Count++] = KFDelta{static_cast<KUInt16>(i), 5, 1, 2, -1};
    }
    EXPECT_EQ(K_LIST_ENSURE_CAPACITY(r->Cores, sizeof(KFCore), 1), 0);
    K_LIST_ITEMS(r->Cores, KFCore)[r->Cores.Count++] = KFCore{7, 8, 9};
    void *grid = nullptr;
    // The grid comes from KAlloc because the record takes it over: the tests never free it
    // themselves, only the record. Its 12 bytes must equal BoWidth times BoHeight, 4 by 3, since
    // the comparison below reads that many.
    EXPECT_EQ(KAlloc(12, &grid), 0);
    for (int i = 0; i < 12; ++i) static_cast<KByte *>(grid)[i] = static_cast<KByte>(i * 11);
    r->BlockOrientations = static_cast<KByte *>(grid);
    r->BoWidth = 4;
    r->BoHeight = 3;
    return h;
}

// Compares two records field by field, using snapshots for the sub-records and raw bytes for the
// deltas and the grid. Flags and present sub-records count as well as the empty ones.
void ExpectSameRecords(HKObject a, HKObject b) {
    const KFRecord *x = AsFRecord(a), *y = AsFRecord(b);
    EXPECT_EQ(x->Width, y->Width);
    EXPECT_EQ(x->Height, y->Height);
    EXPECT_EQ(x->HorzResolution, y->HorzResolution);
    EXPECT_EQ(x->VertResolution, y->VertResolution);
    EXPECT_EQ(x->LoadAllowed, y->LoadAllowed);
    EXPECT_EQ(x->MatchingForm, y->MatchingForm);
    EXPECT_EQ(x->Position, y->Position);
    EXPECT_EQ(x->ImpressionType, y->ImpressionType);
    EXPECT_EQ(x->Quality, y->Quality);
    EXPECT_EQ(x->CbeffProductType, y->CbeffProductType);
    EXPECT_EQ(x->SubRecordFlags, y->SubRecordFlags);
    EXPECT_EQ(x->RidgeCountsType, y->RidgeCountsType);
    EXPECT_EQ(x->MinutiaFormat, y->MinutiaFormat);
    for (int i = 0; i < KFR_SUB_RECORD_COUNT; ++i)
        EXPECT_TRUE(ktest::SubRecordSnapshot(&x->SubRecords[i]) == ktest::SubRecordSnapshot(&y->SubRecords[i])) << i;
    // The counts must agree before the bytes are compared, because the length taken from `x` is
    // used to read both lists. The grid check below does the same with its area.
    ASSERT_EQ(x->Deltas.Count, y->Deltas.Count);
    EXPECT_EQ(std::memcmp(x->Deltas.Items, y->Deltas.Items, sizeof(KFDelta) * static_cast<size_t>(x->Deltas.Count)),
              0);
    ASSERT_EQ(x->Cores.Count, y->Cores.Count);
    EXPECT_EQ(x->DoubleCores.Count, y->DoubleCores.Count);
    ASSERT_EQ(x->BoWidth * x->BoHeight, y->BoWidth * y->BoHeight);
    EXPECT_EQ(std::memcmp(x->BlockOrientations, y->BlockOrientations, static_cast<size_t>(x->BoWidth * x->BoHeight)),
              0);
}

// Clones a filled palm record, compares the two, then changes the clone to show that no buffer is
// shared. The clone is freed before the source is used again, so a shared buffer would also do
// harm there.
TEST(FingerRecord, CloneIsADeepCopy) {
    HKObject source = FilledPalm();
    HKObject clone = nullptr;
    ASSERT_EQ(KFRecordClone(source, &clone), 0);
    ExpectSameRecords(source, clone);
    KInt32 impression = 0;
    ASSERT_EQ(KFRecordGetImpressionType(clone, &impression), 0);
    EXPECT_EQ(impression, 13);
    // Changing the clone leaves the source alone.
    ASSERT_EQ(KFSubRecordRemoveMinutia(SubHandle(clone), 0), 0);
    // Cell 0 of the source is 0 (0 times 11), so 99 turning up in the source would mean both
    // records use one grid.
    AsFRecord(clone)->BlockOrientations[0] = 99;
    EXPECT_EQ(Sub(source)->Minutiae.Count, 20);
    EXPECT_EQ(AsFRecord(source)->BlockOrientations[0], 0);
    KObjectFree(clone);

    // Under failing allocations: nothing handed out, and the run that
    // succeeds gives the same copy.
    ktest::ForEachAllocationFailureOut<HKObject>(
        [&](HKObject *out) { return KFRecordClone(source, out); }, [&](HKObject c) { ExpectSameRecords(source, c); },
        [](HKObject c) { KObjectFree(c); });
    // Creation is put through the same failing allocations. There is nothing to compare it with,
    // so the check is empty and a record that does get created is only freed.
    ktest::ForEachAllocationFailureOut<HKObject>(
        [&](HKObject *out) { return KFRecordCreateEx(KTrue, 10, 10, 500, 500, 0, out); }, [](HKObject) {},
        [](HKObject c) { KObjectFree(c); });
    KObjectFree(source);
}

// Resets a filled palm record and checks that it returns to palm defaults with empty lists, while
// the buffers stay allocated for reuse.
TEST(FingerRecord, ResetKeepsCapacities) {
    HKObject h = FilledPalm();
    KFRecord *r = AsFRecord(h);
    // The buffer addresses are noted before the reset; finding the same ones afterwards shows that
    // the lists were emptied, not freed and allocated again.
    void *deltas = r->Deltas.Items, *minutiae = Sub(h)->Minutiae.Items;
    KInt32 capacity = r->Deltas.Capacity;
    KFRecordReset(r);
    EXPECT_EQ(r->Deltas.Count, 0);
    EXPECT_EQ(r->Deltas.Items, deltas);
    EXPECT_EQ(r->Deltas.Capacity, capacity);
    EXPECT_EQ(Sub(h)->Minutiae.Count, 0);
    EXPECT_EQ(Sub(h)->Minutiae.Items, minutiae);
    EXPECT_EQ(r->BoWidth, 0);
    // FilledPalm had set impression 13 and position 25. They go back to 10 and 20, not to the
    // finger default of 0.
    EXPECT_EQ(r->ImpressionType, 10);  // still a palm record
    EXPECT_EQ(r->Position, 20);
    // The size is not kept: the width ends at 1. The ridge-counts type is lost as well and returns
    // to 0.
    EXPECT_EQ(r->Width, 1);
    EXPECT_EQ(r->RidgeCountsType, 0);
    KObjectFree(h);
}

}  // namespace

// Editing a finger record: the three point lists with their finger and palm
// limits and index messages, the main sub-record's minutiae through the
// record, and truncation, filtering and sorting over every present
// sub-record.
#include <gtest/gtest.h>

#include "KFRecord.h"
#include "finger_fixtures.hpp"
#include "last_error.hpp"

namespace {

using ktest::AsFRecord;
using ktest::Minutia;
using ktest::NewFingerRecord;
using ktest::SubHandle;

// Runs the core, delta and double-core lists through add, insert, get, set, remove, clear and
// capacity calls. The codes separate the failures: -7 for a full list, -10 for refused point
// values, -12 for an index or capacity out of range, -11 for a null pointer. `narrow` is carried
// through most of the test, so later blocks depend on what earlier ones left in it.
TEST(FingerRecordPoints, ListLimitsAndIndexes) {
    HKObject finger = NewFingerRecord(), palm = NewFingerRecord(0, true);
    const KFCore core{10, 10, 5};
    for (int i = 0; i < 15; ++i) ASSERT_EQ(KFRecordAddCore(finger, &core), 0);
    EXPECT_EQ(KFRecordAddCore(finger, &core), -7);
    KInt32 count = 0;
    ASSERT_EQ(KFRecordGetCoreCount(finger, &count), 0);
    EXPECT_EQ(count, 15);
    for (int i = 0; i < 255; ++i) ASSERT_EQ(KFRecordAddCore(palm, &core), 0);
    EXPECT_EQ(KFRecordAddCore(palm, &core), -7);
    KInt32 capacity = 0;
    ASSERT_EQ(KFRecordGetCoreCapacity(palm, &capacity), 0);
    EXPECT_GE(capacity, 255);

    HKObject narrow = nullptr;
    ASSERT_EQ(KFRecordCreate(100, 100, 500, 500, 0, &narrow), 0);
    // X has to be below the record's width. In a record 100 wide, 99 is the last column taken and
    // 100 is already refused.
    const KFCore at99{99, 5, -1}, at100{100, 5, -1}, at2048{2048, 5, -1};
    EXPECT_EQ(KFRecordAddCore(narrow, &at99), 0);
    EXPECT_EQ(KFRecordAddCore(narrow, &at100), -10);
    EXPECT_EQ(KFRecordAddCore(narrow, &at2048), -10);
    // The palm list still holds its 255 cores, so without this clear the next add would fail with
    // -7 whatever its X.
    ASSERT_EQ(KFRecordClearCores(palm), 0);
    EXPECT_EQ(KFRecordAddCore(palm, &at2048), 0);
    HKObject unchecked = nullptr;
    // Same size as `narrow`, so only the flag explains why an X of 100 now goes in.
    ASSERT_EQ(KFRecordCreate(100, 100, 500, 500, KFR_FLAG_UNCHECKED_COORDINATES, &unchecked), 0);
    EXPECT_EQ(KFRecordAddCore(unchecked, &at100), 0);

    // The three values after X and Y may be -1 but not -2, and 256 is too large. Each bad delta
    // breaks just one of them.
    const KFDelta good{1, 1, 3, -1, 4}, bad256{1, 1, 3, 256, 4}, badMinus2{1, 1, -2, 0, 0};
    EXPECT_EQ(KFRecordAddDelta(narrow, &good), 0);
    EXPECT_EQ(KFRecordAddDelta(narrow, &bad256), -10);
    EXPECT_EQ(KFRecordAddDelta(narrow, &badMinus2), -10);

    const KFDoubleCore dc{7, 8};
    // Insert accepts an index equal to the count and then appends: 0 on the empty list, 1 on a
    // list of one. With two items, 3 leaves a gap and is refused.
    EXPECT_EQ(KFRecordInsertDoubleCore(narrow, 0, &dc), 0);
    EXPECT_EQ(KFRecordInsertDoubleCore(narrow, 1, &dc), 0);
    EXPECT_EQ(KFRecordInsertDoubleCore(narrow, 3, &dc), -12);
    EXPECT_EQ(ktest::LastMessage(), L"index is greater than KList.Count");
    EXPECT_EQ(KFRecordInsertDoubleCore(narrow, -1, &dc), -12);
    EXPECT_EQ(ktest::LastMessage(), L"index is less than zero");
    KFDoubleCore got{};
    // Reading needs an index strictly below the count, so 2 fails on two items although insert
    // would accept it. That is why the message differs from the one above.
    EXPECT_EQ(KFRecordGetDoubleCore(narrow, 2, &got), -12);
    EXPECT_EQ(ktest::LastMessage(), L"index is greater than or equal to KList.Count");
    EXPECT_EQ(ktest::LastParam(), L"index");
    EXPECT_EQ(KFRecordGetDoubleCore(narrow, 1, nullptr), -11);

    // Insert shifts, remove closes the gap, set replaces.
    const KFCore a{1, 1, 1}, b{2, 2, 2}, c{3, 3, 3};
    ASSERT_EQ(KFRecordClearCores(narrow), 0);
    ASSERT_EQ(KFRecordAddCore(narrow, &a), 0);
    ASSERT_EQ(KFRecordAddCore(narrow, &c), 0);
    ASSERT_EQ(KFRecordInsertCore(narrow, 1, &b), 0);
    // The call takes no array length, so the caller must provide room for the whole count, three
    // here.
    KFCore all[3] = {};
    ASSERT_EQ(KFRecordGetCores(narrow, all), 0);
    EXPECT_EQ(all[1].Angle, 2);
    EXPECT_EQ(all[2].Angle, 3);
    // Removing `a` leaves the angles 2, 3. Setting index 1 to `a` then gives 2, 1 without changing
    // the count.
    ASSERT_EQ(KFRecordRemoveCore(narrow, 0), 0);
    KFCore first{};
    ASSERT_EQ(KFRecordGetCore(narrow, 0, &first), 0);
    EXPECT_EQ(first.Angle, 2);
    ASSERT_EQ(KFRecordSetCore(narrow, 1, &a), 0);
    ASSERT_EQ(KFRecordGetCore(narrow, 1, &first), 0);
    EXPECT_EQ(first.Angle, 1);

    // Capacity: at least 16; never below the count.
    HKObject empty = NewFingerRecord();
    // A request below the minimum is raised to 16 instead of being refused, while 40 is taken
    // exactly.
    ASSERT_EQ(KFRecordSetCoreCapacity(empty, 3), 0);
    ASSERT_EQ(KFRecordGetCoreCapacity(empty, &capacity), 0);
    EXPECT_EQ(capacity, 16);
    ASSERT_EQ(KFRecordSetCoreCapacity(empty, 40), 0);
    ASSERT_EQ(KFRecordGetCoreCapacity(empty, &capacity), 0);
    EXPECT_EQ(capacity, 40);
    // `narrow` holds two cores, so a capacity of 1 cannot hold them. A value of -1 is below the
    // count too, but gets its own message, so the sign is tested first.
    EXPECT_EQ(KFRecordSetCoreCapacity(narrow, 1), -12);
    EXPECT_EQ(ktest::LastMessage(), L"value is less than KList.Count");
    EXPECT_EQ(KFRecordSetCoreCapacity(narrow, -1), -12);
    EXPECT_EQ(ktest::LastMessage(), L"value is less than zero");
    EXPECT_EQ(KFRecordGetCoreCount(nullptr, &count), -11);
    EXPECT_EQ(ktest::LastMessage(), L"hRecord is NULL");
    for (HKObject h : {finger, palm, narrow, unchecked, empty}) KObjectFree(h);
}

// Fills three sub-records alike but marks only sub-record 1 as present beside the main one. Calls
// on the whole record must then change sub-records 0 and 1 together and leave number 2 as it was,
// which the direct looks into the struct confirm.
TEST(FingerRecordPoints, MinutiaeOfTheMainSubRecordAndEveryPresentOne) {
    HKObject h = NewFingerRecord();
    // Product type 256 (0x0100) permits flag 1. It is set before the flags, because changing the
    // product type can clear flags that the new type does not allow.
    ASSERT_EQ(KFRecordSetCbeffProductType(h, 256), 0);
    AsFRecord(h)->SubRecordFlags = 1;
    ASSERT_EQ(KFRecordSetMinutiaFormat(h, kfmfHasQuality), 0);
    for (int s = 0; s < 3; ++s)
        for (int i = 0; i < 10; ++i) {
            // X rises from 50 to 230 while Y falls from 400 to 130, and the qualities are 0, 10,
            // up to 90. The sort and truncation results below follow from these numbers.
            KFMinutia m = Minutia(50 + 20 * i, 400 - 30 * i, 25 * i, 1 + i % 2, 10 * i);
            ASSERT_EQ(KFSubRecordAddMinutia(SubHandle(h, s), &m), 0);
        }
    KInt32 count = 0;
    ASSERT_EQ(KFRecordGetMinutiaCount(h, &count), 0);
    EXPECT_EQ(count, 10);
    KFMinutia m{};
    ASSERT_EQ(KFRecordGetMinutia(h, 2, &m), 0);
    EXPECT_EQ(m.X, 90);
    EXPECT_EQ(KFRecordGetMinutia(h, 10, &m), -12);

    // XY order is refused without the descending bit, as is the value 7. Neither failure changes
    // the order, so the sort that follows starts from the order of adding.
    EXPECT_EQ(KFRecordSortMinutiae(h, kfmoXY), -10);
    EXPECT_EQ(KFRecordSortMinutiae(h, 7), -10);
    ASSERT_EQ(KFRecordSortMinutiae(h, kfmoXY | kfmoDescending), 0);
    ASSERT_EQ(KFRecordGetMinutia(h, 0, &m), 0);
    EXPECT_EQ(m.X, 230);
    KFMinutia inverted{};
    ASSERT_EQ(KFSubRecordGetMinutia(SubHandle(h, 1), 0, &inverted), 0);
    EXPECT_EQ(inverted.X, 230);
    KFMinutia absent{};
    ASSERT_EQ(KFSubRecordGetMinutia(SubHandle(h, 2), 0, &absent), 0);
    EXPECT_EQ(absent.X, 50);  // not present: left alone

    EXPECT_EQ(KFRecordTruncateMinutiaeByQuality(h, 101, 0), -12);
    // Qualities 50 to 90 reach the threshold of 45, so five of the ten stay. The last argument, 3,
    // does not act as an upper limit, since five remain.
    ASSERT_EQ(KFRecordTruncateMinutiaeByQuality(h, 45, 3), 0);
    ASSERT_EQ(KFRecordGetMinutiaCount(h, &count), 0);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(AsFRecord(h)->SubRecords[1].Minutiae.Count, 5);
    EXPECT_EQ(AsFRecord(h)->SubRecords[2].Minutiae.Count, 10);

    // 300 is too large a limit for a finger record. The palm record further down accepts the same
    // number, even though it has no minutiae to cut.
    EXPECT_EQ(KFRecordTruncateMinutiae(h, 300), -12);
    ASSERT_EQ(KFRecordTruncateMinutiae(h, 2), 0);
    EXPECT_EQ(AsFRecord(h)->SubRecords[0].Minutiae.Count, 2);
    EXPECT_EQ(AsFRecord(h)->SubRecords[1].Minutiae.Count, 2);

    HKObject plain = NewFingerRecord(), palm = NewFingerRecord(0, true);
    KFMinutia q = Minutia(10, 10, 0, 1, 0);
    ASSERT_EQ(KFRecordAddMinutia(plain, &q), 0);
    EXPECT_EQ(KFRecordTruncateMinutiaeByQuality(plain, 50, 0), 0);  // no qualities: nothing removed
    ASSERT_EQ(KFRecordGetMinutiaCount(plain, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(KFRecordTruncateMinutiae(palm, 300), 0);
    for (HKObject r : {h, plain, palm}) KObjectFree(r);
}

}  // namespace

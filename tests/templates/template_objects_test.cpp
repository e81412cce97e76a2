// Template objects of every kind: ownership of their records, the record
// list (limit, growth, capacity, removal), palm and finger templates, save
// and create-from-memory round trips, information records and clones.
#include <gtest/gtest.h>

#include <vector>

#include "KCore.h"
#include "KFRecord.h"
#include "KTemplates.h"
#include "fault_injection.hpp"
#include "last_error.hpp"
#include "template_fixtures.hpp"

namespace {

using ktest::Bytes;
using ktest::TemplateKind;

// Asks for the size with a null buffer, then fills a buffer of exactly that size and checks that
// the second call reports the same number of bytes. Both calls get the same flags, since a flag
// such as KT_FLAG_FIRST_RECORD_ONLY changes the size. The checks are EXPECT and not ASSERT because
// ASSERT cannot be used in a function that returns a value.
Bytes Save(HKObject h, KResult (*save)(HKObject, void *, size_t, KUInt32, size_t *), KUInt32 flags = 0) {
    size_t size = 0;
    EXPECT_EQ(save(h, nullptr, 0, flags, &size), 0);
    Bytes bytes(size);
    size_t written = 0;
    EXPECT_EQ(save(h, bytes.data(), bytes.size(), flags, &written), 0);
    EXPECT_EQ(written, size);
    return bytes;
}

TEST(TemplateObjectsTest, IrisRoundTripKeepsRecordsInOrder) {
    HKObject h = nullptr;
    ASSERT_EQ(KETemplateCreate(&h), 0);
    std::vector<Bytes> records;
    for (int i = 0; i < 3; ++i) {
        // The arguments differ for each i, so the records can be told apart and a swapped order
        // would change the stored bytes. The test keeps its own copy of the bytes to build the
        // expected template later.
        records.push_back(ktest::IrisRecordBytes(30 + i, static_cast<uint8_t>(i % 3)));
        HKObject r = nullptr;
        ASSERT_EQ(KETemplateAddRecordFromMemory(h, records.back().data(), records.back().size(), 0, &r), 0);
        HKObject owner = nullptr;
        ASSERT_EQ(KObjectGetOwner(r, &owner), 0);
        EXPECT_EQ(owner, h);
        KObjectFree(r);  // owned: nothing happens
    }
    const Bytes stored = Save(h, KETemplateSaveToMemory);
    EXPECT_EQ(stored, ktest::StoredTemplate(TemplateKind::Iris, records));
    size_t size = 0;
    // The size query must agree with what a save with the same flags writes.
    ASSERT_EQ(KETemplateGetSize(h, 0, &size), 0);
    EXPECT_EQ(size, stored.size());
    // The first record only.
    EXPECT_EQ(Save(h, KETemplateSaveToMemory, KT_FLAG_FIRST_RECORD_ONLY),
              ktest::StoredTemplate(TemplateKind::Iris, {records[0]}));
    KETemplateInfo info{};
    HKObject back = nullptr;
    // One call gives both the information about the stored bytes and a new template. The two are
    // released separately: KETemplateFreeParsed for the array in info, KObjectFree for the handle.
    ASSERT_EQ(KETemplateCreateFromParsed(stored.data(), stored.size(), 0, &info, &back), 0);
    // The flag is 1 for bytes that hold a whole template; the next test gets 0 for a bare record.
    EXPECT_EQ(info.TemplateFlag, 1);
    EXPECT_EQ(info.StoredSize, stored.size());
    ASSERT_EQ(info.RecordCount, 3);
    // Index 2 is the last of the three records, so the information array must be filled to its end
    // and in stored order.
    EXPECT_EQ(info.RecordInfos[2].Size, records[2].size());
    // Frees the array and resets the pointer to null. The template in back does not depend on it,
    // as the save below shows.
    KETemplateFreeParsed(&info);
    EXPECT_EQ(info.RecordInfos, nullptr);
    EXPECT_EQ(Save(back, KETemplateSaveToMemory), stored);
    // Removing index 0 keeps the other two in order.
    ASSERT_EQ(KETemplateRemoveRecord(back, 0), 0);
    EXPECT_EQ(Save(back, KETemplateSaveToMemory), ktest::StoredTemplate(TemplateKind::Iris, {records[1], records[2]}));
    // Two records remain after the removal, so the valid indexes are 0 and 1; index 2 equals the
    // count and is refused.
    EXPECT_EQ(KETemplateRemoveRecord(back, 2), KE_ArgumentOutOfRange);
    HKObject clone = nullptr;
    // The clone is taken from h, which still has three records: the removal above was made on
    // back, a separate template.
    ASSERT_EQ(KETemplateClone(h, &clone), 0);
    EXPECT_EQ(Save(clone, KETemplateSaveToMemory), stored);
    KObjectFree(clone);
    KObjectFree(back);
    KObjectFree(h);
}

TEST(TemplateObjectsTest, BareRecordAndEmptyTemplate) {
    const Bytes record = ktest::IrisRecordBytes(3);
    KETemplateInfo info{};
    HKObject h = nullptr;
    // The bytes of a single record, with no template around them, are also accepted and become a
    // template with one record.
    ASSERT_EQ(KETemplateCreateFromParsed(record.data(), record.size(), 0, &info, &h), 0);
    EXPECT_EQ(info.TemplateFlag, 0);
    EXPECT_EQ(info.RecordCount, 1);
    KInt32 count = 0;
    ASSERT_EQ(KETemplateGetRecordCount(h, &count), 0);
    EXPECT_EQ(count, 1);
    // The array is released here because info is used again for the failing read below.
    KETemplateFreeParsed(&info);
    ASSERT_EQ(KETemplateClearRecords(h), 0);
    // An empty template still saves its header, which is these ten bytes.
    EXPECT_EQ(Save(h, KETemplateSaveToMemory), (Bytes{'K', 'E', 'T', 0x10, 10, 0, 0, 0, 10, 0}));
    size_t size = 0;
    // Nine bytes are one short of the ten needed, so the save is refused. The temporary buffer
    // lives until the end of the whole expression, so its pointer is valid during the call.
    EXPECT_EQ(KETemplateSaveToMemory(h, Bytes(9).data(), 9, 0, &size), KE_Argument);
    KObjectFree(h);
    // A failing read leaves nothing behind and no information array.
    Bytes broken = ktest::StoredTemplate(TemplateKind::Iris, {record, record});
    // The offset skips the 10 header bytes and the whole first record and lands on byte 15 of the
    // second. The first record therefore reads well and the failure comes when there is already
    // something to release.
    broken[10 + record.size() + 15] = 1;
    // A non-null dummy pointer goes in, so the null check below proves that the failing call
    // itself reset the field. It must not reach KETemplateFreeParsed.
    info.RecordInfos = reinterpret_cast<KERecordInfo *>(8);
    h = nullptr;
    EXPECT_EQ(KETemplateCreateFromParsed(broken.data(), broken.size(), 0, &info, &h), KE_Format);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(info.RecordInfos, nullptr);
}

TEST(TemplateObjectsTest, RecordLimitAndCapacity) {
    HKObject h = nullptr;
    ASSERT_EQ(KETemplateCreate(&h), 0);
    std::vector<KInt32> capacities;
    // Adds records up to the limit of 255 and reads the capacity after each one.
    for (int i = 0; i < 255; ++i) {
        HKObject r = nullptr;
        ASSERT_EQ(KETemplateAddNewRecord(h, 4, 4, 0, &r), 0);
        KInt32 capacity = 0;
        ASSERT_EQ(KETemplateGetRecordCapacity(h, &capacity), 0);
        // Notes a capacity only when it differs from the last one noted, so 255 readings shrink to
        // the list of growth steps.
        if (capacities.empty() || capacities.back() != capacity) capacities.push_back(capacity);
    }
    // The capacity starts at 16 and doubles four times: 16, 32, 64, 128, 256. The last step has
    // room for 256 records, so the refusal below comes from the record limit and not from a full
    // list.
    EXPECT_EQ(capacities, (std::vector<KInt32>{16, 32, 64, 128, 256}));
    // A dummy handle that no call would return. Finding it unchanged after the failure shows that
    // the output is written on success only.
    HKObject r = reinterpret_cast<HKObject>(8);
    EXPECT_TRUE(ktest::IsFailure(KETemplateAddNewRecord(h, 4, 4, 0, &r), KE_InvalidOperation,
                                 L"KETemplate already contains KET_MAX_RECORD_COUNT records"));
    EXPECT_EQ(r, reinterpret_cast<HKObject>(8));
    KInt32 count = 0;
    ASSERT_EQ(KETemplateGetRecordCount(h, &count), 0);
    // The refused call added nothing.
    EXPECT_EQ(count, 255);
    KObjectFree(h);
    ASSERT_EQ(KLTemplateCreate(&h), 0);
    // A request of 5 reads back as 16, so small capacities are raised to that minimum.
    ASSERT_EQ(KLTemplateSetRecordCapacity(h, 5), 0);
    KInt32 capacity = 0;
    ASSERT_EQ(KLTemplateGetRecordCapacity(h, &capacity), 0);
    EXPECT_EQ(capacity, 16);
    // The records belong to the template, so r may be overwritten on each pass without freeing
    // anything.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(KLTemplateAddNewRecord(h, 0, &r), 0);
    // Four records are in the list, so a capacity of 3 would not hold them. The call is refused
    // and does not drop a record.
    EXPECT_EQ(KLTemplateSetRecordCapacity(h, 3), KE_ArgumentOutOfRange);
    EXPECT_EQ(ktest::LastMessage(), L"value is less than KList.Count");
    EXPECT_EQ(KLTemplateSetRecordCapacity(h, -1), KE_ArgumentOutOfRange);
    // Above the minimum the value is taken as given: 40 stays 40 and is not rounded up to 64, the
    // next step of automatic growth.
    ASSERT_EQ(KLTemplateSetRecordCapacity(h, 40), 0);
    ASSERT_EQ(KLTemplateGetRecordCapacity(h, &capacity), 0);
    EXPECT_EQ(capacity, 40);
    // With four records the last valid index is 3.
    EXPECT_EQ(KLTemplateGetRecord(h, 4, &r), KE_ArgumentOutOfRange);
    EXPECT_EQ(KLTemplateGetRecord(h, 0, nullptr), KE_ArgumentNull);
    KObjectFree(h);
}

TEST(TemplateObjectsTest, OwnedRecordsAreRefused) {
    HKObject a = nullptr, b = nullptr, r = nullptr;
    ASSERT_EQ(KETemplateCreate(&a), 0);
    ASSERT_EQ(KETemplateCreate(&b), 0);
    ASSERT_EQ(KETemplateAddNewRecord(a, 4, 4, 0, &r), 0);
    // The record belongs to a, so b must refuse it. Two owners would each free it.
    EXPECT_TRUE(ktest::IsFailure(KETemplateAddRecord(b, r), KE_Argument,
                                 L"The specified other object already has an owner"));
    // Starts at -1 so that a count of 0 can only come from the call.
    KInt32 count = -1;
    ASSERT_EQ(KETemplateGetRecordCount(b, &count), 0);
    EXPECT_EQ(count, 0);
    HKObject face = nullptr;
    ASSERT_EQ(KLRecordCreate(0, &face), 0);
    // The handle is dead after this call although the call failed, so the test does not free it.
    // Below, the variable serves only as an output.
    EXPECT_EQ(KETemplateAddRecord(b, face), KE_Argument);  // taken over and released
    // Here a face template function gets an iris template as its handle, which is refused.
    EXPECT_EQ(KLTemplateAddRecordCopy(a, r, &face), KE_Argument);
    KObjectFree(a);
    KObjectFree(b);
}

TEST(TemplateObjectsTest, PalmAndFingerTemplates) {
    HKObject palms = nullptr, fingers = nullptr, r = nullptr;
    // The first argument makes this a palm template. KFTemplateCreate, used for the other one,
    // gives a finger template.
    ASSERT_EQ(KFTemplateCreateEx(KTrue, 0, &palms), 0);
    ASSERT_EQ(KFTemplateCreate(&fingers), 0);
    ASSERT_EQ(KFTemplateAddNewRecord(palms, 100, 100, 500, 500, 0, &r), 0);
    KInt32 impression = -1;
    ASSERT_EQ(KFRecordGetImpressionType(r, &impression), 0);
    // The caller gave no impression type. The template picked one above 9 because it holds palms.
    EXPECT_GT(impression, 9);
    HKObject finger = nullptr;
    ASSERT_EQ(KFTemplateAddNewRecord(fingers, 100, 100, 500, 500, 0, &finger), 0);
    HKObject out = reinterpret_cast<HKObject>(8);
    // Copying a finger record into a palm template is refused, and the output handle keeps its
    // dummy value.
    EXPECT_TRUE(ktest::IsFailure(KFTemplateAddRecordCopy(palms, finger, &out), KE_Argument,
                                 L"Can not add to palm KFTemplate finger KFRecord or vice versa"));
    EXPECT_EQ(out, reinterpret_cast<HKObject>(8));
    KBool isPalm = KFalse;
    HKObject clone = nullptr;
    // The clone must carry the palm setting as well as the records. Its count of 1 also shows that
    // the refused copy added nothing to the source.
    ASSERT_EQ(KFTemplateClone(palms, &clone), 0);
    ASSERT_EQ(KFTemplateIsPalm(clone, &isPalm), 0);
    EXPECT_EQ(isPalm, KTrue);
    KInt32 count = 0;
    ASSERT_EQ(KFTemplateGetRecordCount(clone, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(KFTemplateIsPalm(clone, nullptr), KE_ArgumentNull);
    KObjectFree(clone);
    KObjectFree(palms);
    KObjectFree(fingers);
}

// Finger and palm templates store their records in the records' own stored
// forms and read them back, palm templates as "KPT".
TEST(TemplateObjectsTest, FingerAndPalmRoundTrips) {
    // The same steps run for both kinds, since they differ in the creation flag and in the stored
    // form.
    for (const bool palm : {false, true}) {
        SCOPED_TRACE(palm ? "palm" : "finger");
        HKObject h = nullptr;
        ASSERT_EQ(KFTemplateCreateEx(palm ? KTrue : KFalse, 0, &h), 0);
        std::vector<Bytes> records;
        for (int i = 0; i < 2; ++i) {
            HKObject r = nullptr;
            ASSERT_EQ(KFTemplateAddNewRecord(h, 400, 500, 500, 500, 0, &r), 0);
            // The records get 5 and 6 minutiae, so they differ and their order can be checked. The
            // largest values stay in range: for m = 5 and i = 1 the position is 190, 161 in a 400
            // by 500 record, and 40 * 5 + 1 = 201 fits a KUInt8.
            for (int m = 0; m < 5 + i; ++m) {
                const KFMinutia minutia{static_cast<KUInt16>(40 + 30 * m), static_cast<KUInt16>(60 + 20 * m + i),
                                        m % 2 + 1, static_cast<KUInt8>(40 * m + i), 0, 255, 255};
                ASSERT_EQ(KFRecordAddMinutia(r, &minutia), 0);
            }
            // Record functions report sizes as KUInt32 and not size_t, so Save cannot be used
            // here. The size is asked for after the minutiae are added, because they are part of
            // the saved bytes.
            KUInt32 size = 0;
            ASSERT_EQ(KFRecordGetSize(r, 0, &size), 0);
            Bytes record(size);
            ASSERT_EQ(KFRecordSaveToMemory(r, record.data(), record.size(), 0, &size), 0);
            records.push_back(record);
        }
        const Bytes stored = Save(h, KFTemplateSaveToMemory);
        EXPECT_EQ(stored, ktest::StoredTemplate(palm ? TemplateKind::Palm : TemplateKind::Finger, records));
        HKObject back = nullptr;
        // The information argument may be null when just the template is wanted.
        ASSERT_EQ(KFTemplateCreateFromParsed(stored.data(), stored.size(), 0, nullptr, &back), 0);
        KBool isPalm = KFalse;
        ASSERT_EQ(KFTemplateIsPalm(back, &isPalm), 0);
        // Nothing tells the reader which kind to expect; it is recovered from the stored bytes.
        EXPECT_EQ(isPalm, palm ? KTrue : KFalse);
        EXPECT_EQ(Save(back, KFTemplateSaveToMemory), stored);
        HKObject first = nullptr;
        ASSERT_EQ(KFTemplateGetRecord(back, 0, &first), 0);
        KInt32 minutiae = 0;
        ASSERT_EQ(KFRecordGetMinutiaCount(first, &minutiae), 0);
        // Record 0 was built with i = 0 and so has 5 minutiae, which shows that the order was
        // kept.
        EXPECT_EQ(minutiae, 5);
        HKObject added = nullptr;
        // Saved record bytes can be appended to a template that was itself read from memory. This
        // comes after the byte comparison above, which a third record would break.
        ASSERT_EQ(KFTemplateAddRecordFromMemory(back, records[1].data(), records[1].size(), 0, &added), 0);
        KInt32 count = 0;
        ASSERT_EQ(KFTemplateGetRecordCount(back, &count), 0);
        EXPECT_EQ(count, 3);
        KObjectFree(back);
        KObjectFree(h);
    }
}

TEST(TemplateObjectsTest, FaceTemplatesAndHandleChecks) {
    HKObject h = nullptr, r = nullptr;
    ASSERT_EQ(KLTemplateCreate(&h), 0);
    // The two records are built from different arguments, so swapping them would change the stored
    // bytes.
    const Bytes a = ktest::FaceRecordBytes(2, 16, 1), b = ktest::FaceRecordBytes(1, 16, 2);
    ASSERT_EQ(KLTemplateAddRecordFromMemory(h, a.data(), a.size(), 0, &r), 0);
    ASSERT_EQ(KLTemplateAddRecordFromMemory(h, b.data(), b.size(), 0, &r), 0);
    const Bytes stored = Save(h, KLTemplateSaveToMemory);
    EXPECT_EQ(stored, ktest::StoredTemplate(TemplateKind::Face, {a, b}));
    EXPECT_EQ(KLTemplateValidate(stored.data(), stored.size()), 0);
    // Both arguments are wrong: h is a face template and the output is null. The answer is about
    // the handle, so the handle's type is checked before the output pointer.
    EXPECT_TRUE(ktest::IsFailure(KETemplateGetRecordCount(h, nullptr), KE_Argument,
                                 L"hTemplate type is not the one that is expected", L"hTemplate"));
    EXPECT_TRUE(ktest::IsFailure(KLTemplateClearRecords(nullptr), KE_ArgumentNull, L"hTemplate is NULL",
                                 L"hTemplate"));
    KObjectFree(h);
}

// Creation and cloning are repeated with allocations failing. The second function given to the
// helper frees the object that a successful run produces.
TEST(TemplateObjectsTest, AllocationFailuresLeaveNothingBehind) {
    const Bytes stored = ktest::StoredTemplate(TemplateKind::Face, {ktest::FaceRecordBytes(2, 16), ktest::FaceRecordBytes(3, 16)});
    HKObject h = nullptr;
    ktest::ForEachAllocationFailure(
        [&] {
            KLTemplateInfo info{};
            KResult result = KLTemplateCreateFromParsed(stored.data(), stored.size(), 0, &info, &h);
            // The information is released whatever the result, so a failed creation must leave
            // info in a state that can be freed. The result is saved first because it must still
            // be returned.
            KLTemplateFreeParsed(&info);
            return result;
        },
        [&] { KObjectFree(h); });
    // The source is created outside the helper, so the injected failures strike the clone call
    // alone.
    HKObject source = nullptr;
    ASSERT_EQ(KLTemplateCreateFromParsed(stored.data(), stored.size(), 0, nullptr, &source), 0);
    HKObject clone = nullptr;
    ktest::ForEachAllocationFailure([&] { return KLTemplateClone(source, &clone); }, [&] { KObjectFree(clone); });
    KObjectFree(source);
}

}  // namespace

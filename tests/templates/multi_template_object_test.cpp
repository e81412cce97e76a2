// The KTemplate object: parts attached, refused and removed, saved and
// created back (also from a bare record), cloned and cleared.
#include <gtest/gtest.h>

#include "KCore.h"
#include "KTemplates.h"
#include "fault_injection.hpp"
#include "last_error.hpp"
#include "template_fixtures.hpp"

namespace {

using ktest::Bytes;
using ktest::TemplateKind;

// Asks for the size first, allocates exactly that many bytes and saves into them, so the final
// check proves that the computed and the written size agree. The checks are EXPECT because ASSERT
// needs a function that returns void.
Bytes Save(HKObject h) {
    size_t size = 0;
    EXPECT_EQ(KTemplateGetSize(h, 0, &size), 0);
    Bytes bytes(size);
    EXPECT_EQ(KTemplateSaveToMemory(h, bytes.data(), bytes.size(), 0, &size), 0);
    EXPECT_EQ(size, bytes.size());
    return bytes;
}

TEST(MultiTemplateObjectTest, EmptyTemplateSavesTenBytes) {
    HKObject h = nullptr;
    ASSERT_EQ(KTemplateCreate(&h), 0);
    EXPECT_EQ(Save(h), (Bytes{'K', 'T', 0, 0x10, 10, 0, 0, 0, 10, 0}));
    size_t size = 0;
    // One byte less than the ten an empty template needs, so the refusal is tested right at the
    // limit.
    Bytes nine(9);
    EXPECT_TRUE(ktest::IsFailure(KTemplateSaveToMemory(h, nine.data(), nine.size(), 0, &size), KE_Argument,
                                 L"bufferSize is less than required", L"bufferSize"));
    KObjectFree(h);
}

TEST(MultiTemplateObjectTest, RoundTripOfIrisesAndFaces) {
    const Bytes irises = ktest::StoredTemplate(TemplateKind::Iris, {ktest::IrisRecordBytes(1), ktest::IrisRecordBytes(2)});
    const Bytes faces = ktest::StoredTemplate(TemplateKind::Face, {ktest::FaceRecordBytes(2, 24)});
    HKObject h = nullptr, part = nullptr;
    ASSERT_EQ(KTemplateCreate(&h), 0);
    // The call hands back the attached part in part. The test keeps it just for comparison and
    // frees h alone.
    ASSERT_EQ(KTemplateAddIrisesFromMemory(h, irises.data(), irises.size(), 0, &part), 0);
    HKObject got = nullptr;
    ASSERT_EQ(KTemplateGetIrises(h, &got), 0);
    // This has to come before the faces are added, because that call reuses part for its own
    // result.
    EXPECT_EQ(got, part);
    ASSERT_EQ(KTemplateAddFacesFromMemory(h, faces.data(), faces.size(), 0, &part), 0);
    const Bytes stored = Save(h);
    // The irises went in first, yet the expected bytes come from a helper that knows nothing of
    // the order of the calls. The order of attaching must therefore not show in the stored form.
    EXPECT_EQ(stored, ktest::StoredMultiTemplate({}, faces, irises, {}));
    EXPECT_EQ(KTemplateValidate(stored.data(), stored.size()), 0);
    KTemplateInfo info{};
    HKObject back = nullptr;
    ASSERT_EQ(KTemplateCreateFromMemory(stored.data(), stored.size(), 0, &info, &back), 0);
    EXPECT_EQ(info.TemplateFlag, 1);
    ASSERT_NE(info.Irises, nullptr);
    EXPECT_EQ(info.Irises->RecordCount, 2);
    EXPECT_EQ(info.Fingers, nullptr);
    // Resets the pointers in info, so info.Irises has to be read before this call.
    KTemplateFreeParsed(&info);
    EXPECT_EQ(info.Irises, nullptr);
    EXPECT_EQ(Save(back), stored);
    HKObject clone = nullptr;
    ASSERT_EQ(KTemplateClone(back, &clone), 0);
    EXPECT_EQ(Save(clone), stored);
    ASSERT_EQ(KTemplateRemoveFaces(clone), 0);
    // Removing a part that is no longer there succeeds too and changes nothing.
    EXPECT_EQ(KTemplateRemoveFaces(clone), 0);
    EXPECT_EQ(Save(clone), ktest::StoredMultiTemplate({}, {}, irises, {}));
    ASSERT_EQ(KTemplateClear(back), 0);
    EXPECT_EQ(Save(back).size(), 10u);
    KObjectFree(clone);
    KObjectFree(back);
    KObjectFree(h);
}

TEST(MultiTemplateObjectTest, BareIrisRecordGivesAnIrisPartOfOneRecord) {
    const Bytes record = ktest::IrisRecordBytes(5);
    HKObject h = nullptr;
    ASSERT_EQ(KTemplateCreateFromMemory(record.data(), record.size(), 0, nullptr, &h), 0);
    // The faces handle starts as a non-null dummy, so the null check below proves that the getter
    // wrote the answer. A missing part is a success with a null handle, not an error.
    HKObject irises = nullptr, faces = reinterpret_cast<HKObject>(8);
    ASSERT_EQ(KTemplateGetIrises(h, &irises), 0);
    ASSERT_EQ(KTemplateGetFaces(h, &faces), 0);
    EXPECT_EQ(faces, nullptr);
    KInt32 count = 0;
    ASSERT_EQ(KETemplateGetRecordCount(irises, &count), 0);
    EXPECT_EQ(count, 1);
    KObjectFree(h);
}

TEST(MultiTemplateObjectTest, AttachRules) {
    // The dummy value 8 in out is never used as an object. It shows whether a refused call wrote
    // to its output.
    HKObject h = nullptr, palms = nullptr, out = reinterpret_cast<HKObject>(8);
    ASSERT_EQ(KTemplateCreate(&h), 0);
    ASSERT_EQ(KTemplateAddNewPalms(h, &palms), 0);
    EXPECT_TRUE(ktest::IsFailure(KTemplateAddNewPalms(h, &out), KE_InvalidOperation,
                                 L"KTemplate already contains palms"));
    EXPECT_EQ(out, reinterpret_cast<HKObject>(8));
    HKObject got = nullptr;
    // The refused second add must leave the first palms part in place, under the same handle.
    ASSERT_EQ(KTemplateGetPalms(h, &got), 0);
    EXPECT_EQ(got, palms);
    HKObject fingers = nullptr;
    ASSERT_EQ(KFTemplateCreate(&fingers), 0);
    // Palms are already attached here, but the error is about the kind of the source: that check
    // comes before the one for an occupied place.
    EXPECT_TRUE(ktest::IsFailure(KTemplateAddPalmsCopy(h, fingers, &out), KE_Argument,
                                 L"Can not add finger KFTemplate as palms to the KTemplate"));
    EXPECT_TRUE(ktest::IsFailure(KTemplateAddFingersCopy(h, palms, &out), KE_Argument,
                                 L"Can not add palm KFTemplate as fingers to the KTemplate"));
    HKObject irises = nullptr;
    // An empty part is enough to occupy the place, so the well-formed irises below are refused.
    ASSERT_EQ(KTemplateAddNewIrises(h, &irises), 0);
    const Bytes stored = ktest::StoredTemplate(TemplateKind::Iris, {ktest::IrisRecordBytes(1)});
    EXPECT_TRUE(ktest::IsFailure(KTemplateAddIrisesFromMemory(h, stored.data(), stored.size(), 0, &out),
                                 KE_InvalidOperation, L"KTemplate already contains irises"));
    EXPECT_EQ(out, reinterpret_cast<HKObject>(8));
    EXPECT_TRUE(ktest::IsFailure(KTemplateAddFacesCopy(h, nullptr, &out), KE_ArgumentNull, L"hSrcFaces is NULL",
                                 L"hSrcFaces"));
    EXPECT_TRUE(ktest::IsFailure(KTemplateGetFingers(h, nullptr), KE_ArgumentNull, L"pValue is NULL", L"pValue"));
    // A refused copy leaves the source with the caller, so fingers needs its own free.
    KObjectFree(fingers);
    KObjectFree(h);
}

TEST(MultiTemplateObjectTest, AllocationFailuresLeaveNothingBehind) {
    const Bytes stored = ktest::StoredMultiTemplate(
        {}, ktest::StoredTemplate(TemplateKind::Face, {ktest::FaceRecordBytes(1, 8)}),
        ktest::StoredTemplate(TemplateKind::Iris, {ktest::IrisRecordBytes(1)}), {});
    HKObject h = nullptr;
    ktest::ForEachAllocationFailure(
        [&] {
            // A fresh info for each run, released before the result is returned, whether the
            // creation succeeded or failed. KTemplateFreeParsed must therefore cope with what a
            // failed creation leaves in it.
            KTemplateInfo info{};
            KResult result = KTemplateCreateFromMemory(stored.data(), stored.size(), 0, &info, &h);
            KTemplateFreeParsed(&info);
            return result;
        },
        [&] { KObjectFree(h); });
}

}  // namespace

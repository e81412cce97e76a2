// Clean-up paths of the record objects under failing allocations: creation,
// reading stored forms (new records and reloads), clones. Each operation runs
// with its Nth allocation failing for N = 0, 1, 2 ... until it succeeds; each
// failing run must return -4, hand nothing out and leak nothing
// (LeakSanitizer in the sanitizer build), and the run that succeeds must give
// the record a run without faults gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "KERecord.h"
#include "KLRecord.h"
#include "fault_injection.hpp"
#include "synthetic_iris_codes.hpp"

namespace {

void FreeRecord(HKObject record) { KObjectFree(record); }

using SaveProc = KResult (*)(HKObject, void *, size_t, KUInt32, size_t *);

// The stored form of a record through its own writer; empty on failure.
std::vector<uint8_t> StoredForm(HKObject record, SaveProc save) {
    size_t size = 0;
    if (save(record, nullptr, 0, 0, &size) < 0) return {};
    std::vector<uint8_t> bytes(size);
    if (save(record, bytes.data(), bytes.size(), 0, &size) < 0) return {};
    return bytes;
}

std::vector<uint8_t> IrisStoredForm(HKObject record) { return StoredForm(record, KERecordSaveToMemory); }
std::vector<uint8_t> FaceStoredForm(HKObject record) { return StoredForm(record, KLRecordSaveToMemory); }

// A version 3.2 face record of `count` sub-records of `size` bytes each.
std::vector<uint8_t> StoredFaceRecord(uint8_t count, uint32_t size) {
    std::vector<uint8_t> out(18 + size_t(count) * size);
    const uint32_t total = static_cast<uint32_t>(out.size());
    out[0] = 'K', out[1] = 'L', out[2] = 'R', out[3] = 0x32;
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(total >> (8 * i));
    out[8] = 18;
    out[9] = 77;
    out[10] = count;
    out[11] = 1;
    for (int i = 0; i < 4; ++i) out[12 + i] = static_cast<uint8_t>(size >> (8 * i));
    out[16] = 0x34, out[17] = 0x12;
    for (size_t i = 18; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 13);
    return out;
}

class RecordFaults : public ::testing::Test {
protected:
    void SetUp() override {
        ktest::CodeRandom random(11);
        ktest::IrisCodes codes;
        ktest::FillRandom(codes.Full, random);
        ktest::FillRandom(codes.Half, random);
        iris = ktest::StoredIrisRecord(codes);
    }
    void TearDown() override { KErrorClear(); }

    std::vector<uint8_t> iris;
};

TEST_F(RecordFaults, IrisRecordCreation) {
    ktest::ForEachAllocationFailureOut<HKObject>(
        [](HKObject *out) { return KERecordCreate(640, 480, KER_FLAG_RELOADABLE, out); },
        [](HKObject record) {
            KUInt16 width = 0;
            EXPECT_EQ(KERecordGetWidth(record, &width), 0);
            EXPECT_EQ(width, 640);
        },
        FreeRecord);
}

TEST_F(RecordFaults, IrisRecordFromMemoryAndClone) {
    for (KUInt32 flags : {0u, KER_FLAG_RELOADABLE, KER_FLAG_FEATURES_IN_BUFFER}) {
        SCOPED_TRACE(flags);
        const int allocations = ktest::ForEachAllocationFailureOut<HKObject>(
            [&](HKObject *out) { return KERecordCreateFromMemory(iris.data(), iris.size(), flags, nullptr, out); },
            [&](HKObject record) { EXPECT_EQ(IrisStoredForm(record), iris); }, FreeRecord);
        EXPECT_GT(allocations, 0);

        HKObject source = nullptr;
        ASSERT_EQ(KERecordCreateFromMemory(iris.data(), iris.size(), flags, nullptr, &source), 0);
        // The clone owns copies of the features, also of a record that
        // borrows them from a buffer.
        ktest::ForEachAllocationFailureOut<HKObject>(
            [&](HKObject *out) { return KERecordClone(source, out); },
            [&](HKObject clone) {
                EXPECT_EQ(IrisStoredForm(clone), iris);
                EXPECT_FALSE(reinterpret_cast<KERecord *>(clone)->FeaturesBorrowed);
            },
            FreeRecord);
        KObjectFree(source);
    }
}

TEST_F(RecordFaults, IrisRecordSaveAllocatesNothing) {
    HKObject record = nullptr;
    ASSERT_EQ(KERecordCreateFromMemory(iris.data(), iris.size(), 0, nullptr, &record), 0);
    std::vector<uint8_t> bytes(iris.size());
    size_t size = 0;
    Vantor::Internal::KMemorySetFailAfter(0);
    EXPECT_EQ(KERecordSaveToMemory(record, bytes.data(), bytes.size(), 0, &size), 0);
    Vantor::Internal::KMemorySetFailAfter(-1);
    EXPECT_EQ(bytes, iris);
    KObjectFree(record);
}

TEST_F(RecordFaults, IrisRecordReload) {
    // A reloadable record refilled after a failed load: the failure leaves a
    // record that frees cleanly and reloads in full.
    const std::vector<uint8_t> empty = ktest::StoredIrisRecord(nullptr);
    HKObject record = nullptr;
    ktest::ForEachAllocationFailure(
        [&] {
            KObjectFree(record);
            record = nullptr;
            if (KResult r = KERecordCreateFromMemory(empty.data(), empty.size(), KER_FLAG_RELOADABLE, nullptr, &record);
                r < 0)
                return r;
            const KResult r = KERecordLoad(record, iris.data(), iris.size(), 0, nullptr);
            if (r < 0) {
                EXPECT_EQ(ktest::LastErrorCode(), r);
            }
            return r;
        },
        [&] { EXPECT_EQ(IrisStoredForm(record), iris); });
    KObjectFree(record);

    // A failed reload of a record made without faults.
    for (int n = 0;; ++n) {
        ASSERT_LT(n, 100);
        ASSERT_EQ(KERecordCreateFromMemory(empty.data(), empty.size(), KER_FLAG_RELOADABLE, nullptr, &record), 0);
        Vantor::Internal::KMemorySetFailAfter(n);
        const KResult r = KERecordLoad(record, iris.data(), iris.size(), 0, nullptr);
        Vantor::Internal::KMemorySetFailAfter(-1);
        if (r >= 0) {
            KObjectFree(record);
            break;
        }
        EXPECT_EQ(r, -4);
        EXPECT_EQ(KERecordLoad(record, iris.data(), iris.size(), 0, nullptr), 0);
        EXPECT_EQ(IrisStoredForm(record), iris);
        KObjectFree(record);
    }
}

TEST_F(RecordFaults, FaceRecord) {
    // 20 sub-records: the list grows past its first capacity of 16.
    const std::vector<uint8_t> face = StoredFaceRecord(20, 40);
    ktest::ForEachAllocationFailureOut<HKObject>([](HKObject *out) { return KLRecordCreate(KLR_FLAG_ALIGNED, out); },
                                                 [](HKObject) {}, FreeRecord);
    for (KUInt32 flags : {0u, KLR_FLAG_ALIGNED, KLR_FLAG_IN_BUFFER}) {
        SCOPED_TRACE(flags);
        ktest::ForEachAllocationFailureOut<HKObject>(
            [&](HKObject *out) { return KLRecordCreateFromMemory(face.data(), face.size(), flags, nullptr, out); },
            [&](HKObject record) { EXPECT_EQ(FaceStoredForm(record), face); }, FreeRecord);

        HKObject source = nullptr;
        ASSERT_EQ(KLRecordCreateFromMemory(face.data(), face.size(), flags, nullptr, &source), 0);
        ktest::ForEachAllocationFailureOut<HKObject>([&](HKObject *out) { return KLRecordClone(source, out); },
                                                     [&](HKObject clone) { EXPECT_EQ(FaceStoredForm(clone), face); },
                                                     FreeRecord);
        const std::vector<uint8_t> firstTwo = [&] {
            HKObject two = nullptr;
            EXPECT_EQ(KLRecordCloneEx(source, 2, &two), 0);
            std::vector<uint8_t> bytes = FaceStoredForm(two);
            KObjectFree(two);
            return bytes;
        }();
        ktest::ForEachAllocationFailureOut<HKObject>(
            [&](HKObject *out) { return KLRecordCloneEx(source, 2, out); },
            [&](HKObject clone) { EXPECT_EQ(FaceStoredForm(clone), firstTwo); }, FreeRecord);
        KObjectFree(source);
    }
}

TEST_F(RecordFaults, FaceRecordReloadGrowsCountAndBlocks) {
    // A reload into a record holding fewer, smaller sub-records: the list
    // grows, new blocks are made and the old ones grow. After a failure the
    // record frees cleanly and a second reload fills it in full.
    const std::vector<uint8_t> small = StoredFaceRecord(3, 8);
    const std::vector<uint8_t> large = StoredFaceRecord(20, 48);
    for (int n = 0;; ++n) {
        ASSERT_LT(n, 200);
        HKObject record = nullptr;
        ASSERT_EQ(KLRecordCreateFromMemory(small.data(), small.size(), KLR_FLAG_ALIGNED, nullptr, &record), 0);
        Vantor::Internal::KMemorySetFailAfter(n);
        const KResult r = KLRecordLoad(record, large.data(), large.size(), 0, nullptr);
        Vantor::Internal::KMemorySetFailAfter(-1);
        if (r < 0) {
            EXPECT_EQ(r, -4);
            EXPECT_EQ(ktest::LastErrorCode(), -4);
            // The record still describes its blocks: every block holds at
            // least SubrecordSize bytes (the sanitizer sees overruns).
            std::vector<uint8_t> partial = FaceStoredForm(record);
            EXPECT_FALSE(partial.empty());
            ASSERT_EQ(KLRecordLoad(record, large.data(), large.size(), 0, nullptr), 0);
        }
        EXPECT_EQ(FaceStoredForm(record), large);
        KObjectFree(record);
        if (r >= 0) {
            EXPECT_GT(n, 1);
            break;
        }
    }
}

}  // namespace

// Clean-up paths of the iris extractor under failing allocations: creation,
// and extraction of a small synthetic eye with each of its allocations
// failing in turn. Every failing run must return -4, leave the record out
// null and leak nothing (LeakSanitizer in the sanitizer build); in particular
// an allocation failure must never come out as a segmentation failure, so
// the run that succeeds must give exactly what a run without faults gives.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "KEExtractor.h"
#include "KERecord.h"
#include "fault_injection.hpp"
#include "iris_test_util.hpp"
#include "synthetic_eye.hpp"

namespace {

using ktest::GrayImage;

void FreeObject(HKObject object) { KObjectFree(object); }

std::vector<KByte> StoredForm(HKObject record) {
    size_t size = 0;
    EXPECT_EQ(KERecordGetSize(record, 0, &size), 0);
    std::vector<KByte> bytes(size);
    EXPECT_EQ(KERecordSaveToMemory(record, bytes.data(), bytes.size(), 0, &size), 0);
    return bytes;
}

TEST(IrisExtractorFaults, Creation) {
    ktest::ForEachAllocationFailureOut<HKObject>(
        [](HKObject *out) { return KEExtractorCreate(out); },
        [](HKObject extractor) { EXPECT_TRUE(KObjectHasType(KEExtractorTypeOf(), extractor)); }, FreeObject);
    KErrorClear();
}

// One extraction setting: boundaries as contours or as circles, and a frame
// that is segmented as it is (320 x 280) or on a reduced copy (640 x 480).
struct Setting {
    const char *name;
    ktest::EyeFrame frame;
    KBool useSnakes;
};

class IrisExtractionFaults : public ::testing::TestWithParam<Setting> {};

TEST_P(IrisExtractionFaults, EveryAllocationOfAnExtraction) {
    const Setting &setting = GetParam();
    const ktest::SyntheticEye eye = ktest::MakeSyntheticEye(7, 0, setting.frame);
    const GrayImage image(eye.pixels.data(), eye.width, eye.height, eye.stride);
    HKObject extractor = nullptr;
    ASSERT_EQ(KEExtractorCreate(&extractor), 0);
    ASSERT_EQ(KObjectSetParameterW(extractor, KEEP_USE_SNAKES, &setting.useSnakes), 0);

    // The reference, without faults.
    KExtractionStatus referenceStatus = kesNone;
    KEExtractionDetails referenceDetails{};
    HKObject referenceRecord = nullptr;
    ASSERT_EQ(KEExtractorExtract(extractor, image.Handle(), 1, &referenceDetails, &referenceStatus, &referenceRecord),
              0);
    ASSERT_EQ(referenceStatus, kesSucceeded);
    const std::vector<KByte> referenceForm = StoredForm(referenceRecord);
    KObjectFree(referenceRecord);

    KExtractionStatus status = kesNone;
    KEExtractionDetails details{};
    const int allocations = ktest::ForEachAllocationFailureOut<HKObject>(
        [&](HKObject *out) {
            status = kesNone;
            std::memset(&details, 0, sizeof details);
            return KEExtractorExtract(extractor, image.Handle(), 1, &details, &status, out);
        },
        [&](HKObject record) {
            EXPECT_EQ(status, kesSucceeded);
            EXPECT_EQ(StoredForm(record), referenceForm);
            EXPECT_EQ(std::memcmp(&details, &referenceDetails, sizeof details), 0);
        },
        FreeObject, 5000);
    EXPECT_GT(allocations, 2);
    KObjectFree(extractor);
    KErrorClear();
}

INSTANTIATE_TEST_SUITE_P(Settings, IrisExtractionFaults,
                         ::testing::Values(Setting{"Contours", ktest::EyeFrame::Small, KTrue},
                                           Setting{"Circles", ktest::EyeFrame::Small, KFalse},
                                           Setting{"ReducedCopy", ktest::EyeFrame::Large, KTrue}),
                         [](const ::testing::TestParamInfo<Setting> &info) { return std::string(info.param.name); });

}  // namespace

// The iris path of the multi-modal matcher as the demo drives it: two
// captures of each of two synthetic eyes go through the iris extractor, their
// stored records are kept bare, and every capture is identified against all
// of them through one KMatcher set up as the demo sets it up (MatchingThreshold
// in part 0, MatchingSpeed and MaximalRotation in part 31). Every score must
// be the one the iris record matcher gives with the same settings: the
// genuine pair matches, the impostor pairs do not.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "KEExtractor.h"
#include "KEMatcher.h"
#include "KERecord.h"
#include "KImage.h"
#include "KMatcher.h"
#include "KParameter.h"
#include "synthetic_eye.hpp"

namespace {

using Bytes = std::vector<KByte>;

constexpr KInt32 kThreshold = 40;
constexpr KInt32 kSpeed = kmsMedium;
// Two captures turned up to 12 degrees each way lie within 20 samples.
constexpr KUInt8 kMaximalRotation = 20;

Bytes ExtractStored(HKObject extractor, std::uint32_t eye, std::uint32_t capture) {
    ktest::SyntheticEye image = ktest::MakeSyntheticEye(eye, capture, ktest::EyeFrame::Small);
    HKObject hImage = nullptr;
    EXPECT_EQ(KImageCreateFromData(K_PIXEL_FORMAT_GRAYSCALE, image.width, image.height, image.stride, 0.0f, 0.0f,
                                   image.pixels.data(), KFalse, &hImage),
              0);
    KExtractionStatus status = 0;
    HKObject hRecord = nullptr;
    EXPECT_EQ(KEExtractorExtract(extractor, hImage, 0, nullptr, &status, &hRecord), 0);
    EXPECT_EQ(status, kesSucceeded) << "eye " << eye << " capture " << capture;
    Bytes stored;
    if (hRecord) {
        size_t size = 0;
        EXPECT_EQ(KERecordGetSize(hRecord, 0, &size), 0);
        stored.resize(size);
        EXPECT_EQ(KERecordSaveToMemory(hRecord, stored.data(), size, 0, &size), 0);
    }
    KObjectFree(hRecord);
    KObjectFree(hImage);
    return stored;
}

TEST(MultiMatcherIrisPath, IdentifiesBareIrisRecordsAsTheIrisRecordMatcher) {
    HKObject extractor = nullptr;
    ASSERT_EQ(KEExtractorCreate(&extractor), 0);
    std::vector<Bytes> records;  // eye 0 captures 0 and 1, then eye 1
    for (std::uint32_t eye : {11u, 12u})
        for (std::uint32_t capture : {0u, 1u}) records.push_back(ExtractStored(extractor, eye, capture));
    KObjectFree(extractor);
    for (const Bytes &record : records) ASSERT_FALSE(record.empty());

    // The demo's matcher.
    HKObject matcher = nullptr;
    ASSERT_EQ(KMatcherCreate(&matcher), 0);
    ASSERT_EQ(KObjectSetParameterWithPartW(matcher, 0, KM_PARAMETER_MATCHING_THRESHOLD, &kThreshold), 0);
    ASSERT_EQ(KObjectSetParameterWithPartW(matcher, KM_PART_IRISES_RECORD_MATCHER, KEM_PARAMETER_MATCHING_SPEED,
                                           &kSpeed),
              0);
    ASSERT_EQ(KObjectSetParameterWithPartW(matcher, KM_PART_IRISES_RECORD_MATCHER, KEM_PARAMETER_MAXIMAL_ROTATION,
                                           &kMaximalRotation),
              0);
    // The iris record matcher with the same settings.
    HKObject reference = nullptr;
    ASSERT_EQ(KEMatcherCreate(&reference), 0);
    ASSERT_EQ(KObjectSetParameterW(reference, KEM_PARAMETER_MATCHING_THRESHOLD, &kThreshold), 0);
    ASSERT_EQ(KObjectSetParameterW(reference, KEM_PARAMETER_MATCHING_SPEED, &kSpeed), 0);
    ASSERT_EQ(KObjectSetParameterW(reference, KEM_PARAMETER_MAXIMAL_ROTATION, &kMaximalRotation), 0);

    for (size_t p = 0; p < records.size(); ++p) {
        const Bytes &probe = records[p];
        ASSERT_EQ(KMatcherIdentifyStart(matcher, probe.data(), probe.size(), nullptr), 0);
        ASSERT_EQ(KEMatcherIdentifyStart(reference, probe.data(), probe.size(), nullptr), 0);
        for (size_t g = 0; g < records.size(); ++g) {
            SCOPED_TRACE(testing::Message() << "probe " << p << " gallery " << g);
            KInt32 score = -1, expected = -2;
            ASSERT_EQ(KMatcherIdentifyNext(matcher, records[g].data(), records[g].size(), nullptr, &score), 0);
            ASSERT_EQ(KEMatcherIdentifyNext(reference, records[g].data(), records[g].size(), nullptr, &expected), 0);
            EXPECT_EQ(score, expected);
            const bool sameEye = p / 2 == g / 2;
            if (sameEye) {
                EXPECT_GE(score, kThreshold);
            } else {
                EXPECT_EQ(score, 0);
            }
        }
        EXPECT_EQ(KMatcherIdentifyEnd(matcher), 0);
        EXPECT_EQ(KEMatcherIdentifyEnd(reference), 0);
    }
    KObjectFree(reference);
    KObjectFree(matcher);
}

}  // namespace

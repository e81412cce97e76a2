// The iris record matcher: the identification protocol and its misuse, the
// parameters, and scores of synthetic iris codes (self-match, turned codes,
// radially moved rings, genuine and impostor captures).
//
// The records here are built from synthetic iris codes, not extracted from
// images. Tests that extract records from the synthetic eye images of
// tests/support/synthetic_eye.hpp with KEExtractor (self-match of an extracted
// record scores 3235; two captures of one eye score far above captures of two
// eyes; the paths of KBitKernels.hpp agree on real codes) belong beside these
// once the extractor is in the tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "KCore.h"
#include "KEMatcher.h"
#include "KParameter.h"
#include "KTemplates.h"
#include "fault_injection.hpp"
#include "last_error.hpp"
#include "KEIrisEngine.hpp"
#include "synthetic_iris_codes.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using ktest::IrisCodes;

// The score of codes compared with themselves, normalization on. It does not depend on the speed
// or the rotation setting; SelfMatchStages below follows it through the stages.
constexpr KInt32 kSelfMatchScore = 3235;
const wchar_t *const kInvalidOperation = L"Attempted to execute operation that is not valid for the object";

// Every test gets a new matcher with default parameters, since GoogleTest builds a new fixture
// object for each. The small helpers wrap the public calls on that matcher.
class EMatcherTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(KEMatcherCreate(&matcher_), 0); }
    // GoogleTest runs this even if SetUp failed, which is why matcher_ starts as nullptr. Tests
    // that leave an identification running rely on it as well.
    void TearDown() override { KObjectFree(matcher_); }

    // A failed call is reported but does not stop the test. The score starts at -1 so that a call
    // which wrote nothing is not mistaken for a score of 0.
    KInt32 Verify(const Bytes &a, const Bytes &b) {
        KInt32 score = -1;
        EXPECT_EQ(KEMatcherVerify(matcher_, a.data(), a.size(), b.data(), b.size(), nullptr, &score), 0);
        return score;
    }
    // T has to be the parameter's own type, because the library writes through the pointer: a
    // narrower T would be overrun, a wider one only partly filled.
    template <typename T>
    T Get(KUInt32 id) {
        T value{};
        EXPECT_EQ(KObjectGetParameterW(matcher_, id, &value), 0);
        return value;
    }
    // Returns the result code unchecked so that tests can also expect a refusal. Name T in the
    // call: a plain 60 would be passed as an int, while the rotation parameter is one byte.
    template <typename T>
    KResult Set(KUInt32 id, T value) {
        return KObjectSetParameterW(matcher_, id, &value);
    }
    KResult Start(const Bytes &probe) { return KEMatcherIdentifyStart(matcher_, probe.data(), probe.size(), nullptr); }
    KResult Next(const Bytes &gallery, KInt32 *pScore) {
        return KEMatcherIdentifyNext(matcher_, gallery.data(), gallery.size(), nullptr, pScore);
    }

    HKObject matcher_ = nullptr;
    // record_ is built from eye_, and members are initialised in the order of their declaration,
    // so eye_ must stay first.
    IrisCodes eye_ = ktest::RandomIrisCodes(42);
    Bytes record_ = ktest::StoredIrisRecord(eye_);
};

// ---- protocol ------------------------------------------------------------

TEST_F(EMatcherTest, NextAndEndNeedAStart) {
    KInt32 score = 0;
    // IsFailure is given the expected message as well as the code, so the text left in the error
    // record is checked too.
    EXPECT_TRUE(ktest::IsFailure(Next(record_, &score), KE_InvalidOperation, kInvalidOperation));
    EXPECT_TRUE(ktest::IsFailure(KEMatcherIdentifyEnd(matcher_), KE_InvalidOperation, kInvalidOperation));
}

TEST_F(EMatcherTest, SecondStartFailsAndKeepsTheIdentification) {
    ASSERT_EQ(Start(record_), 0);
    EXPECT_TRUE(ktest::IsFailure(Start(record_), KE_InvalidOperation, kInvalidOperation));
    KInt32 score = 0;
    // The self-match score shows that the probe of the first start is still in place after the
    // refused one.
    EXPECT_EQ(Next(record_, &score), 0);
    EXPECT_EQ(score, kSelfMatchScore);
    EXPECT_EQ(KEMatcherIdentifyEnd(matcher_), 0);
    // The first end made the matcher idle, so a second end is refused like one without a start.
    EXPECT_EQ(KEMatcherIdentifyEnd(matcher_), KE_InvalidOperation);
}

TEST_F(EMatcherTest, IdentifiesAGallery) {
    std::vector<Bytes> gallery;
    for (int i = 0; i < 5; ++i) gallery.push_back(ktest::StoredIrisRecord(ktest::RandomIrisCodes(100 + i)));
    // The capture goes in at index 2, which makes six records; the loop at the end expects a score
    // there and 0 everywhere else.
    gallery.insert(gallery.begin() + 2, ktest::StoredIrisRecord(ktest::GenuineCapture(eye_, 3, 0.2, 7)));
    KEMatchingDetails *pDetails = nullptr;
    ASSERT_EQ(KEMatcherIdentifyStart(matcher_, record_.data(), record_.size(), &pDetails), 0);
    ASSERT_NE(pDetails, nullptr);
    // A start hands out details before anything was compared, so their score is 0. Each later step
    // overwrites it.
    EXPECT_EQ(pDetails->Score, 0);
    std::vector<KInt32> scores;
    for (const Bytes &item : gallery) {
        KInt32 score = -1;
        ASSERT_EQ(KEMatcherIdentifyNext(matcher_, item.data(), item.size(), pDetails, &score), 0);
        EXPECT_EQ(pDetails->Score, score);
        scores.push_back(score);
    }
    EXPECT_EQ(KEMatcherIdentifyEnd(matcher_), 0);
    // The details belong to the caller and are freed separately, here after the identification has
    // ended.
    KEMatchingDetailsFree(pDetails);
    for (size_t i = 0; i < scores.size(); ++i) {
        if (i == 2)
            EXPECT_GT(scores[i], 48);
        else
            EXPECT_EQ(scores[i], 0);
    }
}

TEST_F(EMatcherTest, FailedStartLeavesTheMatcherIdle) {
    // 100 bytes hold the complete header but end inside the first code, so the reader fails
    // partway through the record and not at its start.
    Bytes truncated(record_.begin(), record_.begin() + 100);
    // A made-up non-null value that is never dereferenced. Only because it is not null does the
    // check below prove that the failing start cleared the pointer.
    KEMatchingDetails *pDetails = reinterpret_cast<KEMatchingDetails *>(8);
    EXPECT_EQ(KEMatcherIdentifyStart(matcher_, truncated.data(), truncated.size(), &pDetails), KE_EndOfStream);
    EXPECT_EQ(pDetails, nullptr);
    EXPECT_EQ(KEMatcherIdentifyStart(matcher_, nullptr, 10, nullptr), KE_ArgumentNull);
    KInt32 score = 0;
    EXPECT_EQ(Next(record_, &score), KE_InvalidOperation);
    EXPECT_EQ(Set<KInt32>(KEM_PARAMETER_MATCHING_SPEED, kmsHigh), 0);  // idle: parameters can be set
}

TEST_F(EMatcherTest, FailingNextKeepsTheIdentification) {
    ASSERT_EQ(Start(record_), 0);
    KInt32 score = -1;
    Bytes forged = record_;
    forged[15] = 1;  // a record with one feature is refused by the reader
    EXPECT_EQ(Next(forged, &score), KE_Format);
    // One byte short, so the record ends inside the last code, after both feature headers have
    // been read.
    Bytes truncated(record_.begin(), record_.end() - 1);
    EXPECT_EQ(Next(truncated, &score), KE_EndOfStream);
    EXPECT_EQ(KEMatcherIdentifyNext(matcher_, nullptr, 0, nullptr, &score), KE_ArgumentNull);
    // None of the three failing steps wrote to the score, and the step after them still finds the
    // probe.
    EXPECT_EQ(score, -1);
    EXPECT_EQ(Next(record_, &score), 0);
    EXPECT_EQ(score, kSelfMatchScore);
    EXPECT_EQ(KEMatcherIdentifyEnd(matcher_), 0);
}

// Gallery records in the usual layout are read in place, others through the
// record reader: either way an identification sees what the reader sees.
// For changed header and feature-header fields, truncations and another
// valid layout, the step fails with the reader's code, or scores what the
// reader's codes score when stored anew.
TEST_F(EMatcherTest, GalleryRecordsAreReadAsTheReaderReadsThem) {
    struct Change {
        size_t Offset;
        uint8_t Value;
    };
    // The order of the variants decodes the number in a failure trace: 0 to 175 are header
    // changes, 176 to 223 feature-header changes, 224 to 231 truncations, 232 the longer record
    // and 233 the wider header. Variant 37 is 3 * 11 + 4, so offset 3 with value 0x0F.
    std::vector<Change> changes;
    for (size_t offset = 0; offset < 16; ++offset)
        for (uint8_t value : {0x00, 0x01, 0x02, 0x03, 0x0F, 0x10, 0x11, 0x1F, 0x20, 0x40, 0xFF})
            changes.push_back({offset, value});
    for (size_t offset : {16u, 17u, 18u, 19u, 2068u, 2069u, 2070u, 2071u})
        for (uint8_t value : {0x00, 0x10, 0x20, 0x40, 0x41, 0xFF}) changes.push_back({offset, value});
    std::vector<Bytes> variants;
    for (const Change &change : changes) {
        Bytes changed = record_;
        changed[change.Offset] = change.Value;
        variants.push_back(changed);
    }
    // Cuts at and around the layout's borders: the header ends at 16, the first feature header at
    // 20, the first code at 2068 and the second feature header at 2072. The empty variant may even
    // have a null data pointer; reader and matcher get the same one.
    for (size_t size : {0u, 15u, 16u, 20u, 2067u, 2071u, 2072u, 2327u})
        variants.emplace_back(record_.begin(), record_.begin() + static_cast<std::ptrdiff_t>(size));
    Bytes longer = record_;
    longer.push_back(0x5A);
    variants.push_back(longer);
    Bytes widerHeader = record_;  // header size 17: the features one byte on
    widerHeader[6] = 17;
    // The extra byte sits between header and features and moves everything after it by one, so
    // reading at the usual offsets would give wrong codes.
    widerHeader.insert(widerHeader.begin() + 16, 0xA5);
    variants.push_back(widerHeader);

    ASSERT_EQ(Set<KInt32>(KEM_PARAMETER_MATCHING_THRESHOLD, 0), 0);
    // One identification serves all variants, so a variant that fails must not end it or disturb
    // the probe for those that follow.
    ASSERT_EQ(Start(record_), 0);
    for (size_t v = 0; v < variants.size(); ++v) {
        SCOPED_TRACE("variant " + std::to_string(v));
        const Bytes &variant = variants[v];
        HKObject read = nullptr;
        // The public reader sets the expectation: its result code for records it refuses, its
        // features for those it accepts.
        const KResult expected = KERecordCreateFromMemory(variant.data(), variant.size(), 0, nullptr, &read);
        KInt32 score = -1;
        const KResult result = Next(variant, &score);
        // A failed read gives no object, so this branch skips the free at the end of the loop.
        if (expected < 0) {
            EXPECT_EQ(result, expected);
            continue;
        }
        const KERecord *pRead = reinterpret_cast<const KERecord *>(read);
        // A product type below 256 marks a record of the older algorithm, which this matcher
        // refuses against record_ by default.
        if (pRead->CbeffProductType < 256) {
            EXPECT_EQ(result, KE_Failed);
        } else if (pRead->Features.Count != 2) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(score, 0);
        } else {
            const KEFeature *features = K_LIST_ITEMS(pRead->Features, const KEFeature);
            IrisCodes codes;
            // New IrisCodes already have their full sizes, which give the number of bytes to copy.
            // The copies go into a record of the usual layout, whose score is the one the variant
            // must reach.
            codes.Full.assign(features[0].Data, features[0].Data + codes.Full.size());
            codes.Half.assign(features[1].Data, features[1].Data + codes.Half.size());
            Bytes stored = ktest::StoredIrisRecord(codes);
            KInt32 reference = -1;
            ASSERT_EQ(Next(stored, &reference), 0);
            EXPECT_EQ(result, 0);
            EXPECT_EQ(score, reference);
        }
        KObjectFree(read);
    }
    EXPECT_EQ(KEMatcherIdentifyEnd(matcher_), 0);
}

TEST_F(EMatcherTest, VerifyEndsTheIdentificationWhateverHappens) {
    KEMatchingDetails *pDetails = nullptr;
    KInt32 score = -1;
    ASSERT_EQ(KEMatcherVerify(matcher_, record_.data(), record_.size(), record_.data(), record_.size(), &pDetails,
                              &score),
              0);
    ASSERT_NE(pDetails, nullptr);
    EXPECT_EQ(pDetails->Score, kSelfMatchScore);
    EXPECT_EQ(score, kSelfMatchScore);
    KEMatchingDetailsFree(pDetails);
    // A refused end is how these tests see that the matcher is idle: Verify starts, compares and
    // ends in one call.
    EXPECT_EQ(KEMatcherIdentifyEnd(matcher_), KE_InvalidOperation);

    // A failing next: the details are freed and nothing is handed out.
    pDetails = nullptr;
    Bytes truncated(record_.begin(), record_.end() - 1);
    EXPECT_EQ(KEMatcherVerify(matcher_, record_.data(), record_.size(), truncated.data(), truncated.size(), &pDetails,
                              &score),
              KE_EndOfStream);
    // Start already succeeded in this call and only the comparison failed, so the null pointer
    // shows that the details made on the way were not passed on.
    EXPECT_EQ(pDetails, nullptr);
    EXPECT_EQ(KEMatcherIdentifyEnd(matcher_), KE_InvalidOperation);

    // On a started matcher: -7, kept in the error record, and idle afterwards.
    ASSERT_EQ(Start(record_), 0);
    EXPECT_TRUE(ktest::IsFailure(
        KEMatcherVerify(matcher_, record_.data(), record_.size(), record_.data(), record_.size(), nullptr, &score),
        KE_InvalidOperation, kInvalidOperation));
    EXPECT_EQ(KEMatcherIdentifyEnd(matcher_), KE_InvalidOperation);
}

TEST_F(EMatcherTest, ChecksHandlesAndArguments) {
    HKObject hRecord = nullptr;
    // A valid object of another type, to tell the type check of a handle apart from the null
    // check.
    ASSERT_EQ(KERecordCreate(1, 1, 0, &hRecord), 0);
    KInt32 score = 0;
    EXPECT_TRUE(ktest::IsFailure(KEMatcherCreate(nullptr), KE_ArgumentNull, L"pHMatcher is NULL", L"pHMatcher"));
    EXPECT_TRUE(ktest::IsFailure(KEMatcherIdentifyStart(nullptr, record_.data(), record_.size(), nullptr),
                                 KE_ArgumentNull, L"hMatcher is NULL", L"hMatcher"));
    EXPECT_TRUE(ktest::IsFailure(KEMatcherIdentifyStart(hRecord, record_.data(), record_.size(), nullptr),
                                 KE_Argument, L"hMatcher type is not the one that is expected", L"hMatcher"));
    EXPECT_TRUE(ktest::IsFailure(KEMatcherIdentifyNext(hRecord, record_.data(), record_.size(), nullptr, &score),
                                 KE_Argument, L"hMatcher type is not the one that is expected", L"hMatcher"));
    EXPECT_TRUE(ktest::IsFailure(KEMatcherIdentifyEnd(nullptr), KE_ArgumentNull, L"hMatcher is NULL", L"hMatcher"));
    EXPECT_TRUE(ktest::IsFailure(
        KEMatcherVerify(hRecord, record_.data(), record_.size(), record_.data(), record_.size(), nullptr, &score),
        KE_Argument, L"hMatcher type is not the one that is expected", L"hMatcher"));
    // Started first, so that the missing score pointer is the only thing wrong with the next call.
    // The end below then shows that the failed step kept the identification.
    ASSERT_EQ(Start(record_), 0);
    EXPECT_TRUE(ktest::IsFailure(KEMatcherIdentifyNext(matcher_, record_.data(), record_.size(), nullptr, nullptr),
                                 KE_ArgumentNull, L"pScore is NULL", L"pScore"));
    EXPECT_EQ(KEMatcherIdentifyEnd(matcher_), 0);
    KObjectFree(hRecord);
}

// Every allocation of creation, start and a change of the step count may
// fail: the call returns -4, leaves nothing behind, and the matcher keeps
// working with what it had.
TEST_F(EMatcherTest, AllocationFailuresAreCleanedUp) {
    HKObject other = nullptr;
    int needed = ktest::ForEachAllocationFailure([&] { return KEMatcherCreate(&other); }, [&] { KObjectFree(other); });
    // More than three, so a helper that made no allocation fail could not pass unnoticed.
    EXPECT_GT(needed, 3);

    KEMatchingDetails *pDetails = nullptr;
    ktest::ForEachAllocationFailure(
        [&] { return KEMatcherIdentifyStart(matcher_, record_.data(), record_.size(), &pDetails); },
        [&] {
            // The end must succeed and bring the matcher back to idle; a matcher left started
            // would refuse any further start, whatever the allocations did.
            EXPECT_EQ(KEMatcherIdentifyEnd(matcher_), 0);
            KEMatchingDetailsFree(pDetails);
        });

    // A failed change of the step count keeps the old buffers and value.
    ktest::ForEachAllocationFailure([&] {
        KResult result = Set<KUInt8>(KEM_PARAMETER_MAXIMAL_ROTATION, 60);
        if (result < 0) {
            EXPECT_EQ(Get<KUInt8>(KEM_PARAMETER_MAXIMAL_ROTATION), 10);
            // A turn of 4 half-code samples is the farthest that the old setting of 10 reaches, so
            // the full score shows that the old buffers are complete, not just that the old number
            // is reported.
            EXPECT_EQ(Verify(record_, ktest::StoredIrisRecord(ktest::TurnIrisCodes(eye_, 4))), kSelfMatchScore);
        }
        return result;
    });
    EXPECT_EQ(Get<KUInt8>(KEM_PARAMETER_MAXIMAL_ROTATION), 60);
    // 25 half-code samples are beyond the reach of 10 but within that of 60, so the new buffers
    // are really in use.
    EXPECT_EQ(Verify(record_, ktest::StoredIrisRecord(ktest::TurnIrisCodes(eye_, 25))), kSelfMatchScore);
}

// ---- parameters ----------------------------------------------------------

TEST_F(EMatcherTest, DefaultParameters) {
    EXPECT_EQ(Get<KBool>(KEM_PARAMETER_NORMALIZATION_USE), KTrue);
    EXPECT_EQ(Get<KInt32>(KEM_PARAMETER_MATCHING_THRESHOLD), 48);
    EXPECT_EQ(Get<KBool>(KEM_PARAMETER_MATCH_WITH_IVOREL20_RECORDS), KFalse);
    EXPECT_EQ(Get<KInt32>(KEM_PARAMETER_MATCHING_SPEED), kmsLow);
    EXPECT_EQ(Get<KUInt8>(KEM_PARAMETER_MAXIMAL_ROTATION), 10);
    // The root lists the parameters in this order.
    const KUInt16 order[] = {10200, 10000, 10300, 10001, 10002};
    KInt32 count = 0;
    ASSERT_EQ(KObjectGetParameterW(matcher_, K_PARAMETER_ID(kpcChildCount, 0, 0), &count), 0);
    ASSERT_EQ(count, 5);
    for (int i = 0; i < 5; ++i) {
        KUInt16 id = 0;
        ASSERT_EQ(KObjectGetParameterW(matcher_, K_PARAMETER_ID(kpcChildId, i, 0), &id), 0);
        EXPECT_EQ(id, order[i]);
    }
    wchar_t name[32] = {};
    // Index 1 picks the second standard value of the speed parameter. The call gives a positive
    // result for a string, so the check is for more than 0 and not for 0 as elsewhere.
    ASSERT_GT(KObjectGetParameterW(matcher_, K_PARAMETER_ID(kpcStandardValueName, 1, KEM_PARAMETER_MATCHING_SPEED),
                                   name),
              0);
    EXPECT_STREQ(name, L"Medium");
}

TEST_F(EMatcherTest, MaximalRotationIsKeptAsRotationSteps) {
    // The value is kept as a number of steps, so reading it back can give another one. The pairs
    // fit halving, limiting to 1 to 63 and doubling: 11 gives 5 and reads 10, 0 gives 1 and reads
    // 2, 128 is limited to 63 and reads 126.
    const struct {
        KUInt8 Set;
        KUInt8 ReadBack;
    } cases[] = {{0, 2}, {1, 2}, {2, 2}, {11, 10}, {64, 64}, {127, 126}, {128, 126}};
    for (const auto &c : cases) {
        EXPECT_EQ(Set<KUInt8>(KEM_PARAMETER_MAXIMAL_ROTATION, c.Set), 0);
        EXPECT_EQ(Get<KUInt8>(KEM_PARAMETER_MAXIMAL_ROTATION), c.ReadBack) << int(c.Set);
    }
    // 129 is the first value refused. The refusal leaves the 126 of the last case in place.
    EXPECT_TRUE(ktest::IsFailure(Set<KUInt8>(KEM_PARAMETER_MAXIMAL_ROTATION, 129), KE_ArgumentOutOfRange,
                                 L"pValue is out of range", L"pValue"));
    EXPECT_EQ(Get<KUInt8>(KEM_PARAMETER_MAXIMAL_ROTATION), 126);
    // Every step count still matches a record with itself.
    for (KUInt8 rotation : {0, 10, 50, 128}) {
        ASSERT_EQ(Set<KUInt8>(KEM_PARAMETER_MAXIMAL_ROTATION, rotation), 0);
        EXPECT_EQ(Verify(record_, record_), kSelfMatchScore) << int(rotation);
    }
}

TEST_F(EMatcherTest, MatchingSpeedTakesOnlyItsStandardValues) {
    for (KInt32 speed : {kmsMedium, kmsHigh, kmsLow}) {
        EXPECT_EQ(Set<KInt32>(KEM_PARAMETER_MATCHING_SPEED, speed), 0);
        EXPECT_EQ(Get<KInt32>(KEM_PARAMETER_MATCHING_SPEED), speed);
    }
    // 1 lies in the range of an int but is not one of the three speeds, so the list of standard
    // values refuses it. The threshold has a minimum instead and fails with another code.
    EXPECT_TRUE(ktest::IsFailure(Set<KInt32>(KEM_PARAMETER_MATCHING_SPEED, 1), KE_Argument,
                                 L"Value pValue points to is not in parameter standard values list"));
    EXPECT_TRUE(ktest::IsFailure(Set<KInt32>(KEM_PARAMETER_MATCHING_THRESHOLD, -1), KE_ArgumentOutOfRange,
                                 L"Value pValue points to is less than minimal parameter value"));
}

TEST_F(EMatcherTest, ParametersAreReadOnlyWhileStarted) {
    // Medium differs from the default, so the reads below can tell a kept value from a reset one.
    ASSERT_EQ(Set<KInt32>(KEM_PARAMETER_MATCHING_SPEED, kmsMedium), 0);
    ASSERT_EQ(Start(record_), 0);
    EXPECT_TRUE(ktest::IsFailure(Set<KInt32>(KEM_PARAMETER_MATCHING_SPEED, kmsHigh), KE_InvalidOperation,
                                 kInvalidOperation));
    EXPECT_EQ(Set<KUInt8>(KEM_PARAMETER_MAXIMAL_ROTATION, 20), KE_InvalidOperation);
    EXPECT_EQ(Set<KInt32>(KEM_PARAMETER_MATCHING_THRESHOLD, 10), KE_InvalidOperation);
    EXPECT_EQ(Get<KInt32>(KEM_PARAMETER_MATCHING_SPEED), kmsMedium);
    EXPECT_EQ(Get<KUInt8>(KEM_PARAMETER_MAXIMAL_ROTATION), 10);

    // Copying into a started matcher is refused; copying out of it works.
    HKObject other = nullptr;
    ASSERT_EQ(KEMatcherCreate(&other), 0);
    // The first argument is the destination. Here it is the started matcher, which may not change;
    // in the next call it is only read.
    EXPECT_EQ(KObjectCopyParameters(matcher_, other), KE_InvalidOperation);
    EXPECT_EQ(KObjectCopyParameters(other, matcher_), 0);
    KInt32 speed = 0;
    EXPECT_EQ(KObjectGetParameterW(other, KEM_PARAMETER_MATCHING_SPEED, &speed), 0);
    EXPECT_EQ(speed, kmsMedium);

    // A reset ends the identification.
    EXPECT_EQ(KObjectResetParameters(matcher_), 0);
    KInt32 score = 0;
    EXPECT_EQ(Next(record_, &score), KE_InvalidOperation);
    EXPECT_EQ(Get<KInt32>(KEM_PARAMETER_MATCHING_SPEED), kmsLow);
    KObjectFree(other);
}

TEST_F(EMatcherTest, CopyParametersCarriesEveryValue) {
    HKObject source = nullptr;
    ASSERT_EQ(KEMatcherCreate(&source), 0);
    // All five values differ from the defaults, so a parameter left out of the copy would still
    // read as its default and fail its check.
    KBool no = KFalse, yes = KTrue;
    KInt32 threshold = 7, speed = kmsHigh;
    KUInt8 rotation = 40;
    ASSERT_EQ(KObjectSetParameterW(source, KEM_PARAMETER_NORMALIZATION_USE, &no), 0);
    ASSERT_EQ(KObjectSetParameterW(source, KEM_PARAMETER_MATCHING_THRESHOLD, &threshold), 0);
    ASSERT_EQ(KObjectSetParameterW(source, KEM_PARAMETER_MATCH_WITH_IVOREL20_RECORDS, &yes), 0);
    ASSERT_EQ(KObjectSetParameterW(source, KEM_PARAMETER_MATCHING_SPEED, &speed), 0);
    ASSERT_EQ(KObjectSetParameterW(source, KEM_PARAMETER_MAXIMAL_ROTATION, &rotation), 0);
    ASSERT_EQ(KObjectCopyParameters(matcher_, source), 0);
    EXPECT_EQ(Get<KBool>(KEM_PARAMETER_NORMALIZATION_USE), KFalse);
    EXPECT_EQ(Get<KInt32>(KEM_PARAMETER_MATCHING_THRESHOLD), 7);
    EXPECT_EQ(Get<KBool>(KEM_PARAMETER_MATCH_WITH_IVOREL20_RECORDS), KTrue);
    EXPECT_EQ(Get<KInt32>(KEM_PARAMETER_MATCHING_SPEED), kmsHigh);
    EXPECT_EQ(Get<KUInt8>(KEM_PARAMETER_MAXIMAL_ROTATION), 40);
    // A code turned by 30 samples is found with the copied step count.
    IrisCodes turned = ktest::TurnIrisCodes(eye_, 15);
    EXPECT_GT(Verify(record_, ktest::StoredIrisRecord(turned)), 48);
    KObjectFree(source);
}

// ---- scores ----------------------------------------------------------------

TEST_F(EMatcherTest, SelfMatchScoresAtEverySpeed) {
    for (KInt32 speed : {kmsLow, kmsMedium, kmsHigh}) {
        ASSERT_EQ(Set<KInt32>(KEM_PARAMETER_MATCHING_SPEED, speed), 0);
        EXPECT_EQ(Verify(record_, record_), kSelfMatchScore) << speed;
    }
    // Without normalization the score is 2.5 x raw + 550, rounded.
    ASSERT_EQ(Set<KBool>(KEM_PARAMETER_NORMALIZATION_USE, KFalse), 0);
    KInt32 stretched = Verify(record_, record_);
    using namespace Vantor::Internal;
    EXPECT_EQ(stretched, KEIrisFinalScore(KEIrisFineRaw(3145728), false));
    // 2.5 * 3235 + 550 is 8637.5. The self-match score is itself rounded, which can shift the
    // result by 1.25, and the final rounding adds up to 0.5, so a tolerance of 2 is enough.
    EXPECT_NEAR(stretched, 2.5 * kSelfMatchScore + 550, 2);
}

// The S of a self-match through every stage: 49152 coarse, 3145728 fine and
// re-aligned, and the score they give.
TEST(EMatcherScoreTest, SelfMatchStages) {
    using namespace Vantor::Internal;
    KECoarseWinner winner{};
    // Any rotation above 0 marks a winner. The counts are those of a self-match: 128 in A1 and
    // half of that, as by chance, in A0 and A2.
    winner.Rotation = 1;
    for (int ci = 0; ci < kIrisColumnCount; ++ci) winner.A0[ci] = 64, winner.A1[ci] = 128, winner.A2[ci] = 64;
    int states[kIrisColumnCount];
    EXPECT_EQ(KEIrisCoarsePath(winner, states), 49152u);
    EXPECT_EQ(KEIrisCoarsePathSum(winner), 49152u);
    // State 1 in every column is the path that stays on A1, with no ring moved.
    for (int state : states) EXPECT_EQ(state, 1);
    // Penalty512(1024) is 262144, which is 512 * 512; twelve of them make 3145728, 64 times the
    // coarse value of 49152.
    EXPECT_EQ(12 * Penalty512(1024), 3145728u);
    EXPECT_EQ(KEIrisFinalScore(KEIrisFineRaw(3145728), true), kSelfMatchScore);
    // Scores round half away from zero and stay inside int32.
    EXPECT_EQ(KEIrisFinalScore(2.5f, true), 3);
    EXPECT_EQ(KEIrisFinalScore(-2.5f, true), -3);
    // Converting a float outside the int32 range is undefined in C++, so the score has to be
    // limited before the conversion.
    EXPECT_EQ(KEIrisFinalScore(1e12f, true), INT32_MAX);
    EXPECT_EQ(KEIrisFinalScore(-1e12f, true), INT32_MIN);
}

TEST_F(EMatcherTest, RotationSearchRecoversTurnedCodes) {
    // Default MaximalRotation 10: coarse turns up to 4 half-code samples,
    // then up to 2 full-code samples more.
    for (int halfSamples = -4; halfSamples <= 4; ++halfSamples)
        for (bool extra : {false, true}) {
            // All 18 combinations of turn and extra sample must reach the full self-match score,
            // so the search has to find the exact alignment and not just one close to it.
            Bytes turned = ktest::StoredIrisRecord(ktest::TurnIrisCodes(eye_, halfSamples, extra));
            EXPECT_EQ(Verify(record_, turned), kSelfMatchScore) << halfSamples << " " << extra;
        }
    // 24 samples are out of reach, until MaximalRotation allows them.
    Bytes far = ktest::StoredIrisRecord(ktest::TurnIrisCodes(eye_, 12));
    EXPECT_EQ(Verify(record_, far), 0);
    // 26 gives 13 rotation steps, which reach 12 half-code samples either way: just enough for the
    // 24 full-code samples of this record.
    ASSERT_EQ(Set<KUInt8>(KEM_PARAMETER_MAXIMAL_ROTATION, 26), 0);
    EXPECT_EQ(Verify(record_, far), kSelfMatchScore);
}

TEST_F(EMatcherTest, OneRotationStepSearchesTheUnturnedHalfCode) {
    ASSERT_EQ(Set<KUInt8>(KEM_PARAMETER_MAXIMAL_ROTATION, 1), 0);
    // Only the full code turned: the fine search reaches 2 samples, not 3.
    auto fullTurned = [this](int samples) {
        IrisCodes codes = eye_;
        // A full-code sample takes two bits, hence the factor 2. The half code stays unturned, so
        // the coarse search still succeeds and the result depends on the fine search alone.
        codes.Full = ktest::TurnRows(eye_.Full, ktest::kFullCodeWidth, 2 * samples);
        return ktest::StoredIrisRecord(codes);
    };
    EXPECT_EQ(Verify(record_, fullTurned(2)), kSelfMatchScore);
    EXPECT_EQ(Verify(record_, fullTurned(-2)), kSelfMatchScore);
    // At 3 samples the nearest searched position is still one sample off, so the score falls below
    // 1617 although the codes come from the same eye.
    EXPECT_LT(Verify(record_, fullTurned(3)), kSelfMatchScore / 2);
    // A half code turned by one sample is not searched.
    EXPECT_EQ(Verify(record_, ktest::StoredIrisRecord(ktest::TurnIrisCodes(eye_, 1))), 0);
}

// Low speed aligns the rings column by column; Medium keeps them aligned, so
// a capture whose rings moved by one row is lost there.
TEST_F(EMatcherTest, LowSpeedFollowsMovedRings) {
    IrisCodes moved = eye_;
    // The shift changes its argument in place, so it works on the copy and eye_ stays as the
    // fixture built it.
    ktest::ShiftRingsOut(moved, 3);
    Bytes capture = ktest::StoredIrisRecord(moved);
    KInt32 low = Verify(record_, capture);
    // Well above an impostor but not held to the self-match score, since moved rings no longer
    // cover the probe completely.
    EXPECT_GT(low, 1000);
    ASSERT_EQ(Set<KInt32>(KEM_PARAMETER_MATCHING_SPEED, kmsMedium), 0);
    EXPECT_EQ(Verify(record_, capture), 0);
}

TEST_F(EMatcherTest, ScoresBelowTheThresholdReadZero) {
    Bytes capture = ktest::StoredIrisRecord(ktest::GenuineCapture(eye_, 2, 0.3, 11));
    KInt32 score = Verify(record_, capture);
    ASSERT_GT(score, 48);
    // A score equal to the threshold passes and one below it reads 0, so the two calls that follow
    // pin the limit from both sides.
    ASSERT_EQ(Set<KInt32>(KEM_PARAMETER_MATCHING_THRESHOLD, score), 0);
    EXPECT_EQ(Verify(record_, capture), score);
    ASSERT_EQ(Set<KInt32>(KEM_PARAMETER_MATCHING_THRESHOLD, score + 1), 0);
    EXPECT_EQ(Verify(record_, capture), 0);

    // Threshold 0: impostor scores are negative and still read 0; without
    // normalization they are positive and pass.
    Bytes impostor = ktest::StoredIrisRecord(ktest::RandomIrisCodes(5));
    ASSERT_EQ(Set<KInt32>(KEM_PARAMETER_MATCHING_THRESHOLD, 0), 0);
    EXPECT_EQ(Verify(record_, impostor), 0);
    ASSERT_EQ(Set<KBool>(KEM_PARAMETER_NORMALIZATION_USE, KFalse), 0);
    KInt32 stretched = Verify(record_, impostor);
    // Without normalization the score is 2.5 times the normalized one plus 550, so values between
    // 400 and 550 belong to normalized scores between -60 and 0: the impostor is below zero before
    // the stretch.
    EXPECT_GT(stretched, 400);
    EXPECT_LT(stretched, 550);
}

TEST_F(EMatcherTest, RecordsOfTheOlderAlgorithm) {
    // 0x00FF is 255, the last product type below 256 and so the last one taken as older; 0x0302 is
    // 770 and counts as current. Both records hold the same codes as record_, so only the type can
    // change the result.
    Bytes older = ktest::StoredIrisRecord(eye_, 0x00FF);
    Bytes other = ktest::StoredIrisRecord(eye_, 0x0302);
    KInt32 score = -1;
    EXPECT_TRUE(ktest::IsFailure(
        KEMatcherVerify(matcher_, record_.data(), record_.size(), older.data(), older.size(), nullptr, &score),
        KE_Failed, L"Cannot match with template which was generated by Ivorel 2.0"));
    // The refusal holds in both directions, with the older record as gallery or as probe. Two
    // older records do match each other: only the mix is refused until the parameter allows it.
    EXPECT_EQ(KEMatcherVerify(matcher_, older.data(), older.size(), record_.data(), record_.size(), nullptr, &score),
              KE_Failed);
    EXPECT_EQ(Verify(older, older), kSelfMatchScore);
    EXPECT_EQ(Verify(record_, other), kSelfMatchScore);
    ASSERT_EQ(Set<KBool>(KEM_PARAMETER_MATCH_WITH_IVOREL20_RECORDS, KTrue), 0);
    EXPECT_EQ(Verify(record_, older), kSelfMatchScore);
}

TEST_F(EMatcherTest, RecordsWithoutIrisCodesScoreZero) {
    Bytes empty = ktest::StoredIrisRecord(nullptr);
    // With these two settings even an impostor scores over 400, so a 0 below means that no codes
    // were compared, not that a low score was cut off.
    ASSERT_EQ(Set<KInt32>(KEM_PARAMETER_MATCHING_THRESHOLD, 0), 0);
    ASSERT_EQ(Set<KBool>(KEM_PARAMETER_NORMALIZATION_USE, KFalse), 0);
    EXPECT_EQ(Verify(record_, empty), 0);
    EXPECT_EQ(Verify(empty, record_), 0);
    EXPECT_EQ(Verify(empty, empty), 0);
}

// Genuine captures of 200 synthetic eyes against impostor captures: the two
// score distributions do not meet, and the default threshold separates them.
TEST(EMatcherDistributionTest, GenuinePairsScoreFarAboveImpostorPairs) {
    using namespace Vantor::Internal;
    constexpr int kEyes = 200;
    KEIrisEngine engine;
    // Five steps are what the default MaximalRotation of 10 gives, so the scores are those of a
    // matcher with default settings, before the threshold.
    ASSERT_EQ(engine.SetSteps(5), 0);
    engine.SetKernels(KEIrisKernelsFor(KBitBestPath()));
    const KEIrisSettings settings = {1, 1024, 65536, true, INT_MIN};  // Low speed, scores as they are
    std::vector<IrisCodes> eyes;
    for (int e = 0; e < kEyes; ++e) eyes.push_back(ktest::RandomIrisCodes(1000 + e));
    std::vector<KInt32> genuine, impostor;
    ktest::CodeRandom random(99);
    for (int e = 0; e < kEyes; ++e) {
        const IrisCodes &eye = eyes[e];
        engine.SetProbe(eye.Full.data(), eye.Half.data());
        int turn = static_cast<int>(random.Next() % 9) - 4;
        double noise = 0.15 + 0.15 * random.Uniform();
        IrisCodes capture = ktest::GenuineCapture(eye, turn, noise, 5000 + e, e % 4 == 0);
        genuine.push_back(engine.Compare(capture.Full.data(), capture.Half.data(), settings));
        for (int k = 1; k <= 5; ++k) {
            // The offsets 37, 74, 111, 148 and 185 are no multiples of 200, so an eye is never
            // paired with itself and meets five different others. For eye 190 and k = 1 the index
            // is 227 % 200 = 27.
            const IrisCodes &other = eyes[(e + 37 * k) % kEyes];
            // e * 5 + k gives each impostor capture its own seed, 7001 to 8000, apart from the
            // 5000 to 5199 of the genuine ones. Turn and noise are shared with the genuine
            // capture, so only the eye differs.
            IrisCodes otherCapture = ktest::GenuineCapture(other, turn, noise, 7000 + e * 5 + k);
            impostor.push_back(engine.Compare(otherCapture.Full.data(), otherCapture.Half.data(), settings));
        }
    }
    std::sort(genuine.begin(), genuine.end());
    std::sort(impostor.begin(), impostor.end());
    // Needs a sorted vector that is not empty: the first and last entries are minimum and maximum,
    // and the percentiles are plain indices. For the 200 genuine scores these are 2, 100 and 198,
    // for the 1000 impostor scores 10, 500 and 990.
    auto summary = [](const char *name, const std::vector<KInt32> &v) {
        std::printf("%s (%zu pairs): min %d, 1%% %d, median %d, 99%% %d, max %d\n", name, v.size(), v.front(),
                    v[v.size() / 100], v[v.size() / 2], v[v.size() * 99 / 100], v.back());
    };
    summary("genuine", genuine);
    summary("impostor", impostor);
    EXPECT_GT(genuine.front(), 48);
    EXPECT_LT(impostor.back(), 48);
    // The two checks above would also accept scores just on either side of 48; this one demands a
    // gap of more than 100 between the worst genuine and the best impostor pair.
    EXPECT_GT(genuine.front(), impostor.back() + 100);
}

}  // namespace

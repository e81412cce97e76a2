// The iris and face template matchers and the face record matcher: scores
// of stored templates and bare records, the per-record bests and their
// combination, eye positions, early stops, details, and part 1 (the record
// matcher's parameters).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "KCore.h"
#include "KEMatcher.h"
#include "KLMatcher.h"
#include "KLMatcherObject.hpp"
#include "KParameter.h"
#include "KTemplates.h"
#include "KesMatcher.h"
#include "KesTemplateScore.hpp"
#include "KlsMatcher.h"
#include "fault_injection.hpp"
#include "last_error.hpp"
#include "template_fixtures.hpp"

namespace {

using ktest::Bytes;
using ktest::TemplateKind;

// The score of a random iris record against a record of the same codes, when their eye positions
// allow the comparison.
constexpr KInt32 kSelfMatchScore = 3235;

// Byte 11 of a stored iris record holds the eye position. The tests use 0, 1 and 2 as valid values
// and 7 as one that must be refused.
Bytes IrisRecord(const ktest::IrisCodes &codes, uint8_t position) {
    Bytes bytes = ktest::StoredIrisRecord(codes);
    bytes[11] = position;
    return bytes;
}

// gtest builds a new fixture for each test, so parameters set in one test do not reach the next.
// The two sets of codes come from different seeds and stand for two unrelated eyes.
class IrisTemplateMatcherTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(KesMatcherCreate(&matcher_), 0); }
    void TearDown() override { KObjectFree(matcher_); }
    KInt32 Verify(const Bytes &a, const Bytes &b, KesMatchingDetails **ppDetails = nullptr) {
        // The score starts at -1, so a call that fails without writing a score cannot be taken for
        // a match score of 0.
        KInt32 score = -1;
        EXPECT_EQ(KesMatcherVerify(matcher_, a.data(), a.size(), b.data(), b.size(), ppDetails, &score), 0);
        return score;
    }
    HKObject matcher_ = nullptr;
    ktest::IrisCodes eye_ = ktest::RandomIrisCodes(42);
    ktest::IrisCodes other_ = ktest::RandomIrisCodes(77);
};

TEST_F(IrisTemplateMatcherTest, OnePairScoresAsTheRecordPair) {
    const Bytes probe = IrisRecord(eye_, 1);
    const Bytes gallery = IrisRecord(ktest::GenuineCapture(eye_, 2, 0.25, 5), 1);
    HKObject hRecordMatcher = nullptr;
    ASSERT_EQ(KEMatcherCreate(&hRecordMatcher), 0);
    KInt32 pairScore = -1;
    ASSERT_EQ(KEMatcherVerify(hRecordMatcher, probe.data(), probe.size(), gallery.data(), gallery.size(), nullptr,
                              &pairScore),
              0);
    KObjectFree(hRecordMatcher);
    // The template matcher has a default threshold of 48. A lower pair score would come back from
    // it as 0, and the equalities below would fail for that reason alone.
    ASSERT_GT(pairScore, 48);
    // Bare records and templates of one record alike.
    EXPECT_EQ(Verify(probe, gallery), pairScore);
    EXPECT_EQ(Verify(ktest::StoredTemplate(TemplateKind::Iris, {probe}),
                     ktest::StoredTemplate(TemplateKind::Iris, {gallery})),
              pairScore);
    // Both records have position 1, so the 0 comes from the codes and not from the position rule.
    EXPECT_EQ(Verify(probe, IrisRecord(other_, 1)), 0);
}

TEST(IrisTemplateScoreTest, MeanWithTheMultiRecordFactorIn64Bits) {
    using Vantor::Internal::KesTemplateScore;
    // With more than one record the mean is multiplied by 1.55 and rounded: 100 / 2 = 50, then
    // 77.5, which gives 78. In integers this is (2 x 100 x 1550 + 2000) / 4000. A single record
    // keeps its score, and a count of 0 gives 0 without a division.
    EXPECT_EQ(KesTemplateScore(40 + 60, 2), 78);
    EXPECT_EQ(KesTemplateScore(3235, 1), 3235);
    EXPECT_EQ(KesTemplateScore(0, 3), 0);
    EXPECT_EQ(KesTemplateScore(0, 0), 0);
    // 255 strong records: 2 x sum x 1550 is far above 2^31.
    const int64_t sum = int64_t{255} * kSelfMatchScore;
    // The sum is 824925, so the product is 2557267500, too large for a signed 32-bit integer. The
    // division gives 5014.75, cut to 5014, which is 3235 x 1.55 = 5014.25 rounded.
    EXPECT_EQ(KesTemplateScore(sum, 255), (2 * sum * 1550 + 255000) / 510000);
    EXPECT_EQ(KesTemplateScore(sum, 255), 5014);
}

TEST_F(IrisTemplateMatcherTest, EyePositionsAndPerRecordBests) {
    // Known different positions are never compared; 0 is compatible.
    EXPECT_EQ(Verify(IrisRecord(eye_, 1), IrisRecord(eye_, 2)), 0);
    EXPECT_EQ(Verify(IrisRecord(eye_, 1), IrisRecord(eye_, 0)), kSelfMatchScore);
    // Two probe records, each finding its eye in a gallery of three.
    const Bytes probe = ktest::StoredTemplate(TemplateKind::Iris, {IrisRecord(eye_, 1), IrisRecord(other_, 2)});
    const Bytes gallery = ktest::StoredTemplate(
        TemplateKind::Iris, {IrisRecord(other_, 1), IrisRecord(other_, 2), IrisRecord(eye_, 1)});
    KesMatchingDetails *pDetails = nullptr;
    const KInt32 score = Verify(probe, gallery, &pDetails);
    // Both probe records score 3235, so the mean is 3235 and the factor lifts the result to 5014,
    // above the score of either pair.
    EXPECT_EQ(score, Vantor::Internal::KesTemplateScore(2 * kSelfMatchScore, 2));
    ASSERT_NE(pDetails, nullptr);
    EXPECT_EQ(pDetails->Score, score);
    // There is one entry for each probe record, in probe order, while MatchedIndex counts gallery
    // records. The first probe record passes over two records of the other eye and finds its own
    // at index 2.
    ASSERT_EQ(pDetails->Count, 2);
    EXPECT_EQ(pDetails->Entries[0].Score, kSelfMatchScore);
    EXPECT_EQ(pDetails->Entries[0].MatchedIndex, 2);
    // Gallery record 0 holds the same codes but has position 1, so it must be passed over.
    EXPECT_EQ(pDetails->Entries[1].MatchedIndex, 1);  // position 2 only
    ASSERT_NE(pDetails->Entries[1].Details, nullptr);
    EXPECT_EQ(pDetails->Entries[1].Details->Score, kSelfMatchScore);
    KesMatchingDetailsFree(pDetails);
}

TEST_F(IrisTemplateMatcherTest, MinMatchedIrisCountStopsEarly) {
    // The first probe record finds nothing; the second finds its eye.
    const Bytes probe = ktest::StoredTemplate(TemplateKind::Iris, {IrisRecord(other_, 0), IrisRecord(eye_, 0)});
    const Bytes gallery = IrisRecord(eye_, 0);
    const KInt32 full = Verify(probe, gallery);
    // The record without a match still counts in the divisor: 3235 / 2 x 1.55 = 2507.125, which
    // gives 2507 and not 3235.
    EXPECT_EQ(full, Vantor::Internal::KesTemplateScore(kSelfMatchScore, 2));
    const KInt32 one = 1;
    ASSERT_EQ(KObjectSetParameterW(matcher_, KESM_PARAMETER_MIN_MATCHED_IRIS_COUNT, &one), 0);
    // With the minimum at 1, the match ends after the first probe record because nothing has
    // matched by then. The second record, which would have scored 3235, is not used.
    EXPECT_EQ(Verify(probe, gallery), 0);
    // A first record above the threshold lets the match go on.
    const Bytes reversed = ktest::StoredTemplate(TemplateKind::Iris, {IrisRecord(eye_, 0), IrisRecord(other_, 0)});
    // The same two records in the other order give 2507 again, so the parameter decides whether to
    // go on and does not change how the score is combined.
    EXPECT_EQ(Verify(reversed, gallery), full);
}

TEST_F(IrisTemplateMatcherTest, EmptyProbeAndRefusedItems) {
    const Bytes empty = ktest::StoredTemplate(TemplateKind::Iris, {});
    EXPECT_EQ(Verify(empty, IrisRecord(eye_, 1)), 0);
    KInt32 score = -1;
    Bytes forged = ktest::StoredTemplate(TemplateKind::Iris, {IrisRecord(eye_, 1)});
    // The template has 10 bytes before its first record, and the position is at byte 11 of that
    // record. The gallery is empty, so there is no pair to compare and the refusal must come from
    // checking the probe.
    forged[10 + 11] = 7;  // eye position out of range
    EXPECT_LT(KesMatcherVerify(matcher_, forged.data(), forged.size(), empty.data(), empty.size(), nullptr, &score),
              0);
    const Bytes face = ktest::FaceRecordBytes(1, 16);
    EXPECT_EQ(KesMatcherVerify(matcher_, face.data(), face.size(), face.data(), face.size(), nullptr, &score),
              KE_Format);
}

TEST_F(IrisTemplateMatcherTest, RecordMatcherPart) {
    KInt32 value = -1;
    EXPECT_EQ(KObjectGetParameterWithPartW(matcher_, KESM_PART_RECORD_MATCHER, KEM_PARAMETER_MATCHING_THRESHOLD,
                                           &value),
              0);
    // The inner matcher's threshold reads as 0 and cannot be set. The template matcher has a
    // threshold of its own, 48 by default, which is checked at the end of this test.
    EXPECT_EQ(value, 0);
    value = 10;
    EXPECT_EQ(KObjectSetParameterWithPartW(matcher_, KESM_PART_RECORD_MATCHER, KEM_PARAMETER_MATCHING_THRESHOLD,
                                           &value),
              KE_ParameterReadOnly);
    KBool readOnly = KFalse;
    // The same parameter is asked for its read-only property instead of its value, so a caller can
    // learn this without trying to set it.
    EXPECT_EQ(KObjectGetParameterWithPartW(matcher_, KESM_PART_RECORD_MATCHER,
                                           K_PARAMETER_ID(kpcIsReadOnly, 0, KEM_PARAMETER_MATCHING_THRESHOLD),
                                           &readOnly),
              0);
    EXPECT_EQ(readOnly, KTrue);
    const KInt32 high = kmsHigh;
    // The speed, unlike the threshold, can be changed through the part. It is set to High so that
    // the reset below has something to undo.
    EXPECT_EQ(KObjectSetParameterWithPartW(matcher_, KESM_PART_RECORD_MATCHER, KEM_PARAMETER_MATCHING_SPEED, &high),
              0);
    EXPECT_EQ(KObjectGetParameterWithPartW(matcher_, KESM_PART_RECORD_MATCHER, KEM_PARAMETER_MATCHING_SPEED, &value),
              0);
    EXPECT_EQ(value, kmsHigh);
    // An unknown part number is refused as a bad argument, even with a parameter that exists in
    // part 1.
    EXPECT_EQ(KObjectGetParameterWithPartW(matcher_, 2, KEM_PARAMETER_MATCHING_SPEED, &value), KE_Argument);
    // Reset brings part 1 back as well, threshold still held at 0.
    ASSERT_EQ(KObjectResetParameters(matcher_), 0);
    EXPECT_EQ(KObjectGetParameterWithPartW(matcher_, KESM_PART_RECORD_MATCHER, KEM_PARAMETER_MATCHING_SPEED, &value),
              0);
    EXPECT_EQ(value, kmsLow);
    EXPECT_EQ(KObjectGetParameterWithPartW(matcher_, KESM_PART_RECORD_MATCHER, KEM_PARAMETER_MATCHING_THRESHOLD,
                                           &value),
              0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(KObjectGetParameterW(matcher_, KESM_PARAMETER_MATCHING_THRESHOLD, &value), 0);
    EXPECT_EQ(value, 48);
}

// ---- face record matcher ----------------------------------------------------------

class FaceRecordMatcherTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(KLMatcherCreate(&matcher_), 0); }
    void TearDown() override { KObjectFree(matcher_); }
    // Bare face records go in here, and the score is a double. It starts at -1, outside the range
    // of 0 to 1, to show a call that wrote nothing.
    KDouble Verify(const Bytes &a, const Bytes &b) {
        KDouble score = -1;
        EXPECT_EQ(KLMatcherVerify(matcher_, a.data(), a.size(), b.data(), b.size(), &score), 0);
        return score;
    }
    template <typename T>
    void Set(KUInt32 id, T value) {
        // The value is passed by address with no type, so T must be the parameter's own type. That
        // is why callers write Set<KDouble> or Set<KInt32>. A failed ASSERT here leaves only this
        // function, and the test goes on.
        ASSERT_EQ(KObjectSetParameterW(matcher_, id, &value), 0);
    }
    HKObject matcher_ = nullptr;
    Bytes subrecord_ = ktest::RandomBytes(128, 1);  // 1024 bits
};

TEST_F(FaceRecordMatcherTest, ScoresOfAgreeingBits) {
    // One record on both sides gives a share of 1, which normalises to 3.015 before the cut.
    // Values above 1 are never returned.
    const Bytes record = ktest::FaceRecordOf({subrecord_});
    EXPECT_EQ(Verify(record, record), 1.0);  // (1 - 0.4) x 5 + 0.015, cut to 1
    // Half the bits agree: 0.5 normalises to 0.515, below 0.65.
    EXPECT_EQ(Verify(record, ktest::FaceRecordOf({ktest::FlipFirstBits(subrecord_, 512)})), 0.0);
    // 0.521 of the bits agree: (0.121 x 5) + 0.015 = 0.62 above a threshold of 0.6.
    const Bytes near = ktest::FaceRecordOf({ktest::FlipFirstBits(ktest::RandomBytes(125, 3), 479)});
    // The same size and seed give the same bytes again, so this is the unflipped form of the
    // record above: 1000 bits, of which 1000 - 479 = 521 agree.
    const Bytes nearProbe = ktest::FaceRecordOf({ktest::RandomBytes(125, 3)});
    Set<KDouble>(KLM_PARAMETER_MATCHING_THRESHOLD, 0.6);
    EXPECT_NEAR(Verify(nearProbe, near), 0.62, 1e-12);
    // Without normalisation the share itself, against the threshold mapped back.
    Set<KBool>(KLM_PARAMETER_NORMALIZATION_USE, KFalse);
    // The threshold of 0.6 maps back to (0.6 - 0.015) / 5 + 0.4 = 0.517, which 0.521 passes.
    // Against 0.6 itself the score would be 0.
    EXPECT_NEAR(Verify(nearProbe, near), 0.521, 1e-12);
    // Different sub-record sizes are an error, not a score.
    KDouble score = 5;
    // 64 bytes are 512 bits against the 1024 of the first record. The score variable holds 5
    // beforehand to show that a failed call leaves it alone.
    const Bytes small = ktest::FaceRecordOf({ktest::RandomBytes(64, 2)});
    EXPECT_EQ(KLMatcherVerify(matcher_, record.data(), record.size(), small.data(), small.size(), &score), KE_Failed);
    EXPECT_EQ(score, 5);
}

TEST_F(FaceRecordMatcherTest, LimitsAndEarlyStop) {
    Set<KBool>(KLM_PARAMETER_NORMALIZATION_USE, KFalse);
    const Bytes probe = ktest::FaceRecordOf({ktest::RandomBytes(1250, 9)});  // 10000 bits
    // The first gallery sub-record agrees in 9071 bits and the second in all 10000. The score
    // therefore tells whether the comparison went beyond the first pair.
    const Bytes gallery = ktest::FaceRecordOf(
        {ktest::FlipFirstBits(ktest::RandomBytes(1250, 9), 929), ktest::RandomBytes(1250, 9)});
    EXPECT_EQ(Verify(probe, gallery), 1.0);  // Low: three sub-records, every pair compared
    Set<KInt32>(KLM_PARAMETER_MATCHING_SPEED, kmsHigh);
    EXPECT_DOUBLE_EQ(Verify(probe, gallery), 0.9071);  // High: the first pair alone
    // The speed goes back to Low first, so the 0 that follows comes from the limit alone: with no
    // probe sub-records allowed there is no pair to score.
    Set<KInt32>(KLM_PARAMETER_MATCHING_SPEED, kmsLow);
    Set<KInt32>(KLM_PARAMETER_LIMIT_PROBE_SUBRECORD_COUNT_TO, 0);
    EXPECT_EQ(Verify(probe, gallery), 0.0);
}

TEST_F(FaceRecordMatcherTest, BothCountFormsGiveOneScore) {
    std::vector<Bytes> subrecords;
    // 103 bytes is not a multiple of 4 or 8, so counting in larger blocks leaves a tail that must
    // be counted as well.
    for (int i = 0; i < 5; ++i) subrecords.push_back(ktest::RandomBytes(100 + 3, 20 + i));
    const Bytes probe = ktest::FaceRecordOf({subrecords[0], subrecords[1], subrecords[2], subrecords[3]});
    const Bytes gallery = ktest::FaceRecordOf({subrecords[4], ktest::FlipFirstBits(subrecords[2], 200)});
    // At a threshold of 0 weak scores are not cut to 0, so a difference between the two forms
    // would not be hidden.
    Set<KDouble>(KLM_PARAMETER_MATCHING_THRESHOLD, 0.0);
    ASSERT_EQ(Vantor::Internal::KLMatcherUseBlockForm(matcher_, false), 0);
    const KDouble plain = Verify(probe, gallery);
    ASSERT_EQ(Vantor::Internal::KLMatcherUseBlockForm(matcher_, true), 0);
    // The comparison is exact, with no tolerance: both forms must count the same number of
    // agreeing bits.
    EXPECT_EQ(Verify(probe, gallery), plain);
    // The best pair is probe sub-record 2 with its flipped copy: 624 of 824 bits agree, a share of
    // about 0.757, which normalises to about 1.8 and is cut to 1.
    EXPECT_EQ(plain, 1.0);  // six sub-records: every pair at speed Low
    // Seven sub-records at speed Low: a first pair of fewer than 9072 agreeing
    // bits ends the comparison.
    const Bytes larger = ktest::FaceRecordOf(
        {subrecords[0], subrecords[1], subrecords[2], subrecords[3], ktest::RandomBytes(103, 99)});
    // The matching sub-record is still in the larger probe, so a score below 1 shows that its pair
    // was not reached. Sub-records of 824 bits can never have 9072 agreeing bits, so the first
    // pair ends the comparison here.
    EXPECT_LT(Verify(larger, gallery), 1.0);
}

TEST_F(FaceRecordMatcherTest, ScoreBoundsStayOrdered) {
    Set<KDouble>(KLM_PARAMETER_NORMALIZATION_SCORE_HIGH, 0.3);
    KDouble value = 0;
    ASSERT_EQ(KObjectGetParameterW(matcher_, KLM_PARAMETER_NORMALIZATION_SCORE_HIGH, &value), 0);
    // A high bound below the low bound of 0.4 is accepted but raised to the low bound plus one
    // double epsilon. The two bounds never meet, which keeps the divisor of the normalisation
    // above zero.
    EXPECT_EQ(value, 0.4 + 2.220446049250313e-16);
    Set<KDouble>(KLM_PARAMETER_NORMALIZATION_SCORE_LOW, 0.9);
    ASSERT_EQ(KObjectGetParameterW(matcher_, KLM_PARAMETER_NORMALIZATION_SCORE_LOW, &value), 0);
    // The low bound is held under the high bound in the same way, so 0.9 becomes high minus
    // epsilon. The expected value repeats the same additions in the same order, because the
    // comparison is exact.
    EXPECT_EQ(value, 0.4 + 2.220446049250313e-16 - 2.220446049250313e-16);
    KInt32 speed = -1;
    wchar_t name[16] = {};
    // Index -1 asks for the number of speeds, and index 1 then gives the value and name of the
    // second one.
    EXPECT_EQ(KLMatcherGetMatchingSpeedValues(-1, &speed, nullptr), 2);
    EXPECT_GE(KLMatcherGetMatchingSpeedValues(1, &speed, name), 0);
    EXPECT_EQ(speed, kmsHigh);
    EXPECT_EQ(std::wstring(name), L"High");
}

// ---- face template matcher ------------------------------------------------------------

class FaceTemplateMatcherTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(KlsMatcherCreate(&matcher_), 0); }
    void TearDown() override { KObjectFree(matcher_); }
    HKObject matcher_ = nullptr;
};

TEST_F(FaceTemplateMatcherTest, BestOfAllPairs) {
    std::vector<Bytes> faces;
    // Four different seeds give unrelated faces, so the near copy made below is the one pair that
    // should match well.
    for (int i = 0; i < 4; ++i) faces.push_back(ktest::RandomBytes(128, 50 + i));
    // Probe records 0 and 1; gallery: two strangers, then a near copy of probe record 1.
    const Bytes probe =
        ktest::StoredTemplate(TemplateKind::Face, {ktest::FaceRecordOf({faces[0]}), ktest::FaceRecordOf({faces[1]})});
    const Bytes gallery = ktest::StoredTemplate(
        TemplateKind::Face, {ktest::FaceRecordOf({faces[2]}), ktest::FaceRecordOf({faces[3]}),
                             ktest::FaceRecordOf({ktest::FlipFirstBits(faces[1], 100)})});
    KlsMatchingDetails *pDetails = nullptr;
    KDouble score = -1;
    ASSERT_EQ(KlsMatcherVerify(matcher_, probe.data(), probe.size(), gallery.data(), gallery.size(), &pDetails, &score),
              0);
    ASSERT_NE(pDetails, nullptr);
    EXPECT_EQ(score, 1.0);  // 924 of 1024 bits agree: far above the bounds
    EXPECT_EQ(pDetails->Score, score);
    // This index counts probe records, while the index inside an entry counts gallery records.
    // Together they name the best pair: probe 1 with gallery 2.
    EXPECT_EQ(pDetails->MatchedIndex, 1);
    ASSERT_EQ(pDetails->Count, 2);
    EXPECT_EQ(pDetails->Entries[1].MatchedIndex, 2);
    // The item takes the best pair's score as it is. The iris matcher takes a mean over the probe
    // records instead, so there a weak probe record would lower the result.
    EXPECT_EQ(pDetails->Entries[1].Score, 1.0);
    KlsMatchingDetailsFree(pDetails);
}

TEST_F(FaceTemplateMatcherTest, ThresholdAndEmptyProbe) {
    const Bytes probe = ktest::FaceRecordOf({ktest::RandomBytes(125, 3)});
    const Bytes gallery = ktest::FaceRecordOf({ktest::FlipFirstBits(ktest::RandomBytes(125, 3), 479)});
    KlsMatchingDetails *pDetails = nullptr;
    KDouble score = -1;
    ASSERT_EQ(KlsMatcherVerify(matcher_, probe.data(), probe.size(), gallery.data(), gallery.size(), &pDetails, &score),
              0);
    EXPECT_EQ(score, 0.0);  // 0.62 below 0.625
    EXPECT_EQ(pDetails->MatchedIndex, -1);
    // The entry keeps the pair's score even though the item failed the threshold. Only the total
    // score and its index show that there was no match.
    EXPECT_NEAR(pDetails->Entries[0].Score, 0.62, 1e-12);
    KlsMatchingDetailsFree(pDetails);
    const KDouble threshold = 0.6;
    ASSERT_EQ(KObjectSetParameterW(matcher_, KLSM_PARAMETER_MATCHING_THRESHOLD, &threshold), 0);
    ASSERT_EQ(KlsMatcherVerify(matcher_, probe.data(), probe.size(), gallery.data(), gallery.size(), nullptr, &score),
              0);
    // The same pair passes once the threshold is 0.6, and its score comes back unchanged.
    EXPECT_NEAR(score, 0.62, 1e-12);
    const Bytes empty = ktest::StoredTemplate(TemplateKind::Face, {});
    ASSERT_EQ(KlsMatcherVerify(matcher_, empty.data(), empty.size(), gallery.data(), gallery.size(), nullptr, &score),
              0);
    // The variable still holds 0.62 from the call before, so the 0 must have been written by this
    // one.
    EXPECT_EQ(score, 0.0);
    // A pair of different sub-record sizes fails the whole item.
    const Bytes other = ktest::FaceRecordOf({ktest::RandomBytes(64, 3)});
    // The probe has sub-records of 1000 bits and this gallery 512. The caller gets the error code
    // and not a score of 0, which would look like an ordinary mismatch.
    EXPECT_EQ(KlsMatcherVerify(matcher_, probe.data(), probe.size(), other.data(), other.size(), nullptr, &score),
              KE_Failed);
}

TEST_F(FaceTemplateMatcherTest, RecordMatcherPart) {
    KDouble value = -1;
    EXPECT_EQ(KObjectGetParameterWithPartW(matcher_, KLSM_PART_RECORD_MATCHER, KLM_PARAMETER_MATCHING_THRESHOLD,
                                           &value),
              0);
    // The record matcher must pass on every pair score, however low, so its threshold is fixed at
    // 0. The entry score of 0.62 in ThresholdAndEmptyProbe depends on this.
    EXPECT_EQ(value, 0.0);
    value = 0.5;
    EXPECT_EQ(KObjectSetParameterWithPartW(matcher_, KLSM_PART_RECORD_MATCHER, KLM_PARAMETER_MATCHING_THRESHOLD,
                                           &value),
              KE_ParameterReadOnly);
    EXPECT_EQ(KObjectSetParameterWithPartW(matcher_, 3, KLM_PARAMETER_MATCHING_THRESHOLD, &value), KE_Argument);
    // A part-1 limit reaches the probe record matchers at the next start.
    const KInt32 none = 0;
    ASSERT_EQ(KObjectSetParameterWithPartW(matcher_, KLSM_PART_RECORD_MATCHER,
                                           KLM_PARAMETER_LIMIT_PROBE_SUBRECORD_COUNT_TO, &none),
              0);
    const Bytes record = ktest::FaceRecordOf({ktest::RandomBytes(64, 8)});
    KDouble score = -1;
    ASSERT_EQ(KlsMatcherVerify(matcher_, record.data(), record.size(), record.data(), record.size(), nullptr, &score),
              0);
    // A record against itself would score 1, so the 0 shows that the limit set through the part
    // was in force.
    EXPECT_EQ(score, 0.0);
}

// Every allocation of creation and start may fail: -4, nothing left behind,
// and the matcher idle and usable afterwards.
TEST(TemplateMatcherFaultsTest, AllocationFailuresAreCleanedUp) {
    const Bytes irises = ktest::StoredTemplate(
        TemplateKind::Iris, {ktest::IrisRecordBytes(1), ktest::IrisRecordBytes(2)});
    const Bytes faces = ktest::StoredTemplate(
        TemplateKind::Face, {ktest::FaceRecordBytes(2, 32, 1), ktest::FaceRecordBytes(1, 32, 2)});
    HKObject hIris = nullptr, hFace = nullptr;
    // The second callback undoes a creation that succeeded. The handles are freed by then, so both
    // matchers are created again for the tests of starting.
    ktest::ForEachAllocationFailure([&] { return KesMatcherCreate(&hIris); }, [&] { KObjectFree(hIris); });
    ktest::ForEachAllocationFailure([&] { return KlsMatcherCreate(&hFace); }, [&] { KObjectFree(hFace); });
    ASSERT_EQ(KesMatcherCreate(&hIris), 0);
    ASSERT_EQ(KlsMatcherCreate(&hFace), 0);
    KesMatchingDetails *pIrisDetails = nullptr;
    // A successful start leaves details to free and a match in progress, and the callback must end
    // that match so that the matcher is idle again.
    ktest::ForEachAllocationFailure(
        [&] { return KesMatcherIdentifyStart(hIris, irises.data(), irises.size(), &pIrisDetails); },
        [&] {
            KesMatchingDetailsFree(pIrisDetails);
            KesMatcherIdentifyEnd(hIris);
        });
    KlsMatchingDetails *pFaceDetails = nullptr;
    ktest::ForEachAllocationFailure(
        [&] { return KlsMatcherIdentifyStart(hFace, faces.data(), faces.size(), &pFaceDetails); },
        [&] {
            KlsMatchingDetailsFree(pFaceDetails);
            KlsMatcherIdentifyEnd(hFace);
        });
    KInt32 irisScore = -1;
    // A full match on the same objects after the failed starts shows that none of them left the
    // matcher busy or half set up.
    EXPECT_EQ(KesMatcherVerify(hIris, irises.data(), irises.size(), irises.data(), irises.size(), nullptr, &irisScore),
              0);
    EXPECT_GT(irisScore, 0);
    KDouble faceScore = -1;
    EXPECT_EQ(KlsMatcherVerify(hFace, faces.data(), faces.size(), faces.data(), faces.size(), nullptr, &faceScore), 0);
    EXPECT_EQ(faceScore, 1.0);
    KObjectFree(hIris);
    KObjectFree(hFace);
}

}  // namespace

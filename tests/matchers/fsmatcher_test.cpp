// The finger and palm template matcher: the template score from the best
// score of each probe record with the record-count factor, compatible
// positions of fingers and palms, the early stop of MinMatchedFingerCount,
// the details and templates of the other kind.
#include <gtest/gtest.h>

#include <vector>

#include "KFMatcher.h"
#include "KParameter.h"
#include "KfsMatcher.h"
#include "last_error.hpp"
#include "synthetic_fingers.hpp"
#include "template_fixtures.hpp"

namespace {

using ktest::FingerBytes;
using ktest::FingerRecordOptions;

FingerBytes RecordAt(uint32_t seed, KInt32 position, bool palm = false) {
    FingerRecordOptions options;
    options.Palm = palm;
    options.Position = position;
    return ktest::StoredFingerRecord(ktest::RandomMinutiae(seed, 40), options);
}

// Starts from the same minutiae as RecordAt with that seed, then disturbs them. The two together
// form a matching pair that is alike but not identical.
FingerBytes PerturbedAt(uint32_t seed, KInt32 position, bool palm = false) {
    FingerRecordOptions options;
    options.Palm = palm;
    options.Position = position;
    return ktest::StoredFingerRecord(ktest::Perturbed(ktest::RandomMinutiae(seed, 40), seed + 1, 3, 8, 8), options);
}

FingerBytes Template(const std::vector<FingerBytes> &records, bool palm = false) {
    return ktest::StoredTemplate(palm ? ktest::TemplateKind::Palm : ktest::TemplateKind::Finger, records);
}

// The record pair's score with the record matcher's threshold at 0, as the
// template matcher's probe matchers have it.
KInt32 RecordScore(const FingerBytes &a, const FingerBytes &b, bool palm = false) {
    HKObject h = nullptr;
    EXPECT_EQ(KFMatcherCreateEx(palm ? KTrue : KFalse, &h), 0);
    const KInt32 zero = 0;
    EXPECT_EQ(KObjectSetParameterW(h, KFM_PARAMETER_MATCHING_THRESHOLD, &zero), 0);
    KInt32 score = -1;
    EXPECT_EQ(KFMatcherVerify(h, a.data(), a.size(), b.data(), b.size(), nullptr, &score), 0);
    KObjectFree(h);
    return score;
}

// Owns one matcher handle from construction to destruction. Pass it by reference, since a copy
// would free the same handle again. Parameters set through Set stay in force for later Verify
// calls on the object.
struct FsMatcher {
    HKObject h = nullptr;
    explicit FsMatcher(bool palm = false) { EXPECT_EQ(KfsMatcherCreateEx(palm ? KTrue : KFalse, &h), 0); }
    ~FsMatcher() { KObjectFree(h); }
    void Set(KUInt32 id, KInt32 value) { EXPECT_EQ(KObjectSetParameterW(h, id, &value), 0); }
    KInt32 Verify(const FingerBytes &a, const FingerBytes &b, KfsMatchingDetails **ppDetails = nullptr) {
        KInt32 score = -1;
        EXPECT_EQ(KfsMatcherVerify(h, a.data(), a.size(), b.data(), b.size(), ppDetails, &score), 0);
        return score;
    }
};

// The mean of the best scores times factor/1000, rounded to the nearest integer by adding half the
// divisor first. For 60, 2 and 1330 that is (159600 + 2000) / 4000 = 40.4, cut to 40.
KInt32 Expected(int64_t sum, int64_t n, int64_t factor) { return static_cast<KInt32>((2 * sum * factor + 1000 * n) / (2000 * n)); }

TEST(FsMatcher, BestScoresAveragedWithTheCountFactor) {
    // Positions 1, 2 and 3 are mutually incompatible, so b and c can add nothing when the gallery
    // holds only aCopy, and the sum stays at s.
    const FingerBytes a = RecordAt(1, 1), aCopy = PerturbedAt(1, 1), b = RecordAt(2, 2), c = RecordAt(3, 3);
    const KInt32 s = RecordScore(a, aCopy);
    ASSERT_GT(s, 48);
    FsMatcher m;
    m.Set(KFSM_PARAMETER_MATCHING_THRESHOLD, 0);
    // One probe record: its best score.
    EXPECT_EQ(m.Verify(Template({a}), Template({c, aCopy})), s);
    // Two probe records, the second without a compatible gallery record:
    // (2 x s x 1330 + 2000) / 4000.
    EXPECT_EQ(m.Verify(Template({a, b}), Template({aCopy})), Expected(s, 2, 1330));
    // Three and five probe records.
    EXPECT_EQ(m.Verify(Template({a, b, c}), Template({aCopy})), Expected(s, 3, 1620));
    // The factor grows more slowly than the divisor, so unmatched probe records still lower the
    // result: s = 100 gives 67 with two records, 54 with three and 39 with five.
    EXPECT_EQ(m.Verify(Template({a, b, c, RecordAt(4, 4), RecordAt(5, 5)}), Template({aCopy})), Expected(s, 5, 1950));
    // The worked case: bests 60 and 0 give 40, below the default threshold.
    EXPECT_EQ(Expected(60, 2, 1330), 40);
    FsMatcher defaults;
    const KInt32 two = Expected(s, 2, 1330);
    // The default threshold cuts the final score, after averaging. With two records, s = 71
    // averages to 47 and is reported as 0, while s = 72 gives 48 and is kept.
    EXPECT_EQ(defaults.Verify(Template({a, b}), Template({aCopy})), two < 48 ? 0 : two);
}

TEST(FsMatcher, MinMatchedFingerCountStopsEarly) {
    const FingerBytes a = RecordAt(11, 1), aCopy = PerturbedAt(11, 1), b = RecordAt(12, 2), bCopy = PerturbedAt(12, 2);
    const KInt32 s = RecordScore(a, aCopy);
    FsMatcher m;
    m.Set(KFSM_PARAMETER_MATCHING_THRESHOLD, 0);
    m.Set(KFSM_PARAMETER_MIN_MATCHED_FINGER_COUNT, 1);
    // One point above what the first pair scores, so that pair does not count as matched. The
    // result must be 0 although the matching threshold is 0 and both fingers have a partner in the
    // gallery.
    m.Set(KFSM_PARAMETER_MIN_MATCHED_FINGER_COUNT_THRESHOLD, s + 1);
    EXPECT_EQ(m.Verify(Template({a, b}), Template({aCopy, bCopy})), 0);
    // Now the first pair reaches the required score exactly, and a positive result must come back.
    m.Set(KFSM_PARAMETER_MIN_MATCHED_FINGER_COUNT_THRESHOLD, s);
    EXPECT_GT(m.Verify(Template({a, b}), Template({aCopy, bCopy})), 0);
}

TEST(FsMatcher, CompatiblePositions) {
    struct Case {
        bool Palm;
        KInt32 Probe, Gallery;
        bool Compared;
    } cases[] = {
        {true, 21, 23, false}, {true, 21, 33, true}, {true, 33, 21, true}, {true, 20, 36, true},
        {true, 36, 20, true},  {true, 22, 22, true}, {true, 25, 26, false}, {true, 36, 28, true},
        {false, 0, 5, true},   {false, 5, 0, true},  {false, 3, 3, true},   {false, 3, 4, false},
    };
    for (const Case &c : cases) {
        // Both records come from one seed in every row, so the minutiae would match anyway and
        // only the positions can prevent a comparison. Rows such as 21/33 and 33/21 check that the
        // order of probe and gallery does not matter.
        const FingerBytes probe = RecordAt(21, c.Probe, c.Palm), gallery = PerturbedAt(21, c.Gallery, c.Palm);
        FsMatcher m(c.Palm);
        m.Set(KFSM_PARAMETER_MATCHING_THRESHOLD, 0);
        KfsMatchingDetails *details = nullptr;
        const KInt32 score = m.Verify(Template({probe}, c.Palm), Template({gallery}, c.Palm), &details);
        // Details are delivered even if no record was compared; the entry then keeps MatchedIndex
        // -1.
        ASSERT_NE(details, nullptr);
        EXPECT_EQ(details->Entries[0].MatchedIndex, c.Compared ? 0 : -1) << c.Probe << " " << c.Gallery;
        EXPECT_EQ(score > 0, c.Compared) << c.Probe << " " << c.Gallery;
        KfsMatchingDetailsFree(details);
    }
}

TEST(FsMatcher, DetailsNameTheBestGalleryRecord) {
    // All three records share position 0, so position cannot decide the choice. The unrelated
    // record stands first in the gallery, which makes index 1 proof that the better score wins.
    const FingerBytes a = RecordAt(31, 0), aCopy = PerturbedAt(31, 0), other = RecordAt(32, 0);
    FsMatcher m;
    KfsMatchingDetails *details = nullptr;
    const KInt32 score = m.Verify(Template({a}), Template({other, aCopy}), &details);
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->Score, score);
    EXPECT_EQ(details->Count, 1);
    EXPECT_EQ(details->Entries[0].MatchedIndex, 1);
    // With a single probe record no averaging changes the value, so the total, the entry and its
    // nested details must carry the same score.
    EXPECT_EQ(details->Entries[0].Score, score);
    ASSERT_NE(details->Entries[0].Details, nullptr);
    EXPECT_EQ(details->Entries[0].Details->Score, score);
    EXPECT_GT(details->Entries[0].Details->Entries[0].MatedMinutiaCount, 20);
    KfsMatchingDetailsFree(details);
}

TEST(FsMatcher, TemplatesOfTheOtherKind) {
    const FingerBytes palm = Template({RecordAt(41, 21, true)}, true), finger = Template({RecordAt(41, 1)});
    FsMatcher m;
    EXPECT_TRUE(ktest::IsFailure(KfsMatcherIdentifyStart(m.h, palm.data(), palm.size(), nullptr), KE_Argument,
                                 L"Passed finger KFTemplate to palm KfsMatcher or vice versa"));
    // A refused start must not block the matcher: a probe of the right kind is accepted straight
    // afterwards.
    ASSERT_EQ(KfsMatcherIdentifyStart(m.h, finger.data(), finger.size(), nullptr), 0);
    KInt32 score = -1;
    EXPECT_TRUE(ktest::IsFailure(KfsMatcherIdentifyNext(m.h, palm.data(), palm.size(), nullptr, &score), KE_Argument,
                                 L"Passed finger KFTemplate to palm KfsMatcher or vice versa"));
    // The refused gallery template leaves score untouched, and the identification stays open, so
    // the next call still works with the probe given at the start.
    EXPECT_EQ(score, -1);
    EXPECT_EQ(KfsMatcherIdentifyNext(m.h, finger.data(), finger.size(), nullptr, &score), 0);
    EXPECT_GT(score, 0);
    EXPECT_EQ(KfsMatcherIdentifyEnd(m.h), 0);
    // A bare stored record counts as a template of one record.
    const FingerBytes bare = RecordAt(41, 1);
    EXPECT_EQ(m.Verify(bare, finger), m.Verify(finger, finger));
}

}  // namespace

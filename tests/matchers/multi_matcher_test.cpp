// The multi-modal matcher: the fusion arithmetic with its worked numbers,
// the parameters and their parts, fusion of faces and irises against the
// contained template matchers' own scores, the selecting fusion types, the
// probe's modalities (fingers fused by the finger record count, palms alone,
// palms refused with another modality, an empty probe), details, and failing
// starts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "KCore.h"
#include "KEMatcher.h"
#include "KFMatcher.h"
#include "KLMatcher.h"
#include "KMatcher.h"
#include "KMatcherFusion.hpp"
#include "KMemory.h"
#include "KParameter.h"
#include "KTemplates.h"
#include "KesMatcher.h"
#include "KfsMatcher.h"
#include "KlsMatcher.h"
#include "fault_injection.hpp"
#include "last_error.hpp"
#include "synthetic_fingers.hpp"
#include "template_fixtures.hpp"

namespace {

using ktest::Bytes;
using ktest::TemplateKind;
using namespace Vantor::Internal;

// Stands for an absent modality. StoredMultiTemplate takes its parts in the order fingers, faces,
// irises, palms, and an empty vector leaves that slot out. The fusion test also uses it to mark a
// gallery without a face.
const Bytes kNone;

// ---- arithmetic ---------------------------------------------------------------------

TEST(MultiMatcherFusion, WeightTables) {
    // Weights are per mille and indexed by the number of finger records, 0 to 12. This row holds
    // when just one of the two flags passed to KFusionWeight is set, the next one when both are.
    // Two finger records weigh 1370 here and 1800 there, the numbers the finger fusion test relies
    // on. From 9 records on, both rows stay flat.
    const KInt32 one[] = {1000, 1430, 1370, 1320, 1320, 1260, 1260, 1260, 1260, 1250, 1250, 1250, 1250};
    const KInt32 both[] = {1520, 1900, 1800, 1740, 1740, 1680, 1680, 1680, 1680, 1650, 1650, 1650, 1650};
    for (KInt32 n = 0; n <= 12; ++n) {
        SCOPED_TRACE(n);
        // At n = 0 only the two flagged modalities can be present, so the count passed is 2. The
        // count matters because a single modality falls back to 1000, as the last two checks of
        // the loop show.
        const KInt32 d = n > 0 ? 3 : 2;  // fingers count as a modality when present
        EXPECT_EQ(KFusionWeight(d, true, true, n), both[n]);
        EXPECT_EQ(KFusionWeight(d, true, false, n), one[n]);
        EXPECT_EQ(KFusionWeight(d, false, true, n), one[n]);
        // One modality, or none, is never weighted.
        EXPECT_EQ(KFusionWeight(1, false, false, n), 1000);
        EXPECT_EQ(KFusionWeight(0, false, false, n), 1000);
    }
}

// The expected scores follow (2 x weight x sum + 1000 x modalities) / (2000 x modalities) in whole
// numbers, which is a per mille weighted mean with halves rounded up. Weight 1000, sum 5 and 2
// modalities give (10000 + 2000) / 4000 = 3. The result is clamped to INT32_MAX.
TEST(MultiMatcherFusion, WorkedNumbers) {
    struct Case {
        const char *what;
        KInt32 weight;
        // The sum has to be 64 bits wide: one face contribution can already reach UINT32_MAX, and
        // the case with four of them adds up to 17179869180.
        int64_t sum;
        // Used as the divisor, so the empty probe's 0 needs its own answer, a score of 0, instead
        // of a division by zero.
        KInt32 modalities;
        KInt32 score;
    };
    // The last two rows exceed the 32-bit score. Four largest contributions average 4294967295,
    // and the final row comes to about 6.1 billion after weighting, so both must end at INT32_MAX
    // and not wrap to a negative number.
    const Case cases[] = {
        {"faces 20 plus irises 60: (2 x 1520 x 80 + 2000) / 4000", 1520, 20 + 60, 2, 61},
        {"irises alone", 1000, 3235, 1, 3235},
        {"halves go up", 1000, 5, 2, 3},
        {"an empty probe", 1000, 0, 0, 0},
        {"fingers 40 with irises 60, one finger record", 1430, 100, 2, 72},
        {"largest in range", 1000, INT32_MAX, 1, INT32_MAX},
        {"four face contributions at their largest", 1000, 4 * int64_t{UINT32_MAX}, 4, INT32_MAX},
        {"faces and irises, clamped", 1900, int64_t{UINT32_MAX} + INT32_MAX, 2, INT32_MAX},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(KFuseScore(c.weight, c.sum, c.modalities), c.score);
    }
}

TEST(MultiMatcherFusion, FaceContributions) {
    struct Case {
        KDouble f, b, k;
        int64_t contribution;
    };
    // Rounding also absorbs binary fractions: 0.6 - 0.55 is not exactly 0.05, yet the contribution
    // must be 20 and not 19. The rows with 5e9 and infinity check that the product is limited
    // before it is converted to an integer.
    const Case cases[] = {
        {0.6, 0.55, 400, 20},       {1.0, 0.55, 400, 180},   {0.55, 0.55, 400, 0},
        {0.5, 0.55, 400, 0},        {0.62, 0.55, 400, 28},   {0.5625, 0.5, 40, 3},  // 2.5 rounds up
        {1.0, 0.0, 5e9, 4294967295}, {1.0, 0.0, std::numeric_limits<double>::infinity(), 4294967295},
        {0.55, 0.55, std::numeric_limits<double>::infinity(), 0},  // 0 x inf is NaN: nothing
        {1.0, 0.55, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.f << " " << c.b << " " << c.k);
        EXPECT_EQ(KFaceContribution(c.f, c.b, c.k), c.contribution);
    }
}

// ---- the matcher --------------------------------------------------------------------

class MultiMatcherTest : public ::testing::Test {
protected:
    // Each test gets its own matcher with default parameters, so settings made in one test cannot
    // leak into another. A failed creation is fatal here, which keeps the test body from running
    // with a null matcher.
    void SetUp() override { ASSERT_EQ(KMatcherCreate(&matcher_), 0); }
    void TearDown() override { KObjectFree(matcher_); }

    // Scores a pair under whatever parameters matcher_ has at that moment, so with defaults a
    // fused score below 48 comes back as 0. The checks are EXPECT because the fatal ASSERT forms
    // cannot be used in a function that returns a value. Details asked for through ppDetails
    // belong to the caller, who frees them with KMatchingDetailsFree.
    KInt32 Verify(const Bytes &a, const Bytes &b, KMatchingDetails **ppDetails = nullptr) {
        // Starts at -1 so that a call that reports success without writing a score does not pass
        // for a score of 0.
        KInt32 score = -1;
        EXPECT_EQ(KMatcherVerify(matcher_, a.data(), a.size(), b.data(), b.size(), ppDetails, &score), 0);
        return score;
    }
    // The value travels as an untyped address, so T must be the parameter's own type: KDouble for
    // FacesK, KUInt8 for MaximalRotation. Callers spell T out because a literal such as 0 or 20
    // would otherwise be deduced as int. The result code is returned unchecked, since many callers
    // expect a refusal.
    template <typename T>
    KResult Set(KUInt16 part, KUInt32 id, T value) {
        return KObjectSetParameterWithPartW(matcher_, part, id, &value);
    }
    // Counterpart of Set with the same demand on T: a wrong type would make the matcher write more
    // or fewer bytes than value holds.
    template <typename T>
    T Get(KUInt16 part, KUInt32 id) {
        T value{};
        EXPECT_EQ(KObjectGetParameterWithPartW(matcher_, part, id, &value), 0);
        return value;
    }
    // The contained matchers' own scores of a pair, without thresholds.
    static KInt32 IrisScore(const Bytes &a, const Bytes &b) {
        // A separate matcher is built on every call, so the reference score does not depend on
        // what a test has set on matcher_.
        HKObject h = nullptr;
        EXPECT_EQ(KesMatcherCreate(&h), 0);
        const KInt32 zero = 0;
        // With the threshold at 0 a weak score is reported as it is. The fusion adds up such uncut
        // scores, so a reference cut to 0 would give a wrong expected sum.
        EXPECT_EQ(KObjectSetParameterW(h, KESM_PARAMETER_MATCHING_THRESHOLD, &zero), 0);
        KInt32 score = -1;
        EXPECT_EQ(KesMatcherVerify(h, a.data(), a.size(), b.data(), b.size(), nullptr, &score), 0);
        KObjectFree(h);
        return score;
    }
    static KDouble FaceScore(const Bytes &a, const Bytes &b) {
        HKObject h = nullptr;
        EXPECT_EQ(KlsMatcherCreate(&h), 0);
        // The face threshold is a KDouble, unlike the iris one, because face scores are
        // similarities such as 0.62 and not integer points.
        const KDouble zero = 0;
        EXPECT_EQ(KObjectSetParameterW(h, KLSM_PARAMETER_MATCHING_THRESHOLD, &zero), 0);
        KDouble score = -1;
        EXPECT_EQ(KlsMatcherVerify(h, a.data(), a.size(), b.data(), b.size(), nullptr, &score), 0);
        KObjectFree(h);
        return score;
    }

    HKObject matcher_ = nullptr;
    // Members are initialised in the order of declaration: the iris records are built from eye_,
    // and the face records from faceBits_. Moving a source below its users would make them read an
    // object that is not yet constructed.
    ktest::IrisCodes eye_ = ktest::RandomIrisCodes(42);
    Bytes iris_ = ktest::StoredIrisRecord(eye_);
    Bytes irisGenuine_ = ktest::StoredIrisRecord(ktest::GenuineCapture(eye_, 2, 0.3, 5));
    Bytes irisOther_ = ktest::IrisRecordBytes(77);
    // 125 bytes are 1000 bits. The two variants below flip 479 and 500 of them, which puts one
    // face above both the 0.6 selection threshold and the 0.55 of FacesB, and the other below
    // both. Their contributions with default settings are 28 and 0.
    Bytes faceBits_ = ktest::RandomBytes(125, 3);
    Bytes face_ = ktest::FaceRecordOf({faceBits_});
    Bytes faceNear_ = ktest::FaceRecordOf({ktest::FlipFirstBits(faceBits_, 479)});  // f = 0.62
    Bytes faceOther_ = ktest::FaceRecordOf({ktest::FlipFirstBits(faceBits_, 500)});  // f = 0.515
};

TEST_F(MultiMatcherTest, DefaultsAndRanges) {
    // The defaults are read before anything is set. Exact comparison of the doubles is right
    // because no arithmetic has touched them, so they must equal the same literals.
    EXPECT_EQ(Get<KInt32>(0, KM_PARAMETER_FUSION_TYPE), kftFuseAlways);
    EXPECT_EQ(Get<KDouble>(0, KM_PARAMETER_FACES_MATCHING_THRESHOLD), 0.6);
    EXPECT_EQ(Get<KDouble>(0, KM_PARAMETER_FACES_B), 0.55);
    EXPECT_EQ(Get<KDouble>(0, KM_PARAMETER_FACES_K), 400.0);
    EXPECT_EQ(Get<KInt32>(0, KM_PARAMETER_IRISES_MATCHING_THRESHOLD), 12);
    EXPECT_EQ(Get<KInt32>(0, KM_PARAMETER_MATCHING_THRESHOLD), 48);
    // The root lists the parameters in this order.
    const KUInt32 order[] = {200, 210, 211, 212, 220, 100};
    for (KInt32 i = 0; i < 6; ++i) {
        KUInt32 id = 0;
        // In K_PARAMETER_ID the middle argument is the child's index and the last the parameter
        // asked about, where 0 is the root. Changing the order in which the matcher registers its
        // parameters would fail this check.
        EXPECT_EQ(KObjectGetParameterW(matcher_, K_PARAMETER_ID(kpcChildId, i, 0), &id), 0);
        EXPECT_EQ(id, order[i]);
    }
    struct Refusal {
        KUInt32 id;
        KDouble value;
        KResult code;
    };
    const Refusal refusals[] = {{KM_PARAMETER_FACES_MATCHING_THRESHOLD, 1.5, KE_ArgumentOutOfRange},
                                {KM_PARAMETER_FACES_B, -0.1, KE_ArgumentOutOfRange},
                                {KM_PARAMETER_FACES_K, -1, KE_ArgumentOutOfRange}};
    // The id is printed on failure because all three refusals run through this one line.
    for (const Refusal &r : refusals) EXPECT_EQ(Set<KDouble>(0, r.id, r.value), r.code) << r.id;
    // A number outside its range and a value that is not one of an enumeration's members are told
    // apart: -1 as a threshold gives KE_ArgumentOutOfRange, while fusion type 3, one past the last
    // of the three, gives KE_Argument.
    EXPECT_EQ(Set<KInt32>(0, KM_PARAMETER_MATCHING_THRESHOLD, -1), KE_ArgumentOutOfRange);
    EXPECT_EQ(Set<KInt32>(0, KM_PARAMETER_FUSION_TYPE, 3), KE_Argument);
    EXPECT_EQ(Set<KInt32>(0, KM_PARAMETER_FUSION_TYPE, kftSelectByIrisThenFuse), 0);

    // The standard values of FusionType.
    EXPECT_EQ(KMatcherGetFusionTypeValues(-1, nullptr, nullptr), 3);
    const wchar_t *const names[] = {L"FuseAlways", L"SelectByFaceThenFuse", L"SelectByIrisThenFuse"};
    for (KInt32 i = 0; i < 3; ++i) {
        KInt32 value = -1;
        KWChar name[32] = {};
        // For a valid index the return value is the length of the name without its terminator. The
        // longest name has 20 characters, so the buffer of 32 has room for it.
        EXPECT_EQ(KMatcherGetFusionTypeValues(i, &value, name), static_cast<KResult>(std::wcslen(names[i])));
        EXPECT_EQ(value, i);
        EXPECT_EQ(std::wstring(name), names[i]);
    }
    EXPECT_TRUE(ktest::IsFailure(KMatcherGetFusionTypeValues(3, nullptr, nullptr), KE_ArgumentOutOfRange,
                                 L"index is out of range", L"index"));

    // Resetting brings the defaults back, contained matchers included.
    ASSERT_EQ(Set<KInt32>(KM_PART_IRISES_RECORD_MATCHER, KEM_PARAMETER_MATCHING_SPEED, kmsHigh), 0);
    // One own parameter and one of a nested record matcher are moved off their defaults, and
    // FusionType is still at the value set above. The reset therefore has something to undo at
    // both levels.
    ASSERT_EQ(Set<KDouble>(0, KM_PARAMETER_FACES_K, 100.0), 0);
    EXPECT_EQ(KObjectResetParameters(matcher_), 0);
    EXPECT_EQ(Get<KInt32>(0, KM_PARAMETER_FUSION_TYPE), kftFuseAlways);
    EXPECT_EQ(Get<KDouble>(0, KM_PARAMETER_FACES_K), 400.0);
    EXPECT_EQ(Get<KInt32>(KM_PART_IRISES_RECORD_MATCHER, KEM_PARAMETER_MATCHING_SPEED), kmsLow);
    // The held thresholds must still be 0 after a reset. If the contained matchers fell back to a
    // threshold of their own, weak scores would be cut before they reach the fusion.
    EXPECT_EQ(Get<KInt32>(KM_PART_IRISES, KESM_PARAMETER_MATCHING_THRESHOLD), 0);
    EXPECT_EQ(Get<KDouble>(KM_PART_FACES, KLSM_PARAMETER_MATCHING_THRESHOLD), 0.0);
}

TEST_F(MultiMatcherTest, PartsReachTheContainedMatchers) {
    const HKType type = KMatcherTypeOf();
    // Part ids follow a pattern: the tens name the modality, and the ones digit 1 leads on to the
    // record matcher inside that modality's template matcher. Fingers and palms both end in Kfm
    // because the same kind of record matcher serves them.
    ASSERT_EQ(type->PartCount, 8);
    const struct {
        KInt32 id;
        const wchar_t *name;
    } parts[] = {{10, L"Fingers"}, {11, L"Fingers+Kfm"}, {20, L"Faces"},  {21, L"Faces+Klm"},
                 {30, L"Irises"},  {31, L"Irises+Kem"},  {40, L"Palms"}, {41, L"Palms+Kfm"}};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(type->Parts[i].Id, parts[i].id);
        EXPECT_EQ(std::wstring(type->Parts[i].Name), parts[i].name);
    }
    // The contained MatchingThreshold is held at 0, read-only.
    for (KUInt16 part : {KM_PART_FACES, KM_PART_IRISES}) {
        SCOPED_TRACE(part);
        // The same KInt32 is sent to both parts although the face threshold is a KDouble. The
        // refusal for being read-only is expected in either case.
        EXPECT_TRUE(ktest::IsFailure(Set<KInt32>(part, 100, 5), KE_ParameterReadOnly,
                                     L"Attempted to set read-only parameter"));
        // Starts as KFalse so that KTrue can only come from the call.
        KBool readOnly = KFalse;
        EXPECT_EQ(KObjectGetParameterWithPartW(matcher_, part, K_PARAMETER_ID(kpcIsReadOnly, 0, 100), &readOnly), 0);
        EXPECT_EQ(readOnly, KTrue);
        EXPECT_TRUE(ktest::IsFailure(
            KObjectGetParameterWithPartW(matcher_, part, K_PARAMETER_ID(kpcIsReadOnly, 0, 100), nullptr),
            KE_ArgumentNull, L"pValue is NULL", L"pValue"));
    }
    // The refused write above must have left the value alone.
    EXPECT_EQ(Get<KInt32>(KM_PART_IRISES, KESM_PARAMETER_MATCHING_THRESHOLD), 0);
    // Own parameters of a contained matcher, and its record matcher's (whose
    // threshold that matcher holds in turn).
    EXPECT_EQ(Set<KInt32>(KM_PART_IRISES, KESM_PARAMETER_MIN_MATCHED_IRIS_COUNT, 2), 0);
    EXPECT_EQ(Get<KInt32>(KM_PART_IRISES, KESM_PARAMETER_MIN_MATCHED_IRIS_COUNT), 2);
    EXPECT_EQ(Set<KInt32>(KM_PART_IRISES_RECORD_MATCHER, KEM_PARAMETER_MATCHING_SPEED, kmsHigh), 0);
    // This 20 stays set until the end of the test, where the copied matcher has to report it.
    EXPECT_EQ(Set<KUInt8>(KM_PART_IRISES_RECORD_MATCHER, KEM_PARAMETER_MAXIMAL_ROTATION, 20), 0);
    EXPECT_EQ(Get<KInt32>(KM_PART_IRISES_RECORD_MATCHER, KEM_PARAMETER_MATCHING_SPEED), kmsHigh);
    EXPECT_EQ(Get<KUInt8>(KM_PART_IRISES_RECORD_MATCHER, KEM_PARAMETER_MAXIMAL_ROTATION), 20);
    EXPECT_EQ(Set<KInt32>(KM_PART_IRISES_RECORD_MATCHER, KEM_PARAMETER_MATCHING_THRESHOLD, 5), KE_ParameterReadOnly);
    EXPECT_EQ(Set<KInt32>(KM_PART_FACES_RECORD_MATCHER, KLM_PARAMETER_MATCHING_SPEED, kmsHigh), 0);
    EXPECT_EQ(Get<KInt32>(KM_PART_FACES_RECORD_MATCHER, KLM_PARAMETER_MATCHING_SPEED), kmsHigh);
    // The narrow forms take the same route.
    const KInt32 speed = kmsMedium;
    EXPECT_EQ(KObjectSetParameterWithPartA(matcher_, KM_PART_IRISES_RECORD_MATCHER, KEM_PARAMETER_MATCHING_SPEED,
                                           &speed),
              0);
    KInt32 readBack = 0;
    EXPECT_EQ(KObjectGetParameterWithPartA(matcher_, KM_PART_IRISES_RECORD_MATCHER, KEM_PARAMETER_MATCHING_SPEED,
                                           &readBack),
              0);
    EXPECT_EQ(readBack, kmsMedium);
    // Parts that do not exist.
    for (KUInt16 part : {1, 9, 32, 50, 99}) {
        SCOPED_TRACE(part);
        // Part 1 is among the refused ones although the contained template matchers do know a part
        // 1, as the last rows of the next table use it. Here it would have to be written as 11,
        // 21, 31 or 41.
        EXPECT_EQ(Set<KInt32>(part, KEM_PARAMETER_MATCHING_SPEED, kmsHigh), KE_Argument);
        KInt32 value = 0;
        EXPECT_EQ(KObjectGetParameterWithPartW(matcher_, part, KEM_PARAMETER_MATCHING_SPEED, &value), KE_Argument);
    }
    // Asked through the type with no object (as the wrappers ask a
    // parameter's type code before they read it), parts go to the contained
    // matchers' types.
    const struct {
        // The type asked is part of each row because the last three rows put the question to the
        // contained matchers' types directly, where part 1 is their record matcher. Both routes
        // must agree on the code, for example kptByte for MaximalRotation.
        HKType type;
        KUInt16 part;
        KUInt16 id;
        KInt32 expected;
    } typeCodes[] = {{type, KM_PART_IRISES_RECORD_MATCHER, KEM_PARAMETER_MATCHING_SPEED, kptInt32},
                     {type, KM_PART_IRISES_RECORD_MATCHER, KEM_PARAMETER_MAXIMAL_ROTATION, kptByte},
                     {type, KM_PART_IRISES, KESM_PARAMETER_MIN_MATCHED_IRIS_COUNT, kptInt32},
                     {type, KM_PART_FACES_RECORD_MATCHER, KLM_PARAMETER_MATCHING_SPEED, kptInt32},
                     {type, KM_PART_FINGERS_RECORD_MATCHER, KFM_PARAMETER_MAXIMAL_ROTATION, kptByte},
                     {type, KM_PART_PALMS_RECORD_MATCHER, KFM_PARAMETER_MAXIMAL_ROTATION, kptByte},
                     {KesMatcherTypeOf(), 1, KEM_PARAMETER_MAXIMAL_ROTATION, kptByte},
                     {KlsMatcherTypeOf(), 1, KLM_PARAMETER_MATCHING_SPEED, kptInt32},
                     {KfsMatcherTypeOf(), 1, KFM_PARAMETER_MAXIMAL_ROTATION, kptByte}};
    for (const auto &c : typeCodes) {
        SCOPED_TRACE(c.part);
        KInt32 code = -1;
        // The object is null, so the answer has to come from the type's description alone. A
        // lookup that needed an instance to find the contained matcher could not serve this call.
        EXPECT_EQ(KTypeGetParameterW(c.type, nullptr, c.part, K_PARAMETER_ID(kpcType, 0, c.id), &code), 0);
        EXPECT_EQ(code, c.expected);
    }
    KInt32 code = -1;
    EXPECT_EQ(KTypeGetParameterW(type, nullptr, 9, K_PARAMETER_ID(kpcType, 0, KEM_PARAMETER_MATCHING_SPEED), &code),
              KE_Argument);
    KBool readOnly = KFalse;
    // The hold on the contained threshold is known to the type as well, so it is reported without
    // a matcher at hand, here through the narrow form.
    EXPECT_EQ(KTypeGetParameterA(type, nullptr, KM_PART_IRISES, K_PARAMETER_ID(kpcIsReadOnly, 0, 100), &readOnly), 0);
    EXPECT_EQ(readOnly, KTrue);

    // Copies carry the contained matchers' parameters.
    HKObject other = nullptr;
    ASSERT_EQ(KMatcherCreate(&other), 0);
    // The copy has to succeed although the contained thresholds are read-only to callers. It
    // carries over the rotation and leaves the threshold at 0.
    ASSERT_EQ(KObjectCopyParameters(other, matcher_), 0);
    KUInt8 rotation = 0;
    EXPECT_EQ(KObjectGetParameterWithPartW(other, KM_PART_IRISES_RECORD_MATCHER, KEM_PARAMETER_MAXIMAL_ROTATION,
                                           &rotation),
              0);
    EXPECT_EQ(rotation, 20);
    KInt32 threshold = -1;
    EXPECT_EQ(KObjectGetParameterWithPartW(other, KM_PART_IRISES, KESM_PARAMETER_MATCHING_THRESHOLD, &threshold), 0);
    EXPECT_EQ(threshold, 0);
    KObjectFree(other);
}

TEST_F(MultiMatcherTest, IrisesAloneScoreAsTheIrisTemplateMatcher) {
    const KInt32 pair = IrisScore(iris_, irisGenuine_);
    // Verify below runs with the default threshold of 48. A pair score under it would come back as
    // 0 and the equality would fail for the wrong reason.
    ASSERT_GT(pair, 48);
    // A single modality has weight 1000 and divisor 1, so the fusion hands the iris score through
    // unchanged.
    EXPECT_EQ(Verify(iris_, irisGenuine_), pair);
    // A bare record, a template and a multi-modal template are one probe.
    const Bytes asTemplate = ktest::StoredTemplate(TemplateKind::Iris, {iris_});
    EXPECT_EQ(Verify(asTemplate, irisGenuine_), pair);
    EXPECT_EQ(Verify(ktest::StoredMultiTemplate(kNone, kNone, asTemplate, kNone), irisGenuine_), pair);
    // Below the threshold: 0.
    ASSERT_EQ(Set<KInt32>(0, KM_PARAMETER_MATCHING_THRESHOLD, pair + 1), 0);
    // The threshold lies just one point above the pair's score, the smallest step that must turn
    // it into 0.
    EXPECT_EQ(Verify(iris_, irisGenuine_), 0);
    // Without a threshold even the low score of two different eyes passes through, so it can be
    // compared with the reference instead of with 0.
    ASSERT_EQ(Set<KInt32>(0, KM_PARAMETER_MATCHING_THRESHOLD, 0), 0);
    EXPECT_EQ(Verify(iris_, irisOther_), IrisScore(iris_, irisOther_));
}

TEST_F(MultiMatcherTest, FacesAndIrisesAreFused) {
    const Bytes faces = ktest::StoredTemplate(TemplateKind::Face, {face_});
    const Bytes irises = ktest::StoredTemplate(TemplateKind::Iris, {iris_});
    const Bytes probe = ktest::StoredMultiTemplate(kNone, faces, irises, kNone);
    const KInt32 iris = IrisScore(iris_, irisGenuine_);
    struct Case {
        const char *what;
        Bytes galleryFace;  // empty: the gallery has no faces
        KDouble f;
    };
    const Case cases[] = {
        {"near face", faceNear_, 0.62}, {"same face", face_, 1.0}, {"other face", faceOther_, 0.515},
        {"no face", kNone, 0.0}};
    // Fused scores are compared as they are, so the final threshold is taken out of the way.
    ASSERT_EQ(Set<KInt32>(0, KM_PARAMETER_MATCHING_THRESHOLD, 0), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.galleryFace.empty()) {
            // Pins down the similarity the fixture's bit flips are meant to give. The expected
            // values further down depend on which side of 0.55 and 0.6 it falls.
            EXPECT_NEAR(FaceScore(face_, c.galleryFace), c.f, 1e-12);
        }
        const Bytes gallery = ktest::StoredMultiTemplate(
            kNone, c.galleryFace.empty() ? kNone : ktest::StoredTemplate(TemplateKind::Face, {c.galleryFace}),
            ktest::StoredTemplate(TemplateKind::Iris, {irisGenuine_}), kNone);
        const KDouble f = c.galleryFace.empty() ? 0.0 : FaceScore(face_, c.galleryFace);
        const int64_t sum = KFaceContribution(f, 0.55, 400.0) + iris;
        // The divisor is the number of modalities in the probe, so it stays 2 when the gallery has
        // no face: the missing face adds 0 and still lowers the mean. For the near face and an
        // iris score of 60 this gives (28 + 60) x 1520 / 2000 = 66.88, rounded to 67.
        const KInt32 fused = KFuseScore(1520, sum, 2);
        EXPECT_EQ(Verify(probe, gallery), fused);

        // Selecting by the face: below FacesMatchingThreshold nothing counts.
        ASSERT_EQ(Set<KInt32>(0, KM_PARAMETER_FUSION_TYPE, kftSelectByFaceThenFuse), 0);
        // At the default 0.6 the near face (0.62) and the same face pass the selection. The other
        // face (0.515) and the missing one (0.0) bring the whole score to 0, whatever the irises
        // score.
        EXPECT_EQ(Verify(probe, gallery), f < 0.6 ? 0 : fused);
        ASSERT_EQ(Set<KDouble>(0, KM_PARAMETER_FACES_MATCHING_THRESHOLD, 0.0), 0);
        // With a selection threshold of 0 a similarity of exactly 0 also passes, so the gallery
        // without a face is fused as well.
        EXPECT_EQ(Verify(probe, gallery), fused);
        // Selecting by the iris: below IrisesMatchingThreshold nothing counts.
        ASSERT_EQ(Set<KInt32>(0, KM_PARAMETER_FUSION_TYPE, kftSelectByIrisThenFuse), 0);
        EXPECT_EQ(Verify(probe, gallery), fused);
        // Taken together with the step that follows, this fixes the boundary: an iris score equal
        // to the threshold is selected, one point less is not.
        ASSERT_EQ(Set<KInt32>(0, KM_PARAMETER_IRISES_MATCHING_THRESHOLD, iris + 1), 0);
        EXPECT_EQ(Verify(probe, gallery), 0);
        ASSERT_EQ(Set<KInt32>(0, KM_PARAMETER_IRISES_MATCHING_THRESHOLD, iris), 0);
        EXPECT_EQ(Verify(probe, gallery), fused);
        // The next case expects FuseAlways and the default selection thresholds in its first
        // check. The reset also restores MatchingThreshold to 48, hence the line that sets it to 0
        // again.
        ASSERT_EQ(KObjectResetParameters(matcher_), 0);
        ASSERT_EQ(Set<KInt32>(0, KM_PARAMETER_MATCHING_THRESHOLD, 0), 0);
    }
    // A probe without the selecting modality is fused as always.
    ASSERT_EQ(Set<KInt32>(0, KM_PARAMETER_FUSION_TYPE, kftSelectByFaceThenFuse), 0);
    EXPECT_EQ(Verify(iris_, irisGenuine_), iris);
    // FacesB and FacesK shape the face contribution: a same face with B 0.5
    // and K 100 adds 50.
    ASSERT_EQ(KObjectResetParameters(matcher_), 0);
    ASSERT_EQ(Set<KDouble>(0, KM_PARAMETER_FACES_B, 0.5), 0);
    ASSERT_EQ(Set<KDouble>(0, KM_PARAMETER_FACES_K, 100.0), 0);
    ASSERT_EQ(Set<KInt32>(0, KM_PARAMETER_MATCHING_THRESHOLD, 0), 0);
    const Bytes sameFaceOtherIris =
        ktest::StoredMultiTemplate(kNone, faces, ktest::StoredTemplate(TemplateKind::Iris, {irisOther_}), kNone);
    const KInt32 otherIris = IrisScore(iris_, irisOther_);
    // The 50 is (1.0 - 0.5) x 100. A different eye is used so that the iris part is not the
    // genuine score of the cases above.
    EXPECT_EQ(Verify(probe, sameFaceOtherIris), KFuseScore(1520, 50 + otherIris, 2));
}

TEST_F(MultiMatcherTest, FingersAreWeightedByTheirRecordCount) {
    const std::vector<KFMinutia> a = ktest::RandomMinutiae(1, 45), b = ktest::RandomMinutiae(2, 50);
    const Bytes fingers = ktest::StoredTemplate(
        TemplateKind::Finger, {ktest::StoredFingerRecord(a), ktest::StoredFingerRecord(b)});
    // Only the first gallery finger is derived from a probe finger; the second is unrelated.
    const Bytes galleryFingers = ktest::StoredTemplate(
        TemplateKind::Finger,
        {ktest::StoredFingerRecord(ktest::Perturbed(a, 5)), ktest::StoredFingerRecord(ktest::RandomMinutiae(3, 40))});
    HKObject hFingers = nullptr;
    ASSERT_EQ(KfsMatcherCreate(&hFingers), 0);
    const KInt32 zero = 0;
    // The contained finger matcher runs with a threshold of 0, so the reference must do the same
    // to give the score that enters the fusion.
    ASSERT_EQ(KObjectSetParameterW(hFingers, KFSM_PARAMETER_MATCHING_THRESHOLD, &zero), 0);
    KInt32 fingerScore = -1;
    ASSERT_EQ(KfsMatcherVerify(hFingers, fingers.data(), fingers.size(), galleryFingers.data(), galleryFingers.size(),
                               nullptr, &fingerScore),
              0);
    KObjectFree(hFingers);
    // A finger score of 0 would let the fused checks pass even if the finger part were left out of
    // the sum.
    ASSERT_GT(fingerScore, 0);
    const KInt32 irisScore = IrisScore(iris_, irisGenuine_);
    ASSERT_EQ(Set<KInt32>(0, KM_PARAMETER_MATCHING_THRESHOLD, 0), 0);

    // Fingers alone: weight 1000. Fingers with irises: two finger records
    // weigh 1370 per mille.
    EXPECT_EQ(Verify(fingers, galleryFingers), fingerScore);
    const Bytes irises = ktest::StoredTemplate(TemplateKind::Iris, {iris_});
    const Bytes probe = ktest::StoredMultiTemplate(fingers, kNone, irises, kNone);
    const Bytes gallery =
        ktest::StoredMultiTemplate(galleryFingers, kNone, ktest::StoredTemplate(TemplateKind::Iris, {irisGenuine_}),
                                   kNone);
    KMatchingDetails *pDetails = nullptr;
    // The two finger records pick the weight but count as one modality in the divisor. Fingers 40
    // and irises 60 would give 100 x 1370 / 2000 = 68.5, rounded to 69.
    EXPECT_EQ(Verify(probe, gallery, &pDetails), KFuseScore(1370, fingerScore + irisScore, 2));
    ASSERT_NE(pDetails, nullptr);
    ASSERT_NE(pDetails->Fingers, nullptr);
    EXPECT_EQ(pDetails->Fingers->IsPalm, 0);
    // Count follows the probe's two finger records, not the number of fingers that matched.
    EXPECT_EQ(pDetails->Fingers->Count, 2);
    EXPECT_EQ(pDetails->Fingers->Score, fingerScore);
    EXPECT_EQ(pDetails->Irises->Score, irisScore);
    KMatchingDetailsFree(pDetails);
    // With faces too: the faces-and-irises row, 1800 for two finger records.
    const Bytes faces = ktest::StoredTemplate(TemplateKind::Face, {face_});
    const Bytes probe3 = ktest::StoredMultiTemplate(fingers, faces, irises, kNone);
    const Bytes gallery3 = ktest::StoredMultiTemplate(
        galleryFingers, faces, ktest::StoredTemplate(TemplateKind::Iris, {irisGenuine_}), kNone);
    // The 180 is the same face's contribution, (1.0 - 0.55) x 400, and the divisor is now 3.
    // Fingers 40 and irises 60 would give 280 x 1800 / 3000 = 168.
    EXPECT_EQ(Verify(probe3, gallery3), KFuseScore(1800, fingerScore + 180 + irisScore, 3));
}

TEST_F(MultiMatcherTest, FingerRecordParametersThroughPart11) {
    // NormalizeScore false with K 0 would divide by zero: the finger start
    // refuses it, after the faces started, and the failure stays.
    const Bytes fingers =
        ktest::StoredTemplate(TemplateKind::Finger, {ktest::StoredFingerRecord(ktest::RandomMinutiae(1, 45))});
    const Bytes probe =
        ktest::StoredMultiTemplate(fingers, ktest::StoredTemplate(TemplateKind::Face, {face_}), kNone, kNone);
    // Both parameters are accepted one at a time; it is their combination that gets refused, and
    // only once an identification starts.
    ASSERT_EQ(Set<KBool>(KM_PART_FINGERS_RECORD_MATCHER, KFM_PARAMETER_NORMALIZE_SCORE, KFalse), 0);
    ASSERT_EQ(Set<KInt32>(KM_PART_FINGERS_RECORD_MATCHER, KFM_PARAMETER_K, 0), 0);
    KInt32 score = -1;
    const KResult result =
        KMatcherVerify(matcher_, probe.data(), probe.size(), probe.data(), probe.size(), nullptr, &score);
    EXPECT_TRUE(ktest::IsFailure(result, KE_Arithmetic, L"K must not be 0 while NormalizeScore is not set"));
    // KE_InvalidOperation means that no identification is open: the failed verify must not leave
    // the matcher busy through the faces that had already started.
    EXPECT_EQ(KMatcherIdentifyEnd(matcher_), KE_InvalidOperation);
    // The finger record matcher's threshold (200) is held through part 11.
    EXPECT_EQ(Set<KInt32>(KM_PART_FINGERS_RECORD_MATCHER, KFM_PARAMETER_MATCHING_THRESHOLD, 5), KE_ParameterReadOnly);
    EXPECT_EQ(Set<KInt32>(KM_PART_FINGERS, 100, 5), KE_ParameterReadOnly);
    EXPECT_EQ(Set<KInt32>(KM_PART_PALMS, 100, 5), KE_ParameterReadOnly);
    // A K other than 0 makes the setting usable again while NormalizeScore stays off. The
    // successful verify after it also shows that the earlier failure left no trace.
    ASSERT_EQ(Set<KInt32>(KM_PART_FINGERS_RECORD_MATCHER, KFM_PARAMETER_K, 1000), 0);
    EXPECT_EQ(Verify(probe, probe) > 0, true);
}

TEST_F(MultiMatcherTest, PalmsAloneAreMatchedLikeFingers) {
    ktest::FingerRecordOptions options;
    options.Palm = true;
    options.Size = 2000;
    const std::vector<KFMinutia> minutiae = ktest::RandomMinutiae(31, 120, 1400, 200);
    const Bytes palms = ktest::StoredTemplate(TemplateKind::Palm, {ktest::StoredFingerRecord(minutiae, options)});
    const Bytes galleryPalms = ktest::StoredTemplate(
        TemplateKind::Palm, {ktest::StoredFingerRecord(ktest::Transformed(minutiae, 8, 900, 900, 20, -30), options)});
    HKObject hPalms = nullptr;
    // The same template matcher type serves fingers and palms, and KTrue creates it for palms.
    ASSERT_EQ(KfsMatcherCreateEx(KTrue, &hPalms), 0);
    KInt32 expected = -1;
    ASSERT_EQ(KfsMatcherVerify(hPalms, palms.data(), palms.size(), galleryPalms.data(), galleryPalms.size(), nullptr,
                               &expected),
              0);
    KObjectFree(hPalms);
    // The score must clear the default threshold of 48, which the multi-modal matcher still has
    // here, or the comparison below would see 0.
    ASSERT_GT(expected, 48);
    KMatchingDetails *pDetails = nullptr;
    EXPECT_EQ(Verify(palms, galleryPalms, &pDetails), expected);
    ASSERT_NE(pDetails, nullptr);
    ASSERT_NE(pDetails->Palms, nullptr);
    // Tells a palm part from a finger part, for which the test above expects 0. The Fingers member
    // stays null because the probe has none.
    EXPECT_EQ(pDetails->Palms->IsPalm, 1);
    EXPECT_EQ(pDetails->Fingers, nullptr);
    KMatchingDetailsFree(pDetails);
    // A palm gallery item for a finger probe has no fingers: 0.
    const Bytes fingers = ktest::StoredTemplate(TemplateKind::Finger, {ktest::StoredFingerRecord(minutiae)});
    // The finger record is made from the same minutiae as the palms, so a matcher that mixed up
    // the two modalities could find a match here instead of 0.
    EXPECT_EQ(Verify(fingers, galleryPalms), 0);
}

TEST_F(MultiMatcherTest, ProbeModalities) {
    const Bytes palms = ktest::StoredTemplate(TemplateKind::Palm, {ktest::FingerRecordBytes(21)});
    const Bytes fingers = ktest::StoredTemplate(TemplateKind::Finger, {ktest::FingerRecordBytes(1)});
    const Bytes irises = ktest::StoredTemplate(TemplateKind::Iris, {iris_});
    // Palms with another modality are refused, and the matcher stays idle.
    for (const Bytes &probe : {ktest::StoredMultiTemplate(kNone, kNone, irises, palms),
                               ktest::StoredMultiTemplate(fingers, kNone, kNone, palms)}) {
        // An arbitrary non-null address that is never dereferenced. The null expected afterwards
        // can then only have been written by the failing start, so callers may free or test the
        // pointer without having initialised it.
        KMatchingDetails *pDetails = reinterpret_cast<KMatchingDetails *>(8);
        EXPECT_TRUE(ktest::IsFailure(KMatcherIdentifyStart(matcher_, probe.data(), probe.size(), &pDetails),
                                     KE_NotSupported, L"Palm fusion with other modalities is not supported"));
        EXPECT_EQ(pDetails, nullptr);
        EXPECT_EQ(KMatcherIdentifyEnd(matcher_), KE_InvalidOperation);
    }
    // An empty probe: every item scores 0, also with no threshold.
    ASSERT_EQ(Set<KInt32>(0, KM_PARAMETER_MATCHING_THRESHOLD, 0), 0);
    // An empty template is still a well-formed buffer with no parts, so the start succeeds. It
    // differs from a null probe, which is refused.
    const Bytes empty = ktest::StoredMultiTemplate(kNone, kNone, kNone, kNone);
    ASSERT_EQ(KMatcherIdentifyStart(matcher_, empty.data(), empty.size(), nullptr), 0);
    for (const Bytes &gallery : {iris_, empty, ktest::StoredMultiTemplate(kNone, kNone, irises, kNone)}) {
        KInt32 score = -1;
        EXPECT_EQ(KMatcherIdentifyNext(matcher_, gallery.data(), gallery.size(), nullptr, &score), 0);
        // With the threshold at 0 this result cannot come from thresholding; it is what the fusion
        // gives when no modality takes part.
        EXPECT_EQ(score, 0);
    }
    EXPECT_EQ(KMatcherIdentifyEnd(matcher_), 0);
    // A gallery item lacking the probe's modality scores 0 for it.
    EXPECT_EQ(Verify(iris_, ktest::StoredTemplate(TemplateKind::Face, {face_})), 0);
}

TEST_F(MultiMatcherTest, DetailsHoldThePartsOfTheProbe) {
    const Bytes probe = ktest::StoredMultiTemplate(kNone, ktest::StoredTemplate(TemplateKind::Face, {face_}),
                                                   ktest::StoredTemplate(TemplateKind::Iris, {iris_}), kNone);
    KMatchingDetails *pDetails = nullptr;
    // The start allocates the details and shapes them after the probe: parts for its modalities
    // only, each with one entry per probe record. The same record is then handed to every next
    // call, which fills it in again.
    ASSERT_EQ(KMatcherIdentifyStart(matcher_, probe.data(), probe.size(), &pDetails), 0);
    ASSERT_NE(pDetails, nullptr);
    EXPECT_EQ(pDetails->Fingers, nullptr);
    EXPECT_EQ(pDetails->Palms, nullptr);
    ASSERT_NE(pDetails->Faces, nullptr);
    ASSERT_NE(pDetails->Irises, nullptr);
    EXPECT_EQ(pDetails->Irises->Count, 1);
    EXPECT_EQ(pDetails->Faces->Count, 1);
    const Bytes gallery = ktest::StoredMultiTemplate(kNone, ktest::StoredTemplate(TemplateKind::Face, {faceNear_}),
                                                     ktest::StoredTemplate(TemplateKind::Iris, {irisGenuine_}), kNone);
    KInt32 score = -1;
    ASSERT_EQ(KMatcherIdentifyNext(matcher_, gallery.data(), gallery.size(), pDetails, &score), 0);
    EXPECT_GT(score, 48);
    EXPECT_EQ(pDetails->Score, score);
    EXPECT_EQ(pDetails->Irises->Score, IrisScore(iris_, irisGenuine_));
    // An index into the gallery item's records, which here holds a single iris.
    EXPECT_EQ(pDetails->Irises->Entries[0].MatchedIndex, 0);
    EXPECT_NEAR(pDetails->Faces->Score, 0.62, 1e-12);
    // The next item resets the record: a gallery of irises only leaves the
    // face part reset.
    ASSERT_EQ(KMatcherIdentifyNext(matcher_, irisGenuine_.data(), irisGenuine_.size(), pDetails, &score), 0);
    EXPECT_EQ(pDetails->Faces->Score, 0.0);
    // Index -1 means no match and is distinct from 0, a valid index. Without the reset the 0.62 of
    // the previous item would be read as belonging to this one.
    EXPECT_EQ(pDetails->Faces->MatchedIndex, -1);
    EXPECT_EQ(pDetails->Score, score);
    // Ending the identification does not release the details. They are the caller's and are still
    // read and stored below.
    EXPECT_EQ(KMatcherIdentifyEnd(matcher_), 0);
    // The record stores and reads back.
    void *buffer = nullptr;
    KSizeType size = 0;
    // The call allocates the buffer, which is released with KFree, while the record read back from
    // it is a second object with its own KMatchingDetailsFree.
    ASSERT_EQ(KMatchingDetailsSaveToMemory(pDetails, &buffer, &size), 0);
    KMatchingDetails *pBack = nullptr;
    ASSERT_EQ(KMatchingDetailsCreateFromMemory(buffer, size, &pBack), 0);
    EXPECT_EQ(pBack->Score, score);
    EXPECT_EQ(pBack->Irises->Score, pDetails->Irises->Score);
    KMatchingDetailsFree(pBack);
    KFree(buffer);
    KMatchingDetailsFree(pDetails);
}

TEST_F(MultiMatcherTest, FailingStartKeepsItsFailure) {
    // The faces start, then the iris part's record is refused: the face
    // matcher's identification is ended and the iris failure stays.
    Bytes broken = iris_;
    broken[0] = 'X';
    const Bytes irises = ktest::StoredTemplate(TemplateKind::Iris, {iris_});
    Bytes brokenIrises = irises;
    // The broken first bytes are written over those of the record inside the template, which is
    // expected to begin at offset 10. A change to the template's header size would have to be
    // followed here; the assertion that the start fails catches an offset that breaks nothing.
    std::copy(broken.begin(), broken.begin() + 3, brokenIrises.begin() + 10);
    HKObject hIris = nullptr;
    ASSERT_EQ(KesMatcherCreate(&hIris), 0);
    const KResult expected = KesMatcherIdentifyStart(hIris, brokenIrises.data(), brokenIrises.size(), nullptr);
    ASSERT_LT(expected, 0);
    // Taken right after the failing call, because later library calls may replace the last error.
    // It is the reference for the message and parameter the multi-modal matcher must pass on.
    const ktest::LastError expectedError = ktest::GetLastError();
    KObjectFree(hIris);

    const Bytes faces = ktest::StoredTemplate(TemplateKind::Face, {face_});
    const Bytes probe = ktest::StoredMultiTemplate(kNone, faces, brokenIrises, kNone);
    KMatchingDetails *pDetails = reinterpret_cast<KMatchingDetails *>(8);
    EXPECT_EQ(KMatcherIdentifyStart(matcher_, probe.data(), probe.size(), &pDetails), expected);
    const ktest::LastError error = ktest::GetLastError();
    EXPECT_EQ(error.Code, expected);
    EXPECT_EQ(error.Message, expectedError.Message);
    EXPECT_EQ(error.Param, expectedError.Param);
    EXPECT_EQ(pDetails, nullptr);
    // Nothing may be left open, neither in this matcher nor in the face matcher that had started
    // before the irises failed.
    EXPECT_EQ(KMatcherIdentifyEnd(matcher_), KE_InvalidOperation);
    // Verify keeps it too, and everything starts again afterwards.
    KInt32 score = -1;
    EXPECT_EQ(KMatcherVerify(matcher_, probe.data(), probe.size(), probe.data(), probe.size(), nullptr, &score),
              expected);
    EXPECT_EQ(ktest::GetLastError().Message, expectedError.Message);
    const Bytes good = ktest::StoredMultiTemplate(kNone, faces, irises, kNone);
    // This verify would fail at its start if the face matcher were still busy from one of the two
    // failures before it.
    EXPECT_GT(Verify(good, good), 48);

    // A failing next keeps the failure and the identification.
    ASSERT_EQ(KMatcherIdentifyStart(matcher_, good.data(), good.size(), nullptr), 0);
    const Bytes brokenGallery = ktest::StoredMultiTemplate(kNone, faces, brokenIrises, kNone);
    // Unlike a failed start, a refused gallery item does not end the identification: the good item
    // after it is scored, and the closing call returns 0 because the identification is still open.
    EXPECT_EQ(KMatcherIdentifyNext(matcher_, brokenGallery.data(), brokenGallery.size(), nullptr, &score), expected);
    EXPECT_EQ(ktest::GetLastError().Message, expectedError.Message);
    EXPECT_EQ(KMatcherIdentifyNext(matcher_, good.data(), good.size(), nullptr, &score), 0);
    EXPECT_EQ(KMatcherIdentifyEnd(matcher_), 0);
    // A null probe.
    EXPECT_TRUE(ktest::IsFailure(KMatcherIdentifyStart(matcher_, nullptr, 10, nullptr), KE_ArgumentNull,
                                 L"pProbe is NULL", L"pProbe"));
}

TEST_F(MultiMatcherTest, AllocationFailuresLeaveNothing) {
    // The helper takes the call to test, a check of the object it yields, and the function that
    // frees it.
    ktest::ForEachAllocationFailureOut<HKObject>(
        [](HKObject *p) { return KMatcherCreate(p); }, [](HKObject h) { EXPECT_NE(h, nullptr); }, KObjectFree);
    // Two modalities make the start allocate for faces and irises in turn, so a failure can also
    // strike after the faces have started.
    const Bytes probe = ktest::StoredMultiTemplate(kNone, ktest::StoredTemplate(TemplateKind::Face, {face_}),
                                                   ktest::StoredTemplate(TemplateKind::Iris, {iris_}), kNone);
    ktest::ForEachAllocationFailureOut<KMatchingDetails *>(
        [&](KMatchingDetails **pp) {
            const KResult result = KMatcherIdentifyStart(matcher_, probe.data(), probe.size(), pp);
            // A failed start leaves the matcher idle, or the next run's start
            // would fail with -7.
            if (result >= 0) {
                // A successful run has to be closed too, since matcher_ is shared by all runs and
                // a second start needs it idle. The details outlive this and are checked and freed
                // by the helper's other two arguments.
                EXPECT_EQ(KMatcherIdentifyEnd(matcher_), 0);
            }
            return result;
        },
        [](KMatchingDetails *p) { EXPECT_NE(p->Irises, nullptr); }, KMatchingDetailsFree);
}

}  // namespace


// The finger record matcher's object and parameter table: defaults of both
// kinds, derived values of Mode and MatchingSpeed, the blocked High speed,
// the rows that repeat an id, the accepted-and-ignored switches, standard
// values, copies between kinds and the refusals of a started matcher.
#include <gtest/gtest.h>

#include <string>

#include "KFMatcher.h"
#include "KFMatcherObject.hpp"
#include "KParameter.h"
#include "KfsMatcher.h"
#include "last_error.hpp"
#include "synthetic_fingers.hpp"

namespace {

using Vantor::Internal::KFMatcherObject;

// Owns one handle and frees it at the end of the scope, so it must not be copied: two copies would
// free the same handle. The constructor uses EXPECT because the ASSERT macros return from the
// function and cannot be used in a constructor.
struct Matcher {
    HKObject h = nullptr;
    explicit Matcher(bool palm = false) { EXPECT_EQ(KFMatcherCreateEx(palm ? KTrue : KFalse, &h), 0); }
    ~Matcher() { KObjectFree(h); }
    // Reads the object behind the handle directly. The tests need this for fields that no
    // parameter id reaches.
    KFMatcherObject *Object() const { return reinterpret_cast<KFMatcherObject *>(h); }
};

// The parameter call takes an untyped address, so T must have the type of the parameter's row. A
// failed read is reported with its id and yields a zero value instead of stopping the test.
template <typename T>
T Get(HKObject h, KUInt32 id) {
    T value{};
    EXPECT_EQ(KObjectGetParameterW(h, id, &value), 0) << id;
    return value;
}
// The result is returned unchecked so that refusals can be tested as well. The argument's type
// decides the width read from its address, which is why callers write KInt32{5} or KUInt8{3}
// instead of a bare number.
template <typename T>
KResult Set(HKObject h, KUInt32 id, T value) {
    return KObjectSetParameterW(h, id, &value);
}

TEST(FMatcherParams, DefaultsOfBothKinds) {
    struct Case {
        bool Palm;
        KInt32 K;
        KBool Parts;
    } cases[] = {{false, 200, KFalse}, {true, 1000, KTrue}};
    // Of the values checked here only K and the minutiae parts depend on the kind. The others are
    // literals that must hold for a finger and a palm matcher alike.
    for (const Case &c : cases) {
        Matcher m(c.Palm);
        KBool palm = -1;
        EXPECT_EQ(KFMatcherIsPalm(m.h, &palm), 0);
        EXPECT_EQ(palm != 0, c.Palm);
        EXPECT_EQ(Get<KInt32>(m.h, KFM_PARAMETER_K), c.K);
        EXPECT_EQ(Get<KBool>(m.h, KFM_PARAMETER_USE_MINUTIAE_PARTS), c.Parts);
        EXPECT_EQ(Get<KInt32>(m.h, KFM_PARAMETER_NONE_RIDGE_COUNTS_K), 887);
        EXPECT_EQ(Get<KInt32>(m.h, KFM_PARAMETER_FOUR_NEIGHBORS_RIDGE_COUNTS_K), 962);
        EXPECT_EQ(Get<KInt32>(m.h, KFM_PARAMETER_EIGHT_NEIGHBORS_RIDGE_COUNTS_K), 1050);
        EXPECT_EQ(Get<KInt32>(m.h, KFM_PARAMETER_MATCHING_THRESHOLD), 48);
        EXPECT_EQ(Get<KUInt8>(m.h, KFM_PARAMETER_MAXIMAL_ROTATION), 128);
        EXPECT_EQ(Get<KInt32>(m.h, KFM_PARAMETER_MATCHING_SPEED), kmsLow);
        EXPECT_EQ(Get<KUInt32>(m.h, KFM_PARAMETER_MODE), 0u);
        EXPECT_EQ(Get<KInt32>(m.h, KFM_PARAMETER_USED_SUB_RECORDS), 31);
        EXPECT_EQ(Get<KBool>(m.h, KFM_PARAMETER_USE_PRO), KTrue);
        EXPECT_EQ(Get<KUInt8>(m.h, KFM_PARAMETER_MINUTIA_G_DIFF_MAX), 40);
        EXPECT_EQ(Get<KInt32>(m.h, KFM_PARAMETER_MEDIUM_SPEED_K), 1200);
        EXPECT_EQ(Get<KInt32>(m.h, KFM_PARAMETER_LARGE_K), 1500);
    }
}

TEST(FMatcherParams, MatchingSpeedSwitchesAndBlockedHigh) {
    // `Set` is the speed asked for and `Stored` the one read back. With blocked parameters off,
    // High is stored as Medium and four neighbours stay off. Medium and High both turn on matching
    // by same type, and Low leaves it off.
    struct Case {
        KBool Enable;
        KInt32 Set, Stored;
        KBool Four, SameType;
    } cases[] = {
        {KFalse, kmsHigh, kmsMedium, KFalse, KTrue},
        {KTrue, kmsHigh, kmsHigh, KTrue, KTrue},
        {KFalse, kmsMedium, kmsMedium, KFalse, KTrue},
        {KFalse, kmsLow, kmsLow, KFalse, KFalse},
    };
    for (const Case &c : cases) {
        Matcher m;
        // The switch has to be set before the speed, because High is lowered at the moment the
        // speed is set.
        ASSERT_EQ(Set(m.h, KFM_PARAMETER_ENABLE_BLOCKED_PARAMS, c.Enable), 0);
        ASSERT_EQ(Set(m.h, KFM_PARAMETER_MATCHING_SPEED, c.Set), 0);
        EXPECT_EQ(Get<KInt32>(m.h, KFM_PARAMETER_MATCHING_SPEED), c.Stored);
        EXPECT_EQ(Get<KBool>(m.h, KFM_PARAMETER_USE_FOUR_NEIGHBORS), c.Four);
        EXPECT_EQ(Get<KBool>(m.h, KFM_PARAMETER_MATCH_MINUTIAE_WITH_SAME_TYPE_ONLY), c.SameType);
    }
    // A later change of EnableBlockedParams does not revisit the speed.
    Matcher m;
    ASSERT_EQ(Set(m.h, KFM_PARAMETER_ENABLE_BLOCKED_PARAMS, KTrue), 0);
    ASSERT_EQ(Set(m.h, KFM_PARAMETER_MATCHING_SPEED, KInt32{kmsHigh}), 0);
    ASSERT_EQ(Set(m.h, KFM_PARAMETER_ENABLE_BLOCKED_PARAMS, KFalse), 0);
    EXPECT_EQ(Get<KInt32>(m.h, KFM_PARAMETER_MATCHING_SPEED), kmsHigh);
    // 5 is not one of the listed speeds, so it is refused with -10 even though it fits the type.
    EXPECT_EQ(Set(m.h, KFM_PARAMETER_MATCHING_SPEED, KInt32{5}), -10);
}

TEST(FMatcherParams, ModeAndSpeedDeriveKAndRidgeFactors) {
    // K is the scanner's value times the speed factor over 1000. Mode 201 gives a finger matcher
    // 250, so Medium yields 250 x 1200 / 1000 = 300; a palm matcher keeps its base of 1000 and
    // gets 1200. The three ridge factors follow the speed and are the same for each mode tried at
    // Low.
    struct Case {
        bool Palm;
        KInt32 Speed;
        KUInt32 Mode;
        KInt32 K, None, Four, Eight;
    } cases[] = {
        {false, kmsMedium, 201, 300, 847, 944, 1080},   // 1200 x 250 / 1000
        {true, kmsMedium, 201, 1200, 847, 944, 1080},   // palms ignore the scanner
        {false, kmsLow, 500, 150, 887, 962, 1050},      // PreciseBiometrics 100CS
        {false, kmsLow, 1300, 225, 887, 962, 1050},     // CrossMatch Verifier 300
        {false, kmsLow, 2100, 150, 887, 962, 1050},     // the last entry
    };
    for (const Case &c : cases) {
        Matcher m(c.Palm);
        // The speed goes in first and Mode last, so the values read below come from a derivation
        // that has seen both.
        ASSERT_EQ(Set(m.h, KFM_PARAMETER_MATCHING_SPEED, c.Speed), 0);
        ASSERT_EQ(Set(m.h, KFM_PARAMETER_MODE, c.Mode), 0);
        EXPECT_EQ(Get<KInt32>(m.h, KFM_PARAMETER_K), c.K) << c.Mode;
        EXPECT_EQ(Get<KInt32>(m.h, KFM_PARAMETER_NONE_RIDGE_COUNTS_K), c.None);
        EXPECT_EQ(Get<KInt32>(m.h, KFM_PARAMETER_FOUR_NEIGHBORS_RIDGE_COUNTS_K), c.Four);
        EXPECT_EQ(Get<KInt32>(m.h, KFM_PARAMETER_EIGHT_NEIGHBORS_RIDGE_COUNTS_K), c.Eight);
    }
    // A speed factor alone derives nothing until Mode or MatchingSpeed is set.
    Matcher m;
    ASSERT_EQ(Set(m.h, KFM_PARAMETER_LOW_SPEED_K, KInt32{2000}), 0);
    // K still holds the value of the last derivation, not one made with the new factor.
    EXPECT_EQ(Get<KInt32>(m.h, KFM_PARAMETER_K), 200);
    // Mode was 0 already. Setting it to the same value still runs the derivation, and K becomes
    // 200 x 2000 / 1000 = 400.
    ASSERT_EQ(Set(m.h, KFM_PARAMETER_MODE, KUInt32{0}), 0);
    EXPECT_EQ(Get<KInt32>(m.h, KFM_PARAMETER_K), 400);
    // Mode takes listed values only. 201 is one of them, 202 is not.
    EXPECT_EQ(Set(m.h, KFM_PARAMETER_MODE, KUInt32{202}), -10);
}

// Setting Mode overwrites tolerances that were set earlier with 15, 13 and 30. A caller who wants
// a scanner mode and tolerances of their own must therefore set Mode first.
TEST(FMatcherParams, ModeRestoresTolerances) {
    Matcher m;
    ASSERT_EQ(Set(m.h, KFM_PARAMETER_MAX_NEIGHBOR_DIST_DIFF, KInt32{20}), 0);
    ASSERT_EQ(Set(m.h, KFM_PARAMETER_MAX_ANGLE_DIFF, KUInt8{3}), 0);
    ASSERT_EQ(Set(m.h, KFM_PARAMETER_MINUTIA_CURVATURE_DIFF_MAX, KUInt8{7}), 0);
    ASSERT_EQ(Set(m.h, KFM_PARAMETER_MODE, KUInt32{1900}), 0);
    EXPECT_EQ(Get<KInt32>(m.h, KFM_PARAMETER_MAX_NEIGHBOR_DIST_DIFF), 15);
    EXPECT_EQ(Get<KUInt8>(m.h, KFM_PARAMETER_MAX_ANGLE_DIFF), 13);
    EXPECT_EQ(Get<KUInt8>(m.h, KFM_PARAMETER_MINUTIA_CURVATURE_DIFF_MAX), 30);
}

// Two rows repeat an id; the first row in table order is the one reached.
TEST(FMatcherParams, RepeatedIdsReachTheFirstRow) {
    Matcher m;
    ASSERT_EQ(Set(m.h, KFM_PARAMETER_K, KInt32{500}), 0);  // id 20401
    // The checks read the object's fields, because a read by id would return the first row again
    // and could not show that the second row kept its value.
    EXPECT_EQ(m.Object()->Params.K, 500);
    EXPECT_EQ(m.Object()->Params.NoSubRecordQualitiesK, 1220);
    ASSERT_EQ(Set(m.h, KFM_PARAMETER_NORMALIZE_SCORE, KFalse), 0);  // id 20400
    EXPECT_EQ(m.Object()->Params.NormalizeScore, KFalse);
    EXPECT_EQ(m.Object()->Params.FillAdvancedMatchDetails, KTrue);
    // This id equals that of NormalizeScore, so the read returns the KFalse set above, while the
    // field FillAdvancedMatchDetails is still KTrue.
    EXPECT_EQ(Get<KBool>(m.h, KFM_PARAMETER_FILL_ADVANCED_MATCH_DETAILS), KFalse);  // NormalizeScore
    KWChar name[64] = {};
    EXPECT_GT(KObjectGetParameterW(m.h, K_PARAMETER_ID(kpcName, 0, 20401), name), 0);
    EXPECT_EQ(std::wstring(name), L"K");
    // A copy of all values reaches both rows of each id.
    Matcher other;
    // The fields are written directly since no id leads to them. The copy below names its
    // destination first, so `m` receives the values of `other`.
    other.Object()->Params.NoSubRecordQualitiesK = 1000;
    other.Object()->Params.FillAdvancedMatchDetails = KFalse;
    ASSERT_EQ(KObjectCopyParameters(m.h, other.h), 0);
    EXPECT_EQ(m.Object()->Params.NoSubRecordQualitiesK, 1000);
    EXPECT_EQ(m.Object()->Params.FillAdvancedMatchDetails, KFalse);
    // The copy also replaces the 500 set at the start with the default of the source.
    EXPECT_EQ(m.Object()->Params.K, 200);
    // Resetting brings the defaults back to both.
    ASSERT_EQ(KObjectResetParameters(m.h), 0);
    EXPECT_EQ(m.Object()->Params.NoSubRecordQualitiesK, 1220);
    EXPECT_EQ(m.Object()->Params.FillAdvancedMatchDetails, KTrue);
}

TEST(FMatcherParams, UseProAndUseAsmAcceptAndIgnore) {
    Matcher m;
    for (KUInt32 id : {KFM_PARAMETER_USE_PRO, KFM_PARAMETER_USE_ASM}) {
        // The set reports success but has no effect: the value read back stays KTrue. Callers
        // cannot tell from the result that the switch was ignored.
        EXPECT_EQ(Set(m.h, id, KFalse), 0);
        EXPECT_EQ(Get<KBool>(m.h, id), KTrue);
    }
}

TEST(FMatcherParams, StandardValuesAndRanges) {
    Matcher m;
    // `Index` counts from 0, so index 25 of the 26 modes is the last one. `Count` is the full
    // length of the list.
    struct Case {
        KUInt32 Id;
        KInt32 Count;
        int Index;
        KInt64 Value;
        const wchar_t *Name;
    } cases[] = {
        {KFM_PARAMETER_MATCHING_SPEED, 3, 2, 256, L"High"},
        {KFM_PARAMETER_USED_SUB_RECORDS, 8, 6, 7, L"NotFilteredWithInverted"},
        {KFM_PARAMETER_MODE, 26, 3, 201, L"BiometriKa FX3000"},
        {KFM_PARAMETER_MODE, 26, 1, 100, L"DigitalPersona U.are.U"},
        {KFM_PARAMETER_MODE, 26, 25, 2100, L"Tacoma CMOS"},
    };
    for (const Case &c : cases) {
        KInt32 count = 0;
        ASSERT_EQ(KObjectGetParameterW(m.h, K_PARAMETER_ID(kpcStandardValueCount, 0, c.Id), &count), 0);
        EXPECT_EQ(count, c.Count);
        KInt64 value = 0;  // wide enough for the row's type
        ASSERT_GE(KObjectGetParameterW(m.h, K_PARAMETER_ID(kpcStandardValue, c.Index, c.Id), &value), 0);
        // The variable is zeroed and wider than the row's type, so a narrower value leaves the
        // remaining bytes 0. The cast then keeps the low 32 bits, which is where a little-endian
        // machine has them.
        EXPECT_EQ(static_cast<KInt32>(value), c.Value);
        KWChar name[64] = {};
        // A name query returns the length in characters without the terminator, so "High" gives 4.
        EXPECT_EQ(KObjectGetParameterW(m.h, K_PARAMETER_ID(kpcStandardValueName, c.Index, c.Id), name),
                  static_cast<KResult>(std::wcslen(c.Name)));
        EXPECT_EQ(std::wstring(name), c.Name);
    }
    // There are two kinds of refusal: -12 for a number outside the range, such as 129 above the
    // maximum of 128, and -10 for a number missing from a list of permitted values.
    EXPECT_EQ(Set(m.h, KFM_PARAMETER_MAXIMAL_ROTATION, KUInt8{129}), -12);
    EXPECT_EQ(Set(m.h, KFM_PARAMETER_MATCHING_THRESHOLD, KInt32{-1}), -12);
    // UsedSubRecords accepts listed values only, not any combination of bits: 3 is refused while
    // 16 is accepted.
    EXPECT_EQ(Set(m.h, KFM_PARAMETER_USED_SUB_RECORDS, KInt32{3}), -10);
    EXPECT_EQ(Set(m.h, KFM_PARAMETER_USED_SUB_RECORDS, KInt32{16}), 0);
}

TEST(FMatcherParams, CopyBetweenKindsIsRefused) {
    Matcher finger, palm(true);
    ASSERT_EQ(Set(palm.h, KFM_PARAMETER_MATCHING_THRESHOLD, KInt32{7}), 0);
    // The kinds are compared before any value is copied. The finger matcher keeps its threshold of
    // 48 and does not pick up the palm's 7 or its minutiae parts.
    EXPECT_EQ(KObjectCopyParameters(finger.h, palm.h), -10);
    EXPECT_EQ(Get<KInt32>(finger.h, KFM_PARAMETER_MATCHING_THRESHOLD), 48);
    EXPECT_EQ(Get<KBool>(finger.h, KFM_PARAMETER_USE_MINUTIAE_PARTS), KFalse);
    // Same kind: the hooked values travel too.
    Matcher other;
    ASSERT_EQ(Set(other.h, KFM_PARAMETER_ENABLE_BLOCKED_PARAMS, KTrue), 0);
    ASSERT_EQ(Set(other.h, KFM_PARAMETER_MATCHING_SPEED, KInt32{kmsHigh}), 0);
    ASSERT_EQ(Set(other.h, KFM_PARAMETER_MODE, KUInt32{201}), 0);
    ASSERT_EQ(KObjectCopyParameters(finger.h, other.h), 0);
    // High arrives intact although `finger` never enabled blocked parameters itself, so the copy
    // must not end with the speed lowered to Medium.
    EXPECT_EQ(Get<KInt32>(finger.h, KFM_PARAMETER_MATCHING_SPEED), kmsHigh);
    EXPECT_EQ(Get<KUInt32>(finger.h, KFM_PARAMETER_MODE), 201u);
    EXPECT_EQ(Get<KBool>(finger.h, KFM_PARAMETER_ENABLE_BLOCKED_PARAMS), KTrue);
    // 250 is the finger value of mode 201. Had the speed been lowered to Medium on the way, K
    // would be 300.
    EXPECT_EQ(Get<KInt32>(finger.h, KFM_PARAMETER_K), 250);
}

TEST(FMatcherParams, StartedMatcherRefusesSetsAndCopies) {
    Matcher m, other;
    const ktest::FingerBytes probe = ktest::StoredFingerRecord(ktest::RandomMinutiae(1, 30));
    // From here until the identification is dropped, changes and self-matches are refused with -7.
    // Reading a parameter still works.
    ASSERT_EQ(KFMatcherIdentifyStart(m.h, probe.data(), probe.size(), nullptr), 0);
    EXPECT_EQ(Set(m.h, KFM_PARAMETER_MATCHING_THRESHOLD, KInt32{1}), -7);
    EXPECT_EQ(KObjectCopyParameters(m.h, other.h), -7);
    EXPECT_EQ(Get<KInt32>(m.h, KFM_PARAMETER_MATCHING_THRESHOLD), 48);
    KFMatchingDetailsEntry entries[KFM_SELF_MATCH_ENTRY_COUNT];
    // The refused call produces no pairs, so the entries are not freed afterwards.
    EXPECT_EQ(KFMatcherSelfMatch(m.h, probe.data(), probe.size(), 128, entries), -7);
    // Resetting the parameters drops the identification.
    EXPECT_EQ(KObjectResetParameters(m.h), 0);
    // The identification is already gone after the reset, so ending it is refused like an end
    // without a start.
    EXPECT_EQ(KFMatcherIdentifyEnd(m.h), -7);
}

TEST(FsMatcherParams, RecordPartAndKinds) {
    HKObject h = nullptr;
    ASSERT_EQ(KfsMatcherCreateEx(KTrue, &h), 0);
    KBool palm = 0;
    EXPECT_EQ(KfsMatcherIsPalm(h, &palm), 0);
    EXPECT_EQ(palm, KTrue);
    // Part 1 addresses the record matcher inside the template matcher. Its threshold reads 0
    // instead of the usual 48, so record scores are not cut before the template level sees them,
    // and an attempt to set it is refused.
    KInt32 value = -1;
    EXPECT_EQ(KObjectGetParameterWithPartW(h, 1, KFM_PARAMETER_MATCHING_THRESHOLD, &value), 0);
    EXPECT_EQ(value, 0);
    const KInt32 one = 1;
    EXPECT_EQ(KObjectSetParameterWithPartW(h, 1, KFM_PARAMETER_MATCHING_THRESHOLD, &one), -101);
    KBool readOnly = 0;
    EXPECT_EQ(KObjectGetParameterWithPartW(h, 1, K_PARAMETER_ID(kpcIsReadOnly, 0, 200), &readOnly), 0);
    EXPECT_EQ(readOnly, KTrue);
    // Part 2 does not exist and is refused with -10, although the same id is valid for part 1.
    EXPECT_EQ(KObjectGetParameterWithPartW(h, 2, KFM_PARAMETER_K, &value), -10);
    EXPECT_EQ(KObjectGetParameterWithPartW(h, 1, KFM_PARAMETER_K, &value), 0);
    // 1000 is the palm default of K, which shows that the kind given at creation reaches the inner
    // record matcher.
    EXPECT_EQ(value, 1000);
    EXPECT_EQ(KObjectGetParameterW(h, KFSM_PARAMETER_MIN_MATCHED_FINGER_COUNT, &value), 0);
    EXPECT_EQ(value, 255);
    HKObject finger = nullptr;
    ASSERT_EQ(KfsMatcherCreate(&finger), 0);
    EXPECT_EQ(KObjectCopyParameters(finger, h), -10);
    KObjectFree(finger);
    KObjectFree(h);
}

}  // namespace

// The finger and palm record matcher object: type, parameter table with its
// hooks and derived values, and the identification protocol around the
// matching engine.
#include <cstddef>
#include <new>

#include "KError.h"
#include "KFEngine.hpp"
#include "KFMatcherCore.hpp"
#include "KFMatcherObject.hpp"
#include "KMemory.h"
#include "KParameter.h"
#include "internal/KBoundary.hpp"
#include "internal/KCheck.hpp"
#include "internal/KFingerScanners.hpp"
#include "internal/KParameterTable.hpp"

using namespace Vantor::Internal;

namespace {

// Wraps the matching engine in a handle-based object with a parameter table and a start, next, end
// protocol. The exported functions clear the last error, check the handle and arguments, and pass
// the work to the core functions under KGuard. The Started flag ties the two halves together: it
// is set after a successful start, needed by each next step, and blocks parameter changes while
// the loaded probe depends on them. Setting the speed or the mode goes through hooks that also
// rewrite derived fields in Params, which is the block the engine reads. Verification runs the
// same start and next steps for a single pair of records.
KFMatcherObject *AsMatcher(HKObject hMatcher) { return reinterpret_cast<KFMatcherObject *>(hMatcher); }
// The parameter hooks receive the matcher as an untyped block, not as a handle.
KFMatcherObject *AsMatcherBlock(void *block) { return static_cast<KFMatcherObject *>(block); }

// ---- standard values -------------------------------------------------------------

constexpr KParameterStandardValue<KInt32> kSpeedValues[] = {
    {kmsLow, L"Low"}, {kmsMedium, L"Medium"}, {kmsHigh, L"High"}};

// The values are bit masks that may be combined: 7 is 1 + 2 + 4, and 31 adds 8 and 16 to that.
constexpr KParameterStandardValue<KInt32> kUsedSubRecordsValues[] = {
    {0, L"None"},
    {1, L"Inverted"},
    {2, L"NotFiltered"},
    {4, L"NotFilteredInverted"},
    {8, L"Light"},
    {16, L"LightInverted"},
    {7, L"NotFilteredWithInverted"},
    {31, L"NotFilteredAndLightWithInverted"},
};

// ---- derived values ------------------------------------------------------------------

void RecomputeDerived(KFMatcherObject *pMatcher) {
    // Row of the speed in SpeedK and RidgeCountsK. It stays -1 for a speed outside the three known
    // ones, and every factor then falls back to 1000, which is a factor of one in thousandths.
    int row = -1;
    switch (pMatcher->MatchingSpeed) {
        case kmsLow: row = 0; break;
        case kmsMedium: row = 1; break;
        case kmsHigh: row = 2; break;
        default: break;
    }
    KFMatcherParams &params = pMatcher->Params;
    const KInt32 speedK = row < 0 ? 1000 : pMatcher->SpeedK[row];
    // The columns of a row are, in order, no ridge counts, four neighbours and eight neighbours.
    // The three factors are copied side by side, whatever UseFourNeighbors says.
    params.NoneRidgeCountsK = row < 0 ? 1000 : pMatcher->RidgeCountsK[row][0];
    params.FourNeighborsRidgeCountsK = row < 0 ? 1000 : pMatcher->RidgeCountsK[row][1];
    params.EightNeighborsRidgeCountsK = row < 0 ? 1000 : pMatcher->RidgeCountsK[row][2];
    // Mode has no influence on a palm matcher: its K is the speed factor alone, without the
    // scanner factor.
    if (pMatcher->IsPalm) {
        params.K = speedK;
    } else {
        // Both factors are in thousandths, so one division by 1000 brings the product back, and
        // adding 500 rounds to nearest. A speed factor of 1200 with a scanner factor of 900 gives
        // 1080500 / 1000 = 1080. The product is formed in 64 bits because SpeedK has no upper
        // bound in the table, and the result is clamped to the range of K.
        const KInt64 k = (static_cast<KInt64>(speedK) * KFingerScannerFactor(pMatcher->Mode) + 500) / 1000;
        params.K = k > INT32_MAX ? INT32_MAX : static_cast<KInt32>(k);
    }
}

void ApplyMatchingSpeed(KFMatcherObject *pMatcher, KInt32 speed) {
    // High speed is quietly lowered to Medium, without an error, unless blocked parameters are
    // enabled. EnableBlockedParams must therefore be set before the speed, and reading
    // MatchingSpeed back shows the value in force rather than the one asked for.
    if (!pMatcher->EnableBlockedParams && speed == kmsHigh) speed = kmsMedium;
    pMatcher->MatchingSpeed = speed;
    // High compares four neighbours instead of eight. Medium and High both restrict matching to
    // minutiae of equal type, while Low does neither.
    pMatcher->Params.UseFourNeighbors = speed == kmsHigh ? KTrue : KFalse;
    pMatcher->Params.MatchMinutiaeWithSameTypeOnly = speed == kmsMedium || speed == kmsHigh ? KTrue : KFalse;
    // Has to come after MatchingSpeed is stored, since the table row is picked from that field.
    RecomputeDerived(pMatcher);
}

void ApplyMode(KFMatcherObject *pMatcher, KUInt32 mode) {
    pMatcher->Mode = mode;
    KFMatcherParams &params = pMatcher->Params;
    // The tolerances are the same for every mode, and setting a mode overwrites values the caller
    // had set one by one; set the mode first and adjust afterwards. What differs between modes
    // enters through the scanner factor in RecomputeDerived.
    params.MaxNeighborDistDiff = 15;
    params.MaxNeighborAngleDiff = 11;
    params.MinutiaCurvatureDiffMax = 30;
    params.MinutiaGDiffMax = 40;
    params.NeighborMinutiaTypeK = 1126;
    params.MaxDistDiff = 14;
    params.MaxAngleDiff = 13;
    RecomputeDerived(pMatcher);
}

// ---- parameter hooks -------------------------------------------------------------

KResult KFMatcherSetEnableBlockedParams(void *block, const void *pValue) {
    // Stores exactly KTrue or KFalse whatever nonzero value came in. The current speed is left
    // alone; the switch is consulted the next time a speed is set.
    AsMatcherBlock(block)->EnableBlockedParams = *static_cast<const KBool *>(pValue) ? KTrue : KFalse;
    return 0;
}

// Goes through ApplyMatchingSpeed instead of a plain store, so that the neighbour and type
// switches and the factors in Params follow the speed.
KResult KFMatcherSetMatchingSpeed(void *block, const void *pValue) {
    ApplyMatchingSpeed(AsMatcherBlock(block), *static_cast<const KInt32 *>(pValue));
    return 0;
}

KResult KFMatcherSetMode(void *block, const void *pValue) {
    ApplyMode(AsMatcherBlock(block), *static_cast<const KUInt32 *>(pValue));
    return 0;
}

// UsePro and UseAsm: any value is accepted, none is stored.
KResult KFMatcherSetUsePro(void *, const void *) { return 0; }
// Both fields keep the KTrue written by KFMatcherSetDefaultParameters. With UsePro fixed, UseOld
// is what decides between the sorted working form and the older method.
KResult KFMatcherSetUseAsm(void *, const void *) { return 0; }

// The standard values of MatchingSpeed, UsedSubRecords and Mode.
KResult KFMatcherGetMatchingSpeedValues(KInt32 index, void *pValue, KWChar *szName) {
    // The list is a template argument, which leaves a plain function with the signature the table
    // row expects.
    return KParameterStandardValuesOf<kSpeedValues>(index, pValue, szName);
}
KResult KFMatcherGetUsedSubRecordsValues(KInt32 index, void *pValue, KWChar *szName) {
    return KParameterStandardValuesOf<kUsedSubRecordsValues>(index, pValue, szName);
}
KResult KFMatcherGetModeValues(KInt32 index, void *pValue, KWChar *szName) {
    return KParameterStandardValuesOf<kFingerScanners>(index, pValue, szName);
}


// ---- the table ----------------------------------------------------------------------

const KBool kTrueValue = KTrue;
// The rows below keep the addresses of these constants rather than their values, so they need
// static storage and must stay defined ahead of the tables.
const KBool kFalseValue = KFalse;
const KInt32 kZero = 0;
const KInt32 kThresholdDefault = 48;
const KUInt8 kRotationMax = 128;
// Equal to the maximum, so a new matcher starts with the widest rotation the parameter allows.
const KUInt8 kRotationDefault = 128;
const KInt32 kSpeedDefault = kmsLow;
const KUInt32 kModeDefault = 0;
// One row per speed (Low, Medium, High) and one column per kind of ridge counts (none, four, eight
// neighbours), the same shape as RidgeCountsK. The values are in thousandths: 887 scales by 0.887.
const KInt32 kRidgeDefaults[3][3] = {{887, 962, 1050}, {847, 944, 1080}, {929, 1063, 1090}};
// In thousandths, by speed: with the defaults, Medium raises K by a fifth and the other two leave
// it unchanged.
const KInt32 kSpeedKDefaults[3] = {1000, 1200, 1000};
const KInt32 kPartRadiusDefault = 256;
// This and the next five tolerances, together with the type factor, repeat the numbers in
// ApplyMode. A reset takes them from here and a mode change from there, so change both together,
// or setting mode 0 will no longer restore the defaults.
const KInt32 kNeighborDistDefault = 15;
const KUInt8 kNeighborAngleDefault = 11;
const KUInt8 kCurvatureDefault = 30;
const KUInt8 kGDefault = 40;
const KInt32 kTypeKDefault = 1126;
const KInt32 kDistDefault = 14;
const KUInt8 kAngleDefault = 13;
const KInt32 kEerGainWeightDefault = 10;
// Shared by QualityK, SmallK and LightSmallK; a change here moves the default of each of them.
const KInt32 kThousand = 1000;
// Has the five low bits set, which selects each of the single choices in kUsedSubRecordsValues.
const KInt32 kUsedSubRecordsDefault = 31;
const KInt32 kMinScoreDefault = 20;
const KInt32 kMaxScoreDefault = 200;
// Gives the six sub-record weights the same default, so none counts for more than another until a
// caller changes it.
const KInt32 kOne = 1;
const KInt32 kNoQualitiesKDefault = 1220;
const KInt32 kLargeKDefault = 1500;

// Offsets count from the start of KFMatcherParams, not from the matcher, because these rows hang
// below the Params group, which supplies the offset of the nested structure.
#define K_PARAM(field) offsetof(KFMatcherParams, field)
// The six weights are elements of one array, so each row addresses its element: index 2 lies 8
// bytes after the start of SubRecordWeights.
#define K_WEIGHT(index) (offsetof(KFMatcherParams, SubRecordWeights) + (index) * sizeof(KInt32))

// Rows without a default (K, the derived switches and ridge-count factors,
// UseMinutiaeParts) are written by the defaults of the object.
const KParameterRow kParamsRows[] = {
    KParameterValue<kptBool>(KFM_PARAMETER_USE_OLD, L"UseOld", K_PARAM(UseOld)).Default(&kFalseValue),
    KParameterValue<kptBool>(KFM_PARAMETER_USE_PRO, L"UsePro", K_PARAM(UsePro)).Set(KFMatcherSetUsePro),
    KParameterValue<kptBool>(KFM_PARAMETER_USE_ASM, L"UseAsm", K_PARAM(UseAsm)).Set(KFMatcherSetUseAsm),
    KParameterValue<kptBool>(KFM_PARAMETER_USE_MINUTIAE_PARTS, L"UseMinutiaeParts", K_PARAM(UseMinutiaeParts)),
    KParameterValue<kptInt32>(KFM_PARAMETER_MINUTIAE_PART_RADIUS, L"MinutiaePartRadius", K_PARAM(MinutiaePartRadius))
        .Min(&kZero)
        .Default(&kPartRadiusDefault),
    KParameterValue<kptInt32>(KFM_PARAMETER_MAX_NEIGHBOR_DIST_DIFF, L"MaxNeighborDistDiff",
                              K_PARAM(MaxNeighborDistDiff))
        .Min(&kZero)
        .Default(&kNeighborDistDefault),
    KParameterValue<kptByte>(KFM_PARAMETER_MAX_NEIGHBOR_ANGLE_DIFF, L"MaxNeighborAngleDiff",
                             K_PARAM(MaxNeighborAngleDiff))
        .Default(&kNeighborAngleDefault),
    KParameterValue<kptByte>(KFM_PARAMETER_MINUTIA_CURVATURE_DIFF_MAX, L"MinutiaCurvatureDiffMax",
                             K_PARAM(MinutiaCurvatureDiffMax))
        .Default(&kCurvatureDefault),
    KParameterValue<kptByte>(KFM_PARAMETER_MINUTIA_G_DIFF_MAX, L"MinutiaGDiffMax", K_PARAM(MinutiaGDiffMax))
        .Default(&kGDefault),
    KParameterValue<kptInt32>(KFM_PARAMETER_NEIGHBOR_MINUTIA_TYPE_K, L"NeighborMinutiaTypeK",
                              K_PARAM(NeighborMinutiaTypeK))
        .Min(&kZero)
        .Default(&kTypeKDefault),
    KParameterValue<kptInt32>(KFM_PARAMETER_MAX_DIST_DIFF, L"MaxDistDiff", K_PARAM(MaxDistDiff))
        .Min(&kZero)
        .Default(&kDistDefault),
    KParameterValue<kptByte>(KFM_PARAMETER_MAX_ANGLE_DIFF, L"MaxAngleDiff", K_PARAM(MaxAngleDiff))
        .Default(&kAngleDefault),
    KParameterValue<kptInt32>(KFM_PARAMETER_K, L"K", K_PARAM(K)).Min(&kZero),
    KParameterValue<kptBool>(KFM_PARAMETER_USE_FOUR_NEIGHBORS, L"UseFourNeighbors", K_PARAM(UseFourNeighbors)),
    KParameterValue<kptBool>(KFM_PARAMETER_MATCH_MINUTIAE_WITH_SAME_TYPE_ONLY, L"MatchMinutiaeWithSameTypeOnly",
                             K_PARAM(MatchMinutiaeWithSameTypeOnly)),
    KParameterValue<kptBool>(KFM_PARAMETER_USE_CURVATURES, L"UseCurvatures", K_PARAM(UseCurvatures))
        .Default(&kTrueValue),
    KParameterValue<kptBool>(KFM_PARAMETER_USE_GS, L"UseGs", K_PARAM(UseGs)).Default(&kTrueValue),
    KParameterValue<kptBool>(KFM_PARAMETER_USE_NEIGHBOR_RIDGE_COUNTS, L"UseNeighborRidgeCounts",
                             K_PARAM(UseNeighborRidgeCounts))
        .Default(&kTrueValue),
    KParameterValue<kptBool>(KFM_PARAMETER_USE_SUB_RECORD_QUALITIES, L"UseSubRecordQualities",
                             K_PARAM(UseSubRecordQualities))
        .Default(&kTrueValue),
    KParameterValue<kptBool>(KFM_PARAMETER_USE_EER_GAIN, L"UseEerGain", K_PARAM(UseEerGain)).Default(&kFalseValue),
    KParameterValue<kptInt32>(KFM_PARAMETER_EER_GAIN_WEIGHT, L"EerGainWeight", K_PARAM(EerGainWeight))
        .Min(&kZero)
        .Default(&kEerGainWeightDefault),
    KParameterValue<kptBool>(KFM_PARAMETER_USE_QUALITY, L"UseQuality", K_PARAM(UseQuality)).Default(&kFalseValue),
    KParameterValue<kptInt32>(KFM_PARAMETER_QUALITY_K, L"QualityK", K_PARAM(QualityK)).Min(&kZero).Default(&kThousand),
    KParameterValue<kptBool>(KFM_PARAMETER_USE_SUB_RECORD, L"UseSubRecord", K_PARAM(UseSubRecord))
        .Default(&kTrueValue),
    KParameterValue<kptInt32>(KFM_PARAMETER_USED_SUB_RECORDS, L"UsedSubRecords", K_PARAM(UsedSubRecords))
        .StandardValues(KFMatcherGetUsedSubRecordsValues)
        .Default(&kUsedSubRecordsDefault),
    KParameterValue<kptInt32>(KFM_PARAMETER_SUB_RECORD_USE_MIN_SCORE, L"SubRecordUseMinScore",
                              K_PARAM(SubRecordUseMinScore))
        .Default(&kMinScoreDefault),
    KParameterValue<kptInt32>(KFM_PARAMETER_SUB_RECORD_USE_MAX_SCORE, L"SubRecordUseMaxScore",
                              K_PARAM(SubRecordUseMaxScore))
        .Default(&kMaxScoreDefault),
    KParameterValue<kptInt32>(KFM_PARAMETER_SUB_RECORD_WEIGHT, L"SubRecordWeight", K_WEIGHT(0))
        .Min(&kZero)
        .Default(&kOne),
    KParameterValue<kptInt32>(KFM_PARAMETER_INVERTED_SUB_RECORD_WEIGHT, L"InvertedSubRecordWeight", K_WEIGHT(1))
        .Min(&kZero)
        .Default(&kOne),
    KParameterValue<kptInt32>(KFM_PARAMETER_NOT_FILTERED_SUB_RECORD_WEIGHT, L"NotFilteredSubRecordWeight",
                              K_WEIGHT(2))
        .Min(&kZero)
        .Default(&kOne),
    KParameterValue<kptInt32>(KFM_PARAMETER_NOT_FILTERED_INVERTED_SUB_RECORD_WEIGHT,
                              L"NotFilteredInvertedSubRecordWeight", K_WEIGHT(3))
        .Min(&kZero)
        .Default(&kOne),
    KParameterValue<kptInt32>(KFM_PARAMETER_LIGHT_SUB_RECORD_WEIGHT, L"LightSubRecordWeight", K_WEIGHT(4))
        .Min(&kZero)
        .Default(&kOne),
    KParameterValue<kptInt32>(KFM_PARAMETER_LIGHT_INVERTED_SUB_RECORD_WEIGHT, L"LightInvertedSubRecordWeight",
                              K_WEIGHT(5))
        .Min(&kZero)
        .Default(&kOne),
    KParameterValue<kptBool>(KFM_PARAMETER_NORMALIZE_SCORE, L"NormalizeScore", K_PARAM(NormalizeScore))
        .Default(&kTrueValue),
    KParameterValue<kptInt32>(KFM_PARAMETER_NO_SUB_RECORD_QUALITIES_K, L"NoSubRecordQualitiesK",
                              K_PARAM(NoSubRecordQualitiesK))
        .Min(&kZero)
        .Default(&kNoQualitiesKDefault),
    KParameterValue<kptInt32>(KFM_PARAMETER_NONE_RIDGE_COUNTS_K, L"NoneRidgeCountsK", K_PARAM(NoneRidgeCountsK))
        .Min(&kZero),
    KParameterValue<kptInt32>(KFM_PARAMETER_FOUR_NEIGHBORS_RIDGE_COUNTS_K, L"FourNeighborsRidgeCountsK",
                              K_PARAM(FourNeighborsRidgeCountsK))
        .Min(&kZero),
    KParameterValue<kptInt32>(KFM_PARAMETER_EIGHT_NEIGHBORS_RIDGE_COUNTS_K, L"EightNeighborsRidgeCountsK",
                              K_PARAM(EightNeighborsRidgeCountsK))
        .Min(&kZero),
    KParameterValue<kptInt32>(KFM_PARAMETER_SMALL_K, L"SmallK", K_PARAM(SmallK)).Min(&kZero).Default(&kThousand),
    KParameterValue<kptInt32>(KFM_PARAMETER_LARGE_K, L"LargeK", K_PARAM(LargeK)).Min(&kZero).Default(&kLargeKDefault),
    KParameterValue<kptInt32>(KFM_PARAMETER_LIGHT_SMALL_K, L"LightSmallK", K_PARAM(LightSmallK))
        .Min(&kZero)
        .Default(&kThousand),
    KParameterValue<kptInt32>(KFM_PARAMETER_LIGHT_LARGE_K, L"LightLargeK", K_PARAM(LightLargeK))
        .Min(&kZero)
        .Default(&kLargeKDefault),
    KParameterValue<kptBool>(KFM_PARAMETER_FILL_ADVANCED_MATCH_DETAILS, L"FillAdvancedMatchDetails",
                             K_PARAM(FillAdvancedMatchDetails))
        .Default(&kTrueValue),
};
// Stops the build when a row is added or dropped without the count being updated on purpose.
static_assert(sizeof kParamsRows / sizeof kParamsRows[0] == 43);

#define K_FIELD(field) offsetof(KFMatcherObject, field)
// Flattens the three by three array: speed 2 with kind 1 is element 7, which lies 28 bytes into
// RidgeCountsK. The order must agree with the rows and columns read by RecomputeDerived.
#define K_RIDGE(speed, kind) (offsetof(KFMatcherObject, RidgeCountsK) + ((speed) * 3 + (kind)) * sizeof(KInt32))
#define K_SPEED(speed) (offsetof(KFMatcherObject, SpeedK) + (speed) * sizeof(KInt32))

// The parameters of the matcher itself, with the comparison parameters attached as a group in the
// last row. MatchingSpeed and Mode have setters because a change must also refresh fields in
// Params; the factor tables LowSpeed to HighSpeed are their input.
const KParameterRow kParameterRows[] = {
    KParameterValue<kptBool>(KFM_PARAMETER_ENABLE_BLOCKED_PARAMS, L"EnableBlockedParams", K_FIELD(EnableBlockedParams))
        .Set(KFMatcherSetEnableBlockedParams)
        .Default(&kFalseValue),
    KParameterValue<kptInt32>(KFM_PARAMETER_MATCHING_THRESHOLD, L"MatchingThreshold", K_FIELD(MatchingThreshold))
        .Min(&kZero)
        .Default(&kThresholdDefault),
    KParameterValue<kptByte>(KFM_PARAMETER_MAXIMAL_ROTATION, L"MaximalRotation", K_FIELD(MaximalRotation))
        .Max(&kRotationMax)
        .Default(&kRotationDefault),
    KParameterValue<kptInt32>(KFM_PARAMETER_MATCHING_SPEED, L"MatchingSpeed", K_FIELD(MatchingSpeed))
        .StandardValues(KFMatcherGetMatchingSpeedValues)
        .Set(KFMatcherSetMatchingSpeed)
        .Default(&kSpeedDefault),
    KParameterValue<kptUInt32>(KFM_PARAMETER_MODE, L"Mode", K_FIELD(Mode))
        .StandardValues(KFMatcherGetModeValues)
        .Set(KFMatcherSetMode)
        .Default(&kModeDefault),
    KParameterValue<kptInt32>(KFM_PARAMETER_LOW_SPEED_NONE_RIDGE_COUNTS_K, L"LowSpeedNoneRidgeCountsK", K_RIDGE(0, 0))
        .Min(&kZero)
        .Default(&kRidgeDefaults[0][0]),
    KParameterValue<kptInt32>(KFM_PARAMETER_LOW_SPEED_FOUR_NEIGHBORS_RIDGE_COUNTS_K,
                              L"LowSpeedFourNeighborsRidgeCountsK", K_RIDGE(0, 1))
        .Min(&kZero)
        .Default(&kRidgeDefaults[0][1]),
    KParameterValue<kptInt32>(KFM_PARAMETER_LOW_SPEED_EIGHT_NEIGHBORS_RIDGE_COUNTS_K,
                              L"LowSpeedEightNeighborsRidgeCountsK", K_RIDGE(0, 2))
        .Min(&kZero)
        .Default(&kRidgeDefaults[0][2]),
    KParameterValue<kptInt32>(KFM_PARAMETER_MEDIUM_SPEED_NONE_RIDGE_COUNTS_K, L"MediumSpeedNoneRidgeCountsK",
                              K_RIDGE(1, 0))
        .Min(&kZero)
        .Default(&kRidgeDefaults[1][0]),
    KParameterValue<kptInt32>(KFM_PARAMETER_MEDIUM_SPEED_FOUR_NEIGHBORS_RIDGE_COUNTS_K,
                              L"MediumSpeedFourNeighborsRidgeCountsK", K_RIDGE(1, 1))
        .Min(&kZero)
        .Default(&kRidgeDefaults[1][1]),
    KParameterValue<kptInt32>(KFM_PARAMETER_MEDIUM_SPEED_EIGHT_NEIGHBORS_RIDGE_COUNTS_K,
                              L"MediumSpeedEightNeighborsRidgeCountsK", K_RIDGE(1, 2))
        .Min(&kZero)
        .Default(&kRidgeDefaults[1][2]),
    KParameterValue<kptInt32>(KFM_PARAMETER_HIGH_SPEED_NONE_RIDGE_COUNTS_K, L"HighSpeedNoneRidgeCountsK",
                              K_RIDGE(2, 0))
        .Min(&kZero)
        .Default(&kRidgeDefaults[2][0]),
    KParameterValue<kptInt32>(KFM_PARAMETER_HIGH_SPEED_FOUR_NEIGHBORS_RIDGE_COUNTS_K,
                              L"HighSpeedFourNeighborsRidgeCountsK", K_RIDGE(2, 1))
        .Min(&kZero)
        .Default(&kRidgeDefaults[2][1]),
    KParameterValue<kptInt32>(KFM_PARAMETER_HIGH_SPEED_EIGHT_NEIGHBORS_RIDGE_COUNTS_K,
                              L"HighSpeedEightNeighborsRidgeCountsK", K_RIDGE(2, 2))
        .Min(&kZero)
        .Default(&kRidgeDefaults[2][2]),
    KParameterValue<kptInt32>(KFM_PARAMETER_LOW_SPEED_K, L"LowSpeedK", K_SPEED(0)).Min(&kZero).Default(&kSpeedKDefaults[0]),
    KParameterValue<kptInt32>(KFM_PARAMETER_MEDIUM_SPEED_K, L"MediumSpeedK", K_SPEED(1))
        .Min(&kZero)
        .Default(&kSpeedKDefaults[1]),
    KParameterValue<kptInt32>(KFM_PARAMETER_HIGH_SPEED_K, L"HighSpeedK", K_SPEED(2))
        .Min(&kZero)
        .Default(&kSpeedKDefaults[2]),
    KParameterGroup(KFM_PARAMETER_PARAMS, L"Params", K_FIELD(Params), kParamsRows),
};

#undef K_PARAM
#undef K_WEIGHT
#undef K_FIELD
#undef K_RIDGE
#undef K_SPEED

// The single entry to both tables: resetting, freeing and the parameter block all start from this
// row.
const KParameterRow kRootRow = KParameterRootRow(kParameterRows);

// The defaults: the table's values, then what depends on the matcher's
// kind and the derived values of General at Low speed.
KResult KFMatcherSetDefaultParameters(KFMatcherObject *pMatcher) {
    // A reset also leaves the matcher idle, so an identification has to be started again
    // afterwards.
    pMatcher->Started = KFalse;
    // Runs before the assignments below, which fill in rows that have no default, and before
    // ApplyMatchingSpeed, which reads the factor tables this call fills.
    if (KResult result = KParameterResetValues(&kRootRow, pMatcher); result < 0) return result;
    KFMatcherParams &params = pMatcher->Params;
    params.UsePro = KTrue;
    params.UseAsm = KTrue;
    // Minutiae parts are on for palms and off for fingers, which is why the table cannot hold one
    // default for this row.
    params.UseMinutiaeParts = pMatcher->IsPalm ? KTrue : KFalse;
    pMatcher->EnableBlockedParams = KFalse;
    pMatcher->Mode = 0;
    // Comes last because it reads EnableBlockedParams and, through RecomputeDerived, Mode and the
    // factor tables. With the defaults it leaves eight neighbours, matching across types, and the
    // ridge count factors 887, 962 and 1050; a palm matcher gets a K of 1000.
    ApplyMatchingSpeed(pMatcher, kmsLow);
    return 0;
}

// A null handle counts as success and nothing is reset.
KResult KFMatcherResetParameters(HKObject hObject) { return hObject ? KFMatcherSetDefaultParameters(AsMatcher(hObject)) : 0; }

// Refuses changes between start and end: the probe's working forms were built with the current
// parameters, and a gallery prepared with others would not fit them. The answer does not depend on
// which parameter is asked about.
KResult KFMatcherCanChangeParameters(HKObject hObject, KUInt16, KParameterId) {
    return hObject && AsMatcher(hObject)->Started ? KSetError(KE_InvalidOperation) : 0;
}

// The values behind setter hooks; the engine then copies every other row.
KResult KFMatcherCopyParameters(HKObject hDstObject, HKObject hSrcObject) {
    KFMatcherObject *pDst = AsMatcher(hDstObject);
    const KFMatcherObject *pSrc = AsMatcher(hSrcObject);
    // Compared as truth values because IsPalm keeps whatever nonzero value the creator passed. The
    // kinds must agree, since defaults and K are derived differently for palms.
    if ((pDst->IsPalm != 0) != (pSrc->IsPalm != 0)) return KSetError(KE_Argument);
    if (pDst->Started) return KSetError(KE_InvalidOperation);
    // Assigned directly rather than through the hooks. ApplyMode would put its fixed tolerances
    // over the destination's, and ApplyMatchingSpeed would derive factors from tables that have
    // not been copied yet.
    pDst->EnableBlockedParams = pSrc->EnableBlockedParams;
    pDst->MatchingSpeed = pSrc->MatchingSpeed;
    pDst->Mode = pSrc->Mode;
    return 0;
}

// The entries are positional; the null ones are hooks that this type does not supply.
const KParameterBlock kParameterBlock = {
    &kRootRow, KFMatcherResetParameters, KFMatcherCanChangeParameters, nullptr, nullptr, nullptr, nullptr, KFMatcherCopyParameters,
};

// Declared ahead because the type description below needs its address before the body appears.
void KFMatcherDispose(HKObject hObject);

// Describes the object to the core library: its size, its dispose function and its parameters.
// CheckMatcher tests handles against the address of this one instance.
const KType kFMatcherType = {
    L"KFMatcher", KObjectTypeOf, KFalse, sizeof(KFMatcherObject), 0, KFMatcherDispose, 0, nullptr, &kParameterBlock,
    nullptr,
};

void KFMatcherDispose(HKObject hObject) {
    KFMatcherObject *pMatcher = AsMatcher(hObject);
    if (pMatcher->Engine) {
        // The engine was built with placement new in a KAlloc block, so it is destroyed by hand
        // and its memory returned with KFree; a delete expression would hand it to the wrong
        // allocator.
        pMatcher->Engine->~KFEngine();
        KFree(pMatcher->Engine);
        pMatcher->Engine = nullptr;
    }
    // Parameter values live inside the object, so they are released before the block that holds
    // them.
    KParameterFreeValues(&kRootRow, pMatcher);
    KObjectFreeBlock(hObject);
}

KResult CheckMatcher(HKObject hMatcher) { return KCheckHandle(hMatcher, &kFMatcherType, L"hMatcher"); }

KResult CreateEngine(KFMatcherObject *pMatcher, bool isPalm) {
    void *block = nullptr;
    if (KResult result = KAlloc(sizeof(KFEngine), &block); result < 0) return result;
    // Stored in the matcher before Init runs, so that when Init fails the matcher's dispose
    // function still finds the engine and frees whatever record slots were made.
    pMatcher->Engine = new (block) KFEngine();
    // Init may allocate, and KGuard turns an exception into an error code before it can cross the
    // C interface.
    return KGuard([&] { return pMatcher->Engine->Init(isPalm); });
}

// ---- protocol steps ------------------------------------------------------------------

KResult Start(KFMatcherObject *pMatcher, const void *pProbe, size_t probeSize, KFMatchingDetails **ppMatchDetails) {
    // Cleared before any check, so a caller never sees an old pointer after a failed start.
    if (ppMatchDetails) *ppMatchDetails = nullptr;
    if (pMatcher->Started) return KSetError(KE_InvalidOperation);
    if (KResult result = KGuard([&] { return KFIdentifyStartCore(pMatcher, pProbe, probeSize, ppMatchDetails); });
        result < 0)
        return result;
    // Set only after the core has succeeded. A failed start leaves the matcher idle, with its
    // parameters open to change and another start allowed.
    pMatcher->Started = KTrue;
    return 0;
}

// Scores one gallery record against the probe loaded by Start, and may be repeated as often as
// wanted before the end step. The score pointer is required, while pMatchDetails may be null, as
// it is when verification was asked for no details.
KResult Next(KFMatcherObject *pMatcher, const void *pGallery, size_t gallerySize, KFMatchingDetails *pMatchDetails,
             KInt32 *pScore) {
    if (!pScore) return KSetError(KE_ArgumentNull);
    if (!pMatcher->Started) return KSetError(KE_InvalidOperation);
    return KGuard([&] { return KFMatchCore(pMatcher, pGallery, gallerySize, pMatchDetails, pScore); });
}

}  // namespace

extern "C" {

HKType KFMatcherTypeOf(void) { return &kFMatcherType; }

// Builds the object in stages and hands out the handle only when each has succeeded; until then
// the caller's variable stays null. Any failure after the object exists frees it together with its
// engine.
KResult KFMatcherCreateEx(KBool isPalm, HKObject *pHMatcher) {
    KErrorClear();
    if (!pHMatcher) return KSetError(KE_ArgumentNull);
    *pHMatcher = nullptr;
    HKObject hObject = nullptr;
    if (KResult result = KObjectCreate(&kFMatcherType, &hObject); result < 0) return result;
    KFMatcherObject *pMatcher = AsMatcher(hObject);
    // Must be set before the defaults, which choose UseMinutiaeParts and the formula for K by it.
    pMatcher->IsPalm = isPalm;
    KResult result = CreateEngine(pMatcher, isPalm != 0);
    if (result >= 0) result = KFMatcherSetDefaultParameters(pMatcher);
    if (result < 0) {
        KObjectFree(hObject);
        return result;
    }
    *pHMatcher = hObject;
    return 0;
}

KResult KFMatcherCreate(HKObject *pHMatcher) { return KFMatcherCreateEx(KFalse, pHMatcher); }

KResult KFMatcherIsPalm(HKObject hMatcher, KBool *pValue) {
    KErrorClear();
    if (KResult result = CheckMatcher(hMatcher); result < 0) return result;
    if (!pValue) return KSetArgNull(L"pValue");
    *pValue = AsMatcher(hMatcher)->IsPalm;
    return 0;
}

// Opens an identification: one start, any number of next steps, then one end. A second start
// without an end in between is refused.
KResult KFMatcherIdentifyStart(HKObject hMatcher, const void *pProbe, size_t probeSize,
                               KFMatchingDetails **ppMatchDetails) {
    KErrorClear();
    if (KResult result = CheckMatcher(hMatcher); result < 0) return result;
    return Start(AsMatcher(hMatcher), pProbe, probeSize, ppMatchDetails);
}

KResult KFMatcherIdentifyNext(HKObject hMatcher, const void *pGallery, size_t gallerySize,
                              KFMatchingDetails *hMatchDetails, KInt32 *pScore) {
    KErrorClear();
    if (KResult result = CheckMatcher(hMatcher); result < 0) return result;
    return Next(AsMatcher(hMatcher), pGallery, gallerySize, hMatchDetails, pScore);
}

// Only clears the flag. The engine keeps its record slots and buffers for the next start, and
// parameters may be changed again.
KResult KFMatcherIdentifyEnd(HKObject hMatcher) {
    KErrorClear();
    if (KResult result = CheckMatcher(hMatcher); result < 0) return result;
    KFMatcherObject *pMatcher = AsMatcher(hMatcher);
    if (!pMatcher->Started) return KSetError(KE_InvalidOperation);
    pMatcher->Started = KFalse;
    return 0;
}

KResult KFMatcherVerify(HKObject hMatcher, const void *pRecord1, size_t size1, const void *pRecord2, size_t size2,
                        KFMatchingDetails **ppMatchDetails, KInt32 *pScore) {
    KErrorClear();
    if (KResult result = CheckMatcher(hMatcher); result < 0) return result;
    KFMatcherObject *pMatcher = AsMatcher(hMatcher);
    if (ppMatchDetails) *ppMatchDetails = nullptr;
    // Held in a local until both steps have succeeded, so the caller's pointer never refers to
    // details that were freed on a failure.
    KFMatchingDetails *pDetails = nullptr;
    // Passes null when the caller wants no details, so that none are requested; pDetails then
    // stays null for the next step too.
    KResult result = Start(pMatcher, pRecord1, size1, ppMatchDetails ? &pDetails : nullptr);
    if (result >= 0) result = Next(pMatcher, pRecord2, size2, pDetails, pScore);
    // The end step records nothing of its own: a start that failed left the
    // matcher idle, and the failing step's error stays.
    pMatcher->Started = KFalse;
    // Details created by a successful start are still owned here if the next step fails, for
    // example on a null score pointer, and would leak without this.
    if (result < 0) {
        KFMatchingDetailsFree(pDetails);
        return result;
    }
    if (ppMatchDetails) *ppMatchDetails = pDetails;
    return 0;
}

KResult KFMatcherSelfMatch(HKObject hMatcher, const void *pRecord, size_t recordSize, KUInt8 maximalRotation,
                           KFMatchingDetailsEntry *arEntries) {
    KErrorClear();
    if (KResult result = CheckMatcher(hMatcher); result < 0) return result;
    if (!arEntries) return KSetError(KE_ArgumentNull);
    KFMatcherObject *pMatcher = AsMatcher(hMatcher);
    // Refused during an identification because the engine has a single probe slot, and the next
    // steps still to come depend on what it holds. Started is not set here, so no end step
    // follows.
    if (pMatcher->Started) return KSetError(KE_InvalidOperation);
    return KGuard([&] { return KFSelfMatchCore(pMatcher, pRecord, recordSize, maximalRotation, arEntries); });
}

}  // extern "C"

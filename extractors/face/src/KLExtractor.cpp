// The face extractor object: type record, the parameter table of its five
// groups with their hooks, the detector set-up, reset, copy, creation and
// disposal.
#include "FaceCascadeModels.hpp"
#include "FaceCommon.hpp"
#include "FaceExtractorParams.hpp"
#include "FaceFilterBank.hpp"

#include "KImage.h"
#include "internal/KBoundary.hpp"
#include "internal/KCheck.hpp"
#include "internal/KParameterTable.hpp"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>

using namespace Vantor::Internal;

namespace {

// The gap between 1.0 and the next double. Besides its use in the logarithms below, it is the
// limit under which the confidence setter and getter both treat a value as zero.
constexpr double kEpsilon = 2.220446049250313e-16;

// The address of a constant of any value, for row bounds and defaults.
template <auto V>
inline constexpr decltype(V) kValue = V;

// The table holds pointers, so a bound or default needs an object with a fixed address. The cast
// also picks the width, which must match the row's type: StoreDefaults copies as many bytes from
// this address as WidthOf gives for that type.
#define K_I32(v) &kValue<KInt32(v)>
#define K_I16(v) &kValue<KInt16(v)>
#define K_U8(v) &kValue<KUInt8(v)>
#define K_BOOL(v) &kValue<KBool(v)>

// Floating-point bounds and defaults of the rows.
const KDouble kFifty = 50.0;
// ImageRatioStep: the singles next to 1 and 2, default 2^(1/3) in single.
const KSingle kStepMin = 0x1.000002p+0f;
const KSingle kStepMax = 0x1.fffffep+0f;
const KSingle kStepDefault = 1.2599210498948732f;
const KSingle kRsaDefault = 0.15707964f;
const KSingle kRscDefault = 0.13f;
const KDouble kZero = 0.0;
const KDouble kNinety = 90.0;
const KDouble kFifteen = 15.0;
const KDouble kFullTurn = 360.0;
const KDouble kTen = 10.0;
const KDouble kOneAndHalf = 1.5;
const KDouble kHundred = 100.0;

// The frontal classifier scans one scale over the strip of 41 face crops of
// the angle refinement: 41 crops of 73 x 73 side by side, in an integral
// image with margins 3 and 4.
constexpr KUInt32 kStripWidth = 41 * 73, kStripHeight = 73;
constexpr KInt32 kStripMarginX = 3, kStripMarginY = 4;

// The detector's classifiers are made for this image size; the detector
// binds the real size when it runs.
constexpr KUInt32 kClassifierWidth = 640, kClassifierHeight = 480;

// Above this many detection scales per classifier a scale step is refused:
// each scale holds a copy of every feature, so steps near 1 over a wide range
// of eye distances would take gigabytes and minutes.
constexpr double kMaxScaleCount = 128.0;

// One list serves both TemplateSize and CompressedTemplateSize. The setter of the latter accepts
// the first three entries.
constexpr KParameterStandardValue<KInt32> kTemplateSizes[] = {
    {KLETS_SMALL, L"Small"}, {KLETS_MEDIUM, L"Medium"}, {KLETS_LARGE, L"Large"}, {KLETS_VERY_LARGE, L"VeryLarge"}};

KResult GetTemplateSizeValues(KInt32 index, void *pValue, KWChar *szName) {
    return KParameterStandardValuesOf<kTemplateSizes>(index, pValue, szName);
}

// The view types set by a template size: centre, corner, side.
struct ViewTypes {
    // Each of the three types takes the range -1 .. 3 that the rows of the Extract group state for
    // it.
    KInt32 Size, Center, Corner, Side;
};
// The entry for 128 must agree with the table defaults of CenterTranslType (2), CornerTranslType
// (-1) and SideTranslType (0). A reset copies those four defaults directly, without
// SetTemplateSize, so a change on one side only would make a reset differ from setting 128.
constexpr ViewTypes kViewTypes[] = {{0, 0, -1, -1}, {64, 2, -1, -1}, {128, 2, -1, 0}, {256, 2, 2, -1}};

// ---- scale bookkeeping ------------------------------------------------------------

double ScaleExponentLow(double iod, double a, double s) { return std::floor(std::log((iod + kEpsilon) / a) / std::log(s)); }
// Low rounds down and high rounds up, so the scales step^low .. step^high enclose the wanted eye
// distances. With a = 8 and a step of 2^(1/3), MinIod 40 gives 6.97, hence exponent 6 and scale 4;
// MaxIod 4000 gives 26.9, hence exponent 27 and scale 512.
double ScaleExponentHigh(double iod, double a, double s) { return std::ceil(std::log((iod - kEpsilon) / a) / std::log(s)); }

// Whether MinIod .. MaxIod at this step needs an acceptable number of scales
// for a 24-pixel window (every model's).
bool ScaleCountAcceptable(KInt32 minIod, KInt32 maxIod, KSingle step) {
    // A third of the window width is the eye distance at scale 1, here 8 pixels.
    // KLExtractorUpdateScales derives the same number from each classifier's real window, so a
    // model with another window width would need this constant changed too.
    const double s = step, a = 24.0 / 3.0;
    // Written as a negated comparison so that NaN is refused as well. A step of exactly 1 would
    // make the logarithm zero and the exponents a division by zero.
    if (!(s > 1.0)) return false;
    // Both ends count, hence the + 1. The defaults 40 .. 4000 at 2^(1/3) give 27 - 6 + 1 = 22
    // scales; a step of 1.01 over the same range gives 625 - 161 + 1 = 465, which is refused.
    const double count = ScaleExponentHigh(maxIod, a, s) - ScaleExponentLow(minIod, a, s) + 1.0;
    return count <= kMaxScaleCount;
}

// The count depends on MinIod, MaxIod and the step together, so the setters of all three values
// and the detector set-up report this same error.
KResult RefuseScaleStep() {
    return KSetError(KE_ArgumentOutOfRange,
                     L"ImageRatioStep is too close to 1 for the range of MinIod to MaxIod (too many scales)");
}

// ---- hooks of the Face group ---------------------------------------------------------

FaceDetectParams &FaceOf(void *block) { return *static_cast<FaceDetectParams *>(block); }
// Copies the bytes out of the untyped value, which makes no demand on the pointer's alignment. T
// must be the type the parameter's row declares, since nothing here can check it.
template <typename T>
T ValueOf(const void *pValue) {
    T value;
    std::memcpy(&value, pValue, sizeof value);
    return value;
}

// Keeps MinIod <= MaxIod by raising MaxIod when needed: with MaxIod at 100, setting MinIod to 200
// makes both 200. The existing classifiers are kept and only their scales are prepared again.
KResult SetMinIod(void *block, const void *pValue) {
    FaceDetectParams &p = FaceOf(block);
    const KInt32 v = ValueOf<KInt32>(pValue), old = p.MinIod;
    // The test uses the MaxIod that the store below would leave behind, and runs before anything
    // is written, so a refused value leaves the block as it was.
    if (!ScaleCountAcceptable(v, p.MaxIod < v ? v : p.MaxIod, p.ImageRatioStep)) return RefuseScaleStep();
    p.MinIod = v;
    if (p.MaxIod < v) p.MaxIod = v;
    // With the pair already in order, an unchanged MinIod cannot have moved MaxIod either, so the
    // costly preparation of the scales can be skipped.
    if (v != old)
        if (KResult r = KLExtractorUpdateScales(&p); r < 0) return FacePassOn(r);
    return 0;
}

// The mirror image of SetMinIod: the new maximum pulls MinIod down with it. With MinIod at 40,
// setting MaxIod to 20 makes both 20.
KResult SetMaxIod(void *block, const void *pValue) {
    FaceDetectParams &p = FaceOf(block);
    const KInt32 v = ValueOf<KInt32>(pValue), old = p.MaxIod;
    // Tests the pair as it will be stored, with MinIod already lowered to the new maximum where
    // that applies.
    if (!ScaleCountAcceptable(v < p.MinIod ? v : p.MinIod, v, p.ImageRatioStep)) return RefuseScaleStep();
    p.MaxIod = v;
    if (v < p.MinIod) p.MinIod = v;
    if (v != old)
        if (KResult r = KLExtractorUpdateScales(&p); r < 0) return FacePassOn(r);
    return 0;
}

// Maps the public range 0 .. 100 onto the stored range 25 .. 75, with zero stored as 0. So 10 is
// stored as 30, 50 as 50 and 100 as 75. Code that reads the block directly sees the stored scale,
// not the public one.
KResult SetConfidenceThreshold(void *block, const void *pValue) {
    KErrorClear();
    const KDouble v = ValueOf<KDouble>(pValue);
    // The row of this parameter carries no range, so the bounds are enforced here. The negated
    // form also refuses NaN.
    if (!(v >= 0.0 && v <= 100.0)) return KSetArgOutOfRange(L"pValue");
    // Zero is kept apart from the linear mapping, which would otherwise turn it into 25.
    FaceOf(block).ConfidenceThreshold = v < kEpsilon ? 0.0 : v * 0.5 + 25.0;
    return 0;
}

// The inverse of SetConfidenceThreshold: 30 is read back as 10. The two formulas and the one in
// KLExtractorSetDefaultParameters must change together.
KResult GetConfidenceThreshold(void *block, void *pValue) {
    const KDouble stored = FaceOf(block).ConfidenceThreshold;
    // Without the special case a stored 0 would be reported as -50.
    const KDouble v = stored < kEpsilon ? 0.0 : (stored - 25.0) * 2.0;
    std::memcpy(pValue, &v, sizeof v);
    return 0;
}

// The allowed roll decides how many classifiers the detector holds, so a change rebuilds the whole
// set instead of only preparing scales.
KResult SetMaxRollAngleDeviation(void *block, const void *pValue) {
    FaceDetectParams &p = FaceOf(block);
    const KInt16 v = ValueOf<KInt16>(pValue), old = p.MaxRollAngleDeviation;
    p.MaxRollAngleDeviation = v;
    if (v != old)
        if (KResult r = KLExtractorSetUpDetector(&p); r < 0) return FacePassOn(r);
    return 0;
}

KResult SetImageRatioStep(void *block, const void *pValue) {
    FaceDetectParams &p = FaceOf(block);
    const KSingle v = ValueOf<KSingle>(pValue), old = p.ImageRatioStep;
    // Checked before the store, so a refused step leaves both the old value and the detector in
    // place.
    if (!ScaleCountAcceptable(p.MinIod, p.MaxIod, v)) return RefuseScaleStep();
    p.ImageRatioStep = v;
    // The limit is 2^-23, the spacing of singles between 1 and 2. A move to the neighbouring
    // single is stored without a rebuild; two or more spacings rebuild the classifiers.
    if (std::fabs(double(v - old)) > 1.1920928955078125e-07)
        if (KResult r = KLExtractorSetUpDetector(&p); r < 0) return FacePassOn(r);
    return 0;
}

// ---- hooks of the Extract group --------------------------------------------------------

FaceExtractParams &ExtractOf(void *block) { return *static_cast<FaceExtractParams *>(block); }

// Looks the size up in kViewTypes and writes the size together with its three view types. A size
// that is not listed is refused before any field changes.
KResult SetTemplateSize(void *block, const void *pValue) {
    FaceExtractParams &p = ExtractOf(block);
    const KInt32 v = ValueOf<KInt32>(pValue);
    for (const ViewTypes &t : kViewTypes)
        if (t.Size == v) {
            p.CenterTranslType = t.Center;
            p.CornerTranslType = t.Corner;
            p.SideTranslType = t.Side;
            p.TemplateSize = v;
            return 0;
        }
    return FacePassOn(KSetArgOutOfRange(L"templateSize"));
}

// Stores the size alone: unlike SetTemplateSize it leaves the view types as they are.
KResult SetCompressedTemplateSize(void *block, const void *pValue) {
    const KInt32 v = ValueOf<KInt32>(pValue);
    if (v != KLETS_SMALL && v != KLETS_MEDIUM && v != KLETS_LARGE) return KSetArgOutOfRange(L"pValue");
    ExtractOf(block).CompressedTemplateSize = v;
    return 0;
}

// ---- the table ----------------------------------------------------------------------

#define K_FACE(field) offsetof(FaceDetectParams, field)
// These offsets count from the start of the group's own block, not from the extractor. The group
// row in kGroups supplies the offset of the block itself.
#define K_EYES(field) offsetof(FaceEyesParams, field)
#define K_EXTRACT(field) offsetof(FaceExtractParams, field)
#define K_STREAM(field) offsetof(FaceStreamParams, field)

// The setters of MinIod, MaxIod, MaxRollAngleDeviation and ImageRatioStep also bring the detector
// up to date. Writing those fields directly therefore has to be followed by
// KLExtractorSetUpDetector, as the copy and the reset do.
constexpr KParameterRow kFaceRows[] = {
    KParameterValue<kptInt32>(KLEP_MIN_IOD, L"MinIod", K_FACE(MinIod))
        .Range(K_I32(10), K_I32(16384))
        .Set(SetMinIod)
        .Default(K_I32(40)),
    KParameterValue<kptInt32>(KLEP_MAX_IOD, L"MaxIod", K_FACE(MaxIod))
        .Range(K_I32(10), K_I32(16384))
        .Set(SetMaxIod)
        .Default(K_I32(4000)),
    // The value lives behind its hooks: the block stores threshold / 2 + 25.
    KParameterValue<kptDouble>(KLEP_CONFIDENCE_THRESHOLD, L"ConfidenceThreshold", 0)
        .Get(GetConfidenceThreshold)
        .Set(SetConfidenceThreshold)
        .Default(&kFifty),
    KParameterValue<kptBool>(KLEP_FAVOR_LARGEST_FACE, L"FavorLargestFace", K_FACE(FavorLargestFace))
        .Default(K_BOOL(1)),
    KParameterValue<kptInt16>(KLEP_MAX_ROLL_ANGLE_DEVIATION, L"MaxRollAngleDeviation", K_FACE(MaxRollAngleDeviation))
        .Range(K_I16(0), K_I16(180))
        .Set(SetMaxRollAngleDeviation)
        .Default(K_I16(15)),
    KParameterValue<kptBool>(KLEP_DEINTERLACE, L"Deinterlace", K_FACE(Deinterlace)).Default(K_BOOL(0)),
    KParameterValue<kptBool>(KLEP_STRETCH_CONTRAST, L"StretchContrast", K_FACE(StretchContrast)).Default(K_BOOL(0)),
    // The singles next to 1 and 2; the default is 2^(1/3) rounded to single.
    KParameterValue<kptSingle>(KLEP_IMAGE_RATIO_STEP, L"ImageRatioStep", K_FACE(ImageRatioStep))
        .Range(&kStepMin, &kStepMax)
        .Set(SetImageRatioStep)
        .Default(&kStepDefault),
};

// No row of this group has a hook, so a change touches its own field only and rebuilds nothing.
constexpr KParameterRow kEyesRows[] = {
    KParameterValue<kptBool>(KLEP_USE_RADIAL_SYMMETRY, L"UseRadialSymmetry", K_EYES(UseRadialSymmetry))
        .Default(K_BOOL(1)),
    KParameterValue<kptInt32>(KLEP_OBSERVE_X, L"ObserveX", K_EYES(ObserveX)).Min(K_I32(0)).Default(K_I32(63)),
    KParameterValue<kptInt32>(KLEP_OBSERVE_Y, L"ObserveY", K_EYES(ObserveY)).Min(K_I32(0)).Default(K_I32(42)),
    KParameterValue<kptInt32>(KLEP_MIN_RADIUS, L"MinRadius", K_EYES(MinRadius)).Min(K_I32(0)).Default(K_I32(10)),
    KParameterValue<kptInt32>(KLEP_MAX_RADIUS, L"MaxRadius", K_EYES(MaxRadius)).Min(K_I32(0)).Default(K_I32(12)),
    KParameterValue<kptInt32>(KLEP_RSV_THRESHOLD, L"RsvThreshold", K_EYES(RsvThreshold))
        .Min(K_I32(0))
        .Default(K_I32(200000)),
    KParameterValue<kptSingle>(KLEP_RSA_THRESHOLD, L"RsaThreshold", K_EYES(RsaThreshold))
        .Default(&kRsaDefault),
    KParameterValue<kptSingle>(KLEP_RSC_THRESHOLD, L"RscThreshold", K_EYES(RscThreshold)).Default(&kRscDefault),
    // No default: creation gives false and a reset keeps the value.
    KParameterValue<kptBool>(KLEP_USE_FRONTAL_FACE_CLASSIFIER, L"UseFrontalFaceClassifier",
                             K_EYES(UseFrontalFaceClassifier)),
};

// Setting TemplateSize overwrites the three view types below it. A caller who wants a different
// view type has to set the size first and the type afterwards.
constexpr KParameterRow kExtractRows[] = {
    KParameterValue<kptBool>(KLEP_USE_DETECTED_EYES, L"UseDetectedEyes", K_EXTRACT(UseDetectedEyes))
        .Default(K_BOOL(0)),
    KParameterValue<kptInt32>(KLEP_TEMPLATE_SIZE, L"TemplateSize", K_EXTRACT(TemplateSize))
        .StandardValues(GetTemplateSizeValues)
        .Set(SetTemplateSize)
        .Default(K_I32(128)),
    KParameterValue<kptBool>(KLEP_CHECK_TOO_CLOSE_TO_IMAGE_BORDER, L"CheckTooCloseToImageBorder",
                             K_EXTRACT(CheckTooCloseToImageBorder))
        .Default(K_BOOL(0)),
    KParameterValue<kptDouble>(KLEP_YAW_ANGLE, L"YawAngle", K_EXTRACT(YawAngle))
        .Range(&kZero, &kNinety)
        .Default(&kFifteen),
    KParameterValue<kptDouble>(KLEP_PITCH_ANGLE, L"PitchAngle", K_EXTRACT(PitchAngle))
        .Range(&kZero, &kNinety)
        .Default(&kFifteen),
    KParameterValue<kptDouble>(KLEP_ROLL_ANGLE, L"RollAngle", K_EXTRACT(RollAngle))
        .Range(&kZero, &kFullTurn)
        .Default(&kZero),
    KParameterValue<kptDouble>(KLEP_RADIUS_COEF, L"RadiusCoef", K_EXTRACT(RadiusCoef))
        .Range(&kZero, &kTen)
        .Default(&kOneAndHalf),
    KParameterValue<kptInt32>(KLEP_CENTER_TRANSL_TYPE, L"CenterTranslType", K_EXTRACT(CenterTranslType))
        .Range(K_I32(-1), K_I32(3))
        .Default(K_I32(2)),
    KParameterValue<kptInt32>(KLEP_CORNER_TRANSL_TYPE, L"CornerTranslType", K_EXTRACT(CornerTranslType))
        .Range(K_I32(-1), K_I32(3))
        .Default(K_I32(-1)),
    KParameterValue<kptInt32>(KLEP_SIDE_TRANSL_TYPE, L"SideTranslType", K_EXTRACT(SideTranslType))
        .Range(K_I32(-1), K_I32(3))
        .Default(K_I32(0)),
    KParameterValue<kptBool>(KLEP_USE_GEOMETRIC_NORMALIZATION, L"UseGeometricNormalization",
                             K_EXTRACT(UseGeometricNormalization))
        .Default(K_BOOL(1)),
    KParameterValue<kptInt32>(KLEP_CORRECTION_ANGLE, L"CorrectionAngle", K_EXTRACT(CorrectionAngle))
        .Default(K_I32(0)),
    KParameterValue<kptInt32>(KLEP_NUMERATOR, L"Numerator", K_EXTRACT(Numerator)).Default(K_I32(1)),
    KParameterValue<kptInt32>(KLEP_DENOMINATOR, L"Denominator", K_EXTRACT(Denominator)).Default(K_I32(1)),
    KParameterValue<kptInt32>(KLEP_UP_DENOMINATOR, L"UpDenominator", K_EXTRACT(UpDenominator)).Default(K_I32(0)),
    KParameterValue<kptBool>(KLEP_CHECK_FACE_QUALITY, L"CheckFaceQuality", K_EXTRACT(CheckFaceQuality))
        .Default(K_BOOL(1)),
    KParameterValue<kptByte>(KLEP_FACE_QUALITY_THRESHOLD, L"FaceQualityThreshold", K_EXTRACT(FaceQualityThreshold))
        .Default(K_U8(128)),
    KParameterValue<kptBool>(KLEP_USE_PHOTOMETRIC_NORMALIZATION, L"UsePhotometricNormalization",
                             K_EXTRACT(UsePhotometricNormalization))
        .Default(K_BOOL(1)),
    KParameterValue<kptBool>(KLEP_USE_PHN_SQI_WITH_GLOBAL_HIST_EQ, L"UsePhnSqiWithGlobalHistEq",
                             K_EXTRACT(UsePhnSqiWithGlobalHistEq))
        .Default(K_BOOL(1)),
    KParameterValue<kptBool>(KLEP_USE_PHN_DOG, L"UsePhnDog", K_EXTRACT(UsePhnDog)).Default(K_BOOL(0)),
    KParameterValue<kptBool>(KLEP_USE_PHN_LOCAL_HIST_EQ, L"UsePhnLocalHistEq", K_EXTRACT(UsePhnLocalHistEq))
        .Default(K_BOOL(1)),
    KParameterValue<kptBool>(KLEP_USE_PHN_LOCAL_NORMALIZATION, L"UsePhnLocalNormalization",
                             K_EXTRACT(UsePhnLocalNormalization))
        .Default(K_BOOL(1)),
    KParameterValue<kptBool>(KLEP_USE_PHN_SUM_OF_LHE_AND_LN, L"UsePhnSumOfLheAndLN", K_EXTRACT(UsePhnSumOfLheAndLN))
        .Default(K_BOOL(0)),
    KParameterValue<kptBool>(KLEP_SUM_PHOTOMETRIC_NORMALIZATIONS, L"SumPhotometricNormalizations",
                             K_EXTRACT(SumPhotometricNormalizations))
        .Default(K_BOOL(1)),
    KParameterValue<kptInt32>(KLEP_PHN_SQI_BLUR_RADIUS, L"PhnSqiBlurRadius", K_EXTRACT(PhnSqiBlurRadius))
        .Range(K_I32(2), K_I32(128))
        .Default(K_I32(4)),
    KParameterValue<kptInt32>(KLEP_PHN_LOCAL_NORMALIZATION_RADIUS, L"PhnLocalNormalizationRadius",
                              K_EXTRACT(PhnLocalNormalizationRadius))
        .Range(K_I32(2), K_I32(128))
        .Default(K_I32(4)),
    KParameterValue<kptInt32>(KLEP_PHN_LOCAL_HIST_EQ_RADIUS, L"PhnLocalHistEqRadius", K_EXTRACT(PhnLocalHistEqRadius))
        .Range(K_I32(2), K_I32(128))
        .Default(K_I32(4)),
    KParameterValue<kptBool>(KLEP_USE_CLUSTER_NORMALIZATION, L"UseClusterNormalization",
                             K_EXTRACT(UseClusterNormalization))
        .Default(K_BOOL(1)),
    KParameterValue<kptBool>(KLEP_COMPRESS, L"Compress", K_EXTRACT(Compress)).Default(K_BOOL(0)),
    KParameterValue<kptInt32>(KLEP_COMPRESSED_TEMPLATE_SIZE, L"CompressedTemplateSize",
                              K_EXTRACT(CompressedTemplateSize))
        .StandardValues(GetTemplateSizeValues)
        .Set(SetCompressedTemplateSize)
        .Default(K_I32(0)),
    KParameterValue<kptBool>(KLEP_DEINTERLACE_VERTICALLY, L"DeinterlaceVertically", K_EXTRACT(DeinterlaceVertically))
        .Default(K_BOOL(0)),
};

// Only the settings of a stream are parameters. Its running flag, duration and lists have no rows,
// so KLExtractorSetDefaultParameters resets them by hand.
constexpr KParameterRow kStreamRows[] = {
    KParameterValue<kptInt32>(KLEP_BEST_RECORD_COUNT, L"BestRecordCount", K_STREAM(BestRecordCount))
        .Range(K_I32(1), K_I32(16))
        .Default(K_I32(5)),
    KParameterValue<kptBool>(KLEP_USE_LIVENESS_CHECK, L"UseLivenessCheck", K_STREAM(UseLivenessCheck))
        .Default(K_BOOL(0)),
    KParameterValue<kptDouble>(KLEP_LIVENESS_THRESHOLD, L"LivenessThreshold", K_STREAM(LivenessThreshold))
        .Range(&kZero, &kHundred)
        .Default(&kFifty),
    KParameterValue<kptInt32>(KLEP_MAX_RECORDS_PER_TEMPLATE, L"MaxRecordsPerTemplate", K_STREAM(MaxRecordsPerTemplate))
        .Range(K_I32(1), K_I32(255))
        .Default(K_I32(4)),
};

// No default: the value is 0 from creation and nothing resets it.
constexpr KParameterRow kGeneralizationRows[] = {
    KParameterValue<kptInt32>(KLEP_UNUSED, L"Unused", offsetof(FaceGeneralizationParams, Unused)),
};

// Each offset leads to the parameter struct of one group. The hooks cast the block they receive to
// that struct (FaceOf, ExtractOf), so a row with a hook cannot be moved to another group without
// changing the hook.
constexpr KParameterRow kGroups[] = {
    KParameterGroup(KLEP_FACE, L"Face", offsetof(KLExtractor, Face), kFaceRows),
    KParameterGroup(KLEP_EYES, L"Eyes", offsetof(KLExtractor, Eyes), kEyesRows),
    KParameterGroup(KLEP_EXTRACT, L"Extract", offsetof(KLExtractor, Extract), kExtractRows),
    KParameterGroup(KLEP_STREAM, L"Stream", offsetof(KLExtractor, Stream), kStreamRows),
    KParameterGroup(KLEP_GENERALIZATION, L"Generalization", offsetof(KLExtractor, Generalization),
                    kGeneralizationRows),
};
constexpr KParameterRow kRoot = KParameterRootRow(kGroups);

// ---- defaults from the table ---------------------------------------------------------

std::size_t WidthOf(KParameterType type) {
    // The number of bytes StoreDefaults copies for a type. A new type that is not 4 bytes wide
    // needs a case of its own, or its default would be copied short or past its end.
    switch (type) {
        case kptByte:
        case kptSByte: return 1;
        case kptInt16:
        case kptUInt16: return 2;
        case kptDouble:
        case kptInt64:
        case kptUInt64: return 8;
        // Takes in the 32-bit integer, single and boolean rows of this table.
        default: return 4;
    }
}

// Writes the table defaults of a group's rows straight into its block; rows
// behind hooks are written by the caller, so no hook runs here.
template <std::size_t N>
void StoreDefaults(const KParameterRow (&rows)[N], void *block) {
    // A row with a getter is skipped because its offset does not name its field.
    // ConfidenceThreshold has offset 0, so copying its default would overwrite whatever lies at
    // the start of the block. Rows with only a setter are copied directly.
    for (const KParameterRow &row : rows)
        if (row.DefaultValue && !row.Get)
            std::memcpy(static_cast<char *>(block) + row.Offset, row.DefaultValue, WidthOf(row.Type));
}

// Reads one default for values that StoreDefaults skips. T must be the row's own type, as its size
// decides how many bytes are read; an unknown id or a row without a default gives zero.
template <typename T, std::size_t N>
T DefaultOf(const KParameterRow (&rows)[N], KUInt32 id) {
    T value{};
    for (const KParameterRow &row : rows)
        if (row.Id == id && row.DefaultValue) std::memcpy(&value, row.DefaultValue, sizeof value);
    return value;
}

// ---- disposal helpers ------------------------------------------------------------------

void FreeClassifiers(FaceDetectParams &p) {
    // The count covers the full array even when a set-up stopped half way, so this loop can meet
    // entries that never got a classifier.
    if (p.Classifiers)
        for (KInt32 i = 0; i < p.ClassifierCount; ++i) FaceClassifierFree(p.Classifiers[i]);
    KFree(p.Classifiers);
    // Cleared because the function can run more than once on the same block: at the start of a
    // set-up, again when that set-up fails, and finally at disposal.
    p.Classifiers = nullptr;
    p.ClassifierCount = 0;
}

// Frees the objects the list refers to but keeps the list's storage, so a reset can go on using
// the list. Disposal calls KListFree afterwards for the storage.
void ReleaseHandles(KList &list) {
    HKObject *items = K_LIST_ITEMS(list, HKObject);
    if (items)
        for (KInt32 i = 0; i < list.Count; ++i) KObjectFree(items[i]);
    // Without this the list would still name freed objects, and a second call would free them
    // again.
    list.Count = 0;
}

// ---- type hooks -------------------------------------------------------------------------

KResult ResetExtractor(HKObject hObject) {
    if (!hObject) return 0;
    if (KResult r = KLExtractorSetDefaultParameters(FaceExtractorOf(hObject)); r < 0) return FacePassOn(r);
    return 0;
}

// The group and parameter ids are ignored: while a stream is running, every parameter is locked
// alike. A call without an object is allowed.
KResult CanChangeExtractor(HKObject hObject, KUInt16, KParameterId) {
    if (hObject && FaceExtractorOf(hObject).Stream.Running) return KSetError(KE_InvalidOperation);
    return 0;
}

// Copies the five values that shape detection and the two template sizes; the other parameters of
// the destination keep their values. A destination with a running stream is refused before
// anything is written.
KResult CopyExtractor(HKObject hDstObject, HKObject hSrcObject) {
    KErrorClear();
    KLExtractor &dst = FaceExtractorOf(hDstObject);
    const KLExtractor &src = FaceExtractorOf(hSrcObject);
    if (dst.Stream.Running) return KSetError(KE_InvalidOperation);
    // The fields are assigned directly instead of through their setters. Each setter would check a
    // half-copied combination and could rebuild the detector; this way one set-up follows when all
    // values are in place.
    dst.Face.MinIod = src.Face.MinIod;
    dst.Face.MaxIod = src.Face.MaxIod;
    // Copied in its stored form, so the mapping of the setter must not be applied again.
    dst.Face.ConfidenceThreshold = src.Face.ConfidenceThreshold;
    dst.Face.MaxRollAngleDeviation = src.Face.MaxRollAngleDeviation;
    dst.Face.ImageRatioStep = src.Face.ImageRatioStep;
    // The set-up checks the scale count itself, which stands in for the checks of the setters that
    // were passed by. When it fails, the template sizes below stay untouched.
    if (KResult r = KLExtractorSetUpDetector(&dst.Face); r < 0) return FacePassOn(r);
    dst.Extract.TemplateSize = src.Extract.TemplateSize;
    dst.Extract.CompressedTemplateSize = src.Extract.CompressedTemplateSize;
    return 0;
}

// Releases the parts before the block that contains them. It also serves an extractor whose
// construction stopped early, so a part may not have been built yet.
void DisposeExtractor(HKObject hObject) {
    if (!hObject) return;
    KLExtractor &e = FaceExtractorOf(hObject);
    FreeClassifiers(e.Face);
    FaceClassifierFree(e.Eyes.FrontalClassifier);
    e.Eyes.FrontalClassifier = nullptr;
    FaceGaborBankFree(e.Extract.CoarseGrid);
    FaceGaborBankFree(e.Extract.FineGrid);
    e.Extract.CoarseGrid = e.Extract.FineGrid = nullptr;
    // The objects have to go before KListFree takes away the storage that holds their handles.
    ReleaseHandles(e.Stream.Frames);
    ReleaseHandles(e.Stream.Templates);
    KListFree(&e.Stream.Frames);
    KListFree(&e.Stream.Templates);
    // Details holds plain records rather than handles, so there is nothing to release item by
    // item.
    KListFree(&e.Stream.Details);
    // Must stay last: the extractor reference used above points into this block.
    KObjectFreeBlock(hObject);
}

constexpr KParameterBlock kExtractorParameters = {&kRoot,  ResetExtractor, CanChangeExtractor, nullptr,
                                                  nullptr, nullptr,        nullptr,            CopyExtractor};

// The address of this record identifies extractors: creation, the handle check and
// KLExtractorTypeOf all use it.
const KType kExtractorType = {L"KLExtractor",
                              KObjectTypeOf,
                              KFalse,
                              sizeof(KLExtractor),
                              0,
                              DisposeExtractor,
                              0,
                              nullptr,
                              &kExtractorParameters,
                              nullptr};

// The parts of a new extractor that are not parameters: the frontal
// classifier, the feature geometry with its two filter grids and the stream
// lists.
KResult BuildExtractor(KLExtractor &e) {
    // On a failure the function returns at once and cleans up nothing; KLExtractorCreate then
    // frees the whole object. Every part is therefore stored in the extractor as soon as it
    // exists.
    if (KResult r = FaceClassifierCreate(kStripWidth, kStripHeight, &e.Eyes.FrontalClassifier); r < 0) return r;
    if (KResult r = FaceClassifierInitFromModel(e.Eyes.FrontalClassifier, 0); r < 0) return r;
    // The size is the strip plus a margin on both sides plus one extra column and row for the
    // integral image: 2993 + 6 + 1 = 3000 by 73 + 8 + 1 = 82.
    if (KResult r = FaceClassifierSetImage(e.Eyes.FrontalClassifier, kStripWidth + 2 * kStripMarginX + 1,
                                           kStripHeight + 2 * kStripMarginY + 1, kStripMarginX, kStripMarginY,
                                           nullptr, 3.0f, 3.0f, 3.0f);
        r < 0)
        return r;
    FaceExtractParams &x = e.Extract;
    // These five values must be set before the two grids are created, because FaceFilterGridCreate
    // receives them through x. They are not parameters, so a reset leaves them and the grids
    // alone.
    x.NormalizedWidth = 151;
    x.NormalizedHeight = 151;
    x.ScaleCount = 8;
    x.OrientationCount = 16;
    x.PointCount = 81;
    if (KResult r = FaceFilterGridCreate(4, 15, 15, x, &x.CoarseGrid); r < 0) return r;
    if (KResult r = FaceFilterGridCreate(14, 5, 5, x, &x.FineGrid); r < 0) return r;
    if (KResult r = KListInit(&e.Stream.Frames, sizeof(HKObject), 16, INT32_MAX, -1, 0); r < 0) return r;
    if (KResult r = KListInit(&e.Stream.Details, sizeof(KLDetectionDetails), 16, INT32_MAX, -1, 0); r < 0) return r;
    if (KResult r = KListInit(&e.Stream.Templates, sizeof(HKObject), 16, INT32_MAX, -1, 0); r < 0) return r;
    // Comes last because the defaults empty the stream lists, which must have been initialised by
    // then. This call also builds the detector's classifiers for the first time.
    return KLExtractorSetDefaultParameters(e);
}

}  // namespace

namespace Vantor::Internal {

// The type record is private to this source, so other sources check extractor handles through this
// function.
KResult FaceCheckExtractor(HKObject hExtractor) { return KCheckHandle(hExtractor, &kExtractorType, L"hExtractor"); }

// Accepts a grayscale image with the full value range 0 .. 255 and sides of up to 65535 pixels;
// 65536 is refused. The name appears in the error message, so it should be the caller's own
// argument name.
KResult FaceCheckImage(HKObject hImage, const wchar_t *name) {
    if (KResult r = KCheckHandle(hImage, KGrayscaleImageTypeOf(), name)) return r;
    const KImage *image = reinterpret_cast<const KImage *>(hImage);
    // A null pointer here means that the image sets no limit of its own, which passes like the
    // explicit values 0 and 255.
    const KByte *minValue = static_cast<const KByte *>(image->MinValue);
    const KByte *maxValue = static_cast<const KByte *>(image->MaxValue);
    const wchar_t *problem = nullptr;
    if ((minValue && *minValue != 0) || (maxValue && *maxValue != 255))
        problem = L" has non-default min or max value";
    else if (image->Width > 65535 || image->Height > 65535)
        problem = L" width or height is greater than K_USHORT_MAX";
    if (!problem) return 0;
    // Building the message allocates memory and can throw, which is why it runs inside the guard.
    return KGuard([&]() -> KResult {
        const std::wstring message = std::wstring(L"The specified ") + name + problem;
        return KSetError(KE_Argument, message.c_str());
    });
}

// Derives the scale range from MinIod, MaxIod and the step and prepares every classifier for it.
// Must run after any change to those values; without classifiers it does nothing and succeeds.
KResult KLExtractorUpdateScales(FaceDetectParams *pParams) {
    if (!pParams) return KSetArgNull(L"pParams");
    FaceDetectParams &p = *pParams;
    const double s = p.ImageRatioStep;
    for (KInt32 i = 0; i < p.ClassifierCount; ++i) {
        FaceClassifier *c = p.Classifiers[i];
        // The eye distance that this classifier finds at scale 1, for example 8 for a window 24
        // pixels wide.
        const double a = double(c->WindowWidth) / 3.0;
        // MinScale and MaxScale are single fields shared by all classifiers, so after the loop
        // they hold the values of the last one. They fit the others as long as all models have the
        // same window width.
        p.MinScale = static_cast<KSingle>(std::pow(s, ScaleExponentLow(p.MinIod, a, s)));
        p.MaxScale = static_cast<KSingle>(std::pow(s, ScaleExponentHigh(p.MaxIod, a, s)));
        if (KResult r = FaceClassifierPrepare(c, p.MinScale, p.ImageRatioStep, p.MaxScale); r < 0)
            return FacePassOn(r);
    }
    return 0;
}

// Throws away the old classifiers and builds a new set for the current roll deviation, step and
// eye distances. On any failure the detector is left with no classifiers at all, never with a
// partial set.
KResult KLExtractorSetUpDetector(FaceDetectParams *pParams) {
    if (!pParams) return KSetArgNull(L"pParams");
    FaceDetectParams &p = *pParams;
    KUInt32 width = kClassifierWidth, height = kClassifierHeight;
    // The image size already in use is carried over to the new classifiers. It has to be read
    // here, before FreeClassifiers destroys the objects that hold it.
    if (p.Classifiers && p.ClassifierCount > 0 && p.Classifiers[0]) {
        width = p.Classifiers[0]->ImageWidth;
        height = p.Classifiers[0]->ImageHeight;
    }
    FreeClassifiers(p);
    const KInt32 deviation = p.MaxRollAngleDeviation;
    // One classifier covers deviations up to 15 degrees; beyond that, each further 30 degrees adds
    // a pair, one for each direction.
    KInt32 count = 1;
    if (deviation > 15) {
        // The integer division makes the steps: 16 to 45 give 3 classifiers, 46 to 75 give 5, and
        // 180 gives 2 * 5 + 3 = 13 before the cap by the number of models.
        count = 2 * ((deviation - 16) / 30) + 3;
        if (count > kFaceCascadeModelCount) count = kFaceCascadeModelCount;
    }
    auto fail = [&](KResult code) {
        FreeClassifiers(p);
        return FacePassOn(code);
    };
    // Repeated here because the copy and the reset reach this function without going through the
    // checking setters.
    if (!ScaleCountAcceptable(p.MinIod, p.MaxIod, p.ImageRatioStep)) return fail(RefuseScaleStep());
    void *block = nullptr;
    if (KResult r = KCAlloc(KSizeType(sizeof(FaceClassifier *)) * KSizeType(count), &block); r < 0) return fail(r);
    p.Classifiers = static_cast<FaceClassifier **>(block);
    // Set before the loop so that a failure inside it lets FreeClassifiers reach the classifiers
    // already made.
    p.ClassifierCount = count;
    for (KInt32 i = 0; i < count; ++i) {
        if (KResult r = FaceClassifierCreate(width, height, &p.Classifiers[i]); r < 0) return fail(r);
        // The position in the array is also the model number, so a smaller deviation uses the
        // leading models and model 0 is present in every set.
        if (KResult r = FaceClassifierInitFromModel(p.Classifiers[i], i); r < 0) return fail(r);
    }
    // The new classifiers have no scales until this call, so the set-up is complete only after it.
    if (KResult r = KLExtractorUpdateScales(&p); r < 0) return fail(r);
    return 0;
}

// Serves both creation and reset. The Face values come first because the detector is built from
// them; if that fails, the other groups and the stream state are left as they were.
KResult KLExtractorSetDefaultParameters(KLExtractor &e) {
    KErrorClear();
    StoreDefaults(kFaceRows, &e.Face);
    // StoreDefaults skips this row, so the public default is converted here as the setter would do
    // it: 50 * 0.5 + 25 = 50.
    e.Face.ConfidenceThreshold = DefaultOf<KDouble>(kFaceRows, KLEP_CONFIDENCE_THRESHOLD) * 0.5 + 25.0;
    // Replaces the value just copied from the table with the computed cube root of 2, so editing
    // the default in the table alone would not change what a reset gives.
    e.Face.ImageRatioStep = static_cast<KSingle>(std::pow(2.0, 1.0 / 3.0));
    if (KResult r = KLExtractorSetUpDetector(&e.Face); r < 0) return FacePassOn(r);
    StoreDefaults(kEyesRows, &e.Eyes);
    StoreDefaults(kExtractRows, &e.Extract);
    // Clearing the flag also lifts the lock that CanChangeExtractor and CopyExtractor put on a
    // running extractor.
    e.Stream.Running = KFalse;
    e.Stream.Duration = -1;
    ReleaseHandles(e.Stream.Frames);
    ReleaseHandles(e.Stream.Templates);
    // The records own nothing, so emptying the list is enough.
    e.Stream.Details.Count = 0;
    StoreDefaults(kStreamRows, &e.Stream);
    return 0;
}

}  // namespace Vantor::Internal

extern "C" {

HKType KLExtractorTypeOf(void) { return &kExtractorType; }

// On success the caller owns the new object and frees it with KObjectFree. On failure the output
// is set to null, so no stale handle is left in it.
KResult KLExtractorCreate(HKObject *pHExtractor) {
    KErrorClear();
    if (!pHExtractor) return KSetArgNull(L"pHExtractor");
    HKObject object = nullptr;
    if (KResult r = KObjectCreate(&kExtractorType, &object); r < 0) {
        *pHExtractor = nullptr;
        return FacePassOn(r);
    }
    if (KResult r = BuildExtractor(FaceExtractorOf(object)); r < 0) {
        // Goes through the normal disposal, which releases whatever BuildExtractor had finished.
        KObjectFree(object);
        *pHExtractor = nullptr;
        return FacePassOn(r);
    }
    *pHExtractor = object;
    return 0;
}

}  // extern "C"

// The finger extractor object: type record, the parameter tables of the root
// and of the two engine groups, the scanner modes, reset, copy and creation.
#include "KFExtractorInternal.hpp"

#include "internal/KCheck.hpp"
#include "internal/KFingerScanners.hpp"
#include "internal/KParameterTable.hpp"

#include <cstddef>
#include <cstring>

using namespace Vantor::Internal;

namespace {

// The address of a constant of any value, for row bounds and defaults.
template <auto V>
inline constexpr decltype(V) kValue = V;

// Rows hold pointers to their bounds and defaults, so each number needs an address that outlives
// the table. The cast picks the type of the constant, and with it the number of bytes behind the
// pointer, which has to suit the row's type.
#define K_I32(v) &kValue<KInt32(v)>
#define K_U8(v) &kValue<KUInt8(v)>
#define K_BOOL(v) &kValue<KBool(v)>
#define K_U32(v) &kValue<KUInt32(v)>

// ---- standard values ----------------------------------------------------------

constexpr KParameterStandardValue<KInt32> kReturnedImages[] = {
    {KFERI_NONE, L"None"}, {KFERI_BINARIZED, L"Binarized"}, {KFERI_SKELETONIZED, L"Skeletonized"}};
// The numbers are the values stored in the field; the palm and finger defaults alike use 0.
constexpr KParameterStandardValue<KInt32> kMinutiaTypes[] = {{0, L"Unknown"}, {1, L"End"}, {2, L"Bifurcation"}};
// TemplateSize values, which KFExtract.cpp turns into sub-record flags. The palm default is
// written as a plain 0 and not through these names.
constexpr KParameterStandardValue<KInt32> kTemplateSizes[] = {{KFETS_SMALL, L"Small"},
                                                              {KFETS_SMALL_MEDIUM, L"SmallMedium"},
                                                              {KFETS_LARGE_MEDIUM, L"LargeMedium"},
                                                              {KFETS_LARGE, L"Large"}};
// The numbers are not consecutive: 2 is followed by 5, and the table's default is 6.
constexpr KParameterStandardValue<KInt32> kRidgeCountTypes[] = {{0, L"None"},
                                                                {1, L"FourNeighbors"},
                                                                {2, L"EightNeighbors"},
                                                                {5, L"FourNeighborsWithIndexes"},
                                                                {6, L"EightNeighborsWithIndexes"}};

// ---- set hooks of the root rows ----------------------------------------------------
// `block` is the object itself: the parameter data starts at the object.

KFExtractor *ExtractorOf(void *block) { return static_cast<KFExtractor *>(block); }
// Copies the bytes instead of dereferencing, so the pointer needs no particular alignment or type;
// four readable bytes are required.
KInt32 Int32Of(const void *pValue) {
    KInt32 value = 0;
    std::memcpy(&value, pValue, sizeof value);
    return value;
}

// Declared early because the set hook below needs it, while its body needs the engine tables that
// follow.
void ApplyMode(KFExtractor &extractor, KUInt32 mode);

// Setting the mode rewrites the engine values as well, so values changed one by one beforehand are
// lost, apart from the reset-only rows. Set the mode first and adjust single values afterwards.
KResult SetMode(void *block, const void *pValue) {
    KErrorClear();
    KUInt32 mode = 0;
    std::memcpy(&mode, pValue, sizeof mode);
    ApplyMode(*ExtractorOf(block), mode);
    return 0;
}

// A palm extractor keeps these at 0 unless its blocked rows are enabled.
template <std::size_t Offset>
KResult SetBlocked(void *block, const void *pValue) {
    // Offset selects the field at compile time, so one template gives a separate hook for each
    // row.
    KErrorClear();
    KFExtractor *extractor = ExtractorOf(block);
    KInt32 value = Int32Of(pValue);
    // The refusal is silent: asking a palm extractor for UseQuality 1 stores 0 and still returns
    // 0. The requested value is not remembered, so EnableBlockedParams has to be set first and the
    // parameter afterwards.
    if (extractor->IsPalm && !extractor->EnableBlockedParams) value = 0;
    std::memcpy(reinterpret_cast<char *>(extractor) + Offset, &value, sizeof value);
    return 0;
}

// Count limits: the finger range, or the wider palm range.
template <std::size_t Offset, KInt32 FingerMax, KInt32 PalmMax>
KResult SetCount(void *block, const void *pValue) {
    KErrorClear();
    KFExtractor *extractor = ExtractorOf(block);
    const KInt32 value = Int32Of(pValue);
    // The limit depends on the object, which fixed bounds in a row cannot express. A minutia count
    // of 300 passes for a palm extractor and is refused for a finger one, and a refused value
    // leaves the field as it was.
    if (value < 0 || value > (extractor->IsPalm ? PalmMax : FingerMax))
        return KSetError(KE_ArgumentOutOfRange, L"Value pValue points to is out of range");
    std::memcpy(reinterpret_cast<char *>(extractor) + Offset, &value, sizeof value);
    return 0;
}

// Plain store with no check and no palm rule. CopyExtractor has to copy these fields by hand,
// because their rows carry a hook.
template <std::size_t Offset>
KResult SetStored(void *block, const void *pValue) {
    KErrorClear();
    // Copies four bytes, so it suits int32 and bool fields but not a byte field, where it would
    // run over the neighbours.
    std::memcpy(static_cast<char *>(block) + Offset, pValue, sizeof(KInt32));
    return 0;
}

// Upper limits for MinMinutiaCount, MaxMinutiaCount and GeneralizationMinMinutiaCount. They match
// the defaults of MaxMinutiaCount, so a fresh extractor starts at its own limit.
constexpr KInt32 kMinutiaMax = 255, kPalmMinutiaMax = 65535;
// Upper limits for the core, delta and double core counts, again equal to the defaults of those
// fields for finger and palm.
constexpr KInt32 kSingularMax = 15, kPalmSingularMax = 255;

// Root rows name their fields and set hooks through these.
using E = KFExtractor;
// Offsets count from the start of the extractor object, which is also what the hooks receive as
// their block. The engine rows further down count from the start of their own group struct.
#define K_FIELD(name) offsetof(E, name)
// Each of these macros names a hook made for one field. The field in the hook must be the same as
// the one in the row's K_FIELD, or setting one parameter would change another.
#define K_BLOCKED(name) SetBlocked<offsetof(E, name)>
// Used for the counts of minutiae: 0 to 255 for fingers, 0 to 65535 for palms.
#define K_MINUTIA_COUNT(name) SetCount<offsetof(E, name), kMinutiaMax, kPalmMinutiaMax>
#define K_SINGULAR_COUNT(name) SetCount<offsetof(E, name), kSingularMax, kPalmSingularMax>
// For four-byte fields only, see SetStored.
#define K_STORED(name) SetStored<offsetof(E, name)>

// ---- engine rows ------------------------------------------------------------------
// One macro set per group type; every int32 row has a minimum of 0 unless a
// range is given.

#define K_ROW_BOOL(S, id, name, def) KParameterValue<kptBool>(id, L"" #name, offsetof(S, name)).Default(K_BOOL(def))
// The parameter name is made from the field name, so renaming a field in the struct also renames
// the public parameter. No bounds are attached to a byte row.
#define K_ROW_U8(S, id, name, def) KParameterValue<kptByte>(id, L"" #name, offsetof(S, name)).Default(K_U8(def))
// Shorthand for a minimum of 0, with no upper bound.
#define K_ROW_I32(S, id, name, def) K_ROW_I32FROM(S, id, name, 0, def)
// Takes its own minimum; BadMinutiaeCount uses it in both groups to start at 1 rather than 0.
#define K_ROW_I32FROM(S, id, name, lo, def) \
    KParameterValue<kptInt32>(id, L"" #name, offsetof(S, name)).Min(K_I32(lo)).Default(K_I32(def))
// Closed range, both ends allowed: the percentages use 0 to 100 and the filtering iterations 0 to
// 7, which is what the three-bit smoothing counts can hold.
#define K_ROW_I32R(S, id, name, lo, hi, def) \
    KParameterValue<kptInt32>(id, L"" #name, offsetof(S, name)).Range(K_I32(lo), K_I32(hi)).Default(K_I32(def))

using P = FingerParams;
using LP = FingerLightParams;

// Engine rows of group 10000 (main pass), in enumeration order.
constexpr KParameterRow kParamsRows[] = {
    K_ROW_BOOL(P, 10210, UareU4KTweaks, false),
    K_ROW_U8(P, 10211, UareU4KEdgesMinWhite, 230),
    K_ROW_I32(P, 10212, UareU4KEdgesWindow, 5),
    K_ROW_I32R(P, 10213, UareU4KEdgesPercent, 0, 100, 30),
    K_ROW_I32(P, 10214, UareU4KEdgesSmoothWindow, 2),
    K_ROW_BOOL(P, 10301, WienerFirst, false),
    K_ROW_I32(P, 10401, NormalizationSmoothingWindow, 4),
    K_ROW_I32(P, 10402, NormalizationWindow, 128),
    K_ROW_BOOL(P, 10500, UseOldOrients, false),
    K_ROW_I32(P, 10501, OrientsWindow, 12),
    K_ROW_U8(P, 10502, OrientsMinModule, 70),
    K_ROW_I32(P, 10511, BadAreaWindow, 16),
    K_ROW_U8(P, 10512, BadAreaMinCoherence, 60),
    K_ROW_I32(P, 10513, BadAreaSPDistance, 16),
    K_ROW_I32(P, 10541, SPCurvatureWindow, 2),
    K_ROW_I32(P, 10542, SPDirectionRadius, 40),
    K_ROW_BOOL(P, 10600, UseGImage, true),
    K_ROW_I32(P, 10601, GImageWindow, 16),
    K_ROW_I32(P, 10602, GImageSmoothingWindow, 16),
    K_ROW_I32(P, 10701, BinarizationWindow1, 3),
    K_ROW_I32(P, 10702, BinarizationWindow2, 5),
    K_ROW_I32(P, 10703, BinarizationWindow3, 7),
    K_ROW_U8(P, 10711, BinarizationThreshold1, 130),
    K_ROW_U8(P, 10712, BinarizationThreshold2, 115),
    K_ROW_I32(P, 10801, OrientFilteringWindow, 12),
    K_ROW_I32(P, 10802, OrientFilteringIterations, 2),
    K_ROW_I32(P, 10901, FilteringOrientsWindow, 12),
    K_ROW_U8(P, 10902, FilteringMaxCoherence, 255),
    K_ROW_U8(P, 10903, FilteringMinCoherence, 245),
    K_ROW_I32R(P, 10911, FilteringNecessaryIterations, 0, 7, 0),
    K_ROW_I32R(P, 10912, FilteringAdditionalIterations, 0, 7, 4),
    K_ROW_I32(P, 11001, SkeletonizationMaxIterations, 6),
    K_ROW_I32(P, 11101, LinesEliminationTraceLength, 10),
    K_ROW_I32(P, 11102, LinesEliminationMinLength, 4),
    K_ROW_I32(P, 11103, LinesEliminationWindow, 15),
    K_ROW_U8(P, 11104, LinesEliminationDirDiff, 117),
    K_ROW_I32(P, 11201, EyesEliminationTraceLength, 30),
    K_ROW_U8(P, 11202, EyesEliminationDir1, 117),
    K_ROW_U8(P, 11203, EyesEliminationDir2, 100),
    K_ROW_U8(P, 11204, EyesEliminationDir3, 75),
    K_ROW_U8(P, 11205, EyesEliminationDir4, 53),
    K_ROW_U8(P, 11206, EyesEliminationDir5, 32),
    K_ROW_I32(P, 11207, EyesEliminationLength1, 10),
    K_ROW_I32(P, 11208, EyesEliminationLength2, 15),
    K_ROW_I32(P, 11209, EyesEliminationLength3, 5),
    K_ROW_I32(P, 11210, EyesEliminationLengthT, 3),
    K_ROW_U8(P, 11211, EyesEliminationDirDiff, 43),
    K_ROW_I32(P, 11301, LineTraceLength, 20),
    K_ROW_I32(P, 11302, EndMinLength, 20),
    K_ROW_I32(P, 11303, BranchMinLength, 10),
    K_ROW_BOOL(P, 11304, TraceCorrectLength, false),
    K_ROW_BOOL(P, 11305, UseOldDirCompute, false),
    K_ROW_BOOL(P, 11306, UseBranchHeuristics, true),
    K_ROW_I32(P, 11311, MinutiaQualityWindow, 16),
    K_ROW_I32(P, 11321, MinutiaCurvatureWindow, 10),
    K_ROW_I32(P, 11401, BadMinutiaeDistance, 15),
    K_ROW_I32FROM(P, 11402, BadMinutiaeCount, 1, 5),
    K_ROW_I32(P, 11403, BadMinutiaeEndsDistance, 3),
    K_ROW_I32(P, 11404, BadMinutiaeBifurcationsDistance, 6),
    K_ROW_U8(P, 11405, BadMinutiaeDirDiff, 21),
    K_ROW_I32(P, 11406, BadMinutiaeEdgeDistance, 10),
    K_ROW_BOOL(P, 18000, RidgeCountsPWA, true),
    K_ROW_I32(P, 18001, RidgeCountsWindow, 4),
    K_ROW_I32(P, 18002, RidgeCountsEdge, 10),
    K_ROW_BOOL(P, 19200, DoNotInvertInvertedMinutiaTypes, false),
};

// Engine rows of group 20000 (light pass).
constexpr KParameterRow kLightParamsRows[] = {
    K_ROW_BOOL(LP, 20210, UareU4KTweaks, false),
    K_ROW_U8(LP, 20211, UareU4KEdgesMinWhite, 230),
    K_ROW_I32(LP, 20212, UareU4KEdgesWindow, 5),
    K_ROW_I32R(LP, 20213, UareU4KEdgesPercent, 0, 100, 30),
    K_ROW_I32(LP, 20214, UareU4KEdgesSmoothWindow, 2),
    K_ROW_I32(LP, 20401, NormalizationSmoothingWindow, 2),
    K_ROW_I32(LP, 20402, NormalizationWindow, 64),
    K_ROW_BOOL(LP, 20500, UseOldOrients, false),
    K_ROW_I32(LP, 20501, OrientsWindow, 6),
    K_ROW_U8(LP, 20502, OrientsMinModule, 70),
    K_ROW_I32(LP, 20511, BadAreaWindow, 8),
    K_ROW_U8(LP, 20512, BadAreaMinCoherence, 70),
    K_ROW_I32(LP, 20513, BadAreaSPDistance, 8),
    K_ROW_I32(LP, 20541, SPCurvatureWindow, 2),
    K_ROW_I32(LP, 20542, SPDirectionRadius, 20),
    K_ROW_BOOL(LP, 20600, UseGImage, true),
    K_ROW_I32(LP, 20601, GImageWindow, 16),
    K_ROW_I32(LP, 20602, GImageSmoothingWindow, 16),
    K_ROW_I32(LP, 20701, BinarizationWindow1, 1),
    K_ROW_I32(LP, 20702, BinarizationWindow2, 2),
    K_ROW_I32(LP, 20703, BinarizationWindow3, 3),
    K_ROW_U8(LP, 20711, BinarizationThreshold1, 160),
    K_ROW_U8(LP, 20712, BinarizationThreshold2, 140),
    K_ROW_I32(LP, 20801, OrientFilteringWindow, 6),
    K_ROW_I32(LP, 20802, OrientFilteringIterations, 3),
    K_ROW_I32(LP, 21001, SkeletonizationMaxIterations, 6),
    K_ROW_I32(LP, 21101, LinesEliminationTraceLength, 5),
    K_ROW_I32(LP, 21102, LinesEliminationMinLength, 3),
    K_ROW_I32(LP, 21103, LinesEliminationWindow, 8),
    K_ROW_U8(LP, 21104, LinesEliminationDirDiff, 117),
    K_ROW_I32(LP, 21201, EyesEliminationTraceLength, 15),
    K_ROW_U8(LP, 21202, EyesEliminationDir1, 117),
    K_ROW_U8(LP, 21203, EyesEliminationDir2, 100),
    K_ROW_U8(LP, 21204, EyesEliminationDir3, 75),
    K_ROW_U8(LP, 21205, EyesEliminationDir4, 53),
    K_ROW_U8(LP, 21206, EyesEliminationDir5, 32),
    K_ROW_I32(LP, 21207, EyesEliminationLength1, 5),
    K_ROW_I32(LP, 21208, EyesEliminationLength2, 8),
    K_ROW_I32(LP, 21209, EyesEliminationLength3, 3),
    K_ROW_I32(LP, 21210, EyesEliminationLengthT, 2),
    K_ROW_U8(LP, 21211, EyesEliminationDirDiff, 43),
    K_ROW_I32(LP, 21301, LineTraceLength, 10),
    K_ROW_I32(LP, 21302, EndMinLength, 9),
    K_ROW_I32(LP, 21303, BranchMinLength, 5),
    K_ROW_BOOL(LP, 21304, TraceCorrectLength, false),
    K_ROW_BOOL(LP, 21305, UseOldDirCompute, false),
    K_ROW_BOOL(LP, 21306, UseBranchHeuristics, true),
    K_ROW_I32(LP, 21311, MinutiaQualityWindow, 8),
    K_ROW_I32(LP, 21321, MinutiaCurvatureWindow, 5),
    K_ROW_I32(LP, 21401, BadMinutiaeDistance, 8),
    K_ROW_I32FROM(LP, 21402, BadMinutiaeCount, 1, 5),
    K_ROW_I32(LP, 21403, BadMinutiaeTwoDistance, 3),
    K_ROW_I32(LP, 21406, BadMinutiaeEdgeDistance, 5),
    K_ROW_BOOL(LP, 28000, RidgeCountsPWA, true),
    K_ROW_I32(LP, 28001, RidgeCountsWindow, 2),
    K_ROW_I32(LP, 28002, RidgeCountsEdge, 5),
    K_ROW_BOOL(LP, 29200, DoNotInvertInvertedMinutiaTypes, false),
};

// ---- root rows ------------------------------------------------------------------------

constexpr KParameterRow kRootRows[] = {
    KParameterValue<kptBool>(KFEP_ENABLE_BLOCKED_PARAMS, L"EnableBlockedParams", K_FIELD(EnableBlockedParams))
        .Default(K_BOOL(false)),
    KParameterValue<kptBool>(KFEP_CROP, L"Crop", K_FIELD(Crop)).Default(K_BOOL(true)),
    KParameterValue<kptByte>(KFEP_CROP_MAX_VARIANCE, L"CropMaxVariance", K_FIELD(CropMaxVariance)).Default(K_U8(50)),
    KParameterValue<kptInt32>(KFEP_MAX_CROPPED_WIDTH, L"MaxCroppedWidth", K_FIELD(MaxCroppedWidth))
        .Min(K_I32(0))
        .Default(K_I32(2147483647)),
    KParameterValue<kptInt32>(KFEP_MAX_CROPPED_HEIGHT, L"MaxCroppedHeight", K_FIELD(MaxCroppedHeight))
        .Min(K_I32(0))
        .Default(K_I32(2147483647)),
    KParameterValue<kptInt32>(KFEP_PROC_HORZ_RESOLUTION, L"ProcHorzResolution", K_FIELD(ProcHorzResolution))
        .Min(K_I32(0))
        .Default(K_I32(500)),
    KParameterValue<kptInt32>(KFEP_PROC_VERT_RESOLUTION, L"ProcVertResolution", K_FIELD(ProcVertResolution))
        .Min(K_I32(0))
        .Default(K_I32(500)),
    KParameterValue<kptBool>(KFEP_HELP_STRETCH, L"HelpStretch", K_FIELD(HelpStretch)).Default(K_BOOL(true)),
    KParameterValue<kptUInt32>(KFEP_MODE, L"Mode", K_FIELD(Mode))
        .StandardValues(KParameterStandardValuesOf<kFingerScanners>)
        .Set(SetMode)
        .Default(K_U32(0)),
    KParameterValue<kptBool>(KFEP_EXTRACT_SINGULAR_POINTS, L"ExtractSingularPoints", K_FIELD(ExtractSingularPoints))
        .Set(K_BLOCKED(ExtractSingularPoints))
        .Default(K_BOOL(true)),
    KParameterValue<kptBool>(KFEP_EXTRACT_QUALITIES, L"ExtractQualities", K_FIELD(ExtractQualities))
        .Set(K_STORED(ExtractQualities))
        .Default(K_BOOL(false)),
    KParameterValue<kptBool>(KFEP_EXTRACT_CURVATURES, L"ExtractCurvatures", K_FIELD(ExtractCurvatures))
        .Set(K_STORED(ExtractCurvatures))
        .Default(K_BOOL(true)),
    KParameterValue<kptBool>(KFEP_EXTRACT_GS, L"ExtractGs", K_FIELD(ExtractGs))
        .Set(K_STORED(ExtractGs))
        .Default(K_BOOL(true)),
    KParameterValue<kptInt32>(KFEP_EXTRACTED_RIDGE_COUNTS, L"ExtractedRidgeCounts", K_FIELD(ExtractedRidgeCounts))
        .StandardValues(KParameterStandardValuesOf<kRidgeCountTypes>)
        .Set(K_STORED(ExtractedRidgeCounts))
        .Default(K_I32(6)),
    KParameterValue<kptInt32>(KFEP_MIN_MINUTIA_COUNT, L"MinMinutiaCount", K_FIELD(MinMinutiaCount))
        .Set(K_MINUTIA_COUNT(MinMinutiaCount))
        .Default(K_I32(10)),
    KParameterValue<kptInt32>(KFEP_MAX_MINUTIA_COUNT, L"MaxMinutiaCount", K_FIELD(MaxMinutiaCount))
        .Set(K_MINUTIA_COUNT(MaxMinutiaCount))
        .Default(K_I32(255)),
    KParameterValue<kptInt32>(KFEP_MAX_CORE_COUNT, L"MaxCoreCount", K_FIELD(MaxCoreCount))
        .Set(K_SINGULAR_COUNT(MaxCoreCount))
        .Default(K_I32(15)),
    KParameterValue<kptInt32>(KFEP_MAX_DELTA_COUNT, L"MaxDeltaCount", K_FIELD(MaxDeltaCount))
        .Set(K_SINGULAR_COUNT(MaxDeltaCount))
        .Default(K_I32(15)),
    KParameterValue<kptInt32>(KFEP_MAX_DOUBLE_CORE_COUNT, L"MaxDoubleCoreCount", K_FIELD(MaxDoubleCoreCount))
        .Set(K_SINGULAR_COUNT(MaxDoubleCoreCount))
        .Default(K_I32(15)),
    KParameterValue<kptInt32>(KFEP_TEMPLATE_SIZE, L"TemplateSize", K_FIELD(TemplateSize))
        .StandardValues(KParameterStandardValuesOf<kTemplateSizes>)
        .Set(K_BLOCKED(TemplateSize))
        .Default(K_I32(KFETS_LARGE)),
    KParameterValue<kptInt32>(KFEP_EXTRACT_MINUTIA_TYPE, L"ExtractMinutiaType", K_FIELD(ExtractMinutiaType))
        .StandardValues(KParameterStandardValuesOf<kMinutiaTypes>)
        .Default(K_I32(0)),
    KParameterValue<kptBool>(KFEP_USE_QUALITY, L"UseQuality", K_FIELD(UseQuality))
        .Set(K_BLOCKED(UseQuality))
        .Default(K_BOOL(true)),
    KParameterValue<kptBool>(KFEP_USE_SUB_RECORD_QUALITIES, L"UseSubRecordQualities", K_FIELD(UseSubRecordQualities))
        .Set(K_BLOCKED(UseSubRecordQualities))
        .Default(K_BOOL(true)),
    KParameterValue<kptByte>(KFEP_SELF_MATCH_MAXIMAL_ROTATION, L"SelfMatchMaximalRotation",
                             K_FIELD(SelfMatchMaximalRotation))
        .Default(K_U8(11)),
    KParameterValue<kptByte>(KFEP_QUALITY_THRESHOLD, L"QualityThreshold", K_FIELD(QualityThreshold))
        .Default(K_U8(100)),
    KParameterValue<kptBool>(KFEP_SELF_MATCH_KFM_USE_NEIGHBOR_RIDGE_COUNTS, L"SelfMatchKfmUseNeighborRidgeCounts",
                             K_FIELD(SelfMatchKfmUseNeighborRidgeCounts))
        .Default(K_BOOL(true)),
    KParameterValue<kptBool>(KFEP_SELF_MATCH_KFM_USE_CURVATURES, L"SelfMatchKfmUseCurvatures",
                             K_FIELD(SelfMatchKfmUseCurvatures))
        .Default(K_BOOL(true)),
    KParameterValue<kptBool>(KFEP_SELF_MATCH_KFM_USE_GS, L"SelfMatchKfmUseGs", K_FIELD(SelfMatchKfmUseGs))
        .Default(K_BOOL(true)),
    KParameterValue<kptInt32>(KFEP_RETURNED_IMAGE, L"ReturnedImage", K_FIELD(ReturnedImage))
        .StandardValues(KParameterStandardValuesOf<kReturnedImages>)
        .Set(K_STORED(ReturnedImage))
        .Default(K_I32(KFERI_BINARIZED)),
    KParameterValue<kptInt32>(KFEP_GENERALIZATION_THRESHOLD, L"GeneralizationThreshold",
                              K_FIELD(GeneralizationThreshold))
        .Min(K_I32(0))
        .Default(K_I32(60)),
    KParameterValue<kptByte>(KFEP_GENERALIZATION_MAXIMAL_ROTATION, L"GeneralizationMaximalRotation",
                             K_FIELD(GeneralizationMaximalRotation))
        .Max(K_U8(128))
        .Default(K_U8(128)),
    KParameterValue<kptInt32>(KFEP_GENERALIZATION_MIN_MINUTIA_COUNT, L"GeneralizationMinMinutiaCount",
                              K_FIELD(GeneralizationMinMinutiaCount))
        .Set(K_MINUTIA_COUNT(GeneralizationMinMinutiaCount))
        .Default(K_I32(10)),
    KParameterGroup(KFEP_PARAMS, L"Params", K_FIELD(Params), kParamsRows),
    KParameterGroup(KFEP_LIGHT_PARAMS, L"LightParams", K_FIELD(LightParams), kLightParamsRows),
};
// Top of the parameter tree, referenced by the object's parameter block. The two engine groups
// hang below it as the last rows of kRootRows.
constexpr KParameterRow kRoot = KParameterRootRow(kRootRows);

// Root values whose palm default differs from the finger default (the
// table's). Written directly: the reset runs no set hook.
struct PalmDefault {
    // Must match the Id of a row in kRootRows; an entry without a matching row has no effect in
    // ResetExtractor.
    KUInt16 Id;
    // Held as int32 for every row type; StoreNumber narrows it for byte rows such as
    // QualityThreshold.
    KInt32 Value;
};
constexpr PalmDefault kPalmDefaults[] = {
    {KFEP_EXTRACT_SINGULAR_POINTS, 0},
    {KFEP_MIN_MINUTIA_COUNT, 100},
    {KFEP_MAX_MINUTIA_COUNT, 65535},
    {KFEP_MAX_CORE_COUNT, 255},
    {KFEP_MAX_DELTA_COUNT, 255},
    {KFEP_MAX_DOUBLE_CORE_COUNT, 255},
    {KFEP_TEMPLATE_SIZE, 0},
    {KFEP_USE_QUALITY, 0},
    {KFEP_USE_SUB_RECORD_QUALITIES, 0},
    {KFEP_QUALITY_THRESHOLD, 0},
    {KFEP_GENERALIZATION_MIN_MINUTIA_COUNT, 100},
};

// Engine rows that only a reset sets; a mode change keeps their values.
// Ids within a group: add the group's base (10000 or 20000).
constexpr KUInt16 kResetOnlyIds[] = {500, 1304, 1305, 1306, 8000, 9200};

// Engine values that differ from the General mode, by scanner.
struct ModeValue {
    // Scanner number as stored in the Mode parameter. Mode 0 has no entries and therefore means
    // the plain defaults.
    KUInt32 Mode;
    KUInt16 Id;  // a Params or LightParams id
    // Unlike a set call, applying this value involves no range check, so a new entry must already
    // lie within its row's bounds.
    KInt32 Value;
};
constexpr ModeValue kModeValues[] = {
    {100, 10210, 1},
    {200, 10502, 50},  {300, 10502, 50},  {600, 10502, 60},  {1000, 10502, 60},
    {800, 10502, 40},  {810, 10502, 40},  {1100, 10502, 40},
    {201, 10512, 70},  {500, 10512, 70},  {600, 10512, 70},  {300, 10512, 80},
    {400, 10512, 30},  {800, 10512, 40},  {810, 10512, 40},  {1100, 10512, 50},
    {300, 10711, 102}, {400, 10711, 145}, {700, 10711, 147},
    {300, 10712, 92},  {700, 10712, 126},
    {100, 20210, 1},
    {100, 20501, 8},
    {100, 20502, 80},  {201, 20502, 60},  {1100, 20502, 60}, {810, 20502, 40},  {1000, 20502, 50},
    {810, 20512, 40},  {1000, 20512, 60}, {1100, 20512, 80},
    {100, 20801, 8},
};

// ---- storing values without hooks ---------------------------------------------------

void *PlaceOf(const KParameterRow &row, void *block) { return static_cast<char *>(block) + row.Offset; }

// Bool, int32 and uint32 rows all take four bytes. A row type of another size would need a case
// here before it could be used in these tables.
std::size_t WidthOf(const KParameterRow &row) { return row.Type == kptByte ? 1 : 4; }

void StoreDefault(const KParameterRow &row, void *block) {
    // A row without a default leaves its field untouched.
    if (row.DefaultValue) std::memcpy(PlaceOf(row, block), row.DefaultValue, WidthOf(row));
}

// Stores an integer into a row of any of the tables' types (byte, bool,
// int32, uint32).
void StoreNumber(const KParameterRow &row, void *block, KInt32 value) {
    // A byte field gets exactly one byte. Copying four would also overwrite the three bytes after
    // it, which can belong to other parameters.
    if (row.Type == kptByte) {
        const KUInt8 byte = static_cast<KUInt8>(value);
        std::memcpy(PlaceOf(row, block), &byte, 1);
    } else {
        // The same four bytes serve bool, int32 and uint32 fields, so a stored 1 reads as true in
        // a bool row.
        std::memcpy(PlaceOf(row, block), &value, 4);
    }
}

bool IsResetOnly(KUInt16 idInGroup) {
    // One list covers both groups because their ids run in parallel: 500 stands for 10500 and
    // 20500, the two UseOldOrients rows.
    for (KUInt16 id : kResetOnlyIds)
        if (id == idInGroup) return true;
    return false;
}

// Every engine value of the group to its General default: all of them, or
// only those a mode change sets.
template <std::size_t N>
void ResetGroup(const KParameterRow (&rows)[N], void *block, KUInt16 base, bool modeRowsOnly) {
    // The base is subtracted before the lookup: 11304 in the main group gives 1304, which is on
    // the list, so a mode change leaves TraceCorrectLength as it was. The cast is needed since the
    // subtraction is done in int.
    for (const KParameterRow &row : rows)
        if (!modeRowsOnly || !IsResetOnly(static_cast<KUInt16>(row.Id - base))) StoreDefault(row, block);
}

// Writes the deviations of one mode over defaults that are already in place. It does not restore
// anything itself, so it has to follow ResetGroup.
template <std::size_t N>
void ApplyModeValues(const KParameterRow (&rows)[N], void *block, KUInt32 mode) {
    for (const ModeValue &v : kModeValues) {
        // The table mixes the entries of both groups. For mode 100 the call with the main rows
        // finds a match for 10210 alone, and the call with the light rows finds 20210, 20501,
        // 20502 and 20801.
        if (v.Mode != mode) continue;
        // An id of the other group matches no row here and is passed over, so the caller need not
        // sort the entries.
        for (const KParameterRow &row : rows)
            if (row.Id == v.Id) StoreNumber(row, block, v.Value);
    }
}

// Shared by the set hook and the reset. A mode number without entries in kModeValues is stored as
// given and leaves the engine values at their defaults.
void ApplyMode(KFExtractor &extractor, KUInt32 mode) {
    extractor.Mode = mode;
    // The one root value that follows the mode. It is the same 50 as the default in kRootRows, and
    // the two have to be changed together.
    extractor.CropMaxVariance = 50;
    // Defaults come first so that nothing of the previous mode survives. Going from 100 to 300
    // without this step would keep UareU4KTweaks switched on, because mode 300 has no entry for
    // it.
    ResetGroup(kParamsRows, &extractor.Params, KFEP_PARAMS, true);
    ApplyModeValues(kParamsRows, &extractor.Params, mode);
    // The light group is handled like the main one, with its own rows, block and base; mixing them
    // up would write at offsets of the wrong struct.
    ResetGroup(kLightParamsRows, &extractor.LightParams, KFEP_LIGHT_PARAMS, true);
    ApplyModeValues(kLightParamsRows, &extractor.LightParams, mode);
}

// ---- hooks --------------------------------------------------------------------------

KResult ResetExtractor(HKObject hObject) {
    // A null object is accepted and counts as done.
    if (!hObject) return 0;
    auto &extractor = *reinterpret_cast<KFExtractor *>(hObject);
    // Stores straight into the fields without the set hooks. Otherwise the result would depend on
    // the order of rows, as hooks look at EnableBlockedParams and Mode rewrites the engine values.
    for (const KParameterRow &row : kRootRows)
        if (row.Type != kptNone) StoreDefault(row, &extractor);
    // Overrides a few finger defaults just stored, so it has to come second. The flag itself is
    // not a parameter and must be right before the reset starts: with it set, MinMinutiaCount ends
    // at 100 instead of 10.
    if (extractor.IsPalm)
        for (const PalmDefault &d : kPalmDefaults)
            for (const KParameterRow &row : kRootRows)
                if (row.Id == d.Id) StoreNumber(row, &extractor, d.Value);
    // Passing false includes the reset-only rows, which the ApplyMode call below would skip. This
    // is the one place that brings those back to their defaults.
    ResetGroup(kParamsRows, &extractor.Params, KFEP_PARAMS, false);
    ResetGroup(kLightParamsRows, &extractor.LightParams, KFEP_LIGHT_PARAMS, false);
    // These two fields have no row in the light table, so no default reaches them and they are
    // cleared by hand.
    extractor.LightParams.Unused1 = 0;
    extractor.LightParams.Unused2 = 0;
    // Mode 0 has no entries in kModeValues, so the engine defaults stay in force and Mode ends at
    // 0.
    ApplyMode(extractor, 0);
    return 0;
}

// Returns success for every parameter, so no state of the extractor blocks a change.
KResult CanChangeExtractor(HKObject, KUInt16, KParameterId) { return 0; }

// Copies the values behind set hooks; the rows without hooks, the two
// groups included, are copied by the parameter engine afterwards.
KResult CopyExtractor(HKObject hDstObject, HKObject hSrcObject) {
    auto &dst = *reinterpret_cast<KFExtractor *>(hDstObject);
    const auto &src = *reinterpret_cast<const KFExtractor *>(hSrcObject);
    // Compares truth values, since two true flags may hold different non-zero numbers. Mixing
    // kinds is refused because count limits differ: a palm count of 1000 would be out of range in
    // a finger extractor.
    if ((dst.IsPalm != 0) != (src.IsPalm != 0))
        return KSetError(KE_Argument, L"Both hDstExtractor and hSrcExtractor are either not both palm nor both non-palm");
    // Assigned directly and not through SetMode, which would reset the engine values. The source
    // may hold values changed after its mode was chosen, and these must arrive unchanged. A new
    // root row with a set hook needs a line in this list too, or a copy would miss it.
    dst.Mode = src.Mode;
    dst.ExtractSingularPoints = src.ExtractSingularPoints;
    dst.ExtractQualities = src.ExtractQualities;
    dst.ExtractCurvatures = src.ExtractCurvatures;
    dst.ExtractGs = src.ExtractGs;
    dst.ExtractedRidgeCounts = src.ExtractedRidgeCounts;
    dst.ReturnedImage = src.ReturnedImage;
    // The counts passed the limits when they were set in the source, and both objects are of the
    // same kind, so they are not checked again.
    dst.MinMinutiaCount = src.MinMinutiaCount;
    dst.MaxMinutiaCount = src.MaxMinutiaCount;
    dst.MaxCoreCount = src.MaxCoreCount;
    dst.MaxDeltaCount = src.MaxDeltaCount;
    dst.MaxDoubleCoreCount = src.MaxDoubleCoreCount;
    // Bypasses SetBlocked, which would turn a palm value into 0 while the target's
    // EnableBlockedParams is still off. That flag belongs to the rows copied afterwards.
    dst.TemplateSize = src.TemplateSize;
    dst.UseQuality = src.UseQuality;
    dst.UseSubRecordQualities = src.UseSubRecordQualities;
    dst.GeneralizationMinMinutiaCount = src.GeneralizationMinMinutiaCount;
    return 0;
}

// The parameters, both engine groups included, lie inside the object's own block, so freeing that
// block is the entire cleanup.
void DisposeExtractor(HKObject hObject) { KObjectFreeBlock(hObject); }

// The entries are positional: the root row, then reset, the change check, four unused slots and
// copy.
constexpr KParameterBlock kExtractorParameters = {&kRoot,  ResetExtractor, CanChangeExtractor, nullptr,
                                                  nullptr, nullptr,        nullptr,            CopyExtractor};

// Ties the object size, the dispose function and the parameter block together. Handle checks in
// both source files compare against the address of this one record, so it must not be duplicated.
const KType kExtractorType = {L"KFExtractor",
                              KObjectTypeOf,
                              KFalse,
                              sizeof(KFExtractor),
                              0,
                              DisposeExtractor,
                              0,
                              nullptr,
                              &kExtractorParameters,
                              nullptr};

}  // namespace

extern "C" {

// Gives other source files access to the type record, which is local to this one.
HKType KFExtractorTypeOf(void) { return &kExtractorType; }

// Creates the object, fixes its kind and fills in the matching defaults. The kind cannot be
// changed later: no parameter row covers it, and copying between kinds is refused.
KResult KFExtractorCreateEx(KBool isPalm, HKObject *pHExtractor) {
    KErrorClear();
    if (!pHExtractor) return KSetArgNull(L"pHExtractor");
    HKObject object = nullptr;
    // Negative results count as failure. The output is then set to null, so the caller is not left
    // with an old handle.
    if (KResult r = KObjectCreate(&kExtractorType, &object); r < 0) {
        *pHExtractor = nullptr;
        return r;
    }
    // Must come before the reset, which reads the flag to decide whether the palm defaults apply.
    reinterpret_cast<KFExtractor *>(object)->IsPalm = isPalm;
    // The result can be ignored because ResetExtractor has no failing path.
    ResetExtractor(object);
    *pHExtractor = object;
    return 0;
}

// Shorthand for the finger kind, with the same checks and error results.
KResult KFExtractorCreate(HKObject *pHExtractor) { return KFExtractorCreateEx(KFalse, pHExtractor); }

// Hands back the flag as it was given at creation, without turning it into 0 or 1, so test it for
// non-zero instead of comparing it with KTrue.
KResult KFExtractorIsPalm(HKObject hExtractor, KBool *pValue) {
    KErrorClear();
    if (KResult r = KCheckHandle(hExtractor, &kExtractorType, L"hExtractor")) return r;
    if (KResult r = KCheckNotNull(pValue, L"pValue")) return r;
    *pValue = reinterpret_cast<const KFExtractor *>(hExtractor)->IsPalm;
    return 0;
}

}  // extern "C"

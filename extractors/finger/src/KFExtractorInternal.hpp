// The finger extractor object: its fields and the two engine parameter
// blocks that the passes of the finger engine receive.
#ifndef K_F_EXTRACTOR_INTERNAL_HPP
#define K_F_EXTRACTOR_INTERNAL_HPP

#include "KFExtractor.h"

// Engine values of the main pass (group 10000), in row order.
struct FingerParams {
    // Order and width of these fields are layout, not style: the block sits by value inside
    // KFExtractor and rows reach their values by offset. Inserting or retyping a field can shift
    // the ones after it, including the whole light block that follows.
    KBool UareU4KTweaks;
    KUInt8 UareU4KEdgesMinWhite;
    KInt32 UareU4KEdgesWindow;
    KInt32 UareU4KEdgesPercent;
    KInt32 UareU4KEdgesSmoothWindow;
    // Has no counterpart in FingerLightParams, so from here on the two blocks no longer line up
    // field for field.
    KBool WienerFirst;
    KInt32 NormalizationSmoothingWindow;
    KInt32 NormalizationWindow;
    KBool UseOldOrients;
    KInt32 OrientsWindow;
    KUInt8 OrientsMinModule;
    KInt32 BadAreaWindow;
    KUInt8 BadAreaMinCoherence;
    KInt32 BadAreaSPDistance;
    KInt32 SPCurvatureWindow;
    KInt32 SPDirectionRadius;
    KBool UseGImage;
    KInt32 GImageWindow;
    KInt32 GImageSmoothingWindow;
    KInt32 BinarizationWindow1;
    KInt32 BinarizationWindow2;
    KInt32 BinarizationWindow3;
    // The two thresholds are single bytes side by side. With four-byte alignment for KInt32, two
    // padding bytes follow them, and those count in the offsets too.
    KUInt8 BinarizationThreshold1;
    KUInt8 BinarizationThreshold2;
    KInt32 OrientFilteringWindow;
    KInt32 OrientFilteringIterations;
    // This field and the next four exist for the main pass alone; the light block goes straight
    // from OrientFilteringIterations to SkeletonizationMaxIterations.
    KInt32 FilteringOrientsWindow;
    KUInt8 FilteringMaxCoherence;
    KUInt8 FilteringMinCoherence;
    KInt32 FilteringNecessaryIterations;
    KInt32 FilteringAdditionalIterations;
    KInt32 SkeletonizationMaxIterations;
    KInt32 LinesEliminationTraceLength;
    KInt32 LinesEliminationMinLength;
    KInt32 LinesEliminationWindow;
    KUInt8 LinesEliminationDirDiff;
    KInt32 EyesEliminationTraceLength;
    // Five one-byte values in a row, starting on a four-byte boundary after a KInt32. They fill 5
    // bytes and 3 bytes of padding bring EyesEliminationLength1 to the next boundary, 8 bytes
    // after this field.
    KUInt8 EyesEliminationDir1;
    KUInt8 EyesEliminationDir2;
    KUInt8 EyesEliminationDir3;
    KUInt8 EyesEliminationDir4;
    KUInt8 EyesEliminationDir5;
    KInt32 EyesEliminationLength1;
    KInt32 EyesEliminationLength2;
    KInt32 EyesEliminationLength3;
    KInt32 EyesEliminationLengthT;
    KUInt8 EyesEliminationDirDiff;
    KInt32 LineTraceLength;
    KInt32 EndMinLength;
    KInt32 BranchMinLength;
    KBool TraceCorrectLength;
    KBool UseOldDirCompute;
    KBool UseBranchHeuristics;
    KInt32 MinutiaQualityWindow;
    KInt32 MinutiaCurvatureWindow;
    KInt32 BadMinutiaeDistance;
    KInt32 BadMinutiaeCount;
    // The main pass keeps separate distances for ends and bifurcations plus a direction
    // difference, where the light block has the one field BadMinutiaeTwoDistance.
    KInt32 BadMinutiaeEndsDistance;
    KInt32 BadMinutiaeBifurcationsDistance;
    KUInt8 BadMinutiaeDirDiff;
    KInt32 BadMinutiaeEdgeDistance;
    KBool RidgeCountsPWA;
    KInt32 RidgeCountsWindow;
    KInt32 RidgeCountsEdge;
    KBool DoNotInvertInvertedMinutiaTypes;
};

// Engine values of the light pass (group 20000), in row order, with the two
// words that have no row (always 0) where the stored layout keeps them.
struct FingerLightParams {
    // Many names match FingerParams, but the blocks differ in several places, so values have to be
    // carried over by name and not by copying memory from one block to the other.
    KBool UareU4KTweaks;
    KUInt8 UareU4KEdgesMinWhite;
    KInt32 UareU4KEdgesWindow;
    KInt32 UareU4KEdgesPercent;
    KInt32 UareU4KEdgesSmoothWindow;
    KInt32 NormalizationSmoothingWindow;
    KInt32 NormalizationWindow;
    KBool UseOldOrients;
    KInt32 OrientsWindow;
    KUInt8 OrientsMinModule;
    KInt32 BadAreaWindow;
    KUInt8 BadAreaMinCoherence;
    KInt32 BadAreaSPDistance;
    KInt32 SPCurvatureWindow;
    KInt32 SPDirectionRadius;
    // These two words hold eight bytes between SPDirectionRadius and UseGImage. Removing them
    // would pull UseGImage and the fields behind it eight bytes forward, away from their stored
    // offsets.
    KInt32 Unused1;
    KInt32 Unused2;
    KBool UseGImage;
    KInt32 GImageWindow;
    KInt32 GImageSmoothingWindow;
    KInt32 BinarizationWindow1;
    KInt32 BinarizationWindow2;
    KInt32 BinarizationWindow3;
    KUInt8 BinarizationThreshold1;
    KUInt8 BinarizationThreshold2;
    KInt32 OrientFilteringWindow;
    KInt32 OrientFilteringIterations;
    KInt32 SkeletonizationMaxIterations;
    KInt32 LinesEliminationTraceLength;
    KInt32 LinesEliminationMinLength;
    KInt32 LinesEliminationWindow;
    KUInt8 LinesEliminationDirDiff;
    KInt32 EyesEliminationTraceLength;
    KUInt8 EyesEliminationDir1;
    KUInt8 EyesEliminationDir2;
    KUInt8 EyesEliminationDir3;
    KUInt8 EyesEliminationDir4;
    KUInt8 EyesEliminationDir5;
    KInt32 EyesEliminationLength1;
    KInt32 EyesEliminationLength2;
    KInt32 EyesEliminationLength3;
    KInt32 EyesEliminationLengthT;
    KUInt8 EyesEliminationDirDiff;
    KInt32 LineTraceLength;
    KInt32 EndMinLength;
    KInt32 BranchMinLength;
    KBool TraceCorrectLength;
    KBool UseOldDirCompute;
    KBool UseBranchHeuristics;
    KInt32 MinutiaQualityWindow;
    KInt32 MinutiaCurvatureWindow;
    KInt32 BadMinutiaeDistance;
    KInt32 BadMinutiaeCount;
    KInt32 BadMinutiaeTwoDistance;
    KInt32 BadMinutiaeEdgeDistance;
    KBool RidgeCountsPWA;
    KInt32 RidgeCountsWindow;
    KInt32 RidgeCountsEdge;
    KBool DoNotInvertInvertedMinutiaTypes;
};

// The object; the parameter data starts at the object, so a row's offset is
// its field's offset in this struct.
struct KFExtractor {
    // Must stay the first member: a handle is cast straight to this struct, and the row offsets
    // count from the same address.
    KObjectHeader Header;
    // Non-zero means palm. Generalize then accepts only records with an ImpressionType of 10 or
    // more, and with zero only those of 9 or less.
    KInt32 IsPalm;
    KBool EnableBlockedParams;
    KBool Crop;
    KUInt8 CropMaxVariance;
    KInt32 MaxCroppedWidth;
    KInt32 MaxCroppedHeight;
    KInt32 ProcHorzResolution;
    KInt32 ProcVertResolution;
    KBool HelpStretch;
    // Generalize hands this value on to the matcher it creates, so it affects the pairwise
    // matching as well.
    KUInt32 Mode;
    KBool ExtractSingularPoints;
    KBool ExtractQualities;
    KBool ExtractCurvatures;
    KBool ExtractGs;
    KInt32 ExtractedRidgeCounts;
    KInt32 ReturnedImage;
    // Not the limit for merged records; Generalize compares those with
    // GeneralizationMinMinutiaCount.
    KInt32 MinMinutiaCount;
    KInt32 MaxMinutiaCount;
    KInt32 MaxCoreCount;
    KInt32 MaxDeltaCount;
    KInt32 MaxDoubleCoreCount;
    KInt32 TemplateSize;
    KInt32 ExtractMinutiaType;
    KBool UseQuality;
    KBool UseSubRecordQualities;
    KUInt8 SelfMatchMaximalRotation;
    KUInt8 QualityThreshold;
    KBool SelfMatchKfmUseNeighborRidgeCounts;
    KBool SelfMatchKfmUseCurvatures;
    KBool SelfMatchKfmUseGs;
    KInt32 GeneralizationThreshold;
    // Passed to the matcher as its maximal rotation through a pointer to a byte, so the width here
    // and the matcher's parameter have to agree.
    KUInt8 GeneralizationMaximalRotation;
    // Inclusive lower limit: with 10 here, a merged record of 10 minutiae is returned and one of 9
    // ends as kesTooFewMinutiae.
    KInt32 GeneralizationMinMinutiaCount;
    FingerParams Params;
    FingerLightParams LightParams;
};

namespace Vantor::Internal {

// The driver shared by KFExtractorExtract (update false, with a status) and
// KFExtractorUpdateRecord (update true, no status), after their argument
// checks; the record is changed in place.
KResult KFExtractorExtractCore(HKObject hExtractor, HKObject hImage, HKObject hRecord, bool update,
                               KExtractionStatus *pStatus);

}  // namespace Vantor::Internal

#endif

// The boosted cascade of rectangle features that decides, window by window,
// whether a detection window shows a face at one in-plane angle.
//
// A classifier joins a model (static tables it only points to, see
// FaceCascadeModels.hpp), a binding to one integral image with margins
// (FaceIntegral.hpp) and, for that binding, a list of scales with the model's
// features turned into corner offsets and area divisors.
//
// Calling order: FaceClassifierCreate, FaceClassifierInit, then
// FaceClassifierSetImage for each image (it prepares the scales when the
// integral image's size or margins change) and the scan (the `Scan` slot) for
// scale indexes 0 .. ScaleCount - 1; FaceClassifierFree at the end.
//
// Every operation returns 0 or a negative result code recorded in the
// calling thread's error record; a failure passed up from a callee gets a
// call-stack frame. None clears the previous error.
#ifndef K_FACE_CLASSIFIER_HPP
#define K_FACE_CLASSIFIER_HPP

#include "KList.h"
#include "KTypes.h"

namespace Vantor::Internal {

// One feature's geometry, a stored record of 16 bytes: the type code, the
// origin in the window at scale 1 and six size parameters A .. F (unused ones
// 0). See the feature-type table in FaceClassifier.cpp.
struct FaceCalcFeature {
    KUInt32 Id;  // identifies the feature; nothing reads it
    KUInt8 Type;
    KUInt8 OriginX;
    KUInt8 OriginY;
    KUInt8 Size[6];
    KUInt8 Reserved[3];
};
static_assert(sizeof(FaceCalcFeature) == 16, "stored record of 16 bytes");

// One feature's weak classifier, a stored record of 20 bytes: the value lies
// inside when Lower <= value <= Lower + Range (an unsigned range test), and
// the feature then votes InsideVote, else OutsideVote.
struct FaceHiddenFeature {
    KUInt16 Type;         // the same code as the geometry record
    KUInt16 CornerCount;  // 4 per rectangle of the type: 8, 12 or 16
    KInt32 Lower;
    KUInt32 Range;
    KInt32 InsideVote;
    KInt32 OutsideVote;
};
static_assert(sizeof(FaceHiddenFeature) == 20, "stored record of 20 bytes");

// One feature at one scale: the two area divisors and up to four groups of
// four corner offsets (top-left, top-right, bottom-left, bottom-right), each
// row * IntegralWidth + column from the window's top-left element.
struct FaceScaledFeature {
    KInt32 WhiteArea;
    KInt32 BlackArea;
    KInt32 Corners[16];
};

// One prepared scale. Positions are in integral-image coordinates, margins
// included; the window's left edge runs from StartX up to, not including,
// EndX (likewise for the top edge), in steps of Step.
struct FaceClassifierScale {
    KSingle Scale;
    KUInt32 WindowWidth;
    KUInt32 WindowHeight;
    KInt32 StartX;
    KInt32 EndX;
    KInt32 StartY;
    KInt32 EndY;
    KUInt32 Step;
};

// The entry of every detection list. A scan writes the window's top-left
// element in integral-image coordinates, the window size, Yaw = Pitch = 0,
// Roll = the classifier's angle and the raw confidence (the sum of the vote
// sums of all stages passed).
struct FaceDetection {
    KInt32 X;
    KInt32 Y;
    KInt32 Width;
    KInt32 Height;
    KInt16 Yaw;
    KInt16 Pitch;
    KInt16 Roll;
    KUInt32 Confidence;
};

// A scan's optional region: positions are narrowed to it.
struct FaceRegion {
    KInt32 X;
    KInt32 Y;
    KInt32 Width;
    KInt32 Height;
};

struct FaceClassifier;

// The scan operation: walks every window position of one scale (narrowed to
// the region when one is given), appends the windows that pass every stage to
// `detected` (a KList of FaceDetection) and keeps in `best` (when given) the
// window of highest score, rejected windows included.
using FaceScanProc = KResult (*)(const FaceClassifier *pClassifier, KInt32 scaleIndex, const FaceRegion *pRegion,
                                 KList *detected, FaceDetection *best);

struct FaceClassifier {
    KInt16 Angle;
    KUInt32 WindowWidth;
    KUInt32 WindowHeight;
    KUInt32 FeatureCount;
    KUInt32 StageCount;
    const KUInt32 *FeatureCounts;  // borrowed model arrays (fields up to HiddenFeatures)
    const KUInt32 *Thresholds;
    const KUInt32 *TotalErrors;
    KUInt32 ConfidenceDivisor;
    const FaceCalcFeature *CalcFeatures;
    const FaceHiddenFeature *HiddenFeatures;
    KUInt32 ImageWidth;
    KUInt32 ImageHeight;
    KInt32 MarginX;
    KInt32 MarginY;
    KUInt32 IntegralWidth;  // also the row stride; 0: nothing bound
    KUInt32 IntegralHeight;
    const KUInt32 *Integral;  // borrowed
    KInt32 ScaleCount;
    FaceClassifierScale *Scales;       // owned
    FaceScaledFeature **ScaledFeatures;  // owned pointer array into one owned block
    FaceScanProc Scan;
};

// A rectangle of a feature, relative to the feature's origin.
struct FaceRect {
    KInt64 Left;
    KInt64 Top;
    KInt64 Width;
    KInt64 Height;
};

// The layout of a feature type code with size parameters A .. F (p[0] ..
// p[5]): its rectangles in corner-group order and its white and black areas.
// For codes below 100 the first rectangle encloses the feature and the others
// are black; from 100 on every rectangle is A x B and the white ones are
// listed by FaceFeatureRectIsWhite. Returns the number of rectangles, 0 for a
// code outside the fourteen (20, 21, 30, 31, 40, 50, 122, 123, 132 .. 135,
// 141, 142).
int FaceFeatureLayout(unsigned code, const KInt64 p[6], FaceRect rects[4], KInt64 *pWhiteArea,
                      KInt64 *pBlackArea);

// Whether rectangle i of a code of 100 or above is white.
bool FaceFeatureRectIsWhite(unsigned code, int i);

// A zero-filled classifier for an image of w x h pixels: margins w div 8 and
// h div 8, integral size w + 2 (w div 8) + 1 by h + 2 (h div 8) + 1.
// -11 "ppClassifier is NULL"; an allocation failure (*ppClassifier none).
KResult FaceClassifierCreate(KUInt32 imageWidth, KUInt32 imageHeight, FaceClassifier **ppClassifier);

// Attaches a model (borrowed arrays) and a scan (none: FaceClassifierScan);
// ConfidenceDivisor = (sum of the stage totals + 50) div 102400. The binding
// and the scales are kept. -11 for the first missing pointer argument; -10
// when the stages' feature counts do not add up to featureCount or a
// feature's two records differ in type (the scan relies on both).
KResult FaceClassifierInit(FaceClassifier *pClassifier, KInt16 angle, KUInt32 windowWidth, KUInt32 windowHeight,
                           KUInt32 featureCount, KUInt32 stageCount, const KUInt32 *pFeatureCounts,
                           const KUInt32 *pThresholds, const KUInt32 *pTotalErrors,
                           const FaceCalcFeature *pCalcFeatures, const FaceHiddenFeature *pHiddenFeatures,
                           FaceScanProc scan);

// Binds an integral image (borrowed; the caller keeps it alive while it
// scans) and prepares the scales with the three scale arguments when the
// size or margins differ from the current binding. After a failure nothing
// is bound, so the next call prepares the scales again.
KResult FaceClassifierSetImage(FaceClassifier *pClassifier, KUInt32 integralWidth, KUInt32 integralHeight,
                               KInt32 marginX, KInt32 marginY, const KUInt32 *pIntegral, KSingle minScale,
                               KSingle scaleStep, KSingle maxScale);

// Rebuilds the scale list for the current binding: scales minScale,
// minScale * scaleStep, ... up to maxScale whose window fits the integral
// image, each with its position ranges and scaled features. Every scale whose
// positions are valid is kept. Refuses (-12) a step that is not above 1 and a
// minimum scale below 0.5 (whose features would lose whole rectangles);
// -1 when nothing is bound. After a failure no scale is left to scan.
KResult FaceClassifierSetScales(FaceClassifier *pClassifier, KSingle minScale, KSingle scaleStep,
                                KSingle maxScale);

// Computes the areas and corner offsets of every feature at one prepared
// scale. -1 when nothing is bound, for a type code outside the fourteen and
// for a feature whose area rounds to 0 at that scale; -12 for an index
// outside the prepared scales.
KResult FaceClassifierScaleFeatures(FaceClassifier *pClassifier, KInt32 scaleIndex);

// The generic scan (FaceScanProc). Refuses a scale index outside
// 0 .. ScaleCount - 1 with -12 "scaleIndex is out of range"; a list failure
// ends the scan with its code (entries appended before it stay).
KResult FaceClassifierScan(const FaceClassifier *pClassifier, KInt32 scaleIndex, const FaceRegion *pRegion,
                           KList *detected, FaceDetection *best);

// The value of feature k at one prepared scale for the window whose top-left
// element is (x, y) of the bound integral image, computed as the scan does:
// white mean minus black mean, each an integer quotient truncated toward 0.
// The caller passes a valid scale index, feature index and position.
KInt32 FaceClassifierFeatureValue(const FaceClassifier &classifier, KInt32 scaleIndex, KUInt32 k, KInt32 x,
                                  KInt32 y);

// Appends one entry to a KList of FaceDetection with the list's growth rule:
// a negative count gives -12 "<countName> is less than zero", the growth's
// failures are passed on (a frame added for a memory failure).
KResult FaceAppendDetection(KList *list, const FaceDetection &entry, const wchar_t *countName);

// Releases the scales and the record; the model arrays and the integral
// image are borrowed and stay. Null does nothing.
void FaceClassifierFree(FaceClassifier *pClassifier);

}  // namespace Vantor::Internal

#endif

// The face extractor object and its parameter blocks. The engines take the
// blocks whole: the detector the Face block (FaceDetectParams, FaceDetect.hpp),
// the eye search and the angle refinement the Eyes block, the filter grids,
// the feature extraction, the sub-record coding and the photometric
// normalisation the Extract block; the stream extraction keeps its state in
// the Stream block.
//
// A bool is a 32-bit KBool (0 or 1). The parameter data starts at the
// object, so each group row's offset is its block's offset in KLExtractor.
#ifndef K_FACE_EXTRACTOR_PARAMS_HPP
#define K_FACE_EXTRACTOR_PARAMS_HPP

#include "FaceClassifier.hpp"
#include "FaceDetect.hpp"
#include "KLExtractor.h"
#include "KList.h"
#include "KObject.h"

namespace Vantor::Internal {

struct FaceFilterGrid;  // FaceFilterBank.hpp

// The Eyes block (group 10200).
struct FaceEyesParams {
    KBool UseRadialSymmetry;
    KInt32 ObserveX;
    KInt32 ObserveY;
    KInt32 MinRadius;
    KInt32 MaxRadius;
    KInt32 RsvThreshold;
    KSingle RsaThreshold;
    KSingle RscThreshold;
    KBool UseFrontalFaceClassifier;
    FaceClassifier *FrontalClassifier;  // owned by the extractor; not a parameter
};

// The Extract block (group 10300).
struct FaceExtractParams {
    KBool UseDetectedEyes;
    KInt32 TemplateSize;
    KBool CheckTooCloseToImageBorder;
    KDouble YawAngle;
    KDouble PitchAngle;
    KDouble RollAngle;
    KDouble RadiusCoef;
    KInt32 CenterTranslType;
    KInt32 CornerTranslType;
    KInt32 SideTranslType;
    KBool UseGeometricNormalization;
    KInt32 CorrectionAngle;
    KInt32 Numerator;
    KInt32 Denominator;
    KInt32 UpDenominator;
    KBool CheckFaceQuality;
    KUInt8 FaceQualityThreshold;
    KBool UsePhotometricNormalization;
    KBool UsePhnSqiWithGlobalHistEq;
    KBool UsePhnDog;
    KBool UsePhnLocalHistEq;
    KBool UsePhnLocalNormalization;
    KBool UsePhnSumOfLheAndLN;
    KBool SumPhotometricNormalizations;
    KInt32 PhnSqiBlurRadius;
    KInt32 PhnLocalNormalizationRadius;
    KInt32 PhnLocalHistEqRadius;
    // The feature geometry, set at creation; neither parameters nor changed
    // by a reset or a copy of parameters.
    KInt32 NormalizedWidth;    // 151
    KInt32 NormalizedHeight;   // 151
    KInt32 ScaleCount;         // 8
    KInt32 OrientationCount;   // 16
    KInt32 PointCount;         // 81
    FaceFilterGrid *CoarseGrid;  // owned: 9 x 9 points 15 pixels apart
    FaceFilterGrid *FineGrid;    // owned: 29 x 29 points 5 pixels apart
    KBool UseClusterNormalization;
    KBool Compress;
    KInt32 CompressedTemplateSize;
    KBool DeinterlaceVertically;
};

// The Stream block (group 10400): four parameters, then the state of a
// running extraction from a stream of frames.
struct FaceStreamParams {
    KInt32 BestRecordCount;
    KBool UseLivenessCheck;
    KDouble LivenessThreshold;
    KInt32 MaxRecordsPerTemplate;
    KBool Running;          // non-zero while a stream extraction is under way
    KInt32 FrameCount;      // frames received
    KInt32 Duration;        // frames asked for at the start; -1 when none runs
    KList Frames;           // HKObject images, owned
    KList Details;          // KLDetectionDetails by value
    KList Templates;        // HKObject templates, owned
    KUInt32 WorstStatus;
};

// The Generalization block (group 10500).
struct FaceGeneralizationParams {
    KInt32 Unused;
};

struct KLExtractor {
    KObjectHeader Header;
    FaceDetectParams Face;
    FaceEyesParams Eyes;
    FaceExtractParams Extract;
    FaceStreamParams Stream;
    FaceGeneralizationParams Generalization;
};

// The extractor behind a handle the caller has checked.
inline KLExtractor &FaceExtractorOf(HKObject hExtractor) { return *reinterpret_cast<KLExtractor *>(hExtractor); }

// Checks hExtractor: -11 "hExtractor is NULL", -10 "hExtractor type is not
// the one that is expected".
KResult FaceCheckExtractor(HKObject hExtractor);

// Checks an image argument of the face operations, in order: -11 "<name> is
// NULL"; -10 "<name> type is not the one that is expected" (not a
// KGrayscaleImage); -10 "The specified <name> has non-default min or max
// value"; -10 "The specified <name> width or height is greater than
// K_USHORT_MAX".
KResult FaceCheckImage(HKObject hImage, const wchar_t *name);

// Every Face, Eyes (but UseFrontalFaceClassifier), Extract and Stream
// parameter to its default, the stream state ended (frames and templates
// released), and the detector rebuilt. Clears the previous error.
KResult KLExtractorSetDefaultParameters(KLExtractor &extractor);

// Rebuilds the angle classifiers for MaxRollAngleDeviation and prepares
// their scales. On failure no classifier is left (the detector then refuses
// to run until a later set-up succeeds). -11 "pParams is NULL".
KResult KLExtractorSetUpDetector(FaceDetectParams *pParams);

// Recomputes MinScale and MaxScale from MinIod, MaxIod and ImageRatioStep
// and prepares every classifier's scales. -11 "pParams is NULL".
KResult KLExtractorUpdateScales(FaceDetectParams *pParams);

}  // namespace Vantor::Internal

#endif

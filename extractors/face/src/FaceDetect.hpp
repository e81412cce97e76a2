// Multi-scale face detection: finds the faces of an 8-bit grey image with a
// set of angle classifiers and returns them as FaceDetection entries in the
// image's coordinates.
//
// The image is prepared once (optional de-interlacing, an integer shrink when
// the smallest face is large, an optional contrast stretch); one integral
// image with margins of a third of the image serves every classifier and
// scale; each classifier scans its scales from the largest window down, its
// windows become face boxes (the middle two thirds of the window) with
// confidences in 1/1024 units and are merged by size; a merged box above the
// threshold whose texture is fine ridges (FaceBoxRidgeShare below 0.72:
// fingerprints) has its confidence lowered; the faces of all classifiers are
// finally merged by angle.
#ifndef K_FACE_DETECT_HPP
#define K_FACE_DETECT_HPP

#include "FaceClassifier.hpp"
#include "KImage.h"

namespace Vantor::Internal {

// The face extractor's Face parameter block, read by FaceDetect.
struct FaceDetectParams {
    KInt32 MinIod;
    KInt32 MaxIod;
    KDouble ConfidenceThreshold;  // stored form: 0, or the user's value / 2 + 25
    KBool FavorLargestFace;
    KInt16 MaxRollAngleDeviation;
    KBool Deinterlace;
    KBool StretchContrast;
    KInt32 ClassifierCount;
    FaceClassifier **Classifiers;  // owned by the block's owner
    KSingle MinScale;
    KSingle ImageRatioStep;
    KSingle MaxScale;
};

// The integer shrink factor of a smallest scale: the integer part of
// (minScale + 2^-23) minus 2; 1 or less means no shrink.
KInt32 FaceShrinkFactor(KSingle minScale);

// A window found at (X, Y) of the integral image with margins (mx, my)
// becomes a face box in the caller's image: the middle two thirds of the
// window, scaled back by the shrink k, at roll `angle`, its raw confidence
// divided (rounded) by the classifier's divisor into 1/1024 units.
void FaceWindowToBox(FaceDetection &e, KInt32 mx, KInt32 my, KInt32 k, KInt16 angle, KUInt32 divisor);

// Stretches the grey levels of an 8-bit grey image in place so that about
// 0.35 % of the pixels fall below the range and 1.05 % above it: a dark bin
// count lo and a bright bin count hi are found from the histogram and every
// pixel p becomes (p - lo) x 255 / (hi - lo), rounded half away from zero and
// clamped. When the two clips meet (hi equal to lo) no finite stretch exists
// and the image is left as it is.
void FaceStretchContrast(KImage &image);

// Prepares a classifier's scale list in the shrunken terms of FaceDetect:
// with k = FaceShrinkFactor(minScale) above 1 both scales are divided by k.
// Returns 0 or the failure of FaceClassifierSetScales (with a frame).
KResult FaceClassifierPrepare(FaceClassifier *pClassifier, KSingle minScale, KSingle imageRatioStep,
                              KSingle maxScale);

// The share of a face box's grey-level variance that its coarse structure
// holds: the box (clipped to the image) is cut into grid x grid blocks
// (grid 2 to 64, at least one pixel each) and the variance of the block
// means is divided by the variance of the means of the box's fine x fine
// cells (fine 1 to 4; 1: the pixels) that fit whole in it from its top left
// corner. Fine texture that a block averages away (the ridges of a print)
// gives a small share, the features of a face a large one; texture finer
// than a cell counts for neither. Returns 1 for a box without variance, with
// fewer than grid pixels across inside the image, or with grid or fine out
// of range.
double FaceBoxCoarseShare(const KByte *pixels, KInt32 width, KInt32 height, KInt64 stride, const FaceDetection &box,
                          int grid, int fine = 1);

// The coarse share by which the detector lowers a box: 32 x 32 blocks
// against 2 x 2 cells, the blocks kept at least 4 pixels wide (fewer of them
// in a box under 128 pixels across inside the image, at least 8 x 8).
double FaceBoxRidgeShare(const KByte *pixels, KInt32 width, KInt32 height, KInt64 stride, const FaceDetection &box);

// Finds the faces of pImage (8-bit grey; never changed) with the
// classifiers of pParams and appends them to pFaces (a KList of
// FaceDetection; entries already in it take part in the final merge). On
// success pFaces holds at least one entry: with no detection at all, the best
// window (highest confidence, rejected windows included) of the classifiers.
// With favorLargestFace a classifier stops soon after it has found a large
// face. Checks, in order: -11 "pImage is NULL"; -11 "pParams is NULL"; -12
// "pParams->ClassifierCount is out of range" (0 or negative); -11
// "pParams->Classifiers is NULL"; -11 "pFaces is NULL"; a classifier that
// is missing or whose confidence divisor is 0: -10 "pParams->Classifiers
// holds an unusable classifier". Failures of the steps are passed on with a
// frame; every working object is freed. A classifier whose windows exceed
// the merge limit (kFaceMergeMaxDetections, FaceMerge.hpp) fails the
// detection with -12.
KResult FaceDetect(const KImage *pImage, const FaceDetectParams *pParams, bool favorLargestFace, KList *pFaces);

}  // namespace Vantor::Internal

#endif

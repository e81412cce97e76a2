// Photometric normalisation of a geometrically normalised face image: the
// grey levels are stretched, then a self-quotient image with global
// histogram equalisation, a local histogram equalisation and a local
// normalisation are applied as selected, either chained (each on the output
// of the one before, in that order) or side by side on the stretched image
// with their results averaged.
#ifndef K_FACE_PHOTOMETRIC_HPP
#define K_FACE_PHOTOMETRIC_HPP

#include "KImage.h"

namespace Vantor::Internal {

// The switches and radii of the normalisation, as the extractor's Extract
// parameters hold them (booleans are 32-bit words).
struct FacePhotometricParams {
    KBool UsePhnSqiWithGlobalHistEq = KTrue;
    KBool UsePhnDog = KFalse;  // kept with the others; nothing acts on it
    KBool UsePhnLocalHistEq = KTrue;
    KBool UsePhnLocalNormalization = KTrue;
    KBool UsePhnSumOfLheAndLN = KFalse;
    KBool SumPhotometricNormalizations = KTrue;
    KInt32 PhnSqiBlurRadius = 4;
    KInt32 PhnLocalNormalizationRadius = 4;
    KInt32 PhnLocalHistEqRadius = 4;
};

// Normalises pImageSrc into pImageDst, both 8-bit grey images of one size
// whose row stride equals their width; the source is never changed.
//   Summing: every enabled step works on the stretched image and the
//   destination is the rounded mean of their results; no step enabled: -5.
//   Chaining: the destination is the last enabled step's output (the
//   stretched image when none is).
//   UsePhnSumOfLheAndLN (only when not summing, else -5): the destination is
//   (rank filter + its own local normalisation) / 2, after the optional
//   self-quotient step; the two other switches are not consulted.
// Checks in order: -11 "pImageSrc is NULL", "pParams is NULL", "pImageDst is
// NULL"; -10 "Source and destination images must have the same width and
// height"; -10 "pImageSrc is invalid" / "pImageDst is invalid" when a row
// stride differs from the width. Failures of image creation and of working
// memory (-4) are passed on; the destination may then hold a partial
// result. The -5 failures leave the stretched image in the destination.
KResult FacePhotometricNormalize(const KImage *pImageSrc, const FacePhotometricParams *pParams, KImage *pImageDst);

struct FaceExtractParams;  // FaceExtractorParams.hpp

// FacePhotometricNormalize with the switches and radii of the extractor's
// Extract block; the same checks and results.
KResult KFaceImageFilter(const KImage *pImageSrc, const FaceExtractParams *pParams, KImage *pImageDst);

}  // namespace Vantor::Internal

#endif

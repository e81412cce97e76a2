// Upright crops of a face and the refinement of its in-plane angle.
//
// FaceRotateCrop samples a turned rectangle of an 8-bit image into a
// destination image by bilinear interpolation: destination pixel (j, i) of a
// W x H destination samples the source at
//   (cx + u cos a - v sin a, cy + u sin a + v cos a),
//   u = (2j / W - 1) halfWidth, v = (2i / H - 1) halfHeight,
// in single precision, stepping the sampling point by accumulated additions.
// A sample whose floor lies outside 0 .. width - 2 or 0 .. height - 2 of the
// source reads 0.
//
// FaceRescaleImage rescales a whole image by an integer factor (pixel
// replication up, rounded block means down) so that a length comes close to
// a target. The crops of the angle refinement and of the eye search only
// need the pixels of the rescaled image around the face, so they rescale just
// that region (FaceRescaleRegion) and crop from it as if from the whole
// rescaled image: the result is identical, and a small face in a large
// image no longer makes a rescaled copy many times the image's size.
//
// Every function returns 0 or a negative result code recorded in the
// calling thread's error record; failures of callees are passed on.
#ifndef K_FACE_CROPS_HPP
#define K_FACE_CROPS_HPP

#include "FaceExtractorParams.hpp"
#include "KImage.h"

namespace Vantor::Internal {

// The integer factor that brings `length` close to `target`: n > 1 with
// enlarge true (scale n) or false (scale 1 / n), or n = 1 (a copy). The
// length and target must be positive and finite, and the factor at most
// kFaceMaxRescaleFactor: else -12 "length is out of range".
constexpr double kFaceMaxRescaleFactor = 1 << 20;
KResult FaceRescaleFactor(double length, double target, KInt64 *pFactor, bool *pEnlarge);

// A rectangle of a rescaled image held in memory: the rectangle starts at
// (OriginX, OriginY) of the whole rescaled image of FullWidth x FullHeight.
struct FaceRescaledRegion {
    const KUInt8 *Pixels;
    KInt64 Stride;
    KInt64 OriginX;
    KInt64 OriginY;
    KInt64 Width;
    KInt64 Height;
    KInt64 FullWidth;
    KInt64 FullHeight;
};

// The whole rescaled image's size for a factor.
void FaceRescaledSize(const KImage &source, KInt64 factor, bool enlarge, KInt64 *pWidth, KInt64 *pHeight);

// Rescales the rectangle x0 .. x1, y0 .. y1 (inclusive, in the rescaled
// image's coordinates, clipped to it) into a new image (*pHImage, the
// caller's; none when the clipped rectangle is empty) and describes it in
// *pRegion.
KResult FaceRescaleRegion(const KImage &source, KInt64 factor, bool enlarge, KInt64 x0, KInt64 y0, KInt64 x1,
                          KInt64 y1, HKObject *pHImage, FaceRescaledRegion *pRegion);

// The whole image rescaled so that `length` comes close to `target`: a new
// image (the caller frees it) and the factor from source to output
// coordinates (n, 1 / n or 1). A shrink that leaves no whole block gives -12.
KResult FaceRescaleImage(const KImage *pSource, double length, double target, HKObject *pHImage, double *pScale);

// Samples the turned rectangle into the destination (8-bit, any size, rows
// through its stride). -10 "pImage is invalid" for a source of no pixels.
KResult FaceRotateCrop(const KImage *pSource, KInt32 centreX, KInt32 centreY, KInt16 angle, KInt32 halfWidth,
                       KInt32 halfHeight, KImage *pDestination);

// The same from a rescaled region, into width x height bytes with a stride.
void FaceRotateCropFrom(const FaceRescaledRegion &source, KInt32 centreX, KInt32 centreY, KInt16 angle,
                        KInt32 halfWidth, KInt32 halfHeight, KUInt8 *pDestination, KInt64 width, KInt64 height,
                        KInt64 stride);

// Local contrast normalisation in 5 x 5 windows clipped to the region: every
// pixel becomes (p - mean) 255 / (6 sd) + 128 (128 where sd <= 2). Both
// images 8-bit of one size, else -10 "pDstImage is invalid".
KResult FaceCropNormalize(const KImage *pSource, KImage *pDestination);

// The same on byte regions of w x h pixels with their strides.
void FaceCropNormalizeBytes(const KUInt8 *pSource, KInt64 sourceStride, KUInt8 *pDestination,
                            KInt64 destinationStride, int width, int height);

// Refines a face's in-plane angle by the mirror symmetry of 41 crops at the
// angles roll - 20 .. roll + 20, narrowed by the frontal classifier when
// UseFrontalFaceClassifier is set. On success *pYaw = *pPitch = 0 and *pRoll
// holds the refined angle; on failure nothing is written. The face box must
// have positive sides.
KResult FaceRefineRoll(const KImage &image, const KLFace &face, const FaceEyesParams &eyes, KInt16 *pYaw,
                       KInt16 *pPitch, KInt16 *pRoll);

// The symmetry measures of the refinement, exposed for tests: for crop k of
// a normalised strip of 41 crops (stride 2993) and axis offset l in -1 .. 1.
double FaceCropSymmetry(const KUInt8 *pStrip, int crop, int axisOffset);

}  // namespace Vantor::Internal

#endif

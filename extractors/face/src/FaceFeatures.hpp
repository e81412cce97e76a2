// The eyes of a detected face.
//
// The eyes are first placed where they lie in an average upright face inside
// the face box (FaceEyesFromRect). With UseRadialSymmetry each eye is then
// searched in a small upright crop around that guess, resampled to ObserveX x
// ObserveY and normalised, where the steep edges of a dark round iris vote
// for its centre (FaceRadialSymmetrySearch); the two found points replace the
// guesses only when both votes exceed RsvThreshold, the found eye line is
// tilted by less than RsaThreshold against the guessed one and the eyes'
// midpoint moves sideways by less than RscThreshold eye distances.
#ifndef K_FACE_FEATURES_HPP
#define K_FACE_FEATURES_HPP

#include "FaceExtractorParams.hpp"
#include "KImage.h"

namespace Vantor::Internal {

// The largest observation image side the eye search accepts: larger ones
// would make the rescaled face and the vote arrays grow without bound.
constexpr KInt32 kFaceMaxObserveSide = 1024;

// The eyes of an average face in the box, turned with the face's roll about
// the box centre, in single precision. Yaw and pitch are not used.
void FaceEyesFromRect(const KLFace &face, double yaw, double pitch, KInt16 roll, KLPoint *pFirst, KLPoint *pSecond);

// The radial symmetry search on an 8-bit observation image (pixels above 220
// are clipped in place): the first cell with the largest smoothed vote.
// Radii beyond 2 (W + H) + 2 vote nowhere and are not tried. Votes are summed
// in 64 bits. A flat image gives column 0, row 0 and vote 0.
void FaceRadialSymmetrySearch(KUInt8 *pPixels, int width, int height, KInt64 stride, KInt32 minRadius,
                              KInt32 maxRadius, KInt32 *pColumn, KInt32 *pRow, KInt64 *pVote);

// The source point that a crop of the given centre, roll and half sizes
// sampled at observation pixel (px, py), in single precision.
void FaceMapPointFromCrop(float px, float py, float centreX, float centreY, KInt16 roll, float halfWidth,
                          float halfHeight, int observeWidth, int observeHeight, float *pX, float *pY);

// The eye localisation: both eyes with confidence 25 (placed) or 50 (found).
// -12 when the observation image cannot be made (ObserveX or ObserveY 0, or
// above kFaceMaxObserveSide); failures of callees passed on. The guesses are
// kept, with confidence 25, when the guessed eyes coincide.
KResult FaceLocateFeatures(const KImage &image, const KLFace &face, KInt16 yaw, KInt16 pitch, KInt16 roll,
                           const FaceEyesParams &eyes, KLPoint *pFirst, KLPoint *pSecond, double *pFirstConfidence,
                           double *pSecondConfidence);

}  // namespace Vantor::Internal

#endif

// The face feature extraction: one face record from a grey face image and
// the positions of its eyes.
//
// The eyes (detected, or placed from the face box) decide the geometry; a
// face too close to the image border can be refused; an interlaced image is
// repaired on a copy. Then up to nine views are rendered with the eyes at
// (37, 37) and (112, 37) of a 151 x 151 image: the frontal view and eight
// views turned in depth by +-YawAngle and +-PitchAngle, in the order
// frontal, +yaw, +pitch, -yaw, -pitch, (+yaw, +pitch), (-yaw, -pitch),
// (-yaw, +pitch), (+yaw, -pitch). The frontal view takes CenterTranslType,
// the four single turns SideTranslType, the four double turns
// CornerTranslType; type -1 skips the view, 0 codes it once on the coarse
// grid, 1 to 3 code it 5, 5 or 9 times from the fine grid (FaceSubrecords.hpp).
// The frontal view also passes the quality gate; every view is
// photometrically normalised when UsePhotometricNormalization is set.
#ifndef K_FACE_FEATURE_EXTRACTION_HPP
#define K_FACE_FEATURE_EXTRACTION_HPP

#include "FaceExtractorParams.hpp"
#include "KImage.h"
#include "KLRecord.h"

namespace Vantor::Internal {

// Extraction statuses that FaceExtractFeatures writes.
constexpr KInt32 kFaceStatusSucceeded = 1;
constexpr KInt32 kFaceStatusTooCloseToBorder = 4;
constexpr KInt32 kFaceStatusGrayLevelQuality = 100;
constexpr KInt32 kFaceStatusUniformityQuality = 101;
constexpr KInt32 kFaceStatusSharpnessQuality = 102;

// Fills pRecord (a new, empty record) from the source image (8-bit grey,
// only read) and the details (FaceAvailable, Face, FirstEye, SecondEye).
// Clears the thread's error first. Result 0 with *pStatus:
//   1   the record is complete: its sub-records in view order, its quality
//       (the frontal view's, or 255 without the gate) and CBEFF product type
//       770;
//   4   an eye lies within a quarter eye distance of the left, right or top
//       border, or five quarters of the bottom (CheckTooCloseToImageBorder);
//   100, 101, 102  the frontal view's quality is below FaceQualityThreshold
//       by its grey levels, its uniformity or its sharpness (CheckFaceQuality).
// With 4 and 100 to 102 the record is incomplete. A negative result is a
// failure (recorded; *pStatus not written; the record may hold some
// sub-records and is to be discarded). -11 "pParams is NULL", "pImage is
// NULL", "pDetails is NULL", "pStatus is NULL", "pRecord is NULL"; -7 when
// the Extract block has no filter grids.
KResult FaceExtractFeatures(const FaceExtractParams *pParams, const KImage *pImage, const KLDetectionDetails *pDetails,
                            KInt32 *pStatus, KLRecord *pRecord);

}  // namespace Vantor::Internal

#endif

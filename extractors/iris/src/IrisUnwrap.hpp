// Iris unwrapping: the ring between the pupil boundary and the outer iris
// boundary mapped onto a strip of W angular samples by H radial bands, with a
// noise mask of the same size.
//
// Strip and noise are row-major W x H bytes: row r = band r (row 0 next to
// the pupil), column c = angular sample c. Noise 255 marks a sample that
// carries no usable iris (outside the image, or on a pixel that the mask
// image marks with a non-zero value); its strip byte is 0.
#ifndef K_IRIS_UNWRAP_HPP
#define K_IRIS_UNWRAP_HPP

#include "KERecord.h"

namespace Vantor::Internal::Iris {

// Between two circles, each given by its bounding box (centre x + w / 2,
// y + h / 2, radius (w + h) / 4 in integers). Column c looks along
// 180 - (c + 1/2) * 360 / W degrees (counter-clockwise from the right as the
// image is seen). Band i of a ray lies at distance F + (i + 1)(R - F) / (H + 1)
// from the pupil centre, R being the distance of the ray's iris point. The
// mask image is optional (null: nothing is masked, as an all-zero mask) and
// must be at least the image's size. Returns 0, -10 when the pupil centre lies outside the
// iris circle (no ray meets it), or an image call's code.
KResult IrisNormalizeByCircles(HKObject image, HKObject imageMask, KInt32 pupilX, KInt32 pupilY, KInt32 pupilWidth,
                               KInt32 pupilHeight, KInt32 irisX, KInt32 irisY, KInt32 irisWidth,
                               KInt32 irisHeight, int W, int H, KByte *strip, KByte *noise);

// Between the two contours of a detection. Column c looks along c * 360 / W
// degrees. Every pixel of the boundary's bounding window is splatted into the
// two nearest columns and bands; cells that no pixel reaches are sampled
// directly. The mask image may be null. Returns 0 or the code of a failed
// allocation or image call.
KResult IrisNormalizeByContours(HKObject image, HKObject imageMask, const IrisDetection *detection, int W, int H,
                                KByte *strip, KByte *noise);

// The two strip columns of the contour normaliser for the direction
// (ux, -uy): with the angle A = atan2f(-uy, ux) and base = W (A / (2 pi) + 1)
// in double precision, floor(base) and floor(base + 0.5) modulo W. A cheap
// angle with a known error bound decides wherever it lies clearly inside one
// half column; atan2f decides the rest, so the columns are always those of
// atan2f. IrisAngleColumnsByAtan2 always calls atan2f (the oracle of tests).
void IrisAngleColumns(float ux, float uy, int W, KInt32 *columnA, KInt32 *columnB);
void IrisAngleColumnsByAtan2(float ux, float uy, int W, KInt32 *columnA, KInt32 *columnB);

}  // namespace Vantor::Internal::Iris

#endif

// Small image utilities beside the face filters: label images, an Otsu
// threshold, an argmax, a quartic polynomial, Sobel gradients, a local
// maximum filter and a radial symmetry transform.
//
// Arrays are row-major with rows back to back: element (x, y) of an array of
// width W is element y * W + x. A label image holds int32 labels: 0 is
// background, k >= 1 is region k, whose tables index is k - 1. Gradient and
// filter outputs are int32 arrays of the input's size. The functions check
// no arguments: sizes must match the arrays handed in.
#ifndef K_FACE_IMAGE_UTIL_HPP
#define K_FACE_IMAGE_UTIL_HPP

#include "KTypes.h"

namespace Vantor::Internal {

// A region and its pixel count; `index` is the region's label minus 1.
struct FaceRegionCount {
    KInt32 index;
    KInt32 count;
};

struct FacePoint {
    KInt32 x;
    KInt32 y;
};

// ---- Label images ----

// flags[k] = 1 for k = 0 .. n - 1, then flags[label - 1] = 0 for every label
// 1 .. n that occurs in the given row (labels outside 1 .. n are skipped).
void FaceLabelsAbsentFromRow(KInt32 width, const KInt32 *labels, KInt32 row, KInt32 *flags, KInt32 n);

// Every pixel with a label k >= 1 whose flags[k - 1] is not 0 becomes 0.
// Every label must lie in 0 .. n for the n flags.
void FaceRemoveFlaggedLabels(KInt32 width, KInt32 height, KInt32 *labels, const KInt32 *flags);

// Fills counts[k] = {k, number of pixels labelled k + 1} for k = 0 .. n - 1
// (labels outside 1 .. n are not counted), sorts them largest first with
// FaceCompareByCountDesc by a sort that is not stable, and returns the
// first pair's index; -1 when n is 0 or less.
KInt32 FaceLargestLabel(KInt32 width, KInt32 height, const KInt32 *labels, FaceRegionCount *counts, KInt32 n);

// Second count minus first count: the larger count sorts first.
KInt32 FaceCompareByCountDesc(const FaceRegionCount &a, const FaceRegionCount &b);

// With the counts sorted largest first: finds the first pair whose count is
// at most the limit, and every pixel labelled by that pair or a later one
// becomes 0; nothing changes when every count exceeds the limit. Returns 0,
// or -4 (nothing changed) when its working memory is refused.
KResult FaceRemoveSmallLabels(KInt32 width, KInt32 height, KInt32 *labels, const FaceRegionCount *counts,
                              KInt32 countNumber, KInt32 limit);

// Both points start at {width / 2, (endRow - firstRow) / 2}; scanning rows
// firstRow .. endRow - 1 left to right, a pixel labelled by one of the
// listed regions replaces the left point (as {column, row}) when its column
// is smaller than the left point's, and the right point when it is larger
// than the right point's.
void FaceLabelExtremes(KInt32 width, KInt32 firstRow, KInt32 endRow, const KInt32 *labels,
                       const FaceRegionCount *counts, KInt32 countNumber, FacePoint &left, FacePoint &right);

// point.y = the mean (integer division) of the row numbers of the labelled
// pixels in rows firstRow .. endRow - 1 whose column differs from point.x
// by less than 0.2 x width; 0 when there is none.
void FaceMeanRowNearColumn(KInt32 width, KInt32 firstRow, KInt32 endRow, const KInt32 *labels, FacePoint &point);

// ---- Other utilities ----

// The Otsu level of a 256-bin histogram: the level t with the largest
// (c mu - m)^2 / (c (N - c)), N the total count, mu the mean level, c the
// count of levels 0 .. t and m the sum of level x count over 0 .. t; levels
// with c = 0 or c = N are skipped, the first largest wins, 0 when no level
// gives a positive value.
KInt32 FaceOtsuThreshold(const KInt32 *histogram);

// The position {column, row} of the largest value in columns firstColumn ..
// endColumn - 1 of all rows; the first maximum in row order wins (the
// search starts at {firstColumn, 0}).
void FaceArgMax(KInt32 rowLength, KInt32 rowCount, const KInt32 *values, KInt32 firstColumn, KInt32 endColumn,
                FacePoint &point);

// x (a x^3 + b x^2 + c x + d), evaluated as ((a x x x) + (b x x) + (c x) + d) x.
double FacePolynomial4(double x, double a, double b, double c, double d);

// Vertical Sobel gradient, the upper row minus the lower row; 0 on the
// border.
void FaceSobelY(KInt32 width, KInt32 height, const KByte *pixels, KInt32 *out);

// Horizontal Sobel gradient, the right column minus the left column; 0 on
// the border.
void FaceSobelX(KInt32 width, KInt32 height, const KByte *pixels, KInt32 *out);

// For every pixel at least `radius` away from every border: its value when
// the value is at least the threshold and no value of its (2r + 1)^2 window
// is larger (equal values allowed); every other output is 0.
void FaceLocalMaxima(KInt32 width, KInt32 height, const KInt32 *in, KInt32 *out, KInt32 radius, KInt32 threshold);

// The radial symmetry transform of a gradient field: every pixel votes, for
// each radius from smallestRadius up to endRadius - 1, against the pixel
// that lies that far from it opposite to its gradient direction
// theta = atan2(-gy, gx), lowering there a vote count O by 1 and a
// magnitude sum M by its truncated gradient magnitude. The output is O x M
// (zero or positive, saturated at INT32_MAX). Dark discs on a bright ground
// gather their votes at their centres. Returns 0, or -4 (the output then
// all 0) when its working memory is refused.
KResult FaceRadialSymmetry(KInt32 width, KInt32 height, const KInt32 *gx, const KInt32 *gy, KInt32 *out,
                           KInt32 smallestRadius, KInt32 endRadius);

}  // namespace Vantor::Internal

#endif

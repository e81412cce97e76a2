// Binarisation of the finger engine and its ridge-density (G) image.
//
// A binary image holds 0 (ridge) and 255 (valley or background). Local means
// are sums over a (2r+1) square window clipped to the image, divided by the
// pixels inside, truncated, always over the values from before the pass; a
// pixel becomes 255 when it is at least its threshold. The G image is the
// share of edge pixels (3 x 3 windows holding both values) among the good
// pixels (orientation bit 7 clear) around each pixel, weighted by the ridge
// orientation. Every pass clears the calling thread's error first; those
// that allocate return 0 or -4.
#ifndef K_FINGER_BINARIZE_HPP
#define K_FINGER_BINARIZE_HPP

#include "FingerImage.hpp"

#include <array>

namespace Vantor::Internal {

// Weights in percent by ridge orientation (0..127): 100 along the rows or
// columns, 78 on the diagonals.
const std::array<KInt32, 128> &FingerDirectionWeights();

// destination := 255 where the weighted 3 x 3 sum around the pixel reaches
// 128 times the kernel's weight, else 0 (source and destination differ).
void FingerBinarize(KInt32 width, KInt32 height, FingerRows source, FingerRows destination);
// In place: border rows and columns 255, every other pixel 255 when its
// 3 x 3 sum is at least 1152, else 0.
KResult FingerMajority3x3(KInt32 width, KInt32 height, FingerRows image);
// In place: 255 where the value is at least its local mean with radius n.
KResult FingerBinarizeLocalMean(KInt32 width, KInt32 height, FingerRows image, KInt32 radius);
// destination := 255 where the value is at least (mean r1 + mean r2) >> 1.
KResult FingerBinarizeTwoMeans(KInt32 width, KInt32 height, FingerRows image, FingerRows destination, KInt32 r1,
                               KInt32 r2);
// In place: the local mean's radius per pixel from the class map value v:
// r3 when v < t2, else r1 when v >= t1, else r2.
KResult FingerBinarizeThreeWindows(KInt32 width, KInt32 height, FingerRows image, FingerRows classMap, KByte t1,
                                   KByte t2, KInt32 r1, KInt32 r2, KInt32 r3);
// In place: the binary image becomes the G image, counted over the
// (2a+1) window clipped to the interior rows and columns.
KResult FingerGImage(KInt32 width, KInt32 height, FingerRows binary, FingerRows orientations, KInt32 radius);
// The same on a grid doubled in both directions (light pass): the window of
// (2a+1) grid points is centred on grid point (2y, 2x).
KResult FingerGImageLight(KInt32 width, KInt32 height, FingerRows binary, FingerRows orientations, KInt32 radius);
// The record's G value: edge pixels among the good interior pixels, * 255.
KInt32 FingerGValue(KInt32 width, KInt32 height, FingerRows binary, FingerRows orientations);

}  // namespace Vantor::Internal

#endif

// Interlace analysis and de-interlacing of 8-bit grey images. In an
// interlaced frame the even and the odd lines (the two fields) are taken at
// different moments, and a moving face shows combing.
//
// `vertical` false: the fields are the even and the odd rows; true: the even
// and the odd columns. A region is x, y, width, height in pixels and may
// stick out of the image.
#ifndef K_FACE_INTERLACE_HPP
#define K_FACE_INTERLACE_HPP

#include "KImage.h"

namespace Vantor::Internal {

// The mean absolute difference between the two lines of each line pair of
// the region, rounded; 0 when the region holds no pair. A region sticking out
// on the left or at the top is moved to start at 0 and keeps its size.
// -11 "pImage is NULL", -11 "pMeasure is NULL".
KResult FaceInterlaceMeasure(const KImage *pImage, KInt32 x, KInt32 y, KInt32 width, KInt32 height,
                             KInt32 *pMeasure, bool vertical);

// A finer combing ratio from the two fields of the region, each smoothed by
// three 5 x 5 box sums: 1.0 for small or flat regions, 0 when the region is
// empty or a buffer cannot be allocated (the allocation failure then stays in
// the error record and the result is still 0). A region sticking out on the
// left or at the top shrinks by the same amount at both ends. Clears the
// thread's error first. -11 "pImage is NULL", -11 "pRatio is NULL".
KResult FaceAnalyzeInterlace(const KImage *pImage, KInt32 x, KInt32 y, KInt32 width, KInt32 height,
                             KSingle *pRatio, bool vertical);

// Rebuilds every odd line from its two even neighbours, rounded; a last odd
// line without a neighbour below (or right) stays. Changes the image in
// place. -11 "pImage is NULL".
KResult FaceInterpolateField(KImage *pImage, bool vertical);

// Box sum of radius r over a width x height array of integers (rows back to
// back): each output is the sum of its (2r + 1)^2 window clipped to the
// array, scaled up to the full window with rounding where the window was
// clipped. Clears the thread's error first; 0, or the allocation failure of
// its working line.
KResult FaceBoxSum(KInt32 width, KInt32 height, const KInt32 *pSrc, KInt32 *pDst, KInt32 r);

}  // namespace Vantor::Internal

#endif

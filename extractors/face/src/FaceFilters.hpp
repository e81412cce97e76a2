// Pixel filters on 8-bit grey face images: a box mean, a percentile contrast
// stretch, a local histogram equalisation (rank filter), a local mean and
// deviation normalisation, and a self-quotient image with global histogram
// equalisation. The photometric normalisation of the face extractor is made
// of them.
//
// Arrays are byte Array2D values whose rows follow each other directly (row
// stride = width). A filter takes its destination first and its source
// second; the destination must have the source's width and height and only
// its data pointer is used. A destination without data makes the filter work
// in place: the result goes to a temporary array that is copied back into
// the source. Destination and source must not overlap otherwise.
//
// The window of radius r around a pixel holds the pixels within r rows and
// r columns of it that lie inside the array (never padded); N is their
// count. A negative radius counts as 0. Rounded values are rounded half away
// from zero, clamped values are cut to 0 .. 255.
//
// The filters have no error record of their own: each returns true when it
// wrote its result and false when its working memory (taken from the array
// library's heap) was refused, in which case the destination (or the source,
// in place) may hold anything. An empty array (width or height 0) writes
// nothing and succeeds.
#ifndef K_FACE_FILTERS_HPP
#define K_FACE_FILTERS_HPP

#include "KLArray2D.hpp"

namespace Vantor::Internal {

// Box mean: each output is the window's sum divided by N, truncated.
// `pDst` null works in place on `pSrc`.
bool FaceBoxFilter(KInt32 width, KInt32 height, KByte *pSrc, KByte *pDst, KInt32 r);

// The same on signed 32-bit values (sums taken in 64 bits, the quotient
// truncated toward zero).
bool FaceBoxFilterInt(KInt32 width, KInt32 height, KInt32 *pSrc, KInt32 *pDst, KInt32 r);

// Clips `percent` percent of the pixels at each end of the grey-level
// histogram and stretches the levels between onto 0 .. 255; when no stretch
// applies (no such levels, or they coincide) the destination gets an
// unchanged copy. Maps every pixel by itself, so in place it writes straight
// into the source.
bool FaceStretchContrast(Array2D<KByte> dst, Array2D<KByte> src, KUInt32 percent);

// Each pixel's rank in its window: 255 x (B + floor(E / 2)) / N rounded,
// B the window pixels below its value and E those equal to it.
bool FaceRankFilter(Array2D<KByte> dst, Array2D<KByte> src, KInt32 r);

// Each pixel v becomes m + trunc(sqrt(K / sd) x (v - mean)), clamped, with
// the window's mean and standard deviation; a window of deviation 0 gives m.
bool FaceLocalNormalize(Array2D<KByte> dst, Array2D<KByte> src, KInt32 r, KInt32 targetMean, double gain);

// The quotient of each pixel by its box mean of radius r (1.0 where the mean
// is 0), rescaled onto 0 .. 255 by the smallest and largest quotient and
// then equalised by the cumulative histogram.
bool FaceSelfQuotientEqualize(Array2D<KByte> dst, Array2D<KByte> src, KInt32 r);

}  // namespace Vantor::Internal

#endif

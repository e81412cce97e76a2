// Sampling and resampling of typed arrays: bilinear and nearest-element
// samplers at 1/1024 positions, the rotation of a whole array about a
// centre, the copy of a source rectangle scaled into a destination
// rectangle, the same for a turned source rectangle (with an optional mask
// of the elements that had a source), and the completion of such a masked
// result.
//
// Positions are in 1/1024 units: for (x, y) the element column is x >> 10
// (a floor) and the fraction x & 1023, likewise for y. A position is outside
// a W x H array when its column lies outside 0 .. W - 1 or its row outside
// 0 .. H - 1.
//
// The bilinear value of the four elements p00 = e[i], p01 = e[i + 1],
// p10 = e[i + W], p11 = e[i + W + 1] (i = row x W + column), with integer
// weights (1024 - fx)(1024 - fy), fx (1024 - fy), (1024 - fx) fy, fx fy that
// total 2^20:
//   integer elements: the weighted sum divided by 2^20, truncated toward
//     zero (exact for every element value: the sum is formed in 64 bits);
//   float: the weights as floats, the four products summed in single
//     precision in the order p00, p01, p10, p11, times 2^-20;
//   double: the same in double precision.
// In the last column or the last row the element itself is taken, without
// blending toward the border.
//
// Every operation is one template over the eight element types of
// KLArray2D.hpp; destination and source must be different blocks.
#ifndef K_FACE_ARRAY_SAMPLING_HPP
#define K_FACE_ARRAY_SAMPLING_HPP

#include "KLArray2D.hpp"
#include "KLGeometry2D.hpp"

namespace Vantor::Internal {

// Writes the bilinear sample of the array at (x, y), or 0 when the position
// is outside. The second form also writes 1 (inside) or 0 (outside).
template <typename T>
void Array2DSampleBilinear(const Array2D<T> &array, T &out, KInt32 x, KInt32 y);
template <typename T>
void Array2DSampleBilinear(const Array2D<T> &array, T &out, KInt32 x, KInt32 y, KInt32 &inside);

// Writes the element nearest to (x, y), rounding half away from zero, or 0
// when that element lies outside the array.
template <typename T>
void Array2DSampleNearest(const Array2D<T> &array, T &out, KInt32 x, KInt32 y);

// The source turned by +theta about the transform's centre, into a
// destination reshaped to the source's size exactly as Array2DResize does
// (a refused block gives the empty array; a destination that still has no
// block gives {W, H, nullptr} and nothing is written). Destination element
// (j, i) is the bilinear sample of the source at (j, i) turned back by theta
// about the centre; corners turned in from outside the source are 0. The
// caller stores the returned value in place of the one it passed.
template <typename T>
Array2D<T> Array2DRotate(Array2D<T> destination, Array2D<T> source, Transform2D transform);

// Copies the source rectangle, scaled, into the destination rectangle with
// bilinear samples. Returns -1 and writes nothing when the destination
// rectangle is empty or not wholly inside the destination array
// (Rect2DClipFlagsDestination); otherwise the source rectangle is brought
// inside the source array, the destination rectangle shrinks in proportion
// (Rect2DClipToTransform), its elements are written and the result is 0.
// Nothing is written when no part of the source rectangle lies inside the
// source array. Elements outside the destination rectangle are not touched.
template <typename T>
KInt32 Array2DResample(Array2D<T> destination, const Array2D<T> &source, Rect2D destinationRect,
                       Rect2D sourceRect);

// The same for the turned source rectangle Rect2DFromCentre(centre, hx, hy):
// each destination element takes the bilinear sample of the source at its
// position turned back about the centre (Transform2DInvertPoint), 0 where
// that lies outside the source. When `mask` is given (a block of bytes laid
// out like the destination array) its element of the same index becomes 1
// where the sample was inside the source and 0 where it was outside.
template <typename T>
KInt32 Array2DResampleRotated(Array2D<T> destination, const Array2D<T> &source, Rect2D destinationRect,
                              RotatedRect2D rotated, KByte *mask = nullptr);

// Fills element (x, y) of a masked byte array when its mask element is not
// 1: with the truncated mean of the nearest elements whose mask is 1 above,
// below, left and right of it in its column and row (each direction gives at
// most one value). Left unchanged when it has a value or no direction finds
// one; the mask is not changed.
void Array2DFillHole(KInt32 y, KInt32 x, Array2D<KByte> array, const KByte *mask);

}  // namespace Vantor::Internal

#endif

// The eye engine's edge map: a Canny-type chain (Gaussian-derivative
// gradient, gamma normalisation of the magnitude, non-maximum suppression,
// hysteresis), two pruning operations that drop edges which cannot belong to
// the boundary searched, and the plain image operations shared with the rest
// of the engine (separable 2-D convolution, box mean, binary dilation).
//
// Maps are row-major arrays of the image's width w and height h with row
// stride w (floats unless said otherwise); 8-bit images are read and written
// through their own row stride. Every map is allocated by the caller with
// w * h elements. Images are 8-bit grayscale image objects (KImage.h).
//
// Angles: the gradient direction is in degrees in [0, 180], the gradient's
// angle counter-clockwise from the x axis as the image is seen, folded onto
// half a turn; the raw angle is the unfolded angle in radians in [-pi, pi].
//
// Errors: every operation except IrisConvolveKernel2D and IrisGammaNormalize
// first clears the calling thread's error. Argument failures record their
// code with the default message; a failed allocation or image call adds a
// call-stack frame and returns that call's code.
#ifndef K_IRIS_EDGE_MAP_HPP
#define K_IRIS_EDGE_MAP_HPP

#include "KObject.h"
#include "KTypes.h"

#include <cstddef>

namespace Vantor::Internal::Iris {

// Smooths the image, then computes the gradient at every pixel with
// 1 <= x <= w - 2 and 1 <= y <= h - 2 from 3 x 3 central differences of the
// smoothed map P:
//   gx = 0.5 ((P(x+1,y+1) - P(x-1,y-1)) + (P(x+1,y-1) - P(x-1,y+1))) + (P(x+1,y) - P(x-1,y))
//   gy = 0.5 ((P(x+1,y+1) - P(x-1,y-1)) - (P(x+1,y-1) - P(x-1,y+1))) + (P(x,y+1) - P(x,y-1))
// A pixel whose gx is exactly 0 is skipped: all its outputs stay 0 (so a
// perfectly horizontal edge gives no magnitude). Otherwise magnitude =
// sqrt(gx^2 + gy^2), raw angle = atan2(-gy, gx) and direction = the raw angle
// folded (plus pi when negative) in degrees.
// Smoothing: kernel radius n = (int)(3 sigma + 0.5); for sigma 5 (length 31)
// six passes of the radius-2 box mean approximate the Gaussian; any other
// length convolves with k(i) = exp(-i^2 / sigma^2), normalised to sum 1.
// smoothed must be cleared to zero by the caller; magnitude, direction, gx
// and rawAngle are cleared here. gx and rawAngle may be null (not written).
// Returns 0; -11 when image, smoothed, magnitude or direction is null; -10
// for a sigma outside 0 .. 10000 (or not a number); or an allocation's or
// image call's code.
KResult IrisComputeGradient(HKObject image, float sigma, float *smoothed, float *magnitude, float *direction,
                            float *gx, float *rawAngle);

// Convolves the 8-bit image with the outer product K(i, j) = k(i) k(j) of a
// 1-D kernel of odd length into the float destination, which the caller has
// cleared. Pixels within length / 2 of a border take the weighted sum over the
// window clipped to the image divided by the sum of the weights inside it;
// the others are computed separably (rows into a scratch map, then columns
// added into the destination). Does not clear the thread's error.
// Returns 0; -11 for a null destination or kernel; -10 for a length that is
// not odd and positive; or an allocation's or image call's code.
KResult IrisConvolveKernel2D(float *destination, HKObject image, const float *kernel, int length);

// Box mean: dst(x, y) = mean of src over [x - r, x + r] x [y - r, y + r]
// clipped to the map, divided by the number of pixels inside. src and dst
// must be different maps. Constant cost per pixel (running column and row
// sums). Returns 0; -11 for a null map; -10 for a negative radius or src ==
// dst; or an allocation's code.
KResult IrisBoxMean(KUInt32 width, KUInt32 height, const float *src, float *dst, int radius);
// Whether IrisBoxMean and the convolutions (IrisConvolveKernel2D,
// IrisWeightedRow, IrisClippedRowFloats) may use their AVX passes where the processor has AVX (the
// default; they give the same floats as the others). For tests that compare
// the two; returns the previous setting.
bool IrisBoxMeanAllowAvx(bool allow);

// One row of a separable convolution: out[x] = the sum over t = 0 ..
// length - 1 of kernel[t] * first[x + t * tapStep], for x < n, each sum in
// single precision starting from 0 and taking the taps in order.
void IrisWeightedRow(float *out, const float *first, std::ptrdiff_t tapStep, const float *kernel, int length,
                     std::size_t n);

// The outputs x = first .. end - 1 of a border row of a 2-D convolution whose
// windows are clipped only vertically, to the rows of kernel taps i0 .. i1
// (-half <= i0 <= i1 <= half): out[x] = the sum over i = i0 .. i1 and then
// j = -half .. half of (kernel[i + half] kernel[j + half]) source(x + j, row
// of tap i), in that order in single precision from 0, divided by `weights`.
// rowOfTap0 points at the source row of tap i0, the next rows follow with
// `stride` elements. Returns the first x not done (from `first` on, eight at
// a time where the processor has AVX2: the caller does the rest).
long IrisClippedRowFloats(float *out, const float *rowOfTap0, std::ptrdiff_t stride, const float *kernel, long half,
                          long i0, long i1, float weights, long first, long end);

// Binary dilation in place of a byte map (row stride = width): 255 where any
// pixel of the (2r + 1) x (2r + 1) window (clipped at the borders) is
// non-zero, else 0. Cost independent of r. Returns 0; -11 for a null map;
// -10 for a negative radius; or an allocation's code.
KResult IrisDilate(KUInt32 width, KUInt32 height, KByte *map, int radius);

// Rescales a float map of the image's size in place:
// v <- pow((v - min) * (1 / (max - min)), 1 / gamma), so that it lies in
// [0, 1]. A constant map becomes all 0 (it holds no edges). Does not clear
// the thread's error. Returns 0; -11 for a null map; -10 for a gamma that is
// not a positive finite number; or an image call's code.
KResult IrisGammaNormalize(HKObject image, float *map, float gamma);

// Non-maximum suppression along the gradient direction: for every pixel at
// least R = ceil(radius) from each border, the magnitude is interpolated
// bilinearly at the two points one radius away along the direction (rounded
// to a whole degree); if either is >= the pixel's magnitude M the pixel is
// suppressed (image byte 0), otherwise its byte becomes (int)(255 M) (at most
// 255) and M is kept. The magnitude map is then replaced by the surviving
// magnitudes (0 elsewhere, the border of width R included); the image bytes
// of that border are left untouched.
// Returns 0; -11 for a null map; -10 for a radius that is not a positive
// finite number; or an allocation's or image call's code.
KResult IrisSuppressNonMaxima(HKObject image, float *magnitude, const float *direction, float radius);

// The whole edge chain of the segmentation at once: the edge image that
// IrisComputeGradient (sigma), IrisGammaNormalize (gamma),
// IrisSuppressNonMaxima (radius) and IrisHysteresisThreshold (low, high) give
// in turn, written into the image. smoothed (cleared by the caller) and gx
// become what IrisComputeGradient makes of them; direction and rawAngle hold
// its values at every pixel that ends up an edge (and at every pixel that
// survives the suppression with a magnitude above low), 0 elsewhere.
// The gamma step's pow, the gradient's atan2 and the suppression's
// interpolations run only where their outcome can decide an edge: a pixel
// whose normalised magnitude lies safely below the gamma image of low cannot
// become one, whatever its neighbours.
// Returns 0; -11 when image, smoothed, direction, gx or rawAngle is null;
// -10 for an argument the chain's steps refuse; or an allocation's or image
// call's code.
KResult IrisEdgeChain(HKObject image, float sigma, float gamma, float radius, float low, float high, float *smoothed,
                      float *direction, float *gx, float *rawAngle);

// Hysteresis: the magnitude map's one-pixel border is set to 0; every pixel
// whose magnitude is strictly above high starts an edge, which grows through
// 8-neighbours whose magnitude is strictly above low. The image becomes 255
// on edge pixels and 0 elsewhere.
// Returns 0; -10 when low or high is negative (or not a number) or low >
// high, nothing changed; -11 for a null map; or an allocation's or image
// call's code.
KResult IrisHysteresisThreshold(HKObject image, float *magnitude, float low, float high);

// Clears edge pixels whose horizontal derivative has the wrong sign for their
// side of the centre column: left of it (x < centerColumn) when gx > 0, at or
// right of it when gx < 0; gx = 0 stays. For the outer iris boundary, which
// gets brighter away from the centre on both sides.
// Returns 0, -11 for a null gx map, or an image call's code.
KResult IrisPruneEdgesBySide(HKObject edgeImage, const float *gx, int centerColumn);

// Clears edge pixels whose gradient direction deviates from the radial
// direction about (cx, cy) by more than largestDeviation degrees. The radial
// angle atan2(cy - y, x - cx) is folded onto [0, 180] like the direction;
// the difference has no wrap-around (179 and 1 differ by 178).
// Returns 0, -11 for a null direction map, or an image call's code.
KResult IrisPruneEdgesByDirection(HKObject edgeImage, const float *direction, double cx, double cy,
                                  double largestDeviation);

}  // namespace Vantor::Internal::Iris

#endif

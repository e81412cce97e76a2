// The eye engine's circle search: a circular Hough transform over an edge
// image in which every edge pixel votes only along its own gradient direction
// (plus and minus 5 degrees), on a grid of centres at half the image
// resolution and for every second radius; the polar refinement helpers that
// take, per angle, the edge nearest to a found circle; and two masks that
// restrict an edge image to a ring or a disc.
//
// Two modes:
//  - plain (first pupil search): every centre candidate must have about as
//    much support on its left as on its right, and the strongest candidates
//    are re-ranked by how dark their disc is;
//  - flank mode (precise pupil and iris searches): edges whose gradient is
//    nearly vertical (61..119 degrees) are removed from the edge image and do
//    not vote, so that only the left and right flanks of a circle count, which
//    the eyelids rarely cover.
//
// Hints: a hint (hintX, hintY, hintDistance) restricts the search to centres
// within hintDistance pixels of (hintX, hintY) and favours the nearer ones.
// A distance of -1 means no hint; a coordinate of -1 leaves that coordinate
// free.
//
// Angles: as in IrisEdgeMap.hpp (degrees counter-clockwise as the image is
// seen, image y pointing down).
#ifndef K_IRIS_CIRCLE_SEARCH_HPP
#define K_IRIS_CIRCLE_SEARCH_HPP

#include "KObject.h"
#include "KTypes.h"

namespace Vantor::Internal::Iris {

// A circle in pixels of the searched image; all three -1 when none was found.
struct IrisCircle {
    KInt32 Radius;
    KInt32 CenterY;
    KInt32 CenterX;
};

// Finds the strongest circle with a radius in [rmin, rmax] in the edge image
// (8-bit, non-zero = edge), using the raw angle and direction maps of
// IrisComputeGradient. Returned centres are even and radii are rmin plus an
// even number; radii rmin and rmin + 1 (the first slice) are never returned.
// smooth sums each accumulator cell with its neighbours (twice, within the
// hint window). In plain mode the intensity image (8-bit, the size of the
// edge image) serves the dark-disc re-ranking; flank mode does not read it
// and clears the nearly vertical edges from the edge image.
// A negative rmin counts as 0; rmax < rmin finds nothing.
// Clears the thread's error first. Returns 0, also when no circle is found
// (*result is then (-1, -1, -1)); -11 for a null result, raw angle or
// direction map; or an allocation's or image call's code (result unchanged).
KResult IrisFindCircle(IrisCircle *result, HKObject intensityImage, HKObject edgeImage, const float *rawAngle,
                       const float *direction, int rmin, int rmax, KBool smooth, int hintX, int hintY,
                       int hintDistance, KBool flankMode);

// Smooths one accumulator of `slices` slices of rows x columns cells in
// place: within the hint window (all cells without a hint) each cell except
// the first and last of a window row becomes the sum of itself and its left
// and right neighbours, then the same along the window columns; then, when
// there are more than two slices, every cell of slices 1 .. slices - 2 (over
// the whole plane) becomes the sum of itself and the cells of the slices
// below and above. The sums are not normalised. Records nothing.
void IrisAccumulateCircles(KInt32 *accumulator, int slices, int rows, int columns, int hintX, int hintY,
                           int hintDistance);

// Samples the edge image in polar form about (cx, cy): row r - r0 for the
// radii r = r0 .. r1, column i for the angle 2 pi i / angles; a cell becomes
// 255 when the pixel at (cx + round(r cos), cy + round(-r sin)) (rounded half
// away from zero) lies inside the image and is an edge; other cells keep
// their value (the caller clears the array). Records nothing. Returns 0; -10
// when rows differs from r1 - r0 + 1; -11 for a null array; or an image
// call's code.
KResult IrisSamplePolar(KByte *polar, int angles, int rows, HKObject edgeImage, int cx, int cy, int r0, int r1);

// For each of the angles columns of a polar edge array of `rows` rows (row 0
// at radius r0), finds the boundary nearest to the middle row m = rows / 2:
// through the run of edge cells at or nearest to the middle (the inner side
// tried first at each distance), the first edge-free row inside an inner run
// or outside an outer run. Writes the boundary point relative to the centre
// (xs right, ys down, radius r0 + m + offset), valid = 0 in the lid sectors
// 60..120 and 240..300 degrees (exclusive) and 1 elsewhere, and the number of
// angles at which an edge was found into *count. Angles without an edge keep
// the middle radius. Records nothing. Returns 0, or -11 for a null pointer.
KResult IrisPolarBoundaryRuns(const KByte *polar, int angles, int rows, double *xs, double *ys, KInt32 *valid,
                              int r0, int *count);

// Sets every pixel whose squared distance from (cx, cy) is below r1^2 or
// above r2^2 to value, keeping the closed ring r1 <= distance <= r2.
// Clears the thread's error first. Returns 0 or an image call's code.
KResult IrisFillOutsideAnnulus(HKObject image, int cx, int cy, int r1, int r2, KByte value);

// Sets every pixel whose squared distance from (cx, cy) is below r^2 to value.
// Clears the thread's error first. Returns 0 or an image call's code.
KResult IrisFillDisc(HKObject image, int cx, int cy, int r, KByte value);

}  // namespace Vantor::Internal::Iris

#endif

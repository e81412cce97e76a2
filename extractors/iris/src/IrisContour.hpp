// The eye engine's boundary model: the pupil boundary and the outer iris
// boundary as two closed curves in polar form about one shared centre, mapped
// through one common stretch.
//
// Angles are radians, counter-clockwise from the +x axis as the image is seen
// (image y grows downwards): a point at radius r and angle theta lies at the
// offset (r cos theta, -r sin theta) from the centre, so pi/2 points up.
//
// IrisContour (templates/KERecord.h): A0, the mean radius, then the sine
// coefficients S[k-1] and the cosine coefficients C[k-1] of harmonics
// k = 1..16, all in pixels: r(theta) = A0 + sum (S[k-1] sin k theta +
// C[k-1] cos k theta). All 16 harmonics always take part in an evaluation.
//
// IrisDetection (templates/KERecord.h): the shared centre, the inner (pupil)
// and outer (iris) contours, and the stretch: along u = (cos phi, sin phi) in
// plain image coordinates (x right, y down) offsets are scaled by 1 + a,
// across u by 1 (the matrix I + a u u^T). a = 0 means no stretch. A fitted
// detection keeps a within [-0.75, 3], the inner mean radius above 1 and the
// outer mean radius above 1.125 times the inner one.
//
// Everything works in single precision, in the order written below, so that
// every caller (fitting, segmentation, unwrapping) sees the same curves.
#ifndef K_IRIS_CONTOUR_HPP
#define K_IRIS_CONTOUR_HPP

#include "KERecord.h"

namespace Vantor::Internal::Iris {

// Number of harmonics of a contour and number of the fitting's sample angles.
constexpr int kIrisContourHarmonics = 16;
constexpr int kIrisSampleCount = 256;

// Sine and cosine of the 256 sample angles theta_j = 2 pi j / 256, shared by
// every fit in the process. Entry 0 is exactly 0 (sine) and 1 (cosine); entry
// i is sinf / cosf of the single-precision angle 0.00390625f * (6.2831855f * i).
// Fill them with IrisFillSineCosineTables before reading; the values never
// change afterwards, so concurrent fits read them without a lock.
extern float IrisSineTable[kIrisSampleCount];
extern float IrisCosineTable[kIrisSampleCount];

// Fills IrisSineTable and IrisCosineTable once per process (thread-safe; later
// calls return at once).
void IrisFillSineCosineTables();

// r(theta) of the contour: sinf / cosf of the float product k * theta for
// k = 1..16, each term S sin + C cos added to A0 in order of k.
float IrisContourRadius(const IrisContour *contour, float theta);

// r at the fitting's sample j (0..255) from the tables: sin k theta_j is
// IrisSineTable[(k j) mod 256]. The tables must have been filled.
float IrisContourRadiusAtSample(const IrisContour *contour, int j);

// The image point of the inner (which = 0) or outer (which = 1) contour at
// angle theta: r = IrisContourRadius; offset (r cos theta, -r sin theta);
// stretched by IrisStretchPoint with the detection's angle and amount; the
// centre added.
void IrisContourPoint(const IrisDetection *detection, int which, float theta, float *x, float *y);

// In place: (dx, dy) <- (I + a u u^T)(dx, dy) with c = cosf(phi), s = sinf(phi):
// dx' = dx (1 + a c c) + dy a c s, dy' = dx a c s + dy (1 + a s s).
void IrisStretchPoint(float &dx, float &dy, float phi, float a);

// In place, the inverse of IrisStretchPoint:
// dx' = (dx (1 + a s s) - dy a c s) / (1 + a), dy' = (-dx a c s + dy (1 + a c c)) / (1 + a).
// a must not be -1.
void IrisUnstretchPoint(float &dx, float &dy, float phi, float a);

// Multiplies the centre and all 33 values of both contours by factor; the
// stretch angle and amount stay (the stretch is scale-free). Carries a
// detection found on a reduced image back to the source image.
void IrisScaleDetection(float factor, IrisDetection *detection);

// The polar position of an image point: the centre subtracted, the stretch
// undone, then theta = atan2f(-dy, dx) and r the offset's length.
void IrisDetectionPolar(const IrisDetection *detection, float x, float y, float *theta, float *r);

}  // namespace Vantor::Internal::Iris

#endif

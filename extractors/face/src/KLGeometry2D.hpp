// Fixed-point geometry of the array library: numbers with ten fraction bits
// ("1/1024 units": an int32 v stands for v / 1024), points, rectangles and
// how they lie against an array, turn, shift and scale records applied to
// points, and point distances. The array samplers clip rectangles with
// Rect2DClipToTransform and turn sample points with Transform2DInvertPoint.
//
// Rounding a 1/1024 value v to an integer ("the fixed rounding",
// Fixed10Round) goes half away from zero: (v + 512) >> 10 for v >= 0, and
// (v - 512) / 1024 truncating for v < 0.
//
// Turning by +theta about (cx, cy) maps (x, y) to
//   (cx + (cos (x - cx) - sin (y - cy)) / 1024, cy + (sin (x - cx) + cos (y - cy)) / 1024);
// with rows counted downward, +theta turns clockwise on the screen. Turning
// back maps by -theta.
//
// Products and sums are 32-bit arithmetic that wraps on overflow instead of
// being undefined; Fixed10Multiply and the fixed rounding are exact in 64
// bits. A division by zero (a width, height, half size or scale factor of
// 0) gives a quotient of 0. Nothing else is validated and there are no
// error codes.
#ifndef K_FACE_GEOMETRY2D_HPP
#define K_FACE_GEOMETRY2D_HPP

#include "KTypes.h"

namespace Vantor::Internal {

struct Point2D {
    KInt32 x;
    KInt32 y;
};

// Covers columns x .. x + width - 1 and rows y .. y + height - 1.
struct Rect2D {
    KInt32 x;
    KInt32 y;
    KInt32 width;
    KInt32 height;
};

// A rotation: sin and cos are 1024 x the sine and cosine of the angle; the
// centre is in integer units.
struct Transform2D {
    KInt32 sin;
    KInt32 cos;
    KInt32 cx;
    KInt32 cy;
};

// A translation in integer units.
struct Offset2D {
    KInt32 dx;
    KInt32 dy;
};

// A scale in 1/1024 units (1024 = unchanged).
struct Scale2D {
    KInt32 sx;
    KInt32 sy;
};

// A turned rectangle of a source array: Rect2DFromCentre(cx, cy, hx, hy)
// turned by the transform's angle about its centre.
struct RotatedRect2D {
    Transform2D transform;
    KInt32 hx;
    KInt32 hy;
};

// Clip flags of a rectangle against a W x H array.
enum : KInt32 {
    kClipLeft = 2,    // the left edge lies outside
    kClipTop = 1,     // the top edge lies outside
    kClipRight = 8,   // the width is 0 or less, or the right edge lies outside
    kClipBottom = 4,  // the height is 0 or less, or the bottom edge lies outside
    kPointOutsideX = 0x10,
    kPointOutsideY = 0x20,
};

// ---- Numbers and distances ----

// The fixed rounding of a 1/1024 value to an integer.
KInt32 Fixed10Round(KInt32 value);

// The product of two 1/1024 values in 1/1024 units, truncated toward zero:
// sign x floor(|a| |b| / 1024). Exact whenever the result fits 32 bits.
KInt32 Fixed10Multiply(KInt32 a, KInt32 b);

// The turn by a whole number of degrees about (cx, cy): sin and cos times
// 1024, each rounded half away from zero (30 degrees: 512 and 887).
Transform2D Transform2DFromDegrees(KInt32 degrees, KInt32 cx, KInt32 cy);

// The Euclidean distance of two integer points (squares summed in 32 bits):
// as a double, as 1024 x the distance truncated, and rounded half up.
double Point2DDistance(KInt32 x1, KInt32 y1, KInt32 x2, KInt32 y2);
KInt32 Point2DDistanceFixed10(KInt32 x1, KInt32 y1, KInt32 x2, KInt32 y2);
KInt32 Point2DDistanceRounded(KInt32 x1, KInt32 y1, KInt32 x2, KInt32 y2);

// ---- Rectangles ----

inline Rect2D Rect2DMake(KInt32 x, KInt32 y, KInt32 width, KInt32 height) { return Rect2D{x, y, width, height}; }

// From inclusive corners: {x1, y1, x2 - x1 + 1, y2 - y1 + 1}.
Rect2D Rect2DFromCorners(KInt32 x1, KInt32 y1, KInt32 x2, KInt32 y2);

// {cx - hx, cy - hy, 2hx + 1, 2hy + 1}.
Rect2D Rect2DFromCentre(KInt32 cx, KInt32 cy, KInt32 hx, KInt32 hy);

// The clip flags of the rectangle against a W x H array: kClipLeft when
// x < 0 or x >= W, kClipTop when y < 0 or y >= H, kClipRight when the width
// is 0 or less or x + width - 1 >= W, kClipBottom likewise on the vertical.
KInt32 Rect2DClipFlags(const Rect2D &rect, KInt32 width, KInt32 height);

// The same, testing the left and top edges with x > W and y > H, so that a
// rectangle starting exactly at column W gets kClipRight alone. The
// resamplers validate their destination rectangles with this form.
KInt32 Rect2DClipFlagsDestination(const Rect2D &rect, KInt32 width, KInt32 height);

// kPointOutsideX when x lies outside 0 .. W - 1, plus kPointOutsideY when y
// lies outside 0 .. H - 1.
KInt32 Point2DInsideFlags(KInt32 x, KInt32 y, KInt32 width, KInt32 height);

// The destination rectangle receives the source rectangle scaled: the
// source is brought inside the W x H source array and the destination
// shrinks in proportion. Returns the sides of the source that were cut
// (kClipLeft, kClipTop, kClipRight, kClipBottom). A source that lies wholly
// outside the array can leave sizes of 0 or less.
KInt32 Rect2DClipToTransform(Rect2D &destination, Rect2D &source, KInt32 width, KInt32 height);

// sx = (B.width x 1024) / A.width, sy = (B.height x 1024) / A.height,
// unsigned division.
void Rect2DScale(KInt32 &sx, KInt32 &sy, const Rect2D &a, const Rect2D &b);

// Carries a point from rectangle B to rectangle A:
// x = A.x + R((x - B.x) ((A.width x 1024) / B.width)), likewise y. The first
// form works in place and returns 0.
KInt32 Rect2DMapPoint(Point2D &point, const Rect2D &a, const Rect2D &b);
Point2D Rect2DMapPoint(KInt32 x, KInt32 y, const Rect2D &a, const Rect2D &b);

// The destination rectangle copied and the source rectangle of the turned
// rectangle (Rect2DFromCentre of its centre and half sizes); returns 0.
KInt32 RotatedRect2DRects(Rect2D &destinationOut, Rect2D &sourceOut, const Rect2D &destination,
                          const RotatedRect2D &rotated);

// The rectangles of a turned or a scaled resampling: the destination
// rectangle is copied and validated against its W x H array
// (Rect2DClipFlagsDestination); when any flag is set the result is -1 and
// the source output is not written. Otherwise the source rectangle (of the
// turned rectangle, or the one given) is clipped with Rect2DClipToTransform
// against the source array and the result is 0.
KInt32 Rect2DPrepareRotated(Rect2D &destinationOut, Rect2D &sourceOut, KInt32 destinationWidth,
                            KInt32 destinationHeight, KInt32 sourceWidth, KInt32 sourceHeight,
                            const Rect2D &destination, const RotatedRect2D &rotated);
KInt32 Rect2DPrepareScaled(Rect2D &destinationOut, Rect2D &sourceOut, KInt32 destinationWidth,
                           KInt32 destinationHeight, KInt32 sourceWidth, KInt32 sourceHeight,
                           const Rect2D &destination, const Rect2D &source);

// ---- Points under turn records (dx = x - cx, dy = y - cy) ----

// Turn back in place, integer to integer:
// x = cx + R(cos dx + sin dy), y = cy + R(cos dy - sin dx).
void Transform2DTurnBack(const Transform2D &t, KInt32 &x, KInt32 &y);
// Turn in place, integer to integer:
// x = cx + R(cos dx - sin dy), y = cy + R(sin dx + cos dy).
void Transform2DTurn(const Transform2D &t, KInt32 &x, KInt32 &y);
// The same with the record's fields passed by value.
void Transform2DTurn(KInt32 sin, KInt32 cos, KInt32 cx, KInt32 cy, KInt32 &x, KInt32 &y);
Point2D Transform2DTurnPoint(KInt32 sin, KInt32 cos, KInt32 cx, KInt32 cy, KInt32 x, KInt32 y);
// Turn back, integer into 1/1024: X = 1024 cx + cos dx + sin dy,
// Y = 1024 cy + cos dy - sin dx.
void Transform2DTurnBackToFixed10(const Transform2D &t, KInt32 x, KInt32 y, KInt32 &X, KInt32 &Y);
// Turn, integer into 1/1024: X = 1024 cx + cos dx - sin dy,
// Y = 1024 cy + sin dx + cos dy.
void Transform2DTurnToFixed10(const Transform2D &t, KInt32 x, KInt32 y, KInt32 &X, KInt32 &Y);

// Turn back a 1/1024 point (dX = x - 1024 cx, dY = y - 1024 cy, M =
// Fixed10Multiply): X = 1024 cx + M(dX, cos) + M(dY, sin),
// Y = 1024 cy + M(dY, cos) - M(dX, sin).
void Transform2DInvertPoint(const Transform2D &t, KInt32 x, KInt32 y, KInt32 &X, KInt32 &Y);
void Transform2DInvertPoint(KInt32 sin, KInt32 cos, KInt32 cx, KInt32 cy, KInt32 x, KInt32 y, KInt32 &X, KInt32 &Y);
// Turn a 1/1024 point: X = 1024 cx + M(dX, cos) - M(dY, sin),
// Y = 1024 cy + M(dY, cos) + M(dX, sin).
void Transform2DForwardPoint(const Transform2D &t, KInt32 x, KInt32 y, KInt32 &X, KInt32 &Y);

// ---- Points under shift records ----

void Offset2DShift(const Offset2D &o, KInt32 &x, KInt32 &y);      // x + dx
void Offset2DShiftBack(const Offset2D &o, KInt32 &x, KInt32 &y);  // x - dx
void Offset2DShiftToFixed10(const Offset2D &o, KInt32 x, KInt32 y, KInt32 &X, KInt32 &Y);      // (x + dx) 1024
void Offset2DShiftBackToFixed10(const Offset2D &o, KInt32 x, KInt32 y, KInt32 &X, KInt32 &Y);  // (x - dx) 1024
void Offset2DShiftFixed10(const Offset2D &o, KInt32 x, KInt32 y, KInt32 &X, KInt32 &Y);        // x + 1024 dx
void Offset2DShiftBackFixed10(const Offset2D &o, KInt32 x, KInt32 y, KInt32 &X, KInt32 &Y);    // x - 1024 dx

// ---- Points under scale records (sx applies to x, sy to y) ----

// In place, integer to integer: x = R(x sx).
void Scale2DScale(const Scale2D &s, KInt32 &x, KInt32 &y);
// In place, integer to integer: x = (1024 x + 512) / sx when 1024 x >= 0,
// else (1024 x - 512) / sx, truncating.
void Scale2DScaleBack(const Scale2D &s, KInt32 &x, KInt32 &y);
// Integer into 1/1024: X = x sx.
void Scale2DScaleToFixed10(const Scale2D &s, KInt32 x, KInt32 y, KInt32 &X, KInt32 &Y);
// Integer into 1/1024: X = (32768 x) / (sx >> 5), truncating.
void Scale2DScaleBackToFixed10(const Scale2D &s, KInt32 x, KInt32 y, KInt32 &X, KInt32 &Y);
// 1/1024 to 1/1024: X = (32 x) / (sx >> 5), truncating.
void Scale2DScaleBackFixed10(const Scale2D &s, KInt32 x, KInt32 y, KInt32 &X, KInt32 &Y);
// 1/1024 to 1/1024: X = Fixed10Multiply(x, sx).
void Scale2DScaleFixed10(const Scale2D &s, KInt32 x, KInt32 y, KInt32 &X, KInt32 &Y);

// ---- Points of a turned rectangle ----

// The integer source point that the turned resampling samples for the
// destination point (x, y) of the destination rectangle.
Point2D RotatedRect2DSourcePoint(KInt32 x, KInt32 y, const RotatedRect2D &rotated, const Rect2D &destination);

// The integer point of the destination rectangle onto which the source
// point (x, y) falls.
Point2D RotatedRect2DTargetPoint(KInt32 x, KInt32 y, const Rect2D &destination, const RotatedRect2D &rotated);

}  // namespace Vantor::Internal

#endif

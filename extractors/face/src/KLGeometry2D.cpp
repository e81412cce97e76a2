// Fixed-point geometry: 1/1024 numbers, rectangles, and points under turn,
// shift and scale records.
#include "KLGeometry2D.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace Vantor::Internal {

namespace {

// The 32-bit arithmetic of the formulas, wrapping instead of overflowing:
// sums, differences and products of int32 values are formed on their
// unsigned 32-bit forms and read back as int32.
KUInt32 U(KInt64 value) { return KUInt32(KUInt64(value)); }
// Unsigned arithmetic wraps by definition where signed overflow is undefined, so formulas go in
// through U and come back through here: 0xFFFFFC00 reads as -1024.
KInt32 S(KUInt32 value) { return KInt32(value); }

// The low 32 bits of a wide value.
KInt32 Low32(KInt64 value) { return S(U(value)); }

// The fixed rounding, in 64 bits so that it never overflows.
KInt64 Round(KInt32 value) {
    // Negative values use division because it truncates toward zero, while a shift would round
    // down. So -512 gives -1024 / 1024 = -1 and -511 gives -1023 / 1024 = 0, mirroring 512 to 1
    // and 511 to 0.
    const KInt64 v = value;
    return v >= 0 ? (v + 512) >> 10 : (v - 512) / 1024;
}

// Truncating signed division; a divisor of 0 gives 0, and the one quotient
// beyond the range (INT32_MIN / -1) wraps.
KInt32 Divide(KInt32 numerator, KInt32 denominator) {
    // The numerator is widened first, since INT32_MIN / -1 is undefined in 32 bits; the quotient
    // 2^31 then wraps to INT32_MIN.
    return denominator == 0 ? 0 : Low32(KInt64(numerator) / denominator);
}

// Unsigned 32-bit division; a divisor of 0 gives 0.
KUInt32 DivideUnsigned(KUInt32 numerator, KUInt32 denominator) {
    return denominator == 0 ? 0 : numerator / denominator;
}

}  // namespace

// Nothing is lost in the narrowing, as a rounded int32 lies within -2^21 .. 2^21.
KInt32 Fixed10Round(KInt32 value) { return Low32(Round(value)); }

KInt32 Fixed10Multiply(KInt32 a, KInt32 b) {
    // |a| |b| <= 2^62: the wide product is exact, and its truncated quotient
    // is sign x floor(|a| |b| / 1024), the result of the four-part product of
    // 1/1024 values wherever that one is exact.
    const KUInt64 magnitude = (KUInt64(std::llabs(a)) * KUInt64(std::llabs(b))) >> 10;
    // The sign is put back after the shift so that the result truncates toward zero: -3 times 512
    // has magnitude 1536 >> 10 = 1 and gives -1, where shifting -1536 directly would give -2.
    const bool negative = (a < 0) != (b < 0);
    return Low32(negative ? -KInt64(magnitude) : KInt64(magnitude));
}

Transform2D Transform2DFromDegrees(KInt32 degrees, KInt32 cx, KInt32 cy) {
    const double radians = double(degrees) * 3.141592653589793 / 180.0;
    auto fixed = [](double unit) {
        // The half is added away from zero because the cast truncates. For -45 degrees the sine
        // scales to about -724.08, becomes -724.58 and is cut to -724; adding +0.5 would give
        // -723.
        const double scaled = unit * 1024.0;
        return KInt32(scaled < 0.0 ? scaled - 0.5 : scaled + 0.5);
    };
    return Transform2D{fixed(std::sin(radians)), fixed(std::cos(radians)), cx, cy};
}

namespace {
// The differences and squares wrap in 32 bits, so the result is exact while the sum of squares
// stays below 2^31, that is for distances up to 46340. Offsets of 40000 on both axes sum to 3.2e9,
// which reads back negative, and the square root is NaN.
double Distance(KInt32 x1, KInt32 y1, KInt32 x2, KInt32 y2) {
    const KUInt32 dx = U(x1) - U(x2), dy = U(y1) - U(y2);
    return std::sqrt(double(S(dx * dx + dy * dy)));
}
// A distance truncated to int32: a NaN (from a sum of squares that wrapped
// negative) gives 0 and a value beyond the range INT32_MAX.
KInt32 Truncate(double value) {
    // The test is written as a negation because every comparison with NaN is false; value <= 0.0
    // would let a NaN through to the cast.
    if (!(value > 0.0)) return 0;
    // The bound is tested before the cast, since converting a double outside the int32 range is
    // undefined.
    return value < 2147483648.0 ? KInt32(value) : 2147483647;
}
}  // namespace

// Unlike the two integer forms below, this one passes a NaN on to the caller.
double Point2DDistance(KInt32 x1, KInt32 y1, KInt32 x2, KInt32 y2) { return Distance(x1, y1, x2, y2); }

// The factor is applied before truncation to keep ten fraction bits: offsets (1, 1) give 1448, not
// 1024.
KInt32 Point2DDistanceFixed10(KInt32 x1, KInt32 y1, KInt32 x2, KInt32 y2) {
    return Truncate(1024.0 * Distance(x1, y1, x2, y2));
}

KInt32 Point2DDistanceRounded(KInt32 x1, KInt32 y1, KInt32 x2, KInt32 y2) {
    return Truncate(Distance(x1, y1, x2, y2) + 0.5);
}

// Both corners belong to the rectangle, hence the added 1: columns 10 to 19 give a width of 10,
// and x2 = x1 - 1 gives an empty one.
Rect2D Rect2DFromCorners(KInt32 x1, KInt32 y1, KInt32 x2, KInt32 y2) {
    return Rect2D{x1, y1, S(U(x2) - U(x1) + 1), S(U(y2) - U(y1) + 1)};
}

// The half sizes leave out the centre itself, so sizes are odd: cx = 10 and hx = 3 give x = 7 and
// width 7, columns 7 to 13.
Rect2D Rect2DFromCentre(KInt32 cx, KInt32 cy, KInt32 hx, KInt32 hy) {
    return Rect2D{S(U(cx) - U(hx)), S(U(cy) - U(hy)), S(2 * U(hx) + 1), S(2 * U(hy) + 1)};
}

namespace {
// In both forms a result of 0 means that the rectangle is non-empty and wholly inside. The looser
// left test for destinations does not weaken this, because a rectangle starting at column width
// still fails the right test.
KInt32 ClipFlags(const Rect2D &r, KInt32 width, KInt32 height, bool destination) {
    KInt32 flags = 0;
    const bool leftOutside = destination ? r.x > width : r.x >= width;
    const bool topOutside = destination ? r.y > height : r.y >= height;
    if (r.x < 0 || leftOutside) flags |= kClipLeft;
    if (r.y < 0 || topOutside) flags |= kClipTop;
    // Sizes of 0 or less are empty; the edges are compared in 64 bits.
    if (r.width <= 0 || KInt64(r.x) + r.width - 1 >= width) flags |= kClipRight;
    if (r.height <= 0 || KInt64(r.y) + r.height - 1 >= height) flags |= kClipBottom;
    return flags;
}
}  // namespace

KInt32 Rect2DClipFlags(const Rect2D &rect, KInt32 width, KInt32 height) {
    return ClipFlags(rect, width, height, false);
}

KInt32 Rect2DClipFlagsDestination(const Rect2D &rect, KInt32 width, KInt32 height) {
    return ClipFlags(rect, width, height, true);
}

// The point flags use other bits than the clip flags, so the two kinds can be combined in one
// value.
KInt32 Point2DInsideFlags(KInt32 x, KInt32 y, KInt32 width, KInt32 height) {
    KInt32 flags = 0;
    if (x < 0 || x >= width) flags |= kPointOutsideX;
    if (y < 0 || y >= height) flags |= kPointOutsideY;
    return flags;
}

// The ratios must be taken from the original sizes, before any cut, and left and top go first
// because the right and bottom tests use the corrected origin. Example: a source at x = -10, width
// 100, scaled onto x = 0, width 200, with array width 50. The ratio is 2048; the left cut gives
// source 0, 90 and destination 20, 180; the right cut gives widths 50 and 100, with flags 2 + 8.
KInt32 Rect2DClipToTransform(Rect2D &d, Rect2D &s, KInt32 width, KInt32 height) {
    // Destination pixels per source pixel, in 1/1024 units.
    const KUInt32 rx = DivideUnsigned(U(d.width) * 1024, U(s.width));
    const KUInt32 ry = DivideUnsigned(U(d.height) * 1024, U(s.height));
    KInt32 flags = 0;
    if (s.x < 0) {
        // k is the number of cut source columns expressed in destination pixels and rounded.
        // Moving x and shrinking the width by the same k keeps the destination's right edge in
        // place.
        const KUInt32 k = U(Round(S(rx * (0 - U(s.x)))));
        d.x = S(U(d.x) + k);
        d.width = S(U(d.width) - k);
        s.width = S(U(s.width) + U(s.x));
        s.x = 0;
        flags |= kClipLeft;
    }
    if (s.y < 0) {
        const KUInt32 k = U(Round(S(ry * (0 - U(s.y)))));
        d.y = S(U(d.y) + k);
        d.height = S(U(d.height) - k);
        s.height = S(U(s.height) + U(s.y));
        s.y = 0;
        flags |= kClipTop;
    }
    if (KInt64(s.x) + s.width - 1 >= width) {
        s.width = S(U(width) - U(s.x));
        // The width is worked out afresh from the remaining source width, replacing whatever the
        // left cut left there.
        d.width = S((U(s.width) * rx + 512) >> 10);
        flags |= kClipRight;
    }
    if (KInt64(s.y) + s.height - 1 >= height) {
        s.height = S(U(height) - U(s.y));
        d.height = S((U(s.height) * ry + 512) >> 10);
        flags |= kClipBottom;
    }
    return flags;
}

// The ratios are truncated: going from width 300 to width 100 gives 341, slightly under a third.
void Rect2DScale(KInt32 &sx, KInt32 &sy, const Rect2D &a, const Rect2D &b) {
    sx = S(DivideUnsigned(U(b.width) * 1024, U(a.width)));
    sy = S(DivideUnsigned(U(b.height) * 1024, U(a.height)));
}

// The product is read back as signed before rounding, so points left of or above B work too: with
// a ratio of 341, an offset of -3 gives -1023 and rounds to -1. Nothing is clamped, and rounding
// can reach A.x + A.width: offset 299 of 300 mapped onto width 100 gives 100.
Point2D Rect2DMapPoint(KInt32 x, KInt32 y, const Rect2D &a, const Rect2D &b) {
    const KUInt32 fx = DivideUnsigned(U(a.width) * 1024, U(b.width));
    const KUInt32 fy = DivideUnsigned(U(a.height) * 1024, U(b.height));
    return Point2D{S(U(a.x) + U(Round(S((U(x) - U(b.x)) * fx)))), S(U(a.y) + U(Round(S((U(y) - U(b.y)) * fy))))};
}

KInt32 Rect2DMapPoint(Point2D &point, const Rect2D &a, const Rect2D &b) {
    point = Rect2DMapPoint(point.x, point.y, a, b);
    return 0;
}

// The source is the upright rectangle before turning; sine and cosine play no part, and nothing is
// clipped.
KInt32 RotatedRect2DRects(Rect2D &destinationOut, Rect2D &sourceOut, const Rect2D &destination,
                          const RotatedRect2D &rotated) {
    destinationOut = destination;
    sourceOut = Rect2DFromCentre(rotated.transform.cx, rotated.transform.cy, rotated.hx, rotated.hy);
    return 0;
}

namespace {
// The two sides are treated differently: a destination that does not fit is refused, while a
// source is cut to fit and the destination shrinks with it. On -1 the destination output has
// already been written. A result of 0 does not promise any area: a source starting at column 50 of
// a 50-wide array leaves both widths at 0.
KInt32 Prepare(Rect2D &destinationOut, Rect2D &sourceOut, KInt32 destinationWidth, KInt32 destinationHeight,
               KInt32 sourceWidth, KInt32 sourceHeight, const Rect2D &destination, const Rect2D &source) {
    destinationOut = destination;
    if (Rect2DClipFlagsDestination(destinationOut, destinationWidth, destinationHeight) != 0) return -1;
    sourceOut = source;
    Rect2DClipToTransform(destinationOut, sourceOut, sourceWidth, sourceHeight);
    return 0;
}
}  // namespace

KInt32 Rect2DPrepareRotated(Rect2D &destinationOut, Rect2D &sourceOut, KInt32 destinationWidth,
                            KInt32 destinationHeight, KInt32 sourceWidth, KInt32 sourceHeight,
                            const Rect2D &destination, const RotatedRect2D &rotated) {
    // The clipping works on the upright source rectangle, before any turn.
    return Prepare(destinationOut, sourceOut, destinationWidth, destinationHeight, sourceWidth, sourceHeight,
                   destination, Rect2DFromCentre(rotated.transform.cx, rotated.transform.cy, rotated.hx, rotated.hy));
}

KInt32 Rect2DPrepareScaled(Rect2D &destinationOut, Rect2D &sourceOut, KInt32 destinationWidth,
                           KInt32 destinationHeight, KInt32 sourceWidth, KInt32 sourceHeight,
                           const Rect2D &destination, const Rect2D &source) {
    return Prepare(destinationOut, sourceOut, destinationWidth, destinationHeight, sourceWidth, sourceHeight,
                   destination, source);
}

// ---- Turns ----

namespace {
// The turned offsets of an integer point from the centre, in 1/1024 units.
struct Turned {
    // The offsets stay unsigned so that later additions wrap; they must be read back through S
    // before rounding.
    KUInt32 x;
    KUInt32 y;
};
// Integer offsets times 1/1024 factors are already in 1/1024 units, so no shift is needed and no
// fraction is lost. With sin = 1024 and cos = 0 the offset (10, 0) becomes (0, 10240), which is 10
// rows down.
Turned TurnForward(KInt32 sin, KInt32 cos, KInt32 cx, KInt32 cy, KInt32 x, KInt32 y) {
    const KUInt32 dx = U(x) - U(cx), dy = U(y) - U(cy);
    return Turned{U(cos) * dx - U(sin) * dy, U(sin) * dx + U(cos) * dy};
}
// The same turn with the sign of the sine reversed: sin = 1024 and cos = 0 take (0, 10) back to
// (10240, 0).
Turned TurnBackward(KInt32 sin, KInt32 cos, KInt32 cx, KInt32 cy, KInt32 x, KInt32 y) {
    const KUInt32 dx = U(x) - U(cx), dy = U(y) - U(cy);
    return Turned{U(cos) * dx + U(sin) * dy, U(cos) * dy - U(sin) * dx};
}
// centre + R(offset).
KInt32 AddRounded(KInt32 centre, KUInt32 offset) { return S(U(centre) + U(Round(S(offset)))); }
// 1024 x centre + offset.
KInt32 AddFixed(KInt32 centre, KUInt32 offset) { return S(1024 * U(centre) + offset); }
}  // namespace

// Rounding to integers means that this need not undo Transform2DTurn exactly. At 45 degrees (724,
// 724) about the origin, (2, 0) turns to (1, 1), and turning that back gives (1, 0).
void Transform2DTurnBack(const Transform2D &t, KInt32 &x, KInt32 &y) {
    const Turned r = TurnBackward(t.sin, t.cos, t.cx, t.cy, x, y);
    // Both results are computed before x is overwritten, because the new y also depends on the old
    // x.
    x = AddRounded(t.cx, r.x);
    y = AddRounded(t.cy, r.y);
}

void Transform2DTurn(KInt32 sin, KInt32 cos, KInt32 cx, KInt32 cy, KInt32 &x, KInt32 &y) {
    const Turned r = TurnForward(sin, cos, cx, cy, x, y);
    x = AddRounded(cx, r.x);
    y = AddRounded(cy, r.y);
}

void Transform2DTurn(const Transform2D &t, KInt32 &x, KInt32 &y) { Transform2DTurn(t.sin, t.cos, t.cx, t.cy, x, y); }

Point2D Transform2DTurnPoint(KInt32 sin, KInt32 cos, KInt32 cx, KInt32 cy, KInt32 x, KInt32 y) {
    Transform2DTurn(sin, cos, cx, cy, x, y);
    return Point2D{x, y};
}

// Keeps the fraction that the in-place form rounds away. The results fit while coordinates stay
// below 2^21 in magnitude, since they are carried times 1024.
void Transform2DTurnBackToFixed10(const Transform2D &t, KInt32 x, KInt32 y, KInt32 &X, KInt32 &Y) {
    const Turned r = TurnBackward(t.sin, t.cos, t.cx, t.cy, x, y);
    X = AddFixed(t.cx, r.x);
    Y = AddFixed(t.cy, r.y);
}

void Transform2DTurnToFixed10(const Transform2D &t, KInt32 x, KInt32 y, KInt32 &X, KInt32 &Y) {
    const Turned r = TurnForward(t.sin, t.cos, t.cx, t.cy, x, y);
    X = AddFixed(t.cx, r.x);
    Y = AddFixed(t.cy, r.y);
}

void Transform2DInvertPoint(KInt32 sin, KInt32 cos, KInt32 cx, KInt32 cy, KInt32 x, KInt32 y, KInt32 &X, KInt32 &Y) {
    // The point already has ten fraction bits but the centre is an integer, so the centre is
    // scaled before subtracting. Each product then has twenty fraction bits, and Fixed10Multiply
    // takes ten off again.
    const KInt32 dX = S(U(x) - 1024 * U(cx)), dY = S(U(y) - 1024 * U(cy));
    X = AddFixed(cx, U(Fixed10Multiply(dX, cos)) + U(Fixed10Multiply(dY, sin)));
    Y = AddFixed(cy, U(Fixed10Multiply(dY, cos)) - U(Fixed10Multiply(dX, sin)));
}

void Transform2DInvertPoint(const Transform2D &t, KInt32 x, KInt32 y, KInt32 &X, KInt32 &Y) {
    Transform2DInvertPoint(t.sin, t.cos, t.cx, t.cy, x, y, X, Y);
}

void Transform2DForwardPoint(const Transform2D &t, KInt32 x, KInt32 y, KInt32 &X, KInt32 &Y) {
    const KInt32 dX = S(U(x) - 1024 * U(t.cx)), dY = S(U(y) - 1024 * U(t.cy));
    X = AddFixed(t.cx, U(Fixed10Multiply(dX, t.cos)) - U(Fixed10Multiply(dY, t.sin)));
    Y = AddFixed(t.cy, U(Fixed10Multiply(dY, t.cos)) + U(Fixed10Multiply(dX, t.sin)));
}

// ---- Shifts ----

void Offset2DShift(const Offset2D &o, KInt32 &x, KInt32 &y) {
    x = S(U(x) + U(o.dx));
    y = S(U(y) + U(o.dy));
}

void Offset2DShiftBack(const Offset2D &o, KInt32 &x, KInt32 &y) {
    x = S(U(x) - U(o.dx));
    y = S(U(y) - U(o.dy));
}

void Offset2DShiftToFixed10(const Offset2D &o, KInt32 x, KInt32 y, KInt32 &X, KInt32 &Y) {
    // The shift is added while both values are integers and the sum is scaled once; the sum must
    // stay below 2^21 in magnitude or it wraps.
    X = S((U(x) + U(o.dx)) * 1024);
    Y = S((U(y) + U(o.dy)) * 1024);
}

void Offset2DShiftBackToFixed10(const Offset2D &o, KInt32 x, KInt32 y, KInt32 &X, KInt32 &Y) {
    X = S((U(x) - U(o.dx)) * 1024);
    Y = S((U(y) - U(o.dy)) * 1024);
}

void Offset2DShiftFixed10(const Offset2D &o, KInt32 x, KInt32 y, KInt32 &X, KInt32 &Y) {
    // Here the point is already in 1/1024 units, so only the integer shift is scaled.
    X = S(U(x) + 1024 * U(o.dx));
    Y = S(U(y) + 1024 * U(o.dy));
}

void Offset2DShiftBackFixed10(const Offset2D &o, KInt32 x, KInt32 y, KInt32 &X, KInt32 &Y) {
    X = S(U(x) - 1024 * U(o.dx));
    Y = S(U(y) - 1024 * U(o.dy));
}

// ---- Scales ----

namespace {
// With a scale of 1536, 3 gives 4608 / 1024 = 4.5 and rounds to 5, and -3 gives -5.
KInt32 ScaleOne(KInt32 value, KInt32 scale) { return Low32(Round(S(U(value) * U(scale)))); }
KInt32 ScaleBackOne(KInt32 value, KInt32 scale) {
    const KInt32 v = S(1024 * U(value));
    // The 512 is half a unit of the value, not half of the scale, so 5 at scale 2048 gives 5632 /
    // 2048 = 2. A scale of 0 gives 0.
    return Divide(S(v >= 0 ? U(v) + 512 : U(v) - 512), scale);
}
}  // namespace

void Scale2DScale(const Scale2D &s, KInt32 &x, KInt32 &y) {
    x = ScaleOne(x, s.sx);
    y = ScaleOne(y, s.sy);
}

void Scale2DScaleBack(const Scale2D &s, KInt32 &x, KInt32 &y) {
    x = ScaleBackOne(x, s.sx);
    y = ScaleBackOne(y, s.sy);
}

void Scale2DScaleToFixed10(const Scale2D &s, KInt32 x, KInt32 y, KInt32 &X, KInt32 &Y) {
    X = S(U(x) * U(s.sx));
    Y = S(U(y) * U(s.sy));
}

void Scale2DScaleBackToFixed10(const Scale2D &s, KInt32 x, KInt32 y, KInt32 &X, KInt32 &Y) {
    // The exact quotient is 1048576 x / sx; dividing both parts by 32 keeps the numerator within
    // 32 bits for x up to 65535. The price is the low five bits of the scale, and a scale of 0 to
    // 31 becomes 0 and gives 0. Example: 3 at scale 2048 gives 98304 / 64 = 1536, which is 1.5.
    X = Divide(S(32768 * U(x)), s.sx >> 5);
    Y = Divide(S(32768 * U(y)), s.sy >> 5);
}

void Scale2DScaleBackFixed10(const Scale2D &s, KInt32 x, KInt32 y, KInt32 &X, KInt32 &Y) {
    // The same reduction by 32, with a smaller factor because x already carries ten fraction bits:
    // 3072 at scale 2048 gives 98304 / 64 = 1536.
    X = Divide(S(32 * U(x)), s.sx >> 5);
    Y = Divide(S(32 * U(y)), s.sy >> 5);
}

void Scale2DScaleFixed10(const Scale2D &s, KInt32 x, KInt32 y, KInt32 &X, KInt32 &Y) {
    X = Fixed10Multiply(x, s.sx);
    Y = Fixed10Multiply(y, s.sy);
}

// ---- Turned rectangles ----

Point2D RotatedRect2DSourcePoint(KInt32 x, KInt32 y, const RotatedRect2D &rotated, const Rect2D &destination) {
    const Transform2D &t = rotated.transform;
    // Source pixels per destination pixel, in 1/1024 units.
    const KInt32 fx = Divide(S((2 * U(rotated.hx) + 1) * 1024), destination.width);
    const KInt32 fy = Divide(S((2 * U(rotated.hy) + 1) * 1024), destination.height);
    // The destination step is scaled and added to the upright rectangle's left edge, cx - hx. With
    // hx = 3 and a destination width of 14, fx is 7168 / 14 = 512, so four columns in lands two
    // source columns past that edge.
    const KInt32 px = S(U(fx) * (U(x) - U(destination.x)) + 1024 * (U(t.cx) - U(rotated.hx)));
    const KInt32 py = S(U(fy) * (U(y) - U(destination.y)) + 1024 * (U(t.cy) - U(rotated.hy)));
    KInt32 X = 0, Y = 0;
    // The position is turned back in 1/1024 units and rounded only at the end, so that errors do
    // not add up. The result is not tested against the source array.
    Transform2DInvertPoint(t, px, py, X, Y);
    return Point2D{Fixed10Round(X), Fixed10Round(Y)};
}

Point2D RotatedRect2DTargetPoint(KInt32 x, KInt32 y, const Rect2D &destination, const RotatedRect2D &rotated) {
    const Transform2D &t = rotated.transform;
    // Destination pixels per source pixel, in 1/1024 units.
    const KInt32 sx = Divide(S(U(destination.width) * 1024), S(2 * U(rotated.hx) + 1));
    const KInt32 sy = Divide(S(U(destination.height) * 1024), S(2 * U(rotated.hy) + 1));
    // The point turned by +theta, measured from the source rectangle's corner.
    const Turned r = TurnForward(t.sin, t.cos, t.cx, t.cy, x, y);
    // The turned offset is measured from the centre; adding the half size measures it from the
    // upright rectangle's corner instead. With hx = 3 and a destination width of 14, the centre
    // gives 3072, scales by 2048 to 6144 and lands 6 columns into the destination.
    const KInt32 X = S(r.x + 1024 * U(rotated.hx));
    const KInt32 Y = S(r.y + 1024 * U(rotated.hy));
    // There is no clamping: a source point outside the turned rectangle can land outside the
    // destination.
    return Point2D{S(U(destination.x) + U(Fixed10Round(Fixed10Multiply(X, sx)))),
                   S(U(destination.y) + U(Fixed10Round(Fixed10Multiply(Y, sy))))};
}

}  // namespace Vantor::Internal

// Fixed-point geometry: rounding and products of 1/1024 numbers, turns from
// degrees, distances, rectangles against arrays and their clipping, and
// points under turn, shift and scale records.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>

#include "KLGeometry2D.hpp"

namespace {

using namespace Vantor::Internal;

::testing::AssertionResult SameRect(const Rect2D &a, const Rect2D &b) {
    if (a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height) return ::testing::AssertionSuccess();
    // The failure result carries both rectangles as text, so an EXPECT_TRUE around this call
    // prints the two sets of numbers, the first argument on the left, instead of a bare false.
    return ::testing::AssertionFailure() << "{" << a.x << ", " << a.y << ", " << a.width << ", " << a.height
                                         << "} != {" << b.x << ", " << b.y << ", " << b.width << ", " << b.height
                                         << "}";
}

TEST(Geometry2D, FixedRounding) {
    // Halves round away from zero in both directions: 512 is 0.5 and gives 1, -1536 is -1.5 and
    // gives -2. The two limits need care because adding or subtracting the half, 512, would
    // overflow in 32 bits.
    const struct {
        KInt32 value, rounded;
    } cases[] = {{511, 0}, {512, 1}, {-511, 0}, {-512, -1}, {-1536, -2}, {0, 0}, {1023, 1}, {1536, 2},
                 {std::numeric_limits<KInt32>::max(), 2097152}, {std::numeric_limits<KInt32>::min(), -2097152}};
    for (const auto &c : cases) EXPECT_EQ(Fixed10Round(c.value), c.rounded) << c.value;
}

// The product as four 32-bit partial products of integer parts and
// fractions, exact while both magnitudes stay below 2^27.
KInt32 FourPartProduct(KInt32 a, KInt32 b) {
    // Magnitudes are multiplied and the sign is put back last. The lowest KInt32 has no positive
    // counterpart, so it must not be passed in.
    const KUInt32 A = KUInt32(std::abs(a)), B = KUInt32(std::abs(b));
    const KUInt32 ai = A >> 10, af = A & 1023, bi = B >> 10, bf = B & 1023;
    // The factor 32 on an integer part is shifted out again by 5, and where both parts carry it
    // the two make up the 1024 of the result's scale. Bits are lost only in af * bf. For 1536 x
    // 2048 the parts are 1, 512 and 2, 0: 32 x 64 = 2048 plus (64 x 512) >> 5 = 1024 gives 3072.
    const KUInt32 sum = ((bf * (ai * 32)) >> 5) + (ai * 32) * (bi * 32) + ((af * bf) >> 10) + (((bi * 32) * af) >> 5);
    const bool negative = (a < 0) != (b < 0);
    // Negating after the shift truncates toward zero: -3 x 512 has the magnitude 1536 >> 10 = 1
    // and gives -1, where shifting the negative product would give -2.
    return negative ? -KInt32(sum) : KInt32(sum);
}

TEST(Geometry2D, Fixed10Multiply) {
    // The small operands pin truncation toward zero: -1 x -1 is 1/1024 of a unit and vanishes. The
    // last row has the raw product 2^40, so it fails if the multiplication is done in 32 bits
    // before dividing.
    const struct {
        KInt32 a, b, product;
    } cases[] = {{1536, 2048, 3072}, {-1536, 1024, -1536}, {1536, -512, -768}, {-1, -1, 0}, {3, 512, 1},
                 {-3, 512, -1}, {0, -5000, 0}, {1 << 20, 1 << 20, 1 << 30}};
    for (const auto &c : cases) EXPECT_EQ(Fixed10Multiply(c.a, c.b), c.product) << c.a << " x " << c.b;

    std::mt19937 random(7);
    // Operands up to 2^17 keep the helper exact, while their raw products reach 2^34 and so go
    // past 32 bits. The results stay within 2^24.
    std::uniform_int_distribution<KInt32> operand(-(1 << 17), 1 << 17);
    for (int i = 0; i < 20000; ++i) {
        const KInt32 a = operand(random), b = operand(random);
        // ASSERT ends the test at the first mismatch, which keeps a broken product from reporting
        // thousands of failures.
        ASSERT_EQ(Fixed10Multiply(a, b), FourPartProduct(a, b)) << a << " x " << b;
    }
    // Beyond the four-part product's reach the result stays the truncated
    // quotient while it fits.
    EXPECT_EQ(Fixed10Multiply(1 << 28, 3 << 9), 3 << 27);
}

TEST(Geometry2D, TransformFromDegrees) {
    // Sine comes before cosine, in the table as in the record. Values are rounded to the nearest
    // 1/1024: cos 30 is 886.8 and gives 887, sin 45 is 724.08 and gives 724.
    const struct {
        KInt32 degrees, sin, cos;
    } cases[] = {{30, 512, 887},   {-30, -512, 887}, {45, 724, 724},    {60, 887, 512},  {90, 1024, 0},
                 {-90, -1024, 0}, {120, 887, -512}, {150, 512, -887}, {180, 0, -1024}, {0, 0, 1024}};
    for (const auto &c : cases) {
        const Transform2D t = Transform2DFromDegrees(c.degrees, 7, -3);
        EXPECT_EQ(t.sin, c.sin) << c.degrees;
        EXPECT_EQ(t.cos, c.cos) << c.degrees;
        // The centre is kept in whole pixels, unlike the sine and cosine; it is not multiplied by
        // 1024.
        EXPECT_EQ(t.cx, 7);
        EXPECT_EQ(t.cy, -3);
    }
}

TEST(Geometry2D, PointDistance) {
    EXPECT_EQ(Point2DDistance(0, 0, 3, 4), 5.0);
    EXPECT_EQ(Point2DDistanceFixed10(0, 0, 3, 4), 5120);
    EXPECT_EQ(Point2DDistanceRounded(0, 0, 3, 4), 5);
    EXPECT_EQ(Point2DDistanceFixed10(1, 1, 2, 2), 1448);  // 1024 x 1.41421...
    // Together with the next line this pins rounding to nearest: 1.41 must go down and 2.83 must
    // go up.
    EXPECT_EQ(Point2DDistanceRounded(0, 0, 1, 1), 1);
    EXPECT_EQ(Point2DDistanceRounded(0, 0, 2, 2), 3);  // 2.83
}

TEST(Geometry2D, RectanglesAndFlags) {
    EXPECT_TRUE(SameRect(Rect2DFromCorners(2, 3, 2, 3), Rect2D{2, 3, 1, 1}));
    // Corners are inclusive, so columns 1 to 10 make a width of 10 and rows 2 to 5 a height of 4.
    EXPECT_TRUE(SameRect(Rect2DFromCorners(1, 2, 10, 5), Rect2D{1, 2, 10, 4}));
    EXPECT_TRUE(SameRect(Rect2DFromCentre(10, 10, 0, 0), Rect2D{10, 10, 1, 1}));
    // The last two arguments are half extents beside the centre pixel: the width is 2 x 3 + 1 = 7
    // and the left edge 10 - 3 = 7.
    EXPECT_TRUE(SameRect(Rect2DFromCentre(10, 20, 3, 4), Rect2D{7, 16, 7, 9}));
    EXPECT_TRUE(SameRect(Rect2DMake(1, 2, 3, 4), Rect2D{1, 2, 3, 4}));

    const KInt32 W = 50, H = 40;
    // Bit 1 stands for the top, 2 for the left, 4 for the bottom and 8 for the right; an empty
    // width sets 8 and an empty height 4. A start at or past the far edge also sets the near bit,
    // so x = W gives 8 + 2 = 10. The destination variant sets that near bit only beyond the edge:
    // 8 at x = W, 10 at W + 1.
    const struct {
        Rect2D rect;
        KInt32 flags, destinationFlags;
    } cases[] = {
        {{W, 0, 1, 1}, 10, 8},
        {{0, 0, 0, 0}, 12, 12},
        {{0, 0, W, H}, 0, 0},
        {{0, H, 1, 1}, 5, 4},
        {{-1, -1, 2, 2}, 3, 3},
        {{W + 1, 0, 1, 1}, 10, 10},
        {{10, 10, W, 1}, 8, 8},
        {{10, 10, 1, H}, 4, 4},
        {{0, 0, -3, 5}, 8, 8},  // a negative size is empty
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Rect2DClipFlags(c.rect, W, H), c.flags) << c.rect.x << "," << c.rect.y;
        EXPECT_EQ(Rect2DClipFlagsDestination(c.rect, W, H), c.destinationFlags) << c.rect.x << "," << c.rect.y;
    }

    // Points use bits apart from those of rectangles: 0x10 for a column outside and 0x20 for a row
    // outside, with no difference between the two sides.
    const struct {
        KInt32 x, y, flags;
    } points[] = {{0, 0, 0}, {W - 1, H - 1, 0}, {-1, 0, 0x10}, {W, 0, 0x10}, {0, H, 0x20}, {-5, -5, 0x30}};
    for (const auto &p : points) EXPECT_EQ(Point2DInsideFlags(p.x, p.y, W, H), p.flags) << p.x << "," << p.y;
}

TEST(Geometry2D, ClipToTransform) {
    // Cutting the source cuts the destination in proportion. In the first row the scale is 100 /
    // 50 = 2, so 10 source columns left of the image cost 20 destination columns. In the last row
    // 10 of 1020 columns are worth 0.98 destination columns, rounded to 1 on each side.
    const struct {
        Rect2D d, s;
        KInt32 flags;
        Rect2D dOut, sOut;
    } cases[] = {
        {{0, 0, 100, 100}, {-10, 0, 50, 50}, 2, {20, 0, 80, 100}, {0, 0, 40, 50}},
        {{0, 0, 100, 100}, {980, 0, 50, 50}, 8, {0, 0, 40, 100}, {980, 0, 20, 50}},
        {{0, 0, 100, 100}, {0, -10, 50, 50}, 1, {0, 20, 100, 80}, {0, 0, 50, 40}},
        {{0, 0, 100, 100}, {0, 980, 50, 50}, 4, {0, 0, 100, 40}, {0, 980, 50, 20}},
        {{5, 5, 10, 10}, {100, 100, 20, 20}, 0, {5, 5, 10, 10}, {100, 100, 20, 20}},
        {{0, 0, 100, 100}, {-10, -10, 1020, 1020}, 15, {1, 1, 98, 98}, {0, 0, 1000, 1000}},
    };
    for (const auto &c : cases) {
        // The call clips both rectangles in place, so it works on copies of the constant table
        // entries.
        Rect2D d = c.d, s = c.s;
        EXPECT_EQ(Rect2DClipToTransform(d, s, 1000, 1000), c.flags);
        EXPECT_TRUE(SameRect(d, c.dOut));
        EXPECT_TRUE(SameRect(s, c.sOut));
    }
    // An empty source rectangle divides by nothing.
    Rect2D d{0, 0, 10, 10}, s{-5, 0, 0, 0};
    Rect2DClipToTransform(d, s, 100, 100);
    EXPECT_EQ(d.x, 0);
}

TEST(Geometry2D, ScaleAndMapPoint) {
    KInt32 sx = 0, sy = 0;
    // The scale is the second rectangle's size over the first's in 1/1024 units: 50 / 100 gives
    // 512 and 100 / 50 gives 2048.
    Rect2DScale(sx, sy, Rect2D{0, 0, 100, 50}, Rect2D{0, 0, 50, 100});
    EXPECT_EQ(sx, 512);
    EXPECT_EQ(sy, 2048);

    // From B (10 x 10 at 100, 100) to A (20 x 40 at 0, 0).
    const Rect2D a{0, 0, 20, 40}, b{100, 100, 10, 10};
    Point2D p{105, 103};
    // The point is overwritten with its place in A: (105 - 100) x 20 / 10 = 10 and (103 - 100) x
    // 40 / 10 = 12.
    EXPECT_EQ(Rect2DMapPoint(p, a, b), 0);
    EXPECT_EQ(p.x, 10);
    EXPECT_EQ(p.y, 12);
    // A point outside B is extrapolated, not clamped: one column to its left lands at -2.
    const Point2D q = Rect2DMapPoint(99, 100, a, b);
    EXPECT_EQ(q.x, -2);
    EXPECT_EQ(q.y, 0);
}

TEST(Geometry2D, PrepareRectangles) {
    // The source rectangle follows from centre and half extents: 50 - 10 = 40, 60 - 5 = 55, and 21
    // x 11 pixels. The -1 values below show whether a call wrote its outputs.
    const RotatedRect2D rotated{{0, 1024, 50, 60}, 10, 5};
    Rect2D d{-1, -1, -1, -1}, s{-1, -1, -1, -1};
    EXPECT_EQ(RotatedRect2DRects(d, s, Rect2D{1, 2, 3, 4}, rotated), 0);
    EXPECT_TRUE(SameRect(d, Rect2D{1, 2, 3, 4}));
    EXPECT_TRUE(SameRect(s, Rect2D{40, 55, 21, 11}));

    s = Rect2D{-1, -1, -1, -1};
    // A destination 31 columns wide does not fit the 30 x 30 image. It is refused, not clipped.
    EXPECT_EQ(Rect2DPrepareRotated(d, s, 30, 30, 200, 200, Rect2D{0, 0, 31, 10}, rotated), -1);
    EXPECT_TRUE(SameRect(s, Rect2D{-1, -1, -1, -1}));  // not written
    EXPECT_EQ(Rect2DPrepareRotated(d, s, 30, 30, 200, 200, Rect2D{0, 0, 21, 11}, rotated), 0);
    EXPECT_TRUE(SameRect(d, Rect2D{0, 0, 21, 11}));
    EXPECT_TRUE(SameRect(s, Rect2D{40, 55, 21, 11}));
    // Clipped against a source that ends at column 45.
    EXPECT_EQ(Rect2DPrepareRotated(d, s, 30, 30, 45, 200, Rect2D{0, 0, 21, 11}, rotated), 0);
    // Columns 40 to 44 remain, 5 of 21. Both rectangles are 21 wide, so the destination also
    // shrinks to 5.
    EXPECT_TRUE(SameRect(s, Rect2D{40, 55, 5, 11}));
    EXPECT_TRUE(SameRect(d, Rect2D{0, 0, 5, 11}));

    EXPECT_EQ(Rect2DPrepareScaled(d, s, 30, 30, 100, 100, Rect2D{0, 0, 0, 5}, Rect2D{0, 0, 5, 5}), -1);
    // Five source columns lie left of the image, and at scale 2 they take ten destination columns
    // with them.
    EXPECT_EQ(Rect2DPrepareScaled(d, s, 30, 30, 100, 100, Rect2D{0, 0, 20, 20}, Rect2D{-5, 0, 10, 10}), 0);
    EXPECT_TRUE(SameRect(d, Rect2D{10, 0, 10, 20}));
    EXPECT_TRUE(SameRect(s, Rect2D{0, 0, 5, 10}));
}

TEST(Geometry2D, TurnsOfIntegerPoints) {
    // A quarter turn about (10, 20) takes (13, 20) to (10, 23): clockwise on
    // screen with rows counted downward.
    const Transform2D quarter{1024, 0, 10, 20};
    KInt32 x = 13, y = 20;
    Transform2DTurn(quarter, x, y);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 23);
    Transform2DTurnBack(quarter, x, y);
    EXPECT_EQ(x, 13);
    EXPECT_EQ(y, 20);
    x = 13, y = 20;
    // The overload with loose sine, cosine and centre, and the one returning a point, must agree
    // with the record form above.
    Transform2DTurn(1024, 0, 10, 20, x, y);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 23);
    const Point2D p = Transform2DTurnPoint(1024, 0, 10, 20, 13, 20);
    EXPECT_EQ(p.x, 10);
    EXPECT_EQ(p.y, 23);

    KInt32 X = 0, Y = 0;
    // These variants take whole pixels and return 1/1024 units, keeping the fraction that the
    // integer turns round off.
    Transform2DTurnToFixed10(quarter, 13, 20, X, Y);
    EXPECT_EQ(X, 10 * 1024);
    EXPECT_EQ(Y, 23 * 1024);
    Transform2DTurnBackToFixed10(quarter, 10, 23, X, Y);
    EXPECT_EQ(X, 13 * 1024);
    EXPECT_EQ(Y, 20 * 1024);

    // 30 degrees: (cos 887, sin 512) applied to an offset of (100, 0),
    // rounded half away from zero.
    const Transform2D t30 = Transform2DFromDegrees(30, 0, 0);
    x = 100, y = 0;
    Transform2DTurn(t30, x, y);
    EXPECT_EQ(x, 87);  // 88700 / 1024 = 86.6
    EXPECT_EQ(y, 50);
    x = -100, y = 0;
    Transform2DTurn(t30, x, y);
    EXPECT_EQ(x, -87);
    EXPECT_EQ(y, -50);
}

TEST(Geometry2D, InvertAndForwardPointsAreInverse) {
    const Transform2D identity{0, 1024, 12, 34};
    KInt32 X = 0, Y = 0;
    // Without rotation the centre is subtracted and added again, so it must drop out whatever its
    // value.
    Transform2DInvertPoint(identity, 5000, -7000, X, Y);
    EXPECT_EQ(X, 5000);
    EXPECT_EQ(Y, -7000);
    Transform2DForwardPoint(identity, 5000, -7000, X, Y);
    EXPECT_EQ(X, 5000);
    EXPECT_EQ(Y, -7000);

    std::mt19937 random(11);
    std::uniform_int_distribution<KInt32> angle(-180, 180), coordinate(-200 * 1024, 200 * 1024);
    for (int i = 0; i < 2000; ++i) {
        const Transform2D t = Transform2DFromDegrees(angle(random), 50, 60);
        const KInt32 x = coordinate(random), y = coordinate(random);
        KInt32 fx = 0, fy = 0, bx = 0, by = 0, vx = 0, vy = 0;
        Transform2DForwardPoint(t, x, y, fx, fy);
        Transform2DInvertPoint(t, fx, fy, bx, by);
        // The overload with loose fields runs the same inversion, so it is compared exactly,
        // without the tolerance used below.
        Transform2DInvertPoint(t.sin, t.cos, t.cx, t.cy, fx, fy, vx, vy);
        EXPECT_EQ(vx, bx);
        EXPECT_EQ(vy, by);
        // sin^2 + cos^2 of the rounded table is within 0.2 % of 1024^2, and
        // each truncation loses less than one unit.
        const KInt32 tolerance = 4 + (std::abs(x - 50 * 1024) + std::abs(y - 60 * 1024)) / 256;
        // The allowance grows with the distance from the centre: a point 100 pixels away along one
        // axis may be off by 4 + 102400 / 256 = 404 units, about 0.4 pixel.
        EXPECT_NEAR(bx, x, tolerance);
        EXPECT_NEAR(by, y, tolerance);
    }
    // A quarter turn and back is exact.
    const Transform2D quarter{1024, 0, 3, 4};
    Transform2DForwardPoint(quarter, 5 * 1024 + 100, 4 * 1024, X, Y);
    EXPECT_EQ(X, 3 * 1024);
    EXPECT_EQ(Y, 6 * 1024 + 100);
    // X and Y are both input and output here, so the function has to have read both inputs before
    // it writes either result.
    Transform2DInvertPoint(quarter, X, Y, X, Y);
    EXPECT_EQ(X, 5 * 1024 + 100);
    EXPECT_EQ(Y, 4 * 1024);
}

TEST(Geometry2D, ShiftsAndScales) {
    const Offset2D o{3, -4};
    KInt32 x = 10, y = 10, X = 0, Y = 0;
    Offset2DShift(o, x, y);
    EXPECT_EQ(x, 13);
    EXPECT_EQ(y, 6);
    Offset2DShiftBack(o, x, y);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 10);
    Offset2DShiftToFixed10(o, 10, 10, X, Y);
    EXPECT_EQ(X, 13 * 1024);
    EXPECT_EQ(Y, 6 * 1024);
    Offset2DShiftBackToFixed10(o, 10, 10, X, Y);
    EXPECT_EQ(X, 7 * 1024);
    EXPECT_EQ(Y, 14 * 1024);
    // Here the point is already in 1/1024 units, so only the whole-pixel offset is multiplied by
    // 1024.
    Offset2DShiftFixed10(o, 100, 100, X, Y);
    EXPECT_EQ(X, 100 + 3 * 1024);
    EXPECT_EQ(Y, 100 - 4 * 1024);
    Offset2DShiftBackFixed10(o, 100, 100, X, Y);
    EXPECT_EQ(X, 100 - 3 * 1024);
    EXPECT_EQ(Y, 100 + 4 * 1024);

    const Scale2D s{1536, 512};  // x 1.5, x 0.5
    x = 5, y = -5;
    Scale2DScale(s, x, y);
    EXPECT_EQ(x, 8);   // 7.5 rounds away from zero
    EXPECT_EQ(y, -3);  // -2.5 likewise
    x = 9, y = -3;
    // The 512 is added to the magnitude before dividing, whatever the scale. It is not half the
    // divisor, so -3 at scale 0.5 gives -7, not -6, and scaling back need not undo Scale2DScale.
    Scale2DScaleBack(s, x, y);
    EXPECT_EQ(x, 6);   // (9216 + 512) / 1536 = 6.33
    EXPECT_EQ(y, -7);  // (-3072 - 512) / 512
    Scale2DScaleToFixed10(s, 5, -5, X, Y);
    EXPECT_EQ(X, 7680);
    EXPECT_EQ(Y, -2560);
    // The quotients noted below have numerator and scale both divided by 32: 3 x 2^20 becomes
    // 98304 and 1536 becomes 48.
    Scale2DScaleBackToFixed10(s, 3, 1, X, Y);
    EXPECT_EQ(X, 2048);  // 98304 / 48
    EXPECT_EQ(Y, 2048);  // 32768 / 16
    Scale2DScaleBackFixed10(s, 3072, 1024, X, Y);
    EXPECT_EQ(X, 2048);
    EXPECT_EQ(Y, 2048);
    Scale2DScaleFixed10(s, 3072, -1024, X, Y);
    EXPECT_EQ(X, 4608);
    EXPECT_EQ(Y, -512);
    // A zero scale divides by nothing.
    x = 7, y = 7;
    Scale2DScaleBack(Scale2D{0, 31}, x, y);
    // The zero scale yields 0 for its own axis only; the other axis is still divided as usual.
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 247);  // (7168 + 512) / (31) = 247.7
}

TEST(Geometry2D, PointsOfATurnedRectangle) {
    const KInt32 cx = 200, cy = 150;
    const RotatedRect2D straight{{0, 1024, cx, cy}, 49, 49};
    const Rect2D d{0, 0, 100, 100};
    Point2D p = RotatedRect2DSourcePoint(0, 0, straight, d);
    EXPECT_EQ(p.x, cx - 49);
    EXPECT_EQ(p.y, cy - 49);
    // The step (99 x 1024) / 100 = 1013 is truncated.
    p = RotatedRect2DSourcePoint(99, 99, straight, d);
    // With the truncated step, 99 steps make 100287 / 1024 = 97.94. This has to come out as 98 for
    // the last pixel to land 98 - 49 = 49 from the centre.
    EXPECT_EQ(p.x, cx + 49);
    EXPECT_EQ(p.y, cy + 49);

    // Source and target points agree for a turned rectangle of the same
    // size as its destination.
    const RotatedRect2D turned{Transform2DFromDegrees(90, cx, cy), 10, 20};
    // The size is 2 x 10 + 1 by 2 x 20 + 1, equal to the turned rectangle's, so no scaling enters
    // and the round trip below can be compared exactly.
    const Rect2D same{5, 7, 21, 41};
    for (KInt32 y = same.y; y < same.y + same.height; y += 5)
        for (KInt32 x = same.x; x < same.x + same.width; x += 3) {
            const Point2D source = RotatedRect2DSourcePoint(x, y, turned, same);
            // The argument order is swapped against the call above: the destination rectangle
            // comes first, then the turned one.
            const Point2D back = RotatedRect2DTargetPoint(source.x, source.y, same, turned);
            EXPECT_EQ(back.x, x);
            EXPECT_EQ(back.y, y);
        }
    // The destination corner takes the corner of the source rectangle turned
    // back: a quarter turn back carries the offset (-10, -20) from the
    // centre to (-20, 10).
    p = RotatedRect2DSourcePoint(same.x, same.y, turned, same);
    EXPECT_EQ(p.x, cx - 20);
    EXPECT_EQ(p.y, cy + 10);
}

}  // namespace

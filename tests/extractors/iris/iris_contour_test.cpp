// The eye engine's boundary model: contour radius and points, the stretch and
// its inverse, scaling, and the shared sine and cosine tables.
#include <gtest/gtest.h>

#include "IrisContour.hpp"

#include <cmath>
#include <cstring>
#include <random>

using namespace Vantor::Internal::Iris;

namespace {

// Checks the iris contour functions against closed-form geometry: each test builds a contour or a
// detection, evaluates it at a set of angles and compares radii or points with values worked out
// independently. A detection holds a centre, an inner and an outer contour, and one stretch; a
// point comes from the radius at an angle, then the stretch, then the centre offset. The sine and
// cosine tables are global state, so the tests that concern them fill them first. Exact comparison
// is kept for results that must not round differently; the rest allow a small tolerance.
constexpr float kPi = 3.14159265f;

// Zeroing the whole struct leaves every harmonic coefficient at 0, so both contours start as
// circles of radius A0. Tests that need another shape set coefficients afterwards.
IrisDetection MakeDetection(float cx, float cy, float inner, float outer, float phi, float a) {
    IrisDetection d;
    std::memset(&d, 0, sizeof d);
    d.CenterX = cx;
    d.CenterY = cy;
    d.Inner.A0 = inner;
    d.Outer.A0 = outer;
    d.StretchAngle = phi;
    d.StretchAmount = a;
    return d;
}

TEST(IrisContour, CircleHasItsMeanRadiusAtEveryAngleAndPointsFollowTheAngleConvention) {
    const IrisDetection d = MakeDetection(100.0f, 80.0f, 20.0f, 60.0f, 0.7f, 0.0f);
    for (int i = 0; i < 64; ++i) {
        const float theta = -kPi + 2.0f * kPi * float(i) / 64.0f;
        // Exact equality holds because zero coefficients add nothing to A0, whatever the angle.
        EXPECT_EQ(IrisContourRadius(&d.Inner, theta), 20.0f);
        float x, y;
        // The second argument picks the contour: 1 gives the outer one (radius 60), 0 the inner
        // one (radius 20). The stretch angle of 0.7 has no effect, as the amount is 0.
        IrisContourPoint(&d, 1, theta, &x, &y);
        EXPECT_NEAR(x, 100.0f + 60.0f * std::cos(theta), 1e-3f);
        // The sine is subtracted because image rows grow downwards while angles run
        // counter-clockwise as seen.
        EXPECT_NEAR(y, 80.0f - 60.0f * std::sin(theta), 1e-3f);
    }
    float x, y;
    IrisContourPoint(&d, 0, kPi / 2, &x, &y);  // straight up
    EXPECT_NEAR(x, 100.0f, 1e-4f);
    EXPECT_NEAR(y, 60.0f, 1e-4f);
}

TEST(IrisContour, HarmonicsAddSineAndCosineTerms) {
    IrisContour c;
    std::memset(&c, 0, sizeof c);
    c.A0 = 10.0f;
    c.S[0] = 3.0f;  // k = 1
    c.C[1] = 2.0f;  // k = 2
    c.C[15] = 0.5f;  // k = 16
    EXPECT_FLOAT_EQ(IrisContourRadius(&c, 0.0f), 12.5f);
    // At a quarter turn sin(θ) is 1, cos(2θ) is -1 and cos(16θ) is 1, giving 11.5. Index i holds
    // harmonic i + 1, so an off-by-one would change these sums.
    EXPECT_NEAR(IrisContourRadius(&c, kPi / 2), 10.0f + 3.0f - 2.0f + 0.5f, 1e-5f);
    EXPECT_NEAR(IrisContourRadius(&c, kPi), 10.0f + 2.0f + 0.5f, 1e-5f);
    EXPECT_NEAR(IrisContourRadius(&c, -kPi / 2), 10.0f - 3.0f - 2.0f + 0.5f, 1e-5f);
}

TEST(IrisContour, TablesHoldTheSinglePrecisionSampleAngles) {
    IrisFillSineCosineTables();
    IrisFillSineCosineTables();  // idempotent
    EXPECT_EQ(IrisSineTable[0], 0.0f);
    EXPECT_EQ(IrisCosineTable[0], 1.0f);
    for (int i = 1; i < kIrisSampleCount; ++i) {
        // The factor is 1/256. The expected angle is built in single precision in this very order,
        // since the exact comparisons below would fail on a differently rounded angle.
        const float angle = 0.00390625f * (6.2831855f * float(i));
        EXPECT_EQ(IrisSineTable[i], std::sin(angle)) << i;
        EXPECT_EQ(IrisCosineTable[i], std::cos(angle)) << i;
    }
    EXPECT_NEAR(IrisSineTable[64], 1.0f, 1e-6f);
    EXPECT_NEAR(IrisCosineTable[128], -1.0f, 1e-6f);
}

TEST(IrisContour, RadiusAtSampleMatchesTheDirectEvaluation) {
    IrisFillSineCosineTables();
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> coef(-2.0f, 2.0f);
    IrisContour c;
    c.A0 = 40.0f;
    for (int k = 0; k < kIrisContourHarmonics; ++k) {
        // Dividing by the harmonic number makes the higher terms smaller: the sixteenth
        // coefficient is at most 2/16 = 0.125 in size.
        c.S[k] = coef(rng) / float(k + 1);
        c.C[k] = coef(rng) / float(k + 1);
    }
    for (int j = 0; j < kIrisSampleCount; ++j) {
        const float theta = 2.0f * kPi * float(j) / 256.0f;
        EXPECT_NEAR(IrisContourRadiusAtSample(&c, j), IrisContourRadius(&c, theta), 2e-4f) << j;
    }
}

TEST(IrisContour, StretchScalesAlongItsAxisOnlyAndUnstretchUndoesIt) {
    // Every amount is above -1, so the factor 1 + a stays positive (0.25 to 4) and the stretch can
    // be inverted.
    const float amounts[] = {-0.75f, -0.3f, 0.0f, 0.25f, 1.0f, 3.0f};
    const float angles[] = {0.0f, 0.4f, kPi / 2, 2.5f, -1.2f};
    for (float a : amounts) {
        for (float phi : angles) {
            const float ux = std::cos(phi), uy = std::sin(phi);
            // Along u: scaled by 1 + a; across u: unchanged.
            float dx = 5.0f * ux, dy = 5.0f * uy;
            IrisStretchPoint(dx, dy, phi, a);
            EXPECT_NEAR(dx, 5.0f * (1.0f + a) * ux, 1e-4f);
            EXPECT_NEAR(dy, 5.0f * (1.0f + a) * uy, 1e-4f);
            // (-uy, ux) is the axis turned by a quarter turn, so this vector has no component
            // along the stretch.
            dx = -3.0f * uy;
            dy = 3.0f * ux;
            IrisStretchPoint(dx, dy, phi, a);
            EXPECT_NEAR(dx, -3.0f * uy, 1e-4f);
            EXPECT_NEAR(dy, 3.0f * ux, 1e-4f);
            // Round trip.
            for (float px : {-7.0f, 0.0f, 12.5f}) {
                for (float py : {-4.0f, 3.0f}) {
                    float x = px, y = py;
                    IrisStretchPoint(x, y, phi, a);
                    IrisUnstretchPoint(x, y, phi, a);
                    EXPECT_NEAR(x, px, 1e-4f) << "a " << a << " phi " << phi;
                    EXPECT_NEAR(y, py, 1e-4f) << "a " << a << " phi " << phi;
                }
            }
            // With no stretch the point must come back bit for bit, not just within the tolerance.
            if (a == 0.0f) {
                float x = 4.25f, y = -1.5f;
                IrisStretchPoint(x, y, phi, a);
                EXPECT_EQ(x, 4.25f);
                EXPECT_EQ(y, -1.5f);
            }
        }
    }
}

TEST(IrisContour, ScalingDoublesRadiiAndCentreAndKeepsAnglesAndStretch) {
    IrisDetection d = MakeDetection(50.0f, 40.0f, 12.0f, 35.0f, 0.3f, 0.2f);
    d.Inner.S[2] = 1.5f;
    d.Outer.C[0] = -2.0f;
    d.Outer.S[15] = 0.25f;
    // Scaling works in place, so the unscaled values are copied first.
    const IrisDetection original = d;
    IrisScaleDetection(2.0f, &d);
    EXPECT_EQ(d.CenterX, 100.0f);
    EXPECT_EQ(d.CenterY, 80.0f);
    EXPECT_EQ(d.StretchAngle, original.StretchAngle);
    EXPECT_EQ(d.StretchAmount, original.StretchAmount);
    for (int i = 0; i < 32; ++i) {
        const float theta = 2.0f * kPi * float(i) / 32.0f;
        EXPECT_FLOAT_EQ(IrisContourRadius(&d.Inner, theta), 2.0f * IrisContourRadius(&original.Inner, theta));
        EXPECT_FLOAT_EQ(IrisContourRadius(&d.Outer, theta), 2.0f * IrisContourRadius(&original.Outer, theta));
        float x0, y0, x1, y1;
        IrisContourPoint(&original, 1, theta, &x0, &y0);
        IrisContourPoint(&d, 1, theta, &x1, &y1);
        // Offsets from the centre are compared, because the stretch is linear about it: doubling
        // the radii doubles the stretched offset too.
        EXPECT_NEAR(x1 - d.CenterX, 2.0f * (x0 - original.CenterX), 1e-3f);
        EXPECT_NEAR(y1 - d.CenterY, 2.0f * (y0 - original.CenterY), 1e-3f);
    }
}

TEST(IrisContour, PolarPositionInvertsTheContourPoint) {
    IrisDetection d = MakeDetection(120.0f, 90.0f, 25.0f, 70.0f, 0.9f, 0.35f);
    d.Outer.C[1] = 3.0f;
    for (int i = 0; i < 16; ++i) {
        // The half step keeps the angles off ±π, where the same direction has two values; they run
        // from -15π/16 to 15π/16.
        const float theta = -kPi + 2.0f * kPi * (float(i) + 0.5f) / 16.0f;
        float x, y, t, r;
        IrisContourPoint(&d, 1, theta, &x, &y);
        IrisDetectionPolar(&d, x, y, &t, &r);
        // The angle returned is the contour's own, before the stretch, so the stretch has to be
        // undone before the angle is taken.
        EXPECT_NEAR(t, theta, 1e-4f);
        EXPECT_NEAR(r, IrisContourRadius(&d.Outer, theta), 1e-3f);
    }
}

}  // namespace

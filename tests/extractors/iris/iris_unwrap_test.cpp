// Iris unwrapping: between two circles and between two contours, on images
// whose grey value encodes the distance or the direction from the centre, so
// that every strip sample tells where it was taken; noise for samples off the
// image or on masked pixels; the public entry point's checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <limits>
#include <vector>

#include "KEExtractor.h"
#include "iris_test_util.hpp"
#include "last_error.hpp"
#include "IrisUnwrap.hpp"

using namespace Vantor::Internal::Iris;

namespace {

using ktest::GrayImage;
using ktest::IsFailure;
using Bytes = std::vector<KByte>;

constexpr double kPi = 3.14159265358979323846;

// Grey value = distance from (cx, cy) scaled by `scale`, clipped to 255.
GrayImage DistanceImage(std::uint32_t w, std::uint32_t h, double cx, double cy, double scale = 1.0,
                        double stretchX = 1.0) {
    GrayImage image(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const double d = std::hypot((x - cx) / stretchX, y - cy) * scale;
            image.At(x, y) = KByte(std::min(255.0, std::floor(d + 0.5)));
        }
    return image;
}

// Grey value = direction from (cx, cy), counter-clockwise from the right as
// the image is seen, 0..360 degrees mapped onto 0..240.
GrayImage DirectionImage(std::uint32_t w, std::uint32_t h, double cx, double cy) {
    GrayImage image(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            double a = std::atan2(cy - y, x - cx) * 180.0 / kPi;
            if (a < 0) a += 360.0;
            image.At(x, y) = KByte(std::floor(a * 240.0 / 360.0 + 0.5));
        }
    return image;
}

// Difference of two directions in degrees, folded onto 0..180.
double AngleGap(double a, double b) {
    double d = std::fmod(std::fabs(a - b), 360.0);
    return d > 180.0 ? 360.0 - d : d;
}

struct Strip {
    Strip(int width, int height) : W(width), H(height), strip(std::size_t(width) * height, 77), noise(strip.size(), 77) {}
    KByte At(int c, int r) const { return strip[std::size_t(r) * W + c]; }
    KByte Noise(int c, int r) const { return noise[std::size_t(r) * W + c]; }
    int W, H;
    Bytes strip, noise;
};

// The circles method with the pupil about (200, 200) of radius 30 (a box of
// 61 x 60: (61 + 60) / 4 = 30, centre x + 61 / 2) and the iris of radius 100.
KResult Circles(const GrayImage &image, const GrayImage &mask, Strip &s, int irisX = 100, int irisY = 100) {
    return IrisNormalizeByCircles(image.Handle(), mask.Handle(), 170, 170, 61, 60, irisX, irisY, 200, 200, s.W, s.H,
                                  s.strip.data(), s.noise.data());
}

IrisDetection Rings(float cx, float cy, float inner, float outer, float phi = 0.0f, float a = 0.0f) {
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

TEST(IrisUnwrapCircles, BandsLieBetweenTheCirclesWithHeightPlusOneSteps) {
    const GrayImage image = DistanceImage(400, 400, 200, 200);
    const GrayImage mask(400, 400, 0);
    Strip s(256, 32);
    ASSERT_EQ(Circles(image, mask, s), 0);
    for (int r = 0; r < s.H; ++r) {
        const double expected = 30.0 + (r + 1) * 70.0 / 33.0;  // band 31 at about 97.9
        for (int c = 0; c < s.W; ++c) {
            ASSERT_EQ(s.Noise(c, r), 0);
            // Rounded grey values, interpolated, truncated: within 1.5.
            ASSERT_NEAR(s.At(c, r), expected, 1.5) << "column " << c << " band " << r;
        }
    }
}

TEST(IrisUnwrapCircles, ColumnsRunClockwiseFromJustAboveTheLeft) {
    const GrayImage image = DirectionImage(400, 400, 200, 200);
    const GrayImage mask(400, 400, 0);
    for (int W : {256, 66, 70}) {
        Strip s(W, 32);
        // Width 70 puts one ray exactly on the vertical; it is sampled like
        // the others.
        ASSERT_EQ(Circles(image, mask, s), 0) << W;
        for (int c = 0; c < W; ++c) {
            double look = 180.0 - (c + 0.5) * 360.0 / W;
            if (look < 0) look += 360.0;
            if (AngleGap(look, 0.0) < 8.0) continue;  // the grey values wrap there
            const double seen = s.At(c, 16) * 360.0 / 240.0;
            EXPECT_LT(AngleGap(seen, look), 3.0) << "width " << W << " column " << c;
        }
    }
}

TEST(IrisUnwrapCircles, OffCentreIrisStretchesTheRays) {
    // The iris centre 20 pixels right of the pupil's: rays to the right are
    // shorter than rays to the left.
    const GrayImage image = DistanceImage(400, 400, 200, 200);
    const GrayImage mask(400, 400, 0);
    Strip s(256, 32);
    ASSERT_EQ(Circles(image, mask, s, 120, 100), 0);
    const int right = 128, left = 0;  // looking along about 0 and 180 degrees
    EXPECT_NEAR(s.At(right, 31), 30.0 + 32.0 * (120.0 - 30.0) / 33.0, 1.5);
    EXPECT_NEAR(s.At(left, 31), 30.0 + 32.0 * (80.0 - 30.0) / 33.0, 1.5);
}

TEST(IrisUnwrapCircles, SamplesOffTheImageOrOnMaskedPixelsAreNoise) {
    // The iris circle reaches 40 pixels past the left border.
    const GrayImage image = DistanceImage(300, 400, 60, 200);
    GrayImage mask(300, 400, 0);
    for (std::uint32_t y = 0; y < 400; ++y)
        for (std::uint32_t x = 100; x < 300; ++x) mask.At(x, y) = y < 180 ? 1 : 0;  // upper right quadrant
    Strip s(256, 32);
    ASSERT_EQ(IrisNormalizeByCircles(image.Handle(), mask.Handle(), 30, 170, 60, 60, -40, 100, 200, 200, s.W, s.H,
                                     s.strip.data(), s.noise.data()),
              0);
    int noisy = 0, clean = 0;
    for (int c = 0; c < s.W; ++c)
        for (int r = 0; r < s.H; ++r) {
            if (s.Noise(c, r)) {
                ASSERT_EQ(s.Noise(c, r), 255);
                ASSERT_EQ(s.At(c, r), 0);
                ++noisy;
            } else {
                ++clean;
            }
        }
    EXPECT_GT(noisy, 0);
    EXPECT_GT(clean, noisy);
    // Column 0 looks left (off the image in its outer bands); column 64
    // looks up into the mask's rows only near the pupil; column 192 looks
    // down, inside the image and unmasked.
    EXPECT_EQ(s.Noise(0, 31), 255);
    EXPECT_EQ(s.Noise(0, 0), 0);
    for (int r = 0; r < s.H; ++r) EXPECT_EQ(s.Noise(192, r), 0);
    EXPECT_EQ(s.Noise(100, 31), 255);  // up and to the right: masked
}

TEST(IrisUnwrapCircles, AMissingMaskMasksNothingAndAPupilCentreOutsideTheIrisIsRefused) {
    const GrayImage image(200, 200, 50);
    const GrayImage mask(200, 200, 0);
    Strip s(256, 32);
    // No mask image unwraps exactly as an all-zero one.
    Strip unmasked(256, 32);
    ASSERT_EQ(IrisNormalizeByCircles(image.Handle(), nullptr, 70, 70, 60, 60, 50, 50, 100, 100, unmasked.W,
                                     unmasked.H, unmasked.strip.data(), unmasked.noise.data()),
              0);
    ASSERT_EQ(IrisNormalizeByCircles(image.Handle(), mask.Handle(), 70, 70, 60, 60, 50, 50, 100, 100, s.W, s.H,
                                     s.strip.data(), s.noise.data()),
              0);
    EXPECT_EQ(unmasked.strip, s.strip);
    EXPECT_EQ(unmasked.noise, s.noise);
    // Pupil centre (100, 100), iris circle about (160, 100) of radius 40: no
    // ray from the pupil centre meets it all round.
    EXPECT_EQ(IrisNormalizeByCircles(image.Handle(), mask.Handle(), 70, 70, 60, 60, 120, 60, 80, 80, s.W, s.H,
                                     s.strip.data(), s.noise.data()),
              KE_Argument);
}

// The columns of a pixel's direction: the cheap angle decides only where
// atan2f would give the same columns. Random directions of every scale and
// sign, directions a hair to either side of every column edge and half
// column, the axes, signed zeros, and values that are not finite.
TEST(IrisUnwrapContours, AngleColumnsAreThoseOfAtan2f) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    auto expectSame = [](float ux, float uy, int W) {
        KInt32 a = -1, b = -1, refA = -2, refB = -2;
        IrisAngleColumns(ux, uy, W, &a, &b);
        IrisAngleColumnsByAtan2(ux, uy, W, &refA, &refB);
        ASSERT_EQ(a, refA) << ux << " " << uy << " W " << W;
        ASSERT_EQ(b, refB) << ux << " " << uy << " W " << W;
    };
    for (int W : {1, 2, 7, 64, 256, 360, 512, 1024, 4096}) {
        for (int i = 0; i < 200000; ++i) {
            const float scale = std::ldexp(1.0f, int(rng() % 40) - 20);
            expectSame(unit(rng) * scale, unit(rng) * scale, W);
        }
        // Every edge of a half column, and slightly to either side.
        for (int j = 0; j <= 4 * W && j <= 8192; ++j) {
            const double edge = 2.0 * 3.14159265358979323846 * (double(j) / (2.0 * W) - 1.0);
            for (double nudge : {0.0, 1e-7, -1e-7, 3e-6, -3e-6, 2e-5, -2e-5, 1e-4, -1e-4}) {
                const double angle = edge + nudge;
                for (float radius : {1.0f, 37.5f, 300.0f}) {
                    const float ux = float(radius * std::cos(angle)), uy = -float(radius * std::sin(angle));
                    expectSame(ux, uy, W);
                }
            }
        }
        const float inf = std::numeric_limits<float>::infinity();
        for (float ux : {0.0f, -0.0f, 1.0f, -1.0f, 5.0f, inf, -inf, 1e-38f})
            for (float uy : {0.0f, -0.0f, 1.0f, -1.0f, 1e-30f, -1e-30f, inf, -inf, 3e38f}) expectSame(ux, uy, W);
    }
    // A direction that is not a number goes to atan2f's rule without harm.
    KInt32 a = -1, b = -1;
    IrisAngleColumns(std::numeric_limits<float>::quiet_NaN(), 1.0f, 64, &a, &b);
}

TEST(IrisUnwrapContours, ColumnsTurnCounterClockwiseFromTheRight) {
    const GrayImage image = DirectionImage(400, 400, 200, 200);
    const IrisDetection d = Rings(200.0f, 200.0f, 30.0f, 100.0f);
    Strip s(256, 32);
    ASSERT_EQ(IrisNormalizeByContours(image.Handle(), nullptr, &d, s.W, s.H, s.strip.data(), s.noise.data()), 0);
    for (int c = 0; c < s.W; ++c) {
        const double look = c * 360.0 / s.W;
        if (AngleGap(look, 0.0) < 8.0) continue;
        EXPECT_LT(AngleGap(s.At(c, 16) * 360.0 / 240.0, look), 3.0) << "column " << c;
    }
    EXPECT_NEAR(s.At(64, 16) * 360.0 / 240.0, 90.0, 2.0);  // column 64 of 256 looks up
}

TEST(IrisUnwrapContours, BandsSpanTheRingFromInnerToOuter) {
    // A dense ring (every cell reached by pixels) and a sparse one (many
    // cells reached by none, sampled directly) give the same geometry.
    struct Case {
        float inner, outer;
        int W, H;
    };
    for (const Case &k : {Case{30.0f, 100.0f, 256, 32}, Case{5.0f, 12.0f, 1024, 64}}) {
        const double scale = 200.0 / (k.outer * 1.3);
        const GrayImage image = DistanceImage(300, 300, 150, 150, scale);
        const IrisDetection d = Rings(150.0f, 150.0f, k.inner, k.outer);
        Strip s(k.W, k.H);
        ASSERT_EQ(IrisNormalizeByContours(image.Handle(), nullptr, &d, s.W, s.H, s.strip.data(), s.noise.data()), 0);
        for (int r = 0; r < s.H; ++r) {
            // Pixels splat into the two nearest bands; direct samples sit at
            // (r + 1) / (H + 1) of the ring. Either way about r / (H - 1).
            const double expected = (k.inner + r * (k.outer - k.inner) / (s.H - 1)) * scale;
            const double slack = 1.5 + 1.5 * (k.outer - k.inner) / (s.H - 1) * scale;
            for (int c = 0; c < s.W; c += 7) {
                ASSERT_EQ(s.Noise(c, r), 0);
                ASSERT_NEAR(s.At(c, r), expected, slack) << k.inner << " column " << c << " band " << r;
            }
        }
    }
}

TEST(IrisUnwrapContours, StretchedRingIsUndoneBeforeTheBands) {
    // The ring stretched by 1.5 along x: in the stretched image the grey
    // value is the unstretched distance, so every band reads as in a circle.
    const GrayImage image = DistanceImage(400, 300, 200, 150, 1.0, 1.5);
    const IrisDetection d = Rings(200.0f, 150.0f, 30.0f, 90.0f, 0.0f, 0.5f);
    Strip s(256, 32);
    ASSERT_EQ(IrisNormalizeByContours(image.Handle(), nullptr, &d, s.W, s.H, s.strip.data(), s.noise.data()), 0);
    for (int r = 0; r < s.H; r += 3)
        for (int c = 0; c < s.W; c += 5) ASSERT_NEAR(s.At(c, r), 30.0 + r * 60.0 / 31.0, 2.5) << c << "," << r;
}

TEST(IrisUnwrapContours, MaskedPixelsAndTheImageBorderMakeNoise) {
    const GrayImage image = DistanceImage(250, 300, 60, 150);
    GrayImage mask(250, 300, 0);
    for (std::uint32_t y = 140; y < 160; ++y)
        for (std::uint32_t x = 100; x < 160; ++x) mask.At(x, y) = 255;  // across the ring, to the right
    const IrisDetection d = Rings(60.0f, 150.0f, 20.0f, 90.0f);  // reaches 30 pixels past the left border
    Strip s(256, 32);
    ASSERT_EQ(IrisNormalizeByContours(image.Handle(), mask.Handle(), &d, s.W, s.H, s.strip.data(), s.noise.data()), 0);
    EXPECT_EQ(s.Noise(0, 16), 255);    // right, on the mask
    EXPECT_EQ(s.At(0, 16), 0);
    EXPECT_EQ(s.Noise(128, 31), 255);  // left, past the border
    EXPECT_EQ(s.Noise(128, 0), 0);     // left, near the pupil: inside
    EXPECT_EQ(s.Noise(64, 16), 0);     // up
}

struct ExtractorHandle {
    ExtractorHandle() { EXPECT_EQ(KEExtractorCreate(&h), 0); }
    ~ExtractorHandle() { KObjectFree(h); }
    HKObject h = nullptr;
};

struct RecordHandle {
    RecordHandle() { EXPECT_EQ(KERecordCreate(400, 400, 0, &h), 0); }
    ~RecordHandle() { KObjectFree(h); }
    KERecord *operator->() const { return reinterpret_cast<KERecord *>(h); }
    HKObject h = nullptr;
};

TEST(KEExtractorUnwrapIris, ChecksItsArgumentsAndTheRecordsBoundaries) {
    ExtractorHandle e;
    RecordHandle record;
    const GrayImage image = DistanceImage(400, 400, 200, 200);
    const GrayImage mask(400, 400, 0), smallMask(300, 400, 0);
    Strip s(256, 32);
    KByte *strip = s.strip.data(), *noise = s.noise.data();

    EXPECT_TRUE(IsFailure(KEExtractorUnwrapIris(nullptr, image.Handle(), nullptr, record.h, strip, noise),
                          KE_ArgumentNull, L"hExtractor is NULL", L"hExtractor"));
    EXPECT_TRUE(IsFailure(KEExtractorUnwrapIris(record.h, image.Handle(), nullptr, record.h, strip, noise),
                          KE_Argument, L"hExtractor type is not the one that is expected", L"hExtractor"));
    EXPECT_TRUE(IsFailure(KEExtractorUnwrapIris(e.h, nullptr, nullptr, record.h, strip, noise), KE_ArgumentNull,
                          L"hImage is NULL", L"hImage"));
    EXPECT_TRUE(IsFailure(KEExtractorUnwrapIris(e.h, image.Handle(), e.h, record.h, strip, noise), KE_Argument,
                          L"hImageMask type is not the one that is expected", L"hImageMask"));
    EXPECT_TRUE(IsFailure(KEExtractorUnwrapIris(e.h, image.Handle(), smallMask.Handle(), record.h, strip, noise),
                          KE_Argument, L"The specified hImageMask size differs from hImage size"));
    EXPECT_TRUE(IsFailure(KEExtractorUnwrapIris(e.h, image.Handle(), nullptr, nullptr, strip, noise),
                          KE_ArgumentNull, L"Argument is NULL"));
    EXPECT_TRUE(IsFailure(KEExtractorUnwrapIris(e.h, image.Handle(), nullptr, record.h, nullptr, noise),
                          KE_ArgumentNull, L"arStrip is NULL", L"arStrip"));
    // A fresh record has no boundaries to unwrap between.
    EXPECT_EQ(KEExtractorUnwrapIris(e.h, image.Handle(), mask.Handle(), record.h, strip, noise),
              KE_InvalidOperation);

    // Contours (the default) from the record's detection.
    record->DetectionFound = KTrue;
    record->Detection = Rings(200.0f, 200.0f, 30.0f, 100.0f);
    ASSERT_EQ(KEExtractorUnwrapIris(e.h, image.Handle(), nullptr, record.h, strip, noise), 0);
    EXPECT_NEAR(s.At(10, 0), 30.0, 1.5);
    EXPECT_NEAR(s.At(10, 31), 100.0, 1.5);

    // Circles from the boxes, with the extractor's strip size.
    const KBool off = KFalse;
    ASSERT_EQ(KObjectSetParameterW(e.h, KEEP_USE_SNAKES, &off), 0);
    const KInt32 width = 128;
    ASSERT_EQ(KObjectSetParameterW(e.h, KEEP_WIDTH, &width), 0);
    record->PupilBox = KEBoundaryBox{KTrue, 170, 170, 60, 60};
    record->IrisBox = KEBoundaryBox{KTrue, 100, 100, 200, 200};
    Strip narrow(128, 32);
    ASSERT_EQ(KEExtractorUnwrapIris(e.h, image.Handle(), mask.Handle(), record.h, narrow.strip.data(),
                                    narrow.noise.data()),
              0);
    EXPECT_NEAR(narrow.At(5, 31), 30.0 + 32.0 * 70.0 / 33.0, 1.5);
    // Without a mask image the circles method masks nothing, as with an
    // all-zero mask.
    Strip unmasked(128, 32);
    ASSERT_EQ(KEExtractorUnwrapIris(e.h, image.Handle(), nullptr, record.h, unmasked.strip.data(),
                                    unmasked.noise.data()),
              0);
    ASSERT_EQ(KEExtractorUnwrapIris(e.h, image.Handle(), mask.Handle(), record.h, narrow.strip.data(),
                                    narrow.noise.data()),
              0);
    EXPECT_EQ(unmasked.strip, narrow.strip);
    EXPECT_EQ(unmasked.noise, narrow.noise);
}

}  // namespace

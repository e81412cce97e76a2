// The eye engine's edge map: box mean, dilation, convolution, gradient, gamma
// normalisation, non-maximum suppression, hysteresis and the two prunings on
// small hand-made images, and the whole chain on synthetic eyes.
#include <gtest/gtest.h>

#include "KError.h"
#include "iris_test_util.hpp"
#include "IrisEdgeMap.hpp"
#include "IrisEngine.hpp"
#include "synthetic_eye.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using namespace Vantor::Internal::Iris;

namespace {

using ktest::FloatMap;
using ktest::GradientMaps;
using ktest::GrayImage;

FloatMap RandomMap(std::uint32_t w, std::uint32_t h, unsigned seed) {
    FloatMap m(w, h);
    std::mt19937 rng(seed);
    for (float &v : m.v) v = float(rng() % 1000) / 7.0f;
    return m;
}

// The engine's rounding gives std::round's value everywhere: halves,
// neighbours of halves, every scale, both signs, and the values it passes on.
TEST(IrisRound, IsStdRound) {
    std::mt19937_64 rng(17);
    std::vector<double> values = {0.0, -0.0, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 0.49999999999999994, -0.49999999999999994,
                                  4503599627370495.5, -4503599627370495.5, 4503599627370496.0, 1e300, -1e300,
                                  std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (int i = 0; i < 200000; ++i) {
        const double scale = std::ldexp(1.0, int(rng() % 70) - 10);
        const double v = (double(rng() % 2000001) / 1000000.0 - 1.0) * scale;
        values.push_back(v);
        values.push_back(std::floor(v) + 0.5);
        values.push_back(std::nextafter(std::floor(v) + 0.5, 0.0));
        values.push_back(std::nextafter(std::floor(v) + 0.5, 1e308));
    }
    for (double v : values) ASSERT_EQ(IrisRound(v), std::round(v)) << v;
    EXPECT_TRUE(std::isnan(IrisRound(std::numeric_limits<double>::quiet_NaN())));
}

// ---- box mean and dilation --------------------------------------------------

TEST(IrisBoxMean, MatchesTheClippedWindowMean) {
    struct Case {
        std::uint32_t w, h;
        int r;
    } cases[] = {{9, 7, 0}, {9, 7, 1}, {13, 11, 2}, {6, 5, 4}, {1, 8, 2}, {20, 3, 5}};
    for (const Case &c : cases) {
        const FloatMap src = RandomMap(c.w, c.h, c.w * 31 + c.r);
        FloatMap dst(c.w, c.h, -1.0f);
        ASSERT_EQ(IrisBoxMean(c.w, c.h, src.Data(), dst.Data(), c.r), 0);
        for (int y = 0; y < int(c.h); ++y)
            for (int x = 0; x < int(c.w); ++x) {
                double sum = 0;
                int n = 0;
                for (int yy = std::max(0, y - c.r); yy <= std::min(int(c.h) - 1, y + c.r); ++yy)
                    for (int xx = std::max(0, x - c.r); xx <= std::min(int(c.w) - 1, x + c.r); ++xx, ++n)
                        sum += src.At(xx, yy);
                EXPECT_NEAR(dst.At(x, y), sum / n, 1e-3) << c.w << "x" << c.h << " r" << c.r << " at " << x << "," << y;
            }
    }
}

// The convolution rows: the AVX pass gives the floats of the plain loops
// (each sum from 0, taps in order), along a row and down the columns, and so
// does the whole 2-D convolution.
TEST(IrisWeightedRow, AvxPassGivesTheSameFloats) {
    std::mt19937 rng(9);
    std::vector<float> map(64 * 40);
    for (float &v : map) v = float(rng() % 100000) / 7.0f * (rng() % 3 == 0 ? 1e-3f : 1.0f);
    for (int length : {1, 3, 7, 13, 25})
        for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 17u, 30u})
            for (std::ptrdiff_t step : {std::ptrdiff_t(1), std::ptrdiff_t(64)}) {
                std::vector<float> kernel(static_cast<std::size_t>(length));
                for (float &k : kernel) k = float(rng() % 1000) / 997.0f;
                std::vector<float> narrow(n + 1, -1.0f), wide(n + 1, -2.0f);
                const bool previous = IrisBoxMeanAllowAvx(false);
                IrisWeightedRow(narrow.data(), map.data(), step, kernel.data(), length, n);
                IrisBoxMeanAllowAvx(true);
                IrisWeightedRow(wide.data(), map.data(), step, kernel.data(), length, n);
                IrisBoxMeanAllowAvx(previous);
                EXPECT_EQ(std::memcmp(narrow.data(), wide.data(), n * sizeof(float)), 0) << length << " " << n;
                EXPECT_EQ(wide[n], -2.0f);  // nothing written past n
                for (std::size_t x = 0; x < n; ++x) {
                    float sum = 0.0f;
                    for (int t = 0; t < length; ++t) sum += kernel[std::size_t(t)] * map[x + std::size_t(t * step)];
                    ASSERT_EQ(std::memcmp(&sum, &narrow[x], sizeof(float)), 0) << length << " " << n << " " << x;
                }
            }
    GrayImage image(45, 33);
    for (std::uint32_t y = 0; y < 33; ++y)
        for (std::uint32_t x = 0; x < 45; ++x) image.At(x, y) = std::uint8_t(rng());
    const float kernel[7] = {0.01f, 0.08f, 0.2f, 0.42f, 0.2f, 0.08f, 0.01f};
    FloatMap narrow(45, 33), wide(45, 33);
    const bool previous = IrisBoxMeanAllowAvx(false);
    ASSERT_EQ(IrisConvolveKernel2D(narrow.Data(), image.Handle(), kernel, 7), 0);
    IrisBoxMeanAllowAvx(true);
    ASSERT_EQ(IrisConvolveKernel2D(wide.Data(), image.Handle(), kernel, 7), 0);
    IrisBoxMeanAllowAvx(previous);
    EXPECT_EQ(std::memcmp(narrow.Data(), wide.Data(), narrow.v.size() * sizeof(float)), 0);

    // A border row clipped vertically, from floats: the plain sums where the
    // vector pass did them, nothing past the end.
    for (long half : {1L, 3L, 6L})
        for (long i0 = -half; i0 <= 0; ++i0) {
            const long i1 = half + i0 / 2;
            std::vector<float> taps(std::size_t(2 * half + 1));
            for (float &k : taps) k = float(rng() % 1000 + 1) / 1009.0f;
            float weights = 0.0f;
            for (long i = i0; i <= i1; ++i)
                for (long j = -half; j <= half; ++j) weights += taps[std::size_t(i + half)] * taps[std::size_t(j + half)];
            std::vector<float> out(64, -3.0f);
            const long end = 64 - half - 3;
            const long done = IrisClippedRowFloats(out.data(), map.data(), 64, taps.data(), half, i0, i1, weights, half, end);
            EXPECT_LE(done, end);
            for (long x = half; x < 64; ++x) {
                if (x >= done) {
                    EXPECT_EQ(out[std::size_t(x)], -3.0f);
                    continue;
                }
                float sum = 0.0f;
                for (long i = i0; i <= i1; ++i)
                    for (long j = -half; j <= half; ++j)
                        sum += taps[std::size_t(i + half)] * taps[std::size_t(j + half)] *
                               map[std::size_t((i - i0) * 64 + x + j)];
                sum /= weights;
                ASSERT_EQ(std::memcmp(&sum, &out[std::size_t(x)], sizeof(float)), 0) << half << " " << i0 << " " << x;
            }
        }
}

TEST(IrisBoxMean, KeepsAConstantMapConstantUpToTheBorders) {
    for (float value : {0.0f, 0.1f, 37.25f, 255.0f}) {
        FloatMap src(17, 12, value), dst(17, 12);
        ASSERT_EQ(IrisBoxMean(17, 12, src.Data(), dst.Data(), 2), 0);
        for (float v : dst.v) EXPECT_FLOAT_EQ(v, value);
    }
}

// The AVX passes (where the processor has AVX) give the very floats of the
// others, on every width around their four-column steps and any radius.
TEST(IrisBoxMean, AvxPassesGiveTheSameFloats) {
    std::mt19937 rng(5);
    for (std::uint32_t w : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 31u, 64u, 161u})
        for (std::uint32_t h : {1u, 3u, 4u, 6u, 13u})
            for (int r : {0, 1, 2, 3, 7}) {
                FloatMap src(w, h);
                // Wide-ranging values, so that the order of the sums shows.
                for (float &v : src.v) v = float(rng() % 100000) / 3.0f * (rng() % 4 == 0 ? 1e-4f : 1.0f);
                FloatMap narrow(w, h), wide(w, h);
                const bool previous = IrisBoxMeanAllowAvx(false);
                ASSERT_EQ(IrisBoxMean(w, h, src.Data(), narrow.Data(), r), 0);
                IrisBoxMeanAllowAvx(true);
                ASSERT_EQ(IrisBoxMean(w, h, src.Data(), wide.Data(), r), 0);
                IrisBoxMeanAllowAvx(previous);
                ASSERT_EQ(std::memcmp(narrow.Data(), wide.Data(), narrow.v.size() * sizeof(float)), 0)
                    << w << "x" << h << " r" << r;
            }
}

TEST(IrisBoxMean, RefusesBadArguments) {
    FloatMap m(4, 4);
    EXPECT_EQ(IrisBoxMean(4, 4, nullptr, m.Data(), 1), KE_ArgumentNull);
    EXPECT_EQ(IrisBoxMean(4, 4, m.Data(), m.Data(), 1), KE_Argument);
    EXPECT_EQ(IrisBoxMean(4, 4, m.Data(), FloatMap(4, 4).Data(), -1), KE_Argument);
}

TEST(IrisDilate, GrowsEachSetPixelIntoASquareClippedAtTheBorders) {
    struct Case {
        int x, y;
    } cases[] = {{5, 4}, {0, 0}, {9, 1}};
    for (const Case &c : cases) {
        std::vector<KByte> map(10 * 8, 0);
        map[c.y * 10 + c.x] = 1;
        ASSERT_EQ(IrisDilate(10, 8, map.data(), 2), 0);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 10; ++x) {
                const bool inside = std::abs(x - c.x) <= 2 && std::abs(y - c.y) <= 2;
                EXPECT_EQ(map[y * 10 + x], inside ? 255 : 0) << x << "," << y;
            }
    }
}

TEST(IrisDilate, MatchesTheWindowTestOnRandomMaps) {
    // Small windows (row ORs) and large ones (column counts), also wider
    // than the map.
    std::mt19937 rng(3);
    struct Size {
        int w, h;
    } sizes[] = {{23, 19}, {40, 7}, {5, 31}};
    for (const Size &size : sizes)
        for (int r : {0, 1, 2, 3, 8, 9, 12, 40}) {
            const int w = size.w, h = size.h;
            std::vector<KByte> map(std::size_t(w) * h);
            for (KByte &b : map) b = rng() % 29 == 0 ? KByte(1 + rng() % 200) : 0;
            std::vector<KByte> out = map;
            ASSERT_EQ(IrisDilate(KUInt32(w), KUInt32(h), out.data(), r), 0);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    bool any = false;
                    for (int yy = std::max(0, y - r); yy <= std::min(h - 1, y + r); ++yy)
                        for (int xx = std::max(0, x - r); xx <= std::min(w - 1, x + r); ++xx)
                            any |= map[std::size_t(yy) * w + xx] != 0;
                    ASSERT_EQ(out[std::size_t(y) * w + x], any ? 255 : 0) << "r " << r << " at " << x << "," << y;
                }
        }
}

// ---- convolution and gradient ---------------------------------------------

TEST(IrisConvolveKernel2D, IsTheNormalisedWindowSumAtBordersAndThePlainSumInside) {
    GrayImage image(15, 11, 0, 16);  // a padded stride
    std::mt19937 rng(5);
    for (std::uint32_t y = 0; y < 11; ++y)
        for (std::uint32_t x = 0; x < 15; ++x) image.At(x, y) = KByte(rng() % 256);
    const float kernel[5] = {0.1f, 0.2f, 0.4f, 0.2f, 0.1f};
    FloatMap out(15, 11);
    ASSERT_EQ(IrisConvolveKernel2D(out.Data(), image.Handle(), kernel, 5), 0);
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 15; ++x) {
            double sum = 0, weights = 0;
            for (int i = -2; i <= 2; ++i)
                for (int j = -2; j <= 2; ++j) {
                    if (y + i < 0 || y + i >= 11 || x + j < 0 || x + j >= 15) continue;
                    sum += double(kernel[i + 2]) * kernel[j + 2] * image.At(x + j, y + i);
                    weights += double(kernel[i + 2]) * kernel[j + 2];
                }
            EXPECT_NEAR(out.At(x, y), sum / weights, 5e-3) << x << "," << y;
        }
    EXPECT_EQ(IrisConvolveKernel2D(out.Data(), image.Handle(), kernel, 4), KE_Argument);
    EXPECT_EQ(IrisConvolveKernel2D(out.Data(), image.Handle(), nullptr, 5), KE_ArgumentNull);
}

TEST(IrisComputeGradient, ConstantImageHasNoGradient) {
    // Exactly none with the box-mean smoothing of sigma 5; the Gaussian's
    // border normalisation leaves single-precision rounding.
    for (float sigma : {5.0f, 1.0f}) {
        GrayImage image(40, 30, 133);
        GradientMaps m(40, 30);
        ASSERT_EQ(IrisComputeGradient(image.Handle(), sigma, m.smoothed.Data(), m.magnitude.Data(),
                                      m.direction.Data(), m.gx.Data(), m.rawAngle.Data()),
                  0);
        for (float v : m.smoothed.v) EXPECT_NEAR(v, 133.0f, 1e-3f);
        for (float v : m.magnitude.v) EXPECT_NEAR(v, 0.0f, sigma == 5.0f ? 0.0f : 1e-3f);
    }
}

// A straight, slightly soft step edge through the pixel (c, c) at the image
// centre with the bright side in the given direction (degrees,
// counter-clockwise as seen).
GrayImage StepImage(std::uint32_t size, double degrees) {
    GrayImage image(size, size);
    const double a = degrees * 3.14159265358979 / 180.0, c = (size - 1) / 2.0;
    for (std::uint32_t y = 0; y < size; ++y)
        for (std::uint32_t x = 0; x < size; ++x) {
            const double along = (double(x) - c) * std::cos(a) - (double(y) - c) * std::sin(a);
            image.At(x, y) = std::uint8_t(std::lround(125.0 + 75.0 * std::tanh(along / 1.5)));
        }
    return image;
}

TEST(IrisComputeGradient, StepEdgesGiveTheirDirectionAndSide) {
    struct Case {
        double brightSide;  // degrees
        float direction;    // folded
        float rawAngle;     // radians
    } cases[] = {{0, 0, 0}, {30, 30, 0.523599f}, {135, 135, 2.356194f}, {-45, 135, -0.785398f},
                 {-120, 60, -2.094395f}};
    for (const Case &c : cases) {
        for (float sigma : {5.0f, 1.5f}) {
            GrayImage image = StepImage(61, c.brightSide);
            GradientMaps m(61, 61);
            ASSERT_EQ(IrisComputeGradient(image.Handle(), sigma, m.smoothed.Data(), m.magnitude.Data(),
                                          m.direction.Data(), m.gx.Data(), m.rawAngle.Data()),
                      0);
            // The centre lies on the edge: the gradient is strongest there and
            // points to the bright side.
            const double a = c.brightSide * 3.14159265 / 180;
            const std::uint32_t bx = std::uint32_t(30 + std::lround(12 * std::cos(a)));
            const std::uint32_t by = std::uint32_t(30 - std::lround(12 * std::sin(a)));
            EXPECT_GT(m.magnitude.At(30, 30), 4 * m.magnitude.At(bx, by)) << c.brightSide;
            EXPECT_NEAR(m.direction.At(30, 30), c.direction, 1.0f) << c.brightSide << " sigma " << sigma;
            EXPECT_NEAR(m.rawAngle.At(30, 30), c.rawAngle, 0.02f) << c.brightSide << " sigma " << sigma;
            EXPECT_EQ(m.gx.At(30, 30) > 0, std::cos(a) > 0);
            // Outputs stay 0 on the one-pixel border.
            for (std::uint32_t i = 0; i < 61; ++i) {
                EXPECT_EQ(m.magnitude.At(i, 0), 0.0f);
                EXPECT_EQ(m.magnitude.At(0, i), 0.0f);
                EXPECT_EQ(m.magnitude.At(i, 60), 0.0f);
                EXPECT_EQ(m.magnitude.At(60, i), 0.0f);
            }
        }
    }
}

TEST(IrisComputeGradient, HorizontalEdgeHasZeroMagnitudeBecauseGxIsZero) {
    // Everywhere with the box-mean smoothing of sigma 5; with a Gaussian
    // kernel wherever the smoothing is separable (at least the kernel radius
    // 5 plus one from the left and right borders): the border normalisation
    // leaves single-precision rounding in gx, and then the vertical
    // derivative shows in the magnitude.
    for (float sigma : {5.0f, 1.5f}) {
        GrayImage image(40, 40);
        for (std::uint32_t y = 0; y < 40; ++y)
            for (std::uint32_t x = 0; x < 40; ++x) image.At(x, y) = y < 20 ? 200 : 50;  // bright at the top
        GradientMaps m(40, 40);
        ASSERT_EQ(IrisComputeGradient(image.Handle(), sigma, m.smoothed.Data(), m.magnitude.Data(),
                                      m.direction.Data(), m.gx.Data(), m.rawAngle.Data()),
                  0);
        EXPECT_GT(m.smoothed.At(20, 15) - m.smoothed.At(20, 24), 10.0f);
        const std::uint32_t margin = sigma == 5.0f ? 0 : 6;
        for (std::uint32_t y = 0; y < 40; ++y)
            for (std::uint32_t x = margin; x < 40 - margin; ++x) {
                EXPECT_EQ(m.magnitude.At(x, y), 0.0f) << x << "," << y << " sigma " << sigma;
                EXPECT_EQ(m.direction.At(x, y), 0.0f) << x << "," << y << " sigma " << sigma;
            }
    }
}

TEST(IrisComputeGradient, OptionalMapsMayBeNullAndRequiredOnesMayNot) {
    GrayImage image = StepImage(21, 0);
    GradientMaps m(21, 21);
    EXPECT_EQ(IrisComputeGradient(image.Handle(), 1.0f, m.smoothed.Data(), m.magnitude.Data(), m.direction.Data(),
                                  nullptr, nullptr),
              0);
    EXPECT_GT(m.magnitude.At(10, 10), 0.0f);
    EXPECT_EQ(IrisComputeGradient(nullptr, 1.0f, m.smoothed.Data(), m.magnitude.Data(), m.direction.Data(), nullptr,
                                  nullptr),
              KE_ArgumentNull);
    EXPECT_EQ(KErrorGetCode(KErrorGetLast()), KE_ArgumentNull);
    EXPECT_EQ(IrisComputeGradient(image.Handle(), 1.0f, m.smoothed.Data(), nullptr, m.direction.Data(), nullptr,
                                  nullptr),
              KE_ArgumentNull);
    EXPECT_EQ(IrisComputeGradient(image.Handle(), 1.0f, m.smoothed.Data(), m.magnitude.Data(), nullptr, nullptr,
                                  nullptr),
              KE_ArgumentNull);
    EXPECT_EQ(IrisComputeGradient(image.Handle(), -1.0f, m.smoothed.Data(), m.magnitude.Data(), m.direction.Data(),
                                  nullptr, nullptr),
              KE_Argument);
    EXPECT_EQ(IrisComputeGradient(image.Handle(), NAN, m.smoothed.Data(), m.magnitude.Data(), m.direction.Data(),
                                  nullptr, nullptr),
              KE_Argument);
}

// ---- gamma, suppression, hysteresis ------------------------------------------

TEST(IrisGammaNormalize, MapsTheRangeOntoZeroToOneWithThePower) {
    GrayImage image(3, 2);
    FloatMap m(3, 2);
    m.v = {2.0f, 4.0f, 6.0f, 10.0f, 3.0f, 2.0f};
    ASSERT_EQ(IrisGammaNormalize(image.Handle(), m.Data(), 1.2f), 0);
    const double e = 1.0 / 1.2;
    const float expected[] = {0.0f, float(std::pow(0.25, e)), float(std::pow(0.5, e)), 1.0f,
                              float(std::pow(0.125, e)), 0.0f};
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(m.v[i], expected[i]) << i;

    FloatMap flat(3, 2, 4.5f);  // no edges: all 0
    ASSERT_EQ(IrisGammaNormalize(image.Handle(), flat.Data(), 1.2f), 0);
    for (float v : flat.v) EXPECT_EQ(v, 0.0f);
}

TEST(IrisSuppressNonMaxima, KeepsOnlyTheRidgeAcrossTheGradient) {
    // Magnitude profile across columns, constant down the rows, gradient along x.
    const float profile[9] = {0.1f, 0.2f, 0.3f, 0.6f, 0.9f, 0.6f, 0.3f, 0.2f, 0.1f};
    GrayImage image(9, 9, 77);
    FloatMap magnitude(9, 9), direction(9, 9, 0.2f);
    for (std::uint32_t y = 0; y < 9; ++y)
        for (std::uint32_t x = 0; x < 9; ++x) magnitude.At(x, y) = profile[x];
    ASSERT_EQ(IrisSuppressNonMaxima(image.Handle(), magnitude.Data(), direction.Data(), 1.3f), 0);
    for (std::uint32_t y = 0; y < 9; ++y)
        for (std::uint32_t x = 0; x < 9; ++x) {
            const bool inner = x >= 2 && x < 7 && y >= 2 && y < 7;
            const bool ridge = inner && x == 4;
            EXPECT_EQ(magnitude.At(x, y), ridge ? 0.9f : 0.0f) << x << "," << y;
            // Inner bytes hold the strength, border bytes (R = 2) are left alone.
            EXPECT_EQ(image.At(x, y), !inner ? 77 : (ridge ? int(255.0 * 0.9f) : 0)) << x << "," << y;
        }
}

TEST(IrisSuppressNonMaxima, SuppressesPlateausAndUsesTheDirectionOfEachPixel) {
    // A plateau of equal magnitude along the gradient keeps none of its pixels.
    GrayImage image(9, 9);
    FloatMap plateau(9, 9, 0.5f), across(9, 9, 0.0f);
    ASSERT_EQ(IrisSuppressNonMaxima(image.Handle(), plateau.Data(), across.Data(), 1.3f), 0);
    for (float v : plateau.v) EXPECT_EQ(v, 0.0f);

    // A ridge three pixels wide along the image diagonal x = y (the direction
    // 135 degrees as seen): its centre survives with the gradient across it
    // (45 degrees) and is suppressed with the gradient along it.
    for (float dir : {45.0f, 135.0f}) {
        GrayImage diagonal(11, 11);
        FloatMap magnitude(11, 11), direction(11, 11, dir);
        for (std::uint32_t y = 0; y < 11; ++y)
            for (std::uint32_t x = 0; x < 11; ++x) magnitude.At(x, y) = std::abs(int(x) - int(y)) <= 1 ? 1.0f : 0.2f;
        ASSERT_EQ(IrisSuppressNonMaxima(diagonal.Handle(), magnitude.Data(), direction.Data(), 1.3f), 0);
        EXPECT_EQ(magnitude.At(5, 5), dir == 45.0f ? 1.0f : 0.0f) << dir;
        EXPECT_EQ(diagonal.At(5, 5), dir == 45.0f ? 255 : 0) << dir;
    }
    FloatMap m(9, 9);
    EXPECT_EQ(IrisSuppressNonMaxima(image.Handle(), m.Data(), m.Data(), 0.0f), KE_Argument);
}

TEST(IrisHysteresisThreshold, GrowsWeakChainsOnlyFromStrongSeeds) {
    // Row 2: a weak chain touching a strong pixel; row 6: a weak chain alone;
    // (7, 3) joins row 2's chain through a diagonal neighbour.
    FloatMap m(12, 9);
    for (std::uint32_t x = 1; x <= 8; ++x) {
        m.At(x, 2) = 0.13f;
        m.At(x, 6) = 0.13f;
    }
    m.At(5, 2) = 0.16f;
    m.At(9, 3) = 0.14f;
    m.At(10, 4) = 0.11f;  // below low: never joins
    m.At(0, 4) = 0.9f;    // border: never an edge
    GrayImage image(12, 9, 99, 16);
    ASSERT_EQ(IrisHysteresisThreshold(image.Handle(), m.Data(), 0.12f, 0.15f), 0);
    for (std::uint32_t y = 0; y < 9; ++y)
        for (std::uint32_t x = 0; x < 12; ++x) {
            const bool edge = (y == 2 && x >= 1 && x <= 8) || (x == 9 && y == 3);
            EXPECT_EQ(image.At(x, y), edge ? 255 : 0) << x << "," << y;
        }
    EXPECT_EQ(m.At(0, 4), 0.0f);  // the border of the map is cleared
}

TEST(IrisHysteresisThreshold, RefusesThresholdsOutOfOrderAndChangesNothing) {
    FloatMap m(6, 6, 0.5f);
    GrayImage image(6, 6, 7);
    EXPECT_EQ(IrisHysteresisThreshold(image.Handle(), m.Data(), 0.2f, 0.1f), KE_Argument);
    EXPECT_EQ(IrisHysteresisThreshold(image.Handle(), m.Data(), -0.1f, 0.1f), KE_Argument);
    EXPECT_EQ(IrisHysteresisThreshold(image.Handle(), m.Data(), NAN, 0.1f), KE_Argument);
    EXPECT_EQ(image.Count(7), 36u);
    for (float v : m.v) EXPECT_EQ(v, 0.5f);
    EXPECT_EQ(IrisHysteresisThreshold(image.Handle(), m.Data(), 0.1f, 0.1f), 0);  // equal thresholds pass
    EXPECT_EQ(image.Count(255), 16u);
}

TEST(IrisEdgeChain, ConstantImageHasNoEdgePixel) {
    GrayImage image(32, 24, 90);
    GradientMaps m(32, 24);
    ASSERT_EQ(IrisComputeGradient(image.Handle(), 5.0f, m.smoothed.Data(), m.magnitude.Data(), m.direction.Data(),
                                  m.gx.Data(), m.rawAngle.Data()),
              0);
    ASSERT_EQ(IrisGammaNormalize(image.Handle(), m.magnitude.Data(), 1.2f), 0);
    ASSERT_EQ(IrisSuppressNonMaxima(image.Handle(), m.magnitude.Data(), m.direction.Data(), 1.3f), 0);
    ASSERT_EQ(IrisHysteresisThreshold(image.Handle(), m.magnitude.Data(), 0.12f, 0.15f), 0);
    EXPECT_EQ(image.Count(0), 32u * 24u);
}

// The fused chain gives the edge image of the four steps in turn, byte for
// byte, their gx everywhere, and their direction and raw angle on every edge
// pixel: on eyes, on noise, on tiny and flat images, with other thresholds.
struct ChainCase {
    GrayImage image;
    float sigma, gamma, radius, low, high;
};

void ExpectChainMatchesSteps(const ChainCase &c, const char *name) {
    const std::uint32_t w = c.image.Width(), h = c.image.Height();
    GrayImage steps(c.image), fused(c.image);
    GradientMaps m(w, h);
    ASSERT_EQ(IrisComputeGradient(steps.Handle(), c.sigma, m.smoothed.Data(), m.magnitude.Data(), m.direction.Data(),
                                  m.gx.Data(), m.rawAngle.Data()),
              0);
    ASSERT_EQ(IrisGammaNormalize(steps.Handle(), m.magnitude.Data(), c.gamma), 0);
    ASSERT_EQ(IrisSuppressNonMaxima(steps.Handle(), m.magnitude.Data(), m.direction.Data(), c.radius), 0);
    ASSERT_EQ(IrisHysteresisThreshold(steps.Handle(), m.magnitude.Data(), c.low, c.high), 0);

    FloatMap smoothed(w, h), direction(w, h, 7.0f), gx(w, h, 7.0f), rawAngle(w, h, 7.0f);
    ASSERT_EQ(IrisEdgeChain(fused.Handle(), c.sigma, c.gamma, c.radius, c.low, c.high, smoothed.Data(),
                            direction.Data(), gx.Data(), rawAngle.Data()),
              0);
    std::size_t edges = 0;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            ASSERT_EQ(fused.At(x, y), steps.At(x, y)) << name << " at " << x << "," << y;
            ASSERT_EQ(std::memcmp(&gx.At(x, y), &m.gx.At(x, y), sizeof(float)), 0) << name;
            if (!steps.At(x, y)) continue;
            ++edges;
            ASSERT_EQ(std::memcmp(&direction.At(x, y), &m.direction.At(x, y), sizeof(float)), 0) << name;
            ASSERT_EQ(std::memcmp(&rawAngle.At(x, y), &m.rawAngle.At(x, y), sizeof(float)), 0) << name;
        }
    EXPECT_EQ(std::memcmp(smoothed.Data(), m.smoothed.Data(), m.smoothed.v.size() * sizeof(float)), 0) << name;
    if (std::strcmp(name, "eye") == 0) {
        EXPECT_GT(edges, 500u);  // the comparison saw real edges
    }
}

TEST(IrisEdgeChain, FusedChainGivesTheStepsEdgesBitForBit) {
    for (auto frame : {ktest::EyeFrame::Small, ktest::EyeFrame::Large}) {
        const ktest::SyntheticEye eye = ktest::MakeSyntheticEye(7, 2, frame);
        GrayImage image(eye.pixels.data(), eye.width, eye.height, eye.stride);
        ExpectChainMatchesSteps({GrayImage(image), 5.0f, 1.2f, 1.3f, 0.12f, 0.15f}, "eye");
        ExpectChainMatchesSteps({GrayImage(image), 5.0f, 2.0f, 2.5f, 0.05f, 0.3f}, "eye, other settings");
    }
    std::mt19937 rng(11);
    GrayImage noise(97, 61);
    for (std::uint32_t y = 0; y < 61; ++y)
        for (std::uint32_t x = 0; x < 97; ++x) noise.At(x, y) = std::uint8_t(rng() % 4 == 0 ? rng() : 128);
    ExpectChainMatchesSteps({GrayImage(noise), 5.0f, 1.2f, 1.3f, 0.12f, 0.15f}, "noise");
    ExpectChainMatchesSteps({GrayImage(noise), 1.0f, 1.2f, 1.3f, 0.0f, 0.0f}, "noise, no threshold");
    ExpectChainMatchesSteps({GrayImage(noise), 1.5f, 0.5f, 1.0f, 0.3f, 0.6f}, "noise, gamma below 1");
    GrayImage stripes(40, 9, 0, 48);  // a stride wider than the width
    for (std::uint32_t y = 0; y < 9; ++y)
        for (std::uint32_t x = 0; x < 40; ++x) stripes.At(x, y) = std::uint8_t((x / 5 + y) % 2 ? 200 : 10);
    ExpectChainMatchesSteps({GrayImage(stripes), 1.0f, 1.2f, 1.3f, 0.12f, 0.15f}, "stripes");
    ExpectChainMatchesSteps({GrayImage(32, 24, 90), 5.0f, 1.2f, 1.3f, 0.12f, 0.15f}, "flat");
    ExpectChainMatchesSteps({GrayImage(2, 5, 9), 5.0f, 1.2f, 1.3f, 0.12f, 0.15f}, "narrow");
}

TEST(IrisEdgeChain, RefusesWhatTheStepsRefuse) {
    GrayImage image(16, 16, 3);
    FloatMap a(16, 16), b(16, 16), c(16, 16), d(16, 16);
    EXPECT_EQ(IrisEdgeChain(image.Handle(), 5.0f, 1.2f, 1.3f, 0.12f, 0.15f, a.Data(), b.Data(), nullptr, d.Data()),
              -11);
    EXPECT_EQ(IrisEdgeChain(image.Handle(), -1.0f, 1.2f, 1.3f, 0.12f, 0.15f, a.Data(), b.Data(), c.Data(), d.Data()),
              -10);
    EXPECT_EQ(IrisEdgeChain(image.Handle(), 5.0f, 0.0f, 1.3f, 0.12f, 0.15f, a.Data(), b.Data(), c.Data(), d.Data()),
              -10);
    EXPECT_EQ(IrisEdgeChain(image.Handle(), 5.0f, 1.2f, 0.0f, 0.12f, 0.15f, a.Data(), b.Data(), c.Data(), d.Data()),
              -10);
    EXPECT_EQ(IrisEdgeChain(image.Handle(), 5.0f, 1.2f, 1.3f, 0.2f, 0.15f, a.Data(), b.Data(), c.Data(), d.Data()),
              -10);
}

// ---- pruning -----------------------------------------------------------------

TEST(IrisPruneEdgesBySide, ClearsEdgesThatGetDarkerAwayFromTheCentre) {
    GrayImage edges(8, 1, 255);
    FloatMap gx(8, 1);
    gx.v = {1.0f, -1.0f, 0.0f, 2.0f, -2.0f, 0.0f, 1.0f, -1.0f};
    edges.At(6, 0) = 0;  // not an edge: stays 0 whatever gx says
    ASSERT_EQ(IrisPruneEdgesBySide(edges.Handle(), gx.Data(), 4), 0);
    const int expected[8] = {0, 255, 255, 0, 0, 255, 0, 0};  // x < 4: gx > 0 cleared; x >= 4: gx < 0 cleared
    for (int x = 0; x < 8; ++x) EXPECT_EQ(edges.At(x, 0), expected[x]) << x;
}

TEST(IrisPruneEdgesByDirection, KeepsRadialGradientsWithoutWrapAround) {
    struct Case {
        std::uint32_t x, y;
        float direction;
        bool kept;
    } cases[] = {
        {15, 10, 10.0f, true},    // right of the centre: radial 0
        {16, 10, 170.0f, false},  // right, but across
        {17, 10, 179.0f, false},  // 179 and 0 differ by 179 (no wrap-around)
        {10, 3, 90.0f, true},     // above: radial 90
        {10, 4, 55.0f, false},    // above, 35 off
        {6, 6, 140.0f, true},     // upper left: radial 135
        {14, 14, 130.0f, true},   // lower right: radial -45 folds to 135
        {14, 15, 95.0f, false},   // lower right: radial about 128.7
    };
    GrayImage edges(21, 21);
    FloatMap direction(21, 21);
    for (const Case &c : cases) {
        edges.At(c.x, c.y) = 255;
        direction.At(c.x, c.y) = c.direction;
    }
    ASSERT_EQ(IrisPruneEdgesByDirection(edges.Handle(), direction.Data(), 10.0, 10.0, 30.0), 0);
    for (const Case &c : cases) EXPECT_EQ(edges.At(c.x, c.y), c.kept ? 255 : 0) << c.x << "," << c.y;
}

// ---- the whole chain on synthetic eyes ------------------------------------------

struct EyeEdges {
    ktest::SyntheticEye eye;
    GrayImage edges;
    FloatMap suppressed;  // magnitudes surviving suppression
};

// The chain as segmentation runs it (smoothing sigma 5, gamma 1.2,
// suppression radius 1.3, thresholds 0.12 and 0.15), on an eye without
// reflections (their filling is the segmentation's business).
EyeEdges ComputeEyeEdges(std::uint32_t seed, std::uint32_t capture, ktest::EyeFrame frame) {
    ktest::EyeCapture c = ktest::MakeEyeCapture(seed, capture, frame);
    c.reflectionCount = 0;
    ktest::SyntheticEye eye = ktest::RenderSyntheticEye(seed, c);
    if (frame == ktest::EyeFrame::Large) eye = ktest::HalveSyntheticEye(eye);  // as the extractor reduces it
    GrayImage edges(eye.pixels.data(), eye.width, eye.height, eye.stride);
    GradientMaps m(eye.width, eye.height);
    EXPECT_EQ(IrisComputeGradient(edges.Handle(), 5.0f, m.smoothed.Data(), m.magnitude.Data(), m.direction.Data(),
                                  m.gx.Data(), m.rawAngle.Data()),
              0);
    EXPECT_EQ(IrisGammaNormalize(edges.Handle(), m.magnitude.Data(), 1.2f), 0);
    EXPECT_EQ(IrisSuppressNonMaxima(edges.Handle(), m.magnitude.Data(), m.direction.Data(), 1.3f), 0);
    FloatMap suppressed = m.magnitude;
    EXPECT_EQ(IrisHysteresisThreshold(edges.Handle(), m.magnitude.Data(), 0.12f, 0.15f), 0);
    return {std::move(eye), std::move(edges), std::move(suppressed)};
}

class IrisEdgeMapOnEyes : public ::testing::TestWithParam<std::tuple<std::uint32_t, std::uint32_t, ktest::EyeFrame>> {};

TEST_P(IrisEdgeMapOnEyes, StrongestEdgesLieOnTheTrueBoundaries) {
    const auto [seed, capture, frame] = GetParam();
    const EyeEdges e = ComputeEyeEdges(seed, capture, frame);
    const ktest::EyeTruth &t = e.eye.truth;
    auto nearBoundary = [&](const ktest::EyeBoundary &b, double x, double y, double tolerance) {
        return std::fabs(b.SignedDistance(x, y)) <= tolerance;
    };

    // The strongest surviving edge pixels (as many as the pupil's
    // circumference) lie on the true boundaries: the pupil's, the iris' or the
    // eyelid margin (where the lower lid meets the iris its edge is as strong
    // as the pupil's); none in the iris texture or on the skin.
    std::vector<std::pair<float, std::uint32_t>> strongest;
    for (std::uint32_t i = 0; i < e.suppressed.v.size(); ++i)
        if (e.suppressed.v[i] > 0) strongest.push_back({e.suppressed.v[i], i});
    const std::size_t n = std::size_t(2 * 3.14159 * t.pupil.radius);
    ASSERT_GT(strongest.size(), n);
    std::partial_sort(strongest.begin(), strongest.begin() + n, strongest.end(), std::greater<>());
    std::size_t onBoundary = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const double x = strongest[k].second % e.eye.width, y = strongest[k].second / e.eye.width;
        onBoundary += nearBoundary(t.pupil, x, y, 2.0) || nearBoundary(t.iris, x, y, 2.0) ||
                      std::fabs(t.lids.SignedDistance(x, y)) <= 3.0;
    }
    EXPECT_GE(double(onBoundary) / n, 0.9) << "seed " << seed << " capture " << capture;

    // Along both boundaries, wherever the eye is open, an edge pixel lies
    // within 2 pixels of the true boundary at most angles.
    auto coverage = [&](const ktest::EyeBoundary &b, double tolerance, bool flanksOnly) {
        int seen = 0, hit = 0;
        for (int k = 0; k < 360; ++k) {
            const double theta = k * 3.14159265358979 / 180.0;
            if (flanksOnly && std::fabs(std::sin(theta)) > 0.7) continue;
            double x, y;
            b.PointAt(theta, &x, &y);
            if (t.lids.SignedDistance(x, y) > -6.0) continue;  // covered or next to a lid
            ++seen;
            bool found = false;
            for (int dy = -3; dy <= 3 && !found; ++dy)
                for (int dx = -3; dx <= 3 && !found; ++dx) {
                    const int px = int(std::lround(x)) + dx, py = int(std::lround(y)) + dy;
                    if (px < 0 || py < 0 || px >= int(e.eye.width) || py >= int(e.eye.height)) continue;
                    found = e.edges.At(px, py) != 0 && nearBoundary(b, px, py, tolerance);
                }
            hit += found;
        }
        return seen ? double(hit) / seen : 0.0;
    };
    EXPECT_GE(coverage(t.pupil, 2.0, false), 0.9) << "pupil, seed " << seed << " capture " << capture;
    EXPECT_GE(coverage(t.iris, 2.0, true), 0.8) << "iris flanks, seed " << seed << " capture " << capture;
}

INSTANTIATE_TEST_SUITE_P(Eyes, IrisEdgeMapOnEyes,
                         ::testing::Values(std::make_tuple(1u, 0u, ktest::EyeFrame::Large),
                                           std::make_tuple(2u, 1u, ktest::EyeFrame::Large),
                                           std::make_tuple(3u, 2u, ktest::EyeFrame::Small),
                                           std::make_tuple(4u, 0u, ktest::EyeFrame::Small),
                                           std::make_tuple(5u, 3u, ktest::EyeFrame::Large),
                                           std::make_tuple(6u, 1u, ktest::EyeFrame::Small)));

}  // namespace

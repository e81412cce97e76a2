// Array sampling and resampling: the bilinear and nearest samplers at their
// edges, rotation of whole arrays (exact for quarter turns), rectangles
// resampled plain and turned with their masks, and the filling of holes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "KLArraySampling.hpp"
#include "internal/KMemoryFaults.hpp"

namespace {

using namespace Vantor::Internal;

template <typename T>
class ArraySamplingTyped : public ::testing::Test {};
using ElementTypes = ::testing::Types<KByte, KSByte, KUInt16, KInt16, KUInt32, KInt32, KSingle, KDouble>;
TYPED_TEST_SUITE(ArraySamplingTyped, ElementTypes);

// A W x H array whose element (x, y) is `value(x, y)`.
template <typename T, typename F>
std::vector<T> Pattern(KInt32 W, KInt32 H, F value) {
    std::vector<T> e(std::size_t(W) * std::size_t(H));
    for (KInt32 y = 0; y < H; ++y)
        for (KInt32 x = 0; x < W; ++x) e[std::size_t(y) * std::size_t(W) + std::size_t(x)] = T(value(x, y));
    return e;
}

TYPED_TEST(ArraySamplingTyped, BilinearEdgesAndInterior) {
    using T = TypeParam;
    const KInt32 W = 5, H = 4;
    std::vector<T> e = Pattern<T>(W, H, [](KInt32 x, KInt32 y) { return 7 * x + 11 * y + 3; });
    const Array2D<T> a = Array2DMake(e.data(), W, H);
    T out = T(99);
    KInt32 inside = -1;

    Array2DSampleBilinear(a, out, 0, 0, inside);
    EXPECT_EQ(out, e[0]);
    EXPECT_EQ(inside, 1);
    // The last column is taken unblended.
    Array2DSampleBilinear(a, out, (W - 1) * 1024 + 512, 0, inside);
    EXPECT_EQ(out, e[std::size_t(W - 1)]);
    EXPECT_EQ(inside, 1);
    // Just outside on either side.
    for (KInt32 x : {-1, W * 1024}) {
        out = T(99);
        Array2DSampleBilinear(a, out, x, 0, inside);
        EXPECT_EQ(out, T(0)) << x;
        EXPECT_EQ(inside, 0) << x;
    }
    out = T(99);
    Array2DSampleBilinear(a, out, 0, H * 1024);
    EXPECT_EQ(out, T(0));

    // Inside, the weighted value of a plane is the plane (truncated for
    // integer elements): at (1.25, 2.5) it is 7 x 1.25 + 11 x 2.5 + 3.
    Array2DSampleBilinear(a, out, 1024 + 256, 2 * 1024 + 512);
    if constexpr (std::is_integral_v<T>)
        EXPECT_EQ(out, T(39));
    else
        EXPECT_EQ(out, T(39.25));
}

TEST(ArraySampling, BilinearWeightsAreTruncated) {
    KByte e[4] = {0, 255, 255, 255};
    KByte out = 0;
    Array2DSampleBilinear(Array2DMake(e, 2, 2), out, 512, 512);
    EXPECT_EQ(out, 191);  // 191.25
    KInt16 s[4] = {0, -255, -255, -255};
    KInt16 sOut = 0;
    Array2DSampleBilinear(Array2DMake(s, 2, 2), sOut, 512, 512);
    EXPECT_EQ(sOut, -191);  // toward zero
    // Large 32-bit elements are blended exactly.
    KUInt32 u[4] = {4000000000u, 4000000000u, 4000000000u, 4000000000u};
    KUInt32 uOut = 0;
    Array2DSampleBilinear(Array2DMake(u, 2, 2), uOut, 300, 700);
    EXPECT_EQ(uOut, 4000000000u);
    KInt32 i[4] = {-2000000000, 2000000000, -2000000000, 2000000000};
    KInt32 iOut = 0;
    Array2DSampleBilinear(Array2DMake(i, 2, 2), iOut, 512, 100);
    EXPECT_EQ(iOut, 0);
    // Single precision: the products summed in element order, times 2^-20.
    float f[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    float fOut = 0;
    Array2DSampleBilinear(Array2DMake(f, 2, 2), fOut, 100, 900);
    float expected = float(924 * 124) * 0.1f;
    expected = expected + float(100 * 124) * 0.2f;
    expected = expected + float(924 * 900) * 0.3f;
    expected = expected + float(100 * 900) * 0.4f;
    EXPECT_EQ(fOut, expected * 9.5367431640625e-7f);
}

TEST(ArraySampling, NearestRoundsHalfAwayFromZero) {
    KInt32 e[6] = {1, 2, 3, 4, 5, 6};
    const Array2D<KInt32> a = Array2DMake(e, 3, 2);
    const struct {
        KInt32 x, y, value;
    } cases[] = {{511, 0, 1}, {512, 0, 2}, {-511, 0, 1}, {-512, 0, 0}, {2 * 1024 + 511, 1024, 6},
                 {2 * 1024 + 512, 0, 0}, {0, 1535, 4}, {0, 1536, 0}};
    for (const auto &c : cases) {
        KInt32 out = 99;
        Array2DSampleNearest(a, out, c.x, c.y);
        EXPECT_EQ(out, c.value) << c.x << ", " << c.y;
    }
}

TYPED_TEST(ArraySamplingTyped, RotationCopiesMirrorsAndTurnsExactly) {
    using T = TypeParam;
    const KInt32 W = 5, H = 5;
    std::vector<T> e = Pattern<T>(W, H, [](KInt32 x, KInt32 y) { return 1 + x + 5 * y; });
    const Array2D<T> source = Array2DMake(e.data(), W, H);

    Array2D<T> d = Array2DRotate(Array2DMake<T>(nullptr, 0, 0), source, Transform2D{0, 1024, 2, 2});
    ASSERT_NE(d.data, nullptr);
    EXPECT_EQ(d.width, W);
    EXPECT_EQ(d.height, H);
    EXPECT_EQ(std::memcmp(d.data, e.data(), e.size() * sizeof(T)), 0);

    // A quarter turn about the centre: destination (j, i) takes source
    // (i, 4 - j). The destination's block is reused.
    T *const block = d.data;
    d = Array2DRotate(d, source, Transform2D{1024, 0, 2, 2});
    EXPECT_EQ(d.data, block);
    for (KInt32 i = 0; i < H; ++i)
        for (KInt32 j = 0; j < W; ++j) EXPECT_EQ(d.data[i * W + j], e[std::size_t((4 - j) * W + i)]) << j << "," << i;
    Array2DFree(d);

    // Half a turn about (1, 1) on a 3 x 3 array mirrors through the centre.
    std::vector<T> small = Pattern<T>(3, 3, [](KInt32 x, KInt32 y) { return 10 + x + 3 * y; });
    d = Array2DRotate(Array2DMake<T>(nullptr, 0, 0), Array2DMake(small.data(), 3, 3), Transform2D{0, -1024, 1, 1});
    ASSERT_NE(d.data, nullptr);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(d.data[k], small[std::size_t(8 - k)]) << k;
    Array2DFree(d);

    // A refused block gives the empty array.
    KMemorySetFailAfter(0);
    d = Array2DRotate(Array2DMake<T>(nullptr, 0, 0), source, Transform2D{0, 1024, 2, 2});
    KMemorySetFailAfter(-1);
    EXPECT_EQ(d.data, nullptr);
    EXPECT_EQ(d.width, 0);
}

TEST(ArraySampling, QuarterTurnOfAnOblongLeavesTheCornersEmpty) {
    // 6 x 2 turned about (2, 0): destination (j, i) takes source
    // (2 + i, 2 - j), which exists only for j <= 2 and i <= 1.
    std::vector<KInt16> e = Pattern<KInt16>(6, 2, [](KInt32 x, KInt32 y) { return 1 + x + 6 * y; });
    Array2D<KInt16> d = Array2DRotate(Array2DMake<KInt16>(nullptr, 0, 0), Array2DMake(e.data(), 6, 2),
                                      Transform2D{1024, 0, 2, 0});
    ASSERT_NE(d.data, nullptr);
    for (KInt32 i = 0; i < 2; ++i)
        for (KInt32 j = 0; j < 6; ++j) {
            const KInt32 sx = 2 + i, sy = 2 - j;
            const KInt16 expected = (sy >= 0 && sy < 2) ? e[std::size_t(sy * 6 + sx)] : 0;
            EXPECT_EQ(d.data[i * 6 + j], expected) << j << "," << i;
        }
    Array2DFree(d);
}

TYPED_TEST(ArraySamplingTyped, ResampleCopiesWholeArraysAndRejectsEmptyRectangles) {
    using T = TypeParam;
    const KInt32 N = 100;
    std::vector<T> e = Pattern<T>(N, N, [](KInt32 x, KInt32 y) { return (x * 7 + y * 13) % 120; });
    std::vector<T> out(e.size(), T(1));
    const Array2D<T> source = Array2DMake(e.data(), N, N);
    const Array2D<T> destination = Array2DMake(out.data(), N, N);
    EXPECT_EQ(Array2DResample(destination, source, Rect2D{0, 0, N, N}, Rect2D{0, 0, N, N}), 0);
    EXPECT_EQ(std::memcmp(out.data(), e.data(), e.size() * sizeof(T)), 0);

    std::vector<T> untouched(out);
    const Rect2D rejected[] = {{0, 0, 0, 10}, {0, 0, 10, 0}, {-1, 0, 10, 10}, {0, 0, N + 1, 10},
                               {95, 95, 6, 5}, {N, 0, 1, 1}, {0, 0, -5, 10}};
    for (const Rect2D &r : rejected) {
        EXPECT_EQ(Array2DResample(destination, source, r, Rect2D{0, 0, 10, 10}), -1) << r.x << "," << r.width;
        EXPECT_EQ(Array2DResampleRotated(destination, source, r, RotatedRect2D{{0, 1024, 50, 50}, 5, 5}), -1);
    }
    EXPECT_EQ(out, untouched);
}

TEST(ArraySampling, ResampledRampStaysARamp) {
    // e(x, y) = 10 x + 3 y scaled up twice: every element whose source
    // position is not in the last column or row is 5 j + 1.5 i.
    const KInt32 W = 20, H = 10;
    std::vector<double> e = Pattern<double>(W, H, [](KInt32 x, KInt32 y) { return 10 * x + 3 * y; });
    std::vector<double> out(std::size_t(2 * W) * std::size_t(2 * H), -1.0);
    ASSERT_EQ(Array2DResample(Array2DMake(out.data(), 2 * W, 2 * H), Array2DMake(e.data(), W, H),
                              Rect2D{0, 0, 2 * W, 2 * H}, Rect2D{0, 0, W, H}),
              0);
    for (KInt32 i = 0; i < 2 * H - 2; ++i)
        for (KInt32 j = 0; j < 2 * W - 2; ++j)
            ASSERT_EQ(out[std::size_t(i * 2 * W + j)], 5.0 * j + 1.5 * i) << j << "," << i;
    // The last source column is taken unblended.
    EXPECT_EQ(out[std::size_t(2 * W - 1)], 190.0);

    // As bytes the half steps are truncated.
    std::vector<KByte> bytes = Pattern<KByte>(W, H, [](KInt32 x, KInt32 y) { return 10 * x + 3 * y; });
    std::vector<KByte> small(std::size_t(W / 2) * std::size_t(H), 0);
    ASSERT_EQ(Array2DResample(Array2DMake(small.data(), W / 2, H), Array2DMake(bytes.data(), W, H),
                              Rect2D{0, 0, W / 2, H}, Rect2D{1, 0, W - 1, H}),
              0);
    // Step (19 x 1024) / 10 = 1945: position 1 + 1.8994 j.
    for (KInt32 j = 0; j < W / 2; ++j) {
        const KInt64 px = 1024 + KInt64(j) * 1945;
        const KInt64 expected = (px >> 10) + 1 < W ? (10 * px) / 1024 + 3 : 10 * (px >> 10) + 3;
        EXPECT_EQ(small[std::size_t(W / 2 + j)], expected) << j;
    }
}

TEST(ArraySampling, ResampleClipsTheSourceRectangle) {
    // A source rectangle sticking out on the left: the destination shrinks
    // in proportion and its first elements are left alone.
    std::vector<KInt32> e = Pattern<KInt32>(10, 10, [](KInt32 x, KInt32 y) { return 100 * y + x; });
    std::vector<KInt32> out(400, -7);
    ASSERT_EQ(Array2DResample(Array2DMake(out.data(), 20, 20), Array2DMake(e.data(), 10, 10), Rect2D{0, 0, 20, 20},
                              Rect2D{-5, 0, 10, 10}),
              0);
    for (KInt32 i = 0; i < 20; ++i)
        for (KInt32 j = 0; j < 20; ++j) {
            const KInt32 v = out[std::size_t(i * 20 + j)];
            // Source position (j - 10) / 2, i / 2; the last source row is
            // taken unblended.
            const KInt32 expected =
                j < 10 ? -7 : e[std::size_t((i / 2) * 10 + (j - 10) / 2)] + ((i % 2 && i < 18) ? 50 : 0);
            EXPECT_EQ(v, expected) << j << "," << i;
        }

    // A source rectangle wholly outside the source writes nothing.
    std::vector<KInt32> before(out);
    EXPECT_EQ(Array2DResample(Array2DMake(out.data(), 20, 20), Array2DMake(e.data(), 10, 10), Rect2D{0, 0, 20, 20},
                              Rect2D{30, 0, 10, 10}),
              0);
    EXPECT_EQ(Array2DResample(Array2DMake(out.data(), 20, 20), Array2DMake(e.data(), 10, 10), Rect2D{0, 0, 20, 20},
                              Rect2D{-30, -30, 10, 10}),
              0);
    EXPECT_EQ(out, before);
}

TEST(ArraySampling, ResampleRotatedWritesItsMask) {
    const KInt32 N = 20;
    std::vector<KByte> e = Pattern<KByte>(N, N, [](KInt32 x, KInt32 y) { return 1 + x + 10 * (y % 20); });
    const Array2D<KByte> source = Array2DMake(e.data(), N, N);

    // Not turned, wholly inside: a plain copy with the mask set everywhere.
    std::vector<KByte> out(19 * 19, 0), mask(19 * 19, 7);
    const Array2D<KByte> destination = Array2DMake(out.data(), 19, 19);
    ASSERT_EQ(Array2DResampleRotated(destination, source, Rect2D{0, 0, 19, 19},
                                     RotatedRect2D{{0, 1024, 10, 10}, 9, 9}, mask.data()),
              0);
    for (KInt32 i = 0; i < 19; ++i)
        for (KInt32 j = 0; j < 19; ++j) {
            EXPECT_EQ(out[std::size_t(i * 19 + j)], e[std::size_t((i + 1) * N + j + 1)]);
            EXPECT_EQ(mask[std::size_t(i * 19 + j)], 1);
        }

    // An eighth of a turn carries the corners out of the source.
    std::fill(out.begin(), out.end(), KByte(99));
    ASSERT_EQ(Array2DResampleRotated(destination, source, Rect2D{0, 0, 19, 19},
                                     RotatedRect2D{Transform2DFromDegrees(45, 10, 10), 9, 9}, mask.data()),
              0);
    int outside = 0;
    for (std::size_t k = 0; k < out.size(); ++k) {
        ASSERT_TRUE(mask[k] == 0 || mask[k] == 1);
        if (mask[k] == 0) {
            ++outside;
            EXPECT_EQ(out[k], 0);
        }
    }
    EXPECT_EQ(mask[0], 0);
    EXPECT_EQ(mask[19 * 19 - 1], 0);
    EXPECT_EQ(mask[9 * 19 + 9], 1);
    EXPECT_EQ(out[9 * 19 + 9], e[10 * N + 10]);
    EXPECT_GT(outside, 4);
    EXPECT_LT(outside, 19 * 19 / 4);

    // The sampled point of each element is the one RotatedRect2DSourcePoint
    // names, and the unmasked doubles agree with the masked bytes.
    std::vector<double> de(e.begin(), e.end()), dout(19 * 19, -1.0);
    const RotatedRect2D quarter{Transform2DFromDegrees(90, 10, 10), 9, 9};
    ASSERT_EQ(Array2DResampleRotated(Array2DMake(dout.data(), 19, 19), Array2DMake(de.data(), N, N),
                                     Rect2D{0, 0, 19, 19}, quarter),
              0);
    for (KInt32 i = 0; i < 19; ++i)
        for (KInt32 j = 0; j < 19; ++j) {
            const Point2D p = RotatedRect2DSourcePoint(j, i, quarter, Rect2D{0, 0, 19, 19});
            EXPECT_EQ(dout[std::size_t(i * 19 + j)], de[std::size_t(p.y * N + p.x)]) << j << "," << i;
        }
}

TEST(ArraySampling, FillHole) {
    // 4 x 4 with values only above (10) and to the left (21) of (2, 2).
    std::vector<KByte> e(16, 0), mask(16, 0);
    e[0 * 4 + 2] = 10, mask[0 * 4 + 2] = 1;
    e[2 * 4 + 0] = 21, mask[2 * 4 + 0] = 1;
    e[2 * 4 + 2] = 77;
    const Array2D<KByte> a = Array2DMake(e.data(), 4, 4);
    Array2DFillHole(2, 2, a, mask.data());
    EXPECT_EQ(e[2 * 4 + 2], 15);

    // The nearest value in each direction counts; all four directions.
    e[1 * 4 + 2] = 30, mask[1 * 4 + 2] = 1;
    e[3 * 4 + 2] = 40, mask[3 * 4 + 2] = 1;
    e[2 * 4 + 3] = 50, mask[2 * 4 + 3] = 1;
    Array2DFillHole(2, 2, a, mask.data());
    EXPECT_EQ(e[2 * 4 + 2], (30 + 40 + 21 + 50) / 4);

    // An element with a value, or without valued neighbours, stays.
    Array2DFillHole(1, 2, a, mask.data());
    EXPECT_EQ(e[1 * 4 + 2], 30);
    std::vector<KByte> lonely(16, 5), none(16, 0);
    Array2DFillHole(1, 1, Array2DMake(lonely.data(), 4, 4), none.data());
    EXPECT_EQ(lonely[5], 5);
    // Positions outside the array are left alone.
    Array2DFillHole(4, 0, a, mask.data());
    Array2DFillHole(0, -1, a, mask.data());
}

}  // namespace

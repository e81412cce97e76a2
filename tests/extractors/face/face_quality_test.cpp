// Face quality measures: the breakpoints of the three mappings, the counts
// against direct forms, and the argument checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "FaceQuality.hpp"
#include "face_test_util.hpp"
#include "last_error.hpp"

using namespace Vantor::Internal;
using facetest::Image;
using facetest::MakeGray;

namespace {

// The bounds are inclusive, so lo = 0 and hi = 2 give three levels. The fixed seed makes a run
// repeatable with the same standard library.
void FillRandom(Image &image, unsigned seed, int lo = 0, int hi = 255) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(lo, hi);
    for (KUInt32 y = 0; y < image.Get()->Height; ++y)
        for (KUInt32 x = 0; x < image.Get()->Width; ++x) image.At(x, y) = KByte(d(rng));
}

// Uniform pixels of radius r and percent b, window by window.
int DirectUniform(const Image &image, int r, int b) {
    const int W = int(image.Get()->Width), H = int(image.Get()->Height);
    int uniform = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // The window is clipped at the image border and n counts only the pixels really
            // visited. With r = 4 an inner window has 81 pixels and a corner window 25.
            int histogram[256] = {}, n = 0;
            for (int j = std::max(0, y - r); j <= std::min(H - 1, y + r); ++j)
                for (int i = std::max(0, x - r); i <= std::min(W - 1, x + r); ++i) ++histogram[image.At(i, j)], ++n;
            // The most frequent level of the window decides, whether or not it is the level of the
            // pixel itself. The test stays in integers: with n = 9 and b = 50 the limit is 500, so
            // 5 equal pixels are needed; with b = 30 it is 320, so 4 are.
            uniform += *std::max_element(histogram, histogram + 256) * 100 >= n * b + 50;
        }
    return uniform;
}

TEST(FaceQuality, GrayLevelQualityBreakpoints) {
    Image image;
    // Four pixels are enough although the counts go up to 256, because the result follows the
    // count passed in and not the pixels.
    MakeGray(image, 2, 2);
    const struct {
        KInt32 count;
        // The expected values follow the ratio of the counts, not their difference: 91 is about 64
        // times the root of 2 and lands about halfway between 0 and 128, where a straight line
        // would give 54. A count of 0 stands apart and gives 255.
        int quality;
    } cases[] = {{0, 255}, {1, 0}, {64, 0}, {91, 65}, {127, 126}, {128, 128}, {181, 191}, {256, 255}};
    for (const auto &c : cases) {
        // No case expects 7, so an output that was never written fails the comparison.
        KByte q = 7;
        ASSERT_EQ(0, FaceGrayLevelQuality(image.Get(), c.count, &q));
        EXPECT_EQ(q, c.quality) << c.count;
    }
}

TEST(FaceQuality, CountsTheLevelsOfTheImage) {
    for (int levels : {127, 128}) {
        Image image;
        MakeGray(image, 16, 16);
        // The 256 pixels use even values only, and each level occurs at least twice. A count of
        // the range from lowest to highest value would therefore differ from the count of distinct
        // levels.
        for (int i = 0; i < 256; ++i) image.At(i % 16, i / 16) = KByte(2 * (i % levels));
        KInt32 count = 0;
        ASSERT_EQ(0, FaceCountGrayLevels(image.Get(), &count));
        EXPECT_EQ(count, levels);
        KLFaceQualityDetails details{};
        ASSERT_EQ(0, KFaceGetQualityDetails(image.Get(), &details));
        // These are the breakpoints 127 and 128 of the mapping test, now reached through the full
        // call.
        EXPECT_EQ(details.GrayLevelQuality, levels == 128 ? 128 : 126);
    }
}

TEST(FaceQuality, UniformityMappingBreakpoints) {
    Image image;  // 100 pixels: U is the percentage
    MakeGray(image, 25, 4);
    const struct {
        KInt32 uniform;
        // The quality falls by 16 for each percent: 4 percent gives 256 - 64 = 192, and 16 percent
        // or more gives 0. At 0 percent the line would reach 256, which a byte cannot hold, so 255
        // is expected.
        int quality;
    } cases[] = {{0, 255}, {4, 192}, {8, 128}, {12, 64}, {16, 0}, {60, 0}};
    for (const auto &c : cases) {
        KByte q = 7;
        ASSERT_EQ(0, FaceUniformityQuality(image.Get(), c.uniform, &q));
        EXPECT_EQ(q, c.quality) << c.uniform;
    }
}

TEST(FaceQuality, UniformPixelsEqualTheDirectCount) {
    Image image;
    MakeGray(image, 40, 33);
    FillRandom(image, 3, 0, 2);  // three levels: many windows near half
    for (int y = 5; y < 20; ++y)
        for (int x = 10; x < 30; ++x) image.At(x, y) = 9;  // a flat patch
    // Radius 0 is the smallest window: n is 1 and 100 >= b + 50 holds for both percentages, so all
    // 1320 pixels count.
    for (int r : {0, 1, 4}) {
        for (int b : {30, 50}) {
            KInt32 count = -1;
            ASSERT_EQ(0, FaceCountUniformPixels(image.Get(), r, b, &count));
            EXPECT_EQ(count, DirectUniform(image, r, b)) << r << " " << b;
        }
    }
}

TEST(FaceQuality, SharpnessMappingAndMeasure) {
    Image image;
    MakeGray(image, 1, 1);
    const struct {
        double s;
        // Two straight pieces meet at 1.0. Below it 0.75 gives (0.75 - 0.5) * 256 = 64; above it
        // 2.5 gives 128 + 127 / 2 = 191.5, cut to 191. The case 1.0001 checks that there is no
        // jump at the joint.
        int quality;
    } cases[] = {{0.0, 0}, {0.5, 0}, {0.75, 64}, {1.0, 128}, {1.0001, 128}, {2.5, 191}, {4.0, 255}, {9.0, 255}};
    for (const auto &c : cases) {
        KByte q = 7;
        ASSERT_EQ(0, FaceSharpnessQuality(image.Get(), c.s, &q));
        EXPECT_EQ(q, c.quality) << c.s;
    }

    // A checkerboard of 0 and 9: a nine sees five nines (itself and its
    // diagonals) and four zeros, a zero five zeros and four nines.
    Image board;
    MakeGray(board, 10, 8);
    for (KUInt32 y = 0; y < 8; ++y)
        for (KUInt32 x = 0; x < 10; ++x) board.At(x, y) = (x + y) % 2 ? 9 : 0;
    double expected = 0.0;
    for (int y = 1; y < 7; ++y)
        for (int x = 1; x < 9; ++x) expected += (x + y) % 2 ? std::fabs(9.0 - 45.0 * 0.1111111111111111)
                                           : std::fabs(0.0 - 36.0 * 0.1111111111111111);
    double s = -1.0;
    ASSERT_EQ(0, FaceSharpness(board.Get(), &s));
    // Only the 8 x 6 inner pixels have a full 3 x 3 window, yet the sum is divided by all 80
    // pixels. Each inner pixel differs from its window mean by 4, so the result is 48 * 4 / 80 =
    // 2.4.
    EXPECT_DOUBLE_EQ(s, expected / 80.0);

    // A 2 x 2 image has no inner pixel, so the sum is empty even with one bright corner. The
    // variable s still holds 2.4 from the board, so reading 0 proves that it was written.
    Image tiny;
    MakeGray(tiny, 2, 2);
    tiny.At(0, 0) = 255;
    ASSERT_EQ(0, FaceSharpness(tiny.Get(), &s));
    EXPECT_EQ(s, 0.0);
}

TEST(FaceQuality, ConstantImageFailsEveryMeasure) {
    Image image;
    MakeGray(image, 151, 151, 151);
    // One run of 151 * 151 bytes covers the image only because the stride passed to MakeGray
    // equals the width.
    std::fill_n(static_cast<KByte *>(image.Get()->Planes[0]), 151 * 151, KByte(100));
    // The fields start at 1 so that the zeros below must come from the call.
    KLFaceQualityDetails details{1, 1, 1, 1};
    ASSERT_EQ(0, KFaceGetQualityDetails(image.Get(), &details));
    EXPECT_EQ(details.GrayLevelQuality, 0);
    EXPECT_EQ(details.UniformityQuality, 0);
    EXPECT_EQ(details.SharpnessQuality, 0);
    EXPECT_EQ(details.Quality, 0);
}

TEST(FaceQuality, DetailsOfANoisyImageAndPaddedRows) {
    Image image, padded;
    MakeGray(image, 60, 50, 60);
    MakeGray(padded, 60, 50, 64);
    FillRandom(image, 11);
    // The loop runs to the stride of 64, not the width of 60, so the four padding bytes of each
    // row have a defined value that the results must not depend on.
    for (KUInt32 y = 0; y < 50; ++y)
        for (KUInt32 x = 0; x < 64; ++x) padded.At(x, y) = x < 60 ? image.At(x, y) : 0;
    KLFaceQualityDetails a{}, b{};
    ASSERT_EQ(0, KFaceGetQualityDetails(image.Get(), &a));
    ASSERT_EQ(0, KFaceGetQualityDetails(padded.Get(), &b));
    EXPECT_EQ(a.GrayLevelQuality, 255);
    EXPECT_EQ(a.UniformityQuality, 255);
    EXPECT_EQ(a.SharpnessQuality, 255);
    EXPECT_EQ(a.Quality, 255);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

TEST(FaceQuality, MissingArguments) {
    Image image;
    MakeGray(image, 4, 4);
    KLFaceQualityDetails details{};
    KByte q;
    KInt32 n;
    double s;
    // With both arguments null the image is the one reported, which fixes the order of the checks.
    EXPECT_EQ(-11, KFaceGetQualityDetails(nullptr, nullptr));
    ktest::ExpectError(-11, L"pImage is NULL", L"pImage");
    EXPECT_EQ(-11, KFaceGetQualityDetails(image.Get(), nullptr));
    ktest::ExpectError(-11, L"pFaceQualityDetails is NULL", L"pFaceQualityDetails");
    EXPECT_EQ(-11, FaceGrayLevelQuality(nullptr, 3, &q));
    ktest::ExpectError(-11, L"pImage is NULL", L"pImage");
    // All six calls run while this array is being filled, before the loop looks at anything. Only
    // their return codes are kept, so the loop cannot check the error text of each; two of the
    // calls are repeated below for that.
    const struct {
        KResult result;
        const wchar_t *name;
    } outs[] = {{FaceGrayLevelQuality(image.Get(), 3, nullptr), L"pQuality"},
                {FaceCountUniformPixels(image.Get(), 4, 50, nullptr), L"pConsts"},
                {FaceSharpness(image.Get(), nullptr), L"pSharpness"},
                {FaceCountGrayLevels(image.Get(), nullptr), L"pCount"},
                {FaceUniformityQuality(image.Get(), 1, nullptr), L"pQuality"},
                {FaceSharpnessQuality(image.Get(), 1.0, nullptr), L"pQuality"}};
    for (const auto &o : outs) EXPECT_EQ(o.result, -11) << o.name;
    EXPECT_EQ(-11, FaceSharpnessQuality(image.Get(), 1.0, nullptr));
    ktest::ExpectError(-11, L"pQuality is NULL", L"pQuality");
    EXPECT_EQ(-11, FaceCountUniformPixels(image.Get(), 4, 50, nullptr));
    ktest::ExpectError(-11, L"pConsts is NULL", L"pConsts");
    EXPECT_EQ(-11, FaceCountUniformPixels(nullptr, 4, 50, &n));
    EXPECT_EQ(-11, FaceSharpness(nullptr, &s));
    EXPECT_EQ(0, KFaceGetQualityDetails(image.Get(), &details));
    // A successful call leaves no last error behind, although the calls before it failed.
    EXPECT_EQ(KErrorGetLast(), nullptr);
}

}  // namespace

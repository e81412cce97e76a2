// Binarisations, the majority filter, the G image of both passes and the G
// value.
#include <gtest/gtest.h>

#include <random>

#include "FingerBinarize.hpp"
#include "fault_injection.hpp"
#include "finger_test_util.hpp"

using namespace Vantor::Internal;
using fingertest::Noise;
using fingertest::ReferenceBoxMean;
using fingertest::Rows;

namespace {

// Checks the binarisers, the majority filter and the G functions pixel by pixel, against constants
// worked out by hand or slow direct counts made in the test. Inputs and outputs are Rows images
// handed over as raw pointers with their width and height. Several of the functions overwrite
// their input, so the tests keep an untouched copy and compute the expected pixels from that. The
// last test makes allocations fail and looks at return codes.
TEST(FingerBinarizeTest, WeightedThresholdAt128) {
    // The sums noted below give the centre a weight of 4, a side neighbour 1 and the diagonals
    // together a quarter of their sum, 9 in total. A flat 128 therefore reaches 9 * 128 = 1152 and
    // turns white, while 127 stops at 1143.
    for (const auto &[value, expected] : {std::pair{128, 255}, std::pair{127, 0}}) {
        Rows in(6, 5, static_cast<KByte>(value)), out(6, 5);
        FingerBinarize(6, 5, in.Get(), out.Get());
        EXPECT_TRUE(out.AllEqual(expected)) << value;
    }
    // One bright pixel of 255 in the interior: 4 * 255 = 1020 < 1152.
    Rows dot(5, 5, [](int x, int y) { return x == 2 && y == 2 ? 255 : 0; }), out(5, 5);
    FingerBinarize(5, 5, dot.Get(), out.Get());
    EXPECT_TRUE(out.AllEqual(0));
    // Majority on a binary image: a 2 x 3 bright patch keeps its middle.
    Rows patch(6, 6, [](int x, int y) { return x >= 2 && x <= 3 && y >= 1 && y <= 4 ? 255 : 0; }), p(6, 6);
    FingerBinarize(6, 6, patch.Get(), p.Get());
    EXPECT_EQ(p.At(2, 2), 255);  // S = 1020 + 765 + 127
    EXPECT_EQ(p.At(1, 2), 0);
}

TEST(FingerMajorityTest, FrameAndMajority) {
    Rows black(7, 6, 0);
    ASSERT_EQ(FingerMajority3x3(7, 6, black.Get()), 0);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 7; ++x)
            EXPECT_EQ(black.At(x, y), (x == 0 || y == 0 || x == 6 || y == 5) ? 255 : 0) << x << " " << y;
    // Reads the values from before the pass: a checkerboard's interior has
    // five or four bright of nine by parity.
    Rows board(8, 8, [](int x, int y) { return (x + y) % 2 ? 0 : 255; });
    // The checked pixels lie two or more from the frame, so the frame being set to 255 can't add
    // to their votes.
    ASSERT_EQ(FingerMajority3x3(8, 8, board.Get()), 0);
    EXPECT_EQ(board.At(2, 2), 255);
    EXPECT_EQ(board.At(3, 2), 0);
    EXPECT_EQ(board.At(4, 4), 255);
}

TEST(FingerLocalMeanTest, UniformAndReferenceMeans) {
    Rows uniform(9, 9, 77);
    ASSERT_EQ(FingerBinarizeLocalMean(9, 9, uniform.Get(), 3), 0);
    EXPECT_TRUE(uniform.AllEqual(255));

    const Rows source = Noise(21, 15, 4);
    Rows local(source), two(21, 15), three(source);
    // Classes run from 0 to 240 so that the three windows all get used: columns 0 to 9 (up to 108)
    // take radius 6, column 10 (120) radius 3 and columns 11 on (132 and up) radius 1.
    Rows classMap(21, 15, [](int x, int) { return x * 12; });
    ASSERT_EQ(FingerBinarizeLocalMean(21, 15, local.Get(), 2), 0);
    ASSERT_EQ(FingerBinarizeTwoMeans(21, 15, source.Get(), two.Get(), 1, 4), 0);
    ASSERT_EQ(FingerBinarizeThreeWindows(21, 15, three.Get(), classMap.Get(), 130, 115, 1, 3, 6), 0);
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 21; ++x) {
            const int v = source.At(x, y);
            ASSERT_EQ(local.At(x, y), v >= ReferenceBoxMean(source, x, y, 2) ? 255 : 0);
            const int threshold = (ReferenceBoxMean(source, x, y, 1) + ReferenceBoxMean(source, x, y, 4)) >> 1;
            ASSERT_EQ(two.At(x, y), v >= threshold ? 255 : 0);
            const int c = classMap.At(x, y), r = c < 115 ? 6 : c >= 130 ? 1 : 3;
            ASSERT_EQ(three.At(x, y), v >= ReferenceBoxMean(source, x, y, r) ? 255 : 0) << x << " " << y;
        }
}

TEST(FingerLocalMeanTest, ThreeWindowsWithSwappedThresholdsUsesTheLargeWindow) {
    // t2 > t1: a class value with t1 <= v < t2 takes r3.
    const Rows source = Noise(15, 15, 9);
    Rows three(source), classMap(15, 15, 120);
    // 120 also satisfies the small-window test (120 >= 100), so this pins the order: the
    // comparison with t2 comes first.
    ASSERT_EQ(FingerBinarizeThreeWindows(15, 15, three.Get(), classMap.Get(), 100, 140, 1, 2, 5), 0);
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 15; ++x)
            ASSERT_EQ(three.At(x, y), source.At(x, y) >= ReferenceBoxMean(source, x, y, 5) ? 255 : 0);
}

TEST(FingerGImageTest, BadOrientationsGiveZeroAndStripesGiveFull) {
    Rows stripes(20, 18, [](int x, int) { return (x / 2) % 2 ? 255 : 0; });
    // Bit 0x80 marks an orientation as bad. With no good sample in the window the result has to be
    // 0 without dividing by the zero count.
    Rows bad(20, 18, 64 | 0x80);
    Rows g(stripes);
    ASSERT_EQ(FingerGImage(20, 18, g.Get(), bad.Get(), 16), 0);
    EXPECT_TRUE(g.AllEqual(0));
    Rows vertical(20, 18, 64);
    Rows g2(stripes);
    // Stripes two pixels wide put both colours into each 3 x 3 block, so every sample is an edge
    // and, at direction 64, the full 255 comes out.
    ASSERT_EQ(FingerGImage(20, 18, g2.Get(), vertical.Get(), 16), 0);
    EXPECT_TRUE(g2.AllEqual(255));
    EXPECT_EQ(FingerGValue(20, 18, stripes.Get(), vertical.Get()), 255);
    Rows flat(20, 18, 255);
    EXPECT_EQ(FingerGValue(20, 18, flat.Get(), vertical.Get()), 0);
    // The direction weight: diagonal ridges count 78 percent.
    Rows diagonal(20, 18, 32), g3(stripes);
    ASSERT_EQ(FingerGImage(20, 18, g3.Get(), diagonal.Get(), 16), 0);
    EXPECT_TRUE(g3.AllEqual(255 * 78 / 100));
}

TEST(FingerGImageTest, MatchesDirectCountsOnAMixedImage) {
    std::mt19937 rng(3);
    Rows binary(17, 13, [&](int, int) { return rng() % 3 ? 255 : 0; });
    Rows o(17, 13, [&](int x, int y) { return (x * 7 + y * 3) % 128 | ((x + y) % 5 == 0 ? 0x80 : 0); });
    const Rows source(binary);
    const int a = 3;
    ASSERT_EQ(FingerGImage(17, 13, binary.Get(), o.Get(), a), 0);
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 17; ++x) {
            long long good = 0, edge = 0;
            // Samples stop one pixel short of the border because the 3 x 3 sum below needs all
            // eight neighbours: x from 1 to 15 and y from 1 to 11 in a 17 x 13 image.
            for (int yy = std::max(1, y - a); yy <= std::min(11, y + a); ++yy)
                for (int xx = std::max(1, x - a); xx <= std::min(15, x + a); ++xx) {
                    if (o.At(xx, yy) & 0x80) continue;
                    ++good;
                    int sum = 0;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) sum += source.At(xx + dx, yy + dy);
                    // 2286 is 9 * 254. In a binary image the sums 0 and 2295 of one-coloured
                    // blocks fall outside the range, and mixed blocks, 255 to 2040, fall inside.
                    edge += sum >= 9 && sum <= 2286;
                }
            // Both divisions truncate, in this order: 5 edges of 7 good samples at weight 78 give
            // 182 and then 141, where one final division would give 142. The weight comes from the
            // centre pixel's direction even when that pixel itself is marked bad.
            const int expected =
                good ? static_cast<int>(edge * 255 / good) * FingerDirectionWeights()[o.At(x, y) & 127] / 100 : 0;
            ASSERT_EQ(binary.At(x, y), expected) << x << " " << y;
        }
}

TEST(FingerGImageTest, LightGridCountsStripesLikeTheMainPass) {
    // On the doubled grid a binary image of stripes one pixel wide gives
    // edge samples wherever the four pixels differ.
    Rows stripes(16, 12, [](int x, int) { return x % 2 ? 255 : 0; });
    Rows vertical(16, 12, 64), g(stripes);
    ASSERT_EQ(FingerGImageLight(16, 12, g.Get(), vertical.Get(), 16), 0);
    EXPECT_TRUE(g.AllEqual(255));
    Rows flat(16, 12, 0), gf(flat);
    ASSERT_EQ(FingerGImageLight(16, 12, gf.Get(), vertical.Get(), 4), 0);
    EXPECT_TRUE(gf.AllEqual(0));
    Rows bad(16, 12, 0x80), gb(stripes);
    ASSERT_EQ(FingerGImageLight(16, 12, gb.Get(), bad.Get(), 4), 0);
    EXPECT_TRUE(gb.AllEqual(0));
}

TEST(FingerBinarizeFaults, AllocationFailuresReportMinusFour) {
    const Rows source = Noise(20, 20, 5);
    Rows image(source), o(20, 20, 64), dst(20, 20);
    ktest::ForEachAllocationFailure([&] { return FingerMajority3x3(20, 20, image.Get()); });
    ktest::ForEachAllocationFailure([&] { return FingerBinarizeTwoMeans(20, 20, source.Get(), dst.Get(), 3, 7); });
    ktest::ForEachAllocationFailure(
        [&] { return FingerBinarizeThreeWindows(20, 20, image.Get(), source.Get(), 130, 115, 3, 5, 7); });
    ktest::ForEachAllocationFailure([&] { return FingerGImage(20, 20, image.Get(), o.Get(), 16); });
    ktest::ForEachAllocationFailure([&] { return FingerGImageLight(20, 20, image.Get(), o.Get(), 16); });
}

}  // namespace

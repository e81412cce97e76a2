// Orientation field, coherence, bad blocks and bad areas, the generated angle
// tables and the core direction search.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "FingerOrientation.hpp"
#include "fault_injection.hpp"
#include "finger_test_util.hpp"

using namespace Vantor::Internal;
using fingertest::Rows;

namespace {

// Pins the orientation code to known values: the angle tables, the rule that turns mean gradient
// moments into an angle, that rule over pixel windows and blocks, the marking of bad blocks and
// areas, and the search for a core's direction. Orientations count half a turn as 128, so 0 runs
// along the rows and 64 along the columns, and bit 0x80 beside them marks a bad place.
// FingerPixelOrientations overwrites its image with the coherence, so a test that still needs the
// source copies it first. FingerMarkBadBlocks works in place on what FingerBlockOrientations
// wrote.
template <typename Table>
std::uint32_t Checksum(const Table &table) {
    std::uint32_t h = 2166136261u;
    // FNV-1a steps, but on whole entries instead of bytes; the unsigned product wraps modulo 2^32.
    // Order counts, so two swapped entries change the sum too.
    for (auto v : table) h = (h ^ static_cast<std::uint32_t>(v)) * 16777619u;
    return h;
}

TEST(FingerAngleTables, ListedEntriesAndChecksums) {
    const auto &half = FingerHalfAngleTable();
    // The index is a + 64 * b and the value half the angle of (a, b), with 32 for 90 degrees: a =
    // 2, b = 1 is 26.57 degrees, which gives 9.44 and so 9. The pair (0, 0) takes the value of a =
    // 0.
    EXPECT_EQ(half[0], 32);
    EXPECT_EQ(half[63], 0);            // b = 0
    EXPECT_EQ(half[64 * 63], 32);      // a = 0
    EXPECT_EQ(half[5 + 64 * 5], 16);   // 45 degrees
    EXPECT_EQ(half[63 + 64 * 1], 0);   // 0.32 rounds down
    EXPECT_EQ(half[2 + 64 * 1], 9);    // 9.44
    const auto &angles = FingerAngleTable();
    // The low byte is the angle with 256 to the full turn, the high byte the length of the vector:
    // (3, 4) gives 5, and (7, 7) gives 45 degrees, which is 32.
    EXPECT_EQ(angles[0] & 0xFF, 64);
    EXPECT_EQ(angles[255] & 0xFF, 0);
    EXPECT_EQ(angles[255] >> 8, 255);
    EXPECT_EQ(angles[3 + 256 * 4] >> 8, 5);
    EXPECT_EQ(angles[7 + 256 * 7] & 0xFF, 32);
    EXPECT_EQ(Checksum(half), 1851075029u);
    EXPECT_EQ(Checksum(angles), 1681681295u);
}

TEST(FingerOrientationRule, QuadrantsAndCoherenceExtremes) {
    // Gradients along x only: the ridge runs along the columns.
    EXPECT_EQ(FingerOrientationOf({1000, 0, 0}, false), 64);
    EXPECT_EQ(FingerOrientationOf({0, 1000, 0}, false), 0);
    // The moments are xx, yy and xy. A positive xy means a gradient towards (1, 1); the ridge lies
    // across it, at 135 degrees with y pointing down, and 135 * 128 / 180 = 96.
    EXPECT_EQ(FingerOrientationOf({500, 500, 500}, false), 96);
    EXPECT_EQ(FingerOrientationOf({500, 500, -500}, false), 32);
    // Without any gradient there is no direction, and the fixed answer is 32.
    EXPECT_EQ(FingerOrientationOf({0, 0, 0}, false), 32);
    EXPECT_EQ(FingerOrientationOf({0, 0, 0}, true), 32);
    EXPECT_EQ(FingerCoherenceOf({0, 2000000, 0}, 70, true), 255);
    EXPECT_EQ(FingerCoherenceOf({1000000, 1000000, 0}, 70, true), 0);
    // Below the module: 0 unless the test is off.
    EXPECT_EQ(FingerCoherenceOf({0, 36 * 4 * 300, 0}, 70, true), 0);
    EXPECT_EQ(FingerCoherenceOf({0, 36 * 4 * 300, 0}, 70, false), 255);
    EXPECT_EQ(FingerCoherenceOf({0, 36 * 4 * 300, 0}, 0, true), 255);
}

// Stripes of 0 and 255 two pixels wide.
Rows Stripes(int w, int h, bool alongRows) {
    return Rows(w, h, [&](int x, int y) { return ((alongRows ? y : x) / 2) % 2 ? 255 : 0; });
}

TEST(FingerPixelOrientationsTest, UniformAndStripedImages) {
    Rows uniform(40, 36, 100), orientations(40, 36);
    ASSERT_EQ(FingerPixelOrientations(40, 36, uniform.Get(), orientations.Get(), 12, 70, false), 0);
    EXPECT_TRUE(orientations.AllEqual(32));
    EXPECT_TRUE(uniform.AllEqual(0));

    for (bool alongRows : {true, false}) {
        Rows image = Stripes(48, 48, alongRows), o(48, 48);
        ASSERT_EQ(FingerPixelOrientations(48, 48, image.Get(), o.Get(), 4, 70, false), 0);
        // Windows of radius 4 centred on 6..41 reach 2..45, inside the 1..46 where a gradient has
        // both its neighbours, so none of them is clipped.
        for (int y = 6; y < 42; ++y)
            for (int x = 6; x < 42; ++x) {
                ASSERT_EQ(o.At(x, y), alongRows ? 0 : 64) << x << " " << y;
                ASSERT_EQ(image.At(x, y), 255) << x << " " << y;
            }
    }
}

TEST(FingerPixelOrientationsTest, BorderWindowsCountAsWeakerAndHugeRadiiAreSafe) {
    // A weak pattern: interior windows pass the module, border ones not.
    Rows image(40, 40, [](int x, int) { return 100 + ((x / 2) % 2) * 40; }), o(40, 40);
    ASSERT_EQ(FingerPixelOrientations(40, 40, image.Get(), o.Get(), 3, 30, false), 0);
    EXPECT_EQ(image.At(20, 20), 255);
    EXPECT_EQ(o.At(20, 20), 64);
    // Each x gradient here is 6 * 40 = 240, its square 57600. The window at (0, 0) holds 9
    // gradients but is still divided by 49, so its mean is only about 10580, too weak for the
    // module that the full window passes.
    EXPECT_EQ(image.At(0, 0), 0);
    Rows big = Stripes(20, 20, true), o2(20, 20);
    // With this radius 2 * r + 1 no longer fits 32 bits. The whole image's sum over so large an
    // area rounds to 0, hence 32 and coherence 0 even with the module at 0.
    ASSERT_EQ(FingerPixelOrientations(20, 20, big.Get(), o2.Get(), 2147483647, 0, false), 0);
    EXPECT_TRUE(big.AllEqual(0));
    EXPECT_TRUE(o2.AllEqual(32));
}

// The same sums by brute force, for a mixed image.
TEST(FingerPixelOrientationsTest, AgreesWithDirectWindowSums) {
    Rows image(30, 26, [](int x, int y) { return static_cast<int>(128 + 100 * std::sin(x * 0.7 + y * 0.4)); });
    // Taken before the call, which replaces the pixels of image.
    const Rows source(image);
    Rows o(30, 26);
    const int r = 3, c = 2 * r + 1;
    ASSERT_EQ(FingerPixelOrientations(30, 26, image.Get(), o.Get(), r, 20, false), 0);
    for (int y = 0; y < 26; ++y)
        for (int x = 0; x < 30; ++x) {
            long long sxx = 0, syy = 0, sxy = 0;
            // The outermost rows and columns have no gradient, as the 3 x 3 kernel would leave the
            // image.
            for (int yy = std::max(1, y - r); yy <= std::min(24, y + r); ++yy)
                for (int xx = std::max(1, x - r); xx <= std::min(28, x + r); ++xx) {
                    auto p = [&](int a, int b) { return source.At(a, b); };
                    int gx = (p(xx + 1, yy - 1) + 4 * p(xx + 1, yy) + p(xx + 1, yy + 1)) -
                             (p(xx - 1, yy - 1) + 4 * p(xx - 1, yy) + p(xx - 1, yy + 1));
                    int gy = (p(xx - 1, yy + 1) + 4 * p(xx, yy + 1) + p(xx + 1, yy + 1)) -
                             (p(xx - 1, yy - 1) + 4 * p(xx, yy - 1) + p(xx + 1, yy - 1));
                    sxx += gx * gx;
                    syy += gy * gy;
                    sxy += gx * gy;
                }
            // Always the full 49, also for clipped windows. Adding 24 rounds positive sums to
            // nearest; a negative sxy truncates towards zero after it, so -72 gives 0 and -73
            // gives -1. The results are compared exactly, so this rounding matters.
            const long long area = c * c;
            const FingerMoments m{(sxx + area / 2) / area, (syy + area / 2) / area, (sxy + area / 2) / area};
            ASSERT_EQ(o.At(x, y), FingerOrientationOf(m, false)) << x << " " << y;
            ASSERT_EQ(image.At(x, y), FingerCoherenceOf(m, 20, true)) << x << " " << y;
        }
}

TEST(FingerBlockOrientationsTest, StripesAndBadBlocks) {
    Rows image = Stripes(80, 64, false), bo(5, 4), bc(5, 4);
    ASSERT_EQ(FingerBlockOrientations(80, 64, image.Get(), 5, 4, bo.Get(), bc.Get(), 70, false), 0);
    EXPECT_TRUE(bo.AllEqual(64));
    EXPECT_GT(bc.At(2, 2), 250);
    FingerMarkBadBlocks(5, 4, bo.Get(), bc.Get(), 60);
    // Corners see only 4 blocks, all coherent: that is still bad.
    EXPECT_EQ(bo.At(0, 0), 64 | 0x80);
    EXPECT_EQ(bo.At(4, 3), 64 | 0x80);
    // An edge block sees 6 of the 9 blocks of its 3 x 3 window, which is enough.
    EXPECT_EQ(bo.At(1, 0), 64);
    EXPECT_EQ(bo.At(2, 2), 64);
    Rows uniform(48, 48, 9), uo(3, 3), uc(3, 3);
    ASSERT_EQ(FingerBlockOrientations(48, 48, uniform.Get(), 3, 3, uo.Get(), uc.Get(), 70, false), 0);
    EXPECT_TRUE(uo.AllEqual(32));
    EXPECT_TRUE(uc.AllEqual(0));
    FingerMarkBadBlocks(3, 3, uo.Get(), uc.Get(), 60);
    EXPECT_TRUE(uo.AllEqual(32 | 0x80));
}

TEST(FingerMarkBadAreasTest, UniformIsBadUnlessNearASingularPoint) {
    Rows o(30, 30, 32), coherence(30, 30, 0);
    // Starts at a value the call must replace.
    KByte quality = 99;
    ASSERT_EQ(FingerMarkBadAreas(30, 30, o.Get(), coherence.Get(), nullptr, 0, 16, 60, 16, &quality), 0);
    EXPECT_TRUE(o.AllEqual(32 | 0x80));
    EXPECT_EQ(quality, 0);

    Rows o2(30, 30, 5);
    const FingerPoint core{10, 10};
    ASSERT_EQ(FingerMarkBadAreas(30, 30, o2.Get(), coherence.Get(), &core, 1, 16, 60, 4, &quality), 0);
    EXPECT_EQ(o2.At(10, 10), 5);
    // The distance to the core is compared squared against 4 * 4, and strictly: 3 pixels away is
    // spared, 4 is not.
    EXPECT_EQ(o2.At(13, 10), 5);  // 9 < 16
    EXPECT_EQ(o2.At(14, 10), 5 | 0x80);

    // Coherent everywhere: only the corners, whose clipped windows hold at
    // most half of the full area, are bad; the quality is the mean
    // coherence of the good pixels.
    Rows o3(20, 20, 7), c3(20, 20, [](int x, int) { return x < 10 ? 200 : 100; });
    ASSERT_EQ(FingerMarkBadAreas(20, 20, o3.Get(), c3.Get(), nullptr, 0, 2, 60, 0, &quality), 0);
    // The full window is 5 x 5 = 25 pixels. (0, 0) sees 9 and (0, 1) sees 12, both under 12.5; (1,
    // 1) sees 16 and (0, 5) sees 15.
    EXPECT_EQ(o3.At(0, 0), 7 | 0x80);
    EXPECT_EQ(o3.At(0, 1), 7 | 0x80);
    EXPECT_EQ(o3.At(1, 1), 7);
    EXPECT_EQ(o3.At(0, 5), 7);
    EXPECT_EQ(o3.At(10, 10), 7);
    // Each half loses 6 corner pixels, so the mean of 200 and 100 stays 150.
    EXPECT_EQ(quality, 150);
    // A huge window holds at most the image: everything bad.
    ASSERT_EQ(FingerMarkBadAreas(20, 20, o3.Get(), c3.Get(), nullptr, 0, 2147483647, 60, 0, &quality), 0);
    EXPECT_TRUE(o3.AllEqual(7 | 0x80));
}

TEST(FingerCoreDirectionTest, RadialFieldAndCirclesOutsideTheImage) {
    // Every orientation 64 (along the columns): the rays straight up or
    // down run along the field.
    Rows o(101, 101, 64);
    const KInt32 t = FingerCoreDirection(101, 101, o.Get(), 50, 50, 20);
    // Directions count 256 to the full turn, so 64 and 192 are the two ways along one orientation.
    EXPECT_TRUE(t == 64 || t == 192) << t;
    EXPECT_EQ(FingerCoreDirection(101, 101, o.Get(), 50, 50, 0), -1);
    // Far outside: every average is 64 and the first circle point wins
    // (top row, leftmost point with dx * dx < r).
    const KInt32 far = FingerCoreDirection(101, 101, o.Get(), -500, -500, 10);
    EXPECT_EQ(far, FingerCoreDirection(101, 101, o.Get(), -900, -900, 10));
    // Up and to the left, with y pointing down, lies between 128 and 192.
    EXPECT_GE(far, 128);
    EXPECT_LE(far, 192);
}

TEST(FingerOrientationFaults, AllocationFailuresReportMinusFour) {
    Rows image = Stripes(40, 40, true), o(40, 40);
    ktest::ForEachAllocationFailure([&] { return FingerPixelOrientations(40, 40, image.Get(), o.Get(), 4, 70, false); });
    Rows bo(2, 2), bc(2, 2);
    ktest::ForEachAllocationFailure(
        [&] { return FingerBlockOrientations(40, 40, image.Get(), 2, 2, bo.Get(), bc.Get(), 70, false); });
    KByte q = 0;
    ktest::ForEachAllocationFailure(
        [&] { return FingerMarkBadAreas(40, 40, o.Get(), image.Get(), nullptr, 0, 4, 60, 0, &q); });
}

}  // namespace

// Line kernels along the ridges, the smoothing sweeps, orientation filtering,
// the filtering counts and the repeated smoothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>

#include "FingerOrientation.hpp"
#include "FingerSmoothing.hpp"
#include "fault_injection.hpp"
#include "finger_test_util.hpp"

using namespace Vantor::Internal;
using fingertest::Rows;

namespace {

// Folds the table into one number in the manner of FNV-1a, but with a whole 32-bit value per step
// instead of a byte. The result depends on the order of the rows and of the taps in them, so
// reordering the taps changes it even when the kernel stays the same.
std::uint32_t Checksum(const FingerKernelTable &table) {
    std::uint32_t h = 2166136261u;
    auto mix = [&](KInt32 v) { h = (h ^ static_cast<std::uint32_t>(v)) * 16777619u; };
    for (const FingerKernelRow &row : table) {
        mix(row.Centre);
        // Mixing in the count marks where a row ends, so a tap moved from one row to the next
        // changes the sum.
        mix(row.TapCount);
        for (KInt32 i = 0; i < row.TapCount; ++i) {
            mix(row.Taps[static_cast<size_t>(i)].Dy);
            mix(row.Taps[static_cast<size_t>(i)].Dx);
            mix(row.Taps[static_cast<size_t>(i)].Weight);
        }
    }
    return h;
}

// A row stores one tap for each pair of opposite pixels, so the offset is matched in both signs:
// (-3, -3) and (3, 3) find the same weight. An offset that is not listed gives 0. The middle pixel
// is not found here; its weight is row.Centre.
KInt32 WeightAt(const FingerKernelRow &row, int dy, int dx) {
    for (KInt32 i = 0; i < row.TapCount; ++i) {
        const FingerKernelTap &t = row.Taps[static_cast<size_t>(i)];
        if ((t.Dy == dy && t.Dx == dx) || (t.Dy == -dy && t.Dx == -dx)) return t.Weight;
    }
    return 0;
}

TEST(FingerLineKernelTest, TotalsReachAndListedRows) {
    // The tuples hold the table, the sum of a full kernel, the farthest offset allowed and the
    // largest number of taps.
    for (const auto &[table, total, reach, maxTaps] :
         {std::tuple{&FingerLineKernel(), 112211, 6, 18}, std::tuple{&FingerLineKernelLight(), 25755, 3, 9}}) {
        for (int o = 0; o < 128; ++o) {
            const FingerKernelRow &row = (*table)[static_cast<size_t>(o)];
            KInt32 sum = row.Centre;
            ASSERT_LE(row.TapCount, maxTaps) << o;
            for (KInt32 i = 0; i < row.TapCount; ++i) {
                const FingerKernelTap &t = row.Taps[static_cast<size_t>(i)];
                // A stored tap weighs two pixels, hence the factor 2. Row 0 of the main table
                // spreads 10201 over the centre and five pixels on either side: 10201 + 2 * 5 *
                // 10201 = 112211.
                sum += 2 * t.Weight;
                // Taps lie in the half above the centre, or to its left on the same row. This
                // keeps (0, 0) out and keeps both halves of a pair from being listed, which would
                // count them twice.
                ASSERT_TRUE(t.Dy < 0 || (t.Dy == 0 && t.Dx < 0)) << o;
                ASSERT_LE(std::max(std::abs(t.Dy), std::abs(t.Dx)), reach) << o;
            }
            // Equal totals for all 128 directions mean that no direction brightens or darkens the
            // image more than another.
            ASSERT_EQ(sum, total) << o;
            ASSERT_GT(row.Centre, 0) << o;
        }
    }
    const FingerKernelTable &main = FingerLineKernel();
    // Directions run from 0, along x, over 32 and 64, along y, to 96, so 128 steps make half a
    // turn. Rows 32 and 96 lie on the two diagonals, which is why the same weight 9242 stands at
    // (-3, -3) in one and at (-3, 3) in the other.
    EXPECT_EQ(main[32].Centre, 9343);
    EXPECT_EQ(WeightAt(main[32], -3, -3), 9242);
    EXPECT_EQ(WeightAt(main[32], -4, -4), 3106);
    EXPECT_EQ(WeightAt(main[96], -3, 3), 9242);
    EXPECT_EQ(main[16].Centre, 9523);
    EXPECT_EQ(WeightAt(main[16], -2, -5), 5968);
    EXPECT_EQ(WeightAt(main[16], -3, -5), 64);
    EXPECT_EQ(WeightAt(main[0], 0, -5), 10201);
    EXPECT_EQ(WeightAt(main[64], -5, 0), 10201);
    const FingerKernelTable &light = FingerLineKernelLight();
    EXPECT_EQ(light[32].Centre, 5993);
    EXPECT_EQ(WeightAt(light[32], -2, -2), 1288);
    EXPECT_EQ(WeightAt(light[16], -1, -2), 4230);
    EXPECT_EQ(WeightAt(light[64], -2, 0), 5151);
    // Mirror symmetry of the generated rows: o and 128 - o mirror in x.
    for (int o = 1; o < 64; ++o) {
        // Rows 16 and 32 are listed rows kept as given, so they need not match their partners to
        // the last unit.
        if (o == 16 || o == 32) continue;
        const FingerKernelRow &a = main[static_cast<size_t>(o)], &b = main[static_cast<size_t>(128 - o)];
        EXPECT_EQ(a.Centre, b.Centre) << o;
        // Looks up the taps of one row in the other with Dx negated. Offsets found only in the
        // second row are not visited, but the totals checked above leave no weight over for them.
        for (KInt32 i = 0; i < a.TapCount; ++i)
            EXPECT_EQ(WeightAt(b, a.Taps[static_cast<size_t>(i)].Dy, -a.Taps[static_cast<size_t>(i)].Dx),
                      a.Taps[static_cast<size_t>(i)].Weight)
                << o;
    }
    // Pins the whole tables, including rows not spot-checked above. A deliberate change to a
    // kernel needs new values here.
    EXPECT_EQ(Checksum(main), 2985893243u);
    EXPECT_EQ(Checksum(light), 1225155847u);
}

TEST(FingerLineKernelTest, TheStripModelComesCloseToTheListedRows) {
    // The listed rows are kept as given; the strip model that generates the
    // others is within 90 (under 1 % of a sample) of every listed weight
    // (main; the largest gap is on the diagonal, 9326 for 9242) and within
    // 20 (light).
    for (const auto &[o, light, tolerance] : {std::tuple{16, false, 5}, std::tuple{32, false, 90},
                                             std::tuple{96, false, 90}, std::tuple{16, true, 20},
                                             std::tuple{32, true, 20}}) {
        // Builds the row from the model even where the table holds a listed one, so the two can be
        // set side by side.
        const FingerKernelRow model = FingerLineKernelModelRow(o, light);
        const FingerKernelRow &listed = (light ? FingerLineKernelLight() : FingerLineKernel())[static_cast<size_t>(o)];
        EXPECT_EQ(model.TapCount, listed.TapCount) << o;
        EXPECT_LE(std::abs(model.Centre - listed.Centre), tolerance) << o;
        // Weights are matched by offset, not by index, so the model may order its taps
        // differently. On the diagonal 9326 against 9242 is a gap of 84, inside the 90 allowed.
        for (KInt32 i = 0; i < listed.TapCount; ++i) {
            const FingerKernelTap &t = listed.Taps[static_cast<size_t>(i)];
            EXPECT_LE(std::abs(WeightAt(model, t.Dy, t.Dx) - t.Weight), tolerance) << o << " " << t.Dy << "," << t.Dx;
        }
    }
}

TEST(FingerSmoothTest, UniformAndLineAlongAndAcross) {
    // The orientations change from pixel to pixel, so many kernel rows are used. A weighted mean
    // of equal values is that value again, also at the border, where only the weights inside the
    // image divide.
    Rows uniform(30, 30, 93), o(30, 30, [](int x, int y) { return (x * 5 + y * 3) % 128; });
    ASSERT_EQ(FingerSmoothAlongOrientation(30, 30, uniform.Get(), o.Get()), 0);
    EXPECT_TRUE(uniform.AllEqual(93));
    ASSERT_EQ(FingerSmoothAlongOrientationLight(30, 30, uniform.Get(), o.Get()), 0);
    EXPECT_TRUE(uniform.AllEqual(93));

    auto line = [](int x, int) { return x == 15 ? 255 : 0; };
    // Orientation 64 runs along the columns: the kernel on the line reads only 255 and the one
    // beside it only 0, so neither changes.
    Rows along(31, 31, line), vertical(31, 31, 64);
    ASSERT_EQ(FingerSmoothAlongOrientation(31, 31, along.Get(), vertical.Get()), 0);
    for (int y = 0; y < 31; ++y) {
        EXPECT_EQ(along.At(15, y), 255) << y;
        EXPECT_EQ(along.At(14, y), 0) << y;
    }
    Rows across(31, 31, line), horizontal(31, 31, 0);
    ASSERT_EQ(FingerSmoothAlongOrientation(31, 31, across.Get(), horizontal.Get()), 0);
    // Across the line one sample of eleven is white: 255 * 10201 / 112211 = 23.18, cut to 23. The
    // kernel reaches five pixels to each side, so columns 10 to 20 see the line at 15 and columns
    // 9 and 21 do not.
    for (int x = 10; x <= 20; ++x) EXPECT_EQ(across.At(x, 12), 23) << x;
    EXPECT_EQ(across.At(9, 12), 0);
    EXPECT_EQ(across.At(21, 12), 0);
    // Near the border the weights inside the image are the divisor.
    Rows edge(20, 20, [](int x, int) { return x == 0 ? 255 : 0; }), h2(20, 20, 0);
    ASSERT_EQ(FingerSmoothAlongOrientation(20, 20, edge.Get(), h2.Get()), 0);
    // At x = 0 the centre and the five pixels to its right are inside, so the result is 255 / 6,
    // cut to 42.
    EXPECT_EQ(edge.At(0, 5), 255 * 10201 / (6 * 10201));
}

// Recomputes the sweep pixel by pixel from an untouched copy. A sweep that read pixels it had
// already written would differ from this on random input.
TEST(FingerSmoothTest, SweepReadsOnlyValuesFromBeforeIt) {
    std::mt19937 rng(6);
    const Rows source(40, 35, [&](int, int) { return static_cast<int>(rng() & 255); });
    Rows o(40, 35, [&](int x, int y) { return (x + 2 * y) % 128; });
    Rows image(source);
    ASSERT_EQ(FingerSmoothAlongOrientation(40, 35, image.Get(), o.Get()), 0);
    const FingerKernelTable &k = FingerLineKernel();
    for (int y = 0; y < 35; ++y)
        for (int x = 0; x < 40; ++x) {
            const FingerKernelRow &row = k[static_cast<size_t>(o.At(x, y))];
            long long sum = static_cast<long long>(row.Centre) * source.At(x, y), total = row.Centre;
            for (KInt32 i = 0; i < row.TapCount; ++i) {
                const FingerKernelTap &t = row.Taps[static_cast<size_t>(i)];
                // Applies the stored weight to both pixels of the pair. A side outside the image
                // adds neither its value nor its weight, which makes total the divisor for that
                // pixel.
                for (int side : {1, -1}) {
                    const int xx = x + side * t.Dx, yy = y + side * t.Dy;
                    if (xx < 0 || yy < 0 || xx >= 40 || yy >= 35) continue;
                    sum += static_cast<long long>(t.Weight) * source.At(xx, yy);
                    total += t.Weight;
                }
            }
            ASSERT_EQ(image.At(x, y), sum / total) << x << " " << y;
        }
}

TEST(FingerOrientFilteringTest, ZeroIterationsAndStripesStay) {
    std::mt19937 rng(8);
    const Rows source(24, 24, [&](int, int) { return static_cast<int>(rng() & 255); });
    Rows image(source);
    ASSERT_EQ(FingerOrientFiltering(24, 24, image.Get(), 12, 0, false), 0);
    EXPECT_EQ(image.Pixels(), source.Pixels());
    // Stripes along the columns are smoothed along themselves: unchanged
    // away from the ends of the kernel.
    Rows stripes(40, 40, [](int x, int) { return (x / 2) % 2 ? 255 : 0; });
    // The filter works in place, so the stripes are kept for the comparison and as the start of
    // the light run below.
    const Rows before(stripes);
    ASSERT_EQ(FingerOrientFiltering(40, 40, stripes.Get(), 4, 3, false), 0);
    // The margin of 8 is wider than the main kernel's reach of 6, so the first sweep of these
    // pixels never looks past the image.
    for (int y = 8; y < 32; ++y)
        for (int x = 8; x < 32; ++x) ASSERT_EQ(stripes.At(x, y), before.At(x, y)) << x << " " << y;
    Rows light(before);
    ASSERT_EQ(FingerOrientFilteringLight(40, 40, light.Get(), 4, 2, false), 0);
    for (int y = 8; y < 32; ++y)
        for (int x = 8; x < 32; ++x) ASSERT_EQ(light.At(x, y), before.At(x, y)) << x << " " << y;
}

TEST(FingerOrientFilteringTest, OneIterationIsOrientationThenSmoothing) {
    Rows image(36, 30, [](int x, int y) { return static_cast<int>(128 + 90 * std::sin(x * 0.5 + y * 0.9)); });
    const Rows source(image);
    ASSERT_EQ(FingerOrientFiltering(36, 30, image.Get(), 3, 1, false), 0);
    // The orientations are computed on a copy of their own, so the smoothing in expected starts
    // from the original pixels whatever that call writes.
    Rows coherence(source), o(36, 30), expected(source);
    ASSERT_EQ(FingerPixelOrientations(36, 30, coherence.Get(), o.Get(), 3, 0, false), 0);
    ASSERT_EQ(FingerSmoothAlongOrientation(36, 30, expected.Get(), o.Get()), 0);
    EXPECT_EQ(image.Pixels(), expected.Pixels());
}

TEST(FingerFilteringCountsTest, CountsFollowCoherenceBadPixelsAndPoints) {
    // Clear stripes: coherence 255 >= the maximum, so only the necessary
    // count remains; bad pixels and pixels near a point get 0.
    Rows binary(40, 40, [](int x, int) { return (x / 2) % 2 ? 255 : 0; });
    // The top bit marks the five left columns as bad. The 3 below it is a stale direction which
    // the call has to replace with 64, leaving the mark in place.
    Rows o(40, 40, [](int x, int) { return x < 5 ? 0x80 | 3 : 3; });
    // 0xA8 has its low three bits clear. The count lives in those bits, so the stale 5 is replaced
    // and the 0xA8 must survive.
    Rows counts(40, 40, 0xA8 | 5);
    const FingerPoint core{30, 30};
    ASSERT_EQ(FingerFilteringCounts(40, 40, binary.Get(), o.Get(), counts.Get(), &core, 1, 4, 255, 245, 2, 4, 3, false),
              0);
    EXPECT_EQ(o.At(20, 20), 64);
    EXPECT_EQ(o.At(2, 20), 64 | 0x80);
    EXPECT_EQ(counts.At(20, 20), 0xA8 | 2);
    EXPECT_EQ(counts.At(2, 20), 0xA8);
    // One pixel from the point the count is 0, while three pixels away it is 2 again: with a
    // radius of 3, a distance of 3 is already outside.
    EXPECT_EQ(counts.At(30, 31), 0xA8);
    EXPECT_EQ(counts.At(30, 33), 0xA8 | 2);
    // A flat image: coherence 0, raised to the minimum: the full count.
    Rows flat(20, 20, 255), o2(20, 20, 0), c2(20, 20, 0);
    ASSERT_EQ(FingerFilteringCounts(20, 20, flat.Get(), o2.Get(), c2.Get(), nullptr, 0, 4, 255, 245, 0, 4, 0, false),
              0);
    EXPECT_TRUE(c2.AllEqual(4));
    // Counts above 7 are kept at 7; Cmax <= Cmin gives no extra.
    ASSERT_EQ(FingerFilteringCounts(20, 20, flat.Get(), o2.Get(), c2.Get(), nullptr, 0, 4, 255, 245, 7, 7, 0, false),
              0);
    // The necessary 7 and the extra 7 would make 14, which does not fit three bits and would spill
    // into the upper ones.
    EXPECT_TRUE(c2.AllEqual(7));
    ASSERT_EQ(FingerFilteringCounts(20, 20, flat.Get(), o2.Get(), c2.Get(), nullptr, 0, 4, 100, 200, 3, 7, 0, false),
              0);
    // With a maximum of 100 and a minimum of 200 there is no range to scale the extra count over,
    // so just the necessary 3 is left.
    EXPECT_TRUE(c2.AllEqual(3));
}

TEST(FingerRepeatedSmoothingTest, CountsDriveTheSweeps) {
    std::mt19937 rng(10);
    const Rows source(30, 30, [&](int, int) { return static_cast<int>(rng() & 255); });
    Rows o(30, 30, 64);
    // Zero counts: nothing changes; the upper bits stay.
    Rows image(source), counts(30, 30, 0xF0);
    ASSERT_EQ(FingerSmoothAlongOrientationRepeated(30, 30, image.Get(), o.Get(), counts.Get()), 0);
    EXPECT_EQ(image.Pixels(), source.Pixels());
    EXPECT_TRUE(counts.AllEqual(0xF0));
    // Count 2 everywhere: two full sweeps.
    Rows twice(source), c2(30, 30, 0x50 | 2), reference(source);
    ASSERT_EQ(FingerSmoothAlongOrientationRepeated(30, 30, twice.Get(), o.Get(), c2.Get()), 0);
    // The second call takes the output of the first, as the second of two repeated sweeps must.
    ASSERT_EQ(FingerSmoothAlongOrientation(30, 30, reference.Get(), o.Get()), 0);
    ASSERT_EQ(FingerSmoothAlongOrientation(30, 30, reference.Get(), o.Get()), 0);
    EXPECT_EQ(twice.Pixels(), reference.Pixels());
    // The sweeps use up the low three bits, from 2 down to 0, and leave the 0x50 above them. A
    // caller who wants to smooth again has to set the counts anew.
    EXPECT_TRUE(c2.AllEqual(0x50));
}

TEST(FingerSmoothingFaults, AllocationFailuresReportMinusFour) {
    Rows image(30, 30, [](int x, int y) { return (x * y) & 255; }), o(30, 30, 10), counts(30, 30, 3);
    // The buffers are shared by all four loops and altered by the calls. That does no harm here,
    // since the loops look at return codes and not at pixels.
    ktest::ForEachAllocationFailure([&] { return FingerSmoothAlongOrientation(30, 30, image.Get(), o.Get()); });
    ktest::ForEachAllocationFailure([&] { return FingerOrientFiltering(30, 30, image.Get(), 6, 2, false); });
    ktest::ForEachAllocationFailure([&] {
        return FingerFilteringCounts(30, 30, image.Get(), o.Get(), counts.Get(), nullptr, 0, 6, 255, 245, 0, 4, 16, false);
    });
    ktest::ForEachAllocationFailure(
        [&] { return FingerSmoothAlongOrientationRepeated(30, 30, image.Get(), o.Get(), counts.Get()); });
}

}  // namespace

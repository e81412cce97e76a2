// Row images, the block feature record, the integer square root and the
// grayscale enhancement passes of the finger engine.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "FingerImage.hpp"
#include "fault_injection.hpp"
#include "finger_test_util.hpp"

using namespace Vantor::Internal;
using fingertest::Noise;
using fingertest::ReferenceBoxMean;
using fingertest::Rows;

namespace {

TEST(FingerRows, HelpersCopyInvertFillAndRefuseAbsentImages) {
    Rows a(5, 3, 7), b(5, 3);
    // Inverting is 255 minus the pixel, so 7 becomes 248. The first argument is the source and the
    // second the destination, as in the copy below.
    EXPECT_EQ(FingerRowsInvert(a.Get(), b.Get(), 5, 3), 0);
    EXPECT_TRUE(b.AllEqual(248));
    EXPECT_EQ(FingerRowsCopy(a.Get(), b.Get(), 5, 3), 0);
    EXPECT_TRUE(a.AllEqual(248));
    EXPECT_EQ(FingerRowsCopy(nullptr, b.Get(), 5, 3), -11);
    EXPECT_EQ(FingerRowsInvert(a.Get(), nullptr, 5, 3), -11);
    EXPECT_EQ(FingerRowsFill(nullptr, 0, 5, 3), -11);
    KInt32 columns = 0, rows = 0;
    // Only whole 16-pixel blocks count: 47 / 16 gives 2 and the remaining 15 columns are dropped.
    FingerBlockCount16(47, 16, &columns, &rows);
    EXPECT_EQ(columns, 2);
    EXPECT_EQ(rows, 1);
    // Freeing a null image must be harmless even with a nonzero row count, so cleanup code can
    // call it without a check.
    FingerRowsFree(nullptr, 3);
}

TEST(FingerRows, AllocationFailuresFreeWhatWasMade) {
    // The height given to the free call has to match the one allocated, here 4, because the row
    // pointers carry no count of their own.
    ktest::ForEachAllocationFailureOut<FingerRows>([](FingerRows *out) { return FingerRowsAlloc(9, 4, out); },
                                                   [](FingerRows r) { EXPECT_NE(r, nullptr); },
                                                   [](FingerRows r) { FingerRowsFree(r, 4); });
}

TEST(FingerRows, PointListStartsEmptyWithDoublingGrowth) {
    BlockedFeatures *record = nullptr;
    ASSERT_EQ(FingerPointListCreate(&record), 0);
    EXPECT_EQ(record->SingularPoints.Count, 0);
    EXPECT_EQ(record->SingularPoints.Capacity, 16);
    // A growth delta of -1 is what selects doubling instead of a fixed increment.
    EXPECT_EQ(record->SingularPoints.GrowthDelta, -1);
    EXPECT_EQ(record->SingularPoints.MaxCapacity, 2147483647);
    EXPECT_EQ(sizeof(FingerSingularPoint), 8u);
    FingerPointListFree(record);
    EXPECT_EQ(FingerPointListCreate(nullptr), -11);
    ktest::ForEachAllocationFailureOut<BlockedFeatures *>([](BlockedFeatures **out) { return FingerPointListCreate(out); },
                                                          [](BlockedFeatures *r) { EXPECT_NE(r, nullptr); },
                                                          [](BlockedFeatures *r) { FingerPointListFree(r); });
}

TEST(FingerSqrtTest, ExamplesAndEveryValueIsTheFloorRoot) {
    // The values sit on both sides of perfect squares: 255 * 255 is 65025, so 65024 must already
    // fall to 254.
    const struct {
        KInt32 V, Root;
    } examples[] = {{65535, 255}, {65025, 255}, {65024, 254}, {255, 15}, {256, 16}, {0, 0}, {1, 1}, {3, 1}};
    for (const auto &e : examples) EXPECT_EQ(FingerSqrt(e.V), e.Root) << e.V;
    // The range is small enough to test in full. A double holds each of these integers exactly, so
    // the floor of the library root is a reliable reference.
    for (KInt32 v = 0; v <= 65535; ++v)
        ASSERT_EQ(FingerSqrt(v), static_cast<KInt32>(std::floor(std::sqrt(static_cast<double>(v))))) << v;
}

TEST(FingerSqrtTest, GeneratedTablesArePinned) {
    // The table rounds to nearest while FingerSqrt rounds down: entry 3 is 2, yet the root of 3
    // must be 1. A table value can therefore be one too high and cannot be returned unchecked.
    const FingerSqrtTables &t = FingerGetSqrtTables();
    // round(sqrt(v)) for the small values.
    EXPECT_EQ(t.Small[2], 1);
    EXPECT_EQ(t.Small[3], 2);
    EXPECT_EQ(t.Small[6], 2);
    EXPECT_EQ(t.Small[7], 3);
    EXPECT_EQ(t.Small[255], 16);
    const KByte firstRows[] = {16, 16, 17, 17, 18, 18};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(t.T1024[i], firstRows[i]);
    EXPECT_EQ(t.T65536.back(), 255);
    // This is the 32-bit FNV-1a hash, relying on unsigned wraparound. It depends on byte order, so
    // the tables must be mixed in this same sequence for the checksum to match.
    std::uint32_t h = 2166136261u;
    auto mix = [&](const auto &table) {
        for (KByte b : table) h = (h ^ b) * 16777619u;
    };
    mix(t.Small);
    mix(t.T1024);
    mix(t.T4096);
    mix(t.T16384);
    mix(t.T65536);
    EXPECT_EQ(h, 2725746373u) << "checksum";
}

TEST(FingerBoxMeanTest, MatchesTheClippedWindowForAnyRadius) {
    const Rows source = Noise(23, 17, 1);
    // The radii run from 0, where the window is the pixel itself, to the largest 32-bit value,
    // where adding the radius to a coordinate must not overflow.
    for (KInt32 n : {0, 1, 2, 5, 16, 40, 2147483647}) {
        Rows image(source);
        ASSERT_EQ(FingerBoxMean(23, 17, image.Get(), n), 0);
        // A radius of 40 already covers the whole 23 x 17 image from any pixel, so clipping leaves
        // the expected mean unchanged and keeps the slow reference loop short.
        const int clipped = std::min(n, 40);
        bool same = true;
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 23; ++x) same = same && image.At(x, y) == ReferenceBoxMean(source, x, y, clipped);
        EXPECT_TRUE(same) << n;
    }
    // Larger than the image: every pixel is the image mean.
    Rows image(source);
    ASSERT_EQ(FingerBoxMean(23, 17, image.Get(), 100), 0);
    EXPECT_TRUE(image.AllEqual(ReferenceBoxMean(source, 0, 0, 100)));
    // The 3 x 3 forms agree with each other.
    Rows in(source), out(23, 17);
    ASSERT_EQ(FingerBoxMean3x3(23, 17, source.Get(), out.Get()), 0);
    // The in-place form has to average original pixels, not ones it has already replaced. Any such
    // mix-up would make it differ from the two-buffer form.
    ASSERT_EQ(FingerBoxMean3x3InPlace(23, 17, in.Get()), 0);
    EXPECT_EQ(in.Pixels(), out.Pixels());
    EXPECT_EQ(in.At(0, 0), ReferenceBoxMean(source, 0, 0, 1));
}

TEST(FingerBoxMeanTest, AllocationFailureReportsMinusFour) {
    Rows image(8, 8, 3);
    ktest::ForEachAllocationFailure([&] { return FingerBoxMean(8, 8, image.Get(), 2); });
}

TEST(FingerSmooth3x3Test, SingleBrightPixelAndBorders) {
    Rows source(7, 7, [](int x, int y) { return x == 3 && y == 3 ? 255 : 0; }), out(7, 7);
    FingerSmooth3x3(7, 7, source.Get(), out.Get());
    // Integer division loses a little of the spread light: 153 + 4 * 14 + 4 * 10 is 249, not 255.
    EXPECT_EQ(out.At(3, 3), 153);
    EXPECT_EQ(out.At(2, 3), 14);
    EXPECT_EQ(out.At(3, 4), 14);
    EXPECT_EQ(out.At(2, 2), 10);
    EXPECT_EQ(out.At(4, 4), 10);
    EXPECT_EQ(out.At(1, 1), 0);
    // Border: (4 * centre + neighbours inside) / (4 + their number).
    Rows corner(4, 4, [](int x, int y) { return x == 0 && y == 0 ? 90 : 0; }), c(4, 4);
    FingerSmooth3x3(4, 4, corner.Get(), c.Get());
    // A corner has three neighbours, so the divisor is 4 + 3 and 360 / 7 gives 51. The next pixel
    // along the edge has five, so only a ninth of 90 reaches it.
    EXPECT_EQ(c.At(0, 0), 4 * 90 / 7);
    EXPECT_EQ(c.At(1, 0), 90 / 9);
    Rows uniform(6, 5, 77), u(6, 5);
    FingerSmooth3x3(6, 5, uniform.Get(), u.Get());
    EXPECT_TRUE(u.AllEqual(77));
}

TEST(FingerWienerTest, ConstantImagesStayAndBordersBecomeTheirMean) {
    Rows image(9, 8, 140), mean(9, 8), deviation(9, 8);
    // The same image is passed as source and destination, so this also covers filtering in place.
    // With no variation anywhere, the filter must return the mean, which is the pixel itself.
    ASSERT_EQ(FingerWienerFilter(9, 8, image.Get(), mean.Get(), deviation.Get(), image.Get()), 0);
    EXPECT_TRUE(image.AllEqual(140));

    const Rows source = Noise(12, 10, 2);
    Rows out(12, 10), m(12, 10), d(12, 10), m3(12, 10);
    ASSERT_EQ(FingerWienerFilter(12, 10, source.Get(), m.Get(), d.Get(), out.Get()), 0);
    ASSERT_EQ(FingerBoxMean3x3(12, 10, source.Get(), m3.Get()), 0);
    for (int x = 0; x < 12; ++x) {
        EXPECT_EQ(out.At(x, 0), m3.At(x, 0));
        EXPECT_EQ(out.At(x, 9), m3.At(x, 9));
    }
    // Deviation of the interior: sqrt of the 3 x 3 variance around the mean.
    long long squares = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) squares += source.At(5 + dx, 4 + dy) * source.At(5 + dx, 4 + dy);
    // The variance is the mean of the squares minus the square of the mean. Both means are
    // truncated to integers first, and the expected value has to truncate in the same places.
    EXPECT_EQ(d.At(5, 4), FingerSqrt(static_cast<KInt32>(squares / 9 - m3.At(5, 4) * m3.At(5, 4))));
    EXPECT_EQ(d.At(0, 4), 0);
}

TEST(FingerNormalizeTest, StretchesAroundTheLocalMean) {
    Rows flat(10, 10, 90), flatMean(10, 10, 90);
    // The second buffer enters holding the local means and leaves holding the result. With zero
    // deviation there is no range to stretch, so the value stays at 90.
    ASSERT_EQ(FingerNormalize(10, 10, flat.Get(), flatMean.Get(), 128), 0);
    EXPECT_TRUE(flatMean.AllEqual(90));

    // Two-level stripes around mean 100: D = 50 everywhere, lo 50, hi 150.
    Rows stripes(12, 12, [](int x, int) { return x % 2 ? 150 : 50; }), mean(12, 12, 100);
    ASSERT_EQ(FingerNormalize(12, 12, stripes.Get(), mean.Get(), 3), 0);
    // Pixels at lo or below go to 0 and those at hi or above go to 255. The check on row 0 shows
    // that the clipped window at the border gives the same limits.
    EXPECT_EQ(mean.At(4, 4), 0);
    EXPECT_EQ(mean.At(5, 4), 255);
    EXPECT_EQ(mean.At(5, 0), 255);
    // A pixel between lo and hi is stretched linearly.
    Rows one(3, 1, [](int x, int) { return x == 1 ? 120 : 100; }), m(3, 1, 100);
    ASSERT_EQ(FingerNormalize(3, 1, one.Get(), m.Get(), 5), 0);
    // D = (0 + 20 + 0) / 3 = 6: lo 94, hi 106; 120 >= hi.
    EXPECT_EQ(m.At(1, 0), 255);
    // Here the pixel lies halfway between the limits: 6 * 255 / 12 is 1530 / 12, truncated to 127.
    EXPECT_EQ(m.At(0, 0), 100 * 0 + (100 - 94) * 255 / 12);
}

}  // namespace

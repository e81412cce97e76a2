// The face image filters against direct per-pixel forms of their
// definitions (every window walked pixel by pixel), and the worked examples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "FaceFilters.hpp"
#include "internal/KMemoryFaults.hpp"

using namespace Vantor::Internal;

namespace {

using Bytes = std::vector<KByte>;

struct Shape {
    int w, h;
};

// The distribution works on int because the standard does not allow character types for it. Its
// mapping may differ between standard libraries, so tests compare these images with direct forms
// computed in the same run and not with stored results.
Bytes RandomBytes(int w, int h, unsigned seed, int lo = 0, int hi = 255) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(lo, hi);
    Bytes b(size_t(w) * h);
    for (auto &v : b) v = KByte(d(rng));
    return b;
}

// The view points into the vector without owning it, so the vector must outlive it, keep its
// storage and hold w x h bytes.
Array2D<KByte> View(Bytes &b, int w, int h) { return Array2DMake(b.data(), w, h); }
// A shape without data. Passed as the destination, it asks a filter to leave its result in the
// source.
Array2D<KByte> NoData(int w, int h) { return Array2DMake<KByte>(nullptr, w, h); }

long Round(double x) { return x >= 0 ? long(x + 0.5) : long(x - 0.5); }
// The limit is applied before narrowing, otherwise 260 would wrap to 4.
KByte Clamp(long v) { return KByte(std::clamp(v, 0L, 255L)); }

// Visits the window of radius r around (x, y) clipped to the image.
template <typename F>
void ForWindow(int w, int h, int x, int y, int r, F f) {
    // Walks all (2r + 1) x (2r + 1) offsets and drops those outside. Radius 40 already means 6561
    // visits per pixel, so very large radii are not run through the direct forms.
    for (int j = y - r; j <= y + r; ++j)
        for (int i = x - r; i <= x + r; ++i)
            if (i >= 0 && j >= 0 && i < w && j < h) f(i, j);
}

Bytes DirectBox(const Bytes &src, int w, int h, int r) {
    Bytes out(src.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            long s = 0, n = 0;
            ForWindow(w, h, x, y, r, [&](int i, int j) { s += src[j * w + i], ++n; });
            // The pixel itself is in its window, so n is at least 1. The integer division drops
            // the fraction: a sum of 8 over 9 pixels gives 0.
            out[y * w + x] = KByte(s / n);
        }
    return out;
}

// The rank is the number of darker pixels plus half of the equal ones, as a share of the window
// scaled to 255. The pixel counts among its equals, and the half is an integer division, so a
// value that occurs once adds 0.
Bytes DirectRank(const Bytes &src, int w, int h, int r) {
    Bytes out(src.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int v = src[y * w + x];
            long below = 0, equal = 0, n = 0;
            ForWindow(w, h, x, y, r, [&](int i, int j) {
                below += src[j * w + i] < v;
                equal += src[j * w + i] == v;
                ++n;
            });
            out[y * w + x] = Clamp(Round(255.0 * double(below + equal / 2) / double(n)));
        }
    return out;
}

// Moves each pixel away from the target mean m by its distance from the window mean times sqrt(K /
// sd). Since the gain is a square root, low-contrast windows are raised less strongly than by full
// division by the deviation.
Bytes DirectLocalNormalize(const Bytes &src, int w, int h, int r, int m, double K) {
    Bytes out(src.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            long s = 0, q = 0, n = 0;
            ForWindow(w, h, x, y, r, [&](int i, int j) {
                const long v = src[j * w + i];
                s += v, q += v * v, ++n;
            });
            const double mean = double(s) / n, var = double(q) / n - mean * mean;
            // In an almost flat window rounding can make the difference slightly negative, and its
            // square root would be NaN.
            const double sd = var > 0 ? std::sqrt(var) : 0.0;
            const int v = src[y * w + x];
            long value = m;
            // A flat window has no deviation to divide by and keeps the value m. The offset is
            // truncated before m is added: with m = 128, an offset of -20.6 becomes -20 and gives
            // 108, while truncating the total would give 107.
            if (sd != 0.0) value += long(std::sqrt(K / sd) * (v - mean));
            out[y * w + x] = Clamp(value);
        }
    return out;
}

// Three steps: divide each pixel by its box mean, stretch the quotients over 0 to 255, then
// replace each level by its cumulative share of the pixels. The box mean is the truncated one of
// DirectBox, so its rounding is part of the definition.
Bytes DirectSelfQuotient(const Bytes &src, int w, int h, int r) {
    const Bytes blur = DirectBox(src, w, h, r);
    std::vector<double> q(src.size());
    // The divisor can be 0 under a pixel that is not: a lone 3 in a window of 9 pixels has the
    // truncated mean 0.
    for (size_t i = 0; i < q.size(); ++i) q[i] = blur[i] == 0 ? 1.0 : double(src[i]) / blur[i];
    const double lo = *std::min_element(q.begin(), q.end()), hi = *std::max_element(q.begin(), q.end());
    Bytes c(src.size()), out(src.size());
    for (size_t i = 0; i < q.size(); ++i) c[i] = hi == lo ? 0 : Clamp(Round((q[i] - lo) * 255.0 / (hi - lo)));
    for (size_t i = 0; i < q.size(); ++i) {
        // Counts the pixels at or below this level, itself included, so the brightest level
        // reaches 255 and the darkest stays above 0 in small images: one darkest pixel among 35
        // gives 255 / 35, rounded to 7.
        const long cum = std::count_if(c.begin(), c.end(), [&](KByte k) { return k <= c[i]; });
        out[i] = Clamp(Round(double(cum) * 255.0 / double(c.size())));
    }
    return out;
}

// A single pixel, a single row and a single column make windows that are clipped on both sides at
// once.
const Shape kShapes[] = {{1, 1}, {7, 1}, {1, 6}, {13, 9}, {20, 31}};
// Radius 0 is the pixel alone. Radius 40 exceeds the longest side, 31, so each window there covers
// the full image.
const int kRadii[] = {0, 1, 2, 4, 40};

TEST(FaceFilters, WindowFiltersEqualTheirDirectForms) {
    unsigned seed = 1;
    for (const Shape s : kShapes)
        for (int r : kRadii) {
            SCOPED_TRACE(::testing::Message() << s.w << "x" << s.h << " r=" << r);
            Bytes src = RandomBytes(s.w, s.h, seed++);
            Bytes out(src.size());
            ASSERT_TRUE(FaceBoxFilter(s.w, s.h, src.data(), out.data(), r));
            EXPECT_EQ(out, DirectBox(src, s.w, s.h, r));
            // src must survive each call, since the next filter and the direct forms read it
            // again. out is reused, so a pixel left unwritten would show the result of the
            // previous filter.
            ASSERT_TRUE(FaceRankFilter(View(out, s.w, s.h), View(src, s.w, s.h), r));
            EXPECT_EQ(out, DirectRank(src, s.w, s.h, r));
            ASSERT_TRUE(FaceLocalNormalize(View(out, s.w, s.h), View(src, s.w, s.h), r, 128, 128.0));
            EXPECT_EQ(out, DirectLocalNormalize(src, s.w, s.h, r, 128, 128.0));
            ASSERT_TRUE(FaceSelfQuotientEqualize(View(out, s.w, s.h), View(src, s.w, s.h), r));
            EXPECT_EQ(out, DirectSelfQuotient(src, s.w, s.h, r));
        }
}

// With values of at most 3, a window of 9 pixels whose sum is below 9 has the truncated mean 0.
TEST(FaceFilters, SelfQuotientOnLowContrastImagesWithDarkAreas) {
    // Zero blur values (dark areas) take the 1.0 substitute.
    Bytes src = RandomBytes(17, 12, 99, 0, 3);
    Bytes out(src.size());
    ASSERT_TRUE(FaceSelfQuotientEqualize(View(out, 17, 12), View(src, 17, 12), 1));
    EXPECT_EQ(out, DirectSelfQuotient(src, 17, 12, 1));
}

TEST(FaceFilters, BoxFilterIntTruncatesTowardZero) {
    std::vector<KInt32> src = {-7, 2, 0, 5, -100000, 3, 9, 1, 4};
    std::vector<KInt32> out(9);
    ASSERT_TRUE(FaceBoxFilterInt(3, 3, src.data(), out.data(), 1));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            long s = 0, n = 0;
            ForWindow(3, 3, x, y, 1, [&](int i, int j) { s += src[j * 3 + i], ++n; });
            // Division in C++ truncates toward zero too. The top right element shows it: 2 + 0 -
            // 100000 + 3 = -99995, over 4 is -24998.75 and gives -24998, where rounding down would
            // give -24999.
            EXPECT_EQ(out[y * 3 + x], s / n);
        }
    EXPECT_EQ(out[0], (-7 + 2 + 5 - 100000) / 4);  // -25000, truncated
}

TEST(FaceFilters, StretchContrastExamples) {
    // Fewer than 50 pixels with 1 percent: d = 0, the identity; 0 percent too.
    Bytes small = RandomBytes(7, 7, 5);
    Bytes out(small.size());
    ASSERT_TRUE(FaceStretchContrast(View(out, 7, 7), View(small, 7, 7), 1));
    EXPECT_EQ(out, small);
    // The values stay within 30 to 200, so a stretch from minimum to maximum would change them;
    // equality shows that 0 percent leaves the image alone.
    Bytes big = RandomBytes(20, 20, 6, 30, 200);
    out.assign(big.size(), 0);
    ASSERT_TRUE(FaceStretchContrast(View(out, 20, 20), View(big, 20, 20), 0));
    EXPECT_EQ(out, big);

    // Levels 10 and 20 in equal numbers: 0 and 255.
    Bytes two(60);
    for (size_t i = 0; i < two.size(); ++i) two[i] = i % 2 ? 20 : 10;
    // Filled with 1, which is neither expected result, so an unwritten pixel fails.
    out.assign(two.size(), 1);
    // One percent of 60 pixels is 0.6 and must count as one pixel; with d = 0 the image would come
    // back unchanged like the one of 49 pixels.
    ASSERT_TRUE(FaceStretchContrast(View(out, 10, 6), View(two, 10, 6), 1));
    for (size_t i = 0; i < two.size(); ++i) EXPECT_EQ(out[i], i % 2 ? 255 : 0);

    // 1 percent of 1000 pixels (d = 10) clipped at each end: the tenth pixel
    // from the bottom is at level 5 and from the top at level 250.
    Bytes ramp(1000, 128);
    for (int i = 0; i < 10; ++i) ramp[i] = KByte(i < 9 ? 0 : 5), ramp[999 - i] = KByte(i < 9 ? 255 : 250);
    out.assign(ramp.size(), 0);
    ASSERT_TRUE(FaceStretchContrast(View(out, 40, 25), View(ramp, 40, 25), 1));
    const double scale = 255.0 / 245.0;
    // 123 x 255 / 245 = 128.02, so the middle level stays 128. Level 0 maps to -5.2 and level 255
    // to 260.2, which is why the ends need the limits.
    EXPECT_EQ(out[500], Clamp(Round((128 - 5) * scale)));
    EXPECT_EQ(out[9], 0);
    EXPECT_EQ(out[990], 255);
    EXPECT_EQ(out[0], 0);       // clamped from below
    EXPECT_EQ(out[999], 255);   // clamped from above

    // A constant image cannot be stretched: an unchanged copy. Above 100
    // percent no level qualifies: a copy too.
    Bytes flat(100, 77);
    out.assign(flat.size(), 0);
    ASSERT_TRUE(FaceStretchContrast(View(out, 10, 10), View(flat, 10, 10), 1));
    EXPECT_EQ(out, flat);
    out.assign(big.size(), 0);
    ASSERT_TRUE(FaceStretchContrast(View(out, 20, 20), View(big, 20, 20), 101));
    EXPECT_EQ(out, big);
}

TEST(FaceFilters, RankFilterExamples) {
    // All equal in a full 3 x 3 window: 255 x 4 / 9 = 113; radius 0: 0.
    Bytes flat(25, 9), out(25);
    ASSERT_TRUE(FaceRankFilter(View(out, 5, 5), View(flat, 5, 5), 1));
    // Checked at the centre because clipped windows give other ranks: a corner sees 4 equal
    // pixels, 255 x 2 / 4 = 127.5, rounded to 128.
    EXPECT_EQ(out[12], 113);
    ASSERT_TRUE(FaceRankFilter(View(out, 5, 5), View(flat, 5, 5), 0));
    EXPECT_EQ(out, Bytes(25, 0));
    // The largest value of a full window: 255 x 8 / 9 = 226.67 -> 227.
    Bytes peak(9, 10);
    peak[4] = 200;
    out.assign(9, 0);
    ASSERT_TRUE(FaceRankFilter(View(out, 3, 3), View(peak, 3, 3), 1));
    EXPECT_EQ(out[4], 227);
    // A strictly increasing row: larger pixels get larger ranks.
    Bytes row(12);
    for (int i = 0; i < 12; ++i) row[i] = KByte(10 * i);
    out.assign(12, 0);
    ASSERT_TRUE(FaceRankFilter(View(out, 12, 1), View(row, 12, 1), 2));
    EXPECT_EQ(out[0], 0);
    for (int i = 2; i < 10; ++i) EXPECT_EQ(out[i], 102);  // 255 x 2 / 5 in every full window
    // The clipped windows shrink while the two darker neighbours stay: 2 of 5 gives 102 at index
    // 9, 2 of 4 gives 128 at index 10 and 2 of 3 gives 170 at index 11.
    EXPECT_GT(out[11], out[10]);
    EXPECT_GT(out[10], out[9]);
}

TEST(FaceFilters, LocalNormalizeExamples) {
    // A 1 x 2 image 96, 160: window mean 128, deviation 32, gain 2.
    Bytes src = {96, 160}, out(2);
    ASSERT_TRUE(FaceLocalNormalize(View(out, 2, 1), View(src, 2, 1), 1, 128, 128.0));
    EXPECT_EQ(out[0], 128 - 64);
    EXPECT_EQ(out[1], 128 + 64);
    // A constant image gives the target mean.
    Bytes flat(30, 201);
    out.assign(30, 0);
    ASSERT_TRUE(FaceLocalNormalize(View(out, 6, 5), View(flat, 6, 5), 2, 128, 128.0));
    EXPECT_EQ(out, Bytes(30, 128));
}

TEST(FaceFilters, SelfQuotientOfConstantImagesIsWhite) {
    // Level 0 takes the substitute quotient and level 90 gives 90 / 90, so both are 1.0
    // throughout. With no spread all pixels share one level, whose cumulative share is 35 of 35,
    // hence 255.
    for (KByte v : {KByte(0), KByte(90)}) {
        Bytes flat(35, v), out(35);
        ASSERT_TRUE(FaceSelfQuotientEqualize(View(out, 7, 5), View(flat, 7, 5), 2));
        EXPECT_EQ(out, Bytes(35, 255));
    }
}

// Each filter is run without a destination on a fresh copy of src, because the call before has
// overwritten work.
TEST(FaceFilters, InPlaceLeavesTheResultInTheSource) {
    const int w = 15, h = 11;
    const Bytes src = RandomBytes(w, h, 31);
    Bytes expected(src.size()), work = src;

    ASSERT_TRUE(FaceBoxFilter(w, h, work.data(), nullptr, 2));
    EXPECT_EQ(work, DirectBox(src, w, h, 2));
    work = src;
    ASSERT_TRUE(FaceStretchContrast(NoData(w, h), View(work, w, h), 1));
    // The stretch has no direct form here, so its result with a separate destination is the
    // reference. View takes a non-const vector, hence the cast; src must stay unchanged, as the
    // later checks start from it.
    ASSERT_TRUE(FaceStretchContrast(View(expected, w, h), View(const_cast<Bytes &>(src), w, h), 1));
    EXPECT_EQ(work, expected);
    work = src;
    ASSERT_TRUE(FaceRankFilter(NoData(w, h), View(work, w, h), 2));
    EXPECT_EQ(work, DirectRank(src, w, h, 2));
    work = src;
    ASSERT_TRUE(FaceLocalNormalize(NoData(w, h), View(work, w, h), 3, 128, 128.0));
    EXPECT_EQ(work, DirectLocalNormalize(src, w, h, 3, 128, 128.0));
    work = src;
    ASSERT_TRUE(FaceSelfQuotientEqualize(NoData(w, h), View(work, w, h), 2));
    EXPECT_EQ(work, DirectSelfQuotient(src, w, h, 2));

    std::vector<KInt32> ints(src.begin(), src.end());
    ASSERT_TRUE(FaceBoxFilterInt(w, h, ints.data(), nullptr, 1));
    // For values that are not negative, the integer filter and the byte filter truncate alike, so
    // the byte reference serves for both.
    const Bytes box = DirectBox(src, w, h, 1);
    EXPECT_EQ(ints, std::vector<KInt32>(box.begin(), box.end()));
}

TEST(FaceFilters, EmptyArraysAndRefusedMemory) {
    KByte sentinel = 7;
    // Zero width means success without a write. The address of one byte is enough as a buffer, and
    // it must still hold 7 afterwards.
    EXPECT_TRUE(FaceBoxFilter(0, 5, &sentinel, &sentinel, 2));
    EXPECT_TRUE(FaceRankFilter(Array2DMake(&sentinel, 0, 3), Array2DMake(&sentinel, 0, 3), 1));
    EXPECT_EQ(sentinel, 7);

    // Every filter that needs working memory reports a refusal.
    Bytes src = RandomBytes(9, 8, 3), out(src.size());
    // The setting stays in force over the calls that follow until it is set again, so all four
    // filters meet a refusal.
    KMemorySetFailAfter(0);
    EXPECT_FALSE(FaceBoxFilter(9, 8, src.data(), out.data(), 1));
    EXPECT_FALSE(FaceRankFilter(NoData(9, 8), View(src, 9, 8), 1));
    EXPECT_FALSE(FaceLocalNormalize(View(out, 9, 8), View(src, 9, 8), 1, 128, 128.0));
    EXPECT_FALSE(FaceSelfQuotientEqualize(View(out, 9, 8), View(src, 9, 8), 1));
    // A larger count lets the filter get further before it is refused, so a later allocation is
    // covered as well.
    KMemorySetFailAfter(1);
    EXPECT_FALSE(FaceSelfQuotientEqualize(View(out, 9, 8), View(src, 9, 8), 1));
    // The setting outlasts the test body, so it is switched off here before other tests need
    // memory.
    KMemorySetFailAfter(-1);
    // The in-place rank filter that failed left its source alone.
    EXPECT_EQ(src, RandomBytes(9, 8, 3));
}

TEST(FaceFilters, HugeRadiusIsTheWholeImage) {
    Bytes src = RandomBytes(6, 4, 8), a(src.size()), b(src.size());
    // The window width 2r + 1 no longer fits an int for this radius, and with 0x7FFFFFFF below
    // even x + r overflows, so a filter has to limit the radius before it adds anything.
    ASSERT_TRUE(FaceRankFilter(View(a, 6, 4), View(src, 6, 4), 1 << 30));
    // In a 6 x 4 image two pixels are at most 5 apart, so radius 6 already covers it from each
    // position and the direct form stays affordable.
    ASSERT_TRUE(FaceRankFilter(View(b, 6, 4), View(src, 6, 4), 6));
    EXPECT_EQ(a, b);
    ASSERT_TRUE(FaceBoxFilter(6, 4, src.data(), a.data(), 0x7FFFFFFF));
    EXPECT_EQ(a, DirectBox(src, 6, 4, 6));
}

}  // namespace

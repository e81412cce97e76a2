// The detector's integral image: content with and without margins, the
// wrap-around of large sums, and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "FaceIntegral.hpp"
#include "face_test_util.hpp"
#include "fault_injection.hpp"
#include "last_error.hpp"

using namespace facetest;

namespace {

// The element (r, c) by the content rule, from raw pixel sums.
KUInt32 Expected(const Image &image, int mx, int my, int r, int c) {
    // The sizes are unsigned; as int they can be compared with r - my, which is negative in the
    // leading margin and must give an empty sum.
    const int W = int(image.Get()->Width), H = int(image.Get()->Height);
    KUInt32 s = 0;
    // With margins 3 and 2, element (4, 5) sums the first two rows and columns. Past the image the
    // limit stays at H and W, so the trailing margin repeats the full sums.
    for (int y = 0; y < std::min(r - my, H); ++y)
        for (int x = 0; x < std::min(c - mx, W); ++x) s += image.At(x, y);
    return s;
}

// Pixels are written through At and not in one run, so the rows are met correctly for a padded
// stride too.
void FillRandom(Image &image, unsigned seed) {
    std::mt19937 random(seed);
    for (KUInt32 y = 0; y < image.Get()->Height; ++y)
        for (KUInt32 x = 0; x < image.Get()->Width; ++x) image.At(x, y) = KByte(random() & 255);
}

}  // namespace

TEST(FaceIntegral, SinglePixelWithMargins) {
    Image image;
    MakeGray(image, 1, 1);
    image.At(0, 0) = 77;
    KUInt32 *t = nullptr;
    ASSERT_EQ(0, FaceIntegralCreate(image.Get(), 1, 1, &t));
    // The side is 1 + 2 x 1 + 1 = 4. Row 2 and column 2 are the first to include the pixel, and
    // the trailing margin repeats 77.
    const KUInt32 expected[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 77, 77, 0, 0, 77, 77};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(t[i], expected[i]) << i;
    FaceIntegralFree(t);
}

TEST(FaceIntegral, EveryElementFollowsTheContentRule) {
    struct Case {
        KUInt32 w, h, stride;
        int mx, my;
    } cases[] = {{7, 5, 0, 3, 2}, {9, 4, 16, 0, 0}, {1, 6, 0, 4, 0}, {5, 1, 0, 0, 3}};
    // The cases cover margins on both axes, on neither and on one alone, a stride of 16 for a
    // width of 9, and images of a single column or row.
    for (const Case &c : cases) {
        Image image;
        MakeGray(image, c.w, c.h, c.stride);
        FillRandom(image, c.w * 31 + c.h);
        KUInt32 *t = nullptr;
        ASSERT_EQ(0, FaceIntegralCreate(image.Get(), c.mx, c.my, &t));
        const int C = int(c.w) + 2 * c.mx + 1, R = int(c.h) + 2 * c.my + 1;
        for (int r = 0; r < R; ++r)
            for (int col = 0; col < C; ++col)
                ASSERT_EQ(t[r * C + col], Expected(image, c.mx, c.my, r, col)) << c.w << "x" << c.h << " " << r << "," << col;
        // The variant without margins must build the very same table as zero margins do.
        if (c.mx == 0 && c.my == 0) {
            KUInt32 *plain = nullptr;
            ASSERT_EQ(0, FaceIntegralCreateNoMargin(image.Get(), &plain));
            EXPECT_TRUE(std::equal(t, t + R * C, plain));
            FaceIntegralFree(plain);
        }
        FaceIntegralFree(t);
    }
}

TEST(FaceIntegral, MarginWindowsSumToZero) {
    Image image;
    MakeGray(image, 10, 8);
    FillRandom(image, 5);
    const int mx = 6, my = 5, C = 10 + 2 * mx + 1;
    KUInt32 *t = nullptr;
    ASSERT_EQ(0, FaceIntegralCreate(image.Get(), mx, my, &t));
    // The window runs from x0 and y0 up to but not including x1 and y1. Intermediate results may
    // wrap, as the arithmetic is unsigned.
    auto sum = [&](int x0, int y0, int x1, int y1) {
        return t[y1 * C + x1] + t[y0 * C + x0] - t[y0 * C + x1] - t[y1 * C + x0];
    };
    EXPECT_EQ(0u, sum(0, 0, mx, my + 8));            // left margin
    EXPECT_EQ(0u, sum(mx, 0, mx + 10, my));          // top margin
    EXPECT_EQ(0u, sum(mx + 10, my, C - 1, my + 8));  // right margin
    EXPECT_EQ(0u, sum(mx, my + 8, mx + 10, my + 8 + my));  // bottom margin
    FaceIntegralFree(t);
}

// The full sum is 25000000 x 255 = 6375000000, beyond 2^32. Differences modulo 2^32 are still
// exact while the window's own sum fits, and 24 x 24 x 255 = 146880 does.
TEST(FaceIntegral, LargeWhiteImageWrapsYetWindowsStayExact) {
    Image image;
    MakeGray(image, 5000, 5000);
    for (KUInt32 y = 0; y < 5000; ++y) std::memset(&image.At(0, y), 255, 5000);
    KUInt32 *t = nullptr;
    ASSERT_EQ(0, FaceIntegralCreate(image.Get(), 0, 0, &t));
    const size_t C = 5001;
    // The last start, 4976, puts the window's far edge at 5000, the final row and column of the
    // table.
    for (size_t y : {0, 1234, 4976})
        for (size_t x : {0, 2500, 4976}) {
            const KUInt32 s = t[(y + 24) * C + x + 24] + t[y * C + x] - t[y * C + x + 24] - t[(y + 24) * C + x];
            EXPECT_EQ(146880u, s) << x << "," << y;
        }
    FaceIntegralFree(t);
}

TEST(FaceIntegral, Failures) {
    // Starts with a value that is not null, so the check below proves that a failed call clears
    // the output.
    KUInt32 *t = reinterpret_cast<KUInt32 *>(&t);
    EXPECT_TRUE(ktest::IsFailure(FaceIntegralCreate(nullptr, 1, 1, &t), -11, L"pImage is NULL", L"pImage"));
    EXPECT_EQ(nullptr, t);
    Image image;
    MakeGray(image, 3, 3);
    EXPECT_TRUE(ktest::IsFailure(FaceIntegralCreate(image.Get(), 1, 1, nullptr), -11, L"ppIntegral is NULL",
                                 L"ppIntegral"));
    EXPECT_TRUE(ktest::IsFailure(FaceIntegralCreate(image.Get(), -1, 1, &t), -12, L"marginX is less than zero",
                                 L"marginX"));
    // A table beyond the 32-bit block size is refused before allocating.
    EXPECT_EQ(-4, FaceIntegralCreate(image.Get(), 40000, 40000, &t));
    EXPECT_EQ(nullptr, t);
    // Repeats the creation under refused allocations; the second callback lets the helper free the
    // table.
    ktest::ForEachAllocationFailure([&] { return FaceIntegralCreate(image.Get(), 2, 2, &t); },
                                    [&] { FaceIntegralFree(t); });
}

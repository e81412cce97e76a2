// Interlace measure, field analysis, field interpolation and box sums.
#include <gtest/gtest.h>

#include <random>

#include "FaceInterlace.hpp"
#include "face_test_util.hpp"
#include "fault_injection.hpp"
#include "last_error.hpp"

using namespace facetest;

namespace {

// Each int result is narrowed to a byte, so a value above 255 would wrap instead of saturating;
// the patterns passed in stay within 0 to 255. Only Width pixels of a row are written, never its
// padding.
void Fill(Image &image, const std::function<int(KUInt32, KUInt32)> &value) {
    for (KUInt32 y = 0; y < image.Get()->Height; ++y)
        for (KUInt32 x = 0; x < image.Get()->Width; ++x) image.At(x, y) = KByte(value(x, y));
}

// A smooth moving pattern: a blob and soft stripes at horizontal offset dx.
int Scene(double x, double y, double dx) {
    // The blob is centred at (60 + dx, 50), so dx moves it sideways only, and the stripes below
    // move by the same amount.
    const double bx = x - 60 - dx, by = y - 50;
    // The result lies between 90 - 30 = 60 and 90 + 70 + 30 = 190, so it fits a byte without
    // clamping.
    const double v = 90 + 70 * std::exp(-(bx * bx + by * by) / 600.0) + 30 * std::sin((x - dx) / 7.0);
    return int(std::lround(v));
}

}  // namespace

TEST(FaceInterlace, MeasureCountsLinePairs) {
    Image image;
    MakeGray(image, 12, 10);
    // Neighbouring rows differ by 255 and neighbouring columns by 0, so the two directions of the
    // measure cannot be confused: false compares rows, true compares columns.
    Fill(image, [](KUInt32, KUInt32 y) { return y % 2 ? 255 : 0; });
    // Starts at a value the checks below do not expect, so a call that leaves the output unwritten
    // is noticed.
    KInt32 m = -1;
    ASSERT_EQ(0, FaceInterlaceMeasure(image.Get(), 0, 0, 12, 10, &m, false));
    EXPECT_EQ(255, m);
    ASSERT_EQ(0, FaceInterlaceMeasure(image.Get(), 0, 0, 12, 10, &m, true));
    EXPECT_EQ(0, m);
    ASSERT_EQ(0, FaceInterlaceMeasure(image.Get(), 2, 3, 5, 1, &m, false));  // one row: no pair
    EXPECT_EQ(0, m);
    // A region sticking out on the left is moved, and keeps its size.
    Fill(image, [](KUInt32 x, KUInt32) { return x < 5 ? 0 : x % 2 ? 100 : 0; });
    ASSERT_EQ(0, FaceInterlaceMeasure(image.Get(), -10, 0, 4, 10, &m, true));  // columns 0 .. 3: flat
    EXPECT_EQ(0, m);
    // Columns 4 to 11 hold 0, 100, 0, 100 and so on, so each of these pairs differs by 100 and so
    // does their mean.
    ASSERT_EQ(0, FaceInterlaceMeasure(image.Get(), 4, 0, 8, 10, &m, true));  // pairs (5,4) (7,6) (9,8)
    EXPECT_EQ(100, m);
    EXPECT_TRUE(ktest::IsFailure(FaceInterlaceMeasure(nullptr, 0, 0, 1, 1, &m, false), -11, L"pImage is NULL",
                                 L"pImage"));
}

TEST(FaceInterlace, InterpolateRebuildsOddLines) {
    Image two, three;
    MakeGray(two, 3, 2);
    // Row 0 holds 0, 10, 20 and row 1 holds 50, 60, 70. Row 1 is both odd and last, so it must
    // keep its values.
    Fill(two, [](KUInt32 x, KUInt32 y) { return int(x * 10 + y * 50); });
    ASSERT_EQ(0, FaceInterpolateField(two.Get(), false));
    EXPECT_EQ(50, two.At(0, 1));  // the last odd row has no neighbour below
    // The rows are 8 bytes apart but only 4 pixels wide, so stepping by the width instead of the
    // stride would read the wrong pixels.
    MakeGray(three, 4, 3, 8);
    // Row 1 starts at 200 and more, far from its neighbours, so a result that kept or mixed in the
    // old values could not be 12.
    Fill(three, [](KUInt32 x, KUInt32 y) { return y == 0 ? 10 : y == 2 ? 13 : 200 + int(x); });
    ASSERT_EQ(0, FaceInterpolateField(three.Get(), false));
    for (KUInt32 x = 0; x < 4; ++x) EXPECT_EQ(12, three.At(x, 1));  // (10 + 13 + 1) >> 1
    // Each row reads 0, 99, 6, 9. Column 1 is rebuilt from 0 and 6, while column 3 has no
    // neighbour to its right.
    Fill(three, [](KUInt32 x, KUInt32) { return x == 1 ? 99 : int(x) * 3; });
    ASSERT_EQ(0, FaceInterpolateField(three.Get(), true));
    for (KUInt32 y = 0; y < 3; ++y) {
        EXPECT_EQ(3, three.At(1, y));   // (0 + 6 + 1) >> 1
        EXPECT_EQ(9, three.At(3, y));   // last odd column stays
    }
    EXPECT_TRUE(ktest::IsFailure(FaceInterpolateField(nullptr, false), -11, L"pImage is NULL", L"pImage"));
}

TEST(FaceInterlace, SyntheticInterlacedFrameIsFoundAndRepaired) {
    // Even rows show the scene, odd rows the scene moved 6 pixels: combing.
    Image frame, still;
    MakeGray(frame, 120, 100);
    MakeGray(still, 120, 100);
    Fill(frame, [](KUInt32 x, KUInt32 y) { return Scene(x, y, y % 2 ? 6.0 : 0.0); });
    Fill(still, [](KUInt32 x, KUInt32 y) { return Scene(x, y, 0.0); });
    KInt32 combed = 0, calm = 0;
    // Columns 10 to 109 and rows 10 to 89 lie inside the 120 x 100 frame, so the region is neither
    // moved nor shrunk.
    ASSERT_EQ(0, FaceInterlaceMeasure(frame.Get(), 10, 10, 100, 80, &combed, false));
    ASSERT_EQ(0, FaceInterlaceMeasure(still.Get(), 10, 10, 100, 80, &calm, false));
    // Both scenes are held against the same limit of 9: the combing must exceed it, and the
    // natural slope between rows of the still scene must not.
    EXPECT_GT(combed, 9);
    EXPECT_LE(calm, 9);
    float ratio = 0, stillRatio = 0;
    ASSERT_EQ(0, FaceAnalyzeInterlace(frame.Get(), 10, 10, 100, 80, &ratio, false));
    ASSERT_EQ(0, FaceAnalyzeInterlace(still.Get(), 10, 10, 100, 80, &stillRatio, false));
    EXPECT_GT(ratio, 0.5f);
    EXPECT_LT(stillRatio, ratio);
    // The odd rows are rebuilt from the even rows around them, which all show the unmoved scene,
    // so the 6 pixel shift disappears. Row 99 is the last odd row and keeps its shifted pixels,
    // but it lies below the measured region.
    ASSERT_EQ(0, FaceInterpolateField(frame.Get(), false));
    ASSERT_EQ(0, FaceInterlaceMeasure(frame.Get(), 10, 10, 100, 80, &combed, false));
    EXPECT_LE(combed, 9);
    for (KUInt32 x = 0; x < 120; ++x) EXPECT_EQ(Scene(x, 4, 0.0), frame.At(x, 4));  // even rows untouched
}

TEST(FaceInterlace, AnalysisEdgeCases) {
    Image image;
    MakeGray(image, 100, 100);
    Fill(image, [](KUInt32 x, KUInt32 y) { return int((x * 7 + y * 13) % 256); });
    float ratio = -1;
    ASSERT_EQ(0, FaceAnalyzeInterlace(image.Get(), 0, 0, 100, 29, &ratio, false));  // fewer than 30 rows
    EXPECT_EQ(1.0f, ratio);
    Image flat;
    MakeGray(flat, 80, 80);
    Fill(flat, [](KUInt32, KUInt32) { return 77; });
    // With all pixels equal there is no difference between lines to compare, and the expected
    // ratio is again 1.
    ASSERT_EQ(0, FaceAnalyzeInterlace(flat.Get(), 0, 0, 80, 80, &ratio, false));
    EXPECT_EQ(1.0f, ratio);
    // The region starts at column 200 of an 80 pixel wide image. This counts as success with the
    // ratio 0, not as an argument error.
    ASSERT_EQ(0, FaceAnalyzeInterlace(flat.Get(), 200, 0, 80, 80, &ratio, false));  // wholly outside
    EXPECT_EQ(0.0f, ratio);
    // x = -10 shrinks the region about its centre: columns 0 .. 79 are
    // analysed, so changing columns 80 .. 89 changes nothing.
    float before = 0, after = 0;
    // Plain clipping of columns -10 to 89 would leave 0 to 89, whereas shrinking by 10 on both
    // sides leaves 0 to 79. Columns 80 to 89 are where the two rules differ, so those are the ones
    // rewritten below.
    ASSERT_EQ(0, FaceAnalyzeInterlace(image.Get(), -10, 0, 100, 60, &before, true));
    for (KUInt32 y = 0; y < 100; ++y)
        for (KUInt32 x = 80; x < 90; ++x) image.At(x, y) = KByte(x * y);
    ASSERT_EQ(0, FaceAnalyzeInterlace(image.Get(), -10, 0, 100, 60, &after, true));
    // Exact comparison of floats is right here, because both calls must work on identical pixels.
    EXPECT_EQ(before, after);
    EXPECT_TRUE(ktest::IsFailure(FaceAnalyzeInterlace(nullptr, 0, 0, 1, 1, &ratio, false), -11, L"pImage is NULL",
                                 L"pImage"));
    // A buffer that cannot be allocated gives the ratio 0 and still 0.
    Vantor::Internal::KMemorySetFailAfter(0);
    const KResult r = FaceAnalyzeInterlace(image.Get(), 0, 0, 60, 60, &ratio, false);
    // The refusal is switched off before the checks, so neither they nor later tests run with
    // failing allocations.
    Vantor::Internal::KMemorySetFailAfter(-1);
    EXPECT_EQ(0, r);
    EXPECT_EQ(0.0f, ratio);
    // The return value does not show the failed allocation, but the last error code still records
    // it.
    EXPECT_EQ(-4, ktest::LastErrorCode());
}

TEST(FaceInterlace, BoxSumScalesClippedWindows) {
    std::mt19937 random(4);
    // A is the area of a full window, (2 * 2 + 1) squared = 25, and has to be changed together
    // with r.
    const int W = 9, H = 7, r = 2, A = 25;
    std::vector<KInt32> src(W * H), dst(W * H);
    for (KInt32 &v : src) v = KInt32(random() % 1000);
    ASSERT_EQ(0, FaceBoxSum(W, H, src.data(), dst.data(), r));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // s sums the pixels of the window that lie inside the image and n counts them.
            long s = 0, n = 0;
            for (int j = -r; j <= r; ++j)
                for (int i = -r; i <= r; ++i)
                    if (x + i >= 0 && x + i < W && y + j >= 0 && y + j < H) s += src[(y + j) * W + x + i], ++n;
            // A clipped window is scaled up to the full area, rounded to nearest. At the corner
            // (0, 0) n is 9, so a sum of 900 gives (4 + 900 * 25) / 9 = 2500. Only x from 2 to 6
            // with y from 2 to 4 has a full window, whose sum is taken as it is.
            EXPECT_EQ(n == A ? s : (n / 2 + s * A) / n, dst[y * W + x]) << x << "," << y;
        }
}

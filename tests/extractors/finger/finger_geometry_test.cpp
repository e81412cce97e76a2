// Geometry of an extraction: foreground, crop, alignment, rectangle scaling,
// coordinate conversion and the copies between image and rows.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "FingerGeometry.hpp"
#include "KFRecord.h"
#include "finger_test_util.hpp"

using namespace Vantor::Internal;
using fingertest::Rows;

namespace {

// Compares all four fields exactly with no tolerance, so a rectangle one pixel off in any position
// or size fails the tests that use it.
bool operator==(const FingerRect &a, const FingerRect &b) {
    return a.X == b.X && a.Y == b.Y && a.W == b.W && a.H == b.H;
}

// A w x h image of `background` with noise inside the given rectangle.
std::vector<KByte> NoisySquare(int w, int h, KByte background, const FingerRect &square, unsigned seed = 7) {
    // Widening w before the multiplication does the arithmetic in size_t. Pixels outside the
    // square keep the background value.
    std::vector<KByte> pixels(static_cast<size_t>(w) * h, background);
    // The output of std::mt19937 is fixed by the C++ standard, so a given seed yields the same
    // picture on every platform and the exact bounds expected below are repeatable.
    std::mt19937 random(seed);
    for (int y = square.Y; y < square.Y + square.H; ++y)
        for (int x = square.X; x < square.X + square.W; ++x)
            pixels[static_cast<size_t>(y) * w + x] = static_cast<KByte>(random() % 256);
    return pixels;
}

TEST(FingerGeometry, ScaleRectRoundsHalfUp) {
    struct Case {
        FingerRect In;
        KInt32 From, To;
        FingerRect Out;
    } cases[] = {
        {{1, 1, 3, 3}, 1000, 500, {1, 1, 2, 2}},
        {{0, 0, 800, 750}, 500, 500, {0, 0, 800, 750}},
        {{3, 5, 301, 300}, 1000, 250, {1, 1, 75, 75}},
        {{10, 20, 333, 333}, 333, 500, {15, 30, 500, 500}},
        {{0, 0, 65535, 65535}, 50, 0, {0, 0, 0, 0}},
    };
    // Each edge and size is scaled on its own as value * To / From, with halves going up. From
    // 1000 to 500, 1 becomes 0.5 and then 1, and 3 becomes 1.5 and then 2. From 1000 to 250, 3
    // gives 0.75 and so 1, while 301 gives 75.25 and so 75. A target resolution of 0 collapses the
    // rectangle to zeros.
    for (const Case &c : cases)
        EXPECT_TRUE(FingerScaleRect(c.In, c.From, c.From, c.To, c.To) == c.Out) << c.In.W << " at " << c.From;
}

TEST(FingerGeometry, ForegroundBoundsFindTheTexturedPart) {
    const int w = 120, h = 90;
    // A single grey level has no texture, so the result must be an empty rectangle, recognised by
    // zero width and height. The position is left unchecked.
    const std::vector<KByte> uniform(static_cast<size_t>(w) * h, 200);
    const FingerRect empty = FingerFindForegroundBounds(w, h, w, uniform.data(), 50);
    EXPECT_EQ(empty.W, 0);
    EXPECT_EQ(empty.H, 0);
    // The square lies off centre and has unequal sides, so swapped axes or a result mirrored about
    // the centre cannot pass.
    const FingerRect square{30, 20, 50, 40};
    const std::vector<KByte> print = NoisySquare(w, h, 255, square);
    EXPECT_TRUE(FingerFindForegroundBounds(w, h, w, print.data(), 50) == square);
}

TEST(FingerGeometry, CropRegion) {
    struct Case {
        KInt32 Fw, Fh, Cw, Ch;
        KInt32 Dx, Dy, OutW, OutH;
    } uniformCases[] = {
        // The default largest crop is the foreground.
        {400, 500, 2147483647, 2147483647, 0, 0, 400, 500},
        // Same area, centred; a uniform foreground has no ridge energy, so the
        // search keeps the centred crop.
        {400, 500, 600, 100, 0, 175, 400, 150},
        {400, 500, 200, 300, 100, 100, 200, 300},
        // Too small for the energy grid: centred.
        {8, 60, 4, 10, 2, 25, 4, 10},
        {0, 0, 2147483647, 2147483647, 0, 0, 0, 0},
    };
    // One buffer sized for the largest foreground serves all cases, since each passes its own
    // width as the stride.
    const std::vector<KByte> flat(400 * 500, 128);
    for (const Case &c : uniformCases) {
        // The offsets start at -1 so that a call which fails to write them is noticed. cw and ch
        // work both ways: they enter as the largest crop and return as the chosen size. For 600 x
        // 100 in a 400 x 500 foreground, the area of 60000 is kept, the width is cut to 400, the
        // height becomes 60000 / 400 = 150, and dy is (500 - 150) / 2 = 175.
        KInt32 dx = -1, dy = -1, cw = c.Cw, ch = c.Ch;
        ASSERT_EQ(FingerFindCropRegion(c.Fw, c.Fh, c.Fw, flat.data(), &dx, &dy, &cw, &ch), 0);
        EXPECT_EQ(dx, c.Dx) << c.Cw;
        EXPECT_EQ(dy, c.Dy) << c.Cw;
        EXPECT_EQ(cw, c.OutW) << c.Cw;
        EXPECT_EQ(ch, c.OutH) << c.Cw;
    }
    // On a textured foreground the search moves the crop onto the grid and
    // keeps about the largest crop's area, with a margin inside.
    const std::vector<KByte> textured = NoisySquare(400, 500, 0, FingerRect{0, 0, 400, 500});
    KInt32 dx = 0, dy = 0, cw = 200, ch = 300;
    ASSERT_EQ(FingerFindCropRegion(400, 500, 400, textured.data(), &dx, &dy, &cw, &ch), 0);
    // The accepted positions are 5 plus a multiple of 2 across and 7 plus a multiple of 3 down.
    // Changing the search's start or step means changing these remainders too.
    EXPECT_EQ((dx - 5) % 2, 0);
    EXPECT_EQ((dy - 7) % 3, 0);
    EXPECT_GT(dx, 0);
    EXPECT_LT(dx + cw, 400);
    EXPECT_LT(dy + ch, 500);
    // The tolerance is 15 % of 60000, so any area from 51000 to 69000 passes.
    EXPECT_NEAR(static_cast<double>(cw) * ch, 200.0 * 300.0, 0.15 * 200.0 * 300.0);
    // Negative sizes are refused before anything is allocated.
    for (KInt32 bad : {0, 1, 2, 3}) {
        // The array is rebuilt on each pass because its last two entries are passed by pointer and
        // may be written. Exactly one size is negative at a time, so each check is exercised
        // alone.
        KInt32 sizes[4] = {400, 500, 200, 300};
        sizes[bad] = -1;
        KInt32 x = 0, y = 0;
        EXPECT_EQ(FingerFindCropRegion(sizes[0], sizes[1], 400, textured.data(), &x, &y, &sizes[2], &sizes[3]), -12);
    }
}

TEST(FingerGeometry, AlignCropForWholeBlocks) {
    struct Case {
        FingerRect In;
        KInt32 Width, Resolution;
        FingerRect Out;
    } cases[] = {
        {{10, 10, 301, 301}, 1000, 1000, {8, 8, 304, 304}},
        {{10, 10, 301, 301}, 311, 1000, {8, 8, 300, 300}},
        {{11, 11, 301, 301}, 1000, 500, {10, 10, 302, 302}},
        {{11, 11, 301, 301}, 311, 500, {10, 10, 300, 300}},
        {{11, 11, 301, 301}, 1000, 700, {11, 11, 301, 301}},
        {{11, 11, 300, 300}, 1000, 1000, {11, 11, 300, 300}},
    };
    // The expected values follow a step of 4 pixels at 1000 and 2 at 500, with 500 as the target.
    // At 1000, 10 moves down to 8 and 301 grows to 304. In an image 311 wide, 8 + 304 = 312 would
    // overrun, so the size drops one step to 300. A size that already fits, such as 300, leaves
    // even an odd origin alone, and 700 is no whole multiple of 500, so nothing moves.
    for (const Case &c : cases) {
        FingerRect r = c.In;
        FingerAlignCrop(&r, c.Width, c.Width, c.Resolution, c.Resolution, 500, 500);
        EXPECT_TRUE(r == c.Out) << c.In.X << " " << c.Width << " " << c.Resolution << ": " << r.X << " " << r.W;
    }
}

// Owns one record handle for the length of a test and frees it on scope exit, even when an ASSERT
// leaves the test early.
struct Record {
    HKObject handle = nullptr;
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow.
    Record(KUInt16 resolution) { EXPECT_EQ(KFRecordCreate(1000, 1000, resolution, resolution, 0, &handle), 0); }
    ~Record() { KObjectFree(handle); }
    KFRecord *Get() const { return reinterpret_cast<KFRecord *>(handle); }
    void Add(int sub, KUInt16 x, KUInt16 y) {
        KFSubRecord &s = Get()->SubRecords[sub];
        // Capacity must be secured before the item is written and Count raised. A failing ASSERT
        // here leaves only Add, not the calling test.
        ASSERT_EQ(K_LIST_ENSURE_CAPACITY(s.Minutiae, sizeof(KFMinutia), s.Minutiae.Count + 1), 0);
        K_LIST_ITEMS(s.Minutiae, KFMinutia)[s.Minutiae.Count++] = KFMinutia{x, y, 1, 0, 0, 255, 255};
    }
};

TEST(FingerGeometry, RecordBoundsCoverEveryFeature) {
    Record r(333);
    r.Add(KFR_SUB_RECORD, 1, 600);
    // Features are stored in units of 500 per inch and the bounds are in pixels at 333. Lower
    // edges round down and upper edges round up: y = 600 gives 399.6, so the last row is 400. The
    // starting rectangle may only grow, which is why the top stays at 10.
    const FingerRect b = FingerRecordBounds(r.Get(), 333, 333, FingerRect{10, 10, 20, 20});
    EXPECT_LE(b.X, 0);
    EXPECT_GE(b.X + b.W - 1, 1);
    EXPECT_EQ(b.Y, 10);
    EXPECT_EQ(b.Y + b.H - 1, (333 * 600 + 499) / 500);
    // A feature in another sub-record must widen the bounds too: y = 5 gives 3.33 and moves the
    // top to 3, and x = 900 gives 599.4 and moves the last column to 600.
    r.Add(KFR_LIGHT_INVERTED_SUB_RECORD, 900, 5);
    const FingerRect c = FingerRecordBounds(r.Get(), 333, 333, FingerRect{10, 10, 20, 20});
    EXPECT_EQ(c.Y, 333 * 5 / 500);
    EXPECT_EQ(c.X + c.W - 1, (333 * 900 + 499) / 500);
}

TEST(FingerGeometry, RecordUnitsToPixelsAndBack) {
    Record r(1000);
    r.Add(KFR_SUB_RECORD, 200, 300);
    r.Add(KFR_LIGHT_SUB_RECORD, 200, 300);
    KFCore core{400, 100, 12};
    ASSERT_EQ(KFRecordAddCore(r.handle, &core), 0);
    // Processing at 500 ppi with the main rectangle at (50, 60) and the light
    // one (250 ppi) at (25, 30).
    FingerRecordToPixels(r.Get(), 500, 500, 50, 60, 250, 250, 25, 30);
    // These references point into the record's own lists, so the checks after the conversion back
    // read the new values through them. That holds while the conversion edits items in place.
    const KFMinutia &m = K_LIST_ITEMS(r.Get()->SubRecords[KFR_SUB_RECORD].Minutiae, KFMinutia)[0];
    const KFMinutia &l = K_LIST_ITEMS(r.Get()->SubRecords[KFR_LIGHT_SUB_RECORD].Minutiae, KFMinutia)[0];
    const KFCore &c = K_LIST_ITEMS(r.Get()->Cores, KFCore)[0];
    // Positions are scaled from 500 units per inch and then shifted by the rectangle's origin: 200
    // - 50 = 150 for the main one, 200 / 2 - 25 = 75 for the light one. Cores follow the main
    // rectangle, so 400 becomes 350.
    EXPECT_EQ(m.X, 150);
    EXPECT_EQ(m.Y, 240);
    EXPECT_EQ(l.X, 75);
    EXPECT_EQ(l.Y, 120);
    EXPECT_EQ(c.X, 350);
    EXPECT_EQ(c.Y, 40);
    // The reverse call takes each origin before its resolution, the opposite of the forward call.
    // It adds the origin first and then scales: (75 + 25) * 500 / 250 = 200.
    FingerRecordFromPixels(r.Get(), 50, 60, 500, 500, 25, 30, 250, 250);
    EXPECT_EQ(m.X, 200);
    EXPECT_EQ(m.Y, 300);
    EXPECT_EQ(l.X, 200);
    EXPECT_EQ(l.Y, 300);
    EXPECT_EQ(c.X, 400);
    EXPECT_EQ(c.Y, 100);
}

TEST(FingerGeometry, ImageToRowsByScale) {
    std::vector<KByte> source(100 * 100);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) source[static_cast<size_t>(y) * 100 + x] = static_cast<KByte>((x * 7 + y * 3) % 251);
    auto at = [&](int x, int y) { return int{source[static_cast<size_t>(y) * 100 + x]}; };
    const FingerRect all{0, 0, 100, 100};
    Rows half(50, 50);
    FingerImageToRows(all, 100, source.data(), 50, 50, half.Get());
    // Halving averages a 2 x 2 block, and the added 2 rounds to nearest. Output (3, 4) covers
    // source columns 6 and 7, rows 8 and 9.
    EXPECT_EQ(half.At(3, 4), (at(6, 8) + at(7, 8) + at(6, 9) + at(7, 9) + 2) / 4);
    Rows quarter(25, 25);
    FingerImageToRows(all, 100, source.data(), 25, 25, quarter.Get());
    int sum = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) sum += at(20 + x, 8 + y);
    EXPECT_EQ(quarter.At(5, 2), (sum + 8) / 16);
    Rows twice(200, 200);
    FingerImageToRows(all, 100, source.data(), 200, 200, twice.Get());
    const int ul = at(9, 9), u = at(10, 9), l = at(9, 10), c = at(10, 10);
    // Outputs 20 and 21 lie a quarter and three quarters of the way from source 9 to source 10.
    // Weights of 3 and 1 on each axis multiply to 9, 3, 3 and 1, which sum to 16, hence the shift
    // by 4 with 8 added for rounding.
    EXPECT_EQ(twice.At(20, 20), (9 * ul + 3 * u + 3 * l + c + 8) >> 4);
    EXPECT_EQ(twice.At(21, 20), (3 * ul + 9 * u + l + 3 * c + 8) >> 4);
    EXPECT_EQ(twice.At(20, 21), (3 * ul + u + 9 * l + 3 * c + 8) >> 4);
    EXPECT_EQ(twice.At(21, 21), (ul + 3 * u + 3 * l + 9 * c + 8) >> 4);
    // The two outermost pixels on a side are plain copies rather than blends: columns 0 and 1 of
    // row 50 both equal source (0, 25).
    for (int k : {0, 1}) {
        EXPECT_EQ(twice.At(k, 50), at(0, 25));
        EXPECT_EQ(twice.At(199 - k, 198 + k), at(99, 99));
    }
    // Bilinear: a constant stays constant, a ramp stays a ramp.
    const std::vector<KByte> flat(100 * 100, 77);
    Rows odd(75, 75);
    FingerImageToRows(all, 100, flat.data(), 75, 75, odd.Get());
    EXPECT_TRUE(odd.AllEqual(77));
    std::vector<KByte> ramp(100 * 100);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) ramp[static_cast<size_t>(y) * 100 + x] = static_cast<KByte>(x * 2);
    // Output column 1 maps to 100 / 75 = 1.33 in the source. Blending the values 2 and 4 there
    // gives about 2.66, which rounds to 3.
    FingerImageToRows(all, 100, ramp.data(), 75, 75, odd.Get());
    // Column 1 samples source column 1 with weight 85 / 256 on column 2.
    EXPECT_EQ(odd.At(1, 0), (171 * 256 * 2 + 85 * 256 * 4 + 32768) >> 16);
    for (int x = 1; x < 75; ++x) EXPECT_LE(odd.At(x - 1, 30), odd.At(x, 30));
    // A region inside a larger image.
    Rows part(10, 10);
    FingerImageToRows(FingerRect{40, 30, 10, 10}, 100, source.data(), 10, 10, part.Get());
    EXPECT_EQ(part.At(9, 9), at(49, 39));
}

TEST(FingerGeometry, RowsToImageFillsTheSurround) {
    Rows rows(5, 4, [](int x, int y) { return x + 10 * y; });
    std::vector<KByte> image(12 * 9, 1);
    // Five columns are stretched over ten while four rows stay four, so each source value appears
    // twice across. The image starts at 1 so that a surround pixel left unwritten differs from the
    // fill of 255.
    FingerRowsToImage(5, 4, rows.Get(), FingerRect{2, 3, 10, 4}, 12, 9, 12, image.data(), 255);
    auto at = [&](int x, int y) { return int{image[static_cast<size_t>(y) * 12 + x]}; };
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 12; ++x) {
            if (y >= 3 && y < 7 && x >= 2)
                EXPECT_EQ(at(x, y), (x - 2) / 2 + 10 * (y - 3)) << x << "," << y;
            else
                EXPECT_EQ(at(x, y), 255) << x << "," << y;
        }
}

}  // namespace

// Eye segmentation: the argument checks of KEExtractorSegment, reflections
// filled before the search, the pupil hint, and the boundaries and points it
// reports with circles and with contours.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "KEExtractor.h"
#include "iris_test_util.hpp"
#include "last_error.hpp"
#include "IrisSegment.hpp"
#include "synthetic_eye.hpp"

using namespace Vantor::Internal::Iris;

namespace {

using ktest::GrayImage;
using ktest::IsFailure;

// Ties an extractor to the scope of one test. Creation is checked with EXPECT, so a failure there
// is reported but does not stop the test body.
struct Extractor {
    Extractor() { EXPECT_EQ(KEExtractorCreate(&h), 0); }
    ~Extractor() { KObjectFree(h); }
    // Passes the address of a KInt32, so it suits integer parameters only; the KSingle ring width
    // further down is set by a direct call instead.
    void Set(KParameterId id, KInt32 value) { EXPECT_EQ(KObjectSetParameterW(h, id, &value), 0) << id; }
    HKObject h = nullptr;
};

// h goes to the engine as an opaque handle, while operator-> views the same object as a KERecord,
// so tests can preset and read its boxes directly.
struct Record {
    Record() { EXPECT_EQ(KERecordCreate(640, 480, 0, &h), 0); }
    ~Record() { KObjectFree(h); }
    KERecord *operator->() const { return reinterpret_cast<KERecord *>(h); }
    HKObject h = nullptr;
};

// Dark discs (pupils) with an optional mid-grey ring (iris) on a bright ground.
struct Disc {
    // An iris of 0 leaves no visible ring, because the half-covered centre pixel is then painted
    // over by the pupil.
    double cx, cy, pupil, iris;
};
// Discs are blended in list order over the ground of 190, so a later disc covers an earlier one
// where they overlap.
GrayImage DrawDiscs(std::uint32_t w, std::uint32_t h, std::initializer_list<Disc> discs) {
    GrayImage image(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            double v = 190.0;
            for (const Disc &d : discs) {
                const double r = std::hypot(x - d.cx, y - d.cy);
                // Coverage falls from 1 at half a pixel inside the radius to 0 at half a pixel
                // outside. The ring is blended before the pupil so that the pupil ends up on top:
                // exactly on the pupil's edge, well inside the ring, v is 120 + (25 - 120) * 0.5 =
                // 72.5, stored as 73.
                v += (120.0 - v) * std::clamp(d.iris + 0.5 - r, 0.0, 1.0);
                v += (25.0 - v) * std::clamp(d.pupil + 0.5 - r, 0.0, 1.0);
            }
            image.At(x, y) = KByte(std::lround(v));
        }
    return image;
}

// Compares a box with a circle given by centre and radius. Dividing by 2.0 keeps half pixels: a
// width of 47 is a radius of 23.5, which passes for r = 24 with a slack of 2.5.
void ExpectCircle(const KEBoundaryBox &box, double cx, double cy, double r, double slack) {
    EXPECT_TRUE(box.Found);
    EXPECT_EQ(box.Width, box.Height);
    EXPECT_NEAR(box.X + box.Width / 2.0, cx, slack);
    EXPECT_NEAR(box.Y + box.Height / 2.0, cy, slack);
    EXPECT_NEAR(box.Width / 2.0, r, slack);
}

// Each failing call has one unsuitable argument and valid ones elsewhere, which ties the expected
// code and message to that argument. The type checks are given live handles of another kind, not
// invalid pointers.
TEST(KEExtractorSegment, ChecksItsArgumentsInOrder) {
    Extractor e;
    Record record;
    GrayImage image(100, 100, 128);
    KEyeSegmentation s;
    EXPECT_TRUE(IsFailure(KEExtractorSegment(nullptr, image.Handle(), nullptr, record.h, &s), KE_ArgumentNull,
                          L"hExtractor is NULL", L"hExtractor"));
    EXPECT_TRUE(IsFailure(KEExtractorSegment(record.h, image.Handle(), nullptr, record.h, &s), KE_Argument,
                          L"hExtractor type is not the one that is expected", L"hExtractor"));
    EXPECT_TRUE(IsFailure(KEExtractorSegment(e.h, nullptr, nullptr, record.h, &s), KE_ArgumentNull,
                          L"hImage is NULL", L"hImage"));
    HKObject rgb = nullptr;
    ASSERT_EQ(KImageCreate(0x303003, 100, 100, 0, 0.0f, 0.0f, &rgb), 0);
    EXPECT_TRUE(IsFailure(KEExtractorSegment(e.h, rgb, nullptr, record.h, &s), KE_Argument,
                          L"hImage type is not the one that is expected", L"hImage"));
    KObjectFree(rgb);
    const KByte lo = 16, hi = 235;
    HKObject ranged = nullptr;
    // The pixel format is the accepted one here, so the type check passes and only the 16 to 235
    // value range is left to refuse.
    ASSERT_EQ(KImageCreateEx(K_PIXEL_FORMAT_GRAYSCALE, &lo, &hi, nullptr, 0, 100, 100, 0, 0.0f, 0.0f, &ranged), 0);
    EXPECT_TRUE(IsFailure(KEExtractorSegment(e.h, ranged, nullptr, record.h, &s), KE_Argument,
                          L"The specified hImage has non-default min or max value"));
    KObjectFree(ranged);
    EXPECT_TRUE(IsFailure(KEExtractorSegment(e.h, image.Handle(), nullptr, nullptr, &s), KE_ArgumentNull,
                          L"hRecord is NULL", L"hRecord"));
    EXPECT_TRUE(IsFailure(KEExtractorSegment(e.h, image.Handle(), nullptr, e.h, &s), KE_Argument,
                          L"hRecord type is not the one that is expected", L"hRecord"));
    EXPECT_TRUE(IsFailure(KEExtractorSegment(e.h, image.Handle(), nullptr, record.h, nullptr), KE_ArgumentNull,
                          L"pDetails is NULL", L"pDetails"));
}

TEST(KEExtractorSegment, ImageWithoutEdgesFindsNothing) {
    Extractor e;
    Record record;
    // Set beforehand so that KFalse after the first call shows the flags were reset, not merely
    // left untouched.
    record->PupilBox.Found = record->IrisBox.Found = KTrue;
    KEyeSegmentation s;
    // A non-zero fill makes the later check of PupilPoints[3].X meaningful: it can only read 0 if
    // the call wrote it.
    std::memset(&s, 0x5A, sizeof s);
    for (KByte grey : {0, 128, 255}) {
        GrayImage image(160, 120, grey);
        ASSERT_EQ(KEExtractorSegment(e.h, image.Handle(), nullptr, record.h, &s), 0);
        EXPECT_EQ(s.PupilFound, KFalse);
        EXPECT_EQ(s.IrisFound, KFalse);
        EXPECT_EQ(s.PupilPoints[3].X, 0);  // the segmentation is cleared
        EXPECT_EQ(record->PupilBox.Found, KFalse);
        EXPECT_EQ(record->IrisBox.Found, KFalse);
    }
}

// With snakes off the points must come from the circles alone, so the expected positions are
// recomputed from the boxes in the record and compared exactly, after a looser check of those
// boxes against the drawing.
TEST(KEExtractorSegment, CirclesGivePointsCounterClockwiseFromTheRight) {
    Extractor e;
    e.Set(KEEP_USE_SNAKES, 0);
    Record record;
    const GrayImage image = DrawDiscs(320, 240, {{158.0, 122.0, 24.0, 70.0}});
    KEyeSegmentation s;
    ASSERT_EQ(KEExtractorSegment(e.h, image.Handle(), nullptr, record.h, &s), 0);
    ASSERT_TRUE(s.PupilFound && s.IrisFound);
    // The polar refinement takes the first edge-free radius inside an edge
    // run, a pixel or two inside the boundary.
    ExpectCircle(record->PupilBox, 158.0, 122.0, 24.0, 2.5);
    ExpectCircle(record->IrisBox, 158.0, 122.0, 70.0, 2.5);
    EXPECT_EQ(record->DetectionFound, KFalse);
    const KEBoundaryBox boxes[2] = {record->PupilBox, record->IrisBox};
    const KEPoint *points[2] = {s.PupilPoints, s.IrisPoints};
    for (int which = 0; which < 2; ++which) {
        // Radius and centre stay in float, since a box of odd width has its centre on a half
        // pixel.
        const float r = boxes[which].Width * 0.5f;
        const float cx = boxes[which].X + r, cy = boxes[which].Y + r;
        for (int k = 0; k < 32; ++k) {
            // The factor 0.03125 is 1/32, so points are 11.25 degrees apart: k = 8 gives 90
            // degrees and k = 16 gives 180.
            const float theta = float(2.0 * k * 3.14159265358979323846 * 0.03125);
            EXPECT_EQ(points[which][k].X, KInt32(std::lround(std::cos(theta) * r + cx))) << which << " " << k;
            // The sine is negated because image rows grow downwards; without that the points would
            // run clockwise on screen.
            EXPECT_EQ(points[which][k].Y, KInt32(std::lround(-std::sin(theta) * r + cy))) << which << " " << k;
        }
        EXPECT_EQ(points[which][8].X, KInt32(cx));  // straight up
        EXPECT_LT(points[which][8].Y, KInt32(cy));
    }
}

// No parameter is set, so this also pins down that contour fitting is on by default.
TEST(KEExtractorSegment, ContoursReplaceTheCirclesWithTheFittedDetection) {
    Extractor e;
    Record record;
    const GrayImage image = DrawDiscs(320, 240, {{161.0, 117.0, 27.0, 75.0}});
    KEyeSegmentation s;
    ASSERT_EQ(KEExtractorSegment(e.h, image.Handle(), nullptr, record.h, &s), 0);
    ASSERT_TRUE(s.PupilFound && s.IrisFound);
    ASSERT_EQ(record->DetectionFound, KTrue);
    const IrisDetection &d = record->Detection;
    EXPECT_NEAR(d.CenterX, 161.0, 0.6);
    EXPECT_NEAR(d.CenterY, 117.0, 0.6);
    for (int k = 0; k < 32; ++k) {
        const KEPoint &p = s.PupilPoints[k], &q = s.IrisPoints[k];
        // Points are whole pixels, so rounding alone can move one by about 0.7 along the diagonal;
        // hence a wider slack than the 0.6 allowed for the centre.
        EXPECT_NEAR(std::hypot(p.X - 161.0, p.Y - 117.0), 27.0, 1.5) << k;
        // Skips points 5 to 11 and 21 to 27, which lie within about 34 degrees of straight up and
        // straight down. The pupil check above still covers all 32 points.
        if (k % 16 > 4 && k % 16 < 12) continue;  // the iris is fitted on its flanks
        EXPECT_NEAR(std::hypot(q.X - 161.0, q.Y - 117.0), 75.0, 1.5) << k;
    }
    EXPECT_GT(s.IrisPoints[0].X, 161 + 70);  // point 0: to the right
    EXPECT_LT(s.IrisPoints[16].X, 161 - 70);  // point 16: to the left
}

TEST(KEExtractorSegment, PupilHintIsHalvedWhenDeinterlacing) {
    // Two pupils; the hint (Circle2, Circle1) = (160, 120) within Circle0 = 10
    // picks the lower right one, or, halved for de-interlacing, the upper left.
    const GrayImage image = DrawDiscs(240, 200, {{80.0, 60.0, 16.0, 0.0}, {160.0, 120.0, 16.0, 0.0}});
    for (KBool deinterlace : {KTrue, KFalse}) {
        Extractor e;
        e.Set(KEEP_DEINTERLACE, deinterlace);
        e.Set(KEEP_CIRCLE0, 10);
        e.Set(KEEP_CIRCLE1, 120);
        e.Set(KEEP_CIRCLE2, 160);
        // The radius limits of 10 to 30 bracket the drawn radius of 16.
        e.Set(KEEP_INNER_BOUNDARY_FROM, 10);
        e.Set(KEEP_INNER_BOUNDARY_TO, 30);
        Record record;
        KEyeSegmentation s;
        ASSERT_EQ(KEExtractorSegment(e.h, image.Handle(), nullptr, record.h, &s), 0);
        const double cx = deinterlace ? 80.0 : 160.0, cy = deinterlace ? 60.0 : 120.0;
        ExpectCircle(record->PupilBox, cx, cy, 16.0, 1.5);
    }
}

TEST(KEExtractorSegment, OddRingWidthsForThePrecisePupilSearchAreHarmless) {
    // PibLeavePercent has no range: any value ends in boundaries or in none.
    const GrayImage image = DrawDiscs(320, 240, {{158.0, 122.0, 24.0, 70.0}});
    // Covers not-a-number, huge values of both signs, a small negative, zero and ordinary widths.
    // The call must return 0 for each; finding a pupil is optional, but one that is reported must
    // lie near the drawn one.
    for (KSingle p : {std::numeric_limits<KSingle>::quiet_NaN(), 1e30f, -1e30f, -3.0f, 0.0f, 1.0f, 5.0f}) {
        Extractor e;
        ASSERT_EQ(KObjectSetParameterW(e.h, KEEP_PIB_LEAVE_PERCENT, &p), 0);
        Record record;
        KEyeSegmentation s;
        EXPECT_EQ(KEExtractorSegment(e.h, image.Handle(), nullptr, record.h, &s), 0) << p;
        if (s.PupilFound) ExpectCircle(record->PupilBox, 158.0, 122.0, 24.0, 3.0);
    }
}

TEST(IrisFillReflections, ShortReflectionsAreBridgedAlongRowsLongOnesStay) {
    GrayImage image(200, 20, 30);
    for (std::uint32_t y = 0; y < 20; ++y)
        for (std::uint32_t x = 0; x < 200; ++x) image.At(x, y) = KByte(20 + x / 10);  // a gentle ramp
    for (std::uint32_t x = 40; x < 60; ++x) image.At(x, 10) = 250;    // 20 pixels across
    for (std::uint32_t x = 120; x < 160; ++x) image.At(x, 10) = 250;  // a band of 40
    // A deep copy: the filling changes work, while image keeps the bright pixels and supplies the
    // anchors for the expected values.
    GrayImage work(image);
    ASSERT_EQ(IrisFillReflections(image.Handle(), work.Handle()), 0);
    // Marks widened by 3: the run 37..62, anchors 36 and 63, well under 32 apart.
    for (std::uint32_t x = 36; x < 63; ++x) {
        // The anchors are 63 - 36 = 27 apart and hold 23 and 26. At x = 50, t is 14/27, the blend
        // is about 24.56, and adding 0.5 before truncation gives 25 in place of 250.
        const float t = float(x - 36) / 27.0f;
        const double expected = double(t) * image.At(63, 10) + (1.0 - double(t)) * image.At(36, 10);
        EXPECT_EQ(work.At(x, 10), KByte(int(expected + 0.5))) << x;
    }
    // The rows within 3 of it were marked too and are bridged the same way
    // (there the ramp is straight already).
    EXPECT_EQ(work.At(50, 8), image.At(50, 8));
    // Widened by 3 on both sides the band covers 117 to 162, so its anchors are 47 apart, too far
    // to bridge.
    for (std::uint32_t x = 120; x < 160; ++x) EXPECT_EQ(work.At(x, 10), 250) << x;
}

TEST(KEExtractorSegment, SyntheticEyesAreFoundNearTheirTruth) {
    Extractor e;
    e.Set(KEEP_USE_SNAKES, 0);
    for (std::uint32_t seed : {3u, 8u, 21u}) {
        const ktest::SyntheticEye eye = ktest::MakeSyntheticEye(seed, 1, ktest::EyeFrame::Small);
        // The eye's own stride is passed on, so rows with padding are read correctly.
        const GrayImage image(eye.pixels.data(), eye.width, eye.height, eye.stride);
        Record record;
        KEyeSegmentation s;
        ASSERT_EQ(KEExtractorSegment(e.h, image.Handle(), nullptr, record.h, &s), 0);
        ASSERT_TRUE(s.PupilFound && s.IrisFound) << seed;
        const ktest::EyeBoundary &pupil = eye.truth.pupil, &iris = eye.truth.iris;
        // The circles come without contour refinement, hence slacks of a few pixels, slightly
        // wider for the iris.
        ExpectCircle(record->PupilBox, pupil.cx, pupil.cy, pupil.radius, 2.5);
        ExpectCircle(record->IrisBox, iris.cx, iris.cy, iris.radius, 3.0);
    }
}

}  // namespace

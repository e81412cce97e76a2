// Iris contour fitting: reflections filled and masked, the edge energy and
// its threshold, the evaluation's limits and exclusions, and whole fits on
// drawn eyes whose boundaries are known.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "KERecord.h"
#include "iris_test_util.hpp"
#include "last_error.hpp"
#include "IrisFit.hpp"

using namespace Vantor::Internal::Iris;

namespace {

using ktest::GrayImage;

struct Record {
    Record() { EXPECT_EQ(KERecordCreate(640, 480, 0, &handle), 0); }
    ~Record() { KObjectFree(handle); }
    KERecord *operator->() const { return reinterpret_cast<KERecord *>(handle); }
    KERecord *Get() const { return reinterpret_cast<KERecord *>(handle); }
    HKObject handle = nullptr;
};

KEBoundaryBox Box(int cx, int cy, int r) { return KEBoundaryBox{KTrue, cx - r, cy - r, 2 * r, 2 * r}; }

// A drawn eye: a dark pupil, a mid-grey iris and a bright surround, with
// anti-aliased boundaries; the outer boundary may be stretched along x.
GrayImage DrawnEye(std::uint32_t w, std::uint32_t h, double cx, double cy, double pupil, double iris,
                   double stretchX = 1.0) {
    GrayImage image(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const double d = std::hypot(x - cx, y - cy);
            const double dOuter = std::hypot((x - cx) / stretchX, y - cy);
            const double inPupil = std::clamp(pupil + 0.5 - d, 0.0, 1.0);
            const double inIris = std::clamp(iris + 0.5 - dOuter, 0.0, 1.0);
            const double v = 180.0 + (110.0 - 180.0) * inIris + (30.0 - 110.0) * inPupil;
            image.At(x, y) = KByte(std::lround(v));
        }
    return image;
}

// The outer contour's radius at theta, stretch included, measured along the ray.
double OuterRadiusAlong(const IrisDetection &d, float theta) {
    float x, y;
    IrisContourPoint(&d, 1, theta, &x, &y);
    return std::hypot(x - d.CenterX, y - d.CenterY);
}

TEST(IrisFitContours, RefusesImagesUnder32PixelsWithoutRecordingAnError) {
    const GrayImage image(31, 200, 100);
    Record record;
    record->DetectionFound = KTrue;
    KErrorSet(KE_Format, nullptr, nullptr, nullptr, nullptr, 0, KFalse);  // cleared by the fit
    EXPECT_EQ(IrisFitContours(image.Handle(), nullptr, record.Get(), &record->Detection), -1);
    EXPECT_EQ(record->DetectionFound, KFalse);
    EXPECT_EQ(ktest::GetLastError().Code, 0);
}

TEST(IrisFitContours, FlatImageKeepsTheInitialCircles) {
    const GrayImage image(200, 160, 120);
    Record record;
    record->PupilBox = KEBoundaryBox{KTrue, 80, 60, 30, 30};   // centre (95, 75), radius 15
    record->IrisBox = KEBoundaryBox{KTrue, 51, 31, 100, 90};    // centre (101, 76), radius (100 + 90) / 4
    std::memset(&record->Detection, 0x55, sizeof record->Detection);
    ASSERT_EQ(IrisFitContours(image.Handle(), nullptr, record.Get(), &record->Detection), 0);
    ASSERT_EQ(record->DetectionFound, KTrue);
    const IrisDetection &d = record->Detection;
    EXPECT_EQ(d.CenterX, 98.0f);
    EXPECT_EQ(d.CenterY, 75.5f);
    EXPECT_EQ(d.Inner.A0, 15.0f);
    EXPECT_EQ(d.Outer.A0, 47.5f);
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(d.Inner.S[k], 0.0f);
        EXPECT_EQ(d.Inner.C[k], 0.0f);
        EXPECT_EQ(d.Outer.S[k], 0.0f);
        EXPECT_EQ(d.Outer.C[k], 0.0f);
    }
    EXPECT_EQ(d.StretchAngle, 0.0f);
    EXPECT_EQ(d.StretchAmount, 0.0f);
}

TEST(IrisFitContours, BoxesBreakingTheRadiusLimitsFindNothing) {
    const GrayImage image = DrawnEye(200, 200, 100, 100, 30, 70);
    struct Case {
        KEBoundaryBox pupil, iris;
    };
    // Outer radius at most 1.125 times the inner one; inner radius at most 1.
    for (const Case &c : {Case{Box(100, 100, 40), Box(100, 100, 45)}, Case{Box(100, 100, 1), Box(100, 100, 60)}}) {
        Record record;
        record->PupilBox = c.pupil;
        record->IrisBox = c.iris;
        EXPECT_EQ(IrisFitContours(image.Handle(), nullptr, record.Get(), &record->Detection), 0);
        EXPECT_EQ(record->DetectionFound, KFalse);
    }
}

TEST(IrisFitContours, FindsDrawnBoundariesFromRoughBoxes) {
    struct Case {
        double cx, cy, pupil, iris, stretch;
        KEBoundaryBox pupilBox, irisBox;
        double pupilSlack;
    };
    const Case cases[] = {
        {160.3, 120.6, 25.0, 70.0, 1.0, Box(162, 119, 23), Box(158, 122, 73), 0.6},
        {150.0, 125.0, 30.0, 80.0, 1.0, Box(150, 125, 30), Box(150, 125, 80), 0.6},
        // An outer boundary 10 % wider than high: the stretch, which both
        // contours share, takes it; the round pupil pays a little for it.
        {160.0, 120.0, 22.0, 65.0, 1.1, Box(160, 120, 22), Box(160, 120, 68), 1.5},
    };
    for (const Case &c : cases) {
        const GrayImage image = DrawnEye(320, 240, c.cx, c.cy, c.pupil, c.iris, c.stretch);
        Record record;
        record->PupilBox = c.pupilBox;
        record->IrisBox = c.irisBox;
        ASSERT_EQ(IrisFitContours(image.Handle(), nullptr, record.Get(), &record->Detection), 0);
        ASSERT_EQ(record->DetectionFound, KTrue) << c.iris;
        const IrisDetection &d = record->Detection;
        EXPECT_NEAR(d.CenterX, c.cx, 0.6) << c.iris;
        EXPECT_NEAR(d.CenterY, c.cy, 0.6) << c.iris;
        EXPECT_NEAR(d.Inner.A0, c.pupil, c.pupilSlack) << c.iris;
        // The iris is fitted on its flanks: along x its radius is iris * stretch.
        EXPECT_NEAR(OuterRadiusAlong(d, 0.0f), c.iris * c.stretch, 1.0) << c.iris;
        EXPECT_NEAR(OuterRadiusAlong(d, 3.14159265f), c.iris * c.stretch, 1.0) << c.iris;
    }
}

TEST(IrisFillShortReflections, ShortRunsAreBridgedAndStayMaskedLongRunsAreLeftAndUnmasked) {
    GrayImage image(80, 5, 40);
    // Row 2: a spot of 10 bright pixels at 20..29 with anchors 30 (x = 18) and
    // 90 (x = 31) once the marks are widened to 19..30; a band of 20 at 50..69.
    for (int x = 20; x < 30; ++x) image.At(std::uint32_t(x), 2) = 250;
    image.At(18, 2) = 30;
    image.At(31, 2) = 90;
    for (int x = 50; x < 70; ++x) image.At(std::uint32_t(x), 2) = 240;
    std::vector<KByte> mask(80 * 5, 7);
    ASSERT_EQ(IrisFillShortReflections(image.Handle(), mask.data()), 0);
    auto marked = [&](int x, int y) { return mask[std::size_t(y) * 80 + std::size_t(x)]; };
    for (int x = 18; x <= 30; ++x) {
        const float t = float(x - 18) / 13.0f;
        EXPECT_EQ(image.At(std::uint32_t(x), 2), KByte(int(double(t) * 90 + (1.0 - double(t)) * 30 + 0.5))) << x;
    }
    for (int x = 19; x <= 30; ++x) EXPECT_EQ(marked(x, 2), 255) << x;
    EXPECT_EQ(marked(18, 2), 0);
    EXPECT_EQ(marked(31, 2), 0);
    // The widened marks in the rows above and below are short runs too.
    EXPECT_EQ(marked(25, 1), 255);
    EXPECT_EQ(marked(25, 3), 255);
    EXPECT_EQ(marked(25, 0), 0);
    // The 22 pixels of the band's run: unmasked and unchanged in its row.
    for (int x = 49; x <= 70; ++x) EXPECT_EQ(marked(x, 2), 0) << x;
    for (int x = 50; x < 70; ++x) EXPECT_EQ(image.At(std::uint32_t(x), 2), 240) << x;
    EXPECT_EQ(marked(60, 1), 0);  // the widened run beside it is as long
}

// A field over an image given as floats, for the energy and the evaluation.
struct Field {
    Field(std::uint32_t w, std::uint32_t h)
        : image(std::size_t(w) * h), reflection(image.size()), nx(image.size()), ny(image.size()),
          energy(image.size()), smooth(image.size()) {
        f.Width = w;
        f.Height = h;
        f.Image = image.data();
        f.Reflection = reflection.data();
        f.Nx = nx.data();
        f.Ny = ny.data();
        f.Energy = energy.data();
        f.SmoothEnergy = smooth.data();
    }
    std::vector<float> image;
    std::vector<KByte> reflection;
    std::vector<float> nx, ny, energy, smooth;
    IrisEdgeField f;
};

TEST(IrisBoundaryEnergy, FlatImageHasNoThresholdAnEdgeHasOne) {
    Field flat(64, 64);
    std::fill(flat.image.begin(), flat.image.end(), 90.0f);
    EXPECT_TRUE(ktest::IsFailure(IrisBoundaryEnergy(&flat.f, 8, true, 4.0f, 1.0f, 3.0f), KE_Failed,
                                 L"Operation failed"));
    for (float e : flat.energy) ASSERT_EQ(e, 0.0f);

    // A soft vertical step: the gradient points right (+x).
    Field step(64, 64);
    for (std::uint32_t y = 0; y < 64; ++y)
        for (std::uint32_t x = 0; x < 64; ++x) step.image[y * 64 + x] = 50.0f + 100.0f / (1.0f + std::exp(-(float(x) - 32.0f) / 2.0f));
    ASSERT_EQ(IrisBoundaryEnergy(&step.f, 8, true, 4.0f, 1.0f, 3.0f), 0);
    const std::size_t onEdge = 20 * 64 + 32, far = 20 * 64 + 10;
    EXPECT_NEAR(step.nx[onEdge], 1.0f, 1e-5f);
    EXPECT_NEAR(step.ny[onEdge], 0.0f, 1e-5f);
    EXPECT_GT(step.energy[onEdge], 0.5f);
    EXPECT_LT(step.energy[far], 0.05f);
    EXPECT_EQ(step.energy[0], 0.0f);  // the border stays 0
}

TEST(IrisEvaluateContours, SamplesNearTheBorderOrOnReflectionsAreExcludedForGood) {
    Field field(100, 100);
    IrisFillSineCosineTables();
    IrisFitStage stage;
    stage.Margin = 17;
    stage.Harmonics = 4;
    stage.Alignment = 2.0f;
    IrisFitState state;
    state.Detection.CenterX = 30.0f;  // the outer circle reaches past the left border
    state.Detection.CenterY = 50.0f;
    state.Detection.Inner.A0 = 5.0f;
    state.Detection.Outer.A0 = 20.0f;
    field.reflection[50 * 100 + 35] = 255;  // on the inner circle, at angle 0
    IrisEvaluateContours(field.f, stage, state);
    EXPECT_EQ(state.Failed, 0);
    EXPECT_EQ(stage.InnerMask[0], 1);
    EXPECT_EQ(stage.InnerMask[128], 0);
    EXPECT_EQ(stage.OuterMask[128], 1);  // x = 10, within 17 of the border
    EXPECT_EQ(stage.OuterMask[0], 0);
    const KInt32 outerCount = state.OuterCount;
    EXPECT_GT(outerCount, 0);
    EXPECT_LT(outerCount, 256);
    // A smaller margin later does not bring the excluded samples back.
    stage.Margin = 8;
    IrisEvaluateContours(field.f, stage, state);
    EXPECT_EQ(stage.OuterMask[128], 1);
    EXPECT_EQ(state.OuterCount, outerCount);
}

TEST(IrisEvaluateContours, BrokenLimitsAndLostContoursFail) {
    Field field(100, 100);
    IrisFillSineCosineTables();
    struct Case {
        float inner, outer, amount, cx;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {1.0f, 20.0f, 0.0f, 50.0f},     // inner radius at most 1
        {10.0f, 11.25f, 0.0f, 50.0f},   // outer at most 1.125 times inner
        {10.0f, 20.0f, -0.76f, 50.0f},  // stretch below -0.75
        {10.0f, 20.0f, 3.01f, 50.0f},   // stretch above 3
        {nan, 20.0f, 0.0f, 50.0f},      // not a number anywhere
        {10.0f, 20.0f, 0.0f, nan},
        {10.0f, 20.0f, 0.0f, 500.0f},   // every sample off the image
    };
    for (const Case &c : cases) {
        IrisFitStage stage;
        stage.Margin = 8;
        stage.Alignment = 2.0f;
        IrisFitState state;
        state.Detection.CenterX = c.cx;
        state.Detection.CenterY = 50.0f;
        state.Detection.Inner.A0 = c.inner;
        state.Detection.Outer.A0 = c.outer;
        state.Detection.StretchAmount = c.amount;
        IrisEvaluateContours(field.f, stage, state);
        EXPECT_EQ(state.Failed, 1) << c.inner << " " << c.outer << " " << c.amount << " " << c.cx;
    }
    // Within the limits (and at the edge of the stretch range) it holds.
    IrisFitStage stage;
    stage.Margin = 8;
    stage.Alignment = 2.0f;
    IrisFitState state;
    state.Detection.CenterX = state.Detection.CenterY = 50.0f;
    state.Detection.Inner.A0 = 10.0f;
    state.Detection.Outer.A0 = 20.0f;
    state.Detection.StretchAmount = -0.75f;
    IrisEvaluateContours(field.f, stage, state);
    EXPECT_EQ(state.Failed, 0);
    EXPECT_EQ(state.InnerCount, 256);
    EXPECT_EQ(state.OuterCount, 256);
}

}  // namespace

// The sample terms of the search direction and of the evaluation eight (AVX2)
// and four (SSE2) at a time give the very bits of the one-at-a-time form:
// whole fits on textured drawn eyes, stretched and not, agree byte for byte
// at every lane width.
TEST(IrisFitContours, EveryLaneWidthFitsTheSameBits) {
    struct Case {
        double cx, cy, pupil, iris, stretch;
        KEBoundaryBox pupilBox, irisBox;
    };
    const Case cases[] = {
        {160.3, 120.6, 25.0, 70.0, 1.0, Box(162, 119, 23), Box(158, 122, 73)},
        {150.0, 125.0, 30.0, 80.0, 1.1, Box(147, 127, 33), Box(152, 123, 84)},
    };
    const int initial = IrisFitLanes(-1);
    std::uint32_t state = 12345u;
    for (const Case &c : cases) {
        GrayImage image = DrawnEye(320, 240, c.cx, c.cy, c.pupil, c.iris, c.stretch);
        for (std::uint32_t y = 0; y < 240; ++y)
            for (std::uint32_t x = 0; x < 320; ++x) {
                state = state * 1664525u + 1013904223u;
                image.At(x, y) = KByte(std::clamp(int(image.At(x, y)) + int(state >> 29) - 4, 0, 255));
            }
        IrisDetection found[3];
        KBool flags[3];
        const int widths[3] = {1, 4, 8};
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(IrisFitLanes(widths[i]), widths[i]);
            Record record;
            record->PupilBox = c.pupilBox;
            record->IrisBox = c.irisBox;
            ASSERT_EQ(IrisFitContours(image.Handle(), nullptr, record.Get(), &record->Detection), 0);
            found[i] = record->Detection;
            flags[i] = record->DetectionFound;
        }
        EXPECT_EQ(flags[0], KTrue);
        for (int i = 1; i < 3; ++i) {
            EXPECT_EQ(flags[i], flags[0]) << widths[i];
            EXPECT_EQ(std::memcmp(&found[i], &found[0], sizeof(IrisDetection)), 0) << widths[i];
        }
    }
    IrisFitLanes(initial);
}

// The edge energy's rows eight pixels at a time (gradient, bins and counts,
// the sigmoid's halves) give the bits of the four-lane rows: random images
// of widths that leave tails, with and without directions.
TEST(IrisBoundaryEnergy, EightLaneRowsGiveTheBitsOfFourLaneRows) {
    const int initial = IrisFitLanes(-1);
    std::uint32_t state = 777u;
    for (std::uint32_t w : {64u, 93u, 131u}) {
        const std::uint32_t h = 57;
        Field wide(w, h), narrow(w, h);
        for (std::size_t i = 0; i < wide.image.size(); ++i) {
            state = state * 1664525u + 1013904223u;
            // Smooth ramps with noise: a spread of magnitudes, some tiny.
            const float v = float(i % w) * 0.7f + float(state >> 24) / 16.0f;
            wide.image[i] = narrow.image[i] = v;
        }
        for (bool directions : {true, false}) {
            for (float gain : {1.0f, 4.0f}) {
                IrisFitLanes(8);
                const KResult a = IrisBoundaryEnergy(&wide.f, 5, directions, gain, 1.0f, 3.0f);
                IrisFitLanes(4);
                const KResult b = IrisBoundaryEnergy(&narrow.f, 5, directions, gain, 1.0f, 3.0f);
                ASSERT_EQ(a, b);
                EXPECT_EQ(a, 0);
                EXPECT_EQ(std::memcmp(wide.energy.data(), narrow.energy.data(), wide.energy.size() * sizeof(float)), 0)
                    << w << directions << gain;
                EXPECT_EQ(std::memcmp(wide.nx.data(), narrow.nx.data(), wide.nx.size() * sizeof(float)), 0) << w;
                EXPECT_EQ(std::memcmp(wide.ny.data(), narrow.ny.data(), wide.ny.size() * sizeof(float)), 0) << w;
            }
        }
    }
    IrisFitLanes(initial);
}

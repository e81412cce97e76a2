// The eye engine's circle search: the Hough search in both modes, its hints,
// the accumulator smoothing, the polar refinement helpers and the ring and
// disc masks; then the pupil and iris circles of a table of synthetic eyes.
#include <gtest/gtest.h>

#include "KError.h"
#include "iris_test_util.hpp"
#include "IrisCircleSearch.hpp"
#include "IrisEdgeMap.hpp"
#include "synthetic_eye.hpp"

#include <cmath>
#include <cstring>
#include <vector>

using namespace Vantor::Internal::Iris;

namespace {

using ktest::FloatMap;
using ktest::GradientMaps;
using ktest::GrayImage;

struct Disc {
    double cx, cy, r;
    std::uint8_t grey;
};

// An 8-bit image of dark discs on a plain background, edges slightly soft.
GrayImage DiscImage(std::uint32_t w, std::uint32_t h, std::uint8_t background, std::vector<Disc> discs) {
    GrayImage image(w, h, background);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            double v = background;
            for (const Disc &d : discs) {
                const double cover = std::clamp(d.r + 0.5 - std::hypot(x - d.cx, y - d.cy), 0.0, 1.0);
                v += (d.grey - v) * cover;
            }
            image.At(x, y) = std::uint8_t(std::lround(v));
        }
    return image;
}

// The edge chain of segmentation; `edges` receives the edge map.
void EdgeChain(GrayImage &edges, GradientMaps &m) {
    ASSERT_EQ(IrisComputeGradient(edges.Handle(), 5.0f, m.smoothed.Data(), m.magnitude.Data(), m.direction.Data(),
                                  m.gx.Data(), m.rawAngle.Data()),
              0);
    ASSERT_EQ(IrisGammaNormalize(edges.Handle(), m.magnitude.Data(), 1.2f), 0);
    ASSERT_EQ(IrisSuppressNonMaxima(edges.Handle(), m.magnitude.Data(), m.direction.Data(), 1.3f), 0);
    ASSERT_EQ(IrisHysteresisThreshold(edges.Handle(), m.magnitude.Data(), 0.12f, 0.15f), 0);
}

struct Search {
    int rmin, rmax;
    bool smooth;
    int hx, hy, d;
    bool flank;
};

IrisCircle Find(const GrayImage &intensity, GrayImage &edges, const GradientMaps &m, const Search &s) {
    IrisCircle c{-7, -7, -7};
    EXPECT_EQ(IrisFindCircle(&c, intensity.Handle(), edges.Handle(), m.rawAngle.Data(), m.direction.Data(), s.rmin,
                             s.rmax, s.smooth, s.hx, s.hy, s.d, s.flank),
              0);
    return c;
}

::testing::AssertionResult Near(const IrisCircle &c, double cx, double cy, double r, double tolerance) {
    const double centre = std::hypot(c.CenterX - cx, c.CenterY - cy);
    if (centre <= tolerance && std::fabs(c.Radius - r) <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "found (" << c.CenterX << ", " << c.CenterY << ") r " << c.Radius
                                         << ", expected (" << cx << ", " << cy << ") r " << r;
}

// ---- the search --------------------------------------------------------------

TEST(IrisFindCircle, FindsDiscsInBothModesOnTheHalfResolutionGrid) {
    struct Case {
        Disc disc;
        Search search;
    } cases[] = {
        {{61, 47, 20, 30}, {10, 40, false, -1, -1, -1, false}},
        {{70.4, 52.6, 27, 40}, {12, 44, false, -1, -1, -1, false}},
        {{61, 47, 20, 30}, {14, 27, true, 60, 46, 10, true}},
        {{52.5, 60, 33, 60}, {25, 41, true, 52, 60, 16, true}},
        {{39, 41, 16, 20}, {8, 30, false, -1, -1, -1, false}},
    };
    for (const Case &c : cases) {
        GrayImage image = DiscImage(130, 110, 170, {c.disc});
        GrayImage edges = image;
        GradientMaps m(130, 110);
        EdgeChain(edges, m);
        const IrisCircle found = Find(image, edges, m, c.search);
        EXPECT_TRUE(Near(found, c.disc.cx, c.disc.cy, c.disc.r, 2.0)) << "disc at " << c.disc.cx;
        EXPECT_EQ(found.CenterX % 2, 0);
        EXPECT_EQ(found.CenterY % 2, 0);
        EXPECT_EQ((found.Radius - c.search.rmin) % 2, 0);
        EXPECT_GE(found.Radius, c.search.rmin + 2);  // the first slice is never searched
    }
}

TEST(IrisFindCircle, FindsNothingWithoutEdgesOrWithAnEmptyRadiusRange) {
    GrayImage flat(80, 60, 120);
    GrayImage edges(80, 60, 0);
    GradientMaps m(80, 60);
    for (bool flank : {false, true}) {
        const IrisCircle none = Find(flat, edges, m, {10, 30, true, -1, -1, -1, flank});
        EXPECT_EQ(none.Radius, -1);
        EXPECT_EQ(none.CenterX, -1);
        EXPECT_EQ(none.CenterY, -1);
    }
    GrayImage disc = DiscImage(80, 60, 170, {{40, 30, 12, 30}});
    GrayImage discEdges = disc;
    EdgeChain(discEdges, m);
    const IrisCircle reversed = Find(disc, discEdges, m, {20, 19, false, -1, -1, -1, false});
    EXPECT_EQ(reversed.Radius, -1);
    EXPECT_EQ(reversed.CenterX, -1);
    // A range of one or two radii has only the first slice, which is never searched.
    EXPECT_EQ(Find(disc, discEdges, m, {12, 13, false, -1, -1, -1, false}).Radius, -1);
    // rmin and rmin + 1 cannot be returned even when the disc has that radius.
    const IrisCircle atMin = Find(disc, discEdges, m, {12, 24, false, -1, -1, -1, false});
    EXPECT_NE(atMin.Radius, 12);
    EXPECT_NE(atMin.Radius, 13);
}

TEST(IrisFindCircle, HintRestrictsTheCentreAndAFreeCoordinateStaysFree) {
    GrayImage image = DiscImage(170, 100, 170, {{40, 50, 16, 30}, {124, 48, 18, 30}});
    GrayImage edges = image;
    GradientMaps m(170, 100);
    EdgeChain(edges, m);
    struct Case {
        int hx, hy, d;
        double cx, cy, r;
    } cases[] = {
        {40, 50, 8, 40, 50, 16},     // near the left disc
        {124, 48, 8, 124, 48, 18},   // near the right disc
        {-1, 50, 8, -1, 50, -1},     // y given, x free: either disc
        {124, -1, 10, 124, 48, 18},  // x given, y free
        {42, 52, 0, -1, -1, -1},     // distance 0: only the hint's own cell
    };
    for (const Case &c : cases) {
        for (bool flank : {false, true}) {
            GrayImage work = edges;
            const IrisCircle found = Find(image, work, m, {10, 26, flank, c.hx, c.hy, c.d, flank});
            if (c.d == 0) {
                EXPECT_TRUE(found.Radius == -1 || (found.CenterX == 42 && found.CenterY == 52));
                continue;
            }
            ASSERT_NE(found.Radius, -1) << c.hx << "," << c.hy;
            const double dx = c.hx == -1 ? 0 : found.CenterX - c.hx, dy = c.hy == -1 ? 0 : found.CenterY - c.hy;
            EXPECT_LE(std::hypot(dx, dy), c.d) << c.hx << "," << c.hy << " flank " << flank;
            if (c.cx >= 0) {
                EXPECT_TRUE(Near(found, c.cx, c.cy, c.r, 2.0)) << c.hx << "," << c.hy;
            }
        }
    }
}

TEST(IrisFindCircle, DarkDiscReRankingPrefersAMuchDarkerDisc) {
    // A large mid-grey disc collects the most votes, a smaller very dark disc
    // more than half as many: the first search picks the dark one; flank mode
    // (no re-ranking) the large one.
    GrayImage image = DiscImage(180, 100, 200, {{50, 50, 34, 110}, {134, 50, 22, 8}});
    GrayImage edges = image;
    GradientMaps m(180, 100);
    EdgeChain(edges, m);
    GrayImage plainEdges = edges;
    EXPECT_TRUE(Near(Find(image, plainEdges, m, {14, 40, false, -1, -1, -1, false}), 134, 50, 22, 2.0));
    EXPECT_TRUE(Near(Find(image, edges, m, {14, 40, false, -1, -1, -1, true}), 50, 50, 34, 2.0));
}

TEST(IrisFindCircle, FlankModeDropsNearlyVerticalGradients) {
    GrayImage image(40, 40, 100);
    GrayImage edges(40, 40, 0);
    FloatMap rawAngle(40, 40), direction(40, 40);
    const float directions[] = {59.9f, 60.4f, 60.6f, 90.0f, 119.4f, 119.6f, 120.0f};
    const bool kept[] = {true, true, false, false, false, true, true};
    for (int i = 0; i < 7; ++i) {
        edges.At(5 + 4 * i, 20) = 255;
        direction.At(5 + 4 * i, 20) = directions[i];
    }
    IrisCircle c;
    ASSERT_EQ(IrisFindCircle(&c, nullptr, edges.Handle(), rawAngle.Data(), direction.Data(), 4, 12, KTrue, -1, -1,
                             -1, KTrue),
              0);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(edges.At(5 + 4 * i, 20), kept[i] ? 255 : 0) << directions[i];
}

TEST(IrisFindCircle, RefusesMissingMapsAndAccumulatorsTooLargeToAllocate) {
    GrayImage image(20, 20);
    FloatMap map(20, 20);
    IrisCircle c{1, 2, 3};
    EXPECT_EQ(IrisFindCircle(nullptr, image.Handle(), image.Handle(), map.Data(), map.Data(), 2, 8, 0, -1, -1, -1, 0),
              KE_ArgumentNull);
    EXPECT_EQ(IrisFindCircle(&c, image.Handle(), image.Handle(), nullptr, map.Data(), 2, 8, 0, -1, -1, -1, 0),
              KE_ArgumentNull);
    EXPECT_EQ(IrisFindCircle(&c, image.Handle(), nullptr, map.Data(), map.Data(), 2, 8, 0, -1, -1, -1, 0),
              KE_ArgumentNull);
    // Ten million radii over a 20 x 20 image: the accumulator's size does not
    // fit in 32 bits; the call fails before allocating anything.
    EXPECT_EQ(IrisFindCircle(&c, image.Handle(), image.Handle(), map.Data(), map.Data(), 2, 20000000, 0, -1, -1, -1,
                             0),
              KE_Overflow);
    EXPECT_EQ(KErrorGetCode(KErrorGetLast()), KE_Overflow);
    EXPECT_EQ(c.Radius, 1);  // left as it was
    EXPECT_EQ(c.CenterX, 3);
}

// ---- accumulator smoothing ----------------------------------------------------

TEST(IrisAccumulateCircles, SumsNeighboursWithinTheWindowThenAcrossSlices) {
    // Three slices of 3 rows x 5 columns, one vote in the middle of slice 1.
    std::vector<KInt32> acc(3 * 15, 0);
    acc[15 + 7] = 1;
    IrisAccumulateCircles(acc.data(), 3, 3, 5, -1, -1, -1);
    // Slice 1: x then y sums give the 3 x 3 block of ones around the vote,
    // first and last rows and columns untouched (they stay 0).
    const std::vector<KInt32> slice1 = {0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(acc[i], 0) << i;               // slice 0 keeps its values
        EXPECT_EQ(acc[15 + i], slice1[i]) << i;  // slice 1: 0 + itself + 0
        EXPECT_EQ(acc[30 + i], 0) << i;          // last slice keeps its values
    }

    // A window from the hint: only cells inside it change along x and y.
    std::vector<KInt32> one(1 * 3 * 7, 1);
    IrisAccumulateCircles(one.data(), 1, 3, 7, 2, 1, 1);  // columns [1, 4), rows [0, 3)
    const std::vector<KInt32> expected = {1, 1, 3, 1, 1, 1, 1,  //
                                          1, 3, 9, 3, 1, 1, 1,  //
                                          1, 1, 3, 1, 1, 1, 1};
    EXPECT_EQ(one, expected);

    // Along the radius every inner slice sums its neighbours over the whole plane.
    std::vector<KInt32> stack = {1, 2, 10, 20, 100, 200, 1000, 2000};  // 4 slices of 1 x 2
    IrisAccumulateCircles(stack.data(), 4, 1, 2, -1, -1, -1);
    EXPECT_EQ(stack, (std::vector<KInt32>{1, 2, 111, 222, 1110, 2220, 1000, 2000}));
}

// ---- polar refinement helpers -----------------------------------------------

TEST(IrisPolarBoundaryRuns, TakesTheRunNearestTheMiddleRow) {
    const int rows = 11, m = 5, r0 = 20;
    struct Case {
        std::vector<int> set;
        int offset;
        bool found;
    } cases[] = {
        {{m + 2, m + 3}, +4, true},
        {{m - 2, m - 3}, -4, true},
        {{m, m - 1, m + 1}, -2, true},          // middle set: walk inwards
        {{m - 3, m + 3}, -4, true},             // equal distance: the inner run first
        {{m + 1, m + 2, m + 3, m + 4, m + 5}, +6, true},  // run to the top row: q = m + 1
        {{0, 1, 2, 3, 4, 5}, -6, true},          // run to row 0
        {{}, 0, false},
    };
    const int angles = int(sizeof cases / sizeof cases[0]);
    std::vector<KByte> polar(std::size_t(rows) * angles, 0);
    for (int i = 0; i < angles; ++i)
        for (int row : cases[i].set) polar[std::size_t(row) * angles + i] = 255;
    std::vector<double> xs(angles), ys(angles);
    std::vector<KInt32> valid(angles);
    int count = -1;
    ASSERT_EQ(IrisPolarBoundaryRuns(polar.data(), angles, rows, xs.data(), ys.data(), valid.data(), r0, &count), 0);
    EXPECT_EQ(count, angles - 1);
    for (int i = 0; i < angles; ++i) {
        const double theta = 2 * 3.14159265358979 * i / angles;
        const double radius = r0 + m + cases[i].offset;
        EXPECT_NEAR(xs[i], radius * std::cos(theta), 1e-9) << i;
        EXPECT_NEAR(ys[i], -radius * std::sin(theta), 1e-9) << i;
    }
}

TEST(IrisPolarBoundaryRuns, MarksTheLidSectorsInvalid) {
    const int angles = 360, rows = 3;
    std::vector<KByte> polar(std::size_t(rows) * angles, 0);
    std::vector<double> xs(angles), ys(angles);
    std::vector<KInt32> valid(angles);
    int count = -1;
    ASSERT_EQ(IrisPolarBoundaryRuns(polar.data(), angles, rows, xs.data(), ys.data(), valid.data(), 0, &count), 0);
    EXPECT_EQ(count, 0);
    for (int i = 0; i < angles; ++i) {
        const bool lid = (i > 60 && i < 120) || (i > 240 && i < 300);
        EXPECT_EQ(valid[i], lid ? 0 : 1) << i;
        EXPECT_NEAR(std::hypot(xs[i], ys[i]), 1.0, 1e-12);  // no edge: the middle radius
    }
}

TEST(IrisSamplePolar, MapsACircleOfEdgesOntoOneRow) {
    GrayImage edges(64, 64, 0);
    for (int i = 0; i < 3600; ++i) {
        const double a = 2 * 3.14159265358979 * i / 3600;
        edges.At(std::uint32_t(32 + std::lround(10 * std::cos(a))), std::uint32_t(30 - std::lround(10 * std::sin(a)))) =
            255;
    }
    const int angles = 90, r0 = 5, r1 = 15, rows = r1 - r0 + 1;
    std::vector<KByte> polar(std::size_t(rows) * angles, 0);
    ASSERT_EQ(IrisSamplePolar(polar.data(), angles, rows, edges.Handle(), 32, 30, r0, r1), 0);
    for (int i = 0; i < angles; ++i) EXPECT_EQ(polar[std::size_t(10 - r0) * angles + i], 255) << i;
    int set = 0;
    for (KByte b : polar) set += b != 0;
    EXPECT_LT(set, 2 * angles);  // little beyond the circle's own row
    EXPECT_EQ(IrisSamplePolar(polar.data(), angles, rows + 1, edges.Handle(), 32, 30, r0, r1), KE_Argument);
    // Radii that reach past the image borders are skipped, not read.
    std::vector<KByte> far(std::size_t(41) * angles, 0);
    EXPECT_EQ(IrisSamplePolar(far.data(), angles, 41, edges.Handle(), 2, 2, 0, 40), 0);
}

// ---- masks ----------------------------------------------------------------------

TEST(IrisFillOutsideAnnulus, KeepsTheClosedRing) {
    GrayImage image(31, 29, 200);
    ASSERT_EQ(IrisFillOutsideAnnulus(image.Handle(), 15, 14, 10, 10, 0), 0);
    for (std::uint32_t y = 0; y < 29; ++y)
        for (std::uint32_t x = 0; x < 31; ++x) {
            const int d2 = (int(x) - 15) * (int(x) - 15) + (int(y) - 14) * (int(y) - 14);
            EXPECT_EQ(image.At(x, y), d2 == 100 ? 200 : 0) << x << "," << y;
        }
    GrayImage ring(31, 29, 200);
    ASSERT_EQ(IrisFillOutsideAnnulus(ring.Handle(), 15, 14, 4, 9, 7), 0);
    for (std::uint32_t y = 0; y < 29; ++y)
        for (std::uint32_t x = 0; x < 31; ++x) {
            const int d2 = (int(x) - 15) * (int(x) - 15) + (int(y) - 14) * (int(y) - 14);
            EXPECT_EQ(ring.At(x, y), d2 >= 16 && d2 <= 81 ? 200 : 7) << x << "," << y;
        }
}

TEST(IrisFillDisc, FillsTheOpenDiscClippedToTheImage) {
    GrayImage image(12, 10, 1, 16);
    ASSERT_EQ(IrisFillDisc(image.Handle(), 2, 1, 4, 9), 0);
    for (std::uint32_t y = 0; y < 10; ++y)
        for (std::uint32_t x = 0; x < 12; ++x) {
            const int d2 = (int(x) - 2) * (int(x) - 2) + (int(y) - 1) * (int(y) - 1);
            EXPECT_EQ(image.At(x, y), d2 < 16 ? 9 : 1) << x << "," << y;
        }
    EXPECT_EQ(IrisFillDisc(nullptr, 2, 1, 4, 9), KE_ArgumentNull);
}

// ---- synthetic eyes ------------------------------------------------------------

// The extractor's default boundary radii for an image of this height (halved
// for images that the extractor reduces).
struct Radii {
    int innerFrom, innerTo, outerFrom, outerTo;
};

struct EyeCircles {
    IrisCircle pupilSearch, pupil, irisSearch, iris;
};

int RoundUp(double v) { return int(v + 0.5); }

// Mean centre and radius of the valid polar boundary points about (cx, cy).
IrisCircle PolarRefine(const GrayImage &edges, int cx, int cy, int r0, int r1, int angles, GrayImage *mark) {
    const int rows = r1 - r0 + 1;
    std::vector<KByte> polar(std::size_t(rows) * angles, 0);
    std::vector<double> xs(angles), ys(angles);
    std::vector<KInt32> valid(angles);
    int count = 0;
    EXPECT_EQ(IrisSamplePolar(polar.data(), angles, rows, edges.Handle(), cx, cy, r0, r1), 0);
    EXPECT_EQ(IrisPolarBoundaryRuns(polar.data(), angles, rows, xs.data(), ys.data(), valid.data(), r0, &count), 0);
    double sx = 0, sy = 0;
    int n = 0;
    for (int i = 0; i < angles; ++i) {
        if (!valid[i]) continue;
        xs[i] += cx;
        ys[i] += cy;
        sx += xs[i];
        sy += ys[i];
        ++n;
        if (mark && xs[i] >= 0 && ys[i] >= 0 && xs[i] < mark->Width() && ys[i] < mark->Height())
            mark->At(std::uint32_t(xs[i]), std::uint32_t(ys[i])) = 128;
    }
    const double mx = sx / n, my = sy / n;
    const int ncx = RoundUp(mx), ncy = RoundUp(my);
    double sr = 0;
    for (int i = 0; i < angles; ++i)
        if (valid[i]) sr += std::hypot(xs[i] - ncx, ys[i] - ncy);
    return {RoundUp(sr / n), ncy, ncx};
}

// Pupil and iris search as segmentation runs them: reflections filled,
// contrast stretched, the edge chain, the first and the precise pupil search
// with the polar refinement, then the two iris passes and their refinement.
EyeCircles SearchEye(const ktest::SyntheticEye &eye, const Radii &radii) {
    EyeCircles out{};
    const std::uint32_t w = eye.width, h = eye.height;
    GrayImage source(eye.pixels.data(), w, h, eye.stride);
    GrayImage work = source;
    // Reflections: pixels above 220, dilated by 3, filled along rows where short.
    std::vector<KByte> marks(std::size_t(w) * h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) marks[std::size_t(y) * w + x] = source.At(x, y) > 220 ? 255 : 0;
    EXPECT_EQ(IrisDilate(w, h, marks.data(), 3), 0);
    for (std::uint32_t y = 0; y < h; ++y) {
        int start = -1;
        for (std::uint32_t x = 1; x + 1 < w; ++x) {
            const bool marked = marks[std::size_t(y) * w + x] != 0;
            if (marked && start < 0) start = int(x) - 1;
            if (!marked && start >= 0) {
                if (int(x) < start + 32) {
                    const double L = source.At(start, y), R = source.At(x, y);
                    for (int i = start; i < int(x); ++i) {
                        const float t = float(i - start) / float(int(x) - start);
                        work.At(i, y) = KByte(t * R + (1 - t) * L + 0.5);
                    }
                }
                start = -1;
            }
        }
    }
    // Contrast.
    int lo = 255, hi = 0;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            lo = std::min<int>(lo, work.At(x, y));
            hi = std::max<int>(hi, work.At(x, y));
        }
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) work.At(x, y) = KByte((work.At(x, y) - lo) * (255.0 / (hi - lo)) + 0.5);
    const GrayImage intensity = work;
    GradientMaps m(w, h);
    EdgeChain(work, m);
    GrayImage& E = work;
    GrayImage E2 = E;

    // Pupil.
    IrisCircle p = Find(intensity, E, m, {radii.innerFrom, radii.innerTo, false, -1, -1, -1, false});
    if (p.Radius < 0) return out;
    const int a = RoundUp((1 - 0.33) * p.Radius), b = RoundUp((1 + 0.33) * p.Radius);
    EXPECT_EQ(IrisFillOutsideAnnulus(E.Handle(), p.CenterX, p.CenterY, a, b, 0), 0);
    EXPECT_EQ(IrisPruneEdgesByDirection(E.Handle(), m.direction.Data(), p.CenterX, p.CenterY, 30.0), 0);
    p = Find(intensity, E, m, {a, b, true, p.CenterX, p.CenterY, p.Radius / 2, true});
    out.pupilSearch = p;
    if (p.Radius < 0) return out;
    out.pupil = PolarRefine(E, p.CenterX, p.CenterY, 0, 2 * p.Radius, 180, &E2);
    const IrisCircle &pupil = out.pupil;

    // Iris.
    EXPECT_EQ(IrisFillOutsideAnnulus(E2.Handle(), pupil.CenterX, pupil.CenterY, RoundUp(1.2 * pupil.Radius),
                                     RoundUp(1.1 * radii.outerTo), 0),
              0);
    EXPECT_EQ(IrisPruneEdgesByDirection(E2.Handle(), m.direction.Data(), pupil.CenterX, pupil.CenterY, 30.0), 0);
    EXPECT_EQ(IrisPruneEdgesBySide(E2.Handle(), m.gx.Data(), pupil.CenterX), 0);
    GrayImage E3 = E2;
    const int from = std::max(radii.outerFrom, RoundUp(1.5 * pupil.Radius));
    const IrisCircle pass1 =
        Find(intensity, E3, m, {from, radii.outerTo, true, pupil.CenterX, pupil.CenterY, pupil.Radius >> 1, true});
    if (pass1.Radius < 0) return out;
    GrayImage E4 = E2;
    const int lo2 = RoundUp(0.75 * pass1.Radius), hi2 = RoundUp(1.25 * pass1.Radius);
    EXPECT_EQ(IrisFillOutsideAnnulus(E4.Handle(), pass1.CenterX, pass1.CenterY, lo2, hi2, 0), 0);
    const IrisCircle pass2 =
        Find(intensity, E4, m, {lo2, hi2, true, pupil.CenterX, pupil.CenterY, pupil.Radius >> 2, true});
    out.irisSearch = pass2;
    if (pass2.Radius < 0) return out;
    const int R = pass2.Radius;
    out.iris = PolarRefine(E4, pass2.CenterX, pass2.CenterY, R - R / 2, R + R / 2, 360, nullptr);
    return out;
}

struct EyeCase {
    std::uint32_t seed, capture;
    ktest::EyeFrame frame;
};

class IrisCircleSearchOnEyes : public ::testing::TestWithParam<EyeCase> {};

TEST_P(IrisCircleSearchOnEyes, FindsThePupilAndIrisCircles) {
    const EyeCase c = GetParam();
    ktest::SyntheticEye eye = ktest::MakeSyntheticEye(c.seed, c.capture, c.frame);
    Radii radii{20, 80, 70, 145};
    if (c.frame == ktest::EyeFrame::Large) {  // the extractor halves 480-row images and their radii
        eye = ktest::HalveSyntheticEye(eye);
        radii = {10, 40, 35, 73};
    }
    const ktest::EyeTruth &t = eye.truth;
    const EyeCircles found = SearchEye(eye, radii);
    // The pupil within two pixels: the search on its grid of even centres and
    // every second radius (up to a cell's diagonal plus a radius step from
    // the truth, so 2.5 pixels), and the polar refinement.
    EXPECT_TRUE(Near(found.pupilSearch, t.pupil.cx, t.pupil.cy, t.pupil.radius, 2.5)) << "pupil search";
    EXPECT_TRUE(Near(found.pupil, t.pupil.cx, t.pupil.cy, t.pupil.radius, 2.0)) << "pupil";
    // The iris likewise when pupil and iris are concentric. The second iris
    // pass weights centres by their distance from the pupil's centre (a prior
    // a quarter pupil radius wide), so an off-centre pupil pulls the circle
    // towards it by up to the offset; the polar refinement takes back about
    // half of that. The refinement measures the iris on its flanks from the
    // inner side of each edge run, so its radius of a not quite circular iris
    // may be up to three pixels short of the mean.
    const double offset = std::hypot(t.pupil.cx - t.iris.cx, t.pupil.cy - t.iris.cy);
    EXPECT_TRUE(Near(found.irisSearch, t.iris.cx, t.iris.cy, t.iris.radius, 2.5 + offset))
        << "iris search, pupil offset " << offset;
    EXPECT_LE(std::hypot(found.iris.CenterX - t.iris.cx, found.iris.CenterY - t.iris.cy), 2.0 + offset / 2)
        << "iris centre, pupil offset " << offset;
    EXPECT_LE(std::fabs(found.iris.Radius - t.iris.radius), 3.0) << "iris radius";
}

std::vector<EyeCase> EyeTable() {
    std::vector<EyeCase> cases;
    for (std::uint32_t seed = 1; seed <= 12; ++seed)
        for (std::uint32_t capture = 0; capture < 2; ++capture)
            cases.push_back({seed, capture, (seed + capture) % 2 ? ktest::EyeFrame::Small : ktest::EyeFrame::Large});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Eyes, IrisCircleSearchOnEyes, ::testing::ValuesIn(EyeTable()),
                         [](const ::testing::TestParamInfo<EyeCase> &info) {
                             return "eye" + std::to_string(info.param.seed) + "_capture" +
                                    std::to_string(info.param.capture) +
                                    (info.param.frame == ktest::EyeFrame::Large ? "_640x480" : "_320x280");
                         });

}  // namespace

// The cascade model table: its entries, the checks of model data, and the
// exactness of the ten entries derived by symmetries of the window.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "FaceIntegral.hpp"
#include "face_oracle.hpp"
#include "face_test_util.hpp"
#include "last_error.hpp"

using namespace facetest;

namespace {

// Pixel (x, y) of the window's image under each symmetry (n = 24).
std::pair<long, long> Map(FaceSymmetry s, long x, long y, long n = 24) {
    switch (s) {
    case FaceSymmetry::Identity: return {x, y};
    case FaceSymmetry::QuarterTurnClockwise: return {n - 1 - y, x};
    case FaceSymmetry::QuarterTurnCounterClockwise: return {y, n - 1 - x};
    case FaceSymmetry::HalfTurn: return {n - 1 - x, n - 1 - y};
    case FaceSymmetry::MirrorLeftRight: return {n - 1 - x, y};
    case FaceSymmetry::MirrorTopBottom: return {x, n - 1 - y};
    case FaceSymmetry::MirrorMainDiagonal: return {y, x};
    case FaceSymmetry::MirrorAntiDiagonal: return {n - 1 - y, n - 1 - x};
    }
    return {x, y};
}

// The codes whose features trade white and black, per symmetry.
const std::map<FaceSymmetry, std::set<int>> kSwaps = {
    {FaceSymmetry::QuarterTurnClockwise, {20, 40, 123}},
    {FaceSymmetry::QuarterTurnCounterClockwise, {21, 40, 122}},
    {FaceSymmetry::HalfTurn, {20, 21, 122, 123}},
    {FaceSymmetry::MirrorLeftRight, {21, 40, 123, 141, 142}},
    {FaceSymmetry::MirrorAntiDiagonal, {20, 21, 141, 142}},
    {FaceSymmetry::MirrorMainDiagonal, {122, 123, 141, 142}},
    {FaceSymmetry::MirrorTopBottom, {20, 40, 122, 141, 142}},
};

// The entries and the symmetry that carries the base model onto each.
const struct {
    int Index;
    KInt16 Angle;
    int Base;
    FaceSymmetry Symmetry;
} kEntries[] = {
    {0, 0, 0, FaceSymmetry::Identity},
    {1, 30, 1, FaceSymmetry::Identity},
    {2, -30, 1, FaceSymmetry::MirrorLeftRight},
    {3, 60, 1, FaceSymmetry::MirrorAntiDiagonal},
    {4, -60, 1, FaceSymmetry::QuarterTurnCounterClockwise},
    {5, 90, 0, FaceSymmetry::QuarterTurnClockwise},
    {6, -90, 0, FaceSymmetry::QuarterTurnCounterClockwise},
    {7, 120, 1, FaceSymmetry::QuarterTurnClockwise},
    {8, -120, 1, FaceSymmetry::MirrorMainDiagonal},
    {9, 150, 1, FaceSymmetry::MirrorTopBottom},
    {10, -150, 1, FaceSymmetry::HalfTurn},
    {11, 180, 0, FaceSymmetry::HalfTurn},
};

const FaceClassifier *Table() {
    const FaceClassifier *table = nullptr;
    EXPECT_EQ(0, FaceCascadeModelsGet(&table));
    return table;
}

}  // namespace

TEST(FaceCascadeModels, TableEntries) {
    const FaceClassifier *table = Table();
    ASSERT_NE(nullptr, table);
    for (const auto &e : kEntries) {
        const FaceClassifier &m = table[e.Index];
        const FaceClassifier &base = table[e.Base];
        EXPECT_EQ(e.Angle, m.Angle);
        EXPECT_EQ(24u, m.WindowWidth);
        EXPECT_EQ(24u, m.WindowHeight);
        EXPECT_EQ(base.FeatureCount, m.FeatureCount);
        EXPECT_EQ(base.StageCount, m.StageCount);
        EXPECT_EQ(base.Thresholds, m.Thresholds);  // the same stages
        EXPECT_EQ(0, FaceCascadeModelCheck(m));
        EXPECT_GT(m.ConfidenceDivisor, 0u);
        EXPECT_EQ(FaceClassifierScan, m.Scan);
    }
    // The upright model: the boosting trainer's run, which ended after 23
    // stages (1092 features) when too few negative windows were left.
    EXPECT_EQ(23u, table[0].StageCount);
    EXPECT_EQ(1092u, table[0].FeatureCount);
    // Every stage's total is the sum of its features' larger votes.
    KUInt32 k = 0;
    for (KUInt32 s = 0; s < table[0].StageCount; ++s) {
        KUInt64 total = 0;
        for (KUInt32 j = 0; j < table[0].FeatureCounts[s]; ++j, ++k)
            total += KUInt32(std::max(table[0].HiddenFeatures[k].InsideVote, table[0].HiddenFeatures[k].OutsideVote));
        EXPECT_EQ(total, table[0].TotalErrors[s]);
    }
    EXPECT_TRUE(ktest::IsFailure(FaceCascadeModelsGet(nullptr), -11, L"ppTable is NULL", L"ppTable"));
    FaceClassifier *c = nullptr;
    ASSERT_EQ(0, FaceClassifierCreate(64, 64, &c));
    EXPECT_TRUE(ktest::IsFailure(FaceClassifierInitFromModel(c, 12), -12, L"index is out of range", L"index"));
    FaceClassifierFree(c);
}

TEST(FaceCascadeModels, ChecksRefuseBrokenData) {
    const KUInt32 counts[] = {1}, thresholds[] = {0}, totals[] = {102400};
    const FaceCalcFeature good{0, 30, 2, 2, {10, 3, 3, 3, 0, 0}, {0, 0, 0}};
    const FaceHiddenFeature goodHidden{30, 8, -5, 10, 0, 100};
    struct Case {
        const char *what;
        FaceCalcFeature calc;
        FaceHiddenFeature hidden;
    } cases[] = {
        {"good", good, goodHidden},
        {"unknown code", {0, 25, 2, 2, {10, 3, 3, 3, 0, 0}, {0, 0, 0}}, {25, 8, -5, 10, 0, 100}},
        {"codes disagree", good, {31, 8, -5, 10, 0, 100}},
        {"corner count", good, {30, 12, -5, 10, 0, 100}},
        {"outside the window", {0, 30, 15, 2, {10, 3, 3, 3, 0, 0}, {0, 0, 0}}, goodHidden},
        {"empty rectangle", {0, 30, 2, 2, {10, 3, 0, 3, 0, 0}, {0, 0, 0}}, goodHidden},
        {"negative vote", good, {30, 8, -5, 10, -1, 100}},
    };
    for (const Case &c : cases) {
        FaceClassifier m{};
        m.WindowWidth = m.WindowHeight = 24;
        m.FeatureCount = 1;
        m.StageCount = 1;
        m.FeatureCounts = counts;
        m.Thresholds = thresholds;
        m.TotalErrors = totals;
        m.CalcFeatures = &c.calc;
        m.HiddenFeatures = &c.hidden;
        if (std::string(c.what) == "good")
            EXPECT_EQ(0, FaceCascadeModelCheck(m));
        else
            EXPECT_TRUE(ktest::IsFailure(FaceCascadeModelCheck(m), -13, L"The face cascade model data is invalid"))
                << c.what;
    }
    // Summed largest votes of 2^32 or more, and a zero confidence divisor.
    const FaceCalcFeature three[] = {good, good, good};
    const FaceHiddenFeature big[] = {{30, 8, 0, 1, 0, INT32_MAX}, {30, 8, 0, 1, INT32_MAX, 2}, {30, 8, 0, 1, 5, 2}};
    const KUInt32 counts3[] = {3}, smallTotals[] = {100};
    FaceClassifier m{};
    m.WindowWidth = m.WindowHeight = 24;
    m.FeatureCount = 3;
    m.StageCount = 1;
    m.FeatureCounts = counts3;
    m.Thresholds = thresholds;
    m.TotalErrors = totals;
    m.CalcFeatures = three;
    m.HiddenFeatures = big;
    EXPECT_EQ(-13, FaceCascadeModelCheck(m));
    const FaceHiddenFeature fine[] = {goodHidden, goodHidden, goodHidden};
    m.HiddenFeatures = fine;
    m.TotalErrors = smallTotals;
    EXPECT_EQ(-13, FaceCascadeModelCheck(m));
}

TEST(FaceCascadeModels, SymmetriesCarryFeaturesExactly) {
    std::mt19937 random(11);
    // A random 24 x 24 window and its image under each symmetry.
    std::vector<int> window(24 * 24);
    for (int &p : window) p = int(random() & 255);
    for (const auto &[symmetry, swaps] : kSwaps) {
        std::vector<int> moved(24 * 24);
        for (long y = 0; y < 24; ++y)
            for (long x = 0; x < 24; ++x) {
                const auto [mx, my] = Map(symmetry, x, y);
                moved[size_t(my * 24 + mx)] = window[size_t(y * 24 + x)];
            }
        const PixelAt base = [&](long x, long y) { return window[size_t(y * 24 + x)]; };
        const PixelAt image = [&](long x, long y) { return moved[size_t(y * 24 + x)]; };
        for (int code : kAllCodes)
            for (int copy = 0; copy < 20; ++copy) {
                const FaceCalcFeature g = RandomFeature(code, random);
                const FaceHiddenFeature h = HiddenFor(g, -7, 30, 1, 2);
                FaceCalcFeature g2{};
                FaceHiddenFeature h2{};
                bool swapped = false;
                ASSERT_TRUE(FaceFeatureTransform(symmetry, 24, g, h, &g2, &h2, &swapped)) << code;
                EXPECT_EQ(swaps.count(code) == 1, swapped) << "code " << code << " symmetry " << int(symmetry);
                const int v = OracleValue(g, 1.0, 0, 0, base), v2 = OracleValue(g2, 1.0, 0, 0, image);
                EXPECT_EQ(swapped ? -v : v, v2) << "code " << code << " symmetry " << int(symmetry);
                EXPECT_EQ(swapped ? -23 : -7, h2.Lower);  // the range [-7, 23] negated
                EXPECT_EQ(30u, h2.Range);
                EXPECT_EQ(h.InsideVote, h2.InsideVote);
                EXPECT_EQ(int(g2.Type), int(h2.Type));
            }
    }
}

TEST(FaceCascadeModels, ThirtyDegreeModelKeepsTheTrainedModelsForm) {
    const FaceClassifier &m = Table()[1];
    // Stage 0: one feature voting 0 inside a range around 0 against a
    // threshold of 5, so that a uniform window ends there.
    ASSERT_GE(m.StageCount, 2u);
    EXPECT_EQ(1u, m.FeatureCounts[0]);
    EXPECT_EQ(5u, m.Thresholds[0]);
    EXPECT_EQ(0, m.HiddenFeatures[0].InsideVote);
    EXPECT_GT(m.HiddenFeatures[0].OutsideVote, 5);
    EXPECT_LE(m.HiddenFeatures[0].Lower, 0);
    EXPECT_GE(KInt64(m.HiddenFeatures[0].Lower) + m.HiddenFeatures[0].Range, 0);
    auto shapeClass = [](unsigned code) {
        switch (code) {
        case 20: return 0;
        case 21: return 1;
        case 30: case 31: case 50: return 2;
        case 40: return 3;
        case 122: case 123: return 4;
        case 132: case 133: case 134: case 135: return 5;
        default: return 6;
        }
    };
    std::set<int> codes;
    KUInt32 k = 0;
    for (KUInt32 s = 0; s < m.StageCount; ++s) {
        KUInt64 total = 0;
        int lastClass = 0;
        for (KUInt32 j = 0; j < m.FeatureCounts[s]; ++j, ++k) {
            const FaceHiddenFeature &h = m.HiddenFeatures[k];
            EXPECT_TRUE((h.InsideVote == 0) != (h.OutsideVote == 0)) << "feature " << k;  // exactly one vote is 0
            const int c = shapeClass(h.Type);
            EXPECT_GE(c, lastClass) << "stage " << s << " feature " << k;  // grouped by shape class
            lastClass = c;
            codes.insert(h.Type);
            total += KUInt32(std::max(h.InsideVote, h.OutsideVote));
        }
        EXPECT_EQ(total, m.TotalErrors[s]) << "stage " << s;
        if (s > 0) {
            EXPECT_LT(m.Thresholds[s], m.TotalErrors[s]) << "stage " << s;
        }
    }
    EXPECT_GE(codes.size(), 10u);  // the feature pool spans the type codes, the gapped ones included
    // A uniform window fails stage 0 of every entry.
    Image flat;
    MakeGray(flat, 40, 40);
    for (KUInt32 y = 0; y < 40; ++y) std::memset(&flat.At(0, y), 90, 40);
    KUInt32 *integral = nullptr;
    ASSERT_EQ(0, FaceIntegralCreate(flat.Get(), 0, 0, &integral));
    for (int index = 0; index < kFaceCascadeModelCount; ++index) {
        FaceClassifier *c = nullptr;
        ASSERT_EQ(0, FaceClassifierCreate(40, 40, &c));
        ASSERT_EQ(0, FaceClassifierInitFromModel(c, index));
        ASSERT_EQ(0, FaceClassifierSetImage(c, 41, 41, 0, 0, integral, 1.0f, 1.25f, 1.0f));
        Detections found;
        FaceDetection best{};
        ASSERT_EQ(0, FaceClassifierScan(c, 0, nullptr, &found.List, &best));
        EXPECT_EQ(0, found.Count()) << index;
        EXPECT_EQ(0u, best.Confidence) << index;
        FaceClassifierFree(c);
    }
    FaceIntegralFree(integral);
}

TEST(FaceCascadeModels, DerivedEntriesFindTheTransformedWindows) {
    // The astronaut's face reduced so that it nearly fills a 24-pixel window.
    Image full;
    LoadFaceImage(full, "astronaut.png");
    const KUInt32 n = 60, x0 = 160, y0 = 50, k = 4;  // a 240 x 240 crop around the face, reduced 4 times
    std::vector<int> small(n * n);
    for (KUInt32 y = 0; y < n; ++y)
        for (KUInt32 x = 0; x < n; ++x) {
            int s = 0;
            for (KUInt32 dy = 0; dy < k; ++dy)
                for (KUInt32 dx = 0; dx < k; ++dx) s += full.At(x0 + x * k + dx, y0 + y * k + dy);
            small[y * n + x] = (s + 8) / 16;
        }
    // The face turned 30 degrees clockwise about the middle of its eyes and
    // reduced 5 times, so that its eyes (about 39 pixels apart) come 8 apart
    // as in the 30-degree model's window: each pixel the mean of 5 x 5
    // bilinear samples.
    std::vector<int> turned(n * n);
    {
        const double cx = 225.5, cy = 121.5, a = 30 * 3.14159265358979323846 / 180.0;
        const double c = std::cos(a), s = std::sin(a);
        auto at = [&](double x, double y) {
            x = std::min(std::max(x, 0.0), 511.0), y = std::min(std::max(y, 0.0), 511.0);
            const KUInt32 xi = std::min(KUInt32(x), 510u), yi = std::min(KUInt32(y), 510u);
            const double u = x - xi, v = y - yi;
            return (1 - v) * ((1 - u) * full.At(xi, yi) + u * full.At(xi + 1, yi)) +
                   v * ((1 - u) * full.At(xi, yi + 1) + u * full.At(xi + 1, yi + 1));
        };
        for (KUInt32 y = 0; y < n; ++y)
            for (KUInt32 x = 0; x < n; ++x) {
                double sum = 0;
                for (int j = 0; j < 5; ++j)
                    for (int i = 0; i < 5; ++i) {
                        const double dx = (x - n / 2.0) * 5 + i + 0.5, dy = (y - n / 2.0) * 5 + j + 0.5;
                        sum += at(cx + c * dx + s * dy - 0.5, cy - s * dx + c * dy - 0.5);
                    }
                turned[y * n + x] = int(std::lround(sum / 25));
            }
    }
    const FaceClassifier *table = Table();
    // All windows of entry `index` on the image turned by `symmetry`, mapped
    // back to the positions of the base image.
    auto scan = [&](const std::vector<int> &base, int index, FaceSymmetry symmetry) {
        Image moved;
        MakeGray(moved, n, n);
        for (long y = 0; y < long(n); ++y)
            for (long x = 0; x < long(n); ++x) {
                const auto [mx, my] = Map(symmetry, x, y, n);
                moved.At(KUInt32(mx), KUInt32(my)) = KByte(base[size_t(y) * n + size_t(x)]);
            }
        const int margin = 8;
        KUInt32 *integral = nullptr;
        EXPECT_EQ(0, FaceIntegralCreate(moved.Get(), margin, margin, &integral));
        FaceClassifier *c = nullptr;
        EXPECT_EQ(0, FaceClassifierCreate(n, n, &c));
        EXPECT_EQ(0, FaceClassifierInitFromModel(c, index));
        const KUInt32 side = n + 2 * margin + 1;
        EXPECT_EQ(0, FaceClassifierSetImage(c, side, side, margin, margin, integral, 1.0f, 1.25f, 1.0f));
        EXPECT_EQ(0, FaceClassifierSetScales(c, 1.0f, 1.25f, 1.0f));
        Detections found;
        FaceDetection best{};
        const FaceRegion inside{margin, margin, KInt32(n) - 24 + 1, KInt32(n) - 24 + 1};  // windows inside the image
        EXPECT_EQ(0, FaceClassifierScan(c, 0, &inside, &found.List, &best));
        std::map<std::pair<long, long>, KUInt32> windows;
        for (const FaceDetection &d : found.All()) {
            // The window's corner pixels, mapped back: the base window's corner.
            const long wx = d.X - margin, wy = d.Y - margin;
            long ux = n, uy = n;
            for (long cy : {wy, wy + 23})
                for (long cx : {wx, wx + 23})
                    for (long y = 0; y < long(n); ++y)
                        for (long x = 0; x < long(n); ++x)
                            if (Map(symmetry, x, y, n) == std::make_pair(cx, cy)) ux = std::min(ux, x), uy = std::min(uy, y);
            windows[{ux, uy}] = d.Confidence;
            EXPECT_EQ(table[index].Angle, d.Roll);
        }
        FaceClassifierFree(c);
        FaceIntegralFree(integral);
        return windows;
    };
    const auto upright = scan(small, 0, FaceSymmetry::Identity);
    ASSERT_FALSE(upright.empty());
    EXPECT_EQ(upright, scan(small, 5, FaceSymmetry::QuarterTurnClockwise));
    EXPECT_EQ(upright, scan(small, 6, FaceSymmetry::QuarterTurnCounterClockwise));
    EXPECT_EQ(upright, scan(small, 11, FaceSymmetry::HalfTurn));
    // The turned face: found by the 30-degree entry near the middle, and by
    // every entry of its family in the image carried by that entry's symmetry.
    const auto thirty = scan(turned, 1, FaceSymmetry::Identity);
    ASSERT_FALSE(thirty.empty());
    for (const auto &[corner, confidence] : thirty) {
        EXPECT_NEAR(18, corner.first, 4);  // the window of 24 centred in the image of 60
        EXPECT_NEAR(18, corner.second, 4);
    }
    for (const auto &e : kEntries) {
        if (e.Base == 1 && e.Index != 1) {
            EXPECT_EQ(thirty, scan(turned, e.Index, e.Symmetry)) << e.Index;
        }
    }
}

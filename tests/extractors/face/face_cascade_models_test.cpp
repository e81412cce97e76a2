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
    // The upright model: the teacher cascade's 25 stages, less the 58 of its
    // 2913 features that no longer fit once moved into the box's eye framing.
    EXPECT_EQ(25u, table[0].StageCount);
    EXPECT_EQ(2855u, table[0].FeatureCount);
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
    const FaceClassifier *table = Table();
    // All windows of entry `index` on the image turned by `symmetry`, mapped
    // back to the positions of the upright image.
    auto scan = [&](int index, FaceSymmetry symmetry) {
        Image turned;
        MakeGray(turned, n, n);
        for (long y = 0; y < long(n); ++y)
            for (long x = 0; x < long(n); ++x) {
                const auto [mx, my] = Map(symmetry, x, y, n);
                turned.At(KUInt32(mx), KUInt32(my)) = KByte(small[size_t(y) * n + size_t(x)]);
            }
        const int margin = 8;
        KUInt32 *integral = nullptr;
        EXPECT_EQ(0, FaceIntegralCreate(turned.Get(), margin, margin, &integral));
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
            // The window's corner pixels, mapped back: the upright window's corner.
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
    const auto upright = scan(0, FaceSymmetry::Identity);
    ASSERT_FALSE(upright.empty());
    EXPECT_EQ(upright, scan(5, FaceSymmetry::QuarterTurnClockwise));
    EXPECT_EQ(upright, scan(6, FaceSymmetry::QuarterTurnCounterClockwise));
    EXPECT_EQ(upright, scan(11, FaceSymmetry::HalfTurn));
    // The placeholder 30-degree family never fires.
    for (int index : {1, 2, 3, 4, 7, 8, 9, 10}) EXPECT_TRUE(scan(index, FaceSymmetry::Identity).empty()) << index;
}

// The boosted cascade classifier: feature values against a raw-pixel oracle
// at several scales, the scan's range tests, stages and best window, the
// scale list, and failures.
#include <gtest/gtest.h>

#include <random>

#include "FaceIntegral.hpp"
#include "face_oracle.hpp"
#include "face_test_util.hpp"
#include "fault_injection.hpp"
#include "last_error.hpp"

using namespace facetest;

namespace {

// A random image bound to a classifier through an integral image with
// margins, with a model of the caller's features (one stage unless given).
struct Bound {
    Image Picture;
    KUInt32 *Integral = nullptr;
    FaceClassifier *Classifier = nullptr;
    int Mx = 0, My = 0;
    KUInt32 C = 0, R = 0;
    std::vector<FaceCalcFeature> Calc;
    std::vector<FaceHiddenFeature> Hidden;
    std::vector<KUInt32> Counts, Thresholds, Totals;

    Bound(KUInt32 w, KUInt32 h, unsigned seed, int mx, int my) : Mx(mx), My(my) {
        MakeGray(Picture, w, h);
        std::mt19937 random(seed);
        for (KUInt32 y = 0; y < h; ++y)
            for (KUInt32 x = 0; x < w; ++x) Picture.At(x, y) = KByte(random() & 255);
        C = w + 2 * mx + 1;
        R = h + 2 * my + 1;
    }
    ~Bound() {
        FaceClassifierFree(Classifier);
        FaceIntegralFree(Integral);
    }
    // Builds the integral image and the classifier, binds and prepares.
    void Prepare(float minScale, float step, float maxScale) {
        if (Counts.empty()) {
            Counts = {KUInt32(Calc.size())};
            Thresholds = {0};
            Totals = {102400};
        }
        ASSERT_EQ(0, FaceIntegralCreate(Picture.Get(), Mx, My, &Integral));
        ASSERT_EQ(0, FaceClassifierCreate(Picture.Get()->Width, Picture.Get()->Height, &Classifier));
        ASSERT_EQ(0, FaceClassifierInit(Classifier, 7, 24, 24, KUInt32(Calc.size()), KUInt32(Counts.size()),
                                        Counts.data(), Thresholds.data(), Totals.data(), Calc.data(),
                                        Hidden.data(), nullptr));
        ASSERT_EQ(0, FaceClassifierSetImage(Classifier, C, R, Mx, My, Integral, minScale, step, maxScale));
        // The creation's own geometry binds without preparing: prepare here.
        ASSERT_EQ(0, FaceClassifierSetScales(Classifier, minScale, step, maxScale));
    }
    int Pixel(long x, long y) const {
        x -= Mx, y -= My;
        if (x < 0 || y < 0 || x >= long(Picture.Get()->Width) || y >= long(Picture.Get()->Height)) return 0;
        return Picture.At(KUInt32(x), KUInt32(y));
    }
    PixelAt Pixels() const {
        return [this](long x, long y) { return Pixel(x, y); };
    }
};

}  // namespace

TEST(FaceClassifier, EveryCodeAndScaleAgreesWithTheOracle) {
    std::mt19937 random(2024);
    for (unsigned seed : {1u, 2u}) {
        Bound b(37 + seed * 5, 29 + seed * 3, seed, 9, 7);
        for (int code : kAllCodes)
            for (int copy = 0; copy < 3; ++copy) {
                b.Calc.push_back(RandomFeature(code, random));
                b.Hidden.push_back(HiddenFor(b.Calc.back(), 0, 0, 0, 0));
            }
        b.Prepare(1.0f, 1.3f, 2.6f);
        ASSERT_EQ(3, b.Classifier->ScaleCount);  // 1, 1.3, 1.69
        for (KInt32 i = 0; i < b.Classifier->ScaleCount; ++i) {
            const FaceClassifierScale &sc = b.Classifier->Scales[i];
            for (KInt32 y = sc.StartY; y < sc.EndY; y += KInt32(sc.Step) * 2)
                for (KInt32 x = sc.StartX; x < sc.EndX; x += KInt32(sc.Step) * 2)
                    for (KUInt32 k = 0; k < b.Calc.size(); ++k)
                        ASSERT_EQ(OracleValue(b.Calc[k], sc.Scale, x, y, b.Pixels()),
                                  FaceClassifierFeatureValue(*b.Classifier, i, k, x, y))
                            << "code " << int(b.Calc[k].Type) << " scale " << sc.Scale << " at " << x << "," << y;
        }
    }
}

TEST(FaceClassifier, ScanKeepsTheWindowsOutsideTheRange) {
    // One stage of one feature voting 10 outside [Lower, Lower + Range]
    // against a threshold of 5, then a second stage that passes everything.
    std::mt19937 random(7);
    Bound b(40, 33, 9, 8, 8);
    b.Calc = {RandomFeature(141, random), RandomFeature(30, random)};
    b.Hidden = {HiddenFor(b.Calc[0], -3, 6, 0, 10), HiddenFor(b.Calc[1], 0, 0, 4, 4)};
    b.Counts = {1, 1};
    b.Thresholds = {5, 3};
    b.Totals = {10, 102400};
    b.Prepare(1.0f, 1.5f, 1.6f);
    for (KInt32 i = 0; i < b.Classifier->ScaleCount; ++i) {
        Detections found;
        FaceDetection best{};
        ASSERT_EQ(0, FaceClassifierScan(b.Classifier, i, nullptr, &found.List, &best));
        const FaceClassifierScale &sc = b.Classifier->Scales[i];
        std::vector<std::pair<int, int>> expected;
        for (KInt32 y = sc.StartY; y < sc.EndY; y += KInt32(sc.Step))
            for (KInt32 x = sc.StartX; x < sc.EndX; x += KInt32(sc.Step)) {
                const int v = OracleValue(b.Calc[0], sc.Scale, x, y, b.Pixels());
                if (v < -3 || v > 3) expected.push_back({x, y});
            }
        ASSERT_EQ(KInt32(expected.size()), found.Count());
        for (KInt32 j = 0; j < found.Count(); ++j) {
            EXPECT_EQ(expected[size_t(j)], std::make_pair(int(found[j].X), int(found[j].Y)));
            EXPECT_EQ(KUInt32(sc.WindowWidth), KUInt32(found[j].Width));
            EXPECT_EQ(7, found[j].Roll);
            EXPECT_EQ(14u, found[j].Confidence);
        }
        // best: the first window of the highest score, in row-major order.
        if (!expected.empty()) {
            EXPECT_EQ(14u, best.Confidence);
            EXPECT_EQ(expected[0], std::make_pair(int(best.X), int(best.Y)));
        }
    }
}

TEST(FaceClassifier, RangeEndsThresholdTiesAndBestWindow) {
    std::mt19937 random(3);
    Bound b(30, 30, 4, 4, 4);
    b.Calc = {RandomFeature(20, random)};
    b.Hidden = {HiddenFor(b.Calc[0], 0, 0, 0, 0)};
    b.Prepare(1.0f, 2.0f, 1.0f);
    const KInt32 x = 6, y = 7;
    const KInt32 v = FaceClassifierFeatureValue(*b.Classifier, 0, 0, x, y);
    const FaceRegion one{x, y, 1, 1};
    struct Case {
        KInt32 lower;
        KUInt32 range;
        KUInt32 threshold;
        bool detected;
    } cases[] = {
        {v, 5, 4, true},         // value at Lower: inside (inside vote 5)
        {v - 5, 5, 4, true},     // value at Lower + Range: inside
        {v, 0, 4, true},         // Range 0: only Lower is inside
        {v + 1, 5, 4, false},    // below Lower: outside (the unsigned difference is huge)
        {v - 6, 5, 4, false},    // above the range
        {v, 5, 5, false},        // a sum equal to the threshold rejects
    };
    for (const Case &c : cases) {
        b.Hidden[0] = HiddenFor(b.Calc[0], c.lower, c.range, 5, 0);
        b.Thresholds[0] = c.threshold;
        Detections found;
        FaceDetection best{};
        ASSERT_EQ(0, FaceClassifierScan(b.Classifier, 0, &one, &found.List, &best));
        EXPECT_EQ(c.detected ? 1 : 0, found.Count()) << c.lower << " " << c.range << " " << c.threshold;
        // A rejected window still becomes best with the stages it passed (none here).
        EXPECT_EQ(c.detected ? 5u : 0u, best.Confidence);
    }
    // A region outside the scale's positions appends nothing and leaves best.
    FaceDetection best{1, 2, 3, 4, 5, 6, 7, 99};
    Detections found;
    const FaceRegion outside{1000, 1000, 5, 5};
    ASSERT_EQ(0, FaceClassifierScan(b.Classifier, 0, &outside, &found.List, &best));
    EXPECT_EQ(0, found.Count());
    EXPECT_EQ(99u, best.Confidence);
    EXPECT_EQ(5, best.Yaw);
}

TEST(FaceClassifier, ScaleList) {
    std::mt19937 random(5);
    Bound b(100, 80, 1, 12, 10);
    b.Calc = {RandomFeature(30, random)};
    b.Hidden = {HiddenFor(b.Calc[0], 0, 0, 0, 0)};
    b.Prepare(1.0f, 1.5f, 3.0f);
    FaceClassifier &c = *b.Classifier;
    ASSERT_EQ(3, c.ScaleCount);  // 1, 1.5, 2.25
    EXPECT_EQ(24u, c.Scales[0].WindowWidth);
    EXPECT_EQ(1u, c.Scales[0].Step);
    EXPECT_EQ(36u, c.Scales[1].WindowWidth);
    EXPECT_EQ(2u, c.Scales[1].Step);
    // The window starts up to R(0.33 x window) inside the margin and keeps a
    // reserve of two elements at the far end.
    EXPECT_EQ(12 - 8, c.Scales[0].StartX);
    EXPECT_EQ(KInt32(b.C - 24 - 4 - 2), c.Scales[0].EndX);
    ASSERT_EQ(0, FaceClassifierSetScales(&c, 3.0f, 1.5f, 3.0f));
    ASSERT_EQ(1, c.ScaleCount);
    EXPECT_EQ(72u, c.Scales[0].WindowWidth);
    EXPECT_EQ(3u, c.Scales[0].Step);
    // A maximum below the minimum, or a window that does not fit: no scale.
    ASSERT_EQ(0, FaceClassifierSetScales(&c, 2.0f, 1.5f, 1.0f));
    EXPECT_EQ(0, c.ScaleCount);
    ASSERT_EQ(0, FaceClassifierSetScales(&c, 10.0f, 1.5f, 20.0f));
    EXPECT_EQ(0, c.ScaleCount);
    // Binding the same geometry again keeps the scales, whatever the scale
    // arguments; only the integral image is swapped.
    ASSERT_EQ(0, FaceClassifierSetScales(&c, 1.0f, 1.5f, 3.0f));
    ASSERT_EQ(0, FaceClassifierSetImage(&c, b.C, b.R, 12, 10, b.Integral, 2.0f, 1.1f, 2.0f));
    EXPECT_EQ(3, c.ScaleCount);
}

TEST(FaceClassifier, ScaleListKeepsEveryValidScale) {
    // A 10 x 10 image in margins of 20: the 24 window has room, the 30
    // window (scale 1.26) starts too far right to end anywhere. Every valid
    // scale stays; a first scale without room leaves 0, never -1.
    std::mt19937 random(6);
    Bound b(10, 10, 2, 20, 20);
    b.Calc = {RandomFeature(20, random)};
    b.Hidden = {HiddenFor(b.Calc[0], 0, 0, 0, 0)};
    b.Prepare(1.0f, 1.26f, 3.0f);
    EXPECT_EQ(1, b.Classifier->ScaleCount);
    ASSERT_EQ(0, FaceClassifierSetScales(b.Classifier, 1.26f, 1.26f, 3.0f));
    EXPECT_EQ(0, b.Classifier->ScaleCount);
    Detections found;
    EXPECT_TRUE(ktest::IsFailure(FaceClassifierScan(b.Classifier, 0, nullptr, &found.List, nullptr), -12,
                                 L"scaleIndex is out of range", L"scaleIndex"));
}

TEST(FaceClassifier, CreationAndFirstBinding) {
    FaceClassifier *c = nullptr;
    ASSERT_EQ(0, FaceClassifierCreate(640, 480, &c));
    EXPECT_EQ(80, c->MarginX);
    EXPECT_EQ(60, c->MarginY);
    EXPECT_EQ(801u, c->IntegralWidth);
    EXPECT_EQ(601u, c->IntegralHeight);
    EXPECT_EQ(0, c->ScaleCount);
    const FaceClassifier *table = nullptr;
    ASSERT_EQ(0, FaceCascadeModelsGet(&table));
    ASSERT_EQ(0, FaceClassifierInitFromModel(c, 0));
    EXPECT_EQ(table[0].ConfidenceDivisor, c->ConfidenceDivisor);
    // The first binding with the creation's geometry prepares nothing.
    KUInt32 dummy = 0;
    ASSERT_EQ(0, FaceClassifierSetImage(c, 801, 601, 80, 60, &dummy, 1.0f, 1.25f, 2.0f));
    EXPECT_EQ(0, c->ScaleCount);
    FaceClassifierFree(c);
    FaceClassifierFree(nullptr);
}

TEST(FaceClassifier, Failures) {
    EXPECT_TRUE(ktest::IsFailure(FaceClassifierCreate(1, 1, nullptr), -11, L"ppClassifier is NULL", L"ppClassifier"));
    FaceClassifier *c = nullptr;
    ASSERT_EQ(0, FaceClassifierCreate(50, 50, &c));
    const KUInt32 counts[] = {1}, values[] = {0};
    const FaceCalcFeature calc[] = {{0, 20, 0, 0, {4, 2, 2, 0, 0, 0}, {0, 0, 0}}};
    const FaceHiddenFeature hidden[] = {{20, 8, 0, 0, 0, 0}};
    struct Case {
        const void *counts, *thresholds, *totals, *calc, *hidden;
        const wchar_t *name;
    } cases[] = {{nullptr, values, values, calc, hidden, L"pFeatureCounts"},
                 {counts, nullptr, values, calc, hidden, L"pThresholds"},
                 {counts, values, nullptr, calc, hidden, L"pTotalErrors"},
                 {counts, values, values, nullptr, hidden, L"pCalcFeatures"},
                 {counts, values, values, calc, nullptr, L"pHiddenFeatures"}};
    for (const Case &k : cases)
        EXPECT_TRUE(ktest::IsFailure(
            FaceClassifierInit(c, 0, 24, 24, 1, 1, static_cast<const KUInt32 *>(k.counts),
                               static_cast<const KUInt32 *>(k.thresholds), static_cast<const KUInt32 *>(k.totals),
                               static_cast<const FaceCalcFeature *>(k.calc),
                               static_cast<const FaceHiddenFeature *>(k.hidden), nullptr),
            -11, std::wstring(k.name) + L" is NULL", k.name));
    EXPECT_EQ(-10, FaceClassifierInit(c, 0, 24, 24, 2, 1, counts, values, values, calc, hidden, nullptr));
    ASSERT_EQ(0, FaceClassifierInit(c, 0, 24, 24, 1, 1, counts, values, values, calc, hidden, nullptr));
    EXPECT_TRUE(ktest::IsFailure(FaceClassifierSetImage(nullptr, 1, 1, 0, 0, nullptr, 1, 2, 3), -11,
                                 L"pClassifier is NULL", L"pClassifier"));
    EXPECT_EQ(-12, FaceClassifierSetScales(c, 1.0f, 1.0f, 3.0f));  // a step that never leaves the range
    EXPECT_EQ(-12, FaceClassifierSetScales(c, 0.25f, 2.0f, 3.0f));
    EXPECT_EQ(0, c->ScaleCount);
    // A type code outside the fourteen fails the preparation; nothing is left to scan.
    const FaceCalcFeature bad[] = {{0, 25, 0, 0, {4, 2, 2, 0, 0, 0}, {0, 0, 0}}};
    EXPECT_TRUE(ktest::IsFailure(
        FaceClassifierInit(c, 0, 24, 24, 1, 1, counts, values, values, bad, hidden, nullptr), -10,
        L"A feature's geometry and weak classifier differ in type"));
    const FaceHiddenFeature badHidden[] = {{25, 8, 0, 0, 0, 0}};
    ASSERT_EQ(0, FaceClassifierInit(c, 0, 24, 24, 1, 1, counts, values, values, bad, badHidden, nullptr));
    EXPECT_EQ(-1, FaceClassifierSetScales(c, 1.0f, 2.0f, 1.0f));
    EXPECT_EQ(0, c->ScaleCount);
    // List failures of the scan: a negative count, a list that cannot grow.
    ASSERT_EQ(0, FaceClassifierInit(c, 0, 24, 24, 1, 1, counts, values, values, calc,
                                    std::vector<FaceHiddenFeature>{{20, 8, 1000, 0, 0, 9}}.data(), nullptr));
    FaceClassifierFree(c);
    std::mt19937 random(1);
    Bound b(30, 30, 4, 4, 4);
    b.Calc = {RandomFeature(20, random)};
    b.Hidden = {HiddenFor(b.Calc[0], 1000, 0, 0, 9)};  // every window passes
    b.Prepare(1.0f, 2.0f, 1.0f);
    KList list{};
    ASSERT_EQ(0, KListInit(&list, sizeof(FaceDetection), 16, INT32_MAX, 0, 0));
    EXPECT_TRUE(ktest::IsFailure(FaceClassifierScan(b.Classifier, 0, nullptr, &list, nullptr), -7,
                                 L"KList is not growable"));
    EXPECT_EQ(16, list.Count);  // entries appended before the failure stay
    list.Count = -1;
    EXPECT_TRUE(ktest::IsFailure(FaceClassifierScan(b.Classifier, 0, nullptr, &list, nullptr), -12,
                                 L"(*detected).Count is less than zero", L"(*detected).Count"));
    KListFree(&list);
    EXPECT_TRUE(ktest::IsFailure(FaceClassifierScan(nullptr, 0, nullptr, &list, nullptr), -11,
                                 L"pClassifier is NULL", L"pClassifier"));
}

TEST(FaceClassifier, PreparationUnderAllocationFailures) {
    std::mt19937 random(8);
    Bound b(40, 40, 3, 6, 6);
    for (int code : kAllCodes) {
        b.Calc.push_back(RandomFeature(code, random));
        b.Hidden.push_back(HiddenFor(b.Calc.back(), 0, 0, 0, 0));
    }
    b.Prepare(1.0f, 1.2f, 1.5f);
    ktest::ForEachAllocationFailure([&] {
        KResult r = FaceClassifierSetScales(b.Classifier, 1.0f, 1.2f, 1.5f);
        if (r < 0) {
            EXPECT_EQ(0, b.Classifier->ScaleCount);
        }
        return r;
    });
    EXPECT_EQ(3, b.Classifier->ScaleCount);
}

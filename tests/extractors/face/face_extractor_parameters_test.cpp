// The face extractor object: its parameter table read through the Core
// parameter functions (order, names, types, ranges, defaults), the hooks
// that keep the detector in step, reset, copy, and the lock while a stream
// extraction runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "FaceExtractorParams.hpp"
#include "FaceFilterBank.hpp"
#include "KLExtractor.h"
#include "last_error.hpp"

using namespace Vantor::Internal;
using ktest::IsFailure;

namespace {

// Owns one extractor handle for the length of a test: the constructor creates it, the destructor
// frees it, and copying is deleted so that no handle is freed twice. Tests look at it from two
// sides. Set and Value go through the public parameter functions, so hooks, range checks and the
// stream lock apply, while Object reaches the structure behind the handle to check derived state
// or to stage a state directly.
class Extractor {
public:
    // An ASSERT macro cannot be used in a constructor, so a failed creation is only recorded and
    // the test body still runs.
    Extractor() { EXPECT_EQ(KLExtractorCreate(&handle_), 0); }
    ~Extractor() { KObjectFree(handle_); }
    Extractor(const Extractor &) = delete;
    Extractor &operator=(const Extractor &) = delete;
    HKObject Get() const { return handle_; }
    // Hands out a mutable reference even from a const wrapper. Writes through it bypass the
    // parameter functions, which is how the stream tests set Running and fill lists.
    KLExtractor &Object() const { return FaceExtractorOf(handle_); }

    // Only an address is passed, with no size, so T must match the parameter's declared type; a
    // narrower T would let the call write past the local. The value starts zeroed, so a failed
    // read yields zero next to the recorded failure.
    template <typename T>
    T Value(KUInt16 id) const {
        T value{};
        EXPECT_EQ(KObjectGetParameterW(handle_, id, &value), 0) << id;
        return value;
    }
    // Returns the result code unchecked, because many tests expect a refusal. T is usually spelled
    // out at the call so that a literal gets the parameter's width and not its own.
    template <typename T>
    KResult Set(KUInt16 id, T value) {
        return KObjectSetParameterW(handle_, id, &value);
    }

private:
    HKObject handle_ = nullptr;
};

// Asks for the child count, then fetches the ids one index at a time, so the result keeps the
// table's order. Group 0 stands for the root, whose children are the groups themselves. If the
// count query fails, count stays 0 and the list is empty.
std::vector<KUInt16> ChildIds(HKObject h, KUInt16 group) {
    KInt32 count = 0;
    EXPECT_EQ(KObjectGetParameterW(h, K_PARAMETER_ID(kpcChildCount, 0, group), &count), 0);
    std::vector<KUInt16> ids;
    for (KInt32 i = 0; i < count; ++i) {
        KUInt16 id = 0;
        EXPECT_EQ(KObjectGetParameterW(h, K_PARAMETER_ID(kpcChildId, i, group), &id), 0);
        ids.push_back(id);
    }
    return ids;
}

// One row of the table as the caller sees it; bounds and defaults as doubles
// (NAN: none).
struct Row {
    KUInt16 Id;
    const wchar_t *Name;
    KParameterType Type;
    double Min, Max, Default;
};

// NAN compares unequal even to itself, so a missing bound has to be tested with std::isnan and
// never with ==.
const double kNone = NAN;
// The cube root of 2, about 1.26: three steps double the scale. It is computed in double and then
// narrowed, so that it can be compared exactly with the stored float.
const float kStep = static_cast<float>(std::pow(2.0, 1.0 / 3.0));

// Rows stand in the order in which the group lists its children, which is not the order of ids:
// 10108 comes before 10107. The bounds of ImageRatioStep are the float just above 1 and the float
// just below 2, so both 1 and 2 are themselves refused.
const std::vector<Row> kFaceRows = {
    {10101, L"MinIod", kptInt32, 10, 16384, 40},
    {10102, L"MaxIod", kptInt32, 10, 16384, 4000},
    {10103, L"ConfidenceThreshold", kptDouble, kNone, kNone, 50},
    {10104, L"FavorLargestFace", kptBool, kNone, kNone, 1},
    {10105, L"MaxRollAngleDeviation", kptInt16, 0, 180, 15},
    {10106, L"Deinterlace", kptBool, kNone, kNone, 0},
    {10108, L"StretchContrast", kptBool, kNone, kNone, 0},
    {10107, L"ImageRatioStep", kptSingle, 1.00000011920928955, 1.99999988079071045, kStep},
};
// Float defaults carry the f suffix because Read widens the stored float to double: 0.13f widened
// is not the double 0.13, and the comparison is exact. Several rows have a minimum but no maximum,
// so the two bounds are checked separately.
const std::vector<Row> kEyesRows = {
    {10213, L"UseRadialSymmetry", kptBool, kNone, kNone, 1},
    {10206, L"ObserveX", kptInt32, 0, kNone, 63},
    {10207, L"ObserveY", kptInt32, 0, kNone, 42},
    {10208, L"MinRadius", kptInt32, 0, kNone, 10},
    {10209, L"MaxRadius", kptInt32, 0, kNone, 12},
    {10210, L"RsvThreshold", kptInt32, 0, kNone, 200000},
    {10211, L"RsaThreshold", kptSingle, kNone, kNone, 0.15707964f},
    {10212, L"RscThreshold", kptSingle, kNone, kNone, 0.13f},
    {10214, L"UseFrontalFaceClassifier", kptBool, kNone, kNone, 0},
};
// The defaults must agree with each other: TemplateSize 128 goes with the view types 2, -1 and 0
// listed further down. The two template sizes have no minimum or maximum here; their permitted
// values come from a list of standard values.
const std::vector<Row> kExtractRows = {
    {10319, L"UseDetectedEyes", kptBool, kNone, kNone, 0},
    {10360, L"TemplateSize", kptInt32, kNone, kNone, 128},
    {10370, L"CheckTooCloseToImageBorder", kptBool, kNone, kNone, 0},
    {10312, L"YawAngle", kptDouble, 0, 90, 15},
    {10313, L"PitchAngle", kptDouble, 0, 90, 15},
    {10314, L"RollAngle", kptDouble, 0, 360, 0},
    {10315, L"RadiusCoef", kptDouble, 0, 10, 1.5},
    {10316, L"CenterTranslType", kptInt32, -1, 3, 2},
    {10317, L"CornerTranslType", kptInt32, -1, 3, -1},
    {10318, L"SideTranslType", kptInt32, -1, 3, 0},
    {10303, L"UseGeometricNormalization", kptBool, kNone, kNone, 1},
    {10307, L"CorrectionAngle", kptInt32, kNone, kNone, 0},
    {10309, L"Numerator", kptInt32, kNone, kNone, 1},
    {10310, L"Denominator", kptInt32, kNone, kNone, 1},
    {10311, L"UpDenominator", kptInt32, kNone, kNone, 0},
    {10304, L"CheckFaceQuality", kptBool, kNone, kNone, 1},
    {10350, L"FaceQualityThreshold", kptByte, kNone, kNone, 128},
    {10305, L"UsePhotometricNormalization", kptBool, kNone, kNone, 1},
    {10320, L"UsePhnSqiWithGlobalHistEq", kptBool, kNone, kNone, 1},
    {10323, L"UsePhnDog", kptBool, kNone, kNone, 0},
    {10321, L"UsePhnLocalHistEq", kptBool, kNone, kNone, 1},
    {10322, L"UsePhnLocalNormalization", kptBool, kNone, kNone, 1},
    {10331, L"UsePhnSumOfLheAndLN", kptBool, kNone, kNone, 0},
    {10330, L"SumPhotometricNormalizations", kptBool, kNone, kNone, 1},
    {10340, L"PhnSqiBlurRadius", kptInt32, 2, 128, 4},
    {10342, L"PhnLocalNormalizationRadius", kptInt32, 2, 128, 4},
    {10341, L"PhnLocalHistEqRadius", kptInt32, 2, 128, 4},
    {10306, L"UseClusterNormalization", kptBool, kNone, kNone, 1},
    {10302, L"Compress", kptBool, kNone, kNone, 0},
    {10601, L"CompressedTemplateSize", kptInt32, kNone, kNone, 0},
    {10701, L"DeinterlaceVertically", kptBool, kNone, kNone, 0},
};
const std::vector<Row> kStreamRows = {
    {10401, L"BestRecordCount", kptInt32, 1, 16, 5},
    {10402, L"UseLivenessCheck", kptBool, kNone, kNone, 0},
    {10403, L"LivenessThreshold", kptDouble, 0, 100, 50},
    {10408, L"MaxRecordsPerTemplate", kptInt32, 1, 255, 4},
};
const std::vector<Row> kGeneralizationRows = {
    {10501, L"Unused", kptInt32, kNone, kNone, 0},
};

// Reads a value of the row's type as a double: the value (code kpcValue),
// the minimum or the maximum.
double Read(HKObject h, KParameterCode code, const Row &row) {
    // Eight bytes hold the widest type in the table, kptDouble. The bytes are copied out with
    // memcpy because a byte buffer may not be read through a pointer to another type. The default
    // branch serves the kptInt32 and kptBool rows, both read as four bytes. Each of these types
    // converts to double without loss, so callers can compare with ==.
    unsigned char buffer[8] = {};
    EXPECT_EQ(KObjectGetParameterW(h, K_PARAMETER_ID(code, 0, row.Id), buffer), 0) << row.Id;
    switch (row.Type) {
        case kptByte: return buffer[0];
        case kptInt16: { KInt16 v; std::memcpy(&v, buffer, 2); return v; }
        case kptSingle: { float v; std::memcpy(&v, buffer, 4); return v; }
        case kptDouble: { double v; std::memcpy(&v, buffer, 8); return v; }
        default: { KInt32 v; std::memcpy(&v, buffer, 4); return v; }
    }
}

bool Has(HKObject h, KParameterCode code, KUInt16 id) {
    // Starts at 2 so that a call that reports success without writing comes out as true, which
    // then fails on the rows that have no such bound.
    KBool value = 2;
    EXPECT_EQ(KObjectGetParameterW(h, K_PARAMETER_ID(code, 0, id), &value), 0) << id;
    return value != 0;
}

// Checks a group's name, the ids and order of its children, then each row. Values are compared
// with the defaults, so the extractor must be fresh. Name queries return a positive result on
// success, hence EXPECT_GT with 0 where other queries expect exactly 0.
void ExpectRows(HKObject h, KUInt16 group, const wchar_t *groupName, const std::vector<Row> &rows) {
    KWChar name[64] = {};
    EXPECT_GT(KObjectGetParameterW(h, K_PARAMETER_ID(kpcName, 0, group), name), 0);
    EXPECT_EQ(std::wstring(name), groupName);
    std::vector<KUInt16> expected;
    for (const Row &r : rows) expected.push_back(r.Id);
    EXPECT_EQ(ChildIds(h, group), expected) << group;
    for (const Row &r : rows) {
        // Adds the row's id to each failure message below, since most of these checks do not print
        // it themselves.
        SCOPED_TRACE(r.Id);
        KWChar rowName[64] = {};
        EXPECT_GT(KObjectGetParameterW(h, K_PARAMETER_ID(kpcName, 0, r.Id), rowName), 0);
        EXPECT_EQ(std::wstring(rowName), r.Name);
        KParameterType type = 0;
        EXPECT_EQ(KObjectGetParameterW(h, K_PARAMETER_ID(kpcType, 0, r.Id), &type), 0);
        EXPECT_EQ(type, r.Type);
        EXPECT_EQ(Has(h, kpcHasMinValue, r.Id), !std::isnan(r.Min));
        EXPECT_EQ(Has(h, kpcHasMaxValue, r.Id), !std::isnan(r.Max));
        // The bound itself is queried only where the row has one.
        if (!std::isnan(r.Min)) {
            EXPECT_EQ(Read(h, kpcMinValue, r), r.Min);
        }
        if (!std::isnan(r.Max)) {
            EXPECT_EQ(Read(h, kpcMaxValue, r), r.Max);
        }
        EXPECT_EQ(Read(h, kpcValue, r), r.Default);
    }
}

}  // namespace

TEST(FaceExtractorParameters, TableHasEveryRowInOrderWithNamesTypesRangesAndDefaults) {
    Extractor e;
    EXPECT_EQ(ChildIds(e.Get(), 0), (std::vector<KUInt16>{10100, 10200, 10300, 10400, 10500}));
    ExpectRows(e.Get(), 10100, L"Face", kFaceRows);
    ExpectRows(e.Get(), 10200, L"Eyes", kEyesRows);
    ExpectRows(e.Get(), 10300, L"Extract", kExtractRows);
    ExpectRows(e.Get(), 10400, L"Stream", kStreamRows);
    ExpectRows(e.Get(), 10500, L"Generalization", kGeneralizationRows);
    // The template sizes' standard values with their names.
    KInt32 count = 0;
    EXPECT_EQ(KObjectGetParameterW(e.Get(), K_PARAMETER_ID(kpcStandardValueCount, 0, 10360), &count), 0);
    EXPECT_EQ(count, 4);
    const std::pair<KInt32, const wchar_t *> sizes[] = {{0, L"Small"}, {64, L"Medium"}, {128, L"Large"},
                                                        {256, L"VeryLarge"}};
    for (KInt32 i = 0; i < 4; ++i) {
        // Both size parameters must offer the same four values under the same names, even though
        // CompressedTemplateSize refuses 256 when it is set.
        for (KUInt16 id : {10360, 10601}) {
            KInt32 value = -1;
            KWChar name[32] = {};
            EXPECT_GE(KObjectGetParameterW(e.Get(), K_PARAMETER_ID(kpcStandardValue, i, id), &value), 0);
            EXPECT_GT(KObjectGetParameterW(e.Get(), K_PARAMETER_ID(kpcStandardValueName, i, id), name), 0);
            EXPECT_EQ(value, sizes[i].first);
            EXPECT_EQ(std::wstring(name), sizes[i].second);
        }
    }
    // Index 4 is one past the last of the four values; count serves only as a place to write to.
    EXPECT_EQ(KObjectGetParameterW(e.Get(), K_PARAMETER_ID(kpcStandardValue, 4, 10360), &count), KE_Parameter);
}

// No parameter is set here, so this state comes from creation alone. Float comparisons are exact
// and so pin the rounding too: the scales are 4 and 512 but for the last digits, seven doublings
// or 21 steps of kStep apart.
TEST(FaceExtractorParameters, CreationBuildsDetectorGeometryAndGrids) {
    Extractor e;
    const KLExtractor &x = e.Object();
    EXPECT_EQ(x.Face.ClassifierCount, 1);
    EXPECT_EQ(x.Face.MinScale, 4.0000005f);
    EXPECT_EQ(x.Face.MaxScale, 512.00024f);
    EXPECT_EQ(x.Face.ImageRatioStep, kStep);
    EXPECT_EQ(x.Face.ConfidenceThreshold, 50.0);
    // ASSERT stops the test here, because the next lines dereference the pointer.
    ASSERT_NE(x.Eyes.FrontalClassifier, nullptr);
    EXPECT_EQ(x.Eyes.FrontalClassifier->IntegralWidth, 3000u);
    EXPECT_EQ(x.Eyes.FrontalClassifier->IntegralHeight, 82u);
    ASSERT_EQ(x.Eyes.FrontalClassifier->ScaleCount, 1);
    EXPECT_EQ(x.Eyes.FrontalClassifier->Scales[0].Scale, 3.0f);
    EXPECT_EQ(x.Extract.NormalizedWidth, 151);
    EXPECT_EQ(x.Extract.PointCount, 81);
    ASSERT_NE(x.Extract.CoarseGrid, nullptr);
    ASSERT_NE(x.Extract.FineGrid, nullptr);
    EXPECT_EQ(x.Extract.CoarseGrid->ColumnCount, 9);
    EXPECT_EQ(x.Extract.CoarseGrid->Columns[0], 15);
    EXPECT_EQ(x.Extract.CoarseGrid->Rows[8], 135);
    // From 5 to 145 in 28 intervals gives an average spacing of 5.
    EXPECT_EQ(x.Extract.FineGrid->RowCount, 29);
    EXPECT_EQ(x.Extract.FineGrid->Columns[0], 5);
    EXPECT_EQ(x.Extract.FineGrid->Columns[28], 145);
    // -1 is the duration while no stream runs; a reset returns to it.
    EXPECT_EQ(x.Stream.Duration, -1);
    // The lists have room from creation on. Later tests rely on that when they write item 0
    // directly without growing a list first.
    EXPECT_EQ(x.Stream.Frames.Capacity, 16);
    EXPECT_EQ(x.Stream.Details.Capacity, 16);
    EXPECT_EQ(x.Stream.Templates.Capacity, 16);

    EXPECT_TRUE(IsFailure(KLExtractorCreate(nullptr), KE_ArgumentNull, L"pHExtractor is NULL", L"pHExtractor"));
}

// Setting one distance past the other moves the other along instead of failing. A minimum of 5000
// exceeds the default maximum of 4000 and lifts it to 5000; a maximum of 20 then pulls the minimum
// down to 20.
TEST(FaceExtractorParameters, EyeDistancesKeepTheirOrderAndRescale) {
    Extractor e;
    const KLExtractor &x = e.Object();
    EXPECT_EQ(e.Set<KInt32>(KLEP_MIN_IOD, 5000), 0);
    EXPECT_EQ(e.Value<KInt32>(KLEP_MAX_IOD), 5000);
    EXPECT_EQ(e.Set<KInt32>(KLEP_MAX_IOD, 20), 0);
    EXPECT_EQ(e.Value<KInt32>(KLEP_MIN_IOD), 20);
    EXPECT_EQ(e.Value<KInt32>(KLEP_MAX_IOD), 20);
    // Down from about 512, which shows that the change reached the detector's scales and not just
    // the stored distance.
    EXPECT_LT(x.Face.MaxScale, 3.0f);
    EXPECT_EQ(e.Set<KInt32>(KLEP_MIN_IOD, 9), KE_ArgumentOutOfRange);
    EXPECT_EQ(e.Set<KInt32>(KLEP_MAX_IOD, 16385), KE_ArgumentOutOfRange);
}

// The stored value is value / 2 + 25, so 20 is kept as 35 and read back as (35 - 25) * 2 = 20.
// Zero is the exception: it is stored as 0, not 25. The tiny 1e-17 is treated like zero too.
TEST(FaceExtractorParameters, ConfidenceThresholdIsStoredAsHalfPlus25) {
    Extractor e;
    const struct {
        double value, stored, readBack;
    } cases[] = {{100, 75, 100}, {50, 50, 50}, {20, 35, 20}, {0, 0, 0}, {1e-17, 0, 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(e.Set<KDouble>(KLEP_CONFIDENCE_THRESHOLD, c.value), 0);
        EXPECT_EQ(e.Object().Face.ConfidenceThreshold, c.stored) << c.value;
        EXPECT_EQ(e.Value<KDouble>(KLEP_CONFIDENCE_THRESHOLD), c.readBack) << c.value;
    }
    // NAN is neither below 0 nor above 100, so a check that only looks for values outside the
    // range would let it through; it has to be refused as well.
    for (double bad : {100.5, -1.0, double(NAN)})
        EXPECT_TRUE(IsFailure(e.Set<KDouble>(KLEP_CONFIDENCE_THRESHOLD, bad), KE_ArgumentOutOfRange,
                              L"pValue is out of range", L"pValue"));
    // The refused values changed nothing: this is still the result of the last accepted case.
    EXPECT_EQ(e.Value<KDouble>(KLEP_CONFIDENCE_THRESHOLD), 0.0);
}

// A classifier for angle a is in use once the deviation exceeds |a| - 15. So 15 keeps only the
// upright one, 16 adds 30 and -30, and 46 adds 60 and -60. The angle 180 has no mirrored partner,
// so 166 brings the count from 11 to 12, not 13. The cases sit on both sides of these limits.
TEST(FaceExtractorParameters, RollDeviationChoosesTheAngleClassifiers) {
    Extractor e;
    const struct {
        KInt16 deviation;
        KInt32 classifiers;
    } cases[] = {{0, 1}, {15, 1}, {16, 3}, {45, 3}, {46, 5}, {105, 7}, {106, 9}, {165, 11}, {166, 12}, {180, 12}};
    for (const auto &c : cases) {
        EXPECT_EQ(e.Set<KInt16>(KLEP_MAX_ROLL_ANGLE_DEVIATION, c.deviation), 0);
        // Must be an ASSERT, because the count bounds the loop over angles and Classifiers below.
        ASSERT_EQ(e.Object().Face.ClassifierCount, c.classifiers) << c.deviation;
        // In the order of the model table: 0, 30, -30, 60, -60, ...
        const KInt16 angles[] = {0, 30, -30, 60, -60, 90, -90, 120, -120, 150, -150, 180};
        for (KInt32 i = 0; i < c.classifiers; ++i) EXPECT_EQ(e.Object().Face.Classifiers[i]->Angle, angles[i]);
        // The classifier added last must have its scales built too, not just be listed.
        EXPECT_GT(e.Object().Face.Classifiers[c.classifiers - 1]->ScaleCount, 0);
    }
    EXPECT_EQ(e.Set<KInt16>(KLEP_MAX_ROLL_ANGLE_DEVIATION, 181), KE_ArgumentOutOfRange);
}

TEST(FaceExtractorParameters, ImageRatioStepRebuildsOnlyOnARealChange) {
    Extractor e;
    // Kept only to compare addresses; it must not be dereferenced after a rebuild.
    FaceClassifier *before = e.Object().Face.Classifiers[0];
    // The next float above kStep, the smallest change that can be expressed. It is stored, yet the
    // classifier stays the same object.
    const float tiny = std::nextafter(kStep, 2.0f);
    EXPECT_EQ(e.Set<KSingle>(KLEP_IMAGE_RATIO_STEP, tiny), 0);
    EXPECT_EQ(e.Object().Face.ImageRatioStep, tiny);
    EXPECT_EQ(e.Object().Face.Classifiers[0], before);  // not rebuilt
    EXPECT_EQ(e.Set<KSingle>(KLEP_IMAGE_RATIO_STEP, 1.5f), 0);
    EXPECT_EQ(e.Object().Face.ImageRatioStep, 1.5f);
    EXPECT_GT(e.Object().Face.Classifiers[0]->ScaleCount, 0);
    EXPECT_EQ(e.Set<KSingle>(KLEP_IMAGE_RATIO_STEP, 2.0f), KE_ArgumentOutOfRange);
    EXPECT_EQ(e.Set<KSingle>(KLEP_IMAGE_RATIO_STEP, 1.0f), KE_ArgumentOutOfRange);
    // A step next to 1 would need tens of millions of scales between the eye
    // distances 40 and 4000: refused, and nothing changes.
    EXPECT_TRUE(IsFailure(e.Set<KSingle>(KLEP_IMAGE_RATIO_STEP, 1.0000001f), KE_ArgumentOutOfRange,
                          L"ImageRatioStep is too close to 1 for the range of MinIod to MaxIod (too many scales)"));
    EXPECT_EQ(e.Object().Face.ImageRatioStep, 1.5f);
    EXPECT_EQ(e.Object().Face.ClassifierCount, 1);
    // With one eye distance only a handful of scales remain, so a fine step is fine.
    EXPECT_EQ(e.Set<KInt32>(KLEP_MAX_IOD, 40), 0);
    EXPECT_EQ(e.Set<KSingle>(KLEP_IMAGE_RATIO_STEP, 1.01f), 0);
    // The limit on scales also guards the eye distances. With a step of 1.01, going from 40 to
    // 4000 takes about 463 steps, so the new maximum is refused and the old one stays.
    EXPECT_EQ(e.Set<KInt32>(KLEP_MAX_IOD, 4000), KE_ArgumentOutOfRange);
    EXPECT_EQ(e.Value<KInt32>(KLEP_MAX_IOD), 40);
}

// A template size acts as a preset that writes the three view types: 128 gives 2, -1, 0 and 256
// gives 2, 2, -1.
TEST(FaceExtractorParameters, TemplateSizeSetsTheViewTypes) {
    Extractor e;
    const struct {
        KInt32 size, center, corner, side;
    } cases[] = {{0, 0, -1, -1}, {64, 2, -1, -1}, {128, 2, -1, 0}, {256, 2, 2, -1}};
    for (const auto &c : cases) {
        EXPECT_EQ(e.Set<KInt32>(KLEP_TEMPLATE_SIZE, c.size), 0);
        EXPECT_EQ(e.Value<KInt32>(KLEP_TEMPLATE_SIZE), c.size);
        EXPECT_EQ(e.Value<KInt32>(KLEP_CENTER_TRANSL_TYPE), c.center);
        EXPECT_EQ(e.Value<KInt32>(KLEP_CORNER_TRANSL_TYPE), c.corner);
        EXPECT_EQ(e.Value<KInt32>(KLEP_SIDE_TRANSL_TYPE), c.side);
    }
    // A view type can be changed by hand afterwards, but the next TemplateSize overwrites it.
    // Callers who want their own view types must set the size first.
    EXPECT_EQ(e.Set<KInt32>(KLEP_SIDE_TRANSL_TYPE, 1), 0);
    EXPECT_EQ(e.Value<KInt32>(KLEP_SIDE_TRANSL_TYPE), 1);
    EXPECT_EQ(e.Set<KInt32>(KLEP_TEMPLATE_SIZE, 256), 0);
    EXPECT_EQ(e.Value<KInt32>(KLEP_SIDE_TRANSL_TYPE), -1);
    // A size missing from the standard list fails with KE_Argument, not with the range error.
    EXPECT_TRUE(IsFailure(e.Set<KInt32>(KLEP_TEMPLATE_SIZE, 100), KE_Argument,
                          L"Value pValue points to is not in parameter standard values list"));
    for (KInt32 v : {0, 64, 128}) {
        EXPECT_EQ(e.Set<KInt32>(KLEP_COMPRESSED_TEMPLATE_SIZE, v), 0);
        EXPECT_EQ(e.Value<KInt32>(KLEP_COMPRESSED_TEMPLATE_SIZE), v);
    }
    // 256 is listed as a standard value, yet is refused here with the range error, even though
    // TemplateSize is 256 at this point.
    EXPECT_TRUE(IsFailure(e.Set<KInt32>(KLEP_COMPRESSED_TEMPLATE_SIZE, 256), KE_ArgumentOutOfRange,
                          L"pValue is out of range", L"pValue"));
    EXPECT_EQ(e.Value<KInt32>(KLEP_COMPRESSED_TEMPLATE_SIZE), 128);
}

// Moves parameters in each group away from their defaults before the reset. Two of them survive
// it: the frontal classifier flag and Unused. The extraction grids are not rebuilt either, which
// the saved pointer shows.
TEST(FaceExtractorParameters, ResetRestoresDefaultsButKeepsFrontalFlagAndGeometry) {
    Extractor e;
    FaceFilterGrid *coarse = e.Object().Extract.CoarseGrid;
    EXPECT_EQ(e.Set<KBool>(KLEP_USE_FRONTAL_FACE_CLASSIFIER, 1), 0);
    EXPECT_EQ(e.Set<KInt32>(KLEP_MIN_IOD, 100), 0);
    EXPECT_EQ(e.Set<KInt16>(KLEP_MAX_ROLL_ANGLE_DEVIATION, 90), 0);
    EXPECT_EQ(e.Set<KDouble>(KLEP_CONFIDENCE_THRESHOLD, 80.0), 0);
    EXPECT_EQ(e.Set<KInt32>(KLEP_TEMPLATE_SIZE, 256), 0);
    EXPECT_EQ(e.Set<KInt32>(KLEP_OBSERVE_X, 7), 0);
    EXPECT_EQ(e.Set<KInt32>(KLEP_BEST_RECORD_COUNT, 9), 0);
    EXPECT_EQ(e.Set<KInt32>(KLEP_UNUSED, 77), 0);
    EXPECT_EQ(KObjectResetParameters(e.Get()), 0);
    EXPECT_EQ(e.Value<KInt32>(KLEP_MIN_IOD), 40);
    // A deviation of 90 had selected seven classifiers; back at 15 only one remains, so the reset
    // updates the detector along with the value.
    EXPECT_EQ(e.Object().Face.ClassifierCount, 1);
    EXPECT_EQ(e.Value<KDouble>(KLEP_CONFIDENCE_THRESHOLD), 50.0);
    EXPECT_EQ(e.Value<KInt32>(KLEP_TEMPLATE_SIZE), 128);
    // Size 256 had set this to 2, so the view types must return to their defaults together with
    // the size.
    EXPECT_EQ(e.Value<KInt32>(KLEP_CORNER_TRANSL_TYPE), -1);
    EXPECT_EQ(e.Value<KInt32>(KLEP_SIDE_TRANSL_TYPE), 0);
    EXPECT_EQ(e.Value<KInt32>(KLEP_OBSERVE_X), 63);
    EXPECT_EQ(e.Value<KInt32>(KLEP_BEST_RECORD_COUNT), 5);
    EXPECT_EQ(e.Value<KBool>(KLEP_USE_FRONTAL_FACE_CLASSIFIER), 1);
    EXPECT_EQ(e.Value<KInt32>(KLEP_UNUSED), 77);
    EXPECT_EQ(e.Object().Extract.CoarseGrid, coarse);
    EXPECT_EQ(e.Object().Extract.NormalizedWidth, 151);
}

// Hooked values have derived state behind them, so copying the plain numbers would not be enough.
// The checks on b cover both the values and what is built from them.
TEST(FaceExtractorParameters, CopyCarriesHookedValuesAndRebuildsTheDetector) {
    Extractor a, b;
    EXPECT_EQ(a.Set<KInt32>(KLEP_MAX_IOD, 300), 0);
    EXPECT_EQ(a.Set<KInt16>(KLEP_MAX_ROLL_ANGLE_DEVIATION, 40), 0);
    EXPECT_EQ(a.Set<KDouble>(KLEP_CONFIDENCE_THRESHOLD, 70.0), 0);
    EXPECT_EQ(a.Set<KSingle>(KLEP_IMAGE_RATIO_STEP, 1.3f), 0);
    EXPECT_EQ(a.Set<KInt32>(KLEP_TEMPLATE_SIZE, 0), 0);
    EXPECT_EQ(a.Set<KInt32>(KLEP_COMPRESSED_TEMPLATE_SIZE, 64), 0);
    EXPECT_EQ(a.Set<KInt32>(KLEP_OBSERVE_Y, 30), 0);
    EXPECT_EQ(a.Set<KDouble>(KLEP_YAW_ANGLE, 20.0), 0);
    EXPECT_EQ(KObjectCopyParameters(b.Get(), a.Get()), 0);
    EXPECT_EQ(b.Value<KInt32>(KLEP_MAX_IOD), 300);
    // A deviation of 40 lies above 15 but not above 45, which selects 0, 30 and -30.
    EXPECT_EQ(b.Object().Face.ClassifierCount, 3);
    EXPECT_EQ(b.Object().Face.MaxScale, a.Object().Face.MaxScale);
    EXPECT_EQ(b.Value<KDouble>(KLEP_CONFIDENCE_THRESHOLD), 70.0);
    EXPECT_EQ(b.Value<KSingle>(KLEP_IMAGE_RATIO_STEP), 1.3f);
    EXPECT_EQ(b.Value<KInt32>(KLEP_TEMPLATE_SIZE), 0);
    // Follows from size 0; the default would be 2.
    EXPECT_EQ(b.Value<KInt32>(KLEP_CENTER_TRANSL_TYPE), 0);
    EXPECT_EQ(b.Value<KInt32>(KLEP_COMPRESSED_TEMPLATE_SIZE), 64);
    EXPECT_EQ(b.Value<KInt32>(KLEP_OBSERVE_Y), 30);
    EXPECT_EQ(b.Value<KDouble>(KLEP_YAW_ANGLE), 20.0);
    // The grid pointer is not taken over from a: each extractor has a grid of its own, so b does
    // not depend on how long a lives.
    EXPECT_NE(b.Object().Extract.CoarseGrid, a.Object().Extract.CoarseGrid);
}

TEST(FaceExtractorParameters, RunningStreamLocksSetsAndCopiesButNotReset) {
    Extractor a, b;
    // Set directly to stage the lock without starting a real extraction.
    b.Object().Stream.Running = KTrue;
    EXPECT_TRUE(IsFailure(b.Set<KInt32>(KLEP_MIN_IOD, 50), KE_InvalidOperation,
                          L"Attempted to execute operation that is not valid for the object"));
    EXPECT_EQ(b.Set<KBool>(KLEP_USE_DETECTED_EYES, 1), KE_InvalidOperation);
    EXPECT_EQ(KObjectCopyParameters(b.Get(), a.Get()), KE_InvalidOperation);
    // The refused set to 50 left the value alone.
    EXPECT_EQ(b.Value<KInt32>(KLEP_MIN_IOD), 40);
    // Copying out of a running extractor is allowed.
    EXPECT_EQ(KObjectCopyParameters(a.Get(), b.Get()), 0);
    // A reset ends the stream: frames and templates released.
    HKObject image = nullptr;
    ASSERT_EQ(KImageCreate(0x301001, 4, 4, 0, 0, 0, &image), 0);
    // The handle goes straight into the list's storage and Count is raised by hand. From then on
    // the list owns the image, so the test does not free it.
    K_LIST_ITEMS(b.Object().Stream.Frames, HKObject)[0] = image;
    b.Object().Stream.Frames.Count = 1;
    b.Object().Stream.Details.Count = 3;
    b.Object().Stream.Duration = 10;
    // Unlike a set or a copy into the extractor, a reset is accepted while Running is true, and it
    // clears the flag.
    EXPECT_EQ(KObjectResetParameters(b.Get()), 0);
    EXPECT_FALSE(b.Object().Stream.Running);
    EXPECT_EQ(b.Object().Stream.Frames.Count, 0);
    EXPECT_EQ(b.Object().Stream.Details.Count, 0);
    EXPECT_EQ(b.Object().Stream.Duration, -1);
    // The same set that was refused above now works, so the lock is gone.
    EXPECT_EQ(b.Set<KInt32>(KLEP_MIN_IOD, 50), 0);
}

TEST(FaceExtractorParameters, DisposeReleasesStreamItems) {
    // Items left in the stream lists are released with the extractor (the
    // sanitizer build reports a leak otherwise).
    Extractor e;
    HKObject image = nullptr;
    ASSERT_EQ(KImageCreate(0x301001, 4, 4, 0, 0, 0, &image), 0);
    // The list takes over the image and the test ends without freeing it. The wrapper's destructor
    // then has to release it through KObjectFree. Running was never set, so the release must not
    // depend on an active stream.
    K_LIST_ITEMS(e.Object().Stream.Templates, HKObject)[0] = image;
    e.Object().Stream.Templates.Count = 1;
}

// The finger extractor object: creation, the parameter tables read through
// the Core parameter functions (rows, names, types, ranges, standard values,
// finger and palm defaults), the blocked palm rows, the scanner modes, reset
// and copy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KFExtractor.h"
#include "KMemoryStream.h"
#include "fault_injection.hpp"
#include "last_error.hpp"

using ktest::IsFailure;

namespace {

// Checks a finger extractor object from outside: rows are read and written by numeric id through
// the library's parameter calls and compared with two tables of expected names, types and
// defaults. Extractor owns one object per instance, and its Value and Set carry the row traffic of
// the tests, while ChildIds and NameOf query the row descriptions directly. The two tables are
// constant and each test creates its own objects, so no test depends on another. Within a test the
// order of calls matters, because writing Mode overwrites many other rows and palm objects ignore
// some writes until blocked rows are enabled.
class Extractor {
public:
    // EXPECT is used because the ASSERT macros return from the enclosing function and cannot
    // compile in a constructor. If creation fails, the failure is recorded and the test body still
    // runs.
    explicit Extractor(bool palm = false) { EXPECT_EQ(KFExtractorCreateEx(palm ? KTrue : KFalse, &handle_), 0); }
    ~Extractor() { KObjectFree(handle_); }
    // Copying is deleted because the destructor frees handle_; two wrappers around one handle
    // would free it twice.
    Extractor(const Extractor &) = delete;
    Extractor &operator=(const Extractor &) = delete;
    HKObject Get() const { return handle_; }

    // Reads any row of up to 4 bytes as an integer (bytes unsigned).
    KInt64 Value(KUInt16 id) const {
        // The type is queried first because the value call writes through an untyped pointer, so
        // the variable behind it must have the width of the row. Boolean rows take the KInt32 path
        // at the end together with the integer ones.
        KParameterType type = 0;
        EXPECT_EQ(KObjectGetParameterW(handle_, K_PARAMETER_ID(kpcType, 0, id), &type), 0) << id;
        if (type == kptByte) {
            KUInt8 b = 0;
            EXPECT_EQ(KObjectGetParameterW(handle_, id, &b), 0) << id;
            return b;
        }
        if (type == kptUInt32) {
            // Read as unsigned and then widened to KInt64, so a value above 2147483647 would not
            // come back negative.
            KUInt32 u = 0;
            EXPECT_EQ(KObjectGetParameterW(handle_, id, &u), 0) << id;
            return u;
        }
        KInt32 v = 0;
        EXPECT_EQ(KObjectGetParameterW(handle_, id, &v), 0) << id;
        return v;
    }
    // Returns the library's result instead of expecting success, so that tests can also check
    // refusals; only the type query is expected to succeed. The value is narrowed to the type of
    // the row before the call. For a byte row 256 would arrive as 0, so an out-of-range case for
    // such a row must itself fit in a byte, as 129 does.
    KResult Set(KUInt16 id, KInt64 value) {
        KParameterType type = 0;
        EXPECT_EQ(KObjectGetParameterW(handle_, K_PARAMETER_ID(kpcType, 0, id), &type), 0) << id;
        if (type == kptByte) {
            KUInt8 b = static_cast<KUInt8>(value);
            return KObjectSetParameterW(handle_, id, &b);
        }
        if (type == kptUInt32) {
            KUInt32 u = static_cast<KUInt32>(value);
            return KObjectSetParameterW(handle_, id, &u);
        }
        KInt32 v = static_cast<KInt32>(value);
        return KObjectSetParameterW(handle_, id, &v);
    }

private:
    HKObject handle_ = nullptr;
};

// Returns the ids in the order the object enumerates them; group 0 is the root. The child's index
// goes in the middle argument of K_PARAMETER_ID and the group's id in the last. If the count query
// fails, count stays 0 and the list comes back empty.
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

std::wstring NameOf(HKObject h, KUInt16 id) {
    // Zero-filled, so a failed call yields an empty string. The call is given no buffer size, so
    // the array must be longer than the longest name plus its terminator.
    KWChar name[80] = {};
    EXPECT_GT(KObjectGetParameterW(h, K_PARAMETER_ID(kpcName, 0, id), name), 0) << id;
    return name;
}

// Every engine row as the table lists it: name, type, main id and default,
// light id and default (0: no row in that group).
struct EngineRow {
    // The same name is expected for the main and the light id of a row.
    const wchar_t *Name;
    KParameterType Type;
    // An id of 0 makes the tests skip that half of the row, so the default beside it is never
    // compared.
    KUInt16 MainId;
    KInt64 MainDefault;
    KUInt16 LightId;
    KInt64 LightDefault;
};
// The order of the rows is part of the expectation, since the ids are compared with the
// enumeration of each group as whole lists. Where a row has both ids, the light one is the main
// one plus 10000, but one must not be derived from the other: 11403 is BadMinutiaeEndsDistance
// while 21403 is BadMinutiaeTwoDistance.
const EngineRow kEngineRows[] = {
    {L"UareU4KTweaks", kptBool, 10210, 0, 20210, 0},
    {L"UareU4KEdgesMinWhite", kptByte, 10211, 230, 20211, 230},
    {L"UareU4KEdgesWindow", kptInt32, 10212, 5, 20212, 5},
    {L"UareU4KEdgesPercent", kptInt32, 10213, 30, 20213, 30},
    {L"UareU4KEdgesSmoothWindow", kptInt32, 10214, 2, 20214, 2},
    {L"WienerFirst", kptBool, 10301, 0, 0, 0},
    {L"NormalizationSmoothingWindow", kptInt32, 10401, 4, 20401, 2},
    {L"NormalizationWindow", kptInt32, 10402, 128, 20402, 64},
    {L"UseOldOrients", kptBool, 10500, 0, 20500, 0},
    {L"OrientsWindow", kptInt32, 10501, 12, 20501, 6},
    {L"OrientsMinModule", kptByte, 10502, 70, 20502, 70},
    {L"BadAreaWindow", kptInt32, 10511, 16, 20511, 8},
    {L"BadAreaMinCoherence", kptByte, 10512, 60, 20512, 70},
    {L"BadAreaSPDistance", kptInt32, 10513, 16, 20513, 8},
    {L"SPCurvatureWindow", kptInt32, 10541, 2, 20541, 2},
    {L"SPDirectionRadius", kptInt32, 10542, 40, 20542, 20},
    {L"UseGImage", kptBool, 10600, 1, 20600, 1},
    {L"GImageWindow", kptInt32, 10601, 16, 20601, 16},
    {L"GImageSmoothingWindow", kptInt32, 10602, 16, 20602, 16},
    {L"BinarizationWindow1", kptInt32, 10701, 3, 20701, 1},
    {L"BinarizationWindow2", kptInt32, 10702, 5, 20702, 2},
    {L"BinarizationWindow3", kptInt32, 10703, 7, 20703, 3},
    {L"BinarizationThreshold1", kptByte, 10711, 130, 20711, 160},
    {L"BinarizationThreshold2", kptByte, 10712, 115, 20712, 140},
    {L"OrientFilteringWindow", kptInt32, 10801, 12, 20801, 6},
    {L"OrientFilteringIterations", kptInt32, 10802, 2, 20802, 3},
    {L"FilteringOrientsWindow", kptInt32, 10901, 12, 0, 0},
    {L"FilteringMaxCoherence", kptByte, 10902, 255, 0, 0},
    {L"FilteringMinCoherence", kptByte, 10903, 245, 0, 0},
    {L"FilteringNecessaryIterations", kptInt32, 10911, 0, 0, 0},
    {L"FilteringAdditionalIterations", kptInt32, 10912, 4, 0, 0},
    {L"SkeletonizationMaxIterations", kptInt32, 11001, 6, 21001, 6},
    {L"LinesEliminationTraceLength", kptInt32, 11101, 10, 21101, 5},
    {L"LinesEliminationMinLength", kptInt32, 11102, 4, 21102, 3},
    {L"LinesEliminationWindow", kptInt32, 11103, 15, 21103, 8},
    {L"LinesEliminationDirDiff", kptByte, 11104, 117, 21104, 117},
    {L"EyesEliminationTraceLength", kptInt32, 11201, 30, 21201, 15},
    {L"EyesEliminationDir1", kptByte, 11202, 117, 21202, 117},
    {L"EyesEliminationDir2", kptByte, 11203, 100, 21203, 100},
    {L"EyesEliminationDir3", kptByte, 11204, 75, 21204, 75},
    {L"EyesEliminationDir4", kptByte, 11205, 53, 21205, 53},
    {L"EyesEliminationDir5", kptByte, 11206, 32, 21206, 32},
    {L"EyesEliminationLength1", kptInt32, 11207, 10, 21207, 5},
    {L"EyesEliminationLength2", kptInt32, 11208, 15, 21208, 8},
    {L"EyesEliminationLength3", kptInt32, 11209, 5, 21209, 3},
    {L"EyesEliminationLengthT", kptInt32, 11210, 3, 21210, 2},
    {L"EyesEliminationDirDiff", kptByte, 11211, 43, 21211, 43},
    {L"LineTraceLength", kptInt32, 11301, 20, 21301, 10},
    {L"EndMinLength", kptInt32, 11302, 20, 21302, 9},
    {L"BranchMinLength", kptInt32, 11303, 10, 21303, 5},
    {L"TraceCorrectLength", kptBool, 11304, 0, 21304, 0},
    {L"UseOldDirCompute", kptBool, 11305, 0, 21305, 0},
    {L"UseBranchHeuristics", kptBool, 11306, 1, 21306, 1},
    {L"MinutiaQualityWindow", kptInt32, 11311, 16, 21311, 8},
    {L"MinutiaCurvatureWindow", kptInt32, 11321, 10, 21321, 5},
    {L"BadMinutiaeDistance", kptInt32, 11401, 15, 21401, 8},
    {L"BadMinutiaeCount", kptInt32, 11402, 5, 21402, 5},
    {L"BadMinutiaeEndsDistance", kptInt32, 11403, 3, 0, 0},
    {L"BadMinutiaeBifurcationsDistance", kptInt32, 11404, 6, 0, 0},
    {L"BadMinutiaeDirDiff", kptByte, 11405, 21, 0, 0},
    {L"BadMinutiaeTwoDistance", kptInt32, 0, 0, 21403, 3},
    {L"BadMinutiaeEdgeDistance", kptInt32, 11406, 10, 21406, 5},
    {L"RidgeCountsPWA", kptBool, 18000, 1, 28000, 1},
    {L"RidgeCountsWindow", kptInt32, 18001, 4, 28001, 2},
    {L"RidgeCountsEdge", kptInt32, 18002, 10, 28002, 5},
    {L"DoNotInvertInvertedMinutiaTypes", kptBool, 19200, 0, 29200, 0},
};

// Root rows in enumeration order: id, name, type, finger and palm default.
struct RootRow {
    // Ids do not rise through the table: 1000 is followed by 130. A new row belongs where the
    // object enumerates it, not where its number would sort.
    KUInt16 Id;
    const wchar_t *Name;
    KParameterType Type;
    KInt64 Finger;
    KInt64 Palm;
};
// Holds the 32 value rows only. The two group rows follow them in the enumeration and are checked
// separately by the test.
const RootRow kRootRows[] = {
    {1, L"EnableBlockedParams", kptBool, 0, 0},
    {200, L"Crop", kptBool, 1, 1},
    {201, L"CropMaxVariance", kptByte, 50, 50},
    {211, L"MaxCroppedWidth", kptInt32, 2147483647, 2147483647},
    {212, L"MaxCroppedHeight", kptInt32, 2147483647, 2147483647},
    {221, L"ProcHorzResolution", kptInt32, 500, 500},
    {222, L"ProcVertResolution", kptInt32, 500, 500},
    {230, L"HelpStretch", kptBool, 1, 1},
    {1000, L"Mode", kptUInt32, 0, 0},
    {130, L"ExtractSingularPoints", kptBool, 1, 0},
    {111, L"ExtractQualities", kptBool, 0, 0},
    {112, L"ExtractCurvatures", kptBool, 1, 1},
    {113, L"ExtractGs", kptBool, 1, 1},
    {120, L"ExtractedRidgeCounts", kptInt32, 6, 6},
    {119, L"MinMinutiaCount", kptInt32, 10, 100},
    {110, L"MaxMinutiaCount", kptInt32, 255, 65535},
    {131, L"MaxCoreCount", kptInt32, 15, 255},
    {132, L"MaxDeltaCount", kptInt32, 15, 255},
    {133, L"MaxDoubleCoreCount", kptInt32, 15, 255},
    {100, L"TemplateSize", kptInt32, 256, 0},
    {140, L"ExtractMinutiaType", kptInt32, 0, 0},
    {900, L"UseQuality", kptBool, 1, 0},
    {990, L"UseSubRecordQualities", kptBool, 1, 0},
    {901, L"SelfMatchMaximalRotation", kptByte, 11, 11},
    {910, L"QualityThreshold", kptByte, 100, 0},
    {955, L"SelfMatchKfmUseNeighborRidgeCounts", kptBool, 1, 1},
    {962, L"SelfMatchKfmUseCurvatures", kptBool, 1, 1},
    {964, L"SelfMatchKfmUseGs", kptBool, 1, 1},
    {190, L"ReturnedImage", kptInt32, 1, 1},
    {300, L"GeneralizationThreshold", kptInt32, 60, 60},
    {301, L"GeneralizationMaximalRotation", kptByte, 128, 128},
    {319, L"GeneralizationMinMinutiaCount", kptInt32, 10, 100},
};

TEST(FingerExtractorParameters, RootRowsInOrderWithNamesTypesAndBothDefaults) {
    Extractor finger, palm(true);
    const std::vector<KUInt16> ids = ChildIds(finger.Get(), 0);
    // ASSERT stops the test here on a wrong count, because the fixed indexes 32 and 33 and the
    // loop below would otherwise read past the end of ids. The 34 are the 32 rows of kRootRows
    // plus the two groups.
    ASSERT_EQ(ids.size(), 34u);
    EXPECT_EQ(ids[32], KFEP_PARAMS);
    EXPECT_EQ(ids[33], KFEP_LIGHT_PARAMS);
    EXPECT_EQ(NameOf(finger.Get(), KFEP_PARAMS), L"Params");
    EXPECT_EQ(NameOf(finger.Get(), KFEP_LIGHT_PARAMS), L"LightParams");
    for (size_t i = 0; i < std::size(kRootRows); ++i) {
        const RootRow &row = kRootRows[i];
        SCOPED_TRACE(row.Id);
        EXPECT_EQ(ids[i], row.Id);
        EXPECT_EQ(NameOf(finger.Get(), row.Id), row.Name);
        KParameterType type = 0;
        EXPECT_EQ(KObjectGetParameterW(finger.Get(), K_PARAMETER_ID(kpcType, 0, row.Id), &type), 0);
        EXPECT_EQ(type, row.Type);
        // Only the values are read from both objects; order, names and types are checked on the
        // finger one.
        EXPECT_EQ(finger.Value(row.Id), row.Finger);
        EXPECT_EQ(palm.Value(row.Id), row.Palm);
    }
}

TEST(FingerExtractorParameters, EngineGroupsListTheirRowsInOrderWithDefaults) {
    Extractor e;
    std::vector<KUInt16> mainIds, lightIds;
    for (const EngineRow &row : kEngineRows) {
        // Runs the same checks for the main half and then the light half of a row. The binding
        // copies each tuple, but ids is a pointer, so push_back still reaches the outer vectors.
        for (auto [id, value, ids] : {std::tuple{row.MainId, row.MainDefault, &mainIds},
                                      std::tuple{row.LightId, row.LightDefault, &lightIds}}) {
            if (!id) continue;
            SCOPED_TRACE(id);
            ids->push_back(id);
            EXPECT_EQ(NameOf(e.Get(), id), row.Name);
            KParameterType type = 0;
            EXPECT_EQ(KObjectGetParameterW(e.Get(), K_PARAMETER_ID(kpcType, 0, id), &type), 0);
            EXPECT_EQ(type, row.Type);
            EXPECT_EQ(e.Value(id), value);
        }
    }
    // The table has 66 rows: one has no main id, which leaves 65, and nine have no light id, which
    // leaves 57. Adding a row means changing these numbers too.
    EXPECT_EQ(mainIds.size(), 65u);
    EXPECT_EQ(lightIds.size(), 57u);
    // Comparing whole vectors checks order as well as content, and also catches a row that the
    // object lists but the table lacks.
    EXPECT_EQ(ChildIds(e.Get(), KFEP_PARAMS), mainIds);
    EXPECT_EQ(ChildIds(e.Get(), KFEP_LIGHT_PARAMS), lightIds);
}

TEST(FingerExtractorParameters, RangesAreEnforcedAndLeaveTheOldValue) {
    const std::wstring countRange = L"Value pValue points to is out of range";
    // Palm matters because some limits depend on the kind of object: a MaxCoreCount of 16 is
    // refused by a finger extractor and accepted by a palm one, which refuses 256. The last three
    // cases expect -10 instead of -12, so not every refused value is reported as a range failure.
    struct Case {
        bool Palm;
        KUInt16 Id;
        KInt64 Value;
        KResult Expected;
    } cases[] = {
        {false, KFEP_MAX_CORE_COUNT, 16, -12},      {true, KFEP_MAX_CORE_COUNT, 16, 0},
        {false, KFEP_MAX_CORE_COUNT, 256, -12},     {true, KFEP_MAX_CORE_COUNT, 256, -12},
        {false, KFEP_MAX_DELTA_COUNT, -1, -12},     {true, KFEP_MAX_DOUBLE_CORE_COUNT, 255, 0},
        {false, KFEP_MIN_MINUTIA_COUNT, 256, -12},  {true, KFEP_MIN_MINUTIA_COUNT, 256, 0},
        {true, KFEP_MAX_MINUTIA_COUNT, 65536, -12}, {false, KFEP_GENERALIZATION_MIN_MINUTIA_COUNT, 255, 0},
        {false, KFEP_GENERALIZATION_MAXIMAL_ROTATION, 129, -12},
        {false, KFEP_GENERALIZATION_MAXIMAL_ROTATION, 128, 0},
        {false, 11402, 0, -12},                     {false, 21402, 0, -12},
        {false, 11402, 2147483647, 0},              {false, 21402, 2147483647, 0},
        {false, 10213, 101, -12},                   {false, 20213, 100, 0},
        {false, 10911, 8, -12},                     {false, 10912, 7, 0},
        {false, 10401, -1, -12},                    {false, KFEP_MAX_CROPPED_WIDTH, -1, -12},
        {false, KFEP_TEMPLATE_SIZE, 100, -10},      {false, KFEP_MODE, 5, -10},
        {false, KFEP_EXTRACTED_RIDGE_COUNTS, 3, -10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Id);
        // A fresh object for each case, so that before is the default and an accepted value cannot
        // affect a later case.
        Extractor e(c.Palm);
        const KInt64 before = e.Value(c.Id);
        const KResult r = e.Set(c.Id, c.Value);
        EXPECT_EQ(r, c.Expected);
        // An accepted value must read back and a refused one must change nothing. For a finger
        // MaxCoreCount, before is 15, setting 16 gives -12, and the row still reads 15.
        EXPECT_EQ(e.Value(c.Id), c.Expected == 0 ? c.Value : before);
        // The message text is compared for two of the rows only; the other refusals are checked by
        // their code alone.
        if (c.Expected == -12 && (c.Id == KFEP_MAX_CORE_COUNT || c.Id == KFEP_MIN_MINUTIA_COUNT)) {
            EXPECT_TRUE(IsFailure(r, -12, countRange));
        }
    }
}

TEST(FingerExtractorParameters, BoundsReportedByTheRows) {
    // An open-ended row reports its minimum and no maximum.
    struct Case {
        KUInt16 Id;
        KInt32 Min;
        bool HasMax;
        KInt32 Max;
    } cases[] = {
        {11402, 1, false, 0}, {21402, 1, false, 0}, {11401, 0, false, 0}, {10911, 0, true, 7},
    };
    Extractor e;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Id);
        // The starting values differ from what an open-ended row should report, so a call that
        // succeeds without writing is noticed. The same goes for min and max, as no case expects
        // -1.
        KBool hasMin = KFalse, hasMax = KTrue;
        KInt32 min = -1, max = -1;
        EXPECT_EQ(KObjectGetParameterW(e.Get(), K_PARAMETER_ID(kpcHasMinValue, 0, c.Id), &hasMin), 0);
        EXPECT_EQ(KObjectGetParameterW(e.Get(), K_PARAMETER_ID(kpcMinValue, 0, c.Id), &min), 0);
        EXPECT_EQ(KObjectGetParameterW(e.Get(), K_PARAMETER_ID(kpcHasMaxValue, 0, c.Id), &hasMax), 0);
        EXPECT_TRUE(hasMin);
        EXPECT_EQ(min, c.Min);
        EXPECT_EQ(hasMax != KFalse, c.HasMax);
        // The maximum is requested only where the row says it has one; Max in the other cases is a
        // filler that is never compared. The limit 7 of row 10911 agrees with the range test,
        // where 8 is refused.
        if (c.HasMax) {
            EXPECT_EQ(KObjectGetParameterW(e.Get(), K_PARAMETER_ID(kpcMaxValue, 0, c.Id), &max), 0);
            EXPECT_EQ(max, c.Max);
        }
    }
}

// A write to a blocked row reports success, so the result of Set alone does not show that the
// value took effect; it has to be read back.
TEST(FingerExtractorParameters, PalmBlockedRowsReadZeroUntilEnabled) {
    Extractor palm(true), finger;
    for (KUInt16 id : {KFEP_EXTRACT_SINGULAR_POINTS, KFEP_USE_QUALITY, KFEP_USE_SUB_RECORD_QUALITIES}) {
        // Each kind is given the opposite of its default, 1 for palm and 0 for finger. The palm
        // row staying at 0 therefore shows the block, and the finger row reaching 0 shows a real
        // change.
        EXPECT_EQ(palm.Set(id, 1), 0);
        EXPECT_EQ(palm.Value(id), 0) << id;
        EXPECT_EQ(finger.Set(id, 0), 0);
        EXPECT_EQ(finger.Value(id), 0) << id;
    }
    EXPECT_EQ(palm.Set(KFEP_TEMPLATE_SIZE, 64), 0);
    EXPECT_EQ(palm.Value(KFEP_TEMPLATE_SIZE), 0);
    // Both rows checked below are written again after this call, so the test does not settle
    // whether a value written while blocked is kept and appears later.
    EXPECT_EQ(palm.Set(KFEP_ENABLE_BLOCKED_PARAMS, 1), 0);
    EXPECT_EQ(palm.Set(KFEP_EXTRACT_SINGULAR_POINTS, 1), 0);
    EXPECT_EQ(palm.Value(KFEP_EXTRACT_SINGULAR_POINTS), 1);
    EXPECT_EQ(palm.Set(KFEP_TEMPLATE_SIZE, 64), 0);
    EXPECT_EQ(palm.Value(KFEP_TEMPLATE_SIZE), 64);
}

TEST(FingerExtractorParameters, ModeSetsScannerValuesAndKeepsResetOnlyRows) {
    Extractor e;
    // These four rows are moved off their defaults before Mode is written, to separate two groups:
    // CropMaxVariance and 10701 go back to 50 and 3 when the mode changes, while 11306 and 28000
    // keep the 0 set here.
    ASSERT_EQ(e.Set(KFEP_CROP_MAX_VARIANCE, 80), 0);
    ASSERT_EQ(e.Set(10701, 9), 0);
    ASSERT_EQ(e.Set(11306, 0), 0);  // UseBranchHeuristics
    ASSERT_EQ(e.Set(28000, 0), 0);  // light RidgeCountsPWA
    ASSERT_EQ(e.Set(KFEP_MODE, 300), 0);
    EXPECT_EQ(e.Value(KFEP_MODE), 300);
    EXPECT_EQ(e.Value(KFEP_CROP_MAX_VARIANCE), 50);
    EXPECT_EQ(e.Value(10701), 3);
    // From here the values belong to mode 300 and differ from the table: 10711 goes from 130 to
    // 102, 10712 from 115 to 92, 10502 from 70 to 50 and 10512 from 60 to 80.
    EXPECT_EQ(e.Value(10711), 102);
    EXPECT_EQ(e.Value(10712), 92);
    EXPECT_EQ(e.Value(10502), 50);
    EXPECT_EQ(e.Value(10512), 80);
    EXPECT_EQ(e.Value(11306), 0);
    EXPECT_EQ(e.Value(28000), 0);

    // Every scanner-dependent entry, and General again restores the table.
    struct Case {
        KUInt32 Mode;
        KUInt16 Id;
        KInt64 Value;
    } cases[] = {
        {100, 10210, 1},   {100, 20210, 1},  {100, 20501, 8},   {100, 20502, 80},  {100, 20801, 8},
        {200, 10502, 50},  {600, 10502, 60}, {1000, 10502, 60}, {800, 10502, 40},  {810, 10502, 40},
        {1100, 10502, 40}, {201, 10512, 70}, {500, 10512, 70},  {600, 10512, 70},  {400, 10512, 30},
        {800, 10512, 40},  {810, 10512, 40}, {1100, 10512, 50}, {400, 10711, 145}, {700, 10711, 147},
        {700, 10712, 126}, {201, 20502, 60}, {1100, 20502, 60}, {810, 20502, 40},  {1000, 20502, 50},
        {810, 20512, 40},  {1000, 20512, 60}, {1100, 20512, 80}, {401, 10512, 60},  {2100, 20502, 70},
    };
    // One object goes through all the modes, so each change must also clear what the previous mode
    // left. Mode 1100 sets 10512 to 50, and 401 right after it must bring the row back to its
    // default of 60.
    for (const Case &c : cases) {
        ASSERT_EQ(e.Set(KFEP_MODE, c.Mode), 0);
        EXPECT_EQ(e.Value(c.Id), c.Value) << c.Mode << " " << c.Id;
    }
    ASSERT_EQ(e.Set(KFEP_MODE, 0), 0);
    for (const EngineRow &row : kEngineRows) {
        // 11306 is left out here, and 28000 below, because both still hold the 0 written at the
        // start while the table lists 1; a mode change does not restore them.
        if (row.MainId && row.MainId != 11306) {
            EXPECT_EQ(e.Value(row.MainId), row.MainDefault) << row.MainId;
        }
        if (row.LightId && row.LightId != 28000) {
            EXPECT_EQ(e.Value(row.LightId), row.LightDefault) << row.LightId;
        }
    }
}

TEST(FingerExtractorParameters, ModeStandardValuesListTheScanners) {
    Extractor e;
    KInt32 count = 0;
    ASSERT_EQ(KObjectGetParameterW(e.Get(), K_PARAMETER_ID(kpcStandardValueCount, 0, KFEP_MODE), &count), 0);
    // Standard values are indexed from 0, so 25 below is the last one; a wrong count ends the test
    // before that index is used.
    ASSERT_EQ(count, 26);
    KUInt32 value = 0;
    KWChar name[64] = {};
    ASSERT_GE(KObjectGetParameterW(e.Get(), K_PARAMETER_ID(kpcStandardValue, 4, KFEP_MODE), &value), 0);
    EXPECT_EQ(value, 300u);
    ASSERT_GT(KObjectGetParameterW(e.Get(), K_PARAMETER_ID(kpcStandardValueName, 4, KFEP_MODE), name), 0);
    EXPECT_EQ(std::wstring(name), L"Keytronic SecureDesktop");
    ASSERT_GE(KObjectGetParameterW(e.Get(), K_PARAMETER_ID(kpcStandardValue, 25, KFEP_MODE), &value), 0);
    EXPECT_EQ(value, 2100u);
    ASSERT_GT(KObjectGetParameterW(e.Get(), K_PARAMETER_ID(kpcStandardValueName, 1, KFEP_MODE), name), 0);
    EXPECT_EQ(std::wstring(name), L"DigitalPersona U.are.U");
    // Another row with named values, which shows that the names belong to the row asked for: index
    // 4 gives a scanner name for Mode and a neighbour setting here.
    ASSERT_GT(KObjectGetParameterW(e.Get(), K_PARAMETER_ID(kpcStandardValueName, 4, KFEP_EXTRACTED_RIDGE_COUNTS),
                                   name),
              0);
    EXPECT_EQ(std::wstring(name), L"EightNeighborsWithIndexes");
}

TEST(FingerExtractorParameters, ResetRestoresDefaultsOfItsKind) {
    Extractor palm(true);
    ASSERT_EQ(palm.Set(KFEP_MIN_MINUTIA_COUNT, 5), 0);
    ASSERT_EQ(palm.Set(KFEP_QUALITY_THRESHOLD, 7), 0);
    ASSERT_EQ(palm.Set(KFEP_MODE, 100), 0);
    // Set to 0 because a mode change leaves this row alone; reading 1 at the end shows that a
    // reset covers more than writing Mode 0 would.
    ASSERT_EQ(palm.Set(11306, 0), 0);
    ASSERT_EQ(KObjectResetParameters(palm.Get()), 0);
    // Must be the palm default 100, not the finger default 10. MaxMinutiaCount and TemplateSize
    // were not changed above and are read to show that the reset does not bring in finger values
    // for them.
    EXPECT_EQ(palm.Value(KFEP_MIN_MINUTIA_COUNT), 100);
    EXPECT_EQ(palm.Value(KFEP_MAX_MINUTIA_COUNT), 65535);
    EXPECT_EQ(palm.Value(KFEP_TEMPLATE_SIZE), 0);
    EXPECT_EQ(palm.Value(KFEP_QUALITY_THRESHOLD), 0);
    EXPECT_EQ(palm.Value(KFEP_MODE), 0);
    // Mode 100 had raised this row to 1, so the reset must undo the values a mode brought along as
    // well as Mode itself.
    EXPECT_EQ(palm.Value(10210), 0);
    EXPECT_EQ(palm.Value(11306), 1);
}

TEST(FingerExtractorParameters, CopyBetweenKindsIsRefusedAndWithinAKindCopiesEverything) {
    Extractor finger, palm(true), other;
    // Mode has to be written before 10701, since changing the mode puts that row back to its
    // default and would wipe out the 9.
    ASSERT_EQ(finger.Set(KFEP_MODE, 300), 0);
    ASSERT_EQ(finger.Set(KFEP_MAX_CORE_COUNT, 3), 0);
    ASSERT_EQ(finger.Set(KFEP_EXTRACT_SINGULAR_POINTS, 0), 0);
    ASSERT_EQ(finger.Set(10701, 9), 0);
    ASSERT_EQ(finger.Set(KFEP_CROP, 0), 0);
    // The destination is the first argument. The reads after it check that a refused copy leaves
    // the palm object at its own defaults; the source values differ from them, so a partly done
    // copy would show.
    EXPECT_TRUE(IsFailure(KObjectCopyParameters(palm.Get(), finger.Get()), -10,
                          L"Both hDstExtractor and hSrcExtractor are either not both palm nor both non-palm"));
    EXPECT_EQ(palm.Value(KFEP_MODE), 0);
    EXPECT_EQ(palm.Value(KFEP_MAX_CORE_COUNT), 255);
    EXPECT_EQ(palm.Value(10701), 3);
    EXPECT_EQ(palm.Value(KFEP_CROP), 1);

    ASSERT_EQ(KObjectCopyParameters(other.Get(), finger.Get()), 0);
    EXPECT_EQ(other.Value(KFEP_MODE), 300);
    // This row was never written directly; 102 came from mode 300 in the source.
    EXPECT_EQ(other.Value(10711), 102);
    EXPECT_EQ(other.Value(KFEP_MAX_CORE_COUNT), 3);
    EXPECT_EQ(other.Value(KFEP_EXTRACT_SINGULAR_POINTS), 0);
    // Shows that row values are copied and not just the mode applied again, which would have given
    // 3.
    EXPECT_EQ(other.Value(10701), 9);
    EXPECT_EQ(other.Value(KFEP_CROP), 0);
}

TEST(FingerExtractorObject, CreationChecksAndPalmFlag) {
    EXPECT_TRUE(IsFailure(KFExtractorCreateEx(KFalse, nullptr), -11, L"pHExtractor is NULL", L"pHExtractor"));
    HKObject h = nullptr;
    // Any non-zero flag makes a palm object, and the value comes back as given, 7 and not KTrue.
    // Callers should therefore test the result for non-zero instead of comparing it with KTrue.
    ASSERT_EQ(KFExtractorCreateEx(7, &h), 0);
    KBool palm = 0;
    EXPECT_EQ(KFExtractorIsPalm(h, &palm), 0);
    EXPECT_EQ(palm, 7);
    EXPECT_TRUE(IsFailure(KFExtractorIsPalm(h, nullptr), -11, L"pValue is NULL", L"pValue"));
    EXPECT_TRUE(IsFailure(KFExtractorIsPalm(nullptr, &palm), -11, L"hExtractor is NULL", L"hExtractor"));
    KObjectFree(h);

    ASSERT_EQ(KFExtractorCreate(&h), 0);
    EXPECT_EQ(KFExtractorIsPalm(h, &palm), 0);
    // palm still held 7 from the first object, so 0 proves that the call wrote it.
    EXPECT_EQ(palm, 0);
    KObjectFree(h);

    // An object of another type.
    HKStream wrong = nullptr;
    // A live object of the wrong type must be refused with -10, whereas a null handle gives -11.
    // The stream is cast to the common handle type both for the check and for its release.
    ASSERT_EQ(KMemoryStreamCreateWithCapacity(16, &wrong), 0);
    EXPECT_TRUE(IsFailure(KFExtractorIsPalm(reinterpret_cast<HKObject>(wrong), &palm), -10,
                          L"hExtractor type is not the one that is expected", L"hExtractor"));
    KObjectFree(reinterpret_cast<HKObject>(wrong));
}

TEST(FingerExtractorObject, CreationFailuresLeaveNoObject) {
    // The helper is given the creation call, a check that a created handle is not null, and the
    // release. The object is released with KObjectFree, as in the Extractor destructor.
    ktest::ForEachAllocationFailureOut<HKObject>(
        [](HKObject *out) { return KFExtractorCreate(out); },
        [](HKObject h) { EXPECT_NE(h, nullptr); }, [](HKObject h) { KObjectFree(h); });
}

}  // namespace

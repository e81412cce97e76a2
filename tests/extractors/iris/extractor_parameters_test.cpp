// The iris extractor object: creation, its parameter table read and written
// through the Core parameter functions (defaults, names, types, ranges, the
// order of the boundary pairs), reset and copy, and the library information.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KEExtractor.h"
#include "KExtractors.h"
#include "last_error.hpp"

using ktest::IsFailure;

namespace {

// Owns one extractor handle for a test's lifetime: the constructor creates it and the destructor
// frees it, so each test starts from the library's defaults. Integer and boolean values go through
// this wrapper, while other types and parameter descriptions are read straight from its handle.
// The helpers below build their ids with K_PARAMETER_ID, which combines a description code, an
// index and a parameter id; a bare id addresses the value itself. The tests compare both against
// fixed tables and then check how writes, reset and copy change them.
class Extractor {
public:
    Extractor() { EXPECT_EQ(KEExtractorCreate(&handle_), 0); }
    ~Extractor() { KObjectFree(handle_); }
    HKObject Get() const { return handle_; }

    // Reads through a KInt32 buffer, so it serves only the integer and boolean parameters. 10012
    // (single) and 10201 (byte) need a variable of their own type. The start value -12345 matches
    // no expected value, so an output left unwritten shows up in the caller's comparison.
    KInt32 Int(KParameterId id) const {
        KInt32 value = -12345;
        EXPECT_EQ(KObjectGetParameterW(handle_, id, &value), 0) << id;
        return value;
    }
    // Hands back the raw result instead of expecting success, because several tests need to
    // inspect a refusal.
    KResult SetInt(KParameterId id, KInt32 value) { return KObjectSetParameterW(handle_, id, &value); }

private:
    HKObject handle_ = nullptr;
};

std::wstring NameOf(HKObject h, KUInt16 id) {
    KWChar name[64] = {};
    // A successful name read gives a positive result, unlike the other reads here, which give 0.
    // Checking for 0 would fail on every name.
    EXPECT_GT(KObjectGetParameterW(h, K_PARAMETER_ID(kpcName, 0, id), name), 0) << id;
    return name;
}

KParameterType TypeOf(HKObject h, KUInt16 id) {
    KParameterType type = 0xFFFF;
    EXPECT_EQ(KObjectGetParameterW(h, K_PARAMETER_ID(kpcType, 0, id), &type), 0) << id;
    return type;
}

// Asks the group for its child count, then for each child id by passing i as the middle argument
// of K_PARAMETER_ID. The ids keep the order the table reports, which lets the caller check order
// as well as content. A count of 0 gives an empty list.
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

TEST(ExtractorParameters, TableListsGroupsAndParametersInOrderWithNamesAndTypes) {
    Extractor e;
    // Group 0 is the root: its children are the three groups, whose own children are read next.
    EXPECT_EQ(ChildIds(e.Get(), 0), (std::vector<KUInt16>{10000, 10100, 10200}));
    // The order is the table's, not numeric: 10011 and 10012 come right after 10005, and 10010
    // stands between 10006 and 10007. Sorting this list would break the comparison.
    EXPECT_EQ(ChildIds(e.Get(), 10000), (std::vector<KUInt16>{10001, 10002, 10003, 10004, 10005, 10011, 10012, 10006,
                                                               10010, 10007, 10008, 10009}));
    EXPECT_EQ(ChildIds(e.Get(), 10100), (std::vector<KUInt16>{10101, 10102}));
    EXPECT_EQ(ChildIds(e.Get(), 10200), (std::vector<KUInt16>{10201}));

    struct Row {
        KUInt16 id;
        const wchar_t *name;
        KParameterType type;
    };
    // Names are not unique: groups 10100 and 10200 are both "Extract", so rows are told apart by
    // id.
    const Row rows[] = {
        {10000, L"Segment", kptNone},
        {10001, L"Deinterlace", kptBool},
        {10002, L"InnerBoundaryFrom", kptInt32},
        {10003, L"InnerBoundaryTo", kptInt32},
        {10004, L"OuterBoundaryFrom", kptInt32},
        {10005, L"OuterBoundaryTo", kptInt32},
        {10011, L"PreciseInnerBoundary", kptBool},
        {10012, L"PibLeavePercent", kptSingle},
        {10006, L"UseSnakes", kptBool},
        {10010, L"UseEyelids", kptBool},
        {10007, L"Circle0", kptInt32},
        {10008, L"Circle1", kptInt32},
        {10009, L"Circle2", kptInt32},
        {10100, L"Extract", kptNone},
        {10101, L"Width", kptInt32},
        {10102, L"Height", kptInt32},
        {10200, L"Extract", kptNone},
        {10201, L"Threshold", kptByte},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(NameOf(e.Get(), row.id), row.name) << row.id;
        EXPECT_EQ(TypeOf(e.Get(), row.id), row.type) << row.id;
        // Groups carry no value, so the three flags are checked on parameters only.
        if (row.type == kptNone) continue;
        for (KParameterCode code : {kpcIsStatic, kpcIsReadOnly, kpcHasStandardValues}) {
            // Starts at a value other than KFalse, so a call that reports success without writing
            // the flag still fails the test.
            KBool flag = 7;
            EXPECT_EQ(KObjectGetParameterW(e.Get(), K_PARAMETER_ID(code, 0, row.id), &flag), 0);
            EXPECT_EQ(flag, KFalse) << row.id << " code " << code;
        }
    }
}

TEST(ExtractorParameters, RangesOfTheBoundariesAndTheStripSize) {
    Extractor e;
    struct Range {
        KUInt16 id;
        KInt32 min, max;
    };
    for (const Range &r : {Range{10002, 10, 256}, Range{10003, 10, 256}, Range{10004, 10, 256},
                           Range{10005, 10, 256}, Range{10101, 64, 1024}, Range{10102, 64, 1024}}) {
        KInt32 min = 0, max = 0;
        EXPECT_EQ(KObjectGetParameterW(e.Get(), K_PARAMETER_ID(kpcMinValue, 0, r.id), &min), 0);
        EXPECT_EQ(KObjectGetParameterW(e.Get(), K_PARAMETER_ID(kpcMaxValue, 0, r.id), &max), 0);
        EXPECT_EQ(min, r.min) << r.id;
        EXPECT_EQ(max, r.max) << r.id;
    }
    // The remaining parameters report no minimum at all, the byte 10201 included.
    for (KUInt16 id : {10001, 10011, 10012, 10006, 10010, 10007, 10008, 10009, 10201}) {
        KBool has = 7;
        EXPECT_EQ(KObjectGetParameterW(e.Get(), K_PARAMETER_ID(kpcHasMinValue, 0, id), &has), 0);
        EXPECT_EQ(has, KFalse) << id;
    }
}

TEST(ExtractorParameters, FreshExtractorHoldsTheDefaults) {
    Extractor e;
    struct Default {
        KUInt16 id;
        KInt32 value;
    };
    for (const Default &d : {Default{10001, 1}, Default{10002, 20}, Default{10003, 80}, Default{10004, 70},
                             Default{10005, 145}, Default{10011, 1}, Default{10006, 1}, Default{10010, 0},
                             Default{10007, -1}, Default{10008, -1}, Default{10009, -1}, Default{10101, 256},
                             Default{10102, 32}})
        EXPECT_EQ(e.Int(d.id), d.value) << d.id;
    KSingle pib = 0;
    EXPECT_EQ(KObjectGetParameterW(e.Get(), 10012, &pib), 0);
    // Compares the bit pattern rather than a decimal, so even a difference in the last bit fails.
    // The expected bits are the float nearest to 0.33.
    KUInt32 bits;
    std::memcpy(&bits, &pib, sizeof bits);
    EXPECT_EQ(bits, 0x3EA8F5C3u);
    KUInt8 threshold = 9;
    EXPECT_EQ(KObjectGetParameterW(e.Get(), 10201, &threshold), 0);
    EXPECT_EQ(threshold, 0);
}

TEST(ExtractorParameters, BoundaryPairsKeepFromAtMostTo) {
    struct Step {
        KUInt16 id;
        KInt32 value;
        // Compared only with 0: any other number marks a step that must be refused, and the loop
        // then checks the error code and message itself.
        KResult result;
    };
    // Each scenario starts from a fresh extractor; after it the four radii read `after`.
    struct Scenario {
        std::vector<Step> steps;
        KInt32 after[4];
    };
    // Equality is allowed and the order of writes matters. With the defaults 20 and 80, setting
    // 10002 to 90 is refused since 90 > 80, and 20 stays. Raising 10003 to 100 first lets the same
    // 90 through. From the other end, 10003 may drop to 20 but not to 19.
    const Scenario scenarios[] = {
        {{{10002, 90, -12}}, {20, 80, 70, 145}},
        {{{10003, 100, 0}, {10002, 90, 0}}, {90, 100, 70, 145}},
        {{{10002, 80, 0}}, {80, 80, 70, 145}},
        {{{10003, 19, -12}, {10003, 20, 0}}, {20, 20, 70, 145}},
        {{{10004, 146, -12}, {10004, 145, 0}}, {20, 80, 145, 145}},
        {{{10005, 69, -12}, {10005, 70, 0}}, {20, 80, 70, 70}},
        // The inner and outer pairs are independent of each other.
        {{{10002, 10, 0}, {10003, 256, 0}, {10004, 10, 0}, {10005, 10, 0}}, {10, 256, 10, 10}},
    };
    for (const Scenario &scenario : scenarios) {
        Extractor e;
        for (const Step &step : scenario.steps) {
            const KResult result = e.SetInt(step.id, step.value);
            if (step.result == 0)
                EXPECT_EQ(result, 0) << step.id << " = " << step.value;
            else
                EXPECT_TRUE(IsFailure(result, KE_ArgumentOutOfRange, L"Argument is out of range"))
                    << step.id << " = " << step.value;
        }
        // The four radii have consecutive ids, 10002 to 10005, so the index picks both the
        // parameter and its expected value.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(e.Int(KUInt16(10002 + i)), scenario.after[i]) << 10002 + i;
    }
}

// The message tells which check refused a value. Range failures speak of pValue, while a broken
// pair gives "Argument is out of range". Both 300 for 10005 and 9 for 10002 would satisfy the pair
// order (300 >= 70, 9 <= 80), so only the range can refuse them.
TEST(ExtractorParameters, ValuesOutsideTheRangesAreRefusedByTheEngine) {
    Extractor e;
    EXPECT_TRUE(IsFailure(e.SetInt(10005, 300), KE_ArgumentOutOfRange,
                          L"Value pValue points to is greater than maximal parameter value"));
    EXPECT_TRUE(IsFailure(e.SetInt(10002, 9), KE_ArgumentOutOfRange,
                          L"Value pValue points to is less than minimal parameter value"));
    // Height's default lies below its range: only creation and reset give it.
    EXPECT_TRUE(IsFailure(e.SetInt(10102, 32), KE_ArgumentOutOfRange,
                          L"Value pValue points to is less than minimal parameter value"));
    EXPECT_TRUE(IsFailure(e.SetInt(10101, 1025), KE_ArgumentOutOfRange,
                          L"Value pValue points to is greater than maximal parameter value"));
    // A refused write leaves the earlier value in place.
    EXPECT_EQ(e.Int(10005), 145);
    EXPECT_EQ(e.Int(10102), 32);
    EXPECT_EQ(e.SetInt(10102, 64), 0);
    EXPECT_EQ(e.Int(10102), 64);
}

TEST(ExtractorParameters, UnreadParametersAreKeptAndTheRestStayAlone) {
    Extractor e;
    const KUInt8 threshold = 7;
    EXPECT_EQ(KObjectSetParameterW(e.Get(), 10201, &threshold), 0);
    KUInt8 read = 0;
    EXPECT_EQ(KObjectGetParameterW(e.Get(), 10201, &read), 0);
    EXPECT_EQ(read, 7);
    EXPECT_EQ(e.Int(10101), 256);
    EXPECT_EQ(e.Int(10102), 32);
    EXPECT_EQ(e.SetInt(10010, 1), 0);
    EXPECT_EQ(e.Int(10010), 1);
    // 0.25 is exact in binary, so the value read back can be compared for plain equality.
    const KSingle pib = 0.25f;
    EXPECT_EQ(KObjectSetParameterW(e.Get(), 10012, &pib), 0);
    KSingle pibRead = 0;
    EXPECT_EQ(KObjectGetParameterW(e.Get(), 10012, &pibRead), 0);
    EXPECT_EQ(pibRead, 0.25f);
}

TEST(ExtractorParameters, ResetRestoresDefaultsWhateverTheCurrentOrder) {
    Extractor e;
    // Bring both pairs below the defaults' other end: a reset through the
    // order rules would refuse the defaults.
    ASSERT_EQ(e.SetInt(10002, 10), 0);
    ASSERT_EQ(e.SetInt(10003, 15), 0);
    ASSERT_EQ(e.SetInt(10004, 10), 0);
    ASSERT_EQ(e.SetInt(10005, 12), 0);
    ASSERT_EQ(e.SetInt(10102, 100), 0);
    ASSERT_EQ(e.SetInt(10007, 5), 0);
    const KUInt8 threshold = 3;
    ASSERT_EQ(KObjectSetParameterW(e.Get(), 10201, &threshold), 0);
    // Written one at a time under the pair rule, the default 20 for 10002 would meet an upper end
    // of 15 and fail, as would 70 for 10004 against 12. The default 32 for 10102 also lies under
    // the minimum of 64, so an ordinary set could not restore it.
    EXPECT_EQ(KObjectResetParameters(e.Get()), 0);
    for (auto [id, value] : {std::pair<KUInt16, KInt32>{10002, 20}, {10003, 80}, {10004, 70}, {10005, 145},
                             {10102, 32}, {10007, -1}})
        EXPECT_EQ(e.Int(id), value) << id;
    KUInt8 read = 9;
    EXPECT_EQ(KObjectGetParameterW(e.Get(), 10201, &read), 0);
    EXPECT_EQ(read, 0);
    // The type alone: accepted, nothing to reset.
    EXPECT_EQ(KTypeResetParameters(KEExtractorTypeOf(), nullptr), 0);
}

TEST(ExtractorParameters, CopyTakesEveryValueIncludingTheBoundaries) {
    Extractor source, target;
    // Here the upper ends go first: 100 for 10002 would be refused against the default 80, and 150
    // for 10004 against 145.
    ASSERT_EQ(source.SetInt(10003, 120), 0);
    ASSERT_EQ(source.SetInt(10002, 100), 0);
    ASSERT_EQ(source.SetInt(10005, 200), 0);
    ASSERT_EQ(source.SetInt(10004, 150), 0);
    ASSERT_EQ(source.SetInt(10101, 512), 0);
    ASSERT_EQ(source.SetInt(10006, 0), 0);
    ASSERT_EQ(source.SetInt(10009, 33), 0);
    // The target still holds its defaults, so copying 10002 = 100 before 10003 = 120 under the
    // pair rule would fail against 80. The copy must succeed whatever order the values are taken
    // in.
    EXPECT_EQ(KObjectCopyParameters(target.Get(), source.Get()), 0);
    for (KUInt16 id : {10002, 10003, 10004, 10005, 10101, 10006, 10009})
        EXPECT_EQ(target.Int(id), source.Int(id)) << id;
}

TEST(ExtractorParameters, CreateRefusesANullOutPointerAsInvalid) {
    // The code expected here is KE_Argument, whereas the library information call reports a null
    // pointer as KE_ArgumentNull. Callers can tell the two apart, so the codes are not
    // interchangeable.
    EXPECT_TRUE(IsFailure(KEExtractorCreate(nullptr), KE_Argument, L"pHExtractor is invalid", L"pHExtractor"));
    Extractor e;
    HKType type = nullptr;
    ASSERT_EQ(KObjectGetType(e.Get(), &type), 0);
    EXPECT_EQ(type, KEExtractorTypeOf());
    KWChar name[32] = {};
    // The result is the name's length without the terminator: "KEExtractor" has 11 characters.
    EXPECT_EQ(KTypeGetNameW(KEExtractorTypeOf(), name), 11);
    EXPECT_EQ(std::wstring(name), L"KEExtractor");
    HKType base = nullptr;
    ASSERT_EQ(KTypeGetBaseType(KEExtractorTypeOf(), &base), 0);
    EXPECT_EQ(base, KObjectTypeOf());
}

TEST(ExtractorParameters, LibraryInformation) {
    KLibraryInfoW_ wide;
    ASSERT_EQ(KExtractorsGetInfoW(&wide), 0);
    EXPECT_EQ(std::wstring(wide.Title), L"Vantorix Biometric Template Extractors 3.1");
    EXPECT_EQ(std::wstring(wide.Product), L"Vantorix Biometrics");
    EXPECT_EQ(std::wstring(wide.Company), L"Vantorix");
    EXPECT_EQ(wide.VersionMajor, 3);
    EXPECT_EQ(wide.VersionMinor, 1);
    EXPECT_EQ(wide.VersionBuild, 2);
    EXPECT_EQ(wide.VersionRevision, 2);
    KLibraryInfoA narrow;
    ASSERT_EQ(KExtractorsGetInfoA(&narrow), 0);
    EXPECT_STREQ(narrow.Title, "Vantorix Biometric Template Extractors 3.1");
    EXPECT_TRUE(IsFailure(KExtractorsGetInfoW(nullptr), KE_ArgumentNull, L"pInfo is NULL", L"pInfo"));
}

}  // namespace

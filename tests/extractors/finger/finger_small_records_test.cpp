// Small and light records derived from a large record of a real print.
#include <gtest/gtest.h>

#include <vector>

#include "KFExtractor.h"
#include "fault_injection.hpp"
#include "finger_print_images.hpp"
#include "last_error.hpp"

using namespace fingertest;

namespace {

// Copies the Count items out of the list, so that two records can be compared as plain vectors; a
// count of zero gives an empty vector.
std::vector<KFMinutia> MinutiaeOf(const KFSubRecord &s) {
    return std::vector<KFMinutia>(K_LIST_ITEMS(s.Minutiae, KFMinutia), K_LIST_ITEMS(s.Minutiae, KFMinutia) + s.Minutiae.Count);
}

// Minutiae must agree in X, Y, Angle and Type and stand in the same order. Other data of the
// sub-records, such as their quality, is not looked at, so tests that care about it check it
// themselves.
bool SameMinutiae(const KFSubRecord &a, const KFSubRecord &b) {
    const std::vector<KFMinutia> x = MinutiaeOf(a), y = MinutiaeOf(b);
    // The loop below indexes both vectors by the size of the first, so lists of unequal length
    // have to leave here.
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
        if (x[i].X != y[i].X || x[i].Y != y[i].Y || x[i].Angle != y[i].Angle || x[i].Type != y[i].Type) return false;
    return true;
}

// A large record of the middle of the card's rolled right thumb.
class LargeRecord : public ::testing::Test {
protected:
    // Runs once for the whole suite, and the tests then share the one extracted record. A test
    // must not change it; one that needs a different record clones it first.
    static void SetUpTestSuite() {
        Handle thumb = LoadPrintImage(RolledPath(1));
        const std::vector<KByte> all = PixelsOf(thumb.h);
        std::vector<KByte> part;
        // Cuts columns 200 to 599 of rows 150 to 549, which gives the 400 x 400 pixels passed to
        // GrayImage. The row step of 804 is the print's width; the first row starts at byte 150 *
        // 804 + 200 = 120800.
        for (int y = 150; y < 550; ++y) part.insert(part.end(), all.begin() + y * 804 + 200, all.begin() + y * 804 + 600);
        Handle image = GrayImage(400, 400, 500, part);
        Handle e = NewExtractor();
        NoRating(e.h);
        KExtractionStatus status = 0;
        // Created before the assertions, so that the tear-down has the object to delete even when
        // one of them ends the set-up early.
        record_ = new Handle;
        ASSERT_EQ(KFExtractorExtract(e.h, image.h, 1, 0, &status, record_->Out()), 0);
        ASSERT_EQ(status, kesSucceeded);
        // 31 has the low five flag bits set. The refusal test cuts this to 7 on a clone and
        // expects the record to be no longer large.
        ASSERT_EQ(record_->Record()->SubRecordFlags, 31);
        // The later comparisons take light minutiae as their source; with empty lists they would
        // pass without proving anything.
        ASSERT_GT(record_->Record()->SubRecords[KFR_LIGHT_SUB_RECORD].Minutiae.Count, 5);
        ASSERT_GT(record_->Record()->SubRecords[KFR_LIGHT_INVERTED_SUB_RECORD].Minutiae.Count, 5);
        // A core, so that the points are seen to come along.
        KFCore core{200, 180, 30};
        ASSERT_EQ(KFRecordAddCore(record_->h, &core), 0);
    }
    static void TearDownTestSuite() { delete record_; }
    static Handle *record_;
};
Handle *LargeRecord::record_;

TEST_F(LargeRecord, SmallRecordTakesTheLightMinutiae) {
    const KFRecord &source = *record_->Record();
    Handle small;
    ASSERT_EQ(KFExtractorMakeSmallRecord(record_->h, small.Out()), 0);
    const KFRecord &r = *small.Record();
    // The light minutiae move into the main place of the new record: the source index is the light
    // sub-record, the target index the plain one.
    EXPECT_TRUE(SameMinutiae(r.SubRecords[KFR_SUB_RECORD], source.SubRecords[KFR_LIGHT_SUB_RECORD]));
    EXPECT_EQ(r.SubRecords[KFR_SUB_RECORD].Quality, source.SubRecords[KFR_LIGHT_SUB_RECORD].Quality);
    EXPECT_EQ(r.SubRecordFlags, 0);
    EXPECT_EQ(r.CbeffProductType, 0x0100);
    EXPECT_EQ(r.Width, source.Width);
    EXPECT_EQ(r.Position, source.Position);
    EXPECT_EQ(r.RidgeCountsType, source.RidgeCountsType);
    EXPECT_EQ(r.Cores.Count, source.Cores.Count);
    KBool isSmall = KFalse;
    ASSERT_EQ(KFExtractorIsSmallRecord(small.h, &isSmall), 0);
    EXPECT_EQ(isSmall, KTrue);
    // The variable still holds KTrue from the call before, so reading KFalse afterwards shows that
    // this call wrote its answer.
    ASSERT_EQ(KFExtractorIsSmallRecord(record_->h, &isSmall), 0);
    EXPECT_EQ(isSmall, KFalse);
    // It stores and reads back with its neighbours.
    KUInt32 size = 0;
    // Asks for the size first and allocates exactly that. The save then takes the same variable as
    // capacity and output, and validation uses the value it leaves there.
    ASSERT_EQ(KFRecordGetSize(small.h, 0, &size), 0);
    std::vector<KByte> bytes(size);
    ASSERT_EQ(KFRecordSaveToMemory(small.h, bytes.data(), size, 0, &size), 0);
    EXPECT_EQ(KFRecordValidate(bytes.data(), size), 0);
    // Any record is accepted; one without light minutiae gives none but keeps
    // the points.
    Handle again;
    // The small record has no light sub-records left, its flags being 0, so it serves as the
    // source without light minutiae.
    ASSERT_EQ(KFExtractorMakeSmallRecord(small.h, again.Out()), 0);
    EXPECT_EQ(again.Record()->SubRecords[KFR_SUB_RECORD].Minutiae.Count, 0);
    EXPECT_EQ(again.Record()->Cores.Count, source.Cores.Count);
}

TEST_F(LargeRecord, LightRecords) {
    const KFRecord &source = *record_->Record();
    // Runs the four combinations of leaving out the inverted minutiae and keeping the ridge
    // counts.
    for (KBool omit : {KFalse, KTrue})
        for (KBool ridges : {KFalse, KTrue}) {
            Handle light;
            ASSERT_EQ(KFExtractorMakeLightRecord(record_->h, omit, ridges, light.Out()), 0);
            const KFRecord &r = *light.Record();
            EXPECT_EQ(r.CbeffProductType, 0x0200);
            // Bit 0 stands for the inverted sub-record here: it is set exactly when omit is
            // KFalse, in step with the inverted count checked below.
            EXPECT_EQ(r.SubRecordFlags, omit ? 0 : 1);
            EXPECT_EQ(r.RidgeCountsType, ridges ? source.RidgeCountsType : 0);
            EXPECT_TRUE(SameMinutiae(r.SubRecords[KFR_SUB_RECORD], source.SubRecords[KFR_LIGHT_SUB_RECORD]));
            EXPECT_EQ(r.SubRecords[KFR_INVERTED_SUB_RECORD].Minutiae.Count,
                      omit ? 0 : source.SubRecords[KFR_LIGHT_INVERTED_SUB_RECORD].Minutiae.Count);
            EXPECT_EQ(r.Cores.Count, source.Cores.Count);
            // Covers the empty sub-records too, where both counts have to be 0.
            for (const KFSubRecord &s : r.SubRecords) EXPECT_EQ(s.MinutiaeNeighbors.Count, s.Minutiae.Count);
            KUInt32 size = 0;
            ASSERT_EQ(KFRecordGetSize(light.h, 0, &size), 0);
            std::vector<KByte> bytes(size);
            ASSERT_EQ(KFRecordSaveToMemory(light.h, bytes.data(), size, 0, &size), 0);
            EXPECT_EQ(KFRecordValidate(bytes.data(), size), 0);
            // A light record is not made again.
            Handle twice;
            EXPECT_EQ(KFExtractorMakeLightRecord(light.h, KFalse, KTrue, twice.Out()), -10);
            EXPECT_EQ(ktest::LastMessage(), L"The specified hRecord is not generated with non-light extractor");
            EXPECT_EQ(ktest::LastParam(), L"hRecord");
            EXPECT_EQ(twice.h, nullptr);
        }
}

TEST_F(LargeRecord, RefusedRecordsAndArguments) {
    Handle medium;
    // Works on a clone, because the next line changes the flags and the other tests still need the
    // shared record with 31.
    ASSERT_EQ(KFRecordClone(record_->h, medium.Out()), 0);
    medium.Record()->SubRecordFlags = 7;
    // Starts as a non-null dummy that is never used as an object. Only then does the null found
    // after the refused call prove that the function cleared it.
    HKObject out = reinterpret_cast<HKObject>(1);
    EXPECT_EQ(KFExtractorMakeLightRecord(medium.h, KFalse, KTrue, &out), -10);
    EXPECT_EQ(ktest::LastMessage(), L"The specified hRecord is not large");
    EXPECT_EQ(out, nullptr);
    Handle extractor = NewExtractor();
    // The calls run while the array is being filled, before the loop starts. By then the last
    // error is that of the final call, so Message only labels a failed comparison.
    struct Case {
        KResult Code;
        const wchar_t *Message;
        KResult Result;
    } cases[] = {
        {-11, L"hRecord is NULL", KFExtractorMakeLightRecord(nullptr, KFalse, KFalse, &out)},
        {-10, L"hRecord type is not the one that is expected", KFExtractorMakeSmallRecord(extractor.h, &out)},
        {-11, L"pHSmallRecord is NULL", KFExtractorMakeSmallRecord(record_->h, nullptr)},
        {-11, L"pHLightRecord is NULL", KFExtractorMakeLightRecord(record_->h, KFalse, KFalse, nullptr)},
        {-11, L"pValue is NULL", KFExtractorIsSmallRecord(record_->h, nullptr)},
        {-11, L"hRecord is NULL", KFExtractorIsSmallRecord(nullptr, nullptr)},
    };
    for (const Case &c : cases) EXPECT_EQ(c.Result, c.Code) << c.Message;
    // Messages checked one by one (each call replaced the record).
    EXPECT_EQ(KFExtractorMakeSmallRecord(record_->h, nullptr), -11);
    EXPECT_EQ(ktest::LastMessage(), L"pHSmallRecord is NULL");
    EXPECT_EQ(KFExtractorMakeLightRecord(record_->h, KFalse, KFalse, nullptr), -11);
    EXPECT_EQ(ktest::LastMessage(), L"pHLightRecord is NULL");
    EXPECT_EQ(KFExtractorMakeSmallRecord(extractor.h, &out), -10);
    EXPECT_EQ(ktest::LastMessage(), L"hRecord type is not the one that is expected");
}

// The calls and the clean-up share one variable by reference: what a call made is what KObjectFree
// gets.
TEST_F(LargeRecord, AllocationFailuresLeaveNothing) {
    HKObject made = nullptr;
    ktest::ForEachAllocationFailure(
        [&]() -> KResult {
            const KResult r = KFExtractorMakeLightRecord(record_->h, KFalse, KTrue, &made);
            // A failed call must leave the output null, or the caller would hold a handle to a
            // half-made record.
            if (r < 0) {
                EXPECT_EQ(made, nullptr);
            }
            return r;
        },
        [&] { KObjectFree(made); });
    ktest::ForEachAllocationFailure([&]() -> KResult { return KFExtractorMakeSmallRecord(record_->h, &made); },
                                    [&] { KObjectFree(made); });
}

}  // namespace

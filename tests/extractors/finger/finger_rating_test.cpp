// Rating of a record from its sub-records' self-match table, and a rated
// extraction of a real print.
#include <gtest/gtest.h>

#include <vector>

#include "FingerRating.hpp"
#include "KFExtractor.h"
#include "finger_print_images.hpp"

using namespace fingertest;
using namespace Vantor::Internal;

namespace {

// A table with `diagonal` / `off` scores and counts between the first
// `present` sub-records; the others were not compared (-1).
FingerSelfMatchTable Table(int present, KInt32 diagonal, KInt32 off, KInt32 diagonalCount, KInt32 offCount) {
    FingerSelfMatchTable t{};
    for (int i = 0; i < KFR_SUB_RECORD_COUNT; ++i)
        for (int j = 0; j < KFR_SUB_RECORD_COUNT; ++j) {
            const bool compared = i < present && j < present;
            t.Score[i][j] = !compared ? -1 : i == j ? diagonal : off;
            t.Count[i][j] = !compared ? -1 : i == j ? diagonalCount : offCount;
        }
    return t;
}

TEST(FingerRating, QualitiesFromTheTable) {
    HKObject h = nullptr;
    ASSERT_EQ(KFRecordCreate(100, 100, 500, 500, 0, &h), 0);
    KFRecord *r = reinterpret_cast<KFRecord *>(h);
    struct Case {
        FingerSelfMatchTable Table;
        KUInt8 Quality, FirstSub, LastSub;
    } cases[] = {
        // Only the main sub-record compared with itself: no pair between
        // sub-records, quality 0; the others get 255.
        {Table(1, 300, 0, 40, 0), 0, 255, 255},
        // Perfect agreement: both formulas give 510 and 2550, capped.
        {Table(6, 100, 100, 20, 20), 255, 255, 255},
        // 2550 x 10 / 200 = 127.5 -> 128; 510 x (40 + 5 x 10) / (6 x 40) = 191.25 -> 191.
        {Table(6, 200, 10, 40, 10), 128, 191, 191},
        // 5100 x sumS x d passes 32 bits: 2550 x 10000 / 1000000 = 25.5 -> 26.
        {Table(6, 1000000, 10000, 40, 10), 26, 191, 191},
        // A count of 0 with itself: sub-record quality 0.
        {Table(2, 200, 10, 0, 10), 128, 0, 255},
    };
    for (const Case &c : cases) {
        FingerRateFromTable(c.Table, true, true, r);
        EXPECT_EQ(r->Quality, c.Quality);
        EXPECT_EQ(r->SubRecords[0].Quality, c.FirstSub);
        EXPECT_EQ(r->SubRecords[5].Quality, c.LastSub);
    }
    // With the sub-record qualities off they stay; the record quality still
    // counts the diagonal.
    r->SubRecords[0].Quality = 7;
    FingerRateFromTable(Table(6, 200, 10, 40, 10), false, true, r);
    EXPECT_EQ(r->SubRecords[0].Quality, 7);
    EXPECT_EQ(r->Quality, 128);
    r->Quality = 9;
    FingerRateFromTable(Table(6, 200, 10, 40, 10), true, false, r);
    EXPECT_EQ(r->Quality, 9);
    EXPECT_EQ(r->SubRecords[0].Quality, 191);
    KObjectFree(h);
}

TEST(FingerRating, RatedSmallRecordOfARealPrint) {
    Handle thumb = LoadPrintImage(RolledPath(1));
    const std::vector<KByte> all = PixelsOf(thumb.h);
    std::vector<KByte> part;
    for (int y = 150; y < 550; ++y) part.insert(part.end(), all.begin() + y * 804 + 200, all.begin() + y * 804 + 600);
    Handle image = GrayImage(400, 400, 500, part);
    Handle e = NewExtractor();
    SetParameter<KInt32>(e.h, KFEP_TEMPLATE_SIZE, KFETS_SMALL);
    SetParameter<KUInt8>(e.h, KFEP_QUALITY_THRESHOLD, 0);
    KExtractionStatus status = 0;
    Handle record;
    ASSERT_EQ(KFExtractorExtract(e.h, image.h, 1, 0, &status, record.Out()), 0);
    ASSERT_EQ(status, kesSucceeded);
    const KFRecord &r = *record.Record();
    // Rated on all six sub-records, kept small.
    EXPECT_EQ(r.SubRecordFlags, 0);
    EXPECT_EQ(r.SubRecords[KFR_LIGHT_SUB_RECORD].Minutiae.Count, 0);
    EXPECT_GT(r.Quality, 100);
    EXPECT_GT(r.SubRecords[KFR_SUB_RECORD].Quality, 0);
    // A threshold above the quality gives status 100 and no record.
    if (r.Quality < 255) {
        SetParameter<KUInt8>(e.h, KFEP_QUALITY_THRESHOLD, static_cast<KUInt8>(r.Quality + 1));
        Handle image2 = GrayImage(400, 400, 500, part);
        Handle none;
        ASSERT_EQ(KFExtractorExtract(e.h, image2.h, 1, 0, &status, none.Out()), 0);
        EXPECT_EQ(status, kesQualityCheckGrayscaleDensityFailed);
        EXPECT_EQ(none.h, nullptr);
    }
}

}  // namespace

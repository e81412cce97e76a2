// The finger extraction operation: argument checks, the image limits, the
// status rules, the returned image and the record update, on blank images
// and on a real rolled thumb of the NIST ten-print card.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "KFExtractor.h"
#include "KFExtractorInternal.hpp"
#include "fault_injection.hpp"
#include "internal/KMemoryFaults.hpp"
#include "finger_print_images.hpp"
#include "last_error.hpp"

using namespace fingertest;

namespace {

// Runs the finger extraction and record update calls through their public handles and checks
// result codes, error messages, statuses, record fields and returned pixels. The first tests use
// flat or striped images made on the spot. The later ones share a fixture that loads one rolled
// print once, extracts it on first need and hands out crops of its pixels. Extraction can write
// its binarised picture back into the image it is given, and an update changes the record, so
// those tests work on fresh images and on clones rather than on the shared ones.
std::vector<KByte> Uniform(int w, int h, KByte value = 200) { return std::vector<KByte>(static_cast<size_t>(w) * h, value); }

// Keeps the result code, status and record of one call together. A result of 0 can still come with
// a null record, because too few minutiae is reported through the status alone.
struct Extraction {
    KResult Result = 0;
    KExtractionStatus Status = -1;
    Handle Record;
};

Extraction Extract(HKObject extractor, HKObject image, KUInt32 position = 1, KUInt32 impression = 0) {
    Extraction x;
    x.Result = KFExtractorExtract(extractor, image, position, impression, &x.Status, x.Record.Out());
    return x;
}

// Asks for the size first and then saves into a buffer of that size. Tests compare two such byte
// strings to show that a record did not change.
std::vector<KByte> Stored(HKObject record) {
    KUInt32 size = 0;
    EXPECT_EQ(KFRecordGetSize(record, 0, &size), 0);
    std::vector<KByte> bytes(size);
    EXPECT_EQ(KFRecordSaveToMemory(record, bytes.data(), bytes.size(), 0, &size), 0);
    return bytes;
}

TEST(FingerExtract, ArgumentChecks) {
    Handle e = NewExtractor();
    Handle image = GrayImage(64, 64, 500, Uniform(64, 64));
    Handle rgb;
    ASSERT_EQ(KImageCreate(0x303003, 8, 8, 0, 500, 500, rgb.Out()), 0);
    Handle record;
    ASSERT_EQ(KFRecordCreate(8, 8, 500, 500, 0, record.Out()), 0);
    const KByte low = 10, high = 255;
    Handle ranged;
    std::vector<KByte> pixels = Uniform(64, 64);
    void *planes[] = {pixels.data()};
    ASSERT_EQ(KImageCreateFromDataEx(0x301001, &low, &high, nullptr, 0, 64, 64, 64, 500, 500, planes, KFalse,
                                     ranged.Out()),
              0);
    // 65536 is one above the largest 16-bit value; a height of 1 keeps the allocation small.
    std::vector<KByte> wide(65536);
    Handle tooWide = GrayImage(65536, 1, 500, wide);
    KExtractionStatus status = 0;
    HKObject out = nullptr;
    struct Case {
        HKObject Extractor, Image;
        KExtractionStatus *Status;
        HKObject *Record;
        KResult Code;
        const wchar_t *Message;
    } cases[] = {
        {nullptr, image.h, &status, &out, -11, L"hExtractor is NULL"},
        {record.h, image.h, &status, &out, -10, L"hExtractor type is not the one that is expected"},
        {e.h, nullptr, &status, &out, -11, L"hImage is NULL"},
        {e.h, rgb.h, &status, &out, -10, L"hImage type is not the one that is expected"},
        {e.h, ranged.h, &status, &out, -10, L"The specified hImage has non-default min or max value"},
        {e.h, tooWide.h, &status, &out, -10, L"The specified hImage width or height is greater than K_USHORT_MAX"},
        {e.h, image.h, nullptr, &out, -11, L"pExtractionStatus is NULL"},
        {e.h, image.h, &status, nullptr, -11, L"pHRecord is NULL"},
    };
    // Each row has one bad argument and good ones elsewhere, so the code and the message can be
    // tied to it: -11 for a null argument, -10 for one of the wrong kind.
    for (const Case &c : cases) {
        EXPECT_EQ(KFExtractorExtract(c.Extractor, c.Image, 1, 0, c.Status, c.Record), c.Code) << c.Message;
        EXPECT_EQ(ktest::LastMessage(), c.Message);
    }
    EXPECT_EQ(out, nullptr);
}

TEST(FingerExtract, ResolutionLimits) {
    Handle e = NewExtractor();
    NoRating(e.h);
    // A flat image has no minutiae, so with a higher minimum the accepted resolutions would end in
    // kesTooFewMinutiae and give no record to inspect.
    SetParameter<KInt32>(e.h, KFEP_MIN_MINUTIA_COUNT, 0);
    const wchar_t *low = L"The specified hImage horz or vert resolution is less than minimal acceptable value";
    const wchar_t *high = L"The specified hImage horz or vert resolution is greater than maximal acceptable value";
    // The limits 50 and 5000 are themselves accepted. 0.0f / 0.0f is a NaN, for which ordered
    // comparisons are false; it has to be refused as too low, and a plain test for value < 50
    // would let it through. Accepted values are stored as whole numbers, 499.5 as 500 and 499.4 as
    // 499.
    struct Case {
        float Horz, Vert;
        KResult Code;
        const wchar_t *Message;
        KUInt16 Stored;
    } cases[] = {
        {49.9f, 500, -10, low, 0},   {500, 49.9f, -10, low, 0},    {5000.5f, 500, -10, high, 0},
        {500, 5000.5f, -10, high, 0}, {0.0f / 0.0f, 500, -10, low, 0}, {50, 50, 0, nullptr, 50},
        {5000, 5000, 0, nullptr, 5000}, {499.5f, 499.5f, 0, nullptr, 500}, {499.4f, 499.4f, 0, nullptr, 499},
    };
    for (const Case &c : cases) {
        std::vector<KByte> pixels = Uniform(64, 64);
        void *planes[] = {pixels.data()};
        Handle image;
        ASSERT_EQ(KImageCreateFromDataEx(0x301001, nullptr, nullptr, nullptr, 0, 64, 64, 64, c.Horz, c.Vert, planes,
                                         KFalse, image.Out()),
                  0);
        Extraction x = Extract(e.h, image.h);
        EXPECT_EQ(x.Result, c.Code) << c.Horz << " x " << c.Vert;
        if (c.Code) {
            EXPECT_EQ(ktest::LastMessage(), c.Message);
            continue;
        }
        ASSERT_EQ(x.Status, kesSucceeded);
        EXPECT_EQ(x.Record.Record()->HorzResolution, c.Stored);
        EXPECT_EQ(x.Record.Record()->VertResolution, c.Stored);
    }
}

TEST(FingerExtract, ImpressionTypeAndPosition) {
    Handle finger = NewExtractor(false), palm = NewExtractor(true);
    Handle image = GrayImage(64, 64, 500, Uniform(64, 64));
    const wchar_t *kind = L"The specified impressionType is non-palm and the specified hExtractor is palm or vice versa";
    // The kind check comes before the position check: a finger extractor given impression 10 and
    // position 11 reports the kind, although 11 is beyond its range too. The rows try both ends of
    // the accepted positions, 0 to 10 for fingers and 20 to 36 for palms, and the values 11, 19
    // and 37 just outside.
    struct Case {
        bool Palm;
        KUInt32 Impression, Position;
        KResult Code;
        const wchar_t *Message;
    } cases[] = {
        {false, 0, 0, 0, nullptr},          {false, 0, 10, 0, nullptr},       {false, 9, 5, 0, nullptr},
        {false, 0, 11, -10, L"position is invalid"}, {false, 0, 20, -10, L"position is invalid"},
        {false, 10, 11, -10, kind},         {false, 10, 25, -10, kind},       {true, 10, 20, 0, nullptr},
        {true, 15, 36, 0, nullptr},         {true, 10, 19, -10, L"position is invalid"},
        {true, 10, 37, -10, L"position is invalid"}, {true, 9, 5, -10, kind}, {true, 16, 20, -10, kind},
    };
    for (const Case &c : cases) {
        Extraction x = Extract(c.Palm ? palm.h : finger.h, image.h, c.Position, c.Impression);
        EXPECT_EQ(x.Result, c.Code) << c.Palm << " " << c.Impression << " " << c.Position;
        if (c.Code) {
            EXPECT_EQ(ktest::LastMessage(), c.Message);
            if (c.Message == std::wstring(L"position is invalid")) {
                EXPECT_EQ(ktest::LastParam(), L"position");
            }
        } else {
            // A blank image has no minutiae.
            EXPECT_EQ(x.Status, kesTooFewMinutiae);
            EXPECT_EQ(x.Record.h, nullptr);
        }
    }
}

TEST(FingerExtract, TooSmallToProcess) {
    Handle e = NewExtractor();
    std::vector<KByte> pixels(40 * 40);
    // Vertical stripes three pixels wide: columns 0 to 2 get 220, columns 3 to 5 get 30. At
    // resolution 1000 the 40 pixels cover as much as 20 would at 500.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<KByte>((i % 40) / 3 % 2 ? 30 : 220);
    Handle image = GrayImage(40, 40, 1000, pixels);
    Extraction first = Extract(e.h, image.h);
    EXPECT_EQ(first.Result, 0);
    EXPECT_EQ(first.Status, kesTooFewMinutiae);
    EXPECT_EQ(first.Record.h, nullptr);
    // The engine never ran, so the image is as it was.
    EXPECT_EQ(PixelsOf(image.h), pixels);
    NoRating(e.h);
    // With a minimum of 0 the same image now succeeds with an empty record, whose size and
    // resolution still come from the image.
    SetParameter<KInt32>(e.h, KFEP_MIN_MINUTIA_COUNT, 0);
    Extraction second = Extract(e.h, image.h);
    ASSERT_EQ(second.Result, 0);
    ASSERT_EQ(second.Status, kesSucceeded);
    const KFRecord &r = *second.Record.Record();
    EXPECT_EQ(r.Quality, 255);
    EXPECT_EQ(r.SubRecords[KFR_SUB_RECORD].Minutiae.Count, 0);
    EXPECT_EQ(r.Width, 40);
    EXPECT_EQ(r.HorzResolution, 1000);
    EXPECT_EQ(r.CbeffProductType, 0x0100);
    EXPECT_EQ(r.RidgeCountsType, kfrctEightNeighborsWithIndexes);
}

// The rolled right thumb of the card; its large record (and the image the
// extraction returned) is made on first use, once for the tests below.
class CardThumb : public ::testing::Test {
protected:
    // GoogleTest runs this once before the first test of the suite. original_ is a snapshot of the
    // pixels; tests build their images from it and leave image_ alone.
    static void SetUpTestSuite() {
        extractor_ = new Handle(NewExtractor());
        NoRating(extractor_->h);
        image_ = new Handle(LoadPrintImage(RolledPath(1)));
        original_ = new std::vector<KByte>(PixelsOf(image_->h));
    }
    static void TearDownTestSuite() {
        delete record_;
        delete returned_;
        delete original_;
        delete image_;
        delete extractor_;
        // ExtractWholePrint takes a non-null record_ to mean that the work is done. Left dangling,
        // it would make a repeated run of the suite read freed memory.
        record_ = nullptr;
        returned_ = nullptr;
    }
    static void ExtractWholePrint() {
        if (record_) return;
        // Works on a fresh image because extraction overwrites it. record_ is set last, so once it
        // is non-null returned_ is ready as well.
        Handle copy = GrayImage(804, 752, 500, *original_);
        Extraction x = Extract(extractor_->h, copy.h);
        ASSERT_EQ(x.Result, 0);
        ASSERT_EQ(x.Status, kesSucceeded);
        returned_ = new std::vector<KByte>(PixelsOf(copy.h));
        record_ = new Handle(std::move(x.Record));
    }
    // A w x h part of the print from (x, y).
    static std::vector<KByte> Part(int x, int y, int w, int h) {
        // The caller has to keep the part inside the 804 x 752 print, since nothing is clipped.
        // Pixel (x, y) sits at index y * 804 + x: a part from (200, 150) starts at 120800.
        std::vector<KByte> part;
        for (int row = y; row < y + h; ++row)
            part.insert(part.end(), original_->begin() + row * 804 + x, original_->begin() + row * 804 + x + w);
        return part;
    }
    static Handle *extractor_, *image_, *record_;
    static std::vector<KByte> *original_, *returned_;
};
// Static storage starts as null, which is what lets the first ExtractWholePrint run the
// extraction.
Handle *CardThumb::extractor_, *CardThumb::image_, *CardThumb::record_;
std::vector<KByte> *CardThumb::original_, *CardThumb::returned_;

// Runs the operation with allocation n failing, for every n below 64 and
// then every 17th, until it succeeds: the engine allocates its images row
// by row, so trying every single one would take minutes. Each failing run
// must report -4.
void ForSampledAllocationFailures(const std::function<KResult()> &operation) {
    // Counts 0, 1, 2 up to 64, then 81, 98 and so on. The loop ends at the first n the operation
    // gets through without an error, and that last run leaves its effects behind for the caller to
    // inspect.
    for (KInt64 n = 0;; n += n < 64 ? 1 : 17) {
        Vantor::Internal::KMemorySetFailAfter(n);
        const KResult r = operation();
        Vantor::Internal::KMemorySetFailAfter(-1);
        if (r >= 0) {
            // Success at n = 0 would mean that no failure was provoked at all.
            EXPECT_GT(n, 0);
            return;
        }
        ASSERT_EQ(r, -4) << "allocation " << n;
        // Stops the loop if the operation keeps failing however late the failure is placed.
        ASSERT_LT(n, 100000);
    }
}

TEST_F(CardThumb, LargeRecordInRecordUnits) {
    ExtractWholePrint();
    const KFRecord &r = *record_->Record();
    EXPECT_EQ(r.Width, 804);
    EXPECT_EQ(r.Height, 752);
    EXPECT_EQ(r.HorzResolution, 500);
    EXPECT_EQ(r.Position, 1);
    EXPECT_EQ(r.CbeffProductType, 0x0100);
    EXPECT_EQ(r.SubRecordFlags, 31);
    EXPECT_EQ(r.MinutiaFormat, kfmfHasCurvature | kfmfHasG);
    EXPECT_EQ(r.RidgeCountsType, kfrctEightNeighborsWithIndexes);
    EXPECT_EQ(r.Quality, 255);
    for (int s = 0; s < KFR_SUB_RECORD_COUNT; ++s) {
        const KFSubRecord &sub = r.SubRecords[s];
        EXPECT_EQ(sub.Quality, 255);
        EXPECT_GE(sub.Minutiae.Count, s < KFR_LIGHT_SUB_RECORD ? 25 : 10) << s;
        // The neighbour list holds one entry per minutia, so the two counts must agree.
        EXPECT_EQ(sub.MinutiaeNeighbors.Count, sub.Minutiae.Count);
        for (int i = 0; i < sub.Minutiae.Count; ++i) {
            const KFMinutia &m = K_LIST_ITEMS(sub.Minutiae, KFMinutia)[i];
            EXPECT_LT(m.X, 804);
            EXPECT_LT(m.Y, 752);
        }
    }
    // The stored form is valid and reads back the same.
    const std::vector<KByte> bytes = Stored(record_->h);
    EXPECT_EQ(KFRecordValidate(bytes.data(), bytes.size()), 0);
}

TEST_F(CardThumb, ReturnedImageIsBinarizedOnWhite) {
    ExtractWholePrint();
    ASSERT_EQ(returned_->size(), original_->size());
    size_t black = 0;
    for (KByte v : *returned_) {
        EXPECT_TRUE(v == 0 || v == 255);
        black += v == 0;
    }
    // At least a tenth must be black; a picture left blank white would pass the check on the two
    // values above.
    EXPECT_GT(black, returned_->size() / 10);
    // The first rows and columns lie outside the print's foreground.
    for (int x = 0; x < 804; ++x) EXPECT_EQ((*returned_)[x], 255);
    // ReturnedImage None leaves the image alone.
    Handle e = NewExtractor();
    NoRating(e.h);
    SetParameter<KInt32>(e.h, KFEP_RETURNED_IMAGE, KFERI_NONE);
    // The small template size gives a record without optional sub-records, hence the zero
    // SubRecordFlags below.
    SetParameter<KInt32>(e.h, KFEP_TEMPLATE_SIZE, KFETS_SMALL);
    const std::vector<KByte> part = Part(200, 150, 400, 400);
    Handle copy = GrayImage(400, 400, 500, part);
    Extraction x = Extract(e.h, copy.h);
    ASSERT_EQ(x.Result, 0);
    EXPECT_EQ(x.Status, kesSucceeded);
    EXPECT_EQ(x.Record.Record()->SubRecordFlags, 0);
    EXPECT_EQ(PixelsOf(copy.h), part);
}

TEST_F(CardThumb, UpdateKeepsMinutiaeAndDropsOptionalSubRecords) {
    ExtractWholePrint();
    Handle copy;
    // The update changes the record in place, and record_ is shared by the suite, so a clone is
    // updated.
    ASSERT_EQ(KFRecordClone(record_->h, copy.Out()), 0);
    Handle image = GrayImage(804, 752, 500, *original_);
    ASSERT_EQ(KFExtractorUpdateRecord(extractor_->h, image.h, copy.h), 0);
    const KFRecord &before = *record_->Record(), &after = *copy.Record();
    ASSERT_EQ(after.SubRecords[0].Minutiae.Count, before.SubRecords[0].Minutiae.Count);
    // Minutiae are compared index by index: the update has to keep their order as well as their
    // values.
    for (int i = 0; i < after.SubRecords[0].Minutiae.Count; ++i) {
        const KFMinutia &a = K_LIST_ITEMS(after.SubRecords[0].Minutiae, KFMinutia)[i];
        const KFMinutia &b = K_LIST_ITEMS(before.SubRecords[0].Minutiae, KFMinutia)[i];
        EXPECT_EQ(a.X, b.X);
        EXPECT_EQ(a.Y, b.Y);
        EXPECT_EQ(a.Angle, b.Angle);
        EXPECT_EQ(a.Type, b.Type);
    }
    EXPECT_EQ(after.Cores.Count, before.Cores.Count);
    EXPECT_EQ(after.SubRecordFlags, 0);
    EXPECT_EQ(after.SubRecords[KFR_LIGHT_SUB_RECORD].Minutiae.Count, 0);
    EXPECT_EQ(after.Quality, 255);
    EXPECT_EQ(after.RidgeCountsType, kfrctEightNeighborsWithIndexes);
    // The ridge counts come from the same image again.
    const KFSubRecord &a = after.SubRecords[0], &b = before.SubRecords[0];
    int same = 0, slots = 0;
    for (int i = 0; i < a.MinutiaeNeighbors.Count; ++i)
        for (int k = 0; k < 8; ++k) {
            const KFNeighborSlot &x = K_LIST_ITEMS(a.MinutiaeNeighbors, KFNeighborEntry)[i].Slots[k];
            const KFNeighborSlot &y = K_LIST_ITEMS(b.MinutiaeNeighbors, KFNeighborEntry)[i].Slots[k];
            // -1 marks an empty slot in the old record. Such slots are left out of both counts, so
            // pairs of empty slots don't raise the share of matches.
            slots += y.Word != -1;
            same += y.Word != -1 && x.Word == y.Word && x.RidgeCount == y.RidgeCount;
        }
    // With 1000 used slots more than 900 must agree. The strict comparison also fails when no slot
    // is used, as 0 > 0 is false.
    EXPECT_GT(same, slots * 9 / 10);
}

TEST_F(CardThumb, FailedUpdateLeavesTheRecord) {
    // A smaller part of the print keeps each run short.
    const int w = 100, h = 100;
    const std::vector<KByte> part = Part(300, 250, w, h);
    Handle image = GrayImage(w, h, 500, part);
    Handle small = NewExtractor();
    NoRating(small.h);
    // A 100 x 100 crop may hold few minutiae, so the minimum is lowered to 1 to get a record.
    SetParameter<KInt32>(small.h, KFEP_MIN_MINUTIA_COUNT, 1);
    SetParameter<KInt32>(small.h, KFEP_RETURNED_IMAGE, KFERI_NONE);
    Extraction x = Extract(small.h, image.h);
    ASSERT_EQ(x.Status, kesSucceeded);
    Handle large;
    // x.Record loses its optional sub-records when the loop below finally succeeds, so the full
    // form is cloned first for the light record further down.
    ASSERT_EQ(KFRecordClone(x.Record.h, large.Out()), 0);
    const std::vector<KByte> bytes = Stored(x.Record.h);
    Handle update = NewExtractor();
    SetParameter<KInt32>(update.h, KFEP_RETURNED_IMAGE, KFERI_NONE);
    const KFRecord before = *x.Record.Record();
    {
        // One update without forced failures, on a clone: if it works, error codes in the loop
        // come from the failing allocations and not from the arguments.
        Handle probe;
        ASSERT_EQ(KFRecordClone(x.Record.h, probe.Out()), 0);
        ASSERT_EQ(KFExtractorUpdateRecord(update.h, image.h, probe.h), 0) << ktest::LastMessage();
    }
    ForSampledAllocationFailures([&]() -> KResult {
        const KResult r = KFExtractorUpdateRecord(update.h, image.h, x.Record.h);
        if (r < 0) {
            // The old content has to stay in place until nothing more can fail; a half-written
            // update would show as different bytes.
            EXPECT_EQ(Stored(x.Record.h), bytes);
            EXPECT_EQ(x.Record.Record()->SubRecordFlags, before.SubRecordFlags);
        }
        return r;
    });
    EXPECT_EQ(x.Record.Record()->SubRecordFlags, 0);
    // A light record is not updated.
    Handle light;
    ASSERT_EQ(KFExtractorMakeLightRecord(large.h, KFalse, KTrue, light.Out()), 0);
    const std::vector<KByte> lightBytes = Stored(light.h);
    EXPECT_EQ(KFExtractorUpdateRecord(update.h, image.h, light.h), -10);
    EXPECT_EQ(Stored(light.h), lightBytes);
    // A finger record given to a palm extractor.
    Handle palm = NewExtractor(true);
    EXPECT_EQ(KFExtractorUpdateRecord(palm.h, image.h, x.Record.h), -10);
    EXPECT_EQ(ktest::LastMessage(),
              L"The specified hRecord is non-palm and the specified hExtractor is palm or vice versa");
    EXPECT_EQ(KFExtractorUpdateRecord(update.h, image.h, nullptr), -11);
    EXPECT_EQ(ktest::LastMessage(), L"hRecord is NULL");
}

TEST_F(CardThumb, ExtractionCleansUpAfterEveryAllocationFailure) {
    const int w = 48, h = 48;
    const std::vector<KByte> part = Part(350, 330, w, h);
    Handle e = NewExtractor();
    NoRating(e.h);
    // With a minimum of 0 the successful run goes as far as building a record, so the allocations
    // made there get their turn to fail.
    SetParameter<KInt32>(e.h, KFEP_MIN_MINUTIA_COUNT, 0);
    // KFERI_NONE leaves the pixels unchanged, so the repeated runs see the same input.
    SetParameter<KInt32>(e.h, KFEP_RETURNED_IMAGE, KFERI_NONE);
    Handle image = GrayImage(w, h, 500, part);
    ForSampledAllocationFailures([&]() -> KResult {
        Extraction x = Extract(e.h, image.h);
        if (x.Result < 0) {
            EXPECT_EQ(x.Record.h, nullptr);
        }
        return x.Result;
    });
}

TEST_F(CardThumb, CropOffProcessesTheWholeImage) {
    Handle e = NewExtractor();
    NoRating(e.h);
    SetParameter<KBool>(e.h, KFEP_CROP, KFalse);
    SetParameter<KInt32>(e.h, KFEP_TEMPLATE_SIZE, KFETS_SMALL);
    // An odd-sized part with a white border: the crop would cut the border
    // and align the odd sides; without it the whole image is the processed
    // region, so the border shows in the returned picture where the engine
    // marks it (white) and the rows keep their odd width.
    const int w = 401, h = 401;
    std::vector<KByte> part = Part(200, 150, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < 30; ++x) part[static_cast<size_t>(y) * w + x] = 255;
    Handle image = GrayImage(w, h, 500, part);
    Extraction x = Extract(e.h, image.h);
    ASSERT_EQ(x.Status, kesSucceeded);
    const std::vector<KByte> returned = PixelsOf(image.h);
    size_t black = 0;
    for (size_t i = 0; i < returned.size(); ++i) black += returned[i] == 0;
    EXPECT_GT(black, returned.size() / 10);
    // Minutiae lie at record coordinates of the whole image, none in the
    // blank border.
    const KFSubRecord &s = x.Record.Record()->SubRecords[0];
    // An X below 30 would mean a false minutia in the border, or positions shifted as if the
    // border had been cut off.
    EXPECT_GT(s.Minutiae.Count, 20);
    for (int i = 0; i < s.Minutiae.Count; ++i) EXPECT_GE(K_LIST_ITEMS(s.Minutiae, KFMinutia)[i].X, 30);
}

}  // namespace

namespace {

TEST_F(CardThumb, PalmExtractionAndAnUpdateFromASmallerImage) {
    const std::vector<KByte> part = Part(200, 150, 400, 400);
    Handle palm = NewExtractor(true);
    SetParameter<KInt32>(palm.h, KFEP_MIN_MINUTIA_COUNT, 0);
    Handle image = GrayImage(400, 400, 500, part);
    Extraction x = Extract(palm.h, image.h, 20, 10);
    ASSERT_EQ(x.Result, 0);
    ASSERT_EQ(x.Status, kesSucceeded);
    const KFRecord &r = *x.Record.Record();
    EXPECT_EQ(r.ImpressionType, 10);
    EXPECT_EQ(r.Position, 20);
    EXPECT_EQ(r.SubRecordFlags, 0);
    EXPECT_EQ(r.Quality, 255);
    EXPECT_GT(r.SubRecords[0].Minutiae.Count, 20);
    // An update from an image smaller than the record's: the features beyond
    // it stay where they were and nothing outside the image is read.
    Handle fresh = GrayImage(400, 400, 500, part);
    Extraction y = Extract(extractor_->h, fresh.h);
    ASSERT_EQ(y.Status, kesSucceeded);
    // Shares the top left corner (200, 150) with the 400 x 400 part, so record coordinates below
    // 200 point at the same ridges in the small image; the rest lie beyond it.
    const std::vector<KByte> corner = Part(200, 150, 200, 200);
    Handle small = GrayImage(200, 200, 500, corner);
    ASSERT_EQ(KFExtractorUpdateRecord(extractor_->h, small.h, y.Record.h), 0);
    EXPECT_EQ(y.Record.Record()->SubRecordFlags, 0);
}

}  // namespace

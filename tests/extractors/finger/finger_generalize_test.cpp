// Generalisation of finger records: the correspondence rules on small
// tables, the argument checks and statuses, and three captures made from one
// real print (shifted, turned and noisy) merged into a record that matches
// each of them.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "FingerGeneralize.hpp"
#include "KFExtractor.h"
#include "KFMatcher.h"
#include "finger_print_images.hpp"
#include "last_error.hpp"

using namespace fingertest;
using namespace Vantor::Internal;

namespace {

// Tests the merging of several finger records into one at two levels. The rule tests feed small
// tables of matched minutiae to FingerBuildCorrespondences and count, with
// FingerKeepsCorrespondence, the rows that survive. The Captures fixture resamples one stored
// print at three shifts and angles, adds noise, extracts a record from each picture and passes the
// three handles to the generalising calls. Their result is then compared with the capture chosen
// as base and matched against all three.
TEST(FingerGeneralizeRules, TwoThirdsOfTheRecords) {
    // Kept when 3 * count >= 2 * records: 7 of 10 gives 21 against 20 and stays, 6 of 10 gives 18
    // and goes. Exactly two thirds, as in 2 of 3 or 4 of 6, is enough.
    struct Case {
        KInt32 Count, Records;
        bool Kept;
    } cases[] = {{2, 3, true},  {1, 3, false}, {7, 10, true}, {6, 10, false},
                 {2, 4, false}, {3, 4, true},  {4, 6, true},  {3, 5, false}};
    for (const Case &c : cases) EXPECT_EQ(FingerKeepsCorrespondence(c.Count, c.Records), c.Kept) << c.Count;
}

TEST(FingerGeneralizeRules, MeanDirection) {
    // A full turn has 256 units, so 64 is a right angle, and sines are scaled by 16384. The zero
    // vector has no direction; the function answers 64 for it.
    EXPECT_EQ(FingerSin(64), 16384);
    EXPECT_EQ(FingerCos(0), 16384);
    EXPECT_EQ(FingerDirectionOf(0, 0), 64);
    EXPECT_EQ(FingerDirectionOf(255, 255), 32);
    // The mean of directions around the wrap-around stays there.
    for (KInt32 spread : {0, 3, 10})
        for (KInt32 centre : {0, 5, 64, 100, 128, 200, 250}) {
            KInt64 s = 0, c = 0;
            // Directions are averaged as summed sines and cosines because a plain mean breaks at
            // the wrap: 253, 0 and 3 would give 85 instead of 0. The & 255 turns -3 into 253.
            for (KInt32 d : {centre - spread, centre, centre + spread}) {
                s += FingerSin(d & 255);
                c += FingerCos(d & 255);
            }
            // Signed distance round the circle. A mean of 255 for centre 0 gives 639 % 256 - 128 =
            // -1; adding 384 keeps the left side of % positive, as C++ would otherwise return a
            // negative remainder.
            EXPECT_NEAR((FingerMeanDirection(s, c) - centre + 384) % 256 - 128, 0, 1) << centre << " " << spread;
        }
}

// Pairs of p (probe) against q (gallery) for a table of n records.
struct PairTable {
    KInt32 N;
    std::vector<std::vector<KFMatedMinutiae>> Lists;
    explicit PairTable(KInt32 n) : N(n), Lists(static_cast<size_t>(n) * n) {}
    // u is an index into record p and v one into record q; the list for the pair sits at p * N +
    // q, so (p, q) and (q, p) are separate lists.
    void Add(KInt32 p, KInt32 q, KInt32 u, KInt32 v) { Lists[static_cast<size_t>(p) * N + q].push_back({u, v}); }
    // The view holds pointers into Lists: the table must outlive it, and a later Add can move the
    // data it points to.
    std::vector<FingerPairs> View() const {
        std::vector<FingerPairs> v(Lists.size());
        for (size_t i = 0; i < Lists.size(); ++i) v[i] = FingerPairs{Lists[i].data(), static_cast<KInt32>(Lists[i].size())};
        return v;
    }
};

// A row counts when it is still valid and its entries other than -1 reach two thirds of the n
// records.
int KeptRows(const std::vector<FingerCorrespondence> &rows, KInt32 n) {
    int kept = 0;
    for (const FingerCorrespondence &r : rows) {
        KInt32 c = 0;
        for (KInt32 x : r.Index) c += x != -1;
        kept += r.Valid && FingerKeepsCorrespondence(c, n);
    }
    return kept;
}

TEST(FingerGeneralizeRules, Correspondences) {
    // Base 0 with two minutiae; record 1 sees both, record 2 only the first,
    // record 3 neither: minutia 0 is in 3 of 4 records, minutia 1 in 2 of 4.
    PairTable t(4);
    t.Add(0, 1, 0, 5);
    t.Add(0, 1, 1, 6);
    t.Add(0, 2, 0, 7);
    t.Add(1, 2, 5, 7);
    const std::vector<KInt32> counts = {2, 10, 10, 10};
    std::vector<FingerCorrespondence> rows = FingerBuildCorrespondences(4, 0, counts, t.View());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Index, (std::vector<KInt32>{0, 5, 7, -1}));
    EXPECT_EQ(rows[1].Index, (std::vector<KInt32>{1, 6, -1, -1}));
    // Row 0 has 3 of 4 (9 >= 8) and stays, row 1 has 2 of 4 (6 < 8) and goes.
    EXPECT_EQ(KeptRows(rows, 4), 1);
    // Record 2 claims record 1's minutia 6 for its minutia 7, which already
    // sits with 5: both rows become invalid.
    PairTable u = t;
    u.Add(2, 1, 7, 6);
    rows = FingerBuildCorrespondences(4, 0, counts, u.View());
    EXPECT_EQ(KeptRows(rows, 4), 0);
    EXPECT_FALSE(rows[0].Valid);
    EXPECT_FALSE(rows[1].Valid);
    // Pairs between two non-base records start a row of their own, which a
    // later pair joins; indexes out of range are ignored.
    PairTable w(3);
    w.Add(1, 2, 3, 4);
    w.Add(2, 1, 4, 3);
    w.Add(1, 2, 99, 4);
    rows = FingerBuildCorrespondences(3, 0, {1, 10, 10}, w.View());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].Index, (std::vector<KInt32>{-1, 3, 4}));
    // Row 1 is found in 2 of 3 records and is kept without the base; row 0 has just the base's own
    // minutia.
    EXPECT_EQ(KeptRows(rows, 3), 1);
}

// Three captures of the middle of the card's right thumb: shifted, turned
// and with noise, each extracted with the default parameters.
class Captures : public ::testing::Test {
protected:
    // Walks the pixels of the new picture and looks each one up in the print, turned about the
    // centre, so no pixel stays unset. The seed is fixed, which makes the noise the same on a
    // rerun.
    static Handle Capture(const std::vector<KByte> &print, int dx, int dy, double degrees, unsigned seed) {
        const int w = 420, h = 440, cx = 402 + dx, cy = 376 + dy;
        const double a = degrees * std::acos(-1.0) / 180.0, ca = std::cos(a), sa = std::sin(a);
        std::mt19937 random(seed);
        std::normal_distribution<double> noise(0.0, 6.0);
        std::vector<KByte> pixels(static_cast<size_t>(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double u = x - w / 2.0, v = y - h / 2.0;
                const double sx = cx + ca * u - sa * v, sy = cy + sa * u + ca * v;
                // floor, not a bare cast, because a cast would turn -0.3 into 0 and give a
                // negative fraction; coordinates left of or above the print must land on -1 or
                // lower.
                const int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
                const double fx = sx - x0, fy = sy - y0;
                auto at = [&](int px, int py) -> double {
                    if (px < 0 || py < 0 || px >= 804 || py >= 752) return 255.0;
                    return print[static_cast<size_t>(py) * 804 + px];
                };
                // Bilinear mix of the four surrounding pixels: fx = 0.25 takes three quarters from
                // the left one and a quarter from the right, and fy does the same for the rows.
                const double value = (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
                                     fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1)) + noise(random);
                // Noise can push the value out of range, say to 262; without the limits the byte
                // cast would wrap it to 6.
                pixels[static_cast<size_t>(y) * w + x] = static_cast<KByte>(std::lround(std::min(255.0, std::max(0.0, value))));
            }
        Handle image = GrayImage(w, h, 500, pixels);
        Handle e = NewExtractor();
        KExtractionStatus status = 0;
        Handle record;
        // EXPECT is used since the fatal ASSERT macros need a function returning void.
        EXPECT_EQ(KFExtractorExtract(e.h, image.h, 1, 0, &status, record.Out()), 0);
        EXPECT_EQ(status, kesSucceeded);
        return record;
    }
    static void SetUpTestSuite() {
        Handle thumb = LoadPrintImage(RolledPath(1));
        const std::vector<KByte> print = PixelsOf(thumb.h);
        records_ = new std::vector<Handle>;
        records_->push_back(Capture(print, 0, 0, 0.0, 1));
        records_->push_back(Capture(print, 14, -9, 10.0, 2));
        records_->push_back(Capture(print, -11, 12, -8.0, 3));
    }
    static void TearDownTestSuite() { delete records_; }
    // The returned handles are borrowed; records_ keeps the records alive.
    static std::vector<HKObject> Handles() {
        std::vector<HKObject> h;
        for (const Handle &r : *records_) h.push_back(r.h);
        return h;
    }
    static std::vector<KByte> Stored(HKObject record) {
        KUInt32 size = 0;
        EXPECT_EQ(KFRecordGetSize(record, 0, &size), 0);
        std::vector<KByte> bytes(size);
        EXPECT_EQ(KFRecordSaveToMemory(record, bytes.data(), size, 0, &size), 0);
        return bytes;
    }
    static std::vector<Handle> *records_;
};
std::vector<Handle> *Captures::records_;

TEST_F(Captures, GeneralisedRecordMatchesEachCapture) {
    Handle e = NewExtractor();
    const std::vector<HKObject> in = Handles();
    KExtractionStatus status = 0;
    // -2 is neither a valid index nor the -1 reported when there is no base, so an unwritten
    // output would fail the range check below.
    KInt32 base = -2;
    Handle made;
    ASSERT_EQ(KFExtractorGeneralize(e.h, 3, in.data(), &status, &base, made.Out()), 0);
    ASSERT_EQ(status, kesSucceeded);
    ASSERT_GE(base, 0);
    ASSERT_LT(base, 3);
    const KFRecord &r = *made.Record(), &b = *(*records_)[base].Record();
    EXPECT_EQ(r.Width, b.Width);
    EXPECT_EQ(r.SubRecordFlags, b.SubRecordFlags);
    EXPECT_EQ(r.RidgeCountsType, b.RidgeCountsType);
    ASSERT_EQ(r.Cores.Count, b.Cores.Count);
    for (int i = 0; i < r.Cores.Count; ++i) {
        EXPECT_EQ(K_LIST_ITEMS(r.Cores, KFCore)[i].X, K_LIST_ITEMS(b.Cores, KFCore)[i].X);
        EXPECT_EQ(K_LIST_ITEMS(r.Cores, KFCore)[i].Y, K_LIST_ITEMS(b.Cores, KFCore)[i].Y);
    }
    const KInt32 kept = r.SubRecords[KFR_SUB_RECORD].Minutiae.Count;
    std::printf("generalised: base %d, %d minutiae (captures:", base, kept);
    for (const Handle &h : *records_) std::printf(" %d", h.Record()->SubRecords[KFR_SUB_RECORD].Minutiae.Count);
    std::printf(")\n");
    EXPECT_GE(kept, 10);
    EXPECT_LE(kept, b.SubRecords[KFR_SUB_RECORD].Minutiae.Count);
    // Averaged in the base's frame: every minutia lies close to one of the
    // base's, with about its direction (the captures are turned by 10 and
    // -8 degrees, 7 and 6 units, so directions taken in the wrong frame
    // would be off by twice that in the mean of two).
    const KFSubRecord &mine = r.SubRecords[KFR_SUB_RECORD], &theirs = b.SubRecords[KFR_SUB_RECORD];
    int close = 0, aligned = 0;
    for (int i = 0; i < mine.Minutiae.Count; ++i) {
        const KFMinutia &m = K_LIST_ITEMS(mine.Minutiae, KFMinutia)[i];
        // Above the squared distances possible here: two points of a 420 x 440 capture give at
        // most 370000.
        int best = 1 << 30, angle = 0;
        for (int j = 0; j < theirs.Minutiae.Count; ++j) {
            const KFMinutia &o = K_LIST_ITEMS(theirs.Minutiae, KFMinutia)[j];
            const int d = (m.X - o.X) * (m.X - o.X) + (m.Y - o.Y) * (m.Y - o.Y);
            if (d < best) {
                best = d;
                // Same circle arithmetic as for the mean direction: angles 254 and 2 give 636 %
                // 256 - 128 = -4, so 4 units rather than 252.
                angle = std::abs(((m.Angle - o.Angle + 384) % 256) - 128);
            }
        }
        // best is squared, so 16 allows 4 pixels. The angle limit is 3 of 256 units, a little over
        // 4 degrees.
        close += best <= 16;
        aligned += angle <= 3;
    }
    EXPECT_GE(close, kept * 9 / 10);
    EXPECT_GE(aligned, kept * 9 / 10);
    const std::vector<KByte> bytes = Stored(made.h);
    EXPECT_EQ(KFRecordValidate(bytes.data(), bytes.size()), 0);
    Handle matcher;
    ASSERT_EQ(KFMatcherCreate(matcher.Out()), 0);
    for (const Handle &capture : *records_) {
        const std::vector<KByte> other = Stored(capture.h);
        KInt32 score = 0;
        ASSERT_EQ(KFMatcherVerify(matcher.h, bytes.data(), bytes.size(), other.data(), other.size(), nullptr, &score), 0);
        std::printf("generalised vs capture: %d\n", score);
        EXPECT_GE(score, 48);
    }
    // The simple form gives the same record's base.
    Handle simple;
    KInt32 simpleBase = -2;
    ASSERT_EQ(KFExtractorGeneralizeSimple(e.h, 3, in.data(), simple.Out(), &simpleBase), 0);
    EXPECT_EQ(simpleBase, base);
    // Equal bytes mean that both forms build the same record, not just pick the same base.
    EXPECT_EQ(Stored(simple.h), bytes);
}

TEST_F(Captures, StatusesAndChecks) {
    const std::vector<HKObject> in = Handles();
    KExtractionStatus status = 0;
    KInt32 base = -2;
    HKObject out = nullptr;
    // No pair reaches the threshold: no generalisation.
    Handle strict = NewExtractor();
    SetParameter<KInt32>(strict.h, KFEP_GENERALIZATION_THRESHOLD, 1000000);
    ASSERT_EQ(KFExtractorGeneralize(strict.h, 3, in.data(), &status, &base, &out), 0);
    EXPECT_EQ(status, kesLivenessCheckFailed);
    EXPECT_EQ(base, -1);
    EXPECT_EQ(out, nullptr);
    // Set to another value first, so the -1 below must come from this call.
    base = 5;
    ASSERT_EQ(KFExtractorGeneralizeSimple(strict.h, 3, in.data(), &out, &base), 0);
    EXPECT_EQ(base, -1);
    EXPECT_EQ(out, nullptr);
    // Too few minutiae kept: status 90, the base index still given.
    Handle demanding = NewExtractor();
    SetParameter<KInt32>(demanding.h, KFEP_GENERALIZATION_MIN_MINUTIA_COUNT, 255);
    ASSERT_EQ(KFExtractorGeneralize(demanding.h, 3, in.data(), &status, &base, &out), 0);
    EXPECT_EQ(status, kesTooFewMinutiae);
    EXPECT_GE(base, 0);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(KFExtractorGeneralizeSimple(demanding.h, 3, in.data(), &out, &base), 0);
    // Unlike the full form, the simple one has no status to report, so it gives -1 here although a
    // base was found.
    EXPECT_EQ(base, -1);
    // Argument checks.
    Handle e = NewExtractor(), palm = NewExtractor(true);
    const std::vector<HKObject> withNull = {in[0], nullptr, in[2]};
    const std::vector<HKObject> withExtractor = {in[0], e.h, in[2]};
    // The calls run while the table is built, before the loop sees a result. A later failing call
    // can replace the last error, so messages are checked on separate calls further down.
    struct Case {
        KResult Result, Code;
        const wchar_t *Message;
    } cases[] = {
        {KFExtractorGeneralize(nullptr, 3, in.data(), &status, &base, &out), -11, L"hExtractor is NULL"},
        {KFExtractorGeneralize(in[0], 3, in.data(), &status, &base, &out), -10, nullptr},
        {KFExtractorGeneralize(e.h, 3, nullptr, &status, &base, &out), -11, nullptr},
        {KFExtractorGeneralize(e.h, 3, in.data(), &status, &base, nullptr), -11, nullptr},
        {KFExtractorGeneralize(e.h, 3, in.data(), &status, nullptr, &out), -11, nullptr},
        {KFExtractorGeneralize(e.h, 3, in.data(), nullptr, &base, &out), -11, nullptr},
        {KFExtractorGeneralize(e.h, 2, in.data(), &status, &base, &out), -12, nullptr},
        {KFExtractorGeneralize(e.h, 11, in.data(), &status, &base, &out), -12, nullptr},
        {KFExtractorGeneralize(e.h, 3, withNull.data(), &status, &base, &out), -11, nullptr},
        {KFExtractorGeneralize(e.h, 3, withExtractor.data(), &status, &base, &out), -10, nullptr},
        {KFExtractorGeneralizeSimple(e.h, 0, in.data(), &out, &base), -12, nullptr},
    };
    for (const Case &c : cases) EXPECT_EQ(c.Result, c.Code);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(KFExtractorGeneralize(e.h, 11, in.data(), &status, &base, &out), -12);
    EXPECT_EQ(ktest::LastMessage(), L"recordCount is out of range");
    EXPECT_EQ(ktest::LastParam(), L"recordCount");
    EXPECT_EQ(KFExtractorGeneralize(e.h, 3, nullptr, &status, &base, &out), -11);
    EXPECT_EQ(ktest::LastMessage(), L"arHRecords is NULL");
    EXPECT_EQ(KFExtractorGeneralize(e.h, 3, in.data(), &status, nullptr, &out), -11);
    EXPECT_EQ(ktest::LastMessage(), L"pBaseTemplateIndex is NULL");
    EXPECT_EQ(KFExtractorGeneralize(palm.h, 3, in.data(), &status, &base, &out), -10);
    EXPECT_EQ(ktest::LastMessage(),
              L"One of elements in arHRecords is non-palm and the specified hExtractor is palm or vice versa");
}

}  // namespace

// The finger matching engine and the record score: the derived constants
// and the sub-record score as worked numbers, the working form and the
// minutiae parts, properties on synthetic records (a record against itself,
// a turned and shifted copy, unrelated records, both comparison methods),
// the record level by kinds, the self-match and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "KFEngine.hpp"
#include "KFMatcher.h"
#include "KFMatcherCore.hpp"
#include "KFMatcherObject.hpp"
#include "KParameter.h"
#include "internal/KBoundary.hpp"
#include "last_error.hpp"
#include "synthetic_fingers.hpp"

namespace {

using namespace Vantor::Internal;
using ktest::FingerBytes;
using ktest::FingerRecordOptions;
using ktest::RandomMinutiae;
using ktest::StoredFingerRecord;

// Each instance owns its handle and must not be copied, since both copies would free it.
struct Matcher {
    HKObject h = nullptr;
    explicit Matcher(bool palm = false) { EXPECT_EQ(KFMatcherCreateEx(palm ? KTrue : KFalse, &h), 0); }
    ~Matcher() { KObjectFree(h); }
    KFMatcherObject *Object() const { return reinterpret_cast<KFMatcherObject *>(h); }
    // Writing through this reference skips the parameter table: no range check is made and nothing
    // is derived. That suits the numeric tests, which pass the parameters straight to the scoring
    // functions.
    KFMatcherParams &Params() const { return Object()->Params; }
};

template <typename T>
KResult Set(HKObject h, KUInt32 id, T value) {
    return KObjectSetParameterW(h, id, &value);
}

// Owns the details of one verification and frees them at the end of the scope. It is filled by
// reference and not returned by value, because a copy would free the same details again.
struct Verified {
    KResult Result = 0;
    KInt32 Score = -1;
    KFMatchingDetails *Details = nullptr;
    ~Verified() { KFMatchingDetailsFree(Details); }
};

// The details pointer in `out` is overwritten without freeing what it held, so each Verified may
// be used for one call only.
void Verify(HKObject h, const FingerBytes &probe, const FingerBytes &gallery, Verified &out) {
    out.Result = KFMatcherVerify(h, probe.data(), probe.size(), gallery.data(), gallery.size(), &out.Details,
                                 &out.Score);
}

// ---- worked numbers ------------------------------------------------------------------

TEST(FMatcherNumbers, DerivedConstants) {
    Matcher m;
    // The weights are taken at the default parameters, so a change to a default can break these
    // numbers without any change to the formula.
    const KFSimilarityWeights w = KFSimilarityWeightsOf(m.Params(), 8);
    EXPECT_EQ(w.WD, 1092);
    EXPECT_EQ(w.WDt, 1201);
    EXPECT_EQ(w.WA, 1456);
    EXPECT_EQ(w.WAt, 1601);
    // At full agreement the sum is 23 x 28 + 21 x 15 = 644 + 315 = 959. The shift by 4 divides by
    // 16 and drops the fraction, so 59.9 becomes 59.
    const KFPairConstants k = KFPairConstantsOf(m.Params());
    EXPECT_EQ(k.DistanceStep, 21);
    EXPECT_EQ(k.AngleStep, 23);
    // A couple that agrees perfectly weighs (23 x 28 + 21 x 15) >> 4.
    EXPECT_EQ(KFCoupleWeight(k, 0, 0, 0), 59);
    // The older method's neighbour steps for MaxNeighborDistDiff 15 and
    // MaxNeighborAngleDiff 11.
    EXPECT_EQ(KFAgreementStep(15), 20);
    // A tighter tolerance gives a larger step per unit of difference: 27 for a tolerance of 11
    // against 20 for 15.
    EXPECT_EQ(KFAgreementStep(11), 27);
}

TEST(FMatcherNumbers, SubRecordScore) {
    Matcher m;
    KFMatcherParams &p = m.Params();
    // U = 100000 with at most nine minutiae a side gives a raw score of
    // (U x U)^0.3 = 1000.
    struct Case {
        // Row by row: `nP` and `nG` are the minutia counts, `qP` and `qG` the qualities, and
        // `storedP` and `storedG` the kinds of ridge counts stored with each side. When the sides
        // differ, the weaker kind decides: 5 with 6 takes the factor 962, and 0 with 6 takes 887.
        int32_t nP, nG, qP, qG;
        KInt32 storedP, storedG;
        bool normalize;
        KInt32 expected;
    } cases[] = {
        {5, 5, 255, 255, 0, 0, true, 216},    // ((887 x 1220 / 1000) x 200) / 1000
        {5, 5, 255, 255, 0, 0, false, 1000},  // no K factors
        {5, 5, 255, 255, 6, 6, true, 256},    // eight neighbours: 1050
        {5, 5, 255, 255, 5, 6, true, 235},    // four neighbours on one side: 962
        {5, 5, 255, 255, 0, 6, true, 216},    // one side stored without ridge counts
        {20, 20, 100, 100, 0, 0, true, 177},  // qualities: counts 8, factor 1000
    };
    for (const Case &c : cases) {
        // With normalisation the raw 1000 is scaled by three factors over 1000 each. For eight
        // neighbours 1050 x 1220 / 1000 = 1281, and 1281 x 200 / 1000 = 256.2, giving 256. In the
        // last row the qualities reduce twenty minutiae to a count of eight, so the support is
        // still not divided, and 887 x 200 / 1000 gives 177.
        p.NormalizeScore = c.normalize ? KTrue : KFalse;
        EXPECT_EQ(KFSubRecordScore(100000, 0, c.nP, c.nG, c.qP, c.qG, p, c.storedP, c.storedG), c.expected)
            << c.nP << " " << c.storedP << " " << c.storedG;
    }
    // Ten or more minutiae divide the support by the squared counts.
    p.NormalizeScore = KFalse;
    // At exactly ten minutiae a side the result is again 1000, so the score does not jump where
    // the division sets in. The 0.5 rounds the power, which may fall just short of 1000 in
    // floating point.
    EXPECT_EQ(KFSubRecordScore(100000, 0, 10, 10, 255, 255, p, 0, 0),
              static_cast<KInt32>(std::pow(100000.0 * 100000.0, 0.3) + 0.5));
    // The similarity mass term: (s + 10 x sqrt(T) + 1) / 2 with few minutiae.
    p.UseEerGain = KTrue;
    // The square root of 10000 is 100, times 10 is 1000. The two halves are equal, and (1000 +
    // 1000 + 1) / 2 drops its fraction to give 1000.
    EXPECT_EQ(KFSubRecordScore(100000, 10000, 5, 5, 255, 255, p, 0, 0), (1000 + 1000 + 1) / 2);
}

// The vector-friendly neighbour pass agrees with the plain one on random
// descriptors over the tolerances it serves.
TEST(FMatcherNumbers, NeighbourPassesAgree) {
    // The seed is fixed so that a failing trial, whose number is printed, can be repeated. The
    // test compares two passes with each other and does not depend on which values are drawn.
    std::mt19937 random(3);
    auto lane = [&](int low, int high) { return static_cast<int16_t>(std::uniform_int_distribution<int>(low, high)(random)); };
    for (int trial = 0; trial < 4000; ++trial) {
        KFMinutiaDescriptor d[2] = {};
        for (KFMinutiaDescriptor &x : d)
            for (int s = 0; s < 8; ++s) {
                // About one slot in six has no neighbour. Its distance is 0xFF00, which is -256 as
                // a signed 16-bit number, so an empty slot can be told from a real distance by its
                // sign.
                const bool present = lane(0, 5) > 0;
                x.Distances[s] = present ? lane(0, 40) : static_cast<int16_t>(0xFF00);
                x.AngleDifferences[s] = lane(0, 255);
                x.NeighborTypes[s] = lane(0, 3);
                // The "known" lanes are masks: -1 has all bits set and 0 has none, so they can be
                // combined with comparison results directly. Type 0 and ridge count -1 stand for
                // an unknown value.
                x.NeighborTypesKnown[s] = x.NeighborTypes[s] ? -1 : 0;
                x.RidgeCounts[s] = lane(-1, 4);
                x.RidgeCountsKnown[s] = x.RidgeCounts[s] >= 0 ? -1 : 0;
            }
        // The tolerances run from 1, which almost nothing meets, to 65536, which lies beyond any
        // 16-bit distance. A pass that narrowed the limit to 16 bits would go wrong at that last
        // value.
        const int64_t dMax = std::vector<int64_t>{1, 16, 300, 4096, 65536}[trial % 5];
        const int64_t aMax = std::vector<int64_t>{1, 12, 129, 256}[(trial / 4) % 4];
        // Lane counts of 4, 6 and 8 are mixed in: trial 9 uses 4, trial 11 uses 6 and trial 13
        // uses 8.
        const int lanes = trial % 3 == 0 ? 4 : trial % 11 == 0 ? 6 : 8;
        // Matching by same type is only asked for when the types are known, so the combination of
        // unknown types and same type is not tried.
        const bool typesKnown = trial % 5 != 0, sameType = typesKnown && trial % 7 < 4;
        // The last argument picks the pass; all other inputs are identical in the two calls.
        const KFNeighbourAgreement a = KFNeighbourAgreementOf(d[0], d[1], typesKnown, sameType, dMax, aMax, lanes, true);
        const KFNeighbourAgreement b = KFNeighbourAgreementOf(d[0], d[1], typesKnown, sameType, dMax, aMax, lanes, false);
        ASSERT_EQ(a.D, b.D) << trial;
        ASSERT_EQ(a.A, b.A) << trial;
        ASSERT_EQ(a.Dt, b.Dt) << trial;
        ASSERT_EQ(a.At, b.At) << trial;
    }
}

TEST(FMatcherNumbers, CosineTables) {
    // The tables hold values scaled by 16384 and divide a full turn into 256 steps. Index 64 is a
    // quarter turn, 128 a half turn, and 32 is 45 degrees: 16384 x 0.70711 = 11585.
    EXPECT_EQ(KFCosTable()[0], 16384);
    EXPECT_EQ(KFSinTable()[64], 16384);
    EXPECT_EQ(KFCosTable()[128], -16384);
    EXPECT_EQ(KFCosTable()[32], 11585);
}

// ---- working form and parts ----------------------------------------------------------

TEST(FMatcherEngine, WorkingFormOrderAndDirectionIndex) {
    // Each entry gives x, y, type and direction first. The records are deliberately out of order,
    // with two of type 2 whose directions 10 and 3 are reversed.
    const std::vector<KFMinutia> minutiae = {
        {100, 100, 2, 10, 0, 255, 255}, {300, 100, 1, 200, 0, 255, 255},
        {100, 300, 0, 5, 0, 255, 255},  {300, 300, 2, 3, 0, 255, 255}};
    const FingerBytes record = StoredFingerRecord(minutiae);
    Matcher m;
    ASSERT_EQ(KFMatcherIdentifyStart(m.h, record.data(), record.size(), nullptr), 0);
    const KFWorkingForm &form = m.Object()->Engine->WorkingForm(0);
    ASSERT_EQ(form.Count, 4);
    // Minutiae are ordered by type and, within a type, by direction. Type 0 is entry 2 and type 1
    // is entry 1; of the two of type 2, direction 3 (entry 3) comes before direction 10 (entry 0).
    EXPECT_EQ(std::vector<int32_t>(form.Order.begin(), form.Order.begin() + 4), (std::vector<int32_t>{2, 1, 3, 0}));
    // A group covers the positions from GroupFirst up to but not including GroupEnd.
    EXPECT_EQ(form.GroupFirst[2], 2);
    EXPECT_EQ(form.GroupEnd[2], 4);
    // For each direction the index gives the first position in the group whose direction is not
    // smaller. Direction 4 leads to position 3, which holds 10, and anything above 10 leads to 4,
    // the end of the group.
    for (int d = 0; d < 256; ++d) EXPECT_EQ(form.DirectionIndex[2][d], d <= 3 ? 2 : d <= 10 ? 3 : 4) << d;
    // A type without minutiae has an empty range, both ends at 4, so a loop over it does nothing.
    EXPECT_EQ(form.GroupFirst[3], 4);
    EXPECT_EQ(form.GroupEnd[3], 4);
    // The identification must be ended before the parameters below can be changed, since a started
    // matcher refuses to set them.
    EXPECT_EQ(KFMatcherIdentifyEnd(m.h), 0);
    // Four neighbours: the lanes of slots 4 to 7 are empty.
    ASSERT_EQ(Set(m.h, KFM_PARAMETER_ENABLE_BLOCKED_PARAMS, KTrue), 0);
    // High is what turns on the four-neighbour form, and it is only kept because blocked
    // parameters were enabled first.
    ASSERT_EQ(Set(m.h, KFM_PARAMETER_MATCHING_SPEED, KInt32{kmsHigh}), 0);
    const FingerBytes many = StoredFingerRecord(RandomMinutiae(5, 40));
    ASSERT_EQ(KFMatcherIdentifyStart(m.h, many.data(), many.size(), nullptr), 0);
    // This is the same slot 0 that `form` refers to, now rebuilt for the second record, so `form`
    // must not be read for the first record any more.
    const KFWorkingForm &four = m.Object()->Engine->WorkingForm(0);
    ASSERT_EQ(four.Count, 40);
    // Counting the used slots rules out a form with no neighbours at all, which would pass the
    // check for empty upper lanes.
    int filled = 0;
    for (int i = 0; i < four.Count; ++i)
        for (int s = 0; s < 8; ++s) {
            if (s >= 4) {
                EXPECT_EQ(four.Descriptors[i].Distances[s], static_cast<int16_t>(0xFF00));
            } else if (four.Descriptors[i].Distances[s] >= 0) {
                ++filled;
            }
        }
    EXPECT_GT(filled, 0);
}

TEST(FMatcherEngine, DescriptorsFollowTheRidgeCountSwitch) {
    FingerRecordOptions options;
    options.RidgeCountsType = kfrctEightNeighborsWithIndexes;
    // Each stored ridge count is 3, so any other known value in the descriptors would show a lane
    // filled from the wrong place.
    options.RidgeCount = 3;
    const FingerBytes record = StoredFingerRecord(RandomMinutiae(6, 40), options);
    for (KBool use : {KTrue, KFalse}) {
        Matcher m;
        ASSERT_EQ(Set(m.h, KFM_PARAMETER_USE_NEIGHBOR_RIDGE_COUNTS, use), 0);
        ASSERT_EQ(KFMatcherIdentifyStart(m.h, record.data(), record.size(), nullptr), 0);
        const KFWorkingForm &form = m.Object()->Engine->WorkingForm(0);
        int known = 0;
        for (int i = 0; i < form.Count; ++i)
            for (int s = 0; s < 8; ++s) {
                const KFMinutiaDescriptor &d = form.Descriptors[i];
                if (d.Distances[s] < 0) continue;  // no neighbour: lanes left 0
                // With the switch off the record still contains ridge counts, but the descriptors
                // must treat them as unknown: count -1 and mask 0.
                if (!use) {
                    EXPECT_EQ(d.RidgeCounts[s], -1);
                    EXPECT_EQ(d.RidgeCountsKnown[s], 0);
                } else if (d.RidgeCountsKnown[s]) {
                    EXPECT_EQ(d.RidgeCounts[s], 3);
                    ++known;
                }
            }
        if (use) {
            // There are 40 minutiae with eight slots each, at most 320 counts. Requiring more than
            // 100 ensures that the check on the value 3 was reached often enough to mean
            // something.
            EXPECT_GT(known, 100);
        }
    }
}

TEST(FMatcherEngine, MinutiaeParts) {
    // The two minutiae are 500 apart in x and level in y, so the extents are 500 and 0.
    const std::vector<KFMinutia> minutiae = {{100, 50, 1, 0, 0, 255, 255}, {600, 50, 1, 0, 0, 255, 255}};
    KFMinutiaeParts parts;
    ASSERT_EQ(KGuard([&] { return KFEngine::BuildParts(parts, minutiae.data(), 2, 256); }), 0);
    EXPECT_EQ(parts.Horz, 3);  // (500 + 513) / 256
    EXPECT_EQ(parts.Vert, 2);  // (0 + 513) / 256
    // Parts lie row by row, so part (px, py) has the index py x Horz + px; with three columns,
    // part (0, 1) is number 3.
    auto holds = [&](int px, int py, int k) {
        const auto &part = parts.Parts[static_cast<size_t>(py * parts.Horz + px)];
        return std::find(part.begin(), part.end(), k) != part.end();
    };
    // Parts overlap. Minutia 0 belongs to the first part and to its neighbours on the right and
    // below, but not to the diagonal one.
    EXPECT_TRUE(holds(0, 0, 0));
    EXPECT_TRUE(holds(1, 0, 0));
    EXPECT_TRUE(holds(0, 1, 0));
    EXPECT_FALSE(holds(1, 1, 0));
    // A radius far too small for the extent is refused.
    EXPECT_EQ(KGuard([&] { return KFEngine::BuildParts(parts, minutiae.data(), 2, 0); }), 0);
    // With radius 1 and an extent of 16000 each axis would need (16000 + 3) / 1 = 16003 parts,
    // about 256 million together. The count has to be refused before the parts are created.
    const std::vector<KFMinutia> wide = {{0, 0, 1, 0, 0, 255, 255}, {16000, 16000, 1, 0, 0, 255, 255}};
    EXPECT_EQ(KGuard([&] { return KFEngine::BuildParts(parts, wide.data(), 2, 1); }), KE_Overflow);
}

// ---- properties on synthetic records --------------------------------------------------

TEST(FMatcherProperties, ARecordAgainstItselfScoresAtTheTop) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        const std::vector<KFMinutia> minutiae = RandomMinutiae(seed, 50);
        const FingerBytes record = StoredFingerRecord(minutiae);
        Matcher m;
        Verified self;
        Verify(m.h, record, record, self);
        ASSERT_EQ(self.Result, 0);
        EXPECT_GT(self.Score, 48);
        const KFMatchingDetailsEntry &e = self.Details->Entries[0];
        // The record score equals the entry score here, so no scaling hides a difference between
        // the two levels.
        EXPECT_EQ(e.Score, self.Score);  // one sub-record, SmallK 1000
        EXPECT_GE(e.MatedMinutiaCount, 45);
        // When a record meets itself, each mated pair must join a minutia to itself. Pairs between
        // different minutiae would mean that the alignment was found by accident.
        for (int i = 0; i < e.MatedMinutiaCount; ++i) EXPECT_EQ(e.MatedMinutiae[i].ProbeIndex, e.MatedMinutiae[i].GalleryIndex);
        EXPECT_EQ(e.Rotation, 0);
        EXPECT_EQ(e.TranslationX, 0);
        EXPECT_EQ(e.TranslationY, 0);
        // Every other record scores less than the record itself.
        for (uint32_t other = 10; other < 20; ++other) {
            // The seeds 110 to 319 used here never coincide with 1, 2 or 3, so an impostor is
            // never the record itself.
            Verified impostor;
            Verify(m.h, record, StoredFingerRecord(RandomMinutiae(seed * 100 + other, 50)), impostor);
            ASSERT_EQ(impostor.Result, 0);
            EXPECT_LT(impostor.Score, self.Score);
        }
    }
}

TEST(FMatcherProperties, UnrelatedRecordsScoreLow) {
    Matcher m;
    // A threshold of 0 keeps low scores from being replaced by 0, so `Score` is the value the
    // matcher computed.
    ASSERT_EQ(Set(m.h, KFM_PARAMETER_MATCHING_THRESHOLD, KInt32{0}), 0);
    int above = 0;
    for (uint32_t seed = 0; seed < 20; ++seed) {
        Verified v;
        Verify(m.h, StoredFingerRecord(RandomMinutiae(1000 + seed, 45)), StoredFingerRecord(RandomMinutiae(2000 + seed, 55)),
               v);
        ASSERT_EQ(v.Result, 0);
        if (v.Score >= 48) ++above;
    }
    // The records are random, so one of the twenty pairs may reach 48 by chance. The bound is on
    // the rate, not on each pair.
    EXPECT_LE(above, 1);
}

TEST(FMatcherProperties, TurnedAndShiftedCopyMatchesWithItsAlignment) {
    // `Turn` is in steps of 1/256 of a full turn, so 64 is 90 degrees and -20 is about -28
    // degrees. The shift is applied after the turn about (500, 500).
    struct Case {
        int Turn;
        double Tx, Ty;
    } cases[] = {{0, 25, -15}, {12, 0, 0}, {-20, 30, 10}, {64, -40, 35}};
    const std::vector<KFMinutia> gallery = RandomMinutiae(7, 50, 400, 300);
    const double cx = 500, cy = 500;
    const FingerBytes galleryRecord = StoredFingerRecord(gallery);
    for (const Case &c : cases) {
        const FingerBytes probe = StoredFingerRecord(ktest::Transformed(gallery, c.Turn, cx, cy, c.Tx, c.Ty));
        Matcher m;
        Verified v;
        Verify(m.h, probe, galleryRecord, v);
        ASSERT_EQ(v.Result, 0);
        EXPECT_GT(v.Score, 48) << c.Turn;
        const KFMatchingDetailsEntry &e = v.Details->Entries[0];
        EXPECT_GE(e.MatedMinutiaCount, 35) << c.Turn;
        // The difference is taken modulo 256 and then folded to the range -127 to 128. For a turn
        // of -20 stored as 236, 236 + 20 = 256 becomes 0; for a turn of 12 found as 11, -1 becomes
        // 255 and then -1 again.
        int rotation = (e.Rotation - c.Turn) & 255;
        if (rotation > 128) rotation -= 256;
        EXPECT_LE(std::abs(rotation), 1) << c.Turn;
        // probe = c + R (gallery - c) + t, written about the details' centre
        // C: probe = C + R (gallery - C) + R (C - c) + c - C + t.
        const double a = 2.0 * 3.14159265358979323846 * c.Turn / 256.0;
        // The details give their translation about their own centre, not about (500, 500), so the
        // expected shift has to be converted. With no turn the centre cancels out and `ex` is
        // simply `c.Tx`, 25 in the first case.
        const double dx = e.CenterX - cx, dy = e.CenterY - cy;
        const double ex = std::cos(a) * dx - std::sin(a) * dy + cx - e.CenterX + c.Tx;
        const double ey = std::sin(a) * dx + std::cos(a) * dy + cy - e.CenterY + c.Ty;
        // The margin of 3 allows for whole-number coordinates and for a rotation that may be off
        // by one step.
        EXPECT_NEAR(e.TranslationX, ex, 3.0) << c.Turn;
        EXPECT_NEAR(e.TranslationY, ey, 3.0) << c.Turn;
        // Mated minutiae pair each probe minutia with its own original.
        int own = 0;
        // The copy keeps the order of the minutiae, so a correct pair has equal indexes on both
        // sides. Two pairs may differ, since neighbouring minutiae can be exchanged.
        for (int i = 0; i < e.MatedMinutiaCount; ++i) own += e.MatedMinutiae[i].ProbeIndex == e.MatedMinutiae[i].GalleryIndex;
        EXPECT_GE(own, e.MatedMinutiaCount - 2);
    }
}

TEST(FMatcherProperties, RotationLimitConfinesTheSearch) {
    const std::vector<KFMinutia> gallery = RandomMinutiae(8, 50, 400, 300);
    const FingerBytes galleryRecord = StoredFingerRecord(gallery);
    const FingerBytes turned = StoredFingerRecord(ktest::Transformed(gallery, 40, 500, 500, 0, 0));
    // The limit must hold for both comparison methods, which search for the alignment in different
    // ways.
    for (KBool old : {KFalse, KTrue}) {
        Matcher m;
        ASSERT_EQ(Set(m.h, KFM_PARAMETER_USE_OLD, old), 0);
        Verified wide, narrow, near;
        // The default limit of 128 is half a turn either way and excludes nothing, so a turn of 40
        // is found. A limit of 10 leaves it outside and the score is 0; 45 lets it in again.
        Verify(m.h, turned, galleryRecord, wide);
        // Setting a parameter between verifications works because a verification leaves no
        // identification open.
        ASSERT_EQ(Set(m.h, KFM_PARAMETER_MAXIMAL_ROTATION, KUInt8{10}), 0);
        Verify(m.h, turned, galleryRecord, narrow);
        ASSERT_EQ(Set(m.h, KFM_PARAMETER_MAXIMAL_ROTATION, KUInt8{45}), 0);
        Verify(m.h, turned, galleryRecord, near);
        EXPECT_GT(wide.Score, 48) << old;
        EXPECT_EQ(narrow.Score, 0) << old;
        EXPECT_GT(near.Score, 48) << old;
    }
}

TEST(FMatcherProperties, BothMethodsAgreeOnIdenticalRecords) {
    for (uint32_t seed : {21u, 22u}) {
        const FingerBytes record = StoredFingerRecord(RandomMinutiae(seed, 45));
        Matcher fresh, older;
        ASSERT_EQ(Set(older.h, KFM_PARAMETER_USE_OLD, KTrue), 0);
        Verified a, b;
        Verify(fresh.h, record, record, a);
        Verify(older.h, record, record, b);
        ASSERT_EQ(a.Result, 0);
        ASSERT_EQ(b.Result, 0);
        EXPECT_GT(a.Score, 48);
        EXPECT_GT(b.Score, 48);
        const KFMatchingDetailsEntry &ea = a.Details->Entries[0], &eb = b.Details->Entries[0];
        // The older method may drop a few minutiae of the 45, but those it mates must be correct:
        // the loop below applies the same exact checks to both results.
        EXPECT_GE(eb.MatedMinutiaCount, 40);
        for (const KFMatchingDetailsEntry *e : {&ea, &eb}) {
            EXPECT_EQ(e->Rotation, 0);
            EXPECT_EQ(e->TranslationX, 0);
            EXPECT_EQ(e->TranslationY, 0);
            for (int i = 0; i < e->MatedMinutiaCount; ++i)
                EXPECT_EQ(e->MatedMinutiae[i].ProbeIndex, e->MatedMinutiae[i].GalleryIndex);
        }
        // The older method finds the turn of a turned copy too.
        Verified turned;
        Verify(older.h, StoredFingerRecord(ktest::Transformed(RandomMinutiae(seed, 45), 30, 300, 300, 0, 0)), record,
               turned);
        ASSERT_EQ(turned.Result, 0);
        EXPECT_GT(turned.Score, 48);
        // The rotation is cast to int before the subtraction so that a result one step below 30
        // gives -1 and not a large unsigned number.
        EXPECT_LE(std::abs(static_cast<int>(turned.Details->Entries[0].Rotation) - 30), 1);
    }
}

TEST(FMatcherProperties, PalmRecordsMatchWithMinutiaeParts) {
    FingerRecordOptions options;
    options.Palm = true;
    options.Size = 2000;
    const std::vector<KFMinutia> minutiae = RandomMinutiae(31, 120, 1400, 200);
    const FingerBytes record = StoredFingerRecord(minutiae, options);
    const FingerBytes moved = StoredFingerRecord(ktest::Transformed(minutiae, 8, 900, 900, 20, -30), options);
    // A palm matcher has minutiae parts enabled from the start, so no switch is needed to test
    // them here.
    Matcher m(true);
    Verified self, copy, other;
    Verify(m.h, record, record, self);
    Verify(m.h, moved, record, copy);
    Verify(m.h, StoredFingerRecord(RandomMinutiae(32, 120, 1400, 200), options), record, other);
    ASSERT_EQ(self.Result, 0);
    ASSERT_EQ(copy.Result, 0);
    ASSERT_EQ(other.Result, 0);
    EXPECT_GT(self.Score, 48);
    EXPECT_GT(copy.Score, 48);
    // The unrelated palm is compared with the moved copy and not with a fixed bound, since large
    // palm records can collect some support by chance.
    EXPECT_LT(other.Score, copy.Score);
    EXPECT_LE(std::abs(static_cast<int>(copy.Details->Entries[0].Rotation) - 8), 1);
}

// ---- record level ---------------------------------------------------------------------

// The record score from the entries, as the kinds and weights say.
TEST(FMatcherRecords, StandardRecordsAverageAndScale) {
    FingerRecordOptions standard;
    standard.CbeffProductType = 256;
    standard.SubRecordFlags = 31;
    for (uint32_t seed : {41u, 42u, 43u}) {
        // The sizes vary with the seed: 41 gives 50 minutiae, 42 gives 40 and 43 gives 45.
        const std::vector<KFMinutia> minutiae = RandomMinutiae(seed, 40 + static_cast<int>(seed % 3) * 5);
        const FingerBytes probe = StoredFingerRecord(ktest::Perturbed(minutiae, seed, 3, 10, 10), standard);
        const FingerBytes gallery = StoredFingerRecord(minutiae, standard);
        Matcher m;
        ASSERT_EQ(Set(m.h, KFM_PARAMETER_MATCHING_THRESHOLD, KInt32{0}), 0);
        Verified v;
        Verify(m.h, probe, gallery, v);
        ASSERT_EQ(v.Result, 0);
        const KFMatchingDetails &d = *v.Details;
        const KInt32 main = d.Entries[0].Score;
        int64_t sum = 0, total = 0;
        for (int k = 0; k < 6; ++k) {
            // A negative entry score marks a sub-record that was not compared, and it must not
            // enter the mean. A compared one that scored 0 does count.
            if (d.Entries[k].Score < 0) continue;
            sum += d.Entries[k].Score;
            ++total;
        }
        // The main sub-record is compared first. Below 20 or above 200 it decides alone; otherwise
        // the five sub-records selected by the flags 31 follow, six entries in all.
        if (main < 20 || main > 200) {
            EXPECT_EQ(total, 1) << "early stop";
        } else {
            EXPECT_EQ(total, 6);
        }
        // This is the mean rounded to the nearest whole number. With six entries and a sum of 100
        // it is (6 + 200) / 12 = 17, for 16.7.
        const int64_t mean = (total + 2 * sum) / (2 * total);
        // The factor 1500 is applied after the mean has been rounded, and its result is rounded
        // again: 17 gives (25500 + 500) / 1000 = 26. Rounding once at the end could differ by a
        // point.
        EXPECT_EQ(v.Score, (1500 * mean + 500) / 1000) << main;
    }
    // A main score of 250 stops early: 250 x 1500 / 1000.
    EXPECT_EQ((1500 * 250 + 500) / 1000, 375);
}

// Without normalisation the early-stop bounds 20 and 200 scale by 1000 / K
// (100 and 1000 for K 200) and the record score is the plain mean.
TEST(FMatcherRecords, UnnormalisedScoresScaleTheBounds) {
    FingerRecordOptions standard;
    standard.CbeffProductType = 256;
    standard.SubRecordFlags = 31;
    // The two counters make sure that the varied records reach both outcomes. If all fell on one
    // side, the other branch would go untested without notice.
    int stopped = 0, averaged = 0;
    for (uint32_t seed = 140; seed < 152; ++seed) {
        const std::vector<KFMinutia> minutiae = RandomMinutiae(seed, 40);
        // From close copies to barely related ones.
        const int spoiled = 14 + 2 * static_cast<int>(seed - 140);
        const FingerBytes probe = StoredFingerRecord(ktest::Perturbed(minutiae, seed, 5, spoiled, spoiled), standard);
        const FingerBytes gallery = StoredFingerRecord(minutiae, standard);
        Matcher m;
        ASSERT_EQ(Set(m.h, KFM_PARAMETER_MATCHING_THRESHOLD, KInt32{0}), 0);
        ASSERT_EQ(Set(m.h, KFM_PARAMETER_NORMALIZE_SCORE, KFalse), 0);
        Verified v;
        Verify(m.h, probe, gallery, v);
        ASSERT_EQ(v.Result, 0);
        const KFMatchingDetails &d = *v.Details;
        const KInt32 main = d.Entries[0].Score;
        int64_t sum = 0, total = 0;
        for (const KFMatchingDetailsEntry &e : d.Entries)
            if (e.Score >= 0) sum += e.Score, ++total;
        // Both bounds are strict: a main score of exactly 100 or 1000 still has all six
        // sub-records compared.
        EXPECT_EQ(total, main < 100 || main > 1000 ? 1 : 6) << main;
        (total == 1 ? stopped : averaged) += 1;
        // The factor 1500 is not applied here, so a mean of 400 stays 400 and does not become 600.
        EXPECT_EQ(v.Score, (total + 2 * sum) / (2 * total));
    }
    // Both sides of the bounds are reached.
    EXPECT_GT(stopped, 0);
    EXPECT_GT(averaged, 0);
}

TEST(FMatcherRecords, KindsChooseTheComparedSubRecords) {
    const std::vector<KFMinutia> minutiae = RandomMinutiae(51, 45);
    FingerRecordOptions light, standard, other;
    light.CbeffProductType = 512;
    light.SubRecordFlags = 1;
    standard.CbeffProductType = 256;
    standard.SubRecordFlags = 31;
    other.CbeffProductType = 0x300;
    // `Entries` lists the positions that must be compared, and all others must stay negative. The
    // kinds are not symmetric: light against standard uses positions 0 and 1, standard against
    // light uses 4 and 5.
    struct Case {
        const FingerRecordOptions *P, *G;
        std::vector<int> Entries;  // compared positions (when no early stop)
    } cases[] = {
        {&light, &light, {0, 1}},
        {&light, &standard, {0, 1}},
        {&standard, &light, {4, 5}},
        {&other, &other, {0}},
    };
    for (const Case &c : cases) {
        Matcher m;
        // The records are copies of each other, so the main score would normally pass the upper
        // bound and stop the comparison after one entry. These bounds switch the early stop off so
        // that the full set shows.
        ASSERT_EQ(Set(m.h, KFM_PARAMETER_SUB_RECORD_USE_MAX_SCORE, KInt32{1 << 30}), 0);
        ASSERT_EQ(Set(m.h, KFM_PARAMETER_SUB_RECORD_USE_MIN_SCORE, KInt32{0}), 0);
        Verified v;
        Verify(m.h, StoredFingerRecord(minutiae, *c.P), StoredFingerRecord(minutiae, *c.G), v);
        ASSERT_EQ(v.Result, 0);
        for (int k = 0; k < 6; ++k) {
            const bool compared = std::find(c.Entries.begin(), c.Entries.end(), k) != c.Entries.end();
            EXPECT_EQ(v.Details->Entries[k].Score >= 0, compared) << k;
        }
    }
    // Nothing used: nothing compared, score 0.
    Matcher m;
    ASSERT_EQ(Set(m.h, KFM_PARAMETER_USE_SUB_RECORD, KFalse), 0);
    // With the main sub-record and the others all switched off there is nothing to average. The
    // verification still succeeds and gives 0; the mean of no entries must not be formed.
    ASSERT_EQ(Set(m.h, KFM_PARAMETER_USED_SUB_RECORDS, KInt32{0}), 0);
    Verified v;
    const FingerBytes record = StoredFingerRecord(minutiae, standard);
    Verify(m.h, record, record, v);
    ASSERT_EQ(v.Result, 0);
    EXPECT_EQ(v.Score, 0);
}

TEST(FMatcherRecords, QualityFactorAndThreshold) {
    const std::vector<KFMinutia> minutiae = RandomMinutiae(61, 45);
    FingerRecordOptions low;
    low.Quality = 40;
    const FingerBytes plain = StoredFingerRecord(minutiae), poor = StoredFingerRecord(minutiae, low);
    Matcher m;
    Verified base;
    Verify(m.h, plain, plain, base);
    ASSERT_EQ(Set(m.h, KFM_PARAMETER_USE_QUALITY, KTrue), 0);
    Verified doubled, same;
    Verify(m.h, poor, poor, doubled);  // qualities raised to 51: factor 2
    Verify(m.h, plain, plain, same);   // 255 both: factor 1
    EXPECT_EQ(same.Score, base.Score);
    // The scores are rounded to whole numbers, so doubling before or after rounding can differ by
    // one.
    EXPECT_NEAR(doubled.Score, 2 * base.Score, 1);
    // The threshold is placed one above the known score, the closest value that must cut it. The
    // record score becomes 0 in both outputs, while the entry keeps its own score, so the reason
    // for the 0 can still be seen.
    ASSERT_EQ(Set(m.h, KFM_PARAMETER_MATCHING_THRESHOLD, KInt32{base.Score + 1}), 0);
    Verified cut;
    Verify(m.h, plain, plain, cut);
    EXPECT_EQ(cut.Score, 0);
    EXPECT_EQ(cut.Details->Score, 0);
    EXPECT_GT(cut.Details->Entries[0].Score, 0);
}

TEST(FMatcherRecords, SelfMatchRows) {
    FingerRecordOptions standard;
    standard.CbeffProductType = 256;
    standard.SubRecordFlags = 31;
    const std::vector<KFMinutia> minutiae = RandomMinutiae(71, 40);
    Matcher m;
    KFMatchingDetailsEntry entries[KFM_SELF_MATCH_ENTRY_COUNT];
    // Flags 31 give the record its main sub-record and all five others, so each row of the
    // self-match has something to compare.
    const FingerBytes full = StoredFingerRecord(minutiae, standard);
    ASSERT_EQ(KFMatcherSelfMatch(m.h, full.data(), full.size(), 128, entries), 0);
    for (int i = 0; i < KFM_SELF_MATCH_ENTRY_COUNT; ++i) {
        EXPECT_GT(entries[i].Score, 0) << i;
        EXPECT_GE(entries[i].MatedMinutiaCount, 35) << i;
    }
    // The array is used again below, so the pairs of the first run must be freed before they are
    // overwritten.
    KFMatchingDetailsFreePairs(entries);
    const FingerBytes mainOnly = StoredFingerRecord(minutiae);
    ASSERT_EQ(KFMatcherSelfMatch(m.h, mainOnly.data(), mainOnly.size(), 128, entries), 0);
    EXPECT_GT(entries[0].Score, 0);
    for (int i = 1; i < KFM_SELF_MATCH_ENTRY_COUNT; ++i) {
        // Rows without a sub-record are marked with -1 and a null pair list, not with 0, which
        // would look like a comparison that found no agreement.
        EXPECT_EQ(entries[i].Score, -1) << i;
        EXPECT_EQ(entries[i].MatedMinutiaCount, -1) << i;
        EXPECT_EQ(entries[i].MatedMinutiae, nullptr) << i;
    }
    // Row 0 entry 0 is the comparison a verification of the record with
    // itself makes.
    Verified self;
    Verify(m.h, mainOnly, mainOnly, self);
    EXPECT_EQ(entries[0].Score, self.Details->Entries[0].Score);
    EXPECT_EQ(entries[0].MatedMinutiaCount, self.Details->Entries[0].MatedMinutiaCount);
    EXPECT_EQ(entries[0].ConsistentPairCount, self.Details->Entries[0].ConsistentPairCount);
    KFMatchingDetailsFreePairs(entries);
    // A missing result array is refused as an argument error, even though the record itself is
    // valid.
    EXPECT_EQ(KFMatcherSelfMatch(m.h, mainOnly.data(), mainOnly.size(), 128, nullptr), KE_ArgumentNull);
}

// ---- refusals -------------------------------------------------------------------------

TEST(FMatcherRefusals, RecordOfTheOtherKind) {
    FingerRecordOptions palm;
    palm.Palm = true;
    const FingerBytes palmRecord = StoredFingerRecord(RandomMinutiae(81, 30), palm);
    FingerRecordOptions nine;
    // A finger record with impression type 9 still counts as a finger: the palm matcher refuses
    // it, and the finger matcher below accepts it.
    nine.ImpressionType = 9;
    const FingerBytes fingerNine = StoredFingerRecord(RandomMinutiae(82, 30), nine);
    Matcher finger, palmMatcher(true);
    EXPECT_TRUE(ktest::IsFailure(KFMatcherIdentifyStart(finger.h, palmRecord.data(), palmRecord.size(), nullptr),
                                 KE_Argument, L"Passed finger KFRecord to palm KFMatcher or vice versa"));
    EXPECT_TRUE(ktest::IsFailure(KFMatcherIdentifyStart(palmMatcher.h, fingerNine.data(), fingerNine.size(), nullptr),
                                 KE_Argument, L"Passed finger KFRecord to palm KFMatcher or vice versa"));
    Verified v;
    Verify(finger.h, fingerNine, fingerNine, v);
    EXPECT_EQ(v.Result, 0);
}

TEST(FMatcherRefusals, SettingsThatCannotBeUsed) {
    const FingerBytes record = StoredFingerRecord(RandomMinutiae(91, 30));
    {
        // Setting the older method on a palm matcher succeeds, and the combination is refused when
        // an identification starts. The record passed is a finger record, so the error also shows
        // that the settings are checked before the kind of the record.
        Matcher palm(true);
        ASSERT_EQ(Set(palm.h, KFM_PARAMETER_USE_OLD, KTrue), 0);
        EXPECT_TRUE(ktest::IsFailure(KFMatcherIdentifyStart(palm.h, record.data(), record.size(), nullptr),
                                     KE_NotSupported, L"Parameter combination is not supported for palmprint matching"));
    }
    struct Case {
        KUInt32 Id;
        KInt32 Value;
        bool Byte;
    } cases[] = {
        {KFM_PARAMETER_MINUTIA_CURVATURE_DIFF_MAX, 0, true},
        {KFM_PARAMETER_MINUTIA_G_DIFF_MAX, 0, true},
    };
    for (const Case &c : cases) {
        Matcher m;
        // The value is passed as KUInt8 for byte-sized rows, because the parameter call reads the
        // row's width from the address it is given. The table accepts 0 here; the refusal comes at
        // first use.
        ASSERT_EQ(c.Byte ? Set(m.h, c.Id, static_cast<KUInt8>(c.Value)) : Set(m.h, c.Id, c.Value), 0);
        EXPECT_EQ(KFMatcherIdentifyStart(m.h, record.data(), record.size(), nullptr), KE_Arithmetic);
        KFMatchingDetailsEntry entries[KFM_SELF_MATCH_ENTRY_COUNT];
        EXPECT_EQ(KFMatcherSelfMatch(m.h, record.data(), record.size(), 128, entries), KE_Arithmetic);
        // The entries were never initialised by the test, so this depends on the self-match
        // preparing them even when it refuses the settings.
        KFMatchingDetailsFreePairs(entries);
    }
    Matcher m;
    ASSERT_EQ(Set(m.h, KFM_PARAMETER_NORMALIZE_SCORE, KFalse), 0);
    // Without normalisation the early-stop bounds are scaled by 1000 / K, so K = 0 would divide by
    // zero.
    ASSERT_EQ(Set(m.h, KFM_PARAMETER_K, KInt32{0}), 0);
    EXPECT_EQ(KFMatcherIdentifyStart(m.h, record.data(), record.size(), nullptr), KE_Arithmetic);
    // The failed start must not leave the matcher started, or this change would be refused. With a
    // usable K the same matcher then starts normally.
    ASSERT_EQ(Set(m.h, KFM_PARAMETER_K, KInt32{1000}), 0);
    EXPECT_EQ(KFMatcherIdentifyStart(m.h, record.data(), record.size(), nullptr), 0);
    EXPECT_EQ(KFMatcherIdentifyEnd(m.h), 0);
    Matcher parts;
    // Minutiae parts are off by default for fingers, so a radius of 0 would go unnoticed without
    // this switch.
    ASSERT_EQ(Set(parts.h, KFM_PARAMETER_USE_MINUTIAE_PARTS, KTrue), 0);
    ASSERT_EQ(Set(parts.h, KFM_PARAMETER_MINUTIAE_PART_RADIUS, KInt32{0}), 0);
    EXPECT_EQ(KFMatcherIdentifyStart(parts.h, record.data(), record.size(), nullptr), KE_Arithmetic);
}

TEST(FMatcherRefusals, ProtocolMisuse) {
    const FingerBytes record = StoredFingerRecord(RandomMinutiae(95, 30));
    Matcher m;
    KInt32 score = -1;
    // A comparison needs a started identification, since the probe is stored in the matcher by the
    // start.
    EXPECT_EQ(KFMatcherIdentifyNext(m.h, record.data(), record.size(), nullptr, &score), KE_InvalidOperation);
    ASSERT_EQ(KFMatcherIdentifyStart(m.h, record.data(), record.size(), nullptr), 0);
    // A null score pointer is refused, but the identification stays open: the end that follows
    // still succeeds.
    EXPECT_EQ(KFMatcherIdentifyNext(m.h, record.data(), record.size(), nullptr, nullptr), KE_ArgumentNull);
    EXPECT_EQ(KFMatcherIdentifyEnd(m.h), 0);
    // Only the first 20 bytes are kept, so the record is cut off and cannot be read as a whole.
    const FingerBytes broken(record.begin(), record.begin() + 20);
    Verified v;
    Verify(m.h, broken, record, v);
    EXPECT_LT(v.Result, 0);
    EXPECT_EQ(v.Details, nullptr);
    // The verification failed on its probe, and no identification may remain open behind it.
    EXPECT_EQ(KFMatcherIdentifyEnd(m.h), KE_InvalidOperation);
}

// Two palm sub-records whose cells pass the documented limit are refused
// before anything is allocated for them.
TEST(FMatcherRefusals, CellLimit) {
    FingerRecordOptions palm;
    palm.Palm = true;
    palm.Size = 16000;
    std::vector<KFMinutia> minutiae;
    // 64 minutiae go in each row, 150 apart, so the largest coordinate is 100 + 64 x 150 = 9700,
    // inside the size of 16000. The directions wrap at 256 and are spread widely by the step of
    // 37.
    for (int i = 0; i < 4100; ++i)
        minutiae.push_back(KFMinutia{static_cast<KUInt16>(100 + (i % 64) * 150), static_cast<KUInt16>(100 + (i / 64) * 150),
                                     1, static_cast<KUInt8>(i * 37), 0, 255, 255});
    const FingerBytes big = StoredFingerRecord(minutiae, palm);
    ASSERT_FALSE(big.empty());
    Matcher m(true);
    // One such record is accepted on its own. The limit concerns the product of both counts, 4100
    // x 4100 = 16,810,000 cells, which is known only when the gallery arrives.
    ASSERT_EQ(KFMatcherIdentifyStart(m.h, big.data(), big.size(), nullptr), 0);
    KInt32 score = -1;
    EXPECT_TRUE(ktest::IsFailure(KFMatcherIdentifyNext(m.h, big.data(), big.size(), nullptr, &score), KE_Overflow,
                                 L"Minutia counts of the compared sub-records exceed the matcher's limit"));
    EXPECT_EQ(score, -1);
    // The refused comparison leaves the score untouched and the identification open, so a caller
    // could go on with a smaller gallery record.
    EXPECT_EQ(KFMatcherIdentifyEnd(m.h), 0);
}

}  // namespace

// Face feature extraction: sub-record counts and sizes per template size,
// the order of the views against the steps run by hand, the statuses, the
// eyes from the face box, interlace repair on a copy, determinism across
// runs and threads, and refused memory.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "FaceFeatureExtraction.hpp"
#include "FaceFeatures.hpp"
#include "FaceFilterBank.hpp"
#include "FaceInterlace.hpp"
#include "FacePhotometric.hpp"
#include "FaceSubrecords.hpp"
#include "FaceSynthesize.hpp"
#include "KLExtractor.h"
#include "KParameter.h"
#include "face_test_util.hpp"
#include "fault_injection.hpp"
#include "last_error.hpp"

using namespace Vantor::Internal;
using facetest::Image;
using facetest::MakeGray;

namespace {

using Bytes = std::vector<KByte>;

// Owns one extractor object for the length of a scope. Copying is deleted because the destructor
// frees the handle, and two owners would free it twice.
struct Extractor {
    HKObject Handle = nullptr;
    // EXPECT is used because a fatal ASSERT returns from the function, which a constructor does
    // not allow.
    Extractor() { EXPECT_EQ(0, KLExtractorCreate(&Handle)); }
    Extractor(const Extractor &) = delete;
    Extractor &operator=(const Extractor &) = delete;
    ~Extractor() { KObjectFree(Handle); }
    // Returns a reference into the live extractor, so a change made through it applies to the next
    // extraction without going through the parameter interface. It must not outlive the extractor.
    FaceExtractParams &Params() const { return FaceExtractorOf(Handle).Extract; }
    // The value is handed over by address. A failing ASSERT leaves only this helper, and the
    // calling test goes on.
    void SetTemplateSize(KInt32 size) const { ASSERT_EQ(0, KObjectSetParameterW(Handle, KLEP_TEMPLATE_SIZE, &size)); }
};

// Owns a record that starts without sub-records; extraction appends to it. Copying is deleted for
// the same reason as above.
struct Record {
    HKObject Handle = nullptr;
    Record() { EXPECT_EQ(0, KLRecordCreate(0, &Handle)); }
    Record(const Record &) = delete;
    Record &operator=(const Record &) = delete;
    ~Record() { KObjectFree(Handle); }
    KLRecord *Get() const { return reinterpret_cast<KLRecord *>(Handle); }
    KInt32 Count() const { return Get()->Subrecords.Count; }
    // Points at the record's own bytes, without a range check. The pointer is stale once that
    // sub-record is freed.
    const KByte *Sub(int i) const { return K_LIST_ITEMS(Get()->Subrecords, KByte *)[i]; }
    // Serialises in two steps: ask for the size, then save into a buffer of exactly that size.
    // Tests compare these bytes, so header and sub-records are covered together.
    Bytes Stored() const {
        size_t size = 0;
        EXPECT_EQ(0, KLRecordGetSize(Handle, 0, &size));
        Bytes bytes(size);
        EXPECT_EQ(0, KLRecordSaveToMemory(Handle, bytes.data(), bytes.size(), 0, &size));
        return bytes;
    }
};

// A textured face-sized image: smoothed noise over a gradient, with two
// dark discs for eyes.
void MakeFace(Image &image, unsigned seed = 5, KUInt32 w = 300, KUInt32 h = 280) {
    // The size may vary, but the eye discs stay at fixed coordinates, so a smaller image could
    // lose them.
    MakeGray(image, w, h);
    std::mt19937 rng(seed);
    // The standard fixes the output of the engine but not that of the distribution, so the pixels
    // may differ between standard libraries. Tests should compare results within one run, not
    // against stored pixels.
    std::uniform_int_distribution<int> noise(0, 120);
    // The noise is kept apart from the image so that the smoothing reads raw neighbours, not
    // values already averaged.
    std::vector<int> raw(size_t(w) * h);
    for (auto &v : raw) v = noise(rng);
    for (KUInt32 y = 0; y < h; ++y)
        for (KUInt32 x = 0; x < w; ++x) {
            // Mean of the 3 x 3 neighbourhood. Neighbours outside the image are left out and n
            // counts the rest, so a corner divides by 4 and an inner pixel by 9.
            int sum = 0, n = 0;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i) {
                    const int xx = int(x) + i, yy = int(y) + j;
                    if (xx >= 0 && yy >= 0 && xx < int(w) && yy < int(h)) sum += raw[size_t(yy) * w + xx], ++n;
                }
            // At most 120 from the noise, 99 from the horizontal ramp and 29 from the vertical
            // one, so 248 in all and within a byte.
            int v = sum / n + int(x * 100 / w) + int(y * 30 / h);
            // A pixel belongs to a disc when its squared distance is below 64: 7 pixels beside the
            // centre (49) is dark, 8 pixels (64) is not. The centres have to agree with kEyes.
            for (auto [ex, ey] : {std::pair{120, 110}, {180, 112}})
                if ((int(x) - ex) * (int(x) - ex) + (int(y) - ey) * (int(y) - ey) < 64) v = 20;
            image.At(x, y) = KByte(std::min(v, 255));
        }
}

// Everything else stays zero, FaceAvailable included. Without a face box the extraction works from
// these eyes even when UseDetectedEyes is off, which most tests here rely on.
KLDetectionDetails EyesAt(KInt32 x1, KInt32 y1, KInt32 x2, KInt32 y2) {
    KLDetectionDetails d{};
    d.EyesAvailable = 1;
    d.FirstEye = {x1, y1};
    d.SecondEye = {x2, y2};
    return d;
}

// The centres of the two discs that MakeFace draws; change both together.
const KLDetectionDetails kEyes = EyesAt(120, 110, 180, 112);

KResult Extract(const Extractor &e, const Image &image, const KLDetectionDetails &details, KInt32 &status,
                Record &record) {
    // Cleared first so that the status of an earlier call cannot pass for this one's. A refused
    // face still returns 0, so callers have to check the status as well as the result.
    status = 0;
    return FaceExtractFeatures(&e.Params(), image.Get(), &details, &status, record.Get());
}

TEST(FaceFeatureExtraction, SubrecordCountsAndStoredSizesPerTemplateSize) {
    Image face;
    MakeFace(face);
    // The stored size is 18 header bytes plus 2268 for each sub-record: 5 sub-records give 18 +
    // 11340 = 11358, and 25 give 56718.
    const struct {
        KInt32 templateSize, count;
        size_t stored;
    } sizes[] = {{0, 1, 2286}, {64, 5, 11358}, {128, 9, 20430}, {256, 25, 56718}};
    // Filled by the row for size 64, which must stay ahead of the larger sizes. Were it still
    // empty, the comparison below would pass without comparing anything.
    Bytes frontalType2;
    for (const auto &s : sizes) {
        Extractor e;
        e.SetTemplateSize(s.templateSize);
        Record record;
        KInt32 status = 0;
        ASSERT_EQ(0, Extract(e, face, kEyes, status, record));
        EXPECT_EQ(status, 1);
        EXPECT_EQ(record.Count(), s.count);
        EXPECT_EQ(record.Get()->SubrecordSize, 2268);
        EXPECT_EQ(record.Get()->CbeffProductType, 770);
        // 255 is what the field holds when no quality check has run, so a lower value shows that
        // the face was rated.
        EXPECT_LT(record.Get()->Quality, 255);
        EXPECT_GE(record.Get()->Quality, 128);
        const Bytes stored = record.Stored();
        EXPECT_EQ(stored.size(), s.stored);
        // The sub-record count is stored as a single byte at offset 10.
        EXPECT_EQ(stored[10], s.count);
        EXPECT_EQ(KErrorGetLast(), nullptr);
        // Medium, Large and VeryLarge all start with the frontal view's five codes.
        if (s.templateSize == 64) frontalType2.assign(stored.begin() + 18, stored.begin() + 18 + 5 * 2268);
        // Starts at offset 18 because the headers differ at least in the count; only the first
        // five sub-records are compared.
        if (s.templateSize > 64) {
            EXPECT_TRUE(std::equal(frontalType2.begin(), frontalType2.end(), stored.begin() + 18));
        }
    }
}

// One view run step by step: synthesized, normalised, filtered, coded.
void CodeView(const Extractor &e, const Image &face, double yawDegrees, double pitchDegrees, int type, Record &record) {
    // Takes the grids and the filter settings from the extractor under test, so both paths run
    // with the same parameters.
    const FaceExtractParams &p = e.Params();
    Image view, normalised;
    MakeGray(view, 151, 151, 151);
    MakeGray(normalised, 151, 151, 151);
    const FacePoint first{kEyes.FirstEye.X, kEyes.FirstEye.Y}, second{kEyes.SecondEye.X, kEyes.SecondEye.Y};
    // The factor is pi / 180: the angles arrive in degrees and the synthesis takes radians.
    ASSERT_EQ(0, KFaceSynthesizeImage(face.Get(), &first, &second, yawDegrees * 0.017453292519943295,
                                      pitchDegrees * 0.017453292519943295, view.Get()));
    ASSERT_EQ(0, KFaceImageFilter(view.Get(), &p, normalised.Get()));
    // Type 0 is coded on the coarse grid, any other type on the fine one. The response buffer
    // depends on the grid's size, so the grid is chosen first.
    const FaceFilterGrid *grid = type == 0 ? p.CoarseGrid : p.FineGrid;
    std::vector<double> responses(size_t(grid->ColumnCount) * grid->RowCount * 129);
    ASSERT_EQ(0, FaceComputeResponses(normalised.Get(), grid, responses.data()));
    // Both builders append to the record, so repeated calls collect the views in call order. A
    // failed ASSERT returns only from this helper; the caller notices the gap when it checks the
    // count.
    if (type == 0)
        ASSERT_EQ(0, FaceBuildSubrecord(responses.data(), record.Get()));
    else
        ASSERT_EQ(0, FaceBuildSubrecords(responses.data(), type, p.UseClusterNormalization != 0, record.Get()));
}

TEST(FaceFeatureExtraction, ViewsComeInTheirOrder) {
    // The frontal view with type 2, then the four side views and the four
    // corner views on the coarse grid: +yaw, +pitch, -yaw, -pitch, then
    // (+,+), (-,-), (-,+), (+,-).
    Image face;
    MakeFace(face);
    Extractor e;
    // Yaw and pitch differ so that swapped axes would give other views. Setting the corner type to
    // 0 adds the four corner views to the default ones.
    e.Params().YawAngle = 20;
    e.Params().PitchAngle = 10;
    e.Params().CornerTranslType = 0;
    Record record, expected;
    KInt32 status = 0;
    ASSERT_EQ(0, Extract(e, face, kEyes, status, record));
    ASSERT_EQ(status, 1);
    // The frontal view of type 2 gives five sub-records and each of the eight turned views one,
    // which makes the 13 expected below.
    CodeView(e, face, 0, 0, 2, expected);
    const double turns[8][2] = {{20, 0}, {0, 10}, {-20, 0}, {0, -10}, {20, 10}, {-20, -10}, {-20, 10}, {20, -10}};
    for (const auto &t : turns) CodeView(e, face, t[0], t[1], 0, expected);
    ASSERT_EQ(record.Count(), 13);
    ASSERT_EQ(expected.Count(), 13);
    // Compared one by one rather than as a whole, so that a failure names the first view out of
    // place.
    for (int i = 0; i < 13; ++i) EXPECT_EQ(std::memcmp(record.Sub(i), expected.Sub(i), 2268), 0) << i;
    // The turned views differ from one another and from the frontal one.
    for (int i = 5; i < 13; ++i)
        for (int j = i + 1; j < 13; ++j) EXPECT_NE(std::memcmp(record.Sub(i), record.Sub(j), 2268), 0) << i << j;
}

TEST(FaceFeatureExtraction, SkippedViewsAndQualityGate) {
    Image face;
    MakeFace(face);
    Extractor e;
    e.Params().CenterTranslType = -1;  // no frontal view, no gate: quality stays 255
    Record noFrontal;
    KInt32 status = 0;
    ASSERT_EQ(0, Extract(e, face, kEyes, status, noFrontal));
    EXPECT_EQ(status, 1);
    // Only the four side views are left; the corner views are off by default.
    EXPECT_EQ(noFrontal.Count(), 4);
    EXPECT_EQ(noFrontal.Get()->Quality, 255);

    // The same extractor still has the frontal view switched off, so now no view is left. That is
    // no error: the record is empty, the status is 1 and the product type is still filled in.
    e.Params().SideTranslType = -1;
    e.Params().CornerTranslType = -1;
    Record none;
    ASSERT_EQ(0, Extract(e, face, kEyes, status, none));
    EXPECT_EQ(status, 1);
    EXPECT_EQ(none.Count(), 0);
    EXPECT_EQ(none.Get()->CbeffProductType, 770);

    // A fresh extractor, because the views were switched off in the other one.
    Extractor gateOff;
    gateOff.Params().CheckFaceQuality = KFalse;
    gateOff.SetTemplateSize(0);
    Record unrated;
    ASSERT_EQ(0, Extract(gateOff, face, kEyes, status, unrated));
    EXPECT_EQ(unrated.Get()->Quality, 255);
    EXPECT_EQ(unrated.Count(), 1);

    // One grey value: grey levels fail first (status 100), nothing is coded.
    Image flat;
    MakeGray(flat, 300, 280);
    // Stride times height covers the whole plane, including any padding at the row ends.
    std::memset(flat.Get()->Planes[0], 128, size_t(flat.Get()->Stride) * 280);
    // Keeps the default parameters, under which the quality check is on, and serves all three
    // refused images.
    Extractor gate;
    Record refused;
    ASSERT_EQ(0, Extract(gate, flat, kEyes, status, refused));
    EXPECT_EQ(status, 100);
    EXPECT_EQ(refused.Count(), 0);
    EXPECT_EQ(KErrorGetLast(), nullptr);

    // Enough grey levels but a blurred face: sharpness fails (102). A
    // smooth ramp is flat nowhere and sharp nowhere.
    Image ramp;
    MakeGray(ramp, 300, 280);
    // The ramp runs from 0 in column 0 to 255 in column 299 in steps of 0 or 1, so every grey
    // level occurs while no edge does.
    for (KUInt32 y = 0; y < 280; ++y)
        for (KUInt32 x = 0; x < 300; ++x) ramp.At(x, y) = KByte((x * 255) / 299);
    Record blurred;
    ASSERT_EQ(0, Extract(gate, ramp, EyesAt(100, 110, 200, 110), status, blurred));
    EXPECT_EQ(status, 102);
    // Large flat areas: uniformity fails (101) with enough grey levels.
    Image patches;
    MakeFace(patches);
    // Only the rows from 150 down are flattened. The eye discs end above row 120, so the eyes and
    // the texture around them remain.
    for (KUInt32 y = 150; y < 280; ++y)
        for (KUInt32 x = 0; x < 300; ++x) patches.At(x, y) = 77;
    Record patchy;
    ASSERT_EQ(0, Extract(gate, patches, kEyes, status, patchy));
    EXPECT_EQ(status, 101);
}

TEST(FaceFeatureExtraction, BorderCheck) {
    Image face;
    MakeFace(face, 5, 300, 280);
    Extractor e;
    e.SetTemplateSize(0);
    e.Params().CheckTooCloseToImageBorder = KTrue;
    // The quality check is off so that it cannot refuse a face that passes the border check.
    e.Params().CheckFaceQuality = KFalse;
    // Eye distance 40: M = 10; each eye must satisfy 10 <= x <= W - 10 and
    // 10 <= y <= H - 50.
    const struct {
        KLDetectionDetails details;
        KInt32 status;
    } cases[] = {{EyesAt(10, 10, 50, 10), 1},    {EyesAt(9, 10, 49, 10), 4},    {EyesAt(250, 230, 290, 230), 1},
                 {EyesAt(251, 230, 291, 230), 4}, {EyesAt(100, 9, 140, 9), 4},  {EyesAt(100, 231, 140, 231), 4},
                 {EyesAt(100, 100, 140, 100), 1}};
    for (const auto &c : cases) {
        Record record;
        KInt32 status = 0;
        ASSERT_EQ(0, Extract(e, face, c.details, status, record));
        EXPECT_EQ(status, c.status) << c.details.FirstEye.X << "," << c.details.FirstEye.Y;
        // A refused face leaves the record without sub-records although the call itself succeeds.
        EXPECT_EQ(record.Count(), c.status == 1 ? 1 : 0);
    }
    // Without the check the same eyes are coded.
    e.Params().CheckTooCloseToImageBorder = KFalse;
    Record record;
    KInt32 status = 0;
    ASSERT_EQ(0, Extract(e, face, EyesAt(9, 10, 49, 10), status, record));
    EXPECT_EQ(status, 1);
}

TEST(FaceFeatureExtraction, EyesFromTheFaceBoxUnlessDetectedEyesAreUsed) {
    Image face;
    MakeFace(face);
    Extractor e;
    e.SetTemplateSize(0);
    KLDetectionDetails details = kEyes;
    details.FaceAvailable = 1;
    // Upright, this box would put the eyes at (120, 90) and (180, 90); the roll of 5 degrees turns
    // them about its centre. They end up about 20 rows above the drawn discs, so the two sources
    // of eyes cannot be confused.
    details.Face = {90, 60, 120, 120, 0, 0, 5, 80.0};
    KLPoint first{}, second{};
    FaceEyesFromRect(details.Face, 0, 0, 5, &first, &second);
    KLDetectionDetails placed = EyesAt(first.X, first.Y, second.X, second.Y);
    // Carries the same box as details, so the two inputs differ only in the eyes.
    placed.FaceAvailable = 1;
    placed.Face = details.Face;

    Record fromBox, expected, detected, detectedExpected;
    KInt32 status = 0;
    ASSERT_EQ(0, Extract(e, face, details, status, fromBox));  // UseDetectedEyes off (default)
    // Switched on only after the first extraction, which needs the default. From here on the eyes
    // in the details win over the box.
    e.Params().UseDetectedEyes = KTrue;
    ASSERT_EQ(0, Extract(e, face, placed, status, expected));
    EXPECT_EQ(fromBox.Stored(), expected.Stored());
    ASSERT_EQ(0, Extract(e, face, details, status, detected));
    KLDetectionDetails eyesOnly = kEyes;
    ASSERT_EQ(0, Extract(e, face, eyesOnly, status, detectedExpected));
    EXPECT_EQ(detected.Stored(), detectedExpected.Stored());
    // Guards the two equalities above: they would prove little if both sources led to the same
    // record.
    EXPECT_NE(detected.Stored(), fromBox.Stored());
}

TEST(FaceFeatureExtraction, CombedSourceIsRepairedOnACopy) {
    Image face, combed, repaired;
    MakeFace(face);
    MakeGray(combed, 300, 280);
    MakeGray(repaired, 300, 280);
    for (KUInt32 y = 0; y < 280; ++y)
        for (KUInt32 x = 0; x < 300; ++x) {
            // The odd field shifted by 6 pixels: a moving face.
            const KUInt32 sx = y % 2 ? std::min<KUInt32>(x + 6, 299) : x;
            combed.At(x, y) = repaired.At(x, y) = face.At(sx, y);
        }
    // The combing has to be strong enough to measure above 9 before the comparison means anything.
    // The measure is taken first because it does not depend on the repair.
    KInt32 measure = 0;
    ASSERT_EQ(0, FaceInterlaceMeasure(combed.Get(), 60, 50, 180, 180, &measure, false));
    ASSERT_GT(measure, 9);
    ASSERT_EQ(0, FaceInterpolateField(repaired.Get(), false));
    // A copy of the whole plane, taken before the extraction, to prove at the end that the
    // caller's pixels were not touched.
    const Bytes before(static_cast<KByte *>(combed.Get()->Planes[0]),
                       static_cast<KByte *>(combed.Get()->Planes[0]) + size_t(combed.Get()->Stride) * 280);

    Extractor e;
    e.SetTemplateSize(0);
    e.Params().CheckFaceQuality = KFalse;
    // The eyes are 90 pixels apart, and the region reaches 45 beyond each: 105 - 45 = 60 and 195 +
    // 45 = 240. Its last row, 275, still lies within the 280 rows.
    const KLDetectionDetails eyes = EyesAt(150 - 45, 140, 150 + 45, 140);  // region 60, 95 .. 240, 275
    Record fromCombed, fromRepaired;
    KInt32 status = 0;
    ASSERT_EQ(0, Extract(e, combed, eyes, status, fromCombed));
    ASSERT_EQ(0, Extract(e, repaired, eyes, status, fromRepaired));
    // Equal only if the extraction repaired the combed image itself, in the same way as the direct
    // call above.
    EXPECT_EQ(fromCombed.Stored(), fromRepaired.Stored());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), static_cast<KByte *>(combed.Get()->Planes[0])));
}

TEST(FaceFeatureExtraction, SameRecordOnEveryRunAndThread) {
    Image face;
    MakeFace(face, 8);
    Extractor e;
    e.SetTemplateSize(64);
    Record first;
    KInt32 status = 0;
    ASSERT_EQ(0, Extract(e, face, kEyes, status, first));
    const Bytes reference = first.Stored();
    // Sized before the threads start. Each thread writes only its own element, so no lock is
    // needed.
    std::vector<Bytes> results(2);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] {
            // Comes before any other library call on the new thread; the cleanup call at the end
            // is its counterpart.
            KCoreOnThreadStart();
            // Each thread works on an extractor of its own; only the image, the eyes and the
            // results are shared.
            Extractor own;
            own.SetTemplateSize(64);
            Record record;
            KInt32 s = 0;
            // A failed extraction leaves the element empty, which can never equal the reference,
            // so the failure shows after the join.
            if (Extract(own, face, kEyes, s, record) == 0 && s == 1) results[t] = record.Stored();
            KThreadSlotRunCleanups();
        });
    for (auto &t : threads) t.join();
    for (const Bytes &r : results) EXPECT_EQ(r, reference);
    // The first extractor is used again, so anything left over from its earlier run would show
    // here.
    Record again;
    ASSERT_EQ(0, Extract(e, face, kEyes, status, again));
    EXPECT_EQ(again.Stored(), reference);
}

TEST(FaceFeatureExtraction, ArgumentsAndRefusedMemory) {
    Image face;
    MakeFace(face);
    Extractor e;
    e.SetTemplateSize(0);
    Record record;
    KInt32 status = 0;
    const FaceExtractParams *p = &e.Params();
    EXPECT_EQ(-11, FaceExtractFeatures(nullptr, face.Get(), &kEyes, &status, record.Get()));
    ktest::ExpectError(-11, L"pParams is NULL", L"pParams");
    EXPECT_EQ(-11, FaceExtractFeatures(p, nullptr, &kEyes, &status, record.Get()));
    EXPECT_EQ(-11, FaceExtractFeatures(p, face.Get(), nullptr, &status, record.Get()));
    EXPECT_EQ(-11, FaceExtractFeatures(p, face.Get(), &kEyes, nullptr, record.Get()));
    EXPECT_EQ(-11, FaceExtractFeatures(p, face.Get(), &kEyes, &status, nullptr));
    ktest::ExpectError(-11, L"pRecord is NULL", L"pRecord");
    // A copy, so that removing its grid leaves the extractor's own parameters intact for the rest
    // of the test.
    FaceExtractParams noGrids = e.Params();
    noGrids.CoarseGrid = nullptr;
    EXPECT_EQ(-7, FaceExtractFeatures(&noGrids, face.Get(), &kEyes, &status, record.Get()));
    // Still the value set at the top: none of the refused calls wrote a status.
    EXPECT_EQ(status, 0);

    Record reference;
    ASSERT_EQ(0, Extract(e, face, kEyes, status, reference));
    const Bytes expected = reference.Stored();
    ktest::ForEachAllocationFailure(
        [&] {
            // The same record serves every attempt.
            KList &list = record.Get()->Subrecords;  // emptied without allocating
            // The list holds pointers to separate blocks, so each is freed before the count drops
            // to 0. Leaving the count would expose freed pointers to the next attempt.
            for (int i = 0; i < list.Count; ++i) KFree(K_LIST_ITEMS(list, KByte *)[i]);
            list.Count = 0;
            status = 0;
            const KResult result = FaceExtractFeatures(p, face.Get(), &kEyes, &status, record.Get());
            if (result < 0) {
                // A call that runs out of memory must not report a verdict on the face.
                EXPECT_EQ(status, 0);
            }
            return result;
        },
        [&] {
            EXPECT_EQ(status, 1);
            // After all the failed attempts, the record must match one built without any failure.
            EXPECT_EQ(record.Stored(), expected);
        });
}

}  // namespace

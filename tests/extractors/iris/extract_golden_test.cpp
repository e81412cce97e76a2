// Golden results of iris extraction. The extractor's work may be made faster
// but never different: this file runs whole extractions and every stage of
// the eye engine on a table of synthetic eyes and compares a hash of each
// result (stored record bytes, statuses, details, boundaries, fitted model,
// intermediate maps, bit for bit) with the value committed below.
//
// After a change that is meant to change results, run this test with
// K_IRIS_GOLDEN_PRINT=1 set: it prints the whole table to paste over kGolden.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "KEExtractor.h"
#include "KERecord.h"
#include "iris_test_util.hpp"
#include "IrisCircleSearch.hpp"
#include "IrisEdgeMap.hpp"
#include "IrisFit.hpp"
#include "synthetic_eye.hpp"

using namespace Vantor::Internal::Iris;

namespace {

using ktest::EyeFrame;
using ktest::FloatMap;
using ktest::GradientMaps;
using ktest::GrayImage;

// FNV-1a over the bytes of every value added (floats by their bits).
class Hash {
public:
    // 64-bit FNV-1a. Each step depends on the one before, so the same bytes added in another order
    // give another hash; the order of the chained calls is part of each golden value. Returning
    // the object is what makes the chains possible.
    Hash &Bytes(const void *data, std::size_t size) {
        const auto *p = static_cast<const unsigned char *>(data);
        for (std::size_t i = 0; i < size; ++i) value_ = (value_ ^ p[i]) * 0x100000001b3ull;
        return *this;
    }
    // Hashes the value's bytes as they lie in memory. Floats are therefore compared bit for bit,
    // and changing the size or layout of a type changes the hash even when its values stay equal.
    template <typename T>
    Hash &Add(const T &value) {
        return Bytes(&value, sizeof value);
    }
    Hash &Map(const FloatMap &map) { return Bytes(map.Data(), map.v.size() * sizeof(float)); }
    Hash &Image(const GrayImage &image) {
        // Goes row by row and takes only Width bytes of each, so the padding between the rows does
        // not enter the hash.
        for (std::uint32_t y = 0; y < image.Height(); ++y)
            Bytes(image.Data() + std::size_t(y) * image.Stride(), image.Width());
        return *this;
    }
    std::uint64_t Value() const { return value_; }

private:
    std::uint64_t value_ = 0xcbf29ce484222325ull;
};

// name -> hash; regenerate with K_IRIS_GOLDEN_PRINT=1.
const std::map<std::string, std::uint64_t> kGolden = {
#include "extract_golden_table.inc"
};

// Failures here do not stop the test, so one run reports all entries that differ or are missing.
void Check(const std::string &name, const Hash &hash) {
    const std::uint64_t actual = hash.Value();
    // Prints before the lookup, so that names not yet in the table come out too and a new entry
    // can be made from the output.
    if (std::getenv("K_IRIS_GOLDEN_PRINT"))
        std::printf("    {\"%s\", 0x%016llxull},\n", name.c_str(), static_cast<unsigned long long>(actual));
    const auto found = kGolden.find(name);
    if (found == kGolden.end()) {
        ADD_FAILURE() << "no golden hash for " << name;
        return;
    }
    char text[32];
    std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(actual));
    EXPECT_EQ(found->second, actual) << name << " now hashes to " << text;
}

const char *FrameName(EyeFrame frame) { return frame == EyeFrame::Large ? "large" : "small"; }

GrayImage ImageOf(const ktest::SyntheticEye &eye) { return GrayImage(eye.pixels.data(), eye.width, eye.height, eye.stride); }

// The image the extractor segments: 640 x 480 frames are halved first.
ktest::SyntheticEye SegmentedEye(std::uint32_t seed, EyeFrame frame) {
    // Capture 0 is used for all seeds here, and only the large frame is halved. Callers must take
    // width and height from the returned eye, not from the frame.
    ktest::SyntheticEye eye = ktest::MakeSyntheticEye(seed, 0, frame);
    return frame == EyeFrame::Large ? ktest::HalveSyntheticEye(eye) : eye;
}

// Owns one extractor for the length of a scope. The destructor frees the handle, so the object is
// passed by reference and not copied.
struct Extractor {
    Extractor() { EXPECT_EQ(KEExtractorCreate(&h), 0); }
    ~Extractor() { KObjectFree(h); }
    // Serves the integer parameters only, since the library gets a pointer to a KInt32. A float
    // parameter has to be set by a direct call.
    void Set(KParameterId id, KInt32 value) { EXPECT_EQ(KObjectSetParameterW(h, id, &value), 0) << id; }
    HKObject h = nullptr;
};

// Everything one extraction hands out, and the record's in-memory boundaries.
Hash HashExtraction(HKObject extractor, HKObject image, HKObject *keptRecord = nullptr) {
    KEExtractionDetails details;
    // The outputs get fixed starting values, here and in the next lines, so a field the extraction
    // does not write still hashes the same on every run.
    std::memset(&details, 0, sizeof details);
    KExtractionStatus status = -1;
    HKObject record = nullptr;
    const KResult result = KEExtractorExtract(extractor, image, 0, &details, &status, &record);
    Hash hash;
    // The result code and the status go in as well, so an extraction that fails has a golden value
    // like one that succeeds.
    hash.Add(result).Add(status).Add(details.Found);
    // Points are added only when the eye was found; otherwise their content is not part of the
    // result.
    if (details.Found) hash.Bytes(details.Points, sizeof details.Points);
    if (record) {
        std::size_t size = 0;
        // The first save has no buffer and only reports the size; the second one fills a buffer of
        // that size.
        EXPECT_EQ(KERecordSaveToMemory(record, nullptr, 0, 0, &size), 0);
        std::vector<unsigned char> stored(size);
        EXPECT_EQ(KERecordSaveToMemory(record, stored.data(), stored.size(), 0, &size), 0);
        hash.Bytes(stored.data(), stored.size());
        // Reads the boundaries straight from the record structure behind the handle, so they are
        // compared as they are in memory and not only in their stored form.
        const auto *r = reinterpret_cast<const KERecord *>(record);
        hash.Add(r->PupilBox).Add(r->IrisBox).Add(r->DetectionFound);
        if (r->DetectionFound) hash.Add(r->Detection);
    }
    // With keptRecord the caller takes over the record and has to free it. Without it the record
    // ends here, after its bytes have been hashed.
    if (keptRecord)
        *keptRecord = record;
    else
        KObjectFree(record);
    return hash;
}

// ---- whole extractions ------------------------------------------------------------

TEST(IrisExtractGolden, SyntheticEyesAtBothSizesWithContoursAndCircles) {
    // Two frame sizes, two boundary modes and twelve seeds make 48 extractions.
    for (EyeFrame frame : {EyeFrame::Large, EyeFrame::Small})
        for (KBool snakes : {KTrue, KFalse}) {
            // One extractor serves all twelve eyes of a mode, so the golden values also hold it to
            // giving results that do not depend on the eyes before.
            Extractor e;
            e.Set(KEEP_USE_SNAKES, snakes);
            for (std::uint32_t seed = 1; seed <= 12; ++seed) {
                // Seeds 1 to 8 use capture 0, and seeds 9 to 12 use captures 1 to 4. Seed 9 of the
                // large frame with contours is thus named large/contours/9.1.
                const std::uint32_t capture = seed <= 8 ? 0 : seed - 8;
                const ktest::SyntheticEye eye = ktest::MakeSyntheticEye(seed, capture, frame);
                const GrayImage image = ImageOf(eye);
                HKObject record = nullptr;
                const std::string name = std::string(FrameName(frame)) + (snakes ? "/contours/" : "/circles/") +
                                         std::to_string(seed) + "." + std::to_string(capture);
                Check(name, HashExtraction(e.h, image.Handle(), &record));
                // The strip of the source image between the boundaries found.
                if (record) {
                    // 256 x 32 has to match the strip size the extractor is set to, which this
                    // test leaves at its default. Both buffers start at zero, so bytes left
                    // unwritten are stable in the hash.
                    std::vector<KByte> strip(256 * 32), noise(256 * 32);
                    GrayImage mask(eye.width, eye.height, 0);
                    // Marks a short stretch of the middle row, so that the mask has something to
                    // carry into the noise strip. In a 640 x 480 frame these are columns 213 to
                    // 319 of row 240.
                    for (std::uint32_t x = eye.width / 3; x < eye.width / 2; ++x) mask.At(x, eye.height / 2) = 1;
                    Hash unwrap;
                    unwrap.Add(
                        KEExtractorUnwrapIris(e.h, image.Handle(), mask.Handle(), record, strip.data(), noise.data()));
                    unwrap.Bytes(strip.data(), strip.size()).Bytes(noise.data(), noise.size());
                    Check(name + "/strip", unwrap);
                }
                // The record was handed over by HashExtraction, and the strip needed it until now.
                KObjectFree(record);
            }
        }
}

TEST(IrisExtractGolden, ParameterVariantsAndFailures) {
    // A named change of settings together with the eye it is tried on. The function also gets the
    // eye, so that a setting can depend on where the pupil really is.
    struct Variant {
        const char *name;
        std::uint32_t seed;
        void (*apply)(Extractor &e, const ktest::SyntheticEye &eye);
    };
    const Variant variants[] = {
        {"no-deinterlace", 3, [](Extractor &e, const ktest::SyntheticEye &) { e.Set(KEEP_DEINTERLACE, KFalse); }},
        {"no-precise-pupil", 4,
         [](Extractor &e, const ktest::SyntheticEye &) { e.Set(KEEP_PRECISE_INNER_BOUNDARY, KFalse); }},
        {"hint", 5,
         [](Extractor &e, const ktest::SyntheticEye &eye) {
             // The hint is set slightly off the true centre, 3 to the right and 2 up, so the
             // search still has to find the pupil itself. KEEP_CIRCLE2 takes the column and
             // KEEP_CIRCLE1 the row.
             e.Set(KEEP_CIRCLE2, KInt32(eye.truth.pupil.cx + 3));
             e.Set(KEEP_CIRCLE1, KInt32(eye.truth.pupil.cy - 2));
             e.Set(KEEP_CIRCLE0, 24);
         }},
        {"strip-512x64", 6,
         [](Extractor &e, const ktest::SyntheticEye &) {
             e.Set(KEEP_WIDTH, 512);
             e.Set(KEEP_HEIGHT, 64);
         }},
        {"radii", 7,
         [](Extractor &e, const ktest::SyntheticEye &) {
             e.Set(KEEP_INNER_BOUNDARY_FROM, 16);
             e.Set(KEEP_INNER_BOUNDARY_TO, 66);
             e.Set(KEEP_OUTER_BOUNDARY_TO, 170);
             e.Set(KEEP_OUTER_BOUNDARY_FROM, 60);
         }},
        {"pib", 8,
         [](Extractor &e, const ktest::SyntheticEye &) {
             const float p = 0.2f;
             // Passes a pointer to a float, which Set cannot do.
             EXPECT_EQ(KObjectSetParameterW(e.h, KEEP_PIB_LEAVE_PERCENT, &p), 0);
         }},
    };
    for (EyeFrame frame : {EyeFrame::Large, EyeFrame::Small})
        for (KBool snakes : {KTrue, KFalse}) {
            const std::string prefix = std::string(FrameName(frame)) + (snakes ? "/contours/" : "/circles/");
            for (const Variant &v : variants) {
                // A new extractor for each variant keeps the settings of one from reaching the
                // next.
                Extractor e;
                e.Set(KEEP_USE_SNAKES, snakes);
                const ktest::SyntheticEye eye = ktest::MakeSyntheticEye(v.seed, 2, frame);
                v.apply(e, eye);
                const GrayImage image = ImageOf(eye);
                Check(prefix + v.name, HashExtraction(e.h, image.Handle()));
            }
            // Shared by the images below, which differ in their pixels and not in the settings.
            Extractor e;
            e.Set(KEEP_USE_SNAKES, snakes);
            // Rows padded past the width.
            ktest::EyeCapture capture = ktest::MakeEyeCapture(2, 3, frame);
            // Thirteen extra bytes per row make the stride differ from the width. Code that steps
            // by width would read a slanted image and change the hash.
            capture.extraStride = 13;
            const ktest::SyntheticEye padded = ktest::RenderSyntheticEye(2, capture);
            // The temporary eye and image live until the end of the whole statement, so the handle
            // stays valid while the extraction runs.
            Check(prefix + "padded", HashExtraction(e.h, ImageOf(padded).Handle()));
            // A nearly closed eye, a flat image and noise.
            capture = ktest::MakeEyeCapture(9, 0, frame);
            capture.upperLid = 0.15;
            capture.lowerLid = 0.2;
            Check(prefix + "closed", HashExtraction(e.h, ImageOf(ktest::RenderSyntheticEye(9, capture)).Handle()));
            std::uint32_t w, h;
            ktest::EyeFrameSize(frame, &w, &h);
            // With one grey value everywhere there is no edge to find; the hash then pins how the
            // extraction ends without a boundary.
            GrayImage flat(w, h, 90);
            Check(prefix + "flat", HashExtraction(e.h, flat.Handle()));
            GrayImage noise(w, h);
            // A fixed start makes the noise the same on each run and platform, as unsigned
            // arithmetic wraps at 32 bits by definition.
            std::uint32_t state = 12345;
            for (std::uint32_t y = 0; y < h; ++y)
                for (std::uint32_t x = 0; x < w; ++x) {
                    state = state * 1664525u + 1013904223u;
                    // Takes the top eight bits, because the low bits of such a generator repeat
                    // after a short period.
                    noise.At(x, y) = std::uint8_t(state >> 24);
                }
            Check(prefix + "noise", HashExtraction(e.h, noise.Handle()));
        }
}

// ---- the engine's stages on the segmented images ------------------------------------

TEST(IrisExtractGolden, EdgeMapCircleSearchesAndSegmentation) {
    for (EyeFrame frame : {EyeFrame::Large, EyeFrame::Small})
        for (std::uint32_t seed = 1; seed <= 3; ++seed) {
            const ktest::SyntheticEye eye = SegmentedEye(seed, frame);
            const std::string prefix = std::string(FrameName(frame)) + "/stage/" + std::to_string(seed) + "/";
            const std::uint32_t w = eye.width, h = eye.height;
            // The large frame was halved by SegmentedEye and is searched for radii 10 to 40; the
            // small one keeps its size and is searched for 20 to 80.
            const int scale = frame == EyeFrame::Large ? 1 : 2;  // the radii searched at this size

            // The edge map chain.
            GrayImage work = ImageOf(eye);
            // The four steps below work on the same maps and the same work image, each on what the
            // one before left, so their order cannot change. A hash after each step shows which of
            // them was the first to give a different result.
            GradientMaps maps(w, h);
            ASSERT_EQ(IrisComputeGradient(work.Handle(), 5.0f, maps.smoothed.Data(), maps.magnitude.Data(),
                                          maps.direction.Data(), maps.gx.Data(), maps.rawAngle.Data()),
                      0);
            Check(prefix + "gradient", Hash()
                                           .Map(maps.smoothed)
                                           .Map(maps.magnitude)
                                           .Map(maps.direction)
                                           .Map(maps.gx)
                                           .Map(maps.rawAngle));
            ASSERT_EQ(IrisGammaNormalize(work.Handle(), maps.magnitude.Data(), 1.2f), 0);
            Check(prefix + "gamma", Hash().Map(maps.magnitude));
            // Changes both the magnitudes and the work image, which is why both are hashed from
            // here on.
            ASSERT_EQ(IrisSuppressNonMaxima(work.Handle(), maps.magnitude.Data(), maps.direction.Data(), 1.3f), 0);
            Check(prefix + "nms", Hash().Map(maps.magnitude).Image(work));
            ASSERT_EQ(IrisHysteresisThreshold(work.Handle(), maps.magnitude.Data(), 0.12f, 0.15f), 0);
            Check(prefix + "hysteresis", Hash().Map(maps.magnitude).Image(work));

            // A gradient with a kernel that is not the box-mean one.
            GradientMaps other(w, h);
            // The input is the work image as the threshold step left it, not the eye. The last two
            // maps are optional, and null leaves them out.
            ASSERT_EQ(IrisComputeGradient(work.Handle(), 1.5f, other.smoothed.Data(), other.magnitude.Data(),
                                          other.direction.Data(), nullptr, nullptr),
                      0);
            Check(prefix + "gradient-1.5",
                  Hash().Map(other.smoothed).Map(other.magnitude).Map(other.direction));

            // Circle searches: plain, plain with a hint and smoothing, flank mode.
            const GrayImage intensity = ImageOf(eye);
            IrisCircle plain;
            GrayImage edges(work);
            // -1 for the column, the row and the distance means a search without a hint.
            ASSERT_EQ(IrisFindCircle(&plain, intensity.Handle(), edges.Handle(), maps.rawAngle.Data(),
                                     maps.direction.Data(), 10 * scale, 40 * scale, KFalse, -1, -1, -1, KFalse),
                      0);
            // The edge image is hashed after the search and then goes on to the next two searches
            // as it is. Moving or removing one of them could change the later values.
            Check(prefix + "circle-plain", Hash().Add(plain).Image(edges));
            IrisCircle hinted;
            // The hint lies 25 columns and 10 rows away from the circle found before, with a
            // distance of 18, so the search is drawn away from its own first answer.
            ASSERT_EQ(IrisFindCircle(&hinted, intensity.Handle(), edges.Handle(), maps.rawAngle.Data(),
                                     maps.direction.Data(), 10 * scale, 40 * scale, KTrue, plain.CenterX + 25,
                                     plain.CenterY - 10, 18, KFalse),
                      0);
            Check(prefix + "circle-hinted", Hash().Add(hinted).Image(edges));
            IrisCircle halfFree;
            // A column of -1 beside a real row gives a hint for the row alone.
            ASSERT_EQ(IrisFindCircle(&halfFree, intensity.Handle(), edges.Handle(), maps.rawAngle.Data(),
                                     maps.direction.Data(), 10 * scale, 40 * scale, KTrue, -1, plain.CenterY + 20,
                                     15, KFalse),
                      0);
            Check(prefix + "circle-half-free", Hash().Add(halfFree).Image(edges));
            // At least 4, so that the ranges derived from it stay usable even after a very small
            // circle: 4 gives radii 2 to 5 and a hint distance of 2.
            const int r = std::max(plain.Radius, 4);
            // A copy, because the ring steps erase edges that the iris ring and the polar sampling
            // below still need.
            GrayImage ring(edges);
            // Keeps the edges near the circle found: for r = 30 the range is 20 to 40, and what
            // lies outside it becomes 0.
            ASSERT_EQ(IrisFillOutsideAnnulus(ring.Handle(), plain.CenterX, plain.CenterY, r * 2 / 3, r * 4 / 3, 0), 0);
            ASSERT_EQ(IrisPruneEdgesByDirection(ring.Handle(), maps.direction.Data(), plain.CenterX, plain.CenterY,
                                                30.0),
                      0);
            Check(prefix + "pupil-ring", Hash().Image(ring));
            IrisCircle flank;
            ASSERT_EQ(IrisFindCircle(&flank, intensity.Handle(), ring.Handle(), maps.rawAngle.Data(),
                                     maps.direction.Data(), r * 2 / 3, r * 4 / 3, KTrue, plain.CenterX,
                                     plain.CenterY, r / 2, KTrue),
                      0);
            Check(prefix + "circle-flank", Hash().Add(flank).Image(ring));
            // Starts again from the full edges, beginning a little outside the pupil. For r = 30
            // in a halved frame the ring reaches from 36 to 80.
            GrayImage outer(edges);
            ASSERT_EQ(IrisFillOutsideAnnulus(outer.Handle(), plain.CenterX, plain.CenterY, r * 6 / 5,
                                             80 * scale, 0),
                      0);
            // Needs the horizontal gradient gx and the pupil's column to tell the left side of the
            // eye from the right.
            ASSERT_EQ(IrisPruneEdgesBySide(outer.Handle(), maps.gx.Data(), plain.CenterX), 0);
            Check(prefix + "iris-ring", Hash().Image(outer));
            IrisCircle iris;
            ASSERT_EQ(IrisFindCircle(&iris, intensity.Handle(), outer.Handle(), maps.rawAngle.Data(),
                                     maps.direction.Data(), 35 * scale, 73 * scale, KTrue, plain.CenterX,
                                     plain.CenterY, r / 2, KTrue),
                      0);
            Check(prefix + "circle-iris", Hash().Add(iris).Image(outer));

            // Polar sampling and the boundary runs about the pupil.
            const int rows = 2 * r + 1;
            std::vector<KByte> polar(std::size_t(rows) * 180, 0);
            ASSERT_EQ(IrisSamplePolar(polar.data(), 180, rows, edges.Handle(), plain.CenterX, plain.CenterY, 0, 2 * r),
                      0);
            // One entry for each of the 180 directions. The vectors start at zero and are hashed
            // whole, so directions without a boundary are stable too.
            std::vector<double> xs(180), ys(180);
            std::vector<KInt32> valid(180);
            int found = 0;
            ASSERT_EQ(IrisPolarBoundaryRuns(polar.data(), 180, rows, xs.data(), ys.data(), valid.data(), 0, &found), 0);
            Check(prefix + "polar", Hash()
                                        .Bytes(polar.data(), polar.size())
                                        .Bytes(xs.data(), xs.size() * sizeof(double))
                                        .Bytes(ys.data(), ys.size() * sizeof(double))
                                        .Bytes(valid.data(), valid.size() * sizeof(KInt32))
                                        .Add(found));

            // Segmentation with the radii of this size, circles and contours.
            for (KBool snakes : {KTrue, KFalse}) {
                Extractor e;
                e.Set(KEEP_USE_SNAKES, snakes);
                // This test passes the halved image straight to the segmentation, so it has to set
                // the smaller radii itself. The small frame runs with the defaults.
                if (frame == EyeFrame::Large) {
                    e.Set(KEEP_INNER_BOUNDARY_FROM, 10);
                    e.Set(KEEP_INNER_BOUNDARY_TO, 40);
                    e.Set(KEEP_OUTER_BOUNDARY_FROM, 35);
                    e.Set(KEEP_OUTER_BOUNDARY_TO, 73);
                }
                HKObject record = nullptr;
                // The record is created with the size of the segmented image, which for the large
                // frame is the halved one.
                ASSERT_EQ(KERecordCreate(KUInt16(w), KUInt16(h), 0, &record), 0);
                KEyeSegmentation segmentation;
                const GrayImage image = ImageOf(eye);
                // The code is hashed and not asserted, so an eye on which the segmentation fails
                // still has its golden value.
                const KResult result = KEExtractorSegment(e.h, image.Handle(), nullptr, record, &segmentation);
                const auto *rec = reinterpret_cast<const KERecord *>(record);
                Hash hash;
                hash.Add(result).Add(segmentation).Add(rec->PupilBox).Add(rec->IrisBox).Add(rec->DetectionFound);
                if (rec->DetectionFound) hash.Add(rec->Detection);
                Check(prefix + (snakes ? "segment-contours" : "segment-circles"), hash);
                KObjectFree(record);
            }
        }
}

TEST(IrisExtractGolden, ContourFittingMaps) {
    for (EyeFrame frame : {EyeFrame::Large, EyeFrame::Small})
        for (std::uint32_t seed = 1; seed <= 3; ++seed) {
            const ktest::SyntheticEye eye = SegmentedEye(seed, frame);
            const std::string prefix = std::string(FrameName(frame)) + "/fit/" + std::to_string(seed) + "/";
            const std::uint32_t w = eye.width, h = eye.height;

            GrayImage image = ImageOf(eye);
            // One byte per pixel without row padding, unlike the image, whose rows may be padded.
            std::vector<KByte> reflection(std::size_t(w) * h);
            // Fills the reflections in the image itself and writes the map beside it. The
            // smoothing below must come after it, or the bright spots would spread into their
            // surroundings.
            ASSERT_EQ(IrisFillShortReflections(image.Handle(), reflection.data()), 0);
            Check(prefix + "reflections", Hash().Image(image).Bytes(reflection.data(), reflection.size()));

            // The names are not all widths: smooth3 takes the result for 0.7.
            FloatMap smooth4(w, h), smooth1(w, h), smooth3(w, h);
            ASSERT_EQ(IrisGaussianSmoothImage(image.Handle(), smooth4.Data(), 4.0f), 0);
            ASSERT_EQ(IrisGaussianSmoothImage(image.Handle(), smooth1.Data(), 1.0f), 0);
            ASSERT_EQ(IrisGaussianSmoothImage(image.Handle(), smooth3.Data(), 0.7f), 0);
            Check(prefix + "smooth-image", Hash().Map(smooth4).Map(smooth1).Map(smooth3));

            FloatMap nx(w, h), ny(w, h), energy(w, h), smoothEnergy(w, h);
            // The field only points to the maps of this scope; the energy steps read and write
            // them through it.
            IrisEdgeField field;
            field.Width = w;
            field.Height = h;
            field.Image = smooth4.Data();
            field.Reflection = reflection.data();
            field.Nx = nx.Data();
            field.Ny = ny.Data();
            field.Energy = energy.Data();
            field.SmoothEnergy = smoothEnergy.Data();
            // Works on the strongly smoothed image. The code goes into the hash, so a failure
            // would be pinned like any other result.
            const KResult stage1 = IrisBoundaryEnergy(&field, 17, true, 4.0f, 1.0f, 3.0f);
            Check(prefix + "energy-1", Hash().Add(stage1).Map(energy).Map(nx).Map(ny));
            FloatMap e4(w, h), e2(w, h), e1(w, h), e07(w, h);
            // These four have to run before the second stage, which writes its energy over the
            // same map.
            ASSERT_EQ(IrisGaussianSmooth(energy.Data(), e4.Data(), w, h, 4.0f), 0);
            ASSERT_EQ(IrisGaussianSmooth(energy.Data(), e2.Data(), w, h, 2.0f), 0);
            ASSERT_EQ(IrisGaussianSmooth(energy.Data(), e1.Data(), w, h, 1.0f), 0);
            ASSERT_EQ(IrisGaussianSmooth(energy.Data(), e07.Data(), w, h, 0.7f), 0);
            Check(prefix + "smooth-energy", Hash().Map(e4).Map(e2).Map(e1).Map(e07));
            // Only the source image changes for the second stage; the reflection map and the
            // output maps stay the same.
            field.Image = smooth1.Data();
            const KResult stage2 = IrisBoundaryEnergy(&field, 11, false, 2.0f, 1.0f, 3.0f);
            Check(prefix + "energy-2", Hash().Add(stage2).Map(energy));
        }
}

// Circle searches on images of several dark discs, where the dark-disc
// re-ranking of the first search has strong rivals to weigh.
TEST(IrisExtractGolden, CircleSearchesAmongSeveralDiscs) {
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        // The multiplication spreads the small seeds over the whole 32-bit range, so neighbouring
        // seeds do not start with similar discs.
        std::uint32_t state = seed * 2654435761u;
        // Gives a number from 0 to n - 1. The lowest eight bits are dropped because they vary
        // least in such a generator.
        auto next = [&state](std::uint32_t n) {
            state = state * 1664525u + 1013904223u;
            return (state >> 8) % n;
        };
        const std::uint32_t w = 200, h = 150;
        struct Disc {
            double cx, cy, r, grey;
        };
        std::vector<Disc> discs;
        // The centres fall in columns 30 to 169 and rows 30 to 119, the radii are 8 to 29 and the
        // greys 5 to 154 on a ground of 200. Braces evaluate their values from left to right, so
        // the four draws come in a fixed order under any compiler; a call with parentheses would
        // not promise that.
        for (int i = 0; i < 5; ++i)
            discs.push_back(Disc{30.0 + next(140), 30.0 + next(90), 8.0 + next(22), double(5 + next(150))});
        GrayImage image(w, h, 200);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                double v = 200.0;
                for (const Disc &d : discs) {
                    const double dx = x - d.cx, dy = y - d.cy;
                    // The share of the pixel the disc covers, with an edge one pixel wide. For a
                    // radius of 10, a distance of 9.5 gives 1, 10 gives 0.5 and 10.5 gives 0.
                    double cover = d.r + 0.5 - std::sqrt(dx * dx + dy * dy);
                    cover = cover < 0.0 ? 0.0 : cover > 1.0 ? 1.0 : cover;
                    // Blends towards the disc's grey, so a later disc lies over an earlier one.
                    // Half cover of grey 100 on 200 gives 150.
                    v += (d.grey - v) * cover;
                }
                image.At(x, y) = std::uint8_t(v + 0.5);
            }
        // The edge steps overwrite their image, and the searches below still need the grey values
        // in the original.
        GrayImage edges(image);
        GradientMaps maps(w, h);
        ASSERT_EQ(IrisComputeGradient(edges.Handle(), 5.0f, maps.smoothed.Data(), maps.magnitude.Data(),
                                      maps.direction.Data(), maps.gx.Data(), maps.rawAngle.Data()),
                  0);
        ASSERT_EQ(IrisGammaNormalize(edges.Handle(), maps.magnitude.Data(), 1.2f), 0);
        ASSERT_EQ(IrisSuppressNonMaxima(edges.Handle(), maps.magnitude.Data(), maps.direction.Data(), 1.3f), 0);
        ASSERT_EQ(IrisHysteresisThreshold(edges.Handle(), maps.magnitude.Data(), 0.12f, 0.15f), 0);
        struct Search {
            const char *name;
            int rmin, rmax;
            KBool smooth;
            int hx, hy, d;
            KBool flank;
        };
        // -1 stands for no hint, so column fixes the column alone. In corner, the distance of 12
        // around (3, 2) reaches past the top left of the image, which tests the clipping of the
        // hint window.
        const Search searches[] = {
            {"plain", 6, 34, KFalse, -1, -1, -1, KFalse},   {"plain-odd", 7, 31, KFalse, -1, -1, -1, KFalse},
            {"smoothed", 6, 34, KTrue, -1, -1, -1, KFalse}, {"hinted", 6, 34, KTrue, 100, 75, 40, KFalse},
            {"column", 6, 34, KFalse, 120, -1, 30, KFalse}, {"flank", 6, 34, KTrue, 90, 70, 50, KTrue},
            {"corner", 4, 30, KTrue, 3, 2, 12, KTrue},
        };
        for (const Search &search : searches) {
            // Each search gets its own copy of the edges, so here, unlike in the stage test, the
            // order of the searches does not matter.
            GrayImage searched(edges);
            // The start value -7 shows in the hash if a search leaves the circle unwritten.
            IrisCircle circle{-7, -7, -7};
            const KResult result =
                IrisFindCircle(&circle, image.Handle(), searched.Handle(), maps.rawAngle.Data(), maps.direction.Data(),
                               search.rmin, search.rmax, search.smooth, search.hx, search.hy, search.d, search.flank);
            Check("discs/" + std::to_string(seed) + "/" + search.name, Hash().Add(result).Add(circle).Image(searched));
        }
    }
}

// ---- the plain map operations ------------------------------------------------------

TEST(IrisExtractGolden, MapOperations) {
    // One generator feeds the whole test. A size, radius or hint that is added or moved shifts the
    // numbers drawn after it and so changes the later golden values as well.
    std::uint32_t state = 987654321u;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    // An even size, an odd one, and 5 x 9, where the larger radii reach past the image on all
    // sides.
    const std::uint32_t sizes[][2] = {{320, 240}, {57, 33}, {5, 9}};
    for (const auto &size : sizes) {
        const std::uint32_t w = size[0], h = size[1];
        const std::string prefix = "map/" + std::to_string(w) + "x" + std::to_string(h) + "/";
        FloatMap source(w, h);
        // Dividing by 37 gives values up to about 2703 that mostly have no exact float. Adding
        // them in another order rounds differently, and the hash shows it.
        for (float &v : source.v) v = float(next() % 100000) / 37.0f;
        for (int radius : {0, 1, 2, 3, 7, 12}) {
            FloatMap mean(w, h);
            const KResult result = IrisBoxMean(w, h, source.Data(), mean.Data(), radius);
            Check(prefix + "box-" + std::to_string(radius), Hash().Add(result).Map(mean));
            std::vector<KByte> bytes(std::size_t(w) * h);
            // About one byte in 23 is set, sparse enough for the dilated spots to stay apart at
            // small radii.
            for (KByte &b : bytes) b = next() % 23 == 0 ? 255 : 0;
            // The dilation works in place. It has finished before Bytes reads the buffer, because
            // Add needs its return value first.
            Check(prefix + "dilate-" + std::to_string(radius),
                  Hash().Add(IrisDilate(w, h, bytes.data(), radius)).Bytes(bytes.data(), bytes.size()));
        }
        // The accumulator smoothing, without and with a hint window.
        const int slices = 7, rows = int(h / 2), columns = int(w / 2);
        for (int hint = 0; hint < 3; ++hint) {
            std::vector<KInt32> accumulator(std::size_t(slices) * rows * columns);
            // Values from -10 to 39, so that negative sums are covered too. The array is new for
            // each case, since the smoothing works in place.
            for (KInt32 &v : accumulator) v = KInt32(next() % 50) - 10;
            // The three cases are no hint, a hint for column and row, and a hint for the row
            // alone.
            if (hint == 0) IrisAccumulateCircles(accumulator.data(), slices, rows, columns, -1, -1, -1);
            if (hint == 1) IrisAccumulateCircles(accumulator.data(), slices, rows, columns, columns / 2, rows / 3, 6);
            if (hint == 2) IrisAccumulateCircles(accumulator.data(), slices, rows, columns, -1, rows / 2, 4);
            Check(prefix + "accumulate-" + std::to_string(hint),
                  Hash().Bytes(accumulator.data(), accumulator.size() * sizeof(KInt32)));
        }
    }
}

}  // namespace

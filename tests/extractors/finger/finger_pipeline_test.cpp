// The finger engine's main and light passes over real (synthetic SFinGe)
// prints. Set FINGER_TEST_OUTPUT to a directory to get each print with its
// minutiae drawn over it (red endings, blue bifurcations, a tick along the
// direction; green cores, yellow deltas) as PPM files for a look by eye;
// tests/data/finger/minutiae-SFinGe_Test01.png is such a picture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "FingerImage.hpp"
#include "FingerPipeline.hpp"
#include "KFExtractor.h"
#include "KFExtractorInternal.hpp"
#include "KFRecord.h"
#include "KImage.h"
#include "KImageFile.h"
#include "fault_injection.hpp"
#include "finger_test_util.hpp"

using namespace Vantor::Internal;
using fingertest::Rows;

namespace {

// Runs whole extractions and checks the records they fill, by plausible ranges and by comparing
// repeated runs instead of by fixed minutiae. Extractor supplies the parameters and limits, Record
// owns the result, and PrintRun joins them: its constructor copies a print, extracts from it and
// leaves the result code, the record and the changed image to the test. The image buffer is both
// input and output of a pass, so each pass needs a fresh copy of the print. The update and light
// tests call the passes directly, as PrintRun covers only a new main pass.
struct Extractor {
    HKObject handle = nullptr;
    // The fatal ASSERT macros of gtest cannot be used in a constructor, so a failure here is
    // recorded and the test runs on.
    Extractor() { EXPECT_EQ(KFExtractorCreate(&handle), 0); }
    ~Extractor() { KObjectFree(handle); }
    // The reference is good only while this holder lives, and so are pointers to the parameters
    // inside it.
    KFExtractor &Get() { return *reinterpret_cast<KFExtractor *>(handle); }
};

// Owns one record. Pass it by reference, as WriteDrawing takes it: a copy would hold the same
// handle and free it again.
struct Record {
    HKObject handle = nullptr;
    // The object behind handle, seen as its struct; it is not freed separately.
    KFRecord *r = nullptr;
    // The flags choose the sub-records and must be set before the extraction. With 1 the tests
    // find the normal and the inverted one filled and the not filtered one empty; with 1 | 2 | 4
    // all four are filled.
    Record(int w, int h, int subRecordFlags) {
        EXPECT_EQ(KFRecordCreate(static_cast<KUInt16>(w), static_cast<KUInt16>(h), 500, 500, 0, &handle), 0);
        r = reinterpret_cast<KFRecord *>(handle);
        r->SubRecordFlags = subRecordFlags;
        r->RidgeCountsType = kfrctEightNeighbors;
        // Quality, curvature and G are the optional fields that Same compares besides position,
        // type and angle.
        r->MinutiaFormat = kfmfHasQuality | kfmfHasCurvature | kfmfHasG;
    }
    ~Record() { KObjectFree(handle); }
    const KFSubRecord &Sub(int i) const { return r->SubRecords[i]; }
    // Returns a copy, so a list taken before an update can be compared with the record after it.
    std::vector<KFMinutia> Minutiae(int i) const {
        const KFSubRecord &s = Sub(i);
        return std::vector<KFMinutia>(K_LIST_ITEMS(s.Minutiae, KFMinutia),
                                      K_LIST_ITEMS(s.Minutiae, KFMinutia) + s.Minutiae.Count);
    }
    // Flattens the neighbour lists so that two records compare with one ==. Every slot goes in,
    // whatever Count says, and the casts keep only the low byte of Count and Word.
    std::vector<KByte> NeighborBytes(int i) const {
        const KFSubRecord &s = Sub(i);
        std::vector<KByte> v;
        for (int k = 0; k < s.MinutiaeNeighbors.Count; ++k) {
            const KFNeighborEntry &e = K_LIST_ITEMS(s.MinutiaeNeighbors, KFNeighborEntry)[k];
            v.push_back(static_cast<KByte>(e.Count));
            for (const KFNeighborSlot &slot : e.Slots) {
                v.push_back(static_cast<KByte>(slot.Word));
                v.push_back(slot.RidgeCount);
            }
        }
        return v;
    }
};

// Order counts as well: the same minutiae listed in another order are not the same.
bool Same(const std::vector<KFMinutia> &a, const std::vector<KFMinutia> &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].X != b[i].X || a[i].Y != b[i].Y || a[i].Type != b[i].Type || a[i].Angle != b[i].Angle ||
            a[i].Quality != b[i].Quality || a[i].Curvature != b[i].Curvature || a[i].G != b[i].G)
            return false;
    return true;
}

struct PrintRun {
    // Must stay declared before Rec, whose initializer reads the width and height from it. After
    // the run it holds the image the pass wrote, no longer the print.
    Rows Image;
    Record Rec;
    // Only stored here; a test has to assert it is 0 before it looks at the record.
    KResult Result;
    PrintRun(int index, int subRecordFlags, bool skeleton = false, KInt32 minutiaType = 0, bool singular = true)
        : PrintRun(fingertest::LoadPrint(index), subRecordFlags, skeleton, minutiaType, singular) {}
    PrintRun(const Rows &print, int subRecordFlags, bool skeleton = false, KInt32 minutiaType = 0,
             bool singular = true)
        : Image(print), Rec(Image.Width(), Image.Height(), subRecordFlags) {
        // Local on purpose of lifetime: the parameters are needed only during the call, while the
        // record and the image outlive the extractor.
        Extractor e;
        const KFExtractor &x = e.Get();
        Result = FingerExtract(Image.Width(), Image.Height(), Image.Get(), skeleton, Rec.r, false, singular,
                               x.MaxMinutiaCount, x.MaxCoreCount, x.MaxDeltaCount, x.MaxDoubleCoreCount, &x.Params,
                               Image.Width() - 1, Image.Height() - 1, minutiaType);
    }
};

// Draws the minutiae of the normal sub-record only. It needs the original print, not the image a
// pass has changed.
void WriteDrawing(const std::string &path, const Rows &print, const Record &rec) {
    const int w = print.Width(), h = print.Height();
    // Three bytes per pixel, row by row without padding, as PPM wants them. Gray 0..255 is lifted
    // to 100..255 (0 gives 100, 255 stays 255), so the ridges stay pale behind the coloured marks.
    std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                rgb[(static_cast<size_t>(y) * w + x) * 3 + c] = static_cast<unsigned char>(100 + print.At(x, y) * 155 / 255);
    auto plot = [&](int x, int y, int r, int g, int b) {
        // Marks close to the border reach beyond it, so points outside are dropped here, once for
        // all callers.
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        unsigned char *p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
        p[0] = static_cast<unsigned char>(r);
        p[1] = static_cast<unsigned char>(g);
        p[2] = static_cast<unsigned char>(b);
    };
    auto mark = [&](int x, int y, int angle, int r, int g, int b) {
        // A circle of radius 4 from 32 points, then a tick from its rim out to 12 pixels. Angles
        // count 256 to the full turn, so 64 is pi / 2 and points down the image. A negative angle,
        // as passed for deltas, leaves the tick out.
        for (int t = 0; t < 32; ++t)
            plot(x + static_cast<int>(std::lround(4 * std::cos(t * M_PI / 16))),
                 y + static_cast<int>(std::lround(4 * std::sin(t * M_PI / 16))), r, g, b);
        if (angle >= 0)
            for (int t = 4; t <= 12; ++t)
                plot(x + static_cast<int>(std::lround(t * std::cos(angle * M_PI / 128))),
                     y + static_cast<int>(std::lround(t * std::sin(angle * M_PI / 128))), r, g, b);
    };
    for (const KFMinutia &m : rec.Minutiae(KFR_SUB_RECORD))
        mark(m.X, m.Y, m.Angle, m.Type == kfmtEnd ? 230 : 0, 0, m.Type == kfmtEnd ? 0 : 230);
    for (int i = 0; i < rec.r->Cores.Count; ++i) {
        const KFCore &c = K_LIST_ITEMS(rec.r->Cores, KFCore)[i];
        mark(c.X, c.Y, c.Angle, 0, 200, 0);
    }
    for (int i = 0; i < rec.r->Deltas.Count; ++i) {
        const KFDelta &d = K_LIST_ITEMS(rec.r->Deltas, KFDelta)[i];
        mark(d.X, d.Y, -1, 230, 200, 0);
    }
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << w << " " << h << "\n255\n";
    out.write(reinterpret_cast<const char *>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
}

TEST(FingerPipeline, PrintsGivePlausibleRepeatableRecords) {
    for (int index : {1, 2}) {
        SCOPED_TRACE(index);
        // Each run loads its own print and creates its own extractor, so equal results cannot come
        // from a shared buffer.
        PrintRun a(index, 1), b(index, 1);
        ASSERT_EQ(a.Result, 0);
        ASSERT_EQ(b.Result, 0);
        for (int sub : {KFR_SUB_RECORD, KFR_INVERTED_SUB_RECORD}) {
            const std::vector<KFMinutia> m = a.Rec.Minutiae(sub);
            EXPECT_GE(m.size(), 20u);
            EXPECT_LE(m.size(), 150u);
            // One neighbour entry belongs to each minutia, also after minutiae have been filtered.
            EXPECT_EQ(a.Rec.Sub(sub).MinutiaeNeighbors.Count, a.Rec.Sub(sub).Minutiae.Count);
            EXPECT_TRUE(Same(m, b.Rec.Minutiae(sub)));
            EXPECT_EQ(a.Rec.NeighborBytes(sub), b.Rec.NeighborBytes(sub));
            int known = 0;
            for (const KFMinutia &x : m) {
                EXPECT_TRUE(x.Type == kfmtEnd || x.Type == kfmtBifurcation);
                EXPECT_GE(x.Quality, 1);
                EXPECT_LE(x.Quality, 100);
                EXPECT_LT(x.X, a.Image.Width());
                EXPECT_LT(x.Y, a.Image.Height());
            }
            for (KByte v : a.Rec.NeighborBytes(sub)) known += v != 255;
            EXPECT_GT(known, 0);
        }
        EXPECT_EQ(a.Image.Pixels(), b.Image.Pixels());
        EXPECT_EQ(a.Rec.Sub(KFR_NOT_FILTERED_SUB_RECORD).Minutiae.Count, 0);
        EXPECT_NE(a.Rec.r->Quality, 255);
        EXPECT_NE(a.Rec.r->G, 255);
        EXPECT_LE(a.Rec.r->Cores.Count, 2);
        EXPECT_LE(a.Rec.r->Deltas.Count, 2);
        // The returned binary image: 0 and 255 only.
        for (KByte v : a.Image.Pixels()) EXPECT_TRUE(v == 0 || v == 255);
        // The print is loaded again for the drawing, because a.Image now holds the binary image.
        if (const char *dir = std::getenv("FINGER_TEST_OUTPUT"))
            WriteDrawing(std::string(dir) + "/minutiae" + std::to_string(index) + ".ppm", fingertest::LoadPrint(index),
                         a.Rec);
    }
}

// A real print: the NIST Biometric Evaluation framework's 1000 ppi sample,
// halved to 500 ppi.
TEST(FingerPipeline, RealPrint) {
    const std::string path = std::string(K_SHARED_DATA_DIR) + "/nist-libbiomeval/img.jp2";
    HKImage image = nullptr;
    ASSERT_EQ(KImageCreateFromFileA(path.c_str(), nullptr, &image), 0);
    KUInt32 width = 0, height = 0, stride = 0;
    void *pixels = nullptr;
    ASSERT_EQ(KImageGetWidth(image, &width), 0);
    ASSERT_EQ(KImageGetHeight(image, &height), 0);
    ASSERT_EQ(KImageGetStride(image, &stride), 0);
    ASSERT_EQ(KImageGetPixels(image, &pixels), 0);
    const auto *bytes = static_cast<const KByte *>(pixels);
    // Rows are stride bytes apart, which may be more than the width. One byte is read per pixel,
    // so the sample has to decode to 8-bit gray. The value becomes an int, so the sums below
    // cannot overflow a byte.
    auto at = [&](int x, int y) { return int{bytes[static_cast<size_t>(y) * stride + static_cast<size_t>(x)]}; };
    // Each pixel is the mean of a 2 x 2 square, and the + 2 rounds it to nearest: 10, 10, 11, 11
    // sum to 42, and 44 / 4 = 11. With an odd width or height the last column or row is dropped.
    const Rows print(static_cast<KInt32>(width / 2), static_cast<KInt32>(height / 2), [&](int x, int y) {
        return (at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1) + 2) / 4;
    });
    // The lambda reads the pixels inside image, so it is freed only after print has been built.
    KObjectFree(image);
    PrintRun a(print, 1), b(print, 1);
    ASSERT_EQ(a.Result, 0);
    ASSERT_EQ(b.Result, 0);
    for (int sub : {KFR_SUB_RECORD, KFR_INVERTED_SUB_RECORD}) {
        EXPECT_GE(a.Rec.Sub(sub).Minutiae.Count, 20);
        EXPECT_LE(a.Rec.Sub(sub).Minutiae.Count, 150);
        EXPECT_TRUE(Same(a.Rec.Minutiae(sub), b.Rec.Minutiae(sub)));
    }
    if (const char *dir = std::getenv("FINGER_TEST_OUTPUT"))
        WriteDrawing(std::string(dir) + "/minutiae-real.ppm", print, a.Rec);
}

TEST(FingerPipeline, UpdateKeepsMinutiaeAndRecountsRidges) {
    PrintRun first(1, 1);
    ASSERT_EQ(first.Result, 0);
    // Copies of the first pass's results, taken now because the second pass writes into the same
    // record.
    const std::vector<KFMinutia> own = first.Rec.Minutiae(KFR_SUB_RECORD);
    const std::vector<KFMinutia> inverted = first.Rec.Minutiae(KFR_INVERTED_SUB_RECORD);
    const std::vector<KByte> counts = first.Rec.NeighborBytes(KFR_INVERTED_SUB_RECORD);
    // Spoil the ridge counts; the update recomputes them from a fresh image.
    KFSubRecord &s = first.Rec.r->SubRecords[KFR_INVERTED_SUB_RECORD];
    // One wrong count in each entry is enough: if the update left the old counts alone, the
    // comparison with counts below would fail.
    for (int i = 0; i < s.MinutiaeNeighbors.Count; ++i)
        K_LIST_ITEMS(s.MinutiaeNeighbors, KFNeighborEntry)[i].Slots[0].RidgeCount = 77;
    const KInt32 cores = first.Rec.r->Cores.Count;
    // first.Image cannot serve again, since the first pass replaced its pixels.
    Rows image = fingertest::LoadPrint(1);
    Extractor e;
    const KFExtractor &x = e.Get();
    // The true after the record asks for an update of it; PrintRun passes false there for a new
    // extraction.
    ASSERT_EQ(FingerExtract(image.Width(), image.Height(), image.Get(), false, first.Rec.r, true, true,
                            x.MaxMinutiaCount, x.MaxCoreCount, x.MaxDeltaCount, x.MaxDoubleCoreCount, &x.Params,
                            image.Width() - 1, image.Height() - 1, 0),
              0);
    EXPECT_TRUE(Same(own, first.Rec.Minutiae(KFR_SUB_RECORD)));
    EXPECT_TRUE(Same(inverted, first.Rec.Minutiae(KFR_INVERTED_SUB_RECORD)));
    EXPECT_EQ(counts, first.Rec.NeighborBytes(KFR_INVERTED_SUB_RECORD));
    EXPECT_EQ(first.Rec.r->Cores.Count, cores);
}

// Every allocation of a pass failing in turn: -4, nothing leaked.
TEST(FingerPipeline, AllocationFailuresAreReported) {
    // Kept small because the whole pass runs again for each allocation that is made to fail.
    const int w = 64, h = 64;
    const Rows print(w, h, [](int x, int y) { return ((x + y / 2) / 4) % 2 ? 200 : 40; });
    Extractor e;
    const KFExtractor &x = e.Get();
    for (bool light : {false, true}) {
        SCOPED_TRACE(light);
        // One record serves all the attempts, so a failed pass must leave it in a state that the
        // next pass can fill and the destructor can free.
        Record rec(w, h, 1 | 2 | 4);
        Rows copy(print);
        ktest::ForEachAllocationFailure(
            [&]() -> KResult {
                // An attempt that fails midway may already have changed the pixels, so every
                // attempt starts by restoring the print.
                FingerRowsCopy(copy.Get(), print.Get(), w, h);
                if (light)
                    return FingerExtractLight(w, h, copy.Get(), rec.r, false, 255, &x.LightParams, w - 1, h - 1, 1);
                return FingerExtract(w, h, copy.Get(), true, rec.r, false, true, 255, 2, 2, 2, &x.Params, w - 1,
                                     h - 1, 1);
            },
            [] {}, 20000);
    }
}

TEST(FingerPipeline, SubRecordChoicesAndSingularPoints) {
    // All four sub-records, endings kept from each image, singular points off.
    PrintRun run(1, 1 | 2 | 4, true, kfmtEnd, false);
    ASSERT_EQ(run.Result, 0);
    for (int sub = 0; sub < 4; ++sub) {
        SCOPED_TRACE(sub);
        EXPECT_GT(run.Rec.Sub(sub).Minutiae.Count, 10);
        EXPECT_LE(run.Rec.Sub(sub).Minutiae.Count, 255);
    }
    EXPECT_EQ(run.Rec.r->Cores.Count, 0);
    EXPECT_EQ(run.Rec.r->Deltas.Count, 0);
    EXPECT_EQ(run.Rec.r->DoubleCores.Count, 0);
    // The skeleton: mostly one pixel wide (few 2 x 2 squares of ridge).
    int squares = 0, ridge = 0;
    // Stops one short of the last row and column, because each step also looks at x + 1 and y + 1.
    for (int y = 0; y + 1 < run.Image.Height(); ++y)
        for (int x = 0; x + 1 < run.Image.Width(); ++x) {
            ridge += run.Image.At(x, y) == 0;
            // Ridge is 0 here. A line one pixel wide has no 2 x 2 square full of ridge, while a
            // line two pixels wide has one at nearly every step along it.
            squares += run.Image.At(x, y) == 0 && run.Image.At(x + 1, y) == 0 && run.Image.At(x, y + 1) == 0 &&
                       run.Image.At(x + 1, y + 1) == 0;
        }
    EXPECT_GT(ridge, 5000);
    // Under one square per 100 ridge pixels: with 6000 of them, at most 59 squares.
    EXPECT_LT(squares, ridge / 100);
}

TEST(FingerPipeline, LightPassOnTheReducedPrint) {
    const Rows print = fingertest::LoadPrint(2);
    const int w = print.Width() / 2, h = print.Height() / 2;
    Rows reduced(w, h, [&](int x, int y) {
        return (print.At(2 * x, 2 * y) + print.At(2 * x + 1, 2 * y) + print.At(2 * x, 2 * y + 1) +
                print.At(2 * x + 1, 2 * y + 1) + 2) / 4;
    });
    Extractor e;
    Record light(w, h, 1);
    // The pass overwrites its image, and reduced is needed again for the second run.
    Rows copy(reduced);
    ASSERT_EQ(FingerExtractLight(w, h, copy.Get(), light.r, false, 255, &e.Get().LightParams, w - 1, h - 1, 0), 0);
    for (int sub : {KFR_SUB_RECORD, KFR_INVERTED_SUB_RECORD}) {
        EXPECT_GE(light.Sub(sub).Minutiae.Count, 10);
        EXPECT_LE(light.Sub(sub).Minutiae.Count, 150);
    }
    // The light pass takes no limits for cores or deltas, unlike the main pass, and leaves the
    // list of cores empty.
    EXPECT_EQ(light.r->Cores.Count, 0);
    // With endings kept, each sub-record holds its endings and the other's.
    Record typed(w, h, 1);
    Rows copy2(reduced);
    ASSERT_EQ(FingerExtractLight(w, h, copy2.Get(), typed.r, false, 255, &e.Get().LightParams, w - 1, h - 1, kfmtEnd),
              0);
    EXPECT_GT(typed.Sub(KFR_SUB_RECORD).Minutiae.Count, 10);
}

}  // namespace

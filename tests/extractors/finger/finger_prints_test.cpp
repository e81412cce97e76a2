// The image passes of the main pass chained over real (synthetic SFinGe)
// prints: enhancement, orientation field, bad areas, smoothing along the
// ridges, binarisation steered by the G image, filtering. Set the
// environment variable FINGER_TEST_OUTPUT to a directory to get the
// orientation field drawn over each print and the binary image as PGM files
// for a look by eye.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FingerBinarize.hpp"
#include "FingerImage.hpp"
#include "FingerOrientation.hpp"
#include "FingerSmoothing.hpp"
#include "finger_test_util.hpp"

using namespace Vantor::Internal;
using fingertest::Rows;

namespace {

// Checksums of the orientation images and qualities of prints 1 and 2.
const std::uint32_t kFieldSums[] = {0, 114457317u, 3078878263u};
const int kQualities[] = {0, 223, 230};

struct Field {
    Rows Input;
    Rows Normalised;
    Rows Orientations;
    Rows Coherence;
    KByte Quality = 0;

    explicit Field(int index)
        : Input(fingertest::LoadPrint(index)),
          Normalised(Input.Width(), Input.Height()),
          Orientations(Input.Width(), Input.Height()),
          Coherence(Input.Width(), Input.Height()) {
        const KInt32 w = Input.Width(), h = Input.Height();
        // The main pass's defaults, as its pipeline chains them.
        EXPECT_EQ(FingerBoxMean3x3InPlace(w, h, Input.Get()), 0);
        EXPECT_EQ(FingerRowsCopy(Normalised.Get(), Input.Get(), w, h), 0);
        EXPECT_EQ(FingerBoxMean(w, h, Normalised.Get(), 4), 0);
        EXPECT_EQ(FingerNormalize(w, h, Input.Get(), Normalised.Get(), 128), 0);
        EXPECT_EQ(FingerBoxMean3x3InPlace(w, h, Normalised.Get()), 0);
        EXPECT_EQ(FingerPixelOrientations(w, h, Normalised.Get(), Orientations.Get(), 12, 70, false), 0);
        EXPECT_EQ(FingerRowsCopy(Coherence.Get(), Normalised.Get(), w, h), 0);
        EXPECT_EQ(FingerMarkBadAreas(w, h, Orientations.Get(), Coherence.Get(), nullptr, 0, 16, 60, 16, &Quality), 0);
    }
};

double BadShare(const Rows &o, int x0, int y0, int x1, int y1) {
    long long bad = 0, all = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            bad += (o.At(x, y) & 0x80) != 0;
            ++all;
        }
    return static_cast<double>(bad) / static_cast<double>(all);
}

// The print, lightened, with a short line along the orientation every 12 pixels (black
// over good pixels, gray over bad ones).
void DrawField(const std::string &path, const Rows &print, const Rows &o) {
    Rows canvas(print.Width(), print.Height(), [&](int x, int y) { return 150 + print.At(x, y) * 105 / 255; });
    for (int y = 6; y < print.Height(); y += 12)
        for (int x = 6; x < print.Width(); x += 12) {
            const double angle = (o.At(x, y) & 127) * M_PI / 128.0;
            const int ink = (o.At(x, y) & 0x80) ? 160 : 0;
            for (int t = -5; t <= 5; ++t) {
                const int px = x + static_cast<int>(std::lround(t * std::cos(angle)));
                const int py = y + static_cast<int>(std::lround(t * std::sin(angle)));
                if (px >= 0 && py >= 0 && px < print.Width() && py < print.Height()) canvas.At(px, py) = static_cast<KByte>(ink);
            }
        }
    fingertest::WritePgm(path, canvas);
}

TEST(FingerPrintPasses, BadAreasCoverTheBackgroundAndNotTheRidges) {
    for (int index : {1, 2}) {
        SCOPED_TRACE(index);
        Field f(index);
        const int w = f.Input.Width(), h = f.Input.Height();
        ASSERT_EQ(w, 416);
        ASSERT_EQ(h, 560);
        // White margins: the bottom rows and the top corners.
        EXPECT_GT(BadShare(f.Orientations, 0, 530, w, h), 0.95);
        EXPECT_GT(BadShare(f.Orientations, 0, 0, 20, 20), 0.95);
        EXPECT_GT(BadShare(f.Orientations, w - 20, 0, w, 20), 0.95);
        // The print's middle.
        EXPECT_LT(BadShare(f.Orientations, 80, 100, 340, 420), 0.02);
        EXPECT_GT(f.Quality, 120);
        // The fields were looked at once (FINGER_TEST_OUTPUT) and follow the
        // ridges; their checksums are pinned so that any change shows.
        EXPECT_EQ(f.Orientations.Checksum(), kFieldSums[index]);
        EXPECT_EQ(f.Quality, kQualities[index]);
        if (const char *dir = std::getenv("FINGER_TEST_OUTPUT"))
            DrawField(std::string(dir) + "/field" + std::to_string(index) + ".pgm", fingertest::LoadPrint(index),
                      f.Orientations);
    }
}

TEST(FingerPrintPasses, BlockAndPixelFieldsAgreeOverTheRidges) {
    Field f(1);
    const int w = f.Input.Width(), h = f.Input.Height();
    // The block field of the same normalised print.
    Rows normalised(w, h);
    Rows input = fingertest::LoadPrint(1);
    ASSERT_EQ(FingerBoxMean3x3InPlace(w, h, input.Get()), 0);
    ASSERT_EQ(FingerRowsCopy(normalised.Get(), input.Get(), w, h), 0);
    ASSERT_EQ(FingerBoxMean(w, h, normalised.Get(), 4), 0);
    ASSERT_EQ(FingerNormalize(w, h, input.Get(), normalised.Get(), 128), 0);
    ASSERT_EQ(FingerBoxMean3x3InPlace(w, h, normalised.Get()), 0);
    KInt32 columns = 0, rows = 0;
    FingerBlockCount16(w, h, &columns, &rows);
    Rows bo(columns, rows), bc(columns, rows);
    ASSERT_EQ(FingerBlockOrientations(w, h, normalised.Get(), columns, rows, bo.Get(), bc.Get(), 70, false), 0);
    FingerMarkBadBlocks(columns, rows, bo.Get(), bc.Get(), 60);
    int compared = 0, close = 0;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j) {
            const int pixel = f.Orientations.At(16 * j + 8, 16 * i + 8);
            if ((bo.At(j, i) & 0x80) || (pixel & 0x80)) continue;
            int diff = std::abs((bo.At(j, i) & 127) - (pixel & 127));
            diff = std::min(diff, 128 - diff);
            ++compared;
            close += diff <= 8;  // 11 degrees
        }
    EXPECT_GT(compared, 300);
    EXPECT_GT(close, compared * 9 / 10);
}

TEST(FingerPrintPasses, BinarisationFollowsTheRidges) {
    Field f(2);
    const int w = f.Input.Width(), h = f.Input.Height();
    ASSERT_EQ(FingerSmoothAlongOrientation(w, h, f.Input.Get(), f.Orientations.Get()), 0);
    Rows classMap(w, h), gCopy(w, h);
    ASSERT_EQ(FingerBinarizeTwoMeans(w, h, f.Input.Get(), classMap.Get(), 3, 7), 0);
    ASSERT_EQ(FingerGImage(w, h, classMap.Get(), f.Orientations.Get(), 16), 0);
    ASSERT_EQ(FingerBoxMean(w, h, classMap.Get(), 16), 0);
    ASSERT_EQ(FingerBinarizeThreeWindows(w, h, f.Input.Get(), classMap.Get(), 130, 115, 3, 5, 7), 0);
    ASSERT_EQ(FingerOrientFiltering(w, h, f.Input.Get(), 12, 2, false), 0);
    ASSERT_EQ(FingerFilteringCounts(w, h, f.Input.Get(), f.Orientations.Get(), classMap.Get(), nullptr, 0, 12, 255,
                                    245, 0, 4, 16, false),
              0);
    ASSERT_EQ(FingerSmoothAlongOrientationRepeated(w, h, f.Input.Get(), f.Orientations.Get(), classMap.Get()), 0);
    ASSERT_EQ(FingerBinarizeThreeWindows(w, h, f.Input.Get(), classMap.Get(), 130, 115, 3, 5, 7), 0);
    ASSERT_EQ(FingerMajority3x3(w, h, f.Input.Get()), 0);
    // Over the print's good pixels, ridges and valleys share the area and
    // most pixels lie near a ridge edge.
    long long dark = 0, good = 0;
    for (int y = 100; y < 420; ++y)
        for (int x = 80; x < 340; ++x) {
            if (f.Orientations.At(x, y) & 0x80) continue;
            ++good;
            dark += f.Input.At(x, y) == 0;
        }
    ASSERT_GT(good, 0);
    EXPECT_GT(dark * 100 / good, 30);
    EXPECT_LT(dark * 100 / good, 70);
    const KInt32 g = FingerGValue(w, h, f.Input.Get(), f.Orientations.Get());
    EXPECT_GT(g, 80);
    EXPECT_LT(g, 240);
    // Looked at once: clean ridges; pinned like the fields.
    EXPECT_EQ(f.Input.Checksum(), 3760558231u);
    EXPECT_EQ(g, 165);
    if (const char *dir = std::getenv("FINGER_TEST_OUTPUT")) fingertest::WritePgm(std::string(dir) + "/binary2.pgm", f.Input);
}

}  // namespace

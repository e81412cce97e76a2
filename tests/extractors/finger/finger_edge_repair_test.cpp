// Scanner edge repair: edge rows found from the top down, edge pixels from a
// percentile of the neighbouring rows, strips filled outward.
#include <gtest/gtest.h>

#include "FingerEdgeRepair.hpp"
#include "fault_injection.hpp"
#include "finger_test_util.hpp"

using namespace Vantor::Internal;
using fingertest::Rows;

namespace {

// Rows 0..3 start with a bright strip (250 250 250 240) and drop to
// 60 + 10 * row at column 4; rows 4 and 5 start dark. Every row ends dark.
Rows LeftStrips() {
    return Rows(12, 6, [](int x, int y) {
        if (y >= 4) return x < 4 ? 100 : 50;
        if (x < 3) return 250;
        if (x == 3) return 240;
        return x == 4 ? 60 + 10 * y : 50;
    });
}

TEST(FingerEdgeRepairTest, OwnInnerPixelAndPlainCopiesOutward) {
    Rows image = LeftStrips();
    const Rows before(image);
    ASSERT_EQ(FingerRepairRowEdges(12, 6, image.Get(), 230, 0, 30, 0), 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(image.At(x, y), 60 + 10 * y) << x << " " << y;
    for (int y = 0; y < 6; ++y)
        for (int x = 4; x < 12; ++x) EXPECT_EQ(image.At(x, y), before.At(x, y));
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(image.At(x, 4), 100);  // below the first dark row: untouched
        EXPECT_EQ(image.At(x, 5), 100);
    }
}

TEST(FingerEdgeRepairTest, PercentChoosesFromBrightestToDarkest) {
    const struct {
        KInt32 Percent;
        int Edge[4];
    } cases[] = {{0, {70, 80, 90, 90}}, {100, {60, 60, 70, 80}}, {50, {60, 70, 80, 80}}};
    for (const auto &c : cases) {
        Rows image = LeftStrips();
        ASSERT_EQ(FingerRepairRowEdges(12, 6, image.Get(), 230, 1, c.Percent, 0), 0);
        for (int y = 0; y < 4; ++y) EXPECT_EQ(image.At(3, y), c.Edge[y]) << c.Percent << " row " << y;
    }
}

TEST(FingerEdgeRepairTest, StripsAverageTheNeighbouringRows) {
    Rows image = LeftStrips();
    ASSERT_EQ(FingerRepairRowEdges(12, 6, image.Get(), 230, 0, 0, 1), 0);
    // Edge pixels 60 70 80 90; one column out each row takes the mean of its
    // window rows: (60 + 70) / 2, (60 + 70 + 80) / 3, ...
    EXPECT_EQ(image.At(2, 0), 65);
    EXPECT_EQ(image.At(2, 1), 70);
    EXPECT_EQ(image.At(2, 2), 80);
    EXPECT_EQ(image.At(2, 3), 85);
    EXPECT_EQ(image.At(1, 0), (65 + 70) / 2);
}

TEST(FingerEdgeRepairTest, SidesAreScannedApartAndFullyBrightRowsStillGetAnEdge) {
    // Left side dark in row 0: untouched; the right side has strips.
    Rows image(10, 3, [](int x, int y) {
        if (x < 7) return 40;
        if (x == 7) return 20 + y;
        return 245;
    });
    const Rows before(image);
    ASSERT_EQ(FingerRepairRowEdges(10, 3, image.Get(), 230, 0, 0, 0), 0);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 7; ++x) EXPECT_EQ(image.At(x, y), before.At(x, y));
        for (int x = 8; x < 10; ++x) EXPECT_EQ(image.At(x, y), 20 + y) << x << " " << y;
    }
    // A row bright all the way across with one drop inside its run.
    Rows bright(6, 1, [](int x, int) { return x == 5 ? 231 : 255; });
    ASSERT_EQ(FingerRepairRowEdges(6, 1, bright.Get(), 230, 0, 0, 0), 0);
    for (int x = 0; x < 6; ++x) EXPECT_EQ(bright.At(x, 0), 231) << x;
}

TEST(FingerEdgeRepairTest, HugeWindowsAndAllocationFailures) {
    Rows image = LeftStrips();
    ASSERT_EQ(FingerRepairRowEdges(12, 6, image.Get(), 230, 2147483647, 0, 2147483647), 0);
    EXPECT_EQ(image.At(3, 0), 90);
    Rows again = LeftStrips();
    const Rows before(again);
    int calls = 0;
    ktest::ForEachAllocationFailure([&] {
        const KResult r = FingerRepairRowEdges(12, 6, again.Get(), 230, 1, 30, 2);
        if (r < 0) {
            EXPECT_EQ(again.Pixels(), before.Pixels()) << "changed before failing";
        }
        ++calls;
        return r;
    });
    EXPECT_GT(calls, 1);
}

}  // namespace

// Thinning, diagonal-join cleaning, minutiae detection and the skeleton
// repair passes on drawn ridge images (0 ridge, 255 background).
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "FingerImage.hpp"
#include "FingerSkeleton.hpp"
#include "KFRecord.h"
#include "finger_test_util.hpp"

using namespace Vantor::Internal;
using fingertest::Rows;

namespace {

// Overlapping lines are harmless, since a shared pixel is just set to 0 again; the junctions below
// rely on this, as their three arms all contain the centre pixel.
void Draw(Rows &image, const std::vector<std::pair<int, int>> &pixels) {
    for (const auto &p : pixels) image.At(p.first, p.second) = 0;
}
// Steps along the longer axis and interpolates the other in whole numbers, with both ends
// included, so a line has n + 1 pixels: (40, 40) to (55, 25) has n = 15 and gives 16 pixels, y
// falling by one per step. When both ends coincide, n is 0 and the tests on n avoid a division by
// zero; the result is that one pixel.
std::vector<std::pair<int, int>> Line(int x0, int y0, int x1, int y1) {
    std::vector<std::pair<int, int>> v;
    const int n = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    for (int i = 0; i <= n; ++i)
        v.emplace_back(x0 + (n ? (x1 - x0) * i / n : 0), y0 + (n ? (y1 - y0) * i / n : 0));
    return v;
}
// Counts exact zeros, so together with a few pixel checks it shows that a pass neither added nor
// removed ridge pixels elsewhere.
int RidgeCount(const Rows &image) {
    int n = 0;
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x) n += image.At(x, y) == 0;
    return n;
}

// Owns one record for the length of a test. r is the handle under another type, not a second
// object, so only the handle is freed. A copy of this struct would free the same record twice.
struct Record {
    HKObject handle = nullptr;
    KFRecord *r = nullptr;
    Record() {
        EXPECT_EQ(KFRecordCreate(256, 256, 500, 500, 0, &handle), 0);
        r = reinterpret_cast<KFRecord *>(handle);
    }
    ~Record() { KObjectFree(handle); }
    KFSubRecord *Sub() { return &r->SubRecords[KFR_SUB_RECORD]; }
    // Does no range check of its own, so the tests assert the list's count before they index it.
    const KFMinutia &M(int i) { return K_LIST_ITEMS(Sub()->Minutiae, KFMinutia)[i]; }
};

// The values are positional and must follow the field order of FingerDetectionSettings. Tests that
// need a different setting change a copy.
const FingerDetectionSettings kMain{20, 20, 10, false, false, true, 16, -1};

// Each code stands for one pattern of the eight neighbours. The two uniform patterns, 0 and 255,
// must not be deletable: one is an isolated dot and the other the inside of a thick ridge, and
// removing either would erase dots or punch holes.
TEST(FingerThinning, TableHoldsTheDeletableCodes) {
    int ones = 0;
    for (int v : FingerThinningTable()) ones += v;
    EXPECT_EQ(ones, 34);
    EXPECT_EQ(FingerThinningTable()[0], 0);
    EXPECT_EQ(FingerThinningTable()[255], 0);
    EXPECT_EQ(FingerThinningTable()[7], 1);
    EXPECT_EQ(FingerThinningTable()[254], 1);
}

TEST(FingerThinning, ThickLinesBecomeOnePixelWide) {
    Rows image(60, 30, KByte{255});
    for (int y = 10; y <= 12; ++y)
        for (int x = 5; x <= 44; ++x) image.At(x, y) = 0;
    // The comparison needs a snapshot taken before the call, because thinning works in place. Zero
    // passes must succeed and leave the image as it was.
    Rows untouched(image);
    ASSERT_EQ(FingerThinPasses(60, 30, image.Get(), 0), 0);
    EXPECT_EQ(image.Pixels(), untouched.Pixels());
    ASSERT_EQ(FingerThinPasses(60, 30, image.Get(), 6), 0);
    // The bar spans columns 5 to 44; three columns at either end are left out, so nothing is
    // claimed about the shape of the thinned ends. In between, a count of 0 would mean a broken
    // line and 2 or more a line still thick.
    for (int x = 8; x <= 41; ++x) {
        int column = 0;
        for (int y = 0; y < 30; ++y) column += image.At(x, y) == 0;
        EXPECT_EQ(column, 1) << x;
    }
    // Thinning again changes nothing.
    Rows thinned(image);
    // The first run must have reached a stable state within its 6 passes, otherwise this one would
    // still remove pixels.
    ASSERT_EQ(FingerThinPasses(60, 30, image.Get(), 6), 0);
    EXPECT_EQ(image.Pixels(), thinned.Pixels());
}

TEST(FingerThinning, BlocksShrinkAndLinesAndDotsStay) {
    Rows image(40, 40, KByte{255});
    for (int y = 10; y <= 12; ++y)
        for (int x = 10; x <= 12; ++x) image.At(x, y) = 0;
    image.At(30, 30) = 0;                  // isolated pixel
    Draw(image, Line(5, 25, 25, 25));      // one-pixel line
    Draw(image, Line(30, 5, 35, 10));      // diagonal one-pixel line
    ASSERT_EQ(FingerThinPasses(40, 40, image.Get(), 6), 0);
    int block = 0;
    // The window is one pixel wider than the 3 x 3 block on each side, so a pixel that moved
    // outwards would be counted too. Three of the nine pixels are left.
    for (int y = 9; y <= 13; ++y)
        for (int x = 9; x <= 13; ++x) block += image.At(x, y) == 0;
    EXPECT_EQ(block, 3);
    EXPECT_EQ(image.At(30, 30), 0);
    for (const auto &p : Line(5, 25, 25, 25)) EXPECT_EQ(image.At(p.first, p.second), 0);
    for (const auto &p : Line(30, 5, 35, 10)) EXPECT_EQ(image.At(p.first, p.second), 0);
    // Tiny images are left alone.
    Rows tiny(2, 8, KByte{0});
    // With a width of 2 no pixel has all eight neighbours inside the image. The call must still
    // report success.
    ASSERT_EQ(FingerThinPasses(2, 8, tiny.Get(), 6), 0);
    EXPECT_TRUE(tiny.AllEqual(0));
}

TEST(FingerThinning, DiagonalJoinsAreCutUnlessALineEndWouldRemain) {
    // Two thick blocks touching at one corner: (9, 9) and (10, 10).
    Rows image(24, 24, KByte{255});
    for (int y = 6; y <= 9; ++y)
        for (int x = 6; x <= 9; ++x) image.At(x, y) = 0;
    for (int y = 10; y <= 13; ++y)
        for (int x = 10; x <= 13; ++x) image.At(x, y) = 0;
    ASSERT_EQ(FingerCutDiagonalJoins(24, 24, image.Get()), 0);
    // Both corner pixels are judged on the rows as they were before the
    // pass, and both go.
    EXPECT_EQ(image.At(9, 9), 255);
    EXPECT_EQ(image.At(10, 10), 255);
    // The two 4 x 4 blocks hold 32 pixels, and losing both corners leaves 30. If the second corner
    // were judged after the first had gone, its diagonal contact would have vanished and it would
    // stay, giving 31.
    EXPECT_EQ(RidgeCount(image), 30);
    // A one-pixel line reaching the block's corner keeps its contact.
    Rows line(24, 24, KByte{255});
    // The line ends at (9, 9), diagonal to the block's corner at (10, 10). Cutting that corner
    // would turn a connected line into a loose end, which later shows up as a false ending.
    Draw(line, Line(5, 5, 9, 9));
    for (int y = 10; y <= 13; ++y)
        for (int x = 10; x <= 13; ++x) line.At(x, y) = 0;
    ASSERT_EQ(FingerCutDiagonalJoins(24, 24, line.Get()), 0);
    EXPECT_EQ(line.At(10, 10), 0);
}

TEST(FingerDetection, StraightRidgesGiveInwardEndingsFromTwentyOnePixels) {
    // 21 and 20 sit on either side of the limit: a line from x = 10 to 30 is reported, and one
    // pixel less gives nothing.
    for (int length : {21, 20, 30}) {
        SCOPED_TRACE(length);
        Rows image(80, 40, KByte{255});
        Rows orientations(80, 40, KByte{0});
        Draw(image, Line(10, 20, 10 + length - 1, 20));
        Record record;
        ASSERT_EQ(FingerStoreMinutiae(80, 40, image.Get(), orientations.Get(), nullptr, nullptr, record.Sub(), kMain), 0);
        // The neighbour list must match the minutiae in length even when nothing is found.
        EXPECT_EQ(record.Sub()->MinutiaeNeighbors.Count, record.Sub()->Minutiae.Count);
        if (length < 21) {
            EXPECT_EQ(record.Sub()->Minutiae.Count, 0);
            continue;
        }
        ASSERT_EQ(record.Sub()->Minutiae.Count, 2);
        EXPECT_EQ(record.M(0).X, 10);
        EXPECT_EQ(record.M(0).Type, kfmtEnd);
        // Directions use 256 units for a full turn, orientations 128 for a half turn, so the unit
        // is the same. The left end points along +x, which is 0, and the right end back along the
        // ridge, which is 128.
        EXPECT_EQ(record.M(0).Angle, 0);
        EXPECT_EQ(record.M(1).X, 10 + length - 1);
        EXPECT_EQ(record.M(1).Angle, 128);
        // Without a quality image, a curvature window or a G image, the attributes take these
        // fixed values.
        EXPECT_EQ(record.M(0).Quality, 0);
        EXPECT_EQ(record.M(0).Curvature, 255);
        EXPECT_EQ(record.M(0).G, 255);
        // The image comes back as it went in.
        EXPECT_EQ(RidgeCount(image), length);
    }
    // A vertical ridge: directions along +y and -y.
    Rows image(40, 80, KByte{255});
    // Orientation 64 is a quarter turn, so the two possible directions are 64 and 64 + 128 = 192.
    Rows orientations(40, 80, KByte{64});
    Draw(image, Line(20, 10, 20, 40));
    Record record;
    ASSERT_EQ(FingerStoreMinutiae(40, 80, image.Get(), orientations.Get(), nullptr, nullptr, record.Sub(), kMain), 0);
    ASSERT_EQ(record.Sub()->Minutiae.Count, 2);
    EXPECT_EQ(record.M(0).Angle, 64);
    EXPECT_EQ(record.M(1).Angle, 192);
}

TEST(FingerDetection, AJunctionGivesOneBifurcationOnTheBisector) {
    // One arm runs left and two run right, up and down at 45 degrees. The bisector of the
    // right-hand pair is +x, hence angle 0. The free ends of these 16-pixel arms must not appear
    // in the list.
    Rows image(80, 80, KByte{255});
    Rows orientations(80, 80, KByte{0});
    Draw(image, Line(25, 40, 40, 40));
    Draw(image, Line(40, 40, 55, 25));
    Draw(image, Line(40, 40, 55, 55));
    Record record;
    ASSERT_EQ(FingerStoreMinutiae(80, 80, image.Get(), orientations.Get(), nullptr, nullptr, record.Sub(), kMain), 0);
    ASSERT_EQ(record.Sub()->Minutiae.Count, 1);
    EXPECT_EQ(record.M(0).Type, kfmtBifurcation);
    EXPECT_EQ(record.M(0).X, 40);
    EXPECT_EQ(record.M(0).Y, 40);
    EXPECT_EQ(record.M(0).Angle, 0);
    // Pixels with crossing number 4 (an X) or 2 give nothing; a bad area
    // hides the junction.
    Rows cross(80, 80, KByte{255});
    Draw(cross, Line(30, 30, 50, 50));
    Draw(cross, Line(30, 50, 50, 30));
    EXPECT_EQ(FingerCrossingNumber(80, 80, cross.Get(), 40, 40), 4);
    // The record still holds the bifurcation found above, so a count of 0 also shows that the call
    // replaces the old list instead of appending to it.
    ASSERT_EQ(FingerStoreMinutiae(80, 80, cross.Get(), orientations.Get(), nullptr, nullptr, record.Sub(), kMain), 0);
    EXPECT_EQ(record.Sub()->Minutiae.Count, 0);
    orientations.At(40, 40) = 0x80;
    ASSERT_EQ(FingerStoreMinutiae(80, 80, image.Get(), orientations.Get(), nullptr, nullptr, record.Sub(), kMain), 0);
    EXPECT_EQ(record.Sub()->Minutiae.Count, 0);
}

TEST(FingerDetection, AttributesComeFromTheirSources) {
    Rows image(80, 40, KByte{255});
    Rows orientations(80, 40, KByte{0});
    Draw(image, Line(10, 20, 40, 20));
    Rows dark(80, 40, KByte{0}), bright(80, 40, KByte{255}), g(80, 40, KByte{77});
    FingerDetectionSettings s = kMain;
    s.CurvatureWindow = 3;
    Record record;
    ASSERT_EQ(FingerStoreMinutiae(80, 40, image.Get(), orientations.Get(), dark.Get(), g.Get(), record.Sub(), s), 0);
    ASSERT_EQ(record.Sub()->Minutiae.Count, 2);
    // The darkest source gives 1, not 0, which keeps it apart from the 0 stored when there is no
    // quality image. The brightest gives 100.
    EXPECT_EQ(record.M(0).Quality, 1);
    EXPECT_EQ(record.M(0).Curvature, 0);
    EXPECT_EQ(record.M(0).G, 77);
    // Orientations a quarter turn off around the minutia: the largest variation.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 80; ++x) orientations.At(x, y) = (x + y) % 2 ? 64 : 0;
    orientations.At(10, 20) = 0;
    ASSERT_EQ(FingerStoreMinutiae(80, 40, image.Get(), orientations.Get(), bright.Get(), nullptr, record.Sub(), s), 0);
    ASSERT_GE(record.Sub()->Minutiae.Count, 1);
    EXPECT_EQ(record.M(0).Quality, 100);
    // Window 3 covers 7 x 7 = 49 pixels, of which 24 differ from the centre by 64. The sum is
    // scaled by the largest possible one, 64 x 49, to 0..255: 255 x 24 / 49 gives 124 in whole
    // numbers.
    EXPECT_EQ(record.M(0).Curvature, 255 * 64 * 24 / (64 * 49));
}

TEST(FingerLinesElimination, FacingEndsAcrossAShortGapAreJoined) {
    const struct {
        int offset;  // rows between the two lines
        bool obstacle;
        bool joined;
    } cases[] = {{0, false, true}, {3, false, false}, {0, true, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " " << c.obstacle);
        Rows image(90, 60, KByte{255});
        Rows orientations(90, 60, KByte{0});
        Draw(image, Line(10, 30, 39, 30));
        Draw(image, Line(44, 30 + c.offset, 73, 30 + c.offset));
        if (c.obstacle) Draw(image, Line(42, 20, 42, 45));
        ASSERT_EQ(FingerLinesElimination(90, 60, image.Get(), orientations.Get(), 10, 4, false, false, 15, 117), 0);
        bool gapClosed = true;
        // The obstacle already fills (42, 30), so the four gap pixels must be taken together; one
        // of them alone would not prove a join.
        for (int x = 40; x <= 43; ++x) gapClosed &= image.At(x, 30) == 0;
        EXPECT_EQ(gapClosed, c.joined);
        if (c.joined) {
            Record record;
            ASSERT_EQ(
                FingerStoreMinutiae(90, 60, image.Get(), orientations.Get(), nullptr, nullptr, record.Sub(), kMain), 0);
            // The joined line runs from 10 to 73. Had the inner ends at 39 and 44 survived, they
            // would be listed as well.
            ASSERT_EQ(record.Sub()->Minutiae.Count, 2);
            EXPECT_EQ(record.M(0).X, 10);
            EXPECT_EQ(record.M(1).X, 73);
        } else {
            // Two lines of 30 pixels, plus 26 for the obstacle from row 20 to 45: a refused join
            // must leave no partly drawn bridge.
            EXPECT_EQ(RidgeCount(image), 60 + (c.obstacle ? 26 : 0));
        }
    }
}

TEST(FingerLinesElimination, ShortEndsAndBadAreasStartNoJoin) {
    Rows image(90, 60, KByte{255});
    Rows orientations(90, 60, KByte{0});
    Draw(image, Line(37, 30, 39, 30));  // three pixels: too short a trace
    Draw(image, Line(44, 30, 73, 30));
    Rows before(image);
    ASSERT_EQ(FingerLinesElimination(90, 60, image.Get(), orientations.Get(), 10, 4, false, false, 15, 117), 0);
    EXPECT_EQ(image.Pixels(), before.Pixels());
    // Both ends in a bad area: no join; only one of them: the other starts it.
    Rows left(90, 60, KByte{255});
    Draw(left, Line(10, 30, 39, 30));
    Draw(left, Line(44, 30, 73, 30));
    // Copied before the first call, so that both cases start from the same two lines.
    Rows right(left);
    for (int x = 36; x <= 47; ++x) orientations.At(x, 30) = 0x80;
    ASSERT_EQ(FingerLinesElimination(90, 60, left.Get(), orientations.Get(), 10, 4, false, false, 15, 117), 0);
    EXPECT_EQ(left.At(41, 30), 255);
    // Clears the bad marks of the previous case; with them still set, the end at 39 could not
    // start the join either.
    FingerRowsFill(orientations.Get(), 0, 90, 60);
    orientations.At(44, 30) = 0x80;
    ASSERT_EQ(FingerLinesElimination(90, 60, right.Get(), orientations.Get(), 10, 4, false, false, 15, 117), 0);
    EXPECT_EQ(right.At(41, 30), 0);
}

const FingerEyesSettings kEyes{30, false, 117, 100, 75, 53, 32, 10, 15, 5, 3, 43};

TEST(FingerEyesElimination, AnEyeKeepsOnePath) {
    Rows image(100, 80, KByte{255});
    Rows orientations(100, 80, KByte{0});
    Draw(image, Line(20, 40, 40, 40));
    // The upper path has 8 pixels and the lower one 9, so the eye is uneven by one pixel and the
    // outcome does not hang on a tie.
    Draw(image, {{41, 39}, {42, 38}, {43, 38}, {44, 38}, {45, 38}, {46, 38}, {47, 38}, {48, 39}});
    Draw(image, {{41, 41}, {42, 42}, {43, 42}, {44, 42}, {45, 42}, {46, 42}, {47, 42}, {48, 42}, {49, 41}});
    Draw(image, Line(50, 40, 75, 40));
    image.At(49, 40) = 255;
    Draw(image, {{49, 40}});
    ASSERT_EQ(FingerCrossingNumber(100, 80, image.Get(), 40, 40), 3);
    FingerEyesElimination(100, 80, image.Get(), orientations.Get(), kEyes);
    int upper = 0, lower = 0;
    // Both paths run level over these six columns, so 6 means a path is whole and 0 that it is
    // gone.
    for (int x = 42; x <= 47; ++x) {
        upper += image.At(x, 38) == 0;
        lower += image.At(x, 42) == 0;
    }
    EXPECT_EQ(upper, 6);  // the shorter path stays
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(image.At(40, 40), 0);
    EXPECT_EQ(image.At(49, 40), 0);
    // A stub left from the removed path would still make a junction with crossing number 3, so
    // this also proves that the path was removed right up to both forks.
    for (int y = 2; y < 78; ++y)
        for (int x = 2; x < 98; ++x)
            if (image.At(x, y) == 0) {
                EXPECT_LE(FingerCrossingNumber(100, 80, image.Get(), x, y), 2) << x << "," << y;
            }
    // A junction whose branches all end freely stays as it is, and so does
    // every junction when the trace length is 0.
    Rows y(100, 80, KByte{255});
    Draw(y, Line(25, 40, 40, 40));
    Draw(y, Line(40, 40, 55, 25));
    Draw(y, Line(40, 40, 55, 55));
    Rows before(y);
    FingerEyesElimination(100, 80, y.Get(), orientations.Get(), kEyes);
    EXPECT_EQ(y.Pixels(), before.Pixels());
}

TEST(FingerEyesElimination, BranchTracesReportTheirEnds) {
    Rows image(100, 80, KByte{255});
    Draw(image, Line(25, 40, 40, 40));
    Draw(image, Line(40, 40, 55, 25));
    Draw(image, Line(40, 40, 55, 55));
    Rows before(image);
    FingerBranchTrace trace;
    // The trace erases pixels as it walks; true asks for them to be put back afterwards, which the
    // second trace below depends on.
    FingerTraceBranches(100, 80, image.Get(), 40, 40, &trace, true, 30, false);
    EXPECT_EQ(image.Pixels(), before.Pixels());
    ASSERT_EQ(trace.BranchCount, 3);
    for (const FingerBranch &b : trace.Branches) {
        // 15 steps plus the junction pixel, which is counted in each branch.
        EXPECT_EQ(b.Count, 16);
        EXPECT_EQ(b.Status, 0);
    }
    // The arms point to 128, 224 and 32. Their differences are 96, 96 and, wrapped past 256, 64,
    // together a full turn. Comparing the sum keeps the test independent of the order in which
    // branches are found.
    EXPECT_EQ(trace.D01 + trace.D12 + trace.D02, 96 + 64 + 96);
    // A trace longer than its slot is held to 30 points.
    FingerTraceBranches(100, 80, image.Get(), 40, 40, &trace, false, 1000, false);
    for (const FingerBranch &b : trace.Branches) EXPECT_LE(b.Count, kFingerBranchPoints);
    // With false the traced pixels stay erased, the junction included, so this call has to come
    // last.
    EXPECT_EQ(RidgeCount(image), 0);
}

}  // namespace

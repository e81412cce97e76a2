// Singular points of synthetic block fields and their grouping into the
// record's cores, deltas and double cores.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "FingerImage.hpp"
#include "FingerSingular.hpp"
#include "KFRecord.h"
#include "finger_test_util.hpp"

using namespace Vantor::Internal;
using fingertest::Rows;

namespace {

// Orientation (0..127) of `turns` times the polar angle of (dx, dy) around a
// centre: 0.5 gives a core, -0.5 a delta, 1 a double core.
int PolarOrientation(double dx, double dy, double turns) {
    const double phi = std::atan2(dy, dx);
    const long o = std::lround(phi * turns * 128.0 / M_PI);
    return static_cast<int>(((o % 128) + 128) % 128);
}

struct PointList {
    KList list{};
    PointList() { EXPECT_EQ(KListInit(&list, sizeof(FingerSingularPoint), 16, 1 << 30, -1, 0), 0); }
    ~PointList() { KListFree(&list); }
    void Add(int x, int y, int type) {
        ASSERT_EQ(KListEnsureCapacity(&list, sizeof(FingerSingularPoint), list.Count + 1), 0);
        K_LIST_ITEMS(list, FingerSingularPoint)[list.Count++] =
            FingerSingularPoint{static_cast<KUInt16>(x), static_cast<KUInt16>(y), type};
    }
    const FingerSingularPoint &operator[](int i) const { return K_LIST_ITEMS(list, FingerSingularPoint)[i]; }
};

struct Record {
    HKObject handle = nullptr;
    KFRecord *r = nullptr;
    Record() {
        EXPECT_EQ(KFRecordCreate(256, 256, 500, 500, 0, &handle), 0);
        r = reinterpret_cast<KFRecord *>(handle);
    }
    ~Record() { KObjectFree(handle); }
};

std::vector<KByte> Ring(int n, int index, int offset = 0) {
    std::vector<KByte> v;
    for (int i = 0; i < n; ++i)
        v.push_back(static_cast<KByte>((((offset + std::lround(i * 128.0 * index / n)) % 128) + 128) % 128));
    return v;
}

TEST(FingerRingIndex, CountsTheTurnOfTheOrientation) {
    EXPECT_EQ(FingerRingIndex(Ring(8, 1).data(), 8), 1);
    EXPECT_EQ(FingerRingIndex(Ring(8, -1, 5).data(), 8), -1);
    EXPECT_EQ(FingerRingIndex(Ring(8, 2).data(), 8), 2);
    EXPECT_EQ(FingerRingIndex(Ring(12, 1, 100).data(), 12), 1);
    EXPECT_EQ(FingerRingIndex(Ring(12, 2).data(), 12), 2);
    EXPECT_EQ(FingerRingIndex(Ring(8, 0, 40).data(), 8), 0);
    // Neighbours exactly a quarter turn apart give 0 whatever follows.
    const KByte quarter[8] = {0, 64, 64, 64, 64, 64, 64, 0};
    EXPECT_EQ(FingerRingIndex(quarter, 8), 0);
    // Bit 7 is not part of the orientation.
    std::vector<KByte> flagged = Ring(8, 1);
    for (KByte &b : flagged) b |= 0x80;
    EXPECT_EQ(FingerRingIndex(flagged.data(), 8), 1);
}

TEST(FingerSingularPoints, PolarFieldsGiveCoreDeltaAndDoubleCoreAtTheCentre) {
    const struct {
        double turns;
        int type;
    } cases[] = {{0.5, 1}, {-0.5, 3}, {1.0, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.turns);
        Rows blocks(13, 11, [&](int x, int y) { return PolarOrientation(x - 6, y - 5, c.turns); });
        PointList points;
        ASSERT_EQ(FingerFindSingularPoints(13, 11, blocks.Get(), &points.list), 0);
        ASSERT_GT(points.list.Count, 0);
        bool centre = false;
        for (int i = 0; i < points.list.Count; ++i) {
            EXPECT_EQ(points[i].Type, c.type);
            EXPECT_LE(std::abs(points[i].X - 6), 1);
            EXPECT_LE(std::abs(points[i].Y - 5), 1);
            centre |= points[i].X == 6 && points[i].Y == 5;
            if (i > 0) {  // raster order
                EXPECT_LT(points[i - 1].Y * 100 + points[i - 1].X, points[i].Y * 100 + points[i].X);
            }
        }
        EXPECT_TRUE(centre);
    }
}

// A 5 x 5 grid whose centre alone is examined, with its two rings given
// their own winding indices.
TEST(FingerSingularPoints, InnerAndOuterRingsDecideTogether) {
    const struct {
        int inner, outer, type;  // type -1: no mark
    } cases[] = {{1, 1, 1}, {1, 2, 2}, {2, 1, 1}, {2, 2, 2}, {-1, -1, 3}, {1, -1, -1},
                 {-1, 1, -1}, {0, 1, -1}, {1, 0, -1}, {3, 3, 0}, {-2, -2, 0}};
    const int innerDx[8] = {-1, 0, 1, 1, 1, 0, -1, -1}, innerDy[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
    const int outerDx[12] = {-1, 0, 1, 2, 2, 2, 1, 0, -1, -2, -2, -2};
    const int outerDy[12] = {-2, -2, -2, -1, 0, 1, 2, 2, 2, 1, 0, -1};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.inner << " " << c.outer);
        Rows blocks(5, 5, KByte{0});
        const std::vector<KByte> inner = Ring(8, c.inner, 3), outer = Ring(12, c.outer, 7);
        for (int k = 0; k < 8; ++k) blocks.At(2 + innerDx[k], 2 + innerDy[k]) = inner[k];
        for (int k = 0; k < 12; ++k) blocks.At(2 + outerDx[k], 2 + outerDy[k]) = outer[k];
        PointList points;
        ASSERT_EQ(FingerFindSingularPoints(5, 5, blocks.Get(), &points.list), 0);
        if (c.type < 0) {
            EXPECT_EQ(points.list.Count, 0);
        } else {
            ASSERT_EQ(points.list.Count, 1);
            EXPECT_EQ(points[0].X, 2);
            EXPECT_EQ(points[0].Y, 2);
            EXPECT_EQ(points[0].Type, c.type);
        }
        // A flag on the centre or a corner does not matter; one on a ring does.
        blocks.At(2, 2) |= 0x80;
        blocks.At(0, 0) |= 0x80;
        ASSERT_EQ(FingerFindSingularPoints(5, 5, blocks.Get(), &points.list), 0);
        EXPECT_EQ(points.list.Count, c.type < 0 ? 0 : 1);
        blocks.At(4, 2) |= 0x80;
        ASSERT_EQ(FingerFindSingularPoints(5, 5, blocks.Get(), &points.list), 0);
        EXPECT_EQ(points.list.Count, 0);
    }
}

TEST(FingerSingularPoints, SmallOrUniformGridsGiveNothing) {
    PointList points;
    points.Add(1, 1, 1);
    Rows small(4, 9, [](int x, int y) { return PolarOrientation(x - 2, y - 4, 0.5); });
    ASSERT_EQ(FingerFindSingularPoints(4, 9, small.Get(), &points.list), 0);
    EXPECT_EQ(points.list.Count, 0);
    Rows uniform(12, 12, KByte{40});
    ASSERT_EQ(FingerFindSingularPoints(12, 12, uniform.Get(), &points.list), 0);
    EXPECT_EQ(points.list.Count, 0);
}

// A pixel field with a core at (100, 90) and a delta at (180, 170).
Rows PixelField() {
    return Rows(256, 256, [](int x, int y) {
        const double c = std::hypot(x - 100.0, y - 90.0), d = std::hypot(x - 180.0, y - 170.0);
        return c < d ? PolarOrientation(x - 100, y - 90, 0.5) : PolarOrientation(x - 180, y - 170, -0.5);
    });
}

TEST(FingerCoresDeltas, GroupsArePlacedAtTheSingularity) {
    Rows field = PixelField();
    Record record;
    PointList points;
    points.Add(6, 5, 1);   // the core's block (96..111, 80..95)
    points.Add(11, 10, 3);  // the delta's block
    points.Add(5, 6, 1);   // touching the first diagonally: same group
    ASSERT_EQ(FingerFindCoresDeltas(256, 256, field.Get(), &points.list, record.r, 2, 40, 255, 255), 0);
    ASSERT_EQ(record.r->Cores.Count, 1);
    ASSERT_EQ(record.r->Deltas.Count, 1);
    EXPECT_EQ(record.r->DoubleCores.Count, 0);
    const KFCore core = K_LIST_ITEMS(record.r->Cores, KFCore)[0];
    const KFDelta delta = K_LIST_ITEMS(record.r->Deltas, KFDelta)[0];
    EXPECT_LE(std::abs(core.X - 100), 1);
    EXPECT_LE(std::abs(core.Y - 90), 1);
    EXPECT_GE(core.Angle, 0);
    EXPECT_LE(std::abs(delta.X - 180), 1);
    EXPECT_LE(std::abs(delta.Y - 170), 1);
    EXPECT_EQ(delta.Angle1, -1);
    EXPECT_EQ(delta.Angle2, -1);
    EXPECT_EQ(delta.Angle3, -1);
    // Radius 0: no direction; the best pixel below maxY drops the delta only.
    ASSERT_EQ(FingerFindCoresDeltas(256, 256, field.Get(), &points.list, record.r, 2, 0, 255, 150), 0);
    ASSERT_EQ(record.r->Cores.Count, 1);
    EXPECT_EQ(K_LIST_ITEMS(record.r->Cores, KFCore)[0].Angle, -1);
    EXPECT_EQ(record.r->Deltas.Count, 0);
}

TEST(FingerCoresDeltas, MixedGroupsAreDroppedAndSeparateGroupsKeepTheirOrder) {
    Rows field = PixelField();
    Record record;
    {
        PointList points;
        points.Add(6, 5, 1);
        points.Add(7, 5, 3);  // a delta mark touching a core mark
        points.Add(2, 12, 0);  // a mark of no kind
        points.Add(11, 10, 2);
        points.Add(13, 10, 2);  // two blocks apart: its own group
        ASSERT_EQ(FingerFindCoresDeltas(256, 256, field.Get(), &points.list, record.r, 40, 40, 255, 255), 0);
        EXPECT_EQ(record.r->Cores.Count, 0);
        EXPECT_EQ(record.r->Deltas.Count, 0);
        ASSERT_EQ(record.r->DoubleCores.Count, 2);
        const KFDoubleCore *d = K_LIST_ITEMS(record.r->DoubleCores, KFDoubleCore);
        EXPECT_LT(d[0].X, d[1].X);
    }
    PointList empty;
    ASSERT_EQ(FingerFindCoresDeltas(256, 256, field.Get(), &empty.list, record.r, 2, 40, 255, 255), 0);
    EXPECT_EQ(record.r->DoubleCores.Count, 0);
    // Points near the border with a large window stay inside the image.
    PointList border;
    border.Add(0, 0, 1);
    border.Add(15, 15, 3);
    ASSERT_EQ(FingerFindCoresDeltas(256, 256, field.Get(), &border.list, record.r, 1000, 40, 255, 255), 0);
    EXPECT_EQ(record.r->Cores.Count, 1);
    EXPECT_EQ(record.r->Deltas.Count, 1);
}

}  // namespace

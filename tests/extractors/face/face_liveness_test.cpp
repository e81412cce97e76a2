// Frame motion and the liveness vote on synthetic runs of frames: a still
// scene against a moving one, the regions around the faces, and the three
// tests of the vote.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "FaceLiveness.hpp"
#include "face_test_util.hpp"
#include "last_error.hpp"

using namespace Vantor::Internal;
using facetest::Image;
using facetest::MakeGray;

namespace {

// n frames of w x h; a frame's background is flat (still) or fresh noise
// (moving); a bright face square stays in the box.
struct Frames {
    std::vector<Image> Images;
    std::vector<const KImage *> Pointers;
    std::vector<FaceBox> Boxes;
    Frames(int n, KUInt32 w, KUInt32 h, bool moving, unsigned seed = 1) : Images(size_t(n)) {
        std::mt19937 rng(seed);
        for (int i = 0; i < n; ++i) {
            MakeGray(Images[size_t(i)], w, h);
            for (KUInt32 y = 0; y < h; ++y)
                for (KUInt32 x = 0; x < w; ++x) Images[size_t(i)].At(x, y) = moving ? KByte(rng() % 256) : 90;
            for (KUInt32 y = 20; y < 40; ++y)
                for (KUInt32 x = 20; x < 40; ++x) Images[size_t(i)].At(x, y) = 250;
            Pointers.push_back(Images[size_t(i)].Get());
            Boxes.push_back({20, 20, 20, 20});
        }
    }
    KInt32 Motion(int count = -1) const {
        KInt32 score = -999;
        EXPECT_EQ(0, FaceBackgroundMotion(Pointers.data(), Boxes.data(), count < 0 ? KInt32(Pointers.size()) : count,
                                          &score));
        return score;
    }
};

TEST(FaceLiveness, BlockAveragesIgnoreThePartialBlocks) {
    Image image;
    MakeGray(image, 9, 5);
    for (KUInt32 y = 0; y < 5; ++y)
        for (KUInt32 x = 0; x < 9; ++x) image.At(x, y) = KByte(x + 10 * y);
    std::vector<KInt32> averages(2, -1);
    ASSERT_EQ(0, KComputeBlockAverages(image.Get(), 4, averages.data()));
    // (0..3 + 0,10,20,30 rows) / 16: 1.5 + 15 = 16.5 -> 16; next block 4 higher.
    EXPECT_EQ(averages, (std::vector<KInt32>{16, 20}));
    EXPECT_EQ(KE_ArgumentNull, KComputeBlockAverages(nullptr, 4, averages.data()));
    ktest::ExpectError(KE_ArgumentNull, L"pImage is NULL", L"pImage");
    EXPECT_EQ(KE_ArgumentNull, KComputeBlockAverages(image.Get(), 4, nullptr));
    EXPECT_EQ(KE_ArgumentOutOfRange, KComputeBlockAverages(image.Get(), 0, averages.data()));
}

TEST(FaceLiveness, UnionRegionWidensTheEarlierAndLaterBox) {
    const FaceBox boxes[] = {{100, 50, 40, 20}, {110, 40, 10, 60}, {100, 50, 10, 10}};
    KInt32 l, r, t, b;
    FaceUnionRegion(boxes, 0, 1, &l, &r, &t, &b);
    EXPECT_EQ(l, 88);   // 100 - 12
    EXPECT_EQ(r, 152);  // 100 + 52
    EXPECT_EQ(t, 22);   // 40 - 18
    EXPECT_EQ(b, 118);  // 40 + 78
    // Equal x: the second box of the pair gives the widening.
    FaceUnionRegion(boxes, 0, 2, &l, &r, &t, &b);
    EXPECT_EQ(l, 97);
    FaceUnionRegion(boxes, 2, 0, &l, &r, &t, &b);
    EXPECT_EQ(l, 88);
}

TEST(FaceLiveness, BlockDifferenceSkipsTheRegion) {
    // 8 x 12 frame: 2 blocks a row, 3 rows.
    const KInt32 a[6] = {10, 10, 10, 10, 10, 10}, b[6] = {0, 4, 100, 100, 7, 7};
    KInt32 mean = -1;
    // A region spanning the full width over the middle block row.
    FaceBlockDifference(a, b, -5, 50, 4, 7, 8, 12, &mean);
    EXPECT_EQ(mean, (10 + 6 + 3 + 3) / 4);
    // Over everything: nothing counts.
    FaceBlockDifference(a, b, -5, 50, -5, 50, 8, 12, &mean);
    EXPECT_EQ(mean, 0);
    // Only the left column of blocks lies in the region's columns.
    FaceBlockDifference(a, b, 0, 3, 0, 11, 8, 12, &mean);
    EXPECT_EQ(mean, (6 + 90 + 3) / 3);
}

TEST(FaceLiveness, StillSceneScoresThirtyAndAMovingSceneLess) {
    Frames still(12, 64, 48, false);
    EXPECT_EQ(still.Motion(9), 0);  // too few frames: not looked at
    EXPECT_EQ(still.Motion(10), 30);
    EXPECT_EQ(still.Motion(), 30);
    Frames moving(12, 64, 48, true);
    const KInt32 m = moving.Motion();
    EXPECT_LT(m, 30);
    // Noise averaged over 16 pixels differs by about 20 from frame to frame.
    EXPECT_GT(m, 0);
    EXPECT_LT(m, 25);
    // One frame of another size anywhere gives 0.
    Frames mixed(11, 64, 48, true);
    KObjectFree(mixed.Images[7].Handle);
    MakeGray(mixed.Images[7], 64, 44);
    mixed.Pointers[7] = mixed.Images[7].Get();
    EXPECT_EQ(mixed.Motion(), 0);
    KInt32 score = 0;
    EXPECT_EQ(KE_ArgumentNull, FaceBackgroundMotion(nullptr, still.Boxes.data(), 12, &score));
    EXPECT_EQ(KE_ArgumentNull, FaceBackgroundMotion(still.Pointers.data(), still.Boxes.data(), 12, nullptr));
}

std::vector<double> Matrix(int n, double consecutive, double other) {
    std::vector<double> m(size_t(n) * n, 0.0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (i != j) m[size_t(i) * n + j] = (j == i + 1 || i == j + 1) ? consecutive : other;
    return m;
}

KInt32 Vote(const std::vector<double> &m, int n) {
    KInt32 pass = -1;
    EXPECT_EQ(0, FaceLivenessVote(m.data(), n, &pass));
    return pass;
}

TEST(FaceLiveness, VoteNeedsTwoOfThreeTests) {
    const int n = 12;
    // All zeros: every test fails.
    EXPECT_EQ(Vote(std::vector<double>(size_t(n) * n, 0.0), n), 0);
    // Smallest positive 0.6 (test 1), ten of them average 0.6 (test 2), the
    // windows of consecutive agreements 0.6 * 4.29 / 9 = 0.286 (test 3 fails).
    EXPECT_EQ(Vote(Matrix(n, 0.6, 0.6), n), 1);
    // Consecutive 0.2: test 1 fails (0.2 first), test 2 fails (ten entries:
    // 0.2 x 10 / 10), test 3 fails.
    EXPECT_EQ(Vote(Matrix(n, 0.2, 0.9), n), 0);
    // Consecutive 0.7, others 0.4: test 1 fails, test 2 fails (0.4), test 3
    // passes (0.7 x 4.29 / 9 = 0.334): one test.
    EXPECT_EQ(Vote(Matrix(n, 0.7, 0.4), n), 0);
    // Consecutive 0.7, others 0.55: tests 1 and 3 pass.
    EXPECT_EQ(Vote(Matrix(n, 0.7, 0.55), n), 1);
    // Test 2 divides by ten however few entries remain: one positive entry
    // of 1.0 passes test 1 only.
    std::vector<double> single(size_t(n) * n, 0.0);
    single[1] = 1.0;
    EXPECT_EQ(Vote(single, n), 0);
    KInt32 pass = 0;
    EXPECT_EQ(KE_ArgumentNull, FaceLivenessVote(nullptr, n, &pass));
    EXPECT_EQ(KE_ArgumentOutOfRange, FaceLivenessVote(single.data(), 0, &pass));
    double a = 1.0, b = 2.0;
    EXPECT_EQ(CompareDoubles(&a, &b), -1);
    EXPECT_EQ(CompareDoubles(&b, &a), 1);
    EXPECT_EQ(CompareDoubles(&a, &a), 0);
}

}  // namespace

// Merging of detections: similarity rules, single-link groups, weighted
// means by angle, and removal of the weaker of overlapping faces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <tuple>

#include "FaceMerge.hpp"
#include "face_test_util.hpp"
#include "last_error.hpp"

using namespace facetest;

namespace {

FaceDetection Box(KInt32 x, KInt32 y, KInt32 w, KInt16 roll = 0, KUInt32 confidence = 0, KInt32 h = -1) {
    return FaceDetection{x, y, w, h < 0 ? w : h, 0, 0, roll, confidence};
}

std::vector<FaceDetection> Merge(const std::vector<FaceDetection> &input, bool byAngle) {
    Detections in, out;
    for (const FaceDetection &d : input) in.Add(d);
    EXPECT_EQ(0, FaceMergeDetections(&in.List, &out.List, byAngle));
    return out.All();
}

}  // namespace

TEST(FaceMerge, Similarity) {
    struct Case {
        FaceDetection a, b;
        int size, angle;
    } cases[] = {
        {Box(0, 0, 100), Box(5, 5, 67), 1, 1},          // ratio 0.67
        {Box(0, 0, 100), Box(0, 0, 66), 0, 0},          // ratio 0.66: never
        {Box(0, 0, 30), Box(10, 0, 30), 1, 1},          // r = round(9.9) = 10
        {Box(0, 0, 30), Box(11, 0, 30), 0, 0},
        {Box(0, 0, 30), Box(0, -10, 30), 1, 1},
        {Box(0, 0, 30, 0), Box(0, 0, 30, 46), 1, 0},    // 46 degrees apart
        {Box(0, 0, 30, 0), Box(0, 0, 30, 45), 1, 1},
        {Box(0, 0, 30, -170), Box(0, 0, 30, 170), 1, 1},  // 20 degrees around the circle
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.size, FaceDetectionsSimilarSize(c.a, c.b));
        EXPECT_EQ(c.size, FaceDetectionsSimilarSize(c.b, c.a));
        EXPECT_EQ(c.angle, FaceDetectionsSimilarAngle(c.a, c.b));
    }
    EXPECT_EQ(25, FaceRectOverlap(Box(0, 0, 10), Box(5, 0, 10, 0, 0, 5)));
    EXPECT_EQ(0, FaceRectOverlap(Box(0, 0, 10), Box(20, 0, 10)));
    EXPECT_EQ(1, FaceDetectionsConflict(Box(0, 0, 10), Box(2, 2, 10, 30)));
    EXPECT_EQ(-1, FaceDetectionsConflict(Box(0, 0, 10), Box(2, 2, 10, 90)));
    EXPECT_EQ(0, FaceDetectionsConflict(Box(0, 0, 10), Box(8, 8, 10)));
}

TEST(FaceMerge, SingleLinkGroupsWhateverTheOrder) {
    // A-B and B-C similar, A-C not: one group in every order.
    const FaceDetection a = Box(0, 0, 30), b = Box(9, 0, 30), c = Box(18, 0, 30), far = Box(200, 200, 30);
    std::vector<FaceDetection> input{a, b, c, far};
    std::sort(input.begin(), input.end(), [](auto &l, auto &r) { return l.X < r.X; });
    do {
        const std::vector<FaceDetection> out = Merge(input, false);
        ASSERT_EQ(2u, out.size());
        const FaceDetection &group = out[0].X == 200 ? out[1] : out[0];
        EXPECT_EQ(9, group.X);  // (0 + 9 + 18) / 3
        EXPECT_EQ(30, group.Width);
    } while (std::next_permutation(input.begin(), input.end(), [](auto &l, auto &r) { return l.X < r.X; }));
}

TEST(FaceMerge, WeightedMeansByAngle) {
    // A group at 30 degrees stays at 30.
    std::vector<FaceDetection> out = Merge({Box(0, 0, 40, 30, 50000), Box(4, 4, 40, 30, 60000)}, true);
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(30, out[0].Roll);
    EXPECT_EQ(60000u, out[0].Confidence);
    // Weights 1 (45 x 1024) and 101 (75 x 1024): the angle 29.7 rounds to
    // 30 and the box lies close to the second face's.
    out = Merge({Box(0, 0, 40, 0, 45 * 1024), Box(10, 10, 50, 30, 75 * 1024)}, true);
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(30, out[0].Roll);
    EXPECT_EQ((0 * 1 + 10 * 101) / 102, out[0].X);
    EXPECT_EQ((40 * 1 + 50 * 101) / 102, out[0].Width);
    EXPECT_EQ(KUInt32(75 * 1024), out[0].Confidence);
    // -170 and 170 join; their mean lies at 180 or -180.
    out = Merge({Box(0, 0, 40, -170, 50000), Box(0, 0, 40, 170, 50000)}, true);
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(180, std::abs(out[0].Roll));
    // By size the angles do not matter; a single entry comes out unchanged.
    out = Merge({Box(0, 0, 40, 0, 1), Box(0, 0, 40, 90, 2)}, false);
    ASSERT_EQ(1u, out.size());
    const FaceDetection lone{3, 4, 5, 6, 7, 8, 9, 10};
    out = Merge({lone}, true);
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(std::make_tuple(3, 4, 5, 6, 7, 8, 9, 10u),
              std::make_tuple(out[0].X, out[0].Y, out[0].Width, out[0].Height, int(out[0].Yaw), int(out[0].Pitch),
                              int(out[0].Roll), out[0].Confidence));
    EXPECT_TRUE(Merge({}, true).empty());
}

TEST(FaceMerge, RemovalKeepsTheStrongerOfOverlappingFaces) {
    // Far apart in angle (no merge) but overlapping by more than 45 %.
    std::vector<FaceDetection> out = Merge({Box(0, 0, 40, 0, 100), Box(5, 5, 40, 90, 200), Box(300, 0, 40)}, true);
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ(90, out[0].Roll);
    EXPECT_EQ(300, out[1].X);
    // Equal confidences keep both.
    out = Merge({Box(0, 0, 40, 0, 100), Box(5, 5, 40, 90, 100)}, true);
    EXPECT_EQ(2u, out.size());
    EXPECT_TRUE(ktest::IsFailure(FaceDetectionsRemove(nullptr), -11, L"pMerged is NULL", L"pMerged"));
}

TEST(FaceMerge, RefusesMoreThanItsLimit) {
    Detections in, out;
    for (KInt32 i = 0; i <= kFaceMergeMaxDetections; ++i) in.Add(Box(i * 100, 0, 10));
    EXPECT_TRUE(ktest::IsFailure(FaceMergeDetections(&in.List, &out.List, false), -12,
                                 L"pDetections count is greater than the merge limit", L"pDetections count"));
    out.List.Count = -1;
    in.List.Count = 1;
    EXPECT_TRUE(ktest::IsFailure(FaceMergeDetections(&in.List, &out.List, false), -12,
                                 L"(*merged).Count is less than zero", L"(*merged).Count"));
    out.List.Count = 0;
}

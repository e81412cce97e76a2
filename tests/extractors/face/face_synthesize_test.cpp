// Synthesized face views: where the eyes land, the cylinder's silhouette and
// the hidden band of a turned head, and the argument checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "FaceSynthesize.hpp"
#include "face_test_util.hpp"
#include "last_error.hpp"

using namespace Vantor::Internal;
using facetest::Image;
using facetest::MakeGray;

namespace {

// Source ramps: pixel (x, y) holds x, or y. Bilinear sampling reproduces a
// linear ramp exactly, so a view of them tells, for every output pixel, the
// source point it was taken from (truncated to an integer).
void MakeRamps(Image &xs, Image &ys, KUInt32 size) {
    MakeGray(xs, size, size);
    MakeGray(ys, size, size);
    for (KUInt32 y = 0; y < size; ++y)
        for (KUInt32 x = 0; x < size; ++x) xs.At(x, y) = KByte(x), ys.At(x, y) = KByte(y);
}

struct Pose {
    double yawDegrees, pitchDegrees;
};

TEST(FaceSynthesize, EyesLandAtTheirOutputPositionsAtAnyRollScaleAndTurn) {
    Image rampX, rampY;
    MakeRamps(rampX, rampY, 256);
    const double kDegree = 0.017453292519943295;
    const Pose poses[] = {{0, 0}, {15, 0}, {0, -15}, {-15, 15}, {30, -20}};
    for (double roll : {0.0, 12.0, -25.0, 40.0, 180.0})
        for (double distance : {40.0, 75.0, 130.0})
            for (const Pose &pose : poses) {
                SCOPED_TRACE(::testing::Message() << "roll " << roll << " distance " << distance << " yaw "
                                                  << pose.yawDegrees << " pitch " << pose.pitchDegrees);
                const double a = roll * kDegree, cx = 127.3, cy = 121.6;
                const FacePoint first{KInt32(std::lround(cx - 0.5 * distance * std::cos(a))),
                                      KInt32(std::lround(cy - 0.5 * distance * std::sin(a)))};
                const FacePoint second{KInt32(std::lround(cx + 0.5 * distance * std::cos(a))),
                                       KInt32(std::lround(cy + 0.5 * distance * std::sin(a)))};
                Image viewX, viewY;
                MakeGray(viewX, 151, 151, 151);
                MakeGray(viewY, 151, 151, 151);
                const double yaw = pose.yawDegrees * kDegree, pitch = pose.pitchDegrees * kDegree;
                ASSERT_EQ(0, KFaceSynthesizeImage(rampX.Get(), &first, &second, yaw, pitch, viewX.Get()));
                ASSERT_EQ(0, KFaceSynthesizeImage(rampY.Get(), &first, &second, yaw, pitch, viewY.Get()));
                // Truncation of a value that is the eye's coordinate up to
                // rounding: the eye itself or one below.
                EXPECT_NEAR(viewX.At(37, 37), first.x, 1.0);
                EXPECT_NEAR(viewY.At(37, 37), first.y, 1.0);
                EXPECT_NEAR(viewX.At(112, 37), second.x, 1.0);
                EXPECT_NEAR(viewY.At(112, 37), second.y, 1.0);
                if (pose.yawDegrees == 0 && pose.pitchDegrees == 0) {
                    // The frontal view is a similarity: one output pixel is
                    // distance / 75 source pixels along the eye line.
                    const double scale = distance / 75.0;
                    const double mx = 0.5 * (first.x + second.x), my = 0.5 * (first.y + second.y);
                    const double ex = mx - 40.0 * scale * std::sin(a), ey = my + 40.0 * scale * std::cos(a);
                    if (ex >= 0 && ey >= 0 && ex < 255 && ey < 255) {
                        // Output (74.5, 77) lies 40 pixels below the eye midpoint.
                        EXPECT_NEAR(0.5 * (viewX.At(74, 77) + viewX.At(75, 77)), ex, 2.0);
                        EXPECT_NEAR(0.5 * (viewY.At(74, 77) + viewY.At(75, 77)), ey, 2.0);
                    }
                }
            }
}

TEST(FaceSynthesize, SilhouetteAndHiddenBandOfATurnedHead) {
    Image source, view;
    MakeGray(source, 1000, 1000);
    std::memset(source.Get()->Planes[0], 200, size_t(source.Get()->Stride) * 1000);
    MakeGray(view, 200, 20);
    const double eyes[4] = {500.0, 500.0, 575.0, 500.0};
    const double out[4] = {37.0, 10.0, 112.0, 10.0};
    // Frontal: every column within 112.5 of column 74.5 is drawn, the rest 0.
    ASSERT_EQ(0, KFaceSynthesizeImageEx(source.Get(), eyes, 0.0, 0.0, 1.5, out, view.Get()));
    for (KUInt32 c = 0; c < 200; ++c) EXPECT_EQ(view.At(c, 10), c <= 187 ? 200 : 0) << c;
    // Yaw 30 degrees: columns beyond |V| = R cos 30 = 97.4 on the turned-away
    // side are hidden (column 172 is the first).
    ASSERT_EQ(0, KFaceSynthesizeImageEx(source.Get(), eyes, 30 * 0.017453292519943295, 0.0, 1.5, out, view.Get()));
    for (KUInt32 c = 0; c < 200; ++c) EXPECT_EQ(view.At(c, 10), c <= 171 ? 200 : 0) << c;
    // The other way round the band is on the left, which the cylinder's
    // left edge (column -38) does not reach in this image.
    ASSERT_EQ(0, KFaceSynthesizeImageEx(source.Get(), eyes, -30 * 0.017453292519943295, 0.0, 1.5, out, view.Get()));
    EXPECT_EQ(view.At(0, 10), 200);
}

TEST(FaceSynthesize, OutsideTheSourceIsBlackOnEverySide) {
    Image source, view;
    MakeGray(source, 60, 60);
    std::memset(source.Get()->Planes[0], 90, size_t(source.Get()->Stride) * 60);
    MakeGray(view, 151, 151, 151);
    const FacePoint first{10, 12}, second{50, 12};  // a small face: the view reaches past every border
    ASSERT_EQ(0, KFaceSynthesizeImage(source.Get(), &first, &second, 0.0, 0.0, view.Get()));
    EXPECT_EQ(view.At(75, 37), 90);
    for (auto [x, y] : {std::pair{0, 75}, {150, 75}, {75, 0}, {75, 150}}) EXPECT_EQ(view.At(x, y), 0);
}

TEST(FaceSynthesize, RadiusCoefficientAndCoincidingEyes) {
    Image source, view;
    MakeGray(source, 100, 100);
    std::memset(source.Get()->Planes[0], 50, size_t(source.Get()->Stride) * 100);
    MakeGray(view, 30, 30, 30);
    std::memset(view.Get()->Planes[0], 7, 900);
    const double eyes[4] = {40.0, 50.0, 60.0, 50.0};
    const double out[4] = {5.0, 10.0, 25.0, 10.0};
    EXPECT_EQ(-12, KFaceSynthesizeImageEx(source.Get(), eyes, 0.0, 0.0, 0.49, out, view.Get()));
    ktest::ExpectError(-12, L"radiusCoef is out of range", L"radiusCoef");
    EXPECT_EQ(view.At(15, 15), 7);  // nothing written
    // At 0.5 the level eye line has both eyes on the silhouette.
    ASSERT_EQ(0, KFaceSynthesizeImageEx(source.Get(), eyes, 0.0, 0.0, 0.5, out, view.Get()));
    EXPECT_EQ(view.At(15, 10), 50);
    EXPECT_EQ(view.At(4, 10), 0);
    // Output eyes that coincide define no mapping: a black view, no failure.
    const double same[4] = {15.0, 10.0, 15.0, 10.0};
    ASSERT_EQ(0, KFaceSynthesizeImageEx(source.Get(), eyes, 0.2, 0.1, 1.5, same, view.Get()));
    for (KUInt32 i = 0; i < 900; ++i) ASSERT_EQ(static_cast<KByte *>(view.Get()->Planes[0])[i], 0);
}

TEST(FaceSynthesize, ChecksInOrder) {
    Image source, view;
    MakeGray(source, 10, 10);
    MakeGray(view, 10, 10);
    const FacePoint p{1, 1};
    const double eyes[4] = {1, 1, 5, 1};
    EXPECT_EQ(-11, KFaceSynthesizeImage(nullptr, nullptr, nullptr, 0, 0, nullptr));
    ktest::ExpectError(-11, L"pImage is NULL", L"pImage");
    EXPECT_EQ(-11, KFaceSynthesizeImage(source.Get(), nullptr, nullptr, 0, 0, nullptr));
    ktest::ExpectError(-11, L"pFirst is NULL", L"pFirst");
    EXPECT_EQ(-11, KFaceSynthesizeImage(source.Get(), &p, nullptr, 0, 0, nullptr));
    ktest::ExpectError(-11, L"pSecond is NULL", L"pSecond");
    EXPECT_EQ(-11, KFaceSynthesizeImage(source.Get(), &p, &p, 0, 0, nullptr));
    ktest::ExpectError(-11, L"pSynthesized is NULL", L"pSynthesized");
    EXPECT_EQ(-11, KFaceSynthesizeImageEx(source.Get(), nullptr, 0, 0, 0.1, nullptr, nullptr));
    ktest::ExpectError(-11, L"pInputEyes is NULL", L"pInputEyes");
    EXPECT_EQ(-11, KFaceSynthesizeImageEx(source.Get(), eyes, 0, 0, 0.1, nullptr, nullptr));
    ktest::ExpectError(-11, L"pOutputEyes is NULL", L"pOutputEyes");
    EXPECT_EQ(-11, KFaceSynthesizeImageEx(source.Get(), eyes, 0, 0, 0.1, eyes, nullptr));
    ktest::ExpectError(-11, L"pSynthesized is NULL", L"pSynthesized");
}

TEST(FaceSynthesize, MatrixProduct) {
    Matrix4 a{}, b{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) a.m[i][j] = i * 4 + j + 1, b.m[i][j] = (i == j) * 2.0 + (j == 3) * i;
    const Matrix4 r = Matrix4Multiply(a, b);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double expected = 0;
            for (int k = 0; k < 4; ++k) expected += a.m[i][k] * b.m[k][j];
            EXPECT_EQ(r.m[i][j], expected);
        }
    EXPECT_EQ(r.m[0][0], 2.0);
    EXPECT_EQ(r.m[1][3], 6 * 1 + 7 * 2 + 8 * 5);
}

}  // namespace

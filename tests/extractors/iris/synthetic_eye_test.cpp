// The synthetic eye generator that the iris tests rely on: deterministic,
// the frame sizes and strides it promises, grey levels that match its truth,
// and an iris texture that belongs to the eye: stable across captures, unlike
// other eyes'.
#include <gtest/gtest.h>

#include "synthetic_eye.hpp"

#include <cmath>
#include <vector>

namespace {

using ktest::EyeFrame;
using ktest::SyntheticEye;

// Renders synthetic eyes and checks their pixels against the geometry that comes with them. The
// truth of an eye gives signed distances, negative inside a boundary, and points on the pupil and
// iris. MeanGrey uses the distances to choose regions whose grey levels must differ, and
// UnwrapIris uses the points to sample the iris. Correlation then compares two such strips as they
// are, because UnwrapIris has already taken the local mean out of them. The tests share no state:
// each renders its own eyes from a seed and a capture number.
constexpr double kPi = 3.14159265358979323846;

TEST(SyntheticEye, IsDeterministicAndHasTheFrameSizeAndStride) {
    for (EyeFrame frame : {EyeFrame::Large, EyeFrame::Small}) {
        const SyntheticEye a = ktest::MakeSyntheticEye(11, 3, frame);
        const SyntheticEye b = ktest::MakeSyntheticEye(11, 3, frame);
        EXPECT_EQ(a.pixels, b.pixels);
        EXPECT_EQ(a.width, frame == EyeFrame::Large ? 640u : 320u);
        EXPECT_EQ(a.height, frame == EyeFrame::Large ? 480u : 280u);
        EXPECT_EQ(a.stride, a.width);
        EXPECT_EQ(a.pixels.size(), std::size_t(a.stride) * a.height);
    }
    // Splitting the capture from the rendering lets one capture be rendered twice with nothing
    // changed but the stride: 320 + 13 = 333.
    ktest::EyeCapture capture = ktest::MakeEyeCapture(11, 3, EyeFrame::Small);
    const SyntheticEye plain = ktest::RenderSyntheticEye(11, capture);
    capture.extraStride = 13;
    const SyntheticEye padded = ktest::RenderSyntheticEye(11, capture);
    ASSERT_EQ(padded.stride, 333u);
    // x runs over the stride, not the width, so the 13 padding bytes of each row are compared too
    // and must be 0.
    for (std::uint32_t y = 0; y < padded.height; ++y)
        for (std::uint32_t x = 0; x < padded.stride; ++x)
            EXPECT_EQ(padded.pixels[std::size_t(y) * padded.stride + x], x < 320 ? plain.At(x, y) : 0);
}

TEST(SyntheticEye, CapturesOfOneEyeDifferInPoseAndPupilButNotInSize) {
    const SyntheticEye a = ktest::MakeSyntheticEye(5, 0, EyeFrame::Large);
    const SyntheticEye b = ktest::MakeSyntheticEye(5, 1, EyeFrame::Large);
    // The radius belongs to the eye and not to the capture, so it must be exactly equal; both
    // frames are Large, so no scaling comes in.
    EXPECT_EQ(a.truth.iris.radius, b.truth.iris.radius);
    EXPECT_NE(a.truth.rotation, b.truth.rotation);
    EXPECT_NE(a.truth.pupil.radius, b.truth.pupil.radius);
    EXPECT_NE(a.truth.iris.cx, b.truth.iris.cx);
    EXPECT_NE(a.pixels, b.pixels);
    // Both frames keep the iris inside the image and within the extractor's
    // radii (the geometry alone: it is what rendering places, and the
    // rendering of one capture is compared with it just below).
    const ktest::EyeTruth geometry = ktest::SyntheticEyeGeometry(5, ktest::MakeEyeCapture(5, 1, EyeFrame::Large));
    // The comparisons are exact: the geometry computed without rendering must be the very numbers
    // that the rendered eye reports.
    EXPECT_EQ(geometry.iris.cx, b.truth.iris.cx);
    EXPECT_EQ(geometry.iris.radius, b.truth.iris.radius);
    EXPECT_EQ(geometry.pupil.cy, b.truth.pupil.cy);
    EXPECT_EQ(geometry.pupil.radius, b.truth.pupil.radius);
    EXPECT_EQ(geometry.lids.upperHeight, b.truth.lids.upperHeight);
    EXPECT_EQ(geometry.rotation, b.truth.rotation);
    // Only geometry is computed here, which keeps 80 combinations cheap; seed % 5 also varies the
    // capture from 0 to 4.
    for (EyeFrame frame : {EyeFrame::Large, EyeFrame::Small})
        for (std::uint32_t seed = 1; seed <= 40; ++seed) {
            const ktest::EyeTruth truth = ktest::SyntheticEyeGeometry(seed, ktest::MakeEyeCapture(seed, seed % 5, frame));
            std::uint32_t width = 0, height = 0;
            ktest::EyeFrameSize(frame, &width, &height);
            const ktest::EyeBoundary &iris = truth.iris, &pupil = truth.pupil;
            // The margin is a tenth of the radius on each side, so sampling just outside the iris
            // still finds pixels.
            EXPECT_GT(iris.cx - 1.1 * iris.radius, 0);
            EXPECT_LT(iris.cx + 1.1 * iris.radius, width);
            EXPECT_GT(iris.cy - 1.1 * iris.radius, 0);
            EXPECT_LT(iris.cy + 1.1 * iris.radius, height);
            const double scale = frame == EyeFrame::Large ? 0.5 : 1.0;  // the extractor halves large frames
            // Limits apply after halving. A Large frame needs a pupil of at least 0.6 * 10 + 2 = 8
            // halved pixels, 16 as rendered; a Small one needs 14. Likewise a Large iris of 35 to
            // 73 is 70 to 146 as rendered.
            EXPECT_GE(pupil.radius * scale, 0.6 * (frame == EyeFrame::Large ? 10 : 20) + 2);
            EXPECT_GE(iris.radius * scale, frame == EyeFrame::Large ? 35 : 70);
            EXPECT_LE(iris.radius * scale, frame == EyeFrame::Large ? 73 : 145);
        }
}

// Mean grey of the open pixels (away from lids and reflections) whose signed
// distance from `outer` is within [outerFrom, outerTo] and, when `inner` is
// given, at least innerFrom outside it.
double MeanGrey(const SyntheticEye &eye, const ktest::EyeBoundary &outer, double outerFrom, double outerTo,
                const ktest::EyeBoundary *inner = nullptr, double innerFrom = 0) {
    double sum = 0;
    int n = 0;
    for (std::uint32_t y = 0; y < eye.height; ++y)
        for (std::uint32_t x = 0; x < eye.width; ++x) {
            const double d = outer.SignedDistance(x, y);
            // The lid distance must be -4 or lower, so a pixel counts only if it lies at least 4
            // pixels inside the opening.
            if (d < outerFrom || d > outerTo || eye.truth.lids.SignedDistance(x, y) > -4) continue;
            if (inner && inner->SignedDistance(x, y) < innerFrom) continue;
            bool nearReflection = false;
            for (const auto &r : eye.truth.reflections) nearReflection |= std::hypot(x - r.x, y - r.y) < r.radius + 4;
            if (nearReflection) continue;
            sum += eye.At(x, y);
            ++n;
        }
    // -1 lies outside the grey range and marks a region in which no pixel qualified.
    return n ? sum / n : -1;
}

TEST(SyntheticEye, GreyLevelsFollowTheTruth) {
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        const SyntheticEye eye = ktest::MakeSyntheticEye(seed, 0, seed % 2 ? EyeFrame::Large : EyeFrame::Small);
        const ktest::EyeTruth &t = eye.truth;
        // The margins of 3 and 4 pixels keep pixels on a boundary, which may mix both sides, out
        // of the means; -1e9 means no limit towards the centre.
        const double pupil = MeanGrey(eye, t.pupil, -1e9, -3);
        const double iris = MeanGrey(eye, t.iris, -1e9, -4, &t.pupil, 4);
        const double sclera = MeanGrey(eye, t.iris, 4, 25);
        EXPECT_LT(pupil + 40, iris) << seed;
        EXPECT_LT(iris + 15, sclera) << seed;
        EXPECT_LE(sclera, 215) << seed;  // below the reflection threshold
        for (const auto &r : t.reflections) {
            // The centre of a reflection is rarely a whole pixel, so the nearest one is read; it
            // must be fully saturated.
            EXPECT_EQ(eye.At(std::uint32_t(std::lround(r.x)), std::uint32_t(std::lround(r.y))), 255) << seed;
        }
    }
}

// The iris between the true boundaries unwrapped into a strip in the eye's own
// frame (angles corrected by the capture's rotation) and high-passed along
// each band (the mean of the 17 neighbouring angles removed), so that what
// remains is texture, not shading; NaN where the lids, their shadow or a
// reflection lie.
std::vector<double> UnwrapIris(const SyntheticEye &eye) {
    constexpr int kBands = 8, kAngles = 256, kReach = 8;
    const ktest::EyeTruth &t = eye.truth;
    // Raw samples and the filtered strip are kept apart: filtering in place would feed already
    // reduced values into the means of later angles.
    std::vector<double> samples(kBands * kAngles, NAN), strip(kBands * kAngles, NAN);
    for (int band = 0; band < kBands; ++band) {
        // rho runs from 0.15 to 0.85 of the way from pupil to iris, so no band touches either
        // boundary.
        const double rho = 0.15 + 0.7 * band / (kBands - 1);
        for (int a = 0; a < kAngles; ++a) {
            // Adding the rotation makes column a the same place on the eye in every capture,
            // without which two captures could not be compared column by column.
            const double theta = 2 * kPi * a / kAngles + t.rotation;
            double px, py, ix, iy;
            t.pupil.PointAt(theta, &px, &py);
            t.iris.PointAt(theta, &ix, &iy);
            const double x = px + rho * (ix - px), y = py + rho * (iy - py);
            // The distance kept from the lids grows with the iris radius, so Large and Small
            // frames lose a comparable part of the strip.
            if (t.lids.SignedDistance(x, y) > -0.25 * t.iris.radius) continue;
            bool nearReflection = false;
            for (const auto &r : t.reflections) nearReflection |= std::hypot(x - r.x, y - r.y) < r.radius + 3;
            if (nearReflection) continue;
            // Bilinear sampling reads pixels x0 + 1 and y0 + 1 as well. Truncation equals floor
            // only for coordinates that are not negative, so the iris must lie inside the image.
            const int x0 = int(x), y0 = int(y);
            const double fx = x - x0, fy = y - y0;
            samples[band * kAngles + a] = (1 - fy) * ((1 - fx) * eye.At(x0, y0) + fx * eye.At(x0 + 1, y0)) +
                                          fy * ((1 - fx) * eye.At(x0, y0 + 1) + fx * eye.At(x0 + 1, y0 + 1));
        }
        for (int a = 0; a < kAngles; ++a) {
            const double v = samples[band * kAngles + a];
            if (std::isnan(v)) continue;
            double sum = 0;
            int n = 0;
            for (int k = -kReach; k <= kReach; ++k) {
                // The window wraps around the circle: for a = 0 and k = -8 the index is 248.
                // Adding kAngles first keeps the remainder from going negative.
                const double u = samples[band * kAngles + (a + k + kAngles) % kAngles];
                if (std::isnan(u)) continue;
                sum += u;
                ++n;
            }
            // n is at least 1, since k = 0 counts the sample itself, which is known not to be NaN
            // here.
            strip[band * kAngles + a] = v - sum / n;
        }
    }
    return strip;
}

// Normalised product over the positions valid in both strips, which must have equal length.
// Without a common position the result is NaN, and both comparisons in the texture test then fail.
double Correlation(const std::vector<double> &a, const std::vector<double> &b) {
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::isnan(a[i]) || std::isnan(b[i])) continue;
        ab += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    return ab / std::sqrt(aa * bb);
}

TEST(SyntheticEye, IrisTextureIsStableAcrossCapturesAndUniquePerEye) {
    constexpr std::uint32_t kEyes = 5;
    std::vector<std::vector<double>> first, second;
    for (std::uint32_t seed = 1; seed <= kEyes; ++seed) {
        // The two captures differ in pose and in frame size; the strips still line up because
        // their bands and angles are relative to the boundaries.
        first.push_back(UnwrapIris(ktest::MakeSyntheticEye(seed, 0, EyeFrame::Large)));
        second.push_back(UnwrapIris(ktest::MakeSyntheticEye(seed, 1, EyeFrame::Small)));
    }
    for (std::uint32_t i = 0; i < kEyes; ++i)
        for (std::uint32_t j = 0; j < kEyes; ++j) {
            const double c = Correlation(first[i], second[j]);
            if (i == j) {
                EXPECT_GT(c, 0.7) << "eye " << i + 1 << ": two captures";
            } else {
                // The magnitude is limited, so a strong inverse resemblance between two eyes fails
                // as well.
                EXPECT_LT(std::fabs(c), 0.2) << "eyes " << i + 1 << " and " << j + 1;
            }
        }
}

TEST(SyntheticEye, HalvingAveragesBlocksAndScalesTheTruth) {
    const SyntheticEye eye = ktest::MakeSyntheticEye(2, 0, EyeFrame::Large);
    const SyntheticEye half = ktest::HalveSyntheticEye(eye);
    ASSERT_EQ(half.width, 320u);
    ASSERT_EQ(half.height, 240u);
    const unsigned sum = eye.At(20, 30) + eye.At(21, 30) + eye.At(20, 31) + eye.At(21, 31);
    // Adding 2 before dividing rounds to nearest: a sum of 402 gives 101, one of 401 gives 100.
    EXPECT_EQ(half.At(10, 15), (sum + 2) / 4);
    EXPECT_DOUBLE_EQ(half.truth.iris.radius, eye.truth.iris.radius / 2);
    // Halved pixel i covers pixels 2i and 2i + 1, whose middle is 2i + 0.5, so a centre at 20.5
    // moves to 10. A radius is a length and only scales.
    EXPECT_DOUBLE_EQ(half.truth.pupil.cx, (eye.truth.pupil.cx - 0.5) / 2);
}

}  // namespace

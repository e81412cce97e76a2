// Face crops, rescaling, the refinement of a face's in-plane angle and the
// eye search: synthetic faces turned by known angles, dark discs as eyes,
// real photographs whose eyes were located by eye, and failures.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "FaceCrops.hpp"
#include "FaceFeatures.hpp"
#include "KLExtractor.h"
#include "face_synthetic.hpp"
#include "face_test_util.hpp"
#include "fault_injection.hpp"
#include "last_error.hpp"

using namespace facetest;
using ktest::IsFailure;

namespace {

// Uses the engine's bits directly, whose sequence the standard fixes for a given seed, so the
// image is the same on every platform.
void RandomFill(Image &image, unsigned seed) {
    std::mt19937 rng(seed);
    for (KUInt32 y = 0; y < image.Get()->Height; ++y)
        for (KUInt32 x = 0; x < image.Get()->Width; ++x) image.At(x, y) = KByte(rng() & 255);
}

// Parameters for calling the roll refinement without an extractor. Zero initialisation leaves the
// classifier off and its pointer null; only the radial search is set up, on a 63 x 42 observation
// image with radii from 10 to 12.
FaceEyesParams EyesWithoutClassifier() {
    FaceEyesParams eyes{};
    eyes.UseRadialSymmetry = KTrue;
    eyes.ObserveX = 63;
    eyes.ObserveY = 42;
    eyes.MinRadius = 10;
    eyes.MaxRadius = 12;
    eyes.RsvThreshold = 200000;
    eyes.RsaThreshold = 0.15707964f;
    eyes.RscThreshold = 0.13f;
    return eyes;
}

// Yaw and pitch stay 0, and so does the roll unless one is given.
KLFace Box(KInt32 x, KInt32 y, KInt32 w, KInt32 h, KInt16 roll = 0) {
    KLFace face{};
    face.X = x;
    face.Y = y;
    face.Width = w;
    face.Height = h;
    face.Roll = roll;
    face.Confidence = 80;
    return face;
}

double Distance(const KLPoint &p, double x, double y) { return std::hypot(p.X - x, p.Y - y); }

}  // namespace

// ---- crops and rescaling ------------------------------------------------------------

TEST(FaceCrops, UprightCropSamplesThePixelsAndReadsZeroOutside) {
    Image source, crop;
    MakeGray(source, 40, 30);
    // With random pixels a crop that is shifted by one row or column cannot match by chance.
    RandomFill(source, 1);
    // Half sizes equal to half the destination: one source pixel per sample.
    MakeGray(crop, 20, 10);
    ASSERT_EQ(FaceRotateCrop(source.Get(), 20, 15, 0, 10, 5, crop.Get()), 0);
    // The crop starts at the centre minus the half sizes, 20 - 10 and 15 - 5, so its pixel (0, 0)
    // is the source's (10, 10).
    for (KUInt32 i = 0; i < 10; ++i)
        for (KUInt32 j = 0; j < 20; ++j) ASSERT_EQ(crop.At(j, i), source.At(10 + j, 10 + i)) << j << "," << i;
    // A rectangle reaching past the border, and the last column, read 0.
    ASSERT_EQ(FaceRotateCrop(source.Get(), 39, 0, 0, 10, 5, crop.Get()), 0);
    EXPECT_EQ(crop.At(0, 0), 0);  // row -5
    // Centred on (39, 0), the crop begins at column 29 and row -5; its row 9 is therefore row 4 of
    // the source.
    EXPECT_EQ(crop.At(0, 9), source.At(29, 4));
    EXPECT_EQ(crop.At(10, 9), 0);  // column 39, the last one
    // A half turn reverses the rectangle.
    ASSERT_EQ(FaceRotateCrop(source.Get(), 20, 15, 180, 10, 5, crop.Get()), 0);
    // The corner offset (-10, -5) turns into (10, 5), which gives (30, 20). One grey level of
    // tolerance allows for rounding in the rotation.
    EXPECT_NEAR(crop.At(0, 0), source.At(30, 20), 1);

    // The image is made valid and then given a width of 0 by hand to provoke the refusal.
    Image empty;
    MakeGray(empty, 1, 1);
    empty.Get()->Width = 0;
    EXPECT_TRUE(IsFailure(FaceRotateCrop(empty.Get(), 0, 0, 0, 5, 5, crop.Get()), KE_Argument,
                          L"pImage is invalid", L"pImage"));
    // Put back before the image goes out of scope, so that it is released with the width it was
    // made with.
    empty.Get()->Width = 1;
}

TEST(FaceCrops, RescaleByIntegerFactors) {
    Image source;
    MakeGray(source, 5, 5);
    for (KUInt32 y = 0; y < 5; ++y)
        for (KUInt32 x = 0; x < 5; ++x) source.At(x, y) = KByte(10 * x + y);
    // The factor is the whole part of the larger length over the smaller. 73 / 25 = 2.92 enlarges
    // by 2, 73 / 40 = 1.8 leaves the size alone, and 146 / 73 = 2 halves it, which turns 5 pixels
    // into 2.
    const struct {
        double length, target, scale;
        KUInt32 width;
    } cases[] = {{25, 73, 2.0, 10}, {40, 73, 1.0, 5}, {146, 73, 0.5, 2}, {73, 73, 1.0, 5}};
    for (const auto &c : cases) {
        Image out;
        double scale = 0;
        ASSERT_EQ(FaceRescaleImage(source.Get(), c.length, c.target, &out.Handle, &scale), 0) << c.length;
        EXPECT_EQ(scale, c.scale);
        EXPECT_EQ(out.Get()->Width, c.width);
        EXPECT_EQ(out.Get()->Height, c.width);
        // Enlarging repeats each pixel in a 2 x 2 block, so (3, 5) comes from (1, 2). Halving
        // averages such a block: the pixels 22, 23, 32 and 33 plus 2 for rounding give 112 / 4 =
        // 28.
        if (c.scale == 2.0) {
            EXPECT_EQ(out.At(3, 5), source.At(1, 2));
        } else if (c.scale == 0.5) {
            // Rounded 2 x 2 means; the last row and column are ignored.
            EXPECT_EQ(out.At(1, 1), (22 + 23 + 32 + 33 + 2) / 4);
        } else {
            EXPECT_EQ(out.At(4, 4), source.At(4, 4));
        }
    }
    Image none;
    double scale = 0;
    // Bringing a length of 1000 down to 73 would shrink the 5 x 5 image to nothing, and a length
    // of 0 has no ratio at all. Both are refused and no image is handed out.
    EXPECT_EQ(FaceRescaleImage(source.Get(), 1000, 73, &none.Handle, &scale), KE_ArgumentOutOfRange);
    EXPECT_EQ(FaceRescaleImage(source.Get(), 0, 73, &none.Handle, &scale), KE_ArgumentOutOfRange);
    EXPECT_EQ(none.Handle, nullptr);
}

TEST(FaceCrops, CropsFromARescaledRegionEqualCropsFromTheWholeImage) {
    // The refinement and the eye search rescale only the pixels their crops
    // reach; that must not change a single sample.
    Image source;
    MakeGray(source, 61, 47);
    RandomFill(source, 5);
    // The three lengths cover a strong enlargement by 7, one by 2, and a reduction by 2.
    for (double length : {10.0, 30.0, 200.0}) {
        KInt64 factor = 0;
        bool enlarge = false;
        ASSERT_EQ(FaceRescaleFactor(length, 73.0, &factor, &enlarge), 0);
        Image whole;
        double scale = 0;
        ASSERT_EQ(FaceRescaleImage(source.Get(), length, 73.0, &whole.Handle, &scale), 0);
        // An off-centre rectangle whose size follows the rescaled image, so that it makes sense at
        // every factor.
        const KInt32 cx = KInt32(whole.Get()->Width / 3), cy = KInt32(whole.Get()->Height / 2);
        const KInt32 hw = KInt32(whole.Get()->Width / 4) + 1, hh = KInt32(whole.Get()->Height / 5) + 1;
        // Half the diagonal is the farthest a turned rectangle reaches at any angle; 3 more pixels
        // leave room for the neighbours that sampling reads. For length 30 the half sizes are 31
        // and 19, so the reach is 37 + 3 = 40.
        const KInt64 reach = KInt64(std::ceil(std::hypot(hw, hh))) + 3;
        Image part;
        FaceRescaledRegion region{};
        // The bounds are in coordinates of the whole rescaled image and may pass its border: for
        // length 200 the centre column is 10 and the reach 13, so the left edge is -3.
        ASSERT_EQ(FaceRescaleRegion(*source.Get(), factor, enlarge, cx - reach, cy - reach, cx + reach, cy + reach,
                                    &part.Handle, &region),
                  0);
        // A negative angle, none, a small one, a quarter turn and one near a half turn. One region
        // serves them all, because the reach does not depend on the angle.
        for (KInt16 angle : {-37, 0, 13, 90, 171}) {
            Image a, b;
            MakeGray(a, 33, 21);
            MakeGray(b, 33, 21);
            ASSERT_EQ(FaceRotateCrop(whole.Get(), cx, cy, angle, hw, hh, a.Get()), 0);
            // Takes the same centre as the crop from the whole image; the region accounts for its
            // own offset.
            FaceRotateCropFrom(region, cx, cy, angle, hw, hh, static_cast<KUInt8 *>(b.Get()->Planes[0]), 33, 21,
                               b.Get()->Stride);
            for (KUInt32 y = 0; y < 21; ++y)
                for (KUInt32 x = 0; x < 33; ++x)
                    ASSERT_EQ(a.At(x, y), b.At(x, y)) << "length " << length << " angle " << angle;
        }
    }
}

TEST(FaceCrops, LocalNormalisationOfFlatAndEdgedRegions) {
    Image source, out;
    MakeGray(source, 9, 7);
    MakeGray(out, 9, 7);
    for (KUInt32 y = 0; y < 7; ++y)
        for (KUInt32 x = 0; x < 9; ++x) source.At(x, y) = 77;
    // In a flat image every deviation is zero. The result must be the middle grey 128, not a
    // division by zero.
    ASSERT_EQ(FaceCropNormalize(source.Get(), out.Get()), 0);
    for (KUInt32 y = 0; y < 7; ++y)
        for (KUInt32 x = 0; x < 9; ++x) EXPECT_EQ(out.At(x, y), 128);
    // A vertical edge: dark left, bright right, centred about 128.
    for (KUInt32 y = 0; y < 7; ++y)
        for (KUInt32 x = 0; x < 9; ++x) source.At(x, y) = x < 4 ? 50 : 200;
    ASSERT_EQ(FaceCropNormalize(source.Get(), out.Get()), 0);
    // Window of column 3 (rows inside): columns 1 .. 5, 3 x 50 and 2 x 200.
    const int n = 25, s1 = 5 * (3 * 50 + 2 * 200), s2 = 5 * (3 * 2500 + 2 * 40000);
    // Here the sum is 2750, so the mean is 110, and the deviation is the root of 5400, rounded to
    // 73. The pixel of value 50 becomes -60 * 255 / 438 + 128 = 94.
    const int mean = s1 / n, sd = int(std::lround(std::sqrt(double((s2 * n - s1 * s1) / (n * n)))));
    EXPECT_EQ(out.At(3, 3), (50 - mean) * 255 / (6 * sd) + 128);
    EXPECT_LT(out.At(3, 3), 128);
    // Column 4 has the mirrored window, two dark columns and three bright ones, so it lands as far
    // above 128 as column 3 lies below.
    EXPECT_GT(out.At(4, 3), 128);
    Image other;
    // One column narrower than the source: the sizes have to agree.
    MakeGray(other, 8, 7);
    EXPECT_TRUE(IsFailure(FaceCropNormalize(source.Get(), other.Get()), KE_Argument, L"pDstImage is invalid",
                          L"pDstImage"));
}

// ---- roll refinement -------------------------------------------------------------------

TEST(FaceRoll, SyntheticFacesTurnedByKnownAnglesAreSetUpright) {
    const FaceEyesParams eyes = EyesWithoutClassifier();
    for (double angle : {-17.0, -8.0, 0.0, 4.0, 11.0}) {
        SyntheticFace f;
        f.Angle = angle;
        Image image;
        DrawSyntheticFace(image, 300, 300, f);
        // The detector's guess: upright, and off by up to 20 degrees.
        for (KInt16 start : {KInt16(0), KInt16(std::lround(angle) + 15)}) {
            KLFace face = Box(90, 90, 120, 120, start);
            // Set to values other than 0 so that the zeros checked below must have been written by
            // the call.
            face.Yaw = 5;
            face.Pitch = -3;
            // The results go into the same face that is passed in, as callers may do. The starting
            // angle therefore has to be used before it is overwritten.
            ASSERT_EQ(FaceRefineRoll(*image.Get(), face, eyes, &face.Yaw, &face.Pitch, &face.Roll), 0);
            EXPECT_NEAR(face.Roll, angle, 1.0) << "drawn at " << angle << ", started at " << start;
            EXPECT_EQ(face.Yaw, 0);
            EXPECT_EQ(face.Pitch, 0);
        }
    }
}

TEST(FaceRoll, SmallAndLargeFacesAreRescaledFirst) {
    const FaceEyesParams eyes = EyesWithoutClassifier();
    // A face 30 pixels wide (enlarged by 2) and one 300 wide (halved, then
    // shrunk by 4 in all) in larger images.
    const struct {
        // The scale applies to the synthetic face, the side to the square image around it.
        double scale;
        KUInt32 side;
    } cases[] = {{0.25, 120}, {2.5, 800}};
    for (const auto &c : cases) {
        SyntheticFace f;
        // All lengths of the face are scaled together so that its proportions stay the same; the
        // angle is not a length and is set separately.
        f.CentreX = f.CentreY = c.side / 2.0;
        f.HalfWidth *= c.scale;
        f.HalfHeight *= c.scale;
        f.EyeDx *= c.scale;
        f.EyeDy *= c.scale;
        f.EyeRadius *= c.scale;
        f.Angle = 9;
        Image image;
        DrawSyntheticFace(image, c.side, c.side, f);
        // Gives boxes 30 and 300 pixels wide, centred on the face: the small one starts at 60 - 15
        // = 45, the large one at 400 - 150 = 250.
        const KInt32 w = KInt32(std::lround(120 * c.scale));
        KLFace face = Box(KInt32(c.side / 2) - w / 2, KInt32(c.side / 2) - w / 2, w, w);
        ASSERT_EQ(FaceRefineRoll(*image.Get(), face, eyes, &face.Yaw, &face.Pitch, &face.Roll), 0);
        EXPECT_NEAR(face.Roll, 9, 1.0) << c.scale;
    }
}

TEST(FaceRoll, FrontalClassifierNarrowsTheCandidatesWithoutFailing) {
    Extractor e;
    e.Set<KBool>(KLEP_USE_FRONTAL_FACE_CLASSIFIER, KTrue);
    Image image;
    LoadFaceImage(image, "astronaut_640x480.png");
    // A reference to the extractor's own parameters, not a copy, so the last check sees the state
    // the call left behind.
    const FaceEyesParams &eyes = FaceExtractorOf(e.Handle).Eyes;
    KLFace face = Box(238, 25, 80, 80, 0);
    ASSERT_EQ(FaceRefineRoll(*image.Get(), face, eyes, &face.Yaw, &face.Pitch, &face.Roll), 0);
    // The portrait's head is tilted by a few degrees.
    EXPECT_GE(face.Roll, 0);
    // A range and not a single value, because the true angle of a photograph is only known
    // roughly.
    EXPECT_LE(face.Roll, 8);
    // The classifier is left without a table it no longer owns.
    EXPECT_EQ(eyes.FrontalClassifier->Integral, nullptr);
}

// ---- eye search ----------------------------------------------------------------------------

TEST(FaceEyes, EyesFromTheBoxTurnWithTheFace) {
    KLPoint a{}, b{};
    // The eyes lie a quarter of the width in from each side and a quarter of the height down: 100
    // + 20, 180 - 20 and 100 + 20.
    FaceEyesFromRect(Box(100, 100, 80, 80), 0, 0, 0, &a, &b);
    EXPECT_EQ(a.X, 120);
    EXPECT_EQ(a.Y, 120);
    EXPECT_EQ(b.X, 160);
    EXPECT_EQ(b.Y, 120);
    // A quarter turn: the eye line becomes vertical, turned about the centre (140, 140).
    FaceEyesFromRect(Box(100, 100, 80, 80), 0, 0, 90, &a, &b);
    // Relative to the centre the eyes are at (-20, -20) and (20, -20). A quarter turn takes (x, y)
    // to (-y, x), so they move to (20, -20) and (20, 20).
    EXPECT_EQ(a.X, 160);
    EXPECT_EQ(a.Y, 120);
    EXPECT_EQ(b.X, 160);
    EXPECT_EQ(b.Y, 160);
}

TEST(FaceEyes, RadialSymmetryFindsADarkDiscAndNothingOnAFlatImage) {
    // The same size as the observation image in EyesWithoutClassifier, with a disc of radius 11 in
    // the middle of the searched range from 10 to 12.
    std::vector<KUInt8> pixels(63 * 42);
    for (int y = 0; y < 42; ++y)
        for (int x = 0; x < 63; ++x) pixels[y * 63 + x] = std::hypot(x - 37, y - 22) <= 11 ? 30 : 200;
    KInt32 col = 0, row = 0;
    KInt64 vote = 0;
    FaceRadialSymmetrySearch(pixels.data(), 63, 42, 63, 10, 12, &col, &row, &vote);
    EXPECT_NEAR(col, 37, 1);
    EXPECT_NEAR(row, 22, 2);
    // The vote threshold used in EyesWithoutClassifier: a clear disc has to exceed it.
    EXPECT_GT(vote, 200000);
    // Radii in the wrong order vote nowhere; an absurd radius range costs
    // no more than the image allows.
    FaceRadialSymmetrySearch(pixels.data(), 63, 42, 63, 12, 10, &col, &row, &vote);
    // The previous call left a position and a vote behind, so the zeros show that the outputs are
    // reset even when nothing votes.
    EXPECT_EQ(vote, 0);
    EXPECT_EQ(col, 0);
    // The upper radius is the largest 32-bit integer. Trying every radius up to it would hardly
    // finish, so the search has to stop at what fits the image.
    FaceRadialSymmetrySearch(pixels.data(), 63, 42, 63, 0, 2147483647, &col, &row, &vote);
    EXPECT_GT(vote, 0);
    // Without any grey level change there is no gradient to vote, and the position stays at (0,
    // 0).
    std::vector<KUInt8> flat(63 * 42, 128);
    FaceRadialSymmetrySearch(flat.data(), 63, 42, 63, 10, 12, &col, &row, &vote);
    EXPECT_EQ(col, 0);
    EXPECT_EQ(row, 0);
    EXPECT_EQ(vote, 0);
}

TEST(FaceEyes, DarkDiscEyesReplaceTheGuesses) {
    // Box (50, 50, 200, 200): the guesses are (100, 100) and (200, 100); the
    // drawn eyes lie a few pixels off them.
    SyntheticFace f;
    // With the face centred on (150, 150) these offsets put the eyes at (103, 103) and (197, 103).
    f.HalfWidth = 90;
    f.HalfHeight = 110;
    f.EyeDx = 47;
    f.EyeDy = -47;
    f.EyeRadius = 8;
    Image image;
    DrawSyntheticFace(image, 300, 300, f);
    Extractor e;
    KLFace face = Box(50, 50, 200, 200);
    KLDetectionDetails details{};
    ASSERT_EQ(KLExtractorDetectFacialFeatures(e.Handle, image.Handle, &face, &details), 0);
    EXPECT_EQ(KErrorGetLast(), nullptr);
    EXPECT_EQ(details.FaceAvailable, 1);
    EXPECT_EQ(details.EyesAvailable, 1);
    EXPECT_EQ(details.Face.Roll, 0);
    // A confidence of 50 marks an eye found by the search, 25 one taken from the box.
    EXPECT_EQ(details.FirstEyeConfidence, 50.0);
    EXPECT_EQ(details.SecondEyeConfidence, 50.0);
    // The box's guess is 3 pixels off in both directions, a distance of 4.2. The tolerance of 2
    // therefore accepts only an eye that was really moved.
    EXPECT_LE(Distance(details.FirstEye, 103, 103), 2.0) << details.FirstEye.X << "," << details.FirstEye.Y;
    EXPECT_LE(Distance(details.SecondEye, 197, 103), 2.0) << details.SecondEye.X << "," << details.SecondEye.Y;

    // Without the search: the box's guesses with confidence 25.
    e.Set<KBool>(KLEP_USE_RADIAL_SYMMETRY, KFalse);
    ASSERT_EQ(KLExtractorDetectFacialFeatures(e.Handle, image.Handle, &face, &details), 0);
    EXPECT_EQ(details.FirstEyeConfidence, 25.0);
    EXPECT_EQ(details.FirstEye.X, 100);
    EXPECT_EQ(details.SecondEye.X, 200);
    EXPECT_EQ(details.SecondEye.Y, 100);

    // A vote threshold no eye reaches keeps the guesses.
    e.Set<KBool>(KLEP_USE_RADIAL_SYMMETRY, KTrue);
    e.Set<KInt32>(KLEP_RSV_THRESHOLD, 2147483647);
    ASSERT_EQ(KLExtractorDetectFacialFeatures(e.Handle, image.Handle, &face, &details), 0);
    EXPECT_EQ(details.FirstEyeConfidence, 25.0);
    // Guessed eyes still count as available; only the confidence tells them apart.
    EXPECT_EQ(details.EyesAvailable, 1);
}

TEST(FaceEyes, TurnedFaceGetsItsAngleAndBothEyes) {
    // The face is drawn turned by 10 degrees; the caller's box is upright.
    for (double angle : {10.0, -14.0}) {
        SyntheticFace f;
        f.HalfWidth = 90;
        f.HalfHeight = 110;
        f.EyeDx = 47;
        f.EyeDy = -47;
        f.Angle = angle;
        Image image;
        DrawSyntheticFace(image, 300, 300, f);
        Extractor e;
        KLFace face = Box(50, 50, 200, 200);
        KLDetectionDetails details{};
        ASSERT_EQ(KLExtractorDetectFacialFeatures(e.Handle, image.Handle, &face, &details), 0);
        // The roll is refined before the eyes are reported, so the caller's upright box comes back
        // turned.
        EXPECT_NEAR(details.Face.Roll, angle, 1.0);
        EXPECT_EQ(details.FirstEyeConfidence, 50.0) << angle;
        // Turns the drawn offsets (-47, -47) and (47, -47) about the centre (150, 150). At 10
        // degrees the first eye is expected near (111.9, 95.6).
        const double a = angle * M_PI / 180, c = std::cos(a), s = std::sin(a);
        for (int k = 0; k < 2; ++k) {
            const double u = k ? 47 : -47, v = -47;
            const KLPoint &eye = k ? details.SecondEye : details.FirstEye;
            EXPECT_LE(Distance(eye, 150 + u * c - v * s, 150 + u * s + v * c), 2.5)
                << angle << " eye " << k << " at " << eye.X << "," << eye.Y;
        }
    }
}

TEST(FaceEyes, RealPortraitsEyesLieWhereTheyAreSeen) {
    // Eye centres read off magnified views of the images. The detector must
    // find the face and put the box's own eyes (the search switched off)
    // near them; the search, started from the detector's box and from a box
    // whose eyes are up to 9 pixels off (where an earlier upright model put
    // its boxes), must move both onto the seen eyes.
    const struct {
        const char *file;
        double x1, y1, x2, y2;
        KLFace start;
    } cases[] = {
        {"face-public-domain/astronaut_640x480.png", 255, 46, 308, 48, Box(232, 27, 88, 88)},
        {"face-congress/A000358.png", 77, 101, 123, 104, Box(55, 76, 90, 90)},
    };
    for (const auto &c : cases) {
        Image image;
        ASSERT_EQ(KImageCreateFromFileA((std::string(K_SHARED_DATA_DIR) + "/" + c.file).c_str(), nullptr,
                                        &image.Handle),
                  0);
        // Tolerances scale with the distance between the eyes. For the first portrait it is 53
        // pixels, so 0.2 allows 10.6 and 0.1 allows 5.3.
        const double iod = std::hypot(c.x2 - c.x1, c.y2 - c.y1);
        Extractor e;
        KInt32 detected = 0;
        KLFace face{};
        ASSERT_EQ(KLExtractorDetectFace(e.Handle, image.Handle, &detected, &face), 0);
        ASSERT_EQ(detected, 1) << c.file;
        KLDetectionDetails details{};
        // With the search off the eyes come from the box alone, which makes this a check of the
        // detector.
        e.Set<KBool>(KLEP_USE_RADIAL_SYMMETRY, KFalse);
        ASSERT_EQ(KLExtractorDetectFacialFeatures(e.Handle, image.Handle, &face, &details), 0);
        EXPECT_LE(Distance(details.FirstEye, c.x1, c.y1), 0.2 * iod) << c.file;
        EXPECT_LE(Distance(details.SecondEye, c.x2, c.y2), 0.2 * iod) << c.file;

        e.Set<KBool>(KLEP_USE_RADIAL_SYMMETRY, KTrue);
        // The search has to arrive at the same eyes from either box, so it does not hinge on one
        // lucky start.
        for (const KLFace &start : {face, c.start}) {
            ASSERT_EQ(KLExtractorDetectFacialFeatures(e.Handle, image.Handle, &start, &details), 0);
            EXPECT_LE(Distance(details.FirstEye, c.x1, c.y1), 0.1 * iod) << c.file << " " << start.X;
            EXPECT_LE(Distance(details.SecondEye, c.x2, c.y2), 0.1 * iod) << c.file << " " << start.X;
            // Shows that the eye was found by the search and is not a guess that happened to lie
            // close enough.
            EXPECT_EQ(details.FirstEyeConfidence, 50.0) << c.file << " " << start.X;
        }
    }
}

TEST(FaceEyes, ArgumentsAndUnusableFaceBoxesAreRefused) {
    Extractor e;
    Image image;
    MakeGray(image, 100, 100);
    KLFace face = Box(20, 20, 40, 40);
    KLDetectionDetails details{};
    EXPECT_TRUE(IsFailure(KLExtractorDetectFacialFeatures(nullptr, image.Handle, &face, &details), KE_ArgumentNull,
                          L"hExtractor is NULL", L"hExtractor"));
    // A valid object of the wrong kind is told apart from a null handle: the error code and the
    // message both differ.
    EXPECT_TRUE(IsFailure(KLExtractorDetectFacialFeatures(image.Handle, image.Handle, &face, &details), KE_Argument,
                          L"hExtractor type is not the one that is expected", L"hExtractor"));
    EXPECT_TRUE(IsFailure(KLExtractorDetectFacialFeatures(e.Handle, e.Handle, &face, &details), KE_Argument,
                          L"hImage type is not the one that is expected", L"hImage"));
    EXPECT_TRUE(IsFailure(KLExtractorDetectFacialFeatures(e.Handle, image.Handle, nullptr, &details),
                          KE_ArgumentNull, L"pFace is NULL", L"pFace"));
    EXPECT_TRUE(IsFailure(KLExtractorDetectFacialFeatures(e.Handle, image.Handle, &face, nullptr), KE_ArgumentNull,
                          L"pDetectionDetails is NULL", L"pDetectionDetails"));
    // In turn: no width, a negative height, a width of only 1, a box right of the 100 pixel image,
    // one that ends at column -60, and one far larger than the image.
    const KLFace bad[] = {Box(20, 20, 0, 40), Box(20, 20, 40, -5), Box(20, 20, 1, 40), Box(500, 20, 40, 40),
                          Box(-100, 20, 40, 40), Box(0, 0, 2000000, 2000000)};
    for (const KLFace &b : bad)
        EXPECT_TRUE(IsFailure(KLExtractorDetectFacialFeatures(e.Handle, image.Handle, &b, &details), KE_Argument,
                              L"pFace is invalid", L"pFace"))
            << b.X << " " << b.Width << " " << b.Height;
    // A tiny box in a large image: the crops stay small.
    Image large;
    MakeGray(large, 4000, 3000);
    // One grey value throughout, so the search finds no eye and the confidence stays at 25.
    std::memset(large.Get()->Planes[0], 120, size_t(large.Get()->Stride) * 3000);
    // Two pixels is a size that is still accepted, one more than the refused width above.
    KLFace tiny = Box(2000, 1500, 2, 2);
    ASSERT_EQ(KLExtractorDetectFacialFeatures(e.Handle, large.Handle, &tiny, &details), 0);
    EXPECT_EQ(details.EyesAvailable, 1);
    EXPECT_EQ(details.FirstEyeConfidence, 25.0);
    // An observation image of no pixels cannot be made; an enormous one is refused.
    e.Set<KInt32>(KLEP_OBSERVE_X, 0);
    EXPECT_EQ(KLExtractorDetectFacialFeatures(e.Handle, image.Handle, &face, &details), KE_ArgumentOutOfRange);
    // The face part of the details is already filled in when the eye search fails, so a caller may
    // find a face without eyes next to an error code.
    EXPECT_EQ(details.FaceAvailable, 1);
    EXPECT_EQ(details.EyesAvailable, 0);
    e.Set<KInt32>(KLEP_OBSERVE_X, 100000);
    EXPECT_TRUE(IsFailure(KLExtractorDetectFacialFeatures(e.Handle, image.Handle, &face, &details),
                          KE_ArgumentOutOfRange, L"ObserveX or ObserveY is too large for the eye search"));
}

TEST(FaceEyes, FailedAllocationsReleaseEverything) {
    Image image;
    LoadFaceImage(image, "astronaut_640x480.png");
    Extractor e;
    // Switched on so that the allocations made for the classifier are made to fail as well.
    e.Set<KBool>(KLEP_USE_FRONTAL_FACE_CLASSIFIER, KTrue);
    KLFace face = Box(238, 25, 80, 80);
    KLDetectionDetails reference{}, details{};
    // Taken before any allocation is made to fail; the success callback compares against it.
    ASSERT_EQ(KLExtractorDetectFacialFeatures(e.Handle, image.Handle, &face, &reference), 0);
    ktest::ForEachAllocationFailure(
        [&] { return KLExtractorDetectFacialFeatures(e.Handle, image.Handle, &face, &details); },
        [&] {
            // A failure must never pass for success with other eyes.
            EXPECT_EQ(details.Face.Roll, reference.Face.Roll);
            EXPECT_EQ(details.FirstEye.X, reference.FirstEye.X);
            EXPECT_EQ(details.SecondEye.Y, reference.SecondEye.Y);
            EXPECT_EQ(details.FirstEyeConfidence, reference.FirstEyeConfidence);
        });
    // Creation builds two Gabor filter banks, seven blocks a kernel.
    ktest::ForEachAllocationFailureOut<HKObject>([](HKObject *p) { return KLExtractorCreate(p); },
                                                 [](HKObject h) { EXPECT_NE(h, nullptr); },
                                                 [](HKObject h) { KObjectFree(h); }, 10000);
}

// The face extractor's face-finding operations: the best face, all faces in
// order, the confidence threshold, and argument checks.
#include <gtest/gtest.h>

#include "KLExtractor.h"
#include "face_test_util.hpp"
#include "fault_injection.hpp"
#include "last_error.hpp"

using namespace facetest;
using ktest::IsFailure;

namespace {

// Runs the all-faces call once and hands back a vector, so tests need not free anything. The
// checks are EXPECT rather than ASSERT because a fatal assertion can only be used in a function
// returning void.
std::vector<KLFace> DetectAll(const Extractor &e, const Image &image) {
    KInt32 count = -1;
    KLFace *faces = nullptr;
    EXPECT_EQ(KLExtractorDetectFaces(e.Handle, image.Handle, &count, &faces), 0);
    // A count of -1 (the call wrote nothing) or 0 is clamped to an empty range, so a null array is
    // never read. The copy has to come before the array is released.
    std::vector<KLFace> out(faces, faces + (count > 0 ? count : 0));
    if (count == 0) {
        EXPECT_EQ(faces, nullptr);
    }
    KFree(faces);
    return out;
}

}  // namespace

TEST(FaceDetectOps, BestFaceOfAPortraitAndNoneOnBricks) {
    Extractor e;
    Image astronaut, brick;
    LoadFaceImage(astronaut, "astronaut.png");
    LoadFaceImage(brick, "brick.png");
    KInt32 detected = -1;
    KLFace face{};
    ASSERT_EQ(KLExtractorDetectFace(e.Handle, astronaut.Handle, &detected, &face), 0);
    ASSERT_EQ(detected, 1);
    // The box centre is compared, not its corner, so a box that is somewhat larger or smaller
    // still passes: X 180 with Width 88 gives 224, and 199 to 249 is accepted.
    EXPECT_NEAR(face.X + face.Width / 2, 224, 25);
    EXPECT_NEAR(face.Y + face.Height / 2, 120, 25);
    EXPECT_GT(face.Confidence, 50.0);
    EXPECT_LE(face.Confidence, 100.0);
    EXPECT_EQ(face.Yaw, 0);
    EXPECT_EQ(face.Pitch, 0);

    // Starts as a copy of the portrait's face, so the X check below shows that finding no face
    // leaves the caller's structure as it was.
    KLFace untouched = face;
    ASSERT_EQ(KLExtractorDetectFace(e.Handle, brick.Handle, &detected, &untouched), 0);
    EXPECT_EQ(detected, 0);
    EXPECT_EQ(untouched.X, face.X);
    // Finding no face is a success with detected at 0, so no error may be recorded either.
    EXPECT_EQ(KErrorGetLast(), nullptr);
    EXPECT_TRUE(DetectAll(e, brick).empty());
}

TEST(FaceDetectOps, AllFacesAreOrderedByWidthOrConfidence) {
    Extractor e;
    Image image;
    LoadFaceImage(image, "grace_hopper.png");
    e.Set<KDouble>(KLEP_CONFIDENCE_THRESHOLD, 0.0);  // every detection qualifies
    const std::vector<KLFace> byWidth = DetectAll(e, image);
    ASSERT_GE(byWidth.size(), 1u);
    // Neighbours are compared from index 1; equal widths are allowed, and a single face passes
    // with no comparison.
    for (size_t i = 1; i < byWidth.size(); ++i) EXPECT_GE(byWidth[i - 1].Width, byWidth[i].Width);
    e.Set<KBool>(KLEP_FAVOR_LARGEST_FACE, KFalse);
    const std::vector<KLFace> byConfidence = DetectAll(e, image);
    // The switch may change the order of the faces, not how many are returned.
    ASSERT_EQ(byConfidence.size(), byWidth.size());
    for (size_t i = 1; i < byConfidence.size(); ++i)
        EXPECT_GE(byConfidence[i - 1].Confidence, byConfidence[i].Confidence);
    for (const KLFace &f : byConfidence) {
        EXPECT_GT(f.Confidence, 0.0);
        EXPECT_LE(f.Confidence, 100.0);
    }
    // The highest threshold keeps only faces above 75.
    e.Set<KDouble>(KLEP_CONFIDENCE_THRESHOLD, 100.0);
    // An empty result passes too: the threshold need not leave any face on this picture.
    for (const KLFace &f : DetectAll(e, image)) EXPECT_GT(f.Confidence, 75.0);
    KInt32 detected = 0;
    KLFace face{};
    ASSERT_EQ(KLExtractorDetectFace(e.Handle, image.Handle, &detected, &face), 0);
    // The structure is looked at only when a face was reported, since otherwise it still holds its
    // zeros.
    if (detected) {
        EXPECT_GT(face.Confidence, 75.0);
    }
}

TEST(FaceDetectOps, ArgumentsAndImagesAreChecked) {
    Extractor e;
    Image image;
    MakeGray(image, 64, 64);
    KInt32 detected = 0, count = 0;
    KLFace face{};
    KLFace *faces = nullptr;
    EXPECT_TRUE(IsFailure(KLExtractorDetectFace(nullptr, image.Handle, &detected, &face), KE_ArgumentNull,
                          L"hExtractor is NULL", L"hExtractor"));
    // The image handle is a live object of the wrong type, which gives KE_Argument, while a null
    // handle gives KE_ArgumentNull.
    EXPECT_TRUE(IsFailure(KLExtractorDetectFaces(image.Handle, image.Handle, &count, &faces), KE_Argument,
                          L"hExtractor type is not the one that is expected", L"hExtractor"));
    EXPECT_TRUE(IsFailure(KLExtractorDetectFace(e.Handle, nullptr, &detected, &face), KE_ArgumentNull,
                          L"hImage is NULL", L"hImage"));
    EXPECT_TRUE(IsFailure(KLExtractorDetectFace(e.Handle, image.Handle, nullptr, &face), KE_ArgumentNull,
                          L"pDetected is NULL", L"pDetected"));
    EXPECT_TRUE(IsFailure(KLExtractorDetectFace(e.Handle, image.Handle, &detected, nullptr), KE_ArgumentNull,
                          L"pFace is NULL", L"pFace"));
    EXPECT_TRUE(IsFailure(KLExtractorDetectFaces(e.Handle, image.Handle, nullptr, &faces), KE_ArgumentNull,
                          L"pFaceCount is NULL", L"pFaceCount"));
    EXPECT_TRUE(IsFailure(KLExtractorDetectFaces(e.Handle, image.Handle, &count, nullptr), KE_ArgumentNull,
                          L"pArFaces is NULL", L"pArFaces"));
    HKObject rgb = nullptr;
    ASSERT_EQ(KImageCreate(K_PIXEL_FORMAT_RGB, 8, 8, 0, 0, 0, &rgb), 0);
    EXPECT_TRUE(IsFailure(KLExtractorDetectFace(e.Handle, rgb, &detected, &face), KE_Argument,
                          L"hImage type is not the one that is expected", L"hImage"));
    KObjectFree(rgb);
    Image wide;
    // Only the width breaks the 65535 limit; the height of 10 is well within it, so one side is
    // enough to be refused.
    MakeGray(wide, 70000, 10);
    EXPECT_TRUE(IsFailure(KLExtractorDetectFace(e.Handle, wide.Handle, &detected, &face), KE_Argument,
                          L"The specified hImage width or height is greater than K_USHORT_MAX"));
    HKObject ranged = nullptr;
    // 255 is already the largest byte value, so the minimum of 1 is what makes this range
    // non-default.
    const KByte low = 1, high = 255;
    ASSERT_EQ(KImageCreateEx(0x301001, &low, &high, nullptr, 0, 16, 16, 0, 0, 0, &ranged), 0);
    EXPECT_TRUE(IsFailure(KLExtractorDetectFaces(e.Handle, ranged, &count, &faces), KE_Argument,
                          L"The specified hImage has non-default min or max value"));
    KObjectFree(ranged);
}

TEST(FaceDetectOps, FailedAllocationsLeaveNothingBehind) {
    Extractor e;
    Image image;
    LoadFaceImage(image, "astronaut_640x480.png");
    KInt32 detected = 0;
    KLFace face{};
    // The lambda returns the call's result so that the helper can tell a failed run from a
    // completed one. The outputs are captured by reference, and detected is read after the last
    // run.
    ktest::ForEachAllocationFailure([&] { return KLExtractorDetectFace(e.Handle, image.Handle, &detected, &face); });
    EXPECT_EQ(detected, 1);
    KInt32 count = -7;
    KLFace *faces = nullptr;
    ktest::ForEachAllocationFailure(
        [&] {
            const KResult r = KLExtractorDetectFaces(e.Handle, image.Handle, &count, &faces);
            // A failed run must leave the array pointer null, so a caller has nothing to free
            // after an error.
            if (r < 0) {
                EXPECT_EQ(faces, nullptr);
            }
            return r;
        },
        [&] {
            // The starting count of -7 cannot satisfy this check, so the successful call must have
            // written it. The array then belongs to the test and is freed here.
            EXPECT_GE(count, 1);
            KFree(faces);
        });
}

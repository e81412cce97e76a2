// Face records of real portraits judged by the face record matcher: the same
// face photographed again at another scale, angle and place (re-rendered
// from the portrait with known eye positions) scores above the matcher's
// threshold, and above every pair of different people.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "FaceExtractorParams.hpp"
#include "FaceFeatureExtraction.hpp"
#include "FaceSynthesize.hpp"
#include "KLExtractor.h"
#include "KLMatcher.h"
#include "KParameter.h"
#include "face_test_util.hpp"

using namespace Vantor::Internal;
using facetest::Image;

namespace {

using Bytes = std::vector<KByte>;

// Owns one object of any kind, filled in through the address of h and freed at the end of the
// scope. The default constructor has to be spelled out because the deleted copy constructor
// suppresses the implicit one.
struct Handle {
    HKObject h = nullptr;
    Handle() = default;
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    ~Handle() { KObjectFree(h); }
};

// The stored record of the face with these eyes (UseDetectedEyes on).
Bytes Extract(HKObject hExtractor, const Image &image, const KLDetectionDetails &details) {
    // The helpers that return a value use EXPECT, since a fatal ASSERT would need a void function.
    // After a failure they carry on and the test is marked as failed.
    Handle record;
    EXPECT_EQ(0, KLRecordCreate(0, &record.h));
    KInt32 status = 0;
    EXPECT_EQ(0, FaceExtractFeatures(&FaceExtractorOf(hExtractor).Extract, image.Get(), &details, &status,
                                     reinterpret_cast<KLRecord *>(record.h)));
    // A refused face also returns 0, so the status is what tells that something was coded.
    EXPECT_EQ(status, 1);
    size_t size = 0;
    EXPECT_EQ(0, KLRecordGetSize(record.h, 0, &size));
    Bytes stored(size);
    EXPECT_EQ(0, KLRecordSaveToMemory(record.h, stored.data(), size, 0, &size));
    return stored;
}

KLDetectionDetails Detect(HKObject hExtractor, const Image &image) {
    KInt32 detected = 0;
    KLFace face{};
    KLDetectionDetails details{};
    // Two steps that depend on each other: the detected box is the starting point of the eye
    // search, and the details returned hold the result of both.
    EXPECT_EQ(0, KLExtractorDetectFace(hExtractor, image.Handle, &detected, &face));
    EXPECT_EQ(detected, 1);
    EXPECT_EQ(0, KLExtractorDetectFacialFeatures(hExtractor, image.Handle, &face, &details));
    return details;
}

double Score(HKObject hMatcher, const Bytes &a, const Bytes &b) {
    // Starts at -1 so that a failed comparison cannot be taken for a high score.
    double score = -1.0;
    EXPECT_EQ(0, KLMatcherVerify(hMatcher, a.data(), a.size(), b.data(), b.size(), &score));
    return score;
}

TEST(FaceFeatureMatching, SameFaceAgainScoresAboveDifferentPeople) {
    Handle extractor, matcher;
    ASSERT_EQ(0, KLExtractorCreate(&extractor.h));
    ASSERT_EQ(0, KLMatcherCreate(&matcher.h));
    // The detected portraits carry a face box as well as eyes. With this parameter off their eyes
    // would be derived from the box instead.
    const KBool on = KTrue;
    ASSERT_EQ(0, KObjectSetParameterW(extractor.h, KLEP_USE_DETECTED_EYES, &on));
    // Read before it is overwritten with zero below, because the final check needs the matcher's
    // own threshold.
    double threshold = 0.0;
    ASSERT_EQ(0, KObjectGetParameterW(matcher.h, KLM_PARAMETER_MATCHING_THRESHOLD, &threshold));
    const double zero = 0.0;  // raw scores
    ASSERT_EQ(0, KObjectSetParameterW(matcher.h, KLM_PARAMETER_MATCHING_THRESHOLD, &zero));

    Image hopper, astronaut, member;
    facetest::LoadFaceImage(hopper, "grace_hopper.png");
    facetest::LoadFaceImage(astronaut, "astronaut.png");
    const std::string congress = std::string(K_SHARED_DATA_DIR) + "/face-congress/A000358.png";
    ASSERT_EQ(0, KImageCreateFromFileA(congress.c_str(), nullptr, &member.Handle));
    const KLDetectionDetails h = Detect(extractor.h, hopper);
    // The details are kept for this portrait alone, since its eye positions are mapped into the
    // second picture further down.
    const Bytes recordH = Extract(extractor.h, hopper, h);
    const Bytes recordA = Extract(extractor.h, astronaut, Detect(extractor.h, astronaut));
    const Bytes recordM = Extract(extractor.h, member, Detect(extractor.h, member));

    // Grace Hopper again: the whole portrait scaled by 0.85, turned by 7
    // degrees and moved, her eyes mapped by the same similarity.
    Image again;
    facetest::MakeGray(again, 512, 600);
    // The factor turns degrees into radians; (cx, cy) is the middle of the 512 x 600 picture.
    const double angle = 7.0 * 0.017453292519943295, scale = 0.85, cx = 256.0, cy = 300.0;
    // Turns and scales a point about the centre, then moves it by (20, -15). The centre itself
    // goes to (276, 285), and (356, 300), 100 pixels to its right, goes to (360, 295) after
    // rounding.
    auto place = [&](const KLPoint &p) {
        const double x = p.X - cx, y = p.Y - cy;
        return KLPoint{KInt32(std::lround(cx + 20 + scale * (x * std::cos(angle) - y * std::sin(angle)))),
                       KInt32(std::lround(cy - 15 + scale * (x * std::sin(angle) + y * std::cos(angle))))};
    };
    // Has no face box, only the two eyes, which are not searched for again.
    KLDetectionDetails moved{};
    moved.EyesAvailable = 1;
    moved.FirstEye = place(h.FirstEye);
    moved.SecondEye = place(h.SecondEye);
    // Two point pairs fix a similarity completely. The rounded eye positions are used as the
    // targets, so the rendered eyes lie exactly where the details say, with no rounding error
    // between picture and record.
    const double in[4] = {double(h.FirstEye.X), double(h.FirstEye.Y), double(h.SecondEye.X), double(h.SecondEye.Y)};
    const double out[4] = {double(moved.FirstEye.X), double(moved.FirstEye.Y), double(moved.SecondEye.X),
                           double(moved.SecondEye.Y)};
    // A plain similarity: a cylinder far wider than the image keeps every pixel.
    ASSERT_EQ(0, KFaceSynthesizeImageEx(hopper.Get(), in, 0.0, 0.0, 100.0, out, again.Get()));
    const Bytes recordAgain = Extract(extractor.h, again, moved);

    const double genuine = Score(matcher.h, recordH, recordAgain);
    // The three pairs of different people, and the re-rendered portrait against both others. The
    // second group shows that rendering does not itself raise the score.
    const double impostors[] = {Score(matcher.h, recordH, recordA), Score(matcher.h, recordH, recordM),
                                Score(matcher.h, recordA, recordM), Score(matcher.h, recordAgain, recordA),
                                Score(matcher.h, recordAgain, recordM)};
    // Printed ahead of the checks so that the numbers are there when one of them fails.
    std::printf("genuine %.4f, impostors %.4f %.4f %.4f %.4f %.4f, threshold %.2f\n", genuine, impostors[0],
                impostors[1], impostors[2], impostors[3], impostors[4], threshold);
    // The genuine score has to clear the threshold, and separately beat every impostor; the
    // impostors are not compared with the threshold.
    EXPECT_GE(genuine, threshold);
    for (double impostor : impostors) EXPECT_GT(genuine, impostor);
    // A record against itself gives exactly 1.0, without a tolerance.
    EXPECT_EQ(Score(matcher.h, recordH, recordH), 1.0);
}

}  // namespace

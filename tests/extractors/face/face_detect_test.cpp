// Multi-scale face detection on real photographs and synthetic images,
// the preparation steps, and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "FaceDetect.hpp"
#include "face_test_util.hpp"
#include "fault_injection.hpp"
#include "last_error.hpp"
#include "synthetic_eye.hpp"

using namespace facetest;

namespace {

struct Region {
    int x0, y0, x1, y1;
};

// The faces above the default threshold (stored form 50).
std::vector<FaceDetection> Confident(const Detections &faces) {
    std::vector<FaceDetection> out;
    for (const FaceDetection &f : faces.All())
        if (Confidence100(f) > 50.0) out.push_back(f);
    return out;
}

bool CentreInside(const FaceDetection &f, const Region &r) {
    const int cx = f.X + f.Width / 2, cy = f.Y + f.Height / 2;
    return cx >= r.x0 && cx <= r.x1 && cy >= r.y0 && cy <= r.y1;
}

// The image turned a quarter clockwise: (x, y) goes to (H - 1 - y, x).
void TurnClockwise(const Image &src, Image &dst) {
    const KUInt32 W = src.Get()->Width, H = src.Get()->Height;
    MakeGray(dst, H, W);
    for (KUInt32 y = 0; y < H; ++y)
        for (KUInt32 x = 0; x < W; ++x) dst.At(H - 1 - y, x) = src.At(x, y);
}

// The image turned by `degrees` clockwise on the screen about its centre, on
// a canvas of the same size; points from outside repeat the nearest edge
// pixel (bilinear).
void TurnBy(const Image &src, double degrees, Image &dst) {
    const KUInt32 W = src.Get()->Width, H = src.Get()->Height;
    MakeGray(dst, W, H);
    const double a = degrees * 3.14159265358979323846 / 180.0, c = std::cos(a), s = std::sin(a);
    const double cx = W / 2.0, cy = H / 2.0;
    for (KUInt32 y = 0; y < H; ++y)
        for (KUInt32 x = 0; x < W; ++x) {
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            const double sx = std::min(std::max(c * dx + s * dy + cx - 0.5, 0.0), W - 1.0);
            const double sy = std::min(std::max(-s * dx + c * dy + cy - 0.5, 0.0), H - 1.0);
            const KUInt32 x0 = KUInt32(sx), y0 = KUInt32(sy), x1 = std::min(x0 + 1, W - 1), y1 = std::min(y0 + 1, H - 1);
            const double u = sx - x0, v = sy - y0;
            const double p = (1 - v) * ((1 - u) * src.At(x0, y0) + u * src.At(x1, y0)) +
                             v * ((1 - u) * src.At(x0, y1) + u * src.At(x1, y1));
            dst.At(x, y) = KByte(std::lround(p));
        }
}

}  // namespace

TEST(FaceDetect, RealFacesAreFoundOnce) {
    // Face regions marked by hand: forehead to chin, ear to ear.
    const struct {
        const char *name;
        Region face;
        int minWidth, maxWidth;
    } cases[] = {
        {"astronaut.png", {180, 70, 265, 170}, 50, 110},
        {"grace_hopper.png", {200, 130, 330, 300}, 100, 190},
    };
    for (const auto &c : cases)
        for (bool favor : {true, false}) {
            Image image;
            LoadFaceImage(image, c.name);
            Detector detector;
            Detections faces;
            ASSERT_EQ(0, detector.Detect(image.Get(), faces, favor));
            const std::vector<FaceDetection> found = Confident(faces);
            ASSERT_EQ(1u, found.size()) << c.name;
            EXPECT_TRUE(CentreInside(found[0], c.face)) << c.name << " " << found[0].X << "," << found[0].Y;
            EXPECT_GE(found[0].Width, c.minWidth) << c.name;
            EXPECT_LE(found[0].Width, c.maxWidth) << c.name;
            EXPECT_EQ(found[0].Width, found[0].Height);
            EXPECT_EQ(0, found[0].Roll);
        }
}

TEST(FaceDetect, ScenesWithoutFacesGiveNoConfidentFace) {
    for (const char *name : {"coffee.png", "brick.png"})
        for (KBool stretch : {KFalse, KTrue}) {
            Image image;
            LoadFaceImage(image, name);
            Detector detector;
            detector.Params.StretchContrast = stretch;
            Detections faces;
            ASSERT_EQ(0, detector.Detect(image.Get(), faces, false));
            EXPECT_GE(faces.Count(), 1);
            const std::vector<FaceDetection> found = Confident(faces);
            if (!stretch || std::strcmp(name, "brick.png") != 0) {
                EXPECT_TRUE(found.empty()) << name;
                continue;
            }
            // Stretching can cost false faces: over the face-free pictures the
            // trainer measures on, the distilled model gave 0.150 per megapixel
            // with StretchContrast on and an earlier boosted one 0.075, one of
            // them on this brick wall just above the threshold; the committed
            // model gives none on those pictures. Anything more or stronger
            // here is a regression.
            ASSERT_LE(found.size(), 1u);
            for (const FaceDetection &f : found) EXPECT_LT(Confidence100(f), 55.0);
        }
}

TEST(FaceDetect, FingerprintRidgesGiveNoConfidentFace) {
    // Ten-print card prints scaled down as a lower-resolution scanner would
    // give them (the mean of the source pixels whose centres fall in each
    // target pixel) and cut to 256 x 364. The upright model puts a face on
    // each at 52 to 60, most boxes as wide as the tile; the ridges average
    // away in the box's 32 x 32 block means (against its 2 x 2 cell means),
    // so the detector lowers them.
    const struct {
        const char *file;
        double scale;
        KUInt32 x0, y0;
    } cases[] = {{"type-4-tpcard_rec08_typebin_fgp8_804x748.wsq", 0.63, 0, 0},
                 {"type-4-tpcard_rec08_typebin_fgp8_804x748.wsq", 0.63, 128, 0},
                 {"type-4-tpcard_rec03_typebin_fgp3_804x752.wsq", 0.63, 128, 0},
                 {"type-4-tpcard_rec11_typebin_fgp14_1608x1000.wsq", 0.5, 512, 0}};
    for (const auto &c : cases) {
        const std::string path = std::string(K_SHARED_DATA_DIR) + "/nist-an2-extracted/" + c.file;
        Image print;
        ASSERT_EQ(0, KImageCreateFromFileA(path.c_str(), nullptr, &print.Handle)) << path;
        ASSERT_EQ(print.Get()->PixelFormat, KPixelFormat(0x301001)) << path;
        const KUInt32 W = print.Get()->Width, H = print.Get()->Height;
        const KUInt32 w = KUInt32(std::lround(W * c.scale)), h = KUInt32(std::lround(H * c.scale));
        const double fx = double(W) / w, fy = double(H) / h;
        Image tile;
        MakeGray(tile, 256, 364);
        for (KUInt32 y = 0; y < 364; ++y)
            for (KUInt32 x = 0; x < 256; ++x) {
                const KUInt32 u0 = KUInt32((x + c.x0) * fx), v0 = KUInt32((y + c.y0) * fy);
                const KUInt32 u1 = std::min(W, std::max(u0 + 1, KUInt32((x + c.x0 + 1) * fx)));
                const KUInt32 v1 = std::min(H, std::max(v0 + 1, KUInt32((y + c.y0 + 1) * fy)));
                double sum = 0;
                for (KUInt32 v = v0; v < v1; ++v)
                    for (KUInt32 u = u0; u < u1; ++u) sum += print.At(u, v);
                tile.At(x, y) = KByte(std::lround(sum / ((u1 - u0) * (v1 - v0))));
            }
        Detector detector;
        Detections faces;
        ASSERT_EQ(0, detector.Detect(tile.Get(), faces, false));
        EXPECT_TRUE(Confident(faces).empty()) << c.file << " x" << c.scale << " at " << c.x0;
        // The whole tile holds little of its variance in coarse structure.
        const FaceDetection whole{0, 0, 256, 364, 0, 0, 0, 0};
        EXPECT_LT(FaceBoxRidgeShare(static_cast<const KByte *>(tile.Get()->Planes[0]), 256, 364,
                                    tile.Get()->Stride, whole),
                  0.72);
    }
}

TEST(FaceDetect, FacesUnderPixelScaleTextureKeepTheirConfidence) {
    // A scanned print's dither or a screen adds texture at the scale of a
    // pixel that the 32 x 32 block means average away as they do a print's
    // ridges; measured against the box's 2 x 2 cell means it no longer passes
    // for ridges. A one-pixel checkerboard of +-25 grey levels and a screen
    // of 2 x 2 squares of period 4, +-30 %: the detector lowered each of
    // these faces below the threshold when it compared with the pixels.
    const struct {
        const char *name;
        const char *texture;
        int (*delta)(KUInt32 x, KUInt32 y, int grey);
    } cases[] = {
        {"grace_hopper.png", "checkerboard +-25", [](KUInt32 x, KUInt32 y, int) { return (x + y) % 2 ? -25 : 25; }},
        {"astronaut.png", "checkerboard +-25", [](KUInt32 x, KUInt32 y, int) { return (x + y) % 2 ? -25 : 25; }},
        {"grace_hopper.png", "screen +-30 %", [](KUInt32 x, KUInt32 y, int grey) {
             return int(std::lround(((x + 1) / 2 + (y + 1) / 2) % 2 ? -0.3 * grey : 0.3 * grey));
         }},
    };
    for (const auto &c : cases) {
        Image image;
        LoadFaceImage(image, c.name);
        for (KUInt32 y = 0; y < image.Get()->Height; ++y)
            for (KUInt32 x = 0; x < image.Get()->Width; ++x) {
                const int grey = image.At(x, y);
                image.At(x, y) = KByte(std::clamp(grey + c.delta(x, y, grey), 0, 255));
            }
        Detector detector;
        Detections faces;
        ASSERT_EQ(0, detector.Detect(image.Get(), faces, true));
        EXPECT_EQ(1u, Confident(faces).size()) << c.name << " " << c.texture;
    }
}

TEST(FaceDetect, CoarseShareOfABox) {
    // Stripes of period 4 average away in blocks of 8 pixels; a ramp keeps
    // nearly all its variance; a flat box and boxes with too few pixels
    // inside the image count as coarse (never lowered).
    Image stripes, ramp;
    MakeGray(stripes, 256, 256, 272);
    MakeGray(ramp, 256, 256);
    for (KUInt32 y = 0; y < 256; ++y)
        for (KUInt32 x = 0; x < 256; ++x) {
            stripes.At(x, y) = (x + y) % 4 < 2 ? 40 : 200;
            ramp.At(x, y) = KByte(x);
        }
    const auto share = [](const Image &image, const FaceDetection &box, int grid) {
        return FaceBoxCoarseShare(static_cast<const KByte *>(image.Get()->Planes[0]), 256, 256,
                                  image.Get()->Stride, box, grid);
    };
    const FaceDetection whole{0, 0, 256, 256, 0, 0, 0, 0};
    EXPECT_LT(share(stripes, whole, 32), 0.05);
    EXPECT_GT(share(ramp, whole, 32), 0.99);
    // A one-pixel checkerboard over a ramp: it counts against the pixels,
    // not against 2 x 2 cell means.
    Image dithered;
    MakeGray(dithered, 256, 256);
    for (KUInt32 y = 0; y < 256; ++y)
        for (KUInt32 x = 0; x < 256; ++x) dithered.At(x, y) = KByte(64 + x / 2 + ((x + y) % 2 ? -25 : 25));
    const KByte *pixels = static_cast<const KByte *>(dithered.Get()->Planes[0]);
    EXPECT_LT(FaceBoxCoarseShare(pixels, 256, 256, dithered.Get()->Stride, whole, 32), 0.75);
    EXPECT_GT(FaceBoxCoarseShare(pixels, 256, 256, dithered.Get()->Stride, whole, 32, 2), 0.99);
    EXPECT_EQ(1.0, FaceBoxCoarseShare(pixels, 256, 256, dithered.Get()->Stride, whole, 32, 5));
    // Clipped to the image: the same as the part inside.
    EXPECT_DOUBLE_EQ(share(ramp, FaceDetection{-64, -64, 192, 192, 0, 0, 0, 0}, 16),
                     share(ramp, FaceDetection{0, 0, 128, 128, 0, 0, 0, 0}, 16));
    EXPECT_EQ(1.0, share(ramp, FaceDetection{0, 100, 256, 1, 0, 0, 0, 0}, 16));
    EXPECT_EQ(1.0, share(ramp, FaceDetection{240, 0, 64, 64, 0, 0, 0, 0}, 32));
    EXPECT_EQ(1.0, share(ramp, FaceDetection{300, 300, 64, 64, 0, 0, 0, 0}, 8));
    EXPECT_EQ(1.0, share(ramp, whole, 1));
    Image flat;
    MakeGray(flat, 256, 256);
    std::memset(flat.Get()->Planes[0], 90, size_t(flat.Get()->Stride) * 256);
    EXPECT_EQ(1.0, share(flat, whole, 32));
}

TEST(FaceDetect, FlatFilledPupilsOfEyeCloseUpsGiveNoTurnedFace) {
    // Near-infrared eye close-ups, 320 x 280, whose pupil the camera's
    // software stored as one flat dark grey (no reflection) inside the
    // textured iris. The 30-degree model trained for dark and faint faces put
    // a 64-pixel face turned by -30 degrees on each of these pupils
    // (confidence 50 to 51) once turned faces were searched.
    const struct {
        std::uint32_t seed, capture;
        double pupilDiameter;
        int grey;
    } cases[] = {{9268, 89, 69.4, 43}, {9164, 54, 69.5, 41}, {9206, 68, 72.6, 34}, {9257, 85, 72.3, 41}};
    for (const auto &c : cases) {
        ktest::EyeCapture capture = ktest::MakeEyeCapture(c.seed, c.capture, ktest::EyeFrame::Small);
        capture.pupilRatio = 0.5 * c.pupilDiameter / ktest::SyntheticEyeGeometry(c.seed, capture).iris.radius;
        capture.reflectionCount = 0;
        capture.flatPupilGrey = c.grey;
        const ktest::SyntheticEye eye = ktest::RenderSyntheticEye(c.seed, capture);
        Image image;
        MakeGray(image, eye.width, eye.height);
        for (KUInt32 y = 0; y < eye.height; ++y) std::memcpy(&image.At(0, y), &eye.pixels[y * eye.stride], eye.width);
        Detector detector(3);  // 0, 30 and -30 degrees
        Detections faces;
        ASSERT_EQ(0, detector.Detect(image.Get(), faces, false));
        for (const FaceDetection &f : Confident(faces))
            ADD_FAILURE() << "eye " << c.seed << ": face at " << f.X << "," << f.Y << " size " << f.Width << " roll "
                          << f.Roll << " confidence " << Confidence100(f);
    }
}

TEST(FaceDetect, UniformImageGivesOnlyTheBestWindow) {
    Image image;
    MakeGray(image, 200, 150);
    for (KUInt32 y = 0; y < 150; ++y) std::memset(&image.At(0, y), 128, 200);
    Detector detector(3);
    Detections faces;
    ASSERT_EQ(0, detector.Detect(image.Get(), faces));
    // No window passes: the one entry is the best window, far below the threshold.
    ASSERT_EQ(1, faces.Count());
    EXPECT_LT(faces[0].Confidence, 25u * 1024u);
}

TEST(FaceDetect, TurnedFaceIsFoundByTheTurnedModel) {
    Image upright, turned;
    LoadFaceImage(upright, "astronaut.png");
    TurnClockwise(upright, turned);
    Detector detector(7);  // up to 90 degrees either way
    Detections faces;
    ASSERT_EQ(0, detector.Detect(turned.Get(), faces));
    const std::vector<FaceDetection> found = Confident(faces);
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ(90, found[0].Roll);
    // The upright face's region, turned: x' = 511 - y, y' = x.
    EXPECT_TRUE(CentreInside(found[0], {511 - 170, 180, 511 - 70, 265}));
}

TEST(FaceDetect, FacesTurnedThirtyDegreesAreFoundByTheThirtyDegreeModels) {
    // The astronaut's face (box centre about (224, 116)) turned either way
    // about the image centre (256, 256): the 30-degree model finds it at +30,
    // its mirrored entry at -30.
    for (const double angle : {30.0, -30.0}) {
        Image upright, turned;
        LoadFaceImage(upright, "astronaut.png");
        TurnBy(upright, angle, turned);
        Detector detector(3);  // 0, 30 and -30 degrees
        Detections faces;
        ASSERT_EQ(0, detector.Detect(turned.Get(), faces));
        const std::vector<FaceDetection> found = Confident(faces);
        ASSERT_EQ(1u, found.size()) << angle;
        EXPECT_EQ(int(angle), found[0].Roll);
        const double a = angle * 3.14159265358979323846 / 180.0, dx = 224 - 256.0, dy = 116 - 256.0;
        const double ex = 256 + std::cos(a) * dx - std::sin(a) * dy, ey = 256 + std::sin(a) * dx + std::cos(a) * dy;
        const double fx = found[0].X + found[0].Width / 2.0, fy = found[0].Y + found[0].Height / 2.0;
        EXPECT_LT(std::hypot(fx - ex, fy - ey), 24.0) << angle << ": " << fx << "," << fy << " for " << ex << "," << ey;
        EXPECT_GE(found[0].Width, 50) << angle;
        EXPECT_LE(found[0].Width, 110) << angle;
    }
}

TEST(FaceDetect, PreparationLeavesTheCallersImage) {
    Image full, image;
    LoadFaceImage(full, "astronaut.png");
    MakeGray(image, 160, 140, 160);
    for (KUInt32 y = 0; y < 140; ++y) std::memcpy(&image.At(0, y), &full.At(150, 40 + y), 160);
    std::vector<KByte> before(static_cast<const KByte *>(image.Get()->Planes[0]),
                              static_cast<const KByte *>(image.Get()->Planes[0]) + 160 * 140);
    Detector detector(1, 20);  // no shrink: the stretch works on a clone
    detector.Params.StretchContrast = KTrue;
    Detections faces;
    ASSERT_EQ(0, detector.Detect(image.Get(), faces));
    detector.Params.Deinterlace = KTrue;
    ASSERT_EQ(0, detector.Detect(image.Get(), faces));
    EXPECT_EQ(0, std::memcmp(before.data(), image.Get()->Planes[0], before.size()));
}

TEST(FaceDetect, ShrinkFactorAndContrastStretch) {
    EXPECT_EQ(2, FaceShrinkFactor(4.0000005f));
    EXPECT_EQ(2, FaceShrinkFactor(3.9999998f));
    EXPECT_EQ(1, FaceShrinkFactor(3.99f));
    EXPECT_EQ(8, FaceShrinkFactor(10.0f));
    Image image;
    MakeGray(image, 20, 10);
    for (int v : {0, 77, 255}) {
        for (KUInt32 y = 0; y < 10; ++y) std::memset(&image.At(0, y), v, 20);
        FaceStretchContrast(*image.Get());
        EXPECT_EQ(128, image.At(3, 4)) << v;  // lo = v + 1, hi = v - 1: every pixel 128
    }
    for (KUInt32 y = 0; y < 10; ++y)
        for (KUInt32 x = 0; x < 20; ++x) image.At(x, y) = KByte(x < 10 ? 40 : 41);
    FaceStretchContrast(*image.Get());
    EXPECT_EQ(255, image.At(0, 0));  // lo = 41, hi = 40: the darker value becomes 255
    EXPECT_EQ(0, image.At(19, 0));
    // Three values whose outer two meet both clips: hi equals lo, no finite
    // stretch, the image stays.
    for (KUInt32 y = 0; y < 10; ++y)
        for (KUInt32 x = 0; x < 20; ++x) image.At(x, y) = KByte(x < 9 ? 40 : x < 11 ? 41 : 42);
    FaceStretchContrast(*image.Get());
    EXPECT_EQ(40, image.At(0, 0));
    EXPECT_EQ(41, image.At(10, 0));
}

TEST(FaceDetect, Failures) {
    Image image;
    MakeGray(image, 64, 48);
    for (KUInt32 y = 0; y < 48; ++y) std::memset(&image.At(0, y), 90, 64);
    Detector detector;
    Detections faces;
    EXPECT_TRUE(ktest::IsFailure(FaceDetect(nullptr, &detector.Params, true, &faces.List), -11, L"pImage is NULL",
                                 L"pImage"));
    EXPECT_TRUE(ktest::IsFailure(FaceDetect(image.Get(), nullptr, true, &faces.List), -11, L"pParams is NULL",
                                 L"pParams"));
    EXPECT_TRUE(ktest::IsFailure(FaceDetect(image.Get(), &detector.Params, true, nullptr), -11, L"pFaces is NULL",
                                 L"pFaces"));
    FaceDetectParams params = detector.Params;
    params.ClassifierCount = 0;
    EXPECT_TRUE(ktest::IsFailure(FaceDetect(image.Get(), &params, true, &faces.List), -12,
                                 L"pParams->ClassifierCount is out of range", L"pParams->ClassifierCount"));
    params.ClassifierCount = 1;
    params.Classifiers = nullptr;
    EXPECT_TRUE(ktest::IsFailure(FaceDetect(image.Get(), &params, true, &faces.List), -11,
                                 L"pParams->Classifiers is NULL", L"pParams->Classifiers"));
    // An image narrower than the shrink factor: the shrunken image has no pixels.
    Image tiny;
    MakeGray(tiny, 5, 50);
    params = detector.Params;
    params.MinScale = 10.0f;  // k = 8
    EXPECT_EQ(-12, FaceDetect(tiny.Get(), &params, true, &faces.List));
    EXPECT_EQ(0, faces.Count());
}

TEST(FaceDetect, AllocationFailuresFreeEverything) {
    Image full, image;
    LoadFaceImage(full, "astronaut.png");
    MakeGray(image, 160, 140);
    for (KUInt32 y = 0; y < 140; ++y) std::memcpy(&image.At(0, y), &full.At(150, 40 + y), 160);
    Detector detector(3, 20);
    detector.Params.StretchContrast = KTrue;
    detector.Params.Deinterlace = KTrue;
    Detections faces;
    const int needed = ktest::ForEachAllocationFailure([&] {
        faces.List.Count = 0;
        return detector.Detect(image.Get(), faces, false);
    });
    EXPECT_GT(needed, 5);
    EXPECT_GE(faces.Count(), 1);
}

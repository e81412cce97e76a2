// Measures a 30-degree model inside the product's detector (FaceDetect with
// the entries 0, 30 and -30 degrees, built from the built-in upright model
// and the given 30-degree model, default parameters):
//   - detection of the congress portraits of the eye list turned by +30 and
//     -30 degrees (the -30 ones through the mirrored entry); these portraits
//     are the training faces;
//   - detection of the London neutral faces turned by +30 and -30 degrees
//     (measuring only; never trained on);
//   - the same portraits upright and turned by +15 and +45 degrees (between
//     the entries and past the last one);
//   - confident faces per megapixel on face-free pictures.
// A face counts as found when the best confident face's eyes (placed in its
// box as the extractor places them) have their midpoint within half the
// marked eye distance of the marked midpoint; its roll is reported too.
//
// With --all-angles it runs instead a detector of all twelve entries on the
// London neutral faces turned by every multiple of 30 degrees.
//
//   face_measure_thirty [--data DIR] [--eyes FILE] [--model FILE] [--upright FILE] [--negatives DIR]
//                       [--all-angles]
#include "FaceTrainingEyes.hpp"
#include "FaceTrainingImage.hpp"
#include "FaceTrainingModel.hpp"
#include "KCore.h"
#include "ThirtyImages.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace FaceTraining;

struct Tally {
    int Faces = 0, Found = 0, RightRoll = 0;
    std::map<int, int> Rolls;
};

void Judge(ImageDetector &detector, const Gray &image, EyePair eyes, double angle, Tally *t) {
    const Gray turned = thirty::TurnImage(image, angle, &eyes);
    ++t->Faces;
    FaceDetection face{};
    if (!detector.DetectBest(turned, &face)) return;
    const EyePair got = EyesFromBox(face);
    const double mx = (eyes.X0 + eyes.X1) / 2, my = (eyes.Y0 + eyes.Y1) / 2;
    const double gx = (got.X0 + got.X1) / 2, gy = (got.Y0 + got.Y1) / 2;
    const double iod = std::hypot(eyes.X1 - eyes.X0, eyes.Y1 - eyes.Y0);
    if (std::hypot(gx - mx, gy - my) > 0.5 * iod) return;
    ++t->Found;
    ++t->Rolls[face.Roll];
    if (face.Roll == int(angle)) ++t->RightRoll;
}

void Report(const char *what, const Tally &t) {
    std::printf("%-28s %4d faces: found %5.1f %%, with roll at the turn %5.1f %%; rolls:", what, t.Faces,
                100.0 * t.Found / std::max(1, t.Faces), 100.0 * t.RightRoll / std::max(1, t.Faces));
    for (const auto &[roll, n] : t.Rolls) std::printf(" %d:%d", roll, n);
    std::printf("\n");
}

}  // namespace

int main(int argc, char **argv) {
    std::string data = "../shared/data", eyesPath = "tools/face-training/data/congress-eyes.txt";
    std::string modelPath = "extractors/face/src/FaceThirtyModelData.inc", negatives = "build/face-negatives";
    std::string uprightPath;
    bool allAngles = false;
    for (int i = 1; i < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--all-angles") {
            allAngles = true;
            --i;
            continue;
        }
        const std::string v = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--data") data = v;
        else if (a == "--eyes") eyesPath = v;
        else if (a == "--model") modelPath = v;
        else if (a == "--negatives") negatives = v;
        else if (a == "--upright") uprightPath = v;
        else {
            std::fprintf(stderr, "usage: %s [--data DIR] [--eyes FILE] [--model FILE] [--upright FILE] [--negatives DIR]\n"
                         "          [--all-angles]\n",
                         argv[0]);
            return 2;
        }
    }
    KCoreStart();
    Model upright = BuiltInModel(0), thirty;
    std::string error;
    if (!uprightPath.empty() && (!LoadModelInc(uprightPath, &upright, &error) || !ModelIsValid(upright))) {
        std::fprintf(stderr, "%s: %s\n", uprightPath.c_str(), error.empty() ? "invalid model" : error.c_str());
        return 1;
    }
    if (!LoadModelInc(modelPath, &thirty, &error) || !ModelIsValid(thirty)) {
        std::fprintf(stderr, "%s: %s\n", modelPath.c_str(), error.empty() ? "invalid model" : error.c_str());
        return 1;
    }
    DetectOptions options;
    if (allAngles) {
        ImageDetector every(DetectorEntries(upright, thirty, 12), options);
        std::vector<Tally> tallies(12);
        for (const std::string &path : ListImages(data + "/face-london/neutral")) {
            EyePair pair;
            Gray image;
            const std::string tem = path.substr(0, path.size() - 4) + ".tem";
            if (!ReadTemEyes(tem, &pair) || !LoadGray(path, &image)) continue;
            for (int i = 0; i < 12; ++i) Judge(every, image, pair, -150 + 30 * i, &tallies[size_t(i)]);
        }
        for (int i = 0; i < 12; ++i) {
            const std::string what = "london turned " + std::to_string(-150 + 30 * i) + ", 12 entries";
            Report(what.c_str(), tallies[size_t(i)]);
        }
        return 0;
    }
    ImageDetector detector(DetectorEntries(upright, thirty, 3), options);
    std::map<std::string, EyePair> eyes;
    ReadEyeList(eyesPath, &eyes);
    Tally plus, minus, londonPlus, londonMinus, congressUpright, plus15, plus45;
    for (const auto &[name, pair] : eyes) {
        Gray image;
        if (!LoadGray(data + "/face-congress/" + name + ".png", &image)) continue;
        Judge(detector, image, pair, 30, &plus);
        Judge(detector, image, pair, -30, &minus);
        Judge(detector, image, pair, 0, &congressUpright);
        Judge(detector, image, pair, 15, &plus15);
        Judge(detector, image, pair, 45, &plus45);
    }
    for (const std::string &path : ListImages(data + "/face-london/neutral")) {
        EyePair pair;
        Gray image;
        const std::string tem = path.substr(0, path.size() - 4) + ".tem";
        if (!ReadTemEyes(tem, &pair) || !LoadGray(path, &image)) continue;
        Judge(detector, image, pair, 30, &londonPlus);
        Judge(detector, image, pair, -30, &londonMinus);
    }
    Report("congress turned +30", plus);
    Report("congress turned -30", minus);
    Report("congress upright", congressUpright);
    Report("congress turned +15", plus15);
    Report("congress turned +45", plus45);
    Report("london neutral turned +30", londonPlus);
    Report("london neutral turned -30", londonMinus);
    // Confident faces on face-free pictures, every scale scanned.
    options.FavorLargestFace = false;
    ImageDetector full(DetectorEntries(upright, thirty, 3), options);
    // Every fifth picture (sorted index 4, 9, ...) is the part that runs
    // with --hold-out leave out of training; it is also reported alone.
    double pixels = 0, heldPixels = 0;
    std::map<int, int> byRoll;
    int pictures = 0, heldFaces = 0;
    const std::vector<std::string> paths = ListImages(negatives);
    for (size_t index = 0; index < paths.size(); ++index) {
        Gray image;
        if (!LoadGray(paths[index], &image)) continue;
        ++pictures;
        const bool held = index % 5 == 4;
        pixels += double(image.Width) * image.Height;
        if (held) heldPixels += double(image.Width) * image.Height;
        std::vector<FaceDetection> faces;
        full.Detect(image, &faces);
        for (const FaceDetection &f : faces)
            if (ExtractorConfidence(f) > options.ConfidenceThreshold) {
                ++byRoll[f.Roll];
                heldFaces += held;
            }
    }
    std::printf("face-free pictures: %d, %.1f megapixels; confident faces by roll:", pictures, pixels / 1e6);
    int total = 0;
    for (const auto &[roll, n] : byRoll) std::printf(" %d:%d", roll, n), total += n;
    std::printf("; %.3f per megapixel\n", total / std::max(pixels / 1e6, 1e-9));
    std::printf("held-out fifth: %.1f megapixels, %d confident faces, %.3f per megapixel\n", heldPixels / 1e6,
                heldFaces, heldFaces / std::max(heldPixels / 1e6, 1e-9));
    return 0;
}

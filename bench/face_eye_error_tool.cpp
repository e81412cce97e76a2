// Measures where the face extractor puts the eyes, against hand-marked pupil
// centres.
//
//   face_eye_error_tool <folder> [--no-symmetry] [--frontal] [--verbose]
//
// The folder holds NNN_03.jpg images with NNN_03.tem landmark files: first
// line the point count, then "x y" per line in a frame twice the image's
// size; points 0 and 1 are the centres of the pupils on the image's left and
// right. For every image the best face is detected, its eyes located, and the
// error of each eye is its distance from the marked pupil divided by the
// marked eye distance; an image's error is the larger of its two. The tool
// reads the folder only and writes nothing but its report.
#include "FaceTrainingEyes.hpp"
#include "KCore.h"
#include "KImage.h"
#include "KLExtractor.h"
#include "KParameter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [--no-symmetry] [--frontal] [--verbose]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    bool symmetry = true, frontal = false, verbose = false;
    for (int i = 2; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--no-symmetry")) symmetry = false;
        if (!std::strcmp(argv[i], "--frontal")) frontal = true;
        if (!std::strcmp(argv[i], "--verbose")) verbose = true;
    }
    std::vector<std::string> names;
    if (DIR *dir = opendir(folder.c_str())) {
        while (dirent *entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0) names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    KCoreStart();
    HKObject extractor = nullptr;
    if (KLExtractorCreate(&extractor) < 0) return 1;
    const KBool useSymmetry = symmetry, useFrontal = frontal;
    KObjectSetParameterW(extractor, KLEP_USE_RADIAL_SYMMETRY, &useSymmetry);
    KObjectSetParameterW(extractor, KLEP_USE_FRONTAL_FACE_CLASSIFIER, &useFrontal);

    std::vector<double> errors;
    // Where the marked pupils lie in the detector's box (fractions of its
    // width and height), the place the box guess assumes being 0.25 / 0.75
    // across and 0.25 down.
    double boxX0 = 0, boxX1 = 0, boxY = 0;
    int noFace = 0, found = 0, failed = 0;
    for (const std::string &name : names) {
        FaceTraining::EyePair marks{};
        if (!FaceTraining::ReadTemEyes(folder + "/" + name.substr(0, name.size() - 4) + ".tem", &marks)) continue;
        HKObject image = nullptr;
        if (!FaceTraining::LoadGrayImage(folder + "/" + name, &image)) {
            ++failed;
            continue;
        }
        KInt32 detected = 0;
        KLFace face{};
        KLDetectionDetails details{};
        if (KLExtractorDetectFace(extractor, image, &detected, &face) < 0 ||
            (detected && KLExtractorDetectFacialFeatures(extractor, image, &face, &details) < 0)) {
            ++failed;
        } else if (!detected) {
            ++noFace;
            if (verbose) std::printf("%s no face\n", name.c_str());
        } else {
            const double iod = std::hypot(marks.X1 - marks.X0, marks.Y1 - marks.Y0);
            const double e1 = std::hypot(details.FirstEye.X - marks.X0, details.FirstEye.Y - marks.Y0) / iod;
            const double e2 = std::hypot(details.SecondEye.X - marks.X1, details.SecondEye.Y - marks.Y1) / iod;
            errors.push_back(std::max(e1, e2));
            boxX0 += (marks.X0 - face.X) / face.Width;
            boxX1 += (marks.X1 - face.X) / face.Width;
            boxY += (0.5 * (marks.Y0 + marks.Y1) - face.Y) / face.Height;
            if (details.FirstEyeConfidence == 50.0) ++found;
            if (verbose)
                std::printf("%s roll %d eyes (%d,%d) (%d,%d) marked (%.0f,%.0f) (%.0f,%.0f) conf %.0f error %.3f\n",
                            name.c_str(), details.Face.Roll, details.FirstEye.X, details.FirstEye.Y,
                            details.SecondEye.X, details.SecondEye.Y, marks.X0, marks.Y0, marks.X1, marks.Y1,
                            details.FirstEyeConfidence, std::max(e1, e2));
        }
        KObjectFree(image);
    }
    KObjectFree(extractor);
    std::sort(errors.begin(), errors.end());
    double sum = 0;
    int within05 = 0, within10 = 0, within25 = 0;
    for (double e : errors) {
        sum += e;
        within05 += e <= 0.05;
        within10 += e <= 0.10;
        within25 += e <= 0.25;
    }
    const size_t n = errors.size();
    std::printf("images %zu, faces %zu, no face %d, failures %d, eyes found by the search %d\n", names.size(), n,
                noFace, failed, found);
    if (n) {
        std::printf("error / eye distance: mean %.4f, median %.4f, 90th percentile %.4f, max %.4f\n", sum / n,
                    errors[n / 2], errors[std::min(n - 1, n * 9 / 10)], errors[n - 1]);
        std::printf("within 0.05: %d, within 0.10: %d, within 0.25: %d\n", within05, within10, within25);
        std::printf("marked pupils in the face box: x %.3f and %.3f of its width, y %.3f of its height\n",
                    boxX0 / n, boxX1 / n, boxY / n);
    }
    KCoreStop();
    return 0;
}

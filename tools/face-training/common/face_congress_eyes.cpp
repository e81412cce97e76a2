// Finds the pupils of the congress portraits with the product's own face
// detector and radial-symmetry eye search, and writes the eye list
// (tools/face-training/data/congress-eyes.txt).
//
//   face_congress_eyes <face-congress folder> <output list>
//
// A portrait is listed only when
//  * a face is found and both eyes come from the symmetry search (which has
//    passed the extractor's angle and centre tests against the box's eyes);
//  * the pair is plausible for these portraits: eye line within 12 degrees
//    of level, eye distance 30 to 100 pixels;
//  * the pair agrees with the face box as the other portraits do: the eye
//    distance over the box width, and the eyes' height in the box over the
//    box height, each lie within a band around the median of all found
//    pairs (+-20 % of the ratio, since box sizes come in steps
//    of about a quarter; +-0.08 box heights). Eyes caught on a
//    frame of glasses or an eyebrow fail this test.
// The others are listed as comments with the reason. Deterministic: files in
// name order, no random part.
#include "FaceTrainingEyes.hpp"

#include "KCore.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace FaceTraining;

namespace {

struct Found {
    std::string Name;
    EyePair Eyes;
    double Ratio = 0, Height = 0;  // eye distance / box width; eye height in the box / box height
    const char *Reason = nullptr;
};

constexpr double kRatioBand = 0.20, kHeightBand = 0.08;

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <face-congress folder> <output list>\n", argv[0]);
        return 2;
    }
    KCoreStart();
    const std::vector<std::string> files = ListImages(argv[1]);
    std::vector<Found> found;
    ProductEyeFinder finder;
    for (const std::string &file : files) {
        Found f;
        f.Name = StemOf(file);
        Gray image;
        double box[4] = {};
        if (!LoadGray(file, &image)) {
            f.Reason = "unreadable";
        } else if (!finder.Find(image, &f.Eyes, box)) {
            f.Reason = "no face, or the eye search failed";
        } else {
            const EyePair &e = f.Eyes;
            const double dx = e.X1 - e.X0, dy = e.Y1 - e.Y0;
            const double iod = std::hypot(dx, dy), angle = std::atan2(dy, dx) * 180 / 3.14159265358979;
            f.Ratio = iod / box[2];
            f.Height = (0.5 * (e.Y0 + e.Y1) - box[1]) / box[3];
            if (std::fabs(angle) > 12 || iod < 30 || iod > 100) f.Reason = "implausible eye pair";
        }
        found.push_back(f);
    }
    std::vector<double> ratios, heights;
    for (const Found &f : found)
        if (!f.Reason) {
            ratios.push_back(f.Ratio);
            heights.push_back(f.Height);
        }
    const double ratio = Median(ratios), height = Median(heights);
    for (Found &f : found)
        if (!f.Reason && (std::fabs(f.Ratio / ratio - 1) > kRatioBand || std::fabs(f.Height - height) > kHeightBand))
            f.Reason = "eyes disagree with the face box";
    std::FILE *out = std::fopen(argv[2], "w");
    if (!out) return 1;
    std::fprintf(out,
                 "# Pupil centres of the congress portraits (pixel indexes of the 200 x 250 images),\n"
                 "# found by tools/face-training/common/face_congress_eyes (the product's detector and\n"
                 "# radial-symmetry eye search, checked against the face box). Format: name x0 y0 x1 y1\n"
                 "# (first = the eye on the image's left). Median eye distance / box width %.3f, eye\n"
                 "# height in the box %.3f.\n",
                 ratio, height);
    int listed = 0;
    for (const Found &f : found) {
        if (f.Reason) {
            std::fprintf(out, "# %s %s\n", f.Name.c_str(), f.Reason);
        } else {
            std::fprintf(out, "%s %.0f %.0f %.0f %.0f\n", f.Name.c_str(), f.Eyes.X0, f.Eyes.Y0, f.Eyes.X1, f.Eyes.Y1);
            ++listed;
        }
    }
    std::fclose(out);
    std::printf("portraits %zu, listed %d, skipped %zu\n", files.size(), listed, files.size() - listed);
    KCoreStop();
    return 0;
}

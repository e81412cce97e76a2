// Proxies for kinds of pictures that the training portraits and pictures do
// not show: faces under side light, faint and dark faces, tight small
// crops, faces turned by 30 degrees, faces with pixel-scale texture (a print
// screen, dither, noise); eye close-ups (some with a flat-filled
// pupil), fingerprints (whole and cut into tiles) and varied scenes without
// a face. Every proxy is made from data the project may use
// (the congress portraits and their eye list, the project's synthetic eye
// generator and the real eye of the shared data, the NIST and synthetic
// prints, the scenes folder of scripts/face-training-data.sh).
//
// Each proxy is split into three disjoint roles: Training (may be trained
// on), Choosing (stage counts, seeds and thresholds are chosen on it) and
// FinalCheck (only reported, never used to choose). See the training
// README for what goes where.
#ifndef FACE_TRAINING_PROXIES_HPP
#define FACE_TRAINING_PROXIES_HPP

#include "FaceTrainingImage.hpp"
#include "FaceTrainingWindows.hpp"

#include <string>
#include <vector>

namespace FaceTraining {

enum class Role { Training, Choosing, FinalCheck };

const char *RoleName(Role role);                          // "training", "choosing", "final"
bool ParseRole(const std::string &name, Role *pRole);     // the names of RoleName

// A picture without a face.
struct ProxyImage {
    std::string Name;
    Gray Image;
};

// Eye close-ups: synthetic eyes of both frames at several sizes (x 0.5 to
// x 1.5), brightnesses (x 0.55 to x 1.5) and all eight orientations, the
// eye seeds of each role disjoint (`count` eyes); the real eye of open-iris
// in the final check only.
std::vector<ProxyImage> EyeCloseUps(const std::string &data, Role role, int count = 120);

// Near-infrared eye close-ups as some iris cameras store them: synthetic
// eyes of the 320 x 280 frame whose pupil, 55 to 75 pixels across, is one
// flat dark grey (no reflection) inside the textured iris, with lids and
// lashes, upright as captured; the eye seeds of each role disjoint.
std::vector<ProxyImage> FlatPupilEyes(Role role, int count = 120);

// Fingerprints: the NIST prints (card, slaps, WSQ reference inputs) and the
// synthetic ones, whole and at half size; every print in one role only (a
// print coded at two rates counts as one).
std::vector<ProxyImage> Fingerprints(const std::string &data, Role role);

// Print tiles: the whole prints of Fingerprints' role at x 0.32, 0.4, 0.5
// and 0.63, cut into 256 x 364 tiles (overlapping by half a tile; a smaller
// print is one tile of its own size), the size of the single prints of
// lower-resolution scanners.
std::vector<ProxyImage> PrintTiles(const std::string &data, Role role);

// Scenes: the pictures of `folder` (sorted; index modulo 3 gives the role),
// shrunk to at most 1024 pixels on their longer side.
std::vector<ProxyImage> Scenes(const std::string &folder, Role role);

// A picture with one face whose eyes are where Eyes says (from the eye list,
// or, for portraits without listed eyes, the mean of the list).
struct ProxyFace {
    std::string Name;
    Gray Image;
    EyePair Eyes;
};

// The congress portraits of a role: Training, the listed portraits the
// boosted models train on (all but every fifth); Choosing, the held-out
// listed fifth and every other unlisted portrait (sorted index 0, 2, ...);
// FinalCheck, the other unlisted ones.
std::vector<ProxyFace> ProxyPortraits(const std::string &data, const std::string &eyeList, Role role);

enum class FaceKind {
    Normal,     // as photographed
    Faint,      // contrast x 0.4 about the image mean
    SideLight,  // gain from x 0.2 to x 1.2 across the picture, left to right, right to left, top down or bottom up
    DarkFace,   // the face (an ellipse about the eyes and mouth) darkened to x 0.45, the rest as it was
    TightCrop,  // cut at the cheeks and the chin, resampled to 92 x 112 (eyes 40 to 48 pixels apart)
    Turned30,   // turned by +30 or -30 degrees (for the 30-degree model)
    Halftone,   // a print's screen: every grey value x (1 +- a), 2 x 2 squares of period 4, a 0.3 or 0.5
    Dither,     // a one-pixel checkerboard of +-25 grey levels, or rows alternating +-20
    FaintNoisy, // contrast x 0.4 about the image mean and Gaussian noise of sigma 6
};
constexpr int kFaceKindCount = 9;
const char *FaceKindName(FaceKind kind);

// The proxy of `kind` made from a portrait; `index` picks the variant (the
// side of the light, the sign of the turn, the strength of the screen, the
// dither pattern, the noise).
ProxyFace MakeFaceProxy(const ProxyFace &portrait, FaceKind kind, int index);

// The image resampled to width x height (bilinear over a box-filtered
// source when shrinking by more than two).
Gray Resample(const Gray &image, int width, int height);

}  // namespace FaceTraining

#endif

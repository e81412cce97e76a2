// Detection windows for training: 24 x 24 grey windows framed on a face's
// two eyes (with augmentation) or cut at random from face-free images.
//
// Coordinates are continuous: pixel i of an image or window covers [i, i + 1)
// and its centre is i + 0.5. Eye points of images (marks, lists) are given
// as pixel indexes of the pupil's centre, so the pupil of mark x lies at the
// continuous x + 0.5.
//
// Eye framing. The detector reports as face box the middle two thirds of the
// window (16 x 16 of 24 x 24, from 4 to 20), and the face extractor puts the
// eyes at a quarter and three quarters of the box's width, a quarter of its
// height down. The pupils of a framed positive therefore lie at the
// continuous window points (8, 8) and (16, 8): the inter-ocular distance is
// a third of the window (8 at scale 1), as the extractor's scale range
// assumes.
//
// Angles. A positive angle is a clockwise turn on the screen (x right, y
// down): a window at angle A shows the upright-framed face turned by A about
// the window centre (12, 12).
#ifndef FACE_TRAINING_WINDOWS_HPP
#define FACE_TRAINING_WINDOWS_HPP

#include "FaceTrainingImage.hpp"

#include <array>
#include <cstdint>

namespace FaceTraining {

constexpr int kWindow = 24;
constexpr int kWindowPixels = kWindow * kWindow;
constexpr double kEyeLeftX = 8.0, kEyeRightX = 16.0, kEyeY = 8.0;

using Window = std::array<std::uint8_t, kWindowPixels>;

// Pupil centres in an image, pixel-index convention (see above); first = the
// eye on the image's left.
struct EyePair {
    double X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
};

// One augmentation of a framed window.
struct Augment {
    bool Mirror = false;      // mirrored left to right (before the turn)
    double Rotation = 0;      // degrees, clockwise, added to the window's angle
    double Scale = 1;         // > 1: the face looks larger in the window
    double ShiftX = 0;        // window pixels, the face moves right
    double ShiftY = 0;        // window pixels, the face moves down
    double Contrast = 1;      // factor on the deviation from the window mean
    double Brightness = 0;    // grey levels added
    double DarkMean = -1;     // when >= 0: instead of Brightness, the window mean is
                              // shifted down to this grey level (never up)
    bool DarkFace = false;    // with DarkMean: only the face is darkened, by a gain
                              // that brings its mean down to DarkMean (a dark face
                              // against a lighter background)
};

// Ranges of a random augmentation (each drawn uniformly; the contrast's
// logarithm uniformly so that halving and doubling are as likely).
struct AugmentRange {
    double Rotation = 8;     // +- degrees
    double Scale = 0.08;     // 1 +- this
    double Shift = 0.6;      // +- window pixels
    double ContrastMin = 0.35, ContrastMax = 2.2;
    double Brightness = 50;  // +- grey levels
    bool Mirror = true;      // half of the windows mirrored
    // Darkening: this share of the windows gets, instead of the brightness
    // change, its mean shifted down to a grey level drawn between DarkMeanMin
    // and DarkMeanMax (a face in dim light). 0 draws nothing more, so the
    // random sequence of the other ranges stays as it was.
    double DarkShare = 0;
    double DarkMeanMin = 40, DarkMeanMax = 110;
    // Half of the darkened windows darken the face only (Augment::DarkFace).
    bool DarkFaces = false;
};

// No augmentation.
inline Augment Plain() { return Augment{}; }

// A random augmentation from the ranges.
Augment RandomAugment(Random &random, const AugmentRange &range);

// Samples the window framed on `eyes` at `angle` degrees with augmentation
// `a`. Every window pixel is the mean of n x n bilinear samples spread over
// its footprint in the image (n = the footprint's size rounded up, at most
// 8), the mean the detector's box sums would see; outside the image the
// nearest edge pixel is repeated. Then the contrast and brightness change is
// applied about the window mean and clamped to 0 .. 255.
void EyeWindow(const Gray &image, const EyePair &eyes, double angle, const Augment &a, Window *pWindow);

// Samples a square window: top-left (x, y) and side `side` in continuous
// image coordinates, no rotation, optionally mirrored; the same averaging.
void SquareWindow(const Gray &image, double x, double y, double side, bool mirror, Window *pWindow);

// A random square window of a face-free image: side between 24 and the
// image's smaller side (log-uniform), position uniform, half mirrored, and
// with probability `photometric` a random contrast and brightness change.
void RandomWindow(const Gray &image, Random &random, double photometric, Window *pWindow);

// Applies a contrast and brightness change about the window mean.
void ChangeContrast(Window *pWindow, double contrast, double brightness);

// The window as a Gray image (for sheets).
Gray WindowImage(const Window &window);

// A contact sheet: `columns` windows per row, each magnified `zoom` times,
// with a 2-pixel grey gap.
Gray Sheet(const std::vector<Window> &windows, int columns, int zoom);

}  // namespace FaceTraining

#endif

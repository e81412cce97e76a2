// Synthetic near-infrared eye images with known truth, for the iris engine's
// tests (edge map, circle search, segmentation, coding and matching).
//
// An eye is identified by a seed: the seed fixes everything that belongs to
// the eye itself (iris texture, iris size, the shape of its boundaries, the
// pupil's offset, grey levels of pupil, iris, sclera and skin). A capture of
// that eye adds what changes from one picture to the next: in-plane rotation,
// pupil dilation, position in the frame, focus blur, eyelid opening,
// eyelashes, specular reflections and sensor noise. Two captures of one eye
// show the same iris texture (rotated and stretched with the pupil, as a
// rubber sheet between the two boundaries); two eyes never share a texture.
//
// Everything is deterministic: the generator uses its own Mersenne twister
// streams with fixed seeds and its own conversions to uniform and normal
// numbers, so an image depends only on (eye seed, capture) and the platform's
// libm.
//
// Angles follow the iris engine's convention: counter-clockwise as the image
// is seen, a point at radius r and angle theta about (cx, cy) lies at
// (cx + r cos theta, cy - r sin theta), image rows growing downwards.
#ifndef KTEST_SYNTHETIC_EYE_HPP
#define KTEST_SYNTHETIC_EYE_HPP

#include <cstdint>
#include <string>
#include <vector>

namespace ktest {

// The two frame sizes of the generator.
enum class EyeFrame {
    Large,  // 640 x 480, the eye about 2.2 iris diameters wide
    Small,  // 320 x 280, a closer crop
};

// Number of shape harmonics of a boundary (2 = ellipse-like, 3 = egg-like).
constexpr int kEyeBoundaryHarmonics = 3;

// A closed boundary in polar form about its own centre:
// r(theta) = radius * (1 + sum over k of (cosK[k] cos((k+2)(theta)) + sinK[k] sin((k+2) theta)))
// for k = 0 .. kEyeBoundaryHarmonics - 1, i.e. harmonics 2, 3 and 4 only (a
// first harmonic would only move the centre). All zero: a circle.
struct EyeBoundary {
    double cx = 0;
    double cy = 0;
    double radius = 0;  // mean radius
    double cosK[kEyeBoundaryHarmonics] = {};
    double sinK[kEyeBoundaryHarmonics] = {};

    double RadiusAt(double theta) const;
    void PointAt(double theta, double *x, double *y) const;
    bool IsCircle() const;
    // Signed distance estimate in pixels: negative inside, positive outside.
    double SignedDistance(double x, double y) const;
};

// Eyelids: the upper and lower lid margins are parabolas in a frame rotated
// with the eye about (cx, cy): in rotated coordinates (u right, v down),
// the upper lid is v = -upperHeight * (1 - (u / halfWidth)^2) and the lower
// lid v = lowerHeight * (1 - (u / halfWidth)^2); the eye is open between them.
struct EyeLids {
    double cx = 0;
    double cy = 0;
    double halfWidth = 0;
    double upperHeight = 0;
    double lowerHeight = 0;
    double rotation = 0;  // radians, the eye's rotation

    // Signed distance estimate to the opening: negative inside the opening.
    double SignedDistance(double x, double y) const;
    bool IsOpen(double x, double y) const { return SignedDistance(x, y) < 0; }
};

struct EyeReflection {
    double x = 0;
    double y = 0;
    double radius = 0;
};

// What an image shows, in pixels of that image.
struct EyeTruth {
    EyeBoundary pupil;
    EyeBoundary iris;
    EyeLids lids;
    double rotation = 0;  // in-plane rotation of the eye (radians, counter-clockwise)
    std::vector<EyeReflection> reflections;
    int lashCount = 0;
    double blurSigma = 0;
    double noiseSigma = 0;
};

// The varying part of one capture. MakeEyeCapture draws a plausible one from
// (eye seed, capture index); tests may also fill or tweak one by hand.
struct EyeCapture {
    EyeFrame frame = EyeFrame::Large;
    double rotation = 0;          // radians
    double pupilRatio = 0.4;      // pupil mean radius / iris mean radius
    double offsetX = 0;           // iris centre relative to the frame centre, pixels
    double offsetY = 0;
    double blurSigma = 1.0;       // focus: Gaussian blur in pixels (0: none)
    double noiseSigma = 2.0;      // sensor noise, grey levels
    double upperLid = 0.75;       // upper lid height above the iris centre, in iris radii
    double lowerLid = 0.95;       // lower lid depth below the iris centre, in iris radii
    int lashCount = 40;           // eyelashes hanging from the upper lid
    int reflectionCount = 2;      // specular reflections, in or near the pupil
    int flatPupilGrey = -1;       // 0..255: the open pupil overwritten with this one grey after
                                  // blur and noise, as some cameras' software stores it
    std::uint32_t extraStride = 0;  // padding bytes at the end of every row
    std::uint32_t seed = 1;       // noise, lashes and reflection placement
};

// A rendered capture: 8-bit grayscale, rows of `stride` bytes, first row first.
struct SyntheticEye {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t stride = 0;
    EyeTruth truth;

    std::uint8_t At(std::uint32_t x, std::uint32_t y) const { return pixels[std::size_t(y) * stride + x]; }
};

// Frame size in pixels.
void EyeFrameSize(EyeFrame frame, std::uint32_t *width, std::uint32_t *height);

// A capture of eye `eyeSeed` drawn from `captureIndex`: rotation within
// +-12 degrees, pupil ratio 0.25..0.55 around the eye's own, position within
// a few tens of pixels of the centre, blur 0.5..1.8, noise 1.5..4, lids and
// lashes covering more or less of the iris, 1..3 reflections.
EyeCapture MakeEyeCapture(std::uint32_t eyeSeed, std::uint32_t captureIndex, EyeFrame frame);

// Renders a capture of eye `eyeSeed`.
SyntheticEye RenderSyntheticEye(std::uint32_t eyeSeed, const EyeCapture &capture);

// The truth of a capture without rendering it: boundaries, lids, rotation,
// blur and noise as RenderSyntheticEye gives them, but no reflections (they
// are placed while rendering).
EyeTruth SyntheticEyeGeometry(std::uint32_t eyeSeed, const EyeCapture &capture);
// Convenience: RenderSyntheticEye(eyeSeed, MakeEyeCapture(eyeSeed, captureIndex, frame)).
SyntheticEye MakeSyntheticEye(std::uint32_t eyeSeed, std::uint32_t captureIndex, EyeFrame frame);

// Halves an image by 2 x 2 block means (rounded), dropping an odd last row or
// column, as the extractor does for large images; the truth is scaled too.
SyntheticEye HalveSyntheticEye(const SyntheticEye &eye);

// Writes a binary PGM (P5) file; true on success. For looking at images.
bool WritePgm(const std::string &path, const std::uint8_t *pixels, std::uint32_t width, std::uint32_t height,
              std::uint32_t stride);
inline bool WritePgm(const std::string &path, const SyntheticEye &eye) {
    return WritePgm(path, eye.pixels.data(), eye.width, eye.height, eye.stride);
}

}  // namespace ktest

#endif

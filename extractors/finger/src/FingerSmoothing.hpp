// Smoothing along the ridges: two tables of line kernels over the 128
// orientations, the single smoothing sweeps of the main and light passes,
// the orientation filtering (orientation of the image itself, then a sweep
// along it) and the count-driven repeated smoothing.
//
// A kernel for orientation o is a centre weight and up to 18 (light: 9) taps
// (dy, dx, w), each standing for the mirrored pair (dy, dx) and (-dy, -dx).
// The centre weight plus twice the taps is exactly 112211 (light: 25755), a
// line of 11 (light: 5) samples of 10201 (light: 5151) shared among the
// pixels the line covers. The rows for o = 0, 16, 32, 64 and 96 (light: 0,
// 16, 32, 64) are fixed values; the other rows are generated once from the
// area that a strip 1 pixel wide and 11 long (light: 0.5 by 5), centred on
// the pixel and laid along the orientation, covers of each pixel square,
// scaled to the exact total.
//
// Every pass clears the calling thread's error first and returns 0 or -4;
// each reads only the values from before its current sweep.
#ifndef K_FINGER_SMOOTHING_HPP
#define K_FINGER_SMOOTHING_HPP

#include "FingerImage.hpp"

#include <array>

namespace Vantor::Internal {

struct FingerKernelTap {
    KInt32 Dy;
    KInt32 Dx;
    KInt32 Weight;
};

struct FingerKernelRow {
    KInt32 Centre;
    KInt32 TapCount;
    std::array<FingerKernelTap, 18> Taps;
};

using FingerKernelTable = std::array<FingerKernelRow, 128>;

const FingerKernelTable &FingerLineKernel();
const FingerKernelTable &FingerLineKernelLight();
// The generated (strip-area) row for orientation o, before the fixed rows
// replace it; for comparing the model with the fixed rows.
FingerKernelRow FingerLineKernelModelRow(KInt32 o, bool light);

// In place: one smoothing of every pixel along its orientation (bits 0 to 6
// of the orientation byte).
KResult FingerSmoothAlongOrientation(KInt32 width, KInt32 height, FingerRows image, FingerRows orientations);
KResult FingerSmoothAlongOrientationLight(KInt32 width, KInt32 height, FingerRows image, FingerRows orientations);

// In place, `iterations` times: the orientation of the image's own moments
// over the (2 * radius + 1) window, then a smoothing along it. Stops early
// once an iteration changes no pixel (later ones would change none either).
KResult FingerOrientFiltering(KInt32 width, KInt32 height, FingerRows image, KInt32 radius, KInt32 iterations,
                              bool oldTable);
KResult FingerOrientFilteringLight(KInt32 width, KInt32 height, FingerRows image, KInt32 radius, KInt32 iterations,
                                   bool oldTable);

// Rewrites the orientation image from the binary image's moments (bit 7
// kept) and writes each pixel's smoothing count into the low three bits of
// the count image (the upper five bits stay): 0 for bad pixels and pixels
// near one of the points (squared distance below spDistance^2), else
// necessary + extra, the extra falling linearly from `additional` at
// coherence minCoherence or below to 0 at maxCoherence or above. Counts
// above 7 are stored as 7; negative iteration numbers count as 0.
KResult FingerFilteringCounts(KInt32 width, KInt32 height, FingerRows binary, FingerRows orientations,
                              FingerRows counts, const FingerPoint *points, KInt32 pointCount, KInt32 radius,
                              KByte maxCoherence, KByte minCoherence, KInt32 necessary, KInt32 additional,
                              KInt32 spDistance, bool oldTable);

// In place: sweeps that smooth every pixel whose count (low three bits of
// the count image) is above 0 and lower the count, until every count is 0.
KResult FingerSmoothAlongOrientationRepeated(KInt32 width, KInt32 height, FingerRows image, FingerRows orientations,
                                             FingerRows counts);

}  // namespace Vantor::Internal

#endif

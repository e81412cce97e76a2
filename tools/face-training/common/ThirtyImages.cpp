// Whole-image helpers (see ThirtyImages.hpp).
#include "ThirtyImages.hpp"

#include <algorithm>
#include <cmath>

namespace thirty {

using FaceTraining::Gray;

// Positive degrees turn clockwise. The canvas grows to hold the whole turned picture: 100 x 50 at
// 30 degrees becomes 112 x 94. pEyes may be null; otherwise its points are moved in place.
Gray TurnImage(const Gray &image, double degrees, FaceTraining::EyePair *pEyes) {
    const double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
    const double w = image.Width, h = image.Height;
    Gray out;
    out.Width = int(std::ceil(std::fabs(w * c) + std::fabs(h * s)));
    out.Height = int(std::ceil(std::fabs(w * s) + std::fabs(h * c)));
    out.Pixels.resize(size_t(out.Width) * out.Height);
    const double cx = w / 2, cy = h / 2, ox = out.Width / 2.0, oy = out.Height / 2.0;
    // Clockwise on the screen (y down): (dx, dy) -> (c dx - s dy, s dx + c dy).
    for (int y = 0; y < out.Height; ++y)
        for (int x = 0; x < out.Width; ++x) {
            const double dx = x + 0.5 - ox, dy = y + 0.5 - oy;
            // Walks the output and turns each pixel centre back into the source, so no output
            // pixel is left unfilled.
            const double sx = c * dx + s * dy + cx - 0.5, sy = -s * dx + c * dy + cy - 0.5;
            // Clamping repeats the edge pixels in the uncovered corners and keeps the casts below
            // equal to a floor.
            const double fx = std::min(std::max(sx, 0.0), w - 1), fy = std::min(std::max(sy, 0.0), h - 1);
            const int x0 = int(fx), y0 = int(fy);
            const int x1 = std::min(x0 + 1, image.Width - 1), y1 = std::min(y0 + 1, image.Height - 1);
            const double u = fx - x0, v = fy - y0;
            const double p = (1 - v) * ((1 - u) * image.At(x0, y0) + u * image.At(x1, y0)) +
                             v * ((1 - u) * image.At(x0, y1) + u * image.At(x1, y1));
            out.Pixels[size_t(y) * out.Width + x] = std::uint8_t(std::lround(p));
        }
    if (pEyes) {
        // Eyes take the forward turn, the inverse of the sampling above; change both together or
        // the marks drift off the pupils.
        auto carry = [&](double *px, double *py) {
            const double dx = *px + 0.5 - cx, dy = *py + 0.5 - cy;
            *px = c * dx - s * dy + ox - 0.5;
            *py = s * dx + c * dy + oy - 0.5;
        };
        carry(&pEyes->X0, &pEyes->Y0);
        carry(&pEyes->X1, &pEyes->Y1);
    }
    return out;
}

// Shrinks by a whole factor k, rounded up so that the result fits. For 1000 x 600 and maxSide 400,
// k is 3 and the result 333 x 200; the leftover column is dropped.
Gray ShrinkToFit(const Gray &g, int maxSide) {
    const int k = (std::max(g.Width, g.Height) + maxSide - 1) / maxSide;
    if (k <= 1) return g;
    Gray s;
    s.Width = g.Width / k;
    s.Height = g.Height / k;
    s.Pixels.resize(size_t(s.Width) * s.Height);
    for (int y = 0; y < s.Height; ++y)
        for (int x = 0; x < s.Width; ++x) {
            int sum = 0;
            for (int dy = 0; dy < k; ++dy)
                for (int dx = 0; dx < k; ++dx) sum += g.At(x * k + dx, y * k + dy);
            // Adding half the divisor rounds to nearest: for k = 3 a sum of 1004 gives 112, not
            // 111.
            s.Pixels[size_t(y) * s.Width + x] = std::uint8_t((sum + k * k / 2) / (k * k));
        }
    return s;
}

// The low three bits of t select one of eight orientations. Flips act on source coordinates, after
// the swap: t = 3 puts the source's top right pixel at the top left, a quarter turn
// counterclockwise.
Gray Orient(const Gray &s, int t) {
    const bool swap = t & 1, flipX = t & 2, flipY = t & 4;
    Gray v;
    v.Width = swap ? s.Height : s.Width;
    v.Height = swap ? s.Width : s.Height;
    v.Pixels.resize(s.Pixels.size());
    for (int y = 0; y < v.Height; ++y)
        for (int x = 0; x < v.Width; ++x) {
            int sx = swap ? y : x, sy = swap ? x : y;
            if (flipX) sx = s.Width - 1 - sx;
            if (flipY) sy = s.Height - 1 - sy;
            v.Pixels[size_t(y) * v.Width + x] = s.At(sx, sy);
        }
    return v;
}

}  // namespace thirty

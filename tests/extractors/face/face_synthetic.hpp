// A synthetic upright face drawn turned by a known in-plane angle: a bright
// oval on a dark background with two dark round eyes, brows and a mouth,
// mirror-symmetric about its vertical axis, anti-aliased by 2 x 2
// supersampling.
#ifndef K_FACE_SYNTHETIC_HPP
#define K_FACE_SYNTHETIC_HPP

#include <cmath>

#include "face_test_util.hpp"

namespace facetest {

struct SyntheticFace {
    double CentreX = 150, CentreY = 150;  // face centre, image pixels
    double HalfWidth = 60, HalfHeight = 80;
    double EyeDx = 30, EyeDy = -20;  // eyes at (+-EyeDx, EyeDy) from the centre, upright frame
    double EyeRadius = 8;
    double Angle = 0;  // degrees, positive from x towards y
    KUInt8 Background = 70, Skin = 185, Eye = 35;
};

// The grey level of the upright face at offset (u, v) from its centre.
inline double SyntheticFaceLevel(const SyntheticFace &f, double u, double v) {
    const double e = (u / f.HalfWidth) * (u / f.HalfWidth) + (v / f.HalfHeight) * (v / f.HalfHeight);
    if (e > 1.0) return f.Background;
    for (double side : {-1.0, 1.0}) {
        const double du = u - side * f.EyeDx, dv = v - f.EyeDy;
        if (du * du + dv * dv <= f.EyeRadius * f.EyeRadius) return f.Eye;
        // Brows: thin bars above the eyes.
        if (std::fabs(du) <= 1.6 * f.EyeRadius && dv >= -2.4 * f.EyeRadius && dv <= -1.9 * f.EyeRadius) return 90;
    }
    // Mouth: a flat dark ellipse below the centre.
    const double mu = u / (0.45 * f.HalfWidth), mv = (v - 0.45 * f.HalfHeight) / (0.07 * f.HalfHeight);
    if (mu * mu + mv * mv <= 1.0) return 80;
    return f.Skin;
}

inline void DrawSyntheticFace(Image &image, KUInt32 w, KUInt32 h, const SyntheticFace &f) {
    MakeGray(image, w, h);
    const double a = f.Angle * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
    for (KUInt32 y = 0; y < h; ++y)
        for (KUInt32 x = 0; x < w; ++x) {
            double sum = 0;
            for (int sy = 0; sy < 2; ++sy)
                for (int sx = 0; sx < 2; ++sx) {
                    const double dx = x + (sx + 0.5) / 2 - 0.5 - f.CentreX, dy = y + (sy + 0.5) / 2 - 0.5 - f.CentreY;
                    // Back to the upright frame: turn by -Angle.
                    sum += SyntheticFaceLevel(f, dx * c + dy * s, -dx * s + dy * c);
                }
            image.At(x, y) = static_cast<KByte>(std::lround(sum / 4));
        }
}

}  // namespace facetest

#endif

// An independent oracle of the feature values: the feature-type table
// written out again and every rectangle summed from raw pixels of the
// canvas (the image set in zero margins), never from an integral image.
#ifndef K_FACE_ORACLE_HPP
#define K_FACE_ORACLE_HPP

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "face_test_util.hpp"

namespace facetest {

struct ORect {
    long l, t, w, h;
    int colour;  // +1 white, -1 black, 0 enclosing (codes below 100)
};

// The rectangles of a code with sizes A .. F, by the feature-type table.
inline std::vector<ORect> OracleRects(int code, const long p[6]) {
    const long A = p[0], B = p[1], C = p[2], D = p[3], E = p[4], F = p[5];
    switch (code) {
    case 20: return {{0, 0, A, B + C, 0}, {0, B, A, C, -1}};
    case 21: return {{0, 0, A + B, C, 0}, {A, 0, B, C, -1}};
    case 30: return {{0, 0, A, B + C + D, 0}, {0, B, A, C, -1}};
    case 31: return {{0, 0, A + B + C, D, 0}, {A, 0, B, D, -1}};
    case 40: return {{0, 0, A + B, C + D, 0}, {A, 0, B, C, -1}, {0, C, A, D, -1}};
    case 50: return {{0, 0, A + B + C, D + E + F, 0}, {A, D, B, E, -1}};
    case 122: return {{C, 0, A, B, 1}, {E, B + D, A, B, -1}};
    case 123: return {{A + D, C, A, B, 1}, {0, E, A, B, -1}};
    case 132: return {{E, B + D, A, B, 1}, {F, 0, A, B, -1}, {F + A + C, 0, A, B, -1}};
    case 133: return {{E, 0, A, B, 1}, {F, B + D, A, B, -1}, {F + A + C, B + D, A, B, -1}};
    case 134: return {{0, E, A, B, 1}, {A + D, F, A, B, -1}, {A + D, F + B + C, A, B, -1}};
    case 135: return {{A + D, E, A, B, 1}, {0, F, A, B, -1}, {0, F + B + C, A, B, -1}};
    case 141: return {{F, 0, A, B, 1}, {F + A + C, 0, A, B, -1}, {E, B + D, A, B, -1}, {E + A + C, B + D, A, B, 1}};
    case 142: return {{A + D, F, A, B, 1}, {A + D, F + B + C, A, B, -1}, {0, E, A, B, -1}, {0, E + B + C, A, B, 1}};
    }
    return {};
}

inline const int kAllCodes[14] = {20, 21, 30, 31, 40, 50, 122, 123, 132, 133, 134, 135, 141, 142};

// A pixel source: canvas pixel (x, y), 0 outside.
using PixelAt = std::function<int(long x, long y)>;

// The feature value of a feature (origin and sizes at scale 1) at scale s
// for the window whose top-left canvas pixel is (wx, wy).
inline int OracleValue(const FaceCalcFeature &g, double s, long wx, long wy, const PixelAt &pixel) {
    auto S = [s](int b) { return long(std::floor(b * s + 0.5)); };
    long p[6];
    for (int i = 0; i < 6; ++i) p[i] = S(g.Size[i]);
    const long ox = wx + S(g.OriginX), oy = wy + S(g.OriginY);
    long white = 0, black = 0, whiteArea = 0, blackArea = 0;
    for (const ORect &r : OracleRects(g.Type, p)) {
        long sum = 0;
        for (long y = oy + r.t; y < oy + r.t + r.h; ++y)
            for (long x = ox + r.l; x < ox + r.l + r.w; ++x) sum += pixel(x, y);
        if (r.colour == 0) {
            white += sum, whiteArea += r.w * r.h;
        } else if (r.colour > 0) {
            white += sum, whiteArea += r.w * r.h;
        } else {
            black += sum, blackArea += r.w * r.h;
            if (g.Type < 100) white -= sum, whiteArea -= r.w * r.h;
        }
    }
    return int(white / whiteArea) - int(black / blackArea);
}

// The bounding size of a feature at scale 1.
inline void OracleExtent(const FaceCalcFeature &g, long *right, long *bottom) {
    long p[6];
    for (int i = 0; i < 6; ++i) p[i] = g.Size[i];
    *right = *bottom = 0;
    for (const ORect &r : OracleRects(g.Type, p)) {
        *right = std::max(*right, g.OriginX + r.l + r.w);
        *bottom = std::max(*bottom, g.OriginY + r.t + r.h);
    }
}

// A random feature of `code` inside the 24 x 24 window, every rectangle at
// least 1 x 1 and the white and black parts not empty.
inline FaceCalcFeature RandomFeature(int code, std::mt19937 &random) {
    for (;;) {
        FaceCalcFeature g{};
        g.Type = KUInt8(code);
        for (int i = 0; i < 6; ++i) g.Size[i] = KUInt8(1 + random() % 6);
        if (code >= 100)  // gaps may be 0
            for (int i = 2; i < 6; ++i) g.Size[i] = KUInt8(random() % 5);
        if (code < 100 && code != 50)
            for (int i = (code == 20 || code == 21) ? 3 : 4; i < 6; ++i) g.Size[i] = 0;
        g.OriginX = KUInt8(random() % 12);
        g.OriginY = KUInt8(random() % 12);
        long right = 0, bottom = 0;
        OracleExtent(g, &right, &bottom);
        if (right <= 24 && bottom <= 24) return g;
    }
}

inline FaceHiddenFeature HiddenFor(const FaceCalcFeature &g, KInt32 lower, KUInt32 range, KInt32 inside,
                                   KInt32 outside) {
    long p[6] = {};
    const int rects = int(OracleRects(g.Type, p).size());
    return FaceHiddenFeature{g.Type, KUInt16(4 * rects), lower, range, inside, outside};
}

}  // namespace facetest

#endif

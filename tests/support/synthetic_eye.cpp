// Synthetic near-infrared eye images; see synthetic_eye.hpp.
#include "synthetic_eye.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

namespace ktest {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;

// ---- deterministic random numbers ----------------------------------------

// splitmix32-style mixing, so that neighbouring seeds give unrelated streams.
std::uint32_t MixSeed(std::uint32_t a, std::uint32_t b) {
    // The unsigned arithmetic wraps modulo 2^32 by definition. The arguments are not
    // interchangeable: a is multiplied and b is only added, so swapping them gives another stream.
    // The steps below are each reversible, so for a fixed a, different values of b never collide.
    std::uint32_t z = a * 0x9E3779B9u + b + 0x7F4A7C15u;
    z = (z ^ (z >> 16)) * 0x85EBCA6Bu;
    z = (z ^ (z >> 13)) * 0xC2B2AE35u;
    return z ^ (z >> 16);
}

// Own conversions on top of std::mt19937 (whose sequence the standard fixes);
// the standard distributions are not specified bit for bit.
class Rng {
public:
    explicit Rng(std::uint32_t seed) : engine_(seed) {}

    // Uniform in [0, 1) with 53 random bits.
    double Uniform() {
        // Two engine outputs are used for each value. They are read in separate statements because
        // the order of calls inside one expression is not fixed, and swapping them would change
        // every image.
        const double hi = double(engine_() >> 5);  // 27 bits
        const double lo = double(engine_() >> 6);  // 26 bits
        // 67108864 is 2^26 and the divisor is 2^53, so the largest result is (2^53 - 1) / 2^53,
        // still below 1.
        return (hi * 67108864.0 + lo) / 9007199254740992.0;
    }
    double Uniform(double lo, double hi) { return lo + (hi - lo) * Uniform(); }
    // Integer in [lo, hi].
    int Int(int lo, int hi) { return lo + int(Uniform() * double(hi - lo + 1)); }
    bool Chance(double p) { return Uniform() < p; }
    double Sign() { return Uniform() < 0.5 ? -1.0 : 1.0; }
    // Standard normal (Box-Muller, both values used).
    double Normal() {
        // Only every second call draws from the engine. Calls to Uniform in between leave the
        // stored value untouched.
        if (hasSpare_) {
            hasSpare_ = false;
            return spare_;
        }
        // Uniform can return exactly 0, whose logarithm is minus infinity, so such a draw is
        // repeated.
        double u1 = Uniform();
        while (u1 <= 1e-300) u1 = Uniform();
        const double u2 = Uniform();
        const double m = std::sqrt(-2.0 * std::log(u1));
        spare_ = m * std::sin(kTwoPi * u2);
        hasSpare_ = true;
        return m * std::cos(kTwoPi * u2);
    }

private:
    std::mt19937 engine_;
    bool hasSpare_ = false;
    double spare_ = 0;
};

double Clamp(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }
// Turns a distance in pixels, negative inside, into a one-pixel soft edge: -0.5 gives 1, 0 gives
// 0.5 and 0.5 gives 0.
double Coverage(double signedDistance) { return Clamp(0.5 - signedDistance, 0.0, 1.0); }
double WrapAngle(double a) {
    // fmod keeps the sign of its argument, so a negative remainder is moved up by one turn: -0.5
    // becomes about 5.78. A tiny negative angle can round to a full turn, which Sample copes with
    // by wrapping its columns.
    a = std::fmod(a, kTwoPi);
    return a < 0 ? a + kTwoPi : a;
}

// ---- the eye itself -------------------------------------------------------

// Iris texture on a polar grid in the eye's own frame: rows rho = 0 (pupil
// boundary) .. 1 (outer boundary), columns phi = 0 .. 2 pi counter-clockwise.
class IrisTexture {
public:
    static constexpr int kRows = 48;
    static constexpr int kCols = 1024;

    // Starts at zero because the cells hold grey-level offsets, which the renderer adds to the
    // iris's base grey.
    IrisTexture() : grid_(std::size_t(kRows) * kCols, 0.0f) {}

    // Contributions add up, so features may overlap. The column may be any integer, but the row
    // must lie in 0 .. kRows - 1.
    void Add(int row, int col, double value) { grid_[std::size_t(row) * kCols + Wrap(col)] += float(value); }
    double Sample(double rho, double phi) const {
        // Positions inside the pupil or beyond the iris take the nearest edge row. The renderer
        // relies on this, because its soft edges sample slightly outside the ring.
        const double r = Clamp(rho, 0.0, 1.0) * (kRows - 1);
        const double c = WrapAngle(phi) / kTwoPi * kCols;
        // The cap keeps row r0 + 1 inside the grid. At rho = 1, r is 47, r0 is 46 and fr is 1,
        // which yields exactly the last row.
        const int r0 = std::min(int(r), kRows - 2);
        const int c0 = int(c);
        const double fr = r - r0, fc = c - c0;
        // Columns wrap, so the last column blends into column 0 and no seam shows at phi = 0.
        auto at = [&](int rr, int cc) { return double(grid_[std::size_t(rr) * kCols + Wrap(cc)]); };
        const double top = at(r0, c0) + (at(r0, c0 + 1) - at(r0, c0)) * fc;
        const double bottom = at(r0 + 1, c0) + (at(r0 + 1, c0 + 1) - at(r0 + 1, c0)) * fc;
        return top + (bottom - top) * fr;
    }
    static double RowRho(int row) { return double(row) / (kRows - 1); }
    static double ColPhi(int col) { return kTwoPi * col / kCols; }
    // The remainder of a negative number is negative in C++, hence the second step: -1 gives -1,
    // then 1023.
    static int Wrap(int col) { return ((col % kCols) + kCols) % kCols; }

private:
    std::vector<float> grid_;
};

// Holds what stays the same over all captures of one eye. Lengths are relative to the iris radius,
// so one model serves both frame sizes.
struct EyeModel {
    double irisScale = 1.0;       // iris radius relative to the frame's nominal size
    // Only the starting point for MakeEyeCapture, which varies it; the drawing uses the capture's
    // own ratio.
    double pupilRatio = 0.4;      // typical pupil / iris radius of this eye
    double pupilOffsetU = 0;      // pupil centre offset, iris radii, eye frame (u right, v down)
    double pupilOffsetV = 0;
    // Entry k belongs to harmonic k + 2 and is a fraction of the boundary's mean radius. All zeros
    // make a circle.
    double pupilCos[kEyeBoundaryHarmonics] = {};
    double pupilSin[kEyeBoundaryHarmonics] = {};
    double irisCos[kEyeBoundaryHarmonics] = {};
    double irisSin[kEyeBoundaryHarmonics] = {};
    double lidOffsetU = 0;        // eyelid centre offset, iris radii
    double lidOffsetV = 0;
    double pupilGrey = 25;
    double irisGrey = 110;
    double scleraGrey = 165;
    double skinGrey = 180;
    double skinWaves[4][4] = {};  // low-frequency skin shading: amplitude, fx, fy, phase
    IrisTexture texture;
};

void AddFibres(Rng &rng, IrisTexture &tex) {
    // The number of draws depends on this count, so a change here also alters the crypts, rings
    // and fine texture that follow on the same generator.
    const int count = rng.Int(180, 260);
    for (int f = 0; f < count; ++f) {
        const double phi0 = rng.Uniform(0, kTwoPi);
        const double rhoA = rng.Uniform(0.0, 0.6);
        const double rhoB = Clamp(rhoA + rng.Uniform(0.25, 0.8), 0.0, 1.0);
        const double width = rng.Uniform(0.004, 0.014);  // radians
        const double amp = rng.Sign() * rng.Uniform(6, 16);
        const double curl = rng.Uniform(-0.25, 0.25);  // radians over the whole ring
        // Reaches three widths to each side, where the profile has fallen to exp(-9), about
        // 0.0001. The widest fibre, 0.014, gives int(6.8) + 1 = 7 cells.
        const int halfCells = int(3.0 * width / kTwoPi * IrisTexture::kCols) + 1;
        for (int row = 0; row < IrisTexture::kRows; ++row) {
            const double rho = IrisTexture::RowRho(row);
            if (rho < rhoA || rho > rhoB) continue;
            // The ranges above keep rhoB - rhoA at 0.25 or more, so the lower bound only matters
            // if they are changed.
            const double t = (rho - rhoA) / std::max(1e-6, rhoB - rhoA);
            const double window = std::sin(kPi * t);  // fades in and out along the fibre
            const double phiC = phi0 + curl * rho;
            // floor rather than a plain cast, because a negative curl can take phiC below 0, where
            // a cast would round the wrong way.
            const int c0 = int(std::floor(phiC / kTwoPi * IrisTexture::kCols));
            for (int c = c0 - halfCells; c <= c0 + halfCells; ++c) {
                // The column is deliberately not wrapped here: the distance must run on across phi
                // = 0, and Add wraps the index afterwards.
                const double d = (IrisTexture::ColPhi(c) - phiC) / width;
                tex.Add(row, c, amp * window * std::exp(-d * d));
            }
        }
    }
}

void AddCrypts(Rng &rng, IrisTexture &tex) {
    const int count = rng.Int(12, 28);
    for (int k = 0; k < count; ++k) {
        const double rhoC = rng.Uniform(0.12, 0.85);
        const double phiC = rng.Uniform(0, kTwoPi);
        const double sRho = rng.Uniform(0.03, 0.09);
        const double sPhi = rng.Uniform(0.02, 0.08);
        // Negative, so crypts are always dark spots.
        const double amp = -rng.Uniform(15, 35);
        const int halfCells = int(3.0 * sPhi / kTwoPi * IrisTexture::kCols) + 1;
        const int cC = int(phiC / kTwoPi * IrisTexture::kCols);
        for (int row = 0; row < IrisTexture::kRows; ++row) {
            const double dr = (IrisTexture::RowRho(row) - rhoC) / sRho;
            // Beyond three standard deviations the spot is down to about 1 % of its depth and is
            // cut off.
            if (std::fabs(dr) > 3) continue;
            for (int c = cC - halfCells; c <= cC + halfCells; ++c) {
                const double dp = (IrisTexture::ColPhi(c) - phiC) / sPhi;
                tex.Add(row, c, amp * std::exp(-0.5 * (dr * dr + dp * dp)));
            }
        }
    }
}

void AddRings(Rng &rng, IrisTexture &tex) {
    // Collarette: a wavy bright ring between the pupillary and ciliary zones,
    // the pupillary zone a little lighter or darker than the rest.
    const double base = rng.Uniform(0.28, 0.4);
    // An offset for the whole zone inside the collarette, applied below to rows with rho under the
    // ring's local radius.
    const double zone = rng.Uniform(-8, 8);
    const double amp = rng.Uniform(10, 18);
    double waveAmp[3], waveFreq[3], wavePhase[3];
    for (int k = 0; k < 3; ++k) {
        waveAmp[k] = rng.Uniform(0.005, 0.025);
        // A whole number of waves per turn, so that the ring closes on itself at phi = 0.
        waveFreq[k] = rng.Int(4, 11);
        wavePhase[k] = rng.Uniform(0, kTwoPi);
    }
    for (int c = 0; c < IrisTexture::kCols; ++c) {
        const double phi = IrisTexture::ColPhi(c);
        // The three waves add up to 0.075 at most, so the ring stays between rho 0.205 and 0.475.
        double rc = base;
        for (int k = 0; k < 3; ++k) rc += waveAmp[k] * std::cos(waveFreq[k] * phi + wavePhase[k]);
        for (int row = 0; row < IrisTexture::kRows; ++row) {
            const double d = (IrisTexture::RowRho(row) - rc) / 0.035;
            tex.Add(row, c, amp * std::exp(-d * d) + (IrisTexture::RowRho(row) < rc ? zone : 0.0));
        }
    }
    // Contraction furrows: partial dark arcs in the outer zone.
    const int furrows = rng.Int(2, 4);
    for (int f = 0; f < furrows; ++f) {
        const double rho = rng.Uniform(0.55, 0.9);
        const double start = rng.Uniform(0, kTwoPi);
        const double extent = rng.Uniform(0.5, 2.2);
        const double depth = rng.Uniform(10, 18);
        for (int c = 0; c < IrisTexture::kCols; ++c) {
            // Angle past the arc's start, counter-clockwise. Wrapping lets an arc cross phi = 0:
            // with a start of 6.0, phi 0.1 lies about 0.38 along it.
            const double along = WrapAngle(IrisTexture::ColPhi(c) - start);
            if (along > extent) continue;
            // Zero at both ends of the arc, so that a furrow fades out instead of stopping
            // abruptly.
            const double window = std::sin(kPi * along / extent);
            for (int row = 0; row < IrisTexture::kRows; ++row) {
                // The furrow's width, 0.018, is a little less than the row spacing of 1/47 (about
                // 0.021), so a furrow marks only a few rows.
                const double d = (IrisTexture::RowRho(row) - rho) / 0.018;
                tex.Add(row, c, -depth * window * std::exp(-d * d));
            }
        }
    }
}

// Band-limited fine texture: a sum of random plane waves in (rho, phi).
void AddFineTexture(Rng &rng, IrisTexture &tex) {
    constexpr int kWaves = 60;
    std::vector<double> cosCol(IrisTexture::kCols), sinCol(IrisTexture::kCols);
    for (int w = 0; w < kWaves; ++w) {
        // Must be whole for the wave to meet itself at phi = 0. Even 80 cycles leave almost 13
        // columns per cycle.
        const int n = rng.Int(8, 80);  // cycles per turn
        // Up to 6 cycles from the pupil to the outer boundary, or about 8 rows per cycle at the
        // finest.
        const double m = rng.Uniform(0, 6) * kTwoPi;
        const double phase = rng.Uniform(0, kTwoPi);
        const double amp = rng.Uniform(1.5, 3.5);
        for (int c = 0; c < IrisTexture::kCols; ++c) {
            // Tabulated once per wave, so the loop over the grid needs no trigonometric call per
            // cell.
            cosCol[c] = std::cos(n * IrisTexture::ColPhi(c));
            sinCol[c] = std::sin(n * IrisTexture::ColPhi(c));
        }
        for (int row = 0; row < IrisTexture::kRows; ++row) {
            const double b = m * IrisTexture::RowRho(row) + phase;
            const double cb = std::cos(b), sb = std::sin(b);
            // This is amp * cos(n * phi + b), expanded by the angle-addition formula into the
            // column tables and the row's own cosine and sine.
            for (int c = 0; c < IrisTexture::kCols; ++c) tex.Add(row, c, amp * (cosCol[c] * cb - sinCol[c] * sb));
        }
    }
}

// The eye's shape and grey levels (everything but the texture).
void DrawEyeShape(std::uint32_t eyeSeed, EyeModel &eye) {
    // The shape has a stream separate from the texture's. MakeEyeCapture can therefore redraw the
    // shape alone and get the same pupil ratio as the full model.
    Rng rng(MixSeed(eyeSeed, 0xE1E));
    eye.irisScale = rng.Uniform(0.92, 1.08);
    eye.pupilRatio = rng.Uniform(0.32, 0.45);
    // When the chance fails, the offsets keep their zeros and the pupil is concentric. Fewer
    // numbers are then drawn, which shifts the later ones but stays repeatable for the seed.
    if (rng.Chance(0.6)) {  // not concentric: pupil offset, mostly nasal and down
        eye.pupilOffsetU = rng.Uniform(-0.07, 0.07);
        eye.pupilOffsetV = rng.Uniform(-0.02, 0.06);
    }
    if (rng.Chance(0.5)) {  // not circular
        for (int k = 0; k < kEyeBoundaryHarmonics; ++k) {
            // Harmonics above the second get about a third of the range, so the deviation is
            // mostly oval.
            const double scale = k == 0 ? 1.0 : 0.35;
            eye.irisCos[k] = rng.Uniform(-0.025, 0.025) * scale;
            eye.irisSin[k] = rng.Uniform(-0.025, 0.025) * scale;
            eye.pupilCos[k] = rng.Uniform(-0.035, 0.035) * scale;
            eye.pupilSin[k] = rng.Uniform(-0.035, 0.035) * scale;
        }
    }
    eye.lidOffsetU = rng.Uniform(-0.15, 0.15);
    eye.lidOffsetV = rng.Uniform(-0.05, 0.1);
    eye.pupilGrey = rng.Uniform(18, 38);
    eye.irisGrey = rng.Uniform(90, 130);
    eye.scleraGrey = rng.Uniform(150, 178);
    eye.skinGrey = rng.Uniform(165, 190);
    for (auto &wave : eye.skinWaves) {
        wave[0] = rng.Uniform(2, 7);
        // Radians per pixel: at 0.02 one wave takes about 314 pixels along the axis, so the
        // shading stays gentle.
        wave[1] = rng.Uniform(-0.02, 0.02);
        wave[2] = rng.Uniform(-0.02, 0.02);
        wave[3] = rng.Uniform(0, kTwoPi);
    }
}

EyeModel MakeEyeModel(std::uint32_t eyeSeed) {
    EyeModel eye;
    DrawEyeShape(eyeSeed, eye);
    // One generator feeds all four steps below. Their sums could be added in any order, but
    // reordering the calls would hand each step other random numbers and change every eye.
    Rng rng(MixSeed(eyeSeed, 0x7E7));
    AddFibres(rng, eye.texture);
    AddCrypts(rng, eye.texture);
    AddRings(rng, eye.texture);
    AddFineTexture(rng, eye.texture);
    return eye;
}

// The small frame is a tighter crop, not a half-size copy: its width halves from 640 to 320 while
// the iris only shrinks from 110 to 88.
double NominalIrisRadius(EyeFrame frame) { return frame == EyeFrame::Large ? 110.0 : 88.0; }

// Image-frame coefficients of a shape given in the eye frame, after rotating
// the eye by `rotation`: r(theta) = r_eye(theta - rotation).
void RotateShape(const double *cosEye, const double *sinEye, double rotation, EyeBoundary &b) {
    for (int k = 0; k < kEyeBoundaryHarmonics; ++k) {
        // A rotation turns harmonic n through n times the angle. At 90 degrees harmonic 2 turns by
        // 180 and changes sign, so a wide shape becomes a tall one. Centre and radius are left to
        // the caller.
        const double n = k + 2;
        const double c = std::cos(n * rotation), s = std::sin(n * rotation);
        b.cosK[k] = cosEye[k] * c - sinEye[k] * s;
        b.sinK[k] = cosEye[k] * s + sinEye[k] * c;
    }
}

// Eye frame (u right, v down, rotated by `rotation` counter-clockwise as seen)
// to image offsets, and back.
void EyeToImage(double u, double v, double rotation, double *dx, double *dy) {
    // With a rotation of 90 degrees, (1, 0) becomes (0, -1): upwards, since image y grows
    // downwards.
    const double c = std::cos(rotation), s = std::sin(rotation);
    *dx = u * c + v * s;
    *dy = -u * s + v * c;
}
void ImageToEye(double dx, double dy, double rotation, double *u, double *v) {
    // The exact inverse of EyeToImage: at 90 degrees (0, -1) goes back to (1, 0).
    const double c = std::cos(rotation), s = std::sin(rotation);
    *u = dx * c - dy * s;
    *v = dx * s + dy * c;
}

// Shape factor sum for unit direction (c, s) = (cos theta, sin theta):
// harmonics 2, 3, 4 by the angle-addition recurrences.
double ShapeFactor(const double *cosK, const double *sinK, double c, double s) {
    // Double-angle formulas. (c, s) must have length 1, otherwise each harmonic would be scaled by
    // a power of that length.
    double cn = c * c - s * s, sn = 2 * c * s;  // n = 2
    double sum = 0;
    for (int k = 0; k < kEyeBoundaryHarmonics; ++k) {
        sum += cosK[k] * cn + sinK[k] * sn;
        // Both next values are computed before either is stored, since each needs the old cn and
        // sn.
        const double cNext = cn * c - sn * s;
        const double sNext = sn * c + cn * s;
        cn = cNext;
        sn = sNext;
    }
    return sum;
}

// ---- drawing helpers -------------------------------------------------------

class FloatImage {
public:
    FloatImage(int w, int h, double value = 0) : w_(w), h_(h), v_(std::size_t(w) * h, value) {}
    // No range check: callers clip or clamp x and y first.
    double &At(int x, int y) { return v_[std::size_t(y) * w_ + x]; }
    double At(int x, int y) const { return v_[std::size_t(y) * w_ + x]; }
    int Width() const { return w_; }
    int Height() const { return h_; }

private:
    int w_, h_;
    std::vector<double> v_;
};

void GaussianBlur(FloatImage &img, double sigma) {
    // Also keeps a zero sigma away from the division below. At 0.05 the neighbours' weight would
    // be exp(-200), so nothing is lost.
    if (sigma <= 0.05) return;
    // Three standard deviations: a sigma of 1.8 gives r = 6, a kernel of 13 weights.
    const int r = int(std::ceil(3 * sigma));
    std::vector<double> k(2 * r + 1);
    double sum = 0;
    for (int i = -r; i <= r; ++i) sum += k[i + r] = std::exp(-0.5 * i * i / (sigma * sigma));
    // Weights that sum to 1 leave a flat area's grey unchanged.
    for (double &v : k) v /= sum;
    const int w = img.Width(), h = img.Height();
    // The Gaussian separates into a pass along rows and one along columns. The first needs its own
    // target, because working in place would read pixels already blurred.
    FloatImage tmp(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double acc = 0;
            // Beyond the border the edge pixel is repeated, so the image does not darken there.
            for (int i = -r; i <= r; ++i) acc += k[i + r] * img.At(std::clamp(x + i, 0, w - 1), y);
            tmp.At(x, y) = acc;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double acc = 0;
            for (int i = -r; i <= r; ++i) acc += k[i + r] * tmp.At(x, std::clamp(y + i, 0, h - 1));
            img.At(x, y) = acc;
        }
}

// Draws one eyelash, a quadratic Bezier curve of the given thickness, into an
// alpha map (maximum of the coverages).
void DrawLash(FloatImage &alpha, double x0, double y0, double x1, double y1, double x2, double y2,
              double thickness) {
    const double length = std::hypot(x1 - x0, y1 - y0) + std::hypot(x2 - x1, y2 - y1);
    // The control polygon is never shorter than the curve, so three steps per pixel of it set the
    // stamps closely enough to join. The minimum of 2 also avoids dividing by zero.
    const int steps = std::max(2, int(length * 3));
    // Covers the thickest part of the lash plus its soft edge, which ends half a pixel beyond the
    // half thickness.
    const double reach = thickness * 0.5 + 1.0;
    for (int i = 0; i <= steps; ++i) {
        const double t = double(i) / steps;
        const double a = (1 - t) * (1 - t), b = 2 * (1 - t) * t, c = t * t;
        const double px = a * x0 + b * x1 + c * x2;
        const double py = a * y0 + b * y1 + c * y2;
        const double half = thickness * 0.5 * (1.0 - 0.6 * t);  // tapers towards the tip
        for (int y = int(std::floor(py - reach)); y <= int(std::ceil(py + reach)); ++y) {
            // Lashes may run out of the frame, and the part outside is dropped.
            if (y < 0 || y >= alpha.Height()) continue;
            for (int x = int(std::floor(px - reach)); x <= int(std::ceil(px + reach)); ++x) {
                if (x < 0 || x >= alpha.Width()) continue;
                const double cover = Clamp(half + 0.5 - std::hypot(x - px, y - py), 0.0, 1.0);
                // The maximum, not the sum: neighbouring stamps and crossing lashes overlap
                // heavily and would otherwise lose their soft edges.
                alpha.At(x, y) = std::max(alpha.At(x, y), cover);
            }
        }
    }
}

}  // namespace

// ---- EyeBoundary / EyeLids ------------------------------------------------

double EyeBoundary::RadiusAt(double theta) const {
    return radius * (1.0 + ShapeFactor(cosK, sinK, std::cos(theta), std::sin(theta)));
}

void EyeBoundary::PointAt(double theta, double *x, double *y) const {
    // Theta runs counter-clockwise as seen, so y is subtracted below to suit an image whose y
    // grows downwards.
    const double r = RadiusAt(theta);
    *x = cx + r * std::cos(theta);
    *y = cy - r * std::sin(theta);
}

bool EyeBoundary::IsCircle() const {
    // Comparing with exact zero works because an undistorted eye never has its coefficients set,
    // and rotating zeros gives zeros.
    for (int k = 0; k < kEyeBoundaryHarmonics; ++k)
        if (cosK[k] != 0 || sinK[k] != 0) return false;
    return true;
}

double EyeBoundary::SignedDistance(double x, double y) const {
    const double dx = x - cx, dy = cy - y;
    const double d = std::hypot(dx, dy);
    // The centre has no direction to evaluate the shape in, so the mean radius stands for the
    // depth.
    if (d < 1e-9) return -radius;
    // Measured along the ray from the centre, not perpendicular to the boundary. That is exact for
    // a circle and close for the few per cent of deviation used here.
    return d - radius * (1.0 + ShapeFactor(cosK, sinK, dx / d, dy / d));
}

double EyeLids::SignedDistance(double x, double y) const {
    double u, v;
    // In the eye's frame the lids are two parabolas, v = -upperHeight * (1 - q^2) and v =
    // lowerHeight * (1 - q^2), which meet at the corners q = -1 and q = 1.
    ImageToEye(x - cx, y - cy, rotation, &u, &v);
    const double q = u / halfWidth;
    const double shape = 1.0 - q * q;
    const double slope = 2.0 * q / halfWidth;
    // The vertical gap divided by the length of the slope vector approximates the perpendicular
    // distance. With upperHeight 80, the point u = 0, v = -90 lies 10 outside.
    const double upper = (-upperHeight * shape - v) / std::sqrt(1.0 + upperHeight * upperHeight * slope * slope);
    const double lower = (v - lowerHeight * shape) / std::sqrt(1.0 + lowerHeight * lowerHeight * slope * slope);
    // The opening is where all three limits hold, so the largest value decides and is negative
    // only inside.
    return std::max({upper, lower, std::fabs(u) - halfWidth});
}

// ---- captures -------------------------------------------------------------

void EyeFrameSize(EyeFrame frame, std::uint32_t *width, std::uint32_t *height) {
    *width = frame == EyeFrame::Large ? 640 : 320;
    *height = frame == EyeFrame::Large ? 480 : 280;
}

EyeCapture MakeEyeCapture(std::uint32_t eyeSeed, std::uint32_t captureIndex, EyeFrame frame) {
    EyeModel eyeShape;
    DrawEyeShape(eyeSeed, eyeShape);
    // A stream of its own per eye and capture index. The frame takes no part in the draws, so both
    // sizes get the same pose, with the offsets halved for the small one.
    Rng rng(MixSeed(MixSeed(eyeSeed, 0xCA97), captureIndex));
    EyeCapture c;
    c.frame = frame;
    const double scale = frame == EyeFrame::Large ? 1.0 : 0.5;
    c.rotation = rng.Uniform(-12, 12) * kPi / 180.0;
    // The base ratio is 0.32 to 0.45, so the variation alone could reach 0.22; the lower limit
    // raises that to 0.28.
    c.pupilRatio = Clamp(eyeShape.pupilRatio + rng.Uniform(-0.1, 0.1), 0.28, 0.55);
    c.offsetX = rng.Uniform(-40, 40) * scale;
    c.offsetY = rng.Uniform(-25, 25) * scale;
    c.blurSigma = rng.Uniform(0.5, 1.8);
    c.noiseSigma = rng.Uniform(1.5, 4.0);
    // In iris radii: below 1 the upper lid can hide the top of the iris.
    c.upperLid = rng.Uniform(0.6, 1.1);
    c.lowerLid = rng.Uniform(0.8, 1.15);
    c.lashCount = rng.Int(15, 70);
    c.reflectionCount = rng.Int(1, 3);
    c.extraStride = 0;
    // Seeds the lashes, reflections and noise in RenderSyntheticEye. A caller may change other
    // fields of the capture and keep this seed.
    c.seed = MixSeed(eyeSeed ^ 0x51u, captureIndex);
    return c;
}

SyntheticEye MakeSyntheticEye(std::uint32_t eyeSeed, std::uint32_t captureIndex, EyeFrame frame) {
    return RenderSyntheticEye(eyeSeed, MakeEyeCapture(eyeSeed, captureIndex, frame));
}

namespace {

// The geometry of a capture of `eye`, without its reflections.
EyeTruth CaptureTruth(const EyeModel &eye, const EyeCapture &capture) {
    // Rendering and SyntheticEyeGeometry both take their geometry from here, so the reported truth
    // cannot drift from what is drawn.
    std::uint32_t width, height;
    EyeFrameSize(capture.frame, &width, &height);
    const int w = int(width), h = int(height);
    const double irisRadius = NominalIrisRadius(capture.frame) * eye.irisScale;
    const double rot = capture.rotation;

    EyeTruth truth;
    truth.rotation = rot;
    truth.iris.cx = w * 0.5 + capture.offsetX;
    truth.iris.cy = h * 0.5 + capture.offsetY;
    truth.iris.radius = irisRadius;
    RotateShape(eye.irisCos, eye.irisSin, rot, truth.iris);
    double dx, dy;
    // The offsets are fixed in the eye's frame, so they are rotated along with the eye before
    // being added to the iris centre.
    EyeToImage(eye.pupilOffsetU * irisRadius, eye.pupilOffsetV * irisRadius, rot, &dx, &dy);
    truth.pupil.cx = truth.iris.cx + dx;
    truth.pupil.cy = truth.iris.cy + dy;
    truth.pupil.radius = irisRadius * capture.pupilRatio;
    RotateShape(eye.pupilCos, eye.pupilSin, rot, truth.pupil);
    EyeToImage(eye.lidOffsetU * irisRadius, eye.lidOffsetV * irisRadius, rot, &dx, &dy);
    truth.lids.cx = truth.iris.cx + dx;
    truth.lids.cy = truth.iris.cy + dy;
    // At a nominal small-frame radius of 88 the opening is about 422 pixels wide, more than the
    // frame's 320, so its corners can fall outside.
    truth.lids.halfWidth = 2.4 * irisRadius;
    truth.lids.upperHeight = capture.upperLid * irisRadius;
    truth.lids.lowerHeight = capture.lowerLid * irisRadius;
    truth.lids.rotation = rot;
    truth.lashCount = capture.lashCount;
    truth.blurSigma = capture.blurSigma;
    truth.noiseSigma = capture.noiseSigma;
    return truth;
}

}  // namespace

EyeTruth SyntheticEyeGeometry(std::uint32_t eyeSeed, const EyeCapture &capture) {
    // The list of reflections stays empty, because their positions are only drawn while rendering.
    return CaptureTruth(MakeEyeModel(eyeSeed), capture);
}

SyntheticEye RenderSyntheticEye(std::uint32_t eyeSeed, const EyeCapture &capture) {
    const EyeModel eye = MakeEyeModel(eyeSeed);
    // Lashes, their grey, reflections and noise draw from this stream in that order. Changing the
    // lash count therefore also moves the reflections and alters the noise.
    Rng rng(MixSeed(capture.seed, 0x5EED));

    SyntheticEye out;
    EyeFrameSize(capture.frame, &out.width, &out.height);
    out.stride = out.width + capture.extraStride;
    const int w = int(out.width), h = int(out.height);
    const double irisRadius = NominalIrisRadius(capture.frame) * eye.irisScale;
    const double rot = capture.rotation;

    // Truth.
    EyeTruth &truth = out.truth;
    truth = CaptureTruth(eye, capture);

    const EyeBoundary &pupil = truth.pupil;
    const EyeBoundary &iris = truth.iris;
    const EyeLids &lids = truth.lids;
    // Offset of the pupil centre from the iris centre in image axes, y downwards; the ray
    // computation below flips gy.
    const double gx = pupil.cx - iris.cx, gy = pupil.cy - iris.cy;

    FloatImage img(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Skin with gentle shading.
            double skin = eye.skinGrey;
            // The waves use image coordinates, so the skin shading does not turn with the eye.
            for (const auto &wave : eye.skinWaves) skin += wave[0] * std::cos(wave[1] * x + wave[2] * y + wave[3]);

            const double lidDistance = lids.SignedDistance(x, y);
            const double open = Coverage(lidDistance);
            double value = skin;
            if (lidDistance > 0) value -= 35.0 * std::exp(-lidDistance / 3.0);  // lid margin
            // Pixels wholly covered by skin skip the costly eyeball computation.
            if (open > 0) {
                double u, v;
                ImageToEye(x - lids.cx, y - lids.cy, rot, &u, &v);
                // Sclera, darker towards the corners.
                double content = eye.scleraGrey - 25.0 * std::pow(std::fabs(u) / lids.halfWidth, 2.0);
                const double irisCover = Coverage(iris.SignedDistance(x, y));
                if (irisCover > 0) {
                    // Rubber-sheet texture coordinates along the ray from the pupil centre.
                    const double px = x - pupil.cx, py = pupil.cy - y;
                    const double dp = std::hypot(px, py);
                    // An arbitrary direction for a pixel exactly on the pupil centre, where the
                    // division would fail.
                    double ux = 1, uy = 0;
                    if (dp > 1e-9) {
                        ux = px / dp;
                        uy = py / dp;
                    }
                    const double rp = pupil.radius * (1.0 + ShapeFactor(pupil.cosK, pupil.sinK, ux, uy));
                    // Distance from the pupil centre to the iris boundary along this ray
                    // (offset g in the y-up frame), refined once for the iris shape.
                    const double gu = gx * ux + (-gy) * uy;
                    const double g2 = gx * gx + gy * gy;
                    double ri = iris.radius;
                    // Solves |g + t * dir| = ri for the positive t. With g = (5, 0), a ray to the
                    // right and ri = 100, gu is 5 and t is 95: the iris edge is nearer on the side
                    // the pupil is shifted to.
                    double t = -gu + std::sqrt(std::max(0.0, gu * gu - g2 + ri * ri));
                    const double qx = gx + t * ux, qy = -gy + t * uy;
                    const double qd = std::hypot(qx, qy);
                    // The first hit tells in which direction from the iris centre the ray leaves,
                    // and the boundary's radius there replaces the mean one for the second
                    // solution.
                    if (qd > 1e-9) ri = iris.radius * (1.0 + ShapeFactor(iris.cosK, iris.sinK, qx / qd, qy / qd));
                    t = -gu + std::sqrt(std::max(0.0, gu * gu - g2 + ri * ri));
                    // Rho is 0 at the pupil's edge and 1 at the iris's edge, whatever the
                    // dilation, so the texture stretches with the pupil. The minimum of 1 pixel
                    // guards the division where the two edges come close.
                    const double rho = (dp - rp) / std::max(1.0, t - rp);
                    // Subtracting the rotation returns to the eye's own frame, so the texture
                    // turns with the eye. Sample wraps negative angles.
                    const double phi = std::atan2(uy, ux) - rot;
                    double irisValue = eye.irisGrey + 18.0 * (rho - 0.5) + eye.texture.Sample(rho, phi);
                    if (rho > 0.85) irisValue -= 18.0 * (rho - 0.85) / 0.15;  // limbus
                    if (rho < 0.06) irisValue -= 12.0 * (0.06 - rho) / 0.06;  // pupillary ruff
                    // Blending by coverage gives soft edges. The order matters: the iris goes over
                    // the sclera, then the pupil over the iris.
                    content += (irisValue - content) * irisCover;
                    const double pupilCover = Coverage(pupil.SignedDistance(x, y));
                    content += (eye.pupilGrey + 4.0 * (dp / pupil.radius) - content) * pupilCover;
                }
                // Shadow of the upper lid on the eyeball.
                const double q = u / lids.halfWidth;
                const double below = v + lids.upperHeight * (1.0 - q * q);
                // The shadow fades over 8 % of the iris radius, about 9 pixels at a radius of 110.
                if (below > 0) content -= 22.0 * std::exp(-below / (0.08 * irisRadius));
                value += (content - value) * open;
            }
            // Kept unrounded and unclamped until the end, so that blur and noise work on full
            // precision.
            img.At(x, y) = value;
        }
    }

    // Eyelashes from the upper lid, hanging down and outwards.
    FloatImage lashAlpha(w, h);
    for (int i = 0; i < capture.lashCount; ++i) {
        const double q = rng.Uniform(-0.85, 0.85);
        const double u0 = q * lids.halfWidth;
        // The root lies on the upper lid's parabola, the same curve that EyeLids::SignedDistance
        // uses.
        const double v0 = -lids.upperHeight * (1.0 - q * q);
        const double length = rng.Uniform(0.15, 0.5) * irisRadius;
        // Grows with the distance from the middle, so that lashes fan outwards on both sides.
        const double tilt = q * 0.9 + rng.Uniform(-0.3, 0.3);
        const double bend = rng.Uniform(0.1, 0.5);
        double x0, y0, x1, y1, x2, y2;
        // Starts 2 pixels above the edge, so that the root sits in the skin without a gap.
        EyeToImage(u0, v0 - 2.0, rot, &x0, &y0);
        EyeToImage(u0 + length * tilt * 0.4, v0 + length * 0.6, rot, &x1, &y1);
        EyeToImage(u0 + length * (tilt + bend * (q < 0 ? -1 : 1)), v0 + length * 0.95, rot, &x2, &y2);
        DrawLash(lashAlpha, lids.cx + x0, lids.cy + y0, lids.cx + x1, lids.cy + y1, lids.cx + x2, lids.cy + y2,
                 rng.Uniform(1.0, 2.2) * irisRadius / 110.0);
    }
    const double lashGrey = rng.Uniform(25, 55);
    // Blended once from the finished map, so crossing lashes do not darken a pixel twice.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.At(x, y) += (lashGrey - img.At(x, y)) * lashAlpha.At(x, y);

    // Specular reflections of the illuminators: far above the sensor's range,
    // so that they stay saturated after the blur.
    for (int i = 0; i < capture.reflectionCount; ++i) {
        EyeReflection r;
        const double angle = rng.Uniform(0, kTwoPi);
        // The first reflection is centred well within the pupil; later ones may fall on the iris.
        // Either branch draws exactly one number.
        const double reach = i == 0 ? rng.Uniform(0.0, 0.6) * pupil.radius : rng.Uniform(0.3, 1.3) * pupil.radius;
        r.x = pupil.cx + reach * std::cos(angle);
        r.y = pupil.cy - reach * std::sin(angle);
        r.radius = rng.Uniform(2.5, 6.5) * irisRadius / 110.0;
        truth.reflections.push_back(r);
        // The box leaves a margin for the soft edge and is clipped to the frame.
        for (int y = std::max(0, int(r.y - r.radius - 2)); y <= std::min(h - 1, int(r.y + r.radius + 2)); ++y)
            for (int x = std::max(0, int(r.x - r.radius - 2)); x <= std::min(w - 1, int(r.x + r.radius + 2)); ++x) {
                const double cover = Coverage(std::hypot(x - r.x, y - r.y) - r.radius);
                // At half cover over a grey of 30 this gives 315, still above the 8-bit maximum of
                // 255.
                img.At(x, y) += (600.0 - img.At(x, y)) * cover;
            }
    }

    // Before the noise, which would otherwise be smoothed as well and no longer be independent
    // from pixel to pixel.
    GaussianBlur(img, capture.blurSigma);

    // Bytes between the width and the stride stay 0.
    out.pixels.assign(std::size_t(out.stride) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double v = img.At(x, y) + capture.noiseSigma * rng.Normal();
            // Rounds to nearest and clamps before the cast, since converting an out-of-range
            // double to an 8-bit integer is undefined.
            out.pixels[std::size_t(y) * out.stride + x] = std::uint8_t(Clamp(std::floor(v + 0.5), 0.0, 255.0));
        }
    // A negative value turns this off. Done last, so the open pupil gets one exact grey, with
    // noise, lashes and reflections inside it overwritten.
    if (capture.flatPupilGrey >= 0) {
        const std::uint8_t grey = std::uint8_t(std::min(capture.flatPupilGrey, 255));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (pupil.SignedDistance(x, y) < 0 && lids.IsOpen(x, y))
                    out.pixels[std::size_t(y) * out.stride + x] = grey;
    }
    return out;
}

SyntheticEye HalveSyntheticEye(const SyntheticEye &eye) {
    SyntheticEye out;
    // An odd last column or row is dropped.
    out.width = eye.width / 2;
    out.height = eye.height / 2;
    out.stride = out.width;
    out.pixels.assign(std::size_t(out.stride) * out.height, 0);
    for (std::uint32_t y = 0; y < out.height; ++y)
        for (std::uint32_t x = 0; x < out.width; ++x) {
            const unsigned sum = eye.At(2 * x, 2 * y) + eye.At(2 * x + 1, 2 * y) + eye.At(2 * x, 2 * y + 1) +
                                 eye.At(2 * x + 1, 2 * y + 1);
            // Adding 2 rounds to nearest: a sum of 42 gives 11, not 10.
            out.pixels[std::size_t(y) * out.stride + x] = std::uint8_t((sum + 2) / 4);
        }
    // Reduced pixel x covers source pixels 2x and 2x + 1, centred on 2x + 0.5.
    auto toHalf = [](double v) { return (v - 0.5) * 0.5; };
    // Angles, counts and harmonic coefficients are independent of scale and are kept; the lengths
    // and positions are converted below.
    out.truth = eye.truth;
    for (EyeBoundary *b : {&out.truth.pupil, &out.truth.iris}) {
        // Centres need the half-pixel shift as well as the scale: 100.5, midway between source
        // pixels 100 and 101, becomes 50.
        b->cx = toHalf(b->cx);
        b->cy = toHalf(b->cy);
        b->radius *= 0.5;
    }
    out.truth.lids.cx = toHalf(out.truth.lids.cx);
    out.truth.lids.cy = toHalf(out.truth.lids.cy);
    out.truth.lids.halfWidth *= 0.5;
    out.truth.lids.upperHeight *= 0.5;
    out.truth.lids.lowerHeight *= 0.5;
    for (auto &r : out.truth.reflections) {
        r.x = toHalf(r.x);
        r.y = toHalf(r.y);
        r.radius *= 0.5;
    }
    out.truth.blurSigma *= 0.5;
    // The mean of four independent noise values has half their standard deviation.
    out.truth.noiseSigma *= 0.5;
    return out;
}

bool WritePgm(const std::string &path, const std::uint8_t *pixels, std::uint32_t width, std::uint32_t height,
              std::uint32_t stride) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // Binary greyscale with a maximum of 255, so each pixel is one byte.
    bool ok = std::fprintf(f, "P5\n%u %u\n255\n", width, height) > 0;
    // Writes row by row to leave out the stride's padding, and stops at the first short write.
    for (std::uint32_t y = 0; ok && y < height; ++y)
        ok = std::fwrite(pixels + std::size_t(y) * stride, 1, width, f) == width;
    // fclose comes first in the expression, so the file is closed even after a failed write. Its
    // result counts because buffered data may only fail to be written here.
    return std::fclose(f) == 0 && ok;
}

}  // namespace ktest

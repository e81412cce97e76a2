// Iris contour fitting; see IrisFit.hpp.
#include "IrisFit.hpp"

#include "IrisEdgeMap.hpp"
#include "IrisEnergyRows.hpp"
#include "IrisEngine.hpp"
#include "IrisImageHolder.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#endif


namespace Vantor::Internal::Iris {

namespace {
// The widest lanes the fit's sample terms may use (see IrisFitLanes).
int fitLanes = 8;
}  // namespace

int IrisFitLanes(int lanes) {
    if (lanes == 1 || lanes == 4 || lanes == 8) fitLanes = lanes;
    return fitLanes;
}

namespace {

constexpr int kSamples = kIrisSampleCount;
constexpr int kHarmonics = kIrisContourHarmonics;

// ---- small helpers ----------------------------------------------------------------

int KernelRadius(float sigma) { return int(double(3.0f * sigma) + 0.5); }

// The normalised kernel k(i) = exp(-i^2 / sigma^2), i = -n..n.
KResult MakeKernel(float sigma, int n, IrisBuffer<float> &kernel) {
    if (KResult r = kernel.Allocate(std::size_t(2 * n + 1)); K_FAILED(r)) return r;
    if (n == 0) {
        kernel[0] = 1.0f;
        return 0;
    }
    const double s2 = double(sigma) * double(sigma);
    float sum = 0.0f;
    for (int i = -n; i <= n; ++i) {
        kernel[std::size_t(i + n)] = float(std::exp(-double(i) * double(i) / s2));
        sum += kernel[std::size_t(i + n)];
    }
    for (int i = 0; i <= 2 * n; ++i) kernel[std::size_t(i)] /= sum;
    return 0;
}

// Repeated box means from `source`, alternating between the scratch map and
// the destination so that the last pass ends in the destination.
KResult BoxPasses(const float *source, float *destination, KUInt32 w, KUInt32 h, int radius, int passes) {
    std::size_t count;
    if (!IrisMapCount(w, h, &count)) return IrisPassOn(IrisRecordCode(KE_Overflow));
    IrisBuffer<float> scratch;
    if (KResult r = scratch.Allocate(count); K_FAILED(r)) return r;
    const float *from = source;
    for (int pass = 0; pass < passes; ++pass) {
        // Odd passes counted from the last one write the destination.
        float *to = (passes - pass) % 2 == 1 ? destination : scratch.Get();
        if (KResult r = IrisBoxMean(w, h, from, to, radius); K_FAILED(r)) return IrisPassOn(r);
        from = to;
    }
    return 0;
}

// Convolution of a float map with the outer product of a 1-D kernel: border
// pixels take the weighted mean over the window clipped to the map, the
// others are computed separably (rows into a scratch map, then columns).
KResult ConvolveMap(const float *source, float *destination, KUInt32 width, KUInt32 height, const float *kernel,
                    int length) {
    std::size_t count;
    if (!IrisMapCount(width, height, &count)) return IrisPassOn(IrisRecordCode(KE_Overflow));
    const long half = length / 2, w = long(width), h = long(height);
    auto at = [&](long x, long y) { return source[std::size_t(y) * width + std::size_t(x)]; };
    for (long y = 0; y < h; ++y) {
        for (long x = 0; x < w; ++x) {
            const bool border = x < half || x >= w - half || y < half || y >= h - half;
            if (!border) {
                x = w - half - 1;
                continue;
            }
            // The taps inside the map, in order.
            const long i0 = std::max(-half, -y), i1 = std::min(half, h - 1 - y);
            const long j0 = std::max(-half, -x), j1 = std::min(half, w - 1 - x);
            if (j0 == -half && x + half < w) {
                // A border row away from its ends: eight pixels at a time
                // where the processor allows, all with this one's weights.
                float weights = 0.0f;
                for (long i = i0; i <= i1; ++i)
                    for (long j = -half; j <= half; ++j) weights += kernel[i + half] * kernel[j + half];
                const long done = IrisClippedRowFloats(destination + std::size_t(y) * width,
                                                       source + std::size_t(y + i0) * width, std::ptrdiff_t(width),
                                                       kernel, half, i0, i1, weights, x, w - half);
                if (done > x) {
                    x = done - 1;
                    continue;
                }
            }
            float sum = 0.0f, weights = 0.0f;
            for (long i = i0; i <= i1; ++i) {
                for (long j = j0; j <= j1; ++j) {
                    const float weight = kernel[i + half] * kernel[j + half];
                    sum += weight * at(x + j, y + i);
                    weights += weight;
                }
            }
            destination[std::size_t(y) * width + std::size_t(x)] = sum / weights;
        }
    }
    if (w - half <= half || h - half <= half) return 0;
    // Each output's sum starts at 0 and takes the taps in order; the taps
    // run in the outer loop so that neighbouring outputs are summed side by
    // side. Only the scratch map's interior columns are written and read.
    IrisBuffer<float> scratch;
    if (KResult r = scratch.Allocate(count); K_FAILED(r)) return r;
    const long inner = w - 2 * half;  // interior columns
    for (long y = 0; y < h; ++y) {
        IrisWeightedRow(scratch.Get() + std::size_t(y) * width + std::size_t(half), source + std::size_t(y) * width, 1,
                        kernel, length, std::size_t(inner));
    }
    for (long y = half; y < h - half; ++y) {
        IrisWeightedRow(destination + std::size_t(y) * width + std::size_t(half),
                        scratch.Get() + std::size_t(y - half) * width + std::size_t(half), std::ptrdiff_t(width), kernel,
                        length, std::size_t(inner));
    }
    return 0;
}

// A bilinear sampling position: the cell (ix, iy) .. (ix + 1, iy + 1), which
// lies inside the map, as an index, and the fractions within it. Positions
// one pixel to either side share the fractions (index +- 1, +- width).
struct Cell {
    std::ptrdiff_t Index;
    float Fx, Fy;
};

inline Cell CellAt(KUInt32 w, float x, float y) {
    const int ix = int(x), iy = int(y);
    return Cell{std::ptrdiff_t(iy) * std::ptrdiff_t(w) + ix, x - float(ix), y - float(iy)};
}

inline float Sample(const float *map, KUInt32 w, std::ptrdiff_t index, float fx, float fy) {
    const float *row0 = map + index;
    const float *row1 = row0 + w;
    const float top = row0[0] + (row0[1] - row0[0]) * fx;
    const float bottom = row1[0] + (row1[1] - row1[0]) * fx;
    return top + (bottom - top) * fy;
}

inline float Sample(const float *map, KUInt32 w, const Cell &cell) { return Sample(map, w, cell.Index, cell.Fx, cell.Fy); }

// b^p; the stages' exponents 2, 4 and 8 (and 1, 3 and 7) by multiplication.
inline float Power(float b, float p) {
    if (p == 1.0f) return b;
    if (p == 2.0f) return b * b;
    if (p == 3.0f) return b * b * b;
    if (p == 4.0f) {
        const float b2 = b * b;
        return b2 * b2;
    }
    if (p == 7.0f) {
        const float b2 = b * b, b4 = b2 * b2;
        return b4 * b2 * b;
    }
    if (p == 8.0f) {
        const float b2 = b * b, b4 = b2 * b2;
        return b4 * b4;
    }
    return std::pow(b, p);
}

// The harmonics at the sample angles, from the shared tables: sin k theta_j
// and cos k theta_j = IrisSineTable / IrisCosineTable[(k j) mod 256], laid
// out by harmonic (for the radii of all samples at once) and by sample (for
// the gradient of one sample).
struct HarmonicTables {
    float SinByK[kHarmonics][kSamples];
    float CosByK[kHarmonics][kSamples];
    float SinByJ[kSamples][kHarmonics];
    float CosByJ[kSamples][kHarmonics];
};

const HarmonicTables &Harmonics() {
    static const HarmonicTables *tables = [] {
        IrisFillSineCosineTables();
        static HarmonicTables t;
        for (int k = 1; k <= kHarmonics; ++k)
            for (int j = 0; j < kSamples; ++j) {
                const int index = (k * j) & (kSamples - 1);
                t.SinByK[k - 1][j] = t.SinByJ[j][k - 1] = IrisSineTable[index];
                t.CosByK[k - 1][j] = t.CosByJ[j][k - 1] = IrisCosineTable[index];
            }
        return &t;
    }();
    return *tables;
}

// The radius of the contour at every sample angle: A0, then each harmonic
// k = 1..16 added in order (as IrisContourRadiusAtSample adds them).
void ContourRadii(const IrisContour &contour, float *radii) {
    const HarmonicTables &h = Harmonics();
    for (int j = 0; j < kSamples; ++j) radii[j] = contour.A0;
    // A harmonic whose coefficients are both zero adds a zero, which changes
    // no radius but -0; and no sum becomes -0 unless A0 is -0.
    const bool skipZeros = !(contour.A0 == 0.0f && std::signbit(contour.A0));
    for (int k = 0; k < kHarmonics; ++k) {
        const float sk = contour.S[k], ck = contour.C[k];
        if (skipZeros && sk == 0.0f && ck == 0.0f) continue;
        const float *sines = h.SinByK[k], *cosines = h.CosByK[k];
        for (int j = 0; j < kSamples; ++j) radii[j] += sk * sines[j] + ck * cosines[j];
    }
}

// The stretch S = I + a u u^T and its inverse, with c, s the cosine and sine
// of the stretch angle (as IrisStretchPoint and IrisUnstretchPoint compute
// them, without their trigonometric calls).
struct Stretch {
    float c, s, a;
    void Apply(float &dx, float &dy) const {
        const float x = dx, y = dy;
        dx = x * (1.0f + a * c * c) + y * a * c * s;
        dy = x * a * c * s + y * (1.0f + a * s * s);
    }
    void Undo(float &dx, float &dy) const {
        const float x = dx, y = dy;
        dx = (x * (1.0f + a * s * s) - y * a * c * s) / (1.0f + a);
        dy = (-x * a * c * s + y * (1.0f + a * c * c)) / (1.0f + a);
    }
};

Stretch StretchOf(const IrisDetection &d) {
    return Stretch{std::cos(d.StretchAngle), std::sin(d.StretchAngle), d.StretchAmount};
}

bool IsFinite(const IrisDetection &d) {
    const float *values = &d.CenterX;
    const std::size_t n = sizeof(IrisDetection) / sizeof(float);
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(values[i])) return false;
    return true;
}

float Sigmoid(float z) { return 1.0f / (1.0f + std::exp(-z)); }

// ---- the search direction -----------------------------------------------------------

struct ContourGradient {
    float A0 = 0;
    float S[kHarmonics] = {};
    float C[kHarmonics] = {};
};

struct Gradient {
    float CenterX = 0, CenterY = 0, Angle = 0, Amount = 0;
    ContourGradient Inner, Outer;
};

// Replaces g by g - d (g >= 0) or g + d (g < 0), and by 0 when that crosses zero.
void Shrink(float &g, float d) {
    if (g >= 0.0f) {
        g -= d;
        if (g < 0.0f) g = 0.0f;
    } else {
        g += d;
        if (g > 0.0f) g = 0.0f;
    }
}

// The samples of one contour that take part in a search direction, in
// order: sample j, its unstretched offset (x0, y0) from the centre and its
// position (px, py) in the map.
struct DirectionSamples {
    int Count = 0;
    int J[kSamples];
    float X0[kSamples], Y0[kSamples], Px[kSamples], Py[kSamples];
};

// What each sample adds to the search direction: fr to the contour's
// coefficients (times the harmonics), (f0x, f0y) to the centre, and its
// terms of the stretch amount and angle.
struct DirectionTerms {
    float Fr[kSamples], F0x[kSamples], F0y[kSamples], Amount[kSamples], Angle[kSamples];
};

// The terms of samples [first, first + n) of one contour, written out for one
// sample at a time; DirectionTermsSimd does the same four samples at a time.
void DirectionTermsScalar(const IrisEdgeField &field, const Stretch &S, float p, float scale,
                          const DirectionSamples &samples, int first, int n, DirectionTerms &terms) {
    const KUInt32 w = field.Width;
    const std::ptrdiff_t row = std::ptrdiff_t(w);
    const float c = S.c, s = S.s, a = S.a;
    for (int i = first; i < first + n; ++i) {
        const int j = samples.J[i];
        const float cosT = IrisCosineTable[j], sinT = IrisSineTable[j];
        const float x0 = samples.X0[i], y0 = samples.Y0[i];

        // N and E at P and one pixel to either side along x and y.
        const Cell at = CellAt(w, samples.Px[i], samples.Py[i]);
        auto sample = [&](const float *map, std::ptrdiff_t offset) {
            return Sample(map, w, at.Index + offset, at.Fx, at.Fy);
        };
        const float nx = sample(field.Nx, 0), ny = sample(field.Ny, 0);
        const float e = sample(field.SmoothEnergy, 0);
        float dnxdx = (sample(field.Nx, 1) - sample(field.Nx, -1)) / 2.0f;
        float dnydx = (sample(field.Ny, 1) - sample(field.Ny, -1)) / 2.0f;
        float dnxdy = (sample(field.Nx, row) - sample(field.Nx, -row)) / 2.0f;
        float dnydy = (sample(field.Ny, row) - sample(field.Ny, -row)) / 2.0f;
        const float dedx = (sample(field.SmoothEnergy, 1) - sample(field.SmoothEnergy, -1)) / 2.0f;
        const float dedy = (sample(field.SmoothEnergy, row) - sample(field.SmoothEnergy, -row)) / 2.0f;

        float nxu = nx, nyu = ny;
        S.Undo(nxu, nyu);
        S.Undo(dnxdx, dnydx);
        S.Undo(dnxdy, dnydy);

        const float b = 1.0f + cosT * nxu - sinT * nyu;
        float pi = Power(b, p);
        const float bp1 = Power(b, p - 1.0f);
        float gx = 4.0f * bp1 * (cosT * dnxdx - sinT * dnydx);
        float gy = 4.0f * bp1 * (cosT * dnxdy - sinT * dnydy);
        if (!std::isfinite(pi)) pi = 0.0f;
        if (!std::isfinite(gx)) gx = 0.0f;
        if (!std::isfinite(gy)) gy = 0.0f;

        const float fx = scale * (gx * e + pi * dedx);
        const float fy = scale * (gy * e + pi * dedy);
        float f0x = fx, f0y = fy;
        S.Apply(f0x, f0y);
        terms.Fr[i] = cosT * f0x - sinT * f0y;
        terms.F0x[i] = f0x;
        terms.F0y[i] = f0y;
        terms.Amount[i] = (c * x0 + s * y0) * (c * fx + s * fy);
        terms.Angle[i] = a * ((-2.0f * c * s * x0 + (c * c - s * s) * y0) * fx +
                              ((c * c - s * s) * x0 + 2.0f * c * s * y0) * fy);
    }
}

#if defined(__SSE2__)
bool DirectionTermsHaveAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// The fit's sample terms in the energy rows' lanes (four SSE2 or eight AVX2
// floats as GCC vector types, passed by reference only; see
// IrisEnergyRows.hpp), written once over a Lanes type; the eight-lane
// functions, compiled for AVX2, inline it whole (flatten). Each lane width
// adds how its lanes fetch map values.
using IrisEnergyRows::Load;
using IrisEnergyRows::Store;

// Four lanes: the map values fetched one lane at a time.
struct Lanes4 : IrisEnergyRows::Lanes4 {
    struct Cells {
        std::ptrdiff_t Index[4];
    };
    static void Gather(Floats &out, const float *map, const Cells &cells, std::ptrdiff_t offset) {
        out = Floats{map[cells.Index[0] + offset], map[cells.Index[1] + offset], map[cells.Index[2] + offset],
                     map[cells.Index[3] + offset]};
    }
};

// Eight lanes: the map values fetched by AVX2 gathers.
struct Lanes8 : IrisEnergyRows::Lanes8 {
    struct Cells {
        alignas(32) int Index[8];
    };
    __attribute__((target("avx2"))) static void Gather(Floats &out, const float *map, const Cells &cells,
                                                       std::ptrdiff_t offset) {
        const __m256i index = _mm256_load_si256(reinterpret_cast<const __m256i *>(cells.Index));
        out = Floats(_mm256_i32gather_ps(map + offset, index, 4));
    }
};

// b^p in every lane by the multiplications of Power; false for other
// exponents.
template <class V>
inline bool PowerLanes(const V &b, float p, V &result) {
    if (p == 1.0f) {
        result = b;
    } else if (p == 2.0f) {
        result = b * b;
    } else if (p == 3.0f) {
        result = b * b * b;
    } else if (p == 4.0f) {
        const V b2 = b * b;
        result = b2 * b2;
    } else if (p == 7.0f) {
        const V b2 = b * b, b4 = b2 * b2;
        result = b4 * b2 * b;
    } else if (p == 8.0f) {
        const V b2 = b * b, b4 = b2 * b2;
        result = b4 * b4;
    } else {
        return false;
    }
    return true;
}

// x where x is finite, else 0 (lane by lane).
template <class L>
inline void FiniteOrZero(typename L::Floats &x) {
    using Ints = typename L::Ints;
    const Ints bits = Ints(x);
    const typename L::Floats magnitude = typename L::Floats(bits & 0x7fffffff);
    x = typename L::Floats(bits & (magnitude < HUGE_VALF));
}

// The bilinear cells of samples [first, first + width) at (xs[i], ys[i]),
// lane k for sample first + k, with the fractions and the harmonics of their
// sample angles J[i].
template <class L>
struct LaneCells {
    typename L::Cells Cells;
    typename L::Floats Fx, Fy, CosT, SinT;

    __attribute__((always_inline)) LaneCells(KUInt32 w, const float *xs, const float *ys, const int *J, int first) {
        float fxs[L::Width], fys[L::Width], cosTs[L::Width], sinTs[L::Width];
        for (int k = 0; k < int(L::Width); ++k) {
            const int i = first + k;
            const Cell at = CellAt(w, xs[i], ys[i]);
            Cells.Index[k] = decltype(+Cells.Index[0])(at.Index);
            fxs[k] = at.Fx;
            fys[k] = at.Fy;
            cosTs[k] = IrisCosineTable[J[i]];
            sinTs[k] = IrisSineTable[J[i]];
        }
        Load(Fx, fxs);
        Load(Fy, fys);
        Load(CosT, cosTs);
        Load(SinT, sinTs);
    }

    // Sample of `map` at the cells: u + (v - u) t across each row, then down.
    __attribute__((always_inline)) void Sample(typename L::Floats &out, const float *map, std::ptrdiff_t row) const {
        typename L::Floats g0, g1, h0, h1;
        L::Gather(g0, map, Cells, 0);
        L::Gather(g1, map, Cells, 1);
        L::Gather(h0, map, Cells, row);
        L::Gather(h1, map, Cells, row + 1);
        const typename L::Floats top = g0 + (g1 - g0) * Fx, bottom = h0 + (h1 - h0) * Fx;
        out = top + (bottom - top) * Fy;
    }
};

// A map at P and one pixel to either side: Sample's horizontal blends of the
// rows, then its vertical blends.
template <class L>
struct Samples5 {
    typename L::Floats At, Right, Left, Down, Up;

    __attribute__((always_inline)) Samples5(const LaneCells<L> &at, const float *map, std::ptrdiff_t row) {
        using Floats = typename L::Floats;
        const Floats &fx = at.Fx, &fy = at.Fy;
        Floats g0, g1, gm1, g2, h0, h1, hm1, h2, v0, v1, u0, u1;
        L::Gather(g0, map, at.Cells, 0);
        L::Gather(g1, map, at.Cells, 1);
        L::Gather(gm1, map, at.Cells, -1);
        L::Gather(g2, map, at.Cells, 2);
        L::Gather(h0, map, at.Cells, row);
        L::Gather(h1, map, at.Cells, row + 1);
        L::Gather(hm1, map, at.Cells, row - 1);
        L::Gather(h2, map, at.Cells, row + 2);
        L::Gather(v0, map, at.Cells, 2 * row);
        L::Gather(v1, map, at.Cells, 2 * row + 1);
        L::Gather(u0, map, at.Cells, -row);
        L::Gather(u1, map, at.Cells, -row + 1);
        const Floats r0 = g0 + (g1 - g0) * fx, r1 = h0 + (h1 - h0) * fx;
        const Floats r0p = g1 + (g2 - g1) * fx, r1p = h1 + (h2 - h1) * fx;
        const Floats r0m = gm1 + (g0 - gm1) * fx, r1m = hm1 + (h0 - hm1) * fx;
        const Floats r2 = v0 + (v1 - v0) * fx, rm = u0 + (u1 - u0) * fx;
        At = r0 + (r1 - r0) * fy;
        Right = r0p + (r1p - r0p) * fy;
        Left = r0m + (r1m - r0m) * fy;
        Down = r1 + (r2 - r1) * fy;
        Up = rm + (r0 - rm) * fy;
    }
};

// DirectionTermsScalar for samples [first, first + L::Width), lane k for
// sample first + k: every lane performs the scalar code's operations in its
// order. Returns false (nothing written) for an alignment exponent Power
// would raise with pow.
template <class L>
inline bool DirectionTermsLanes(const IrisEdgeField &field, const Stretch &S, float p, float scale,
                                const DirectionSamples &samples, int first, DirectionTerms &terms) {
    using Floats = typename L::Floats;
    // The stretch's factors as Stretch::Apply and Undo form them; y a c s is
    // ((y a) c) s.
    const float kcc = 1.0f + S.a * S.c * S.c, kss = 1.0f + S.a * S.s * S.s, onePlusA = 1.0f + S.a;
    auto undo = [&](Floats &x, Floats &y) {
        const Floats ux = (x * kss - y * S.a * S.c * S.s) / onePlusA;
        const Floats uy = ((-x) * S.a * S.c * S.s + y * kcc) / onePlusA;
        x = ux;
        y = uy;
    };

    const std::ptrdiff_t row = std::ptrdiff_t(field.Width);
    const LaneCells<L> at(field.Width, samples.Px, samples.Py, samples.J, first);
    const Floats &cosT = at.CosT, &sinT = at.SinT;
    const Samples5<L> Nx(at, field.Nx, row), Ny(at, field.Ny, row), E(at, field.SmoothEnergy, row);

    Floats nxu = Nx.At, nyu = Ny.At;
    Floats dnxdx = (Nx.Right - Nx.Left) * 0.5f;
    Floats dnydx = (Ny.Right - Ny.Left) * 0.5f;
    Floats dnxdy = (Nx.Down - Nx.Up) * 0.5f;
    Floats dnydy = (Ny.Down - Ny.Up) * 0.5f;
    const Floats dedx = (E.Right - E.Left) * 0.5f;
    const Floats dedy = (E.Down - E.Up) * 0.5f;
    undo(nxu, nyu);
    undo(dnxdx, dnydx);
    undo(dnxdy, dnydy);

    const Floats b = (1.0f + cosT * nxu) - sinT * nyu;
    Floats pi, bp1;
    if (!PowerLanes(b, p, pi) || !PowerLanes(b, p - 1.0f, bp1)) return false;
    const Floats factor = 4.0f * bp1;
    Floats gx = factor * (cosT * dnxdx - sinT * dnydx);
    Floats gy = factor * (cosT * dnxdy - sinT * dnydy);
    FiniteOrZero<L>(gx);
    FiniteOrZero<L>(gy);
    FiniteOrZero<L>(pi);

    const Floats &e = E.At;
    const Floats forceX = scale * (gx * e + pi * dedx);
    const Floats forceY = scale * (gy * e + pi * dedy);
    const Floats f0x = forceX * kcc + forceY * S.a * S.c * S.s;
    const Floats f0y = forceX * S.a * S.c * S.s + forceY * kss;
    Store(terms.Fr + first, Floats(cosT * f0x - sinT * f0y));
    Store(terms.F0x + first, f0x);
    Store(terms.F0y + first, f0y);

    Floats x0, y0;
    Load(x0, samples.X0 + first);
    Load(y0, samples.Y0 + first);
    Store(terms.Amount + first, Floats((S.c * x0 + S.s * y0) * (S.c * forceX + S.s * forceY)));
    // -2 c s, c c - s s and 2 c s as the scalar expression forms them.
    const float m2cs = -2.0f * S.c * S.s, ccss = S.c * S.c - S.s * S.s, p2cs = 2.0f * S.c * S.s;
    const Floats along = (m2cs * x0 + ccss * y0) * forceX;
    const Floats across = (ccss * x0 + p2cs * y0) * forceY;
    Store(terms.Angle + first, Floats(S.a * (along + across)));
    return true;
}

bool DirectionTermsSimd(const IrisEdgeField &field, const Stretch &S, float p, float scale,
                        const DirectionSamples &samples, int first, DirectionTerms &terms) {
    return DirectionTermsLanes<Lanes4>(field, S, p, scale, samples, first, terms);
}

__attribute__((target("avx2"), flatten)) bool DirectionTermsAvx2(const IrisEdgeField &field, const Stretch &S,
                                                                 float p, float scale, const DirectionSamples &samples,
                                                                 int first, DirectionTerms &terms) {
    return DirectionTermsLanes<Lanes8>(field, S, p, scale, samples, first, terms);
}
#endif

// Adds the terms of a contour's samples, in sample order, to its gradient
// (fr times each harmonic of the first K) and to the shared centre and
// stretch terms. Blocks harmonic blocks of four (4 Blocks <= K) go side by
// side in SSE lanes; every sum still takes its terms one after the other.
template <int Blocks>
void AccumulateBlocks(const DirectionSamples &samples, const DirectionTerms &terms, int K,
                      const HarmonicTables &harmonics, ContourGradient &gc, Gradient &g) {
#if defined(__SSE2__)
    __m128 sines[Blocks > 0 ? Blocks : 1], cosines[Blocks > 0 ? Blocks : 1];
    for (int b = 0; b < Blocks; ++b) {
        sines[b] = _mm_loadu_ps(gc.S + 4 * b);
        cosines[b] = _mm_loadu_ps(gc.C + 4 * b);
    }
#endif
    const int k0 = 4 * Blocks;
    float a0 = gc.A0, centerX = g.CenterX, centerY = g.CenterY, amount = g.Amount, angle = g.Angle;
    for (int i = 0; i < samples.Count; ++i) {
        const float fr = terms.Fr[i];
        const int j = samples.J[i];
        const float *sinesJ = harmonics.SinByJ[j], *cosinesJ = harmonics.CosByJ[j];
#if defined(__SSE2__)
        const __m128 frs = _mm_set1_ps(fr);
        for (int b = 0; b < Blocks; ++b) {
            sines[b] = _mm_add_ps(sines[b], _mm_mul_ps(_mm_loadu_ps(sinesJ + 4 * b), frs));
            cosines[b] = _mm_add_ps(cosines[b], _mm_mul_ps(_mm_loadu_ps(cosinesJ + 4 * b), frs));
        }
#endif
        for (int k = k0; k < K; ++k) {
            gc.S[k] += sinesJ[k] * fr;
            gc.C[k] += cosinesJ[k] * fr;
        }
        a0 += fr;
        centerX += terms.F0x[i];
        centerY += terms.F0y[i];
        amount += terms.Amount[i];
        angle += terms.Angle[i];
    }
#if defined(__SSE2__)
    for (int b = 0; b < Blocks; ++b) {
        _mm_storeu_ps(gc.S + 4 * b, sines[b]);
        _mm_storeu_ps(gc.C + 4 * b, cosines[b]);
    }
#endif
    gc.A0 = a0;
    g.CenterX = centerX;
    g.CenterY = centerY;
    g.Amount = amount;
    g.Angle = angle;
}

void Accumulate(const DirectionSamples &samples, const DirectionTerms &terms, int K,
                const HarmonicTables &harmonics, ContourGradient &gc, Gradient &g) {
#if defined(__SSE2__)
    switch (K / 4) {
    case 0: return AccumulateBlocks<0>(samples, terms, K, harmonics, gc, g);
    case 1: return AccumulateBlocks<1>(samples, terms, K, harmonics, gc, g);
    case 2: return AccumulateBlocks<2>(samples, terms, K, harmonics, gc, g);
    case 3: return AccumulateBlocks<3>(samples, terms, K, harmonics, gc, g);
    default: return AccumulateBlocks<4>(samples, terms, K, harmonics, gc, g);
    }
#else
    AccumulateBlocks<0>(samples, terms, K, harmonics, gc, g);
#endif
}

void SearchDirection(const IrisEdgeField &field, const IrisFitStage &stage, const IrisFitState &state,
                     Gradient &g) {
    g = Gradient();
    const IrisDetection &d = state.Detection;
    const Stretch S = StretchOf(d);
    const KUInt32 w = field.Width, h = field.Height;
    const int K = std::min<int>(stage.Harmonics, kHarmonics);
    const float p = stage.Alignment;

    const HarmonicTables &harmonics = Harmonics();
    float radii[kSamples];
    DirectionSamples samples;
    DirectionTerms terms;
    for (int which = 0; which < 2; ++which) {
        const KInt32 *mask = which == 0 ? stage.InnerMask : stage.OuterMask;
        const float weight = which == 0 ? stage.WeightInner : stage.WeightOuter;
        const float count = float(which == 0 ? state.InnerCount : state.OuterCount);
        ContourGradient &gc = which == 0 ? g.Inner : g.Outer;
        ContourRadii(which == 0 ? d.Inner : d.Outer, radii);

        // The samples that are not excluded and lie inside the map.
        samples.Count = 0;
        int first = 0;
#if defined(__SSE2__)
        if (stage.Step <= 1) {
            // Four samples at a time, each lane as the scalar loop below.
            const __m128 vkcc = _mm_set1_ps(1.0f + S.a * S.c * S.c), vkss = _mm_set1_ps(1.0f + S.a * S.s * S.s);
            const __m128 va = _mm_set1_ps(S.a), vc = _mm_set1_ps(S.c), vs = _mm_set1_ps(S.s);
            const __m128 cx = _mm_set1_ps(d.CenterX), cy = _mm_set1_ps(d.CenterY);
            const __m128 low = _mm_set1_ps(1.0f), highX = _mm_set1_ps(float(w) - 2.0f);
            const __m128 highY = _mm_set1_ps(float(h) - 2.0f), sign = _mm_set1_ps(-0.0f);
            for (; first + 4 <= kSamples; first += 4) {
                const __m128 r = _mm_loadu_ps(radii + first);
                const __m128 x0 = _mm_mul_ps(r, _mm_loadu_ps(IrisCosineTable + first));
                const __m128 y0 = _mm_mul_ps(_mm_xor_ps(r, sign), _mm_loadu_ps(IrisSineTable + first));
                const __m128 px = _mm_add_ps(
                    _mm_add_ps(_mm_mul_ps(x0, vkcc), _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(y0, va), vc), vs)), cx);
                const __m128 py = _mm_add_ps(
                    _mm_add_ps(_mm_mul_ps(_mm_mul_ps(_mm_mul_ps(x0, va), vc), vs), _mm_mul_ps(y0, vkss)), cy);
                const __m128 inside = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(px, low), _mm_cmplt_ps(px, highX)),
                                                 _mm_and_ps(_mm_cmpge_ps(py, low), _mm_cmplt_ps(py, highY)));
                int lanes = _mm_movemask_ps(inside);
                if (!lanes) continue;
                float x0s[4], y0s[4], pxs[4], pys[4];
                _mm_storeu_ps(x0s, x0);
                _mm_storeu_ps(y0s, y0);
                _mm_storeu_ps(pxs, px);
                _mm_storeu_ps(pys, py);
                for (int k = 0; k < 4; ++k) {
                    if (!(lanes & (1 << k)) || mask[first + k]) continue;
                    const int i = samples.Count++;
                    samples.J[i] = first + k;
                    samples.X0[i] = x0s[k];
                    samples.Y0[i] = y0s[k];
                    samples.Px[i] = pxs[k];
                    samples.Py[i] = pys[k];
                }
            }
        }
#endif
        for (int j = first; j < kSamples; j += std::max(1, int(stage.Step))) {
            if (mask[j]) continue;
            const float cosT = IrisCosineTable[j], sinT = IrisSineTable[j];
            const float r = radii[j];
            const float x0 = r * cosT, y0 = -r * sinT;
            float px = x0, py = y0;
            S.Apply(px, py);
            px += d.CenterX;
            py += d.CenterY;
            if (!(px >= 1.0f && px < float(w) - 2.0f && py >= 1.0f && py < float(h) - 2.0f)) continue;
            const int i = samples.Count++;
            samples.J[i] = j;
            samples.X0[i] = x0;
            samples.Y0[i] = y0;
            samples.Px[i] = px;
            samples.Py[i] = py;
        }

        // Their terms, then their sums in sample order.
        const float scale = weight / count;
        int done = 0;
#if defined(__SSE2__)
        if (IrisFitLanes(-1) >= 8 && DirectionTermsHaveAvx2())
            for (; done + 8 <= samples.Count; done += 8)
                if (!DirectionTermsAvx2(field, S, p, scale, samples, done, terms)) break;
        if (IrisFitLanes(-1) >= 4)
            for (; done + 4 <= samples.Count; done += 4)
                if (!DirectionTermsSimd(field, S, p, scale, samples, done, terms)) break;
#endif
        DirectionTermsScalar(field, S, p, scale, samples, done, samples.Count - done, terms);
        Accumulate(samples, terms, K, harmonics, gc, g);
    }

    const float a = S.a;
    // Roughness.
    const IrisContour &in = d.Inner, &out = d.Outer;
    const float a0In = in.A0, a0Out = out.A0, D = a0Out - a0In;
    for (int k = 1; k <= K; ++k) {
        const int i = k - 1;
        const float k2 = float(k * k);
        {  // A: the outer contour
            const float vs = out.S[i], vc = out.C[i];
            const float n = std::sqrt(vs * vs + vc * vc);
            if (n >= 0.001f) {
                const float fs = -stage.WeightA * k2 * vs / (n * a0Out), fc = -stage.WeightA * k2 * vc / (n * a0Out);
                g.Outer.S[i] += fs;
                g.Outer.C[i] += fc;
                g.Inner.S[i] += fs;
                g.Inner.C[i] += fc;
            } else {
                const float shrink = stage.WeightA * k2 / a0Out;
                Shrink(g.Inner.S[i], shrink);
                Shrink(g.Inner.C[i], shrink);
                Shrink(g.Outer.S[i], shrink);
                Shrink(g.Outer.C[i], shrink);
            }
            const float da0 = stage.WeightA * k2 * n / (a0Out * a0Out);
            g.Outer.A0 += da0;
            g.Inner.A0 += da0;
        }
        {  // B: the ring between the contours
            const float vs = in.S[i] - out.S[i], vc = in.C[i] - out.C[i];
            const float n = std::sqrt(vs * vs + vc * vc);
            if (n >= 0.001f) {
                const float fs = -stage.WeightB * k2 * vs / (n * D), fc = -stage.WeightB * k2 * vc / (n * D);
                g.Inner.S[i] += fs;
                g.Inner.C[i] += fc;
                g.Outer.S[i] -= fs;
                g.Outer.C[i] -= fc;
            } else {
                const float shrink = stage.WeightB * k2 / D;
                Shrink(g.Inner.S[i], shrink);
                Shrink(g.Inner.C[i], shrink);
                Shrink(g.Outer.S[i], shrink);
                Shrink(g.Outer.C[i], shrink);
            }
            const float da0 = stage.WeightB * k2 * n / (D * D);
            g.Outer.A0 += da0;
            g.Inner.A0 -= da0;
        }
        {  // C: the inner contour
            const float vs = in.S[i], vc = in.C[i];
            const float n = std::sqrt(vs * vs + vc * vc);
            if (n >= 0.001f) {
                g.Inner.S[i] += -stage.WeightC * k2 * vs / (n * a0In);
                g.Inner.C[i] += -stage.WeightC * k2 * vc / (n * a0In);
            } else {
                const float shrink = stage.WeightC * k2 / a0In;
                Shrink(g.Inner.S[i], shrink);
                Shrink(g.Inner.C[i], shrink);
                Shrink(g.Outer.S[i], shrink);
                Shrink(g.Outer.C[i], shrink);
            }
        }
    }

    // Stretch penalty.
    if (a > 0.001f)
        g.Amount -= stage.StretchPenalty;
    else if (a < -0.001f)
        g.Amount += stage.StretchPenalty;
    else
        Shrink(g.Amount, std::fabs(stage.StretchPenalty));
}

float GradientNorm(const Gradient &g, int K) {
    float norm = std::fabs(g.CenterX) + std::fabs(g.CenterY);
    for (const ContourGradient *gc : {&g.Inner, &g.Outer}) {
        float sum = std::fabs(gc->A0);
        for (int k = 0; k < K; ++k) sum += std::fabs(gc->S[k]) + std::fabs(gc->C[k]);
        norm += sum;
    }
    return norm;
}

}  // namespace

// ---- reflections ----------------------------------------------------------------------

KResult IrisFillShortReflections(HKObject image, KByte *mask) {
    IrisPixels pixels;
    if (KResult r = IrisGetPixels(image, &pixels); K_FAILED(r)) return r;
    const KUInt32 w = pixels.Width, h = pixels.Height;
    for (KUInt32 y = 0; y < h; ++y) {
        const KByte *row = pixels.Row(y);
        KByte *out = mask + std::size_t(y) * w;
        for (KUInt32 x = 0; x < w; ++x) out[x] = row[x] > 220 ? 255 : 0;
    }
    if (KResult r = IrisDilate(w, h, mask, 1); K_FAILED(r)) return IrisPassOn(r);
    for (KUInt32 y = 0; y < h; ++y) {
        KByte *row = pixels.Row(y);
        KByte *marks = mask + std::size_t(y) * w;
        bool inRun = false;
        KUInt32 anchor = 0;
        KByte left = 0;
        for (KUInt32 x = 1; x + 1 < w; ++x) {
            if (!inRun && marks[x]) {
                inRun = true;
                anchor = x - 1;
                left = row[anchor];
            } else if (inRun && !marks[x]) {
                inRun = false;
                const KByte right = row[x];
                if (x < anchor + 16) {
                    for (KUInt32 i = anchor; i < x; ++i) {
                        const float t = float(i - anchor) / float(x - anchor);
                        row[i] = KByte(int(double(t) * right + (1.0 - double(t)) * left + 0.5));
                    }
                } else {
                    std::memset(marks + anchor, 0, x - anchor);
                }
            }
        }
    }
    return 0;
}

namespace {

// ---- stages ------------------------------------------------------------------------------

struct StageSettings {
    float ImageSigma;  // 0: keep the previous stage's image
    int Margin;
    int Harmonics;
    float Alignment;
    float StretchPenalty;
    float EnergySigma;  // also the edge gain
    bool Directions;
};

constexpr StageSettings kStages[3] = {
    {4.0f, 17, 4, 2.0f, 0.8f, 4.0f, true},
    {1.0f, 11, 8, 4.0f, 1.6f, 2.0f, false},
    {0.0f, 8, 16, 8.0f, 0.8f, 1.0f, false},
};

constexpr int kIterations = 256;

// Sets the one-pixel border of a w x h map to 0.
void ZeroBorder(float *map, KUInt32 w, KUInt32 h) {
    std::fill(map, map + w, 0.0f);
    std::fill(map + std::size_t(h - 1) * w, map + std::size_t(h) * w, 0.0f);
    for (KUInt32 y = 1; y + 1 < h; ++y) map[std::size_t(y) * w] = map[std::size_t(y) * w + w - 1] = 0.0f;
}

}  // namespace

KResult IrisGaussianSmoothImage(HKObject image, float *destination, float sigma) {
    IrisPixels pixels;
    if (KResult r = IrisGetPixels(image, &pixels); K_FAILED(r)) return r;
    std::size_t count;
    if (!IrisMapCount(pixels.Width, pixels.Height, &count)) return IrisPassOn(IrisRecordCode(KE_Overflow));
    const int n = KernelRadius(sigma);
    if (2 * n + 1 == 25) {
        IrisBuffer<float> floats;
        if (KResult r = floats.Allocate(count); K_FAILED(r)) return r;
        for (KUInt32 y = 0; y < pixels.Height; ++y) {
            const KByte *row = pixels.Row(y);
            float *out = floats.Get() + std::size_t(y) * pixels.Width;
            for (KUInt32 x = 0; x < pixels.Width; ++x) out[x] = float(row[x]);
        }
        return BoxPasses(floats.Get(), destination, pixels.Width, pixels.Height, 2, 4);
    }
    IrisBuffer<float> kernel;
    if (KResult r = MakeKernel(sigma, n, kernel); K_FAILED(r)) return r;
    std::fill(destination, destination + count, 0.0f);
    if (KResult r = IrisConvolveKernel2D(destination, image, kernel.Get(), 2 * n + 1); K_FAILED(r))
        return IrisPassOn(r);
    return 0;
}

KResult IrisGaussianSmooth(const float *source, float *destination, KUInt32 width, KUInt32 height, float sigma) {
    const int n = KernelRadius(sigma);
    if (2 * n + 1 == 25) return BoxPasses(source, destination, width, height, 2, 4);
    if (2 * n + 1 == 13) return BoxPasses(source, destination, width, height, 1, 2);
    IrisBuffer<float> kernel;
    if (KResult r = MakeKernel(sigma, n, kernel); K_FAILED(r)) return r;
    return ConvolveMap(source, destination, width, height, kernel.Get(), 2 * n + 1);
}

namespace {

#if defined(__SSE2__)
// The energy's row kernels eight pixels at a time with AVX (bins with AVX2):
// every lane performs IrisEnergyRows' operations in their order. Each returns
// the pixels done; the caller finishes the row with IrisEnergyRows.
__attribute__((target("avx"), flatten)) std::size_t GradientAvx(const float *up, const float *mid,
                                                                const float *down, std::size_t n, float *energy,
                                                                float *nx, float *ny) {
    return IrisEnergyRows::GradientLanes<IrisEnergyRows::Lanes8>(up, mid, down, n, energy, nx, ny);
}

// The bins of n magnitudes, clamped to 0 .. B - 1, counted at once into
// counts[4 bin + (x & 3)] (n a multiple of 8 is done; returns the pixels done).
__attribute__((target("avx2"))) std::size_t BinCountsAvx2(const float *row, std::size_t n, float lo, double scale,
                                                          double range, int B, KUInt32 *counts) {
    std::size_t x = 0;
    const __m256 vlo = _mm256_set1_ps(lo);
    const __m256d vscale = _mm256_set1_pd(scale), vrange = _mm256_set1_pd(range), vhalf = _mm256_set1_pd(0.5);
    const __m256i top = _mm256_set1_epi32(B - 1), zero = _mm256_setzero_si256();
    const __m256i parts = _mm256_setr_epi32(0, 1, 2, 3, 0, 1, 2, 3);
    alignas(32) int at[8];
    for (; x + 8 <= n; x += 8) {
        const __m256 d = _mm256_sub_ps(_mm256_loadu_ps(row + x), vlo);
        const __m256d d03 = _mm256_cvtps_pd(_mm256_castps256_ps128(d)), d47 = _mm256_cvtps_pd(_mm256_extractf128_ps(d, 1));
        const __m256d b03 = _mm256_add_pd(vhalf, _mm256_div_pd(_mm256_mul_pd(vscale, d03), vrange));
        const __m256d b47 = _mm256_add_pd(vhalf, _mm256_div_pd(_mm256_mul_pd(vscale, d47), vrange));
        const __m256i bins =
            _mm256_insertf128_si256(_mm256_castsi128_si256(_mm256_cvttpd_epi32(b03)), _mm256_cvttpd_epi32(b47), 1);
        const __m256i clamped = _mm256_max_epi32(_mm256_min_epi32(bins, top), zero);
        _mm256_store_si256(reinterpret_cast<__m256i *>(at), _mm256_add_epi32(_mm256_slli_epi32(clamped, 2), parts));
        for (int k = 0; k < 8; ++k) ++counts[at[k]];
    }
    return x;
}

__attribute__((target("avx"), flatten)) std::size_t MinMaxAvx(const float *row, std::size_t n, float *lo,
                                                              float *hi) {
    return IrisEnergyRows::MinMaxLanes<IrisEnergyRows::Lanes8>(row, n, lo, hi);
}

__attribute__((target("avx"), flatten)) std::size_t SigmoidArgumentsAvx(float *row, std::size_t n, float gain,
                                                                        float T, float S) {
    return IrisEnergyRows::SigmoidArgumentsLanes<IrisEnergyRows::Lanes8>(row, n, gain, T, S);
}

__attribute__((target("avx"), flatten)) std::size_t SigmoidValuesAvx(float *row, std::size_t n, float zero) {
    return IrisEnergyRows::SigmoidValuesLanes<IrisEnergyRows::Lanes8>(row, n, zero);
}
#endif

// Whether the energy's rows go eight pixels at a time.
bool EnergyRowsWide() {
#if defined(__SSE2__)
    return IrisFitLanes(-1) >= 8 && DirectionTermsHaveAvx2();
#else
    return false;
#endif
}

}  // namespace

KResult IrisBoundaryEnergy(IrisEdgeField *field, int margin, bool directions, float gain, float e0, float e1) {
    KErrorClear();
    const KUInt32 w = field->Width, h = field->Height;
    const float *I = field->Image;
    float *energy = field->Energy;
    const bool wide = EnergyRowsWide();

    // Gradient magnitude (and unit direction) by central differences.
    for (KUInt32 y = 1; y + 1 < h; ++y) {
        const std::size_t i = std::size_t(y) * w + 1;
        float *nx = directions ? field->Nx + i : nullptr, *ny = directions ? field->Ny + i : nullptr;
        std::size_t x = 0;
#if defined(__SSE2__)
        if (wide) x = GradientAvx(I + i - w, I + i, I + i + w, w - 2, energy + i, nx, ny);
#endif
        IrisEnergyRows::Gradient(I + i - w + x, I + i + x, I + i + w + x, w - 2 - x, energy + i + x,
                                 nx ? nx + x : nullptr, ny ? ny + x : nullptr);
    }

    // Histogram of the magnitudes inside the margin.
    const long x0 = margin + 1, x1 = long(w) - margin - 2;  // inclusive
    const long y0 = margin + 1, y1 = long(h) - margin - 2;
    if (x1 < x0 || y1 < y0) return IrisRecordCode(KE_Failed);
    const double N = double(x1 - x0 + 1) * double(y1 - y0 + 1);
    const int B = int(std::sqrt(N) + 0.5);
    float lo = energy[std::size_t(y0) * w + x0], hi = lo;
    for (long y = y0; y <= y1; ++y) {
        const float *row = energy + std::size_t(y) * w + std::size_t(x0);
        const std::size_t n = std::size_t(x1 - x0 + 1);
        std::size_t done = 0;
#if defined(__SSE2__)
        if (wide) done = MinMaxAvx(row, n, &lo, &hi);
#endif
        IrisEnergyRows::MinMax(row + done, n - done, &lo, &hi);
    }
    if (!(hi > lo) || B < 2) return IrisRecordCode(KE_Failed);
    // Four partial counts per bin (pixel x counts in part x mod 4), so that
    // neighbouring pixels in one bin do not wait on each other.
    IrisBuffer<KUInt32> counts;
    if (KResult r = counts.AllocateZeroed(4 * std::size_t(B)); K_FAILED(r)) return r;
    const double range = double(hi - lo);
    IrisBuffer<int> bins;  // the bins of one row
    if (KResult r = bins.Allocate(std::size_t(x1 - x0 + 1)); K_FAILED(r)) return r;
    for (long y = y0; y <= y1; ++y) {
        const float *row = energy + std::size_t(y) * w + std::size_t(x0);
        const std::size_t n = std::size_t(x1 - x0 + 1);
        std::size_t done = 0;
#if defined(__SSE2__)
        if (wide) done = BinCountsAvx2(row, n, lo, double(B - 1), range, B, counts.Get());
#endif
        IrisEnergyRows::Bins(row + done, n - done, lo, double(B - 1), range, bins.Get() + done);
        for (std::size_t x = done; x < n; ++x)
            ++counts[std::size_t(std::clamp(bins[x], 0, B - 1)) * 4 + (x & 3)];
    }
    IrisBuffer<double> histogram;
    if (KResult r = histogram.Allocate(std::size_t(B)); K_FAILED(r)) return r;
    for (int i = 0; i < B; ++i) {
        const KUInt32 *parts = counts.Get() + 4 * std::size_t(i);
        histogram[std::size_t(i)] = double(parts[0] + parts[1] + parts[2] + parts[3]);
    }

    // The weighted split of the bins into two classes.
    double mean = 0.0;
    for (int i = 0; i < B; ++i) mean += i * histogram[std::size_t(i)];
    mean /= N;
    double w0 = 0.0, sum0 = 0.0, bestScore = 0.0, spread = 0.0;
    int best = -1;
    for (int j = 1; j < B; ++j) {
        const double moved = histogram[std::size_t(j - 1)] / N;
        w0 += moved;
        sum0 += (j - 1) * moved;
        const double w1 = 1.0 - w0, m1 = mean - sum0;
        const double mu0 = w0 > 0.5 / N ? sum0 / w0 : 0.5 * (j - 1);
        const double mu1 = w1 > 0.5 / N ? m1 / w1 : (j - 1) + 0.5 * (B + 1 - j);
        if (!(mu1 > mu0)) continue;
        const double score = std::pow(w0, double(e0)) * std::pow(w1, double(e1)) * (mu1 - mu0) * (mu1 - mu0);
        if (score > bestScore) {
            bestScore = score;
            best = j - 1;
            spread = std::sqrt((mu1 - mu0) * (mu1 - mu0) * w0 * w1);
        }
    }
    if (best < 0 || !(spread > 0.0)) return IrisRecordCode(KE_Failed);

    // The sigmoid about the threshold, shifted so that 0 stays 0.
    const float T = float((best + 0.5) / (B - 1) * (double(hi) - lo) + lo);
    const float S = float(spread);
    const float zero = Sigmoid(-gain * T / S);
    for (KUInt32 y = 1; y + 1 < h; ++y) {
        // Sigmoid(gain (v - T) / S) - zero, with exp between the two halves.
        float *row = energy + std::size_t(y) * w + 1;
        std::size_t done = 0;
#if defined(__SSE2__)
        if (wide) done = SigmoidArgumentsAvx(row, w - 2, gain, T, S);
#endif
        IrisEnergyRows::SigmoidArguments(row + done, w - 2 - done, gain, T, S);
        for (KUInt32 x = 0; x + 2 < w; ++x) row[x] = std::exp(row[x]);
        done = 0;
#if defined(__SSE2__)
        if (wide) done = SigmoidValuesAvx(row, w - 2, zero);
#endif
        IrisEnergyRows::SigmoidValues(row + done, w - 2 - done, zero);
    }
    return 0;
}

namespace {

// The samples of one contour that take part in an evaluation, in order:
// sample j and its position (x, y) in the map.
struct EvaluationSamples {
    int Count = 0;
    int J[kSamples];
    float X[kSamples], Y[kSamples];
};

#if defined(__SSE2__)
// The edge terms Power(1 + cos nx - sin ny, p) e of samples [first,
// first + L::Width), lane k for sample first + k, each lane performing the
// scalar operations in their order. Returns false (nothing written) for an
// alignment exponent Power would raise with pow.
template <class L>
inline bool EvaluationTermsLanes(const IrisEdgeField &field, float p, const EvaluationSamples &samples, int first,
                                 float *terms) {
    using Floats = typename L::Floats;
    const std::ptrdiff_t row = std::ptrdiff_t(field.Width);
    const LaneCells<L> at(field.Width, samples.X, samples.Y, samples.J, first);
    Floats nx, ny, e;
    at.Sample(nx, field.Nx, row);
    at.Sample(ny, field.Ny, row);
    at.Sample(e, field.SmoothEnergy, row);
    const Floats b = (1.0f + at.CosT * nx) - at.SinT * ny;
    Floats power;
    if (!PowerLanes(b, p, power)) return false;
    Store(terms + first, Floats(power * e));
    return true;
}

bool EvaluationTermsSimd(const IrisEdgeField &field, float p, const EvaluationSamples &samples, int first,
                         float *terms) {
    return EvaluationTermsLanes<Lanes4>(field, p, samples, first, terms);
}

__attribute__((target("avx2"), flatten)) bool EvaluationTermsAvx2(const IrisEdgeField &field, float p,
                                                                  const EvaluationSamples &samples, int first,
                                                                  float *terms) {
    return EvaluationTermsLanes<Lanes8>(field, p, samples, first, terms);
}
#endif

}  // namespace

void IrisEvaluateContours(const IrisEdgeField &field, IrisFitStage &stage, IrisFitState &state) {
    state.InnerCount = state.OuterCount = 0;
    state.InnerEnergy = state.OuterEnergy = 0.0f;
    state.RoughnessA = state.RoughnessB = state.RoughnessC = 0.0f;
    const IrisDetection &d = state.Detection;
    // Limits; a detection that is not finite everywhere breaks them too.
    if (!IsFinite(d) || d.Inner.A0 <= 1.0f || d.Outer.A0 <= 1.125f * d.Inner.A0 || d.StretchAmount < -0.75f ||
        d.StretchAmount > 3.0f) {
        state.Failed = 1;
        return;
    }
    const Stretch S = StretchOf(d);
    const KUInt32 w = field.Width, h = field.Height;
    const float M = float(stage.Margin);
    const float p = stage.Alignment;
    float radii[kSamples];
    EvaluationSamples samples;
    float terms[kSamples];
    // Contour by contour (each has its own exclusions, count and sum).
    for (int which = 0; which < 2; ++which) {
        KInt32 *mask = which == 0 ? stage.InnerMask : stage.OuterMask;
        ContourRadii(which == 0 ? d.Inner : d.Outer, radii);
        // The samples near the border or on a reflection are excluded for
        // good; the others take part.
        samples.Count = 0;
        // A sample at (x, y) near the border (outside) or on a reflection is
        // excluded for good; otherwise it takes part.
        auto Take = [&](int j, float x, float y, bool outside) {
            bool excluded = outside;
            if (!excluded) {
                const KUInt32 ix = KUInt32(x), iy = KUInt32(y);
                const KByte *row0 = field.Reflection + std::size_t(iy) * w + ix;
                const KByte *row1 = row0 + w;
                excluded = (row0[0] | row0[1] | row1[0] | row1[1]) != 0;
            }
            if (excluded) {
                mask[j] = 1;
                return;
            }
            const int i = samples.Count++;
            samples.J[i] = j;
            samples.X[i] = x;
            samples.Y[i] = y;
        };
        int first = 0;
#if defined(__SSE2__)
        if (stage.Step <= 1 && IrisFitLanes(-1) >= 4) {
            // Four samples at a time, each lane as the scalar loop below.
            const __m128 vkcc = _mm_set1_ps(1.0f + S.a * S.c * S.c), vkss = _mm_set1_ps(1.0f + S.a * S.s * S.s);
            const __m128 va = _mm_set1_ps(S.a), vc = _mm_set1_ps(S.c), vs = _mm_set1_ps(S.s);
            const __m128 cx = _mm_set1_ps(d.CenterX), cy = _mm_set1_ps(d.CenterY);
            const __m128 vM = _mm_set1_ps(M), vW = _mm_set1_ps(float(w)), vH = _mm_set1_ps(float(h));
            const __m128 sign = _mm_set1_ps(-0.0f);
            for (; first + 4 <= kSamples; first += 4) {
                const __m128 r = _mm_loadu_ps(radii + first);
                const __m128 x0 = _mm_mul_ps(r, _mm_loadu_ps(IrisCosineTable + first));
                const __m128 y0 = _mm_mul_ps(_mm_xor_ps(r, sign), _mm_loadu_ps(IrisSineTable + first));
                const __m128 px = _mm_add_ps(
                    _mm_add_ps(_mm_mul_ps(x0, vkcc), _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(y0, va), vc), vs)), cx);
                const __m128 py = _mm_add_ps(
                    _mm_add_ps(_mm_mul_ps(_mm_mul_ps(_mm_mul_ps(x0, va), vc), vs), _mm_mul_ps(y0, vkss)), cy);
                const __m128 out = _mm_or_ps(
                    _mm_or_ps(_mm_cmplt_ps(py, vM), _mm_cmpge_ps(_mm_add_ps(py, vM), vH)),
                    _mm_or_ps(_mm_cmplt_ps(px, vM), _mm_cmpge_ps(_mm_add_ps(px, vM), vW)));
                const int outside = _mm_movemask_ps(out);
                float pxs[4], pys[4];
                _mm_storeu_ps(pxs, px);
                _mm_storeu_ps(pys, py);
                for (int k = 0; k < 4; ++k)
                    if (!mask[first + k]) Take(first + k, pxs[k], pys[k], (outside >> k) & 1);
            }
        }
#endif
        for (int j = first; j < kSamples; j += std::max(1, int(stage.Step))) {
            if (mask[j]) continue;
            const float r = radii[j];
            float x = r * IrisCosineTable[j], y = -r * IrisSineTable[j];
            S.Apply(x, y);
            x += d.CenterX;
            y += d.CenterY;
            Take(j, x, y, y < M || y + M >= float(h) || x < M || x + M >= float(w));
        }
        // Their edge terms, then the count and sum in sample order.
        int done = 0;
#if defined(__SSE2__)
        if (IrisFitLanes(-1) >= 8 && DirectionTermsHaveAvx2())
            for (; done + 8 <= samples.Count; done += 8)
                if (!EvaluationTermsAvx2(field, p, samples, done, terms)) break;
        if (IrisFitLanes(-1) >= 4)
            for (; done + 4 <= samples.Count; done += 4)
                if (!EvaluationTermsSimd(field, p, samples, done, terms)) break;
#endif
        for (int i = done; i < samples.Count; ++i) {
            const int j = samples.J[i];
            const Cell at = CellAt(w, samples.X[i], samples.Y[i]);
            const float nx = Sample(field.Nx, w, at), ny = Sample(field.Ny, w, at);
            const float e = Sample(field.SmoothEnergy, w, at);
            terms[i] = Power(1.0f + IrisCosineTable[j] * nx - IrisSineTable[j] * ny, p) * e;
        }
        KInt32 &count = which == 0 ? state.InnerCount : state.OuterCount;
        float &energy = which == 0 ? state.InnerEnergy : state.OuterEnergy;
        for (int i = 0; i < samples.Count; ++i) {
            ++count;
            energy += terms[i];
        }
    }
    const int K = std::min<int>(stage.Harmonics, kHarmonics);
    const IrisContour &in = d.Inner, &out = d.Outer;
    for (int k = 1; k <= K; ++k) {
        const int i = k - 1;
        const float k2 = float(k * k);
        state.RoughnessA += k2 * std::sqrt(out.S[i] * out.S[i] + out.C[i] * out.C[i]) / out.A0;
        const float ds = in.S[i] - out.S[i], dc = in.C[i] - out.C[i];
        state.RoughnessB += k2 * std::sqrt(ds * ds + dc * dc) / (out.A0 - in.A0);
        state.RoughnessC += k2 * std::sqrt(in.S[i] * in.S[i] + in.C[i] * in.C[i]) / in.A0;
    }
    // A contour that has lost every sample cannot be fitted.
    if (state.InnerCount == 0 || state.OuterCount == 0) state.Failed = 1;
}

float IrisFitObjective(const IrisFitStage &stage, const IrisFitState &state) {
    return stage.WeightInner * state.InnerEnergy / float(state.InnerCount) +
           stage.WeightOuter * state.OuterEnergy / float(state.OuterCount) - stage.WeightA * state.RoughnessA -
           stage.WeightB * state.RoughnessB - stage.WeightC * state.RoughnessC -
           stage.StretchPenalty * std::fabs(state.Detection.StretchAmount);
}

KResult IrisRefineContours(int iterations, const IrisEdgeField &field, IrisFitStage &stage, IrisFitState &state) {
    KErrorClear();
    IrisEvaluateContours(field, stage, state);
    if (state.InnerCount == 0 || state.OuterCount == 0) {
        state.Failed = 1;
        return 0;
    }
    if (state.Failed || iterations < 1) return 0;

    const int K = std::min<int>(stage.Harmonics, kHarmonics);
    IrisFitState scratch;
    IrisFitState *current = &state, *candidate = &scratch;
    float step = 1.0f;
    Gradient g;
    for (int iteration = 0; iteration < iterations; ++iteration) {
        SearchDirection(field, stage, *current, g);
        const float G = GradientNorm(g, K);
        // A vanishing direction ends the refinement whichever estimate is
        // current (a step of s / G would not be finite).
        if (!(G >= 0.0001f)) break;
        if (current == &state && step < 0.01f) break;

        const IrisDetection &d = current->Detection;
        const float t = step / G;
        *candidate = *current;
        IrisDetection &n = candidate->Detection;
        const float a0Out2 = d.Outer.A0 * d.Outer.A0;
        n.CenterX += g.CenterX * t;
        n.CenterY += g.CenterY * t;
        n.StretchAngle += g.Angle * t / a0Out2;
        n.StretchAmount += g.Amount * t / a0Out2;
        n.Inner.A0 += g.Inner.A0 * t;
        n.Outer.A0 += g.Outer.A0 * t;
        for (int k = 0; k < K; ++k) {
            n.Inner.S[k] += g.Inner.S[k] * t;
            n.Inner.C[k] += g.Inner.C[k] * t;
            n.Outer.S[k] += g.Outer.S[k] * t;
            n.Outer.C[k] += g.Outer.C[k] * t;
        }

        IrisEvaluateContours(field, stage, *candidate);
        if (candidate->Failed) {
            state.Failed = 1;
            return 0;
        }
        if (candidate->InnerCount != current->InnerCount || candidate->OuterCount != current->OuterCount) {
            IrisEvaluateContours(field, stage, *current);
            if (current->Failed) {
                state.Failed = 1;
                return 0;
            }
        }

        const float fCandidate = IrisFitObjective(stage, *candidate);
        const float fCurrent = IrisFitObjective(stage, *current);
        bool accept;
        if (fCandidate > fCurrent) {
            step *= 1.25f;
            accept = true;
        } else if (fCandidate == fCurrent) {
            step *= 1.25f;
            accept = step < 1.0f;
        } else {
            step *= 0.5f;
            accept = step < 1.0f;
        }
        if (accept) std::swap(current, candidate);
    }
    if (current != &state) state = *current;
    return 0;
}

KResult IrisFitContours(HKObject image, HKObject, KERecord *record, IrisDetection *detection) {
    KErrorClear();
    record->DetectionFound = KFalse;
    IrisPixels source;
    if (KResult r = IrisGetPixels(image, &source); K_FAILED(r)) return r;
    if (source.Width < 32 || source.Height < 32) return KE_Failed;

    IrisFillSineCosineTables();

    IrisImageHolder copy;
    if (KResult r = copy.Clone(image); K_FAILED(r)) return r;
    IrisPixels pixels;
    if (KResult r = IrisGetPixels(copy.Get(), &pixels); K_FAILED(r)) return r;
    const KUInt32 w = pixels.Width, h = pixels.Height;
    std::size_t count;
    if (!IrisMapCount(w, h, &count)) return IrisPassOn(IrisRecordCode(KE_Overflow));

    // Initial detection: two circles about the mean of the box centres.
    IrisFitState state;
    IrisDetection &d = state.Detection;
    const KEBoundaryBox &pupil = record->PupilBox, &iris = record->IrisBox;
    d.CenterX = ((float(pupil.X) + 0.5f * float(pupil.Width)) + (float(iris.X) + 0.5f * float(iris.Width))) * 0.5f;
    d.CenterY = ((float(pupil.Y) + 0.5f * float(pupil.Height)) + (float(iris.Y) + 0.5f * float(iris.Height))) * 0.5f;
    d.Inner.A0 = float(pupil.Width + pupil.Height) * 0.25f;
    d.Outer.A0 = float(iris.Width + iris.Height) * 0.25f;

    IrisBuffer<float> imageMap, nx, ny, energy, smoothEnergy;
    IrisBuffer<KByte> reflection;
    KResult result = imageMap.Allocate(count);
    if (K_SUCCEEDED(result)) result = nx.Allocate(count);
    if (K_SUCCEEDED(result)) result = ny.Allocate(count);
    if (K_SUCCEEDED(result)) result = energy.Allocate(count);
    if (K_SUCCEEDED(result)) result = smoothEnergy.Allocate(count);  // every stage's smoothing fills it
    if (K_SUCCEEDED(result)) result = reflection.Allocate(count);
    if (K_FAILED(result)) return result;
    // The gradient fills the maps' interior; their one-pixel border stays 0.
    for (float *map : {nx.Get(), ny.Get(), energy.Get()}) ZeroBorder(map, w, h);
    IrisEdgeField field;
    field.Width = w;
    field.Height = h;
    field.Image = imageMap.Get();
    field.Reflection = reflection.Get();
    field.Nx = nx.Get();
    field.Ny = ny.Get();
    field.Energy = energy.Get();
    field.SmoothEnergy = smoothEnergy.Get();

    if (KResult r = IrisFillShortReflections(copy.Get(), field.Reflection); K_FAILED(r)) return r;
    if (KResult r = IrisDilate(w, h, field.Reflection, 2); K_FAILED(r)) return IrisPassOn(r);

    // The pupil is fitted off its upper sector (45..135 degrees, the upper
    // lid); the iris on its left and right flanks only.
    IrisFitStage stage;
    for (int j = 32; j <= 96; ++j) stage.InnerMask[j] = stage.OuterMask[j] = 1;
    for (int j = 160; j <= 224; ++j) stage.OuterMask[j] = 1;

    for (const StageSettings &settings : kStages) {
        stage.Margin = settings.Margin;
        stage.Step = 1;
        stage.Harmonics = settings.Harmonics;
        stage.Alignment = settings.Alignment;
        stage.StretchPenalty = settings.StretchPenalty;
        if (settings.ImageSigma > 0.0f) {
            if (KResult r = IrisGaussianSmoothImage(copy.Get(), field.Image, settings.ImageSigma); K_FAILED(r))
                return r;
        }
        IrisBoundaryEnergy(&field, settings.Margin, settings.Directions, settings.EnergySigma, 1.0f, 3.0f);
        if (KResult r = IrisGaussianSmooth(field.Energy, field.SmoothEnergy, w, h, settings.EnergySigma);
            K_FAILED(r))
            return r;
        if (KResult r = IrisRefineContours(kIterations, field, stage, state); K_FAILED(r)) return r;
        if (state.Failed) return 0;
    }
    *detection = state.Detection;
    record->DetectionFound = KTrue;
    return 0;
}

}  // namespace Vantor::Internal::Iris

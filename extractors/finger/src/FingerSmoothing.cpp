// Line kernels along the ridge orientation and the smoothing passes that use
// them.
#include "FingerSmoothing.hpp"

#include "FingerOrientation.hpp"
#include "FingerWork.hpp"

#include "internal/KCheck.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vantor::Internal {

namespace {

// ---- kernel generation -------------------------------------------------------------

struct Vec {
    double X, Y;
};

// A convex polygon of at most 8 corners: a square clipped by four
// half-planes never has more.
struct Polygon {
    std::array<Vec, 8> Corners;
    std::size_t Count = 0;
};

// Keeps the part of the polygon where a * p.x + b * p.y + c >= 0.
Polygon ClipHalfPlane(const Polygon &polygon, double a, double b, double c) {
    // The corners are walked in order and the output keeps that order, so the result can be
    // clipped again or passed to Area. An empty polygon skips the loop and stays empty.
    Polygon out;
    const std::size_t n = polygon.Count;
    for (std::size_t i = 0; i < n; ++i) {
        const Vec &p = polygon.Corners[i], &q = polygon.Corners[(i + 1) % n];
        const double fp = a * p.X + b * p.Y + c, fq = a * q.X + b * q.Y + c;
        if (fp >= 0 && out.Count < out.Corners.size()) out.Corners[out.Count++] = p;
        // An edge whose ends lie on different sides adds its crossing point. The kept corner goes
        // in first, which holds the corners in walking order.
        if ((fp >= 0) != (fq >= 0) && out.Count < out.Corners.size()) {
            // One of fp and fq is negative and the other is not, so the divisor cannot be zero.
            // With fp = 0.25 and fq = -0.75, t is 0.25, a quarter of the way from p to q.
            const double t = fp / (fp - fq);
            out.Corners[out.Count++] = {p.X + t * (q.X - p.X), p.Y + t * (q.Y - p.Y)};
        }
    }
    return out;
}

double Area(const Polygon &polygon) {
    // Shoelace sum of twice the signed area. The absolute value below makes the result independent
    // of the walking direction.
    double twice = 0;
    for (std::size_t i = 0; i < polygon.Count; ++i) {
        const Vec &p = polygon.Corners[i], &q = polygon.Corners[(i + 1) % polygon.Count];
        twice += p.X * q.Y - q.X * p.Y;
    }
    return std::fabs(twice) / 2;
}

// The area of pixel square (dx, dy) inside the strip of the given length and
// width centred on the origin along orientation o.
double CoveredArea(int o, double length, double width, int dx, int dy) {
    // Orientations are 128ths of a half turn: 0 runs along x, 32 along the diagonal (1, 1), 64
    // along y. (ux, uy) is the unit vector along the strip.
    const double angle = o * M_PI / 128.0, ux = std::cos(angle), uy = std::sin(angle);
    Polygon square;
    square.Corners[0] = {dx - 0.5, dy - 0.5};
    square.Corners[1] = {dx + 0.5, dy - 0.5};
    square.Corners[2] = {dx + 0.5, dy + 0.5};
    square.Corners[3] = {dx - 0.5, dy + 0.5};
    square.Count = 4;
    // The first two cuts bound the distance along the strip to length / 2 on either side of the
    // origin. The next two do the same across it with width / 2.
    square = ClipHalfPlane(square, ux, uy, length / 2);
    square = ClipHalfPlane(square, -ux, -uy, length / 2);
    square = ClipHalfPlane(square, -uy, ux, width / 2);
    square = ClipHalfPlane(square, uy, -ux, width / 2);
    return square.Count < 3 ? 0.0 : Area(square);
}

struct KernelModel {
    // Length and Width are in pixels. Reach bounds |dx| and |dy| of the pixels tried, MaxTaps the
    // taps kept on one side, and Total is the sum of the centre and both sides.
    double Length, Width;
    int Reach;
    int MaxTaps;
    KInt32 Total;
};

FingerKernelRow ModelRow(int o, const KernelModel &model) {
    // Scales area to weight so that the whole strip weighs Total. In the main model a fully
    // covered pixel gets 112211 / 11 = 10201; in the light one a half covered pixel gets 25755 /
    // 2.5 * 0.5 = 5151.
    const double scale = model.Total / (model.Length * model.Width);
    // Every pixel within reach on the listed side: at most 6 + 6 * 13.
    std::array<FingerKernelTap, 84> taps{};
    std::size_t count = 0;
    // Only the rows above the centre and the pixels left of it are listed. The strip is symmetric
    // about the origin, so SmoothPixel applies each tap to the opposite pixel as well.
    for (int dy = -model.Reach; dy <= 0; ++dy)
        for (int dx = dy == 0 ? -1 : model.Reach; dx >= -model.Reach; --dx) {
            const KInt32 w = static_cast<KInt32>(
                std::floor(CoveredArea(o, model.Length, model.Width, dx, dy) * scale + 0.5));
            if (w > 0 && count < taps.size()) taps[count++] = {dy, dx, w};
        }
    // Keep the heaviest taps when the model covers more pixels than a row
    // holds; what is dropped goes to the centre with the rest of the total.
    std::stable_sort(taps.begin(), taps.begin() + static_cast<std::ptrdiff_t>(count),
                     [](const FingerKernelTap &a, const FingerKernelTap &b) { return a.Weight > b.Weight; });
    count = std::min(count, static_cast<std::size_t>(model.MaxTaps));
    FingerKernelRow row{};
    KInt32 sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        row.Taps[static_cast<std::size_t>(row.TapCount++)] = taps[i];
        sum += taps[i].Weight;
    }
    // Each tap counts twice, once per side. Giving the centre the remainder also absorbs the
    // rounding, so a row sums to exactly Total and a flat area keeps its value.
    row.Centre = model.Total - 2 * sum;
    return row;
}

// Nothing is checked here: the list must fit the row's taps, and centre plus twice the tap weights
// must equal the Total of the kernel, because SmoothPixel divides by it.
FingerKernelRow ListedRow(KInt32 centre, std::initializer_list<FingerKernelTap> taps) {
    FingerKernelRow row{};
    row.Centre = centre;
    for (const FingerKernelTap &t : taps) row.Taps[static_cast<std::size_t>(row.TapCount++)] = t;
    return row;
}

constexpr KernelModel kMainModel{11.0, 1.0, 6, 18, 112211};
constexpr KernelModel kLightModel{5.0, 0.5, 3, 9, 25755};

FingerKernelTable MakeMainTable() {
    const KernelModel &model = kMainModel;
    FingerKernelTable table{};
    // The model fills all 128 rows first, and the fixed rows below then replace five of them, so
    // this loop has to come before them.
    for (int o = 0; o < 128; ++o) table[static_cast<std::size_t>(o)] = ModelRow(o, model);
    const KInt32 s = 10201;
    // Centre plus five taps on each side gives 11 * 10201 = 112211, the kernel's Total. A change
    // to any fixed weight has to preserve such a sum.
    table[0] = ListedRow(s, {{0, -1, s}, {0, -2, s}, {0, -3, s}, {0, -4, s}, {0, -5, s}});
    table[64] = ListedRow(s, {{-1, 0, s}, {-2, 0, s}, {-3, 0, s}, {-4, 0, s}, {-5, 0, s}});
    table[32] = ListedRow(9343, {{0, -1, 2550},
                                 {-1, 0, 2550},
                                 {-1, -1, 9343},
                                 {-1, -2, 2550},
                                 {-2, -1, 2550},
                                 {-2, -2, 9343},
                                 {-2, -3, 2550},
                                 {-3, -2, 2550},
                                 {-3, -3, 9242},
                                 {-3, -4, 2550},
                                 {-4, -3, 2550},
                                 {-4, -4, 3106}});
    // The row of 32 mirrored in x. The tap {0, -1} keeps its sign because its mirror image {0, 1}
    // is the opposite pixel, which is covered anyway.
    table[96] = ListedRow(9343, {{0, -1, 2550},
                                 {-1, 0, 2550},
                                 {-1, 1, 9343},
                                 {-1, 2, 2550},
                                 {-2, 1, 2550},
                                 {-2, 2, 9343},
                                 {-2, 3, 2550},
                                 {-3, 2, 2550},
                                 {-3, 3, 9242},
                                 {-3, 4, 2550},
                                 {-4, 3, 2550},
                                 {-4, 4, 3106}});
    // The mirror image of this orientation, 112, is not fixed and keeps its model row.
    table[16] = ListedRow(9523, {{0, -1, 6396},
                                 {0, -2, 2171},
                                 {-1, 0, 759},
                                 {-1, -1, 4645},
                                 {-1, -2, 8800},
                                 {-1, -3, 8144},
                                 {-1, -4, 3923},
                                 {-1, -5, 386},
                                 {-2, -2, 72},
                                 {-2, -3, 2896},
                                 {-2, -4, 7120},
                                 {-2, -5, 5968},
                                 {-3, -5, 64}});
    return table;
}

FingerKernelTable MakeLightTable() {
    const KernelModel &model = kLightModel;
    FingerKernelTable table{};
    for (int o = 0; o < 128; ++o) table[static_cast<std::size_t>(o)] = ModelRow(o, model);
    const KInt32 s = 5151;
    // Five equal weights, 5 * 5151 = 25755, make this row a plain mean of five pixels.
    table[0] = ListedRow(s, {{0, -1, s}, {0, -2, s}});
    table[64] = ListedRow(s, {{-1, 0, s}, {-2, 0, s}});
    table[32] = ListedRow(5993, {{0, -1, 650}, {-1, 0, 650}, {-1, -1, 5993}, {-1, -2, 650}, {-2, -1, 650}, {-2, -2, 1288}});
    table[16] = ListedRow(5577, {{0, -1, 3658}, {0, -2, 284}, {-1, -1, 1917}, {-1, -2, 4230}});
    // The row of 96 is the fixed row of 32 mirrored in x, as in the main table.
    table[96] = ListedRow(5993, {{0, -1, 650}, {-1, 0, 650}, {-1, 1, 5993}, {-1, 2, 650}, {-2, 1, 650}, {-2, 2, 1288}});
    return table;
}

// ---- smoothing ---------------------------------------------------------------------

struct KernelSet {
    // A reference is enough because the tables are function-level statics that outlive the passes
    // using them.
    const FingerKernelTable &Table;
    KInt32 Reach;
    KInt32 Total;
};

// Reach and Total repeat the values of kMainModel, and those of kLightModel in the next function.
// They must change together, or the bounds test and the divisor in SmoothPixel no longer fit the
// table.
KernelSet MainKernel() { return {FingerLineKernel(), 6, 112211}; }
KernelSet LightKernel() { return {FingerLineKernelLight(), 3, 25755}; }

// The smoothed value of (x, y); rows[dy + reach] is source row y + dy (null
// outside the image).
KByte SmoothPixel(const KernelSet &kernel, const KByte *const *rows, KInt32 x, KInt32 y, KInt32 width, KInt32 height,
                  KInt32 orientation) {
    // The mask drops the top bit, so a direction and its opposite, 128 apart, select the same row.
    const FingerKernelRow &k = kernel.Table[static_cast<std::size_t>(orientation & 127)];
    const KInt32 reach = kernel.Reach;
    const KByte *centre = rows[reach];
    KInt64 sum = KInt64{k.Centre} * centre[x];
    // No tap goes further than reach, so this one test replaces the bounds checks for every tap.
    // The divisor is then the constant Total, since all weights take part.
    const bool inside = x >= reach && y >= reach && x < width - reach && y < height - reach;
    if (inside) {
        for (KInt32 i = 0; i < k.TapCount; ++i) {
            const FingerKernelTap &t = k.Taps[static_cast<std::size_t>(i)];
            sum += KInt64{t.Weight} * (rows[reach + t.Dy][x + t.Dx] + rows[reach - t.Dy][x - t.Dx]);
        }
        return static_cast<KByte>(sum / kernel.Total);
    }
    // Near the border only the weights that land inside the image are summed and divided by, so
    // edges are not darkened. With the light row of 0 at x = 0 in a wide image, the two left
    // pixels drop out and the result is the mean of the other three.
    KInt64 total = k.Centre;
    for (KInt32 i = 0; i < k.TapCount; ++i) {
        const FingerKernelTap &t = k.Taps[static_cast<std::size_t>(i)];
        // The two sides are tested separately because one may lie outside while the other is
        // inside. The test on yy also keeps null rows from being read.
        for (KInt32 side : {1, -1}) {
            const KInt32 yy = y + side * t.Dy, xx = x + side * t.Dx;
            if (yy < 0 || yy >= height || xx < 0 || xx >= width) continue;
            sum += KInt64{t.Weight} * rows[reach + side * t.Dy][xx];
            total += t.Weight;
        }
    }
    return static_cast<KByte>(sum / total);
}

// Fills rows[] with the source rows around y.
template <typename Source>
void GatherRows(const Source &source, KInt32 y, KInt32 height, KInt32 reach, const KByte **rows) {
    // Fills 2 * reach + 1 entries. The callers' arrays hold 13, just enough for the main kernel's
    // reach of 6.
    for (KInt32 dy = -reach; dy <= reach; ++dy) {
        const KInt32 yy = y + dy;
        rows[dy + reach] = yy >= 0 && yy < height ? source.Row(yy) : nullptr;
    }
}

// One sweep: every pixel for which orientationAt(x, y) gives a value >= 0 is
// smoothed along it; returns through *pChanged whether a pixel changed.
template <typename OrientationAt>
KResult Sweep(const KernelSet &kernel, KInt32 width, KInt32 height, FingerRows image, OrientationAt orientationAt,
              bool *pChanged = nullptr) {
    FingerSourceRows source;
    // Smoothing is done in place, so the original rows above y have to be kept: reach of them plus
    // row y itself. Both allocations come before the first write, so a failure leaves the image
    // untouched.
    if (KResult r = source.Init(image, width, kernel.Reach + 1)) return r;
    FingerBuffer<KByte> out;
    if (KResult r = out.Alloc(static_cast<std::uint64_t>(width))) return r;
    const KByte *rows[13] = {};
    bool changed = false;
    for (KInt32 y = 0; y < height; ++y) {
        GatherRows(source, y, height, kernel.Reach, rows);
        for (KInt32 x = 0; x < width; ++x) {
            // Called exactly once per pixel, in row order. FingerSmoothAlongOrientationRepeated
            // relies on this to count down inside its callback.
            const KInt32 o = orientationAt(x, y);
            out[x] = o < 0 ? image[y][x] : SmoothPixel(kernel, rows, x, y, width, height, o);
        }
        // Must come before the row is overwritten, because the following rows still need its
        // unsmoothed values.
        source.Save(y);
        changed = changed || std::memcmp(image[y], out.Data(), static_cast<std::size_t>(width)) != 0;
        std::memcpy(image[y], out.Data(), static_cast<std::size_t>(width));
    }
    if (pChanged) *pChanged = changed;
    return 0;
}

KResult SmoothAlong(const KernelSet &kernel, KInt32 width, KInt32 height, FingerRows image, FingerRows orientations) {
    KErrorClear();
    if (!image || !orientations) return KSetError(KE_ArgumentNull);
    if (width <= 0 || height <= 0) return 0;
    // The masked value is never negative, so no pixel is skipped, whatever its top bit says.
    return Sweep(kernel, width, height, image, [&](KInt32 x, KInt32 y) { return orientations[y][x] & 127; });
}

KResult OrientFiltering(const KernelSet &kernel, KInt32 width, KInt32 height, FingerRows image, KInt32 radius,
                        KInt32 iterations, bool oldTable) {
    KErrorClear();
    if (!image) return KSetError(KE_ArgumentNull);
    if (width <= 0 || height <= 0) return 0;
    FingerBuffer<KByte> out;
    if (KResult r = out.Alloc(static_cast<std::uint64_t>(width))) return r;
    for (KInt32 i = 0; i < iterations; ++i) {
        // The sweep is set up anew in each iteration, so orientations are estimated from the image
        // the previous iteration left. If this fails after the first iteration, the image keeps
        // the smoothing done so far.
        FingerMomentSweep sweep;
        if (KResult r = sweep.Init(width, height, image, radius, kernel.Reach + 1)) return r;
        const KByte *rows[13] = {};
        bool changed = false;
        for (KInt32 y = 0; y < height; ++y) {
            sweep.MoveTo(y);
            for (KInt32 dy = -kernel.Reach; dy <= kernel.Reach; ++dy) {
                const KInt32 yy = y + dy;
                rows[dy + kernel.Reach] = yy >= 0 && yy < height ? sweep.SourceRow(yy) : nullptr;
            }
            for (KInt32 x = 0; x < width; ++x)
                out[x] = SmoothPixel(kernel, rows, x, y, width, height, FingerOrientationOf(sweep.Mean(x), oldTable));
            // As in Sweep, the original row is saved before the result replaces it, since later
            // rows still read it.
            sweep.SaveRow(y);
            changed = changed || std::memcmp(image[y], out.Data(), static_cast<std::size_t>(width)) != 0;
            std::memcpy(image[y], out.Data(), static_cast<std::size_t>(width));
        }
        // An unchanged image would give the same orientations and values again, so the remaining
        // iterations can be dropped.
        if (!changed) break;
    }
    return 0;
}

}  // namespace

// Gives the computed row even for the orientations whose table entry is a fixed row.
FingerKernelRow FingerLineKernelModelRow(KInt32 o, bool light) {
    return ModelRow(o & 127, light ? kLightModel : kMainModel);
}

const FingerKernelTable &FingerLineKernel() {
    static const FingerKernelTable table = MakeMainTable();
    return table;
}

const FingerKernelTable &FingerLineKernelLight() {
    static const FingerKernelTable table = MakeLightTable();
    return table;
}

KResult FingerSmoothAlongOrientation(KInt32 width, KInt32 height, FingerRows image, FingerRows orientations) {
    return SmoothAlong(MainKernel(), width, height, image, orientations);
}

KResult FingerSmoothAlongOrientationLight(KInt32 width, KInt32 height, FingerRows image, FingerRows orientations) {
    return SmoothAlong(LightKernel(), width, height, image, orientations);
}

KResult FingerOrientFiltering(KInt32 width, KInt32 height, FingerRows image, KInt32 radius, KInt32 iterations,
                              bool oldTable) {
    return OrientFiltering(MainKernel(), width, height, image, radius, iterations, oldTable);
}

KResult FingerOrientFilteringLight(KInt32 width, KInt32 height, FingerRows image, KInt32 radius, KInt32 iterations,
                                   bool oldTable) {
    return OrientFiltering(LightKernel(), width, height, image, radius, iterations, oldTable);
}

KResult FingerFilteringCounts(KInt32 width, KInt32 height, FingerRows binary, FingerRows orientations,
                              FingerRows counts, const FingerPoint *points, KInt32 pointCount, KInt32 radius,
                              KByte maxCoherence, KByte minCoherence, KInt32 necessary, KInt32 additional,
                              KInt32 spDistance, bool oldTable) {
    KErrorClear();
    if (!binary || !orientations || !counts || (pointCount > 0 && !points)) return KSetError(KE_ArgumentNull);
    if (width <= 0 || height <= 0) return 0;
    // Counts occupy the low three bits of a byte, hence the range 0..7.
    necessary = std::clamp(necessary, 0, 7);
    additional = std::clamp(additional, 0, 7);
    const KInt64 limit = KInt64{spDistance} * spDistance;
    const KInt32 cMax = maxCoherence, cMin = minCoherence;
    FingerMomentSweep sweep;
    if (KResult r = sweep.Init(width, height, binary, radius)) return r;
    for (KInt32 y = 0; y < height; ++y) {
        sweep.MoveTo(y);
        for (KInt32 x = 0; x < width; ++x) {
            const FingerMoments m = sweep.Mean(x);
            const KByte old = orientations[y][x];
            // Replaces the orientation even where the pixel will not be smoothed, but carries the
            // mark over. The old byte is read first because the mark is needed again below.
            orientations[y][x] = static_cast<KByte>((old & kFingerBadMark) | FingerOrientationOf(m, oldTable));
            KInt32 c = 0;
            bool smooth = !(old & kFingerBadMark);
            for (KInt32 i = 0; smooth && i < pointCount; ++i) {
                const KInt64 dx = KInt64{points[i].X} - x, dy = KInt64{points[i].Y} - y;
                // Strictly less: a pixel exactly spDistance from a point is still smoothed, and a
                // distance of 0 excludes nothing.
                if (dx * dx + dy * dy < limit) smooth = false;
            }
            if (smooth) {
                const KInt32 s = std::max(FingerCoherenceOf(m, 0, false), cMin);
                // The extra count grows linearly from 0 at cMax to additional at cMin, rounded to
                // nearest. With cMax = 200, cMin = 100, additional = 4 and s = 150 it is (50 * 4 +
                // 50) / 100 = 2. The first test also avoids a division by zero.
                const KInt32 extra =
                    cMax <= cMin ? 0 : ((s < cMax ? cMax - s : 0) * additional + (cMax - cMin) / 2) / (cMax - cMin);
                c = std::min(necessary + extra, 7);
            }
            // Only the low three bits are replaced; the upper five belong to the caller and
            // survive.
            counts[y][x] = static_cast<KByte>((counts[y][x] & 0xF8) | c);
        }
    }
    return 0;
}

KResult FingerSmoothAlongOrientationRepeated(KInt32 width, KInt32 height, FingerRows image, FingerRows orientations,
                                             FingerRows counts) {
    KErrorClear();
    if (!image || !orientations || !counts) return KSetError(KE_ArgumentNull);
    if (width <= 0 || height <= 0) return 0;
    // Each round smooths the pixels with a count left and lowers it by one, so a pixel with count
    // 2 takes part in the first two rounds. There are at most seven, and the low bits are all 0 on
    // success.
    for (;;) {
        bool any = false;
        for (KInt32 y = 0; y < height && !any; ++y)
            for (KInt32 x = 0; x < width && !any; ++x) any = (counts[y][x] & 7) != 0;
        if (!any) return 0;
        const KResult r = Sweep(MainKernel(), width, height, image, [&](KInt32 x, KInt32 y) -> KInt32 {
            // A pixel whose count is used up keeps its value but still feeds its neighbours' sums.
            if ((counts[y][x] & 7) == 0) return -1;
            // The low bits are not 0 here, so the subtraction cannot borrow from the upper five.
            counts[y][x] = static_cast<KByte>(counts[y][x] - 1);
            return orientations[y][x] & 127;
        });
        if (r) return r;
    }
}

}  // namespace Vantor::Internal

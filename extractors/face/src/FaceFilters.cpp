// Box mean, contrast stretch, rank filter, local normalisation and
// self-quotient equalisation of 8-bit grey arrays.
#include "FaceFilters.hpp"

#include "FacePixels.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vantor::Internal {

namespace {

// A radius beyond the larger side changes no window; capping it keeps the
// working sizes bounded.
KInt64 EffectiveRadius(KInt32 r, KInt64 width, KInt64 height) {
    // Negative radii become 0, which the seeding loops of the filters rely on. In a 4 x 3 array a
    // radius of 100 becomes 4, already enough to reach from one edge to the other.
    return std::clamp<KInt64>(r, 0, std::max(width, height));
}

// Number of window lines inside 0 .. size - 1 for the window centred on i.
inline KInt64 WindowSpan(KInt64 i, KInt64 r, KInt64 size) {
    // For size 5 and r = 2, i = 0 gives 2 - 0 + 1 = 3 lines and i = 2 gives 5. With i inside the
    // array and r >= 0 the result is at least 1, so pixel counts built from it can be divided by.
    return std::min(i + r, size - 1) - std::max(i - r, KInt64(0)) + 1;
}

bool IsEmpty(KInt32 width, KInt32 height) { return width <= 0 || height <= 0; }

// Runs `body(out)` into the destination's data, or, without it, into a
// temporary array that is copied back into the source.
template <typename Body>
bool IntoDestination(Array2D<KByte> dst, Array2D<KByte> src, Body body) {
    // The body writes straight into the destination while still reading the source, which is why
    // the two must not overlap.
    if (dst.data) return body(dst.data);
    Array2D<KByte> temporary = Array2DAllocByte(src.width, src.height);
    if (!temporary.data) return false;
    const bool written = body(temporary.data);
    // Copied back only on success, so an in-place call whose body fails leaves the source as it
    // was.
    if (written) Array2DCopyBytes(src, temporary);
    Array2DFreeByte(temporary);
    return written;
}

// The box mean with running column sums; `out` must not be `in`. The sums
// are kept in doubles (the array library has no 64-bit integers), which hold
// every sum of 32-bit values over 65,535 rows exactly, and are taken as
// integers of type S.
template <typename T, typename S>
bool BoxMean(KInt64 W, KInt64 H, const T *in, T *out, KInt64 r) {
    // column[x] holds the sum of column x over the rows of the current window; a window sum is
    // then a run of neighbouring entries.
    Array2D<KDouble> columns = Array2DAllocZeroed<KDouble>(static_cast<KInt32>(W), 1);
    if (!columns.data) return false;
    KDouble *column = columns.data;
    auto addRow = [&](KInt64 y, int sign) {
        const T *row = in + y * W;
        for (KInt64 x = 0; x < W; ++x) column[x] += sign > 0 ? double(row[x]) : -double(row[x]);
    };
    // Seeds the column sums with the window of row 0, that is rows 0 .. r as far as they exist.
    for (KInt64 y = 0; y <= std::min(r, H - 1); ++y) addRow(y, 1);
    for (KInt64 y = 0; y < H; ++y) {
        const KInt64 rows = WindowSpan(y, r, H);
        S sum = 0;
        for (KInt64 x = 0; x <= std::min(r, W - 1); ++x) sum += S(column[x]);
        T *target = out + y * W;
        for (KInt64 x = 0; x < W; ++x) {
            const S n = static_cast<S>(rows * WindowSpan(x, r, W));
            target[x] = static_cast<T>(sum / n);
            // Moves the sum on to the window of x + 1, after the output for x is written. With r =
            // 1 and W = 4, leaving x = 1 adds column 3 and drops column 0, giving columns 1 .. 3.
            if (x + r + 1 < W) sum += S(column[x + r + 1]);
            if (x - r >= 0) sum -= S(column[x - r]);
        }
        if (y + r + 1 < H) addRow(y + r + 1, 1);
        // The leaving row is read again from `in`, after output row y - r was written. Were `out`
        // the same array, the filtered values would be subtracted instead of those once added.
        if (y - r >= 0) addRow(y - r, -1);
    }
    Array2DFree(columns);
    return true;
}

// T is the pixel type and S the integer type the window sums are taken in. Without a destination
// the result is built in a temporary array, since BoxMean cannot overwrite its input.
template <typename T, typename S>
bool BoxFilter(KInt32 width, KInt32 height, T *pSrc, T *pDst, KInt32 radius) {
    if (IsEmpty(width, height)) return true;
    const KInt64 r = EffectiveRadius(radius, width, height);
    if (pDst) return BoxMean<T, S>(width, height, pSrc, pDst, r);
    Array2D<T> temporary = Array2DAlloc<T>(width, height);
    if (!temporary.data) return false;
    const bool written = BoxMean<T, S>(width, height, pSrc, temporary.data, r);
    if (written) std::memcpy(pSrc, temporary.data, sizeof(T) * size_t(width) * size_t(height));
    Array2DFree(temporary);
    return written;
}

}  // namespace

bool FaceBoxFilter(KInt32 width, KInt32 height, KByte *pSrc, KByte *pDst, KInt32 r) {
    return BoxFilter<KByte, KInt32>(width, height, pSrc, pDst, r);
}

bool FaceBoxFilterInt(KInt32 width, KInt32 height, KInt32 *pSrc, KInt32 *pDst, KInt32 r) {
    return BoxFilter<KInt32, KInt64>(width, height, pSrc, pDst, r);
}

bool FaceStretchContrast(Array2D<KByte> dst, Array2D<KByte> src, KUInt32 percent) {
    if (IsEmpty(src.width, src.height)) return true;
    const KInt64 n = KInt64(src.width) * src.height;
    KByte *out = dst.data ? dst.data : src.data;
    KInt64 histogram[256] = {};
    for (KInt64 i = 0; i < n; ++i) ++histogram[src.data[i]];
    // Taken in 64 bits: the same as 32-bit arithmetic for every real image,
    // without its wrap-around for absurd percentages.
    const KInt64 d = (KInt64(percent) * n + 50) / 100;
    // -1 marks a level not found. It stays when d exceeds the number of pixels counted, and the
    // test below then falls back to a plain copy.
    int low = -1, high = -1;
    KInt64 cumulative = 0;
    // Finds the lowest level at which the count from the dark end reaches d. For 200 pixels and 5
    // percent, d = 1050 / 100 = 10. For 0 percent d is 0, so low is 0 and high 255 at once and the
    // map changes nothing.
    for (int level = 0; level < 256 && low < 0; ++level)
        if ((cumulative += histogram[level]) >= d) low = level;
    if (low >= 0) {
        cumulative = 0;
        // The same count from the bright end, going no lower than `low`. At large percentages it
        // may end on `low` or find nothing; both cases count as no stretch.
        for (int level = 255; level >= low && high < 0; --level)
            if ((cumulative += histogram[level]) >= d) high = level;
    }
    if (low < 0 || high <= low) {
        if (out != src.data) std::memcpy(out, src.data, size_t(n));
        return true;
    }
    // high > low holds here, so the divisor is positive. With low = 50 and high = 200 the scale is
    // 1.7: level 100 maps to 85, and level 40 gives -17, clamped to 0.
    const double scale = 255.0 / (high - low);
    KByte map[256];
    for (int v = 0; v < 256; ++v) map[v] = FaceRoundClampByte((v - low) * scale);
    for (KInt64 i = 0; i < n; ++i) out[i] = map[src.data[i]];
    return true;
}

bool FaceRankFilter(Array2D<KByte> dst, Array2D<KByte> src, KInt32 radius) {
    if (IsEmpty(src.width, src.height)) return true;
    const KInt64 W = src.width, H = src.height, r = EffectiveRadius(radius, W, H);
    return IntoDestination(dst, src, [&](KByte *out) {
        KInt32 histogram[256];
        for (KInt64 y = 0; y < H; ++y) {
            const KInt64 top = std::max(y - r, KInt64(0)), bottom = std::min(y + r, H - 1);
            const KInt64 rows = bottom - top + 1;
            auto column = [&](KInt64 x, KInt32 sign) {
                for (KInt64 row = top; row <= bottom; ++row) histogram[src.data[row * W + x]] += sign;
            };
            // The row range changes with y, so the histogram is rebuilt for each row and then slid
            // along it column by column.
            std::fill(histogram, histogram + 256, 0);
            for (KInt64 x = 0; x <= std::min(r, W - 1); ++x) column(x, 1);
            for (KInt64 x = 0; x < W; ++x) {
                const KByte v = src.data[y * W + x];
                KInt64 below = 0;
                for (int level = 0; level < v; ++level) below += histogram[level];
                const KInt64 n = rows * WindowSpan(x, r, W);
                // With 4 of 9 window pixels below v and 3 equal to it, the result is 255 x (4 + 1)
                // / 9 = 141.7, so 142. At radius 0 the halved count of the single pixel is 0 and
                // the output is 0 everywhere.
                out[y * W + x] = FaceRoundClampByte(255.0 * double(below + histogram[v] / 2) / double(n));
                if (x + r + 1 < W) column(x + r + 1, 1);
                if (x - r >= 0) column(x - r, -1);
            }
        }
        return true;
    });
}

bool FaceLocalNormalize(Array2D<KByte> dst, Array2D<KByte> src, KInt32 radius, KInt32 targetMean, double gain) {
    if (IsEmpty(src.width, src.height)) return true;
    const KInt64 W = src.width, H = src.height, r = EffectiveRadius(radius, W, H);
    return IntoDestination(dst, src, [&](KByte *out) {
        // Column sums in doubles, exact for any image: the same as 32-bit
        // sums for windows of up to 33,025 pixels, and still right beyond.
        Array2D<KDouble> sums = Array2DAllocZeroed<KDouble>(static_cast<KInt32>(W), 2);
        if (!sums.data) return false;
        // One block of two rows: S holds the column sums of the values, Q those of their squares.
        // Both must gain and lose the same rows and columns, or the variance is wrong.
        KDouble *S = sums.data, *Q = sums.data + W;
        auto addRow = [&](KInt64 y, double sign) {
            const KByte *row = src.data + y * W;
            for (KInt64 x = 0; x < W; ++x) {
                S[x] += sign * row[x];
                Q[x] += sign * double(row[x] * row[x]);
            }
        };
        for (KInt64 y = 0; y <= std::min(r, H - 1); ++y) addRow(y, 1);
        for (KInt64 y = 0; y < H; ++y) {
            const KInt64 rows = WindowSpan(y, r, H);
            double s = 0, q = 0;
            for (KInt64 x = 0; x <= std::min(r, W - 1); ++x) s += S[x], q += Q[x];
            for (KInt64 x = 0; x < W; ++x) {
                const double n = double(rows * WindowSpan(x, r, W));
                const double mean = s / n;
                const double variance = q / n - mean * mean;
                // Rounding in the subtraction can leave a tiny negative variance for a nearly flat
                // window; it is treated as 0 rather than passed to sqrt.
                const double sd = variance > 0.0 ? std::sqrt(variance) : 0.0;
                const KByte v = src.data[y * W + x];
                double value = targetMean;
                // With gain 80, sd 5 and mean 100, a pixel of 107 is moved by sqrt(16) x 7 = 28
                // from the target mean. The test also keeps a flat window from dividing by 0.
                if (sd != 0.0) value += std::trunc(std::sqrt(gain / sd) * (v - mean));
                out[y * W + x] = FaceRoundClampByte(value);
                if (x + r + 1 < W) s += S[x + r + 1], q += Q[x + r + 1];
                if (x - r >= 0) s -= S[x - r], q -= Q[x - r];
            }
            if (y + r + 1 < H) addRow(y + r + 1, 1);
            if (y - r >= 0) addRow(y - r, -1);
        }
        Array2DFree(sums);
        return true;
    });
}

bool FaceSelfQuotientEqualize(Array2D<KByte> dst, Array2D<KByte> src, KInt32 r) {
    if (IsEmpty(src.width, src.height)) return true;
    const KInt64 n = KInt64(src.width) * src.height;
    return IntoDestination(dst, src, [&](KByte *out) {
        Array2D<KByte> blur = Array2DAllocByte(src.width, src.height);
        Array2D<KDouble> quotients = Array2DAllocDouble(src.width, src.height);
        // The blur needs its own array because the unblurred source is read again for the
        // quotients.
        bool written = blur.data && quotients.data && FaceBoxFilter(src.width, src.height, src.data, blur.data, r);
        if (written) {
            double qmin = 0.0, qmax = 0.0;
            for (KInt64 i = 0; i < n; ++i) {
                // The box mean is truncated, so it can be 0 even where a few window pixels are
                // not; the fixed quotient avoids dividing by it.
                const double q = blur.data[i] == 0 ? 1.0 : double(src.data[i]) / double(blur.data[i]);
                quotients.data[i] = q;
                if (i == 0 || q < qmin) qmin = q;
                if (i == 0 || q > qmax) qmax = q;
            }
            KInt64 cumulative[256] = {};
            // The rescaled quotients go to `out` first, then are equalised there.
            for (KInt64 i = 0; i < n; ++i) {
                // Equal quotients, as in a uniform image, would divide by 0 and become level 0
                // instead. The equalisation below then finds all n pixels at that level and turns
                // the output to 255.
                out[i] = qmax == qmin ? KByte(0) : FaceRoundClampByte((quotients.data[i] - qmin) * 255.0 / (qmax - qmin));
                ++cumulative[out[i]];
            }
            for (int k = 1; k < 256; ++k) cumulative[k] += cumulative[k - 1];
            // Each level becomes the share of pixels at or below it: 40 of 100 gives 102. The
            // counts are complete by now, so `out` can be rewritten in place.
            for (KInt64 i = 0; i < n; ++i) out[i] = FaceRoundClampByte(double(cumulative[out[i]]) * 255.0 / double(n));
        }
        Array2DFreeDouble(quotients);
        Array2DFreeByte(blur);
        return written;
    });
}

}  // namespace Vantor::Internal

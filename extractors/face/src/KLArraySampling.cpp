// Sampling and resampling of typed arrays, one template per operation,
// instantiated for the eight element types.
#include "KLArraySampling.hpp"

#include <algorithm>
#include <type_traits>

namespace Vantor::Internal {

namespace {

// The bilinear value of the four elements at index i of a row width W.
template <typename T>
T Weighted(const T *e, KInt64 i, KInt64 W, KInt32 fx, KInt32 fy) {
    const KInt32 w00 = (1024 - fx) * (1024 - fy), w01 = fx * (1024 - fy), w10 = (1024 - fx) * fy, w11 = fx * fy;
    if constexpr (std::is_integral_v<T>) {
        // 2^20 x the largest 32-bit element fits 64 bits with room to spare.
        const KInt64 sum = KInt64(w00) * e[i] + KInt64(w01) * e[i + 1] + KInt64(w10) * e[i + W] +
                           KInt64(w11) * e[i + W + 1];
        return T(sum / 1048576);
    } else {
        T sum = T(w00) * e[i];
        sum = sum + T(w01) * e[i + 1];
        sum = sum + T(w10) * e[i + W];
        sum = sum + T(w11) * e[i + W + 1];
        return sum * (T(1) / T(1048576));
    }
}

// The bilinear sample at a 1/1024 position given in 64 bits, so that the
// sampling loops never overflow on their way across an array. Returns
// whether the position was inside; outside, the sample is 0.
template <typename T>
bool SampleAt(const Array2D<T> &a, KInt64 x, KInt64 y, T &out) {
    const KInt64 ix = x >> 10, iy = y >> 10;
    if (!a.data || ix < 0 || ix >= a.width || iy < 0 || iy >= a.height) {
        out = T(0);
        return false;
    }
    const KInt64 i = iy * a.width + ix;
    if (ix + 1 < a.width && iy + 1 < a.height)
        out = Weighted(a.data, i, a.width, KInt32(x & 1023), KInt32(y & 1023));
    else
        out = a.data[i];
    return true;
}

// The part of a destination rectangle that is written: the clipped
// rectangle D cut down to the validated rectangle it came from, in offsets
// from D's corner. Empty when the source rectangle has no part inside its
// array.
struct Span {
    KInt64 first;
    KInt64 end;
};
Span Overlap(KInt32 start, KInt32 size, KInt32 boundsStart, KInt32 boundsSize) {
    const KInt64 first = std::max<KInt64>(0, KInt64(boundsStart) - start);
    const KInt64 end = std::min<KInt64>(size, KInt64(boundsStart) + boundsSize - start);
    return Span{first, end};
}

// Walks the destination rectangle D (clipped from `bounds`) over the
// source rectangle S with constant steps, handing each written element's
// index and its 1/1024 source position to `visit`.
template <typename Visit>
void WalkScaled(KInt32 destinationWidth, const Rect2D &D, const Rect2D &S, const Rect2D &bounds, Visit visit) {
    if (D.width <= 0 || D.height <= 0 || S.width <= 0 || S.height <= 0) return;
    const KInt64 stepX = KInt64(S.width) * 1024 / D.width;
    const KInt64 stepY = KInt64(S.height) * 1024 / D.height;
    const Span rows = Overlap(D.y, D.height, bounds.y, bounds.height);
    const Span columns = Overlap(D.x, D.width, bounds.x, bounds.width);
    for (KInt64 i = rows.first; i < rows.end; ++i) {
        const KInt64 py = 1024 * KInt64(S.y) + i * stepY;
        const KInt64 row = (D.y + i) * destinationWidth + D.x;
        for (KInt64 j = columns.first; j < columns.end; ++j) visit(row + j, 1024 * KInt64(S.x) + j * stepX, py);
    }
}

// A 1/1024 value of a 64-bit walk, as the 32-bit point operations take it.
KInt32 Narrow(KInt64 value) { return KInt32(KUInt32(KUInt64(value))); }

}  // namespace

template <typename T>
void Array2DSampleBilinear(const Array2D<T> &array, T &out, KInt32 x, KInt32 y) {
    SampleAt(array, x, y, out);
}

template <typename T>
void Array2DSampleBilinear(const Array2D<T> &array, T &out, KInt32 x, KInt32 y, KInt32 &inside) {
    inside = SampleAt(array, x, y, out) ? 1 : 0;
}

template <typename T>
void Array2DSampleNearest(const Array2D<T> &array, T &out, KInt32 x, KInt32 y) {
    // Truncating division of the half-shifted position rounds half away
    // from zero.
    const KInt64 rx = x > 0 ? (KInt64(x) + 512) / 1024 : (KInt64(x) - 512) / 1024;
    const KInt64 ry = y > 0 ? (KInt64(y) + 512) / 1024 : (KInt64(y) - 512) / 1024;
    if (array.data && rx >= 0 && rx < array.width && ry >= 0 && ry < array.height)
        out = array.data[ry * array.width + rx];
    else
        out = T(0);
}

template <typename T>
Array2D<T> Array2DRotate(Array2D<T> destination, Array2D<T> source, Transform2D t) {
    Array2D<T> result = Array2DResize(destination, source);
    if (!result.data) return result;
    const KInt64 W = result.width, H = result.height;
    // The source position of (j, i): (j, i) turned back by theta about the
    // centre, carried along the rows and columns by constant steps.
    KInt64 rowX = 1024 * KInt64(t.cx) - KInt64(t.cos) * t.cx - KInt64(t.sin) * t.cy;
    KInt64 rowY = 1024 * KInt64(t.cy) - KInt64(t.cos) * t.cy + KInt64(t.sin) * t.cx;
    for (KInt64 i = 0; i < H; ++i) {
        KInt64 sx = rowX, sy = rowY;
        T *out = result.data + i * W;
        for (KInt64 j = 0; j < W; ++j) {
            SampleAt(source, sx, sy, out[j]);
            sx += t.cos;
            sy -= t.sin;
        }
        rowX += t.sin;
        rowY += t.cos;
    }
    return result;
}

template <typename T>
KInt32 Array2DResample(Array2D<T> destination, const Array2D<T> &source, Rect2D D, Rect2D S) {
    if (Rect2DClipFlagsDestination(D, destination.width, destination.height) != 0) return -1;
    if (!destination.data) return 0;
    const Rect2D bounds = D;
    Rect2DClipToTransform(D, S, source.width, source.height);
    WalkScaled(destination.width, D, S, bounds,
               [&](KInt64 index, KInt64 px, KInt64 py) { SampleAt(source, px, py, destination.data[index]); });
    return 0;
}

template <typename T>
KInt32 Array2DResampleRotated(Array2D<T> destination, const Array2D<T> &source, Rect2D D, RotatedRect2D rotated,
                              KByte *mask) {
    if (Rect2DClipFlagsDestination(D, destination.width, destination.height) != 0) return -1;
    if (!destination.data) return 0;
    const Rect2D bounds = D;
    const Transform2D &t = rotated.transform;
    Rect2D S = Rect2DFromCentre(t.cx, t.cy, rotated.hx, rotated.hy);
    Rect2DClipToTransform(D, S, source.width, source.height);
    WalkScaled(destination.width, D, S, bounds, [&](KInt64 index, KInt64 px, KInt64 py) {
        KInt32 sx = 0, sy = 0;
        Transform2DInvertPoint(t, Narrow(px), Narrow(py), sx, sy);
        const bool inside = SampleAt(source, sx, sy, destination.data[index]);
        if (mask) mask[index] = inside ? 1 : 0;
    });
    return 0;
}

void Array2DFillHole(KInt32 y, KInt32 x, Array2D<KByte> array, const KByte *mask) {
    const KInt64 W = array.width, H = array.height;
    if (!array.data || !mask || x < 0 || x >= W || y < 0 || y >= H) return;
    if (mask[y * W + x] == 1) return;
    KInt32 sum = 0, count = 0;
    auto take = [&](KInt64 index) {
        if (mask[index] != 1) return false;
        sum += array.data[index];
        ++count;
        return true;
    };
    for (KInt64 r = y - 1; r >= 0 && !take(r * W + x); --r) {}
    for (KInt64 r = y + 1; r < H && !take(r * W + x); ++r) {}
    for (KInt64 c = x - 1; c >= 0 && !take(y * W + c); --c) {}
    for (KInt64 c = x + 1; c < W && !take(y * W + c); ++c) {}
    if (count > 0) array.data[y * W + x] = KByte(sum / count);
}

#define K_ARRAY_SAMPLING_INSTANTIATE(T)                                                                   \
    template void Array2DSampleBilinear<T>(const Array2D<T> &, T &, KInt32, KInt32);                      \
    template void Array2DSampleBilinear<T>(const Array2D<T> &, T &, KInt32, KInt32, KInt32 &);            \
    template void Array2DSampleNearest<T>(const Array2D<T> &, T &, KInt32, KInt32);                       \
    template Array2D<T> Array2DRotate<T>(Array2D<T>, Array2D<T>, Transform2D);                            \
    template KInt32 Array2DResample<T>(Array2D<T>, const Array2D<T> &, Rect2D, Rect2D);                   \
    template KInt32 Array2DResampleRotated<T>(Array2D<T>, const Array2D<T> &, Rect2D, RotatedRect2D, KByte *);
K_ARRAY2D_ELEMENT_TYPES(K_ARRAY_SAMPLING_INSTANTIATE)

}  // namespace Vantor::Internal

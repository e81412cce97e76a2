// The eye engine's edge map; see IrisEdgeMap.hpp.
#include "IrisEdgeMap.hpp"

#include "IrisEngine.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace IrisEngine;

namespace {

constexpr double kPi = 3.14159265358979323846;
// The float nearest pi, which folds negative angles onto half a turn.
constexpr float kPiFloat = 3.1415927f;
// Largest Gaussian sigma accepted: its kernel already spans 60,001 pixels.
constexpr float kMaxSigma = 10000.0f;

// Kernel radius of a Gaussian: (int)(3 sigma + 0.5), 3 sigma in single
// precision and the addition in double.
int KernelRadius(float sigma) { return int(double(3.0f * sigma) + 0.5); }

// Degrees of a folded angle: 180 (angle / pi) in double.
double ToDegrees(float angle) { return 180.0 * (double(angle) / kPi); }

// Bilinear interpolation of a float map at (x, y) >= (0, 0), inside the map;
// the right and lower neighbours are clamped to the map (their weight is 0
// whenever they would lie outside it).
double Bilinear(const float *map, KUInt32 w, KUInt32 h, double x, double y) {
    const KUInt32 ix = KUInt32(x), iy = KUInt32(y);
    const double fx = x - ix, fy = y - iy;
    const KUInt32 ix1 = std::min(ix + 1, w - 1), iy1 = std::min(iy + 1, h - 1);
    const float *row0 = map + std::size_t(iy) * w;
    const float *row1 = map + std::size_t(iy1) * w;
    const double top = row0[ix] + (double(row0[ix1]) - row0[ix]) * fx;
    const double bottom = row1[ix] + (double(row1[ix1]) - row1[ix]) * fx;
    return top + (bottom - top) * fy;
}

// The normalised Gaussian kernel k(i) = exp(-i^2 / sigma^2), i = -n..n, of
// length 2n + 1 (a single tap of 1 for n = 0).
KResult MakeGaussianKernel(float sigma, int n, IrisBuffer<float> &kernel) {
    const KResult result = kernel.Allocate(std::size_t(2 * n + 1));
    if (K_FAILED(result)) return result;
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

}  // namespace

KResult IrisComputeGradient(HKObject image, float sigma, float *smoothed, float *magnitude, float *direction,
                            float *gx, float *rawAngle) {
    KErrorClear();
    if (!image || !smoothed || !magnitude || !direction) return IrisRecordCode(KE_ArgumentNull);
    if (!(sigma >= 0.0f && sigma <= kMaxSigma)) return IrisRecordCode(KE_Argument);
    IrisPixels pixels;
    KResult result = IrisGetPixels(image, &pixels);
    if (K_FAILED(result)) return result;
    const KUInt32 w = pixels.Width, h = pixels.Height;
    std::size_t count;
    if (!IrisMapCount(w, h, &count)) return IrisPassOn(IrisRecordCode(KE_Overflow));

    // 1-2. Smoothing.
    const int n = KernelRadius(sigma);
    if (2 * n + 1 == 31) {
        // Six passes of the radius-2 box mean approximate the Gaussian of sigma 5.
        for (KUInt32 y = 0; y < h; ++y) {
            const KByte *row = pixels.Row(y);
            for (KUInt32 x = 0; x < w; ++x) smoothed[std::size_t(y) * w + x] = float(row[x]);
        }
        IrisBuffer<float> other;
        result = other.Allocate(count);
        if (K_FAILED(result)) return result;
        for (int pass = 0; pass < 3; ++pass) {
            result = IrisBoxMean(w, h, smoothed, other.Get(), 2);
            if (K_SUCCEEDED(result)) result = IrisBoxMean(w, h, other.Get(), smoothed, 2);
            if (K_FAILED(result)) return IrisPassOn(result);
        }
    } else {
        IrisBuffer<float> kernel;
        result = MakeGaussianKernel(sigma, n, kernel);
        if (K_SUCCEEDED(result)) result = IrisConvolveKernel2D(smoothed, image, kernel.Get(), 2 * n + 1);
        if (K_FAILED(result)) return IrisPassOn(result);
    }

    // 3. Clear the outputs.
    std::fill(magnitude, magnitude + count, 0.0f);
    std::fill(direction, direction + count, 0.0f);
    if (gx) std::fill(gx, gx + count, 0.0f);
    if (rawAngle) std::fill(rawAngle, rawAngle + count, 0.0f);

    // 4. Central differences of the smoothed map.
    const float *P = smoothed;
    for (KUInt32 y = 1; y + 1 < h; ++y) {
        const float *up = P + std::size_t(y - 1) * w;
        const float *mid = P + std::size_t(y) * w;
        const float *down = P + std::size_t(y + 1) * w;
        for (KUInt32 x = 1; x + 1 < w; ++x) {
            const float diagonalA = down[x + 1] - up[x - 1];  // P(x+1, y+1) - P(x-1, y-1)
            const float diagonalB = up[x + 1] - down[x - 1];  // P(x+1, y-1) - P(x-1, y+1)
            const float dx = 0.5f * (diagonalA + diagonalB) + (mid[x + 1] - mid[x - 1]);
            if (dx == 0.0f) continue;
            const float dy = 0.5f * (diagonalA - diagonalB) + (down[x] - up[x]);
            const std::size_t i = std::size_t(y) * w + x;
            magnitude[i] = std::sqrt(dx * dx + dy * dy);
            const float raw = float(std::atan2(-double(dy), double(dx)));
            const float folded = raw < 0.0f ? raw + kPiFloat : raw;
            direction[i] = float(ToDegrees(folded));
            if (gx) gx[i] = dx;
            if (rawAngle) rawAngle[i] = raw;
        }
    }
    return 0;
}

KResult IrisConvolveKernel2D(float *destination, HKObject image, const float *kernel, int length) {
    if (!destination || !kernel) return IrisRecordCode(KE_ArgumentNull);
    if (length < 1 || length % 2 == 0) return IrisRecordCode(KE_Argument);
    IrisPixels pixels;
    KResult result = IrisGetPixels(image, &pixels);
    if (K_FAILED(result)) return result;
    const KUInt32 w = pixels.Width, h = pixels.Height;
    std::size_t count;
    if (!IrisMapCount(w, h, &count)) return IrisPassOn(IrisRecordCode(KE_Overflow));
    const long half = length / 2;
    const long lw = long(w), lh = long(h);
    auto isBorder = [&](long x, long y) { return x < half || x >= lw - half || y < half || y >= lh - half; };

    // Border pixels: weighted mean over the window clipped to the image.
    for (long y = 0; y < lh; ++y) {
        for (long x = 0; x < lw; ++x) {
            if (!isBorder(x, y)) {
                x = lw - half - 1;  // skip the interior of this row
                continue;
            }
            float sum = 0.0f, weights = 0.0f;
            for (long i = -half; i <= half; ++i) {
                const long yy = y + i;
                if (yy < 0 || yy >= lh) continue;
                const KByte *row = pixels.Row(KUInt32(yy));
                for (long j = -half; j <= half; ++j) {
                    const long xx = x + j;
                    if (xx < 0 || xx >= lw) continue;
                    const float weight = kernel[i + half] * kernel[j + half];
                    sum += weight * float(row[xx]);
                    weights += weight;
                }
            }
            destination[std::size_t(y) * w + std::size_t(x)] = sum / weights;
        }
    }
    if (lw - half <= half || lh - half <= half) return 0;  // no interior

    // Interior: rows into a cleared scratch map, then columns added into the destination.
    IrisBuffer<float> scratch;
    result = scratch.AllocateZeroed(count);
    if (K_FAILED(result)) return result;
    for (long y = 0; y < lh; ++y) {
        const KByte *row = pixels.Row(KUInt32(y));
        float *out = scratch.Get() + std::size_t(y) * w;
        for (long x = half; x < lw - half; ++x) {
            float sum = 0.0f;
            for (long j = -half; j <= half; ++j) sum += kernel[j + half] * float(row[x + j]);
            out[x] = sum;
        }
    }
    for (long y = half; y < lh - half; ++y) {
        float *out = destination + std::size_t(y) * w;
        for (long x = half; x < lw - half; ++x) {
            float sum = 0.0f;
            for (long i = -half; i <= half; ++i) sum += kernel[i + half] * scratch[std::size_t(y + i) * w + x];
            out[x] += sum;
        }
    }
    return 0;
}

KResult IrisBoxMean(KUInt32 width, KUInt32 height, const float *src, float *dst, int radius) {
    KErrorClear();
    if (!src || !dst) return IrisRecordCode(KE_ArgumentNull);
    if (radius < 0 || src == dst) return IrisRecordCode(KE_Argument);
    if (width == 0 || height == 0) return 0;
    std::size_t count;
    if (!IrisMapCount(width, height, &count)) return IrisPassOn(IrisRecordCode(KE_Overflow));
    IrisBuffer<double> columns;  // running column sums over the rows of the window
    KResult result = columns.AllocateZeroed(width);
    if (K_FAILED(result)) return result;
    const long w = long(width), h = long(height), r = radius;
    auto addRow = [&](long y, double sign) {
        const float *row = src + std::size_t(y) * width;
        for (long x = 0; x < w; ++x) columns[std::size_t(x)] += sign * double(row[x]);
    };
    long rows = 0;  // rows inside the window
    for (long y = 0; y <= std::min(r, h - 1); ++y, ++rows) addRow(y, 1.0);
    for (long y = 0; y < h; ++y) {
        if (y > 0 && y + r < h) {
            addRow(y + r, 1.0);
            ++rows;
        }
        if (y > 0 && y - r - 1 >= 0) {
            addRow(y - r - 1, -1.0);
            --rows;
        }
        double sum = 0.0;
        long cols = 0;
        for (long x = 0; x <= std::min(r, w - 1); ++x, ++cols) sum += columns[std::size_t(x)];
        float *out = dst + std::size_t(y) * width;
        for (long x = 0; x < w; ++x) {
            if (x > 0 && x + r < w) {
                sum += columns[std::size_t(x + r)];
                ++cols;
            }
            if (x > 0 && x - r - 1 >= 0) {
                sum -= columns[std::size_t(x - r - 1)];
                --cols;
            }
            out[x] = float(sum / double(rows * cols));
        }
    }
    return 0;
}

KResult IrisDilate(KUInt32 width, KUInt32 height, KByte *map, int radius) {
    KErrorClear();
    if (!map) return IrisRecordCode(KE_ArgumentNull);
    if (radius < 0) return IrisRecordCode(KE_Argument);
    if (width == 0 || height == 0) return 0;
    std::size_t count;
    if (!IrisMapCount(width, height, &count)) return IrisPassOn(IrisRecordCode(KE_Overflow));
    IrisBuffer<KUInt32> columns;  // set pixels per column over the rows of the window
    IrisBuffer<KByte> out;
    KResult result = columns.AllocateZeroed(width);
    if (K_SUCCEEDED(result)) result = out.Allocate(count);
    if (K_FAILED(result)) return result;
    const long w = long(width), h = long(height), r = radius;
    auto addRow = [&](long y, int sign) {
        const KByte *row = map + std::size_t(y) * width;
        for (long x = 0; x < w; ++x)
            if (row[x]) columns[std::size_t(x)] += KUInt32(sign);
    };
    for (long y = 0; y <= std::min(r, h - 1); ++y) addRow(y, 1);
    for (long y = 0; y < h; ++y) {
        if (y > 0) {
            if (y + r < h) addRow(y + r, 1);
            if (y - r - 1 >= 0) addRow(y - r - 1, -1);
        }
        KUInt32 sum = 0;
        for (long x = 0; x <= std::min(r, w - 1); ++x) sum += columns[std::size_t(x)];
        KByte *row = out.Get() + std::size_t(y) * width;
        for (long x = 0; x < w; ++x) {
            if (x > 0) {
                if (x + r < w) sum += columns[std::size_t(x + r)];
                if (x - r - 1 >= 0) sum -= columns[std::size_t(x - r - 1)];
            }
            row[x] = sum ? 255 : 0;
        }
    }
    std::memcpy(map, out.Get(), count);
    return 0;
}

KResult IrisGammaNormalize(HKObject image, float *map, float gamma) {
    if (!map) return IrisRecordCode(KE_ArgumentNull);
    if (!(gamma > 0.0f && std::isfinite(gamma))) return IrisRecordCode(KE_Argument);
    IrisPixels pixels;
    const KResult result = IrisGetPixels(image, &pixels);
    if (K_FAILED(result)) return result;
    std::size_t count;
    if (!IrisMapCount(pixels.Width, pixels.Height, &count)) return IrisPassOn(IrisRecordCode(KE_Overflow));
    if (count == 0) return 0;
    const auto [lo, hi] = std::minmax_element(map, map + count);
    const float min = *lo, max = *hi;
    if (!(max > min)) {
        // A constant map has no edges: all 0.
        std::fill(map, map + count, 0.0f);
        return 0;
    }
    const float scale = 1.0f / (max - min);
    const double exponent = 1.0 / double(gamma);
    for (std::size_t i = 0; i < count; ++i) map[i] = float(std::pow(double((map[i] - min) * scale), exponent));
    return 0;
}

KResult IrisSuppressNonMaxima(HKObject image, float *magnitude, const float *direction, float radius) {
    KErrorClear();
    if (!magnitude || !direction) return IrisRecordCode(KE_ArgumentNull);
    if (!(radius > 0.0f && radius <= 65535.0f)) return IrisRecordCode(KE_Argument);
    IrisPixels pixels;
    KResult result = IrisGetPixels(image, &pixels);
    if (K_FAILED(result)) return result;
    const KUInt32 w = pixels.Width, h = pixels.Height;
    std::size_t count;
    if (!IrisMapCount(w, h, &count)) return IrisPassOn(IrisRecordCode(KE_Overflow));

    // 1. Offsets one radius away along each whole degree.
    double offsetX[181], offsetY[181];
    for (int a = 0; a <= 180; ++a) {
        offsetX[a] = double(radius) * std::cos(kPi * a / 180.0);
        offsetY[a] = double(radius) * std::sin(kPi * a / 180.0);
    }
    offsetX[90] = 0.0;
    offsetY[180] = 0.0;

    IrisBuffer<float> kept;
    result = kept.AllocateZeroed(count);
    if (K_FAILED(result)) return result;

    // 2-3. Compare every inner pixel with its two neighbours along the gradient.
    const KUInt32 R = KUInt32(std::ceil(radius));
    for (KUInt32 y = R; y + R < h; ++y) {
        KByte *row = pixels.Row(y);
        for (KUInt32 x = R; x + R < w; ++x) {
            const std::size_t i = std::size_t(y) * w + x;
            const float M = magnitude[i];
            const float d = direction[i];
            const int a = d >= 0.0f ? (d < 180.0f ? int(d + 0.5f) : 180) : 0;
            const double ahead = Bilinear(magnitude, w, h, x + offsetX[a], y - offsetY[a]);
            const double behind = Bilinear(magnitude, w, h, x - offsetX[a], y + offsetY[a]);
            if (ahead >= M || behind >= M) {
                row[x] = 0;
            } else {
                const double strength = 255.0 * double(M);
                row[x] = strength < 255.0 ? KByte(strength > 0.0 ? int(strength) : 0) : KByte(255);
                kept[i] = M;
            }
        }
    }
    // 4. Only the survivors keep their magnitude.
    std::memcpy(magnitude, kept.Get(), count * sizeof(float));
    return 0;
}

KResult IrisHysteresisThreshold(HKObject image, float *magnitude, float low, float high) {
    KErrorClear();
    if (!(low >= 0.0f && high >= 0.0f && low <= high)) return IrisRecordCode(KE_Argument);
    if (!magnitude) return IrisRecordCode(KE_ArgumentNull);
    IrisPixels pixels;
    KResult result = IrisGetPixels(image, &pixels);
    if (K_FAILED(result)) return result;
    const KUInt32 w = pixels.Width, h = pixels.Height;
    std::size_t count;
    if (!IrisMapCount(w, h, &count)) return IrisPassOn(IrisRecordCode(KE_Overflow));

    IrisBuffer<KByte> marked;
    IrisBuffer<KUInt32> stack;  // every pixel is pushed at most once
    result = marked.AllocateZeroed(count);
    if (K_SUCCEEDED(result)) result = stack.Allocate(count);
    if (K_FAILED(result)) return result;

    // 2. Border pixels never start or join an edge.
    for (KUInt32 x = 0; x < w; ++x) {
        magnitude[x] = 0.0f;
        magnitude[std::size_t(h - 1) * w + x] = 0.0f;
    }
    for (KUInt32 y = 0; y < h; ++y) {
        magnitude[std::size_t(y) * w] = 0.0f;
        magnitude[std::size_t(y) * w + w - 1] = 0.0f;
    }

    // 3. Seeds.
    std::size_t top = 0;
    for (std::size_t i = 0; i < count; ++i)
        if (magnitude[i] > high) {
            marked[i] = 1;
            stack[top++] = KUInt32(i);
        }
    // 4. 8-connected growth above low (border pixels are 0, so no neighbour
    //    of a stacked pixel lies outside the map).
    const long stride = long(w);
    const long neighbours[8] = {-stride - 1, -stride, -stride + 1, -1, 1, stride - 1, stride, stride + 1};
    while (top > 0) {
        const long i = long(stack[--top]);
        for (long offset : neighbours) {
            const std::size_t j = std::size_t(i + offset);
            if (!marked[j] && magnitude[j] > low) {
                marked[j] = 1;
                stack[top++] = KUInt32(j);
            }
        }
    }
    // 5. The edge image.
    for (KUInt32 y = 0; y < h; ++y) {
        KByte *row = pixels.Row(y);
        const KByte *m = marked.Get() + std::size_t(y) * w;
        for (KUInt32 x = 0; x < w; ++x) row[x] = m[x] ? 255 : 0;
    }
    return 0;
}

KResult IrisPruneEdgesBySide(HKObject edgeImage, const float *gx, int centerColumn) {
    KErrorClear();
    if (!gx) return IrisRecordCode(KE_ArgumentNull);
    IrisPixels pixels;
    const KResult result = IrisGetPixels(edgeImage, &pixels);
    if (K_FAILED(result)) return result;
    for (KUInt32 y = 0; y < pixels.Height; ++y) {
        KByte *row = pixels.Row(y);
        const float *g = gx + std::size_t(y) * pixels.Width;
        for (KUInt32 x = 0; x < pixels.Width; ++x) {
            if (!row[x]) continue;
            const bool left = long(x) < long(centerColumn);
            if ((left && g[x] > 0.0f) || (!left && g[x] < 0.0f)) row[x] = 0;
        }
    }
    return 0;
}

KResult IrisPruneEdgesByDirection(HKObject edgeImage, const float *direction, double cx, double cy,
                                  double largestDeviation) {
    KErrorClear();
    if (!direction) return IrisRecordCode(KE_ArgumentNull);
    IrisPixels pixels;
    const KResult result = IrisGetPixels(edgeImage, &pixels);
    if (K_FAILED(result)) return result;
    for (KUInt32 y = 0; y < pixels.Height; ++y) {
        KByte *row = pixels.Row(y);
        const float *d = direction + std::size_t(y) * pixels.Width;
        for (KUInt32 x = 0; x < pixels.Width; ++x) {
            if (!row[x]) continue;
            float radial = float(std::atan2(cy - double(y), double(x) - cx));
            if (radial < 0.0f) radial += kPiFloat;
            if (std::fabs(ToDegrees(radial) - double(d[x])) > largestDeviation) row[x] = 0;
        }
    }
    return 0;
}

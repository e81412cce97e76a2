// Interlace measure, field analysis and field interpolation.
#include "FaceInterlace.hpp"

#include "FaceCommon.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Vantor::Internal {

namespace {

// Compares the even and odd lines of an 8-bit grey image and rebuilds the odd lines from the even
// ones. The coarse measure averages pixel differences directly. The finer analysis copies the two
// fields of a region into separate arrays, smooths both with three box sums, and relates their
// difference to the local gradient. Regions are clipped to the image before pixels are read, and
// the functions share nothing but the thread's error record.
inline int Pixel(const KImage &image, KInt64 x, KInt64 y) {
    return static_cast<const KByte *>(image.Planes[0])[y * KInt64(image.Stride) + x];
}

}  // namespace

KResult FaceInterlaceMeasure(const KImage *pImage, KInt32 x, KInt32 y, KInt32 width, KInt32 height,
                             KInt32 *pMeasure, bool vertical) {
    if (!pImage) return KSetArgNull(L"pImage");
    if (!pMeasure) return KSetArgNull(L"pMeasure");
    const KImage &image = *pImage;
    const KInt64 x0 = std::max<KInt64>(x, 0), y0 = std::max<KInt64>(y, 0);
    // The end is counted from the clamped start, so x = -5 with width 20 covers columns 0 to 19,
    // not 0 to 14.
    const KInt64 xEnd = std::min<KInt64>(x0 + width, image.Width);
    const KInt64 yEnd = std::min<KInt64>(y0 + height, image.Height);
    KInt64 sum = 0, count = 0;
    if (!vertical) {
        // Pairs start at y0 whatever its parity: y0 = 3 compares rows 3 and 4, then 5 and 6. A
        // last row without a partner is ignored.
        for (KInt64 r = y0; r < yEnd - 1; r += 2)
            for (KInt64 c = x0; c < xEnd; ++c, ++count) sum += std::abs(Pixel(image, c, r + 1) - Pixel(image, c, r));
    } else {
        for (KInt64 r = y0; r < yEnd; ++r)
            for (KInt64 c = x0 + 1; c < xEnd - 1; c += 2, ++count)
                sum += std::abs(Pixel(image, c, r) - Pixel(image, c - 1, r));
    }
    *pMeasure = count == 0 ? 0 : static_cast<KInt32>((sum + count / 2) / count);
    return 0;
}

KResult FaceInterpolateField(KImage *pImage, bool vertical) {
    if (!pImage) return KSetArgNull(L"pImage");
    KImage &image = *pImage;
    auto *pixels = static_cast<KByte *>(image.Planes[0]);
    const KInt64 W = image.Width, H = image.Height, stride = image.Stride;
    if (!vertical) {
        // Working in place is possible because odd rows are written and even rows are read. With H
        // = 4 row 1 is rebuilt and row 3 stays; the + 1 rounds halves up, so 10 and 13 give 12.
        for (KInt64 y = 1; y < H - 1; y += 2) {
            KByte *row = pixels + y * stride;
            const KByte *up = row - stride, *down = row + stride;
            for (KInt64 x = 0; x < W; ++x) row[x] = static_cast<KByte>((up[x] + down[x] + 1) >> 1);
        }
    } else {
        for (KInt64 y = 0; y < H; ++y) {
            KByte *row = pixels + y * stride;
            for (KInt64 x = 1; x < W - 1; x += 2) row[x] = static_cast<KByte>((row[x - 1] + row[x + 1] + 1) >> 1);
        }
    }
    return 0;
}

// Slides the window using one running sum per column, so the cost per element does not grow with
// r. pDst must not overlap pSrc: a row leaving the window is read from pSrc again after the output
// row of the same index has been written.
KResult FaceBoxSum(KInt32 width, KInt32 height, const KInt32 *pSrc, KInt32 *pDst, KInt32 r) {
    KErrorClear();
    if (width <= 0 || height <= 0) return 0;
    if (r < 0) r = 0;
    FaceBlock<KInt64> columns;  // sums of each column over the window's rows
    if (KResult result = columns.Allocate(KUInt64(width), true); result < 0) return result;
    const KInt64 W = width, H = height, R = r, area = (2 * R + 1) * (2 * R + 1);
    auto addRow = [&](KInt64 y, int sign) {
        const KInt32 *row = pSrc + y * W;
        for (KInt64 x = 0; x < W; ++x) columns[x] += sign * KInt64(row[x]);
    };
    for (KInt64 y = 0; y <= std::min(R, H - 1); ++y) addRow(y, 1);
    for (KInt64 y = 0; y < H; ++y) {
        const KInt64 rows = std::min(y + R, H - 1) - std::max(y - R, KInt64(0)) + 1;
        KInt64 s = 0;
        for (KInt64 x = 0; x <= std::min(R, W - 1); ++x) s += columns[x];
        KInt32 *out = pDst + y * W;
        for (KInt64 x = 0; x < W; ++x) {
            const KInt64 cols = std::min(x + R, W - 1) - std::max(x - R, KInt64(0)) + 1;
            const KInt64 n = rows * cols;
            // Scales a clipped sum to the full window. At a corner with r = 2, n is 9 and area 25;
            // nine ones give (4 + 9 * 25) / 9 = 25, the same as an unclipped window of ones.
            out[x] = static_cast<KInt32>(n == area ? s : (n / 2 + s * area) / n);
            if (x + R + 1 < W) s += columns[x + R + 1];
            if (x - R >= 0) s -= columns[x - R];
        }
        if (y + R + 1 < H) addRow(y + R + 1, 1);
        if (y - R >= 0) addRow(y - R, -1);
    }
    return 0;
}

KResult FaceAnalyzeInterlace(const KImage *pImage, KInt32 x, KInt32 y, KInt32 width, KInt32 height,
                             KSingle *pRatio, bool vertical) {
    KErrorClear();
    if (!pImage) return KSetArgNull(L"pImage");
    if (!pRatio) return KSetArgNull(L"pRatio");
    const KImage &image = *pImage;
    KInt64 y0 = y, yEnd = KInt64(y) + height, x0 = x, xEnd = KInt64(x) + width;
    // A negative start also shortens the far end: y = -3 with height 20 gives rows 0 to 13,
    // keeping the region centred where it was.
    if (y < 0) y0 = 0, yEnd = KInt64(height) + 2 * KInt64(y);
    if (x < 0) x0 = 0, xEnd = KInt64(width) + 2 * KInt64(x);
    yEnd = std::min<KInt64>(yEnd, image.Height);
    xEnd = std::min<KInt64>(xEnd, image.Width);
    KInt64 rows = yEnd - y0;
    // Rounds down to an even number of rows, also below zero: 7 becomes 6, and -1 becomes -2
    // rather than 0, so the test for a negative size still sees it.
    rows = rows >= 0 ? rows - rows % 2 : -((-rows + 1) / 2 * 2);
    const KInt64 cols = xEnd - x0;
    *pRatio = 0.0f;
    if (rows < 0 || cols < 0) return 0;
    const KInt64 L = vertical ? cols / 2 : rows / 2;
    const KInt64 M = vertical ? rows : cols;
    const KUInt64 count = KUInt64(L) * KUInt64(M);
    if (L > INT32_MAX || M > INT32_MAX) return 0;
    FaceBlock<KInt32> a, c, w1, w2;
    for (FaceBlock<KInt32> *buffer : {&a, &c, &w1, &w2})
        if (buffer->Allocate(count ? count : 1, false) < 0) return 0;  // ratio 0; the failure stays recorded
    for (KInt64 k = 0; k < L; ++k)
        for (KInt64 j = 0; j < M; ++j) {
            // The vertical case is stored transposed, with k counting line pairs and j running
            // along a line, so the code below serves both directions.
            if (!vertical) {
                a[k * M + j] = Pixel(image, x0 + j, y0 + 2 * k);
                c[k * M + j] = Pixel(image, x0 + j, y0 + 2 * k + 1);
            } else {
                a[k * M + j] = Pixel(image, x0 + 2 * k, y0 + j);
                c[k * M + j] = Pixel(image, x0 + 2 * k + 1, y0 + j);
            }
        }
    const KInt32 m = static_cast<KInt32>(M), l = static_cast<KInt32>(L);
    // The buffers rotate so that source and destination differ in each pass and the result lands
    // back in the field. Each pass multiplies by up to 25, so a pixel of 255 reaches 255 * 15625 =
    // 3984375, which fits 32 bits.
    for (FaceBlock<KInt32> *field : {&a, &c}) {
        if (FaceBoxSum(m, l, field->Get(), w1.Get(), 2) < 0 || FaceBoxSum(m, l, w1.Get(), w2.Get(), 2) < 0 ||
            FaceBoxSum(m, l, w2.Get(), field->Get(), 2) < 0)
            return 0;
    }
    if (L <= 14) {
        *pRatio = 1.0f;
        return 0;
    }
    const KInt32 *B = a.Get(), *D = c.Get();
    double s1 = 0.0, s2 = 0.0;
    // Three passes of radius 2 reach 6 elements and the gradient one more, so a border of 7 keeps
    // clipped windows out. L = 15 is the smallest size that leaves a line, k = 7.
    for (KInt64 k = 7; k <= L - 8; ++k)
        for (KInt64 j = 7; j <= M - 8; ++j) {
            const double gx = double(B[k * M + j + 1]) - B[k * M + j - 1];
            const double gy = double(B[(k + 1) * M + j]) - B[(k - 1) * M + j];
            s1 += 16.0 * (gx * gx + gy * gy);
            // gy spans four image lines and D lies one line after B, so on an even ramp 4 * (D -
            // B) equals gy and e is 0. What remains is the mismatch between the fields; the 16 in
            // s1 matches this factor of 4 squared.
            const double e = 4.0 * (double(D[k * M + j]) - B[k * M + j]) - gy;
            s2 += e * e;
        }
    // Guards the division below; it also catches regions with M below 15, where the inner loop
    // never runs.
    if (s1 < 1.0) {
        *pRatio = 1.0f;
        return 0;
    }
    const float s = static_cast<float>(std::sqrt(s2 / s1));
    *pRatio = 2.0f * s - 0.5f;
    return 0;
}

}  // namespace Vantor::Internal

// The iris code; see IrisCode.hpp.
#include "IrisCode.hpp"

#include "IrisEdgeMap.hpp"
#include "IrisEngine.hpp"
#include "KList.h"
#include "KMemory.h"

#include <cmath>
#include <cstring>


namespace Vantor::Internal::Iris {

namespace {

// Each row of a kernel is a multiple of a zero-sum profile (1+1-3-3+3+3-1-1 = 0 and 4-8+4 = 0).
// Uniform brightness therefore gives no response, even near the top and bottom of the strip, where
// whole kernel rows are dropped.
constexpr int kRows = 6;
constexpr float kRowWeights[kRows] = {0.5f, 0.5f, 1.0f, 1.0f, 0.5f, 0.5f};
constexpr int kOddWidth = 8;
constexpr float kOddProfile[kOddWidth] = {1, 1, -3, -3, 3, 3, -1, -1};
constexpr int kEvenWidth = 12;
constexpr float kEvenProfile[kEvenWidth] = {1, 1, 1, 1, -2, -2, -2, -2, 1, 1, 1, 1};

// The kernel as the product of the row weights and the horizontal profile.
template <int Width>
struct Kernel {
    // Row-major, Width taps per row, which is how IrisFilterStrip steps through its kernel
    // argument.
    float Taps[kRows * Width];
    explicit Kernel(const float (&profile)[Width]) {
        for (int u = 0; u < kRows; ++u)
            for (int c = 0; c < Width; ++c) Taps[u * Width + c] = kRowWeights[u] * profile[c];
    }
};

}  // namespace

// data_ has to be zeroed before initstate_r reads it. Afterwards it points into state_, so a
// copied object would still draw from the original's state; that is why copying is deleted.
IrisRandom::IrisRandom(unsigned int seed) : state_{}, data_{} {
    // initstate_r seeds as srandom_r does; the state size 128 is rand's.
    initstate_r(seed, state_, sizeof state_, &data_);
}

std::int32_t IrisRandom::Next() {
    std::int32_t value = 0;
    random_r(&data_, &value);
    return value;
}

// The mask is only written here, never read: masked samples are filtered like the others, and
// IrisEncode replaces their bits later. W must be at least 1, because the wrap-around divides by
// it.
KResult IrisFilterStrip(int kw, int kh, const float *kernel, int W, int H, const KByte *strip, KByte *noise,
                        KByte *bits, KByte *half, int step) {
    const std::size_t n = std::size_t(W) * std::size_t(H);
    IrisBuffer<float> response, padded;
    KResult result = response.AllocateZeroed(n);
    // Every strip row with kw / 2 columns wrapped around on the left and
    // kw - kw / 2 on the right, so the taps need no modulo.
    const int left = kw / 2;
    const std::size_t span = std::size_t(W + kw);
    if (K_SUCCEEDED(result)) result = padded.Allocate(span * std::size_t(H));
    if (K_FAILED(result)) return result;
    for (int row = 0; row < H; ++row) {
        const KByte *source = strip + std::size_t(row) * W;
        float *wrapped = padded.Get() + std::size_t(row) * span;
        for (int x = 0; x < W + kw; ++x) {
            // With kw = 8, left is 4: wrapped[0] holds column W - 4, and output j sees samples j -
            // 4 to j + 3.
            int col = x - left;
            if (col < 0 || col >= W) {
                // In C++ the remainder keeps the sign, so -4 % 256 is -4 and needs W added to
                // become 252. The remainder also covers a strip narrower than the kernel.
                col %= W;
                if (col < 0) col += W;
            }
            wrapped[x] = float(source[col]);
        }
    }
    for (int i = 0; i < H; ++i) {
        float *out = response.Get() + std::size_t(i) * W;
        for (int u = 0; u < kh; ++u) {
            // For six kernel rows this runs from i - 3 to i + 2, so the window reaches one row
            // further up than down.
            const int row = i - kh / 2 + u;
            if (row < 0 || row >= H) continue;
            // Per output the taps are added rows outer, columns inner.
            const float *taps = kernel + std::size_t(u) * kw;
            for (int c = 0; c < kw; ++c) {
                const float k = taps[c];
                const float *in = padded.Get() + std::size_t(row) * span + c;
                for (int j = 0; j < W; ++j) out[j] += k * in[j];
            }
        }
    }

    // Outliers: absolute responses beyond 3.5 standard deviations.
    float sum = 0.0f, sumSquares = 0.0f;
    for (std::size_t s = 0; s < n; ++s) {
        sum += response[s];
        sumSquares += response[s] * response[s];
    }
    const float mean = sum / float(n);
    // Mean of the squares minus square of the mean. A flat strip has all responses 0 and so a
    // limit of 0; the strict comparison below then marks nothing.
    const float variance = sumSquares / float(n) - mean * mean;
    const float limit = 3.5f * std::sqrt(variance);
    // Marks are added and none is cleared, so the outliers of successive calls pile up in the same
    // mask.
    for (std::size_t s = 0; s < n; ++s)
        if (std::fabs(response[s]) > limit) noise[s] = 255;

    // With step 2 only every second byte is written, leaving the bytes between for the other
    // filter. A response of exactly 0 gives a clear bit.
    for (int i = 0; i < H; ++i)
        for (int j = 0; j < W; ++j)
            bits[std::size_t(i) * std::size_t(step) * W + std::size_t(j) * step] =
                response[std::size_t(i) * W + j] > 0.0f ? 255 : 0;

    if (half) {
        auto r = [&](int j, int i) { return response[std::size_t(i) * W + j]; };
        for (int m = 0; m < H / 2; ++m)
            for (int k = 0; k < W / 2; ++k) {
                // The responses are summed, not their signs: 5, -1, -1, -1 give 2 and so a set
                // bit, although three of the four are negative. An odd last row or column has no
                // cell.
                const float s = r(2 * k, 2 * m) + r(2 * k, 2 * m + 1) + r(2 * k + 1, 2 * m) + r(2 * k + 1, 2 * m + 1);
                half[std::size_t(m) * (W / 2) + k] = s > 0.0f ? 255 : 0;
            }
    }
    return 0;
}

// The byte width and the row count are stored as KUInt16, so both must fit that type.
KResult IrisPackCodeBits(int bitsPerRow, int rows, const KByte *bits, KERecord *record) {
    const KUInt16 width = KUInt16(bitsPerRow / 8);
    const KUInt16 height = KUInt16(rows);
    const KSizeType size = KSizeType(width) * height;
    void *block = nullptr;
    if (KResult r = KCAlloc(size, &block); r < 0) return IrisPassOn(r);
    KByte *out = static_cast<KByte *>(block);
    for (int row = 0; row < height; ++row) {
        // Input rows are bitsPerRow apart, not 8 * width, so dropped trailing bits do not shift
        // the following rows.
        const KByte *in = bits + std::size_t(row) * bitsPerRow;
        for (int b = 0; b < width; ++b) {
            KByte value = 0;
            // The first sample lands in the top bit: a byte with only samples 0 and 7 set becomes
            // 0x81.
            for (int bit = 0; bit < 8; ++bit)
                if (in[8 * b + bit]) value |= KByte(0x80u >> bit);
            out[std::size_t(row) * width + b] = value;
        }
    }
    KList &features = record->Features;
    // Room is made before anything is stored, so a failure leaves the count as it was, and the
    // block, which nothing else refers to yet, is freed here.
    if (KResult r = K_LIST_ENSURE_CAPACITY(features, sizeof(KEFeature), features.Count + 1); r < 0) {
        KFree(block);
        return IrisPassOn(r);
    }
    K_LIST_ITEMS(features, KEFeature)[features.Count] = KEFeature{width, height, out};
    ++features.Count;
    return 0;
}

KResult IrisEncode(const KByte *strip, KByte *noise, int W, int H, KERecord *record) {
    static const Kernel<kOddWidth> odd(kOddProfile);
    static const Kernel<kEvenWidth> even(kEvenProfile);

    const std::size_t n = std::size_t(W) * std::size_t(H);
    IrisBuffer<KByte> full, half;
    KResult result = full.Allocate(2 * n);
    if (K_SUCCEEDED(result)) result = half.Allocate(std::size_t(W / 2) * std::size_t(H / 2));
    if (K_FAILED(result)) return result;

    // The odd filter fills the even-numbered bytes of full and the even filter, starting one byte
    // later, the odd-numbered ones. Both add their outliers to noise, so this must finish before
    // the mask is widened.
    result = IrisFilterStrip(kOddWidth, kRows, odd.Taps, W, H, strip, noise, full.Get(), nullptr, 2);
    if (K_SUCCEEDED(result))
        result = IrisFilterStrip(kEvenWidth, kRows, even.Taps, W, H, strip, noise, full.Get() + 1, half.Get(), 2);
    if (K_FAILED(result)) return result;

    // The byte sum may wrap, which is harmless for a seed. The same strip and mask always give the
    // same code.
    unsigned int seed = 0;
    for (std::size_t s = 0; s < n; ++s) seed += strip[s];
    IrisRandom random(seed);

    result = IrisDilate(KUInt32(W), KUInt32(H), noise, 2);
    if (K_FAILED(result)) return result;

    // Masked samples: three draws each, a bit set by the upper half of the
    // generator's range; the last draw for a half-code cell wins.
    for (int i = 0; i < H; ++i)
        for (int j = 0; j < W; ++j) {
            // Unmasked samples draw nothing, so the mask and the row-by-row order both decide
            // which number a sample gets.
            if (!noise[std::size_t(i) * W + j]) continue;
            KByte *row = full.Get() + std::size_t(i) * 2 * W;
            row[2 * j] = random.Next() >= 0x40000000 ? 255 : 0;
            row[2 * j + 1] = random.Next() >= 0x40000000 ? 255 : 0;
            // Drawn even when the sample has no half-code cell, which keeps the count at three per
            // masked sample. One masked sample is enough to replace the filter's bit for its whole
            // cell.
            const KByte bit = random.Next() >= 0x40000000 ? 255 : 0;
            if (j / 2 < W / 2 && i / 2 < H / 2) half[std::size_t(i / 2) * (W / 2) + j / 2] = bit;
        }

    // The order of these calls fixes the feature order. For W = 256 the full code takes 64 bytes
    // per row and the half code 16.
    result = IrisPackCodeBits(2 * W, H, full.Get(), record);
    if (K_SUCCEEDED(result)) result = IrisPackCodeBits(W / 2, H / 2, half.Get(), record);
    return result;
}

}  // namespace Vantor::Internal::Iris

// The WSQ codec context, the decomposition trees and the wavelet filter banks.
#include <algorithm>

#include "KWsqCodec.hpp"
#include "internal/KHeap.hpp"

namespace Vantor::Internal {

namespace {

// The filter kernels' loops depend only on line sizes, never on the bytes of
// a file; coverage-guided builds leave them uninstrumented so that a large
// frame costs there what it costs elsewhere.
#if defined(__clang__)
#define K_WSQ_KERNEL __attribute__((no_sanitize("coverage")))
#else
#define K_WSQ_KERNEL
#endif

// The standard WSQ 9/7 analysis pair, whole filters (centre tap in
// the middle).
constexpr float kLowPass[9] = {0.03782845550699f,  -0.02384946501938f, -0.11062440441842f,
                               0.37740285561265f,  0.85269867900940f,  0.37740285561265f,
                               -0.11062440441842f, -0.02384946501938f, 0.03782845550699f};
constexpr float kHighPass[7] = {0.06453888262894f,  -0.04068941760956f, -0.41809227322221f, 0.78848561640566f,
                                -0.41809227322221f, -0.04068941760956f, 0.06453888262894f};

// ---- trees --------------------------------------------------------------

void SetNode(WsqWaveletNode &node, int32_t x, int32_t y, int32_t width, int32_t height) {
    node.X = x;
    node.Y = y;
    node.Width = width;
    node.Height = height;
}

// Node p gets (x, y, w, h); q .. q + 3 (q + 2 when stop) its quadrants.
void SplitNode(WsqWaveletNode *nodes, int p, int q, int32_t x, int32_t y, int32_t w, int32_t h, bool stop) {
    SetNode(nodes[p], x, y, w, h);
    const int32_t left = w % 2 == 0 ? w / 2 : (p == 4 ? (w - 1) / 2 : (w + 1) / 2);
    const int32_t top = h % 2 == 0 ? h / 2 : (p == 5 ? (h - 1) / 2 : (h + 1) / 2);
    SetNode(nodes[q], x, y, left, top);
    SetNode(nodes[q + 1], x + left, y, w - left, top);
    SetNode(nodes[q + 2], x, y + top, left, h - top);
    if (!stop) SetNode(nodes[q + 3], x + left, y + top, w - left, h - top);
}

void SetBand(WsqSubband &band, int32_t x, int32_t y, int32_t width, int32_t height) {
    band.X = x;
    band.Y = y;
    band.Width = width;
    band.Height = height;
}

// A four-way split with the given left width and top height.
void SplitBands(WsqSubband *bands, int e, int32_t x, int32_t y, int32_t w, int32_t h, int32_t left, int32_t top) {
    SetBand(bands[e], x, y, left, top);
    SetBand(bands[e + 1], x + left, y, w - left, top);
    SetBand(bands[e + 2], x, y + top, left, h - top);
    SetBand(bands[e + 3], x + left, y + top, w - left, h - top);
}

void SplitBands4(WsqSubband *bands, int e, int32_t x, int32_t y, int32_t w, int32_t h) {
    SplitBands(bands, e, x, y, w, h, (w + 1) / 2, (h + 1) / 2);
}

// Halves of an odd length: the larger first unless reversed.
void Halves(int32_t length, bool reversed, int32_t *first, int32_t *second) {
    if (length % 2 == 0) {
        *first = *second = length / 2;
    } else {
        *first = reversed ? (length - 1) / 2 : (length + 1) / 2;
        *second = length - *first;
    }
}

void SplitBands16(WsqSubband *bands, int e, const WsqWaveletNode &node, bool columnFlag, bool rowFlag) {
    const int32_t x = node.X, y = node.Y;
    int32_t l = 0, r = 0, t = 0, b = 0;
    Halves(node.Width, columnFlag, &l, &r);
    Halves(node.Height, rowFlag, &t, &b);
    SplitBands4(bands, e, x, y, l, t);
    SplitBands(bands, e + 4, x + l, y, r, t, r / 2, bands[e].Height);
    SplitBands(bands, e + 8, x, y + t, l, b, bands[e].Width, b / 2);
    SplitBands(bands, e + 12, x + l, y + t, r, b, bands[e + 4].Width, bands[e + 8].Height);
}

// ---- filter banks ---------------------------------------------------------

// Whole-sample symmetric index of a line of n samples.
inline int32_t Reflect(int64_t index, int32_t n) {
    if (n <= 1) return 0;
    const int64_t period = 2 * int64_t(n - 1);
    int64_t p = index % period;
    if (p < 0) p += period;
    return static_cast<int32_t>(p >= n ? period - p : p);
}

// One coefficient band of a line for synthesis, with its symmetric extension.
// Positions are in half samples: the band's coefficient i stands at
// 4i + offset, mirrored at m0 and m1 with the given sign.
struct Band {
    int32_t Count;
    int32_t Offset;
    int64_t Mirror0, Mirror1;
    float Sign;

    // The stored coefficient that extended coefficient i repeats, and its
    // sign; false when the extension gives 0 there.
    bool Locate(int64_t i, int32_t *index, float *sign) const {
        *sign = 1.0f;
        if (i >= 0 && i < Count) {
            *index = static_cast<int32_t>(i);
            return true;
        }
        int64_t p = 4 * i + Offset;
        if (Mirror1 <= Mirror0) {
            // A line of one sample: extended, it is that sample everywhere.
            if (Count == 0) return false;
            *index = 0;
            return true;
        } else {
            const int64_t span = Mirror1 - Mirror0;
            const int64_t period = 2 * span;
            int64_t r = (p - Mirror0) % period;
            if (r < 0) r += period;
            if (r > span) {
                r = period - r;
                *sign = Sign;
            }
            p = Mirror0 + r;
            if (Sign < 0 && (p == Mirror0 || p == Mirror1)) return false;
        }
        const int64_t q = p - Offset;
        if (q % 4 != 0) return false;
        const int64_t j = q / 4;
        if (j < 0 || j >= Count) return false;
        *index = static_cast<int32_t>(j);
        return true;
    }
};

Band MakeBand(int32_t count, int32_t n, bool odd, bool high) {
    Band band{};
    band.Count = count;
    band.Offset = odd ? (high ? 2 : 0) : 1;
    band.Mirror0 = odd ? 0 : -1;
    band.Mirror1 = odd ? 2 * int64_t(n - 1) : 2 * int64_t(n) - 1;
    band.Sign = (!odd && high) ? -1.0f : 1.0f;
    return band;
}

// Adds one band, upsampled and filtered with its taps, to `lanes` lines of n
// samples at once: sample s of lane l is out[s * outStep + l], coefficient j
// of lane l is in[j * inStep + l * inLane].
K_WSQ_KERNEL void AddSynthesis(float *out, int64_t outStep, const float *in, int64_t inStep, int64_t inLane, int32_t lanes,
                  int32_t n, const Band &band, const float *taps, int32_t length, bool odd) {
    const int32_t centre = odd ? (length - 1) / 2 : length / 2 - 1;
    const int64_t margin = length / 2 + 2;
    for (int64_t i = -margin; i < band.Count + margin; ++i) {
        int32_t j = 0;
        float sign = 1.0f;
        if (!band.Locate(i, &j, &sign)) continue;
        // The sample a coefficient stands on (the left one of its pair for
        // even filters).
        const int64_t base = odd ? (4 * i + band.Offset) / 2 : 2 * i;
        const int64_t first = base - centre;
        const int64_t from = std::max<int64_t>(0, first);
        const int64_t to = std::min<int64_t>(n, first + length);
        const float *coefficients = in + j * inStep;
        for (int64_t s = from; s < to; ++s) {
            const float weight = sign * taps[s - first];
            float *target = out + s * outStep;
            if (lanes == 1) {
                target[0] += weight * coefficients[0];
            } else {
                for (int32_t l = 0; l < lanes; ++l) target[l] += weight * coefficients[l * inLane];
            }
        }
    }
}

// Where each extended coefficient of a band comes from: index and sign, or
// none (0).
class ExtensionMap {
public:
    ExtensionMap(const Band &band, int32_t margin) {
        const size_t size = static_cast<size_t>(band.Count) + 2 * size_t(margin);
        index_.resize(size);
        sign_.resize(size);
        for (int64_t i = -margin; i < band.Count + margin; ++i) {
            int32_t j = 0;
            float sign = 1.0f;
            const bool found = band.Locate(i, &j, &sign);
            index_[size_t(i + margin)] = found ? j : 0;
            sign_[size_t(i + margin)] = found ? sign : 0.0f;
        }
    }

    size_t Size() const { return index_.size(); }

    // The extended band of `lanes` lines at once, lane-minor: extended
    // coefficient k of lane l goes to extended[k * lanes + l]; coefficient j
    // of lane l is in[l * lineStep + j * step].
    K_WSQ_KERNEL void Fill(float *extended, const float *in, int64_t step, int64_t lineStep, int32_t lanes) const {
        for (size_t k = 0; k < index_.size(); ++k) {
            float *to = extended + k * size_t(lanes);
            const float sign = sign_[k];
            if (sign == 0.0f) {
                std::fill_n(to, lanes, 0.0f);
                continue;
            }
            const float *from = in + int64_t(index_[k]) * step;
            for (int32_t l = 0; l < lanes; ++l) to[l] = sign * from[l * lineStep];
        }
    }

private:
    KHeapVector<int32_t> index_;
    KHeapVector<float> sign_;
};

// Adds an extended band (count + 2 margin values per lane, lane-minor as
// ExtensionMap::Fill leaves it), upsampled and filtered, to `lanes` lines of
// n samples held lane-minor (sample s of lane l at lines[s * lanes + l]).
K_WSQ_KERNEL void AddExtended(float *lines, int32_t lanes, int32_t n, const float *extended, int32_t count, int32_t margin,
                 int32_t offset, const float *taps, int32_t length, bool odd) {
    const int32_t centre = odd ? (length - 1) / 2 : length / 2 - 1;
    for (int64_t i = -margin; i < count + margin; ++i) {
        const float *value = extended + (i + margin) * lanes;
        const int64_t base = odd ? (4 * i + offset) / 2 : 2 * i;
        const int64_t first = base - centre;
        const int64_t from = std::max<int64_t>(0, first);
        const int64_t to = std::min<int64_t>(n, first + length);
        for (int64_t s = from; s < to; ++s) {
            const float tap = taps[s - first];
            float *target = lines + s * lanes;
            for (int32_t l = 0; l < lanes; ++l) target[l] += value[l] * tap;
        }
    }
}

// How many separate lines of n samples the synthesis filters at once: enough
// that short lines do not pay the per-call set-up line by line, few enough
// that the lane-minor buffers stay in cache.
int32_t LinesPerBlock(int32_t n, int32_t lineCount) {
    constexpr int32_t kMaxLanes = 64;
    constexpr int64_t kBlockSamples = 16384;
    const int64_t lanes = std::max<int64_t>(1, std::min<int64_t>(kMaxLanes, kBlockSamples / (int64_t(n) + 2)));
    return static_cast<int32_t>(std::min<int64_t>(lanes, lineCount));
}

}  // namespace

WsqCodecContext *AllocWsqCodecContext() {
    auto *context = static_cast<WsqCodecContext *>(KHeapCAlloc(1, sizeof(WsqCodecContext)));
    if (!context) return nullptr;
    std::copy(kHighPass, kHighPass + 7, context->AnalysisHighPass);
    std::copy(kLowPass, kLowPass + 9, context->AnalysisLowPass);
    return context;
}

void FreeWsqCodecContext(WsqCodecContext *context) {
    if (!context) return;
    KHeapFree(context->Transform.LowPass);
    KHeapFree(context->Transform.HighPass);
    KHeapFree(context);
}

void WsqBuildTrees(WsqCodecContext *context, int32_t width, int32_t height) {
    WsqWaveletNode *w = context->Wavelet;
    for (int i = 0; i < kWsqWaveletNodes; ++i) w[i] = WsqWaveletNode{};
    SplitNode(w, 0, 1, 0, 0, width, height, true);
    const int32_t a = (w[1].Width + 1) / 2, b = w[1].Width - a;
    const int32_t c = (w[1].Height + 1) / 2, d = w[1].Height - c;
    SplitNode(w, 4, 6, a, 0, b, c, false);
    SplitNode(w, 5, 10, 0, c, a, d, false);
    SplitNode(w, 14, 15, 0, 0, a, c, false);
    SetNode(w[19], 0, 0, (w[15].Width + 1) / 2, (w[15].Height + 1) / 2);
    for (int n : {2, 4, 7, 9, 11, 13, 16, 18}) w[n].InvertRows = 1;
    for (int n : {3, 5, 8, 9, 12, 13, 17, 18}) w[n].InvertColumns = 1;

    WsqSubband *q = context->Subbands;
    for (int i = 0; i < kWsqSubbandCount; ++i) q[i] = WsqSubband{};
    SplitBands16(q, 3, w[14], false, false);
    SplitBands16(q, 19, w[4], true, false);
    SplitBands16(q, 48, w[0], false, false);
    SplitBands16(q, 35, w[5], false, true);
    SplitBands4(q, 0, w[19].X, w[19].Y, w[19].Width, w[19].Height);
}

void WsqSmallestNodeLines(const WsqCodecContext *context, int32_t *width, int32_t *height) {
    int32_t minWidth = INT32_MAX, minHeight = INT32_MAX;
    for (const WsqWaveletNode &node : context->Wavelet) {
        minWidth = std::min(minWidth, node.Width);
        minHeight = std::min(minHeight, node.Height);
    }
    *width = minWidth;
    *height = minHeight;
}

K_WSQ_KERNEL void WsqAnalysisFilterBank(float *destination, const float *source, int32_t lineCount, int32_t n, int32_t lineStep,
                           int32_t sampleStep, const float *highPass, int32_t highLength, const float *lowPass,
                           int32_t lowLength, int32_t invert) {
    if (n <= 0 || lineCount <= 0) return;
    const int32_t lowCount = (n + 1) / 2, highCount = n / 2;
    const int32_t lowCentre = (lowLength - 1) / 2, highCentre = (highLength - 1) / 2;
    float *lowStart = destination + (invert ? int64_t(highCount) * sampleStep : 0);
    float *highStart = destination + (invert ? 0 : int64_t(lowCount) * sampleStep);
    if (lineStep == 1 && lineCount > 1) {
        // Adjacent lines (columns of an image): all lines at once, row by row.
        auto filter = [&](float *out, int32_t outputs, int32_t shift, const float *taps, int32_t length,
                          int32_t centre) {
            for (int32_t i = 0; i < outputs; ++i) {
                float *row = out + int64_t(i) * sampleStep;
                std::fill_n(row, lineCount, 0.0f);
                for (int32_t k = 0; k < length; ++k) {
                    const float *in = source + int64_t(Reflect(2 * int64_t(i) + shift + k - centre, n)) * sampleStep;
                    const float tap = taps[k];
                    for (int32_t l = 0; l < lineCount; ++l) row[l] += tap * in[l];
                }
            }
        };
        filter(lowStart, lowCount, 0, lowPass, lowLength, lowCentre);
        filter(highStart, highCount, 1, highPass, highLength, highCentre);
        return;
    }
    // Separate lines: each is extended once into a padded line, through
    // reflected offsets worked out once for all lines.
    const int32_t margin = std::max(lowCentre, highCentre) + 2;
    const size_t padded = size_t(n) + 2 * size_t(margin);
    KHeapVector<float> extended(padded);
    KHeapVector<int64_t> offsets(padded);
    for (int32_t s = -margin; s < n + margin; ++s) offsets[size_t(s + margin)] = int64_t(Reflect(s, n)) * sampleStep;
    float *line = extended.data() + margin;
    for (int32_t l = 0; l < lineCount; ++l) {
        const float *in = source + int64_t(l) * lineStep;
        float *out = destination + int64_t(l) * lineStep;
        for (size_t k = 0; k < padded; ++k) extended[k] = in[offsets[k]];
        float *lowOut = invert ? out + int64_t(highCount) * sampleStep : out;
        float *highOut = invert ? out : out + int64_t(lowCount) * sampleStep;
        for (int32_t i = 0; i < lowCount; ++i) {
            const float *at = line + 2 * i - lowCentre;
            float sum = 0.0f;
            for (int32_t k = 0; k < lowLength; ++k) sum += lowPass[k] * at[k];
            lowOut[int64_t(i) * sampleStep] = sum;
        }
        for (int32_t i = 0; i < highCount; ++i) {
            const float *at = line + 2 * i + 1 - highCentre;
            float sum = 0.0f;
            for (int32_t k = 0; k < highLength; ++k) sum += highPass[k] * at[k];
            highOut[int64_t(i) * sampleStep] = sum;
        }
    }
}

K_WSQ_KERNEL void WsqSynthesisFilterBank(float *destination, const float *source, int32_t lineCount, int32_t n, int32_t lineStep,
                            int32_t sampleStep, const float *highPass, int32_t highLength, const float *lowPass,
                            int32_t lowLength, int32_t invert) {
    if (n <= 0 || lineCount <= 0 || highLength <= 0 || lowLength <= 0) return;
    const int32_t lowCount = (n + 1) / 2, highCount = n / 2;
    const bool lowOdd = lowLength % 2 == 1, highOdd = highLength % 2 == 1;
    const Band low = MakeBand(lowCount, n, lowOdd, false);
    const Band high = MakeBand(highCount, n, highOdd, true);
    const int64_t lowStart = invert ? int64_t(highCount) * sampleStep : 0;
    const int64_t highStart = invert ? 0 : int64_t(lowCount) * sampleStep;
    if (lineStep == 1 && lineCount > 1) {
        // Adjacent lines (columns of an image): all lines at once, row by row.
        for (int32_t s = 0; s < n; ++s) std::fill_n(destination + int64_t(s) * sampleStep, lineCount, 0.0f);
        AddSynthesis(destination, sampleStep, source + lowStart, sampleStep, 1, lineCount, n, low, lowPass, lowLength,
                     lowOdd);
        AddSynthesis(destination, sampleStep, source + highStart, sampleStep, 1, lineCount, n, high, highPass,
                     highLength, highOdd);
        return;
    }
    // Separate lines (rows of an image): blocks of lines are gathered
    // lane-minor, each band extended once per block, and filtered a block at
    // a time, so short lines do not pay the set-up one by one. Each sample
    // gets the same products, added in the same order, as line by line.
    const int32_t lowMargin = lowLength / 2 + 2, highMargin = highLength / 2 + 2;
    const ExtensionMap lowMap(low, lowMargin), highMap(high, highMargin);
    const int32_t block = LinesPerBlock(n, lineCount);
    KHeapVector<float> lines(static_cast<size_t>(n) * size_t(block));
    KHeapVector<float> lowExtended(lowMap.Size() * size_t(block));
    KHeapVector<float> highExtended(highMap.Size() * size_t(block));
    for (int32_t first = 0; first < lineCount; first += block) {
        const int32_t lanes = std::min(block, lineCount - first);
        const float *in = source + int64_t(first) * lineStep;
        float *out = destination + int64_t(first) * lineStep;
        lowMap.Fill(lowExtended.data(), in + lowStart, sampleStep, lineStep, lanes);
        highMap.Fill(highExtended.data(), in + highStart, sampleStep, lineStep, lanes);
        std::fill_n(lines.data(), size_t(n) * size_t(lanes), 0.0f);
        AddExtended(lines.data(), lanes, n, lowExtended.data(), lowCount, lowMargin, low.Offset, lowPass, lowLength,
                    lowOdd);
        AddExtended(lines.data(), lanes, n, highExtended.data(), highCount, highMargin, high.Offset, highPass,
                    highLength, highOdd);
        for (int32_t l = 0; l < lanes; ++l) {
            float *line = out + int64_t(l) * lineStep;
            for (int32_t s = 0; s < n; ++s) line[int64_t(s) * sampleStep] = lines[size_t(s) * size_t(lanes) + l];
        }
    }
}

}  // namespace Vantor::Internal

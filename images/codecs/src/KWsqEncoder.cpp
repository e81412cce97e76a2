// The WSQ encoder: normalisation, the 9/7 wavelet decomposition, bin widths
// from the sub-band variances for the bit rate, quantisation, two Huffman
// tables built from the data, and the stream.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "KCodecBuffer.hpp"
#include "KMemory.h"
#include "KWsqCodec.hpp"
#include "internal/KHeap.hpp"

namespace Vantor::Internal {

namespace {

// Being above 1, the threshold keeps std::log(variance) positive, so WsqQuantize gets finite,
// positive reference widths: at 1.01 the logarithm is about 0.00995. A lower value would let the
// logarithm reach zero or turn negative.
constexpr float kVarianceThreshold = 1.01f;
// Ratio of the zero bin to the other bins. Half of it, 0.6 widths, is the magnitude up to which
// WsqQuantize turns a coefficient into 0.
constexpr float kZeroBinFactor = 1.2f;
// Values from kMinCoefficient to kMaxCoefficient have a symbol of their own, v + 180, giving 107
// to 254. Widening the range at the low end would run into symbols 101 to 106, which WalkSymbols
// uses for escapes and long runs.
constexpr int32_t kMaxCoefficient = 74;
constexpr int32_t kMinCoefficient = -73;
constexpr int32_t kMaxZeroRun = 100;
// The largest magnitude of a quantised value: blocks carry values in 16 bits,
// and decoders hold them as 16-bit signed numbers.
constexpr int32_t kLargestValue = 32767;
// Bin widths are written as scaled numbers with 16-bit values: below 65535.
constexpr float kLargestScaled = 65535.0f;
// The longest run of zeros whose length fits the 16 extra bits of symbol 106.
constexpr int32_t kLongestRun = 65535;
constexpr float kWeights[8] = {1.32f, 1.08f, 1.42f, 1.08f, 1.32f, 1.42f, 1.08f, 1.08f};

// Valid for k up to 59, since kWeights has eight entries and starts at sub-band 52.
float Weight(int k) { return k < 52 ? 1.0f : kWeights[k - 52]; }
// The part of the image's samples that falls in sub-band k, used to weigh the sub-bands against
// each other in the rate formula. For k from 0 to 59 the parts add up to 4/1024 + 47/256 + 9/16 =
// 0.75.
float SizeFraction(int k) { return k < 4 ? 1.0f / 1024.0f : (k < 51 ? 1.0f / 256.0f : 1.0f / 16.0f); }

// Ordered comparisons with this value are false, so a variance set to it fails the threshold test
// in WsqQuantize and the sub-band is left out.
float NaN() { return std::numeric_limits<float>::quiet_NaN(); }

// Mean shift M and range scale R, and the normalised image (pixel - M) / R
// (not a number everywhere for an image of one grey value).
void BytesToFloat(float *image, float *meanShift, float *rangeScale, const uint8_t *pixels, size_t count) {
    // 64 bits, because the sum of large images passes 32 bits: 255 times 20 million pixels is 5.1
    // billion.
    uint64_t sum = 0;
    uint8_t lo = 255, hi = 0;
    for (size_t i = 0; i < count; ++i) {
        sum += pixels[i];
        lo = std::min(lo, pixels[i]);
        hi = std::max(hi, pixels[i]);
    }
    const float mean = static_cast<float>(sum) / static_cast<float>(count);
    // The side of the mean that reaches further decides the scale, so the normalised pixels lie
    // within about -128 to 128. With mean 100, darkest 0 and brightest 255, the scale is 155 / 128
    // = 1.21, and pixel 255 becomes 128 while pixel 0 becomes about -82.6.
    const float range = std::max(mean - lo, hi - mean) / 128.0f;
    for (size_t i = 0; i < count; ++i) image[i] = range != 0.0f ? (pixels[i] - mean) / range : NaN();
    *meanShift = mean;
    *rangeScale = range;
}

// Runs the wavelet tree in place: each node's rectangle is filtered along its rows from image into
// work, then along its columns from work back into image. The coefficients therefore end up where
// the pixels were, and work is scratch space. Nodes go in the order of context->Wavelet, since a
// later node may split what an earlier one produced. Returns -94 when memory runs out.
int Decompose(float *image, int32_t width, int32_t height, const WsqCodecContext *context) {
    auto *work = static_cast<float *>(KHeapAlloc(size_t(width) * size_t(height) * sizeof(float)));
    if (!work) return -94;
    try {
        for (int i = 0; i < kWsqWaveletNodes; ++i) {
            const WsqWaveletNode &node = context->Wavelet[i];
            // Both buffers use the full image width as their row stride, so one offset finds the
            // node's corner in either.
            const size_t at = size_t(node.Y) * size_t(width) + size_t(node.X);
            WsqAnalysisFilterBank(work + at, image + at, node.Height, node.Width, width, 1,
                                  context->AnalysisHighPass, 7, context->AnalysisLowPass, 9, node.InvertRows);
            // The second pass swaps the line count with the line length and the two strides, which
            // turns the same routine from rows to columns.
            WsqAnalysisFilterBank(image + at, work + at, node.Width, node.Height, 1, width,
                                  context->AnalysisHighPass, 7, context->AnalysisLowPass, 9, node.InvertColumns);
        }
    } catch (const std::bad_alloc &) {
        // The filter banks' line buffers.
        KHeapFree(work);
        return -94;
    }
    KHeapFree(work);
    return 0;
}

// The largest magnitude of the coefficients of a sub-band.
float LargestMagnitude(const WsqSubband &band, const float *image, int32_t width) {
    // Starts at 0, so an empty sub-band gives 0.
    float largest = 0.0f;
    for (int32_t y = 0; y < band.Height; ++y) {
        const float *row = image + size_t(band.Y + y) * size_t(width) + size_t(band.X);
        for (int32_t x = 0; x < band.Width; ++x) largest = std::max(largest, std::fabs(row[x]));
    }
    return largest;
}

// The bin width of a sub-band whose largest coefficient is `largest` and
// whose share of the rate asks for `share`. Never finer than the width at
// which that coefficient still quantises to a 16-bit value (a high rate, or
// a rate shared by few sub-bands, asks for finer ones): a value comes from a
// coefficient c as |c| / width + 0.4 (the zero bin is 1.2 widths), so the
// width largest / kLargestValue, rounded up, leaves 0.6 for rounding. And 0,
// the sub-band left out, where the zero bin is too wide to be written and
// holds every coefficient, as at very low rates: the values would all be 0.
float BinWidth(float share, float largest) {
    // Worked in double and then rounded up to the next float where the conversion went down. For
    // largest = 40000 the floor is about 1.2207; a share of 0.5 is raised to it, and 40000 /
    // 1.2207 + 0.4 gives about 32767.4, which truncates to 32767.
    const double exact = double(largest) / kLargestValue;
    float smallest = static_cast<float>(exact);
    if (double(smallest) < exact) smallest = std::nextafter(smallest, std::numeric_limits<float>::infinity());
    const float chosen = std::max(share, smallest);
    const float zeroBin = kZeroBinFactor * chosen;
    // WsqScaledNumber refuses 65535 and above in 16 bits, so such a zero bin would make the whole
    // encoding fail in WriteQuantizationTable. Returning 0 is allowed just when no coefficient
    // lies outside half the zero bin. The negated comparison also catches a share that overflowed
    // to infinity.
    if (!(zeroBin < kLargestScaled) && largest <= zeroBin / 2.0f) return 0.0f;
    return chosen;
}

// ---- stream writers -----------------------------------------------------

int PutScaled(float number, bool wide, uint8_t *buffer, int32_t capacity, int32_t *length, int failure) {
    uint8_t scale = 0;
    uint32_t value = 0;
    if (WsqScaledNumber(&scale, &value, number, wide)) return failure;
    if (int r = BufferPutByte(scale, buffer, capacity, length)) return r;
    return wide ? BufferPutUInt32(value, buffer, capacity, length)
                : BufferPutUInt16(static_cast<uint16_t>(value), buffer, capacity, length);
}

// The length field 58 covers itself (2), the two filter lengths (2) and nine taps of 6 bytes each:
// sign, scale and a 4-byte value. Change the number of taps or their form and it must change too.
int WriteTransformTable(const WsqCodecContext *context, uint8_t *buffer, int32_t capacity, int32_t *length) {
    if (int r = BufferPutUInt16(kWsqMarkerDtt, buffer, capacity, length)) return r;
    if (int r = BufferPutUInt16(58, buffer, capacity, length)) return r;
    if (int r = BufferPutByte(9, buffer, capacity, length)) return r;
    if (int r = BufferPutByte(7, buffer, capacity, length)) return r;
    // The sign goes in a byte of its own because WsqScaledNumber refuses negative numbers.
    auto putTap = [&](float tap, int failure) {
        if (int r = BufferPutByte(tap < 0.0f ? 1 : 0, buffer, capacity, length)) return r;
        return PutScaled(std::fabs(tap), true, buffer, capacity, length, failure);
    };
    // Each filter is symmetric, so the taps from the centre on are enough: index 4 is the centre
    // of the nine low-pass taps and index 3 that of the seven high-pass taps.
    for (int k = 4; k < 9; ++k)
        if (int r = putTap(context->AnalysisLowPass[k], -82)) return r;
    for (int k = 3; k < 7; ++k)
        if (int r = putTap(context->AnalysisHighPass[k], -83)) return r;
    return 0;
}

// Must run after WsqQuantize, which fills in the widths. The length 389 is 2 for itself, 3 for the
// fixed fields and 384 for the 64 sub-bands, each with two scaled numbers of 3 bytes.
int WriteQuantizationTable(const WsqCodecContext *context, uint8_t *buffer, int32_t capacity, int32_t *length) {
    if (int r = BufferPutUInt16(kWsqMarkerDqt, buffer, capacity, length)) return r;
    if (int r = BufferPutUInt16(389, buffer, capacity, length)) return r;
    if (int r = BufferPutByte(2, buffer, capacity, length)) return r;
    if (int r = BufferPutUInt16(44, buffer, capacity, length)) return r;
    const WsqQuantizationValues &q = context->Quantization;
    for (int k = 0; k < kWsqSubbandCount; ++k) {
        // Sub-bands without a width still take their 6 bytes, as entries are found by position.
        // The same test for 0 drops them in WsqQuantize and WsqBlockSizes, so table and data agree
        // on which sub-bands are present.
        if (k >= kWsqCodedSubbands || q.BinWidths[k] == 0.0f) {
            const uint8_t zeros[6] = {};
            if (int r = BufferPutBytes(zeros, 6, buffer, capacity, length)) return r;
            continue;
        }
        if (int r = PutScaled(q.BinWidths[k], false, buffer, capacity, length, -86)) return r;
        if (int r = PutScaled(q.ZeroBinWidths[k], false, buffer, capacity, length, -87)) return r;
    }
    return 0;
}

// The length 17 is 2 for itself, 2 single bytes, 4 for the dimensions, 6 for the two scaled
// numbers and 3 at the end. Height comes before width. The casts to 16 bits lose nothing because
// WsqEncodeMemory refuses sides above 65535.
int WriteFrameHeader(int32_t width, int32_t height, float meanShift, float rangeScale, uint8_t *buffer,
                     int32_t capacity, int32_t *length) {
    if (int r = BufferPutUInt16(kWsqMarkerSof, buffer, capacity, length)) return r;
    if (int r = BufferPutUInt16(17, buffer, capacity, length)) return r;
    if (int r = BufferPutByte(0, buffer, capacity, length)) return r;
    if (int r = BufferPutByte(255, buffer, capacity, length)) return r;
    if (int r = BufferPutUInt16(static_cast<uint16_t>(height), buffer, capacity, length)) return r;
    if (int r = BufferPutUInt16(static_cast<uint16_t>(width), buffer, capacity, length)) return r;
    if (int r = PutScaled(meanShift, false, buffer, capacity, length, -86)) return r;
    if (int r = PutScaled(rangeScale, false, buffer, capacity, length, -86)) return r;
    if (int r = BufferPutByte(0, buffer, capacity, length)) return r;
    return BufferPutUInt16(0, buffer, capacity, length);
}

// The length 3 covers itself and the table number, not the coded data that codeBlock appends after
// it.
int WriteBlockHeader(uint8_t table, uint8_t *buffer, int32_t capacity, int32_t *length) {
    if (int r = BufferPutUInt16(kWsqMarkerSob, buffer, capacity, length)) return r;
    if (int r = BufferPutUInt16(3, buffer, capacity, length)) return r;
    return BufferPutByte(table, buffer, capacity, length);
}

// ---- Huffman coding ---------------------------------------------------------

// Walks a block's values as the coding categories see them, calling emit
// (symbol, extra bits, extra bit count) for each symbol.
template <typename Emit>
int WalkSymbols(const int16_t *values, int32_t count, Emit emit) {
    int32_t run = 0;
    // Emits the pending zeros as one symbol: a run of 100 is symbol 100 itself, 101 becomes symbol
    // 105 with 8 extra bits, and 300 becomes symbol 106 with 16. An empty run emits nothing, so it
    // can be called before every non-zero value.
    auto closeRun = [&]() -> int {
        if (run == 0) return 0;
        int r = 0;
        if (run <= kMaxZeroRun)
            r = emit(run, 0u, 0);
        else if (run <= 255)
            r = emit(105, static_cast<uint32_t>(run), 8);
        else
            r = emit(106, static_cast<uint32_t>(run), 16);
        run = 0;
        return r;
    };
    for (int32_t i = 0; i < count; ++i) {
        const int32_t v = values[i];
        if (v == 0) {
            // A full run is closed before the next zero is counted, so 65536 zeros come out as
            // symbol 106 with 65535, then symbol 1.
            if (run == kLongestRun)
                if (int r = closeRun()) return r;
            ++run;
            continue;
        }
        // The zeros stand before this value in the data, so their symbol has to go out first.
        if (int r = closeRun()) return r;
        int r = 0;
        // Magnitudes beyond the direct range are sent as extra bits, with the sign carried by the
        // symbol: 75 is symbol 101 with 75, -74 is symbol 102 with 74, and 300 is symbol 103 with
        // 300. The tests for more than 8 bits come first, as the narrower ones would match those
        // values too.
        if (v > 255)
            r = emit(103, static_cast<uint32_t>(v), 16);
        else if (v > kMaxCoefficient)
            r = emit(101, static_cast<uint32_t>(v), 8);
        else if (v < -255)
            r = emit(104, static_cast<uint32_t>(-v), 16);
        else if (v < kMinCoefficient)
            r = emit(102, static_cast<uint32_t>(-v), 8);
        else
            r = emit(v + 180, 0u, 0);
        if (r) return r;
    }
    // Zeros at the end of the block have no value after them to close the run.
    return closeRun();
}

// One Huffman table built from the symbol counts of one or more blocks.
struct EncoderTable {
    uint8_t *Counts = nullptr;   // 32 bytes
    uint8_t *Values = nullptr;   // 257 bytes
    HuffmanCode *Codes = nullptr;  // by symbol, 257 entries

    ~EncoderTable() {
        KHeapFree(Counts);
        KHeapFree(Values);
        KHeapFree(Codes);
    }
};

// A view into the array of quantised values. It owns nothing, so that array must outlive it.
struct Block {
    const int16_t *Values;
    int32_t Count;
};

// Adds up the symbol counts of the blocks, derives code lengths from them, limits those to 16
// bits, and then builds both the form written to the stream (Counts, Values) and the lookup by
// symbol that WsqCodeBlock uses (Codes). Needs at least one block. On failure the table may be
// partly filled; its destructor cleans up.
int BuildHuffmanTable(EncoderTable *table, const Block *blocks, int blockCount) {
    int32_t *frequencies = nullptr;
    if (int r = WsqCountSymbols(&frequencies, blocks[0].Values, blocks[0].Count)) return r;
    for (int b = 1; b < blockCount; ++b) {
        int32_t *more = nullptr;
        if (int r = WsqCountSymbols(&more, blocks[b].Values, blocks[b].Count)) {
            KHeapFree(frequencies);
            return r;
        }
        // The entry at kWsqMaxSymbol is not added, so the reserved count stays 1 however many
        // blocks share the table.
        for (int s = 0; s < kWsqMaxSymbol; ++s) {
            // Summed in 64 bits and capped, since two counts near INT32_MAX would overflow 32.
            const int64_t sum = int64_t(frequencies[s]) + more[s];
            frequencies[s] = sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
        }
        KHeapFree(more);
    }
    int32_t *lengths = nullptr;
    int r = HuffmanCodeLengths(&lengths, frequencies, kWsqMaxSymbol);
    KHeapFree(frequencies);
    if (r) return r;
    int32_t over16 = 0;
    r = HuffmanCountLengths(&table->Counts, &over16, lengths, kWsqMaxSymbol);
    // Limiting works on the counts per length alone. The values are sorted from the unlimited
    // lengths afterwards, which keeps shorter codes with the more frequent symbols.
    if (!r && over16) r = HuffmanLimitLengths(table->Counts);
    if (!r) r = HuffmanSortValues(&table->Values, lengths, kWsqMaxSymbol);
    KHeapFree(lengths);
    if (r) return r;
    HuffmanCode *sizeTable = nullptr;
    int32_t codeCount = 0;
    if (int s = HuffmanSizeTable(&sizeTable, &codeCount, table->Counts, kWsqMaxSymbol)) return s;
    HuffmanAssignCodes(sizeTable);
    r = WsqCheckHuffmanCodes(sizeTable, codeCount);
    if (!r) r = HuffmanCodesBySymbol(&table->Codes, sizeTable, codeCount, table->Values, kWsqMaxSymbol);
    KHeapFree(sizeTable);
    return r;
}

}  // namespace

// ---- parts ----------------------------------------------------------------------

int WsqScaledNumber(uint8_t *scale, uint32_t *value, float number, bool wide) {
    // Zero needs its own path, as multiplying it by ten would never reach the limit.
    if (number == 0.0f) {
        *scale = 0;
        *value = 0;
        return 0;
    }
    const float limit = wide ? 4294967295.0f : 65535.0f;
    if (!(number < limit) || number < 0.0f) return -1;
    float product = number;
    int count = 0;
    while (product < limit) {
        product *= 10.0f;
        ++count;
        if (count > 255) return -1;  // too small to be written
    }
    // The loop ends one step past the limit, so the last multiplication is undone here, and the
    // scale is count - 1 for the same reason. Rounding can reach the limit itself, hence the cap;
    // the wide cap is the largest float below 2 to the 32nd, which keeps the cast to 32 bits
    // defined.
    const float stored = std::floor(product / 10.0f + 0.5f);
    const float largest = wide ? 4294967040.0f : 65535.0f;
    *scale = static_cast<uint8_t>(count - 1);
    *value = static_cast<uint32_t>(std::min(stored, largest));
    return 0;
}

// Takes the variance from a window inside each sub-band, leaving out the borders. For a sub-band
// of 64 by 64 the window starts 8 columns and 18 rows in and spans 48 columns and 28 rows. Runs
// after Decompose and before WsqQuantize, which relies on the results.
void WsqSubbandVariances(WsqCodecContext *context, const float *image, int32_t width) {
    for (int k = 0; k < kWsqCodedSubbands; ++k) {
        const WsqSubband &band = context->Subbands[k];
        const int32_t x0 = band.X + band.Width / 8;
        const int32_t y0 = band.Y + 9 * band.Height / 32;
        const int32_t columns = 3 * band.Width / 4;
        const int32_t rows = 7 * band.Height / 16;
        const int64_t n = int64_t(columns) * rows;
        // One sample or none has no variance, and n - 1 below would be zero or negative. The NaN
        // makes WsqQuantize skip the sub-band.
        if (n < 2) {
            context->Quantization.Variances[k] = NaN();
            continue;
        }
        float sum = 0.0f, squares = 0.0f;
        for (int32_t y = 0; y < rows; ++y) {
            const float *row = image + size_t(y0 + y) * size_t(width) + size_t(x0);
            for (int32_t x = 0; x < columns; ++x) {
                sum += row[x];
                squares += row[x] * row[x];
            }
        }
        const float numerator = squares - sum * sum / static_cast<float>(n);
        context->Quantization.Variances[k] = static_cast<float>(double(numerator) / double(n - 1));
    }
}

// Chooses the bin widths for the requested bit rate, then quantises the sub-bands that got one.
// Needs Variances, BitRate and Subbands in the context, and leaves the widths there for the table
// writer and WsqBlockSizes. On success the caller owns *values and must release it with KHeapFree;
// on failure -90 is returned and the outputs are untouched.
int WsqQuantize(int16_t **values, int32_t *count, WsqCodecContext *context, const float *image, int32_t width,
                int32_t height) {
    WsqQuantizationValues &q = context->Quantization;
    std::fill(q.BinWidths, q.BinWidths + kWsqSubbandCount, 0.0f);
    std::fill(q.ZeroBinWidths, q.ZeroBinWidths + kWsqSubbandCount, 0.0f);

    // Natural logarithms of the reference widths and of the deviations.
    double logReference[kWsqCodedSubbands] = {};
    double logSigma[kWsqCodedSubbands] = {};
    // inK0 marks the sub-bands that pass the variance threshold and stays fixed; inK marks those
    // still sharing the rate and shrinks in the loop below.
    bool inK0[kWsqCodedSubbands] = {};
    bool inK[kWsqCodedSubbands] = {};
    for (int k = 0; k < kWsqCodedSubbands; ++k) {
        const float variance = q.Variances[k];
        inK0[k] = inK[k] = variance >= kVarianceThreshold;
        if (!inK0[k]) continue;
        const float reference = k < 4 ? 1.0f : 10.0f / (Weight(k) * std::log(variance));
        logReference[k] = std::log(double(reference));
        logSigma[k] = 0.5 * std::log(double(variance));
    }

    // One value per pixel is enough room, because the sub-bands are separate parts of the image.
    auto *result = static_cast<int16_t *>(KHeapCAlloc(size_t(width) * size_t(height), sizeof(int16_t)));
    if (!result) return -90;

    // The quality factor q, held as its logarithm: with few sub-bands sharing
    // the rate (a smooth image, whose fine sub-bands are flat) its power of
    // two passes what a float holds, and q would come out infinite, every
    // bin width 0 and the whole image uncoded.
    double logQuality = 0.0;
    bool any = false;
    for (;;) {
        // Each pass starts afresh: taking a sub-band out changes both s and logP, and with them
        // the quality that decides on the others. The loop ends because a pass either removes at
        // least one sub-band or is the last.
        double s = 0.0, logP = 0.0;
        any = false;
        for (int k = 0; k < kWsqCodedSubbands; ++k) {
            if (!inK[k]) continue;
            any = true;
            s += SizeFraction(k);
            logP += SizeFraction(k) * (logSigma[k] - logReference[k]);
        }
        if (!any) break;
        // The logarithm of 2^(BitRate / s - 1) / 2.5 / P^(1 / s), where P is the weighted product
        // of deviation over reference width. If one sub-band with s = 1/16 were left at a rate of
        // 0.75, the power would be 2^11 and its width would come to 2.5 / 2048 of its deviation.
        logQuality = (double(q.BitRate) / s - 1.0) * std::log(2.0) - std::log(2.5) - logP / s;
        // Sub-bands whose bin width would reach 5 deviations get no share of the rate.
        bool removed = false;
        for (int k = 0; k < kWsqCodedSubbands; ++k) {
            if (inK[k] && logReference[k] - logQuality >= std::log(5.0) + logSigma[k]) {
                inK[k] = false;
                removed = true;
            }
        }
        if (!removed) break;
    }
    // No sub-band left to share the rate: none is coded.
    for (int k = 0; k < kWsqCodedSubbands && any; ++k) {
        // Tests inK0, not inK: a sub-band that lost its share of the rate still gets a width from
        // the final quality, and is coded with it.
        if (!inK0[k]) continue;
        const float share = static_cast<float>(std::exp(logReference[k] - logQuality));
        q.BinWidths[k] = BinWidth(share, LargestMagnitude(context->Subbands[k], image, width));
        q.ZeroBinWidths[k] = kZeroBinFactor * q.BinWidths[k];
    }

    // Values are appended sub-band by sub-band and row by row, without gaps for those left out.
    // WsqEncodeMemory cuts this sequence into three blocks by the sizes from WsqBlockSizes.
    int32_t next = 0;
    for (int k = 0; k < kWsqCodedSubbands; ++k) {
        const float width_k = q.BinWidths[k];
        if (width_k == 0.0f) continue;
        const float z = q.ZeroBinWidths[k] / 2.0f;
        const WsqSubband &band = context->Subbands[k];
        for (int32_t y = 0; y < band.Height; ++y) {
            const float *row = image + size_t(band.Y + y) * size_t(width) + size_t(band.X);
            for (int32_t x = 0; x < band.Width; ++x) {
                const float c = row[x];
                float v = 0.0f;
                if (c > z)
                    v = (c - z) / width_k + 1.0f;
                else if (c < -z)
                    v = (c + z) / width_k - 1.0f;
                // The cast truncates towards zero, so with width 1 and z = 0.6 a coefficient of
                // 2.0 gives 2.4 and is stored as 2, and -0.7 gives -1.1 and is stored as -1.
                // BinWidth has made sure that the result fits 16 bits.
                result[next++] = static_cast<int16_t>(v);
            }
        }
    }
    *values = result;
    *count = next;
    return 0;
}

// Gives the number of values in each of the three blocks: the area of the wavelet nodes a block
// covers, less the sub-bands without a bin width. Call it after WsqQuantize. The limits 19 and 52
// split the sub-bands in the same order in which they were quantised.
void WsqBlockSizes(int32_t sizes[3], const WsqCodecContext *context) {
    const WsqWaveletNode *w = context->Wavelet;
    sizes[0] = w[14].Width * w[14].Height;
    sizes[1] = w[5].Height * w[1].Width + w[4].Width * w[4].Height;
    sizes[2] = w[2].Width * w[2].Height + w[3].Width * w[3].Height;
    for (int k = 0; k < kWsqCodedSubbands; ++k) {
        if (context->Quantization.BinWidths[k] != 0.0f) continue;
        const int block = k < 19 ? 0 : (k < 52 ? 1 : 2);
        sizes[block] -= context->Subbands[k].Width * context->Subbands[k].Height;
    }
}

// Counts how often each symbol would be written for these values. The caller owns *counts, an
// array of kWsqMaxSymbol + 1 entries, and frees it with KHeapFree. Returns -48 if there is no
// memory.
int WsqCountSymbols(int32_t **counts, const int16_t *values, int32_t count) {
    auto *result = static_cast<int32_t *>(KHeapCAlloc(kWsqMaxSymbol + 1, sizeof(int32_t)));
    if (!result) return -48;
    // The reserved entry past the real symbols counts once, as in the JPEG way of building tables,
    // where it keeps the all-ones code from a real symbol. It also means that a block without
    // values still has one non-zero count.
    result[kWsqMaxSymbol] = 1;
    WalkSymbols(values, count, [&](int symbol, uint32_t, int) {
        if (result[symbol] < INT32_MAX) ++result[symbol];
        return 0;
    });
    *counts = result;
    return 0;
}

// Writes the code of each symbol, followed by its extra bits if it has any. `codes` must come from
// a table built over these same values, otherwise a symbol may lack a code and -1 is returned.
// Returns -33 when the output is full; *byteCount is set on success alone.
int WsqCodeBlock(uint8_t *output, int32_t capacity, int32_t *byteCount, const int16_t *values, int32_t count,
                 const HuffmanCode *codes) {
    uint8_t *position = output;
    const uint8_t *end = output + capacity;
    int32_t bitsLeft = 8;
    uint8_t current = 0;
    int32_t written = 0;
    const int r = WalkSymbols(values, count, [&](int symbol, uint32_t extra, int extraBits) {
        const HuffmanCode &code = codes[symbol];
        if (code.Size <= 0) return -1;  // a symbol the table does not code
        if (WsqWriteBits(&position, end, code.Code, code.Size, &bitsLeft, &current, &written)) return -33;
        if (extraBits && WsqWriteBits(&position, end, extra, extraBits, &bitsLeft, &current, &written)) return -33;
        return 0;
    });
    if (r) return r;
    // The last code seldom ends on a byte boundary, so the bits still held in `current` have to be
    // written out before the count is taken.
    if (WsqFlushBits(&position, end, &bitsLeft, &current, &written)) return -33;
    *byteCount = written;
    return 0;
}

// ---- whole images -----------------------------------------------------------------

int WsqEncodeMemory(uint8_t **data, int32_t *length, float bitRate, const uint8_t *pixels, int32_t width,
                    int32_t height, int32_t depth, int32_t ppi, const char *comment) {
    // The sides must fit the 16-bit fields of the frame header. The product is formed in 64 bits
    // because 65535 by 65535 overflows 32.
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535 ||
        int64_t(width) * height > kWsqMaxPixels)
        return kWsqImageTooLarge;
    const size_t count = size_t(width) * size_t(height);
    // Also the size of the output and of blockBuffer: one byte per pixel. The writers all receive
    // it as their bound.
    const int32_t capacity = static_cast<int32_t>(count);

    WsqCodecContext *context = AllocWsqCodecContext();
    if (!context) return -10;
    float *image = nullptr;
    int16_t *values = nullptr;
    uint8_t *output = nullptr;
    uint8_t *blockBuffer = nullptr;
    // The one way out for every path once the context exists. It captures the pointers by
    // reference and so frees whatever they hold at that moment. The output is released just on
    // failure, because on success it goes to the caller.
    auto finish = [&](int code) {
        KHeapFree(image);
        KHeapFree(values);
        KHeapFree(blockBuffer);
        if (code && output) KFree(output);
        FreeWsqCodecContext(context);
        return code;
    };

    image = static_cast<float *>(KHeapAlloc(count * sizeof(float)));
    if (!image) return finish(-10);
    float meanShift = 0.0f, rangeScale = 0.0f;
    BytesToFloat(image, &meanShift, &rangeScale, pixels, count);
    WsqBuildTrees(context, width, height);
    if (int r = Decompose(image, width, height, context)) return finish(r);

    context->Quantization.BitRate = bitRate;
    WsqSubbandVariances(context, image, width);
    int32_t valueCount = 0;
    if (int r = WsqQuantize(&values, &valueCount, context, image, width, height)) return finish(r);
    KHeapFree(image);
    // Cleared so that finish does not free the coefficients a second time.
    image = nullptr;

    int32_t sizes[3] = {};
    WsqBlockSizes(sizes, context);
    // The block sizes come from the wavelet tree and the count from the quantiser. They must
    // agree, or the blocks below would be cut at the wrong values or run past the end of the
    // array.
    if (int64_t(sizes[0]) + sizes[1] + sizes[2] != valueCount) return finish(-11);

    void *block = nullptr;
    if (KAlloc(static_cast<KSizeType>(count), &block) < 0 || !block) return finish(-12);
    output = static_cast<uint8_t *>(block);
    int32_t used = 0;
    if (int r = BufferPutUInt16(kWsqMarkerSoi, output, capacity, &used)) return finish(r);
    if (int r = WsqWriteNistComment(comment, width, height, depth, ppi, 1, bitRate, output, capacity, &used))
        return finish(r);
    if (int r = WriteTransformTable(context, output, capacity, &used)) return finish(r);
    if (int r = WriteQuantizationTable(context, output, capacity, &used)) return finish(r);
    if (int r = WriteFrameHeader(width, height, meanShift, rangeScale, output, capacity, &used)) return finish(r);

    // A wavelet node whose lines are shorter than the filters cannot be
    // decoded (see WsqReconstruct): refuse such small images.
    int32_t smallestWidth = 0, smallestHeight = 0;
    WsqSmallestNodeLines(context, &smallestWidth, &smallestHeight);
    if (smallestWidth < 9 || smallestHeight < 9) return finish(kWsqImageTooSmall);

    blockBuffer = static_cast<uint8_t *>(KHeapAlloc(count));
    if (!blockBuffer) return finish(-13);

    // The three blocks lie back to back in `values`, in the order in which WsqQuantize appended
    // them.
    const Block blocks[3] = {{values, sizes[0]}, {values + sizes[0], sizes[1]}, {values + sizes[0] + sizes[1], sizes[2]}};
    // Codes into blockBuffer first, then appends the block header and the bytes to the output. The
    // buffer is reused, so each block must be copied out before the next is coded.
    auto codeBlock = [&](const Block &b, const EncoderTable &table, uint8_t tableNumber) {
        int32_t bytes = 0;
        if (int r = WsqCodeBlock(blockBuffer, capacity, &bytes, b.Values, b.Count, table.Codes)) return r;
        if (int r = WriteBlockHeader(tableNumber, output, capacity, &used)) return r;
        return BufferPutBytes(blockBuffer, bytes, output, capacity, &used);
    };
    {
        EncoderTable table;
        if (int r = BuildHuffmanTable(&table, &blocks[0], 1)) return finish(r);
        if (int r = HuffmanWriteTable(kWsqMarkerDht, 0, table.Counts, table.Values, output, capacity, &used))
            return finish(r);
        if (int r = codeBlock(blocks[0], table, 0)) return finish(r);
    }
    {
        EncoderTable table;
        // The second and third blocks share table 1, so it is built from the counts of both; a
        // table from one alone could lack codes for symbols of the other.
        if (int r = BuildHuffmanTable(&table, &blocks[1], 2)) return finish(r);
        if (int r = HuffmanWriteTable(kWsqMarkerDht, 1, table.Counts, table.Values, output, capacity, &used))
            return finish(r);
        if (int r = codeBlock(blocks[1], table, 1)) return finish(r);
        if (int r = codeBlock(blocks[2], table, 1)) return finish(r);
    }
    if (int r = BufferPutUInt16(kWsqMarkerEoi, output, capacity, &used)) return finish(r);
    finish(0);
    *data = output;
    *length = used;
    return 0;
}

}  // namespace Vantor::Internal

// What the WSQ decoder and encoder share: the decomposition trees, the filter
// banks and the coding categories of the entropy-coded data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "KWsqCodec.hpp"

using namespace Vantor::Internal;

namespace {

// Checks the decomposition trees, filter banks and symbol coding of the WSQ codec against listed
// numbers and against each other. TreesFor builds the trees for one image size, and the tree tests
// compare nodes and sub-bands with known rectangles or with the image area. The filter tests take
// analysis taps from a fresh context, derive synthesis taps from them and run lines forth and
// back. ContextPtr owns each context, so an assertion that leaves a test early still releases it.
// Random input uses fixed seeds.
struct ContextDeleter {
    void operator()(WsqCodecContext *context) const { FreeWsqCodecContext(context); }
};
using ContextPtr = std::unique_ptr<WsqCodecContext, ContextDeleter>;

// Only the trees are filled in. Bin widths stay at 0, so a test that wants nonzero block sizes
// must set BinWidths itself before calling WsqBlockSizes.
ContextPtr TreesFor(int32_t width, int32_t height) {
    ContextPtr context(AllocWsqCodecContext());
    WsqBuildTrees(context.get(), width, height);
    return context;
}

struct Rect {
    int32_t X, Y, Width, Height;
};

void ExpectNode(const WsqWaveletNode &node, Rect r) {
    EXPECT_EQ(r.X, node.X);
    EXPECT_EQ(r.Y, node.Y);
    EXPECT_EQ(r.Width, node.Width);
    EXPECT_EQ(r.Height, node.Height);
}

void ExpectBand(const WsqSubband &band, Rect r) {
    EXPECT_EQ(r.X, band.X);
    EXPECT_EQ(r.Y, band.Y);
    EXPECT_EQ(r.Width, band.Width);
    EXPECT_EQ(r.Height, band.Height);
}

TEST(WsqTrees, Image500x400) {
    const ContextPtr c = TreesFor(500, 400);
    // Each level halves a side, and along the upper left corner the first half takes the odd
    // pixel: 500 gives 250, 125, 63 and 32 for nodes 1, 14, 15 and 19, while 400 gives 200, 100,
    // 50 and 25.
    const struct {
        int Node;
        Rect Expected;
    } nodes[] = {{1, {0, 0, 250, 200}}, {4, {125, 0, 125, 100}}, {5, {0, 100, 125, 100}},
                 {14, {0, 0, 125, 100}}, {15, {0, 0, 63, 50}},    {19, {0, 0, 32, 25}}};
    for (const auto &n : nodes) {
        SCOPED_TRACE(n.Node);
        ExpectNode(c->Wavelet[n.Node], n.Expected);
    }
    // Bands 0 to 3 split node 19, which is 32 x 25, into 16 + 16 columns and 13 + 12 rows. Band 4
    // starts where node 19 ends and takes the other 31 of node 15's 63 columns.
    const struct {
        int Band;
        Rect Expected;
    } bands[] = {{0, {0, 0, 16, 13}},    {1, {16, 0, 16, 13}},     {2, {0, 13, 16, 12}},
                 {3, {16, 13, 16, 12}},  {4, {32, 0, 31, 25}},     {19, {125, 0, 31, 25}},
                 {35, {0, 100, 32, 25}}, {51, {125, 100, 125, 100}}, {52, {250, 0, 125, 100}}};
    for (const auto &b : bands) {
        SCOPED_TRACE(b.Band);
        ExpectBand(c->Subbands[b.Band], b.Expected);
    }
    // Bands 0 to 18 together fill node 14: 125 x 100 = 12,500 pixels.
    int32_t block1 = 0;
    for (int k = 0; k <= 18; ++k) block1 += c->Subbands[k].Width * c->Subbands[k].Height;
    EXPECT_EQ(12500, block1);
    int32_t sizes[3] = {};
    WsqBlockSizes(sizes, c.get());  // every bin width is 0 in a fresh context
    EXPECT_EQ(0, sizes[0] + sizes[1] + sizes[2]);
}

TEST(WsqTrees, Image101x75OddSizes) {
    const ContextPtr c = TreesFor(101, 75);
    // Both sides are odd, so the halves differ from the first split on: 101 = 51 + 50 and 75 = 38
    // + 37. Node 19 is 7 x 5 by way of 51, 26, 13 across and 38, 19, 10 down.
    const struct {
        int Node;
        Rect Expected;
    } nodes[] = {{1, {0, 0, 51, 38}}, {2, {51, 0, 50, 38}}, {3, {0, 38, 51, 37}},
                 {4, {26, 0, 25, 19}}, {5, {0, 19, 26, 19}}, {19, {0, 0, 7, 5}}};
    for (const auto &n : nodes) {
        SCOPED_TRACE(n.Node);
        ExpectNode(c->Wavelet[n.Node], n.Expected);
    }
    const struct {
        int Band;
        Rect Expected;
    } bands[] = {{0, {0, 0, 4, 3}}, {1, {4, 0, 3, 3}},   {2, {0, 3, 4, 2}},
                 {4, {7, 0, 6, 5}}, {19, {26, 0, 6, 5}}, {51, {26, 19, 25, 19}}};
    for (const auto &b : bands) {
        SCOPED_TRACE(b.Band);
        ExpectBand(c->Subbands[b.Band], b.Expected);
    }
}

TEST(WsqTrees, InversionFlags) {
    const ContextPtr c = TreesFor(640, 480);
    // Both tables are indexed by node number and hold 20 entries, so a larger kWsqWaveletNodes
    // would make the loop read past them.
    const bool rows[20] = {0, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0};
    const bool columns[20] = {0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 0, 1, 1, 0};
    for (int i = 0; i < kWsqWaveletNodes; ++i) {
        EXPECT_EQ(rows[i], c->Wavelet[i].InvertRows != 0) << i;
        EXPECT_EQ(columns[i], c->Wavelet[i].InvertColumns != 0) << i;
    }
}

// The 64 sub-bands cover every pixel exactly once, and the three blocks hold
// the areas the encoder counts, for many sizes (odd, even, tiny, large).
TEST(WsqTrees, SubbandsTileTheImageForManySizes) {
    std::mt19937 random(7);
    // A 1 x 1 image has a single pixel for 64 sub-bands, so 63 of them must be empty; zero widths
    // and heights are valid results here.
    std::vector<std::pair<int32_t, int32_t>> sizes = {{1, 1}, {2, 3}, {17, 5}, {101, 75}, {500, 400},
                                                      {65535, 3}, {3, 65535}, {8192, 8192}};
    for (int i = 0; i < 120; ++i) sizes.emplace_back(1 + int32_t(random() % 600), 1 + int32_t(random() % 600));
    for (const auto &[w, h] : sizes) {
        SCOPED_TRACE(::testing::Message() << w << " x " << h);
        const ContextPtr c = TreesFor(w, h);
        // The map takes a byte per pixel, so 8192 x 8192 (67,108,864 pixels) is checked by area
        // only, while 65535 x 3 (196,605) is still mapped.
        if (int64_t(w) * h <= 1'000'000) {
            std::vector<uint8_t> cover(size_t(w) * h);
            bool inside = true;
            for (const WsqSubband &b : c->Subbands) {
                // A band that leaves the image is noted and skipped, because counting its pixels
                // would write outside cover. ASSERT_TRUE then ends the test before the map is
                // judged.
                if (b.Width < 0 || b.Height < 0 || b.X < 0 || b.Y < 0 || b.X + b.Width > w || b.Y + b.Height > h) {
                    inside = false;
                    continue;
                }
                for (int32_t y = b.Y; y < b.Y + b.Height; ++y)
                    for (int32_t x = b.X; x < b.X + b.Width; ++x) ++cover[size_t(y) * w + x];
            }
            ASSERT_TRUE(inside);
            // A 0 is a gap and 2 or more an overlap. The area sum below could not tell them apart
            // from a correct tiling if they cancelled out.
            for (uint8_t n : cover) ASSERT_EQ(1, n);
        }
        int64_t area = 0;
        for (const WsqSubband &b : c->Subbands) area += int64_t(b.Width) * b.Height;
        EXPECT_EQ(int64_t(w) * h, area);
        // Blocks with every sub-band coded.
        for (int k = 0; k < kWsqCodedSubbands; ++k) c->Quantization.BinWidths[k] = 1.0f;
        int32_t blocks[3] = {};
        WsqBlockSizes(blocks, c.get());
        int64_t expected[3] = {};
        // The blocks are bands 0 to 18, 19 to 51, and 52 up to kWsqCodedSubbands. Bands beyond
        // that count belong to no block, so they are in the area sum above but not here.
        for (int k = 0; k < kWsqCodedSubbands; ++k)
            expected[k < 19 ? 0 : (k < 52 ? 1 : 2)] += int64_t(c->Subbands[k].Width) * c->Subbands[k].Height;
        for (int b = 0; b < 3; ++b) EXPECT_EQ(expected[b], blocks[b]);
    }
}

// ---- filter banks ---------------------------------------------------------------

// Synthesis taps as a decoder derives them from a transform table holding the
// standard analysis pair.
void StandardSynthesisTaps(std::vector<float> &low, std::vector<float> &high) {
    const ContextPtr c(AllocWsqCodecContext());
    // Synthesis low-pass = analysis high-pass modulated by (-1)^k, and the
    // reverse, both about their centres.
    low.resize(7);
    high.resize(9);
    // The remainder is compared with 0 because C++ gives -1, not 1, for (0 - 3) % 2. The centre
    // tap low[3] keeps its sign, and its neighbours low[2] and low[4] are negated.
    for (int k = 0; k < 7; ++k) low[k] = ((k - 3) % 2 == 0 ? 1.0f : -1.0f) * c->AnalysisHighPass[k];
    for (int k = 0; k < 9; ++k) high[k] = ((k - 4) % 2 == 0 ? 1.0f : -1.0f) * c->AnalysisLowPass[k];
}

TEST(WsqFilterBank, AnalysisThenSynthesisGivesTheLineBackForEveryLength) {
    const ContextPtr c(AllocWsqCodecContext());
    std::vector<float> low, high;
    StandardSynthesisTaps(low, high);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(-100.0f, 100.0f);
    for (int32_t n = 1; n <= 40; ++n) {
        for (int invert = 0; invert <= 1; ++invert) {
            SCOPED_TRACE(::testing::Message() << "n " << n << " invert " << invert);
            std::vector<float> line(n), coefficients(n), back(n);
            for (float &v : line) v = value(random);
            // The numbers are lines, samples per line, step between lines and step between
            // samples; the high-pass filter comes before the low-pass. Filter lengths swap on the
            // way back: 7 and 9 here, 9 and 7 for synthesis.
            WsqAnalysisFilterBank(coefficients.data(), line.data(), 1, n, n, 1, c->AnalysisHighPass, 7,
                                  c->AnalysisLowPass, 9, invert);
            WsqSynthesisFilterBank(back.data(), coefficients.data(), 1, n, n, 1, high.data(), 9, low.data(), 7,
                                   invert);
            for (int32_t i = 0; i < n; ++i) ASSERT_NEAR(line[i], back[i], 2e-3f) << i;
        }
    }
}

// Columns (adjacent lines, samples a row apart) give what rows give.
TEST(WsqFilterBank, ColumnsAndRowsAgree) {
    const ContextPtr c(AllocWsqCodecContext());
    std::vector<float> low, high;
    StandardSynthesisTaps(low, high);
    const int32_t w = 13, h = 11;
    std::mt19937 random(5);
    std::vector<float> image(w * h), transposed(w * h);
    for (float &v : image) v = float(random() % 1000) / 10.0f;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) transposed[x * h + y] = image[y * w + x];
    std::vector<float> byColumns(w * h), byRows(w * h);
    // Here a line is an image column: w lines of h samples, 1 apart from line to line and w apart
    // within one. The transposed call has the same lines with steps h and 1.
    WsqAnalysisFilterBank(byColumns.data(), image.data(), w, h, 1, w, c->AnalysisHighPass, 7, c->AnalysisLowPass, 9,
                          1);
    WsqAnalysisFilterBank(byRows.data(), transposed.data(), w, h, h, 1, c->AnalysisHighPass, 7, c->AnalysisLowPass,
                          9, 1);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) ASSERT_FLOAT_EQ(byRows[x * h + y], byColumns[y * w + x]);
    std::vector<float> backColumns(w * h), backRows(w * h);
    WsqSynthesisFilterBank(backColumns.data(), byColumns.data(), w, h, 1, w, high.data(), 9, low.data(), 7, 1);
    WsqSynthesisFilterBank(backRows.data(), byRows.data(), w, h, h, 1, high.data(), 9, low.data(), 7, 1);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            ASSERT_NEAR(backRows[x * h + y], backColumns[y * w + x], 1e-4f);
            ASSERT_NEAR(image[y * w + x], backColumns[y * w + x], 2e-3f);
        }
}

// Rows filtered many at a time (as inside an image, a row stride apart) give
// exactly, bit for bit, what the same rows give one call per row: for short
// and long rows and line counts around the size of the blocks the rows are
// filtered in.
TEST(WsqFilterBank, ManyRowsAtOnceGiveWhatEachRowAloneGives) {
    const ContextPtr c(AllocWsqCodecContext());
    std::vector<float> low, high;
    StandardSynthesisTaps(low, high);
    struct Case {
        int32_t N, Lines;
    };
    const Case cases[] = {{5, 1}, {5, 63}, {5, 64}, {5, 65}, {9, 200}, {40, 129}, {300, 70}, {9000, 3}};
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-100.0f, 100.0f);
    for (const Case &k : cases) {
        for (int invert = 0; invert <= 1; ++invert) {
            SCOPED_TRACE(::testing::Message() << "n " << k.N << " lines " << k.Lines << " invert " << invert);
            // Three spare samples separate the rows. Both output buffers start at zero and memcmp
            // covers them whole, so a write into a gap by only one of the two ways is found too.
            const int32_t stride = k.N + 3;
            std::vector<float> input(size_t(stride) * k.Lines);
            for (float &v : input) v = value(random);
            std::vector<float> together(input.size()), alone(input.size());
            WsqSynthesisFilterBank(together.data(), input.data(), k.Lines, k.N, stride, 1, high.data(), 9, low.data(),
                                   7, invert);
            for (int32_t l = 0; l < k.Lines; ++l)
                WsqSynthesisFilterBank(alone.data() + size_t(l) * stride, input.data() + size_t(l) * stride, 1, k.N,
                                       stride, 1, high.data(), 9, low.data(), 7, invert);
            ASSERT_EQ(0, std::memcmp(together.data(), alone.data(), together.size() * sizeof(float)));
            WsqAnalysisFilterBank(together.data(), input.data(), k.Lines, k.N, stride, 1, c->AnalysisHighPass, 7,
                                  c->AnalysisLowPass, 9, invert);
            for (int32_t l = 0; l < k.Lines; ++l)
                WsqAnalysisFilterBank(alone.data() + size_t(l) * stride, input.data() + size_t(l) * stride, 1, k.N,
                                      stride, 1, c->AnalysisHighPass, 7, c->AnalysisLowPass, 9, invert);
            ASSERT_EQ(0, std::memcmp(together.data(), alone.data(), together.size() * sizeof(float)));
        }
    }
}

// ---- coding categories ------------------------------------------------------------

struct SymbolCase {
    std::vector<int16_t> Values;
    std::vector<int> Symbols;  // counted symbols, in any order
};

TEST(WsqCoding, EscapeAndRunCategories) {
    // Runs up to 100 zeros are their own symbol and 101 needs an escape. 65,536 is one more than a
    // 16-bit count holds, so it becomes a run of 65,535 (symbol 106) and a run of 1.
    std::vector<int16_t> zeros100(100, 0), zeros101(101, 0), zeros65536(65536, 0);
    // Values from -73 to 74 become 180 + value: 74 gives 254, -73 gives 107. Beyond these, 101 and
    // 102 stand for positive and negative values of magnitude up to 255, and 103 and 104 for those
    // from 256 on. In {0, 0, 5, 0} the 5 ends a run of 2, and the end of the data closes the last
    // run of 1.
    const SymbolCase cases[] = {
        {{75}, {101}},       {{256}, {103}},  {{-74}, {102}},  {{-256}, {104}}, {{255}, {101}},
        {{-255}, {102}},     {{74}, {254}},   {{-73}, {107}},  {{1}, {181}},    {{-1}, {179}},
        {zeros100, {100}},   {zeros101, {105}}, {zeros65536, {106, 1}},
        {{0, 0, 5, 0}, {2, 185, 1}},
    };
    for (const SymbolCase &c : cases) {
        SCOPED_TRACE(::testing::Message() << "first value " << c.Values[0] << ", " << c.Values.size() << " values");
        int32_t *counts = nullptr;
        ASSERT_EQ(0, WsqCountSymbols(&counts, c.Values.data(), int32_t(c.Values.size())));
        std::vector<int32_t> expected(257, 0);
        expected[256] = 1;
        for (int s : c.Symbols) ++expected[s];
        // Symbols not listed must have a count of 0. EXPECT lets the loop finish, so the array
        // handed over by WsqCountSymbols is still freed after a mismatch.
        for (int s = 0; s <= 256; ++s) EXPECT_EQ(expected[s], counts[s]) << "symbol " << s;
        std::free(counts);
    }
}

TEST(WsqCoding, ScaledNumbers) {
    // Value is Number times 10 to the power Scale, rounded, at the largest scale that fits. 0.44
    // gives 44000 at scale 5, as 440,000 would pass 16 bits; 123.456 gives 12,345.6 and so 12346.
    // Zero keeps scale 0. The narrow form takes 65534 but refuses 65535, and 5e9 passes even 32
    // bits.
    const struct {
        float Number;
        bool Wide;
        int Result;
        uint8_t Scale;
        uint32_t Value;
    } cases[] = {
        {0.0f, false, 0, 0, 0},          {0.44f, false, 0, 5, 44000},   {1.5f, false, 0, 4, 15000},
        {123.456f, false, 0, 2, 12346},  {65534.0f, false, 0, 0, 65534}, {65535.0f, false, -1, 0, 0},
        {NAN, false, -1, 0, 0},          {5e9f, true, -1, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Number);
        // Starting at 99 shows that the outputs are really written, since the 0.0 case expects
        // zeros.
        uint8_t scale = 99;
        uint32_t value = 99;
        ASSERT_EQ(c.Result, WsqScaledNumber(&scale, &value, c.Number, c.Wide));
        if (c.Result) continue;
        EXPECT_EQ(c.Scale, scale);
        EXPECT_EQ(c.Value, value);
    }
    // A filter tap: 32-bit value, the digits single precision holds.
    uint8_t scale = 0;
    uint32_t value = 0;
    ASSERT_EQ(0, WsqScaledNumber(&scale, &value, 0.85269867900940f, true));
    EXPECT_EQ(9, scale);
    // Floats near 0.85 lie 2^-24 apart, about 60 after scaling by 10^9, so the exact digits cannot
    // be asked for. Scale 10 would give 8,526,986,790, too large for 32 bits.
    EXPECT_NEAR(852698679.0, double(value), 256.0);
}

}  // namespace

// The normalised row: reading stored samples and writing them back, value
// rule by value rule.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "KError.h"
#include "KMemory.h"
#include "KPixelConverter.h"
#include "last_error.hpp"

namespace {

using Bytes = std::vector<KUInt8>;

// Appends the object bytes of the values in the machine's own byte order, because the pixel
// functions read and write samples as they lie in memory. Of<KInt16>({-32768, 32767, 0}) gives six
// bytes, two per value.
template <typename T>
Bytes Of(std::initializer_list<T> values) {
    Bytes out;
    for (T v : values) {
        KUInt8 raw[sizeof(T)];
        std::memcpy(raw, &v, sizeof(T));
        out.insert(out.end(), raw, raw + sizeof(T));
    }
    return out;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// NaN compares unequal to itself, so two NaNs are matched separately. Other values must be equal
// to the last bit, with no tolerance, so an expected value has to be computed so that it rounds as
// the reader's result does: 1 - k128 may differ in its last bit from 127.0 / 255.
bool SameDouble(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// ---- reading ------------------------------------------------------------------

struct ReadCase {
    const char *What;
    // The cases use Layout 1 for gray and 3 for RGB, AlphaCode 0 for none, 1 for straight and 2
    // for premultiplied alpha, and DataType 0 for unsigned, 1 for signed and 2 for floating
    // samples.
    KInt32 Layout, AlphaCode, DataType, Bits, Channels;
    Bytes Min, Max;  // empty: natural
    Bytes Samples;   // interleaved
    // Given explicitly because packed samples do not reveal it: the single byte 0xA0 stands for
    // three 1-bit pixels in one case.
    KUInt32 Count;
    // The alpha form wanted in the output: 0 folds alpha into the colours, 1 gives straight and 2
    // premultiplied colours, and -1 leaves the colours as stored.
    KInt32 Target;
    // The expected rows. Each needs Count entries, since the test indexes them up to Count without
    // looking at their size.
    std::vector<double> Gray, Red, Green, Blue, Alpha;
};

// Packs the fields into one format code, storing the bit depth as its base-2 logarithm. Gray, one
// channel, unsigned, 8 bits: the loop stops at exponent 3, and 1 | 1 << 12 | 3 << 20 is 0x301001.
KPixelFormat FormatOf(KInt32 layout, KInt32 alphaCode, KInt32 channels, KInt32 dataType, KInt32 bits) {
    KUInt32 exponent = 0;
    while ((1 << exponent) < bits) ++exponent;
    return static_cast<KPixelFormat>(layout | alphaCode << 8 | channels << 12 | dataType << 16 | exponent << 20);
}

// Owns the two range buffers for the length of a test case. It must not be copied, because both
// copies would free the same blocks.
struct Range {
    void *Min = nullptr;
    void *Max = nullptr;
    Range(KPixelFormat format, const Bytes &min, const Bytes &max) {
        // Null asks for the natural limit of the format. The emptiness test is explicit because
        // data() of an empty vector need not be null. A given limit holds one sample per channel.
        // EXPECT is used since ASSERT cannot return out of a constructor.
        EXPECT_EQ(KPixelFormatMakeMinValue(&Min, min.empty() ? nullptr : min.data(), format), 0);
        EXPECT_EQ(KPixelFormatMakeMaxValue(&Max, max.empty() ? nullptr : max.data(), format), 0);
    }
    ~Range() {
        KFree(Min);
        KFree(Max);
    }
};

const double k128 = 128.0 / 255.0;

// An integer sample becomes (sample - min) / (max - min), clamped to 0..1. With 16..235, 126 gives
// 110 / 219 while 10 and 240 give 0 and 1. A falling range uses the same formula: 235..16 turns
// 126 into -109 / -219. Equal limits give 0 instead of a division by zero. Floating samples are
// clamped too, but NaN passes through. Packed pixels start at the high bits, so 0x1B reads as 0,
// 1, 2, 3 at 2 bits.
std::vector<ReadCase> ReadCases() {
    const double nan = kNaN;
    // Gray is (299 red + 587 green + 114 blue) / 1000, and a gray source repeats its value in the
    // colour rows. Targets 0 and 2 multiply straight colours by alpha, so white with alpha 128
    // gives 128 / 255. Going from premultiplied to straight divides: 51 with alpha 102 gives 0.5.
    // Zero alpha skips the division, so 77 stays 77 / 255. A constant alpha range reads as alpha
    // 0, which turns the colour black under target 0.
    return {
        {"8-bit natural", 1, 0, 0, 8, 1, {}, {}, {0, 128, 255}, 3, 0,
         {0, k128, 1}, {0, k128, 1}, {0, k128, 1}, {0, k128, 1}, {1, 1, 1}},
        {"8-bit inverted", 1, 0, 0, 8, 1, {255}, {0}, {0, 128, 255}, 3, 0,
         {1, 1 - k128, 0}, {1, 1 - k128, 0}, {1, 1 - k128, 0}, {1, 1 - k128, 0}, {1, 1, 1}},
        {"8-bit 16..235, clamped", 1, 0, 0, 8, 1, {16}, {235}, {10, 240, 126}, 3, 0,
         {0, 1, 110.0 / 219}, {0, 1, 110.0 / 219}, {0, 1, 110.0 / 219}, {0, 1, 110.0 / 219}, {1, 1, 1}},
        {"8-bit 235..16", 1, 0, 0, 8, 1, {235}, {16}, {235, 16, 126}, 3, 0,
         {0, 1, (126.0 - 235) / (16.0 - 235)}, {0, 1, (126.0 - 235) / (16.0 - 235)},
         {0, 1, (126.0 - 235) / (16.0 - 235)}, {0, 1, (126.0 - 235) / (16.0 - 235)}, {1, 1, 1}},
        {"min equal to max", 1, 0, 0, 8, 1, {7}, {7}, {0, 7, 255}, 3, 0,
         {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}},
        {"constant alpha range makes transparent black", 1, 1, 0, 8, 2, {0, 9}, {255, 9}, {200, 9}, 1, 0,
         {0}, {0}, {0}, {0}, {0}},
        {"16-bit signed natural", 1, 0, 1, 16, 1, {}, {}, Of<KInt16>({-32768, 32767, 0}), 3, 0,
         {0, 1, 32768.0 / 65535}, {0, 1, 32768.0 / 65535}, {0, 1, 32768.0 / 65535},
         {0, 1, 32768.0 / 65535}, {1, 1, 1}},
        {"32-bit signed natural", 1, 0, 1, 32, 1, {}, {}, Of<KInt32>({INT32_MIN, INT32_MAX}), 2, 0,
         {0, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}},
        {"64-bit unsigned natural", 1, 0, 0, 64, 1, {}, {}, Of<KUInt64>({0, UINT64_MAX, 1ull << 63}), 3, 0,
         {0, 1, 0.5}, {0, 1, 0.5}, {0, 1, 0.5}, {0, 1, 0.5}, {1, 1, 1}},
        {"64-bit signed natural", 1, 0, 1, 64, 1, {}, {}, Of<KInt64>({INT64_MIN, INT64_MAX, 0}), 3, 0,
         {0, 1, 0.5}, {0, 1, 0.5}, {0, 1, 0.5}, {0, 1, 0.5}, {1, 1, 1}},
        {"floating natural", 1, 0, 2, 32, 1, {}, {}, Of<float>({-0.5f, 1.5f, NAN, 0.25f}), 4, 0,
         {0, 1, nan, 0.25}, {0, 1, nan, 0.25}, {0, 1, nan, 0.25}, {0, 1, nan, 0.25}, {1, 1, 1, 1}},
        {"floating inverted", 1, 0, 2, 64, 1, Of<double>({1.0}), Of<double>({0.0}),
         Of<double>({-0.5, 1.5, 0.25, NAN}), 4, 0,
         {1, 0, 0.75, nan}, {1, 0, 0.75, nan}, {1, 0, 0.75, nan}, {1, 0, 0.75, nan}, {1, 1, 1, 1}},
        {"floating -1..1", 1, 0, 2, 64, 1, Of<double>({-1.0}), Of<double>({1.0}), Of<double>({0.0, -3.0}), 2, 0,
         {0.5, 0}, {0.5, 0}, {0.5, 0}, {0.5, 0}, {1, 1}},
        {"1-bit gray", 1, 0, 0, 1, 1, {}, {}, {0xA0}, 3, 0,
         {1, 0, 1}, {1, 0, 1}, {1, 0, 1}, {1, 0, 1}, {1, 1, 1}},
        {"1-bit gray inverted", 1, 0, 0, 1, 1, {1}, {0}, {0xA0}, 3, 0,
         {0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {1, 1, 1}},
        {"2-bit gray", 1, 0, 0, 2, 1, {}, {}, {0x1B, 0xC0}, 5, 0,
         {0, 1.0 / 3, 2.0 / 3, 1, 1}, {0, 1.0 / 3, 2.0 / 3, 1, 1}, {0, 1.0 / 3, 2.0 / 3, 1, 1},
         {0, 1.0 / 3, 2.0 / 3, 1, 1}, {1, 1, 1, 1, 1}},
        {"4-bit gray", 1, 0, 0, 4, 1, {}, {}, {0x5F}, 2, 0,
         {5.0 / 15, 1}, {5.0 / 15, 1}, {5.0 / 15, 1}, {5.0 / 15, 1}, {1, 1}},
        {"24-bit red", 3, 0, 0, 8, 3, {}, {}, {255, 0, 0}, 1, 0,
         {(1.0 * 299 + 0.0 * 587 + 0.0 * 114) / 1000}, {1}, {0}, {0}, {1}},
        {"straight alpha to no alpha", 3, 1, 0, 8, 4, {}, {}, {255, 255, 255, 128}, 1, 0,
         {k128}, {k128}, {k128}, {k128}, {k128}},
        {"straight alpha to premultiplied", 3, 1, 0, 8, 4, {}, {}, {255, 0, 255, 128}, 1, 2,
         {(1.0 * 299 + 0.0 * 587 + 1.0 * 114) / 1000 * k128}, {k128}, {0}, {k128}, {k128}},
        {"straight alpha kept", 3, 1, 0, 8, 4, {}, {}, {255, 255, 255, 128}, 1, 1,
         {1}, {1}, {1}, {1}, {k128}},
        {"premultiplied to straight", 1, 2, 0, 8, 2, {}, {}, {51, 102, 0, 0, 40, 255}, 3, 1,
         {(51.0 / 255) / (102.0 / 255), 0, 40.0 / 255}, {(51.0 / 255) / (102.0 / 255), 0, 40.0 / 255},
         {(51.0 / 255) / (102.0 / 255), 0, 40.0 / 255}, {(51.0 / 255) / (102.0 / 255), 0, 40.0 / 255},
         {102.0 / 255, 0, 1}},
        {"premultiplied with zero alpha stays", 1, 2, 0, 8, 2, {}, {}, {77, 0}, 1, 1,
         {77.0 / 255}, {77.0 / 255}, {77.0 / 255}, {77.0 / 255}, {0}},
        {"target -1 leaves straight colours", 1, 1, 0, 8, 2, {}, {}, {255, 0}, 1, -1,
         {1}, {1}, {1}, {1}, {0}},
        {"planar-free 16-bit RGB with own range", 3, 0, 0, 16, 3, Of<KUInt16>({100, 0, 1000}),
         Of<KUInt16>({200, 10, 0}), Of<KUInt16>({150, 20, 250}), 1, 0,
         {(0.5 * 299 + 1.0 * 587 + 0.75 * 114) / 1000}, {0.5}, {1}, {0.75}, {1}},
    };
}

TEST(PixelRowsTest, ReadValueRules) {
    for (const ReadCase &c : ReadCases()) {
        SCOPED_TRACE(c.What);
        const KPixelFormat format = FormatOf(c.Layout, c.AlphaCode, c.Channels, c.DataType, c.Bits);
        Range range(format, c.Min, c.Max);
        const void *channels[4];
        // Bits / 8 would be 0 for packed samples. Those cases have one channel, so the value 1 has
        // no effect on their single pointer.
        const size_t bytesPerChannel = c.Bits < 8 ? 1 : c.Bits / 8;
        // Channel k starts k samples into the interleaved data, for example at bytes 0, 2 and 4
        // for 16-bit RGB. The reader itself steps from pixel to pixel, using the channel count it
        // is given.
        for (int k = 0; k < c.Channels; ++k) channels[k] = c.Samples.data() + k * bytesPerChannel;
        // The value -7 lies outside 0..1, so an entry the reader failed to write cannot pass for a
        // result.
        std::vector<double> gray(c.Count, -7), red(c.Count, -7), green(c.Count, -7), blue(c.Count, -7),
            alpha(c.Count, -7);
        // A failed read ends the test here, because comparing untouched rows would only add noise.
        ASSERT_EQ(KPixelReadRowNormalized(channels, c.Channels, c.Layout, c.AlphaCode, c.DataType, c.Bits, range.Min,
                                          range.Max, c.Count, gray.data(), red.data(), green.data(), blue.data(),
                                          alpha.data(), c.Target),
                  0);
        for (KUInt32 i = 0; i < c.Count; ++i) {
            EXPECT_TRUE(SameDouble(gray[i], c.Gray[i])) << "gray " << i << ": " << gray[i] << " vs " << c.Gray[i];
            EXPECT_TRUE(SameDouble(red[i], c.Red[i])) << "red " << i << ": " << red[i] << " vs " << c.Red[i];
            EXPECT_TRUE(SameDouble(green[i], c.Green[i])) << "green " << i;
            EXPECT_TRUE(SameDouble(blue[i], c.Blue[i])) << "blue " << i;
            EXPECT_TRUE(SameDouble(alpha[i], c.Alpha[i])) << "alpha " << i << ": " << alpha[i];
        }
    }
}

TEST(PixelRowsTest, ReadFailures) {
    const KUInt8 min[4] = {0, 0, 0, 0}, max[4] = {255, 255, 255, 255}, samples[4] = {1, 2, 3, 4};
    const void *channels[4] = {samples, samples + 1, samples + 2, samples + 3};
    double rows[5][4];
    // Nothing is needed, nothing is touched, for an empty row of a form that is read.
    EXPECT_EQ(KPixelReadRowNormalized(nullptr, 1, 1, 0, 0, 8, min, max, 0, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, 0),
              0);
    // The same null alpha row was accepted above for a count of 0. With one pixel to write it is
    // an error that names the argument.
    EXPECT_TRUE(ktest::IsFailure(KPixelReadRowNormalized(channels, 1, 1, 0, 0, 8, min, max, 1, rows[0], rows[1],
                                                         rows[2], rows[3], nullptr, 0),
                                 -11, L"alphaRow is NULL", L"alphaRow"));
    // The form is judged before the count: layout 0 and signed 4-bit samples fail even with Count
    // 0, whereas an empty row of a readable form succeeds. Layout 0 has its own code, -6, and the
    // other refused forms give -5.
    const struct {
        KInt32 Layout, DataType, Bits;
        KUInt32 Count;
        KResult Code;
        const wchar_t *Message;
    } failures[] = {
        {0, 0, 8, 4, -6, L"Operation is not supported"},
        {0, 0, 8, 0, -6, L"Operation is not supported"},
        {2, 0, 8, 4, -5, L"Operation is not implemented"},
        {3, 0, 4, 4, -5, L"Operation is not implemented"},
        {1, 2, 16, 4, -5, L"Operation is not implemented"},
        {1, 1, 4, 0, -5, L"Operation is not implemented"},
        {1, 3, 8, 4, -5, L"Operation is not implemented"},
    };
    for (const auto &f : failures) {
        // The rows are refilled for each case, since the previous one may have left 1.0 in the
        // alpha row.
        for (auto &row : rows)
            for (double &v : row) v = -7;
        EXPECT_TRUE(ktest::IsFailure(KPixelReadRowNormalized(channels, 1, f.Layout, 0, f.DataType, f.Bits, min, max,
                                                             f.Count, rows[0], rows[1], rows[2], rows[3], rows[4], 0),
                                     f.Code, f.Message))
            << f.Layout << " " << f.DataType << " " << f.Bits;
        // Alpha is filled with 1.0 first; nothing else is written.
        for (KUInt32 i = 0; i < 4; ++i) {
            // With Count 4 the four alpha entries become 1.0 although the call fails. With Count 0
            // they keep -7.
            EXPECT_EQ(rows[4][i], i < f.Count ? 1.0 : -7.0);
            // Rows 0 to 3 are gray, red, green and blue, in the order of the arguments.
            for (int k = 0; k < 4; ++k) EXPECT_EQ(rows[k][i], -7.0);
        }
    }
}

// ---- writing ------------------------------------------------------------------

struct WriteCase {
    const char *What;
    KInt32 Layout, AlphaCode, DataType, Bits, Channels;
    Bytes Min, Max;  // empty: natural
    // A row left empty is filled with a filler value by the test, so a case lists just the rows
    // that matter to it.
    std::vector<double> Gray, Red, Green, Blue, Alpha;  // Gray sized to the count
    // Its size also fixes the size of the output buffer, so it must cover the whole row, including
    // the unused bits of a last packed byte.
    Bytes Expected;  // interleaved; for packed gray the row bytes
};

// A value v becomes min + v * (max - min), with halves rounded upwards: 0.5 gives 127.5 and so 128
// in 0..255, 125.5 and so 126 in both 16..235 and 235..16, and -0.5 and so 0 for signed 16-bit.
// For integers, values beyond 0..1 saturate and NaN is written as min, which is 200 in the range
// 200..100. Floating samples are not clamped, so 1.5 stays 1.5.
std::vector<WriteCase> WriteCases() {
    // Packed pixels fill a byte from its high bits, and leftover bits become zero: five 2-bit
    // samples of 2 give 0xAA, 0x80. Colours are not multiplied by alpha on writing, even for a
    // premultiplied format: gray 0.5 with alpha 0.25 is stored as 32768 and 16384.
    const double nan = kNaN;
    return {
        {"8-bit natural", 1, 0, 0, 8, 1, {}, {}, {0, 0.5, 1}, {}, {}, {}, {}, {0, 128, 255}},
        {"8-bit inverted natural", 1, 0, 0, 8, 1, {255}, {0}, {0, 0.5, 1}, {}, {}, {}, {}, {255, 128, 0}},
        {"8-bit rising", 1, 0, 0, 8, 1, {16}, {235}, {0, 0.5, 1}, {}, {}, {}, {}, {16, 126, 235}},
        {"8-bit falling", 1, 0, 0, 8, 1, {235}, {16}, {0, 0.5, 1}, {}, {}, {}, {}, {235, 126, 16}},
        {"constant", 1, 0, 0, 8, 1, {9}, {9}, {0, 0.5, 1}, {}, {}, {}, {}, {9, 9, 9}},
        {"beyond 1.0 and NaN saturate", 1, 0, 0, 8, 1, {}, {}, {1.5, nan, -0.25}, {}, {}, {}, {}, {255, 0, 0}},
        {"beyond 1.0, falling range", 1, 0, 0, 8, 1, {200}, {100}, {2.0, nan}, {}, {}, {}, {}, {100, 200}},
        {"16-bit signed natural", 1, 0, 1, 16, 1, {}, {}, {0, 1, 0.5}, {}, {}, {}, {},
         Of<KInt16>({-32768, 32767, 0})},
        {"32-bit signed natural", 1, 0, 1, 32, 1, {}, {}, {0, 1}, {}, {}, {}, {}, Of<KInt32>({INT32_MIN, INT32_MAX})},
        {"32-bit unsigned natural", 1, 0, 0, 32, 1, {}, {}, {0, 1, 0.5}, {}, {}, {}, {},
         Of<KUInt32>({0, UINT32_MAX, 2147483648u})},
        {"64-bit unsigned natural", 1, 0, 0, 64, 1, {}, {}, {0, 1, 0.5}, {}, {}, {}, {},
         Of<KUInt64>({0, UINT64_MAX, 1ull << 63})},
        {"64-bit signed natural", 1, 0, 1, 64, 1, {}, {}, {0, 1, 0.5}, {}, {}, {}, {},
         Of<KInt64>({INT64_MIN, INT64_MAX, 0})},
        {"64-bit signed inverted", 1, 0, 1, 64, 1, Of<KInt64>({INT64_MAX}), Of<KInt64>({INT64_MIN}), {0, 1}, {},
         {}, {}, {}, Of<KInt64>({INT64_MAX, INT64_MIN})},
        {"floating natural", 1, 0, 2, 32, 1, {}, {}, {0.1, 1.5}, {}, {}, {}, {}, Of<float>({0.1f, 1.5f})},
        {"floating inverted", 1, 0, 2, 32, 1, Of<float>({1.0f}), Of<float>({0.0f}), {0.25}, {}, {}, {}, {},
         Of<float>({0.75f})},
        {"floating -1..1", 1, 0, 2, 64, 1, Of<double>({-1.0}), Of<double>({1.0}), {0.5, 1}, {}, {}, {}, {},
         Of<double>({0.0, 1.0})},
        {"floating constant", 1, 0, 2, 64, 1, Of<double>({0.3}), Of<double>({0.3}), {0.5}, {}, {}, {}, {},
         Of<double>({0.3})},
        {"1-bit, nine pixels", 1, 0, 0, 1, 1, {}, {}, {0.2, 0.5, 0.7, 0, 0, 0, 0, 0, 0}, {}, {}, {}, {},
         {0x60, 0x00}},
        {"1-bit inverted", 1, 0, 0, 1, 1, {1}, {0}, {0, 1, 0}, {}, {}, {}, {}, {0xA0}},
        {"2-bit constant 2", 1, 0, 0, 2, 1, {2}, {2}, {0, 0.3, 1, 0.9, 0.1}, {}, {}, {}, {}, {0xAA, 0x80}},
        {"4-bit natural", 1, 0, 0, 4, 1, {}, {}, {1.0 / 3, 1, 0.5}, {}, {}, {}, {}, {0x5F, 0x80}},
        {"RGB gets red, green, blue", 3, 0, 0, 8, 3, {}, {}, {0.9}, {1}, {0.5}, {0}, {}, {255, 128, 0}},
        {"alpha from a source without alpha", 3, 1, 0, 8, 4, {0, 0, 0, 10}, {255, 255, 255, 200}, {0.9}, {1},
         {0.5}, {0}, {1}, {255, 128, 0, 200}},
        {"gray with alpha", 1, 2, 0, 16, 2, {}, {}, {0.5, 1}, {}, {}, {}, {0.25, 0},
         Of<KUInt16>({32768, 16384, 65535, 0})},
    };
}

TEST(PixelRowsTest, WriteValueRules) {
    for (const WriteCase &c : WriteCases()) {
        SCOPED_TRACE(c.What);
        const KPixelFormat format = FormatOf(c.Layout, c.AlphaCode, c.Channels, c.DataType, c.Bits);
        Range range(format, c.Min, c.Max);
        // The pixel count comes from the gray row because the expected bytes cannot tell it: nine
        // 1-bit pixels and sixteen both take two bytes.
        const KUInt32 count = static_cast<KUInt32>(c.Gray.size());
        // The filler 0.125 exposes a writer that takes the wrong row. In 8 bits it would be stored
        // as 32, which none of the 8-bit cases expects.
        auto row = [count](const std::vector<double> &v) {
            return v.empty() ? std::vector<double>(count, 0.125) : v;
        };
        // These vectors must outlive the write call, which receives pointers into them.
        const auto red = row(c.Red), green = row(c.Green), blue = row(c.Blue), alpha = row(c.Alpha);
        // One guard byte after the row shows that nothing beyond it is written.
        Bytes out(c.Expected.size() + 1, 0xEE);
        void *channels[4];
        const size_t bytesPerChannel = c.Bits < 8 ? 1 : c.Bits / 8;
        // The pointers interleave the channels in one buffer, as on the reading side. The buffer
        // starts out as 0xEE, so padding bits that were not cleared would show up too.
        for (int k = 0; k < c.Channels; ++k) channels[k] = out.data() + k * bytesPerChannel;
        ASSERT_EQ(KPixelWriteRowNormalized(channels, c.Channels, c.Layout, c.AlphaCode, c.DataType, c.Bits, range.Min,
                                           range.Max, count, c.Gray.data(), red.data(), green.data(), blue.data(),
                                           alpha.data()),
                  0);
        // The guard byte is left out here and checked separately below.
        EXPECT_EQ(Bytes(out.begin(), out.end() - 1), c.Expected);
        EXPECT_EQ(out.back(), 0xEE);
    }
}

TEST(PixelRowsTest, WriteFailures) {
    const KUInt8 min[4] = {}, max[4] = {255, 255, 255, 255};
    KUInt8 out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    void *channels[4] = {out, out + 1, out + 2, out + 3};
    const double v[1] = {0.5};
    // Layout 0 gives -5 here, like the other refused forms, while the reader answers it with -6.
    const struct {
        KInt32 Layout, DataType, Bits;
    } failures[] = {{0, 0, 8}, {2, 0, 8}, {3, 0, 4}, {1, 1, 4}, {1, 2, 16}, {1, 0, 128}};
    for (const auto &f : failures) {
        EXPECT_TRUE(ktest::IsFailure(
            KPixelWriteRowNormalized(channels, 1, f.Layout, 0, f.DataType, f.Bits, min, max, 1, v, v, v, v, v), -5,
            L"Operation is not implemented"));
        // Writing 0.5 as an 8-bit sample would leave 128, so an unchanged 0xEE shows that the
        // first byte was not touched.
        EXPECT_EQ(out[0], 0xEE);
    }
}

// Every sample of a type survives a read and a write with natural ranges.
template <typename T>
void ExpectRoundTrip(KInt32 dataType, KInt32 bits, const std::vector<T> &samples) {
    // One gray channel without alpha. T must be the C++ type that matches dataType and bits,
    // because the library sees just the raw pointer.
    const KPixelFormat format = FormatOf(1, 0, 1, dataType, bits);
    Range range(format, {}, {});
    const KUInt32 count = static_cast<KUInt32>(samples.size());
    // The colour and alpha rows are passed through as well, although the gray row alone determines
    // the samples written here.
    std::vector<double> gray(count), red(count), green(count), blue(count), alpha(count);
    const void *in[1] = {samples.data()};
    ASSERT_EQ(KPixelReadRowNormalized(in, 1, 1, 0, dataType, bits, range.Min, range.Max, count, gray.data(),
                                      red.data(), green.data(), blue.data(), alpha.data(), 0),
              0);
    std::vector<T> out(count);
    void *outChannels[1] = {out.data()};
    ASSERT_EQ(KPixelWriteRowNormalized(outChannels, 1, 1, 0, dataType, bits, range.Min, range.Max, count,
                                       gray.data(), red.data(), green.data(), blue.data(), alpha.data()),
              0);
    // Exact equality is possible up to 32 bits because a double has a 53-bit significand. It could
    // not hold every 64-bit sample, so this check does not suit those types.
    EXPECT_EQ(out, samples) << "type " << dataType << " bits " << bits;
}

TEST(PixelRowsTest, NaturalRoundTrips) {
    std::vector<KUInt8> u8(256);
    std::vector<KInt8> s8(256);
    std::vector<KUInt16> u16(65536);
    std::vector<KInt16> s16(65536);
    // Covers every 8-bit value. The signed ones run from -128 to 127 through the offset.
    for (int i = 0; i < 256; ++i) u8[i] = static_cast<KUInt8>(i), s8[i] = static_cast<KInt8>(i - 128);
    for (int i = 0; i < 65536; ++i) u16[i] = static_cast<KUInt16>(i), s16[i] = static_cast<KInt16>(i - 32768);
    ExpectRoundTrip<KUInt8>(0, 8, u8);
    ExpectRoundTrip<KInt8>(1, 8, s8);
    ExpectRoundTrip<KUInt16>(0, 16, u16);
    ExpectRoundTrip<KInt16>(1, 16, s16);
    // The full 32-bit range is too large to walk, so the samples sit at both ends and around the
    // middle, where a rounding or sign error would show first.
    ExpectRoundTrip<KUInt32>(0, 32, {0, 1, 2, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu});
    ExpectRoundTrip<KInt32>(1, 32, {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX});
}

}  // namespace

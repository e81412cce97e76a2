// The pixel converter: plans, rows, failures, the specialised row converters
// against the general road, and every valid pair of formats against a plain
// pixel-by-pixel model of the conversion rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "KError.h"
#include "KMemory.h"
#include "KPixelConverter.h"
#include "last_error.hpp"
#include "pixel_reference.hpp"

#include "KPixelConverter.hpp"

namespace {

using pixref::Bytes;

// Creates a converter over single-plane buffers.
struct Converter {
    // Stays null when creation fails, and the destructor may still run then because
    // KPixelConverterFree accepts null.
    KPixelConverter *Handle = nullptr;
    KResult Result = 0;
    Converter(KPixelFormat dstFormat, const void *dstMin, const void *dstMax, const void *dstPalette,
              KUInt32 dstLength, void *const *dstPlanes, KInt64 dstStride, KPixelFormat srcFormat, const void *srcMin,
              const void *srcMax, const void *srcPalette, KUInt32 srcLength, const void *const *srcPlanes,
              KInt64 srcStride, KUInt32 width, KBool matchColors, KBool allowFast = KTrue) {
        // Goes through the internal entry point because it takes allowFast, which the public
        // KPixelConverterCreate does not. Passing KFalse forces the general road for formats that
        // would otherwise get a specialised row converter.
        Result = KPixelConverterCreateInternal(dstFormat, dstMin, dstMax, dstPalette, dstLength, dstPlanes, dstStride,
                                               srcFormat, srcMin, srcMax, srcPalette, srcLength, srcPlanes, srcStride,
                                               width, matchColors, allowFast, &Handle);
    }
    ~Converter() { KPixelConverterFree(Handle); }
};

// The ways a converter can handle a row: copying bytes, calling a specialised row procedure,
// moving indices without looking up colours, or decoding and encoding sample by sample.
enum class Plan { PlainCopy, Fast, PassThrough, General };

// Reads the choice back from the converter's own fields. The order of the tests matters, since the
// first match names the plan: a converter marked PlainCopy counts as a copy whatever its other
// fields hold.
Plan PlanOf(const KPixelConverter *c) {
    if (c->PlainCopy) return Plan::PlainCopy;
    if (c->FastRowProc) return Plan::Fast;
    if (c->SrcIndexed && c->DstIndexed && !c->SrcPaletteLookup) return Plan::PassThrough;
    return Plan::General;
}

// The tests below rely on a few positions: entry 1 is 128, 0, 0, entry 9 is pure red and entry 15
// is white.
const KUInt8 kPalette16[16 * 3] = {0,   0,   0,   128, 0,   0,   0,   128, 0,   128, 128, 0,
                                   0,   0,   128, 128, 0,   128, 0,   128, 128, 128, 128, 128,
                                   192, 192, 192, 255, 0,   0,   0,   255, 0,   255, 255, 0,
                                   0,   0,   255, 255, 0,   255, 0,   255, 255, 255, 255, 255};

TEST(PixelConverterTest, Plans) {
    KUInt8 dst[64] = {}, src[64] = {};
    // Four planes of 16 bytes are enough for the planar cases at width 4. No row is converted in
    // this test, so the buffers just supply valid addresses.
    void *dstPlanes[4] = {dst, dst + 16, dst + 32, dst + 48};
    const void *srcPlanes[4] = {src, src + 16, src + 32, src + 48};
    // Own range bounds for one 8-bit channel. With them on one side the samples need rescaling,
    // which rules out both the copy and the fast procedures; equal ranges on both sides cancel out
    // and give a copy again.
    const KUInt8 range16[1] = {16}, range235[1] = {235};
    // The rows pair up to show what decides a plan. Indices to indices of the same width are
    // copied with Match 0 but searched in the destination palette with Match 1, and 8-bit gray to
    // indices behaves the same way. RGB to indices needs the search even with Match 0, since a
    // colour has no index of its own.
    const struct {
        KPixelFormat Dst;
        const void *DstMin, *DstMax;
        KPixelFormat Src;
        const void *SrcMin, *SrcMax;
        KBool Match;
        Plan Expected;
        KInt32 DstPaletteSearch;
        const char *What;
    } cases[] = {
        {0x301001, nullptr, nullptr, 0x303003, nullptr, nullptr, 0, Plan::Fast, 0, "RGB to gray"},
        {0x301001, nullptr, nullptr, 0x10303003, nullptr, nullptr, 0, Plan::Fast, 0, "planar RGB to gray"},
        {0x10303003, nullptr, nullptr, 0x301001, nullptr, nullptr, 0, Plan::Fast, 0, "gray to planar RGB"},
        {0x303003, nullptr, nullptr, 0x4303003, nullptr, nullptr, 1, Plan::Fast, 0, "indexed to RGB"},
        {0x301001, nullptr, nullptr, 0x4303003, nullptr, nullptr, 0, Plan::Fast, 0, "indexed to gray"},
        {0x301001, nullptr, nullptr, 0x401001, nullptr, nullptr, 0, Plan::Fast, 0, "16-bit to 8-bit gray"},
        {0x301001, nullptr, nullptr, 0x20303003, nullptr, nullptr, 0, Plan::General, 0, "bit 29 defeats the key"},
        {0x301001, nullptr, nullptr, 0x301001, nullptr, nullptr, 0, Plan::PlainCopy, 0, "same gray"},
        {0x301001, nullptr, nullptr, 0x301001, range16, range235, 0, Plan::General, 0, "gray with own range"},
        {0x301001, range16, range235, 0x303003, nullptr, nullptr, 0, Plan::General, 0, "RGB to gray, own range"},
        {0x301001, range16, range235, 0x301001, range16, range235, 0, Plan::PlainCopy, 0, "equal own ranges"},
        {0x303003, nullptr, nullptr, 0x10303003, nullptr, nullptr, 0, Plan::PlainCopy, 0, "planar to interleaved"},
        {0x4303003, nullptr, nullptr, 0x4303003, nullptr, nullptr, 0, Plan::PlainCopy, 0, "indices copied"},
        {0x4303003, nullptr, nullptr, 0x4303003, nullptr, nullptr, 1, Plan::General, 1, "indices matched"},
        {0x3303003, nullptr, nullptr, 0x4303003, nullptr, nullptr, 0, Plan::PassThrough, 0, "index widths differ"},
        {0x4303003, nullptr, nullptr, 0x301001, nullptr, nullptr, 0, Plan::PlainCopy, 0, "gray levels as indices"},
        {0x4303003, nullptr, nullptr, 0x301001, nullptr, nullptr, 1, Plan::General, 1, "gray matched"},
        {0x4303003, nullptr, nullptr, 0x401001, nullptr, nullptr, 0, Plan::General, 0, "16-bit gray to indices"},
        {0x4303003, nullptr, nullptr, 0x303003, nullptr, nullptr, 0, Plan::General, 1, "RGB always matched"},
        {0x1303003, nullptr, nullptr, 0x1001, nullptr, nullptr, 0, Plan::PlainCopy, 0, "1-bit gray to 1-bit index"},
        {0x303003, nullptr, nullptr, 0x303000, nullptr, nullptr, 0, Plan::General, 0, "layout 0 source"},
    };
    for (const auto &c : cases) {
        // Both sides get the 16-entry palette even when the format has no indices, so the whole
        // table can share one call.
        Converter conv(c.Dst, c.DstMin, c.DstMax, kPalette16, 16, dstPlanes, 0, c.Src, c.SrcMin, c.SrcMax, kPalette16,
                       16, srcPlanes, 0, 4, c.Match);
        ASSERT_EQ(conv.Result, 0) << c.What;
        EXPECT_EQ(PlanOf(conv.Handle), c.Expected) << c.What;
        EXPECT_EQ(conv.Handle->DstPaletteSearch, c.DstPaletteSearch) << c.What;
    }
}

TEST(PixelConverterTest, CreationFailures) {
    KUInt8 dst[64] = {}, src[64] = {};
    // The null third plane is harmless for single-plane formats, which use the first pointer, and
    // makes a planar RGB destination fail.
    void *dstPlanes[3] = {dst, dst + 16, nullptr};
    const void *srcPlanes[3] = {src, src + 16, src + 32};
    const KUInt8 two = 2;
    // A marker that no creation would return. The lambda below starts its handle from it to show
    // that a refused call does not write the output pointer.
    KPixelConverter *untouched = reinterpret_cast<KPixelConverter *>(0x1);
    // For refused calls only: a successful creation would replace the marker, fail the check
    // inside and lose the new handle. Calls expected to succeed therefore use
    // KPixelConverterCreate directly and free the result.
    auto create = [&](KPixelFormat dstFormat, const void *dstMin, const void *dstPalette, KUInt32 dstLength,
                      void *const *dp, KInt64 dstStride, KPixelFormat srcFormat, const void *srcPalette,
                      KUInt32 srcLength, const void *const *sp, KUInt32 width, KBool match) {
        KPixelConverter *c = untouched;
        KResult r = KPixelConverterCreate(dstFormat, dstMin, nullptr, dstPalette, dstLength, dp, dstStride, srcFormat,
                                          nullptr, nullptr, srcPalette, srcLength, sp, 0, width, match, &c);
        EXPECT_EQ(c, untouched);
        return r;
    };
    EXPECT_TRUE(ktest::IsFailure(create(0x301101, nullptr, nullptr, 0, dstPlanes, 0, 0x301001, nullptr, 0, srcPlanes, 4, 0),
                                 -10, L"Invalid argument"));
    EXPECT_TRUE(ktest::IsFailure(create(0x301001, nullptr, nullptr, 0, dstPlanes, 0, 0x5303003, nullptr, 0, srcPlanes, 4, 0),
                                 -10, L"Invalid argument"));
    EXPECT_TRUE(ktest::IsFailure(create(0x301001, nullptr, nullptr, 0, nullptr, 0, 0x301001, nullptr, 0, srcPlanes, 4, 0),
                                 -11, L"Argument is NULL"));
    EXPECT_TRUE(ktest::IsFailure(create(0x301001, nullptr, nullptr, 0, dstPlanes, 0, 0x301001, nullptr, 0, nullptr, 4, 0),
                                 -11, L"Argument is NULL"));
    // The third plane of a planar destination is missing.
    EXPECT_TRUE(ktest::IsFailure(create(0x10303003, nullptr, nullptr, 0, dstPlanes, 0, 0x301001, nullptr, 0, srcPlanes, 4, 0),
                                 -10, L"Invalid argument"));
    // A 1-bit min value of 2.
    EXPECT_EQ(create(0x1001, &two, nullptr, 0, dstPlanes, 0, 0x301001, nullptr, 0, srcPlanes, 4, 0), -10);
    // Strides: 0 and +-row bytes are accepted, anything smaller refused.
    EXPECT_TRUE(ktest::IsFailure(create(0x303003, nullptr, nullptr, 0, dstPlanes, 1, 0x301001, nullptr, 0, srcPlanes, 1, 0),
                                 -10, L"Invalid argument"));
    // Four RGB pixels take 12 bytes, so a stride of -11 is one byte short in magnitude and would
    // make rows overlap.
    EXPECT_EQ(create(0x303003, nullptr, nullptr, 0, dstPlanes, -11, 0x301001, nullptr, 0, srcPlanes, 4, 0), -10);
    // Zero is exempt from the size check, and 12 and -12 are the exact row size in both
    // directions. INT64_MIN has no positive counterpart in 64 bits, so a check that simply negates
    // the stride would go wrong on it. Creation does not step through rows, so the extreme values
    // are harmless here.
    for (KInt64 stride : {KInt64{0}, KInt64{12}, KInt64{-12}, KInt64{INT64_MIN}, KInt64{INT64_MAX}}) {
        KPixelConverter *c = nullptr;
        EXPECT_EQ(KPixelConverterCreate(0x303003, nullptr, nullptr, nullptr, 0, dstPlanes, stride, 0x301001, nullptr,
                                        nullptr, nullptr, 0, srcPlanes, 0, 4, 0, &c),
                  0)
            << stride;
        KPixelConverterFree(c);
    }
    // Palettes that the plan needs.
    EXPECT_TRUE(ktest::IsFailure(create(0x4303003, nullptr, nullptr, 0, dstPlanes, 0, 0x303003, nullptr, 0, srcPlanes, 4, 0),
                                 -11, L"Argument is NULL"));
    // Storage for 257 entries, one more than 8 index bits can name. The memory really covers the
    // stated length, so the refusal comes from the count.
    std::vector<KUInt8> big(257 * 3);
    EXPECT_TRUE(ktest::IsFailure(create(0x4303003, nullptr, big.data(), 257, dstPlanes, 0, 0x303003, nullptr, 0, srcPlanes, 4, 0),
                                 -12, L"Argument is out of range"));
    EXPECT_EQ(create(0x4303003, nullptr, big.data(), 0, dstPlanes, 0, 0x303003, nullptr, 0, srcPlanes, 4, 0), -12);
    // Four index bits name at most 16 entries, so 17 are refused on the source side just as 257
    // are on the destination side.
    EXPECT_EQ(create(0x303003, nullptr, nullptr, 0, dstPlanes, 0, 0x3303003, big.data(), 17, srcPlanes, 4, 0), -12);
    // A stated length without a palette pointer is reported as a null argument, not as a range
    // error.
    EXPECT_EQ(create(0x401001, nullptr, nullptr, 0, dstPlanes, 0, 0x3303003, nullptr, 4, srcPlanes, 4, 0), -11);
    // Index pass-through needs no palettes at all.
    KPixelConverter *c = nullptr;
    // Differing index widths with matching off move the indices themselves, so no colour is read
    // and null palettes with length 0 are accepted on both sides.
    EXPECT_EQ(KPixelConverterCreate(0x3303003, nullptr, nullptr, nullptr, 0, dstPlanes, 0, 0x4303003, nullptr,
                                    nullptr, nullptr, 0, srcPlanes, 0, 4, 0, &c),
              0);
    KPixelConverterFree(c);
    // Rows whose byte count or working arrays leave the 32-bit size range.
    EXPECT_TRUE(ktest::IsFailure(create(0x30F000, nullptr, nullptr, 0, dstPlanes, 0, 0x30F000, nullptr, 0, srcPlanes,
                                        0x40000000u, 0),
                                 -8, L"Overflow occured"));
    // 0xFFFFFFFF pixels of three bytes need about 12.9 billion bytes per row, past what 32 bits
    // can hold. The width itself is still a valid KUInt32, so the product has to be checked.
    EXPECT_EQ(create(0x303003, nullptr, nullptr, 0, dstPlanes, 0, 0x301001, nullptr, 0, srcPlanes, 0xFFFFFFFFu, 0), -8);
    // Row bytes that fit, working rows of doubles that do not.
    EXPECT_EQ(create(0x401001, nullptr, nullptr, 0, dstPlanes, 0, 0x303003, nullptr, 0, srcPlanes, 0x20000000u, 0), -8);
    // The handle pointer is the missing argument here, which the lambda cannot express because it
    // passes its own.
    EXPECT_EQ(KPixelConverterCreate(0x303003, nullptr, nullptr, nullptr, 0, dstPlanes, 0, 0x301001, nullptr, nullptr,
                                    nullptr, 0, srcPlanes, 0, 4, 0, nullptr),
              -11);
    KPixelConverterFree(nullptr);
}

TEST(PixelConverterTest, FastPathValues) {
    // Weights of 0.299, 0.587 and 0.114 turn pure red into 76.245, green into 149.685 and blue
    // into 29.07, which round to 76, 150 and 29. White and mid gray keep their value because the
    // weights add up to 1.
    const KUInt8 rgb[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 128, 128, 128};
    KUInt8 gray[5] = {};
    void *dstPlanes[1] = {gray};
    const void *srcPlanes[1] = {rgb};
    ASSERT_EQ(KPixelDataConvert(0x301001, nullptr, nullptr, nullptr, 0, dstPlanes, 0x303003, nullptr, nullptr, nullptr,
                                0, srcPlanes, 5, 0),
              0);
    EXPECT_EQ(Bytes(gray, gray + 5), (Bytes{76, 150, 29, 255, 128}));

    // 8-bit indices into a 16-entry palette: index 20 names no entry.
    const KUInt8 indices[3] = {9, 20, 15};
    KUInt8 out[9] = {};
    dstPlanes[0] = out;
    srcPlanes[0] = indices;
    ASSERT_EQ(KPixelDataConvert(0x303003, nullptr, nullptr, nullptr, 0, dstPlanes, 0x4303003, nullptr, nullptr,
                                kPalette16, 16, srcPlanes, 3, 0),
              0);
    EXPECT_EQ(Bytes(out, out + 9), (Bytes{255, 0, 0, 0, 0, 0, 255, 255, 255}));
    // Reuses the output buffer of the RGB conversion; gray writes one byte per pixel, so the first
    // three bytes are the ones compared.
    ASSERT_EQ(KPixelDataConvert(0x301001, nullptr, nullptr, nullptr, 0, dstPlanes, 0x4303003, nullptr, nullptr,
                                kPalette16, 16, srcPlanes, 3, 0),
              0);
    EXPECT_EQ(Bytes(out, out + 3), (Bytes{76, 0, 255}));
}

// ---- specialised rows against the general road ------------------------------------

// Converts `height` rows of `width` pixels both ways and compares every byte.
void ExpectSameAsGeneral(KPixelFormat dstFormat, KPixelFormat srcFormat, const std::vector<Bytes> &srcPlanes,
                         KUInt32 srcStride, KUInt32 width, KUInt32 height, const KUInt8 *palette = nullptr,
                         KUInt32 paletteLength = 0) {
    const pixref::Format d(dstFormat);
    // The stride equals the row size, so the output has no padding and each compared byte belongs
    // to a pixel or to the unused bits of a packed one.
    const KUInt32 dstStride = d.RowBytes(width);
    // Both outputs start from the same 0xCC bytes. A byte that one road writes and the other skips
    // shows up as a difference unless the written value happens to be 0xCC.
    std::vector<Bytes> fast(d.PlaneCount, Bytes(size_t{dstStride} * height, 0xCC));
    std::vector<Bytes> general = fast;
    // Converts the whole image with a fresh converter, so each run starts at the first row. The
    // ASSERT macros return from the lambda alone, so the enclosing function goes on to compare
    // even after a failed run.
    auto run = [&](std::vector<Bytes> &out, KBool allowFast) {
        void *dp[4] = {};
        const void *sp[4] = {};
        for (size_t k = 0; k < out.size(); ++k) dp[k] = out[k].data();
        for (size_t k = 0; k < srcPlanes.size(); ++k) sp[k] = srcPlanes[k].data();
        Converter conv(dstFormat, nullptr, nullptr, nullptr, 0, dp, dstStride, srcFormat, nullptr, nullptr, palette,
                       paletteLength, sp, srcStride, width, 0, allowFast);
        ASSERT_EQ(conv.Result, 0);
        // Without this check a pair that has no specialised procedure would compare the general
        // road with itself and pass.
        ASSERT_EQ(PlanOf(conv.Handle), allowFast ? Plan::Fast : Plan::General);
        for (KUInt32 y = 0; y < height; ++y) ASSERT_EQ(KPixelConverterConvertRow(conv.Handle), 0);
    };
    // The general result is computed once and serves as the reference for each vector level.
    run(general, KFalse);
    // Every instruction-set level of the vector kernels, down to none.
    for (KInt32 level = 3; level >= 0; --level) {
        // The limit takes no converter, so it is state shared with later tests. It is set before
        // run creates the converter and put back to 3 after the loop.
        KPixelConverterLimitSimd(level);
        // Clears the previous level's output, which would otherwise hide bytes that the current
        // level fails to write.
        for (Bytes &plane : fast) std::fill(plane.begin(), plane.end(), 0xCC);
        run(fast, KTrue);
        for (size_t k = 0; k < fast.size(); ++k) {
            // The two planes have the same size, so giving the end of the first range is enough.
            // The iterators in the message are dereferenced on a failure alone, since gtest does
            // not evaluate the streamed text of a passing check.
            const auto mismatch = std::mismatch(fast[k].begin(), fast[k].end(), general[k].begin());
            EXPECT_TRUE(mismatch.first == fast[k].end())
                << std::hex << "0x" << srcFormat << " -> 0x" << dstFormat << std::dec << " level " << level
                << ": plane " << k << " byte " << (mismatch.first - fast[k].begin()) << " fast "
                << int(*mismatch.first) << " general " << int(*mismatch.second);
        }
    }
    KPixelConverterLimitSimd(3);
}

// The fast-path tests compare every vector level with the general road, but a
// level the processor lacks quietly runs a lower one: report those as skipped.
struct SimdLevel {
    const char *Name;
    // A plain function pointer is enough because the lambdas below capture nothing. One is needed
    // per level, since __builtin_cpu_supports takes a string literal and not a variable.
    bool (*Runs)();
};

// Has no state of its own; it exists to carry the SimdLevel parameter, so that each level appears
// as a separately named test.
class PixelConverterSimdLevelTest : public ::testing::TestWithParam<SimdLevel> {};

TEST_P(PixelConverterSimdLevelTest, RunsOnThisProcessor) {
    // GTEST_SKIP returns from the test body, so SUCCEED is reached just when the processor can run
    // the level.
    if (!GetParam().Runs())
        GTEST_SKIP() << "this processor cannot run the " << GetParam().Name
                     << " pixel kernels: the fast-path comparisons ran lower levels in their place";
    SUCCEED();
}

// The lambda at the end uses Name as the test suffix, so names must stay unique and made of
// letters and digits. Other compilers and processors register the same three names with a probe
// that returns false, which lists them as skipped. Avx512 needs both features that its probe asks
// for.
INSTANTIATE_TEST_SUITE_P(
    Levels, PixelConverterSimdLevelTest,
    ::testing::Values(
#if defined(__x86_64__) && defined(__GNUC__)
        SimdLevel{"Avx512",
                  [] { return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi"); }},
        SimdLevel{"Avx2", [] { return bool(__builtin_cpu_supports("avx2")); }},
        SimdLevel{"Ssse3", [] { return bool(__builtin_cpu_supports("ssse3")); }}
#else
        SimdLevel{"Avx512", [] { return false; }}, SimdLevel{"Avx2", [] { return false; }},
        SimdLevel{"Ssse3", [] { return false; }}
#endif
        ),
    [](const ::testing::TestParamInfo<SimdLevel> &info) { return std::string(info.param.Name); });

TEST(PixelConverterFastTest, RgbToGrayEveryColour) {
    // Row r holds every (g, b) of that red level, interleaved and planar.
    const KUInt32 width = 65536, height = 256;
    // One byte for each channel of 65536 * 256 pixels, about 50 million bytes. The planar copy
    // holds the same colours in three separate planes.
    Bytes interleaved(size_t{width} * 3 * height);
    std::vector<Bytes> planar(3, Bytes(size_t{width} * height));
    for (KUInt32 r = 0; r < height; ++r)
        for (KUInt32 gb = 0; gb < width; ++gb) {
            // The column number packs green in its high byte and blue in its low byte, so column
            // 0x1234 of row 7 is the colour 7, 0x12, 0x34. Together the rows cover the full 24-bit
            // range once.
            const KUInt8 c[3] = {KUInt8(r), KUInt8(gb >> 8), KUInt8(gb)};
            for (int k = 0; k < 3; ++k) {
                interleaved[(size_t{r} * width + gb) * 3 + k] = c[k];
                planar[k][size_t{r} * width + gb] = c[k];
            }
        }
    // The interleaved stride counts three bytes per pixel, while the planar call below passes the
    // width, because its stride applies to each plane separately.
    ExpectSameAsGeneral(0x301001, 0x303003, {interleaved}, width * 3, width, height);
    ExpectSameAsGeneral(0x301001, 0x10303003, planar, width, width, height);
}

TEST(PixelConverterFastTest, RgbToGrayEveryWidth) {
    // Rows of every width up to 200 pixels, of colours whose luminance ends
    // in one half mixed with others, so that every tail of the vector loops
    // meets them.
    std::vector<KUInt8> colours;
    // The fixed seed makes a failure repeatable: mt19937 yields the same sequence on each run and
    // platform.
    std::mt19937 random(11);
    // Collects colours whose weighted sum is an exact half, where rounding differences show first:
    // 0, 0, 250 gives 114 * 250 = 28500 thousandths, or 28.5. About one hit in four is kept. The
    // size limit is tested between red levels, so the list may run somewhat past it.
    for (int r = 0; r < 256 && colours.size() < 3 * 400; r += 3)
        for (int g = 0; g < 256; g += 5)
            for (int b = 0; b < 256; ++b)
                if ((r * 299 + g * 587 + b * 114) % 1000 == 500 && random() % 4 == 0)
                    colours.insert(colours.end(), {KUInt8(r), KUInt8(g), KUInt8(b)});
    while (colours.size() < 3 * 800) colours.push_back(KUInt8(random()));
    // Covers each remainder that a vector loop can leave, for blocks of up to 200 pixels.
    for (KUInt32 width = 1; width <= 200; ++width) {
        Bytes rows(size_t{width} * 3 * 4);
        // The start moves with the width, so the same colours meet different vector positions.
        // Width 3 starts at byte 21, on a whole colour, and width 1 at byte 7, inside one, which
        // also mixes channels of neighbours. The modulo wraps at the end of the list.
        for (size_t k = 0; k < rows.size(); ++k) rows[k] = colours[(k + width * 7) % colours.size()];
        ExpectSameAsGeneral(0x301001, 0x303003, {rows}, width * 3, width, 4);
    }
}

TEST(PixelConverterFastTest, GrayToRgbAndSixteenToEight) {
    // A ramp of the 256 gray levels, so one row of that width covers each input value.
    Bytes gray(256);
    for (int i = 0; i < 256; ++i) gray[i] = KUInt8(i);
    ExpectSameAsGeneral(0x303003, 0x301001, {gray}, 256, 256, 1);
    ExpectSameAsGeneral(0x10303003, 0x301001, {gray}, 256, 256, 1);
    // Odd widths exercise the tails of the unrolled loops.
    for (KUInt32 width : {1u, 2u, 3u, 5u, 7u}) ExpectSameAsGeneral(0x303003, 0x301001, {gray}, 256, width, 1);
    Bytes wide(65536 * 2);
    for (int i = 0; i < 65536; ++i) {
        const KUInt16 v = KUInt16(i);
        // Stores the value in the machine's own byte order, as the converter reads 16-bit samples,
        // and does so without assuming that the byte buffer is aligned for them.
        std::memcpy(&wide[size_t(i) * 2], &v, 2);
    }
    // A single row holds the 65536 possible samples, long enough for the widest vector loops to do
    // nearly all the work.
    ExpectSameAsGeneral(0x301001, 0x401001, {wide}, 65536 * 2, 65536, 1);
    // Rows too short for the vector kernels, over every value.
    ExpectSameAsGeneral(0x301001, 0x401001, {wide}, 30, 15, 4369);
    // 17 rows of 15 pixels run through the gray levels 0 to 254 in rows that are short for vector
    // code; level 255 was covered by the 256-pixel row earlier.
    ExpectSameAsGeneral(0x303003, 0x301001, {gray}, 15, 15, 17);
}

TEST(PixelConverterFastTest, IndexedToGrayAndRgb) {
    // Palettes holding every colour whose exact luminance ends in one half,
    // then random colours; every index, including those past the length.
    std::vector<KUInt8> colours;
    // Unlike the width test this scan skips no red or green level, because a palette round is
    // small: 256 colours for one row of 256 indices.
    for (int r = 0; r < 256; ++r)
        for (int g = 0; g < 256; ++g)
            for (int b = 0; b < 256; ++b)
                if ((r * 299 + g * 587 + b * 114) % 1000 == 500) colours.insert(colours.end(), {KUInt8(r), KUInt8(g), KUInt8(b)});
    std::mt19937 random(7);
    // Adds random bytes for eight further palettes, which also means that the last of the half-way
    // colours still land in a complete block.
    for (int i = 0; i < 256 * 3 * 8; ++i) colours.push_back(KUInt8(random()));
    Bytes indices(256);
    for (int i = 0; i < 256; ++i) indices[i] = KUInt8(i);
    // Used in rotation. With length 100 the indices 100 to 255 name no entry, and with length 1
    // nearly the whole row is out of range, so both roads must agree on missing entries too.
    KUInt32 lengths[] = {256, 255, 1, 100};
    int round = 0;
    // Cuts the colour list into palettes of 256 entries, 768 bytes apiece. A shorter remainder at
    // the end is dropped, because the pointer must cover the full block when the length is 256.
    for (size_t start = 0; start + 256 * 3 <= colours.size(); start += 256 * 3, ++round) {
        const KUInt32 length = lengths[round % 4];
        ExpectSameAsGeneral(0x301001, 0x4303003, {indices}, 256, 256, 1, &colours[start], length);
        ExpectSameAsGeneral(0x303003, 0x4303003, {indices}, 256, 256, 1, &colours[start], length);
        if (round % 16 == 0) ExpectSameAsGeneral(0x10303003, 0x4303003, {indices}, 256, 256, 1, &colours[start], length);
    }
}

// ---- rows ------------------------------------------------------------------------------

TEST(PixelConverterTest, StridesAndRows) {
    // Two 3-pixel RGB rows, bottom-up into gray with the destination stride 0:
    // the last call leaves the first source row in the buffer.
    const KUInt8 rgb[2][9] = {{255, 0, 0, 0, 255, 0, 0, 0, 255}, {10, 10, 10, 20, 20, 20, 30, 30, 30}};
    KUInt8 gray[3] = {};
    void *dstPlanes[1] = {gray};
    // A bottom-up image starts at its last row and moves back by a stride of -9, the size of one
    // 3-pixel RGB row.
    const void *srcPlanes[1] = {rgb[1]};
    KPixelConverter *c = nullptr;
    ASSERT_EQ(KPixelConverterCreate(0x301001, nullptr, nullptr, nullptr, 0, dstPlanes, 0, 0x303003, nullptr, nullptr,
                                    nullptr, 0, srcPlanes, -9, 3, 0, &c),
              0);
    ASSERT_EQ(KPixelConverterConvertRow(c), 0);
    // The first call reads the lower row, whose equal channels keep their value as gray. The next
    // call, on the same converter, has moved up to the row of pure colours and overwrites this
    // result, because the destination stride is 0.
    EXPECT_EQ(Bytes(gray, gray + 3), (Bytes{10, 20, 30}));
    ASSERT_EQ(KPixelConverterConvertRow(c), 0);
    EXPECT_EQ(Bytes(gray, gray + 3), (Bytes{76, 150, 29}));
    KPixelConverterFree(c);

    // Width 0 converts nothing and still moves on.
    KUInt8 rows[4] = {1, 2, 3, 4};
    dstPlanes[0] = rows;
    srcPlanes[0] = rows;
    // At width 0 a row takes no bytes, so a stride of 2 passes the size check although one RGB
    // pixel would need 3. Source and destination can share the buffer since nothing is read or
    // written.
    ASSERT_EQ(KPixelConverterCreate(0x303003, nullptr, nullptr, nullptr, 0, dstPlanes, 2, 0x401001, nullptr, nullptr,
                                    nullptr, 0, srcPlanes, 2, 0, 0, &c),
              0);
    EXPECT_EQ(KPixelConverterConvertRow(c), 0);
    // Looks into the converter itself: the plane pointer has moved by the stride of 2 even though
    // no pixel was converted.
    EXPECT_EQ(c->DstPlanes[0], rows + 2);
    EXPECT_EQ(Bytes(rows, rows + 4), (Bytes{1, 2, 3, 4}));
    KPixelConverterFree(c);
}

TEST(PixelConverterTest, RowFailuresDoNotAdvance) {
    const KUInt8 src[6] = {1, 2, 3, 4, 5, 6};
    KUInt8 dst[6] = {};
    void *dstPlanes[1] = {dst};
    const void *srcPlanes[1] = {src};
    KPixelConverter *c = nullptr;
    // A layout-0 source that is not a plain copy fails on its first row.
    ASSERT_EQ(KPixelConverterCreate(0x303003, nullptr, nullptr, nullptr, 0, dstPlanes, 3, 0x303000, nullptr, nullptr,
                                    nullptr, 0, srcPlanes, 3, 1, 0, &c),
              0);
    // Creation accepts the format and the error appears when a row is converted, so callers have
    // to check the result of each row as well.
    EXPECT_TRUE(ktest::IsFailure(KPixelConverterConvertRow(c), -6, L"Operation is not supported"));
    // Both pointers still name the first row, so a failed call leaves the converter where it was
    // and does not skip a row.
    EXPECT_EQ(c->SrcPlanes[0], src);
    EXPECT_EQ(c->DstPlanes[0], dst);
    KPixelConverterFree(c);
    // A layout-0 destination that is not a plain copy fails after reading.
    ASSERT_EQ(KPixelConverterCreate(0x303000, nullptr, nullptr, nullptr, 0, dstPlanes, 3, 0x303003, nullptr, nullptr,
                                    nullptr, 0, srcPlanes, 3, 1, 0, &c),
              0);
    // The code differs from the source case: reading a layout-0 pixel is not supported (-6), while
    // writing one is not implemented (-5).
    EXPECT_TRUE(ktest::IsFailure(KPixelConverterConvertRow(c), -5, L"Operation is not implemented"));
    KPixelConverterFree(c);
    // ... and the same form converts as a plain copy.
    ASSERT_EQ(KPixelDataConvert(0x303000, nullptr, nullptr, nullptr, 0, dstPlanes, 0x303000, nullptr, nullptr, nullptr,
                                0, srcPlanes, 2, 0),
              0);
    // Two pixels of three 8-bit channels make six bytes. Equal formats are copied without
    // interpreting the channels, so the layout that fails above does not matter here.
    EXPECT_EQ(Bytes(dst, dst + 6), Bytes(src, src + 6));
}

TEST(PixelConverterTest, IndexedDestinations) {
    // Index 0 is red and index 1 is blue.
    const KUInt8 redBlue[6] = {255, 0, 0, 0, 0, 255};
    KUInt8 out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    void *dstPlanes[1] = {out};
    // Magenta is as near to red as to blue: the first entry wins.
    const KUInt8 magenta[3] = {255, 0, 255};
    const void *srcPlanes[1] = {magenta};
    ASSERT_EQ(KPixelDataConvert(0x4303003, nullptr, nullptr, redBlue, 2, dstPlanes, 0x303003, nullptr, nullptr, nullptr,
                                0, srcPlanes, 1, 0),
              0);
    // Magenta differs from red by 255 in blue and from blue by 255 in red, which is a tie, so a
    // later entry must be strictly nearer to replace an earlier one.
    EXPECT_EQ(out[0], 0);

    // Gray to 2-bit indices without colour matching: scaled, not looked up,
    // whatever the palette holds. Four pixels 0.5, 1.0, 0.0, 1/3.
    const KUInt16 gray[4] = {32768, 65535, 0, 21845};
    srcPlanes[0] = gray;
    ASSERT_EQ(KPixelDataConvert(0x2303003, nullptr, nullptr, redBlue, 2, dstPlanes, 0x401001, nullptr, nullptr,
                                nullptr, 0, srcPlanes, 4, 0),
              0);
    // Scaled to the range 0 to 3, the samples become 2, 3, 0 and 1, since 32768 lies just above
    // one half and rounds 1.50002 up. They are packed with the first pixel in the highest bits: 10
    // 11 00 01. Indices 2 and 3 appear although the palette has two entries.
    EXPECT_EQ(out[0], 0b10110001);
    // Four 2-bit indices fill one byte, so the next one keeps its marker.
    EXPECT_EQ(out[1], 0xEE);

    // Index pass-through from 8-bit to 4-bit: indices past either palette become 0.
    const KUInt8 indices[3] = {1, 2, 7};
    srcPlanes[0] = indices;
    // The stated lengths are 3 for the source and 5 for the destination, both smaller than the
    // array behind them, so the length alone decides which indices count as valid.
    ASSERT_EQ(KPixelDataConvert(0x3303003, nullptr, nullptr, kPalette16, 5, dstPlanes, 0x4303003, nullptr, nullptr,
                                kPalette16, 3, srcPlanes, 3, 0),
              0);
    // Indices 1 and 2 are valid and share a byte, the first in the high half. Index 7 is past the
    // end and becomes 0, and the unused low half of its byte is cleared as well.
    EXPECT_EQ(out[0], 0x12);
    EXPECT_EQ(out[1], 0x00);
    EXPECT_EQ(out[2], 0xEE);

    // Indexed to RGB: an index past the palette is opaque black.
    KUInt8 rgba[8] = {};
    dstPlanes[0] = rgba;
    // Index 1 is dark red. Index 5 exists in the array but lies past the stated length of 3, so it
    // must give 0, 0, 0, 255 and not the entry stored there.
    const KUInt8 two[2] = {1, 5};
    srcPlanes[0] = two;
    ASSERT_EQ(KPixelDataConvert(0x304103, nullptr, nullptr, nullptr, 0, dstPlanes, 0x4303003, nullptr, nullptr,
                                kPalette16, 3, srcPlanes, 2, 0),
              0);
    EXPECT_EQ(Bytes(rgba, rgba + 8), (Bytes{128, 0, 0, 255, 0, 0, 0, 255}));
}

TEST(PixelConverterTest, PalettesConvertAsOneRow) {
    // A 16-bit RGBA palette with straight alpha into 24-bit RGB entries:
    // composited over black.
    const KUInt16 entries[8] = {65535, 0, 0, 65535, 65535, 65535, 65535, 0};
    KUInt8 out[6] = {};
    void *dstPlanes[1] = {out};
    const void *srcPlanes[1] = {entries};
    ASSERT_EQ(KPixelDataConvert(0x303003, nullptr, nullptr, nullptr, 0, dstPlanes, 0x404103, nullptr, nullptr, nullptr,
                                0, srcPlanes, 2, 0),
              0);
    EXPECT_EQ(Bytes(out, out + 6), (Bytes{255, 0, 0, 0, 0, 0}));
}

// The first row shows the bit order: 0xB5, 0xE0 holds the pixels 1 0 1 1 0 1 0 1 1 1 1, highest
// bit first, and each becomes a half byte of F or 0, giving F0 FF 0F 0F FF F0.
TEST(PixelConverterTest, PackedRowsEndInsideAByte) {
    // Three rows of 11 one-bit pixels to 2-bit and 4-bit gray and back: each
    // row's last byte is written whole with its unused bits cleared, and the
    // padding byte after it is left alone.
    const KUInt8 mono[3][3] = {{0xB5, 0xE0, 0x77}, {0x00, 0x20, 0x77}, {0xFF, 0xE0, 0x77}};
    // Eleven 4-bit pixels take five and a half bytes, so six are written per row and the seventh
    // is padding that must keep its 0xEE.
    KUInt8 gray4[3][7];
    std::memset(gray4, 0xEE, sizeof gray4);
    void *dstPlanes[1] = {gray4[0]};
    const void *srcPlanes[1] = {mono[0]};
    KPixelConverter *c = nullptr;
    ASSERT_EQ(KPixelConverterCreate(0x201001, nullptr, nullptr, nullptr, 0, dstPlanes, 7, 0x1001, nullptr, nullptr,
                                    nullptr, 0, srcPlanes, 3, 11, 0, &c),
              0);
    for (int y = 0; y < 3; ++y) ASSERT_EQ(KPixelConverterConvertRow(c), 0);
    KPixelConverterFree(c);
    EXPECT_EQ(Bytes(gray4[0], gray4[0] + 7), (Bytes{0xF0, 0xFF, 0x0F, 0x0F, 0xFF, 0xF0, 0xEE}));
    // Only the last pixel of this row is set: 0x20 has the third bit of the second byte, pixel 10,
    // which lands in the high half of the sixth byte.
    EXPECT_EQ(Bytes(gray4[1], gray4[1] + 7), (Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0xEE}));
    EXPECT_EQ(Bytes(gray4[2], gray4[2] + 7), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 0xEE}));

    KUInt8 back[3][3];
    // The fill value equals the padding byte in mono, so the nine bytes can be compared in one go
    // and that check covers untouched padding too.
    std::memset(back, 0x77, sizeof back);
    dstPlanes[0] = back[0];
    srcPlanes[0] = gray4[0];
    // The way back swaps the strides as well, 7 for the source and 3 for the destination. It
    // relies on gray4 holding the rows written above.
    ASSERT_EQ(KPixelConverterCreate(0x1001, nullptr, nullptr, nullptr, 0, dstPlanes, 3, 0x201001, nullptr, nullptr,
                                    nullptr, 0, srcPlanes, 7, 11, 0, &c),
              0);
    for (int y = 0; y < 3; ++y) ASSERT_EQ(KPixelConverterConvertRow(c), 0);
    KPixelConverterFree(c);
    EXPECT_EQ(Bytes(&back[0][0], &back[0][0] + 9), Bytes(&mono[0][0], &mono[0][0] + 9));
}

// ---- every valid pair against the model ------------------------------------------------

std::vector<KPixelFormat> ValidFormats() {
    // Tries the 7560 combinations of the field values below and keeps those that
    // KPixelFormatIsValid accepts, so the list follows the library's own rules.
    std::vector<KPixelFormat> formats;
    for (KUInt32 planar = 0; planar < 2; ++planar)
        for (KUInt32 palette = 0; palette <= 4; ++palette)
            for (KUInt32 exponent = 0; exponent <= 6; ++exponent)
                for (KUInt32 type = 0; type <= 2; ++type)
                    for (KUInt32 channels = 1; channels <= 4; ++channels)
                        for (KUInt32 alpha = 0; alpha <= 2; ++alpha)
                            for (KUInt32 layout : {0u, 1u, 3u}) {
                                // Each field has its own bit position: 0x303003 is layout 3, three
                                // channels at bit 12 and exponent 3 at bit 20, where the exponent
                                // is the power of two of the bits per sample, here 8. Palette
                                // values 1 to 4 at bit 24 mean 1, 2, 4 and 8 index bits.
                                const KPixelFormat f = layout | alpha << 8 | channels << 12 | type << 16 |
                                                       exponent << 20 | palette << 24 | planar << 28;
                                if (KPixelFormatIsValid(f)) formats.push_back(f);
                            }
    return formats;
}

// Supplies the random ranges, pixels and palettes of the model test from one generator. The
// methods share its state, so an added, removed or reordered draw changes the data of all later
// pairs.
class Samples {
public:
    explicit Samples(unsigned seed) : random_(seed) {}
    pixref::Num Next(int type, int bits) {
        pixref::Num n;
        if (type == 2) {
            n.IsFloat = true;
            // Favours values where conversion rules branch: the ends and middle of the range,
            // values outside it on both sides, and NaN. With k drawn below 12, about two draws in
            // three use this list and the others a number between 0 and 1.
            const double picks[] = {0.0, 1.0, 0.5, 0.25, -0.5, 1.5, 2.0 / 3.0, std::nan("")};
            const unsigned k = random_() % 12;
            n.F = k < 8 ? picks[k] : std::uniform_real_distribution<double>(0.0, 1.0)(random_);
            // A 32-bit sample cannot hold 2/3 as a double does, so it is rounded here and the
            // number equals what will be stored.
            if (bits == 32) n.F = static_cast<float>(n.F);
            return n;
        }
        const std::uint64_t raw = (std::uint64_t{random_()} << 32) | random_();
        // The 64-bit case is kept apart because shifting a 64-bit one by 64 would be undefined.
        if (bits < 64) {
            const std::uint64_t masked = raw & ((std::uint64_t{1} << bits) - 1);
            n.I = masked;
            // Turns the raw bits into a signed value: with 8 bits, 200 has its top bit set and
            // becomes 200 - 256 = -56.
            if (type == 1 && (masked >> (bits - 1)) & 1) n.I -= pixref::Int{1} << bits;
        } else {
            n.I = type == 1 ? pixref::Int(std::int64_t(raw)) : pixref::Int(raw);
        }
        return n;
    }
    // The limit must not be 0, since it is used as a divisor.
    unsigned Below(unsigned n) { return random_() % n; }

    // Min and max blocks: natural, inverted natural, constant or random.
    void Range(const pixref::Format &f, Bytes &min, Bytes &max, bool natural) {
        const int size = f.ValueSize();
        min.assign(size, 0);
        max.assign(size, 0);
        // Formats below 8 bits have a single range value in one byte, while the others store one
        // value per channel side by side.
        const int channels = f.Bits < 8 ? 1 : f.Channels;
        for (int c = 0; c < channels; ++c) {
            pixref::Num lo = pixref::NaturalMin(f.Type, f.Bits), hi = pixref::NaturalMax(f.Type, f.Bits);
            // Natural ranges take no draw here, so this call leaves the generator untouched when
            // natural is true.
            const unsigned kind = natural ? 0 : Below(4);
            if (kind == 1) std::swap(lo, hi);
            // A constant range has no width, so min equals max and a sample cannot be scaled by
            // their difference in the ordinary way.
            if (kind == 2) hi = lo = Next(f.Type, f.Bits);
            if (kind == 3) {
                lo = Next(f.Type, f.Bits);
                hi = Next(f.Type, f.Bits);
                // Two random floats may include NaN, which gives no usable interval, so the pair
                // is replaced by -0.5 to 1.5, a range wider than the natural one.
                if (f.Type == 2 && (std::isnan(lo.F) || std::isnan(hi.F))) lo.F = -0.5, hi.F = 1.5;
            }
            const int offset = f.Bits < 8 ? 0 : c * f.BytesPerChannel();
            if (f.Bits < 8) {
                min[0] = static_cast<std::uint8_t>(lo.I);
                max[0] = static_cast<std::uint8_t>(hi.I);
            } else {
                pixref::WriteNum(min.data() + offset, f.Type, f.Bits, lo);
                pixref::WriteNum(max.data() + offset, f.Type, f.Bits, hi);
            }
        }
    }

    void Fill(pixref::Image &image) {
        // Random bytes go everywhere first, including bytes that belong to no pixel, so a
        // converter that reads too far meets noise instead of zeros.
        for (auto &plane : image.Planes)
            for (auto &byte : plane) byte = static_cast<std::uint8_t>(random_());
        // For indices and packed samples the random bits already are the pixel data. Indices may
        // exceed the palette length, which brings missing entries into the test.
        if (image.F.Indexed || image.F.Bits < 8) return;
        // Wider samples are written again one by one, because plain random bytes would seldom give
        // the special float values that Next supplies.
        for (std::uint32_t y = 0; y < image.Height; ++y)
            for (std::uint32_t x = 0; x < image.Width; ++x)
                for (int c = 0; c < image.F.Channels; ++c) image.SetSample(x, y, c, Next(image.F.Type, image.F.Bits));
    }

    void Palette(const pixref::Format &f, pixref::Side &side) {
        const pixref::Format entry = f.Entry();
        // Between one entry and as many as the index width can name, so short palettes with
        // indices past their end come up often.
        side.PaletteLength = 1 + Below(1u << f.IndexBits);
        side.Palette.assign(size_t{side.PaletteLength} * entry.ValueSize(), 0);
        for (std::uint32_t i = 0; i < side.PaletteLength; ++i)
            for (int c = 0; c < entry.Channels; ++c)
                pixref::WriteNum(side.Palette.data() + i * entry.ValueSize() + c * entry.BytesPerChannel(), entry.Type,
                                 entry.Bits, Next(entry.Type, entry.Bits));
    }

private:
    std::mt19937 random_;
};

TEST(PixelConverterPairsTest, EveryValidPairMatchesTheModel) {
    const std::vector<KPixelFormat> formats = ValidFormats();
    // A floor that keeps the test from passing emptily if the validity check began to refuse most
    // formats.
    ASSERT_GT(formats.size(), 250u);
    Samples samples(20240607);
    size_t pairs = 0, failures = 0;
    for (KPixelFormat srcFormat : formats) {
        for (KPixelFormat dstFormat : formats) {
            const pixref::Format s(srcFormat), d(dstFormat);
            // Neither 5 nor 9 is a multiple of 8, 4 or 2, so packed rows end inside a byte. The
            // second row brings the stride into play.
            const KUInt32 width = (pairs % 2) ? 9 : 5, height = 2;
            const bool natural = samples.Below(2) == 0;
            const bool matchColors = samples.Below(2) == 0;
            pixref::Side srcSide{srcFormat, {}, {}, {}, 0}, dstSide{dstFormat, {}, {}, {}, 0};
            samples.Range(s, srcSide.Min, srcSide.Max, natural);
            samples.Range(d, dstSide.Min, dstSide.Max, natural);
            if (s.Indexed) samples.Palette(s, srcSide);
            if (d.Indexed) samples.Palette(d, dstSide);
            // The images share the width and height but follow their own formats, so strides and
            // plane counts may differ between source and destination.
            pixref::Image src(srcFormat, width, height, 1), dst(dstFormat, width, height, 1);
            samples.Fill(src);
            // The expected image is copied from the destination after this fill. Bytes that
            // neither the model nor the converter writes therefore compare equal, while a stray
            // write by either one shows.
            for (auto &plane : dst.Planes) std::fill(plane.begin(), plane.end(), 0xA5);
            pixref::Image expected = dst;
            // The model fills in expected and also returns a result code, so pairs that are meant
            // to fail are checked like the others.
            const int expectedResult = pixref::Convert(dstSide, expected, srcSide, src, matchColors);

            void *dp[16] = {};
            const void *sp[16] = {};
            for (int k = 0; k < d.PlaneCount; ++k) dp[k] = dst.Planes[k].data();
            for (int k = 0; k < s.PlaneCount; ++k) sp[k] = src.Planes[k].data();
            KPixelConverter *c = nullptr;
            // Uses the public entry point, so each pair takes whichever plan the converter picks
            // for itself, fast procedures included. Palettes are passed just for indexed sides;
            // the others get null with length 0.
            KResult result = KPixelConverterCreate(
                dstFormat, dstSide.Min.data(), dstSide.Max.data(), d.Indexed ? dstSide.Palette.data() : nullptr,
                dstSide.PaletteLength, dp, dst.Stride, srcFormat, srcSide.Min.data(), srcSide.Max.data(),
                s.Indexed ? srcSide.Palette.data() : nullptr, srcSide.PaletteLength, sp, src.Stride, width,
                matchColors, &c);
            ++pairs;
            // The model reports failures through the rows, so a refused creation counts as an
            // error for each pair here. No row has run at this point, and the loop moves on to the
            // next pair.
            if (result != 0) {
                ADD_FAILURE() << std::hex << "create 0x" << srcFormat << " -> 0x" << dstFormat << ": " << std::dec
                              << result;
                ++failures;
                continue;
            }
            // Stops at the first failing row, so result keeps the code that is compared with the
            // model's.
            for (KUInt32 y = 0; y < height && result == 0; ++y) result = KPixelConverterConvertRow(c);
            KPixelConverterFree(c);
            // The bytes are compared even when both sides fail with the same code, so a failed
            // conversion must leave the destination as the model does.
            if (result != expectedResult || dst.Planes != expected.Planes) {
                // Counts each mismatch but prints no more once the total has passed 20, which
                // keeps the log readable if one rule breaks many pairs. The closing check reports
                // the full count.
                if (++failures <= 20)
                    ADD_FAILURE() << std::hex << "0x" << srcFormat << " -> 0x" << dstFormat << std::dec
                                  << (natural ? " natural" : " own ranges") << (matchColors ? " matched" : "")
                                  << ": result " << result << " expected " << expectedResult;
            }
        }
    }
    EXPECT_EQ(failures, 0u) << "of " << pairs << " pairs";
}

}  // namespace

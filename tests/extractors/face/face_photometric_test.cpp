// Photometric normalisation: each switch combination against the filters
// applied by hand, the -5 combinations, the checks and refused memory.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "FaceFilters.hpp"
#include "FacePhotometric.hpp"
#include "face_test_util.hpp"
#include "fault_injection.hpp"
#include "last_error.hpp"

using namespace Vantor::Internal;
using facetest::Image;
using facetest::MakeGray;

namespace {

using Bytes = std::vector<KByte>;
// Width and height differ, so exchanging them would change the results.
constexpr int kW = 41, kH = 37;

// Copies Stride * Height bytes, padding included. The result fits View only when the stride equals
// kW, as it does for the images passed in here: 41 * 37 = 1517 bytes.
Bytes Pixels(const Image &image) {
    const KByte *p = static_cast<const KByte *>(image.Get()->Planes[0]);
    return Bytes(p, p + size_t(image.Get()->Stride) * image.Get()->Height);
}

// A face-like test image: a smooth gradient with noise, limited range.
void MakeFace(Image &image) {
    MakeGray(image, kW, kH, kW);
    std::mt19937 rng(17);
    // The gradient runs from 60 to 60 + 80 + 36 = 176, so with the noise the pixels stay within 48
    // to 188: no byte wraps, and the stretch has room to widen the range. The exact noise may
    // differ between standard libraries, which does no harm because the expected images are
    // computed from the same source.
    std::uniform_int_distribution<int> noise(-12, 12);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) image.At(x, y) = KByte(60 + 2 * x + y + noise(rng));
}

// The view refers to the vector's own storage, which is how the filters below fill their output.
// The vector must hold kW * kH bytes and must not be resized or destroyed while the view is in
// use.
Array2D<KByte> View(Bytes &b) { return Array2DMake(b.data(), kW, kH); }

struct Steps {
    Bytes stretched, sqi, rank, ln;
};

// The enabled steps, each applied by hand to `input` (the stretched image
// unless a chain hands on another one).
Bytes Stretched(const Image &source) {
    // This step takes the image itself because it comes first in every combination; the other
    // helpers take bytes so that their calls can be nested into chains.
    Bytes src = Pixels(source), out(src.size());
    EXPECT_TRUE(FaceStretchContrast(View(out), View(src), 1));
    return out;
}
// The input is taken by value, since View needs a modifiable vector. The caller's copy stays
// intact and can feed several filters.
Bytes Sqi(Bytes in, int r) {
    Bytes out(in.size());
    EXPECT_TRUE(FaceSelfQuotientEqualize(View(out), View(in), r));
    return out;
}
Bytes Rank(Bytes in, int r) {
    Bytes out(in.size());
    EXPECT_TRUE(FaceRankFilter(View(out), View(in), r));
    return out;
}
Bytes Ln(Bytes in, int r) {
    Bytes out(in.size());
    // The two 128 arguments have to agree with what FacePhotometricNormalize uses, otherwise the
    // byte comparisons in the tests fail.
    EXPECT_TRUE(FaceLocalNormalize(View(out), View(in), r, 128, 128.0));
    return out;
}

Bytes Normalize(const Image &source, const FacePhotometricParams &params, KResult expected = 0) {
    Image dst;
    MakeGray(dst, kW, kH, kW);
    // The destination is returned for an expected error too, so the refusal tests can look at what
    // was written before the call gave up.
    EXPECT_EQ(expected, FacePhotometricNormalize(source.Get(), &params, dst.Get()));
    return Pixels(dst);
}

// Clears the three step switches and chooses between averaging and chaining. The radii and
// UsePhnSumOfLheAndLN keep their defaults.
FacePhotometricParams AllOff(bool summing) {
    FacePhotometricParams p;
    p.UsePhnSqiWithGlobalHistEq = p.UsePhnLocalHistEq = p.UsePhnLocalNormalization = KFalse;
    p.SumPhotometricNormalizations = summing ? KTrue : KFalse;
    return p;
}

TEST(FacePhotometric, DefaultsAverageTheThreeStepsOfTheStretchedFace) {
    Image source;
    MakeFace(source);
    const Bytes before = Pixels(source);
    const Bytes s = Stretched(source);
    // The radius 4 has to match the default radii of FacePhotometricParams. All three filters
    // start from the stretched image, not from each other's output.
    const Bytes a = Sqi(s, 4), b = Rank(s, 4), c = Ln(s, 4);
    const Bytes out = Normalize(source, FacePhotometricParams{});
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], (a[i] + b[i] + c[i] + 1) / 3) << i;  // e.g. (100 + 200 + 201 + 1) / 3 = 167
    // The source must come through unchanged, as the normalisation writes only to the destination.
    EXPECT_EQ(Pixels(source), before);
}

TEST(FacePhotometric, ChainsAndSingleSteps) {
    Image source;
    MakeFace(source);
    const Bytes s = Stretched(source);

    FacePhotometricParams chain;
    chain.SumPhotometricNormalizations = KFalse;
    // Three different radii, so that a radius handed to the wrong step changes the result.
    chain.PhnSqiBlurRadius = 3, chain.PhnLocalHistEqRadius = 5, chain.PhnLocalNormalizationRadius = 2;
    // Read from the inside out: self-quotient first, then rank, then local normalization, each
    // working on the output of the one before.
    EXPECT_EQ(Normalize(source, chain), Ln(Rank(Sqi(s, 3), 5), 2));

    // Without the middle step the self-quotient image goes straight to the local normalization.
    chain.UsePhnLocalHistEq = KFalse;
    EXPECT_EQ(Normalize(source, chain), Ln(Sqi(s, 3), 2));

    EXPECT_EQ(Normalize(source, AllOff(false)), s);  // nothing enabled: the stretched face

    FacePhotometricParams onlyLn = AllOff(true);
    onlyLn.UsePhnLocalNormalization = KTrue;
    // The average of one step is that step's output, with no rounding offset added.
    EXPECT_EQ(Normalize(source, onlyLn), Ln(s, 4));

    FacePhotometricParams two = AllOff(true);  // count 2: (a + b + 1) / 2
    two.UsePhnSqiWithGlobalHistEq = two.UsePhnLocalHistEq = KTrue;
    const Bytes a = Sqi(s, 4), b = Rank(s, 4), out = Normalize(source, two);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], (a[i] + b[i] + 1) / 2);
}

TEST(FacePhotometric, SumOfRankAndItsLocalNormalization) {
    Image source;
    MakeFace(source);
    const Bytes s = Stretched(source);
    FacePhotometricParams p;
    p.SumPhotometricNormalizations = KFalse;
    p.UsePhnSqiWithGlobalHistEq = KFalse;
    p.UsePhnLocalHistEq = p.UsePhnLocalNormalization = KFalse;  // not consulted on this path
    p.UsePhnSumOfLheAndLN = KTrue;
    const Bytes rank = Rank(s, 4), ln = Ln(rank, 4), out = Normalize(source, p);
    // This mean rounds down, unlike the averages of enabled steps: 100 and 101 give 100 here but
    // (100 + 101 + 1) / 2 = 101 there.
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], (rank[i] + ln[i]) >> 1);

    p.UsePhnSqiWithGlobalHistEq = KTrue;  // the chain starts from the self-quotient image
    const Bytes rank2 = Rank(Sqi(s, 4), 4), ln2 = Ln(rank2, 4), out2 = Normalize(source, p);
    for (size_t i = 0; i < out2.size(); ++i) ASSERT_EQ(out2[i], (rank2[i] + ln2[i]) >> 1);
}

TEST(FacePhotometric, CombinationsThatAreRefused) {
    Image source;
    MakeFace(source);
    const Bytes s = Stretched(source);
    // Summing with no step enabled leaves nothing to average and is refused, but only after the
    // stretched face has been written. A caller has to go by the result code, not by the
    // destination.
    EXPECT_EQ(Normalize(source, AllOff(true), -5), s);
    ktest::ExpectError(-5, L"Operation is not implemented");
    FacePhotometricParams both;
    both.UsePhnSumOfLheAndLN = KTrue;  // with summing on
    EXPECT_EQ(Normalize(source, both, -5), s);
}

TEST(FacePhotometric, Checks) {
    Image source, dst, padded, small;
    MakeFace(source);
    MakeGray(dst, kW, kH, kW);
    MakeGray(padded, kW, kH, kW + 3);
    // The stride equals the width here as well, so only the size comparison can refuse this image.
    MakeGray(small, kW - 1, kH, kW - 1);
    FacePhotometricParams p;
    EXPECT_EQ(-11, FacePhotometricNormalize(nullptr, &p, dst.Get()));
    ktest::ExpectError(-11, L"pImageSrc is NULL", L"pImageSrc");
    EXPECT_EQ(-11, FacePhotometricNormalize(source.Get(), nullptr, dst.Get()));
    ktest::ExpectError(-11, L"pParams is NULL", L"pParams");
    EXPECT_EQ(-11, FacePhotometricNormalize(source.Get(), &p, nullptr));
    ktest::ExpectError(-11, L"pImageDst is NULL", L"pImageDst");
    EXPECT_EQ(-10, FacePhotometricNormalize(source.Get(), &p, small.Get()));
    ktest::ExpectError(-10, L"Source and destination images must have the same width and height");
    // The size matches, but rows of 44 bytes for 41 pixels are refused: both images must have no
    // padding between rows.
    EXPECT_EQ(-10, FacePhotometricNormalize(padded.Get(), &p, dst.Get()));
    ktest::ExpectError(-10, L"pImageSrc is invalid", L"pImageSrc");
    EXPECT_EQ(-10, FacePhotometricNormalize(source.Get(), &p, padded.Get()));
    ktest::ExpectError(-10, L"pImageDst is invalid", L"pImageDst");
}

TEST(FacePhotometric, RefusedMemoryIsReported) {
    Image source, dst;
    MakeFace(source);
    MakeGray(dst, kW, kH, kW);
    const FacePhotometricParams p;
    // Computed before any allocation is made to fail, because Normalize allocates an image of its
    // own.
    const Bytes expected = Normalize(source, p);
    // The Core's blocks and the filters' own heap (the array library) alike.
    ktest::ForEachAllocationFailure(
        [&] {
            const KResult result = FacePhotometricNormalize(source.Get(), &p, dst.Get());
            if (result < 0) {
                // A refused allocation must surface as a negative result that agrees with the
                // recorded last error.
                EXPECT_EQ(ktest::LastErrorCode(), result);
            }
            return result;
        },
        [&] { EXPECT_EQ(Pixels(dst), expected); });
}

}  // namespace

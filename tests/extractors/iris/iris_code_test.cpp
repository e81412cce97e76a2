// The iris code: the call-local standard pseudo-random sequence, the two
// step filters with their outliers and half code, the bit packing, and the
// whole coder with its random bits for masked samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "KERecord.h"
#include "IrisCode.hpp"

using namespace Vantor::Internal::Iris;

namespace {

using Bytes = std::vector<KByte>;

// The two kernels as the coder defines them: row weights times the profile.
std::vector<float> Kernel(const std::vector<float> &profile) {
    const float rows[6] = {0.5f, 0.5f, 1.0f, 1.0f, 0.5f, 0.5f};
    std::vector<float> k;
    for (float r : rows)
        for (float p : profile) k.push_back(r * p);
    return k;
}
const std::vector<float> kOdd = Kernel({1, 1, -3, -3, 3, 3, -1, -1});
const std::vector<float> kEven = Kernel({1, 1, 1, 1, -2, -2, -2, -2, 1, 1, 1, 1});

// The response of one sample written out from its definition: rows outside
// the strip contribute nothing, columns wrap around.
float Response(const std::vector<float> &kernel, int kw, int W, int H, const Bytes &strip, int j, int i) {
    float sum = 0.0f;
    for (int u = 0; u < 6; ++u) {
        const int row = i - 3 + u;
        if (row < 0 || row >= H) continue;
        for (int c = 0; c < kw; ++c) {
            const int col = ((j - kw / 2 + c) % W + W) % W;
            sum += kernel[std::size_t(u * kw + c)] * float(strip[std::size_t(row) * W + col]);
        }
    }
    return sum;
}

// A smooth strip (a sinusoid along the angle, drifting by row): no response
// reaches 3.5 standard deviations.
Bytes SmoothStrip(int W, int H) {
    Bytes strip(std::size_t(W) * H);
    for (int i = 0; i < H; ++i)
        for (int j = 0; j < W; ++j)
            strip[std::size_t(i) * W + j] = KByte(128.0 + 60.0 * std::sin(2.0 * 3.14159265358979 * 5.0 * j / W + 0.4 * i));
    return strip;
}

Bytes RandomStrip(int W, int H, unsigned seed) {
    std::mt19937 random(seed);
    Bytes strip(std::size_t(W) * H);
    for (auto &v : strip) v = KByte(random() & 0xFF);
    return strip;
}

struct Record {
    Record() { EXPECT_EQ(KERecordCreate(640, 480, 0, &handle), 0); }
    ~Record() { KObjectFree(handle); }
    KERecord *operator->() const { return reinterpret_cast<KERecord *>(handle); }
    const KEFeature &Feature(int i) const { return K_LIST_ITEMS((*this)->Features, KEFeature)[i]; }
    HKObject handle = nullptr;
};

bool Bit(const KEFeature &f, int row, int bit) {
    return (f.Data[std::size_t(row) * f.Width + bit / 8] >> (7 - bit % 8)) & 1;
}

TEST(IrisRandom, ReproducesTheStandardSequenceWithoutTouchingTheProcessOne) {
    // The platform generator seeded with 1 (as srand(1) gives it).
    IrisRandom one(1);
    for (std::int32_t expected : {1804289383, 846930886, 1681692777, 1714636915, 1957747793, 424238335})
        EXPECT_EQ(one.Next(), expected);

    for (unsigned seed : {0u, 2u, 12345u, 4000000000u}) {
        std::srand(seed);
        IrisRandom local(seed);
        for (int n = 0; n < 1000; ++n) ASSERT_EQ(local.Next(), std::rand()) << "seed " << seed << " draw " << n;
    }

    // Drawing from a local sequence leaves the process's own one where it was.
    std::srand(77);
    const int first = std::rand();
    const int second = std::rand();
    std::srand(77);
    EXPECT_EQ(std::rand(), first);
    IrisRandom other(5);
    for (int n = 0; n < 100; ++n) other.Next();
    EXPECT_EQ(std::rand(), second);
}

TEST(IrisRandom, TwoThreadsDrawTheSameSequenceAsOne) {
    std::vector<std::int32_t> alone;
    {
        IrisRandom random(987654);
        for (int n = 0; n < 20000; ++n) alone.push_back(random.Next());
    }
    std::vector<std::int32_t> a, b;
    auto draw = [](std::vector<std::int32_t> *out) {
        IrisRandom random(987654);
        for (int n = 0; n < 20000; ++n) out->push_back(random.Next());
    };
    std::thread ta(draw, &a), tb(draw, &b);
    ta.join();
    tb.join();
    EXPECT_EQ(a, alone);
    EXPECT_EQ(b, alone);
}

TEST(IrisFilterStrip, ConstantStripHasZeroResponsesAndNoOutliers) {
    const int W = 256, H = 32;
    const Bytes strip(std::size_t(W) * H, 117);
    Bytes noise(strip.size(), 0), bits(2 * strip.size(), 99), half(std::size_t(W / 2) * (H / 2), 99);
    ASSERT_EQ(IrisFilterStrip(12, 6, kEven.data(), W, H, strip.data(), noise.data(), bits.data() + 1, half.data(), 2), 0);
    ASSERT_EQ(IrisFilterStrip(8, 6, kOdd.data(), W, H, strip.data(), noise.data(), bits.data(), nullptr, 2), 0);
    for (KByte v : noise) EXPECT_EQ(v, 0);
    for (KByte v : bits) ASSERT_EQ(v, 0);
    for (KByte v : half) ASSERT_EQ(v, 0);
}

TEST(IrisFilterStrip, SignBitsAndHalfCodeFollowTheResponses) {
    const int W = 64, H = 10;  // small enough to check every sample
    const Bytes strip = SmoothStrip(W, H);
    Bytes noise(strip.size(), 0), bits(2 * strip.size(), 99), half(std::size_t(W / 2) * (H / 2), 99);
    ASSERT_EQ(IrisFilterStrip(8, 6, kOdd.data(), W, H, strip.data(), noise.data(), bits.data(), nullptr, 2), 0);
    ASSERT_EQ(IrisFilterStrip(12, 6, kEven.data(), W, H, strip.data(), noise.data(), bits.data() + 1, half.data(), 2),
              0);
    for (KByte v : noise) ASSERT_EQ(v, 0);
    int positives = 0;
    for (int i = 0; i < H; ++i)
        for (int j = 0; j < W; ++j) {
            const float odd = Response(kOdd, 8, W, H, strip, j, i);
            const float even = Response(kEven, 12, W, H, strip, j, i);
            EXPECT_EQ(bits[std::size_t(i) * 2 * W + 2 * j], odd > 0 ? 255 : 0) << j << "," << i;
            EXPECT_EQ(bits[std::size_t(i) * 2 * W + 2 * j + 1], even > 0 ? 255 : 0) << j << "," << i;
            positives += odd > 0;
        }
    EXPECT_GT(positives, W * H / 4);  // not a trivial pattern
    for (int m = 0; m < H / 2; ++m)
        for (int k = 0; k < W / 2; ++k) {
            auto r = [&](int j, int i) { return Response(kEven, 12, W, H, strip, j, i); };
            const float s = r(2 * k, 2 * m) + r(2 * k, 2 * m + 1) + r(2 * k + 1, 2 * m) + r(2 * k + 1, 2 * m + 1);
            EXPECT_EQ(half[std::size_t(m) * (W / 2) + k], s > 0 ? 255 : 0) << k << "," << m;
        }
}

TEST(IrisFilterStrip, AbsoluteResponsesBeyondThreeAndAHalfDeviationsAreMarked) {
    const int W = 256, H = 32;
    Bytes strip(std::size_t(W) * H, 100);
    strip[std::size_t(16) * W + 100] = 255;  // one bright speck
    Bytes noise(strip.size(), 0), bits(2 * strip.size());
    ASSERT_EQ(IrisFilterStrip(8, 6, kOdd.data(), W, H, strip.data(), noise.data(), bits.data(), nullptr, 2), 0);
    // Only samples whose kernel covers the speck respond at all; the
    // strongest of them stand out, the rest of the strip is untouched.
    int marked = 0;
    for (int i = 0; i < H; ++i)
        for (int j = 0; j < W; ++j) {
            if (!noise[std::size_t(i) * W + j]) continue;
            ++marked;
            EXPECT_LE(std::abs(i - 16), 3);
            EXPECT_LE(std::abs(j - 100), 4);
        }
    EXPECT_GT(marked, 0);
}

TEST(IrisPackCodeBits, PacksMostSignificantBitFirstAndDropsAPartialByte) {
    Record record;
    // 20 bits per row, 2 rows: 2 bytes per row, the last 4 bits dropped.
    Bytes bits(40, 0);
    for (int b : {0, 7, 9, 15, 16, 19}) bits[std::size_t(b)] = 255;  // row 0
    for (int b : {1, 14}) bits[std::size_t(20 + b)] = 1;             // row 1: any non-zero byte is a 1
    ASSERT_EQ(IrisPackCodeBits(20, 2, bits.data(), record.operator->()), 0);
    ASSERT_EQ(record->Features.Count, 1);
    const KEFeature &f = record.Feature(0);
    EXPECT_EQ(f.Width, 2);
    EXPECT_EQ(f.Height, 2);
    EXPECT_EQ(f.Data[0], 0x81);
    EXPECT_EQ(f.Data[1], 0x41);
    EXPECT_EQ(f.Data[2], 0x40);
    EXPECT_EQ(f.Data[3], 0x02);
}

TEST(IrisEncode, AppendsTheFullAndTheHalfCodeOfTheFilterSigns) {
    for (auto [W, H] : {std::pair<int, int>{256, 32}, {264, 32}}) {
        const Bytes strip = SmoothStrip(W, H);
        Bytes noise(strip.size(), 0);
        Record record;
        ASSERT_EQ(IrisEncode(strip.data(), noise.data(), W, H, record.operator->()), 0);
        ASSERT_EQ(record->Features.Count, 2);
        const KEFeature &full = record.Feature(0), &half = record.Feature(1);
        EXPECT_EQ(full.Width, W / 4);  // 2W bits: 64 bytes, 66 for a width of 264
        EXPECT_EQ(full.Height, H);
        EXPECT_EQ(half.Width, 16);  // W / 2 bits: 128, or 132 of which the last 4 are dropped
        EXPECT_EQ(half.Height, H / 2);
        for (KByte v : noise) EXPECT_EQ(v, 0);  // no outliers, nothing widened
        // With nothing masked no number is drawn: the code is the signs.
        for (int i = 0; i < H; i += 7)
            for (int j = 0; j < W; j += 5) {
                EXPECT_EQ(Bit(full, i, 2 * j), Response(kOdd, 8, W, H, strip, j, i) > 0);
                EXPECT_EQ(Bit(full, i, 2 * j + 1), Response(kEven, 12, W, H, strip, j, i) > 0);
            }
    }
}

TEST(IrisEncode, MaskedSamplesAreWidenedAndGetBitsDrawnInRowOrderFromTheStripSeed) {
    const int W = 256, H = 32;
    const Bytes strip = SmoothStrip(W, H);
    Bytes noise(strip.size(), 0);
    noise[std::size_t(10) * W + 40] = 255;
    Record record;
    ASSERT_EQ(IrisEncode(strip.data(), noise.data(), W, H, record.operator->()), 0);

    // The mask now holds the 5 x 5 square about the sample.
    for (int i = 0; i < H; ++i)
        for (int j = 0; j < W; ++j)
            EXPECT_EQ(noise[std::size_t(i) * W + j], std::abs(i - 10) <= 2 && std::abs(j - 40) <= 2 ? 255 : 0);

    unsigned seed = 0;
    for (KByte v : strip) seed += v;
    IrisRandom random(seed);
    const KEFeature &full = record.Feature(0), &half = record.Feature(1);
    std::vector<int> halfBits(std::size_t(W / 2) * (H / 2), -1);
    for (int i = 8; i <= 12; ++i)
        for (int j = 38; j <= 42; ++j) {
            EXPECT_EQ(Bit(full, i, 2 * j), random.Next() >= 0x40000000) << j << "," << i;
            EXPECT_EQ(Bit(full, i, 2 * j + 1), random.Next() >= 0x40000000) << j << "," << i;
            halfBits[std::size_t(i / 2) * (W / 2) + j / 2] = random.Next() >= 0x40000000;  // the last draw wins
        }
    for (std::size_t cell = 0; cell < halfBits.size(); ++cell) {
        if (halfBits[cell] < 0) continue;
        EXPECT_EQ(Bit(half, int(cell / (W / 2)), int(cell % (W / 2))), halfBits[cell] == 1) << cell;
    }
    // Outside the square the signs stay.
    EXPECT_EQ(Bit(full, 10, 2 * 50), Response(kOdd, 8, W, H, strip, 50, 10) > 0);

    // The same strip and mask code the same way again.
    Bytes noise2(strip.size(), 0);
    noise2[std::size_t(10) * W + 40] = 255;
    Record again;
    ASSERT_EQ(IrisEncode(strip.data(), noise2.data(), W, H, again.operator->()), 0);
    EXPECT_EQ(std::memcmp(again.Feature(0).Data, full.Data, std::size_t(full.Width) * full.Height), 0);
    EXPECT_EQ(std::memcmp(again.Feature(1).Data, half.Data, std::size_t(half.Width) * half.Height), 0);
}

TEST(IrisEncode, RandomTextureGivesBalancedBits) {
    const int W = 256, H = 32;
    const Bytes strip = RandomStrip(W, H, 3);
    Bytes noise(strip.size(), 0);
    Record record;
    ASSERT_EQ(IrisEncode(strip.data(), noise.data(), W, H, record.operator->()), 0);
    const KEFeature &full = record.Feature(0);
    int ones = 0;
    for (int i = 0; i < H; ++i)
        for (int b = 0; b < 2 * W; ++b) ones += Bit(full, i, b);
    EXPECT_NEAR(double(ones) / (2 * W * H), 0.5, 0.05);
}

}  // namespace

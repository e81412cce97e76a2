// The WSQ encoder against the NIST WSQ certification reference set (the six
// encoder inputs at bit rates 0.75 and 2.25: file sizes, bin widths and
// quantised values next to the NIST reference files, and the decoded error),
// against the stored reference decode of its own output at a high rate, the
// decoded error of photo-like, smooth, gradient, ridge and text images from
// the lowest rates to the highest it accepts, and its edge cases: one grey
// value, images too small, the NIST comment, two threads at once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "wsq_test_images.hpp"
#include "wsq_test_util.hpp"

using namespace Vantor::Internal;
using ktest::DecodeWsq;
using ktest::WsqDataPath;
using ktest::WsqFileBytes;

namespace {

struct Encoded {
    int Result = 0;
    std::vector<uint8_t> Bytes;
};

Encoded Encode(const std::vector<uint8_t> &pixels, int32_t width, int32_t height, float bitRate, int32_t ppi = -1,
               const char *comment = nullptr) {
    Encoded e;
    uint8_t *data = nullptr;
    int32_t length = 0;
    e.Result = WsqEncodeMemory(&data, &length, bitRate, pixels.data(), width, height, 8, ppi, comment);
    if (e.Result == 0) {
        e.Bytes.assign(data, data + length);
        KFree(data);
    }
    return e;
}

struct ContextDeleter {
    void operator()(WsqCodecContext *context) const { FreeWsqCodecContext(context); }
};
using ContextPtr = std::unique_ptr<WsqCodecContext, ContextDeleter>;

// The tables of a stream up to its frame header, and its quantised values.
struct Parsed {
    int Result = 0;
    ContextPtr Context;
    std::vector<int16_t> Values;
    size_t CommentBytes = 0;  // all comment segments, markers included
};

Parsed Parse(const std::vector<uint8_t> &bytes) {
    Parsed p;
    p.Context.reset(AllocWsqCodecContext());
    const uint8_t *cursor = bytes.data();
    const uint8_t *end = bytes.data() + bytes.size();
    uint16_t marker = 0;
    if ((p.Result = WsqReadMarker(&marker, kWsqClassStartOfImage, &cursor, end))) return p;
    if ((p.Result = WsqReadMarker(&marker, kWsqClassTablesOrFrame, &cursor, end))) return p;
    while (marker != kWsqMarkerSof) {
        if (marker == kWsqMarkerCom) p.CommentBytes += 4 + size_t(cursor[0] << 8 | cursor[1]) - 2;
        if ((p.Result = WsqReadTable(marker, p.Context.get(), &cursor, end))) return p;
        if ((p.Result = WsqReadMarker(&marker, kWsqClassTablesOrFrame, &cursor, end))) return p;
    }
    if ((p.Result = WsqReadFrameHeader(&p.Context->Frame, &cursor, end))) return p;
    const int64_t count = int64_t(p.Context->Frame.Width) * p.Context->Frame.Height;
    p.Values.assign(size_t(count), 0);
    p.Result = WsqDecodeBlocks(p.Values.data(), 2 * count, p.Context.get(), &cursor, end);
    return p;
}

struct RawCase {
    const char *Name;
    int32_t Width, Height;
};

const RawCase kRawImages[] = {{"a039", 460, 996},     {"a129", 398, 919},     {"b186", 398, 933},
                              {"cmp00001", 589, 605}, {"cmp00010", 375, 526}, {"cmp00014", 466, 578}};

// Figures of each image go to the test log (and the XML report).
TEST(WsqEncoderReference, SizesBinWidthsAndValuesMatchTheNistReferenceFiles) {
    for (const RawCase &image : kRawImages) {
        const ktest::GrayPixels raw = ktest::LoadGrayPng(WsqDataPath(std::string("nist-wsq-reference-v2/Encode/Raw/") + image.Name + ".png"));
        ASSERT_EQ(image.Width, raw.Width);
        ASSERT_EQ(image.Height, raw.Height);
        for (const char *rate : {"075", "225"}) {
            const float bitRate = rate[0] == '0' ? 0.75f : 2.25f;
            SCOPED_TRACE(std::string(image.Name) + " at " + rate);
            const Encoded ours = Encode(raw.Pixels, raw.Width, raw.Height, bitRate);
            ASSERT_EQ(0, ours.Result);
            const std::vector<uint8_t> reference = WsqFileBytes(
                WsqDataPath(std::string("nist-wsq-reference-v2/ReferenceWsq/BitRate") + rate + "/" + image.Name + ".wsq"));
            const Parsed mine = Parse(ours.Bytes);
            const Parsed theirs = Parse(reference);
            ASSERT_EQ(0, mine.Result);
            ASSERT_EQ(0, theirs.Result);

            // File size without comments (the reference files carry none; ours
            // carries the NIST comment): within 0.4 %.
            const double ourSize = double(ours.Bytes.size() - mine.CommentBytes);
            const double theirSize = double(reference.size() - theirs.CommentBytes);
            const double sizeDifference = 100.0 * (ourSize - theirSize) / theirSize;
            EXPECT_LT(std::fabs(sizeDifference), 0.4);

            // Bin widths: the same sub-bands coded, widths within 0.1 %.
            double worstBin = 0;
            for (int k = 0; k < kWsqCodedSubbands; ++k) {
                const float a = mine.Context->QuantTable.BinWidths[k];
                const float b = theirs.Context->QuantTable.BinWidths[k];
                ASSERT_EQ(a == 0.0f, b == 0.0f) << "sub-band " << k;
                if (b != 0.0f) worstBin = std::max(worstBin, std::fabs(double(a) - b) / b);
            }
            EXPECT_LT(worstBin, 1e-3);

            // Quantised values: all but a handful equal, none off by more than 1.
            ASSERT_EQ(mine.Values.size(), theirs.Values.size());
            int differing = 0, worstValue = 0;
            for (size_t i = 0; i < mine.Values.size(); ++i) {
                const int d = std::abs(int(mine.Values[i]) - int(theirs.Values[i]));
                differing += d != 0;
                worstValue = std::max(worstValue, d);
            }
            EXPECT_LE(worstValue, 1);
            EXPECT_LE(differing, 20);

            // Decoded with our decoder: the error of the bit rate.
            const ktest::Decoded back = DecodeWsq(ours.Bytes);
            ASSERT_EQ(0, back.Result);
            double squares = 0;
            for (size_t i = 0; i < raw.Pixels.size(); ++i) {
                const double d = double(back.Pixels[i]) - raw.Pixels[i];
                squares += d * d;
            }
            const double rmse = std::sqrt(squares / double(raw.Pixels.size()));
            EXPECT_LT(rmse, bitRate < 1 ? 14.0 : 6.5);
            // Our stream decoded by our decoder, next to the reference stream.
            const ktest::Decoded referenceBack = DecodeWsq(reference);
            ASSERT_EQ(0, referenceBack.Result);
            EXPECT_LE(ktest::MaxAbsDifference(back.Pixels, referenceBack.Pixels), 8);

            std::printf("[ figures  ] %-8s %s: %6zu bytes (reference %6zu; without comments %+.3f %%), "
                        "bin widths within %.1e, %d of %zu values differ by 1, decoded RMSE %.2f\n",
                        image.Name, bitRate < 1 ? "0.75" : "2.25", ours.Bytes.size(), reference.size(),
                        sizeDifference, worstBin, differing, mine.Values.size(), rmse);
        }
    }
}

double Rmse(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    double squares = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - b[i];
        squares += d * d;
    }
    return std::sqrt(squares / double(a.size()));
}

// Our stream of the noisy photo-like image at bit rate 6.0, and its decode by
// the reference decoder, made by scripts/make-wsq-fixture.sh. At this rate
// the finest bin widths of the rate would pass 16-bit values.
TEST(WsqEncoderReference, HighRateStreamDecodesAsTheStoredReferenceDecode) {
    const std::string stem = std::string(K_TEST_DATA_DIR) + "/codecs/wsq/" + ktest::kWsqFixtureName;
    const ktest::GrayPixels reference = ktest::LoadGrayPng(stem + ".png");
    ASSERT_EQ(ktest::kWsqFixtureWidth, reference.Width);
    ASSERT_EQ(ktest::kWsqFixtureHeight, reference.Height);
    const std::vector<uint8_t> source = ktest::WsqFixtureSource();
    // The reference decode is the source within the rate's error.
    EXPECT_LT(Rmse(reference.Pixels, source), 2.3);
    // The stored stream decodes to it.
    const ktest::Decoded stored = DecodeWsq(WsqFileBytes(stem + ".wsq"));
    ASSERT_EQ(0, stored.Result);
    EXPECT_LE(ktest::MaxAbsDifference(stored.Pixels, reference.Pixels), 1);
    // And so does the stream the writer makes today.
    const Encoded ours = Encode(source, ktest::kWsqFixtureWidth, ktest::kWsqFixtureHeight, ktest::kWsqFixtureBitRate);
    ASSERT_EQ(0, ours.Result);
    const ktest::Decoded back = DecodeWsq(ours.Bytes);
    ASSERT_EQ(0, back.Result);
    EXPECT_LE(ktest::MaxAbsDifference(back.Pixels, reference.Pixels), 1);
}

// ---- rate and error -------------------------------------------------------------

// Smooth images put the whole rate on their few coarse sub-bands (the fine
// ones are flat): those are coded, the lowest first, and the image keeps its
// content at the usual rates.
TEST(WsqEncoder, SmoothImagesAndGradientsKeepTheirContent) {
    const struct {
        const char *Name;
        std::vector<uint8_t> Pixels;
    } images[] = {{"smooth photo-like", ktest::PhotoLike(640, 480, 0.0, 2)}, {"gradient", ktest::Gradient(640, 480)}};
    for (const auto &image : images)
        for (float rate : {0.75f, 2.25f}) {
            SCOPED_TRACE(::testing::Message() << image.Name << " at " << rate);
            const Encoded e = Encode(image.Pixels, 640, 480, rate);
            ASSERT_EQ(0, e.Result);
            const Parsed p = Parse(e.Bytes);
            ASSERT_EQ(0, p.Result);
            EXPECT_NE(0.0f, p.Context->QuantTable.BinWidths[0]);
            const ktest::Decoded d = DecodeWsq(e.Bytes);
            ASSERT_EQ(0, d.Result);
            EXPECT_LT(Rmse(d.Pixels, image.Pixels), 5.0);
        }
}

// From the lowest rates to the highest: the error never rises as the rate
// rises, and each image's error at the usual rates and at high ones is
// that of its content (the finest diagonal detail, never coded, bounds it
// for noise, ridges and text). A rate is refused only where the stream would
// be larger than the raw image, and then every higher rate is too.
TEST(WsqEncoder, ErrorNeverRisesWithTheRate) {
    constexpr int32_t kWidth = 320, kHeight = 256;
    const struct {
        const char *Name;
        std::vector<uint8_t> Pixels;
        double At075, At225, AtHigh;  // bounds of the error at 0.75, 2.25 and 4 or more
    } images[] = {
        {"noisy photo-like", ktest::PhotoLike(kWidth, kHeight, 4.0, 1), 4.0, 2.4, 2.2},
        {"smooth photo-like", ktest::PhotoLike(kWidth, kHeight, 0.0, 1), 0.5, 0.5, 0.5},
        {"gradient", ktest::Gradient(kWidth, kHeight), 1.2, 1.2, 1.2},
        {"ridges", ktest::RidgePattern(kWidth, kHeight, 3), 8.0, 4.5, 3.2},
        {"text", ktest::TextPage(kWidth, kHeight, 4), 21.0, 8.0, 4.2},
    };
    const float rates[] = {0.1f, 0.25f, 0.5f, 0.75f, 1.0f, 1.5f, 2.25f, 3.0f, 4.0f,
                           5.0f, 5.5f,  6.0f,  6.5f, 7.0f,  7.5f, 8.0f,  10.0f};
    for (const auto &image : images) {
        double previous = 1e9;
        float highest = 0.0f;
        bool refused = false;
        for (float rate : rates) {
            SCOPED_TRACE(::testing::Message() << image.Name << " at " << rate);
            const Encoded e = Encode(image.Pixels, kWidth, kHeight, rate);
            if (e.Result != 0) {
                EXPECT_TRUE(e.Result == -32 || e.Result == -33) << e.Result;
                refused = true;
                continue;
            }
            EXPECT_FALSE(refused) << "coded after a lower rate was refused";
            const ktest::Decoded d = DecodeWsq(e.Bytes);
            ASSERT_EQ(0, d.Result);
            const double error = Rmse(d.Pixels, image.Pixels);
            std::printf("[ figures  ] %-18s at %5.2f: %7zu bytes, RMSE %.3f\n", image.Name, rate, e.Bytes.size(), error);
            EXPECT_LE(error, previous + 0.01);
            const double bound = rate == 0.75f ? image.At075 : rate == 2.25f ? image.At225 : rate >= 4.0f ? image.AtHigh : 1e9;
            EXPECT_LT(error, bound);
            previous = error;
            highest = rate;
        }
        // Every image codes up to 7 bits a pixel at least.
        EXPECT_GE(highest, 7.0f) << image.Name;
    }
}

// ---- edge cases -------------------------------------------------------------------

std::vector<uint8_t> Ridges(int32_t width, int32_t height, unsigned seed) {
    std::vector<uint8_t> pixels(size_t(width) * height);
    std::mt19937 random(seed);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const double v = 128 + 90 * std::sin(0.45 * x + 0.2 * y + 0.002 * x * y) + int(random() % 21) - 10;
            pixels[size_t(y) * width + x] = uint8_t(std::max(0.0, std::min(255.0, v)));
        }
    return pixels;
}

TEST(WsqEncoder, OneGreyValueDecodesToThatValue) {
    const std::vector<uint8_t> flat(200 * 180, 77);
    const Encoded e = Encode(flat, 200, 180, 0.75f);
    ASSERT_EQ(0, e.Result);
    const Parsed p = Parse(e.Bytes);
    ASSERT_EQ(0, p.Result);
    for (int k = 0; k < kWsqSubbandCount; ++k) EXPECT_EQ(0.0f, p.Context->QuantTable.BinWidths[k]);
    EXPECT_EQ(0.0f, p.Context->Frame.RangeScale);
    const ktest::Decoded d = DecodeWsq(e.Bytes);
    ASSERT_EQ(0, d.Result);
    for (uint8_t v : d.Pixels) ASSERT_EQ(77, v);
}

TEST(WsqEncoder, SizesItCannotCode) {
    const struct {
        int32_t Width, Height;
        int Expected;
    } cases[] = {
        {20, 20, -33},  // the quantisation table does not fit 400 bytes
        {100, 100, kWsqImageTooSmall},  // the smallest wavelet node is shorter than the filters
        {128, 400, kWsqImageTooSmall},
        {400, 128, kWsqImageTooSmall},
        {0, 10, kWsqImageTooLarge},
        {65536, 1, kWsqImageTooLarge},
        {8193, 8192, kWsqImageTooLarge},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.Width << " x " << c.Height);
        // Sizes refused before the pixels are read get a stand-in buffer.
        const bool small = int64_t(c.Width) * c.Height <= 1'000'000;
        const std::vector<uint8_t> pixels = small ? Ridges(c.Width, c.Height, 1) : std::vector<uint8_t>(1, 0);
        const int r = Encode(pixels, c.Width, c.Height, 0.75f).Result;
        if (c.Expected == -33) {
            EXPECT_TRUE(r == -32 || r == -33) << r;
        } else {
            EXPECT_EQ(c.Expected, r);
        }
    }
    // The smallest image that codes: 129 x 129.
    EXPECT_EQ(0, Encode(Ridges(129, 129, 2), 129, 129, 0.75f).Result);
}

TEST(WsqEncoder, HigherBitRateGivesSmallerBinsAndALongerStream) {
    const std::vector<uint8_t> pixels = Ridges(300, 260, 3);
    const Encoded low = Encode(pixels, 300, 260, 0.75f);
    const Encoded high = Encode(pixels, 300, 260, 2.25f);
    ASSERT_EQ(0, low.Result);
    ASSERT_EQ(0, high.Result);
    EXPECT_GT(high.Bytes.size(), low.Bytes.size());
    const Parsed a = Parse(low.Bytes), b = Parse(high.Bytes);
    for (int k = 0; k < kWsqCodedSubbands; ++k) {
        if (a.Context->QuantTable.BinWidths[k] != 0.0f) {
            EXPECT_LT(b.Context->QuantTable.BinWidths[k], a.Context->QuantTable.BinWidths[k]) << k;
        }
    }
    // The coded size follows the rate: about rate x pixels / 8 bytes.
    EXPECT_NEAR(double(high.Bytes.size()), 2.25 * 300 * 260 / 8, 0.25 * 2.25 * 300 * 260 / 8);
}

TEST(WsqEncoder, NistCommentAndResolution) {
    const std::vector<uint8_t> pixels = Ridges(200, 150, 4);
    const Encoded e = Encode(pixels, 200, 150, 0.75f, 500);
    ASSERT_EQ(0, e.Result);
    NameValueList *comment = nullptr;
    ASSERT_EQ(0, WsqReadNistComment(&comment, e.Bytes.data(), int32_t(e.Bytes.size())));
    ASSERT_NE(nullptr, comment);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"NIST_COM", "9"}, {"PIX_WIDTH", "200"}, {"PIX_HEIGHT", "150"}, {"PIX_DEPTH", "8"},
        {"PPI", "500"},    {"LOSSY", "1"},       {"COLORSPACE", "GRAY"}, {"COMPRESSION", "WSQ"},
        {"WSQ_BITRATE", "0.750000"}};
    ASSERT_EQ(int32_t(expected.size()), comment->Count);
    for (int32_t i = 0; i < comment->Count; ++i) {
        EXPECT_EQ(expected[i].first, comment->Names[i]);
        EXPECT_EQ(expected[i].second, comment->Values[i] ? comment->Values[i] : "");
    }
    NameValueListFree(comment);

    const ktest::Decoded d = DecodeWsq(e.Bytes);
    ASSERT_EQ(0, d.Result);
    EXPECT_EQ(200, d.Width);
    EXPECT_EQ(150, d.Height);
    EXPECT_EQ(8, d.Depth);
    EXPECT_EQ(1, d.Lossy);
    EXPECT_EQ(500, d.Ppi);
    EXPECT_EQ(-1, DecodeWsq(Encode(pixels, 200, 150, 0.75f, -1).Bytes).Ppi);
}

// No shared state: two threads code and decode at once with the results of
// one thread alone.
TEST(WsqEncoder, TwoThreadsAtOnceGiveIdenticalResults) {
    const std::vector<uint8_t> a = Ridges(260, 240, 5), b = Ridges(240, 300, 6);
    const Encoded aloneA = Encode(a, 260, 240, 0.75f), aloneB = Encode(b, 240, 300, 2.25f);
    const ktest::Decoded backA = DecodeWsq(aloneA.Bytes), backB = DecodeWsq(aloneB.Bytes);
    bool sameA = true, sameB = true;
    std::thread first([&] {
        for (int i = 0; i < 4; ++i) {
            sameA = sameA && Encode(a, 260, 240, 0.75f).Bytes == aloneA.Bytes;
            sameA = sameA && DecodeWsq(aloneA.Bytes).Pixels == backA.Pixels;
        }
    });
    std::thread second([&] {
        for (int i = 0; i < 4; ++i) {
            sameB = sameB && Encode(b, 240, 300, 2.25f).Bytes == aloneB.Bytes;
            sameB = sameB && DecodeWsq(aloneB.Bytes).Pixels == backB.Pixels;
        }
    });
    first.join();
    second.join();
    EXPECT_TRUE(sameA);
    EXPECT_TRUE(sameB);
}

}  // namespace

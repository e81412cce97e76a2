// The WSQ decoder on edited reference streams: truncated and corrupt streams
// fail with their codes without reading outside the buffer, the NIST comment
// gives the resolution, and the decoder's tolerances (Huffman slot fallback,
// surplus values) hold.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "wsq_test_util.hpp"

using namespace Vantor::Internal;
using ktest::DecodeWsq;
using ktest::WsqDataPath;
using ktest::WsqFileBytes;

namespace {

std::vector<uint8_t> SmallReference() { return WsqFileBytes(WsqDataPath("nist-wsq-reference-v2/ReferenceWsq/BitRate075/cmp00010.wsq")); }

// Offset of the n-th marker segment with this marker before the first block
// header (or of the first block header itself), walking the segments.
size_t HeaderSegment(const std::vector<uint8_t> &bytes, uint16_t marker) {
    size_t at = 2;
    while (at + 4 <= bytes.size()) {
        const uint16_t m = uint16_t(bytes[at] << 8 | bytes[at + 1]);
        if (m == marker) return at;
        if (m == kWsqMarkerSob) break;
        at += 2 + size_t(bytes[at + 2] << 8 | bytes[at + 3]);
    }
    ADD_FAILURE() << "no marker " << std::hex << marker;
    return 0;
}

// Offsets of the three block headers.
std::vector<size_t> BlockHeaders(const std::vector<uint8_t> &bytes) {
    std::vector<size_t> found;
    for (size_t i = HeaderSegment(bytes, kWsqMarkerSob); i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xA3) found.push_back(i);
    return found;
}

void PutU16(std::vector<uint8_t> &bytes, size_t at, uint16_t value) {
    bytes[at] = uint8_t(value >> 8);
    bytes[at + 1] = uint8_t(value);
}

std::vector<uint8_t> CommentSegment(const std::string &text) {
    std::vector<uint8_t> segment = {0xFF, 0xA8, uint8_t((text.size() + 2) >> 8), uint8_t(text.size() + 2)};
    segment.insert(segment.end(), text.begin(), text.end());
    return segment;
}

std::vector<uint8_t> WithCommentAt(std::vector<uint8_t> bytes, size_t at, const std::string &text) {
    const std::vector<uint8_t> segment = CommentSegment(text);
    bytes.insert(bytes.begin() + long(at), segment.begin(), segment.end());
    return bytes;
}

TEST(WsqDecoderStreams, EveryTruncationFails) {
    const std::vector<uint8_t> whole = SmallReference();
    const size_t firstBlock = HeaderSegment(whole, kWsqMarkerSob);
    for (size_t length = 0; length < whole.size(); length += (length < firstBlock + 64 ? 1 : 61)) {
        SCOPED_TRACE(length);
        // A block of its own, so that a read past the end shows under the sanitizers.
        std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(length));
        cut.shrink_to_fit();
        const ktest::Decoded decoded = DecodeWsq(cut);
        ASSERT_NE(0, decoded.Result);
        if (length > firstBlock + 8) {
            EXPECT_TRUE(decoded.Result == -39 || decoded.Result == -40) << decoded.Result;
        }
    }
}

TEST(WsqDecoderStreams, HeaderFaultsGiveTheirCodes) {
    const std::vector<uint8_t> good = SmallReference();
    struct Case {
        const char *Name;
        void (*Edit)(std::vector<uint8_t> &);
        int Expected;
    };
    const Case cases[] = {
        {"not WSQ", [](std::vector<uint8_t> &b) { b[1] = 0xD8; }, -88},
        {"Huffman table 8", [](std::vector<uint8_t> &b) { b[HeaderSegment(b, kWsqMarkerDht) + 4] = 8; },
         kWsqBadHuffmanSlot},
        {"filter length 0", [](std::vector<uint8_t> &b) { b[HeaderSegment(b, kWsqMarkerDtt) + 4] = 0; },
         kWsqZeroFilterLength},
        {"width 0", [](std::vector<uint8_t> &b) { PutU16(b, HeaderSegment(b, kWsqMarkerSof) + 8, 0); },
         kWsqEmptyFrame},
        {"height 0", [](std::vector<uint8_t> &b) { PutU16(b, HeaderSegment(b, kWsqMarkerSof) + 6, 0); },
         kWsqEmptyFrame},
        {"65535 x 65535",
         [](std::vector<uint8_t> &b) {
             PutU16(b, HeaderSegment(b, kWsqMarkerSof) + 6, 65535);
             PutU16(b, HeaderSegment(b, kWsqMarkerSof) + 8, 65535);
         },
         kWsqFrameTooLarge},
        {"100 x 100: filters longer than node lines",
         [](std::vector<uint8_t> &b) {
             PutU16(b, HeaderSegment(b, kWsqMarkerSof) + 6, 100);
             PutU16(b, HeaderSegment(b, kWsqMarkerSof) + 8, 100);
         },
         kWsqFilterTooLong},
        {"no quantisation table",
         [](std::vector<uint8_t> &b) { b[HeaderSegment(b, kWsqMarkerDqt) + 1] = 0xA7; }, -89},
        {"unknown table marker between blocks",
         [](std::vector<uint8_t> &b) { b[BlockHeaders(b)[1] + 1] = 0xA7; }, -93},
        {"no Huffman table", [](std::vector<uint8_t> &b) { b[HeaderSegment(b, kWsqMarkerDht) + 4] = 3; }, -51},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> bytes = good;
        c.Edit(bytes);
        EXPECT_EQ(c.Expected, DecodeWsq(bytes).Result);
    }
    EXPECT_EQ(-40, DecodeWsq({}).Result);
}

// The frame against the values its blocks code, judged before anything is
// allocated for the frame: a frame larger than its data was coded for needs
// more values than the blocks hold.
TEST(WsqDecoderStreams, FramesTheirCodedDataCannotHoldAreRefusedFromTheHeaders) {
    const std::vector<uint8_t> good = SmallReference();
    WsqStreamInfo info{};
    ASSERT_EQ(0, WsqReadStreamInfo(&info, good.data(), int32_t(good.size())));
    EXPECT_EQ(375, info.Width);
    EXPECT_EQ(526, info.Height);
    EXPECT_EQ(-1, info.Ppi);
    ASSERT_EQ(16192, info.CodedBytes);
    EXPECT_EQ(info.ValuesNeeded, info.ValuesCoded);
    EXPECT_GT(info.NonZeroValues, 0);
    const struct {
        uint16_t Width, Height;
        int Expected;
    } cases[] = {{375, 527, kWsqValuesMissing}, {376, 526, kWsqValuesMissing}, {8192, 8192, kWsqValuesMissing}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.Width) + " x " + std::to_string(c.Height));
        std::vector<uint8_t> bytes = good;
        PutU16(bytes, HeaderSegment(bytes, kWsqMarkerSof) + 6, c.Height);
        PutU16(bytes, HeaderSegment(bytes, kWsqMarkerSof) + 8, c.Width);
        EXPECT_EQ(c.Expected, WsqReadStreamInfo(&info, bytes.data(), int32_t(bytes.size())));
        EXPECT_EQ(c.Width, info.Width);
        EXPECT_GT(info.ValuesNeeded, info.ValuesCoded);
        EXPECT_EQ(c.Expected, DecodeWsq(bytes).Result);
    }
}

TEST(WsqDecoderStreams, ResolutionFromTheNistComment) {
    const std::vector<uint8_t> good = SmallReference();
    const ktest::Decoded plain = DecodeWsq(good);
    ASSERT_EQ(0, plain.Result);
    const struct {
        const char *Text;
        int Result;
        int32_t Ppi;
    } cases[] = {
        {"NIST_COM 2\nPPI 500", 0, 500},
        {"NIST_COM 3\nPIX_WIDTH 375\nPPI 1000", 0, 1000},
        {"NIST_COM 2\nPPI", 0, -1},
        {"NIST_COM 2\nPPI x", 0, 0},
        {"NIST_COM 1", -2, 0},
        {"not a NIST comment PPI 500", 0, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Text);
        const ktest::Decoded decoded = DecodeWsq(WithCommentAt(good, 2, c.Text));
        ASSERT_EQ(c.Result, decoded.Result);
        if (c.Result) continue;
        EXPECT_EQ(c.Ppi, decoded.Ppi);
        EXPECT_EQ(plain.Pixels, decoded.Pixels);
    }
    // After the first block header the comment is read over, not used.
    const std::vector<uint8_t> late = WithCommentAt(good, BlockHeaders(good)[1], "NIST_COM 2\nPPI 500");
    const ktest::Decoded decoded = DecodeWsq(late);
    ASSERT_EQ(0, decoded.Result);
    EXPECT_EQ(-1, decoded.Ppi);
    EXPECT_EQ(plain.Pixels, decoded.Pixels);
}

TEST(WsqDecoderStreams, UndefinedHuffmanSlotFallsBackToSlotZero) {
    std::vector<uint8_t> bytes = SmallReference();
    const ktest::Decoded plain = DecodeWsq(bytes);
    ASSERT_EQ(0, plain.Result);
    const size_t first = BlockHeaders(bytes)[0];
    ASSERT_EQ(0, bytes[first + 4]);
    bytes[first + 4] = 5;
    const ktest::Decoded decoded = DecodeWsq(bytes);
    ASSERT_EQ(0, decoded.Result);
    EXPECT_EQ(plain.Pixels, decoded.Pixels);
}

// A frame smaller than the coded data: decoding stops at the last position.
TEST(WsqDecoderStreams, MoreValuesThanPositionsStopAtTheLast) {
    std::vector<uint8_t> bytes = SmallReference();
    PutU16(bytes, HeaderSegment(bytes, kWsqMarkerSof) + 6, 300);
    const ktest::Decoded decoded = DecodeWsq(bytes);
    ASSERT_EQ(0, decoded.Result);
    EXPECT_EQ(375, decoded.Width);
    EXPECT_EQ(300, decoded.Height);
}

// Single-byte changes over the headers and the first data bytes either
// decodes or fails; the sanitizers watch the memory. A small stream of our
// own (160 x 144, with a NIST comment) keeps this quick.
TEST(WsqDecoderStreams, ByteFlipsNeverCrash) {
    const std::vector<uint8_t> good =
        WsqFileBytes(std::string(K_TEST_DATA_DIR) + "/fuzz/wsq/ridges_160x144_075.wsq");
    ASSERT_FALSE(good.empty());
    const size_t end = HeaderSegment(good, kWsqMarkerSob) + 64;
    const size_t frameSize = HeaderSegment(good, kWsqMarkerSof) + 6;
    std::mt19937 random(11);
    for (size_t at = 0; at < end; at += 4) {
        // Frame sizes have their own cases; here they would only make big images.
        if (at >= frameSize && at < frameSize + 4) continue;
        std::vector<uint8_t> bytes = good;
        bytes[at] = uint8_t(random());
        const ktest::Decoded decoded = DecodeWsq(bytes);
        if (decoded.Result == 0) {
            EXPECT_EQ(size_t(decoded.Width) * decoded.Height, decoded.Pixels.size());
        }
    }
}

}  // namespace

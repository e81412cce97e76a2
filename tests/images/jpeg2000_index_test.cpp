// The reader's walk over JPEG 2000 headers against OpenJPEG's own codestream
// index (tests/support/j2k_index_check.hpp): on every genuine file the tests
// have, and on hand-made shapes of the headers (tile-parts interleaved,
// marker segments in tile-part headers, a marker OpenJPEG does not know),
// the main header's markers, the tiles and every tile-part's
// positions must be those OpenJPEG reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "codec_test_util.hpp"
#include "j2k_index_check.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

void PutU16(Bytes &out, unsigned value) {
    out.push_back(uint8_t(value >> 8));
    out.push_back(uint8_t(value));
}

void PutU32(Bytes &out, uint32_t value) {
    PutU16(out, value >> 16);
    PutU16(out, value & 0xFFFF);
}

Bytes Segment(unsigned marker, const Bytes &payload) {
    Bytes out;
    PutU16(out, marker);
    PutU16(out, unsigned(payload.size() + 2));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// SOC and SIZ of an 8-bit grey image of width x height in tiles of tile x
// tile, a COD of `levels` levels and one layer, and a reversible QCD.
Bytes MainHeader(uint32_t width, uint32_t height, uint32_t tile, unsigned levels) {
    Bytes siz;
    PutU16(siz, 0);
    for (uint32_t v : {width, height, 0u, 0u, tile, tile, 0u, 0u}) PutU32(siz, v);
    PutU16(siz, 1);
    siz.insert(siz.end(), {7, 1, 1});
    const Bytes cod = {0, 0, 0, 1, 0, uint8_t(levels), 4, 4, 0, 1};
    Bytes qcd = {0x40, 8 << 3};
    for (unsigned l = 0; l < levels; ++l) qcd.insert(qcd.end(), {9 << 3, 9 << 3, 10 << 3});
    return Bytes{0xFF, 0x4F} + Segment(0xFF51, siz) + Segment(0xFF52, cod) + Segment(0xFF5C, qcd);
}

// A tile-part: SOT, its header segments, SOD and its body.
Bytes TilePart(unsigned tile, unsigned part, unsigned parts, const Bytes &header, const Bytes &body) {
    Bytes sot;
    PutU16(sot, tile);
    PutU32(sot, uint32_t(12 + header.size() + 2 + body.size()));
    sot.insert(sot.end(), {uint8_t(part), uint8_t(parts)});
    return Segment(0xFF90, sot) + header + Bytes{0xFF, 0x93} + body;
}

// The same tile-part with a length of 0: it runs to the end of the codestream.
Bytes LengthZero(Bytes tilePart) {
    std::fill(tilePart.begin() + 6, tilePart.begin() + 10, 0);
    return tilePart;
}

const Bytes kEnd = {0xFF, 0xD9};
// One empty packet a resolution of a tile of one component and one layer.
const Bytes kEmptyPackets2 = {0, 0};

std::vector<std::string> GenuineFiles() {
    std::vector<std::string> paths;
    for (const auto &entry : std::filesystem::directory_iterator(ktest::CodecDataPath("jp2")))
        if (entry.path().extension() == ".jp2") paths.push_back(entry.path().string());
    paths.push_back(ktest::SharedDataPath("nist-libbiomeval/img.jp2"));
    return paths;
}

TEST(Jpeg2000Index, WalkAgreesWithOpenJpegOnGenuineFiles) {
    const std::vector<std::string> paths = GenuineFiles();
    ASSERT_GE(paths.size(), 17u);
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        const Bytes file = ktest::FileBytes(path);
        const ktest::J2kIndexCheck check = ktest::CheckJp2Index(file.data(), file.size());
        EXPECT_TRUE(check.WalkPassed);
        EXPECT_TRUE(check.Decoded) << check.Messages;
        EXPECT_TRUE(check.Indexed);
        EXPECT_EQ("", check.Disagreement);
    }
}

TEST(Jpeg2000Index, WalkAgreesWithOpenJpegOnHandMadeHeaders) {
    const Bytes main = MainHeader(64, 64, 32, 1);  // 2 x 2 tiles
    const Bytes comment = Segment(0xFF64, {0, 1, 'c', 'c'});
    const Bytes cod = Segment(0xFF52, {0, 0, 0, 1, 0, 0, 4, 4, 0, 1});
    const Bytes qcd = Segment(0xFF5C, {0x40, 8 << 3});
    const Bytes plt = Segment(0xFF58, {0, 1, 1});
    // A marker OpenJPEG does not know, whose length covers a comment that
    // OpenJPEG, reading on two bytes at a time to a marker it knows, reads.
    const Bytes unknownOverComment = Bytes{0xFF, 0x70, 0, 2 + 8} + comment;
    struct Case {
        const char *Name;
        Bytes Codestream;
        bool WalkPasses = true;  // else OpenJPEG gives up too
    };
    const Case cases[] = {
        {"one tile-part a tile",
         main + TilePart(0, 0, 1, {}, kEmptyPackets2) + TilePart(1, 0, 1, {}, kEmptyPackets2) +
             TilePart(2, 0, 1, {}, kEmptyPackets2) + TilePart(3, 0, 1, {}, kEmptyPackets2) + kEnd},
        {"tile-parts interleaved, segments in their headers",
         main + comment + TilePart(0, 0, 2, cod + qcd, {}) + TilePart(1, 0, 2, comment, {0}) +
             TilePart(0, 1, 2, plt, {0}) + TilePart(2, 0, 1, {}, kEmptyPackets2) +
             TilePart(3, 0, 1, {}, kEmptyPackets2) + TilePart(1, 1, 2, {}, {0}) + kEnd},
        {"more parts declared than come",
         main + TilePart(0, 0, 3, {}, kEmptyPackets2) + TilePart(1, 0, 1, {}, kEmptyPackets2) +
             TilePart(2, 0, 1, {}, kEmptyPackets2) + TilePart(3, 0, 2, {}, kEmptyPackets2) + kEnd},
        {"unknown marker over a comment in the main header",
         main + unknownOverComment + TilePart(0, 0, 1, {}, kEmptyPackets2) +
             TilePart(1, 0, 1, {}, kEmptyPackets2) + TilePart(2, 0, 1, {}, kEmptyPackets2) +
             TilePart(3, 0, 1, {}, kEmptyPackets2) + kEnd},
        // OpenJPEG ends the body 2 bytes before the end, whatever they are.
        {"last tile-part of length 0",
         main + TilePart(0, 0, 1, {}, kEmptyPackets2) + TilePart(1, 0, 1, {}, kEmptyPackets2) +
             TilePart(2, 0, 1, {}, kEmptyPackets2) + LengthZero(TilePart(3, 0, 1, {}, kEmptyPackets2)) + kEnd},
        // Fewer than 2 bytes after SOD: OpenJPEG gives up, the walk refuses.
        {"last tile-part of length 0 with 1 byte after SOD",
         main + TilePart(0, 0, 1, {}, kEmptyPackets2) + TilePart(1, 0, 1, {}, kEmptyPackets2) +
             TilePart(2, 0, 1, {}, kEmptyPackets2) + LengthZero(TilePart(3, 0, 1, {}, {0})), false},
        {"last tile-part of length 0 with nothing after SOD",
         main + TilePart(0, 0, 1, {}, kEmptyPackets2) + TilePart(1, 0, 1, {}, kEmptyPackets2) +
             TilePart(2, 0, 1, {}, kEmptyPackets2) + LengthZero(TilePart(3, 0, 1, {}, {})), false},
        // OpenJPEG reads nothing after the part that completes the last tile
        // (here a part of tile 0 again, which it would refuse).
        {"tile-parts after every tile is complete",
         main + TilePart(0, 0, 1, {}, kEmptyPackets2) + TilePart(1, 0, 1, {}, kEmptyPackets2) +
             TilePart(2, 0, 1, {}, kEmptyPackets2) + TilePart(3, 0, 1, {}, kEmptyPackets2) +
             TilePart(0, 0, 1, {}, kEmptyPackets2) + kEnd},
        {"a tile whose first part declares no count completed by a later part",
         main + TilePart(0, 0, 0, {}, kEmptyPackets2) + TilePart(1, 0, 1, {}, kEmptyPackets2) +
             TilePart(2, 0, 1, {}, kEmptyPackets2) + TilePart(3, 0, 1, {}, kEmptyPackets2) +
             TilePart(0, 1, 2, {}, {}) + TilePart(1, 1, 2, {}, kEmptyPackets2) + kEnd},
        // Parts counted from 1: OpenJPEG adds one to the count and reads on.
        {"a part whose index equals its tile's count",
         MainHeader(32, 32, 32, 1) + TilePart(0, 0, 1, {}, kEmptyPackets2) + TilePart(0, 1, 1, {}, {}) + kEnd},
        {"a tile's part again before the others",
         main + TilePart(0, 0, 1, {}, kEmptyPackets2) + TilePart(1, 0, 1, {}, kEmptyPackets2) +
             TilePart(1, 0, 1, {}, kEmptyPackets2) + TilePart(2, 0, 1, {}, kEmptyPackets2) +
             TilePart(3, 0, 1, {}, kEmptyPackets2) + kEnd,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        const ktest::J2kIndexCheck check = ktest::CheckJ2kIndex(c.Codestream.data(), c.Codestream.size());
        EXPECT_EQ(c.WalkPasses, check.WalkPassed);
        EXPECT_EQ(c.WalkPasses, check.Decoded) << check.Messages;
        if (!c.WalkPasses) continue;
        EXPECT_TRUE(check.Indexed);
        EXPECT_EQ("", check.Disagreement);
    }
}

}  // namespace

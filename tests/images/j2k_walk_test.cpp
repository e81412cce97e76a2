// The codestream walk before OpenJPEG reads a file: the size segment, the
// header segments and the work they declare (J2kReadSize, J2kCountWork), and
// the packet headers (J2kCountPasses), on hand-made codestreams and genuine
// files, some decoded by OpenJPEG itself to compare.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "KJ2kCodestream.hpp"
#include "KJp2Boxes.hpp"
#include "KJpeg2000.h"
#include "codec_test_util.hpp"
#include "j2k_index_check.hpp"

namespace {

using namespace Vantor::Internal;

// A codestream's start: SOC, then a size segment with these fields and
// `components` components of three bytes each (`cut` bytes short at the end);
// `length` replaces the segment's length field when not 0.
std::vector<uint8_t> SizeSegment(uint32_t x1, uint32_t y1, uint32_t x0, uint32_t y0, uint32_t tileWidth,
                                 uint32_t tileHeight, uint32_t tileX0, uint32_t tileY0, uint16_t components,
                                 uint16_t length = 0, size_t cut = 0) {
    std::vector<uint8_t> bytes = {0xFF, 0x4F, 0xFF, 0x51};
    auto put16 = [&bytes](uint32_t v) {
        bytes.push_back(static_cast<uint8_t>(v >> 8));
        bytes.push_back(static_cast<uint8_t>(v));
    };
    auto put32 = [&put16](uint32_t v) {
        put16(v >> 16);
        put16(v & 0xFFFF);
    };
    put16(length ? length : 38 + 3u * components);
    put16(0);
    for (uint32_t v : {x1, y1, x0, y0, tileWidth, tileHeight, tileX0, tileY0}) put32(v);
    put16(components);
    for (uint16_t c = 0; c < components; ++c) bytes.insert(bytes.end(), {7, 1, 1});
    bytes.resize(bytes.size() - cut);
    return bytes;
}

TEST(J2kWalk, SizeSegmentOfACodestream) {
    struct Case {
        const char *Name;
        std::vector<uint8_t> Bytes;
        bool Read;
        uint32_t Width = 0, Height = 0;
        uint64_t Tiles = 0;
    };
    const Case cases[] = {
        {"one tile", SizeSegment(64, 48, 0, 0, 64, 48, 0, 0, 1), true, 64, 48, 1},
        {"1 x 1 tiles", SizeSegment(255, 255, 0, 0, 1, 1, 0, 0, 1), true, 255, 255, 65025},
        // The grid counts from its own origin: 4 x 4 tiles of 32 from 0, 3 x 3 from 5.
        {"image offset", SizeSegment(100, 100, 10, 10, 32, 32, 0, 0, 3), true, 90, 90, 16},
        {"grid offset", SizeSegment(100, 100, 10, 10, 32, 32, 5, 5, 3), true, 90, 90, 9},
        {"largest sizes", SizeSegment(0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 1, 1, 0, 0, 1), true, 0xFFFFFFFF, 0xFFFFFFFF,
         0xFFFFFFFEull * 0xFFFFFFFF + 0xFFFFFFFFull},
        {"grid after the image origin", SizeSegment(100, 100, 10, 10, 32, 32, 11, 0, 1), false},
        {"first tile before the image", SizeSegment(100, 100, 10, 10, 8, 8, 0, 0, 1), false},
        {"empty area", SizeSegment(10, 100, 10, 0, 32, 32, 0, 0, 1), false},
        {"tile width 0", SizeSegment(100, 100, 0, 0, 0, 32, 0, 0, 1), false},
        {"no components", SizeSegment(100, 100, 0, 0, 32, 32, 0, 0, 0), false},
        {"length not matching the components", SizeSegment(100, 100, 0, 0, 32, 32, 0, 0, 2, 41), false},
        {"components cut short", SizeSegment(100, 100, 0, 0, 32, 32, 0, 0, 2, 0, 1), false},
        {"segment cut short", SizeSegment(100, 100, 0, 0, 32, 32, 0, 0, 1, 0, 6), false},
        {"no start marker", std::vector<uint8_t>{0xFF, 0x51, 0xFF, 0x4F}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        J2kSize size;
        ASSERT_EQ(c.Read, J2kReadSize(size, c.Bytes.data(), c.Bytes.size()));
        if (!c.Read) continue;
        EXPECT_EQ(c.Width, size.Width);
        EXPECT_EQ(c.Height, size.Height);
        EXPECT_EQ(c.Tiles, size.TileCount);
    }
}

// Appends a marker segment of `payload` bytes.
void AddSegment(std::vector<uint8_t> &bytes, uint16_t marker, const std::vector<uint8_t> &payload) {
    const size_t length = 2 + payload.size();
    bytes.insert(bytes.end(), {uint8_t(marker >> 8), uint8_t(marker), uint8_t(length >> 8), uint8_t(length)});
    bytes.insert(bytes.end(), payload.begin(), payload.end());
}

// The parameters of a coding style: levels, code-block size as powers of two
// and, when `precinct` is not 0, precincts of 2^precinct at every resolution.
std::vector<uint8_t> StyleParameters(uint8_t levels, uint8_t codeBlock, uint8_t precinct) {
    std::vector<uint8_t> bytes = {levels, uint8_t(codeBlock - 2), uint8_t(codeBlock - 2), 0, 1};
    if (precinct) bytes.insert(bytes.end(), size_t(levels) + 1, uint8_t(precinct | precinct << 4));
    return bytes;
}

std::vector<uint8_t> Cod(uint16_t layers, uint8_t levels, uint8_t codeBlock, uint8_t precinct = 0) {
    std::vector<uint8_t> payload = {uint8_t(precinct ? 1 : 0), 0, uint8_t(layers >> 8), uint8_t(layers), 0};
    const std::vector<uint8_t> style = StyleParameters(levels, codeBlock, precinct);
    payload.insert(payload.end(), style.begin(), style.end());
    return payload;
}

// Appends a tile-part of tile `tile`: SOT, the header segments `header`, SOD
// and the body.
void AddTilePart(std::vector<uint8_t> &bytes, uint16_t tile, const std::vector<uint8_t> &header,
                 const std::vector<uint8_t> &body, uint8_t part = 0, uint8_t parts = 1) {
    const uint32_t length = uint32_t(12 + header.size() + 2 + body.size());
    AddSegment(bytes, 0xFF90,
               {uint8_t(tile >> 8), uint8_t(tile), uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8),
                uint8_t(length), part, parts});
    bytes.insert(bytes.end(), header.begin(), header.end());
    bytes.insert(bytes.end(), {0xFF, 0x93});
    bytes.insert(bytes.end(), body.begin(), body.end());
}

// The same with a body of `body` zero bytes (empty packets).
void AddTilePart(std::vector<uint8_t> &bytes, uint16_t tile, const std::vector<uint8_t> &header, size_t body,
                 uint8_t part = 0, uint8_t parts = 1) {
    AddTilePart(bytes, tile, header, std::vector<uint8_t>(body, 0), part, parts);
}

TEST(J2kWalk, WorkOfACodestream) {
    struct Case {
        const char *Name;
        std::vector<uint8_t> Bytes;
        bool Counted;
        uint64_t Coded = 0, CodeBlocks = 0, Precincts = 0, Packets = 0;
        uint32_t CodeBlockSide = 0;
        // Code-blocks visited by packets that are not empty, tiles with a
        // tile-part, and tile-part bodies of blank packets.
        uint64_t Visits = 0, TilesPresent = 1, QuietBodies = 0;
    };
    // 256 x 256 at 2 levels in code-blocks of 64: resolutions of 64, 128 and
    // 256, one precinct each; 1 + 3 x 1 + 3 x 4 code-blocks. A comment is not
    // coded data.
    std::vector<uint8_t> plain = SizeSegment(256, 256, 0, 0, 256, 256, 0, 0, 1);
    AddSegment(plain, 0xFF52, Cod(1, 2, 6));
    AddSegment(plain, 0xFF64, std::vector<uint8_t>(500, 'c'));
    std::vector<uint8_t> withTileStyle = plain;
    AddTilePart(plain, 0, {}, 100);
    plain.insert(plain.end(), {0xFF, 0xD9});
    // The tile's own style (3 layers, code-blocks of 16: 16 + 3 x 16 + 3 x 64)
    // and packed packet headers of 7 bytes in a second tile-part.
    std::vector<uint8_t> header;
    AddSegment(header, 0xFF52, Cod(3, 2, 4));
    AddTilePart(withTileStyle, 0, header, 100, 0, 2);
    header.clear();
    AddSegment(header, 0xFF61, {0, 1, 2, 3, 4, 5, 6, 7});
    AddTilePart(withTileStyle, 0, header, 20, 1, 2);
    // Precincts of 2 x 2 at one level of 8 x 8: code-blocks of 2 x 2 in the
    // lowest resolution (4 precincts), 1 x 1 in the bands of the next (16).
    std::vector<uint8_t> tiny = SizeSegment(8, 8, 0, 0, 8, 8, 0, 0, 1);
    AddSegment(tiny, 0xFF52, Cod(1, 1, 6, 1));
    AddTilePart(tiny, 0, {}, 30);
    // A second component in code-blocks of 4 x 4 by its own style; a tile-part
    // length of 0 runs to the end.
    std::vector<uint8_t> twoComponents = SizeSegment(16, 16, 0, 0, 16, 16, 0, 0, 2);
    AddSegment(twoComponents, 0xFF52, Cod(1, 0, 6));
    std::vector<uint8_t> coc = {1, 0};
    const std::vector<uint8_t> small = StyleParameters(0, 2, 0);
    coc.insert(coc.end(), small.begin(), small.end());
    AddSegment(twoComponents, 0xFF53, coc);
    AddTilePart(twoComponents, 0, {}, 9);
    // Psot 0: the body runs to 2 bytes before the end, 7 bytes.
    std::fill_n(twoComponents.end() - 9 - 2 - 2 - 4, 4, uint8_t(0));
    // Four tiles of 128 x 128 at 2 levels: 1 + 3 + 3 x 4 code-blocks of
    // 32 x 32 each, three precincts each.
    std::vector<uint8_t> tiled = SizeSegment(256, 256, 0, 0, 128, 128, 0, 0, 1);
    AddSegment(tiled, 0xFF52, Cod(2, 2, 5));
    std::vector<uint8_t> packets = tiled, twoOfFour = tiled;
    for (uint16_t t = 0; t < 4; ++t) AddTilePart(tiled, t, {}, 10);
    // The same tiles, 32 code-block visits each at most (16 code-blocks, 2
    // layers; 12 in the largest precinct): blank packets as OpenJPEG writes
    // them (0x80, read as empty), empty packets, one packet that may not be
    // empty and ten that may.
    AddTilePart(packets, 0, {}, std::vector<uint8_t>(10, 0x80));
    AddTilePart(packets, 1, {}, 10);
    std::vector<uint8_t> one(10, 0);
    one[3] = 0x81;
    AddTilePart(packets, 2, {}, one);
    AddTilePart(packets, 3, {}, std::vector<uint8_t>(10, 0x81));
    // Two tiles of four present (the others still count their code-blocks).
    AddTilePart(twoOfFour, 0, {}, std::vector<uint8_t>(10, 0x81));
    AddTilePart(twoOfFour, 2, {}, std::vector<uint8_t>(10, 0x81));
    std::vector<uint8_t> noStyle = SizeSegment(64, 64, 0, 0, 64, 64, 0, 0, 1);
    AddTilePart(noStyle, 0, {}, 10);
    std::vector<uint8_t> tooManyLevels = SizeSegment(64, 64, 0, 0, 64, 64, 0, 0, 1);
    AddSegment(tooManyLevels, 0xFF52, Cod(1, 33, 6));
    std::vector<uint8_t> bigCodeBlocks = SizeSegment(64, 64, 0, 0, 64, 64, 0, 0, 1);
    AddSegment(bigCodeBlocks, 0xFF52, Cod(1, 1, 7));
    // Precincts 1 sample wide above the lowest resolution, which the library
    // refuses.
    std::vector<uint8_t> unitPrecincts = SizeSegment(64, 64, 0, 0, 64, 64, 0, 0, 1);
    std::vector<uint8_t> unitCod = Cod(1, 1, 6, 1);
    unitCod.back() = 0x10;
    AddSegment(unitPrecincts, 0xFF52, unitCod);
    // Blank packets (0x80) after SOP marker segments and before EPH markers:
    // blank where the style says packets have them, not where it does not
    // (16 code-blocks of 2 layers; 12 in the largest precinct).
    std::vector<uint8_t> withMarkers = SizeSegment(256, 256, 0, 0, 256, 256, 0, 0, 1);
    std::vector<uint8_t> withoutMarkers = withMarkers;
    std::vector<uint8_t> markersCod = Cod(2, 2, 6);
    AddSegment(withoutMarkers, 0xFF52, markersCod);
    markersCod[0] |= 6;
    AddSegment(withMarkers, 0xFF52, markersCod);
    std::vector<uint8_t> marked;
    for (uint8_t n = 0; n < 6; ++n) marked.insert(marked.end(), {0xFF, 0x91, 0, 4, 0, n, 0x80, 0xFF, 0x92});
    AddTilePart(withMarkers, 0, {}, marked);
    AddTilePart(withoutMarkers, 0, {}, marked);
    const Case cases[] = {
        {"one tile", plain, true, 100, 16, 3, 3, 64},
        {"a tile's own style", withTileStyle, true, 127, 256, 3, 9, 16},
        {"precincts of 2 x 2", tiny, true, 30, 52, 20, 20, 1},
        {"a component's own style", twoComponents, true, 7, 17, 2, 2, 4},
        {"four tiles", tiled, true, 40, 64, 12, 24, 32, 0, 4},
        {"four tiles' packets", packets, true, 40, 64, 12, 24, 32, 0 + 0 + 12 + 32, 4, 1},
        {"two tiles of four", twoOfFour, true, 20, 64, 12, 24, 32, 64, 2},
        {"blank packets with markers", withMarkers, true, 54, 16, 3, 6, 64, 0, 1, 1},
        {"markers the style does not have", withoutMarkers, true, 54, 16, 3, 6, 64, 32},
        {"no coding style", noStyle, false},
        {"33 levels", tooManyLevels, false},
        {"code-blocks of 8192 samples", bigCodeBlocks, false},
        {"precincts 1 sample wide above the lowest resolution", unitPrecincts, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        J2kSize size;
        ASSERT_TRUE(J2kReadSize(size, c.Bytes.data(), c.Bytes.size()));
        J2kWork work;
        ASSERT_EQ(c.Counted, J2kCountWork(work, size, c.Bytes.data(), c.Bytes.size()));
        if (!c.Counted) continue;
        EXPECT_EQ(c.Coded, work.CodedBytes);
        EXPECT_EQ(c.CodeBlocks, work.CodeBlocks);
        EXPECT_EQ(c.Precincts, work.Precincts);
        EXPECT_EQ(c.Packets, work.Packets);
        EXPECT_EQ(c.CodeBlockSide, work.CodeBlockWidth);
        EXPECT_EQ(c.CodeBlockSide, work.CodeBlockHeight);
        EXPECT_EQ(c.Visits, work.PacketCodeBlocks);
        EXPECT_EQ(c.TilesPresent, work.TilesPresent);
        EXPECT_EQ(c.QuietBodies, work.QuietBodies.size());
    }
}

// A tiled codestream counts what its tiles count coded alone, each as an
// image of the tile's area: tiles cut by the image's edges and offsets,
// columns cut alike or not, and rows of more tile-components than the count
// keeps the cells of.
TEST(J2kWalk, TilesCountAsTheirAreasCodedAlone) {
    struct Grid {
        const char *Name;
        uint32_t X1, Y1, X0, Y0, TileWidth, TileHeight, TileX0, TileY0;
        uint16_t Components;
    };
    const Grid grids[] = {
        {"tiles cut at the edges", 61, 45, 0, 0, 16, 16, 0, 0, 1},
        {"an offset image and grid", 77, 50, 5, 3, 12, 10, 2, 1, 2},
        {"more columns than kept", 4100, 3, 0, 0, 1, 2, 0, 0, 1},
    };
    // Code-blocks of 4 x 4 in precincts of 8 x 8 at 2 levels; the second
    // component at 1 level in code-blocks of 8 x 8.
    auto codestream = [](const Grid &g, uint32_t x1, uint32_t y1, uint32_t x0, uint32_t y0, uint32_t tileWidth,
                         uint32_t tileHeight, uint32_t tileX0, uint32_t tileY0) {
        std::vector<uint8_t> bytes = SizeSegment(x1, y1, x0, y0, tileWidth, tileHeight, tileX0, tileY0, g.Components);
        AddSegment(bytes, 0xFF52, Cod(2, 2, 2, 3));
        if (g.Components > 1) {
            std::vector<uint8_t> coc = {1, 0};
            const std::vector<uint8_t> style = StyleParameters(1, 3, 0);
            coc.insert(coc.end(), style.begin(), style.end());
            AddSegment(bytes, 0xFF53, coc);
        }
        AddTilePart(bytes, 0, {}, 10);
        return bytes;
    };
    for (const Grid &g : grids) {
        SCOPED_TRACE(g.Name);
        const std::vector<uint8_t> tiled =
            codestream(g, g.X1, g.Y1, g.X0, g.Y0, g.TileWidth, g.TileHeight, g.TileX0, g.TileY0);
        J2kSize size;
        ASSERT_TRUE(J2kReadSize(size, tiled.data(), tiled.size()));
        J2kWork work;
        ASSERT_TRUE(J2kCountWork(work, size, tiled.data(), tiled.size()));
        ASSERT_GT(size.TileCount, 1u);
        J2kWork sum;
        for (uint64_t t = 0; t < size.TileCount; ++t) {
            const J2kTileArea area = J2kAreaOfTile(size, t);
            const uint32_t x0 = uint32_t(area.X0), y0 = uint32_t(area.Y0), x1 = uint32_t(area.X1),
                           y1 = uint32_t(area.Y1);
            const std::vector<uint8_t> alone = codestream(g, x1, y1, x0, y0, x1 - x0, y1 - y0, x0, y0);
            J2kSize aloneSize;
            ASSERT_TRUE(J2kReadSize(aloneSize, alone.data(), alone.size()));
            J2kWork one;
            ASSERT_TRUE(J2kCountWork(one, aloneSize, alone.data(), alone.size()));
            sum.CodeBlocks += one.CodeBlocks;
            sum.Precincts += one.Precincts;
            sum.Packets += one.Packets;
        }
        EXPECT_EQ(sum.CodeBlocks, work.CodeBlocks);
        EXPECT_EQ(sum.Precincts, work.Precincts);
        EXPECT_EQ(sum.Packets, work.Packets);
    }
}

// The main header's markers as the codestream library indexes them: SOC and
// SIZ, then each segment at the position of its marker, its length counting
// the marker.
TEST(J2kWalk, MainHeaderMarkers) {
    std::vector<uint8_t> bytes = SizeSegment(64, 64, 0, 0, 64, 64, 0, 0, 1);  // SIZ of 41 bytes
    AddSegment(bytes, 0xFF52, Cod(1, 1, 6));                                   // 10 bytes of parameters
    AddSegment(bytes, 0xFF5C, {0, 0x40, 0x48, 0x48, 0x50});
    // An unknown marker: the library indexes the stretch it passed over as
    // 2 bytes of marker 0 where the next marker it knows starts.
    bytes.insert(bytes.end(), {0xFF, 0x6F, 0, 4, 0, 0});
    AddSegment(bytes, 0xFF64, {0, 1, 'c'});
    AddTilePart(bytes, 0, {}, 10);
    J2kSize size;
    J2kWork work;
    ASSERT_TRUE(J2kReadSize(size, bytes.data(), bytes.size()));
    ASSERT_TRUE(J2kCountWork(work, size, bytes.data(), bytes.size()));
    const std::vector<std::array<size_t, 3>> expected = {
        {0xFF4F, 0, 2}, {0xFF51, 2, 43}, {0xFF52, 45, 14}, {0xFF5C, 59, 9}, {0, 74, 2}, {0xFF64, 74, 7}};
    ASSERT_EQ(expected.size(), work.MainMarkers.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i][0], work.MainMarkers[i].Id);
        EXPECT_EQ(expected[i][1], work.MainMarkers[i].Position);
        EXPECT_EQ(expected[i][2], work.MainMarkers[i].Length);
    }
}

// Header segments are read as the codestream library reads them, or the
// codestream is refused: a tile-part header that does not parse is not passed
// over, an unknown marker in the main header is passed over by scanning for
// the next marker the library knows, and high-throughput code-blocks are
// refused. One tile of 64 x 64 in one code-block by the main header's style;
// where the library reads a style of code-blocks of 4 x 4 (256 of them) the
// walk must count it.
TEST(J2kWalk, HeadersAreReadAsTheCodestreamLibraryReadsThem) {
    std::vector<uint8_t> small;
    AddSegment(small, 0xFF52, Cod(1, 0, 2));
    auto codestream = [](const std::vector<uint8_t> &mainExtra, const std::vector<uint8_t> &tileHeader,
                         uint8_t components = 1) {
        std::vector<uint8_t> bytes = SizeSegment(64, 64, 0, 0, 64, 64, 0, 0, components);
        AddSegment(bytes, 0xFF52, Cod(1, 0, 6));
        AddSegment(bytes, 0xFF5C, {0x20, 8 << 3});
        bytes.insert(bytes.end(), mainExtra.begin(), mainExtra.end());
        AddTilePart(bytes, 0, tileHeader, 10);
        bytes.insert(bytes.end(), {0xFF, 0xD9});
        return bytes;
    };
    auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Quantization of style 3 (a pair of bytes a band) and without exponents.
    std::vector<uint8_t> style3, noExponents, ht, htComponent, plt, brokenCod;
    AddSegment(style3, 0xFF5C, {0x43, 0x40, 0x00});
    AddSegment(noExponents, 0xFF5C, {0x40});
    // An unknown marker whose length covers a style the library reads, at
    // an even offset (the library scans two bytes at a time) and at an odd
    // one (it runs off the end of the codestream).
    const std::vector<uint8_t> hidden = join({0xFF, 0x6F, 0, uint8_t(4 + small.size()), 0, 0}, small);
    const std::vector<uint8_t> odd = join({0xFF, 0x6F, 0, uint8_t(3 + small.size()), 0}, small);
    std::vector<uint8_t> htCod = Cod(1, 0, 6);
    htCod[8] = 0x40;
    AddSegment(ht, 0xFF52, htCod);
    std::vector<uint8_t> coc = {1, 0};
    const std::vector<uint8_t> htStyle = StyleParameters(0, 6, 0);
    coc.insert(coc.end(), htStyle.begin(), htStyle.end());
    coc[5] = 0x40;
    AddSegment(htComponent, 0xFF53, coc);
    AddSegment(plt, 0xFF58, {0, 1});
    AddSegment(brokenCod, 0xFF52, {0, 0, 0, 1, 0, 40, 4, 4, 0, 1});  // 40 levels
    std::vector<uint8_t> beyondGrid = codestream({}, {});
    beyondGrid.resize(beyondGrid.size() - 2);  // before EOC
    beyondGrid[beyondGrid.size() - 24 + 11] = 0;  // tile 0 declares no count: read on
    AddTilePart(beyondGrid, 1, {}, 10);
    // A tile-part length that ends inside its header's segments, and one
    // that ends inside its SOD.
    auto shortened = [&](uint32_t by) {
        std::vector<uint8_t> bytes = codestream({}, small);
        const size_t psot = bytes.size() - 2 - 10 - 2 - small.size() - 12 + 6;
        bytes[psot + 3] = uint8_t(bytes[psot + 3] - by);
        return bytes;
    };
    struct Case {
        const char *Name;
        std::vector<uint8_t> Bytes;
        bool Counted;
        uint64_t CodeBlocks = 0;
        bool HighThroughput = false;
    };
    const Case cases[] = {
        {"quantization of style 3 in a tile-part header", codestream({}, join(style3, small)), true, 256},
        {"quantization without exponents in a tile-part header", codestream({}, join(noExponents, small)), true,
         256},
        {"a style hidden in an unknown marker's length", codestream(hidden, {}), true, 256},
        {"a style hidden at an odd offset", codestream(odd, {}), false},
        {"an unknown marker in a tile-part header", codestream({}, hidden), false},
        {"a tile-part header's marker in the main header", codestream(plt, {}), false},
        {"no marker where one must start", codestream({0x12, 0x34, 0, 2}, {}), false},
        {"a tile-part header that does not parse", codestream({}, brokenCod), false},
        {"a tile-part of a tile beyond the grid", beyondGrid, false},
        {"a tile-part length that ends in its header", shortened(10 + 2 + 4), false},
        {"a tile-part length that ends in its SOD", shortened(10 + 1), false},
        {"a tile-part length that leaves its body empty", shortened(10), true, 256},
        {"high-throughput code-blocks", codestream(ht, {}), false, 0, true},
        {"a component's high-throughput code-blocks in a tile-part header", codestream({}, htComponent, 2), false, 0,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        J2kSize size;
        ASSERT_TRUE(J2kReadSize(size, c.Bytes.data(), c.Bytes.size()));
        J2kWork work;
        EXPECT_EQ(c.Counted, J2kCountWork(work, size, c.Bytes.data(), c.Bytes.size()));
        EXPECT_EQ(c.HighThroughput, work.HighThroughput);
        EXPECT_EQ(c.Counted, work.Refusal.empty());
        if (c.Counted) {
            EXPECT_EQ(c.CodeBlocks, work.CodeBlocks);
        }
    }
}

// Packet header bits as the format writes them: after a byte of 0xFF the
// next byte carries 7 bits.
struct HeaderBits {
    std::vector<uint8_t> Bytes;
    uint32_t Byte = 0;
    int Free = 8;
    void Put(uint32_t value, int count = 1) {
        for (int i = count - 1; i >= 0; --i) {
            Byte = Byte << 1 | (value >> i & 1);
            if (--Free == 0) {
                Bytes.push_back(uint8_t(Byte));
                Free = Byte == 0xFF ? 7 : 8;
                Byte = 0;
            }
        }
    }
    std::vector<uint8_t> Done() {
        if (Free != (!Bytes.empty() && Bytes.back() == 0xFF ? 7 : 8)) Put(0, Free);
        if (!Bytes.empty() && Bytes.back() == 0xFF) Bytes.push_back(0);
        return Bytes;
    }
};

// The packet of a code-block that is alone in its precinct: included (for
// the first time: 0 missing bit-planes), `passes` passes in segments of
// `segmentPasses` passes each whose lengths are 0.
void PutPacket(HeaderBits &bits, bool first, uint32_t passes, const std::vector<uint32_t> &segmentPasses) {
    bits.Put(1);  // not empty
    bits.Put(1);  // included
    if (first) bits.Put(1);
    if (passes == 1) bits.Put(0);
    else if (passes == 2) bits.Put(2, 2);
    else if (passes <= 5) bits.Put(12 + passes - 3, 4);
    else if (passes <= 36) bits.Put(15, 4), bits.Put(passes - 6, 5);
    else bits.Put(511, 9), bits.Put(passes - 37, 7);
    bits.Put(0);  // no length-indicator increment
    for (uint32_t n : segmentPasses) {
        int log = 0;
        while (n >> (log + 1)) ++log;
        bits.Put(0, 3 + log);
    }
}

J2kPasses CountPasses(const std::vector<uint8_t> &codestream) {
    J2kSize size;
    J2kWork work;
    J2kPasses passes;
    EXPECT_TRUE(J2kReadSize(size, codestream.data(), codestream.size()));
    EXPECT_TRUE(J2kCountWork(work, size, codestream.data(), codestream.size()));
    EXPECT_TRUE(J2kCountPasses(passes, size, work, codestream.data(), codestream.size()));
    return passes;
}

TEST(J2kWalk, PassesAndSegmentsOfPacketHeaders) {
    // One code-block of 64 x 64 at 0 levels; guard 1 and exponent 8: 8
    // bit-planes, at most 22 passes.
    auto codestream = [](uint16_t layers, uint8_t blockStyle, const std::vector<uint8_t> &mainExtra,
                         const std::vector<uint8_t> &tileHeader, const std::vector<uint8_t> &body) {
        std::vector<uint8_t> bytes = SizeSegment(64, 64, 0, 0, 64, 64, 0, 0, 1);
        std::vector<uint8_t> cod = Cod(layers, 0, 6);
        cod[8] = blockStyle;
        AddSegment(bytes, 0xFF52, cod);
        AddSegment(bytes, 0xFF5C, {0x20, 8 << 3});
        bytes.insert(bytes.end(), mainExtra.begin(), mainExtra.end());
        AddTilePart(bytes, 0, tileHeader, body);
        bytes.insert(bytes.end(), {0xFF, 0xD9});
        return bytes;
    };
    // Two layers of 5 and 3 passes in one segment.
    HeaderBits twoLayers;
    PutPacket(twoLayers, true, 5, {5});
    twoLayers.Put(0, twoLayers.Free);
    PutPacket(twoLayers, false, 3, {3});
    const std::vector<uint8_t> headers = twoLayers.Done();
    std::vector<uint8_t> ppt = {0}, ppm = {0, 0, 0, 0, uint8_t(headers.size())}, ppmSegment, pptSegment;
    ppt.insert(ppt.end(), headers.begin(), headers.end());
    ppm.insert(ppm.end(), headers.begin(), headers.end());
    AddSegment(pptSegment, 0xFF61, ppt);
    AddSegment(ppmSegment, 0xFF60, ppm);
    // Bypass: 10 passes, then 2 and 1 in turn; each pass terminated: one a
    // pass; and one pass more than 8 bit-planes allow.
    HeaderBits bypass, terminated, over;
    PutPacket(bypass, true, 14, {10, 2, 1, 1});
    PutPacket(terminated, true, 5, {1, 1, 1, 1, 1});
    PutPacket(over, true, 23, {23});
    // Missing bit-planes: as many as the band's 8, and one more (its tree's
    // one node raised by a 0 bit a threshold, then known by a 1).
    auto missing = [](int count) {
        HeaderBits bits;
        bits.Put(1);  // not empty
        bits.Put(1);  // included
        bits.Put(0, count);
        bits.Put(1);
        bits.Put(0);     // 1 pass
        bits.Put(0);     // no length-indicator increment
        bits.Put(0, 3);  // length 0
        return bits.Done();
    };
    struct Case {
        const char *Name;
        std::vector<uint8_t> Bytes;
        uint64_t Passes, Segments;
        bool Over = false, Bounded = false;
        uint32_t Missing = 0;
        // Tree nodes the library visits for the missing bit-planes: a
        // one-node tree at thresholds 0 to missing + 1.
        uint64_t TreeSteps = 2;
    };
    const Case cases[] = {
        {"two layers", codestream(2, 0, {}, {}, headers), 8, 1},
        {"headers in PPT", codestream(2, 0, {}, pptSegment, {}), 8, 1},
        {"headers in PPM", codestream(2, 0, ppmSegment, {}, {}), 8, 1},
        {"bypass", codestream(1, 1, {}, {}, bypass.Done()), 14, 4},
        {"each pass terminated", codestream(1, 4, {}, {}, terminated.Done()), 5, 5},
        {"over the bit-planes", codestream(1, 0, {}, {}, over.Done()), 23, 1, true},
        {"8 missing bit-planes", codestream(1, 0, {}, {}, missing(8)), 1, 1, false, false, 0, 10},
        {"9 missing bit-planes", codestream(1, 0, {}, {}, missing(9)), 0, 0, true, false, 9, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        const J2kPasses passes = CountPasses(c.Bytes);
        EXPECT_EQ(c.Over, passes.OverBitPlanes);
        EXPECT_EQ(c.Bounded ? 1u : 0u, passes.BoundedTiles);
        EXPECT_EQ(c.Missing, passes.MissingBitPlanes);
        EXPECT_EQ(c.TreeSteps, passes.MissingTreeSteps);
        if (c.Over) {
            EXPECT_EQ(64u, passes.BlockWidth);
            EXPECT_EQ(c.Passes, passes.BlockPasses);
            EXPECT_EQ(8, passes.BitPlanes);
            continue;
        }
        EXPECT_EQ(64u * 64u * c.Passes, passes.SamplePasses);
        EXPECT_EQ(c.Segments, passes.Segments);
    }
}

// The packet walk counts each tile's code-blocks by the tile's own areas:
// tiles of the same sizes one after another, and tiles the image's edges
// cut between them.
TEST(J2kWalk, PacketWalkCountsEachTileByItsOwnAreas) {
    // 40 x 24 in tiles of 16 x 16: rows of 16, 16 and 8 samples across, 16
    // then 8 down. 0 levels: a tile is one code-block (8 bit-planes). Two
    // layers: the code-block left out of the first, then given its passes.
    std::vector<uint8_t> bytes = SizeSegment(40, 24, 0, 0, 16, 16, 0, 0, 1);
    AddSegment(bytes, 0xFF52, Cod(2, 0, 6));
    AddSegment(bytes, 0xFF5C, {0x20, 8 << 3});
    const uint32_t widths[] = {16, 16, 8, 16, 16, 8}, heights[] = {16, 16, 16, 8, 8, 8};
    uint64_t samplePasses = 0;
    for (uint16_t t = 0; t < 6; ++t) {
        const uint32_t passes = 1 + t;
        HeaderBits packets;
        packets.Put(1);  // not empty
        packets.Put(0);  // not included
        packets.Put(0, packets.Free);
        PutPacket(packets, true, passes, {passes});
        AddTilePart(bytes, t, {}, packets.Done());
        samplePasses += uint64_t(widths[t]) * heights[t] * passes;
    }
    bytes.insert(bytes.end(), {0xFF, 0xD9});
    const J2kPasses passes = CountPasses(bytes);
    EXPECT_FALSE(passes.OverBitPlanes);
    EXPECT_EQ(samplePasses, passes.SamplePasses);
    EXPECT_EQ(6u, passes.Segments);
}

TEST(J2kWalk, TilesAfterOneWhosePacketHeaderTheLibraryCannotReadStillCount) {
    // Two tiles of one 64 x 64 code-block each (8 bit-planes: at most 22
    // passes). Tile 0's packet raises its length indicator past 32 bits,
    // where the library fails the tile after its first pass count; tile 1's
    // declares 5 passes. The library decodes each tile once its last
    // tile-part has come, so tile 1 may cost it before tile 0 fails.
    HeaderBits stop, five;
    stop.Put(1);  // not empty
    stop.Put(1);  // included
    stop.Put(1);  // 0 missing bit-planes
    stop.Put(0);  // 1 pass
    stop.Put(0x3FFFFFFF, 30);
    stop.Put(0);
    PutPacket(five, true, 5, {5});
    const std::vector<uint8_t> stopBytes = stop.Done(), fiveBytes = five.Done();
    auto codestream = [](const std::vector<uint8_t> &mainExtra, const std::vector<uint8_t> &body0,
                         const std::vector<uint8_t> &body1) {
        std::vector<uint8_t> bytes = SizeSegment(128, 64, 0, 0, 64, 64, 0, 0, 1);
        AddSegment(bytes, 0xFF52, Cod(1, 0, 6));
        AddSegment(bytes, 0xFF5C, {0x20, 8 << 3});
        bytes.insert(bytes.end(), mainExtra.begin(), mainExtra.end());
        AddTilePart(bytes, 0, {}, body0);
        AddTilePart(bytes, 1, {}, body1);
        bytes.insert(bytes.end(), {0xFF, 0xD9});
        return bytes;
    };
    // The same headers in a PPM, each behind its length: tile 1 cannot know
    // where its headers start, and counts every pass its bit-planes allow.
    std::vector<uint8_t> ppm = {0, 0, 0, 0, uint8_t(stopBytes.size())}, ppmSegment;
    ppm.insert(ppm.end(), stopBytes.begin(), stopBytes.end());
    ppm.insert(ppm.end(), {0, 0, 0, uint8_t(fiveBytes.size())});
    ppm.insert(ppm.end(), fiveBytes.begin(), fiveBytes.end());
    AddSegment(ppmSegment, 0xFF60, ppm);
    struct Case {
        const char *Name;
        std::vector<uint8_t> Bytes;
        uint64_t Passes;
        bool Bounded;
    };
    const Case cases[] = {
        {"headers in the bodies", codestream({}, stopBytes, fiveBytes), 1 + 5, false},
        {"headers in PPM", codestream(ppmSegment, {}, {}), 1 + 22, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        const J2kPasses passes = CountPasses(c.Bytes);
        EXPECT_FALSE(passes.OverBitPlanes);
        EXPECT_EQ(64u * 64u * c.Passes, passes.SamplePasses);
        EXPECT_EQ(c.Bounded ? 1u : 0u, passes.BoundedTiles);
    }
}

TEST(J2kWalk, PacketHeadersOfGenuineFilesAreCountedAsTheyWereWhenTheirReadingEndedWithTheirData) {
    // opj_compress's files in every progression order, with progression
    // changes, tiles, precincts, SOP and EPH, terminated passes and bypass,
    // and our writer's: the passes and segments the walk counted when it was
    // checked to take every byte of every tile-part (a walk out of step with
    // the library would not; opj_compress ends the file with progression
    // changes by 5 blank packets beyond those its progressions hold, which
    // the library leaves unread too).
    struct Case {
        const char *Name;
        uint64_t SamplePasses, Segments;
    };
    for (const Case c : {Case{"im_gray8_rates.jp2", 13476, 13}, {"im_gray8_rpcl.jp2", 37392, 10},
                         {"im_gray12.jp2", 22818, 10}, {"im_gray4.jp2", 1374, 7}, {"im_rgb8.jp2", 37080, 30},
                         {"im_rgb8_nomct.jp2", 35010, 30}, {"im_gray8_blank_tiles.jp2", 3520, 36},
                         {"im_gray8_blank_tiles_sop_eph.jp2", 592, 14}, {"im_gray8_cprl_terminated.jp2", 3760, 145},
                         {"im_gray8_pcrl_bypass.jp2", 33719, 179}, {"im_rgb8_poc.jp2", 5390, 10},
                         {"im_rgb8_rlcp_tiles.jp2", 3088, 16}, {"our_default.jp2", 36702, 15},
                         {"our_face_lossless.jp2", 72000, 3}, {"our_face_lossy.jp2", 432960, 24},
                         {"our_fp1000.jp2", 33972, 15}}) {
        const char *name = c.Name;
        SCOPED_TRACE(name);
        const std::vector<uint8_t> file = ktest::FileBytes(ktest::CodecDataPath(std::string("jp2/") + name));
        Jp2State state;
        ASSERT_TRUE(Jp2ReadFile(state, file.data(), file.size()));
        const std::vector<uint8_t> codestream(file.begin() + std::ptrdiff_t(state.CodestreamOffset),
                                              file.begin() + std::ptrdiff_t(state.CodestreamOffset +
                                                                            state.CodestreamLength));
        const J2kPasses passes = CountPasses(codestream);
        EXPECT_EQ(0u, passes.BoundedTiles);
        EXPECT_FALSE(passes.OverBitPlanes);
        EXPECT_EQ(c.SamplePasses, passes.SamplePasses);
        EXPECT_EQ(c.Segments, passes.Segments);
    }
}

// The samples OpenJPEG decodes from a one-component codestream of 8 bits, or
// none when it fails.
std::vector<uint8_t> OpenJpegSamples(const std::vector<uint8_t> &codestream) {
    ktest::j2kindex::Library opj;
    ktest::j2kindex::Buffer input{codestream.data(), codestream.size()};
    std::string messages;
    opj.Codec = opj_create_decompress(OPJ_CODEC_J2K);
    opj.Stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    if (!opj.Codec || !opj.Stream || !opj_set_warning_handler(opj.Codec, ktest::j2kindex::Collect, &messages) ||
        !opj_set_error_handler(opj.Codec, ktest::j2kindex::Collect, &messages) ||
        !opj_setup_decoder(opj.Codec, &params))
        return {};
    opj_stream_set_user_data(opj.Stream, &input, nullptr);
    opj_stream_set_user_data_length(opj.Stream, codestream.size());
    opj_stream_set_read_function(opj.Stream, ktest::j2kindex::Read);
    opj_stream_set_skip_function(opj.Stream, ktest::j2kindex::Skip);
    opj_stream_set_seek_function(opj.Stream, ktest::j2kindex::Seek);
    if (!opj_read_header(opj.Stream, opj.Codec, &opj.Image) || !opj_decode(opj.Codec, opj.Stream, opj.Image) ||
        !opj_end_decompress(opj.Codec, opj.Stream) || opj.Image->numcomps != 1)
        return {};
    const opj_image_comp_t &c = opj.Image->comps[0];
    return std::vector<uint8_t>(c.data, c.data + size_t(c.w) * c.h);
}

// The samples our reader loads from the codestream in a JP2 file, or none
// when it refuses it.
std::vector<uint8_t> LoadedSamples(const std::vector<uint8_t> &codestream, uint32_t width, uint32_t height) {
    Jp2State state;
    std::vector<uint8_t> file;
    EXPECT_TRUE(Jp2SetupEncoder(state, width, height, {8}, {false}, 2));
    EXPECT_TRUE(Jp2WriteFile(state, codestream.data(), codestream.size(), file));
    ktest::Image image;
    if (KJpeg2000LoadImageFromMemoryEx(file.data(), KSizeType(file.size()), 0, nullptr, image.Out()) != 0) return {};
    return ktest::PackedRows(image.Handle);
}

TEST(J2kWalk, CodeBlocksIncludedAfterMoreLayersThanTheInclusionTreeCountsLoadAsOpenJpegDecodesThem) {
    // 64 x 64 grey (or 128 x 64: two code-blocks in one precinct, an
    // inclusion tree of two levels), 0 levels, code-blocks of 64 x 64 of 9
    // bit-planes. Packets 0x80 leave the code-blocks out, a 0 bit of the
    // tree a layer. OpenJPEG's tag trees count a node's bound only up to 999
    // (its value for "not yet known"): from layer 999 on they read no bit
    // and take every code-block not yet included as included.
    auto codestream = [](uint32_t width, uint16_t layers, const std::vector<uint8_t> &body) {
        std::vector<uint8_t> bytes = SizeSegment(width, 64, 0, 0, width, 64, 0, 0, 1);
        AddSegment(bytes, 0xFF52, Cod(layers, 0, 6));
        AddSegment(bytes, 0xFF5C, {0x20, 9 << 3});
        AddTilePart(bytes, 0, {}, body);
        bytes.insert(bytes.end(), {0xFF, 0xD9});
        return bytes;
    };
    // `before` packets of 0x80, then `included`, then `after` packets of
    // `later`.
    auto body = [](size_t before, const std::vector<uint8_t> &included, size_t after, uint8_t later = 0x80) {
        std::vector<uint8_t> bytes(before, 0x80);
        bytes.insert(bytes.end(), included.begin(), included.end());
        bytes.insert(bytes.end(), after, later);
        return bytes;
    };
    // Included by a 1 bit of the tree (layers below 999), then: 0 missing
    // bit-planes, 1 pass, no length-indicator increment, length 0.
    const std::vector<uint8_t> byBit = {0xE0};
    // Included without a bit (layer 999 on): the same.
    const std::vector<uint8_t> withoutBit = {0xC0};
    // The same with 4 bytes of data (length 4).
    const std::vector<uint8_t> withData = {0xC8, 0x8F, 0x3A, 0x55, 0xC3};
    // Two code-blocks included without a bit, each with 0 missing bit-planes
    // (the tree's root, then each leaf, by a 1 bit), 1 pass, length 0.
    const std::vector<uint8_t> twoWithoutBit = {0xE0, 0x80};
    struct Case {
        const char *Name;
        uint32_t Width;
        uint16_t Layers;
        std::vector<uint8_t> Body;
    };
    const Case cases[] = {
        {"998 layers, included at the last", 64, 998, body(997, byBit, 0)},
        {"999 layers, included at the last", 64, 999, body(998, byBit, 0)},
        {"1,000 layers, included at the last", 64, 1000, body(999, withoutBit, 0)},
        {"1,001 layers, included at 999, left out at 1,000", 64, 1001, body(999, withoutBit, 1)},
        {"1,001 layers, with data", 64, 1001, body(999, withData, 1)},
        {"1,001 layers, two code-blocks", 128, 1001, body(999, twoWithoutBit, 1)},
        {"32,768 layers", 64, 32768, body(999, withData, 32768 - 1000)},
        {"40,000 layers, empty packets after", 64, 40000, body(999, withData, 40000 - 1000, 0x00)},
        {"65,535 layers, two code-blocks", 128, 65535, body(999, twoWithoutBit, 65535 - 1000)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<uint8_t> bytes = codestream(c.Width, c.Layers, c.Body);
        const J2kPasses passes = CountPasses(bytes);
        EXPECT_FALSE(passes.OverBitPlanes);
        EXPECT_EQ(0u, passes.BoundedTiles);
        EXPECT_EQ(uint64_t(c.Width) * 64, passes.SamplePasses);  // 1 pass of each code-block
        const std::vector<uint8_t> expected = OpenJpegSamples(bytes);
        ASSERT_EQ(size_t(c.Width) * 64, expected.size());
        EXPECT_EQ(expected, LoadedSamples(bytes, c.Width, 64));
    }
}

TEST(J2kWalk, SegmentsOpenJpegRefusesAreRefused) {
    // 64 x 64 grey, one code-block, one empty packet; the segments below
    // added to the main header, or COD's bytes changed.
    auto codestream = [](const std::vector<uint8_t> &cod, const std::vector<uint8_t> &extra) {
        std::vector<uint8_t> bytes = SizeSegment(64, 64, 0, 0, 64, 64, 0, 0, 1);
        AddSegment(bytes, 0xFF52, cod);
        AddSegment(bytes, 0xFF5C, {0x20, 9 << 3});
        bytes.insert(bytes.end(), extra.begin(), extra.end());
        AddTilePart(bytes, 0, {}, 1);
        bytes.insert(bytes.end(), {0xFF, 0xD9});
        return bytes;
    };
    // COD: Scod, order, layers (2), transform, then levels, code-block width
    // and height, code-block style, wavelet.
    auto cod = [](size_t at, uint8_t value, bool longer = false) {
        std::vector<uint8_t> bytes = Cod(1, 0, 6);
        if (at < bytes.size()) bytes[at] = value;
        if (longer) bytes.push_back(0);
        return bytes;
    };
    // COC of component 0: Scoc, then the style parameters as COD's.
    auto coc = [](uint8_t wavelet, bool longer = false) {
        std::vector<uint8_t> payload = {0, 0, 0, 4, 4, 0, wavelet}, bytes;
        if (longer) payload.push_back(0);
        AddSegment(bytes, 0xFF53, payload);
        return bytes;
    };
    auto rgn = [](bool longer) {
        std::vector<uint8_t> payload = {0, 0, 2}, bytes;
        if (longer) payload.push_back(0);
        AddSegment(bytes, 0xFF5E, payload);
        return bytes;
    };
    struct Case {
        const char *Name;
        std::vector<uint8_t> Bytes;
        bool Read;
    };
    const Case cases[] = {
        {"plain", codestream(cod(99, 0), {}), true},
        {"COC and RGN", codestream(cod(99, 0), [&] {
             std::vector<uint8_t> both = coc(0);
             const std::vector<uint8_t> region = rgn(false);
             both.insert(both.end(), region.begin(), region.end());
             return both;
         }()),
         true},
        {"COD of unknown Scod bits", codestream(cod(0, 8), {}), false},
        {"COD of component transform 2", codestream(cod(4, 2), {}), false},
        {"COD of code-block style bit 0x80", codestream(cod(8, 0x80), {}), false},
        {"COD of wavelet 2", codestream(cod(9, 2), {}), false},
        {"COD with a byte left over", codestream(cod(99, 0, true), {}), false},
        {"COC of wavelet 2", codestream(cod(99, 0), coc(2)), false},
        {"COC with a byte left over", codestream(cod(99, 0), coc(0, true)), false},
        {"RGN with a byte left over", codestream(cod(99, 0), rgn(true)), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        J2kSize size;
        ASSERT_TRUE(J2kReadSize(size, c.Bytes.data(), c.Bytes.size()));
        J2kWork work;
        EXPECT_EQ(c.Read, J2kCountWork(work, size, c.Bytes.data(), c.Bytes.size()));
        EXPECT_EQ(c.Read, !OpenJpegSamples(c.Bytes).empty());
    }
}

}  // namespace

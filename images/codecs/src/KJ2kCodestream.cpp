// The codestream walk before the codestream library reads a file: SIZ, the
// marker segments of the main and tile-part headers, and the work they
// declare (J2kReadSize, J2kReadHeaderSegments, J2kCountWork).
#include "KJ2kCodestream.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "internal/KByteCursor.hpp"

namespace Vantor::Internal {

namespace {

// Sets the walk's refusal to the text `format` makes of `args` (printf's
// conversions) and returns false.
template <typename... Args>
bool RefuseWith(J2kWork &work, const char *format, Args... args) {
    char text[256];
    std::snprintf(text, sizeof text, format, args...);
    work.Refusal = text;
    return false;
}

}  // namespace

bool J2kReadSize(J2kSize &size, const uint8_t *codestream, size_t length) {
    KByteReader in(codestream, length);
    uint16_t soc = 0, siz = 0, lsiz = 0, rsiz = 0, components = 0;
    uint32_t x1 = 0, y1 = 0, x0 = 0, y0 = 0, tileWidth = 0, tileHeight = 0, tileX0 = 0, tileY0 = 0;
    if (!in.ReadU16BE(soc) || soc != 0xFF4F || !in.ReadU16BE(siz) || siz != 0xFF51 || !in.ReadU16BE(lsiz) ||
        !in.ReadU16BE(rsiz) || !in.ReadU32BE(x1) || !in.ReadU32BE(y1) || !in.ReadU32BE(x0) || !in.ReadU32BE(y0) ||
        !in.ReadU32BE(tileWidth) || !in.ReadU32BE(tileHeight) || !in.ReadU32BE(tileX0) || !in.ReadU32BE(tileY0) ||
        !in.ReadU16BE(components))
        return false;
    // Each component takes three bytes (depth and sampling), all of them in
    // the segment.
    if (components == 0 || components > 16384 || lsiz != 38 + 3 * uint32_t(components) ||
        !in.CanRead(3 * size_t(components)))
        return false;
    // The image area must be non-empty and the tile grid must start at or
    // before it, its first tile reaching into it.
    if (x1 <= x0 || y1 <= y0 || tileWidth == 0 || tileHeight == 0 || tileX0 > x0 || tileY0 > y0 ||
        uint64_t(tileX0) + tileWidth <= x0 || uint64_t(tileY0) + tileHeight <= y0)
        return false;
    size.SamplingX.resize(components);
    size.SamplingY.resize(components);
    size.Precision.resize(components);
    for (uint16_t c = 0; c < components; ++c) {
        uint8_t depth = 0;
        if (!in.ReadU8(depth) || !in.ReadU8(size.SamplingX[c]) || !in.ReadU8(size.SamplingY[c]) ||
            size.SamplingX[c] == 0 || size.SamplingY[c] == 0)
            return false;
        size.Precision[c] = static_cast<uint8_t>((depth & 0x7F) + 1);
    }
    size.X0 = x0, size.Y0 = y0, size.X1 = x1, size.Y1 = y1, size.TileX0 = tileX0, size.TileY0 = tileY0;
    size.Width = x1 - x0;
    size.Height = y1 - y0;
    size.TileWidth = tileWidth;
    size.TileHeight = tileHeight;
    const uint64_t across = (uint64_t(x1) - tileX0 + tileWidth - 1) / tileWidth;
    const uint64_t down = (uint64_t(y1) - tileY0 + tileHeight - 1) / tileHeight;
    size.TileCount = across * down;  // both below 2^32: no wrap
    size.TilesAcross = across;
    size.ComponentCount = components;
    return true;
}

namespace {

// ---- codestream headers ---------------------------------------------------------

// The coding style parameters that COD and COC share (SPcod, SPcoc), for a
// segment whose Scod or Scoc says whether precinct sizes follow.
bool ReadStyleParameters(KByteReader &in, bool precincts, J2kStyle &style) {
    uint8_t levels = 0, width = 0, height = 0, wavelet = 0;
    if (!in.ReadU8(levels) || !in.ReadU8(width) || !in.ReadU8(height) || !in.ReadU8(style.BlockStyle) ||
        !in.ReadU8(wavelet))
        return false;
    // At most 32 levels; code-blocks of 4 to 1024 samples a side and at most
    // 4096 samples; not the mixed high-throughput style (bit 0x80), which the
    // library refuses; the 9-7 or the 5-3 wavelet.
    if (levels > 32 || width > 8 || height > 8 || width + height > 8 || (style.BlockStyle & kJ2kMixedStyle) ||
        wavelet > 1)
        return false;
    style.Levels = levels;
    style.CodeBlockX = static_cast<uint8_t>(width + 2);
    style.CodeBlockY = static_cast<uint8_t>(height + 2);
    for (int r = 0; r <= levels; ++r) {
        uint8_t sizes = 0xFF;
        if (precincts && !in.ReadU8(sizes)) return false;
        style.PrecinctX[r] = sizes & 0x0F;
        style.PrecinctY[r] = static_cast<uint8_t>(sizes >> 4);
        // Precincts of 1 sample a side only at the lowest resolution: the
        // codestream library refuses the segment else.
        if (r > 0 && (style.PrecinctX[r] == 0 || style.PrecinctY[r] == 0)) return false;
    }
    return true;
}

// A tile's counts under one set of coding styles: those of J2kWork of the
// same names, its precincts counted in every band (BandPrecincts: the most
// of any tile is J2kWork::TileBandPrecincts) and the code-blocks of its largest
// precinct.
struct TileCounts {
    uint64_t CodeBlocks = 0, Precincts = 0, BandPrecincts = 0, Packets = 0, PacketCodeBlocks = 0;
    uint64_t LargestPrecinct = 0;
    uint32_t CodeBlockWidth = 0, CodeBlockHeight = 0, Layers = 0;
};

// A tile-component's cells of one resolution along one axis: its precincts
// and the code-blocks of each band (the lowest resolution has one band: its
// other two stay 0). Those of the tile-component are the products of its
// cells across and down.
struct AxisCells {
    uint64_t Precincts = 0;
    uint64_t Blocks[3] = {0, 0, 0};
};

// The cells of resolution `r` under `style` along one axis (down when
// `down`) of a tile-component that spans [from, to) on its own grid, as the
// codestream library splits it (J2kBandArea on one axis): the resolution
// spans the component's span shifted by its levels below the full one; its
// detail bands span the low-pass half, shifted one level more, or the
// high-pass half, offset by half a step first. Band 0 is high-pass across
// and low-pass down, band 1 the reverse, band 2 high-pass both ways.
AxisCells CountAxis(const J2kStyle &style, unsigned r, int64_t from, int64_t to, bool down) {
    const unsigned level = style.Levels - r;
    const J2kBandCells sizes = J2kCellsOfResolution(style, r);
    const unsigned block = down ? sizes.BlockY : sizes.BlockX;
    const int64_t resolutionFrom = J2kCeilDivPow2(from, level), resolutionTo = J2kCeilDivPow2(to, level);
    AxisCells cells;
    cells.Precincts = J2kCells(resolutionFrom, resolutionTo, down ? style.PrecinctY[r] : style.PrecinctX[r]);
    if (r == 0) {
        cells.Blocks[0] = J2kCells(resolutionFrom, resolutionTo, block);
        return cells;
    }
    const int64_t half = int64_t(1) << level;
    const uint64_t low = J2kCells(J2kCeilDivPow2(from, level + 1), J2kCeilDivPow2(to, level + 1), block);
    const uint64_t high = J2kCells(J2kCeilDivPow2(from - half, level + 1), J2kCeilDivPow2(to - half, level + 1), block);
    cells.Blocks[0] = down ? low : high;
    cells.Blocks[1] = down ? high : low;
    cells.Blocks[2] = high;
    return cells;
}

// Tiles counted together, a block of whole tile columns and rows: the area
// of each column and row on one component's grid (a column's span across,
// a row's span down), and their cells of one resolution.
struct TileGrid {
    TileGrid(uint64_t columns, uint64_t rows) : Columns(columns), Rows(rows), Across(columns), Down(rows) {}
    std::vector<J2kArea> Columns, Rows;
    std::vector<AxisCells> Across, Down;
};

// Places the grid's columns and rows on the grid of component `c`, its first
// tile in tile column `p` and row `q`.
void PlaceGrid(TileGrid &grid, const J2kSize &size, size_t c, uint64_t p, uint64_t q) {
    for (size_t i = 0; i < grid.Columns.size(); ++i)
        grid.Columns[i] = J2kComponentArea(size, q * size.TilesAcross + p + i, c);
    for (size_t j = 0; j < grid.Rows.size(); ++j)
        grid.Rows[j] = J2kComponentArea(size, (q + j) * size.TilesAcross + p, c);
}

// Adds resolution `r` of a component under `style` to the counts of the
// grid's tiles, row by row, from the cells across its columns and down its
// rows.
void AddResolution(TileCounts *counts, const J2kStyle &style, unsigned r, const TileGrid &grid) {
    const J2kBandCells cells = J2kCellsOfResolution(style, r);
    const uint64_t bands = r == 0 ? 1 : 3;
    // A precinct holds at most its share of each band.
    const uint64_t share =
        (uint64_t(1) << (cells.CellX - cells.BlockX)) * (uint64_t(1) << (cells.CellY - cells.BlockY)) * bands;
    for (const AxisCells &down : grid.Down)
        for (const AxisCells &across : grid.Across) {
            TileCounts &tile = *counts++;
            const uint64_t precincts = across.Precincts * down.Precincts;
            tile.Precincts += precincts;
            tile.BandPrecincts += precincts * bands;
            tile.Packets += precincts * style.Layers;
            const uint64_t codeBlocks = across.Blocks[0] * down.Blocks[0] + across.Blocks[1] * down.Blocks[1] +
                                        across.Blocks[2] * down.Blocks[2];
            tile.CodeBlocks += codeBlocks;
            tile.PacketCodeBlocks += codeBlocks * style.Layers;
            tile.LargestPrecinct = std::max(tile.LargestPrecinct, std::min(share, codeBlocks));
        }
}

// Adds the precincts and code-blocks of every component under `styles` to
// the counts of the grid's tiles, row by row; the grid's first tile is in
// tile column `p` and row `q`.
void CountCells(TileCounts *counts, TileGrid &grid, const J2kSize &size, const std::vector<J2kStyle> &styles,
                uint64_t p, uint64_t q) {
    for (size_t c = 0; c < styles.size(); ++c) {
        const J2kStyle &style = styles[c];
        PlaceGrid(grid, size, c, p, q);
        for (unsigned r = 0; r <= style.Levels; ++r) {
            for (size_t i = 0; i < grid.Columns.size(); ++i)
                grid.Across[i] = CountAxis(style, r, grid.Columns[i].X0, grid.Columns[i].X1, false);
            for (size_t j = 0; j < grid.Rows.size(); ++j)
                grid.Down[j] = CountAxis(style, r, grid.Rows[j].Y0, grid.Rows[j].Y1, true);
            AddResolution(counts, style, r, grid);
        }
    }
}

// What `styles` make of any tile: the most layers, and the smallest
// code-block in use after precincts have bounded it.
TileCounts CountStyles(const std::vector<J2kStyle> &styles) {
    TileCounts counts;
    for (const J2kStyle &style : styles) {
        for (unsigned r = 0; r <= style.Levels; ++r) {
            const J2kBandCells cells = J2kCellsOfResolution(style, r);
            const uint32_t width = uint32_t(1) << cells.BlockX, height = uint32_t(1) << cells.BlockY;
            if (counts.CodeBlockWidth == 0 ||
                uint64_t(width) * height < uint64_t(counts.CodeBlockWidth) * counts.CodeBlockHeight) {
                counts.CodeBlockWidth = width;
                counts.CodeBlockHeight = height;
            }
        }
        counts.Layers = std::max<uint32_t>(counts.Layers, style.Layers);
    }
    return counts;
}

// Counts every tile under the main header's `styles` into `counts`, one a
// tile.
void CountTiles(std::vector<TileCounts> &counts, const J2kSize &size, const std::vector<J2kStyle> &styles) {
    counts.assign(size.TileCount, CountStyles(styles));
    TileGrid grid(size.TilesAcross, size.TileCount / size.TilesAcross);
    CountCells(counts.data(), grid, size, styles, 0, 0);
}

// The larger of each count.
void KeepMost(TileCounts &most, const TileCounts &tile) {
    if (tile.CodeBlocks > most.CodeBlocks) {
        most.CodeBlocks = tile.CodeBlocks;
        most.CodeBlockWidth = tile.CodeBlockWidth;
        most.CodeBlockHeight = tile.CodeBlockHeight;
    }
    most.Precincts = std::max(most.Precincts, tile.Precincts);
    most.BandPrecincts = std::max(most.BandPrecincts, tile.BandPrecincts);
    most.Packets = std::max(most.Packets, tile.Packets);
    most.PacketCodeBlocks = std::max(most.PacketCodeBlocks, tile.PacketCodeBlocks);
    most.LargestPrecinct = std::max(most.LargestPrecinct, tile.LargestPrecinct);
    most.Layers = std::max(most.Layers, tile.Layers);
}

// A component index of a COC, QCC, RGN or POC segment: one byte, or two in
// codestreams of more than 256 components.
bool ReadComponent(KByteReader &in, size_t components, uint16_t &component) {
    if (components < 257) {
        uint8_t index = 0;
        if (!in.ReadU8(index)) return false;
        component = index;
        return true;
    }
    return in.ReadU16BE(component);
}

// Applies a COD or COC segment (its marker and length read, the cursor at
// its parameters, `end` where it ends) to the styles of one header of
// `components` components (none kept when `styles` is empty). A COD sets
// every component, as the codestream library applies it; a COC one.
bool ReadCodingStyle(KByteReader &in, uint16_t marker, size_t end, size_t components, std::vector<J2kStyle> &styles,
                     uint8_t &blockStyle) {
    uint8_t scod = 0;
    uint16_t component = 0;
    J2kStyle style;
    if (marker == kJ2kCod) {
        // Scod may say only: precinct sizes follow (1), SOP (2), EPH (4). The
        // component transform is none (0) or the one the wavelet implies (1).
        uint8_t transform = 0;
        if (!in.ReadU8(scod) || !in.ReadU8(style.Order) || !in.ReadU16BE(style.Layers) || !in.ReadU8(transform) ||
            style.Layers == 0 || (scod & ~7u) != 0 || transform > 1)
            return false;
    } else {
        if (!ReadComponent(in, components, component) || component >= components || !in.ReadU8(scod)) return false;
        if (!styles.empty()) {
            style.Layers = styles[component].Layers;
            style.Markers = styles[component].Markers;
            style.Order = styles[component].Order;
        }
    }
    // The library refuses a segment longer than its parameters, as one too short.
    if (!ReadStyleParameters(in, (scod & 1) != 0, style) || in.Position() != end) return false;
    if (marker == kJ2kCod) style.Markers = scod & 6;
    blockStyle = style.BlockStyle;
    if (styles.empty()) return true;
    if (marker == kJ2kCoc) {
        styles[component] = style;
    } else {
        for (J2kStyle &s : styles) s = style;
    }
    return true;
}

// The bytes of [from, to) that can start a packet that is not empty (its
// first bit set), and whether all of them are 0x80.
uint64_t HighBytes(const uint8_t *data, size_t from, size_t to, bool &all0x80) {
    // Without branches, in blocks whose counts fit 32 bits, so that the
    // compiler runs the loop on vectors.
    uint64_t count = 0, others = 0;
    for (size_t at = from; at < to;) {
        const size_t end = to - at > (size_t(1) << 24) ? at + (size_t(1) << 24) : to;
        uint32_t high = 0, other = 0;
        for (size_t i = at; i < end; ++i) {
            high += data[i] >> 7;
            other += data[i] != 0x80;
        }
        count += high;
        others += other;
        at = end;
    }
    all0x80 = all0x80 && others == 0;
    return count;
}

// Whether [from, to) holds nothing but packets of the byte 0x80, each after
// an SOP marker segment or not when `markers` has 2, and before an EPH marker
// or not when it has 4, as the library reads them.
bool BlankPackets(const uint8_t *data, size_t from, size_t to, uint8_t markers) {
    for (size_t i = from; i < to;) {
        if ((markers & 2) && to - i >= 6 && data[i] == 0xFF && data[i + 1] == 0x91) i += 6;
        if (i >= to || data[i] != 0x80) return false;
        ++i;
        if ((markers & 4) && to - i >= 2 && data[i] == 0xFF && data[i + 1] == 0x92) i += 2;
    }
    return true;
}

// Applies a QCD or QCC segment (the cursor at its parameters) to the
// quantization of one header, as a COD or COC applies to the styles: the
// guard bits and the exponents of the bands, read as the codestream library
// reads them: one byte each without quantization (style 0), exactly one pair
// when the others derive from it (style 1), else (styles 2 to 31) a pair
// each, the exponent in the top 5 bits; exponents past kJ2kMaxBands are
// passed over, and a segment may give none.
bool ReadQuantization(KByteReader &in, uint16_t marker, size_t end, size_t components, std::vector<J2kQuant> &quant) {
    uint16_t component = 0;
    if (marker == kJ2kQcc && (!ReadComponent(in, components, component) || component >= components)) return false;
    uint8_t sqcd = 0;
    if (!in.ReadU8(sqcd) || in.Position() > end) return false;
    J2kQuant q;
    q.Guard = static_cast<uint8_t>(sqcd >> 5);
    const unsigned style = sqcd & 0x1F;
    q.Derived = style == 1;
    const size_t each = style == 0 ? 1 : 2;
    const size_t left = end - in.Position();
    if (left % each != 0 || (q.Derived && left != 2)) return false;
    const size_t count = std::min<size_t>(left / each, kJ2kMaxBands);
    for (size_t b = 0; b < count; ++b) {
        uint8_t first = 0, second = 0;
        if (!in.ReadU8(first) || (each == 2 && !in.ReadU8(second))) return false;
        q.Exponents[b] = static_cast<uint8_t>(first >> 3);
    }
    q.Count = static_cast<uint8_t>(count);
    if (quant.empty()) return true;
    if (marker == kJ2kQcc) {
        q.RoiShift = quant[component].RoiShift;
        quant[component] = q;
    } else {
        for (J2kQuant &each : quant) {
            const uint8_t shift = each.RoiShift;
            each = q;
            each.RoiShift = shift;
        }
    }
    return true;
}

// An RGN segment: the region of interest shift of one component.
bool ReadRegion(KByteReader &in, size_t components, std::vector<J2kQuant> &quant) {
    uint16_t component = 0;
    uint8_t style = 0, shift = 0;
    if (!ReadComponent(in, components, component) || component >= components || !in.ReadU8(style) ||
        !in.ReadU8(shift))
        return false;
    if (!quant.empty()) quant[component].RoiShift = shift;
    return true;
}

// A POC segment: its progressions are appended to those before it, at most
// 32 in all, which keeps the walk's own work small. The codestream library
// reads at most 31 and refuses the header whose segment brings the 32nd
// before it decodes that tile, so a file of 32 passes here and fails there
// at no cost.
bool ReadProgressions(KByteReader &in, size_t end, size_t components, std::vector<J2kProgression> &progressions) {
    const size_t each = components < 257 ? 7 : 9;
    if ((end - in.Position()) % each != 0 || end == in.Position() ||
        progressions.size() + (end - in.Position()) / each > 32)
        return false;
    while (in.Position() < end) {
        J2kProgression p;
        uint16_t to = 0;
        if (!in.ReadU8(p.ResolutionFrom) || !ReadComponent(in, components, p.ComponentFrom) ||
            !in.ReadU16BE(p.LayerTo) || !in.ReadU8(p.ResolutionTo) || !ReadComponent(in, components, to) ||
            !in.ReadU8(p.Order))
            return false;
        p.ComponentTo = static_cast<uint16_t>(std::min<size_t>(to, components));
        progressions.push_back(p);
    }
    return true;
}

}  // namespace

namespace {

// Markers the codestream library reads (or skips by their length) in a main
// header, in a tile-part header, and at all: any other marker is unknown to
// it; a known one out of its place fails the codestream.
bool MainHeaderMarker(uint16_t m) {
    switch (m) {
    case kJ2kSot: case kJ2kCod: case kJ2kCoc: case kJ2kRgn: case kJ2kQcd: case kJ2kQcc: case kJ2kPoc:
    case kJ2kTlm: case kJ2kPlm: case kJ2kPpm: case kJ2kCrg: case kJ2kCom: case kJ2kMct: case kJ2kCbd:
    case kJ2kCap: case kJ2kCpf: case kJ2kMcc: case kJ2kMco:
        return true;
    default:
        return false;
    }
}
bool TilePartHeaderMarker(uint16_t m) {
    switch (m) {
    case kJ2kCod: case kJ2kCoc: case kJ2kRgn: case kJ2kQcd: case kJ2kQcc: case kJ2kPoc: case kJ2kPlt:
    case kJ2kPpt: case kJ2kCom: case kJ2kMct: case kJ2kMcc: case kJ2kMco:
        return true;
    default:
        return false;
    }
}
bool KnownMarker(uint16_t m) {
    return MainHeaderMarker(m) || TilePartHeaderMarker(m) || m == kJ2kSiz || m == kJ2kSop;
}

bool Refuse(J2kWork &work, const char *what, uint16_t marker, size_t at) {
    return RefuseWith(work, "%s (marker 0x%04X at byte %zu)", what, unsigned(marker), at);
}

// Passes over the unknown marker `marker` at `at` of a main header as the
// library does: two bytes at a time up to the next marker it knows, which
// must be one of the main header and is left in `marker`; the library
// indexes the unknown stretch there (but before SOT).
bool PassUnknownMarker(KByteReader &in, uint16_t &marker, size_t at, J2kWork &work,
                       std::vector<J2kWork::Marker> *markers) {
    size_t unknown = 2;
    const uint16_t first = marker;
    for (;;) {
        if (!in.ReadU16BE(marker)) return Refuse(work, "header ends in an unknown marker", first, at);
        if (marker < 0xFF00) continue;
        if (!KnownMarker(marker)) {
            unknown += 2;
            continue;
        }
        if (!MainHeaderMarker(marker))
            return Refuse(work, "header holds a marker out of its place", marker, in.Position() - 2);
        if (markers && marker != kJ2kSot) markers->push_back({0, in.Position() - unknown, unknown});
        return true;
    }
}

}  // namespace

bool J2kReadHeaderSegments(KByteReader &in, const uint8_t *codestream, uint16_t stop, J2kHeader &header,
                           J2kWork &work, uint64_t &highBytes, std::vector<J2kWork::Marker> *markers) {
    const bool main = stop == kJ2kSot;
    uint16_t marker = 0;
    if (!in.ReadU16BE(marker)) return Refuse(work, "header cut short", 0, in.Position());
    for (;;) {
        if (marker == stop) return true;
        const size_t at = in.Position() - 2;
        if (marker < 0xFF00) return Refuse(work, "header holds no marker where one must start", marker, at);
        if (!(main ? MainHeaderMarker(marker) : TilePartHeaderMarker(marker))) {
            if (!main || KnownMarker(marker)) return Refuse(work, "header holds a marker out of its place", marker, at);
            if (!PassUnknownMarker(in, marker, at, work, markers)) return false;
            continue;
        }
        uint16_t segment = 0;
        if (!in.ReadU16BE(segment) || segment < 2 || !in.CanRead(segment - 2u))
            return Refuse(work, "header segment cut short", marker, at);
        const size_t end = in.Position() + segment - 2;
        if (markers) markers->push_back({marker, at, size_t(segment) + 2});
        bool read = true;
        if (marker == kJ2kCod || marker == kJ2kCoc) {
            uint8_t blockStyle = 0;
            read = ReadCodingStyle(in, marker, end, header.Components, header.Styles, blockStyle);
            if (read) {
                if (blockStyle & kJ2kHighThroughput) {
                    work.HighThroughput = true;
                    return Refuse(work, "header declares code-blocks of the high-throughput style", marker, at);
                }
                header.SawCod = header.SawCod || marker == kJ2kCod;
                header.SawStyle = true;
            }
        } else if (marker == kJ2kQcd || marker == kJ2kQcc) {
            read = ReadQuantization(in, marker, end, header.Components, header.Quant);
        } else if (marker == kJ2kRgn) {
            read = ReadRegion(in, header.Components, header.Quant) && in.Position() == end;
        } else if (marker == kJ2kPoc) {
            read = ReadProgressions(in, end, header.Components, header.Progressions);
        } else if (marker == kJ2kPpm || marker == kJ2kPpt) {
            work.CodedBytes += segment > 3 ? segment - 3u : 0;
            bool all0x80 = false;
            highBytes += HighBytes(codestream, in.Position(), end, all0x80);
            if (segment > 2) header.Packed.push_back({codestream[in.Position()], in.Position() + 1, end});
            header.SawPacked = true;
            header.SawPpm = header.SawPpm || marker == kJ2kPpm;
        }
        if (!read) return Refuse(work, "header segment broken", marker, at);
        in.Seek(end);
        if (!in.ReadU16BE(marker)) return Refuse(work, "header cut short", 0, in.Position());
    }
}

size_t J2kMainHeaderStart(const uint8_t *codestream) { return 4 + (size_t(codestream[4]) << 8 | codestream[5]); }

namespace {

// The fields of a SOT segment after its marker (its length must be 10).
struct TilePartStart {
    uint16_t Tile = 0;
    uint32_t Length = 0;
    uint8_t Part = 0, Parts = 0;
};

bool ReadTilePartStart(KByteReader &in, TilePartStart &sot) {
    uint16_t lsot = 0;
    return in.ReadU16BE(lsot) && lsot == 10 && in.ReadU16BE(sot.Tile) && in.ReadU32BE(sot.Length) &&
           in.ReadU8(sot.Part) && in.ReadU8(sot.Parts);
}

// When the first tile to have all its declared tile-parts is complete,
// OpenJPEG looks ahead once: it walks the SOT segments that follow by their
// lengths (stopping at any other marker, a length under 14 or the end) to
// the next tile-part of the same tile; if that part's index equals its
// declared count, the writer counted the parts from 1, and OpenJPEG adds
// one to every count declared then and later.
bool PartsCountedFromOne(const uint8_t *codestream, size_t length, size_t at, uint16_t tile) {
    KByteReader in(codestream, length);
    if (!in.Seek(at)) return false;
    for (;;) {
        const size_t start = in.Position();
        uint16_t marker = 0;
        TilePartStart sot;
        if (!in.ReadU16BE(marker) || marker != kJ2kSot || !ReadTilePartStart(in, sot)) return false;
        if (sot.Tile == tile) return sot.Part == sot.Parts && sot.Parts != 0;
        if (sot.Length < 14 || !in.Seek(start + sot.Length)) return false;
    }
}

// What the walk over the tile-parts keeps of each tile: its counts under the
// main header's styles, the styles its tile-part headers leave it with (and
// whether they changed any), the bytes of its parts that can start a packet
// that is not empty, whether its packets may all be read as empty ones, and
// the parts OpenJPEG has taken of it and expects.
struct TileParts {
    explicit TileParts(uint64_t tiles)
        : Styles(tiles), OwnStyle(tiles, 0), Present(tiles, 0), Quiet(tiles, 1), HighBytes(tiles, 0),
          NextPart(tiles, 0), Declared(tiles, 0) {}
    std::vector<TileCounts> Counts;
    std::vector<std::vector<J2kStyle>> Styles;
    std::vector<uint8_t> OwnStyle, Present, Quiet;
    std::vector<uint64_t> HighBytes;
    // OpenJPEG takes a tile's parts in order only (0, 1, ...), fewer than
    // the count the tile's parts declare (the last count not 0; 0 declares
    // none). A tile is complete at the part whose index is one less than its
    // count; OpenJPEG reads nothing after the part that completes the last
    // tile. Tiles whose parts declare no count complete only at the end of
    // the codestream.
    std::vector<uint16_t> NextPart, Declared;
    uint64_t Complete = 0;
    uint8_t CountedFromOne = 0;
    bool LookedAhead = false;
};

// Reads the main header's segments after SIZ into `main`, listing its
// markers. False, with the refusal, when one does not parse or no COD came.
bool ReadMainHeader(KByteReader &in, J2kWork &work, const uint8_t *codestream, J2kHeader &main,
                    uint64_t &highBytes) {
    work.MainMarkers.push_back({0xFF4F, 0, 2});
    work.MainMarkers.push_back({kJ2kSiz, 2, J2kMainHeaderStart(codestream) - 2});
    if (!J2kReadHeaderSegments(in, codestream, kJ2kSot, main, work, highBytes, &work.MainMarkers)) {
        work.Refusal = "main " + work.Refusal;
        return false;
    }
    if (main.SawCod) return true;
    work.Refusal = "main header without a coding style";
    return false;
}

// Checks that the tile-part at `start` comes in the order OpenJPEG takes its
// tile's parts, and notes it taken.
bool TakePart(TileParts &tiles, J2kWork &work, const TilePartStart &sot, size_t start) {
    const uint16_t index = sot.Tile;
    const unsigned count = sot.Parts == 0 ? 0u : sot.Parts + tiles.CountedFromOne;
    const uint16_t declared = tiles.Declared[index];
    if (sot.Part != tiles.NextPart[index] || (declared != 0 && sot.Part >= declared) ||
        (count != 0 && sot.Part >= count))
        return RefuseWith(work, "tile-part at byte %zu is part %u of tile %u, which has %u before it and %u declared",
                          start, unsigned(sot.Part), unsigned(index), unsigned(tiles.NextPart[index]),
                          std::max(count, unsigned(declared)));
    ++tiles.NextPart[index];
    if (count != 0) tiles.Declared[index] = uint16_t(count);
    if (!tiles.Present[index]) {
        tiles.Present[index] = 1;
        ++work.TilesPresent;
    }
    return true;
}

// Reads the header of a tile-part of tile `index` (after its SOT) up to its
// SOD: the styles it leaves the tile with are kept when `bodies` (the main
// header's at first).
bool ReadPartHeader(KByteReader &in, TileParts &tiles, J2kWork &work, const std::vector<J2kStyle> &mainStyles,
                    uint16_t index, const uint8_t *codestream, size_t length, bool bodies) {
    if (J2kEmptyTilePartHeader(codestream, length, in.Position())) return in.Skip(2);
    std::vector<J2kStyle> &own = tiles.Styles[index];
    if (bodies && own.empty()) own = mainStyles;
    J2kWork headerWork;
    J2kHeader tile(0);
    tile.Components = mainStyles.size();
    tile.Styles = std::move(own);
    tile.Quant.resize(tile.Styles.size());
    const bool read = J2kReadHeaderSegments(in, codestream, kJ2kSod, tile, headerWork, tiles.HighBytes[index]);
    own = std::move(tile.Styles);
    if (!read) {
        work.HighThroughput = headerWork.HighThroughput;
        return RefuseWith(work, "tile-part header of tile %u: %s", unsigned(index), headerWork.Refusal.c_str());
    }
    if (tile.SawPacked) tiles.Quiet[index] = 0;
    work.CodedBytes += headerWork.CodedBytes;
    if (tile.SawStyle) tiles.OwnStyle[index] = 1;
    return true;
}

// Where the body of the tile-part at `start` of length `partLength` ends,
// its header read up to `bodyFrom`. A tile-part of length 0 is the last:
// OpenJPEG takes its body to 2 bytes before the end of the codestream, where
// it assumes the EOC whatever those bytes hold, and gives up when they are
// not there. A length that ends before the SOD does fails: OpenJPEG fails
// header segments that run past it, and where it ends within the SOD looks
// for the next tile-part right after the SOD.
bool FindBodyEnd(J2kWork &work, size_t start, uint32_t partLength, size_t bodyFrom, size_t length, size_t &end) {
    if (partLength == 0) {
        if (length - bodyFrom < 2)
            return RefuseWith(work, "tile-part of length 0 at byte %zu has no end of codestream", start);
        end = length - 2;
        return true;
    }
    end = start + partLength;
    if (end < bodyFrom) return RefuseWith(work, "tile-part at byte %zu has a header longer than its length", start);
    end = std::min(end, length);
    return true;
}

// Counts a body's bytes that can start a packet that is not empty into its
// tile's, which stays quiet only while its bodies hold blank packets alone,
// in fewer layers than the index at which the library includes every
// code-block unread (a blank packet then includes them all).
void ScanBody(TileParts &tiles, uint16_t index, const std::vector<J2kStyle> &mainStyles, const uint8_t *codestream,
              size_t from, size_t to) {
    const std::vector<J2kStyle> &styles = tiles.Styles[index].empty() ? mainStyles : tiles.Styles[index];
    bool all0x80 = true;
    tiles.HighBytes[index] += HighBytes(codestream, from, to, all0x80);
    if (!all0x80 && (styles[0].Markers == 0 || !BlankPackets(codestream, from, to, styles[0].Markers)))
        tiles.Quiet[index] = 0;
    for (const J2kStyle &style : styles)
        if (style.Layers > kJ2kTagUnknown) tiles.Quiet[index] = 0;
}

// Whether the tile-part just read completes the last tile. When the first
// tile to have all its declared parts is complete, OpenJPEG looks ahead once
// for parts counted from 1 (PartsCountedFromOne).
bool CompletesLast(TileParts &tiles, const TilePartStart &sot, const uint8_t *codestream, size_t length,
                   size_t end) {
    const uint16_t index = sot.Tile;
    if (tiles.Declared[index] == 0 || sot.Part + 1u != tiles.Declared[index]) return false;
    if (!tiles.LookedAhead) {
        tiles.LookedAhead = true;
        if (PartsCountedFromOne(codestream, length, end, index)) {
            tiles.CountedFromOne = 1;
            for (uint16_t &d : tiles.Declared)
                if (d != 0) ++d;
        }
    }
    return sot.Part + 1u == tiles.Declared[index] && ++tiles.Complete == tiles.Declared.size();
}

// Reads the tile-parts from the one whose SOT marker `in` has just read, up
// to the end of the data, a marker other than SOT after a tile-part, or the
// part that completes the last tile.
bool ReadTileParts(KByteReader &in, TileParts &tiles, J2kWork &work, const J2kSize &size,
                   const std::vector<J2kStyle> &mainStyles, const uint8_t *codestream, size_t length, bool bodies) {
    for (size_t start = in.Position() - 2;;) {
        TilePartStart sot;
        if (!ReadTilePartStart(in, sot) || sot.Tile >= size.TileCount)
            return RefuseWith(work, "tile-part header at byte %zu broken", start);
        if (!TakePart(tiles, work, sot, start)) return false;
        const size_t header = in.Position();
        if (!ReadPartHeader(in, tiles, work, mainStyles, sot.Tile, codestream, length, bodies)) return false;
        size_t end = 0;
        if (!FindBodyEnd(work, start, sot.Length, in.Position(), length, end)) return false;
        work.CodedBytes += end - in.Position();
        if (bodies) ScanBody(tiles, sot.Tile, mainStyles, codestream, in.Position(), end);
        work.TileParts.push_back({sot.Tile, header, in.Position(), end, false});
        if (CompletesLast(tiles, sot, codestream, length, end)) return true;
        uint16_t marker = 0;
        if (!in.Seek(end) || !in.ReadU16BE(marker) || marker != kJ2kSot) return true;
        start = end;
    }
}

// Adds every tile's counts to `work`: a tile with styles of its own counts
// the most of those and the main header's. A tile's packets that are not
// empty are at most the bytes that can start one (packet headers packed in
// the main header may serve any tile), each visiting at most its largest
// precinct.
void SumTiles(J2kWork &work, TileParts &tiles, const J2kSize &size, bool packedForAll, uint64_t mainHighBytes) {
    TileGrid single(1, 1);
    for (size_t t = 0; t < tiles.Counts.size(); ++t) {
        if (tiles.OwnStyle[t]) {
            TileCounts own = CountStyles(tiles.Styles[t]);
            CountCells(&own, single, size, tiles.Styles[t], t % size.TilesAcross, t / size.TilesAcross);
            KeepMost(tiles.Counts[t], own);
        }
        const TileCounts &tile = tiles.Counts[t];
        work.CodeBlocks += tile.CodeBlocks;
        work.Precincts += tile.Precincts;
        work.TileCodeBlocks = std::max(work.TileCodeBlocks, tile.CodeBlocks);
        work.TileBandPrecincts = std::max(work.TileBandPrecincts, tile.BandPrecincts);
        work.Packets += tile.Packets;
        const uint64_t starts = tiles.Quiet[t] ? 0 : tiles.HighBytes[t] + (packedForAll ? mainHighBytes : 0);
        const bool fewStarts = tile.LargestPrecinct != 0 && starts < tile.PacketCodeBlocks / tile.LargestPrecinct;
        work.PacketCodeBlocks += fewStarts ? starts * tile.LargestPrecinct : tile.PacketCodeBlocks;
        if (work.CodeBlockWidth == 0 || uint64_t(tile.CodeBlockWidth) * tile.CodeBlockHeight <
                                            uint64_t(work.CodeBlockWidth) * work.CodeBlockHeight) {
            work.CodeBlockWidth = tile.CodeBlockWidth;
            work.CodeBlockHeight = tile.CodeBlockHeight;
        }
        work.Layers = std::max(work.Layers, tile.Layers);
    }
}

}  // namespace

bool J2kCountWork(J2kWork &work, const J2kSize &size, const uint8_t *codestream, size_t length, bool bodies) {
    work = J2kWork();
    if (size.TileCount > kJ2kMaxTiles) return false;
    KByteReader in(codestream, length);
    if (!in.Seek(J2kMainHeaderStart(codestream))) return false;
    J2kHeader main(size.ComponentCount);
    uint64_t mainHighBytes = 0;
    if (!ReadMainHeader(in, work, codestream, main, mainHighBytes)) return false;
    // Packet headers packed in the main header may serve any tile: no tile's
    // packets are read as empty ones then.
    TileParts tiles(size.TileCount);
    if (main.SawPpm) tiles.Quiet.assign(size.TileCount, 0);
    // Every tile costs at least what the main header's styles make it. A
    // read of the headers only checks the tile-part headers and counts none
    // of it.
    if (bodies) CountTiles(tiles.Counts, size, main.Styles);
    if (!ReadTileParts(in, tiles, work, size, main.Styles, codestream, length, bodies)) return false;
    SumTiles(work, tiles, size, main.SawPpm, mainHighBytes);
    if (bodies)
        for (J2kWork::TilePart &part : work.TileParts) {
            part.Quiet = tiles.Quiet[part.Tile] != 0;
            if (part.Quiet && part.BodyTo > part.BodyFrom) work.QuietBodies.emplace_back(part.BodyFrom, part.BodyTo);
        }
    return true;
}

}  // namespace Vantor::Internal

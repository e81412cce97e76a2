// What the headers of a JPEG 2000 codestream say about coding, as the header
// walk (KJp2Boxes.cpp) reads it and the packet-header walk (KJ2kPackets.cpp)
// uses it: coding styles, quantization, regions of interest, progression
// changes and packed packet headers of the main header or one tile.
#ifndef K_CODECS_J2K_CODESTREAM_HPP
#define K_CODECS_J2K_CODESTREAM_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "KJp2Boxes.hpp"
#include "internal/KByteCursor.hpp"

namespace Vantor::Internal {

constexpr uint16_t kJ2kSot = 0xFF90, kJ2kSod = 0xFF93, kJ2kEoc = 0xFFD9, kJ2kCod = 0xFF52, kJ2kCoc = 0xFF53,
                   kJ2kQcd = 0xFF5C, kJ2kQcc = 0xFF5D, kJ2kRgn = 0xFF5E, kJ2kPoc = 0xFF5F, kJ2kPpm = 0xFF60,
                   kJ2kPpt = 0xFF61, kJ2kSiz = 0xFF51, kJ2kCap = 0xFF50, kJ2kTlm = 0xFF55, kJ2kPlm = 0xFF57,
                   kJ2kPlt = 0xFF58, kJ2kCpf = 0xFF59, kJ2kCrg = 0xFF63, kJ2kCom = 0xFF64, kJ2kMct = 0xFF74,
                   kJ2kMcc = 0xFF75, kJ2kMco = 0xFF77, kJ2kCbd = 0xFF78, kJ2kSop = 0xFF91;

// Code-block style bits.
constexpr uint8_t kJ2kBypass = 0x01, kJ2kTerminateEachPass = 0x04, kJ2kHighThroughput = 0x40;

// The coding style of one tile-component: decomposition levels, code-block
// size and precinct sizes per resolution (all as powers of two), code-block
// style, and the tile's layers, progression order and markers.
struct J2kStyle {
    uint8_t Levels = 0;
    uint8_t CodeBlockX = 6, CodeBlockY = 6;
    uint8_t PrecinctX[33], PrecinctY[33];
    uint8_t BlockStyle = 0;
    uint8_t Order = 0;  // 0 LRCP, 1 RLCP, 2 RPCL, 3 PCRL, 4 CPRL; above: none
    uint16_t Layers = 1;
    uint8_t Markers = 0;  // the tile's Scod bits: 2 packets may start with SOP, 4 headers end with EPH
};

// The quantization of one tile-component (QCD, QCC) and its region of
// interest shift (RGN): a band's magnitude bit-planes are its exponent plus
// the guard bits minus 1, plus the shift.
constexpr int kJ2kMaxBands = 97;  // 3 x 32 levels + 1
struct J2kQuant {
    uint8_t Guard = 0;
    bool Derived = false;  // one exponent, the others derived from it
    uint8_t Count = 0;     // exponents given
    uint8_t Exponents[kJ2kMaxBands] = {};
    uint8_t RoiShift = 0;
};

// One progression of a POC segment: resolutions [ResolutionFrom,
// ResolutionTo), components [ComponentFrom, ComponentTo), layers up to
// LayerTo, in Order.
struct J2kProgression {
    uint8_t ResolutionFrom = 0, ResolutionTo = 0;
    uint16_t ComponentFrom = 0, ComponentTo = 0, LayerTo = 0;
    uint8_t Order = 0;
};

// A PPM or PPT segment: its index (Zppm, Zppt) and its bytes after the index.
struct J2kPacked {
    uint8_t Index = 0;
    size_t From = 0, To = 0;
};

// The coding of the main header or of one tile as far as its headers have
// been read: per component styles and quantization, progression changes and
// packed packet headers in the order they came. A header whose Styles and
// Quant are left empty has its segments checked but keeps no styles or
// quantization.
struct J2kHeader {
    size_t Components = 0;
    std::vector<J2kStyle> Styles;
    std::vector<J2kQuant> Quant;
    std::vector<J2kProgression> Progressions;
    std::vector<J2kPacked> Packed;
    bool SawCod = false;     // a COD came
    bool SawStyle = false;   // a COD or COC came
    bool SawPacked = false;  // a PPM or PPT came
    bool SawPpm = false;     // a PPM came
    explicit J2kHeader(size_t components = 0) : Components(components), Styles(components), Quant(components) {}
};

// The area of tile `index` on the reference grid: [X0, X1) x [Y0, Y1), the
// tile's cell of the grid within the image area.
struct J2kTileArea {
    uint64_t X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
};
inline J2kTileArea J2kAreaOfTile(const J2kSize &size, uint64_t index) {
    const uint64_t p = index % size.TilesAcross, q = index / size.TilesAcross;
    J2kTileArea area;
    area.X0 = std::max<uint64_t>(size.TileX0 + p * size.TileWidth, size.X0);
    area.Y0 = std::max<uint64_t>(size.TileY0 + q * size.TileHeight, size.Y0);
    area.X1 = std::min<uint64_t>(size.TileX0 + (p + 1) * size.TileWidth, size.X1);
    area.Y1 = std::min<uint64_t>(size.TileY0 + (q + 1) * size.TileHeight, size.Y1);
    return area;
}

// Division rounding up: by a power of two (an arithmetic shift, so that
// negative values round up too) and by any positive divisor.
inline int64_t J2kCeilDivPow2(int64_t value, unsigned shift) {
    return (value + (int64_t(1) << shift) - 1) >> shift;
}
inline int64_t J2kCeilDivision(int64_t value, int64_t divisor) { return (value + divisor - 1) / divisor; }

// An area [X0, X1) x [Y0, Y1) on a component's grid or one of its bands'.
struct J2kArea {
    int64_t X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
};

// The area of component `c` of tile `index` on the component's own grid.
inline J2kArea J2kComponentArea(const J2kSize &size, uint64_t index, size_t c) {
    const J2kTileArea tile = J2kAreaOfTile(size, index);
    const int64_t dx = size.SamplingX[c], dy = size.SamplingY[c];
    return {J2kCeilDivision(int64_t(tile.X0), dx), J2kCeilDivision(int64_t(tile.Y0), dy),
            J2kCeilDivision(int64_t(tile.X1), dx), J2kCeilDivision(int64_t(tile.Y1), dy)};
}

// The area of band `b` (0 to 2: the detail bands but of the lowest
// resolution, whose one band is the resolution) of resolution `r`, `level`
// levels below the full one, of a component area. The lowest resolution's
// band with r = 0 is also the area of any resolution `level` levels down.
inline J2kArea J2kBandArea(const J2kArea &c, unsigned r, unsigned level, unsigned b) {
    if (r == 0)
        return {J2kCeilDivPow2(c.X0, level), J2kCeilDivPow2(c.Y0, level), J2kCeilDivPow2(c.X1, level),
                J2kCeilDivPow2(c.Y1, level)};
    // The three detail bands of a level: offset by half a step on one axis
    // or both.
    const int64_t ox = int64_t((b + 1) & 1) << level, oy = int64_t((b + 1) >> 1) << level;
    return {J2kCeilDivPow2(c.X0 - ox, level + 1), J2kCeilDivPow2(c.Y0 - oy, level + 1),
            J2kCeilDivPow2(c.X1 - ox, level + 1), J2kCeilDivPow2(c.Y1 - oy, level + 1)};
}

// Cells of a grid of 2^shift that a span [from, to) touches (the shift of
// `from` rounds down, negative values too).
inline uint64_t J2kCells(int64_t from, int64_t to, unsigned shift) {
    return from >= to ? 0 : uint64_t(J2kCeilDivPow2(to, shift) - (from >> shift));
}

// How resolution `r` of a style splits its bands, as powers of two: a
// precinct's share of each band on the band's grid (the lowest resolution's
// band is the resolution itself, the other resolutions' bands are half its
// size, and so is a precinct's share of each), and the code-blocks within
// it, the style's size bounded by that share (code-blocks never cross a
// precinct). The header walk refuses a precinct exponent of 0 above the
// lowest resolution, as the library does; it would count as 0 here.
struct J2kBandCells {
    unsigned CellX = 0, CellY = 0, BlockX = 0, BlockY = 0;
};
inline J2kBandCells J2kCellsOfResolution(const J2kStyle &style, unsigned r) {
    const unsigned halve = r == 0 ? 0 : 1;
    J2kBandCells cells;
    cells.CellX = style.PrecinctX[r] - std::min<unsigned>(style.PrecinctX[r], halve);
    cells.CellY = style.PrecinctY[r] - std::min<unsigned>(style.PrecinctY[r], halve);
    cells.BlockX = std::min<unsigned>(style.CodeBlockX, cells.CellX);
    cells.BlockY = std::min<unsigned>(style.CodeBlockY, cells.CellY);
    return cells;
}

// Reads the marker segments of one header up to `stop` (the first SOT of the
// main header, the SOD of a tile-part header) into `header`, counting packed
// packet headers into work.CodedBytes and their bytes that can start a packet
// into `highBytes`, and each segment's marker into `markers` when given.
// Segments are taken as the codestream library takes them: those it reads
// are read, those it only skips (comments, lengths, component transforms and
// the like) are skipped by their length, and a marker unknown to it is passed
// over in the main header by scanning two bytes at a time for the next marker
// it knows (so a segment hidden in an unknown one's length is read). False,
// with what could not be followed in work.Refusal, when a segment is cut
// short or broken, out of place or unknown in a tile-part header (where the
// library fails), or declares code-blocks of the high-throughput style (work.
// HighThroughput), which the reader does not read.
bool J2kReadHeaderSegments(KByteReader &in, const uint8_t *codestream, uint16_t stop, J2kHeader &header,
                           J2kWork &work, uint64_t &highBytes, std::vector<J2kWork::Marker> *markers = nullptr);

// Whether the tile-part header starting at `at` (at most `length`) holds no
// segment: its SOD comes at once.
inline bool J2kEmptyTilePartHeader(const uint8_t *codestream, size_t length, size_t at) {
    return length - at >= 2 && codestream[at] == 0xFF && codestream[at + 1] == 0x93;
}

// Where the main header's marker segments start: after SOC and SIZ, whose
// length J2kReadSize has checked.
size_t J2kMainHeaderStart(const uint8_t *codestream);

}  // namespace Vantor::Internal

#endif

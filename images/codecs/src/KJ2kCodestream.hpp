// What the headers of a JPEG 2000 codestream say about coding, as the header
// walk (KJ2kCodestream.cpp) reads it and the packet-header walk (KJ2kPackets.cpp)
// uses it: coding styles, quantization, regions of interest, progression
// changes and packed packet headers of the main header or one tile.
#ifndef K_CODECS_J2K_CODESTREAM_HPP
#define K_CODECS_J2K_CODESTREAM_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "internal/KByteCursor.hpp"

namespace Vantor::Internal {

// The image and tile grid that a codestream's size marker segment (SIZ, right
// after the start-of-codestream marker) declares, read with the bounded cursor
// before the codestream library sees the data.
struct J2kSize {
    uint32_t Width = 0;   // Xsiz - XOsiz
    uint32_t Height = 0;  // Ysiz - YOsiz
    uint32_t TileWidth = 0;
    uint32_t TileHeight = 0;
    uint64_t TileCount = 0;  // tiles across times tiles down
    uint16_t ComponentCount = 0;
    // The reference grid: image area from (X0, Y0) to (X1, Y1), tiles from
    // (TileX0, TileY0) on, and each component's sampling.
    uint32_t X0 = 0, Y0 = 0, X1 = 0, Y1 = 0, TileX0 = 0, TileY0 = 0;
    uint64_t TilesAcross = 0;
    std::vector<uint8_t> SamplingX, SamplingY;
    std::vector<uint8_t> Precision;  // bits of each component's samples
};

// Reads SOC and SIZ at the start of a codestream. False when they are
// missing, cut short, or describe no image (an empty area, a tile size of 0,
// a tile grid that does not start at or before the image, a component count
// outside 1 to 16384 or a segment length that does not match it).
bool J2kReadSize(J2kSize &size, const uint8_t *codestream, size_t length);

// What decoding a codestream costs before a sample is decoded, counted from
// its main and tile-part headers: the codestream library allocates every
// code-block and precinct of every tile, and visits every packet (one per
// layer and precinct), whatever data follows. Coded bytes are those that
// carry packets: tile-part bodies and packed packet headers, not comments,
// other marker segments or bytes after the last tile-part.
struct J2kWork {
    uint64_t CodedBytes = 0;
    uint64_t CodeBlocks = 0;
    uint64_t Precincts = 0;
    uint64_t Packets = 0;
    // Every packet that is not empty makes the library visit every code-block
    // of its precinct (the inclusion tag tree, or the inclusion bit of one
    // already included), however few bits the packet holds. At most every
    // packet is: the code-blocks of a tile's packets are its code-blocks
    // times its layers. An empty packet's header is a byte below 0x80, so a
    // tile's packets that are not empty are at most the bytes of 0x80 and
    // above that its tile-parts carry (bodies and packed packet headers):
    // a tile visits at most that many of its largest precincts.
    uint64_t PacketCodeBlocks = 0;
    // The most code-blocks and precincts counted in every band of one tile
    // (the library keeps records for each band's precincts, one tile's at a
    // time).
    uint64_t TileCodeBlocks = 0;
    uint64_t TileBandPrecincts = 0;
    uint64_t TilesPresent = 0;     // distinct tiles the walk found a tile-part of
    // The tile-part bodies, as offsets [first, second) in the codestream in
    // order, of tiles whose packets are all the byte 0x80 (with SOP and EPH
    // markers where the tile's style has them): each says it is not empty
    // and includes no code-block (OpenJPEG's encoder writes blank code-blocks
    // so), which costs the library a visit of every code-block of its
    // precinct. Their bytes 0x80 read as 0x00, empty packets, they decode to
    // the same samples without the visits (the library skips the packet
    // numbers of SOP markers unread), and they count none.
    std::vector<std::pair<size_t, size_t>> QuietBodies;
    uint32_t CodeBlockWidth = 0;   // the smallest code-block in use, after
    uint32_t CodeBlockHeight = 0;  // precincts have bounded it
    uint32_t Layers = 0;           // the most layers of any tile
    // The tile-parts the walk read, in order: their tile, where their header
    // starts (after SOT) and their body [BodyFrom, BodyTo); Quiet when their
    // tile's packets are read as empty ones (QuietBodies).
    struct TilePart {
        uint32_t Tile = 0;
        size_t Header = 0, BodyFrom = 0, BodyTo = 0;
        bool Quiet = false;
    };
    std::vector<TilePart> TileParts;
    // The main header's markers as the codestream library indexes them, in
    // order: SOC and SIZ first, then every marker segment up to the first
    // SOT. Position is where the marker's two bytes start in the codestream,
    // Length the segment's length plus 2 (the marker included; 2 for SOC).
    struct Marker {
        uint16_t Id = 0;
        size_t Position = 0;
        size_t Length = 0;
    };
    std::vector<Marker> MainMarkers;
    // Why the walk stopped short, when it did: the structure it could not
    // follow as the codestream library reads it, and whether that is a coding
    // style of high-throughput code-blocks.
    std::string Refusal;
    bool HighThroughput = false;
};

// The most tiles a codestream can hold: tile-parts number their tile 0 to
// 65,534, so no writer can make a tile beyond.
constexpr uint64_t kJ2kMaxTiles = 65535;

// Walks the headers of a whole codestream whose size segment J2kReadSize has
// read: coding styles of the main header, then every tile-part (a tile costs
// the most of the main header's styles and the styles its tile-part headers
// leave it with, counted once after the walk). False, with work.Refusal
// saying what, for a main header whose coding style is missing, a header
// segment the walk cannot follow as the codestream library reads it
// (J2kReadHeaderSegments) or a tile-part that starts with SOT but does not
// parse; the walk ends without refusing at the end of the data or at a marker
// after a tile-part that is neither SOT nor anything the library reads on
// from (it stops decoding there too). Every tile counts at least with the
// main header's styles, whether its tile-parts are there or not. Also false
// for more than kJ2kMaxTiles tiles, which the caller refuses before.
// `bodies`: whether tile-part bodies are scanned for what their packets may
// visit (PacketCodeBlocks, QuietBodies); a read of the headers only needs not.
bool J2kCountWork(J2kWork &work, const J2kSize &size, const uint8_t *codestream, size_t length, bool bodies = true);

// What tier-1 decoding of a codestream costs, read from its packet headers
// (in tile-part bodies, PPM or PPT) before the codestream library decodes:
// the library runs every coding pass a packet header declares for a
// code-block over all of its samples, up to what the code-block's bit-planes
// allow, and keeps a record for every codeword segment the passes are split
// into. A tile whose packet headers this walk does not follow counts the
// most its quantization allows instead: every sample of every band through
// all the passes of its bit-planes, and a segment for every 3 bits of its
// coded data. Those tiles are the ones (code-blocks of the high-throughput
// style, which the header walk refuses before, aside) of a position-driven
// progression over components whose sampling is
// not a power of two, or whose precinct steps on the reference grid pass 31
// bits; of PPT segments that repeat an index; and, with headers packed in
// the main header (PPM), every tile when its PPM segments repeat an index or
// a length runs past them, or when tiles' tile-parts interleave, and else
// every tile after the first that is counted so or whose packets the walk
// stops at (where the next tile's headers start is not known).
struct J2kPasses {
    uint64_t SamplePasses = 0;  // samples x coding passes over all code-blocks
    uint64_t Segments = 0;      // codeword segments over all code-blocks
    // Nodes the library visits decoding missing bit-planes: for every
    // code-block at its first inclusion, its tree's path (leaf to root) once
    // for every threshold from 0 to the missing bit-planes + 1 (in a tile
    // counted from its quantization, 1,000 times: the most the library makes).
    uint64_t MissingTreeSteps = 0;
    // The first code-block whose passes over all layers exceed what its
    // bit-planes allow (3 x bit-planes - 2), or whose missing bit-planes
    // exceed its bit-planes: its size, passes, bit-planes (0 when the
    // quantization gives none) and missing bit-planes (0 when its passes
    // are over; else the missing bit-planes read so far, one over).
    bool OverBitPlanes = false;
    uint32_t BlockWidth = 0, BlockHeight = 0;
    uint64_t BlockPasses = 0;
    int BitPlanes = 0;
    uint32_t MissingBitPlanes = 0;
    uint64_t BoundedTiles = 0;  // tiles counted from their quantization
};

// Walks the packet headers of every tile that J2kCountWork found (whose
// counts the caller has checked, so that the walk's memory and time are
// bounded by them) and counts the passes and segments they declare. Stops at
// the first code-block over its bit-planes. Stops a tile at the first packet
// the library cannot read (a segment length of more than 32 bits), its
// packets before counted, and goes on with the tiles after it: the library
// decodes a tile once its last tile-part has come, so it may decode them
// before it fails at that one. False for a main header that does not parse
// (J2kCountWork has refused it before).
bool J2kCountPasses(J2kPasses &passes, const J2kSize &size, const J2kWork &work, const uint8_t *codestream,
                    size_t length);

constexpr uint16_t kJ2kSot = 0xFF90, kJ2kSod = 0xFF93, kJ2kEoc = 0xFFD9, kJ2kCod = 0xFF52, kJ2kCoc = 0xFF53,
                   kJ2kQcd = 0xFF5C, kJ2kQcc = 0xFF5D, kJ2kRgn = 0xFF5E, kJ2kPoc = 0xFF5F, kJ2kPpm = 0xFF60,
                   kJ2kPpt = 0xFF61, kJ2kSiz = 0xFF51, kJ2kCap = 0xFF50, kJ2kTlm = 0xFF55, kJ2kPlm = 0xFF57,
                   kJ2kPlt = 0xFF58, kJ2kCpf = 0xFF59, kJ2kCrg = 0xFF63, kJ2kCom = 0xFF64, kJ2kMct = 0xFF74,
                   kJ2kMcc = 0xFF75, kJ2kMco = 0xFF77, kJ2kCbd = 0xFF78, kJ2kSop = 0xFF91;

// The value the library gives every tag-tree node before a bit tells it:
// a node whose lower bound reaches it reads no more bits, so from the layer
// of that index on every code-block not yet included is included unread.
constexpr int32_t kJ2kTagUnknown = 999;

// Code-block style bits.
constexpr uint8_t kJ2kBypass = 0x01, kJ2kTerminateEachPass = 0x04, kJ2kHighThroughput = 0x40,
                  kJ2kMixedStyle = 0x80;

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
// short or broken (every value and length of a coding style, quantization or
// region segment that the library refuses: a wavelet or component transform
// above 1, unknown Scod bits, the mixed code-block style 0x80, bytes left
// over), out of place or unknown in a tile-part header (where the library
// fails), or declares code-blocks of the high-throughput style (work.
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

// The packet-header walk before OpenJPEG decodes (J2kCountPasses): every
// tile's packets in their progression order, each header read as the
// codestream library reads it (its bit reader, tag trees for inclusion and
// missing bit-planes, the pass-count codeword, the length-indicator increment
// and the segment lengths, SOP and EPH markers), from the tile-part bodies or
// the packed headers of PPM or PPT segments. Only the header bits are read:
// a packet's data is skipped by its lengths.
#include <algorithm>
#include <tuple>

#include "KJ2kCodestream.hpp"

namespace Vantor::Internal {

namespace {

// The library decodes a code-block of at most 30 bit-planes (with its region
// shift): at most 88 passes whatever its header says.
constexpr int kMaxDecodedBitPlanes = 30;
// The walks of a missing bit-plane tree the library makes at most for one
// code-block: thresholds 0 to its cap of 999.
constexpr uint64_t kMissingTreeWalks = 1000;

bool PowerOfTwo(uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

// ---- packet header bits -------------------------------------------------------

// Packet header bits as the library's bit reader takes them: a byte at a time
// when its bits run out, 7 bits of a byte after 0xFF, zeros past the end.
class HeaderBits {
public:
    HeaderBits(const uint8_t *data, size_t size) : start_(data), at_(data), end_(data + size) {}
    uint32_t Bit() {
        if (count_ == 0) NextByte();
        --count_;
        return (buffer_ >> count_) & 1;
    }
    // The next `bits` bits (1 to 32), the first the highest: those left of
    // the byte under way, then of the bytes after it.
    uint32_t Read(unsigned bits) {
        uint32_t value = 0;
        while (bits > 0) {
            if (count_ == 0) NextByte();
            const unsigned take = std::min(bits, count_);
            count_ -= take;
            bits -= take;
            value = uint32_t(uint64_t(value) << take) | ((buffer_ >> count_) & ((1u << take) - 1));
        }
        return value;
    }
    // Ends the header: after a 0xFF the byte it stuffs is taken too. Returns
    // the bytes taken.
    size_t Align() {
        if ((buffer_ & 0xFF) == 0xFF) NextByte();
        count_ = 0;
        return size_t(at_ - start_);
    }

private:
    void NextByte() {
        buffer_ = (buffer_ << 8) & 0xFFFF;
        count_ = buffer_ == 0xFF00 ? 7 : 8;
        if (at_ < end_) buffer_ |= *at_++;
    }
    const uint8_t *start_, *at_, *end_;
    uint32_t buffer_ = 0;  // the last two bytes taken, the latest lowest
    unsigned count_ = 0;   // its bits not read yet
};

// The number of passes: 0 -> 1, 10 -> 2, 11xx -> 3 to 5, 1111 and 5 bits ->
// 6 to 36, 1111 11111 and 7 bits -> 37 to 164.
uint32_t PassCount(HeaderBits &bits) {
    if (!bits.Bit()) return 1;
    if (!bits.Bit()) return 2;
    uint32_t n = bits.Read(2);
    if (n != 3) return 3 + n;
    n = bits.Read(5);
    if (n != 31) return 6 + n;
    return 37 + bits.Read(7);
}

// The length indicator's increment: ones up to a zero.
uint64_t LengthIncrement(HeaderBits &bits) {
    uint64_t n = 0;
    while (bits.Bit()) ++n;
    return n;
}

// ---- tag trees -------------------------------------------------------------------

// A node of a tag tree: its value, 999 until a bit tells it (the library
// starts every node so), the lower bound the bits so far give, and the node
// above it (none for the root).
constexpr uint32_t kNoParent = ~uint32_t(0);
struct TagNode {
    int32_t Value = kJ2kTagUnknown, Low = 0;
    uint32_t Parent = kNoParent;
};

// A tag tree over Across x Down leaves: its nodes level by level from the
// leaves, from node First of the tile's nodes.
struct TagTree {
    size_t First = 0, Nodes = 0;
    uint32_t Across = 0, Down = 0;
    unsigned Depth = 0;  // nodes on a path from a leaf to the root
};

// The shape of a w x h tree whose nodes start at `first`.
TagTree ShapeTree(uint32_t w, uint32_t h, size_t first) {
    TagTree tree;
    tree.First = first, tree.Across = w, tree.Down = h;
    for (uint64_t lw = w, lh = h;; lw = (lw + 1) / 2, lh = (lh + 1) / 2) {
        tree.Nodes += lw * lh;
        ++tree.Depth;
        if (lw * lh <= 1) break;
    }
    return tree;
}

// Links each node of `tree` but its root to the node above it: node (x, y)
// of a level to node (x / 2, y / 2) of the level above.
void LinkTree(std::vector<TagNode> &nodes, const TagTree &tree) {
    size_t level = tree.First;
    for (uint64_t lw = tree.Across, lh = tree.Down; lw * lh > 1;) {
        const uint64_t above = level + lw * lh, aboveWidth = (lw + 1) / 2;
        for (uint64_t y = 0; y < lh; ++y)
            for (uint64_t x = 0; x < lw; ++x) nodes[level + y * lw + x].Parent = uint32_t(above + y / 2 * aboveWidth + x / 2);
        level = above;
        lw = aboveWidth;
        lh = (lh + 1) / 2;
    }
}

// Whether leaf `leaf` (of the tile's nodes) has a value below `threshold`,
// reading the bits that tell as the library's tag-tree decoder does: from
// the root down, each node's lower bound raised to that of the node above,
// then by a 0 bit at a time while it is below both the threshold and the
// node's value, a 1 bit setting the value there. A node whose bound reaches
// 999 reads no more and counts as below any threshold above 999.
bool DecodeTag(TagNode *nodes, size_t leaf, int32_t threshold, HeaderBits &bits) {
    TagNode *path[40];
    unsigned depth = 0;
    TagNode *node = &nodes[leaf];
    while (node->Parent != kNoParent) {
        path[depth++] = node;
        node = &nodes[node->Parent];
    }
    int32_t low = 0;
    for (;;) {
        low = std::max(low, node->Low);
        while (low < threshold && low < node->Value) {
            if (bits.Bit()) node->Value = low;
            else ++low;
        }
        node->Low = low;
        if (depth == 0) break;
        node = path[--depth];
    }
    return node->Value < threshold;
}

// ---- a tile's precincts and code-blocks ---------------------------------------------

// What the walk keeps of a code-block across the layers.
struct Block {
    uint32_t Passes = 0;
    uint32_t Segments = 0;  // 0: not included yet
    uint32_t Leaf = 0;      // its inclusion tree's leaf, of the tile's nodes
    uint8_t LengthBits = 3;  // at most 32 once read
    uint8_t SegmentPasses = 0, SegmentMost = 0;
    uint8_t Band = 0;      // of its precinct's bands, from 0
    uint16_t Samples = 0;  // set at its first inclusion
};

// The code-blocks of one band of one precinct: the precinct's share of the
// band cut into code-blocks on the band's grid, with its two tag trees.
struct PrecinctBand {
    J2kArea Share;
    uint32_t FirstBlock = 0;
    uint32_t Across = 0, Down = 0;
    // Its inclusion tree; the missing bit-plane tree has the same shape, its
    // nodes right after the inclusion tree's.
    TagTree Inclusion;
    size_t MissingLeaf(uint32_t n) const { return Inclusion.First + Inclusion.Nodes + n; }
};

// The length of the `i`th code-block of 2^shift that cuts span [from, to).
int64_t BlockSide(int64_t from, int64_t to, unsigned shift, uint32_t i) {
    const int64_t first = (from >> shift) << shift;
    return std::min(first + ((int64_t(i) + 1) << shift), to) - std::max(first + (int64_t(i) << shift), from);
}

struct Resolution {
    uint32_t PrecinctsAcross = 0, PrecinctsDown = 0;
    int64_t PrecinctX0 = 0, PrecinctY0 = 0;  // the precinct grid's origin / 2^pdx, 2^pdy
    unsigned PrecinctExpX = 0, PrecinctExpY = 0;
    unsigned Level = 0;
    uint8_t Bands = 1;
    uint32_t FirstPrecinct = 0;  // over the tile
    uint32_t FirstBand = 0;      // of its precincts' bands over the tile, Bands a precinct
    // A precinct's share of each band, on the band's grid: cells of 2^CellX x
    // 2^CellY from (CellX0, CellY0), in code-blocks of 2^BlockX x 2^BlockY.
    int64_t CellX0 = 0, CellY0 = 0;
    unsigned CellX = 0, CellY = 0, BlockX = 0, BlockY = 0;
    J2kArea BandAreas[3];
    int BitPlanes[3] = {0, 0, 0};
    int64_t PassesAllowed[3] = {0, 0, 0};
};

struct Component {
    std::vector<Resolution> Resolutions;
    uint64_t Dx = 1, Dy = 1;
};

// One tile's geometry and the state of its code-blocks: the bands of every
// precinct, 1 or 3 each, in the order of the components, resolutions and
// precincts, and one past them where the code-blocks end; the code-blocks of
// each band in turn, so a precinct's run from its first band's to the next
// precinct's; the nodes of their tag trees.
struct Tile {
    int64_t X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
    std::vector<Component> Components;
    std::vector<PrecinctBand> Bands;
    std::vector<Block> Blocks;
    std::vector<TagNode> Nodes;
    uint64_t Precincts = 0, PrecinctBands = 0;
};

// The magnitude bit-planes of band `band` (0 the lowest resolution's, then
// three a resolution) under `q`: its exponent plus the guard bits minus 1,
// plus the region shift. Bands the segment gives no exponent for count the
// most an exponent can be.
int BandBitPlanes(const J2kQuant &q, unsigned band) {
    int exponent = 31;
    if (q.Derived) {
        const int derived = int(q.Exponents[0]) - int(band == 0 ? 0 : (band - 1) / 3);
        exponent = derived > 0 ? derived : 0;
    } else if (band < q.Count) {
        exponent = q.Exponents[band];
    }
    return exponent + q.Guard - 1 + q.RoiShift;
}

// The passes a code-block of `bitPlanes` can take: 3 x bit-planes - 2.
int64_t MostPasses(int bitPlanes) { return bitPlanes > 0 ? 3 * int64_t(bitPlanes) - 2 : 0; }

// Sets what the tiles coded by `header` share: their components'
// resolutions, bands, precinct and code-block sizes and bit-planes.
void StyleTile(Tile &tile, const J2kSize &size, const J2kHeader &header) {
    tile.Components.resize(header.Styles.size());
    for (size_t c = 0; c < header.Styles.size(); ++c) {
        const J2kStyle &style = header.Styles[c];
        const J2kQuant &quant = header.Quant[c];
        Component &component = tile.Components[c];
        component.Dx = size.SamplingX[c];
        component.Dy = size.SamplingY[c];
        component.Resolutions.resize(size_t(style.Levels) + 1);
        for (unsigned r = 0; r <= style.Levels; ++r) {
            Resolution &res = component.Resolutions[r];
            res.Level = style.Levels - r;
            res.PrecinctExpX = style.PrecinctX[r];
            res.PrecinctExpY = style.PrecinctY[r];
            res.Bands = r == 0 ? 1 : 3;
            // Precincts on the band's grid, code-blocks within them.
            const J2kBandCells cells = J2kCellsOfResolution(style, r);
            res.CellX = cells.CellX, res.CellY = cells.CellY, res.BlockX = cells.BlockX, res.BlockY = cells.BlockY;
            for (unsigned b = 0; b < res.Bands; ++b) {
                res.BitPlanes[b] = BandBitPlanes(quant, r == 0 ? 0 : 3 * r - 2 + b);
                res.PassesAllowed[b] = MostPasses(res.BitPlanes[b]);
            }
        }
    }
}

// Places the resolutions, precincts and bands of a tile styled by StyleTile
// at tile `index`, as the codestream library splits it.
void PlaceTile(Tile &tile, const J2kSize &size, uint64_t index) {
    const J2kTileArea whole = J2kAreaOfTile(size, index);
    tile.X0 = int64_t(whole.X0), tile.Y0 = int64_t(whole.Y0), tile.X1 = int64_t(whole.X1), tile.Y1 = int64_t(whole.Y1);
    tile.Precincts = 0;
    tile.PrecinctBands = 0;
    for (size_t c = 0; c < tile.Components.size(); ++c) {
        const J2kArea area = J2kComponentArea(size, index, c);
        unsigned r = 0;
        for (Resolution &res : tile.Components[c].Resolutions) {
            const J2kArea resolution = J2kBandArea(area, 0, res.Level, 0);
            const unsigned pdx = res.PrecinctExpX, pdy = res.PrecinctExpY;
            res.PrecinctX0 = resolution.X0 >> pdx;
            res.PrecinctY0 = resolution.Y0 >> pdy;
            res.PrecinctsAcross = uint32_t(J2kCells(resolution.X0, resolution.X1, pdx));
            res.PrecinctsDown = uint32_t(J2kCells(resolution.Y0, resolution.Y1, pdy));
            res.CellX0 = r == 0 ? res.PrecinctX0 << pdx : J2kCeilDivPow2(res.PrecinctX0 << pdx, 1);
            res.CellY0 = r == 0 ? res.PrecinctY0 << pdy : J2kCeilDivPow2(res.PrecinctY0 << pdy, 1);
            const uint64_t precincts = uint64_t(res.PrecinctsAcross) * res.PrecinctsDown;
            res.FirstPrecinct = uint32_t(tile.Precincts);
            res.FirstBand = uint32_t(tile.PrecinctBands);
            tile.Precincts += precincts;
            tile.PrecinctBands += precincts * res.Bands;
            for (unsigned b = 0; b < res.Bands; ++b) res.BandAreas[b] = J2kBandArea(area, r, res.Level, b);
            ++r;
        }
    }
}

// Sets `band` as band `b` of `res` of the precinct whose cell on the band's
// grid is `cell`: its share of the band, its code-blocks from `blocks` on and
// its two tag trees from node `nodes` on, both counts moved past them.
void PlaceBand(PrecinctBand &band, const Resolution &res, unsigned b, const J2kArea &cell, size_t &blocks,
               size_t &nodes) {
    const J2kArea &area = res.BandAreas[b];
    J2kArea &share = band.Share;
    share = {std::max(cell.X0, area.X0), std::max(cell.Y0, area.Y0), std::min(cell.X1, area.X1),
             std::min(cell.Y1, area.Y1)};
    band.FirstBlock = uint32_t(blocks);
    // An empty band has no code-blocks (its share is empty too), nor has a
    // precinct outside it.
    const bool empty = share.X0 >= share.X1 || share.Y0 >= share.Y1;
    band.Across = empty ? 0 : uint32_t(J2kCells(share.X0, share.X1, res.BlockX));
    band.Down = empty ? 0 : uint32_t(J2kCells(share.Y0, share.Y1, res.BlockY));
    band.Inclusion = ShapeTree(band.Across, band.Down, nodes);
    blocks += size_t(band.Across) * band.Down;
    nodes += 2 * band.Inclusion.Nodes;
}

// Places the bands of every precinct of a tile placed by PlaceTile, with
// their shares and the numbers of their code-blocks and tag-tree nodes;
// false when those pass 32 bits.
bool PlaceBands(Tile &tile, size_t &blocks, size_t &nodes) {
    tile.Bands.resize(tile.PrecinctBands + 1);
    PrecinctBand *band = tile.Bands.data();
    blocks = 0, nodes = 0;
    for (const Component &component : tile.Components)
        for (const Resolution &res : component.Resolutions)
            for (uint32_t y = 0; y < res.PrecinctsDown; ++y) {
                J2kArea cell;
                cell.Y0 = res.CellY0 + (int64_t(y) << res.CellY);
                cell.Y1 = cell.Y0 + (int64_t(1) << res.CellY);
                for (uint32_t x = 0; x < res.PrecinctsAcross; ++x) {
                    cell.X0 = res.CellX0 + (int64_t(x) << res.CellX);
                    cell.X1 = cell.X0 + (int64_t(1) << res.CellX);
                    for (unsigned b = 0; b < res.Bands; ++b) PlaceBand(*band++, res, b, cell, blocks, nodes);
                }
            }
    band->FirstBlock = uint32_t(blocks);
    return blocks < UINT32_MAX && nodes < UINT32_MAX;
}

// Sets the code-blocks of band `b` of a precinct, `band`, and links its tag
// trees.
void LinkBand(Tile &tile, const PrecinctBand &band, unsigned b) {
    for (uint32_t n = 0; n < band.Across * band.Down; ++n) {
        Block &block = tile.Blocks[band.FirstBlock + n];
        block.Band = uint8_t(b);
        block.Leaf = uint32_t(band.Inclusion.First + n);
    }
    LinkTree(tile.Nodes, band.Inclusion);
    TagTree missing = band.Inclusion;
    missing.First += band.Inclusion.Nodes;
    LinkTree(tile.Nodes, missing);
}

// Places every precinct of a tile placed by PlaceTile, as the library does
// before it reads the tile's packets: its bands, then its code-blocks and
// tag trees. False when their numbers pass 32 bits.
bool PlacePrecincts(Tile &tile) {
    size_t blocks = 0, nodes = 0;
    if (!PlaceBands(tile, blocks, nodes)) return false;
    tile.Blocks.assign(blocks, Block());
    tile.Nodes.assign(nodes, TagNode());
    const PrecinctBand *band = tile.Bands.data();
    for (const Component &component : tile.Components)
        for (const Resolution &res : component.Resolutions)
            for (uint64_t k = 0; k < uint64_t(res.PrecinctsAcross) * res.PrecinctsDown; ++k)
                for (unsigned b = 0; b < res.Bands; ++b) LinkBand(tile, *band++, b);
    return true;
}

// The bands of precinct `k` of `res`.
const PrecinctBand *PrecinctOf(const Tile &tile, const Resolution &res, uint32_t k) {
    return &tile.Bands[res.FirstBand + size_t(k) * res.Bands];
}

// ---- packets ----------------------------------------------------------------------

// The bytes a packet header stream or a tile's data is read from.
struct Stream {
    const uint8_t *Data = nullptr;
    size_t Size = 0, At = 0;
};

// Records code-block `n` of `band`, of `bitPlanes`, with `blockPasses`, as
// the first code-block over them.
J2kPasses &Over(J2kPasses &passes, const Resolution &res, const PrecinctBand &band, uint32_t n, uint32_t blockPasses,
                int bitPlanes) {
    const uint32_t i = n % band.Across, j = n / band.Across;
    passes.OverBitPlanes = true;
    passes.BlockWidth = uint16_t(BlockSide(band.Share.X0, band.Share.X1, res.BlockX, i));
    passes.BlockHeight = uint16_t(BlockSide(band.Share.Y0, band.Share.Y1, res.BlockY, j));
    passes.BlockPasses = blockPasses;
    passes.BitPlanes = std::max(bitPlanes, 0);
    return passes;
}

// What reading a code-block's part of a packet header tells.
enum class BlockRead { Next, Over, Unreadable };

// Reads the missing bit-planes of code-block `n` of `band` at its first
// inclusion and sets the code-block's samples. Over when it misses more
// bit-planes than its band has (the walk stops there). The library raises
// the threshold from 0 until the tree says the value is below it, walking
// the tree's path each time (the steps count); the bits it reads are those
// of one decode at the last threshold, which leaves the nodes as they
// leave them (a node's bits come after all those of the nodes above it, and
// stop at its value), so the walk decodes once, at the threshold past the
// most it allows.
BlockRead ReadMissingBitPlanes(Tile &tile, const Resolution &res, const PrecinctBand &band, uint32_t n, Block &block,
                               HeaderBits &bits, J2kPasses &passes) {
    const int most = std::max(res.BitPlanes[block.Band], 0);
    if (!DecodeTag(tile.Nodes.data(), band.MissingLeaf(n), most + 1, bits)) {
        Over(passes, res, band, n, block.Passes, most).MissingBitPlanes = uint32_t(most + 1);
        return BlockRead::Over;
    }
    const int32_t missing = tile.Nodes[band.MissingLeaf(n)].Value;
    passes.MissingTreeSteps += uint64_t(missing + 2) * band.Inclusion.Depth;
    const uint32_t i = n % band.Across, j = n / band.Across;
    block.Samples = uint16_t(BlockSide(band.Share.X0, band.Share.X1, res.BlockX, i) *
                             BlockSide(band.Share.Y0, band.Share.Y1, res.BlockY, j));
    return BlockRead::Next;
}

// Starts a codeword segment of a code-block in code-block style `blockStyle`:
// one for all passes, one a pass when each pass is terminated, and in bypass
// 10 passes, then 2 and 1 in turn.
void StartSegment(Block &block, uint8_t blockStyle, bool first, J2kPasses &passes) {
    const uint8_t before = block.SegmentMost;
    block.SegmentMost = (blockStyle & kJ2kTerminateEachPass) ? 1
                        : (blockStyle & kJ2kBypass)          ? (first ? 10 : before == 1 || before == 10 ? 2 : 1)
                                                             : 109;
    block.SegmentPasses = 0;
    ++block.Segments;
    ++passes.Segments;
}

// Reads what a packet header says of code-block `n` of `band` once it is
// included: at its first inclusion its missing bit-planes, then its passes,
// length-indicator increment and segment lengths, adding its data's length
// to `dataLength`. Over when the walk stops at it (more missing bit-planes
// than its band has); Unreadable when the library would stop (a segment
// length of more than 32 bits).
BlockRead ReadIncludedBlock(Tile &tile, uint8_t blockStyle, const Resolution &res, const PrecinctBand &band,
                            uint32_t n, Block &block, HeaderBits &bits, uint64_t &dataLength, J2kPasses &passes) {
    const bool first = block.Segments == 0;
    if (first && ReadMissingBitPlanes(tile, res, band, n, block, bits, passes) == BlockRead::Over)
        return BlockRead::Over;
    uint32_t count = PassCount(bits);
    const uint64_t lengthBits = block.LengthBits + LengthIncrement(bits);
    if (first) StartSegment(block, blockStyle, true, passes);
    else if (block.SegmentPasses == block.SegmentMost) StartSegment(block, blockStyle, false, passes);
    block.Passes += count;
    passes.SamplePasses += uint64_t(block.Samples) * count;
    while (count > 0) {
        const uint32_t taken = std::min<uint32_t>(block.SegmentMost - block.SegmentPasses, count);
        unsigned log = 0;
        while (taken >> (log + 1)) ++log;
        if (lengthBits + log > 32) return BlockRead::Unreadable;
        dataLength += bits.Read(unsigned(lengthBits) + log);
        block.SegmentPasses = uint8_t(block.SegmentPasses + taken);
        count -= taken;
        if (count > 0) StartSegment(block, blockStyle, false, passes);
    }
    block.LengthBits = uint8_t(lengthBits);
    if (int64_t(block.Passes) > res.PassesAllowed[block.Band] && !passes.OverBitPlanes)
        Over(passes, res, band, n, block.Passes, res.BitPlanes[block.Band]);
    return BlockRead::Next;
}

// Reads the header of a packet that is not empty after its first bit: for
// each code-block of its precinct, band after band, whether it is included
// (one bit once it has been, else its inclusion tree at the layer's
// threshold), and what it brings when it is.
BlockRead ReadPacketHeader(Tile &tile, const J2kStyle &style, const Resolution &res, const PrecinctBand *bands,
                           unsigned layer, HeaderBits &bits, uint64_t &dataLength, J2kPasses &passes) {
    const int32_t threshold = int32_t(layer) + 1;
    TagNode *const nodes = tile.Nodes.data();
    Block *const blocks = tile.Blocks.data();
    Block *const end = blocks + bands[res.Bands].FirstBlock;
    for (Block *block = blocks + bands[0].FirstBlock; block != end; ++block) {
        const bool included =
            block->Segments != 0 ? bits.Bit() != 0 : DecodeTag(nodes, block->Leaf, threshold, bits);
        if (!included) continue;
        const PrecinctBand &band = bands[block->Band];
        const uint32_t n = uint32_t(block - blocks) - band.FirstBlock;
        const BlockRead read = ReadIncludedBlock(tile, style.BlockStyle, res, band, n, *block, bits, dataLength, passes);
        if (read != BlockRead::Next) return read;
    }
    return BlockRead::Next;
}

// Takes the EPH marker that may end a packet header (`eph`: the tile's
// headers may end with one).
void SkipHeaderEnd(bool eph, Stream &headers) {
    if (eph && headers.Size - headers.At >= 2 && headers.Data[headers.At] == 0xFF &&
        headers.Data[headers.At + 1] == 0x92)
        headers.At += 2;
}

// Reads one packet: its header from `headers` (the code-blocks it includes,
// their passes and segments) and past its data in `data` (the same stream
// unless the headers are packed). False where the walk stops: at a packet
// the library cannot read (a segment length of more than 32 bits), or at a
// code-block over its bit-planes.
bool ReadPacket(Tile &tile, const J2kStyle &style, bool eph, const Resolution &res, uint32_t precinct,
                unsigned layer, Stream &headers, Stream &data, J2kPasses &passes) {
    // Past the end the library reads zeros: an empty packet of no bytes.
    if (headers.At == headers.Size) return true;
    HeaderBits bits(headers.Data + headers.At, headers.Size - headers.At);
    uint64_t dataLength = 0;
    if (bits.Bit()) {
        const PrecinctBand *bands = PrecinctOf(tile, res, precinct);
        if (ReadPacketHeader(tile, style, res, bands, layer, bits, dataLength, passes) != BlockRead::Next ||
            passes.OverBitPlanes)
            return false;
    }
    headers.At += bits.Align();
    SkipHeaderEnd(eph, headers);
    data.At += size_t(std::min<uint64_t>(dataLength, data.Size - data.At));
    return true;
}

// A packet to read: layer, resolution, component and precinct (within its
// resolution).
struct PacketAt {
    uint32_t Layer, Component, Precinct;
    const Resolution *Res;
};

// A precinct of a progression and, in a position-driven order, where the
// order puts it.
struct PrecinctAt {
    uint64_t Key[4];
    const Resolution *Res;
    uint32_t R, C, K;
};

// The precincts of progression `p` below resolution `resolutionTo` into
// `entries`, by resolution, component and precinct: the order of the
// layer-driven progressions (layer-resolution and resolution-layer).
void ListByResolution(const Tile &tile, const J2kProgression &p, uint32_t resolutionTo,
                      std::vector<PrecinctAt> &entries) {
    entries.clear();
    for (uint32_t r = p.ResolutionFrom; r < resolutionTo; ++r)
        for (uint32_t c = p.ComponentFrom; c < p.ComponentTo; ++c) {
            if (r >= tile.Components[c].Resolutions.size()) continue;
            const Resolution &res = tile.Components[c].Resolutions[r];
            const uint32_t precincts = res.PrecinctsAcross * res.PrecinctsDown;
            for (uint32_t k = 0; k < precincts; ++k) entries.push_back({{}, &res, r, c, k});
        }
}

// The same in a position-driven order (2 RPCL, 3 PCRL, 4 CPRL): a precinct
// comes at the first position of the reference grid its top-left corner (or
// the tile's) maps to.
void ListByPosition(const Tile &tile, const J2kProgression &p, uint32_t resolutionTo,
                    std::vector<PrecinctAt> &entries) {
    entries.clear();
    for (uint32_t c = p.ComponentFrom; c < p.ComponentTo; ++c) {
        const Component &component = tile.Components[c];
        for (uint32_t r = p.ResolutionFrom; r < resolutionTo && r < component.Resolutions.size(); ++r) {
            const Resolution &res = component.Resolutions[r];
            for (uint32_t k = 0; k < res.PrecinctsAcross * res.PrecinctsDown; ++k) {
                const int64_t px = (res.PrecinctX0 + k % res.PrecinctsAcross) << (res.PrecinctExpX + res.Level);
                const int64_t py = (res.PrecinctY0 + k / res.PrecinctsAcross) << (res.PrecinctExpY + res.Level);
                const uint64_t y = uint64_t(std::max<int64_t>(py * int64_t(component.Dy), tile.Y0));
                const uint64_t x = uint64_t(std::max<int64_t>(px * int64_t(component.Dx), tile.X0));
                // Resolution, position, component (RPCL); position,
                // component, resolution (PCRL); component, position,
                // resolution (CPRL).
                PrecinctAt e = {{r, y, x, c}, &res, r, c, k};
                if (p.Order == 3) e.Key[0] = y, e.Key[1] = x, e.Key[2] = c, e.Key[3] = r;
                else if (p.Order == 4) e.Key[0] = c, e.Key[3] = r;
                entries.push_back(e);
            }
        }
    }
    std::sort(entries.begin(), entries.end(), [](const PrecinctAt &a, const PrecinctAt &b) {
        return std::tie(a.Key[0], a.Key[1], a.Key[2], a.Key[3]) < std::tie(b.Key[0], b.Key[1], b.Key[2], b.Key[3]);
    });
}

// The packets of one progression in the library's order, each once over all
// progressions (`done`, by the tile's precinct and layer; none when the tile
// has one progression, which visits each once), until `visit` returns false.
// None for a progression order of none of the five, whose packets the
// library skips. `entries` is room for the precincts.
template <typename Visit>
void EachPacket(const Tile &tile, const J2kProgression &p, uint32_t layers, std::vector<uint8_t> *done,
                std::vector<PrecinctAt> &entries, Visit &&visit) {
    const uint32_t layerTo = std::min<uint32_t>(p.LayerTo, layers);
    uint32_t resolutions = 0;
    for (const Component &c : tile.Components)
        resolutions = std::max<uint32_t>(resolutions, uint32_t(c.Resolutions.size()));
    const uint32_t resolutionTo = std::min<uint32_t>(p.ResolutionTo, resolutions);
    auto once = [&](uint32_t l, const PrecinctAt &e) {
        if (done) {
            uint8_t &seen = (*done)[size_t(e.Res->FirstPrecinct + e.K) * layers + l];
            if (seen) return true;
            seen = 1;
        }
        return visit(PacketAt{l, e.C, e.K, e.Res});
    };
    if (p.Order <= 1) {
        // Over again for each layer: all resolutions' precincts
        // (layer-resolution), or each resolution's (resolution-layer).
        ListByResolution(tile, p, resolutionTo, entries);
        for (size_t first = 0; first < entries.size();) {
            size_t end = entries.size();
            if (p.Order == 1)
                for (end = first + 1; end < entries.size() && entries[end].R == entries[first].R;) ++end;
            for (uint32_t l = 0; l < layerTo; ++l)
                for (size_t e = first; e < end; ++e)
                    if (!once(l, entries[e])) return;
            first = end;
        }
        return;
    }
    if (p.Order > 4) return;
    ListByPosition(tile, p, resolutionTo, entries);
    for (const PrecinctAt &e : entries)
        for (uint32_t l = 0; l < layerTo; ++l)
            if (!once(l, e)) return;
}

// Whether the library's position-driven orders visit every precinct of the
// tile where the sort above puts it: samplings and precinct steps powers of
// two that fit 31 bits.
bool PositionsFollow(const Tile &tile) {
    for (const Component &c : tile.Components) {
        if (!PowerOfTwo(c.Dx) || !PowerOfTwo(c.Dy)) return false;
        for (const Resolution &r : c.Resolutions)
            if (r.PrecinctExpX + r.Level + 8 > 31 || r.PrecinctExpY + r.Level + 8 > 31) return false;
    }
    return true;
}

// Reads the packets of a placed tile coded by `header` in the order of
// `progressions`, their headers from `headers` and their data from `data`
// (the same stream unless the headers are packed), `done` and `entries`
// room for the orders. True when a packet stopped the walk: one the library
// cannot read, or a code-block over its bit-planes.
bool ReadTilePackets(Tile &tile, const J2kHeader &header, const std::vector<J2kProgression> &progressions,
                     Stream &data, Stream &headers, std::vector<uint8_t> &done, std::vector<PrecinctAt> &entries,
                     J2kPasses &passes) {
    const J2kStyle &style0 = header.Styles[0];
    const bool several = progressions.size() > 1;
    if (several) done.assign(size_t(tile.Precincts) * style0.Layers, 0);
    const bool sop = style0.Markers & 2, eph = style0.Markers & 4;
    bool stopped = false;
    for (const J2kProgression &p : progressions) {
        EachPacket(tile, p, style0.Layers, several ? &done : nullptr, entries, [&](const PacketAt &at) {
            // An SOP marker segment may come before the packet in the data.
            if (sop && data.Size - data.At >= 6 && data.Data[data.At] == 0xFF && data.Data[data.At + 1] == 0x91)
                data.At += 6;
            stopped = !ReadPacket(tile, header.Styles[at.Component], eph, *at.Res, at.Precinct, at.Layer, headers,
                                  data, passes);
            return !stopped;
        });
        if (stopped) break;
    }
    return stopped;
}

// Counts tile `index` from its quantization alone: every sample of every
// band through the passes its bit-planes allow, a segment for every 3 bits
// of the bytes its packet headers may be read from (its coded bytes, and
// for the first such tile the main header's packed headers no tile has
// read: a segment's length takes at least 3 header bits), and every
// code-block's missing bit-plane tree walked as often as the library can:
// its header bits are not read, and a tree driven to the library's cap
// costs every code-block under it that many walks without a bit of its own.
void BoundTile(J2kPasses &passes, const J2kSize &size, uint64_t index, const J2kHeader &header, uint64_t bytes) {
    for (size_t c = 0; c < header.Styles.size(); ++c) {
        const J2kStyle &style = header.Styles[c];
        const J2kArea area = J2kComponentArea(size, index, c);
        for (unsigned r = 0; r <= style.Levels; ++r) {
            // Code-blocks as the precincts cut them.
            const J2kBandCells cells = J2kCellsOfResolution(style, r);
            for (unsigned b = 0; b < (r == 0 ? 1u : 3u); ++b) {
                const J2kArea band = J2kBandArea(area, r, style.Levels - r, b);
                const int planes = std::min(BandBitPlanes(header.Quant[c], r == 0 ? 0 : 3 * r - 2 + b),
                                            kMaxDecodedBitPlanes);
                if (band.X1 <= band.X0 || band.Y1 <= band.Y0) continue;
                passes.SamplePasses +=
                    uint64_t(band.X1 - band.X0) * uint64_t(band.Y1 - band.Y0) * uint64_t(MostPasses(planes));
                const uint64_t across = J2kCells(band.X0, band.X1, cells.BlockX);
                const uint64_t down = J2kCells(band.Y0, band.Y1, cells.BlockY);
                const unsigned depth = ShapeTree(uint32_t(std::min<uint64_t>(across, UINT32_MAX)),
                                                 uint32_t(std::min<uint64_t>(down, UINT32_MAX)), 0)
                                           .Depth;
                passes.MissingTreeSteps += across * down * depth * kMissingTreeWalks;
            }
        }
    }
    passes.Segments += bytes * 8 / 3 + 1;
    ++passes.BoundedTiles;
}

// PPM segments in index order, their Nppm length fields taken out: one
// stream of packet headers that the tiles read in turn. False when two share
// an index or a length runs past the last (the library refuses both).
bool MergePacked(std::vector<J2kPacked> packed, const uint8_t *codestream, bool lengths,
                 std::vector<uint8_t> &merged) {
    std::stable_sort(packed.begin(), packed.end(),
                     [](const J2kPacked &a, const J2kPacked &b) { return a.Index < b.Index; });
    for (size_t i = 1; i < packed.size(); ++i)
        if (packed[i].Index == packed[i - 1].Index) return false;
    uint64_t remaining = 0;  // of the chunk under way
    for (const J2kPacked &segment : packed) {
        size_t at = segment.From;
        while (at < segment.To) {
            if (lengths && remaining == 0) {
                if (segment.To - at < 4) return false;
                remaining = uint64_t(codestream[at]) << 24 | uint64_t(codestream[at + 1]) << 16 |
                            uint64_t(codestream[at + 2]) << 8 | codestream[at + 3];
                at += 4;
                continue;
            }
            const size_t take = lengths ? size_t(std::min<uint64_t>(remaining, segment.To - at)) : segment.To - at;
            merged.insert(merged.end(), codestream + at, codestream + at + take);
            at += take;
            remaining -= lengths ? take : 0;
        }
    }
    return remaining == 0;
}

// ---- the tiles --------------------------------------------------------------------

constexpr size_t kNoPart = ~size_t(0);

// The tiles in the order their first tile-part comes, each tile's parts
// chained in order, and whether some tile's parts interleave with another's.
struct TileOrder {
    std::vector<uint32_t> Tiles;
    std::vector<size_t> FirstPart;  // of each of Tiles
    std::vector<size_t> NextPart;   // of each tile-part: its tile's next, or kNoPart
    bool Interleaved = false;
};

TileOrder OrderTiles(const J2kWork &work, const J2kSize &size) {
    TileOrder order;
    order.NextPart.assign(work.TileParts.size(), kNoPart);
    std::vector<int64_t> slot(size.TileCount, -1);
    std::vector<size_t> lastPart;
    for (size_t i = 0; i < work.TileParts.size(); ++i) {
        const uint32_t t = work.TileParts[i].Tile;
        if (slot[t] < 0) {
            slot[t] = int64_t(order.Tiles.size());
            order.Tiles.push_back(t);
            order.FirstPart.push_back(i);
            lastPart.push_back(i);
            continue;
        }
        size_t &last = lastPart[size_t(slot[t])];
        if (last != i - 1) order.Interleaved = true;
        order.NextPart[last] = i;
        last = i;
    }
    return order;
}

// The packet headers packed in the main header (PPM) for all tiles, which
// the tiles read in turn: readable while their segments are (MergePacked),
// no tile's parts interleave with another's, and every tile before was walked
// to its end (else where the next tile's headers start is not known).
struct MainPacked {
    bool Present = false, Readable = true;
    std::vector<uint8_t> Bytes;
    Stream Headers;
    // The bytes no walked tile has read: the first tile counted from its
    // quantization takes them all, as the library may read them all for it.
    uint64_t Unread = 0;
};

MainPacked ReadMainPacked(const J2kHeader &main, const TileOrder &order, const uint8_t *codestream) {
    MainPacked ppm;
    ppm.Present = !main.Packed.empty();
    if (!ppm.Present) return ppm;
    ppm.Readable = MergePacked(main.Packed, codestream, true, ppm.Bytes) && !order.Interleaved;
    ppm.Headers = {ppm.Bytes.data(), ppm.Bytes.size(), 0};
    for (const J2kPacked &packed : main.Packed) ppm.Unread += packed.To - packed.From;
    return ppm;
}

// One tile's coding and data as its tile-parts give them: the main header's
// coding unless a tile-part header holds segments, its bodies one after
// another (copied together when it has more than one), its packed headers
// of PPT segments, and its coded bytes (bodies and PPT segments).
struct TileData {
    J2kHeader Own;
    bool OwnCoding = false;
    std::vector<uint8_t> Bodies, Ppt;
    Stream Data;
    uint64_t Bytes = 0;
    bool PptReadable = true;
};

// Reads the tile-parts of the tile whose first part is `firstPart`. False
// for a tile-part header that does not parse (the header walk read it
// before).
bool ReadTileParts(TileData &tile, const J2kHeader &main, const J2kWork &work, const TileOrder &order,
                   size_t firstPart, const uint8_t *codestream, size_t length) {
    tile.OwnCoding = false;
    tile.Bodies.clear();
    tile.Bytes = 0;
    const bool oneAlone = order.NextPart[firstPart] == kNoPart;
    for (size_t part = firstPart; part != kNoPart; part = order.NextPart[part]) {
        const J2kWork::TilePart &tp = work.TileParts[part];
        if (!J2kEmptyTilePartHeader(codestream, length, tp.Header)) {
            if (!tile.OwnCoding) tile.Own = main;
            tile.OwnCoding = true;
            KByteReader in(codestream, length);
            J2kWork ignored;
            uint64_t high = 0;
            if (!in.Seek(tp.Header) || !J2kReadHeaderSegments(in, codestream, kJ2kSod, tile.Own, ignored, high))
                return false;
        }
        tile.Bytes += tp.BodyTo - tp.BodyFrom;
        if (!oneAlone) tile.Bodies.insert(tile.Bodies.end(), codestream + tp.BodyFrom, codestream + tp.BodyTo);
    }
    const J2kWork::TilePart &first = work.TileParts[firstPart];
    tile.Data = oneAlone ? Stream{codestream + first.BodyFrom, size_t(tile.Bytes), 0}
                         : Stream{tile.Bodies.data(), tile.Bodies.size(), 0};
    const J2kHeader &header = tile.OwnCoding ? tile.Own : main;
    tile.Ppt.clear();
    tile.PptReadable = header.Packed.empty() || MergePacked(header.Packed, codestream, false, tile.Ppt);
    for (const J2kPacked &packed : header.Packed) tile.Bytes += packed.To - packed.From;
    return true;
}

// Places `tile` as tile `index` (styled by `header` first when `restyle`),
// all its precincts with their code-blocks, and tells whether the walk
// follows its packets in the order of `progressions`: the library's
// position-driven orders visit the precincts where the walk's sort puts them
// only when PositionsFollow, and the walk numbers the tile's precinct bands,
// code-blocks and tag-tree nodes in 32 bits.
bool ReadyTile(Tile &tile, const J2kSize &size, uint64_t index, const J2kHeader &header, bool restyle,
               const std::vector<J2kProgression> &progressions) {
    if (restyle) StyleTile(tile, size, header);
    PlaceTile(tile, size, index);
    if (tile.PrecinctBands >= UINT32_MAX) return false;
    for (const J2kProgression &p : progressions)
        if (p.Order >= 2 && p.Order <= 4 && !PositionsFollow(tile)) return false;
    return PlacePrecincts(tile);
}

// The state of the walk over the tiles, its vectors kept from tile to tile.
struct PacketWalk {
    PacketWalk(const J2kSize &size, const J2kWork &work, const uint8_t *codestream, size_t length,
               J2kPasses &passes)
        : Size(size), Work(work), Codestream(codestream), Length(length), Passes(passes),
          Main(size.ComponentCount) {}
    const J2kSize &Size;
    const J2kWork &Work;
    const uint8_t *Codestream;
    size_t Length;
    J2kPasses &Passes;
    J2kHeader Main;
    TileOrder Order;
    MainPacked Ppm;
    TileData Data;
    Tile Geometry;
    bool StyledByMain = false;  // Geometry is styled by the main header
    std::vector<J2kProgression> Whole = std::vector<J2kProgression>(1);
    std::vector<uint8_t> Done;
    std::vector<PrecinctAt> Entries;
};

// Counts the tile at `slot` of the walk's order: its packets read, or, when
// the walk cannot follow them, its quantization alone. False for a
// tile-part header that does not parse.
bool CountTilePasses(PacketWalk &walk, size_t slot) {
    const uint32_t index = walk.Order.Tiles[slot];
    if (!ReadTileParts(walk.Data, walk.Main, walk.Work, walk.Order, walk.Order.FirstPart[slot], walk.Codestream,
                       walk.Length))
        return false;
    const J2kHeader &header = walk.Data.OwnCoding ? walk.Data.Own : walk.Main;
    // The tile's progressions: those of its progression changes, or the
    // whole tile in its coding style's order.
    const J2kStyle &style0 = header.Styles[0];
    walk.Whole[0] = {0, 255, 0, uint16_t(header.Styles.size()), style0.Layers, style0.Order};
    const std::vector<J2kProgression> &progressions = header.Progressions.empty() ? walk.Whole : header.Progressions;
    const bool packedReadable = walk.Ppm.Present ? walk.Ppm.Readable : walk.Data.PptReadable;
    // Tiles coded by the main header share its styling.
    const bool restyle = walk.Data.OwnCoding || !walk.StyledByMain;
    walk.StyledByMain = packedReadable && !walk.Data.OwnCoding;
    if (!packedReadable || !ReadyTile(walk.Geometry, walk.Size, index, header, restyle, progressions)) {
        BoundTile(walk.Passes, walk.Size, index, header, walk.Data.Bytes + walk.Ppm.Unread);
        walk.Ppm.Unread = 0;
        walk.Ppm.Readable = false;
        return true;
    }
    Stream ppt{walk.Data.Ppt.data(), walk.Data.Ppt.size(), 0};
    Stream &headers = walk.Ppm.Present ? walk.Ppm.Headers : !header.Packed.empty() ? ppt : walk.Data.Data;
    const bool stopped = ReadTilePackets(walk.Geometry, header, progressions, walk.Data.Data, headers, walk.Done,
                                         walk.Entries, walk.Passes);
    if (walk.Ppm.Present) {
        walk.Ppm.Unread = walk.Ppm.Bytes.size() - std::min(walk.Ppm.Bytes.size(), walk.Ppm.Headers.At);
        // The main header's packed headers after the packet that stopped
        // are not read for the tiles after it.
        if (stopped) walk.Ppm.Readable = false;
    }
    return true;
}

}  // namespace

bool J2kCountPasses(J2kPasses &passes, const J2kSize &size, const J2kWork &work, const uint8_t *codestream,
                    size_t length) {
    passes = J2kPasses();
    PacketWalk walk(size, work, codestream, length, passes);
    KByteReader in(codestream, length);
    J2kWork ignored;
    uint64_t high = 0;
    if (!in.Seek(J2kMainHeaderStart(codestream)) ||
        !J2kReadHeaderSegments(in, codestream, kJ2kSot, walk.Main, ignored, high))
        return false;
    walk.Order = OrderTiles(work, size);
    walk.Ppm = ReadMainPacked(walk.Main, walk.Order, codestream);
    walk.Main.Packed.clear();
    // A packet the library cannot read fails its tile, but the library
    // decodes each tile once its last tile-part has come, so tiles that come
    // later here may be decoded before it: they count too.
    for (size_t slot = 0; slot < walk.Order.Tiles.size() && !passes.OverBitPlanes; ++slot) {
        if (work.TileParts[walk.Order.FirstPart[slot]].Quiet) continue;
        if (!CountTilePasses(walk, slot)) return false;
    }
    return true;
}

}  // namespace Vantor::Internal

// The packet-header walk before OpenJPEG decodes (J2kCountPasses): every
// tile's packets in their progression order, each header's bits taken as
// the codestream library takes them (tag trees for inclusion and missing
// bit-planes, the pass-count codeword, the length-indicator increment and the
// segment lengths, bit stuffing after 0xFF, SOP and EPH markers), from the
// tile-part bodies or the packed headers of PPM or PPT segments. Only the
// header bits are read: a packet's data is skipped by its lengths.
#include <algorithm>
#include <cstring>
#include <numeric>
#include <tuple>

#include "KJ2kCodestream.hpp"

namespace Vantor::Internal {

namespace {

constexpr uint32_t kUnopened = ~uint32_t(0);

// The library decodes a code-block of at most 30 bit-planes (with its region
// shift): at most 88 passes whatever its header says.
constexpr int kMaxDecodedBitPlanes = 30;
// The walks of a missing bit-plane tree the library makes at most for one
// code-block: thresholds 0 to its cap of 999.
constexpr uint64_t kMissingTreeWalks = 1000;

int64_t FloorDivPow2(int64_t value, unsigned shift) { return value >> shift; }
bool PowerOfTwo(uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

// Packet header bits as the library reads them: a byte after 0xFF gives its
// low 7 bits, and past the end come zeros. Bytes are taken into a window of
// up to 64 bits ahead of the reading, a few at a time; Align works out from
// the bits read which bytes the library has taken.
class HeaderBits {
public:
    HeaderBits(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    uint32_t Bit() {
        if (count_ == 0) Fill(1);
        const uint32_t bit = uint32_t(window_ >> 63);
        window_ <<= 1;
        --count_;
        return bit;
    }
    // The next `bits` bits (1 to 32), the first the highest, without taking
    // them.
    uint32_t Peek(unsigned bits) {
        if (count_ < bits) Fill(bits);
        return uint32_t(window_ >> (64 - bits));
    }
    // Takes `bits` bits that are in the window (Peek brings them in).
    void Skip(unsigned bits) {
        window_ <<= bits;
        count_ -= bits;
    }
    uint32_t Read(unsigned bits) {
        const uint32_t value = Peek(bits);
        Skip(bits);
        return value;
    }
    // Takes the bits equal to `bit` that come next, at most `most` of them,
    // and returns how many: the bit after them (when fewer) is the other.
    template <uint32_t bit>
    uint32_t Run(uint32_t most) {
        // Most runs end within the window: the window is zero past its bits,
        // so a run of zeros counted beyond them stops at `most` first.
        const uint64_t window = bit ? ~window_ : window_;
        const unsigned length = window == 0 ? 64u : unsigned(__builtin_clzll(window));
        if (length < count_ || most <= count_) {
            const unsigned take = length < most ? length : most;
            Skip(take);
            return take;
        }
        uint32_t run = 0;
        while (run < most) {
            if (count_ == 0) Fill(32);
            // The window is zero past its bits: a run of zeros is cut there.
            const uint64_t same = bit ? ~window_ : window_;
            const unsigned length = same == 0 ? 64u : unsigned(__builtin_clzll(same));
            const unsigned here = length < count_ ? length : count_;
            const unsigned take = here < most - run ? here : most - run;
            Skip(take);
            run += take;
            // Bits left in the window: the run stopped at `most` or at the
            // other bit.
            if (count_ != 0) break;
        }
        return run;
    }
    // The bytes the header took, with the stuffing byte after a final 0xFF:
    // the library takes a byte when it needs its first bit, so the bytes
    // brought in whose bits are all unread are not among them.
    size_t Align() {
        // The window holds at most 7 unread bytes whole: of 8 bits each
        // unless one of the last 8 brought in gave 7.
        uint64_t taken = loaded_ - ((sevens_ & 0xFF) == 0 ? count_ / 8 : 0);
        unsigned unread = (sevens_ & 0xFF) == 0 ? 0 : count_;
        for (uint32_t sevens = sevens_;; sevens >>= 1) {
            const unsigned bits = (sevens & 1) ? 7 : 8;
            if (taken == 0 || unread < bits) break;
            unread -= bits;
            --taken;
        }
        size_t bytes = size_t(std::min<uint64_t>(taken, size_));
        if (taken > 0 && taken <= size_ && data_[taken - 1] == 0xFF && bytes < size_) ++bytes;
        return bytes;
    }

private:
    // Brings bytes in until `bits` bits (at most 32) are there: four at
    // once where none of them is stuffed or stuffs the next, else one by one.
    void Fill(unsigned bits) {
        if (last_ != 0xFF && size_ >= 4 && loaded_ <= size_ - 4) {
            uint32_t four;
            std::memcpy(&four, data_ + loaded_, 4);
            four = __builtin_bswap32(four);
            const uint32_t inverse = ~four;  // a zero byte where four has 0xFF
            if (((inverse - 0x01010101u) & ~inverse & 0x80808080u) == 0) {
                window_ |= uint64_t(four) << (32 - count_);
                count_ += 32;
                sevens_ <<= 4;
                last_ = four & 0xFF;
                loaded_ += 4;
                return;
            }
        }
        while (count_ < bits) {
            const uint32_t byte = loaded_ < size_ ? data_[loaded_] : 0;
            const unsigned width = last_ == 0xFF ? 7 : 8;
            window_ |= uint64_t(byte & ((1u << width) - 1)) << (64 - count_ - width);
            count_ += width;
            sevens_ = sevens_ << 1 | (width == 7 ? 1 : 0);
            last_ = byte;
            ++loaded_;
        }
    }
    const uint8_t *data_;
    size_t size_;
    uint64_t window_ = 0;  // the bits brought in and not read, from the highest
    unsigned count_ = 0;
    uint64_t loaded_ = 0;  // bytes brought in, those past the end too
    uint32_t sevens_ = 0;  // of the last bytes brought in (the latest lowest): 1 for 7 bits
    uint32_t last_ = 0;    // the last byte brought in (0 past the end)
};

// The number of passes: 0 -> 1, 10 -> 2, 11xx -> 3 to 5, 1111 and 5 bits ->
// 6 to 36, 1111 11111 and 7 bits -> 37 to 164.
uint32_t PassCount(HeaderBits &bits) {
    const uint32_t code = bits.Peek(16);
    uint32_t length = 16, count = 37 + (code & 0x7F);
    if ((code & 0x8000) == 0) length = 1, count = 1;
    else if ((code & 0x4000) == 0) length = 2, count = 2;
    else if ((code & 0x3000) != 0x3000) length = 4, count = 3 + ((code >> 12) & 3);
    else if ((code & 0x0F80) != 0x0F80) length = 9, count = 6 + ((code >> 7) & 31);
    bits.Skip(length);
    return count;
}

// A tag tree over w x h leaves; nodes level by level, values unknown (999)
// until decoded.
struct TagNode {
    static constexpr int16_t kUnknown = 999;
    int16_t Value = kUnknown, Low = 0;
};

class TagTrees {
public:
    // The nodes of a w x h tree and those on a path from a leaf to its root.
    struct Shape {
        size_t Nodes = 0;
        unsigned Depth = 0;
    };
    static Shape ShapeOf(uint32_t w, uint32_t h) {
        Shape shape;
        for (uint64_t lw = w, lh = h;; lw = (lw + 1) / 2, lh = (lh + 1) / 2) {
            shape.Nodes += lw * lh;
            ++shape.Depth;
            if (lw * lh <= 1) break;
        }
        return shape;
    }
    // The nodes of all trees so far; Resize adds unknown ones after them.
    size_t Size() const { return nodes_.size(); }
    void Resize(size_t nodes) { nodes_.resize(nodes); }
    // Whether leaf (x, y) of the w x h tree at `first`, whose root is at
    // `root`, has a value below `threshold`, reading the bits that tell. A
    // root known to be at least the threshold tells it for every leaf
    // without a bit (the nodes' lower bounds pass down at the next decode as
    // they would now).
    bool Decode(HeaderBits &bits, size_t first, size_t root, uint32_t w, uint32_t h, uint32_t x, uint32_t y,
                int threshold) {
        if (nodes_[root].Low >= threshold) return false;
        size_t path[40];
        int depth = 0;
        size_t offset = first;
        for (uint64_t lw = w, lh = h;; lw = (lw + 1) / 2, lh = (lh + 1) / 2, x /= 2, y /= 2) {
            path[depth++] = offset + size_t(y) * lw + x;
            if (lw * lh <= 1) break;
            offset += lw * lh;
        }
        int low = 0, value = 0;
        while (depth > 0) value = Visit(bits, nodes_[path[--depth]], low, threshold);
        return value < threshold;
    }
    // Decode for a tree of one leaf.
    static bool DecodeLeaf(HeaderBits &bits, TagNode &leaf, int threshold) {
        if (leaf.Value == TagNode::kUnknown && leaf.Low == threshold - 1) {
            // Known to be at least one below the threshold (a code-block's
            // inclusion tested at every layer before): one bit, 0 for at
            // least the threshold, 1 for one below it.
            if (bits.Bit() == 0) {
                leaf.Low = int16_t(threshold);
                return false;
            }
            leaf.Value = leaf.Low;
            return true;
        }
        if (leaf.Low >= threshold) return false;
        int low = 0;
        return Visit(bits, leaf, low, threshold) < threshold;
    }
    // The value of leaf `leaf` (counted over the trees) as Decode last
    // reached it.
    int Value(size_t leaf) const { return nodes_[leaf].Value; }

    void Clear() { nodes_.clear(); }

private:
    // One node on the way down: its lower bound raised to the parent's, then
    // raised a bit at a time up to the threshold or its value, and a 1 bit
    // setting its value there. Returns its value.
    static int Visit(HeaderBits &bits, TagNode &node, int &low, int threshold) {
        if (low > node.Low) node.Low = static_cast<int16_t>(low);
        else low = node.Low;
        const int limit = std::min(threshold, int(node.Value));
        if (low < limit) {
            low += int(bits.Run<0>(uint32_t(limit - low)));
            if (low < limit) {
                bits.Skip(1);
                node.Value = static_cast<int16_t>(low);
            }
        }
        node.Low = static_cast<int16_t>(low);
        return node.Value;
    }
    std::vector<TagNode> nodes_;
};

// What the walk keeps of a code-block across the layers. The only code-block
// of its band holds its band's inclusion tree, of one node (its missing
// bit-plane tree is read once, at its first inclusion).
struct Block {
    uint32_t Passes = 0;
    uint32_t Segments = 0;  // 0: not included yet
    uint32_t LengthBits = 3;
    uint8_t SegmentPasses = 0, SegmentMost = 0;
    uint8_t Band = 0;      // of its precinct's bands, from 0
    bool Single = false;   // the only code-block of its band
    uint16_t Samples = 0;  // set at its first inclusion
    TagNode Inclusion;
};

// The code-blocks of one band of one precinct: the precinct's share of the
// band cut into code-blocks on the band's grid.
struct PrecinctBand {
    J2kArea Share;
    uint32_t FirstBlock = 0;
    uint32_t Across = 0, Down = 0;
    size_t Inclusion = 0, Missing = 0;  // tag trees of more than one node: their first nodes
    int BitPlanes = 0;                  // Mb with the region shift
    int64_t PassesAllowed = 0;          // by its bit-planes
    unsigned Depth = 0;                 // of its tag trees
};

// The length of the `i`th code-block of 2^shift that cuts span [from, to).
int64_t BlockSide(int64_t from, int64_t to, unsigned shift, uint32_t i) {
    const int64_t first = FloorDivPow2(from, shift) << shift;
    return std::min(first + ((int64_t(i) + 1) << shift), to) - std::max(first + (int64_t(i) << shift), from);
}

struct Resolution {
    uint32_t PrecinctsAcross = 0, PrecinctsDown = 0;
    int64_t PrecinctX0 = 0, PrecinctY0 = 0;  // the precinct grid's origin / 2^pdx, 2^pdy
    unsigned PrecinctExpX = 0, PrecinctExpY = 0;
    unsigned Level = 0;
    uint8_t Bands = 1;
    uint32_t FirstPrecinct = 0;  // over the tile
    // A precinct's share of each band, on the band's grid: cells of 2^CellX x
    // 2^CellY from (CellX0, CellY0), in code-blocks of 2^BlockX x 2^BlockY.
    int64_t CellX0 = 0, CellY0 = 0;
    unsigned CellX = 0, CellY = 0, BlockX = 0, BlockY = 0;
    J2kArea BandAreas[3];
    int BitPlanes[3] = {0, 0, 0};
};

struct Component {
    std::vector<Resolution> Resolutions;
    uint64_t Dx = 1, Dy = 1;
};

// A precinct's first band and its code-blocks [FirstBlock, EndBlock) once a
// packet has opened it. While Tested is not -1, each of its code-blocks
// takes one bit in the packet of layer Tested: it was included before, or it
// is its band's only code-block and its inclusion was tested at each layer
// below Tested and not found; the lower bounds those code-blocks keep may lag
// behind Tested.
struct OpenedPrecinct {
    uint32_t FirstBand = kUnopened, FirstBlock = 0, EndBlock = 0;
    int32_t Tested = -1;
};

// One tile's geometry and the state of its code-blocks.
struct Tile {
    int64_t X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
    std::vector<Component> Components;
    std::vector<PrecinctBand> Bands;     // of the precincts a packet has opened, 1 or 3 each
    std::vector<OpenedPrecinct> Opened;  // per precinct
    std::vector<Block> Blocks;
    TagTrees Trees;
    uint32_t Precincts = 0;
    // Whether the precincts opened are those of a tile whose resolutions are
    // each one precinct whose bands hold one code-block each (or none), and
    // the sizes of those code-blocks: see ReadyPrecincts.
    bool Lone = false;
    std::vector<uint64_t> LoneSizes;
    // Empties the tile for the next one, keeping what its vectors hold.
    void Clear() {
        Bands.clear();
        Blocks.clear();
        Trees.Clear();
        Lone = false;
    }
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
            for (unsigned b = 0; b < res.Bands; ++b)
                res.BitPlanes[b] = BandBitPlanes(quant, r == 0 ? 0 : 3 * r - 2 + b);
        }
    }
}

// Places the resolutions, precincts and bands of a tile styled by StyleTile
// at tile `index`, as the codestream library splits it. `SameRow` when the
// tile was last placed in the same row of tiles and not styled since: what
// lies down the tile stays as it was.
template <bool SameRow>
void PlaceTile(Tile &tile, const J2kSize &size, uint64_t index) {
    const J2kTileArea whole = J2kAreaOfTile(size, index);
    tile.X0 = int64_t(whole.X0), tile.Y0 = int64_t(whole.Y0), tile.X1 = int64_t(whole.X1), tile.Y1 = int64_t(whole.Y1);
    tile.Precincts = 0;
    for (size_t c = 0; c < tile.Components.size(); ++c) {
        const J2kArea area = J2kComponentArea(size, index, c);
        Resolution *resolutions = tile.Components[c].Resolutions.data();
        const unsigned count = unsigned(tile.Components[c].Resolutions.size());
        for (unsigned r = 0; r < count; ++r) {
            Resolution &res = resolutions[r];
            const unsigned level = res.Level;
            const J2kArea resolution = J2kBandArea(area, 0, level, 0);
            const int64_t rx0 = resolution.X0, ry0 = resolution.Y0, rx1 = resolution.X1, ry1 = resolution.Y1;
            const unsigned pdx = res.PrecinctExpX, pdy = res.PrecinctExpY;
            res.PrecinctX0 = FloorDivPow2(rx0, pdx);
            res.PrecinctsAcross = uint32_t(J2kCells(rx0, rx1, pdx));
            res.CellX0 = r == 0 ? res.PrecinctX0 << pdx : J2kCeilDivPow2(res.PrecinctX0 << pdx, 1);
            if (!SameRow) {
                res.PrecinctY0 = FloorDivPow2(ry0, pdy);
                res.PrecinctsDown = uint32_t(J2kCells(ry0, ry1, pdy));
                res.CellY0 = r == 0 ? res.PrecinctY0 << pdy : J2kCeilDivPow2(res.PrecinctY0 << pdy, 1);
            }
            res.FirstPrecinct = tile.Precincts;
            tile.Precincts += uint32_t(uint64_t(res.PrecinctsAcross) * res.PrecinctsDown);
            for (unsigned b = 0; b < res.Bands; ++b) {
                const J2kArea band = J2kBandArea(area, r, level, b);
                J2kArea &kept = res.BandAreas[b];
                kept.X0 = band.X0, kept.X1 = band.X1;
                if (!SameRow) kept.Y0 = band.Y0, kept.Y1 = band.Y1;
            }
        }
    }
}

// The share of band `b` of `res` of the precinct whose cell starts at
// (gx0, gy0) on the band's grid.
J2kArea ShareOf(const Resolution &res, unsigned b, int64_t gx0, int64_t gy0) {
    const J2kArea &area = res.BandAreas[b];
    return {std::max(gx0, area.X0), std::max(gy0, area.Y0), std::min(gx0 + (int64_t(1) << res.CellX), area.X1),
            std::min(gy0 + (int64_t(1) << res.CellY), area.Y1)};
}

// Whether each resolution of a placed tile is one precinct whose bands hold
// one code-block each (or none), with the sizes of those code-blocks.
bool LoneBlockSizes(const Tile &tile, std::vector<uint64_t> &sizes) {
    sizes.clear();
    for (const Component &component : tile.Components)
        for (const Resolution &res : component.Resolutions) {
            if (res.PrecinctsAcross != 1 || res.PrecinctsDown != 1) return false;
            for (unsigned b = 0; b < res.Bands; ++b) {
                const J2kArea share = ShareOf(res, b, res.CellX0, res.CellY0);
                if (share.X0 >= share.X1 || share.Y0 >= share.Y1) {
                    sizes.push_back(0);
                    continue;
                }
                if ((share.X0 >> res.BlockX) != ((share.X1 - 1) >> res.BlockX) ||
                    (share.Y0 >> res.BlockY) != ((share.Y1 - 1) >> res.BlockY))
                    return false;
                sizes.push_back(uint64_t(share.X1 - share.X0) << 32 | uint64_t(share.Y1 - share.Y0));
            }
        }
    return true;
}

// Readies a placed tile's precincts for its packets: none opened, or, when
// the tile walked before was coded alike (not `restyled`) and its
// resolutions, like this tile's, are each one precinct of lone code-blocks of
// the same sizes, the precincts it opened kept with their code-blocks made
// fresh. Such code-blocks count by their sizes alone, wherever they lie.
void ReadyPrecincts(Tile &tile, bool restyled, std::vector<uint64_t> &sizes) {
    const bool lone = LoneBlockSizes(tile, sizes);
    if (lone && tile.Lone && !restyled && sizes == tile.LoneSizes) {
        for (Block &block : tile.Blocks) {
            Block fresh;
            fresh.Band = block.Band;
            fresh.Single = true;
            block = fresh;
        }
        for (OpenedPrecinct &opened : tile.Opened)
            if (opened.FirstBand != kUnopened) opened.Tested = 0;
        return;
    }
    tile.Clear();
    tile.Opened.assign(tile.Precincts, OpenedPrecinct());
    tile.Lone = lone;
    tile.LoneSizes.swap(sizes);
}

// Makes the bands of precinct `k` of `res` and its code-blocks (those of its
// bands one after another) with their tag trees.
__attribute__((noinline)) void OpenPrecinct(Tile &tile, const Resolution &res, uint32_t k, OpenedPrecinct &opened) {
    opened.FirstBand = uint32_t(tile.Bands.size());
    opened.FirstBlock = uint32_t(tile.Blocks.size());
    const int64_t gx0 = res.CellX0 + (int64_t(k % res.PrecinctsAcross) << res.CellX);
    const int64_t gy0 = res.CellY0 + (int64_t(k / res.PrecinctsAcross) << res.CellY);
    size_t nodes = tile.Trees.Size();
    for (unsigned b = 0; b < res.Bands; ++b) {
        PrecinctBand &band = tile.Bands.emplace_back();
        band.FirstBlock = uint32_t(tile.Blocks.size());
        band.BitPlanes = res.BitPlanes[b];
        band.PassesAllowed = MostPasses(band.BitPlanes);
        J2kArea &share = band.Share;
        share = ShareOf(res, b, gx0, gy0);
        // An empty band has no code-blocks (its share is empty too), nor has
        // a precinct outside it.
        if (share.X0 >= share.X1 || share.Y0 >= share.Y1) continue;
        band.Across = uint32_t(J2kCells(share.X0, share.X1, res.BlockX));
        band.Down = uint32_t(J2kCells(share.Y0, share.Y1, res.BlockY));
        band.Depth = 1;
        Block block;
        block.Band = uint8_t(b);
        if (band.Across == 1 && band.Down == 1) {
            block.Single = true;
            tile.Blocks.push_back(block);
            continue;
        }
        tile.Blocks.insert(tile.Blocks.end(), size_t(band.Across) * band.Down, block);
        // Its two tag trees, inclusion then missing bit-planes.
        const TagTrees::Shape shape = TagTrees::ShapeOf(band.Across, band.Down);
        band.Inclusion = nodes;
        band.Missing = nodes + shape.Nodes;
        band.Depth = shape.Depth;
        nodes += 2 * shape.Nodes;
    }
    opened.EndBlock = uint32_t(tile.Blocks.size());
    // Fresh inclusion leaves take one bit at layer 0; trees may take more.
    opened.Tested = nodes == tile.Trees.Size() ? 0 : -1;
    tile.Trees.Resize(nodes);
}

// Precinct `k` of `res`, opened when a packet first reaches it (empty
// packets never do).
OpenedPrecinct &PrecinctOf(Tile &tile, const Resolution &res, uint32_t k) {
    OpenedPrecinct &opened = tile.Opened[res.FirstPrecinct + k];
    if (opened.FirstBand == kUnopened) OpenPrecinct(tile, res, k, opened);
    return opened;
}

// The bytes a packet header stream or a tile's data is read from.
struct Stream {
    const uint8_t *Data = nullptr;
    size_t Size = 0, At = 0;
};

// The samples of code-block `n` of `band` (the only one holds the whole
// share).
uint16_t BlockSamples(const Resolution &res, const PrecinctBand &band, uint32_t n) {
    const J2kArea &share = band.Share;
    if (band.Across == 1 && band.Down == 1)
        return uint16_t(uint16_t(share.X1 - share.X0) * uint16_t(share.Y1 - share.Y0));
    return uint16_t(uint16_t(BlockSide(share.X0, share.X1, res.BlockX, n % band.Across)) *
                    uint16_t(BlockSide(share.Y0, share.Y1, res.BlockY, n / band.Across)));
}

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

// Whether code-block `n` of a band of more than one is included by the
// layer whose threshold is given, by the band's inclusion tree. Kept out of
// the loop over the code-blocks, whose bands mostly hold one.
__attribute__((noinline)) bool IncludedByTree(Tile &tile, const PrecinctBand &band, uint32_t n, HeaderBits &bits,
                                              int threshold) {
    return tile.Trees.Decode(bits, band.Inclusion, band.Missing - 1, band.Across, band.Down, n % band.Across,
                             n / band.Across, threshold);
}

// The missing bit-planes of code-block `n` of a band of more than one by
// the band's tree, or `threshold` when it has as many or more.
__attribute__((noinline)) int MissingByTree(Tile &tile, const PrecinctBand &band, uint32_t n, HeaderBits &bits,
                                            int threshold) {
    return tile.Trees.Decode(bits, band.Missing, 2 * band.Missing - band.Inclusion - 1, band.Across, band.Down,
                             n % band.Across, n / band.Across, threshold)
               ? tile.Trees.Value(band.Missing + n)
               : threshold;
}

// What reading an included code-block's part of a packet header tells.
enum class BlockRead { Next, Over, Unreadable };

// Reads what a packet header says of code-block `n` of `band`, in code-block
// style `blockStyle`, once its inclusion bit or tree has said it is
// included: at its first inclusion its missing bit-planes, then its passes,
// length-indicator increment and segment lengths, adding its data's length
// to `dataLength`. Over when the walk stops at it (more missing bit-planes
// than its band has); Unreadable when the library would stop (a segment
// length of more than 32 bits).
BlockRead ReadIncludedBlock(Tile &tile, uint8_t blockStyle, const Resolution &res, const PrecinctBand &band,
                            uint32_t n, Block &block, HeaderBits &bits, uint64_t &dataLength, J2kPasses &passes) {
    const bool first = block.Segments == 0;
    const bool single = block.Single;
    if (first) {
        // The library raises the threshold one at a time up to the missing
        // bit-planes + 1, walking the tree's whole path each time (999 at
        // most): a code-block never misses more bit-planes than its band
        // has, and the steps count. Raising the threshold one at a time
        // reads the bits one decode up to the last threshold reads: the walk
        // decodes once.
        const int most = std::max(band.BitPlanes, 0);
        int missing = most + 1;
        if (single) {
            // A tree of one fresh node: as many zeros as its value, then 1.
            missing = int(bits.Run<0>(uint32_t(missing)));
            if (missing <= most) bits.Skip(1);
        } else {
            HeaderBits tree = bits;  // see ReadPacketBits
            missing = MissingByTree(tile, band, n, tree, most + 1);
            bits = tree;
        }
        if (missing > most) {
            Over(passes, res, band, n, block.Passes, most).MissingBitPlanes = uint32_t(most + 1);
            return BlockRead::Over;
        }
        passes.MissingTreeSteps += uint64_t(missing + 2) * band.Depth;
        block.Samples = BlockSamples(res, band, n);
    }
    uint32_t count = PassCount(bits);
    // The length indicator's increment: ones up to a zero.
    block.LengthBits += bits.Run<1>(UINT32_MAX);
    bits.Skip(1);
    // Segments: one for all passes, one a pass when each pass is terminated,
    // and in bypass 10 passes, then 2 and 1 in turn.
    const bool terminated = blockStyle & kJ2kTerminateEachPass, bypass = blockStyle & kJ2kBypass;
    auto start = [&](bool firstSegment) {
        const uint8_t before = block.SegmentMost;
        block.SegmentMost = terminated ? 1
                            : bypass   ? (firstSegment ? 10 : before == 1 || before == 10 ? 2 : 1)
                                       : 109;
        block.SegmentPasses = 0;
        ++block.Segments;
        ++passes.Segments;
    };
    if (first) start(true);
    else if (block.SegmentPasses == block.SegmentMost) start(false);
    block.Passes += count;
    passes.SamplePasses += uint64_t(block.Samples) * count;
    while (count > 0) {
        const uint32_t taken = std::min<uint32_t>(block.SegmentMost - block.SegmentPasses, count);
        const unsigned log = 31 - unsigned(__builtin_clz(taken));
        if (block.LengthBits + log > 32) return BlockRead::Unreadable;
        dataLength += bits.Read(block.LengthBits + log);
        block.SegmentPasses = uint8_t(block.SegmentPasses + taken);
        count -= taken;
        if (count > 0) start(false);
    }
    if (int64_t(block.Passes) > band.PassesAllowed && !passes.OverBitPlanes)
        Over(passes, res, band, n, block.Passes, band.BitPlanes);
    return BlockRead::Next;
}

// Reads the header of a packet that is not empty bit by bit: the code-blocks
// it includes, their passes and segments, and the length of its data, then
// whether its precinct's code-blocks take one bit each in the next layer.
BlockRead ReadPacketBits(Tile &tile, const J2kStyle &style, const Resolution &res, OpenedPrecinct &opened,
                         unsigned layer, Stream &headers, uint64_t &dataLength, J2kPasses &passes) {
    Block *const all = tile.Blocks.data();
    Block *const begin = all + opened.FirstBlock, *const end = all + opened.EndBlock;
    // While each code-block takes one bit, that bit says whether it is
    // included, and the lower bounds of those left out may lag further.
    // Else the lower bounds the precinct let lag are brought up first.
    const bool oneBit = opened.Tested == int32_t(layer);
    if (!oneBit && opened.Tested >= 0)
        for (Block *block = begin; block != end; ++block)
            if (block->Segments == 0) block->Inclusion.Low = int16_t(opened.Tested);
    HeaderBits bits(headers.Data + headers.At, headers.Size - headers.At);
    bits.Bit();  // 1: the packet is not empty
    // The precinct's code-blocks band after band, one after another.
    const PrecinctBand *bands = tile.Bands.data() + opened.FirstBand;
    const int threshold = int(layer) + 1;
    const uint8_t blockStyle = style.BlockStyle;
    bool oneBitEach = true;
    for (Block *block = begin; block != end; ++block) {
        // Included before, or in a precinct whose code-blocks each take one
        // bit: one bit. Else its inclusion tree, that of a band of one
        // code-block the code-block's own leaf.
        bool included;
        if (oneBit || block->Segments != 0) {
            included = bits.Bit() != 0;
        } else if (block->Single) {
            included = TagTrees::DecodeLeaf(bits, block->Inclusion, threshold);
        } else {
            const PrecinctBand &band = bands[block->Band];
            // The trees read a copy of the bits: the bits themselves never
            // leave the function, and stay in registers.
            HeaderBits tree = bits;
            included = IncludedByTree(tile, band, uint32_t(block - all) - band.FirstBlock, tree, threshold);
            bits = tree;
        }
        if (!included) {
            const TagNode &leaf = block->Inclusion;
            oneBitEach = oneBitEach && (oneBit || block->Segments != 0 ||
                                        (block->Single && leaf.Value == TagNode::kUnknown && leaf.Low == threshold));
            continue;
        }
        const PrecinctBand &band = bands[block->Band];
        const uint32_t n = block->Single ? 0 : uint32_t(block - all) - band.FirstBlock;
        const BlockRead read = ReadIncludedBlock(tile, blockStyle, res, band, n, *block, bits, dataLength, passes);
        if (read != BlockRead::Next) return read;
    }
    headers.At += bits.Align();
    opened.Tested = oneBitEach ? threshold : -1;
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
    const uint32_t first = headers.Data[headers.At];
    if (first & 0x80) {
        OpenedPrecinct &opened = PrecinctOf(tile, res, precinct);
        // Code-blocks of one bit each, all of them 0, lie in the first byte
        // with the bit that the packet is not empty: none is included, and
        // the packet has no data.
        const uint32_t blocks = opened.EndBlock - opened.FirstBlock;
        if (opened.Tested == int32_t(layer) && blocks < 8 && first != 0xFF &&
            (first & 0x7F & ~(0x7Fu >> blocks)) == 0) {
            opened.Tested = int32_t(layer) + 1;
            ++headers.At;
            SkipHeaderEnd(eph, headers);
            return true;
        }
        uint64_t dataLength = 0;
        if (ReadPacketBits(tile, style, res, opened, layer, headers, dataLength, passes) != BlockRead::Next)
            return false;
        SkipHeaderEnd(eph, headers);
        if (passes.OverBitPlanes) return false;
        data.At += size_t(std::min<uint64_t>(dataLength, data.Size - data.At));
        return true;
    }
    ++headers.At;  // empty
    SkipHeaderEnd(eph, headers);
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

// The packets of one progression in the library's order, each once over all
// progressions (`done`, by the tile's precinct and layer; none when the tile
// has one progression, which visits each once). False for a progression
// order of none of the five, whose packets the library skips. `entries` is
// room for the position-driven orders.
template <typename Visit>
bool EachPacket(const Tile &tile, const J2kProgression &p, uint32_t layers, std::vector<uint8_t> *done,
                std::vector<PrecinctAt> &entries, Visit &&visit) {
    const uint32_t layerTo = std::min<uint32_t>(p.LayerTo, layers);
    uint32_t resolutions = 0;
    for (const Component &c : tile.Components)
        resolutions = std::max<uint32_t>(resolutions, uint32_t(c.Resolutions.size()));
    const uint32_t resolutionTo = std::min<uint32_t>(p.ResolutionTo, resolutions);
    auto once = [&](uint32_t l, const Resolution &res, uint32_t c, uint32_t k) {
        if (done) {
            uint8_t &seen = (*done)[size_t(res.FirstPrecinct + k) * layers + l];
            if (seen) return true;
            seen = 1;
        }
        return visit(PacketAt{l, c, k, &res});
    };
    auto has = [&](uint32_t r, uint32_t c) { return r < tile.Components[c].Resolutions.size(); };
    if (p.Order <= 1) {
        // Layer-resolution or resolution-layer, then component, precinct:
        // the precincts by resolution, component and precinct, over again
        // for each layer (all resolutions' or each resolution's).
        entries.clear();
        for (uint32_t r = p.ResolutionFrom; r < resolutionTo; ++r)
            for (uint32_t c = p.ComponentFrom; c < p.ComponentTo; ++c) {
                if (!has(r, c)) continue;
                const Resolution &res = tile.Components[c].Resolutions[r];
                const uint32_t precincts = res.PrecinctsAcross * res.PrecinctsDown;
                for (uint32_t k = 0; k < precincts; ++k) entries.push_back({{}, &res, r, c, k});
            }
        for (size_t first = 0; first < entries.size();) {
            size_t end = entries.size();
            if (p.Order == 1)
                for (end = first + 1; end < entries.size() && entries[end].R == entries[first].R;) ++end;
            for (uint32_t l = 0; l < layerTo; ++l)
                for (const PrecinctAt *e = entries.data() + first, *last = entries.data() + end; e != last; ++e)
                    if (!once(l, *e->Res, e->C, e->K)) return true;
            first = end;
        }
        return true;
    }
    if (p.Order > 4) return false;
    // Position-driven orders: a precinct comes at the first position of the
    // reference grid its top-left corner (or the tile's) maps to.
    entries.clear();
    for (uint32_t c = p.ComponentFrom; c < p.ComponentTo; ++c) {
        const Component &component = tile.Components[c];
        for (uint32_t r = p.ResolutionFrom; r < resolutionTo; ++r) {
            if (!has(r, c)) continue;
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
    for (const PrecinctAt &e : entries)
        for (uint32_t l = 0; l < layerTo; ++l)
            if (!once(l, *e.Res, e.C, e.K)) return true;
    return true;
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
__attribute__((noinline)) bool ReadTilePackets(Tile &tile, const J2kHeader &header,
                                               const std::vector<J2kProgression> &progressions, Stream &data,
                                               Stream &headers, std::vector<uint8_t> &done,
                                               std::vector<PrecinctAt> &entries, J2kPasses &passes) {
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
                const unsigned depth = TagTrees::ShapeOf(uint32_t(std::min<uint64_t>(across, UINT32_MAX)),
                                                         uint32_t(std::min<uint64_t>(down, UINT32_MAX)))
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

}  // namespace

bool J2kCountPasses(J2kPasses &passes, const J2kSize &size, const J2kWork &work, const uint8_t *codestream,
                    size_t length) {
    passes = J2kPasses();
    KByteReader in(codestream, length);
    if (!in.Seek(J2kMainHeaderStart(codestream))) return false;
    J2kHeader main(size.ComponentCount);
    J2kWork ignored;
    uint64_t high = 0;
    if (!J2kReadHeaderSegments(in, codestream, kJ2kSot, main, ignored, high)) return false;
    std::vector<uint8_t> ppm;
    const bool hasPpm = !main.Packed.empty();
    bool ppmReadable = !hasPpm || MergePacked(main.Packed, codestream, true, ppm);
    // The packed headers' bytes that no walked tile has read: the first tile
    // counted from its quantization takes them all, as the library may read
    // them all for it.
    uint64_t ppmUnread = 0;
    for (const J2kPacked &packed : main.Packed) ppmUnread += packed.To - packed.From;
    main.Packed.clear();
    Stream ppmStream{ppm.data(), ppm.size(), 0};

    // Tiles in the order their first tile-part comes; headers packed for all
    // tiles are read by tile in that order only when no tile's parts
    // interleave with another's.
    constexpr size_t kNoPart = ~size_t(0);
    std::vector<uint32_t> order;
    std::vector<size_t> firstOf, lastOf, nextPart(work.TileParts.size(), kNoPart);
    std::vector<int64_t> slot(size.TileCount, -1);
    for (size_t i = 0; i < work.TileParts.size(); ++i) {
        const uint32_t t = work.TileParts[i].Tile;
        if (slot[t] < 0) {
            slot[t] = int64_t(order.size());
            order.push_back(t);
            firstOf.push_back(i);
            lastOf.push_back(i);
            continue;
        }
        size_t &last = lastOf[size_t(slot[t])];
        if (last != i - 1) ppmReadable = ppmReadable && !hasPpm;
        nextPart[last] = i;
        last = i;
    }

    // One tile's state, its vectors kept from tile to tile.
    Tile tile;
    J2kHeader own;
    std::vector<J2kProgression> whole(1);
    std::vector<uint8_t> bodies, ppt, done;
    std::vector<PrecinctAt> entries;
    std::vector<uint64_t> sizes;
    bool styledByMain = false;
    uint64_t placedRow = ~uint64_t(0);  // the row of tiles last placed in
    for (size_t s = 0; s < order.size() && !passes.OverBitPlanes; ++s) {
        const uint32_t index = order[s];
        const size_t firstPart = firstOf[s];
        if (work.TileParts[firstPart].Quiet) continue;
        const bool oneAlone = nextPart[firstPart] == kNoPart;
        // The tile's coding: the main header's unless a tile-part header
        // holds segments.
        bool ownCoding = false;
        bodies.clear();
        uint64_t bytes = 0;
        bool readable = true;
        for (size_t part = firstPart; part != kNoPart; part = nextPart[part]) {
            const J2kWork::TilePart &tp = work.TileParts[part];
            if (!J2kEmptyTilePartHeader(codestream, length, tp.Header)) {
                if (!ownCoding) own = main;
                ownCoding = true;
                KByteReader headerIn(codestream, length);
                if (!headerIn.Seek(tp.Header) ||
                    !J2kReadHeaderSegments(headerIn, codestream, kJ2kSod, own, ignored, high))
                    return false;  // the header walk read it before
            }
            bytes += tp.BodyTo - tp.BodyFrom;
            if (!oneAlone) bodies.insert(bodies.end(), codestream + tp.BodyFrom, codestream + tp.BodyTo);
        }
        const J2kHeader &header = ownCoding ? own : main;
        Stream data{oneAlone ? codestream + work.TileParts[firstPart].BodyFrom : bodies.data(),
                    oneAlone ? size_t(bytes) : bodies.size(), 0};
        ppt.clear();
        const bool packedHere = !hasPpm && !header.Packed.empty();
        if (packedHere) readable = MergePacked(header.Packed, codestream, false, ppt);
        for (const J2kPacked &packed : header.Packed) bytes += packed.To - packed.From;
        if (hasPpm) readable = readable && ppmReadable;
        for (const J2kStyle &style : header.Styles) readable = readable && !(style.BlockStyle & kJ2kHighThroughput);

        if (readable) {
            // Tiles coded by the main header share its styling.
            const bool restyled = ownCoding || !styledByMain;
            if (restyled) {
                StyleTile(tile, size, header);
                placedRow = ~uint64_t(0);
            }
            styledByMain = !ownCoding;
            const uint64_t row = index / size.TilesAcross;
            if (row == placedRow) PlaceTile<true>(tile, size, index);
            else PlaceTile<false>(tile, size, index);
            placedRow = row;
            ReadyPrecincts(tile, restyled, sizes);
        } else {
            tile.Clear();
        }
        // The tile's progressions: those of its progression changes, or the
        // whole tile in its coding style's order.
        const J2kStyle &style0 = header.Styles[0];
        whole[0] = {0, 255, 0, uint16_t(header.Styles.size()), style0.Layers, style0.Order};
        const std::vector<J2kProgression> &progressions = header.Progressions.empty() ? whole : header.Progressions;
        for (const J2kProgression &p : progressions)
            if (p.Order >= 2 && p.Order <= 4 && readable) readable = PositionsFollow(tile);
        if (!readable) {
            BoundTile(passes, size, index, header, bytes + ppmUnread);
            ppmUnread = 0;
            // The tiles after it would read the main header's packed
            // headers from where this one's end.
            ppmReadable = false;
            continue;
        }

        Stream pptStream{ppt.data(), ppt.size(), 0};
        Stream &headers = hasPpm ? ppmStream : packedHere ? pptStream : data;
        const bool stopped = ReadTilePackets(tile, header, progressions, data, headers, done, entries, passes);
        if (hasPpm) ppmUnread = ppm.size() - std::min(ppm.size(), ppmStream.At);
        passes.DataLeft += data.Size - data.At;
        // A packet the library cannot read fails its tile, but the library
        // decodes each tile once its last tile-part has come, so tiles that
        // come later here may be decoded before it: they count too. The
        // main header's packed headers after the packet that stopped are
        // not read for them.
        if (stopped && hasPpm) ppmReadable = false;
    }
    return true;
}

}  // namespace Vantor::Internal

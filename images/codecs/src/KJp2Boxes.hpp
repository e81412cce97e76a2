// The JP2 file layer around a JPEG 2000 codestream: the box structure of
// ISO/IEC 15444-1 Annex I written (signature, file type, header with image
// header, bits per component, colour ('colr') and capture resolution,
// codestream) and read (the same, plus palette, component mapping, channel
// definition and display resolution). All box fields are big-endian.
//
// Reading works on a buffer through a bounded cursor: every box length is
// checked against the bytes of its parent before anything is read or
// allocated. A failed read or write records the reason in the state's
// Message (the texts of the codestream library's message channel); nothing
// is printed.
#ifndef K_CODECS_JP2_BOXES_HPP
#define K_CODECS_JP2_BOXES_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Vantor::Internal {

// Box types as their four letters read big-endian.
constexpr uint32_t Jp2BoxType(const char (&name)[5]) {
    return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 | uint32_t(uint8_t(name[2])) << 8 |
           uint32_t(uint8_t(name[3]));
}

constexpr uint32_t kJp2Signature = 0x6A502020;  // "jP  "
constexpr uint32_t kJp2SignatureContent = 0x0D0A870A;
constexpr uint32_t kJp2Brand = Jp2BoxType("jp2 ");

// EnumCS values of the 'colr' box.
constexpr uint32_t kJp2EnumSrgb = 16;
constexpr uint32_t kJp2EnumGray = 17;
constexpr uint32_t kJp2EnumSycc = 18;

// One resolution box: (N / D) x 10^E pixels per metre on each axis.
struct Jp2Resolution {
    bool Present = false;
    uint16_t VertN = 0, VertD = 0, HorzN = 0, HorzD = 0;
    int8_t VertE = 0, HorzE = 0;
};

// The state of one JP2 file being written or read.
struct Jp2State {
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint16_t ComponentCount = 0;
    uint8_t Bpc = 0;  // (precision - 1) + 128 when signed; 255: see Depths
    uint8_t CompressionType = 7;
    uint8_t UnkC = 0;
    uint8_t Ipr = 0;
    uint8_t Meth = 0;
    uint8_t Approx = 0;
    uint32_t EnumCs = 0;
    uint8_t Prec = 0;
    uint32_t Brand = kJp2Brand;
    uint32_t MinorVersion = 0;
    std::vector<uint32_t> Compatibility{kJp2Brand};
    std::vector<uint8_t> Depths;  // one entry per component, as Bpc
    size_t CodestreamOffset = 0;
    size_t CodestreamLength = 0;
    std::vector<uint8_t> Palette;  // 256 entries of 3 bytes when present
    bool PaletteUsable = true;
    bool MappingUsable = true;
    bool DefinitionUsable = true;
    bool HasDefinition = false;
    std::vector<int32_t> ChannelMap;  // per component, -1 unassigned
    Jp2Resolution Capture;
    Jp2Resolution Display;
    std::string Message;  // why the last read or write failed, or warnings
};

// Fills the header fields of a state for an image of `precisions` and
// `signs` per component; colourSpace 1 sRGB, 2 grayscale, 3 sYCC, -1 none.
// False (with a message) for a component count outside 1 to 16384.
bool Jp2SetupEncoder(Jp2State &state, uint32_t width, uint32_t height, const std::vector<uint32_t> &precisions,
                     const std::vector<bool> &signs, int colourSpace);

// The rational (N / D) x 10^E of a resolution in dots per inch, N and D at
// most 65534. False for a resolution that is not a finite number above 0.
bool Jp2ResolutionToRational(double dpi, uint16_t &numerator, uint16_t &denominator, int8_t &exponent);

// Sets the capture resolution from two resolutions in dots per inch: both
// must be finite and above 0, else no capture resolution is written.
void Jp2SetCaptureResolution(Jp2State &state, double horzDpi, double vertDpi);

// Appends the "jp2h" superbox.
void Jp2WriteHeaderBoxes(const Jp2State &state, std::vector<uint8_t> &out);

// Appends the whole file: signature, file type, header and the codestream.
// False (with a message) when a box would not fit 32-bit lengths.
bool Jp2WriteFile(Jp2State &state, const uint8_t *codestream, size_t length, std::vector<uint8_t> &out);

// Reads the boxes of a whole file held in `data` and finds its codestream
// (CodestreamOffset, CodestreamLength). False, with a message, when the
// boxes are broken.
bool Jp2ReadFile(Jp2State &state, const uint8_t *data, size_t size);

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
    uint64_t LargestPrecinct = 0;  // code-blocks of the largest precinct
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
    // Bytes of the walked tiles' data that no packet took: 0 when the packets
    // fill their tile-parts, as every writer's do.
    uint64_t DataLeft = 0;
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

// The capture resolution in dots per inch (single precision), 0 on both
// axes without one; an axis with D = 0 gives 0.
void Jp2CaptureDotsPerInch(const Jp2State &state, float &horz, float &vert);

}  // namespace Vantor::Internal

#endif

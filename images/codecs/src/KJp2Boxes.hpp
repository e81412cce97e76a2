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

// The capture resolution in dots per inch (single precision), 0 on both
// axes without one; an axis with D = 0 gives 0.
void Jp2CaptureDotsPerInch(const Jp2State &state, float &horz, float &vert);

}  // namespace Vantor::Internal

#endif

/*
 * Builds and parses the box layer of a JP2 file, with one Jp2State carrying header values,
 * codestream position and messages between the calls. To write, Jp2SetupEncoder fills the state,
 * Jp2SetCaptureResolution may add a resolution, and Jp2WriteFile then appends the boxes to a byte
 * vector, patching each length once its payload is complete. To read, Jp2ReadFile moves one cursor
 * through signature, file type and header boxes up to the codestream, whose offset and length it
 * records without copying it. Structural errors end the read with false, while a palette, mapping
 * or channel definition in a form not handled here mostly just clears its usable flag.
 */
#include "KJp2Boxes.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "internal/KByteCursor.hpp"

namespace Vantor::Internal {

namespace {

// ---- big-endian reading over the bounded cursor ---------------------------

bool ReadU64(KByteReader &in, uint64_t &value) {
    // The high half comes first in the data. If the second read fails, value is left untouched.
    uint32_t high = 0, low = 0;
    if (!in.ReadU32BE(high) || !in.ReadU32BE(low)) return false;
    value = uint64_t(high) << 32 | low;
    return true;
}

// ---- big-endian writing ------------------------------------------------------

void PutU8(std::vector<uint8_t> &out, uint32_t value) { out.push_back(static_cast<uint8_t>(value)); }
void PutU16(std::vector<uint8_t> &out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}
void PutU32(std::vector<uint8_t> &out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}
// Overwrites four bytes that must already exist in out; it does not grow the vector.
void PatchU32(std::vector<uint8_t> &out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// Starts a box (its length patched by EndBox) and returns where it starts.
size_t BeginBox(std::vector<uint8_t> &out, uint32_t type) {
    const size_t start = out.size();
    // The zero is a placeholder, since the payload size is not known yet. Every BeginBox needs a
    // matching EndBox, because a length left at 0 means "to the end of the data" to a reader.
    PutU32(out, 0);
    PutU32(out, type);
    return start;
}
// The length counts from the length field itself, so the 8 header bytes are included: 14 payload
// bytes give 22. It takes everything up to the current end of out, so inner boxes must be ended
// before the box around them and nothing may be appended in between.
void EndBox(std::vector<uint8_t> &out, size_t start) { PatchU32(out, start, static_cast<uint32_t>(out.size() - start)); }

// Gives the type as hexadecimal digits rather than letters, so arbitrary bytes from a file cannot
// put unprintable characters in a message: "abcd" becomes 61626364.
std::string TypeText(uint32_t type) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", type);
    return text;
}

// A box: its type and the cursor over its payload.
struct Box {
    uint32_t Type = 0;
    size_t Start = 0;        // offset of the box in its parent's data
    size_t PayloadStart = 0; // offset of its payload
    size_t Length = 0;       // whole box, header included
};

// Reads a box header at the cursor: LBox, TBox and, when LBox is 1, XLBox;
// LBox 0 runs to the end of the data. The length must cover the header and
// stay inside the data. The cursor ends at the payload.
bool Jp2ReadBoxHeader(std::string &message, KByteReader &in, Box &box) {
    // Offsets are positions of the cursor, not relative to an enclosing box, which lets SkipBox
    // seek to them directly.
    box.Start = in.Position();
    uint32_t length = 0;
    if (!in.ReadU32BE(length) || !in.ReadU32BE(box.Type)) {
        message = "Cannot read box header\n";
        return false;
    }
    uint64_t whole = length;
    size_t header = 8;
    if (length == 1) {
        if (!ReadU64(in, whole)) {
            message = "Cannot read box header\n";
            return false;
        }
        // Limiting the length to 32 bits keeps the later cast to size_t lossless even where size_t
        // has 32 bits.
        if (whole >> 32) {
            message = "Cannot handle box sizes higher than 2^32\n";
            return false;
        }
        header = 16;
    } else if (length == 0) {
        // The length then runs from the box start, header included, so that it means the same as
        // an explicit length.
        whole = in.Size() - box.Start;
    }
    // Lengths 2 to 7, and extended lengths below 16, fail the first test; without it PayloadOf
    // would wrap around and a loop over boxes might not advance. The second test knows only the
    // whole data, so callers reading inside a superbox must also compare the box end with the end
    // of that superbox.
    if (whole < header || whole > in.Size() - box.Start) {
        message = "Box length out of range\n";
        return false;
    }
    box.Length = static_cast<size_t>(whole);
    box.PayloadStart = box.Start + header;
    return true;
}

// Subtracts the real header size, 8 or 16 bytes. This cannot wrap for a box accepted by
// Jp2ReadBoxHeader.
size_t PayloadOf(const Box &box) { return box.Length - (box.PayloadStart - box.Start); }
// Seeks to an absolute position, so it works however much of the payload has been read, including
// none or all of it.
bool SkipBox(KByteReader &in, const Box &box) { return in.Seek(box.Start + box.Length); }

// A resolution box of 10 payload bytes.
bool ReadResolution(KByteReader &in, Jp2Resolution &resolution) {
    uint8_t vertE = 0, horzE = 0;
    // Vertical values precede horizontal ones, and both exponents follow the two fractions.
    // Jp2WriteHeaderBoxes writes the same order, and the two must stay in step.
    if (!in.ReadU16BE(resolution.VertN) || !in.ReadU16BE(resolution.VertD) || !in.ReadU16BE(resolution.HorzN) ||
        !in.ReadU16BE(resolution.HorzD) || !in.ReadU8(vertE) || !in.ReadU8(horzE))
        return false;
    // The exponents are signed bytes: 0xFF becomes -1, a factor of one tenth.
    resolution.VertE = static_cast<int8_t>(vertE);
    resolution.HorzE = static_cast<int8_t>(horzE);
    // Set only after all ten bytes were read, so a truncated box does not count as a resolution. A
    // zero denominator is accepted here and handled by Jp2CaptureDotsPerInch.
    resolution.Present = true;
    return true;
}

// "res ": a superbox of "resc" and "resd" boxes of 18 bytes each.
bool ReadResolutionBoxes(Jp2State &state, KByteReader &in, const Box &parent) {
    const size_t end = parent.Start + parent.Length;
    while (in.Position() < end) {
        Box box;
        // The header reader checks against the whole data only, so the end of the superbox is
        // tested here. The general message it may have left is replaced by one naming this box.
        if (!Jp2ReadBoxHeader(state.Message, in, box) || box.Start + box.Length > end) {
            state.Message = "Error with RES Box\n";
            return false;
        }
        if (box.Type != Jp2BoxType("resc") && box.Type != Jp2BoxType("resd")) {
            state.Message = "Expected RESC or RESD Marker\n";
            return false;
        }
        Jp2Resolution &target = box.Type == Jp2BoxType("resc") ? state.Capture : state.Display;
        // Exactly ten bytes are required and consumed, which leaves the cursor on the next box
        // without a skip. A repeated box of the same type overwrites the earlier values.
        if (PayloadOf(box) != 10 || !ReadResolution(in, target)) {
            state.Message = "Error with RES Box\n";
            return false;
        }
    }
    return true;
}

// "pclr": kept only in the one form this reader applies, a single 8-bit
// unsigned component with 256 entries of three 8-bit columns.
void ReadPalette(Jp2State &state, KByteReader &in, const Box &box) {
    uint16_t entries = 0;
    uint8_t columns = 0;
    // With a Bpc of 255 the depth comes from the "bpcc" box, which must therefore precede the
    // palette; if it has not been read, 255 stands in and the palette is rejected. The value 7
    // tested below means 8 bits unsigned, as depths are stored minus one.
    const uint8_t depth = state.Bpc == 255 ? (state.Depths.empty() ? 255 : state.Depths[0]) : state.Bpc;
    bool usable = state.ComponentCount == 1 && depth == 7 && in.ReadU16BE(entries) && in.ReadU8(columns) &&
                  entries == 256 && columns == 3;
    for (int c = 0; usable && c < 3; ++c) {
        uint8_t columnDepth = 0;
        usable = in.ReadU8(columnDepth) && columnDepth == 7;
    }
    // Six bytes come before the table: two for the entry count, one for the column count and three
    // column depths. The 768 bytes are 256 entries of three, so the payload must hold at least
    // 774.
    if (usable && PayloadOf(box) >= 6 + 768) {
        state.Palette.resize(768);
        usable = in.ReadBytes(state.Palette.data(), 768);
    } else {
        usable = false;
    }
    // An unsupported palette is not an error. It is emptied because ReadMapping takes a non-empty
    // Palette as the sign that one applies; the caller then skips whatever was left unread.
    if (!usable) {
        state.Palette.clear();
        state.PaletteUsable = false;
    }
}

// "cmap": entries of CMP (2), MTYP (1), PCOL (1).
bool ReadMapping(Jp2State &state, KByteReader &in, const Box &box) {
    const size_t payload = PayloadOf(box);
    if (payload % 4 != 0) {
        state.Message = "Error with CMAP Box\n";
        return false;
    }
    // Depends on the palette having been read already, so a "cmap" box placed before "pclr" is
    // judged as a mapping without one.
    const bool palette = !state.Palette.empty();
    const size_t expected = palette ? 3 : state.ComponentCount;
    const size_t count = payload / 4;
    // A different count is tolerated but marks the mapping unusable. For example, one component
    // whose palette was rejected expects 1 entry, so a mapping of 3 palette columns ends here and
    // the file is still read.
    if (count != expected) {
        state.MappingUsable = false;
        return SkipBox(in, box);
    }
    for (size_t k = 0; k < count; ++k) {
        uint16_t component = 0;
        uint8_t type = 0, column = 0;
        if (!in.ReadU16BE(component) || !in.ReadU8(type) || !in.ReadU8(column)) {
            state.Message = "Error with CMAP Box\n";
            return false;
        }
        if (palette) {
            if (component != 0) {
                state.Message = "CMAP CMPi is invalid\n";
                return false;
            }
            if (type != 1) {
                state.Message = "CMAP MTYPi is invalid\n";
                return false;
            }
            // Only the identity order, column k for output k, is usable. Another order clears the
            // flag, whereas an invalid component or mapping type above fails the whole read.
            if (column != k) state.MappingUsable = false;
        } else {
            if (component != k) state.MappingUsable = false;
            if (type != 0) {
                state.Message = "CMAP MTYPi is invalid\n";
                return false;
            }
            if (column != 0) {
                state.Message = "CMAP PCOLi is invalid\n";
                return false;
            }
        }
    }
    return true;
}

// "cdef": N, then N entries of channel index, type and association.
bool ReadDefinition(Jp2State &state, KByteReader &in, const Box &box) {
    uint16_t count = 0;
    // Two bytes of count plus six per entry: three entries need 20 bytes. Extra payload is allowed
    // and is skipped at the end.
    if (!in.ReadU16BE(count) || PayloadOf(box) < 2 + size_t(count) * 6) {
        state.Message = "Error with CDEF Box\n";
        return false;
    }
    state.HasDefinition = true;
    // Fewer entries than components leave a channel unassigned: the
    // definition is unusable, whatever the entries say, and so it stays. A
    // box costs no more than its entries (a header may hold thousands).
    if (!state.DefinitionUsable || count < state.ComponentCount) {
        state.DefinitionUsable = false;
        // Keeps the map at one entry per component even when the definition is not used, but
        // avoids refilling it for each further "cdef" box.
        if (state.ChannelMap.size() != state.ComponentCount) state.ChannelMap.assign(state.ComponentCount, -1);
        return SkipBox(in, box);
    }
    state.ChannelMap.assign(state.ComponentCount, -1);
    for (uint16_t i = 0; i < count; ++i) {
        uint16_t channel = 0, type = 0, association = 0;
        if (!in.ReadU16BE(channel) || !in.ReadU16BE(type) || !in.ReadU16BE(association)) {
            state.Message = "Error with CDEF Box\n";
            return false;
        }
        // Type 0 is a colour channel and type 1 an opacity channel. Associations count colours
        // from 1, with 0 meaning the whole image, so a colour channel with association 0 has no
        // colour to map to. Other types, and indexes beyond the component count, make the
        // definition unusable without failing the read.
        if (channel >= state.ComponentCount || association > state.ComponentCount || (type == 0 && association == 0) ||
            type > 1) {
            state.DefinitionUsable = false;
            return SkipBox(in, box);
        }
        // Colour associations become indexes from 0: in a file storing blue, green, red, channel 0
        // has association 3 and maps to 2. An opacity channel keeps its own index.
        state.ChannelMap[channel] = type == 0 ? association - 1 : channel;
    }
    // Having enough entries does not prove that all channels were named, as one may be listed
    // twice. A remaining -1 reveals the gap.
    for (int32_t entry : state.ChannelMap)
        if (entry < 0) state.DefinitionUsable = false;
    return SkipBox(in, box);
}

// "jp2h": the image header first, then the other header boxes.
bool Jp2ReadHeaderBoxes(Jp2State &state, KByteReader &in) {
    Box header;
    // Skips boxes ahead of the header, but a codestream met first is an error. Each accepted box
    // is at least 8 bytes long, so the search advances on every turn.
    for (;;) {
        if (in.Remaining() == 0) {
            state.Message = "Expected JP2H Marker\n";
            return false;
        }
        if (!Jp2ReadBoxHeader(state.Message, in, header)) return false;
        if (header.Type == Jp2BoxType("jp2h")) break;
        if (header.Type == Jp2BoxType("jp2c")) {
            state.Message = "Expected JP2H Marker\n";
            return false;
        }
        SkipBox(in, header);
    }
    const size_t end = header.Start + header.Length;

    Box box;
    if (!Jp2ReadBoxHeader(state.Message, in, box) || box.Start + box.Length > end ||
        box.Type != Jp2BoxType("ihdr")) {
        state.Message = "Expected IHDR Marker\n";
        return false;
    }
    // The 14 bytes are height, width (4 each), component count (2) and four single bytes. Height
    // comes before width.
    if (PayloadOf(box) != 14 || !in.ReadU32BE(state.Height) || !in.ReadU32BE(state.Width) ||
        !in.ReadU16BE(state.ComponentCount) || !in.ReadU8(state.Bpc) || !in.ReadU8(state.CompressionType) ||
        !in.ReadU8(state.UnkC) || !in.ReadU8(state.Ipr)) {
        state.Message = "Error with IHDR Box\n";
        return false;
    }
    // Clears what an earlier read may have left in the state. The usable flags start true and are
    // only ever cleared by the box readers, so one unusable box keeps its flag false for the rest
    // of the file.
    state.Palette.clear();
    state.PaletteUsable = state.MappingUsable = state.DefinitionUsable = true;
    state.HasDefinition = false;
    state.ChannelMap.clear();
    state.Capture = state.Display = Jp2Resolution();
    state.Depths.clear();
    // A Bpc of 255 says that depths are listed per component, which makes a "bpcc" box mandatory.
    bool needDepths = state.Bpc == 255;
    bool haveColour = false;

    while (in.Position() < end) {
        if (!Jp2ReadBoxHeader(state.Message, in, box) || box.Start + box.Length > end) {
            state.Message = "Error with JP2H Box\n";
            return false;
        }
        const size_t payload = PayloadOf(box);
        switch (box.Type) {
        case Jp2BoxType("bpcc"):
            // One byte per component, so the allocation below is limited by the payload, which
            // lies inside the data.
            if (payload != state.ComponentCount) {
                state.Message = "Error with BPCC Box\n";
                return false;
            }
            state.Depths.resize(state.ComponentCount);
            if (!in.ReadBytes(state.Depths.data(), state.Depths.size())) {
                state.Message = "Error with BPCC Box\n";
                return false;
            }
            needDepths = false;
            break;
        case Jp2BoxType("colr"):
            if (haveColour) break;  // only the first one counts
            // An enumerated colour space (method 1) needs exactly 7 bytes: three fields and a
            // 4-byte number. For other methods the rest of the payload is skipped and EnumCs is
            // not updated, so test Meth before using it.
            if (payload < 3 || !in.ReadU8(state.Meth) || !in.ReadU8(state.Prec) || !in.ReadU8(state.Approx) ||
                (state.Meth == 1 && (payload != 7 || !in.ReadU32BE(state.EnumCs)))) {
                state.Message = "Error with COLR Box\n";
                return false;
            }
            haveColour = true;
            break;
        case Jp2BoxType("pclr"): ReadPalette(state, in, box); break;
        case Jp2BoxType("cmap"):
            if (!ReadMapping(state, in, box)) return false;
            break;
        case Jp2BoxType("cdef"):
            if (!ReadDefinition(state, in, box)) return false;
            break;
        case Jp2BoxType("res "):
            if (!ReadResolutionBoxes(state, in, box)) return false;
            break;
        // Unknown boxes only append a warning, so Message can be non-empty after a successful
        // read. Failures assign to Message and replace such warnings.
        default: state.Message += "Unsupported box '" + TypeText(box.Type) + "' in JP2H superbox\n"; break;
        }
        // Brings the cursor to the box end whatever the case above consumed, which is why cases
        // may stop early or read nothing.
        SkipBox(in, box);
    }
    if (needDepths || !haveColour) {
        state.Message = needDepths ? "Expected BPCC Marker\n" : "Expected COLR Marker\n";
        return false;
    }
    return in.Seek(end);
}

}  // namespace

// ---- writing -----------------------------------------------------------------

bool Jp2SetupEncoder(Jp2State &state, uint32_t width, uint32_t height, const std::vector<uint32_t> &precisions,
                     const std::vector<bool> &signs, int colourSpace) {
    // The upper limit also makes the cast of the count to 16 bits below lossless, and equal sizes
    // let depthOf index both vectors.
    if (precisions.empty() || precisions.size() > 16384 || signs.size() != precisions.size()) {
        state.Message = "Invalid number of components specified while setting up JP2 encoder\n";
        return false;
    }
    state.Brand = kJp2Brand;
    state.MinorVersion = 0;
    state.Compatibility = {kJp2Brand};
    state.Width = width;
    state.Height = height;
    state.ComponentCount = static_cast<uint16_t>(precisions.size());
    // Precision minus one, with the top bit for signed samples: 8 bits unsigned gives 7, 8 bits
    // signed gives 135.
    auto depthOf = [&](size_t i) { return static_cast<uint8_t>((precisions[i] - 1) + (signs[i] ? 128 : 0)); };
    state.Bpc = depthOf(0);
    state.Depths.resize(precisions.size());
    for (size_t i = 0; i < precisions.size(); ++i) {
        state.Depths[i] = depthOf(i);
        // Depths of 8, 8 and 1 bits, for instance, have no common value, so 255 refers to the list
        // in Depths, which is filled in either case but written only for 255.
        if (precisions[i] != precisions[0]) state.Bpc = 255;
    }
    state.CompressionType = 7;
    state.UnkC = 0;
    state.Ipr = 0;
    state.Prec = 0;
    state.Approx = 0;
    if (colourSpace == 1 || colourSpace == 2 || colourSpace == 3) {
        state.Meth = 1;
        state.EnumCs = colourSpace == 1 ? kJp2EnumSrgb : colourSpace == 2 ? kJp2EnumGray : kJp2EnumSycc;
    } else if ((state.ComponentCount != 1 && state.ComponentCount != 3) || state.Bpc == 255) {
        state.Meth = 2;
        state.EnumCs = 0;
    } else {
        // One or three components of one depth without a named colour space:
        // described as greyscale or sRGB by their count.
        state.Meth = 1;
        state.EnumCs = state.ComponentCount == 1 ? kJp2EnumGray : kJp2EnumSrgb;
    }
    return true;
}

bool Jp2ResolutionToRational(double dpi, uint16_t &numerator, uint16_t &denominator, int8_t &exponent) {
    // The negated comparison also rejects zero and negative values. No output parameter is touched
    // on any path that returns false.
    if (!std::isfinite(dpi) || !(dpi > 0)) return false;
    double r = dpi / 2.54;  // dots per centimetre
    // Starts at 2 because a value per centimetre times 10^2 is the value per metre. The loops
    // bring r to between 0.1 and 1 while r x 10^e keeps its value: 300 dpi is 118.11 per
    // centimetre and becomes 0.11811 with e = 5.
    int e = 2;
    while (r > 1) {
        r /= 10;
        ++e;
    }
    while (r < 0.1) {
        r *= 10;
        --e;
    }
    // Very large or very small finite inputs end here, as the exponent must fit a signed byte.
    if (e < -128 || e > 127) return false;
    // Continued-fraction convergents of r, kept within 2-byte fields.
    double p0 = 1, q0 = 0;  // the convergent before the previous
    double p1 = 0, q1 = 1;  // the previous convergent
    double x = r;
    for (int step = 0; step < 64; ++step) {
        // A zero remainder means the previous convergent is exact, and the reciprocal below would
        // divide by zero.
        if (x == 0) break;
        x = 1 / x;
        // Each step takes the whole part of the reciprocal and carries on with the rest. For r =
        // 0.11811 the convergents are 1/8, 2/17 and 15/127; the last is within 1e-7, so 300 dpi is
        // stored as 15/127 x 10^5.
        const double a = std::floor(x);
        const double p = a * p1 + p0;
        const double q = a * q1 + q0;
        // Tested before p and q are taken over, so the last convergent that fits is the one
        // returned.
        if (p > 65534 || q > 65534) break;
        p0 = p1, q0 = q1, p1 = p, q1 = q;
        if (std::fabs(r - p / q) < 1e-7) break;
        x -= a;
    }
    if (p1 < 1 || q1 < 1) return false;
    numerator = static_cast<uint16_t>(p1);
    denominator = static_cast<uint16_t>(q1);
    exponent = static_cast<int8_t>(e);
    return true;
}

void Jp2SetCaptureResolution(Jp2State &state, double horzDpi, double vertDpi) {
    Jp2Resolution &c = state.Capture;
    // Resetting first means that invalid input removes an earlier capture resolution instead of
    // keeping it.
    c = Jp2Resolution();
    if (!(horzDpi > 0) || !(vertDpi > 0)) return;
    // Both axes must convert. If one fails, fields may be partly filled but Present stays false,
    // and the writer looks at Present.
    c.Present = Jp2ResolutionToRational(horzDpi, c.HorzN, c.HorzD, c.HorzE) &&
                Jp2ResolutionToRational(vertDpi, c.VertN, c.VertD, c.VertE);
    state.Display = Jp2Resolution();
}

void Jp2WriteHeaderBoxes(const Jp2State &state, std::vector<uint8_t> &out) {
    // This box stays open while the inner ones are written and is ended last, so its length covers
    // them all. The image header has to come first, as Jp2ReadHeaderBoxes insists on it.
    const size_t header = BeginBox(out, Jp2BoxType("jp2h"));
    size_t box = BeginBox(out, Jp2BoxType("ihdr"));
    PutU32(out, state.Height);
    PutU32(out, state.Width);
    PutU16(out, state.ComponentCount);
    PutU8(out, state.Bpc);
    PutU8(out, state.CompressionType);
    PutU8(out, state.UnkC);
    PutU8(out, state.Ipr);
    EndBox(out, box);
    // Needs one Depths entry per component, as set up by Jp2SetupEncoder; the reader rejects any
    // other size.
    if (state.Bpc == 255) {
        box = BeginBox(out, Jp2BoxType("bpcc"));
        out.insert(out.end(), state.Depths.begin(), state.Depths.end());
        EndBox(out, box);
    }
    box = BeginBox(out, Jp2BoxType("colr"));
    PutU8(out, state.Meth);
    PutU8(out, state.Prec);
    PutU8(out, state.Approx);
    if (state.Meth == 1) {
        PutU32(out, state.EnumCs);
    } else {
        PutU8(out, 0);
    }
    EndBox(out, box);
    if (state.Capture.Present) {
        const size_t resolution = BeginBox(out, Jp2BoxType("res "));
        box = BeginBox(out, Jp2BoxType("resc"));
        const Jp2Resolution &c = state.Capture;
        PutU16(out, c.VertN);
        PutU16(out, c.VertD);
        PutU16(out, c.HorzN);
        PutU16(out, c.HorzD);
        PutU8(out, static_cast<uint8_t>(c.VertE));
        PutU8(out, static_cast<uint8_t>(c.HorzE));
        EndBox(out, box);
        EndBox(out, resolution);
    }
    EndBox(out, header);
}

bool Jp2WriteFile(Jp2State &state, const uint8_t *codestream, size_t length, std::vector<uint8_t> &out) {
    // Leaves room for the 8 header bytes in the 32-bit length of the codestream box. Checking
    // before anything is appended keeps out unchanged on failure.
    if (length > 0xFFFFFFFFu - 8) {
        state.Message = "Failed to encode image\n";
        return false;
    }
    size_t box = BeginBox(out, kJp2Signature);
    PutU32(out, kJp2SignatureContent);
    EndBox(out, box);
    box = BeginBox(out, Jp2BoxType("ftyp"));
    PutU32(out, state.Brand);
    PutU32(out, state.MinorVersion);
    for (uint32_t entry : state.Compatibility) PutU32(out, entry);
    EndBox(out, box);
    Jp2WriteHeaderBoxes(state, out);
    box = BeginBox(out, Jp2BoxType("jp2c"));
    // Counted from the start of out, including bytes it held before the call. With an empty out,
    // one compatibility entry, three 8-bit components, an enumerated colour space and no
    // resolution, it is 12 + 20 + 45 + 8 = 85.
    state.CodestreamOffset = out.size();
    state.CodestreamLength = length;
    // The codestream must not lie inside out itself, because the appends may move its storage.
    out.insert(out.end(), codestream, codestream + length);
    EndBox(out, box);
    return true;
}

// ---- reading -----------------------------------------------------------------

bool Jp2ReadFile(Jp2State &state, const uint8_t *data, size_t size) {
    state.Message.clear();
    KByteReader in(data, size);
    Box box;
    uint32_t content = 0;
    if (!Jp2ReadBoxHeader(state.Message, in, box) || box.Type != kJp2Signature) {
        state.Message = "Expected JP Marker\n";
        return false;
    }
    if (!in.ReadU32BE(content) || content != kJp2SignatureContent) {
        state.Message = "Error with JP Marker\n";
        return false;
    }
    // Only the short header plus the 4 content bytes gives 12, so this also rules out an extended
    // length and leaves the cursor on the next box.
    if (box.Length != 12) {
        state.Message = "Error with JP Box size\n";
        return false;
    }
    if (!Jp2ReadBoxHeader(state.Message, in, box) || box.Type != Jp2BoxType("ftyp")) {
        state.Message = "Expected FTYP Marker\n";
        return false;
    }
    const size_t payload = PayloadOf(box);
    // Brand and minor version take 8 bytes and the rest must be whole 4-byte entries. The size
    // test comes first so that payload - 8 cannot wrap.
    if (payload < 8 || (payload - 8) % 4 != 0 || !in.ReadU32BE(state.Brand) || !in.ReadU32BE(state.MinorVersion)) {
        state.Message = "Error with FTYP Box\n";
        return false;
    }
    state.Compatibility.resize((payload - 8) / 4);  // bounded by the box, which is inside the data
    for (uint32_t &entry : state.Compatibility) {
        if (!in.ReadU32BE(entry)) {
            state.Message = "Error with FTYP Box\n";
            return false;
        }
    }
    if (!Jp2ReadHeaderBoxes(state, in)) return false;
    while (in.Remaining() > 0) {
        if (!Jp2ReadBoxHeader(state.Message, in, box)) return false;
        // The first codestream box ends the read, and anything after it is not examined. The
        // recorded offset refers to the caller's data, which must be kept to use it.
        if (box.Type == Jp2BoxType("jp2c")) {
            state.CodestreamOffset = box.PayloadStart;
            state.CodestreamLength = PayloadOf(box);
            return true;
        }
        SkipBox(in, box);
    }
    state.Message = "Expected JP2C Marker\n";
    return false;
}


void Jp2CaptureDotsPerInch(const Jp2State &state, float &horz, float &vert) {
    horz = vert = 0;
    const Jp2Resolution &c = state.Capture;
    if (!c.Present) return;
    auto dpi = [](uint16_t n, uint16_t d, int8_t e) {
        // Files may hold a zero denominator, so that axis yields 0 instead of a division by zero.
        if (d == 0) return 0.0f;
        // An inch is 0.0254 metres, which turns pixels per metre into dots per inch: 15/127 x 10^5
        // gives 300 again, up to single-precision rounding.
        return static_cast<float>(n) * 0.0254f / static_cast<float>(d) * std::pow(10.0f, static_cast<float>(e));
    };
    horz = dpi(c.HorzN, c.HorzD, c.HorzE);
    vert = dpi(c.VertN, c.VertD, c.VertE);
}

}  // namespace Vantor::Internal

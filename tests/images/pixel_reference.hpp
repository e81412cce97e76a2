// A plain, pixel-by-pixel model of the pixel converter, written straight from
// the conversion rules (value ranges, luminance, alpha, palettes, rounding),
// against which the converter's specialised loops are checked.
#ifndef K_TEST_PIXEL_REFERENCE_HPP
#define K_TEST_PIXEL_REFERENCE_HPP

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "KPixelFormat.h"

namespace pixref {

using Bytes = std::vector<std::uint8_t>;
using Int = __int128;

// Converts images one pixel at a time through a common form of doubles, nominally in the range 0
// to 1. Convert is the entry point: it reads the decoded format words, copies bytes if both sides
// agree closely enough, and otherwise reads each source pixel into a Pixel and writes it out as
// channel samples or as a palette index. Normalise and Denormalise map samples to and from that
// range using the value blocks held in Side. Image owns the planes and does the addressing,
// including packed fields smaller than a byte. Value blocks and palettes must be filled in before
// Convert is called.
struct Format {
    KPixelFormat Word;
    int Layout, Alpha, Channels, Type, Bits, IndexBits, PlaneCount;
    bool Planar, Indexed;
    // Unpacks the fields without checking that they make a valid format. For 0x4303003 the result
    // is layout 3, no alpha, three channels, type 0 and 1 << 3 = 8 bits, and palette code 4 gives
    // 1 << 3 = 8 index bits.
    explicit Format(KPixelFormat w) : Word(w) {
        Layout = w & 0xFF;
        Alpha = (w >> 8) & 0xF;
        Channels = (w >> 12) & 0xF;
        Type = (w >> 16) & 0xF;
        Bits = 1 << ((w >> 20) & 0xF);
        const int n = (w >> 24) & 0xF;
        IndexBits = n ? 1 << (n - 1) : 0;
        Planar = (w >> 28) & 1;
        Indexed = n != 0;
        PlaneCount = Planar ? Channels : 1;
    }
    int BytesPerChannel() const { return (Bits + 7) / 8; }
    // Size in bytes of one value block or palette entry, rounded up: one 4-bit channel takes 1
    // byte and three 8-bit channels take 3. The index width plays no part.
    int ValueSize() const { return (Channels * Bits + 7) / 8; }
    // Bits of one pixel in one plane row.
    int PlaneBits() const { return Indexed ? IndexBits : (Planar ? Bits : Channels * Bits); }
    // The product is formed in 64 bits, so a large width cannot wrap before the division. Ten
    // 1-bit pixels give (10 + 7) / 8 = 2 bytes.
    std::uint32_t RowBytes(std::uint32_t width) const {
        return static_cast<std::uint32_t>((static_cast<std::uint64_t>(width) * PlaneBits() + 7) / 8);
    }
    // The palette entry format.
    Format Entry() const { return Format(Word & 0xFFFFFF); }
};

// One sample, as an exact integer or a floating value.
struct Num {
    // Selects which of the two fields below carries the sample.
    bool IsFloat = false;
    // 128 bits hold both INT64_MIN and UINT64_MAX exactly, so signed and unsigned samples can
    // share one type and be compared directly.
    Int I = 0;
    double F = 0;
};

inline double ToDouble(const Num &n) { return n.IsFloat ? n.F : static_cast<double>(n.I); }

// Type 2 is floating, type 1 is signed, and other types are read as unsigned. Memory is read with
// memcpy because p need not be aligned.
inline Num ReadNum(const std::uint8_t *p, int type, int bits) {
    Num n;
    if (type == 2) {
        n.IsFloat = true;
        if (bits == 32) {
            float f;
            std::memcpy(&f, p, 4);
            n.F = f;
        } else {
            std::memcpy(&n.F, p, 8);
        }
        return n;
    }
    // The whole byte is taken unmasked, which suits value blocks. Packed pixels go through
    // Image::Field instead.
    if (bits < 8) {
        n.I = *p;
        return n;
    }
    std::uint64_t raw = 0;
    std::memcpy(&raw, p, bits / 8);  // little-endian machine
    // Extends the sign by hand. A 16-bit 0x8000 has bit 15 set, so all bits from 16 up are filled
    // and the value becomes -32768. The 64-bit case is left out because a shift by 64 is
    // undefined.
    if (type == 1 && bits < 64 && (raw >> (bits - 1)) & 1) raw |= ~std::uint64_t{0} << bits;
    n.I = type == 1 ? static_cast<Int>(static_cast<std::int64_t>(raw)) : static_cast<Int>(raw);
    return n;
}

inline void WriteNum(std::uint8_t *p, int type, int bits, const Num &n) {
    if (type == 2) {
        if (bits == 32) {
            const float f = static_cast<float>(n.F);
            std::memcpy(p, &f, 4);
        } else {
            std::memcpy(p, &n.F, 8);
        }
        return;
    }
    // The cast keeps the low 64 bits in two's complement, so -5 stored in 16 bits becomes the
    // bytes FB FF. For widths under 8 the byte count below is 0 and nothing is written, which is
    // why SetSample sends those to SetField.
    const std::uint64_t raw = static_cast<std::uint64_t>(n.I);
    std::memcpy(p, &raw, bits / 8);
}

inline Num NaturalMin(int type, int bits) {
    Num n;
    if (type == 2) {
        n.IsFloat = true;
        n.F = 0.0;
    } else if (type == 1) {
        // The shift is done in 128 bits, so a width of 64 gives -2^63 without overflow. Unsigned
        // types skip both branches and keep the initial 0.
        n.I = -(Int{1} << (bits - 1));
    }
    return n;
}

inline Num NaturalMax(int type, int bits) {
    Num n;
    if (type == 2) {
        n.IsFloat = true;
        n.F = 1.0;
    } else if (type == 1) {
        n.I = (Int{1} << (bits - 1)) - 1;
    } else {
        // With 64 bits this needs 2^64 as an intermediate value, which fits because Int is wider.
        n.I = (Int{1} << bits) - 1;
    }
    return n;
}

// Only a decides which field is compared, so both numbers must be of the same kind.
inline bool NumEqual(const Num &a, const Num &b) { return a.IsFloat ? a.F == b.F : a.I == b.I; }

// Channel c of a value block.
inline Num BoundOf(const Bytes &block, const Format &f, int c) {
    // Formats under 8 bits keep a single byte for the block, so the channel number is ignored
    // there. Otherwise channel 1 of a 16-bit format starts at byte 2.
    return ReadNum(block.data() + (f.Bits < 8 ? 0 : c * f.BytesPerChannel()), f.Type, f.Bits);
}

// ---- reading: one sample into [0, 1] ----------------------------------------

inline double Normalise(const Num &s, const Num &lo, const Num &hi, int type, int bits) {
    if (type == 2) {
        const double l = lo.F, h = hi.F, v = s.F;
        // Equal bounds leave no range to divide by, so every sample reads as 0.
        if (l == h) return 0.0;
        if (l == 0.0 && h == 1.0) return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
        if (l == 1.0 && h == 0.0) return v < 0.0 ? 1.0 : (v > 1.0 ? 0.0 : 1.0 - v);
        double x = v;
        const double mn = std::fmin(l, h), mx = std::fmax(l, h);
        if (x < mn) x = mn;
        if (x > mx) x = mx;
        // The formula also serves reversed bounds: l = 10, h = 0 and x = 2.5 give -7.5 / -10 =
        // 0.75. A NaN fails both clamps above and passes through as NaN.
        return (x - l) / (h - l);
    }
    if (lo.I == hi.I) return 0.0;
    const Num nmin = NaturalMin(type, bits), nmax = NaturalMax(type, bits);
    const bool natural = lo.I == nmin.I && hi.I == nmax.I;
    const bool inverted = lo.I == nmax.I && hi.I == nmin.I;
    // Full-range bounds, in either order, need no clamping because no sample can lie outside them.
    if (natural || inverted) {
        double value;
        if (type == 0 && bits == 64) {
            // 2^64 - 1 has no exact double, so the scale is 2^-64. The largest sample rounds to
            // 2^64 on conversion and still gives 1.0.
            value = static_cast<double>(static_cast<std::uint64_t>(s.I)) * 0x1p-64;
        } else if (type == 0) {
            value = static_cast<double>(static_cast<std::uint64_t>(s.I)) / (std::ldexp(1.0, bits) - 1.0);
        } else {
            const double divisor = bits == 64 ? 0x1p64 : std::ldexp(1.0, bits) - 1.0;
            // Adding half the range moves the signed minimum to 0. For 8 bits, -128 becomes 0 /
            // 255 = 0 and 127 becomes 255 / 255 = 1.
            value = (static_cast<double>(static_cast<std::int64_t>(s.I)) + std::ldexp(1.0, bits - 1)) / divisor;
        }
        return natural ? value : 1.0 - value;
    }
    const double l = static_cast<double>(lo.I), h = static_cast<double>(hi.I);
    // With given bounds the sample is clamped before scaling. For bounds 50 and 150, a sample of
    // 75 gives 0.25, while 200 is cut to 150 and gives 1.
    double x = static_cast<double>(s.I);
    if (x < std::fmin(l, h)) x = std::fmin(l, h);
    if (x > std::fmax(l, h)) x = std::fmax(l, h);
    return (x - l) / (h - l);
}

// ---- writing: one value in [0, 1] into a sample ---------------------------------

inline Num Denormalise(double v, const Num &lo, const Num &hi, int type, int bits) {
    Num out;
    if (type == 2) {
        out.IsFloat = true;
        // Floating targets return from this branch before the clamp further down, so a value above
        // 1 is stored above the upper bound.
        const double l = lo.F, h = hi.F;
        if (l == h)
            out.F = l;
        else if (l == 0.0 && h == 1.0)
            out.F = v;
        else if (l == 1.0 && h == 0.0)
            out.F = 1.0 - v;
        else
            out.F = l + v * (h - l);
        return out;
    }
    // A range of a single value sends every input, even NaN, to that value.
    if (lo.I == hi.I) {
        out.I = lo.I;
        return out;
    }
    // Values outside [0, 1] (and NaN) are taken to the nearest bound (NaN: 0).
    if (v > 1.0) v = 1.0;
    // Written as a negated comparison because v < 0.0 is false for NaN, which would then reach the
    // integer cast below, where the result is undefined.
    if (!(v >= 0.0)) v = 0.0;
    const Num nmin = NaturalMin(type, bits), nmax = NaturalMax(type, bits);
    const double span = bits == 64 ? 0x1p64 : std::ldexp(1.0, bits) - 1.0;
    double x;
    // Adding 0.5 before floor rounds halves up. Reversed bounds count from the lower number with 1
    // - v, so halves still go up: lo = 10, hi = 0 and v = 0.25 give floor(7.5 + 0.5) = 8, whereas
    // rounding the step down from 10 would give 7.
    if (lo.I == nmin.I && hi.I == nmax.I)
        x = static_cast<double>(nmin.I) + std::floor(v * span + 0.5);
    else if (lo.I == nmax.I && hi.I == nmin.I)
        x = static_cast<double>(nmin.I) + std::floor((1.0 - v) * span + 0.5);
    else if (lo.I < hi.I)
        x = static_cast<double>(lo.I) + std::floor(v * (static_cast<double>(hi.I) - static_cast<double>(lo.I)) + 0.5);
    else
        x = static_cast<double>(hi.I) +
            std::floor((1.0 - v) * (static_cast<double>(lo.I) - static_cast<double>(hi.I)) + 0.5);
    // For 64-bit unsigned and v = 1, x is 2^64, one more than the type can hold. The 128-bit cast
    // keeps it intact and the clamp brings it back to the maximum.
    Int value = static_cast<Int>(x);
    if (value > nmax.I) value = nmax.I;
    if (value < nmin.I) value = nmin.I;
    out.I = value;
    return out;
}

// ---- pixels ----------------------------------------------------------------------

struct Image {
    // Must stay declared before Stride and Planes, because members are initialised in declaration
    // order and both are computed from it.
    Format F;
    std::uint32_t Width, Height, Stride;
    std::vector<Bytes> Planes;
    // Padding is in bytes per row. A 1-bit image 10 pixels wide with padding 3 has a stride of 2 +
    // 3 = 5. Planes start out filled with zeros.
    Image(KPixelFormat w, std::uint32_t width, std::uint32_t height, std::uint32_t padding)
        : F(w), Width(width), Height(height), Stride(F.RowBytes(width) + padding),
          Planes(F.PlaneCount, Bytes(static_cast<size_t>(Stride) * height)) {}

    // Works in whole bytes, so it suits channels of 8 bits or more. In an interleaved 8-bit RGB
    // row, pixel 2, channel 1 is at byte 2 * 3 + 1 = 7. Coordinates are not checked.
    std::uint8_t *SampleAddress(std::uint32_t x, std::uint32_t y, int c) {
        const std::uint32_t bytes = F.BytesPerChannel();
        if (F.Planar) return Planes[c].data() + y * Stride + x * bytes;
        return Planes[0].data() + y * Stride + (x * F.Channels + c) * bytes;
    }
    // The leftmost pixel sits in the highest bits of a byte. For x = 5 at 2 bits, bit 10 falls in
    // byte 1 and the shift is 8 - 2 - 2 = 4. Widths of 1, 2, 4 and 8 divide a byte evenly, so a
    // field never spans two bytes.
    unsigned Field(std::uint32_t x, std::uint32_t y, int bits) const {
        const std::uint64_t bit = std::uint64_t{x} * bits;
        const std::uint8_t byte = Planes[0][y * Stride + bit / 8];
        return (byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
    }
    // Replaces one field and keeps its neighbours in the same byte. Bits of value that do not fit
    // the field are masked off.
    void SetField(std::uint32_t x, std::uint32_t y, int bits, unsigned value) {
        const std::uint64_t bit = std::uint64_t{x} * bits;
        std::uint8_t &byte = Planes[0][y * Stride + bit / 8];
        const unsigned shift = 8 - bits - bit % 8;
        const unsigned mask = ((1u << bits) - 1) << shift;
        byte = static_cast<std::uint8_t>((byte & ~mask) | ((value << shift) & mask));
    }
    // Clears the bits after the last field of a packed row.
    void ClearRowTail(std::uint32_t y, int bits) {
        const std::uint64_t used = std::uint64_t{Width} * bits;
        // When the row ends on a byte boundary there is no partial byte, and the one at used / 8
        // would already lie beyond the fields.
        if (used % 8 == 0) return;
        std::uint8_t &byte = Planes[0][y * Stride + used / 8];
        // With two bits used, 0xFF00 >> 2 leaves 0xC0 in the low byte, which keeps the two leading
        // fields of a 1-bit row and zeroes the rest.
        byte = static_cast<std::uint8_t>(byte & (0xFF00u >> (used % 8)));
    }
    Num Sample(std::uint32_t x, std::uint32_t y, int c) {
        // A packed pixel holds one field, so the channel number has no effect here.
        if (F.Bits < 8) {
            Num n;
            n.I = Field(x, y, F.Bits);
            return n;
        }
        return ReadNum(SampleAddress(x, y, c), F.Type, F.Bits);
    }
    void SetSample(std::uint32_t x, std::uint32_t y, int c, const Num &n) {
        if (F.Bits < 8)
            SetField(x, y, F.Bits, static_cast<unsigned>(n.I));
        else
            WriteNum(SampleAddress(x, y, c), F.Type, F.Bits, n);
    }
};

// The five normalised values of one pixel.
struct Pixel {
    // The defaults describe opaque black. Gray is kept beside the colours so that the writer can
    // serve either layout without asking what the source was.
    double Gray = 0, Red = 0, Green = 0, Blue = 0, Alpha = 1;
};

// Reads one non-indexed pixel given its channel samples.
inline Pixel ReadPixel(const Format &f, const std::vector<Num> &samples, const Bytes &min, const Bytes &max,
                       int targetAlpha) {
    Pixel p;
    auto channel = [&](int c) { return Normalise(samples[c], BoundOf(min, f, c), BoundOf(max, f, c), f.Type, f.Bits); };
    if (f.Layout == 1) {
        p.Gray = channel(0);
        // Gray is spread over the three colours so that an RGB target or a palette search can use
        // the pixel directly.
        p.Red = p.Green = p.Blue = p.Gray;
        if (f.Alpha) p.Alpha = channel(1);
    } else {
        p.Red = channel(0);
        p.Green = channel(1);
        p.Blue = channel(2);
        // The weights add up to 1000, so white stays 1 and pure red gives 0.299. Gray is computed
        // before the alpha step below, which then scales it along with the colours.
        p.Gray = (p.Red * 299 + p.Green * 587 + p.Blue * 114) / 1000;
        if (f.Alpha) p.Alpha = channel(3);
    }
    // Straight alpha going to a target without alpha, or with premultiplied alpha, is multiplied
    // in: 0.8 at alpha 0.5 becomes 0.4. A targetAlpha of -1 matches neither branch and leaves the
    // colours as stored.
    if (f.Alpha == 1 && (targetAlpha == 0 || targetAlpha == 2) && !(p.Alpha == 1.0)) {
        p.Gray *= p.Alpha;
        p.Red *= p.Alpha;
        p.Green *= p.Alpha;
        p.Blue *= p.Alpha;
    } else if (f.Alpha == 2 && targetAlpha == 1 && p.Alpha != 0.0 && p.Alpha != 1.0) {
        // Undoes the premultiplication for a straight target. Alpha 0 is excluded because it would
        // divide by zero. The result can exceed 1, as 0.8 / 0.5 = 1.6 does, and Denormalise then
        // cuts it for integer targets.
        p.Gray /= p.Alpha;
        p.Red /= p.Alpha;
        p.Green /= p.Alpha;
        p.Blue /= p.Alpha;
    }
    return p;
}

// The normalised form of every palette entry.
inline std::vector<Pixel> NormalisePalette(const Format &entry, const Bytes &palette, std::uint32_t length,
                                           const Bytes &min, const Bytes &max, int targetAlpha) {
    std::vector<Pixel> out;
    // Entries are packed without gaps, so with three 8-bit channels entry 2, channel 1 is at byte
    // 2 * 3 + 1 = 7. The palette must hold at least length * size bytes.
    const int size = entry.ValueSize();
    for (std::uint32_t i = 0; i < length; ++i) {
        std::vector<Num> samples;
        for (int c = 0; c < entry.Channels; ++c)
            samples.push_back(ReadNum(palette.data() + i * size + c * entry.BytesPerChannel(), entry.Type, entry.Bits));
        out.push_back(ReadPixel(entry, samples, min, max, targetAlpha));
    }
    return out;
}

struct Side {
    KPixelFormat Format;
    // For an indexed format these blocks bound the channels of the palette entries, not the
    // indices.
    Bytes Min, Max;  // value blocks (always given here)
    Bytes Palette;
    // Counted in entries, not bytes.
    std::uint32_t PaletteLength = 0;
};

inline bool IsNaturalBlock(const Format &f, const Bytes &min, const Bytes &max) {
    // Formats under 8 bits have one bound byte in all, so a single comparison is enough.
    for (int c = 0; c < (f.Bits < 8 ? 1 : f.Channels); ++c) {
        if (!NumEqual(BoundOf(min, f, c), NaturalMin(f.Type, f.Bits))) return false;
        if (!NumEqual(BoundOf(max, f, c), NaturalMax(f.Type, f.Bits))) return false;
    }
    return true;
}

// Converts every row of `src` into `dst` by the rules; returns 0 or the code
// with which the first row fails (dst then holds what was written before).
inline int Convert(const Side &dstSide, Image &dst, const Side &srcSide, Image &src, bool matchColors) {
    const Format &d = dst.F, &s = src.F;
    // Plain copy?
    bool plain = false;
    // Between two indexed images of equal index width the indices are copied unchanged when
    // colours need not match. Neither palette is consulted, so an index beyond the palette is
    // copied too.
    if (d.Indexed && s.Indexed) {
        plain = !matchColors && d.IndexBits == s.IndexBits;
    } else if (d.Indexed) {
        // Natural unsigned gray of the same width as the index already is the index: a 4-bit
        // sample of 9 would scale to 9 / 15 * 15 = 9 again.
        plain = s.Layout == 1 && s.Alpha == 0 && s.Type == 0 && IsNaturalBlock(s, srcSide.Min, srcSide.Max) &&
                !matchColors && s.Bits == d.IndexBits;
    } else if (!s.Indexed) {
        // The planar flag is left out of this comparison on purpose of the copy below, which can
        // rearrange samples. The bounds must match byte for byte, since different bounds give the
        // same sample another meaning.
        plain = d.Layout == s.Layout && d.Alpha == s.Alpha && d.Channels == s.Channels && d.Type == s.Type &&
                d.Bits == s.Bits && dstSide.Min == srcSide.Min && dstSide.Max == srcSide.Max;
    }
    if (plain) {
        for (std::uint32_t y = 0; y < src.Height; ++y) {
            if (d.Planar == s.Planar) {
                // Copies the row bytes without the padding. Unused bits in the last byte come
                // along as they are, because this path does not clear the row tail.
                const std::uint32_t n = d.RowBytes(dst.Width);
                for (int k = 0; k < d.PlaneCount; ++k)
                    std::memcpy(dst.Planes[k].data() + y * dst.Stride, src.Planes[k].data() + y * src.Stride, n);
            } else {
                // One side is planar and the other interleaved, so each sample is moved to its own
                // address.
                for (std::uint32_t x = 0; x < dst.Width; ++x)
                    for (int c = 0; c < d.Channels; ++c)
                        std::memcpy(dst.SampleAddress(x, y, c), src.SampleAddress(x, y, c), d.BytesPerChannel());
            }
        }
        return 0;
    }
    // The source palette is needed once colours matter, either for matching or because the target
    // stores channels.
    const bool lookup = s.Indexed && (matchColors || !d.Indexed);
    // An RGB source has no index or gray level to reuse, so it is always searched for the nearest
    // entry. Indexed and gray sources are searched just when matching is asked for.
    const bool search = d.Indexed && ((s.Indexed || s.Layout == 1) ? matchColors : true);
    std::vector<Pixel> srcPalette, dstPalette;
    if (lookup)
        srcPalette = NormalisePalette(s.Entry(), srcSide.Palette, srcSide.PaletteLength, srcSide.Min, srcSide.Max,
                                      d.Alpha);
    // The -1 keeps the target's entries as stored. Source pixels are the ones adapted to the
    // target's alpha kind, so both sides of the distance agree.
    if (search)
        dstPalette = NormalisePalette(d.Entry(), dstSide.Palette, dstSide.PaletteLength, dstSide.Min, dstSide.Max, -1);
    // Layout 0 says nothing about which channel is which, so it gets through only by the plain
    // copy above. Both checks come before the loop, and the source is judged first.
    if (!s.Indexed && s.Layout == 0) return -6;
    if (!d.Indexed && d.Layout == 0) return -5;

    for (std::uint32_t y = 0; y < src.Height; ++y) {
        for (std::uint32_t x = 0; x < src.Width; ++x) {
            Pixel p;
            int index = -1;
            if (s.Indexed) {
                index = static_cast<int>(src.Field(x, y, s.IndexBits));
                // An index past the palette is marked -1. It then becomes opaque black if colours
                // are looked up, or index 0 if indices are passed on.
                if (static_cast<std::uint32_t>(index) >= srcSide.PaletteLength) index = -1;
                if (lookup) {
                    if (index < 0) {
                        p = Pixel{};
                        p.Alpha = 1.0;
                    } else {
                        p = srcPalette[index];
                    }
                }
            } else {
                std::vector<Num> samples;
                for (int c = 0; c < s.Channels; ++c) samples.push_back(src.Sample(x, y, c));
                p = ReadPixel(s, samples, srcSide.Min, srcSide.Max, d.Alpha);
            }
            if (d.Indexed) {
                int out;
                if (search) {
                    // The strict comparison below lets the first of several equally near entries
                    // win. If no distance is smaller, as with an empty palette or NaN, the index
                    // stays 0.
                    double best = DBL_MAX;
                    out = 0;
                    for (std::uint32_t j = 0; j < dstPalette.size(); ++j) {
                        const Pixel &e = dstPalette[j];
                        const double dr = e.Red - p.Red, dg = e.Green - p.Green, db = e.Blue - p.Blue,
                                     da = e.Alpha - p.Alpha;
                        // Alpha weighs as much as a colour. The parentheses fix the order of the
                        // additions, since another order could round differently and tip a near
                        // tie.
                        const double distance = ((dr * dr + dg * dg) + db * db) + da * da;
                        if (distance < best) {
                            best = distance;
                            out = static_cast<int>(j);
                        }
                    }
                } else if (!s.Indexed && s.Layout == 1) {
                    // Without matching, the gray level itself becomes the index and the palette is
                    // ignored. At 4 index bits, 0.5 gives floor(7.5 + 0.5) = 8.
                    double v = p.Gray;
                    if (v > 1.0) v = 1.0;
                    if (!(v >= 0.0)) v = 0.0;
                    out = static_cast<int>(std::floor(v * ((1 << d.IndexBits) - 1) + 0.5));
                } else {
                    // The index must exist in the target palette and also fit its field. With
                    // 4-bit target indices the limit is at most 16, so a source index of 20
                    // becomes 0.
                    const std::uint32_t limit = std::min<std::uint32_t>(dstSide.PaletteLength, 1u << d.IndexBits);
                    out = (index < 0 || static_cast<std::uint32_t>(index) >= limit) ? 0 : index;
                }
                if (d.IndexBits == 8)
                    dst.Planes[0][y * dst.Stride + x] = static_cast<std::uint8_t>(out);
                else
                    dst.SetField(x, y, d.IndexBits, static_cast<unsigned>(out));
            } else {
                // A gray target takes the luminance in its first channel. Alpha is written
                // separately below, so the fourth element is just a filler.
                const double colour[4] = {d.Layout == 1 ? p.Gray : p.Red, p.Green, p.Blue, 0};
                const int colours = d.Layout == 1 ? 1 : 3;
                for (int c = 0; c < colours; ++c)
                    dst.SetSample(x, y, c,
                                  Denormalise(colour[c], BoundOf(dstSide.Min, d, c), BoundOf(dstSide.Max, d, c), d.Type,
                                              d.Bits));
                // Alpha follows the colours, so it is channel 1 after gray and channel 3 after
                // RGB, and it is scaled with that channel's own bounds.
                if (d.Alpha)
                    dst.SetSample(x, y, colours,
                                  Denormalise(p.Alpha, BoundOf(dstSide.Min, d, colours),
                                              BoundOf(dstSide.Max, d, colours), d.Type, d.Bits));
            }
        }
        // Pixels of a byte or more leave no tail, so 8 stands for them all. For ten 1-bit pixels
        // the last six bits of the second byte are zeroed, while the padding bytes keep their
        // content.
        const int packedBits = d.Indexed ? d.IndexBits : (d.Bits < 8 ? d.Bits : 8);
        if (packedBits < 8) dst.ClearRowTail(y, packedBits);
    }
    return 0;
}

}  // namespace pixref

#endif

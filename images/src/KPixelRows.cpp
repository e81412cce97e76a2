// Reading stored samples into the normalised row and writing them back.
//
// Each channel is handled in one pass over the row by a loop specialised for
// its sample type and for the kind of its value range, so no per-pixel test of
// the form or the range remains.
#include "KPixelConverter.h"

#include "KError.h"
#include "internal/KCheck.hpp"
#include "KPixelSamples.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

using namespace Vantor::Internal;
using namespace Vantor::Images::Internal;

namespace {

// ---- sample sources and sinks ------------------------------------------------

// Samples of type T, `step` samples apart.
template <typename T>
struct StridedSamples {
    const KUInt8 *Base;
    // Distance between neighbouring samples in bytes, not samples. Its std::size_t type also makes
    // the product with the pixel number wider than 32 bits on a 64-bit platform.
    std::size_t StepBytes;
    T operator()(KUInt32 i) const { return LoadSample<T>(Base + i * StepBytes); }
};

// Packed samples of 1, 2 or 4 bits.
struct PackedSamples {
    const KUInt8 *Row;
    unsigned Bits;
    KUInt8 operator()(KUInt32 i) const { return static_cast<KUInt8>(PackedField(Row, i, Bits)); }
};

// ---- reading ------------------------------------------------------------------

// Integer channel: natural and inverted natural ranges by their closed forms,
// every other range by clamping into [min(lo, hi), max(lo, hi)].
template <typename T, typename Samples>
void NormaliseInteger(const Samples &samples, T lo, T hi, T naturalMin, T naturalMax, KUInt32 count,
                      KDouble *out) {
    // An empty range would divide by zero below, so each sample reads as 0.
    if (lo == hi) {
        for (KUInt32 i = 0; i < count; ++i) out[i] = 0.0;
        return;
    }
    // 2^N - 1 as a double (2^64 for 64-bit channels) and the distance of the
    // natural minimum from 0 (2^(N-1) for signed channels).
    const KDouble span = static_cast<KDouble>(naturalMax) - static_cast<KDouble>(naturalMin);
    // Shifts the natural minimum to 0. For signed 8-bit samples the offset is 128 and the span
    // 255, so -128 gives 0 and 127 gives 1.
    const KDouble offset = -static_cast<KDouble>(naturalMin);
    // No clamping is needed here, since a sample cannot lie outside the natural range of its own
    // type.
    if (lo == naturalMin && hi == naturalMax) {
        for (KUInt32 i = 0; i < count; ++i) out[i] = (static_cast<KDouble>(samples(i)) + offset) / span;
        return;
    }
    if (lo == naturalMax && hi == naturalMin) {
        for (KUInt32 i = 0; i < count; ++i) out[i] = 1.0 - (static_cast<KDouble>(samples(i)) + offset) / span;
        return;
    }
    const KDouble dlo = static_cast<KDouble>(lo);
    const KDouble dhi = static_cast<KDouble>(hi);
    const KDouble low = dlo < dhi ? dlo : dhi;
    const KDouble high = dlo < dhi ? dhi : dlo;
    // Negative when the range falls, which turns the scale round without a separate case. With lo
    // = 200 and hi = 100, a sample of 150 gives -50 / -100 = 0.5, and 50 is first raised to 100
    // and gives 1.
    const KDouble range = dhi - dlo;
    for (KUInt32 i = 0; i < count; ++i) {
        KDouble s = static_cast<KDouble>(samples(i));
        if (s < low) s = low;
        if (s > high) s = high;
        out[i] = (s - dlo) / range;
    }
}

// Floating channel; NaN samples stay NaN, NaN bounds never match a case.
template <typename T, typename Samples>
void NormaliseFloating(const Samples &samples, T lo, T hi, KUInt32 count, KDouble *out) {
    const KDouble dlo = lo;
    const KDouble dhi = hi;
    if (dlo == dhi) {
        for (KUInt32 i = 0; i < count; ++i) out[i] = 0.0;
        return;
    }
    if (dlo == 0.0 && dhi == 1.0) {
        for (KUInt32 i = 0; i < count; ++i) {
            KDouble s = samples(i);
            // Both comparisons are false for NaN, so it passes through unchanged.
            if (s < 0.0) s = 0.0;
            if (s > 1.0) s = 1.0;
            out[i] = s;
        }
        return;
    }
    if (dlo == 1.0 && dhi == 0.0) {
        for (KUInt32 i = 0; i < count; ++i) {
            const KDouble s = samples(i);
            // NaN fails both tests and reaches 1.0 - s, which is NaN again.
            out[i] = s < 0.0 ? 1.0 : (s > 1.0 ? 0.0 : 1.0 - s);
        }
        return;
    }
    // A NaN bound arrives here because the equality tests above fail for it. It makes the range
    // NaN, and with it every result.
    const KDouble low = dlo < dhi ? dlo : dhi;
    const KDouble high = dlo < dhi ? dhi : dlo;
    const KDouble range = dhi - dlo;
    for (KUInt32 i = 0; i < count; ++i) {
        KDouble s = samples(i);
        if (s < low) s = low;
        if (s > high) s = high;
        out[i] = (s - dlo) / range;
    }
}

// Reads one channel of a row into doubles. The index picks the channel's own bounds out of the two
// value blocks, which hold one T per channel; the channel pointer must already stand on the
// channel's first sample.
template <typename T>
void ReadChannel(const void *channel, KInt32 step, const void *minValue, const void *maxValue, int index,
                 KUInt32 count, KDouble *out) {
    // Bounds are loaded bytewise from their offset: channel 2 of a 16-bit format has its bounds at
    // byte 4 of each block.
    const T lo = LoadSample<T>(static_cast<const KUInt8 *>(minValue) + index * sizeof(T));
    const T hi = LoadSample<T>(static_cast<const KUInt8 *>(maxValue) + index * sizeof(T));
    // The step counts samples, so it is scaled to bytes here: a step of 3 with 16-bit samples
    // gives 6. Going through std::ptrdiff_t keeps the sign while widening.
    const StridedSamples<T> samples{static_cast<const KUInt8 *>(channel),
                                    static_cast<std::size_t>(static_cast<std::ptrdiff_t>(step)) * sizeof(T)};
    if constexpr (std::is_floating_point_v<T>) {
        NormaliseFloating<T>(samples, lo, hi, count, out);
    } else {
        NormaliseInteger<T>(samples, lo, hi, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), count,
                            out);
    }
}

using ReadChannelProc = void (*)(const void *, KInt32, const void *, const void *, int, KUInt32, KDouble *);

// The reader of a stored form with 8 or more bits per channel, or null.
ReadChannelProc FindReadChannel(KInt32 dataType, KInt32 bitsPerChannel) {
    // Chosen once per row, so that the loops themselves never look at the form. FindWriteChannel
    // has to accept the same forms for a format to work both ways.
    switch (dataType) {
    case 0:
        switch (bitsPerChannel) {
        case 8: return ReadChannel<KUInt8>;
        case 16: return ReadChannel<KUInt16>;
        case 32: return ReadChannel<KUInt32>;
        case 64: return ReadChannel<KUInt64>;
        default: return nullptr;
        }
    case 1:
        switch (bitsPerChannel) {
        case 8: return ReadChannel<KInt8>;
        case 16: return ReadChannel<KInt16>;
        case 32: return ReadChannel<KInt32>;
        case 64: return ReadChannel<KInt64>;
        default: return nullptr;
        }
    case 2:
        switch (bitsPerChannel) {
        case 32: return ReadChannel<KSingle>;
        case 64: return ReadChannel<KDouble>;
        default: return nullptr;
        }
    default: return nullptr;
    }
}

// Only unsigned samples may be packed. A signed or floating form of these widths is not caught
// here, finds no reader or writer either, and ends as not implemented.
bool IsSubByte(KInt32 dataType, KInt32 bitsPerChannel) {
    return dataType == 0 && (bitsPerChannel == 1 || bitsPerChannel == 2 || bitsPerChannel == 4);
}

// Converts the colours between the two alpha forms: code 1 holds colours not yet multiplied by
// alpha, code 2 colours already multiplied. Going from 1 to 0 or 2 multiplies, going from 2 to 1
// divides, and other pairs change nothing. The gray row is scaled along with the colours, while
// alpha itself stays as it is.
void ApplyAlphaStep(KInt32 alphaCode, KInt32 targetAlphaCode, KUInt32 count, KDouble *gray, KDouble *red,
                    KDouble *green, KDouble *blue, const KDouble *alpha) {
    if (alphaCode == 1 && (targetAlphaCode == 0 || targetAlphaCode == 2)) {
        for (KUInt32 i = 0; i < count; ++i) {
            const KDouble a = alpha[i];
            // Written as a negation so that a NaN alpha enters the branch and spreads to the
            // colours; an alpha of 1 would change nothing.
            if (!(a == 1.0)) {
                gray[i] *= a;
                red[i] *= a;
                green[i] *= a;
                blue[i] *= a;
            }
        }
    } else if (alphaCode == 2 && targetAlphaCode == 1) {
        for (KUInt32 i = 0; i < count; ++i) {
            const KDouble a = alpha[i];
            // Alpha 0 would divide by zero, so such a pixel keeps its stored colours. The quotient
            // may exceed 1: a colour of 0.6 with alpha 0.5 gives 1.2, which LimitUnit brings back
            // to 1 for integer channels.
            if (!(a == 0.0) && !(a == 1.0)) {
                gray[i] /= a;
                red[i] /= a;
                green[i] /= a;
                blue[i] /= a;
            }
        }
    }
}

// ---- writing ------------------------------------------------------------------

// v limited to [0, 1], NaN taken as 0: keeps every integer result inside the
// channel's range (values above 1.0 come from un-premultiplying colours).
inline KDouble LimitUnit(KDouble v) {
    // The order of the two tests leaves NaN to the last line, where its comparison fails and gives
    // 0.
    if (v > 1.0) return 1.0;
    return v >= 0.0 ? v : 0.0;
}

// floor(x + 0.5) for the non-negative x of the integer rule (x + 0.5 below
// 2^63 in every case that uses it).
inline KDouble RoundHalfUp(KDouble x) { return static_cast<KDouble>(static_cast<KInt64>(x + 0.5)); }

// Converts an already rounded value to the sample type. Converting a double outside the target's
// range is undefined in C++, so the 64-bit forms test their limits first; narrower forms rely on
// the caller's limiting to [0, 1].
template <typename T>
inline T ToSample(KDouble x) {
    if constexpr (sizeof(T) < 8) {
        return static_cast<T>(static_cast<KInt64>(x));
    } else if constexpr (std::is_signed_v<T>) {
        // The largest signed 64-bit value becomes 2^63 as a double, one too many. Full scale
        // therefore arrives here as -2^63 + 2^64 = 2^63 and must be turned into the maximum by
        // hand.
        if (x >= 9223372036854775808.0) return std::numeric_limits<T>::max();
        if (x < -9223372036854775808.0) return std::numeric_limits<T>::min();
        return static_cast<T>(x);
    } else {
        // The same happens at full scale for unsigned samples, where the span itself rounds up to
        // 2^64.
        if (x >= 18446744073709551616.0) return std::numeric_limits<T>::max();
        if (x <= 0.0) return 0;
        return static_cast<T>(x);
    }
}

// floor(x + 0.5) for 64-bit channels, whose spans reach 2^64.
inline KDouble RoundHalfUpWide(KDouble x) { return std::floor(x + 0.5); }

// Integer channel, cases in the order constant, natural, inverted natural,
// rising, falling. Store(i, value) writes the sample of pixel i.
template <typename T, bool Wide, typename Store>
void WriteInteger(const KDouble *in, T lo, T hi, T naturalMin, T naturalMax, KUInt32 count, Store store) {
    // RoundHalfUp goes through a signed 64-bit integer, which cannot hold spans near 2^64, so
    // 64-bit channels use floor instead.
    auto round = [](KDouble x) { return Wide ? RoundHalfUpWide(x) : RoundHalfUp(x); };
    // A constant range stores its one value whatever the input is, NaN included.
    if (lo == hi) {
        for (KUInt32 i = 0; i < count; ++i) store(i, lo);
        return;
    }
    const KDouble base = static_cast<KDouble>(naturalMin);
    if (lo == naturalMin && hi == naturalMax) {
        const KDouble span = static_cast<KDouble>(naturalMax) - static_cast<KDouble>(naturalMin);
        // Rounding is applied to the distance from the minimum, which is never negative, so
        // truncation acts as floor. For signed 8-bit samples, 0.5 gives 127.5, rounded to 128, and
        // -128 + 128 stores 0.
        for (KUInt32 i = 0; i < count; ++i) store(i, ToSample<T>(base + round(LimitUnit(in[i]) * span)));
        return;
    }
    if (lo == naturalMax && hi == naturalMin) {
        const KDouble span = static_cast<KDouble>(naturalMax) - static_cast<KDouble>(naturalMin);
        // The input is inverted before rounding, and the order shows at halves: 0.5 in an unsigned
        // 8-bit channel gives 128, while subtracting the rounded value from 255 would give 127.
        for (KUInt32 i = 0; i < count; ++i) store(i, ToSample<T>(base + round((1.0 - LimitUnit(in[i])) * span)));
        return;
    }
    const KDouble dlo = static_cast<KDouble>(lo);
    const KDouble dhi = static_cast<KDouble>(hi);
    if (lo < hi) {
        const KDouble span = dhi - dlo;
        // With lo = 16 and hi = 235, an input of 0.5 gives 16 + round(109.5) = 126.
        for (KUInt32 i = 0; i < count; ++i) store(i, ToSample<T>(dlo + round(LimitUnit(in[i]) * span)));
    } else {
        const KDouble span = dlo - dhi;
        // A falling range is measured up from hi, its smaller end, to keep the rounded amount
        // non-negative. With lo = 200 and hi = 100, an input of 0.25 gives 100 + 75 = 175. NaN
        // counts as 0 and so lands on lo, as in the rising case.
        for (KUInt32 i = 0; i < count; ++i) store(i, ToSample<T>(dhi + round((1.0 - LimitUnit(in[i])) * span)));
    }
}

// Floating channel: no rounding and no clamping.
template <typename T>
void WriteFloating(const KDouble *in, T lo, T hi, KUInt8 *base, std::size_t stepBytes, KUInt32 count) {
    const KDouble dlo = lo;
    const KDouble dhi = hi;
    auto store = [&](KUInt32 i, KDouble v) { StoreSample<T>(base + i * stepBytes, static_cast<T>(v)); };
    if (dlo == dhi) {
        // Stores the bound itself, without the trip through double that the other cases take.
        for (KUInt32 i = 0; i < count; ++i) StoreSample<T>(base + i * stepBytes, lo);
    } else if (dlo == 0.0 && dhi == 1.0) {
        for (KUInt32 i = 0; i < count; ++i) store(i, in[i]);
    } else if (dlo == 1.0 && dhi == 0.0) {
        for (KUInt32 i = 0; i < count; ++i) store(i, 1.0 - in[i]);
    } else {
        const KDouble range = dhi - dlo;
        // One formula serves rising and falling ranges, as there is no rounding to keep
        // non-negative: from 10 down to 0, an input of 0.25 gives 10 - 2.5 = 7.5.
        for (KUInt32 i = 0; i < count; ++i) store(i, dlo + in[i] * range);
    }
}

// Counterpart of ReadChannel, with the same meaning of index, step and bounds.
template <typename T>
void WriteChannel(void *channel, KInt32 step, const void *minValue, const void *maxValue, int index,
                  KUInt32 count, const KDouble *in) {
    const T lo = LoadSample<T>(static_cast<const KUInt8 *>(minValue) + index * sizeof(T));
    const T hi = LoadSample<T>(static_cast<const KUInt8 *>(maxValue) + index * sizeof(T));
    auto *base = static_cast<KUInt8 *>(channel);
    const std::size_t stepBytes = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(step)) * sizeof(T);
    if constexpr (std::is_floating_point_v<T>) {
        WriteFloating<T>(in, lo, hi, base, stepBytes, count);
    } else {
        auto store = [&](KUInt32 i, T value) { StoreSample<T>(base + i * stepBytes, value); };
        // The second template argument selects the wide rounding for 64-bit samples.
        WriteInteger<T, sizeof(T) == 8>(in, lo, hi, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                                        count, store);
    }
}

using WriteChannelProc = void (*)(void *, KInt32, const void *, const void *, int, KUInt32, const KDouble *);

WriteChannelProc FindWriteChannel(KInt32 dataType, KInt32 bitsPerChannel) {
    switch (dataType) {
    case 0:
        switch (bitsPerChannel) {
        case 8: return WriteChannel<KUInt8>;
        case 16: return WriteChannel<KUInt16>;
        case 32: return WriteChannel<KUInt32>;
        case 64: return WriteChannel<KUInt64>;
        default: return nullptr;
        }
    case 1:
        switch (bitsPerChannel) {
        case 8: return WriteChannel<KInt8>;
        case 16: return WriteChannel<KInt16>;
        case 32: return WriteChannel<KInt32>;
        case 64: return WriteChannel<KInt64>;
        default: return nullptr;
        }
    case 2:
        switch (bitsPerChannel) {
        case 32: return WriteChannel<KSingle>;
        case 64: return WriteChannel<KDouble>;
        default: return nullptr;
        }
    default: return nullptr;
    }
}

// Packed gray of 1, 2 or 4 bits from grayRow by the integer rule, fields
// packed most significant bits first as the rule produces them in pixel
// order; a last byte that the row ends inside is stored with its unused low
// bits cleared.
void WritePackedGray(void *channel, unsigned bits, KUInt8 lo, KUInt8 hi, KUInt32 count, const KDouble *in) {
    auto *row = static_cast<KUInt8 *>(channel);
    // Serves both as the top of the natural range and as the mask of one field.
    const KUInt8 naturalMax = static_cast<KUInt8>((1u << bits) - 1u);
    const unsigned perByte = 8u / bits;
    unsigned byte = 0;
    unsigned placed = 0;
    auto store = [&](KUInt32, KUInt8 value) {
        // The first pixel goes to the highest bits. For 2-bit pixels 3, 0, 1, 2 the shifts are 6,
        // 4, 2 and 0, and the byte becomes 0xC6. The mask keeps a bound that is too large from
        // spilling into neighbouring fields. The pixel number is ignored, so this depends on
        // WriteInteger storing each pixel once in rising order.
        byte |= static_cast<unsigned>(value & naturalMax) << (8u - bits * (placed + 1u));
        if (++placed == perByte) {
            *row++ = static_cast<KUInt8>(byte);
            byte = 0;
            placed = 0;
        }
    };
    // The sample type is a byte but the natural range is narrower, which is why WriteInteger takes
    // that range as arguments instead of asking the type.
    WriteInteger<KUInt8, false>(in, lo, hi, KUInt8{0}, naturalMax, count, store);
    // Nothing may be written when the last byte was just completed, since row then points past the
    // end. Five 2-bit pixels leave one field here, stored in the top two bits of a second byte.
    if (placed != 0) *row = static_cast<KUInt8>(byte);
}

}  // namespace

// Turns one stored row into gray, colour and alpha rows of doubles. All five rows are filled
// whatever the layout, so that the writer can take either gray or colours from them.
KResult KPixelReadRowNormalized(const void *const *channelPointers, KInt32 step, KInt32 layout, KInt32 alphaCode,
                                KInt32 dataType, KInt32 bitsPerChannel, const void *minValue,
                                const void *maxValue, KUInt32 count, KDouble *grayRow, KDouble *redRow,
                                KDouble *greenRow, KDouble *blueRow, KDouble *alphaRow, KInt32 targetAlphaCode) {
    KErrorClear();
    if (count > 0 && !alphaRow) return KSetArgNull(L"alphaRow");
    // Done before the format is checked: a format without alpha reads as opaque, and the row is
    // set even when an error follows.
    for (KUInt32 i = 0; i < count; ++i) alphaRow[i] = 1.0;
    if (layout == 0) return KSetError(KE_NotSupported);
    if (layout != 1 && layout != 3) return KSetError(KE_NotImplemented);

    const bool subByte = IsSubByte(dataType, bitsPerChannel);
    const ReadChannelProc read = subByte ? nullptr : FindReadChannel(dataType, bitsPerChannel);
    // Packed samples are supported for gray only; other forms need a reader from the table.
    if (!read && !(subByte && layout == 1)) return KSetError(KE_NotImplemented);
    // Placed after the checks, so an unsupported form is reported even for an empty row, and
    // before the first use of the channel pointers and bounds.
    if (count == 0) return 0;

    // Packed fields follow each other without gaps, so the step plays no part here.
    if (subByte) {
        const auto lo = *static_cast<const KUInt8 *>(minValue);
        const auto hi = *static_cast<const KUInt8 *>(maxValue);
        const PackedSamples samples{static_cast<const KUInt8 *>(channelPointers[0]),
                                    static_cast<unsigned>(bitsPerChannel)};
        NormaliseInteger<KUInt8>(samples, lo, hi, KUInt8{0}, static_cast<KUInt8>((1u << bitsPerChannel) - 1u), count,
                                 grayRow);
    } else if (layout == 1) {
        read(channelPointers[0], step, minValue, maxValue, 0, count, grayRow);
    } else {
        read(channelPointers[0], step, minValue, maxValue, 0, count, redRow);
        read(channelPointers[1], step, minValue, maxValue, 1, count, greenRow);
        read(channelPointers[2], step, minValue, maxValue, 2, count, blueRow);
    }
    // The test for packed samples is essential: they have no reader, and the call would go through
    // a null pointer.
    if (alphaCode != 0 && !subByte) {
        // Alpha comes after the colours, at index 1 for gray and 3 for three colours. The same
        // index selects its pointer and its bounds.
        const int alphaChannel = layout == 1 ? 1 : 3;
        read(channelPointers[alphaChannel], step, minValue, maxValue, alphaChannel, count, alphaRow);
    }
    if (layout == 1) {
        for (KUInt32 i = 0; i < count; ++i) {
            const KDouble g = grayRow[i];
            redRow[i] = g;
            greenRow[i] = g;
            blueRow[i] = g;
        }
    } else {
        // The weights add up to 1000, so equal channels of 1 give a gray of 1.
        for (KUInt32 i = 0; i < count; ++i) grayRow[i] = (redRow[i] * 299 + greenRow[i] * 587 + blueRow[i] * 114) / 1000;
    }
    // Comes last because it needs the finished alpha row and scales gray together with the colours
    // it was derived from.
    ApplyAlphaStep(alphaCode, targetAlphaCode, count, grayRow, redRow, greenRow, blueRow, alphaRow);
    return 0;
}

// Writes one row from the normalised rows: layout 1 uses only gray, layout 3 only the colours. The
// alpha code merely decides whether alpha is stored; the colours must already be in the target's
// alpha form, as the reader leaves them when given that code. The pointers and bounds are read
// even for a count of 0.
KResult KPixelWriteRowNormalized(void *const *channelPointers, KInt32 step, KInt32 layout, KInt32 alphaCode,
                                 KInt32 dataType, KInt32 bitsPerChannel, const void *minValue,
                                 const void *maxValue, KUInt32 count, const KDouble *grayRow,
                                 const KDouble *redRow, const KDouble *greenRow, const KDouble *blueRow,
                                 const KDouble *alphaRow) {
    KErrorClear();
    if (layout != 1 && layout != 3) return KSetError(KE_NotImplemented);
    const bool subByte = IsSubByte(dataType, bitsPerChannel);
    const WriteChannelProc write = subByte ? nullptr : FindWriteChannel(dataType, bitsPerChannel);
    if (!write && !(subByte && layout == 1)) return KSetError(KE_NotImplemented);

    if (subByte) {
        // A packed gray format has a single channel and never alpha.
        WritePackedGray(channelPointers[0], static_cast<unsigned>(bitsPerChannel),
                        *static_cast<const KUInt8 *>(minValue), *static_cast<const KUInt8 *>(maxValue), count,
                        grayRow);
        return 0;
    }
    if (layout == 1) {
        write(channelPointers[0], step, minValue, maxValue, 0, count, grayRow);
    } else {
        write(channelPointers[0], step, minValue, maxValue, 0, count, redRow);
        write(channelPointers[1], step, minValue, maxValue, 1, count, greenRow);
        write(channelPointers[2], step, minValue, maxValue, 2, count, blueRow);
    }
    // The alpha row is touched only when the format stores alpha.
    if (alphaCode != 0) {
        const int alphaChannel = layout == 1 ? 1 : 3;
        write(channelPointers[alphaChannel], step, minValue, maxValue, alphaChannel, count, alphaRow);
    }
    return 0;
}

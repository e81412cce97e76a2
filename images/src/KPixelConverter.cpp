// The pixel converter: planning a conversion and converting rows.
#include "KPixelConverter.hpp"

#include "KError.h"
#include "KMemory.h"
#include "internal/KCheck.hpp"
#include "KPixelSamples.hpp"

#include <cfloat>
#include <cstdint>
#include <cstring>

using namespace Vantor::Internal;
using namespace Vantor::Images::Internal;

namespace {

// Row sizes and block sizes are kept in 32 bits, so anything larger is refused before it is
// narrowed.
constexpr KUInt64 kMaxBlockSize = UINT32_MAX;

// The properties packed into a pixel format, taken apart once for one side of a conversion.
struct SideFormat {
    KInt32 Layout, AlphaCode, ChannelCount, DataType, BitsPerChannel, IndexBits, Planar, Indexed, PlaneCount;
    KUInt32 BytesPerChannel;
};

SideFormat DescribeFormat(KPixelFormat format) {
    SideFormat side{};
    side.Layout = K_PIXEL_FORMAT_LAYOUT(format);
    side.AlphaCode = K_PIXEL_FORMAT_ALPHA_CODE(format);
    side.ChannelCount = K_PIXEL_FORMAT_CHANNEL_COUNT(format);
    side.DataType = K_PIXEL_FORMAT_DATA_TYPE(format);
    side.BitsPerChannel = K_PIXEL_FORMAT_BITS_PER_CHANNEL(format);
    side.IndexBits = K_PIXEL_FORMAT_INDEX_BITS(format);
    side.Planar = K_PIXEL_FORMAT_IS_PLANAR(format);
    side.Indexed = K_PIXEL_FORMAT_IS_INDEXED(format) ? 1 : 0;
    side.PlaneCount = K_PIXEL_FORMAT_PLANE_COUNT(format);
    // Rounded up, so a 1-bit channel counts as one byte and a 16-bit channel as two.
    side.BytesPerChannel = static_cast<KUInt32>((side.BitsPerChannel + 7) / 8);
    return side;
}

// Bits one pixel takes in one plane row.
KUInt64 PlaneBitsPerPixel(const SideFormat &side) {
    // Indexed formats come first because their channel count and width describe the palette
    // entries, not the row. For 8-bit RGB the other cases give 8 bits in each plane when planar
    // and 24 when interleaved.
    if (side.Indexed) return static_cast<KUInt64>(side.IndexBits);
    if (side.Planar) return static_cast<KUInt64>(side.BitsPerChannel);
    return static_cast<KUInt64>(side.ChannelCount) * static_cast<KUInt64>(side.BitsPerChannel);
}

// A failure of a called function: its record stays, with a nameless frame.
KResult PassOn(KResult result) {
    KErrorAddCallStackFrame(nullptr, nullptr, 0);
    return result;
}

// Allocates `count` elements of T; -8 when the block would exceed the size
// range of the memory functions.
template <typename T>
KResult AllocArray(KUInt64 count, T **pArray) {
    const KUInt64 bytes = count * sizeof(T);
    // `bytes` may have wrapped for a huge count, but this test by division refuses such counts
    // before `bytes` is used.
    if (count > kMaxBlockSize / sizeof(T)) return KSetError(KE_Overflow);
    void *block = nullptr;
    // A zero-length array still gets a block, so that "absent" means absent.
    if (KResult result = KAlloc(static_cast<KSizeType>(bytes ? bytes : sizeof(T)), &block)) return PassOn(result);
    *pArray = static_cast<T *>(block);
    return 0;
}

// One side as the caller describes it. Nothing is copied here: the palette and the pixel rows stay
// the caller's and must last as long as the converter is used, while the array of plane pointers
// is read only during creation.
struct SideArguments {
    KPixelFormat Format;
    const void *MinValue;
    const void *MaxValue;
    const void *Palette;
    KUInt32 PaletteLength;
    const void *const *Planes;
    KInt64 Stride;
};

// Fills one side's description (steps shared by destination and source).
// The fields are passed by reference so that both sides use one routine.
struct SideFields {
    // DstFields and SrcFields fill these references by position, so the order here and in both
    // lists must agree. Two swapped fields of the same type would still compile.
    KInt32 &Layout, &AlphaCode, &ChannelCount, &DataType, &BitsPerChannel, &IndexBits, &Planar, &Indexed,
        &PlaneCount;
    KUInt32 &RowBytes, &BytesPerChannel;
    // The range blocks and the five normalised palette arrays belong to the converter and are
    // released by KPixelConverterFree.
    void *&MinValue;
    void *&MaxValue;
    // The caller's own palette, referenced but not freed by the converter.
    const void *&Palette;
    KDouble *&PaletteGray;
    KDouble *&PaletteRed;
    KDouble *&PaletteGreen;
    KDouble *&PaletteBlue;
    KDouble *&PaletteAlpha;
    KUInt32 &PaletteLength;
    KInt64 &Stride;
};

// Fills in and checks one side. A failure can leave the fields partly set, blocks included;
// CreateConverter then frees the whole converter. The raw palette is only noted here, since not
// every plan reads it.
KResult DescribeSide(const SideArguments &args, KUInt32 width, SideFields fields, const void **planes,
                     bool *pNaturalRange) {
    const SideFormat side = DescribeFormat(args.Format);
    fields.Layout = side.Layout;
    fields.AlphaCode = side.AlphaCode;
    fields.ChannelCount = side.ChannelCount;
    fields.DataType = side.DataType;
    fields.BitsPerChannel = side.BitsPerChannel;
    fields.IndexBits = side.IndexBits;
    fields.Planar = side.Planar;
    fields.Indexed = side.Indexed;
    fields.PlaneCount = side.PlaneCount;
    fields.BytesPerChannel = side.BytesPerChannel;
    // Computed in 64 bits and rounded up to whole bytes: 10 pixels of 1 bit take 2 bytes.
    const KUInt64 rowBytes = (static_cast<KUInt64>(width) * PlaneBitsPerPixel(side) + 7) / 8;
    if (rowBytes > kMaxBlockSize) return KSetError(KE_Overflow);
    fields.RowBytes = static_cast<KUInt32>(rowBytes);
    fields.PaletteLength = args.PaletteLength;
    if (KResult result = KPixelFormatMakeMinValue(&fields.MinValue, args.MinValue, args.Format)) return PassOn(result);
    if (KResult result = KPixelFormatMakeMaxValue(&fields.MaxValue, args.MaxValue, args.Format)) return PassOn(result);
    // Each plane the format has must be given; further elements of the caller's array are not
    // read.
    for (KInt32 k = 0; k < side.PlaneCount; ++k) {
        if (!args.Planes[k]) return KSetError(KE_Argument);
        planes[k] = args.Planes[k];
    }
    const KInt64 bytes = static_cast<KInt64>(rowBytes);
    // A stride of 0 is allowed for a single row, as KPixelDataConvert uses it, and a negative one
    // for rows stored bottom up. Otherwise its size must cover the row: with 30-byte rows, 30 and
    // -30 pass while 29 and -29 fail.
    if (args.Stride != 0 && args.Stride < bytes && args.Stride > -bytes) return KSetError(KE_Argument);
    fields.Stride = args.Stride;
    KBool naturalMin = KFalse;
    KBool naturalMax = KFalse;
    // The completed range is tested rather than the arguments, so a range given explicitly counts
    // as natural when it equals the default.
    if (KResult result = KPixelFormatIsDefaultMinValue(fields.MinValue, args.Format, &naturalMin)) return PassOn(result);
    if (KResult result = KPixelFormatIsDefaultMaxValue(fields.MaxValue, args.Format, &naturalMax)) return PassOn(result);
    *pNaturalRange = naturalMin && naturalMax;
    fields.Palette = args.Palette;
    return 0;
}

// The normalised form of a palette that the plan needs: five arrays, read as
// one row of entries in the entry format.
KResult NormalisePalette(const SideArguments &args, SideFields fields, KInt32 targetAlphaCode,
                         const wchar_t *alphaName) {
    if (!args.Palette) return KSetError(KE_ArgumentNull);
    const KUInt64 capacity = KUInt64{1} << fields.IndexBits;
    // The palette is checked only for plans that need its colours. With 4-bit indices 1 to 16
    // entries are allowed.
    if (args.PaletteLength == 0 || args.PaletteLength > capacity) return KSetError(KE_ArgumentOutOfRange);
    const KUInt32 length = args.PaletteLength;
    KDouble **arrays[] = {&fields.PaletteGray, &fields.PaletteRed, &fields.PaletteGreen, &fields.PaletteBlue,
                          &fields.PaletteAlpha};
    // All five arrays are made whatever channels the format has, because the reader below is
    // handed all of them. If one fails, the caller's clean-up frees those already made.
    for (KDouble **array : arrays) {
        if (KResult result = AllocArray(length, array)) return result;
    }
    if (!fields.PaletteAlpha) return KSetArgNull(alphaName);
    // Set before the read, so an entry whose alpha the reader does not write counts as opaque.
    for (KUInt32 i = 0; i < length; ++i) fields.PaletteAlpha[i] = 1.0;
    const void *channels[K_PIXEL_CONVERTER_MAX_PLANES] = {};
    // Channel k starts k samples into the first entry, and the step of ChannelCount samples leads
    // to the next entry: 8-bit RGB starts at bytes 0, 1 and 2 and steps by 3.
    for (KInt32 k = 0; k < fields.ChannelCount; ++k)
        channels[k] = static_cast<const KUInt8 *>(args.Palette) + static_cast<KUInt32>(k) * fields.BytesPerChannel;
    KResult result = KPixelReadRowNormalized(channels, fields.ChannelCount, fields.Layout, fields.AlphaCode,
                                             fields.DataType, fields.BitsPerChannel, fields.MinValue,
                                             fields.MaxValue, length, fields.PaletteGray, fields.PaletteRed,
                                             fields.PaletteGreen, fields.PaletteBlue, fields.PaletteAlpha,
                                             targetAlphaCode);
    return result ? PassOn(result) : 0;
}

// Binds the destination fields by reference, so what DescribeSide and NormalisePalette write lands
// in the converter itself.
SideFields DstFields(KPixelConverter *c) {
    return SideFields{c->DstLayout,        c->DstAlphaCode,      c->DstChannelCount, c->DstDataType,
                      c->DstBitsPerChannel, c->DstIndexBits,     c->DstPlanar,       c->DstIndexed,
                      c->DstPlaneCount,    c->DstRowBytes,       c->DstBytesPerChannel, c->DstMinValue,
                      c->DstMaxValue,      c->DstPalette,        c->DstPaletteGray,  c->DstPaletteRed,
                      c->DstPaletteGreen,  c->DstPaletteBlue,    c->DstPaletteAlpha, c->DstPaletteLength,
                      c->DstStride};
}

SideFields SrcFields(KPixelConverter *c) {
    return SideFields{c->SrcLayout,        c->SrcAlphaCode,      c->SrcChannelCount, c->SrcDataType,
                      c->SrcBitsPerChannel, c->SrcIndexBits,     c->SrcPlanar,       c->SrcIndexed,
                      c->SrcPlaneCount,    c->SrcRowBytes,       c->SrcBytesPerChannel, c->SrcMinValue,
                      c->SrcMaxValue,      c->SrcPalette,        c->SrcPaletteGray,  c->SrcPaletteRed,
                      c->SrcPaletteGreen,  c->SrcPaletteBlue,    c->SrcPaletteAlpha, c->SrcPaletteLength,
                      c->SrcStride};
}

// Tells whether source samples can be stored unchanged. That also holds for unsigned gray going to
// indices of the same width, when its range is natural and colours are not matched: a 4-bit gray
// of 9 is simply index 9. An indexed source with a destination of plain pixels is never a plain
// copy.
KResult DecidePlainCopy(const KPixelConverter *c, bool srcNatural, KBool matchColors, bool *pPlainCopy) {
    *pPlainCopy = false;
    if (c->DstIndexed && c->SrcIndexed) {
        *pPlainCopy = !matchColors && c->DstIndexBits == c->SrcIndexBits;
    } else if (c->DstIndexed) {
        *pPlainCopy = c->SrcLayout == 1 && c->SrcAlphaCode == 0 && c->SrcDataType == 0 && srcNatural &&
                      !matchColors && c->SrcBitsPerChannel == c->DstIndexBits;
    } else if (!c->SrcIndexed) {
        // A difference between planar and interleaved is deliberately not tested, because CopyRow
        // can rearrange the samples.
        if (c->DstLayout != c->SrcLayout || c->DstAlphaCode != c->SrcAlphaCode ||
            c->DstChannelCount != c->SrcChannelCount || c->DstDataType != c->SrcDataType ||
            c->DstBitsPerChannel != c->SrcBitsPerChannel)
            return 0;
        // Size of a range block, which holds one value for each channel of a pixel.
        const KSizeType length =
            static_cast<KSizeType>((c->DstChannelCount * c->DstBitsPerChannel + 7) / 8);
        KInt32 minComparison = 0;
        KInt32 maxComparison = 0;
        // With different ranges the same sample means a different value and must be rescaled, so
        // both limits have to agree byte for byte.
        if (KResult result = KCompare(c->DstMinValue, c->SrcMinValue, length, &minComparison)) return PassOn(result);
        if (KResult result = KCompare(c->DstMaxValue, c->SrcMaxValue, length, &maxComparison)) return PassOn(result);
        *pPlainCopy = minComparison == 0 && maxComparison == 0;
    }
    return 0;
}

// Plans the conversion and allocates only what the plan needs. A plain copy is tried first, then a
// fast row procedure, then the general way through normalised values; KPixelConverterConvertRow
// later follows the choice. *pConverter is set only on success, and the caller releases the
// converter with KPixelConverterFree.
KResult CreateConverter(const SideArguments &dst, const SideArguments &src, KUInt32 width, KBool matchColors,
                        bool allowFastRows, KPixelConverter **pConverter) {
    KErrorClear();
    if (!KPixelFormatIsValid(dst.Format) || !KPixelFormatIsValid(src.Format)) return KSetError(KE_Argument);
    if (!dst.Planes || !src.Planes) return KSetError(KE_ArgumentNull);
    if (!pConverter) return KSetArgNull(L"pConverter");

    void *block = nullptr;
    // The plan depends on zeroed memory: flags and procedure count as unset until assigned, and
    // KPixelConverterFree goes through every block pointer even when creation stopped halfway.
    if (KResult result = KCAlloc(sizeof(KPixelConverter), &block)) return PassOn(result);
    auto *c = static_cast<KPixelConverter *>(block);
    // From here on each failure must leave through this helper, or the converter and the blocks
    // already hung on it would leak.
    auto fail = [c](KResult result) {
        KPixelConverterFree(c);
        return result;
    };

    bool dstNatural = false;
    bool srcNatural = false;
    const void *dstPlanes[K_PIXEL_CONVERTER_MAX_PLANES] = {};
    if (KResult result = DescribeSide(dst, width, DstFields(c), dstPlanes, &dstNatural)) return fail(result);
    // The cast only takes off the const that KPixelConverterCreateInternal added so that both
    // sides could share one description.
    for (KInt32 k = 0; k < c->DstPlaneCount; ++k) c->DstPlanes[k] = const_cast<void *>(dstPlanes[k]);
    if (KResult result = DescribeSide(src, width, SrcFields(c), c->SrcPlanes, &srcNatural)) return fail(result);
    c->Width = width;

    bool plainCopy = false;
    if (KResult result = DecidePlainCopy(c, srcNatural, matchColors, &plainCopy)) return fail(result);
    if (plainCopy) {
        c->PlainCopy = 1;
        *pConverter = c;
        return 0;
    }
    // The procedure is chosen by the two formats alone and is never told the value ranges, so both
    // must be the natural ones.
    if (allowFastRows && dstNatural && srcNatural) {
        c->FastRowProc = KPixelConverterFindFastRowProc(dst.Format, src.Format);
        if (c->FastRowProc) {
            *pConverter = c;
            return 0;
        }
    }
    if (c->SrcIndexed) {
        // Source colours are needed when the destination stores pixel values or when colours are
        // matched. For index to index without matching, the indices alone are enough.
        c->SrcPaletteLookup = (matchColors || !c->DstIndexed) ? 1 : 0;
        if (c->SrcPaletteLookup) {
            if (KResult result = NormalisePalette(src, SrcFields(c), c->DstAlphaCode, L"pData->SrcPaletteAlpha"))
                return fail(result);
        }
    }
    if (c->DstIndexed) {
        // A gray or indexed source can supply indices directly and is searched only on request.
        // Any other colour has no index of its own, so the palette must be searched whatever
        // matchColors says.
        c->DstPaletteSearch = (c->SrcIndexed || c->SrcLayout == 1) ? (matchColors ? 1 : 0) : 1;
        if (c->DstPaletteSearch) {
            // The source palette is read with the destination's alpha code as target; the
            // destination palette passes -1 in its place.
            if (KResult result = NormalisePalette(dst, DstFields(c), -1, L"pData->DstPaletteAlpha"))
                return fail(result);
        }
    }
    if (c->SrcIndexed || c->DstIndexed) {
        // One index per pixel, handed from UnpackIndices to WriteIndices or filled by WriteIndices
        // itself.
        if (KResult result = AllocArray(width, &c->IndexRow)) return fail(result);
        // Index to index without matching never touches the normalised rows, so they are not
        // allocated.
        if (c->SrcIndexed && c->DstIndexed && !matchColors) {
            *pConverter = c;
            return 0;
        }
    }
    KDouble **rows[] = {&c->GrayRow, &c->RedRow, &c->GreenRow, &c->BlueRow, &c->AlphaRow};
    for (KDouble **row : rows) {
        if (KResult result = AllocArray(width, row)) return fail(result);
    }
    *pConverter = c;
    return 0;
}

// ---- converting a row -------------------------------------------------------------

// Channel pointers and step of one side's current row.
template <typename Pointer>
KInt32 ChannelPointers(Pointer *channels, Pointer const *planes, KInt32 channelCount, KInt32 planar,
                       KUInt32 bytesPerChannel) {
    // A plane holds one channel, so its samples follow each other directly and the step is 1.
    if (planar) {
        for (KInt32 k = 0; k < channelCount; ++k) channels[k] = planes[k];
        return 1;
    }
    // Interleaved channels start one sample apart in the first plane. The step counts samples, not
    // bytes: 16-bit RGB starts at bytes 0, 2 and 4 with a step of 3.
    for (KInt32 k = 0; k < channelCount; ++k)
        channels[k] = OffsetAddress(planes[0], static_cast<KInt64>(k) * bytesPerChannel);
    return channelCount;
}

KResult CopyRow(KPixelConverter *c) {
    // With the same arrangement on both sides, or an index row on either, whole rows can be
    // copied. The destination's row size serves for both, since a plain copy is planned only for
    // equal sample widths.
    if (c->DstPlanar == c->SrcPlanar || c->DstIndexed || c->SrcIndexed) {
        for (KInt32 k = 0; k < c->DstPlaneCount; ++k) {
            if (KResult result = KCopy(c->DstPlanes[k], c->SrcPlanes[k], c->DstRowBytes)) return result;
        }
        return 0;
    }
    const KUInt32 sample = c->DstBytesPerChannel;
    // Rearranging moves whole samples with memcpy, which rules out samples packed below a byte.
    if (c->DstBitsPerChannel < 8 || (sample != 1 && sample != 2 && sample != 4 && sample != 8))
        return KSetError(KE_NotImplemented);
    const KInt32 channels = c->DstChannelCount;
    const std::size_t pixelBytes = static_cast<std::size_t>(channels) * sample;
    // Plane k supplies sample k of each pixel. With three 2-byte channels a pixel takes 6 bytes,
    // so pixel 4 of plane 1 goes to byte 2 + 4 * 6 = 26.
    if (c->SrcPlanar) {
        auto *dst = static_cast<KUInt8 *>(c->DstPlanes[0]);
        for (KInt32 k = 0; k < channels; ++k) {
            const auto *src = static_cast<const KUInt8 *>(c->SrcPlanes[k]);
            KUInt8 *out = dst + static_cast<std::size_t>(k) * sample;
            for (KUInt32 i = 0; i < c->Width; ++i) std::memcpy(out + i * pixelBytes, src + i * sample, sample);
        }
    } else {
        // The reverse: every pixelBytes-th sample of the row is gathered into plane k.
        const auto *src = static_cast<const KUInt8 *>(c->SrcPlanes[0]);
        for (KInt32 k = 0; k < channels; ++k) {
            auto *dst = static_cast<KUInt8 *>(c->DstPlanes[k]);
            const KUInt8 *in = src + static_cast<std::size_t>(k) * sample;
            for (KUInt32 i = 0; i < c->Width; ++i) std::memcpy(dst + i * sample, in + i * pixelBytes, sample);
        }
    }
    return 0;
}

// Widens the packed indices of one row to integers, so the later steps need not know the index
// width.
KResult UnpackIndices(KPixelConverter *c) {
    const auto *row = static_cast<const KUInt8 *>(c->SrcPlanes[0]);
    KInt32 *indices = c->IndexRow;
    const KUInt32 width = c->Width;
    switch (c->SrcIndexBits) {
    case 8:
        for (KUInt32 i = 0; i < width; ++i) indices[i] = row[i];
        break;
    case 1:
    case 2:
    case 4:
        for (KUInt32 i = 0; i < width; ++i)
            indices[i] = static_cast<KInt32>(PackedField(row, i, static_cast<unsigned>(c->SrcIndexBits)));
        break;
    default: return KSetError(KE_NotImplemented);
    }
    const KUInt32 length = c->SrcPaletteLength;
    for (KUInt32 i = 0; i < width; ++i) {
        // Marks an index that names no source entry. LookUpSourcePalette turns the mark into
        // opaque black, and WriteIndices turns it into index 0 when indices are kept. The palette
        // length therefore matters even if no colours are looked up: with a length of 0 every
        // index is marked.
        if (static_cast<KUInt32>(indices[i]) >= length) indices[i] = -1;
    }
    return 0;
}

// May run only when the plan set SrcPaletteLookup, because the normalised source palette exists
// only then.
void LookUpSourcePalette(KPixelConverter *c) {
    for (KUInt32 i = 0; i < c->Width; ++i) {
        const KInt32 index = c->IndexRow[i];
        if (index < 0) {
            c->GrayRow[i] = c->RedRow[i] = c->GreenRow[i] = c->BlueRow[i] = 0.0;
            c->AlphaRow[i] = 1.0;
        } else {
            c->GrayRow[i] = c->SrcPaletteGray[index];
            c->RedRow[i] = c->SrcPaletteRed[index];
            c->GreenRow[i] = c->SrcPaletteGreen[index];
            c->BlueRow[i] = c->SrcPaletteBlue[index];
            c->AlphaRow[i] = c->SrcPaletteAlpha[index];
        }
    }
}

// Nearest destination entry by squared distance over normalised red, green, blue and alpha; alpha
// always counts here. On a tie the lower index stays. An opaque gray of 0.4 is 0.48 from opaque
// black and 1.08 from opaque white, so it becomes black.
KInt32 NearestEntry(const KPixelConverter *c, KUInt32 i) {
    const KDouble red = c->RedRow[i], green = c->GreenRow[i], blue = c->BlueRow[i], alpha = c->AlphaRow[i];
    KDouble best = DBL_MAX;
    KInt32 bestIndex = 0;
    for (KUInt32 j = 0; j < c->DstPaletteLength; ++j) {
        const KDouble dr = c->DstPaletteRed[j] - red;
        const KDouble dg = c->DstPaletteGreen[j] - green;
        const KDouble db = c->DstPaletteBlue[j] - blue;
        const KDouble da = c->DstPaletteAlpha[j] - alpha;
        const KDouble distance = ((dr * dr + dg * dg) + db * db) + da * da;
        if (distance < best) {
            best = distance;
            bestIndex = static_cast<KInt32>(j);
        }
    }
    return bestIndex;
}

// Gets the indices in the way the plan chose, by colour search, from the gray level or from the
// source indices, and then packs them to the destination's width.
KResult WriteIndices(KPixelConverter *c) {
    const KUInt32 width = c->Width;
    KInt32 *indices = c->IndexRow;
    const KUInt32 capacity = 1u << c->DstIndexBits;
    if (c->DstPaletteSearch) {
        for (KUInt32 i = 0; i < width; ++i) indices[i] = NearestEntry(c, i);
    } else if (!c->SrcIndexed && c->SrcLayout == 1) {
        // Gray 0.0 to 1.0 is spread over all indices and rounded: with 4 bits the top is 15, so
        // 0.5 gives 7.5 + 0.5 and index 8. This matches the even gray ramp that KPaletteInit
        // builds.
        const KDouble top = static_cast<KDouble>(capacity - 1u);
        for (KUInt32 i = 0; i < width; ++i) {
            KDouble v = c->GrayRow[i];
            // Clamps to the range 0 to 1. A NaN fails both comparisons and becomes 0, which
            // matters because converting it to an integer would be undefined.
            v = v > 1.0 ? 1.0 : (v >= 0.0 ? v : 0.0);
            indices[i] = static_cast<KInt32>(v * top + 0.5);
        }
    } else {
        // Indices that name no destination entry, or that do not fit in the
        // index width, become 0.
        const KUInt32 limit = c->DstPaletteLength < capacity ? c->DstPaletteLength : capacity;
        for (KUInt32 i = 0; i < width; ++i) {
            if (indices[i] < 0 || static_cast<KUInt32>(indices[i]) >= limit) indices[i] = 0;
        }
    }
    auto *row = static_cast<KUInt8 *>(c->DstPlanes[0]);
    switch (c->DstIndexBits) {
    case 8:
        for (KUInt32 i = 0; i < width; ++i) row[i] = static_cast<KUInt8>(indices[i]);
        return 0;
    case 1:
    case 2:
    case 4:
        // Fields narrower than a byte are written for the row as a whole, taking each index
        // through the callback.
        PackFields(row, width, static_cast<unsigned>(c->DstIndexBits), [indices](KUInt32 i) { return indices[i]; });
        return 0;
    default: return KSetError(KE_NotImplemented);
    }
}

// Works in two stages that meet in the converter's row buffers: the source side fills the index
// row or the five normalised rows, and the destination side reads them. The order is fixed,
// because WriteIndices may overwrite the index row.
KResult ConvertGeneral(KPixelConverter *c) {
    if (c->SrcIndexed) {
        if (KResult result = UnpackIndices(c)) return result;
        if (c->SrcPaletteLookup) LookUpSourcePalette(c);
    } else {
        const void *channels[K_PIXEL_CONVERTER_MAX_PLANES];
        const KInt32 step =
            ChannelPointers(channels, c->SrcPlanes, c->SrcChannelCount, c->SrcPlanar, c->SrcBytesPerChannel);
        // The reader is told both alpha codes, while the writer below gets only the destination's.
        if (KResult result = KPixelReadRowNormalized(channels, step, c->SrcLayout, c->SrcAlphaCode, c->SrcDataType,
                                                     c->SrcBitsPerChannel, c->SrcMinValue, c->SrcMaxValue, c->Width,
                                                     c->GrayRow, c->RedRow, c->GreenRow, c->BlueRow, c->AlphaRow,
                                                     c->DstAlphaCode))
            return result;
    }
    // An indexed destination is finished here; its channel properties describe palette entries and
    // must not be used to write the row.
    if (c->DstIndexed) return WriteIndices(c);
    void *channels[K_PIXEL_CONVERTER_MAX_PLANES];
    const KInt32 step =
        ChannelPointers(channels, c->DstPlanes, c->DstChannelCount, c->DstPlanar, c->DstBytesPerChannel);
    return KPixelWriteRowNormalized(channels, step, c->DstLayout, c->DstAlphaCode, c->DstDataType,
                                    c->DstBitsPerChannel, c->DstMinValue, c->DstMaxValue, c->Width, c->GrayRow,
                                    c->RedRow, c->GreenRow, c->BlueRow, c->AlphaRow);
}

}  // namespace

// Bundles the arguments by side, so that CreateConverter can treat both alike. Unlike
// KPixelConverterCreate it lets the caller rule out the fast row procedures and so force the plain
// copy or the general way.
KResult KPixelConverterCreateInternal(KPixelFormat dstFormat, const void *dstMinValue, const void *dstMaxValue,
                                      const void *dstPalette, KUInt32 dstPaletteLength, void *const *dstPlanes,
                                      KInt64 dstStride, KPixelFormat srcFormat, const void *srcMinValue,
                                      const void *srcMaxValue, const void *srcPalette, KUInt32 srcPaletteLength,
                                      const void *const *srcPlanes, KInt64 srcStride, KUInt32 width,
                                      KBool matchColors, KBool allowFastRows, KPixelConverter **pConverter) {
    const SideArguments dst{dstFormat, dstMinValue, dstMaxValue, dstPalette, dstPaletteLength,
                            const_cast<const void *const *>(dstPlanes), dstStride};
    const SideArguments src{srcFormat, srcMinValue, srcMaxValue, srcPalette, srcPaletteLength, srcPlanes, srcStride};
    return CreateConverter(dst, src, width, matchColors, allowFastRows != 0, pConverter);
}

KResult KPixelConverterCreate(KPixelFormat dstFormat, const void *dstMinValue, const void *dstMaxValue,
                              const void *dstPalette, KUInt32 dstPaletteLength, void *const *dstPlanes,
                              KInt64 dstStride, KPixelFormat srcFormat, const void *srcMinValue,
                              const void *srcMaxValue, const void *srcPalette, KUInt32 srcPaletteLength,
                              const void *const *srcPlanes, KInt64 srcStride, KUInt32 width, KBool matchColors,
                              KPixelConverter **pConverter) {
    // The KTrue permits fast row procedures; everything else is passed on unchanged.
    return KPixelConverterCreateInternal(dstFormat, dstMinValue, dstMaxValue, dstPalette, dstPaletteLength,
                                         dstPlanes, dstStride, srcFormat, srcMinValue, srcMaxValue, srcPalette,
                                         srcPaletteLength, srcPlanes, srcStride, width, matchColors, KTrue,
                                         pConverter);
}

// Converts the current row and then moves on to the next, so it is called once for each row, in
// order. The converter keeps no row count; the caller must stop after the last row.
KResult KPixelConverterConvertRow(KPixelConverter *c) {
    KErrorClear();
    if (c->FastRowProc) {
        // Only the first channel-count entries are set and read.
        void *dstChannels[K_PIXEL_CONVERTER_MAX_PLANES];
        const void *srcChannels[K_PIXEL_CONVERTER_MAX_PLANES];
        const KInt32 dstStep =
            ChannelPointers(dstChannels, c->DstPlanes, c->DstChannelCount, c->DstPlanar, c->DstBytesPerChannel);
        const KInt32 srcStep =
            ChannelPointers(srcChannels, c->SrcPlanes, c->SrcChannelCount, c->SrcPlanar, c->SrcBytesPerChannel);
        // The procedure gets the caller's raw palettes, because the normalised arrays are not
        // built for this plan.
        c->FastRowProc(dstChannels, dstStep, c->DstPalette, c->DstPaletteLength, srcChannels, srcStep,
                       c->SrcPalette, c->SrcPaletteLength, c->Width);
    } else if (c->PlainCopy) {
        if (KResult result = CopyRow(c)) return result;
    } else {
        if (KResult result = ConvertGeneral(c)) return result;
    }
    // Reached only after success, so a failed row leaves all plane pointers where they were. A
    // negative stride moves them towards lower addresses, and 0 keeps them on the same row.
    for (KInt32 k = 0; k < c->DstPlaneCount; ++k) c->DstPlanes[k] = OffsetAddress(c->DstPlanes[k], c->DstStride);
    for (KInt32 k = 0; k < c->SrcPlaneCount; ++k) c->SrcPlanes[k] = OffsetAddress(c->SrcPlanes[k], c->SrcStride);
    return 0;
}

// Accepts null, which KPixelDataConvert relies on when creation has failed.
void KPixelConverterFree(KPixelConverter *c) {
    if (!c) return;
    // Every block the converter owns must be listed here, or it would leak. The planes and raw
    // palettes are left out because they belong to the caller; blocks the plan did not need are
    // still null.
    void *blocks[] = {c->DstMinValue,     c->DstMaxValue,    c->DstPaletteGray, c->DstPaletteRed,
                      c->DstPaletteGreen, c->DstPaletteBlue, c->DstPaletteAlpha, c->SrcMinValue,
                      c->SrcMaxValue,     c->SrcPaletteGray, c->SrcPaletteRed,  c->SrcPaletteGreen,
                      c->SrcPaletteBlue,  c->SrcPaletteAlpha, c->IndexRow,      c->GrayRow,
                      c->RedRow,          c->GreenRow,       c->BlueRow,        c->AlphaRow};
    for (void *block : blocks) KFree(block);
    KFree(c);
}

// Converts a single run of `count` pixels with a converter made for this one call. Both strides
// are 0, since no second row follows.
KResult KPixelDataConvert(KPixelFormat dstFormat, const void *dstMinValue, const void *dstMaxValue,
                          const void *dstPalette, KUInt32 dstPaletteLength, void *const *dstPlanes,
                          KPixelFormat srcFormat, const void *srcMinValue, const void *srcMaxValue,
                          const void *srcPalette, KUInt32 srcPaletteLength, const void *const *srcPlanes,
                          KUInt32 count, KBool matchColors) {
    KErrorClear();
    KPixelConverter *converter = nullptr;
    KResult result = KPixelConverterCreate(dstFormat, dstMinValue, dstMaxValue, dstPalette, dstPaletteLength,
                                           dstPlanes, 0, srcFormat, srcMinValue, srcMaxValue, srcPalette,
                                           srcPaletteLength, srcPlanes, 0, count, matchColors, &converter);
    if (result == 0) result = KPixelConverterConvertRow(converter);
    // Runs on success and failure alike; the result is kept in a local so that it outlives the
    // converter.
    KPixelConverterFree(converter);
    return result ? PassOn(result) : 0;
}

/*
 * Encodes a planar 8-bit image in two passes over its samples: the first predicts each sample and
 * counts how often each difference category occurs, the second writes the stored differences as
 * Huffman codes. JpeglEncodeToMemory drives the steps, and their order is fixed because each reads
 * what the one before left in the record's difference arrays or in the per-component tables. The
 * writers share one fixed-size buffer and a running length, which they advance as they append. A
 * non-zero return stops the encoding, and the driver then releases the tables and the buffer.
 */
#include "KJpeglEncoder.hpp"

#include <cstring>

#include "internal/KHeap.hpp"

namespace Vantor::Internal {

namespace {

constexpr int32_t kAlphabet = kJpeglMaxCategory + 1;  // 17 symbols
// Predictor 4 gives the widest differences: with 8-bit samples ra + rb - rc runs from -255 to 510,
// so a difference lies between -510 and 510 and fits this range.
constexpr int32_t kCacheRange = 511;                   // differences -511 .. 511

// Widened before the multiplication, since 65535 * 65535 does not fit 32 bits.
int64_t PlaneSize(const ImageDataRecord *record, int i) {
    return static_cast<int64_t>(record->SampleWidths[i]) * record->SampleHeights[i];
}

bool InRange(int32_t value, int32_t low, int32_t high) { return value >= low && value <= high; }

// Whether the record is one this encoder codes; also bounds the total size so
// that every count fits a 32-bit signed value.
bool IsCodable(const ImageDataRecord *record) {
    if (record->ComponentDepth != 8 || record->Interleave != 0) return false;
    // Checked before the loop, because the count indexes arrays of kJpeglMaxComponents entries.
    if (!InRange(record->ComponentCount, 1, kJpeglMaxComponents)) return false;
    // The frame header stores both sizes in 16-bit fields.
    if (!InRange(record->Width, 1, 65535) || !InRange(record->Height, 1, 65535)) return false;
    int64_t total = 0;
    for (int i = 0; i < record->ComponentCount; ++i) {
        if (!record->Planes[i]) return false;
        if (!InRange(record->SampleWidths[i], 1, 65535) || !InRange(record->SampleHeights[i], 1, 65535))
            return false;
        // Each factor must fit half a byte, as the frame header packs the two into one.
        if (!InRange(record->HorizontalFactors[i], 1, 4) || !InRange(record->VerticalFactors[i], 1, 4)) return false;
        // Keeps at least one significant bit, so the shift for the first prediction, depth -
        // pointTransform - 1, never goes negative.
        if (record->PointTransforms[i] >= record->ComponentDepth) return false;
        total += PlaneSize(record, i);
    }
    return total <= INT32_MAX;
}

// Also takes a half-built table: the block is allocated zeroed, so arrays that were not reached
// are still null.
void FreeHuffmanTable(HuffmanTable *table) {
    if (!table) return;
    KHeapFree(table->Counts);
    KHeapFree(table->Values);
    KHeapFree(table->CodeLengths);
    KHeapFree(table->Frequencies);
    KHeapFree(table->MaxCodes);
    KHeapFree(table->MinCodes);
    KHeapFree(table->ValuePointers);
    KHeapFree(table->CodesBySymbol);
    KHeapFree(table);
}

// Appends the top `size` bits of `bits` (right-aligned) to the entropy-coded
// data, stuffing a 0x00 after every 0xFF byte.
struct BitWriter {
    uint8_t *Buffer;
    int32_t Capacity;
    int32_t *Length;   // index of the current byte
    int32_t FreeBits;  // free bits in the current byte

    // Sends the low `size` bits, highest first. Bits are only ever ORed in, so the current byte
    // must be zero before its first bit. Writing 101 into an empty byte gives 10100000 and leaves
    // FreeBits at 5.
    int Put(uint32_t bits, int32_t size) {
        for (int32_t i = size - 1; i >= 0; --i) {
            if ((bits >> i) & 1u) Buffer[*Length] = static_cast<uint8_t>(Buffer[*Length] | (1u << (FreeBits - 1)));
            if (--FreeBits > 0) continue;
            // The byte has just been filled. A decoder would read a bare 0xFF as the start of a
            // marker, hence the stuffed zero.
            if (Buffer[*Length] == 0xFF) {
                if (++*Length >= Capacity) return -4;
                Buffer[*Length] = 0x00;
            }
            // The next byte is opened at once, even if no more bits follow, so the data needs one
            // byte of room beyond the last full one.
            if (++*Length >= Capacity) return -5;
            Buffer[*Length] = 0;
            FreeBits = 8;
        }
        return 0;
    }

    // Must be called once after the last Put; until then *Length is the index of the open byte,
    // not a count of finished bytes.
    int Finish() {
        // The open byte holds no bits, so it is left out of the length and the next marker
        // overwrites it.
        if (FreeBits == 8) return 0;
        // Pads with one bits: with 3 bits free the mask is 00000111. The padding can itself
        // complete a 0xFF, which needs stuffing too.
        Buffer[*Length] = static_cast<uint8_t>(Buffer[*Length] | ((1u << FreeBits) - 1));
        if (Buffer[*Length] == 0xFF) {
            if (++*Length >= Capacity) return -6;
            Buffer[*Length] = 0x00;
        }
        ++*Length;
        FreeBits = 8;
        return 0;
    }
};

struct CachedCode {
    uint32_t Bits;
    int32_t Size;  // 0: not computed yet
};

// The Huffman code of d's category followed by d's extra bits (H.1.2.2).
int CodeOf(int16_t d, const HuffmanTable *table, CachedCode *code) {
    const int32_t category = JpeglCategory(d);
    if (category > kJpeglMaxCategory) return -2;
    const HuffmanCode &huffman = table->CodesBySymbol[category];
    // A size of zero means the table has no code for this category. Tables built from the same
    // differences have one for each category that occurs.
    if (huffman.Size <= 0) return -2;
    // Negative values are lowered by one so that their low bits start with 0, while positive ones
    // start with 1; this is how a decoder tells the sign. In category 2, -3 gives 00, -2 gives 01,
    // 2 gives 10 and 3 gives 11.
    const int32_t extra = d >= 0 ? d : d - 1;
    const uint32_t extraBits = static_cast<uint32_t>(extra) & ((1u << category) - 1u);
    // Code and extra bits are joined so that one Put writes both. With a code of 10 (size 2), d =
    // -3 becomes 1000 with size 4.
    code->Bits = (huffman.Code << category) | extraBits;
    code->Size = huffman.Size + category;
    return 0;
}

}  // namespace

int32_t JpeglCategory(int16_t d) {
    // Negated in 32 bits, because 32768 does not fit int16_t. The loop then counts shifts until
    // nothing is left: 5, 2, 1, 0 gives category 3.
    int32_t magnitude = d < 0 ? -static_cast<int32_t>(d) : d;
    int32_t category = 0;
    while (magnitude) {
        ++category;
        magnitude >>= 1;
    }
    return category;
}

int JpeglPredict(int32_t *prediction, int64_t j, int32_t w, const uint8_t *plane, int32_t depth,
                 int32_t pointTransform, int32_t predictor) {
    // The first sample has no neighbours and is predicted as half the range left after the point
    // transform: 128 for depth 8 and transform 0, 32 for transform 2.
    if (j == 0) {
        *prediction = 1 << (depth - pointTransform - 1);
        return 0;
    }
    // The rest of the first row has nothing above it, so the left neighbour is used whatever the
    // predictor.
    if (j < w) {
        *prediction = plane[j - 1];
        return 0;
    }
    // The first column has no left neighbour and uses the sample above. For a plane one sample
    // wide this covers every row after the first.
    if (j % w == 0) {
        *prediction = plane[j - w];
        return 0;
    }
    // From here left, above and above-left all exist. They precede j in raster order, so a caller
    // may transform samples in place as it goes.
    const int32_t ra = plane[j - 1];
    const int32_t rb = plane[j - w];
    const int32_t rc = plane[j - w - 1];
    switch (predictor) {
    case 1: *prediction = ra; break;
    case 2: *prediction = rb; break;
    case 3: *prediction = rc; break;
    case 4: *prediction = ra + rb - rc; break;
    // The shift rounds down for negative values too: rb - rc = -3 contributes -2. A decoder must
    // round the same way to recover the samples.
    case 5: *prediction = ra + ((rb - rc) >> 1); break;
    case 6: *prediction = rb + ((ra - rc) >> 1); break;
    case 7: *prediction = (ra + rb) >> 1; break;
    default: return -2;
    }
    return 0;
}

int JfifWriteHeader(const JfifHeader *header, uint8_t *buffer, int32_t capacity, int32_t *length) {
    if (int r = BufferPutUInt16(kMarkerApp0, buffer, capacity, length)) return r;
    // The segment length counts its own two bytes but not the marker: 2 + 5 + 2 + 1 + 2 + 2 + 1 +
    // 1 = 16.
    if (int r = BufferPutUInt16(16, buffer, capacity, length)) return r;
    if (int r = BufferPutBytes(reinterpret_cast<const uint8_t *>(header->Identifier), 5, buffer, capacity, length))
        return r;
    if (int r = BufferPutByte(static_cast<uint8_t>(header->Version >> 8), buffer, capacity, length)) return r;
    if (int r = BufferPutByte(static_cast<uint8_t>(header->Version), buffer, capacity, length)) return r;
    if (int r = BufferPutByte(header->DensityUnit, buffer, capacity, length)) return r;
    if (int r = BufferPutUInt16(header->XDensity, buffer, capacity, length)) return r;
    if (int r = BufferPutUInt16(header->YDensity, buffer, capacity, length)) return r;
    if (int r = BufferPutByte(header->ThumbnailWidth, buffer, capacity, length)) return r;
    return BufferPutByte(header->ThumbnailHeight, buffer, capacity, length);
}

int JpeglWriteFrameHeader(const JpeglFrameHeader *header, uint8_t *buffer, int32_t capacity, int32_t *length) {
    const int32_t count = header->ComponentCount;
    if (int r = BufferPutUInt16(kMarkerSof3, buffer, capacity, length)) return r;
    // Eight fixed bytes including this field, plus three per component, so 17 for three
    // components.
    if (int r = BufferPutUInt16(static_cast<uint16_t>(8 + 3 * count), buffer, capacity, length)) return r;
    if (int r = BufferPutByte(header->Precision, buffer, capacity, length)) return r;
    // The number of lines goes before the samples per line, the reverse of the field order in the
    // struct.
    if (int r = BufferPutUInt16(header->Y, buffer, capacity, length)) return r;
    if (int r = BufferPutUInt16(header->X, buffer, capacity, length)) return r;
    if (int r = BufferPutByte(header->ComponentCount, buffer, capacity, length)) return r;
    for (int32_t i = 0; i < count; ++i) {
        if (int r = BufferPutByte(header->Identifiers[i], buffer, capacity, length)) return r;
        if (int r = BufferPutByte(header->SamplingBytes[i], buffer, capacity, length)) return r;
        if (int r = BufferPutByte(header->QuantisationSelectors[i], buffer, capacity, length)) return r;
    }
    return 0;
}

int JpeglWriteScanHeader(const JpeglScanHeader *header, uint8_t *buffer, int32_t capacity, int32_t *length) {
    const int32_t count = header->ComponentCount;
    if (int r = BufferPutUInt16(kMarkerSos, buffer, capacity, length)) return r;
    // Six fixed bytes including this field, plus two per component; a scan of one component gives
    // 8.
    if (int r = BufferPutUInt16(static_cast<uint16_t>(6 + 2 * count), buffer, capacity, length)) return r;
    if (int r = BufferPutByte(header->ComponentCount, buffer, capacity, length)) return r;
    for (int32_t i = 0; i < count; ++i) {
        if (int r = BufferPutByte(header->Identifiers[i], buffer, capacity, length)) return r;
        if (int r = BufferPutByte(header->TableSelectors[i], buffer, capacity, length)) return r;
    }
    if (int r = BufferPutByte(header->StartOfSelection, buffer, capacity, length)) return r;
    if (int r = BufferPutByte(header->EndOfSelection, buffer, capacity, length)) return r;
    return BufferPutByte(header->Approximation, buffer, capacity, length);
}

void FreeHuffmanTables(HuffmanTable **tables, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        FreeHuffmanTable(tables[i]);
        // Clearing the slot makes a second call harmless. JpeglCountDifferences frees its tables
        // when it fails, and JpeglEncodeToMemory then frees all slots again.
        tables[i] = nullptr;
    }
}

int JpeglCountDifferences(ImageDataRecord *record, HuffmanTable **tables) {
    const int32_t count = record->ComponentCount;
    for (int32_t i = 0; i < count; ++i) {
        auto *table = static_cast<HuffmanTable *>(KHeapCAlloc(1, sizeof(HuffmanTable)));
        if (!table) {
            // Slot i is not filled yet, so only the earlier tables are freed; the failures below
            // pass i + 1.
            FreeHuffmanTables(tables, i);
            return -2;
        }
        tables[i] = table;
        table->Frequencies = static_cast<int32_t *>(KHeapCAlloc(kAlphabet, sizeof(int32_t)));
        if (!table->Frequencies) {
            FreeHuffmanTables(tables, i + 1);
            return -3;
        }
        // Gives the reserved category a count of its own so that it takes part in building the
        // code. Differences of 8-bit samples reach category 9 at most and never add to it.
        table->Frequencies[kJpeglMaxCategory] = 1;
        const int64_t samples = PlaneSize(record, i);
        // Drops the array of an earlier encoding of the same record, so the pointer must be null
        // or a heap block on entry.
        KHeapFree(record->Differences[i]);
        record->Differences[i] = static_cast<int16_t *>(KHeapAlloc(static_cast<size_t>(samples) * sizeof(int16_t)));
        if (!record->Differences[i]) {
            FreeHuffmanTables(tables, i + 1);
            return -4;
        }
        // An interleaved record would take its settings from component 0; with Interleave 0 each
        // component has its own.
        const int c = record->Interleave ? 0 : i;
        const int32_t pointTransform = record->PointTransforms[c];
        const int32_t predictor = record->Predictors[c];
        const int32_t width = record->SampleWidths[i];
        uint8_t *plane = record->Planes[i];
        int16_t *differences = record->Differences[i];
        for (int64_t j = 0; j < samples; ++j) {
            // Shifted before predicting, so that the sample and the neighbours it is predicted
            // from are on the same scale.
            plane[j] = static_cast<uint8_t>(plane[j] >> pointTransform);
            int32_t prediction = 0;
            if (int r = JpeglPredict(&prediction, j, width, plane, record->ComponentDepth, pointTransform, predictor)) {
                FreeHuffmanTables(tables, i + 1);
                return r;
            }
            const int16_t difference = static_cast<int16_t>(plane[j] - prediction);
            // Kept for JpeglCodeComponents, which codes these values without predicting again.
            differences[j] = difference;
            const int32_t category = JpeglCategory(difference);
            if (category > kJpeglMaxCategory) {
                FreeHuffmanTables(tables, i + 1);
                return -5;
            }
            ++table->Frequencies[category];
        }
    }
    return 0;
}

// Fills the tables from the frequencies alone. On failure the arrays made so far stay attached to
// the tables for the caller to free.
int JpeglBuildHuffmanTables(HuffmanTable **tables, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        HuffmanTable *table = tables[i];
        table->TableByte = static_cast<uint8_t>(i);
        if (int r = HuffmanCodeLengths(&table->CodeLengths, table->Frequencies, kJpeglMaxCategory)) return r;
        int32_t over16 = 0;
        if (int r = HuffmanCountLengths(&table->Counts, &over16, table->CodeLengths, kJpeglMaxCategory)) return r;
        // JPEG allows codes of at most 16 bits. Limiting changes only Counts; CodeLengths keeps
        // the original lengths and still serves to order the symbols below.
        if (over16)
            if (int r = HuffmanLimitLengths(table->Counts)) return r;
        if (int r = HuffmanSortValues(&table->Values, table->CodeLengths, kJpeglMaxCategory)) return r;
        HuffmanCode *sizeTable = nullptr;
        // Sizes come from the limited Counts, so this has to follow HuffmanLimitLengths. The sizes
        // are then paired by position with the sorted Values.
        if (int r = HuffmanSizeTable(&sizeTable, &table->CodeCount, table->Counts, kJpeglMaxCategory)) return r;
        HuffmanAssignCodes(sizeTable);
        const int r = HuffmanCodesBySymbol(&table->CodesBySymbol, sizeTable, table->CodeCount, table->Values,
                                           kJpeglMaxCategory);
        // A temporary owned by this loop, freed before the result is tested so that both outcomes
        // release it.
        KHeapFree(sizeTable);
        if (r) return r;
        table->Defined = 1;
    }
    return 0;
}

int JpeglCodeComponents(const ImageDataRecord *record, HuffmanTable **tables, uint8_t *buffer, int32_t capacity,
                        int32_t *length) {
    for (int32_t i = 0; i < record->ComponentCount; ++i) {
        const HuffmanTable *table = tables[i];
        // The table has to precede the scan that uses it.
        if (int r = HuffmanWriteTable(kMarkerDht, table->TableByte, table->Counts, table->Values, buffer, capacity,
                                      length))
            return r;
        const int c = record->Interleave ? 0 : i;
        JpeglScanHeader scan = {};
        scan.ComponentCount = 1;
        scan.Identifiers[0] = static_cast<uint8_t>(i);
        // The DC table number sits in the upper half of the byte and must match TableByte:
        // component 2 defines table 0x02 and selects it with 0x20.
        scan.TableSelectors[0] = static_cast<uint8_t>(i * 16);
        scan.StartOfSelection = record->Predictors[c];
        scan.EndOfSelection = 0;
        scan.Approximation = record->PointTransforms[c];
        if (int r = JpeglWriteScanHeader(&scan, buffer, capacity, length)) return r;

        // One cache per component, since the codes depend on its table. Its 1023 zeroed entries
        // are indexed by d + 511, so -511 is entry 0 and 511 is entry 1022.
        auto *cache = static_cast<CachedCode *>(KHeapCAlloc(2 * kCacheRange + 1, sizeof(CachedCode)));
        if (!cache) return -2;
        if (*length >= capacity) {
            KHeapFree(cache);
            return -3;
        }
        // The buffer is not zeroed when allocated, and BitWriter needs a clear first byte.
        buffer[*length] = 0;
        BitWriter writer{buffer, capacity, length, 8};
        const int64_t samples = PlaneSize(record, i);
        const int16_t *differences = record->Differences[i];
        int r = 0;
        for (int64_t j = 0; j < samples && r == 0; ++j) {
            const int16_t d = differences[j];
            CachedCode code = {};
            // A difference outside the cached range uses the local entry, whose size is zero on
            // each pass, so its code is worked out every time.
            CachedCode *slot = d >= -kCacheRange && d <= kCacheRange ? &cache[d + kCacheRange] : &code;
            // Zero can mark an empty entry because a computed size is at least 1, even for d = 0,
            // which has no extra bits.
            if (slot->Size == 0) r = CodeOf(d, table, slot);
            if (r == 0) r = writer.Put(slot->Bits, slot->Size);
        }
        if (r == 0) r = writer.Finish();
        KHeapFree(cache);
        if (r) return r;
    }
    return 0;
}

int JpeglEncodeToMemory(uint8_t **data, int32_t *length, ImageDataRecord *record, const char *comment) {
    if (!IsCodable(record)) return kJpeglUnsupportedRecord;
    int64_t total = 0;
    for (int i = 0; i < record->ComponentCount; ++i) total += PlaneSize(record, i);
    // The cast loses nothing, as IsCodable has limited the total to INT32_MAX.
    const int32_t capacity = static_cast<int32_t>(total);
    auto *buffer = static_cast<uint8_t *>(KHeapAlloc(static_cast<size_t>(capacity)));
    if (!buffer) return -2;
    int32_t used = 0;
    // Starts with null slots so that fail can run at any step, whether or not tables exist yet.
    HuffmanTable *tables[kJpeglMaxComponents] = {};
    auto fail = [&](int code) {
        FreeHuffmanTables(tables, kJpeglMaxComponents);
        KHeapFree(buffer);
        return code;
    };

    if (int r = BufferPutUInt16(kMarkerSoi, buffer, capacity, &used)) return fail(r);

    JfifHeader jfif = {};
    jfif.Version = 0x0102;
    // Five bytes, so the terminating zero that belongs to the identifier is copied as well.
    std::memcpy(jfif.Identifier, "JFIF", 5);
    // Densities are 16-bit fields, so a value outside 1 to 65535 is written as no resolution.
    if (record->Ppi > 0 && record->Ppi <= 65535) {  // -1: no resolution (unit 0, densities 0)
        jfif.DensityUnit = 1;
        jfif.XDensity = jfif.YDensity = static_cast<uint16_t>(record->Ppi);
    }
    if (int r = JfifWriteHeader(&jfif, buffer, capacity, &used)) return fail(r);

    // The comment receives the predictor of component 0 only, though each scan header carries its
    // own.
    if (int r = JpeglWriteNistComment(comment, record->Width, record->Height, record->PixelDepth, record->Ppi,
                                      record->ComponentCount, record->HorizontalFactors, record->VerticalFactors, 0,
                                      record->Predictors[0], buffer, capacity, &used))
        return fail(r);

    JpeglFrameHeader frame = {};
    frame.Precision = static_cast<uint8_t>(record->ComponentDepth);
    frame.X = static_cast<uint16_t>(record->Width);
    frame.Y = static_cast<uint16_t>(record->Height);
    frame.ComponentCount = static_cast<uint8_t>(record->ComponentCount);
    for (int i = 0; i < record->ComponentCount; ++i) {
        frame.Identifiers[i] = static_cast<uint8_t>(i);
        // Horizontal factor in the upper half, vertical in the lower: 2 and 1 give 0x21.
        frame.SamplingBytes[i] = static_cast<uint8_t>(record->HorizontalFactors[i] * 16 + record->VerticalFactors[i]);
        frame.QuantisationSelectors[i] = 0;
    }
    if (int r = JpeglWriteFrameHeader(&frame, buffer, capacity, &used)) return fail(r);

    if (int r = JpeglCountDifferences(record, tables)) return fail(r);
    if (int r = JpeglBuildHuffmanTables(tables, record->ComponentCount)) return fail(r);
    if (int r = JpeglCodeComponents(record, tables, buffer, capacity, &used)) return fail(r);
    // The tables are gone from here on, so a failure below has only the buffer to free. The
    // outputs are set only after the end marker is written, and the caller then owns the buffer.
    FreeHuffmanTables(tables, kJpeglMaxComponents);

    if (int r = BufferPutUInt16(kMarkerEoi, buffer, capacity, &used)) {
        KHeapFree(buffer);
        return r;
    }
    *data = buffer;
    *length = used;
    return 0;
}

void FreeImageDataRecord(ImageDataRecord *record, int32_t freePlanes) {
    if (!record) return;
    // Goes through all slots rather than ComponentCount, so unused pointers in the record must be
    // null.
    for (int i = 0; i < kJpeglMaxComponents; ++i) {
        KHeapFree(record->Differences[i]);
        if (freePlanes) KHeapFree(record->Planes[i]);
    }
    KHeapFree(record);
}

}  // namespace Vantor::Internal

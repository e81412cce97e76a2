// The WSQ decoder: marker segments, the NIST comment, Huffman decoding of the
// three blocks, dequantisation and the inverse wavelet transform.
#include <cmath>
#include <cstring>
#include <new>

#include "KCodecBuffer.hpp"
#include "KMemory.h"
#include "KWsqCodec.hpp"
#include "internal/KHeap.hpp"

namespace Vantor::Internal {

namespace {

// A scaled number: scale byte s and a 16-bit value v, standing for v / 10^s.
int ReadScaled16(float *number, const uint8_t **cursor, const uint8_t *end) {
    // Kept so that a value missing after its scale byte puts the cursor back in front of the whole
    // number.
    const uint8_t *start = *cursor;
    uint8_t scale = 0;
    uint16_t value = 0;
    if (int r = BufferGetByte(&scale, cursor, end)) return r;
    if (int r = BufferGetUInt16(&value, cursor, end)) {
        *cursor = start;
        return r;
    }
    float result = static_cast<float>(value);
    // Divides by ten once per scale step: scale 2 with value 4455 gives 44.55. A very large scale
    // is no error, the float just runs down to 0.
    for (int i = 0; i < scale; ++i) result /= 10.0f;
    *number = result;
    return 0;
}

// A filter tap: sign byte, scale byte, 32-bit magnitude.
int ReadTap(float *tap, const uint8_t **cursor, const uint8_t *end) {
    const uint8_t *start = *cursor;
    uint8_t sign = 0, scale = 0;
    uint32_t value = 0;
    // r stays 0 until a read fails and the later reads are then skipped, so one exit restores the
    // cursor for all three fields.
    int r = BufferGetByte(&sign, cursor, end);
    if (!r) r = BufferGetByte(&scale, cursor, end);
    if (!r) r = BufferGetUInt32(&value, cursor, end);
    if (r) {
        *cursor = start;
        return r;
    }
    // A nonzero sign byte makes the tap negative: sign 1, scale 3 and magnitude 852 give -0.852.
    float result = static_cast<float>(value);
    for (int i = 0; i < scale; ++i) result /= 10.0f;
    *tap = sign ? -result : result;
    return 0;
}

// Reads count stored taps into a new working array.
int ReadTaps(float **taps, int32_t count, int failure, const uint8_t **cursor, const uint8_t *end) {
    // On success the caller owns the array and releases it with KHeapFree; on failure nothing is
    // handed out. `failure` is the caller's code for lack of memory (-96 for high-pass, -97 for
    // low-pass taps), while a tap that cannot be read gives the reader's own code.
    auto *result = static_cast<float *>(KHeapCAlloc(static_cast<size_t>(count), sizeof(float)));
    if (!result) return failure;
    for (int32_t k = 0; k < count; ++k) {
        if (int r = ReadTap(&result[k], cursor, end)) {
            KHeapFree(result);
            return r;
        }
    }
    *taps = result;
    return 0;
}

// Clearing the pointers and flags lets the same table be released or read again without freeing an
// array twice, and makes WsqCheckTransform refuse a table whose reading stopped halfway.
void ReleaseTransform(WsqTransformTable *table) {
    KHeapFree(table->LowPass);
    KHeapFree(table->HighPass);
    table->LowPass = table->HighPass = nullptr;
    table->LowDefined = table->HighDefined = 0;
}

// The leading decimal integer of a text (0 when there is none), held in 32 bits.
int32_t LeadingInteger(const char *text) {
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = false;
    if (*text == '-' || *text == '+') negative = *text++ == '-';
    int64_t value = 0;
    while (*text >= '0' && *text <= '9') {
        value = value * 10 + (*text++ - '0');
        // Holds the value at 2147483648 however many digits follow, so the 64-bit sum cannot
        // overflow. That is one above INT32_MAX on purpose: negated it is exactly INT32_MIN, and a
        // positive one is cut to INT32_MAX below.
        if (value > INT32_MAX) value = int64_t(INT32_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) value = INT32_MAX;
    if (value < INT32_MIN) value = INT32_MIN;
    return static_cast<int32_t>(value);
}

// The decoding tables of one Huffman slot.
struct DecodeTables {
    // The arrays are indexed by code length, 1 to 16; the decoder starts at length 1 and does not
    // read entry 0.
    int32_t MaxCode[17];
    int32_t MinCode[17];
    int32_t ValuePointer[17];
    // Borrowed from the context's Huffman slot, not copied. A table segment between blocks may
    // overwrite that slot, which is why the tables are built afresh after each block header.
    const uint8_t *Values;
};

int BuildDecodeTables(DecodeTables *tables, const WsqHuffmanTable &slot) {
    // Scratch list of codes: it is filled, condensed into the per-length arrays of `tables` and
    // freed before returning.
    HuffmanCode *sizeTable = nullptr;
    int32_t codeCount = 0;
    if (int r = HuffmanSizeTable(&sizeTable, &codeCount, slot.Counts, kWsqMaxSymbol)) return r;
    HuffmanAssignCodes(sizeTable);
    (void)WsqCheckHuffmanCodes(sizeTable, codeCount);
    HuffmanDecodeTables(sizeTable, tables->MaxCode, tables->MinCode, tables->ValuePointer, slot.Counts);
    KHeapFree(sizeTable);
    tables->Values = slot.Values;
    return 0;
}

// Bit-reader state of one block.
struct BitReader {
    // Carried from one WsqReadBits call to the next, so a code may start in one byte and end in
    // another.
    int32_t BitCount = 0;
    uint8_t Current = 0;
    uint8_t Following = 0;
};

}  // namespace

// ---- tables -----------------------------------------------------------------

int WsqReadTransformTable(WsqTransformTable *table, const uint8_t **cursor, const uint8_t *end) {
    uint16_t length = 0;
    uint8_t highLength = 0, lowLength = 0;
    if (int r = BufferGetUInt16(&length, cursor, end)) return r;
    if (int r = BufferGetByte(&highLength, cursor, end)) return r;
    if (int r = BufferGetByte(&lowLength, cursor, end)) return r;
    // Refused before the old table is released, so this failure leaves earlier filters as they
    // were.
    if (highLength == 0 || lowLength == 0) return kWsqZeroFilterLength;

    // A later transform table replaces an earlier one; its arrays must go first or they would
    // leak.
    ReleaseTransform(table);
    table->LowPass = static_cast<float *>(KHeapCAlloc(lowLength, sizeof(float)));
    if (!table->LowPass) return -94;
    table->HighPass = static_cast<float *>(KHeapCAlloc(highLength, sizeof(float)));
    if (!table->HighPass) {
        ReleaseTransform(table);
        return -95;
    }
    table->LowLength = lowLength;
    table->HighLength = highLength;

    float *taps = nullptr;
    // The stream stores half of each filter, from the centre outwards, and the other half is
    // mirrored: 7 taps are stored as 4, and so are 8. The high-pass half comes first, then the
    // low-pass half.
    const int32_t n = (highLength + 1) / 2;
    if (int r = ReadTaps(&taps, n, -96, cursor, end)) {
        ReleaseTransform(table);
        return r;
    }
    float *hi = table->HighPass;
    const int32_t c = n - 1;
    for (int32_t k = 0; k < n; ++k) {
        // Every second stored tap changes sign. For length 7, c is 3: taps[0] goes to hi[3],
        // -taps[1] to hi[4] and hi[2], taps[2] to hi[5] and hi[1], -taps[3] to hi[6] and hi[0].
        const float tap = k % 2 == 0 ? taps[k] : -taps[k];
        if (highLength % 2 == 1) {
            hi[c + k] = tap;
            if (k > 0) hi[c - k] = hi[c + k];
        } else {
            // An even length has no centre tap and the high-pass halves are antisymmetric. For
            // length 8, hi[4] is taps[0] and hi[3] is -taps[0], then hi[5] is -taps[1] and hi[2]
            // is taps[1].
            hi[c + 1 + k] = tap;
            hi[c - k] = -hi[c + 1 + k];
        }
    }
    KHeapFree(taps);
    taps = nullptr;

    const int32_t m = (lowLength + 1) / 2;
    if (int r = ReadTaps(&taps, m, -97, cursor, end)) {
        ReleaseTransform(table);
        return r;
    }
    float *lo = table->LowPass;
    const int32_t d = m - 1;
    for (int32_t k = 0; k < m; ++k) {
        if (lowLength % 2 == 1) {
            // Same layout as the odd high-pass filter: for length 9, d is 4, so taps[0] lands on
            // lo[4] and taps[4] on both lo[8] and lo[0].
            lo[d + k] = k % 2 == 0 ? taps[k] : -taps[k];
            if (k > 0) lo[d - k] = lo[d + k];
        } else {
            // The even low-pass filter is symmetric, and here the even-numbered taps are the
            // negated ones: for length 8, lo[4] and lo[3] are both -taps[0], lo[5] and lo[2] both
            // taps[1].
            lo[d + 1 + k] = k % 2 == 0 ? -taps[k] : taps[k];
            lo[d - k] = lo[d + 1 + k];
        }
    }
    KHeapFree(taps);
    // Set only once both filters are complete, since WsqCheckTransform takes these flags as leave
    // to use the arrays.
    table->LowDefined = table->HighDefined = 1;
    return 0;
}

int WsqReadQuantizationTable(WsqQuantizationTable *table, const uint8_t **cursor, const uint8_t *end) {
    uint16_t length = 0;
    if (int r = BufferGetUInt16(&length, cursor, end)) return r;
    if (int r = ReadScaled16(&table->BinCenter, cursor, end)) return r;
    // All 64 pairs must be present in the stream, although dequantisation uses only the first 60.
    for (int k = 0; k < kWsqSubbandCount; ++k) {
        if (int r = ReadScaled16(&table->BinWidths[k], cursor, end)) return r;
        if (int r = ReadScaled16(&table->ZeroBinWidths[k], cursor, end)) return r;
    }
    table->Defined = 1;
    return 0;
}

int WsqReadFrameHeader(WsqFrameHeader *frame, const uint8_t **cursor, const uint8_t *end) {
    uint16_t length = 0;
    if (int r = BufferGetUInt16(&length, cursor, end)) return r;
    if (int r = BufferGetByte(&frame->Black, cursor, end)) return r;
    if (int r = BufferGetByte(&frame->White, cursor, end)) return r;
    // The stream gives the height before the width; swapping these two reads would transpose the
    // frame.
    if (int r = BufferGetUInt16(&frame->Height, cursor, end)) return r;
    if (int r = BufferGetUInt16(&frame->Width, cursor, end)) return r;
    if (int r = ReadScaled16(&frame->MeanShift, cursor, end)) return r;
    if (int r = ReadScaled16(&frame->RangeScale, cursor, end)) return r;
    if (int r = BufferGetByte(&frame->EncoderNumber, cursor, end)) return r;
    return BufferGetUInt16(&frame->SoftwareNumber, cursor, end);
}

int WsqReadBlockHeader(uint8_t *table, const uint8_t **cursor, const uint8_t *end) {
    uint16_t length = 0;
    if (int r = BufferGetUInt16(&length, cursor, end)) return r;
    return BufferGetByte(table, cursor, end);
}

int WsqReadHuffmanTables(WsqHuffmanTable *slots, const uint8_t **cursor, const uint8_t *end) {
    int32_t bytesLeft = 0;
    bool first = true;
    // One segment may hold several tables, so the loop runs until bytesLeft, kept up to date by
    // HuffmanReadTable, is used up.
    do {
        uint8_t number = 0;
        uint8_t *counts = nullptr;
        uint8_t *values = nullptr;
        if (int r = HuffmanReadTable(&number, &counts, &values, kWsqMaxSymbol, cursor, end, first ? 1 : 0,
                                     &bytesLeft))
            return r;
        int r = 0;
        if (number >= kWsqHuffmanSlots) {
            r = kWsqBadHuffmanSlot;
        } else if (!first && slots[number].Defined) {
            r = -2;
        } else {
            WsqHuffmanTable &slot = slots[number];
            std::memcpy(slot.Counts, counts, sizeof(slot.Counts));
            std::memcpy(slot.Values, values, sizeof(slot.Values));
            slot.Defined = 1;
        }
        // The two arrays are handed over on each pass and are freed before r is looked at, so the
        // refusals above do not leak them.
        KHeapFree(counts);
        KHeapFree(values);
        if (r) return r;
        first = false;
    } while (bytesLeft > 0);
    return 0;
}

int WsqReadTable(uint16_t marker, WsqCodecContext *context, const uint8_t **cursor, const uint8_t *end) {
    switch (marker) {
    case kWsqMarkerDtt: return WsqReadTransformTable(&context->Transform, cursor, end);
    case kWsqMarkerDqt: return WsqReadQuantizationTable(&context->QuantTable, cursor, end);
    case kWsqMarkerDht: return WsqReadHuffmanTables(context->Huffman, cursor, end);
    case kWsqMarkerCom: {
        // The text is read only to move the cursor past the segment. The resolution is looked up
        // separately, by WsqReadNistComment.
        char *text = nullptr;
        const int r = ReadCommentSegment(&text, cursor, end);
        KHeapFree(text);
        return r;
    }
    default: return -93;
    }
}

// ---- NIST comment -------------------------------------------------------------

int WsqReadNistComment(NameValueList **comment, const uint8_t *buffer, int32_t length) {
    *comment = nullptr;
    // Scans from the start of the buffer with its own cursor, so it can run after the blocks have
    // been decoded. The first comment starting with NIST_COM is taken; reaching a block header
    // before one returns 0 and leaves *comment null. The caller releases the list with
    // NameValueListFree.
    const uint8_t *cursor = buffer;
    const uint8_t *end = buffer + (length > 0 ? length : 0);
    uint16_t marker = 0;
    if (int r = BufferGetUInt16(&marker, &cursor, end)) return r;
    if (marker != kWsqMarkerSoi) return -88;
    if (int r = WsqReadMarker(&marker, kWsqClassAny, &cursor, end)) return r;
    for (;;) {
        if (marker == kWsqMarkerSob) return 0;
        // The cursor stands on the segment's two length bytes, so the eight letters start at
        // cursor + 2 and need 10 bytes in reach before memcmp may look at them.
        if (marker == kWsqMarkerCom && end - cursor >= 10 && std::memcmp(cursor + 2, "NIST_COM", 8) == 0) {
            char *text = nullptr;
            if (int r = ReadCommentSegment(&text, &cursor, end)) return r;
            NameValueList *list = nullptr;
            const int r = NameValueListFromText(&list, text);
            KHeapFree(text);
            if (r) return r;
            *comment = list;
            return 0;
        }
        if (SkipMarkerSegment(&cursor, end)) return -2;
        if (int r = BufferGetUInt16(&marker, &cursor, end)) return r;
        // After a skipped segment the next two bytes must be a marker. A value without the leading
        // 0xFF byte gives -91, a marker outside the range from SOI to COM gives -92.
        if (marker < 0xFF00) return -91;
        if (marker < kWsqMarkerSoi || marker > kWsqMarkerCom) return -92;
    }
}

int WsqReadPpiFromMemory(int32_t *ppi, const uint8_t *buffer, int32_t length) {
    NameValueList *comment = nullptr;
    if (int r = WsqReadNistComment(&comment, buffer, length)) return r;
    if (!comment) {
        *ppi = -1;
        return 0;
    }
    // No comment or no PPI entry gives -1, while an entry without a leading number gives 0: "500
    // dpi" yields 500, "unknown" yields 0.
    char *value = nullptr;
    const int r = NameValueListExtract(&value, "PPI", comment);
    NameValueListFree(comment);
    if (r) return r;
    *ppi = value ? LeadingInteger(value) : -1;
    KHeapFree(value);
    return 0;
}

// ---- entropy-coded data ---------------------------------------------------------

namespace {

// Where decoded values go: into a zeroed array of all positions, or nowhere
// (only counted).
struct ArrayValues {
    int16_t *Values;
    // A run of zeros needs no write because the array is zeroed beforehand; the caller of
    // WsqDecodeBlocks has to see to that.
    bool Zeros(int64_t, int64_t) { return true; }
    bool Value(int64_t position, int16_t value) {
        if (Values) Values[position] = value;
        return true;
    }
};

// Into a zeroed block that grows with the positions the blocks reach, so a
// frame declaring far more than its data codes costs no more than its data.
struct GrowingValues {
    int16_t *Values = nullptr;
    int64_t Capacity = 0;
    // Must be set before the first Reserve, which never grows the block beyond it.
    // DecodeBlocksInto stops at the same count, so a requested size stays within it.
    int64_t Limit = 0;
    ~GrowingValues() { KHeapFree(Values); }
    bool Reserve(int64_t size) {
        if (size <= Capacity) return true;
        // Doubles the block, or takes the requested size if larger, with at least 65536 values and
        // at most Limit. A 100 x 100 frame therefore gets 10000 at once; a large one goes 65536,
        // 131072 and so on.
        int64_t grown = Capacity * 2 > size ? Capacity * 2 : size;
        if (grown < (int64_t(1) << 16)) grown = int64_t(1) << 16;
        if (grown > Limit) grown = Limit;
        void *block = KHeapReAlloc(Values, static_cast<size_t>(grown) * sizeof(int16_t));
        // Values still points to the old block here, which the destructor frees.
        if (!block) return false;
        Values = static_cast<int16_t *>(block);
        // Only the new tail is cleared: runs of zeros are never written, so positions skipped by
        // Zeros rely on it.
        std::memset(Values + Capacity, 0, static_cast<size_t>(grown - Capacity) * sizeof(int16_t));
        Capacity = grown;
        return true;
    }
    bool Zeros(int64_t position, int64_t count) { return Reserve(position + count); }
    bool Value(int64_t position, int16_t value) {
        if (!Reserve(position + 1)) return false;
        Values[position] = value;
        return true;
    }
};

// The blocks' values for positions below `count` into `sink`; `counted`
// receives the positions reached and the non-zero values.
template <typename Sink>
int DecodeBlocksInto(Sink &sink, int64_t count, WsqCodecContext *context, const uint8_t **cursor, const uint8_t *end,
                     WsqBlockCount &counted) {
    // `pending` tells what the loop does next. While it is set, `marker` holds a marker waiting to
    // be handled, and tables and a block header are read first. Otherwise one symbol is decoded
    // per pass, and a marker met among the bits sets `pending` again. The loop ends at EOI, or
    // when the next run or value would go past `count`.
    int64_t position = 0;
    int64_t nonZero = 0;
    // Writes the totals from its destructor, so `counted` is filled on every return below, errors
    // included. It holds references and thus sees the final position and nonZero.
    struct Report {
        WsqBlockCount &Out;
        const int64_t &Position, &NonZero;
        ~Report() { Out = WsqBlockCount{Position, NonZero}; }
    } report{counted, position, nonZero};
    uint16_t marker = 0;
    if (int r = WsqReadMarker(&marker, kWsqClassTablesOrBlock, cursor, end)) return r;
    int32_t blockCount = 0;
    bool pending = true;
    BitReader bits;
    DecodeTables tables{};

    auto readBits = [&](uint16_t *value, int32_t n, uint16_t *seen) {
        return WsqReadBits(value, seen, cursor, end, &bits.BitCount, &bits.Current, &bits.Following, n);
    };

    while (marker != kWsqMarkerEoi) {
        if (pending) {
            while (marker != kWsqMarkerSob) {
                if (int r = WsqReadTable(marker, context, cursor, end)) return r;
                if (int r = WsqReadMarker(&marker, kWsqClassTablesOrBlock, cursor, end)) return r;
            }
            uint8_t number = 0;
            if (int r = WsqReadBlockHeader(&number, cursor, end)) return r;
            // A block naming a slot that is out of range or undefined falls back to slot 0, and
            // fails only if that is undefined too.
            if (number >= kWsqHuffmanSlots || !context->Huffman[number].Defined) number = 0;
            if (!context->Huffman[number].Defined) return -51;
            ++blockCount;
            if (int r = BuildDecodeTables(&tables, context->Huffman[number])) return r;
            // Each block starts with an empty bit reader; bits left over from the previous block
            // must not run into the new one.
            bits = BitReader{};
            pending = false;
        }

        // One symbol (ITU-T T.81 Figure F.16).
        bool symbolFound = false;
        int32_t code = 0;
        int32_t size = 1;
        {
            uint16_t bit = 0, seen = 0;
            if (int r = readBits(&bit, 1, &seen)) return r;
            if (seen) {
                marker = seen;
                pending = true;
            } else {
                code = bit;
                symbolFound = true;
                // Lengthens the code bit by bit until it is no greater than the largest code of
                // its length. With MaxCode[1] = 0 and MaxCode[2] = 2, the bits 1, 0 give code 1
                // (too large for length 1), then 2 * 1 + 0 = 2, which is accepted at size 2.
                while (code > tables.MaxCode[size]) {
                    if (size == 16) {
                        symbolFound = false;
                        break;
                    }
                    if (int r = readBits(&bit, 1, &seen)) return r;
                    if (seen) {
                        marker = seen;
                        pending = true;
                        symbolFound = false;
                        break;
                    }
                    code = 2 * code + bit;
                    ++size;
                }
            }
        }
        if (!symbolFound) {
            // Comments after the third block are consumed here, because the block loop above
            // accepts only tables or another block header. The marker behind them is read with
            // kWsqClassAny so that EOI can follow and end the outer loop.
            while (pending && marker == kWsqMarkerCom && blockCount == 3) {
                if (int r = WsqReadTable(marker, context, cursor, end)) return r;
                if (int r = WsqReadMarker(&marker, kWsqClassAny, cursor, end)) return r;
            }
            continue;
        }

        // A code's place among those of its length gives its place in Values: with ValuePointer 3,
        // MinCode 4 and code 6 the index is 5. The check below keeps a damaged table from reading
        // outside the 257 entries.
        const int64_t index = int64_t(tables.ValuePointer[size]) + code - tables.MinCode[size];
        if (index < 0 || index > kWsqMaxSymbol) return -52;
        const int symbol = tables.Values[index];
        // Symbols 1 to 100 are themselves the length of a run of zeros.
        if (symbol >= 1 && symbol <= 100) {
            // A run that would pass the end stops decoding with 0 and is not counted: at position
            // 95 of 100, a run of 10 leaves 95 values. Whether that is enough for the frame is
            // decided later, in CheckValues.
            if (position + symbol > count) return 0;
            if (!sink.Zeros(position, symbol)) return -20;
            position += symbol;
            continue;
        }
        int32_t value = 0;
        int32_t run = 0;
        uint16_t extra = 0, seen = 0;
        // These symbols are escapes followed by extra bits: 101 and 102 carry a positive and a
        // negative 8-bit magnitude, 103 and 104 the same in 16 bits, 105 and 106 a run of zeros in
        // 8 and 16 bits.
        switch (symbol) {
        case 101:
        case 102:
        case 105:
            if (int r = readBits(&extra, 8, &seen)) return r;
            break;
        case 103:
        case 104:
        case 106:
            if (int r = readBits(&extra, 16, &seen)) return r;
            break;
        default: break;
        }
        // Neither symbol stands for a value or a run, so the stream is refused.
        if (symbol == 0 || symbol == 255) return -52;
        if (symbol == 105 || symbol == 106) {
            run = extra;
            if (position + run > count) return 0;
            if (!sink.Zeros(position, run)) return -20;
            position += run;
            continue;
        }
        // The symbols left over, 107 to 254, code small values directly as symbol - 180: 183 is 3,
        // 180 is 0 and 178 is -2.
        if (symbol == 101 || symbol == 103)
            value = extra;
        else if (symbol == 102 || symbol == 104)
            value = -int32_t(extra);
        else
            value = symbol - 180;
        if (position >= count) return 0;
        const auto stored = static_cast<int16_t>(static_cast<uint16_t>(value & 0xFFFF));
        // Counted after narrowing to 16 bits, so that the total matches what the sink holds.
        // WsqDecodeMemory relies on this to recognise a blank frame.
        if (stored != 0) ++nonZero;
        if (!sink.Value(position, stored)) return -20;
        ++position;
    }
    return 0;
}

}  // namespace

int WsqDecodeBlocks(int16_t *values, int64_t capacity, WsqCodecContext *context, const uint8_t **cursor,
                    const uint8_t *end, WsqBlockCount *counted) {
    // Null `values` makes this a pure count, as the sink then stores nothing.
    ArrayValues sink{values};
    WsqBlockCount count{0, 0};
    const int r = DecodeBlocksInto(sink, capacity / 2, context, cursor, end, count);
    if (counted) *counted = count;
    return r;
}

// ---- reconstruction -------------------------------------------------------------

int WsqUnquantize(float **image, const WsqQuantizationTable *table, const WsqSubband *subbands,
                  const int16_t *values, int32_t width, int32_t height) {
    const size_t pixels = size_t(width) * size_t(height);
    auto *result = static_cast<float *>(KHeapCAlloc(pixels, sizeof(float)));
    if (!result) return -91;
    if (!table->Defined) {
        KHeapFree(result);
        return -92;
    }
    const float centre = table->BinCenter;
    // Runs on across the sub-bands: the values lie band after band, row by row, with no gaps.
    // `values` must hold as many as the bands of nonzero bin width need, which WsqDecodeMemory
    // checks beforehand.
    size_t next = 0;
    for (int k = 0; k < kWsqCodedSubbands; ++k) {
        const float q = table->BinWidths[k];
        // A band of bin width 0 was not coded. It takes no values from the stream, and its pixels
        // keep the 0 from the allocation; ValuesNeeded has to skip the same bands.
        if (q == 0.0f) continue;
        const float halfZero = table->ZeroBinWidths[k] / 2.0f;
        const WsqSubband &band = subbands[k];
        for (int32_t y = 0; y < band.Height; ++y) {
            float *row = result + size_t(band.Y + y) * size_t(width) + size_t(band.X);
            for (int32_t x = 0; x < band.Width; ++x) {
                if (next >= pixels) break;
                // Zero stays zero; other values move outwards by half the zero bin. With q = 2, a
                // zero bin of 3 and a centre of 0.44, the value 3 becomes 2 * (3 - 0.44) + 1.5 =
                // 6.62, and -3 becomes -6.62.
                const int32_t v = values[next++];
                if (v == 0)
                    row[x] = 0.0f;
                else if (v > 0)
                    row[x] = q * (static_cast<float>(v) - centre) + halfZero;
                else
                    row[x] = q * (static_cast<float>(v) + centre) - halfZero;
            }
        }
    }
    *image = result;
    return 0;
}

int WsqCheckTransform(const WsqWaveletNode *nodes, const WsqTransformTable *table) {
    if (!table->LowDefined) return -95;
    if (!table->HighDefined) return -96;
    // Each node is filtered along both axes with both filters, so the longer filter has to fit the
    // shorter side of each node.
    const int32_t longest = table->LowLength > table->HighLength ? table->LowLength : table->HighLength;
    for (int i = 0; i < kWsqWaveletNodes; ++i)
        if (nodes[i].Width < longest || nodes[i].Height < longest) return kWsqFilterTooLong;
    return 0;
}

int WsqReconstruct(float *image, int32_t width, int32_t height, const WsqWaveletNode *nodes,
                   const WsqTransformTable *table) {
    if (int r = WsqCheckTransform(nodes, table)) return r;
    auto *work = static_cast<float *>(KHeapAlloc(size_t(width) * size_t(height) * sizeof(float)));
    if (!work) return -97;
    try {
        // Runs from the last node to the first, so that a part rebuilt by a higher-numbered node
        // is finished before a lower-numbered node covering it reads it.
        for (int i = kWsqWaveletNodes - 1; i >= 0; --i) {
            const WsqWaveletNode &node = nodes[i];
            // Offset of the node's top left corner; `work` has the layout of the image, so it
            // serves for both.
            const size_t at = size_t(node.Y) * size_t(width) + size_t(node.X);
            WsqSynthesisFilterBank(work + at, image + at, node.Width, node.Height, 1, width, table->HighPass,
                                   table->HighLength, table->LowPass, table->LowLength, node.InvertColumns);
            // The first pass took the columns from image to work (step 1 between lines, `width`
            // between samples); this one takes the rows back, so `image` holds the result after
            // each node.
            WsqSynthesisFilterBank(image + at, work + at, node.Height, node.Width, width, 1, table->HighPass,
                                   table->HighLength, table->LowPass, table->LowLength, node.InvertRows);
        }
    } catch (const std::bad_alloc &) {
        // The filter banks' line buffers.
        KHeapFree(work);
        return -97;
    }
    KHeapFree(work);
    return 0;
}

void WsqFloatToBytes(uint8_t *pixels, const float *image, int32_t width, int32_t height, float meanShift,
                     float rangeScale) {
    const size_t count = size_t(width) * size_t(height);
    for (size_t i = 0; i < count; ++i) {
        // The added 0.5 makes the cast round to nearest: 10.2 * 1.5 + 128 + 0.5 = 143.8 gives 143.
        // The range is tested before the cast, as converting a float that does not fit a byte is
        // undefined.
        const float value = image[i] * rangeScale + meanShift + 0.5f;
        // NaN and values below 0 give 0.
        pixels[i] = value >= 255.0f ? 255 : (value >= 0.0f ? static_cast<uint8_t>(value) : 0);
    }
}

// ---- whole streams ------------------------------------------------------------

namespace {

// The quantized values the frame's coded sub-bands hold (those of non-zero
// bin width), in the order the blocks code them; -1 without a table.
int64_t ValuesNeeded(const WsqCodecContext *context) {
    // With -1 the comparison in CheckValues cannot fail, so a missing table is reported later, by
    // WsqUnquantize.
    if (!context->QuantTable.Defined) return -1;
    int64_t needed = 0;
    for (int k = 0; k < kWsqCodedSubbands; ++k)
        if (context->QuantTable.BinWidths[k] != 0.0f)
            needed += int64_t(context->Subbands[k].Width) * context->Subbands[k].Height;
    return needed;
}

// The headers up to and including the frame header into the context, the
// cursor left after the frame header; then the frame's size checks and its
// sub-bands.
int ReadHeaders(WsqCodecContext *context, WsqStreamInfo *info, const uint8_t **cursor, const uint8_t *buffer,
                int32_t length) {
    const uint8_t *end = buffer + (length > 0 ? length : 0);
    uint16_t marker = 0;
    if (int r = WsqReadMarker(&marker, kWsqClassStartOfImage, cursor, end)) return r;
    if (int r = WsqReadMarker(&marker, kWsqClassTablesOrFrame, cursor, end)) return r;
    while (marker != kWsqMarkerSof) {
        if (int r = WsqReadTable(marker, context, cursor, end)) return r;
        if (int r = WsqReadMarker(&marker, kWsqClassTablesOrFrame, cursor, end)) return r;
    }
    if (int r = WsqReadFrameHeader(&context->Frame, cursor, end)) return r;
    // Filled in before the size checks, so that a refusal can still name the declared size.
    info->Width = context->Frame.Width;
    info->Height = context->Frame.Height;
    info->CodedBytes = end - *cursor;
    if (info->Width == 0 || info->Height == 0) return kWsqEmptyFrame;
    // Multiplied in 64 bits because 65535 x 65535 does not fit 32. A frame of 8192 x 8192 is
    // exactly the limit and passes; the trees are built only for sizes that do.
    if (int64_t(info->Width) * info->Height > kWsqMaxPixels) return kWsqFrameTooLarge;
    WsqBuildTrees(context, info->Width, info->Height);
    return 0;
}

// After the blocks: the values they coded against those the frame's coded
// sub-bands hold (a frame header declaring more than its data was coded for
// is refused), then the resolution.
int CheckValues(const WsqCodecContext *context, const WsqBlockCount &counted, WsqStreamInfo *info,
                const uint8_t *buffer, int32_t length) {
    // Worked out only now because a quantisation table may also stand between the frame header and
    // a block, and its bin widths decide which bands count.
    info->ValuesNeeded = ValuesNeeded(context);
    info->ValuesCoded = counted.Values;
    info->NonZeroValues = counted.NonZero;
    if (counted.Values < info->ValuesNeeded) return kWsqValuesMissing;
    info->Ppi = -1;
    // Comes last, so missing values are reported ahead of a faulty comment. A comment that cannot
    // be read fails the whole call.
    return WsqReadPpiFromMemory(&info->Ppi, buffer, length);
}

}  // namespace

int WsqReadStreamInfo(WsqStreamInfo *info, const uint8_t *buffer, int32_t length) {
    *info = WsqStreamInfo{0, 0, -1, 0, -1, 0, 0};
    WsqCodecContext *context = AllocWsqCodecContext();
    if (!context) return -10;
    const uint8_t *cursor = buffer;
    const uint8_t *end = buffer + (length > 0 ? length : 0);
    int r = ReadHeaders(context, info, &cursor, buffer, length);
    if (r == 0) {
        // Counted, not stored.
        ArrayValues nowhere{nullptr};
        WsqBlockCount counted{0, 0};
        // The same decoding loop as in WsqDecodeMemory with the same limit, so both arrive at the
        // same counts.
        r = DecodeBlocksInto(nowhere, int64_t(info->Width) * info->Height, context, &cursor, end, counted);
        if (r == 0) r = CheckValues(context, counted, info, buffer, length);
    }
    FreeWsqCodecContext(context);
    return r;
}

int WsqDecodeMemory(uint8_t **pixels, int32_t *width, int32_t *height, int32_t *depth, int32_t *ppi,
                    int32_t *lossy, const uint8_t *buffer, int32_t length, WsqStreamInfo *pInfo) {
    WsqStreamInfo scratch{};
    WsqStreamInfo &info = pInfo ? *pInfo : scratch;
    info = WsqStreamInfo{0, 0, -1, 0, -1, 0, 0};
    WsqCodecContext *context = AllocWsqCodecContext();
    if (!context) return -10;
    float *image = nullptr;
    // Releases the image and the context and passes the code through; it is also called with 0 to
    // clean up after success. The value block is not its concern, as GrowingValues frees that
    // itself.
    auto fail = [&](int code) {
        KHeapFree(image);
        FreeWsqCodecContext(context);
        return code;
    };

    const uint8_t *cursor = buffer;
    const uint8_t *end = buffer + (length > 0 ? length : 0);
    if (int r = ReadHeaders(context, &info, &cursor, buffer, length)) return fail(r);
    const int32_t w = info.Width, h = info.Height;
    const int64_t count = int64_t(w) * h;
    // The values go into a block that grows with what the blocks code, and
    // are checked against the frame before anything is allocated for it.
    GrowingValues values;
    values.Limit = count;
    WsqBlockCount counted{0, 0};
    if (int r = DecodeBlocksInto(values, count, context, &cursor, end, counted)) return fail(r);
    if (int r = CheckValues(context, counted, &info, buffer, length)) return fail(r);
    const int32_t resolution = info.Ppi;

    void *block = nullptr;
    // Without a quantisation table even an all-zero stream takes the other branch, where
    // WsqUnquantize refuses it.
    if (info.NonZeroValues == 0 && context->QuantTable.Defined) {
        // Every quantized value is zero (a blank frame): the transform of
        // zeros is zero, so every pixel is the mean shift, reached without
        // holding the frame in floats.
        if (int r = WsqCheckTransform(context->Wavelet, &context->Transform)) return fail(r);
        if (KAlloc(static_cast<KSizeType>(count), &block) < 0 || !block) return fail(-21);
        const float zero = 0.0f;
        uint8_t shade = 0;
        // Converts a single zero sample, so the shade gets the same rounding and clamping as in
        // the normal path: a mean shift of 127.6 gives 128.
        WsqFloatToBytes(&shade, &zero, 1, 1, context->Frame.MeanShift, context->Frame.RangeScale);
        std::memset(block, shade, static_cast<size_t>(count));
        fail(0);
    } else {
        // The sub-bands read no more values than the blocks coded (checked above).
        if (!values.Reserve(1)) return fail(-20);
        if (int r = WsqUnquantize(&image, &context->QuantTable, context->Subbands, values.Values, w, h))
            return fail(r);
        // Dropped before the reconstruction allocates its second float array, which lowers the
        // peak memory. The pointer is cleared so that the destructor does not free the block
        // again.
        KHeapFree(values.Values);
        values.Values = nullptr;
        if (int r = WsqReconstruct(image, w, h, context->Wavelet, &context->Transform)) return fail(r);

        // Allocated after the last step that can fail, so no error path has to release it. From
        // here on the block belongs to the caller.
        if (KAlloc(static_cast<KSizeType>(count), &block) < 0 || !block) return fail(-21);
        WsqFloatToBytes(static_cast<uint8_t *>(block), image, w, h, context->Frame.MeanShift,
                        context->Frame.RangeScale);
        fail(0);
    }
    auto *out = static_cast<uint8_t *>(block);
    *pixels = out;
    *width = w;
    *height = h;
    *depth = 8;
    *ppi = resolution;
    *lossy = 1;
    return 0;
}

}  // namespace Vantor::Internal

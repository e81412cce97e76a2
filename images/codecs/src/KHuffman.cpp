/*
 * Turns symbol frequencies into Huffman tables, moves tables and comments through marker segments,
 * and packs or unpacks entropy-coded bits. Code lengths are reduced to counts per length, and the
 * counts expand into a list in code order that HuffmanAssignCodes then numbers. The counts and the
 * sorted symbol list together define a table, so HuffmanWriteTable and HuffmanReadTable carry just
 * those two, and codes are rebuilt from them. An encoder wants the codes indexed by symbol, a
 * decoder wants them summarised by length. The bit functions keep their partly used byte in caller
 * variables, which must pass unchanged from call to call, with WsqFlushBits after the last write.
 */
#include "KHuffman.hpp"

#include <cstring>

#include "KNameValueList.hpp"
#include "internal/KHeap.hpp"

namespace Vantor::Internal {

// ---- building -----------------------------------------------------------

int HuffmanCodeLengths(int32_t **lengths, int32_t *frequencies, int32_t max) {
    // Merged symbols form linked chains: others[i] is the next member, -1 ends the chain, and the
    // chain's head carries the summed frequency. Each merge puts all its members one level deeper.
    // With frequencies {5, 2, 1}, symbols 2 and 1 merge to 3 and then join symbol 0, which gives
    // lengths {1, 2, 2}.
    const size_t n = static_cast<size_t>(max) + 1;
    auto *codeSize = static_cast<int32_t *>(KHeapCAlloc(n, sizeof(int32_t)));
    if (!codeSize) return -2;
    auto *others = static_cast<int32_t *>(KHeapAlloc(n * sizeof(int32_t)));
    if (!others) {
        KHeapFree(codeSize);
        return -3;
    }
    for (size_t i = 0; i < n; ++i) others[i] = -1;

    for (;;) {
        // V1: the least non-zero frequency; V2: the next least. At equal
        // frequencies the larger symbol wins each pick.
        int32_t v1 = -1;
        for (int32_t i = 0; i <= max; ++i)
            if (frequencies[i] > 0 && (v1 < 0 || frequencies[i] <= frequencies[v1])) v1 = i;
        int32_t v2 = -1;
        for (int32_t i = 0; i <= max; ++i)
            if (i != v1 && frequencies[i] > 0 && (v2 < 0 || frequencies[i] <= frequencies[v2])) v2 = i;
        // Fewer than two live entries means the tree is complete. An alphabet with a single used
        // symbol stops here in the first round and keeps length 0 throughout.
        if (v2 < 0) break;

        const int64_t merged = static_cast<int64_t>(frequencies[v1]) + frequencies[v2];
        // The sum saturates because a wrapped negative value would fail the "> 0" tests above and
        // drop the whole chain from later merges. This must also happen before the walk below,
        // which moves v1 away from the head.
        frequencies[v1] = merged > INT32_MAX ? INT32_MAX : static_cast<int32_t>(merged);
        frequencies[v2] = 0;
        ++codeSize[v1];
        // The walk deepens every member of the first chain and leaves v1 at its tail, where the
        // second chain is then attached.
        while (others[v1] >= 0) {
            v1 = others[v1];
            ++codeSize[v1];
        }
        others[v1] = v2;
        ++codeSize[v2];
        while (others[v2] >= 0) {
            v2 = others[v2];
            ++codeSize[v2];
        }
    }
    KHeapFree(others);
    *lengths = codeSize;
    return 0;
}

// The loop stops before symbol max, so the reserved symbol is left out of the counts.
// HuffmanLimitLengths depends on that omission.
int HuffmanCountLengths(uint8_t **counts, int32_t *over16, const int32_t *lengths, int32_t max) {
    auto *result = static_cast<uint8_t *>(KHeapCAlloc(kHuffmanCountSlots, 1));
    if (!result) return -2;
    int32_t flag = 0;
    for (int32_t i = 0; i < max; ++i) {
        const int32_t length = lengths[i];
        if (length <= 0) continue;
        // Lengths index the 32 result slots directly, so a longer one has to be refused before the
        // increment.
        if (length > kHuffmanCountSlots) {
            KHeapFree(result);
            return -3;
        }
        // A full code tree over at most 257 symbols never puts 256 codes on
        // one length, so a byte holds every count.
        ++result[length - 1];
        if (length > kHuffmanMaxCodeLength) flag = 1;
    }
    *counts = result;
    *over16 = flag;
    return 0;
}

// Works on a signed copy, since a count can dip to -1 on the way; the -3 inside the loop therefore
// leaves the caller's counts untouched. It applies to counts that HuffmanCountLengths flagged as
// over 16: the final decrement balances a code point gained while shortening, and without such a
// length it would take away a real code.
int HuffmanLimitLengths(uint8_t *counts) {
    int16_t bits[kHuffmanCountSlots + 1] = {};
    for (int i = 1; i <= kHuffmanCountSlots; ++i) bits[i] = counts[i - 1];
    for (int i = kHuffmanCountSlots; i > kHuffmanMaxCodeLength; --i) {
        while (bits[i] > 0) {
            // Two codes of length i share a prefix of length i - 1. One of them takes over that
            // prefix, and the other needs a shorter code, at length j, that can be split in two.
            int j = i - 2;
            while (j > 0 && bits[j] == 0) --j;
            if (j <= 0) return -3;
            // The four updates keep both the number of codes and the code space. For i = 17 and j
            // = 15, two codes of 17 bits and one of 15 become three of 16 bits: 2/2^17 + 1/2^15
            // equals 3/2^16.
            bits[i] = static_cast<int16_t>(bits[i] - 2);
            bits[i - 1] = static_cast<int16_t>(bits[i - 1] + 1);
            bits[j + 1] = static_cast<int16_t>(bits[j + 1] + 2);
            bits[j] = static_cast<int16_t>(bits[j] - 1);
        }
        // The deepest length holds an odd count (the reserved symbol is not
        // counted), so the last step may leave -1 here.
        bits[i] = 0;
    }
    int i = kHuffmanMaxCodeLength;
    while (i > 0 && bits[i] == 0) --i;
    // Zeroing an odd deepest count above turned one counted code into two, the extra one standing
    // for the reserved symbol. Taking one code off the longest remaining length brings the total
    // back to the number of coded symbols.
    if (i > 0) --bits[i];
    for (int k = 1; k <= kHuffmanCountSlots; ++k) {
        if (k > kHuffmanMaxCodeLength && bits[k] != 0) return -3;
        counts[k - 1] = static_cast<uint8_t>(bits[k]);
    }
    return 0;
}

// Sorting uses the original lengths, up to 32, even when the counts were limited afterwards.
// Limiting changes only how many codes each length has, so the symbol order stays valid and
// earlier symbols still get the shorter codes. Symbols are stored as bytes, so max may not exceed
// 256, which makes 255 the largest one listed.
int HuffmanSortValues(uint8_t **values, const int32_t *lengths, int32_t max) {
    if (max > 256) return -3;
    auto *result = static_cast<uint8_t *>(KHeapCAlloc(static_cast<size_t>(max) + 1, 1));
    if (!result) return -2;
    int32_t k = 0;
    for (int32_t length = 1; length <= kHuffmanCountSlots; ++length)
        for (int32_t symbol = 0; symbol < max; ++symbol)
            if (lengths[symbol] == length) result[k++] = static_cast<uint8_t>(symbol);
    *values = result;
    return 0;
}

// Counts {0, 2, 1} expand to sizes 2, 2, 3 and the terminator 0. Checking the total against max
// first guarantees that the terminator fits in the max + 1 entries.
int HuffmanSizeTable(HuffmanCode **sizeTable, int32_t *codeCount, const uint8_t *counts, int32_t max) {
    int32_t total = 0;
    for (int i = 0; i < kHuffmanMaxCodeLength; ++i) total += counts[i];
    if (total > max) return -3;
    auto *table = static_cast<HuffmanCode *>(KHeapCAlloc(static_cast<size_t>(max) + 1, sizeof(HuffmanCode)));
    if (!table) return -2;
    int32_t k = 0;
    for (int length = 1; length <= kHuffmanMaxCodeLength; ++length)
        for (int i = 0; i < counts[length - 1]; ++i) table[k++].Size = static_cast<int16_t>(length);
    table[k].Size = 0;
    table[k].Code = 0;
    *sizeTable = table;
    *codeCount = k;
    return 0;
}

// Codes count upwards within a length and gain a 0 bit on the right for each step to a longer one.
// Sizes 2, 2, 3 receive 00, 01 and 100: after 01 the counter is 2, and one shift makes it 4. The
// list must ascend and end with size 0, as HuffmanSizeTable leaves it, or the loops would run past
// the array.
void HuffmanAssignCodes(HuffmanCode *sizeTable) {
    int32_t k = 0;
    uint32_t code = 0;
    int32_t size = sizeTable[0].Size;
    if (size == 0) return;
    for (;;) {
        while (sizeTable[k].Size == size) {
            sizeTable[k].Code = code++;
            ++k;
        }
        if (sizeTable[k].Size == 0) break;
        // Sizes ascend through the table, so this ends at the next size.
        do {
            code <<= 1;
            ++size;
        } while (sizeTable[k].Size != size);
    }
}

// WsqFlushBits pads the last byte with 1 bits, so a code made only of 1 bits could be mistaken for
// padding.
int WsqCheckHuffmanCodes(const HuffmanCode *sizeTable, int32_t codeCount) {
    for (int32_t k = 0; k < codeCount; ++k) {
        const int32_t size = sizeTable[k].Size;
        if (size <= 0) return -1;
        // Shifting a 32-bit value by 32 is undefined, hence the separate case. For size 3 the mask
        // is 7.
        const uint32_t allOnes = size >= 32 ? 0xFFFFFFFFu : (1u << size) - 1;
        if (sizeTable[k].Code == allOnes) return -1;
    }
    return 0;
}

int HuffmanCodesBySymbol(HuffmanCode **codeTable, const HuffmanCode *sizeTable, int32_t codeCount,
                         const uint8_t *values, int32_t max) {
    auto *table = static_cast<HuffmanCode *>(KHeapCAlloc(static_cast<size_t>(max) + 1, sizeof(HuffmanCode)));
    if (!table) return -2;
    for (int32_t k = 0; k < codeCount; ++k) {
        // A byte can exceed a small alphabet: with max = 16, a listed value of 17 would land
        // beyond the 17 entries.
        if (values[k] > max) {
            KHeapFree(table);
            return -3;
        }
        table[values[k]] = sizeTable[k];
    }
    *codeTable = table;
    return 0;
}

// Needs codes already assigned, and counts that match the size table. Sizes 2, 2, 3 with codes 0,
// 1, 4 give length 2 the range 0 to 1 at position 0, and length 3 the range 4 to 4 at position 2.
// A decoder finds a symbol at valuePointer + code - minCode.
void HuffmanDecodeTables(const HuffmanCode *sizeTable, int32_t *maxCode, int32_t *minCode, int32_t *valuePointer,
                         const uint8_t *counts) {
    maxCode[0] = minCode[0] = valuePointer[0] = 0;
    int32_t k = 0;
    for (int length = 1; length <= kHuffmanMaxCodeLength; ++length) {
        const int32_t count = counts[length - 1];
        if (count == 0) {
            // No code is as small as -1, so a decoder that tests "code > maxCode" moves on to the
            // next length.
            maxCode[length] = -1;
            minCode[length] = 0;
            valuePointer[length] = 0;
            continue;
        }
        valuePointer[length] = k;
        minCode[length] = static_cast<int32_t>(sizeTable[k].Code);
        // Codes of one length are consecutive, so the last of them is the largest.
        k += count - 1;
        maxCode[length] = static_cast<int32_t>(sizeTable[k].Code);
        ++k;
    }
}

// ---- segments -----------------------------------------------------------

int HuffmanWriteTable(uint16_t marker, uint8_t tableByte, const uint8_t *counts, const uint8_t *values,
                      uint8_t *buffer, int32_t capacity, int32_t *length) {
    // The constant 19 covers the length field itself (2), the table byte (1) and the counts (16).
    // A put that fails ends the call without undoing the fields before it.
    int32_t n = 0;
    for (int i = 0; i < kHuffmanMaxCodeLength; ++i) n += counts[i];
    if (int r = BufferPutUInt16(marker, buffer, capacity, length)) return r;
    if (int r = BufferPutUInt16(static_cast<uint16_t>(19 + n), buffer, capacity, length)) return r;
    if (int r = BufferPutByte(tableByte, buffer, capacity, length)) return r;
    if (int r = BufferPutBytes(counts, kHuffmanMaxCodeLength, buffer, capacity, length)) return r;
    return BufferPutBytes(values, n, buffer, capacity, length);
}

// The output pointers and the table byte are set only once everything has been read, but a failure
// can leave the cursor and *bytesLeft already advanced.
int HuffmanReadTable(uint8_t *tableByte, uint8_t **counts, uint8_t **values, int32_t max, const uint8_t **cursor,
                     const uint8_t *end, int32_t readLength, int32_t *bytesLeft) {
    if (readLength) {
        uint16_t segmentLength = 0;
        if (int r = BufferGetUInt16(&segmentLength, cursor, end)) return r;
        *bytesLeft = static_cast<int32_t>(segmentLength) - 2;
    }
    if (*bytesLeft < 1) return -2;
    uint8_t table = 0;
    if (int r = BufferGetByte(&table, cursor, end)) return r;
    --*bytesLeft;
    // All 32 slots are allocated and zeroed though 16 are read, so the array has the same shape as
    // one from HuffmanCountLengths.
    auto *readCounts = static_cast<uint8_t *>(KHeapCAlloc(kHuffmanCountSlots, 1));
    if (!readCounts) return -3;
    if (int r = BufferGetBytes(readCounts, kHuffmanMaxCodeLength, cursor, end)) {
        KHeapFree(readCounts);
        return r;
    }
    *bytesLeft -= kHuffmanMaxCodeLength;
    int32_t n = 0;
    for (int i = 0; i < kHuffmanMaxCodeLength; ++i) n += readCounts[i];
    // Sixteen byte counts can add up to 4080, so this check has to come before n bytes are read
    // into an array of max + 1.
    if (n > max) {
        KHeapFree(readCounts);
        return -4;
    }
    auto *readValues = static_cast<uint8_t *>(KHeapCAlloc(static_cast<size_t>(max) + 1, 1));
    if (!readValues) {
        KHeapFree(readCounts);
        return -5;
    }
    if (int r = BufferGetBytes(readValues, n, cursor, end)) {
        KHeapFree(readCounts);
        KHeapFree(readValues);
        return r;
    }
    *bytesLeft -= n;
    *tableByte = table;
    *counts = readCounts;
    *values = readValues;
    return 0;
}

int WriteCommentSegment(uint16_t marker, const char *text, int32_t n, uint8_t *buffer, int32_t capacity,
                        int32_t *length) {
    if (n < 0 || n > kMaxCommentLength) return -2;
    // Room for the marker, the length and the text is checked together, so the segment is written
    // whole or not at all, and the two puts below need no check. The 64-bit sum cannot overflow.
    if (*length < 0 || static_cast<int64_t>(*length) + 4 + n > capacity) return kBufferTooSmall;
    BufferPutUInt16(marker, buffer, capacity, length);
    BufferPutUInt16(static_cast<uint16_t>(n + 2), buffer, capacity, length);
    return BufferPutBytes(reinterpret_cast<const uint8_t *>(text), n, buffer, capacity, length);
}

// Once the length has been read, every failure puts the cursor back in front of it, so the caller
// can try the segment again or skip it.
int ReadCommentSegment(char **text, const uint8_t **cursor, const uint8_t *end) {
    const uint8_t *start = *cursor;
    uint16_t segmentLength = 0;
    if (int r = BufferGetUInt16(&segmentLength, cursor, end)) return r;
    if (segmentLength < 2) {
        *cursor = start;
        return -2;
    }
    // The length counts its own two bytes, so L - 1 is the text plus a terminating zero. L = 2
    // yields an empty string.
    auto *result = static_cast<char *>(KHeapCAlloc(segmentLength - 1u, 1));
    if (!result) {
        *cursor = start;
        return -2;
    }
    if (int r = BufferGetBytes(reinterpret_cast<uint8_t *>(result), segmentLength - 2, cursor, end)) {
        KHeapFree(result);
        *cursor = start;
        return r;
    }
    *text = result;
    return 0;
}

int SkipMarkerSegment(const uint8_t **cursor, const uint8_t *end) {
    uint16_t segmentLength = 0;
    if (int r = BufferGetUInt16(&segmentLength, cursor, end)) return r;
    const uint32_t skip = static_cast<uint16_t>(segmentLength - 2u);
    // At least one byte must remain after the segment: with 10 bytes left, a skip of 9 passes and
    // a skip of 10 fails.
    if (*cursor >= end || skip >= static_cast<uint64_t>(end - *cursor)) return -2;
    *cursor += skip;
    return 0;
}

// *marker is set only when the class matches. After a mismatch the cursor has already moved past
// the two bytes read.
int WsqReadMarker(uint16_t *marker, uint16_t expectedClass, const uint8_t **cursor, const uint8_t *end) {
    uint16_t value = 0;
    if (int r = BufferGetUInt16(&value, cursor, end)) return r;
    const bool table = value == kWsqMarkerDtt || value == kWsqMarkerDqt || value == kWsqMarkerDht ||
                       value == kWsqMarkerCom;
    switch (expectedClass) {
    case kWsqClassStartOfImage:
        if (value != kWsqMarkerSoi) return -88;
        break;
    case kWsqClassTablesOrFrame:
        if (value != kWsqMarkerSof && !table) return -89;
        break;
    case kWsqClassTablesOrBlock:
        if (value != kWsqMarkerSob && !table) return -90;
        break;
    case kWsqClassAny:
        if (value < 0xFF00) return -91;
        if (value < kWsqMarkerSoi || value > kWsqMarkerCom) return -92;
        break;
    default: return -93;
    }
    *marker = value;
    return 0;
}

// ---- NIST comments ------------------------------------------------------

namespace {

// Builds the comment with `build` (completing a caller text that begins with
// "NIST_COM"), writes it, then any other caller text as a plain comment.
template <typename Build>
int WriteNistComment(uint16_t marker, const char *callerText, Build build, uint8_t *buffer, int32_t capacity,
                     int32_t *length) {
    NameValueList *comment = nullptr;
    const char *plain = nullptr;
    // A null caller text takes the other branch and leaves plain null, so only the built comment
    // is written.
    if (callerText && std::strncmp(callerText, "NIST_COM", 8) == 0) {
        if (int r = NameValueListFromText(&comment, callerText)) return r;
    } else {
        plain = callerText;
    }
    if (int r = build(&comment)) {
        NameValueListFree(comment);
        return r;
    }
    char *text = nullptr;
    int r = NameValueListToText(&text, comment);
    // The list is no longer needed once its text exists, and freeing it before the result is
    // checked covers both outcomes.
    NameValueListFree(comment);
    if (r) return r;
    const size_t textLength = std::strlen(text);
    r = textLength > static_cast<size_t>(kMaxCommentLength)
            ? -2
            : WriteCommentSegment(marker, text, static_cast<int32_t>(textLength), buffer, capacity, length);
    KHeapFree(text);
    // The plain text follows only after the first segment succeeded. If it is then refused, the
    // NIST comment stays in the buffer.
    if (r || !plain) return r;
    const size_t plainLength = std::strlen(plain);
    if (plainLength > static_cast<size_t>(kMaxCommentLength)) return -2;
    return WriteCommentSegment(marker, plain, static_cast<int32_t>(plainLength), buffer, capacity, length);
}

}  // namespace

int JpeglWriteNistComment(const char *callerText, int32_t width, int32_t height, int32_t depth, int32_t ppi,
                          int32_t componentCount, const int32_t *horizontalFactors,
                          const int32_t *verticalFactors, int32_t interleave, int32_t predictor, uint8_t *buffer,
                          int32_t capacity, int32_t *length) {
    // Binding the image fields here leaves the shared writer with a single argument to pass, the
    // list, which is still null unless a caller text was parsed.
    auto build = [&](NameValueList **comment) {
        return NistCommentForJpegl(comment, width, height, depth, ppi, 0, componentCount, horizontalFactors,
                                   verticalFactors, interleave, predictor);
    };
    return WriteNistComment(kMarkerCom, callerText, build, buffer, capacity, length);
}

int WsqWriteNistComment(const char *callerText, int32_t width, int32_t height, int32_t depth, int32_t ppi,
                        int32_t lossy, float bitRate, uint8_t *buffer, int32_t capacity, int32_t *length) {
    auto build = [&](NameValueList **comment) {
        return NistCommentForWsq(comment, width, height, depth, ppi, lossy, bitRate);
    };
    return WriteNistComment(kWsqMarkerCom, callerText, build, buffer, capacity, length);
}

// ---- WSQ entropy-coded bits ---------------------------------------------

int WsqReadBits(uint16_t *bits, uint16_t *marker, const uint8_t **cursor, const uint8_t *end, int32_t *bitCount,
                uint8_t *currentByte, uint8_t *followingByte, int32_t n) {
    // *bits holds 16 bits, which sets the upper limit. *bitCount is the number of unread low bits
    // in *currentByte, and a new byte is fetched only when that reaches 0.
    if (n < 1 || n > 16) return -2;
    uint32_t result = 0;
    int32_t need = n;
    while (need > 0) {
        if (*bitCount <= 0) {
            if (int r = BufferGetByte(currentByte, cursor, end)) return r;
            *bitCount = 8;
            // A 0x00 after 0xFF is stuffing and is dropped; any other byte makes the pair a
            // marker.
            if (*currentByte == 0xFF) {
                if (int r = BufferGetByte(followingByte, cursor, end)) return r;
                if (*followingByte != 0x00) {
                    // The test is on the bits still needed, not on n: a 3-bit read that got two
                    // bits from the previous byte also reports the marker. *marker is written
                    // nowhere else, so the caller must preset it to recognise this case.
                    if (need != 1) return -41;
                    *marker = static_cast<uint16_t>(0xFF00 | *followingByte);
                    *bits = static_cast<uint16_t>((result << 1) | 1u);
                    return 0;
                }
            }
        }
        if (need <= *bitCount) {
            const int32_t shift = *bitCount - need;
            // Takes the top unread bits and keeps the rest. With 10110010 and 8 bits unread, a
            // 3-bit read returns 101 and leaves 10010 with a count of 5.
            result = (result << need) | ((static_cast<uint32_t>(*currentByte) >> shift) & ((1u << need) - 1));
            *bitCount = shift;
            *currentByte = static_cast<uint8_t>(*currentByte & ((1u << shift) - 1));
            need = 0;
        } else {
            // The byte runs out first, so all its unread bits are taken and the loop fetches the
            // next one.
            result = (result << *bitCount) | (*currentByte & ((1u << *bitCount) - 1));
            need -= *bitCount;
            *bitCount = 0;
        }
    }
    *bits = static_cast<uint16_t>(result);
    return 0;
}

namespace {

// Stores one byte, and a 0x00 after a 0xFF; stores nothing when both do not fit.
int StoreByte(uint8_t **position, const uint8_t *end, uint8_t value, int32_t *byteCount) {
    // Checking for both bytes at once keeps a 0xFF from being stored without its 0x00, which a
    // reader would take for the start of a marker. The stuffed byte counts in *byteCount too.
    const int64_t needed = value == 0xFF ? 2 : 1;
    if (*position >= end || end - *position < needed) return kBufferFull;
    *(*position)++ = value;
    if (value == 0xFF) *(*position)++ = 0x00;
    *byteCount += static_cast<int32_t>(needed);
    return 0;
}

}  // namespace

// Bits of code above the low n are ignored, and n = 0 writes nothing.
int WsqWriteBits(uint8_t **position, const uint8_t *end, uint32_t code, int32_t n, int32_t *bitsLeft,
                 uint8_t *currentByte, int32_t *byteCount) {
    if (n < 0 || n > 32) return -2;
    for (int32_t i = n - 1; i >= 0; --i) {
        *currentByte = static_cast<uint8_t>((*currentByte << 1) | ((code >> i) & 1u));
        if (--*bitsLeft > 0) continue;
        if (int r = StoreByte(position, end, *currentByte, byteCount)) {
            // Takes back just the last bit, so the state is again a byte with 7 bits filled.
            // Earlier bits of this code stay accepted, so repeating the whole call would write
            // them twice.
            ++*bitsLeft;
            *currentByte = static_cast<uint8_t>(*currentByte >> 1);
            return r;
        }
        *bitsLeft = 8;
        *currentByte = 0;
    }
    return 0;
}

int WsqFlushBits(uint8_t **position, const uint8_t *end, int32_t *bitsLeft, uint8_t *currentByte,
                 int32_t *byteCount) {
    // With 8 free bits there is nothing pending, so a second flush has no effect.
    if (*bitsLeft >= 8 || *bitsLeft <= 0) return 0;
    // Three pending bits 101 with 5 free become 10111111. Seven or fewer pending 1 bits become
    // 0xFF, and StoreByte then adds a 0x00. If the store fails, the pending bits remain as they
    // were.
    const uint8_t last = static_cast<uint8_t>((*currentByte << *bitsLeft) | ((1u << *bitsLeft) - 1));
    if (int r = StoreByte(position, end, last, byteCount)) return r;
    *bitsLeft = 8;
    *currentByte = 0;
    return 0;
}

}  // namespace Vantor::Internal

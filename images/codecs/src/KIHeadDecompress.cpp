// The decoder of IHead compression code 6: lossless predictive coding of
// 8-bit pixels with one Huffman table of difference categories, the same
// scheme as lossless JPEG without markers or byte stuffing. It never reads
// outside the compressed block it is given.
#include "KIHead.h"

#include "internal/KCheck.hpp"

using namespace Vantor::Internal;

namespace {

constexpr int kMaxCodeLength = 10;
constexpr int kMaxValues = 10;
constexpr int kMaxCategory = 9;

// The canonical Huffman code of the block's table: per code length the
// smallest and largest code (-1: none of that length) and the index of its
// first value.
struct HuffmanTable {
    KInt32 MinCode[kMaxCodeLength + 1] = {};
    KInt32 MaxCode[kMaxCodeLength + 1] = {};
    KInt32 FirstValue[kMaxCodeLength + 1] = {};
    KByte Values[kMaxValues] = {};
};

// Reads and checks the table; *pAt moves past it. -13 when it breaks the
// limits or does not form a prefix code.
KResult ReadTable(const KByte *data, KSizeType length, KSizeType *pAt, HuffmanTable *table) {
    if (length < 1) return KSetError(KE_Format);
    const KInt32 tableLength = data[0];
    const KInt32 valueCount = tableLength - kMaxCodeLength;
    if (valueCount < 1 || valueCount > kMaxValues) return KSetError(KE_Format);
    if (length < static_cast<KSizeType>(1 + tableLength)) return KSetError(KE_Format);
    const KByte *counts = data + 1;
    KInt32 total = 0;
    for (int i = 0; i < kMaxCodeLength; ++i) total += counts[i];
    if (total != valueCount) return KSetError(KE_Format);
    for (KInt32 i = 0; i < valueCount; ++i) {
        table->Values[i] = data[1 + kMaxCodeLength + i];
        if (table->Values[i] > kMaxCategory) return KSetError(KE_Format);
    }
    // Codes of each length follow on from the last code of the shorter
    // lengths, shifted one bit per length (the canonical assignment).
    KInt32 code = 0;
    KInt32 index = 0;
    for (int bits = 1; bits <= kMaxCodeLength; ++bits) {
        const KInt32 count = counts[bits - 1];
        if (count == 0) {
            table->MaxCode[bits] = -1;
        } else {
            table->FirstValue[bits] = index;
            table->MinCode[bits] = code;
            code += count;
            if (code > (1 << bits)) return KSetError(KE_Format);  // more codes than the length holds
            table->MaxCode[bits] = code - 1;
            index += count;
        }
        code <<= 1;
    }
    *pAt = static_cast<KSizeType>(1 + tableLength);
    return 0;
}

// The bit reader without argument checks (the decoder's own calls).
KResult ReadBits(const KByte **ppSource, const KByte *pEnd, KInt32 *pBitsLeft, KInt32 count, KByte *pCurrent,
                 KUInt32 *pValue) {
    // Bytes that must be loaded, checked before anything moves.
    const KInt32 missing = count - *pBitsLeft;
    const KInt64 loads = missing > 0 ? (missing + 7) / 8 : 0;
    if (loads > pEnd - *ppSource) return KSetError(KE_Format);
    KUInt32 value = 0;
    KInt32 wanted = count;
    while (wanted > 0) {
        if (*pBitsLeft == 0) {
            *pCurrent = *(*ppSource)++;
            *pBitsLeft = 8;
        }
        const KInt32 take = wanted < *pBitsLeft ? wanted : *pBitsLeft;
        const KInt32 shift = *pBitsLeft - take;
        value = (value << take) | ((*pCurrent >> shift) & ((1u << take) - 1));
        *pBitsLeft -= take;
        wanted -= take;
    }
    *pValue = value;
    return 0;
}

// The bits of the coded data, most significant first, bounded by the block.
struct BitSource {
    const KByte *Next;
    const KByte *End;
    KInt32 BitsLeft = 0;
    KByte Current = 0;

    KResult Read(KInt32 count, KUInt32 *value) { return ReadBits(&Next, End, &BitsLeft, count, &Current, value); }
};

KResult DecodeCategory(BitSource &bits, const HuffmanTable &table, KInt32 *category) {
    KUInt32 code = 0;
    if (KResult r = bits.Read(1, &code); r < 0) return r;
    int length = 1;
    while (table.MaxCode[length] < 0 || static_cast<KInt32>(code) > table.MaxCode[length]) {
        if (++length > kMaxCodeLength) return KSetError(KE_Format);
        KUInt32 bit = 0;
        if (KResult r = bits.Read(1, &bit); r < 0) return r;
        code = (code << 1) | bit;
    }
    *category = table.Values[table.FirstValue[length] + static_cast<KInt32>(code) - table.MinCode[length]];
    return 0;
}

// The difference of a category and its extra bits: the bits themselves when
// their top bit is set, else their one's complement within the category,
// negated.
KInt32 Difference(KInt32 category, KUInt32 extra) {
    if (category == 0) return 0;
    const KInt32 value = static_cast<KInt32>(extra);
    return value < (1 << (category - 1)) ? value - ((1 << category) - 1) : value;
}

// The prediction of a pixel inside the image (not in the first row or
// column) from its left (a), upper (b) and upper-left (c) neighbours; -1 for
// a predictor the scheme does not have.
KInt32 Predict(KInt32 predictor, KInt32 a, KInt32 b, KInt32 c) {
    switch (predictor) {
    case 1: return a;
    case 2: return b;
    case 3: return c;
    case 4: return (a + b - c) & 0xFF;
    case 5: return (a + (b >> 1) - (c >> 1)) & 0xFF;
    case 6: return (b + (a >> 1) - (c >> 1)) & 0xFF;
    case 7: return (a + b) >> 1;
    default: return -1;
    }
}

}  // namespace

extern "C" {

KResult KIHeadReadBits(const KByte **ppSource, const KByte *pEnd, KInt32 *pBitsLeft, KInt32 count, KByte *pCurrent,
                       KUInt32 *pValue) {
    KErrorClear();
    if (!ppSource || !*ppSource || !pEnd || !pBitsLeft || !pCurrent || !pValue) return KSetError(KE_ArgumentNull);
    if (count < 0 || count > 16 || *pBitsLeft < 0 || *pBitsLeft > 8) return KSetError(KE_ArgumentOutOfRange);
    return ReadBits(ppSource, pEnd, pBitsLeft, count, pCurrent, pValue);
}

KResult KIHeadDecompress(const KByte *pData, KSizeType length, KUInt32 width, KUInt32 height, KInt32 depth,
                         KByte *pPixels) {
    KErrorClear();
    if (!pData || !pPixels) return KSetError(KE_ArgumentNull);
    if (width == 0 || height == 0) return 0;
    if (depth < 1 || depth > 8) return KSetError(KE_NotSupported);

    HuffmanTable table;
    KSizeType at = 0;
    if (KResult r = ReadTable(pData, length, &at, &table); r < 0) return r;
    if (at >= length) return KSetError(KE_Format);
    const KInt32 predictor = pData[at++];
    BitSource bits{pData + at, pData + length};

    const size_t rowBytes = width;
    for (KUInt32 y = 0; y < height; ++y) {
        KByte *row = pPixels + y * rowBytes;
        const KByte *above = y > 0 ? row - rowBytes : nullptr;
        for (KUInt32 x = 0; x < width; ++x) {
            KInt32 category = 0;
            if (KResult r = DecodeCategory(bits, table, &category); r < 0) return r;
            KUInt32 extra = 0;
            if (KResult r = bits.Read(category, &extra); r < 0) return r;
            KInt32 prediction = 0;
            if (y == 0) {
                prediction = x == 0 ? 1 << (depth - 1) : row[x - 1];
            } else if (x == 0) {
                prediction = above[0];
            } else {
                prediction = Predict(predictor, row[x - 1], above[x], above[x - 1]);
                if (prediction < 0) return KSetError(KE_Argument);
            }
            row[x] = static_cast<KByte>((prediction + Difference(category, extra)) & 0xFF);
        }
    }
    return 0;
}

}  // extern "C"

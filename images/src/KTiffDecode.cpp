// TIFF decompression (PackBits, LZW) and the row transformations that follow
// it: byte order of the samples and the horizontal and floating-point
// predictors. Pure buffer operations: every write is checked against the
// output block, every read against the input.
#include "KTiff.h"
#include "KImageFormatInternal.hpp"

#include <cstdint>
#include <cstring>

using namespace Vantor::Internal;

namespace {

constexpr bool kHostIsBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

// ---- LZW ------------------------------------------------------------------------

constexpr uint32_t kClearCode = 256;
constexpr uint32_t kEndCode = 257;
constexpr uint32_t kFirstFree = 258;
constexpr uint32_t kNone = 257;
constexpr uint32_t kDictionarySize = 4096;

struct LzwEntry {
    uint32_t Length;
    uint8_t Last;
    uint16_t Prefix;
};

// Codes of `width` bits, most significant bit first.
class CodeReader {
public:
    CodeReader(const uint8_t *data, uint64_t size) : data_(data), bits_(size * 8) {}
    bool Read(uint32_t width, uint32_t &code) {
        if (position_ + width > bits_) return false;
        uint32_t value = 0;
        for (uint32_t i = 0; i < width; ++i) {
            const uint64_t bit = position_ + i;
            value = (value << 1) | ((data_[bit >> 3] >> (7 - (bit & 7))) & 1u);
        }
        position_ += width;
        code = value;
        return true;
    }

private:
    const uint8_t *data_;
    uint64_t bits_;
    uint64_t position_ = 0;
};

uint32_t WidthFor(uint32_t index) {
    if (index <= 509) return 9;
    if (index <= 1021) return 10;
    if (index <= 2045) return 11;
    return 12;
}

class LzwDecoder {
public:
    LzwDecoder() {
        for (uint32_t i = 0; i < 256; ++i) dictionary_[i] = {1, static_cast<uint8_t>(i), static_cast<uint16_t>(kNone)};
    }

    void Decode(const uint8_t *input, uint64_t inputLength, uint8_t *output, uint64_t outputLength) {
        CodeReader codes(input, inputLength);
        uint32_t width = 9, next = kFirstFree, previous = kNone;
        uint8_t firstByte = 0;  // first byte of the string last written
        uint64_t position = 0;
        uint32_t code = 0;
        while (codes.Read(width, code)) {
            if (code == kEndCode) return;
            if (code == kClearCode) {
                width = 9;
                next = kFirstFree;
                previous = kNone;
                continue;
            }
            if (code < next) {
                const uint32_t length = dictionary_[code].Length;
                if (length > outputLength - position) return;
                WriteString(code, length, output + position);
                firstByte = output[position];
                position += length;
                if (position == outputLength) return;
                if (previous != kNone && next < kDictionarySize) {
                    dictionary_[next] = {dictionary_[previous].Length + 1, firstByte,
                                         static_cast<uint16_t>(previous)};
                    width = WidthFor(next);
                    ++next;
                }
            } else if (code == next && previous != kNone && next < kDictionarySize) {
                dictionary_[next] = {dictionary_[previous].Length + 1, firstByte, static_cast<uint16_t>(previous)};
                width = WidthFor(next);
                const uint32_t length = dictionary_[next].Length;
                if (length > outputLength - position) return;
                WriteString(next, length, output + position);
                position += length;
                if (position == outputLength) return;
                ++next;
            } else {
                return;
            }
            previous = code;
        }
    }

private:
    // Writes the string of `code` backwards from its last byte.
    void WriteString(uint32_t code, uint32_t length, uint8_t *target) const {
        uint32_t entry = code;
        for (uint32_t i = length; i-- > 0;) {
            target[i] = dictionary_[entry].Last;
            entry = dictionary_[entry].Prefix;
        }
    }

    LzwEntry dictionary_[kDictionarySize];
};

// ---- predictors -------------------------------------------------------------------

void SwapBytes(uint8_t *value, uint32_t size) {
    for (uint32_t i = 0; i < size / 2; ++i) {
        const uint8_t t = value[i];
        value[i] = value[size - 1 - i];
        value[size - 1 - i] = t;
    }
}

template <typename T>
void AccumulateValues(uint8_t *row, uint64_t samples, uint64_t width) {
    for (uint64_t x = 1; x < width; ++x) {
        for (uint64_t k = 0; k < samples; ++k) {
            T current, before;
            std::memcpy(&current, row + ((x * samples + k) * sizeof(T)), sizeof(T));
            std::memcpy(&before, row + (((x - 1) * samples + k) * sizeof(T)), sizeof(T));
            current = static_cast<T>(current + before);
            std::memcpy(row + ((x * samples + k) * sizeof(T)), &current, sizeof(T));
        }
    }
}

}  // namespace

extern "C" {

KResult KTiffPackBitsDecode(const void *pInput, KSizeType inputLength, void *pOutput, KSizeType outputLength) {
    KErrorClear();
    if ((!pInput && inputLength) || (!pOutput && outputLength)) return 0;
    const uint8_t *in = static_cast<const uint8_t *>(pInput);
    uint8_t *out = static_cast<uint8_t *>(pOutput);
    uint64_t i = 0, o = 0;
    while (i < inputLength) {
        const int n = static_cast<int8_t>(in[i++]);
        if (n == -128) continue;
        if (n < 0) {
            if (i >= inputLength) return 0;
            const uint64_t run = static_cast<uint64_t>(1 - n);
            if (run > outputLength - o) return 0;
            std::memset(out + o, in[i++], static_cast<size_t>(run));
            o += run;
        } else {
            const uint64_t literal = static_cast<uint64_t>(n) + 1;
            if (literal > inputLength - i || literal > outputLength - o) return 0;
            std::memcpy(out + o, in + i, static_cast<size_t>(literal));
            i += literal;
            o += literal;
        }
    }
    return 0;
}

KResult KTiffLzwDecode(const void *pInput, KSizeType inputLength, void *pOutput, KSizeType outputLength) {
    KErrorClear();
    if ((!pInput && inputLength) || (!pOutput && outputLength) || outputLength == 0) return 0;
    LzwDecoder decoder;
    decoder.Decode(static_cast<const uint8_t *>(pInput), inputLength, static_cast<uint8_t *>(pOutput),
                   outputLength);
    return 0;
}

KResult KTiffUndoPredictor(void *pRow, KUInt32 samplesPerPixel, KUInt32 bitsPerSample, KUInt32 sampleFormat,
                           KUInt32 chunkWidth, KUInt32 validWidth, KByteOrder byteOrder, KUInt32 predictor,
                           void *pDstRow) {
    uint8_t *row = static_cast<uint8_t *>(pRow);
    const uint64_t s = samplesPerPixel, w = validWidth;
    const bool floating = sampleFormat == 3;
    const uint32_t b = bitsPerSample;
    if (predictor != 1 && predictor != 2 && predictor != 3) return KSetError(KE_NotSupported);
    if (b < 8) return predictor == 1 ? 0 : KSetError(KE_NotSupported);
    if (predictor == 3) {
        if (!floating || (b != 32 && b != 64) || !pDstRow) return KSetError(KE_NotSupported);
        const uint64_t bytes = b / 8;
        const uint64_t n = s * chunkWidth;
        for (uint64_t i = s; i < n * bytes; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - s]);
        // Plane j holds byte B - 1 - j of each value as the file orders it:
        // the most significant byte comes first in a little-endian file, the
        // least significant in a big-endian one (as libtiff writes them).
        uint8_t *dst = static_cast<uint8_t *>(pDstRow);
        const bool swap = (byteOrder == kboBigEndian) != kHostIsBigEndian;
        for (uint64_t i = 0; i < s * w; ++i) {
            for (uint64_t j = 0; j < bytes; ++j) {
                const uint64_t fileIndex = bytes - 1 - j;
                dst[i * bytes + (swap ? bytes - 1 - fileIndex : fileIndex)] = row[j * n + i];
            }
        }
        return 0;
    }
    if (predictor == 2 && floating) return KSetError(KE_NotSupported);
    if (b > 8) {
        const bool fileBig = byteOrder == kboBigEndian;
        if (fileBig != kHostIsBigEndian) {
            const uint32_t bytes = b / 8;
            for (uint64_t i = 0; i < s * w; ++i) SwapBytes(row + i * bytes, bytes);
        }
    }
    if (predictor == 2) {
        switch (b) {
            case 8: AccumulateValues<uint8_t>(row, s, w); break;
            case 16: AccumulateValues<uint16_t>(row, s, w); break;
            case 32: AccumulateValues<uint32_t>(row, s, w); break;
            case 64: AccumulateValues<uint64_t>(row, s, w); break;
            default: return KSetError(KE_NotSupported);
        }
    }
    return 0;
}

}  // extern "C"

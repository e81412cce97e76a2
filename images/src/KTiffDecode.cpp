// TIFF decompression (PackBits, LZW) and the row transformations that follow
// it: byte order of the samples and the horizontal and floating-point
// predictors. Pure buffer operations: every write is checked against the
// output block, every read against the input.
#include "KTiff.h"
#include "KImageFormatInternal.hpp"
#include "KTiffDecode.hpp"

#include <algorithm>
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

// ---- predictors -------------------------------------------------------------------

template <typename T>
void AccumulateValues(uint8_t *row, uint64_t samples, uint64_t width) {
    const uint64_t count = samples * width;
    for (uint64_t i = samples; i < count; ++i) {
        T current, before;
        std::memcpy(&current, row + i * sizeof(T), sizeof(T));
        std::memcpy(&before, row + (i - samples) * sizeof(T), sizeof(T));
        current = static_cast<T>(current + before);
        std::memcpy(row + i * sizeof(T), &current, sizeof(T));
    }
}

template <typename T>
void AccumulateRows(uint8_t *rows, uint64_t rowSize, uint64_t rowCount, uint64_t samples, uint64_t width) {
    for (uint64_t r = 0; r < rowCount; ++r) AccumulateValues<T>(rows + r * rowSize, samples, width);
}

}  // namespace

namespace Vantor::Internal {

KTiffLzwStream::KTiffLzwStream(const uint8_t *input, uint64_t inputLength) {
    for (uint32_t i = 0; i < 256; ++i) {
        const uint8_t byte = static_cast<uint8_t>(i);
        dictionary_[i] = {0, static_cast<uint16_t>(kNone), 1, byte, byte, 1};
    }
    Reset(input, inputLength);
}

void KTiffLzwStream::Reset(const uint8_t *input, uint64_t inputLength) {
    input_ = input;
    inputLength_ = inputLength;
    inputPosition_ = 0;
    bits_ = 0;
    bitCount_ = 0;
    width_ = 9;
    next_ = kFirstFree;
    previous_ = kNone;
    ended_ = false;
    // libtiff's test for codes of the old style: a clear code (256) packed
    // least significant bit first begins 0x00 and a byte with its low bit
    // set; packed most significant bit first it begins 0x80.
    oldStyle_ = inputLength >= 2 && input[0] == 0 && (input[1] & 1) != 0;
    pendingStart_ = pendingEnd_ = 0;
    written_ = 0;
    previousAt_ = 0;
}

uint64_t KTiffLzwStream::Decode(uint8_t *output, uint64_t length) {
    uint64_t position = 0;
    if (pendingStart_ < pendingEnd_) {
        position = std::min<uint64_t>(pendingEnd_ - pendingStart_, length);
        std::memcpy(output, pending_ + pendingStart_, static_cast<size_t>(position));
        pendingStart_ += static_cast<uint32_t>(position);
    }
    if (ended_) return position;
    return oldStyle_ ? DecodeCodes<true>(output, length, position) : DecodeCodes<false>(output, length, position);
}

template <bool OldStyle>
uint64_t KTiffLzwStream::DecodeCodes(uint8_t *output, uint64_t length, uint64_t position) {
    // The state in locals: the output's bytes may alias none of it then.
    const uint8_t *const input = input_;
    const uint64_t inputLength = inputLength_;
    uint64_t inputPosition = inputPosition_;
    uint64_t bits = bits_;
    uint32_t bitCount = bitCount_, width = width_, next = next_, previous = previous_;
    Entry *const dictionary = dictionary_;
    // Where output[0] lies in the whole decoded chunk: a string written at or
    // after it is copied from there, an older one built along its prefixes.
    const uint64_t base = written_;
    bool ended = false;
    while (position < length) {
        // The next code, most significant bit first (least significant first
        // in the old style), from a buffer of up to 64 bits refilled with
        // whole bytes.
        if (OldStyle && bitCount < width) {
            if (inputLength - inputPosition >= 8) {
                uint64_t word;
                std::memcpy(&word, input + inputPosition, 8);
                if (kHostIsBigEndian) word = __builtin_bswap64(word);
                const uint32_t take = (63 - bitCount) / 8;
                bits |= (word & ((uint64_t(1) << (take * 8)) - 1)) << bitCount;
                bitCount += take * 8;
                inputPosition += take;
            } else {
                while (bitCount <= 56 && inputPosition < inputLength) {
                    bits |= uint64_t(input[inputPosition++]) << bitCount;
                    bitCount += 8;
                }
                if (bitCount < width) {
                    ended = true;
                    break;
                }
            }
        } else if (!OldStyle && bitCount < width) {
            if (inputLength - inputPosition >= 8) {
                uint64_t word;
                std::memcpy(&word, input + inputPosition, 8);
                if (!kHostIsBigEndian) word = __builtin_bswap64(word);
                const uint32_t take = (63 - bitCount) / 8;
                bits = (bits << (take * 8)) | (word >> (64 - take * 8));
                bitCount += take * 8;
                inputPosition += take;
            } else {
                while (bitCount <= 56 && inputPosition < inputLength) {
                    bits = (bits << 8) | input[inputPosition++];
                    bitCount += 8;
                }
                if (bitCount < width) {
                    ended = true;
                    break;
                }
            }
        }
        bitCount -= width;
        uint32_t code;
        if (OldStyle) {
            code = static_cast<uint32_t>(bits) & ((1u << width) - 1);
            bits >>= width;
        } else {
            code = static_cast<uint32_t>(bits >> bitCount) & ((1u << width) - 1);
        }
        if (code == kEndCode) {
            ended = true;
            break;
        }
        if (code == kClearCode) {
            width = 9;
            next = kFirstFree;
            previous = kNone;
            continue;
        }
        // A code beyond the table, or the next free one with no string
        // before it to extend, ends the data.
        if (code > next || (code == next && previous == kNone)) {
            ended = true;
            break;
        }
        if (previous != kNone && next < kDictionarySize) {
            // The previous string and the first byte of this one: written
            // together where the previous string was.
            const Entry &before = dictionary[previous];
            const uint8_t last = code == next ? before.First : dictionary[code].First;
            dictionary[next] = {previousAt_, static_cast<uint16_t>(previous),
                                static_cast<uint16_t>(before.Length + 1), last, before.First,
                                static_cast<uint8_t>(before.Repeated && last == before.First)};
            if (OldStyle) {
                if (++next == (1u << width) && width < 12) ++width;  // the table is full
            } else {
                if (next == (1u << width) - 2 && width < 12) ++width;  // the early change
                ++next;
            }
        }
        previous = code;
        const Entry &entry = dictionary[code];
        const uint32_t stringLength = entry.Length;
        previousAt_ = base + position;
        uint8_t *target = output + position;
        const bool fits = stringLength <= length - position;
        if (!fits) target = pending_;  // the part that fits now, the rest at the start of the next piece
        if (stringLength == 1) {
            *target = entry.Last;
        } else if (entry.Repeated && stringLength > 16) {
            std::memset(target, entry.Last, stringLength);  // a run: nothing to read
        } else if (entry.At >= base) {
            // All but the last byte from where the string was written (its
            // last byte may be the first of this one), then the last.
            const uint8_t *source = output + (entry.At - base);
            if (stringLength <= 16 && fits && length - position >= 16) {
                uint8_t block[16];
                std::memcpy(block, source, 16);
                std::memcpy(target, block, 16);
            } else {
                std::memcpy(target, source, stringLength - 1);
            }
            target[stringLength - 1] = entry.Last;
        } else {
            // Backwards from the last byte, along the prefixes.
            uint8_t *at = target + stringLength;
            *--at = entry.Last;
            for (uint32_t link = entry.Prefix; at != target; link = dictionary[link].Prefix)
                *--at = dictionary[link].Last;
        }
        if (fits) {
            position += stringLength;
        } else {
            pendingStart_ = static_cast<uint32_t>(length - position);
            pendingEnd_ = stringLength;
            std::memcpy(output + position, pending_, pendingStart_);
            position = length;
        }
    }
    written_ = base + position;
    inputPosition_ = inputPosition;
    bits_ = bits;
    bitCount_ = bitCount;
    width_ = width;
    next_ = next;
    previous_ = previous;
    ended_ = ended;
    return position;
}

uint64_t KTiffPackBitsStream::Decode(uint8_t *output, uint64_t length) {
    uint64_t position = 0;
    for (;;) {
        if (runLeft_) {
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(runLeft_, length - position));
            std::memset(output + position, runByte_, n);
            position += n;
            runLeft_ -= n;
        }
        if (literalLeft_) {
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(literalLeft_, length - position));
            std::memcpy(output + position, input_ + inputPosition_, n);
            position += n;
            inputPosition_ += n;
            literalLeft_ -= n;
        }
        if (position == length || ended_) return position;
        if (inputPosition_ >= inputLength_) {
            ended_ = true;
            return position;
        }
        const int header = static_cast<int8_t>(input_[inputPosition_++]);
        if (header == -128) continue;
        if (header < 0) {
            if (inputPosition_ >= inputLength_) {
                ended_ = true;
                return position;
            }
            runByte_ = input_[inputPosition_++];
            runLeft_ = static_cast<uint32_t>(1 - header);
        } else {
            const uint32_t literal = static_cast<uint32_t>(header) + 1;
            if (literal > inputLength_ - inputPosition_) {
                ended_ = true;
                return position;
            }
            literalLeft_ = literal;
        }
    }
}

namespace {

// Reverses the bytes of each whole value of type T in [values, + byteCount).
template <typename T, T (*Swap)(T)>
void SwapEach(uint8_t *values, uint64_t byteCount) {
    for (uint64_t i = 0; i + sizeof(T) <= byteCount; i += sizeof(T)) {
        T v;
        std::memcpy(&v, values + i, sizeof(T));
        v = Swap(v);
        std::memcpy(values + i, &v, sizeof(T));
    }
}

uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }
uint64_t Swap64(uint64_t v) { return __builtin_bswap64(v); }

}  // namespace

void KTiffSwapValues(uint8_t *values, uint64_t byteCount, uint32_t bitsPerSample) {
    switch (bitsPerSample) {
        case 16:
            for (uint64_t i = 0; i + 2 <= byteCount; i += 2) std::swap(values[i], values[i + 1]);
            break;
        case 32: SwapEach<uint32_t, Swap32>(values, byteCount); break;
        case 64: SwapEach<uint64_t, Swap64>(values, byteCount); break;
        default: break;
    }
}

bool KTiffUndoHorizontalRows(uint8_t *rows, uint64_t rowSize, uint64_t rowCount, uint64_t samples,
                             uint32_t bitsPerSample, uint64_t width) {
    switch (bitsPerSample) {
        case 8: AccumulateRows<uint8_t>(rows, rowSize, rowCount, samples, width); return true;
        case 16: AccumulateRows<uint16_t>(rows, rowSize, rowCount, samples, width); return true;
        case 32: AccumulateRows<uint32_t>(rows, rowSize, rowCount, samples, width); return true;
        case 64: AccumulateRows<uint64_t>(rows, rowSize, rowCount, samples, width); return true;
        default: return false;
    }
}

}  // namespace Vantor::Internal

extern "C" {

KResult KTiffPackBitsDecode(const void *pInput, KSizeType inputLength, void *pOutput, KSizeType outputLength) {
    KErrorClear();
    if ((!pInput && inputLength) || (!pOutput && outputLength)) return 0;
    KTiffPackBitsStream stream(static_cast<const uint8_t *>(pInput), inputLength);
    stream.Decode(static_cast<uint8_t *>(pOutput), outputLength);
    return 0;
}

KResult KTiffLzwDecode(const void *pInput, KSizeType inputLength, void *pOutput, KSizeType outputLength) {
    KErrorClear();
    if ((!pInput && inputLength) || (!pOutput && outputLength) || outputLength == 0) return 0;
    KTiffLzwStream stream(static_cast<const uint8_t *>(pInput), inputLength);
    stream.Decode(static_cast<uint8_t *>(pOutput), outputLength);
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
    if (b > 8 && (byteOrder == kboBigEndian) != kHostIsBigEndian) KTiffSwapValues(row, s * w * (b / 8), b);
    if (predictor == 2 && !KTiffUndoHorizontalRows(row, 0, 1, s, b, w)) return KSetError(KE_NotSupported);
    return 0;
}

}  // extern "C"

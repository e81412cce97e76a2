// The TIFF decompressors as the reader drives them: one chunk's coded bytes
// decoded into the caller's blocks a piece at a time, so that a chunk of any
// size is decoded through a bounded block, or straight into the image. The
// pieces join exactly: a run or string that a piece cuts continues at the
// start of the next one, and the last piece keeps the part of it that fits.
#ifndef K_IMAGES_TIFF_DECODE_HPP
#define K_IMAGES_TIFF_DECODE_HPP

#include <cstdint>

namespace Vantor::Internal {

// LZW as TIFF codes it: codes most significant bit first, the code width
// growing one code early. Data that starts with a clear code packed least
// significant bit first (the bytes 0x00 and an odd one), as written before
// TIFF 6, is read so: codes least significant bit first, the width growing
// when the table is full, as libtiff reads it.
class KTiffLzwStream {
public:
    KTiffLzwStream(const uint8_t *input, uint64_t inputLength);
    // Starts over on other coded data.
    void Reset(const uint8_t *input, uint64_t inputLength);
    // Writes the next bytes of the chunk to output[0, length); returns how
    // many it wrote: fewer only when the coded data ended or went wrong.
    uint64_t Decode(uint8_t *output, uint64_t length);

private:
    template <bool OldStyle>
    uint64_t DecodeCodes(uint8_t *output, uint64_t length, uint64_t position);

    struct Entry {
        uint64_t At;  // where the string was written, counted over the chunk's output
        uint16_t Prefix;
        uint16_t Length;
        uint8_t Last;
        uint8_t First;
        uint8_t Repeated;  // every byte of the string is First
    };

    const uint8_t *input_;
    uint64_t inputLength_;
    uint64_t inputPosition_;
    uint64_t bits_;  // bits not yet taken, in the low end
    uint32_t bitCount_;
    uint32_t width_;
    uint32_t next_;
    uint32_t previous_;
    bool ended_;
    bool oldStyle_;
    uint32_t pendingStart_, pendingEnd_;  // the rest of a string a piece cut
    uint64_t written_;                    // bytes of the chunk written before this piece
    uint64_t previousAt_;                 // where the previous code's string was written
    uint8_t pending_[4096];
    Entry dictionary_[4096];
};

// PackBits: runs and literals of up to 128 bytes.
class KTiffPackBitsStream {
public:
    KTiffPackBitsStream(const uint8_t *input, uint64_t inputLength) : input_(input), inputLength_(inputLength) {}
    uint64_t Decode(uint8_t *output, uint64_t length);

private:
    const uint8_t *input_;
    uint64_t inputLength_;
    uint64_t inputPosition_ = 0;
    uint32_t runLeft_ = 0, literalLeft_ = 0;
    uint8_t runByte_ = 0;
    bool ended_ = false;
};

// Reverses the byte order of every value of `bitsPerSample` bits (16, 32
// or 64; others are left as they are) in `byteCount` bytes.
void KTiffSwapValues(uint8_t *values, uint64_t byteCount, uint32_t bitsPerSample);

// Undoes horizontal differencing on `rowCount` rows `rowSize` bytes apart,
// each of `width` pixels of `samples` values of 8 to 64 bits in this
// machine's order; false for other sizes.
bool KTiffUndoHorizontalRows(uint8_t *rows, uint64_t rowSize, uint64_t rowCount, uint64_t samples,
                             uint32_t bitsPerSample, uint64_t width);

}  // namespace Vantor::Internal

#endif

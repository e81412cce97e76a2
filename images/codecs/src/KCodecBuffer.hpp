// Big-endian byte readers and writers over memory buffers, shared by the
// lossless JPEG and WSQ coders.
//
// Reading works on a cursor (the next unread byte) and an end (one past the
// last readable byte): a read takes every byte it needs and advances the
// cursor, or fails and leaves the cursor where it was.
// Writing works on a buffer, its capacity and a length (bytes written so far,
// which is also where the next byte goes): a write appends every byte and
// advances the length, or fails and writes nothing.
//
// These functions never touch the error record; they return 0 or one of the
// codes below.
#ifndef K_CODECS_CODEC_BUFFER_HPP
#define K_CODECS_CODEC_BUFFER_HPP

#include <cstdint>

namespace Vantor::Internal {

enum : int {
    kBufferFull = -32,          // no room for one more byte
    kBufferTooSmall = -33,      // no room for a multi-byte write
    kBufferEndOfData = -39,     // no byte left to read
    kBufferShortData = -40,     // fewer bytes left than a multi-byte read needs
};

int BufferGetByte(uint8_t *value, const uint8_t **cursor, const uint8_t *end);
int BufferGetBytes(uint8_t *destination, int32_t n, const uint8_t **cursor, const uint8_t *end);
int BufferGetUInt16(uint16_t *value, const uint8_t **cursor, const uint8_t *end);
int BufferGetUInt32(uint32_t *value, const uint8_t **cursor, const uint8_t *end);

int BufferPutByte(uint8_t value, uint8_t *buffer, int32_t capacity, int32_t *length);
int BufferPutBytes(const uint8_t *source, int32_t n, uint8_t *buffer, int32_t capacity, int32_t *length);
int BufferPutUInt16(uint16_t value, uint8_t *buffer, int32_t capacity, int32_t *length);
int BufferPutUInt32(uint32_t value, uint8_t *buffer, int32_t capacity, int32_t *length);

}  // namespace Vantor::Internal

#endif

/*
 * Moves bytes, byte runs and 16- and 32-bit values in and out of bounded memory. Each check
 * precedes the first change to data or position, and the wider writers build their bytes locally
 * and append them through BufferPutBytes, so one check covers the whole value.
 */
#include "KCodecBuffer.hpp"

#include <cstring>

namespace Vantor::Internal {

namespace {

// Bytes left between cursor and end (0 for a cursor at or past the end).
inline int64_t Left(const uint8_t *cursor, const uint8_t *end) {
    return cursor < end ? static_cast<int64_t>(end - cursor) : 0;
}

// Room left in a buffer (0 for a length at or past the capacity).
inline int64_t Room(int32_t capacity, int32_t length) {
    // Widened before subtracting, so the difference cannot overflow 32 bits.
    return length < capacity ? static_cast<int64_t>(capacity) - length : 0;
}

}  // namespace

int BufferGetByte(uint8_t *value, const uint8_t **cursor, const uint8_t *end) {
    if (Left(*cursor, end) < 1) return kBufferEndOfData;
    *value = **cursor;
    ++*cursor;
    return 0;
}

int BufferGetBytes(uint8_t *destination, int32_t n, const uint8_t **cursor, const uint8_t *end) {
    // A negative n would pass the length test and move the cursor backwards, so it is refused
    // first; n = 0 succeeds even at the end.
    if (n < 0 || Left(*cursor, end) < n) return kBufferShortData;
    if (n > 0) std::memcpy(destination, *cursor, static_cast<size_t>(n));
    *cursor += n;
    return 0;
}

int BufferGetUInt16(uint16_t *value, const uint8_t **cursor, const uint8_t *end) {
    if (Left(*cursor, end) < 2) return kBufferShortData;
    // Assembled byte by byte, so neither alignment nor the machine's byte order matters: 0x12 0x34
    // gives 0x1234.
    const uint8_t *p = *cursor;
    *value = static_cast<uint16_t>((p[0] << 8) | p[1]);
    *cursor += 2;
    return 0;
}

int BufferGetUInt32(uint32_t *value, const uint8_t **cursor, const uint8_t *end) {
    if (Left(*cursor, end) < 4) return kBufferShortData;
    // Widened to unsigned before shifting, as a first byte of 0x80 or more would reach an int's
    // sign bit.
    const uint8_t *p = *cursor;
    *value = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
             (static_cast<uint32_t>(p[2]) << 8) | p[3];
    *cursor += 4;
    return 0;
}

int BufferPutByte(uint8_t value, uint8_t *buffer, int32_t capacity, int32_t *length) {
    // Room counts a negative length as extra space, which would put the byte before the buffer.
    if (*length < 0 || Room(capacity, *length) < 1) return kBufferFull;
    buffer[*length] = value;
    ++*length;
    return 0;
}

int BufferPutBytes(const uint8_t *source, int32_t n, uint8_t *buffer, int32_t capacity, int32_t *length) {
    if (n < 0 || *length < 0 || Room(capacity, *length) < n) return kBufferTooSmall;
    // memcpy needs valid pointers even for zero bytes, so an empty write skips it.
    if (n > 0) std::memcpy(buffer + *length, source, static_cast<size_t>(n));
    *length += n;
    return 0;
}

int BufferPutUInt16(uint16_t value, uint8_t *buffer, int32_t capacity, int32_t *length) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    // With one byte of room this gives kBufferTooSmall, not kBufferFull, and stores neither half.
    return BufferPutBytes(bytes, 2, buffer, capacity, length);
}

int BufferPutUInt32(uint32_t value, uint8_t *buffer, int32_t capacity, int32_t *length) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                              static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    return BufferPutBytes(bytes, 4, buffer, capacity, length);
}

}  // namespace Vantor::Internal

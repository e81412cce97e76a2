// Bounded little-endian cursors over byte buffers: the only way stored forms
// are read and written. Every read checks the bytes left first and fails
// (returns false, moving nothing) at the end; values are assembled byte by
// byte, so neither alignment nor host byte order matter.
#ifndef K_INTERNAL_BYTE_CURSOR_HPP
#define K_INTERNAL_BYTE_CURSOR_HPP
#ifndef K_LIBRARY_INTERNALS
#error "Core internal headers serve the libraries and their tests, not public users"
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Vantor::Internal {

// Two cursors walk a caller's buffer front to back: one decodes integers and byte runs, the other
// encodes them. Each holds a raw pointer, a size and a position. Neither owns the buffer, which
// must outlive the cursor. A successful call advances the position by exactly the bytes handled,
// so fields must be read in the order they were written. The reader also decodes big-endian
// values, while the writer emits little-endian ones.
class KByteReader {
public:
    KByteReader(const void *data, size_t size) : data_(static_cast<const uint8_t *>(data)), size_(size) {}

    size_t Position() const { return position_; }
    size_t Size() const { return size_; }
    size_t Remaining() const { return size_ - position_; }
    // Comparing with the bytes left, rather than testing position_ + count against size_, keeps a
    // huge count from wrapping around and passing.
    bool CanRead(size_t count) const { return count <= Remaining(); }

    // Moves to an absolute offset; false (and no move) past the end.
    bool Seek(size_t offset) {
        // An offset equal to size_ is accepted and leaves the cursor at the end with 0 bytes
        // remaining.
        if (offset > size_) return false;
        position_ = offset;
        return true;
    }
    bool Skip(size_t count) {
        if (!CanRead(count)) return false;
        position_ += count;
        return true;
    }

    bool ReadU8(uint8_t &value) {
        if (!CanRead(1)) return false;
        value = data_[position_++];
        return true;
    }
    bool ReadU16LE(uint16_t &value) {
        if (!CanRead(2)) return false;
        value = static_cast<uint16_t>(data_[position_] | (data_[position_ + 1] << 8));
        position_ += 2;
        return true;
    }
    bool ReadU32LE(uint32_t &value) {
        if (!CanRead(4)) return false;
        // Each byte is widened to unsigned before shifting, because a byte of 0x80 or more shifted
        // by 24 would overflow a signed int. Bytes 78 56 34 12 give 0x12345678.
        value = static_cast<uint32_t>(data_[position_]) | (static_cast<uint32_t>(data_[position_ + 1]) << 8) |
                (static_cast<uint32_t>(data_[position_ + 2]) << 16) |
                (static_cast<uint32_t>(data_[position_ + 3]) << 24);
        position_ += 4;
        return true;
    }
    bool ReadU16BE(uint16_t &value) {
        if (!CanRead(2)) return false;
        // The first byte is the high one: 12 34 gives 0x1234, where ReadU16LE gives 0x3412.
        value = static_cast<uint16_t>((data_[position_] << 8) | data_[position_ + 1]);
        position_ += 2;
        return true;
    }
    bool ReadU32BE(uint32_t &value) {
        if (!CanRead(4)) return false;
        value = (static_cast<uint32_t>(data_[position_]) << 24) | (static_cast<uint32_t>(data_[position_ + 1]) << 16) |
                (static_cast<uint32_t>(data_[position_ + 2]) << 8) | static_cast<uint32_t>(data_[position_ + 3]);
        position_ += 4;
        return true;
    }
    bool ReadI32LE(int32_t &value) {
        uint32_t bits = 0;
        if (!ReadU32LE(bits)) return false;
        // Reinterprets the bits as two's complement, so FF FF FF FF becomes -1.
        value = static_cast<int32_t>(bits);
        return true;
    }
    bool ReadBytes(void *destination, size_t count) {
        if (!CanRead(count)) return false;
        // memcpy must not get a null pointer even for 0 bytes, so an empty read skips it.
        if (count) std::memcpy(destination, data_ + position_, count);
        position_ += count;
        return true;
    }
    // Hands out a pointer to the next `count` bytes inside the buffer.
    bool Borrow(size_t count, const uint8_t *&pointer) {
        if (!CanRead(count)) return false;
        // Nothing is copied, so the pointer is valid only as long as the buffer. With count 0 at
        // the end it points one past the last byte and must not be dereferenced.
        pointer = data_ + position_;
        position_ += count;
        return true;
    }

private:
    const uint8_t *data_;
    size_t size_;
    // Never exceeds size_, which keeps the subtraction in Remaining() from wrapping.
    size_t position_ = 0;
};

class KByteWriter {
public:
    KByteWriter(void *data, size_t size) : data_(static_cast<uint8_t *>(data)), size_(size) {}

    size_t Position() const { return position_; }
    size_t Remaining() const { return size_ - position_; }

    bool WriteU8(uint8_t value) {
        if (Remaining() < 1) return false;
        data_[position_++] = value;
        return true;
    }
    bool WriteU16LE(uint16_t value) {
        if (Remaining() < 2) return false;
        data_[position_] = static_cast<uint8_t>(value);
        data_[position_ + 1] = static_cast<uint8_t>(value >> 8);
        position_ += 2;
        return true;
    }
    bool WriteU32LE(uint32_t value) {
        if (Remaining() < 4) return false;
        // Low byte first: 0x12345678 is stored as 78 56 34 12.
        for (int i = 0; i < 4; ++i) data_[position_ + i] = static_cast<uint8_t>(value >> (8 * i));
        position_ += 4;
        return true;
    }
    bool WriteBytes(const void *source, size_t count) {
        // All or nothing: a run that does not fit leaves buffer and position unchanged.
        if (Remaining() < count) return false;
        if (count) std::memcpy(data_ + position_, source, count);
        position_ += count;
        return true;
    }

private:
    uint8_t *data_;
    size_t size_;
    // With no way to seek, this is also the count of bytes written so far.
    size_t position_ = 0;
};

}  // namespace Vantor::Internal

#endif

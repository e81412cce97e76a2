// Small helpers for reading and writing samples of any width at any address.
#ifndef K_IMAGES_PIXEL_SAMPLES_HPP
#define K_IMAGES_PIXEL_SAMPLES_HPP

#include "KTypes.h"

#include <cstdint>
#include <cstring>

namespace Vantor::Images::Internal {

// Samples may sit at any byte address (palettes, caller buffers), so they are
// moved with memcpy, which compiles to plain loads and stores.
template <typename T>
inline T LoadSample(const void *p) {
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

template <typename T>
inline void StoreSample(void *p, T value) {
    std::memcpy(p, &value, sizeof(T));
}

// Adds a signed byte distance to an address without pointer arithmetic, so
// that a row pointer may step past the end of its buffer after the last row.
inline const void *OffsetAddress(const void *p, KInt64 bytes) {
    return reinterpret_cast<const void *>(reinterpret_cast<std::uintptr_t>(p) + static_cast<std::uintptr_t>(bytes));
}
inline void *OffsetAddress(void *p, KInt64 bytes) {
    return reinterpret_cast<void *>(reinterpret_cast<std::uintptr_t>(p) + static_cast<std::uintptr_t>(bytes));
}

// The field of pixel i in a row of packed b-bit values (b = 1, 2 or 4), the
// first pixel in the most significant bits of the first byte.
inline unsigned PackedField(const KUInt8 *row, KUInt32 i, unsigned bits) {
    const KUInt64 bit = static_cast<KUInt64>(i) * bits;
    const unsigned shift = 8u - bits - static_cast<unsigned>(bit & 7u);
    return (row[bit >> 3] >> shift) & ((1u << bits) - 1u);
}

// Packs `count` b-bit values given by value(i) into a row, most significant
// bits first. Each byte is stored whole once its last field is placed; a last
// byte that the row ends inside is stored with its unused low bits cleared.
// No byte after the row's last one is touched.
template <typename ValueOf>
inline void PackFields(KUInt8 *row, KUInt32 count, unsigned bits, ValueOf value) {
    const unsigned perByte = 8u / bits;
    const unsigned mask = (1u << bits) - 1u;
    KUInt32 i = 0;
    while (i < count) {
        unsigned byte = 0;
        unsigned shift = 8u;
        for (unsigned k = 0; k < perByte && i < count; ++k, ++i) {
            shift -= bits;
            byte |= (static_cast<unsigned>(value(i)) & mask) << shift;
        }
        *row++ = static_cast<KUInt8>(byte);
    }
}

}  // namespace Vantor::Images::Internal

#endif

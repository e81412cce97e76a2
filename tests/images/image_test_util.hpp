// Helpers shared by the image tests: an owning image handle, pixel blocks
// read through the generic getter, and raw sub-byte fields.
#ifndef K_TEST_IMAGE_TEST_UTIL_HPP
#define K_TEST_IMAGE_TEST_UTIL_HPP

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "KImages.h"
#include "KMemory.h"

namespace ktest {

// Owns one image handle.
struct Image {
    HKImage Handle = nullptr;
    Image() = default;
    explicit Image(HKImage handle) : Handle(handle) {}
    Image(const Image &) = delete;
    Image &operator=(const Image &) = delete;
    ~Image() { KObjectFree(Handle); }
    HKImage *Out() {
        KObjectFree(Handle);
        Handle = nullptr;
        return &Handle;
    }
    KImage *operator->() const { return reinterpret_cast<KImage *>(Handle); }
    KByte *Row(KUInt32 y, KUInt32 plane = 0) const {
        return static_cast<KByte *>((*this)->Planes[plane]) + size_t(y) * (*this)->Stride;
    }
};

inline size_t ValueBytes(KPixelFormat format) { return K_PIXEL_FORMAT_VALUE_SIZE(format); }

// The generic pixel value block of (x, y).
inline std::vector<KByte> PixelOf(HKImage image, KUInt32 x, KUInt32 y) {
    KPixelFormat format = 0;
    KImageGetPixelFormat(image, &format);
    std::vector<KByte> value(ValueBytes(format));
    EXPECT_EQ(0, KImageGetPixel(image, x, y, value.data()));
    return value;
}

// The b-bit field of pixel x, most significant first (the stored layout).
inline unsigned FieldOf(const KByte *row, uint64_t x, unsigned b) {
    return (row[x * b / 8] >> (8 - b - (x * b) % 8)) & ((1u << b) - 1);
}

// Fills every plane of an image with random bytes.
inline void FillRandom(const Image &image, std::mt19937 &random) {
    const KUInt32 planes = K_PIXEL_FORMAT_PLANE_COUNT(image->PixelFormat);
    for (KUInt32 p = 0; p < planes; ++p)
        for (KUInt32 y = 0; y < image->Height; ++y)
            for (KUInt32 i = 0; i < image->Stride; ++i) image.Row(y, p)[i] = static_cast<KByte>(random());
}

}  // namespace ktest

#endif

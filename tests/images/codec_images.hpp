// Synthetic images of the codec tests and the sample checksum of their
// expectations. Kept free of the test framework: scripts/codec-test-data/
// export.cpp builds the same images when the committed expectations are made,
// and scripts/make-codec-expectations.sh computes the same checksum in Python.
#ifndef K_TEST_CODEC_IMAGES_HPP
#define K_TEST_CODEC_IMAGES_HPP

#include <cstdint>
#include <vector>

#include "KImages.h"

namespace ktest {

// Sample c (0 gray or red, 1 green, 2 blue) of pixel (x, y): smooth ramps
// with a little texture, so that lossless coding stays below the raw size.
inline uint8_t SyntheticSample(uint32_t x, uint32_t y, uint32_t c) {
    switch (c) {
    case 0: return static_cast<uint8_t>((x * 2 + y * 3 + (x * y) % 13) & 0xFF);
    case 1: return static_cast<uint8_t>((200 + x - y * 2 + (x ^ y) % 7) & 0xFF);
    default: return static_cast<uint8_t>((x * y / 16 + 3 * ((x + y) % 5)) & 0xFF);
    }
}

// A new 8-bit grayscale (channels 1) or 24-bit RGB (channels 3) image of the
// synthetic samples, or null when creation fails.
inline HKImage MakeSyntheticImage(uint32_t width, uint32_t height, uint32_t channels, float horzResolution = 0,
                                  float vertResolution = 0) {
    HKImage image = nullptr;
    const KPixelFormat format = channels == 3 ? K_PIXEL_FORMAT_RGB : K_PIXEL_FORMAT_GRAYSCALE;
    if (KImageCreate(format, width, height, 0, horzResolution, vertResolution, &image) < 0) return nullptr;
    const KImage *fields = reinterpret_cast<const KImage *>(image);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t *row = static_cast<uint8_t *>(fields->Planes[0]) + size_t(y) * fields->Stride;
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t c = 0; c < channels; ++c) row[x * channels + c] = SyntheticSample(x, y, c);
    }
    return image;
}

// FNV-1a, 64 bits.
inline uint64_t Fnv1a64(const uint8_t *data, size_t size, uint64_t hash = 0xCBF29CE484222325ull) {
    for (size_t i = 0; i < size; ++i) {
        hash ^= data[i];
        hash *= 0x100000001B3ull;
    }
    return hash;
}

// The rows of an interleaved image without their padding: (width * bits per
// pixel + 7) / 8 bytes each, the bits after the last pixel of a row cleared.
inline std::vector<uint8_t> PackedRows(HKImage handle) {
    const KImage *image = reinterpret_cast<const KImage *>(handle);
    const size_t rowBits = size_t(image->Width) * KPixelFormatGetBitsPerPixel(image->PixelFormat);
    const size_t rowBytes = (rowBits + 7) / 8;
    const uint8_t lastMask = static_cast<uint8_t>(0xFF00 >> (rowBits % 8 ? rowBits % 8 : 8));
    std::vector<uint8_t> packed;
    packed.reserve(rowBytes * image->Height);
    for (uint32_t y = 0; y < image->Height; ++y) {
        const uint8_t *row = static_cast<const uint8_t *>(image->Planes[0]) + size_t(y) * image->Stride;
        packed.insert(packed.end(), row, row + rowBytes);
        packed.back() &= lastMask;
    }
    return packed;
}

// The checksum of an image's samples: FNV-1a 64 over its packed rows.
inline uint64_t SampleChecksum(HKImage handle) {
    const std::vector<uint8_t> packed = PackedRows(handle);
    return Fnv1a64(packed.data(), packed.size());
}

}  // namespace ktest

#endif

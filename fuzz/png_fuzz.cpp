// Fuzz target: the PNG reader over arbitrary bytes, header and pixels. Each
// input is read as it is and once more with every chunk's CRC made right, so
// that mutations get past the CRC checks to the chunk and image decoding.
// Declared sizes are left to the reader's own limits.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "KPng.h"
#include "fuzz_image.hpp"

namespace {

uint32_t Crc32(const uint8_t *data, size_t size) {
    static const std::vector<uint32_t> table = [] {
        std::vector<uint32_t> entries(256);
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entries[n] = c;
        }
        return entries;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// The bytes with the CRC of every whole chunk after the signature rewritten.
std::vector<uint8_t> WithRightCrcs(const uint8_t *data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    size_t at = 8;
    while (at + 12 <= bytes.size()) {
        const uint64_t length = uint64_t(bytes[at]) << 24 | uint64_t(bytes[at + 1]) << 16 |
                                uint64_t(bytes[at + 2]) << 8 | bytes[at + 3];
        if (length > bytes.size() - at - 12) break;
        const uint32_t crc = Crc32(bytes.data() + at + 4, size_t(length) + 4);
        const size_t crcAt = at + 8 + size_t(length);
        for (int i = 0; i < 4; ++i) bytes[crcAt + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
        at = crcAt + 4;
    }
    return bytes;
}

void Read(const uint8_t *data, size_t size) {
    KPngImageInfo info{};
    if (KPngReadInfoFromMemory(data, static_cast<KSizeType>(size), 0, &info) < 0) return;
    HKImage image = nullptr;
    if (KPngLoadImageFromMemory(data, static_cast<KSizeType>(size), &image) >= 0) {
        kfuzz::TouchImage(image);
        KObjectFree(image);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kfuzz::EnsureStarted();
    Read(data, size);
    const std::vector<uint8_t> fixed = WithRightCrcs(data, size);
    Read(fixed.data(), fixed.size());
    return 0;
}

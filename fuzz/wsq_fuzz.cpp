// Fuzz target: the WSQ reader over arbitrary bytes: marker segments, tables,
// the NIST comment, Huffman-coded blocks, dequantisation and reconstruction.
#include <cstddef>
#include <cstdint>

#include "KWsq.h"
#include "fuzz_image.hpp"

namespace {

// The frame size the stream declares, found by walking the segments before
// the frame header; 0 when there is none.
uint64_t DeclaredPixels(const uint8_t *data, size_t size) {
    size_t at = 2;
    while (at + 4 <= size) {
        const unsigned marker = unsigned(data[at]) << 8 | data[at + 1];
        if (marker == 0xFFA2) {
            if (at + 10 > size) return 0;
            const uint64_t height = uint64_t(data[at + 6]) << 8 | data[at + 7];
            const uint64_t width = uint64_t(data[at + 8]) << 8 | data[at + 9];
            return width * height;
        }
        if (marker < 0xFFA0 || marker > 0xFFA8) return 0;
        at += 2 + (size_t(data[at + 2]) << 8 | data[at + 3]);
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kfuzz::EnsureStarted();
    // Declared sizes are capped by the reader; large ones only make the fuzzer
    // slow (the seeds' frames were cut to about 200 x 200 for the same reason:
    // the surplus coded values are dropped).
    if (DeclaredPixels(data, size) > (uint64_t(1) << 17)) return 0;
    KWsqImageInfo info{};
    HKImage image = nullptr;
    if (KWsqLoadImageFromMemoryEx(data, static_cast<KSizeType>(size), 0, &info, &image) >= 0) {
        kfuzz::TouchImage(image);
        KObjectFree(image);
    }
    return 0;
}

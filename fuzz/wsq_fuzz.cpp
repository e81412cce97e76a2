// Fuzz target: the WSQ reader over arbitrary bytes: marker segments, tables,
// the NIST comment, the header-only description, Huffman-coded blocks,
// dequantisation and reconstruction. The reader's own limits (frame size,
// pixels per coded byte) are what bound each input's cost.
#include <cstddef>
#include <cstdint>

#include "KWsq.h"
#include "fuzz_image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kfuzz::EnsureStarted();
    KWsqImageInfo info{};
    KWsqReadInfoFromMemory(data, static_cast<KSizeType>(size), 0, &info);
    HKImage image = nullptr;
    if (KWsqLoadImageFromMemoryEx(data, static_cast<KSizeType>(size), 0, &info, &image) >= 0) {
        kfuzz::TouchImage(image);
        KObjectFree(image);
    }
    return 0;
}

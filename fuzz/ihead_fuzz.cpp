// Fuzz target: the NIST IHead reader over arbitrary bytes, header, raw
// pixels and code-6 compressed pixels. Each input is also decoded as a bare
// code-6 block of 16 x 16 pixels, so that mutations reach the Huffman table
// and the bit reader without a header around them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "KIHead.h"
#include "fuzz_image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kfuzz::EnsureStarted();
    KIHeadImageInfo info{};
    if (KIHeadReadInfoFromMemory(data, static_cast<KSizeType>(size), 0, &info) >= 0) {
        KIHeadFreeHeader(&info);
        HKImage image = nullptr;
        if (KIHeadLoadImageFromMemoryEx(data, static_cast<KSizeType>(size), 0, &info, &image) >= 0) {
            kfuzz::TouchImage(image);
            KObjectFree(image);
        }
        KIHeadFreeHeader(&info);
    }
    // An exact-size copy, so that a read past the block shows up.
    std::vector<uint8_t> block(data, data + size);
    std::vector<uint8_t> pixels(16 * 16);
    KIHeadDecompress(block.empty() ? pixels.data() : block.data(), static_cast<KSizeType>(block.size()), 16, 16, 8,
                     pixels.data());
    return 0;
}

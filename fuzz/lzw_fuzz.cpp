// Fuzz target: the LZW decoder. The first two bytes choose the output size;
// the output block is exactly that size, so any write past it is caught.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "KTiff.h"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kfuzz::EnsureStarted();
    if (size < 2) return 0;
    const size_t outputSize = (size_t(data[0]) << 8 | data[1]) * 4;
    std::vector<uint8_t> output(outputSize);
    KTiffLzwDecode(data + 2, static_cast<KSizeType>(size - 2), output.data(), static_cast<KSizeType>(outputSize));
    return 0;
}

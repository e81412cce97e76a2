// Fuzz target: the PackBits decoder, with an output block of the size the
// first byte chooses.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "KTiff.h"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kfuzz::EnsureStarted();
    if (size < 1) return 0;
    const size_t outputSize = size_t(data[0]) * 3;
    std::vector<uint8_t> output(outputSize);
    KTiffPackBitsDecode(data + 1, static_cast<KSizeType>(size - 1), output.data(),
                        static_cast<KSizeType>(outputSize));
    return 0;
}

// Fuzz target: the version-3 finger record reader. The input follows a
// version-3 signature (its first byte gives the minor), so every mutation
// reaches that reader; what reads is saved and read back.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "frecord_fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    std::vector<uint8_t> bytes = {'K', 'F', 'R', static_cast<uint8_t>(0x30 | (data[0] & 0x0F))};
    bytes.insert(bytes.end(), data + 1, data + size);
    kfuzz::FuzzRecord(bytes);
    return 0;
}

// Fuzz target: the legacy finger record reader (no signature). The first
// byte's high nibble is cleared so that most inputs pass the header check;
// what reads is saved in every form and read back.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "frecord_fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    if (!bytes.empty()) bytes[0] &= 0x0F;
    kfuzz::FuzzRecord(bytes);
    return 0;
}

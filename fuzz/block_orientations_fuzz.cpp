// Fuzz target: the block-orientation decoder. The first two bytes give the
// grid's size; the grid and the code are exact-size blocks, so a write or
// read past either shows up. A decoded grid must encode within its bound
// and decode back unchanged.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "KFRecord.h"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kfuzz::EnsureStarted();
    if (size < 2) return 0;
    const KInt32 width = (data[0] & 0x7F) + 1, height = (data[1] & 0x7F) + 1;
    std::vector<uint8_t> code(data + 2, data + size);
    std::vector<uint8_t> grid(static_cast<size_t>(width * height));
    size_t used = 0;
    if (KFRecordDecodeBlockOrientations(code.data(), code.size(), width, height, grid.data(), &used) < 0) return 0;
    size_t measured = 0;
    if (KFRecordDecodeBlockOrientations(code.data(), code.size(), width, height, nullptr, &measured) < 0 ||
        measured != used)
        __builtin_trap();
    std::vector<uint8_t> again(grid.size() + 2);
    KUInt16 length = 0;
    if (KFRecordEncodeBlockOrientations(width, height, grid.data(), again.data(), &length) < 0 ||
        length > again.size())
        __builtin_trap();
    // Unusable directions come back as one value.
    for (uint8_t &cell : grid)
        if (cell >= 120 && cell != 255) cell = 127;
    std::vector<uint8_t> tail(again.begin() + 2, again.begin() + length), back(grid.size());
    if (KFRecordDecodeBlockOrientations(tail.data(), tail.size(), width, height, back.data(), &used) < 0 ||
        used != tail.size() || back != grid)
        __builtin_trap();
    return 0;
}

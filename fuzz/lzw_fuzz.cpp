// Fuzz target: the LZW decoder. The first two bytes choose the output size;
// the output block is exactly that size, so any write past it is caught.
// The same data decoded again in pieces (of sizes the input's length
// chooses) must give the same bytes: a string a piece cuts goes on in the
// next.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "KTiff.h"
#include "KTiffDecode.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kfuzz::EnsureStarted();
    if (size < 2) return 0;
    const size_t outputSize = (size_t(data[0]) << 8 | data[1]) * 4;
    const uint32_t pieceStep = size % 37 + 1;
    std::vector<uint8_t> output(outputSize);
    KTiffLzwDecode(data + 2, static_cast<KSizeType>(size - 2), output.data(), static_cast<KSizeType>(outputSize));
    // In pieces of 1 to 37 bytes and more, each into a block of its own size.
    Vantor::Internal::KTiffLzwStream stream(data + 2, size - 2);
    std::vector<uint8_t> pieces;
    for (size_t done = 0, k = 0; done < outputSize; ++k) {
        const size_t piece = std::min<size_t>(outputSize - done, pieceStep * (k % 5 + 1));
        std::vector<uint8_t> block(piece);
        const uint64_t written = stream.Decode(block.data(), piece);
        pieces.insert(pieces.end(), block.begin(), block.begin() + written);
        done += piece;
        if (written < piece) break;
    }
    if (pieces.size() > output.size() || !std::equal(pieces.begin(), pieces.end(), output.begin())) std::abort();
    return 0;
}

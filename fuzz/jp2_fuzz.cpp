// Fuzz target: the JPEG 2000 reader over arbitrary bytes: the JP2 box layer
// (signature, file type, header boxes with palette, mapping, channel
// definition and resolution), the codestream's size segment and OpenJPEG's
// codestream decoder behind it. The reader's own limits (tiles, samples,
// code-blocks, packets) are what bound each input's cost.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "KJpeg2000.h"
#include "fuzz_image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kfuzz::EnsureStarted();
    // An exact-size copy, so that a read past the data shows up.
    const std::vector<uint8_t> bytes(data, data + size);
    KJpeg2000ImageInfo info{};
    if (KJpeg2000ReadInfoFromMemory(bytes.data(), static_cast<KSizeType>(bytes.size()), 0, &info) < 0) return 0;
    // A blank image codes in a few hundred bytes whatever its size, and one of
    // 16384 x 16384 costs 1.3 GB as a genuine file does: beyond 4096 x 4096
    // pixels the limits test and scripts/limit-files-cost.sh measure the
    // loads, which here would only trip the fuzzer's memory limits.
    if (uint64_t(info.Width) * info.Height > (uint64_t(1) << 24)) return 0;
    HKImage image = nullptr;
    if (KJpeg2000LoadImageFromMemory(bytes.data(), static_cast<KSizeType>(bytes.size()), &image) >= 0) {
        kfuzz::TouchImage(image);
        KObjectFree(image);
    }
    return 0;
}

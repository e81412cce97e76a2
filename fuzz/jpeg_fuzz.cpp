// Fuzz target: the JPEG reader (baseline, progressive, lossless) over
// arbitrary bytes, header and pixels. Declared sizes are left to the
// reader's own limits, except that an arithmetic-coded frame above 16 M
// pixels is only read for its header: the reader loads such frames up to its
// pixel limit from a few bytes (a genuine blank one is that small), so every
// one would pass the fuzzer's allocation limit; the limit files measure them.
#include <cstddef>
#include <cstdint>

#include "KJpeg.h"
#include "fuzz_image.hpp"

namespace {

// Whether the first frame marker found is of an arithmetic-coded process.
bool ArithmeticFrame(const uint8_t *data, size_t size) {
    for (size_t i = 0; i + 1 < size; ++i) {
        const uint8_t marker = data[i + 1];
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (data[i] == 0xFF && frame) return marker >= 0xC9;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kfuzz::EnsureStarted();
    KJpegImageInfo info{};
    if (KJpegReadInfoFromMemory(data, static_cast<KSizeType>(size), 0, &info) < 0) return 0;
    if (uint64_t(info.Width) * info.Height > (uint64_t(1) << 24) && ArithmeticFrame(data, size)) return 0;
    HKImage image = nullptr;
    if (KJpegLoadImageFromMemory(data, static_cast<KSizeType>(size), &image) >= 0) {
        kfuzz::TouchImage(image);
        KObjectFree(image);
    }
    return 0;
}

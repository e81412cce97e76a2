// Fuzz target: the JPEG reader (baseline, progressive, lossless) over
// arbitrary bytes, header and pixels.
#include <cstddef>
#include <cstdint>

#include "KJpeg.h"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kfuzz::EnsureStarted();
    KJpegImageInfo info{};
    if (KJpegReadInfoFromMemory(data, static_cast<KSizeType>(size), 0, &info) < 0) return 0;
    // A truncated stream decodes to its declared end, so very large declared
    // sizes only make the fuzzer slow.
    if (uint64_t(info.Width) * info.Height > (uint64_t(1) << 22)) return 0;
    HKImage image = nullptr;
    if (KJpegLoadImageFromMemory(data, static_cast<KSizeType>(size), &image) >= 0) {
        kfuzz::TouchImage(image);
        KObjectFree(image);
    }
    return 0;
}

// Fuzz target: the JPEG reader (baseline, progressive, lossless) over
// arbitrary bytes, header and pixels. Declared sizes are left to the
// reader's own limits.
#include <cstddef>
#include <cstdint>

#include "KJpeg.h"
#include "fuzz_image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kfuzz::EnsureStarted();
    KJpegImageInfo info{};
    if (KJpegReadInfoFromMemory(data, static_cast<KSizeType>(size), 0, &info) < 0) return 0;
    HKImage image = nullptr;
    if (KJpegLoadImageFromMemory(data, static_cast<KSizeType>(size), &image) >= 0) {
        kfuzz::TouchImage(image);
        KObjectFree(image);
    }
    return 0;
}

// Fuzz target: the BMP reader over arbitrary bytes, information and pixels.
#include <cstddef>
#include <cstdint>

#include "KBmp.h"
#include "fuzz_image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kfuzz::EnsureStarted();
    KBmpInfo info{};
    if (KBmpReadInfoFromMemory(data, static_cast<KSizeType>(size), 0, &info) >= 0) KBmpFreeInfo(&info);
    HKImage image = nullptr;
    if (KBmpLoadImageFromMemoryEx(data, static_cast<KSizeType>(size), 0, &info, &image) >= 0) {
        KBmpFreeInfo(&info);
        kfuzz::TouchImage(image);
        KObjectFree(image);
    }
    return 0;
}

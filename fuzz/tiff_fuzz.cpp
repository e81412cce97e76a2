// Fuzz target: the TIFF reader over arbitrary bytes: every image of the chain
// with its description, then the first description alone.
#include <cstddef>
#include <cstdint>

#include "KTiff.h"
#include "fuzz_image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kfuzz::EnsureStarted();
    HKImageFormat format = nullptr;
    KImageFormatGetTiff(&format);
    HKImageFile file = nullptr;
    if (KImageFormatOpenFileFromMemory(format, data, static_cast<KSizeType>(size), &file) >= 0) {
        // A chain is followed until it ends or fails; the loop guard makes it
        // end, the cap only bounds the work per input.
        for (int i = 0; i < 64; ++i) {
            KTiffInfo info{};
            HKImage image = nullptr;
            const KUInt32 flags = (i & 1) ? (ktlfKeepOtherTags | ktlfAnyPhotometric) : 0;
            KResult r = KTiffImageFileReadImage(file, flags, &info, &image);
            KTiffFreeInfo(&info);
            if (r < 0 && r != KE_NotSupported && r != KE_Format && r != KE_Argument) break;
            if (r >= 0 && !image) break;
            kfuzz::TouchImage(image);
            KObjectFree(image);
        }
        KObjectFree(file);
    }
    KTiffInfo info{};
    if (KTiffReadInfoFromMemory(data, static_cast<KSizeType>(size), ktlfKeepOtherTags, &info) >= 0)
        KTiffFreeInfo(&info);
    return 0;
}

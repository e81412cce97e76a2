// Shared by the image fuzz targets: a walk over a decoded image's memory so
// that a wrong size shows up under the sanitizers.
#ifndef K_FUZZ_IMAGE_HPP
#define K_FUZZ_IMAGE_HPP

#include "KImage.h"
#include "fuzz_support.hpp"

namespace kfuzz {

// Reads every byte of every plane and the palette.
inline void TouchImage(HKImage handle) {
    if (!handle) return;
    const KImage *image = reinterpret_cast<const KImage *>(handle);
    volatile unsigned sum = 0;
    const int planes = K_PIXEL_FORMAT_PLANE_COUNT(image->PixelFormat);
    for (int p = 0; p < planes; ++p) {
        const KByte *plane = static_cast<const KByte *>(image->Planes[p]);
        for (size_t i = 0; i < size_t(image->Stride) * image->Height; ++i) sum = sum + plane[i];
    }
    if (image->Palette) {
        const KByte *palette = static_cast<const KByte *>(image->Palette);
        const size_t bytes = size_t(image->PaletteLength) * K_PIXEL_FORMAT_VALUE_SIZE(image->PixelFormat);
        for (size_t i = 0; i < bytes; ++i) sum = sum + palette[i];
    }
}

}  // namespace kfuzz

#endif

// Small helpers shared by the iris engine tests: 8-bit image objects over
// test-owned buffers, and float maps.
#ifndef KTEST_IRIS_TEST_UTIL_HPP
#define KTEST_IRIS_TEST_UTIL_HPP

#include <gtest/gtest.h>

#include "KImage.h"

#include <cstdint>
#include <vector>

namespace ktest {

// An 8-bit grayscale image object that owns its pixels, freed at scope end.
class GrayImage {
public:
    // A stride of 0 means rows without padding. The fill value also goes into any padding bytes.
    GrayImage(std::uint32_t width, std::uint32_t height, std::uint8_t fill = 0, std::uint32_t stride = 0)
        : width_(width), height_(height), stride_(stride ? stride : width) {
        pixels_.assign(std::size_t(stride_) * height_, fill);
        Wrap();
    }
    // Copies stride * height bytes, so the source must hold the padding of its last row too.
    GrayImage(const std::uint8_t *pixels, std::uint32_t width, std::uint32_t height, std::uint32_t stride)
        : width_(width), height_(height), stride_(stride), pixels_(pixels, pixels + std::size_t(stride) * height) {
        Wrap();
    }
    // Builds a second buffer with its own handle. A memberwise copy would share one handle, which
    // both destructors would free.
    GrayImage(const GrayImage &other) : GrayImage(other.pixels_.data(), other.width_, other.height_, other.stride_) {}
    GrayImage &operator=(const GrayImage &) = delete;
    // The handle is freed in the destructor body, before pixels_ is destroyed, so the image object
    // never outlives its buffer.
    ~GrayImage() { KObjectFree(handle_); }

    HKObject Handle() const { return handle_; }
    std::uint32_t Width() const { return width_; }
    std::uint32_t Height() const { return height_; }
    std::uint32_t Stride() const { return stride_; }
    // Widening y before the multiplication keeps large offsets from wrapping at 32 bits.
    std::uint8_t &At(std::uint32_t x, std::uint32_t y) { return pixels_[std::size_t(y) * stride_ + x]; }
    std::uint8_t At(std::uint32_t x, std::uint32_t y) const { return pixels_[std::size_t(y) * stride_ + x]; }
    const std::uint8_t *Data() const { return pixels_.data(); }
    std::uint8_t *Data() { return pixels_.data(); }
    // Walks pixels through At up to the width, so padding bytes are not counted.
    std::size_t Count(std::uint8_t value) const {
        std::size_t n = 0;
        for (std::uint32_t y = 0; y < height_; ++y)
            for (std::uint32_t x = 0; x < width_; ++x) n += At(x, y) == value;
        return n;
    }

private:
    // Must run after pixels_ has its final size: the image object works on this buffer, so a
    // reallocation would leave the handle pointing at freed memory.
    void Wrap() {
        const KResult result = KImageCreateFromData(K_PIXEL_FORMAT_GRAYSCALE, width_, height_, stride_, 0.0f, 0.0f,
                                                    pixels_.data(), KFalse, &handle_);
        EXPECT_EQ(result, 0) << "KImageCreateFromData";
    }

    std::uint32_t width_, height_, stride_;
    std::vector<std::uint8_t> pixels_;
    HKObject handle_ = nullptr;
};

// A float map of w x h, row stride w.
struct FloatMap {
    // Rows have no padding, so element (x, y) is at y * w + x.
    FloatMap(std::uint32_t width, std::uint32_t height, float fill = 0.0f)
        : w(width), h(height), v(std::size_t(width) * height, fill) {}
    float &At(std::uint32_t x, std::uint32_t y) { return v[std::size_t(y) * w + x]; }
    float At(std::uint32_t x, std::uint32_t y) const { return v[std::size_t(y) * w + x]; }
    float *Data() { return v.data(); }
    const float *Data() const { return v.data(); }

    std::uint32_t w, h;
    std::vector<float> v;
};

// The five maps of the gradient, sized for an image.
struct GradientMaps {
    // All five maps get the same size and start at 0, so one index addresses the same pixel in
    // each.
    GradientMaps(std::uint32_t w, std::uint32_t h)
        : smoothed(w, h), magnitude(w, h), direction(w, h), gx(w, h), rawAngle(w, h) {}
    FloatMap smoothed, magnitude, direction, gx, rawAngle;
};

}  // namespace ktest

#endif

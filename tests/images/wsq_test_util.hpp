// Helpers of the WSQ tests: the committed reference files (tests/data/wsq),
// gray PNG fixtures read into plain pixel arrays, and decoding to vectors.
#ifndef K_TEST_WSQ_TEST_UTIL_HPP
#define K_TEST_WSQ_TEST_UTIL_HPP

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "KMemory.h"
#include "KPng.h"
#include "KWsqCodec.hpp"

namespace ktest {

// The committed copies of the NIST WSQ reference set and of the ten-print
// card prints (tests/data/shared, origins in its SOURCES.md).
inline std::string WsqDataPath(const std::string &name) { return std::string(K_SHARED_DATA_DIR) + "/" + name; }

inline std::vector<uint8_t> WsqFileBytes(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

struct GrayPixels {
    int32_t Width = 0;
    int32_t Height = 0;
    std::vector<uint8_t> Pixels;
};

// An 8-bit gray PNG as rows without gaps.
inline GrayPixels LoadGrayPng(const std::string &path) {
    GrayPixels result;
    HKImage image = nullptr;
    EXPECT_EQ(0, KPngLoadImageFromFileA(path.c_str(), &image)) << path;
    if (!image) return result;
    KUInt32 width = 0, height = 0, stride = 0;
    void *pixels = nullptr;
    KImageGetWidth(image, &width);
    KImageGetHeight(image, &height);
    KImageGetStride(image, &stride);
    KImageGetPixels(image, &pixels);
    result.Width = static_cast<int32_t>(width);
    result.Height = static_cast<int32_t>(height);
    result.Pixels.resize(size_t(width) * height);
    for (KUInt32 y = 0; y < height; ++y) {
        const auto *row = static_cast<const uint8_t *>(pixels) + size_t(y) * stride;
        std::copy(row, row + width, result.Pixels.begin() + size_t(y) * width);
    }
    KObjectFree(image);
    return result;
}

struct Decoded {
    int Result = 0;
    int32_t Width = 0, Height = 0, Depth = 0, Ppi = 0, Lossy = 0;
    std::vector<uint8_t> Pixels;
};

inline Decoded DecodeWsq(const std::vector<uint8_t> &bytes) {
    Decoded d;
    uint8_t *pixels = nullptr;
    d.Result = Vantor::Internal::WsqDecodeMemory(&pixels, &d.Width, &d.Height, &d.Depth, &d.Ppi, &d.Lossy,
                                                 bytes.data(), static_cast<int32_t>(bytes.size()));
    if (d.Result == 0) {
        d.Pixels.assign(pixels, pixels + size_t(d.Width) * d.Height);
        KFree(pixels);
    }
    return d;
}

inline int MaxAbsDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    if (a.size() != b.size()) return 256;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

}  // namespace ktest

#endif

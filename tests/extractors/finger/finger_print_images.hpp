// Images and extractors for the tests of the finger extraction operations:
// the NIST ten-print card (WSQ, 500 ppi) and the synthetic SFinGe prints of
// the shared test data as library images, and small owning holders.
#ifndef FINGER_PRINT_IMAGES_HPP
#define FINGER_PRINT_IMAGES_HPP

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "KFExtractor.h"
#include "KImage.h"
#include "KImageFile.h"
#include "KParameter.h"

namespace fingertest {

// An owned library object.
struct Handle {
    HKObject h = nullptr;
    Handle() = default;
    explicit Handle(HKObject handle) : h(handle) {}
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    Handle(Handle &&other) noexcept : h(other.h) { other.h = nullptr; }
    Handle &operator=(Handle &&other) noexcept {
        std::swap(h, other.h);
        return *this;
    }
    ~Handle() { KObjectFree(h); }
    HKObject *Out() { return &h; }
    KFRecord *Record() const { return reinterpret_cast<KFRecord *>(h); }
};

// Finger position code of a ten-print card file: rec01 fgp1 rolled right
// thumb ... rec10 fgp10; rec12 fgp12 plain left thumb, rec13 fgp11 plain
// right thumb.
inline std::string CardPath(const std::string &name) {
    return std::string(K_SHARED_DATA_DIR) + "/nist-an2-extracted/type-4-tpcard_" + name + ".wsq";
}
inline std::string RolledPath(int finger) {
    static const char *const names[] = {"rec01_typebin_fgp1_804x752",  "rec02_typebin_fgp2_804x752",
                                        "rec03_typebin_fgp3_804x752",  "rec04_typebin_fgp4_776x752",
                                        "rec05_typebin_fgp5_796x752",  "rec06_typebin_fgp6_804x748",
                                        "rec07_typebin_fgp7_804x748",  "rec08_typebin_fgp8_804x748",
                                        "rec09_typebin_fgp9_776x748",  "rec10_typebin_fgp10_796x748"};
    return CardPath(names[finger - 1]);
}
inline std::string PlainRightThumbPath() { return CardPath("rec13_typebin_fgp11_392x1000"); }
inline std::string PlainLeftThumbPath() { return CardPath("rec12_typebin_fgp12_412x1000"); }
inline std::string SfingePath(int index) {
    return std::string(K_SHARED_DATA_DIR) + "/nist-nfiq2-sfinge-synthetic/SFinGe_Test0" + std::to_string(index) +
           ".pgm";
}

// An 8-bit grayscale image of the given size, resolution and pixels.
inline Handle GrayImage(int width, int height, float resolution, const std::vector<KByte> &pixels) {
    Handle image;
    EXPECT_EQ(KImageCreate(0x301001, static_cast<KUInt32>(width), static_cast<KUInt32>(height), 0, resolution,
                           resolution, image.Out()),
              0);
    KUInt32 stride = 0;
    void *data = nullptr;
    EXPECT_EQ(KImageGetStride(image.h, &stride), 0);
    EXPECT_EQ(KImageGetPixels(image.h, &data), 0);
    for (int y = 0; y < height; ++y)
        std::memcpy(static_cast<KByte *>(data) + static_cast<size_t>(y) * stride,
                    pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width), static_cast<size_t>(width));
    return image;
}

// A print of the shared data as an 8-bit grayscale image at 500 ppi: an
// 8-bit PGM (the synthetic prints) or any registered image format.
inline Handle LoadPrintImage(const std::string &path) {
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".pgm") == 0) {
        std::ifstream in(path, std::ios::binary);
        std::string magic;
        int width = 0, height = 0, maxValue = 0;
        in >> magic >> width >> height >> maxValue;
        in.get();
        std::vector<KByte> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
        in.read(reinterpret_cast<char *>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
        EXPECT_TRUE(magic == "P5" && maxValue == 255 && in.good()) << path;
        return GrayImage(width, height, 500, pixels);
    }
    Handle loaded;
    EXPECT_EQ(KImageCreateFromFileA(path.c_str(), nullptr, loaded.Out()), 0) << path;
    Handle gray;
    EXPECT_EQ(KImageCreateFromImageWithResolution(0x301001, 0, 500.0f, 500.0f, loaded.h, gray.Out()), 0) << path;
    return gray;
}

inline std::vector<KByte> PixelsOf(HKObject image) {
    KUInt32 w = 0, h = 0, stride = 0;
    void *pixels = nullptr;
    EXPECT_EQ(KImageGetWidth(image, &w), 0);
    EXPECT_EQ(KImageGetHeight(image, &h), 0);
    EXPECT_EQ(KImageGetStride(image, &stride), 0);
    EXPECT_EQ(KImageGetPixels(image, &pixels), 0);
    std::vector<KByte> out;
    for (KUInt32 y = 0; y < h; ++y) {
        const KByte *row = static_cast<const KByte *>(pixels) + static_cast<size_t>(y) * stride;
        out.insert(out.end(), row, row + w);
    }
    return out;
}

inline Handle NewExtractor(bool palm = false) {
    Handle e;
    EXPECT_EQ(KFExtractorCreateEx(palm ? KTrue : KFalse, e.Out()), 0);
    return e;
}

// Sets a root parameter; T must be the row's type (KBool, KUInt8, KInt32,
// KUInt32).
template <typename T>
void SetParameter(HKObject object, KUInt16 id, T value) {
    EXPECT_EQ(KObjectSetParameterW(object, id, &value), 0) << id;
}

// Rating by self-matching off, so that records need no matcher.
inline void NoRating(HKObject extractor) {
    SetParameter<KBool>(extractor, KFEP_USE_QUALITY, KFalse);
    SetParameter<KBool>(extractor, KFEP_USE_SUB_RECORD_QUALITIES, KFalse);
}

}  // namespace fingertest

#endif

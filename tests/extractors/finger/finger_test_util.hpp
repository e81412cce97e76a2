// Helpers of the finger engine tests: row images owned by a test, built from
// functions or from PGM prints, and compared as plain vectors.
#ifndef FINGER_TEST_UTIL_HPP
#define FINGER_TEST_UTIL_HPP

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "FingerImage.hpp"

namespace fingertest {

using Vantor::Internal::FingerRows;

class Rows {
public:
    Rows(KInt32 width, KInt32 height, KByte fill = 0) : width_(width), height_(height) {
        EXPECT_EQ(Vantor::Internal::FingerRowsAlloc(width, height, &rows_), 0);
        if (rows_) Vantor::Internal::FingerRowsFill(rows_, fill, width, height);
    }
    Rows(KInt32 width, KInt32 height, const std::function<int(int x, int y)> &f) : Rows(width, height) {
        for (KInt32 y = 0; y < height; ++y)
            for (KInt32 x = 0; x < width; ++x) rows_[y][x] = static_cast<KByte>(f(x, y));
    }
    Rows(const Rows &other) : Rows(other.width_, other.height_) {
        Vantor::Internal::FingerRowsCopy(rows_, other.rows_, width_, height_);
    }
    Rows &operator=(const Rows &) = delete;
    ~Rows() { Vantor::Internal::FingerRowsFree(rows_, height_); }

    FingerRows Get() const { return rows_; }
    KInt32 Width() const { return width_; }
    KInt32 Height() const { return height_; }
    KByte &At(int x, int y) { return rows_[y][x]; }
    int At(int x, int y) const { return rows_[y][x]; }
    std::vector<KByte> Pixels() const {
        std::vector<KByte> v;
        for (KInt32 y = 0; y < height_; ++y) v.insert(v.end(), rows_[y], rows_[y] + width_);
        return v;
    }
    bool AllEqual(int value) const {
        for (KInt32 y = 0; y < height_; ++y)
            for (KInt32 x = 0; x < width_; ++x)
                if (rows_[y][x] != value) return false;
        return true;
    }
    // FNV-1a over the pixels, to pin outputs of the real prints.
    std::uint32_t Checksum() const {
        std::uint32_t h = 2166136261u;
        for (KInt32 y = 0; y < height_; ++y)
            for (KInt32 x = 0; x < width_; ++x) h = (h ^ rows_[y][x]) * 16777619u;
        return h;
    }

private:
    KInt32 width_, height_;
    FingerRows rows_ = nullptr;
};

// The mean of the pixels within `reach` of (x, y), over the window clipped
// to the image, truncated: the box mean as the passes define it.
inline int ReferenceBoxMean(const Rows &src, int x, int y, int reach) {
    long long sum = 0, count = 0;
    for (int yy = std::max(0, y - reach); yy <= std::min(src.Height() - 1, y + reach); ++yy)
        for (int xx = std::max(0, x - reach); xx <= std::min(src.Width() - 1, x + reach); ++xx) {
            sum += src.At(xx, yy);
            ++count;
        }
    return static_cast<int>(sum / count);
}

// Random pixels of the seed.
inline Rows Noise(int width, int height, unsigned seed) {
    std::mt19937 rng(seed);
    return Rows(width, height, [&](int, int) { return static_cast<int>(rng() & 255); });
}

// Reads a binary 8-bit PGM (P5) of the shared test data.
inline std::vector<KByte> ReadPgm(const std::string &path, int *pWidth, int *pHeight) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxValue = 0;
    in >> magic >> *pWidth >> *pHeight >> maxValue;
    in.get();
    std::vector<KByte> pixels(static_cast<size_t>(*pWidth) * static_cast<size_t>(*pHeight));
    in.read(reinterpret_cast<char *>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
    EXPECT_TRUE(magic == "P5" && maxValue == 255 && in.good()) << path;
    return pixels;
}

inline std::string PrintPath(int index) {
    return std::string(K_SHARED_DATA_DIR) + "/nist-nfiq2-sfinge-synthetic/SFinGe_Test0" + std::to_string(index) +
           ".pgm";
}

inline Rows LoadPrint(int index) {
    int w = 0, h = 0;
    const std::vector<KByte> pixels = ReadPgm(PrintPath(index), &w, &h);
    return Rows(w, h, [&](int x, int y) { return pixels[static_cast<size_t>(y) * static_cast<size_t>(w) + x]; });
}

// Writes an 8-bit PGM (for looking at a result by eye).
inline void WritePgm(const std::string &path, const Rows &image) {
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << image.Width() << " " << image.Height() << "\n255\n";
    for (KInt32 y = 0; y < image.Height(); ++y)
        out.write(reinterpret_cast<const char *>(image.Get()[y]), image.Width());
}

}  // namespace fingertest

#endif

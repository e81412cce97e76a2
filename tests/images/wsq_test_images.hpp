// Procedural 8-bit gray images of the WSQ writer's tests: a photo-like scene
// (with and without sensor noise), a linear gradient, a ridge pattern and a
// page of text. Kept free of the test framework and of library-dependent
// random distributions, so the same pixels come out on every platform.
#ifndef K_TEST_WSQ_TEST_IMAGES_HPP
#define K_TEST_WSQ_TEST_IMAGES_HPP

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace ktest {

// A small generator of its own (a 64-bit linear congruential one).
class PixelRandom {
public:
    explicit PixelRandom(uint64_t seed) : state_(seed * 6364136223846793005ull + 1442695040888963407ull) {}
    // Uniform in [0, 1).
    double Uniform() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return double(state_ >> 11) * (1.0 / 9007199254740992.0);
    }
    // Near normal with mean 0 and deviation 1 (a sum of twelve uniforms).
    double Normal() {
        double sum = 0;
        for (int i = 0; i < 12; ++i) sum += Uniform();
        return sum - 6.0;
    }

private:
    uint64_t state_;
};

inline uint8_t ClampGray(double value) { return uint8_t(std::lround(std::max(0.0, std::min(255.0, value)))); }

// A lit scene of broad shapes, dark and bright areas from about 25 to 230,
// plus sensor noise of the given deviation (0 for a smooth image).
inline std::vector<uint8_t> PhotoLike(int32_t width, int32_t height, double noise, uint64_t seed) {
    std::vector<uint8_t> pixels(size_t(width) * size_t(height));
    PixelRandom random(seed);
    auto bump = [](double x, double y, double cx, double cy, double radius) {
        const double dx = x - cx, dy = y - cy;
        return std::exp(-(dx * dx + dy * dy) / (2 * radius * radius));
    };
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const double u = double(x) / width, v = double(y) / height;
            double value = 70 + 90 * u * (1 - 0.4 * v) + 25 * std::sin(5.5 * u + 1.0) * std::cos(4.0 * v);
            value += 80 * bump(u, v, 0.68, 0.35, 0.12) - 55 * bump(u, v, 0.25, 0.7, 0.15);
            value += 35 * bump(u, v, 0.4, 0.2, 0.05);
            if (noise > 0) value += noise * random.Normal();
            pixels[size_t(y) * width + x] = ClampGray(value);
        }
    return pixels;
}

// Black at the left edge to white at the right.
inline std::vector<uint8_t> Gradient(int32_t width, int32_t height) {
    std::vector<uint8_t> pixels(size_t(width) * size_t(height));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) pixels[size_t(y) * width + x] = ClampGray(255.0 * x / (width - 1));
    return pixels;
}

// Ridges curving about a core, about 9 pixels apart, with a little noise.
inline std::vector<uint8_t> RidgePattern(int32_t width, int32_t height, uint64_t seed) {
    std::vector<uint8_t> pixels(size_t(width) * size_t(height));
    PixelRandom random(seed);
    const double cx = 0.45 * width, cy = 0.4 * height;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const double dx = x - cx, dy = (y - cy) * 1.3;
            const double phase = 0.7 * std::sqrt(dx * dx + dy * dy) + 2.0 * std::atan2(dy, dx);
            pixels[size_t(y) * width + x] = ClampGray(135 + 95 * std::sin(phase) + 6 * random.Normal());
        }
    return pixels;
}

// Dark glyphs of strokes on a light page: lines of words of characters
// drawn from a 5 x 7 grid, each grid cell 3 pixels.
inline std::vector<uint8_t> TextPage(int32_t width, int32_t height, uint64_t seed) {
    std::vector<uint8_t> pixels(size_t(width) * size_t(height), 236);
    PixelRandom random(seed);
    constexpr int kCell = 3, kGlyphWidth = 5 * kCell + 4, kLineHeight = 7 * kCell + 10;
    auto fill = [&](int32_t x0, int32_t y0, int32_t w, int32_t h) {
        for (int32_t y = std::max(0, y0); y < std::min(height, y0 + h); ++y)
            for (int32_t x = std::max(0, x0); x < std::min(width, x0 + w); ++x) pixels[size_t(y) * width + x] = 24;
    };
    for (int32_t top = 12; top + 7 * kCell < height - 12; top += kLineHeight) {
        int32_t x = 14;
        while (x + kGlyphWidth < width - 14) {
            const int letters = 2 + int(random.Uniform() * 7);
            for (int l = 0; l < letters && x + kGlyphWidth < width - 14; ++l, x += kGlyphWidth) {
                // A vertical stem, and strokes across it or beside it.
                const int stem = int(random.Uniform() * 5);
                fill(x + stem * kCell, top, kCell, 7 * kCell);
                for (int row = 0; row < 7; row += 3)
                    if (random.Uniform() < 0.6) fill(x, top + row * kCell, 5 * kCell, kCell);
                if (random.Uniform() < 0.5) fill(x + 4 * kCell, top + 3 * kCell, kCell, 4 * kCell);
            }
            x += kGlyphWidth;
        }
    }
    return pixels;
}

// The stored fixture (tests/data/codecs/wsq, made by
// scripts/make-wsq-fixture.sh): the noisy scene coded at a high rate, where
// the finest bin widths the rate asks for would pass 16-bit values.
constexpr const char *kWsqFixtureName = "our_photo_noisy_r6";
constexpr int32_t kWsqFixtureWidth = 144;
constexpr int32_t kWsqFixtureHeight = 136;
constexpr float kWsqFixtureBitRate = 6.0f;
inline std::vector<uint8_t> WsqFixtureSource() { return PhotoLike(kWsqFixtureWidth, kWsqFixtureHeight, 4.0, 11); }

}  // namespace ktest

#endif

// Grey images for the training tools: loading through the product's image
// library (PNG, JPEG, ...), sorted folder listings, writing PNG files and a
// small deterministic random source.
#ifndef FACE_TRAINING_IMAGE_HPP
#define FACE_TRAINING_IMAGE_HPP

#include "KImage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace FaceTraining {

// An 8-bit grey image, rows packed (stride = Width).
struct Gray {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint8_t> Pixels;
    std::uint8_t At(int x, int y) const { return Pixels[static_cast<size_t>(y) * Width + x]; }
};

// Loads any image the product reads and converts it to 8-bit grey. False
// when the file cannot be read.
bool LoadGray(const std::string &path, Gray *pImage);

// Loads any image the product reads as a product image in 8-bit grey (the
// file's own image when it is grey already, else a converted copy) into
// *pImage, which the caller frees with KObjectFree. False when the file
// cannot be read or converted.
bool LoadGrayImage(const std::string &path, HKImage *pImage);

// A product image (8-bit grey) over a copy of a grey image's pixels, freed
// with this object; Get() is null when it could not be made.
class GrayImage {
public:
    explicit GrayImage(const Gray &image);
    ~GrayImage();
    GrayImage(const GrayImage &) = delete;
    GrayImage &operator=(const GrayImage &) = delete;
    HKImage Get() const { return m_image; }

private:
    std::vector<std::uint8_t> m_pixels;
    HKImage m_image = nullptr;
};

// The whole content of a text file in *pText; false with *pError set
// ("cannot read <path>") when the file cannot be opened.
bool ReadTextFile(const std::string &path, std::string *pText, std::string *pError);

// Writes an 8-bit grey image as PNG (the name chooses the format). False on
// failure.
bool SaveGray(const std::string &path, const Gray &image);

// The image files (.png, .jpg, .jpeg, any case) directly in a folder, sorted
// by name, as full paths; an empty list when the folder cannot be read.
std::vector<std::string> ListImages(const std::string &folder);
// Every entry of a folder but those starting with a dot, sorted, as full paths.
std::vector<std::string> ListFiles(const std::string &folder);

// The base name of a path without folder and extension.
std::string StemOf(const std::string &path);

// Whether a path names an existing directory.
bool IsDirectory(const std::string &path);

// A deterministic random source (SplitMix64): the same seed gives the same
// numbers on every machine and standard library.
class Random {
public:
    explicit Random(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t Next() {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    double Uniform() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
    double Uniform(double lo, double hi) { return lo + (hi - lo) * Uniform(); }
    // Uniform integer in [0, n), n > 0.
    int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }

private:
    std::uint64_t m_state;
};

}  // namespace FaceTraining

#endif

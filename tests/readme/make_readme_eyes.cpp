// Writes the eye images the README's first program is run on: two captures
// of one synthetic eye and one capture of another, as PNG files.
//     make_readme_eyes <folder>
// makes the folder when missing and writes <folder>/eye_a.png (eye 101), eye_b.png (eye 102) and probe.png
// (eye 101 again, another capture).
#include <cstdio>
#include <filesystem>
#include <string>

#include "KCore.h"
#include "KImage.h"
#include "KImageFile.h"
#include "synthetic_eye.hpp"

namespace {

bool Write(const std::string &path, std::uint32_t eyeSeed, std::uint32_t captureIndex) {
    ktest::SyntheticEye eye = ktest::MakeSyntheticEye(eyeSeed, captureIndex, ktest::EyeFrame::Small);
    HKObject image = nullptr;
    KResult result = KImageCreateFromData(K_PIXEL_FORMAT_GRAYSCALE, eye.width, eye.height, eye.stride, 0.0f, 0.0f,
                                          eye.pixels.data(), KFalse, &image);
    if (result >= 0) result = KImageSaveToFileA(image, path.c_str(), nullptr);
    KObjectFree(image);
    if (result < 0) std::fprintf(stderr, "cannot write %s: %d\n", path.c_str(), int(result));
    return result >= 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    KCoreStart();
    const bool written = Write(folder + "/eye_a.png", 101, 0) && Write(folder + "/eye_b.png", 102, 0) &&
                         Write(folder + "/probe.png", 101, 1);
    KCoreStop();
    return written ? 0 : 1;
}

/*
 * Moves grey pixels between image files, packed byte vectors and product images, and reads text
 * files and folder listings. Image calls report failure as a negative result, which becomes a
 * plain false or a null handle here. Saving reuses GrayImage, so the pixels pass through a
 * temporary product image that is freed on return.
 */
#include "FaceTrainingImage.hpp"

#include "KCore.h"
#include "KImage.h"
#include "KImageFile.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace FaceTraining {

namespace {

constexpr KPixelFormat kGray8 = 0x301001;

bool HasImageExtension(const std::string &name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = name.substr(dot + 1);
    for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == "png" || ext == "jpg" || ext == "jpeg";
}

}  // namespace

bool LoadGray(const std::string &path, Gray *pImage) {
    HKImage image = nullptr, gray = nullptr;
    if (KImageCreateFromFileA(path.c_str(), nullptr, &image) < 0) return false;
    const KResult r = KImageCreateFromImage(kGray8, 0, image, &gray);
    // The source is done with whether or not the conversion worked, so it is freed before the
    // result is tested.
    KObjectFree(image);
    if (r < 0) return false;
    KUInt32 width = 0, height = 0, stride = 0;
    void *pixels = nullptr;
    bool ok = KImageGetWidth(gray, &width) >= 0 && KImageGetHeight(gray, &height) >= 0 &&
              KImageGetStride(gray, &stride) >= 0 && KImageGetPixels(gray, &pixels) >= 0 && pixels;
    if (ok) {
        pImage->Width = static_cast<int>(width);
        pImage->Height = static_cast<int>(height);
        pImage->Pixels.resize(static_cast<size_t>(width) * height);
        // Rows are copied one by one because the stride may exceed the width: with width 5 and
        // stride 8, row 2 is read from byte 16 and written at byte 10.
        for (KUInt32 y = 0; y < height; ++y)
            std::memcpy(&pImage->Pixels[static_cast<size_t>(y) * width],
                        static_cast<const std::uint8_t *>(pixels) + static_cast<size_t>(y) * stride, width);
    }
    KObjectFree(gray);
    return ok;
}

bool LoadGrayImage(const std::string &path, HKImage *pImage) {
    HKImage loaded = nullptr;
    if (KImageCreateFromFileA(path.c_str(), nullptr, &loaded) < 0) return false;
    KPixelFormat format = 0;
    // An image that is already grey is handed over as it is, so it must not be freed here; a
    // failed format query falls through to the conversion.
    if (KImageGetPixelFormat(loaded, &format) >= 0 && format == kGray8) {
        *pImage = loaded;
        return true;
    }
    const bool ok = KImageCreateFromImage(kGray8, 0, loaded, pImage) >= 0;
    KObjectFree(loaded);
    return ok;
}

// The product image is made over m_pixels, which must therefore keep its buffer; the destructor
// body frees the image before the vector goes. The rows are packed, so the width serves as stride.
GrayImage::GrayImage(const Gray &image) : m_pixels(image.Pixels) {
    if (KImageCreateFromData(kGray8, static_cast<KUInt32>(image.Width), static_cast<KUInt32>(image.Height),
                             static_cast<KUInt32>(image.Width), 0, 0, m_pixels.data(), false, &m_image) < 0)
        m_image = nullptr;
}

GrayImage::~GrayImage() { KObjectFree(m_image); }

bool ReadTextFile(const std::string &path, std::string *pText, std::string *pError) {
    std::ifstream in(path);
    if (!in) {
        *pError = "cannot read " + path;
        return false;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    *pText = buffer.str();
    return true;
}

bool SaveGray(const std::string &path, const Gray &image) {
    const GrayImage out(image);
    return out.Get() && KImageSaveToFileA(out.Get(), path.c_str(), nullptr) >= 0;
}

namespace {

std::vector<std::string> ListFolder(const std::string &folder, bool imagesOnly) {
    std::vector<std::string> names;
    if (DIR *dir = opendir(folder.c_str())) {
        while (dirent *entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (imagesOnly ? HasImageExtension(name) : name[0] != '.') names.push_back(folder + "/" + name);
        }
        closedir(dir);
    }
    // readdir gives no fixed order; sorting makes repeated runs see the same sequence.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

std::vector<std::string> ListImages(const std::string &folder) { return ListFolder(folder, true); }

std::vector<std::string> ListFiles(const std::string &folder) { return ListFolder(folder, false); }

// The folder is cut first so that a dot in its name is not taken for the extension:
// "set.1/a.b.jpg" gives "a.b".
std::string StemOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

bool IsDirectory(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace FaceTraining

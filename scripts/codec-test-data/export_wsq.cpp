// Writes the WSQ writer's fixture: the noisy photo-like image of the WSQ
// tests coded by this system's writer at a high bit rate, its decode by this
// system's reader, and the source pixels (both as raw 8-bit rows).
// Built and run by scripts/make-wsq-fixture.sh.
//
// Usage: export_wsq <output directory>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "KCore.h"
#include "KImages.h"
#include "KWsq.h"
#include "wsq_test_images.hpp"

namespace {

bool WriteRaw(const std::string &path, const uint8_t *pixels, size_t count) {
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool ok = std::fwrite(pixels, 1, count, file) == count;
    return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const std::vector<uint8_t> source = ktest::WsqFixtureSource();
    const int32_t width = ktest::kWsqFixtureWidth, height = ktest::kWsqFixtureHeight;
    KCoreStart();
    HKImage image = nullptr, back = nullptr;
    bool ok = KImageCreate(K_PIXEL_FORMAT_GRAYSCALE, width, height, 0, 0, 0, &image) >= 0;
    if (ok) {
        const KImage *fields = reinterpret_cast<const KImage *>(image);
        for (int32_t y = 0; y < height; ++y)
            std::memcpy(static_cast<uint8_t *>(fields->Planes[0]) + size_t(y) * fields->Stride,
                        source.data() + size_t(y) * width, size_t(width));
    }
    const std::string wsq = dir + "/" + ktest::kWsqFixtureName + ".wsq";
    ok = ok && KWsqSaveImageToFileA(image, ktest::kWsqFixtureBitRate, wsq.c_str()) >= 0;
    ok = ok && KWsqLoadImageFromFileA(wsq.c_str(), &back) >= 0;
    if (ok) {
        const KImage *fields = reinterpret_cast<const KImage *>(back);
        std::vector<uint8_t> decoded(size_t(width) * height);
        for (int32_t y = 0; y < height; ++y)
            std::memcpy(decoded.data() + size_t(y) * width,
                        static_cast<const uint8_t *>(fields->Planes[0]) + size_t(y) * fields->Stride, size_t(width));
        ok = WriteRaw(dir + "/ours.raw", decoded.data(), decoded.size());
    }
    ok = ok && WriteRaw(dir + "/source.raw", source.data(), source.size());
    if (!ok) std::fprintf(stderr, "export_wsq: writing or reading %s failed\n", wsq.c_str());
    KObjectFree(image);
    KObjectFree(back);
    KCoreStop();
    return ok ? 0 : 1;
}

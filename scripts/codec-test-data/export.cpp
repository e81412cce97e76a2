// Writes the files that the codec expectations are made from: the synthetic
// images of the codec tests saved by this system's PNG and JPEG writers (the
// lossy JPEG writer at several qualities).
// Built and run by scripts/make-codec-expectations.sh.
//
// Usage: export <output directory>
#include <cstdio>
#include <string>

#include "KCore.h"
#include "KJpeg.h"
#include "KPng.h"
#include "codec_images.hpp"

namespace {

bool Check(KResult result, const std::string &what) {
    if (result < 0) std::fprintf(stderr, "export: %s failed with %d\n", what.c_str(), result);
    return result >= 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    KCoreStart();
    bool ok = true;
    HKImage gray = ktest::MakeSyntheticImage(64, 48, 1, 500, 500);
    HKImage rgb = ktest::MakeSyntheticImage(40, 30, 3, 300, 300);
    HKImage gray16 = nullptr;
    ok = ok && Check(KImageCreate(K_PIXEL_FORMAT_GRAYSCALE_16, 33, 21, 0, 0, 0, &gray16), "16-bit image");
    if (ok) {
        const KImage *fields = reinterpret_cast<const KImage *>(gray16);
        for (KUInt32 y = 0; y < fields->Height; ++y)
            for (KUInt32 x = 0; x < fields->Width; ++x) {
                const KUInt16 value = static_cast<KUInt16>(ktest::SyntheticSample(x, y, 0) << 8 |
                                                           ktest::SyntheticSample(x, y, 1));
                reinterpret_cast<KUInt16 *>(static_cast<KByte *>(fields->Planes[0]) + y * fields->Stride)[x] = value;
            }
    }
    ok = ok && Check(KPngSaveImageToFileA(gray, 9, (dir + "/our_gray8.png").c_str()), "our_gray8.png");
    ok = ok && Check(KPngSaveImageToFileA(rgb, 9, (dir + "/our_rgb8.png").c_str()), "our_rgb8.png");
    ok = ok && Check(KPngSaveImageToFileA(gray16, 9, (dir + "/our_gray16.png").c_str()), "our_gray16.png");
    ok = ok && Check(KJpegSaveImageToFileLosslessA(gray, (dir + "/our_gray8.jpl").c_str()), "our_gray8.jpl");
    ok = ok && Check(KJpegSaveImageToFileLosslessA(rgb, (dir + "/our_rgb8.jpl").c_str()), "our_rgb8.jpl");
    // Lossy files at a range of qualities (our_rgb8_q90.jpg is also kept).
    for (int quality : {1, 25, 50, 75, 90, 100})
        for (const auto &[image, name] : {std::pair{gray, "our_gray8_q"}, std::pair{rgb, "our_rgb8_q"}}) {
            const std::string file = name + std::to_string(quality) + ".jpg";
            ok = ok && Check(KJpegSaveImageToFileA(image, quality, (dir + "/" + file).c_str()), file);
        }
    KObjectFree(gray);
    KObjectFree(rgb);
    KObjectFree(gray16);
    KCoreStop();
    return ok ? 0 : 1;
}

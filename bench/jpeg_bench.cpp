// JPEG decoding and encoding through our reader and writer (KJpeg.h) next to
// libjpeg-turbo called directly (memory source and destination, 16 rows per
// call) in the same run, on two images:
//  - photo: 2362 x 3150 RGB at quality 90, the NIST 1181 x 1575 face of the
//    shared test data (nist-an2-extracted, public domain) enlarged twice by
//    bilinear interpolation;
//  - eye: the 640 x 480 gray eye of the shared test data (open-iris, MIT) at
//    quality 90.
// Google Benchmark gives each side's rate in megapixels per second; after it,
// each pair runs alternately K_JPEG_BENCH_ROUNDS times (default 9) and the
// ratio of the medians, ours / libjpeg-turbo's, is printed (goal: 1.10 or
// less).
//
// Self-checking: before timing, our decoding must give exactly libjpeg-turbo's
// samples and our encoding exactly libjpeg-turbo's bytes (the same settings);
// every timed run must give the same checksum as the first. A mismatch fails
// the run (exit status 1).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

#include "reference_compare.hpp"
#include "KCore.h"
#include "KImageFile.h"
#include "KJpeg.h"
#include "KMemory.h"

namespace {

constexpr int kQuality = 90;
constexpr int kRowsPerCall = 16;
bool g_mismatch = false;

using bench::Checksum;

struct Picture {
    const char *Name = "";
    uint32_t Width = 0, Height = 0, Channels = 0;
    std::vector<uint8_t> Pixels;  // rows without padding
    std::vector<uint8_t> Jpeg;    // the pixels at kQuality, by libjpeg-turbo
    uint64_t DecodedSum = 0;      // libjpeg-turbo's decoding of Jpeg
    uint64_t EncodedSum = 0;      // the bytes of Jpeg
    double Megapixels() const { return double(Width) * Height / 1e6; }
};

// ---- libjpeg-turbo, called directly -----------------------------------------

// Decodes into a new buffer of packed rows; the checksum of the samples.
uint64_t TurboDecode(const std::vector<uint8_t> &jpeg, bool check) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    const size_t rowBytes = size_t(cinfo.output_width) * cinfo.output_components;
    std::unique_ptr<uint8_t[]> pixels(new uint8_t[rowBytes * cinfo.output_height]);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[kRowsPerCall];
        for (int i = 0; i < kRowsPerCall; ++i)
            rows[i] = pixels.get() + rowBytes * std::min<size_t>(cinfo.output_scanline + i, cinfo.output_height - 1);
        jpeg_read_scanlines(&cinfo, rows, kRowsPerCall);
    }
    jpeg_finish_decompress(&cinfo);
    const size_t bytes = rowBytes * cinfo.output_height;
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(pixels.get());
    return check ? Checksum(pixels.get(), bytes) : 0;
}

// Encodes at kQuality (baseline, no density), as our writer does.
std::vector<uint8_t> TurboEncode(const Picture &p) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = p.Width;
    cinfo.image_height = p.Height;
    cinfo.input_components = int(p.Channels);
    cinfo.in_color_space = p.Channels == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, kQuality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const size_t rowBytes = size_t(p.Width) * p.Channels;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows[kRowsPerCall];
        const JDIMENSION count = std::min<JDIMENSION>(kRowsPerCall, cinfo.image_height - cinfo.next_scanline);
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = const_cast<uint8_t *>(p.Pixels.data()) + rowBytes * (cinfo.next_scanline + i);
        jpeg_write_scanlines(&cinfo, rows, count);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

// ---- ours ----------------------------------------------------------------------

uint64_t OurDecode(const std::vector<uint8_t> &jpeg, bool check) {
    HKImage image = nullptr;
    if (KJpegLoadImageFromMemory(jpeg.data(), KSizeType(jpeg.size()), &image) < 0) return 1;
    uint64_t sum = 0;
    if (check) {
        const KImage *fields = reinterpret_cast<const KImage *>(image);
        sum = bench::ChecksumRows(static_cast<const uint8_t *>(fields->Planes[0]), fields->Stride, fields->Height,
                                  size_t(fields->Width) * K_PIXEL_FORMAT_CHANNEL_COUNT(fields->PixelFormat));
    }
    KObjectFree(image);
    return sum;
}

// The picture as an image of ours (made once, outside the timing).
HKImage OurImage(const Picture &p) {
    HKImage image = nullptr;
    const KPixelFormat format = p.Channels == 3 ? K_PIXEL_FORMAT_RGB : K_PIXEL_FORMAT_GRAYSCALE;
    if (KImageCreate(format, p.Width, p.Height, 0, 0, 0, &image) < 0) return nullptr;
    const KImage *fields = reinterpret_cast<const KImage *>(image);
    const size_t rowBytes = size_t(p.Width) * p.Channels;
    for (uint32_t y = 0; y < p.Height; ++y)
        std::copy_n(p.Pixels.data() + rowBytes * y, rowBytes,
                    static_cast<uint8_t *>(fields->Planes[0]) + size_t(y) * fields->Stride);
    return image;
}

uint64_t OurEncode(HKImage image, bool check) {
    void *buffer = nullptr;
    KSizeType size = 0;
    if (KJpegSaveImageToMemory(image, kQuality, &buffer, &size) < 0) return 1;
    const uint64_t sum = check ? Checksum(static_cast<const uint8_t *>(buffer), size) : 0;
    KFree(buffer);
    return sum;
}

// ---- the pictures --------------------------------------------------------------

// The packed rows of an image file of the shared test data (8-bit gray or RGB).
bool LoadShared(const std::string &name, Picture &p) {
    HKImage image = nullptr;
    const std::string path = std::string(K_SHARED_DATA_DIR) + "/" + name;
    if (KImageCreateFromFileA(path.c_str(), nullptr, &image) < 0) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    const KImage *fields = reinterpret_cast<const KImage *>(image);
    p.Width = fields->Width;
    p.Height = fields->Height;
    p.Channels = K_PIXEL_FORMAT_CHANNEL_COUNT(fields->PixelFormat);
    const size_t rowBytes = size_t(p.Width) * p.Channels;
    p.Pixels.resize(rowBytes * p.Height);
    for (uint32_t y = 0; y < p.Height; ++y)
        std::copy_n(static_cast<const uint8_t *>(fields->Planes[0]) + size_t(y) * fields->Stride, rowBytes,
                    p.Pixels.data() + rowBytes * y);
    KObjectFree(image);
    return true;
}

// Twice the size by bilinear interpolation (sample centres aligned).
void Enlarge(Picture &p) {
    const uint32_t w = p.Width * 2, h = p.Height * 2, c = p.Channels;
    std::vector<uint8_t> out(size_t(w) * h * c);
    for (uint32_t y = 0; y < h; ++y) {
        const double sy = std::clamp((y + 0.5) / 2 - 0.5, 0.0, double(p.Height - 1));
        const uint32_t y0 = uint32_t(sy), y1 = std::min(y0 + 1, p.Height - 1);
        const double fy = sy - y0;
        for (uint32_t x = 0; x < w; ++x) {
            const double sx = std::clamp((x + 0.5) / 2 - 0.5, 0.0, double(p.Width - 1));
            const uint32_t x0 = uint32_t(sx), x1 = std::min(x0 + 1, p.Width - 1);
            const double fx = sx - x0;
            for (uint32_t k = 0; k < c; ++k) {
                auto at = [&](uint32_t xx, uint32_t yy) { return double(p.Pixels[(size_t(yy) * p.Width + xx) * c + k]); };
                const double v = (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) +
                                 (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
                out[(size_t(y) * w + x) * c + k] = uint8_t(std::lround(v));
            }
        }
    }
    p.Width = w;
    p.Height = h;
    p.Pixels.swap(out);
}

struct Fixture {
    Picture Pictures[2];
    HKImage Images[2] = {};  // the pictures as our images, for our writer
    bool Ok = false;
};

const Fixture &TheFixture() {
    static const Fixture fixture = [] {
        Fixture f;
        Picture &photo = f.Pictures[0];
        Picture &eye = f.Pictures[1];
        photo.Name = "photo";
        eye.Name = "eye";
        if (!LoadShared("nist-an2-extracted/type-10-sap10_rec01_type10_1181x1575.jpg", photo) ||
            !LoadShared("open-iris/anonymized.png", eye))
            return f;
        Enlarge(photo);
        f.Ok = photo.Width == 2362 && photo.Height == 3150 && photo.Channels == 3 && eye.Width == 640 &&
               eye.Height == 480 && eye.Channels == 1;
        for (int i = 0; i < 2 && f.Ok; ++i) {
            Picture &p = f.Pictures[i];
            p.Jpeg = TurboEncode(p);
            p.EncodedSum = Checksum(p.Jpeg.data(), p.Jpeg.size());
            p.DecodedSum = TurboDecode(p.Jpeg, true);
            f.Images[i] = OurImage(p);
            const uint64_t ours = OurDecode(p.Jpeg, true);
            const uint64_t written = OurEncode(f.Images[i], true);
            std::printf("%s %u x %u x %u: %zu bytes at quality %d; decoded %s, written %s\n", p.Name, p.Width,
                        p.Height, p.Channels, p.Jpeg.size(), kQuality,
                        ours == p.DecodedSum ? "as libjpeg-turbo" : "DIFFERENTLY",
                        written == p.EncodedSum ? "as libjpeg-turbo" : "DIFFERENTLY");
            f.Ok = f.Ok && f.Images[i] && ours == p.DecodedSum && written == p.EncodedSum;
        }
        return f;
    }();
    return fixture;
}

// The four measured operations, on picture `which`; each returns a checksum
// when asked.
uint64_t Run(int operation, int which, bool check) {
    const Fixture &f = TheFixture();
    const Picture &p = f.Pictures[which];
    switch (operation) {
    case 0: return OurDecode(p.Jpeg, check);
    case 1: return TurboDecode(p.Jpeg, check);
    case 2: return OurEncode(f.Images[which], check);
    default: {
        const std::vector<uint8_t> bytes = TurboEncode(p);
        return check ? Checksum(bytes.data(), bytes.size()) : 0;
    }
    }
}

uint64_t Expected(int operation, int which) {
    const Picture &p = TheFixture().Pictures[which];
    return operation < 2 ? p.DecodedSum : p.EncodedSum;
}

void BM_Jpeg(benchmark::State &state, int operation) {
    const int which = int(state.range(0));
    if (!TheFixture().Ok) {
        state.SkipWithError("fixture");
        return;
    }
    const auto &picture = TheFixture().Pictures[which];
    bench::TimeAndCheck(
        state, [&](bool sum) { return Run(operation, which, sum); }, Expected(operation, which), picture.Name,
        picture.Megapixels(), g_mismatch);
}

// Each pair alternately; the ratio of the medians.
void PrintRatios(int rounds) {
    std::printf("\nours / libjpeg-turbo, median of %d alternating runs (goal: 1.10 or less)\n", rounds);
    for (int decode = 1; decode >= 0; --decode)
        for (int which = 0; which < 2; ++which) {
            const int ours = decode ? 0 : 2;
            const bench::MedianTimes t = bench::AlternatingMedians(
                rounds, [=] { return Run(ours, which, false); }, [=] { return Run(ours + 1, which, false); });
            std::printf("  %-6s %-5s ours %8.2f ms  libjpeg-turbo %8.2f ms  ratio %.3f\n",
                        decode ? "decode" : "encode", TheFixture().Pictures[which].Name, t.FirstMs, t.SecondMs,
                        t.Ratio());
        }
}

}  // namespace

BENCHMARK_CAPTURE(BM_Jpeg, DecodeOurs, 0)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Jpeg, DecodeTurbo, 1)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Jpeg, EncodeOurs, 2)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Jpeg, EncodeTurbo, 3)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    KCoreStart();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!TheFixture().Ok) {
        std::fprintf(stderr, "self-check failed\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    const char *rounds = std::getenv("K_JPEG_BENCH_ROUNDS");
    PrintRatios(std::max(1, rounds ? std::atoi(rounds) : 9));
    benchmark::Shutdown();
    for (HKImage image : TheFixture().Images) KObjectFree(image);
    KCoreStop();
    if (g_mismatch) std::fprintf(stderr, "self-check failed: a timed run gave another result\n");
    return g_mismatch ? 1 : 0;
}

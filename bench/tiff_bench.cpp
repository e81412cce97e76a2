// TIFF decoding through our reader (KTiffLoadImageFromMemory) next to libtiff
// called directly (a memory client, every strip read with
// TIFFReadEncodedStrip into a new buffer of the whole image, as a program
// loading the image does) in the same run, on files libtiff writes in
// memory from the NIST 1181 x 1575 face of the shared test data
// (nist-an2-extracted, public domain):
//  - rgb16_lzw_pred: enlarged to 2000 x 1500, 16-bit RGB (each sample
//    v * 257 plus a little of its neighbours' difference), LZW with
//    horizontal differencing;
//  - gray_lzw, gray_packbits, gray_none: the face as 8-bit gray, 1181 x
//    1575, LZW, PackBits and uncompressed.
// Strips of libtiff's default size. Google Benchmark gives each side's rate
// in megapixels per second; after it, each pair runs alternately
// K_TIFF_BENCH_ROUNDS times (default 9) and the ratio of the medians, ours /
// libtiff's, is printed (goal: 1.5 or less for LZW).
//
// Self-checking: before timing, our decoding must give exactly libtiff's
// samples; every timed run must give the same checksum as the first. A
// mismatch fails the run (exit status 1).
#include <benchmark/benchmark.h>

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "reference_compare.hpp"
#include "KCore.h"
#include "KImageFile.h"
#include "KTiff.h"

namespace {

bool g_mismatch = false;

using bench::Checksum;

// ---- libtiff over memory ------------------------------------------------------

struct MemoryFile {
    std::vector<uint8_t> Bytes;
    toff_t Position = 0;
};

tsize_t MemoryRead(thandle_t h, tdata_t buffer, tsize_t size) {
    MemoryFile &f = *static_cast<MemoryFile *>(h);
    const toff_t n = std::min<toff_t>(toff_t(size), f.Bytes.size() > f.Position ? f.Bytes.size() - f.Position : 0);
    std::memcpy(buffer, f.Bytes.data() + f.Position, size_t(n));
    f.Position += n;
    return tsize_t(n);
}
tsize_t MemoryWrite(thandle_t h, tdata_t buffer, tsize_t size) {
    MemoryFile &f = *static_cast<MemoryFile *>(h);
    if (f.Position + size > f.Bytes.size()) f.Bytes.resize(size_t(f.Position + size));
    std::memcpy(f.Bytes.data() + f.Position, buffer, size_t(size));
    f.Position += size;
    return size;
}
toff_t MemorySeek(thandle_t h, toff_t offset, int whence) {
    MemoryFile &f = *static_cast<MemoryFile *>(h);
    const toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f.Position : toff_t(f.Bytes.size());
    f.Position = base + offset;
    return f.Position;
}
int MemoryClose(thandle_t) { return 0; }
toff_t MemorySize(thandle_t h) { return static_cast<MemoryFile *>(h)->Bytes.size(); }
int MemoryMap(thandle_t, tdata_t *, toff_t *) { return 0; }
void MemoryUnmap(thandle_t, tdata_t, toff_t) {}

TIFF *OpenMemory(MemoryFile &f, const char *mode) {
    f.Position = 0;
    return TIFFClientOpen("memory", mode, &f, MemoryRead, MemoryWrite, MemorySeek, MemoryClose, MemorySize,
                          MemoryMap, MemoryUnmap);
}

struct Picture {
    const char *Name = "";
    uint32_t Width = 0, Height = 0, Channels = 0, Bits = 8;
    std::vector<uint8_t> Samples;  // packed rows, this machine's order
    MemoryFile File;               // the TIFF file libtiff wrote
    uint64_t DecodedSum = 0;
    double Megapixels() const { return double(Width) * Height / 1e6; }
};

// Writes the picture with libtiff in strips of its default size.
bool Write(Picture &p, uint16_t compression, uint16_t predictor) {
    p.File = MemoryFile();
    TIFF *tiff = OpenMemory(p.File, "w");
    if (!tiff) return false;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, p.Width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, p.Height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(p.Bits));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(p.Channels));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, p.Channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
    if (predictor != 1) TIFFSetField(tiff, TIFFTAG_PREDICTOR, predictor);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
    const size_t rowBytes = size_t(p.Width) * p.Channels * p.Bits / 8;
    std::vector<uint8_t> row(rowBytes);
    for (uint32_t y = 0; y < p.Height; ++y) {
        std::memcpy(row.data(), p.Samples.data() + rowBytes * y, rowBytes);
        if (TIFFWriteScanline(tiff, row.data(), y, 0) < 0) {
            TIFFClose(tiff);
            return false;
        }
    }
    TIFFClose(tiff);
    return true;
}

// Every strip into a new buffer of the whole image; the checksum of the
// samples.
uint64_t LibtiffDecode(Picture &p, bool check) {
    TIFF *tiff = OpenMemory(p.File, "r");
    if (!tiff) return 1;
    const tmsize_t stripSize = TIFFStripSize(tiff);
    const uint32_t strips = TIFFNumberOfStrips(tiff);
    const size_t total = size_t(p.Width) * p.Height * p.Channels * p.Bits / 8;
    std::unique_ptr<uint8_t[]> pixels(new uint8_t[size_t(stripSize) * strips]);
    for (uint32_t s = 0; s < strips; ++s) TIFFReadEncodedStrip(tiff, s, pixels.get() + size_t(stripSize) * s, -1);
    TIFFClose(tiff);
    benchmark::DoNotOptimize(pixels.get());
    return check ? Checksum(pixels.get(), total) : 0;
}

// ---- ours ----------------------------------------------------------------------

uint64_t OurDecode(const Picture &p, bool check) {
    HKImage image = nullptr;
    if (KTiffLoadImageFromMemory(p.File.Bytes.data(), KSizeType(p.File.Bytes.size()), &image) < 0) return 1;
    uint64_t sum = 0;
    if (check) {
        const KImage *fields = reinterpret_cast<const KImage *>(image);
        sum = bench::ChecksumRows(static_cast<const uint8_t *>(fields->Planes[0]), fields->Stride, fields->Height,
                                  size_t(fields->Width) * p.Channels * p.Bits / 8);
    }
    KObjectFree(image);
    return sum;
}

// ---- the pictures --------------------------------------------------------------

// The face of the shared test data as packed 8-bit RGB rows.
bool LoadFace(Picture &p) {
    HKImage image = nullptr;
    const std::string path =
        std::string(K_SHARED_DATA_DIR) + "/nist-an2-extracted/type-10-sap10_rec01_type10_1181x1575.jpg";
    if (KImageCreateFromFileA(path.c_str(), nullptr, &image) < 0) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    const KImage *fields = reinterpret_cast<const KImage *>(image);
    p.Width = fields->Width;
    p.Height = fields->Height;
    p.Channels = 3;
    const size_t rowBytes = size_t(p.Width) * 3;
    p.Samples.resize(rowBytes * p.Height);
    for (uint32_t y = 0; y < p.Height; ++y)
        std::copy_n(static_cast<const uint8_t *>(fields->Planes[0]) + size_t(y) * fields->Stride, rowBytes,
                    p.Samples.data() + rowBytes * y);
    KObjectFree(image);
    return true;
}

// The 8-bit RGB face resized to w x h (bilinear) as 16-bit samples.
Picture Rgb16(const Picture &face, uint32_t w, uint32_t h) {
    Picture p;
    p.Width = w;
    p.Height = h;
    p.Channels = 3;
    p.Bits = 16;
    p.Samples.resize(size_t(w) * h * 3 * 2);
    for (uint32_t y = 0; y < h; ++y) {
        const double sy = std::clamp((y + 0.5) * face.Height / h - 0.5, 0.0, double(face.Height - 1));
        const uint32_t y0 = uint32_t(sy), y1 = std::min(y0 + 1, face.Height - 1);
        const double fy = sy - y0;
        for (uint32_t x = 0; x < w; ++x) {
            const double sx = std::clamp((x + 0.5) * face.Width / w - 0.5, 0.0, double(face.Width - 1));
            const uint32_t x0 = uint32_t(sx), x1 = std::min(x0 + 1, face.Width - 1);
            const double fx = sx - x0;
            for (uint32_t k = 0; k < 3; ++k) {
                auto at = [&](uint32_t xx, uint32_t yy) { return double(face.Samples[(size_t(yy) * face.Width + xx) * 3 + k]); };
                const double v = (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) +
                                 (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
                const uint16_t sample = uint16_t(std::lround(v * 257));
                std::memcpy(&p.Samples[((size_t(y) * w + x) * 3 + k) * 2], &sample, 2);
            }
        }
    }
    return p;
}

Picture Gray(const Picture &face) {
    Picture p;
    p.Width = face.Width;
    p.Height = face.Height;
    p.Channels = 1;
    p.Samples.resize(size_t(p.Width) * p.Height);
    for (size_t i = 0; i < p.Samples.size(); ++i)
        p.Samples[i] = uint8_t((face.Samples[i * 3] * 299 + face.Samples[i * 3 + 1] * 587 +
                                face.Samples[i * 3 + 2] * 114 + 500) / 1000);
    return p;
}

constexpr int kPictures = 4;

struct Fixture {
    Picture Pictures[kPictures];
    bool Ok = false;
};

Fixture &TheFixture() {
    static Fixture fixture = [] {
        Fixture f;
        Picture face;
        if (!LoadFace(face)) return f;
        const struct {
            const char *Name;
            bool Rgb16;
            uint16_t Compression, Predictor;
        } kinds[kPictures] = {{"rgb16_lzw_pred", true, COMPRESSION_LZW, PREDICTOR_HORIZONTAL},
                              {"gray_lzw", false, COMPRESSION_LZW, PREDICTOR_NONE},
                              {"gray_packbits", false, COMPRESSION_PACKBITS, PREDICTOR_NONE},
                              {"gray_none", false, COMPRESSION_NONE, PREDICTOR_NONE}};
        const Picture gray = Gray(face);
        f.Ok = true;
        for (int i = 0; i < kPictures && f.Ok; ++i) {
            Picture &p = f.Pictures[i];
            p = kinds[i].Rgb16 ? Rgb16(face, 2000, 1500) : gray;
            p.Name = kinds[i].Name;
            f.Ok = Write(p, kinds[i].Compression, kinds[i].Predictor);
            p.DecodedSum = LibtiffDecode(p, true);
            const uint64_t ours = OurDecode(p, true);
            std::printf("%s %u x %u x %u, %u bits: %zu bytes; decoded %s\n", p.Name, p.Width, p.Height, p.Channels,
                        p.Bits, p.File.Bytes.size(), ours == p.DecodedSum ? "as libtiff" : "DIFFERENTLY");
            f.Ok = f.Ok && ours == p.DecodedSum &&
                   p.DecodedSum == Checksum(p.Samples.data(), p.Samples.size());
        }
        return f;
    }();
    return fixture;
}

uint64_t Run(bool ours, int which, bool check) {
    Picture &p = TheFixture().Pictures[which];
    return ours ? OurDecode(p, check) : LibtiffDecode(p, check);
}

void BM_Tiff(benchmark::State &state, bool ours) {
    const int which = int(state.range(0));
    if (!TheFixture().Ok) {
        state.SkipWithError("fixture");
        return;
    }
    const auto &picture = TheFixture().Pictures[which];
    bench::TimeAndCheck(
        state, [&](bool sum) { return Run(ours, which, sum); }, picture.DecodedSum, picture.Name,
        picture.Megapixels(), g_mismatch);
}

// Each pair alternately; the ratio of the medians.
void PrintRatios(int rounds) {
    std::printf("\nours / libtiff, median of %d alternating runs (goal: 1.5 or less for LZW)\n", rounds);
    for (int which = 0; which < kPictures; ++which) {
        const bench::MedianTimes t = bench::AlternatingMedians(
            rounds, [which] { return Run(true, which, false); }, [which] { return Run(false, which, false); });
        std::printf("  %-16s ours %7.2f ms, libtiff %7.2f ms: %.2f\n", TheFixture().Pictures[which].Name,
                    t.FirstMs, t.SecondMs, t.Ratio());
    }
}

}  // namespace

BENCHMARK_CAPTURE(BM_Tiff, ours, true)->DenseRange(0, kPictures - 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tiff, libtiff, false)->DenseRange(0, kPictures - 1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    KCoreStart();
    TIFFSetWarningHandler(nullptr);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!TheFixture().Ok) {
        std::fprintf(stderr, "fixture: our decoding differs from libtiff's, or the files could not be made\n");
        KCoreStop();
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    const char *rounds = std::getenv("K_TIFF_BENCH_ROUNDS");
    PrintRatios(rounds ? std::max(1, std::atoi(rounds)) : 9);
    benchmark::Shutdown();
    KCoreStop();
    return g_mismatch ? 1 : 0;
}

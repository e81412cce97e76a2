// The finger engine's image passes on a 416 x 560 synthetic print (500 ppi),
// single thread: box means of radius 1 and 128 (the window sums make both
// cost the same per pixel), the pixel orientation field, the smoothing along
// the ridges and the G-steered binarisation. "Copy" is the baseline: one
// plain copy of the same image per iteration. Each benchmark reports a
// checksum of its output ("sum"), so a faster but wrong build shows.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "FingerBinarize.hpp"
#include "FingerImage.hpp"
#include "FingerOrientation.hpp"
#include "FingerSmoothing.hpp"
#include "KCore.h"

using namespace Vantor::Internal;

namespace {

// Owns its rows: the destructor frees them with the Height they were allocated for, so Height must
// stay unchanged, and the passes take images by reference so that the rows keep one owner.
struct Image {
    KInt32 Width = 0, Height = 0;
    FingerRows Rows = nullptr;
    Image(KInt32 w, KInt32 h) : Width(w), Height(h) { FingerRowsAlloc(w, h, &Rows); }
    ~Image() { FingerRowsFree(Rows, Height); }
    // FNV-1a over the pixels in row order, with wrap-around at 32 bits. Each step depends on the
    // hash so far, so two swapped pixels change the result as well as a wrong value does.
    std::uint32_t Sum() const {
        std::uint32_t h = 2166136261u;
        for (KInt32 y = 0; y < Height; ++y)
            for (KInt32 x = 0; x < Width; ++x) h = (h ^ Rows[y][x]) * 16777619u;
        return h;
    }
};

// Filled once by LoadPrint; every Run takes its image size and its input pixels from here.
std::vector<KByte> g_print;
KInt32 g_width = 0, g_height = 0;

void LoadPrint() {
    std::ifstream in(std::string(K_SHARED_DATA_DIR) + "/nist-nfiq2-sfinge-synthetic/SFinGe_Test01.pgm", std::ios::binary);
    std::string magic;
    int maxValue = 0;
    in >> magic >> g_width >> g_height >> maxValue;
    // Skips the single whitespace byte that ends the PGM header. Without this the pixels would
    // start one byte late and the whole print would be shifted.
    in.get();
    g_print.resize(static_cast<size_t>(g_width) * static_cast<size_t>(g_height));
    in.read(reinterpret_cast<char *>(g_print.data()), static_cast<std::streamsize>(g_print.size()));
}

// g_print is packed row by row without padding, so at width 416 the pixel x = 3, y = 2 is byte 2 *
// 416 + 3 = 835. The image must not be larger than the print.
void Fill(Image &image) {
    for (KInt32 y = 0; y < image.Height; ++y)
        for (KInt32 x = 0; x < image.Width; ++x) image.Rows[y][x] = g_print[static_cast<size_t>(y) * g_width + x];
}

template <typename Pass>
void Run(benchmark::State &state, Pass pass) {
    Image image(g_width, g_height), scratch(g_width, g_height);
    for (auto _ : state) {
        // A pass may overwrite its input, so the print is restored before each iteration, outside
        // the measured time; otherwise later iterations would work on earlier output.
        state.PauseTiming();
        Fill(image);
        state.ResumeTiming();
        pass(image, scratch);
    }
    // Covers image after the last iteration; what a pass leaves in scratch is not part of it.
    state.counters["sum"] = image.Sum();
    // Inverted rate, that is seconds per pass: 200 iterations in 0.5 s give 0.0025.
    state.counters["per_image"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Copy(benchmark::State &state) {
    Run(state, [](Image &i, Image &s) { FingerRowsCopy(s.Rows, i.Rows, i.Width, i.Height); });
}
void BM_BoxMean1(benchmark::State &state) {
    Run(state, [](Image &i, Image &) { FingerBoxMean(i.Width, i.Height, i.Rows, 1); });
}
void BM_BoxMean128(benchmark::State &state) {
    Run(state, [](Image &i, Image &) { FingerBoxMean(i.Width, i.Height, i.Rows, 128); });
}
void BM_PixelOrientations(benchmark::State &state) {
    Run(state, [](Image &i, Image &s) { FingerPixelOrientations(i.Width, i.Height, i.Rows, s.Rows, 12, 70, false); });
}
void BM_SmoothAlongOrientation(benchmark::State &state) {
    Run(state, [](Image &i, Image &s) {
        // Refilled within the timed pass, so the fill counts towards the result.
        FingerRowsFill(s.Rows, 37, i.Width, i.Height);
        FingerSmoothAlongOrientation(i.Width, i.Height, i.Rows, s.Rows);
    });
}
void BM_GImage(benchmark::State &state) {
    Run(state, [](Image &i, Image &s) {
        FingerRowsFill(s.Rows, 37, i.Width, i.Height);
        // Runs on the same rows before FingerGImage, so the time reported covers the fill and both
        // steps.
        FingerBinarizeLocalMean(i.Width, i.Height, i.Rows, 5);
        FingerGImage(i.Width, i.Height, i.Rows, s.Rows, 16);
    });
}

}  // namespace

BENCHMARK(BM_Copy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BoxMean1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BoxMean128)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PixelOrientations)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SmoothAlongOrientation)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GImage)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) {
    KCoreStart();
    // Must precede the benchmarks, which size their images from the loaded print.
    LoadPrint();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    KCoreStop();
    return 0;
}

// WSQ coding of an 800 x 750 fingerprint (a rolled print of the NIST ten-print
// reference card, cut to 800 x 750) at bit rate 0.75: encoding and decoding, and decoding of a
// 288 x 65535 frame of narrow wavelet nodes,
// in megapixels per second, next to a plain kernel that runs the 9/7 analysis
// filter pair once over every row and every column of the image (one wavelet
// level's worth of filtering, with no other step) in the same run.
//
// Self-checking: before timing, the encoded stream is decoded and must match
// the print within the bit rate's error, and every timed run must give the
// same stream length and the same decoded checksum as the first; a mismatch
// fails the run (exit status 1).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "KCore.h"
#include "KMemory.h"
#include "KWsqCodec.hpp"

using namespace Vantor::Internal;

namespace {

constexpr int32_t kWidth = 800;
constexpr int32_t kHeight = 750;
constexpr float kBitRate = 0.75f;
bool g_mismatch = false;

struct Fixture {
    std::vector<uint8_t> Print;   // kWidth x kHeight
    std::vector<uint8_t> Stream;  // the print coded at kBitRate
    uint64_t DecodedSum = 0;
    bool Ok = false;
};

uint64_t Checksum(const uint8_t *data, size_t size) {
    uint64_t hash = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001B3ull;
    return hash;
}

const Fixture &TheFixture() {
    static const Fixture fixture = [] {
        Fixture f;
        const std::string path =
            std::string(K_TEST_DATA_DIR) + "/shared/nist-an2-extracted/type-4-tpcard_rec01_typebin_fgp1_804x752.wsq";
        std::ifstream file(path, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        uint8_t *pixels = nullptr;
        int32_t w = 0, h = 0, depth = 0, ppi = 0, lossy = 0;
        if (WsqDecodeMemory(&pixels, &w, &h, &depth, &ppi, &lossy, bytes.data(), int32_t(bytes.size())) != 0 ||
            w < kWidth || h < kHeight) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return f;
        }
        f.Print.resize(size_t(kWidth) * kHeight);
        for (int32_t y = 0; y < kHeight; ++y)
            std::copy(pixels + size_t(y) * w, pixels + size_t(y) * w + kWidth, f.Print.begin() + size_t(y) * kWidth);
        KFree(pixels);

        uint8_t *data = nullptr;
        int32_t length = 0;
        if (WsqEncodeMemory(&data, &length, kBitRate, f.Print.data(), kWidth, kHeight, 8, 500, nullptr) != 0) return f;
        f.Stream.assign(data, data + length);
        KFree(data);
        if (WsqDecodeMemory(&pixels, &w, &h, &depth, &ppi, &lossy, f.Stream.data(), length) != 0) return f;
        double squares = 0;
        for (size_t i = 0; i < f.Print.size(); ++i) squares += std::pow(double(pixels[i]) - f.Print[i], 2);
        f.DecodedSum = Checksum(pixels, f.Print.size());
        KFree(pixels);
        const double rmse = std::sqrt(squares / double(f.Print.size()));
        f.Ok = w == kWidth && h == kHeight && rmse < 15.0;
        std::printf("print %d x %d: %zu bytes at %.2f bpp (%.1f:1), decoded RMSE %.2f\n", kWidth, kHeight,
                    f.Stream.size(), double(kBitRate), double(f.Print.size()) / double(f.Stream.size()), rmse);
        return f;
    }();
    return fixture;
}

void SetRate(benchmark::State &state) {
    state.counters["MPixel/s"] =
        benchmark::Counter(double(state.iterations()) * kWidth * kHeight / 1e6, benchmark::Counter::kIsRate);
}

void BM_Encode(benchmark::State &state) {
    const Fixture &f = TheFixture();
    if (!f.Ok) {
        state.SkipWithError("fixture");
        return;
    }
    for (auto _ : state) {
        uint8_t *data = nullptr;
        int32_t length = 0;
        const int r = WsqEncodeMemory(&data, &length, kBitRate, f.Print.data(), kWidth, kHeight, 8, 500, nullptr);
        const bool same = r == 0 && size_t(length) == f.Stream.size();
        KFree(data);
        if (!same) {
            g_mismatch = true;
            state.SkipWithError("the stream differs from the first");
            break;
        }
    }
    SetRate(state);
}

void BM_Decode(benchmark::State &state) {
    const Fixture &f = TheFixture();
    if (!f.Ok) {
        state.SkipWithError("fixture");
        return;
    }
    for (auto _ : state) {
        uint8_t *pixels = nullptr;
        int32_t w = 0, h = 0, depth = 0, ppi = 0, lossy = 0;
        const int r =
            WsqDecodeMemory(&pixels, &w, &h, &depth, &ppi, &lossy, f.Stream.data(), int32_t(f.Stream.size()));
        const bool same = r == 0 && Checksum(pixels, f.Print.size()) == f.DecodedSum;
        KFree(pixels);
        if (!same) {
            g_mismatch = true;
            state.SkipWithError("the decoded image differs from the first");
            break;
        }
    }
    SetRate(state);
}

// A frame of narrow, tall wavelet nodes (a fuzzing find declared one of
// 160 x 65535, whose data its reader now refuses): the print's first columns
// repeated down 65535 rows, as narrow as our writer codes (smallest nodes 9
// samples wide, 2,048 tall). Decoding must cost per pixel what a print
// costs, whatever the shape of the nodes.
constexpr int32_t kNarrowWidth = 288;
constexpr int32_t kTallHeight = 65535;

const std::vector<uint8_t> &NarrowTallStream() {
    static const std::vector<uint8_t> stream = [] {
        std::vector<uint8_t> coded;
        const Fixture &f = TheFixture();
        if (!f.Ok) return coded;
        std::vector<uint8_t> frame(size_t(kNarrowWidth) * kTallHeight);
        for (int32_t y = 0; y < kTallHeight; ++y) {
            const uint8_t *row = f.Print.data() + size_t(y % kHeight) * kWidth;
            std::copy(row, row + kNarrowWidth, frame.begin() + size_t(y) * kNarrowWidth);
        }
        uint8_t *data = nullptr;
        int32_t length = 0;
        if (WsqEncodeMemory(&data, &length, kBitRate, frame.data(), kNarrowWidth, kTallHeight, 8, 500, nullptr) == 0)
            coded.assign(data, data + length);
        KFree(data);
        return coded;
    }();
    return stream;
}

void BM_DecodeNarrowTall(benchmark::State &state) {
    const std::vector<uint8_t> &bytes = NarrowTallStream();
    if (bytes.empty()) {
        g_mismatch = true;
        state.SkipWithError("the narrow frame does not encode");
        return;
    }
    uint64_t first = 0;
    size_t pixelCount = 0;
    for (auto _ : state) {
        uint8_t *pixels = nullptr;
        int32_t w = 0, h = 0, depth = 0, ppi = 0, lossy = 0;
        const int r = WsqDecodeMemory(&pixels, &w, &h, &depth, &ppi, &lossy, bytes.data(), int32_t(bytes.size()));
        const uint64_t sum = r == 0 ? Checksum(pixels, size_t(w) * size_t(h)) : 0;
        KFree(pixels);
        if (first == 0) first = sum;
        pixelCount = size_t(w) * size_t(h);
        if (r != 0 || w != kNarrowWidth || h != kTallHeight || sum != first) {
            g_mismatch = true;
            state.SkipWithError("the frame does not decode, or decodes to another image than the first time");
            break;
        }
    }
    state.counters["MPixel/s"] =
        benchmark::Counter(double(state.iterations()) * double(pixelCount) / 1e6, benchmark::Counter::kIsRate);
}

// The plain kernel: the analysis pair once over all rows, then all columns.
void BM_FilterPassBaseline(benchmark::State &state) {
    const Fixture &f = TheFixture();
    WsqCodecContext *context = AllocWsqCodecContext();
    std::vector<float> image(f.Print.begin(), f.Print.end()), work(image.size());
    for (auto _ : state) {
        WsqAnalysisFilterBank(work.data(), image.data(), kHeight, kWidth, kWidth, 1, context->AnalysisHighPass, 7,
                              context->AnalysisLowPass, 9, 0);
        WsqAnalysisFilterBank(image.data(), work.data(), kWidth, kHeight, 1, kWidth, context->AnalysisHighPass, 7,
                              context->AnalysisLowPass, 9, 0);
        benchmark::DoNotOptimize(image.data());
        benchmark::ClobberMemory();
        std::copy(f.Print.begin(), f.Print.end(), image.begin());
    }
    FreeWsqCodecContext(context);
    SetRate(state);
}

}  // namespace

BENCHMARK(BM_FilterPassBaseline)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_DecodeNarrowTall)->Unit(benchmark::kMillisecond)->MinTime(1.0);

int main(int argc, char **argv) {
    KCoreStart();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!TheFixture().Ok) {
        std::fprintf(stderr, "self-check failed\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    KCoreStop();
    if (g_mismatch) std::fprintf(stderr, "self-check failed: a timed run gave another result\n");
    return g_mismatch ? 1 : 0;
}

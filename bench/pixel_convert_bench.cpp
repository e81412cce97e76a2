// Pixel conversion of a 640 x 480 image on its common paths, next to a plain
// memcpy of the same amount of memory in the same run.
//
// Each conversion creates its converter, converts all rows and frees it, as an
// image conversion does. The memcpy runs copy the larger of the two sides of
// each conversion (640 x 480 x 1, x 2 and x 3 bytes). RGB24 to gray runs
// once more with its vector kernels limited to AVX2.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "KCore.h"
#include "KPixelConverter.h"
#include "KPixelFastSimd.hpp"

namespace {

constexpr KUInt32 kWidth = 640;
constexpr KUInt32 kHeight = 480;

std::vector<KUInt8> RandomBytes(size_t size) {
    std::vector<KUInt8> bytes(size);
    std::mt19937 random(42);
    for (auto &b : bytes) b = static_cast<KUInt8>(random());
    return bytes;
}

void Convert(benchmark::State &state, KPixelFormat dstFormat, KUInt32 dstBytesPerPixel, KPixelFormat srcFormat,
             KUInt32 srcBytesPerPixel) {
    const std::vector<KUInt8> src = RandomBytes(size_t{kWidth} * kHeight * srcBytesPerPixel);
    std::vector<KUInt8> dst(size_t{kWidth} * kHeight * dstBytesPerPixel);
    void *dstPlanes[1] = {dst.data()};
    const void *srcPlanes[1] = {src.data()};
    for (auto _ : state) {
        KPixelConverter *converter = nullptr;
        if (KPixelConverterCreate(dstFormat, nullptr, nullptr, nullptr, 0, dstPlanes, kWidth * dstBytesPerPixel,
                                  srcFormat, nullptr, nullptr, nullptr, 0, srcPlanes, kWidth * srcBytesPerPixel,
                                  kWidth, KFalse, &converter) != 0) {
            state.SkipWithError("converter creation failed");
            break;
        }
        for (KUInt32 y = 0; y < kHeight; ++y) KPixelConverterConvertRow(converter);
        KPixelConverterFree(converter);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight *
                            std::max(dstBytesPerPixel, srcBytesPerPixel));
}

void BM_Rgb24ToGray8(benchmark::State &state) { Convert(state, 0x301001, 1, 0x303003, 3); }
// The same with the vector kernels limited to AVX2 (what a processor without
// AVX-512 runs).
void BM_Rgb24ToGray8Avx2(benchmark::State &state) {
    namespace Images = Vantor::Images::Internal;
    const int previous = Images::SimdLimit(Images::kSimdAvx2);
    Convert(state, 0x301001, 1, 0x303003, 3);
    Images::SimdLimit(previous);
}
// The AVX2 row kernel alone over the same 480 rows, without the converter
// around it, and memcpy of the very same RGB bytes into a destination of
// their size: both destinations are written once before the timing, so that
// neither pays for the first touch of its pages.
void BM_Rgb24ToGray8KernelAvx2(benchmark::State &state) {
    namespace Images = Vantor::Images::Internal;
    const std::vector<KUInt8> src = RandomBytes(size_t{kWidth} * kHeight * 3);
    std::vector<KUInt8> dst(size_t{kWidth} * kHeight, 1);
    const int previous = Images::SimdLimit(Images::kSimdAvx2);
    for (auto _ : state) {
        for (KUInt32 y = 0; y < kHeight; ++y)
            Images::SimdRgb24ToGray8(dst.data() + size_t{y} * kWidth, src.data() + size_t{y} * kWidth * 3, kWidth);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    Images::SimdLimit(previous);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight * 3);
}
void BM_MemcpyRgbSource(benchmark::State &state) {
    const std::vector<KUInt8> src = RandomBytes(size_t{kWidth} * kHeight * 3);
    std::vector<KUInt8> dst(src.size(), 1);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.size()));
}
void BM_Gray8ToRgb24(benchmark::State &state) { Convert(state, 0x303003, 3, 0x301001, 1); }
void BM_Gray16ToGray8(benchmark::State &state) { Convert(state, 0x301001, 1, 0x401001, 2); }
void BM_Gray8Copy(benchmark::State &state) { Convert(state, 0x301001, 1, 0x301001, 1); }
// The general road, for comparison: 16-bit gray into 8-bit gray with an own
// destination range.
void BM_Gray16ToGray8General(benchmark::State &state) {
    const std::vector<KUInt8> src = RandomBytes(size_t{kWidth} * kHeight * 2);
    std::vector<KUInt8> dst(size_t{kWidth} * kHeight);
    void *dstPlanes[1] = {dst.data()};
    const void *srcPlanes[1] = {src.data()};
    const KUInt8 min = 16, max = 235;
    for (auto _ : state) {
        KPixelConverter *converter = nullptr;
        KPixelConverterCreate(0x301001, &min, &max, nullptr, 0, dstPlanes, kWidth, 0x401001, nullptr, nullptr,
                              nullptr, 0, srcPlanes, kWidth * 2, kWidth, KFalse, &converter);
        for (KUInt32 y = 0; y < kHeight; ++y) KPixelConverterConvertRow(converter);
        KPixelConverterFree(converter);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight * 2);
}

void BM_Memcpy(benchmark::State &state) {
    const size_t size = size_t{kWidth} * kHeight * static_cast<size_t>(state.range(0));
    const std::vector<KUInt8> src = RandomBytes(size);
    std::vector<KUInt8> dst(size);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), size);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

}  // namespace

BENCHMARK(BM_Memcpy)->Arg(1)->Arg(2)->Arg(3);
BENCHMARK(BM_Rgb24ToGray8);
BENCHMARK(BM_Rgb24ToGray8Avx2);
BENCHMARK(BM_Rgb24ToGray8KernelAvx2);
BENCHMARK(BM_MemcpyRgbSource);
BENCHMARK(BM_Gray8ToRgb24);
BENCHMARK(BM_Gray16ToGray8);
BENCHMARK(BM_Gray8Copy);
BENCHMARK(BM_Gray16ToGray8General);

int main(int argc, char **argv) {
    KCoreStart();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    KCoreStop();
    return 0;
}

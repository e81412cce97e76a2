// What the benches that set our codecs beside a reference library share: a
// checksum of outputs, a timed run checked against its expected output, and
// two ways of doing the same work timed against each
// other in one run, so that the machine's load weighs on both alike (each
// runs once to warm up, then the two run alternately `rounds` times; the
// medians of their times).
#ifndef BENCH_REFERENCE_COMPARE_HPP
#define BENCH_REFERENCE_COMPARE_HPP

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

// FNV-1a over the bytes: equal outputs give equal sums. `hash` goes on from
// the sum of the bytes before.
inline uint64_t Checksum(const uint8_t *data, size_t size, uint64_t hash = 0xCBF29CE484222325ull) {
    for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001B3ull;
    return hash;
}

// The sum of `height` rows of `rowBytes` bytes each, `stride` apart from
// `first`: that of the rows packed one after the other.
inline uint64_t ChecksumRows(const uint8_t *first, size_t stride, size_t height, size_t rowBytes) {
    uint64_t hash = Checksum(nullptr, 0);
    for (size_t y = 0; y < height; ++y) hash = Checksum(first + y * stride, rowBytes, hash);
    return hash;
}

struct MedianTimes {
    double FirstMs = 0;
    double SecondMs = 0;
    double Ratio() const { return FirstMs / SecondMs; }
};

// `first` and `second` return a value the optimiser must keep.
template <typename First, typename Second>
MedianTimes AlternatingMedians(int rounds, First first, Second second) {
    benchmark::DoNotOptimize(first());
    benchmark::DoNotOptimize(second());
    std::vector<double> times[2];
    auto timed = [](auto &work) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(work());
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    for (int r = 0; r < rounds; ++r) {
        times[0].push_back(timed(first));
        times[1].push_back(timed(second));
    }
    for (auto &t : times) std::sort(t.begin(), t.end());
    return {times[0][times[0].size() / 2], times[1][times[1].size() / 2]};
}

// Times `run(false)` over the benchmark's iterations, then checks the sum
// `run(true)` gives of the last output against `expected` outside the timing
// (a difference is recorded in `mismatch` and fails the benchmark), and
// reports the rate in megapixels a second.
template <typename Run>
void TimeAndCheck(benchmark::State &state, Run run, uint64_t expected, const char *label, double megapixels,
                  bool &mismatch) {
    for (auto _ : state) benchmark::DoNotOptimize(run(false));
    if (run(true) != expected) {
        mismatch = true;
        state.SkipWithError("the output differs from the first");
    }
    state.SetLabel(label);
    state.counters["MPixel/s"] =
        benchmark::Counter(double(state.iterations()) * megapixels, benchmark::Counter::kIsRate);
}

}  // namespace bench

#endif

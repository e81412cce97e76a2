// Two ways of doing the same work timed against each other in one run, so
// that the machine's load weighs on both alike: each runs once to warm up,
// then the two run alternately `rounds` times; the medians of their times.
#ifndef BENCH_ALTERNATING_RUNS_HPP
#define BENCH_ALTERNATING_RUNS_HPP

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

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

}  // namespace bench

#endif

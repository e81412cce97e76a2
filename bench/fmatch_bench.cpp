// Finger matching throughput: one probe record against a gallery of stored
// finger records of 40 to 60 minutiae, with the finger record matcher at
// default settings (start once, next for every gallery record, end), on one
// core. Genuine galleries hold a perturbed impression of each probe (minutiae
// moved by up to 3 units and turned by up to 2, a few dropped, a few
// spurious ones added); impostor galleries hold unrelated random records.
// The older comparison method and palm records (120 minutiae, minutiae
// parts) are measured the same way.
//
// Before the timing, the memory a matcher holds is measured from the C
// heap's own statistics: right after creation, and after its first
// comparison (its working buffers are claimed then) for a finger and for a
// palm matcher.
//
// Self-checking: every genuine pair must score at or above the threshold,
// impostors must mostly score 0, and the score sum of each timed pass must
// equal the sum computed before timing; a mismatch fails the run (exit
// status 1).
//
// Environment: K_FMATCH_BENCH_GALLERY (records per gallery, default 200).
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "KCore.h"
#include "KFMatcher.h"
#include "KParameter.h"
#include "synthetic_fingers.hpp"

namespace {

using ktest::FingerBytes;

struct Gallery {
    std::vector<FingerBytes> Probes;  // one probe per gallery record
    std::vector<FingerBytes> Records;
    int64_t ScoreSum = 0;
    int Matches = 0;  // scores at or above the threshold
};

size_t GallerySize() {
    const char *value = std::getenv("K_FMATCH_BENCH_GALLERY");
    const long size = value ? std::atol(value) : 0;
    return size > 0 ? static_cast<size_t>(size) : 200;
}

bool g_failed = false;

Gallery MakeGallery(bool genuine, bool palm) {
    Gallery g;
    ktest::FingerRecordOptions options;
    options.Palm = palm;
    options.Size = palm ? 2000 : 1000;
    options.RidgeCountsType = kfrctEightNeighborsWithIndexes;  // as the extractor stores them
    const size_t n = GallerySize();
    for (size_t i = 0; i < n; ++i) {
        const uint32_t seed = static_cast<uint32_t>(i * 2 + 1);
        const int count = palm ? 120 : 40 + static_cast<int>(i % 21);
        const int extent = palm ? 1400 : 400;
        const auto minutiae = ktest::RandomMinutiae(seed, count, extent, 100);
        g.Probes.push_back(ktest::StoredFingerRecord(minutiae, options));
        g.Records.push_back(ktest::StoredFingerRecord(
            genuine ? ktest::Perturbed(minutiae, seed + 7, 3, 4, 4)
                    : ktest::RandomMinutiae(seed + 100000, 40 + static_cast<int>((i * 7) % 21), extent, 100),
            options));
    }
    return g;
}

HKObject NewMatcher(bool palm, bool old) {
    HKObject h = nullptr;
    if (KFMatcherCreateEx(palm ? KTrue : KFalse, &h) < 0) return nullptr;
    const KBool useOld = old ? KTrue : KFalse;
    KObjectSetParameterW(h, KFM_PARAMETER_USE_OLD, &useOld);
    return h;
}

// Probe i against record i: the pairs of a verification run.
int64_t ScorePairs(HKObject h, const Gallery &g, int *pMatches) {
    int64_t sum = 0;
    int matches = 0;
    for (size_t i = 0; i < g.Records.size(); ++i) {
        KInt32 score = 0;
        if (KFMatcherVerify(h, g.Probes[i].data(), g.Probes[i].size(), g.Records[i].data(), g.Records[i].size(),
                            nullptr, &score) < 0)
            return -1;
        sum += score;
        matches += score >= 48;
    }
    if (pMatches) *pMatches = matches;
    return sum;
}

// One probe against the whole gallery, as an identification runs.
void BM_Identify(benchmark::State &state, bool genuine, bool palm, bool old) {
    Gallery g = MakeGallery(genuine, palm);
    HKObject h = NewMatcher(palm, old);
    int matches = 0;
    const int64_t expected = ScorePairs(h, g, &matches);
    const size_t n = g.Records.size();
    if (expected < 0 || (genuine && matches != static_cast<int>(n)) || (!genuine && matches > static_cast<int>(n / 50))) {
        std::fprintf(stderr, "self-check failed: %d of %zu pairs matched (%s)\n", matches, n,
                     genuine ? "genuine" : "impostor");
        g_failed = true;
        state.SkipWithError("self-check failed");
        KObjectFree(h);
        return;
    }
    // Identification of probe 0 against every record, checked against a
    // first pass.
    auto identify = [&]() -> int64_t {
        int64_t sum = 0;
        if (KFMatcherIdentifyStart(h, g.Probes[0].data(), g.Probes[0].size(), nullptr) < 0) return -1;
        for (size_t i = 0; i < n; ++i) {
            KInt32 score = 0;
            KFMatcherIdentifyNext(h, g.Records[i].data(), g.Records[i].size(), nullptr, &score);
            sum += score;
        }
        KFMatcherIdentifyEnd(h);
        return sum;
    };
    const int64_t reference = identify();
    for (auto _ : state) {
        const int64_t sum = identify();
        if (sum != reference) {
            g_failed = true;
            state.SkipWithError("scores changed between passes");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
    state.counters["comparisons/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(n), benchmark::Counter::kIsRate);
    state.counters["pair_matches"] = matches;
    KObjectFree(h);
}

// Verification of every pair (the probe's working form is built each time).
void BM_VerifyPairs(benchmark::State &state, bool genuine) {
    Gallery g = MakeGallery(genuine, false);
    HKObject h = NewMatcher(false, false);
    int matches = 0;
    const int64_t expected = ScorePairs(h, g, &matches);
    for (auto _ : state) {
        if (ScorePairs(h, g, nullptr) != expected) {
            g_failed = true;
            state.SkipWithError("scores changed between passes");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(g.Records.size()));
    state.counters["verifications/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(g.Records.size()), benchmark::Counter::kIsRate);
    state.counters["pair_matches"] = matches;
    KObjectFree(h);
}

BENCHMARK_CAPTURE(BM_Identify, finger_genuine, true, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Identify, finger_impostor, false, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Identify, finger_older_method_impostor, false, false, true)
    
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Identify, palm_120_impostor, false, true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_VerifyPairs, finger_genuine, true)->Unit(benchmark::kMillisecond);

// Heap bytes in use, from the C library's statistics.
size_t HeapInUse() { return mallinfo2().uordblks; }

void ReportMemory() {
    for (bool palm : {false, true}) {
        const Gallery g = [&] {
            Gallery one;
            ktest::FingerRecordOptions options;
            options.Palm = palm;
            options.Size = palm ? 2000 : 1000;
            const auto minutiae = ktest::RandomMinutiae(3, palm ? 120 : 50, palm ? 1400 : 400, 100);
            one.Probes.push_back(ktest::StoredFingerRecord(minutiae, options));
            one.Records.push_back(ktest::StoredFingerRecord(ktest::Perturbed(minutiae, 4), options));
            return one;
        }();
        const size_t before = HeapInUse();
        HKObject h = NewMatcher(palm, false);
        const size_t created = HeapInUse();
        KInt32 score = 0;
        KFMatcherVerify(h, g.Probes[0].data(), g.Probes[0].size(), g.Records[0].data(), g.Records[0].size(), nullptr,
                        &score);
        const size_t used = HeapInUse();
        KObjectFree(h);
        std::printf("%s matcher: %zu bytes after creation, %zu bytes after its first comparison (%d minutiae)\n",
                    palm ? "palm" : "finger", created - before, used - before, palm ? 120 : 50);
    }
}

}  // namespace

int main(int argc, char **argv) {
    KCoreStart();
    ReportMemory();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    KCoreStop();
    return g_failed ? 1 : 0;
}

// The multi-modal matcher on the demo's path: one stored iris record as
// probe, identified against a gallery of bare stored iris records (one
// genuine capture of the probe's eye in every 100, the rest impostors),
// through KMatcher and, in the same run, through the iris record matcher
// KEMatcher on the same records. The summary gives both rates and their
// ratio; the goal is KMatcher within 10% of KEMatcher.
//
// Self-checking: KMatcher's score of every record must equal KEMatcher's
// (checked record by record once before timing), and the sum and count of
// the scores of every timed pass must equal those of that check. A mismatch
// fails the run (exit status 1).
//
// It also measures what a created KMatcher costs the process: the bytes the
// allocator hands out and the resident memory gained, for one matcher and
// per matcher over ten.
//
// The default run identifies against 10,000 records, for the smoke test;
// K_MMATCH_RECORDS=100000 (or any other count) sets the gallery size, and
// K_MMATCH_ROUNDS the rounds of the paired measurement (default 20).
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "KCore.h"
#include "KEMatcher.h"
#include "KMatcher.h"
#include "synthetic_iris_codes.hpp"

namespace {

constexpr size_t kDefaultGallerySize = 10000;
constexpr size_t kGenuineEvery = 100;
constexpr size_t kRecordSize = ktest::kStoredIrisRecordSize;

size_t GallerySize() {
    if (const char *text = std::getenv("K_MMATCH_RECORDS")) {
        const long n = std::atol(text);
        if (n > 0) return static_cast<size_t>(n);
    }
    return kDefaultGallerySize;
}

struct Gallery {
    std::vector<uint8_t> Probe;
    std::vector<uint8_t> Bytes;  // Count stored records back to back
    size_t Count = 0;
    size_t Genuine = 0;
    const uint8_t *Record(size_t i) const { return Bytes.data() + i * kRecordSize; }
};

const Gallery &TheGallery() {
    static const Gallery gallery = [] {
        Gallery g;
        g.Count = GallerySize();
        ktest::IrisCodes eye = ktest::RandomIrisCodes(2024);
        g.Probe = ktest::StoredIrisRecord(eye);
        g.Bytes.resize(g.Count * kRecordSize);
        ktest::CodeRandom random(7);
        for (size_t i = 0; i < g.Count; ++i) {
            ktest::IrisCodes codes;
            if (i % kGenuineEvery == kGenuineEvery / 2) {
                const int turn = static_cast<int>(random.Next() % 9) - 4;
                codes = ktest::GenuineCapture(eye, turn, 0.15 + 0.15 * random.Uniform(), i, i % 4 == 0);
                ++g.Genuine;
            } else {
                codes = ktest::RandomIrisCodes(100000 + i);
            }
            const std::vector<uint8_t> stored = ktest::StoredIrisRecord(codes);
            std::memcpy(g.Bytes.data() + i * kRecordSize, stored.data(), stored.size());
        }
        return g;
    }();
    return gallery;
}

struct Checksum {
    int64_t Sum = 0;
    size_t Matches = 0;
    bool operator==(const Checksum &other) const { return Sum == other.Sum && Matches == other.Matches; }
};

// One identification as the demo runs it: start, next for every record, end.
template <typename Start, typename Next, typename End>
bool Identify(HKObject matcher, Start start, Next next, End end, Checksum *pChecksum,
              std::vector<KInt32> *pScores = nullptr) {
    const Gallery &g = TheGallery();
    Checksum checksum;
    if (start(matcher, g.Probe.data(), g.Probe.size(), nullptr) < 0) return false;
    for (size_t i = 0; i < g.Count; ++i) {
        KInt32 score = 0;
        if (next(matcher, g.Record(i), kRecordSize, nullptr, &score) < 0) return false;
        checksum.Sum += score;
        checksum.Matches += score > 0;
        if (pScores) pScores->push_back(score);
    }
    *pChecksum = checksum;
    return end(matcher) >= 0;
}

bool IdentifyIrisMatcher(HKObject matcher, Checksum *pChecksum, std::vector<KInt32> *pScores = nullptr) {
    return Identify(matcher, KEMatcherIdentifyStart, KEMatcherIdentifyNext, KEMatcherIdentifyEnd, pChecksum, pScores);
}
bool IdentifyMultiMatcher(HKObject matcher, Checksum *pChecksum, std::vector<KInt32> *pScores = nullptr) {
    return Identify(matcher, KMatcherIdentifyStart, KMatcherIdentifyNext, KMatcherIdentifyEnd, pChecksum, pScores);
}

// The reference: both matchers' scores record by record, which must agree.
struct Reference {
    Checksum Expected;
    bool Valid = false;
};

const Reference &TheReference() {
    static const Reference reference = [] {
        Reference r;
        HKObject iris = nullptr, multi = nullptr;
        std::vector<KInt32> irisScores, multiScores;
        Checksum irisChecksum, multiChecksum;
        r.Valid = KEMatcherCreate(&iris) >= 0 && KMatcherCreate(&multi) >= 0 &&
                  IdentifyIrisMatcher(iris, &irisChecksum, &irisScores) &&
                  IdentifyMultiMatcher(multi, &multiChecksum, &multiScores) && irisScores == multiScores &&
                  irisChecksum.Matches == TheGallery().Genuine;
        r.Expected = irisChecksum;
        KObjectFree(iris);
        KObjectFree(multi);
        return r;
    }();
    return reference;
}

struct Rates {
    std::vector<double> Values;
    double Median() const {
        if (Values.empty()) return 0;
        std::vector<double> sorted = Values;
        std::sort(sorted.begin(), sorted.end());
        const size_t n = sorted.size();
        return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
};

Rates g_irisRates, g_multiRates;
bool g_failed = false;

template <typename Create, typename Pass>
void Measure(benchmark::State &state, Rates &rates, Create create, Pass pass) {
    const Reference &reference = TheReference();
    HKObject matcher = nullptr;
    if (!reference.Valid || create(&matcher) < 0) {
        g_failed = true;
        state.SkipWithError("the matchers disagree or the reference identification failed");
        KObjectFree(matcher);
        return;
    }
    double seconds = 0;
    size_t items = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        Checksum checksum;
        if (!pass(matcher, &checksum) || !(checksum == reference.Expected)) {
            g_failed = true;
            state.SkipWithError("checksum mismatch");
            break;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        items += TheGallery().Count;
    }
    state.SetItemsProcessed(static_cast<int64_t>(items));
    if (seconds > 0) rates.Values.push_back(static_cast<double>(items) / seconds);
    KObjectFree(matcher);
}

void BM_IrisRecordMatcher(benchmark::State &state) {
    Measure(state, g_irisRates, KEMatcherCreate,
            [](HKObject m, Checksum *c) { return IdentifyIrisMatcher(m, c); });
}

void BM_MultiModalMatcher(benchmark::State &state) {
    Measure(state, g_multiRates, KMatcherCreate,
            [](HKObject m, Checksum *c) { return IdentifyMultiMatcher(m, c); });
}

BENCHMARK(BM_IrisRecordMatcher)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MultiModalMatcher)->Unit(benchmark::kMillisecond);

// ---- paired passes ---------------------------------------------------------------------
// On a shared machine one matcher's repetitions may meet a busier moment than
// the other's. The paired measurement alternates one pass of each matcher
// over the gallery, round after round, timed in the thread's processor time,
// and compares the fastest pass of each: the least disturbed figure either
// can reach.

struct Paired {
    double IrisBest = 0, MultiBest = 0;  // records per second
    int Rounds = 0;
};

// The processor time of the calling thread: what a pass costs, without the
// time other work on a shared machine takes the processor away.
double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

Paired MeasurePaired(int rounds) {
    Paired paired;
    const Reference &reference = TheReference();
    HKObject iris = nullptr, multi = nullptr;
    if (!reference.Valid || KEMatcherCreate(&iris) < 0 || KMatcherCreate(&multi) < 0) {
        g_failed = true;
    } else {
        const auto timed = [&](auto pass, HKObject matcher) {
            const double start = ThreadSeconds();
            Checksum checksum;
            if (!pass(matcher, &checksum) || !(checksum == reference.Expected)) g_failed = true;
            const double seconds = ThreadSeconds() - start;
            return seconds > 0 ? static_cast<double>(TheGallery().Count) / seconds : 0.0;
        };
        for (int round = 0; round < rounds; ++round) {
            paired.IrisBest = std::max(paired.IrisBest, timed([](HKObject m, Checksum *c) {
                return IdentifyIrisMatcher(m, c);
            }, iris));
            paired.MultiBest = std::max(paired.MultiBest, timed([](HKObject m, Checksum *c) {
                return IdentifyMultiMatcher(m, c);
            }, multi));
        }
        paired.Rounds = rounds;
    }
    KObjectFree(iris);
    KObjectFree(multi);
    return paired;
}

int PairedRounds() {
    if (const char *text = std::getenv("K_MMATCH_ROUNDS")) {
        const int n = std::atoi(text);
        if (n > 0) return n;
    }
    return 20;
}

// ---- memory of a created matcher ---------------------------------------------------

size_t AllocatedBytes() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

size_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

void PrintMatcherMemory() {
    constexpr int kMatchers = 10;
    HKObject matchers[kMatchers] = {};
    const size_t allocated0 = AllocatedBytes(), resident0 = ResidentBytes();
    if (KMatcherCreate(&matchers[0]) < 0) {
        g_failed = true;
        return;
    }
    const size_t allocated1 = AllocatedBytes(), resident1 = ResidentBytes();
    for (int i = 1; i < kMatchers; ++i)
        if (KMatcherCreate(&matchers[i]) < 0) g_failed = true;
    const size_t allocated10 = AllocatedBytes(), resident10 = ResidentBytes();
    for (HKObject &matcher : matchers) KObjectFree(matcher);
    const auto kb = [](size_t after, size_t before) { return after >= before ? (after - before) / 1024.0 : 0.0; };
    std::printf(
        "memory of a created KMatcher: %.1f KB allocated, %.1f KB resident; per matcher over %d: %.1f KB "
        "allocated, %.1f KB resident\n",
        kb(allocated1, allocated0), kb(resident1, resident0), kMatchers, kb(allocated10, allocated0) / kMatchers,
        kb(resident10, resident0) / kMatchers);
}

void PrintSummary() {
    const Gallery &g = TheGallery();
    std::printf(
        "\nidentification of one iris record against %zu bare stored iris records (%zu genuine), "
        "million records per second (median of the repetitions):\n",
        g.Count, g.Genuine);
    const double iris = g_irisRates.Median(), multi = g_multiRates.Median();
    std::printf("  KEMatcher (iris record matcher): %.3f\n", iris / 1e6);
    std::printf("  KMatcher (multi-modal matcher):  %.3f\n", multi / 1e6);
    if (iris > 0 && multi > 0) std::printf("  KMatcher / KEMatcher = %.3f (goal: at least 0.90)\n", multi / iris);
    const Paired paired = MeasurePaired(PairedRounds());
    if (paired.IrisBest > 0 && paired.MultiBest > 0)
        std::printf(
            "paired passes in processor time, fastest of %d each: KEMatcher %.3f, KMatcher %.3f, KMatcher / KEMatcher "
            "= %.3f\n",
            paired.Rounds, paired.IrisBest / 1e6, paired.MultiBest / 1e6, paired.MultiBest / paired.IrisBest);
    std::printf("self-check: %s\n", g_failed ? "FAILED" : "KMatcher's scores equal KEMatcher's, record by record");
}

}  // namespace

int main(int argc, char **argv) {
    KCoreStart();
    PrintMatcherMemory();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    PrintSummary();
    benchmark::Shutdown();
    KCoreStop();
    return g_failed ? 1 : 0;
}

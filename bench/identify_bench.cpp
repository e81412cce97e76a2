// Identification throughput: one probe against 100,000 stored iris records
// (one genuine capture of the probe's eye in every 100, the rest impostors)
// with the iris record matcher at default settings, as the demo identifies:
// start, next for every stored record, end.
//
// In the same run a plain kernel only XORs and counts the bytes the matcher's
// coarse search reads (the probe's searched half-code turns against each
// record's half code), once with the population-count instruction on 64-bit
// words and once with 256-bit vectors, fetching ahead through the gallery as
// the matcher does; the summary gives both throughputs and the matcher's
// share of each.
//
// A second measurement identifies against the first 1,000 records, held in
// the caches, to show the matcher's speed without memory waits.
//
// Self-checking: the sum and count of the matcher's scores over the gallery
// must equal those of the portable bit path, computed once before timing,
// and every genuine capture must be found; the plain kernels must agree on
// their counts. A mismatch fails the run (exit status 1).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "../tests/support/synthetic_iris_codes.hpp"
#include "KCore.h"
#include "KEMatcher.h"
#include "src/KBitKernels.hpp"
#include "src/KEMatcherObject.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define K_BENCH_X86 1
#else
#define K_BENCH_X86 0
#endif

namespace {

using Vantor::Internal::KBitPath;

constexpr size_t kGallerySize = 100000;
constexpr size_t kGenuineEvery = 100;
constexpr int kRotationSteps = 5;                       // default MaximalRotation 10
constexpr int kSearchedTurns = 2 * kRotationSteps - 1;  // coarse turns -4 .. 4
constexpr size_t kHalfCodeOffset = 16 + 4 + ktest::kFullCodeSize + 4;

struct Gallery {
    std::vector<uint8_t> Probe;
    std::vector<uint8_t> Records;  // kGallerySize stored records back to back
    std::vector<uint8_t> Turns;    // the probe's searched half-code turns, for the plain kernels
    size_t Genuine = 0;
    const uint8_t *Record(size_t i) const { return Records.data() + i * ktest::kStoredIrisRecordSize; }
};

const Gallery &TheGallery() {
    static const Gallery gallery = [] {
        Gallery g;
        ktest::IrisCodes eye = ktest::RandomIrisCodes(2024);
        g.Probe = ktest::StoredIrisRecord(eye);
        g.Records.resize(kGallerySize * ktest::kStoredIrisRecordSize);
        ktest::CodeRandom random(7);
        for (size_t i = 0; i < kGallerySize; ++i) {
            ktest::IrisCodes codes;
            if (i % kGenuineEvery == kGenuineEvery / 2) {
                int turn = static_cast<int>(random.Next() % 9) - 4;
                codes = ktest::GenuineCapture(eye, turn, 0.15 + 0.15 * random.Uniform(), i, i % 4 == 0);
                ++g.Genuine;
            } else {
                codes = ktest::RandomIrisCodes(100000 + i);
            }
            std::vector<uint8_t> stored = ktest::StoredIrisRecord(codes);
            std::memcpy(g.Records.data() + i * ktest::kStoredIrisRecordSize, stored.data(), stored.size());
        }
        for (int t = 0; t < kSearchedTurns; ++t) {
            std::vector<uint8_t> turned = ktest::TurnRows(eye.Half, ktest::kHalfCodeWidth, t + 1 - kRotationSteps);
            g.Turns.insert(g.Turns.end(), turned.begin(), turned.end());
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

// One identification over the first `count` records of the gallery.
bool Identify(HKObject matcher, const Gallery &g, size_t count, Checksum *pChecksum) {
    Checksum checksum;
    if (KEMatcherIdentifyStart(matcher, g.Probe.data(), g.Probe.size(), nullptr) < 0) return false;
    for (size_t i = 0; i < count; ++i) {
        KInt32 score = 0;
        if (KEMatcherIdentifyNext(matcher, g.Record(i), ktest::kStoredIrisRecordSize, nullptr, &score) < 0)
            return false;
        checksum.Sum += score;
        checksum.Matches += score > 0;
    }
    *pChecksum = checksum;
    return KEMatcherIdentifyEnd(matcher) >= 0;
}

// The checksum of the first `count` records on the portable path.
Checksum PortableChecksum(size_t count) {
    Checksum checksum;
    HKObject matcher = nullptr;
    if (KEMatcherCreate(&matcher) < 0 || Vantor::Internal::KEMatcherSetBitPath(matcher, KBitPath::Portable) < 0 ||
        !Identify(matcher, TheGallery(), count, &checksum))
        checksum.Sum = -1;
    KObjectFree(matcher);
    return checksum;
}

// ---- plain kernels: XOR and count, nothing else ------------------------------

uint64_t Load64(const uint8_t *p) {
    uint64_t value;
    std::memcpy(&value, p, 8);
    return value;
}

#if K_BENCH_X86
__attribute__((target("popcnt"))) uint64_t PlainPopcnt(const uint8_t *turns, const uint8_t *half) {
    uint64_t differing = 0;
    for (int t = 0; t < kSearchedTurns; ++t)
        for (size_t w = 0; w < ktest::kHalfCodeSize; w += 8)
            differing += static_cast<uint64_t>(
                __builtin_popcountll(Load64(turns + t * ktest::kHalfCodeSize + w) ^ Load64(half + w)));
    return differing;
}

__attribute__((target("avx2,popcnt"))) uint64_t PlainAvx2(const uint8_t *turns, const uint8_t *half) {
    const __m256i lut = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2, 1, 2, 2, 3, 1, 2,
                                         2, 3, 2, 3, 3, 4);
    const __m256i low = _mm256_set1_epi8(0x0F);
    __m256i gallery[8];
    for (int v = 0; v < 8; ++v) gallery[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(half + 32 * v));
    __m256i total = _mm256_setzero_si256();
    for (int t = 0; t < kSearchedTurns; ++t) {
        __m256i bytes = _mm256_setzero_si256();
        for (int v = 0; v < 8; ++v) {
            __m256i x = _mm256_xor_si256(
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(turns + t * ktest::kHalfCodeSize + 32 * v)),
                gallery[v]);
            bytes = _mm256_add_epi8(
                bytes, _mm256_add_epi8(_mm256_shuffle_epi8(lut, _mm256_and_si256(x, low)),
                                       _mm256_shuffle_epi8(lut, _mm256_and_si256(_mm256_srli_epi16(x, 4), low))));
        }
        total = _mm256_add_epi64(total, _mm256_sad_epu8(bytes, _mm256_setzero_si256()));
    }
    uint64_t lanes[4];
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(lanes), total);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}
#endif

uint64_t PlainPortable(const uint8_t *turns, const uint8_t *half) {
    uint64_t differing = 0;
    for (int t = 0; t < kSearchedTurns; ++t)
        for (size_t b = 0; b < ktest::kHalfCodeSize; ++b)
            differing += static_cast<uint64_t>(__builtin_popcount(turns[t * ktest::kHalfCodeSize + b] ^ half[b]));
    return differing;
}

// The plain pass asks for the half code of the record two places ahead, as
// the matcher asks for the lines a following record would occupy.
uint64_t PlainPass(uint64_t (*kernel)(const uint8_t *, const uint8_t *), const Gallery &g) {
    uint64_t sum = 0;
    for (size_t i = 0; i < kGallerySize; ++i) {
        const uint8_t *ahead = g.Record(i) + 2 * ktest::kStoredIrisRecordSize + kHalfCodeOffset;
        for (size_t offset = 0; offset < ktest::kHalfCodeSize + 64; offset += 64) __builtin_prefetch(ahead + offset);
        sum += kernel(g.Turns.data(), g.Record(i) + kHalfCodeOffset);
    }
    return sum;
}

const uint64_t &ExpectedPlainSum() {
    static const uint64_t sum = PlainPass(PlainPortable, TheGallery());
    return sum;
}

// ---- measurements --------------------------------------------------------------

struct Rate {
    double ItemsPerSecond = 0;
};
Rate g_identifyRate, g_residentRate, g_popcntRate, g_avx2Rate;
bool g_failed = false;

template <typename Pass>
void Measure(benchmark::State &state, Rate &rate, Pass pass) {
    double seconds = 0;
    size_t items = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (!pass()) {
            g_failed = true;
            state.SkipWithError("checksum mismatch");
            break;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        items += kGallerySize;
    }
    state.SetItemsProcessed(static_cast<int64_t>(items));
    // With --benchmark_repetitions the summary keeps the best repetition,
    // the one least disturbed by other work on the machine.
    if (seconds > 0 && static_cast<double>(items) / seconds > rate.ItemsPerSecond)
        rate.ItemsPerSecond = static_cast<double>(items) / seconds;
}

// The whole gallery, from memory.
void BM_Identify(benchmark::State &state) {
    const Gallery &g = TheGallery();
    static const Checksum expected = PortableChecksum(kGallerySize);
    HKObject matcher = nullptr;
    if (KEMatcherCreate(&matcher) < 0 || expected.Sum < 0 || expected.Matches != g.Genuine) {
        g_failed = true;
        state.SkipWithError("reference identification failed");
        KObjectFree(matcher);
        return;
    }
    Measure(state, g_identifyRate, [&] {
        Checksum checksum;
        return Identify(matcher, g, kGallerySize, &checksum) && checksum == expected;
    });
    state.counters["genuine"] = static_cast<double>(g.Genuine);
    KObjectFree(matcher);
}

// The first 1,000 records (2.3 MB, held in the caches) identified 100 times:
// the matcher's own speed, without waiting for memory.
constexpr size_t kResidentSize = 1000;
void BM_IdentifyResident(benchmark::State &state) {
    const Gallery &g = TheGallery();
    static const Checksum expected = PortableChecksum(kResidentSize);
    HKObject matcher = nullptr;
    if (KEMatcherCreate(&matcher) < 0 || expected.Sum < 0) {
        g_failed = true;
        state.SkipWithError("reference identification failed");
        KObjectFree(matcher);
        return;
    }
    Measure(state, g_residentRate, [&] {
        for (size_t pass = 0; pass < kGallerySize / kResidentSize; ++pass) {
            Checksum checksum;
            if (!Identify(matcher, g, kResidentSize, &checksum) || !(checksum == expected)) return false;
        }
        return true;
    });
    KObjectFree(matcher);
}

void PlainBenchmark(benchmark::State &state, KBitPath path, Rate &rate) {
#if K_BENCH_X86
    if (!Vantor::Internal::KBitPathIsSupported(path)) {
        state.SkipWithError("not supported by this processor");
        return;
    }
    auto kernel = path == KBitPath::Avx2 ? PlainAvx2 : PlainPopcnt;
    const Gallery &g = TheGallery();
    const uint64_t expected = ExpectedPlainSum();
    Measure(state, rate, [&] { return PlainPass(kernel, g) == expected; });
#else
    (void)path, (void)rate;
    state.SkipWithError("not supported by this processor");
#endif
}

void BM_PlainKernelPopcnt(benchmark::State &state) { PlainBenchmark(state, KBitPath::Popcnt, g_popcntRate); }
void BM_PlainKernelAvx2(benchmark::State &state) { PlainBenchmark(state, KBitPath::Avx2, g_avx2Rate); }

BENCHMARK(BM_Identify)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdentifyResident)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainKernelPopcnt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainKernelAvx2)->Unit(benchmark::kMillisecond);

void PrintSummary() {
    const char *path = "portable";
    switch (Vantor::Internal::KBitBestPath()) {
    case KBitPath::Avx2:
        path = "avx2";
        break;
    case KBitPath::Popcnt:
        path = "popcnt";
        break;
    default:
        break;
    }
    std::printf("\nidentification (%s path): %.2f million comparisons/s over %zu records (%zu genuine)\n", path,
                g_identifyRate.ItemsPerSecond / 1e6, kGallerySize, TheGallery().Genuine);
    if (g_residentRate.ItemsPerSecond > 0)
        std::printf("identification of %zu records held in the caches: %.2f million comparisons/s\n", kResidentSize,
                    g_residentRate.ItemsPerSecond / 1e6);
    for (const auto &[name, rate] : {std::pair{"popcnt", g_popcntRate}, std::pair{"avx2", g_avx2Rate}}) {
        if (rate.ItemsPerSecond <= 0) continue;
        std::printf("plain kernel (%s): %.2f million records/s; matcher / plain = %.2f\n", name,
                    rate.ItemsPerSecond / 1e6, g_identifyRate.ItemsPerSecond / rate.ItemsPerSecond);
    }
    std::printf("self-check: %s\n", g_failed ? "FAILED" : "scores and counts as expected");
}

}  // namespace

int main(int argc, char **argv) {
    KCoreStart();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    PrintSummary();
    benchmark::Shutdown();
    KCoreStop();
    return g_failed ? 1 : 0;
}

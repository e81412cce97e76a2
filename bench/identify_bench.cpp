// Identification throughput: one probe against 100,000 stored iris records
// (one genuine capture of the probe's eye in every 100, the rest impostors)
// with the iris record matcher at default settings, as the demo identifies:
// start, next for every stored record, end.
//
// In the same run a plain kernel only XORs and counts the bytes the matcher's
// coarse search reads (the probe's searched half-code turns against each
// record's half code), with the population-count instruction on 64-bit
// words, with 256-bit vectors and with 512-bit vectors, fetching ahead
// through the gallery as the matcher does; the summary gives the
// throughputs, the matcher's share of the best plain kernel's and, for the
// matcher on the processor's best bit path and on the 256-bit vector path,
// its share of the plain kernel of the same instruction set.
//
// Both are measured twice: over the gallery in an ordinary vector, and over
// a copy in memory that asks the system for 2 MB pages (an identification
// server may hold its gallery so; with 100,000 records in 4 KB pages a good
// part of the time goes to address translation, for the matcher and the
// plain kernel alike). A third measurement identifies against the first
// 1,000 records, held in the caches, to show the matcher's speed without
// memory waits.
//
// Every rate is kept per repetition (--benchmark_repetitions); the summary
// gives the median and the best.
//
// Self-checking: the sum and count of the matcher's scores over the gallery
// must equal those of the portable bit path, computed once before timing,
// and every genuine capture must be found; the plain kernels must agree on
// their counts. A mismatch fails the run (exit status 1).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "synthetic_iris_codes.hpp"
#include "KCore.h"
#include "KEMatcher.h"
#include "KBitKernels.hpp"
#include "KEMatcherObject.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define K_BENCH_X86 1
#else
#define K_BENCH_X86 0
#endif

#if defined(__linux__)
#include <sys/mman.h>
#define K_BENCH_LARGE_PAGES 1
#else
#define K_BENCH_LARGE_PAGES 0
#endif

namespace {

using Vantor::Internal::KBitPath;

constexpr size_t kGallerySize = 100000;
constexpr size_t kGenuineEvery = 100;
constexpr int kRotationSteps = 5;                       // default MaximalRotation 10
constexpr int kSearchedTurns = 2 * kRotationSteps - 1;  // coarse turns -4 .. 4
constexpr size_t kRecordSize = ktest::kStoredIrisRecordSize;
constexpr size_t kHalfCodeOffset = 16 + 4 + ktest::kFullCodeSize + 4;

// The stored records, back to back.
struct Records {
    const uint8_t *Bytes = nullptr;
    const uint8_t *Record(size_t i) const { return Bytes + i * kRecordSize; }
};

struct Gallery {
    std::vector<uint8_t> Probe;
    std::vector<uint8_t> Bytes;  // kGallerySize stored records back to back
    std::vector<uint8_t> Turns;  // the probe's searched half-code turns, for the plain kernels
    size_t Genuine = 0;
    Records InVector() const { return Records{Bytes.data()}; }
};

const Gallery &TheGallery() {
    static const Gallery gallery = [] {
        Gallery g;
        ktest::IrisCodes eye = ktest::RandomIrisCodes(2024);
        g.Probe = ktest::StoredIrisRecord(eye);
        g.Bytes.resize(kGallerySize * kRecordSize);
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
            std::memcpy(g.Bytes.data() + i * kRecordSize, stored.data(), stored.size());
        }
        for (int t = 0; t < kSearchedTurns; ++t) {
            std::vector<uint8_t> turned = ktest::TurnRows(eye.Half, ktest::kHalfCodeWidth, t + 1 - kRotationSteps);
            g.Turns.insert(g.Turns.end(), turned.begin(), turned.end());
        }
        return g;
    }();
    return gallery;
}

// A copy of the gallery in memory advised to use 2 MB pages (null where that
// cannot be had). Kept for the whole run.
Records LargePageGallery() {
    static const uint8_t *bytes = []() -> const uint8_t * {
#if K_BENCH_LARGE_PAGES
        constexpr size_t kPage = size_t{2} << 20;
        const size_t size = (kGallerySize * kRecordSize + kPage - 1) / kPage * kPage;
        void *block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) return nullptr;
        madvise(block, size, MADV_HUGEPAGE);  // a request; without it the pages stay small
        std::memcpy(block, TheGallery().Bytes.data(), kGallerySize * kRecordSize);
        return static_cast<const uint8_t *>(block);
#else
        return nullptr;
#endif
    }();
    return Records{bytes};
}

struct Checksum {
    int64_t Sum = 0;
    size_t Matches = 0;
    bool operator==(const Checksum &other) const { return Sum == other.Sum && Matches == other.Matches; }
};

// One identification over the first `count` records.
bool Identify(HKObject matcher, const std::vector<uint8_t> &probe, Records records, size_t count,
              Checksum *pChecksum) {
    Checksum checksum;
    if (KEMatcherIdentifyStart(matcher, probe.data(), probe.size(), nullptr) < 0) return false;
    for (size_t i = 0; i < count; ++i) {
        KInt32 score = 0;
        if (KEMatcherIdentifyNext(matcher, records.Record(i), kRecordSize, nullptr, &score) < 0) return false;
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
        !Identify(matcher, TheGallery().Probe, TheGallery().InVector(), count, &checksum))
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

// The processor's quad-word population count on 512-bit vectors.
__attribute__((target("avx512f,avx512vpopcntdq"))) uint64_t PlainAvx512(const uint8_t *turns, const uint8_t *half) {
    __m512i gallery[4];
    for (int v = 0; v < 4; ++v) gallery[v] = _mm512_loadu_si512(half + 64 * v);
    __m512i total = _mm512_setzero_si512();
    for (int t = 0; t < kSearchedTurns; ++t)
        for (int v = 0; v < 4; ++v)
            total = _mm512_add_epi64(
                total, _mm512_popcnt_epi64(
                           _mm512_xor_si512(_mm512_loadu_si512(turns + t * ktest::kHalfCodeSize + 64 * v), gallery[v])));
    alignas(64) uint64_t lanes[8];
    _mm512_store_si512(lanes, total);
    uint64_t sum = 0;
    for (uint64_t lane : lanes) sum += lane;
    return sum;
}
#endif

uint64_t PlainPortable(const uint8_t *turns, const uint8_t *half) {
    uint64_t differing = 0;
    for (int t = 0; t < kSearchedTurns; ++t)
        for (size_t b = 0; b < ktest::kHalfCodeSize; ++b)
            differing += static_cast<uint64_t>(__builtin_popcount(turns[t * ktest::kHalfCodeSize + b] ^ half[b]));
    return differing;
}

// The plain pass asks for the lines of the half code of the record four
// places ahead, as the matcher asks for the lines of the record it will read
// four places ahead.
uint64_t PlainPass(uint64_t (*kernel)(const uint8_t *, const uint8_t *), const uint8_t *turns, Records records) {
    uint64_t sum = 0;
    for (size_t i = 0; i < kGallerySize; ++i) {
        const uintptr_t ahead = reinterpret_cast<uintptr_t>(records.Record(i + 4) + kHalfCodeOffset);
        for (uintptr_t line = ahead & ~uintptr_t{63}; line < ahead + ktest::kHalfCodeSize; line += 64)
            __builtin_prefetch(reinterpret_cast<const void *>(line));
        sum += kernel(turns, records.Record(i) + kHalfCodeOffset);
    }
    return sum;
}

const uint64_t &ExpectedPlainSum() {
    static const uint64_t sum = PlainPass(PlainPortable, TheGallery().Turns.data(), TheGallery().InVector());
    return sum;
}

// ---- measurements --------------------------------------------------------------

// The rate of every repetition, in items per second.
struct Rates {
    std::vector<double> Values;
    double Median() const {
        if (Values.empty()) return 0;
        std::vector<double> sorted = Values;
        std::sort(sorted.begin(), sorted.end());
        size_t n = sorted.size();
        return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
    double Best() const { return Values.empty() ? 0 : *std::max_element(Values.begin(), Values.end()); }
};

enum Where { kInVector = 0, kInLargePages = 1 };
const char *const kWhereNames[] = {"gallery in a vector (4 KB pages)", "gallery in 2 MB pages"};
constexpr KBitPath kPlainPaths[] = {KBitPath::Popcnt, KBitPath::Avx2, KBitPath::Avx512};
const char *const kPlainNames[] = {"popcnt", "avx2", "avx512"};

// Matcher paths measured: the best one, and the 256-bit vector path.
constexpr int kMatcherPaths = 2;
KBitPath MatcherPath(int which) { return which == 0 ? Vantor::Internal::KBitBestPath() : KBitPath::Avx2; }

Rates g_identify[2][kMatcherPaths], g_resident, g_plain[2][3];
bool g_failed = false;

Records RecordsAt(Where where) { return where == kInVector ? TheGallery().InVector() : LargePageGallery(); }

template <typename Pass>
void Measure(benchmark::State &state, Rates &rates, size_t itemsPerPass, Pass pass) {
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
        items += itemsPerPass;
    }
    state.SetItemsProcessed(static_cast<int64_t>(items));
    if (seconds > 0) rates.Values.push_back(static_cast<double>(items) / seconds);
}

// The whole gallery, from memory.
void BM_Identify(benchmark::State &state) {
    const Where where = static_cast<Where>(state.range(0));
    const int which = static_cast<int>(state.range(1));
    const Gallery &g = TheGallery();
    const Records records = RecordsAt(where);
    static const Checksum expected = PortableChecksum(kGallerySize);
    if (!records.Bytes || !Vantor::Internal::KBitPathIsSupported(MatcherPath(which))) {
        state.SkipWithError("not supported here");
        return;
    }
    HKObject matcher = nullptr;
    if (KEMatcherCreate(&matcher) < 0 || Vantor::Internal::KEMatcherSetBitPath(matcher, MatcherPath(which)) < 0 ||
        expected.Sum < 0 || expected.Matches != g.Genuine) {
        g_failed = true;
        state.SkipWithError("reference identification failed");
        KObjectFree(matcher);
        return;
    }
    Measure(state, g_identify[where][which], kGallerySize, [&] {
        Checksum checksum;
        return Identify(matcher, g.Probe, records, kGallerySize, &checksum) && checksum == expected;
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
    Measure(state, g_resident, kGallerySize, [&] {
        for (size_t pass = 0; pass < kGallerySize / kResidentSize; ++pass) {
            Checksum checksum;
            if (!Identify(matcher, g.Probe, g.InVector(), kResidentSize, &checksum) || !(checksum == expected))
                return false;
        }
        return true;
    });
    KObjectFree(matcher);
}

void BM_PlainKernel(benchmark::State &state) {
    const Where where = static_cast<Where>(state.range(0));
    const int which = static_cast<int>(state.range(1));
#if K_BENCH_X86
    const KBitPath path = kPlainPaths[which];
    const Records records = RecordsAt(where);
    if (!Vantor::Internal::KBitPathIsSupported(path) || !records.Bytes) {
        state.SkipWithError("not supported here");
        return;
    }
    auto kernel = path == KBitPath::Avx512 ? PlainAvx512 : path == KBitPath::Avx2 ? PlainAvx2 : PlainPopcnt;
    const uint8_t *turns = TheGallery().Turns.data();
    const uint64_t expected = ExpectedPlainSum();
    Measure(state, g_plain[where][which], kGallerySize,
            [&] { return PlainPass(kernel, turns, records) == expected; });
#else
    (void)where, (void)which;
    state.SkipWithError("not supported here");
#endif
}

BENCHMARK(BM_Identify)->ArgsProduct({{kInVector, kInLargePages}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdentifyResident)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainKernel)
    ->ArgsProduct({{kInVector, kInLargePages}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

const char *PathName(KBitPath path) {
    switch (path) {
    case KBitPath::Avx512:
        return "avx512";
    case KBitPath::Avx2:
        return "avx2";
    case KBitPath::Popcnt:
        return "popcnt";
    default:
        return "portable";
    }
}

void PrintSummary() {
    std::printf("\nmillion comparisons (records) per second, median of the repetitions (best):\n");
    std::printf("matcher on the %s path, %zu records (%zu genuine)\n", PathName(Vantor::Internal::KBitBestPath()),
                kGallerySize, TheGallery().Genuine);
    for (int where = 0; where < 2; ++where) {
        const Rates &matcher = g_identify[where][0];
        if (matcher.Values.empty()) continue;
        std::printf("%s:\n  identification: %.2f (%.2f)\n", kWhereNames[where], matcher.Median() / 1e6,
                    matcher.Best() / 1e6);
        const Rates &avx2 = g_identify[where][1];
        if (!avx2.Values.empty())
            std::printf("  identification on the avx2 path: %.2f (%.2f)\n", avx2.Median() / 1e6, avx2.Best() / 1e6);
        int best = -1;
        for (int which = 0; which < 3; ++which) {
            const Rates &plain = g_plain[where][which];
            if (plain.Values.empty()) continue;
            std::printf("  plain kernel (%s): %.2f (%.2f)\n", kPlainNames[which], plain.Median() / 1e6,
                        plain.Best() / 1e6);
            if (best < 0 || plain.Median() > g_plain[where][best].Median()) best = which;
        }
        if (best >= 0)
            std::printf("  matcher / fastest plain kernel (%s) = %.2f\n", kPlainNames[best],
                        matcher.Median() / g_plain[where][best].Median());
        // Each matcher path against the plain kernel of its instruction set;
        // the 256-bit path once when it is also the best one.
        for (int which = 0; which < kMatcherPaths; ++which) {
            const Rates &rates = g_identify[where][which];
            const KBitPath path = MatcherPath(which);
            if (which > 0 && path == MatcherPath(0)) continue;
            for (int plain = 0; plain < 3; ++plain)
                if (kPlainPaths[plain] == path && !rates.Values.empty() && !g_plain[where][plain].Values.empty())
                    std::printf("  matcher on the %s path / plain kernel (%s) = %.2f\n", PathName(path),
                                kPlainNames[plain], rates.Median() / g_plain[where][plain].Median());
        }
    }
    if (!g_resident.Values.empty())
        std::printf("identification of %zu records held in the caches: %.2f (%.2f)\n", kResidentSize,
                    g_resident.Median() / 1e6, g_resident.Best() / 1e6);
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

// Extraction and matching end to end: two captures of each of a few hundred
// synthetic eyes go through the iris extractor, and their stored records
// through the iris record matcher. A capture of an eye must give a code far
// closer to the other capture of the same eye than to any capture of another
// eye, and genuine pairs must score far above impostor pairs. Both
// distributions are printed (minimum, percentiles, maximum), so that a run
// documents where the system stands.
//
// The synthetic captures turn the eye by up to 12 degrees each way, so two
// captures of one eye may lie 24 degrees apart: further than the matcher
// searches with its default MaximalRotation (10 full-code samples, about 14
// degrees). The separation is therefore judged with MaximalRotation set to
// cover the generator's range, and the default setting is checked on the
// pairs within its reach.
//
// The test runs on a few dozen eyes; the release build runs it once more on
// 200 eyes (labelled statistics). K_EXTRACT_MATCH_EYES (a number) and K_EXTRACT_MATCH_FRAME ("small" for
// 320 x 280, else 640 x 480) change the run, for longer measurements.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KEExtractor.h"
#include "KEMatcher.h"
#include "KERecord.h"
#include "KImage.h"
#include "KParameter.h"
#include "synthetic_eye.hpp"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kFullRows = 32, kFullRowBytes = 64, kFullRowWords = kFullRowBytes / 8;
constexpr int kSamples = 256;  // angular samples of a full-code row, two bits each
// The generator turns a capture by at most this much either way.
constexpr double kCaptureRotationDegrees = 12.0;
// MaximalRotation that covers two captures turned apart by twice that: the
// coarse search reaches MaximalRotation - 2 samples, the fine search 2 more.
constexpr KUInt8 kCoveringRotation = 20;
// The matcher's default MaximalRotation, its reach in samples, and the part
// of it the coarse search covers.
constexpr KUInt8 kDefaultMaximalRotation = 10;
constexpr double kDefaultReachSamples = kDefaultMaximalRotation;
constexpr double kCoarseReachSamples = kDefaultMaximalRotation - 2;
constexpr KInt32 kDefaultThreshold = 48;

int EyeCount() {
    if (const char *text = std::getenv("K_EXTRACT_MATCH_EYES")) {
        const int n = std::atoi(text);
        if (n >= 2) return n;
    }
    // Enough eyes for every check to bite (a few hundred impostor pairs, a
    // dozen genuine pairs within the default reach); the long run over 200
    // eyes is the test matchers_extract_match_statistics of the release build.
#if defined(__SANITIZE_ADDRESS__)
    return 12;  // the instrumented extractor is about four times slower
#else
    return 24;
#endif
}

ktest::EyeFrame Frame() {
    const char *text = std::getenv("K_EXTRACT_MATCH_FRAME");
    return text && std::string(text) == "small" ? ktest::EyeFrame::Small : ktest::EyeFrame::Large;
}

// One extracted capture: its stored record and its full code as rows of
// 64-bit words, most significant bit first (the record's bit order).
struct Capture {
    KExtractionStatus status = 0;
    std::vector<KByte> stored;
    std::vector<std::uint64_t> full;
    double rotation = 0;  // the generator's truth, in full-code samples
};

Capture Extract(HKObject extractor, std::uint32_t eyeSeed, std::uint32_t captureIndex, ktest::EyeFrame frame) {
    ktest::SyntheticEye eye = ktest::MakeSyntheticEye(eyeSeed, captureIndex, frame);
    Capture capture;
    capture.rotation = eye.truth.rotation * kSamples / (2 * kPi);
    HKObject image = nullptr;
    EXPECT_EQ(KImageCreateFromData(K_PIXEL_FORMAT_GRAYSCALE, eye.width, eye.height, eye.stride, 0.0f, 0.0f,
                                   eye.pixels.data(), KFalse, &image),
              0);
    HKObject record = nullptr;
    const KResult result = KEExtractorExtract(extractor, image, 0, nullptr, &capture.status, &record);
    EXPECT_EQ(result, 0) << "eye " << eyeSeed << " capture " << captureIndex;
    if (result == 0 && capture.status == kesSucceeded && record) {
        size_t size = 0;
        EXPECT_EQ(KERecordGetSize(record, 0, &size), 0);
        capture.stored.resize(size);
        EXPECT_EQ(KERecordSaveToMemory(record, capture.stored.data(), size, 0, &size), 0);
        const KERecord *r = reinterpret_cast<const KERecord *>(record);
        EXPECT_EQ(r->Features.Count, 2u);
        const KEFeature &f = K_LIST_ITEMS(r->Features, KEFeature)[0];
        EXPECT_EQ(f.Width, kFullRowBytes);
        EXPECT_EQ(f.Height, kFullRows);
        capture.full.assign(std::size_t(kFullRows) * kFullRowWords, 0);
        for (int i = 0; i < kFullRows * kFullRowBytes; ++i)
            capture.full[std::size_t(i / 8)] |= std::uint64_t(f.Data[i]) << (56 - 8 * (i % 8));
    }
    KObjectFree(record);
    KObjectFree(image);
    return capture;
}

// The 12 angular columns of 16 samples the matcher compares (columns 2 to 5,
// the upper lid's part of the ring, never take part), as a mask of the bits
// of one full-code row.
std::vector<std::uint64_t> ComparedBits() {
    std::vector<std::uint64_t> mask(kFullRowWords, 0);
    for (int bit = 0; bit < 8 * kFullRowBytes; ++bit) {
        const int column = bit / 32;
        if (column < 2 || column > 5) mask[std::size_t(bit / 64)] |= std::uint64_t(1) << (63 - bit % 64);
    }
    return mask;
}

// A row turned by `samples` (two bits each) towards its end, wrapping around.
void TurnRow(const std::uint64_t *row, int samples, std::uint64_t *out) {
    const int bits = 8 * kFullRowBytes;
    const int shift = ((2 * samples) % bits + bits) % bits;
    const int words = shift / 64, rest = shift % 64;
    for (int i = 0; i < kFullRowWords; ++i) {
        const std::uint64_t a = row[(i - words + 2 * kFullRowWords) % kFullRowWords];
        const std::uint64_t b = row[(i - words - 1 + 2 * kFullRowWords) % kFullRowWords];
        out[i] = rest ? (a >> rest) | (b << (64 - rest)) : a;
    }
}

// A full code turned by every turn within +-range samples, each turn's rows
// masked to the compared bits.
struct TurnedCode {
    TurnedCode(const Capture &c, int range, const std::vector<std::uint64_t> &mask) : turns(2 * range + 1) {
        words.resize(std::size_t(turns) * kFullRows * kFullRowWords);
        for (int t = 0; t < turns; ++t)
            for (int row = 0; row < kFullRows; ++row) {
                std::uint64_t *out = &words[(std::size_t(t) * kFullRows + row) * kFullRowWords];
                TurnRow(&c.full[std::size_t(row) * kFullRowWords], t - range, out);
                for (int i = 0; i < kFullRowWords; ++i) out[i] &= mask[std::size_t(i)];
            }
    }
    int turns;
    std::vector<std::uint64_t> words;
};

// Smallest fraction of differing compared bits between code a and the turns
// of code b.
double CodeDistance(const Capture &a, const TurnedCode &b, const std::vector<std::uint64_t> &mask) {
    std::vector<std::uint64_t> masked(a.full);
    for (std::size_t i = 0; i < masked.size(); ++i) masked[i] &= mask[i % kFullRowWords];
    int compared = 0;
    for (std::uint64_t m : mask) compared += __builtin_popcountll(m);
    compared *= kFullRows;
    int best = compared;
    for (int t = 0; t < b.turns; ++t) {
        const std::uint64_t *turned = &b.words[std::size_t(t) * kFullRows * kFullRowWords];
        int differ = 0;
        for (std::size_t i = 0; i < masked.size(); ++i) differ += __builtin_popcountll(masked[i] ^ turned[i]);
        best = std::min(best, differ);
    }
    return double(best) / compared;
}

// Sorted values with their order statistics.
struct Distribution {
    std::vector<double> values;
    void Add(double v) { values.push_back(v); }
    void Sort() { std::sort(values.begin(), values.end()); }
    double Quantile(double q) const {
        return values[std::min(values.size() - 1, std::size_t(q * double(values.size() - 1) + 0.5))];
    }
    double Min() const { return values.front(); }
    double Max() const { return values.back(); }
    std::size_t CountAtLeast(double v) const {
        return std::size_t(values.end() - std::lower_bound(values.begin(), values.end(), v));
    }
    std::size_t CountBelow(double v) const { return values.size() - CountAtLeast(v); }
    void Print(const char *name, const char *format) const {
        std::string f = std::string("%-34s %6zu:  min ") + format + "  p1 " + format + "  p5 " + format +
                        "  p50 " + format + "  p95 " + format + "  p99 " + format + "  max " + format + "\n";
        std::printf(f.c_str(), name, values.size(), Min(), Quantile(0.01), Quantile(0.05), Quantile(0.5),
                    Quantile(0.95), Quantile(0.99), Max());
    }
};

struct Matcher {
    // Default parameters but for the threshold, and MaximalRotation when
    // one is given.
    explicit Matcher(KUInt8 maximalRotation = 0) {
        EXPECT_EQ(KEMatcherCreate(&h), 0);
        const KInt32 threshold = 0;  // every score comes out, negative ones as 0
        EXPECT_EQ(KObjectSetParameterW(h, KEM_PARAMETER_MATCHING_THRESHOLD, &threshold), 0);
        if (maximalRotation) {
            EXPECT_EQ(KObjectSetParameterW(h, KEM_PARAMETER_MAXIMAL_ROTATION, &maximalRotation), 0);
        }
    }
    ~Matcher() { KObjectFree(h); }
    // scores[i * n + j]: capture 0 of eye i as probe against capture 1 of eye j.
    std::vector<KInt32> Scores(const std::vector<Capture> &first, const std::vector<Capture> &second) const {
        const std::size_t n = first.size();
        std::vector<KInt32> scores(n * n, 0);
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_EQ(KEMatcherIdentifyStart(h, first[i].stored.data(), first[i].stored.size(), nullptr), 0);
            for (std::size_t j = 0; j < n; ++j)
                EXPECT_EQ(KEMatcherIdentifyNext(h, second[j].stored.data(), second[j].stored.size(), nullptr,
                                                &scores[i * n + j]),
                          0);
            EXPECT_EQ(KEMatcherIdentifyEnd(h), 0);
        }
        return scores;
    }
    HKObject h = nullptr;
};

TEST(ExtractMatch, SyntheticEyesSeparateGenuinePairsFromImpostors) {
    const int eyes = EyeCount();
    const ktest::EyeFrame frame = Frame();
    std::uint32_t width = 0, height = 0;
    ktest::EyeFrameSize(frame, &width, &height);
    std::printf("%d synthetic eyes, two %ux%u captures each\n", eyes, width, height);

    HKObject extractor = nullptr;
    ASSERT_EQ(KEExtractorCreate(&extractor), 0);
    std::vector<Capture> first, second;
    for (int e = 0; e < eyes; ++e) {
        first.push_back(Extract(extractor, std::uint32_t(e + 1), 0, frame));
        second.push_back(Extract(extractor, std::uint32_t(e + 1), 1, frame));
        // Every capture of a clean synthetic eye segments.
        EXPECT_EQ(first.back().status, kesSucceeded) << "eye " << e + 1 << " capture 0";
        EXPECT_EQ(second.back().status, kesSucceeded) << "eye " << e + 1 << " capture 1";
    }
    KObjectFree(extractor);
    ASSERT_FALSE(HasFailure());

    // Codes: the fraction of differing bits in the compared columns at the
    // best turn within the generator's range, same eye against other eyes.
    const std::vector<std::uint64_t> mask = ComparedBits();
    const int range = int(std::ceil(2 * kCaptureRotationDegrees * kSamples / 360.0));
    Distribution sameCode, otherCode;
    for (int j = 0; j < eyes; ++j) {
        const TurnedCode turned(second[std::size_t(j)], range, mask);
        for (int i = 0; i < eyes; ++i)
            (i == j ? sameCode : otherCode).Add(CodeDistance(first[std::size_t(i)], turned, mask));
    }
    sameCode.Sort();
    otherCode.Sort();
    std::printf("code distance (differing bits, best turn within +-%d samples)\n", range);
    sameCode.Print("  same eye", "%.3f");
    otherCode.Print("  different eyes", "%.3f");
    EXPECT_LT(sameCode.Quantile(0.5), 0.25);
    EXPECT_GT(otherCode.Quantile(0.5), 0.45);
    EXPECT_LT(sameCode.Max(), otherCode.Min());

    // Scores with the rotation search covering the captures.
    {
        const std::vector<KInt32> scores = Matcher(kCoveringRotation).Scores(first, second);
        Distribution genuine, impostor;
        for (int i = 0; i < eyes; ++i)
            for (int j = 0; j < eyes; ++j) (i == j ? genuine : impostor).Add(scores[std::size_t(i) * eyes + j]);
        genuine.Sort();
        impostor.Sort();
        std::printf("scores, MaximalRotation %d (negative scores read 0)\n", kCoveringRotation);
        genuine.Print("  genuine", "%4.0f");
        impostor.Print("  impostor", "%4.0f");
        std::printf("  at the default threshold %d: %zu of %zu genuine pairs below, %zu of %zu impostor pairs at or "
                    "above\n",
                    kDefaultThreshold, genuine.CountBelow(kDefaultThreshold), genuine.values.size(),
                    impostor.CountAtLeast(kDefaultThreshold), impostor.values.size());
        EXPECT_GT(genuine.Min(), impostor.Max());
        EXPECT_GT(genuine.Quantile(0.05), 10 * impostor.Quantile(0.99));
        EXPECT_GT(genuine.Quantile(0.5), 10 * kDefaultThreshold);
        EXPECT_LT(impostor.Quantile(0.99), kDefaultThreshold);
    }

    // The default parameters, by the pairs' true relative rotation.
    {
        Matcher matcher;
        KUInt8 rotation = 0;
        ASSERT_EQ(KObjectGetParameterW(matcher.h, KEM_PARAMETER_MAXIMAL_ROTATION, &rotation), 0);
        ASSERT_EQ(rotation, kDefaultMaximalRotation);
        const std::vector<KInt32> scores = matcher.Scores(first, second);
        Distribution withinCoarse, withinReach, beyond, impostor;
        for (int i = 0; i < eyes; ++i)
            for (int j = 0; j < eyes; ++j) {
                const double score = scores[std::size_t(i) * eyes + j];
                if (i != j) {
                    impostor.Add(score);
                    continue;
                }
                const double apart = std::fabs(second[std::size_t(i)].rotation - first[std::size_t(i)].rotation);
                (apart <= kCoarseReachSamples ? withinCoarse : apart <= kDefaultReachSamples ? withinReach : beyond)
                    .Add(score);
            }
        impostor.Sort();
        std::printf("scores, default MaximalRotation %d\n", kDefaultMaximalRotation);
        impostor.Print("  impostor", "%4.0f");
        std::printf("  impostor pairs at or above the default threshold %d: %zu of %zu\n", kDefaultThreshold,
                    impostor.CountAtLeast(kDefaultThreshold), impostor.values.size());
        std::printf("  genuine, by the captures' true relative rotation:\n");
        for (auto [d, name] : {std::pair{&withinCoarse, "    up to 8 samples (11.25 deg)"},
                               std::pair{&withinReach, "    8 to 10 samples (14.06 deg)"},
                               std::pair{&beyond, "    beyond 10 samples"}}) {
            if (d->values.empty()) continue;
            d->Sort();
            d->Print(name, "%4.0f");
        }
        ASSERT_FALSE(withinCoarse.values.empty());
        EXPECT_GE(withinCoarse.Min(), kDefaultThreshold);
        if (!withinReach.values.empty()) {
            EXPECT_GE(withinReach.Min(), kDefaultThreshold);
        }
    }
}

}  // namespace

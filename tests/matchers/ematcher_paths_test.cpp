// The bit paths of the iris matcher side by side: every kernel of every path
// the processor supports must give the same winners, counts and scores as
// the portable path, for random, genuine, self and degenerate codes (whose
// many ties exercise the first-winner rules), at every speed and at several
// rotation step counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "KCore.h"
#include "KEMatcher.h"
#include "KParameter.h"
#include "KEIrisEngine.hpp"
#include "KEMatcherObject.hpp"
#include "synthetic_iris_codes.hpp"

namespace {

using namespace Vantor::Internal;
using ktest::IrisCodes;

// Portable comes first, and the tests rely on that order: index 0 is the reference for the results
// of every other index. A processor that lacks only AVX-512 gives Portable, Popcnt, Avx2, so its
// vector paths are indices 1 and 2.
std::vector<KBitPath> SupportedPaths() {
    std::vector<KBitPath> paths;
    for (KBitPath path : {KBitPath::Portable, KBitPath::Popcnt, KBitPath::Avx2, KBitPath::Avx512})
        if (KBitPathIsSupported(path)) paths.push_back(path);
    return paths;
}

// Codes of one repeated byte come back to themselves under many turns: 0x00 and 0xFF under any
// turn, 0x55 and 0xAA after 2 bits, 0x0F after 8. Several rotations then tie, and a kernel that
// settles ties in another order picks another winner.
IrisCodes Filled(uint8_t full, uint8_t half) {
    IrisCodes codes;
    std::fill(codes.Full.begin(), codes.Full.end(), full);
    std::fill(codes.Half.begin(), codes.Half.end(), half);
    return codes;
}

// Gallery codes against one probe: impostors, genuine captures (turned,
// noisy, rings moved), the probe itself, and degenerate codes.
std::vector<IrisCodes> GalleryFor(const IrisCodes &probe, uint64_t seed) {
    // The result has 59 codes, and failure messages give the index: 0 to 23 are random, 24 to 51
    // captures (7 turns by 4 noise levels), 52 the probe, 53 the turned probe and 54 to 58 the
    // fills.
    std::vector<IrisCodes> gallery;
    for (int i = 0; i < 24; ++i) gallery.push_back(ktest::RandomIrisCodes(seed * 100 + i));
    // One turn step moves the seed by 14 and the noise adds 0, 12, 25 or 35, so no two captures of
    // a gallery share a seed. Negative turns wrap in the unsigned sum, which is well defined. The
    // last argument is true for turns -6, -2, 2 and 6.
    for (int turn = -6; turn <= 6; turn += 2)
        for (double noise : {0.0, 0.12, 0.25, 0.35})
            gallery.push_back(ktest::GenuineCapture(probe, turn, noise, seed + turn * 7 + int(noise * 100),
                                                    (turn + 6) % 4 == 0));
    gallery.push_back(probe);
    gallery.push_back(ktest::TurnIrisCodes(probe, -1, true));
    for (uint8_t fill : {0x00, 0xFF, 0x55, 0xAA, 0x0F}) gallery.push_back(Filled(fill, fill));
    return gallery;
}

// The comparisons below take every path the processor supports; each vector
// path it cannot run is reported here as skipped rather than passed untested.
class EMatcherVectorPathTest : public ::testing::TestWithParam<KBitPath> {};

TEST_P(EMatcherVectorPathTest, IsComparedWithThePortablePath) {
    const KBitPath path = GetParam();
    if (!KBitPathIsSupported(path))
        GTEST_SKIP() << "this processor cannot run bit path " << static_cast<int>(path)
                     << " (1 POPCNT, 2 AVX2, 3 AVX-512): its kernels are not compared here";
    const std::vector<KBitPath> paths = SupportedPaths();
    EXPECT_NE(std::find(paths.begin(), paths.end(), path), paths.end());
    // The returned set must carry the path that was asked for. If another set were handed out in
    // its place, the comparisons below would pass without having run this path's kernels.
    EXPECT_EQ(KEIrisKernelsFor(path).Path, path);
}

INSTANTIATE_TEST_SUITE_P(Paths, EMatcherVectorPathTest,
                         ::testing::Values(KBitPath::Popcnt, KBitPath::Avx2, KBitPath::Avx512),
                         [](const ::testing::TestParamInfo<KBitPath> &info) {
                             // GoogleTest wants parameter names that are unique and made of
                             // letters, digits or underscores, so the path is spelled out. The
                             // three values above have their own cases; the default only gives
                             // every input a return value.
                             switch (info.param) {
                             case KBitPath::Popcnt: return std::string("Popcnt");
                             case KBitPath::Avx2: return std::string("Avx2");
                             case KBitPath::Avx512: return std::string("Avx512");
                             default: return std::string("Portable");
                             }
                         });

// One engine per supported path, with the same index in both vectors. Members are initialised in
// the order of their declaration, so Paths must stay before Engines, whose size is taken from it.
struct PathEngines {
    std::vector<KBitPath> Paths = SupportedPaths();
    std::vector<KEIrisEngine> Engines = std::vector<KEIrisEngine>(Paths.size());
    // Gives every engine the same step count and probe, so that results can differ only through
    // the kernels. A failing ASSERT here leaves this method alone: the calling test is marked as
    // failed but runs on.
    void Prepare(int steps, const IrisCodes &probe) {
        for (size_t p = 0; p < Paths.size(); ++p) {
            Engines[p].SetKernels(KEIrisKernelsFor(Paths[p]));
            ASSERT_EQ(Engines[p].SetSteps(steps), 0);
            Engines[p].SetProbe(probe.Full.data(), probe.Half.data());
        }
    }
};

// Compares two coarse results. Rotation 0 means that no winner was found, so there are no columns
// to compare. Mode 0 compares only the A1 counts; mode 1 compares A0 and A2 as well.
void ExpectSameWinner(const KECoarseWinner &a, const KECoarseWinner &b, int mode, const char *where) {
    // These two checks are fatal because the column counts belong to one rotation: with different
    // winners every column could differ and bury the real cause.
    ASSERT_EQ(a.Rotation, b.Rotation) << where;
    ASSERT_EQ(a.Bound, b.Bound) << where;
    if (a.Rotation == 0) return;
    for (int ci = 0; ci < kIrisColumnCount; ++ci) {
        EXPECT_EQ(a.A1[ci], b.A1[ci]) << where << " column " << ci;
        if (mode == 1) {
            EXPECT_EQ(a.A0[ci], b.A0[ci]) << where << " column " << ci;
            EXPECT_EQ(a.A2[ci], b.A2[ci]) << where << " column " << ci;
        }
    }
}

TEST(EMatcherPathsTest, TurningRowsMatchesABitByBitTurn) {
    IrisCodes eye = ktest::RandomIrisCodes(3);
    std::vector<uint8_t> out(eye.Full.size());
    for (int bits : {1, 2})
        for (bool towardsEnd : {false, true}) {
            KEIrisTurnRows(eye.Full.data(), out.data(), ktest::kFullCodeHeight, ktest::kFullCodeWidth, bits,
                           towardsEnd);
            // The reference takes the direction as a sign: 2 bits towards the end is +2, 2 bits
            // the other way is -2. Two bits are one sample of the full code.
            EXPECT_EQ(out, ktest::TurnRows(eye.Full, ktest::kFullCodeWidth, towardsEnd ? bits : -bits));
        }
    std::vector<uint8_t> half(eye.Half.size());
    KEIrisTurnRows(eye.Half.data(), half.data(), ktest::kHalfCodeHeight, ktest::kHalfCodeWidth, 1, true);
    EXPECT_EQ(half, ktest::TurnRows(eye.Half, ktest::kHalfCodeWidth, 1));
    // A whole turn of a half-code row (128 one-bit steps) is the identity.
    std::vector<uint8_t> turned = eye.Half;
    for (int i = 0; i < 128; ++i) {
        // Each pass reads turned and writes half, and the swap makes the new rows the next input.
        // The turn thus never works in place, and after the loop turned holds the last result.
        KEIrisTurnRows(turned.data(), half.data(), ktest::kHalfCodeHeight, ktest::kHalfCodeWidth, 1, false);
        turned.swap(half);
    }
    EXPECT_EQ(turned, eye.Half);
}

TEST(EMatcherPathsTest, KernelsAgreeWithThePortablePath) {
    PathEngines engines;
    ASSERT_GE(engines.Paths.size(), 1u);
    // A fixed seed repeats the same shift patterns and turns in every run, so a reported item can
    // be reproduced.
    ktest::CodeRandom random(17);
    int exits = 0, searches = 0;  // of the paths that may stop the coarse search early
    for (int steps : {1, 2, 5, 9, 16, 64}) {
        IrisCodes probe = ktest::RandomIrisCodes(static_cast<uint64_t>(steps) + 500);
        engines.Prepare(steps, probe);
        std::vector<IrisCodes> gallery = GalleryFor(probe, static_cast<uint64_t>(steps));
        for (size_t g = 0; g < gallery.size(); ++g) {
            const IrisCodes &item = gallery[g];
            std::string where = "steps " + std::to_string(steps) + " item " + std::to_string(g);
            for (int mode : {0, 1}) {
                // A fresh reference for each mode, filled by path 0 on the first pass of the loop
                // below; the later passes compare with it.
                KECoarseWinner reference{};
                for (size_t p = 0; p < engines.Paths.size(); ++p) {
                    const KEIrisEngine &engine = engines.Engines[p];
                    const KEIrisKernels &kernels = engine.Kernels();
                    KECoarseWinner winner{};
                    kernels.Coarse(engine.Codes(), item.Half.data(), mode, winner);
                    // A kernel set may leave the winner's column counts to a second call,
                    // WinnerColumns. It has to run before the comparison and only when there is a
                    // winner; sets without it are compared directly after Coarse.
                    if (winner.Rotation > 0 && kernels.WinnerColumns)
                        kernels.WinnerColumns(engine.Codes(), mode, winner);
                    if (p == 0) {
                        reference = winner;
                        if (mode == 1 && winner.Rotation > 0) {
                            int states[kIrisColumnCount];
                            // The path is computed twice, once with the state of each column and
                            // once as a sum only; both must reach the same value. The states
                            // themselves are not looked at here.
                            EXPECT_EQ(KEIrisCoarsePath(winner, states), KEIrisCoarsePathSum(winner)) << where;
                            // Bound is an upper limit of the path sum. An early stop that trusts
                            // the bound would drop good candidates if the sum could exceed it.
                            EXPECT_LE(KEIrisCoarsePathSum(winner), winner.Bound) << where;
                        }
                    } else {
                        ExpectSameWinner(reference, winner, mode, (where + " mode " + std::to_string(mode)).c_str());
                    }
                }
            }
            // The coarse search that may stop early: it stops only when the
            // winner's bound is within the limit, and otherwise finds the
            // same winner.
            for (uint32_t exitBound : {0u, 400u, 1024u, 1536u, 50000u}) {
                // Mode 1, the only mode the early stop is tried in. No WinnerColumns call follows
                // for this reference, so the comparison below relies on the Coarse of path 0
                // filling the columns itself.
                KECoarseWinner reference{};
                engines.Engines[0].Kernels().Coarse(engines.Engines[0].Codes(), item.Half.data(), 1, reference);
                for (size_t p = 1; p < engines.Paths.size(); ++p) {
                    const KEIrisKernels &kernels = engines.Engines[p].Kernels();
                    if (!kernels.CoarseOrExit) continue;
                    KECoarseWinner winner{};
                    // True means the search stopped, and winner is then not read. The check goes
                    // one way only: a stop needs a bound within the limit, but a path may also
                    // search to the end when the bound is within it, and must then find the
                    // reference winner.
                    if (kernels.CoarseOrExit(engines.Engines[p].Codes(), item.Half.data(), exitBound, winner)) {
                        EXPECT_LE(reference.Bound, exitBound) << where;
                        ++exits;
                    } else {
                        if (winner.Rotation > 0 && kernels.WinnerColumns)
                            kernels.WinnerColumns(engines.Engines[p].Codes(), 1, winner);
                        ExpectSameWinner(reference, winner, 1, (where + " early stop").c_str());
                        ++searches;
                    }
                }
            }
            // Fine counts of random shift patterns around a random turn.
            int shift[kIrisColumnCount];
            for (int &d : shift) d = 1 + static_cast<int>(random.Next() % 3);
            // Shifts are 1, 2 or 3, and first runs from 0 to 4 * steps - 2: 0 to 2 for one step, 0
            // to 18 for five. The kernels also read the buffers that follow first, one per fine
            // candidate.
            int first = static_cast<int>(random.Next() % static_cast<uint64_t>(4 * steps - 1));
            std::vector<int32_t> reference;
            for (size_t p = 0; p < engines.Paths.size(); ++p) {
                const KEIrisEngine &engine = engines.Engines[p];
                std::vector<int32_t> fa(kFineCandidates * kIrisColumnCount);
                engine.Kernels().Fine(engine.Codes(), first, shift, item.Full.data(), fa.data());
                std::vector<KEFaCell> cells;
                // 80 single cells, 5 values of e by 16 of c, with the buffers of the fine
                // candidates taken in turn. They go beyond the 1 to 3 that the random shifts
                // cover.
                for (int e = 0; e <= 4; ++e)
                    for (int c = 0; c < 16; ++c)
                        cells.push_back(KEFaCell{engine.Codes().FullBuffer(first + c % kFineCandidates), c, e});
                std::vector<int32_t> values(cells.size());
                engine.Kernels().Cells(cells.data(), static_cast<int>(cells.size()), item.Full.data(), values.data());
                // The cell values are appended to the fine counts, so one comparison checks both
                // kernels.
                fa.insert(fa.end(), values.begin(), values.end());
                if (p == 0)
                    reference = fa;
                else
                    EXPECT_EQ(fa, reference) << where;
            }
        }
    }
    // Both outcomes were seen where a path offers the early stop.
    bool offered = false;
    // When no supported path has CoarseOrExit both counters stay 0, and demanding either outcome
    // would fail for no reason.
    for (size_t p = 0; p < engines.Paths.size(); ++p) offered = offered || engines.Engines[p].Kernels().CoarseOrExit;
    if (offered) {
        EXPECT_GT(exits, 0);
        EXPECT_GT(searches, 0);
    }
}

TEST(EMatcherPathsTest, ScoresAgreeAtEverySpeed) {
    PathEngines engines;
    // INT_MIN as the last value leaves scores as they are, negative ones included, so a difference
    // cannot hide behind a 0. The last two rows use real thresholds, 48 and 4.
    const KEIrisSettings speeds[] = {
        {1, 1024, 65536, true, INT_MIN},        {0, 1024, 131072, true, INT_MIN},
        {0, 1536, 2147483647, true, INT_MIN},   {1, 1024, 65536, false, INT_MIN},
        {1, 1024, 65536, true, 48},             {0, 1536, 2147483647, true, 4},
    };
    for (int steps : {1, 5, 20}) {
        IrisCodes probe = ktest::RandomIrisCodes(static_cast<uint64_t>(steps) * 3 + 1);
        engines.Prepare(steps, probe);
        std::vector<IrisCodes> gallery = GalleryFor(probe, static_cast<uint64_t>(steps) + 77);
        // The engines are prepared once per step count and then compare 6 settings by 59 items, so
        // this also shows that Compare leaves the probe usable for the next call.
        for (const KEIrisSettings &settings : speeds)
            for (size_t g = 0; g < gallery.size(); ++g) {
                KInt32 reference = 0;
                for (size_t p = 0; p < engines.Paths.size(); ++p) {
                    KInt32 score = engines.Engines[p].Compare(gallery[g].Full.data(), gallery[g].Half.data(), settings);
                    if (p == 0)
                        reference = score;
                    else
                        EXPECT_EQ(score, reference) << "steps " << steps << " item " << g << " path " << p;
                }
            }
    }
}

// Through the public functions: an identification gives the same scores on
// every path; the path can only change while the matcher is idle.
TEST(EMatcherPathsTest, MatchersOnEveryPathIdentifyAlike) {
    IrisCodes probe = ktest::RandomIrisCodes(8);
    std::vector<std::vector<uint8_t>> gallery;
    for (const IrisCodes &codes : GalleryFor(probe, 8)) gallery.push_back(ktest::StoredIrisRecord(codes));
    std::vector<uint8_t> stored = ktest::StoredIrisRecord(probe);
    std::vector<KInt32> reference;
    for (KBitPath path : SupportedPaths()) {
        HKObject matcher = nullptr;
        ASSERT_EQ(KEMatcherCreate(&matcher), 0);
        // With the default threshold of 48 lower scores would all read 0 and look alike; threshold
        // 0 lets the small positive ones be compared too.
        KInt32 threshold = 0;
        ASSERT_EQ(KObjectSetParameterW(matcher, KEM_PARAMETER_MATCHING_THRESHOLD, &threshold), 0);
        ASSERT_EQ(KEMatcherSetBitPath(matcher, path), 0);
        ASSERT_EQ(KEMatcherIdentifyStart(matcher, stored.data(), stored.size(), nullptr), 0);
        // Refused even though the path is the one already set: the started state decides, not the
        // value.
        EXPECT_EQ(KEMatcherSetBitPath(matcher, path), KE_InvalidOperation);
        std::vector<KInt32> scores;
        for (const auto &item : gallery) {
            KInt32 score = -1;
            ASSERT_EQ(KEMatcherIdentifyNext(matcher, item.data(), item.size(), nullptr, &score), 0);
            scores.push_back(score);
        }
        EXPECT_EQ(KEMatcherIdentifyEnd(matcher), 0);
        if (reference.empty())
            reference = scores;
        else
            EXPECT_EQ(scores, reference) << "path " << static_cast<int>(path);
        KObjectFree(matcher);
    }
}

// Long identifications (a path may prepare more for them): the scores stay
// those of the portable path all along, and for a second probe.
TEST(EMatcherPathsTest, LongIdentificationsScoreAlikeOnEveryPath) {
    // Each probe adds 600 records to one shared gallery, and each probe is then matched with all
    // 1200, so every path gives 2400 scores.
    const size_t count = 1200;
    std::vector<std::vector<uint8_t>> gallery;
    std::vector<std::vector<uint8_t>> probes;
    for (uint64_t seed : {41u, 42u}) {
        IrisCodes probe = ktest::RandomIrisCodes(seed);
        probes.push_back(ktest::StoredIrisRecord(probe));
        // Indices 7, 57, up to 557 are genuine captures, 12 per probe and 24 in all, turned by -4
        // to 4. The seed ranges of captures and random codes do not overlap.
        for (size_t i = 0; i < count / 2; ++i)
            gallery.push_back(ktest::StoredIrisRecord(
                i % 50 == 7 ? ktest::GenuineCapture(probe, static_cast<int>(i % 9) - 4, 0.2, seed * 1000 + i, false)
                            : ktest::RandomIrisCodes(seed * 100000 + i)));
    }
    std::vector<KInt32> reference;
    for (KBitPath path : SupportedPaths()) {
        HKObject matcher = nullptr;
        ASSERT_EQ(KEMatcherCreate(&matcher), 0);
        ASSERT_EQ(KEMatcherSetBitPath(matcher, path), 0);
        std::vector<KInt32> scores;
        for (const auto &probe : probes) {
            ASSERT_EQ(KEMatcherIdentifyStart(matcher, probe.data(), probe.size(), nullptr), 0);
            for (const auto &item : gallery) {
                KInt32 score = -1;
                ASSERT_EQ(KEMatcherIdentifyNext(matcher, item.data(), item.size(), nullptr, &score), 0);
                scores.push_back(score);
            }
            // A matcher that is still started refuses another start, so the first identification
            // must end before the second probe goes in.
            ASSERT_EQ(KEMatcherIdentifyEnd(matcher), 0);
        }
        KObjectFree(matcher);
        if (reference.empty()) {
            reference = scores;
            // Genuine captures were found.
            EXPECT_GT(std::count_if(scores.begin(), scores.end(), [](KInt32 s) { return s > 0; }), 20);
        } else {
            EXPECT_EQ(scores, reference) << "path " << static_cast<int>(path);
        }
    }
}

}  // namespace

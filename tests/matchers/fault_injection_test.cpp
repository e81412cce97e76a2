// Clean-up paths of the iris matcher and the matching-details records under
// failing allocations. Each operation runs with its Nth allocation failing
// for N = 0, 1, 2 ... until it succeeds; each failing run must return -4,
// hand nothing out, leave the matcher idle and usable and leak nothing
// (LeakSanitizer in the sanitizer build); the run that succeeds must score
// what a run without faults scores.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "KEMatcher.h"
#include "KMatchingDetails.h"
#include "KMemory.h"
#include "KParameter.h"
#include "fault_injection.hpp"
#include "synthetic_iris_codes.hpp"

namespace {

void FreeObject(HKObject object) { KObjectFree(object); }

class MatcherFaults : public ::testing::Test {
protected:
    void SetUp() override {
        ktest::CodeRandom random(5);
        ktest::IrisCodes eye, other;
        ktest::FillRandom(eye.Full, random), ktest::FillRandom(eye.Half, random);
        ktest::FillRandom(other.Full, random), ktest::FillRandom(other.Half, random);
        probe = ktest::StoredIrisRecord(eye);
        gallery = {ktest::StoredIrisRecord(ktest::GenuineCapture(eye, 2, 0.1, 1)), ktest::StoredIrisRecord(other),
                   ktest::StoredIrisRecord(nullptr), ktest::StoredIrisRecord(ktest::GenuineCapture(eye, -3, 0.15, 2))};
        ASSERT_EQ(KEMatcherCreate(&matcher), 0);
        for (const auto &item : gallery) {
            KInt32 score = -1;
            ASSERT_EQ(KEMatcherVerify(matcher, probe.data(), probe.size(), item.data(), item.size(), nullptr, &score),
                      0);
            scores.push_back(score);
        }
        ASSERT_GT(scores[0], 0);
    }
    void TearDown() override {
        KObjectFree(matcher);
        KErrorClear();
    }

    // Whether the matcher is idle and scores the gallery as it should.
    // Called from inside a failing run: the seam is switched off first.
    void ExpectIdleAndWorking() {
        Vantor::Internal::KMemorySetFailAfter(-1);
        KInt32 score = -1;
        EXPECT_EQ(KEMatcherIdentifyNext(matcher, gallery[0].data(), gallery[0].size(), nullptr, &score), -7);
        ASSERT_EQ(KEMatcherIdentifyStart(matcher, probe.data(), probe.size(), nullptr), 0);
        for (size_t i = 0; i < gallery.size(); ++i) {
            ASSERT_EQ(KEMatcherIdentifyNext(matcher, gallery[i].data(), gallery[i].size(), nullptr, &score), 0);
            EXPECT_EQ(score, scores[i]) << i;
        }
        ASSERT_EQ(KEMatcherIdentifyEnd(matcher), 0);
    }

    // Runs `operation` on new matchers (made without faults) with their Nth
    // allocation failing for N = 0, 1, 2 ... until it succeeds. Each failing
    // run must return -4, record it, and leave the matcher idle and scoring
    // as it should once `afterFailure` has seen it; `check` sees the matcher
    // of the run that succeeds.
    template <typename Operation, typename AfterFailure, typename Check>
    void OnNewMatchers(Operation operation, AfterFailure afterFailure, Check check) {
        HKObject saved = matcher;
        for (int n = 0;; ++n) {
            ASSERT_LT(n, 1000) << "the operation never succeeded";
            ASSERT_EQ(KEMatcherCreate(&matcher), 0);
            Vantor::Internal::KMemorySetFailAfter(n);
            const KResult r = operation(matcher);
            const KResult recorded = ktest::LastErrorCode();
            Vantor::Internal::KMemorySetFailAfter(-1);
            if (r >= 0) {
                check(matcher);
                KObjectFree(matcher);
                break;
            }
            EXPECT_EQ(r, -4) << "allocation " << n;
            EXPECT_EQ(recorded, r) << "allocation " << n;
            afterFailure(matcher);
            ExpectIdleAndWorking();
            KObjectFree(matcher);
            if (r != -4) break;
        }
        matcher = saved;
    }

    HKObject matcher = nullptr;
    std::vector<uint8_t> probe;
    std::vector<std::vector<uint8_t>> gallery;
    std::vector<KInt32> scores;
};

TEST_F(MatcherFaults, Creation) {
    const int allocations = ktest::ForEachAllocationFailureOut<HKObject>(
        [](HKObject *out) { return KEMatcherCreate(out); },
        [&](HKObject made) {
            KInt32 score = -1;
            ASSERT_EQ(KEMatcherVerify(made, probe.data(), probe.size(), gallery[0].data(), gallery[0].size(), nullptr,
                                      &score),
                      0);
            EXPECT_EQ(score, scores[0]);
        },
        FreeObject);
    EXPECT_GT(allocations, 2);
}

TEST_F(MatcherFaults, VerifyWithAndWithoutDetails) {
    // On a new matcher the first records read also make the feature blocks
    // of its working records.
    for (bool withDetails : {true, false}) {
        SCOPED_TRACE(withDetails ? "with details" : "without details");
        KInt32 score = -1;
        KEMatchingDetails *details = nullptr;
        OnNewMatchers(
            [&](HKObject fresh) {
                score = -1;
                details = nullptr;
                const KResult r = KEMatcherVerify(fresh, probe.data(), probe.size(), gallery[0].data(),
                                                  gallery[0].size(), withDetails ? &details : nullptr, &score);
                if (r < 0) {
                    EXPECT_EQ(details, nullptr);
                }
                return r;
            },
            [](HKObject) {},
            [&](HKObject) {
                EXPECT_EQ(score, scores[0]);
                if (withDetails) {
                    ASSERT_NE(details, nullptr);
                    EXPECT_EQ(details->Score, scores[0]);
                }
                KEMatchingDetailsFree(details);
            });
    }
}

TEST_F(MatcherFaults, IdentificationStartNextEnd) {
    // A failing start leaves the matcher idle and hands out no details; a
    // failing next leaves it started (the end step ends it).
    std::vector<KInt32> seen;
    KEMatchingDetails *details = nullptr;
    bool nextFailed = false;
    OnNewMatchers(
        [&](HKObject fresh) {
            seen.clear();
            details = nullptr;
            KResult r = KEMatcherIdentifyStart(fresh, probe.data(), probe.size(), &details);
            if (r < 0) {
                EXPECT_EQ(details, nullptr);
                return r;
            }
            for (const auto &item : gallery) {
                KInt32 score = -1;
                r = KEMatcherIdentifyNext(fresh, item.data(), item.size(), details, &score);
                if (r < 0) break;
                seen.push_back(score);
            }
            if (r < 0) {
                nextFailed = true;
                return r;
            }
            return KEMatcherIdentifyEnd(fresh);
        },
        [&](HKObject fresh) {
            if (nextFailed) {
                EXPECT_EQ(KEMatcherIdentifyStart(fresh, probe.data(), probe.size(), nullptr), -7);
                EXPECT_EQ(KEMatcherIdentifyEnd(fresh), 0);
            }
            nextFailed = false;
            KEMatchingDetailsFree(details);
        },
        [&](HKObject) {
            EXPECT_EQ(seen, scores);
            ASSERT_NE(details, nullptr);
            EXPECT_EQ(details->Score, scores.back());
            KEMatchingDetailsFree(details);
        });
}

TEST_F(MatcherFaults, ParameterChangesKeepTheOldStateOnFailure) {
    // A new maximal rotation makes new rotation buffers; a failure keeps the
    // old buffers and value, and the matcher scores as before.
    KUInt8 before = 0;
    ASSERT_EQ(KObjectGetParameterW(matcher, KEM_PARAMETER_MAXIMAL_ROTATION, &before), 0);
    const KUInt8 wider = 40;
    ktest::ForEachAllocationFailure(
        [&] {
            const KResult r = KObjectSetParameterW(matcher, KEM_PARAMETER_MAXIMAL_ROTATION, &wider);
            if (r < 0) {
                EXPECT_EQ(ktest::LastErrorCode(), r);
                Vantor::Internal::KMemorySetFailAfter(-1);
                KUInt8 value = 0;
                EXPECT_EQ(KObjectGetParameterW(matcher, KEM_PARAMETER_MAXIMAL_ROTATION, &value), 0);
                EXPECT_EQ(value, before);
                ExpectIdleAndWorking();
            }
            return r;
        },
        [&] {
            KUInt8 value = 0;
            EXPECT_EQ(KObjectGetParameterW(matcher, KEM_PARAMETER_MAXIMAL_ROTATION, &value), 0);
            EXPECT_EQ(value, wider);
        });
    // Back to the defaults (the buffers are made anew).
    ktest::ForEachAllocationFailure([&] { return KObjectResetParameters(matcher); },
                                    [&] {
                                        KUInt8 value = 0;
                                        EXPECT_EQ(KObjectGetParameterW(matcher, KEM_PARAMETER_MAXIMAL_ROTATION, &value), 0);
                                        EXPECT_EQ(value, before);
                                        ExpectIdleAndWorking();
                                    });
}

// ---- matching details ----------------------------------------------------------

TEST(MatchingDetailsFaults, CreateSaveAndRead) {
    // An iris template's details with nested pair details.
    KesMatchingDetails *details = nullptr;
    KEMatchingDetails *scratch = nullptr;
    ASSERT_EQ(KesMatchingDetailsCreate(3, &scratch, &details), 0);
    KEMatchingDetailsFree(scratch);
    details->Score = 900;
    for (KInt32 i = 0; i < 3; ++i) {
        details->Entries[i].Score = 100 * i;
        details->Entries[i].MatchedIndex = i - 1;
        if (i == 1) continue;  // an entry without pair details
        ASSERT_EQ(KEMatchingDetailsCreate(&details->Entries[i].Details), 0);
        details->Entries[i].Details->Score = 7 * i;
    }
    void *stored = nullptr;
    KSizeType storedSize = 0;
    ASSERT_EQ(KesMatchingDetailsSaveToMemory(details, &stored, &storedSize), 0);

    ktest::ForEachAllocationFailureOut<KesMatchingDetails *>(
        [&](KesMatchingDetails **out) {
            KEMatchingDetails *made = reinterpret_cast<KEMatchingDetails *>(1);
            const KResult r = KesMatchingDetailsCreate(4, &made, out);
            if (r < 0) {
                EXPECT_EQ(made, nullptr);
            } else {
                KEMatchingDetailsFree(made);
            }
            return r;
        },
        [](KesMatchingDetails *made) { EXPECT_EQ(made->Count, 4); }, KesMatchingDetailsFree);

    KSizeType size = 0;
    ktest::ForEachAllocationFailureOut<void *>(
        [&](void **out) { return KesMatchingDetailsSaveToMemory(details, out, &size); },
        [&](void *block) {
            ASSERT_EQ(size, storedSize);
            EXPECT_EQ(std::memcmp(block, stored, size), 0);
        },
        KFree);
    ktest::ForEachAllocationFailureOut<KesMatchingDetails *>(
        [&](KesMatchingDetails **out) { return KesMatchingDetailsCreateFromMemory(stored, storedSize, out); },
        [&](KesMatchingDetails *read) {
            void *again = nullptr;
            KSizeType againSize = 0;
            ASSERT_EQ(KesMatchingDetailsSaveToMemory(read, &again, &againSize), 0);
            EXPECT_EQ(againSize, storedSize);
            EXPECT_EQ(std::memcmp(again, stored, storedSize), 0);
            KFree(again);
        },
        KesMatchingDetailsFree);
    KFree(stored);
    KesMatchingDetailsFree(details);

    // A face template's details.
    KlsMatchingDetails *face = nullptr;
    ASSERT_EQ(KlsMatchingDetailsCreate(5, &face), 0);
    face->Score = 0.5;
    face->MatchedIndex = 2;
    ASSERT_EQ(KlsMatchingDetailsSaveToMemory(face, &stored, &storedSize), 0);
    ktest::ForEachAllocationFailureOut<KlsMatchingDetails *>(
        [&](KlsMatchingDetails **out) { return KlsMatchingDetailsCreateFromMemory(stored, storedSize, out); },
        [&](KlsMatchingDetails *read) {
            EXPECT_EQ(read->Count, 5);
            EXPECT_EQ(read->MatchedIndex, 2);
        },
        KlsMatchingDetailsFree);
    KFree(stored);
    KlsMatchingDetailsFree(face);
    KErrorClear();
}

}  // namespace

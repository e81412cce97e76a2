// Clean-up paths of the finger record and template matchers under failing
// allocations. A new matcher claims its working buffers on first use, so each
// run takes a fresh matcher and fails its Nth allocation during the first
// comparison, for N = 0, 1, 2 ... until the comparison succeeds. A failing
// run must return -4, hand nothing out, and leave a matcher that then scores
// exactly what a matcher without faults scores; nothing may leak
// (LeakSanitizer in the sanitizer build).
#include <gtest/gtest.h>

#include <functional>

#include "KFMatcher.h"
#include "KParameter.h"
#include "KfsMatcher.h"
#include "fault_injection.hpp"
#include "synthetic_fingers.hpp"
#include "template_fixtures.hpp"

namespace {

using ktest::FingerBytes;
using Vantor::Internal::KMemorySetFailAfter;

// Runs `operation` on fresh matchers made by `create`, failing its Nth
// allocation; `recover` checks a matcher after a failed run.
void ForEachFirstUseFailure(const std::function<KResult(HKObject *)> &create,
                            const std::function<KResult(HKObject)> &operation,
                            const std::function<void(HKObject)> &recover, int limit = 400) {
    // The count rises from 0 and stops at the first run that succeeds. If n = 7 succeeds, the
    // allocations numbered 0 to 6 have each been failed once. The limit of 400 only ends the loop
    // for an operation that never succeeds.
    for (int n = 0; n < limit; ++n) {
        HKObject h = nullptr;
        // A failed ASSERT returns from this helper alone; the test that called it carries on.
        ASSERT_EQ(create(&h), 0);
        // The countdown is armed after creation, so allocations made by `create` are not counted.
        // It is switched off with -1 straight after the operation, because the checks, `recover`
        // and KObjectFree must run with normal allocation.
        KMemorySetFailAfter(n);
        const KResult result = operation(h);
        KMemorySetFailAfter(-1);
        if (result >= 0) {
            // Success at n = 0 would mean that no allocation was attempted, and the loop would
            // have tested nothing.
            EXPECT_GT(n, 0) << "the first use allocated nothing";
            KObjectFree(h);
            return;
        }
        EXPECT_EQ(result, KE_OutOfMemory) << n;
        EXPECT_EQ(ktest::LastErrorCode(), result);
        recover(h);
        KObjectFree(h);
    }
    ADD_FAILURE() << "never succeeded";
}

KResult CreateFinger(HKObject *p) { return KFMatcherCreate(p); }
KResult CreatePalm(HKObject *p) { return KFMatcherCreateEx(KTrue, p); }

TEST(FMatcherFaults, Creation) {
    // Here the failing call is the creation itself, so there is no matcher to recover afterwards.
    // The last function passed in frees a created object.
    for (bool palm : {false, true})
        ktest::ForEachAllocationFailureOut<HKObject>(
            [&](HKObject *p) { return KFMatcherCreateEx(palm ? KTrue : KFalse, p); }, [](HKObject) {},
            [](HKObject h) { KObjectFree(h); });
    ktest::ForEachAllocationFailureOut<HKObject>([](HKObject *p) { return KfsMatcherCreateEx(KTrue, p); },
                                                 [](HKObject) {}, [](HKObject h) { KObjectFree(h); });
}

TEST(FMatcherFaults, FirstVerifyOfFingersAndPalms) {
    // Both kinds run the same steps. The finger records carry product type 256 with one sub-record
    // flag, while the palm records carry neither.
    for (bool palm : {false, true}) {
        ktest::FingerRecordOptions options;
        options.Palm = palm;
        options.CbeffProductType = palm ? 0 : 256;
        options.SubRecordFlags = palm ? 0 : 1;
        const auto minutiae = ktest::RandomMinutiae(3, 40);
        const FingerBytes probe = ktest::StoredFingerRecord(minutiae, options);
        const FingerBytes gallery = ktest::StoredFingerRecord(ktest::Perturbed(minutiae, 4), options);
        auto verify = [&](HKObject h, KFMatchingDetails **pp, KInt32 *pScore) {
            return KFMatcherVerify(h, probe.data(), probe.size(), gallery.data(), gallery.size(), pp, pScore);
        };
        // The expected score comes from a matcher that never saw a fault. It must be above 0,
        // since a matcher that lost its data and scored 0 would otherwise pass for a recovered
        // one.
        HKObject reference = nullptr;
        ASSERT_EQ((palm ? CreatePalm : CreateFinger)(&reference), 0);
        KInt32 expected = -1;
        ASSERT_EQ(verify(reference, nullptr, &expected), 0);
        ASSERT_GT(expected, 0);
        KObjectFree(reference);
        ForEachFirstUseFailure(
            palm ? CreatePalm : CreateFinger,
            [&](HKObject h) {
                // Both outputs start with values a successful call replaces, so the failing branch
                // can tell that neither was written.
                KFMatchingDetails *details = nullptr;
                KInt32 score = -1;
                const KResult result = verify(h, &details, &score);
                if (result < 0) {
                    EXPECT_EQ(details, nullptr);
                    EXPECT_EQ(score, -1);
                } else {
                    EXPECT_EQ(score, expected);
                    EXPECT_EQ(details->Score, expected);
                }
                // This runs on both paths: it gets the filled details after a success and nullptr
                // after a failure.
                KFMatchingDetailsFree(details);
                return result;
            },
            [&](HKObject h) {
                KInt32 score = -1;
                // A failed verification must not leave an identification open. Ending one is
                // therefore refused, and the same matcher must then verify normally.
                EXPECT_EQ(KFMatcherIdentifyEnd(h), KE_InvalidOperation);
                EXPECT_EQ(verify(h, nullptr, &score), 0);
                EXPECT_EQ(score, expected);
            });
    }
}

TEST(FMatcherFaults, SelfMatch) {
    ktest::FingerRecordOptions options;
    options.CbeffProductType = 256;
    options.SubRecordFlags = 7;
    const FingerBytes record = ktest::StoredFingerRecord(ktest::RandomMinutiae(5, 35), options);
    // The array is not initialised here and is shared by all runs, so each self-match has to be
    // followed by a call that frees its pairs before the next one overwrites them.
    KFMatchingDetailsEntry entries[KFM_SELF_MATCH_ENTRY_COUNT];
    ForEachFirstUseFailure(
        CreateFinger,
        [&](HKObject h) {
            const KResult result = KFMatcherSelfMatch(h, record.data(), record.size(), 128, entries);
            // The pairs are freed even when the self-match failed, so this relies on the call
            // leaving the entries in a state that can be freed on its error path too.
            KFMatchingDetailsFreePairs(entries);
            return result;
        },
        [&](HKObject h) {
            EXPECT_EQ(KFMatcherSelfMatch(h, record.data(), record.size(), 128, entries), 0);
            EXPECT_GT(entries[0].Score, 0);
            KFMatchingDetailsFreePairs(entries);
        });
}

TEST(FMatcherFaults, TemplateVerify) {
    const auto minutiae = ktest::RandomMinutiae(6, 40);
    // The probe template holds two finger records and the gallery one. Only the first probe record
    // is related to the gallery's, so the score has to come from a comparison across records of
    // unequal number.
    const FingerBytes probe = ktest::StoredTemplate(
        ktest::TemplateKind::Finger, {ktest::StoredFingerRecord(minutiae), ktest::StoredFingerRecord(ktest::RandomMinutiae(7, 30))});
    const FingerBytes gallery = ktest::StoredTemplate(ktest::TemplateKind::Finger,
                                                      {ktest::StoredFingerRecord(ktest::Perturbed(minutiae, 8))});
    KInt32 expected = -1;
    {
        HKObject h = nullptr;
        ASSERT_EQ(KfsMatcherCreate(&h), 0);
        ASSERT_EQ(KfsMatcherVerify(h, probe.data(), probe.size(), gallery.data(), gallery.size(), nullptr, &expected), 0);
        KObjectFree(h);
    }
    ForEachFirstUseFailure(
        [](HKObject *p) { return KfsMatcherCreate(p); },
        [&](HKObject h) {
            KfsMatchingDetails *details = nullptr;
            KInt32 score = -1;
            const KResult result =
                KfsMatcherVerify(h, probe.data(), probe.size(), gallery.data(), gallery.size(), &details, &score);
            if (result < 0) {
                EXPECT_EQ(details, nullptr);
            } else {
                EXPECT_EQ(score, expected);
            }
            KfsMatchingDetailsFree(details);
            return result;
        },
        [&](HKObject h) {
            // The retry passes no details pointer, which also covers the path where only the score
            // is wanted.
            KInt32 score = -1;
            EXPECT_EQ(KfsMatcherVerify(h, probe.data(), probe.size(), gallery.data(), gallery.size(), nullptr, &score), 0);
            EXPECT_EQ(score, expected);
        });
}

}  // namespace

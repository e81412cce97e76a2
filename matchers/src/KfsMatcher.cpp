// The finger and palm template matcher: one finger record matcher per probe
// record, gallery records of compatible positions only, the best score of
// each probe record, and their mean scaled up with the record count.
#include <cstddef>
#include <cstdint>

#include "KError.h"
#include "KFMatcher.h"
#include "KFRecord.h"
#include "KParameter.h"
#include "KRecordMatcherPart.hpp"
#include "KTemplateForms.h"
#include "KTemplateMatcherEntries.hpp"
#include "KTemplateMatcherLife.hpp"
#include "KfsMatcher.h"
#include "internal/KCheck.hpp"
#include "internal/KParameterTable.hpp"

using namespace Vantor::Internal;

namespace {

// Scores a probe template of fingers or palms against gallery templates and keeps the two kinds
// apart: IsPalm is fixed at creation, and templates or parameters of the other kind are refused.
// Start builds one started record matcher per probe record. Next compares them with the gallery
// records of compatible position and combines the best scores through CountFactor and
// TemplateScore. EndIdentification undoes Start, and Next needs a successful Start before it. The
// tables and the traits struct connect these steps to the shared object and entry-point templates.
constexpr int kMaxRecords = KFT_MAX_RECORD_COUNT;
constexpr KUInt16 kRecordThreshold = KFM_PARAMETER_MATCHING_THRESHOLD;

// Kind and parameters outlast an identification; the fields from Started on belong to the running
// one. The two probe arrays run in parallel and are in use below ProbeCount only.
struct KfsMatcherObject {
    KObjectHeader Header;
    // Set in KfsMatcherCreateEx and not changed afterwards. Any nonzero value means palm, so
    // comparisons between kinds go through != 0 and not through the raw values.
    KInt32 IsPalm;
    // The source of settings for the probe matchers; Start copies from it, and Next does not
    // compare with it.
    HKObject RecordMatcher;  // part 1: the record parameters
    KInt32 MatchingThreshold;               // 100
    KInt32 MinMatchedFingerCount;           // 201
    KInt32 MinMatchedFingerCountThreshold;  // 202
    KBool Started;
    KInt32 ProbeCount;
    KInt32 ProbePositions[kMaxRecords];
    HKObject ProbeMatchers[kMaxRecords];
    KFMatchingDetails *Scratch;  // each pair's details while details are kept
};

using Life = KTemplateMatcherLife<KfsMatcherObject>;

KfsMatcherObject *AsMatcher(HKObject hMatcher) { return Life::As(hMatcher); }

// ---- positions and score ------------------------------------------------------------

// Palm positions 21..36 that may show the same area as each other (20 goes
// with every position): row p - 21 lists the positions compatible with p,
// ended by 0.
constexpr int kFirstPalmPosition = 21;
constexpr int kLastPalmPosition = 36;
constexpr int kAnyPalmPosition = 20;
// The relation is symmetric but not transitive: 25 and 26 both go with 21, yet not with each
// other. Only the row of the first position is searched, so a new pair must be entered in both
// rows or the answer would depend on the argument order. Each row also names its own position. The
// longest rows fill all 8 columns with 7 positions and the closing 0, so a longer one needs a
// wider table.
constexpr int kPalmCompatible[][8] = {
    {21, 25, 26, 29, 31, 32, 33, 0},  // 21
    {22, 0},                          // 22
    {23, 27, 28, 30, 34, 35, 36, 0},  // 23
    {24, 0},                          // 24
    {21, 25, 32, 33, 0},              // 25
    {21, 26, 31, 33, 0},              // 26
    {23, 27, 35, 36, 0},              // 27
    {23, 28, 34, 36, 0},              // 28
    {21, 29, 0},                      // 29
    {23, 30, 0},                      // 30
    {21, 26, 31, 0},                  // 31
    {21, 25, 32, 0},                  // 32
    {21, 25, 26, 33, 0},              // 33
    {23, 28, 34, 0},                  // 34
    {23, 27, 35, 0},                  // 35
    {23, 27, 28, 36, 0},              // 36
};

bool PalmPositionsCompatible(KInt32 a, KInt32 b) {
    if (a == kAnyPalmPosition || b == kAnyPalmPosition) return true;
    // Keeps the table index in range. Outside 21 to 36 only equal positions go together, so 0
    // against 0 passes but 0 against 25 does not: for palms 0 is no wildcard, as it is for
    // fingers.
    if (a < kFirstPalmPosition || a > kLastPalmPosition) return a == b;
    for (int q : kPalmCompatible[a - kFirstPalmPosition]) {
        // Tested before the match, so that a position b of 0 is not found in the end mark.
        if (q == 0) break;
        if (q == b) return true;
    }
    return false;
}

bool PositionsCompatible(bool palm, KInt32 probe, KInt32 gallery) {
    if (palm) return PalmPositionsCompatible(probe, gallery);
    // For fingers, 0 on either side goes with any position.
    return probe == 0 || gallery == 0 || probe == gallery;
}

// The record-count factor in 1/1000.
int64_t CountFactor(int64_t n) {
    // The factor grows more slowly than the count, so an extra record that scores 0 lowers the
    // result: one record of 100 gives 100, and with an empty second record the same sum gives 67.
    if (n <= 1) return 1000;
    if (n == 2) return 1330;
    if (n <= 4) return 1620;
    if (n <= 8) return 1950;
    return 2070;
}

// The mean times the factor, in whole numbers. Adding 1000 x n, half the divisor, rounds a sum
// that is not negative to the nearest score: 100 over 2 records gives (2 x 100 x 1330 + 2000) /
// 4000 = 67. The products are worked in 64 bits and only the result is capped to 32.
KInt32 TemplateScore(int64_t sum, int64_t n) {
    if (n <= 0) return 0;
    const int64_t score = (2 * sum * CountFactor(n) + 1000 * n) / (2000 * n);
    return score > INT32_MAX ? INT32_MAX : static_cast<KInt32>(score);
}

// ---- lifecycle ------------------------------------------------------------------

void EndIdentification(KfsMatcherObject *pMatcher) {
    Life::EndProbes(pMatcher);
    KFMatchingDetailsFree(pMatcher->Scratch);
    // Cleared so that a repeated call does not free the same details twice; failed starts, second
    // starts and parameter resets all come through here.
    pMatcher->Scratch = nullptr;
}

// The running identification goes first, since its matchers carry the old parameters. IsPalm is
// left alone, as it is no parameter. The record threshold is handed over as 0, so the cut is made
// on the template score and not on single pairs.
KResult KfsMatcherSetDefaultParameters(KfsMatcherObject *pMatcher, bool creating) {
    EndIdentification(pMatcher);
    pMatcher->MatchingThreshold = 48;
    pMatcher->MinMatchedFingerCount = 255;
    pMatcher->MinMatchedFingerCountThreshold = 24;
    return Life::ResetRecordMatcher(pMatcher, creating, KFM_PARAMETER_MATCHING_THRESHOLD, KInt32{0});
}

// ---- parameter hooks ------------------------------------------------------------

KResult KfsMatcherResetParameters(HKObject hObject) { return hObject ? KfsMatcherSetDefaultParameters(AsMatcher(hObject), false) : 0; }

KResult KfsMatcherCopyParameters(HKObject hDstObject, HKObject hSrcObject) {
    KfsMatcherObject *pDst = AsMatcher(hDstObject);
    const KfsMatcherObject *pSrc = AsMatcher(hSrcObject);
    // Checked before anything is copied, so a refused copy leaves the destination as it was.
    if ((pDst->IsPalm != 0) != (pSrc->IsPalm != 0)) return KSetError(KE_Argument);
    return Life::CopyRecordParameters(hDstObject, hSrcObject);
}

using PartHooks = KRecordPartHooks<KfsMatcherObject, KFMatcherTypeOf, kRecordThreshold>;


// The threshold defaults and kMaxCount repeat what KfsMatcherSetDefaultParameters assigns. A
// changed default has to be entered in both places, or the table would state a value the matcher
// does not start with.
const KInt32 kZero = 0, kOne = 1, kMaxCount = 255, kThresholdDefault = 48, kCountThresholdDefault = 24;

const KParameterRow kParameterRows[] = {
    KParameterValue<kptInt32>(KFSM_PARAMETER_MATCHING_THRESHOLD, L"MatchingThreshold",
                              offsetof(KfsMatcherObject, MatchingThreshold))
        .Min(&kZero)
        .Default(&kThresholdDefault),
    KParameterValue<kptInt32>(KFSM_PARAMETER_MIN_MATCHED_FINGER_COUNT, L"MinMatchedFingerCount",
                              offsetof(KfsMatcherObject, MinMatchedFingerCount))
        .Range(&kOne, &kMaxCount)
        .Default(&kMaxCount),
    KParameterValue<kptInt32>(KFSM_PARAMETER_MIN_MATCHED_FINGER_COUNT_THRESHOLD, L"MinMatchedFingerCountThreshold",
                              offsetof(KfsMatcherObject, MinMatchedFingerCountThreshold))
        .Min(&kZero)
        .Default(&kCountThresholdDefault),
};

const KParameterRow kRootRow = KParameterRootRow(kParameterRows);

const KParameterBlock kParameterBlock = {
    &kRootRow, KfsMatcherResetParameters, Life::CanChangeParameters, PartHooks::GetA,
    PartHooks::GetW, PartHooks::SetA, PartHooks::SetW,
    KfsMatcherCopyParameters,
};

const KTypePart kParts[] = {{KFSM_PART_RECORD_MATCHER, L"Kfm"}};

const KType kFsMatcherType = {
    L"KfsMatcher", KObjectTypeOf, KFalse, sizeof(KfsMatcherObject), 0, Life::Dispose<EndIdentification, &kRootRow>, 1, kParts, &kParameterBlock,
    nullptr,
};

// ---- protocol steps -------------------------------------------------------------

KResult WrongKind() { return KSetError(KE_Argument, L"Passed finger KFTemplate to palm KfsMatcher or vice versa"); }

KResult Start(KfsMatcherObject *pMatcher, const void *pProbe, size_t probeSize, KfsMatchingDetails **ppMatchDetails) {
    if (ppMatchDetails) *ppMatchDetails = nullptr;
    // Starting twice without an end in between is an error, and it costs the caller the running
    // identification too.
    if (pMatcher->Started) {
        EndIdentification(pMatcher);
        return KSetError(KE_InvalidOperation);
    }
    const void *starts[kMaxRecords];
    KUInt32 sizes[kMaxRecords];
    KInt32 count = 0, isPalm = 0;
    if (KResult result =
            KFTemplateParse(pProbe, probeSize, &isPalm, nullptr, nullptr, nullptr, nullptr, &count, starts, sizes);
        result < 0)
        return result;
    // Tested before Started is set, so a probe of the wrong kind leaves the matcher idle.
    if ((isPalm != 0) != (pMatcher->IsPalm != 0)) return WrongKind();
    pMatcher->Started = KTrue;
    KfsMatchingDetails *pDetails = nullptr;
    KResult result = 0;
    // A failure here keeps the loop from running, because its condition tests result, and leads
    // straight to the cleanup.
    if (ppMatchDetails) result = KfsMatchingDetailsCreate(pMatcher->IsPalm, count, &pMatcher->Scratch, &pDetails);
    for (KInt32 i = 0; i < count && result >= 0; ++i) {
        result = KFRecordGetPositionMem(starts[i], sizes[i], &pMatcher->ProbePositions[i]);
        HKObject hRecordMatcher = nullptr;
        if (result >= 0) result = KFMatcherCreateEx(pMatcher->IsPalm, &hRecordMatcher);
        if (result < 0) break;
        pMatcher->ProbeMatchers[i] = hRecordMatcher;
        // Counted before the matcher is configured and started, so that EndIdentification finds it
        // if one of those steps fails.
        pMatcher->ProbeCount = i + 1;
        // The settings have to be in place before the record matcher is started with its probe
        // record. Each probe matcher gets its own copy.
        result = KObjectCopyParameters(hRecordMatcher, pMatcher->RecordMatcher);
        if (result >= 0)
            result = KFMatcherIdentifyStart(hRecordMatcher, starts[i], sizes[i],
                                            pDetails ? &pDetails->Entries[i].Details : nullptr);
    }
    // Undoes a partial start. The details still belong to this function here, and *ppMatchDetails
    // was set to null at the top.
    if (result < 0) {
        KfsMatchingDetailsFree(pDetails);
        EndIdentification(pMatcher);
        return result;
    }
    pMatcher->ProbeCount = count;
    if (ppMatchDetails) *ppMatchDetails = pDetails;
    return 0;
}

// Finds the best compatible gallery record for each probe record, then scores the sum over the
// whole probe. A probe record that found nothing to compare with adds nothing to the sum but still
// counts in the divisor. On an error *pScore is not written, while the details may already be
// reset or partly filled.
KResult Next(KfsMatcherObject *pMatcher, const void *pGallery, size_t gallerySize, KfsMatchingDetails *pMatchDetails,
             KInt32 *pScore) {
    if (!pGallery || !pScore) return KSetError(KE_ArgumentNull);
    if (!pMatcher->Started) return KSetError(KE_InvalidOperation);
    const void *starts[kMaxRecords];
    KUInt32 sizes[kMaxRecords];
    KInt32 count = 0, isPalm = 0;
    if (KResult result =
            KFTemplateParse(pGallery, gallerySize, &isPalm, nullptr, nullptr, nullptr, nullptr, &count, starts, sizes);
        result < 0)
        return result;
    if ((isPalm != 0) != (pMatcher->IsPalm != 0)) return WrongKind();
    if (pMatchDetails)
        if (KResult result = KfsMatchingDetailsReset(pMatchDetails); result < 0) return result;
    // Positions of the gallery records, read once each when first needed.
    KInt32 positions[kMaxRecords];
    // The first probe record passes over all gallery records, so from the second one on the
    // positions come from this cache.
    bool known[kMaxRecords] = {};
    KFMatchingDetails *pScratch = pMatchDetails ? pMatcher->Scratch : nullptr;
    const bool palm = pMatcher->IsPalm != 0;
    int64_t sum = 0;
    KInt32 matched = 0;
    bool stopped = false;
    for (KInt32 i = 0; i < pMatcher->ProbeCount && !stopped; ++i) {
        KInt32 best = 0;
        // Tells a record that was compared and scored 0 from one that had no compatible gallery
        // record; only the first kind counts towards matched.
        bool compared = false;
        for (KInt32 j = 0; j < count; ++j) {
            if (!known[j]) {
                if (KResult result = KFRecordGetPositionMem(starts[j], sizes[j], &positions[j]); result < 0)
                    return result;
                known[j] = true;
            }
            if (!PositionsCompatible(palm, pMatcher->ProbePositions[i], positions[j])) continue;
            KInt32 score = 0;
            if (KResult result = KFMatcherIdentifyNext(pMatcher->ProbeMatchers[i], starts[j], sizes[j], pScratch, &score);
                result < 0)
                return result;
            compared = true;
            // On a tie the earlier gallery record is kept, and a pair that scores 0 leaves the
            // entry as the reset made it.
            if (score <= best) continue;
            best = score;
            // The details come from the caller, so the index is held against their own count and
            // not against ProbeCount.
            if (pMatchDetails && i < pMatchDetails->Count) {
                KfsMatchingDetailsEntry &entry = pMatchDetails->Entries[i];
                entry.Score = score;
                entry.MatchedIndex = j;
                // The scratch is written again by the next pair, so a new best has to be copied
                // out now.
                if (entry.Details && pScratch)
                    if (KResult result = KFMatchingDetailsCopy(entry.Details, pScratch); result < 0) return result;
            }
        }
        if (!compared) continue;
        sum += best;
        ++matched;
        // Tested once, at the moment the count is reached, and over compared records only. With a
        // count of 2 and a threshold of 24, bests of 20 and 15 score (2 x 35 x 1330 + 2000) / 4000
        // = 23, so the loop stops and the template score becomes 0.
        if (matched == pMatcher->MinMatchedFingerCount &&
            TemplateScore(sum, matched) < pMatcher->MinMatchedFingerCountThreshold)
            stopped = true;
    }
    // Divides by the full probe count where the early test used matched, so a probe can pass that
    // test and still fall below MatchingThreshold here.
    KInt32 score = stopped ? 0 : TemplateScore(sum, pMatcher->ProbeCount);
    if (score < pMatcher->MatchingThreshold) score = 0;
    if (pMatchDetails) pMatchDetails->Score = score;
    *pScore = score;
    return 0;
}

// The shared template-matcher entry points over this matcher's steps.
struct KfsMatcherTraits {
    using Object = KfsMatcherObject;
    using Details = KfsMatchingDetails;
    using Score = KInt32;
    static HKType Type() { return &kFsMatcherType; }
    static KResult CreateRecordMatcher(HKObject *pHMatcher) { return KFMatcherCreate(pHMatcher); }
    static KResult SetDefaults(Object *pMatcher, bool creating) { return KfsMatcherSetDefaultParameters(pMatcher, creating); }
    static KResult Start(Object *pMatcher, const void *pProbe, size_t probeSize, Details **ppMatchDetails) {
        // This member hides the function of the same name above, so without the :: it would call
        // itself.
        return ::Start(pMatcher, pProbe, probeSize, ppMatchDetails);
    }
    static KResult Next(Object *pMatcher, const void *pGallery, size_t gallerySize, Details *pMatchDetails,
                        Score *pScore) {
        return ::Next(pMatcher, pGallery, gallerySize, pMatchDetails, pScore);
    }
    static void End(Object *pMatcher) { EndIdentification(pMatcher); }
    static void FreeDetails(Details *pDetails) { KfsMatchingDetailsFree(pDetails); }
};
using Entries = KTemplateMatcherEntries<KfsMatcherTraits>;

}  // namespace

extern "C" {

HKType KfsMatcherTypeOf(void) { return &kFsMatcherType; }

// The kind must be known before the record matcher is made, as a palm matcher needs a palm record
// matcher. The caller's handle stays null until each step has succeeded.
KResult KfsMatcherCreateEx(KBool isPalm, HKObject *pHMatcher) {
    KErrorClear();
    if (!pHMatcher) return KSetError(KE_ArgumentNull);
    *pHMatcher = nullptr;
    HKObject hObject = nullptr;
    if (KResult result = KObjectCreate(&kFsMatcherType, &hObject); result < 0) return result;
    KfsMatcherObject *pMatcher = AsMatcher(hObject);
    pMatcher->IsPalm = isPalm;
    KResult result = KFMatcherCreateEx(isPalm, &pMatcher->RecordMatcher);
    // This runs EndIdentification on the new object, so it relies on KObjectCreate handing out
    // null pointers and a zero count.
    if (result >= 0) result = KfsMatcherSetDefaultParameters(pMatcher, true);
    if (result < 0) {
        KObjectFree(hObject);
        return result;
    }
    *pHMatcher = hObject;
    return 0;
}

// A matcher created without a kind is a finger matcher and refuses palm templates.
KResult KfsMatcherCreate(HKObject *pHMatcher) { return KfsMatcherCreateEx(KFalse, pHMatcher); }

KResult KfsMatcherIsPalm(HKObject hMatcher, KBool *pValue) {
    KErrorClear();
    if (KResult result = Entries::Check(hMatcher); result < 0) return result;
    if (!pValue) return KSetArgNull(L"pValue");
    *pValue = AsMatcher(hMatcher)->IsPalm;
    return 0;
}

KResult KfsMatcherIdentifyStart(HKObject hMatcher, const void *pProbe, size_t probeSize,
                                KfsMatchingDetails **ppMatchDetails) {
    return Entries::IdentifyStart(hMatcher, pProbe, probeSize, ppMatchDetails);
}

KResult KfsMatcherIdentifyNext(HKObject hMatcher, const void *pGallery, size_t gallerySize,
                               KfsMatchingDetails *hMatchDetails, KInt32 *pScore) {
    return Entries::IdentifyNext(hMatcher, pGallery, gallerySize, hMatchDetails, pScore);
}

KResult KfsMatcherIdentifyEnd(HKObject hMatcher) { return Entries::IdentifyEnd(hMatcher); }

KResult KfsMatcherVerify(HKObject hMatcher, const void *pTemplate1, size_t size1, const void *pTemplate2,
                         size_t size2, KfsMatchingDetails **ppMatchDetails, KInt32 *pScore) {
    return Entries::Verify(hMatcher, pTemplate1, size1, pTemplate2, size2, ppMatchDetails, pScore);
}

}  // extern "C"

// The iris template matcher: one iris record matcher per probe record, the
// best score of each probe record, and their mean with a multi-record bonus.
#include <cstddef>
#include <cstdint>

#include "KERecord.h"
#include "KEMatcher.h"
#include "KEMatcherObject.hpp"
#include "KError.h"
#include "KesMatcher.h"
#include "KesMatcherStep.hpp"
#include "KesTemplateScore.hpp"
#include "KParameter.h"
#include "KRecordMatcherPart.hpp"
#include "KTemplateMatcherEntries.hpp"
#include "KTemplateMatcherLife.hpp"
#include "KTemplateForms.h"
#include "internal/KCheck.hpp"
#include "internal/KParameterTable.hpp"

using namespace Vantor::Internal;

namespace {

// Compares a probe iris template with gallery templates record by record and turns the pair scores
// into one template score. Start splits the probe into records and starts a record matcher for
// each; Next runs those against the records of one gallery template and can be repeated for
// further galleries; EndIdentification releases them. Next needs a successful Start before it. The
// settings live in the matcher object and its RecordMatcher, which Start copies into each probe
// matcher. The traits struct plugs these steps into the shared public entry points.
constexpr int kMaxRecords = KET_MAX_RECORD_COUNT;

// The fields from Started on belong to the running identification, the ones before it outlast it.
// ProbePositions[i] and ProbeMatchers[i] describe the same probe record, and only indexes below
// ProbeCount are in use.
struct KesMatcherObject {
    KObjectHeader Header;
    HKObject RecordMatcher;  // part 1: the record parameters
    KInt32 MatchingThreshold;             // 100
    KInt32 MinMatchedIrisCount;           // 201
    KInt32 MinMatchedIrisCountThreshold;  // 202
    KBool Started;
    KInt32 ProbeCount;
    KInt32 ProbePositions[kMaxRecords];
    HKObject ProbeMatchers[kMaxRecords];
    // Null when Start was called without a details pointer; Next then still fills scores and
    // indexes, but no pair details.
    KEMatchingDetails *Scratch;  // each pair's details while details are kept
};

using Life = KTemplateMatcherLife<KesMatcherObject>;

KesMatcherObject *AsMatcher(HKObject hMatcher) { return Life::As(hMatcher); }

// Start makes the probe matchers and the scratch details for one probe, so they go together.
// Clearing the pointer keeps a repeated call from freeing the same details twice.
void EndIdentification(KesMatcherObject *pMatcher) {
    Life::EndProbes(pMatcher);
    KEMatchingDetailsFree(pMatcher->Scratch);
    pMatcher->Scratch = nullptr;
}

// An identification is ended first, because its probe matchers were set up with the parameters
// about to be replaced. The record matching threshold is handed over as 0, so weak pairs still add
// to the sum and the cut is made on the template score.
KResult SetDefaultParameters(KesMatcherObject *pMatcher, bool creating) {
    EndIdentification(pMatcher);
    pMatcher->MatchingThreshold = 48;
    pMatcher->MinMatchedIrisCount = 255;
    pMatcher->MinMatchedIrisCountThreshold = 24;
    return Life::ResetRecordMatcher(pMatcher, creating, KEM_PARAMETER_MATCHING_THRESHOLD, KInt32{0});
}

// ---- parameter hooks ------------------------------------------------------------

KResult ResetParameters(HKObject hObject) { return hObject ? SetDefaultParameters(AsMatcher(hObject), false) : 0; }

using PartHooks = KRecordPartHooks<KesMatcherObject, KEMatcherTypeOf>;


// The two threshold defaults and kMaxCount repeat the values that SetDefaultParameters assigns, so
// both places must change together.
const KInt32 kZero = 0, kOne = 1, kMaxCount = 255, kThresholdDefault = 48, kCountThresholdDefault = 24;

// Each row reaches its field through offsetof, so fields may move within the struct, but their
// type has to stay in step with kptInt32.
const KParameterRow kParameterRows[] = {
    KParameterValue<kptInt32>(KESM_PARAMETER_MATCHING_THRESHOLD, L"MatchingThreshold",
                              offsetof(KesMatcherObject, MatchingThreshold))
        .Min(&kZero)
        .Default(&kThresholdDefault),
    KParameterValue<kptInt32>(KESM_PARAMETER_MIN_MATCHED_IRIS_COUNT, L"MinMatchedIrisCount",
                              offsetof(KesMatcherObject, MinMatchedIrisCount))
        .Range(&kOne, &kMaxCount)
        .Default(&kMaxCount),
    KParameterValue<kptInt32>(KESM_PARAMETER_MIN_MATCHED_IRIS_COUNT_THRESHOLD, L"MinMatchedIrisCountThreshold",
                              offsetof(KesMatcherObject, MinMatchedIrisCountThreshold))
        .Min(&kZero)
        .Default(&kCountThresholdDefault),
};

const KParameterRow kRootRow = KParameterRootRow(kParameterRows);

const KParameterBlock kParameterBlock = {
    &kRootRow, ResetParameters, Life::CanChangeParameters, PartHooks::GetA, PartHooks::GetW, PartHooks::SetA,
    PartHooks::SetW, Life::CopyRecordParameters,
};

const KTypePart kParts[] = {{KESM_PART_RECORD_MATCHER, L"Kem"}};

const KType kEsMatcherType = {
    L"KesMatcher", KObjectTypeOf, KFalse, sizeof(KesMatcherObject), 0, Life::Dispose<EndIdentification, &kRootRow>, 1, kParts, &kParameterBlock,
    nullptr,
};


// ---- protocol steps -------------------------------------------------------------

KResult Start(KesMatcherObject *pMatcher, const void *pProbe, size_t probeSize, KesMatchingDetails **ppMatchDetails) {
    if (ppMatchDetails) *ppMatchDetails = nullptr;
    // Tested before Started, so a null probe is refused without disturbing a running
    // identification.
    if (!pProbe) return KSetArgNull(L"pProbe");
    // A second start is refused and gives up the running identification as well, instead of
    // leaving the old probe in place.
    if (pMatcher->Started) {
        EndIdentification(pMatcher);
        return KSetError(KE_InvalidOperation);
    }
    const void *starts[kMaxRecords];
    KUInt32 sizes[kMaxRecords];
    KInt32 count = 0;
    if (KResult result = KETemplateParse(pProbe, probeSize, nullptr, nullptr, nullptr, nullptr, &count, starts, sizes);
        result < 0)
        return result;
    // Set only once the probe has parsed, so a malformed template leaves the matcher idle. Any
    // failure after this point must pass through the cleanup below the loop.
    pMatcher->Started = KTrue;
    KesMatchingDetails *pDetails = nullptr;
    KResult result = 0;
    if (ppMatchDetails) result = KesMatchingDetailsCreate(count, &pMatcher->Scratch, &pDetails);
    for (KInt32 i = 0; i < count && result >= 0; ++i) {
        result = KERecordGetPositionMem(starts[i], sizes[i], &pMatcher->ProbePositions[i]);
        HKObject hRecordMatcher = nullptr;
        if (result >= 0) result = KEMatcherCreate(&hRecordMatcher);
        if (result < 0) break;
        pMatcher->ProbeMatchers[i] = hRecordMatcher;
        // Raised as soon as the handle is stored and before the steps that can still fail, so the
        // count covers this matcher when EndIdentification runs.
        pMatcher->ProbeCount = i + 1;
        result = KObjectCopyParameters(hRecordMatcher, pMatcher->RecordMatcher);
        if (result >= 0)
            result = KEMatcherIdentifyStart(hRecordMatcher, starts[i], sizes[i],
                                            pDetails ? &pDetails->Entries[i].Details : nullptr);
    }
    // The details have not been handed out yet, so they are freed here and the caller's pointer
    // stays null.
    if (result < 0) {
        KesMatchingDetailsFree(pDetails);
        EndIdentification(pMatcher);
        return result;
    }
    if (ppMatchDetails) *ppMatchDetails = pDetails;
    return 0;
}

// Sums the best pair score of each probe record and scores that sum over all probe records; one
// without a gallery record of fitting position adds 0 but still counts. Bests of 60 and 40 give (2
// x 100 x 1550 + 2000) / 4000 = 78. Bests of 40 and 0 give 31, which the default threshold of 48
// turns into 0. On an error *pScore is not written.
KResult Next(KesMatcherObject *pMatcher, const void *pGallery, size_t gallerySize, KesMatchingDetails *pMatchDetails,
             KInt32 *pScore, KInt32 cutoff = 0) {
    if (!pGallery) return KSetArgNull(L"pGallery");
    if (!pScore) return KSetArgNull(L"pScore");
    if (!pMatcher->Started) return KSetError(KE_InvalidOperation);
    const void *starts[kMaxRecords];
    KUInt32 sizes[kMaxRecords];
    KInt32 count = 1;
    // A bare record serves as a template of one record, without the parser. The check bounds the
    // size to 32 bits, so the cast loses nothing.
    if (KIsBareIrisForm(pGallery, gallerySize, 'R')) {
        starts[0] = pGallery;
        sizes[0] = static_cast<KUInt32>(gallerySize);
    } else if (KResult result = KETemplateParse(pGallery, gallerySize, nullptr, nullptr, nullptr, nullptr, &count,
                                                starts, sizes);
               result < 0) {
        return result;
    }
    if (pMatchDetails)
        if (KResult result = KesMatchingDetailsReset(pMatchDetails); result < 0) return result;
    // Eye positions of the gallery records, read once each when first needed
    // (in template order: the first `known` are read).
    KInt32 positions[kMaxRecords];
    KInt32 known = 0;
    KEMatchingDetails *pScratch = pMatchDetails ? pMatcher->Scratch : nullptr;
    // See KesMatcherNextStep.
    const KInt32 pairCutoff = pMatcher->ProbeCount == 1 && !pMatchDetails ? cutoff : 0;
    int64_t sum = 0;
    for (KInt32 i = 0; i < pMatcher->ProbeCount; ++i) {
        KInt32 best = 0;
        for (KInt32 j = 0; j < count; ++j) {
            if (j >= known) {
                if (!KEUsualRecordPosition(starts[j], sizes[j], &positions[j]))
                    if (KResult result = KERecordGetPositionMem(starts[j], sizes[j], &positions[j]); result < 0)
                        return result;
                known = j + 1;
            }
            const KInt32 probePosition = pMatcher->ProbePositions[i];
            // Position 0 on either side goes with any position; otherwise the two must be equal,
            // so 1 against 2 is skipped.
            if (probePosition != 0 && positions[j] != 0 && probePosition != positions[j]) continue;
            KInt32 score = 0;
            if (KResult result = KEMatcherNextStep(pMatcher->ProbeMatchers[i], starts[j], sizes[j], pScratch, &score,
                                                   pairCutoff);
                result < 0)
                return result;
            // On a tie the earlier gallery record stays the match, and a score of 0 never fills an
            // entry.
            if (score <= best) continue;
            best = score;
            if (pMatchDetails && i < pMatchDetails->Count) {
                KesMatchingDetailsEntry &entry = pMatchDetails->Entries[i];
                entry.Score = score;
                entry.MatchedIndex = j;
                // The next pair reuses the scratch, so the details of the best pair so far are
                // copied out at once.
                if (entry.Details && pScratch) KEMatchingDetailsCopy(entry.Details, pScratch);
            }
        }
        sum += best;
        const KInt32 done = i + 1;
        // Early rejection, tested after each probe record once the set count is reached. With a
        // count of 2 and a threshold of 24, bests of 10 and 15 score (2 x 25 x 1550 + 2000) / 4000
        // = 19, so the remaining records are skipped. The default count of 255 leaves shorter
        // probes unaffected.
        if (done >= pMatcher->MinMatchedIrisCount &&
            KesTemplateScore(sum, done) < pMatcher->MinMatchedIrisCountThreshold) {
            // A sum of 0 makes the final score 0 for any probe count.
            sum = 0;
            break;
        }
    }
    KInt32 score = KesTemplateScore(sum, pMatcher->ProbeCount);
    if (score < pMatcher->MatchingThreshold) score = 0;
    if (pMatchDetails) pMatchDetails->Score = score;
    *pScore = score;
    return 0;
}

// The shared template-matcher entry points over this matcher's steps.
struct KesMatcherTraits {
    using Object = KesMatcherObject;
    using Details = KesMatchingDetails;
    using Score = KInt32;
    static HKType Type() { return &kEsMatcherType; }
    static KResult CreateRecordMatcher(HKObject *pHMatcher) { return KEMatcherCreate(pHMatcher); }
    static KResult SetDefaults(Object *pMatcher, bool creating) { return SetDefaultParameters(pMatcher, creating); }
    static KResult Start(Object *pMatcher, const void *pProbe, size_t probeSize, Details **ppMatchDetails) {
        // The leading :: reaches the function above; a plain Start would name this member and call
        // itself without end.
        return ::Start(pMatcher, pProbe, probeSize, ppMatchDetails);
    }
    static KResult Next(Object *pMatcher, const void *pGallery, size_t gallerySize, Details *pMatchDetails,
                        Score *pScore) {
        // No cutoff is passed, so calls through the shared entry points run with the default of 0.
        return ::Next(pMatcher, pGallery, gallerySize, pMatchDetails, pScore);
    }
    static void End(Object *pMatcher) { EndIdentification(pMatcher); }
    static void FreeDetails(Details *pDetails) { KesMatchingDetailsFree(pDetails); }
};
using Entries = KTemplateMatcherEntries<KesMatcherTraits>;

}  // namespace

namespace Vantor::Internal {

KResult KesMatcherNextStep(HKObject hMatcher, const void *pGallery, size_t gallerySize,
                           KesMatchingDetails *pMatchDetails, KInt32 *pScore, KInt32 cutoff) {
    // A null pGallery or pScore and a matcher that is not started are still refused here, since
    // Next tests them itself.
    return Next(AsMatcher(hMatcher), pGallery, gallerySize, pMatchDetails, pScore, cutoff);
}

}  // namespace Vantor::Internal

extern "C" {

HKType KesMatcherTypeOf(void) { return &kEsMatcherType; }

KResult KesMatcherCreate(HKObject *pHMatcher) { return Entries::Create(pHMatcher); }

KResult KesMatcherIdentifyStart(HKObject hMatcher, const void *pProbe, size_t probeSize,
                                KesMatchingDetails **ppMatchDetails) {
    return Entries::IdentifyStart(hMatcher, pProbe, probeSize, ppMatchDetails);
}

KResult KesMatcherIdentifyNext(HKObject hMatcher, const void *pGallery, size_t gallerySize,
                               KesMatchingDetails *pMatchDetails, KInt32 *pScore) {
    return Entries::IdentifyNext(hMatcher, pGallery, gallerySize, pMatchDetails, pScore);
}

KResult KesMatcherIdentifyEnd(HKObject hMatcher) { return Entries::IdentifyEnd(hMatcher); }

KResult KesMatcherVerify(HKObject hMatcher, const void *pTemplate1, size_t size1, const void *pTemplate2,
                         size_t size2, KesMatchingDetails **ppMatchDetails, KInt32 *pScore) {
    return Entries::Verify(hMatcher, pTemplate1, size1, pTemplate2, size2, ppMatchDetails, pScore);
}

}  // extern "C"

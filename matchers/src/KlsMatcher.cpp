// The face template matcher: one face record matcher per probe record; the
// best score of any record pair.
#include <cstddef>
#include <cstdint>

#include "KError.h"
#include "KLMatcher.h"
#include "KParameter.h"
#include "KRecordMatcherPart.hpp"
#include "KTemplateMatcherEntries.hpp"
#include "KTemplateMatcherLife.hpp"
#include "KTemplateForms.h"
#include "KlsMatcher.h"
#include "internal/KCheck.hpp"
#include "internal/KParameterTable.hpp"

using namespace Vantor::Internal;

namespace {

// Rates two face templates by their single strongest pair of records, without a mean, a count
// bonus or a position test. Start parses the probe and starts one record matcher per record, Next
// compares each of them with each gallery record, and EndIdentification releases them. Next needs
// a successful Start and can then be repeated for further gallery templates. Scores are KDouble,
// and the threshold ranges from 0 to 1. The tables and the traits struct connect these steps to
// the shared parameter handling and entry points.
constexpr int kMaxRecords = KLT_MAX_RECORD_COUNT;
// Next takes a final score below this as no match at all.
constexpr KDouble kEpsilon = 2.220446049250313e-16;

// No scratch details are kept, because the face record matcher is called without a details
// argument; an entry holds just a score and an index that Next writes itself.
struct KlsMatcherObject {
    KObjectHeader Header;
    HKObject RecordMatcher;      // part 1: the record parameters
    KDouble MatchingThreshold;   // 100
    KBool Started;
    KInt32 ProbeCount;
    HKObject ProbeMatchers[kMaxRecords];
};

using Life = KTemplateMatcherLife<KlsMatcherObject>;

KlsMatcherObject *AsMatcher(HKObject hMatcher) { return Life::As(hMatcher); }

void EndIdentification(KlsMatcherObject *pMatcher) { Life::EndProbes(pMatcher); }

// Ends the identification before the parameters under it change. The record threshold is handed
// over as 0.0, so pair scores are judged by MatchingThreshold of this matcher.
KResult SetDefaultParameters(KlsMatcherObject *pMatcher, bool creating) {
    EndIdentification(pMatcher);
    pMatcher->MatchingThreshold = 0.625;
    return Life::ResetRecordMatcher(pMatcher, creating, KLM_PARAMETER_MATCHING_THRESHOLD, KDouble{0.0});
}

KResult ResetParameters(HKObject hObject) { return hObject ? SetDefaultParameters(AsMatcher(hObject), false) : 0; }

using PartHooks = KRecordPartHooks<KlsMatcherObject, KLMatcherTypeOf>;


// kThresholdDefault repeats the 0.625 that SetDefaultParameters assigns; change both together.
const KDouble kZero = 0.0, kOne = 1.0, kThresholdDefault = 0.625;

const KParameterRow kParameterRows[] = {
    KParameterValue<kptDouble>(KLSM_PARAMETER_MATCHING_THRESHOLD, L"MatchingThreshold",
                               offsetof(KlsMatcherObject, MatchingThreshold))
        .Range(&kZero, &kOne)
        .Default(&kThresholdDefault),
};

const KParameterRow kRootRow = KParameterRootRow(kParameterRows);

const KParameterBlock kParameterBlock = {
    &kRootRow, ResetParameters, Life::CanChangeParameters, PartHooks::GetA, PartHooks::GetW, PartHooks::SetA,
    PartHooks::SetW, Life::CopyRecordParameters,
};

const KTypePart kParts[] = {{KLSM_PART_RECORD_MATCHER, L"Klm"}};

const KType kLsMatcherType = {
    L"KlsMatcher", KObjectTypeOf, KFalse, sizeof(KlsMatcherObject), 0, Life::Dispose<EndIdentification, &kRootRow>, 1, kParts, &kParameterBlock,
    nullptr,
};

KResult Start(KlsMatcherObject *pMatcher, const void *pProbe, size_t probeSize, KlsMatchingDetails **ppMatchDetails) {
    if (ppMatchDetails) *ppMatchDetails = nullptr;
    // Comes before the Started test, so a null probe leaves a running identification as it is.
    if (!pProbe) return KSetArgNull(L"pProbe");
    if (pMatcher->Started) {
        EndIdentification(pMatcher);
        return KSetError(KE_InvalidOperation);
    }
    const void *starts[kMaxRecords];
    KUInt32 sizes[kMaxRecords];
    KInt32 count = 0;
    if (KResult result = KLTemplateParse(pProbe, probeSize, nullptr, nullptr, nullptr, nullptr, &count, starts, sizes);
        result < 0)
        return result;
    // Follows the parse, so a template that cannot be read leaves the matcher idle. Later failures
    // go through the cleanup below.
    pMatcher->Started = KTrue;
    KlsMatchingDetails *pDetails = nullptr;
    KResult result = 0;
    if (ppMatchDetails) result = KlsMatchingDetailsCreate(count, &pDetails);
    for (KInt32 i = 0; i < count && result >= 0; ++i) {
        HKObject hRecordMatcher = nullptr;
        result = KLMatcherCreate(&hRecordMatcher);
        if (result < 0) break;
        pMatcher->ProbeMatchers[i] = hRecordMatcher;
        // Kept in step with the stored handles, so a failure in the next two calls still leaves
        // this matcher within the count that EndIdentification sees.
        pMatcher->ProbeCount = i + 1;
        result = KObjectCopyParameters(hRecordMatcher, pMatcher->RecordMatcher);
        if (result >= 0) result = KLMatcherIdentifyStart(hRecordMatcher, starts[i], sizes[i]);
    }
    // One exit for all failures after Started was set: the details are freed before the caller
    // ever sees them, and the matcher gives up the probe records already started.
    if (result < 0) {
        KlsMatchingDetailsFree(pDetails);
        EndIdentification(pMatcher);
        return result;
    }
    if (ppMatchDetails) *ppMatchDetails = pDetails;
    return 0;
}

// Keeps two maxima, one per probe record for the entries and one over all for the template score.
// With pair scores of 0.4 and 0.7 for the first probe record and 0.65 and 0.5 for the second, the
// entries become 0.7 at gallery index 1 and 0.65 at index 0. The template score is 0.7 with
// MatchedIndex 0. On an error *pScore is not written.
KResult Next(KlsMatcherObject *pMatcher, const void *pGallery, size_t gallerySize, KlsMatchingDetails *pMatchDetails,
             KDouble *pScore) {
    if (!pGallery) return KSetArgNull(L"pGallery");
    if (!pScore) return KSetArgNull(L"pScore");
    if (!pMatcher->Started) return KSetError(KE_InvalidOperation);
    const void *starts[kMaxRecords];
    KUInt32 sizes[kMaxRecords];
    KInt32 count = 0;
    if (KResult result =
            KLTemplateParse(pGallery, gallerySize, nullptr, nullptr, nullptr, nullptr, &count, starts, sizes);
        result < 0)
        return result;
    // Wiped for each gallery, since the loop writes only entries with a score above 0 and would
    // leave old ones standing.
    if (pMatchDetails)
        if (KResult result = KlsMatchingDetailsReset(pMatchDetails); result < 0) return result;
    KDouble best = 0.0;
    for (KInt32 i = 0; i < pMatcher->ProbeCount; ++i) {
        KDouble recordBest = 0.0;
        for (KInt32 j = 0; j < count; ++j) {
            KDouble score = 0.0;
            if (KResult result = KLMatcherIdentifyNext(pMatcher->ProbeMatchers[i], starts[j], sizes[j], &score);
                result < 0)
                return result;
            if (score > recordBest) {
                recordBest = score;
                // The caller supplies the details, so their own count limits the index.
                if (pMatchDetails && i < pMatchDetails->Count) {
                    pMatchDetails->Entries[i].Score = score;
                    pMatchDetails->Entries[i].MatchedIndex = j;
                }
            }
        }
        if (recordBest > best) {
            best = recordBest;
            // This index names the probe record, while MatchedIndex in an entry names the gallery
            // record; together they give the winning pair.
            if (pMatchDetails) pMatchDetails->MatchedIndex = i;
        }
    }
    // A score equal to the threshold passes. The entries are not touched by this cut, so they can
    // show pair scores although the template score is 0.
    if (best < pMatcher->MatchingThreshold) best = 0.0;
    if (pMatchDetails) {
        pMatchDetails->Score = best;
        // Withdraws the index set in the loop when the threshold turned the score to 0: a best of
        // 0.6 under the default 0.625 ends as score 0 and index -1. With a threshold of 0 it
        // covers the case where no pair scored above 0.
        if (best < kEpsilon) pMatchDetails->MatchedIndex = -1;
    }
    *pScore = best;
    return 0;
}

// The shared template-matcher entry points over this matcher's steps.
struct KlsMatcherTraits {
    using Object = KlsMatcherObject;
    using Details = KlsMatchingDetails;
    using Score = KDouble;
    static HKType Type() { return &kLsMatcherType; }
    static KResult CreateRecordMatcher(HKObject *pHMatcher) { return KLMatcherCreate(pHMatcher); }
    static KResult SetDefaults(Object *pMatcher, bool creating) { return SetDefaultParameters(pMatcher, creating); }
    static KResult Start(Object *pMatcher, const void *pProbe, size_t probeSize, Details **ppMatchDetails) {
        // The :: selects the function above; the bare name would find this member again and
        // recurse.
        return ::Start(pMatcher, pProbe, probeSize, ppMatchDetails);
    }
    static KResult Next(Object *pMatcher, const void *pGallery, size_t gallerySize, Details *pMatchDetails,
                        Score *pScore) {
        return ::Next(pMatcher, pGallery, gallerySize, pMatchDetails, pScore);
    }
    static void End(Object *pMatcher) { EndIdentification(pMatcher); }
    static void FreeDetails(Details *pDetails) { KlsMatchingDetailsFree(pDetails); }
};
using Entries = KTemplateMatcherEntries<KlsMatcherTraits>;

}  // namespace

extern "C" {

HKType KlsMatcherTypeOf(void) { return &kLsMatcherType; }

KResult KlsMatcherCreate(HKObject *pHMatcher) { return Entries::Create(pHMatcher); }

KResult KlsMatcherIdentifyStart(HKObject hMatcher, const void *pProbe, size_t probeSize,
                                KlsMatchingDetails **ppMatchDetails) {
    return Entries::IdentifyStart(hMatcher, pProbe, probeSize, ppMatchDetails);
}

// Next resets and refills the given details on each call, so results for one gallery template must
// be read before the next one is compared. Null is accepted when only the score is needed.
KResult KlsMatcherIdentifyNext(HKObject hMatcher, const void *pGallery, size_t gallerySize,
                               KlsMatchingDetails *pMatchDetails, KDouble *pScore) {
    return Entries::IdentifyNext(hMatcher, pGallery, gallerySize, pMatchDetails, pScore);
}

KResult KlsMatcherIdentifyEnd(HKObject hMatcher) { return Entries::IdentifyEnd(hMatcher); }

KResult KlsMatcherVerify(HKObject hMatcher, const void *pTemplate1, size_t size1, const void *pTemplate2,
                         size_t size2, KlsMatchingDetails **ppMatchDetails, KDouble *pScore) {
    return Entries::Verify(hMatcher, pTemplate1, size1, pTemplate2, size2, ppMatchDetails, pScore);
}

}  // extern "C"

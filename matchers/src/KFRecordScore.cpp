// The finger matcher's record level: which sub-records of two records are
// compared by the kinds of the records, the early stop, the weighted mean
// with the quality factor and the normalisation, the identification start,
// and the self-match of one record.
#include <cmath>
#include <cstdint>

#include "KError.h"
#include "KFEngine.hpp"
#include "KFMatcherCore.hpp"
#include "internal/KCheck.hpp"

namespace Vantor::Internal {

namespace {

// Turns comparisons of single sub-records into one score for a probe and a gallery record.
// KFIdentifyStartCore has to run first: it checks the parameters and loads the probe into the
// matcher's engine, where KFMatchCore finds it again for each gallery. KFMatchCore takes its steps
// from PlanComparisons, sums the weighted entry scores, and then applies quality, mean,
// normalisation and threshold in that order. KFSelfMatchCore does its own checks and loads one
// record as both probe and gallery through the same engine, so it shares the engine's state with
// an identification.
constexpr int kStandardKind = 1;
constexpr int kLightKind = 2;
constexpr KInt32 kAllOptional = 31;

// The kind is what stands above the low byte: a product type of 0x0102 gives 1, the standard kind.
int KindOf(const KFRecord *pRecord) { return pRecord->CbeffProductType >> 8; }
// Optional sub-record n has its flag in bit n - 1, so flags of 5 (binary 101) mean that 1 and 3
// are there. The main sub-record has no flag and counts as present.
bool Has(const KFRecord *pRecord, int subRecord) {
    return subRecord == KFR_SUB_RECORD || (pRecord->SubRecordFlags >> (subRecord - 1) & 1) != 0;
}
bool UsedBit(const KFMatcherParams &params, int bit) { return (params.UsedSubRecords >> bit & 1) != 0; }
// Whether probe position k is used: UseSubRecord for the main one, bit k - 1
// of UsedSubRecords for the others.
bool Used(const KFMatcherParams &params, int subRecord) {
    return subRecord == KFR_SUB_RECORD ? params.UseSubRecord != 0 : UsedBit(params, subRecord - 1);
}

KFMatcherParams const &ParamsOf(const KFMatcherObject *pMatcher) { return pMatcher->Params; }

// One comparison of the record score: probe sub-record p with gallery
// sub-record g into entry e, weighted.
struct Step {
    // Weight is kept apart from Entry because the two need not match: the light sub-record of a
    // standard probe goes to entry 4 but is weighted with w[0].
    int Probe, Gallery, Entry, Weight;
    // Set for the comparison in the main role. It has to be the first step, since KFMatchCore may
    // leave the loop after it and skip the rest.
    bool EarlyStop;
};

// The comparisons of the record score, in order, by the kinds of the two
// records.
int PlanComparisons(const KFRecord *pP, const KFRecord *pG, const KFMatcherParams &params, Step (&steps)[6]) {
    // The plan can be empty, for example when UseSubRecord and the bits of UsedSubRecords are all
    // off; the score is then 0. The longest plan, the main sub-record and five optional ones, just
    // fills the six steps.
    const int kindP = KindOf(pP), kindG = KindOf(pG);
    const KInt32 *w = params.SubRecordWeights;
    int n = 0;
    if (kindP == kLightKind && kindG == kLightKind) {
        if (params.UseSubRecord) steps[n++] = {KFR_SUB_RECORD, KFR_SUB_RECORD, 0, w[0], true};
        if (UsedBit(params, 0) && Has(pP, KFR_INVERTED_SUB_RECORD) && Has(pG, KFR_INVERTED_SUB_RECORD))
            steps[n++] = {KFR_INVERTED_SUB_RECORD, KFR_INVERTED_SUB_RECORD, 1, w[1], false};
    } else if (kindP == kLightKind && kindG == kStandardKind && Has(pG, KFR_LIGHT_SUB_RECORD)) {
        // A light probe is compared with the light part of a standard gallery, so the positions
        // differ. Switch, entry and weight go by the probe's position.
        if (params.UseSubRecord) steps[n++] = {KFR_SUB_RECORD, KFR_LIGHT_SUB_RECORD, 0, w[0], true};
        if (UsedBit(params, 0) && Has(pP, KFR_INVERTED_SUB_RECORD) && Has(pG, KFR_LIGHT_INVERTED_SUB_RECORD))
            steps[n++] = {KFR_INVERTED_SUB_RECORD, KFR_LIGHT_INVERTED_SUB_RECORD, 1, w[1], false};
    } else if (kindP == kStandardKind && Has(pP, KFR_LIGHT_SUB_RECORD) && kindG == kLightKind) {
        // Switches and entries again go by the probe's position, here bits 3 and 4 and entries 4
        // and 5, so UseSubRecord has no say. The weights remain those of the main and the inverted
        // role.
        if (UsedBit(params, 3)) steps[n++] = {KFR_LIGHT_SUB_RECORD, KFR_SUB_RECORD, 4, w[0], true};
        if (UsedBit(params, 4) && Has(pP, KFR_LIGHT_INVERTED_SUB_RECORD) && Has(pG, KFR_INVERTED_SUB_RECORD))
            steps[n++] = {KFR_LIGHT_INVERTED_SUB_RECORD, KFR_INVERTED_SUB_RECORD, 5, w[1], false};
    } else {
        // Also reached by a light and a standard record when the standard one has no light
        // sub-record. Equal positions are compared, and an optional one must be present on both
        // sides.
        if (params.UseSubRecord) steps[n++] = {KFR_SUB_RECORD, KFR_SUB_RECORD, 0, w[0], true};
        for (int k = 1; k < KFR_SUB_RECORD_COUNT; ++k)
            if (UsedBit(params, k - 1) && Has(pP, k) && Has(pG, k)) steps[n++] = {k, k, k, w[k], false};
    }
    return n;
}

// The normalisation factor u of the record score, by the kinds.
KInt32 RecordFactor(const KFRecord *pP, const KFRecord *pG, const KFMatcherParams &params) {
    // The large factor needs complete records with their parts switched on; for a standard record,
    // complete means all five optional flags. The choice rests on flags and parameters and not on
    // the steps carried out, so an early stop does not alter it.
    const int kindP = KindOf(pP), kindG = KindOf(pG);
    const bool all = params.UsedSubRecords == kAllOptional || (params.UsedSubRecords & kAllOptional) == kAllOptional;
    const bool pAll = (pP->SubRecordFlags & kAllOptional) == kAllOptional;
    const bool gAll = (pG->SubRecordFlags & kAllOptional) == kAllOptional;
    const bool use = params.UseSubRecord != 0;
    if (kindP == kLightKind && kindG == kLightKind)
        return use && UsedBit(params, 0) && Has(pP, 1) && Has(pG, 1) ? params.LightLargeK : params.LightSmallK;
    if (kindP == kLightKind && kindG == kStandardKind && Has(pG, KFR_LIGHT_SUB_RECORD))
        return use && UsedBit(params, 0) && Has(pP, 1) && gAll ? params.LightLargeK : params.LightSmallK;
    if (kindP == kStandardKind && Has(pP, KFR_LIGHT_SUB_RECORD) && kindG == kLightKind)
        return use && all && pAll && Has(pG, 1) ? params.LightLargeK : params.LightSmallK;
    if (kindP == kStandardKind && kindG == kStandardKind)
        return use && all && pAll && gAll ? params.LargeK : params.SmallK;
    return params.SmallK;
}

KInt32 Clamp32(int64_t value) {
    return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : static_cast<KInt32>(value);
}

// A bound of the early stop when the sub-record scores carry no K factors.
KInt32 ScaledBound(KInt32 bound, KInt32 k) {
    // Rounds 1000 * bound / k to the nearest integer: bound 50 with k 100 gives (100000 + 100) /
    // 200 = 500. The product needs 64 bits, and k must be positive, which KFCheckArithmetic
    // demands when NormalizeScore is off.
    const int64_t value = (2000 * static_cast<int64_t>(bound) + k) / (2 * static_cast<int64_t>(k));
    return value < 0 || value > INT32_MAX ? INT32_MAX : static_cast<KInt32>(value);
}

}  // namespace

KResult KFCheckArithmetic(const KFMatcherParams &params) {
    if (params.MinutiaCurvatureDiffMax == 0 || params.MinutiaGDiffMax == 0)
        return KSetError(KE_Arithmetic, L"MinutiaCurvatureDiffMax and MinutiaGDiffMax must not be 0");
    if (params.UseMinutiaeParts && params.MinutiaePartRadius <= 0)
        return KSetError(KE_Arithmetic, L"MinutiaePartRadius must not be 0 while UseMinutiaeParts is set");
    // K is a divisor in ScaledBound, which is used just when NormalizeScore is off; with it on,
    // any K passes.
    if (!params.NormalizeScore && params.K <= 0)
        return KSetError(KE_Arithmetic, L"K must not be 0 while NormalizeScore is not set");
    return 0;
}

KResult KFIdentifyStartCore(KFMatcherObject *pMatcher, const void *pProbe, size_t probeSize,
                            KFMatchingDetails **ppDetails) {
    const KFMatcherParams &params = ParamsOf(pMatcher);
    if (pMatcher->IsPalm && (params.UseOld || !params.UsePro))
        return KSetError(KE_NotSupported, L"Parameter combination is not supported for palmprint matching");
    // KFMatchCore does not repeat this check, so bad parameters have to be stopped here, before a
    // probe is loaded.
    if (KResult result = KFCheckArithmetic(params); result < 0) return result;
    KFEngine &engine = *pMatcher->Engine;
    if (KResult result = engine.LoadProbe(pProbe, probeSize, params); result < 0) return result;
    if (!ppDetails) return 0;
    KInt32 counts[KFR_SUB_RECORD_COUNT];
    // An unused position is passed as -1, which keeps it apart from a used one with 0 minutiae.
    for (int k = 0; k < KFR_SUB_RECORD_COUNT; ++k)
        counts[k] = Used(params, k) ? engine.Probe()->SubRecords[k].Minutiae.Count : -1;
    return KFMatchingDetailsCreate(pMatcher->IsPalm, counts[0], counts[1], counts[2], counts[3], counts[4], counts[5],
                                   ppDetails);
}

KResult KFMatchCore(KFMatcherObject *pMatcher, const void *pGallery, size_t gallerySize, KFMatchingDetails *pDetails,
                    KInt32 *pScore) {
    const KFMatcherParams &params = ParamsOf(pMatcher);
    KFEngine &engine = *pMatcher->Engine;
    const KFCompareSettings settings{&params, pMatcher->MaximalRotation,
                                     pDetails != nullptr && params.FillAdvancedMatchDetails != 0};
    KInt32 lo = params.SubRecordUseMinScore, hi = params.SubRecordUseMaxScore;
    if (KResult result = engine.LoadGallery(pGallery, gallerySize, params); result < 0) return result;
    KFMatchingDetails *pWork = nullptr;
    if (KResult result = engine.ComparisonDetails(&pWork); result < 0) return result;
    // Entries that the plan leaves out, or that an early stop skips, must not carry results of an
    // earlier gallery into the caller's details.
    KFMatchingDetailsReset(pWork);
    // Without normalisation the sub-record scores are on another scale, so the bounds are
    // converted before they are compared with them.
    if (!params.NormalizeScore) {
        lo = ScaledBound(lo, params.K);
        hi = ScaledBound(hi, params.K);
    }
    const KFRecord *pP = engine.Probe();
    const KFRecord *pG = engine.Gallery();
    Step steps[6];
    const int count = PlanComparisons(pP, pG, params, steps);
    int64_t sum = 0, total = 0;
    for (int i = 0; i < count; ++i) {
        const Step &step = steps[i];
        KFMatchingDetailsEntry &entry = pWork->Entries[step.Entry];
        if (KResult result = engine.CompareSubRecords(step.Probe, step.Gallery, settings, entry); result < 0)
            return result;
        // Widened before multiplying, since score times weight can exceed 32 bits.
        sum += static_cast<int64_t>(entry.Score) * step.Weight;
        total += step.Weight;
        // A score equal to a bound goes on. On a stop, sum and total hold this one step, so the
        // mean below is that of the main comparison alone.
        if (step.EarlyStop && (entry.Score < lo || entry.Score > hi)) break;
    }
    if (params.UseQuality) {
        const double qP = pP->Quality < 51 ? 51.0 : pP->Quality;
        const double qG = pG->Quality < 51 ? 51.0 : pG->Quality;
        // Qualities below 51 were raised to 51, so the root is never 0. Two qualities of 255 give
        // a factor of 1.0; two of 51 give 255 / 51 = 5 and thus 1 + QualityK / 1000.
        const double factor = 1.0 + (255.0 / std::sqrt(qP * qG) - 1.0) * 0.25 * params.QualityK / 1000.0;
        double weighted = static_cast<double>(sum) * factor + 0.5;
        // Written as a negated test so that a NaN also becomes 0.
        if (!(weighted >= 0.0)) weighted = 0.0;
        if (weighted > 4294967295.0) weighted = 4294967295.0;
        sum = static_cast<int64_t>(weighted);
    }
    // Mean rounded to nearest: sum 7 and total 2 give (2 + 14) / 4 = 4. A total of 0 gives 0
    // instead of a division by zero.
    int64_t score = total > 0 ? (total + 2 * sum) / (2 * total) : 0;
    // Factors are in thousandths: 1200 and a score of 50 give 60500 / 1000 = 60.
    if (params.NormalizeScore) score = (RecordFactor(pP, pG, params) * score + 500) / 1000;
    KInt32 result32 = Clamp32(score);
    // A score equal to the threshold stands. The entries keep their own scores even when the
    // record score drops to 0.
    if (result32 < pMatcher->MatchingThreshold) result32 = 0;
    pWork->Score = result32;
    if (pDetails)
        if (KResult result = KFMatchingDetailsCopy(pDetails, pWork); result < 0) return result;
    *pScore = result32;
    return 0;
}

KResult KFSelfMatchCore(KFMatcherObject *pMatcher, const void *pRecord, size_t recordSize, KUInt8 rotation,
                        KFMatchingDetailsEntry *arEntries) {
    // Every entry starts reset without an array, so that the caller may free
    // the pairs whatever happens below.
    for (int i = 0; i < KFM_SELF_MATCH_ENTRY_COUNT; ++i)
        arEntries[i] = KFMatchingDetailsEntry{0, 0, 0, 0, 0, -1, nullptr, -1, -1};
    const KFMatcherParams &params = ParamsOf(pMatcher);
    if (KResult result = KFCheckArithmetic(params); result < 0) return result;
    KFEngine &engine = *pMatcher->Engine;
    if (KResult result = engine.LoadProbe(pRecord, recordSize, params); result < 0) return result;
    // Comparisons run between the engine's probe and gallery sides, so the same record has to be
    // loaded into both.
    if (KResult result = engine.LoadGallery(pRecord, recordSize, params); result < 0) return result;
    KFMatchingDetails *pWork = nullptr;
    if (KResult result = engine.ComparisonDetails(&pWork); result < 0) return result;
    const KFCompareSettings settings{&params, rotation, true};
    const KFRecord *pR = engine.Probe();
    for (int k = 0; k < KFR_SUB_RECORD_COUNT; ++k) {
        // One probe position is worked out at a time in the shared details. A position that is
        // unused or absent still has its row copied below, as reset entries.
        KFMatchingDetailsReset(pWork);
        if (Used(params, k) && Has(pR, k))
            for (int j = 0; j < KFR_SUB_RECORD_COUNT; ++j) {
                if (!Used(params, j) || !Has(engine.Gallery(), j)) continue;
                if (KResult result = engine.CompareSubRecords(k, j, settings, pWork->Entries[j]); result < 0)
                    return result;
            }
        // Row k starts at 6 * k: probe position 2 with gallery position 3 lands in entry 15.
        // Copying must happen before the next round resets pWork.
        for (int j = 0; j < KFR_SUB_RECORD_COUNT; ++j)
            if (KResult result = KFMatchingDetailsEntryCopy(&arEntries[6 * k + j], &pWork->Entries[j]); result < 0)
                return result;
    }
    return 0;
}

}  // namespace Vantor::Internal

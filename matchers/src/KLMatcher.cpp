// The face record matcher: best-agreeing sub-record pair, normalised score.
#include <cstddef>
#include <cstdint>

#include "KError.h"
#include "KLMatcherObject.hpp"
#include "KMemory.h"
#include "KParameter.h"
#include "KProcessor.h"
#include "internal/KCheck.hpp"
#include "internal/KParameterTable.hpp"

using namespace Vantor::Internal;

namespace {

// Scores a probe face record against gallery records by comparing their sub-records bit by bit.
// Start loads the probe and sets Started; Next then loads a gallery, keeps the largest count that
// Compare returns over the sub-record pairs, turns it into a share of the bits and hands it to
// Normalise. KLMatcherIdentifyEnd clears Started, and KLMatcherVerify runs start and next for two
// templates in one call. Parameters live in the same object, and CanChangeParameters,
// CopyParameters and KLMatcherUseBlockForm refuse to work while Started is set.
constexpr KUInt32 kProbeRecordFlags = KLR_FLAG_ALIGNED;
constexpr KUInt32 kGalleryRecordFlags = KLR_FLAG_ALIGNED | KLR_FLAG_IN_BUFFER;
constexpr KInt32 kLowPairLimit = 6;
// The machine epsilon of a double. Added to or taken from a bound between 0 and 1 it still changes
// the value, so ScoreLow and ScoreHigh cannot become equal.
constexpr KDouble kEpsilon = 2.220446049250313e-16;
constexpr KInt32 kCorrectionSide = 25;

KLMatcherObject *AsMatcher(HKObject hMatcher) { return reinterpret_cast<KLMatcherObject *>(hMatcher); }
KLMatcherObject *FromRoot(void *block) { return static_cast<KLMatcherObject *>(block); }
// The hooks of the normalisation group get a pointer to the NormalizationUse field, not to the
// matcher, so the field's offset is subtracted to get back to the object.
KLMatcherObject *FromNormalization(void *block) {
    return reinterpret_cast<KLMatcherObject *>(static_cast<char *>(block) -
                                               offsetof(KLMatcherObject, NormalizationUse));
}

// Correction by the gallery (g) and probe (p) sub-record counts, 1..25.
KDouble CountCorrection(KInt32 g, KInt32 p) {
    if (g == 1 && p == 1) return 0.015;
    // Has to come before the test with mid, which also accepts 25 and would give -0.03 for this
    // pair.
    if (g == 25 && p == 25) return -0.055;
    const auto mid = [](KInt32 n) { return n == 5 || n == 9 || n == 25; };
    // Both counts must be among 5, 9 and 25: 5 and 9 give -0.03, while 5 and 1 give no correction.
    if (mid(g) && mid(p)) return -0.03;
    return 0.0;
}

// Gives the plain count the signature of Compare. The masks are ignored, so they need not exist in
// this form.
KInt32 PlainCount(const void *pA, const void *pB, KInt32 length, KBitCountMasks *) {
    return KBitDifferenceCount(pA, pB, length);
}

void ApplyMatchingSpeed(KLMatcherObject *pMatcher, KInt32 speed) {
    pMatcher->MatchingSpeed = speed;
    // The limit is held against the sum of both sub-record counts in Next. With 0 the early stop
    // applies as soon as there is anything to compare; at low speed it takes a sum of 7 or more.
    pMatcher->EarlyStopPairLimit = speed == kmsHigh ? 0 : kLowPairLimit;
    pMatcher->EarlyStopAgreement = kLEarlyStopAgreement;
}

// ScoreLow, ScoreHigh and InverseRange have to change together, because Normalise multiplies by
// the stored inverse. high must be greater than low; the two setters see to that before calling.
void StoreRange(KLMatcherObject *pMatcher, KDouble low, KDouble high) {
    pMatcher->ScoreLow = low;
    pMatcher->ScoreHigh = high;
    pMatcher->InverseRange = 1.0 / (high - low);
}

// Used both for a new matcher and for a parameter reset, so the records are created just when they
// are not there yet. Compare and Masks are left alone: a reset keeps the comparison form, and
// KLMatcherCreate has to choose one itself.
KResult SetDefaultParameters(KLMatcherObject *pMatcher) {
    pMatcher->NormalizationUse = KTrue;
    StoreRange(pMatcher, 0.4, 0.6);
    pMatcher->Started = KFalse;
    if (!pMatcher->ProbeRecord)
        if (KResult result = KLRecordCreate(kProbeRecordFlags, &pMatcher->ProbeRecord); result < 0) return result;
    if (!pMatcher->GalleryRecord)
        if (KResult result = KLRecordCreate(kGalleryRecordFlags, &pMatcher->GalleryRecord); result < 0) return result;
    pMatcher->MatchingThreshold = 0.65;
    pMatcher->LimitProbeSubrecordCountTo = 2147483647;
    pMatcher->LimitGallerySubrecordCountTo = 2147483647;
    ApplyMatchingSpeed(pMatcher, kmsLow);
    return 0;
}

// ---- parameter hooks ------------------------------------------------------------

KResult SetMatchingSpeed(void *block, const void *pValue) {
    // Goes through ApplyMatchingSpeed because the early stop limit is derived from the speed and
    // must not lag behind it.
    ApplyMatchingSpeed(FromRoot(block), *static_cast<const KInt32 *>(pValue));
    return 0;
}

KResult SetScoreLow(void *block, const void *pValue) {
    KLMatcherObject *pMatcher = FromNormalization(block);
    KDouble value = *static_cast<const KDouble *>(pValue);
    // A low bound at or above the high one is moved just below it and not rejected. Setting 0.7
    // while ScoreHigh is 0.6 stores a value just under 0.6, so raise ScoreHigh first when moving
    // the range up.
    if (value >= pMatcher->ScoreHigh) value = pMatcher->ScoreHigh - kEpsilon;
    StoreRange(pMatcher, value, pMatcher->ScoreHigh);
    return 0;
}

KResult SetScoreHigh(void *block, const void *pValue) {
    KLMatcherObject *pMatcher = FromNormalization(block);
    KDouble value = *static_cast<const KDouble *>(pValue);
    // The mirror case: when moving the range down, set ScoreLow first, or the new high bound is
    // held just above the old low one.
    if (value <= pMatcher->ScoreLow) value = pMatcher->ScoreLow + kEpsilon;
    StoreRange(pMatcher, pMatcher->ScoreLow, value);
    return 0;
}

constexpr KParameterStandardValue<KInt32> kSpeedValues[] = {{kmsLow, L"Low"}, {kmsHigh, L"High"}};

KResult ResetParameters(HKObject hObject) { return hObject ? SetDefaultParameters(AsMatcher(hObject)) : 0; }

// Without an object there is no running identification to protect, so the change is allowed.
KResult CanChangeParameters(HKObject hObject, KUInt16, KParameterId) {
    return hObject && AsMatcher(hObject)->Started ? KSetError(KE_InvalidOperation) : 0;
}

KResult CopyParameters(HKObject hDstObject, HKObject hSrcObject) {
    KLMatcherObject *pDst = AsMatcher(hDstObject);
    const KLMatcherObject *pSrc = AsMatcher(hSrcObject);
    if (pDst->Started) return KSetError(KE_InvalidOperation);
    // Both calls rebuild the derived fields, the early stop values and InverseRange, in the
    // target.
    ApplyMatchingSpeed(pDst, pSrc->MatchingSpeed);
    StoreRange(pDst, pSrc->ScoreLow, pSrc->ScoreHigh);
    return 0;
}

// These defaults repeat the values set in SetDefaultParameters, so the two places have to be
// changed together. They are named constants because the rows below take their addresses.
const KBool kTrueValue = KTrue;
const KInt32 kLimitDefault = 2147483647;
const KDouble kZero = 0.0, kOne = 1.0, kLowDefault = 0.4, kHighDefault = 0.6, kThresholdDefault = 0.65;
const KInt32 kSpeedDefault = kmsLow;

// Offsets in this group count from NormalizationUse, matching the group's own offset in
// kParameterRows and the pointer that FromNormalization expects.
const KParameterRow kNormalizationRows[] = {
    KParameterValue<kptBool>(KLM_PARAMETER_NORMALIZATION_USE, L"Use", 0).Default(&kTrueValue),
    KParameterValue<kptDouble>(KLM_PARAMETER_NORMALIZATION_SCORE_LOW, L"ScoreLow",
                               offsetof(KLMatcherObject, ScoreLow) - offsetof(KLMatcherObject, NormalizationUse))
        .Range(&kZero, &kOne)
        .Set(SetScoreLow)
        .Default(&kLowDefault),
    KParameterValue<kptDouble>(KLM_PARAMETER_NORMALIZATION_SCORE_HIGH, L"ScoreHigh",
                               offsetof(KLMatcherObject, ScoreHigh) - offsetof(KLMatcherObject, NormalizationUse))
        .Range(&kZero, &kOne)
        .Set(SetScoreHigh)
        .Default(&kHighDefault),
};

const KParameterRow kParameterRows[] = {
    KParameterValue<kptInt32>(KLM_PARAMETER_LIMIT_PROBE_SUBRECORD_COUNT_TO, L"LimitProbeSubrecordCountTo",
                              offsetof(KLMatcherObject, LimitProbeSubrecordCountTo))
        .Default(&kLimitDefault),
    KParameterValue<kptInt32>(KLM_PARAMETER_LIMIT_GALLERY_SUBRECORD_COUNT_TO, L"LimitGallerySubrecordCountTo",
                              offsetof(KLMatcherObject, LimitGallerySubrecordCountTo))
        .Default(&kLimitDefault),
    KParameterGroup(KLM_PARAMETER_NORMALIZATION, L"Normalization", offsetof(KLMatcherObject, NormalizationUse),
                    kNormalizationRows),
    KParameterValue<kptDouble>(KLM_PARAMETER_MATCHING_THRESHOLD, L"MatchingThreshold",
                               offsetof(KLMatcherObject, MatchingThreshold))
        .Range(&kZero, &kOne)
        .Default(&kThresholdDefault),
    KParameterValue<kptInt32>(KLM_PARAMETER_MATCHING_SPEED, L"MatchingSpeed", offsetof(KLMatcherObject, MatchingSpeed))
        .StandardValues(KParameterStandardValuesOf<kSpeedValues>)
        .Set(SetMatchingSpeed)
        .Default(&kSpeedDefault),
};

const KParameterRow kRootRow = KParameterRootRow(kParameterRows);

const KParameterBlock kParameterBlock = {
    &kRootRow, ResetParameters, CanChangeParameters, nullptr, nullptr, nullptr, nullptr, CopyParameters,
};

void DisposeMatcher(HKObject hObject);

const KType kLMatcherType = {
    L"KLMatcher", KObjectTypeOf, KFalse, sizeof(KLMatcherObject), 0, DisposeMatcher, 0, nullptr, &kParameterBlock,
    nullptr,
};

// May also meet a matcher that KLMatcherCreate gave up half built, with records or masks not yet
// set. The block goes last because the members are read from it.
void DisposeMatcher(HKObject hObject) {
    KLMatcherObject *pMatcher = AsMatcher(hObject);
    KObjectFree(pMatcher->ProbeRecord);
    KObjectFree(pMatcher->GalleryRecord);
    KBitCountMasksFree(pMatcher->Masks);
    KParameterFreeValues(&kRootRow, pMatcher);
    KObjectFreeBlock(hObject);
}

KResult CheckMatcher(HKObject hMatcher) { return KCheckHandle(hMatcher, &kLMatcherType, L"hMatcher"); }

KResult ChooseComparison(KLMatcherObject *pMatcher, bool blockForm) {
    if (blockForm) {
        // The masks are made at the first use of the block form and kept when the plain form is
        // chosen later. If creating them fails, Compare keeps its former value.
        if (!pMatcher->Masks)
            if (KResult result = KBitCountMasksCreate(&pMatcher->Masks); result < 0) return result;
        pMatcher->Compare = KBlockBitDifferenceCount;
    } else {
        pMatcher->Compare = PlainCount;
    }
    return 0;
}

// ---- protocol steps -------------------------------------------------------------------

KResult Start(KLMatcherObject *pMatcher, const void *pTemplate, size_t size) {
    if (!pTemplate) return KSetArgNull(L"pTemplate");
    if (pMatcher->Started) return KSetError(KE_InvalidOperation);
    if (KResult result = KLRecordLoad(pMatcher->ProbeRecord, pTemplate, size, 0, &pMatcher->ProbeInfo); result < 0)
        return result;
    // Set after the load has succeeded, so a failed start leaves the matcher idle and open to
    // parameter changes.
    pMatcher->Started = KTrue;
    return 0;
}

KDouble Normalise(const KLMatcherObject *pMatcher, KDouble x, KInt32 p, KInt32 g) {
    if (pMatcher->NormalizationUse) {
        // With the default range 0.4 to 0.6 the inverse is 5, so a share of 0.55 becomes about
        // 0.75; one sub-record on each side adds 0.015. The threshold is applied after this
        // correction.
        x = (x - pMatcher->ScoreLow) * pMatcher->InverseRange;
        if (p >= 1 && p <= kCorrectionSide && g >= 1 && g <= kCorrectionSide) x += CountCorrection(g, p);
        if (x < pMatcher->MatchingThreshold) return 0.0;
        return x > 1.0 ? 1.0 : x;
    }
    // Without normalisation the share itself is returned, so the threshold is mapped back to that
    // scale: 0.65 / 5 + 0.4 = 0.53 with the defaults. No count correction is made here.
    return x < pMatcher->MatchingThreshold / pMatcher->InverseRange + pMatcher->ScoreLow ? 0.0 : x;
}

KResult Next(KLMatcherObject *pMatcher, const void *pTemplate, size_t size, KDouble *pScore) {
    if (!pTemplate) return KSetArgNull(L"pTemplate");
    if (!pScore) return KSetArgNull(L"pScore");
    if (!pMatcher->Started) return KSetError(KE_InvalidOperation);
    if (KResult result = KLRecordLoad(pMatcher->GalleryRecord, pTemplate, size, 0, &pMatcher->GalleryInfo);
        result < 0)
        return result;
    const KLRecord *pProbe = reinterpret_cast<const KLRecord *>(pMatcher->ProbeRecord);
    const KLRecord *pGallery = reinterpret_cast<const KLRecord *>(pMatcher->GalleryRecord);
    // Sub-records of different sizes cannot be compared bit by bit, so this is an error and not a
    // score of 0.
    if (pProbe->SubrecordSize != pGallery->SubrecordSize) return KSetError(KE_Failed);
    const KInt32 subrecordSize = pProbe->SubrecordSize;
    // Returns early because the size is a divisor below.
    if (subrecordSize == 0) {
        *pScore = 0.0;
        return 0;
    }
    const KInt32 p = pProbe->Subrecords.Count < pMatcher->LimitProbeSubrecordCountTo
                         ? pProbe->Subrecords.Count
                         : pMatcher->LimitProbeSubrecordCountTo;
    const KInt32 g = pGallery->Subrecords.Count < pMatcher->LimitGallerySubrecordCountTo
                         ? pGallery->Subrecords.Count
                         : pMatcher->LimitGallerySubrecordCountTo;
    const KInt32 earlyStop =
        int64_t{p} + g > pMatcher->EarlyStopPairLimit ? pMatcher->EarlyStopAgreement : 0;
    const KByte *const *probeBlocks = K_LIST_ITEMS(pProbe->Subrecords, const KByte *const);
    const KByte *const *galleryBlocks = K_LIST_ITEMS(pGallery->Subrecords, const KByte *const);
    KInt32 best = 0;
    bool stop = false;
    for (KInt32 i = 0; i < p && !stop; ++i)
        for (KInt32 j = 0; j < g; ++j) {
            const KInt32 agreeing =
                pMatcher->Compare(probeBlocks[i], galleryBlocks[j], subrecordSize, pMatcher->Masks);
            // A negative count is an error code and is passed on; *pScore stays unwritten.
            if (agreeing < 0) return agreeing;
            if (agreeing > best) best = agreeing;
            // best never falls, so this can become true at the first pair and not later: a weak
            // first pair ends the whole search, and a good one lets all pairs be compared.
            if (best < earlyStop) {
                stop = true;
                break;
            }
        }
    // Eight bits to a byte: a best count of 80 with 16-byte sub-records gives 80 / 128 = 0.625. If
    // a limit or an empty record leaves no pairs, best is still 0.
    const KDouble x = static_cast<KDouble>(best) / (8.0 * static_cast<KDouble>(subrecordSize));
    *pScore = Normalise(pMatcher, x, p, g);
    return 0;
}

}  // namespace

namespace Vantor::Internal {

KResult KLMatcherUseBlockForm(HKObject hMatcher, bool blockForm) {
    KErrorClear();
    if (KResult result = CheckMatcher(hMatcher); result < 0) return result;
    KLMatcherObject *pMatcher = AsMatcher(hMatcher);
    // Keeps one identification on a single form of comparison from start to end.
    if (pMatcher->Started) return KSetError(KE_InvalidOperation);
    return ChooseComparison(pMatcher, blockForm);
}

}  // namespace Vantor::Internal

extern "C" {

HKType KLMatcherTypeOf(void) { return &kLMatcherType; }

KResult KLMatcherCreate(HKObject *pHMatcher) {
    KErrorClear();
    if (!pHMatcher) return KSetArgNull(L"pHMatcher");
    *pHMatcher = nullptr;
    HKObject hObject = nullptr;
    if (KResult result = KObjectCreate(&kLMatcherType, &hObject); result < 0) return result;
    KLMatcherObject *pMatcher = AsMatcher(hObject);
    KResult result = SetDefaultParameters(pMatcher);
    // Follows the defaults because those do not set Compare, which Next calls without a check.
    if (result >= 0) result = ChooseComparison(pMatcher, KProcessorIsSse2Supported() != KFalse);
    if (result < 0) {
        // The caller's handle is still null here; it is set once the matcher is complete.
        KObjectFree(hObject);
        return result;
    }
    *pHMatcher = hObject;
    return 0;
}

KResult KLMatcherIdentifyStart(HKObject hMatcher, const void *pTemplate, size_t size) {
    KErrorClear();
    if (KResult result = CheckMatcher(hMatcher); result < 0) return result;
    return Start(AsMatcher(hMatcher), pTemplate, size);
}

KResult KLMatcherIdentifyNext(HKObject hMatcher, const void *pTemplate, size_t size, KDouble *pScore) {
    KErrorClear();
    if (KResult result = CheckMatcher(hMatcher); result < 0) return result;
    return Next(AsMatcher(hMatcher), pTemplate, size, pScore);
}

KResult KLMatcherIdentifyEnd(HKObject hMatcher) {
    KErrorClear();
    if (KResult result = CheckMatcher(hMatcher); result < 0) return result;
    KLMatcherObject *pMatcher = AsMatcher(hMatcher);
    // Ending without a start is an error. The probe record stays allocated for the next start.
    if (!pMatcher->Started) return KSetError(KE_InvalidOperation);
    pMatcher->Started = KFalse;
    return 0;
}

KResult KLMatcherVerify(HKObject hMatcher, const void *pTemplate1, size_t size1, const void *pTemplate2, size_t size2,
                        KDouble *pScore) {
    KErrorClear();
    if (KResult result = CheckMatcher(hMatcher); result < 0) return result;
    KLMatcherObject *pMatcher = AsMatcher(hMatcher);
    KResult result = Start(pMatcher, pTemplate1, size1);
    // Template 1 takes the probe's part and template 2 the gallery's, so each limit parameter
    // applies to its own side. pTemplate2 and pScore are checked here, after the probe has been
    // loaded.
    if (result >= 0) result = Next(pMatcher, pTemplate2, size2, pScore);
    pMatcher->Started = KFalse;
    return result < 0 ? result : 0;
}

// Needs no matcher, since the names and values come from the constant table that the MatchingSpeed
// row also uses.
KResult KLMatcherGetMatchingSpeedValues(KInt32 index, void *pValue, KWChar *szName) {
    KErrorClear();
    return KParameterStandardValuesOf<kSpeedValues>(index, pValue, szName);
}

}  // extern "C"

// The multi-modal matcher: one template matcher per modality, the probe's
// modalities fixed at the start, and the fusion of the partial scores.
#include <cstddef>
#include <cstdint>

#include "KError.h"
#include "KKeptError.hpp"
#include "KMatcher.h"
#include "KMatcherFusion.hpp"
#include "KMultiTemplate.h"
#include "KParameter.h"
#include "KTemplateForms.h"
#include "KTemplateMatcherEntries.hpp"
#include "KesMatcher.h"
#include "KesMatcherStep.hpp"
#include "KfsMatcher.h"
#include "KlsMatcher.h"
#include "internal/KCheck.hpp"
#include "internal/KParameterTable.hpp"


using namespace Vantor::Internal;

namespace {

// The modalities, in the order the matcher visits them.
enum Modality : int { kFingers = 0, kFaces = 1, kIrises = 2, kPalms = 3, kModalities = 4 };

// The contained template matchers' own MatchingThreshold, held at 0.
constexpr KUInt16 kContainedThresholdId = 100;

// Header comes first so that a handle can be cast to this type. Start sets Started, Present,
// ModalityCount and FusionWeight together, and EndIdentification clears the first three.
// FusionWeight keeps its last value between identifications. The parameter rows reach the fields
// by offsetof, so a public parameter needs both a field here and a row there.
struct KMatcherObject {
    KObjectHeader Header;
    KInt32 FusionType;                // 200
    // Compared with the raw face score in [0, 1], not with its partial score, and only when
    // FusionType is kftSelectByFaceThenFuse.
    KDouble FacesMatchingThreshold;   // 210
    // FacesB and FacesK turn a face score into a partial score on the scale of the others. With
    // the defaults, 0.8 gives (0.8 - 0.55) x 400 = 100, and a score at or below 0.55 gives 0.
    KDouble FacesB;                   // 211
    KDouble FacesK;                   // 212
    KInt32 IrisesMatchingThreshold;   // 220
    KInt32 FusionWeight;              // per mille, fixed by the start
    // The fused score is cut to 0 when it is below this value; a score equal to it is kept.
    KInt32 MatchingThreshold;         // 100
    KBool Started;
    KBool Present[kModalities];       // the probe's modalities, fixed by the start
    HKObject Matchers[kModalities];   // fingers, faces, irises, palms
    KInt32 ModalityCount;
};

// A plain cast with no check of type or null. The type-level parameter calls rely on a null handle
// coming out as a null pointer.
KMatcherObject *AsMatcher(HKObject hMatcher) { return reinterpret_cast<KMatcherObject *>(hMatcher); }

// The parts of one stored template, by modality; null and 0 when absent.
struct TemplateParts {
    const void *Start[kModalities] = {};
    KUInt32 Size[kModalities] = {};
};

// A bare iris template is recognised first and taken whole as the iris part. Its part points
// straight into pBuffer, so the caller's buffer must stay valid while the parts are used.
KResult ParseTemplate(const void *pBuffer, size_t size, TemplateParts &parts) {
    if (KIsBareIrisForm(pBuffer, size, 'R') || KIsBareIrisForm(pBuffer, size, 'T')) {
        // Clears what the caller may have left in parts, since this branch fills the iris entries
        // and no others.
        parts = TemplateParts{};
        parts.Start[kIrises] = pBuffer;
        parts.Size[kIrises] = static_cast<KUInt32>(size);
        return 0;
    }
    return KTemplateParse(pBuffer, size, nullptr, nullptr, nullptr, nullptr, &parts.Start[kFingers],
                          &parts.Size[kFingers], &parts.Start[kFaces], &parts.Size[kFaces], &parts.Start[kIrises],
                          &parts.Size[kIrises], &parts.Start[kPalms], &parts.Size[kPalms]);
}

// ---- the contained matchers, modality by modality ----------------------------------

KResult CreateContained(Modality modality, HKObject *pHMatcher) {
    // Fingers and palms share one matcher type. The flag at creation is what tells them apart, so
    // their later steps can share the same calls.
    switch (modality) {
    case kFingers:
        return KfsMatcherCreateEx(KFalse, pHMatcher);
    case kPalms:
        return KfsMatcherCreateEx(KTrue, pHMatcher);
    case kFaces:
        return KlsMatcherCreate(pHMatcher);
    case kIrises:
        return KesMatcherCreate(pHMatcher);
    default:
        return KSetError(KE_Argument);  // not a modality
    }
}

// Starts the contained matcher of `modality` with its part of the probe;
// with details, it creates its own details in the record's part.
KResult StartContained(const KMatcherObject *pMatcher, Modality modality, const void *pPart, KUInt32 size,
                       KMatchingDetails *pDetails) {
    // The address of the details member is passed, so that the contained matcher can store its new
    // record there. Null tells it that no details are wanted.
    HKObject hMatcher = pMatcher->Matchers[modality];
    switch (modality) {
    case kFingers:
        return KfsMatcherIdentifyStart(hMatcher, pPart, size, pDetails ? &pDetails->Fingers : nullptr);
    case kPalms:
        return KfsMatcherIdentifyStart(hMatcher, pPart, size, pDetails ? &pDetails->Palms : nullptr);
    case kFaces:
        return KlsMatcherIdentifyStart(hMatcher, pPart, size, pDetails ? &pDetails->Faces : nullptr);
    case kIrises:
        return KesMatcherIdentifyStart(hMatcher, pPart, size, pDetails ? &pDetails->Irises : nullptr);
    default:
        return KSetError(KE_Argument);  // not a modality
    }
}

// Scores the gallery's part of `modality` into *pScore (a face score in
// [0, 1], else an int32 score).
KResult NextContained(const KMatcherObject *pMatcher, Modality modality, const void *pPart, KUInt32 size,
                      KMatchingDetails *pDetails, KDouble *pScore) {
    // Unlike the start step, this passes the details record itself, which the start has already
    // created.
    HKObject hMatcher = pMatcher->Matchers[modality];
    KInt32 score = 0;
    KResult result = 0;
    switch (modality) {
    case kFingers:
        result = KfsMatcherIdentifyNext(hMatcher, pPart, size, pDetails ? pDetails->Fingers : nullptr, &score);
        break;
    case kPalms:
        result = KfsMatcherIdentifyNext(hMatcher, pPart, size, pDetails ? pDetails->Palms : nullptr, &score);
        break;
    case kFaces:
        // The face matcher already delivers a double, so it writes straight to pScore and skips
        // the int32 conversion below.
        return KlsMatcherIdentifyNext(hMatcher, pPart, size, pDetails ? pDetails->Faces : nullptr, pScore);
    case kIrises:
        // No stopping threshold is given here, unlike in NextIrisesOnly. This iris score may still
        // be fused with others, so it cannot be judged against MatchingThreshold alone.
        result = KesMatcherNextStep(hMatcher, pPart, size, pDetails ? pDetails->Irises : nullptr, &score);
        break;
    default:
        return KSetError(KE_Argument);  // not a modality
    }
    // On failure *pScore is left as the caller set it. An int32 fits a double exactly, so the
    // conversion loses nothing.
    if (result >= 0) *pScore = score;
    return result;
}

// The result is of no consequence to EndIdentification, which goes on to the next modality
// whatever this returns.
KResult EndContained(const KMatcherObject *pMatcher, Modality modality) {
    HKObject hMatcher = pMatcher->Matchers[modality];
    switch (modality) {
    case kFingers:
    case kPalms:
        return KfsMatcherIdentifyEnd(hMatcher);
    case kFaces:
        return KlsMatcherIdentifyEnd(hMatcher);
    case kIrises:
        return KesMatcherIdentifyEnd(hMatcher);
    default:
        return KSetError(KE_Argument);  // not a modality
    }
}

// Ends the identification: the contained matchers of the probe's modalities
// before `upTo` (those that were started) are ended. The error record keeps
// the failure that led here, if any.
void EndIdentification(KMatcherObject *pMatcher, int upTo = kModalities) {
    // Makes the call harmless on an idle matcher, so disposal and parameter reset can call it
    // unconditionally. It also means Start must set Started before it can use this function to
    // clean up.
    if (!pMatcher->Started) return;
    KeptError kept;
    pMatcher->Started = KFalse;
    // If the faces (1) fail to start, upTo is 1 and just the fingers are ended. An upTo of 0 ends
    // no contained matcher and clears the state alone.
    for (int m = 0; m < upTo; ++m)
        if (pMatcher->Present[m]) EndContained(pMatcher, static_cast<Modality>(m));
    for (KBool &present : pMatcher->Present) present = KFalse;
    pMatcher->ModalityCount = 0;
}

// ---- parameters ------------------------------------------------------------------------

KResult SetDefaultParameters(KMatcherObject *pMatcher, bool creating) {
    // A reset during an identification ends it, since the contained matchers are about to be
    // changed and the probe's weight replaced.
    EndIdentification(pMatcher);
    // These numbers must agree with the default constants behind kParameterRows. Nothing ties the
    // two sets together, so change both.
    pMatcher->FusionType = kftFuseAlways;
    pMatcher->FacesMatchingThreshold = 0.6;
    pMatcher->FacesB = 0.55;
    pMatcher->FacesK = 400.0;
    pMatcher->IrisesMatchingThreshold = 12;
    pMatcher->FusionWeight = kSingleModalityWeight;
    pMatcher->MatchingThreshold = 48;
    const KInt32 zero = 0;
    const KDouble zeroScore = 0.0;
    for (int m = 0; m < kModalities; ++m) {
        HKObject hMatcher = pMatcher->Matchers[m];
        if (!hMatcher) continue;
        // At creation the contained matchers are new and need no reset. Otherwise the reset must
        // come before the threshold is set below, or it could overwrite the 0.
        if (!creating)
            if (KResult result = KObjectResetParameters(hMatcher); result < 0) return result;
        // The threshold is passed by untyped pointer, so the pointee must have the parameter's own
        // type: a double for faces, an int32 for the others.
        const void *pZero = m == kFaces ? static_cast<const void *>(&zeroScore) : &zero;
        // Goes directly to the contained matcher and so passes by SetWithPart, which refuses this
        // parameter to callers. MatchingThreshold is then applied to the fused score instead of to
        // each part.
        if (KResult result = KObjectSetParameterWithPartW(hMatcher, 0, kContainedThresholdId, pZero); result < 0)
            return result;
    }
    return 0;
}

// With no object there is nothing to reset, and the call succeeds.
KResult ResetParameters(HKObject hObject) { return hObject ? SetDefaultParameters(AsMatcher(hObject), false) : 0; }

// Parameters are frozen during an identification, because the contained matchers and FusionWeight
// were prepared for the current probe. A type-level call without an object is not refused.
KResult CanChangeParameters(HKObject hObject, KUInt16, KParameterId) {
    return hObject && AsMatcher(hObject)->Started ? KSetError(KE_InvalidOperation) : 0;
}

// Handles the contained matchers' parameters; the fields of KMatcherObject itself are not copied
// here. The destination must be idle. The first failure stops the loop, with the modalities before
// it already copied.
KResult CopyParameters(HKObject hDstObject, HKObject hSrcObject) {
    KMatcherObject *pDst = AsMatcher(hDstObject);
    const KMatcherObject *pSrc = AsMatcher(hSrcObject);
    if (pDst->Started) return KSetError(KE_InvalidOperation);
    for (int m = 0; m < kModalities; ++m) {
        if (!pDst->Matchers[m] || !pSrc->Matchers[m]) continue;
        if (KResult result = KObjectCopyParameters(pDst->Matchers[m], pSrc->Matchers[m]); result < 0) return result;
    }
    return 0;
}

// Any index other than fingers, palms or faces yields the iris type, so the caller must check the
// range first, as RoutePart does.
HKType ContainedType(int modality) {
    switch (modality) {
    case kFingers:
    case kPalms:
        return KfsMatcherTypeOf();
    case kFaces:
        return KlsMatcherTypeOf();
    default:
        return KesMatcherTypeOf();
    }
}

// Part 10 x (modality + 1) + s is part s of that modality's matcher. Asked
// through the type with no object (a type-level question such as a
// parameter's type code), the part goes to the contained matcher's type.
KResult RoutePart(const KMatcherObject *pMatcher, KUInt16 part, HKType *pHType, HKObject *pHMatcher,
                  KUInt16 *pSubPart) {
    // Part 23 gives modality 1 (faces) and sub-part 3. Parts 0 to 9 give -1 and parts from 50 up
    // give 4 or more; both are refused. The arithmetic is done in int, so the -1 does not wrap
    // around.
    const int modality = part / 10 - 1;
    if (modality < 0 || modality >= kModalities || (pMatcher && !pMatcher->Matchers[modality]))
        return KSetError(KE_Argument);
    *pHType = ContainedType(modality);
    *pHMatcher = pMatcher ? pMatcher->Matchers[modality] : nullptr;
    *pSubPart = static_cast<KUInt16>(part % 10);
    return 0;
}

// The code and index within the id are ignored, so every form of the contained threshold is
// caught. Sub-part 0 is the template matcher itself; parameter 100 of a deeper sub-part is not
// affected.
bool IsContainedThreshold(KUInt16 subPart, KParameterId parameterId) {
    return subPart == 0 && K_PARAMETER_ID_ID(parameterId) == kContainedThresholdId;
}

KResult GetWithPart(HKObject hObject, KUInt16 part, KParameterId parameterId, void *pValue, bool utf8) {
    HKType hType = nullptr;
    HKObject hMatcher = nullptr;
    KUInt16 subPart = 0;
    if (KResult result = RoutePart(AsMatcher(hObject), part, &hType, &hMatcher, &subPart); result < 0) return result;
    // The contained matcher does not know that its threshold is held, so the read-only question is
    // answered here, in step with the refusal in SetWithPart. Other questions, the value included,
    // pass through.
    if (IsContainedThreshold(subPart, parameterId) && K_PARAMETER_ID_CODE(parameterId) == kpcIsReadOnly &&
        K_PARAMETER_ID_INDEX(parameterId) == 0) {
        if (!pValue) return KSetArgNull(L"pValue");
        *static_cast<KBool *>(pValue) = KTrue;
        return 0;
    }
    return utf8 ? KTypeGetParameterA(hType, hMatcher, subPart, parameterId, pValue)
                : KTypeGetParameterW(hType, hMatcher, subPart, parameterId, pValue);
}

KResult SetWithPart(HKObject hObject, KUInt16 part, KParameterId parameterId, const void *pValue, bool utf8) {
    HKType hType = nullptr;
    HKObject hMatcher = nullptr;
    KUInt16 subPart = 0;
    if (KResult result = RoutePart(AsMatcher(hObject), part, &hType, &hMatcher, &subPart); result < 0) return result;
    // A caller's threshold here would act on a partial score before the fusion, so the held 0
    // cannot be replaced.
    if (IsContainedThreshold(subPart, parameterId)) return KSetError(KE_ParameterReadOnly);
    return utf8 ? KTypeSetParameterA(hType, hMatcher, subPart, parameterId, pValue)
                : KTypeSetParameterW(hType, hMatcher, subPart, parameterId, pValue);
}

// These four wrappers give the shared functions the signatures that kParameterBlock needs. The A
// forms pass true for utf8, the W forms false.
KResult GetWithPartW(HKObject hObject, KUInt16 part, KParameterId id, void *pValue) {
    return GetWithPart(hObject, part, id, pValue, false);
}
KResult GetWithPartA(HKObject hObject, KUInt16 part, KParameterId id, void *pValue) {
    return GetWithPart(hObject, part, id, pValue, true);
}
KResult SetWithPartW(HKObject hObject, KUInt16 part, KParameterId id, const void *pValue) {
    return SetWithPart(hObject, part, id, pValue, false);
}
KResult SetWithPartA(HKObject hObject, KUInt16 part, KParameterId id, const void *pValue) {
    return SetWithPart(hObject, part, id, pValue, true);
}

constexpr KParameterStandardValue<KInt32> kFusionTypeValues[] = {
    {kftFuseAlways, L"FuseAlways"},
    {kftSelectByFaceThenFuse, L"SelectByFaceThenFuse"},
    {kftSelectByIrisThenFuse, L"SelectByIrisThenFuse"},
};

// The rows keep addresses, so the defaults and limits are named objects of static lifetime. They
// repeat the values in SetDefaultParameters.
const KInt32 kFusionTypeDefault = kftFuseAlways, kIntZero = 0, kIrisesThresholdDefault = 12, kThresholdDefault = 48;
const KDouble kUnitMin = 0.0, kUnitMax = 1.0, kFacesThresholdDefault = 0.6, kFacesBDefault = 0.55,
              kFacesKDefault = 400.0;

// FacesK and both int32 thresholds have a lower limit of 0 and no upper one; KFaceContribution and
// KFuseScore clamp what large values produce. FusionWeight has no row because Start derives it.
const KParameterRow kParameterRows[] = {
    KParameterValue<kptInt32>(KM_PARAMETER_FUSION_TYPE, L"FusionType", offsetof(KMatcherObject, FusionType))
        .StandardValues(KParameterStandardValuesOf<kFusionTypeValues>)
        .Default(&kFusionTypeDefault),
    KParameterValue<kptDouble>(KM_PARAMETER_FACES_MATCHING_THRESHOLD, L"FacesMatchingThreshold",
                               offsetof(KMatcherObject, FacesMatchingThreshold))
        .Range(&kUnitMin, &kUnitMax)
        .Default(&kFacesThresholdDefault),
    KParameterValue<kptDouble>(KM_PARAMETER_FACES_B, L"FacesB", offsetof(KMatcherObject, FacesB))
        .Range(&kUnitMin, &kUnitMax)
        .Default(&kFacesBDefault),
    KParameterValue<kptDouble>(KM_PARAMETER_FACES_K, L"FacesK", offsetof(KMatcherObject, FacesK))
        .Min(&kUnitMin)
        .Default(&kFacesKDefault),
    KParameterValue<kptInt32>(KM_PARAMETER_IRISES_MATCHING_THRESHOLD, L"IrisesMatchingThreshold",
                              offsetof(KMatcherObject, IrisesMatchingThreshold))
        .Min(&kIntZero)
        .Default(&kIrisesThresholdDefault),
    KParameterValue<kptInt32>(KM_PARAMETER_MATCHING_THRESHOLD, L"MatchingThreshold",
                              offsetof(KMatcherObject, MatchingThreshold))
        .Min(&kIntZero)
        .Default(&kThresholdDefault),
};

const KParameterRow kRootRow = KParameterRootRow(kParameterRows);

// The entries are positional. The A and W functions of a pair have the same signature, so
// exchanging them would still compile.
const KParameterBlock kParameterBlock = {
    &kRootRow, ResetParameters, CanChangeParameters, GetWithPartA, GetWithPartW, SetWithPartA, SetWithPartW,
    CopyParameters,
};

// kMatcherType takes the count from this array's size. The ids must fit the tens-and-units scheme
// that RoutePart decodes.
const KTypePart kParts[] = {
    {KM_PART_FINGERS, L"Fingers"}, {KM_PART_FINGERS_RECORD_MATCHER, L"Fingers+Kfm"},
    {KM_PART_FACES, L"Faces"},     {KM_PART_FACES_RECORD_MATCHER, L"Faces+Klm"},
    {KM_PART_IRISES, L"Irises"},   {KM_PART_IRISES_RECORD_MATCHER, L"Irises+Kem"},
    {KM_PART_PALMS, L"Palms"},     {KM_PART_PALMS_RECORD_MATCHER, L"Palms+Kfm"},
};

// The identification is ended first, while the contained matchers still exist to be ended. The
// block goes last because the steps before it read its fields.
void DisposeMatcher(HKObject hObject) {
    KMatcherObject *pMatcher = AsMatcher(hObject);
    EndIdentification(pMatcher);
    for (HKObject &hMatcher : pMatcher->Matchers) {
        KObjectFree(hMatcher);
        hMatcher = nullptr;
    }
    KParameterFreeValues(&kRootRow, pMatcher);
    KObjectFreeBlock(hObject);
}

const KType kMatcherType = {
    L"KMatcher", KObjectTypeOf, KFalse, sizeof(KMatcherObject), 0, DisposeMatcher,
    static_cast<KInt32>(sizeof(kParts) / sizeof(kParts[0])), kParts, &kParameterBlock, nullptr,
};

// ---- protocol steps ---------------------------------------------------------------------

KResult Start(KMatcherObject *pMatcher, const void *pProbe, size_t probeSize, KMatchingDetails **ppMatchDetails) {
    // Cleared before any check, so every failure below leaves the caller with null details.
    if (ppMatchDetails) *ppMatchDetails = nullptr;
    // A second start fails and also ends the running identification, so the caller must start
    // again afterwards.
    if (pMatcher->Started) {
        EndIdentification(pMatcher);
        return KSetError(KE_InvalidOperation);
    }
    if (!pProbe) return KSetArgNull(L"pProbe");
    TemplateParts probe;
    if (KResult result = ParseTemplate(pProbe, probeSize, probe); result < 0) return result;
    // Set before any contained matcher is started, because EndIdentification does nothing on an
    // idle matcher and the failure paths below depend on it.
    pMatcher->Started = KTrue;
    pMatcher->ModalityCount = 0;
    for (int m = 0; m < kModalities; ++m) {
        pMatcher->Present[m] = probe.Start[m] != nullptr;
        pMatcher->ModalityCount += pMatcher->Present[m] ? 1 : 0;
    }
    // Palms are accepted alone only. No contained matcher has been started yet, hence the 0 passed
    // to EndIdentification.
    if (pMatcher->Present[kPalms] && pMatcher->ModalityCount > 1) {
        KResult result = KSetError(KE_NotSupported, L"Palm fusion with other modalities is not supported");
        EndIdentification(pMatcher, 0);
        return result;
    }
    // Held locally until everything has succeeded, so the caller never receives a record that a
    // later failure frees.
    KMatchingDetails *pDetails = nullptr;
    if (ppMatchDetails)
        if (KResult result = KMatchingDetailsCreate(&pDetails); result < 0) {
            EndIdentification(pMatcher, 0);
            return result;
        }
    KInt32 fingerRecords = 0;
    for (int m = 0; m < kModalities; ++m) {
        if (!pMatcher->Present[m]) continue;
        const Modality modality = static_cast<Modality>(m);
        KResult result = StartContained(pMatcher, modality, probe.Start[m], probe.Size[m], pDetails);
        // Counts the current modality as started if its own start succeeded. If the finger record
        // count then fails, started is already 1 and the finger matcher is still ended.
        const int started = result >= 0 ? m + 1 : m;
        if (result >= 0 && modality == kFingers)
            result = KFTemplateGetRecordCountMem(probe.Start[m], probe.Size[m], &fingerRecords);
        if (result < 0) {
            KMatchingDetailsFree(pDetails);
            EndIdentification(pMatcher, started);
            return result;
        }
    }
    // Fingers with 2 records plus faces give 1370; faces and irises without fingers give 1520; any
    // single modality gives 1000.
    pMatcher->FusionWeight = KFusionWeight(pMatcher->ModalityCount, pMatcher->Present[kFaces],
                                           pMatcher->Present[kIrises], fingerRecords);
    if (ppMatchDetails) *ppMatchDetails = pDetails;
    return 0;
}

// Scores one modality of the gallery item into *pScore (0 when the gallery
// lacks it) and adds its partial score to `sum`.
KResult Visit(const KMatcherObject *pMatcher, Modality modality, const TemplateParts &gallery,
              KMatchingDetails *pDetails, int64_t &sum, KDouble *pScore) {
    *pScore = 0;
    // A part missing from the gallery is no error: the score stays 0 and so does its contribution,
    // yet the modality still counts in the divisor of the fusion.
    if (gallery.Start[modality])
        if (KResult result = NextContained(pMatcher, modality, gallery.Start[modality], gallery.Size[modality],
                                           pDetails, pScore);
            result < 0)
            return result;
    // *pScore keeps the raw score for the selector test, while sum receives the partial score. A
    // face score of 0.6 adds 20 with the defaults.
    sum += modality == kFaces ? KFaceContribution(*pScore, pMatcher->FacesB, pMatcher->FacesK)
                              : static_cast<int64_t>(*pScore);
    return 0;
}

// The demo's comparison: a probe of irises only. With one modality at weight
// 1000 the score is the iris template matcher's, unless SelectByIrisThenFuse
// rejects it; the same steps as the general way below, without its passes.
// A score below MatchingThreshold comes out as 0 whatever it was, so without
// details the iris template matcher may stop the comparisons there, as an
// iris record matcher with that threshold does (KesMatcherNextStep).
KResult NextIrisesOnly(KMatcherObject *pMatcher, const void *pGallery, size_t gallerySize,
                       KMatchingDetails *pMatchDetails, KInt32 *pScore) {
    TemplateParts gallery;
    if (KResult result = ParseTemplate(pGallery, gallerySize, gallery); result < 0) return result;
    // Done after the parse, so an unreadable gallery template leaves the details of the previous
    // comparison in place.
    if (pMatchDetails)
        if (KResult result = KMatchingDetailsReset(pMatchDetails); result < 0) return result;
    KInt32 score = 0;
    // With details the threshold passed is 0, so that they describe the full comparison. Without
    // an iris part the score stays 0.
    if (gallery.Start[kIrises])
        if (KResult result = KesMatcherNextStep(pMatcher->Matchers[kIrises], gallery.Start[kIrises],
                                                gallery.Size[kIrises], pMatchDetails ? pMatchDetails->Irises : nullptr,
                                                &score, pMatchDetails ? 0 : pMatcher->MatchingThreshold);
            result < 0)
            return result;
    // The selection comes before the final threshold, as in Next. With the default of 12, a score
    // of 11 is rejected and 12 passes.
    if (pMatcher->FusionType == kftSelectByIrisThenFuse && score < pMatcher->IrisesMatchingThreshold) score = 0;
    score = KFuseScore(pMatcher->FusionWeight, score, 1);
    if (score < pMatcher->MatchingThreshold) score = 0;
    if (pMatchDetails) pMatchDetails->Score = score;
    *pScore = score;
    return 0;
}

KResult Next(KMatcherObject *pMatcher, const void *pGallery, size_t gallerySize, KMatchingDetails *pMatchDetails,
             KInt32 *pScore) {
    // Next changes none of the matcher's own fields, so a gallery item that fails here leaves the
    // identification started.
    if (!pGallery) return KSetArgNull(L"pGallery");
    if (!pScore) return KSetArgNull(L"pScore");
    if (!pMatcher->Started) return KSetError(KE_InvalidOperation);
    if (pMatcher->ModalityCount == 1 && pMatcher->Present[kIrises])
        return NextIrisesOnly(pMatcher, pGallery, gallerySize, pMatchDetails, pScore);
    TemplateParts gallery;
    if (KResult result = ParseTemplate(pGallery, gallerySize, gallery); result < 0) return result;
    if (pMatchDetails)
        if (KResult result = KMatchingDetailsReset(pMatchDetails); result < 0) return result;
    // The selecting modality is scored first; below its threshold the
    // comparison stops with nothing summed.
    int selector = -1;
    // A double holds either threshold exactly, so one comparison below serves both the face and
    // the iris selector.
    KDouble selectorThreshold = 0;
    if (pMatcher->FusionType == kftSelectByFaceThenFuse) {
        selector = kFaces;
        selectorThreshold = pMatcher->FacesMatchingThreshold;
    } else if (pMatcher->FusionType == kftSelectByIrisThenFuse) {
        selector = kIrises;
        selectorThreshold = pMatcher->IrisesMatchingThreshold;
    }
    int64_t sum = 0;
    bool rejected = false;
    // When the probe lacks the selecting modality there is no selection, and everything present is
    // fused as with kftFuseAlways.
    if (selector >= 0 && pMatcher->Present[selector]) {
        // Kept apart from sum until the selector has passed, so that a rejected selector
        // contributes nothing.
        int64_t selectorSum = 0;
        KDouble score = 0;
        if (KResult result =
                Visit(pMatcher, static_cast<Modality>(selector), gallery, pMatchDetails, selectorSum, &score);
            result < 0)
            return result;
        // Tests the raw score, and equality passes. A gallery without the selecting modality
        // scores 0 and is rejected unless the threshold is 0.
        rejected = score < selectorThreshold;
        if (!rejected) sum = selectorSum;
    }
    for (int m = 0; m < kModalities && !rejected; ++m) {
        // The selector has been scored above; visiting it again would count it twice.
        if (m == selector || !pMatcher->Present[m]) continue;
        KDouble score = 0;
        if (KResult result = Visit(pMatcher, static_cast<Modality>(m), gallery, pMatchDetails, sum, &score);
            result < 0)
            return result;
    }
    // Divides by the probe's modality count, not the gallery's. Fingers 120 plus face 100 at
    // weight 1430 give (2 x 1430 x 220 + 2000) / 4000 = 157. If the gallery has no face, the sum
    // of 120 gives 86. A rejected comparison has sum 0 and gives 0.
    KInt32 score = KFuseScore(pMatcher->FusionWeight, sum, pMatcher->ModalityCount);
    if (score < pMatcher->MatchingThreshold) score = 0;
    if (pMatchDetails) pMatchDetails->Score = score;
    *pScore = score;
    return 0;
}

// The shared template-matcher entry points over this matcher's steps.
struct KMatcherTraits {
    using Object = KMatcherObject;
    using Details = KMatchingDetails;
    using Score = KInt32;
    static HKType Type() { return &kMatcherType; }
    static KResult Start(Object *pMatcher, const void *pProbe, size_t probeSize, Details **ppMatchDetails) {
        // The leading :: is needed: inside this struct the plain name finds the member itself,
        // which would then call itself without end. The same holds for Next.
        return ::Start(pMatcher, pProbe, probeSize, ppMatchDetails);
    }
    static KResult Next(Object *pMatcher, const void *pGallery, size_t gallerySize, Details *pMatchDetails,
                        Score *pScore) {
        return ::Next(pMatcher, pGallery, gallerySize, pMatchDetails, pScore);
    }
    // Returns nothing, so a failure in ending a contained matcher does not reach the shared entry
    // points.
    static void End(Object *pMatcher) { EndIdentification(pMatcher); }
    static void FreeDetails(Details *pDetails) { KMatchingDetailsFree(pDetails); }
};
using Entries = KTemplateMatcherEntries<KMatcherTraits>;

}  // namespace

extern "C" {

HKType KMatcherTypeOf(void) { return &kMatcherType; }

KResult KMatcherCreate(HKObject *pHMatcher) {
    KErrorClear();
    if (!pHMatcher) return KSetArgNull(L"pHMatcher");
    *pHMatcher = nullptr;
    HKObject hObject = nullptr;
    if (KResult result = KObjectCreate(&kMatcherType, &hObject); result < 0) return result;
    KMatcherObject *pMatcher = AsMatcher(hObject);
    KResult result = 0;
    // Stops at the first failure, leaving the later matchers uncreated.
    for (int m = 0; m < kModalities && result >= 0; ++m)
        result = CreateContained(static_cast<Modality>(m), &pMatcher->Matchers[m]);
    // Runs after every contained matcher exists, because it sets the threshold of each to 0.
    if (result >= 0) result = SetDefaultParameters(pMatcher, true);
    if (result < 0) {
        // The caller's handle is still null at this point; it is filled in once the object is
        // complete.
        KObjectFree(hObject);
        return result;
    }
    *pHMatcher = hObject;
    return 0;
}

KResult KMatcherIdentifyStart(HKObject hMatcher, const void *pProbe, size_t probeSize,
                              KMatchingDetails **ppMatchDetails) {
    return Entries::IdentifyStart(hMatcher, pProbe, probeSize, ppMatchDetails);
}

KResult KMatcherIdentifyNext(HKObject hMatcher, const void *pGallery, size_t gallerySize,
                             KMatchingDetails *pMatchDetails, KInt32 *pScore) {
    return Entries::IdentifyNext(hMatcher, pGallery, gallerySize, pMatchDetails, pScore);
}

KResult KMatcherIdentifyEnd(HKObject hMatcher) { return Entries::IdentifyEnd(hMatcher); }

KResult KMatcherVerify(HKObject hMatcher, const void *pTemplate1, size_t size1, const void *pTemplate2, size_t size2,
                       KMatchingDetails **ppMatchDetails, KInt32 *pScore) {
    return Entries::Verify(hMatcher, pTemplate1, size1, pTemplate2, size2, ppMatchDetails, pScore);
}

// Needs no matcher, since the values come from the same constant table that the FusionType row
// uses.
KResult KMatcherGetFusionTypeValues(KInt32 index, void *pValue, KWChar *szName) {
    KErrorClear();
    return KParameterStandardValuesOf<kFusionTypeValues>(index, pValue, szName);
}

}  // extern "C"

// The iris extractor object: type record, parameter table, creation, and the
// extractors library's information.
#include "KEExtractorInternal.hpp"
#include "KExtractors.h"

#include "KImage.h"
#include "internal/KBoundary.hpp"
#include "internal/KCheck.hpp"
#include "internal/KLibraryInfo.hpp"
#include "internal/KParameterTable.hpp"

#include <cstddef>
#include <string>

using namespace Vantor::Internal;

namespace Vantor::Internal::Iris {

namespace {

// ---- defaults and ranges ------------------------------------------------------

const KBool kDeinterlaceDefault = KTrue;
// Boundary limits in source pixels; Extract divides them when it segments a reduced image. The
// inner and outer defaults overlap between 70 and 80, which is allowed, as order is kept only
// inside each pair.
const KInt32 kInnerBoundaryFromDefault = 20;
const KInt32 kInnerBoundaryToDefault = 80;
const KInt32 kOuterBoundaryFromDefault = 70;
const KInt32 kOuterBoundaryToDefault = 145;
const KBool kPreciseInnerBoundaryDefault = KTrue;
const KSingle kPibLeavePercentDefault = 0.33f;
const KBool kUseSnakesDefault = KTrue;
const KBool kUseEyelidsDefault = KFalse;
const KInt32 kCircleDefault = -1;
// With the default height this gives a strip of 256 * 32 = 8192 samples.
const KInt32 kWidthDefault = 256;
// Below the settable range on purpose: only creation and reset give it.
const KInt32 kHeightDefault = 32;
const KUInt8 kThresholdDefault = 0;

// The parameter rows hold the addresses of these limits and of the defaults, not their values, so
// they must stay objects with static lifetime.
const KInt32 kBoundaryMin = 10, kBoundaryMax = 256;
const KInt32 kStripMin = 64, kStripMax = 1024;

// ---- boundary order -------------------------------------------------------------
// The set callbacks get the "Segment" group's values after the engine's range
// check; each keeps From <= To of its pair (equal values are fine).

KEExtractorSegmentParams *SegmentOf(void *block) { return static_cast<KEExtractorSegmentParams *>(block); }
// Reads the value as a KInt32, so it suits only callbacks attached to kptInt32 rows.
KInt32 ValueOf(const void *pValue) { return *static_cast<const KInt32 *>(pValue); }

// A refused value leaves the field as it was. The caller works out the comparison against the
// partner field before the call, so nothing has to be rolled back.
KResult StoreOrdered(KInt32 *place, KInt32 value, bool ordered) {
    if (!ordered) return KSetError(KE_ArgumentOutOfRange);
    *place = value;
    return 0;
}

// The check uses the partner's current value, so the order of two calls matters. To move 20..80 to
// 100..120, set To first, since From = 100 would be refused against To = 80. To move back down,
// set From first.
KResult SetInnerBoundaryFrom(void *block, const void *pValue) {
    KEExtractorSegmentParams *p = SegmentOf(block);
    return StoreOrdered(&p->InnerBoundaryFrom, ValueOf(pValue), ValueOf(pValue) <= p->InnerBoundaryTo);
}
// With From = 20, a value of 20 is accepted and 19 would be refused; the row's own range of
// 10..256 applies as well.
KResult SetInnerBoundaryTo(void *block, const void *pValue) {
    KEExtractorSegmentParams *p = SegmentOf(block);
    return StoreOrdered(&p->InnerBoundaryTo, ValueOf(pValue), ValueOf(pValue) >= p->InnerBoundaryFrom);
}
// Compared only with the outer To. The inner pair plays no part, so an outer From below the inner
// To is accepted.
KResult SetOuterBoundaryFrom(void *block, const void *pValue) {
    KEExtractorSegmentParams *p = SegmentOf(block);
    return StoreOrdered(&p->OuterBoundaryFrom, ValueOf(pValue), ValueOf(pValue) <= p->OuterBoundaryTo);
}
KResult SetOuterBoundaryTo(void *block, const void *pValue) {
    KEExtractorSegmentParams *p = SegmentOf(block);
    return StoreOrdered(&p->OuterBoundaryTo, ValueOf(pValue), ValueOf(pValue) >= p->OuterBoundaryFrom);
}

// ---- the table --------------------------------------------------------------------

using Segment = KEExtractorSegmentParams;
using Strip = KEExtractorStripParams;
using Code = KEExtractorCodeParams;

// A row ties an id and a name to a field, with the offset counted from the start of the group's
// struct. The kpt type must match the field's type, because the value is reached through that
// offset alone. The four boundary rows also have a callback, as a fixed range cannot express a
// limit that depends on another field.
constexpr KParameterRow kSegmentRows[] = {
    KParameterValue<kptBool>(KEEP_DEINTERLACE, L"Deinterlace", offsetof(Segment, Deinterlace))
        .Default(&kDeinterlaceDefault),
    KParameterValue<kptInt32>(KEEP_INNER_BOUNDARY_FROM, L"InnerBoundaryFrom", offsetof(Segment, InnerBoundaryFrom))
        .Range(&kBoundaryMin, &kBoundaryMax)
        .Set(SetInnerBoundaryFrom)
        .Default(&kInnerBoundaryFromDefault),
    KParameterValue<kptInt32>(KEEP_INNER_BOUNDARY_TO, L"InnerBoundaryTo", offsetof(Segment, InnerBoundaryTo))
        .Range(&kBoundaryMin, &kBoundaryMax)
        .Set(SetInnerBoundaryTo)
        .Default(&kInnerBoundaryToDefault),
    KParameterValue<kptInt32>(KEEP_OUTER_BOUNDARY_FROM, L"OuterBoundaryFrom", offsetof(Segment, OuterBoundaryFrom))
        .Range(&kBoundaryMin, &kBoundaryMax)
        .Set(SetOuterBoundaryFrom)
        .Default(&kOuterBoundaryFromDefault),
    KParameterValue<kptInt32>(KEEP_OUTER_BOUNDARY_TO, L"OuterBoundaryTo", offsetof(Segment, OuterBoundaryTo))
        .Range(&kBoundaryMin, &kBoundaryMax)
        .Set(SetOuterBoundaryTo)
        .Default(&kOuterBoundaryToDefault),
    KParameterValue<kptBool>(KEEP_PRECISE_INNER_BOUNDARY, L"PreciseInnerBoundary",
                             offsetof(Segment, PreciseInnerBoundary))
        .Default(&kPreciseInnerBoundaryDefault),
    KParameterValue<kptSingle>(KEEP_PIB_LEAVE_PERCENT, L"PibLeavePercent", offsetof(Segment, PibLeavePercent))
        .Default(&kPibLeavePercentDefault),
    KParameterValue<kptBool>(KEEP_USE_SNAKES, L"UseSnakes", offsetof(Segment, UseSnakes)).Default(&kUseSnakesDefault),
    KParameterValue<kptBool>(KEEP_USE_EYELIDS, L"UseEyelids", offsetof(Segment, UseEyelids))
        .Default(&kUseEyelidsDefault),
    KParameterValue<kptInt32>(KEEP_CIRCLE0, L"Circle0", offsetof(Segment, Circle0)).Default(&kCircleDefault),
    KParameterValue<kptInt32>(KEEP_CIRCLE1, L"Circle1", offsetof(Segment, Circle1)).Default(&kCircleDefault),
    KParameterValue<kptInt32>(KEEP_CIRCLE2, L"Circle2", offsetof(Segment, Circle2)).Default(&kCircleDefault),
};

// These sizes determine how many bytes a caller must provide to KEExtractorUnwrapIris: up to 1024
// * 1024 = 1048576 for each array. Once Height has been changed, 32 cannot be set again through
// this row; a reset brings it back.
constexpr KParameterRow kStripRows[] = {
    KParameterValue<kptInt32>(KEEP_WIDTH, L"Width", offsetof(Strip, Width))
        .Range(&kStripMin, &kStripMax)
        .Default(&kWidthDefault),
    KParameterValue<kptInt32>(KEEP_HEIGHT, L"Height", offsetof(Strip, Height))
        .Range(&kStripMin, &kStripMax)
        .Default(&kHeightDefault),
};

constexpr KParameterRow kCodeRows[] = {
    KParameterValue<kptByte>(KEEP_THRESHOLD, L"Threshold", offsetof(Code, Threshold)).Default(&kThresholdDefault),
};

// Each group adds the offset of its struct inside KEExtractor to the offsets of its rows. Two
// groups share the name "Extract", so the id, not the name, tells the strip settings from the code
// settings.
constexpr KParameterRow kExtractorRows[] = {
    KParameterGroup(KEEP_SEGMENT, L"Segment", offsetof(KEExtractor, Segment), kSegmentRows),
    KParameterGroup(KEEP_EXTRACT, L"Extract", offsetof(KEExtractor, Strip), kStripRows),
    KParameterGroup(KEEP_EXTRACT_CODE, L"Extract", offsetof(KEExtractor, Code), kCodeRows),
};
constexpr KParameterRow kExtractorRoot = KParameterRootRow(kExtractorRows);

// ---- hooks --------------------------------------------------------------------------

// Writes the defaults straight into the fields: the boundary rows' callbacks
// would refuse a default that crosses the partner's current value, and
// Height's default lies below its settable range.
KResult ResetExtractor(HKObject hObject) {
    // A null handle is accepted and does nothing. The function is both the reset hook of the
    // parameter block and the step that gives a new extractor its values.
    if (!hObject) return 0;
    auto *extractor = reinterpret_cast<KEExtractor *>(hObject);
    KEExtractorSegmentParams &s = extractor->Segment;
    // The same constants also stand in the table rows. A new parameter needs its default in both
    // places, or a reset would leave its field unchanged.
    s.Deinterlace = kDeinterlaceDefault;
    s.InnerBoundaryFrom = kInnerBoundaryFromDefault;
    s.InnerBoundaryTo = kInnerBoundaryToDefault;
    s.OuterBoundaryFrom = kOuterBoundaryFromDefault;
    s.OuterBoundaryTo = kOuterBoundaryToDefault;
    s.PreciseInnerBoundary = kPreciseInnerBoundaryDefault;
    s.PibLeavePercent = kPibLeavePercentDefault;
    s.UseSnakes = kUseSnakesDefault;
    s.UseEyelids = kUseEyelidsDefault;
    // One constant serves all three circle fields, as it does in their rows.
    s.Circle0 = s.Circle1 = s.Circle2 = kCircleDefault;
    extractor->Strip.Width = kWidthDefault;
    extractor->Strip.Height = kHeightDefault;
    // Assigns the whole struct, so the three bytes after the threshold are set to zero as well.
    extractor->Code = KEExtractorCodeParams{kThresholdDefault, {0, 0, 0}};
    return 0;
}

// Agrees to every change. Values are refused elsewhere, by a row's range or by its set callback.
KResult CanChangeExtractor(HKObject, KUInt16, KParameterId) { return 0; }

// The boundary rows have set callbacks, so the row copy leaves them out.
KResult CopyExtractor(HKObject hDstObject, HKObject hSrcObject) {
    // Assigns the fields directly instead of going through the setters. With 20..80 in the
    // destination and 100..120 in the source, setting From first would be refused, although the
    // finished pair is in order. The source pair can be taken over as it is, since its own setters
    // kept it ordered. A further row with a set callback would have to be added here.
    auto *dst = reinterpret_cast<KEExtractor *>(hDstObject);
    const auto *src = reinterpret_cast<const KEExtractor *>(hSrcObject);
    dst->Segment.InnerBoundaryFrom = src->Segment.InnerBoundaryFrom;
    dst->Segment.InnerBoundaryTo = src->Segment.InnerBoundaryTo;
    dst->Segment.OuterBoundaryFrom = src->Segment.OuterBoundaryFrom;
    dst->Segment.OuterBoundaryTo = src->Segment.OuterBoundaryTo;
    return 0;
}

// Frees just the object's block. A field that owned memory would have to be released before this
// call.
void DisposeExtractor(HKObject hObject) { KObjectFreeBlock(hObject); }

// The entries are matched by position, so the null ones must stay to keep CopyExtractor in its
// slot.
constexpr KParameterBlock kExtractorParameters = {&kExtractorRoot, ResetExtractor, CanChangeExtractor, nullptr,
                                                  nullptr,         nullptr,        nullptr,            CopyExtractor};

// There is one such record, and its address identifies the type: KEExtractorTypeOf returns it for
// handle checks, and KEExtractorCreate builds objects from it. The size entry follows KEExtractor
// by itself when fields are added.
const KType kExtractorType = {L"KEExtractor",
                              KObjectTypeOf,
                              KFalse,
                              sizeof(KEExtractor),
                              0,
                              DisposeExtractor,
                              0,
                              nullptr,
                              &kExtractorParameters,
                              nullptr};

// The single source for both the wide and the narrow information call.
const KLibraryInfoSource kExtractorsInfo = {
    L"Vantorix Biometric Template Extractors 3.1",
    L"Vantorix Biometrics",
    L"Vantorix",
    L"Copyright (C) Vantorix. All rights reserved.",
    {3, 1, 2, 2},
};

}  // namespace

// Used by extraction and unwrapping before they touch any pixels. Returns 0 for a grayscale image
// with the range 0..255 and sides of at most 65535; Extract relies on that limit when it stores
// the size in 16 bits.
KResult KECheckImage(HKObject hImage, const wchar_t *name) {
    if (KResult r = KCheckHandle(hImage, KGrayscaleImageTypeOf(), name)) return r;
    const KImage *image = reinterpret_cast<const KImage *>(hImage);
    // Reading the limits as single bytes is valid only after the type check above.
    const KByte *minValue = static_cast<const KByte *>(image->MinValue);
    const KByte *maxValue = static_cast<const KByte *>(image->MaxValue);
    // A missing value block stands for the natural range.
    const wchar_t *problem = nullptr;
    // Only the first problem is reported, so an image with both an unusual range and an excessive
    // size gets the range message.
    if ((minValue && *minValue != 0) || (maxValue && *maxValue != 255))
        problem = L" has non-default min or max value";
    else if (image->Width > 65535 || image->Height > 65535)
        problem = L" width or height is greater than K_USHORT_MAX";
    if (!problem) return 0;
    // Building the string can throw, and the callers are reached from extern "C" functions, so it
    // runs inside KGuard. Images that pass never get here and cost no allocation.
    return KGuard([&]() -> KResult {
        const std::wstring message = std::wstring(L"The specified ") + name + problem;
        return KSetError(KE_Argument, message.c_str());
    });
}

}  // namespace Vantor::Internal::Iris

using namespace Vantor::Internal::Iris;

extern "C" {

HKType KEExtractorTypeOf(void) { return &kExtractorType; }

KResult KEExtractorCreate(HKObject *pHExtractor) {
    KErrorClear();
    // Tested before anything is created, since without a place for the handle the new object could
    // not be returned or freed by the caller.
    if (!pHExtractor) return KSetArgInvalid(L"pHExtractor");
    HKObject object = nullptr;
    // On failure the caller's handle is set to null, so it does not keep an old value.
    if (KResult r = KObjectCreate(&kExtractorType, &object); r < 0) {
        *pHExtractor = nullptr;
        return r;
    }
    // Fills in the defaults before the handle is handed out. The result needs no test, because
    // ResetExtractor returns 0 on both of its paths.
    ResetExtractor(object);
    *pHExtractor = object;
    return 0;
}

KResult KExtractorsGetInfoW(KLibraryInfoW_ *pInfo) { return KFillLibraryInfoW(kExtractorsInfo, pInfo); }

KResult KExtractorsGetInfoA(KLibraryInfoA *pInfo) { return KFillLibraryInfoA(kExtractorsInfo, pInfo); }

}  // extern "C"

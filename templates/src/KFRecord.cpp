// The finger and palm record object: creation, reset, properties, the
// ridge-counts type and minutia format, cloning and disposal. The stored
// forms and the point and minutia operations of the record build on
// KFRecordReset, KFRecordUpdateSubRecords and KFRecordCheckSubRecordFlags.
#include "KFRecord.h"

#include <cstring>

#include "KError.h"
#include "KFRecordInternal.hpp"
#include "KMemory.h"
#include "KRecordFields.hpp"
#include "internal/KCheck.hpp"
#include "internal/KOwners.hpp"

using namespace Vantor::Internal;

namespace {

// Builds, clones, edits and frees one record object, which holds its sub-records and three
// singular-point lists inside its own block. Creation and cloning both go through NewRecord, which
// sets up the embedded parts, resets the record and only then stores flags and dimensions; a clone
// is then filled by CopyContent. Whether a record is a finger or a palm follows from
// ImpressionType alone, so the reset and the setters take care never to move it across that
// border. Operations that depend on decoded minutiae or current neighbours call
// KFRecordUpdateSubRecords first.
void DisposeRecord(HKObject hObject);

const KType kFRecordType = {
    L"KFRecord", KObjectTypeOf, KFalse, sizeof(KFRecord), 0, DisposeRecord, 0, nullptr, nullptr, nullptr,
};

constexpr KInt32 kPointListCapacity = 16;
constexpr KInt32 kPointListMaxCapacity = 0x7FFFFFFF;
// The lowest impression type that IsPalm accepts: finger types end at 9, so storing 10 is what
// makes a record a palm.
constexpr KInt32 kPalmImpressionType = 10;
// Palm positions are 20..36 and finger positions 0..10, so 11..19 fit neither kind.
constexpr KInt32 kFirstPalmPosition = 20;
constexpr KInt32 kLastPalmPosition = 36;
constexpr KInt32 kLastFingerPosition = 10;
constexpr KInt32 kLastFingerPatternClass = 12;
constexpr KInt32 kUnknownFingerPatternClass = 15;
constexpr KInt32 kMaxMinutiaFormat = 7;
// The fullest set of sub-record flags, accepted only when the product type's high byte is 1.
constexpr KInt32 kOptionalSubRecordFlags = 31;

// Does no check of its own, so the handle's type must be known already. The cast relies on the
// header standing at the start of the record.
KFRecord *AsRecord(HKObject hRecord) { return reinterpret_cast<KFRecord *>(hRecord); }

// Common entry of the calls that take a handle: clears the last error, then checks the type. The
// output pointer is written only on success, so callers must return at once on a negative result.
KResult Enter(HKObject hRecord, KFRecord **ppRecord) {
    KErrorClear();
    if (KResult result = KCheckHandle(hRecord, &kFRecordType, L"hRecord"); result < 0) return result;
    *ppRecord = AsRecord(hRecord);
    return 0;
}

const KRecordFields<KFRecord> kFields = {&kFRecordType, nullptr};

// Releases what the embedded sub-records and lists own, then the orientation grid. The object
// block goes last because the sub-records and list heads lie inside it.
void DisposeRecord(HKObject hObject) {
    KFRecord *pRecord = AsRecord(hObject);
    for (KFSubRecord &subRecord : pRecord->SubRecords) KFSubRecordRelease(&subRecord);
    KListFree(&pRecord->Cores);
    KListFree(&pRecord->Deltas);
    KListFree(&pRecord->DoubleCores);
    KFree(pRecord->BlockOrientations);
    KObjectFreeBlock(hObject);
}

KResult InitPointList(KList &list, KSizeType itemSize) {
    return KListInit(&list, itemSize, kPointListCapacity, kPointListMaxCapacity, -1, 0);
}

// A new reset record; on failure nothing is left behind.
KResult NewRecord(bool isPalm, KUInt16 width, KUInt16 height, KUInt16 horzResolution, KUInt16 vertResolution,
                  KUInt32 flags, KFRecord **ppRecord) {
    // Holds the object until Release below, so each early return in between gives up the partly
    // built record.
    KObjectOwner owner;
    if (KResult result = KObjectCreate(&kFRecordType, owner.Out()); result < 0) return result;
    KFRecord *pRecord = AsRecord(owner.Get());
    // Each sub-record is given the record as its owner; RecordOf later reads that link to find the
    // image size, resolution and kind.
    for (KFSubRecord &subRecord : pRecord->SubRecords)
        if (KResult result = KFSubRecordInit(&subRecord, owner.Get()); result < 0) return result;
    if (KResult result = InitPointList(pRecord->Cores, sizeof(KFCore)); result < 0) return result;
    if (KResult result = InitPointList(pRecord->Deltas, sizeof(KFDelta)); result < 0) return result;
    if (KResult result = InitPointList(pRecord->DoubleCores, sizeof(KFDoubleCore)); result < 0) return result;
    // Must come before the reset, which looks at the impression type to choose between palm
    // position 20 and finger position 0.
    if (isPalm) pRecord->ImpressionType = kPalmImpressionType;
    KFRecordReset(pRecord);
    // The reset leaves these three fields alone, so a record keeps its creation flags when it is
    // reset later.
    pRecord->LoadAllowed = (flags & KFR_FLAG_RELOADABLE) ? KTrue : KFalse;
    pRecord->MatchingForm = (flags & KFR_FLAG_MATCHING_FORM) ? KTrue : KFalse;
    pRecord->UncheckedCoordinates = (flags & KFR_FLAG_UNCHECKED_COORDINATES) ? KTrue : KFalse;
    // Stored after the reset, which would put all four dimensions back to 1.
    pRecord->Width = width;
    pRecord->Height = height;
    pRecord->HorzResolution = horzResolution;
    pRecord->VertResolution = vertResolution;
    owner.Release();
    *ppRecord = pRecord;
    return 0;
}

// The reverse of the flag decoding in NewRecord, used to give a clone the same three settings. A
// new creation flag has to be added in both places.
KUInt32 CreationFlagsOf(const KFRecord *pRecord) {
    return (pRecord->LoadAllowed ? KFR_FLAG_RELOADABLE : 0u) | (pRecord->MatchingForm ? KFR_FLAG_MATCHING_FORM : 0u) |
           (pRecord->UncheckedCoordinates ? KFR_FLAG_UNCHECKED_COORDINATES : 0u);
}

// Copies the source's points behind those already in the target. With 2 points in the target and 3
// in the source, the copy starts at item 2 and the count becomes 5. An empty source returns before
// its item pointer is used, and the count moves only after the capacity is secured. The item size
// must match both lists.
KResult AppendPoints(const KList &source, KList &target, KSizeType itemSize) {
    if (source.Count <= 0) return 0;
    if (KResult result = K_LIST_ENSURE_CAPACITY(target, itemSize, target.Count + source.Count); result < 0)
        return result;
    std::memcpy(static_cast<KByte *>(target.Items) + static_cast<size_t>(target.Count) * itemSize, source.Items,
                static_cast<size_t>(source.Count) * itemSize);
    target.Count += source.Count;
    return 0;
}

// Everything of the source's content that goes into the fresh clone.
KResult CopyContent(const KFRecord *pSource, KFRecord *pClone) {
    pClone->Position = pSource->Position;
    // The clone was created as a finger record; this assignment turns it into a palm where the
    // source is one, before any sub-record is copied.
    pClone->ImpressionType = pSource->ImpressionType;
    pClone->PatternClass = pSource->PatternClass;
    pClone->Quality = pSource->Quality;
    pClone->G = pSource->G;
    pClone->CbeffProductType = pSource->CbeffProductType;
    pClone->SubRecordFlags = pSource->SubRecordFlags;
    pClone->RidgeCountsType = pSource->RidgeCountsType;
    pClone->MinutiaFormat = pSource->MinutiaFormat;
    // A failure here or below leaves the clone partly filled; the caller frees it.
    for (int i = 0; i < KFR_SUB_RECORD_COUNT; ++i)
        if (KResult result = KFSubRecordCopy(&pSource->SubRecords[i], &pClone->SubRecords[i]); result < 0)
            return result;
    if (KResult result = AppendPoints(pSource->Cores, pClone->Cores, sizeof(KFCore)); result < 0) return result;
    if (KResult result = AppendPoints(pSource->Deltas, pClone->Deltas, sizeof(KFDelta)); result < 0) return result;
    if (KResult result = AppendPoints(pSource->DoubleCores, pClone->DoubleCores, sizeof(KFDoubleCore)); result < 0)
        return result;
    // One byte per cell, so a 40 x 30 grid takes 1200 bytes. Widening before the multiplication
    // lets the limit check below see the true product. Without cells or a buffer the clone keeps
    // the zero grid size from its reset.
    KInt64 gridBytes = static_cast<KInt64>(pSource->BoWidth) * pSource->BoHeight;
    if (gridBytes > 0 && pSource->BlockOrientations) {
        void *block = nullptr;
        if (gridBytes > 0xFFFFFFFFll) return KSetError(KE_OutOfMemory);
        if (KResult result = KAlloc(static_cast<KSizeType>(gridBytes), &block); result < 0) return result;
        std::memcpy(block, pSource->BlockOrientations, static_cast<size_t>(gridBytes));
        // From here the clone owns the block and DisposeRecord frees it. The size fields are set
        // only once the buffer is in place.
        pClone->BlockOrientations = static_cast<KByte *>(block);
        pClone->BoWidth = pSource->BoWidth;
        pClone->BoHeight = pSource->BoHeight;
    }
    return 0;
}

// Walks all sub-records, whatever SubRecordFlags says, but reaches only minutiae already in the
// lists.
void ForEachMinutia(KFRecord *pRecord, void (*change)(KFMinutia &, KInt32, KInt32), KInt32 oldFormat,
                    KInt32 newFormat) {
    for (KFSubRecord &subRecord : pRecord->SubRecords) {
        KFMinutia *minutiae = MinutiaeOf(&subRecord);
        for (KInt32 i = 0; i < subRecord.Minutiae.Count; ++i) change(minutiae[i], oldFormat, newFormat);
    }
}

// Resets the optional values whose bits were set in the old format and are clear in the new one.
// Going from 7 to 5 gives 7 & ~5 = 2, so just the value behind that bit is reset. Bits that are
// added change nothing in the minutia.
void DropMinutiaValues(KFMinutia &minutia, KInt32 oldFormat, KInt32 newFormat) {
    KInt32 dropped = oldFormat & ~newFormat;
    if (dropped & kfmfHasQuality) minutia.Quality = 0;
    if (dropped & kfmfHasCurvature) minutia.Curvature = 255;
    if (dropped & kfmfHasG) minutia.G = 255;
}

}  // namespace

extern "C" {

HKType KFRecordTypeOf(void) { return &kFRecordType; }

// Empties the record without changing its kind or its creation flags; null is ignored.
void KFRecordReset(KFRecord *pRecord) {
    if (!pRecord) return;
    pRecord->Width = pRecord->Height = 1;
    pRecord->HorzResolution = pRecord->VertResolution = 1;
    // Read before the impression type is overwritten. A palm of type 13 becomes 10 and stays a
    // palm, while a finger of type 9 becomes 0.
    if (IsPalm(pRecord)) {
        pRecord->Position = kFirstPalmPosition;
        pRecord->ImpressionType = kPalmImpressionType;
    } else {
        pRecord->Position = 0;
        pRecord->ImpressionType = 0;
    }
    pRecord->PatternClass = 0;
    pRecord->Quality = 255;
    pRecord->G = 255;
    pRecord->CbeffProductType = 0;
    pRecord->SubRecordFlags = 0;
    pRecord->RidgeCountsType = kfrctNone;
    pRecord->MinutiaFormat = 0;
    for (KFSubRecord &subRecord : pRecord->SubRecords) KFSubRecordReset(&subRecord);
    // Only the counts are cleared; the lists keep their storage for the next points.
    pRecord->Cores.Count = 0;
    pRecord->Deltas.Count = 0;
    pRecord->DoubleCores.Count = 0;
    // The grid buffer stays allocated and owned by the record. A zero size marks it as empty,
    // which also makes CopyContent skip it.
    pRecord->BoWidth = 0;
    pRecord->BoHeight = 0;
}

// Stops at the first failure, so sub-records before the failing one are already updated.
KResult KFRecordUpdateSubRecords(KFRecord *pRecord) {
    if (!pRecord) return KSetError(KE_ArgumentNull);
    for (KFSubRecord &subRecord : pRecord->SubRecords)
        if (KResult result = KFSubRecordUpdateNeighbors(&subRecord); result < 0) return result;
    return 0;
}

// Only the high byte of the product type decides: 0x0103 gives 1 and allows the flag sets 0, 1, 7
// and 31, 0x0201 gives 2 and allows 0 and 1, and any other high byte allows 0 alone.
KBool KFRecordCheckSubRecordFlags(KUInt16 cbeffProductType, KInt32 subRecordFlags) {
    switch (cbeffProductType >> 8) {
        case 1:
            return subRecordFlags == 0 || subRecordFlags == 1 || subRecordFlags == 7 ||
                           subRecordFlags == kOptionalSubRecordFlags
                       ? KTrue
                       : KFalse;
        case 2: return subRecordFlags == 0 || subRecordFlags == 1 ? KTrue : KFalse;
        default: return subRecordFlags == 0 ? KTrue : KFalse;
    }
}

// The output handle is nulled before the dimensions are checked, so a failure after the null check
// leaves null there. Zero is refused for each dimension and resolution.
KResult KFRecordCreateEx(KBool isPalm, KUInt16 width, KUInt16 height, KUInt16 horzResolution, KUInt16 vertResolution,
                         KUInt32 flags, HKObject *pHRecord) {
    KErrorClear();
    if (!pHRecord) return KSetError(KE_ArgumentNull);
    *pHRecord = nullptr;
    if (width == 0 || height == 0 || horzResolution == 0 || vertResolution == 0) return KSetError(KE_Argument);
    KFRecord *pRecord = nullptr;
    if (KResult result = NewRecord(isPalm != KFalse, width, height, horzResolution, vertResolution, flags, &pRecord);
        result < 0)
        return result;
    *pHRecord = &pRecord->Header;
    return 0;
}

KResult KFRecordCreate(KUInt16 width, KUInt16 height, KUInt16 horzResolution, KUInt16 vertResolution, KUInt32 flags,
                       HKObject *pHRecord) {
    return KFRecordCreateEx(KFalse, width, height, horzResolution, vertResolution, flags, pHRecord);
}

// Brings the source up to date before copying, so the source itself may change. The output handle
// is written only on success.
KResult KFRecordClone(HKObject hRecord, HKObject *pHClonedRecord) {
    KFRecord *pSource = nullptr;
    if (KResult result = Enter(hRecord, &pSource); result < 0) return result;
    if (!pHClonedRecord) return KSetError(KE_ArgumentNull);
    if (KResult result = KFRecordUpdateSubRecords(pSource); result < 0) return result;
    KFRecord *pClone = nullptr;
    // Created as a finger record even for a palm source, since CopyContent brings over position
    // and impression type together.
    if (KResult result = NewRecord(false, pSource->Width, pSource->Height, pSource->HorzResolution,
                                   pSource->VertResolution, CreationFlagsOf(pSource), &pClone);
        result < 0)
        return result;
    if (KResult result = CopyContent(pSource, pClone); result < 0) {
        KObjectFree(&pClone->Header);
        return result;
    }
    *pHClonedRecord = &pClone->Header;
    return 0;
}

KResult KFRecordGetWidth(HKObject hRecord, KUInt16 *pValue) { return kFields.Get(hRecord, pValue, &KFRecord::Width); }
KResult KFRecordGetHeight(HKObject hRecord, KUInt16 *pValue) {
    return kFields.Get(hRecord, pValue, &KFRecord::Height);
}
KResult KFRecordGetHorzResolution(HKObject hRecord, KUInt16 *pValue) {
    return kFields.Get(hRecord, pValue, &KFRecord::HorzResolution);
}
KResult KFRecordGetVertResolution(HKObject hRecord, KUInt16 *pValue) {
    return kFields.Get(hRecord, pValue, &KFRecord::VertResolution);
}
KResult KFRecordGetPosition(HKObject hRecord, KInt32 *pValue) {
    return kFields.Get(hRecord, pValue, &KFRecord::Position);
}
KResult KFRecordGetImpressionType(HKObject hRecord, KInt32 *pValue) {
    return kFields.Get(hRecord, pValue, &KFRecord::ImpressionType);
}
KResult KFRecordGetPatternClass(HKObject hRecord, KInt32 *pValue) {
    return kFields.Get(hRecord, pValue, &KFRecord::PatternClass);
}
KResult KFRecordGetQuality(HKObject hRecord, KUInt8 *pValue) { return kFields.Get(hRecord, pValue, &KFRecord::Quality); }
KResult KFRecordGetG(HKObject hRecord, KUInt8 *pValue) { return kFields.Get(hRecord, pValue, &KFRecord::G); }
KResult KFRecordGetCbeffProductType(HKObject hRecord, KUInt16 *pValue) {
    return kFields.Get(hRecord, pValue, &KFRecord::CbeffProductType);
}
KResult KFRecordGetRidgeCountsType(HKObject hRecord, KInt32 *pValue) {
    return kFields.Get(hRecord, pValue, &KFRecord::RidgeCountsType);
}
KResult KFRecordGetMinutiaFormat(HKObject hRecord, KInt32 *pValue) {
    return kFields.Get(hRecord, pValue, &KFRecord::MinutiaFormat);
}

KResult KFRecordSetQuality(HKObject hRecord, KUInt8 value) { return kFields.Set(hRecord, value, &KFRecord::Quality); }
KResult KFRecordSetG(HKObject hRecord, KUInt8 value) { return kFields.Set(hRecord, value, &KFRecord::G); }

KResult KFRecordSetPosition(HKObject hRecord, KInt32 value) {
    KFRecord *pRecord = nullptr;
    if (KResult result = Enter(hRecord, &pRecord); result < 0) return result;
    // The accepted range depends on the kind: 15, for example, is refused for fingers and palms
    // alike.
    bool fits = IsPalm(pRecord) ? value >= kFirstPalmPosition && value <= kLastPalmPosition
                                : value >= 0 && value <= kLastFingerPosition;
    if (!fits) return KSetError(KE_ArgumentOutOfRange);
    pRecord->Position = value;
    return 0;
}

KResult KFRecordSetImpressionType(HKObject hRecord, KInt32 value) {
    KFRecord *pRecord = nullptr;
    if (KResult result = Enter(hRecord, &pRecord); result < 0) return result;
    // Keeps the kind fixed: a finger takes 0..9 and a palm 10..15. For 12 on a finger the
    // comparison is true against false, so the value is refused.
    if (value < 0 || value > kLargestImpressionType || (value > kLargestFingerImpressionType) != IsPalm(pRecord))
        return KSetError(KE_ArgumentOutOfRange);
    pRecord->ImpressionType = value;
    return 0;
}

KResult KFRecordSetPatternClass(HKObject hRecord, KInt32 value) {
    KFRecord *pRecord = nullptr;
    if (KResult result = Enter(hRecord, &pRecord); result < 0) return result;
    // A palm has only class 0. A finger takes 0..12 and 15, which leaves 13 and 14 refused.
    bool fits = IsPalm(pRecord) ? value == 0
                                : (value >= 0 && value <= kLastFingerPatternClass) || value == kUnknownFingerPatternClass;
    if (!fits) return KSetError(KE_ArgumentOutOfRange);
    pRecord->PatternClass = value;
    return 0;
}

KResult KFRecordSetCbeffProductType(HKObject hRecord, KUInt16 value) {
    KFRecord *pRecord = nullptr;
    if (KResult result = Enter(hRecord, &pRecord); result < 0) return result;
    pRecord->CbeffProductType = value;
    // If the present flags do not suit the new type, all optional sub-records are dropped rather
    // than trimmed. With flags 7 and a change to 0x0200, the result is 0, although 1 would be
    // allowed.
    if (KFRecordCheckSubRecordFlags(value, pRecord->SubRecordFlags)) return 0;
    pRecord->SubRecordFlags = 0;
    // Starts at the inverted sub-record, so the main one before it keeps its minutiae. The emptied
    // ones take over the record's ridge-counts type to stay in step with it.
    for (int i = KFR_INVERTED_SUB_RECORD; i < KFR_SUB_RECORD_COUNT; ++i) {
        KFSubRecordReset(&pRecord->SubRecords[i]);
        pRecord->SubRecords[i].NeighborType = pRecord->RidgeCountsType;
    }
    return 0;
}

KResult KFRecordSetRidgeCountsType(HKObject hRecord, KInt32 value) {
    if (KResult result = KCheckHandle(hRecord, &kFRecordType, L"hRecord"); result < 0) return result;
    KFRecord *pRecord = AsRecord(hRecord);
    if (!IsRidgeCountsType(value)) return KSetError(KE_Argument);
    // Stored before the update so that the neighbours are brought to the new type. If the update
    // fails, the new type stays set.
    pRecord->RidgeCountsType = value;
    // A record in matching form skips the update here; its neighbours wait for a later
    // KFRecordUpdateSubRecords, such as the one in KFRecordClone.
    if (pRecord->MatchingForm) return 0;
    return KFRecordUpdateSubRecords(pRecord);
}

KResult KFRecordSetMinutiaFormat(HKObject hRecord, KInt32 value) {
    KFRecord *pRecord = nullptr;
    if (KResult result = Enter(hRecord, &pRecord); result < 0) return result;
    if (value < 0 || value > kMaxMinutiaFormat) return KSetError(KE_Argument);
    // An unchanged format returns early and spares the decoding below.
    if (value == pRecord->MinutiaFormat) return 0;
    // Sub-records still in their stored form are decoded first, so that every
    // minutia follows the new format.
    if (KResult result = KFRecordUpdateSubRecords(pRecord); result < 0) return result;
    // Needs the old format to find the dropped bits, so the field is overwritten only afterwards.
    ForEachMinutia(pRecord, DropMinutiaValues, pRecord->MinutiaFormat, value);
    pRecord->MinutiaFormat = value;
    return 0;
}

}  // extern "C"

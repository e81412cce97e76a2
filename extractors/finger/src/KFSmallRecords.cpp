// Smaller records derived from a large finger record without the image: the
// small record (the light minutiae as the main sub-record) and the light
// record (the light pair as main and inverted sub-records).
#include "KFExtractor.h"
#include "internal/KCheck.hpp"
#include "internal/KOwners.hpp"

#include <cstring>

using namespace Vantor::Internal;

namespace {

// Two new records can be derived from an existing one: a small record, and a light record with an
// optional inverted half. Both builders clear the error state and the output handle, validate,
// bring the source's sub-records up to date, then create an empty record of the same geometry.
// They copy the header fields, append the light sub-record's lists to the new main sub-record and
// copy the points and orientation grid. The new record stays with a local owner until the last
// step succeeds, so a failed call leaves a null output.
constexpr KUInt16 kFullExtractionProductType = 0x0100;
constexpr KUInt16 kLightProductType = 0x0200;
// 31 is binary 11111: a record qualifies only when all five low flag bits are set and no other bit
// is.
constexpr KInt32 kAllSubRecords = 31;

// An unchecked cast: use it only on a handle that has passed KCheckHandle or that was just created
// here.
KFRecord *RecordOf(HKObject handle) { return reinterpret_cast<KFRecord *>(handle); }

// Appends every entry of `source` to `target`; the names are the lists as
// the count messages give them.
KResult AppendList(const KList &source, const wchar_t *sourceName, KList &target, const wchar_t *targetName,
                   KSizeType itemSize) {
    if (KResult r = KListCheckCount(source.Count, sourceName)) return r;
    if (KResult r = KListCheckCount(target.Count, targetName)) return r;
    // Leaving early for an empty source keeps memcpy away from an Items pointer that may be null.
    if (source.Count == 0) return 0;
    // The sum is formed in 64 bits, since two large 32-bit counts could overflow: 1,500,000,000 +
    // 1,000,000,000 does not fit in KInt32.
    const KInt64 needed = KInt64{target.Count} + source.Count;
    if (needed > target.MaxCapacity) {
        KErrorSet(KE_ArgumentOutOfRange, L"K_LIST_ENSURE_CAPACITY_newCapacity is greater than KList.MaxCapacity",
                  L"K_LIST_ENSURE_CAPACITY_newCapacity", nullptr, nullptr, 0, KFalse);
        return KE_ArgumentOutOfRange;
    }
    if (KResult r = K_LIST_ENSURE_CAPACITY(target, itemSize, static_cast<KInt32>(needed))) return r;
    // Items must be read after the capacity call, which may move the storage. The new entries
    // start right behind the old ones: with Count 3 and 40-byte items, at byte 120.
    std::memcpy(static_cast<KByte *>(target.Items) + static_cast<KSizeType>(target.Count) * itemSize, source.Items,
                static_cast<KSizeType>(source.Count) * itemSize);
    // Count grows only once the bytes are in place, so an earlier failure leaves the target's
    // entries as they were.
    target.Count = static_cast<KInt32>(needed);
    return 0;
}

// One empty neighbour entry per minutia, for a sub-record that takes the
// minutiae without their ridge counts.
KResult AppendEmptyNeighbors(KFSubRecord &target, KInt32 count) {
    if (count <= 0) return 0;
    // Reserving everything up front lets the loop below write through one items pointer without
    // further checks.
    if (KResult r = K_LIST_ENSURE_CAPACITY(target.MinutiaeNeighbors, sizeof(KFNeighborEntry),
                                           target.MinutiaeNeighbors.Count + count))
        return r;
    KFNeighborEntry *entries = K_LIST_ITEMS(target.MinutiaeNeighbors, KFNeighborEntry);
    for (KInt32 i = 0; i < count; ++i) {
        KFNeighborEntry &entry = entries[target.MinutiaeNeighbors.Count++];
        entry.Count = 0;
        // Every slot is written although Count is 0, so no entry depends on what the reserved
        // memory held before.
        for (KFNeighborSlot &slot : entry.Slots) slot = KFNeighborSlot{-1, 255};
    }
    return 0;
}

// The first argument depends on the source's impression type: 9 gives KFalse, 10 and above give
// KTrue. The new record is handed to `owner`, and its lists are filled by the callers.
KResult NewRecordLike(const KFRecord &source, KObjectOwner &owner) {
    return KFRecordCreateEx(source.ImpressionType >= 10 ? KTrue : KFalse, source.Width, source.Height,
                            source.HorzResolution, source.VertResolution, 0, owner.Out());
}

// Cores, deltas, double cores and the block-orientation grid.
KResult CopyPointsAndGrid(const KFRecord &source, KFRecord &target, bool light) {
    const wchar_t *coresName = light ? L"(pLightRecord->Cores).Count" : L"(pSmallRecord->Cores).Count";
    const wchar_t *deltasName = light ? L"(pLightRecord->Deltas).Count" : L"(pSmallRecord->Deltas).Count";
    const wchar_t *doublesName = light ? L"(pLightRecord->DoubleCores).Count" : L"(pSmallRecord->DoubleCores).Count";
    if (KResult r = AppendList(source.Cores, L"((pRecord->Cores).Count)", target.Cores, coresName, sizeof(KFCore)))
        return r;
    if (KResult r = AppendList(source.Deltas, L"((pRecord->Deltas).Count)", target.Deltas, deltasName,
                               sizeof(KFDelta)))
        return r;
    if (KResult r = AppendList(source.DoubleCores, L"((pRecord->DoubleCores).Count)", target.DoubleCores, doublesName,
                               sizeof(KFDoubleCore)))
        return r;
    // A source without a complete grid is not an error: the target then keeps the grid fields it
    // was created with.
    if (source.BoWidth > 0 && source.BoHeight > 0 && source.BlockOrientations) {
        // The grid takes one byte per block, so 20 x 30 blocks need 600 bytes.
        const KSizeType bytes = static_cast<KSizeType>(source.BoWidth) * static_cast<KSizeType>(source.BoHeight);
        void *block = nullptr;
        if (KResult r = KAlloc(bytes, &block)) return r;
        std::memcpy(block, source.BlockOrientations, bytes);
        // The old grid is released only after the new block has been allocated and filled, so a
        // failed allocation leaves the target's pointer and dimensions consistent.
        KFree(target.BlockOrientations);
        target.BlockOrientations = static_cast<KByte *>(block);
        target.BoWidth = source.BoWidth;
        target.BoHeight = source.BoHeight;
    }
    return 0;
}

// Takes one source sub-record as a target sub-record: quality, minutiae and,
// with `neighbors`, the neighbour entries; without, empty entries.
KResult TakeSubRecord(const KFSubRecord &source, const wchar_t *sourceMinutiae, const wchar_t *sourceNeighbors,
                      KFSubRecord &target, const wchar_t *targetMinutiae, const wchar_t *targetNeighbors,
                      bool neighbors) {
    target.Quality = source.Quality;
    if (KResult r = AppendList(source.Minutiae, sourceMinutiae, target.Minutiae, targetMinutiae, sizeof(KFMinutia)))
        return r;
    // The count is that of the minutiae just appended, which keeps the neighbour list parallel to
    // the minutiae list. NeighborType is not touched on this path, so it keeps the value the
    // caller set beforehand.
    if (!neighbors) return AppendEmptyNeighbors(target, source.Minutiae.Count);
    if (KResult r = AppendList(source.MinutiaeNeighbors, sourceNeighbors, target.MinutiaeNeighbors, targetNeighbors,
                               sizeof(KFNeighborEntry)))
        return r;
    target.NeighborType = source.NeighborType;
    target.NeighborsComplete = source.NeighborsComplete;
    return 0;
}

// -10 with a sentence about hRecord.
KResult RecordRefused(const wchar_t *message) {
    KErrorSet(KE_Argument, message, L"hRecord", nullptr, nullptr, 0, KFalse);
    return KE_Argument;
}

// The handle check and an up-to-date source.
KResult EnterRecord(HKObject hRecord) {
    if (KResult r = KCheckHandle(hRecord, KFRecordTypeOf(), L"hRecord")) return r;
    return KFRecordUpdateSubRecords(RecordOf(hRecord));
}

}  // namespace

extern "C" {

// Only the flags decide, so a light record made with omitInverted, whose flags are also 0, is
// reported as small too. On failure *pValue is not written.
KResult KFExtractorIsSmallRecord(HKObject hRecord, KBool *pValue) {
    KErrorClear();
    if (KResult r = KCheckHandle(hRecord, KFRecordTypeOf(), L"hRecord")) return r;
    if (KResult r = KCheckNotNull(pValue, L"pValue")) return r;
    *pValue = RecordOf(hRecord)->SubRecordFlags == 0 ? KTrue : KFalse;
    return 0;
}

KResult KFExtractorMakeSmallRecord(HKObject hRecord, HKObject *pHSmallRecord) {
    KErrorClear();
    // Cleared ahead of the checks, so the caller finds null after any failure, a bad hRecord
    // included.
    if (pHSmallRecord) *pHSmallRecord = nullptr;
    if (KResult r = KCheckHandle(hRecord, KFRecordTypeOf(), L"hRecord")) return r;
    if (KResult r = KCheckNotNull(pHSmallRecord, L"pHSmallRecord")) return r;
    if (KResult r = EnterRecord(hRecord)) return r;
    const KFRecord &source = *RecordOf(hRecord);
    KObjectOwner owner;
    if (KResult r = NewRecordLike(source, owner)) return r;
    KFRecord &small = *RecordOf(owner.Get());
    small.CbeffProductType = source.CbeffProductType;
    small.Position = source.Position;
    small.ImpressionType = source.ImpressionType;
    small.PatternClass = source.PatternClass;
    small.Quality = source.Quality;
    small.G = source.G;
    small.MinutiaFormat = source.MinutiaFormat;
    small.RidgeCountsType = source.RidgeCountsType;
    small.SubRecordFlags = 0;
    // A default for all sub-records; TakeSubRecord then overwrites the main one's type with that
    // of the source's light sub-record.
    for (KFSubRecord &s : small.SubRecords) s.NeighborType = source.RidgeCountsType;
    // The light sub-record moves into the main slot; the source's own main minutiae are not
    // carried over.
    if (KResult r = TakeSubRecord(source.SubRecords[KFR_LIGHT_SUB_RECORD], L"((pRecord->LightSubRecord.Minutiae).Count)",
                                  L"((pRecord->LightSubRecord.MinutiaeNeighbors).Count)",
                                  small.SubRecords[KFR_SUB_RECORD], L"(pSmallRecord->SubRecord.Minutiae).Count",
                                  L"(pSmallRecord->SubRecord.MinutiaeNeighbors).Count", true))
        return r;
    if (KResult r = CopyPointsAndGrid(source, small, false)) return r;
    *pHSmallRecord = owner.Release();
    return 0;
}

KResult KFExtractorMakeLightRecord(HKObject hRecord, KBool omitInverted, KBool ridgeCounts, HKObject *pHLightRecord) {
    KErrorClear();
    if (pHLightRecord) *pHLightRecord = nullptr;
    if (KResult r = KCheckHandle(hRecord, KFRecordTypeOf(), L"hRecord")) return r;
    const KFRecord &source = *RecordOf(hRecord);
    // Both refusals come before the output pointer check, so an unsuitable record is reported even
    // when pHLightRecord is null. A light record cannot serve as a source again, as its product
    // type is 0x0200.
    if (source.CbeffProductType != kFullExtractionProductType)
        return RecordRefused(L"The specified hRecord is not generated with non-light extractor");
    if (source.SubRecordFlags != kAllSubRecords) return RecordRefused(L"The specified hRecord is not large");
    if (KResult r = KCheckNotNull(pHLightRecord, L"pHLightRecord")) return r;
    if (KResult r = EnterRecord(hRecord)) return r;
    KObjectOwner owner;
    if (KResult r = NewRecordLike(source, owner)) return r;
    KFRecord &light = *RecordOf(owner.Get());
    const bool neighbors = ridgeCounts != KFalse;
    light.CbeffProductType = kLightProductType;
    // The flag must agree with the copying below: 1 when the inverted sub-record is filled, 0 when
    // it is left as created.
    light.SubRecordFlags = omitInverted ? 0 : 1;
    light.Position = source.Position;
    light.ImpressionType = source.ImpressionType;
    light.PatternClass = source.PatternClass;
    light.Quality = source.Quality;
    light.G = source.G;
    light.MinutiaFormat = source.MinutiaFormat;
    // Without ridge counts the type stays as record creation set it. The loop below reads it back
    // from the new record, so it must run after this line.
    if (neighbors) light.RidgeCountsType = source.RidgeCountsType;
    for (KFSubRecord &s : light.SubRecords) s.NeighborType = light.RidgeCountsType;
    // With `neighbors` false, each minutia still gets an entry, but an empty one.
    if (KResult r = TakeSubRecord(source.SubRecords[KFR_LIGHT_SUB_RECORD], L"((pRecord->LightSubRecord.Minutiae).Count)",
                                  L"((pRecord->LightSubRecord.MinutiaeNeighbors).Count)",
                                  light.SubRecords[KFR_SUB_RECORD], L"(pLightRecord->SubRecord.Minutiae).Count",
                                  L"(pLightRecord->SubRecord.MinutiaeNeighbors).Count", neighbors))
        return r;
    // The inverted sub-record follows the same neighbour choice as the main one, so the two halves
    // match in form.
    if (!omitInverted)
        if (KResult r = TakeSubRecord(source.SubRecords[KFR_LIGHT_INVERTED_SUB_RECORD],
                                      L"((pRecord->LightInvertedSubRecord.Minutiae).Count)",
                                      L"((pRecord->LightInvertedSubRecord.MinutiaeNeighbors).Count)",
                                      light.SubRecords[KFR_INVERTED_SUB_RECORD],
                                      L"(pLightRecord->InvertedSubRecord.Minutiae).Count",
                                      L"(pLightRecord->InvertedSubRecord.MinutiaeNeighbors).Count", neighbors))
            return r;
    if (KResult r = CopyPointsAndGrid(source, light, true)) return r;
    *pHLightRecord = owner.Release();
    return 0;
}

}  // extern "C"

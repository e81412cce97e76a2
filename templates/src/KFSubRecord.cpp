// The finger sub-record: its minutia list operations with the neighbour
// entries kept in step, sorting, truncation, quality filtering and copying.
//
// Every edit claims all the memory it needs (list growth, the refind's
// backup, work arrays) before it changes anything, so a failure leaves the
// sub-record as it was and the two lists always keep one Count.
#include <algorithm>
#include <cstring>

#include "KError.h"
#include "KFRecordInternal.hpp"
#include "KMemory.h"
#include "internal/KCheck.hpp"
#include "internal/KOwners.hpp"

using namespace Vantor::Internal;

namespace {

// One shared descriptor: KFSubRecordInit puts its address into each sub-record's header, and Enter
// gives the same address to the handle check.
const KType kSubRecordType = {
    L"KFSubRecord", KObjectTypeOf, KFalse, sizeof(KFSubRecord), 0, nullptr, 0, nullptr, nullptr, nullptr,
};

// The starting capacity of both lists, and also the floor below which
// KFSubRecordSetMinutiaCapacity will not shrink them.
constexpr KInt32 kListCapacity = 16;
constexpr KInt32 kListMaxCapacity = 0x7FFFFFFF;
// Descending keys are formed by subtracting from this value, which reverses the order while
// keeping the keys non-negative.
constexpr KInt32 kKeyMax = 0x7FFFFFFF;

KFSubRecord *AsSubRecord(HKObject hSubRecord) { return reinterpret_cast<KFSubRecord *>(hSubRecord); }

// Clears the error record and checks the handle.
KResult Enter(HKObject hSubRecord, KFSubRecord **ppSubRecord) {
    // Decoding is not part of this step. Each public operation must call DecodeSubRecord,
    // KFSubRecordUpdateNeighbors or a helper that does so before it reads the lists, because a
    // sub-record may still be in stored form.
    KErrorClear();
    if (KResult result = KCheckHandle(hSubRecord, &kSubRecordType, L"hSubRecord"); result < 0) return result;
    *ppSubRecord = AsSubRecord(hSubRecord);
    return 0;
}

KResult NullArgument() { return KSetError(KE_ArgumentNull); }

// Valid positions are 0 to count - 1, so an empty list rejects every index. Insertion has its own
// check, as it also accepts index == count.
KResult CheckIndex(KInt32 index, KInt32 count, const wchar_t *name) {
    if (index < 0) return KSetArgNegative(name);
    if (index >= count) return KSetArgError(KE_ArgumentOutOfRange, name, L" is greater than or equal to KList.Count");
    return 0;
}

// The minutia as the record stores it: optional bytes forced by the format,
// then the limits; false when it may not be stored.
bool CheckMinutia(const KFRecord *pRecord, const KFMinutia &given, KFMinutia *pChecked) {
    KFMinutia minutia = given;
    // Fields the format does not carry are overwritten before the limits are tested, so whatever
    // the caller left in them cannot cause a rejection. Without the quality bit, for example, a
    // given quality of 80 is stored as 0.
    if (!(pRecord->MinutiaFormat & kfmfHasQuality)) minutia.Quality = 0;
    if (!(pRecord->MinutiaFormat & kfmfHasCurvature)) minutia.Curvature = 255;
    if (!(pRecord->MinutiaFormat & kfmfHasG)) minutia.G = 255;
    if (!MinutiaPositionFits(pRecord, minutia) || !MinutiaValuesFit(minutia)) return false;
    *pChecked = minutia;
    return true;
}

// Room for `needed` entries in both lists.
KResult EnsureBoth(KFSubRecord *pSubRecord, KInt64 needed) {
    // The argument is 64-bit so that a sum such as count + 1 is compared with the list limit
    // before it is narrowed to 32 bits.
    if (needed > kListMaxCapacity) return KSetArgNegative(L"K_LIST_ENSURE_CAPACITY_newCapacity");
    KInt32 n = static_cast<KInt32>(needed);
    // If the second list cannot grow, the first merely keeps its larger capacity; no Count has
    // changed, so the lists still agree.
    if (KResult result = K_LIST_ENSURE_CAPACITY(pSubRecord->Minutiae, sizeof(KFMinutia), n); result < 0)
        return result;
    return K_LIST_ENSURE_CAPACITY(pSubRecord->MinutiaeNeighbors, sizeof(KFNeighborEntry), n);
}

// A block of `count` items of T from the Core allocator, freed on scope exit.
template <typename T>
KResult AllocateArray(KBlockOwner &owner, KInt64 count, T **ppItems) {
    *ppItems = nullptr;
    // An empty request succeeds with a null pointer, so callers must not read through it when
    // their count is 0.
    if (count <= 0) return 0;
    KUInt64 bytes = static_cast<KUInt64>(count) * sizeof(T);
    // The byte count is computed in 64 bits and refused above 32 bits, because the cast to
    // KSizeType must not cut it down to a smaller block.
    if (bytes > 0xFFFFFFFFu) return KSetError(KE_OutOfMemory);
    if (KResult result = KAlloc(static_cast<KSizeType>(bytes), owner.Out()); result < 0) return result;
    *ppItems = owner.As<T>();
    return 0;
}

// Refind backup owned for the length of an edit.
struct RefindBackup {
    // Owner holds the block that Entries points to, so the backup must outlive the
    // RefindNeighborsInto call that uses Entries.
    KBlockOwner Owner;
    KFNeighborEntry *Entries = nullptr;
    KResult Allocate(const KFSubRecord *pSubRecord, KInt32 entryCount) {
        if (KResult result = AllocateRefindBackup(pSubRecord, entryCount, &Entries); result < 0) return result;
        *Owner.Out() = Entries;
        return 0;
    }
};

// Renumbering of the slots after `index` was inserted (+1 from index on).
void ShiftIndexesUp(KFSubRecord *pSubRecord, KInt32 index) {
    // Runs after the new entry is in place, and the new entry's empty slots are passed over. For
    // an insertion at 2, a slot naming 2 now names 3, while one naming 1 stays. WithNeighborIndex
    // replaces just the index part of the word.
    KFNeighborEntry *entries = EntriesOf(pSubRecord);
    for (KInt32 i = 0; i < pSubRecord->MinutiaeNeighbors.Count; ++i)
        for (KFNeighborSlot &slot : entries[i].Slots)
            if (slot.Word != kNoNeighbor && NeighborIndexOf(slot.Word) >= index)
                slot.Word = WithNeighborIndex(slot.Word, NeighborIndexOf(slot.Word) + 1);
}

// Keeps an entry's non-empty slots, in order, at the front.
void CompactEntry(KFNeighborEntry &entry) {
    // Works in place: kept never runs ahead of the slot being read, so nothing is overwritten
    // before it has been copied. Slots holding A, empty, B become A, B, empty, and Count becomes
    // 2.
    KInt32 kept = 0;
    for (const KFNeighborSlot &slot : entry.Slots)
        if (slot.Word != kNoNeighbor) entry.Slots[kept++] = slot;
    for (KInt32 s = kept; s < KF_MAX_MINUTIA_NEIGHBOR_COUNT; ++s)
        entry.Slots[s] = KFNeighborSlot{kNoNeighbor, kUnknownRidgeCount};
    entry.Count = kept;
}

// Shared body of add and insert. The minutia must already have passed CheckMinutia, since it is
// stored here as given.
KResult InsertChecked(KFSubRecord *pSubRecord, KInt32 index, const KFMinutia &minutia) {
    // The update comes first because it can change the count on which the limit, the index check
    // and the list sizes below depend.
    if (KResult result = KFSubRecordUpdateNeighbors(pSubRecord); result < 0) return result;
    const KFRecord *pRecord = RecordOf(pSubRecord);
    KInt32 count = pSubRecord->Minutiae.Count;
    if (count >= MaxMinutiaCount(pRecord)) return KSetError(KE_InvalidOperation);
    if (index < 0) return KSetArgNegative(L"index");
    // An index equal to the count is allowed and appends.
    if (index > count) return KSetArgError(KE_ArgumentOutOfRange, L"index", L" is greater than KList.Count");
    if (KResult result = EnsureBoth(pSubRecord, static_cast<KInt64>(count) + 1); result < 0) return result;
    // Last step that can fail. The size is count + 1 because the refind runs over the list after
    // the insertion.
    RefindBackup backup;
    if (KResult result = backup.Allocate(pSubRecord, count + 1); result < 0) return result;

    KFMinutia *minutiae = MinutiaeOf(pSubRecord);
    KFNeighborEntry *entries = EntriesOf(pSubRecord);
    // Items from index on move up by one in both lists, so position i keeps describing the same
    // minutia in each. The moves overlap, hence memmove; with 5 minutiae and index 2 the tail is
    // 3.
    size_t tail = static_cast<size_t>(count - index);
    std::memmove(minutiae + index + 1, minutiae + index, tail * sizeof(KFMinutia));
    std::memmove(entries + index + 1, entries + index, tail * sizeof(KFNeighborEntry));
    minutiae[index] = minutia;
    MakeEmptyEntry(entries[index]);
    pSubRecord->Minutiae.Count = count + 1;
    pSubRecord->MinutiaeNeighbors.Count = count + 1;

    KInt32 type = pRecord->RidgeCountsType;
    if (type == kfrctNone) return 0;
    // An append moves no existing minutia, so no stored index needs renumbering.
    if (index < count) ShiftIndexesUp(pSubRecord, index);
    // In the variable type the neighbours are not searched for: the new minutia keeps its empty
    // entry. The other types get theirs from the refind.
    if (type != kfrctVariableNeighborsWithIndexes) RefindNeighborsInto(pSubRecord, backup.Entries);
    return 0;
}

// One row of a sort: the minutia's old position and its two keys. The layout is fixed, as
// KFSubRecordGetMinutiaOrder returns the rows as a plain KInt32 array.
struct OrderTriple {
    KInt32 Index;
    KInt32 First;
    KInt32 Second;
};
static_assert(sizeof(OrderTriple) == 12, "the order is handed out as int32 triples");

bool IsKnownKey(KUInt32 key) {
    return key == kfmoXY || key == kfmoYX || key == kfmoAngle || key == kfmoDistanceFromCenter ||
           key == kfmoQuality || key == kfmoType;
}

// The centre of the minutiae, each mean rounded half up (0 when empty).
void CentreOf(const KFMinutia *minutiae, KInt32 count, KInt64 *pX, KInt64 *pY) {
    // Adding half the count before dividing is done in whole numbers by doubling both sides. X
    // values 1 and 2 give (2 + 6) / 4 = 2, the mean 1.5 rounded up.
    KInt64 sx = 0, sy = 0;
    for (KInt32 i = 0; i < count; ++i) sx += minutiae[i].X, sy += minutiae[i].Y;
    *pX = count ? (count + 2 * sx) / (2 * static_cast<KInt64>(count)) : 0;
    *pY = count ? (count + 2 * sy) / (2 * static_cast<KInt64>(count)) : 0;
}

// Computes two keys per minutia and sorts the rows; the minutiae themselves stay where they are.
// The triples array must have room for one row per minutia.
void FillOrder(const KFSubRecord *pSubRecord, KUInt32 order, OrderTriple *triples) {
    const KFMinutia *minutiae = MinutiaeOf(pSubRecord);
    KInt32 count = pSubRecord->Minutiae.Count;
    // The low two bits of order hold the direction and the rest the key. Any direction value other
    // than kfmoDescending sorts ascending.
    KUInt32 key = order & ~3u;
    bool descending = (order & 3u) == kfmoDescending;
    KInt64 cx = 0, cy = 0;
    if (key == kfmoDistanceFromCenter) CentreOf(minutiae, count, &cx, &cy);
    for (KInt32 i = 0; i < count; ++i) {
        const KFMinutia &m = minutiae[i];
        KInt32 first = 0, second = 0;
        switch (key) {
            case kfmoXY:
                // Reversed keys let one ascending sort serve both directions: X 10 and 30 become
                // 2147483637 and 2147483617, so 30 comes first.
                first = descending ? kKeyMax - m.X : m.X;
                second = descending ? kKeyMax - m.Y : m.Y;
                break;
            case kfmoYX:
                first = descending ? kKeyMax - m.Y : m.Y;
                second = descending ? kKeyMax - m.X : m.X;
                break;
            case kfmoAngle:
                // There is no second criterion here, so both keys are equal and ties fall through
                // to the old index.
                first = second = descending ? 255 - m.Angle : m.Angle;
                break;
            case kfmoDistanceFromCenter: {
                // At most 2 x 16383^2: within int32.
                KInt64 distance = (m.X - cx) * (m.X - cx) + (m.Y - cy) * (m.Y - cy);
                first = static_cast<KInt32>(descending ? kKeyMax - distance : distance);
                // Minutiae at the same distance are ordered by angle, in the same direction as the
                // distance.
                second = descending ? 255 - m.Angle : m.Angle;
                break;
            }
            case kfmoQuality:
                first = second = descending ? 255 - m.Quality : m.Quality;
                break;
            default:  // kfmoType: the types stay ascending either way
                first = m.Type;
                second = descending ? 255 - m.Angle : m.Angle;
                break;
        }
        triples[i] = OrderTriple{i, first, second};
    }
    // std::sort does not keep equal items in order, so the old index is the final criterion. It
    // ascends in both directions, which makes the result fully determined by the input.
    std::sort(triples, triples + count, [](const OrderTriple &a, const OrderTriple &b) {
        if (a.First != b.First) return a.First < b.First;
        if (a.Second != b.Second) return a.Second < b.Second;
        return a.Index < b.Index;
    });
}

// The key is checked before anything is allocated. The block belongs to owner, and for an empty
// sub-record *ppTriples is null.
KResult OrderInto(KFSubRecord *pSubRecord, KUInt32 order, KBlockOwner &owner, OrderTriple **ppTriples) {
    if (!IsKnownKey(order & ~3u)) return KSetError(KE_NotImplemented);
    if (KResult result = AllocateArray(owner, pSubRecord->Minutiae.Count, ppTriples); result < 0) return result;
    FillOrder(pSubRecord, order, *ppTriples);
    return 0;
}

// Removal by flags on an up-to-date sub-record.
KResult RemoveFlagged(KFSubRecord *pSubRecord, const KInt32 *flags) {
    // Expects one flag per minutia, non-zero meaning removal, and neighbours already brought up to
    // date by the caller.
    KInt32 count = pSubRecord->Minutiae.Count;
    KBlockOwner mapOwner;
    KInt32 *newIndex = nullptr;
    if (KResult result = AllocateArray(mapOwner, count, &newIndex); result < 0) return result;
    KInt32 kept = 0;
    // Builds the map from old to new positions. Flags 0, 1, 0, 0 give 0, -1, 1, 2 and kept ends at
    // 3.
    for (KInt32 i = 0; i < count; ++i) newIndex[i] = flags[i] ? -1 : kept++;
    RefindBackup backup;
    if (KResult result = backup.Allocate(pSubRecord, kept); result < 0) return result;

    KInt32 type = RecordOf(pSubRecord)->RidgeCountsType;
    KFMinutia *minutiae = MinutiaeOf(pSubRecord);
    KFNeighborEntry *entries = EntriesOf(pSubRecord);
    // Survivors move only towards the front, so going upwards never overwrites an item that is
    // still to be moved.
    for (KInt32 i = 0; i < count; ++i) {
        if (newIndex[i] < 0) continue;
        KInt32 to = newIndex[i];
        minutiae[to] = minutiae[i];
        entries[to] = entries[i];
        for (KFNeighborSlot &slot : entries[to].Slots) {
            if (slot.Word == kNoNeighbor) continue;
            KInt32 neighbor = NeighborIndexOf(slot.Word);
            // A neighbour that was removed, or an index outside the old list, empties the slot;
            // the others follow their minutia to its new position.
            KInt32 renumbered = neighbor < count ? newIndex[neighbor] : -1;
            if (renumbered < 0)
                slot = KFNeighborSlot{kNoNeighbor, kUnknownRidgeCount};
            else
                slot.Word = WithNeighborIndex(slot.Word, renumbered);
        }
        // A variable entry keeps its neighbours at the front.
        if (type == kfrctVariableNeighborsWithIndexes) CompactEntry(entries[to]);
    }
    pSubRecord->Minutiae.Count = kept;
    pSubRecord->MinutiaeNeighbors.Count = kept;
    // Removing minutiae can leave gaps in sector entries, so those types search again over the
    // reduced lists. The counts must be lowered first, as the search works on the sub-record
    // itself.
    if (IsSectorType(type)) RefindNeighborsInto(pSubRecord, backup.Entries);
    return 0;
}

KResult ResizeList(KList &list, size_t itemSize, KInt32 capacity) {
    // Nothing to do at the same capacity, unless the list has no storage yet.
    if (capacity == list.Capacity && list.Items) return 0;
    KUInt64 bytes = static_cast<KUInt64>(capacity) * itemSize;
    if (bytes > 0xFFFFFFFFu) return KSetError(KE_OutOfMemory);
    // Reallocation works on a local copy of the pointer, and the list takes over pointer and
    // capacity only on success. A list with an alignment must stay with the aligned allocator
    // calls throughout.
    void *items = list.Items;
    KResult result = list.Alignment
                         ? (items ? KAlignedReAlloc(&items, static_cast<KSizeType>(bytes),
                                                    static_cast<KSizeType>(list.Alignment), 0)
                                  : KAlignedAlloc(static_cast<KSizeType>(bytes), static_cast<KSizeType>(list.Alignment),
                                                  0, &items))
                         : KReAlloc(&items, static_cast<KSizeType>(bytes));
    if (result < 0) return result;
    list.Items = items;
    list.Capacity = capacity;
    return 0;
}

// The allowed range runs from Count to MaxCapacity, so shrinking can never cut off stored items.
KResult CheckCapacity(const KList &list, KInt32 value) {
    if (value < 0) return KSetArgNegative(L"value");
    if (value < list.Count) return KSetArgError(KE_ArgumentOutOfRange, L"value", L" is less than KList.Count");
    if (value > list.MaxCapacity)
        return KSetArgError(KE_ArgumentOutOfRange, L"value", L" is greater than KList.MaxCapacity");
    return 0;
}

// The entry of minutia `minutiaIndex` after the update and index check.
KResult EntryAt(KFSubRecord *pSubRecord, KInt32 minutiaIndex, KFNeighborEntry **ppEntry) {
    // The update comes before the index check because it can change the number of entries. The
    // returned pointer aims into the list, so it is good only until the list is resized or
    // rearranged.
    if (KResult result = KFSubRecordUpdateNeighbors(pSubRecord); result < 0) return result;
    if (KResult result = CheckIndex(minutiaIndex, pSubRecord->MinutiaeNeighbors.Count, L"minutiaIndex"); result < 0)
        return result;
    *ppEntry = EntriesOf(pSubRecord) + minutiaIndex;
    return 0;
}

KFMinutiaNeighbor PublicSlot(const KFNeighborSlot &slot) {
    // Only the index part of the word is shown to callers. The empty marker is passed through
    // unchanged, as it is not a packed index.
    return KFMinutiaNeighbor{slot.Word == kNoNeighbor ? kNoNeighbor : NeighborIndexOf(slot.Word), slot.RidgeCount};
}

}  // namespace

extern "C" {

HKType KFSubRecordTypeOf(void) { return &kSubRecordType; }

// Prepares raw memory for an empty sub-record that counts as decoded, with nothing left to
// compute. Earlier contents are overwritten without being released, so a live sub-record needs
// KFSubRecordRelease first.
KResult KFSubRecordInit(KFSubRecord *pSubRecord, HKObject hRecord) {
    if (!pSubRecord) return KSetError(KE_ArgumentNull);
    std::memset(pSubRecord, 0, sizeof *pSubRecord);
    pSubRecord->Header.Type = &kSubRecordType;
    // The owner is the record whose format and ridge-count type rule this sub-record.
    pSubRecord->Header.Owner = hRecord;
    pSubRecord->Decoded = KTrue;
    pSubRecord->Quality = 255;
    pSubRecord->NeighborsComplete = KTrue;
    pSubRecord->NeighborType = kfrctNone;
    if (KResult result = KListInit(&pSubRecord->Minutiae, sizeof(KFMinutia), kListCapacity, kListMaxCapacity, -1, 0);
        result < 0)
        return result;
    return KListInit(&pSubRecord->MinutiaeNeighbors, sizeof(KFNeighborEntry), kListCapacity, kListMaxCapacity, -1, 0);
}

// Frees what the two lists hold but not the structure itself.
void KFSubRecordRelease(KFSubRecord *pSubRecord) {
    if (!pSubRecord) return;
    KListFree(&pSubRecord->Minutiae);
    KListFree(&pSubRecord->MinutiaeNeighbors);
}

// Returns to the empty, decoded state for reuse. The lists keep their storage and just drop to
// zero items, and the pointers to stored data are cleared without being freed.
void KFSubRecordReset(KFSubRecord *pSubRecord) {
    if (!pSubRecord) return;
    pSubRecord->Decoded = KTrue;
    pSubRecord->StoredQuality = 255;
    pSubRecord->StoredMinutiaCount = 0;
    pSubRecord->StoredRidgeCountsSize = 0;
    pSubRecord->StoredMinutiae = nullptr;
    pSubRecord->StoredRidgeCounts = nullptr;
    pSubRecord->StoredMinutiaSize = 0;
    pSubRecord->Quality = 255;
    pSubRecord->Minutiae.Count = 0;
    pSubRecord->MinutiaeNeighbors.Count = 0;
    pSubRecord->NeighborsComplete = KTrue;
    pSubRecord->NeighborType = kfrctNone;
}

// Appends the source's minutiae and entries to those already in the target, while quality and
// neighbour state are taken over from the source. Neither side is decoded here; the lists are used
// as they stand.
KResult KFSubRecordCopy(const KFSubRecord *pSource, KFSubRecord *pTarget) {
    if (!pSource || !pTarget) return KSetError(KE_ArgumentNull);
    if (pTarget->Minutiae.Count < 0) return KSetArgNegative(L"(pClonedSubRecord->Minutiae).Count");
    if (pSource->Minutiae.Count < 0) return KSetArgNegative(L"((pSubRecord->Minutiae).Count)");
    if (pTarget->MinutiaeNeighbors.Count < 0) return KSetArgNegative(L"(pClonedSubRecord->MinutiaeNeighbors).Count");
    if (pSource->MinutiaeNeighbors.Count < 0) return KSetArgNegative(L"((pSubRecord->MinutiaeNeighbors).Count)");
    KInt32 targetCount = pTarget->Minutiae.Count, sourceCount = pSource->Minutiae.Count;
    // Minutia i and entry i belong together, so lists of different lengths on either side cannot
    // be joined.
    if (pTarget->MinutiaeNeighbors.Count != targetCount || pSource->MinutiaeNeighbors.Count != sourceCount)
        return KSetError(KE_InvalidOperation);
    // Both lists grow before the first field of the target changes, so a failure here leaves its
    // contents as they were.
    if (KResult result = EnsureBoth(pTarget, static_cast<KInt64>(targetCount) + sourceCount); result < 0)
        return result;
    pTarget->Quality = pSource->Quality;
    if (sourceCount > 0) {
        std::memcpy(MinutiaeOf(pTarget) + targetCount, MinutiaeOf(pSource),
                    static_cast<size_t>(sourceCount) * sizeof(KFMinutia));
        std::memcpy(EntriesOf(pTarget) + targetCount, EntriesOf(pSource),
                    static_cast<size_t>(sourceCount) * sizeof(KFNeighborEntry));
    }
    pTarget->NeighborsComplete = pSource->NeighborsComplete;
    pTarget->NeighborType = pSource->NeighborType;
    pTarget->Minutiae.Count = targetCount + sourceCount;
    pTarget->MinutiaeNeighbors.Count = targetCount + sourceCount;
    return 0;
}

// Returns the order without applying it. Each row holds old index, first key and second key, so
// minutia k of the new order is at pTriples[3 * k]. The caller takes over the block, which is null
// when there are no minutiae.
KResult KFSubRecordGetMinutiaOrder(KFSubRecord *pSubRecord, KUInt32 order, KInt32 **pTriples) {
    if (!pSubRecord || !pTriples) return KSetError(KE_ArgumentNull);
    *pTriples = nullptr;
    KBlockOwner owner;
    OrderTriple *triples = nullptr;
    if (KResult result = OrderInto(pSubRecord, order, owner, &triples); result < 0) return result;
    *pTriples = static_cast<KInt32 *>(owner.Release());
    return 0;
}

// Applies an order to both lists and rewrites every neighbour index to match. If arOldIndexes is
// given, it must have room for one value per minutia and receives the old position of each new
// one.
KResult KFSubRecordSortMinutiae(KFSubRecord *pSubRecord, KUInt32 order, KInt32 *arOldIndexes) {
    if (!pSubRecord) return KSetError(KE_ArgumentNull);
    if (KResult result = KFSubRecordUpdateNeighbors(pSubRecord); result < 0) return result;
    KInt32 count = pSubRecord->Minutiae.Count;
    KBlockOwner orderOwner, minutiaeOwner, entriesOwner, inverseOwner;
    OrderTriple *triples = nullptr;
    if (KResult result = OrderInto(pSubRecord, order, orderOwner, &triples); result < 0) return result;
    KFMinutia *oldMinutiae = nullptr;
    if (KResult result = AllocateArray(minutiaeOwner, count, &oldMinutiae); result < 0) return result;
    // With no neighbours held there are no entries to move or renumber, so the copy of the entries
    // and the inverse map are not needed.
    bool withEntries = pSubRecord->NeighborType != kfrctNone;
    KFNeighborEntry *oldEntries = nullptr;
    KInt32 *newPosition = nullptr;
    if (withEntries) {
        if (KResult result = AllocateArray(entriesOwner, count, &oldEntries); result < 0) return result;
        if (KResult result = AllocateArray(inverseOwner, count, &newPosition); result < 0) return result;
    }
    if (count <= 0) return 0;

    KFMinutia *minutiae = MinutiaeOf(pSubRecord);
    KFNeighborEntry *entries = EntriesOf(pSubRecord);
    // The lists are rebuilt from copies, because a permutation cannot be applied in a single pass
    // over the same array.
    std::memcpy(oldMinutiae, minutiae, static_cast<size_t>(count) * sizeof(KFMinutia));
    if (arOldIndexes)
        for (KInt32 i = 0; i < count; ++i) arOldIndexes[i] = triples[i].Index;
    if (withEntries) {
        std::memcpy(oldEntries, entries, static_cast<size_t>(count) * sizeof(KFNeighborEntry));
        // The order maps new to old, but slots need old to new. Old indexes 2, 0, 1 in the new
        // order give newPosition 1, 2, 0, so a slot naming minutia 2 now names 0.
        for (KInt32 i = 0; i < count; ++i) newPosition[triples[i].Index] = i;
    }
    for (KInt32 i = 0; i < count; ++i) {
        minutiae[i] = oldMinutiae[triples[i].Index];
        if (!withEntries) continue;
        entries[i] = oldEntries[triples[i].Index];
        for (KFNeighborSlot &slot : entries[i].Slots) {
            if (slot.Word == kNoNeighbor) continue;
            KInt32 neighbor = NeighborIndexOf(slot.Word);
            if (neighbor < count)
                slot.Word = WithNeighborIndex(slot.Word, newPosition[neighbor]);
            else
                slot = KFNeighborSlot{kNoNeighbor, kUnknownRidgeCount};
        }
    }
    return 0;
}

KResult KFSubRecordRemoveFlaggedMinutiae(KFSubRecord *pSubRecord, const KInt32 *arFlags) {
    if (!pSubRecord) return KSetError(KE_ArgumentNull);
    if (KResult result = KFSubRecordUpdateNeighbors(pSubRecord); result < 0) return result;
    // Checked before the flags pointer, so a null arFlags is accepted when there is nothing to
    // remove.
    if (pSubRecord->Minutiae.Count == 0) return 0;
    if (!arFlags) return KSetError(KE_ArgumentNull);
    return RemoveFlagged(pSubRecord, arFlags);
}

// Keeps the count minutiae that lie closest together: the one farthest from the centre is dropped,
// and the centre is worked out afresh after each removal.
KResult KFSubRecordTruncateMinutiae(KFSubRecord *pSubRecord, KInt32 count) {
    if (!pSubRecord) return KSetError(KE_ArgumentNull);
    if (count < 0) return KSetError(KE_ArgumentOutOfRange);
    if (KResult result = KFSubRecordUpdateNeighbors(pSubRecord); result < 0) return result;
    KInt32 total = pSubRecord->Minutiae.Count;
    if (total <= count) return 0;
    KBlockOwner flagsOwner;
    // The flags have to start at zero, since the search below reads them before any has been set.
    if (KResult result = KCAlloc(static_cast<KSizeType>(total) * sizeof(KInt32), flagsOwner.Out()); result < 0)
        return result;
    KInt32 *flags = flagsOwner.As<KInt32>();
    const KFMinutia *minutiae = MinutiaeOf(pSubRecord);
    KInt64 sx = 0, sy = 0, left = total;
    for (KInt32 i = 0; i < total; ++i) sx += minutiae[i].X, sy += minutiae[i].Y;
    while (left > count) {
        // The centre is rounded as in CentreOf, but over the minutiae still left. For X 0, 10, 100
        // at Y 0 and a target of 1, the centre 37 drops 100; the new centre 5 is equally far from
        // 0 and 10.
        KInt64 cx = (left + 2 * sx) / (2 * left), cy = (left + 2 * sy) / (2 * left);
        KInt32 farthest = -1;
        KInt64 farthestDistance = -1;
        for (KInt32 i = 0; i < total; ++i) {
            if (flags[i]) continue;
            KInt64 dx = minutiae[i].X - cx, dy = minutiae[i].Y - cy, distance = dx * dx + dy * dy;
            // The strict comparison lets the lowest index win a tie, so in that example 0 is
            // dropped and 10 remains. Starting from -1 makes sure a minutia is picked even when
            // all lie on the centre.
            if (distance > farthestDistance) farthestDistance = distance, farthest = i;
        }
        flags[farthest] = 1;
        // Taking the dropped point out of the sums avoids adding up all the others again for the
        // next centre.
        sx -= minutiae[farthest].X;
        sy -= minutiae[farthest].Y;
        --left;
    }
    return RemoveFlagged(pSubRecord, flags);
}

// Removes minutiae below the threshold, worst first, but never goes below minimumCount.
KResult KFSubRecordRemoveLowQualityMinutiae(KFSubRecord *pSubRecord, KUInt8 threshold, KInt32 minimumCount) {
    if (!pSubRecord) return KSetError(KE_ArgumentNull);
    if (minimumCount < 0) return KSetError(KE_ArgumentOutOfRange);
    if (KResult result = KFSubRecordUpdateNeighbors(pSubRecord); result < 0) return result;
    KInt32 total = pSubRecord->Minutiae.Count;
    if (total <= minimumCount) return 0;
    KBlockOwner orderOwner, flagsOwner;
    OrderTriple *triples = nullptr;
    if (KResult result = OrderInto(pSubRecord, kfmoQuality | kfmoAscending, orderOwner, &triples); result < 0)
        return result;
    if (KResult result = KCAlloc(static_cast<KSizeType>(total) * sizeof(KInt32), flagsOwner.Out()); result < 0)
        return result;
    KInt32 *flags = flagsOwner.As<KInt32>();
    const KFMinutia *minutiae = MinutiaeOf(pSubRecord);
    KInt32 flagged = 0;
    // Two things end the loop: enough removals, or the first minutia that meets the threshold, as
    // all later ones are at least as good. Qualities 10, 50, 20, 30 with threshold 40 and minimum
    // 2 lose 10 and 20; 30 stays.
    for (KInt32 k = 0; k < total && flagged < total - minimumCount; ++k) {
        if (minutiae[triples[k].Index].Quality >= threshold) break;
        flags[triples[k].Index] = 1;
        ++flagged;
    }
    return RemoveFlagged(pSubRecord, flags);
}

// ---- public operations -------------------------------------------------------

KResult KFSubRecordGetMinutiaCount(HKObject hSubRecord, KInt32 *pValue) {
    KFSubRecord *pSubRecord = nullptr;
    if (KResult result = Enter(hSubRecord, &pSubRecord); result < 0) return result;
    if (!pValue) return NullArgument();
    // Decoding is enough here; the neighbours are not brought up to date, as the count does not
    // depend on them.
    if (KResult result = DecodeSubRecord(pSubRecord); result < 0) return result;
    *pValue = pSubRecord->Minutiae.Count;
    return 0;
}

KResult KFSubRecordGetMinutiaCapacity(HKObject hSubRecord, KInt32 *pValue) {
    KFSubRecord *pSubRecord = nullptr;
    if (KResult result = Enter(hSubRecord, &pSubRecord); result < 0) return result;
    if (!pValue) return NullArgument();
    if (KResult result = DecodeSubRecord(pSubRecord); result < 0) return result;
    *pValue = pSubRecord->Minutiae.Capacity;
    return 0;
}

// Sets both lists to the same capacity. The value must not be below the current count, and
// anything under 16 is raised to 16 after the checks, so a request for 5 on an empty sub-record
// gives 16.
KResult KFSubRecordSetMinutiaCapacity(HKObject hSubRecord, KInt32 value) {
    KFSubRecord *pSubRecord = nullptr;
    if (KResult result = Enter(hSubRecord, &pSubRecord); result < 0) return result;
    if (KResult result = DecodeSubRecord(pSubRecord); result < 0) return result;
    if (KResult result = CheckCapacity(pSubRecord->Minutiae, value); result < 0) return result;
    if (KResult result = CheckCapacity(pSubRecord->MinutiaeNeighbors, value); result < 0) return result;
    KInt32 capacity = std::max(value, kListCapacity);
    KInt32 oldCapacity = pSubRecord->Minutiae.Capacity;
    if (KResult result = ResizeList(pSubRecord->Minutiae, sizeof(KFMinutia), capacity); result < 0) return result;
    if (KResult result = ResizeList(pSubRecord->MinutiaeNeighbors, sizeof(KFNeighborEntry), capacity); result < 0) {
        // Give the minutiae their old capacity back where that is possible.
        ResizeList(pSubRecord->Minutiae, sizeof(KFMinutia), oldCapacity);
        return KSetError(result);
    }
    return 0;
}

// The caller's array must have room for as many minutiae as KFSubRecordGetMinutiaCount reports; no
// size is passed in to check against.
KResult KFSubRecordGetMinutiae(HKObject hSubRecord, KFMinutia *arMinutiae) {
    KFSubRecord *pSubRecord = nullptr;
    if (KResult result = Enter(hSubRecord, &pSubRecord); result < 0) return result;
    if (!arMinutiae) return NullArgument();
    if (KResult result = DecodeSubRecord(pSubRecord); result < 0) return result;
    if (pSubRecord->Minutiae.Count > 0)
        std::memcpy(arMinutiae, MinutiaeOf(pSubRecord), static_cast<size_t>(pSubRecord->Minutiae.Count) * sizeof(KFMinutia));
    return 0;
}

KResult KFSubRecordGetMinutia(HKObject hSubRecord, KInt32 index, KFMinutia *pValue) {
    KFSubRecord *pSubRecord = nullptr;
    if (KResult result = Enter(hSubRecord, &pSubRecord); result < 0) return result;
    if (!pValue) return NullArgument();
    if (KResult result = DecodeSubRecord(pSubRecord); result < 0) return result;
    if (KResult result = CheckIndex(index, pSubRecord->Minutiae.Count, L"index"); result < 0) return result;
    *pValue = MinutiaeOf(pSubRecord)[index];
    return 0;
}

// Replaces one minutia in place. The new value is checked first, so a bad value is reported ahead
// of a bad index.
KResult KFSubRecordSetMinutia(HKObject hSubRecord, KInt32 index, const KFMinutia *pValue) {
    KFSubRecord *pSubRecord = nullptr;
    if (KResult result = Enter(hSubRecord, &pSubRecord); result < 0) return result;
    if (!pValue) return NullArgument();
    KFMinutia minutia{};
    if (!CheckMinutia(RecordOf(pSubRecord), *pValue, &minutia)) return KSetError(KE_Argument);
    if (KResult result = KFSubRecordUpdateNeighbors(pSubRecord); result < 0) return result;
    if (KResult result = CheckIndex(index, pSubRecord->Minutiae.Count, L"index"); result < 0) return result;
    KFMinutia &stored = MinutiaeOf(pSubRecord)[index];
    KInt32 type = RecordOf(pSubRecord)->RidgeCountsType;
    // Only position and angle count as a move. A change of quality or type alone leaves the
    // neighbours alone and saves the search.
    bool moved = stored.X != minutia.X || stored.Y != minutia.Y || stored.Angle != minutia.Angle;
    bool search = moved && IsSectorType(type);
    RefindBackup backup;
    // The backup is claimed before the minutia is overwritten, so running out of memory leaves the
    // old value in place.
    if (search)
        if (KResult result = backup.Allocate(pSubRecord, pSubRecord->MinutiaeNeighbors.Count); result < 0)
            return result;
    stored = minutia;
    if (search) RefindNeighborsInto(pSubRecord, backup.Entries);
    return 0;
}

KResult KFSubRecordAddMinutia(HKObject hSubRecord, const KFMinutia *pValue) {
    KFSubRecord *pSubRecord = nullptr;
    if (KResult result = Enter(hSubRecord, &pSubRecord); result < 0) return result;
    if (!pValue) return NullArgument();
    KFMinutia minutia{};
    if (!CheckMinutia(RecordOf(pSubRecord), *pValue, &minutia)) return KSetError(KE_Argument);
    // The index is the count once the sub-record is up to date.
    if (KResult result = KFSubRecordUpdateNeighbors(pSubRecord); result < 0) return result;
    // The end of the list is a valid insertion index, so adding needs no path of its own.
    return InsertChecked(pSubRecord, pSubRecord->Minutiae.Count, minutia);
}

KResult KFSubRecordInsertMinutia(HKObject hSubRecord, KInt32 index, const KFMinutia *pValue) {
    KFSubRecord *pSubRecord = nullptr;
    if (KResult result = Enter(hSubRecord, &pSubRecord); result < 0) return result;
    if (!pValue) return NullArgument();
    KFMinutia minutia{};
    if (!CheckMinutia(RecordOf(pSubRecord), *pValue, &minutia)) return KSetError(KE_Argument);
    // The index is checked inside InsertChecked, after the sub-record has been updated and its
    // limit tested. A full sub-record therefore reports KE_InvalidOperation even for a bad index.
    return InsertChecked(pSubRecord, index, minutia);
}

// Removes a single minutia by closing the gap in both lists, without the flag and map arrays that
// RemoveFlagged needs.
KResult KFSubRecordRemoveMinutia(HKObject hSubRecord, KInt32 index) {
    KFSubRecord *pSubRecord = nullptr;
    if (KResult result = Enter(hSubRecord, &pSubRecord); result < 0) return result;
    if (KResult result = KFSubRecordUpdateNeighbors(pSubRecord); result < 0) return result;
    KInt32 count = pSubRecord->Minutiae.Count;
    if (KResult result = CheckIndex(index, count, L"index"); result < 0) return result;
    KInt32 type = RecordOf(pSubRecord)->RidgeCountsType;
    RefindBackup backup;
    // Sized for the list after the removal, and claimed before the first item moves.
    if (KResult result = backup.Allocate(pSubRecord, count - 1); result < 0) return result;

    KFMinutia *minutiae = MinutiaeOf(pSubRecord);
    KFNeighborEntry *entries = EntriesOf(pSubRecord);
    // Counts the items behind the removed one; it is 0 for the last minutia, and then the moves do
    // nothing.
    size_t tail = static_cast<size_t>(count - index - 1);
    std::memmove(minutiae + index, minutiae + index + 1, tail * sizeof(KFMinutia));
    std::memmove(entries + index, entries + index + 1, tail * sizeof(KFNeighborEntry));
    pSubRecord->Minutiae.Count = count - 1;
    pSubRecord->MinutiaeNeighbors.Count = count - 1;
    if (type == kfrctNone) return 0;
    for (KInt32 i = 0; i < count - 1; ++i) {
        for (KFNeighborSlot &slot : entries[i].Slots) {
            if (slot.Word == kNoNeighbor) continue;
            KInt32 neighbor = NeighborIndexOf(slot.Word);
            // Slots naming the removed minutia become empty and higher indexes drop by one. After
            // removing 2, a slot naming 5 names 4.
            if (neighbor == index)
                slot = KFNeighborSlot{kNoNeighbor, kUnknownRidgeCount};
            else if (neighbor > index)
                slot.Word = WithNeighborIndex(slot.Word, neighbor - 1);
        }
        // Variable entries must have no gaps, as their Count covers the filled slots at the front.
        if (type == kfrctVariableNeighborsWithIndexes) CompactEntry(entries[i]);
    }
    if (IsSectorType(type)) RefindNeighborsInto(pSubRecord, backup.Entries);
    return 0;
}

KResult KFSubRecordClearMinutiae(HKObject hSubRecord) {
    KFSubRecord *pSubRecord = nullptr;
    if (KResult result = Enter(hSubRecord, &pSubRecord); result < 0) return result;
    if (KResult result = KFSubRecordUpdateNeighbors(pSubRecord); result < 0) return result;
    pSubRecord->Minutiae.Count = 0;
    pSubRecord->MinutiaeNeighbors.Count = 0;
    // An empty list has no neighbours to find, so it counts as complete for the record's current
    // type. The capacity is kept.
    pSubRecord->NeighborsComplete = KTrue;
    pSubRecord->NeighborType = RecordOf(pSubRecord)->RidgeCountsType;
    return 0;
}

KResult KFSubRecordGetMinutiaNeighborCount(HKObject hSubRecord, KInt32 minutiaIndex, KInt32 *pValue) {
    KFSubRecord *pSubRecord = nullptr;
    if (KResult result = Enter(hSubRecord, &pSubRecord); result < 0) return result;
    if (!pValue) return NullArgument();
    KFNeighborEntry *entry = nullptr;
    if (KResult result = EntryAt(pSubRecord, minutiaIndex, &entry); result < 0) return result;
    *pValue = entry->Count;
    return 0;
}

// Writes as many values as KFSubRecordGetMinutiaNeighborCount reports, up to
// KF_MAX_MINUTIA_NEIGHBOR_COUNT, and arValues must have room for them.
KResult KFSubRecordGetMinutiaNeighbors(HKObject hSubRecord, KInt32 minutiaIndex, KFMinutiaNeighbor *arValues) {
    KFSubRecord *pSubRecord = nullptr;
    if (KResult result = Enter(hSubRecord, &pSubRecord); result < 0) return result;
    if (!arValues) return NullArgument();
    KFNeighborEntry *entry = nullptr;
    if (KResult result = EntryAt(pSubRecord, minutiaIndex, &entry); result < 0) return result;
    KInt32 n = std::min(std::max(entry->Count, 0), static_cast<KInt32>(KF_MAX_MINUTIA_NEIGHBOR_COUNT));
    for (KInt32 s = 0; s < n; ++s) arValues[s] = PublicSlot(entry->Slots[s]);
    return 0;
}

KResult KFSubRecordGetMinutiaNeighbor(HKObject hSubRecord, KInt32 minutiaIndex, KInt32 index,
                                      KFMinutiaNeighbor *pValue) {
    KFSubRecord *pSubRecord = nullptr;
    if (KResult result = Enter(hSubRecord, &pSubRecord); result < 0) return result;
    if (!pValue) return NullArgument();
    KFNeighborEntry *entry = nullptr;
    if (KResult result = EntryAt(pSubRecord, minutiaIndex, &entry); result < 0) return result;
    // The slot index is held against both the entry's own Count and the fixed size of the slot
    // array.
    if (index < 0 || index >= entry->Count || index >= KF_MAX_MINUTIA_NEIGHBOR_COUNT)
        return KSetError(KE_ArgumentOutOfRange);
    *pValue = PublicSlot(entry->Slots[index]);
    return 0;
}

// Changes one existing slot; it cannot add one, as the index must lie below the entry's Count. All
// checks come before the slot is written, so a refused value leaves it as it was.
KResult KFSubRecordSetMinutiaNeighbor(HKObject hSubRecord, KInt32 minutiaIndex, KInt32 index,
                                      const KFMinutiaNeighbor *pValue) {
    KFSubRecord *pSubRecord = nullptr;
    if (KResult result = Enter(hSubRecord, &pSubRecord); result < 0) return result;
    if (!pValue) return NullArgument();
    KFNeighborEntry *entry = nullptr;
    if (KResult result = EntryAt(pSubRecord, minutiaIndex, &entry); result < 0) return result;
    if (index < 0 || index >= entry->Count || index >= KF_MAX_MINUTIA_NEIGHBOR_COUNT)
        return KSetError(KE_ArgumentOutOfRange);
    KInt32 neighbor = pValue->Index;
    if (neighbor < -1 || neighbor >= pSubRecord->Minutiae.Count) return KSetError(KE_Argument);
    const KFRecord *pRecord = RecordOf(pSubRecord);
    KInt32 type = pRecord->RidgeCountsType;
    KFNeighborSlot &slot = entry->Slots[index];
    // Types without this bit do not let the caller choose the neighbour. The given index must
    // equal the current one, so only the ridge count can change.
    if (!(type & 4)) {
        KInt32 current = slot.Word == kNoNeighbor ? kNoNeighbor : NeighborIndexOf(slot.Word);
        if (neighbor != current) return KSetError(KE_InvalidOperation);
    }
    // A variable entry may not get an empty slot, because its filled slots have to stay together
    // at the front. Other types accept an empty one, but only with the unknown ridge count.
    if (neighbor == kNoNeighbor &&
        (type == kfrctVariableNeighborsWithIndexes || pValue->RidgeCount != kUnknownRidgeCount))
        return KSetError(KE_Argument);
    slot.RidgeCount = pValue->RidgeCount;
    // Storing the bare index drops whatever else the word held, so in matching form the geometry
    // has to be set again right after. An empty slot has no neighbour to measure and is left out.
    slot.Word = neighbor;
    if (pRecord->MatchingForm && neighbor != kNoNeighbor)
        SetSlotGeometry(DistanceAngleTableOf(), pSubRecord, minutiaIndex, slot);
    return 0;
}

}  // extern "C"

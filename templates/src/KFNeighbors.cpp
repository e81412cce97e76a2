// Minutia neighbours: keeping the entries in step with the record's
// ridge-counts type (the search itself is in KFNeighborSearch.cpp).
#include <algorithm>
#include <cstring>

#include "KError.h"
#include "KFRecordInternal.hpp"
#include "KFSubRecordBlock.hpp"
#include "KMemory.h"
#include "internal/KCheck.hpp"

using namespace Vantor::Internal;

namespace {

// Brings a subrecord's neighbour entries to the ridge-counts type its record asks for.
// KFSubRecordUpdateNeighbors runs the stages in a fixed order: decode the stored data, complete
// entries that lack indexes or geometry, then convert them if the type still differs. Conversion
// relabels, merges or compacts entries where the old ones suffice and searches again otherwise. A
// slot's word holds the neighbour's index in its low 16 bits; in matching form the distance and
// the relative angle sit above it, so code that compares words must know which form they are in.
KResult CheckEntryItems(const KFSubRecord *pSubRecord) {
    if (pSubRecord->MinutiaeNeighbors.Count != 0 && !pSubRecord->MinutiaeNeighbors.Items)
        return KSetArgNull(L"((pSubRecord->MinutiaeNeighbors).Items)");
    return 0;
}

// Geometry for the first `limit` slots of every entry (non-empty ones only).
void GiveGeometry(KFSubRecord *pSubRecord, KInt32 limit) {
    // Outside matching form the words are bare indexes, so this must run before anything compares
    // distances.
    KFNeighborEntry *entries = EntriesOf(pSubRecord);
    const KUInt16 *table = DistanceAngleTableOf();
    for (KInt32 i = 0; i < pSubRecord->MinutiaeNeighbors.Count; ++i) {
        KInt32 n = std::min(limit, static_cast<KInt32>(KF_MAX_MINUTIA_NEIGHBOR_COUNT));
        for (KInt32 s = 0; s < n; ++s)
            if (entries[i].Slots[s].Word != kNoNeighbor) SetSlotGeometry(table, pSubRecord, i, entries[i].Slots[s]);
    }
}

void ClearGeometry(KFSubRecord *pSubRecord) {
    KFNeighborEntry *entries = EntriesOf(pSubRecord);
    for (KInt32 i = 0; i < pSubRecord->MinutiaeNeighbors.Count; ++i)
        for (KFNeighborSlot &slot : entries[i].Slots)
            if (slot.Word != kNoNeighbor) slot.Word = NeighborIndexOf(slot.Word);
}

// Eight sectors into four: each quarter keeps the nearer of its two eighths
// (the lower index on equal distance, the second eighth when both are equal).
void ReduceToFour(KFSubRecord *pSubRecord, KInt32 type) {
    // In matching form the words already carry distances. Otherwise geometry is added for the
    // comparison and removed again at the end, so the entries leave in the form they came in.
    const KFRecord *pRecord = RecordOf(pSubRecord);
    if (!pRecord->MatchingForm) GiveGeometry(pSubRecord, 8);
    KFNeighborEntry *entries = EntriesOf(pSubRecord);
    auto distance = [](const KFNeighborSlot &slot) -> KUInt32 {
        // An empty slot counts as 255, beyond the distance of a real neighbour, so it loses to an
        // occupied one.
        return slot.Word == kNoNeighbor ? 255u : (static_cast<KUInt32>(slot.Word) >> 16) & 0xFFu;
    };
    auto index = [](const KFNeighborSlot &slot) -> KUInt32 {
        return slot.Word == kNoNeighbor ? 65535u : static_cast<KUInt32>(NeighborIndexOf(slot.Word));
    };
    for (KInt32 i = 0; i < pSubRecord->MinutiaeNeighbors.Count; ++i) {
        KFNeighborEntry &entry = entries[i];
        KFNeighborSlot reduced[4];
        for (int k = 0; k < 4; ++k) {
            const KFNeighborSlot &a = entry.Slots[2 * k], &b = entry.Slots[2 * k + 1];
            // With distances 40 and 40 and indexes 7 and 3, the second eighth is taken, the same
            // winner a direct search over four sectors would pick.
            bool first = distance(a) < distance(b) || (distance(a) == distance(b) && index(a) < index(b));
            reduced[k] = first ? a : b;
        }
        // The picks were copied out first because the entry is reset here; the upper four slots
        // must not keep old neighbours.
        MakeEmptyEntry(entry, 4);
        for (int k = 0; k < 4; ++k) entry.Slots[k] = reduced[k];
    }
    if (!pRecord->MatchingForm) ClearGeometry(pSubRecord);
    pSubRecord->NeighborType = type;
}

// Moves each entry's non-empty slots, in order, to the front.
void CompactEntries(KFSubRecord *pSubRecord) {
    KFNeighborEntry *entries = EntriesOf(pSubRecord);
    for (KInt32 i = 0; i < pSubRecord->MinutiaeNeighbors.Count; ++i) {
        KFNeighborEntry &entry = entries[i];
        // Never passes the slot being read, so the move can be done in place. Slots holding none,
        // 4, none, 9 become 4, 9 with a count of 2.
        KInt32 kept = 0;
        for (KFNeighborSlot &slot : entry.Slots)
            if (slot.Word != kNoNeighbor) entry.Slots[kept++] = slot;
        // Overwrites the stale copies that the move leaves behind the kept slots.
        for (KInt32 s = kept; s < KF_MAX_MINUTIA_NEIGHBOR_COUNT; ++s)
            entry.Slots[s] = KFNeighborSlot{kNoNeighbor, kUnknownRidgeCount};
        entry.Count = kept;
    }
}

// Fills in what a read left open, without changing the type the entries are stored in;
// ConvertNeighbors does that afterwards.
KResult CompleteNeighbors(KFSubRecord *pSubRecord) {
    const KFRecord *pRecord = RecordOf(pSubRecord);
    KInt32 stored = pSubRecord->NeighborType;
    // No search is worth making here, since the conversion to this type empties the entries
    // anyway.
    if (pRecord->RidgeCountsType == kfrctNone) {
        pSubRecord->NeighborsComplete = KTrue;
    } else if (stored == kfrctFourNeighbors || stored == kfrctEightNeighbors) {
        // A read left sector ridge counts without indexes: find the minutiae
        // those sectors hold.
        KFSubRecordFindNeighbors(pSubRecord, stored);
        // The search writes words but not ridge counts, so the counts that were read stay with
        // their sectors. Those whose sector turned out to hold no minutia are reset here.
        KFSubRecordClearEmptyRidgeCounts(pSubRecord);
    } else if (pRecord->MatchingForm) {
        KFNeighborEntry *entries = EntriesOf(pSubRecord);
        const KUInt16 *table = DistanceAngleTableOf();
        for (KInt32 i = 0; i < pSubRecord->MinutiaeNeighbors.Count; ++i) {
            // Count limits the loop, but it is clamped so that a larger value cannot index past
            // the slots.
            KInt32 n = std::min(entries[i].Count, static_cast<KInt32>(KF_MAX_MINUTIA_NEIGHBOR_COUNT));
            for (KInt32 s = 0; s < n; ++s)
                if (entries[i].Slots[s].Word != kNoNeighbor)
                    SetSlotGeometry(table, pSubRecord, i, entries[i].Slots[s]);
        }
        pSubRecord->NeighborsComplete = KTrue;
    }
    return 0;
}

// Expects completed entries: the cases that relabel or merge use the indexes already in the slots.
KResult ConvertNeighbors(KFSubRecord *pSubRecord) {
    KInt32 from = pSubRecord->NeighborType, to = RecordOf(pSubRecord)->RidgeCountsType;
    if (to == kfrctNone) {
        if (KResult result = CheckEntryItems(pSubRecord); result < 0) return result;
        KFNeighborEntry *entries = EntriesOf(pSubRecord);
        for (KInt32 i = 0; i < pSubRecord->MinutiaeNeighbors.Count; ++i) MakeEmptyEntry(entries[i]);
        pSubRecord->NeighborType = kfrctNone;
    } else if ((from == kfrctFourNeighbors && to == kfrctFourNeighborsWithIndexes) ||
               (from == kfrctEightNeighbors && to == kfrctEightNeighborsWithIndexes)) {
        // The sectors are the same and completion has found the indexes, so only the label
        // changes.
        pSubRecord->NeighborType = to;
    } else if ((from == kfrctEightNeighbors || from == kfrctEightNeighborsWithIndexes) &&
               (to == kfrctFourNeighbors || to == kfrctFourNeighborsWithIndexes) &&
               !(from == kfrctEightNeighborsWithIndexes && to == kfrctFourNeighbors)) {
        // Each quarter is exactly two neighbouring eighths, so the nearest of four can be had
        // without a new search. The reverse is not possible, as a quarter does not tell what its
        // other eighth held.
        ReduceToFour(pSubRecord, to);
    } else if (to == kfrctVariableNeighborsWithIndexes) {
        if (from != kfrctNone && pSubRecord->MinutiaeNeighbors.Count != 0) CompactEntries(pSubRecord);
        pSubRecord->NeighborType = to;
    } else {
        // Old ridge counts are carried over by neighbour, unless there were no neighbours before.
        if (KResult result = KFSubRecordRefindNeighbors(pSubRecord, from != kfrctNone ? KTrue : KFalse); result < 0)
            return result;
        pSubRecord->NeighborType = to;
    }
    return 0;
}

}  // namespace

namespace Vantor::Internal {

// Returns success with a null backup when there is nothing to preserve. Allocating apart from
// RefindNeighborsInto, which cannot report failure, lets a caller meet a memory error before any
// entry is changed.
KResult AllocateRefindBackup(const KFSubRecord *pSubRecord, KInt32 entryCount, KFNeighborEntry **ppBackup) {
    *ppBackup = nullptr;
    if (!IsSectorType(RecordOf(pSubRecord)->RidgeCountsType) || entryCount <= 0) return 0;
    void *block = nullptr;
    if (KResult result = KAlloc(static_cast<KSizeType>(entryCount) * sizeof(KFNeighborEntry), &block); result < 0)
        return result;
    *ppBackup = static_cast<KFNeighborEntry *>(block);
    return 0;
}

// A non-null pBackup must have room for every entry; it stays the caller's to free.
void RefindNeighborsInto(KFSubRecord *pSubRecord, KFNeighborEntry *pBackup) {
    KInt32 count = pSubRecord->MinutiaeNeighbors.Count;
    KFNeighborEntry *entries = EntriesOf(pSubRecord);
    if (pBackup && count > 0) std::memcpy(pBackup, entries, static_cast<size_t>(count) * sizeof(KFNeighborEntry));
    // The search keeps the least word of each slot, old contents included, so leftover neighbours
    // would compete with the new ones.
    for (KInt32 i = 0; i < count; ++i) MakeEmptyEntry(entries[i]);
    KInt32 type = RecordOf(pSubRecord)->RidgeCountsType;
    KFSubRecordFindNeighbors(pSubRecord, type);
    if (!pBackup) return;
    KInt32 slots = SectorSlotCount(type);
    for (KInt32 i = 0; i < count; ++i)
        for (KInt32 s = 0; s < slots; ++s) {
            KFNeighborSlot &slot = entries[i].Slots[s];
            if (slot.Word == kNoNeighbor) continue;
            // All old slots are tried because a neighbour may change sector: one in eighth 5 is
            // found again in quarter 2. A neighbour without a match keeps the count of an emptied
            // entry.
            for (const KFNeighborSlot &old : pBackup[i].Slots)
                if (old.Word == slot.Word) {
                    slot.RidgeCount = old.RidgeCount;
                    break;
                }
        }
}

KResult DecodeSubRecord(KFSubRecord *pSubRecord) {
    if (pSubRecord->Decoded) return 0;
    switch (RecordOf(pSubRecord)->Decoding.MajorVersion) {
        case 2: return KFSubRecordParseV2(pSubRecord);
        case 3: return KFSubRecordParseV3(pSubRecord);
        default: return KSetError(KE_NotImplemented);
    }
}

}  // namespace Vantor::Internal

extern "C" {

// Slots must be empty beforehand, as after MakeEmptyEntry. Ridge counts are left alone.
void KFSubRecordFindNeighbors(KFSubRecord *pSubRecord, KInt32 type) {
    if (!pSubRecord) return;
    KInt32 count = pSubRecord->MinutiaeNeighbors.Count;
    // Entries without a minutia of their own are not searched.
    if (count > pSubRecord->Minutiae.Count) count = pSubRecord->Minutiae.Count;
    KFNeighborEntry *entries = EntriesOf(pSubRecord);
    KInt32 slots = SectorSlotCount(type);
    // Types without sectors have nothing to search; the type and the completeness flag are left
    // unchanged.
    if (slots == 0) {
        for (KInt32 i = 0; i < pSubRecord->MinutiaeNeighbors.Count; ++i) entries[i].Count = 0;
        return;
    }
    // Divides the 256 angle steps into 8 sectors of 32 or 4 of 64: a relative direction of 100
    // falls in sector 3 or 1.
    int shift = slots == 8 ? 5 : 6;
    for (KInt32 i = 0; i < count; ++i) entries[i].Count = slots;
    const KFMinutia *minutiae = MinutiaeOf(pSubRecord);
    SearchNeighbors(minutiae, entries, count, shift);
    bool matchingForm = RecordOf(pSubRecord)->MatchingForm;
    for (KInt32 i = 0; i < count; ++i)
        for (KInt32 s = 0; s < slots; ++s) {
            KFNeighborSlot &slot = entries[i].Slots[s];
            if (slot.Word == kNoNeighbor) continue;
            if (matchingForm) {
                KInt32 neighbor = NeighborIndexOf(slot.Word);
                // The mask makes the difference wrap: a neighbour at angle 10 seen from one at 250
                // gives -240, stored as 16.
                KUInt32 turn = static_cast<KUInt32>(minutiae[neighbor].Angle - minutiae[i].Angle) & 0xFFu;
                slot.Word = static_cast<KInt32>((static_cast<KUInt32>(slot.Word) & 0x00FFFFFFu) | (turn << 24));
            } else {
                slot.Word = NeighborIndexOf(slot.Word);
            }
        }
    pSubRecord->NeighborsComplete = KTrue;
    pSubRecord->NeighborType = type;
}

KResult KFSubRecordRefindNeighbors(KFSubRecord *pSubRecord, KBool keepRidgeCounts) {
    if (!pSubRecord) return KSetError(KE_ArgumentNull);
    KFNeighborEntry *backup = nullptr;
    // The copy is allocated before any entry is touched, so a memory failure leaves the neighbours
    // as they were.
    if (keepRidgeCounts && pSubRecord->MinutiaeNeighbors.Count > 0) {
        void *block = nullptr;
        if (KResult result = KAlloc(static_cast<KSizeType>(pSubRecord->MinutiaeNeighbors.Count) *
                                        sizeof(KFNeighborEntry),
                                    &block);
            result < 0)
            return result;
        backup = static_cast<KFNeighborEntry *>(block);
    }
    RefindNeighborsInto(pSubRecord, backup);
    KFree(backup);
    return 0;
}

KResult KFSubRecordUpdateNeighbors(KFSubRecord *pSubRecord) {
    if (!pSubRecord) return KSetError(KE_ArgumentNull);
    if (KResult result = DecodeSubRecord(pSubRecord); result < 0) return result;
    // Must precede the conversion, and may itself search for the stored type. An error in any
    // stage ends the update at that point.
    if (!pSubRecord->NeighborsComplete)
        if (KResult result = CompleteNeighbors(pSubRecord); result < 0) return result;
    if (pSubRecord->NeighborType != RecordOf(pSubRecord)->RidgeCountsType)
        if (KResult result = ConvertNeighbors(pSubRecord); result < 0) return result;
    return 0;
}

void KFSubRecordClearEmptyRidgeCounts(KFSubRecord *pSubRecord) {
    if (!pSubRecord) return;
    KFNeighborEntry *entries = EntriesOf(pSubRecord);
    // Goes through all eight slots whatever the entry's count, so unused ones are reset too.
    for (KInt32 i = 0; i < pSubRecord->MinutiaeNeighbors.Count; ++i)
        for (int s = 0; s < 8; ++s)
            if (entries[i].Slots[s].Word == kNoNeighbor) entries[i].Slots[s].RidgeCount = kUnknownRidgeCount;
}

}  // extern "C"

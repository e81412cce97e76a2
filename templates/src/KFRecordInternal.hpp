// What the finger record, its sub-records, their neighbour code and the
// stored forms share: typed access to the lists, the record a sub-record
// belongs to, the finger and palm limits, and the empty neighbour entry.
#ifndef K_TEMPLATES_F_RECORD_INTERNAL_HPP
#define K_TEMPLATES_F_RECORD_INTERNAL_HPP

#include <cstdint>

#include "KFRecord.h"

namespace Vantor::Internal {

constexpr KInt32 kNoNeighbor = -1;
constexpr KUInt8 kUnknownRidgeCount = 255;
constexpr KInt32 kLargestFingerImpressionType = 9;
constexpr KInt32 kLargestImpressionType = 15;

inline KFRecord *RecordOf(const KFSubRecord *pSubRecord) {
    return reinterpret_cast<KFRecord *>(pSubRecord->Header.Owner);
}
inline bool IsPalm(const KFRecord *pRecord) { return pRecord->ImpressionType > kLargestFingerImpressionType; }
inline KInt32 MaxMinutiaCount(const KFRecord *pRecord) {
    return IsPalm(pRecord) ? KFR_MAX_PALM_MINUTIA_COUNT : KFR_MAX_FINGER_MINUTIA_COUNT;
}
// Which of its record's six sub-records this is (KFR_SUB_RECORD...).
inline int SubRecordIndex(const KFSubRecord *pSubRecord) {
    return static_cast<int>(pSubRecord - RecordOf(pSubRecord)->SubRecords);
}

inline KFMinutia *MinutiaeOf(const KFSubRecord *pSubRecord) {
    return K_LIST_ITEMS(pSubRecord->Minutiae, KFMinutia);
}
inline KFNeighborEntry *EntriesOf(const KFSubRecord *pSubRecord) {
    return K_LIST_ITEMS(pSubRecord->MinutiaeNeighbors, KFNeighborEntry);
}

inline void MakeEmptyEntry(KFNeighborEntry &entry, KInt32 count = 0) {
    entry.Count = count;
    for (KFNeighborSlot &slot : entry.Slots) slot = KFNeighborSlot{kNoNeighbor, kUnknownRidgeCount};
}

// The neighbour index of a non-empty slot word (its low 16 bits).
inline KInt32 NeighborIndexOf(KInt32 word) { return static_cast<KInt32>(static_cast<uint32_t>(word) & 0xFFFFu); }
// A word with the index replaced and the geometry bits kept.
inline KInt32 WithNeighborIndex(KInt32 word, KInt32 index) {
    return static_cast<KInt32>((static_cast<uint32_t>(word) & 0xFFFF0000u) | (static_cast<uint32_t>(index) & 0xFFFFu));
}

// Slots an entry of the ridge-counts type uses when neighbours are searched
// (0 for None, VariableNeighborsWithIndexes and unknown types).
inline KInt32 SectorSlotCount(KInt32 type) {
    switch (type & ~4) {
        case kfrctFourNeighbors: return 4;
        case kfrctEightNeighbors: return 8;
        default: return 0;
    }
}
inline bool IsSectorType(KInt32 type) {
    return type == kfrctFourNeighbors || type == kfrctEightNeighbors || type == kfrctFourNeighborsWithIndexes ||
           type == kfrctEightNeighborsWithIndexes;
}
inline bool IsRidgeCountsType(KInt32 type) {
    return type == kfrctNone || IsSectorType(type) || type == kfrctVariableNeighborsWithIndexes;
}

// The pixel of a 500-ppi coordinate at `resolution` pixels per inch.
inline KInt64 PixelOf(KInt64 value, KInt64 resolution) { return (value * resolution + 250) / 500; }

// Whether the minutia may be stored in the record as it stands (the checks of
// the setters and writers; the optional bytes are not looked at).
inline bool MinutiaPositionFits(const KFRecord *pRecord, const KFMinutia &minutia) {
    if (IsPalm(pRecord)) return minutia.X <= KFR_MAX_PALM_COORDINATE && minutia.Y <= KFR_MAX_PALM_COORDINATE;
    if (minutia.X > KFR_MAX_FINGER_COORDINATE || minutia.Y > KFR_MAX_FINGER_COORDINATE) return false;
    if (pRecord->UncheckedCoordinates) return true;
    return PixelOf(minutia.X, pRecord->HorzResolution) < pRecord->Width &&
           PixelOf(minutia.Y, pRecord->VertResolution) < pRecord->Height;
}
inline bool MinutiaValuesFit(const KFMinutia &minutia) {
    return static_cast<uint32_t>(minutia.Type) <= 3 && minutia.Quality <= 100;
}

// The distance-and-angle table (KFGetDistanceAngleTable): entry dy * 256 + dx
// holds the rounded distance of the step (dx, dy) (kTooFar from 255 on) in its
// high byte and its angle in 256ths of a turn in its low byte.
const KUInt16 *DistanceAngleTableOf();
constexpr KInt32 kTooFar = 255;
constexpr KInt32 kMaxDifference = 254;  // the table's reach on each axis

inline bool InRange(KInt32 dx, KInt32 dy) {
    return dx <= kMaxDifference && dx >= -kMaxDifference && dy <= kMaxDifference && dy >= -kMaxDifference;
}
inline KUInt16 EntryOf(const KUInt16 *table, KInt32 dx, KInt32 dy) {
    return table[(dy < 0 ? -dy : dy) * 256 + (dx < 0 ? -dx : dx)];
}

// Neighbour geometry (the search's rules): the table distance for the pair, or
// false when the two lie out of range. Inline: the neighbour completion of
// every gallery record in a comparison measures each slot with it.
inline bool PairDistance(const KUInt16 *table, const KFMinutia &from, const KFMinutia &to, KInt32 *pDistance) {
    const KInt32 dx = static_cast<KInt32>(to.X) - from.X, dy = static_cast<KInt32>(to.Y) - from.Y;
    if (!InRange(dx, dy)) return false;
    const KInt32 distance = EntryOf(table, dx, dy) >> 8;
    if (distance == kTooFar) return false;
    *pDistance = distance;
    return true;
}

// The sector search over the first `count` minutiae into their entries,
// whose slots must be empty (`shift` 5 for eight sectors, 6 for four): each
// slot gets the nearest minutia in its sector as (distance << 16) | index,
// the lower index on equal distance. Cannot fail.
void SearchNeighbors(const KFMinutia *minutiae, KFNeighborEntry *entries, KInt32 count, int shift);

// Gives a non-empty slot its geometry bits (distance, angle difference) from
// the two minutiae, or empties its word when they lie out of range or the
// index is not a minutia of the sub-record (`table`: DistanceAngleTableOf).
inline void SetSlotGeometry(const KUInt16 *table, const KFSubRecord *pSubRecord, KInt32 own, KFNeighborSlot &slot) {
    const KInt32 neighbor = NeighborIndexOf(slot.Word);
    KInt32 distance = 0;
    const KFMinutia *minutiae = MinutiaeOf(pSubRecord);
    if (neighbor >= pSubRecord->Minutiae.Count || own >= pSubRecord->Minutiae.Count ||
        !PairDistance(table, minutiae[own], minutiae[neighbor], &distance)) {
        slot.Word = kNoNeighbor;
        return;
    }
    const KUInt32 turn = static_cast<KUInt32>(minutiae[neighbor].Angle - minutiae[own].Angle) & 0xFFu;
    slot.Word = static_cast<KInt32>((turn << 24) | (static_cast<KUInt32>(distance) << 16) |
                                    static_cast<KUInt32>(neighbor));
}

// The refind with its backup block allocated by the caller beforehand
// (Count entries, or null without keeping ridge counts), so that an edit can
// claim all its memory before it changes anything. Cannot fail.
void RefindNeighborsInto(KFSubRecord *pSubRecord, KFNeighborEntry *pBackup);

// A block for a refind's backup when the record's type is searched (else
// null is fine); -4 on failure.
KResult AllocateRefindBackup(const KFSubRecord *pSubRecord, KInt32 entryCount, KFNeighborEntry **ppBackup);

// Decodes a sub-record left in its stored form (first step of the update).
KResult DecodeSubRecord(KFSubRecord *pSubRecord);

}  // namespace Vantor::Internal

#endif

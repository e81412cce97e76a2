// Stored sub-record blocks: sizes, writers, block readers and decoding.
#include "KFSubRecordBlock.hpp"

#include <algorithm>

#include "KError.h"
#include "KFRecordInternal.hpp"
#include "internal/KCheck.hpp"

namespace Vantor::Internal {

namespace {

// In the byte-wide form two ridge counts share one byte, 4 bits each. The value 15 is kept for
// "unknown", which leaves 0 to 14 for real counts.
constexpr KUInt8 kUnknownNibble = 15;
constexpr KUInt8 kLargestNibbleCount = 14;
// A V2 block stores its minutia count in one byte, so its indexes end at 254 and 255 can't collide
// with a minutia. The wide marker 65535 works the same way with the 16-bit count of V3.
constexpr KUInt8 kEmptyIndexByte = 255;
constexpr KUInt16 kEmptyWideIndex = 65535;
// 4 bytes block size, 1 header size, 1 quality, 2 minutia count and 4 ridge counts size. SaveV3
// writes them in that order and ReadV3 reads them so.
constexpr size_t kV3HeaderSize = 12;
// Two 16-bit words for X with type and for Y, then one byte each for angle, quality, curvature and
// G.
constexpr size_t kV3MinutiaSize = 8;
constexpr KUInt32 kMaxV2Coordinate = 2047;  // 11 bits in the packed minutia

// Clears the two low bits after adding 3, so 13 becomes 16 and 16 stays 16.
KInt64 RoundUp4(KInt64 value) { return (value + 3) & ~static_cast<KInt64>(3); }

// The count of a variable entry as stored (never above the slot number).
KInt32 VariableCount(const KFNeighborEntry &entry) {
    // Negative counts become 0. The size functions and both writers go through this clamp, so a
    // computed size matches the bytes written even when Count is out of range.
    return std::clamp(entry.Count, 0, static_cast<KInt32>(KF_MAX_MINUTIA_NEIGHBOR_COUNT));
}
// Slots are stored two at a time, so an odd count still takes a whole last pair: 5 neighbours need
// 3 pairs.
KInt32 PairsOf(KInt32 count) { return (count + 1) / 2; }

// Lossy for large counts: a ridge count of 20 is stored as 14 and reads back as 14. A slot without
// a neighbour gives 15 whatever its RidgeCount holds.
KUInt8 NibbleOf(const KFNeighborSlot &slot) {
    if (slot.Word == kNoNeighbor || slot.RidgeCount == kUnknownRidgeCount) return kUnknownNibble;
    return std::min(slot.RidgeCount, kLargestNibbleCount);
}
KUInt8 RidgeCountOfNibble(KUInt8 nibble) { return nibble == kUnknownNibble ? kUnknownRidgeCount : nibble; }
// Only the low 8 bits of Word are kept, so this form can only carry indexes below 256. Larger ones
// need WideIndexOf.
KUInt8 IndexByteOf(const KFNeighborSlot &slot) {
    return slot.Word == kNoNeighbor ? kEmptyIndexByte : static_cast<KUInt8>(slot.Word & 0xFF);
}
KUInt16 WideIndexOf(const KFNeighborSlot &slot) {
    return slot.Word == kNoNeighbor ? kEmptyWideIndex : static_cast<KUInt16>(NeighborIndexOf(slot.Word));
}
// A whole byte is available here, so the count is neither capped at 14 nor packed as in NibbleOf.
KUInt8 WideRidgeCountOf(const KFNeighborSlot &slot) {
    return slot.Word == kNoNeighbor ? kUnknownRidgeCount : slot.RidgeCount;
}

KResult Malformed() { return KSetError(KE_Format); }
KResult WriteFailed() { return KSetError(KE_Failed); }

// A zero or negative count writes nothing and succeeds, so callers can pass "declared size minus
// written size" directly.
bool WriteZeros(KByteWriter &out, KInt64 count) {
    for (KInt64 i = 0; i < count; ++i)
        if (!out.WriteU8(0)) return false;
    return true;
}

// Writes one entry after another with no padding; the callers fill up the rest of the block. False
// means only that the writer refused a byte. ReadSectorForm and ReadVariableForm must mirror the
// layout chosen here.
bool WriteByteWide(const KFNeighborEntry *entries, KInt32 count, KInt32 type, KByteWriter &out) {
    for (KInt32 i = 0; i < count; ++i) {
        const KFNeighborSlot *slots = entries[i].Slots;
        switch (type) {
            case kfrctFourNeighbors:
            case kfrctEightNeighbors:
                // The even slot goes into the high nibble and the odd slot into the low one.
                // Counts 3 and 20 give 3 and 14, stored as 0x3E.
                for (KInt32 k = 0; k < SectorSlotCount(type) / 2; ++k)
                    if (!out.WriteU8(static_cast<KUInt8>(NibbleOf(slots[2 * k]) << 4 | NibbleOf(slots[2 * k + 1]))))
                        return false;
                break;
            case kfrctFourNeighborsWithIndexes:
            case kfrctEightNeighborsWithIndexes:
                // Each pair takes 3 bytes: both indexes, then the shared ridge-count byte. Four
                // slots therefore need 6 bytes and eight need 12.
                for (KInt32 k = 0; k < SectorSlotCount(type) / 2; ++k)
                    if (!out.WriteU8(IndexByteOf(slots[2 * k])) || !out.WriteU8(IndexByteOf(slots[2 * k + 1])) ||
                        !out.WriteU8(static_cast<KUInt8>(NibbleOf(slots[2 * k]) << 4 | NibbleOf(slots[2 * k + 1]))))
                        return false;
                break;
            case kfrctVariableNeighborsWithIndexes: {
                // The clamped count is stored, not Count itself, because the reader uses this byte
                // to find where the next entry starts.
                KInt32 c = VariableCount(entries[i]);
                if (!out.WriteU8(static_cast<KUInt8>(c))) return false;
                // With an odd count the last pair also writes the slot behind the last neighbour.
                // ReadVariableForm reads past that half without checking or storing it.
                for (KInt32 k = 0; k < PairsOf(c); ++k)
                    if (!out.WriteU8(IndexByteOf(slots[2 * k])) || !out.WriteU8(IndexByteOf(slots[2 * k + 1])) ||
                        !out.WriteU8(static_cast<KUInt8>(NibbleOf(slots[2 * k]) << 4 | NibbleOf(slots[2 * k + 1]))))
                        return false;
                break;
            }
            // Other types have no bytes at all, in line with the size of 0 that the size functions
            // return for them.
            default: return true;
        }
    }
    return true;
}

// The same entries as WriteByteWide, but with 16-bit little-endian indexes and a full byte per
// ridge count, for records whose indexes don't fit in a byte.
bool WriteWide(const KFNeighborEntry *entries, KInt32 count, KInt32 type, KByteWriter &out) {
    for (KInt32 i = 0; i < count; ++i) {
        const KFNeighborSlot *slots = entries[i].Slots;
        switch (type) {
            case kfrctFourNeighbors:
            case kfrctEightNeighbors:
                for (KInt32 s = 0; s < SectorSlotCount(type); ++s)
                    if (!out.WriteU8(WideRidgeCountOf(slots[s]))) return false;
                break;
            case kfrctFourNeighborsWithIndexes:
            case kfrctEightNeighborsWithIndexes:
                // A pair takes 6 bytes: two indexes, then two ridge counts. The indexes of a pair
                // stay together, so the reader must not expect index and count alternately.
                for (KInt32 k = 0; k < SectorSlotCount(type) / 2; ++k)
                    if (!out.WriteU16LE(WideIndexOf(slots[2 * k])) || !out.WriteU16LE(WideIndexOf(slots[2 * k + 1])) ||
                        !out.WriteU8(WideRidgeCountOf(slots[2 * k])) || !out.WriteU8(WideRidgeCountOf(slots[2 * k + 1])))
                        return false;
                break;
            case kfrctVariableNeighborsWithIndexes: {
                KInt32 c = VariableCount(entries[i]);
                if (!out.WriteU16LE(static_cast<KUInt16>(c))) return false;
                // The ridge counts are copied from the slots as they stand, not through
                // WideRidgeCountOf as in the sector forms.
                for (KInt32 k = 0; k < PairsOf(c); ++k)
                    if (!out.WriteU16LE(WideIndexOf(slots[2 * k])) || !out.WriteU16LE(WideIndexOf(slots[2 * k + 1])) ||
                        !out.WriteU8(slots[2 * k].RidgeCount) || !out.WriteU8(slots[2 * k + 1].RidgeCount))
                        return false;
                break;
            }
            default: return true;
        }
    }
    return true;
}

// A stored neighbour index: the empty marker makes an empty slot, anything
// else must name one of the n minutiae.
bool TakeIndex(KUInt32 index, KUInt32 emptyMarker, KInt32 n, KUInt8 ridgeCount, KFNeighborSlot &slot) {
    // The marker has to be tested before the range: with n = 40, a stored 255 would otherwise be
    // rejected as out of range. The ridge count that came with an empty index is dropped.
    if (index == emptyMarker) {
        slot = KFNeighborSlot{kNoNeighbor, kUnknownRidgeCount};
        return true;
    }
    if (index >= static_cast<KUInt32>(n)) return false;
    slot = KFNeighborSlot{static_cast<KInt32>(index), ridgeCount};
    return true;
}

// Reads the sector forms (types 1, 2, 5, 6) into n empty entries.
bool ReadSectorForm(KByteReader &in, KInt32 type, bool wide, KInt32 n, KFNeighborEntry *entries) {
    KInt32 slots = SectorSlotCount(type);
    // Bit 4 separates the forms: types 5 (4 + 1) and 6 (4 + 2) carry indexes, types 1 and 2 don't.
    bool indexes = (type & 4) != 0;
    for (KInt32 i = 0; i < n; ++i) {
        KFNeighborEntry &entry = entries[i];
        // Sector entries count all their slots, including those that stay empty, because a slot's
        // position stands for its sector.
        entry.Count = slots;
        for (KInt32 k = 0; k < slots / 2; ++k) {
            KFNeighborSlot &a = entry.Slots[2 * k], &b = entry.Slots[2 * k + 1];
            if (!wide) {
                KUInt8 ia = 0, ib = 0, nibbles = 0;
                // The indexes come before the packed counts, so they have to be held until the
                // nibbles are read and the slots can be filled.
                if (indexes && (!in.ReadU8(ia) || !in.ReadU8(ib))) return false;
                if (!in.ReadU8(nibbles)) return false;
                KUInt8 ra = RidgeCountOfNibble(nibbles >> 4), rb = RidgeCountOfNibble(nibbles & 0x0F);
                // Only the ridge counts are set and Word stays empty. FinishRidgeCounts has the
                // neighbours themselves looked up later.
                if (!indexes) {
                    a.RidgeCount = ra;
                    b.RidgeCount = rb;
                } else if (!TakeIndex(ia, kEmptyIndexByte, n, ra, a) || !TakeIndex(ib, kEmptyIndexByte, n, rb, b)) {
                    return false;
                }
            } else if (!indexes) {
                if (!in.ReadU8(a.RidgeCount) || !in.ReadU8(b.RidgeCount)) return false;
            } else {
                KUInt16 ia = 0, ib = 0;
                KUInt8 ra = 0, rb = 0;
                // All four values of the pair are read before either slot is touched, in the order
                // WriteWide stores them.
                if (!in.ReadU16LE(ia) || !in.ReadU16LE(ib) || !in.ReadU8(ra) || !in.ReadU8(rb)) return false;
                if (!TakeIndex(ia, kEmptyWideIndex, n, ra, a) || !TakeIndex(ib, kEmptyWideIndex, n, rb, b)) return false;
            }
        }
    }
    return true;
}

// Reads the variable form into n empty entries; the cursor ends behind the
// last entry.
bool ReadVariableForm(KByteReader &in, bool wide, KInt32 n, KFNeighborEntry *entries) {
    for (KInt32 i = 0; i < n; ++i) {
        KFNeighborEntry &entry = entries[i];
        KInt32 c = 0;
        if (wide) {
            KUInt16 stored = 0;
            if (!in.ReadU16LE(stored)) return false;
            c = stored;
        } else {
            KUInt8 stored = 0;
            if (!in.ReadU8(stored)) return false;
            c = stored;
        }
        // Must precede the loop below, which writes to Slots by this count. A stored byte can be
        // as high as 255.
        if (c > KF_MAX_MINUTIA_NEIGHBOR_COUNT) return false;
        for (KInt32 k = 0; k < PairsOf(c); ++k) {
            KUInt32 ia = 0, ib = 0;
            KUInt8 ra = 0, rb = 0;
            if (wide) {
                KUInt16 a = 0, b = 0;
                if (!in.ReadU16LE(a) || !in.ReadU16LE(b) || !in.ReadU8(ra) || !in.ReadU8(rb)) return false;
                ia = a, ib = b;
            } else {
                KUInt8 a = 0, b = 0, nibbles = 0;
                if (!in.ReadU8(a) || !in.ReadU8(b) || !in.ReadU8(nibbles)) return false;
                ia = a, ib = b;
                ra = RidgeCountOfNibble(nibbles >> 4);
                rb = RidgeCountOfNibble(nibbles & 0x0F);
            }
            // There is no empty marker in this form: each counted slot must name one of the n
            // minutiae, so TakeIndex isn't used.
            if (ia >= static_cast<KUInt32>(n)) return false;
            entry.Slots[2 * k] = KFNeighborSlot{static_cast<KInt32>(ia), ra};
            // For c = 3 the second pair has k = 1, and 2 * 1 + 1 < 3 is false: its second half is
            // padding and is neither checked nor stored.
            if (2 * k + 1 < c) {
                if (ib >= static_cast<KUInt32>(n)) return false;
                entry.Slots[2 * k + 1] = KFNeighborSlot{static_cast<KInt32>(ib), rb};
            }
        }
        entry.Count = c;
    }
    return true;
}

// Fills n empty entries from R stored ridge-count bytes of `type`. Returns
// the neighbour type the entries then follow (None for a type that is
// skipped), or -1 for malformed bytes.
KInt32 ParseRidgeCounts(KByteReader in, KInt32 type, bool align, bool wide, KInt32 n, KFNeighborEntry *entries) {
    // The reader is passed by value, so the caller's cursor doesn't move. The size check relies on
    // the reader covering exactly the ridge-count bytes.
    const KInt64 size = static_cast<KInt64>(in.Size());
    // A record without ridge counts must not carry bytes for them, while a type unknown to
    // IsRidgeCountsType is skipped whatever its size.
    if (type == kfrctNone) return size == 0 ? kfrctNone : -1;
    if (!IsRidgeCountsType(type)) return kfrctNone;
    if (IsSectorType(type)) {
        // Byte-wide, eight slots with indexes take 3 * 8 / 2 = 12 bytes; wide they take 3 * 8 =
        // 24. These figures must stay equal to those in the two size functions.
        KInt64 perMinutia = wide ? (type & 4 ? 3 : 1) * SectorSlotCount(type)
                                 : (type & 4 ? 3 : 1) * SectorSlotCount(type) / 2;
        KInt64 expected = perMinutia * n;
        // Five minutiae with four indexed neighbours take 30 bytes, stored as 32 when aligned. The
        // size must then match exactly; the contents of the padding aren't looked at.
        if (wide || align) expected = RoundUp4(expected);
        if (size != expected) return -1;
        return ReadSectorForm(in, type, wide, n, entries) ? type : -1;
    }
    // Even an entry without neighbours has its count field, 1 or 2 bytes, so a block shorter than
    // that can be refused before any entry is read.
    if (size < (wide ? 2 : 1) * static_cast<KInt64>(n)) return -1;
    if (!ReadVariableForm(in, wide, n, entries)) return -1;
    // The length of this form is known only once the entries are read, so the size is compared
    // afterwards: 13 bytes used and aligned must come from a block of exactly 16.
    KInt64 used = static_cast<KInt64>(in.Position());
    if (wide || align) used = RoundUp4(used);
    return used == size ? type : -1;
}

// What follows a read of stored ridge counts: matching form completes the
// entries on first use; elsewhere sector counts without indexes are matched
// with the minutiae the search finds in those sectors.
void FinishRidgeCounts(KFSubRecord *pSubRecord, KInt32 storedType) {
    // Overrides the KTrue that both callers set just before, so this function has to run after
    // that assignment.
    if (RecordOf(pSubRecord)->MatchingForm) {
        pSubRecord->NeighborsComplete = KFalse;
    } else if (storedType == kfrctFourNeighbors || storedType == kfrctEightNeighbors) {
        // These forms store no indexes, so until the search has run no slot names a neighbour.
        // That is why the clearing step comes second.
        KFSubRecordFindNeighbors(pSubRecord, storedType);
        KFSubRecordClearEmptyRidgeCounts(pSubRecord);
    }
    pSubRecord->NeighborType = storedType;
}

// Room for n minutiae and n empty entries.
KResult PrepareLists(KFSubRecord *pSubRecord, KInt32 n) {
    // Only capacity is reserved here; the list counts are raised in FinishDecoding. A decode that
    // fails in between doesn't change them.
    if (KResult result = K_LIST_ENSURE_CAPACITY(pSubRecord->Minutiae, sizeof(KFMinutia), n); result < 0) return result;
    if (KResult result = K_LIST_ENSURE_CAPACITY(pSubRecord->MinutiaeNeighbors, sizeof(KFNeighborEntry), n);
        result < 0)
        return result;
    // Taken after the capacity calls, so that the pointer refers to the storage as they left it.
    // The entries must be emptied because the parsers leave some slots or fields unset.
    KFNeighborEntry *entries = EntriesOf(pSubRecord);
    for (KInt32 i = 0; i < n; ++i) MakeEmptyEntry(entries[i]);
    return 0;
}

// Decodes the noted ridge counts and completes the sub-record.
KResult FinishDecoding(KFSubRecord *pSubRecord, KInt32 n, bool align, bool wide) {
    // The shared last stage of ParseV2 and ParseV3. It expects the minutiae already written into
    // the reserved storage and the neighbour entries emptied by PrepareLists.
    const KFDecodingContext &context = RecordOf(pSubRecord)->Decoding;
    KInt32 type = kfrctNone;
    if (!context.IgnoreRidgeCounts) {
        // Without stored bytes the reader is empty, which ParseRidgeCounts accepts for type None,
        // for a skipped type, or when there are no minutiae.
        KByteReader ridgeCounts(pSubRecord->StoredRidgeCounts,
                                pSubRecord->StoredRidgeCounts ? static_cast<size_t>(pSubRecord->StoredRidgeCountsSize) : 0);
        type = ParseRidgeCounts(ridgeCounts, context.StoredRidgeCountsType, align, wide, n, EntriesOf(pSubRecord));
        if (type < 0) return Malformed();
    }
    // From here nothing can fail, so the lists get their counts only once the minutiae and ridge
    // counts have both been accepted. FinishRidgeCounts works on the finished lists.
    pSubRecord->Minutiae.Count = n;
    pSubRecord->MinutiaeNeighbors.Count = n;
    pSubRecord->NeighborsComplete = KTrue;
    if (context.IgnoreRidgeCounts)
        pSubRecord->NeighborType = kfrctNone;
    else
        FinishRidgeCounts(pSubRecord, type);
    pSubRecord->Quality = pSubRecord->StoredQuality;
    // Set last, when the lists, neighbour type and quality all hold decoded values. ReadV2 and
    // ReadV3 clear it again when they note a new block.
    pSubRecord->Decoded = KTrue;
    return 0;
}

// Used by ParseV2 to pick the sub-records whose ending and bifurcation types are exchanged in
// early minor versions.
bool IsInvertedSubRecord(const KFSubRecord *pSubRecord) {
    int index = SubRecordIndex(pSubRecord);
    return index == KFR_INVERTED_SUB_RECORD || index == KFR_NOT_FILTERED_INVERTED_SUB_RECORD ||
           index == KFR_LIGHT_INVERTED_SUB_RECORD;
}

// Plain unsigned subtraction would wrap: with total 10 and used 12 this gives 0 instead of a huge
// number that would pass every space check.
size_t SpaceLeft(size_t total, size_t used) { return total > used ? total - used : 0; }

}  // namespace

// Bytes WriteByteWide produces for the same entries, computed in 64 bits. The entries are read
// only for the variable type, whose size depends on each count.
KInt64 KFSubRecordGetRidgeCountsSize(KInt32 minutiaCount, KInt32 type, const KFNeighborEntry *pEntries, bool align) {
    if (minutiaCount <= 0) return 0;
    KInt64 size = 0;
    switch (type) {
        case kfrctFourNeighbors: size = 2 * static_cast<KInt64>(minutiaCount); break;
        case kfrctEightNeighbors: size = 4 * static_cast<KInt64>(minutiaCount); break;
        case kfrctFourNeighborsWithIndexes: size = 6 * static_cast<KInt64>(minutiaCount); break;
        case kfrctEightNeighborsWithIndexes: size = 12 * static_cast<KInt64>(minutiaCount); break;
        case kfrctVariableNeighborsWithIndexes:
            // One count byte plus 3 bytes per pair: an entry with 5 neighbours takes 1 + 3 * 3 =
            // 10 bytes.
            for (KInt32 i = 0; i < minutiaCount; ++i) size += 1 + 3 * PairsOf(VariableCount(pEntries[i]));
            break;
        default: return 0;
    }
    return align ? RoundUp4(size) : size;
}

// Counterpart of WriteWide, and always rounded up to 4, so there is no align flag.
KInt64 KFSubRecordGetWideRidgeCountsSize(KInt32 minutiaCount, KInt32 type, const KFNeighborEntry *pEntries) {
    if (minutiaCount <= 0) return 0;
    KInt64 size = 0;
    switch (type) {
        case kfrctFourNeighbors: size = 4 * static_cast<KInt64>(minutiaCount); break;
        case kfrctEightNeighbors: size = 8 * static_cast<KInt64>(minutiaCount); break;
        case kfrctFourNeighborsWithIndexes: size = 12 * static_cast<KInt64>(minutiaCount); break;
        case kfrctEightNeighborsWithIndexes: size = 24 * static_cast<KInt64>(minutiaCount); break;
        case kfrctVariableNeighborsWithIndexes:
            // Two count bytes plus 6 per pair: 5 neighbours take 2 + 6 * 3 = 20 bytes.
            for (KInt32 i = 0; i < minutiaCount; ++i) size += 2 + 6 * PairsOf(VariableCount(pEntries[i]));
            break;
        default: return 0;
    }
    return RoundUp4(size);
}

// For a finger with 5 minutiae and four neighbours without indexes: 12 header bytes, 40 for
// minutiae, and 10 rounded up to 12 for ridge counts, 64 in all. SaveV3 takes the resulting pair
// as its size argument.
KFBlockSize KFSubRecordGetSizeV3(bool isPalm, KInt32 minutiaCount, KInt32 type, const KFNeighborEntry *pEntries) {
    KInt64 ridgeCounts = isPalm ? KFSubRecordGetWideRidgeCountsSize(minutiaCount, type, pEntries)
                                : KFSubRecordGetRidgeCountsSize(minutiaCount, type, pEntries, true);
    KInt64 minutiae = minutiaCount > 0 ? static_cast<KInt64>(kV3MinutiaSize) * minutiaCount : 0;
    return KFBlockSize{static_cast<KInt64>(kV3HeaderSize) + minutiae + ridgeCounts, ridgeCounts};
}

KResult KFSubRecordWriteRidgeCounts(const KFSubRecord *pSubRecord, KByteWriter &out, KInt32 type,
                                    KInt64 ridgeCountsSize) {
    KInt32 n = pSubRecord->MinutiaeNeighbors.Count;
    // The declared size may exceed the need but not fall short of it. Checking before the first
    // write means a refused size leaves the output untouched.
    if (KFSubRecordGetRidgeCountsSize(n, type, EntriesOf(pSubRecord), false) > ridgeCountsSize)
        return KSetError(KE_Argument);
    size_t start = out.Position();
    if (!WriteByteWide(EntriesOf(pSubRecord), n, type, out)) return WriteFailed();
    // Fills the declared size with zeros, so what follows the block starts where a reader expects
    // it.
    if (!WriteZeros(out, ridgeCountsSize - static_cast<KInt64>(out.Position() - start))) return WriteFailed();
    return 0;
}

// Writes quality, count, minutiae, ridge counts size and ridge counts. The main sub-record also
// carries the minutia size and the ridge counts type, which hold for the other sub-records too.
KResult KFSubRecordSaveV2(const KFSubRecord *pSubRecord, KByteWriter &out, KUInt8 minutiaSize, bool qualities,
                          bool curvatures, bool gValues, KInt32 type, KInt64 ridgeCountsSize) {
    const KFRecord *pRecord = RecordOf(pSubRecord);
    KInt32 n = pSubRecord->Minutiae.Count;
    if (n > KFR_MAX_FINGER_MINUTIA_COUNT || n != pSubRecord->MinutiaeNeighbors.Count) return KSetError(KE_Argument);
    // The packed word takes 4 bytes and each bool adds 0 or 1. Any excess of minutiaSize over this
    // is written as zeros behind each minutia.
    KInt32 known = 4 + qualities + curvatures + gValues;
    // The ridge counts size goes into a 16-bit field, hence the upper limit.
    if (minutiaSize < known || ridgeCountsSize > 0xFFFF || ridgeCountsSize < 0) return KSetError(KE_Argument);
    bool main = SubRecordIndex(pSubRecord) == KFR_SUB_RECORD;
    if (!out.WriteU8(pSubRecord->Quality) || !out.WriteU8(static_cast<KUInt8>(n))) return WriteFailed();
    if (main && !out.WriteU8(minutiaSize)) return WriteFailed();
    const KFMinutia *minutiae = MinutiaeOf(pSubRecord);
    for (KInt32 i = 0; i < n; ++i) {
        const KFMinutia &m = minutiae[i];
        // Minutiae are checked while writing, so a refusal here leaves the earlier part of the
        // block in the output. Values above 11 bits would spill into neighbouring fields of the
        // packed word.
        if (!MinutiaPositionFits(pRecord, m) || !MinutiaValuesFit(m) || m.X > kMaxV2Coordinate ||
            m.Y > kMaxV2Coordinate)
            return KSetError(KE_Argument);
        // Type 3 is stored as 0, because ParseV2 rejects a block that contains type 3.
        KUInt32 packedType = m.Type == 3 ? 0u : static_cast<KUInt32>(m.Type);
        // Angle takes bits 0 to 7, type 8 and 9, Y 10 to 20 and X 21 to 31. Angle 64, type 1, Y
        // 100 and X 200 give 64 + 256 + 102400 + 419430400 = 419533120.
        KUInt32 packed = static_cast<KUInt32>(m.Angle) | packedType << 8 | static_cast<KUInt32>(m.Y) << 10 |
                         static_cast<KUInt32>(m.X) << 21;
        if (!out.WriteU32LE(packed)) return WriteFailed();
        // The order quality, curvature, G, padding is fixed: ParseV2 finds each optional byte only
        // by what precedes it.
        if ((qualities && !out.WriteU8(m.Quality)) || (curvatures && !out.WriteU8(m.Curvature)) ||
            (gValues && !out.WriteU8(m.G)) || !WriteZeros(out, minutiaSize - known))
            return WriteFailed();
    }
    if (main && !out.WriteU8(static_cast<KUInt8>(type))) return WriteFailed();
    if (!out.WriteU16LE(static_cast<KUInt16>(ridgeCountsSize))) return WriteFailed();
    return KFSubRecordWriteRidgeCounts(pSubRecord, out, type, ridgeCountsSize);
}

// Writes a block that states its own size, so that a reader can step over it whole. Unlike V2,
// each block is complete in itself and palms use the wide ridge-count form.
KResult KFSubRecordSaveV3(const KFSubRecord *pSubRecord, KByteWriter &out, bool qualities, bool curvatures,
                          bool gValues, KInt32 type, KFBlockSize size) {
    const KFRecord *pRecord = RecordOf(pSubRecord);
    KInt32 n = pSubRecord->Minutiae.Count;
    bool palm = IsPalm(pRecord);
    if (n > MaxMinutiaCount(pRecord) || n != pSubRecord->MinutiaeNeighbors.Count) return KSetError(KE_Argument);
    // Both sizes end up in 32-bit fields.
    if (size.Size > 0xFFFFFFFFll || size.RidgeCountsSize < 0 || size.RidgeCountsSize > 0xFFFFFFFFll)
        return KSetError(KE_Argument);
    const KFNeighborEntry *entries = EntriesOf(pSubRecord);
    KInt64 needed = palm ? KFSubRecordGetWideRidgeCountsSize(n, type, entries)
                         : KFSubRecordGetRidgeCountsSize(n, type, entries, false);
    if (needed > size.RidgeCountsSize) return KSetError(KE_Argument);
    size_t start = out.Position();
    if (!out.WriteU32LE(static_cast<KUInt32>(size.Size)) || !out.WriteU8(static_cast<KUInt8>(kV3HeaderSize)) ||
        !out.WriteU8(pSubRecord->Quality) || !out.WriteU16LE(static_cast<KUInt16>(n)) ||
        !out.WriteU32LE(static_cast<KUInt32>(size.RidgeCountsSize)))
        return WriteFailed();
    const KFMinutia *minutiae = MinutiaeOf(pSubRecord);
    for (KInt32 i = 0; i < n; ++i) {
        const KFMinutia &m = minutiae[i];
        if (!MinutiaPositionFits(pRecord, m) || !MinutiaValuesFit(m)) return KSetError(KE_Argument);
        // The type sits in the top 2 bits above a 14-bit X: X 500 with type 2 gives 500 + 32768 =
        // 33268. Values that aren't saved get 0 for quality and 255 for curvature and G, the only
        // ones ParseV3 accepts when the record doesn't declare them.
        if (!out.WriteU16LE(static_cast<KUInt16>(m.X | static_cast<KUInt32>(m.Type) << 14)) || !out.WriteU16LE(m.Y) ||
            !out.WriteU8(m.Angle) || !out.WriteU8(qualities ? m.Quality : 0) ||
            !out.WriteU8(curvatures ? m.Curvature : 255) || !out.WriteU8(gValues ? m.G : 255))
            return WriteFailed();
    }
    size_t ridgeStart = out.Position();
    if (!(palm ? WriteWide(entries, n, type, out) : WriteByteWide(entries, n, type, out))) return WriteFailed();
    if (!WriteZeros(out, size.RidgeCountsSize - static_cast<KInt64>(out.Position() - ridgeStart)))
        return WriteFailed();
    // Catches a size.Size that disagrees with the header, minutiae and ridge counts just written.
    // By then the bytes are already in the output.
    if (static_cast<KInt64>(out.Position() - start) != size.Size) return WriteFailed();
    return 0;
}

// Only notes where the parts of the block lie; ParseV2 decodes them later. The noted pointers
// refer to bytes borrowed from the reader, which therefore must outlive the decoding.
KResult KFSubRecordReadV2(KFSubRecord *pSubRecord, KByteReader &in, size_t totalSize, size_t &usedBytes) {
    KFRecord *pRecord = RecordOf(pSubRecord);
    KFDecodingContext &context = pRecord->Decoding;
    bool main = SubRecordIndex(pSubRecord) == KFR_SUB_RECORD;
    // The minutia size starts from the context, where the main sub-record left it. The main one
    // must therefore be read before the others.
    KUInt8 quality = kUnknownRidgeCount, count = 0, minutiaSize = context.MinutiaSizeV2;
    // Blocks below minor version 2 have no quality byte, so the default above stays in place.
    if (context.MinorVersion >= 2 && !in.ReadU8(quality)) return KSetError(KE_EndOfStream);
    if (!in.ReadU8(count)) return KSetError(KE_EndOfStream);
    if (main) {
        if (!in.ReadU8(minutiaSize)) return KSetError(KE_EndOfStream);
        if (minutiaSize < context.MinMinutiaSizeV2)
            return KSetError(KE_Format, L"KFRecord stored minutia size is less than expected");
        context.MinutiaSizeV2 = minutiaSize;
    }
    // Also covers the other sub-records, which skip the check above, and guarantees room for the
    // 4-byte packed word.
    if (minutiaSize < context.MinMinutiaSizeV2 || minutiaSize < 4)
        return KSetError(KE_Format, L"KFRecord stored minutia size is less than expected");
    // At most 255 * 255 = 65025, so the product can't overflow.
    const size_t minutiaeBytes = static_cast<size_t>(count) * minutiaSize;
    const KByte *minutiae = nullptr;
    if (SpaceLeft(totalSize, usedBytes) < minutiaeBytes || !in.Borrow(minutiaeBytes, minutiae))
        return KSetError(KE_Format, L"Invalid stored KFRecord size: no space for minutiae");
    if (main) {
        KUInt8 type = 0;
        if (!in.ReadU8(type)) return KSetError(KE_EndOfStream);
        // The raw type is kept even when it is unknown, because ParseRidgeCounts needs it to tell
        // "skip these bytes" from None, which allows no bytes.
        context.StoredRidgeCountsType = type;
        // A type this system does not know reads as None, as its ridge counts do.
        pRecord->RidgeCountsType = context.IgnoreRidgeCounts || !IsRidgeCountsType(type) ? KInt32{kfrctNone} : KInt32{type};
    }
    KUInt16 ridgeCountsSize = 0;
    const KByte *ridgeCounts = nullptr;
    if (!in.ReadU16LE(ridgeCountsSize)) return KSetError(KE_EndOfStream);
    if (SpaceLeft(totalSize, usedBytes + minutiaeBytes) < ridgeCountsSize || !in.Borrow(ridgeCountsSize, ridgeCounts))
        return KSetError(KE_Format, L"Invalid stored KFRecord size: no space for ridge counts");
    // The sub-record is changed only after all space checks have passed, so a failed read leaves
    // its earlier notes alone.
    pSubRecord->Decoded = KFalse;
    pSubRecord->StoredQuality = quality;
    pSubRecord->StoredMinutiaCount = count;
    pSubRecord->StoredRidgeCountsSize = ridgeCountsSize;
    pSubRecord->StoredMinutiae = minutiae;
    pSubRecord->StoredRidgeCounts = ridgeCounts;
    pSubRecord->StoredMinutiaSize = minutiaSize;
    // Adds only the minutiae and ridge counts; the small fixed fields read here aren't included.
    // ReadV3 adds its whole block instead.
    usedBytes += minutiaeBytes + ridgeCountsSize;
    return 0;
}

// Checks the block and moves the reader past it. With skip set the same checks apply, but nothing
// is noted in the sub-record.
KResult KFSubRecordReadV3(KFSubRecord *pSubRecord, KByteReader &in, size_t totalSize, size_t &usedBytes, bool skip) {
    const KFRecord *pRecord = RecordOf(pSubRecord);
    const size_t start = in.Position();
    if (SpaceLeft(totalSize, usedBytes) < kV3HeaderSize || !in.CanRead(kV3HeaderSize))
        return KSetError(KE_Format, L"Invalid stored KFRecord size: no space for KFSubRecord header");
    KUInt32 size = 0, ridgeCountsSize = 0;
    KUInt8 headerSize = 0, quality = 0;
    KUInt16 count = 0;
    // The results of these five reads can be ignored, as CanRead has just confirmed all 12 bytes.
    in.ReadU32LE(size);
    in.ReadU8(headerSize);
    in.ReadU8(quality);
    in.ReadU16LE(count);
    in.ReadU32LE(ridgeCountsSize);
    // A longer header is allowed: its extra bytes are passed over, since the minutiae are located
    // by headerSize and not by the constant.
    if (headerSize < kV3HeaderSize)
        return KSetError(KE_Format, L"KFSubRecord stored header size is less than minimal possible value");
    if (size < headerSize) return KSetError(KE_Format, L"KFSubRecord stored size is less than expected");
    const KByte *block = nullptr;
    // Goes back to the start, because the stored size includes the header. Success leaves the
    // cursor behind the whole block, failure just behind the 12 header bytes.
    if (SpaceLeft(totalSize, usedBytes) < size || !in.Seek(start) || !in.Borrow(size, block)) {
        in.Seek(start + kV3HeaderSize);
        return KSetError(KE_Format, L"Invalid stored KFRecord size: no space for KFSubRecord");
    }
    if (!IsPalm(pRecord) && count > KFR_MAX_FINGER_MINUTIA_COUNT)
        return KSetError(KE_Format, L"Finger KFSubRecord has more than KFR_MAX_FINGER_MINUTIA_COUNT minutiae");
    const KUInt64 minutiaeBytes = static_cast<KUInt64>(count) * kV3MinutiaSize;
    // Can't go below zero, as size was checked against headerSize. With size 64, header 12 and 5
    // minutiae, 52 bytes remain, 40 go to minutiae and 12 are left for ridge counts.
    const KUInt64 body = static_cast<KUInt64>(size) - headerSize;
    if (body < minutiaeBytes) return KSetError(KE_Format, L"Invalid stored KFSubRecord size: no space for minutiae");
    // Written as a subtraction after the check above, so it can't wrap. Bytes left over behind the
    // ridge counts are tolerated.
    if (body - minutiaeBytes < ridgeCountsSize)
        return KSetError(KE_Format, L"Invalid stored KFSubRecord size: no space for ridge counts");
    if (!skip) {
        KFSubRecord &sub = *pSubRecord;
        sub.Decoded = KFalse;
        sub.StoredQuality = quality;
        sub.StoredMinutiaCount = count;
        sub.StoredRidgeCountsSize = static_cast<KInt32>(ridgeCountsSize);
        sub.StoredMinutiae = block + headerSize;
        sub.StoredRidgeCounts = block + headerSize + minutiaeBytes;
        sub.StoredMinutiaSize = static_cast<KInt32>(kV3MinutiaSize);
    }
    usedBytes += size;
    return 0;
}

// Decodes what ReadV2 noted. On failure Decoded stays as it was and the list counts aren't raised,
// though the reserved storage may already hold some minutiae.
KResult KFSubRecordParseV2(KFSubRecord *pSubRecord) {
    const KFRecord *pRecord = RecordOf(pSubRecord);
    const KFDecodingContext &context = pRecord->Decoding;
    const KInt32 n = pSubRecord->StoredMinutiaCount;
    const KInt32 known = 4 + (context.StoredHasQualities ? 1 : 0) + (context.StoredHasCurvatures ? 1 : 0) +
                         (context.StoredHasG ? 1 : 0);
    const KInt32 stride = pSubRecord->StoredMinutiaSize;
    // The stride test keeps stride - known from going negative before it is cast to an unsigned
    // size for Skip.
    if (n < 0 || n > KFR_MAX_FINGER_MINUTIA_COUNT || stride < known || (n > 0 && !pSubRecord->StoredMinutiae))
        return Malformed();
    if (KResult result = PrepareLists(pSubRecord, n); result < 0) return result;
    KByteReader in(pSubRecord->StoredMinutiae, static_cast<size_t>(n) * static_cast<size_t>(stride));
    // Up to minor version 2 the inverted sub-records are stored with endings and bifurcations
    // exchanged; the loop below changes them back.
    const bool swapTypes = context.MinorVersion <= 2 && IsInvertedSubRecord(pSubRecord);
    KFMinutia *minutiae = MinutiaeOf(pSubRecord);
    for (KInt32 i = 0; i < n; ++i) {
        KUInt32 packed = 0;
        if (!in.ReadU32LE(packed)) return Malformed();
        KFMinutia m{};
        m.Angle = static_cast<KUInt8>(packed & 0xFF);
        m.Type = static_cast<KInt32>((packed >> 8) & 3);
        m.Y = static_cast<KUInt16>((packed >> 10) & 0x7FF);
        m.X = static_cast<KUInt16>(packed >> 21);
        if (!pRecord->UncheckedCoordinates && (m.X > context.MaxX || m.Y > context.MaxY)) return Malformed();
        if (m.Type == 3) return Malformed();
        // 3 - Type turns 1 into 2 and 2 into 1.
        if (swapTypes && (m.Type == kfmtEnd || m.Type == kfmtBifurcation)) m.Type = 3 - m.Type;
        // Neutral values for what the block doesn't store: 0 for quality, 255 for curvature and G.
        // Dropped values are reset to the same ones.
        m.Quality = 0;
        m.Curvature = 255;
        m.G = 255;
        // The byte has to be consumed even when qualities are dropped, or the following fields
        // would shift. An out-of-range quality is rejected in that case too.
        if (context.StoredHasQualities) {
            if (!in.ReadU8(m.Quality) || m.Quality > 100) return Malformed();
            if (context.DropQualities) m.Quality = 0;
        }
        if (context.StoredHasCurvatures) {
            if (!in.ReadU8(m.Curvature)) return Malformed();
            if (context.DropCurvatures) m.Curvature = 255;
        }
        if (context.StoredHasG) {
            if (!in.ReadU8(m.G)) return Malformed();
            if (context.DropG) m.G = 255;
        }
        // Steps over bytes beyond the known fields, so blocks with larger minutiae can still be
        // decoded.
        if (!in.Skip(static_cast<size_t>(stride - known))) return Malformed();
        minutiae[i] = m;
    }
    // V2 ridge counts are byte-wide and not rounded to 4, so their size must match without
    // padding.
    return FinishDecoding(pSubRecord, n, false, false);
}

// Decodes what ReadV3 noted. All minutiae have a fixed 8-byte layout, so unlike in V2 no byte is
// missing when a value isn't stored.
KResult KFSubRecordParseV3(KFSubRecord *pSubRecord) {
    const KFRecord *pRecord = RecordOf(pSubRecord);
    const KFDecodingContext &context = pRecord->Decoding;
    const bool palm = IsPalm(pRecord);
    const KInt32 n = pSubRecord->StoredMinutiaCount;
    if (n < 0 || n > MaxMinutiaCount(pRecord) || (n > 0 && !pSubRecord->StoredMinutiae)) return Malformed();
    if (KResult result = PrepareLists(pSubRecord, n); result < 0) return result;
    KByteReader in(pSubRecord->StoredMinutiae, static_cast<size_t>(n) * kV3MinutiaSize);
    KFMinutia *minutiae = MinutiaeOf(pSubRecord);
    for (KInt32 i = 0; i < n; ++i) {
        KUInt16 xWord = 0, yWord = 0;
        KFMinutia m{};
        if (!in.ReadU16LE(xWord) || !in.ReadU16LE(yWord) || !in.ReadU8(m.Angle) || !in.ReadU8(m.Quality) ||
            !in.ReadU8(m.Curvature) || !in.ReadU8(m.G))
            return Malformed();
        m.X = static_cast<KUInt16>(xWord & 0x3FFF);
        // All four values of the 2-bit type pass here, including 3, which ParseV2 refuses.
        m.Type = xWord >> 14;
        m.Y = static_cast<KUInt16>(yWord & 0x3FFF);
        // The top 2 bits above the 14-bit Y carry nothing and must be zero.
        if (yWord >> 14) return Malformed();
        if (!pRecord->UncheckedCoordinates && (m.X > context.MaxX || m.Y > context.MaxY)) return Malformed();
        if (!palm && (m.X > KFR_MAX_FINGER_COORDINATE || m.Y > KFR_MAX_FINGER_COORDINATE)) return Malformed();
        // A value the record doesn't declare must hold its neutral value, as SaveV3 writes it.
        // This runs before the drops below, which would hide a mismatch.
        if ((m.Quality != 0 && !context.StoredHasQualities) || m.Quality > 100 ||
            (m.Curvature != 255 && !context.StoredHasCurvatures) || (m.G != 255 && !context.StoredHasG))
            return Malformed();
        if (context.DropQualities) m.Quality = 0;
        if (context.DropCurvatures) m.Curvature = 255;
        if (context.DropG) m.G = 255;
        minutiae[i] = m;
    }
    return FinishDecoding(pSubRecord, n, true, palm);
}

// Replaces the neighbours of a sub-record whose minutiae are already in its lists, using ridge
// counts from a separate reader.
KResult KFSubRecordReadRidgeCounts(KFSubRecord *pSubRecord, KByteReader &in, KInt32 type, bool align, bool wide) {
    KInt32 n = pSubRecord->Minutiae.Count;
    if (n != pSubRecord->MinutiaeNeighbors.Count) return Malformed();
    KFNeighborEntry *entries = EntriesOf(pSubRecord);
    for (KInt32 i = 0; i < n; ++i) MakeEmptyEntry(entries[i]);
    KByteReader counts(nullptr, 0);
    const KByte *bytes = nullptr;
    // Takes everything left in the reader, so it must end where the ridge counts end; further
    // bytes would make the size check fail.
    size_t size = in.Remaining();
    if (!in.Borrow(size, bytes)) return Malformed();
    counts = KByteReader(bytes, size);
    KInt32 followed = ParseRidgeCounts(counts, type, align, wide, n, entries);
    // Parsing may stop halfway, so the entries are emptied again instead of keeping a mix.
    // NeighborType and NeighborsComplete aren't touched on this path.
    if (followed < 0) {
        for (KInt32 i = 0; i < n; ++i) MakeEmptyEntry(entries[i]);
        return Malformed();
    }
    pSubRecord->NeighborsComplete = KTrue;
    FinishRidgeCounts(pSubRecord, followed);
    return 0;
}

}  // namespace Vantor::Internal

// Matching details of the finger and palm record and template matchers, and
// their stored forms.
#include "KFMatchingDetails.h"

#include <cstring>

#include "KDetailsStorage.hpp"
#include "KError.h"
#include "KMemory.h"
#include "internal/KCheck.hpp"

using namespace Vantor::Internal;

namespace {

// Version written for a single record. ReadDetails still accepts 1 to 3: version 1 entries hold no
// centre, rotation or translation, version 2 adds them, and version 3 adds the palm byte after the
// version. A layout change needs a new number here and a matching branch in the readers.
constexpr KByte kRecordVersion = 3;
// Version 2 of the template form adds the palm byte, and version 1 is read as finger. Records
// nested in a template carry their own version byte, so the two numbers move independently.
constexpr KByte kTemplateVersion = 2;
// The template count is stored in one byte, so 255 is the largest value that fits.
constexpr KInt32 kMaxTemplateCount = 255;
// Length that KFMatchingDetailsFreePairs assumes for the caller's array, which carries no count of
// its own.
constexpr KInt32 kSelfMatchEntries = 36;

// Center is the largest coordinate, Translation the largest shift in either direction, and Count
// the largest number of pairs. A minutia index must stay below Count.
struct Limits {
    KInt32 Center, Translation, Count;
};
// Translation is twice Center, and even the palm value, 2 * 16383 = 32766, still fits a signed
// 16-bit field. The finger count of 255 keeps indexes at 0 to 254, one byte each, while palm
// indexes need 16 bits.
Limits LimitsOf(bool palm) { return palm ? Limits{16383, 32766, 65535} : Limits{2047, 4094, 255}; }

KResult Null() { return KSetError(KE_ArgumentNull); }
// Used when a structure in memory holds values that cannot be stored or copied. Malformed is its
// counterpart for stored bytes that break the limits.
KResult OutOfRange() { return KSetError(KE_Argument); }
KResult Malformed() { return KSetError(KE_Format); }

// A count of 0 or -1 succeeds with a null array, so a null MatedMinutiae is a normal state for an
// entry without pairs. The caller owns the returned block.
KResult AllocatePairs(KInt32 count, KFMatedMinutiae **ppPairs) {
    *ppPairs = nullptr;
    if (count <= 0) return 0;
    void *block = nullptr;
    if (KResult result = KCAlloc(static_cast<KSizeType>(count) * sizeof(KFMatedMinutiae), &block); result < 0)
        return result;
    *ppPairs = static_cast<KFMatedMinutiae *>(block);
    return 0;
}

// MatedMinutiae is left alone so that the array can be filled again. The entry does not record the
// size of that array: once the count is back at -1, only the code that chose the capacity knows
// it. The value -1 means not set and is distinct from a real result of 0.
void ResetEntry(KFMatchingDetailsEntry &entry) {
    entry.CenterX = entry.CenterY = 0;
    entry.Rotation = 0;
    entry.TranslationX = entry.TranslationY = 0;
    entry.MatedMinutiaCount = -1;
    entry.Score = -1;
    entry.ConsistentPairCount = -1;
}

// The record score goes back to 0 rather than -1, because the stored form accepts -1 for entry
// scores but refuses a negative record score.
void ResetDetails(KFMatchingDetails *pDetails) {
    pDetails->Score = 0;
    for (KFMatchingDetailsEntry &entry : pDetails->Entries) ResetEntry(entry);
}

// A zeroed record with its arrays; counts checked by the caller.
KResult NewDetails(bool palm, const KInt32 (&counts)[KF_MATCHING_DETAILS_ENTRY_COUNT], KFMatchingDetails **ppDetails) {
    // The guard owns the half-built record until Release, so a failed array allocation frees the
    // record and the arrays made so far. This relies on the block being zeroed: entries not
    // reached yet hold null pointers.
    DetailsGuard<KFMatchingDetails, KFMatchingDetailsFree> details;
    void *block = nullptr;
    if (KResult result = KCAlloc(sizeof(KFMatchingDetails), &block); result < 0) return result;
    *details.Out() = static_cast<KFMatchingDetails *>(block);
    details.Get()->IsPalm = palm ? 1 : 0;
    for (int k = 0; k < KF_MATCHING_DETAILS_ENTRY_COUNT; ++k)
        if (KResult result = AllocatePairs(counts[k], &details.Get()->Entries[k].MatedMinutiae); result < 0)
            return result;
    // Runs after the arrays are attached, since it keeps the pointers and sets the pair counts to
    // -1. The requested counts therefore act as capacities and not as numbers of valid pairs.
    ResetDetails(details.Get());
    *ppDetails = details.Release();
    return 0;
}

// Each value is checked before it is cast to its narrower stored type, so nothing is cut off
// silently. A refusal part way leaves the earlier fields already written. A finger entry with n
// pairs takes 9 + 2 + 2n + 8 bytes, so 25 for three pairs; a palm entry takes 9 + 4 + 4n + 8, so
// 33.
KResult WriteEntry(HKBinaryWriter w, const KFMatchingDetailsEntry &e, bool palm) {
    const Limits limits = LimitsOf(palm);
    auto inside = [](KInt32 value, KInt32 low, KInt32 high) { return value >= low && value <= high; };
    if (!inside(e.CenterX, 0, limits.Center)) return OutOfRange();
    if (KResult r = KBinaryWriterWriteUInt16(w, static_cast<KUInt16>(e.CenterX)); r < 0) return r;
    if (!inside(e.CenterY, 0, limits.Center)) return OutOfRange();
    if (KResult r = KBinaryWriterWriteUInt16(w, static_cast<KUInt16>(e.CenterY)); r < 0) return r;
    if (KResult r = KBinaryWriterWriteByte(w, e.Rotation); r < 0) return r;
    if (!inside(e.TranslationX, -limits.Translation, limits.Translation)) return OutOfRange();
    if (KResult r = KBinaryWriterWriteInt16(w, static_cast<KInt16>(e.TranslationX)); r < 0) return r;
    if (!inside(e.TranslationY, -limits.Translation, limits.Translation)) return OutOfRange();
    if (KResult r = KBinaryWriterWriteInt16(w, static_cast<KInt16>(e.TranslationY)); r < 0) return r;
    // Both -1 and 0 are stored as they are and need no array; a positive count without an array is
    // refused before the loop below would read it.
    if (!inside(e.MatedMinutiaCount, -1, limits.Count) || (e.MatedMinutiaCount > 0 && !e.MatedMinutiae))
        return OutOfRange();
    // The palm count may reach 65535, beyond a signed 16-bit field that must also hold -1, so it
    // takes 32 bits. ReadEntry has to choose the same widths.
    if (KResult r = palm ? KBinaryWriterWriteInt32(w, e.MatedMinutiaCount)
                         : KBinaryWriterWriteInt16(w, static_cast<KInt16>(e.MatedMinutiaCount));
        r < 0)
        return r;
    // The probe index goes first and the gallery index second, the order in which ReadEntry
    // rebuilds the pair. A count of -1 skips the loop.
    for (KInt32 i = 0; i < e.MatedMinutiaCount; ++i)
        for (KInt32 index : {e.MatedMinutiae[i].ProbeIndex, e.MatedMinutiae[i].GalleryIndex}) {
            if (!inside(index, 0, limits.Count - 1)) return OutOfRange();
            if (KResult r = palm ? KBinaryWriterWriteUInt16(w, static_cast<KUInt16>(index))
                                 : KBinaryWriterWriteByte(w, static_cast<KByte>(index));
                r < 0)
                return r;
        }
    if (e.Score < -1) return OutOfRange();
    if (KResult r = KBinaryWriterWriteInt32(w, e.Score); r < 0) return r;
    if (e.ConsistentPairCount < -1) return OutOfRange();
    return KBinaryWriterWriteInt32(w, e.ConsistentPairCount);
}

// Expects an entry that has been reset and has no array yet. On failure the entry may be partly
// filled, and the guard in ReadDetails frees whatever it already holds.
KResult ReadEntry(HKBinaryReader r, KFMatchingDetailsEntry &e, bool palm, KByte version) {
    const Limits limits = LimitsOf(palm);
    // Version 1 entries start at the pair count, so their centre, rotation and translation keep
    // the zeros from the reset.
    if (version >= 2) {
        KUInt16 x = 0, y = 0;
        KInt16 tx = 0, ty = 0;
        if (KResult result = KBinaryReaderReadUInt16(r, &x); result < 0) return result;
        if (KResult result = KBinaryReaderReadUInt16(r, &y); result < 0) return result;
        if (KResult result = KBinaryReaderReadByte(r, &e.Rotation); result < 0) return result;
        if (KResult result = KBinaryReaderReadInt16(r, &tx); result < 0) return result;
        if (KResult result = KBinaryReaderReadInt16(r, &ty); result < 0) return result;
        // The centre is read unsigned and needs only an upper bound. A signed 16-bit field can
        // hold more than the limits allow: a finger translation of -4094 passes and -4095 is
        // refused, as is 32767 for a palm.
        if (x > limits.Center || y > limits.Center || tx < -limits.Translation || tx > limits.Translation ||
            ty < -limits.Translation || ty > limits.Translation)
            return Malformed();
        e.CenterX = x, e.CenterY = y, e.TranslationX = tx, e.TranslationY = ty;
    }
    KInt32 count = 0;
    if (palm) {
        if (KResult result = KBinaryReaderReadInt32(r, &count); result < 0) return result;
    } else {
        KInt16 stored = 0;
        if (KResult result = KBinaryReaderReadInt16(r, &stored); result < 0) return result;
        count = stored;
    }
    // Has to come before the allocation, because the count sizes the array; a palm count is a full
    // 32-bit value until this check bounds it at 65535.
    if (count < -1 || count > limits.Count) return Malformed();
    if (count >= 0) {
        // The array goes straight into the entry, so if a later read fails it is released together
        // with the record. The free function looks at the pointer and not at the count, which is
        // set only after the pairs are complete.
        if (KResult result = AllocatePairs(count, &e.MatedMinutiae); result < 0) return result;
        for (KInt32 i = 0; i < count; ++i) {
            KInt32 indexes[2] = {};
            for (KInt32 &index : indexes) {
                if (palm) {
                    KUInt16 value = 0;
                    if (KResult result = KBinaryReaderReadUInt16(r, &value); result < 0) return result;
                    index = value;
                } else {
                    KByte value = 0;
                    if (KResult result = KBinaryReaderReadByte(r, &value); result < 0) return result;
                    index = value;
                }
                // The top value of the stored type is not a valid index: 255 fits the finger byte
                // but is refused, since 255 pairs allow indexes 0 to 254.
                if (index >= limits.Count) return Malformed();
            }
            e.MatedMinutiae[i] = KFMatedMinutiae{indexes[0], indexes[1]};
        }
    }
    e.MatedMinutiaCount = count;
    KInt32 score = 0, pairs = 0;
    if (KResult result = KBinaryReaderReadInt32(r, &score); result < 0) return result;
    if (KResult result = KBinaryReaderReadInt32(r, &pairs); result < 0) return result;
    if (score < -1 || pairs < -1) return Malformed();
    e.Score = score;
    e.ConsistentPairCount = pairs;
    return 0;
}

// Reads one stored KFMatchingDetails through an existing reader.
KResult ReadDetails(HKBinaryReader r, KFMatchingDetails **ppDetails) {
    DetailsGuard<KFMatchingDetails, KFMatchingDetailsFree> details;
    // The pair counts are not known until each entry is read, so the record starts without arrays
    // and ReadEntry allocates them at the exact size. The finger type passed below is provisional
    // and is replaced once the palm byte is known.
    const KInt32 none[KF_MATCHING_DETAILS_ENTRY_COUNT] = {-1, -1, -1, -1, -1, -1};
    if (KResult result = NewDetails(false, none, details.Out()); result < 0) return result;
    KByte version = 0, palm = 0;
    if (KResult result = KBinaryReaderReadByte(r, &version); result < 0) return result;
    if (version == 0 || version > kRecordVersion) return Malformed();
    // Versions 1 and 2 have no palm byte. The value then stays 0, and the entries are read with
    // finger widths and limits.
    if (version == 3) {
        if (KResult result = KBinaryReaderReadByte(r, &palm); result < 0) return result;
        if (palm > 1) return Malformed();
    }
    details.Get()->IsPalm = palm;
    KInt32 score = 0;
    if (KResult result = KBinaryReaderReadInt32(r, &score); result < 0) return result;
    if (score < 0) return Malformed();
    details.Get()->Score = score;
    for (KFMatchingDetailsEntry &entry : details.Get()->Entries)
        if (KResult result = ReadEntry(r, entry, palm != 0, version); result < 0) return result;
    *ppDetails = details.Release();
    return 0;
}

// Writes through an existing writer so that a template can embed records in its own stream. The
// field order must mirror ReadDetails. A finger record whose six entries have no pairs takes 1 + 1
// + 4 + 6 * 19 = 120 bytes.
KResult WriteDetails(HKBinaryWriter w, const KFMatchingDetails *pDetails) {
    if (KResult result = KBinaryWriterWriteByte(w, kRecordVersion); result < 0) return result;
    if (KResult result = KBinaryWriterWriteByte(w, pDetails->IsPalm ? 1 : 0); result < 0) return result;
    if (pDetails->Score < 0) return OutOfRange();
    if (KResult result = KBinaryWriterWriteInt32(w, pDetails->Score); result < 0) return result;
    for (const KFMatchingDetailsEntry &entry : pDetails->Entries)
        if (KResult result = WriteEntry(w, entry, pDetails->IsPalm != 0); result < 0) return result;
    return 0;
}

}  // namespace

extern "C" {

// The six counts set how many pairs each entry has room for; in the new record every
// MatedMinutiaCount is still -1. A count of -1 or 0 leaves that entry without an array. The caller
// releases the record with KFMatchingDetailsFree.
KResult KFMatchingDetailsCreate(KBool isPalm, KInt32 count0, KInt32 count1, KInt32 count2, KInt32 count3,
                                KInt32 count4, KInt32 count5, KFMatchingDetails **ppDetails) {
    KErrorClear();
    if (!ppDetails) return Null();
    *ppDetails = nullptr;
    const KInt32 counts[KF_MATCHING_DETAILS_ENTRY_COUNT] = {count0, count1, count2, count3, count4, count5};
    // The limit follows the record type, so a count of 256 is refused for a finger and accepted
    // for a palm.
    const KInt32 limit = LimitsOf(isPalm != KFalse).Count;
    for (KInt32 count : counts)
        if (count < -1 || count > limit) return KSetError(KE_ArgumentOutOfRange);
    return NewDetails(isPalm != KFalse, counts, ppDetails);
}

// Keeps IsPalm and the pair arrays, so one record can serve several matches without new
// allocations.
KResult KFMatchingDetailsReset(KFMatchingDetails *pDetails) {
    KErrorClear();
    if (!pDetails) return Null();
    ResetDetails(pDetails);
    return 0;
}

void KFMatchingDetailsFree(KFMatchingDetails *pDetails) {
    if (!pDetails) return;
    // Arrays are freed whatever the counts say, since a reset entry still owns its array at a
    // count of -1. They go before the record that holds their pointers.
    for (KFMatchingDetailsEntry &entry : pDetails->Entries) KFree(entry.MatedMinutiae);
    KFree(pDetails);
}

// Frees the pair arrays but not the entry array itself, which stays with the caller and must have
// at least 36 elements. Pointers are set to null so that a second call does not free the same
// blocks again; counts and scores are left as they were.
void KFMatchingDetailsFreePairs(KFMatchingDetailsEntry *arEntries) {
    if (!arEntries) return;
    for (KInt32 i = 0; i < kSelfMatchEntries; ++i) {
        KFree(arEntries[i].MatedMinutiae);
        arEntries[i].MatedMinutiae = nullptr;
    }
}

// Copies into the arrays the destination already owns and allocates nothing. Each destination
// array must have room for the source's pair count; the check below can only see whether an array
// exists, as capacities are not recorded.
KResult KFMatchingDetailsCopy(KFMatchingDetails *pDst, const KFMatchingDetails *pSrc) {
    KErrorClear();
    if (!pDst || !pSrc) return Null();
    // All entries are checked before the first write, so a refused copy leaves the destination
    // unchanged.
    for (int k = 0; k < KF_MATCHING_DETAILS_ENTRY_COUNT; ++k)
        if (pSrc->Entries[k].MatedMinutiaCount > 0 && !pDst->Entries[k].MatedMinutiae) return KSetError(KE_Argument);
    pDst->IsPalm = pSrc->IsPalm;
    pDst->Score = pSrc->Score;
    for (int k = 0; k < KF_MATCHING_DETAILS_ENTRY_COUNT; ++k) {
        KFMatchingDetailsEntry &d = pDst->Entries[k];
        const KFMatchingDetailsEntry &s = pSrc->Entries[k];
        // The structure assignment also overwrites the pointer. Without saving and restoring it,
        // both records would own the source array and the destination's own array would be lost.
        KFMatedMinutiae *pairs = d.MatedMinutiae;
        d = s;
        d.MatedMinutiae = pairs;
        if (s.MatedMinutiaCount > 0)
            std::memcpy(pairs, s.MatedMinutiae, static_cast<size_t>(s.MatedMinutiaCount) * sizeof(KFMatedMinutiae));
    }
    return 0;
}

// Unlike KFMatchingDetailsCopy, this allocates a new array of exactly the source's pair count,
// which the caller then owns. An array already held by pDst is not freed here, so the caller has
// to release it beforehand. Allocation comes first, so a failure leaves pDst untouched.
KResult KFMatchingDetailsEntryCopy(KFMatchingDetailsEntry *pDst, const KFMatchingDetailsEntry *pSrc) {
    KErrorClear();
    if (!pDst || !pSrc) return Null();
    KFMatedMinutiae *pairs = nullptr;
    if (KResult result = AllocatePairs(pSrc->MatedMinutiaCount, &pairs); result < 0) return result;
    *pDst = *pSrc;
    pDst->MatedMinutiae = pairs;
    if (pSrc->MatedMinutiaCount > 0)
        std::memcpy(pairs, pSrc->MatedMinutiae, static_cast<size_t>(pSrc->MatedMinutiaCount) * sizeof(KFMatedMinutiae));
    return 0;
}

KResult KFMatchingDetailsWrite(const KFMatchingDetails *pDetails, HKStream hStream) {
    KErrorClear();
    if (!pDetails || !hStream) return Null();
    ObjectGuard writer;
    if (KResult result = CreateWriter(hStream, writer); result < 0) return result;
    return WriteDetails(writer.Get(), pDetails);
}

// The output pointer is assigned only on success. On failure it keeps its earlier value, unlike
// KFMatchingDetailsCreate, which sets it to null first.
KResult KFMatchingDetailsRead(HKStream hStream, KFMatchingDetails **ppDetails) {
    KErrorClear();
    if (!hStream || !ppDetails) return Null();
    ObjectGuard reader;
    if (KResult result = CreateReader(hStream, reader); result < 0) return result;
    return ReadDetails(reader.Get(), ppDetails);
}

KResult KFMatchingDetailsSaveToMemory(const KFMatchingDetails *pDetails, void **ppBuffer, KSizeType *pSize) {
    KErrorClear();
    if (!pDetails || !ppBuffer || !pSize) return Null();
    return WriteToMemory(pDetails, ppBuffer, pSize, KFMatchingDetailsWrite);
}

KResult KFMatchingDetailsCreateFromMemory(const void *pBuffer, KSizeType size, KFMatchingDetails **ppDetails) {
    KErrorClear();
    if (!pBuffer || !ppDetails) return Null();
    return ReadFromMemory(pBuffer, size, ppDetails, KFMatchingDetailsRead);
}

// Builds a template result with count entries and, if ppScratch is given, a separate record with
// room for the largest pair count in all six entries: 255 each for a finger, 65535 each for a
// palm. The two are owned separately, and KfsMatchingDetailsFree does not release the scratch
// record. A count of -1 or 0 gives no entries.
KResult KfsMatchingDetailsCreate(KBool isPalm, KInt32 count, KFMatchingDetails **ppScratch,
                                 KfsMatchingDetails **ppDetails) {
    KErrorClear();
    // Cleared before the first check that can fail, so the caller finds null here after an early
    // error.
    if (ppScratch) *ppScratch = nullptr;
    if (count < -1 || count > kMaxTemplateCount) return KSetError(KE_ArgumentOutOfRange);
    if (!ppDetails) return Null();
    *ppDetails = nullptr;
    DetailsGuard<KfsMatchingDetails, KfsMatchingDetailsFree> details;
    void *block = nullptr;
    if (KResult result = KCAlloc(sizeof(KfsMatchingDetails), &block); result < 0) return result;
    *details.Out() = static_cast<KfsMatchingDetails *>(block);
    details.Get()->IsPalm = isPalm ? 1 : 0;
    if (count > 0) {
        if (KResult result = KCAlloc(static_cast<KSizeType>(count) * sizeof(KfsMatchingDetailsEntry), &block);
            result < 0)
            return result;
        details.Get()->Entries = static_cast<KfsMatchingDetailsEntry *>(block);
        // Set only once the entry array exists, so the free function run by the guard does not
        // walk a missing array.
        details.Get()->Count = count;
    }
    // Needed although the block is zeroed: a MatchedIndex of 0 would name a real position, and
    // this sets it to -1.
    KfsMatchingDetailsReset(details.Get());
    if (ppScratch) {
        const KInt32 limit = LimitsOf(isPalm != KFalse).Count;
        const KInt32 full[KF_MATCHING_DETAILS_ENTRY_COUNT] = {limit, limit, limit, limit, limit, limit};
        // Comes last because the scratch record goes directly to the caller and is not covered by
        // the guard. No step after it can fail and leave it behind.
        if (KResult result = NewDetails(isPalm != KFalse, full, ppScratch); result < 0) return result;
    }
    *ppDetails = details.Release();
    return 0;
}

// Nested records are reset in place and not freed, so their arrays remain available. Scores return
// to 0 because the template form refuses negative ones.
KResult KfsMatchingDetailsReset(KfsMatchingDetails *pDetails) {
    KErrorClear();
    if (!pDetails) return Null();
    pDetails->Score = 0;
    for (KInt32 i = 0; i < pDetails->Count && pDetails->Entries; ++i) {
        KfsMatchingDetailsEntry &entry = pDetails->Entries[i];
        entry.Score = 0;
        entry.MatchedIndex = -1;
        if (entry.Details) ResetDetails(entry.Details);
    }
    return 0;
}

// Releases from the inside out: nested records with their pairs, then the entry array, then the
// template, as each level holds the pointers to the one below.
void KfsMatchingDetailsFree(KfsMatchingDetails *pDetails) {
    if (!pDetails) return;
    for (KInt32 i = 0; i < pDetails->Count && pDetails->Entries; ++i) KFMatchingDetailsFree(pDetails->Entries[i].Details);
    KFree(pDetails->Entries);
    KFree(pDetails);
}

KResult KfsMatchingDetailsWrite(const KfsMatchingDetails *pDetails, HKStream hStream) {
    KErrorClear();
    if (!pDetails || !hStream) return Null();
    ObjectGuard writer;
    if (KResult result = CreateWriter(hStream, writer); result < 0) return result;
    HKBinaryWriter w = writer.Get();
    if (KResult result = KBinaryWriterWriteByte(w, kTemplateVersion); result < 0) return result;
    if (KResult result = KBinaryWriterWriteByte(w, pDetails->IsPalm ? 1 : 0); result < 0) return result;
    if (pDetails->Score < 0) return OutOfRange();
    if (KResult result = KBinaryWriterWriteInt32(w, pDetails->Score); result < 0) return result;
    // Checked before the cast to a byte, where 256 would turn into 0.
    if (pDetails->Count < 0 || pDetails->Count > kMaxTemplateCount || (pDetails->Count > 0 && !pDetails->Entries))
        return OutOfRange();
    if (KResult result = KBinaryWriterWriteByte(w, static_cast<KByte>(pDetails->Count)); result < 0) return result;
    for (KInt32 i = 0; i < pDetails->Count; ++i) {
        const KfsMatchingDetailsEntry &entry = pDetails->Entries[i];
        if (entry.Score < 0) return OutOfRange();
        if (KResult result = KBinaryWriterWriteInt32(w, entry.Score); result < 0) return result;
        // The range -1 to 255 needs a signed 16-bit field, because a byte could not hold 255 and
        // the -1 for no match together.
        if (entry.MatchedIndex < -1 || entry.MatchedIndex > 255) return OutOfRange();
        if (KResult result = KBinaryWriterWriteInt16(w, static_cast<KInt16>(entry.MatchedIndex)); result < 0)
            return result;
        // This byte tells the reader whether a record follows. An entry without details ends here,
        // after 4 + 2 + 1 = 7 bytes.
        if (KResult result = KBinaryWriterWriteByte(w, entry.Details ? 1 : 0); result < 0) return result;
        if (!entry.Details) continue;
        // Nested records store their own palm byte, and the reader refuses one that differs from
        // the template, so a mismatch is stopped before it is stored.
        if ((entry.Details->IsPalm != 0) != (pDetails->IsPalm != 0)) return OutOfRange();
        if (KResult result = WriteDetails(w, entry.Details); result < 0) return result;
    }
    return 0;
}

KResult KfsMatchingDetailsRead(HKStream hStream, KfsMatchingDetails **ppDetails) {
    KErrorClear();
    if (!hStream || !ppDetails) return Null();
    ObjectGuard reader;
    if (KResult result = CreateReader(hStream, reader); result < 0) return result;
    HKBinaryReader r = reader.Get();
    KByte version = 0, palm = 0, count = 0;
    KInt32 score = 0;
    if (KResult result = KBinaryReaderReadByte(r, &version); result < 0) return result;
    if (version == 0 || version > kTemplateVersion) return Malformed();
    if (version == 2) {
        if (KResult result = KBinaryReaderReadByte(r, &palm); result < 0) return result;
        if (palm > 1) return Malformed();
    }
    if (KResult result = KBinaryReaderReadInt32(r, &score); result < 0) return result;
    if (score < 0) return Malformed();
    if (KResult result = KBinaryReaderReadByte(r, &count); result < 0) return result;
    DetailsGuard<KfsMatchingDetails, KfsMatchingDetailsFree> details;
    // The count comes from a single byte, so it is within the range this call accepts. No scratch
    // record is requested, and the entries start with null Details.
    if (KResult result = KfsMatchingDetailsCreate(palm ? KTrue : KFalse, count, nullptr, details.Out()); result < 0)
        return result;
    details.Get()->Score = score;
    for (KInt32 i = 0; i < details.Get()->Count; ++i) {
        KfsMatchingDetailsEntry &entry = details.Get()->Entries[i];
        KInt32 entryScore = 0;
        KInt16 index = 0;
        KByte present = 0;
        if (KResult result = KBinaryReaderReadInt32(r, &entryScore); result < 0) return result;
        if (entryScore < 0) return Malformed();
        if (KResult result = KBinaryReaderReadInt16(r, &index); result < 0) return result;
        if (index < -1 || index > 255) return Malformed();
        if (KResult result = KBinaryReaderReadByte(r, &present); result < 0) return result;
        if (present > 1) return Malformed();
        entry.Score = entryScore;
        entry.MatchedIndex = index;
        if (!present) continue;
        // The record is attached to an entry the guard already covers, so a later failure frees it
        // with the template.
        if (KResult result = ReadDetails(r, &entry.Details); result < 0) return result;
        // A nested record of version 1 or 2 counts as finger and is therefore refused inside a
        // palm template.
        if ((entry.Details->IsPalm != 0) != (palm != 0)) return Malformed();
    }
    *ppDetails = details.Release();
    return 0;
}

// Passes the stream writer on as a callback, so the memory form and the stream form share one
// layout and one set of checks.
KResult KfsMatchingDetailsSaveToMemory(const KfsMatchingDetails *pDetails, void **ppBuffer, KSizeType *pSize) {
    KErrorClear();
    if (!pDetails || !ppBuffer || !pSize) return Null();
    return WriteToMemory(pDetails, ppBuffer, pSize, KfsMatchingDetailsWrite);
}

KResult KfsMatchingDetailsCreateFromMemory(const void *pBuffer, KSizeType size, KfsMatchingDetails **ppDetails) {
    KErrorClear();
    if (!pBuffer || !ppDetails) return Null();
    return ReadFromMemory(pBuffer, size, ppDetails, KfsMatchingDetailsRead);
}

}  // extern "C"

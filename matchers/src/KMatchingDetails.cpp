// Matching-details records of the iris record matcher and of the iris and
// face template matchers, and their stored forms.
#include "KMatchingDetails.h"

#include "KDetailsStorage.hpp"

#include "KBinaryReader.h"
#include "KBinaryWriter.h"
#include "KError.h"
#include "KMemory.h"
#include "KMemoryStream.h"
#include "internal/KCheck.hpp"

using namespace Vantor::Internal;

namespace {

// Builds, resets, frees and stores three kinds of score record: a bare score, a score with entries
// that can each own a nested bare-score record, and a score and index with flat entries. Each
// stored form starts with a version byte, and the same range helpers guard both directions: a bad
// value gives KE_Argument when writing and KE_Format when reading. The memory forms check their
// arguments and then run the stream functions. Records with entries are built under a guard over
// zeroed blocks, so a failure halfway can free whatever has been filled so far.
constexpr KByte kVersion = 1;
constexpr KInt32 kMaxCount = 255;
constexpr KInt32 kMinIndex = -1;
constexpr KInt32 kMaxIndex = 255;

// Both ends are included: -1, which the resets set, and 255 pass, while -2 and 256 do not. These
// 257 values do not fit a byte, so indexes are stored in 16 bits.
bool IsIndexInRange(KInt32 index) { return index >= kMinIndex && index <= kMaxIndex; }
bool IsUnitScore(KDouble score) { return score >= 0.0 && score <= 1.0; }  // false for NaN
KResult OutOfRangeValue() { return KSetError(KE_Argument); }
KResult BadStoredValue() { return KSetError(KE_Format); }

// Only version 1 passes; a failed read keeps its own error code instead of becoming KE_Format.
KResult ReadVersion(HKBinaryReader hReader) {
    KByte version = 0;
    if (KResult result = KBinaryReaderReadByte(hReader, &version); result < 0) return result;
    return version == kVersion ? 0 : BadStoredValue();
}

// The memory forms of the iris and face details: arguments checked by name.
template <typename Details, typename Write>
KResult SaveToMemory(const Details *pDetails, void **ppBuffer, KSizeType *pSize, Write write) {
    KErrorClear();
    if (!pDetails) return KSetArgNull(L"pDetails");
    if (!ppBuffer) return KSetArgNull(L"ppBuffer");
    if (!pSize) return KSetArgNull(L"pSize");
    // The callback is the public stream writer, so it clears the error and checks pDetails once
    // more.
    return WriteToMemory(pDetails, ppBuffer, pSize, write);
}

// Rebuilds a record from a buffer through its public stream reader. A size of 0 is not refused
// here but goes on to ReadFromMemory.
template <typename Details, typename Read>
KResult CreateFromMemory(const void *pBuffer, KSizeType size, Details **ppDetails, Read read) {
    KErrorClear();
    if (!pBuffer) return KSetArgNull(L"pBuffer");
    if (!ppDetails) return KSetArgNull(L"ppDetails");
    return ReadFromMemory(pBuffer, size, ppDetails, read);
}

// ---- KesMatchingDetails pieces ----

KResult WriteEsEntry(HKBinaryWriter hWriter, HKStream hStream, const KesMatchingDetailsEntry &entry) {
    // Checks and writes alternate, so a value refused here or below comes after earlier fields
    // have already been handed to the writer.
    if (entry.Score < 0) return OutOfRangeValue();
    if (KResult result = KBinaryWriterWriteInt32(hWriter, entry.Score); result < 0) return result;
    if (!IsIndexInRange(entry.MatchedIndex)) return OutOfRangeValue();
    // The cast loses nothing, because the range check has just limited the index to -1 through
    // 255.
    if (KResult result = KBinaryWriterWriteInt16(hWriter, static_cast<KInt16>(entry.MatchedIndex)); result < 0)
        return result;
    // Tells the reader whether a nested record follows: 1 for an entry with Details, 0 for one
    // without.
    if (KResult result = KBinaryWriterWriteSByte(hWriter, entry.Details ? 1 : 0); result < 0) return result;
    // The nested record goes to hStream through a writer of its own and carries its own version
    // byte. It must follow the flag directly, because ReadEsEntry looks for it there.
    return entry.Details ? KEMatchingDetailsWrite(entry.Details, hStream) : 0;
}

KResult ReadEsEntry(HKBinaryReader hReader, HKStream hStream, KesMatchingDetailsEntry &entry) {
    KInt32 score = 0;
    KInt16 index = 0;
    KByte flag = 0;
    if (KResult result = KBinaryReaderReadInt32(hReader, &score); result < 0) return result;
    if (score < 0) return BadStoredValue();
    if (KResult result = KBinaryReaderReadInt16(hReader, &index); result < 0) return result;
    // The stored value is signed, so 0xFFFF comes back as -1 and passes, while 256 is refused.
    if (!IsIndexInRange(index)) return BadStoredValue();
    if (KResult result = KBinaryReaderReadByte(hReader, &flag); result < 0) return result;
    if (flag > 1) return BadStoredValue();
    entry.Score = score;
    entry.MatchedIndex = index;
    // If the nested read fails, entry.Details stays null from the zeroed array, so
    // KesMatchingDetailsFree can still walk the entry.
    return flag ? KEMatchingDetailsRead(hStream, &entry.Details) : 0;
}

// ---- KlsMatchingDetails pieces ----

KResult WriteScoreAndIndex(HKBinaryWriter hWriter, KDouble score, KInt32 index) {
    // NaN is refused here too, so it never reaches the stored form.
    if (!IsUnitScore(score)) return OutOfRangeValue();
    if (KResult result = KBinaryWriterWriteDouble(hWriter, score); result < 0) return result;
    if (!IsIndexInRange(index)) return OutOfRangeValue();
    return KBinaryWriterWriteInt16(hWriter, static_cast<KInt16>(index));
}

KResult ReadScoreAndIndex(HKBinaryReader hReader, KDouble &score, KInt32 &index) {
    // Both values are read into locals, and the caller's variables change only once both have
    // passed: a stored 0.75 with index 3 is delivered, but 0.75 with index 300 leaves them
    // untouched.
    KDouble value = 0;
    KInt16 stored = 0;
    if (KResult result = KBinaryReaderReadDouble(hReader, &value); result < 0) return result;
    if (!IsUnitScore(value)) return BadStoredValue();
    if (KResult result = KBinaryReaderReadInt16(hReader, &stored); result < 0) return result;
    if (!IsIndexInRange(stored)) return BadStoredValue();
    score = value;
    index = stored;
    return 0;
}

// Accepts -1 through 255. Both -1 and 0 give a record without entries; -2 and 256 are refused.
KResult CheckCount(KInt32 count) {
    return count < -1 || count > kMaxCount ? KSetArgOutOfRange(L"count") : 0;
}

// A zeroed entry array of count entries (none for 0).
template <typename Entry>
KResult AllocateEntries(KInt32 count, Entry **ppEntries) {
    *ppEntries = nullptr;
    if (count <= 0) return 0;
    void *block = nullptr;
    // Both callers run CheckCount first, so count is at most 255 here and the size cannot
    // overflow.
    if (KResult result = KCAlloc(static_cast<KSizeType>(count) * sizeof(Entry), &block); result < 0) return result;
    *ppEntries = static_cast<Entry *>(block);
    return 0;
}

// The entry count of a details record: refused when negative, above the
// stored byte's range, or not backed by entries.
KResult WriteEntryCount(HKBinaryWriter hWriter, KInt32 count, const void *pEntries) {
    if (count < 0 || count > kMaxCount || (count > 0 && !pEntries)) return OutOfRangeValue();
    // Counts above 127 turn negative in the cast but keep their bits: 200 becomes -56, stored as
    // 0xC8, and the readers' unsigned byte gives 200 again.
    return KBinaryWriterWriteSByte(hWriter, static_cast<KSByte>(count));
}

}  // namespace

extern "C" {

// ---- KEMatchingDetails ----

KResult KEMatchingDetailsCreate(KEMatchingDetails **ppDetails) {
    KErrorClear();
    if (!ppDetails) return KSetArgNull(L"ppDetails");
    *ppDetails = nullptr;
    void *block = nullptr;
    // The zeroed block already holds the reset state, a score of 0, so no reset call is needed.
    if (KResult result = KCAlloc(sizeof(KEMatchingDetails), &block); result < 0) return result;
    *ppDetails = static_cast<KEMatchingDetails *>(block);
    return 0;
}

KResult KEMatchingDetailsReset(KEMatchingDetails *pDetails) {
    KErrorClear();
    if (!pDetails) return KSetArgNull(L"pDetails");
    pDetails->Score = 0;
    return 0;
}

void KEMatchingDetailsFree(KEMatchingDetails *pDetails) { KFree(pDetails); }

// Copies the score into a record that already exists and allocates nothing; copying a record onto
// itself changes nothing.
KResult KEMatchingDetailsCopy(KEMatchingDetails *pDst, const KEMatchingDetails *pSrc) {
    KErrorClear();
    if (!pDst) return KSetArgNull(L"pDst");
    if (!pSrc) return KSetArgNull(L"pSrc");
    pDst->Score = pSrc->Score;
    return 0;
}

// Stores a version byte and a 32-bit score, five bytes in all. WriteEsEntry also calls this for
// nested records, so a change to this layout changes the stored iris record as well.
KResult KEMatchingDetailsWrite(const KEMatchingDetails *pDetails, HKStream hStream) {
    KErrorClear();
    if (!pDetails) return KSetArgNull(L"pDetails");
    if (!hStream) return KSetArgNull(L"hStream");
    ObjectGuard writer;
    if (KResult result = CreateWriter(hStream, writer); result < 0) return result;
    if (KResult result = KBinaryWriterWriteSByte(writer.Get(), kVersion); result < 0) return result;
    if (pDetails->Score < 0) return OutOfRangeValue();
    return KBinaryWriterWriteInt32(writer.Get(), pDetails->Score);
}

KResult KEMatchingDetailsSaveToMemory(const KEMatchingDetails *pDetails, void **ppBuffer, KSizeType *pSize) {
    return SaveToMemory(pDetails, ppBuffer, pSize, KEMatchingDetailsWrite);
}

KResult KEMatchingDetailsRead(HKStream hStream, KEMatchingDetails **ppDetails) {
    KErrorClear();
    if (!hStream) return KSetArgNull(L"hStream");
    if (!ppDetails) return KSetArgNull(L"ppDetails");
    ObjectGuard reader;
    if (KResult result = CreateReader(hStream, reader); result < 0) return result;
    if (KResult result = ReadVersion(reader.Get()); result < 0) return result;
    KInt32 score = 0;
    if (KResult result = KBinaryReaderReadInt32(reader.Get(), &score); result < 0) return result;
    // The score is checked before the record is created, so a bad value leaves nothing to free.
    if (score < 0) return BadStoredValue();
    KEMatchingDetails *pDetails = nullptr;
    // Created through a local pointer, so *ppDetails is set only on success and keeps its earlier
    // value otherwise.
    if (KResult result = KEMatchingDetailsCreate(&pDetails); result < 0) return result;
    pDetails->Score = score;
    *ppDetails = pDetails;
    return 0;
}

KResult KEMatchingDetailsCreateFromMemory(const void *pBuffer, KSizeType size, KEMatchingDetails **ppDetails) {
    return CreateFromMemory(pBuffer, size, ppDetails, KEMatchingDetailsRead);
}

// ---- KesMatchingDetails ----

KResult KesMatchingDetailsCreate(KInt32 count, KEMatchingDetails **ppScratch, KesMatchingDetails **ppDetails) {
    KErrorClear();
    // The scratch record is optional. It is cleared before the other checks, so a caller that
    // asked for one finds null after any failure.
    if (ppScratch) *ppScratch = nullptr;
    if (!ppDetails) return KSetArgNull(L"ppDetails");
    *ppDetails = nullptr;
    if (KResult result = CheckCount(count); result < 0) return result;
    // The guard frees the partly built record on the early returns below, until Release hands it
    // to the caller.
    DetailsGuard<KesMatchingDetails, KesMatchingDetailsFree> details;
    void *block = nullptr;
    if (KResult result = KCAlloc(sizeof(KesMatchingDetails), &block); result < 0) return result;
    *details.Out() = static_cast<KesMatchingDetails *>(block);
    if (KResult result = AllocateEntries(count, &details.Get()->Entries); result < 0) return result;
    // Set only after the array exists, so a failed allocation leaves Count at 0 for the free
    // function. A count of -1 is stored as 0.
    details.Get()->Count = count > 0 ? count : 0;
    // Zeroed memory would leave MatchedIndex at 0, which is a valid index; the reset turns it into
    // -1. Its result can be ignored because it fails only on null.
    KesMatchingDetailsReset(details.Get());
    // Done last, so no later step can fail and strand the scratch record. The caller must free it
    // separately, since the details record keeps no pointer to it.
    if (ppScratch)
        if (KResult result = KEMatchingDetailsCreate(ppScratch); result < 0) return result;
    *ppDetails = details.Release();
    return 0;
}

KResult KesMatchingDetailsReset(KesMatchingDetails *pDetails) {
    KErrorClear();
    if (!pDetails) return KSetArgNull(L"pDetails");
    pDetails->Score = 0;
    // Entries are reset in place and the count stays; a record with a count but no array is
    // tolerated.
    for (KInt32 i = 0; i < pDetails->Count && pDetails->Entries; ++i) {
        KesMatchingDetailsEntry &entry = pDetails->Entries[i];
        entry.Score = 0;
        entry.MatchedIndex = -1;
        // The nested record is kept with a score of 0, so an entry that had one is still written
        // with flag 1 after a reset.
        if (entry.Details) entry.Details->Score = 0;
    }
    return 0;
}

void KesMatchingDetailsFree(KesMatchingDetails *pDetails) {
    if (!pDetails) return;
    // The nested records go first, since the only pointers to them are in the array freed next.
    for (KInt32 i = 0; i < pDetails->Count && pDetails->Entries; ++i)
        KEMatchingDetailsFree(pDetails->Entries[i].Details);
    KFree(pDetails->Entries);
    KFree(pDetails);
}

// Stores the version byte, a 32-bit score, a count byte and then the entries. The header takes 6
// bytes and an entry 7, or 12 with a nested record, so two entries of which one is nested make 6 +
// 7 + 12 = 25 bytes.
KResult KesMatchingDetailsWrite(const KesMatchingDetails *pDetails, HKStream hStream) {
    KErrorClear();
    if (!pDetails) return KSetArgNull(L"pDetails");
    if (!hStream) return KSetArgNull(L"hStream");
    ObjectGuard writer;
    if (KResult result = CreateWriter(hStream, writer); result < 0) return result;
    if (KResult result = KBinaryWriterWriteSByte(writer.Get(), kVersion); result < 0) return result;
    if (pDetails->Score < 0) return OutOfRangeValue();
    if (KResult result = KBinaryWriterWriteInt32(writer.Get(), pDetails->Score); result < 0) return result;
    // Past this check the count is 0 to 255 and backed by an array, which the loop below relies
    // on.
    if (KResult result = WriteEntryCount(writer.Get(), pDetails->Count, pDetails->Entries); result < 0)
        return result;
    for (KInt32 i = 0; i < pDetails->Count; ++i)
        if (KResult result = WriteEsEntry(writer.Get(), hStream, pDetails->Entries[i]); result < 0) return result;
    return 0;
}

KResult KesMatchingDetailsSaveToMemory(const KesMatchingDetails *pDetails, void **ppBuffer, KSizeType *pSize) {
    return SaveToMemory(pDetails, ppBuffer, pSize, KesMatchingDetailsWrite);
}

KResult KesMatchingDetailsRead(HKStream hStream, KesMatchingDetails **ppDetails) {
    KErrorClear();
    if (!hStream) return KSetArgNull(L"hStream");
    if (!ppDetails) return KSetArgNull(L"ppDetails");
    ObjectGuard reader;
    if (KResult result = CreateReader(hStream, reader); result < 0) return result;
    if (KResult result = ReadVersion(reader.Get()); result < 0) return result;
    KInt32 score = 0;
    KByte count = 0;
    if (KResult result = KBinaryReaderReadInt32(reader.Get(), &score); result < 0) return result;
    if (score < 0) return BadStoredValue();
    if (KResult result = KBinaryReaderReadByte(reader.Get(), &count); result < 0) return result;
    DetailsGuard<KesMatchingDetails, KesMatchingDetailsFree> details;
    // An unsigned byte cannot exceed 255, so the count check inside cannot refuse it. No scratch
    // record is wanted here.
    if (KResult result = KesMatchingDetailsCreate(count, nullptr, details.Out()); result < 0) return result;
    // Must follow the creation, which resets the score to 0.
    details.Get()->Score = score;
    // If an entry fails, the guard frees the nested records read so far; the entries not yet
    // reached still hold null.
    for (KInt32 i = 0; i < details.Get()->Count; ++i)
        if (KResult result = ReadEsEntry(reader.Get(), hStream, details.Get()->Entries[i]); result < 0) return result;
    *ppDetails = details.Release();
    return 0;
}

KResult KesMatchingDetailsCreateFromMemory(const void *pBuffer, KSizeType size, KesMatchingDetails **ppDetails) {
    return CreateFromMemory(pBuffer, size, ppDetails, KesMatchingDetailsRead);
}

// ---- KlsMatchingDetails ----

KResult KlsMatchingDetailsCreate(KInt32 count, KlsMatchingDetails **ppDetails) {
    KErrorClear();
    if (!ppDetails) return KSetArgNull(L"ppDetails");
    *ppDetails = nullptr;
    if (KResult result = CheckCount(count); result < 0) return result;
    // Owns the record until Release, so a failed entry allocation does not leak the block.
    DetailsGuard<KlsMatchingDetails, KlsMatchingDetailsFree> details;
    void *block = nullptr;
    if (KResult result = KCAlloc(sizeof(KlsMatchingDetails), &block); result < 0) return result;
    *details.Out() = static_cast<KlsMatchingDetails *>(block);
    if (KResult result = AllocateEntries(count, &details.Get()->Entries); result < 0) return result;
    details.Get()->Count = count > 0 ? count : 0;
    // Sets the record's own index and those of its entries to -1, because 0 would name a valid
    // index.
    KlsMatchingDetailsReset(details.Get());
    *ppDetails = details.Release();
    return 0;
}

KResult KlsMatchingDetailsReset(KlsMatchingDetails *pDetails) {
    KErrorClear();
    if (!pDetails) return KSetArgNull(L"pDetails");
    pDetails->Score = 0;
    pDetails->MatchedIndex = -1;
    for (KInt32 i = 0; i < pDetails->Count && pDetails->Entries; ++i) {
        pDetails->Entries[i].Score = 0;
        pDetails->Entries[i].MatchedIndex = -1;
    }
    return 0;
}

void KlsMatchingDetailsFree(KlsMatchingDetails *pDetails) {
    if (!pDetails) return;
    // The entries own nothing further, so the array goes in one call, before the record that
    // points to it.
    KFree(pDetails->Entries);
    KFree(pDetails);
}

// Stores the version byte, the record's score and index, a count byte and then a score and index
// per entry. The header takes 1 + 8 + 2 + 1 = 12 bytes and an entry 10, so three entries make 42
// bytes.
KResult KlsMatchingDetailsWrite(const KlsMatchingDetails *pDetails, HKStream hStream) {
    KErrorClear();
    if (!pDetails) return KSetArgNull(L"pDetails");
    if (!hStream) return KSetArgNull(L"hStream");
    ObjectGuard writer;
    if (KResult result = CreateWriter(hStream, writer); result < 0) return result;
    if (KResult result = KBinaryWriterWriteSByte(writer.Get(), kVersion); result < 0) return result;
    if (KResult result = WriteScoreAndIndex(writer.Get(), pDetails->Score, pDetails->MatchedIndex); result < 0)
        return result;
    // Refuses a count without an array, so the loop below never indexes a null pointer.
    if (KResult result = WriteEntryCount(writer.Get(), pDetails->Count, pDetails->Entries); result < 0)
        return result;
    for (KInt32 i = 0; i < pDetails->Count; ++i) {
        const KlsMatchingDetailsEntry &entry = pDetails->Entries[i];
        if (KResult result = WriteScoreAndIndex(writer.Get(), entry.Score, entry.MatchedIndex); result < 0)
            return result;
    }
    return 0;
}

KResult KlsMatchingDetailsSaveToMemory(const KlsMatchingDetails *pDetails, void **ppBuffer, KSizeType *pSize) {
    return SaveToMemory(pDetails, ppBuffer, pSize, KlsMatchingDetailsWrite);
}

KResult KlsMatchingDetailsRead(HKStream hStream, KlsMatchingDetails **ppDetails) {
    KErrorClear();
    if (!hStream) return KSetArgNull(L"hStream");
    if (!ppDetails) return KSetArgNull(L"ppDetails");
    ObjectGuard reader;
    if (KResult result = CreateReader(hStream, reader); result < 0) return result;
    if (KResult result = ReadVersion(reader.Get()); result < 0) return result;
    KDouble score = 0;
    KInt32 index = 0;
    KByte count = 0;
    if (KResult result = ReadScoreAndIndex(reader.Get(), score, index); result < 0) return result;
    if (KResult result = KBinaryReaderReadByte(reader.Get(), &count); result < 0) return result;
    DetailsGuard<KlsMatchingDetails, KlsMatchingDetailsFree> details;
    if (KResult result = KlsMatchingDetailsCreate(count, details.Out()); result < 0) return result;
    // Score and index are set after the creation, whose reset would otherwise overwrite them with
    // 0 and -1.
    details.Get()->Score = score;
    details.Get()->MatchedIndex = index;
    for (KInt32 i = 0; i < details.Get()->Count; ++i) {
        KlsMatchingDetailsEntry &entry = details.Get()->Entries[i];
        // Fills the entry in place. One bad entry rejects the whole record: the guard frees it and
        // *ppDetails is not touched.
        if (KResult result = ReadScoreAndIndex(reader.Get(), entry.Score, entry.MatchedIndex); result < 0)
            return result;
    }
    *ppDetails = details.Release();
    return 0;
}

KResult KlsMatchingDetailsCreateFromMemory(const void *pBuffer, KSizeType size, KlsMatchingDetails **ppDetails) {
    return CreateFromMemory(pBuffer, size, ppDetails, KlsMatchingDetailsRead);
}

}  // extern "C"

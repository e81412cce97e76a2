// Matching details of the multi-modal matcher and their stored form: the
// fused score and one template matcher's details per modality.
#include "KMultiMatchingDetails.h"

#include "KDetailsStorage.hpp"

#include "KBinaryReader.h"
#include "KBinaryWriter.h"
#include "KError.h"
#include "KMemory.h"
#include "internal/KCheck.hpp"

using namespace Vantor::Internal;

namespace {

// Combines a fused score with up to four optional parts, for fingers, faces, irises and palms, and
// owns those parts once they are attached. The stored form is a version byte, the score and then
// the parts in that order, each behind a presence byte and written by its own type's stream
// function. Writing uses version 3, while reading also takes versions 1 and 2, which end before
// the later parts. The stream and memory entry points check their arguments and share one writer
// and one reader, so both produce and accept the same bytes.
constexpr KByte kWrittenVersion = 3;
constexpr KByte kOldestVersion = 1;
// The first versions that store the irises and the palms parts.
constexpr KByte kIrisesVersion = 2;
constexpr KByte kPalmsVersion = 3;

KResult OutOfRangeValue() { return KSetError(KE_Argument); }
KResult BadStoredValue() { return KSetError(KE_Format); }

// ---- writing ----

KResult WritePresence(HKBinaryWriter hWriter, const void *pPart) {
    // An absent part still takes its byte, so the reader can tell where the next part begins.
    return KBinaryWriterWriteByte(hWriter, pPart ? 1 : 0);
}

// A finger or palm part: refused when its palm flag is not the slot's.
KResult WriteFingerPart(HKBinaryWriter hWriter, HKStream hStream, const KfsMatchingDetails *pPart, bool palms) {
    // Fingers and palms share one record type, so the flag alone shows a part placed in the wrong
    // slot. Any nonzero IsPalm counts as palm, and a null part suits either slot.
    if (pPart && (pPart->IsPalm != 0) != palms) return OutOfRangeValue();
    if (KResult result = WritePresence(hWriter, pPart); result < 0) return result;
    return pPart ? KfsMatchingDetailsWrite(pPart, hStream) : 0;
}

// The part's writer is a template argument, so its type must match the part's at compile time. The
// body follows the presence byte directly, as ReadPart expects.
template <typename Part, KResult (*Write)(const Part *, HKStream)>
KResult WritePart(HKBinaryWriter hWriter, HKStream hStream, const Part *pPart) {
    if (KResult result = WritePresence(hWriter, pPart); result < 0) return result;
    return pPart ? Write(pPart, hStream) : 0;
}

KResult WriteDetails(const KMatchingDetails *pDetails, HKStream hStream) {
    ObjectGuard writer;
    if (KResult result = CreateWriter(hStream, writer); result < 0) return result;
    HKBinaryWriter hWriter = writer.Get();
    if (KResult result = KBinaryWriterWriteByte(hWriter, kWrittenVersion); result < 0) return result;
    // Checked after the version byte has been written, so a refused record can leave output
    // behind.
    if (pDetails->Score < 0) return OutOfRangeValue();
    if (KResult result = KBinaryWriterWriteInt32(hWriter, pDetails->Score); result < 0) return result;
    // The order of the parts must match ReadDetails, as nothing but the position says which part a
    // presence byte belongs to. With no parts at all the record takes 1 + 4 + 4 = 9 bytes.
    if (KResult result = WriteFingerPart(hWriter, hStream, pDetails->Fingers, false); result < 0) return result;
    if (KResult result = WritePart<KlsMatchingDetails, KlsMatchingDetailsWrite>(hWriter, hStream, pDetails->Faces);
        result < 0)
        return result;
    if (KResult result = WritePart<KesMatchingDetails, KesMatchingDetailsWrite>(hWriter, hStream, pDetails->Irises);
        result < 0)
        return result;
    // Palms come last because older versions lack them; readers of versions 1 and 2 stop before
    // this point.
    return WriteFingerPart(hWriter, hStream, pDetails->Palms, true);
}

// ---- reading ----

// A presence flag, 0 or 1.
KResult ReadPresence(HKBinaryReader hReader, bool &present) {
    KByte flag = 0;
    if (KResult result = KBinaryReaderReadByte(hReader, &flag); result < 0) return result;
    if (flag > 1) return BadStoredValue();
    present = flag == 1;
    return 0;
}

// An absent part leaves *ppPart as it was, which is null in a newly created record.
template <typename Part, KResult (*Read)(HKStream, Part **)>
KResult ReadPart(HKBinaryReader hReader, HKStream hStream, Part **ppPart) {
    bool present = false;
    if (KResult result = ReadPresence(hReader, present); result < 0) return result;
    return present ? Read(hStream, ppPart) : 0;
}

// A finger or palm part: refused when stored with the other palm flag.
KResult ReadFingerPart(HKBinaryReader hReader, HKStream hStream, KfsMatchingDetails **ppPart, bool palms) {
    if (KResult result = ReadPart<KfsMatchingDetails, KfsMatchingDetailsRead>(hReader, hStream, ppPart); result < 0)
        return result;
    // A part with the wrong flag is already attached to the record by now, so the guard in
    // ReadDetails frees it with the rest.
    return *ppPart && ((*ppPart)->IsPalm != 0) != palms ? BadStoredValue() : 0;
}

KResult ReadDetails(HKStream hStream, KMatchingDetails **ppDetails) {
    ObjectGuard reader;
    if (KResult result = CreateReader(hStream, reader); result < 0) return result;
    HKBinaryReader hReader = reader.Get();
    KByte version = 0;
    if (KResult result = KBinaryReaderReadByte(hReader, &version); result < 0) return result;
    // Versions 1 to 3 pass; 0 and 4 are refused, since the parts that follow would be unknown.
    if (version < kOldestVersion || version > kWrittenVersion) return BadStoredValue();
    KInt32 score = 0;
    if (KResult result = KBinaryReaderReadInt32(hReader, &score); result < 0) return result;
    if (score < 0) return BadStoredValue();
    // Owns the record and the parts attached to it until Release, so a failure in a later part
    // frees the earlier ones.
    DetailsGuard<KMatchingDetails, KMatchingDetailsFree> details;
    if (KResult result = KMatchingDetailsCreate(details.Out()); result < 0) return result;
    KMatchingDetails &d = *details.Get();
    d.Score = score;
    if (KResult result = ReadFingerPart(hReader, hStream, &d.Fingers, false); result < 0) return result;
    if (KResult result = ReadPart<KlsMatchingDetails, KlsMatchingDetailsRead>(hReader, hStream, &d.Faces); result < 0)
        return result;
    // A version 1 record ends after the faces. Reading on would take bytes that belong to whatever
    // follows in the stream, so Irises just stays null.
    if (version >= kIrisesVersion)
        if (KResult result = ReadPart<KesMatchingDetails, KesMatchingDetailsRead>(hReader, hStream, &d.Irises);
            result < 0)
            return result;
    // Only version 3 holds palms; for versions 1 and 2 the part stays null.
    if (version >= kPalmsVersion)
        if (KResult result = ReadFingerPart(hReader, hStream, &d.Palms, true); result < 0) return result;
    *ppDetails = details.Release();
    return 0;
}

}  // namespace

extern "C" {

KResult KMatchingDetailsCreate(KMatchingDetails **ppDetails) {
    KErrorClear();
    if (!ppDetails) return KSetArgNull(L"ppDetails");
    *ppDetails = nullptr;
    void *block = nullptr;
    // The zeroed block gives a score of 0 and four null parts. Parts attached later belong to the
    // record, as KMatchingDetailsFree frees them.
    if (KResult result = KCAlloc(sizeof(KMatchingDetails), &block); result < 0) return result;
    *ppDetails = static_cast<KMatchingDetails *>(block);
    return 0;
}

// Clears the values but keeps the parts attached, so the record can be used again without new
// allocations. It stops at the first part whose reset fails, leaving the later ones as they were.
KResult KMatchingDetailsReset(KMatchingDetails *pDetails) {
    KErrorClear();
    if (!pDetails) return KSetArgNull(L"pDetails");
    pDetails->Score = 0;
    if (pDetails->Fingers)
        if (KResult result = KfsMatchingDetailsReset(pDetails->Fingers); result < 0) return result;
    if (pDetails->Faces)
        if (KResult result = KlsMatchingDetailsReset(pDetails->Faces); result < 0) return result;
    if (pDetails->Irises)
        if (KResult result = KesMatchingDetailsReset(pDetails->Irises); result < 0) return result;
    if (pDetails->Palms)
        if (KResult result = KfsMatchingDetailsReset(pDetails->Palms); result < 0) return result;
    return 0;
}

// Frees the parts before the record that points to them, so a caller must not free an attached
// part itself.
void KMatchingDetailsFree(KMatchingDetails *pDetails) {
    if (!pDetails) return;
    KfsMatchingDetailsFree(pDetails->Fingers);
    KlsMatchingDetailsFree(pDetails->Faces);
    KesMatchingDetailsFree(pDetails->Irises);
    KfsMatchingDetailsFree(pDetails->Palms);
    KFree(pDetails);
}

KResult KMatchingDetailsWrite(const KMatchingDetails *pDetails, HKStream hStream) {
    KErrorClear();
    if (!pDetails) return KSetArgNull(L"pDetails");
    if (!hStream) return KSetArgNull(L"hStream");
    // WriteDetails checks neither pointer, so both must be tested before this call.
    return WriteDetails(pDetails, hStream);
}

KResult KMatchingDetailsSaveToMemory(const KMatchingDetails *pDetails, void **ppBuffer, KSizeType *pSize) {
    KErrorClear();
    if (!pDetails) return KSetArgNull(L"pDetails");
    if (!ppBuffer) return KSetArgNull(L"ppBuffer");
    if (!pSize) return KSetArgNull(L"pSize");
    // Passes the internal writer instead of the public one, so the checks and the error clearing
    // are not repeated.
    return WriteToMemory(pDetails, ppBuffer, pSize, WriteDetails);
}

KResult KMatchingDetailsRead(HKStream hStream, KMatchingDetails **ppDetails) {
    KErrorClear();
    if (!hStream) return KSetArgNull(L"hStream");
    if (!ppDetails) return KSetArgNull(L"ppDetails");
    *ppDetails = nullptr;
    // ReadDetails sets the output only at its end, so after a failure the caller finds the null
    // stored above.
    return ReadDetails(hStream, ppDetails);
}

KResult KMatchingDetailsCreateFromMemory(const void *pBuffer, KSizeType size, KMatchingDetails **ppDetails) {
    KErrorClear();
    if (!pBuffer) return KSetArgNull(L"pBuffer");
    if (!ppDetails) return KSetArgNull(L"ppDetails");
    *ppDetails = nullptr;
    // Runs the same reader as the stream form, so a buffer holding version 1 or 2 is accepted here
    // as well.
    return ReadFromMemory(pBuffer, size, ppDetails, ReadDetails);
}

}  // extern "C"

// The face record object, its stored form and the read-in-place getters.
#include "KLRecord.h"

#include <cstdint>
#include <cstring>

#include "KError.h"
#include "KMemory.h"
#include "internal/KByteCursor.hpp"
#include "internal/KCheck.hpp"
#include "KRecordFields.hpp"

using namespace Vantor::Internal;

namespace {

// The first three bytes of every stored form. CheckHeader compares them before it looks at any
// other field.
constexpr KByte kSignature[3] = {'K', 'L', 'R'};
// High nibble is the major version, low nibble the minor: 0x32 is 3.2. Saves use this value, while
// reads accept minor 0 to 15 as long as the major is 3.
constexpr KUInt8 kVersion = 0x32;
// Size of the header a save writes: signature 3, version 1, total size 4, header size 1, quality
// 1, count 1, flag byte 1, sub-record size 4, product type 2, which makes 18. It must change
// together with WriteStoredForm.
constexpr size_t kHeaderSize = 18;
// Length of the minor-0 header: nine common bytes, then sub-record size 4, count 1 and flag byte
// 1. Later minors need more, so their extra fields are read with checked reads.
constexpr size_t kMinimalHeaderSize = 15;
constexpr KInt32 kMaxSubrecordsOfOlderForm = 25;
// The count is stored in a single byte, so a save cannot express more than this.
constexpr KInt32 kMaxStoredCount = 255;
constexpr KUInt8 kQualityNotSet = 255;
constexpr KSizeType kBlockAlignment = 16;

void DisposeRecord(HKObject hObject);

const KType kLRecordType = {
    L"KLRecord", KObjectTypeOf, KFalse, sizeof(KLRecord), 0, DisposeRecord, 0, nullptr, nullptr, nullptr,
};

// The cast relies on Header lying at the start of KLRecord; the way back is taking
// &pRecord->Header.
KLRecord *AsRecord(HKObject hRecord) { return reinterpret_cast<KLRecord *>(hRecord); }
KByte **BlocksOf(const KLRecord *pRecord) { return K_LIST_ITEMS(pRecord->Subrecords, KByte *); }
KResult CheckRecord(HKObject hRecord) { return KCheckHandle(hRecord, &kLRecordType, L"hRecord"); }

const KRecordFields<KLRecord> kFields = {&kLRecordType, L"pValue"};

// ---- sub-record blocks ---------------------------------------------------------

KResult AllocateBlock(const KLRecord *pRecord, KSizeType size, KByte **ppBlock) {
    // Aligned decides between two allocator families, and ResizeBlock and FreeBlock make the same
    // choice. A block must stay with the family that allocated it. *ppBlock is written only on
    // success.
    void *block = nullptr;
    KResult result = pRecord->Aligned ? KAlignedAlloc(size, kBlockAlignment, 0, &block) : KAlloc(size, &block);
    if (result < 0) return result;
    *ppBlock = static_cast<KByte *>(block);
    return 0;
}

// On failure *ppBlock is left untouched, because the new pointer is first held in a local.
KResult ResizeBlock(const KLRecord *pRecord, KSizeType size, KByte **ppBlock) {
    void *block = *ppBlock;
    KResult result = pRecord->Aligned ? KAlignedReAlloc(&block, size, kBlockAlignment, 0) : KReAlloc(&block, size);
    if (result < 0) return result;
    *ppBlock = static_cast<KByte *>(block);
    return 0;
}

void FreeBlock(const KLRecord *pRecord, KByte *pBlock) {
    // In-buffer entries point into the caller's memory, which the record does not own, so there is
    // nothing to release.
    if (pRecord->InBuffer) return;
    if (pRecord->Aligned)
        KAlignedFree(pBlock);
    else
        KFree(pBlock);
}

void DisposeRecord(HKObject hObject) {
    KLRecord *pRecord = AsRecord(hObject);
    KByte **blocks = BlocksOf(pRecord);
    // The blocks go first, because their pointers live in the list's item array that KListFree
    // releases.
    for (KInt32 i = 0; i < pRecord->Subrecords.Count; ++i) FreeBlock(pRecord, blocks[i]);
    KListFree(&pRecord->Subrecords);
    KObjectFreeBlock(hObject);
}

// Appends an entry with a block of `size` bytes (none in buffer or for 0).
KResult AppendSubrecord(KLRecord *pRecord, KSizeType size) {
    if (KResult result = K_LIST_CHECK_COUNT(pRecord->Subrecords); result < 0) return result;
    // Room in the list is secured before the block is allocated. Once the block exists nothing can
    // fail any more, so it cannot be lost between allocation and storing.
    if (KResult result =
            K_LIST_ENSURE_CAPACITY(pRecord->Subrecords, sizeof(KByte *), pRecord->Subrecords.Count + 1);
        result < 0)
        return result;
    KByte *block = nullptr;
    if (!pRecord->InBuffer && size > 0)
        if (KResult result = AllocateBlock(pRecord, size, &block); result < 0) return result;
    // The count goes up only here, as the last step, so a failed append leaves the list with its
    // former entries. The item array is looked up again because growing it may have moved it.
    BlocksOf(pRecord)[pRecord->Subrecords.Count++] = block;
    return 0;
}

// Shared by create, create-from-memory and clone. Aligned and InBuffer are fixed here, before a
// block exists, since they govern how each block is allocated and freed; changing them on a filled
// record would send blocks to the wrong release function.
KResult NewRecord(KUInt32 flags, KLRecord **ppRecord) {
    HKObject hObject = nullptr;
    if (KResult result = KObjectCreate(&kLRecordType, &hObject); result < 0) return result;
    KLRecord *pRecord = AsRecord(hObject);
    pRecord->Aligned = (flags & KLR_FLAG_ALIGNED) ? KTrue : KFalse;
    pRecord->InBuffer = (flags & KLR_FLAG_IN_BUFFER) ? KTrue : KFalse;
    pRecord->Quality = kQualityNotSet;
    pRecord->FlagByte = 1;
    if (KResult result = KListInit(&pRecord->Subrecords, sizeof(KByte *), 16, 0x7FFFFFFF, -1, 0); result < 0) {
        KObjectFree(hObject);
        return result;
    }
    *ppRecord = pRecord;
    return 0;
}

// ---- stored form -------------------------------------------------------------

// The header checks shared by the reader and KLRecordCheck.
KResult CheckHeader(const void *pBuffer, size_t size, bool withMessages, KUInt8 *pMinor) {
    if (size < 3) return KSetError(KE_EndOfStream);
    // The signature is tested before the 15-byte minimum, so a buffer of 3 to 14 bytes with a
    // foreign signature reports KE_Format, and only one with the right signature reports
    // KE_EndOfStream.
    if (std::memcmp(pBuffer, kSignature, sizeof kSignature) != 0)
        return KSetError(KE_Format, withMessages ? L"Invalid KLRecord signature" : nullptr);
    if (size < kMinimalHeaderSize) return KSetError(KE_EndOfStream);
    KUInt8 version = static_cast<const KByte *>(pBuffer)[3];
    if ((version >> 4) != 3)
        return KSetError(KE_Format, withMessages ? L"Incompatible KLRecord major version" : nullptr);
    *pMinor = version & 0x0F;
    return 0;
}

// The defaults stand in for fields that older minors lack: minor 0 has no quality and keeps 255,
// and minors below 2 have no product type and keep 0.
struct StoredHeader {
    KUInt8 Minor = 0;
    KUInt32 TotalSize = 0;
    KUInt8 HeaderSize = 0;
    KUInt8 Quality = kQualityNotSet;
    KInt32 Count = 0;
    KUInt8 FlagByte = 0;
    KUInt32 SubrecordSize = 0;
    KUInt16 CbeffProductType = 0;
};

// Fills the header and proves that the counted sub-records lie inside the buffer, so
// ReadStoredForm can copy without further bounds checks. The limit is the real buffer size; the
// stored total size is only passed on to the caller.
KResult ReadHeader(const void *pBuffer, size_t size, StoredHeader &header) {
    if (KResult result = CheckHeader(pBuffer, size, true, &header.Minor); result < 0) return result;
    KByteReader in(pBuffer, size);
    KUInt8 count = 0;
    in.Seek(4);
    // These reads, and those of the minor-0 branch below, need no result check: CheckHeader has
    // already made sure of 15 bytes, and they end at byte 14 at the latest.
    in.ReadU32LE(header.TotalSize);
    in.ReadU8(header.HeaderSize);
    if (header.HeaderSize < kMinimalHeaderSize)
        return KSetError(KE_Format, L"KLRecord stored header size is less than minimal possible value");
    // A header longer than the known fields is accepted. With a stored size of 20 the sub-records
    // start at byte 20 and the bytes in between are skipped.
    if (size < header.HeaderSize) return KSetError(KE_EndOfStream);
    if (header.Minor >= 1) {
        // Fields up to byte 15 (17 with the CBEFF product type) may lie past
        // a short header; they must still lie inside the buffer.
        in.Seek(9);
        if (!in.ReadU8(header.Quality) || !in.ReadU8(count) || !in.ReadU8(header.FlagByte) ||
            !in.ReadU32LE(header.SubrecordSize))
            return KSetError(KE_EndOfStream);
        // From minor 1 on the count is capped: a stored 40 becomes 25, and the size test below
        // then asks only for 25 blocks. Minor 0 takes the byte as it is.
        header.Count = count < kMaxSubrecordsOfOlderForm ? count : kMaxSubrecordsOfOlderForm;
        if (header.Minor >= 2 && !in.ReadU16LE(header.CbeffProductType)) return KSetError(KE_EndOfStream);
    } else {
        // Minor 0 orders the fields differently: size at bytes 9 to 12, count at 13, flag byte at
        // 14. Later minors have quality at 9, count at 10, flag byte at 11 and size at 12.
        in.Seek(9);
        in.ReadU32LE(header.SubrecordSize);
        in.ReadU8(count);
        in.ReadU8(header.FlagByte);
        header.Count = count;
    }
    // The record holds the size as int32.
    if (header.SubrecordSize > 0x7FFFFFFFu) return KSetError(KE_Format);
    // Computed in 64 bits because 255 sub-records of up to 0x7FFFFFFF bytes exceed 32 bits. For
    // example, header size 18, count 2 and size 100 need 218 bytes.
    uint64_t needed = header.HeaderSize + static_cast<uint64_t>(header.Count) * header.SubrecordSize;
    if (size < needed) return KSetError(KE_EndOfStream);
    return 0;
}

// Reads a stored form into pRecord (create-from-memory and load).
KResult ReadStoredForm(KLRecord *pRecord, const void *pBuffer, size_t size, KLRecordInfo *pInfo) {
    if (!pBuffer) return KSetArgNull(L"pBuffer");
    StoredHeader header;
    // The whole header is validated before the record is touched, so a malformed or truncated form
    // leaves a loaded record as it was.
    if (KResult result = ReadHeader(pBuffer, size, header); result < 0) return result;
    if (header.Minor >= 2) pRecord->CbeffProductType = header.CbeffProductType;

    const KSizeType subrecordSize = header.SubrecordSize;
    // The list is brought to the stored count by appending or dropping at the end, so blocks of a
    // record that is loaded again are reused. New blocks already get the new size.
    while (pRecord->Subrecords.Count < header.Count)
        if (KResult result = AppendSubrecord(pRecord, subrecordSize); result < 0) return result;
    while (pRecord->Subrecords.Count > header.Count) FreeBlock(pRecord, BlocksOf(pRecord)[--pRecord->Subrecords.Count]);
    // Blocks are only ever enlarged. Going from 100 to 60 bytes keeps the 100-byte blocks, so
    // SubrecordSize is a lower bound for a block's real size, not its exact size. In-buffer
    // records have no blocks of their own to resize.
    if (!pRecord->InBuffer && header.SubrecordSize > static_cast<KUInt32>(pRecord->SubrecordSize))
        for (KInt32 i = 0; i < pRecord->Subrecords.Count; ++i)
            if (KResult result = ResizeBlock(pRecord, subrecordSize, &BlocksOf(pRecord)[i]); result < 0) return result;

    pRecord->Quality = header.Quality;
    pRecord->FlagByte = header.FlagByte;
    pRecord->SubrecordSize = static_cast<KInt32>(header.SubrecordSize);
    const KByte *source = static_cast<const KByte *>(pBuffer) + header.HeaderSize;
    // An in-buffer record stores pointers into pBuffer instead of copying, so that buffer must
    // outlive the record and stay unchanged. Otherwise the bytes are copied into the record's own
    // blocks.
    for (KInt32 i = 0; i < pRecord->Subrecords.Count; ++i, source += subrecordSize) {
        if (pRecord->InBuffer)
            BlocksOf(pRecord)[i] = const_cast<KByte *>(source);
        else if (subrecordSize > 0)
            std::memcpy(BlocksOf(pRecord)[i], source, subrecordSize);
    }
    // Filled only after everything else has succeeded; on failure the caller's structure is not
    // written.
    if (pInfo) {
        pInfo->MajorVersion = 3;
        pInfo->MinorVersion = header.Minor;
        pInfo->Size = header.TotalSize;
        pInfo->HeaderSize = header.HeaderSize;
    }
    return 0;
}

// The sub-records a save writes, and the stored size.
KResult StoredSize(const KLRecord *pRecord, KUInt32 flags, KInt32 *pCount, size_t *pSize) {
    if (KResult result = K_LIST_CHECK_COUNT(pRecord->Subrecords); result < 0) return result;
    if (pRecord->SubrecordSize < 0) return KSetError(KE_Argument, L"KLRecord subrecord size is less than zero");
    KInt32 count = pRecord->Subrecords.Count;
    // An empty record stays at count 0; the flag only reduces a larger count.
    if ((flags & KLR_SAVE_FIRST_SUBRECORD_ONLY) && count > 1) count = 1;
    if (count > kMaxStoredCount) return KSetError(KE_Overflow, L"KLRecord subrecord count is greater than 255");
    // 64-bit arithmetic lets the next test see totals that the 32-bit size field could not hold.
    uint64_t total = kHeaderSize + static_cast<uint64_t>(count) * static_cast<uint64_t>(pRecord->SubrecordSize);
    if (total > UINT32_MAX) return KSetError(KE_Overflow, L"KLRecord size is greater than K_UINT_MAX");
    // A missing block is acceptable only when sub-records have no bytes. Catching it here, and
    // only among those to be written, keeps WriteStoredForm from copying from null.
    if (pRecord->SubrecordSize > 0)
        for (KInt32 i = 0; i < count; ++i)
            if (!BlocksOf(pRecord)[i]) return KSetError(KE_NullReference);
    *pCount = count;
    *pSize = static_cast<size_t>(total);
    return 0;
}

// Has no failure path, so count and total must come from a successful StoredSize on the same
// unchanged record, and the buffer must hold total bytes. The field order has to match the minor 2
// branch of ReadHeader.
void WriteStoredForm(const KLRecord *pRecord, KInt32 count, size_t total, void *pBuffer) {
    KByteWriter out(pBuffer, total);
    out.WriteBytes(kSignature, sizeof kSignature);
    out.WriteU8(kVersion);
    out.WriteU32LE(static_cast<KUInt32>(total));
    out.WriteU8(static_cast<KUInt8>(kHeaderSize));
    out.WriteU8(pRecord->Quality);
    out.WriteU8(static_cast<KUInt8>(count));
    out.WriteU8(static_cast<KUInt8>(pRecord->FlagByte));
    out.WriteU32LE(static_cast<KUInt32>(pRecord->SubrecordSize));
    out.WriteU16LE(pRecord->CbeffProductType);
    for (KInt32 i = 0; i < count; ++i)
        out.WriteBytes(BlocksOf(pRecord)[i], static_cast<size_t>(pRecord->SubrecordSize));
}

// KLRecordCheck's tests with the argument checks of the read-in-place getters.
KResult CheckInPlace(const void *pBuffer, size_t bufferSize, const void *pValue, KUInt8 *pMinor) {
    if (!pBuffer) return KSetArgNull(L"pBuffer");
    if (!pValue) return KSetArgNull(L"pValue");
    return KLRecordCheck(pBuffer, bufferSize, nullptr, pMinor);
}

}  // namespace

extern "C" {

HKType KLRecordTypeOf(void) { return &kLRecordType; }

KResult KLRecordCreate(KUInt32 flags, HKObject *pHRecord) {
    KErrorClear();
    if (!pHRecord) return KSetArgNull(L"pHRecord");
    *pHRecord = nullptr;
    KLRecord *pRecord = nullptr;
    if (KResult result = NewRecord(flags, &pRecord); result < 0) return result;
    *pHRecord = &pRecord->Header;
    return 0;
}

// Two-step use: a null buffer with size 0 only reports the needed size, and a second call with the
// same flags writes the form. *pSize is set on success only, so a buffer that is too small gives
// an argument error without the needed size.
KResult KLRecordSaveToMemory(HKObject hRecord, void *pBuffer, size_t bufferSize, KUInt32 flags, size_t *pSize) {
    KErrorClear();
    if (KResult result = CheckRecord(hRecord); result < 0) return result;
    if (!pSize) return KSetArgNull(L"pSize");
    if (!pBuffer && bufferSize != 0) return KSetArgInvalid(L"bufferSize");
    const KLRecord *pRecord = AsRecord(hRecord);
    KInt32 count = 0;
    size_t total = 0;
    if (KResult result = StoredSize(pRecord, flags, &count, &total); result < 0) return result;
    if (!pBuffer) {
        *pSize = total;
        return 0;
    }
    if (bufferSize < total) return KSetArgInvalid(L"bufferSize");
    WriteStoredForm(pRecord, count, total, pBuffer);
    *pSize = total;
    return 0;
}

// Uses the size query of KLRecordSaveToMemory, so it also fails for records that could not be
// saved.
KResult KLRecordGetSize(HKObject hRecord, KUInt32 flags, size_t *pSize) {
    return KLRecordSaveToMemory(hRecord, nullptr, 0, flags, pSize);
}

// Looks at signature, minimum length and major version only; KLRecordValidate also tests whether
// the sub-records fit. Both outputs may be null.
KResult KLRecordCheck(const void *pBuffer, size_t bufferSize, KUInt8 *pMajor, KUInt8 *pMinor) {
    if (!pBuffer) return KSetArgNull(L"pBuffer");
    KUInt8 minor = 0;
    if (KResult result = CheckHeader(pBuffer, bufferSize, false, &minor); result < 0) return result;
    if (pMajor) *pMajor = 3;
    if (pMinor) *pMinor = minor;
    return 0;
}

// Validates by building a full record and discarding it, so it applies the same rules as a real
// read, but copies the sub-records and can fail for lack of memory.
KResult KLRecordValidate(const void *pBuffer, size_t bufferSize) {
    HKObject hRecord = nullptr;
    if (KResult result = KLRecordCreateFromMemory(pBuffer, bufferSize, 0, nullptr, &hRecord); result < 0)
        return result;
    KObjectFree(hRecord);
    return 0;
}

KResult KLRecordCreateFromMemory(const void *pBuffer, size_t bufferSize, KUInt32 flags, KLRecordInfo *pInfo,
                                 HKObject *pHRecord) {
    KErrorClear();
    if (!pBuffer) return KSetArgNull(L"pBuffer");
    if (!pHRecord) return KSetArgNull(L"pHRecord");
    KLRecord *pRecord = nullptr;
    if (KResult result = NewRecord(flags, &pRecord); result < 0) return result;
    // The handle is passed out only after a complete read. A failure frees the record with the
    // blocks appended so far and leaves *pHRecord unwritten.
    if (KResult result = ReadStoredForm(pRecord, pBuffer, bufferSize, pInfo); result < 0) {
        KObjectFree(&pRecord->Header);
        return result;
    }
    *pHRecord = &pRecord->Header;
    return 0;
}

KResult KLRecordLoad(HKObject hRecord, const void *pBuffer, size_t bufferSize, KUInt32 /*flags*/,
                     KLRecordInfo *pInfo) {
    if (KResult result = CheckRecord(hRecord); result < 0) return result;
    if (!pBuffer) return KSetArgNull(L"pBuffer");
    KLRecord *pRecord = AsRecord(hRecord);
    // Only records created with KLR_FLAG_ALIGNED can be loaded into; others are refused before the
    // buffer is read.
    if (!pRecord->Aligned) return KSetError(KE_InvalidOperation);
    return ReadStoredForm(pRecord, pBuffer, bufferSize, pInfo);
}

KResult KLRecordClone(HKObject hRecord, HKObject *pHClonedRecord) {
    KErrorClear();
    if (KResult result = CheckRecord(hRecord); result < 0) return result;
    return KLRecordCloneEx(hRecord, AsRecord(hRecord)->Subrecords.Count, pHClonedRecord);
}

// Copies the first subrecordCount sub-records together with the header fields; 0 gives a clone
// with fields only.
KResult KLRecordCloneEx(HKObject hRecord, KInt32 subrecordCount, HKObject *pHClonedRecord) {
    KErrorClear();
    if (KResult result = CheckRecord(hRecord); result < 0) return result;
    if (!pHClonedRecord) return KSetArgNull(L"pHClonedRecord");
    const KLRecord *pSource = AsRecord(hRecord);
    if (subrecordCount > pSource->Subrecords.Count) return KSetArgOutOfRange(L"subrecordCount");
    if (subrecordCount < 0) return KSetArgNegative(L"leaveSubrecordCount");
    if (pSource->SubrecordSize < 0) return KSetError(KE_Argument, L"KLRecord subrecord size is less than zero");
    KLRecord *pClone = nullptr;
    // The in-buffer flag is deliberately not passed on: the clone owns copies of its blocks and
    // does not depend on the source's buffer.
    if (KResult result = NewRecord(pSource->Aligned ? KLR_FLAG_ALIGNED : 0u, &pClone); result < 0) return result;
    pClone->Quality = pSource->Quality;
    pClone->FlagByte = pSource->FlagByte;
    pClone->SubrecordSize = pSource->SubrecordSize;
    pClone->CbeffProductType = pSource->CbeffProductType;
    const auto size = static_cast<KSizeType>(pSource->SubrecordSize);
    for (KInt32 i = 0; i < subrecordCount; ++i) {
        const KByte *source = BlocksOf(pSource)[i];
        // A null source block with a nonzero size is turned into an error before anything is
        // appended, so the copy below has both a source and a destination.
        KResult result = size > 0 && !source ? KSetError(KE_NullReference) : AppendSubrecord(pClone, size);
        if (result < 0) {
            KObjectFree(&pClone->Header);
            return result;
        }
        if (size > 0) std::memcpy(BlocksOf(pClone)[i], source, size);
    }
    *pHClonedRecord = &pClone->Header;
    return 0;
}

KResult KLRecordSetCbeffProductType(HKObject hRecord, KUInt16 value) {
    return kFields.Set(hRecord, value, &KLRecord::CbeffProductType);
}
KResult KLRecordGetCbeffProductType(HKObject hRecord, KUInt16 *pValue) {
    return kFields.Get(hRecord, pValue, &KLRecord::CbeffProductType);
}
KResult KLRecordSetQuality(HKObject hRecord, KUInt8 value) { return kFields.Set(hRecord, value, &KLRecord::Quality); }
KResult KLRecordGetQuality(HKObject hRecord, KUInt8 *pValue) {
    return kFields.Get(hRecord, pValue, &KLRecord::Quality);
}

KResult KLRecordGetCbeffProductTypeMem(const void *pBuffer, size_t bufferSize, KUInt16 *pValue) {
    KErrorClear();
    KUInt8 minor = 0;
    if (KResult result = CheckInPlace(pBuffer, bufferSize, pValue, &minor); result < 0) return result;
    // Minors 0 and 1 do not store the field. Reading on would return bytes that belong to
    // something else, so 0 is reported.
    if (minor < 2) {
        *pValue = 0;
        return 0;
    }
    KByteReader in(pBuffer, bufferSize);
    in.Seek(16);
    // The header check covers 15 bytes, but this field occupies bytes 16 and 17, so a short buffer
    // can still fail here.
    return in.ReadU16LE(*pValue) ? 0 : KSetError(KE_EndOfStream);
}

KResult KLRecordGetQualityMem(const void *pBuffer, size_t bufferSize, KUInt8 *pValue) {
    KUInt8 minor = 0;
    if (KResult result = CheckInPlace(pBuffer, bufferSize, pValue, &minor); result < 0) return result;
    // In minor 0, byte 9 is the first byte of the sub-record size, not a quality, so the not-set
    // value 255 is returned.
    if (minor < 1) {
        *pValue = kQualityNotSet;
        return 0;
    }
    *pValue = static_cast<const KByte *>(pBuffer)[9];  // the check guarantees 15 bytes
    return 0;
}

}  // extern "C"

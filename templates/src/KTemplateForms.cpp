// Stored single-modality templates: parse in place, record count and palm
// flag in place, validation, size computation and writing from stored
// records. One implementation serves the iris, finger, palm and face kinds.
#include <cstring>
#include <string>

#include "KERecord.h"
#include "KFRecord.h"
#include "KLRecord.h"
#include "KTemplateKinds.hpp"
#include "internal/KBoundary.hpp"
#include "internal/KByteCursor.hpp"
#include "internal/KCheck.hpp"

using namespace Vantor::Internal;

namespace Vantor::Internal {

// Reads, checks and writes stored templates, a 10-byte header followed by records laid end to end,
// for iris, face, and finger or palm data. The exported functions clear the last error and pass
// one of three constant kind descriptions to shared code, which branches on its letter and its
// finger flag. Parsing copies no record: it returns pointers into the caller's buffer, so that
// buffer must outlive them. Validation parses twice, first for the count and then for the record
// positions, before it checks the records one by one. Writing runs the size computation first and
// relies on its lower limit when it later reads record headers.
const KTemplateKind kIrisTemplateKind = {'E', false, 16, L"KETemplate", L"KERecord", L"KET_MAX_RECORD_COUNT", false};
const KTemplateKind kFingerTemplateKind = {'F', true, 19, L"KFTemplate", L"KFRecord", L"KFT_MAX_RECORD_COUNT", true};
const KTemplateKind kFaceTemplateKind = {'L', false, 15, L"KLTemplate", L"KLRecord", L"KLT_MAX_RECORD_COUNT", true};

}  // namespace Vantor::Internal

namespace {

// Offsets into a stored finger record. The high four bits of the version byte decide both how wide
// the size field is and whether the impression byte can mark a palm.
constexpr uint8_t kFingerVersionOffset = 3;
constexpr uint8_t kFingerImpressionOffset = 10;
constexpr uint8_t kPalmImpressionMin = 10;

// "<type><middle><record><tail>" as a message; the builder never throws out
// of an exported function, since every caller runs under KGuard.
KResult Fail(KResult code, const std::wstring &message) { return KSetError(code, message.c_str()); }

// Returns a std::wstring because the messages are built with +, which does not join a wide literal
// to a plain wchar_t pointer.
std::wstring T(const KTemplateKind &kind) { return kind.TypeName; }
std::wstring R(const KTemplateKind &kind) { return kind.RecordName; }

// Reads little-endian at any alignment. The bytes 2C 01 00 00 give 44 + 256 = 300. Each byte is
// widened to uint32_t before its shift, so a high p[3] never lands in the sign bit of an int.
uint32_t ReadU32(const uint8_t *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t ReadU16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// A stored record's own size field. The caller guarantees the kind's
// smallest record size in bytes.
uint32_t StoredRecordSize(const KTemplateKind &kind, const uint8_t *record) {
    // Iris sizes take 16 bits and face sizes 32. A finger record depends on its version byte: 0x30
    // has 3 in the high half and is read as 32 bits, while 0x21 has 2 there and is read as 16
    // bits.
    switch (kind.Letter) {
    case 'E':
        return ReadU16(record + 4);
    case 'L':
        return ReadU32(record + 4);
    default:
        return (record[kFingerVersionOffset] >> 4) >= 3 ? ReadU32(record + 4) : ReadU16(record + 4);
    }
}

// Palm classification of a finger record holding at least 11 bytes.
bool IsPalmRecord(const uint8_t *record) {
    // The version test comes first, so for versions below 3 the impression byte is not read and
    // the record counts as finger. With version 3, impression 9 is finger and 10 is palm.
    return (record[kFingerVersionOffset] >> 4) >= 3 && record[kFingerImpressionOffset] >= kPalmImpressionMin;
}

// Reads three bytes without a size check, so callers must first know that the record is at least
// that long. A palm record carries the same letter as a finger record; only the template signature
// has a 'P'.
bool HasRecordSignature(const KTemplateKind &kind, const uint8_t *record) {
    return record[0] == 'K' && record[1] == static_cast<uint8_t>(kind.Letter) && record[2] == 'R';
}

// Outputs are optional and are filled in as the parse advances, so a late failure can leave
// earlier ones already written. The two arrays need room for as many entries as the count byte can
// announce, up to 255.
KResult ParseBody(const KTemplateKind &kind, const uint8_t *bytes, size_t bufferSize, KInt32 *pIsPalm,
                  KUInt8 *pTemplateFlag, KUInt8 *pMinorVersion, KUInt32 *pStoredSize, KUInt8 *pHeaderSize,
                  KInt32 *pRecordCount, const void **arPRecords, KUInt32 *arRecordSizes) {
    if (bufferSize < 3) return KSetError(KE_EndOfStream);
    bool palmTemplate = false;
    bool signatureOk = bytes[0] == 'K';
    bool bare = false;
    if (signatureOk) {
        // The third byte separates the two accepted forms: 'T' starts a template with a header,
        // 'R' a single record with no header around it.
        if (bytes[1] == static_cast<uint8_t>(kind.Letter) && (bytes[2] == 'T' || bytes[2] == 'R')) {
            bare = bytes[2] == 'R';
        } else if (kind.Finger && bytes[1] == 'P' && bytes[2] == 'T') {
            // 'P' is accepted only together with 'T'. A buffer starting with "KPR" falls through
            // to the format error.
            palmTemplate = true;
        } else {
            signatureOk = false;
        }
    }
    if (!signatureOk) return Fail(KE_Format, L"Invalid " + T(kind) + L" format identifier");
    if (bare) {
        // Stays false for iris and face, which have no palm form.
        bool isPalm = false;
        if (kind.Finger)
            if (KResult result = KFClassifyStoredRecord(bytes, bufferSize, isPalm); result < 0) return result;
        // The size is handed out as a KUInt32 below, and a larger value would be cut off silently
        // by the cast.
        if (bufferSize > UINT32_MAX)
            return KSetArgError(KE_ArgumentOutOfRange, L"bufferSize", L" is greater than K_UINT_MAX");
        if (pIsPalm) *pIsPalm = isPalm ? 1 : 0;
        // A bare record is presented as a template of one record: the flag is 0, the header values
        // are 0 because there is no header, and the count is 1.
        if (pTemplateFlag) *pTemplateFlag = 0;
        if (pMinorVersion) *pMinorVersion = 0;
        if (pStoredSize) *pStoredSize = 0;
        if (pHeaderSize) *pHeaderSize = 0;
        if (pRecordCount) *pRecordCount = 1;
        if (arPRecords) arPRecords[0] = bytes;
        // The size given here is the whole buffer's, not the value of the record's own size field.
        if (arRecordSizes) arRecordSizes[0] = static_cast<KUInt32>(bufferSize);
        return 0;
    }
    if (bufferSize < kTemplateHeaderSize) return KSetError(KE_EndOfStream);
    // The high half of byte 3 must be 1 and the low half is free: 0x10 and 0x12 pass, the latter
    // with minor version 2, while 0x20 is refused.
    if (bytes[3] >> 4 != 1) return Fail(KE_Format, L"Invalid " + T(kind) + L" version");
    if (pTemplateFlag) *pTemplateFlag = 1;
    if (pMinorVersion) *pMinorVersion = bytes[3] & 0x0F;
    // Header layout: bytes 0 to 2 signature, 3 version, 4 to 7 total size, 8 header size, 9 record
    // count.
    const uint32_t storedSize = ReadU32(bytes + 4);
    const uint8_t headerSize = bytes[8];
    const uint8_t count = bytes[9];
    // A header longer than 10 bytes is accepted. The walk starts at headerSize, so the extra
    // header bytes are skipped.
    if (headerSize < kTemplateHeaderSize)
        return Fail(KE_Format, T(kind) + L" stored header size is less than minimal possible value");
    // Also protects the walk below, whose first subtraction, storedSize - headerSize, would
    // otherwise wrap around.
    if (storedSize < headerSize)
        return kind.StoredSizeMessage ? Fail(KE_Format, T(kind) + L" stored size is less than expected")
                                      : KSetError(KE_Format);
    // A buffer longer than the stored size is fine. From here on storedSize is the limit, so bytes
    // behind it are never looked at.
    if (bufferSize < storedSize) return KSetError(KE_EndOfStream);
    if (pStoredSize) *pStoredSize = storedSize;
    if (pHeaderSize) *pHeaderSize = headerSize;
    if (pRecordCount) *pRecordCount = count;
    // With neither array wanted the records are not visited. The count is then just what the
    // header says, and the palm flag comes from the signature alone.
    if (!arPRecords && !arRecordSizes) {
        if (pIsPalm) *pIsPalm = palmTemplate ? 1 : 0;
        return 0;
    }
    // Invariant: consumed never exceeds storedSize, so left cannot wrap. For an iris template with
    // storedSize 50, headerSize 10 and records of 24 and 16 bytes, left is 40 and then 16, and
    // consumed ends at 50.
    uint64_t consumed = headerSize;
    for (int i = 0; i < count; ++i) {
        const uint64_t left = storedSize - consumed;
        // Must come before the signature, size and palm reads below, which touch the record's
        // first bytes. The palm test reaches byte 10, and the finger minimum of 19 covers that.
        if (left < kind.MinRecordSize)
            return Fail(KE_Format, L"Invalid stored " + T(kind) + L" size: no space for " + R(kind) + L" header");
        const uint8_t *record = bytes + consumed;
        if (!HasRecordSignature(kind, record))
            return Fail(KE_Format, T(kind) + L" record is not a " + R(kind));
        const uint32_t recordSize = StoredRecordSize(kind, record);
        // A template is all palm or all finger, so every record must agree with the template's
        // signature.
        if (kind.Finger && IsPalmRecord(record) != palmTemplate)
            return KSetError(KE_Format, L"Palm KFTemplate contains finger KFRecord or vice versa");
        // Keeps the invariant of the walk: a record that claims more than what is left ends the
        // parse before consumed can pass storedSize.
        if (recordSize > left)
            return Fail(KE_Format, L"Invalid stored " + T(kind) + L" size: no space for " + R(kind));
        if (arPRecords) arPRecords[i] = record;
        if (arRecordSizes) arRecordSizes[i] = recordSize;
        consumed += recordSize;
    }
    // The records must fill the stored size exactly. With a count of 0 this means that storedSize
    // must equal headerSize.
    if (consumed != storedSize) return Fail(KE_Format, T(kind) + L" size is greater than expected");
    if (pIsPalm) *pIsPalm = palmTemplate ? 1 : 0;
    return 0;
}

// Record count or palm flag of a stored template or bare record in place.
KResult CheckInPlace(const KTemplateKind &kind, const void *pBuffer, size_t bufferSize, KInt32 *pCount,
                     KInt32 *pIsPalm) {
    // The null outputs mean "not wanted" here, so the exported callers check their own pValue
    // before they come in.
    if (!pBuffer) return KSetArgNull(L"pBuffer");
    if (bufferSize < 3) return KSetError(KE_EndOfStream);
    const uint8_t *bytes = static_cast<const uint8_t *>(pBuffer);
    const bool isK = bytes[0] == 'K';
    // Accepts the same signatures as ParseBody, but the records behind the header are not walked.
    const bool stored = isK && bytes[2] == 'T' &&
                        (bytes[1] == static_cast<uint8_t>(kind.Letter) || (kind.Finger && bytes[1] == 'P'));
    const bool bare = isK && bytes[2] == 'R' && bytes[1] == static_cast<uint8_t>(kind.Letter);
    if (stored) {
        if (bufferSize < kTemplateHeaderSize) return KSetError(KE_EndOfStream);
        if (bytes[3] >> 4 != 1) return Fail(KE_Format, L"Invalid " + T(kind) + L" major version");
        // Taken straight from the header byte, without comparing the stored size with the buffer.
        if (pCount) *pCount = bytes[9];
        if (pIsPalm) *pIsPalm = bytes[1] == 'P' ? 1 : 0;
        return 0;
    }
    if (bare) {
        KResult result = 0;
        bool isPalm = false;
        // A bare iris or face record has to pass its record type's own check before it counts as
        // one. A finger record only needs enough bytes to be classified.
        switch (kind.Letter) {
        case 'E':
            result = KERecordCheck(pBuffer, bufferSize, nullptr, nullptr);
            break;
        case 'L':
            result = KLRecordCheck(pBuffer, bufferSize, nullptr, nullptr);
            break;
        default:
            result = KFClassifyStoredRecord(bytes, bufferSize, isPalm);
            break;
        }
        if (result < 0) return result;
        if (pCount) *pCount = 1;
        if (pIsPalm) *pIsPalm = isPalm ? 1 : 0;
        return 0;
    }
    return Fail(KE_Format, L"Invalid " + T(kind) + L" format identifier");
}

// Passes the record to the validator for its kind. The default branch serves finger and palm
// records alike.
KResult ValidateRecord(const KTemplateKind &kind, const void *record, size_t size) {
    switch (kind.Letter) {
    case 'E':
        return KERecordValidateMemory(record, size);
    case 'L':
        return KLRecordValidate(record, size);
    default:
        return KFRecordValidate(record, size);
    }
}

}  // namespace

namespace Vantor::Internal {

KResult KFClassifyStoredRecord(const uint8_t *record, size_t size, bool &isPalm) {
    // Four bytes are needed to reach the version byte at offset 3.
    if (size < 4) return KSetError(KE_EndOfStream);
    // From version 3 on the impression byte at offset 10 is needed too, so a size of 10 fails and
    // 11 passes. On failure isPalm is left untouched.
    if ((record[kFingerVersionOffset] >> 4) >= 3 && size <= kFingerImpressionOffset) return KSetError(KE_EndOfStream);
    isPalm = IsPalmRecord(record);
    return 0;
}

KResult KTemplateParseOf(const KTemplateKind &kind, const void *pBuffer, size_t bufferSize, KInt32 *pIsPalm,
                         KUInt8 *pTemplateFlag, KUInt8 *pMinorVersion, KUInt32 *pStoredSize, KUInt8 *pHeaderSize,
                         KInt32 *pRecordCount, const void **arPRecords, KUInt32 *arRecordSizes) {
    if (!pBuffer) return KSetArgNull(L"pBuffer");
    // ParseBody builds messages in std::wstring, which can throw when memory runs out, so it runs
    // inside the guard.
    return KGuard([&]() -> KResult {
        return ParseBody(kind, static_cast<const uint8_t *>(pBuffer), bufferSize, pIsPalm, pTemplateFlag,
                         pMinorVersion, pStoredSize, pHeaderSize, pRecordCount, arPRecords, arRecordSizes);
    });
}

KResult KTemplateCalculateSizeOf(const KTemplateKind &kind, KInt32 recordCount, const KUInt32 *arRecordSizes,
                                 KUInt32 *pSize) {
    return KGuard([&]() -> KResult {
        // The count is checked before the array, as it decides whether the array may be null: an
        // empty template needs no sizes and comes to 10 bytes.
        if (recordCount < 0) return KSetArgNegative(L"recordCount");
        if (recordCount > 255)
            return KSetArgError(KE_ArgumentOutOfRange, L"recordCount",
                                (std::wstring(L" is greater than ") + kind.MaxCountName).c_str());
        if (!arRecordSizes && recordCount != 0) return KSetArgNull(L"arRecordSizes");
        if (!pSize) return KSetArgNull(L"pSize");
        // Summed in 64 bits and compared after each addition, so the limit is noticed before
        // anything is narrowed. Two records of 16 bytes give 10 + 16 + 16 = 42.
        uint64_t size = kTemplateHeaderSize;
        for (KInt32 i = 0; i < recordCount; ++i) {
            if (arRecordSizes[i] < kind.MinRecordSize)
                return KSetError(KE_Argument, L"One of arRecordSizes elements is less than minimal possible value");
            size += arRecordSizes[i];
            if (size > UINT32_MAX) return Fail(KE_Overflow, T(kind) + L" size is greater than K_UINT_MAX");
        }
        *pSize = static_cast<KUInt32>(size);
        return 0;
    });
}

KResult KTemplateSaveRecordsOf(const KTemplateKind &kind, bool isPalm, KInt32 recordCount,
                               const void *const *arPRecords, const KUInt32 *arRecordSizes, void *pBuffer,
                               size_t bufferSize, KUInt32 *pSize) {
    // Computed before the guard and into a local, so the caller's *pSize changes only once the
    // whole template has been written.
    KUInt32 size = 0;
    if (KResult result = KTemplateCalculateSizeOf(kind, recordCount, arRecordSizes, &size); result < 0)
        return result;
    return KGuard([&]() -> KResult {
        if (!arPRecords && recordCount != 0) return KSetArgNull(L"arPRecords");
        if (!pBuffer) return KSetArgNull(L"pBuffer");
        if (!pSize) return KSetArgNull(L"pSize");
        if (bufferSize < size) return KSetArgError(KE_Argument, L"bufferSize", L" is less than required");
        uint8_t *out = static_cast<uint8_t *>(pBuffer);
        // The header goes in before the records are checked, so a failure in the loop leaves a
        // partly written buffer. Records already standing at their final place start at offset 10
        // and are not overwritten by it.
        out[0] = 'K';
        out[1] = static_cast<uint8_t>(kind.Finger && isPalm ? 'P' : kind.Letter);
        out[2] = 'T';
        // Major version 1 in the high half, which is what ParseBody demands, and minor version 0.
        out[3] = 0x10;
        // The total size, lowest byte first, as ReadU32 expects it: 300 is written as 2C 01 00 00.
        out[4] = static_cast<uint8_t>(size);
        out[5] = static_cast<uint8_t>(size >> 8);
        out[6] = static_cast<uint8_t>(size >> 16);
        out[7] = static_cast<uint8_t>(size >> 24);
        out[8] = static_cast<uint8_t>(kTemplateHeaderSize);
        out[9] = static_cast<uint8_t>(recordCount);
        uint64_t position = kTemplateHeaderSize;
        for (KInt32 i = 0; i < recordCount; ++i) {
            const uint8_t *record = static_cast<const uint8_t *>(arPRecords[i]);
            if (!record) return KSetError(KE_Argument, L"One of arPRecords elements is NULL");
            // The size computation guarantees the kind's smallest record here.
            if (!HasRecordSignature(kind, record))
                return Fail(KE_Argument, L"One of arPRecords elements does not specify a " + R(kind));
            // Mixed content is refused here because ParseBody would reject the finished template
            // for the same reason.
            if (kind.Finger && IsPalmRecord(record) != isPalm)
                return KSetError(KE_Argument,
                                 L"One of arPRecords elements specifies finger KFRecord in palm KFTemplate or vice "
                                 L"versa");
            // A reader steps from record to record by the stored sizes. If one differed from the
            // size used for placing, the next record would be looked for at the wrong offset.
            if (StoredRecordSize(kind, record) != arRecordSizes[i])
                return Fail(KE_Argument,
                            L"One of arRecordSizes elements value is not equal to corresponding " + R(kind) +
                                L" stored size");
            // A record already in position is left alone, which is how a caller that serialised
            // straight into this buffer avoids a second copy. memmove allows the source to overlap
            // its destination.
            if (record != out + position) std::memmove(out + position, record, arRecordSizes[i]);
            position += arRecordSizes[i];
        }
        if (position != size)
            return Fail(KE_Failed, L"Actual and calculated sizes of saved " + T(kind) + L" do not match");
        *pSize = size;
        return 0;
    });
}

KResult KTemplateValidateOf(const KTemplateKind &kind, const void *pBuffer, size_t bufferSize) {
    // The first pass only checks the header and obtains the count. The second pass walks the
    // records and fills the arrays.
    KInt32 count = 0;
    if (KResult result = KTemplateParseOf(kind, pBuffer, bufferSize, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          &count, nullptr, nullptr);
        result < 0)
        return result;
    // At most 255 records: the arrays live on the stack.
    const void *starts[255];
    KUInt32 sizes[255];
    if (KResult result = KTemplateParseOf(kind, pBuffer, bufferSize, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          &count, starts, sizes);
        result < 0)
        return result;
    // Stops at the first record that fails, with that record's error. A template without records
    // passes, and a bare record is checked over the whole buffer size.
    for (KInt32 i = 0; i < count; ++i)
        if (KResult result = ValidateRecord(kind, starts[i], sizes[i]); result < 0) return result;
    return 0;
}

}  // namespace Vantor::Internal

extern "C" {

// The null in the palm position is deliberate: only the finger kind reports a palm flag.
KResult KETemplateParse(const void *pBuffer, size_t bufferSize, KUInt8 *pTemplateFlag, KUInt8 *pMinorVersion,
                        KUInt32 *pStoredSize, KUInt8 *pHeaderSize, KInt32 *pRecordCount, const void **arPRecords,
                        KUInt32 *arRecordSizes) {
    KErrorClear();
    return KTemplateParseOf(kIrisTemplateKind, pBuffer, bufferSize, nullptr, pTemplateFlag, pMinorVersion,
                            pStoredSize, pHeaderSize, pRecordCount, arPRecords, arRecordSizes);
}

KResult KLTemplateParse(const void *pBuffer, size_t bufferSize, KUInt8 *pTemplateFlag, KUInt8 *pMinorVersion,
                        KUInt32 *pStoredSize, KUInt8 *pHeaderSize, KInt32 *pRecordCount, const void **arPRecords,
                        KUInt32 *arRecordSizes) {
    KErrorClear();
    return KTemplateParseOf(kFaceTemplateKind, pBuffer, bufferSize, nullptr, pTemplateFlag, pMinorVersion,
                            pStoredSize, pHeaderSize, pRecordCount, arPRecords, arRecordSizes);
}

// Accepts both finger and palm templates; *pIsPalm tells the caller which one it was.
KResult KFTemplateParse(const void *pBuffer, size_t bufferSize, KInt32 *pIsPalm, KUInt8 *pTemplateFlag,
                        KUInt8 *pMinorVersion, KUInt32 *pStoredSize, KUInt8 *pHeaderSize, KInt32 *pRecordCount,
                        const void **arPRecords, KUInt32 *arRecordSizes) {
    KErrorClear();
    return KTemplateParseOf(kFingerTemplateKind, pBuffer, bufferSize, pIsPalm, pTemplateFlag, pMinorVersion,
                            pStoredSize, pHeaderSize, pRecordCount, arPRecords, arRecordSizes);
}

// The output is checked before the buffer, so with both null the error names pValue.
KResult KETemplateGetRecordCountMem(const void *pBuffer, size_t bufferSize, KInt32 *pValue) {
    KErrorClear();
    if (!pValue) return KSetArgNull(L"pValue");
    return KGuard([&] { return CheckInPlace(kIrisTemplateKind, pBuffer, bufferSize, pValue, nullptr); });
}

KResult KLTemplateGetRecordCountMem(const void *pBuffer, size_t bufferSize, KInt32 *pValue) {
    KErrorClear();
    if (!pValue) return KSetArgNull(L"pValue");
    return KGuard([&] { return CheckInPlace(kFaceTemplateKind, pBuffer, bufferSize, pValue, nullptr); });
}

KResult KFTemplateGetRecordCountMem(const void *pBuffer, size_t bufferSize, KInt32 *pValue) {
    KErrorClear();
    if (!pValue) return KSetArgNull(L"pValue");
    return KGuard([&] { return CheckInPlace(kFingerTemplateKind, pBuffer, bufferSize, pValue, nullptr); });
}

// Uses the same in-place check as the record count, but asks for the palm flag only.
KResult KFTemplateIsPalmMem(const void *pBuffer, size_t bufferSize, KInt32 *pValue) {
    KErrorClear();
    if (!pValue) return KSetArgNull(L"pValue");
    return KGuard([&] { return CheckInPlace(kFingerTemplateKind, pBuffer, bufferSize, nullptr, pValue); });
}

KResult KETemplateValidate(const void *pBuffer, size_t bufferSize) {
    KErrorClear();
    return KTemplateValidateOf(kIrisTemplateKind, pBuffer, bufferSize);
}
KResult KFTemplateValidate(const void *pBuffer, size_t bufferSize) {
    KErrorClear();
    return KTemplateValidateOf(kFingerTemplateKind, pBuffer, bufferSize);
}
KResult KLTemplateValidate(const void *pBuffer, size_t bufferSize) {
    KErrorClear();
    return KTemplateValidateOf(kFaceTemplateKind, pBuffer, bufferSize);
}

KResult KETemplateCalculateSize(KInt32 recordCount, const KUInt32 *arRecordSizes, KUInt32 *pSize) {
    KErrorClear();
    return KTemplateCalculateSizeOf(kIrisTemplateKind, recordCount, arRecordSizes, pSize);
}
KResult KLTemplateCalculateSize(KInt32 recordCount, const KUInt32 *arRecordSizes, KUInt32 *pSize) {
    KErrorClear();
    return KTemplateCalculateSizeOf(kFaceTemplateKind, recordCount, arRecordSizes, pSize);
}
// The palm argument makes no difference: both forms share the 10-byte header and the smallest
// record size of 19.
KResult KFTemplateCalculateSize(KInt32 /*isPalm*/, KInt32 recordCount, const KUInt32 *arRecordSizes, KUInt32 *pSize) {
    KErrorClear();
    return KTemplateCalculateSizeOf(kFingerTemplateKind, recordCount, arRecordSizes, pSize);
}

KResult KETemplateSaveRecordsToMemory(KInt32 recordCount, const void *const *arPRecords, const KUInt32 *arRecordSizes,
                                      void *pBuffer, size_t bufferSize, KUInt32 *pSize) {
    KErrorClear();
    return KTemplateSaveRecordsOf(kIrisTemplateKind, false, recordCount, arPRecords, arRecordSizes, pBuffer,
                                  bufferSize, pSize);
}
KResult KLTemplateSaveRecordsToMemory(KInt32 recordCount, const void *const *arPRecords, const KUInt32 *arRecordSizes,
                                      void *pBuffer, size_t bufferSize, KUInt32 *pSize) {
    KErrorClear();
    return KTemplateSaveRecordsOf(kFaceTemplateKind, false, recordCount, arPRecords, arRecordSizes, pBuffer,
                                  bufferSize, pSize);
}
// Any nonzero isPalm selects the palm signature, and every record passed in must then be a palm
// record.
KResult KFTemplateSaveRecordsToMemory(KInt32 isPalm, KInt32 recordCount, const void *const *arPRecords,
                                      const KUInt32 *arRecordSizes, void *pBuffer, size_t bufferSize,
                                      KUInt32 *pSize) {
    KErrorClear();
    return KTemplateSaveRecordsOf(kFingerTemplateKind, isPalm != 0, recordCount, arPRecords, arRecordSizes, pBuffer,
                                  bufferSize, pSize);
}

}  // extern "C"

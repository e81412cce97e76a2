// Moving finger records to and from their stored forms: save by version and
// flags, sizes, the header check, validation, creation from memory, reload
// into an existing record, and the header fields read in place.
#include <cstring>

#include "KError.h"
#include "KFRecordForms.hpp"
#include "KMemory.h"
#include "internal/KCheck.hpp"
#include "internal/KOwners.hpp"

namespace Vantor::Internal {

// Works out what a save keeps, so that sizing and writing in KFRecordSaveV2 go by one answer. A
// part is written if the record has it and no flag drops it; a flag cannot add a part the record
// lacks.
KFSaveChoice ChooseSaved(const KFRecord *pRecord, KUInt32 saveFlags) {
    KFSaveChoice choice{};
    choice.MinutiaFormat = pRecord->MinutiaFormat & 7;
    if (saveFlags & KFR_SAVE_NO_QUALITIES) choice.MinutiaFormat &= ~kfmfHasQuality;
    if (saveFlags & KFR_SAVE_NO_CURVATURES) choice.MinutiaFormat &= ~kfmfHasCurvature;
    if (saveFlags & KFR_SAVE_NO_G) choice.MinutiaFormat &= ~kfmfHasG;
    choice.RidgeCountsType = (saveFlags & KFR_SAVE_NO_RIDGE_COUNTS) ? KInt32{kfrctNone} : pRecord->RidgeCountsType;
    // With singular points dropped, the three counts keep the zeros from the initialiser, and the
    // writer then stores empty lists.
    if (!(saveFlags & KFR_SAVE_NO_SINGULAR_POINTS)) {
        choice.CoreCount = pRecord->Cores.Count;
        choice.DeltaCount = pRecord->Deltas.Count;
        choice.DoubleCoreCount = pRecord->DoubleCores.Count;
    }
    return choice;
}

// The reader clears these bits from the record's own format but keeps the stored format in the
// decoding context, because dropped bytes still take up room in each stored minutia.
KInt32 DroppedFormatBits(KUInt32 readFlags) {
    return ((readFlags & KFR_READ_DROP_QUALITIES) ? kfmfHasQuality : 0) |
           ((readFlags & KFR_READ_DROP_CURVATURES) ? kfmfHasCurvature : 0) |
           ((readFlags & KFR_READ_DROP_G) ? kfmfHasG : 0);
}

// Keeps the read flags in the record, since KFSubRecordParseV2 is handed nothing but the
// sub-record and is not called during the read when decoding is deferred.
void NoteReadFlags(KFDecodingContext &context, KUInt32 readFlags) {
    context.DropQualities = (readFlags & KFR_READ_DROP_QUALITIES) ? KTrue : KFalse;
    context.DropCurvatures = (readFlags & KFR_READ_DROP_CURVATURES) ? KTrue : KFalse;
    context.DropG = (readFlags & KFR_READ_DROP_G) ? KTrue : KFalse;
    context.IgnoreRidgeCounts = (readFlags & KFR_READ_IGNORE_RIDGE_COUNTS) ? KTrue : KFalse;
}

// Finds the largest coordinate, in units of 1/500 of the resolution's length unit, whose rounded
// pixel still lies inside the image. The division gives a first guess and the loop steps down past
// rounding. For size 100 at resolution 250 the guess is 200 (pixel 100); 199 also rounds to 100,
// and 198 gives 99, so the result is 198. The resolution must not be zero; KFRecordReadV2 rejects
// zero before calling.
KInt32 LargestCoordinate(KUInt16 size, KUInt16 resolution) {
    KInt64 x = static_cast<KInt64>(size) * 500 / resolution;
    while (x > 0 && (x * 2 * resolution + 500) / 1000 >= size) --x;
    return static_cast<KInt32>(x);
}

// Save-side test of a point. Palms are held to a fixed limit alone, while fingers must also fall
// inside the image once converted to pixels.
bool PointFits(const KFRecord *pRecord, KInt32 x, KInt32 y) {
    if (IsPalm(pRecord)) return x <= KFR_MAX_PALM_COORDINATE && y <= KFR_MAX_PALM_COORDINATE;
    // Tested ahead of UncheckedCoordinates, so that setting lifts the image test but not the fixed
    // limit.
    if (x > KFR_MAX_FINGER_COORDINATE || y > KFR_MAX_FINGER_COORDINATE) return false;
    if (pRecord->UncheckedCoordinates) return true;
    return PixelOf(x, pRecord->HorzResolution) < pRecord->Width && PixelOf(y, pRecord->VertResolution) < pRecord->Height;
}

// Makes room for a grid of orientations but leaves BoWidth and BoHeight alone; the reader sets
// those after the grid has decoded. Width and height must already be within
// KFR_MAX_BLOCK_ORIENTATION_SIZE, as the product is used unchecked.
KResult PrepareGrid(KFRecord *pRecord, KInt32 width, KInt32 height, bool reuse) {
    constexpr KSizeType kLargestGrid = KFR_MAX_BLOCK_ORIENTATION_SIZE * KFR_MAX_BLOCK_ORIENTATION_SIZE;
    // A reload resizes the block to the largest grid; for a block of that
    // size already this keeps it in place.
    void *block = pRecord->BlockOrientations;
    const KSizeType size = reuse ? kLargestGrid : static_cast<KSizeType>(width * height);
    // The call works on a local pointer, so on failure the record's own pointer is not
    // overwritten.
    if (KResult result = KReAlloc(&block, size); result < 0) return result;
    pRecord->BlockOrientations = static_cast<KByte *>(block);
    return 0;
}

// Upper bound on the bytes ridge counts can take, for size estimates made without the actual
// entries. The variable type is charged for eight neighbors per minutia: 3 minutiae need at most 3
// * 25 = 75 bytes in the narrow form. A negative count is taken as zero, and a type not listed
// adds nothing.
KInt64 LargestRidgeCountsSize(KInt32 minutiaCount, KInt32 type, bool wide) {
    KInt64 perMinutia = 0;
    switch (type) {
        case kfrctFourNeighbors: perMinutia = wide ? 4 : 2; break;
        case kfrctEightNeighbors: perMinutia = wide ? 8 : 4; break;
        case kfrctFourNeighborsWithIndexes: perMinutia = wide ? 12 : 6; break;
        case kfrctEightNeighborsWithIndexes: perMinutia = wide ? 24 : 12; break;
        case kfrctVariableNeighborsWithIndexes: perMinutia = wide ? 2 + 6 * 8 : 1 + 3 * 8; break;
        default: break;
    }
    KInt64 size = perMinutia * (minutiaCount > 0 ? minutiaCount : 0);
    // Wide sizes are rounded up to a multiple of four: 3 minutiae of the variable type give 3 * 50
    // = 150, stored as 152.
    return wide ? (size + 3) & ~KInt64{3} : size;
}

}  // namespace Vantor::Internal

using namespace Vantor::Internal;

namespace {

constexpr KUInt8 kSignature[3] = {'K', 'F', 'R'};

// The length test comes first so that the comparison stays inside the buffer. Data that fails here
// is treated as the legacy form, not refused outright.
bool IsSigned(const KByte *pData, size_t length) { return length >= 3 && std::memcmp(pData, kSignature, 3) == 0; }

// A bare cast with no check: callers pass a handle that went through KCheckHandle or that they
// have just created.
KFRecord *AsRecord(HKObject hRecord) { return reinterpret_cast<KFRecord *>(hRecord); }

// The record's values that every stored form needs (-10, no message).
KResult CheckSavable(const KFRecord *pRecord) {
    const KInt32 impression = pRecord->ImpressionType, position = pRecord->Position, pattern = pRecord->PatternClass;
    if (impression < 0 || impression > kLargestImpressionType) return KSetError(KE_Argument);
    // Accepts the finger and palm ranges together; the next test ties the range to the kind of
    // record, so a finger record at position 20 passes here and fails there.
    if (!((position >= 0 && position <= 10) || (position >= 20 && position <= 36))) return KSetError(KE_Argument);
    if (IsPalm(pRecord) ? (position < 20 || pattern != 0) : (position > 10 || pattern < 0 || (pattern > 12 && pattern != 15)))
        return KSetError(KE_Argument);
    // KFRecordReadV2 applies the same test to what it reads, so a combination refused on reading
    // is refused on saving too.
    if (!KFRecordCheckSubRecordFlags(pRecord->CbeffProductType, pRecord->SubRecordFlags)) return KSetError(KE_Argument);
    // Guarantees that the mask with 7 in ChooseSaved loses nothing.
    if (pRecord->MinutiaFormat < 0 || pRecord->MinutiaFormat > 7) return KSetError(KE_Argument);
    if (!IsRidgeCountsType(pRecord->RidgeCountsType)) return KSetError(KE_Argument);
    return 0;
}

// The header check: form, version and enough bytes for the header.
KResult CheckHeader(const void *pBuffer, size_t bufferSize, KUInt8 *pMajor, KUInt8 *pMinor) {
    if (!pBuffer) return KSetArgNull(L"pBuffer");
    // Three bytes are the least needed to look for the signature.
    if (bufferSize < 3) return KSetError(KE_EndOfStream);
    const KByte *data = static_cast<const KByte *>(pBuffer);
    // These defaults stand for the legacy form, which is reported as version 1.0.
    KUInt8 major = 1, minor = 0;
    if (IsSigned(data, bufferSize)) {
        // Has to precede the read of the version byte at offset 3.
        if (bufferSize < kV2MinimalHeaderSize) return KSetError(KE_EndOfStream);
        // Major version in the high four bits, minor in the low four: 0x23 is 2.3.
        major = data[3] >> 4;
        minor = data[3] & 0x0F;
        if (major == 2) {
            // Minor 0 lacks the product type and sub-record flags, so the shorter header is enough
            // for it.
            if (bufferSize < (minor == 0 ? kV2MinimalHeaderSize : kV2RecordHeaderSize)) return KSetError(KE_EndOfStream);
        } else if (major == 3) {
            if (bufferSize < kV3RecordHeaderSize) return KSetError(KE_EndOfStream);
        } else {
            return KSetError(KE_Format, L"Invalid KFRecord major version");
        }
    } else if (KResult result = KFRecordCheckLegacy(data, bufferSize); result < 0) {
        return result;
    }
    // Both outputs are optional and are written only after the checks have passed.
    if (pMajor) *pMajor = major;
    if (pMinor) *pMinor = minor;
    return 0;
}

// Shared by creation and reload. It empties the record, picks the reader by signature and major
// version, and empties the record again if anything failed, so a caller is not left with a
// half-filled one. Errors are gathered in result instead of being returned at once, which lets
// them all reach that last reset.
KResult ReadFromMemory(KFRecord *pRecord, const void *pBuffer, size_t bufferSize, KUInt32 flags, bool reuse,
                       KFRecordInfo *pInfo) {
    KFRecordReset(pRecord);
    KResult result = 0;
    const KByte *data = static_cast<const KByte *>(pBuffer);
    if (!pBuffer) {
        result = KSetArgNull(L"pBuffer");
    } else if (bufferSize < 3) {
        result = KSetError(KE_EndOfStream);
    } else if (IsSigned(data, bufferSize)) {
        if (bufferSize < kV2MinimalHeaderSize) {
            result = KSetError(KE_EndOfStream);
        } else {
            const KUInt8 major = data[3] >> 4, minor = data[3] & 0x0F;
            if (major == 2)
                result = KFRecordReadV2(pRecord, data, bufferSize, minor, flags, reuse, pInfo);
            else if (major == 3)
                result = KFRecordReadV3(pRecord, data, bufferSize, minor, flags, pInfo);
            else
                result = KSetError(KE_Format, L"Invalid KFRecord major version");
        }
    } else {
        // Without a signature the data goes to the legacy reader, which has to decide for itself
        // whether the bytes are a record.
        result = KFRecordReadLegacy(pRecord, data, bufferSize, flags, reuse, pInfo);
    }
    if (result < 0) KFRecordReset(pRecord);
    return result;
}

// A header field of the form found, read in place.
template <typename Value, typename Pick>
KResult GetMem(const void *pBuffer, size_t bufferSize, Value *pValue, Pick pick) {
    // Common path of the getters below: the header check runs before pick, so pick may index the
    // header without testing the length. The body is not examined, so a value can be returned for
    // a record whose body would fail to load.
    if (!pValue) return KSetArgNull(L"pValue");
    KUInt8 major = 0, minor = 0;
    if (KResult result = CheckHeader(pBuffer, bufferSize, &major, &minor); result < 0) return result;
    const KByte *d = static_cast<const KByte *>(pBuffer);
    *pValue = static_cast<Value>(pick(d, major, minor));
    return 0;
}

// Low byte first: F4 01 gives 0x01F4, or 500.
KUInt32 U16(const KByte *d, size_t offset) { return static_cast<KUInt32>(d[offset] | d[offset + 1] << 8); }

// Picks by form: version 2 offset, version 3 offset, legacy value.
KUInt32 Pick16(const KByte *d, KUInt8 major, size_t v2, size_t v3, KUInt32 legacy) {
    // CheckHeader lets through majors 1, 2 and 3 only, so the last branch is the legacy form,
    // which gets the fixed value given by the caller.
    return major == 2 ? U16(d, v2) : major == 3 ? U16(d, v3) : legacy;
}
KUInt32 Pick8(const KByte *d, KUInt8 major, size_t v2, size_t v3, KUInt32 legacy) {
    return major == 2 ? d[v2] : major == 3 ? d[v3] : legacy;
}

}  // namespace

extern "C" {

// Nothing to release: KFRecordReadV2 fills the structure with plain numbers.
void KFRecordFreeInfo(KFRecordInfo *) {}

// Checks the record, settles the version and hands over to the writer for it. A null buffer with
// size 0 asks for the size alone; a null buffer with any other size is an error.
KResult KFRecordSaveToMemory(HKObject hRecord, void *pBuffer, size_t bufferSize, KUInt32 flags, KUInt32 *pSize) {
    KErrorClear();
    if (KResult result = KCheckHandle(hRecord, KFRecordTypeOf(), L"hRecord"); result < 0) return result;
    if (!pSize) return KSetArgNull(L"pSize");
    if (!pBuffer && bufferSize != 0) return KSetArgNull(L"pBuffer");
    KFRecord *pRecord = AsRecord(hRecord);
    if (KResult result = CheckSavable(pRecord); result < 0) return result;
    // Must run before the writers, which take minutia counts and ridge-count entries straight from
    // the sub-records.
    if (KResult result = KFRecordUpdateSubRecords(pRecord); result < 0) return result;
    // The top four bits of the flags carry the version, so 0x20000000 asks for version 2. Zero
    // means the default: 3 for palms, 2 for fingers.
    KUInt32 version = flags >> 28;
    if (version == 0) version = IsPalm(pRecord) ? 3 : 2;
    KByte *buffer = static_cast<KByte *>(pBuffer);
    if (version == 2) return KFRecordSaveV2(pRecord, buffer, bufferSize, flags, pSize);
    if (version == 3) return KFRecordSaveV3(pRecord, buffer, bufferSize, flags, pSize);
    return KSetError(KE_Argument, L"flags specifies unknown version");
}

KResult KFRecordGetSize(HKObject hRecord, KUInt32 flags, KUInt32 *pSize) {
    // Goes through the real save path without a buffer, so the result is the exact size for the
    // same flags, not an estimate.
    return KFRecordSaveToMemory(hRecord, nullptr, 0, flags, pSize);
}

// Estimates the size from counts alone, with no record at hand. Limits depend on palm or finger,
// and version 0 picks the same default as a save.
KResult KFRecordCalculateSizeEx(KInt32 version, KBool isPalm, KInt32 subRecordFlags, KInt32 minutiaFormat,
                                KInt32 minutiaCount, KInt32 ridgeCountsType, KInt32 coreCount, KInt32 deltaCount,
                                KInt32 doubleCoreCount, KInt32 boWidth, KInt32 boHeight, KUInt32 *pSize) {
    KErrorClear();
    if (minutiaFormat < 0 || minutiaFormat > 7) return KSetError(KE_Argument);
    const bool palm = isPalm != KFalse;
    const KInt32 minutiaLimit = palm ? KFR_MAX_PALM_MINUTIA_COUNT : KFR_MAX_FINGER_MINUTIA_COUNT;
    const KInt32 pointLimit = palm ? KFR_MAX_PALM_POINT_COUNT : KFR_MAX_FINGER_CORE_COUNT;
    if (minutiaCount < 0 || minutiaCount > minutiaLimit) return KSetError(KE_ArgumentOutOfRange);
    for (KInt32 count : {coreCount, deltaCount, doubleCoreCount})
        if (count < 0 || count > pointLimit) return KSetError(KE_ArgumentOutOfRange);
    if (!IsRidgeCountsType(ridgeCountsType)) return KSetError(KE_Argument);
    if (!pSize) return KSetError(KE_ArgumentNull);
    if (version == 0) version = palm ? 3 : 2;
    if (version == 2) {
        if (palm) return KSetArgInvalid(L"isPalm");
        // The mask keeps the five low flag bits and ignores the others without an error.
        return KFRecordCalculateSizeV2(subRecordFlags & 31, minutiaFormat, minutiaCount, ridgeCountsType, coreCount,
                                       deltaCount, doubleCoreCount, boWidth, boHeight, pSize);
    }
    if (version == 3) {
        // A grid is refused for version 3 rather than left out of the size unnoticed.
        if (boWidth != 0) return KSetArgInvalid(L"boWidth");
        if (boHeight != 0) return KSetArgInvalid(L"boHeight");
        return KFRecordCalculateSizeV3(palm, subRecordFlags & 31, minutiaCount, ridgeCountsType, coreCount, deltaCount,
                                       doubleCoreCount, pSize);
    }
    return KSetArgInvalid(L"version");
}

KResult KFRecordCalculateSize(KInt32 version, KBool isPalm, KInt32 minutiaFormat, KInt32 minutiaCount,
                              KInt32 ridgeCountsType, KInt32 coreCount, KInt32 deltaCount, KInt32 doubleCoreCount,
                              KInt32 boWidth, KInt32 boHeight, KUInt32 *pSize) {
    // Passing 31 sets all five flags, so the estimate has room for the optional sub-records as
    // well.
    return KFRecordCalculateSizeEx(version, isPalm, 31, minutiaFormat, minutiaCount, ridgeCountsType, coreCount,
                                   deltaCount, doubleCoreCount, boWidth, boHeight, pSize);
}

KResult KFRecordCheck(const void *pBuffer, size_t bufferSize, KUInt8 *pMajor, KUInt8 *pMinor) {
    KErrorClear();
    return CheckHeader(pBuffer, bufferSize, pMajor, pMinor);
}

// Validates by really loading: flags of 0 skip, drop and defer nothing, so points, grid and
// optional sub-records are decoded too. KFRecordCheck is the cheap alternative that stops at the
// header.
KResult KFRecordValidate(const void *pBuffer, size_t bufferSize) {
    HKObject hRecord = nullptr;
    KResult result = KFRecordCreateFromMemory(pBuffer, bufferSize, 0, nullptr, &hRecord);
    KObjectFree(hRecord);
    return result;
}

KResult KFRecordCreateFromMemory(const void *pBuffer, size_t bufferSize, KUInt32 flags, KFRecordInfo *pInfo,
                                 HKObject *pHRecord) {
    KErrorClear();
    if (!pHRecord || !pBuffer) return KSetError(KE_ArgumentNull);
    KObjectOwner owner;
    // The ones are placeholders; ReadFromMemory resets the record before filling it. The caller's
    // handle is not set until that read has succeeded.
    if (KResult result = KFRecordCreateEx(KFalse, 1, 1, 1, 1, flags, owner.Out()); result < 0) return result;
    if (KResult result = ReadFromMemory(AsRecord(owner.Get()), pBuffer, bufferSize, flags, false, pInfo); result < 0)
        return result;
    *pHRecord = owner.Release();
    return 0;
}

// Replaces the contents of an existing record. Once reading starts the old contents are gone, even
// if the new data turns out to be bad; the checks made here leave them untouched.
KResult KFRecordLoad(HKObject hRecord, const void *pBuffer, size_t bufferSize, KUInt32 flags, KFRecordInfo *pInfo) {
    if (KResult result = KCheckHandle(hRecord, KFRecordTypeOf(), L"hRecord"); result < 0) return result;
    if (!pBuffer) return KSetError(KE_ArgumentNull);
    KFRecord *pRecord = AsRecord(hRecord);
    if (!pRecord->LoadAllowed && !pRecord->MatchingForm) return KSetError(KE_InvalidOperation);
    return ReadFromMemory(pRecord, pBuffer, bufferSize, flags, true, pInfo);
}

// Legacy data yields a width and height of 1 and a resolution of 500 from these getters, whatever
// the buffer holds.
KResult KFRecordGetWidthMem(const void *pBuffer, size_t bufferSize, KUInt16 *pValue) {
    return GetMem(pBuffer, bufferSize, pValue, [](const KByte *d, KUInt8 major, KUInt8) { return Pick16(d, major, 7, 12, 1); });
}
KResult KFRecordGetHeightMem(const void *pBuffer, size_t bufferSize, KUInt16 *pValue) {
    return GetMem(pBuffer, bufferSize, pValue, [](const KByte *d, KUInt8 major, KUInt8) { return Pick16(d, major, 9, 14, 1); });
}
KResult KFRecordGetHorzResolutionMem(const void *pBuffer, size_t bufferSize, KUInt16 *pValue) {
    return GetMem(pBuffer, bufferSize, pValue,
                  [](const KByte *d, KUInt8 major, KUInt8) { return Pick16(d, major, 11, 16, 500); });
}
KResult KFRecordGetVertResolutionMem(const void *pBuffer, size_t bufferSize, KUInt16 *pValue) {
    return GetMem(pBuffer, bufferSize, pValue,
                  [](const KByte *d, KUInt8 major, KUInt8) { return Pick16(d, major, 13, 18, 500); });
}
KResult KFRecordGetPositionMem(const void *pBuffer, size_t bufferSize, KInt32 *pValue) {
    return GetMem(pBuffer, bufferSize, pValue, [](const KByte *d, KUInt8 major, KUInt8) { return Pick8(d, major, 15, 11, 0); });
}
KResult KFRecordGetImpressionTypeMem(const void *pBuffer, size_t bufferSize, KInt32 *pValue) {
    // Version 2 shares byte 16 between two fields: 0x2F means impression type 2 here and pattern
    // class 15 in the next getter. Version 3 gives each its own byte.
    return GetMem(pBuffer, bufferSize, pValue, [](const KByte *d, KUInt8 major, KUInt8) -> KUInt32 {
        return major == 2 ? d[16] >> 4 : major == 3 ? d[10] : 0;
    });
}
KResult KFRecordGetPatternClassMem(const void *pBuffer, size_t bufferSize, KInt32 *pValue) {
    return GetMem(pBuffer, bufferSize, pValue, [](const KByte *d, KUInt8 major, KUInt8) -> KUInt32 {
        return major == 2 ? d[16] & 0x0F : major == 3 ? d[20] : 0;
    });
}
KResult KFRecordGetQualityMem(const void *pBuffer, size_t bufferSize, KUInt8 *pValue) {
    return GetMem(pBuffer, bufferSize, pValue, [](const KByte *d, KUInt8 major, KUInt8) { return Pick8(d, major, 17, 21, 255); });
}
KResult KFRecordGetGMem(const void *pBuffer, size_t bufferSize, KUInt8 *pValue) {
    // The legacy value comes from byte 1, which exists because CheckHeader demands at least three
    // bytes.
    return GetMem(pBuffer, bufferSize, pValue,
                  [](const KByte *d, KUInt8 major, KUInt8) { return Pick8(d, major, 18, 22, d[1]); });
}
KResult KFRecordGetCbeffProductTypeMem(const void *pBuffer, size_t bufferSize, KUInt16 *pValue) {
    return GetMem(pBuffer, bufferSize, pValue, [](const KByte *d, KUInt8 major, KUInt8 minor) -> KUInt32 {
        // At minor 0 the header may end before offset 19, so the field is not read and 0 is
        // returned.
        if (major == 2) return minor >= 1 ? U16(d, 19) : 0;
        return major == 3 ? U16(d, 24) : 0;
    });
}

}  // extern "C"

// The iris record object, its stored form and the read-in-place getters.
#include "KERecord.h"

#include <cstring>

#include "KError.h"
#include "KMemory.h"
#include "internal/KByteCursor.hpp"
#include "internal/KCheck.hpp"
#include "KRecordFields.hpp"

using namespace Vantor::Internal;

namespace {

// Builds, loads, saves and clones iris records and reads single header fields straight from a
// stored buffer. Creation from memory and loading share ReadStoredForm, which passes CheckHeader
// first and then fills the feature list; saving runs StoredSize before WriteStoredForm, so nothing
// is written until the size is known to fit. The field layout is spread over the reader, the
// writer and the fixed offsets of the in-place getters, and these three must change together.
// Whether a record frees its feature bytes depends on FeaturesBorrowed, which ReadStoredForm turns
// on when features are to stay in the caller's buffer.
constexpr KByte kSignature[3] = {'K', 'E', 'R'};
// Major version in the high four bits, minor in the low four: 0x10 is 1.0. CheckHeader accepts any
// minor version under major 1.
constexpr KUInt8 kVersion = 0x10;
constexpr size_t kHeaderSize = 16;
constexpr KInt32 kMaxPosition = 2;
// A stored form may announce more features than this; the reader takes the first two and ignores
// the rest.
constexpr KInt32 kFeaturesRead = 2;
constexpr KUInt8 kQualityNotSet = 255;
// The size field of the stored form has 16 bits, so StoredSize refuses anything larger.
constexpr size_t kMaxStoredSize = 0xFFFF;

// Feature sizes a stored record must have when it holds two features.
constexpr KUInt16 kFullCodeWidth = 64, kFullCodeHeight = 32;
constexpr KUInt16 kHalfCodeWidth = 16, kHalfCodeHeight = 16;

// Declared ahead because the type record below stores its address.
void DisposeRecord(HKObject hObject);

const KType kERecordType = {
    L"KERecord", KObjectTypeOf, KFalse, sizeof(KERecord), 0, DisposeRecord, 0, nullptr, nullptr, nullptr,
};

// A plain cast that checks nothing. It relies on Header standing at the start of KERecord, since
// handles are made as &pRecord->Header, and on the caller having run CheckRecord on handles from
// outside.
KERecord *AsRecord(HKObject hRecord) { return reinterpret_cast<KERecord *>(hRecord); }

// Fetch this pointer again after anything that may grow the list, because growth can move the
// items.
KEFeature *FeaturesOf(KERecord *pRecord) { return K_LIST_ITEMS(pRecord->Features, KEFeature); }

// Widening before the multiplication matters: two 16-bit values would be multiplied as int, and
// 65535 * 65535 = 4294836225 does not fit a 32-bit int.
size_t FeatureBytes(const KEFeature &feature) { return static_cast<size_t>(feature.Width) * feature.Height; }

bool OwnsFeatures(const KERecord *pRecord) { return !pRecord->FeaturesBorrowed; }

// Frees the bytes only while the record owns them; borrowed bytes belong to the caller's buffer.
// The slot is cleared in both cases, so it keeps no stale pointer and counts as having 0 bytes of
// room.
void ReleaseFeatureData(KERecord *pRecord, KEFeature &feature) {
    if (OwnsFeatures(pRecord)) KFree(feature.Data);
    feature = KEFeature{0, 0, nullptr};
}

// Drops the features from index `keep` on, freeing the bytes the record owns.
void TruncateFeatures(KERecord *pRecord, KInt32 keep) {
    KEFeature *features = FeaturesOf(pRecord);
    // Runs from the back and leaves the slots below `keep` alone. With `keep` at or above the
    // count, neither the loop nor the line after it changes anything.
    for (KInt32 i = pRecord->Features.Count - 1; i >= keep; --i) ReleaseFeatureData(pRecord, features[i]);
    if (pRecord->Features.Count > keep) pRecord->Features.Count = keep;
}

// The order is fixed: the feature bytes are reachable only through the list items, and the list
// only through the record block, so each goes before what holds it.
void DisposeRecord(HKObject hObject) {
    KERecord *pRecord = AsRecord(hObject);
    TruncateFeatures(pRecord, 0);
    KListFree(&pRecord->Features);
    KObjectFreeBlock(hObject);
}

KResult CheckRecord(HKObject hRecord) { return KCheckHandle(hRecord, &kERecordType, L"hRecord"); }

const KRecordFields<KERecord> kFields = {&kERecordType, nullptr};

// Appends an empty feature, growing the list by its rule.
KResult AppendEmptyFeature(KERecord *pRecord) {
    // Count and capacity are settled before the item pointer is taken, so a failure leaves the
    // count unchanged. The new slot is empty, which lets a record be released even if filling the
    // slot fails later.
    if (KResult result = K_LIST_CHECK_COUNT(pRecord->Features); result < 0) return result;
    if (KResult result = K_LIST_ENSURE_CAPACITY(pRecord->Features, sizeof(KEFeature), pRecord->Features.Count + 1);
        result < 0)
        return result;
    FeaturesOf(pRecord)[pRecord->Features.Count++] = KEFeature{0, 0, nullptr};
    return 0;
}

// Common start of create, create-from-memory and clone. The flags only record what the record may
// do later: FeaturesInBuffer states the wish to borrow, while FeaturesBorrowed is set by the first
// read that acts on it. *ppRecord is written on success only.
KResult NewRecord(KUInt16 width, KUInt16 height, KUInt32 flags, KERecord **ppRecord) {
    HKObject hObject = nullptr;
    if (KResult result = KObjectCreate(&kERecordType, &hObject); result < 0) return result;
    KERecord *pRecord = AsRecord(hObject);
    pRecord->Reloadable = (flags & KER_FLAG_RELOADABLE) ? KTrue : KFalse;
    pRecord->FeaturesInBuffer = (flags & KER_FLAG_FEATURES_IN_BUFFER) ? KTrue : KFalse;
    pRecord->Width = width;
    pRecord->Height = height;
    pRecord->Quality = kQualityNotSet;
    if (KResult result = KListInit(&pRecord->Features, sizeof(KEFeature), 16, 0x7FFFFFFF, -1, 0); result < 0) {
        KObjectFree(hObject);
        return result;
    }
    *ppRecord = pRecord;
    return 0;
}

// The header checks shared by the reader and KERecordCheck; on success the
// cursor stands after the version byte.
KResult CheckHeader(KByteReader &in, bool withMessages, KUInt8 *pMinorVersion) {
    KByte signature[3];
    // The signature is tested before the full length, so a five-byte buffer with a wrong signature
    // gives KE_Format, while one starting with "KER" gives KE_EndOfStream.
    if (!in.ReadBytes(signature, sizeof signature)) return KSetError(KE_EndOfStream);
    if (std::memcmp(signature, kSignature, sizeof signature) != 0)
        return KSetError(KE_Format, withMessages ? L"Invalid KERecord signature" : nullptr);
    if (in.Size() < kHeaderSize) return KSetError(KE_EndOfStream);
    KUInt8 version = 0;
    in.ReadU8(version);
    // Only the high half decides: 0x13 passes and reports minor version 3, 0x20 is refused.
    if ((version >> 4) != 1) return KSetError(KE_Format, withMessages ? L"Incompatible KERecord major version" : nullptr);
    *pMinorVersion = version & 0x0F;
    return 0;
}

// Reads one stored feature at the cursor into feature slot i.
KResult ReadFeature(KERecord *pRecord, KByteReader &in, KInt32 i) {
    KUInt16 width = 0, height = 0;
    const KByte *bytes = nullptr;
    // Both dimensions and all feature bytes must lie within the buffer before the record is
    // touched, so a size announced by the data cannot cause an allocation larger than the data
    // present.
    if (!in.ReadU16LE(width) || !in.ReadU16LE(height)) return KSetError(KE_EndOfStream);
    size_t size = static_cast<size_t>(width) * height;
    if (!in.Borrow(size, bytes)) return KSetError(KE_EndOfStream);
    // Slots are filled in rising order, so at most one is missing here. The reference below is
    // taken after the append because the append may move the items.
    if (pRecord->Features.Count < i + 1)
        if (KResult result = AppendEmptyFeature(pRecord); result < 0) return result;
    KEFeature &feature = FeaturesOf(pRecord)[i];
    // In borrowed mode the feature points straight into the caller's buffer, which must therefore
    // outlive the record or its next load.
    if (pRecord->FeaturesBorrowed) {
        feature.Data = const_cast<KByte *>(bytes);
    } else {
        // A reload reuses the existing block when the old dimensions already cover the new size:
        // going from 64 x 32 (2048 bytes) to 16 x 16 (256) copies in place, the reverse
        // reallocates. The second test covers a slot without a block.
        if (FeatureBytes(feature) < size || (!feature.Data && size)) {
            void *block = feature.Data;
            if (KResult result = KReAlloc(&block, static_cast<KSizeType>(size)); result < 0) return result;
            feature.Data = static_cast<KByte *>(block);
        }
        if (size) std::memcpy(feature.Data, bytes, size);
    }
    // Set last, because the room test above still needs the old dimensions.
    feature.Width = width;
    feature.Height = height;
    return 0;
}

// Reads a stored form into pRecord (create-from-memory and load).
KResult ReadStoredForm(KERecord *pRecord, const void *pBuffer, size_t length, KERecordInfo *pInfo) {
    // Fields go into the record as they are read, in stored order: size at 4, header size at 6,
    // width at 7, height at 9, position at 11, quality at 12, product type at 13, feature count at
    // 15. The stored size is only reported through pInfo; the reads are bounded by length.
    if (!pBuffer) return KSetArgNull(L"pBuffer");
    KByteReader in(pBuffer, length);
    KUInt8 minorVersion = 0;
    if (KResult result = CheckHeader(in, true, &minorVersion); result < 0) return result;
    KUInt16 storedSize = 0, width = 0, height = 0, cbeff = 0;
    KUInt8 headerSize = 0, position = 0, quality = 0, featureCount = 0;
    // The header checks guarantee 16 bytes, so these reads cannot fail.
    in.ReadU16LE(storedSize);
    in.ReadU8(headerSize);
    // A header longer than 16 bytes is accepted, and the later seek to headerSize skips its extra
    // bytes. A shorter one would place the features inside the fixed fields.
    if (headerSize < kHeaderSize)
        return KSetError(KE_Format, L"KERecord stored header size is less than minimal possible value");
    if (headerSize > length) return KSetError(KE_EndOfStream);
    in.ReadU16LE(width);
    in.ReadU16LE(height);
    pRecord->Width = width;
    pRecord->Height = height;
    in.ReadU8(position);
    if (position > kMaxPosition) return KSetError(KE_Format, L"Invalid eye position stored in KERecord");
    pRecord->Position = position;
    in.ReadU8(quality);
    in.ReadU16LE(cbeff);
    pRecord->Quality = quality;
    pRecord->CbeffProductType = cbeff;
    in.ReadU8(featureCount);
    // A single feature is refused, so from here on the record ends up with either no features or
    // two.
    if (featureCount == 1) return KSetError(KE_Format);

    // Happens once per record, at its first read with FeaturesInBuffer. The owned bytes must be
    // released before the flag changes, since ReleaseFeatureData frees nothing once it is set and
    // the blocks would leak.
    if (pRecord->FeaturesInBuffer && !pRecord->FeaturesBorrowed) {
        // From now on the features point into callers' buffers.
        KEFeature *features = FeaturesOf(pRecord);
        for (KInt32 i = 0; i < pRecord->Features.Count; ++i) ReleaseFeatureData(pRecord, features[i]);
        pRecord->FeaturesBorrowed = KTrue;
    }
    in.Seek(headerSize);
    KInt32 n = featureCount < kFeaturesRead ? featureCount : kFeaturesRead;
    for (KInt32 i = 0; i < n; ++i)
        if (KResult result = ReadFeature(pRecord, in, i); result < 0) return result;
    // A reload with fewer features drops the surplus; going from two to none releases both.
    TruncateFeatures(pRecord, n);

    // The pair has a fixed order, the 64 x 32 feature first and the 16 x 16 one second. A form
    // with no features passes without this test.
    if (pRecord->Features.Count == 2) {
        const KEFeature *features = FeaturesOf(pRecord);
        if (features[0].Width != kFullCodeWidth || features[0].Height != kFullCodeHeight ||
            features[1].Width != kHalfCodeWidth || features[1].Height != kHalfCodeHeight)
            return KSetError(KE_Format);
    }
    // Filled only after every test has passed, so a failed read leaves the caller's information
    // record untouched.
    if (pInfo) {
        pInfo->MajorVersion = 1;
        pInfo->MinorVersion = minorVersion;
        pInfo->Size = storedSize;
        pInfo->HeaderSize = headerSize;
    }
    return 0;
}

// Sixteen header bytes plus, per feature, four bytes of dimensions and its data. A 64 x 32 and a
// 16 x 16 feature give 16 + 4 + 2048 + 4 + 256 = 2328. The limit is tested after each feature, so
// the sum is never carried on past it.
KResult StoredSize(KERecord *pRecord, size_t *pSize) {
    if (KResult result = K_LIST_CHECK_COUNT(pRecord->Features); result < 0) return result;
    size_t total = kHeaderSize;
    const KEFeature *features = FeaturesOf(pRecord);
    for (KInt32 i = 0; i < pRecord->Features.Count; ++i) {
        total += 4 + FeatureBytes(features[i]);
        if (total > kMaxStoredSize)
            return KSetError(KE_Overflow, L"KERecord size is greater than K_USHORT_MAX");
    }
    *pSize = total;
    return 0;
}

// Expects `total` from StoredSize and room for that many bytes at pBuffer; the results of the
// writes are not looked at. The narrowing of `total` to 16 bits loses nothing because StoredSize
// has capped it.
void WriteStoredForm(KERecord *pRecord, size_t total, void *pBuffer) {
    KByteWriter out(pBuffer, total);
    out.WriteBytes(kSignature, sizeof kSignature);
    out.WriteU8(kVersion);
    out.WriteU16LE(static_cast<KUInt16>(total));
    out.WriteU8(static_cast<KUInt8>(kHeaderSize));
    out.WriteU16LE(pRecord->Width);
    out.WriteU16LE(pRecord->Height);
    out.WriteU8(static_cast<KUInt8>(pRecord->Position));
    out.WriteU8(pRecord->Quality);
    out.WriteU16LE(pRecord->CbeffProductType);
    out.WriteU8(static_cast<KUInt8>(pRecord->Features.Count));
    const KEFeature *features = FeaturesOf(pRecord);
    for (KInt32 i = 0; i < pRecord->Features.Count; ++i) {
        out.WriteU16LE(features[i].Width);
        out.WriteU16LE(features[i].Height);
        out.WriteBytes(features[i].Data, FeatureBytes(features[i]));
    }
}

// Copies the bytes even when the source borrows them, so the clone does not depend on the source's
// buffer.
KResult CopyFeatures(KERecord *pSource, KERecord *pClone) {
    if (KResult result = K_LIST_CHECK_COUNT(pSource->Features); result < 0) return result;
    const KEFeature *features = FeaturesOf(pSource);
    for (KInt32 i = 0; i < pSource->Features.Count; ++i) {
        // The slot is appended before its block is allocated, so every block has a place in the
        // clone at once. If a later step fails, the caller frees the clone and the finished copies
        // go with it.
        if (KResult result = AppendEmptyFeature(pClone); result < 0) return result;
        size_t size = FeatureBytes(features[i]);
        void *block = nullptr;
        if (KResult result = KAlloc(static_cast<KSizeType>(size), &block); result < 0) return result;
        if (size) std::memcpy(block, features[i].Data, size);
        FeaturesOf(pClone)[i] = KEFeature{features[i].Width, features[i].Height, static_cast<KByte *>(block)};
    }
    return 0;
}

// Runs KERecordCheck's tests, then hands the checked buffer to `read`.
template <typename Value, typename Read>
KResult ReadInPlace(const void *pBuffer, size_t length, Value *pValue, const wchar_t *nullValueName, Read read) {
    // The buffer is judged before pValue, so a bad buffer with a null pValue reports the buffer's
    // error. After the check at least 16 bytes are present, which is why the `read` functions may
    // ignore the results of their reads.
    if (KResult result = KERecordCheck(pBuffer, length, nullptr, nullptr); result < 0) return result;
    if (!pValue) return nullValueName ? KSetArgNull(nullValueName) : KSetError(KE_ArgumentNull);
    KByteReader in(pBuffer, length);
    read(in, *pValue);
    return 0;
}

}  // namespace

extern "C" {

HKType KERecordTypeOf(void) { return &kERecordType; }

KResult KERecordCreate(KUInt16 width, KUInt16 height, KUInt32 flags, HKObject *pHRecord) {
    KErrorClear();
    if (!pHRecord) return KSetError(KE_ArgumentNull);
    *pHRecord = nullptr;
    KERecord *pRecord = nullptr;
    if (KResult result = NewRecord(width, height, flags, &pRecord); result < 0) return result;
    *pHRecord = &pRecord->Header;
    return 0;
}

KResult KERecordCreateFromMemory(const void *pBuffer, size_t length, KUInt32 flags, KERecordInfo *pInfo,
                                 HKObject *pHRecord) {
    KErrorClear();
    if (!pBuffer || !pHRecord) return KSetError(KE_ArgumentNull);
    KERecord *pRecord = nullptr;
    // The 1 x 1 size is only a placeholder that ReadStoredForm overwrites. Unlike KERecordCreate,
    // this function leaves *pHRecord untouched on failure.
    if (KResult result = NewRecord(1, 1, flags, &pRecord); result < 0) return result;
    if (KResult result = ReadStoredForm(pRecord, pBuffer, length, pInfo); result < 0) {
        KObjectFree(&pRecord->Header);
        return result;
    }
    *pHRecord = &pRecord->Header;
    return 0;
}

KResult KERecordLoad(HKObject hRecord, const void *pBuffer, size_t length, KUInt32 /*flags*/, KERecordInfo *pInfo) {
    KErrorClear();
    if (KResult result = CheckRecord(hRecord); result < 0) return result;
    if (!pBuffer) return KSetError(KE_ArgumentNull);
    KERecord *pRecord = AsRecord(hRecord);
    // Reloading must have been asked for with KER_FLAG_RELOADABLE at creation. The flags given to
    // this call play no part, and borrowing likewise follows the record's own creation flags.
    if (!pRecord->Reloadable) return KSetError(KE_InvalidOperation);
    return ReadStoredForm(pRecord, pBuffer, length, pInfo);
}

// Goes through a complete read into a temporary record, so it also tests header size, position and
// features, which KERecordCheck does not. Flags of 0 make the record copy its features rather than
// borrow them.
KResult KERecordValidateMemory(const void *pBuffer, size_t length) {
    HKObject hRecord = nullptr;
    KResult result = KERecordCreateFromMemory(pBuffer, length, 0, nullptr, &hRecord);
    if (result < 0) return result;
    KObjectFree(hRecord);
    return 0;
}

KResult KERecordSaveToMemory(HKObject hRecord, void *pBuffer, size_t bufferSize, KUInt32 /*flags*/, size_t *pSize) {
    KErrorClear();
    if (KResult result = CheckRecord(hRecord); result < 0) return result;
    if (!pSize) return KSetError(KE_ArgumentNull);
    KERecord *pRecord = AsRecord(hRecord);
    size_t total = 0;
    if (KResult result = StoredSize(pRecord, &total); result < 0) return result;
    // A null buffer with size 0 is a size query. The size is computed first in either case, so a
    // record too large to store fails the query too, and *pSize is set only on success.
    if (!pBuffer) {
        if (bufferSize != 0) return KSetError(KE_Argument);
        *pSize = total;
        return 0;
    }
    if (bufferSize < total) return KSetError(KE_Argument);
    WriteStoredForm(pRecord, total, pBuffer);
    *pSize = total;
    return 0;
}

KResult KERecordGetSize(HKObject hRecord, KUInt32 flags, size_t *pSize) {
    return KERecordSaveToMemory(hRecord, nullptr, 0, flags, pSize);
}

KResult KERecordClone(HKObject hRecord, HKObject *pHClone) {
    KErrorClear();
    if (KResult result = CheckRecord(hRecord); result < 0) return result;
    if (!pHClone) return KSetError(KE_ArgumentNull);
    *pHClone = nullptr;
    KERecord *pSource = AsRecord(hRecord);
    // The clone inherits the wish to borrow but not FeaturesBorrowed: it starts with its own
    // copies and moves to borrowing at its own next load, if it is reloadable.
    KUInt32 flags = (pSource->Reloadable ? KER_FLAG_RELOADABLE : 0u) |
                    (pSource->FeaturesInBuffer ? KER_FLAG_FEATURES_IN_BUFFER : 0u);
    KERecord *pClone = nullptr;
    if (KResult result = NewRecord(pSource->Width, pSource->Height, flags, &pClone); result < 0) return result;
    pClone->Quality = pSource->Quality;
    pClone->CbeffProductType = pSource->CbeffProductType;
    pClone->Position = pSource->Position;
    // Boxes and detection data are carried over only when the source marks them as found.
    if (pSource->PupilBox.Found) pClone->PupilBox = pSource->PupilBox;
    if (pSource->IrisBox.Found) pClone->IrisBox = pSource->IrisBox;
    if (pSource->DetectionFound) {
        pClone->DetectionFound = KTrue;
        pClone->Detection = pSource->Detection;
    }
    if (KResult result = CopyFeatures(pSource, pClone); result < 0) {
        KObjectFree(&pClone->Header);
        return result;
    }
    *pHClone = &pClone->Header;
    return 0;
}

KResult KERecordGetWidth(HKObject hRecord, KUInt16 *pValue) { return kFields.Get(hRecord, pValue, &KERecord::Width); }
KResult KERecordGetHeight(HKObject hRecord, KUInt16 *pValue) { return kFields.Get(hRecord, pValue, &KERecord::Height); }
KResult KERecordGetQuality(HKObject hRecord, KUInt8 *pValue) {
    return kFields.Get(hRecord, pValue, &KERecord::Quality);
}
KResult KERecordSetQuality(HKObject hRecord, KUInt8 value) { return kFields.Set(hRecord, value, &KERecord::Quality); }
KResult KERecordGetCbeffProductType(HKObject hRecord, KUInt16 *pValue) {
    return kFields.Get(hRecord, pValue, &KERecord::CbeffProductType);
}
KResult KERecordSetCbeffProductType(HKObject hRecord, KUInt16 value) {
    return kFields.Set(hRecord, value, &KERecord::CbeffProductType);
}
KResult KERecordGetPosition(HKObject hRecord, KInt32 *pValue) {
    return kFields.Get(hRecord, pValue, &KERecord::Position);
}

KResult KERecordSetPosition(HKObject hRecord, KUInt32 value) {
    KErrorClear();
    if (KResult result = CheckRecord(hRecord); result < 0) return result;
    // The unsigned parameter lets one comparison cover both ends: -1 passed by a caller arrives as
    // 4294967295 and is refused like 3.
    if (value > static_cast<KUInt32>(kMaxPosition)) return KSetError(KE_ArgumentOutOfRange);
    AsRecord(hRecord)->Position = static_cast<KInt32>(value);
    return 0;
}

// Tests signature, minimum length and major version only, and sets no message text of its own. The
// version outputs are optional and written on success only.
KResult KERecordCheck(const void *pBuffer, size_t length, KUInt8 *pMajorVersion, KUInt8 *pMinorVersion) {
    KErrorClear();
    if (!pBuffer) return KSetError(KE_ArgumentNull);
    KByteReader in(pBuffer, length);
    KUInt8 minorVersion = 0;
    if (KResult result = CheckHeader(in, false, &minorVersion); result < 0) return result;
    if (pMajorVersion) *pMajorVersion = 1;
    if (pMinorVersion) *pMinorVersion = minorVersion;
    return 0;
}

KResult KERecordGetWidthMem(const void *pBuffer, size_t length, KUInt16 *pValue) {
    return ReadInPlace(pBuffer, length, pValue, nullptr, [](KByteReader &in, KUInt16 &value) {
        // Offset 7 follows the signature (3 bytes), version (1), stored size (2) and header size
        // (1).
        in.Seek(7);
        in.ReadU16LE(value);
    });
}

KResult KERecordGetHeightMem(const void *pBuffer, size_t length, KUInt16 *pValue) {
    return ReadInPlace(pBuffer, length, pValue, nullptr, [](KByteReader &in, KUInt16 &value) {
        in.Seek(9);
        in.ReadU16LE(value);
    });
}

KResult KERecordGetPositionMem(const void *pBuffer, size_t length, KInt32 *pValue) {
    return ReadInPlace(pBuffer, length, pValue, nullptr, [](KByteReader &in, KInt32 &value) {
        // Read through a byte because the stored field is one byte wide while the result is a
        // KInt32.
        KUInt8 position = 0;
        in.Seek(11);
        in.ReadU8(position);
        value = position;
    });
}

KResult KERecordGetQualityMem(const void *pBuffer, size_t length, KUInt8 *pValue) {
    return ReadInPlace(pBuffer, length, pValue, nullptr, [](KByteReader &in, KUInt8 &value) {
        in.Seek(12);
        in.ReadU8(value);
    });
}

KResult KERecordGetCbeffProductTypeMem(const void *pBuffer, size_t length, KUInt16 *pValue) {
    return ReadInPlace(pBuffer, length, pValue, L"pValue", [](KByteReader &in, KUInt16 &value) {
        // Product type takes bytes 13 and 14, which lie within the 16 bytes the check guarantees.
        in.Seek(13);
        in.ReadU16LE(value);
    });
}

}  // extern "C"

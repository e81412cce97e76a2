// Template objects of every single modality: one implementation over a
// table of what each kind does differently (record type, record operations,
// stored-form kind, palm classification).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "KFRecord.h"
#include "KMemory.h"
#include "KTemplateKinds.hpp"
#include "KTemplateObjects.h"
#include "internal/KBoundary.hpp"
#include "internal/KCheck.hpp"
#include "internal/KOwners.hpp"

using namespace Vantor::Internal;

namespace {

// Implements template objects: growable lists that own record objects and can be built, edited,
// cloned, loaded from stored bytes and saved again. The type descriptor of a template leads to a
// table of record operations for its kind, so one set of functions serves iris, finger and face.
// Records enter a list through a single adding step, which checks type, palm class, count and
// ownership and frees a refused record. Loading relies on the stored-form parser for record
// positions, and saving places the records first and has the stored-form writer add the header
// around them. The exported functions are mostly stamped out by a macro.
constexpr KInt32 kMaxRecords = 255;
// This is only the list's own limit. The real bound of 255 records is enforced when a record is
// added.
constexpr KInt32 kMaxCapacity = 2147483647;
// The starting capacity, and also the floor below which SetCapacity will not shrink the list.
constexpr KInt32 kMinCapacity = 16;

// The header has to stay the first member, because a handle is reinterpreted as a pointer to this
// struct. The records in the list carry the template as their Owner.
struct TemplateBody {
    KObjectHeader Header;
    KInt32 IsPalm;  // finger kind only
    KList Records;  // of HKObject
};

// What differs between the kinds.
struct ObjectKind {
    // The matching stored-form description, handed to the parse, size and save functions.
    const KTemplateKind *Form;
    // A function rather than a pointer to the type; it is called when a record is about to be
    // added.
    HKType (*RecordType)();
    KResult (*Clone)(HKObject, HKObject *);
    // The record information is passed as void * because its struct differs by kind. The adapters
    // below cast it back.
    KResult (*CreateFromMemory)(const void *, size_t, KUInt32, void *, HKObject *);
    KResult (*Save)(HKObject, void *, size_t, KUInt32, size_t *);
    // Size of one information struct, used as the stride through an array whose element type the
    // shared code treats as raw bytes.
    size_t RecordInfoSize;
    const wchar_t *FullMessage;
};

// Adapter that restores the information type. Its caller passes either null or the address of an
// element in an array of exactly this struct.
KResult CreateIrisFromMemory(const void *p, size_t n, KUInt32 f, void *info, HKObject *ph) {
    return KERecordCreateFromMemory(p, n, f, static_cast<KERecordInfo *>(info), ph);
}
KResult CreateFaceFromMemory(const void *p, size_t n, KUInt32 f, void *info, HKObject *ph) {
    return KLRecordCreateFromMemory(p, n, f, static_cast<KLRecordInfo *>(info), ph);
}

KResult CreateFingerFromMemory(const void *p, size_t n, KUInt32 f, void *info, HKObject *ph) {
    return KFRecordCreateFromMemory(p, n, f, static_cast<KFRecordInfo *>(info), ph);
}
// The finger record reports its stored size in 32 bits.
KResult SaveFinger(HKObject h, void *buffer, size_t bufferSize, KUInt32 flags, size_t *pSize) {
    // The 32-bit result goes into a local and is widened afterwards. Passing the size_t pointer on
    // directly would have the callee fill only half of it on a 64-bit platform.
    KUInt32 size = 0;
    KResult result = KFRecordSaveToMemory(h, buffer, bufferSize, flags, pSize ? &size : nullptr);
    // Runs on failure as well, so the caller's variable then holds 0 unless the record function
    // wrote a size.
    if (pSize) *pSize = size;
    return result;
}

// The entries must follow the order of the members of ObjectKind. The tables hold only addresses
// and sizes, so they do not depend on the order in which other globals are initialised.
const ObjectKind kIris = {&kIrisTemplateKind, KERecordTypeOf, KERecordClone, CreateIrisFromMemory,
                          KERecordSaveToMemory, sizeof(KERecordInfo),
                          L"KETemplate already contains KET_MAX_RECORD_COUNT records"};
const ObjectKind kFinger = {&kFingerTemplateKind, KFRecordTypeOf, KFRecordClone, CreateFingerFromMemory,
                            SaveFinger, sizeof(KFRecordInfo),
                            L"KFTemplate already contains KFT_MAX_RECORD_COUNT records"};
const ObjectKind kFace = {&kFaceTemplateKind, KLRecordTypeOf, KLRecordClone, CreateFaceFromMemory,
                          KLRecordSaveToMemory, sizeof(KLRecordInfo),
                          L"KLTemplate already contains KLT_MAX_RECORD_COUNT records"};

// Declared ahead because the type descriptors below need its address.
void DisposeTemplate(HKObject hObject);

// The last entry is the extension pointer that KindOf casts back to ObjectKind. It must point to
// an ObjectKind, as the cast itself checks nothing.
const KType kETemplateType = {L"KETemplate", KObjectTypeOf, KFalse, sizeof(TemplateBody), 0, DisposeTemplate, 0,
                              nullptr, nullptr, &kIris};
const KType kFTemplateType = {L"KFTemplate", KObjectTypeOf, KFalse, sizeof(TemplateBody), 0, DisposeTemplate, 0,
                              nullptr, nullptr, &kFinger};
const KType kLTemplateType = {L"KLTemplate", KObjectTypeOf, KFalse, sizeof(TemplateBody), 0, DisposeTemplate, 0,
                              nullptr, nullptr, &kFace};

// A plain cast, valid only for a handle that has passed CheckTemplate or was just created here.
TemplateBody *AsTemplate(HKObject h) { return reinterpret_cast<TemplateBody *>(h); }
// Fetch this again after anything that can grow or resize the list, since the item block may have
// moved.
HKObject *Items(TemplateBody *t) { return K_LIST_ITEMS(t->Records, HKObject); }
const ObjectKind &KindOf(const KType &type) { return *static_cast<const ObjectKind *>(type.Extension); }

// Releases a record the template owns (the owner is cleared first).
void ReleaseOwned(HKObject hTemplate, HKObject hRecord) {
    // Only a record that names this template as its owner is freed. The owner has to be cleared
    // first because KObjectFree does nothing to an owned record.
    if (hRecord && hRecord->Owner == hTemplate) {
        hRecord->Owner = nullptr;
        KObjectFree(hRecord);
    }
}

void DisposeTemplate(HKObject hObject) {
    TemplateBody *t = AsTemplate(hObject);
    // The records go first, while the list that holds their handles still exists; then the list,
    // and finally the block that contains the list header.
    for (KInt32 i = 0; i < t->Records.Count; ++i) ReleaseOwned(hObject, Items(t)[i]);
    KListFree(&t->Records);
    KObjectFreeBlock(hObject);
}

KResult CheckTemplate(const KType &type, HKObject hTemplate) { return KCheckHandle(hTemplate, &type, L"hTemplate"); }

KResult CreateTemplate(const KType &type, bool isPalm, HKObject *pHTemplate) {
    if (!pHTemplate) return KSetArgNull(L"pHTemplate");
    *pHTemplate = nullptr;
    // Holds the new object until Release, so the early returns below need no cleanup of their own.
    // The caller's handle stays null if creation fails.
    KObjectOwner owner;
    if (KResult result = KObjectCreate(&type, owner.Out()); result < 0) return result;
    TemplateBody *t = AsTemplate(owner.Get());
    // Stored as exactly 0 or 1. It is fixed at creation, except that loading from memory sets it
    // once the signature has been read.
    t->IsPalm = isPalm ? 1 : 0;
    if (KResult result = KListInit(&t->Records, sizeof(HKObject), kMinCapacity, kMaxCapacity, -1, 0); result < 0)
        return result;
    *pHTemplate = owner.Release();
    return 0;
}

// Reads a finger record's field, so the type must have been checked before. The limit agrees with
// the stored form: 9 is finger, 10 is palm.
bool IsPalmRecordObject(HKObject hRecord) { return reinterpret_cast<const KFRecord *>(hRecord)->ImpressionType > 9; }

// The adding step: takes hRecord over in every case.
KResult AddRecord(const KType &type, HKObject hTemplate, HKObject hRecord) {
    const ObjectKind &kind = KindOf(type);
    TemplateBody *t = AsTemplate(hTemplate);
    KResult result = 0;
    // The order matters: the type test must pass before the palm test reads a finger record's
    // field, and the list grows only after the other conditions have been met.
    if (!hRecord) {
        result = KSetArgNull(L"hRecord");
    } else if (!KObjectHasType(kind.RecordType(), hRecord)) {
        result = KSetArgWrongType(L"hRecord");
    } else if (kind.Form->Finger && IsPalmRecordObject(hRecord) != (t->IsPalm != 0)) {
        // A palm template takes only palm records and a finger template only finger records, which
        // the stored form requires as well.
        result = KSetError(KE_Argument, L"Can not add to palm KFTemplate finger KFRecord or vice versa");
    } else if (t->Records.Count >= kMaxRecords) {
        // With 255 records present the next one is refused. The stored header keeps the count in
        // one byte, so a larger list could not be saved.
        result = KSetError(KE_InvalidOperation, kind.FullMessage);
    } else if (hRecord->Owner) {
        // Covers a record that sits in another template and also one already in this template, so
        // the same handle cannot appear in a list twice.
        result = KSetError(KE_Argument, L"The specified other object already has an owner");
    } else {
        // The last step that can fail. Once room is assured, the insertion below is two
        // assignments and cannot stop halfway.
        result = K_LIST_ENSURE_CAPACITY(t->Records, sizeof(HKObject), t->Records.Count + 1);
    }
    if (result < 0) {
        KObjectFree(hRecord);  // does nothing to a record with an owner
        return result;
    }
    // Items is fetched after the capacity step because growing may move the block. With a Count of
    // 3 the record goes into slot 3 and Count becomes 4.
    Items(t)[t->Records.Count++] = hRecord;
    hRecord->Owner = hTemplate;
    return 0;
}

// Hands the record to the template and only then to the caller. If adding fails the record is
// already freed, so *pHRecord must not receive it. The returned handle stays owned by the
// template.
KResult Deliver(const KType &type, HKObject hTemplate, HKObject hRecord, HKObject *pHRecord) {
    if (KResult result = AddRecord(type, hTemplate, hRecord); result < 0) return result;
    *pHRecord = hRecord;
    return 0;
}


// Serves both saving and measuring: with a null pBuffer nothing is written and only *pSize is
// computed.
KResult SaveTemplate(const KType &type, HKObject hTemplate, void *pBuffer, size_t bufferSize, KUInt32 flags,
                     size_t *pSize) {
    if (KResult result = CheckTemplate(type, hTemplate); result < 0) return result;
    if (!pSize) return KSetArgNull(L"pSize");
    if (bufferSize != 0 && !pBuffer) return KSetArgNull(L"pBuffer");
    const ObjectKind &kind = KindOf(type);
    TemplateBody *t = AsTemplate(hTemplate);
    KInt32 count = t->Records.Count;
    // Reduces the count only when there is more than one record, so an empty template stays empty
    // under this flag.
    if ((flags & KT_FLAG_FIRST_RECORD_ONLY) && count > 1) count = 1;
    const void *starts[kMaxRecords];
    KUInt32 sizes[kMaxRecords];
    uint8_t *out = static_cast<uint8_t *>(pBuffer);
    // A buffer of 9 bytes or less cannot hold the header. Refusing it here also keeps bufferSize -
    // position from wrapping for the first record.
    if (pBuffer && bufferSize <= kTemplateHeaderSize - 1) return KSetError(KE_Argument);
    // Records are written straight to their final places behind the space kept for the header.
    // Sizes of 30 and 20 put them at offsets 10 and 40 and give a total of 60.
    size_t position = kTemplateHeaderSize;
    for (KInt32 i = 0; i < count; ++i) {
        size_t recordSize = 0;
        // The space left for this record: with a buffer of 100 bytes and a first record of 30, the
        // second is offered 60. When measuring, it is 0 together with a null destination.
        const size_t room = pBuffer ? bufferSize - position : 0;
        if (KResult result = kind.Save(Items(t)[i], pBuffer ? out + position : nullptr, room, flags, &recordSize);
            result < 0)
            return result;
        // The sizes array and the stored form are 32 bits wide, so a larger record could not be
        // described.
        if (recordSize > UINT32_MAX) return KSetError(KE_Overflow);
        starts[i] = pBuffer ? out + position : nullptr;
        sizes[i] = static_cast<KUInt32>(recordSize);
        position += recordSize;
    }
    KUInt32 size = 0;
    // The records already stand where the writer wants them, so it skips the copying, writes the
    // header and checks signature, palm class and size of each. When measuring, the sizes alone
    // are enough.
    KResult result = pBuffer ? KTemplateSaveRecordsOf(*kind.Form, t->IsPalm != 0, count, starts, sizes, pBuffer,
                                                      bufferSize, &size)
                             : KTemplateCalculateSizeOf(*kind.Form, count, sizes, &size);
    if (result < 0) return result;
    *pSize = size;
    return 0;
}

// One record information record per loaded record, released with the
// array (they hold nothing of their own).
template <typename Info>
void FreeParsed(Info *pInfo) {
    // Nothing happens for a null pInfo or when there is no array. As the pointer is cleared after
    // the release, a second call is harmless.
    if (!pInfo || !pInfo->RecordInfos) return;
    KFree(pInfo->RecordInfos);
    pInfo->RecordInfos = nullptr;
    pInfo->RecordCount = 0;
}

// Builds a template object from stored bytes and, if pInfo is given, describes what was loaded.
// *pHTemplate is written only on success. The array in pInfo then belongs to the caller, to be
// released through FreeParsed.
template <typename Info>
KResult CreateFromParsed(const KType &type, const void *pBuffer, size_t bufferSize, KUInt32 flags, Info *pInfo,
                         HKObject *pHTemplate) {
    if (!pHTemplate) return KSetArgNull(L"pHTemplate");
    if (!pBuffer) return KSetArgNull(L"pBuffer");
    const ObjectKind &kind = KindOf(type);
    // Cleared before the first step that can fail after the argument checks, so the caller can
    // pass pInfo to FreeParsed after such a failure too.
    if (pInfo) pInfo->RecordInfos = nullptr;
    KObjectOwner owner;
    // Created as non-palm because the signature has not been read yet.
    if (KResult result = CreateTemplate(type, false, owner.Out()); result < 0) return result;
    TemplateBody *t = AsTemplate(owner.Get());
    KInt32 count = 0, isPalm = 0;
    KUInt8 templateFlag = 0, minor = 0, headerSize = 0;
    KUInt32 storedSize = 0;
    // 255 entries suffice for any input, since the stored count is a single byte.
    const void *starts[kMaxRecords];
    KUInt32 sizes[kMaxRecords];
    // Checks the layout of the whole template even when only the first record is wanted, so a
    // damaged later record still makes the load fail.
    if (KResult result = KTemplateParseOf(*kind.Form, pBuffer, bufferSize, &isPalm, &templateFlag, &minor,
                                          &storedSize, &headerSize, &count, starts, sizes);
        result < 0)
        return result;
    // Must be set before the loop: AddRecord compares each record with this flag and would turn
    // palm records away.
    t->IsPalm = isPalm;
    if ((flags & KT_FLAG_FIRST_RECORD_ONLY) && count > 1) count = 1;
    // Reserves room for the known number of records at once instead of growing the list while
    // adding.
    if (KResult result = K_LIST_ENSURE_CAPACITY(t->Records, sizeof(HKObject), count); result < 0) return result;
    uint8_t *infos = nullptr;
    if (pInfo) {
        void *block = nullptr;
        // An empty template gets no array, so RecordInfos stays null with a count of 0.
        if (count > 0)
            if (KResult result = KCAlloc(kind.RecordInfoSize * static_cast<size_t>(count), &block); result < 0)
                return result;
        pInfo->RecordInfos = static_cast<decltype(pInfo->RecordInfos)>(block);
        // The count after the first-record reduction, so it matches the array. The version and
        // size values below still describe the template as stored.
        pInfo->RecordCount = count;
        pInfo->TemplateFlag = templateFlag;
        pInfo->MinorVersion = minor;
        pInfo->StoredSize = storedSize;
        pInfo->HeaderSize = headerSize;
        infos = static_cast<uint8_t *>(block);
    }
    for (KInt32 i = 0; i < count; ++i) {
        HKObject hRecord = nullptr;
        // The information for record i lies i * RecordInfoSize bytes into the block. The sum is
        // done on a byte pointer because the struct type is hidden from the shared code.
        KResult result = kind.CreateFromMemory(starts[i], sizes[i], flags,
                                               infos ? infos + kind.RecordInfoSize * static_cast<size_t>(i) : nullptr,
                                               &hRecord);
        // AddRecord takes the new record over whatever its result, so the failure branch has no
        // record to free.
        if (result >= 0) result = AddRecord(type, owner.Get(), hRecord);
        if (result < 0) {
            // Releases the information array too, so a failed load leaves no allocation behind in
            // pInfo. The unfinished template is left to its owner.
            FreeParsed(pInfo);
            return result;
        }
    }
    *pHTemplate = owner.Release();
    return 0;
}

KResult CloneTemplate(const KType &type, HKObject hTemplate, HKObject *pHClone) {
    if (KResult result = CheckTemplate(type, hTemplate); result < 0) return result;
    if (!pHClone) return KSetArgNull(L"pHClone");
    TemplateBody *source = AsTemplate(hTemplate);
    KObjectOwner owner;
    // The palm flag is copied at creation, as the cloned palm records would otherwise be refused
    // by AddRecord.
    if (KResult result = CreateTemplate(type, source->IsPalm != 0, owner.Out()); result < 0) return result;
    TemplateBody *t = AsTemplate(owner.Get());
    if (KResult result = K_LIST_ENSURE_CAPACITY(t->Records, sizeof(HKObject), source->Records.Count); result < 0)
        return result;
    const ObjectKind &kind = KindOf(type);
    for (KInt32 i = 0; i < source->Records.Count; ++i) {
        HKObject hCopy = nullptr;
        // The clone has to come back without an owner, or AddRecord would refuse it. The source
        // template and its records are only read.
        if (KResult result = kind.Clone(Items(source)[i], &hCopy); result < 0) return result;
        if (KResult result = AddRecord(type, owner.Get(), hCopy); result < 0) return result;
    }
    *pHClone = owner.Release();
    return 0;
}

KResult AddCopy(const KType &type, HKObject hTemplate, HKObject hRecord, HKObject *pHRecord) {
    if (KResult result = CheckTemplate(type, hTemplate); result < 0) return result;
    // All arguments are checked before cloning, so no copy has to be undone because of a missing
    // output.
    if (!hRecord) return KSetArgNull(L"hRecord");
    if (!pHRecord) return KSetArgNull(L"pHRecord");
    HKObject hCopy = nullptr;
    // The caller keeps hRecord; only the copy enters the template. This is also the way to add a
    // record that already belongs to another template.
    if (KResult result = KindOf(type).Clone(hRecord, &hCopy); result < 0) return result;
    return Deliver(type, hTemplate, hCopy, pHRecord);
}

KResult AddFromMemory(const KType &type, HKObject hTemplate, const void *pBuffer, size_t bufferSize, KUInt32 flags,
                      HKObject *pHRecord) {
    if (KResult result = CheckTemplate(type, hTemplate); result < 0) return result;
    if (!pHRecord) return KSetArgNull(L"pHRecord");
    const ObjectKind &kind = KindOf(type);
    HKObject hRecord = nullptr;
    // Null for the information argument: this path loads a single record and reports no details
    // about it.
    if (KResult result = kind.CreateFromMemory(pBuffer, bufferSize, flags, nullptr, &hRecord); result < 0)
        return result;
    return Deliver(type, hTemplate, hRecord, pHRecord);
}

KResult GetCount(const KType &type, HKObject hTemplate, KInt32 *pValue) {
    if (KResult result = CheckTemplate(type, hTemplate); result < 0) return result;
    if (!pValue) return KSetArgNull(L"pValue");
    *pValue = AsTemplate(hTemplate)->Records.Count;
    return 0;
}

// Lends out the stored handle without changing its owner. It stays usable until the record is
// removed, the list is cleared or the template is freed.
KResult GetRecord(const KType &type, HKObject hTemplate, KInt32 index, HKObject *pHRecord) {
    if (KResult result = CheckTemplate(type, hTemplate); result < 0) return result;
    if (!pHRecord) return KSetArgNull(L"pHRecord");
    TemplateBody *t = AsTemplate(hTemplate);
    if (index < 0 || index >= t->Records.Count) return KSetArgOutOfRange(L"index");
    *pHRecord = Items(t)[index];
    return 0;
}

KResult RemoveRecord(const KType &type, HKObject hTemplate, KInt32 index) {
    if (KResult result = CheckTemplate(type, hTemplate); result < 0) return result;
    TemplateBody *t = AsTemplate(hTemplate);
    if (index < 0 || index >= t->Records.Count) return KSetArgOutOfRange(L"index");
    // Saved before the shift below overwrites its slot.
    HKObject hRecord = Items(t)[index];
    // Closes the gap. With 5 records and index 1, the 3 handles in slots 2 to 4 move to slots 1 to
    // 3; for the last index the length is 0. The regions overlap, hence memmove.
    std::memmove(Items(t) + index, Items(t) + index + 1, sizeof(HKObject) * static_cast<size_t>(t->Records.Count - index - 1));
    --t->Records.Count;
    // Done last, when the list no longer mentions the record, so no freed handle remains inside
    // the counted range.
    ReleaseOwned(hTemplate, hRecord);
    return 0;
}

KResult ClearRecords(const KType &type, HKObject hTemplate) {
    if (KResult result = CheckTemplate(type, hTemplate); result < 0) return result;
    TemplateBody *t = AsTemplate(hTemplate);
    // Frees the records but keeps the item block, so the capacity is unchanged and the list can be
    // refilled without growing.
    for (KInt32 i = 0; i < t->Records.Count; ++i) ReleaseOwned(hTemplate, Items(t)[i]);
    t->Records.Count = 0;
    return 0;
}

KResult GetCapacity(const KType &type, HKObject hTemplate, KInt32 *pValue) {
    if (KResult result = CheckTemplate(type, hTemplate); result < 0) return result;
    if (!pValue) return KSetArgNull(L"pValue");
    *pValue = AsTemplate(hTemplate)->Records.Capacity;
    return 0;
}

KResult SetCapacity(const KType &type, HKObject hTemplate, KInt32 value) {
    if (KResult result = CheckTemplate(type, hTemplate); result < 0) return result;
    TemplateBody *t = AsTemplate(hTemplate);
    if (value < 0) return KSetArgNegative(L"value");
    // Compared with the value as the caller gave it, before it is raised to the minimum. Shrinking
    // below Count is an error and never drops records.
    if (value < t->Records.Count) return KSetArgError(KE_ArgumentOutOfRange, L"value", L" is less than KList.Count");
    // With 3 records a request for 5 passes the check above and becomes 16, so a later GetCapacity
    // can report more than was asked for.
    if (value < kMinCapacity) value = kMinCapacity;
    if (value == t->Records.Capacity) return 0;
    // The reallocation works on a local copy of the pointer. If it fails, the list still has its
    // old block and matching capacity.
    void *block = t->Records.Items;
    if (KResult result = KReAlloc(&block, sizeof(HKObject) * static_cast<size_t>(value)); result < 0) return result;
    t->Records.Items = block;
    t->Records.Capacity = value;
    return 0;
}

// Common entry of the exported calls: the previous error is cleared before the body can record a
// new one, and the body runs under KGuard so that exceptions do not cross the C boundary.
template <typename F>
KResult Guarded(F body) {
    KErrorClear();
    return KGuard(body);
}

}  // namespace

extern "C" {

HKType KETemplateTypeOf(void) { return &kETemplateType; }
HKType KFTemplateTypeOf(void) { return &kFTemplateType; }
HKType KLTemplateTypeOf(void) { return &kLTemplateType; }

// The flags argument is unnamed and has no effect. The short form below goes through this one with
// 0.
KResult KETemplateCreateEx(KUInt32, HKObject *p) { return Guarded([&] { return CreateTemplate(kETemplateType, false, p); }); }
KResult KETemplateCreate(HKObject *p) { return KETemplateCreateEx(0, p); }
// The only creation call with a palm choice. The choice decides which records the template accepts
// afterwards.
KResult KFTemplateCreateEx(KBool isPalm, KUInt32, HKObject *p) {
    return Guarded([&] { return CreateTemplate(kFTemplateType, isPalm != KFalse, p); });
}
KResult KFTemplateCreate(HKObject *p) { return KFTemplateCreateEx(KFalse, 0, p); }
KResult KLTemplateCreateEx(KUInt32, HKObject *p) { return Guarded([&] { return CreateTemplate(kLTemplateType, false, p); }); }
KResult KLTemplateCreate(HKObject *p) { return KLTemplateCreateEx(0, p); }

// Generates the exported functions for one kind. AddRecord frees the record even when the template
// handle is bad, so the caller has given it up whatever the outcome. GetSize is SaveToMemory with
// a null buffer, which makes both agree on the size. Inside the generated FreeParsed, the
// unprefixed name calls the function template above.
#define K_TEMPLATE_FAMILY(prefix, type)                                                                           \
    KResult prefix##AddRecord(HKObject h, HKObject r) {                                                           \
        return Guarded([&]() -> KResult {                                                                         \
            if (KResult result = CheckTemplate(type, h); result < 0) {                                            \
                KObjectFree(r);                                                                                   \
                return result;                                                                                    \
            }                                                                                                     \
            return AddRecord(type, h, r);                                                                         \
        });                                                                                                       \
    }                                                                                                             \
    KResult prefix##AddRecordCopy(HKObject h, HKObject r, HKObject *p) {                                          \
        return Guarded([&] { return AddCopy(type, h, r, p); });                                                   \
    }                                                                                                             \
    KResult prefix##AddRecordFromMemory(HKObject h, const void *b, size_t n, KUInt32 f, HKObject *p) {            \
        return Guarded([&] { return AddFromMemory(type, h, b, n, f, p); });                                       \
    }                                                                                                             \
    KResult prefix##GetRecordCount(HKObject h, KInt32 *p) { return Guarded([&] { return GetCount(type, h, p); }); } \
    KResult prefix##GetRecord(HKObject h, KInt32 i, HKObject *p) {                                                \
        return Guarded([&] { return GetRecord(type, h, i, p); });                                                 \
    }                                                                                                             \
    KResult prefix##RemoveRecord(HKObject h, KInt32 i) { return Guarded([&] { return RemoveRecord(type, h, i); }); } \
    KResult prefix##ClearRecords(HKObject h) { return Guarded([&] { return ClearRecords(type, h); }); }          \
    KResult prefix##GetRecordCapacity(HKObject h, KInt32 *p) {                                                    \
        return Guarded([&] { return GetCapacity(type, h, p); });                                                  \
    }                                                                                                             \
    KResult prefix##SetRecordCapacity(HKObject h, KInt32 v) { return Guarded([&] { return SetCapacity(type, h, v); }); } \
    KResult prefix##SaveToMemory(HKObject h, void *b, size_t n, KUInt32 f, size_t *p) {                           \
        return Guarded([&] { return SaveTemplate(type, h, b, n, f, p); });                                        \
    }                                                                                                             \
    KResult prefix##GetSize(HKObject h, KUInt32 f, size_t *p) {                                                   \
        return Guarded([&] { return SaveTemplate(type, h, nullptr, 0, f, p); });                                  \
    }                                                                                                             \
    KResult prefix##CreateFromParsed(const void *b, size_t n, KUInt32 f, prefix##Info *i, HKObject *p) {          \
        return Guarded([&] { return CreateFromParsed(type, b, n, f, i, p); });                                    \
    }                                                                                                             \
    void prefix##FreeParsed(prefix##Info *i) { FreeParsed(i); }                                                   \
    KResult prefix##Clone(HKObject h, HKObject *p) { return Guarded([&] { return CloneTemplate(type, h, p); }); }

// The prefix forms the function names and the name of the matching Info struct; the second
// argument selects the type descriptor. No semicolons are needed because the expansion consists of
// complete function definitions.
K_TEMPLATE_FAMILY(KETemplate, kETemplateType)
K_TEMPLATE_FAMILY(KFTemplate, kFTemplateType)
K_TEMPLATE_FAMILY(KLTemplate, kLTemplateType)

#undef K_TEMPLATE_FAMILY

KResult KETemplateAddNewRecord(HKObject h, KUInt16 width, KUInt16 height, KUInt32 flags, HKObject *p) {
    return Guarded([&]() -> KResult {
        if (KResult result = CheckTemplate(kETemplateType, h); result < 0) return result;
        // Checked before the record is created, because Deliver writes through this pointer
        // without a test of its own.
        if (!p) return KSetArgNull(L"pHRecord");
        HKObject hRecord = nullptr;
        if (KResult result = KERecordCreate(width, height, flags, &hRecord); result < 0) return result;
        return Deliver(kETemplateType, h, hRecord, p);
    });
}

KResult KFTemplateAddNewRecord(HKObject h, KUInt16 width, KUInt16 height, KUInt16 horzResolution,
                               KUInt16 vertResolution, KUInt32 flags, HKObject *p) {
    return Guarded([&]() -> KResult {
        if (KResult result = CheckTemplate(kFTemplateType, h); result < 0) return result;
        if (!p) return KSetArgNull(L"pHRecord");
        HKObject hRecord = nullptr;
        // The new record takes its palm setting from the template and not from the caller, in line
        // with the match that AddRecord demands.
        if (KResult result = KFRecordCreateEx(AsTemplate(h)->IsPalm ? KTrue : KFalse, width, height, horzResolution,
                                              vertResolution, flags, &hRecord);
            result < 0)
            return result;
        return Deliver(kFTemplateType, h, hRecord, p);
    });
}

KResult KLTemplateAddNewRecord(HKObject h, KUInt32 flags, HKObject *p) {
    return Guarded([&]() -> KResult {
        if (KResult result = CheckTemplate(kLTemplateType, h); result < 0) return result;
        if (!p) return KSetArgNull(L"pHRecord");
        HKObject hRecord = nullptr;
        if (KResult result = KLRecordCreate(flags, &hRecord); result < 0) return result;
        // From here the record belongs to the template, or has been freed if it could not be
        // added.
        return Deliver(kLTemplateType, h, hRecord, p);
    });
}

KResult KFTemplateIsPalm(HKObject h, KBool *pValue) {
    return Guarded([&]() -> KResult {
        // Only a finger or palm template is accepted; an iris or face handle fails the type check,
        // as the flag has meaning for the finger kind alone.
        if (KResult result = CheckTemplate(kFTemplateType, h); result < 0) return result;
        if (!pValue) return KSetArgNull(L"pValue");
        *pValue = AsTemplate(h)->IsPalm ? KTrue : KFalse;
        return 0;
    });
}

}  // extern "C"

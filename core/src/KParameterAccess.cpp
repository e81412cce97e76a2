// Public parameter access: argument checks, routing of parts to the type's
// hooks, the can-change hook before every set, and the UTF-8 forms.
#include <cstdint>

#include "KMemory.h"
#include "KParameter.h"
#include "KParameterInternal.hpp"
#include "KString.h"
#include "internal/KCheck.hpp"
#include "internal/KOwners.hpp"

using namespace Vantor::Internal;

namespace {

// What a type-level call works on once its arguments are checked.
struct Target {
    // CheckTarget fills this in only after finding Root non-null, so the functions taking a Target
    // use Block->Root without testing it again.
    const KParameterBlock *Block;
    void *Data;  // the object's parameter data, null without an object
};

// The parameter data lies below the address the handle points to, so the offset is subtracted: a
// handle at 0x1040 with an offset of 0x40 gives 0x1000. A null object stays null instead of
// becoming a bogus address.
void *ParameterData(HKType hType, HKObject hObject) {
    return hObject ? reinterpret_cast<char *>(hObject) - hType->ParameterDataOffset : nullptr;
}

KResult NoParameters() {
    return KSetError(KE_NotSupported, L"The specified object type does not support parameters");
}

// The order matters: hType is tested before anything reads through it, and pTarget is written only
// once every check has passed. A null hObject is accepted and leads to null Data. Success is
// exactly 0, so callers treat any other result as a failure.
KResult CheckTarget(HKType hType, HKObject hObject, Target *pTarget) {
    if (!hType) return KSetArgNull(L"hType");
    if (hObject && hObject->Type != hType) return KSetError(KE_Argument, L"The specified hObject type is not hType");
    if (!hType->ParameterBlock || !hType->ParameterBlock->Root) return NoParameters();
    pTarget->Block = hType->ParameterBlock;
    pTarget->Data = ParameterData(hType, hObject);
    return 0;
}

// The row a UTF-8 conversion applies to: a value row found from the root.
const KParameterRow *FindValueRow(const Target &target, KParameterId parameterId) {
    // Both locals are in-out arguments: they start at the root row and the object's data, and the
    // lookup moves them to the match. Only the row is kept here, since the actual reads and writes
    // go through Get and Set.
    const KParameterRow *row = target.Block->Root;
    void *block = target.Data;
    if (!KParameterFindById(K_PARAMETER_ID_ID(parameterId), &row, &block, target.Data)) return nullptr;
    // A matching row of type kptNone carries no value to convert, so it is reported like an id
    // that was not found.
    return row->Type != kptNone ? row : nullptr;
}

// The mask strips flags such as kptArray, so a string array and a single string both compare equal
// to kptString. Callers must ask IsArray separately to tell them apart.
KParameterType ValueType(const KParameterRow &row) { return row.Type & K_PARAMETER_TYPE_MASK; }
bool IsArray(const KParameterRow &row) { return (row.Type & kptArray) != 0; }

// Scratch blocks of the UTF-8 forms, released on every path.
class Scratch {
public:
    // `count` zeroed elements of `width` bytes (at least one element).
    KResult Allocate(KInt32 count, KSizeType width) {
        // The product is formed in 64 bits so that the range test sees the true size: 2147483647
        // elements of 8 bytes make 17179869176, which is refused with KE_Overflow rather than
        // wrapped. A count of 0 or less still reserves one element.
        KUInt64 bytes = static_cast<KUInt64>(count > 0 ? count : 1) * width;
        if (bytes > UINT32_MAX) return KSetError(KE_Overflow);
        return KCAlloc(static_cast<KSizeType>(bytes), block_.Out());
    }
    template <typename T>
    T *As() const {
        return block_.As<T>();
    }

private:
    KBlockOwner block_;
};

// Scratch strings of a string array, each released with the array.
class StringArray {
public:
    // A negative length becomes 0, so neither the loops over Count nor the destructor touch a
    // slot. Allocate still reserves one slot in that case.
    explicit StringArray(KInt32 count) : count_(count > 0 ? count : 0) {}
    // The destructor frees the strings through raw pointers, so two instances must never share one
    // table.
    StringArray(const StringArray &) = delete;
    StringArray &operator=(const StringArray &) = delete;
    ~StringArray() {
        // The strings go first, while the pointer table is still alive; slots_ releases the table
        // itself after this body has run. Without a table there is nothing to walk.
        if (auto **items = slots_.As<void *>())
            for (KInt32 i = 0; i < count_; ++i) KFree(items[i]);
    }
    KResult Allocate() { return slots_.Allocate(count_, sizeof(void *)); }
    KInt32 Count() const { return count_; }
    template <typename T>
    T **Items() const {
        return slots_.As<T *>();
    }

private:
    KInt32 count_;
    Scratch slots_;
};

// A result of zero or more can carry information, such as the text length GetTextUtf8 relies on,
// so callers test for r < 0 and not for non-zero.
KResult Get(const Target &target, KParameterId parameterId, void *pValue) {
    return KParameterPass(KParameterGet(parameterId, pValue, target.Block->Root, target.Data));
}

KResult Set(const Target &target, KParameterId parameterId, const void *pValue) {
    return KParameterPass(KParameterSet(parameterId, pValue, target.Block->Root, target.Data));
}

// A wide text (name or single string value) read in two steps and converted
// to UTF-8 into pValue (null: the UTF-8 length only).
KResult GetTextUtf8(const Target &target, KParameterId parameterId, char *pValue) {
    // The null destination asks for the length only, which does not count the terminator. A length
    // of 5 therefore leads to 6 elements below, with the terminator written at index 5.
    KResult length = Get(target, parameterId, nullptr);
    if (length < 0) return length;
    Scratch text;
    if (KResult r = text.Allocate(length + 1, sizeof(KWChar))) return r;
    if (KResult r = Get(target, parameterId, text.As<KWChar>()); r < 0) return r;
    text.As<KWChar>()[length] = 0;
    return KParameterPass(KWStringToUtf8String(text.As<KWChar>(), pValue));
}

// A single character passes through one local, an array through a scratch block of ArrayLength
// elements. Non-negative conversion results are flattened to 0, so callers get plain success and
// no count.
KResult GetCharsUtf8(const Target &target, const KParameterRow &row, KParameterId parameterId, char *pValue) {
    if (!IsArray(row)) {
        KWChar value = 0;
        if (KResult r = Get(target, parameterId, &value); r < 0) return r;
        KResult r = KWCharToUtf8Chars(value, pValue);
        return r < 0 ? KParameterPass(r) : 0;
    }
    Scratch chars;
    if (KResult r = chars.Allocate(row.ArrayLength, sizeof(KWChar))) return r;
    if (KResult r = Get(target, parameterId, chars.As<KWChar>()); r < 0) return r;
    // The element count is passed explicitly and clamped the same way as in Allocate: an
    // ArrayLength of -1 reserves one element but converts none.
    KResult r = KWCharsToUtf8Chars(chars.As<KWChar>(), pValue, row.ArrayLength > 0 ? row.ArrayLength : 0);
    return r < 0 ? KParameterPass(r) : 0;
}

// The wide strings are read in two passes, lengths first and then text, because each buffer must
// be sized before it can be filled. This depends on the table starting out zeroed, since a null
// slot is what requests a length.
KResult GetStringArrayUtf8(const Target &target, const KParameterRow &row, KParameterId parameterId,
                           char **pValue) {
    StringArray strings(row.ArrayLength);
    if (KResult r = strings.Allocate()) return r;
    KWChar **items = strings.Items<KWChar>();
    // First pass: each empty slot receives its element's length.
    if (KResult r = Get(target, parameterId, items); r < 0) return r;
    for (KInt32 i = 0; i < strings.Count(); ++i) {
        // At this point the slot's bits are a number and not an address, so they are read as an
        // integer before a real buffer takes the slot.
        auto length = reinterpret_cast<uintptr_t>(items[i]);
        items[i] = nullptr;
        // This bound keeps (length + 1) * sizeof(KWChar) within 32 bits. With a two-byte KWChar
        // the largest accepted length is 2147483646, which needs 4294967294 bytes.
        if (length >= UINT32_MAX / sizeof(KWChar)) return KSetError(KE_Overflow);
        void *buffer = nullptr;
        if (KResult r = KCAlloc(static_cast<KSizeType>((length + 1) * sizeof(KWChar)), &buffer)) return r;
        items[i] = static_cast<KWChar *>(buffer);
    }
    // The slots now hold buffers, so the same call that delivered lengths before delivers the
    // text.
    if (KResult r = Get(target, parameterId, items); r < 0) return r;
    for (KInt32 i = 0; i < strings.Count(); ++i) {
        KResult length = KWStringToUtf8String(items[i], pValue[i]);
        if (length < 0) return KParameterPass(length);
        // A null entry in the caller's array gets the UTF-8 length in place of a pointer,
        // mirroring the wide convention: a length of 12 is stored as the pointer value 12, which
        // the caller must read as a number.
        if (!pValue[i]) pValue[i] = reinterpret_cast<char *>(static_cast<uintptr_t>(length));
    }
    return 0;
}

// Name codes yield text whatever the row's type is, so they are handled before any lookup. Of the
// other codes, only the four value codes can need conversion, and that depends on the type of the
// row found.
KResult GetUtf8(const Target &target, KParameterId parameterId, void *pValue) {
    KParameterCode code = K_PARAMETER_ID_CODE(parameterId);
    if (code == kpcName || code == kpcStandardValueName)
        return GetTextUtf8(target, parameterId, static_cast<char *>(pValue));
    if (code != kpcValue && code != kpcMinValue && code != kpcMaxValue && code != kpcStandardValue)
        return Get(target, parameterId, pValue);
    const KParameterRow *row = FindValueRow(target, parameterId);
    if (row && ValueType(*row) == kptChar && pValue)
        return GetCharsUtf8(target, *row, parameterId, static_cast<char *>(pValue));
    if (row && ValueType(*row) == kptString) {
        if (!IsArray(*row) || !pValue) return GetTextUtf8(target, parameterId, static_cast<char *>(pValue));
        return GetStringArrayUtf8(target, *row, parameterId, static_cast<char **>(pValue));
    }
    // Other value types have no character form and are read unchanged. An id without a value row
    // also ends here, so Get decides the result for it.
    return Get(target, parameterId, pValue);
}

KResult SetUtf8(const Target &target, KParameterId parameterId, const void *pValue) {
    const KParameterRow *row = nullptr;
    // Only a plain value set, with code 0 and index 0, looks for a row to convert. With a null
    // pValue or any other id the row stays null and the arguments reach Set untouched.
    if (pValue && K_PARAMETER_ID_CODE(parameterId) == 0 && K_PARAMETER_ID_INDEX(parameterId) == 0)
        row = FindValueRow(target, parameterId);
    if (row && ValueType(*row) == kptChar) {
        const char *text = static_cast<const char *>(pValue);
        if (!IsArray(*row)) {
            KWChar value = 0;
            if (KResult r = KUtf8CharToWChar(text, 1, &value); r < 0) return KParameterPass(r);
            return Set(target, parameterId, &value);
        }
        Scratch chars;
        if (KResult r = chars.Allocate(row->ArrayLength, sizeof(KWChar))) return r;
        if (KResult r = KUtf8CharsToWChars(text, chars.As<KWChar>(), row->ArrayLength > 0 ? row->ArrayLength : 0);
            r < 0)
            return KParameterPass(r);
        return Set(target, parameterId, chars.As<KWChar>());
    }
    if (row && ValueType(*row) == kptString) {
        if (!IsArray(*row)) {
            KWChar *value = nullptr;
            if (KResult r = KUtf8StringToNewWString(static_cast<const char *>(pValue), &value); r < 0)
                return KParameterPass(r);
            // The result is held in a local so that the converted string is freed whether or not
            // Set succeeded.
            KResult r = Set(target, parameterId, value);
            KFree(value);
            return r;
        }
        StringArray strings(row->ArrayLength);
        if (KResult r = strings.Allocate()) return r;
        const auto *texts = static_cast<const char *const *>(pValue);
        // All elements are converted before the single Set call, so if the third string fails to
        // convert, the function returns without having set any element.
        for (KInt32 i = 0; i < strings.Count(); ++i)
            if (KResult r = KUtf8StringToNewWString(texts[i], &strings.Items<KWChar>()[i]); r < 0)
                return KParameterPass(r);
        return Set(target, parameterId, strings.Items<KWChar>());
    }
    return Set(target, parameterId, pValue);
}

// Part 0 is served from the parameter table, while any other part belongs to the type's hook in
// the matching character form. The hook receives the object handle itself, not the data pointer
// from Target, and its non-negative result is returned as is.
KResult TypeGet(HKType hType, HKObject hObject, KUInt16 part, KParameterId parameterId, void *pValue, bool utf8) {
    Target target{};
    if (KResult r = CheckTarget(hType, hObject, &target)) return r;
    if (part == 0) return utf8 ? GetUtf8(target, parameterId, pValue) : Get(target, parameterId, pValue);
    KParameterGetWithPartProc hook = utf8 ? target.Block->GetWithPartA : target.Block->GetWithPartW;
    if (!hook)
        return KSetError(KE_NotSupported, L"The specified object type does not support parameter retrieval with part");
    return KParameterPass(hook(hObject, part, parameterId, pValue));
}

KResult TypeSet(HKType hType, HKObject hObject, KUInt16 part, KParameterId parameterId, const void *pValue,
                bool utf8) {
    Target target{};
    if (KResult r = CheckTarget(hType, hObject, &target)) return r;
    // The hook runs ahead of the routing, so it covers both the table and the part hooks, and
    // before any conversion work. Only a negative result blocks the change.
    if (target.Block->CanChange)
        if (KResult r = target.Block->CanChange(hObject, part, parameterId); r < 0) return KParameterPass(r);
    if (part == 0) {
        KResult r = utf8 ? SetUtf8(target, parameterId, pValue) : Set(target, parameterId, pValue);
        // Unlike TypeGet, a set reports no positive values: they are reduced to 0.
        return r < 0 ? r : 0;
    }
    KParameterSetWithPartProc hook = utf8 ? target.Block->SetWithPartA : target.Block->SetWithPartW;
    if (!hook) return KSetError(KE_NotSupported, L"The specified object type does not support parameter set with part");
    KResult r = KParameterPass(hook(hObject, part, parameterId, pValue));
    return r < 0 ? r : 0;
}

// The object entry points read hObject->Type to find the type, so they need this test before
// CheckTarget gets a chance to run.
KResult CheckObject(HKObject hObject) { return KCheckNotNull(hObject, L"hObject"); }

}  // namespace

extern "C" {

// The W and A forms differ only in the last flag, which selects UTF-8 conversion for part 0 and
// the A hook for other parts.
KResult KTypeGetParameterW(HKType hType, HKObject hObject, KUInt16 part, KParameterId parameterId, void *pValue) {
    return TypeGet(hType, hObject, part, parameterId, pValue, false);
}

KResult KTypeGetParameterA(HKType hType, HKObject hObject, KUInt16 part, KParameterId parameterId, void *pValue) {
    return TypeGet(hType, hObject, part, parameterId, pValue, true);
}

KResult KTypeSetParameterW(HKType hType, HKObject hObject, KUInt16 part, KParameterId parameterId,
                           const void *pValue) {
    return TypeSet(hType, hObject, part, parameterId, pValue, false);
}

KResult KTypeSetParameterA(HKType hType, HKObject hObject, KUInt16 part, KParameterId parameterId,
                           const void *pValue) {
    return TypeSet(hType, hObject, part, parameterId, pValue, true);
}

KResult KObjectGetParameterW(HKObject hObject, KParameterId parameterId, void *pValue) {
    return KObjectGetParameterWithPartW(hObject, 0, parameterId, pValue);
}

KResult KObjectGetParameterA(HKObject hObject, KParameterId parameterId, void *pValue) {
    return KObjectGetParameterWithPartA(hObject, 0, parameterId, pValue);
}

KResult KObjectGetParameterWithPartW(HKObject hObject, KUInt16 part, KParameterId parameterId, void *pValue) {
    if (KResult r = CheckObject(hObject)) return r;
    // The type comes from the object itself, so the type comparison in CheckTarget cannot fail on
    // this path.
    return KTypeGetParameterW(hObject->Type, hObject, part, parameterId, pValue);
}

KResult KObjectGetParameterWithPartA(HKObject hObject, KUInt16 part, KParameterId parameterId, void *pValue) {
    if (KResult r = CheckObject(hObject)) return r;
    return KTypeGetParameterA(hObject->Type, hObject, part, parameterId, pValue);
}

KResult KObjectSetParameterW(HKObject hObject, KParameterId parameterId, const void *pValue) {
    return KObjectSetParameterWithPartW(hObject, 0, parameterId, pValue);
}

KResult KObjectSetParameterA(HKObject hObject, KParameterId parameterId, const void *pValue) {
    return KObjectSetParameterWithPartA(hObject, 0, parameterId, pValue);
}

KResult KObjectSetParameterWithPartW(HKObject hObject, KUInt16 part, KParameterId parameterId, const void *pValue) {
    if (KResult r = CheckObject(hObject)) return r;
    return KTypeSetParameterW(hObject->Type, hObject, part, parameterId, pValue);
}

KResult KObjectSetParameterWithPartA(HKObject hObject, KUInt16 part, KParameterId parameterId, const void *pValue) {
    if (KResult r = CheckObject(hObject)) return r;
    return KTypeSetParameterA(hObject->Type, hObject, part, parameterId, pValue);
}

KResult KTypeResetParameters(HKType hType, HKObject hObject) {
    Target target{};
    if (KResult r = CheckTarget(hType, hObject, &target)) return r;
    // A Reset hook replaces the table reset completely, so a type that supplies one must restore
    // its values itself.
    KResult r = target.Block->Reset ? target.Block->Reset(hObject)
                                    : KParameterResetValues(target.Block->Root, target.Data);
    return r < 0 ? KParameterPass(r) : 0;
}

KResult KObjectResetParameters(HKObject hObject) {
    if (KResult r = CheckObject(hObject)) return r;
    return KTypeResetParameters(hObject->Type, hObject);
}

KResult KObjectCopyParameters(HKObject hDstObject, HKObject hSrcObject) {
    if (KResult r = KCheckNotNull(hDstObject, L"hDstObject")) return r;
    if (KResult r = KCheckNotNull(hSrcObject, L"hSrcObject")) return r;
    HKType type = hDstObject->Type;
    // One row table describes both data blocks in the copy below, which is only valid when the two
    // objects share a type.
    if (hSrcObject->Type != type) return KSetError(KE_Argument, L"hDstObject and hSrcObject have different types");
    if (!type->ParameterBlock || !type->ParameterBlock->Root) return NoParameters();
    const KParameterBlock *block = type->ParameterBlock;
    // In contrast to Reset, this hook adds to the table copy instead of replacing it. It runs
    // first, and a negative result stops the operation before any table value is copied.
    if (block->Copy)
        if (KResult r = block->Copy(hDstObject, hSrcObject); r < 0) return KParameterPass(r);
    KResult r = KParameterCopyValues(block->Root, ParameterData(type, hDstObject), ParameterData(type, hSrcObject));
    return r < 0 ? KParameterPass(r) : 0;
}

}  // extern "C"

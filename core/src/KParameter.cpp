// The parameter engine: finds rows by id, reads the properties of a row,
// checks and stores values, and compares, copies, resets and releases the
// values held in an object's parameter data.
#include "KParameter.h"

#include <cmath>
#include <cstring>
#include <cwchar>

#include "KMemory.h"
#include "KString.h"
#include "internal/KCheck.hpp"
#include "KParameterInternal.hpp"

using namespace Vantor::Internal;

namespace Vantor::Internal {

// Width of one element, with the array flag masked off. Boolean and character values take 4 bytes,
// and a string counts as the pointer that is stored. The result 0 means a type the engine cannot
// store, which callers turn into KE_NotImplemented.
KSizeType KParameterElementWidth(KParameterType type) {
    switch (type & K_PARAMETER_TYPE_MASK) {
        case kptByte:
        case kptSByte:
            return 1;
        case kptUInt16:
        case kptInt16:
            return 2;
        case kptUInt32:
        case kptInt32:
        case kptBool:
        case kptChar:
        case kptSingle:
            return 4;
        case kptUInt64:
        case kptInt64:
        case kptDouble:
            return 8;
        case kptString:
            return sizeof(KWChar *);
        default:
            return 0;
    }
}

// A single value counts as one element whatever arrayLength says. A negative array length gives 0,
// so ByteCount can treat the result as unsigned.
KInt32 KParameterElementCount(KParameterType type, KInt32 arrayLength) {
    if (!(type & kptArray)) return 1;
    return arrayLength > 0 ? arrayLength : 0;
}

// Null stays null at any offset, so a missing block remains recognizable after walking down
// through nested groups.
void *KParameterAdvance(void *block, KInt32 offset) {
    return block ? static_cast<char *>(block) + offset : nullptr;
}

// Adds a call stack frame to a negative result and passes everything else through, so counts and
// string lengths can be returned by way of it.
KResult KParameterPass(KResult result) {
    if (result < 0) KErrorAddCallStackFrame(nullptr, nullptr, 0);
    return result;
}

}  // namespace Vantor::Internal

namespace {

const wchar_t kNotFound[] = L"Parameter with the specified id not found";
const wchar_t kCodeNotSupported[] = L"Parameter code not supported for the specified parameter";
const wchar_t kIndexOutOfRange[] = L"Parameter index is out of range for the specified parameter";

KResult ParameterError(const wchar_t *message) { return KSetError(KE_Parameter, message); }

// A row of type kptNone is a group: it holds children and no value. The value tests below rule
// groups out first, so none of them is true for a group.
bool IsGroup(const KParameterRow &row) { return row.Type == kptNone; }
bool IsArray(const KParameterRow &row) { return !IsGroup(row) && (row.Type & kptArray) != 0; }
bool IsSingle(const KParameterRow &row) { return !IsGroup(row) && (row.Type & kptArray) == 0; }
KParameterType ValueType(const KParameterRow &row) { return row.Type & K_PARAMETER_TYPE_MASK; }
bool IsString(const KParameterRow &row) { return !IsGroup(row) && ValueType(row) == kptString; }
// A single string is the special case throughout: the caller passes the characters themselves,
// while storage, bounds and defaults hold a pointer to them.
bool IsSingleString(const KParameterRow &row) { return IsSingle(row) && ValueType(row) == kptString; }
KInt32 ChildCount(const KParameterRow &row) { return row.Children && row.ChildCount > 0 ? row.ChildCount : 0; }

// Where a value row's value lives: its static storage, or its offset in the
// block that holds it (null when there is no block).
void *ValuePlace(const KParameterRow &row, void *block) {
    return row.IsStatic ? row.StaticStorage : KParameterAdvance(block, row.Offset);
}

// Copies bytes instead of assigning through a cast pointer, so the caller's address needs no
// particular alignment. T is named at each call because it fixes how many bytes are written.
template <typename T>
void Put(void *pValue, T value) {
    memcpy(pValue, &value, sizeof value);
}

template <typename T>
T Load(const void *p, KInt32 i) {
    T value;
    memcpy(&value, static_cast<const char *>(p) + static_cast<size_t>(i) * sizeof(T), sizeof value);
    return value;
}

const KWChar *StringAt(const void *place, KInt32 i) { return Load<const KWChar *>(place, i); }

// Bytes of `count` elements of `width`, refused when they exceed a block size.
KResult ByteCount(KSizeType width, KInt32 count, KSizeType *pBytes) {
    // The product is taken in 64 bits: 536870912 elements of 8 bytes make 4294967296, one more
    // than UINT32_MAX, and are refused instead of wrapping to 0.
    KUInt64 bytes = static_cast<KUInt64>(width) * static_cast<KUInt64>(count);
    if (bytes > UINT32_MAX) return KSetError(KE_Overflow);
    *pBytes = static_cast<KSizeType>(bytes);
    return 0;
}

// Depth-first search in which the first match wins. pBlock receives the block of the group that
// contains the row, not the address of the value; ValuePlace adds the row's own offset. For a
// group at offset 16 holding a value at offset 4, pBlock is base + 16 and the value lies at base +
// 20.
bool FindIn(KUInt16 id, const KParameterRow &group, void *groupBlock, const KParameterRow **pRow, void **pBlock) {
    for (KInt32 i = 0; i < ChildCount(group); ++i) {
        const KParameterRow &child = group.Children[i];
        if (K_PARAMETER_ID_ID(child.Id) == id) {
            *pRow = &child;
            *pBlock = groupBlock;
            return true;
        }
        if (IsGroup(child) && FindIn(id, child, KParameterAdvance(groupBlock, child.Offset), pRow, pBlock))
            return true;
    }
    return false;
}

// ---- comparing ----------------------------------------------------------

template <typename T>
KInt32 CompareElements(const void *p1, const void *p2, KInt32 count) {
    // The first differing pair decides, as in dictionary order: {1, 9} is less than {2, 0}.
    for (KInt32 i = 0; i < count; ++i) {
        T a = Load<T>(p1, i), b = Load<T>(p2, i);
        if (a < b) return -1;
        if (b < a) return 1;  // NaN is neither: equal
    }
    return 0;
}

template <typename T>
bool AnyNaN(const void *p, KInt32 count) {
    for (KInt32 i = 0; i < count; ++i)
        if (std::isnan(Load<T>(p, i))) return true;
    return false;
}

// Complements CompareElements, which reports NaN as equal to anything, so that KParameterSet can
// refuse it where a bound exists. Types other than single and double cannot hold one.
bool HasNaN(KParameterType type, KInt32 arrayLength, const void *pValue) {
    KInt32 count = KParameterElementCount(type, arrayLength);
    switch (type & K_PARAMETER_TYPE_MASK) {
        case kptSingle:
            return AnyNaN<KSingle>(pValue, count);
        case kptDouble:
            return AnyNaN<KDouble>(pValue, count);
        default:
            return false;
    }
}

// ---- storing --------------------------------------------------------------

// The caller's string element i: a single string is pValue itself.
const KWChar *CallerString(const KParameterRow &row, const void *pValue, KInt32 i) {
    if (IsSingle(row)) return static_cast<const KWChar *>(pValue);
    return pValue ? StringAt(pValue, i) : nullptr;
}

KResult NewStringCopy(const KWChar *source, KWChar **pCopy) {
    if (!source) source = L"";
    size_t length = wcslen(source);
    // Leaves room for the terminator. With a 4-byte KWChar the longest accepted length is
    // 1073741822, which needs 4294967292 bytes and still fits in 32 bits.
    if (length >= UINT32_MAX / sizeof(KWChar)) return KSetError(KE_Overflow);
    void *block = nullptr;
    if (KResult r = KAlloc(static_cast<KSizeType>((length + 1) * sizeof(KWChar)), &block)) return r;
    memcpy(block, source, (length + 1) * sizeof(KWChar));
    *pCopy = static_cast<KWChar *>(block);
    return 0;
}

// Stores strings at `place`: every new copy is made first, so a failed
// allocation leaves the stored strings as they were.
KResult StoreStrings(const KParameterRow &row, void *place, const void *pValue) {
    KInt32 count = KParameterElementCount(row.Type, row.ArrayLength);
    KWChar *single = nullptr;
    KWChar **copies = &single;
    // A single copy needs no allocated list. Otherwise the list starts zeroed, so entries not
    // reached after a failure are null when the loop below gets to them.
    if (count > 1) {
        void *scratch = nullptr;
        if (KResult r = KCAlloc(static_cast<KSizeType>(count) * sizeof(KWChar *), &scratch)) return r;
        copies = static_cast<KWChar **>(scratch);
    }
    KResult result = 0;
    // Stops at the first failure. The stored strings are still untouched here, so pValue may even
    // refer to them.
    for (KInt32 i = 0; i < count && result >= 0; ++i) result = NewStringCopy(CallerString(row, pValue, i), &copies[i]);
    auto **stored = static_cast<KWChar **>(place);
    // One loop serves both outcomes: on failure it drops the new copies, on success it frees each
    // old string and puts the new one in its slot. The slots must therefore be initialized before
    // the first store.
    for (KInt32 i = 0; i < count; ++i) {
        if (result < 0) {
            KFree(copies[i]);
        } else {
            KFree(stored[i]);
            stored[i] = copies[i];
        }
    }
    if (copies != &single) KFree(copies);
    return result;
}

KResult StoreValue(const KParameterRow &row, void *place, const void *pValue) {
    if (ValueType(row) == kptString) return StoreStrings(row, place, pValue);
    KSizeType width = KParameterElementWidth(row.Type), bytes = 0;
    if (width == 0)
        return KSetError(KE_NotImplemented, L"Parameter value set is not implemented for the specified parameter type");
    if (KResult r = ByteCount(width, KParameterElementCount(row.Type, row.ArrayLength), &bytes)) return r;
    return KCopy(place, pValue, bytes);
}

// Whether pValue equals one of the row's standard values: 0, or -10.
KResult CheckStandardValues(const KParameterRow &row, const void *pValue) {
    KInt32 elements = KParameterElementCount(row.Type, row.ArrayLength);
    KSizeType width = KParameterElementWidth(row.Type), bytes = 0;
    if (width == 0)
        return KSetError(KE_NotImplemented, L"Check for parameter value availability in standard values is not "
                                            L"implemented for the specified parameter type");
    if (KResult r = ByteCount(width, elements, &bytes)) return r;
    void *scratch = nullptr;
    // At least one element, so the callbacks always get somewhere to write.
    KResult r = ValueType(row) == kptString ? KCAlloc(bytes ? bytes : width, &scratch)
                                             : KAlloc(bytes ? bytes : width, &scratch);
    if (r < 0) return r;
    // Index -1 asks the callback for the number of values; a negative answer is an error.
    KInt32 count = row.StandardValues(-1, nullptr, nullptr);
    r = count < 0 ? KParameterPass(count) : 0;
    bool found = false;
    // Ends at the first match or the first error, so that every outcome leaves through the one
    // KFree below.
    for (KInt32 i = 0; r >= 0 && !found && i < count; ++i) {
        r = KParameterPass(row.StandardValues(i, scratch, nullptr));
        KInt32 comparison = 1;
        if (r >= 0) r = KParameterCompareValues(row.Type, row.ArrayLength, pValue, scratch, &comparison);
        found = r >= 0 && comparison == 0;
    }
    KFree(scratch);
    if (r < 0) return r;
    if (!found) return KSetError(KE_Argument, L"Value pValue points to is not in parameter standard values list");
    return 0;
}

// ---- getting ----------------------------------------------------------------

KResult NeedValue(const void *pValue) { return pValue ? 0 : KSetArgNull(L"pValue"); }

// Codes 0, 11 and 13: a value copied out of `place` (or produced by the get
// callback for code 0).
KResult GetValueFrom(const KParameterRow &row, const void *place, void *pValue) {
    // A single string may come with a null buffer, which asks for its length; all other types need
    // a destination.
    if (!IsSingleString(row))
        if (KResult r = NeedValue(pValue)) return r;
    return KParameterPass(KParameterGetValue(row.Type, row.ArrayLength, pValue, place));
}

KResult GetStandardValueCount(const KParameterRow &row) { return KParameterPass(row.StandardValues(-1, nullptr, nullptr)); }

KResult CheckStandardIndex(const KParameterRow &row, KInt32 index) {
    KResult count = GetStandardValueCount(row);
    if (count < 0) return count;
    return index < count ? 0 : ParameterError(kIndexOutOfRange);
}

// Answers one property code for a row. A break means that the code does not apply to this kind of
// row and leads to the shared error at the end. block is the one holding the row, as found by
// KParameterFindById, while data is the root block the caller passed.
KResult GetProperty(const KParameterRow &row, bool isRoot, void *block, KParameterCode code, KInt32 index,
                    void *pValue, void *data) {
    const bool value = !IsGroup(row);
    const bool single = IsSingle(row);
    const bool standard = single && row.StandardValues;
    switch (code) {
        case kpcValue:
            if (!value) break;
            if (!IsSingleString(row))
                if (KResult r = NeedValue(pValue)) return r;
            // A non-static row needs the caller's data even when a Get callback produces the
            // value. The callback, if set, takes precedence over the stored value.
            if (!row.IsStatic && !data) return KSetArgNull(L"pRootParameterData");
            if (row.Get) return KParameterPass(row.Get(block, pValue));
            return GetValueFrom(row, ValuePlace(row, block), pValue);
        case kpcType:
            if (KResult r = NeedValue(pValue)) return r;
            Put<KUInt32>(pValue, row.Type);
            return 0;
        case kpcIsStatic:
        case kpcIsReadOnly:
        case kpcHasMinValue:
        case kpcHasMaxValue: {
            if (!value) break;
            if (KResult r = NeedValue(pValue)) return r;
            bool flag = code == kpcIsStatic     ? row.IsStatic
                        : code == kpcIsReadOnly ? row.IsReadOnly
                        : code == kpcHasMinValue ? row.MinValue != nullptr
                                                 : row.MaxValue != nullptr;
            Put<KBool>(pValue, flag ? KTrue : KFalse);
            return 0;
        }
        case kpcName:
            // Asking for the name of the root row is an error; elsewhere a missing name reads as
            // the empty string.
            if (isRoot) break;
            return KParameterPass(KStringCopyW(row.Name ? row.Name : L"", static_cast<KWChar *>(pValue)));
        case kpcArrayLength:
            if (!IsArray(row)) break;
            if (KResult r = NeedValue(pValue)) return r;
            Put<KInt32>(pValue, row.ArrayLength);
            return 0;
        case kpcMinValue:
        case kpcMaxValue: {
            // A bound that is not set gives the not-supported error, so callers can ask
            // kpcHasMinValue or kpcHasMaxValue first. Bounds are kept in the same form as stored
            // values, which lets GetValueFrom read them.
            const void *bound = code == kpcMinValue ? row.MinValue : row.MaxValue;
            if (!value || !bound) break;
            return GetValueFrom(row, bound, pValue);
        }
        case kpcHasStandardValues:
            if (!single) break;
            if (KResult r = NeedValue(pValue)) return r;
            Put<KBool>(pValue, row.StandardValues ? KTrue : KFalse);
            return 0;
        case kpcStandardValueCount: {
            if (!standard) break;
            if (KResult r = NeedValue(pValue)) return r;
            KResult count = GetStandardValueCount(row);
            if (count < 0) return count;
            Put<KInt32>(pValue, count);
            return 0;
        }
        case kpcStandardValue:
            if (!standard) break;
            if (!IsSingleString(row))
                if (KResult r = NeedValue(pValue)) return r;
            if (KResult r = CheckStandardIndex(row, index)) return r;
            return KParameterPass(row.StandardValues(index, pValue, nullptr));
        case kpcStandardValueName:
            if (!standard) break;
            if (KResult r = CheckStandardIndex(row, index)) return r;
            return KParameterPass(row.StandardValues(index, nullptr, static_cast<KWChar *>(pValue)));
        case kpcChildCount:
            if (value) break;
            if (KResult r = NeedValue(pValue)) return r;
            Put<KInt32>(pValue, ChildCount(row));
            return 0;
        case kpcChildId:
            if (value) break;
            // Tested before pValue, so an index past the last child is reported even with a null
            // destination. Together with kpcChildCount this code lets a caller list the children
            // of a group.
            if (index >= ChildCount(row)) return ParameterError(kIndexOutOfRange);
            if (KResult r = NeedValue(pValue)) return r;
            Put<KUInt16>(pValue, K_PARAMETER_ID_ID(row.Children[index].Id));
            return 0;
        default:
            return ParameterError(L"Unknown parameter code specified");
    }
    return ParameterError(kCodeNotSupported);
}

// ---- copying, releasing, resetting ---------------------------------------------

bool HoldsEngineValue(const KParameterRow &row) { return !row.IsStatic && !row.IsReadOnly && !row.Get && !row.Set; }

// Resizes each target string to fit and overwrites it, working through the elements in order. A
// null source becomes the empty string. The slots in dst must already be initialized, because
// KReAlloc is given the old pointer.
KResult CopyStrings(const KParameterRow &row, void *dst, const void *src) {
    auto **target = static_cast<KWChar **>(dst);
    KInt32 count = KParameterElementCount(row.Type, row.ArrayLength);
    for (KInt32 i = 0; i < count; ++i) {
        const KWChar *source = StringAt(src, i);
        if (!source) source = L"";
        size_t length = wcslen(source);
        if (length >= UINT32_MAX / sizeof(KWChar)) return KSetError(KE_Overflow);
        void *block = target[i];
        if (KResult r = KReAlloc(&block, static_cast<KSizeType>((length + 1) * sizeof(KWChar)))) return r;
        target[i] = static_cast<KWChar *>(block);
        memcpy(target[i], source, (length + 1) * sizeof(KWChar));
    }
    return 0;
}

// Walks both blocks in step: the same row offsets apply to source and target, and nested groups
// shift both. The const_cast serves KParameterAdvance, which takes a plain pointer; the source is
// only read.
KResult CopyChildren(const KParameterRow &group, void *dst, const void *src) {
    for (KInt32 i = 0; i < ChildCount(group); ++i) {
        const KParameterRow &row = group.Children[i];
        KResult r = 0;
        if (IsGroup(row)) {
            r = CopyChildren(row, KParameterAdvance(dst, row.Offset),
                             KParameterAdvance(const_cast<void *>(src), row.Offset));
        } else if (HoldsEngineValue(row)) {
            void *to = KParameterAdvance(dst, row.Offset);
            const void *from = KParameterAdvance(const_cast<void *>(src), row.Offset);
            KSizeType width = KParameterElementWidth(row.Type), bytes = 0;
            if (ValueType(row) == kptString) {
                r = CopyStrings(row, to, from);
            } else if (width == 0) {
                r = KSetError(KE_NotImplemented,
                              L"Parameter value copy is not implemented for the specified parameter type");
            } else if ((r = ByteCount(width, KParameterElementCount(row.Type, row.ArrayLength), &bytes)) == 0) {
                r = KCopy(to, from, bytes);
            }
        }
        // Errors from every branch, including an overflow from ByteCount, end the walk here; rows
        // copied earlier stay copied.
        if (r < 0) return r;
    }
    return 0;
}

KResult ResetRow(const KParameterRow &row, void *block) {
    void *place = ValuePlace(row, block);
    if (!place) return 0;
    const void *value = row.DefaultValue;
    // A string default is given as a place (pointer to the string pointer);
    // callbacks and the store take the caller's form.
    if (IsSingleString(row)) value = StringAt(value, 0);
    // A Set callback receives the default directly. The bounds and standard value checks of
    // KParameterSet are not run for defaults.
    if (row.Set) return KParameterPass(row.Set(block, value));
    if (ValueType(row) == kptString && (row.IsStatic || row.IsReadOnly))
        return KSetError(KE_NotSupported, L"Default value of a static or read-only string parameter is not supported");
    return StoreValue(row, place, value);
}

// One call handles one kind of row: with a null block it resets static values, with a block the
// ones stored in it. The split matters because static storage is shared, so resetting one object
// must not touch it. Rows without a default keep their value.
KResult ResetChildren(const KParameterRow &group, void *block) {
    for (KInt32 i = 0; i < ChildCount(group); ++i) {
        const KParameterRow &row = group.Children[i];
        KResult r = 0;
        if (IsGroup(row)) {
            r = ResetChildren(row, KParameterAdvance(block, row.Offset));
        } else if (row.DefaultValue && (row.IsStatic ? block == nullptr : block != nullptr)) {
            r = ResetRow(row, block);
        }
        if (r < 0) return r;
    }
    return 0;
}

}  // namespace

extern "C" {

// pRow is both input and output: it enters as the root row and leaves as the found one. Without a
// match neither output changes and no error is set, so the caller reports it.
KBool KParameterFindById(KUInt16 id, const KParameterRow **pRow, void **pBlock, void *block) {
    if (!pRow || !*pRow || !pBlock) return KFalse;
    if (K_PARAMETER_ID_ID((*pRow)->Id) == id) {
        *pBlock = block;
        return KTrue;
    }
    return FindIn(id, **pRow, block, pRow, pBlock) ? KTrue : KFalse;
}

// The packed id carries three parts: which row, which property of it (the code), and an index for
// list-like properties. The search uses the first part, GetProperty the other two.
KResult KParameterGet(KParameterId parameterId, void *pValue, const KParameterRow *pRootRow, void *pRootParameterData) {
    if (!pRootRow) return KSetArgNull(L"pRootRow");
    const KParameterRow *row = pRootRow;
    void *block = pRootParameterData;
    if (!KParameterFindById(K_PARAMETER_ID_ID(parameterId), &row, &block, pRootParameterData))
        return ParameterError(kNotFound);
    KParameterCode code = K_PARAMETER_ID_CODE(parameterId);
    KInt32 index = K_PARAMETER_ID_INDEX(parameterId);
    if (index != 0 && code != kpcStandardValue && code != kpcStandardValueName && code != kpcChildId)
        return ParameterError(L"Parameter index not supported for the specified parameter");
    if (code >= 92) return ParameterError(L"Unknown parameter code specified");
    return GetProperty(*row, row == pRootRow, block, code, index, pValue, pRootParameterData);
}

// Validation comes before any write: row kind, read-only flag, null arguments, bounds, then
// standard values. The value then goes to the Set callback if there is one, otherwise into the
// row's place.
KResult KParameterSet(KParameterId parameterId, const void *pValue, const KParameterRow *pRootRow,
                      void *pRootParameterData) {
    if (K_PARAMETER_ID_CODE(parameterId) != 0 || K_PARAMETER_ID_INDEX(parameterId) != 0)
        return ParameterError(L"Parameter code or index is not zero");
    if (!pRootRow) return KSetArgNull(L"pRootRow");
    const KParameterRow *found = pRootRow;
    void *block = pRootParameterData;
    if (!KParameterFindById(K_PARAMETER_ID_ID(parameterId), &found, &block, pRootParameterData))
        return ParameterError(kNotFound);
    const KParameterRow &row = *found;
    if (IsGroup(row)) return ParameterError(L"Setting value for struct parameter is not supported");
    if (row.IsReadOnly) return KSetError(KE_ParameterReadOnly);
    // A null single string means the empty string; it cannot be checked
    // against bounds or standard values.
    bool nullString = IsSingleString(row) && !pValue;
    // Null thus passes for a single string without restrictions and fails for every other row.
    if (!pValue && (!nullString || row.MinValue || row.MaxValue || row.StandardValues))
        return KSetArgNull(L"pValue");
    if (!row.IsStatic && !pRootParameterData) return KSetArgNull(L"pRootParameterData");
    // Computed once for both bounds. CompareElements calls NaN equal to a bound, so without this
    // flag NaN would pass both tests. A row without bounds lets it through to the steps after
    // them.
    const bool nan = pValue && HasNaN(row.Type, row.ArrayLength, pValue);
    if (row.MinValue) {
        KInt32 comparison = 0;
        if (KResult r = KParameterCompareValues(row.Type, row.ArrayLength, pValue, row.MinValue, &comparison))
            return r;
        if (comparison < 0 || nan)
            return KSetError(KE_ArgumentOutOfRange, L"Value pValue points to is less than minimal parameter value");
    }
    if (row.MaxValue) {
        KInt32 comparison = 0;
        if (KResult r = KParameterCompareValues(row.Type, row.ArrayLength, pValue, row.MaxValue, &comparison))
            return r;
        if (comparison > 0 || nan)
            return KSetError(KE_ArgumentOutOfRange, L"Value pValue points to is greater than maximal parameter value");
    }
    if (row.StandardValues)
        if (KResult r = CheckStandardValues(row, pValue)) return r;
    if (row.Set) return KParameterPass(row.Set(block, pValue));
    void *place = ValuePlace(row, block);
    if (!place) return KSetArgNull(L"pRootParameterData");
    return KParameterPass(StoreValue(row, place, pValue));
}

// A single string returns the result of KStringCopyW, its length, while other types return 0 on
// success. No buffer size is passed, so the caller has to provide enough room for every element.
KResult KParameterGetValue(KParameterType type, KInt32 arrayLength, void *pValue, const void *pPlace) {
    if (!pPlace) return KSetArgNull(L"pPlace");
    KInt32 count = KParameterElementCount(type, arrayLength);
    if ((type & K_PARAMETER_TYPE_MASK) == kptString) {
        if (!(type & kptArray)) {
            const KWChar *stored = StringAt(pPlace, 0);
            return KStringCopyW(stored ? stored : L"", static_cast<KWChar *>(pValue));
        }
        if (!pValue) return KSetArgNull(L"pValue");
        auto **buffers = static_cast<KWChar **>(pValue);
        // Each slot is either a text buffer to fill or null to ask for a length. After a length
        // query the slots hold numbers, so real buffers must be put in before the next call.
        for (KInt32 i = 0; i < count; ++i) {
            const KWChar *stored = StringAt(pPlace, i);
            KInt32 length = KStringCopyW(stored ? stored : L"", buffers[i]);
            if (length < 0) return length;
            // No buffer: the slot receives the element's length.
            if (!buffers[i]) buffers[i] = reinterpret_cast<KWChar *>(static_cast<uintptr_t>(length));
        }
        return 0;
    }
    KSizeType width = KParameterElementWidth(type), bytes = 0;
    if (width == 0)
        return KSetError(KE_NotImplemented,
                         L"Parameter value retrieval is not implemented for the specified parameter type");
    if (!pValue) return KSetArgNull(L"pValue");
    if (KResult r = ByteCount(width, count, &bytes)) return r;
    return KCopy(pValue, pPlace, bytes);
}

KResult KParameterCompareValues(KParameterType type, KInt32 arrayLength, const void *pValue1, const void *pValue2,
                                KInt32 *pResult) {
    if (!pValue1) return KSetArgNull(L"pValue1");
    if (!pValue2) return KSetArgNull(L"pValue2");
    if (!pResult) return KSetArgNull(L"pResult");
    *pResult = 0;
    KInt32 count = KParameterElementCount(type, arrayLength);
    // Elements are loaded as their exact type because the sign matters: the byte 200 is above 100
    // as kptByte but negative as kptSByte.
    switch (type & K_PARAMETER_TYPE_MASK) {
        case kptByte: *pResult = CompareElements<KUInt8>(pValue1, pValue2, count); return 0;
        case kptSByte: *pResult = CompareElements<KInt8>(pValue1, pValue2, count); return 0;
        case kptUInt16: *pResult = CompareElements<KUInt16>(pValue1, pValue2, count); return 0;
        case kptInt16: *pResult = CompareElements<KInt16>(pValue1, pValue2, count); return 0;
        case kptUInt32: *pResult = CompareElements<KUInt32>(pValue1, pValue2, count); return 0;
        case kptInt32:
        case kptBool:
        case kptChar: *pResult = CompareElements<KInt32>(pValue1, pValue2, count); return 0;
        case kptUInt64: *pResult = CompareElements<KUInt64>(pValue1, pValue2, count); return 0;
        case kptInt64: *pResult = CompareElements<KInt64>(pValue1, pValue2, count); return 0;
        case kptSingle: *pResult = CompareElements<KSingle>(pValue1, pValue2, count); return 0;
        case kptDouble: *pResult = CompareElements<KDouble>(pValue1, pValue2, count); return 0;
        case kptString:
            // The two sides differ in form for a single string: pValue1 is the text itself,
            // pValue2 the place of a pointer to it. Swapping the arguments would read characters
            // as an address.
            for (KInt32 i = 0; i < count; ++i) {
                const KWChar *s1 = (type & kptArray) ? StringAt(pValue1, i) : static_cast<const KWChar *>(pValue1);
                KInt32 comparison = 0;
                if (KResult r = KStringCompareW(s1, StringAt(pValue2, i), kscOrdinal, &comparison)) return r;
                if (comparison != 0) {
                    *pResult = comparison;
                    return 0;
                }
            }
            return 0;
        default:
            return KSetError(KE_NotImplemented,
                             L"Parameter value comparision is not implemented for the specified parameter type");
    }
}

// Works on the children of pRow; a row without children copies nothing and succeeds. Both blocks
// must have the layout that pRow describes.
KResult KParameterCopyValues(const KParameterRow *pRow, void *pDstBlock, const void *pSrcBlock) {
    KErrorClear();
    if (!pRow) return KSetArgNull(L"pRow");
    if (!pDstBlock) return KSetArgNull(L"pDstBlock");
    if (!pSrcBlock) return KSetArgNull(L"pSrcBlock");
    return CopyChildren(*pRow, pDstBlock, pSrcBlock);
}

// Frees the strings in a block but not the block itself, recursing into groups. Static and
// read-only strings and those with a Set callback are left untouched.
void KParameterFreeValues(const KParameterRow *pRow, void *pBlock) {
    if (!pRow || !pBlock) return;
    for (KInt32 i = 0; i < ChildCount(*pRow); ++i) {
        const KParameterRow &row = pRow->Children[i];
        if (IsGroup(row)) {
            KParameterFreeValues(&row, KParameterAdvance(pBlock, row.Offset));
        } else if (IsString(row) && !row.IsStatic && !row.IsReadOnly && !row.Set) {
            auto **stored = static_cast<KWChar **>(KParameterAdvance(pBlock, row.Offset));
            for (KInt32 e = 0; e < KParameterElementCount(row.Type, row.ArrayLength); ++e) {
                KFree(stored[e]);
                // Cleared so that a second pass, or a later store into the slot, finds null
                // instead of a freed pointer.
                stored[e] = nullptr;
            }
        }
    }
}

// A null pBlock is valid and selects the static values, as ResetChildren decides row by row.
KResult KParameterResetValues(const KParameterRow *pRow, void *pBlock) {
    if (!pRow) return KSetArgNull(L"pRow");
    return ResetChildren(*pRow, pBlock);
}

}  // extern "C"

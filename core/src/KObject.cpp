// Objects and type records: the root type, creation and freeing of objects,
// and the type tests and getters of every handle.
#include "KObject.h"

#include "KMemory.h"
#include "KParameter.h"
#include "KString.h"
#include "internal/KCheck.hpp"

using namespace Vantor::Internal;

namespace {

const KType kObjectType = {
    L"KObject",              // Name
    nullptr,                 // BaseTypeGetter: the root
    KTrue,                   // IsAbstract
    sizeof(KObjectHeader),   // InstanceSize
    0,                       // ParameterDataOffset
    nullptr,                 // Dispose
    0,                       // PartCount
    nullptr,                 // Parts
    nullptr,                 // ParameterBlock
    nullptr,                 // Extension
};

// Bases are reached through getter functions. KObject has none, and the resulting null ends a walk
// up the chain.
HKType BaseOf(HKType type) { return type->BaseTypeGetter ? type->BaseTypeGetter() : nullptr; }

// Whether `type` is `ancestor` or derives from it (null type: no).
bool Derives(HKType type, HKType ancestor) {
    // Starts at the type itself, so a type counts as derived from itself.
    for (HKType t = type; t; t = BaseOf(t))
        if (t == ancestor) return true;
    return false;
}

KResult CheckType(HKType hType) { return KCheckNotNull(hType, L"hType"); }
KResult CheckValue(const void *pValue) { return KCheckNotNull(pValue, L"pValue"); }

}  // namespace

extern "C" {

HKType KObjectTypeOf(void) { return &kObjectType; }

KResult KObjectCreate(HKType pType, HKObject *ppObject) {
    // The output is cleared before the error is chosen, so a failed call leaves null in it
    // wherever one was given.
    if (!pType || pType->IsAbstract) {
        if (ppObject) *ppObject = nullptr;
        if (!pType) return KSetArgNull(L"pType");
        return KSetArgError(KE_Argument, L"pType", L" points to abstract KType");
    }
    if (!ppObject) return KSetArgNull(L"ppObject");
    *ppObject = nullptr;
    // A type record too small for the header would make every later access
    // write outside the block.
    if (pType->InstanceSize < sizeof(KObjectHeader)) return KSetArgInvalid(L"pType");
    void *block = nullptr;
    // KCAlloc rather than KAlloc: Owner and the fields of derived types must start at zero,
    // because creators set just some of them.
    if (KResult r = KCAlloc(pType->InstanceSize, &block)) return r;
    auto *object = static_cast<HKObject>(block);
    object->Type = pType;
    *ppObject = object;
    return 0;
}

// Does nothing for an owned object, which is left to its owner. The disposer is taken from the
// object's own type record without looking at base types, so a derived type has to name one
// itself, as kMemoryStreamType does.
void KObjectFree(HKObject hObject) {
    if (!hObject || hObject->Owner) return;
    if (KDisposeProc dispose = hObject->Type->Dispose) dispose(hObject);
}

// Releases the strings held in the parameter data before the object's block, since the pointers to
// them would be lost with it.
void KObjectFreeBlock(HKObject hObject) {
    if (!hObject) return;
    HKType type = hObject->Type;
    if (type->ParameterBlock && type->ParameterBlock->Root)
        KParameterFreeValues(type->ParameterBlock->Root, reinterpret_cast<char *>(hObject) - type->ParameterDataOffset);
    KFree(hObject);
}

// Expects a non-null object; KTypeIsInstance filters out null and answers false for it.
KBool KObjectHasType(HKType hType, HKObject hObject) { return Derives(hObject->Type, hType) ? KTrue : KFalse; }

KResult KTypeIsInstance(HKType hType, HKObject hObject, KBool *pValue) {
    if (KResult r = CheckType(hType)) return r;
    if (KResult r = CheckValue(pValue)) return r;
    *pValue = hObject ? KObjectHasType(hType, hObject) : KFalse;
    return 0;
}

KResult KObjectGetOwner(HKObject hObject, HKObject *pValue) {
    if (KResult r = KCheckNotNull(hObject, L"hObject")) return r;
    if (KResult r = CheckValue(pValue)) return r;
    *pValue = hObject->Owner;
    return 0;
}

KResult KObjectGetType(HKObject hObject, HKType *pValue) {
    if (KResult r = KCheckNotNull(hObject, L"hObject")) return r;
    if (KResult r = CheckValue(pValue)) return r;
    *pValue = hObject->Type;
    return 0;
}

// For the root type the call succeeds and gives null.
KResult KTypeGetBaseType(HKType hType, HKType *pValue) {
    if (KResult r = CheckType(hType)) return r;
    if (KResult r = CheckValue(pValue)) return r;
    *pValue = BaseOf(hType);
    return 0;
}

KResult KTypeIsAbstract(HKType hType, KBool *pValue) {
    if (KResult r = CheckType(hType)) return r;
    if (KResult r = CheckValue(pValue)) return r;
    *pValue = hType->IsAbstract ? KTrue : KFalse;
    return 0;
}

// Looks at this type's own record; a parameter block of a base type does not count.
KResult KTypeHasParameters(HKType hType, KBool *pValue) {
    if (KResult r = CheckType(hType)) return r;
    if (KResult r = CheckValue(pValue)) return r;
    *pValue = hType->ParameterBlock ? KTrue : KFalse;
    return 0;
}

// A type is assignable from itself. hOtherType may be null, and the answer is then false, not an
// error.
KResult KTypeIsAssignableFrom(HKType hType, HKType hOtherType, KBool *pValue) {
    if (KResult r = CheckType(hType)) return r;
    if (KResult r = CheckValue(pValue)) return r;
    *pValue = Derives(hOtherType, hType) ? KTrue : KFalse;
    return 0;
}

// Starts the search at the base, which excludes the type itself: KObject is not a subclass of
// KObject, although it is assignable from it.
KResult KTypeIsSubclassOf(HKType hType, HKType hOtherType, KBool *pValue) {
    if (KResult r = CheckType(hType)) return r;
    if (KResult r = KCheckNotNull(hOtherType, L"hOtherType")) return r;
    if (KResult r = CheckValue(pValue)) return r;
    *pValue = Derives(BaseOf(hType), hOtherType) ? KTrue : KFalse;
    return 0;
}

// The return value doubles as status: negative for an error, otherwise the result of the copy.
KInt32 KTypeGetNameW(HKType hType, KWChar *szValue) {
    KErrorClear();
    if (KResult r = CheckType(hType)) return r;
    return KStringCopyW(hType->Name, szValue);
}

KInt32 KTypeGetNameA(HKType hType, char *szValue) {
    KErrorClear();
    if (KResult r = CheckType(hType)) return r;
    return KWStringToUtf8String(hType->Name, szValue);
}

}  // extern "C"

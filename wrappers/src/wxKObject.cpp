// The wrapper base: handle, claim and the owner relation mirrored from the
// native owners; typed parameter access through the native types.
#include "wxKObject.h"

#include <vector>

namespace Vantor {

namespace {

// Compares the exact class, so an object of a class derived from wxKDummyObject would not count;
// null gives false.
bool IsDummy(const wxObject *object) {
    return object && object->GetClassInfo() == wxCLASSINFO(wxKDummyObject);
}

}  // namespace

// Checks the handle against requiredType and mirrors its native owner. A null required type skips
// both, leaving m_owner null whatever the native side says.
wxKObject::wxKObject(HKObject handle, const wxKNativeType &requiredType, bool claimHandle)
    : m_handle(handle), m_claimed(claimHandle), m_owner(nullptr) {
    if (!requiredType.type) return;
    try {
        if (!handle)
            throw new wxKArgumentNullException(KE_ArgumentNull, wxS("handle is NULL"), wxS("handle"));
        KBool isInstance = KFalse;
        KCheck(KTypeIsInstance(requiredType.type, handle, &isInstance));
        if (!isInstance)
            throw new wxKArgumentException(KE_Argument, wxS("handle is not an instance of requiredType"),
                                           wxS("handle"));
        HKObject nativeOwner = nullptr;
        KCheck(KObjectGetOwner(handle, &nativeOwner));
        if (!nativeOwner) return;
        // An object that is its own native owner is a static one. Pointing m_owner at this wrapper
        // records that without creating a dummy for the same handle.
        if (nativeOwner == handle) {
            m_owner = this;
            return;
        }
        wxKNativeType ownerType;
        KCheck(KObjectGetType(nativeOwner, &ownerType.type));
        // No wrapper of the owner is known here, so a dummy that this wrapper owns holds the place
        // until SetOwner supplies the real one.
        m_owner = new wxKDummyObject(nativeOwner, ownerType);
    } catch (...) {
        // The destructor does not run after a throwing constructor, so a claimed handle has to be
        // freed here. An unclaimed one stays with the caller.
        if (claimHandle) KObjectFree(handle);
        throw;
    }
}

// Frees the native object only if it was claimed. A real owner wrapper is left alone; only a dummy
// is deleted with this object.
wxKObject::~wxKObject() {
    if (m_claimed) KObjectFree(m_handle);
    DeleteDummyOwner();
}

// A dummy owner belongs to this wrapper; a dummy over a static object names
// itself as owner and must not delete itself again.
void wxKObject::DeleteDummyOwner() {
    if (m_owner != this && IsDummy(m_owner)) delete m_owner;
    m_owner = nullptr;
}

// A claim makes the destructor free the handle, so it can be made only once and there is no way to
// withdraw it here.
void wxKObject::ClaimHandle() {
    if (m_claimed) throw new wxKInvalidOperationException(KE_InvalidOperation, wxS("Handle is already claimed"));
    m_claimed = true;
}

// Only mirrors ownership and never changes it natively: pValue has to wrap the current native
// owner, and null is accepted only if there is none. The native owner therefore has to be set
// before this call.
void wxKObject::SetOwner(wxKObject *pValue) {
    HKObject nativeOwner = nullptr;
    KCheck(KObjectGetOwner(GetHandle(), &nativeOwner));
    if (pValue && pValue->GetHandle() != nativeOwner)
        KThrowArgumentException(
            wxS("The native KObject wrapped by this is not owned by native KObject wrapped by pValue"), wxS("pValue"));
    if (!pValue && nativeOwner)
        KThrowArgumentException(wxS("The native KObject wrapped by this has an owner and pValue is NULL"),
                                wxS("pValue"));
    // Setting the current owner again keeps it (deleting a dummy that is
    // being set again would leave a dangling owner).
    if (pValue == m_owner) return;
    DeleteDummyOwner();
    m_owner = pValue;
}

void wxKObject::EmbedObject(wxKObject *pObject) {
    if (!pObject) throw new wxKArgumentNullException(KE_ArgumentNull, wxS("pObject is NULL"), wxS("pObject"));
    // SetOwner throws unless this object already owns pObject natively.
    pObject->SetOwner(this);
}

// Cuts the link on the wrapper side only, neither deleting pObject nor touching the native owner.
// Null is ignored.
void wxKObject::ReleaseObjectNoDelete(wxKObject *pObject) {
    if (!pObject) return;
    // Wrapper pointers are compared, not handles, so a child whose owner is still a dummy is
    // refused even if that dummy stands for the same native object.
    if (pObject->m_owner != this)
        KThrowArgumentException(wxS("The specified pObject is not owned by this KObject"), wxS("pObject"));
    pObject->m_owner = nullptr;
}

// ---- parameters -------------------------------------------------------------

int wxKNativeType::CheckParameterType(KUInt16 part, KUInt16 parameterId, int type) const {
    // The query word carries kpcType in its top byte and the identifier in its low 16 bits. The
    // null object directs the question to the type, so no instance is needed.
    int actual = 0;
    KCheck(KTypeGetParameterW(this->type, nullptr, part, (static_cast<KUInt32>(kpcType) << 24) | parameterId,
                              &actual));
    if (actual != type)
        KThrowArgumentException(wxS("The type of parameter specified by parameterId do not match with the specified type"),
                                wxString());
    return actual;
}

// Takes a complete parameter word and makes no type check, so the caller has to supply a buffer
// that fits the answer. A null pObject queries the type itself.
int wxKNativeType::GetParameter(wxKObject *pObject, KUInt16 part, KUInt32 parameterWord, void *pValue) const {
    return KCheck(KTypeGetParameterW(type, pObject ? pObject->GetHandle() : nullptr, part, parameterWord, pValue));
}

int wxKNativeType::GetParameter(wxKObject *pObject, KUInt16 part, KUInt16 parameterId, void *pValue,
                                int valueType) const {
    // The check runs before the native side writes through pValue, so valueType has to describe
    // the variable that pValue points to.
    CheckParameterType(part, parameterId, valueType);
    return KCheck(KTypeGetParameterW(type, pObject ? pObject->GetHandle() : nullptr, part, parameterId, pValue));
}

int wxKNativeType::SetParameter(wxKObject *pObject, KUInt16 part, KUInt16 parameterId, const void *pValue,
                                int valueType) const {
    // A type mismatch throws here, before anything is written to the object.
    CheckParameterType(part, parameterId, valueType);
    return KCheck(KTypeSetParameterW(type, pObject ? pObject->GetHandle() : nullptr, part, parameterId, pValue));
}

// Asks the handle, not the wrapper class, so a natively more derived object exposes its own
// parameters as well.
wxKNativeType wxKObject::GetNativeType() const {
    wxKNativeType native;
    KCheck(KObjectGetType(GetHandle(), &native.type));
    return native;
}

namespace {

// Value must have the layout that the type code stands for, as the check compares only type codes
// and not sizes.
template <class Value>
Value ReadPartZero(const wxKObject &object, KUInt16 parameterId, int type) {
    wxKNativeType native = object.GetNativeType();
    native.CheckParameterType(0, parameterId, type);
    Value value{};
    KCheck(KTypeGetParameterW(native.type, object.GetHandle(), 0, parameterId, &value));
    return value;
}

template <class Value>
void WritePartZero(wxKObject &object, KUInt16 parameterId, int type, const Value &value) {
    object.GetNativeType().SetParameter(&object, 0, parameterId, &value, type);
}

}  // namespace

KInt32 wxKObject::GetParameterAsInt32(KUInt16 parameterId) const {
    return ReadPartZero<KInt32>(*this, parameterId, kptInt32);
}

// Reads into a KBool, the native boolean, and converts afterwards, so the native write does not
// depend on the size of bool.
bool wxKObject::GetParameterAsBool(KUInt16 parameterId) const {
    return ReadPartZero<KBool>(*this, parameterId, kptBool) != KFalse;
}

KUInt8 wxKObject::GetParameterAsUInt8(KUInt16 parameterId) const {
    return ReadPartZero<KUInt8>(*this, parameterId, kptByte);
}

double wxKObject::GetParameterAsDouble(KUInt16 parameterId) const {
    return ReadPartZero<double>(*this, parameterId, kptDouble);
}

// The overload decides the type code. A plain literal such as 5 selects this one, so setting a
// byte parameter with it fails the type check; the caller has to pass a KUInt8.
void wxKObject::SetParameter(KUInt16 parameterId, KInt32 value) { WritePartZero(*this, parameterId, kptInt32, value); }

void wxKObject::SetParameter(KUInt16 parameterId, bool value) {
    WritePartZero<KBool>(*this, parameterId, kptBool, value ? KTrue : KFalse);
}

void wxKObject::SetParameter(KUInt16 parameterId, KUInt8 value) { WritePartZero(*this, parameterId, kptByte, value); }

void wxKObject::SetParameter(KUInt16 parameterId, double value) { WritePartZero(*this, parameterId, kptDouble, value); }

// Unlike ReadText in wxKException.cpp, this throws when a call fails, and value is assigned only
// after both calls succeed. pObject must not be null. A length of 4 gives a buffer of 5, and at
// most 4 characters are copied.
wxString &KGetString(wxString &value, KInt32 (*getter)(HKObject, KWChar *), wxKObject *pObject) {
    HKObject handle = pObject->GetHandle();
    KInt32 length = KCheck(getter(handle, nullptr));
    std::vector<KWChar> buffer(static_cast<size_t>(length) + 1, L'\0');
    KInt32 written = KCheck(getter(handle, buffer.data()));
    value.assign(buffer.data(), static_cast<size_t>(written < length ? written : length));
    return value;
}

}  // namespace Vantor

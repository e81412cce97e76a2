// The base of the wrapper classes: a wxKObject holds one library handle,
// remembers whether it frees that handle (claimed), and mirrors the handle's
// native owner as an owner wrapper. Failures are thrown as wxKException*
// (wxKException.h).
//
// Ownership rules:
// - A claimed wrapper frees its handle (KObjectFree) when deleted; a
//   constructor told to claim that then throws frees the handle itself, so
//   the caller must not free it again.
// - When the handle has a native owner without a wrapper of its own, the
//   constructor makes a wxKDummyObject over it (and so on up the chain); the
//   wrapper deletes its dummy owner. Any other owner wrapper is left alone
//   and must outlive the wrappers it owns or release them first.
// - A handle that is a static library object naming itself as owner gets
//   the wrapper itself as owner.
#ifndef WX_K_OBJECT_H
#define WX_K_OBJECT_H

#include <wx/object.h>

#include "KObject.h"
#include "KParameter.h"
#include "wxKException.h"

namespace Vantor {

class wxKObject;

// The library type that a wrapper class requires; a null type requires none.
struct wxKNativeType {
    HKType type = nullptr;

    // Raw read of any parameter word ((code << 24) | (index << 16) | id); no
    // type test. pObject null reads through the type alone.
    int GetParameter(wxKObject *pObject, KUInt16 part, KUInt32 parameterWord, void *pValue) const;
    // Typed read and write of a value: the parameter's type code must equal
    // `type` (KParameterType) before anything is read or written.
    int GetParameter(wxKObject *pObject, KUInt16 part, KUInt16 parameterId, void *pValue, int type) const;
    int SetParameter(wxKObject *pObject, KUInt16 part, KUInt16 parameterId, const void *pValue, int type) const;
    // The parameter's type code when it equals `type`; else throws -10 "The
    // type of parameter specified by parameterId do not match with the
    // specified type".
    int CheckParameterType(KUInt16 part, KUInt16 parameterId, int type) const;
};

class wxKObject : public wxObject {
public:
    static const wxKNativeType &NativeType();

    wxKObject(HKObject handle, const wxKNativeType &requiredType, bool claimHandle);
    ~wxKObject() override;

    // Makes this wrapper the one that frees the handle; -7 "Handle is already
    // claimed" when it already is.
    virtual void ClaimHandle();
    // Sets the owner wrapper; pValue must wrap the handle's native owner
    // (null only when there is none). A dummy owner is deleted.
    virtual void SetOwner(wxKObject *pValue);
    // pObject->SetOwner(this); the native ownership must already be in place.
    virtual void EmbedObject(wxKObject *pObject);
    // Detaches pObject (owned by this wrapper) without deleting anything;
    // null does nothing.
    virtual void ReleaseObjectNoDelete(wxKObject *pObject);
    virtual HKObject GetHandle() const { return m_handle; }

    bool IsClaimed() const { return m_claimed; }
    wxKObject *GetOwner() const { return m_owner; }

    // The native type of the handle's own (exact) library type.
    wxKNativeType GetNativeType() const;
    // The value of an int32 parameter of part 0.
    KInt32 GetParameterAsInt32(KUInt16 parameterId) const;
    // Convenience reads and writes of part-0 parameters through the handle's
    // own type, each with its type test first.
    bool GetParameterAsBool(KUInt16 parameterId) const;
    KUInt8 GetParameterAsUInt8(KUInt16 parameterId) const;
    double GetParameterAsDouble(KUInt16 parameterId) const;
    void SetParameter(KUInt16 parameterId, KInt32 value);
    void SetParameter(KUInt16 parameterId, bool value);
    void SetParameter(KUInt16 parameterId, KUInt8 value);
    void SetParameter(KUInt16 parameterId, double value);

private:
    friend class wxKDummyObject;

    HKObject m_handle;
    bool m_claimed;
    wxKObject *m_owner;

    void DeleteDummyOwner();

    wxDECLARE_ABSTRACT_CLASS(wxKObject);
    wxDECLARE_NO_COPY_CLASS(wxKObject);
};

// Stands for a native owner that has no wrapper of its own; never claims
// its handle; made only by the wxKObject constructor.
class wxKDummyObject : public wxKObject {
public:
    wxKDummyObject(HKObject handle, const wxKNativeType &requiredType) : wxKObject(handle, requiredType, false) {}

private:
    wxDECLARE_ABSTRACT_CLASS(wxKDummyObject);
};

// Declares a wrapper class over one library type: constructed from
// (handle, claimHandle), requiring its own native type.
#define WX_K_WRAPPER_CLASS(name, base)                                                            \
    class name : public base {                                                                    \
    public:                                                                                       \
        static const ::Vantor::wxKNativeType &NativeType();                                       \
        name(HKObject handle, bool claimHandle) : base(handle, NativeType(), claimHandle) {}      \
                                                                                                  \
    protected:                                                                                    \
        name(HKObject handle, const ::Vantor::wxKNativeType &requiredType, bool claimHandle)      \
            : base(handle, requiredType, claimHandle) {}                                          \
                                                                                                  \
    private:                                                                                      \
        wxDECLARE_ABSTRACT_CLASS(name);                                                           \
    }

// Reads a wrapped object's string property with a getter of the two-call
// pattern (length with no buffer, then the text); negative results thrown.
// pObject must not be null.
wxString &KGetString(wxString &value, KInt32 (*getter)(HKObject, KWChar *), wxKObject *pObject);

}  // namespace Vantor

#endif

// Wrappers of the biometric library objects (records, extractors, matchers)
// and the library-information operations of every library.
//
// Each wrapper is constructed from (handle, claimHandle) and requires its
// library type (wxKObject.h). A wrapper class for a library type that does
// not exist yet is added with WX_K_WRAPPER_CLASS here and its class
// information and native type in wxKClasses.cpp.
#ifndef WX_K_BIOMETRICS_H
#define WX_K_BIOMETRICS_H

#include "KCore.h"
#include "wxKObject.h"

namespace Vantor {

class KCore {
public:
    // Fills pInfo with the Core runtime's information record; a negative
    // result is thrown.
    static int GetInfo(KLibraryInfoW_ *pInfo);
};

namespace Biometrics {

WX_K_WRAPPER_CLASS(wxKERecord, wxKObject);
WX_K_WRAPPER_CLASS(wxKLRecord, wxKObject);
WX_K_WRAPPER_CLASS(wxKEExtractor, wxKObject);
WX_K_WRAPPER_CLASS(wxKFExtractor, wxKObject);
WX_K_WRAPPER_CLASS(wxKLExtractor, wxKObject);
WX_K_WRAPPER_CLASS(wxKEMatcher, wxKObject);
WX_K_WRAPPER_CLASS(wxKesMatcher, wxKObject);
WX_K_WRAPPER_CLASS(wxKLMatcher, wxKObject);
WX_K_WRAPPER_CLASS(wxKlsMatcher, wxKObject);
WX_K_WRAPPER_CLASS(wxKFMatcher, wxKObject);
WX_K_WRAPPER_CLASS(wxKfsMatcher, wxKObject);
WX_K_WRAPPER_CLASS(wxKMatcher, wxKObject);

// A finger or palm record; it may hold five objects of its own, deleted
// with it (the last first).
class wxKFRecord : public wxKObject {
public:
    static const wxKNativeType &NativeType();
    wxKFRecord(HKObject handle, bool claimHandle) : wxKObject(handle, NativeType(), claimHandle) {}
    ~wxKFRecord() override;

protected:
    wxObject *m_subRecords = nullptr;
    wxObject *m_cores = nullptr;
    wxObject *m_deltas = nullptr;
    wxObject *m_doubleCores = nullptr;
    wxObject *m_blockedOrients = nullptr;

private:
    wxDECLARE_ABSTRACT_CLASS(wxKFRecord);
};

// A single-modality template (iris, finger or palm, face); it may hold one
// object of its own, deleted with it.
#define WX_K_MODALITY_TEMPLATE_CLASS(name)                                                        \
    class name : public wxKObject {                                                               \
    public:                                                                                       \
        static const wxKNativeType &NativeType();                                                 \
        name(HKObject handle, bool claimHandle) : wxKObject(handle, NativeType(), claimHandle) {} \
        ~name() override;                                                                         \
                                                                                                  \
    protected:                                                                                    \
        wxObject *m_object = nullptr;                                                             \
                                                                                                  \
    private:                                                                                      \
        wxDECLARE_ABSTRACT_CLASS(name);                                                           \
    }

WX_K_MODALITY_TEMPLATE_CLASS(wxKETemplate);
WX_K_MODALITY_TEMPLATE_CLASS(wxKFTemplate);
WX_K_MODALITY_TEMPLATE_CLASS(wxKLTemplate);

// A multi-modal template; its four children are wrappers it owns (their
// owner is this template), detached and deleted with it.
class wxKTemplate : public wxKObject {
public:
    static const wxKNativeType &NativeType();
    wxKTemplate(HKObject handle, bool claimHandle) : wxKObject(handle, NativeType(), claimHandle) {}
    ~wxKTemplate() override;

protected:
    wxKObject *m_fingers = nullptr;
    wxKObject *m_faces = nullptr;
    wxKObject *m_irises = nullptr;
    wxKObject *m_palms = nullptr;

private:
    wxDECLARE_ABSTRACT_CLASS(wxKTemplate);
};

class KTemplates {
public:
    static int GetInfo(KLibraryInfoW_ *pInfo);
};

class KExtractors {
public:
    static int GetInfo(KLibraryInfoW_ *pInfo);
};

class KMatchers {
public:
    static int GetInfo(KLibraryInfoW_ *pInfo);
};

}  // namespace Biometrics
}  // namespace Vantor

#endif

// Biometric wrappers with members of their own, and the libraries'
// information operations.
#include "wxKBiometrics.h"

#include "KExtractors.h"
#include "KMatchers.h"
#include "KTemplates.h"

namespace Vantor {

int KCore::GetInfo(KLibraryInfoW_ *pInfo) { return KCheck(KCoreGetInfoW(pInfo)); }

namespace Biometrics {

wxKFRecord::~wxKFRecord() {
    delete m_blockedOrients;
    delete m_doubleCores;
    delete m_deltas;
    delete m_cores;
    delete m_subRecords;
}

wxKETemplate::~wxKETemplate() { delete m_object; }
wxKFTemplate::~wxKFTemplate() { delete m_object; }
wxKLTemplate::~wxKLTemplate() { delete m_object; }

// Each child is detached before it is deleted, so its destructor never
// consults an owner that is being destroyed. A child that belongs to another
// owner makes the detach refuse; a destructor cannot let that exception out
// (it would end the program), so the child is left to its own owner.
wxKTemplate::~wxKTemplate() {
    for (wxKObject **child : {&m_fingers, &m_faces, &m_irises, &m_palms}) {
        try {
            ReleaseObjectNoDelete(*child);
            delete *child;
        } catch (wxKException *refused) {
            delete refused;
        }
        *child = nullptr;
    }
}

int KTemplates::GetInfo(KLibraryInfoW_ *pInfo) { return KCheck(KTemplatesGetInfoW(pInfo)); }

int KExtractors::GetInfo(KLibraryInfoW_ *pInfo) { return KCheck(KExtractorsGetInfoW(pInfo)); }

int KMatchers::GetInfo(KLibraryInfoW_ *pInfo) { return KCheck(KMatchersGetInfoW(pInfo)); }

}  // namespace Biometrics
}  // namespace Vantor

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

int KTemplates::GetInfo(KLibraryInfoW_ *pInfo) { return KCheck(KTemplatesGetInfoW(pInfo)); }

int KExtractors::GetInfo(KLibraryInfoW_ *pInfo) { return KCheck(KExtractorsGetInfoW(pInfo)); }

int KMatchers::GetInfo(KLibraryInfoW_ *pInfo) { return KCheck(KMatchersGetInfoW(pInfo)); }

}  // namespace Biometrics
}  // namespace Vantor

// Library information of the templates library.
#include "KTemplates.h"

#include "internal/KLibraryInfo.hpp"

using namespace Vantor::Internal;

namespace {

const KLibraryInfoSource kTemplatesInfo = {
    L"Vantorix Biometric Templates 3.1",
    L"Vantorix Biometrics",
    L"Vantorix",
    L"Copyright (C) Vantorix. All rights reserved.",
    {3, 1, 1, 0},
};

}  // namespace

extern "C" {

KResult KTemplatesGetInfoW(KLibraryInfoW_ *pInfo) { return KFillLibraryInfoW(kTemplatesInfo, pInfo); }

KResult KTemplatesGetInfoA(KLibraryInfoA *pInfo) { return KFillLibraryInfoA(kTemplatesInfo, pInfo); }

}  // extern "C"

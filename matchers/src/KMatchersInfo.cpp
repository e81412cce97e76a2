// Library information of the matchers library.
#include "KMatchers.h"

#include "internal/KLibraryInfo.hpp"

using namespace Vantor::Internal;

namespace {

const KLibraryInfoSource kMatchersInfo = {
    L"Vantorix Biometric Template Matchers 3.1",
    L"Vantorix Biometrics",
    L"Vantorix",
    L"Copyright (C) Vantorix. All rights reserved.",
    {3, 1, 1, 0},
};

}  // namespace

extern "C" {

KResult KMatchersGetInfoW(KLibraryInfoW_ *pInfo) { return KFillLibraryInfoW(kMatchersInfo, pInfo); }

KResult KMatchersGetInfoA(KLibraryInfoA *pInfo) { return KFillLibraryInfoA(kMatchersInfo, pInfo); }

}  // extern "C"

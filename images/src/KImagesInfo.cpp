// The Images library's information record.
#include "KImages.h"
#include "internal/KLibraryInfo.hpp"

using namespace Vantor::Internal;

namespace {

// Both getters below fill the caller's record from this one source. The first text repeats the
// first two version numbers, so a change must be made in both places.
const KLibraryInfoSource kImagesInfo = {L"Vantorix Images 2.6", L"Vantorix Images", L"Vantorix",
                                        L"Copyright (C) Vantorix. All rights reserved.", {2, 6, 1, 2}};

}  // namespace

extern "C" {

KResult KImagesGetInfoW(KLibraryInfoW_ *pInfo) { return KFillLibraryInfoW(kImagesInfo, pInfo); }
KResult KImagesGetInfoA(KLibraryInfoA *pInfo) { return KFillLibraryInfoA(kImagesInfo, pInfo); }

}  // extern "C"

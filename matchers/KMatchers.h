/* The matchers library: template and record matchers of every modality.
 * Library information. */
#ifndef K_MATCHERS_H
#define K_MATCHERS_H

#include "KCore.h"

K_EXTERN_C_BEGIN

/* Fills *pInfo with the library's title "Vantorix Biometric Template Matchers 3.1",
 * product, company, copyright notice and version 3.1.1.0.
 * Clears the previous error first. Returns 0; pInfo null: -11 "pInfo is
 * NULL"; a failed text copy returns its code (the fields copied before it
 * stay written, the version numbers are not touched). */
K_API KResult KMatchersGetInfoW(KLibraryInfoW_ *pInfo);

/* The same with the texts in UTF-8. */
K_API KResult KMatchersGetInfoA(KLibraryInfoA *pInfo);

K_EXTERN_C_END

#endif

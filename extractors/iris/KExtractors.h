/* The biometric template extractors library: umbrella header and library
 * information. */
#ifndef K_EXTRACTORS_H
#define K_EXTRACTORS_H

#include "KCore.h"
#include "KEExtractor.h"

K_EXTERN_C_BEGIN

/* Fills *pInfo with the library's title "Vantorix Biometric Template
 * Extractors 3.1", product, company, copyright notice and version 3.1.2.2.
 * Clears the previous error first. Returns 0; pInfo null: -11 "pInfo is
 * NULL"; a failed text copy returns its code. */
K_API KResult KExtractorsGetInfoW(KLibraryInfoW_ *pInfo);

/* The same with the texts in UTF-8. */
K_API KResult KExtractorsGetInfoA(KLibraryInfoA *pInfo);

K_EXTERN_C_END

#endif

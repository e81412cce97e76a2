/* The biometric templates library: records and templates of every modality
 * and their stored forms. Umbrella header and library information. */
#ifndef K_TEMPLATES_H
#define K_TEMPLATES_H

#include "KCore.h"
#include "KERecord.h"
#include "KLRecord.h"
#include "KTemplateForms.h"
#include "KMultiTemplate.h"
#include "KTemplateObjects.h"

K_EXTERN_C_BEGIN

/* Fills *pInfo with the library's title "Vantorix Biometric Templates 3.1",
 * product, company, copyright notice and version 3.1.1.0.
 * Clears the previous error first. Returns 0; pInfo null: -11 "pInfo is
 * NULL"; a failed text copy returns its code (the fields copied before it
 * stay written, the version numbers are not touched). */
K_API KResult KTemplatesGetInfoW(KLibraryInfoW_ *pInfo);

/* The same with the texts in UTF-8. */
K_API KResult KTemplatesGetInfoA(KLibraryInfoA *pInfo);

K_EXTERN_C_END

#endif

/* The Images library: every public header of the library, and its
 * library-information record. */
#ifndef K_IMAGES_H
#define K_IMAGES_H

#include "KBmp.h"
#include "KCore.h"
#include "KImage.h"
#include "KImageFile.h"
#include "KImageFormat.h"
#include "KPalette.h"
#include "KPixelConverter.h"
#include "KPixelFormat.h"
#include "KTiff.h"
#include "KImageCodecs.h"
#include "KPng.h"
#include "KJpeg.h"
#include "KIHead.h"
#include "KJpeg2000.h"

K_EXTERN_C_BEGIN

/* Fills the library-information record: title "Vantorix Images 2.6",
 * product "Vantorix Images", company "Vantorix", the copyright line and the
 * version 2.6.1.2. Clears the previous error first. Null pInfo: -11
 * "pInfo is NULL". A failing text copy returns its code (the texts copied so
 * far stay written, the version numbers are then not set). */
K_API KResult KImagesGetInfoW(KLibraryInfoW_ *pInfo);
/* The same with the texts in UTF-8. */
K_API KResult KImagesGetInfoA(KLibraryInfoA *pInfo);

K_EXTERN_C_END

#endif

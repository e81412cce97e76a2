/* The image-format records of the codec formats: JPEG, PNG, WSQ, NIST IHead
 * and JPEG 2000 (registry indices 2 to 6, see KImageFormat.h).
 *
 * Each getter stores its static record in *pValue and returns 0; a null
 * pValue gives -11 with the default message. They do not clear the error and
 * work before KCoreStart. Every record is a single-image format with load,
 * can-save and save entries; a null image gives -11 in can-save and save.
 */
#ifndef K_IMAGE_CODECS_H
#define K_IMAGE_CODECS_H

#include "KImageFormat.h"

K_EXTERN_C_BEGIN

/* "JPEG", "jpg", "*.jpg;*.jpeg;*.jpe;*.jif;*.jfif;*.jfi;*.jpb;*.jpl"; saving
 * under a name ending in ".jpl" (any case) writes lossless JPEG. */
K_API KResult KImageFormatGetJpeg(HKImageFormat *pValue);
/* "PNG", "png", "*.png". */
K_API KResult KImageFormatGetPng(HKImageFormat *pValue);
/* "WSQ", "wsq", "*.wsq". */
K_API KResult KImageFormatGetWsq(HKImageFormat *pValue);
/* "NIST IHead", "pct", "*.pct". */
K_API KResult KImageFormatGetIHead(HKImageFormat *pValue);
/* "JPEG 2000", "jp2", "*.jp2". */
K_API KResult KImageFormatGetJpeg2000(HKImageFormat *pValue);

K_EXTERN_C_END

#endif

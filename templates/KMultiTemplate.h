/* The stored multi-modal template: one subject's templates of every
 * modality in one block. Signature "K", "T", 0; version (1 byte, major
 * version 1 in the high nibble, written 0x10); total stored size (uint32,
 * little-endian, header included); header size (1 byte, written 10, read as
 * any value of at least 10); number of sub-templates (1 byte); then the
 * stored sub-templates back to back, each a complete stored template
 * (KTemplateForms.h) with its total size at its offset 4, written in the
 * order fingers ("KFT"), faces ("KLT"), irises ("KET"), palms ("KPT").
 * Readers find each sub-template by its signature, in any order, and step
 * over sub-templates of other signatures.
 *
 * Every function clears the calling thread's previous error first, returns
 * 0 or a negative KErrorCode after recording the error (-15 with the default
 * message), keeps no state and may run on any thread.
 */
#ifndef K_MULTI_TEMPLATE_H
#define K_MULTI_TEMPLATE_H

#include "KObject.h"
#include "KTemplateObjects.h"

K_EXTERN_C_BEGIN

/* Finds each modality's part of a stored multi-modal template in place
 * without allocating: for fingers, faces, irises and palms a start (a
 * pointer into pBuffer) and a size, null and 0 when the part is absent. A
 * single stored sub-template ("KFT", "KPT", "KLT", "KET") or bare stored
 * record ("KFR" filed as palms when of major version 3 or more with
 * impression type above 9, else fingers; "KLR"; "KER") is accepted as the
 * part of its modality made of the whole buffer, with template flag, minor
 * version, stored size and header size 0; the bare form is not examined
 * further here. Every out-argument may be null; the part outputs are
 * cleared before the buffer is read.
 * Codes: pBuffer null -11 "pBuffer is NULL"; buffer shorter than 3 bytes,
 * than 10 for a stored template or than its stored size, or a bare finger
 * record too short to classify: -15; -13 "Invalid KTemplate format
 * identifier", "Invalid KTemplate version", "KTemplate stored header size is
 * less than minimal possible value", "KTemplate stored size is less than
 * expected", "Invalid stored KTemplate size: no space for sub template
 * header", "Invalid stored KTemplate size: no space for sub template", "More
 * than one finger KFTemplate in a KTemplate" (also "More than one
 * KLTemplate", "More than one KETemplate", "More than one palm KFTemplate"
 * ... "in a KTemplate"), "KTemplate size is greater than expected". */
K_API KResult KTemplateParse(const void *pBuffer, size_t bufferSize, KUInt8 *pTemplateFlag, KUInt8 *pMinorVersion,
                             KUInt32 *pStoredSize, KUInt8 *pHeaderSize, const void **ppFingersTemplate,
                             KUInt32 *pFingersTemplateSize, const void **ppFacesTemplate, KUInt32 *pFacesTemplateSize,
                             const void **ppIrisesTemplate, KUInt32 *pIrisesTemplateSize,
                             const void **ppPalmsTemplate, KUInt32 *pPalmsTemplateSize);

/* 10 plus the four part sizes (0: absent). A non-zero size below 10 gives
 * -10 "<part>TemplateSize is less than minimal possible value" (fingers,
 * faces, irises, palms in that order); pSize null -11; a sum above
 * 4294967295 -8 "KTemplate size is greater than K_UINT_MAX". */
K_API KResult KTemplateCalculateSize(KUInt32 fingersTemplateSize, KUInt32 facesTemplateSize,
                                     KUInt32 irisesTemplateSize, KUInt32 palmsTemplateSize, KUInt32 *pSize);

/* Writes a stored multi-modal template from stored sub-templates (a null
 * part with size 0 is absent; each present part must hold its size in
 * readable bytes). -11 "pFingersTemplate is NULL" (and the others) for a
 * null part with a size; the size as above; -11 "pBuffer is NULL", "pSize is
 * NULL"; -10 "bufferSize is less than required"; -10 "pFingersTemplate does
 * not specify a finger KFTemplate", "pFacesTemplate does not specify a
 * KLTemplate", "pIrisesTemplate does not specify a KETemplate",
 * "pPalmsTemplate does not specify a palm KFTemplate"; -10
 * "<part>TemplateSize value is not equal to ... stored size". A part lying
 * at its place already is not copied. *pSize is written only on success. */
K_API KResult KTemplateSaveTemplatesToMemory(const void *pFingersTemplate, KUInt32 fingersTemplateSize,
                                             const void *pFacesTemplate, KUInt32 facesTemplateSize,
                                             const void *pIrisesTemplate, KUInt32 irisesTemplateSize,
                                             const void *pPalmsTemplate, KUInt32 palmsTemplateSize, void *pBuffer,
                                             size_t bufferSize, KUInt32 *pSize);

/* KTemplateParse, then the validation of each present part (KFTemplateValidate,
 * KLTemplateValidate, KETemplateValidate, KFTemplateValidate); the first
 * failure is returned. */
K_API KResult KTemplateValidate(const void *pBuffer, size_t bufferSize);

/* ---- the KTemplate object ----------------------------------------------------
 * A KTemplate holds at most one template of each modality: fingers (a
 * KFTemplate with palm flag 0), faces (KLTemplate), irises (KETemplate) and
 * palms (a KFTemplate with palm flag 1). It owns every part attached to it:
 * releasing it releases them, and a part handle handed out stays owned by
 * the KTemplate. Functions on an object check hTemplate first (null -11
 * "hTemplate is NULL", another type -10 "hTemplate type is not the one that
 * is expected"); every function clears the previous error first. */

/* What KTemplateCreateFromMemory found: template flag (1 stored multi-modal
 * template, 0 a bare sub-template or record), minor version, stored size
 * and header size (0 for a bare form), and one information record per part
 * present (allocated by the library; release with KTemplateFreeParsed). */
typedef struct KTemplateInfo_ {
    KUInt8 TemplateFlag;
    KUInt8 MinorVersion;
    KUInt32 StoredSize;
    KUInt8 HeaderSize;
    KFTemplateInfo *Fingers;
    KLTemplateInfo *Faces;
    KETemplateInfo *Irises;
    KFTemplateInfo *Palms;
} KTemplateInfo;

/* The static type record ("KTemplate"). */
K_API HKType KTemplateTypeOf(void);

/* An empty KTemplate (flags accepted and not used); the caller owns it. */
K_API KResult KTemplateCreateEx(KUInt32 flags, HKObject *pHTemplate);
K_API KResult KTemplateCreate(HKObject *pHTemplate);

/* A new KTemplate from a stored multi-modal template, a bare sub-template or
 * a bare record (KTemplateParse); each part read by its kind's
 * create-from-memory operation with the flags. pInfo may be null. pBuffer
 * or pHTemplate null -11 (pInfo untouched); on failure nothing is left
 * behind (the header fields of pInfo may be filled). */
K_API KResult KTemplateCreateFromMemory(const void *pBuffer, size_t bufferSize, KUInt32 flags, KTemplateInfo *pInfo,
                                        HKObject *pHTemplate);
/* Releases the part information records of pInfo; null does nothing. */
K_API void KTemplateFreeParsed(KTemplateInfo *pInfo);

/* Writes the stored multi-modal template (parts in the order fingers,
 * faces, irises, palms, each by its own writer with the flags, at its final
 * place). pSize null -11 "pSize is NULL"; a non-zero bufferSize with a null
 * pBuffer -11 "pBuffer is NULL"; a buffer below 10 bytes, a non-null pBuffer
 * with bufferSize 0, or parts that do not fit: -10 "bufferSize is less than
 * required". With a null pBuffer and bufferSize 0 only the size is
 * delivered. */
K_API KResult KTemplateSaveToMemory(HKObject hTemplate, void *pBuffer, size_t bufferSize, KUInt32 flags,
                                    size_t *pSize);
K_API KResult KTemplateGetSize(HKObject hTemplate, KUInt32 flags, size_t *pSize);
/* A new KTemplate with copies of every part; on failure nothing is left. */
K_API KResult KTemplateClone(HKObject hTemplate, HKObject *pHClone);
/* Detaches and releases every part. */
K_API KResult KTemplateClear(HKObject hTemplate);

/* Per modality: the part (null when absent; pValue null -11 "pValue is
 * NULL"); removal (0 also when absent); attaching a clone of a template, a
 * new empty template, or a template read from its stored form, delivering
 * the attached part. Attaching refuses a palm template as fingers (-10 "Can
 * not add palm KFTemplate as fingers to the KTemplate") and a finger
 * template as palms (-10 "Can not add finger KFTemplate as palms to the
 * KTemplate"), an occupied slot (-7 "KTemplate already contains fingers",
 * "... faces", "... irises", "... palms") and a template with an owner (-10
 * "The specified other object already has an owner"); on failure the
 * template made for it is released, the KTemplate stays as it was and
 * nothing is delivered. */
K_API KResult KTemplateGetFingers(HKObject hTemplate, HKObject *pValue);
K_API KResult KTemplateGetFaces(HKObject hTemplate, HKObject *pValue);
K_API KResult KTemplateGetIrises(HKObject hTemplate, HKObject *pValue);
K_API KResult KTemplateGetPalms(HKObject hTemplate, HKObject *pValue);
K_API KResult KTemplateRemoveFingers(HKObject hTemplate);
K_API KResult KTemplateRemoveFaces(HKObject hTemplate);
K_API KResult KTemplateRemoveIrises(HKObject hTemplate);
K_API KResult KTemplateRemovePalms(HKObject hTemplate);
K_API KResult KTemplateAddFingersCopy(HKObject hTemplate, HKObject hSrcFingers, HKObject *pHFingers);
K_API KResult KTemplateAddFacesCopy(HKObject hTemplate, HKObject hSrcFaces, HKObject *pHFaces);
K_API KResult KTemplateAddIrisesCopy(HKObject hTemplate, HKObject hSrcIrises, HKObject *pHIrises);
K_API KResult KTemplateAddPalmsCopy(HKObject hTemplate, HKObject hSrcPalms, HKObject *pHPalms);
K_API KResult KTemplateAddNewFingersEx(HKObject hTemplate, KUInt32 flags, HKObject *pHFingers);
K_API KResult KTemplateAddNewFacesEx(HKObject hTemplate, KUInt32 flags, HKObject *pHFaces);
K_API KResult KTemplateAddNewIrisesEx(HKObject hTemplate, KUInt32 flags, HKObject *pHIrises);
K_API KResult KTemplateAddNewPalmsEx(HKObject hTemplate, KUInt32 flags, HKObject *pHPalms);
K_API KResult KTemplateAddNewFingers(HKObject hTemplate, HKObject *pHFingers);
K_API KResult KTemplateAddNewFaces(HKObject hTemplate, HKObject *pHFaces);
K_API KResult KTemplateAddNewIrises(HKObject hTemplate, HKObject *pHIrises);
K_API KResult KTemplateAddNewPalms(HKObject hTemplate, HKObject *pHPalms);
K_API KResult KTemplateAddFingersFromMemory(HKObject hTemplate, const void *pBuffer, size_t bufferSize,
                                            KUInt32 flags, HKObject *pHFingers);
K_API KResult KTemplateAddFacesFromMemory(HKObject hTemplate, const void *pBuffer, size_t bufferSize, KUInt32 flags,
                                          HKObject *pHFaces);
K_API KResult KTemplateAddIrisesFromMemory(HKObject hTemplate, const void *pBuffer, size_t bufferSize, KUInt32 flags,
                                           HKObject *pHIrises);
K_API KResult KTemplateAddPalmsFromMemory(HKObject hTemplate, const void *pBuffer, size_t bufferSize, KUInt32 flags,
                                          HKObject *pHPalms);

K_EXTERN_C_END

#endif

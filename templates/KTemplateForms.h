/* Stored single-modality templates: iris ("KET"), finger ("KFT"), palm
 * ("KPT") and face ("KLT") templates, read and written as byte blocks
 * without building objects.
 *
 * Stored template (little-endian): signature (3 bytes), version (1 byte:
 * major version 1 in the high nibble, written 0x10), total stored size
 * (uint32, header included), header size (1 byte, written 10, read as any
 * value of at least 10), record count (1 byte, 0..255), then the complete
 * stored records of the template's kind back to back. A buffer may be longer
 * than the stored size; the bytes behind it are not looked at.
 *
 * Wherever a stored template is read, a bare stored record of the kind
 * ("KER", "KFR", "KLR") is accepted as a template of one record whose size
 * is the whole buffer.
 *
 * Every function clears the calling thread's previous error first and
 * returns 0 or a negative KErrorCode after recording the error; -15 (short
 * buffer) carries the default message. Nothing here allocates or copies,
 * except the validation (which loads each record once) and the writers
 * (which copy each record at most once). The functions keep no state and may
 * run on any thread at once.
 */
#ifndef K_TEMPLATE_FORMS_H
#define K_TEMPLATE_FORMS_H

#include "KTypes.h"

K_EXTERN_C_BEGIN

#define KET_MAX_RECORD_COUNT 255
#define KFT_MAX_RECORD_COUNT 255
#define KLT_MAX_RECORD_COUNT 255

/* Template save and create-from-memory flag: keep only the first record. */
#define KT_FLAG_FIRST_RECORD_ONLY 0x100u

/* Lists the records of a stored template (or bare record) in place.
 * Every out-argument may be null: template flag (1 stored template, 0 bare
 * record), minor version, stored size and header size (0 for a bare record),
 * record count (1 for a bare record), record starts (pointers into pBuffer)
 * and record sizes; the two arrays need room for the record count (at most
 * 255). The records are walked only when an array is given. The records
 * themselves are not examined beyond their signature and size field.
 * Codes: pBuffer null -11 "pBuffer is NULL"; buffer shorter than 3 bytes,
 * than 10 bytes for a stored template, or than the stored size: -15;
 * -13 "Invalid KETemplate format identifier", "Invalid KETemplate version",
 * "KETemplate stored header size is less than minimal possible value",
 * stored size below the header size (-13), "Invalid stored KETemplate size:
 * no space for KERecord header", "KETemplate record is not a KERecord",
 * "Invalid stored KETemplate size: no space for KERecord", "KETemplate size
 * is greater than expected"; a bare record longer than 4294967295 bytes
 * -12 "bufferSize is greater than K_UINT_MAX". A failing parse may already
 * have written some outputs. */
K_API KResult KETemplateParse(const void *pBuffer, size_t bufferSize, KUInt8 *pTemplateFlag, KUInt8 *pMinorVersion,
                              KUInt32 *pStoredSize, KUInt8 *pHeaderSize, KInt32 *pRecordCount,
                              const void **arPRecords, KUInt32 *arRecordSizes);
/* The same for face templates ("KLT", "KLR"; messages name KLTemplate and
 * KLRecord; a stored size below the header size gives "KLTemplate stored
 * size is less than expected"). */
K_API KResult KLTemplateParse(const void *pBuffer, size_t bufferSize, KUInt8 *pTemplateFlag, KUInt8 *pMinorVersion,
                              KUInt32 *pStoredSize, KUInt8 *pHeaderSize, KInt32 *pRecordCount,
                              const void **arPRecords, KUInt32 *arRecordSizes);
/* The same for finger ("KFT") and palm ("KPT") templates and bare finger
 * records ("KFR"); *pIsPalm (may be null) receives 1 for a palm template or
 * a bare palm record (major version 3 or more and impression type, byte 10,
 * above 9). A bare record shorter than 4 bytes, or of major version 3 or
 * more and shorter than 11 bytes: -15. A record of the other palm
 * classification than the template: -13 "Palm KFTemplate contains finger
 * KFRecord or vice versa". */
K_API KResult KFTemplateParse(const void *pBuffer, size_t bufferSize, KInt32 *pIsPalm, KUInt8 *pTemplateFlag,
                              KUInt8 *pMinorVersion, KUInt32 *pStoredSize, KUInt8 *pHeaderSize, KInt32 *pRecordCount,
                              const void **arPRecords, KUInt32 *arRecordSizes);

/* Record count of a stored template (byte 9; records not walked) or 1 for a
 * bare record after the record's own check (KERecordCheck, KLRecordCheck;
 * for a finger record the classification bytes must be present).
 * pValue null -11 "pValue is NULL" (tested first); pBuffer null -11; short
 * buffers -15; -13 "Invalid KETemplate major version", "Invalid KETemplate
 * format identifier" (KLTemplate, KFTemplate for the other kinds). */
K_API KResult KETemplateGetRecordCountMem(const void *pBuffer, size_t bufferSize, KInt32 *pValue);
K_API KResult KLTemplateGetRecordCountMem(const void *pBuffer, size_t bufferSize, KInt32 *pValue);
K_API KResult KFTemplateGetRecordCountMem(const void *pBuffer, size_t bufferSize, KInt32 *pValue);
/* 1 for a "KPT" template or a bare palm record, else 0; checks as above. */
K_API KResult KFTemplateIsPalmMem(const void *pBuffer, size_t bufferSize, KInt32 *pValue);

/* 0 when the stored template parses and every record in it loads
 * completely (KERecordValidateMemory, KFRecordValidate, KLRecordValidate);
 * else the first failure. */
K_API KResult KETemplateValidate(const void *pBuffer, size_t bufferSize);
K_API KResult KFTemplateValidate(const void *pBuffer, size_t bufferSize);
K_API KResult KLTemplateValidate(const void *pBuffer, size_t bufferSize);

/* Stored size of a template of recordCount records of the given stored
 * sizes: 10 plus their sum. recordCount below 0 -12 "recordCount is less
 * than zero", above 255 -12 "recordCount is greater than
 * KET_MAX_RECORD_COUNT"; arRecordSizes null with records -11; pSize null -11;
 * a size below the kind's smallest record (iris 16, finger 19, face 15 bytes)
 * -10 "One of arRecordSizes elements is less than minimal possible value";
 * a total above 4294967295 -8 "KETemplate size is greater than K_UINT_MAX". */
K_API KResult KETemplateCalculateSize(KInt32 recordCount, const KUInt32 *arRecordSizes, KUInt32 *pSize);
K_API KResult KLTemplateCalculateSize(KInt32 recordCount, const KUInt32 *arRecordSizes, KUInt32 *pSize);
/* The palm flag does not change the size. */
K_API KResult KFTemplateCalculateSize(KInt32 isPalm, KInt32 recordCount, const KUInt32 *arRecordSizes,
                                      KUInt32 *pSize);

/* Writes a stored template from stored records: the size as above, then
 * -11 "arPRecords is NULL", "pBuffer is NULL", "pSize is NULL"; -10
 * "bufferSize is less than required"; per record -10 "One of arPRecords
 * elements is NULL", "One of arPRecords elements does not specify a
 * KERecord", "One of arRecordSizes elements value is not equal to
 * corresponding KERecord stored size". Each arPRecords[i] must hold
 * arRecordSizes[i] readable bytes. A record already lying at its place in
 * pBuffer is not copied; records may overlap the buffer. *pSize is written
 * only on success; a failure may leave a partly written buffer. */
K_API KResult KETemplateSaveRecordsToMemory(KInt32 recordCount, const void *const *arPRecords,
                                            const KUInt32 *arRecordSizes, void *pBuffer, size_t bufferSize,
                                            KUInt32 *pSize);
K_API KResult KLTemplateSaveRecordsToMemory(KInt32 recordCount, const void *const *arPRecords,
                                            const KUInt32 *arRecordSizes, void *pBuffer, size_t bufferSize,
                                            KUInt32 *pSize);
/* isPalm non-zero writes "KPT", else "KFT"; a record of the other palm
 * classification gives -10 "One of arPRecords elements specifies finger
 * KFRecord in palm KFTemplate or vice versa". */
K_API KResult KFTemplateSaveRecordsToMemory(KInt32 isPalm, KInt32 recordCount, const void *const *arPRecords,
                                            const KUInt32 *arRecordSizes, void *pBuffer, size_t bufferSize,
                                            KUInt32 *pSize);

K_EXTERN_C_END

#endif

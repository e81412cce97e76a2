/* Template objects: KETemplate holds iris records (KERecord), KFTemplate
 * finger records or palm records (KFRecord; a palm flag fixed at creation
 * decides which), KLTemplate face records (KLRecord). The three are one
 * family: the functions below are told once on the iris member and behave
 * alike for the others except where stated.
 *
 * A template owns the records added to it (their owner is the template):
 * releasing the template releases them, releasing such a record directly
 * does nothing, and a handle handed out by an add or get function stays
 * owned by the template. At most 255 records. A palm template holds only
 * palm records (impression type above 9) and a finger template only finger
 * records. The stored form is that of KTemplateForms.h; the flag
 * KT_FLAG_FIRST_RECORD_ONLY (0x100) of save and create-from-memory keeps
 * only the first record, and the flags word reaches every record operation.
 *
 * Every function clears the calling thread's previous error first; those
 * on an object check hTemplate first: null -11 "hTemplate is NULL", another
 * type -10 "hTemplate type is not the one that is expected". A null
 * out-argument gives -11. Allocation failures give -4 and leave the
 * template as it was. One thread at a time per template.
 */
#ifndef K_TEMPLATE_OBJECTS_H
#define K_TEMPLATE_OBJECTS_H

#include "KERecord.h"
#include "KLRecord.h"
#include "KObject.h"
#include "KTemplateForms.h"

K_EXTERN_C_BEGIN

struct KFRecordInfo_;

/* What KETemplateCreateFromParsed found: template flag (1 stored template,
 * 0 bare record), minor version, stored size and header size (0 for a bare
 * record), the number of records loaded and one record information record
 * per loaded record (allocated by the library; release with
 * KETemplateFreeParsed). */
typedef struct KETemplateInfo_ {
    KUInt8 TemplateFlag;
    KUInt8 MinorVersion;
    KUInt32 StoredSize;
    KUInt8 HeaderSize;
    KInt32 RecordCount;
    KERecordInfo *RecordInfos;
} KETemplateInfo;

typedef struct KFTemplateInfo_ {
    KUInt8 TemplateFlag;
    KUInt8 MinorVersion;
    KUInt32 StoredSize;
    KUInt8 HeaderSize;
    KInt32 RecordCount;
    struct KFRecordInfo_ *RecordInfos;
} KFTemplateInfo;

typedef struct KLTemplateInfo_ {
    KUInt8 TemplateFlag;
    KUInt8 MinorVersion;
    KUInt32 StoredSize;
    KUInt8 HeaderSize;
    KInt32 RecordCount;
    KLRecordInfo *RecordInfos;
} KLTemplateInfo;

/* Static type records ("KETemplate", "KFTemplate", "KLTemplate"). */
K_API HKType KETemplateTypeOf(void);
K_API HKType KFTemplateTypeOf(void);
K_API HKType KLTemplateTypeOf(void);

/* An empty template with capacity 16; the flags are accepted and not used;
 * the caller owns it (KObjectFree). isPalm non-zero makes a palm template
 * (KFTemplateCreate: a finger template). */
K_API KResult KETemplateCreateEx(KUInt32 flags, HKObject *pHTemplate);
K_API KResult KETemplateCreate(HKObject *pHTemplate);
K_API KResult KFTemplateCreateEx(KBool isPalm, KUInt32 flags, HKObject *pHTemplate);
K_API KResult KFTemplateCreate(HKObject *pHTemplate);
K_API KResult KLTemplateCreateEx(KUInt32 flags, HKObject *pHTemplate);
K_API KResult KLTemplateCreate(HKObject *pHTemplate);

/* Appends hRecord and takes it over in every case: on failure it is
 * released (nothing happens to a record that has an owner). Finger kind
 * first: a record of the other palm classification -10 "Can not add to palm
 * KFTemplate finger KFRecord or vice versa"; then -7 "KETemplate already
 * contains KET_MAX_RECORD_COUNT records"; a record with an owner -10 "The
 * specified other object already has an owner"; a record of another type
 * -10 "hRecord type is not the one that is expected". */
K_API KResult KETemplateAddRecord(HKObject hTemplate, HKObject hRecord);
K_API KResult KFTemplateAddRecord(HKObject hTemplate, HKObject hRecord);
K_API KResult KLTemplateAddRecord(HKObject hTemplate, HKObject hRecord);

/* Adds a clone of hRecord (null -11), a record read from its stored form,
 * or a new empty record (KERecordCreate, KFRecordCreateEx with the
 * template's palm flag, KLRecordCreate), and delivers its handle. On
 * failure the record made is released and nothing is delivered. */
K_API KResult KETemplateAddRecordCopy(HKObject hTemplate, HKObject hRecord, HKObject *pHRecord);
K_API KResult KFTemplateAddRecordCopy(HKObject hTemplate, HKObject hRecord, HKObject *pHRecord);
K_API KResult KLTemplateAddRecordCopy(HKObject hTemplate, HKObject hRecord, HKObject *pHRecord);
K_API KResult KETemplateAddRecordFromMemory(HKObject hTemplate, const void *pBuffer, size_t bufferSize,
                                            KUInt32 flags, HKObject *pHRecord);
K_API KResult KFTemplateAddRecordFromMemory(HKObject hTemplate, const void *pBuffer, size_t bufferSize,
                                            KUInt32 flags, HKObject *pHRecord);
K_API KResult KLTemplateAddRecordFromMemory(HKObject hTemplate, const void *pBuffer, size_t bufferSize,
                                            KUInt32 flags, HKObject *pHRecord);
K_API KResult KETemplateAddNewRecord(HKObject hTemplate, KUInt16 width, KUInt16 height, KUInt32 flags,
                                     HKObject *pHRecord);
K_API KResult KFTemplateAddNewRecord(HKObject hTemplate, KUInt16 width, KUInt16 height, KUInt16 horzResolution,
                                     KUInt16 vertResolution, KUInt32 flags, HKObject *pHRecord);
K_API KResult KLTemplateAddNewRecord(HKObject hTemplate, KUInt32 flags, HKObject *pHRecord);

/* Count; record at index (null out -11 first, then an index outside
 * 0..count-1 -12); removal at index (-12 outside; the records behind move
 * down; the removed record is released); removal of all (capacity stays). */
K_API KResult KETemplateGetRecordCount(HKObject hTemplate, KInt32 *pValue);
K_API KResult KFTemplateGetRecordCount(HKObject hTemplate, KInt32 *pValue);
K_API KResult KLTemplateGetRecordCount(HKObject hTemplate, KInt32 *pValue);
K_API KResult KETemplateGetRecord(HKObject hTemplate, KInt32 index, HKObject *pHRecord);
K_API KResult KFTemplateGetRecord(HKObject hTemplate, KInt32 index, HKObject *pHRecord);
K_API KResult KLTemplateGetRecord(HKObject hTemplate, KInt32 index, HKObject *pHRecord);
K_API KResult KETemplateRemoveRecord(HKObject hTemplate, KInt32 index);
K_API KResult KFTemplateRemoveRecord(HKObject hTemplate, KInt32 index);
K_API KResult KLTemplateRemoveRecord(HKObject hTemplate, KInt32 index);
K_API KResult KETemplateClearRecords(HKObject hTemplate);
K_API KResult KFTemplateClearRecords(HKObject hTemplate);
K_API KResult KLTemplateClearRecords(HKObject hTemplate);

/* The record list's capacity. Setting: value below 0 -12 "value is less
 * than zero", below the count -12 "value is less than KList.Count", above
 * 2147483647 impossible; a value below 16 becomes 16. */
K_API KResult KETemplateGetRecordCapacity(HKObject hTemplate, KInt32 *pValue);
K_API KResult KFTemplateGetRecordCapacity(HKObject hTemplate, KInt32 *pValue);
K_API KResult KLTemplateGetRecordCapacity(HKObject hTemplate, KInt32 *pValue);
K_API KResult KETemplateSetRecordCapacity(HKObject hTemplate, KInt32 value);
K_API KResult KFTemplateSetRecordCapacity(HKObject hTemplate, KInt32 value);
K_API KResult KLTemplateSetRecordCapacity(HKObject hTemplate, KInt32 value);

/* 1 for a palm template; pValue null -11 "pValue is NULL". */
K_API KResult KFTemplateIsPalm(HKObject hTemplate, KBool *pValue);

/* Writes the stored template: every record (or the first only, with
 * KT_FLAG_FIRST_RECORD_ONLY) by its own writer at its final place, then the
 * header. pSize null -11 "pSize is NULL"; a non-zero bufferSize with a null
 * pBuffer -11 "pBuffer is NULL"; with a buffer, a bufferSize of 9 or less
 * -10; a record writer's or the stored-form writer's failure. With a null
 * pBuffer and bufferSize 0 only the size is delivered. A palm template is
 * written as "KPT". */
K_API KResult KETemplateSaveToMemory(HKObject hTemplate, void *pBuffer, size_t bufferSize, KUInt32 flags,
                                     size_t *pSize);
K_API KResult KFTemplateSaveToMemory(HKObject hTemplate, void *pBuffer, size_t bufferSize, KUInt32 flags,
                                     size_t *pSize);
K_API KResult KLTemplateSaveToMemory(HKObject hTemplate, void *pBuffer, size_t bufferSize, KUInt32 flags,
                                     size_t *pSize);
K_API KResult KETemplateGetSize(HKObject hTemplate, KUInt32 flags, size_t *pSize);
K_API KResult KFTemplateGetSize(HKObject hTemplate, KUInt32 flags, size_t *pSize);
K_API KResult KLTemplateGetSize(HKObject hTemplate, KUInt32 flags, size_t *pSize);

/* A new template from a stored template or bare record: every record (or
 * the first only, with KT_FLAG_FIRST_RECORD_ONLY) read by the record's
 * create-from-memory operation with the flags; a finger template comes back
 * as a palm template when it was stored as one. pInfo may be null. pBuffer
 * or pHTemplate null -11 (pInfo untouched); the parser's, a record reader's
 * or the adding step's failure, after which nothing is left behind. */
K_API KResult KETemplateCreateFromParsed(const void *pBuffer, size_t bufferSize, KUInt32 flags, KETemplateInfo *pInfo,
                                         HKObject *pHTemplate);
K_API KResult KFTemplateCreateFromParsed(const void *pBuffer, size_t bufferSize, KUInt32 flags, KFTemplateInfo *pInfo,
                                         HKObject *pHTemplate);
K_API KResult KLTemplateCreateFromParsed(const void *pBuffer, size_t bufferSize, KUInt32 flags, KLTemplateInfo *pInfo,
                                         HKObject *pHTemplate);

/* Releases the record information array of an information record (null,
 * or one without an array, is left unchanged) and sets its count to 0. */
K_API void KETemplateFreeParsed(KETemplateInfo *pInfo);
K_API void KFTemplateFreeParsed(KFTemplateInfo *pInfo);
K_API void KLTemplateFreeParsed(KLTemplateInfo *pInfo);

/* A new template of the same kind (and palm flag) with copies of all
 * records; on failure nothing is left behind. */
K_API KResult KETemplateClone(HKObject hTemplate, HKObject *pHClone);
K_API KResult KFTemplateClone(HKObject hTemplate, HKObject *pHClone);
K_API KResult KLTemplateClone(HKObject hTemplate, HKObject *pHClone);

K_EXTERN_C_END

#endif

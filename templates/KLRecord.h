/* The face record: a list of equal-size sub-records (opaque blocks of face
 * features written by the face extractor), a quality, a flag byte and a CBEFF
 * product type.
 *
 * Stored form (little-endian), written as version 3.2:
 *   0  "KLR"      3  version 0x32 (high nibble major = 3, low nibble minor)
 *   4  total size (uint32) = 18 + n x sub-record size
 *   8  header size (18)   9  quality   10  n (sub-records written)
 *   11 flag byte   12 sub-record size (uint32)   16 CBEFF product type (uint16)
 *   header size: the n sub-records back to back.
 * Read forms: 3.1 has the same header without the CBEFF product type (bytes
 * 0..15; a reader takes at most 25 sub-records from it); 3.0 has bytes 0..8
 * as above, then the sub-record size (uint32) at 9, n at 13, the flag byte at
 * 14, and no quality. In every version the sub-records start at the header
 * size, which is at least 15.
 *
 * Unless stated otherwise a function clears the calling thread's previous
 * error first and checks hRecord: null -11 "hRecord is NULL", another type
 * -10 "hRecord type is not the one that is expected". A stored form is never
 * read past the length given.
 */
#ifndef K_L_RECORD_H
#define K_L_RECORD_H

#include "KList.h"
#include "KObject.h"

K_EXTERN_C_BEGIN

/* Creation flags (one word with the read flags). */
#define KLR_FLAG_ALIGNED 0x4000000u   /* reloadable by KLRecordLoad; sub-record blocks 16-byte aligned */
#define KLR_FLAG_IN_BUFFER 0x8000000u /* after a read the sub-records point into the caller's buffer */
/* Save flag: only the first sub-record is written. */
#define KLR_SAVE_FIRST_SUBRECORD_ONLY 0x10000u

/* The record object. The face extractor and matcher read and fill its fields
 * directly: every sub-record block holds at least SubrecordSize bytes. */
typedef struct KLRecord_ {
    KObjectHeader Header;
    KBool Aligned;            /* creation flag KLR_FLAG_ALIGNED */
    KBool InBuffer;           /* creation flag KLR_FLAG_IN_BUFFER: blocks are not owned */
    KUInt8 Quality;           /* 255 = not set */
    KInt32 FlagByte;          /* 1 at creation; stored and read back unchanged */
    KInt32 SubrecordSize;     /* bytes per sub-record */
    KUInt16 CbeffProductType;
    KList Subrecords;         /* of KByte * blocks; capacity 16, doubling, no alignment */
} KLRecord;

/* What a reader found in the stored header. */
typedef struct KLRecordInfo_ {
    KUInt8 MajorVersion;   /* 3 */
    KUInt8 MinorVersion;
    KUInt32 Size;          /* total size as stored in bytes 4..7 */
    KUInt8 HeaderSize;
} KLRecordInfo;

/* The static type record ("KLRecord", base KObject). Works at any time;
 * records no error. */
K_API HKType KLRecordTypeOf(void);

/* A new empty record: quality 255, flag byte 1, sub-record size 0, CBEFF 0,
 * no sub-records; flag bits KLR_FLAG_ALIGNED and KLR_FLAG_IN_BUFFER are kept.
 * The caller owns it (KObjectFree). pHRecord null: -11 "pHRecord is NULL";
 * -4 (*pHRecord null). */
K_API KResult KLRecordCreate(KUInt32 flags, HKObject *pHRecord);

/* Writes the stored form (version 3.2) into pBuffer and sets *pSize to its
 * size; with pBuffer null and bufferSize 0 only *pSize is set. With
 * KLR_SAVE_FIRST_SUBRECORD_ONLY only the first sub-record is written.
 * pSize null: -11 "pSize is NULL"; pBuffer null with a non-zero bufferSize,
 * or bufferSize below the size: -10 "bufferSize is invalid"; a record whose
 * sub-records the count byte cannot describe (more than 255 written): -8
 * "KLRecord subrecord count is greater than 255"; a stored size above
 * 4,294,967,295: -8 "KLRecord size is greater than K_UINT_MAX". */
K_API KResult KLRecordSaveToMemory(HKObject hRecord, void *pBuffer, size_t bufferSize, KUInt32 flags, size_t *pSize);

/* The stored size: KLRecordSaveToMemory without a buffer. */
K_API KResult KLRecordGetSize(HKObject hRecord, KUInt32 flags, size_t *pSize);

/* Quick header check; does not clear the previous error. pBuffer null: -11
 * "pBuffer is NULL"; bufferSize below 3: -15; signature not "KLR": -13;
 * bufferSize below 15: -15; major version not 3: -13 (the last four with
 * their codes' default messages). On success *pMajor = 3 and *pMinor = the
 * minor version (either may be null). */
K_API KResult KLRecordCheck(const void *pBuffer, size_t bufferSize, KUInt8 *pMajor, KUInt8 *pMinor);

/* Reads the stored form into a temporary record (flags 0) and frees it:
 * 0 or the reader's failure. */
K_API KResult KLRecordValidate(const void *pBuffer, size_t bufferSize);

/* Creates a record with `flags` and reads the stored form into it (read
 * flags are accepted and ignored); pInfo may be null. pBuffer null: -11
 * "pBuffer is NULL"; pHRecord null: -11 "pHRecord is NULL". Reader failures:
 * -15 for a buffer shorter than the header or the sub-records it announces;
 * -13 "Invalid KLRecord signature", "Incompatible KLRecord major version",
 * "KLRecord stored header size is less than minimal possible value"; -13
 * (default message) for a sub-record size above 2,147,483,647; -4, and the
 * list growth failures. On failure the record is freed and *pHRecord is not
 * written. With KLR_FLAG_IN_BUFFER the sub-records point into pBuffer, which
 * must stay valid and unchanged while they are used. */
K_API KResult KLRecordCreateFromMemory(const void *pBuffer, size_t bufferSize, KUInt32 flags, KLRecordInfo *pInfo,
                                       HKObject *pHRecord);

/* Reads a stored form into an existing record created with
 * KLR_FLAG_ALIGNED, reusing its blocks. Does not clear the previous error.
 * pBuffer null: -11 "pBuffer is NULL"; a record created without the flag:
 * -7; reader failures as for KLRecordCreateFromMemory. Header failures leave
 * the record unchanged; a later failure leaves the list adjusted so far. */
K_API KResult KLRecordLoad(HKObject hRecord, const void *pBuffer, size_t bufferSize, KUInt32 flags,
                           KLRecordInfo *pInfo);

/* KLRecordCloneEx with all sub-records. */
K_API KResult KLRecordClone(HKObject hRecord, HKObject *pHClonedRecord);

/* A new record (never in buffer; aligned when the source is) with the
 * source's quality, flag byte, sub-record size and CBEFF product type and
 * copies of its first subrecordCount sub-records. pHClonedRecord null: -11
 * "pHClonedRecord is NULL"; subrecordCount above the count: -12
 * "subrecordCount is out of range"; below 0: -12 "leaveSubrecordCount is
 * less than zero"; -4. On failure nothing is stored and the source is
 * untouched. */
K_API KResult KLRecordCloneEx(HKObject hRecord, KInt32 subrecordCount, HKObject *pHClonedRecord);

/* Field access, any value accepted; a null pValue gives -11 "pValue is NULL". */
K_API KResult KLRecordSetCbeffProductType(HKObject hRecord, KUInt16 value);
K_API KResult KLRecordGetCbeffProductType(HKObject hRecord, KUInt16 *pValue);
K_API KResult KLRecordSetQuality(HKObject hRecord, KUInt8 value);
K_API KResult KLRecordGetQuality(HKObject hRecord, KUInt8 *pValue);

/* Read-in-place getters: pBuffer null -11 "pBuffer is NULL", pValue null -11
 * "pValue is NULL", then KLRecordCheck; a buffer too short for the field:
 * -15. The CBEFF product type is bytes 16..17 of a version 3.2 form and 0 of
 * older forms; the quality is byte 9 of versions 3.1 and 3.2 and 255 of
 * version 3.0. KLRecordGetQualityMem does not clear the previous error. */
K_API KResult KLRecordGetCbeffProductTypeMem(const void *pBuffer, size_t bufferSize, KUInt16 *pValue);
K_API KResult KLRecordGetQualityMem(const void *pBuffer, size_t bufferSize, KUInt8 *pValue);

K_EXTERN_C_END

#endif

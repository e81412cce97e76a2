/* The finger and palm record: the image geometry an impression was taken
 * from, its descriptive properties, six minutia sets (sub-records, see
 * KFSubRecord.h) made from differently processed versions of the image, the
 * singular points and an optional block-orientation grid. One type serves
 * fingers and palms: an impression type of 0 to 9 makes a finger record, 10
 * to 15 a palm record, and most limits differ between the two.
 *
 * Unless stated otherwise a function clears the calling thread's previous
 * error first and checks hRecord: null -11 "hRecord is NULL", another type
 * -10 "hRecord type is not the one that is expected" (parameter "hRecord").
 * A null out-pointer gives -11 with the default message.
 */
#ifndef K_F_RECORD_H
#define K_F_RECORD_H

#include "KFSubRecord.h"
#include "KList.h"
#include "KObject.h"

K_EXTERN_C_BEGIN

/* Creation flags (one word with the read flags of the stored forms). */
#define KFR_FLAG_UNCHECKED_COORDINATES 0x80000u /* finger coordinates not compared with the image (2047 stays) */
#define KFR_FLAG_RELOADABLE 0x2000000u          /* the record may be reloaded */
#define KFR_FLAG_MATCHING_FORM 0x4000000u       /* reloadable; neighbour slots carry distance and angle */

/* Limits. */
#define KFR_MAX_FINGER_CORE_COUNT 15
#define KFR_MAX_FINGER_DELTA_COUNT 15
#define KFR_MAX_FINGER_DOUBLE_CORE_COUNT 15
#define KFR_MAX_PALM_POINT_COUNT 255
#define KFR_MAX_FINGER_COORDINATE 2047
#define KFR_MAX_PALM_COORDINATE 16383
#define KFR_MAX_BLOCK_ORIENTATION_SIZE 128

/* The sub-records, in stored order; bit i - 1 of the sub-record flags marks
 * the presence of optional sub-record i (the main one is always present). */
enum {
    KFR_SUB_RECORD = 0,
    KFR_INVERTED_SUB_RECORD = 1,
    KFR_NOT_FILTERED_SUB_RECORD = 2,
    KFR_NOT_FILTERED_INVERTED_SUB_RECORD = 3,
    KFR_LIGHT_SUB_RECORD = 4,
    KFR_LIGHT_INVERTED_SUB_RECORD = 5,
    KFR_SUB_RECORD_COUNT = 6
};

/* Singular points (coordinates in 500-ppi units; angles 0..255 or -1). */
typedef struct KFCore_ {
    KUInt16 X;
    KUInt16 Y;
    KInt32 Angle;
} KFCore;

typedef struct KFDelta_ {
    KUInt16 X;
    KUInt16 Y;
    KInt32 Angle1;
    KInt32 Angle2;
    KInt32 Angle3;
} KFDelta;

typedef struct KFDoubleCore_ {
    KUInt16 X;
    KUInt16 Y;
} KFDoubleCore;

/* What the readers of the stored forms note for decoding sub-records later.
 * Reset, clone and the property setters leave it alone. */
typedef struct KFDecodingContext_ {
    KUInt8 MajorVersion;
    KUInt8 MinorVersion;
    KInt32 MaxX;                 /* largest X, Y in 500-ppi units inside the image */
    KInt32 MaxY;
    KUInt8 MinutiaSizeV2;        /* version 2: bytes per stored minutia (main block) */
    KUInt8 MinMinutiaSizeV2;     /* 4 + the stored format bits set */
    KBool StoredHasQualities;
    KBool StoredHasCurvatures;
    KBool StoredHasG;
    KBool DropQualities;         /* read flag 0x100000 */
    KBool DropCurvatures;        /* read flag 0x200000 */
    KBool DropG;                 /* read flag 0x400000 */
    KBool IgnoreRidgeCounts;     /* read flag 0x10000 */
    KInt32 StoredRidgeCountsType;
} KFDecodingContext;

/* The record object. The finger extractor and matcher read its fields and
 * lists directly; everyone else goes through the functions. */
typedef struct KFRecord_ {
    KObjectHeader Header;
    KBool LoadAllowed;            /* creation flag KFR_FLAG_RELOADABLE */
    KBool MatchingForm;           /* creation flag KFR_FLAG_MATCHING_FORM */
    KBool UncheckedCoordinates;   /* creation flag KFR_FLAG_UNCHECKED_COORDINATES */
    KUInt16 Width;                /* pixels, never 0 after creation */
    KUInt16 Height;
    KUInt16 HorzResolution;       /* pixels per inch, never 0 after creation */
    KUInt16 VertResolution;
    KInt32 Position;              /* finger 0..10, palm 20..36 */
    KInt32 ImpressionType;        /* finger 0..9, palm 10..15 */
    KInt32 PatternClass;          /* finger 0..12 or 15, palm 0 */
    KUInt8 Quality;               /* 255 = not set */
    KUInt8 G;                     /* 255 = not set */
    KUInt16 CbeffProductType;
    KInt32 SubRecordFlags;        /* bits 0..4: optional sub-records present */
    KInt32 RidgeCountsType;       /* KFRidgeCountsType */
    KInt32 MinutiaFormat;         /* KFMinutiaFormat bits */
    KFDecodingContext Decoding;
    KFSubRecord SubRecords[KFR_SUB_RECORD_COUNT];
    KList Cores;                  /* of KFCore */
    KList Deltas;                 /* of KFDelta */
    KList DoubleCores;            /* of KFDoubleCore */
    KInt32 BoWidth;               /* block-orientation grid; 0 x 0 when none */
    KInt32 BoHeight;
    KByte *BlockOrientations;     /* BoWidth x BoHeight bytes, row by row; owned */
} KFRecord;

/* The static type record ("KFRecord", base KObject). Works at any time;
 * records no error. */
K_API HKType KFRecordTypeOf(void);

/* Creates an empty record of the given image size and resolutions: position
 * and impression type 0 (palm: 20 and 10), pattern class 0, quality and G
 * 255, CBEFF product type 0, no optional sub-records, ridge-counts type 0,
 * minutia format 0, no minutiae, points or grid. Flag bits
 * KFR_FLAG_UNCHECKED_COORDINATES, KFR_FLAG_RELOADABLE and
 * KFR_FLAG_MATCHING_FORM are kept; others are ignored. The caller owns the
 * record (KObjectFree). pHRecord null: -11; a size or resolution of 0: -10
 * and null is stored; -4 on allocation failure (null is stored). */
K_API KResult KFRecordCreateEx(KBool isPalm, KUInt16 width, KUInt16 height, KUInt16 horzResolution,
                               KUInt16 vertResolution, KUInt32 flags, HKObject *pHRecord);
/* KFRecordCreateEx for a finger record. */
K_API KResult KFRecordCreate(KUInt16 width, KUInt16 height, KUInt16 horzResolution, KUInt16 vertResolution,
                             KUInt32 flags, HKObject *pHRecord);

/* A deep copy with the same creation flags (a palm's clone is a palm record),
 * properties, sub-records, points and grid. The source's sub-records are
 * brought up to date first (its failure is returned). pHClonedRecord null:
 * -11. On failure nothing is stored through pHClonedRecord. */
K_API KResult KFRecordClone(HKObject hRecord, HKObject *pHClonedRecord);

/* Field getters. */
K_API KResult KFRecordGetWidth(HKObject hRecord, KUInt16 *pValue);
K_API KResult KFRecordGetHeight(HKObject hRecord, KUInt16 *pValue);
K_API KResult KFRecordGetHorzResolution(HKObject hRecord, KUInt16 *pValue);
K_API KResult KFRecordGetVertResolution(HKObject hRecord, KUInt16 *pValue);
K_API KResult KFRecordGetPosition(HKObject hRecord, KInt32 *pValue);
K_API KResult KFRecordGetImpressionType(HKObject hRecord, KInt32 *pValue);
K_API KResult KFRecordGetPatternClass(HKObject hRecord, KInt32 *pValue);
K_API KResult KFRecordGetQuality(HKObject hRecord, KUInt8 *pValue);
K_API KResult KFRecordGetG(HKObject hRecord, KUInt8 *pValue);
K_API KResult KFRecordGetCbeffProductType(HKObject hRecord, KUInt16 *pValue);
K_API KResult KFRecordGetRidgeCountsType(HKObject hRecord, KInt32 *pValue);
K_API KResult KFRecordGetMinutiaFormat(HKObject hRecord, KInt32 *pValue);

/* Position: finger 0..10, palm 20..36; else -12. */
K_API KResult KFRecordSetPosition(HKObject hRecord, KInt32 value);
/* Impression type 0..15 on the same side of 9/10 as now (a finger record
 * stays a finger record); else -12. */
K_API KResult KFRecordSetImpressionType(HKObject hRecord, KInt32 value);
/* Pattern class: finger 0..12 or 15, palm 0; else -12. */
K_API KResult KFRecordSetPatternClass(HKObject hRecord, KInt32 value);
K_API KResult KFRecordSetQuality(HKObject hRecord, KUInt8 value);
K_API KResult KFRecordSetG(HKObject hRecord, KUInt8 value);
/* Stores the product type; when the sub-record flags are not allowed for its
 * high byte (1: 0, 1, 7, 31; 2: 0, 1; others: 0) they become 0 and the five
 * optional sub-records are emptied. */
K_API KResult KFRecordSetCbeffProductType(HKObject hRecord, KUInt16 value);
/* 0, 1, 2, 5, 6 or 132, else -10. Outside matching form every sub-record's
 * neighbours are converted at once (the first failure is returned); in
 * matching form each sub-record follows when it is next brought up to date.
 * Does not clear the previous error first. */
K_API KResult KFRecordSetRidgeCountsType(HKObject hRecord, KInt32 value);
/* 0..7, else -10. The sub-records are brought up to date first (a failure is
 * returned and nothing changes); then minutiae lose the values of the bits
 * dropped: Quality 0, Curvature 255, G 255. */
K_API KResult KFRecordSetMinutiaFormat(HKObject hRecord, KInt32 value);

/* ---- singular points and minutiae ---------------------------------------------
 * The same list operations for Cores (KFCore), Deltas (KFDelta) and
 * DoubleCores (KFDoubleCore). A point is acceptable when every angle lies in
 * -1..255 and, in a finger record, X and Y are at most 2047 and (unless the
 * record has unchecked coordinates) inside the image; in a palm record X and
 * Y are at most 16383. Failures: a null out-argument or value -11, an
 * unacceptable point -10, a full list (15 finger, 255 palm) -7, all without
 * message; index below 0: -12 "index is less than zero"; Get/Set/Remove with
 * index not below the count: -12 "index is greater than or equal to
 * KList.Count"; Insert above the count: -12 "index is greater than
 * KList.Count" (parameter "index"). SetCapacity: value below 0 -12 "value is
 * less than zero", below the count -12 "value is less than KList.Count",
 * above the maximum -12 "value is greater than KList.MaxCapacity"; the
 * capacity becomes max(value, 16). GetCores copies count elements into
 * arValues. Allocation failures: -4, the list unchanged. */
K_API KResult KFRecordGetCoreCount(HKObject hRecord, KInt32 *pValue);
K_API KResult KFRecordGetCore(HKObject hRecord, KInt32 index, KFCore *pValue);
K_API KResult KFRecordGetCores(HKObject hRecord, KFCore *arValues);
K_API KResult KFRecordSetCore(HKObject hRecord, KInt32 index, const KFCore *pValue);
K_API KResult KFRecordInsertCore(HKObject hRecord, KInt32 index, const KFCore *pValue);
K_API KResult KFRecordAddCore(HKObject hRecord, const KFCore *pValue);
K_API KResult KFRecordRemoveCore(HKObject hRecord, KInt32 index);
K_API KResult KFRecordClearCores(HKObject hRecord);
K_API KResult KFRecordGetCoreCapacity(HKObject hRecord, KInt32 *pValue);
K_API KResult KFRecordSetCoreCapacity(HKObject hRecord, KInt32 value);

K_API KResult KFRecordGetDeltaCount(HKObject hRecord, KInt32 *pValue);
K_API KResult KFRecordGetDelta(HKObject hRecord, KInt32 index, KFDelta *pValue);
K_API KResult KFRecordGetDeltas(HKObject hRecord, KFDelta *arValues);
K_API KResult KFRecordSetDelta(HKObject hRecord, KInt32 index, const KFDelta *pValue);
K_API KResult KFRecordInsertDelta(HKObject hRecord, KInt32 index, const KFDelta *pValue);
K_API KResult KFRecordAddDelta(HKObject hRecord, const KFDelta *pValue);
K_API KResult KFRecordRemoveDelta(HKObject hRecord, KInt32 index);
K_API KResult KFRecordClearDeltas(HKObject hRecord);
K_API KResult KFRecordGetDeltaCapacity(HKObject hRecord, KInt32 *pValue);
K_API KResult KFRecordSetDeltaCapacity(HKObject hRecord, KInt32 value);

K_API KResult KFRecordGetDoubleCoreCount(HKObject hRecord, KInt32 *pValue);
K_API KResult KFRecordGetDoubleCore(HKObject hRecord, KInt32 index, KFDoubleCore *pValue);
K_API KResult KFRecordGetDoubleCores(HKObject hRecord, KFDoubleCore *arValues);
K_API KResult KFRecordSetDoubleCore(HKObject hRecord, KInt32 index, const KFDoubleCore *pValue);
K_API KResult KFRecordInsertDoubleCore(HKObject hRecord, KInt32 index, const KFDoubleCore *pValue);
K_API KResult KFRecordAddDoubleCore(HKObject hRecord, const KFDoubleCore *pValue);
K_API KResult KFRecordRemoveDoubleCore(HKObject hRecord, KInt32 index);
K_API KResult KFRecordClearDoubleCores(HKObject hRecord);
K_API KResult KFRecordGetDoubleCoreCapacity(HKObject hRecord, KInt32 *pValue);
K_API KResult KFRecordSetDoubleCoreCapacity(HKObject hRecord, KInt32 value);

/* The minutia and neighbour operations of KFSubRecord.h on the main
 * sub-record, with their arguments, results and failures. */
K_API KResult KFRecordGetMinutiaCount(HKObject hRecord, KInt32 *pValue);
K_API KResult KFRecordGetMinutiaCapacity(HKObject hRecord, KInt32 *pValue);
K_API KResult KFRecordSetMinutiaCapacity(HKObject hRecord, KInt32 value);
K_API KResult KFRecordGetMinutia(HKObject hRecord, KInt32 index, KFMinutia *pValue);
K_API KResult KFRecordGetMinutiae(HKObject hRecord, KFMinutia *arValues);
K_API KResult KFRecordSetMinutia(HKObject hRecord, KInt32 index, const KFMinutia *pValue);
K_API KResult KFRecordAddMinutia(HKObject hRecord, const KFMinutia *pValue);
K_API KResult KFRecordInsertMinutia(HKObject hRecord, KInt32 index, const KFMinutia *pValue);
K_API KResult KFRecordRemoveMinutia(HKObject hRecord, KInt32 index);
K_API KResult KFRecordClearMinutiae(HKObject hRecord);
K_API KResult KFRecordGetMinutiaNeighborCount(HKObject hRecord, KInt32 minutiaIndex, KInt32 *pValue);
K_API KResult KFRecordGetMinutiaNeighbor(HKObject hRecord, KInt32 minutiaIndex, KInt32 index,
                                         KFMinutiaNeighbor *pValue);
K_API KResult KFRecordGetMinutiaNeighbors(HKObject hRecord, KInt32 minutiaIndex, KFMinutiaNeighbor *arValues);
K_API KResult KFRecordSetMinutiaNeighbor(HKObject hRecord, KInt32 minutiaIndex, KInt32 index,
                                         const KFMinutiaNeighbor *pValue);

/* Over the main and every present optional sub-record, in bit order (each
 * brought up to date first; the first failure stops, sub-records already
 * treated keep their change):
 * TruncateMinutiae keeps `count` minutiae, dropping the one farthest from the
 * centre of those left first; count outside 0..255 (palm 0..65535): -12.
 * TruncateMinutiaeByQuality removes minutiae of quality below threshold,
 * lowest first, while more than count remain; threshold above 100 or count
 * out of range: -12; a record without qualities is left alone (0).
 * SortMinutiae sorts by order (kfmoXY, kfmoYX, kfmoAngle,
 * kfmoDistanceFromCenter, kfmoQuality or kfmoType, with kfmoAscending or
 * kfmoDescending), renumbering neighbours; another order: -10. */
K_API KResult KFRecordTruncateMinutiae(HKObject hRecord, KInt32 count);
K_API KResult KFRecordTruncateMinutiaeByQuality(HKObject hRecord, KUInt8 threshold, KInt32 count);
K_API KResult KFRecordSortMinutiae(HKObject hRecord, KUInt32 order);

/* ---- stored forms ------------------------------------------------------------
 * Stored finger records are little-endian. A signed form starts "KFR" and a
 * version byte (high nibble major 2 or 3, low nibble minor); anything else is
 * the legacy form (at least 7 bytes, first byte below 16). Version 2 holds
 * finger records only (16-bit total size), version 3 fingers and palms.
 *
 * Save flags (flags of KFRecordSaveToMemory, KFRecordGetSize): bits 28-31 the
 * version (0: 2 for a finger, 3 for a palm record; 2; 3; others -10 "flags
 * specifies unknown version"), and: */
#define KFR_SAVE_NO_RIDGE_COUNTS 0x10000u       /* ridge-counts type 0 written */
#define KFR_SAVE_NO_SINGULAR_POINTS 0x20000u    /* no cores, deltas, double cores */
#define KFR_SAVE_BLOCK_ORIENTATIONS 0x40000u    /* the grid is written (version 2, legacy) */
#define KFR_SAVE_NO_QUALITIES 0x100000u
#define KFR_SAVE_NO_CURVATURES 0x200000u
#define KFR_SAVE_NO_G 0x400000u
#define KFR_SAVE_VERSION(version) ((KUInt32)(version) << 28)
/* Read flags (flags of KFRecordCreateFromMemory, KFRecordLoad; the creation
 * flags above ride along in the same word): */
#define KFR_READ_IGNORE_RIDGE_COUNTS 0x10000u     /* no neighbour data taken from the stored form */
#define KFR_READ_SKIP_SINGULAR_POINTS 0x20000u
#define KFR_READ_SKIP_BLOCK_ORIENTATIONS 0x40000u
#define KFR_READ_DROP_QUALITIES 0x100000u
#define KFR_READ_DROP_CURVATURES 0x200000u
#define KFR_READ_DROP_G 0x400000u
#define KFR_READ_DROP_OPTIONAL_SUB_RECORDS 0x1000000u
/* Sub-records stay in their stored form, reading from the caller's buffer,
 * until first used: the buffer must stay valid and unchanged until then, and
 * malformed minutia or ridge-count data shows only at that first use. */
#define KFR_READ_DEFER_DECODING 0x8000000u

/* What a reader found: major 1 (legacy), 2 or 3, the minor, the stored size
 * (legacy: the bytes consumed) and the header size (legacy: 0). Owns
 * nothing. */
typedef struct KFRecordInfo_ {
    KUInt8 MajorVersion;
    KUInt8 MinorVersion;
    KUInt32 Size;
    KUInt16 HeaderSize;
} KFRecordInfo;

/* Does nothing (the info owns nothing); kept for callers that release each
 * info they received. */
K_API void KFRecordFreeInfo(KFRecordInfo *pInfo);

/* Writes the stored form chosen by the save flags into pBuffer (bufferSize
 * bytes) and its size through pSize; with pBuffer null and bufferSize 0 only
 * the size is stored. pSize null: -11 "pSize is NULL"; pBuffer null with a
 * non-zero bufferSize: -11 "pBuffer is NULL". The record's values are checked
 * first (-10, no message: impression type, position, pattern class, sub-record
 * flags against the CBEFF product type, minutia format, ridge-counts type);
 * then its sub-records are brought up to date (failures returned). Version 2
 * of a palm record: -7 "Can not save palmprint KFRecord in V2 format"; a
 * version-2 record that would pass 65,535 bytes: -10; a buffer smaller than
 * the size, a point count above its limit or a point or minutia out of range:
 * -10 (what was written stays in the buffer). */
K_API KResult KFRecordSaveToMemory(HKObject hRecord, void *pBuffer, size_t bufferSize, KUInt32 flags, KUInt32 *pSize);
/* KFRecordSaveToMemory with no buffer. */
K_API KResult KFRecordGetSize(HKObject hRecord, KUInt32 flags, KUInt32 *pSize);

/* The stored size of a record whose main and every optional sub-record named
 * in subRecordFlags hold minutiaCount minutiae (a VariableNeighborsWithIndexes
 * record is counted with 16 neighbours per minutia, the most it can store).
 * Clears the previous error. minutiaFormat above 7 or an unknown
 * ridgeCountsType: -10; minutiaCount or a point count below 0 or above its
 * limit (finger 255 and 15, palm 65535 and 255): -12; pSize null: -11.
 * version 0 picks 3 for a palm and 2 for a finger; version 2 with isPalm:
 * -10 "isPalm is invalid"; version 3 with a grid: -10 "boWidth is invalid" /
 * "boHeight is invalid"; other versions -10 "version is invalid"; version 2
 * with boWidth or boHeight outside 0..128: -12. */
K_API KResult KFRecordCalculateSizeEx(KInt32 version, KBool isPalm, KInt32 subRecordFlags, KInt32 minutiaFormat,
                                      KInt32 minutiaCount, KInt32 ridgeCountsType, KInt32 coreCount,
                                      KInt32 deltaCount, KInt32 doubleCoreCount, KInt32 boWidth, KInt32 boHeight,
                                      KUInt32 *pSize);
/* KFRecordCalculateSizeEx with all five optional sub-records. */
K_API KResult KFRecordCalculateSize(KInt32 version, KBool isPalm, KInt32 minutiaFormat, KInt32 minutiaCount,
                                    KInt32 ridgeCountsType, KInt32 coreCount, KInt32 deltaCount,
                                    KInt32 doubleCoreCount, KInt32 boWidth, KInt32 boHeight, KUInt32 *pSize);

/* The quick header check: the form and enough bytes for its header. Clears
 * the previous error. pBuffer null: -11 "pBuffer is NULL"; too short: -15;
 * "KFR" with a major other than 2 or 3: -13 "Invalid KFRecord major version";
 * a legacy first byte of 16 or more: -13. Major and minor (legacy: 1, 0) go
 * through the pointers that are not null. */
K_API KResult KFRecordCheck(const void *pBuffer, size_t bufferSize, KUInt8 *pMajor, KUInt8 *pMinor);

/* The full check: reads the whole record (every sub-record decoded) into a
 * temporary record and frees it. 0, or the reader's failure. */
K_API KResult KFRecordValidate(const void *pBuffer, size_t bufferSize);

/* A new record from a stored form (flags: read flags, also passed on as
 * creation flags). Clears the previous error. pBuffer or pHRecord null: -11.
 * A truncated record -15, a malformed one -13 (with the form's message where
 * it has one); on failure *pHRecord is left unchanged. pInfo is optional.
 * With KFR_READ_DEFER_DECODING the record reads from pBuffer until its
 * sub-records are first used. */
K_API KResult KFRecordCreateFromMemory(const void *pBuffer, size_t bufferSize, KUInt32 flags, KFRecordInfo *pInfo,
                                       HKObject *pHRecord);
/* Reads a stored form into an existing record created with
 * KFR_FLAG_RELOADABLE or KFR_FLAG_MATCHING_FORM (else -7); everything it held
 * is replaced (a failed read leaves it reset). pBuffer null: -11. Does not
 * clear the previous error first. */
K_API KResult KFRecordLoad(HKObject hRecord, const void *pBuffer, size_t bufferSize, KUInt32 flags,
                           KFRecordInfo *pInfo);

/* Read-in-place header fields, without building a record: pValue null -11
 * "pValue is NULL", then the failures of KFRecordCheck. A legacy record gives
 * width and height 1, resolutions 500, position, impression type and pattern
 * class 0, quality 255, its own G and product type 0; a version 2.0 record
 * product type 0. Do not clear the previous error first. */
K_API KResult KFRecordGetWidthMem(const void *pBuffer, size_t bufferSize, KUInt16 *pValue);
K_API KResult KFRecordGetHeightMem(const void *pBuffer, size_t bufferSize, KUInt16 *pValue);
K_API KResult KFRecordGetHorzResolutionMem(const void *pBuffer, size_t bufferSize, KUInt16 *pValue);
K_API KResult KFRecordGetVertResolutionMem(const void *pBuffer, size_t bufferSize, KUInt16 *pValue);
K_API KResult KFRecordGetPositionMem(const void *pBuffer, size_t bufferSize, KInt32 *pValue);
K_API KResult KFRecordGetImpressionTypeMem(const void *pBuffer, size_t bufferSize, KInt32 *pValue);
K_API KResult KFRecordGetPatternClassMem(const void *pBuffer, size_t bufferSize, KInt32 *pValue);
K_API KResult KFRecordGetQualityMem(const void *pBuffer, size_t bufferSize, KUInt8 *pValue);
K_API KResult KFRecordGetGMem(const void *pBuffer, size_t bufferSize, KUInt8 *pValue);
K_API KResult KFRecordGetCbeffProductTypeMem(const void *pBuffer, size_t bufferSize, KUInt16 *pValue);

/* The legacy form (no signature, no geometry; main sub-record, points and
 * grid only, coordinates relative to an origin). Nothing in the system
 * writes it; these exist for exchange with old data. Save: hRecord checked
 * (-11 "hRecord is NULL", -10 "hRecord type is not the one that is
 * expected"); pSize null, or pBuffer null with a non-zero bufferSize: -11;
 * sub-records brought up to date; with no buffer only the size is stored; a
 * smaller buffer: -10; more than 255 points to write: -10. Minutiae and
 * points farther than 2047 from the origin are left out, and the size counts
 * only what is written. Angles are stored in 240ths of a turn. */
K_API KResult KFRecordSaveLegacy(HKObject hRecord, void *pBuffer, size_t bufferSize, KUInt32 flags, KUInt32 *pSize);
K_API KResult KFRecordGetSizeLegacy(HKObject hRecord, KUInt32 flags, KUInt32 *pSize);
/* Size from counts: minutiaFormat above 7: -10; more than 255 minutiae, more
 * than 15 points of a kind, boWidth or boHeight outside 0..128: -12; pSize
 * null: -11. A grid of w x h cells counts w * h + 2 bytes. */
K_API KResult KFRecordCalculateSizeLegacy(KInt32 minutiaFormat, KInt32 minutiaCount, KInt32 coreCount,
                                          KInt32 deltaCount, KInt32 doubleCoreCount, KInt32 boWidth,
                                          KInt32 boHeight, KUInt32 *pSize);

/* ---- block-orientation code ----------------------------------------------------
 * The grid's compact code: byte 0 boWidth - 1, byte 1 boHeight - 1, then
 * literals 0x00-0x7F (126: no direction), repeats 0x80-0x9F, 4-bit direction
 * differences 0xA0-0xBF, end of row 0xC0, skips 0xC1-0xDF, end of grid 0xE0
 * and multi-row skips 0xE1-0xFF. Cell values are directions 0..119 (modulo
 * 120), 255 for none; other values are unusable directions (coded 127). A
 * grid of w x h cells never needs more than w * h + 2 bytes. */

/* Writes the code of a boWidth x boHeight grid (1..128 each, else -10) into
 * pBytes, which holds at least boWidth * boHeight + 2 bytes, and its length
 * (size bytes included) through pLength. Null pointers: -11. Deterministic. */
K_API KResult KFRecordEncodeBlockOrientations(KInt32 boWidth, KInt32 boHeight, const KByte *pMatrix, KByte *pBytes,
                                              KUInt16 *pLength);
/* Decodes the code bytes behind the two size bytes (availableLength of them)
 * into pMatrix (boWidth x boHeight cells, all set to 255 first) or, with
 * pMatrix null, only measures the code; the bytes used go through pUsed.
 * -15 when the code runs past availableLength; -13 when a repeat or
 * difference run would pass the end of its row; -10 for a size outside
 * 1..128; -11 for a null pCode (with a non-zero length) or pUsed. Records no
 * message and does not clear the previous error. */
K_API KResult KFRecordDecodeBlockOrientations(const KByte *pCode, size_t availableLength, KInt32 boWidth,
                                              KInt32 boHeight, KByte *pMatrix, size_t *pUsed);

/* ---- for the stored forms and the libraries above this one -----------------
 * No handle check and no clearing of the error record. */

/* Empties a record for a new read: sizes 1, position and impression type 0
 * (palm: 20 and 10), pattern class 0, quality and G 255, CBEFF 0, sub-record
 * flags, ridge-counts type and minutia format 0, every sub-record reset, no
 * points, no grid. Capacities and the grid's block stay. */
K_API void KFRecordReset(KFRecord *pRecord);

/* Brings the six sub-records up to date in order (KFSubRecordUpdateNeighbors);
 * the first failure stops the walk and is returned. */
K_API KResult KFRecordUpdateSubRecords(KFRecord *pRecord);

/* Whether the sub-record flags are allowed for the CBEFF product type. */
K_API KBool KFRecordCheckSubRecordFlags(KUInt16 cbeffProductType, KInt32 subRecordFlags);

K_EXTERN_C_END

#endif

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

/* Reads a stored finger or palm record completely into a temporary record
 * and frees it: 0 when the stored form is sound, else the reader's failure. */
K_API KResult KFRecordValidate(const void *pBuffer, size_t bufferSize);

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

/* Finger and palm minutia sets: the minutia record, the neighbour entries,
 * the ridge-counts types and the sub-record object that a finger record
 * (KFRecord.h) embeds six times.
 *
 * A sub-record holds two parallel lists of equal Count: Minutiae (KFMinutia)
 * and MinutiaeNeighbors (KFNeighborEntry, one per minutia, in minutia order).
 * Every neighbour index lies in 0..Count-1. A finger record's sub-record holds
 * at most 255 minutiae, a palm record's at most 65,535.
 *
 * Coordinates are in 500-pixels-per-inch units: the pixel column of X is
 * (X x horizontal resolution + 250) / 500 and the row of Y is
 * (Y x vertical resolution + 250) / 500 (integer division). Directions are
 * bytes in 256ths of a full turn, 0 along +X, growing towards +Y (image rows
 * grow downwards).
 *
 * Sub-records are never created or freed on their own: they live inside
 * their record, which is their owner. A handle is &pRecord->SubRecords[i].Header.
 *
 * Public functions (KFSubRecordGet..., Set..., Add..., Insert..., Remove...,
 * Clear...) clear the calling thread's previous error first and check
 * hSubRecord: null -11 "hSubRecord is NULL", another type -10 "hSubRecord
 * type is not the one that is expected". A null out-argument or in-record
 * gives -11 with the default message. A sub-record left in its stored form by
 * a deferred read is decoded first; a decoding failure is returned unchanged
 * (-13, or the list-growth failures) and the next call tries again.
 */
#ifndef K_F_SUB_RECORD_H
#define K_F_SUB_RECORD_H

#include "KList.h"
#include "KObject.h"

K_EXTERN_C_BEGIN

/* Limits of one sub-record. */
#define KFR_MAX_FINGER_MINUTIA_COUNT 255
#define KFR_MAX_PALM_MINUTIA_COUNT 65535
/* Slots in one neighbour entry. */
#define KF_MAX_MINUTIA_NEIGHBOR_COUNT 16

typedef enum KFMinutiaType_ {
    kfmtUnknown = 0,
    kfmtEnd = 1,
    kfmtBifurcation = 2
    /* 3 is accepted and stored in version 3 but has no name */
} KFMinutiaType;

/* Bits of a record's minutia format: which optional bytes minutiae carry. */
typedef enum KFMinutiaFormat_ {
    kfmfNone = 0,
    kfmfHasQuality = 1,
    kfmfHasCurvature = 2,
    kfmfHasG = 4
} KFMinutiaFormat;

/* How many neighbour slots an entry uses and whether indexes are stored:
 * None 0 slots; FourNeighbors / EightNeighbors 4 / 8 sector slots found by the
 * neighbour search, indexes not stored; the ...WithIndexes forms store the
 * indexes too; VariableNeighborsWithIndexes 0..16 slots held as stored or set
 * (never searched), filled from the first slot on. */
typedef enum KFRidgeCountsType_ {
    kfrctNone = 0,
    kfrctFourNeighbors = 1,
    kfrctEightNeighbors = 2,
    kfrctFourNeighborsWithIndexes = 5,
    kfrctEightNeighborsWithIndexes = 6,
    kfrctVariableNeighborsWithIndexes = 132
} KFRidgeCountsType;

/* One minutia. */
typedef struct KFMinutia_ {
    KUInt16 X;        /* 500-ppi units; fingers 0..2047, palms 0..16383 */
    KUInt16 Y;
    KInt32 Type;      /* KFMinutiaType, 0..3 */
    KUInt8 Angle;     /* ridge direction, 256ths of a turn */
    KUInt8 Quality;   /* 0..100; 0 when the record has no qualities */
    KUInt8 Curvature; /* 255 when the record has no curvatures */
    KUInt8 G;         /* 255 when the record has no G values */
} KFMinutia;

/* One neighbour as callers see it. */
typedef struct KFMinutiaNeighbor_ {
    KInt32 Index;       /* index in Minutiae; -1 for no neighbour */
    KUInt8 RidgeCount;  /* ridges crossed; 255 unknown */
} KFMinutiaNeighbor;

/* One stored slot: the layout of KFMinutiaNeighbor. Word is -1 for an empty
 * slot; otherwise bits 0-15 are the neighbour index and, in a record in
 * matching form only, bits 16-23 the rounded distance and bits 24-31
 * (neighbour Angle - own Angle) mod 256. */
typedef struct KFNeighborSlot_ {
    KInt32 Word;
    KUInt8 RidgeCount;
} KFNeighborSlot;

/* One minutia's neighbour entry: Count slots in use (the empty entry has
 * Count 0 and every slot (-1, 255)). */
typedef struct KFNeighborEntry_ {
    KInt32 Count;
    KFNeighborSlot Slots[KF_MAX_MINUTIA_NEIGHBOR_COUNT];
} KFNeighborEntry;

/* The sub-record object. The finger extractor and matcher read its lists
 * directly once it is up to date (KFSubRecordUpdateNeighbors). */
typedef struct KFSubRecord_ {
    KObjectHeader Header;          /* owner: the record */
    KBool Decoded;                 /* 0 while the data still lies in a caller's buffer */
    KUInt8 StoredQuality;          /* noted by the block readers */
    KInt32 StoredMinutiaCount;
    KInt32 StoredRidgeCountsSize;
    const KByte *StoredMinutiae;
    const KByte *StoredRidgeCounts;
    KInt32 StoredMinutiaSize;      /* bytes per stored minutia */
    KUInt8 Quality;                /* 255 = not set */
    KList Minutiae;                /* of KFMinutia */
    KBool NeighborsComplete;       /* 0 while entries wait for their completion */
    KInt32 NeighborType;           /* the KFRidgeCountsType the entries follow */
    KList MinutiaeNeighbors;       /* of KFNeighborEntry */
} KFSubRecord;

/* Sort orders: a key ORed with a direction. */
#define kfmoAscending 1
#define kfmoDescending 2
#define kfmoXY 4
#define kfmoYX 8
#define kfmoAngle 12
#define kfmoDistanceFromCenter 16
#define kfmoQuality 0x1000000
#define kfmoType 0x80000000u

/* The static type record ("KFSubRecord", base KObject, no dispose). Works at
 * any time; records no error. */
K_API HKType KFSubRecordTypeOf(void);

/* The distance-and-angle table: 65,536 entries indexed by dy x 256 + dx for
 * absolute coordinate differences 0..255. High byte: the distance rounded half
 * up, 255 for 255 or more; low byte: the direction within the first quarter
 * turn in 256ths of a turn (0 along +X, 64 along +Y; 64 for dx = dy = 0).
 * Computed once, on first use, thread-safely; never changes. Records no
 * error. */
K_API const KUInt16 *KFGetDistanceAngleTable(void);

/* ---- public operations --------------------------------------------------- */

/* Count and capacity of Minutiae. */
K_API KResult KFSubRecordGetMinutiaCount(HKObject hSubRecord, KInt32 *pValue);
K_API KResult KFSubRecordGetMinutiaCapacity(HKObject hSubRecord, KInt32 *pValue);

/* Resizes both lists to max(16, value) entries. value below 0: -12 "value is
 * less than zero"; below the minutia count: -12 "value is less than
 * KList.Count"; above the lists' maximum: -12 "value is greater than
 * KList.MaxCapacity" (parameter "value" for the three); -4 when the memory
 * cannot be had (the capacities then stay as they were). */
K_API KResult KFSubRecordSetMinutiaCapacity(HKObject hSubRecord, KInt32 value);

/* Copies all minutiae into arMinutiae (room for the minutia count). */
K_API KResult KFSubRecordGetMinutiae(HKObject hSubRecord, KFMinutia *arMinutiae);

/* Copies / replaces / inserts one minutia. index out of range: -12 "index is
 * less than zero" or "index is greater than or equal to KList.Count" (insert:
 * "index is greater than KList.Count"), parameter "index".
 * Before storing, a minutia is checked (-10, default message): its optional
 * bytes are forced by the record's minutia format (no qualities: Quality 0;
 * no curvatures: Curvature 255; no G values: G 255); a palm record takes X
 * and Y up to 16383; a finger record up to 2047 and, unless the record was
 * created with unchecked coordinates, inside the image; Type at most 3;
 * Quality at most 100. An insert into a full sub-record (255 minutiae on a
 * finger, 65,535 on a palm) gives -7. The neighbour entries follow: indexes
 * are renumbered and, for the sector types, the neighbours are searched again
 * keeping the ridge counts of unchanged slots; a VariableNeighborsWithIndexes
 * sub-record leaves a new minutia without neighbours. On any failure (-4
 * included) the sub-record is unchanged. */
K_API KResult KFSubRecordGetMinutia(HKObject hSubRecord, KInt32 index, KFMinutia *pValue);
K_API KResult KFSubRecordSetMinutia(HKObject hSubRecord, KInt32 index, const KFMinutia *pValue);
K_API KResult KFSubRecordAddMinutia(HKObject hSubRecord, const KFMinutia *pValue);
K_API KResult KFSubRecordInsertMinutia(HKObject hSubRecord, KInt32 index, const KFMinutia *pValue);

/* Removes one minutia (index messages as for KFSubRecordSetMinutia). Slots
 * that named it are dropped (VariableNeighborsWithIndexes: the entry is
 * shortened) and later indexes renumbered; the sector types search again. On
 * failure the sub-record is unchanged. */
K_API KResult KFSubRecordRemoveMinutia(HKObject hSubRecord, KInt32 index);

/* Empties both lists (capacities stay). */
K_API KResult KFSubRecordClearMinutiae(HKObject hSubRecord);

/* Neighbour entries. minutiaIndex out of range: -12 "minutiaIndex is less
 * than zero" or "minutiaIndex is greater than or equal to KList.Count"
 * (parameter "minutiaIndex"); a slot number outside 0..count-1: -12 (default
 * message). Indexes handed out are plain indexes (-1 for an empty slot).
 * KFSubRecordGetMinutiaNeighbors writes the entry's count elements (at most
 * 16). */
K_API KResult KFSubRecordGetMinutiaNeighborCount(HKObject hSubRecord, KInt32 minutiaIndex, KInt32 *pValue);
K_API KResult KFSubRecordGetMinutiaNeighbors(HKObject hSubRecord, KInt32 minutiaIndex, KFMinutiaNeighbor *arValues);
K_API KResult KFSubRecordGetMinutiaNeighbor(HKObject hSubRecord, KInt32 minutiaIndex, KInt32 index,
                                            KFMinutiaNeighbor *pValue);

/* Sets one slot. Index must be -1..count-1 (-10). The ...WithIndexes types
 * take the given Index; FourNeighbors and EightNeighbors own their indexes:
 * an Index other than the slot's current neighbour gives -7, so only the
 * ridge count changes. VariableNeighborsWithIndexes refuses Index -1 (-10);
 * the other types refuse Index -1 with a RidgeCount other than 255 (-10). In
 * a record in matching form a slot whose minutiae lie out of the search's
 * range becomes empty. */
K_API KResult KFSubRecordSetMinutiaNeighbor(HKObject hSubRecord, KInt32 minutiaIndex, KInt32 index,
                                            const KFMinutiaNeighbor *pValue);

/* ---- for the finger record and the libraries above this one ----------------
 * No handle check and no clearing of the error record; a null sub-record
 * gives -11 where a result is returned. */

/* The neighbour search with ridge-counts type `type`: every entry's count
 * becomes the type's slot number (8 for 2 and 6, 4 for 1 and 5) and each
 * slot names the nearest minutia (table distance below 255, the lower index
 * on a tie) whose direction from the minutia, measured from its own Angle,
 * falls in the slot's sector. Other types set every count to 0. Every slot
 * must be empty before; ridge counts are left as they are. */
K_API void KFSubRecordFindNeighbors(KFSubRecord *pSubRecord, KInt32 type);

/* Empties every entry and searches with the record's ridge-counts type; with
 * keepRidgeCounts a slot that names the same neighbour as before keeps its
 * ridge count. 0, or -4 (entries unchanged). */
K_API KResult KFSubRecordRefindNeighbors(KFSubRecord *pSubRecord, KBool keepRidgeCounts);

/* Decodes a sub-record left in its stored form, completes entries left
 * incomplete by a read, and converts the entries to the record's
 * ridge-counts type. 0, -5 for a stored major version other than 2 or 3, or
 * the decoding failure. */
K_API KResult KFSubRecordUpdateNeighbors(KFSubRecord *pSubRecord);

/* Ridge count 255 for every empty slot among the first eight of each entry. */
K_API void KFSubRecordClearEmptyRidgeCounts(KFSubRecord *pSubRecord);

/* Set-up and release inside the record. */
K_API KResult KFSubRecordInit(KFSubRecord *pSubRecord, HKObject hRecord);
K_API void KFSubRecordRelease(KFSubRecord *pSubRecord);
K_API void KFSubRecordReset(KFSubRecord *pSubRecord);

/* Appends pSource's minutiae and entries to pTarget (a copy when pTarget is
 * empty); pTarget takes pSource's quality and neighbour state. Negative list
 * counts: -12. On failure pTarget is unchanged. */
K_API KResult KFSubRecordCopy(const KFSubRecord *pSource, KFSubRecord *pTarget);

/* The order `order` (key | direction) without moving anything: Count triples
 * (old index, first key, second key), sorted; the caller frees them with
 * KFree (null for an empty sub-record). An unknown key: -5. */
K_API KResult KFSubRecordGetMinutiaOrder(KFSubRecord *pSubRecord, KUInt32 order, KInt32 **pTriples);

/* Sorts the minutiae (equal keys keep their order) and renumbers the
 * neighbour indexes; arOldIndexes (optional, Count elements) receives for
 * each new position the minutia's old index. On failure nothing moves. */
K_API KResult KFSubRecordSortMinutiae(KFSubRecord *pSubRecord, KUInt32 order, KInt32 *arOldIndexes);

/* Removes the minutiae whose flag is non-zero (one flag per minutia) and
 * renumbers the neighbours; slots that named a removed minutia are dropped.
 * On failure nothing changes. */
K_API KResult KFSubRecordRemoveFlaggedMinutiae(KFSubRecord *pSubRecord, const KInt32 *arFlags);

/* Keeps `count` minutiae by removing, one at a time, the one farthest from
 * the centre of those left. The caller checks count. */
K_API KResult KFSubRecordTruncateMinutiae(KFSubRecord *pSubRecord, KInt32 count);

/* Removes minutiae of quality below `threshold`, lowest first, keeping at
 * least minimumCount. The caller checks both. */
K_API KResult KFSubRecordRemoveLowQualityMinutiae(KFSubRecord *pSubRecord, KUInt8 threshold, KInt32 minimumCount);

K_EXTERN_C_END

#endif

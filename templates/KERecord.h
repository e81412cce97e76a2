/* The iris record: one eye's iris code with the size of the image it came
 * from, the eye position, a quality value and a CBEFF product type.
 *
 * Stored form (little-endian, fields unaligned), written by
 * KERecordSaveToMemory and read by KERecordCreateFromMemory / KERecordLoad:
 *   0  "KER"                         3  version 0x10 (high nibble major = 1)
 *   4  total size (uint16, low 16 bits)   6  header size (uint8, 16)
 *   7  width (uint16)   9  height (uint16)   11 eye position (uint8, 0..2)
 *   12 quality (uint8)  13 CBEFF product type (uint16)   15 feature count
 *   header size: features back to back, each uint16 width, uint16 height,
 *   then width * height bytes.
 * An extractor record holds two features, 64 x 32 and 16 x 16 bytes, and is
 * stored in 2,328 bytes. The boundaries and the detection are kept in memory
 * only.
 *
 * Every function clears the calling thread's previous error first (the type
 * getter excepted). Handle checks: a null hRecord gives -11 "hRecord is NULL",
 * a handle of another type -10 "hRecord type is not the one that is expected".
 * A stored form is never read past the length given: a truncated or forged
 * one is refused with the codes below.
 */
#ifndef K_E_RECORD_H
#define K_E_RECORD_H

#include "KList.h"
#include "KObject.h"

K_EXTERN_C_BEGIN

/* Creation flags (one word with the read flags). */
#define KER_FLAG_RELOADABLE 0x4000000u        /* KERecordLoad may refill the record */
#define KER_FLAG_FEATURES_IN_BUFFER 0x8000000u /* features read from a stored form stay in the caller's buffer */

/* Bounding square of a boundary circle in source-image pixels (x, y: top-left
 * corner; width = height = the diameter). */
typedef struct KEBoundaryBox_ {
    KBool Found;
    KInt32 X;
    KInt32 Y;
    KInt32 Width;
    KInt32 Height;
} KEBoundaryBox;

/* One iris-code block: Height rows of Width bytes, bits most significant
 * first, rows back to back. */
typedef struct KEFeature_ {
    KUInt16 Width;   /* bytes per row */
    KUInt16 Height;  /* rows */
    KByte *Data;     /* Width * Height bytes */
} KEFeature;

/* A closed boundary curve in polar form: r(theta) = A0 + sum over k = 1..16 of
 * S[k-1] sin(k theta) + C[k-1] cos(k theta), in pixels. */
typedef struct IrisContour_ {
    KSingle A0;
    KSingle S[16];
    KSingle C[16];
} IrisContour;

/* The fitted boundary model: a shared centre, the pupil (inner) and outer
 * iris contours, and one stretch by 1 + StretchAmount along the direction
 * StretchAngle (radians, image coordinates). A plain value. */
typedef struct IrisDetection_ {
    KSingle CenterX;
    KSingle CenterY;
    IrisContour Inner;
    IrisContour Outer;
    KSingle StretchAngle;
    KSingle StretchAmount;
} IrisDetection;

/* The record object. The extractor and the matchers above this library read
 * and fill its fields directly; everyone else goes through the functions. */
typedef struct KERecord_ {
    KObjectHeader Header;
    KBool Reloadable;         /* creation flag KER_FLAG_RELOADABLE */
    KBool FeaturesInBuffer;   /* creation flag KER_FLAG_FEATURES_IN_BUFFER */
    KUInt16 Width;            /* source image, pixels */
    KUInt16 Height;
    KUInt8 Quality;           /* 0..254; 255 = not set */
    KUInt16 CbeffProductType;
    KInt32 Position;          /* eye position: 0 unknown, 1 or 2 */
    KEBoundaryBox PupilBox;
    KEBoundaryBox IrisBox;
    KBool DetectionFound;
    IrisDetection Detection;
    KList Features;           /* of KEFeature; capacity 16, doubling, no alignment */
    /* Library-private: non-zero while the features point into a caller's
     * buffer (then the record does not free them). */
    KBool FeaturesBorrowed;
} KERecord;

/* What a reader found in the stored header. */
typedef struct KERecordInfo_ {
    KUInt8 MajorVersion;   /* always 1 */
    KUInt8 MinorVersion;   /* low nibble of byte 3 */
    KUInt32 Size;          /* total size as stored in bytes 4-5 */
    KUInt8 HeaderSize;
} KERecordInfo;

/* The static type record ("KERecord", base KObject). Works at any time,
 * before KCoreStart too; records no error. */
K_API HKType KERecordTypeOf(void);

/* Creates an empty record: the given size, quality 255, CBEFF 0, position 0,
 * no boundaries, no features. Flag bits KER_FLAG_RELOADABLE and
 * KER_FLAG_FEATURES_IN_BUFFER are kept; other bits are ignored.
 * The caller owns the record (KObjectFree). pHRecord null: -11; allocation
 * failure -4. On failure *pHRecord is set to null. */
K_API KResult KERecordCreate(KUInt16 width, KUInt16 height, KUInt32 flags, HKObject *pHRecord);

/* Creates a record with the given flags and reads a stored form into it.
 * With KER_FLAG_FEATURES_IN_BUFFER the features point into pBuffer, which
 * must outlive the record; otherwise they are copied. pInfo may be null.
 * pBuffer or pHRecord null: -11. Reader failures (see KERecordLoad). On
 * failure the record is freed and *pHRecord is not written. */
K_API KResult KERecordCreateFromMemory(const void *pBuffer, size_t length, KUInt32 flags, KERecordInfo *pInfo,
                                       HKObject *pHRecord);

/* Reads a stored form into an existing record created with
 * KER_FLAG_RELOADABLE; flags are ignored; pInfo may be null.
 * Returns 0, or: -11 pBuffer null; -7 record not reloadable; -15 length below
 * 3 or below 16, header size above the length, or a feature running past the
 * length; -13 "Invalid KERecord signature", "Incompatible KERecord major
 * version", "KERecord stored header size is less than minimal possible
 * value", "Invalid eye position stored in KERecord"; -13 (default message)
 * for a feature count of 1 or two features other than 64 x 32 and 16 x 16;
 * -7 / -12 / -4 from the feature list's growth. A count of 0 leaves the record
 * without features; past 2 only the first two are read. After a failure the
 * record may be partly refilled: reload or free it. */
K_API KResult KERecordLoad(HKObject hRecord, const void *pBuffer, size_t length, KUInt32 flags,
                           KERecordInfo *pInfo);

/* Reads the stored form into a temporary record (flags 0) and frees it.
 * 0, or the reader's error. */
K_API KResult KERecordValidateMemory(const void *pBuffer, size_t length);

/* Writes the stored form into pBuffer (bufferSize bytes) and sets *pSize to
 * its size; flags are ignored. With pBuffer null and bufferSize 0 only *pSize
 * is set. pSize null: -11; pBuffer null with a non-zero bufferSize, or
 * bufferSize below the stored size: -10; a stored size above 65,535 bytes:
 * -8 "KERecord size is greater than K_USHORT_MAX" (its size field could not
 * hold it). */
K_API KResult KERecordSaveToMemory(HKObject hRecord, void *pBuffer, size_t bufferSize, KUInt32 flags,
                                   size_t *pSize);

/* The stored size: KERecordSaveToMemory without a buffer. */
K_API KResult KERecordGetSize(HKObject hRecord, KUInt32 flags, size_t *pSize);

/* A new record with the same creation flags, size, quality, CBEFF product
 * type, position, boundaries (where found), detection (where found) and
 * copies of all features (the clone always owns them). The caller owns it.
 * pHClone null: -11; -4 on allocation failure (nothing is left behind). */
K_API KResult KERecordClone(HKObject hRecord, HKObject *pHClone);

/* Field access; a null out pointer gives -11. Any quality and CBEFF product
 * type is accepted; a position above 2 gives -12. */
K_API KResult KERecordGetWidth(HKObject hRecord, KUInt16 *pValue);
K_API KResult KERecordGetHeight(HKObject hRecord, KUInt16 *pValue);
K_API KResult KERecordGetQuality(HKObject hRecord, KUInt8 *pValue);
K_API KResult KERecordSetQuality(HKObject hRecord, KUInt8 value);
K_API KResult KERecordGetCbeffProductType(HKObject hRecord, KUInt16 *pValue);
K_API KResult KERecordSetCbeffProductType(HKObject hRecord, KUInt16 value);
K_API KResult KERecordGetPosition(HKObject hRecord, KInt32 *pValue);
K_API KResult KERecordSetPosition(HKObject hRecord, KUInt32 value);

/* Checks the stored header: pBuffer null -11; length below 3 -15; signature
 * other than "KER" -13; length below 16 -15; major version other than 1 -13
 * (default messages). On success sets *pMajorVersion to 1 and *pMinorVersion
 * to the minor version (either may be null). */
K_API KResult KERecordCheck(const void *pBuffer, size_t length, KUInt8 *pMajorVersion, KUInt8 *pMinorVersion);

/* Read-in-place getters: KERecordCheck, then the header field; no object is
 * built. pValue null: -11 ("pValue is NULL" for the CBEFF product type, the
 * default message for the others). */
K_API KResult KERecordGetWidthMem(const void *pBuffer, size_t length, KUInt16 *pValue);
K_API KResult KERecordGetHeightMem(const void *pBuffer, size_t length, KUInt16 *pValue);
K_API KResult KERecordGetPositionMem(const void *pBuffer, size_t length, KInt32 *pValue);
K_API KResult KERecordGetQualityMem(const void *pBuffer, size_t length, KUInt8 *pValue);
K_API KResult KERecordGetCbeffProductTypeMem(const void *pBuffer, size_t length, KUInt16 *pValue);

K_EXTERN_C_END

#endif

/* The iris extractor: turns an 8-bit grayscale eye image into an iris record
 * (KERecord.h) with an extraction status, and reports the outer iris boundary
 * it found.
 *
 * Steps: reflections are filled in, the contrast is stretched, the pupil and
 * the outer iris boundary are found as circles in an edge map and, with
 * UseSnakes (the default), refined into Fourier contours; the iris ring is
 * unwrapped into a strip of Width x Height samples and coded with two
 * zero-sum step filters into the record's two features. Images of more than
 * 359 rows are segmented on a copy reduced to about 240 rows by whole-number
 * block means; the strip is always sampled from the full-size image.
 *
 * Parameters (Core parameter functions, KParameter.h; part 0; ids below):
 *   10000 "Segment" group:
 *     10001 Deinterlace           bool   true    odd rows replaced by the mean of their neighbours
 *     10002 InnerBoundaryFrom     int32  20      10..256, must not exceed InnerBoundaryTo
 *     10003 InnerBoundaryTo       int32  80      10..256, must not be below InnerBoundaryFrom
 *     10004 OuterBoundaryFrom     int32  70      10..256, must not exceed OuterBoundaryTo
 *     10005 OuterBoundaryTo       int32  145     10..256, must not be below OuterBoundaryFrom
 *     10011 PreciseInnerBoundary  bool   true    second, precise pupil search
 *     10012 PibLeavePercent       single 0.33    half-width of its ring, as a fraction of the radius
 *     10006 UseSnakes             bool   true    Fourier contours instead of circles
 *     10010 UseEyelids            bool   false   (kept; no step reads it)
 *     10007 Circle0               int32  -1      pupil hint: largest distance from (Circle2, Circle1)
 *     10008 Circle1               int32  -1      pupil hint: centre y (-1: free)
 *     10009 Circle2               int32  -1      pupil hint: centre x (-1: free)
 *   10100 "Extract" group:
 *     10101 Width                 int32  256     64..1024, angular samples of the strip
 *     10102 Height                int32  32      64..1024 when set; 32 only by creation and reset
 *   10200 "Extract" group:
 *     10201 Threshold             uint8  0       (kept; no step reads it)
 * Radii are in pixels of the image that is segmented (see above). A range
 * violation gives -12 with the parameter engine's messages; a boundary pair
 * whose order would break gives -12 (default message): move a pair so that
 * From <= To holds at every step.
 *
 * One extractor serves one thread at a time; two extractors may run on two
 * threads. An extraction does not change the extractor's parameters.
 */
#ifndef K_E_EXTRACTOR_H
#define K_E_EXTRACTOR_H

#include "KCore.h"
#include "KERecord.h"

K_EXTERN_C_BEGIN

#ifndef K_EXTRACTION_STATUS_DEFINED
#define K_EXTRACTION_STATUS_DEFINED
/* The outcome of an extraction (shared by every extractor). */
typedef KInt32 KExtractionStatus;
enum KExtractionStatus_ {
    kesNone = 0,
    kesSucceeded = 1,
    kesSegmentationFailed = 2, /* iris: no acceptable pupil or iris boundary; face: no face found */
    kesFacialFeaturesNotFound = 3,
    kesFaceTooCloseToImageBorder = 4,
    kesTooFewMinutiae = 90,
    kesQualityCheckGrayscaleDensityFailed = 100,
    kesQualityCheckExposureFailed = 101,
    kesQualityCheckSharpnessFailed = 102,
    kesLivenessCheckFailed = 200
};
#endif

/* Parameter ids of the iris extractor. */
#define KEEP_SEGMENT 10000
#define KEEP_DEINTERLACE 10001
#define KEEP_INNER_BOUNDARY_FROM 10002
#define KEEP_INNER_BOUNDARY_TO 10003
#define KEEP_OUTER_BOUNDARY_FROM 10004
#define KEEP_OUTER_BOUNDARY_TO 10005
#define KEEP_USE_SNAKES 10006
#define KEEP_CIRCLE0 10007
#define KEEP_CIRCLE1 10008
#define KEEP_CIRCLE2 10009
#define KEEP_USE_EYELIDS 10010
#define KEEP_PRECISE_INNER_BOUNDARY 10011
#define KEEP_PIB_LEAVE_PERCENT 10012
#define KEEP_EXTRACT 10100
#define KEEP_WIDTH 10101
#define KEEP_HEIGHT 10102
#define KEEP_EXTRACT_CODE 10200
#define KEEP_THRESHOLD 10201

/* Number of points of a reported boundary. */
#define KE_BOUNDARY_POINT_COUNT 32

typedef struct KEPoint_ {
    KInt32 X;
    KInt32 Y;
} KEPoint;

/* The outer iris boundary found by an extraction, in pixels of the source
 * image. Point k lies at angle 2 pi k / 32 about the boundary's centre,
 * counter-clockwise from the right as the image is seen (x = cx + r cos,
 * y = cy - r sin). Caller-owned. */
typedef struct KEExtractionDetails_ {
    KBool Found;
    KEPoint Points[KE_BOUNDARY_POINT_COUNT];
} KEExtractionDetails;

/* The two boundaries found by KEExtractorSegment, in pixels of the image that
 * was segmented, 32 points each at the angles of KEExtractionDetails.
 * Caller-owned. */
typedef struct KEyeSegmentation_ {
    KBool PupilFound;
    KEPoint PupilPoints[KE_BOUNDARY_POINT_COUNT];
    KBool IrisFound;
    KEPoint IrisPoints[KE_BOUNDARY_POINT_COUNT];
} KEyeSegmentation;

/* The static type record ("KEExtractor", base KObject). Works at any time,
 * before KCoreStart too; records no error. */
K_API HKType KEExtractorTypeOf(void);

/* Creates an extractor with every parameter at its default. The caller owns
 * it (KObjectFree). Clears the previous error first.
 * pHExtractor null: -10 "pHExtractor is invalid" (parameter "pHExtractor");
 * allocation failure -4 (*pHExtractor set to null). */
K_API KResult KEExtractorCreate(HKObject *pHExtractor);

/* Extracts an iris record from an 8-bit grayscale eye image.
 * Clears the previous error first. Checks, in order:
 *   hExtractor null -11 "hExtractor is NULL", not a KEExtractor -10
 *   "hExtractor type is not the one that is expected"; hImage null -11
 *   "hImage is NULL", not a KGrayscaleImage -10 "hImage type is not the one
 *   that is expected"; a value range other than 0..255 -10 "The specified
 *   hImage has non-default min or max value"; width or height above 65,535
 *   -10 "The specified hImage width or height is greater than K_USHORT_MAX";
 *   pExtractionStatus null -11 "pExtractionStatus is NULL"; pHRecord null
 *   -11 "pHRecord is NULL". The outputs are not written when a check fails.
 * Then *pExtractionStatus = kesSucceeded and pDetails->Found = 0 (pDetails
 * may be null: no boundary report).
 * Result 0 with status kesSucceeded: *pHRecord is a new record the caller
 * owns (KObjectFree) and pDetails holds the outer boundary. Result 0 with
 * status kesSegmentationFailed: no acceptable boundaries were found (also for
 * blank, flat or heavily occluded images); *pHRecord is null, Found 0.
 * Any other failure returns its code (-12 for an eye position above 2, -12
 * for an image too small to reduce, -4 ...): *pHRecord is not written and
 * the status still reads kesSucceeded, so read the outputs only when the
 * result is 0. The source image is never modified. */
K_API KResult KEExtractorExtract(HKObject hExtractor, HKObject hImage, KUInt32 eyePosition,
                                 KEExtractionDetails *pDetails, KExtractionStatus *pExtractionStatus,
                                 HKObject *pHRecord);

/* As KEExtractorExtract; hImageMask is accepted and not used. */
K_API KResult KEExtractorExtractEx(HKObject hExtractor, HKObject hImage, HKObject hImageMask,
                                   KUInt32 eyePosition, KEExtractionDetails *pDetails,
                                   KExtractionStatus *pExtractionStatus, HKObject *pHRecord);

/* Finds the pupil and the outer iris boundary in hImage, writes the record's
 * PupilBox and IrisBox (and, with UseSnakes, its detection) and fills
 * *pSegmentation. Not finding acceptable boundaries is no error: the result
 * is 0 and the found flags are 0. hImageMask is passed on unchecked and not
 * read. Clears the previous error first.
 * Checks: hExtractor and hImage as KEExtractorExtract; hRecord null -11
 * "hRecord is NULL", not a KERecord -10; pSegmentation null -11 "pDetails is
 * NULL". Other failures (-4, -1 from contour fitting on an image under 32
 * pixels) return their code; the record then holds the boxes written so far. */
K_API KResult KEExtractorSegment(HKObject hExtractor, HKObject hImage, HKObject hImageMask, HKObject hRecord,
                                 KEyeSegmentation *pSegmentation);

/* Unwraps the iris ring between the record's boundaries into arStrip, Width x
 * Height bytes (Width and Height of the extractor; row r = radial band r from
 * the pupil outwards, column c = angular sample c), and marks in arNoise (the
 * same size) every sample that carries no usable iris with 255 (its strip
 * byte is 0) and the others with 0. With UseSnakes the record's detection is
 * used and column c looks along c * 360 / Width degrees counter-clockwise
 * from the right; without, the PupilBox and IrisBox circles are used and
 * column c looks along 180 - (c + 1/2) * 360 / Width degrees. Non-zero pixels
 * of hImageMask (may be null) are ignored. Clears the previous error first.
 * Checks: hExtractor as above; hImage as above; hImageMask, when given: not a
 * KGrayscaleImage -10 "hImageMask type is not the one that is expected",
 * value range -10 "The specified hImageMask has non-default min or max
 * value", size -10 "The specified hImageMask width or height is greater than
 * K_USHORT_MAX", a size other than the image's -10 "The specified hImageMask
 * size differs from hImage size"; hRecord null -11 (default message), not a
 * KERecord -10; arStrip or arNoise null -11; a record without the boundaries
 * the method needs -7; a pupil centre outside the iris circle -10. */
K_API KResult KEExtractorUnwrapIris(HKObject hExtractor, HKObject hImage, HKObject hImageMask, HKObject hRecord,
                                    KByte *arStrip, KByte *arNoise);

K_EXTERN_C_END

#endif

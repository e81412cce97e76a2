/* The face extractor: finds faces and their eyes in an 8-bit grayscale image
 * and turns a face into a face template (KLRecord.h).
 *
 * A KLExtractor owns a face detector (one boosted cascade classifier per
 * in-plane angle, 30 degrees apart), a second frontal-face classifier that
 * refines a face's in-plane angle, and the filter grids of feature
 * extraction. Create it with KLExtractorCreate and release it with
 * KObjectFree.
 *
 * Images: every operation that takes hImage requires a KGrayscaleImage whose
 * minimum and maximum values are 0 and 255 and whose sides are at most
 * 65,535 pixels, checked in this order: -11 "hImage is NULL"; -10 "hImage
 * type is not the one that is expected"; -10 "The specified hImage has
 * non-default min or max value"; -10 "The specified hImage width or height is
 * greater than K_USHORT_MAX". The image is only read.
 *
 * Results: 0 also when nothing was found; the outcome is in the out
 * arguments (a found flag, a count, EyesAvailable) and the thread's error
 * record stays clear then. Every operation clears the thread's last error
 * first.
 *
 * Angles: the in-plane angle (Roll) of a face is in degrees; a positive angle
 * turns from the x axis towards the y axis (clockwise on screen, rows running
 * down), so cropping with a face's angle makes it upright.
 *
 * Parameters (Core parameter functions, KParameter.h; part 0), in
 * enumeration order. "-" means no range. While a stream extraction runs,
 * every set and every copy of parameters into the extractor fails with -7; a
 * reset (KObjectResetParameters) is always allowed and ends the stream.
 *   10100 "Face" group (the detector):
 *     10101 MinIod                   int32  40       10..16384; raises MaxIod when above it
 *     10102 MaxIod                   int32  4000     10..16384; lowers MinIod when below it
 *     10103 ConfidenceThreshold      double 50       0..100 (-12 "pValue is out of range" outside);
 *                                                    a face is reported when its confidence exceeds
 *                                                    0 (threshold below 2.2e-16) or threshold / 2 + 25
 *     10104 FavorLargestFace         bool   true     DetectFace may stop after large faces;
 *                                                    DetectFaces lists the widest face first
 *     10105 MaxRollAngleDeviation    int16  15       0..180; angles searched: 0..15 only upright,
 *                                                    16..45 +-30, 46..75 +-60, ... 166..180 all twelve
 *     10106 Deinterlace              bool   false    the detector de-interlaces its working copy
 *     10108 StretchContrast          bool   false    the detector stretches the contrast of its copy
 *     10107 ImageRatioStep           single 2^(1/3)  1.0000001..1.9999999, factor between detection scales;
 *                                                    a step (or MinIod / MaxIod) that would need more than
 *                                                    128 scales from MinIod to MaxIod is refused with -12
 *                                                    "ImageRatioStep is too close to 1 for the range of
 *                                                    MinIod to MaxIod (too many scales)", nothing changed
 *   10200 "Eyes" group (eye search and angle refinement):
 *     10213 UseRadialSymmetry        bool   true     search each eye; off: eyes from the face box
 *     10206 ObserveX                 int32  63       >= 0, width of the image an eye is searched in
 *     10207 ObserveY                 int32  42       >= 0, its height
 *     10208 MinRadius                int32  10       >= 0, smallest vote radius
 *     10209 MaxRadius                int32  12       >= 0, largest vote radius
 *     10210 RsvThreshold             int32  200000   >= 0, each eye's best vote must exceed it
 *     10211 RsaThreshold             single 0.15708  -, largest angle (radians) between found and guessed eye lines
 *     10212 RscThreshold             single 0.13     -, largest sideways shift of the eyes' midpoint / eye distance
 *     10214 UseFrontalFaceClassifier bool   false    the angle refinement also asks the frontal classifier;
 *                                                    false at creation, a reset keeps its value
 *   10300 "Extract" group (feature extraction):
 *     10319 UseDetectedEyes          bool   false
 *     10360 TemplateSize             int32  128      0 Small, 64 Medium, 128 Large, 256 VeryLarge;
 *                                                    setting it also sets the three view types below:
 *                                                    0: 0,-1,-1  64: 2,-1,-1  128: 2,-1,0  256: 2,2,-1
 *     10370 CheckTooCloseToImageBorder bool false
 *     10312 YawAngle                 double 15       0..90
 *     10313 PitchAngle               double 15       0..90
 *     10314 RollAngle                double 0        0..360 (kept; no operation reads it)
 *     10315 RadiusCoef               double 1.5      0..10 (kept; no operation reads it)
 *     10316 CenterTranslType         int32  2        -1..3
 *     10317 CornerTranslType         int32  -1       -1..3
 *     10318 SideTranslType           int32  0        -1..3
 *     10303 UseGeometricNormalization bool  true     (kept; no operation reads it)
 *     10307 CorrectionAngle          int32  0        (kept)
 *     10309 Numerator                int32  1        (kept)
 *     10310 Denominator              int32  1        (kept)
 *     10311 UpDenominator            int32  0        (kept)
 *     10304 CheckFaceQuality         bool   true
 *     10350 FaceQualityThreshold     uint8  128
 *     10305 UsePhotometricNormalization bool true
 *     10320 UsePhnSqiWithGlobalHistEq bool  true
 *     10323 UsePhnDog                bool   false    (kept)
 *     10321 UsePhnLocalHistEq        bool   true
 *     10322 UsePhnLocalNormalization bool   true
 *     10331 UsePhnSumOfLheAndLN      bool   false
 *     10330 SumPhotometricNormalizations bool true
 *     10340 PhnSqiBlurRadius         int32  4        2..128
 *     10342 PhnLocalNormalizationRadius int32 4      2..128
 *     10341 PhnLocalHistEqRadius     int32  4        2..128
 *     10306 UseClusterNormalization  bool   true
 *     10302 Compress                 bool   false
 *     10601 CompressedTemplateSize   int32  0        standard values as TemplateSize; 256 gives -12
 *     10701 DeinterlaceVertically    bool   false
 *   10400 "Stream" group:
 *     10401 BestRecordCount          int32  5        1..16
 *     10402 UseLivenessCheck         bool   false
 *     10403 LivenessThreshold        double 50       0..100
 *     10408 MaxRecordsPerTemplate    int32  4        1..255
 *   10500 "Generalization" group:
 *     10501 Unused                   int32  0        (nothing reads or resets it)
 * Range violations give -12 and values outside a standard-value list -10,
 * with the parameter engine's messages.
 *
 * One extractor serves one thread at a time (it keeps its classifiers bound
 * to the last image size); separate extractors share nothing but constant
 * model tables.
 */
#ifndef K_L_EXTRACTOR_H
#define K_L_EXTRACTOR_H

#include "KCore.h"

K_EXTERN_C_BEGIN

/* Parameter ids of the face extractor. */
#define KLEP_FACE 10100
#define KLEP_MIN_IOD 10101
#define KLEP_MAX_IOD 10102
#define KLEP_CONFIDENCE_THRESHOLD 10103
#define KLEP_FAVOR_LARGEST_FACE 10104
#define KLEP_MAX_ROLL_ANGLE_DEVIATION 10105
#define KLEP_DEINTERLACE 10106
#define KLEP_IMAGE_RATIO_STEP 10107
#define KLEP_STRETCH_CONTRAST 10108
#define KLEP_EYES 10200
#define KLEP_OBSERVE_X 10206
#define KLEP_OBSERVE_Y 10207
#define KLEP_MIN_RADIUS 10208
#define KLEP_MAX_RADIUS 10209
#define KLEP_RSV_THRESHOLD 10210
#define KLEP_RSA_THRESHOLD 10211
#define KLEP_RSC_THRESHOLD 10212
#define KLEP_USE_RADIAL_SYMMETRY 10213
#define KLEP_USE_FRONTAL_FACE_CLASSIFIER 10214
#define KLEP_EXTRACT 10300
#define KLEP_COMPRESS 10302
#define KLEP_USE_GEOMETRIC_NORMALIZATION 10303
#define KLEP_CHECK_FACE_QUALITY 10304
#define KLEP_USE_PHOTOMETRIC_NORMALIZATION 10305
#define KLEP_USE_CLUSTER_NORMALIZATION 10306
#define KLEP_CORRECTION_ANGLE 10307
#define KLEP_NUMERATOR 10309
#define KLEP_DENOMINATOR 10310
#define KLEP_UP_DENOMINATOR 10311
#define KLEP_YAW_ANGLE 10312
#define KLEP_PITCH_ANGLE 10313
#define KLEP_ROLL_ANGLE 10314
#define KLEP_RADIUS_COEF 10315
#define KLEP_CENTER_TRANSL_TYPE 10316
#define KLEP_CORNER_TRANSL_TYPE 10317
#define KLEP_SIDE_TRANSL_TYPE 10318
#define KLEP_USE_DETECTED_EYES 10319
#define KLEP_USE_PHN_SQI_WITH_GLOBAL_HIST_EQ 10320
#define KLEP_USE_PHN_LOCAL_HIST_EQ 10321
#define KLEP_USE_PHN_LOCAL_NORMALIZATION 10322
#define KLEP_USE_PHN_DOG 10323
#define KLEP_SUM_PHOTOMETRIC_NORMALIZATIONS 10330
#define KLEP_USE_PHN_SUM_OF_LHE_AND_LN 10331
#define KLEP_PHN_SQI_BLUR_RADIUS 10340
#define KLEP_PHN_LOCAL_HIST_EQ_RADIUS 10341
#define KLEP_PHN_LOCAL_NORMALIZATION_RADIUS 10342
#define KLEP_FACE_QUALITY_THRESHOLD 10350
#define KLEP_TEMPLATE_SIZE 10360
#define KLEP_CHECK_TOO_CLOSE_TO_IMAGE_BORDER 10370
#define KLEP_COMPRESSED_TEMPLATE_SIZE 10601
#define KLEP_DEINTERLACE_VERTICALLY 10701
#define KLEP_STREAM 10400
#define KLEP_BEST_RECORD_COUNT 10401
#define KLEP_USE_LIVENESS_CHECK 10402
#define KLEP_LIVENESS_THRESHOLD 10403
#define KLEP_MAX_RECORDS_PER_TEMPLATE 10408
#define KLEP_GENERALIZATION 10500
#define KLEP_UNUSED 10501

/* Template sizes (TemplateSize, CompressedTemplateSize). */
#define KLETS_SMALL 0
#define KLETS_MEDIUM 64
#define KLETS_LARGE 128
#define KLETS_VERY_LARGE 256

/* A face: its box in image pixels (it may start at negative coordinates near
 * the border), its angles in degrees (detection reports Yaw and Pitch 0) and
 * its confidence, above 0 and at most 100. */
typedef struct KLFace_ {
    KInt32 X;
    KInt32 Y;
    KInt32 Width;
    KInt32 Height;
    KInt16 Yaw;
    KInt16 Pitch;
    KInt16 Roll;
    KDouble Confidence;
} KLFace;

/* A point in image pixels. */
typedef struct KLPoint_ {
    KInt32 X;
    KInt32 Y;
} KLPoint;

/* A face and its eyes. FirstEye is the eye nearer the face box's left edge in
 * the face's upright frame. An eye's confidence is 25 when it was placed from
 * the face box, 50 when the eye search found it. Callers may fill the record
 * themselves for the extraction from details. */
typedef struct KLDetectionDetails_ {
    KInt32 FaceAvailable;
    KLFace Face;
    KInt32 EyesAvailable;
    KLPoint FirstEye;
    KDouble FirstEyeConfidence;
    KLPoint SecondEye;
    KDouble SecondEyeConfidence;
} KLDetectionDetails;

/* The static type record ("KLExtractor", base KObject). Works at any time. */
K_API HKType KLExtractorTypeOf(void);

/* Creates an extractor with every parameter at its default; the caller
 * releases it with KObjectFree. Clears the previous error. pHExtractor null:
 * -11 "pHExtractor is NULL"; out of memory: -4, *pHExtractor null. */
K_API KResult KLExtractorCreate(HKObject *pHExtractor);

/* Finds the most confident face of hImage whose confidence exceeds the
 * threshold (ConfidenceThreshold). *pDetected = 1 and *pFace = the face when
 * one is found (of equally confident faces the first the detector lists);
 * otherwise *pDetected = 0 and *pFace is left as it was. With
 * FavorLargestFace the detector may stop once it has found large faces.
 * Checks: hExtractor (-11 "hExtractor is NULL", -10 "hExtractor type is not
 * the one that is expected"), hImage (see above), -11 "pDetected is NULL",
 * -11 "pFace is NULL". Detector failures are passed on; the outputs are then
 * not written. */
K_API KResult KLExtractorDetectFace(HKObject hExtractor, HKObject hImage, KInt32 *pDetected, KLFace *pFace);

/* Finds every face of hImage above the threshold, at every scale. *pArFaces
 * receives an array (free it with KFree) of *pFaceCount faces, the widest
 * first under FavorLargestFace, otherwise the most confident first; with no
 * face *pFaceCount = 0 and *pArFaces = null. Checks as KLExtractorDetectFace,
 * then -11 "pFaceCount is NULL", -11 "pArFaces is NULL". On failure the
 * outputs are not written. */
K_API KResult KLExtractorDetectFaces(HKObject hExtractor, HKObject hImage, KInt32 *pFaceCount, KLFace **pArFaces);

/* Refines the in-plane angle of a face found in hImage and locates its eyes.
 * *pFace is only read. *pDetectionDetails receives FaceAvailable 1, the face
 * with Yaw and Pitch 0 and the refined Roll, and both eyes with
 * EyesAvailable 1: the eyes of an average face placed in the box (confidence
 * 25), replaced by the eyes the search finds (confidence 50) when
 * UseRadialSymmetry is on and both found eyes are strong and agree with the
 * face's geometry. Checks: hExtractor, hImage as above, -11 "pFace is NULL",
 * -11 "pDetectionDetails is NULL"; a face box that the crops cannot work on
 * gives -10 "pFace is invalid": a side not positive or above 262,140, one
 * side more than four times the other (the detector's boxes are square), or
 * a box centre outside the image. The eye search is limited to observation
 * images of at most 1024 x 1024 pixels (-12 "ObserveX or ObserveY is too
 * large for the eye search"), and the radii it tries to those that can land
 * inside that image. With
 * ObserveX or ObserveY 0 and UseRadialSymmetry on, the search image cannot
 * be made: -12. Other failures are passed on; *pDetectionDetails then holds
 * the face with EyesAvailable 0. */
K_API KResult KLExtractorDetectFacialFeatures(HKObject hExtractor, HKObject hImage, const KLFace *pFace,
                                              KLDetectionDetails *pDetectionDetails);

/* Extraction statuses (KExtractionStatus) of the face extractor. */
#define KLES_NONE 0
#define KLES_SUCCEEDED 1
#define KLES_NO_FACE 2
#define KLES_NO_FACIAL_FEATURES 3
#define KLES_TOO_CLOSE_TO_BORDER 4
#define KLES_GRAY_LEVEL_QUALITY 100
#define KLES_UNIFORMITY_QUALITY 101
#define KLES_SHARPNESS_QUALITY 102
#define KLES_LIVENESS_FAILED 200
#define KLES_NO_TEMPLATE 300

/* Turns the best face of hImage into a face template: KLExtractorDetectFace,
 * then KLExtractorDetectFacialFeatures, then KLExtractorExtractUsingDetails.
 * Checks first (after clearing the previous error): -11 "pDetectionDetails
 * is NULL", -11 "pStatus is NULL", -11 "pHTemplate is NULL"; hExtractor and
 * hImage are then checked by the detection with its messages. *pStatus,
 * FaceAvailable and EyesAvailable start at 0. Result 0 with *pStatus:
 *   2 no face (*pHTemplate null), 3 no eyes (null), or the status of
 *   KLExtractorExtractUsingDetails (1 with a template, 4 or 100..102
 *   without).
 * *pDetectionDetails is left filled with what detection found. Failures of
 * the steps are passed on; no template is handed out then and *pHTemplate
 * is not written. */
K_API KResult KLExtractorExtract(HKObject hExtractor, HKObject hImage, KLDetectionDetails *pDetectionDetails,
                                 KInt32 *pStatus, HKObject *pHTemplate);

/* Makes a face template with one face record from hImage and the face and
 * eyes the caller has in *pDetectionDetails (only read). With
 * UseDetectedEyes off and FaceAvailable set the eyes are placed from the
 * face box; otherwise FirstEye and SecondEye are used. Clears the previous
 * error, checks pStatus (-11 "pStatus is NULL") and sets *pStatus to 0
 * before any other check; then hExtractor, hImage (see above), -11
 * "pDetectionDetails is NULL", -11 "pHTemplate is NULL", and -10 "Face of
 * facial features locations are not present in the detection details" when
 * FaceAvailable and EyesAvailable are both 0 (the message is the one callers
 * have always matched and is kept word for word). Result 0 with *pStatus:
 *   1   *pHTemplate receives a new KLTemplate (the caller releases it with
 *       KObjectFree) holding one record: its sub-records, its quality (255
 *       with CheckFaceQuality off or without a frontal view) and CBEFF
 *       product type 770; with Compress set it is the template compressed
 *       to CompressedTemplateSize (KLExtractorCompress);
 *   4   face too close to the border (CheckTooCloseToImageBorder);
 *   100, 101, 102  the frontal view's grey levels, uniformity or sharpness
 *       is below FaceQualityThreshold (CheckFaceQuality);
 * with a status other than 1 *pHTemplate is null. Failures (extraction,
 * compression: -10 "KLRecord is already compressed" when Compress asks for
 * more sub-records than TemplateSize makes, -4) are passed on; *pHTemplate
 * is then not written. */
K_API KResult KLExtractorExtractUsingDetails(HKObject hExtractor, HKObject hImage,
                                             const KLDetectionDetails *pDetectionDetails, KInt32 *pStatus,
                                             HKObject *pHTemplate);

/* Most templates and records one generalisation takes: more templates give
 * -12 "templateCount is out of range", more records in all -12 "recordCount
 * is out of range". */
#define KLE_MAX_GENERALIZE_TEMPLATES 1024
#define KLE_MAX_GENERALIZE_RECORDS 1024

/* Generalises several face templates of one person into one new template
 * of at most MaxRecordsPerTemplate records. The records of arHTemplates are
 * taken in template, then record order. When there are no more of them than
 * MaxRecordsPerTemplate, the result holds copies of all; with
 * MaxRecordsPerTemplate 1 it holds one record voted bit by bit from all
 * (a tie of an even count sets its bit the first time, clears it the
 * second, and so on); otherwise the records are clustered by Ward's
 * criterion on their bit distances into exactly MaxRecordsPerTemplate
 * groups, each voted into one record. A voted record has the first
 * member's sub-record size, the rounded mean quality and product type 770.
 * Clears the previous error; checks in order: hExtractor (-11 / -10), -11
 * "arHTemplates is NULL", -11 "pStatus is NULL", -11 "pBaseTemplateIndex is
 * NULL", -11 "pHTemplate is NULL", -12 "templateCount is out of range"
 * (0 or less, or above KLE_MAX_GENERALIZE_TEMPLATES); per template: -11
 * "arHTemplates[i] is NULL", the record count's failure (-10 for a handle
 * that is not a KLTemplate), -10 "arHTemplates[i] is invalid" for a
 * template without records, -12 "recordCount is out of range" above
 * KLE_MAX_GENERALIZE_RECORDS records; -10 "Inconsistent CbeffProductType
 * field in the records" when a non-zero product type differs from the first
 * non-zero one; -10 "ppRecords[i] is invalid" for records of differing
 * sub-record count or size. On success *pStatus = 1, *pBaseTemplateIndex = 0
 * and *pHTemplate a new template owned by the caller; on failure none is
 * written. The given templates are only read. */
K_API KResult KLExtractorGeneralize(HKObject hExtractor, KInt32 templateCount, const HKObject *arHTemplates,
                                    KInt32 *pStatus, KInt32 *pBaseTemplateIndex, HKObject *pHTemplate);

/* KLExtractorGeneralize without status and base template index. */
K_API KResult KLExtractorGeneralizeSimple(HKObject hExtractor, KInt32 templateCount, const HKObject *arHTemplates,
                                          HKObject *pHTemplate);

/* A smaller copy of hSrcTemplate: every record keeps only its first
 * sub-records, 1, 5 or 9 for CompressedTemplateSize 0, 64 or 128 (whichever
 * views they came from); quality, flag byte, sub-record size and product
 * type are kept. The source is not changed. Clears the previous error;
 * hExtractor (-11 / -10), -11 "hSrcTemplate is NULL", -10 "hSrcTemplate type
 * is not the one that is expected", -11 "pHDstTemplate is NULL"; a record
 * with fewer sub-records than kept: -10 "KLRecord is already compressed".
 * A template without records gives a new empty template. *pHDstTemplate
 * receives a new template owned by the caller, and is not written on
 * failure. */
K_API KResult KLExtractorCompress(HKObject hExtractor, HKObject hSrcTemplate, HKObject *pHDstTemplate);

/* Most frames one stream may announce (KLExtractorExtractStart): a stream in
 * liveness mode keeps a copy of every accepted frame until it ends. */
#define KLE_MAX_STREAM_FRAMES 1024

/* Starts (or starts over) the extraction of one template from a stream of
 * durationInFrames frames: the frames and templates kept from an earlier
 * stream are released. While the stream runs, every parameter set or copy
 * into the extractor fails with -7. Clears the previous error; hExtractor
 * (-11 / -10); -12 "durationInFrames is out of range" for 0 or less or above
 * KLE_MAX_STREAM_FRAMES. */
K_API KResult KLExtractorExtractStart(HKObject hExtractor, KInt32 durationInFrames);

/* Takes one frame of the running stream. *pDetectionDetails receives the
 * frame's face and eyes. For a frame that is not the last the result is 0
 * with *pStatus 0, *pHTemplate null and *pBaseFrameIndex -1. On the last
 * frame the stream ends and *pStatus gives its outcome:
 *   1   *pHTemplate receives a new template owned by the caller and
 *       *pBaseFrameIndex = durationInFrames - 1. Without UseLivenessCheck it
 *       generalises the templates of every frame (KLExtractorGeneralize);
 *       with it, the frames are extracted small (TemplateSize 0), the
 *       stream's liveness score is taken from how much the frames' templates
 *       disagree and how much the background moves, and the BestRecordCount
 *       most typical frames are extracted again at TemplateSize without the
 *       quality check and voted into one record;
 *   2, 4, 100..102  the largest frame status seen, when nothing better came;
 *   200  the liveness score is below LivenessThreshold;
 *   300  no frame gave a template (in liveness mode only when frames were
 *        accepted but none could be extracted again).
 * Note (kept as callers know it): the liveness score rises with the
 * disagreement of the frames, so a still photograph fails; with fewer than
 * 10 accepted frames it is 250 x (1 - mean agreement) - 125, at least 0.
 * Compress with CompressedTemplateSize 64 or 128 makes every liveness frame
 * fail with -10 "KLRecord is already compressed".
 * Clears the previous error; checks in order: hExtractor (-11 / -10; the
 * stream is then untouched), -11 "pDetectionDetails is NULL", -11
 * "pBaseFrameIndex is NULL", -11 "pHTemplate is NULL", -11 "pStatus is
 * NULL", -7 "Extraction from stream is not initialized" (no stream runs).
 * Every failure after the handle check ends the stream; frames and
 * templates kept so far stay until the next start, reset or release. */
K_API KResult KLExtractorExtractNext(HKObject hExtractor, HKObject hImage, KLDetectionDetails *pDetectionDetails,
                                     KInt32 *pBaseFrameIndex, HKObject *pHTemplate, KInt32 *pStatus);

/* KLExtractorExtractNext without the base frame index. */
K_API KResult KLExtractorExtractNextSimple(HKObject hExtractor, HKObject hImage, KLDetectionDetails *pDetectionDetails,
                                           HKObject *pHTemplate, KInt32 *pStatus);

K_EXTERN_C_END

#endif

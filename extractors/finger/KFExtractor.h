/* The finger and palm extractor object: every setting of fingerprint and
 * palmprint feature extraction.
 *
 * An extractor is created either as a finger extractor or as a palm
 * extractor (KFExtractorCreateEx); the choice is fixed for its life and
 * selects the defaults of many parameters and the ranges of the count limits.
 * The object holds settings only: an extraction reads it and changes nothing.
 *
 * Parameters (Core parameter functions, KParameter.h; part 0). Root rows, in
 * enumeration order; F / P are the finger and palm defaults:
 *   1     EnableBlockedParams        bool   false / false   when false, a palm extractor stores false / 0
 *                                                            for ExtractSingularPoints, TemplateSize,
 *                                                            UseQuality and UseSubRecordQualities
 *   200   Crop                       bool   true
 *   201   CropMaxVariance            uint8  50              (reset to 50 by every Mode change)
 *   211   MaxCroppedWidth            int32  2147483647      >= 0
 *   212   MaxCroppedHeight           int32  2147483647      >= 0
 *   221   ProcHorzResolution         int32  500             >= 0
 *   222   ProcVertResolution         int32  500             >= 0
 *   230   HelpStretch                bool   true
 *   1000  Mode                       uint32 0               one of the 26 scanners (standard values)
 *   130   ExtractSingularPoints      bool   true / false    blocked on a palm extractor
 *   111   ExtractQualities           bool   false
 *   112   ExtractCurvatures          bool   true
 *   113   ExtractGs                  bool   true
 *   120   ExtractedRidgeCounts       int32  6               standard values 0, 1, 2, 5, 6
 *   119   MinMinutiaCount            int32  10 / 100        0..255 / 0..65535
 *   110   MaxMinutiaCount            int32  255 / 65535     0..255 / 0..65535
 *   131   MaxCoreCount               int32  15 / 255        0..15 / 0..255
 *   132   MaxDeltaCount              int32  15 / 255        0..15 / 0..255
 *   133   MaxDoubleCoreCount         int32  15 / 255        0..15 / 0..255
 *   100   TemplateSize               int32  256 / 0         standard values 0, 64, 128, 256; blocked
 *   140   ExtractMinutiaType         int32  0               standard values 0, 1, 2
 *   900   UseQuality                 bool   true / false    blocked
 *   990   UseSubRecordQualities      bool   true / false    blocked
 *   901   SelfMatchMaximalRotation   uint8  11
 *   910   QualityThreshold           uint8  100 / 0
 *   955   SelfMatchKfmUseNeighborRidgeCounts bool true
 *   962   SelfMatchKfmUseCurvatures  bool   true
 *   964   SelfMatchKfmUseGs          bool   true
 *   190   ReturnedImage              int32  1               standard values 0, 1, 2
 *   300   GeneralizationThreshold    int32  60              >= 0
 *   301   GeneralizationMaximalRotation uint8 128           <= 128
 *   319   GeneralizationMinMinutiaCount int32 10 / 100      0..255 / 0..65535
 *   10000 Params                     group  engine values of the main pass (65 rows, ids 10210..19200)
 *   20000 LightParams                group  engine values of the light pass (57 rows, ids 20210..29200)
 * Engine rows, in enumeration order: Params id, LightParams id ("-": not in
 * that group), name, type, default of the General mode (main / light). Every
 * int32 engine row has a minimum of 0; UareU4KEdgesPercent is 0..100,
 * FilteringNecessaryIterations and FilteringAdditionalIterations 0..7,
 * BadMinutiaeCount at least 1.
 *   10210 20210  UareU4KTweaks                    bool   false / false
 *   10211 20211  UareU4KEdgesMinWhite             uint8  230 / 230
 *   10212 20212  UareU4KEdgesWindow               int32  5 / 5
 *   10213 20213  UareU4KEdgesPercent              int32  30 / 30
 *   10214 20214  UareU4KEdgesSmoothWindow         int32  2 / 2
 *   10301 -      WienerFirst                      bool   false / -
 *   10401 20401  NormalizationSmoothingWindow     int32  4 / 2
 *   10402 20402  NormalizationWindow              int32  128 / 64
 *   10500 20500  UseOldOrients                    bool   false / false
 *   10501 20501  OrientsWindow                    int32  12 / 6
 *   10502 20502  OrientsMinModule                 uint8  70 / 70
 *   10511 20511  BadAreaWindow                    int32  16 / 8
 *   10512 20512  BadAreaMinCoherence              uint8  60 / 70
 *   10513 20513  BadAreaSPDistance                int32  16 / 8
 *   10541 20541  SPCurvatureWindow                int32  2 / 2
 *   10542 20542  SPDirectionRadius                int32  40 / 20
 *   10600 20600  UseGImage                        bool   true / true
 *   10601 20601  GImageWindow                     int32  16 / 16
 *   10602 20602  GImageSmoothingWindow            int32  16 / 16
 *   10701 20701  BinarizationWindow1              int32  3 / 1
 *   10702 20702  BinarizationWindow2              int32  5 / 2
 *   10703 20703  BinarizationWindow3              int32  7 / 3
 *   10711 20711  BinarizationThreshold1           uint8  130 / 160
 *   10712 20712  BinarizationThreshold2           uint8  115 / 140
 *   10801 20801  OrientFilteringWindow            int32  12 / 6
 *   10802 20802  OrientFilteringIterations        int32  2 / 3
 *   10901 -      FilteringOrientsWindow           int32  12 / -
 *   10902 -      FilteringMaxCoherence            uint8  255 / -
 *   10903 -      FilteringMinCoherence            uint8  245 / -
 *   10911 -      FilteringNecessaryIterations     int32  0 / -
 *   10912 -      FilteringAdditionalIterations    int32  4 / -
 *   11001 21001  SkeletonizationMaxIterations     int32  6 / 6
 *   11101 21101  LinesEliminationTraceLength      int32  10 / 5
 *   11102 21102  LinesEliminationMinLength        int32  4 / 3
 *   11103 21103  LinesEliminationWindow           int32  15 / 8
 *   11104 21104  LinesEliminationDirDiff          uint8  117 / 117
 *   11201 21201  EyesEliminationTraceLength       int32  30 / 15
 *   11202 21202  EyesEliminationDir1              uint8  117 / 117
 *   11203 21203  EyesEliminationDir2              uint8  100 / 100
 *   11204 21204  EyesEliminationDir3              uint8  75 / 75
 *   11205 21205  EyesEliminationDir4              uint8  53 / 53
 *   11206 21206  EyesEliminationDir5              uint8  32 / 32
 *   11207 21207  EyesEliminationLength1           int32  10 / 5
 *   11208 21208  EyesEliminationLength2           int32  15 / 8
 *   11209 21209  EyesEliminationLength3           int32  5 / 3
 *   11210 21210  EyesEliminationLengthT           int32  3 / 2
 *   11211 21211  EyesEliminationDirDiff           uint8  43 / 43
 *   11301 21301  LineTraceLength                  int32  20 / 10
 *   11302 21302  EndMinLength                     int32  20 / 9
 *   11303 21303  BranchMinLength                  int32  10 / 5
 *   11304 21304  TraceCorrectLength               bool   false / false
 *   11305 21305  UseOldDirCompute                 bool   false / false
 *   11306 21306  UseBranchHeuristics              bool   true / true
 *   11311 21311  MinutiaQualityWindow             int32  16 / 8
 *   11321 21321  MinutiaCurvatureWindow           int32  10 / 5
 *   11401 21401  BadMinutiaeDistance              int32  15 / 8
 *   11402 21402  BadMinutiaeCount                 int32  5 / 5
 *   11403 -      BadMinutiaeEndsDistance          int32  3 / -
 *   11404 -      BadMinutiaeBifurcationsDistance  int32  6 / -
 *   11405 -      BadMinutiaeDirDiff               uint8  21 / -
 *   -     21403  BadMinutiaeTwoDistance           int32  - / 3
 *   11406 21406  BadMinutiaeEdgeDistance          int32  10 / 5
 *   18000 28000  RidgeCountsPWA                   bool   true / true
 *   18001 28001  RidgeCountsWindow                int32  4 / 2
 *   18002 28002  RidgeCountsEdge                  int32  10 / 5
 *   19200 29200  DoNotInvertInvertedMinutiaTypes  bool   false / false
 * Scanner values (Mode; every other mode keeps the General values):
 *   Params UareU4KTweaks true for 100; OrientsMinModule 50 for 200 and 300,
 *   60 for 600 and 1000, 40 for 800, 810 and 1100; BadAreaMinCoherence 70 for
 *   201, 500 and 600, 80 for 300, 30 for 400, 40 for 800 and 810, 50 for
 *   1100; BinarizationThreshold1 102 for 300, 145 for 400, 147 for 700;
 *   BinarizationThreshold2 92 for 300, 126 for 700. LightParams UareU4KTweaks
 *   true for 100; OrientsWindow 8 for 100; OrientsMinModule 80 for 100, 60
 *   for 201 and 1100, 40 for 810, 50 for 1000; BadAreaMinCoherence 40 for
 *   810, 60 for 1000, 80 for 1100; OrientFilteringWindow 8 for 100.
 *
 * Setting Mode stores it, sets CropMaxVariance to 50 and every engine value
 * to the scanner's default, except the rows that only a reset sets
 * (UseOldOrients, TraceCorrectLength, UseOldDirCompute, UseBranchHeuristics,
 * RidgeCountsPWA, DoNotInvertInvertedMinutiaTypes), which keep their value.
 * A count limit outside its range gives -12 "Value pValue points to is out of
 * range"; another range violation gives the parameter engine's -12, a value
 * outside a row's standard values -10; the old value stays in every case.
 * Parameter copy (KObjectCopyParameters) between a finger and a palm
 * extractor fails with -10 and changes nothing.
 *
 * The object takes no lock: parameter changes while another thread extracts
 * with the same extractor are the caller's to avoid.
 */
#ifndef K_F_EXTRACTOR_H
#define K_F_EXTRACTOR_H

#include "KCore.h"
#include "KFRecord.h"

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

/* Root parameter ids. */
#define KFEP_ENABLE_BLOCKED_PARAMS 1
#define KFEP_TEMPLATE_SIZE 100
#define KFEP_MAX_MINUTIA_COUNT 110
#define KFEP_EXTRACT_QUALITIES 111
#define KFEP_EXTRACT_CURVATURES 112
#define KFEP_EXTRACT_GS 113
#define KFEP_MIN_MINUTIA_COUNT 119
#define KFEP_EXTRACTED_RIDGE_COUNTS 120
#define KFEP_EXTRACT_SINGULAR_POINTS 130
#define KFEP_MAX_CORE_COUNT 131
#define KFEP_MAX_DELTA_COUNT 132
#define KFEP_MAX_DOUBLE_CORE_COUNT 133
#define KFEP_EXTRACT_MINUTIA_TYPE 140
#define KFEP_RETURNED_IMAGE 190
#define KFEP_CROP 200
#define KFEP_CROP_MAX_VARIANCE 201
#define KFEP_MAX_CROPPED_WIDTH 211
#define KFEP_MAX_CROPPED_HEIGHT 212
#define KFEP_PROC_HORZ_RESOLUTION 221
#define KFEP_PROC_VERT_RESOLUTION 222
#define KFEP_HELP_STRETCH 230
#define KFEP_GENERALIZATION_THRESHOLD 300
#define KFEP_GENERALIZATION_MAXIMAL_ROTATION 301
#define KFEP_GENERALIZATION_MIN_MINUTIA_COUNT 319
#define KFEP_USE_QUALITY 900
#define KFEP_SELF_MATCH_MAXIMAL_ROTATION 901
#define KFEP_QUALITY_THRESHOLD 910
#define KFEP_SELF_MATCH_KFM_USE_NEIGHBOR_RIDGE_COUNTS 955
#define KFEP_SELF_MATCH_KFM_USE_CURVATURES 962
#define KFEP_SELF_MATCH_KFM_USE_GS 964
#define KFEP_USE_SUB_RECORD_QUALITIES 990
#define KFEP_MODE 1000
#define KFEP_PARAMS 10000
#define KFEP_LIGHT_PARAMS 20000

/* The offset from a Params id to the LightParams id of the same engine value
 * (10213 UareU4KEdgesPercent -> 20213). */
#define KFEP_LIGHT_OFFSET 10000

/* Values of TemplateSize. */
#define KFETS_SMALL 0
#define KFETS_SMALL_MEDIUM 64
#define KFETS_LARGE_MEDIUM 128
#define KFETS_LARGE 256

/* Values of ReturnedImage. */
#define KFERI_NONE 0
#define KFERI_BINARIZED 1
#define KFERI_SKELETONIZED 2

/* The static type record ("KFExtractor", base KObject). Works at any time,
 * before KCoreStart too; records no error. */
K_API HKType KFExtractorTypeOf(void);

/* Creates a finger (isPalm 0) or palm (isPalm non-zero; the value is kept as
 * given) extractor with every parameter at its default. The caller owns it
 * (KObjectFree). Clears the previous error first.
 * pHExtractor null: -11 "pHExtractor is NULL" (parameter "pHExtractor");
 * allocation failure -4, with *pHExtractor set to null. */
K_API KResult KFExtractorCreateEx(KBool isPalm, HKObject *pHExtractor);

/* KFExtractorCreateEx with isPalm 0. */
K_API KResult KFExtractorCreate(HKObject *pHExtractor);

/* Writes the palm flag given at creation through pValue. Clears the previous
 * error first. hExtractor null -11 "hExtractor is NULL", not a KFExtractor
 * -10 "hExtractor type is not the one that is expected"; pValue null -11
 * "pValue is NULL". */
K_API KResult KFExtractorIsPalm(HKObject hExtractor, KBool *pValue);

/* ---- extraction -----------------------------------------------------------
 * Coordinates in the records made here are in pixels at 500 ppi of the source
 * image, from its top-left corner, whatever the image's resolution. The image
 * is cut to its foreground (Crop), resampled to ProcHorzResolution x
 * ProcVertResolution and processed there; the light sub-records come from a
 * second pass at half that resolution.
 *
 * The caller's image is written: with ReturnedImage Binarized (the default)
 * or Skeletonized, every call in which the engine ran replaces the whole
 * image with the binarized (or thinned) picture of the processed region on a
 * white (255) surround, whatever the status. Set ReturnedImage to None
 * (KFERI_NONE) to keep the image. The image must not be used elsewhere during
 * the call.
 *
 * Image checks, in order: hImage null -11 "hImage is NULL"; not an 8-bit
 * grayscale image -10 "hImage type is not the one that is expected"; min or
 * max not 0 and 255 -10 "The specified hImage has non-default min or max
 * value"; width or height above 65535 -10 "The specified hImage width or
 * height is greater than K_USHORT_MAX"; a resolution below 50 ppi (or not a
 * number) -10 "The specified hImage horz or vert resolution is less than
 * minimal acceptable value", above 5000 -10 "The specified hImage horz or
 * vert resolution is greater than maximal acceptable value". A processing
 * region that would be wider or higher than 65535 pixels gives -12. */

/* Extracts a new record from the image. position and impressionType are
 * checked after the image: a finger extractor takes impression types 0..9
 * and a palm extractor 10..15, else -10 "The specified impressionType is
 * non-palm and the specified hExtractor is palm or vice versa"; position
 * must be 0..10 with an impression type up to 9 and 20..36 otherwise, else
 * -10 "position is invalid". pExtractionStatus or pHRecord null: -11.
 * On result 0 *pExtractionStatus is kesSucceeded (the new record, owned by
 * the caller, through *pHRecord), kesTooFewMinutiae (fewer than
 * MinMinutiaCount minutiae) or kesQualityCheckGrayscaleDensityFailed (100:
 * record quality below QualityThreshold); without success *pHRecord is null.
 * With UseQuality or UseSubRecordQualities the record is rated by matching
 * its sub-records with each other. On a negative result nothing is stored
 * through pHRecord. Clears the previous error first. */
K_API KResult KFExtractorExtract(HKObject hExtractor, HKObject hImage, KUInt32 position, KUInt32 impressionType,
                                 KExtractionStatus *pExtractionStatus, HKObject *pHRecord);

/* Recomputes the image-dependent data (ridge counts, quality, G) of a record
 * made by a full extraction (CBEFF product type 256) from the image, keeping
 * its minutiae and singular points; afterwards the record holds only its main
 * sub-record, its qualities are 255 and its ridge-counts type is
 * ExtractedRidgeCounts. hRecord null -11 "hRecord is NULL", not a KFRecord
 * -10 "hRecord type is not the one that is expected"; a palm record with a
 * finger extractor or the reverse -10 "The specified hRecord is non-palm and
 * the specified hExtractor is palm or vice versa"; another product type -10.
 * Any failure leaves the record as it was. Clears the previous error first. */
K_API KResult KFExtractorUpdateRecord(HKObject hExtractor, HKObject hImage, HKObject hRecord);

/* ---- small and light records ------------------------------------------------
 * Clear the previous error first; hRecord null -11 "hRecord is NULL", not a
 * KFRecord -10 "hRecord type is not the one that is expected". New records
 * belong to the caller; on failure null is stored through the out-argument
 * (when it is not null) and nothing stays allocated. */

/* *pValue = 1 when the record holds only its main sub-record (sub-record
 * flags 0), else 0. pValue null -11 "pValue is NULL". */
K_API KResult KFExtractorIsSmallRecord(HKObject hRecord, KBool *pValue);

/* A new record with the source's geometry and properties whose main
 * sub-record is the source's light sub-record, with the source's cores,
 * deltas, double cores and block-orientation grid. pHSmallRecord null -11
 * "pHSmallRecord is NULL". */
K_API KResult KFExtractorMakeSmallRecord(HKObject hRecord, HKObject *pHSmallRecord);

/* A light record (CBEFF product type 512) from a large record made by a full
 * extraction: its main sub-record is the source's light sub-record and,
 * unless omitInverted, its inverted sub-record the source's light inverted
 * one; with ridgeCounts the neighbours and ridge-counts type come along, else
 * the new record has ridge-counts type None. A source of another product type
 * -10 "The specified hRecord is not generated with non-light extractor"; one
 * without all five optional sub-records -10 "The specified hRecord is not
 * large"; pHLightRecord null -11 "pHLightRecord is NULL". */
K_API KResult KFExtractorMakeLightRecord(HKObject hRecord, KBool omitInverted, KBool ridgeCounts,
                                         HKObject *pHLightRecord);

/* ---- generalisation -----------------------------------------------------------
 * Merges 3 to 10 records of one finger (or palm) into one record holding the
 * minutiae found consistently: the records are matched pairwise with a finger
 * matcher (threshold GeneralizationThreshold, rotation up to
 * GeneralizationMaximalRotation, the extractor's Mode), the record agreeing
 * best with all others is the base, and every minutia matched across at least
 * two thirds of the records (2 of 3, 7 of 10) becomes one minutia averaged in
 * the base's frame; ridge counts are taken by vote, everything else (cores,
 * deltas, grid, properties) from the base. The records are only read.
 *
 * Checks, in order (the previous error is cleared first): hExtractor null -11
 * "hExtractor is NULL" or not a KFExtractor -10; arHRecords, pHRecord,
 * pBaseTemplateIndex (and pStatus) null -11 "<name> is NULL"; recordCount
 * below 3 or above 10 -12 "recordCount is out of range"; a null element -11,
 * an element that is not a KFRecord -10, a finger record for a palm
 * extractor or the reverse -10 "One of elements in arHRecords is non-palm
 * and the specified hExtractor is palm or vice versa". Failures of saving,
 * matching or memory return their code; nothing is handed out then.
 *
 * KFExtractorGeneralize: on result 0, *pStatus is kesSucceeded (the new
 * record, owned by the caller, through *pHRecord and the base's index through
 * *pBaseTemplateIndex), kesTooFewMinutiae (fewer than
 * GeneralizationMinMinutiaCount minutiae: null record, base index stored) or
 * kesLivenessCheckFailed (200: some pair does not match at all, so there is
 * no generalisation; null record, base index -1). */
K_API KResult KFExtractorGeneralize(HKObject hExtractor, KUInt32 recordCount, const HKObject *arHRecords,
                                    KExtractionStatus *pStatus, KInt32 *pBaseTemplateIndex, HKObject *pHRecord);

/* The same without a status: *pHRecord is null and *pBaseTemplateIndex -1
 * unless a record was made. */
K_API KResult KFExtractorGeneralizeSimple(HKObject hExtractor, KUInt32 recordCount, const HKObject *arHRecords,
                                          HKObject *pHRecord, KInt32 *pBaseTemplateIndex);

K_EXTERN_C_END

#endif

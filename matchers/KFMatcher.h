/* The finger and palm record matcher: compares stored finger records, or
 * stored palm records (KFRecord stored forms, KFRecord.h), and turns their
 * similarity into an integer score. A matcher is a finger matcher or a palm
 * matcher for its whole life, chosen at creation.
 *
 * It follows the identification protocol of KMatcherProtocol.h: a stored
 * probe record is given once to KFMatcherIdentifyStart, every stored gallery
 * record is scored by KFMatcherIdentifyNext, KFMatcherIdentifyEnd closes the
 * identification; KFMatcherVerify does the three steps for one pair, and
 * KFMatcherSelfMatch compares the sub-records of one record with each other.
 *
 * How a pair is scored: every used probe sub-record is compared with the
 * matching gallery sub-record by the kinds of the two records (standard,
 * light, other; the high byte of the CBEFF product type). A sub-record
 * comparison gives each probe minutia and gallery minutia a similarity from
 * their curvature, G and neighbourhoods (within MaximalRotation of each
 * other's direction), pairs the mutual best ones, sums the geometric
 * consistency of every two pairs and turns that support into a score scaled
 * by the minutia counts and qualities. The weighted mean of the sub-record
 * scores is normalised by the record kinds; scores below MatchingThreshold
 * come out as 0.
 *
 * Parameters (KObjectGetParameterW / KObjectSetParameterW, part 0), root rows
 * in this order:
 *   1     "EnableBlockedParams"   bool    false  allows MatchingSpeed High
 *   200   "MatchingThreshold"     int32   48     minimum 0
 *   201   "MaximalRotation"       uint8   128    maximum 128 (256ths of a turn)
 *   220   "MatchingSpeed"         int32   Low    Low 0, Medium 128, High 256;
 *                                                High without
 *                                                EnableBlockedParams stores
 *                                                Medium
 *   1000  "Mode"                  uint32  0      the scanner (26 standard
 *                                                values, "General" 0 ...
 *                                                "Tacoma CMOS" 2100); setting
 *                                                it also puts the neighbour
 *                                                and pair tolerances back to
 *                                                their defaults
 *   511..593  twelve speed factors (int32, minimum 0): "LowSpeedNoneRidge
 *         CountsK" 887, "LowSpeedFourNeighborsRidgeCountsK" 962,
 *         "LowSpeedEightNeighborsRidgeCountsK" 1050, the Medium (847, 944,
 *         1080) and High (929, 1063, 1090) rows 521-523 and 531-533,
 *         "LowSpeedK" 1000, "MediumSpeedK" 1200, "HighSpeedK" 1000 (591-593)
 *   20000 "Params"                group   the 43 comparison settings below
 * Setting Mode or MatchingSpeed recomputes the derived values: the three
 * ridge-count factors of the speed's row and K (palm matcher: the speed's K;
 * finger matcher: speed K x the scanner factor / 1000, rounded). Setting a
 * speed factor alone changes nothing derived until then.
 *
 * "Params" (20000), in this order: 20001 "UseOld" bool false (the older
 * comparison method; palm matchers refuse it at the start with -6);
 * 20002 "UsePro" and 20003 "UseAsm" bool true (setting either is accepted and
 * changes nothing); 20010 "UseMinutiaeParts" bool (true for palms, false for
 * fingers); 20011 "MinutiaePartRadius" int32 256; 20201 "MaxNeighborDistDiff"
 * int32 15; 20202 "MaxNeighborAngleDiff" uint8 11; 20203
 * "MinutiaCurvatureDiffMax" uint8 30; 20204 "MinutiaGDiffMax" uint8 40;
 * 20205 "NeighborMinutiaTypeK" int32 1126; 20302 "MaxDistDiff" int32 14;
 * 20303 "MaxAngleDiff" uint8 13; 20401 "K" int32 derived (200 finger, 1000
 * palm); 29001 "UseFourNeighbors" bool derived; 29011
 * "MatchMinutiaeWithSameTypeOnly" bool derived; 29012 "UseCurvatures",
 * 29013 "UseGs", 29021 "UseNeighborRidgeCounts", 29101
 * "UseSubRecordQualities" bool true; 29105 "UseEerGain" bool false; 29106
 * "EerGainWeight" int32 10; 29110 "UseQuality" bool false; 29111 "QualityK"
 * int32 1000; 25100 "UseSubRecord" bool true; 25101 "UsedSubRecords" int32 31
 * (standard values None 0, Inverted 1, NotFiltered 2, NotFilteredInverted 4,
 * Light 8, LightInverted 16, NotFilteredWithInverted 7,
 * NotFilteredAndLightWithInverted 31); 25151 "SubRecordUseMinScore" 20 and
 * 25152 "SubRecordUseMaxScore" 200 (the further sub-records are compared
 * only when the first score lies between them); 25110..25115 six sub-record
 * weights 1; 20400 "NormalizeScore" bool true; 20401 "NoSubRecordQualitiesK"
 * 1220; 20411..20413 "NoneRidgeCountsK", "FourNeighborsRidgeCountsK",
 * "EightNeighborsRidgeCountsK" derived (887, 962, 1050); 20421 "SmallK" 1000,
 * 20422 "LargeK" 1500, 20431 "LightSmallK" 1000, 20432 "LightLargeK" 1500;
 * 20400 "FillAdvancedMatchDetails" bool true.
 * Two rows repeat an id: ids 20401 and 20400 always reach "K" and
 * "NormalizeScore" (the first row in table order); "NoSubRecordQualitiesK"
 * and "FillAdvancedMatchDetails" keep their defaults, changed only by a
 * reset and by a copy of all values.
 *
 * Settings that would divide by zero are refused when an identification
 * starts or a self-match runs, with -17 and a message naming them:
 * MinutiaCurvatureDiffMax or MinutiaGDiffMax 0, MinutiaePartRadius 0 with
 * UseMinutiaeParts, and K 0 with NormalizeScore false.
 *
 * Limits. Two compared sub-records may together need at most
 * KFM_MAX_COMPARISON_CELLS probe x gallery minutia cells (16,777,216: two
 * palm sub-records of 4096 minutiae); a larger pair fails with -8 "Minutia
 * counts of the compared sub-records exceed the matcher's limit" instead of
 * claiming gigabytes. Working buffers are allocated when a record first needs
 * them and kept for later comparisons, so a matcher that never sees a record
 * costs little memory.
 *
 * While an identification is started the parameters can be read but not set
 * or copied into (-7, no message); resetting them (KObjectResetParameters)
 * ends it. Copying parameters between a finger and a palm matcher gives -10.
 *
 * Every function below clears the calling thread's previous error first and
 * checks hMatcher: null -11 "hMatcher is NULL", another type -10 "hMatcher
 * type is not the one that is expected". One thread at a time per matcher.
 */
#ifndef K_F_MATCHER_H
#define K_F_MATCHER_H

#include "KFMatchingDetails.h"
#include "KMatcherProtocol.h"
#include "KObject.h"

K_EXTERN_C_BEGIN

/* Parameter ids. */
#define KFM_PARAMETER_ENABLE_BLOCKED_PARAMS 1
#define KFM_PARAMETER_MATCHING_THRESHOLD 200
#define KFM_PARAMETER_MAXIMAL_ROTATION 201
#define KFM_PARAMETER_MATCHING_SPEED 220
#define KFM_PARAMETER_MODE 1000
#define KFM_PARAMETER_LOW_SPEED_NONE_RIDGE_COUNTS_K 511
#define KFM_PARAMETER_LOW_SPEED_FOUR_NEIGHBORS_RIDGE_COUNTS_K 512
#define KFM_PARAMETER_LOW_SPEED_EIGHT_NEIGHBORS_RIDGE_COUNTS_K 513
#define KFM_PARAMETER_MEDIUM_SPEED_NONE_RIDGE_COUNTS_K 521
#define KFM_PARAMETER_MEDIUM_SPEED_FOUR_NEIGHBORS_RIDGE_COUNTS_K 522
#define KFM_PARAMETER_MEDIUM_SPEED_EIGHT_NEIGHBORS_RIDGE_COUNTS_K 523
#define KFM_PARAMETER_HIGH_SPEED_NONE_RIDGE_COUNTS_K 531
#define KFM_PARAMETER_HIGH_SPEED_FOUR_NEIGHBORS_RIDGE_COUNTS_K 532
#define KFM_PARAMETER_HIGH_SPEED_EIGHT_NEIGHBORS_RIDGE_COUNTS_K 533
#define KFM_PARAMETER_LOW_SPEED_K 591
#define KFM_PARAMETER_MEDIUM_SPEED_K 592
#define KFM_PARAMETER_HIGH_SPEED_K 593
#define KFM_PARAMETER_PARAMS 20000
#define KFM_PARAMETER_USE_OLD 20001
#define KFM_PARAMETER_USE_PRO 20002
#define KFM_PARAMETER_USE_ASM 20003
#define KFM_PARAMETER_USE_MINUTIAE_PARTS 20010
#define KFM_PARAMETER_MINUTIAE_PART_RADIUS 20011
#define KFM_PARAMETER_MAX_NEIGHBOR_DIST_DIFF 20201
#define KFM_PARAMETER_MAX_NEIGHBOR_ANGLE_DIFF 20202
#define KFM_PARAMETER_MINUTIA_CURVATURE_DIFF_MAX 20203
#define KFM_PARAMETER_MINUTIA_G_DIFF_MAX 20204
#define KFM_PARAMETER_NEIGHBOR_MINUTIA_TYPE_K 20205
#define KFM_PARAMETER_MAX_DIST_DIFF 20302
#define KFM_PARAMETER_MAX_ANGLE_DIFF 20303
#define KFM_PARAMETER_K 20401
#define KFM_PARAMETER_USE_FOUR_NEIGHBORS 29001
#define KFM_PARAMETER_MATCH_MINUTIAE_WITH_SAME_TYPE_ONLY 29011
#define KFM_PARAMETER_USE_CURVATURES 29012
#define KFM_PARAMETER_USE_GS 29013
#define KFM_PARAMETER_USE_NEIGHBOR_RIDGE_COUNTS 29021
#define KFM_PARAMETER_USE_SUB_RECORD_QUALITIES 29101
#define KFM_PARAMETER_USE_EER_GAIN 29105
#define KFM_PARAMETER_EER_GAIN_WEIGHT 29106
#define KFM_PARAMETER_USE_QUALITY 29110
#define KFM_PARAMETER_QUALITY_K 29111
#define KFM_PARAMETER_USE_SUB_RECORD 25100
#define KFM_PARAMETER_USED_SUB_RECORDS 25101
#define KFM_PARAMETER_SUB_RECORD_USE_MIN_SCORE 25151
#define KFM_PARAMETER_SUB_RECORD_USE_MAX_SCORE 25152
#define KFM_PARAMETER_SUB_RECORD_WEIGHT 25110
#define KFM_PARAMETER_INVERTED_SUB_RECORD_WEIGHT 25111
#define KFM_PARAMETER_NOT_FILTERED_SUB_RECORD_WEIGHT 25112
#define KFM_PARAMETER_NOT_FILTERED_INVERTED_SUB_RECORD_WEIGHT 25113
#define KFM_PARAMETER_LIGHT_SUB_RECORD_WEIGHT 25114
#define KFM_PARAMETER_LIGHT_INVERTED_SUB_RECORD_WEIGHT 25115
#define KFM_PARAMETER_NORMALIZE_SCORE 20400
#define KFM_PARAMETER_NO_SUB_RECORD_QUALITIES_K 20401 /* shadowed by "K" */
#define KFM_PARAMETER_NONE_RIDGE_COUNTS_K 20411
#define KFM_PARAMETER_FOUR_NEIGHBORS_RIDGE_COUNTS_K 20412
#define KFM_PARAMETER_EIGHT_NEIGHBORS_RIDGE_COUNTS_K 20413
#define KFM_PARAMETER_SMALL_K 20421
#define KFM_PARAMETER_LARGE_K 20422
#define KFM_PARAMETER_LIGHT_SMALL_K 20431
#define KFM_PARAMETER_LIGHT_LARGE_K 20432
#define KFM_PARAMETER_FILL_ADVANCED_MATCH_DETAILS 20400 /* shadowed by "NormalizeScore" */

/* Bits of UsedSubRecords. */
#define KFM_USED_SUB_RECORD_INVERTED 1
#define KFM_USED_SUB_RECORD_NOT_FILTERED 2
#define KFM_USED_SUB_RECORD_NOT_FILTERED_INVERTED 4
#define KFM_USED_SUB_RECORD_LIGHT 8
#define KFM_USED_SUB_RECORD_LIGHT_INVERTED 16

/* The largest number of probe x gallery minutia cells one sub-record
 * comparison may need. */
#define KFM_MAX_COMPARISON_CELLS 16777216

/* Entries filled by KFMatcherSelfMatch: six rows of six. */
#define KFM_SELF_MATCH_ENTRY_COUNT 36

/* The static type record ("KFMatcher", base KObject). Works at any time;
 * records no error. */
K_API HKType KFMatcherTypeOf(void);

/* Creates an idle matcher with default parameters: a finger matcher for
 * isPalm 0, a palm matcher otherwise. The caller owns it (KObjectFree).
 * pHMatcher null: -11 (no message); -4 when memory runs out; on failure
 * *pHMatcher is set to null. */
K_API KResult KFMatcherCreateEx(KBool isPalm, HKObject *pHMatcher);

/* KFMatcherCreateEx for a finger matcher. */
K_API KResult KFMatcherCreate(HKObject *pHMatcher);

/* The palm flag given at creation. pValue null: -11 "pValue is NULL". */
K_API KResult KFMatcherIsPalm(HKObject hMatcher, KBool *pValue);

/* Starts an identification with the stored probe record (probeSize bytes;
 * the buffer may go afterwards). With ppMatchDetails a new KFMatchingDetails
 * sized for the probe goes there for the caller to free with
 * KFMatchingDetailsFree. Returns 0; -7 (no message) when already started
 * (the matcher stays started); -6 "Parameter combination is not supported
 * for palmprint matching" on a palm matcher with UseOld; -17 for settings
 * that divide by zero (see above); the record reader's failure (-11 for a
 * null pProbe, -13, -15 ...); -10 "Passed finger KFRecord to palm KFMatcher
 * or vice versa"; -4. A failed start leaves the matcher idle and hands out
 * nothing. */
K_API KResult KFMatcherIdentifyStart(HKObject hMatcher, const void *pProbe, size_t probeSize,
                                     KFMatchingDetails **ppMatchDetails);

/* Scores one stored gallery record against the probe into *pScore. The
 * gallery buffer is only read during the call. hMatchDetails is null or the
 * details the start handed out; it receives the score and the six sub-record
 * entries of this pair. Returns 0; -11 (no message) for a null pScore; -7
 * (no message) when not started; the record reader's failure, -10 for a
 * record of the other kind, -8 for sub-records beyond the cell limit, -4. A
 * failure leaves *pScore unchanged and the identification started. */
K_API KResult KFMatcherIdentifyNext(HKObject hMatcher, const void *pGallery, size_t gallerySize,
                                    KFMatchingDetails *hMatchDetails, KInt32 *pScore);

/* Ends the identification; -7 (no message) when not started. The probe stays
 * loaded until the next start replaces it. */
K_API KResult KFMatcherIdentifyEnd(HKObject hMatcher);

/* Start with record 1 (with details when ppMatchDetails is given), next with
 * record 2, end. On success the details go to *ppMatchDetails and the score
 * to *pScore; on failure the details are freed and the failing step's code
 * is returned and kept in the error record. The matcher is never started
 * afterwards. */
K_API KResult KFMatcherVerify(HKObject hMatcher, const void *pRecord1, size_t size1, const void *pRecord2,
                              size_t size2, KFMatchingDetails **ppMatchDetails, KInt32 *pScore);

/* Compares every used sub-record of one stored record with every used
 * sub-record of the same record, with the mated minutiae and the alignment,
 * searching turns up to maximalRotation (as MaximalRotation). arEntries holds
 * KFM_SELF_MATCH_ENTRY_COUNT entries: row k (entries 6k .. 6k + 5) receives
 * the comparisons of probe sub-record k with gallery sub-records 0 to 5;
 * entries not compared are reset (Score -1, MatedMinutiaCount -1). The
 * mated-minutiae arrays are allocated by the call; free them with
 * KFMatchingDetailsFreePairs (also after a failure: rows filled before it
 * keep theirs). arEntries null: -11 (no message); -7 (no message) while an
 * identification is started; the failures of the start and of a comparison
 * otherwise. No score and no threshold are computed. */
K_API KResult KFMatcherSelfMatch(HKObject hMatcher, const void *pRecord, size_t recordSize, KUInt8 maximalRotation,
                                 KFMatchingDetailsEntry *arEntries);

K_EXTERN_C_END

#endif

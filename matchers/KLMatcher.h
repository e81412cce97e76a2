/* The face record matcher: compares stored face records (KLRecord stored
 * forms, "KLR") and gives a score in [0, 1].
 *
 * A face record holds sub-records of one common size; the score comes from
 * the best-agreeing pair of probe and gallery sub-records (the share of
 * agreeing bits), normalised between ScoreLow and ScoreHigh and corrected by
 * a small table of the two sub-record counts. It follows the identification
 * protocol of KMatcherProtocol.h without details records.
 *
 * Parameters (KObjectGetParameterW / KObjectSetParameterW, part 0):
 *   10101 "LimitProbeSubrecordCountTo"    int32  2147483647  probe sub-records compared
 *   10102 "LimitGallerySubrecordCountTo"  int32  2147483647  gallery sub-records compared
 *   10200 "Normalization" group
 *   10201   "Use"        bool    true
 *   10202   "ScoreLow"   double  0.4   0..1; kept below ScoreHigh
 *   10203   "ScoreHigh"  double  0.6   0..1; kept above ScoreLow
 *   10000 "MatchingThreshold"  double  0.65  0..1
 *   10001 "MatchingSpeed"      int32   Low   Low 0 (all pairs unless the first
 *                                            pair agrees in too few bits and
 *                                            more than 6 sub-records take
 *                                            part), High 256 (a first pair of
 *                                            fewer than 9072 agreeing bits
 *                                            ends the comparison)
 * Parameters can be read but not set or copied into while started (-7).
 *
 * Every function clears the calling thread's previous error first and
 * checks hMatcher: null -11 "hMatcher is NULL", another type -10 "hMatcher
 * type is not the one that is expected". One thread at a time per matcher.
 */
#ifndef K_L_MATCHER_H
#define K_L_MATCHER_H

#include "KMatcherProtocol.h"
#include "KObject.h"

K_EXTERN_C_BEGIN

#define KLM_PARAMETER_LIMIT_PROBE_SUBRECORD_COUNT_TO 10101
#define KLM_PARAMETER_LIMIT_GALLERY_SUBRECORD_COUNT_TO 10102
#define KLM_PARAMETER_NORMALIZATION 10200
#define KLM_PARAMETER_NORMALIZATION_USE 10201
#define KLM_PARAMETER_NORMALIZATION_SCORE_LOW 10202
#define KLM_PARAMETER_NORMALIZATION_SCORE_HIGH 10203
#define KLM_PARAMETER_MATCHING_THRESHOLD 10000
#define KLM_PARAMETER_MATCHING_SPEED 10001

/* The static type record ("KLMatcher", base KObject). */
K_API HKType KLMatcherTypeOf(void);

/* Creates an idle matcher with default parameters; the caller owns it
 * (KObjectFree). pHMatcher null: -11 "pHMatcher is NULL"; -4. On failure
 * *pHMatcher is null. */
K_API KResult KLMatcherCreate(HKObject *pHMatcher);

/* Starts with a stored face record as probe (read into the matcher; the
 * buffer may go afterwards). pTemplate null -11 "pTemplate is NULL"; -7 when
 * started (it stays started); the record reader's failure. */
K_API KResult KLMatcherIdentifyStart(HKObject hMatcher, const void *pTemplate, size_t size);

/* Scores a stored face record into *pScore (0..1; 0 below the threshold).
 * pTemplate null -11; pScore null -11 "pScore is NULL"; -7 when not
 * started; the record reader's failure; -1 when the probe's and gallery's
 * sub-records differ in size. A failure keeps the identification. */
K_API KResult KLMatcherIdentifyNext(HKObject hMatcher, const void *pTemplate, size_t size, KDouble *pScore);

/* Ends the identification; -7 when not started. */
K_API KResult KLMatcherIdentifyEnd(HKObject hMatcher);

/* Start, next and end for one pair; idle afterwards, the first failure is
 * returned and kept. */
K_API KResult KLMatcherVerify(HKObject hMatcher, const void *pTemplate1, size_t size1, const void *pTemplate2,
                              size_t size2, KDouble *pScore);

/* The standard values of MatchingSpeed: index -1 gives their count (2);
 * 0 and 1 give "Low" 0 and "High" 256 (*pValue and the name, whose length is
 * returned; szName may be null). */
K_API KResult KLMatcherGetMatchingSpeedValues(KInt32 index, void *pValue, KWChar *szName);

K_EXTERN_C_END

#endif

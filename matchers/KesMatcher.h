/* The iris template matcher: compares stored iris templates (KETemplate
 * stored forms, "KET") and gives an int32 score. A bare stored iris record
 * ("KER") is accepted wherever a template is, as a template of one record.
 *
 * Every probe record is compared by its own iris record matcher (KEMatcher)
 * with every gallery record of a compatible eye (records of known, different
 * eye positions are skipped); the best score of each probe record above 0
 * is kept, and the template score is
 *     (2 x sum x f + 1000 x k) / (2000 x k),  f = 1000 for k = 1, else 1550,
 * over the k probe records' best scores (integer division): their mean,
 * times 1.55 for two or more probe records. With MinMatchedIrisCount n, once
 * n probe records are done and the running score is below
 * MinMatchedIrisCountThreshold, matching stops with score 0.
 * It follows the identification protocol of KMatcherProtocol.h; details are
 * KesMatchingDetails (KMatchingDetails.h), one entry per probe record.
 *
 * Parameters (part 0):
 *   100 "MatchingThreshold"             int32  48   minimum 0
 *   201 "MinMatchedIrisCount"           int32  255  1..255
 *   202 "MinMatchedIrisCountThreshold"  int32  24   minimum 0
 * Part 1 ("Kem") holds the parameters of the iris record matcher
 * (KEMatcher.h) that every probe record matcher receives at the start; its
 * MatchingThreshold (10000) is held at 0: it reads 0 and is read-only
 * (setting it gives -101). Another part gives -10. Parameters can be read
 * but not set or copied into while started (-7); resetting them ends the
 * identification.
 *
 * Every function clears the calling thread's previous error first and
 * checks hMatcher: null -11 "hMatcher is NULL", another type -10 "hMatcher
 * type is not the one that is expected". One thread at a time per matcher.
 */
#ifndef K_ES_MATCHER_H
#define K_ES_MATCHER_H

#include "KMatcherProtocol.h"
#include "KMatchingDetails.h"
#include "KObject.h"

K_EXTERN_C_BEGIN

#define KESM_PARAMETER_MATCHING_THRESHOLD 100
#define KESM_PARAMETER_MIN_MATCHED_IRIS_COUNT 201
#define KESM_PARAMETER_MIN_MATCHED_IRIS_COUNT_THRESHOLD 202
#define KESM_PART_RECORD_MATCHER 1

/* The static type record ("KesMatcher", base KObject). */
K_API HKType KesMatcherTypeOf(void);

/* Creates an idle matcher with default parameters (caller owns it;
 * KObjectFree). pHMatcher null -11; -4; on failure *pHMatcher is null. */
K_API KResult KesMatcherCreate(HKObject *pHMatcher);

/* Starts with a stored iris template or record as probe; the probe buffer
 * may go afterwards. pProbe null -11; -7 when already started (the running
 * identification is ended too); the template parser's failure or a probe
 * record's failure (a failed start leaves the matcher idle and hands out no
 * details). With ppMatchDetails a new KesMatchingDetails with one entry per
 * probe record goes there (free with KesMatchingDetailsFree). */
K_API KResult KesMatcherIdentifyStart(HKObject hMatcher, const void *pProbe, size_t probeSize,
                                      KesMatchingDetails **ppMatchDetails);

/* Scores a stored iris template or record into *pScore; pMatchDetails is
 * null or the start's record, refilled: Score, and per probe record its best
 * score, the gallery index that gave it and that pair's details. pGallery or
 * pScore null -11; -7 when not started; the parser's or a record pair's
 * failure (the identification stays started). */
K_API KResult KesMatcherIdentifyNext(HKObject hMatcher, const void *pGallery, size_t gallerySize,
                                     KesMatchingDetails *pMatchDetails, KInt32 *pScore);

/* Ends the identification and frees the probe record matchers; -7 when not
 * started. */
K_API KResult KesMatcherIdentifyEnd(HKObject hMatcher);

/* Start, next and end for one pair; the details go to *ppMatchDetails on
 * success and are freed on failure; idle afterwards; the first failure is
 * returned and kept. */
K_API KResult KesMatcherVerify(HKObject hMatcher, const void *pTemplate1, size_t size1, const void *pTemplate2,
                               size_t size2, KesMatchingDetails **ppMatchDetails, KInt32 *pScore);

K_EXTERN_C_END

#endif

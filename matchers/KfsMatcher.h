/* The finger and palm template matcher: compares stored finger templates
 * ("KFT"), or stored palm templates ("KPT"), each of up to 255 records, and
 * gives an int32 score. A bare stored finger or palm record is accepted
 * wherever a template is, as a template of one record. A matcher is a finger
 * or a palm matcher for its whole life, chosen at creation.
 *
 * Every probe record is compared by its own record matcher (KFMatcher.h)
 * with every gallery record of a compatible position: finger positions are
 * compatible when either is 0 or both are equal; palm positions by the table
 * below (20 goes with every position; the relation is symmetric):
 *   21: 21 25 26 29 31 32 33    22: 22    23: 23 27 28 30 34 35 36    24: 24
 *   25: 21 25 32 33    26: 21 26 31 33    27: 23 27 35 36    28: 23 28 34 36
 *   29: 21 29    30: 23 30    31: 21 26 31    32: 21 25 32    33: 21 25 26 33
 *   34: 23 28 34    35: 23 27 35    36: 23 27 28 36
 * The best score of each probe record counts (0 when no gallery record was
 * compatible); the template score of n probe records is
 *     (2 x sum x f(n) + 1000 x n) / (2000 x n)
 * with f(n) = 1000 (n = 1), 1330 (2), 1620 (3, 4), 1950 (5 to 8), 2070 (9 or
 * more): the mean of the best scores scaled up with the record count, to the
 * nearest integer. Once MinMatchedFingerCount probe records were compared and
 * the running score of those is below MinMatchedFingerCountThreshold, the
 * score is 0 at once. Scores below MatchingThreshold come out as 0.
 * It follows the identification protocol of KMatcherProtocol.h; details are
 * KfsMatchingDetails (KFMatchingDetails.h), one entry per probe record.
 *
 * Parameters (part 0):
 *   100 "MatchingThreshold"               int32  48   minimum 0
 *   201 "MinMatchedFingerCount"           int32  255  1..255
 *   202 "MinMatchedFingerCountThreshold"  int32  24   minimum 0
 * Part 1 ("Kfm") holds the parameters of the record matcher (KFMatcher.h)
 * that every probe record matcher receives at the start; its
 * MatchingThreshold (200) is held at 0: it reads 0 and is read-only (setting
 * it gives -101). Another part gives -10. Parameters can be read but not set
 * or copied into while started (-7); resetting them ends the identification;
 * copying between a finger and a palm matcher gives -10.
 *
 * Every function clears the calling thread's previous error first and
 * checks hMatcher: null -11 "hMatcher is NULL", another type -10 "hMatcher
 * type is not the one that is expected". One thread at a time per matcher.
 */
#ifndef K_FS_MATCHER_H
#define K_FS_MATCHER_H

#include "KFMatchingDetails.h"
#include "KMatcherProtocol.h"
#include "KObject.h"

K_EXTERN_C_BEGIN

#define KFSM_PARAMETER_MATCHING_THRESHOLD 100
#define KFSM_PARAMETER_MIN_MATCHED_FINGER_COUNT 201
#define KFSM_PARAMETER_MIN_MATCHED_FINGER_COUNT_THRESHOLD 202
#define KFSM_PART_RECORD_MATCHER 1

/* The static type record ("KfsMatcher", base KObject). */
K_API HKType KfsMatcherTypeOf(void);

/* Creates an idle matcher with default parameters, for finger templates
 * (isPalm 0) or palm templates. The caller owns it (KObjectFree). pHMatcher
 * null -11 (no message); -4; on failure *pHMatcher is null. */
K_API KResult KfsMatcherCreateEx(KBool isPalm, HKObject *pHMatcher);

/* KfsMatcherCreateEx for finger templates. */
K_API KResult KfsMatcherCreate(HKObject *pHMatcher);

/* The palm flag given at creation. pValue null: -11 "pValue is NULL". */
K_API KResult KfsMatcherIsPalm(HKObject hMatcher, KBool *pValue);

/* Starts with a stored template or record as probe; the probe buffer may go
 * afterwards. -7 (no message) when already started (the running
 * identification is ended too); the template parser's failure (-11 for a null pProbe, -13, -15 ...);
 * -10 "Passed finger KFTemplate to palm KfsMatcher or vice versa"; a probe
 * record's failure (KFMatcher.h). A failed start leaves the matcher idle and
 * hands out no details. With ppMatchDetails a new KfsMatchingDetails with
 * one entry per probe record goes there (free with KfsMatchingDetailsFree). */
K_API KResult KfsMatcherIdentifyStart(HKObject hMatcher, const void *pProbe, size_t probeSize,
                                      KfsMatchingDetails **ppMatchDetails);

/* Scores a stored template or record into *pScore; hMatchDetails is null or
 * the start's record, refilled: Score, and per probe record its best score,
 * the gallery index that gave it and that pair's details. pGallery or pScore
 * null -11 (no message); -7 when not started; the parser's failure; -10
 * "Passed finger KFTemplate to palm KfsMatcher or vice versa"; a record
 * pair's failure (the identification stays started). */
K_API KResult KfsMatcherIdentifyNext(HKObject hMatcher, const void *pGallery, size_t gallerySize,
                                     KfsMatchingDetails *hMatchDetails, KInt32 *pScore);

/* Ends the identification and frees the probe record matchers; -7 when not
 * started. */
K_API KResult KfsMatcherIdentifyEnd(HKObject hMatcher);

/* Start, next and end for one pair; the details go to *ppMatchDetails on
 * success and are freed on failure; idle afterwards; the failing step's code
 * is returned and kept. */
K_API KResult KfsMatcherVerify(HKObject hMatcher, const void *pTemplate1, size_t size1, const void *pTemplate2,
                               size_t size2, KfsMatchingDetails **ppMatchDetails, KInt32 *pScore);

K_EXTERN_C_END

#endif

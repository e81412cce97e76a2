/* The face template matcher: compares stored face templates (KLTemplate
 * stored forms, "KLT") and gives a double score in [0, 1]: the best score of
 * any probe record against any gallery record by the face record matcher
 * (KLMatcher.h). A bare stored face record ("KLR") is accepted wherever a
 * template is. It follows the identification protocol of KMatcherProtocol.h;
 * details are KlsMatchingDetails (KMatchingDetails.h).
 *
 * Parameters: part 0: 100 "MatchingThreshold" double 0.625, 0..1. Part 1
 * ("Klm") holds the face record matcher's parameters that every probe record
 * matcher receives at the start; its MatchingThreshold (10000) is held at 0:
 * it reads 0 and is read-only (setting it gives -101). Another part gives
 * -10. Parameters can be read but not set or copied into while started (-7).
 *
 * Every function clears the calling thread's previous error first and
 * checks hMatcher: null -11 "hMatcher is NULL", another type -10 "hMatcher
 * type is not the one that is expected". One thread at a time per matcher.
 */
#ifndef K_LS_MATCHER_H
#define K_LS_MATCHER_H

#include "KMatcherProtocol.h"
#include "KMatchingDetails.h"
#include "KObject.h"

K_EXTERN_C_BEGIN

#define KLSM_PARAMETER_MATCHING_THRESHOLD 100
#define KLSM_PART_RECORD_MATCHER 1

K_API HKType KlsMatcherTypeOf(void);

/* As KesMatcherCreate. */
K_API KResult KlsMatcherCreate(HKObject *pHMatcher);

/* As KesMatcherIdentifyStart, with face templates and KlsMatchingDetails. */
K_API KResult KlsMatcherIdentifyStart(HKObject hMatcher, const void *pProbe, size_t probeSize,
                                      KlsMatchingDetails **ppMatchDetails);

/* Scores a stored face template or record into *pScore (0 below
 * MatchingThreshold). The details receive Score, MatchedIndex (the probe
 * record of the best score; -1 for a score of 0) and per probe record its
 * best score and the gallery record that gave it. -1 when a record pair's
 * sub-record sizes differ; the identification stays started on failure. */
K_API KResult KlsMatcherIdentifyNext(HKObject hMatcher, const void *pGallery, size_t gallerySize,
                                     KlsMatchingDetails *pMatchDetails, KDouble *pScore);

K_API KResult KlsMatcherIdentifyEnd(HKObject hMatcher);

K_API KResult KlsMatcherVerify(HKObject hMatcher, const void *pTemplate1, size_t size1, const void *pTemplate2,
                               size_t size2, KlsMatchingDetails **ppMatchDetails, KDouble *pScore);

K_EXTERN_C_END

#endif

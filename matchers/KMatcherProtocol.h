/* What every matcher of the matchers library shares: the identification
 * protocol and the matching-speed values.
 *
 * Protocol. A matcher verifies a pair or identifies one probe against a
 * gallery in three steps:
 *   1. IdentifyStart (hMatcher, pProbe, probeSize, ppMatchDetails): reads the
 *      stored probe, prepares whatever the comparisons need and marks the
 *      matcher started. ppMatchDetails may be null; when given, a new details
 *      record of the matcher's kind is stored there; the caller owns it and
 *      frees it with that record's free function. A start on a started
 *      matcher gives -7 (a record matcher then stays started). Any other
 *      failing start leaves the matcher idle and returns nothing.
 *   2. IdentifyNext (hMatcher, pGallery, gallerySize, pMatchDetails, pScore):
 *      scores one stored gallery item against the probe into *pScore. Scores
 *      below the matcher's MatchingThreshold come out as 0. pMatchDetails is
 *      null or the record the start returned; it is refilled for this item.
 *   3. IdentifyEnd (hMatcher): the matcher is idle again.
 * Next and End without a start give -7. Verify (hMatcher, pItem1, size1,
 * pItem2, size2, ppMatchDetails, pScore) runs the three steps for one pair:
 * the details go to *ppMatchDetails on success and are freed on failure, the
 * matcher is idle afterwards whatever happened, and the first failure is
 * returned and kept in the error record.
 *
 * While a matcher is started its parameters can be read but neither set nor
 * copied into (-7); resetting its parameters ends the identification.
 *
 * A matcher keeps the state of one identification, so one matcher serves one
 * thread at a time; different matchers may work on different threads.
 */
#ifndef K_MATCHER_PROTOCOL_H
#define K_MATCHER_PROTOCOL_H

#include "KTypes.h"

K_EXTERN_C_BEGIN

/* Values of the MatchingSpeed parameter: a faster speed searches less
 * alignment. */
typedef enum KMatchingSpeed_ {
    kmsLow = 0,
    kmsMedium = 128,
    kmsHigh = 256
} KMatchingSpeed;

K_EXTERN_C_END

#endif

/* Matching details of the multi-modal matcher (KMatcher.h): the fused score
 * of one comparison and, per modality, the details of the template matcher
 * that compared it.
 *
 * KMatcherIdentifyStart creates the record empty when details are asked
 * for, and each contained template matcher creates its own part in it for a
 * modality the probe has; KMatcherIdentifyNext resets and refills it for
 * every gallery item. The record is a plain heap block, not an object: the
 * caller owns it and releases it with KMatchingDetailsFree, which releases
 * its parts too.
 *
 * Stored form (little-endian; each present part follows directly in the
 * same stream in its own stored form, KFMatchingDetails.h and
 * KMatchingDetails.h):
 *   version (1 byte): written as 3; 1, 2 and 3 are read
 *   Score (int32, not negative)
 *   fingers flag (1 byte, 0 or 1), then the KfsMatchingDetails of the fingers
 *   faces flag, then the KlsMatchingDetails
 *   irises flag (versions 2 and 3), then the KesMatchingDetails
 *   palms flag (version 3), then the KfsMatchingDetails of the palms
 * A version 1 record ends after the faces part, a version 2 record after the
 * irises part; the parts it does not hold read as null.
 *
 * Common rules: every function but KMatchingDetailsFree clears the calling
 * thread's previous error first. A null record, stream or out argument gives
 * -11 "<name> is NULL"; -4 when memory runs out. The writer tests each value
 * before writing it: a negative Score, a Fingers part whose IsPalm is set or
 * a Palms part whose IsPalm is clear gives -10 (default message) and writing
 * stops; bytes already written stay in the stream. The reader refuses a
 * version outside 1..3, a negative Score, a presence flag above 1, a Fingers
 * part stored as palms and a Palms part stored as fingers with -13 (default
 * message); a stream that ends early gives -15; a part's own reader failure
 * is returned. On any failure nothing is handed out.
 */
#ifndef K_MULTI_MATCHING_DETAILS_H
#define K_MULTI_MATCHING_DETAILS_H

#include "KFMatchingDetails.h"
#include "KMatchingDetails.h"

K_EXTERN_C_BEGIN

typedef struct KMatchingDetails_ {
    KInt32 Score;                  /* fused score */
    KfsMatchingDetails *Fingers;   /* owned; null when the probe has no fingers; IsPalm clear */
    KlsMatchingDetails *Faces;     /* owned; null when absent */
    KesMatchingDetails *Irises;    /* owned; null when absent */
    KfsMatchingDetails *Palms;     /* owned; null when absent; IsPalm set */
} KMatchingDetails;

/* A new record with Score 0 and no parts in *ppDetails (null on failure). */
K_API KResult KMatchingDetailsCreate(KMatchingDetails **ppDetails);

/* Score 0, and each present part reset by its own reset function (the first
 * failure is returned). */
K_API KResult KMatchingDetailsReset(KMatchingDetails *pDetails);

/* Releases each part by its own free function, then the record; null does
 * nothing. */
K_API void KMatchingDetailsFree(KMatchingDetails *pDetails);

/* Writes the stored form (version 3) at the stream's position. */
K_API KResult KMatchingDetailsWrite(const KMatchingDetails *pDetails, HKStream hStream);

/* The stored form in a new block: *ppBuffer (free with KFree) and *pSize. */
K_API KResult KMatchingDetailsSaveToMemory(const KMatchingDetails *pDetails, void **ppBuffer, KSizeType *pSize);

/* Reads a stored form (version 1 to 3) at the stream's position into a new
 * record in *ppDetails. */
K_API KResult KMatchingDetailsRead(HKStream hStream, KMatchingDetails **ppDetails);

/* Reads a stored form from the first size bytes of pBuffer into a new
 * record. */
K_API KResult KMatchingDetailsCreateFromMemory(const void *pBuffer, KSizeType size, KMatchingDetails **ppDetails);

K_EXTERN_C_END

#endif

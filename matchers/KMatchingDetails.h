/* Matching details: what a matcher reports besides the score when it is asked
 * for details, and their stored forms.
 *
 * The records are plain heap blocks, not objects. The caller owns every
 * record it receives and releases it with the record's own free function,
 * which also releases the parts the record holds.
 *
 * Stored forms (little-endian; a record nested in another follows directly in
 * the same stream):
 *   KEMatchingDetails, 5 bytes: version 1 (1 byte), Score (int32, >= 0).
 *   KesMatchingDetails: version 1, Score (int32, >= 0), Count (1 byte), then
 *     per entry: Score (int32, >= 0), MatchedIndex (int16, -1..255), details
 *     flag (1 byte, 0 or 1) and, with flag 1, a stored KEMatchingDetails.
 *   KlsMatchingDetails: version 1, Score (double, 0..1), MatchedIndex (int16,
 *     -1..255), Count (1 byte), then per entry: Score (double, 0..1),
 *     MatchedIndex (int16, -1..255).
 *
 * Common rules of the functions below:
 *  - every function clears the calling thread's previous error first (the
 *    free functions excepted, which record nothing);
 *  - a null record, stream or out argument gives -11 "<name> is NULL";
 *  - a writer tests each value before writing it: a value outside its range
 *    gives -10 (default message) and writing stops; bytes already written
 *    stay in the stream;
 *  - a reader refuses a version other than 1 and any value outside its range
 *    with -13 (default message); a stream that ends early gives -15; on
 *    failure nothing is handed out;
 *  - allocation failures give -4.
 * Writers and readers work at the stream's current position and leave the
 * stream open; SaveToMemory hands out a block the caller frees with KFree.
 */
#ifndef K_MATCHING_DETAILS_H
#define K_MATCHING_DETAILS_H

#include "KStream.h"

K_EXTERN_C_BEGIN

/* ---- iris record pair ----------------------------------------------------- */

typedef struct KEMatchingDetails_ {
    KInt32 Score;  /* score of the record pair */
} KEMatchingDetails;

/* A new record with Score 0 in *ppDetails (null on failure). */
K_API KResult KEMatchingDetailsCreate(KEMatchingDetails **ppDetails);
/* Score 0. */
K_API KResult KEMatchingDetailsReset(KEMatchingDetails *pDetails);
/* Releases the record; null does nothing. */
K_API void KEMatchingDetailsFree(KEMatchingDetails *pDetails);
/* Copies the Score of pSrc into pDst. */
K_API KResult KEMatchingDetailsCopy(KEMatchingDetails *pDst, const KEMatchingDetails *pSrc);
/* Writes the stored form; a negative Score gives -10. */
K_API KResult KEMatchingDetailsWrite(const KEMatchingDetails *pDetails, HKStream hStream);
/* The stored form in a new block: *ppBuffer (free with KFree) and *pSize. */
K_API KResult KEMatchingDetailsSaveToMemory(const KEMatchingDetails *pDetails, void **ppBuffer, KSizeType *pSize);
/* Reads a stored form into a new record in *ppDetails. */
K_API KResult KEMatchingDetailsRead(HKStream hStream, KEMatchingDetails **ppDetails);
/* Reads a stored form from the first size bytes of pBuffer into a new record. */
K_API KResult KEMatchingDetailsCreateFromMemory(const void *pBuffer, KSizeType size, KEMatchingDetails **ppDetails);

/* ---- iris template ---------------------------------------------------------- */

typedef struct KesMatchingDetailsEntry_ {
    KInt32 Score;                /* best score of this probe record */
    KInt32 MatchedIndex;         /* gallery record that gave it; -1 none */
    KEMatchingDetails *Details;  /* details of that pair, owned; null when absent */
} KesMatchingDetailsEntry;

typedef struct KesMatchingDetails_ {
    KInt32 Score;                      /* template score */
    KInt32 Count;                      /* entries: one per probe record, 0..255 */
    KesMatchingDetailsEntry *Entries;  /* owned */
} KesMatchingDetails;

/* A new record of count entries (0..255), reset (see below), with no entry
 * details; count -1 makes no entry array (Count 0). When ppScratch is not
 * null a new KEMatchingDetails is also stored there (the caller owns it).
 * count below -1 or above 255: -12 "count is out of range". On failure both
 * outs are set to null. */
K_API KResult KesMatchingDetailsCreate(KInt32 count, KEMatchingDetails **ppScratch, KesMatchingDetails **ppDetails);
/* Score 0; every entry Score 0, MatchedIndex -1 and its details reset. */
K_API KResult KesMatchingDetailsReset(KesMatchingDetails *pDetails);
/* Releases every entry's details, the entries and the record; null does
 * nothing. */
K_API void KesMatchingDetailsFree(KesMatchingDetails *pDetails);
/* Writes the stored form: -10 for a negative Score or entry Score, a Count
 * outside 0..255 or an entry MatchedIndex outside -1..255. */
K_API KResult KesMatchingDetailsWrite(const KesMatchingDetails *pDetails, HKStream hStream);
K_API KResult KesMatchingDetailsSaveToMemory(const KesMatchingDetails *pDetails, void **ppBuffer, KSizeType *pSize);
/* Reads a stored form into a new record; a details flag above 1 gives -13. */
K_API KResult KesMatchingDetailsRead(HKStream hStream, KesMatchingDetails **ppDetails);
K_API KResult KesMatchingDetailsCreateFromMemory(const void *pBuffer, KSizeType size, KesMatchingDetails **ppDetails);

/* ---- face template ------------------------------------------------------------ */

typedef struct KlsMatchingDetailsEntry_ {
    KDouble Score;        /* best score of this probe record, 0..1 */
    KInt32 MatchedIndex;  /* gallery record that gave it; -1 none */
} KlsMatchingDetailsEntry;

typedef struct KlsMatchingDetails_ {
    KDouble Score;                     /* template score, 0..1 */
    KInt32 MatchedIndex;               /* probe record that gave the best score; -1 none */
    KInt32 Count;                      /* entries: one per probe record, 0..255 */
    KlsMatchingDetailsEntry *Entries;  /* owned */
} KlsMatchingDetails;

/* A new record of count entries (0..255; -1: no entry array, Count 0) with
 * Score 0, MatchedIndex -1 and every entry Score 0, MatchedIndex -1.
 * count below -1 or above 255: -12 "count is out of range". On failure
 * *ppDetails is set to null. */
K_API KResult KlsMatchingDetailsCreate(KInt32 count, KlsMatchingDetails **ppDetails);
/* Score 0, MatchedIndex -1, every entry Score 0 and MatchedIndex -1. */
K_API KResult KlsMatchingDetailsReset(KlsMatchingDetails *pDetails);
/* Releases the entries and the record; null does nothing. */
K_API void KlsMatchingDetailsFree(KlsMatchingDetails *pDetails);
/* Writes the stored form: -10 for a score outside 0..1 (NaN included), a
 * MatchedIndex outside -1..255 or a Count outside 0..255. */
K_API KResult KlsMatchingDetailsWrite(const KlsMatchingDetails *pDetails, HKStream hStream);
K_API KResult KlsMatchingDetailsSaveToMemory(const KlsMatchingDetails *pDetails, void **ppBuffer, KSizeType *pSize);
K_API KResult KlsMatchingDetailsRead(HKStream hStream, KlsMatchingDetails **ppDetails);
K_API KResult KlsMatchingDetailsCreateFromMemory(const void *pBuffer, KSizeType size, KlsMatchingDetails **ppDetails);

K_EXTERN_C_END

#endif

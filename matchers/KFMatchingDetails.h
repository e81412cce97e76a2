/* Matching details of finger and palm comparisons and their stored forms.
 *
 * KFMatchingDetails describes one record pair: the score and, for each of the
 * six probe sub-record positions (main, inverted, not filtered, not filtered
 * inverted, light, light inverted), the sub-record comparison made there.
 * KfsMatchingDetails describes one template pair: per probe record the best
 * gallery record and that pair's KFMatchingDetails.
 *
 * Limits (finger / palm): centre 0..2047 / 0..16383; translations
 * -4094..4094 / -32766..32766; MatedMinutiaCount -1..255 / -1..65535; a
 * minutia index 0..254 / 0..65534.
 *
 * Stored forms (little-endian):
 *   KFMatchingDetails (written as version 3; 1 to 3 read): version, IsPalm
 *     byte (version 3 only), Score (int32, >= 0), six entries of: CenterX,
 *     CenterY (uint16), Rotation (byte), TranslationX, TranslationY (int16)
 *     (versions 2 and 3), MatedMinutiaCount (int16 finger, int32 palm), the
 *     pairs (probe then gallery index, bytes for fingers, uint16 for palms),
 *     Score and ConsistentPairCount (int32, >= -1).
 *   KfsMatchingDetails (written as version 2; 1 and 2 read): version, IsPalm
 *     byte (version 2 only), Score (int32, >= 0), Count (byte), then per entry
 *     Score (int32, >= 0), MatchedIndex (int16, -1..255), a presence byte and,
 *     when 1, a stored KFMatchingDetails of the same IsPalm.
 *
 * Common rules: records are plain heap blocks owned by the caller and freed
 * with their own free function. No failure carries a message: -11 for a null
 * required argument, -12 for a creation count out of range, -10 for a value
 * out of range when writing (writing stops, bytes already written stay in the
 * stream), -13 for malformed stored data and -15 for a stream that ends early
 * when reading (nothing is handed out), -4 when memory runs out. Every
 * function but the free functions clears the calling thread's error first.
 * Writers check MatedMinutiaCount against the pairs only through the limits;
 * callers keep counts within the arrays they created.
 */
#ifndef K_F_MATCHING_DETAILS_H
#define K_F_MATCHING_DETAILS_H

#include "KStream.h"

K_EXTERN_C_BEGIN

#define KF_MATCHING_DETAILS_ENTRY_COUNT 6

typedef struct KFMatedMinutiae_ {
    KInt32 ProbeIndex;
    KInt32 GalleryIndex;
} KFMatedMinutiae;

typedef struct KFMatchingDetailsEntry_ {
    KInt32 CenterX;              /* mean X of the mated gallery minutiae */
    KInt32 CenterY;
    KUInt8 Rotation;             /* gallery to probe, 256ths of a turn */
    KInt32 TranslationX;         /* shift after the turn about the centre */
    KInt32 TranslationY;
    KInt32 MatedMinutiaCount;    /* -1: the entry carries none */
    KFMatedMinutiae *MatedMinutiae; /* owned; capacity fixed at creation */
    KInt32 Score;                /* -1: this position was not compared */
    KInt32 ConsistentPairCount;  /* -1: not compared */
} KFMatchingDetailsEntry;

typedef struct KFMatchingDetails_ {
    KInt32 IsPalm;
    KInt32 Score;
    KFMatchingDetailsEntry Entries[KF_MATCHING_DETAILS_ENTRY_COUNT];
} KFMatchingDetails;

typedef struct KfsMatchingDetailsEntry_ {
    KInt32 Score;                /* best score of this probe record */
    KInt32 MatchedIndex;         /* gallery record of that score; -1 none */
    KFMatchingDetails *Details;  /* owned; null when absent */
} KfsMatchingDetailsEntry;

typedef struct KfsMatchingDetails_ {
    KInt32 IsPalm;
    KInt32 Score;
    KInt32 Count;                      /* entries, 0..255 */
    KfsMatchingDetailsEntry *Entries;  /* owned */
} KfsMatchingDetails;

/* A new record in *ppDetails: for each position k with countk >= 0 an array
 * of countk pairs (-1: none); a count below -1 or above the limit: -12. Then
 * reset. On failure null is stored. */
K_API KResult KFMatchingDetailsCreate(KBool isPalm, KInt32 count0, KInt32 count1, KInt32 count2, KInt32 count3,
                                      KInt32 count4, KInt32 count5, KFMatchingDetails **ppDetails);
/* Score 0; every entry: centre, rotation and translations 0,
 * MatedMinutiaCount, Score and ConsistentPairCount -1 (arrays kept). */
K_API KResult KFMatchingDetailsReset(KFMatchingDetails *pDetails);
/* Frees the arrays and the record; null does nothing. */
K_API void KFMatchingDetailsFree(KFMatchingDetails *pDetails);
/* Frees the MatedMinutiae arrays of 36 consecutive entries (six rows of six,
 * as a self-match fills them); the entries stay the caller's. Null does
 * nothing. */
K_API void KFMatchingDetailsFreePairs(KFMatchingDetailsEntry *arEntries);
/* Copies IsPalm, Score and every entry field; mated minutiae go into pDst's
 * arrays, which must have been created for the same probe (an entry of pDst
 * without an array for a pSrc entry with pairs: -10). */
K_API KResult KFMatchingDetailsCopy(KFMatchingDetails *pDst, const KFMatchingDetails *pSrc);
/* Copies one entry, its mated minutiae into a new array of pSrc's count
 * (none for -1 or 0); pDst's previous array is not freed. */
K_API KResult KFMatchingDetailsEntryCopy(KFMatchingDetailsEntry *pDst, const KFMatchingDetailsEntry *pSrc);
K_API KResult KFMatchingDetailsWrite(const KFMatchingDetails *pDetails, HKStream hStream);
K_API KResult KFMatchingDetailsRead(HKStream hStream, KFMatchingDetails **ppDetails);
K_API KResult KFMatchingDetailsSaveToMemory(const KFMatchingDetails *pDetails, void **ppBuffer, KSizeType *pSize);
K_API KResult KFMatchingDetailsCreateFromMemory(const void *pBuffer, KSizeType size, KFMatchingDetails **ppDetails);

/* A new record of count entries (-1: no entry array, Count 0; else 0..255,
 * -12 otherwise), zero-filled and reset; with ppScratch also a
 * KFMatchingDetails with every array at the limit (255 or 65535 pairs). On
 * failure null is stored through both. */
K_API KResult KfsMatchingDetailsCreate(KBool isPalm, KInt32 count, KFMatchingDetails **ppScratch,
                                       KfsMatchingDetails **ppDetails);
/* Score 0; every entry Score 0, MatchedIndex -1 and its details reset. */
K_API KResult KfsMatchingDetailsReset(KfsMatchingDetails *pDetails);
/* Frees every entry's details, the entries and the record; null does nothing. */
K_API void KfsMatchingDetailsFree(KfsMatchingDetails *pDetails);
K_API KResult KfsMatchingDetailsWrite(const KfsMatchingDetails *pDetails, HKStream hStream);
K_API KResult KfsMatchingDetailsRead(HKStream hStream, KfsMatchingDetails **ppDetails);
K_API KResult KfsMatchingDetailsSaveToMemory(const KfsMatchingDetails *pDetails, void **ppBuffer, KSizeType *pSize);
K_API KResult KfsMatchingDetailsCreateFromMemory(const void *pBuffer, KSizeType size, KfsMatchingDetails **ppDetails);

K_EXTERN_C_END

#endif

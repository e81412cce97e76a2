/* Bit agreement counts of two bit strings of equal length.
 *
 * Both count functions return the number of bit positions in which the two
 * strings agree: 8 x length minus the number of differing bits. The plain
 * form works on any processor (it uses the processor's population count and
 * vector units when Core's processor detection reports them); the block form
 * is the vector form that keeps its constants and its accumulator in a
 * count-mask block. Both give the same result for the same input.
 *
 * Lengths are in bytes. A length that is not a multiple of 4 has its last
 * bytes counted one by one, and long strings are counted in wide
 * accumulators, so every length from 0 to 268,435,455 gives the exact count
 * and nothing is read past the given length.
 *
 * None of these functions clears the calling thread's previous error; each
 * records an error only when it fails. Failures are negative results:
 * -11 "<name> is NULL" for a null string or block (a null string with length
 * 0 is accepted), -12 "length is less than zero", -12 "length is out of
 * range" (above 268,435,455, whose bit count would not fit the result).
 */
#ifndef K_BIT_COUNT_H
#define K_BIT_COUNT_H

#include "KTypes.h"

K_EXTERN_C_BEGIN

/* The count-mask block of the block form: four 16-byte masks (each of its
 * 32-bit word repeated four times) and an accumulator of eight 16-bit lanes.
 * 80 bytes, 16-byte aligned. A call of KBlockBitDifferenceCount clears and
 * uses the accumulator, so one block serves one thread at a time. */
typedef struct KBitCountMasks_ {
    KUInt32 Mask55[4];       /* 0x55555555: bit pairs */
    KUInt32 Mask33[4];       /* 0x33333333: nibbles */
    KUInt32 Mask0F[4];       /* 0x0F0F0F0F: bytes */
    KUInt32 Mask00FF[4];     /* 0x00FF00FF: 16-bit lanes */
    KUInt16 Accumulator[8];
} KBitCountMasks;

/* Agreeing bits of the first `length` bytes of pA and pB. */
K_API KInt32 KBitDifferenceCount(const void *pA, const void *pB, KInt32 length);

/* The same count in the block form with the count-mask block pMasks.
 * pA and pB may have any alignment. -11 "pMasks is NULL" for a null block. */
K_API KInt32 KBlockBitDifferenceCount(const void *pA, const void *pB, KInt32 length, KBitCountMasks *pMasks);

/* The vector step of the block form: the number of differing bits of
 * blockCount blocks of 64 bytes. The count is exact for every blockCount
 * from 0 to 4,194,303 (larger: -12 "blockCount is out of range"; negative:
 * -12 "blockCount is less than zero"); the accumulator of pMasks holds the
 * last 16-bit partial sums. */
K_API KInt32 KBlockXorPopCount(const void *pA, const void *pB, KBitCountMasks *pMasks, KInt32 blockCount);

/* Allocates a count-mask block (80 bytes, 16-byte aligned) with its masks
 * filled and its accumulator cleared. ppBlock null: -11 "ppBlock is NULL";
 * allocation failure -4 (*ppBlock null). Free it with KBitCountMasksFree. */
K_API KResult KBitCountMasksCreate(KBitCountMasks **ppBlock);

/* Frees a block of KBitCountMasksCreate; null does nothing. */
K_API void KBitCountMasksFree(KBitCountMasks *pBlock);

K_EXTERN_C_END

#endif

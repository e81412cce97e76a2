/* Memory blocks. Every block a library hands to a caller comes from here and
 * is released with KFree (plain blocks) or KAlignedFree (aligned blocks).
 * Sizes are unsigned 32-bit. Failures are recorded in the calling thread's
 * error record; success never clears an earlier error.
 *
 * Aligned blocks on this 64-bit target: the two hidden words below the
 * (pointer-aligned) address are pointer-sized (underlying block address, then
 * the requested size) and the minimum alignment is the pointer size.
 */
#ifndef K_MEMORY_H
#define K_MEMORY_H

#include "KTypes.h"

K_EXTERN_C_BEGIN

K_API KResult KAlloc(KSizeType size, void **ppBlock);
K_API KResult KCAlloc(KSizeType size, void **ppBlock);
/* On failure (-4) *ppBlock keeps the old block, which stays valid. */
K_API KResult KReAlloc(void **ppBlock, KSizeType size);
K_API void KFree(void *pBlock);

K_API KResult KAlignedAlloc(KSizeType size, KSizeType alignment, KSizeType offset, void **ppBlock);
K_API KResult KAlignedCAlloc(KSizeType size, KSizeType alignment, KSizeType offset, void **ppBlock);
/* On failure the old block is kept and *ppBlock still names it (callers such
 * as lists must stay unchanged when growth fails). */
K_API KResult KAlignedReAlloc(void **ppBlock, KSizeType size, KSizeType alignment, KSizeType offset);
K_API void KAlignedFree(void *pBlock);

K_API KResult KCopy(void *pDstBlock, const void *pSrcBlock, KSizeType length);
K_API KResult KMove(void *pDstBlock, const void *pSrcBlock, KSizeType length);
K_API KResult KFill(void *pBlock, KInt32 value, KSizeType length);
K_API KResult KCompare(const void *pBlock1, const void *pBlock2, KSizeType length, KInt32 *pResult);

K_API KResult KFillByteRow(void *pBlock, KInt32 value, KSizeType count);
K_API KResult KFillSByteRow(void *pBlock, KInt32 value, KSizeType count);
K_API KResult KFillBlock(void *pBlock, KInt32 value, KSizeType count);
K_API KResult KFillRow16(void *pRow, KInt32 value, KSizeType count);
K_API KResult KFillInt16Row(void *pRow, KInt32 value, KSizeType count);
K_API KResult KFillUInt16Row(void *pRow, KInt32 value, KSizeType count);
K_API KResult KFillWordRow(void *pRow, KInt32 value, KSizeType count);
K_API KResult KFillInt32Row(void *pRow, KInt32 value, KSizeType count);
K_API KResult KFillRow32(void *pRow, KInt32 value, KSizeType count);
K_API KResult KFillUInt32Row(void *pRow, KUInt32 value, KSizeType count);
K_API KResult KFillDWordRow(void *pRow, KUInt32 value, KSizeType count);
K_API KResult KFillRow64(void *pRow, KInt64 value, KSizeType count);
K_API KResult KFillInt64Row(void *pRow, KInt64 value, KSizeType count);
K_API KResult KFillDoubleRow(void *pRow, KDouble value, KSizeType count);

K_EXTERN_C_END

#endif

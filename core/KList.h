/* Growable lists embedded in objects (records, templates, working data).
 *
 * A KList is a plain value kept inside its holder: the holder sets it up with
 * KListInit, grows it with K_LIST_ENSURE_CAPACITY before an append, writes the
 * new entry at index Count and adds 1 to Count, and releases the items with
 * KListFree. Users may read Items and Count directly and may lower Count to
 * cut the list. Items are untyped; every operation takes the entry size.
 *
 * Growth rule (K_LIST_ENSURE_CAPACITY): when Capacity is below the needed
 * count, the capacity grows in steps until it holds it; GrowthDelta 0 means
 * the list cannot grow, a positive delta is added at each step, a negative
 * delta d adds Capacity / -d at each step (so -1 doubles). The capacity is
 * never set below 16. Items are reallocated with KAlignedReAlloc when the
 * list has an alignment, else with KReAlloc. Any failure leaves the list as
 * it was.
 */
#ifndef K_LIST_H
#define K_LIST_H

#include "KTypes.h"

K_EXTERN_C_BEGIN

typedef struct KList_ {
    KInt32 MaxCapacity;   /* growth never goes above this */
    KInt32 GrowthDelta;   /* 0: fixed; > 0: added; < 0: Capacity / -delta added */
    KInt32 Capacity;      /* entries the items block has room for */
    KInt32 Count;         /* entries in use */
    KInt32 Alignment;     /* 0: plain block (KAlloc); else aligned block (KAlignedAlloc) */
    void *Items;          /* Capacity entries, owned by the list */
} KList;

/* The smallest capacity a list is given when it grows. */
#define K_LIST_MIN_CAPACITY 16

/* Sets up *pList (any previous content is overwritten, not freed) with room
 * for `capacity` entries of `itemSize` bytes, Count 0.
 * Does not clear the previous error.
 * Returns 0; -11 "pList is NULL"; -12 "capacity is less than zero" or
 * "maxCapacity is less than zero"; -12 "capacity is greater than
 * KList.MaxCapacity"; -10 "alignment must be power of 2" (also for a
 * negative alignment); -4 when the items cannot be allocated (also when
 * capacity * itemSize does not fit a 32-bit size). On failure *pList is
 * left empty (no items, Capacity 0) with the given settings. */
K_API KResult KListInit(KList *pList, KSizeType itemSize, KInt32 capacity, KInt32 maxCapacity,
                        KInt32 growthDelta, KInt32 alignment);

/* Frees the items (KAlignedFree or KFree by the alignment) and sets Items to
 * null and Capacity and Count to 0; the settings stay. Entries are not
 * released: free what they own first. Null does nothing. Never fails. */
K_API void KListFree(KList *pList);

/* Makes room for `needed` entries of `itemSize` bytes by the growth rule
 * above. Does not clear the previous error. Checks, in order, once the new
 * capacity is computed (they also run when no growth is needed):
 *   -7  "KList is not growable" (growth needed, GrowthDelta 0);
 *   -12 "K_LIST_ENSURE_CAPACITY_newCapacity is less than zero" (the growth
 *       overflows a 32-bit count);
 *   -12 "K_LIST_ENSURE_CAPACITY_newCapacity is less than KList.Count";
 *   -12 "K_LIST_ENSURE_CAPACITY_newCapacity is greater than KList.MaxCapacity"
 *   (parameter "K_LIST_ENSURE_CAPACITY_newCapacity" for the three);
 *   -4  when the items cannot be reallocated, or capacity * itemSize does not
 *       fit a 32-bit size.
 * A list whose capacity is below -GrowthDelta (so a step would add nothing)
 * grows straight to the needed count. On failure the list is unchanged.
 * pList null: -11 "pList is NULL". */
K_API KResult KListEnsureCapacity(KList *pList, KSizeType itemSize, KInt32 needed);

/* Records -12 "<szCountName> is less than zero" (parameter szCountName) when
 * count is negative, else returns 0. Does not clear the previous error. */
K_API KResult KListCheckCount(KInt32 count, const KWChar *szCountName);

/* Removes `count` entries from `index` on, moving the later entries down and
 * lowering Count. Does not clear the previous error. Checks in order:
 * index < 0: -12 "<szIndex> is less than zero"; index > Count: -12
 * "<szIndex> is greater than KList.Count"; count < 0: -12 "<szCount> is
 * less than zero"; index + count > Count: -10 "<szIndex> plus <szCount> is
 * greater than KList.Count". The parameter name is the message without its
 * suffix. Removed entries are not released. pList null: -11. */
K_API KResult KListRemoveRange(KList *pList, KSizeType itemSize, KInt32 index, KInt32 count, const KWChar *szIndex,
                               const KWChar *szCount);

/* Growth before an append: K_LIST_ENSURE_CAPACITY(pRecord->Features,
 * sizeof(KEFeature), pRecord->Features.Count + 1). `list` is an lvalue. */
#define K_LIST_ENSURE_CAPACITY(list, itemSize, needed) KListEnsureCapacity(&(list), (itemSize), (needed))

/* Count check naming the list as written at the call site, e.g.
 * K_LIST_CHECK_COUNT(pRecord->Features) records
 * "(pRecord->Features).Count is less than zero". */
#define K_LIST_CHECK_COUNT(list) KListCheckCount((list).Count, L"(" #list ").Count")

/* Range removal naming the index and count expressions as written. */
#define K_LIST_REMOVE_RANGE(list, itemSize, index, count) \
    KListRemoveRange(&(list), (itemSize), (index), (count), L"" #index, L"" #count)

/* Typed view of the items. */
#define K_LIST_ITEMS(list, type) ((type *)(list).Items)

K_EXTERN_C_END

#endif

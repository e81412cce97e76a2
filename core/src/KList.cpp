// Growable lists: set-up, growth by the list's delta, range removal.
#include "KList.h"

#include <cstdint>
#include <new>
#include <string>

#include "KMemory.h"
#include "internal/KCheck.hpp"

using namespace Vantor::Internal;

namespace {

constexpr wchar_t kNewCapacity[] = L"K_LIST_ENSURE_CAPACITY_newCapacity";

// Bytes for `capacity` entries, or false when that does not fit a block size.
bool ItemsSize(KInt64 capacity, KSizeType itemSize, KSizeType *pSize) {
    KUInt64 bytes = static_cast<KUInt64>(capacity) * itemSize;  // both below 2^32: no overflow
    if (bytes > UINT32_MAX) return false;
    *pSize = static_cast<KSizeType>(bytes);
    return true;
}

KResult AllocateItems(KInt32 alignment, KSizeType size, void **ppItems) {
    return alignment ? KAlignedAlloc(size, static_cast<KSizeType>(alignment), 0, ppItems) : KAlloc(size, ppItems);
}

// Resizes the items in place of *ppItems; on failure *ppItems is untouched.
KResult ResizeItems(KInt32 alignment, KSizeType size, void **ppItems) {
    void *items = *ppItems;
    if (!items) {
        KResult result = AllocateItems(alignment, size, &items);
        if (result < 0) return result;
    } else {
        KResult result = alignment ? KAlignedReAlloc(&items, size, static_cast<KSizeType>(alignment), 0)
                                   : KReAlloc(&items, size);
        if (result < 0) return result;
    }
    *ppItems = items;
    return 0;
}

// The capacity the growth rule gives for `needed` entries, computed without
// wrapping: it may exceed the 32-bit range, which the caller reports.
KResult GrownCapacity(const KList &list, KInt32 needed, KInt64 *pCapacity) {
    KInt64 capacity = list.Capacity;
    if (capacity >= needed) {
        *pCapacity = capacity;
        return 0;
    }
    if (list.GrowthDelta == 0) return KSetError(KE_InvalidOperation, L"KList is not growable");
    KInt64 step = list.GrowthDelta > 0 ? list.GrowthDelta : capacity / -static_cast<KInt64>(list.GrowthDelta);
    if (step <= 0) {
        // A list smaller than -delta (or with a negative capacity) would
        // never make progress by its own steps.
        *pCapacity = needed;
        return 0;
    }
    KInt64 steps = (static_cast<KInt64>(needed) - capacity + step - 1) / step;
    *pCapacity = capacity + steps * step;
    return 0;
}

}  // namespace

extern "C" {

KResult KListInit(KList *pList, KSizeType itemSize, KInt32 capacity, KInt32 maxCapacity, KInt32 growthDelta,
                  KInt32 alignment) {
    if (!pList) return KSetArgNull(L"pList");
    *pList = KList{maxCapacity, growthDelta, 0, 0, alignment, nullptr};
    if (capacity < 0) return KSetArgNegative(L"capacity");
    if (maxCapacity < 0) return KSetArgNegative(L"maxCapacity");
    if (capacity > maxCapacity)
        return KSetArgError(KE_ArgumentOutOfRange, L"capacity", L" is greater than KList.MaxCapacity");
    if (alignment < 0 || (alignment & (alignment - 1)))
        return KSetError(KE_Argument, L"alignment must be power of 2");
    KSizeType size = 0;
    if (!ItemsSize(capacity, itemSize, &size)) return KSetError(KE_OutOfMemory);
    if (size == 0) return 0;
    void *items = nullptr;
    if (KResult result = AllocateItems(alignment, size, &items); result < 0) return result;
    pList->Items = items;
    pList->Capacity = capacity;
    return 0;
}

void KListFree(KList *pList) {
    if (!pList) return;
    if (pList->Alignment)
        KAlignedFree(pList->Items);
    else
        KFree(pList->Items);
    pList->Items = nullptr;
    pList->Capacity = 0;
    pList->Count = 0;
}

KResult KListEnsureCapacity(KList *pList, KSizeType itemSize, KInt32 needed) {
    if (!pList) return KSetArgNull(L"pList");
    KInt64 newCapacity = 0;
    if (KResult result = GrownCapacity(*pList, needed, &newCapacity); result < 0) return result;
    // A growth past the 32-bit range is what a 32-bit count would see as a
    // negative capacity.
    if (newCapacity < 0 || newCapacity > INT32_MAX) return KSetArgNegative(kNewCapacity);
    if (newCapacity < pList->Count)
        return KSetArgError(KE_ArgumentOutOfRange, kNewCapacity, L" is less than KList.Count");
    if (newCapacity > pList->MaxCapacity)
        return KSetArgError(KE_ArgumentOutOfRange, kNewCapacity, L" is greater than KList.MaxCapacity");
    if (newCapacity < K_LIST_MIN_CAPACITY) newCapacity = K_LIST_MIN_CAPACITY;
    if (newCapacity == pList->Capacity && (pList->Items || itemSize == 0)) return 0;
    KSizeType size = 0;
    if (!ItemsSize(newCapacity, itemSize, &size)) return KSetError(KE_OutOfMemory);
    if (KResult result = ResizeItems(pList->Alignment, size, &pList->Items); result < 0) return result;
    pList->Capacity = static_cast<KInt32>(newCapacity);
    return 0;
}

KResult KListCheckCount(KInt32 count, const KWChar *szCountName) {
    return count < 0 ? KSetArgNegative(szCountName ? szCountName : L"count") : 0;
}

KResult KListRemoveRange(KList *pList, KSizeType itemSize, KInt32 index, KInt32 count, const KWChar *szIndex,
                         const KWChar *szCount) {
    if (!pList) return KSetArgNull(L"pList");
    const wchar_t *indexName = szIndex ? szIndex : L"index";
    const wchar_t *countName = szCount ? szCount : L"count";
    if (index < 0) return KSetArgNegative(indexName);
    if (index > pList->Count) return KSetArgError(KE_ArgumentOutOfRange, indexName, L" is greater than KList.Count");
    if (count < 0) return KSetArgNegative(countName);
    if (static_cast<KInt64>(index) + count > pList->Count) {
        try {
            const std::wstring name = std::wstring(indexName) + L" plus " + countName;
            return KSetArgError(KE_Argument, name.c_str(), L" is greater than KList.Count");
        } catch (const std::bad_alloc &) {
            return KSetError(KE_OutOfMemory);
        }
    }
    KInt32 tail = pList->Count - index - count;
    if (count > 0 && tail > 0) {
        auto *items = static_cast<KByte *>(pList->Items);
        KSizeType tailBytes = 0;
        // The tail lies inside the items block, whose size fits a block size.
        ItemsSize(tail, itemSize, &tailBytes);
        KMove(items + static_cast<size_t>(index) * itemSize, items + static_cast<size_t>(index + count) * itemSize,
              tailBytes);
    }
    pList->Count -= count;
    return 0;
}

}  // extern "C"

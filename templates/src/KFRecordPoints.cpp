// Editing a finger record: the cores, deltas and double cores, the minutiae
// and neighbours of the main sub-record, and truncation, filtering and
// sorting over every present sub-record.
#include <cstring>

#include "KError.h"
#include "KFRecordForms.hpp"
#include "KMemory.h"
#include "internal/KCheck.hpp"

using namespace Vantor::Internal;

namespace {

// Floor applied by PointList::SetCapacity, so smaller requests still reserve 16 items.
constexpr KInt32 kMinimalListCapacity = 16;

// Common entry of the functions below: it clears the previous error, then checks the handle's type
// before the cast. *ppRecord is set on success alone, so callers must return on a negative result
// before using it.
KResult Enter(HKObject hRecord, KFRecord **ppRecord) {
    KErrorClear();
    if (KResult result = KCheckHandle(hRecord, KFRecordTypeOf(), L"hRecord"); result < 0) return result;
    *ppRecord = reinterpret_cast<KFRecord *>(hRecord);
    return 0;
}

// The overloads let PointList::Set and Insert check any point type by the same call. Whether a
// position fits depends on the record, so the same point may be accepted by one record and refused
// by another.
bool Acceptable(const KFRecord *pRecord, const KFCore &c) { return PointFits(pRecord, c.X, c.Y) && AngleFits(c.Angle); }
bool Acceptable(const KFRecord *pRecord, const KFDelta &d) {
    // A single unfit angle of the three refuses the whole delta.
    return PointFits(pRecord, d.X, d.Y) && AngleFits(d.Angle1) && AngleFits(d.Angle2) && AngleFits(d.Angle3);
}
bool Acceptable(const KFRecord *pRecord, const KFDoubleCore &d) { return PointFits(pRecord, d.X, d.Y); }

// The second parameter serves to choose the overload and is not dereferenced, which is why callers
// may pass a null pointer of the right type.
KList &ListOf(KFRecord *pRecord, const KFCore *) { return pRecord->Cores; }
KList &ListOf(KFRecord *pRecord, const KFDelta *) { return pRecord->Deltas; }
KList &ListOf(KFRecord *pRecord, const KFDoubleCore *) { return pRecord->DoubleCores; }

// Inserting allows index equal to the count, meaning append; access does not. With 5 items, insert
// takes 0 to 5 and access 0 to 4.
KResult CheckIndex(KInt32 index, KInt32 bound, bool insert) {
    if (index < 0) return KSetArgNegative(L"index");
    if (insert ? index > bound : index >= bound)
        return KSetArgError(KE_ArgumentOutOfRange, L"index",
                            insert ? L" is greater than KList.Count" : L" is greater than or equal to KList.Count");
    return 0;
}

// The operations of one point list.
template <typename Point>
struct PointList {
    // There is no value to deduce the list from, so a typed null pointer selects it.
    static KResult Count(HKObject hRecord, KInt32 *pValue) {
        KFRecord *pRecord = nullptr;
        if (KResult result = Enter(hRecord, &pRecord); result < 0) return result;
        if (!pValue) return KSetError(KE_ArgumentNull);
        *pValue = ListOf(pRecord, static_cast<Point *>(nullptr)).Count;
        return 0;
    }
    static KResult Get(HKObject hRecord, KInt32 index, Point *pValue) {
        KFRecord *pRecord = nullptr;
        if (KResult result = Enter(hRecord, &pRecord); result < 0) return result;
        if (!pValue) return KSetError(KE_ArgumentNull);
        KList &list = ListOf(pRecord, pValue);
        if (KResult result = CheckIndex(index, list.Count, false); result < 0) return result;
        *pValue = K_LIST_ITEMS(list, Point)[index];
        return 0;
    }
    // Takes no length: the caller must provide room for as many items as Count reports at that
    // moment.
    static KResult GetAll(HKObject hRecord, Point *arValues) {
        KFRecord *pRecord = nullptr;
        if (KResult result = Enter(hRecord, &pRecord); result < 0) return result;
        if (!arValues) return KSetError(KE_ArgumentNull);
        KList &list = ListOf(pRecord, arValues);
        // An empty list may have no storage, and memcpy must not be given a null pointer even for
        // zero bytes.
        if (list.Count > 0) std::memcpy(arValues, list.Items, static_cast<size_t>(list.Count) * sizeof(Point));
        return 0;
    }
    static KResult Set(HKObject hRecord, KInt32 index, const Point *pValue) {
        KFRecord *pRecord = nullptr;
        if (KResult result = Enter(hRecord, &pRecord); result < 0) return result;
        if (!pValue) return KSetError(KE_ArgumentNull);
        // The value is judged before the index, so a call with both wrong reports KE_Argument.
        if (!Acceptable(pRecord, *pValue)) return KSetError(KE_Argument);
        KList &list = ListOf(pRecord, pValue);
        if (KResult result = CheckIndex(index, list.Count, false); result < 0) return result;
        K_LIST_ITEMS(list, Point)[index] = *pValue;
        return 0;
    }
    // Checks in the order value, list limit, index, and grows the list last. Every failure
    // therefore leaves the items and the count as they were.
    static KResult Insert(HKObject hRecord, KInt32 index, const Point *pValue) {
        KFRecord *pRecord = nullptr;
        if (KResult result = Enter(hRecord, &pRecord); result < 0) return result;
        if (!pValue) return KSetError(KE_ArgumentNull);
        if (!Acceptable(pRecord, *pValue)) return KSetError(KE_Argument);
        KList &list = ListOf(pRecord, pValue);
        // One limit for the three point types, chosen by whether the record is a palm.
        const KInt32 limit = IsPalm(pRecord) ? KFR_MAX_PALM_POINT_COUNT : KFR_MAX_FINGER_CORE_COUNT;
        if (list.Count >= limit) return KSetError(KE_InvalidOperation);
        if (KResult result = CheckIndex(index, list.Count, true); result < 0) return result;
        if (KResult result = K_LIST_ENSURE_CAPACITY(list, sizeof(Point), list.Count + 1); result < 0) return result;
        // Fetched after the capacity call, since growing may move the storage.
        Point *items = K_LIST_ITEMS(list, Point);
        // Opens a gap by moving the tail up one place. Inserting at 2 in a list of 5 moves 3
        // items; appending moves none. The ranges overlap, so memcpy would not do.
        std::memmove(items + index + 1, items + index, static_cast<size_t>(list.Count - index) * sizeof(Point));
        items[index] = *pValue;
        ++list.Count;
        return 0;
    }
    static KResult Add(HKObject hRecord, const Point *pValue) {
        KFRecord *pRecord = nullptr;
        if (KResult result = Enter(hRecord, &pRecord); result < 0) return result;
        // Appends by inserting at the current count. A null pValue is harmless to ListOf and is
        // then refused by Insert, which also repeats the handle check.
        return Insert(hRecord, ListOf(pRecord, pValue).Count, pValue);
    }
    static KResult Remove(HKObject hRecord, KInt32 index) {
        KFRecord *pRecord = nullptr;
        if (KResult result = Enter(hRecord, &pRecord); result < 0) return result;
        KList &list = ListOf(pRecord, static_cast<Point *>(nullptr));
        if (KResult result = CheckIndex(index, list.Count, false); result < 0) return result;
        Point *items = K_LIST_ITEMS(list, Point);
        // Closes the gap by moving the later items down: removing index 2 of 5 moves 2 items, and
        // removing the last moves none.
        std::memmove(items + index, items + index + 1, static_cast<size_t>(list.Count - index - 1) * sizeof(Point));
        --list.Count;
        return 0;
    }
    static KResult Clear(HKObject hRecord) {
        KFRecord *pRecord = nullptr;
        if (KResult result = Enter(hRecord, &pRecord); result < 0) return result;
        // Resets the count and keeps the storage, so refilling the list up to its old capacity
        // needs no allocation.
        ListOf(pRecord, static_cast<Point *>(nullptr)).Count = 0;
        return 0;
    }
    static KResult Capacity(HKObject hRecord, KInt32 *pValue) {
        KFRecord *pRecord = nullptr;
        if (KResult result = Enter(hRecord, &pRecord); result < 0) return result;
        if (!pValue) return KSetError(KE_ArgumentNull);
        *pValue = ListOf(pRecord, static_cast<Point *>(nullptr)).Capacity;
        return 0;
    }
    // Can shrink as well as grow the storage, but not below the items in use. The capacity set may
    // be larger than the one asked for: with an empty list, 3 results in 16.
    static KResult SetCapacity(HKObject hRecord, KInt32 value) {
        KFRecord *pRecord = nullptr;
        if (KResult result = Enter(hRecord, &pRecord); result < 0) return result;
        KList &list = ListOf(pRecord, static_cast<Point *>(nullptr));
        if (value < 0) return KSetArgNegative(L"value");
        if (value < list.Count) return KSetArgError(KE_ArgumentOutOfRange, L"value", L" is less than KList.Count");
        if (value > list.MaxCapacity)
            return KSetArgError(KE_ArgumentOutOfRange, L"value", L" is greater than KList.MaxCapacity");
        const KInt32 capacity = value > kMinimalListCapacity ? value : kMinimalListCapacity;
        // Comparing the adjusted value rather than the request avoids a reallocation when, say, 3
        // is asked for and 16 is already reserved.
        if (capacity == list.Capacity) return 0;
        // Computed in 64 bits so that the product cannot wrap before it is compared with the
        // 32-bit limit.
        const KUInt64 bytes = static_cast<KUInt64>(capacity) * sizeof(Point);
        if (bytes > 0xFFFFFFFFu) return KSetError(KE_OutOfMemory);
        // Works on a local copy, so that on failure the list keeps its pointer and capacity, and
        // the two change together on success.
        void *items = list.Items;
        if (KResult result = KReAlloc(&items, static_cast<KSizeType>(bytes)); result < 0) return result;
        list.Items = items;
        list.Capacity = capacity;
        return 0;
    }
};

// The main sub-record's handle after the record's check.
KResult MainOf(HKObject hRecord, HKObject *pHSubRecord) {
    // The handle is the address of the header inside the record itself. It is not a separate
    // object, so it is valid no longer than the record is.
    KFRecord *pRecord = nullptr;
    if (KResult result = Enter(hRecord, &pRecord); result < 0) return result;
    *pHSubRecord = &pRecord->SubRecords[KFR_SUB_RECORD].Header;
    return 0;
}

// The record's present sub-records, each brought up to date first.
template <typename Operation>
KResult ForEachPresent(KFRecord *pRecord, Operation operation) {
    // Runs once for the whole record, before any operation, so each operation starts from current
    // data.
    if (KResult result = KFRecordUpdateSubRecords(pRecord); result < 0) return result;
    for (int index = 0; index < KFR_SUB_RECORD_COUNT; ++index) {
        // The main sub-record at index 0 has no flag and is always visited; the others use bit
        // index - 1. Flags of 5 (bits 0 and 2) select sub-records 1 and 3 besides the main one.
        if (index > 0 && !(pRecord->SubRecordFlags & (1 << (index - 1)))) continue;
        // Stops at the first failure. Sub-records handled before it keep their changes; nothing is
        // rolled back.
        if (KResult result = operation(&pRecord->SubRecords[index]); result < 0) return result;
    }
    return 0;
}

// An order is a direction in the low two bits plus a key in the rest, and both are required. The
// key is compared as a whole, so two keys combined are refused unless the result equals one of
// those listed.
bool IsOrder(KUInt32 order) {
    const KUInt32 direction = order & 3, key = order & ~3u;
    if (direction != kfmoAscending && direction != kfmoDescending) return false;
    return key == kfmoXY || key == kfmoYX || key == kfmoAngle || key == kfmoDistanceFromCenter || key == kfmoQuality ||
           key == kfmoType;
}

}  // namespace

// Generates the exported functions for one point type, each a plain call into PointList, so
// behaviour is changed there and not here. Names is the plural, used by the functions that get or
// clear the whole list.
#define K_F_RECORD_POINT_LIST_DEFINE(Name, Names, Type)                                                              \
    KResult KFRecordGet##Name##Count(HKObject hRecord, KInt32 *pValue) { return PointList<Type>::Count(hRecord, pValue); } \
    KResult KFRecordGet##Name(HKObject hRecord, KInt32 index, Type *pValue) {                                        \
        return PointList<Type>::Get(hRecord, index, pValue);                                                         \
    }                                                                                                                \
    KResult KFRecordGet##Names(HKObject hRecord, Type *arValues) { return PointList<Type>::GetAll(hRecord, arValues); } \
    KResult KFRecordSet##Name(HKObject hRecord, KInt32 index, const Type *pValue) {                                  \
        return PointList<Type>::Set(hRecord, index, pValue);                                                         \
    }                                                                                                                \
    KResult KFRecordInsert##Name(HKObject hRecord, KInt32 index, const Type *pValue) {                               \
        return PointList<Type>::Insert(hRecord, index, pValue);                                                      \
    }                                                                                                                \
    KResult KFRecordAdd##Name(HKObject hRecord, const Type *pValue) { return PointList<Type>::Add(hRecord, pValue); } \
    KResult KFRecordRemove##Name(HKObject hRecord, KInt32 index) { return PointList<Type>::Remove(hRecord, index); }   \
    KResult KFRecordClear##Names(HKObject hRecord) { return PointList<Type>::Clear(hRecord); }                       \
    KResult KFRecordGet##Name##Capacity(HKObject hRecord, KInt32 *pValue) {                                          \
        return PointList<Type>::Capacity(hRecord, pValue);                                                           \
    }                                                                                                                \
    KResult KFRecordSet##Name##Capacity(HKObject hRecord, KInt32 value) {                                            \
        return PointList<Type>::SetCapacity(hRecord, value);                                                         \
    }

// Forwards to the sub-record operation on the main sub-record.
#define K_F_RECORD_ON_MAIN(call)                                            \
    HKObject hSubRecord = nullptr;                                          \
    if (KResult result = MainOf(hRecord, &hSubRecord); result < 0) return result; \
    return call;

extern "C" {

// Expanded inside the extern "C" block, which gives the generated functions C linkage although
// they call a C++ template.
K_F_RECORD_POINT_LIST_DEFINE(Core, Cores, KFCore)
K_F_RECORD_POINT_LIST_DEFINE(Delta, Deltas, KFDelta)
K_F_RECORD_POINT_LIST_DEFINE(DoubleCore, DoubleCores, KFDoubleCore)

KResult KFRecordGetMinutiaCount(HKObject hRecord, KInt32 *pValue) {
    // The macro supplies the whole body, including hSubRecord and the return, so no semicolon
    // follows it. It expects the parameter to be called hRecord. Checking pValue is left to the
    // sub-record function.
    K_F_RECORD_ON_MAIN(KFSubRecordGetMinutiaCount(hSubRecord, pValue))
}
KResult KFRecordGetMinutiaCapacity(HKObject hRecord, KInt32 *pValue) {
    K_F_RECORD_ON_MAIN(KFSubRecordGetMinutiaCapacity(hSubRecord, pValue))
}
KResult KFRecordSetMinutiaCapacity(HKObject hRecord, KInt32 value) {
    K_F_RECORD_ON_MAIN(KFSubRecordSetMinutiaCapacity(hSubRecord, value))
}
KResult KFRecordGetMinutia(HKObject hRecord, KInt32 index, KFMinutia *pValue) {
    K_F_RECORD_ON_MAIN(KFSubRecordGetMinutia(hSubRecord, index, pValue))
}
KResult KFRecordGetMinutiae(HKObject hRecord, KFMinutia *arValues) {
    K_F_RECORD_ON_MAIN(KFSubRecordGetMinutiae(hSubRecord, arValues))
}
KResult KFRecordSetMinutia(HKObject hRecord, KInt32 index, const KFMinutia *pValue) {
    K_F_RECORD_ON_MAIN(KFSubRecordSetMinutia(hSubRecord, index, pValue))
}
// Like the other minutia edits here, this changes the main sub-record alone. Truncating, filtering
// and sorting further down go through ForEachPresent and reach the other present sub-records too.
KResult KFRecordAddMinutia(HKObject hRecord, const KFMinutia *pValue) {
    K_F_RECORD_ON_MAIN(KFSubRecordAddMinutia(hSubRecord, pValue))
}
KResult KFRecordInsertMinutia(HKObject hRecord, KInt32 index, const KFMinutia *pValue) {
    K_F_RECORD_ON_MAIN(KFSubRecordInsertMinutia(hSubRecord, index, pValue))
}
KResult KFRecordRemoveMinutia(HKObject hRecord, KInt32 index) {
    K_F_RECORD_ON_MAIN(KFSubRecordRemoveMinutia(hSubRecord, index))
}
KResult KFRecordClearMinutiae(HKObject hRecord) { K_F_RECORD_ON_MAIN(KFSubRecordClearMinutiae(hSubRecord)) }
// The neighbour functions take minutiaIndex first, as a position in the main sub-record's minutia
// list. Where a second index follows, it selects a neighbour of that minutia.
KResult KFRecordGetMinutiaNeighborCount(HKObject hRecord, KInt32 minutiaIndex, KInt32 *pValue) {
    K_F_RECORD_ON_MAIN(KFSubRecordGetMinutiaNeighborCount(hSubRecord, minutiaIndex, pValue))
}
KResult KFRecordGetMinutiaNeighbor(HKObject hRecord, KInt32 minutiaIndex, KInt32 index, KFMinutiaNeighbor *pValue) {
    K_F_RECORD_ON_MAIN(KFSubRecordGetMinutiaNeighbor(hSubRecord, minutiaIndex, index, pValue))
}
KResult KFRecordGetMinutiaNeighbors(HKObject hRecord, KInt32 minutiaIndex, KFMinutiaNeighbor *arValues) {
    K_F_RECORD_ON_MAIN(KFSubRecordGetMinutiaNeighbors(hSubRecord, minutiaIndex, arValues))
}
KResult KFRecordSetMinutiaNeighbor(HKObject hRecord, KInt32 minutiaIndex, KInt32 index,
                                   const KFMinutiaNeighbor *pValue) {
    K_F_RECORD_ON_MAIN(KFSubRecordSetMinutiaNeighbor(hSubRecord, minutiaIndex, index, pValue))
}

// The count applies to each present sub-record separately, not to their sum.
KResult KFRecordTruncateMinutiae(HKObject hRecord, KInt32 count) {
    KFRecord *pRecord = nullptr;
    if (KResult result = Enter(hRecord, &pRecord); result < 0) return result;
    // Tested before ForEachPresent, so a bad count leaves the record untouched, without even the
    // update step. The upper bound depends on the record.
    if (count < 0 || count > MaxMinutiaCount(pRecord)) return KSetError(KE_ArgumentOutOfRange);
    return ForEachPresent(pRecord, [count](KFSubRecord *pSub) { return KFSubRecordTruncateMinutiae(pSub, count); });
}

// Passes the same threshold and count to each present sub-record, which filters its own minutiae.
KResult KFRecordTruncateMinutiaeByQuality(HKObject hRecord, KUInt8 threshold, KInt32 count) {
    KFRecord *pRecord = nullptr;
    if (KResult result = Enter(hRecord, &pRecord); result < 0) return result;
    // Thresholds run from 0 to 100. Arguments are checked before the format, so bad ones are
    // reported even for a record that holds no qualities.
    if (threshold > 100 || count < 0 || count > MaxMinutiaCount(pRecord)) return KSetError(KE_ArgumentOutOfRange);
    // Without stored qualities there is nothing to compare with the threshold, so the call
    // succeeds and removes nothing, whatever the count.
    if (!(pRecord->MinutiaFormat & kfmfHasQuality)) return 0;
    return ForEachPresent(pRecord, [threshold, count](KFSubRecord *pSub) {
        return KFSubRecordRemoveLowQualityMinutiae(pSub, threshold, count);
    });
}

// Each present sub-record is sorted on its own by the same order. The order is validated once up
// front, so an unknown one fails before a sub-record has been rearranged.
KResult KFRecordSortMinutiae(HKObject hRecord, KUInt32 order) {
    KFRecord *pRecord = nullptr;
    if (KResult result = Enter(hRecord, &pRecord); result < 0) return result;
    if (!IsOrder(order)) return KSetError(KE_Argument);
    return ForEachPresent(pRecord, [order](KFSubRecord *pSub) { return KFSubRecordSortMinutiae(pSub, order, nullptr); });
}

}  // extern "C"

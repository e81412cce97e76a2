// Fuzz target: the iris record reader over arbitrary bytes, in each of its
// creation modes, the read-in-place getters, and a write and re-read of
// whatever it accepted (a record read once must store a form that reads
// back to the same bytes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "KERecord.h"
#include "KMemory.h"
#include "fuzz_support.hpp"

namespace {

// Writes the record, reads the stored form back and checks that it stores
// the same bytes again.
void RoundTrip(HKObject record) {
    size_t size = 0;
    if (KERecordGetSize(record, 0, &size) < 0) return;
    void *first = nullptr;
    if (KAlloc(size ? size : 1, &first) < 0) return;
    if (KERecordSaveToMemory(record, first, size, 0, &size) >= 0) {
        HKObject again = nullptr;
        if (KERecordCreateFromMemory(first, size, 0, nullptr, &again) < 0) std::abort();
        size_t againSize = 0;
        void *second = nullptr;
        if (KERecordGetSize(again, 0, &againSize) >= 0 && againSize == size && KAlloc(size ? size : 1, &second) >= 0) {
            if (KERecordSaveToMemory(again, second, size, 0, &againSize) >= 0 && std::memcmp(first, second, size) != 0)
                std::abort();
            KFree(second);
        }
        KObjectFree(again);
    }
    KFree(first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kfuzz::EnsureStarted();
    KUInt8 major = 0, minor = 0;
    KERecordCheck(data, size, &major, &minor);
    KUInt16 u16 = 0;
    KUInt8 u8 = 0;
    KInt32 i32 = 0;
    KERecordGetWidthMem(data, size, &u16);
    KERecordGetHeightMem(data, size, &u16);
    KERecordGetPositionMem(data, size, &i32);
    KERecordGetQualityMem(data, size, &u8);
    KERecordGetCbeffProductTypeMem(data, size, &u16);
    KERecordValidateMemory(data, size);

    for (KUInt32 flags : {0u, KER_FLAG_FEATURES_IN_BUFFER}) {
        KERecordInfo info{};
        HKObject record = nullptr;
        if (KERecordCreateFromMemory(data, size, flags, &info, &record) >= 0) {
            RoundTrip(record);
            KObjectFree(record);
        }
    }
    // A reloadable record refilled twice: the second read reuses the blocks of
    // the first.
    HKObject reloadable = nullptr;
    if (KERecordCreate(640, 480, KER_FLAG_RELOADABLE, &reloadable) >= 0) {
        KERecordLoad(reloadable, data, size, 0, nullptr);
        KERecordLoad(reloadable, data, size, 0, nullptr);
        KObjectFree(reloadable);
    }
    return 0;
}

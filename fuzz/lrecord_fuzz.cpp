// Fuzz target: the face record reader over arbitrary bytes, in each of its
// creation modes, and a write and re-read of whatever it accepted (a record
// read once must store a form that reads back to the same bytes; a stored
// form of version 3.1 or later gives at most 25 sub-records by design, so
// the comparison covers records of up to 25).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "KLRecord.h"
#include "KMemory.h"
#include "fuzz_support.hpp"

namespace {

constexpr KInt32 kSubrecordsReadBack = 25;

void RoundTrip(HKObject record) {
    if (reinterpret_cast<const KLRecord *>(record)->Subrecords.Count > kSubrecordsReadBack) return;
    size_t size = 0;
    if (KLRecordGetSize(record, 0, &size) < 0) return;
    void *first = nullptr;
    if (KAlloc(size ? size : 1, &first) < 0) return;
    if (KLRecordSaveToMemory(record, first, size, 0, &size) >= 0) {
        HKObject again = nullptr;
        if (KLRecordCreateFromMemory(first, size, 0, nullptr, &again) < 0) std::abort();
        size_t againSize = 0;
        void *second = nullptr;
        if (KLRecordGetSize(again, 0, &againSize) >= 0 && againSize == size && KAlloc(size ? size : 1, &second) >= 0) {
            if (KLRecordSaveToMemory(again, second, size, 0, &againSize) >= 0 && std::memcmp(first, second, size) != 0)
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
    KLRecordCheck(data, size, &major, &minor);
    KLRecordValidate(data, size);
    for (KUInt32 flags : {0u, KLR_FLAG_IN_BUFFER, KLR_FLAG_ALIGNED}) {
        KLRecordInfo info{};
        HKObject record = nullptr;
        if (KLRecordCreateFromMemory(data, size, flags, &info, &record) >= 0) {
            RoundTrip(record);
            KObjectFree(record);
        }
    }
    // An aligned record refilled twice: the second read reuses the blocks of
    // the first.
    HKObject reloadable = nullptr;
    if (KLRecordCreate(KLR_FLAG_ALIGNED, &reloadable) >= 0) {
        KLRecordLoad(reloadable, data, size, 0, nullptr);
        KLRecordLoad(reloadable, data, size, 0, nullptr);
        KObjectFree(reloadable);
    }
    return 0;
}

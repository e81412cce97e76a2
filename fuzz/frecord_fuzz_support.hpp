// Shared by the finger record fuzz targets: reads the input as a stored
// record from an exact-size heap block (so a read past it shows up), in full
// and with deferred decoding into a reusable matching-form record, and
// checks that whatever was read saves and reads back.
#ifndef K_FUZZ_FRECORD_SUPPORT_HPP
#define K_FUZZ_FRECORD_SUPPORT_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

#include "KFRecord.h"
#include "fuzz_support.hpp"

namespace kfuzz {

inline void SaveAndReadBack(HKObject hRecord, KUInt32 flags) {
    KUInt32 size = 0;
    if (KFRecordGetSize(hRecord, flags, &size) < 0) return;
    std::vector<uint8_t> saved(size);
    KUInt32 written = 0;
    if (KFRecordSaveToMemory(hRecord, saved.data(), saved.size(), flags, &written) < 0 || written != size)
        __builtin_trap();
    // What this system wrote it must read (the unchecked flag allows palm
    // points that the writer checks only against the palm limit).
    if (KFRecordValidate(saved.data(), saved.size()) < 0) {
        HKObject hBack = nullptr;
        if (KFRecordCreateFromMemory(saved.data(), saved.size(), KFR_FLAG_UNCHECKED_COORDINATES, nullptr, &hBack) < 0)
            __builtin_trap();
        KObjectFree(hBack);
    }
}

inline void FuzzRecord(const std::vector<uint8_t> &bytes) {
    EnsureStarted();
    HKObject hRecord = nullptr;
    if (KFRecordCreateFromMemory(bytes.data(), bytes.size(), 0, nullptr, &hRecord) >= 0) {
        SaveAndReadBack(hRecord, 0);
        SaveAndReadBack(hRecord, KFR_SAVE_VERSION(3));
        SaveAndReadBack(hRecord, KFR_SAVE_BLOCK_ORIENTATIONS | KFR_SAVE_NO_G);
        KUInt32 size = 0;
        if (KFRecordGetSizeLegacy(hRecord, KFR_SAVE_BLOCK_ORIENTATIONS, &size) >= 0) {
            std::vector<uint8_t> legacy(size);
            if (KFRecordSaveLegacy(hRecord, legacy.data(), legacy.size(), KFR_SAVE_BLOCK_ORIENTATIONS, &size) < 0)
                __builtin_trap();
        }
        KObjectFree(hRecord);
    }
    static HKObject hReusable = [] {
        HKObject h = nullptr;
        KFRecordCreate(1, 1, 1, 1, KFR_FLAG_MATCHING_FORM, &h);
        return h;
    }();
    if (KFRecordLoad(hReusable, bytes.data(), bytes.size(), KFR_READ_DEFER_DECODING, nullptr) >= 0) {
        KFRecordUpdateSubRecords(reinterpret_cast<KFRecord *>(hReusable));
        HKObject hClone = nullptr;
        if (KFRecordClone(hReusable, &hClone) >= 0) KObjectFree(hClone);
    }
    KFRecordLoad(hReusable, bytes.data(), bytes.size(),
                 KFR_READ_SKIP_SINGULAR_POINTS | KFR_READ_DROP_OPTIONAL_SUB_RECORDS | KFR_READ_IGNORE_RIDGE_COUNTS,
                 nullptr);
}

}  // namespace kfuzz

#endif

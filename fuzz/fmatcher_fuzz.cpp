// Fuzz target: stored finger and palm records fed to the finger matcher,
// which reads them its own way (probe decoded at once into working forms,
// gallery decoded on first use in matching form) and compares them. The
// first byte chooses the matcher: bit 0 palm, bit 1 the older comparison
// method (fingers only), bit 2 details wanted; the rest is the record. It is
// verified against itself and against a fixed record both ways, then
// self-matched.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "KFMatcher.h"
#include "KFRecord.h"
#include "KParameter.h"
#include "fuzz_support.hpp"

namespace {

// A small valid record of the kind to compare the input with.
std::vector<uint8_t> FixedRecord(bool palm) {
    std::vector<uint8_t> bytes;
    HKObject h = nullptr;
    if (KFRecordCreateEx(palm ? KTrue : KFalse, 500, 500, 500, 500, 0, &h) < 0) return bytes;
    for (int i = 0; i < 24; ++i) {
        const KFMinutia m{static_cast<KUInt16>(40 + (i * 97) % 400), static_cast<KUInt16>(40 + (i * 61) % 400),
                          1 + i % 2, static_cast<KUInt8>(i * 41), 0, 255, 255};
        KFRecordAddMinutia(h, &m);
    }
    KUInt32 size = 0;
    if (KFRecordGetSize(h, KFR_SAVE_VERSION(3), &size) >= 0) {
        bytes.resize(size);
        if (KFRecordSaveToMemory(h, bytes.data(), bytes.size(), KFR_SAVE_VERSION(3), &size) < 0) bytes.clear();
    }
    KObjectFree(h);
    return bytes;
}

void Verify(HKObject h, const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, bool details) {
    KFMatchingDetails *pDetails = nullptr;
    KInt32 score = 0;
    KFMatcherVerify(h, a.data(), a.size(), b.data(), b.size(), details ? &pDetails : nullptr, &score);
    KFMatchingDetailsFree(pDetails);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kfuzz::EnsureStarted();
    if (size < 1) return 0;
    const bool palm = (data[0] & 1) != 0, old = (data[0] & 2) != 0, details = (data[0] & 4) != 0;
    static const std::vector<uint8_t> fixed[2] = {FixedRecord(false), FixedRecord(true)};
    const std::vector<uint8_t> record(data + 1, data + size);
    HKObject h = nullptr;
    if (KFMatcherCreateEx(palm ? KTrue : KFalse, &h) < 0) return 0;
    const KBool useOld = old ? KTrue : KFalse;
    KObjectSetParameterW(h, KFM_PARAMETER_USE_OLD, &useOld);
    Verify(h, record, record, details);
    Verify(h, record, fixed[palm], details);
    Verify(h, fixed[palm], record, details);
    KFMatchingDetailsEntry entries[KFM_SELF_MATCH_ENTRY_COUNT];
    KFMatcherSelfMatch(h, record.data(), record.size(), 128, entries);
    KFMatchingDetailsFreePairs(entries);
    KObjectFree(h);
    return 0;
}

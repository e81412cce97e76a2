// Fuzz target: the finger matching-details readers. The first byte chooses
// the record (bit 0: template details, else record details); the rest is
// read from an exact-size block, and what reads is written and read back to
// the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "KFMatchingDetails.h"
#include "KMemory.h"
#include "fuzz_support.hpp"

namespace {

template <typename Details, typename Read, typename Save, typename Free>
void RoundTrip(const std::vector<uint8_t> &bytes, Read read, Save save, Free free) {
    Details *pDetails = nullptr;
    if (read(bytes.data(), static_cast<KSizeType>(bytes.size()), &pDetails) < 0) return;
    void *saved = nullptr;
    KSizeType size = 0;
    if (save(pDetails, &saved, &size) < 0) __builtin_trap();
    Details *pBack = nullptr;
    if (read(saved, size, &pBack) < 0) __builtin_trap();
    void *again = nullptr;
    KSizeType againSize = 0;
    if (save(pBack, &again, &againSize) < 0 || againSize != size || std::memcmp(saved, again, size) != 0)
        __builtin_trap();
    KFree(saved);
    KFree(again);
    free(pBack);
    free(pDetails);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kfuzz::EnsureStarted();
    if (size < 1) return 0;
    std::vector<uint8_t> bytes(size - 1);
    if (size > 1) std::memcpy(bytes.data(), data + 1, size - 1);
    if (data[0] & 1)
        RoundTrip<KfsMatchingDetails>(bytes, KfsMatchingDetailsCreateFromMemory, KfsMatchingDetailsSaveToMemory,
                                      KfsMatchingDetailsFree);
    else
        RoundTrip<KFMatchingDetails>(bytes, KFMatchingDetailsCreateFromMemory, KFMatchingDetailsSaveToMemory,
                                     KFMatchingDetailsFree);
    return 0;
}

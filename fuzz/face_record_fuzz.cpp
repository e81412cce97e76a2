// Fuzz target: the stored face record reader (into its own memory, aligned,
// and left in the caller's buffer) and the face matchers over the input
// against itself, so that every sub-record a read hands out is compared.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "KLMatcher.h"
#include "KlsMatcher.h"
#include "KTemplates.h"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kfuzz::EnsureStarted();
    // A copy of exactly the input size, so any read past it is caught.
    std::vector<uint8_t> input(data, data + size);
    const uint8_t *bytes = input.empty() ? nullptr : input.data();
    for (KUInt32 flags : {0u, KLR_FLAG_ALIGNED, KLR_FLAG_ALIGNED | KLR_FLAG_IN_BUFFER}) {
        HKObject hRecord = nullptr;
        if (KLRecordCreateFromMemory(bytes, size, flags, nullptr, &hRecord) == 0) {
            size_t saved = 0;
            KLRecordGetSize(hRecord, 0, &saved);
            KObjectFree(hRecord);
        }
    }
    static HKObject hMatcher = nullptr, hTemplateMatcher = nullptr;
    if (!hMatcher) KLMatcherCreate(&hMatcher);
    if (!hTemplateMatcher) KlsMatcherCreate(&hTemplateMatcher);
    KDouble score = 0;
    KLMatcherVerify(hMatcher, bytes, size, bytes, size, &score);
    KlsMatcherVerify(hTemplateMatcher, bytes, size, bytes, size, nullptr, &score);
    return 0;
}

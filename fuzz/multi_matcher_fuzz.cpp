// Fuzz target: the multi-modal matcher over stored input. The input is
// verified against itself with details (the details it hands out must store
// and read back), and its first half against its second half: every part the
// template parse finds goes to that modality's template matcher, which reads
// it in place.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "KMatcher.h"
#include "KMemory.h"
#include "fuzz_support.hpp"

namespace {

HKObject Matcher() {
    static HKObject matcher = [] {
        HKObject h = nullptr;
        if (KMatcherCreate(&h) < 0) std::abort();
        // Every comparison made counts in the score: no threshold.
        const KInt32 zero = 0;
        if (KObjectSetParameterW(h, KM_PARAMETER_MATCHING_THRESHOLD, &zero) < 0) std::abort();
        return h;
    }();
    return matcher;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kfuzz::EnsureStarted();
    HKObject matcher = Matcher();
    KMatchingDetails *details = nullptr;
    KInt32 score = -1;
    if (KMatcherVerify(matcher, data, size, data, size, &details, &score) == 0) {
        if (score < 0 || !details || details->Score != score) std::abort();
        void *stored = nullptr;
        KSizeType storedSize = 0;
        if (KMatchingDetailsSaveToMemory(details, &stored, &storedSize) == 0) {
            KMatchingDetails *again = nullptr;
            if (KMatchingDetailsCreateFromMemory(stored, storedSize, &again) < 0) std::abort();
            KMatchingDetailsFree(again);
            KFree(stored);
        }
    } else if (details) {
        std::abort();  // a failing verify hands nothing out
    }
    KMatchingDetailsFree(details);
    const size_t half = size / 2;
    if (KMatcherVerify(matcher, data, half, data + half, size - half, nullptr, &score) == 0 && score < 0)
        std::abort();
    // The matcher is idle after every verify.
    if (KMatcherIdentifyEnd(matcher) != KE_InvalidOperation) std::abort();
    return 0;
}

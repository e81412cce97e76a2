// Fuzz target: the stored multi-modal template reader and its validation.
// Every part the parse hands out must lie inside the buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "KTemplates.h"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kfuzz::EnsureStarted();
    const void *parts[4] = {};
    KUInt32 sizes[4] = {};
    if (KTemplateParse(data, size, nullptr, nullptr, nullptr, nullptr, &parts[0], &sizes[0], &parts[1], &sizes[1],
                       &parts[2], &sizes[2], &parts[3], &sizes[3]) == 0) {
        for (int i = 0; i < 4; ++i) {
            if (!parts[i]) continue;
            const uint8_t *start = static_cast<const uint8_t *>(parts[i]);
            if (start < data || static_cast<size_t>(start - data) + sizes[i] > size) std::abort();
        }
    }
    KTemplateValidate(data, size);
    return 0;
}

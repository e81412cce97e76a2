// Fuzz target: the stored single-modality template readers of every kind
// (parse with and without record arrays, record count and palm flag in
// place, validation). Every record a parse hands out must lie inside the
// buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "KTemplates.h"
#include "fuzz_support.hpp"

namespace {

void CheckRecords(const uint8_t *data, size_t size, KInt32 count, const void *const *starts, const KUInt32 *sizes) {
    if (count < 0 || count > 255) std::abort();
    for (KInt32 i = 0; i < count; ++i) {
        const uint8_t *start = static_cast<const uint8_t *>(starts[i]);
        if (start < data || static_cast<size_t>(start - data) + sizes[i] > size) std::abort();
        volatile uint8_t touch = sizes[i] ? start[sizes[i] - 1] : 0;
        (void)touch;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kfuzz::EnsureStarted();
    const void *starts[255];
    KUInt32 sizes[255];
    KInt32 count = 0, value = 0, palm = 0;
    if (KETemplateParse(data, size, nullptr, nullptr, nullptr, nullptr, &count, starts, sizes) == 0)
        CheckRecords(data, size, count, starts, sizes);
    if (KLTemplateParse(data, size, nullptr, nullptr, nullptr, nullptr, &count, starts, sizes) == 0)
        CheckRecords(data, size, count, starts, sizes);
    if (KFTemplateParse(data, size, &palm, nullptr, nullptr, nullptr, nullptr, &count, starts, sizes) == 0)
        CheckRecords(data, size, count, starts, sizes);
    KETemplateParse(data, size, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr);
    KETemplateGetRecordCountMem(data, size, &value);
    KLTemplateGetRecordCountMem(data, size, &value);
    KFTemplateGetRecordCountMem(data, size, &value);
    KFTemplateIsPalmMem(data, size, &value);
    KETemplateValidate(data, size);
    KLTemplateValidate(data, size);
    KFTemplateValidate(data, size);
    return 0;
}

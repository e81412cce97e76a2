// Fuzz target: face templates read from stored bytes and handed to the face
// extractor's generalisation (copies, one vote, clustering) and compression.
// The first input byte picks MaxRecordsPerTemplate (1 to 4) and the
// compressed size; the rest is a stored face template or record.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "KLExtractor.h"
#include "KParameter.h"
#include "KTemplates.h"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kfuzz::EnsureStarted();
    if (size < 1) return 0;
    static HKObject hExtractor = nullptr;
    if (!hExtractor && KLExtractorCreate(&hExtractor) < 0) return 0;
    const KInt32 maxRecords = 1 + (data[0] & 3);
    const KInt32 sizes[] = {0, 64, 128, 0};
    const KInt32 compressed = sizes[(data[0] >> 2) & 3];
    KObjectSetParameterW(hExtractor, KLEP_MAX_RECORDS_PER_TEMPLATE, &maxRecords);
    KObjectSetParameterW(hExtractor, KLEP_COMPRESSED_TEMPLATE_SIZE, &compressed);
    // A copy of exactly the stored bytes, so any read past them is caught.
    std::vector<uint8_t> input(data + 1, data + size);
    const uint8_t *bytes = input.empty() ? nullptr : input.data();
    for (KUInt32 flags : {0u, KLR_FLAG_ALIGNED | KLR_FLAG_IN_BUFFER}) {
        HKObject hTemplate = nullptr;
        if (KLTemplateCreateFromParsed(bytes, input.size(), flags, nullptr, &hTemplate) < 0) continue;
        const HKObject templates[3] = {hTemplate, hTemplate, hTemplate};
        for (KInt32 count = 1; count <= 3; ++count) {
            HKObject hResult = nullptr;
            if (KLExtractorGeneralizeSimple(hExtractor, count, templates, &hResult) == 0) KObjectFree(hResult);
        }
        HKObject hSmall = nullptr;
        if (KLExtractorCompress(hExtractor, hTemplate, &hSmall) == 0) KObjectFree(hSmall);
        KObjectFree(hTemplate);
    }
    return 0;
}

// Fuzz target: the matching-details readers of the iris record and template
// matchers, the face template matcher and the multi-modal matcher over
// arbitrary bytes (the first byte picks the reader), and a write and re-read of whatever they
// accepted: a record read once must store the same bytes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "KMatchingDetails.h"
#include "KMemory.h"
#include "KMultiMatchingDetails.h"
#include "fuzz_support.hpp"

namespace {

template <typename Details, typename Create, typename Save, typename Free>
void ReadWriteRead(const uint8_t *data, size_t size, Create create, Save save, Free free) {
    Details *details = nullptr;
    if (create(data, static_cast<KSizeType>(size), &details) < 0) return;
    void *first = nullptr;
    KSizeType firstSize = 0;
    if (save(details, &first, &firstSize) >= 0) {
        Details *again = nullptr;
        if (create(first, firstSize, &again) < 0) std::abort();
        void *second = nullptr;
        KSizeType secondSize = 0;
        if (save(again, &second, &secondSize) >= 0) {
            if (secondSize != firstSize || std::memcmp(first, second, static_cast<size_t>(firstSize)) != 0)
                std::abort();
            KFree(second);
        }
        free(again);
        KFree(first);
    }
    free(details);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kfuzz::EnsureStarted();
    if (size == 0) return 0;
    const uint8_t which = data[0] % 4;
    ++data;
    --size;
    switch (which) {
        case 0:
            ReadWriteRead<KEMatchingDetails>(data, size, KEMatchingDetailsCreateFromMemory,
                                             KEMatchingDetailsSaveToMemory, KEMatchingDetailsFree);
            break;
        case 1:
            ReadWriteRead<KesMatchingDetails>(data, size, KesMatchingDetailsCreateFromMemory,
                                              KesMatchingDetailsSaveToMemory, KesMatchingDetailsFree);
            break;
        case 2:
            ReadWriteRead<KlsMatchingDetails>(data, size, KlsMatchingDetailsCreateFromMemory,
                                              KlsMatchingDetailsSaveToMemory, KlsMatchingDetailsFree);
            break;
        default:
            ReadWriteRead<KMatchingDetails>(data, size, KMatchingDetailsCreateFromMemory,
                                            KMatchingDetailsSaveToMemory, KMatchingDetailsFree);
            break;
    }
    return 0;
}

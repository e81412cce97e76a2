// The matcher bindings and the protocol over a binding's flat functions.
#include "DemoMatcher.h"

#include <new>

#include "KEMatcher.h"
#include "wxKException.h"

// The multi-modal matcher, where the matchers library has it.
#if __has_include("KMatcher.h")
#include "KMatcher.h"
#define DEMO_HAS_MULTI_MODAL_MATCHER 1
#else
#define DEMO_HAS_MULTI_MODAL_MATCHER 0
#endif

namespace Vantor::Samples {

namespace {

KResult IrisStart(HKObject hMatcher, const void *pProbe, size_t probeSize) {
    return KEMatcherIdentifyStart(hMatcher, pProbe, probeSize, nullptr);
}

KResult IrisNext(HKObject hMatcher, const void *pGallery, size_t gallerySize, KInt32 *pScore) {
    return KEMatcherIdentifyNext(hMatcher, pGallery, gallerySize, nullptr, pScore);
}

const MatcherBinding kIrisRecordMatcher = {
    L"KEMatcher",
    KEMatcherCreate,
    {0, KEM_PARAMETER_MATCHING_THRESHOLD},
    {0, KEM_PARAMETER_MATCHING_SPEED},
    {0, KEM_PARAMETER_MAXIMAL_ROTATION},
    IrisStart,
    IrisNext,
    KEMatcherIdentifyEnd,
};

#if DEMO_HAS_MULTI_MODAL_MATCHER
KResult MultiModalStart(HKObject hMatcher, const void *pProbe, size_t probeSize) {
    return KMatcherIdentifyStart(hMatcher, pProbe, probeSize, nullptr);
}

KResult MultiModalNext(HKObject hMatcher, const void *pGallery, size_t gallerySize, KInt32 *pScore) {
    return KMatcherIdentifyNext(hMatcher, pGallery, gallerySize, nullptr, pScore);
}

// Threshold on the matcher itself; speed and rotation on the iris record
// matcher inside its iris template matcher ("Irises+Kem").
const MatcherBinding kMultiModalMatcher = {
    L"KMatcher",
    KMatcherCreate,
    {0, KM_PARAMETER_MATCHING_THRESHOLD},
    {KM_PART_IRISES_RECORD_MATCHER, KEM_PARAMETER_MATCHING_SPEED},
    {KM_PART_IRISES_RECORD_MATCHER, KEM_PARAMETER_MAXIMAL_ROTATION},
    MultiModalStart,
    MultiModalNext,
    KMatcherIdentifyEnd,
};
#endif

}  // namespace

const MatcherBinding &IrisRecordMatcherBinding() { return kIrisRecordMatcher; }

const MatcherBinding &DemoMatcherBinding() {
#if DEMO_HAS_MULTI_MODAL_MATCHER
    return kMultiModalMatcher;
#else
    return kIrisRecordMatcher;
#endif
}

std::unique_ptr<wxKObject> CreateMatcher(const MatcherBinding &binding) {
    HKObject handle = nullptr;
    KCheck(binding.create(&handle));
    // A claiming constructor that throws frees the handle itself; only a
    // failed allocation of the wrapper leaves it here.
    std::unique_ptr<wxKObject> wrapper(new (std::nothrow) wxKObject(handle, wxKNativeType{}, true));
    if (!wrapper) {
        KObjectFree(handle);
        throw new wxKOutOfMemoryException(KE_OutOfMemory, wxS("Out of memory"));
    }
    return wrapper;
}

void BoundMatcher::IdentifyStart(const void *pProbe, size_t probeSize) {
    KCheck(m_binding.identifyStart(m_handle, pProbe, probeSize));
}

KInt32 BoundMatcher::IdentifyNext(const void *pGallery, size_t gallerySize) {
    KInt32 score = 0;
    KCheck(m_binding.identifyNext(m_handle, pGallery, gallerySize, &score));
    return score;
}

void BoundMatcher::IdentifyEnd() { KCheck(m_binding.identifyEnd(m_handle)); }

}  // namespace Vantor::Samples

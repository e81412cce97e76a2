// The matcher bindings and the protocol over a binding's flat functions.
#include "DemoMatcher.h"

#include <new>

#include "KEMatcher.h"
#include "wxKException.h"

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

}  // namespace

const MatcherBinding &IrisRecordMatcherBinding() { return kIrisRecordMatcher; }

const MatcherBinding &DemoMatcherBinding() { return kIrisRecordMatcher; }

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

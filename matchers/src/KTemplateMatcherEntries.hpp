// The public entry points that every template matcher shares: creation over
// a held record matcher, and identification start, next, end and
// verification, each checking the handle first. A matcher supplies a traits
// class naming its object, details and score types, its type record, and its
// own create-record-matcher, set-defaults, start, next and end steps.
#ifndef K_MATCHERS_TEMPLATE_MATCHER_ENTRIES_HPP
#define K_MATCHERS_TEMPLATE_MATCHER_ENTRIES_HPP

#include <cstddef>

#include "KError.h"
#include "KObject.h"
#include "internal/KCheck.hpp"

namespace Vantor::Internal {

template <class Traits>
struct KTemplateMatcherEntries {
    using Object = typename Traits::Object;
    using Details = typename Traits::Details;
    using Score = typename Traits::Score;

    static Object *As(HKObject hMatcher) { return reinterpret_cast<Object *>(hMatcher); }
    static KResult Check(HKObject hMatcher) { return KCheckHandle(hMatcher, Traits::Type(), L"hMatcher"); }

    static KResult Create(HKObject *pHMatcher) {
        KErrorClear();
        if (!pHMatcher) return KSetArgNull(L"pHMatcher");
        *pHMatcher = nullptr;
        HKObject hObject = nullptr;
        if (KResult result = KObjectCreate(Traits::Type(), &hObject); result < 0) return result;
        Object *pMatcher = As(hObject);
        KResult result = Traits::CreateRecordMatcher(&pMatcher->RecordMatcher);
        if (result >= 0) result = Traits::SetDefaults(pMatcher, true);
        if (result < 0) {
            KObjectFree(hObject);
            return result;
        }
        *pHMatcher = hObject;
        return 0;
    }

    static KResult IdentifyStart(HKObject hMatcher, const void *pProbe, size_t probeSize, Details **ppMatchDetails) {
        KErrorClear();
        if (KResult result = Check(hMatcher); result < 0) return result;
        return Traits::Start(As(hMatcher), pProbe, probeSize, ppMatchDetails);
    }

    static KResult IdentifyNext(HKObject hMatcher, const void *pGallery, size_t gallerySize, Details *pMatchDetails,
                                Score *pScore) {
        KErrorClear();
        if (KResult result = Check(hMatcher); result < 0) return result;
        return Traits::Next(As(hMatcher), pGallery, gallerySize, pMatchDetails, pScore);
    }

    static KResult IdentifyEnd(HKObject hMatcher) {
        KErrorClear();
        if (KResult result = Check(hMatcher); result < 0) return result;
        Object *pMatcher = As(hMatcher);
        if (!pMatcher->Started) return KSetError(KE_InvalidOperation);
        Traits::End(pMatcher);
        return 0;
    }

    // Start with the first template, one step with the second, end; the
    // details are handed over only on success.
    static KResult Verify(HKObject hMatcher, const void *pTemplate1, size_t size1, const void *pTemplate2,
                          size_t size2, Details **ppMatchDetails, Score *pScore) {
        KErrorClear();
        if (KResult result = Check(hMatcher); result < 0) return result;
        Object *pMatcher = As(hMatcher);
        if (ppMatchDetails) *ppMatchDetails = nullptr;
        Details *pDetails = nullptr;
        KResult result = Traits::Start(pMatcher, pTemplate1, size1, ppMatchDetails ? &pDetails : nullptr);
        if (result >= 0) result = Traits::Next(pMatcher, pTemplate2, size2, pDetails, pScore);
        Traits::End(pMatcher);
        if (result < 0) {
            Traits::FreeDetails(pDetails);
            return result;
        }
        if (ppMatchDetails) *ppMatchDetails = pDetails;
        return 0;
    }
};

}  // namespace Vantor::Internal

#endif

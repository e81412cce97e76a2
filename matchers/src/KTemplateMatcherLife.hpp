// The life of a template matcher's object, shared by the iris, face and
// finger template matchers: the record matchers made for a probe, the start
// flag, the reset of the held record matcher, and the parameter hooks that
// refuse changes while an identification runs. The object has the fields
// Started, ProbeCount, ProbeMatchers[] and RecordMatcher.
#ifndef K_MATCHERS_TEMPLATE_MATCHER_LIFE_HPP
#define K_MATCHERS_TEMPLATE_MATCHER_LIFE_HPP

#include "KObject.h"
#include "KParameter.h"
#include "internal/KCheck.hpp"
#include "internal/KParameterTable.hpp"

namespace Vantor::Internal {

template <class Object>
struct KTemplateMatcherLife {
    static Object *As(HKObject hObject) { return reinterpret_cast<Object *>(hObject); }

    // Frees the probe's record matchers; the matcher is idle afterwards.
    static void EndProbes(Object *pMatcher) {
        pMatcher->Started = KFalse;
        for (KInt32 i = 0; i < pMatcher->ProbeCount; ++i) {
            KObjectFree(pMatcher->ProbeMatchers[i]);
            pMatcher->ProbeMatchers[i] = nullptr;
        }
        pMatcher->ProbeCount = 0;
    }

    // Resets the held record matcher's parameters (a matcher being created
    // has them at their defaults already) and holds its threshold, id
    // thresholdId, at zero: the template matcher applies its own.
    template <class Value>
    static KResult ResetRecordMatcher(Object *pMatcher, bool creating, KUInt16 thresholdId, Value zero) {
        if (!creating)
            if (KResult result = KObjectResetParameters(pMatcher->RecordMatcher); result < 0) return result;
        return KObjectSetParameterW(pMatcher->RecordMatcher, thresholdId, &zero);
    }

    static KResult CanChangeParameters(HKObject hObject, KUInt16, KParameterId) {
        return hObject && As(hObject)->Started ? KSetError(KE_InvalidOperation) : 0;
    }

    static KResult CopyRecordParameters(HKObject hDstObject, HKObject hSrcObject) {
        Object *pDst = As(hDstObject);
        if (pDst->Started) return KSetError(KE_InvalidOperation);
        return KObjectCopyParameters(pDst->RecordMatcher, As(hSrcObject)->RecordMatcher);
    }

    // The type's dispose hook: ends what runs (End also frees the matcher's
    // own scratch), frees the record matcher, the parameter values and the
    // object.
    template <void (*End)(Object *), const KParameterRow *Root>
    static void Dispose(HKObject hObject) {
        Object *pMatcher = As(hObject);
        End(pMatcher);
        KObjectFree(pMatcher->RecordMatcher);
        KParameterFreeValues(Root, pMatcher);
        KObjectFreeBlock(hObject);
    }
};

}  // namespace Vantor::Internal

#endif

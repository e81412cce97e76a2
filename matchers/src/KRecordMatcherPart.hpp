// Part 1 of a template matcher: the record matcher it holds for its record
// parameters. Reads and writes of part 1 go to that record matcher as part
// 0, except that its MatchingThreshold (10000) is held at 0 by the template
// matcher: setting it gives -101 and it reads as read-only. A record matcher
// whose threshold has another id names it (the finger matcher's is 200).
// Asked through the type with no object (a type-level question such as a
// parameter's type code), part 1 is answered by the record matcher's type.
#ifndef K_MATCHERS_RECORD_MATCHER_PART_HPP
#define K_MATCHERS_RECORD_MATCHER_PART_HPP

#include "KParameter.h"
#include "internal/KCheck.hpp"

namespace Vantor::Internal {

constexpr KUInt16 kRecordMatcherPart = 1;
constexpr KUInt16 kRecordThresholdId = 10000;

inline KResult KRecordPartSet(HKType recordType, HKObject hRecordMatcher, KUInt16 part, KParameterId parameterId, const void *pValue,
                              bool utf8, KUInt16 thresholdId = kRecordThresholdId) {
    if (part != kRecordMatcherPart) return KSetError(KE_Argument);
    if (K_PARAMETER_ID_ID(parameterId) == thresholdId) return KSetError(KE_ParameterReadOnly);
    return utf8 ? KTypeSetParameterA(recordType, hRecordMatcher, 0, parameterId, pValue)
                : KTypeSetParameterW(recordType, hRecordMatcher, 0, parameterId, pValue);
}

inline KResult KRecordPartGet(HKType recordType, HKObject hRecordMatcher, KUInt16 part, KParameterId parameterId, void *pValue,
                              bool utf8, KUInt16 thresholdId = kRecordThresholdId) {
    if (part != kRecordMatcherPart) return KSetError(KE_Argument);
    if (K_PARAMETER_ID_ID(parameterId) == thresholdId && K_PARAMETER_ID_CODE(parameterId) == kpcIsReadOnly &&
        K_PARAMETER_ID_INDEX(parameterId) == 0) {
        if (!pValue) return KSetArgNull(L"pValue");
        *static_cast<KBool *>(pValue) = KTrue;
        return 0;
    }
    return utf8 ? KTypeGetParameterA(recordType, hRecordMatcher, 0, parameterId, pValue)
                : KTypeGetParameterW(recordType, hRecordMatcher, 0, parameterId, pValue);
}

}  // namespace Vantor::Internal

#endif

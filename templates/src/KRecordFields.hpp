// The field getters and setters of the record objects' public functions: the
// handle is checked against the record's type (named "hRecord"), then the
// out-argument. The records differ only in how a null out-argument is
// reported: with a parameter name, or (null name) with the default message.
#ifndef K_TEMPLATES_RECORD_FIELDS_HPP
#define K_TEMPLATES_RECORD_FIELDS_HPP

#include "KError.h"
#include "internal/KCheck.hpp"

namespace Vantor::Internal {

template <typename Record>
struct KRecordFields {
    const KType *Type;
    const wchar_t *NullValueName;

    template <typename Value>
    KResult Get(HKObject hRecord, Value *pValue, Value Record::*field) const {
        KErrorClear();
        if (KResult result = KCheckHandle(hRecord, Type, L"hRecord"); result < 0) return result;
        if (!pValue) return NullValueName ? KSetArgNull(NullValueName) : KSetError(KE_ArgumentNull);
        *pValue = reinterpret_cast<const Record *>(hRecord)->*field;
        return 0;
    }

    template <typename Value>
    KResult Set(HKObject hRecord, Value value, Value Record::*field) const {
        KErrorClear();
        if (KResult result = KCheckHandle(hRecord, Type, L"hRecord"); result < 0) return result;
        reinterpret_cast<Record *>(hRecord)->*field = value;
        return 0;
    }
};

}  // namespace Vantor::Internal

#endif

// Builders for parameter tables, shared by every library that defines a type
// with parameters, and the value-type traits the C++ wrappers use.
//
// One table per type is the whole description of its parameters (id, type,
// name, place, range, standard values, default). The builders tie each row's
// bounds and default to the C++ type of the row's value type, so a table
// cannot point an int32 row at a double bound. Every builder is constexpr:
// declare tables constexpr, so they are constant data that the type getters
// can hand out during static initialisation.
//
//   const KInt32 kThresholdMin = 0, kThresholdDefault = 48;
//   constexpr KParameterStandardValue<KInt32> kSpeedValues[] = {{0, L"Low"}, {128, L"Medium"}};
//   constexpr KParameterRow kRows[] = {
//       KParameterValue<kptInt32>(10000, L"MatchingThreshold", offsetof(KEMatcher, Threshold))
//           .Min(&kThresholdMin).Default(&kThresholdDefault),
//       KParameterValue<kptInt32>(10001, L"MatchingSpeed", offsetof(KEMatcher, Speed))
//           .StandardValues(KParameterStandardValuesOf<kSpeedValues>).Set(SetSpeed),
//   };
//   constexpr KParameterRow kRoot = KParameterRootRow(kRows);
//
// A string row's bounds and default are given as places (pointers to a
// `const KWChar *`), as stored values are.
#ifndef K_INTERNAL_PARAMETER_TABLE_HPP
#define K_INTERNAL_PARAMETER_TABLE_HPP
#ifndef K_LIBRARY_INTERNALS
#error "Core internal headers serve the libraries and their tests, not public users"
#endif

#include "../KParameter.h"
#include "../KString.h"
#include "KCheck.hpp"

#include <cstddef>
#include <type_traits>

namespace Vantor::Internal {

// The C++ type of one element of each value type.
template <KParameterType Code>
struct KParameterValueTraits;
#define K_PARAMETER_VALUE_TRAITS(code, type)          \
    template <>                                       \
    struct KParameterValueTraits<code> {              \
        using Type = type;                            \
    };
K_PARAMETER_VALUE_TRAITS(kptByte, KUInt8)
K_PARAMETER_VALUE_TRAITS(kptSByte, KInt8)
K_PARAMETER_VALUE_TRAITS(kptUInt16, KUInt16)
K_PARAMETER_VALUE_TRAITS(kptInt16, KInt16)
K_PARAMETER_VALUE_TRAITS(kptUInt32, KUInt32)
K_PARAMETER_VALUE_TRAITS(kptInt32, KInt32)
K_PARAMETER_VALUE_TRAITS(kptUInt64, KUInt64)
K_PARAMETER_VALUE_TRAITS(kptInt64, KInt64)
K_PARAMETER_VALUE_TRAITS(kptBool, KBool)
K_PARAMETER_VALUE_TRAITS(kptChar, KWChar)
K_PARAMETER_VALUE_TRAITS(kptSingle, KSingle)
K_PARAMETER_VALUE_TRAITS(kptDouble, KDouble)
K_PARAMETER_VALUE_TRAITS(kptString, const KWChar *)
#undef K_PARAMETER_VALUE_TRAITS

template <KParameterType Code>
using KParameterValueType = typename KParameterValueTraits<Code>::Type;

// A value row under construction; converts to KParameterRow. Every modifier
// returns a changed copy, so a row is one constant expression.
template <KParameterType Code>
class KParameterValue {
public:
    using Type = KParameterValueType<Code>;

    constexpr KParameterValue(KUInt16 id, const KWChar *name, std::size_t offset)
        : row_{id, Code, KFalse, KFalse, name, static_cast<KInt32>(offset), nullptr, 0, nullptr, nullptr,
               nullptr, nullptr, nullptr, 0, nullptr, nullptr} {}

    // Bounds and default point at constants of the row's type (for an array
    // row: at arrays of array-length elements).
    constexpr KParameterValue Min(const Type *value) const { return With([&](KParameterRow &r) { r.MinValue = value; }); }
    constexpr KParameterValue Max(const Type *value) const { return With([&](KParameterRow &r) { r.MaxValue = value; }); }
    constexpr KParameterValue Range(const Type *min, const Type *max) const { return Min(min).Max(max); }
    constexpr KParameterValue Default(const Type *value) const {
        return With([&](KParameterRow &r) { r.DefaultValue = value; });
    }
    constexpr KParameterValue Array(KInt32 length) const {
        return With([&](KParameterRow &r) {
            r.Type = Code | kptArray;
            r.ArrayLength = length;
        });
    }
    // The value lives in `storage`, shared by all objects (a string row's
    // storage must start null).
    constexpr KParameterValue Static(Type *storage) const {
        return With([&](KParameterRow &r) {
            r.IsStatic = KTrue;
            r.StaticStorage = storage;
        });
    }
    constexpr KParameterValue ReadOnly() const { return With([&](KParameterRow &r) { r.IsReadOnly = KTrue; }); }
    constexpr KParameterValue Get(KParameterGetProc proc) const { return With([&](KParameterRow &r) { r.Get = proc; }); }
    constexpr KParameterValue Set(KParameterSetProc proc) const { return With([&](KParameterRow &r) { r.Set = proc; }); }
    constexpr KParameterValue StandardValues(KParameterStandardValuesProc proc) const {
        return With([&](KParameterRow &r) { r.StandardValues = proc; });
    }

    constexpr operator KParameterRow() const { return row_; }

private:
    template <typename F>
    constexpr KParameterValue With(F change) const {
        KParameterValue copy = *this;
        change(copy.row_);
        return copy;
    }
    KParameterRow row_;
};

// A group: its children's offsets count from `offset` in the enclosing block.
template <std::size_t N>
constexpr KParameterRow KParameterGroup(KUInt16 id, const KWChar *name, std::size_t offset,
                                        const KParameterRow (&children)[N]) {
    return KParameterRow{id,      kptNone, KFalse,  KFalse,  name, static_cast<KInt32>(offset), nullptr, 0, nullptr,
                         nullptr, nullptr, nullptr, nullptr, static_cast<KInt32>(N), children, nullptr};
}

// The root group (id 0, no name) over the top-level rows.
template <std::size_t N>
constexpr KParameterRow KParameterRootRow(const KParameterRow (&children)[N]) {
    return KParameterGroup(0, nullptr, 0, children);
}

// Standard values from a constant table: pass KParameterStandardValuesOf<table>
// as the row's standard-values callback.
template <typename T>
struct KParameterStandardValue {
    T Value;
    const KWChar *Name;
};

template <const auto &Table>
KResult KParameterStandardValuesOf(KInt32 index, void *pValue, KWChar *szName) {
    constexpr KInt32 count = static_cast<KInt32>(std::extent_v<std::remove_reference_t<decltype(Table)>>);
    if (index == -1) return count;
    if (index < 0 || index >= count) return KSetArgOutOfRange(L"index");
    if (pValue) *static_cast<std::remove_const_t<decltype(Table[0].Value)> *>(pValue) = Table[index].Value;
    return KStringCopyW(Table[index].Name, szName);
}

}  // namespace Vantor::Internal

#endif

// The guard every exported function runs its body in: nothing thrown inside
// leaves through the C interface. Allocation failure becomes -4 "Out of
// memory"; any other escaped exception becomes -1 with the exception's text.
//
//   K_API KResult KFooDo(HKFoo hFoo) {
//       return Vantor::Internal::KGuard([&]() -> KResult { ... });
//   }
//
// For functions that return void or a non-result value, KGuardVoid records
// the error and returns normally.
#ifndef K_INTERNAL_BOUNDARY_HPP
#define K_INTERNAL_BOUNDARY_HPP
#ifndef K_LIBRARY_INTERNALS
#error "Core internal headers serve the libraries and their tests, not public users"
#endif

#include "KCheck.hpp"

#include <exception>
#include <new>
#include <string>

namespace Vantor::Internal {

inline KResult KGuardRecordCurrentException() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc &) {
        return KSetError(KE_OutOfMemory);
    } catch (const std::exception &e) {
        try {
            std::wstring message(L"Internal error: ");
            for (const char *p = e.what(); p && *p; ++p) message += static_cast<wchar_t>(static_cast<unsigned char>(*p));
            return KSetError(KE_Failed, message.c_str());
        } catch (...) {
            return KSetError(KE_OutOfMemory);
        }
    } catch (...) {
        return KSetError(KE_Failed);
    }
}

template <class Body>
KResult KGuard(Body &&body) noexcept {
    try {
        return body();
    } catch (...) {
        return KGuardRecordCurrentException();
    }
}

template <class Body>
void KGuardVoid(Body &&body) noexcept {
    try {
        body();
    } catch (...) {
        KGuardRecordCurrentException();
    }
}

}  // namespace Vantor::Internal

#endif

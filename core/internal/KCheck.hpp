// Shared argument checks and error-recording helpers for every library's
// public functions. Each returns the code it recorded, so a check reads
//   if (auto r = KCheckHandle(hImage, KImageTypeOf(), L"hImage")) return r;
#ifndef K_INTERNAL_CHECK_HPP
#define K_INTERNAL_CHECK_HPP
#ifndef K_LIBRARY_INTERNALS
#error "Core internal headers serve the libraries and their tests, not public users"
#endif

#include "../KError.h"
#include "../KObject.h"

#include <string>

namespace Vantor::Internal {

// Records `code` with a full-sentence message (or the default message when
// null) and no parameter name.
inline KResult KSetError(KResult code, const wchar_t *message = nullptr) {
    KErrorSet(code, message, nullptr, nullptr, nullptr, 0, KFalse);
    return code;
}

// Records `code` with message "<name><suffix>" and parameter name `name`.
// Throws nothing: without memory for the message the code keeps its default
// message.
inline KResult KSetArgError(KResult code, const wchar_t *name, const wchar_t *suffix) noexcept {
    try {
        std::wstring message(name);
        message += suffix;
        KErrorSet(code, message.c_str(), name, nullptr, nullptr, 0, KFalse);
    } catch (...) {
        KErrorSet(code, nullptr, name, nullptr, nullptr, 0, KFalse);
    }
    return code;
}

inline KResult KSetArgNull(const wchar_t *name) { return KSetArgError(KE_ArgumentNull, name, L" is NULL"); }
inline KResult KSetArgWrongType(const wchar_t *name) {
    return KSetArgError(KE_Argument, name, L" type is not the one that is expected");
}
inline KResult KSetArgInvalid(const wchar_t *name) { return KSetArgError(KE_Argument, name, L" is invalid"); }
inline KResult KSetArgNegative(const wchar_t *name) {
    return KSetArgError(KE_ArgumentOutOfRange, name, L" is less than zero");
}
inline KResult KSetArgOutOfRange(const wchar_t *name) {
    return KSetArgError(KE_ArgumentOutOfRange, name, L" is out of range");
}

// A platform failure: errno mapped to a code, recorded with the C function.
inline KResult KSetErrno(int errorNumber, const char *cFunction) {
    const char *path = nullptr;
    KResult code = KErrorCodeFromErrno(errorNumber, KFalse, nullptr, &path);
    KErrorSetFromErrno(code, errorNumber, path, cFunction);
    KErrorAddCallStackFrame(nullptr, nullptr, 0);
    return code;
}

// Null check, then type walk: -11 "<name> is NULL" or -10 "<name> type is not
// the one that is expected". Returns 0 when the handle is acceptable.
inline KResult KCheckHandle(const void *handle, HKType type, const wchar_t *name) {
    if (!handle) return KSetArgNull(name);
    if (!KObjectHasType(type, static_cast<HKObject>(const_cast<void *>(handle)))) return KSetArgWrongType(name);
    return 0;
}

inline KResult KCheckNotNull(const void *pointer, const wchar_t *name) {
    return pointer ? 0 : KSetArgNull(name);
}

}  // namespace Vantor::Internal

#endif

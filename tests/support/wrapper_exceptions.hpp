// Catching what the wrapper classes throw in tests: the thrown wxKException
// taken into ownership (null when nothing was thrown), and the wide form of
// its texts.
#ifndef KTEST_WRAPPER_EXCEPTIONS_HPP
#define KTEST_WRAPPER_EXCEPTIONS_HPP

#include <memory>
#include <string>

#include <wx/string.h>

#include "wxKException.h"

namespace ktest {

struct WrapperExceptionDeleter {
    void operator()(Vantor::wxKException *e) const { delete e; }
};
using OwnedException = std::unique_ptr<Vantor::wxKException, WrapperExceptionDeleter>;

// Runs f and returns the wrapper exception it throws (null when none).
template <class F>
OwnedException Catch(F &&f) {
    try {
        f();
    } catch (Vantor::wxKException *e) {
        return OwnedException(e);
    }
    return OwnedException();
}

inline std::wstring W(const wxString &s) { return s.ToStdWstring(); }

}  // namespace ktest

#endif

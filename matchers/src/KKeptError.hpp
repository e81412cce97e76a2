// Keeps the calling thread's error record across clean-up calls that clear
// it. A failing start or verify must leave the failure that stopped it in the
// error record, but ending a contained matcher's identification goes through
// that matcher's public end function, which clears the record first. A
// KeptError notes the failure's code, message and parameter name and puts
// them back when it goes out of scope, if the record changed meanwhile.
#ifndef K_MATCHERS_KEPT_ERROR_HPP
#define K_MATCHERS_KEPT_ERROR_HPP

#include <string>

#include "KError.h"

namespace Vantor::Internal {

class KeptError {
public:
    KeptError() noexcept {
        error_ = KErrorGetLast();
        code_ = KErrorGetCode(error_);
        if (code_ == 0) return;
        try {
            message_ = Text(KErrorGetMessage);
            hasParam_ = KErrorGetParam(error_, nullptr) > 0;
            if (hasParam_) param_ = Text(KErrorGetParam);
        } catch (...) {
            code_ = 0;  // no room to keep it: the record is left as the clean-up leaves it
        }
    }
    KeptError(const KeptError &) = delete;
    KeptError &operator=(const KeptError &) = delete;

    ~KeptError() {
        if (code_ == 0) return;
        HKError now = KErrorGetLast();
        if (now == error_ && KErrorGetCode(now) == code_) return;  // untouched
        KErrorSetEx(code_, message_.c_str(), KTrue, hasParam_ ? param_.c_str() : nullptr, KTrue, nullptr, KFalse,
                    nullptr, nullptr, 0, nullptr, 0, KFalse);
    }

private:
    std::wstring Text(KInt32 (*get)(HKError, KWChar *)) const {
        const KInt32 length = get(error_, nullptr);
        if (length <= 0) return std::wstring();
        std::wstring text(static_cast<size_t>(length) + 1, L'\0');
        get(error_, text.data());
        text.resize(static_cast<size_t>(length));
        return text;
    }

    HKError error_ = nullptr;
    KResult code_ = 0;
    std::wstring message_;
    std::wstring param_;
    bool hasParam_ = false;
};

}  // namespace Vantor::Internal

#endif

// Reading the calling thread's error record in tests.
#ifndef K_TEST_LAST_ERROR_HPP
#define K_TEST_LAST_ERROR_HPP

#include <gtest/gtest.h>

#include <string>

#include "KError.h"

namespace ktest {

struct LastError {
    KResult Code = 0;
    std::wstring Message;
    std::wstring Param;
};

// The thread's current record; Code 0 when there is none.
inline LastError GetLastError() {
    LastError last;
    HKError error = KErrorGetLast();
    if (!error) return last;
    last.Code = KErrorGetCode(error);
    auto text = [error](KInt32 (*get)(HKError, KWChar *)) {
        KInt32 length = get(error, nullptr);
        std::wstring value(static_cast<size_t>(length > 0 ? length : 0) + 1, L'\0');
        get(error, value.data());
        value.resize(static_cast<size_t>(length > 0 ? length : 0));
        return value;
    };
    last.Message = text(KErrorGetMessage);
    last.Param = text(KErrorGetParam);
    return last;
}

inline std::wstring LastMessage() { return GetLastError().Message; }
inline std::wstring LastParam() { return GetLastError().Param; }

// The thread's record exists and holds exactly this code, message and
// parameter name (empty: none).
inline void ExpectError(KResult code, const std::wstring &message, const std::wstring &param = L"") {
    ASSERT_NE(KErrorGetLast(), nullptr);
    const LastError last = GetLastError();
    EXPECT_EQ(last.Code, code);
    EXPECT_EQ(last.Message, message);
    EXPECT_EQ(last.Param, param);
}

// Whether `result` is the failure `code` and the record holds that code,
// `message` and parameter name `param` (empty: none).
inline ::testing::AssertionResult IsFailure(KResult result, KResult code, const std::wstring &message,
                                            const std::wstring &param = L"") {
    LastError last = GetLastError();
    if (result == code && last.Code == code && last.Message == message && last.Param == param)
        return ::testing::AssertionSuccess();
    auto narrow = [](const std::wstring &s) { return std::string(s.begin(), s.end()); };
    return ::testing::AssertionFailure() << "result " << result << ", record {" << last.Code << ", \""
                                         << narrow(last.Message) << "\", \"" << narrow(last.Param)
                                         << "\"}; expected {" << code << ", \"" << narrow(message) << "\", \""
                                         << narrow(param) << "\"}";
}

}  // namespace ktest

#endif

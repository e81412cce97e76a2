// Fault injection for clean-up paths: run an operation with the Nth
// allocation failing, for N = 0, 1, 2 ... until it succeeds. Each failing run
// must return -4 and release what it made (LeakSanitizer checks that in the
// sanitizer build); the caller's check sees every outcome.
#ifndef KTEST_FAULT_INJECTION_HPP
#define KTEST_FAULT_INJECTION_HPP

#include <gtest/gtest.h>

#include <functional>

#include "KError.h"
#include "internal/KMemoryFaults.hpp"

namespace ktest {

// `operation` returns the library result; `cleanup` releases what a
// successful run made. Returns how many allocations the operation needs; an
// operation that needs none fails the test, since nothing was injected.
// `documentedCode` is the code of a function documented to report some
// failures of its own calls (a stream's, say) under a code of its own; -4
// is accepted either way.
inline int ForEachAllocationFailure(const std::function<KResult()> &operation,
                                    const std::function<void()> &cleanup = [] {}, int limit = 1000,
                                    KResult documentedCode = -4) {
    for (int n = 0; n < limit; ++n) {
        Vantor::Internal::KMemorySetFailAfter(n);
        KResult result = operation();
        Vantor::Internal::KMemorySetFailAfter(-1);
        if (result >= 0) {
            cleanup();
            // Succeeding with the very first allocation failing means no
            // failure was injected at all: the operation does not allocate
            // through the Core memory functions or the platform-heap ones of
            // KHeap.hpp (or hides their failure), so its clean-up paths went
            // untested.
            if (n == 0) ADD_FAILURE() << "no allocation failure was injected: the operation succeeded without "
                                         "allocating through the fault seam";
            return n;
        }
        if (result == -4 || result == documentedCode) continue;
        ADD_FAILURE() << "allocation " << n << " failed with code " << result;
        return n;
    }
    ADD_FAILURE() << "operation never succeeded";
    return limit;
}

// The code kept in the calling thread's error record (0 when there is none).
inline KResult LastErrorCode() {
    HKError error = KErrorGetLast();
    return error ? KErrorGetCode(error) : 0;
}

// ForEachAllocationFailure for an operation that hands out one handle or
// block through its out-argument: every failing run must also leave the
// out-argument null and keep its code in the error record. The value of the
// successful run goes to `check` (compare it with a reference made without
// faults: a failure reported as success shows there), then to `release`.
template <typename T, typename Operation, typename Check, typename Release>
int ForEachAllocationFailureOut(Operation operation, Check check, Release release, int limit = 1000,
                                KResult documentedCode = -4) {
    T out{};
    return ForEachAllocationFailure(
        [&]() -> KResult {
            out = T{};
            const KResult result = operation(&out);
            if (result < 0) {
                EXPECT_EQ(out, T{}) << "a failing run handed something out";
                EXPECT_EQ(LastErrorCode(), result) << "the error record does not hold the result";
                if (out != T{}) release(out);
            }
            return result;
        },
        [&] {
            check(out);
            release(out);
        },
        limit, documentedCode);
}

}  // namespace ktest

#endif

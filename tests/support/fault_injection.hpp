// Fault injection for clean-up paths: run an operation with the Nth
// allocation failing, for N = 0, 1, 2 ... until it succeeds. Each failing run
// must return -4 and release what it made (LeakSanitizer checks that in the
// sanitizer build); the caller's check sees every outcome.
#ifndef KTEST_FAULT_INJECTION_HPP
#define KTEST_FAULT_INJECTION_HPP

#include <gtest/gtest.h>

#include <functional>

#include "internal/KMemoryFaults.hpp"

namespace ktest {

// `operation` returns the library result; `cleanup` releases what a
// successful run made. Returns how many allocations the operation needs.
inline int ForEachAllocationFailure(const std::function<KResult()> &operation,
                                    const std::function<void()> &cleanup = [] {}, int limit = 1000) {
    for (int n = 0; n < limit; ++n) {
        Vantor::Internal::KMemorySetFailAfter(n);
        KResult result = operation();
        Vantor::Internal::KMemorySetFailAfter(-1);
        if (result >= 0) {
            cleanup();
            return n;
        }
        EXPECT_EQ(result, -4) << "allocation " << n << " failed with another code";
        if (result != -4) return n;
    }
    ADD_FAILURE() << "operation never succeeded";
    return limit;
}

}  // namespace ktest

#endif

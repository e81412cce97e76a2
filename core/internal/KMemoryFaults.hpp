// Test seam for clean-up paths: make allocations fail on the calling thread
// after a number of further successful ones. One count serves the Core memory
// functions and the platform-heap functions of KHeap.hpp alike.
#ifndef K_INTERNAL_MEMORY_FAULTS_HPP
#define K_INTERNAL_MEMORY_FAULTS_HPP
#ifndef K_LIBRARY_INTERNALS
#error "Core internal headers serve the libraries and their tests, not public users"
#endif

#include "../KTypes.h"

namespace Vantor::Internal {

// Remaining successful allocations on this thread before the seam fails
// them; -1: off. Inline, so that every object of the libraries linked into
// one program (the tests link the libraries' internals statically) shares
// this one count; a shared library keeps a copy of its own, which nothing
// sets, so there the seam stays off.
inline thread_local KInt64 t_allocationsBeforeFailure = -1;

// Whether the seam fails the allocation about to be made; counts it when not.
inline bool KMemoryFaultInjected() noexcept {
    if (t_allocationsBeforeFailure < 0) return false;
    if (t_allocationsBeforeFailure == 0) return true;
    --t_allocationsBeforeFailure;
    return false;
}

// After `successes` more allocations on this thread succeed, every further
// one fails until the seam is switched off with a negative value. Applies to
// KAlloc, KCAlloc, KReAlloc (growing to a non-zero size), the aligned
// allocations (which fail with -4) and the KHeap.hpp functions (which return
// null). Off by default.
inline void KMemorySetFailAfter(KInt64 successes) noexcept {
    t_allocationsBeforeFailure = successes < 0 ? -1 : successes;
}

}  // namespace Vantor::Internal

#endif

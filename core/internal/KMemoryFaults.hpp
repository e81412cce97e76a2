// Test seam for clean-up paths: make the memory functions fail on the
// calling thread after a number of further successful allocations.
#ifndef K_INTERNAL_MEMORY_FAULTS_HPP
#define K_INTERNAL_MEMORY_FAULTS_HPP
#ifndef K_LIBRARY_INTERNALS
#error "Core internal headers serve the libraries and their tests, not public users"
#endif

#include "../KTypes.h"

namespace Vantor::Internal {

// After `successes` more allocations on this thread succeed, every further
// one fails with -4 until the seam is switched off with a negative value.
// Applies to KAlloc, KCAlloc, KReAlloc (growing to a non-zero size) and the
// aligned allocations. Off by default.
void KMemorySetFailAfter(KInt64 successes);

}  // namespace Vantor::Internal

#endif

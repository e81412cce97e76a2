// Working memory straight from the platform allocator (malloc, calloc,
// realloc, free), for the code whose blocks are the platform's own rather
// than the Core's: the image codecs' cores, the face arrays and the face
// filter bank. Like the platform functions, these report a refusal only by a
// null result and never touch the error record; unlike them, the
// allocation-failure seam (KMemoryFaults.hpp) reaches them, on the same
// count as the Core memory functions, so those callers' clean-up paths run
// under test too.
//
// A block from these is released with KHeapFree (or free); every one that
// reaches a public caller is a plain platform block, which KFree releases
// as well.
#ifndef K_INTERNAL_HEAP_HPP
#define K_INTERNAL_HEAP_HPP

#include "KCoreAllocator.hpp"
#include "KMemoryFaults.hpp"

#include <cstddef>
#include <cstdlib>
#include <vector>

namespace Vantor::Internal {

inline void *KHeapAlloc(std::size_t size) noexcept { return KMemoryFaultInjected() ? nullptr : std::malloc(size); }

inline void *KHeapCAlloc(std::size_t count, std::size_t size) noexcept {
    return KMemoryFaultInjected() ? nullptr : std::calloc(count, size);
}

// A refusal (null) leaves the old block valid and in place.
inline void *KHeapReAlloc(void *block, std::size_t size) noexcept {
    return KMemoryFaultInjected() ? nullptr : std::realloc(block, size);
}

inline void KHeapFree(void *block) noexcept { std::free(block); }

// The blocks of KCoreAllocator, taken from the platform heap.
struct KHeapBlocks {
    static void *Allocate(std::size_t bytes) noexcept { return KHeapAlloc(bytes); }
    static void Release(void *block) noexcept { KHeapFree(block); }
};

// A vector whose buffer comes from the platform heap; a refused growth throws
// std::bad_alloc.
template <class T>
using KHeapVector = std::vector<T, KCoreAllocator<T, KHeapBlocks>>;

}  // namespace Vantor::Internal

#endif

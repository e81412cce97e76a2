// A standard allocator over the Core memory functions, so that the buffers of
// std containers inside the libraries come from KAlloc: the allocation-failure
// seam reaches them, and a failure throws std::bad_alloc, which the boundary
// guard (KBoundary.hpp) turns into -4. The second parameter may name another
// source of blocks (KHeap.hpp's platform heap).
//
//   KVector<uint8_t> row(rowSize);   // inside a KGuard body
#ifndef K_INTERNAL_CORE_ALLOCATOR_HPP
#define K_INTERNAL_CORE_ALLOCATOR_HPP

#include "../KMemory.h"

#include <cstddef>
#include <limits>
#include <new>
#include <vector>

namespace Vantor::Internal {

// Blocks from KAlloc, released with KFree; null when refused.
struct KCoreBlocks {
    static void *Allocate(std::size_t bytes) noexcept {
        if (bytes > std::numeric_limits<KSizeType>::max()) return nullptr;
        void *block = nullptr;
        return KAlloc(static_cast<KSizeType>(bytes), &block) < 0 ? nullptr : block;
    }
    static void Release(void *block) noexcept { KFree(block); }
};

template <class T, class Blocks = KCoreBlocks>
struct KCoreAllocator {
    using value_type = T;

    KCoreAllocator() noexcept = default;
    template <class U>
    KCoreAllocator(const KCoreAllocator<U, Blocks> &) noexcept {}

    T *allocate(std::size_t n) {
        if (n == 0) return nullptr;
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
        void *block = Blocks::Allocate(n * sizeof(T));
        if (!block) throw std::bad_alloc();
        return static_cast<T *>(block);
    }
    void deallocate(T *block, std::size_t) noexcept { Blocks::Release(block); }

    template <class U>
    bool operator==(const KCoreAllocator<U, Blocks> &) const noexcept {
        return true;
    }
    template <class U>
    bool operator!=(const KCoreAllocator<U, Blocks> &) const noexcept {
        return false;
    }
};

template <class T>
using KVector = std::vector<T, KCoreAllocator<T>>;

}  // namespace Vantor::Internal

#endif

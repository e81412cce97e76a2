// A standard allocator over the Core memory functions, so that the buffers of
// std containers inside the libraries come from KAlloc: the allocation-failure
// seam reaches them, and a failure throws std::bad_alloc, which the boundary
// guard (KBoundary.hpp) turns into -4.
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

template <class T>
struct KCoreAllocator {
    using value_type = T;

    KCoreAllocator() noexcept = default;
    template <class U>
    KCoreAllocator(const KCoreAllocator<U> &) noexcept {}

    T *allocate(std::size_t n) {
        if (n == 0) return nullptr;
        if (n > std::numeric_limits<KSizeType>::max() / sizeof(T)) throw std::bad_alloc();
        void *block = nullptr;
        if (KAlloc(static_cast<KSizeType>(n * sizeof(T)), &block) < 0 || !block) throw std::bad_alloc();
        return static_cast<T *>(block);
    }
    void deallocate(T *block, std::size_t) noexcept { KFree(block); }

    template <class U>
    bool operator==(const KCoreAllocator<U> &) const noexcept {
        return true;
    }
    template <class U>
    bool operator!=(const KCoreAllocator<U> &) const noexcept {
        return false;
    }
};

template <class T>
using KVector = std::vector<T, KCoreAllocator<T>>;

}  // namespace Vantor::Internal

#endif

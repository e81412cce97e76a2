// Shared by the fuzz targets: the Core runtime started once.
#ifndef K_FUZZ_SUPPORT_HPP
#define K_FUZZ_SUPPORT_HPP

#include "KCore.h"

namespace kfuzz {

inline void EnsureStarted() {
    static const bool started = (KCoreStart(), true);
    (void)started;
}

}  // namespace kfuzz

#endif

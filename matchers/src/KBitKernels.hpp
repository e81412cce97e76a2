// Bit-count kernels of the matchers and the choice between them.
//
// Every kernel exists in up to three paths that give identical counts:
//   Portable  - the 65,536-entry agreement table, any processor;
//   Popcnt    - the processor's population-count instruction on 64-bit words;
//   Avx2      - 256-bit vectors (per-byte counts through nibble look-ups),
//               with the population-count instruction for the scalar parts;
//   Avx512    - 512-bit vectors with the processor's per-byte and
//               per-double-word population counts and byte permutes
//               (AVX-512 F, BW, VL, BITALG, VPOPCNTDQ, VBMI).
// The vector and popcount code is compiled with per-function target
// attributes, so the library itself keeps the default compiler flags; a path
// is only run when Core's processor detection reports what it needs.
#ifndef K_MATCHERS_BIT_KERNELS_HPP
#define K_MATCHERS_BIT_KERNELS_HPP

#include <cstddef>
#include <cstdint>

#include "KTypes.h"

namespace Vantor::Internal {

enum class KBitPath : KInt32 { Portable = 0, Popcnt = 1, Avx2 = 2, Avx512 = 3 };

// Whether the processor detected at KCoreStart can run `path`.
bool KBitPathIsSupported(KBitPath path);
// The fastest supported path.
KBitPath KBitBestPath();

// The agreement table: entry v = 16 - popcount(v) for every 16-bit value v,
// so the XOR of two 16-bit pieces indexes their number of agreeing bits (and a
// byte index gives 8 plus the agreeing bits of that byte pair).
struct KAgreementTable {
    uint8_t Entries[65536];
};
extern const KAgreementTable kAgreementTable;

// Number of differing bits of the first `length` bytes of a and b.
uint64_t KXorPopCount(KBitPath path, const uint8_t *a, const uint8_t *b, size_t length);

}  // namespace Vantor::Internal

#endif

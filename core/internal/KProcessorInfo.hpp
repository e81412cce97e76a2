// Processor identification split into reading and decoding: the registers
// that detection reads are recorded in a snapshot, and a pure function turns
// a snapshot into the processor description, so recorded register values of
// any processor can be decoded.
#ifndef K_INTERNAL_PROCESSOR_INFO_HPP
#define K_INTERNAL_PROCESSOR_INFO_HPP
#ifndef K_LIBRARY_INTERNALS
#error "Core internal headers serve the libraries and their tests, not public users"
#endif

#include "../KProcessor.h"

namespace Vantor::Internal {

struct KCpuidRegisters {
    KUInt32 Eax, Ebx, Ecx, Edx;
};

// The identification leaves as the processor gave them; a leaf beyond the
// highest one that the processor reports is left zero.
struct KCpuidSnapshot {
    KCpuidRegisters Leaf0;          // highest basic leaf, vendor string
    KCpuidRegisters Leaf1;          // signature and feature bits
    KCpuidRegisters Leaf7;          // structured extended features, sub-leaf 0
    KCpuidRegisters Extended0;      // 0x80000000: highest extended leaf
    KCpuidRegisters Extended1;      // 0x80000001: extended feature bits
    KCpuidRegisters Brand[3];       // 0x80000002 to 0x80000004
    KUInt64 Xcr0;                   // extended control register 0 when the OS enabled XSAVE, else 0
};

struct KProcessorDescription {
    char VendorName[13];            // 12 bytes of leaf 0 (EBX, EDX, ECX) and a 0
    KProcessorVendor Vendor;
    char BrandName[49];             // 48 bytes of the brand leaves and a 0
    KInt32 Family, Model, Stepping;
    KBool Mmx, ThreeDNow, Sse, Sse2, Sse3, Ssse3, Abm, Popcnt, Sse41, Sse42, Sse4a, Sse5;
    KBool Avx, Avx2;
    // AVX-512 foundation, byte and word, vector length, double and quad word
    // population count, bit algorithms (byte and word population count),
    // byte permutes.
    KBool Avx512F, Avx512Bw, Avx512Vl, Avx512Vpopcntdq, Avx512Bitalg, Avx512Vbmi;
};

// Reads this processor's leaves (only those it reports) into a snapshot.
KCpuidSnapshot KProcessorReadSnapshot();
// Decodes a snapshot; pure, touches no process-wide state.
KProcessorDescription KProcessorDecode(const KCpuidSnapshot &snapshot);

}  // namespace Vantor::Internal

#endif

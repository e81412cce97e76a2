// Processor detection through the x86 identification instruction: the leaves
// are read into a snapshot, decoded by a pure function, and the description
// is kept process-wide for the getters.
#include "KProcessor.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define K_HAVE_CPUID 1
#else
#define K_HAVE_CPUID 0
#endif

#include <cstring>

#include "KError.h"
#include "KString.h"
#include "internal/KCheck.hpp"
#include "internal/KProcessorInfo.hpp"

using namespace Vantor::Internal;

namespace {

// Extended leaves are numbered from here. Leaf 0x80000000 itself reports the highest extended
// leaf, so a comparison with base + n tells whether leaf base + n can be read.
constexpr KUInt32 kExtendedBase = 0x80000000u;

// Written once by KProcessorDetect before other threads start, then only read.
KProcessorDescription g_processor{};

// Runs one leaf with subleaf 0. Without the instruction the registers stay zero, so the highest
// leaf reads as 0 and the whole snapshot decodes to an unknown vendor with no features.
KCpuidRegisters Cpuid(KUInt32 leaf) {
    KCpuidRegisters r{};
#if K_HAVE_CPUID
    // ECX has to be set explicitly because leaf 7 selects its subleaf through it; a leftover value
    // there could return another subleaf's flags.
    __cpuid_count(leaf, 0, r.Eax, r.Ebx, r.Ecx, r.Edx);
#else
    (void)leaf;
#endif
    return r;
}

// The instruction faults unless the operating system has enabled XSAVE, so call this only after
// seeing the OSXSAVE bit of leaf 1, as KProcessorReadSnapshot does.
KUInt64 ReadXcr0() {
#if K_HAVE_CPUID
    KUInt32 low, high;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    // The register comes back in two halves, EDX holding the upper 32 bits.
    return (static_cast<KUInt64>(high) << 32) | low;
#else
    return 0;
#endif
}

// Turns the bit into a clean KTrue or KFalse; the raw masked value is not passed on.
KBool Bit(KUInt32 value, int bit) { return (value >> bit) & 1u ? KTrue : KFalse; }
// Extracts `count` bits starting at `low`. The count must stay below 32, since shifting 1u by 32
// is undefined. Bits(0x906EA, 4, 4) gives 0xE.
KInt32 Bits(KUInt32 value, int low, int count) {
    return static_cast<KInt32>((value >> low) & ((1u << count) - 1u));
}

// Two names share the Transmeta code, so the code alone does not give back the name the processor
// reported.
struct VendorEntry {
    // Twelve characters and the terminator, which the comparison in VendorOf leaves out.
    char Name[13];
    KProcessorVendor Code;
};

// Compared in this order, 12 bytes each.
constexpr VendorEntry kVendors[] = {
    {"GenuineIntel", kpvIntel},     {"AuthenticAMD", kpvAmd},       {"VIA VIA VIA ", kpvVia},
    {"SiS SiS SiS ", kpvSis},       {"GenuineTMx86", kpvTransmeta}, {"TransmetaCPU", kpvTransmeta},
    {"CyrixInstead", kpvCyrix},     {"UMC UMC UMC ", kpvUmc},       {"NexGenDriven", kpvNexGen},
    {"CentaurHauls", kpvCentaur},   {"RiseRiseRise", kpvRise},      {"Geode by NSC", kpvNsc},
};

// The name must have at least 12 readable bytes. An unlisted vendor yields kpvUnknown, and
// KProcessorDecode then fills in nothing beyond the vendor name and code.
KProcessorVendor VendorOf(const char *name) {
    for (const VendorEntry &entry : kVendors)
        if (memcmp(entry.Name, name, 12) == 0) return entry.Code;
    return kpvUnknown;
}

// The leaf-1 flags, read alike for Intel and AMD.
void DecodeLeaf1Flags(const KCpuidRegisters &leaf1, KProcessorDescription &d) {
    d.Mmx = Bit(leaf1.Edx, 23);
    d.Sse = Bit(leaf1.Edx, 25);
    d.Sse2 = Bit(leaf1.Edx, 26);
    d.Sse3 = Bit(leaf1.Ecx, 0);
    d.Ssse3 = Bit(leaf1.Ecx, 9);
    d.Sse41 = Bit(leaf1.Ecx, 19);
    d.Sse42 = Bit(leaf1.Ecx, 20);
    d.Popcnt = Bit(leaf1.Ecx, 23);
}

// AVX needs the processor's bit and the operating system's consent: XSAVE
// enabled (OSXSAVE) with the SSE and AVX register state in XCR0.
// AVX-512 further needs the mask registers and both upper parts of the
// vector register file in XCR0 (bits 5, 6 and 7); its extensions count only
// with the foundation.
void DecodeAvx(const KCpuidSnapshot &s, KUInt32 highestBasic, KProcessorDescription &d) {
    // Both XCR0 bits must be set together: 0x7 passes the mask, while 0x3 (SSE state without AVX
    // state) fails it and turns off everything below.
    const bool osSaves = Bit(s.Leaf1.Ecx, 27) && (s.Xcr0 & 0x6) == 0x6;
    d.Avx = osSaves && Bit(s.Leaf1.Ecx, 28) ? KTrue : KFalse;
    // The leaf limit is tested here as well as in the reader, so a snapshot with leaf-7 words but
    // a highest leaf below 7 still reports no AVX2.
    d.Avx2 = d.Avx && highestBasic >= 7 && Bit(s.Leaf7.Ebx, 5) ? KTrue : KFalse;
    // An XCR0 of 0xE7 passes both masks and allows AVX-512; 0x07 passes only the first and allows
    // AVX alone.
    const bool osSaves512 = osSaves && (s.Xcr0 & 0xE0) == 0xE0;
    const bool foundation = osSaves512 && highestBasic >= 7 && Bit(s.Leaf7.Ebx, 16);
    auto extension = [&](bool bit) { return foundation && bit ? KTrue : KFalse; };
    d.Avx512F = extension(true);
    d.Avx512Bw = extension(Bit(s.Leaf7.Ebx, 30));
    d.Avx512Vl = extension(Bit(s.Leaf7.Ebx, 31));
    d.Avx512Vpopcntdq = extension(Bit(s.Leaf7.Ecx, 14));
    d.Avx512Bitalg = extension(Bit(s.Leaf7.Ecx, 12));
    d.Avx512Vbmi = extension(Bit(s.Leaf7.Ecx, 1));
}

// Each of the three leaves carries 16 characters in register order, which makes 48 bytes and a
// terminator at index 48. The caller must have checked that the leaves exist.
void CopyBrand(const KCpuidSnapshot &s, KProcessorDescription &d) {
    for (int i = 0; i < 3; ++i) {
        const KUInt32 words[4] = {s.Brand[i].Eax, s.Brand[i].Ebx, s.Brand[i].Ecx, s.Brand[i].Edx};
        memcpy(d.BrandName + 16 * i, words, sizeof(words));
    }
    d.BrandName[48] = '\0';
}

// Chooses the copy by the size of the destination's character. Both paths return the length
// without the terminator, and a null destination only measures, so a caller can size its buffer
// first.
template <typename T>
KInt32 NameOf(const char *name, T *dstString) {
    KErrorClear();
    if constexpr (sizeof(T) == sizeof(KWChar))
        return KLocaleStringToWString(name, dstString);
    else
        return KStringCopyA(name, dstString);
}

}  // namespace

namespace Vantor::Internal {

// Reads the two limit leaves first, because they decide which further leaves may be asked for.
// Leaves that are not supported stay zero, which the decoder reads as absent features.
KCpuidSnapshot KProcessorReadSnapshot() {
    KCpuidSnapshot s{};
    s.Leaf0 = Cpuid(0);
    s.Extended0 = Cpuid(kExtendedBase);
    const KUInt32 highestBasic = s.Leaf0.Eax;
    const KUInt32 highestExtended = s.Extended0.Eax;
    if (highestBasic >= 1) s.Leaf1 = Cpuid(1);
    if (highestBasic >= 7) s.Leaf7 = Cpuid(7);
    if (highestExtended >= kExtendedBase + 1) s.Extended1 = Cpuid(kExtendedBase + 1);
    // The brand text spans leaves base + 2 to base + 4, so it is read only when the last of them
    // exists; a partial name is not kept.
    if (highestExtended >= kExtendedBase + 4)
        for (KUInt32 i = 0; i < 3; ++i) s.Brand[i] = Cpuid(kExtendedBase + 2 + i);
    // Leaf1 is zero when it was not read, so this test also covers processors without leaf 1.
    if (Bit(s.Leaf1.Ecx, 27)) s.Xcr0 = ReadXcr0();
    return s;
}

// Works on the snapshot alone and touches neither the processor nor g_processor, so recorded or
// made-up register values can be decoded on any machine.
KProcessorDescription KProcessorDecode(const KCpuidSnapshot &s) {
    KProcessorDescription d{};
    // The vendor text is spread over EBX, EDX, ECX in that order, not in the order of the register
    // names.
    const KUInt32 vendorWords[3] = {s.Leaf0.Ebx, s.Leaf0.Edx, s.Leaf0.Ecx};
    memcpy(d.VendorName, vendorWords, 12);
    d.VendorName[12] = '\0';
    const KUInt32 highestBasic = s.Leaf0.Eax;
    const KUInt32 highestExtended = s.Extended0.Eax;
    d.Vendor = VendorOf(d.VendorName);

    if (d.Vendor == kpvIntel) {
        if (highestBasic > 0) {
            const KUInt32 eax = s.Leaf1.Eax;
            // The extended family and model are always added.
            d.Family = Bits(eax, 8, 4) + Bits(eax, 20, 8);
            // With EAX 0x000906EA the family is 6 + 0 = 6, the model 0xE + (9 << 4) = 158 and the
            // stepping 10.
            d.Model = Bits(eax, 4, 4) + (Bits(eax, 16, 4) << 4);
            d.Stepping = Bits(eax, 0, 4);
            DecodeLeaf1Flags(s.Leaf1, d);
            DecodeAvx(s, highestBasic, d);
        }
        if (highestExtended >= kExtendedBase + 4) CopyBrand(s, d);
    } else if (d.Vendor == kpvAmd) {
        if (highestBasic > 0) {
            const KUInt32 eax = s.Leaf1.Eax;
            // The extended family and model count only when the basic family
            // is 15, as the maker's identification scheme says (the extended
            // model must not hang on the basic model being 15).
            const KInt32 baseFamily = Bits(eax, 8, 4);
            d.Family = baseFamily;
            d.Model = Bits(eax, 4, 4);
            // With EAX 0x00A20F12 the basic family is 15, so the family becomes 10 + 15 = 25 and
            // the model 1 | (2 << 4) = 33. With any other basic family the extended fields are
            // ignored.
            if (baseFamily == 15) {
                d.Family = Bits(eax, 20, 8) + 15;
                d.Model |= Bits(eax, 16, 4) << 4;
            }
            d.Stepping = Bits(eax, 0, 4);
            DecodeLeaf1Flags(s.Leaf1, d);
            DecodeAvx(s, highestBasic, d);
        }
        // These flags are decoded for this vendor only; for Intel they stay KFalse whatever the
        // extended leaf holds.
        if (highestExtended > kExtendedBase) {
            d.ThreeDNow = Bit(s.Extended1.Edx, 31);
            d.Abm = Bit(s.Extended1.Ecx, 5);
            d.Sse4a = Bit(s.Extended1.Ecx, 6);
            d.Sse5 = Bit(s.Extended1.Ecx, 11);
        }
        if (highestExtended > kExtendedBase + 3) CopyBrand(s, d);
    }
    return d;
}

}  // namespace Vantor::Internal

extern "C" {

// Has to run before the getters mean anything: until then they report no features, empty names and
// zero numbers. The description is replaced as a whole and without a lock.
void KProcessorDetect(void) { g_processor = KProcessorDecode(KProcessorReadSnapshot()); }

// The feature getters read the stored description and run no instruction, so they are cheap enough
// to call on each dispatch.
KBool KProcessorIsMmxSupported(void) { return g_processor.Mmx; }
KBool KProcessorIs3DNowSupported(void) { return g_processor.ThreeDNow; }
KBool KProcessorIsSseSupported(void) { return g_processor.Sse; }
KBool KProcessorIsSse2Supported(void) { return g_processor.Sse2; }
KBool KProcessorIsSse3Supported(void) { return g_processor.Sse3; }
KBool KProcessorIsSsse3Supported(void) { return g_processor.Ssse3; }
KBool KProcessorIsAbmSupported(void) { return g_processor.Abm; }
KBool KProcessorIsPopcntSupported(void) { return g_processor.Popcnt; }
KBool KProcessorIsSse41Supported(void) { return g_processor.Sse41; }
KBool KProcessorIsSse42Supported(void) { return g_processor.Sse42; }
KBool KProcessorIsSse4aSupported(void) { return g_processor.Sse4a; }
KBool KProcessorIsSse5Supported(void) { return g_processor.Sse5; }
KBool KProcessorIsAvxSupported(void) { return g_processor.Avx; }
KBool KProcessorIsAvx2Supported(void) { return g_processor.Avx2; }
KBool KProcessorIsAvx512FSupported(void) { return g_processor.Avx512F; }
KBool KProcessorIsAvx512BwSupported(void) { return g_processor.Avx512Bw; }
KBool KProcessorIsAvx512VlSupported(void) { return g_processor.Avx512Vl; }
KBool KProcessorIsAvx512VpopcntdqSupported(void) { return g_processor.Avx512Vpopcntdq; }
KBool KProcessorIsAvx512BitalgSupported(void) { return g_processor.Avx512Bitalg; }
KBool KProcessorIsAvx512VbmiSupported(void) { return g_processor.Avx512Vbmi; }

KResult KProcessorGetVendor(KProcessorVendor *pValue) {
    KErrorClear();
    if (!pValue) return KSetArgNull(L"pValue");
    *pValue = g_processor.Vendor;
    return 0;
}

// All three pointers are checked before the first write, so a failed call leaves the caller's
// variables as they were.
KResult KProcessorGetInfo(KInt32 *pFamily, KInt32 *pModel, KInt32 *pStepping) {
    KErrorClear();
    if (!pFamily) return KSetArgNull(L"pFamily");
    if (!pModel) return KSetArgNull(L"pModel");
    if (!pStepping) return KSetArgNull(L"pStepping");
    *pFamily = g_processor.Family;
    *pModel = g_processor.Model;
    *pStepping = g_processor.Stepping;
    return 0;
}

// The brand name is empty for vendors other than Intel and AMD, and when the brand leaves are
// missing; the result is then length 0.
KInt32 KProcessorGetNameW(KWChar *dstString) { return NameOf(g_processor.BrandName, dstString); }
KInt32 KProcessorGetNameA(char *dstString) { return NameOf(g_processor.BrandName, dstString); }
KInt32 KProcessorGetVendorNameW(KWChar *dstString) { return NameOf(g_processor.VendorName, dstString); }
KInt32 KProcessorGetVendorNameA(char *dstString) { return NameOf(g_processor.VendorName, dstString); }

// Queries the processor afresh instead of using the stored description. The caller provides room
// for four values, in the order EAX, EBX, ECX, EDX. A null pointer is ignored without recording an
// error.
void KProcessorCpuid(KUInt32 *pRegisters, KUInt32 leaf) {
    if (!pRegisters) return;
    const KCpuidRegisters r = Cpuid(leaf);
    pRegisters[0] = r.Eax;
    pRegisters[1] = r.Ebx;
    pRegisters[2] = r.Ecx;
    pRegisters[3] = r.Edx;
}

}  // extern "C"

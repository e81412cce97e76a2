// Processor detection: decoding recorded identification registers (this
// build machine's, and made-up Intel, AMD and other-vendor processors), and
// the live detection checked against the compiler's own feature test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "KCore.h"
#include "KProcessor.h"
#include "internal/KProcessorInfo.hpp"

namespace {

using Vantor::Internal::KCpuidRegisters;
using Vantor::Internal::KCpuidSnapshot;
using Vantor::Internal::KProcessorDecode;
using Vantor::Internal::KProcessorDescription;

// Registers as the vendor string spells them: EBX, EDX, ECX.
KCpuidRegisters VendorLeaf(KUInt32 highestLeaf, const char (&name)[13]) {
    // The parameter type fixes the array at 13 bytes: twelve characters that fill three registers,
    // and a terminator that is not copied. "GenuineIntel" puts "Genu" in Ebx, "ineI" in Edx and
    // "ntel" in Ecx.
    KCpuidRegisters r{highestLeaf, 0, 0, 0};
    std::memcpy(&r.Ebx, name, 4);
    std::memcpy(&r.Edx, name + 4, 4);
    std::memcpy(&r.Ecx, name + 8, 4);
    return r;
}

// Spreads the text over the three 16-byte brand records. Shorter text is padded with zeros and
// longer text is cut at 48 bytes. Text of exactly 48 bytes leaves no terminator in the records, so
// the decoder has to supply one.
void SetBrand(KCpuidSnapshot &s, const char *text) {
    char bytes[48] = {};
    std::memcpy(bytes, text, std::min<size_t>(std::strlen(text), 48));
    for (int i = 0; i < 3; ++i) std::memcpy(&s.Brand[i], bytes + 16 * i, 16);
}

// Packs the fields as leaf 1 returns them in Eax. Signature(0, 0xA, 6, 7, 1) gives 0x000A0671, the
// value in the recorded Xeon. Nothing is masked, so a field wider than its slot (8 bits for
// extFamily, 4 for the others) would spill into its neighbour.
constexpr KUInt32 Signature(KUInt32 extFamily, KUInt32 extModel, KUInt32 family, KUInt32 model, KUInt32 stepping) {
    return (extFamily << 20) | (extModel << 16) | (family << 8) | (model << 4) | stepping;
}

// Flags in getter order, plus AVX and AVX2.
std::string FlagsOf(const KProcessorDescription &d) {
    // The order fixes the meaning of every expected string below, and the live test lists its
    // getters in the same order. A flag added or moved here has to change in all those places.
    const KBool flags[] = {d.Mmx, d.ThreeDNow, d.Sse, d.Sse2, d.Sse3, d.Ssse3, d.Abm,
                           d.Popcnt, d.Sse41, d.Sse42, d.Sse4a, d.Sse5, d.Avx, d.Avx2};
    std::string text;
    for (KBool f : flags) text += f ? '1' : '0';
    return text;
}

// The AVX-512 flags: F, BW, VL, VPOPCNTDQ, BITALG, VBMI.
std::string Avx512FlagsOf(const KProcessorDescription &d) {
    // Position matters here too: "101111" means that only BW is missing.
    const KBool flags[] = {d.Avx512F, d.Avx512Bw, d.Avx512Vl, d.Avx512Vpopcntdq, d.Avx512Bitalg, d.Avx512Vbmi};
    std::string text;
    for (KBool f : flags) text += f ? '1' : '0';
    return text;
}

// This build machine (a virtualised Intel Xeon), as read with the
// instruction.
KCpuidSnapshot RecordedXeon() {
    KCpuidSnapshot s{};
    // The initialisers run Eax, Ebx, Ecx, Edx, while the vendor string runs Ebx, Edx, Ecx. That is
    // why "ntel" (0x6c65746e) stands before "ineI" (0x49656e69).
    s.Leaf0 = {0x00000024, 0x756e6547, 0x6c65746e, 0x49656e69};
    s.Leaf1 = {0x000a0671, 0x07080800, 0xfffa3203, 0x1f8bfbff};
    s.Leaf7 = {0x00000002, 0xf1bf2ffb, 0x1a415f46, 0x23c14010};
    // The brand string needs extended leaves up to 0x80000004, so 0x80000008 makes all three brand
    // records count.
    s.Extended0 = {0x80000008, 0, 0, 0};
    s.Extended1 = {0x00000000, 0x00000000, 0x00000121, 0x2c100800};
    s.Brand[0] = {0x65746e49, 0x2952286c, 0x6f655820, 0x2952286e};
    s.Brand[1] = {0x6f725020, 0x73736563, 0x0000726f, 0x00000000};
    s.Brand[2] = {0, 0, 0, 0};
    // 0xe7 sets bits 0 to 2 and 5 to 7, so both the AVX state and the whole AVX-512 state are
    // enabled. The tests below switch single bits off from this starting point.
    s.Xcr0 = 0xe7;
    return s;
}

TEST(ProcessorDecode, RecordedIntelXeon) {
    const KProcessorDescription d = KProcessorDecode(RecordedXeon());
    EXPECT_STREQ(d.VendorName, "GenuineIntel");
    EXPECT_EQ(d.Vendor, kpvIntel);
    EXPECT_STREQ(d.BrandName, "Intel(R) Xeon(R) Processor");
    // Eax 0x000a0671 holds family 6, model 7, extended model 0xA and stepping 1. The model becomes
    // (0xA << 4) + 7 = 0xA7.
    EXPECT_EQ(d.Family, 6);
    EXPECT_EQ(d.Model, 0xA7);
    EXPECT_EQ(d.Stepping, 1);
    // The AMD-only flags stay 0 although leaf 0x80000001 sets the LZCNT bit.
    EXPECT_EQ(FlagsOf(d), "10111101110011");

    // Without the operating system's consent AVX is not usable.
    KCpuidSnapshot noOsSupport = RecordedXeon();
    // 0x3 leaves bit 2, the AVX state, clear. Both AVX digits drop to 0 while the SSE digits stay
    // as they were.
    noOsSupport.Xcr0 = 0x3;
    EXPECT_EQ(FlagsOf(KProcessorDecode(noOsSupport)), "10111101110000");
    // A processor reporting no leaf 7 has no AVX2, whatever the record holds.
    KCpuidSnapshot noLeaf7 = RecordedXeon();
    // Leaf7 still holds its recorded bits, so only the limit in Leaf0.Eax can turn AVX2 off. AVX
    // itself comes from leaf 1 and stays set.
    noLeaf7.Leaf0.Eax = 6;
    EXPECT_EQ(FlagsOf(KProcessorDecode(noLeaf7)), "10111101110010");
}

// AVX-512 needs the processor's bits and the operating system's consent to
// save the mask registers and the upper vector state (XCR0 bits 5 to 7 as
// well as 1 and 2); the extensions count only with the foundation.
TEST(ProcessorDecode, Avx512NeedsTheProcessorAndTheOperatingSystem) {
    EXPECT_EQ(Avx512FlagsOf(KProcessorDecode(RecordedXeon())), "111111");
    struct Case {
        const char *Name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        // Each one edits a copy of the recorded Xeon.
        void (*Change)(KCpuidSnapshot &);
        const char *Flags;     // AVX-512 flags
        const char *AvxFlags;  // AVX and AVX2
    };
    // The XCR0 rows each clear part of 0xe7. For example, 0xC7 drops bit 5, 0xA7 bit 6 and 0x67
    // bit 7, and each of these costs all AVX-512 flags but leaves AVX and AVX2. Only 0xE3, without
    // bit 2, takes AVX away as well. The rows that clear one extension bit must lose exactly one
    // digit.
    const Case cases[] = {
        {"XCR0 without the 512-bit state", [](KCpuidSnapshot &s) { s.Xcr0 = 0x7; }, "000000", "11"},
        {"XCR0 without the mask registers", [](KCpuidSnapshot &s) { s.Xcr0 = 0xC7; }, "000000", "11"},
        {"XCR0 without the upper 16 registers", [](KCpuidSnapshot &s) { s.Xcr0 = 0x67; }, "000000", "11"},
        {"XCR0 without the upper halves", [](KCpuidSnapshot &s) { s.Xcr0 = 0xA7; }, "000000", "11"},
        {"XCR0 without the AVX state", [](KCpuidSnapshot &s) { s.Xcr0 = 0xE3; }, "000000", "00"},
        {"XSAVE not enabled", [](KCpuidSnapshot &s) { s.Leaf1.Ecx &= ~(1u << 27); }, "000000", "00"},
        {"no leaf 7", [](KCpuidSnapshot &s) { s.Leaf0.Eax = 6; }, "000000", "10"},
        {"no foundation", [](KCpuidSnapshot &s) { s.Leaf7.Ebx &= ~(1u << 16); }, "000000", "11"},
        {"no byte and word", [](KCpuidSnapshot &s) { s.Leaf7.Ebx &= ~(1u << 30); }, "101111", "11"},
        {"no vector length", [](KCpuidSnapshot &s) { s.Leaf7.Ebx &= ~(1u << 31); }, "110111", "11"},
        {"no quad-word count", [](KCpuidSnapshot &s) { s.Leaf7.Ecx &= ~(1u << 14); }, "111011", "11"},
        {"no bit algorithms", [](KCpuidSnapshot &s) { s.Leaf7.Ecx &= ~(1u << 12); }, "111101", "11"},
        {"no byte permutes", [](KCpuidSnapshot &s) { s.Leaf7.Ecx &= ~(1u << 1); }, "111110", "11"},
        {"foundation only", [](KCpuidSnapshot &s) { s.Leaf7 = {0, (1u << 16) | (1u << 5), 0, 0}; }, "100000", "11"},
        {"extensions without the foundation",
         [](KCpuidSnapshot &s) {
             // Bit 5 of Ebx is AVX2, which does not depend on the foundation in bit 16. It
             // therefore stays reported while the extension bits beside it are ignored.
             s.Leaf7 = {0, (1u << 30) | (1u << 31) | (1u << 5), (1u << 1) | (1u << 12) | (1u << 14), 0};
         },
         "000000", "11"},
        {"another vendor", [](KCpuidSnapshot &s) { s.Leaf0 = VendorLeaf(0x24, "CentaurHauls"); }, "000000", "00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh copy for each row keeps one row's change from reaching the next.
        KCpuidSnapshot s = RecordedXeon();
        c.Change(s);
        const KProcessorDescription d = KProcessorDecode(s);
        EXPECT_EQ(Avx512FlagsOf(d), c.Flags);
        const std::string avx = {d.Avx ? '1' : '0', d.Avx2 ? '1' : '0'};
        EXPECT_EQ(avx, c.AvxFlags);
    }

    // An AMD processor with AVX-512 (a made-up one, bits as the recorded
    // Xeon's) reports it too.
    KCpuidSnapshot amd = RecordedXeon();
    amd.Leaf0 = VendorLeaf(0x10, "AuthenticAMD");
    // Ebx carries AVX2, F, BW and VL, and Ecx carries VBMI, BITALG and VPOPCNTDQ. The XSAVE bit in
    // leaf 1 and the XCR0 value still come from the recorded Xeon, and without them the result
    // would be all zeros.
    amd.Leaf7 = {0, (1u << 5) | (1u << 16) | (1u << 30) | (1u << 31), (1u << 1) | (1u << 12) | (1u << 14), 0};
    EXPECT_EQ(Avx512FlagsOf(KProcessorDecode(amd)), "111111");
}

TEST(ProcessorDecode, FamilyAndModelRulesDifferByVendor) {
    struct Case {
        const char *Name;
        // A pointer to the whole array keeps its length in the type, which VendorLeaf needs. A
        // plain char pointer would not bind to its parameter.
        const char (*Vendor)[13];
        KUInt32 Eax;
        KInt32 Family, Model, Stepping;
    };
    static const char intel[13] = "GenuineIntel";
    static const char amd[13] = "AuthenticAMD";
    // For Intel the extended family is added even to family 6: 6 + 1 = 7. For AMD both extended
    // fields count only when the basic family is 15, so 6/10 with extensions 1 and 2 stays 6/10.
    // With family 15 and extended model 2, model 15 becomes 2 * 16 + 15 = 47. The Zen 2 row gives
    // 15 + 8 = 23 and 0x71.
    const Case cases[] = {
        {"Intel 6/10 ext model 1", &intel, Signature(0, 1, 6, 10, 5), 6, 26, 5},
        {"Intel family 15 ext 1", &intel, Signature(1, 0, 15, 2, 0), 16, 2, 0},
        {"Intel adds ext family always", &intel, Signature(1, 0, 6, 2, 0), 7, 2, 0},
        {"AMD 15 ext 1", &amd, Signature(1, 0, 15, 4, 3), 16, 4, 3},
        {"AMD model 15 ext 2", &amd, Signature(1, 2, 15, 15, 0), 16, 47, 0},
        {"AMD ignores ext below 15", &amd, Signature(1, 2, 6, 10, 9), 6, 10, 9},
        // The extended model counts whenever the family is 15, not only for
        // basic model 15.
        {"AMD K8 model 0x6B", &amd, Signature(0, 6, 15, 11, 2), 15, 0x6B, 2},
        {"AMD Zen 2", &amd, Signature(0x8, 0x7, 0xF, 0x1, 0x0), 23, 0x71, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        KCpuidSnapshot s{};
        // A highest leaf of 1 is just enough for the signature to be read. All other registers are
        // zero, so the result depends on the vendor and Eax alone.
        s.Leaf0 = VendorLeaf(1, *c.Vendor);
        s.Leaf1.Eax = c.Eax;
        const KProcessorDescription d = KProcessorDecode(s);
        EXPECT_EQ(d.Family, c.Family);
        EXPECT_EQ(d.Model, c.Model);
        EXPECT_EQ(d.Stepping, c.Stepping);
    }
}

TEST(ProcessorDecode, MadeUpAmdWithExtendedFeatures) {
    KCpuidSnapshot s{};
    s.Leaf0 = VendorLeaf(0x0D, "AuthenticAMD");
    // Ecx bits 0 and 20 are SSE3 and SSE4.2, and Edx bits 23 and 26 are MMX and SSE2. SSE (bit 25)
    // is deliberately absent, which shows that each flag is taken from its own bit and not
    // inferred from a later one.
    s.Leaf1 = {Signature(1, 0, 15, 4, 2), 0, (1u << 0) | (1u << 20), (1u << 23) | (1u << 26)};
    // 0x80000004 is the last brand leaf and so the lowest limit at which the brand string is read.
    s.Extended0 = {0x80000004, 0, 0, 0};
    // Ecx bits 5 and 11 give ABM and SSE5, and Edx bit 31 gives 3DNow!. On AMD these are honoured,
    // unlike the LZCNT bit of the recorded Intel processor.
    s.Extended1 = {0, 0, (1u << 5) | (1u << 11), 1u << 31};
    SetBrand(s, "Made-up AMD Processor");
    KProcessorDescription d = KProcessorDecode(s);
    EXPECT_EQ(d.Vendor, kpvAmd);
    EXPECT_EQ(d.Family, 16);
    EXPECT_EQ(d.Stepping, 2);
    // MMX, 3DNow!, SSE2, SSE3, ABM, SSE4.2, SSE5 set; SSE4A not.
    EXPECT_EQ(FlagsOf(d), "11011010010100");
    EXPECT_STREQ(d.BrandName, "Made-up AMD Processor");

    // With leaf 0x80000001 the highest extended leaf reported, the extended
    // flags are read but no brand string.
    s.Extended0.Eax = 0x80000001;
    d = KProcessorDecode(s);
    EXPECT_EQ(FlagsOf(d), "11011010010100");
    EXPECT_STREQ(d.BrandName, "");
    // No extended leaves: only the leaf-1 flags.
    s.Extended0.Eax = 0x80000000;
    // The digits for 3DNow!, ABM and SSE5 fall to 0 although Extended1 is unchanged, because the
    // limit now lies below 0x80000001.
    EXPECT_EQ(FlagsOf(KProcessorDecode(s)), "10011000010000");
}

TEST(ProcessorDecode, LeavesBeyondTheReportedOnesAreNotUsed) {
    KCpuidSnapshot s = RecordedXeon();
    s.Leaf0.Eax = 0;             // only leaf 0
    // One short of 0x80000004. The brand is dropped as a whole, not returned as its first 32
    // characters.
    s.Extended0.Eax = 0x80000003;  // brand leaves not all present
    const KProcessorDescription d = KProcessorDecode(s);
    EXPECT_EQ(d.Vendor, kpvIntel);
    EXPECT_EQ(d.Family, 0);
    EXPECT_EQ(d.Model, 0);
    EXPECT_EQ(FlagsOf(d), "00000000000000");
    EXPECT_STREQ(d.BrandName, "");

    // A brand of 48 non-zero bytes is kept whole.
    KCpuidSnapshot full = RecordedXeon();
    SetBrand(full, "0123456789abcdef0123456789ABCDEF0123456789abcdef");
    // With no zero byte in the records, the decoder must end the string itself, so BrandName needs
    // room for 49 bytes.
    EXPECT_EQ(std::strlen(KProcessorDecode(full).BrandName), 48u);
}

TEST(ProcessorDecode, OtherVendorsStopAfterTheVendorString) {
    struct Case {
        // Declared as an array of 13 so that it can be passed to VendorLeaf directly.
        char Name[13];
        KProcessorVendor Code;
    };
    // Two different strings map to Transmeta. The last two rows look like known vendors, one
    // differing from "GenuineIntel" only in its final letter, and must still give kpvUnknown, so a
    // partial match is not enough.
    const Case cases[] = {
        {"VIA VIA VIA ", kpvVia},       {"SiS SiS SiS ", kpvSis},      {"GenuineTMx86", kpvTransmeta},
        {"TransmetaCPU", kpvTransmeta}, {"CyrixInstead", kpvCyrix},    {"UMC UMC UMC ", kpvUmc},
        {"NexGenDriven", kpvNexGen},    {"CentaurHauls", kpvCentaur},  {"RiseRiseRise", kpvRise},
        {"Geode by NSC", kpvNsc},       {"AMDisbetter!", kpvUnknown},  {"GenuineIntex", kpvUnknown},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        // Every other register as on a processor with SSE2 and a brand.
        KCpuidSnapshot s = RecordedXeon();
        s.Leaf0 = VendorLeaf(0x24, c.Name);
        const KProcessorDescription d = KProcessorDecode(s);
        EXPECT_EQ(d.Vendor, c.Code);
        EXPECT_STREQ(d.VendorName, c.Name);
        // Leaf 1 still holds the Xeon's signature (6, 0xA7, 1), so zeros here show that decoding
        // stopped and not that there was nothing to decode.
        EXPECT_EQ(d.Family + d.Model + d.Stepping, 0);
        EXPECT_EQ(FlagsOf(d), "00000000000000");
        EXPECT_STREQ(d.BrandName, "");
    }
}

// ---- live detection -------------------------------------------------------------

class ProcessorLive : public ::testing::Test {
protected:
    // Detection is run directly because the getters report nothing before it. Clearing the error
    // gives each test an empty last error, whatever an earlier one left behind.
    void SetUp() override {
        KProcessorDetect();
        KErrorClear();
    }
};

TEST_F(ProcessorLive, GettersReportTheDecodedMachine) {
    // The decoder's rules are tested above with fixed records. Here its result for the current
    // machine serves as the reference, so these checks cover the path from detection to the
    // getters on any processor.
    const KProcessorDescription d = KProcessorDecode(Vantor::Internal::KProcessorReadSnapshot());
    KProcessorVendor vendor = kpvUnknown;
    ASSERT_EQ(KProcessorGetVendor(&vendor), 0);
    EXPECT_EQ(vendor, d.Vendor);
    // -1 is not a value the decoder should give, so an output left unwritten shows up in the
    // comparisons.
    KInt32 family = -1, model = -1, stepping = -1;
    ASSERT_EQ(KProcessorGetInfo(&family, &model, &stepping), 0);
    EXPECT_EQ(family, d.Family);
    EXPECT_EQ(model, d.Model);
    EXPECT_EQ(stepping, d.Stepping);

    // Same order as in FlagsOf, so the two strings can be compared digit by digit.
    const KBool getters[] = {KProcessorIsMmxSupported(),    KProcessorIs3DNowSupported(),
                             KProcessorIsSseSupported(),    KProcessorIsSse2Supported(),
                             KProcessorIsSse3Supported(),   KProcessorIsSsse3Supported(),
                             KProcessorIsAbmSupported(),    KProcessorIsPopcntSupported(),
                             KProcessorIsSse41Supported(),  KProcessorIsSse42Supported(),
                             KProcessorIsSse4aSupported(),  KProcessorIsSse5Supported(),
                             KProcessorIsAvxSupported(),    KProcessorIsAvx2Supported()};
    std::string flags;
    for (KBool f : getters) flags += f ? '1' : '0';
    EXPECT_EQ(flags, FlagsOf(d));
    const KBool avx512[] = {KProcessorIsAvx512FSupported(), KProcessorIsAvx512BwSupported(),
                            KProcessorIsAvx512VlSupported(), KProcessorIsAvx512VpopcntdqSupported(),
                            KProcessorIsAvx512BitalgSupported(), KProcessorIsAvx512VbmiSupported()};
    std::string avx512Flags;
    for (KBool f : avx512) avx512Flags += f ? '1' : '0';
    EXPECT_EQ(avx512Flags, Avx512FlagsOf(d));

    // 48 brand characters and a terminator. The vendor buffers below need 12 and a terminator.
    char name[49];
    KWChar wideName[49];
    const KInt32 length = KProcessorGetNameA(name);
    // A null buffer asks for the length only. The count leaves out the terminator, as the strlen
    // comparison shows.
    EXPECT_EQ(KProcessorGetNameA(nullptr), length);
    EXPECT_EQ(static_cast<size_t>(length), std::strlen(d.BrandName));
    EXPECT_STREQ(name, d.BrandName);
    EXPECT_EQ(KProcessorGetNameW(wideName), length);
    // Each character is widened by itself, so the wide name has as many characters as the narrow
    // one.
    EXPECT_EQ(std::wstring(wideName), std::wstring(name, name + length));
    char vendorName[13];
    KWChar wideVendor[13];
    EXPECT_EQ(KProcessorGetVendorNameA(vendorName), 12);
    EXPECT_STREQ(vendorName, d.VendorName);
    EXPECT_EQ(KProcessorGetVendorNameW(wideVendor), 12);
    EXPECT_EQ(KProcessorGetVendorNameW(nullptr), 12);
}

#if defined(__x86_64__) || defined(__i386__)
TEST_F(ProcessorLive, AgreesWithTheCompilersFeatureTest) {
    KProcessorVendor vendor = kpvUnknown;
    KProcessorGetVendor(&vendor);
    // For other vendors the decoder leaves all flags at 0, while the compiler's test may still
    // report features, so a comparison would fail without anything being wrong.
    if (vendor != kpvIntel && vendor != kpvAmd) GTEST_SKIP() << "flags are read for Intel and AMD only";
    __builtin_cpu_init();
    // Both sides are reduced to true or false because the builtin promises only a nonzero value,
    // not 1. 3DNow!, ABM, SSE4A and SSE5 are not compared here.
    EXPECT_EQ(KProcessorIsMmxSupported() != 0, __builtin_cpu_supports("mmx") != 0);
    EXPECT_EQ(KProcessorIsSseSupported() != 0, __builtin_cpu_supports("sse") != 0);
    EXPECT_EQ(KProcessorIsSse2Supported() != 0, __builtin_cpu_supports("sse2") != 0);
    EXPECT_EQ(KProcessorIsSse3Supported() != 0, __builtin_cpu_supports("sse3") != 0);
    EXPECT_EQ(KProcessorIsSsse3Supported() != 0, __builtin_cpu_supports("ssse3") != 0);
    EXPECT_EQ(KProcessorIsSse41Supported() != 0, __builtin_cpu_supports("sse4.1") != 0);
    EXPECT_EQ(KProcessorIsSse42Supported() != 0, __builtin_cpu_supports("sse4.2") != 0);
    EXPECT_EQ(KProcessorIsPopcntSupported() != 0, __builtin_cpu_supports("popcnt") != 0);
    EXPECT_EQ(KProcessorIsAvxSupported() != 0, __builtin_cpu_supports("avx") != 0);
    EXPECT_EQ(KProcessorIsAvx2Supported() != 0, __builtin_cpu_supports("avx2") != 0);
    EXPECT_EQ(KProcessorIsAvx512FSupported() != 0, __builtin_cpu_supports("avx512f") != 0);
    EXPECT_EQ(KProcessorIsAvx512BwSupported() != 0, __builtin_cpu_supports("avx512bw") != 0);
    EXPECT_EQ(KProcessorIsAvx512VlSupported() != 0, __builtin_cpu_supports("avx512vl") != 0);
    EXPECT_EQ(KProcessorIsAvx512VpopcntdqSupported() != 0, __builtin_cpu_supports("avx512vpopcntdq") != 0);
    EXPECT_EQ(KProcessorIsAvx512BitalgSupported() != 0, __builtin_cpu_supports("avx512bitalg") != 0);
    EXPECT_EQ(KProcessorIsAvx512VbmiSupported() != 0, __builtin_cpu_supports("avx512vbmi") != 0);
}
#endif

TEST_F(ProcessorLive, RawInstructionAndArgumentChecks) {
    KUInt32 registers[4] = {};
    KProcessorCpuid(registers, 0);
    // KProcessorCpuid fills the array as Eax, Ebx, Ecx, Edx, so the vendor string is taken from
    // indices 1, 3 and 2. The zeroed thirteenth byte ends it.
    char vendor[13] = {};
    std::memcpy(vendor, &registers[1], 4);
    std::memcpy(vendor + 4, &registers[3], 4);
    std::memcpy(vendor + 8, &registers[2], 4);
    char detected[13];
    KProcessorGetVendorNameA(detected);
    EXPECT_STREQ(vendor, detected);
    KProcessorCpuid(nullptr, 0);  // does nothing

    // -7 marks the outputs as untouched. The family pointer is valid, yet family must keep its -7,
    // so the arguments are checked before anything is written.
    KInt32 family = -7, stepping = -7;
    EXPECT_EQ(KProcessorGetInfo(&family, nullptr, &stepping), KE_ArgumentNull);
    EXPECT_EQ(family, -7);
    HKError error = KErrorGetLast();
    ASSERT_NE(error, nullptr);
    wchar_t message[32];
    KErrorGetMessage(error, message);
    EXPECT_EQ(std::wstring(message), L"pModel is NULL");
    // With all three pointers null, the error names pFamily, so the first parameter is the one
    // reported.
    EXPECT_EQ(KProcessorGetInfo(nullptr, nullptr, nullptr), KE_ArgumentNull);
    KErrorGetParam(KErrorGetLast(), message);
    EXPECT_EQ(std::wstring(message), L"pFamily");
    EXPECT_EQ(KProcessorGetVendor(nullptr), KE_ArgumentNull);

    // The getters clear an earlier error on success.
    KProcessorVendor value;
    // The null-argument call just above has left an error pending, which gives this successful
    // call something to clear.
    EXPECT_EQ(KProcessorGetVendor(&value), 0);
    EXPECT_EQ(KErrorGetLast(), nullptr);
}

}  // namespace

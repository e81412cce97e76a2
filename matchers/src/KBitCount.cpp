// Bit agreement counts: the public plain and block forms, the agreement table
// and the XOR population-count kernels of every path.
#include "KBitCount.h"

#include <cstring>

#include "KBitKernels.hpp"
#include "KError.h"
#include "KMemory.h"
#include "KProcessor.h"
#include "internal/KCheck.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Gates the intrinsics header, the x86 kernels, their cases in the path switches and the SSE2 form
// of BlockRound. Where it is 0, KBitPathIsSupported accepts only Portable and KXorPopCount runs
// the table kernel for every path value.
#define K_HAVE_X86 1
#else
#define K_HAVE_X86 0
#endif

namespace Vantor::Internal {

namespace {

// Runs at compile time, so the table needs no start-up step. The counter is 32 bits wide because a
// 16-bit one would wrap to 0 before reaching 65536 and the loop would not end.
constexpr KAgreementTable MakeAgreementTable() {
    KAgreementTable table{};
    for (uint32_t v = 0; v < 65536; ++v) {
        uint32_t bits = 0;
        // Each x &= x - 1 clears the lowest set bit, so the loop runs once per set bit: v = 5
        // takes two turns and its entry becomes 14.
        for (uint32_t x = v; x; x &= x - 1) ++bits;
        table.Entries[v] = static_cast<uint8_t>(16 - bits);
    }
    return table;
}

// The copy allows any alignment. Host byte order does not matter, since both strings are loaded
// the same way and only the number of set bits in their XOR counts.
uint16_t Load16(const uint8_t *p) {
    uint16_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// Differing bits through the agreement table: 16-bit pieces, then a last odd
// byte (its entry is 8 plus its agreeing bits).
uint64_t XorPopCountPortable(const uint8_t *a, const uint8_t *b, size_t length) {
    const uint8_t *table = kAgreementTable.Entries;
    uint64_t agreeing = 0;
    size_t i = 0;
    for (; i + 2 <= length; i += 2) agreeing += table[Load16(a + i) ^ Load16(b + i)];
    // A byte index leaves the upper 8 bits of the entry's 16 at zero, and these count as agreeing,
    // hence the minus 8. With 3 bytes whose XOR is FF 00 01, the first piece gives 8 and the last
    // byte 15 - 8 = 7; 24 - 15 leaves 9 differing bits.
    if (i < length) agreeing += table[a[i] ^ b[i]] - 8u;
    return 8 * static_cast<uint64_t>(length) - agreeing;
}

#if K_HAVE_X86

__attribute__((target("popcnt"))) uint64_t XorPopCountPopcnt(const uint8_t *a, const uint8_t *b, size_t length) {
    uint64_t total = 0;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        total += static_cast<uint64_t>(__builtin_popcountll(x ^ y));
    }
    // Takes the 0 to 7 bytes after the last full word one at a time, so nothing past length is
    // read.
    for (; i < length; ++i) total += static_cast<uint64_t>(__builtin_popcount(static_cast<unsigned>(a[i] ^ b[i])));
    return total;
}

__attribute__((target("avx2,popcnt"))) uint64_t XorPopCountAvx2(const uint8_t *a, const uint8_t *b, size_t length) {
    // Set-bit counts of the nibble values 0 to 15, written twice because the byte shuffle looks up
    // within each 128-bit half separately.
    const __m256i lut = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2, 1, 2, 2, 3, 1, 2,
                                         2, 3, 2, 3, 3, 4);
    const __m256i lowNibbles = _mm256_set1_epi8(0x0F);
    const __m256i zero = _mm256_setzero_si256();
    __m256i total = zero;
    size_t i = 0;
    size_t vectorEnd = length - length % 32;
    while (i < vectorEnd) {
        // Byte counters hold at most 31 x 8 = 248 before they are widened.
        size_t chunkEnd = vectorEnd - i > 31 * 32 ? i + 31 * 32 : vectorEnd;
        // Restarts the byte counters for each chunk of at most 31 vectors; a 32nd could bring a
        // counter to 256, which wraps to 0.
        __m256i bytes = zero;
        for (; i < chunkEnd; i += 32) {
            __m256i x = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + i)),
                                         _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + i)));
            __m256i lo = _mm256_shuffle_epi8(lut, _mm256_and_si256(x, lowNibbles));
            // There is no per-byte shift, so the 16-bit shift pulls bits of the neighbouring byte
            // into the upper nibble; the mask has to come after it to drop them.
            __m256i hi = _mm256_shuffle_epi8(lut, _mm256_and_si256(_mm256_srli_epi16(x, 4), lowNibbles));
            bytes = _mm256_add_epi8(bytes, _mm256_add_epi8(lo, hi));
        }
        // The sum of absolute differences against zero adds each group of 8 byte counters into a
        // 64-bit lane, which empties the narrow counters without loss.
        total = _mm256_add_epi64(total, _mm256_sad_epu8(bytes, zero));
    }
    uint64_t lanes[4];
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(lanes), total);
    // Here i equals vectorEnd, so the scalar kernel gets the last 0 to 31 bytes. This call is why
    // the Avx2 path also requires the population-count instruction.
    return lanes[0] + lanes[1] + lanes[2] + lanes[3] + XorPopCountPopcnt(a + i, b + i, length - i);
}

// 64 bytes a step with the quad-word population count; the last partial
// step reads only the bytes that are there (masked load).
__attribute__((target("avx512f,avx512bw,avx512vpopcntdq,avx2,popcnt"))) uint64_t XorPopCountAvx512(
    const uint8_t *a, const uint8_t *b, size_t length) {
    __m512i total = _mm512_setzero_si512();
    size_t i = 0;
    for (; i + 64 <= length; i += 64)
        total = _mm512_add_epi64(
            total, _mm512_popcnt_epi64(_mm512_xor_si512(_mm512_loadu_si512(a + i), _mm512_loadu_si512(b + i))));
    if (i < length) {
        // Sets one bit per remaining byte, for example 0x7 for 3 bytes. Bytes outside the mask
        // load as zero on both sides, so their XOR adds nothing to the count.
        const __mmask64 present = (1ull << (length - i)) - 1;  // 1 to 63 bytes
        total = _mm512_add_epi64(total, _mm512_popcnt_epi64(_mm512_xor_si512(_mm512_maskz_loadu_epi8(present, a + i),
                                                                             _mm512_maskz_loadu_epi8(present, b + i))));
    }
    // The aligned store below requires a 64-byte boundary.
    alignas(64) uint64_t lanes[8];
    _mm512_store_si512(lanes, total);
    uint64_t sum = 0;
    for (uint64_t lane : lanes) sum += lane;
    return sum;
}

#endif

}  // namespace

// The extern declaration in KBitKernels.hpp gives this constant external linkage; without it,
// constexpr would make the table private to this translation unit.
constexpr KAgreementTable kAgreementTable = MakeAgreementTable();

bool KBitPathIsSupported(KBitPath path) {
    switch (path) {
    case KBitPath::Portable:
        return true;
#if K_HAVE_X86
    case KBitPath::Popcnt:
        return KProcessorIsPopcntSupported() != 0;
    case KBitPath::Avx2:
        return KProcessorIsPopcntSupported() && KProcessorIsAvx2Supported();
    // Asks for more than XorPopCountAvx512 itself uses, because one path value stands for the
    // whole AVX-512 feature set listed in KBitKernels.hpp.
    case KBitPath::Avx512:
        return KProcessorIsPopcntSupported() && KProcessorIsAvx2Supported() && KProcessorIsAvx512FSupported() &&
               KProcessorIsAvx512BwSupported() && KProcessorIsAvx512VlSupported() &&
               KProcessorIsAvx512BitalgSupported() && KProcessorIsAvx512VpopcntdqSupported() &&
               KProcessorIsAvx512VbmiSupported();
#endif
    default:
        return false;
    }
}

// Tests from the widest path down, so the first hit is the answer; Portable needs no test because
// it runs on any processor.
KBitPath KBitBestPath() {
    if (KBitPathIsSupported(KBitPath::Avx512)) return KBitPath::Avx512;
    if (KBitPathIsSupported(KBitPath::Avx2)) return KBitPath::Avx2;
    if (KBitPathIsSupported(KBitPath::Popcnt)) return KBitPath::Popcnt;
    return KBitPath::Portable;
}

// Does not check the processor: the caller must pass a path that KBitPathIsSupported accepts, as
// KBitBestPath does, or an unknown instruction may be executed.
uint64_t KXorPopCount(KBitPath path, const uint8_t *a, const uint8_t *b, size_t length) {
    switch (path) {
#if K_HAVE_X86
    case KBitPath::Avx512:
        return XorPopCountAvx512(a, b, length);
    case KBitPath::Avx2:
        return XorPopCountAvx2(a, b, length);
    case KBitPath::Popcnt:
        return XorPopCountPopcnt(a, b, length);
#endif
    default:
        return XorPopCountPortable(a, b, length);
    }
}

}  // namespace Vantor::Internal

using namespace Vantor::Internal;

namespace {

// Longest string whose bit count fits a positive int32.
constexpr KInt32 kMaxLength = 0x7FFFFFFF / 8;
// Blocks of 64 bytes whose differing bits fit the 16-bit accumulator sum.
constexpr KInt32 kBlocksPerRound = 127;
// A block has 512 bits, so 4194303 blocks give at most 2147483136 differing bits, which still fits
// a positive int32.
constexpr KInt32 kMaxBlockCount = 0x7FFFFFFF / 512;

// Null strings are accepted when length is 0. The length is tested first, so a bad length is
// reported even if a pointer is null too.
KResult CheckStrings(const void *pA, const void *pB, KInt32 length) {
    if (length < 0) return KSetArgNegative(L"length");
    if (length > kMaxLength) return KSetArgOutOfRange(L"length");
    if (length > 0 && !pA) return KSetArgNull(L"pA");
    if (length > 0 && !pB) return KSetArgNull(L"pB");
    return 0;
}

const uint8_t *Bytes(const void *p) { return static_cast<const uint8_t *>(p); }

uint32_t Load32(const uint8_t *p) {
    uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// The halving steps of the block form on one 32-bit word.
uint32_t HalvingCount32(uint32_t x) {
    // Neighbouring fields are added in pairs, doubling the field width each time: 0xFF becomes
    // 0xAA (four 2-bit counts of 2), then 0x44, then 0x08, which is 8 bits.
    x = (x & 0x55555555u) + ((x >> 1) & 0x55555555u);
    x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
    x = (x & 0x0F0F0F0Fu) + ((x >> 4) & 0x0F0F0F0Fu);
    x = (x & 0x00FF00FFu) + ((x >> 8) & 0x00FF00FFu);
    return (x & 0xFFFFu) + (x >> 16);
}

#if K_HAVE_X86

// One round of at most 127 blocks in 16-bit lanes: returns the low 16 bits of
// the lanes' sum (exact for such a round) and leaves the lanes in the block.
uint32_t BlockRound(const uint8_t *a, const uint8_t *b, KBitCountMasks *pMasks, KInt32 blockCount) {
    // The masks come from the caller's block, so the count is right only if KBitCountMasksCreate
    // filled them and they were not changed since. Unaligned loads put no demand on the block's
    // address.
    const __m128i m55 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pMasks->Mask55));
    const __m128i m33 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pMasks->Mask33));
    const __m128i m0F = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pMasks->Mask0F));
    const __m128i m00FF = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pMasks->Mask00FF));
    __m128i accumulator = _mm_setzero_si128();
    for (KInt32 block = 0; block < blockCount; ++block, a += 64, b += 64) {
        __m128i sum = _mm_setzero_si128();
        for (int lane = 0; lane < 4; ++lane) {
            __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a + 16 * lane)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + 16 * lane)));
            x = _mm_add_epi16(_mm_and_si128(x, m55), _mm_and_si128(_mm_srli_epi16(x, 1), m55));
            x = _mm_add_epi16(_mm_and_si128(x, m33), _mm_and_si128(_mm_srli_epi16(x, 2), m33));
            x = _mm_add_epi16(_mm_and_si128(x, m0F), _mm_and_si128(_mm_srli_epi16(x, 4), m0F));
            // Each 16-bit lane now holds the count of its own 16 bits, 0 to 16. Four vectors bring
            // a lane of sum to at most 64, and 127 blocks bring the accumulator lane to at most
            // 8128.
            x = _mm_add_epi16(_mm_and_si128(x, m00FF), _mm_and_si128(_mm_srli_epi16(x, 8), m00FF));
            sum = _mm_add_epi16(sum, x);
        }
        accumulator = _mm_add_epi16(accumulator, sum);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(pMasks->Accumulator), accumulator);
    // Eight lanes of at most 8128 give 65024, which fits 16 bits; a 128th block could reach 65536
    // and wrap to 0.
    uint16_t total = 0;
    for (KUInt16 lane : pMasks->Accumulator) total = static_cast<uint16_t>(total + lane);
    return total;
}

#else

// Counts through the agreement table and leaves the Accumulator at zero, so here the block carries
// no lane counts after a round.
uint32_t BlockRound(const uint8_t *a, const uint8_t *b, KBitCountMasks *pMasks, KInt32 blockCount) {
    std::memset(pMasks->Accumulator, 0, sizeof pMasks->Accumulator);
    return static_cast<uint32_t>(KXorPopCount(KBitPath::Portable, a, b, static_cast<size_t>(blockCount) * 64));
}

#endif

// Differing bits of whole blocks, round by round so no 16-bit lane wraps.
uint32_t BlockXorPopCount(const uint8_t *a, const uint8_t *b, KBitCountMasks *pMasks, KInt32 blockCount) {
    uint32_t total = 0;
    while (blockCount > 0) {
        // 200 blocks run as rounds of 127 and 73. Each round overwrites the Accumulator, so
        // afterwards it holds the last round only, while total covers them all.
        KInt32 round = blockCount < kBlocksPerRound ? blockCount : kBlocksPerRound;
        total += BlockRound(a, b, pMasks, round);
        a += 64 * static_cast<size_t>(round);
        b += 64 * static_cast<size_t>(round);
        blockCount -= round;
    }
    return total;
}

}  // namespace

extern "C" {

// Returns the number of agreeing bits, not of differing ones: 2 bytes with 3 differing bits give
// 13. A negative result is an argument error.
KInt32 KBitDifferenceCount(const void *pA, const void *pB, KInt32 length) {
    if (KResult result = CheckStrings(pA, pB, length); result < 0) return result;
    if (length == 0) return 0;
    uint64_t differing = KXorPopCount(KBitBestPath(), Bytes(pA), Bytes(pB), static_cast<size_t>(length));
    return static_cast<KInt32>(8 * static_cast<uint64_t>(length) - differing);
}

// Also returns agreeing bits. pMasks is required even when length is 0, although the strings may
// then be null.
KInt32 KBlockBitDifferenceCount(const void *pA, const void *pB, KInt32 length, KBitCountMasks *pMasks) {
    if (KResult result = CheckStrings(pA, pB, length); result < 0) return result;
    if (!pMasks) return KSetArgNull(L"pMasks");
    // Cleared before the early return and before the rounds, since inputs shorter than 64 bytes
    // run no round and would otherwise leave old lanes behind.
    std::memset(pMasks->Accumulator, 0, sizeof pMasks->Accumulator);
    if (length == 0) return 0;
    const uint8_t *a = Bytes(pA), *b = Bytes(pB);
    KInt32 blocks = length / 64;
    uint32_t differing = BlockXorPopCount(a, b, pMasks, blocks);
    // The tail after the whole blocks: 71 bytes make one block, one 4-byte word at 64 and three
    // single bytes from 68. The tail is added to the result but not to the Accumulator.
    KInt32 i = blocks * 64;
    for (; i + 4 <= length; i += 4) differing += HalvingCount32(Load32(a + i) ^ Load32(b + i));
    for (; i < length; ++i) differing += HalvingCount32(static_cast<uint32_t>(a[i] ^ b[i]));
    return static_cast<KInt32>(8 * static_cast<uint32_t>(length) - differing);
}

// Returns differing bits, unlike the two functions above, and takes its size in 64-byte blocks
// instead of bytes.
KInt32 KBlockXorPopCount(const void *pA, const void *pB, KBitCountMasks *pMasks, KInt32 blockCount) {
    if (blockCount < 0) return KSetArgNegative(L"blockCount");
    if (blockCount > kMaxBlockCount) return KSetArgOutOfRange(L"blockCount");
    if (blockCount > 0 && !pA) return KSetArgNull(L"pA");
    if (blockCount > 0 && !pB) return KSetArgNull(L"pB");
    if (!pMasks) return KSetArgNull(L"pMasks");
    std::memset(pMasks->Accumulator, 0, sizeof pMasks->Accumulator);
    return static_cast<KInt32>(BlockXorPopCount(Bytes(pA), Bytes(pB), pMasks, blockCount));
}

KResult KBitCountMasksCreate(KBitCountMasks **ppBlock) {
    if (!ppBlock) return KSetArgNull(L"ppBlock");
    *ppBlock = nullptr;
    void *block = nullptr;
    if (KResult result = KAlignedAlloc(sizeof(KBitCountMasks), 16, 0, &block); result < 0) return result;
    auto *pMasks = static_cast<KBitCountMasks *>(block);
    // Repeats each 32-bit pattern four times to fill a 128-bit vector, the form in which
    // BlockRound loads it.
    for (int i = 0; i < 4; ++i) {
        pMasks->Mask55[i] = 0x55555555u;
        pMasks->Mask33[i] = 0x33333333u;
        pMasks->Mask0F[i] = 0x0F0F0F0Fu;
        pMasks->Mask00FF[i] = 0x00FF00FFu;
    }
    std::memset(pMasks->Accumulator, 0, sizeof pMasks->Accumulator);
    *ppBlock = pMasks;
    return 0;
}

// The block comes from KAlignedAlloc, so it must be released here and not with KFree.
void KBitCountMasksFree(KBitCountMasks *pBlock) { KAlignedFree(pBlock); }

}  // extern "C"

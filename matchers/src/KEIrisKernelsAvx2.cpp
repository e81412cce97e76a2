// Iris comparison kernels of the vector path (256-bit vectors).
//
// Coarse search: the probe's searched turns lie side by side in lane rows
// (KEProbeCodes), so one pass over the 16 half-code rows counts the differing
// bits of every turn and column at once (in alignment mode 1 on nibbles split
// beforehand on both sides), and the path search then runs over 16 turns at
// a time in 16-bit lanes. In alignment mode 1 the caller's exit test runs on
// the lanes first (CoarseOrExit): most impostors need no path search.
//
// Fine search: the gallery's full code is first moved row-wise per column by
// that column's radial shift, so each candidate turn is then compared with it
// row against row; both sides are split into nibbles, and the four used
// columns of the first half-row of two rows share one vector.
#include <cstring>

#include "KEIrisEngine.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define K_HAVE_X86 1
#else
#define K_HAVE_X86 0
#endif

namespace Vantor::Internal {

void KEIrisCellsPopcnt(const KEFaCell *cells, int count, const uint8_t *gallery, int32_t *fa);

#if K_HAVE_X86

namespace {

#define K_AVX2 __attribute__((target("avx2,popcnt")))

void PrepareLanes(KEProbeCodes &codes) {
    const int turns = codes.RotationCount;
    const size_t rowBytes = static_cast<size_t>(codes.LaneRowBytes);
    std::memset(codes.LaneLow, 0, kHalfRows * rowBytes);
    std::memset(codes.LaneHigh, 0, kHalfRows * rowBytes);
    std::memset(codes.LaneBytes, 0, kHalfRows * static_cast<size_t>(codes.LaneWideRowBytes));
    for (int r = 0; r < kHalfRows; ++r)
        for (int ci = 0; ci < kIrisColumnCount; ++ci)
            for (int t = 0; t < turns; ++t) {
                uint8_t byte = codes.HalfBuffer(t + 1)[r * kHalfRowBytes + kIrisColumns[ci]];
                size_t at = r * rowBytes + static_cast<size_t>(ci * turns + t);
                codes.LaneLow[at] = byte & 0x0F;
                codes.LaneHigh[at] = byte >> 4;
                codes.LaneBytes[r * static_cast<size_t>(codes.LaneWideRowBytes) + static_cast<size_t>(ci * turns + t)] =
                    byte;
            }
    if (codes.LaneTailBytes) {
        const size_t tail = rowBytes - 32;
        std::memset(codes.TailLow, 0, (kHalfRows + 1) * 16);
        std::memset(codes.TailHigh, 0, (kHalfRows + 1) * 16);
        for (int r = 0; r < kHalfRows; ++r) {
            std::memcpy(codes.TailLow + 16 * r, codes.LaneLow + r * rowBytes + tail, 16);
            std::memcpy(codes.TailHigh + 16 * r, codes.LaneHigh + r * rowBytes + tail, 16);
        }
    }
}

K_AVX2 inline __m256i Load256(const uint8_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
K_AVX2 inline void Store256(uint8_t *p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }

K_AVX2 inline __m256i NibbleCounts() {
    return _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3,
                            3, 4);
}

// Differing bits of two bytes given as their low and high nibbles.
struct Nibbles {
    __m256i Low;
    __m256i High;
};
K_AVX2 inline __m256i NibbleDifferences(__m256i lut, Nibbles a, Nibbles b) {
    return _mm256_add_epi8(_mm256_shuffle_epi8(lut, _mm256_xor_si256(a.Low, b.Low)),
                           _mm256_shuffle_epi8(lut, _mm256_xor_si256(a.High, b.High)));
}

K_AVX2 inline __m256i WidenCounts(const uint8_t *p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}

// The gallery half code split into nibbles, row after row, with a zero row
// after the last.
struct GalleryNibbles {
    alignas(32) uint8_t Low[kHalfRows + 1][16];
    alignas(32) uint8_t High[kHalfRows + 1][16];
};

K_AVX2 void SplitGallery(const uint8_t *gallery, GalleryNibbles &split) {
    const __m256i lowNibbles = _mm256_set1_epi8(0x0F);
    for (int r = 0; r < kHalfRows; r += 2) {
        __m256i rows = Load256(gallery + r * kHalfRowBytes);
        _mm256_store_si256(reinterpret_cast<__m256i *>(split.Low[r]), _mm256_and_si256(rows, lowNibbles));
        _mm256_store_si256(reinterpret_cast<__m256i *>(split.High[r]),
                           _mm256_and_si256(_mm256_srli_epi16(rows, 4), lowNibbles));
    }
    std::memset(split.Low[kHalfRows], 0, 16);
    std::memset(split.High[kHalfRows], 0, 16);
}

// Gallery row r spread over the lanes of one 32-byte chunk.
K_AVX2 inline Nibbles GalleryLanes(const GalleryNibbles &split, int r, __m256i index) {
    return Nibbles{
        _mm256_shuffle_epi8(
            _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(split.Low[r]))), index),
        _mm256_shuffle_epi8(
            _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(split.High[r]))), index)};
}

// Gallery rows r and r + 1 spread over the 16 lanes of a half-used last
// chunk, one row in each half.
K_AVX2 inline Nibbles GalleryTailLanes(const GalleryNibbles &split, int r, __m256i index) {
    return Nibbles{_mm256_shuffle_epi8(Load256(split.Low[r]), index),
                   _mm256_shuffle_epi8(Load256(split.High[r]), index)};
}

K_AVX2 inline Nibbles ProbeLanes(const KEProbeCodes &codes, size_t at) {
    return Nibbles{Load256(codes.LaneLow + at), Load256(codes.LaneHigh + at)};
}

K_AVX2 inline Nibbles ProbeTailLanes(const KEProbeCodes &codes, int r) {
    return Nibbles{Load256(codes.TailLow + 16 * r), Load256(codes.TailHigh + 16 * r)};
}

// Agreements of the lanes: the most a sum can agree (128 for 16 aligned
// rows, 4 + 120 for the 15 rows of a radial shift) less its differing bits.
constexpr int kAlignedMost = 8 * kHalfRows;
constexpr int kShiftedMost = 4 + 8 * (kHalfRows - 1);

K_AVX2 inline void StoreAgreements(uint8_t *p, int most, __m256i differing) {
    Store256(p, _mm256_sub_epi8(_mm256_set1_epi8(static_cast<char>(most)), differing));
}

// The two halves of differing-bit counts added, stored as 16 agreements.
K_AVX2 inline void StoreFoldedAgreements(uint8_t *p, int most, __m256i differing) {
    __m128i sum = _mm_add_epi8(_mm256_castsi256_si128(differing), _mm256_extracti128_si256(differing, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm_sub_epi8(_mm_set1_epi8(static_cast<char>(most)), sum));
}

// The half-used last chunk, two rows per vector (even rows in the low half).
// The last pair of the two shifted sums has one row too many, which the mask
// drops.
K_AVX2 void CountTailLanes(const KEProbeCodes &codes, const GalleryNibbles &split, int alignmentMode, size_t at,
                           uint8_t *a0, uint8_t *a1, uint8_t *a2) {
    const __m256i lut = NibbleCounts();
    const __m256i index =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(codes.LaneIndex + at)));
    __m256i aligned = _mm256_setzero_si256();
    if (alignmentMode != 1) {
        for (int r = 0; r < kHalfRows; r += 2)
            aligned = _mm256_add_epi8(
                aligned, NibbleDifferences(lut, ProbeTailLanes(codes, r), GalleryTailLanes(split, r, index)));
        StoreFoldedAgreements(a1 + at, kAlignedMost, aligned);
        return;
    }
    __m256i below = _mm256_setzero_si256(), above = _mm256_setzero_si256();
    const int last = kHalfRows - 2;
#pragma GCC unroll 7
    for (int r = 0; r < last; r += 2) {
        __asm__("" : "+x"(aligned), "+x"(below), "+x"(above));  // row after row, as in CountRadialChunk
        const Nibbles probeEven = ProbeTailLanes(codes, r), probeOdd = ProbeTailLanes(codes, r + 1);
        const Nibbles galleryEven = GalleryTailLanes(split, r, index), galleryOdd = GalleryTailLanes(split, r + 1, index);
        aligned = _mm256_add_epi8(aligned, NibbleDifferences(lut, probeEven, galleryEven));
        below = _mm256_add_epi8(below, NibbleDifferences(lut, probeOdd, galleryEven));
        above = _mm256_add_epi8(above, NibbleDifferences(lut, probeEven, galleryOdd));
    }
    const __m256i lowHalf = _mm256_setr_epi64x(-1, -1, 0, 0);
    const Nibbles probeEven = ProbeTailLanes(codes, last), galleryEven = GalleryTailLanes(split, last, index);
    aligned = _mm256_add_epi8(aligned, NibbleDifferences(lut, probeEven, galleryEven));
    StoreFoldedAgreements(a1 + at, kAlignedMost, aligned);
    below = _mm256_add_epi8(
        below, _mm256_and_si256(lowHalf, NibbleDifferences(lut, ProbeTailLanes(codes, last + 1), galleryEven)));
    above = _mm256_add_epi8(
        above, _mm256_and_si256(lowHalf, NibbleDifferences(lut, probeEven, GalleryTailLanes(split, last + 1, index))));
    StoreFoldedAgreements(a0 + at, kShiftedMost, below);
    StoreFoldedAgreements(a2 + at, kShiftedMost, above);
}

// One full 32-lane chunk in alignment mode 1. Both sides are split into
// nibbles beforehand, so each of the three sums of a row takes two XORs, two
// look-ups and two additions.
K_AVX2 void CountRadialChunk(const KEProbeCodes &codes, const GalleryNibbles &split, size_t w, uint8_t *a0,
                             uint8_t *a1, uint8_t *a2) {
    const size_t rowBytes = static_cast<size_t>(codes.LaneRowBytes);
    const __m256i lut = NibbleCounts();
    const __m256i index = Load256(codes.LaneIndex + w);
    Nibbles galleryPrevious = GalleryLanes(split, 0, index);
    Nibbles probePrevious = ProbeLanes(codes, w);
    __m256i aligned = NibbleDifferences(lut, probePrevious, galleryPrevious);
    __m256i below = _mm256_setzero_si256(), above = _mm256_setzero_si256();
#pragma GCC unroll 16
    for (int r = 1; r < kHalfRows; ++r) {
        // Row after row: left free, the compiler gathers every look-up first
        // and adds them up in a tree, which spills vectors.
        __asm__("" : "+x"(aligned), "+x"(below), "+x"(above));
        const Nibbles galleryRow = GalleryLanes(split, r, index);
        const Nibbles probeRow = ProbeLanes(codes, r * rowBytes + w);
        aligned = _mm256_add_epi8(aligned, NibbleDifferences(lut, probeRow, galleryRow));
        below = _mm256_add_epi8(below, NibbleDifferences(lut, probeRow, galleryPrevious));
        above = _mm256_add_epi8(above, NibbleDifferences(lut, probePrevious, galleryRow));
        galleryPrevious = galleryRow;
        probePrevious = probeRow;
    }
    StoreAgreements(a0 + w, kShiftedMost, below);
    StoreAgreements(a1 + w, kAlignedMost, aligned);
    StoreAgreements(a2 + w, kShiftedMost, above);
}

// Agreements per lane: a1 rows aligned, a0 probe row r + 1 against gallery
// row r, a2 probe row r against gallery row r + 1 (a0 and a2 only in
// alignment mode 1).
K_AVX2 void CountLanes(const KEProbeCodes &codes, const uint8_t *gallery, int alignmentMode, uint8_t *a0,
                       uint8_t *a1, uint8_t *a2) {
    const size_t rowBytes = static_cast<size_t>(codes.LaneRowBytes);
    const size_t wideRowBytes = static_cast<size_t>(codes.LaneWideRowBytes);
    const size_t fullChunks = codes.LaneTailBytes ? rowBytes - 32 : rowBytes;
    const __m256i lut = NibbleCounts();
    const __m256i lowNibbles = _mm256_set1_epi8(0x0F);
    // Alignment mode 0 reads whole bytes (the probe's LaneBytes): each
    // comparison splits its XOR into nibbles, which keeps few vectors alive.
    auto differences = [&](__m256i a, __m256i b) K_AVX2 {
        const __m256i x = _mm256_xor_si256(a, b);
        return _mm256_add_epi8(_mm256_shuffle_epi8(lut, _mm256_and_si256(x, lowNibbles)),
                               _mm256_shuffle_epi8(lut, _mm256_and_si256(_mm256_srli_epi16(x, 4), lowNibbles)));
    };
    auto galleryLanes = [&](int r, __m256i index) K_AVX2 {
        return _mm256_shuffle_epi8(
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(gallery + r * kHalfRowBytes))),
            index);
    };
    GalleryNibbles split;
    if (alignmentMode == 1 || codes.LaneTailBytes) SplitGallery(gallery, split);
    if (alignmentMode == 1) {
        for (size_t w = 0; w < fullChunks; w += 32) CountRadialChunk(codes, split, w, a0, a1, a2);
    } else {
        for (size_t w = 0; w < fullChunks; w += 32) {
            const __m256i index = Load256(codes.LaneIndex + w);
            const uint8_t *probe = codes.LaneBytes + w;
            __m256i aligned = differences(Load256(probe), galleryLanes(0, index));
#pragma GCC unroll 4
            for (int r = 1; r < kHalfRows; ++r)
                aligned =
                    _mm256_add_epi8(aligned, differences(Load256(probe + r * wideRowBytes), galleryLanes(r, index)));
            StoreAgreements(a1 + w, kAlignedMost, aligned);
        }
    }
    if (codes.LaneTailBytes) {
        CountTailLanes(codes, split, alignmentMode, fullChunks, a0, a1, a2);
    }
}

// The first lane holding the largest of the lanes below `lanes` (all 16-bit
// lanes read as unsigned), and that value.
K_AVX2 inline int FirstLargestLane(__m256i values, int lanes, uint32_t *pLargest) {
    const __m256i laneIndex = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    values = _mm256_and_si256(values, _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<int16_t>(lanes)), laneIndex));
    __m256i largest = _mm256_max_epu16(values, _mm256_permute2x128_si256(values, values, 1));
    largest = _mm256_max_epu16(largest, _mm256_shuffle_epi32(largest, 0x4E));
    largest = _mm256_max_epu16(largest, _mm256_shuffle_epi32(largest, 0xB1));
    largest = _mm256_max_epu16(largest, _mm256_srli_epi32(largest, 16));
    largest = _mm256_shufflelo_epi16(largest, 0);
    largest = _mm256_unpacklo_epi64(largest, largest);
    *pLargest = static_cast<uint16_t>(_mm256_extract_epi16(largest, 0));
    unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(values, largest)));
    return __builtin_ctz(mask) / 2;
}

// Keeps the first turn with the strictly largest value (the best starts at
// 0 with no turn) and the bound that goes with it.
struct TurnChoice {
    uint32_t Value = 0;
    int Turn = -1;
    uint32_t Bound = 0;
    K_AVX2 void Offer(__m256i values, __m256i bounds, int base, int turns) {
        uint32_t largest = 0;
        int lane = FirstLargestLane(values, turns - base < 16 ? turns - base : 16, &largest);
        if (largest > Value) {
            alignas(32) uint16_t laneBounds[16];
            _mm256_store_si256(reinterpret_cast<__m256i *>(laneBounds), bounds);
            Value = largest, Turn = base + lane, Bound = laneBounds[lane];
        }
    }
};

// pen64 of 16-bit lanes (agreements 0..128).
K_AVX2 inline __m256i Penalties64(__m256i a) {
    __m256i excess = _mm256_subs_epu16(a, _mm256_set1_epi16(64));
    return _mm256_mullo_epi16(excess, excess);
}

// Alignment mode 1: each turn's largest path total (at most 12 x 128) and
// bound of S (at most 12 x 4096, unsigned), 16 turns at a time. Lanes past
// the last turn hold bytes of the next column or of the padding, and are
// never chosen.
K_AVX2 TurnChoice BestPathTurn(const uint8_t *a0, const uint8_t *a1, const uint8_t *a2, int turns) {
    TurnChoice choice;
    for (int base = 0; base < turns; base += 16) {
        __m256i t0 = _mm256_setzero_si256(), t1 = t0, t2 = t0, bound = t0;
        for (int ci = 0; ci < kIrisColumnCount; ++ci) {
            size_t offset = static_cast<size_t>(ci * turns + base);
            __m256i s0 = WidenCounts(a0 + offset), s1 = WidenCounts(a1 + offset), s2 = WidenCounts(a2 + offset);
            __m256i m01 = _mm256_max_epi16(t0, t1);
            __m256i n0 = _mm256_add_epi16(s0, m01);
            __m256i n1 = _mm256_add_epi16(s1, _mm256_max_epi16(m01, t2));
            __m256i n2 = _mm256_add_epi16(s2, _mm256_max_epi16(t1, t2));
            t0 = n0, t1 = n1, t2 = n2;
            bound = _mm256_add_epi16(bound, Penalties64(_mm256_max_epi16(_mm256_max_epi16(s0, s1), s2)));
        }
        choice.Offer(_mm256_max_epi16(_mm256_max_epi16(t0, t1), t2), bound, base, turns);
    }
    return choice;
}

// Alignment mode 0: each turn's sum of pen64 over the aligned columns
// (at most 12 x 4096, held in unsigned 16-bit lanes), which is its S.
K_AVX2 TurnChoice BestAlignedTurn(const uint8_t *a1, int turns) {
    TurnChoice choice;
    for (int base = 0; base < turns; base += 16) {
        __m256i sum = _mm256_setzero_si256();
        for (int ci = 0; ci < kIrisColumnCount; ++ci)
            sum = _mm256_add_epi16(sum, Penalties64(WidenCounts(a1 + static_cast<size_t>(ci * turns + base))));
        choice.Offer(sum, sum, base, turns);
    }
    return choice;
}

uint8_t *LaneCounts(const KEProbeCodes &codes, int which) {
    return codes.LaneCounts + which * (static_cast<size_t>(codes.LaneRowBytes) + 32);
}

void CoarseAvx2(const KEProbeCodes &codes, const uint8_t *gallery, int alignmentMode, KECoarseWinner &winner) {
    uint8_t *a0 = LaneCounts(codes, 0), *a1 = LaneCounts(codes, 1), *a2 = LaneCounts(codes, 2);
    CountLanes(codes, gallery, alignmentMode, a0, a1, a2);
    TurnChoice choice = alignmentMode == 1 ? BestPathTurn(a0, a1, a2, codes.RotationCount)
                                           : BestAlignedTurn(a1, codes.RotationCount);
    winner.Rotation = choice.Turn + 1;
    winner.Bound = choice.Bound;
}

// The winner's agreements, from the counts of the last coarse search.
void WinnerColumnsAvx2(const KEProbeCodes &codes, int alignmentMode, KECoarseWinner &winner) {
    const uint8_t *a0 = LaneCounts(codes, 0), *a1 = LaneCounts(codes, 1), *a2 = LaneCounts(codes, 2);
    const bool radial = alignmentMode == 1;
    const int turn = winner.Rotation - 1;
    for (int ci = 0; ci < kIrisColumnCount; ++ci) {
        size_t at = static_cast<size_t>(ci * codes.RotationCount + turn);
        winner.A1[ci] = a1[at];
        winner.A0[ci] = radial ? a0[at] : 0;
        winner.A2[ci] = radial ? a2[at] : 0;
    }
}

// Alignment mode 1 with an exit: the lanes are counted as Coarse counts
// them; with at most 16 turns, each turn's bound (the sum over its columns
// of pen64 of the largest of the three radial states) is taken from the
// lanes, 16 turns side by side, and the path search runs only when some
// bound exceeds exitBound.
K_AVX2 bool CoarseOrExitAvx2(const KEProbeCodes &codes, const uint8_t *gallery, uint32_t exitBound,
                             KECoarseWinner &winner) {
    uint8_t *a0 = LaneCounts(codes, 0), *a1 = LaneCounts(codes, 1), *a2 = LaneCounts(codes, 2);
    CountLanes(codes, gallery, 1, a0, a1, a2);
    const int turns = codes.RotationCount;
    if (turns <= 16) {
        __m256i bound = _mm256_setzero_si256();
        for (int ci = 0; ci < kIrisColumnCount; ++ci) {
            const size_t at = static_cast<size_t>(ci * turns);
            __m128i largest = _mm_max_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a0 + at)),
                                           _mm_loadu_si128(reinterpret_cast<const __m128i *>(a1 + at)));
            largest = _mm_max_epu8(largest, _mm_loadu_si128(reinterpret_cast<const __m128i *>(a2 + at)));
            bound = _mm256_add_epi16(bound, Penalties64(_mm256_cvtepu8_epi16(largest)));
        }
        // Bounds are at most 12 x 4096: compared as unsigned 16-bit values.
        const __m256i limit = _mm256_set1_epi16(static_cast<int16_t>(exitBound < 0xFFFF ? exitBound : 0xFFFF));
        const unsigned within =
            static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_max_epu16(bound, limit), limit)));
        const unsigned searched = turns == 16 ? 0xFFFFFFFFu : (1u << (2 * turns)) - 1;
        if ((within & searched) == searched) return true;
    }
    TurnChoice choice = BestPathTurn(a0, a1, a2, turns);
    winner.Rotation = choice.Turn + 1;
    winner.Bound = choice.Bound;
    return false;
}

// Per-dword sums of byte counts.
K_AVX2 inline __m256i DwordSums(__m256i bytes) {
    __m256i pairs = _mm256_maddubs_epi16(bytes, _mm256_set1_epi8(1));
    return _mm256_madd_epi16(pairs, _mm256_set1_epi16(1));
}

// Stores the nibbles of 32 bytes (or of the low 16 with `half`).
K_AVX2 inline void StoreNibbles(uint8_t *low, uint8_t *high, __m256i bytes, bool half = false) {
    const __m256i lowNibbles = _mm256_set1_epi8(0x0F);
    __m256i lows = _mm256_and_si256(bytes, lowNibbles);
    __m256i highs = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), lowNibbles);
    if (half) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(low), _mm256_castsi256_si128(lows));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(high), _mm256_castsi256_si128(highs));
    } else {
        Store256(low, lows);
        Store256(high, highs);
    }
}

// Columns 0, 1, 6 and 7 of a row's first 32 bytes, in its low 16 bytes.
K_AVX2 inline __m256i PairColumns(__m256i firstHalf) {
    return _mm256_permute4x64_epi64(firstHalf, _MM_SHUFFLE(3, 0, 3, 0));
}

// One full code in the fine layout (see KEProbeCodes::FinePlanes).
struct FineLayout {
    uint8_t *MainLow, *MainHigh, *PairLow, *PairHigh;
    explicit FineLayout(uint8_t *plane)
        : MainLow(plane), MainHigh(plane + kFullRows * 32), PairLow(plane + 2 * kFullRows * 32),
          PairHigh(plane + 2 * kFullRows * 32 + kFullRows / 2 * 32) {}
    // Row p's part of the pair planes.
    size_t PairAt(int p) const { return static_cast<size_t>(p / 2 * 32 + p % 2 * 16); }
};

K_AVX2 void PrepareFinePlanes(KEProbeCodes &codes) {
    for (int m = 0; m < 4 * codes.Steps + 3; ++m) {
        const uint8_t *code = codes.FullBuffer(m);
        FineLayout layout(codes.FinePlane(m));
        for (int p = 0; p < kFullRows; ++p) {
            const uint8_t *row = code + p * kFullRowBytes;
            StoreNibbles(layout.MainLow + 32 * p, layout.MainHigh + 32 * p, Load256(row + 32));
            StoreNibbles(layout.PairLow + layout.PairAt(p), layout.PairHigh + layout.PairAt(p),
                         PairColumns(Load256(row)), true);
        }
    }
}

void PrepareProbeAvx2(KEProbeCodes &codes) {
    PrepareLanes(codes);
    PrepareFinePlanes(codes);
}

// Fine search. The gallery is moved first: for every probe row p and column,
// the gallery row that meets it (p - 1 for shift 1, p + 1 for shift 3, a
// zero word where there is none), laid out and split like the probe's fine
// planes; then each candidate is compared with it row against row.
K_AVX2 void FineAvx2(const KEProbeCodes &codes, int first, const int shift[kIrisColumnCount], const uint8_t *gallery,
                     int32_t *fa) {
    alignas(32) int32_t fromAbove[16] = {}, fromBelow[16] = {};
    int columnShift[16];
    for (int c = 0; c < 16; ++c) columnShift[c] = 2;
    for (int ci = 0; ci < kIrisColumnCount; ++ci) {
        int c = kIrisColumns[ci];
        columnShift[c] = shift[ci];
        fromAbove[c] = shift[ci] == 1 ? -1 : 0;
        fromBelow[c] = shift[ci] == 3 ? -1 : 0;
    }
    alignas(32) uint8_t plane[kFinePlaneBytes];
    FineLayout moved(plane);
    for (int half = 0; half < 2; ++half) {
        const __m256i above = _mm256_load_si256(reinterpret_cast<const __m256i *>(fromAbove + 8 * half));
        const __m256i below = _mm256_load_si256(reinterpret_cast<const __m256i *>(fromBelow + 8 * half));
        const __m256i keep = _mm256_xor_si256(_mm256_or_si256(above, below), _mm256_set1_epi32(-1));
        for (int p = 0; p < kFullRows; ++p) {
            const uint8_t *row = gallery + p * kFullRowBytes + 32 * half;
            __m256i value = _mm256_and_si256(Load256(row), keep);
            if (p > 0) value = _mm256_or_si256(value, _mm256_and_si256(Load256(row - kFullRowBytes), above));
            if (p < kFullRows - 1)
                value = _mm256_or_si256(value, _mm256_and_si256(Load256(row + kFullRowBytes), below));
            if (half == 1)
                StoreNibbles(moved.MainLow + 32 * p, moved.MainHigh + 32 * p, value);
            else
                StoreNibbles(moved.PairLow + moved.PairAt(p), moved.PairHigh + moved.PairAt(p), PairColumns(value),
                             true);
        }
    }
    const __m256i lut = NibbleCounts();
    for (int k = 0; k < kFineCandidates; ++k) {
        FineLayout probe(codes.FinePlane(first + k));
        // Columns 8..15: two groups of 16 rows keep every byte counter at or
        // below 128.
        __m256i main = _mm256_setzero_si256();
        for (int group = 0; group < 2; ++group) {
            __m256i bytes = _mm256_setzero_si256();
#pragma GCC unroll 4
            for (int p = 16 * group; p < 16 * group + 16; ++p) {
                size_t at = static_cast<size_t>(32 * p);
                bytes = _mm256_add_epi8(
                    bytes, NibbleDifferences(lut, Nibbles{Load256(probe.MainLow + at), Load256(probe.MainHigh + at)},
                                             Nibbles{Load256(moved.MainLow + at), Load256(moved.MainHigh + at)}));
            }
            main = _mm256_add_epi32(main, DwordSums(bytes));
        }
        // Columns 0, 1, 6, 7 of the even rows in the low half, of the odd
        // rows in the high half.
        __m256i bytes = _mm256_setzero_si256();
#pragma GCC unroll 4
        for (int pair = 0; pair < kFullRows / 2; ++pair) {
            size_t at = static_cast<size_t>(32 * pair);
            bytes = _mm256_add_epi8(
                bytes, NibbleDifferences(lut, Nibbles{Load256(probe.PairLow + at), Load256(probe.PairHigh + at)},
                                         Nibbles{Load256(moved.PairLow + at), Load256(moved.PairHigh + at)}));
        }
        __m256i pairs = DwordSums(bytes);
        alignas(32) int32_t differing[16];
        _mm256_store_si256(reinterpret_cast<__m256i *>(differing + 8), main);
        _mm_store_si128(reinterpret_cast<__m128i *>(differing),
                        _mm_add_epi32(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1)));
        // Columns 0, 1, 6, 7 sit in lanes 0..3.
        differing[6] = differing[2], differing[7] = differing[3];

        const uint8_t *code = codes.FullBuffer(first + k);
        for (int ci = 0; ci < kIrisColumnCount; ++ci) {
            int c = kIrisColumns[ci];
            int d = columnShift[c];
            int32_t count = differing[c];
            int32_t rows = kFullRows;
            // The probe row without a partner met a zero word: take its bits out.
            if (d != 2) {
                int p = d == 1 ? 0 : kFullRows - 1;
                uint32_t word;
                std::memcpy(&word, code + p * kFullRowBytes + 4 * c, 4);
                count -= __builtin_popcount(word);
                rows = kFullRows - 1;
            }
            fa[k * kIrisColumnCount + ci] = (d == 2 ? 0 : 8) + 32 * rows - count;
        }
    }
}

const KEIrisKernels kAvx2 = {KBitPath::Avx2,    PrepareProbeAvx2, CoarseAvx2,       WinnerColumnsAvx2,
                            CoarseOrExitAvx2, FineAvx2,         KEIrisCellsPopcnt};

}  // namespace

const KEIrisKernels &KEIrisKernelsAvx2() { return kAvx2; }

#else

const KEIrisKernels &KEIrisKernelsAvx2() { return KEIrisKernelsFor(KBitPath::Popcnt); }

#endif

}  // namespace Vantor::Internal

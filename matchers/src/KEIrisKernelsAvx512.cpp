// Iris comparison kernels of the 512-bit vector path.
//
// Coarse search: the probe's searched turns lie side by side in lane rows of
// whole bytes (KEProbeCodes::LaneBytes), 64 lanes a vector, so one pass over
// the 16 half-code rows counts the differing bits of every turn and column
// with the processor's per-byte population count. The agreements are kept in
// the same places as on the 256-bit path. In alignment mode 1 the largest
// agreement of every lane is kept too: when no turn's bound can exceed what
// the caller allows (CoarseOrExit), the path search over the turns is not
// needed at all; with at most 10 turns that test runs on the vectors
// themselves, column groups gathered by byte permutes.
//
// Fine search and single cells: a full-code row is one vector of 16 columns
// of 32 bits, compared against the gallery rows each column's shift asks for
// with the double-word population count.
#include <cstring>

#include "KEIrisEngine.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define K_HAVE_X86 1
#else
#define K_HAVE_X86 0
#endif

namespace Vantor::Internal {

const KEIrisKernels &KEIrisKernelsAvx2();  // where the processor has no AVX-512 at all

#if K_HAVE_X86

namespace {

#define K_AVX512 \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512bitalg,avx512vpopcntdq,avx512vbmi,avx2,popcnt")))

void PrepareLaneBytes(KEProbeCodes &codes) {
    const int turns = codes.RotationCount;
    const size_t rowBytes = static_cast<size_t>(codes.LaneWideRowBytes);
    std::memset(codes.LaneBytes, 0, kHalfRows * rowBytes);
    for (int r = 0; r < kHalfRows; ++r)
        for (int ci = 0; ci < kIrisColumnCount; ++ci)
            for (int t = 0; t < turns; ++t)
                codes.LaneBytes[r * rowBytes + static_cast<size_t>(ci * turns + t)] =
                    codes.HalfBuffer(t + 1)[r * kHalfRowBytes + kIrisColumns[ci]];
}

void PrepareProbeAvx512(KEProbeCodes &codes) { PrepareLaneBytes(codes); }

K_AVX512 inline __m512i Load512(const uint8_t *p) { return _mm512_loadu_si512(p); }

// Differing bits of every byte pair.
K_AVX512 inline __m512i ByteDifferences(__m512i a, __m512i b) { return _mm512_popcnt_epi8(_mm512_xor_si512(a, b)); }

// Gallery row r, its 16 bytes in every 128-bit part, spread over the lanes.
// (The broadcast is written with an all-ones mask: the unmasked form's
// header code trips the compiler's uninitialised-value warning.)
K_AVX512 inline __m512i GalleryLanes(const uint8_t *gallery, int r, __m512i index) {
    const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i *>(gallery + r * kHalfRowBytes));
    return _mm512_shuffle_epi8(_mm512_maskz_broadcast_i32x4(static_cast<__mmask16>(0xFFFF), row), index);
}

// Agreements of the lanes: the most a sum can agree (128 for 16 aligned
// rows, 4 + 120 for the 15 rows of a radial shift) less its differing bits.
K_AVX512 inline __m512i Agreements(int most, __m512i differing) {
    return _mm512_sub_epi8(_mm512_set1_epi8(static_cast<char>(most)), differing);
}
constexpr int kAlignedMost = 8 * kHalfRows;
constexpr int kShiftedMost = 4 + 8 * (kHalfRows - 1);

// Agreements per lane, where the 256-bit path keeps them: a1 rows aligned,
// a0 probe row r + 1 against gallery row r, a2 probe row r against gallery
// row r + 1, and the largest of the three (a0, a2 and the largest only in
// alignment mode 1). Each has room for whole 64-byte chunks. In alignment
// mode 1 the first two chunks' excess of the largest over 64 stays in
// `excess` as well (zero for a chunk that is not there).
K_AVX512 void CountLanes(const KEProbeCodes &codes, const uint8_t *gallery, int alignmentMode, uint8_t *a0,
                         uint8_t *a1, uint8_t *a2, uint8_t *largest, __m512i excess[2]) {
    excess[0] = excess[1] = _mm512_setzero_si512();
    const size_t rowBytes = static_cast<size_t>(codes.LaneWideRowBytes);
    for (size_t w = 0; w < rowBytes; w += 64) {
        const __m512i index = Load512(codes.LaneIndex + w);
        const uint8_t *probe = codes.LaneBytes + w;
        __m512i galleryPrevious = GalleryLanes(gallery, 0, index);
        __m512i probePrevious = Load512(probe);
        __m512i aligned = ByteDifferences(probePrevious, galleryPrevious);
        if (alignmentMode != 1) {
#pragma GCC unroll 1
            for (int r = 1; r < kHalfRows; ++r)
                aligned = _mm512_add_epi8(
                    aligned, ByteDifferences(Load512(probe + r * rowBytes), GalleryLanes(gallery, r, index)));
            _mm512_storeu_si512(a1 + w, Agreements(kAlignedMost, aligned));
            continue;
        }
        __m512i below = _mm512_setzero_si512(), above = _mm512_setzero_si512();
#pragma GCC unroll 16
        for (int r = 1; r < kHalfRows; ++r) {
            // Row after row: left free, the compiler gathers the counts
            // first and adds them up in a tree.
            __asm__("" : "+v"(aligned), "+v"(below), "+v"(above));
            const __m512i galleryRow = GalleryLanes(gallery, r, index);
            const __m512i probeRow = Load512(probe + r * rowBytes);
            aligned = _mm512_add_epi8(aligned, ByteDifferences(probeRow, galleryRow));
            below = _mm512_add_epi8(below, ByteDifferences(probeRow, galleryPrevious));
            above = _mm512_add_epi8(above, ByteDifferences(probePrevious, galleryRow));
            galleryPrevious = galleryRow;
            probePrevious = probeRow;
        }
        aligned = Agreements(kAlignedMost, aligned);
        below = Agreements(kShiftedMost, below);
        above = Agreements(kShiftedMost, above);
        _mm512_storeu_si512(a0 + w, below);
        _mm512_storeu_si512(a1 + w, aligned);
        _mm512_storeu_si512(a2 + w, above);
        const __m512i most = _mm512_max_epu8(_mm512_max_epu8(below, above), aligned);
        _mm512_storeu_si512(largest + w, most);
        if (w < 128) excess[w / 64] = _mm512_subs_epu8(most, _mm512_set1_epi8(64));
    }
}

uint8_t *LaneCounts(const KEProbeCodes &codes, int which) {
    return codes.LaneCounts + which * (static_cast<size_t>(codes.LaneRowBytes) + 32);
}

K_AVX512 inline __m256i WidenCounts(const uint8_t *p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}

// pen64 of 16-bit lanes (agreements 0..128).
K_AVX512 inline __m256i Penalties64(__m256i a) {
    const __m256i excess = _mm256_subs_epu16(a, _mm256_set1_epi16(64));
    return _mm256_mullo_epi16(excess, excess);
}

// Keeps the first turn with the strictly largest value (the best starts at
// 0 with no turn) and the bound that goes with it; 16-bit lanes read as
// unsigned.
struct TurnChoice {
    uint32_t Value = 0;
    int Turn = -1;
    uint32_t Bound = 0;
    K_AVX512 void Offer(__m256i values, __m256i bounds, int base, int turns) {
        const int lanes = turns - base < 16 ? turns - base : 16;
        const __mmask16 present = static_cast<__mmask16>((1u << lanes) - 1);
        values = _mm256_maskz_mov_epi16(present, values);
        __m256i largest = _mm256_max_epu16(values, _mm256_permute2x128_si256(values, values, 1));
        largest = _mm256_max_epu16(largest, _mm256_shuffle_epi32(largest, 0x4E));
        largest = _mm256_max_epu16(largest, _mm256_shuffle_epi32(largest, 0xB1));
        largest = _mm256_max_epu16(largest, _mm256_srli_epi32(largest, 16));
        const uint32_t value = static_cast<uint16_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(largest)));
        if (value <= Value) return;
        const unsigned at = _mm256_mask_cmpeq_epu16_mask(
            present, values, _mm256_broadcastw_epi16(_mm256_castsi256_si128(largest)));
        alignas(32) uint16_t laneBounds[16];
        _mm256_store_si256(reinterpret_cast<__m256i *>(laneBounds), bounds);
        const int lane = __builtin_ctz(at);
        Value = value, Turn = base + lane, Bound = laneBounds[lane];
    }
};

// Alignment mode 1: each turn's largest path total (at most 12 x 128) and
// bound of S (at most 12 x 4096, unsigned), 16 turns at a time.
K_AVX512 TurnChoice BestPathTurn(const uint8_t *a0, const uint8_t *a1, const uint8_t *a2, int turns) {
    TurnChoice choice;
    for (int base = 0; base < turns; base += 16) {
        __m256i t0 = _mm256_setzero_si256(), t1 = t0, t2 = t0, bound = t0;
        for (int ci = 0; ci < kIrisColumnCount; ++ci) {
            const size_t offset = static_cast<size_t>(ci * turns + base);
            const __m256i s0 = WidenCounts(a0 + offset), s1 = WidenCounts(a1 + offset), s2 = WidenCounts(a2 + offset);
            const __m256i m01 = _mm256_max_epi16(t0, t1);
            const __m256i n0 = _mm256_add_epi16(s0, m01);
            const __m256i n1 = _mm256_add_epi16(s1, _mm256_max_epi16(m01, t2));
            const __m256i n2 = _mm256_add_epi16(s2, _mm256_max_epi16(t1, t2));
            t0 = n0, t1 = n1, t2 = n2;
            bound = _mm256_add_epi16(bound, Penalties64(_mm256_max_epi16(_mm256_max_epi16(s0, s1), s2)));
        }
        choice.Offer(_mm256_max_epi16(_mm256_max_epi16(t0, t1), t2), bound, base, turns);
    }
    return choice;
}

// Alignment mode 0: each turn's sum of pen64 over the aligned columns, which
// is its S.
K_AVX512 TurnChoice BestAlignedTurn(const uint8_t *a1, int turns) {
    TurnChoice choice;
    for (int base = 0; base < turns; base += 16) {
        __m256i sum = _mm256_setzero_si256();
        for (int ci = 0; ci < kIrisColumnCount; ++ci)
            sum = _mm256_add_epi16(sum, Penalties64(WidenCounts(a1 + static_cast<size_t>(ci * turns + base))));
        choice.Offer(sum, sum, base, turns);
    }
    return choice;
}

// Whether some turn's bound (the sum over its columns of pen64 of the
// largest agreement of the three radial states) exceeds exitBound, from the
// stored largest agreements.
K_AVX512 bool SomeBoundAbove(const uint8_t *largest, int turns, uint32_t exitBound) {
    const __m256i limit = _mm256_set1_epi16(static_cast<int16_t>(exitBound < 0xFFFF ? exitBound : 0xFFFF));
    for (int base = 0; base < turns; base += 16) {
        __m256i bound = _mm256_setzero_si256();
        for (int ci = 0; ci < kIrisColumnCount; ++ci)
            bound = _mm256_add_epi16(bound,
                                     Penalties64(WidenCounts(largest + static_cast<size_t>(ci * turns + base))));
        const int lanes = turns - base < 16 ? turns - base : 16;
        if (_mm256_mask_cmpgt_epu16_mask(static_cast<__mmask16>((1u << lanes) - 1), bound, limit)) return true;
    }
    return false;
}

// The same for lane rows of at most 128 bytes (turns <= 10), from the
// excess over 64 of the largest agreements (pen64 is its square): each
// column group's four excesses of a turn are gathered into one 32-bit lane,
// squared and added pairwise, and the three groups added.
K_AVX512 bool SomeBoundAboveInGroups(const KEProbeCodes &codes, const __m512i excess[2], uint32_t exitBound) {
    __m512i bound = _mm512_setzero_si512();
    for (int g = 0; g < 3; ++g) {
        const __m512i grouped = _mm512_permutex2var_epi8(excess[0], Load512(codes.GroupIndex + 64 * g), excess[1]);
        // Excesses are at most 64: their squares and the sums of two fit
        // the signed 16-bit lanes of the multiply-add.
        const __m512i pairs = _mm512_maddubs_epi16(grouped, grouped);
        bound = _mm512_add_epi32(bound, _mm512_madd_epi16(pairs, _mm512_set1_epi16(1)));
    }
    const __mmask16 turns = static_cast<__mmask16>((1u << codes.RotationCount) - 1);
    return _mm512_mask_cmpgt_epu32_mask(turns, bound, _mm512_set1_epi32(static_cast<int>(exitBound))) != 0;
}

void ChooseTurn(const KEProbeCodes &codes, int alignmentMode, KECoarseWinner &winner) {
    const uint8_t *a0 = LaneCounts(codes, 0), *a1 = LaneCounts(codes, 1), *a2 = LaneCounts(codes, 2);
    const TurnChoice choice = alignmentMode == 1 ? BestPathTurn(a0, a1, a2, codes.RotationCount)
                                                 : BestAlignedTurn(a1, codes.RotationCount);
    winner.Rotation = choice.Turn + 1;
    winner.Bound = choice.Bound;
}

K_AVX512 void CoarseAvx512(const KEProbeCodes &codes, const uint8_t *gallery, int alignmentMode,
                           KECoarseWinner &winner) {
    __m512i excess[2];
    CountLanes(codes, gallery, alignmentMode, LaneCounts(codes, 0), LaneCounts(codes, 1), LaneCounts(codes, 2),
               LaneCounts(codes, 3), excess);
    ChooseTurn(codes, alignmentMode, winner);
}

K_AVX512 bool CoarseOrExitAvx512(const KEProbeCodes &codes, const uint8_t *gallery, uint32_t exitBound,
                                 KECoarseWinner &winner) {
    __m512i excess[2];
    CountLanes(codes, gallery, 1, LaneCounts(codes, 0), LaneCounts(codes, 1), LaneCounts(codes, 2),
               LaneCounts(codes, 3), excess);
    const bool above = codes.LaneWideRowBytes <= 128
                           ? SomeBoundAboveInGroups(codes, excess, exitBound)
                           : SomeBoundAbove(LaneCounts(codes, 3), codes.RotationCount, exitBound);
    if (!above) return true;
    ChooseTurn(codes, 1, winner);
    return false;
}

// The winner's agreements, from the counts of the last coarse search.
void WinnerColumnsAvx512(const KEProbeCodes &codes, int alignmentMode, KECoarseWinner &winner) {
    const uint8_t *a0 = LaneCounts(codes, 0), *a1 = LaneCounts(codes, 1), *a2 = LaneCounts(codes, 2);
    const bool radial = alignmentMode == 1;
    const int turn = winner.Rotation - 1;
    for (int ci = 0; ci < kIrisColumnCount; ++ci) {
        const size_t at = static_cast<size_t>(ci * codes.RotationCount + turn);
        winner.A1[ci] = a1[at];
        winner.A0[ci] = radial ? a0[at] : 0;
        winner.A2[ci] = radial ? a2[at] : 0;
    }
}

// ---- fine counts ---------------------------------------------------------------
//
// A full-code row is 16 columns of 32 bits, one 32-bit lane of a vector each,
// so one vector compares a whole row and the double-word population count
// gives every column's differing bits at once. Each lane meets the gallery
// row its shift asks for; a probe row without a partner (shifts other than
// 2 at the first or last rows) is left out of its lane's count.

// The gallery as the lanes meet it: row p of lane c is gallery row
// p + shift[c] - 2 (lanes outside `lanes` are left zero), and `present`
// marks the lanes of row p that meet a gallery row at all.
struct MovedGallery {
    __m512i Rows[kFullRows];
    __mmask16 Present[kFullRows];
};

K_AVX512 void MoveGallery(const int shift[16], __mmask16 lanes, const uint8_t *gallery, MovedGallery &moved) {
    __mmask16 offsetLanes[5] = {};
    for (int c = 0; c < 16; ++c)
        if (lanes >> c & 1) offsetLanes[shift[c]] |= static_cast<__mmask16>(1u << c);
    for (int p = 0; p < kFullRows; ++p) {
        __m512i row = _mm512_setzero_si512();
        __mmask16 present = 0;
        for (int offset = -2; offset <= 2; ++offset) {
            const int g = p + offset;
            const __mmask16 at = offsetLanes[offset + 2];
            if (at && g >= 0 && g < kFullRows) {
                row = _mm512_mask_loadu_epi32(row, at, gallery + g * kFullRowBytes);
                present |= at;
            }
        }
        moved.Rows[p] = row;
        moved.Present[p] = present;
    }
}

// Differing bits of every lane: row p of the probe buffer against row p of
// the moved gallery, over the rows where the lane meets the gallery.
K_AVX512 __m512i CountColumns(const uint8_t *probe, const MovedGallery &moved) {
    __m512i differing = _mm512_setzero_si512();
    for (int p = 0; p < kFullRows; ++p)
        differing = _mm512_add_epi32(
            differing, _mm512_maskz_popcnt_epi32(
                           moved.Present[p], _mm512_xor_si512(Load512(probe + p * kFullRowBytes), moved.Rows[p])));
    return differing;
}

// The same with each lane's own probe buffer: lane c reads source[c].
K_AVX512 __m512i CountColumns(const uint8_t *const source[16], __mmask16 lanes, const MovedGallery &moved) {
    const uint8_t *buffers[16];
    __mmask16 bufferLanes[16];
    int bufferCount = 0;
    for (int c = 0; c < 16; ++c) {
        if (!(lanes >> c & 1)) continue;
        int b = 0;
        while (b < bufferCount && buffers[b] != source[c]) ++b;
        if (b == bufferCount) buffers[bufferCount] = source[c], bufferLanes[bufferCount++] = 0;
        bufferLanes[b] |= static_cast<__mmask16>(1u << c);
    }
    __m512i differing = _mm512_setzero_si512();
    for (int p = 0; p < kFullRows; ++p) {
        __m512i probe = _mm512_setzero_si512();
        for (int b = 0; b < bufferCount; ++b)
            probe = _mm512_mask_loadu_epi32(probe, bufferLanes[b], buffers[b] + p * kFullRowBytes);
        differing = _mm512_add_epi32(differing,
                                     _mm512_maskz_popcnt_epi32(moved.Present[p], _mm512_xor_si512(probe, moved.Rows[p])));
    }
    return differing;
}

// FA from the differing bits of a column at a shift: 8 |shift - 2| plus the
// agreeing bits of the rows that meet.
int32_t FaOf(int32_t differing, int shift) {
    const int offset = shift > 2 ? shift - 2 : 2 - shift;
    return 8 * offset + 32 * (kFullRows - offset) - differing;
}

K_AVX512 void FineAvx512(const KEProbeCodes &codes, int first, const int shift[kIrisColumnCount],
                         const uint8_t *gallery, int32_t *fa) {
    int columnShift[16] = {};
    __mmask16 lanes = 0;
    for (int ci = 0; ci < kIrisColumnCount; ++ci) {
        columnShift[kIrisColumns[ci]] = shift[ci];
        lanes |= static_cast<__mmask16>(1u << kIrisColumns[ci]);
    }
    MovedGallery moved;
    MoveGallery(columnShift, lanes, gallery, moved);
    for (int k = 0; k < kFineCandidates; ++k) {
        alignas(64) int32_t differing[16];
        _mm512_store_si512(differing, CountColumns(codes.FullBuffer(first + k), moved));
        for (int ci = 0; ci < kIrisColumnCount; ++ci)
            fa[k * kIrisColumnCount + ci] = FaOf(differing[kIrisColumns[ci]], shift[ci]);
    }
}

// Arbitrary cells: taken 64 at a time, and of those, in passes that count up
// to one cell of each column.
K_AVX512 void CellsAvx512(const KEFaCell *cells, int count, const uint8_t *gallery, int32_t *fa) {
    for (int window = 0; window < count; window += 64) {
        const int size = count - window < 64 ? count - window : 64;
        uint64_t left = size == 64 ? ~uint64_t{0} : (uint64_t{1} << size) - 1;
        while (left) {
            const uint8_t *source[16] = {};
            int columnShift[16] = {};
            int taken[16] = {};
            __mmask16 lanes = 0;
            for (uint64_t pending = left; pending; pending &= pending - 1) {
                const int i = __builtin_ctzll(pending);
                const KEFaCell &cell = cells[window + i];
                if (lanes >> cell.Column & 1) continue;
                lanes |= static_cast<__mmask16>(1u << cell.Column);
                source[cell.Column] = cell.Probe, columnShift[cell.Column] = cell.Shift, taken[cell.Column] = i;
                left &= ~(uint64_t{1} << i);
            }
            MovedGallery moved;
            MoveGallery(columnShift, lanes, gallery, moved);
            alignas(64) int32_t differing[16];
            _mm512_store_si512(differing, CountColumns(source, lanes, moved));
            for (int c = 0; c < 16; ++c)
                if (lanes >> c & 1) fa[window + taken[c]] = FaOf(differing[c], columnShift[c]);
        }
    }
}

const KEIrisKernels kAvx512 = {KBitPath::Avx512, PrepareProbeAvx512, CoarseAvx512,   WinnerColumnsAvx512,
                               CoarseOrExitAvx512, FineAvx512,      CellsAvx512};

}  // namespace

const KEIrisKernels &KEIrisKernelsAvx512() { return kAvx512; }

#else

const KEIrisKernels &KEIrisKernelsAvx512() { return KEIrisKernelsAvx2(); }

#endif

}  // namespace Vantor::Internal

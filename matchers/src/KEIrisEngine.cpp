// The iris comparison engine: probe rotations, the searches' decisions and the
// score arithmetic shared by every bit path.
#include "KEIrisEngine.hpp"

#include <cmath>
#include <cstring>

#include "KMemory.h"

namespace Vantor::Internal {

namespace {

// Below every real path total; never added to another minus infinity.
constexpr int64_t kMinusInfinity = -2147483647;

// Adding 31 and clearing the low five bits rounds up to a multiple of 32 and leaves exact
// multiples alone: 36 gives 64, 64 stays 64.
size_t RoundUp32(size_t value) { return (value + 31) & ~static_cast<size_t>(31); }
size_t RoundUp64(size_t value) { return (value + 63) & ~static_cast<size_t>(63); }

}  // namespace

// ---- shared pieces --------------------------------------------------------

namespace {

// The first byte must become the most significant one, or shifts in KEIrisTurnRows would not carry
// bits across byte borders in row order. memcpy keeps the load valid for a pointer of any
// alignment.
uint64_t LoadBigEndian64(const uint8_t *p) {
    uint64_t value;
    std::memcpy(&value, p, sizeof value);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    value = __builtin_bswap64(value);
#endif
    return value;
}

void StoreBigEndian64(uint8_t *p, uint64_t value) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    value = __builtin_bswap64(value);
#endif
    std::memcpy(p, &value, sizeof value);
}

}  // namespace

// Each row turns as a closed ring, so bits pushed out at one end come back at the other. With a
// 16-byte row whose only set bit is the last (byte 15 = 0x01), one bit towards the end makes w[1]
// << 63 land in word 0, and byte 0 becomes 0x80.
void KEIrisTurnRows(const uint8_t *source, uint8_t *destination, int rows, int rowBytes, int bits, bool towardsEnd) {
    // A row read as big-endian 64-bit words is one long number whose most
    // significant bit is the row's first bit: a turn towards the row end is a
    // rotation to the right.
    constexpr int kMaxWords = kFullRowBytes / 8;
    const int words = rowBytes / 8;
    // bits has to stay between 1 and 63: with 0, back would be 64, and shifting a 64-bit word by
    // its full width is undefined.
    const int back = 64 - bits;
    for (int r = 0; r < rows; ++r) {
        const uint8_t *in = source + static_cast<size_t>(r) * rowBytes;
        uint8_t *out = destination + static_cast<size_t>(r) * rowBytes;
        uint64_t w[kMaxWords];
        // The whole row is loaded before any word is stored, because each turned word also needs a
        // neighbour, and for the end words that neighbour lies at the other end of the row.
        for (int i = 0; i < words; ++i) w[i] = LoadBigEndian64(in + 8 * i);
        for (int i = 0; i < words; ++i) {
            uint64_t turned = towardsEnd ? (w[i] >> bits) | (w[i == 0 ? words - 1 : i - 1] << back)
                                         : (w[i] << bits) | (w[i == words - 1 ? 0 : i + 1] >> back);
            StoreBigEndian64(out + 8 * i, turned);
        }
    }
}

// Keeps just the best running total per radial state, so it yields the value of the best path but
// not the path. State changes between neighbouring columns are limited to one: states 0 and 2 are
// reached from each other only through state 1. Ties need no rule here, since equal totals give
// the same maximum.
int32_t KEIrisCoarseTotal(const int32_t a0[kIrisColumnCount], const int32_t a1[kIrisColumnCount],
                          const int32_t a2[kIrisColumnCount]) {
    int32_t t0 = 0, t1 = 0, t2 = 0;
    for (int ci = 0; ci < kIrisColumnCount; ++ci) {
        int32_t m01 = t0 > t1 ? t0 : t1;
        int32_t n0 = a0[ci] + m01;
        int32_t n1 = a1[ci] + (m01 > t2 ? m01 : t2);
        int32_t n2 = a2[ci] + (t1 > t2 ? t1 : t2);
        t0 = n0, t1 = n1, t2 = n2;
    }
    int32_t m = t0 > t1 ? t0 : t1;
    return m > t2 ? m : t2;
}

// The path is chosen by the largest sum of raw agreements, not by the largest S; S is then added
// up along that path. In two columns, counts 64 + 64 beat 80 + 40 (128 against 120) although their
// penalties sum to 0 against 256.
uint32_t KEIrisCoarsePath(const KECoarseWinner &winner, int states[kIrisColumnCount]) {
    const int32_t *a[3] = {winner.A0, winner.A1, winner.A2};
    int32_t total[3] = {0, 0, 0};
    int choice[kIrisColumnCount][3];
    for (int ci = 0; ci < kIrisColumnCount; ++ci) {
        // State 0 from 0 or 1 (ties to 0); state 1 from any (ties to 0, then
        // 2, then 1); state 2 from 1 or 2 (ties to 2).
        int from0 = total[0] >= total[1] ? 0 : 1;
        int from1 = 0;
        if (total[2] > total[from1]) from1 = 2;
        if (total[1] > total[from1]) from1 = 1;
        int from2 = total[2] >= total[1] ? 2 : 1;
        // All three sums must use the totals of the previous column, so they go to next first and
        // replace total only once the choices are recorded.
        int32_t next[3] = {a[0][ci] + total[from0], a[1][ci] + total[from1], a[2][ci] + total[from2]};
        choice[ci][0] = from0, choice[ci][1] = from1, choice[ci][2] = from2;
        std::memcpy(total, next, sizeof total);
    }
    // Ties at the end are settled differently from ties on the way: state 1 wins over an equal
    // state 0, and state 2 wins over whichever state it equals. KEIrisCoarsePathSum has to repeat
    // exactly this rule.
    int state;
    if (total[0] > total[1] && total[0] > total[2])
        state = 0;
    else if (total[0] <= total[1] && total[1] > total[2])
        state = 1;
    else
        state = 2;
    uint32_t s = 0;
    // Walks back from the last column: choice[ci][state] names the state held in column ci - 1, so
    // the state and its penalty are taken before stepping. The value read at column 0 is not used.
    for (int ci = kIrisColumnCount - 1; ci >= 0; --ci) {
        states[ci] = state;
        s += Penalty64(a[state][ci]);
        state = choice[ci][state];
    }
    return s;
}

// Takes the best state of each column on its own and ignores the limit on state changes. As
// Penalty64 never falls when its argument grows, no permitted path can have a larger sum. Counts
// 70, 80 and 60 add (80 - 64)^2 = 256. In mode 0 only A1 is read, since A0 and A2 are not filled
// there.
uint32_t KEIrisCoarseBound(const KECoarseWinner &winner, int alignmentMode) {
    uint32_t bound = 0;
    for (int ci = 0; ci < kIrisColumnCount; ++ci) {
        int32_t a = winner.A1[ci];
        if (alignmentMode == 1) {
            if (winner.A0[ci] > a) a = winner.A0[ci];
            if (winner.A2[ci] > a) a = winner.A2[ci];
        }
        bound += Penalty64(a);
    }
    return bound;
}

// Each state carries a pair: the agreement total that decides the path and the penalty sum that
// belongs to it. Both must always be picked by the same comparison on the totals; picking the
// larger penalty sum instead would follow another path than KEIrisCoarsePath.
uint32_t KEIrisCoarsePathSum(const KECoarseWinner &winner) {
    int32_t t0 = 0, t1 = 0, t2 = 0;
    uint32_t s0 = 0, s1 = 0, s2 = 0;
    for (int ci = 0; ci < kIrisColumnCount; ++ci) {
        // The same choices as KEIrisCoarsePath, written to compile to
        // conditional moves.
        const bool zeroFromOne = t1 > t0;
        const int32_t v0 = zeroFromOne ? t1 : t0;
        const uint32_t q0 = zeroFromOne ? s1 : s0;
        // State 1 has three sources, compared in two steps: 0 against 2 first, then 1 against the
        // winner. The strict comparisons keep 0 on a tie with 2 and let 1 win only when it is
        // larger than both.
        const bool oneFromTwo = t2 > t0;
        const int32_t b = oneFromTwo ? t2 : t0;
        const uint32_t qb = oneFromTwo ? s2 : s0;
        const bool oneFromOne = t1 > b;
        const int32_t v1 = oneFromOne ? t1 : b;
        const uint32_t q1 = oneFromOne ? s1 : qb;
        const bool twoFromOne = t1 > t2;
        const int32_t v2 = twoFromOne ? t1 : t2;
        const uint32_t q2 = twoFromOne ? s1 : s2;
        const int32_t a0 = winner.A0[ci], a1 = winner.A1[ci], a2 = winner.A2[ci];
        t0 = a0 + v0, t1 = a1 + v1, t2 = a2 + v2;
        s0 = Penalty64(a0) + q0, s1 = Penalty64(a1) + q1, s2 = Penalty64(a2) + q2;
    }
    if (t0 > t1 && t0 > t2) return s0;
    if (t0 <= t1 && t1 > t2) return s1;
    return s2;
}

namespace {

// The coarse-only raw value of every S a coarse-only score can have, and the
// largest score of the S up to each bound (with and without normalization).
struct CoarseRawTable {
    float Values[kCoarseRawTableSize];
    // Each row is a running maximum over S, so it never decreases. The binary search in
    // ComputeExitBound depends on that.
    KInt32 LargestScore[2][kCoarseRawTableSize];
    CoarseRawTable() {
        for (uint32_t s = 0; s < kCoarseRawTableSize; ++s) {
            Values[s] = KEIrisCoarseRawComputed(s);
            for (int normalize = 0; normalize < 2; ++normalize) {
                KInt32 score = KEIrisFinalScore(Values[s], normalize != 0);
                LargestScore[normalize][s] =
                    s == 0 || score > LargestScore[normalize][s - 1] ? score : LargestScore[normalize][s - 1];
            }
        }
    }
};

const CoarseRawTable &CoarseTable() {
    // Built once, on the first call, by the language's initialization of local statics, which also
    // makes concurrent first callers wait until it is complete.
    static const CoarseRawTable table;
    return table;
}

}  // namespace

float KEIrisCoarseRaw(uint32_t s) {
    return s < kCoarseRawTableSize ? CoarseTable().Values[s] : KEIrisCoarseRawComputed(s);
}

// A bound past the table is cut to its last entry, so the answer then covers S up to 1536 only.
// Score therefore checks the bound against the table size before it relies on this value.
KInt32 KEIrisLargestCoarseScore(uint32_t bound, bool normalize) {
    return CoarseTable().LargestScore[normalize ? 1 : 0][bound < kCoarseRawTableSize ? bound : kCoarseRawTableSize - 1];
}

// An S of 0 gives -8.4322, which KEIrisFinalScore turns into -8 when normalizing and into 529
// otherwise (2.5 * -8.4322 + 550 = 528.92). Regrouping the single-precision steps could change the
// last bits and, near a rounding border, the score.
float KEIrisCoarseRawComputed(uint32_t s) {
    const float x = static_cast<float>(s);
    const float power = powf(x, 1.3854f);
    const float scaled = power / 1000.0f;
    const float weighted = 0.4531f * scaled;
    return weighted - 8.4322f;
}

float KEIrisFineRaw(uint32_t s) {
    const float x = static_cast<float>(s);
    const float power = powf(x, 1.2892f);
    const float scaled = power / 10000.0f;
    const float weighted = 0.1364f * scaled;
    return weighted - 13.9254f;
}

KInt32 KEIrisFinalScore(float raw, bool normalize) {
    float v = raw;
    if (!normalize) {
        const float stretched = 2.5f * raw;
        v = stretched + 550.0f;
    }
    // Adding or subtracting a half before the cut rounds to the nearest integer with halves going
    // away from zero: 2.5 becomes 3 and -2.5 becomes -3.
    const float rounded = v >= 0.0f ? v + 0.5f : v - 0.5f;
    // Cut towards zero; values outside int32 (not reachable from a real S)
    // saturate instead of overflowing.
    if (!(rounded == rounded)) return 0;
    // The limit is written as 2^31 because 2147483647 has no exact float; a value equal to 2^31
    // already lies outside int32 and has to be caught before the cast.
    if (rounded >= 2147483648.0f) return 2147483647;
    if (rounded <= -2147483648.0f) return -2147483647 - 1;
    return static_cast<KInt32>(rounded);
}

// ---- engine ------------------------------------------------------------------

KEIrisEngine::~KEIrisEngine() { Release(); }

// Full is the start of the one block that holds all the buffers, so freeing it ends the life of
// every pointer in codes_. Resetting the struct clears those pointers and the step count together.
void KEIrisEngine::Release() {
    KAlignedFree(codes_.Full);
    codes_ = KEProbeCodes{};
}

// Out-of-range steps are clamped to 1..64 rather than refused. All buffers are cut from a single
// block, so the sizes summed here and the pointer offsets below must change together and in the
// same order.
KResult KEIrisEngine::SetSteps(int steps) {
    if (steps < 1) steps = 1;
    if (steps > kMaxRotationSteps) steps = kMaxRotationSteps;
    const size_t fullBytes = static_cast<size_t>(4 * steps + 3) * kFullCodeBytes;
    const size_t halfBytes = static_cast<size_t>(2 * steps + 1) * kHalfCodeBytes;
    const int rotationCount = 2 * steps - 1;
    const size_t laneRowBytes = RoundUp32(static_cast<size_t>(kIrisColumnCount) * rotationCount);
    const size_t laneBytes = kHalfRows * laneRowBytes;
    const size_t laneWideRowBytes = RoundUp64(laneRowBytes);
    const size_t laneWideBytes = kHalfRows * laneWideRowBytes;
    // Room for the agreements of every lane row, whole 64-byte chunks
    // included, and for 32-byte reads past the last lane.
    const size_t countBytes = 4 * (laneRowBytes + 32);
    const size_t tailBytes = (kHalfRows + 1) * 16;
    const size_t fineBytes = static_cast<size_t>(4 * steps + 3) * kFinePlaneBytes;
    const size_t groupIndexBytes = 3 * 64;
    const size_t total = fullBytes + halfBytes + 2 * laneBytes + laneWideBytes + groupIndexBytes +
                         laneWideRowBytes + countBytes + 2 * tailBytes + fineBytes;

    void *block = nullptr;
    if (KResult result = KAlignedAlloc(static_cast<KSizeType>(total), 64, 0, &block); result < 0) return result;
    // The old block goes only after the new one exists, so an early return above leaves codes_
    // untouched; both blocks are alive for a moment.
    Release();
    auto *bytes = static_cast<uint8_t *>(block);
    // Later code leans on these zeros: the lane padding, the extra tail row 16 and the GroupIndex
    // entries that the loop below does not set.
    std::memset(bytes, 0, total);
    codes_.Steps = steps;
    codes_.Full = bytes;
    codes_.Half = bytes + fullBytes;
    codes_.RotationCount = rotationCount;
    codes_.LaneRowBytes = static_cast<int>(laneRowBytes);
    codes_.LaneLow = codes_.Half + halfBytes;
    codes_.LaneHigh = codes_.LaneLow + laneBytes;
    codes_.LaneWideRowBytes = static_cast<int>(laneWideRowBytes);
    codes_.LaneBytes = codes_.LaneHigh + laneBytes;
    codes_.GroupIndex = codes_.LaneBytes + laneWideBytes;
    codes_.LaneIndex = codes_.GroupIndex + groupIndexBytes;
    codes_.LaneCounts = codes_.LaneIndex + laneWideRowBytes;
    codes_.TailLow = codes_.LaneCounts + countBytes;
    codes_.TailHigh = codes_.TailLow + tailBytes;
    // Each tail is 272 bytes, so on a 64-byte aligned block the fine planes start at a 32-byte
    // boundary, not a 64-byte one, while TailHigh starts at a 16-byte one.
    codes_.FinePlanes = codes_.TailHigh + tailBytes;
    const size_t usedInLastChunk = kIrisColumnCount * static_cast<size_t>(rotationCount) % 32;
    // With 2 steps there are 3 turns and 36 lanes: 4 lie in the last chunk, so the tail layout
    // applies. With 3 steps there are 60 lanes, 28 in the last chunk, so it does not. A remainder
    // of 0 means the last chunk is full and also gives 0.
    codes_.LaneTailBytes = usedInLastChunk > 0 && usedInLastChunk <= 16 ? 16 : 0;
    for (size_t q = 0; q < laneWideRowBytes; ++q) {
        size_t ci = q / static_cast<size_t>(rotationCount);
        // With 3 turns, lane 7 belongs to ci 2 and so to byte column 8. Lanes past the twelfth
        // column get 0x80, whose set top bit makes a byte shuffle produce zero.
        codes_.LaneIndex[q] = ci < kIrisColumnCount ? static_cast<uint8_t>(kIrisColumns[ci]) : 0x80;
    }
    // Holds for up to 5 steps: 9 turns give 108 lanes, rounded up to 128, while 6 steps need 192.
    // The largest index written is then 11 * 9 + 8 = 107.
    if (laneWideRowBytes <= 128)
        for (int g = 0; g < 3; ++g)
            for (int t = 0; t < rotationCount; ++t)
                for (int j = 0; j < 4; ++j)
                    codes_.GroupIndex[64 * g + 4 * t + j] = static_cast<uint8_t>((4 * g + j) * rotationCount + t);
    return 0;
}

// Needs a successful SetSteps first, since it writes into those buffers. The unturned code goes in
// the middle, and each further buffer is made from its inner neighbour by one more sample, so k
// has to run outwards.
void KEIrisEngine::SetProbe(const uint8_t *fullCode, const uint8_t *halfCode) {
    const int s = codes_.Steps;
    if (fullCode) {
        const int centre = 2 * s + 1;
        std::memcpy(codes_.Full + static_cast<size_t>(centre) * kFullCodeBytes, fullCode, kFullCodeBytes);
        for (int k = 1; k <= centre; ++k) {
            KEIrisTurnRows(codes_.FullBuffer(centre - k + 1), codes_.FullBuffer(centre - k),
                           kFullRows, kFullRowBytes, 2, false);
            KEIrisTurnRows(codes_.FullBuffer(centre + k - 1), codes_.FullBuffer(centre + k),
                           kFullRows, kFullRowBytes, 2, true);
        }
    }
    if (halfCode) {
        std::memcpy(codes_.Half + static_cast<size_t>(s) * kHalfCodeBytes, halfCode, kHalfCodeBytes);
        for (int k = 1; k <= s; ++k) {
            KEIrisTurnRows(codes_.HalfBuffer(s - k + 1), codes_.HalfBuffer(s - k), kHalfRows,
                           kHalfRowBytes, 1, false);
            KEIrisTurnRows(codes_.HalfBuffer(s + k - 1), codes_.HalfBuffer(s + k), kHalfRows,
                           kHalfRowBytes, 1, true);
        }
        // Must follow both sets of turns, because the path's own layouts are derived from the full
        // and half buffers.
        if (kernels_->PrepareProbe) kernels_->PrepareProbe(codes_);
    }
}

KInt32 KEIrisEngine::Compare(const uint8_t *galleryFull, const uint8_t *galleryHalf,
                             const KEIrisSettings &settings) const {
    KInt32 score = Score(galleryFull, galleryHalf, settings);
    // A score equal to the threshold is kept. Score may itself return 0 early, but only where the
    // result would have ended up as 0 here.
    return score < settings.Threshold ? 0 : score;
}

int64_t KEIrisEngine::ComputeExitBound(const KEIrisSettings &settings) const {
    // The largest coarse score of the S up to a bound grows with the bound:
    // find the last bound whose score stays below the threshold.
    const uint32_t highest =
        settings.CoarseLimit < kCoarseRawTableSize - 1 ? settings.CoarseLimit : kCoarseRawTableSize - 1;
    // Stays -1 when even S = 0 can reach the threshold; Score then takes the plain Coarse kernel.
    int64_t bound = -1;
    if (KEIrisLargestCoarseScore(0, settings.Normalize) < settings.Threshold) {
        uint32_t low = 0, high = highest;  // low passes
        while (low < high) {
            // Rounds the middle up so that low = middle makes progress: with low 3 and high 4 it
            // tries 4, whereas rounding down would try 3 forever.
            const uint32_t middle = low + (high - low + 1) / 2;
            if (KEIrisLargestCoarseScore(middle, settings.Normalize) < settings.Threshold)
                low = middle;
            else
                high = middle - 1;
        }
        bound = low;
    }
    // The answer is stored with the settings it was made for, so ExitBound repeats the search only
    // when one of them changes. This writes to the engine from a const method, so comparing is not
    // a pure read.
    exitBound_.Valid = true;
    exitBound_.CoarseLimit = settings.CoarseLimit;
    exitBound_.Normalize = settings.Normalize;
    exitBound_.Threshold = settings.Threshold;
    exitBound_.Bound = bound;
    return bound;
}

KInt32 KEIrisEngine::Score(const uint8_t *galleryFull, const uint8_t *galleryHalf,
                           const KEIrisSettings &settings) const {
    // Coarse search. When every turn's bound lets the score be known below
    // the threshold (the test below), whichever turn wins, a path that
    // offers it need not choose the winner.
    KECoarseWinner winner;
    const int64_t exitBound =
        settings.AlignmentMode == 1 && kernels_->CoarseOrExit ? ExitBound(settings) : -1;
    if (exitBound >= 0) {
        if (kernels_->CoarseOrExit(codes_, galleryHalf, static_cast<uint32_t>(exitBound), winner)) return 0;
    } else {
        kernels_->Coarse(codes_, galleryHalf, settings.AlignmentMode, winner);
    }
    uint32_t s = 0;
    if (winner.Rotation > 0) {
        if (settings.AlignmentMode == 1) {
            // When no path through the winner's columns can bring S above the
            // coarse limit and no S up to that bound scores up to the
            // threshold, the score is below the threshold whichever path the
            // search takes: no need to follow it.
            if (winner.Bound <= settings.CoarseLimit && winner.Bound < kCoarseRawTableSize &&
                KEIrisLargestCoarseScore(winner.Bound, settings.Normalize) < settings.Threshold)
                return 0;
            // The agreements have to be filled before the path sum reads them, as a path with this
            // kernel leaves them unset in Coarse.
            if (kernels_->WinnerColumns) kernels_->WinnerColumns(codes_, settings.AlignmentMode, winner);
            s = KEIrisCoarsePathSum(winner);
        } else {
            s = winner.Bound;
        }
    }
    if (s <= settings.CoarseLimit || winner.Rotation == 0)
        return KEIrisFinalScore(KEIrisCoarseRaw(s), settings.Normalize);
    int states[kIrisColumnCount];
    // State 1 means rows aligned, which is the assumption for every column when mode 0 has
    // searched no radial states.
    for (int ci = 0; ci < kIrisColumnCount; ++ci) states[ci] = 1;
    if (settings.AlignmentMode == 1) KEIrisCoarsePath(winner, states);

    // Fine search: five candidate turns around the coarse winner.
    const int first = 2 * winner.Rotation - 1;
    int shift[kIrisColumnCount];
    // Maps states 0, 1, 2 to radial shifts 1, 2, 3, where 2 is the aligned case. This leaves room
    // on both sides, so the later move by one stays within 0..4.
    for (int ci = 0; ci < kIrisColumnCount; ++ci) shift[ci] = states[ci] + 1;
    int32_t fa[kFineCandidates * kIrisColumnCount];
    // Half buffer j is turned by j - s half samples, or 2(j - s) full ones, which is full buffer
    // 2j + 1. The five candidates 2j - 1 .. 2j + 3 surround it, and for j from 1 to 2s - 1 they
    // stay inside the 4s + 3 buffers.
    kernels_->Fine(codes_, first, shift, galleryFull, fa);

    // Finds the best path through the candidate turns, which may change by at most one between
    // neighbouring columns. As in the coarse search, raw counts decide the path and the penalties
    // are summed along it afterwards.
    int64_t total[kFineCandidates] = {};
    int choice[kIrisColumnCount][kFineCandidates];
    for (int ci = 0; ci < kIrisColumnCount; ++ci) {
        int64_t next[kFineCandidates];
        for (int k = 0; k < kFineCandidates; ++k) {
            int from = k;  // ties: k, then k - 1, then k + 1
            if (k > 0 && total[k - 1] > total[from]) from = k - 1;
            if (k < kFineCandidates - 1 && total[k + 1] > total[from]) from = k + 1;
            next[k] = fa[k * kIrisColumnCount + ci] + total[from];
            choice[ci][k] = from;
        }
        std::memcpy(total, next, sizeof total);
    }
    int best = 0;
    for (int k = 1; k < kFineCandidates; ++k)
        if (total[k] > total[best]) best = k;
    // On a tie the middle candidate, the coarse winner's own turn, comes first, then the lowest
    // index: totals 9, 7, 9, 5, 5 give candidate 2, not 0.
    int candidate = total[2] == total[best] ? 2 : best;
    int path[kIrisColumnCount];
    s = 0;
    for (int ci = kIrisColumnCount - 1; ci >= 0; --ci) {
        path[ci] = candidate;
        s += Penalty512(fa[candidate * kIrisColumnCount + ci]);
        candidate = choice[ci][candidate];
    }
    if (s < settings.RefineLimit) return KEIrisFinalScore(KEIrisFineRaw(s), settings.Normalize);

    // Radial re-alignment: each column keeps its buffer, its shift may move
    // by one. The counts at the column's own shift are those of the path.
    KEFaCell cells[kIrisColumnCount * 2];
    // Only the two neighbouring shifts need counting, since fa already holds the count at the
    // column's own shift.
    for (int ci = 0; ci < kIrisColumnCount; ++ci) {
        const uint8_t *buffer = codes_.FullBuffer(first + path[ci]);
        cells[2 * ci] = KEFaCell{buffer, kIrisColumns[ci], shift[ci] - 1};
        cells[2 * ci + 1] = KEFaCell{buffer, kIrisColumns[ci], shift[ci] + 1};
    }
    int32_t moved[kIrisColumnCount * 2];
    kernels_->Cells(cells, kIrisColumnCount * 2, galleryFull, moved);
    int32_t values[kIrisColumnCount * 3];
    for (int ci = 0; ci < kIrisColumnCount; ++ci) {
        // The three values of a column are ordered by shift: one less, its own, one more. The
        // offset computed below indexes them in that order.
        values[ci * 3] = moved[2 * ci];
        values[ci * 3 + 1] = fa[path[ci] * kIrisColumnCount + ci];
        values[ci * 3 + 2] = moved[2 * ci + 1];
    }
    // Indexed by absolute shift 0..4, with a free start. Unlike the earlier searches, this one
    // maximizes the penalty sum itself, so the largest total is already S and no path is traced
    // back.
    int64_t shifts[5] = {0, 0, 0, 0, 0};
    for (int ci = 0; ci < kIrisColumnCount; ++ci) {
        int64_t next[5];
        for (int e = 0; e < 5; ++e) {
            // A column with shift 3 allows e = 2, 3, 4 as offsets 0, 1, 2. Coarse states change by
            // at most one per column, so neighbouring windows differ by at most one and every
            // allowed e has an allowed predecessor.
            int offset = e - (shift[ci] - 1);
            if (offset < 0 || offset > 2) {
                next[e] = kMinusInfinity;
                continue;
            }
            int64_t from = shifts[e];
            if (e > 0 && shifts[e - 1] > from) from = shifts[e - 1];
            if (e < 4 && shifts[e + 1] > from) from = shifts[e + 1];
            next[e] = static_cast<int64_t>(Penalty512(values[ci * 3 + offset])) + from;
        }
        std::memcpy(shifts, next, sizeof shifts);
    }
    int64_t largest = shifts[0];
    for (int e = 1; e < 5; ++e)
        if (shifts[e] > largest) largest = shifts[e];
    // The guard keeps a negative total from turning into a huge unsigned S.
    s = largest > 0 ? static_cast<uint32_t>(largest) : 0u;
    return KEIrisFinalScore(KEIrisFineRaw(s), settings.Normalize);
}

}  // namespace Vantor::Internal

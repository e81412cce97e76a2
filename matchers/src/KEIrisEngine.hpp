// The iris comparison engine behind KEMatcher: the probe's rotated iris codes,
// the coarse search over half codes, the fine search over full codes, the
// radial re-alignment pass and the score.
//
// Codes (as the iris record holds them): the full code is 32 rows of 64 bytes,
// each row 256 angular samples of 2 bits; the half code is 16 rows of 16
// bytes, each row 128 samples of 1 bit. Both are split into 16 angular
// columns (one byte of a half-code row, four bytes of a full-code row); only
// the 12 columns 6, 7, ..., 15, 0, 1 are compared, in that order.
//
// With s rotation steps the probe is held turned by -(2s + 1) .. 2s + 1
// full-code samples (full buffer m turned by m - (2s + 1)) and by -s .. s
// half-code samples (half buffer j turned by j - s).
//
// The counting is done by the kernels of one bit path (KBitKernels.hpp); the
// searches' decisions and the score arithmetic are shared by all paths, so
// every path gives the same score.
#ifndef K_MATCHERS_IRIS_ENGINE_HPP
#define K_MATCHERS_IRIS_ENGINE_HPP

#include <cstddef>
#include <cstdint>

#include "KBitKernels.hpp"
#include "KTypes.h"

namespace Vantor::Internal {

constexpr int kIrisColumnCount = 12;
// Columns in the order they are visited.
constexpr int kIrisColumns[kIrisColumnCount] = {6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1};
constexpr int kFullRows = 32;
constexpr int kFullRowBytes = 64;
constexpr int kFullCodeBytes = kFullRows * kFullRowBytes;
constexpr int kHalfRows = 16;
constexpr int kHalfRowBytes = 16;
constexpr int kHalfCodeBytes = kHalfRows * kHalfRowBytes;
constexpr int kMaxRotationSteps = 64;
constexpr int kFineCandidates = 5;
constexpr int kFinePlaneBytes = 2 * kFullRows * 32 + 2 * (kFullRows / 2) * 32;

// Settings of one comparison, taken from the matcher's parameters.
struct KEIrisSettings {
    int AlignmentMode;      // 1: rings aligned column by column in the coarse search
    uint32_t CoarseLimit;   // coarse S at or below it: scored without refinement
    uint32_t RefineLimit;   // fine S at or above it: radial re-alignment pass
    bool Normalize;         // Normalization.Use
    KInt32 Threshold;       // MatchingThreshold: scores below it come out as 0
};

// The probe as the kernels see it. Owned by KEIrisEngine.
struct KEProbeCodes {
    int Steps = 0;               // s
    uint8_t *Full = nullptr;     // 4s + 3 buffers of kFullCodeBytes
    uint8_t *Half = nullptr;     // 2s + 1 buffers of kHalfCodeBytes
    // Vector layout of the coarse search (built for the Avx2 path): for each
    // half-code row, the bytes of every searched turn side by side, column by
    // column: byte ci * RotationCount + t of lane row r is byte column
    // kIrisColumns[ci] of row r of half buffer t + 1, split into its low
    // nibble (LaneLow) and its high nibble (LaneHigh). Rows of LaneRowBytes
    // (a multiple of 32, zero padded).
    int RotationCount = 0;       // 2s - 1 searched turns
    int LaneRowBytes = 0;
    uint8_t *LaneLow = nullptr;    // kHalfRows rows
    uint8_t *LaneHigh = nullptr;   // kHalfRows rows
    uint8_t *LaneIndex = nullptr;  // LaneWideRowBytes shuffle indices: gallery byte of each lane (0x80: none)
    uint8_t *LaneCounts = nullptr; // scratch: 4 rows of LaneRowBytes + 32: agreements of radial states 0,
                                   // 1, 2 and their largest
    // The same lanes as whole bytes (built for the Avx2 and Avx512 paths), in rows of
    // LaneWideRowBytes (a multiple of 64, zero padded).
    int LaneWideRowBytes = 0;
    uint8_t *LaneBytes = nullptr;  // kHalfRows rows
    // For lane rows of at most 128 bytes: three 64-byte permutes that gather
    // the lanes of every turn t in column group g (columns 4g .. 4g + 3) into
    // the four bytes 4t .. 4t + 3 of row g (built for the Avx512 path).
    uint8_t *GroupIndex = nullptr;
    // When the lanes end in a last 32-byte chunk that is at most half used,
    // that chunk's first 16 bytes of every row, row after row (and a zero
    // row 16), so that two rows fit one vector.
    int LaneTailBytes = 0;         // 16 when the tail is laid out so, else 0
    uint8_t *TailLow = nullptr;    // 17 rows of 16 bytes
    uint8_t *TailHigh = nullptr;
    // Vector layout of the fine search (built for the Avx2 path): for every
    // full buffer, kFinePlaneBytes split into nibbles: the low nibbles of
    // columns 8..15 of each row (32 rows of 32 bytes), their high nibbles,
    // then the low and the high nibbles of columns 0, 1, 6 and 7 of each pair
    // of rows (16 pairs of 32 bytes: the even row's 16 bytes, then the odd
    // row's).
    uint8_t *FinePlanes = nullptr;

    uint8_t *FullBuffer(int m) const { return Full + static_cast<size_t>(m) * kFullCodeBytes; }
    uint8_t *FinePlane(int m) const { return FinePlanes + static_cast<size_t>(m) * kFinePlaneBytes; }
    uint8_t *HalfBuffer(int j) const { return Half + static_cast<size_t>(j) * kHalfCodeBytes; }
};

// What the coarse search hands on: the winning half-code buffer j* (0 when no
// turn scored above 0), a bound of its S (alignment mode 1: the sum over its
// columns of pen64 of the best of the three radial states, which no path
// exceeds; mode 0: S itself), and the agreements of its 12 columns in each
// radial state (A0: probe row r + 1 against gallery row r, A1: rows aligned,
// A2: probe row r against gallery row r + 1; A0 and A2 only in alignment
// mode 1). A path whose kernel has WinnerColumns fills the agreements only
// when asked.
struct KECoarseWinner {
    int Rotation;
    uint32_t Bound;
    int32_t A0[kIrisColumnCount];
    int32_t A1[kIrisColumnCount];
    int32_t A2[kIrisColumnCount];
};

// The bound of a winner from its columns.
uint32_t KEIrisCoarseBound(const KECoarseWinner &winner, int alignmentMode);

// One fine-search count: FA of a full-code buffer, a column (0..15) and a
// radial shift d (0..4): 8 |d - 2| plus the agreeing bits of the column's
// 32-bit words over the rows where probe row g + 2 - d meets gallery row g.
struct KEFaCell {
    const uint8_t *Probe;
    int Column;
    int Shift;
};

// The kernels of one bit path.
struct KEIrisKernels {
    KBitPath Path;
    // Builds the path's own probe layout after the rotations are made.
    void (*PrepareProbe)(KEProbeCodes &codes);
    // Coarse search over turns 1 .. 2s - 1 of the half code against the
    // gallery half code (kHalfCodeBytes, any alignment).
    void (*Coarse)(const KEProbeCodes &codes, const uint8_t *galleryHalf, int alignmentMode, KECoarseWinner &winner);
    // Fills the winner's agreements after Coarse (null: Coarse fills them).
    void (*WinnerColumns)(const KEProbeCodes &codes, int alignmentMode, KECoarseWinner &winner);
    // Alignment mode 1 only, and optional (null: not offered): when no
    // searched turn's bound (what KECoarseWinner::Bound would be, were that
    // turn the winner) exceeds exitBound, returns true and chooses no winner;
    // otherwise does what Coarse does and returns false. A path may also do
    // what Coarse does without that test (with many turns) and return false:
    // the caller then tests the winner's bound itself.
    bool (*CoarseOrExit)(const KEProbeCodes &codes, const uint8_t *galleryHalf, uint32_t exitBound,
                         KECoarseWinner &winner);
    // FA of the candidate full buffers first .. first + 4 in every column at
    // that column's shift: fa[k * 12 + ci] for buffer first + k, column
    // kIrisColumns[ci], shift[ci].
    void (*Fine)(const KEProbeCodes &codes, int first, const int shift[kIrisColumnCount], const uint8_t *galleryFull,
                 int32_t *fa);
    // FA of arbitrary cells.
    void (*Cells)(const KEFaCell *cells, int count, const uint8_t *galleryFull, int32_t *fa);
};

const KEIrisKernels &KEIrisKernelsFor(KBitPath path);

// Probe buffers and the comparison. Buffers come from KAlignedAlloc; a
// failed resize keeps the previous buffers and steps.
class KEIrisEngine {
public:
    KEIrisEngine() = default;
    KEIrisEngine(const KEIrisEngine &) = delete;
    KEIrisEngine &operator=(const KEIrisEngine &) = delete;
    ~KEIrisEngine();

    // Allocates the buffers for `steps` (1..64) rotation steps; the
    // contents are undefined until the next SetProbe. -4 on failure.
    KResult SetSteps(int steps);
    int Steps() const { return codes_.Steps; }

    void SetKernels(const KEIrisKernels &kernels) { kernels_ = &kernels; }
    const KEIrisKernels &Kernels() const { return *kernels_; }

    // Fills the rotation buffers from the probe codes (either may be null:
    // the probe then has fewer than two features and is never compared).
    void SetProbe(const uint8_t *fullCode, const uint8_t *halfCode);

    // Score of the gallery codes against the probe (both features present
    // on both sides), 0 when below the threshold.
    KInt32 Compare(const uint8_t *galleryFull, const uint8_t *galleryHalf, const KEIrisSettings &settings) const;

    const KEProbeCodes &Codes() const { return codes_; }

    // Alignment mode 1: the largest winner bound that lets the score be
    // known below the threshold without following the coarse path (see
    // Score), or -1 when there is none.
    int64_t ExitBound(const KEIrisSettings &settings) const {
        if (exitBound_.Valid && exitBound_.CoarseLimit == settings.CoarseLimit &&
            exitBound_.Normalize == settings.Normalize && exitBound_.Threshold == settings.Threshold)
            return exitBound_.Bound;
        return ComputeExitBound(settings);
    }

private:
    KInt32 Score(const uint8_t *galleryFull, const uint8_t *galleryHalf, const KEIrisSettings &settings) const;
    void Release();
    int64_t ComputeExitBound(const KEIrisSettings &settings) const;

    KEProbeCodes codes_;
    const KEIrisKernels *kernels_ = &KEIrisKernelsFor(KBitPath::Portable);
    // The settings ExitBound was last asked for, and its answer.
    mutable struct {
        bool Valid = false;
        uint32_t CoarseLimit = 0;
        bool Normalize = false;
        KInt32 Threshold = 0;
        int64_t Bound = -1;
    } exitBound_;
};

// ---- shared pieces, used by every path and by the tests --------------------

// pen64(v) and pen512(v): (v - t)^2 for v >= t, else 0.
inline uint32_t Penalty64(int32_t v) { return v >= 64 ? static_cast<uint32_t>((v - 64) * (v - 64)) : 0u; }
inline uint32_t Penalty512(int32_t v) { return v >= 512 ? static_cast<uint32_t>((v - 512) * (v - 512)) : 0u; }

// Turns every row of a code by one step: `bits` (1 or 2) towards the row end
// or its start. rowBytes is a multiple of 8, at most 64.
void KEIrisTurnRows(const uint8_t *source, uint8_t *destination, int rows, int rowBytes, int bits,
                          bool towardsEnd);

// The three-state path of the coarse search through the winner's columns:
// radial states (0, 1, 2) per column and S, the sum of pen64 on the path.
uint32_t KEIrisCoarsePath(const KECoarseWinner &winner, int states[kIrisColumnCount]);
// The same S without the states: the pen64 sums are carried along with the
// path totals instead of tracing the path back.
uint32_t KEIrisCoarsePathSum(const KECoarseWinner &winner);

// Mode-1 path total of one turn (the largest final total) from its columns.
int32_t KEIrisCoarseTotal(const int32_t a0[kIrisColumnCount], const int32_t a1[kIrisColumnCount],
                                const int32_t a2[kIrisColumnCount]);

// The single-precision score arithmetic. KEIrisCoarseRaw takes its values
// for S up to kCoarseRawTableSize - 1 from a table made with the same
// arithmetic once.
constexpr uint32_t kCoarseRawTableSize = 1537;
float KEIrisCoarseRaw(uint32_t s);
float KEIrisCoarseRawComputed(uint32_t s);
// The largest coarse-only score of any S from 0 to `bound` (bound below
// kCoarseRawTableSize).
KInt32 KEIrisLargestCoarseScore(uint32_t bound, bool normalize);
float KEIrisFineRaw(uint32_t s);
KInt32 KEIrisFinalScore(float raw, bool normalize);

}  // namespace Vantor::Internal

#endif

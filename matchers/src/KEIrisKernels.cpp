// Iris comparison kernels of the portable path (agreement table) and of the
// population-count path (64-bit words), and the kernel table of each path.
#include <cstring>

#include "KEIrisEngine.hpp"

namespace Vantor::Internal {

// Defined with the vector code.
const KEIrisKernels &KEIrisKernelsAvx2();
const KEIrisKernels &KEIrisKernelsAvx512();
// Declared with external linkage, outside the unnamed namespace, because the AVX2 kernel table
// uses this cell kernel too.
void KEIrisCellsPopcnt(const KEFaCell *cells, int count, const uint8_t *gallery, int32_t *fa);

namespace {

// Copying through memcpy lets p have any alignment and avoids reading bytes through a pointer of
// another type.
uint32_t Load32(const uint8_t *p) {
    uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

uint64_t Load64(const uint8_t *p) {
    uint64_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// Rows of gallery g and probe p = g + 2 - shift that meet.
struct RowRange {
    int First;  // first gallery row
    int Last;   // last gallery row
};
// Keeps both g and p within 0..31. Shift 1 gives gallery rows 0..30 against probe rows 1..31;
// shift 3 gives gallery rows 1..31 against probe rows 0..30; shift 2 uses all 32.
RowRange RowsOf(int shift) {
    return RowRange{shift > 2 ? shift - 2 : 0, shift < 2 ? 29 + shift : 31};
}
// Credits 8 for each row pair lost to the shift, so a cell at shift 1 or 3 reaches at most 8 + 32
// * 31 = 1000, against 1024 at shift 2.
int32_t ShiftBonus(int shift) { return 8 * (shift > 2 ? shift - 2 : 2 - shift); }

// Keeps the winner of the coarse search: the first turn with the strictly
// largest value (the best starts at 0 with no turn).
void Offer(KECoarseWinner &winner, int32_t &bestValue, int32_t value, int rotation, const int32_t *a0,
           const int32_t *a1, const int32_t *a2) {
    // On a tie the lower rotation stays. If no turn exceeds 0, the winner's columns are never
    // written and Rotation keeps the 0 set by the caller.
    if (value <= bestValue) return;
    bestValue = value;
    winner.Rotation = rotation;
    // Placeholder: the coarse loops compute the bound once, for the final winner, after all turns
    // have been offered.
    winner.Bound = 0;
    std::memcpy(winner.A0, a0, sizeof winner.A0);
    std::memcpy(winner.A1, a1, sizeof winner.A1);
    std::memcpy(winner.A2, a2, sizeof winner.A2);
}

// Mode 1 scores a turn by its path total over the three radial states; other modes use the aligned
// counts alone. Penalty64 squares the excess over 64, so 100 agreements add 36 * 36 = 1296 and 64
// or fewer add nothing.
int32_t ModeValue(int alignmentMode, const int32_t *a0, const int32_t *a1, const int32_t *a2) {
    if (alignmentMode == 1) return KEIrisCoarseTotal(a0, a1, a2);
    int32_t value = 0;
    for (int ci = 0; ci < kIrisColumnCount; ++ci) value += static_cast<int32_t>(Penalty64(a1[ci]));
    return value;
}

// ---- portable: the agreement table -------------------------------------------

// Agreeing bits of one byte column over `rows` row pairs (probe row r +
// probeOffset against gallery row r + galleryOffset).
int32_t ColumnAgreement(const uint8_t *probe, const uint8_t *gallery, int column, int rows, int probeOffset,
                        int galleryOffset) {
    const uint8_t *table = kAgreementTable.Entries;
    int32_t sum = 0;
    // The table is indexed by 16 bits, so a byte XOR has eight zero high bits that count as
    // agreeing; the 8 taken off removes them. An XOR of 0x03 looks up 14 and contributes 6.
    for (int r = 0; r < rows; ++r)
        sum += table[probe[(r + probeOffset) * kHalfRowBytes + column] ^
                     gallery[(r + galleryOffset) * kHalfRowBytes + column]] - 8;
    return sum;
}

void CoarsePortable(const KEProbeCodes &codes, const uint8_t *gallery, int alignmentMode, KECoarseWinner &winner) {
    winner.Rotation = 0;
    int32_t bestValue = 0;
    int32_t a0[kIrisColumnCount] = {}, a1[kIrisColumnCount] = {}, a2[kIrisColumnCount] = {};
    // Turns are numbered from 1, which leaves Rotation 0 free to mean that no turn won.
    for (int j = 1; j <= 2 * codes.Steps - 1; ++j) {
        const uint8_t *probe = codes.HalfBuffer(j);
        for (int ci = 0; ci < kIrisColumnCount; ++ci) {
            int c = kIrisColumns[ci];
            a1[ci] = ColumnAgreement(probe, gallery, c, kHalfRows, 0, 0);
            if (alignmentMode == 1) {
                // Shifting by one row leaves 15 pairs, hence at most 4 + 120 = 124. Here probe row
                // r + 1 meets gallery row r; a2 takes the opposite direction. In other modes both
                // arrays stay zero.
                a0[ci] = 4 + ColumnAgreement(probe, gallery, c, kHalfRows - 1, 1, 0);
                a2[ci] = 4 + ColumnAgreement(probe, gallery, c, kHalfRows - 1, 0, 1);
            }
        }
        Offer(winner, bestValue, ModeValue(alignmentMode, a0, a1, a2), j, a0, a1, a2);
    }
    // The bound is derived from the winner's columns, which hold valid data only when some turn
    // was accepted.
    winner.Bound = winner.Rotation > 0 ? KEIrisCoarseBound(winner, alignmentMode) : 0;
}

int32_t CellPortable(const KEFaCell &cell, const uint8_t *gallery) {
    const uint8_t *table = kAgreementTable.Entries;
    RowRange rows = RowsOf(cell.Shift);
    int32_t sum = ShiftBonus(cell.Shift);
    for (int g = rows.First; g <= rows.Last; ++g) {
        int p = g + 2 - cell.Shift;
        uint32_t x = Load32(cell.Probe + p * kFullRowBytes + 4 * cell.Column) ^
                     Load32(gallery + g * kFullRowBytes + 4 * cell.Column);
        // Each lookup covers half of the 32-bit word and gives up to 16 agreements, so a row adds
        // at most 32.
        sum += table[x & 0xFFFFu] + table[x >> 16];
    }
    return sum;
}

void CellsPortable(const KEFaCell *cells, int count, const uint8_t *gallery, int32_t *fa) {
    for (int i = 0; i < count; ++i) fa[i] = CellPortable(cells[i], gallery);
}

// Builds one cell per candidate and column, then hands them to the path's cell kernel in one call.
// Results are ordered by candidate first: column ci of candidate k lands in fa[k *
// kIrisColumnCount + ci]. All candidates share the column's shift.
template <void (*Cells)(const KEFaCell *, int, const uint8_t *, int32_t *)>
void FineByCells(const KEProbeCodes &codes, int first, const int shift[kIrisColumnCount], const uint8_t *gallery,
                 int32_t *fa) {
    KEFaCell cells[kFineCandidates * kIrisColumnCount];
    for (int k = 0; k < kFineCandidates; ++k)
        for (int ci = 0; ci < kIrisColumnCount; ++ci)
            cells[k * kIrisColumnCount + ci] = KEFaCell{codes.FullBuffer(first + k), kIrisColumns[ci], shift[ci]};
    Cells(cells, kFineCandidates * kIrisColumnCount, gallery, fa);
}

// ---- population count: bytes counted side by side in 64-bit words ---------

// Set bits of every byte of x, each in its own byte.
uint64_t BytePopCounts(uint64_t x) {
    // Counts grow from 2-bit to 4-bit to 8-bit fields. A byte of 0xFF becomes 0xAA, then 0x44,
    // then 0x08.
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    // Masking after the addition is enough because two nibble counts sum to at most 8, which still
    // fits in four bits.
    return (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
}

// Differing bits of all 16 byte columns over `rows` row pairs, one byte per
// column (at most 8 x 16 = 128).
void ColumnDifferences(const uint8_t *probe, const uint8_t *gallery, int rows, int probeOffset, int galleryOffset,
                       uint8_t counts[16]) {
    uint64_t low = 0, high = 0;
    for (int r = 0; r < rows; ++r) {
        const uint8_t *p = probe + (r + probeOffset) * kHalfRowBytes;
        const uint8_t *g = gallery + (r + galleryOffset) * kHalfRowBytes;
        // One 64-bit addition advances eight column counters; since none exceeds 128, no carry
        // reaches the neighbouring byte.
        low += BytePopCounts(Load64(p) ^ Load64(g));
        high += BytePopCounts(Load64(p + 8) ^ Load64(g + 8));
    }
    // Loading and storing both use memory order, so counts[c] belongs to byte column c whatever
    // the byte order of the machine.
    std::memcpy(counts, &low, 8);
    std::memcpy(counts + 8, &high, 8);
}

// Yields the same winner as CoarsePortable, but counts all 16 columns per turn in one pass and
// then picks out the used ones.
void CoarseWords(const KEProbeCodes &codes, const uint8_t *gallery, int alignmentMode, KECoarseWinner &winner) {
    winner.Rotation = 0;
    int32_t bestValue = 0;
    int32_t a0[kIrisColumnCount] = {}, a1[kIrisColumnCount] = {}, a2[kIrisColumnCount] = {};
    uint8_t d0[16], d1[16], d2[16];
    for (int j = 1; j <= 2 * codes.Steps - 1; ++j) {
        const uint8_t *probe = codes.HalfBuffer(j);
        ColumnDifferences(probe, gallery, kHalfRows, 0, 0, d1);
        if (alignmentMode == 1) {
            ColumnDifferences(probe, gallery, kHalfRows - 1, 1, 0, d0);
            ColumnDifferences(probe, gallery, kHalfRows - 1, 0, 1, d2);
        }
        for (int ci = 0; ci < kIrisColumnCount; ++ci) {
            int c = kIrisColumns[ci];
            // Turns differences into agreements: 50 differing bits out of 128 give 78.
            a1[ci] = 8 * kHalfRows - d1[c];
            if (alignmentMode == 1) {
                a0[ci] = 4 + 8 * (kHalfRows - 1) - d0[c];
                a2[ci] = 4 + 8 * (kHalfRows - 1) - d2[c];
            }
        }
        Offer(winner, bestValue, ModeValue(alignmentMode, a0, a1, a2), j, a0, a1, a2);
    }
    winner.Bound = winner.Rotation > 0 ? KEIrisCoarseBound(winner, alignmentMode) : 0;
}

}  // namespace

// The target attribute enables the popcnt instruction for this function alone, so it may run only
// on a processor that has it.
__attribute__((target("popcnt"))) void KEIrisCellsPopcnt(const KEFaCell *cells, int count, const uint8_t *gallery,
                                                         int32_t *fa) {
    for (int i = 0; i < count; ++i) {
        const KEFaCell &cell = cells[i];
        RowRange rows = RowsOf(cell.Shift);
        int32_t differing = 0;
        for (int g = rows.First; g <= rows.Last; ++g) {
            int p = g + 2 - cell.Shift;
            uint32_t x = Load32(cell.Probe + p * kFullRowBytes + 4 * cell.Column) ^
                         Load32(gallery + g * kFullRowBytes + 4 * cell.Column);
            differing += __builtin_popcount(x);
        }
        // Equals the sum in CellPortable. With shift 3 and 400 differing bits, 8 + 32 * 31 - 400 =
        // 600.
        fa[i] = ShiftBonus(cell.Shift) + 32 * (rows.Last - rows.First + 1) - differing;
    }
}

namespace {

// The null entries are the probe preparation, winner columns and early exit steps, which this path
// lacks; a caller must test them before calling. Winner columns need no separate step because
// Offer already stores them.
const KEIrisKernels kPortable = {KBitPath::Portable, nullptr, CoarsePortable, nullptr, nullptr,
                                 FineByCells<CellsPortable>, CellsPortable};
const KEIrisKernels kPopcnt = {KBitPath::Popcnt, nullptr, CoarseWords, nullptr, nullptr,
                               FineByCells<KEIrisCellsPopcnt>, KEIrisCellsPopcnt};

}  // namespace

const KEIrisKernels &KEIrisKernelsFor(KBitPath path) {
    switch (path) {
    case KBitPath::Avx512:
        return KEIrisKernelsAvx512();
    case KBitPath::Avx2:
        // In a build without x86 support this returns the Popcnt table, so the table's own path
        // can differ from the one requested.
        return KEIrisKernelsAvx2();
    case KBitPath::Popcnt:
        return kPopcnt;
    // Covers Portable as well as values outside the enumeration.
    default:
        return kPortable;
    }
}

}  // namespace Vantor::Internal

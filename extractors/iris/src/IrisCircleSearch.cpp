// The eye engine's circle search; see IrisCircleSearch.hpp.
#include "IrisCircleSearch.hpp"

#include "IrisEngine.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif


namespace Vantor::Internal::Iris {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Edge pixels whose direction rounds into this range are nearly vertical
// gradients (upper and lower arcs): flank mode drops them.
constexpr int kFlankDropFirst = 61;
constexpr int kFlankDropLast = 119;
// Each edge pixel votes for the directions t - 5 .. t + 5.
constexpr int kDirectionSpread = 5;
// An edge pixel counts for the left-right balance when it lies at least this
// many columns from the candidate centre.
constexpr long kBalanceColumns = 4;
// Rounds of the dark-disc re-ranking.
constexpr int kDarkDiscRounds = 15;

// A hint: centre candidates within Distance of (X, Y); a coordinate of -1 is
// free, a negative distance means no hint.
struct Hint {
    int X, Y, Distance;

    bool Active() const { return Distance >= 0; }
    // Squared distance of a centre from the hint; free coordinates count 0.
    std::int64_t Distance2(long cx, long cy) const {
        const std::int64_t dx = X == -1 ? 0 : std::int64_t(X) - cx;
        const std::int64_t dy = Y == -1 ? 0 : std::int64_t(Y) - cy;
        return dx * dx + dy * dy;
    }
    bool Admits(long cx, long cy) const { return Distance2(cx, cy) <= std::int64_t(Distance) * Distance; }
    // Prior weight max(0, 1 - dist^2 / d^2) in single precision; no hint: 0.
    float Weight(long cx, long cy) const {
        if (!Active()) return 0.0f;
        const std::int64_t d2 = Distance2(cx, cy);
        if (Distance == 0) return d2 == 0 ? 1.0f : 0.0f;
        const float d = float(Distance);
        return std::max(0.0f, 1.0f - float(d2) / (d * d));
    }
};

// The window [first, last) of one axis: the hint's reach, or everything.
void Window(int hint, int distance, long reach, long size, long *first, long *last) {
    if (hint == -1 || distance == -1) {
        *first = 0;
        *last = size;
    } else {
        *first = std::max(0L, long(hint) - distance - reach);
        *last = std::min(size, long(hint) + distance + reach + 1);
    }
}

// Score replaced by (weight * score + 0.5) truncated to an unsigned value.
KInt32 Weighted(float weight, KInt32 score) {
    if (!(weight > 0.0f) || score <= 0) return 0;
    const float value = weight * float(score) + 0.5f;
    return value < 2147483647.0f ? KInt32(std::uint32_t(value)) : 2147483647;
}

// The accumulator geometry of one search: slices of W2 x H2 cells, cell
// (s, r, c) standing for the circle of radius Rmin + 2 s about (2 c, 2 r);
// cells are numbered slice by slice, row by row.
struct Grid {
    long W2, H2, Plane, Slices, RadiusCount, Rmin;

    IrisCircle Circle(long slice, long row, long column) const {
        IrisCircle circle;
        circle.Radius = KInt32(Rmin + 2 * slice);
        circle.CenterY = KInt32(2 * row);
        circle.CenterX = KInt32(2 * column);
        return circle;
    }
    // The cells a search may pick: [Plane, Last()), numbered as above.
    std::size_t Last() const { return std::size_t((Plane - 1) * Slices); }
};

// The part of each slice a search keeps: with a hint, only the cells the
// hint admits can win, and their smoothed values depend only on the cells of
// the smoothing window (which lies within the hint's reach too), so the
// accumulator covers the rectangle around both; otherwise the whole slice.
struct Region {
    long Col0 = 0, Col1 = 0, Row0 = 0, Row1 = 0;

    long Width() const { return Col1 - Col0; }
    long Height() const { return Row1 - Row0; }
    // A halved hint coordinate in the region's own cells (-1 stays free).
    int LocalColumn(int cell) const { return cell == -1 ? -1 : int(cell - Col0); }
    int LocalRow(int cell) const { return cell == -1 ? -1 : int(cell - Row0); }
    std::size_t Index(long slice, long row, long column) const {
        return (std::size_t(slice) * std::size_t(Height()) + std::size_t(row - Row0)) * std::size_t(Width()) +
               std::size_t(column - Col0);
    }
    // The kept cell (s, r, c), or null when it lies outside the region.
    template <typename T>
    T *Cell(T *accumulator, long slice, long row, long column) const {
        if (row < Row0 || row >= Row1 || column < Col0 || column >= Col1) return nullptr;
        return accumulator + Index(slice, row, column);
    }

    // One axis: cells [0, size) of pixels [0, pixels); false when the hint
    // coordinate lies outside the image (the whole axis is kept then).
    static bool Axis(int centre, int distance, long size, long pixels, long *first, long *last) {
        *first = 0;
        *last = size;
        if (centre == -1) return true;
        if (centre < 0 || long(centre) >= pixels) return false;
        long w0, w1;
        Window(centre / 2, distance / 2, 0, size, &w0, &w1);
        const std::int64_t reach = std::int64_t(distance) * distance;
        long a0 = size, a1 = 0;
        for (long c = 0; c < size; ++c) {
            const std::int64_t d = std::int64_t(centre) - 2 * c;
            if (d * d <= reach) {
                a0 = std::min(a0, c);
                a1 = c + 1;
            }
        }
        *first = a0 < a1 ? std::min(w0, a0) : w0;
        *last = a0 < a1 ? std::max(w1, a1) : w1;
        return true;
    }

    static Region Of(const Grid &grid, const Hint &hint, long w, long h) {
        Region full;
        full.Col1 = grid.W2;
        full.Row1 = grid.H2;
        if (!hint.Active()) return full;
        Region region;
        if (!Axis(hint.X, hint.Distance, grid.W2, w, &region.Col0, &region.Col1) ||
            !Axis(hint.Y, hint.Distance, grid.H2, h, &region.Row0, &region.Row1))
            return full;
        return region;
    }
};

// The angles t - 5 .. t + 5 of an edge pixel's votes, for t = 0 .. 360, as
// indices k = t + spread + 5 into a row of this many whole degrees.
constexpr int kOffsetAngles = 371;

// Integer offsets of the voting radii rmin + 2 s: for each slice s a row of
// kOffsetAngles x offsets, then one of y offsets, entry k holding the offset
// of the degree ((k - 5) mod 180).
void FillOffsets(KInt32 *table, int rmin, long slices) {
    double cosines[181], sines[181];
    for (int a = 0; a <= 180; ++a) {
        cosines[a] = std::cos(kPi * a / 180.0);
        sines[a] = std::sin(kPi * a / 180.0);
    }
    for (long s = 0; s < slices; ++s) {
        KInt32 dx[181], dy[181];
        const double r = double(rmin + 2 * s);
        for (int a = 0; a <= 180; ++a) {
            dx[a] = a == 90 ? 0 : KInt32(IrisRound(r * cosines[a]));
            dy[a] = a == 180 ? 0 : KInt32(IrisRound(r * sines[a]));
        }
        KInt32 *xs = table + std::size_t(s) * 2 * kOffsetAngles, *ys = xs + kOffsetAngles;
        for (int k = 0; k < kOffsetAngles; ++k) {
            const int a = ((k - kDirectionSpread) % 180 + 180) % 180;
            xs[k] = dx[a];
            ys[k] = dy[a];
        }
    }
}

// An edge pixel that votes: its position, rounded direction and the side it
// votes on (-1: along the raw angle's forward sense, 1: against it).
struct EdgeVoter {
    KInt32 X, Y, T, Sign;
};

// The centres (cx, cy) whose cell lies in the region, relative to its
// corner pixel: u = cx - 2 Col0 in [0, USpan), v = cy - 2 Row0 in [0, VSpan).
struct VoteSpace {
    long XLow, YLow, USpan, VSpan, RowCells;
    std::size_t Plane;  // cells of one slice of the region
    bool Empty() const { return USpan <= 0 || VSpan <= 0; }

    static VoteSpace Of(const Region &region, long w, long h) {
        VoteSpace space;
        space.XLow = 2 * region.Col0;
        space.YLow = 2 * region.Row0;
        space.USpan = std::min(w, 2 * region.Col1) - space.XLow;
        space.VSpan = std::min(h, 2 * region.Row1) - space.YLow;
        space.RowCells = region.Width();
        space.Plane = std::size_t(region.Width()) * std::size_t(region.Height());
        return space;
    }
};

// Puts in place of each voter's fields what does not change from slice to
// slice: X = u, Y = v, Sign = side (0 forward, 1 backward) + 2 x parity of
// (u, v), plus 8 when its directions wrap around (t outside 5 .. 174 and
// 185 .. 354).
void PrepareVoters(EdgeVoter *voters, std::size_t count, const VoteSpace &space) {
    for (std::size_t e = 0; e < count; ++e) {
        EdgeVoter &voter = voters[e];
        const long u = long(voter.X) - space.XLow, v = long(voter.Y) - space.YLow;
        const int t = voter.T;
        const bool wraps = !((t >= 5 && t <= 174) || (t >= 185 && t <= 354));
        voter.Sign = (voter.Sign < 0 ? 0 : 1) | int(((u & 1) | ((v & 1) << 1)) << 1) | (wraps ? 8 : 0);
        voter.X = KInt32(u);
        voter.Y = KInt32(v);
    }
}

// Counts the votes of every (prepared) edge pixel for the radii rmin + 2 s,
// s0 <= s < s1, that land in the region, slice s at (s - s0) planes past
// `votes`; the balance (when given) counts those cast from at least
// kBalanceColumns columns left of the centre minus those from as far right.
// With `rows`, rows[0] .. rows[1] become cell rows that cover every vote
// (left as they are when no vote was cast).
void Vote(const EdgeVoter *voters, std::size_t count, const KInt32 *offsets, const Grid &grid,
          const VoteSpace &space, long s0, long s1, KInt32 *votes, KInt32 *balance, long *rows = nullptr) {
    if (space.Empty()) return;
    long vLow = std::numeric_limits<long>::max(), vHigh = -1;  // v of the votes
    const long uSpan = space.USpan, vSpan = space.VSpan;
    const long rw = space.RowCells;
    const std::size_t plane = space.Plane;
    // Per slice and side: the centre's offset (du, dv) from the edge pixel
    // for every voting angle and the vote's balance (+1 from the left, -1
    // from the right of the centre); and, per parity of the pixel's (u, v),
    // the offset of the centre's cell from the pixel's own cell.
    struct SideTable {
        long Du[kOffsetAngles], Dv[kOffsetAngles];
        KInt32 Balance[kOffsetAngles];
        long Cell[4][kOffsetAngles];
    };
    SideTable sides[2];
    for (long s = s0; s < s1; ++s) {
        const KInt32 *dxs = offsets + std::size_t(s) * 2 * kOffsetAngles, *dys = dxs + kOffsetAngles;
        for (int side = 0; side < 2; ++side) {
            const long sign = side == 0 ? -1 : 1;
            SideTable &table = sides[side];
            for (int k = 0; k < kOffsetAngles; ++k) {
                table.Du[k] = sign * dxs[k];   // cx = x + sign dx
                table.Dv[k] = -sign * dys[k];  // cy = y - sign dy
                const long fromCentre = -table.Du[k];  // x - cx
                table.Balance[k] = fromCentre >= kBalanceColumns ? 1 : -fromCentre >= kBalanceColumns ? -1 : 0;
                // ((v + dv) >> 1) rw + ((u + du) >> 1) - ((v >> 1) rw + (u >> 1))
                for (int parity = 0; parity < 4; ++parity) {
                    const long pu = parity & 1, pv = parity >> 1;
                    table.Cell[parity][k] = ((pv + table.Dv[k]) >> 1) * rw + ((pu + table.Du[k]) >> 1);
                }
            }
        }
        // The eleven votes of a direction t whose degrees t - 5 .. t + 5 do
        // not wrap around (t in 5 .. 174 or 185 .. 354) lie within `spread`
        // of the middle one in u and in v: cos and sin change by at most
        // 5 pi / 180 < 0.0873 over five degrees, and rounding by at most 1.
        const long spread = long(0.0873 * double(grid.Rmin + 2 * s)) + 2;
        KInt32 *sliceVotes = votes + std::size_t(s - s0) * plane;
        KInt32 *sliceBalance = balance ? balance + std::size_t(s - s0) * plane : nullptr;
        for (std::size_t e = 0; e < count; ++e) {
            bool fast;
            const EdgeVoter voter = voters[e];
            const long u0 = voter.X, v0 = voter.Y;
            const SideTable &table = sides[voter.Sign & 1];
            const KInt32 *db = table.Balance + voter.T;
            // A pixel whose every centre at this radius lies off the region
            // casts nothing; one whose every centre lies in it needs no check.
            const int t = voter.T;
            if (!(voter.Sign & 8)) {
                const long uMiddle = u0 + table.Du[t + kDirectionSpread];
                const long vMiddle = v0 + table.Dv[t + kDirectionSpread];
                if (uMiddle + spread < 0 || uMiddle - spread >= uSpan || vMiddle + spread < 0 ||
                    vMiddle - spread >= vSpan)
                    continue;
                fast = uMiddle - spread >= 0 && uMiddle + spread < uSpan && vMiddle - spread >= 0 &&
                       vMiddle + spread < vSpan;
            } else {
                fast = false;
            }
            if (fast) {
                if (rows) {
                    const long vMiddle = v0 + table.Dv[t + kDirectionSpread];
                    vLow = std::min(vLow, vMiddle - spread);
                    vHigh = std::max(vHigh, vMiddle + spread);
                }
                const long *cells = table.Cell[(voter.Sign >> 1) & 3] + voter.T;
                KInt32 *pixelVotes = sliceVotes + (v0 >> 1) * rw + (u0 >> 1);
                for (int k = 0; k <= 2 * kDirectionSpread; ++k) ++pixelVotes[cells[k]];
                if (sliceBalance) {
                    KInt32 *pixelBalance = sliceBalance + (v0 >> 1) * rw + (u0 >> 1);
                    for (int k = 0; k <= 2 * kDirectionSpread; ++k) pixelBalance[cells[k]] += db[k];
                }
                continue;
            }
            const long *du = table.Du + voter.T, *dv = table.Dv + voter.T;
            for (int k = 0; k <= 2 * kDirectionSpread; ++k) {
                const unsigned long u = (unsigned long)(u0 + du[k]), v = (unsigned long)(v0 + dv[k]);
                if (u >= (unsigned long)uSpan || v >= (unsigned long)vSpan) continue;
                vLow = std::min(vLow, long(v));
                vHigh = std::max(vHigh, long(v));
                const std::size_t cell = (v >> 1) * std::size_t(rw) + (u >> 1);
                ++sliceVotes[cell];
                if (sliceBalance) sliceBalance[cell] += db[k];
            }
        }
    }
    if (rows && vLow <= vHigh) {
        rows[0] = vLow >> 1;
        rows[1] = vHigh >> 1;
    }
}

// Number of histogram bins, counted from 0, needed for the cumulative count
// of the disc's grey values to reach half its pixel count (0 for a disc of
// fewer than two pixels).
int DiscMedianBins(const IrisPixels &image, long width, long height, const IrisCircle &circle) {
    std::uint32_t histogram[256] = {};
    const long cx = circle.CenterX, cy = circle.CenterY, r = circle.Radius;
    const long rowLast = std::min({height, cy + r, long(image.Height)});
    const long colLast = std::min({width, cx + r, long(image.Width)});
    std::uint64_t n = 0;
    for (long y = std::max(0L, cy - r); y < rowLast; ++y) {
        const KByte *row = image.Row(KUInt32(y));
        for (long x = std::max(0L, cx - r); x < colLast; ++x) {
            if ((y - cy) * (y - cy) + (x - cx) * (x - cx) > r * r) continue;
            ++histogram[row[x]];
            ++n;
        }
    }
    const std::uint64_t half = n / 2;
    int bins = 0;
    for (std::uint64_t cumulative = 0; cumulative < half && bins < 256; ++bins) cumulative += histogram[bins];
    return bins;
}

// The strongest rival candidates of the dark-disc re-ranking, by decreasing
// score and, among equal scores, by increasing cell number: the order in
// which repeatedly taking the first best cell and clearing it visits them.
struct Candidate {
    KInt32 Score;
    std::size_t Cell;
    long Slice, Row, Column;
};

template <int Size>
struct Ranking {
    Candidate Items[Size];
    int Count = 0;

    // Scores at or below this one are not taken.
    KInt32 Threshold() const { return Count == Size ? Items[Count - 1].Score : 0; }

    // Cells are offered in increasing cell order.
    void Offer(const Candidate &candidate) {
        if (candidate.Score <= 0) return;
        if (Count == Size && candidate.Score <= Items[Count - 1].Score) return;
        int i = Count < Size ? Count++ : Count - 1;
        while (i > 0 && Items[i - 1].Score < candidate.Score) {
            Items[i] = Items[i - 1];
            --i;
        }
        Items[i] = candidate;
    }
};

// Vote for a region much smaller than the slices (a hint's reach): voter by
// voter, only for the radii that can reach the region. Every vote lands
// within one pixel of its radius from the voter (each offset is rounded by
// at most half a pixel per axis), so a radius r with r + 2 short of the
// region's nearest pixel or r - 2 beyond its farthest casts nothing there.
// Otherwise as Vote, for all slices (slice s at s planes past `votes`).
void VoteNear(const EdgeVoter *voters, std::size_t count, const KInt32 *offsets, const Grid &grid,
              const VoteSpace &space, KInt32 *votes, KInt32 *balance) {
    if (space.Empty()) return;
    const long uSpan = space.USpan, vSpan = space.VSpan, rw = space.RowCells;
    // Squared distance from a pixel offset to the span [0, n): nearest, farthest.
    auto nearest = [](long d, long n) { return d < 0 ? -d : d >= n ? d - (n - 1) : 0L; };
    auto farthest = [](long d, long n) { return std::max(std::labs(d), std::labs(d - (n - 1))); };
    for (std::size_t e = 0; e < count; ++e) {
        const EdgeVoter voter = voters[e];
        const long u0 = voter.X, v0 = voter.Y;
        const long nu = nearest(u0, uSpan), nv = nearest(v0, vSpan);
        const long fu = farthest(u0, uSpan), fv = farthest(v0, vSpan);
        const long near2 = nu * nu + nv * nv, far2 = fu * fu + fv * fv;
        const long sign = (voter.Sign & 1) ? 1 : -1;  // cx = x + sign dx, cy = y - sign dy
        for (long s = 0; s < grid.Slices; ++s) {
            const long r = long(grid.Rmin) + 2 * s;
            if ((r + 2) * (r + 2) < near2) continue;
            if (r > 2 && (r - 2) * (r - 2) > far2) break;
            const KInt32 *dxs = offsets + std::size_t(s) * 2 * kOffsetAngles + voter.T;
            const KInt32 *dys = dxs + kOffsetAngles;
            KInt32 *sliceVotes = votes + std::size_t(s) * space.Plane;
            KInt32 *sliceBalance = balance ? balance + std::size_t(s) * space.Plane : nullptr;
            for (int k = 0; k <= 2 * kDirectionSpread; ++k) {
                const long du = sign * dxs[k], dv = -sign * dys[k];
                const unsigned long u = (unsigned long)(u0 + du), v = (unsigned long)(v0 + dv);
                if (u >= (unsigned long)uSpan || v >= (unsigned long)vSpan) continue;
                const std::size_t cell = (v >> 1) * std::size_t(rw) + (u >> 1);
                ++sliceVotes[cell];
                if (sliceBalance) {
                    const long fromCentre = -du;  // x - cx
                    sliceBalance[cell] += fromCentre >= kBalanceColumns ? 1 : -fromCentre >= kBalanceColumns ? -1 : 0;
                }
            }
        }
    }
}

// The winning cell of the main search: the first of the strictly largest
// scores among the cells a search may pick, against cell 0's score.
struct Best {
    std::size_t Cell = 0;  // 0: none
    long Slice = 0, Row = 0, Column = 0;
    KInt32 Score = 0;
};

// A row of n scores without a prior: with a balance, a score whose balance
// exceeds half of it (|b| > v / 2, v / 2 truncated) becomes 0. Returns the
// largest score of the row (the smallest integer for an empty row).
KInt32 BalanceRow(KInt32 *row, const KInt32 *balance, long n) {
    KInt32 largest = std::numeric_limits<KInt32>::min();
    long c = 0;
#if defined(__SSE2__)
    if (n >= 4) {
        __m128i top = _mm_set1_epi32(largest);
        for (; c + 4 <= n; c += 4) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + c));
            if (balance) {
                // |b| > h, h = v / 2, as b > h or b < -h (h lies in -2^30 .. 2^30).
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(balance + c));
                const __m128i h = _mm_srai_epi32(_mm_add_epi32(v, _mm_srli_epi32(v, 31)), 1);
                const __m128i lose = _mm_or_si128(_mm_cmpgt_epi32(b, h), _mm_cmpgt_epi32(_mm_sub_epi32(_mm_setzero_si128(), h), b));
                v = _mm_andnot_si128(lose, v);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(row + c), v);
            }
            const __m128i greater = _mm_cmpgt_epi32(v, top);
            top = _mm_or_si128(_mm_and_si128(greater, v), _mm_andnot_si128(greater, top));
        }
        KInt32 lanes[4];
        _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes), top);
        for (KInt32 v : lanes) largest = std::max(largest, v);
    }
#endif
    for (; c < n; ++c) {
        KInt32 v = row[c];
        if (balance && std::abs(std::int64_t(balance[c])) > v / 2) v = row[c] = 0;
        largest = std::max(largest, v);
    }
    return largest;
}

// One pass over the kept cells that a search may pick, in cell order:
//  - with a balance (plain mode), a cell whose left-right balance exceeds
//    half its votes loses them;
//  - with a hint, every cell's score is weighted by its prior, and cells the
//    hint does not admit lose their votes;
//  - the best cell is the first of the strictly largest scores, against the
//    best so far (cell 0 and its score to begin with);
//  - with a ranking, the strongest cells off the grid's border (first and
//    last slices, first and last rows and columns) are ranked, the winner
//    possibly among them.
// Scores are written back. Slices s0 .. s1 - 1 are scanned, slice s at
// (s - s0) planes past `votes` and `balance`; false once the cells a search
// may pick are exhausted.
template <typename Rank>
bool Scan(KInt32 *votes, const KInt32 *balance, long s0, long s1, const Grid &grid, const Region &region,
          const Hint &hint, long w, long h, Best &best, Rank *ranking) {
    const std::size_t last = grid.Last();
    const long nR = grid.RadiusCount;
    // Columns and rows off the border: from 1 while 2 c + 2 < w, 2 r + 2 < h.
    const long innerColumns = (w - 1) / 2, innerRows = (h - 1) / 2;
    for (long s = s0; s < s1; ++s) {
        const bool innerSlice = 2 * s + 2 < nR;
        for (long r = region.Row0; r < region.Row1; ++r) {
            std::size_t cell = std::size_t(s) * std::size_t(grid.Plane) + std::size_t(r) * std::size_t(grid.W2) +
                               std::size_t(region.Col0);
            if (cell >= last) return false;
            const std::size_t offset = region.Index(s - s0, r, region.Col0) - std::size_t(region.Col0);
            KInt32 *row = votes + offset;
            const KInt32 *rowBalance = balance ? balance + offset : nullptr;
            const bool innerRow = innerSlice && r >= 1 && r < innerRows;
            const long cy = 2 * r;
            const long columnEnd = std::min<long>(region.Col1, region.Col0 + long(last - cell));
            if (!hint.Active()) {
                // The row's scores first; its cells are visited only when
                // the largest of them can change the winner or the ranking.
                const KInt32 largest =
                    BalanceRow(row + region.Col0, rowBalance ? rowBalance + region.Col0 : nullptr, columnEnd - region.Col0);
                if (largest > best.Score) {
                    std::size_t at = cell;
                    for (long c = region.Col0; c < columnEnd; ++c, ++at)
                        if (row[c] > best.Score) {
                            best.Cell = at;
                            best.Slice = s;
                            best.Row = r;
                            best.Column = c;
                            best.Score = row[c];
                        }
                }
                if (ranking && innerRow && largest > ranking->Threshold()) {
                    std::size_t at = cell + std::size_t(std::max(1L, region.Col0) - region.Col0);
                    for (long c = std::max(1L, region.Col0); c < std::min(columnEnd, innerColumns); ++c, ++at)
                        ranking->Offer(Candidate{row[c], at, s, r, c});
                }
                continue;
            }
            for (long c = region.Col0; c < columnEnd; ++c, ++cell) {
                KInt32 v = row[c];
                if (rowBalance && std::abs(std::int64_t(rowBalance[c])) > v / 2) v = 0;
                if (hint.Active()) {
                    const long cx = 2 * c;
                    v = hint.Admits(cx, cy) ? Weighted(hint.Weight(cx, cy), v) : 0;
                }
                row[c] = v;
                if (v > best.Score) {
                    best.Cell = cell;
                    best.Slice = s;
                    best.Row = r;
                    best.Column = c;
                    best.Score = v;
                }
                if (ranking && innerRow && c >= 1 && c < innerColumns) ranking->Offer(Candidate{v, cell, s, r, c});
            }
        }
    }
    return true;
}

}  // namespace

KResult IrisFindCircle(IrisCircle *result, HKObject intensityImage, HKObject edgeImage, const float *rawAngle,
                       const float *direction, int rmin, int rmax, KBool smooth, int hintX, int hintY,
                       int hintDistance, KBool flankMode) {
    KErrorClear();
    if (!result || !rawAngle || !direction) return IrisRecordCode(KE_ArgumentNull);
    rmin = std::max(rmin, 0);
    if (rmax < rmin) {
        *result = {-1, -1, -1};
        return 0;
    }
    IrisPixels edges;
    KResult code = IrisGetPixels(edgeImage, &edges);
    if (K_FAILED(code)) return code;
    IrisPixels intensity;
    if (!flankMode) {
        code = IrisGetPixels(intensityImage, &intensity);
        if (K_FAILED(code)) return code;
    }
    const long w = long(edges.Width), h = long(edges.Height);
    const Hint hint{hintX, hintY, hintDistance};

    Grid grid;
    grid.Rmin = rmin;
    grid.W2 = (w + 1) / 2;
    grid.H2 = (h + 1) / 2;
    grid.Plane = grid.W2 * grid.H2;
    grid.RadiusCount = long(rmax) - rmin + 1;
    grid.Slices = (grid.RadiusCount + 1) / 2;
    const std::uint64_t cells = std::uint64_t(grid.Plane) * std::uint64_t(grid.Slices);
    const std::uint64_t offsets = 181ull * std::uint64_t(grid.RadiusCount);
    // Accumulators whose size does not fit the 32-bit size type are refused
    // before anything is allocated, whatever part of them is kept.
    if (cells > std::numeric_limits<KSizeType>::max() / sizeof(KInt32) ||
        offsets > std::numeric_limits<KSizeType>::max() / sizeof(KInt32))
        return IrisPassOn(IrisRecordCode(KE_Overflow));

    const long nR = grid.RadiusCount;
    const Region region = Region::Of(grid, hint, w, h);
    const VoteSpace space = VoteSpace::Of(region, w, h);
    // Without smoothing every slice stands alone: the slices are voted and
    // scanned one after the other in one plane.
    const bool full = region.Width() == grid.W2 && region.Height() == grid.H2;
    const bool oneSlice = !smooth && full;
    const std::size_t kept = space.Plane * (oneSlice ? 1 : std::size_t(grid.Slices));
    // Only plain mode reads the left-right balance.
    IrisBuffer<KInt32> votes, balance, offsetTable;
    code = votes.AllocateZeroed(kept);
    if (K_SUCCEEDED(code) && !flankMode) code = balance.AllocateZeroed(kept);
    if (K_SUCCEEDED(code)) code = offsetTable.Allocate(2 * kOffsetAngles * std::size_t(grid.Slices));
    if (K_FAILED(code)) return code;

    // Voting window.
    long x0, x1, y0, y1;
    Window(hintX, hintDistance, rmax, w, &x0, &x1);
    Window(hintY, hintDistance, rmax, h, &y0, &y1);

    // Integer offsets of every whole degree and voting radius.
    FillOffsets(offsetTable.Get(), rmin, grid.Slices);

    // The edge pixels that vote (flank mode clears the nearly vertical ones).
    std::size_t marked = 0;
    for (long y = y0; y < y1; ++y) {
        const KByte *row = edges.Row(KUInt32(y));
        for (long x = x0; x < x1; ++x) marked += row[x] != 0;
    }
    IrisBuffer<EdgeVoter> voters;
    code = voters.Allocate(std::max<std::size_t>(marked, 1));
    if (K_FAILED(code)) return code;
    std::size_t voterCount = 0;
    for (long y = y0; y < y1; ++y) {
        KByte *row = edges.Row(KUInt32(y));
        const float *directions = direction + std::size_t(y) * std::size_t(w);
        const float *angles = rawAngle + std::size_t(y) * std::size_t(w);
        for (long x = IrisNextSet(row, x0, x1); x < x1; x = IrisNextSet(row, x + 1, x1)) {
            const float d = directions[x];
            const int t = d >= 0.0f ? (d < 360.0f ? int(d + 0.5f) : 360) : 0;
            if (flankMode && t >= kFlankDropFirst && t <= kFlankDropLast) {
                row[x] = 0;
                continue;
            }
            voters[voterCount++] = EdgeVoter{KInt32(x), KInt32(y), KInt32(t), angles[x] >= 0.0f ? -1 : 1};
        }
    }
    PrepareVoters(voters.Get(), voterCount, space);
    KInt32 *balances = flankMode ? nullptr : balance.Get();
    // Cell 0 (first slice, centre (0, 0)), the winner's rival to begin with,
    // lies in the region whenever its prior weight is not zero; after the
    // left-right balance (plain mode) its score is weighted by that prior.
    auto firstScore = [&]() {
        KInt32 first = 0;
        if (const KInt32 *cell0 = region.Cell(votes.Get(), 0, 0, 0)) {
            first = *cell0;
            if (balances && std::abs(std::int64_t(balances[0])) > first / 2) first = 0;
            first = Weighted(hint.Weight(0, 0), first);
        }
        return first;
    };
    // Left-right balance (plain mode), prior and best cell; the
    //    strongest cells off the border for the dark-disc re-ranking (plain
    //    mode), the winner possibly among them.
    Ranking<kDarkDiscRounds + 1> ranking;
    Ranking<kDarkDiscRounds + 1> *rank = flankMode ? nullptr : &ranking;
    Best best;
    if (oneSlice) {
        //    Votes along each edge pixel's gradient, against it (towards the
        //    dark side), one radius slice at a time.
        //    Only the rows the slice before voted into need clearing.
        long rows[2] = {0, -1};
        for (long s = 0; s < grid.Slices; ++s) {
            if (s > 0 && rows[0] <= rows[1]) {
                const std::size_t from = std::size_t(rows[0]) * std::size_t(space.RowCells);
                const std::size_t to = std::size_t(rows[1] + 1) * std::size_t(space.RowCells);
                std::fill(votes.Get() + from, votes.Get() + to, 0);
                if (balances) std::fill(balances + from, balances + to, 0);
            }
            rows[0] = 0;
            rows[1] = -1;
            Vote(voters.Get(), voterCount, offsetTable.Get(), grid, space, s, s + 1, votes.Get(), balances, rows);
            if (s == 0)
                best.Score = firstScore();
            else if (!Scan(votes.Get(), balances, s, s + 1, grid, region, hint, w, h, best, rank))
                break;
        }
    } else {
        if (full)
            Vote(voters.Get(), voterCount, offsetTable.Get(), grid, space, 0, grid.Slices, votes.Get(), balances);
        else
            VoteNear(voters.Get(), voterCount, offsetTable.Get(), grid, space, votes.Get(), balances);
        if (smooth) {
            // Smoothing, with the hint in half-resolution cells (no hint stays no hint).
            auto halve = [](int v) { return v == -1 ? -1 : v / 2; };
            const int slices = int(nR / 2);
            const int hx = region.LocalColumn(halve(hintX)), hy = region.LocalRow(halve(hintY));
            for (int pass = 0; pass < 2; ++pass) {
                IrisAccumulateCircles(votes.Get(), slices, int(region.Height()), int(region.Width()), hx, hy,
                                      halve(hintDistance));
                if (balances)
                    IrisAccumulateCircles(balances, slices, int(region.Height()), int(region.Width()), hx, hy,
                                          halve(hintDistance));
            }
        }
        best.Score = firstScore();
        Scan(votes.Get() + space.Plane, balances ? balances + space.Plane : nullptr, 1, grid.Slices, grid, region,
             hint, w, h, best, rank);
    }

    // The main search's circle.
    if (best.Cell == 0) {
        *result = {-1, -1, -1};
        return 0;
    }
    IrisCircle circle = grid.Circle(best.Slice, best.Row, best.Column);
    if (flankMode) {
        *result = circle;
        return 0;
    }

    // Dark-disc re-ranking: a strong candidate whose disc is much darker
    //     (median below half) replaces the current circle. The candidates are
    //     taken by decreasing score, the first cell first among equal ones.
    const std::int64_t bestScore = best.Score;
    int currentBins = DiscMedianBins(intensity, w, h, circle);
    for (int i = 0, round = 0; i < ranking.Count && round < kDarkDiscRounds; ++i) {
        const Candidate &candidate = ranking.Items[i];
        if (candidate.Cell == best.Cell) continue;
        ++round;
        if (bestScore >= 2 * std::int64_t(candidate.Score)) break;
        const IrisCircle other = grid.Circle(candidate.Slice, candidate.Row, candidate.Column);
        const int otherBins = DiscMedianBins(intensity, w, h, other);
        if (2 * otherBins < currentBins) {
            circle = other;
            currentBins = otherBins;
        }
    }
    *result = circle;
    return 0;
}

void IrisAccumulateCircles(KInt32 *accumulator, int slices, int rows, int columns, int hintX, int hintY,
                           int hintDistance) {
    if (!accumulator || slices <= 0 || rows <= 0 || columns <= 0) return;
    long cx0, cx1, ry0, ry1;
    Window(hintX, hintDistance, 0, columns, &cx0, &cx1);
    Window(hintY, hintDistance, 0, rows, &ry0, &ry1);
    const std::size_t plane = std::size_t(rows) * std::size_t(columns);
    // The column and radius sums walk rows of cells in chunks, each cell
    // keeping the value its predecessor had before it was replaced.
    constexpr long kChunk = 256;
    KInt32 previous[kChunk];
    for (int s = 0; s < slices; ++s) {
        KInt32 *slice = accumulator + std::size_t(s) * plane;
        // Along x, within the window rows.
        for (long y = ry0; y < ry1; ++y) {
            KInt32 *row = slice + std::size_t(y) * std::size_t(columns);
            if (cx1 - cx0 < 3) continue;
            KInt32 left = row[cx0];
            for (long x = cx0 + 1; x < cx1 - 1; ++x) {
                const KInt32 self = row[x];
                row[x] = left + self + row[x + 1];
                left = self;
            }
        }
        // Along y, within the window columns.
        if (ry1 - ry0 < 3) continue;
        for (long xa = cx0; xa < cx1; xa += kChunk) {
            const long n = std::min(kChunk, cx1 - xa);
            const KInt32 *first = slice + std::size_t(ry0) * std::size_t(columns) + std::size_t(xa);
            std::copy(first, first + n, previous);
            for (long y = ry0 + 1; y < ry1 - 1; ++y) {
                KInt32 *row = slice + std::size_t(y) * std::size_t(columns) + std::size_t(xa);
                const KInt32 *below = row + columns;
                for (long i = 0; i < n; ++i) {
                    const KInt32 value = row[i];
                    row[i] = previous[i] + value + below[i];
                    previous[i] = value;
                }
            }
        }
    }
    // Along the radius, over the whole plane.
    if (slices > 2) {
        for (std::size_t ca = 0; ca < plane; ca += std::size_t(kChunk)) {
            const std::size_t n = std::min(std::size_t(kChunk), plane - ca);
            std::copy(accumulator + ca, accumulator + ca + n, previous);
            for (int s = 1; s < slices - 1; ++s) {
                KInt32 *self = accumulator + std::size_t(s) * plane + ca;
                const KInt32 *above = self + plane;
                for (std::size_t i = 0; i < n; ++i) {
                    const KInt32 value = self[i];
                    self[i] = previous[i] + value + above[i];
                    previous[i] = value;
                }
            }
        }
    }
}

KResult IrisSamplePolar(KByte *polar, int angles, int rows, HKObject edgeImage, int cx, int cy, int r0, int r1) {
    if (std::int64_t(rows) != std::int64_t(r1) - r0 + 1) return KE_Argument;
    if (rows <= 0 || angles <= 0) return 0;
    if (!polar) return KE_ArgumentNull;
    IrisPixels edges;
    const KResult code = IrisGetPixels(edgeImage, &edges);
    if (K_FAILED(code)) return code;
    // Ray by ray, so that each angle's cosine and sine serve all radii.
    for (int i = 0; i < angles; ++i) {
        const double angle = 2.0 * kPi * i / angles;
        const double c = std::cos(angle), s = std::sin(angle);
        KByte *out = polar + std::size_t(i);
        for (int r = r0; r <= r1; ++r) {
            const long x = cx + long(IrisRound(r * c));
            const long y = cy + long(IrisRound(-(r * s)));
            if (x < 0 || y < 0 || x >= long(edges.Width) || y >= long(edges.Height)) continue;
            if (edges.At(KUInt32(x), KUInt32(y))) out[std::size_t(r - r0) * std::size_t(angles)] = 255;
        }
    }
    return 0;
}

KResult IrisPolarBoundaryRuns(const KByte *polar, int angles, int rows, double *xs, double *ys, KInt32 *valid,
                              int r0, int *count) {
    if (!count) return KE_ArgumentNull;
    *count = 0;
    if (angles <= 0) return 0;
    if (!xs || !ys || !valid || (rows > 0 && !polar)) return KE_ArgumentNull;
    const int m = rows / 2;
    auto set = [&](int row, int i) {
        return row >= 0 && row < rows && polar[std::size_t(row) * std::size_t(angles) + std::size_t(i)] != 0;
    };
    // First edge-free row past the run that starts at `from`, walking by `step`.
    auto runEnd = [&](int from, int step, int i) {
        int q = std::abs(from - m) + 1;
        while (q <= m && set(m + step * q, i)) ++q;
        return q;
    };
    for (int i = 0; i < angles; ++i) {
        int offset = 0;
        bool found = false;
        if (set(m, i)) {
            offset = -runEnd(m, -1, i);
            found = true;
        } else {
            for (int e = 1; e <= m && !found; ++e) {
                if (set(m - e, i)) {
                    offset = -runEnd(m - e, -1, i);
                    found = true;
                } else if (set(m + e, i)) {
                    offset = runEnd(m + e, 1, i);
                    found = true;
                }
            }
        }
        if (found) ++*count;
        const double theta = 360.0 * i / angles;
        const double radius = double(r0) + m + offset;
        xs[i] = std::cos(kPi * theta / 180.0) * radius;
        ys[i] = std::sin(kPi * theta / -180.0) * radius;
        valid[i] = (theta > 60.0 && theta < 120.0) || (theta > 240.0 && theta < 300.0) ? 0 : 1;
    }
    return 0;
}

namespace {

// The largest q with q^2 <= n, and the smallest q with q^2 >= n (n >= 0).
std::int64_t FloorSqrt(std::int64_t n) {
    std::int64_t q = std::int64_t(std::sqrt(double(n)));
    while (q > 0 && q * q > n) --q;
    while ((q + 1) * (q + 1) <= n) ++q;
    return q;
}

std::int64_t CeilSqrt(std::int64_t n) {
    const std::int64_t q = FloorSqrt(n);
    return q * q == n ? q : q + 1;
}

}  // namespace

KResult IrisFillOutsideAnnulus(HKObject image, int cx, int cy, int r1, int r2, KByte value) {
    KErrorClear();
    IrisPixels pixels;
    const KResult code = IrisGetPixels(image, &pixels);
    if (K_FAILED(code)) return code;
    const std::int64_t inner = std::int64_t(r1) * r1, outer = std::int64_t(r2) * r2;
    const std::int64_t w = pixels.Width;
    for (KUInt32 y = 0; y < pixels.Height; ++y) {
        KByte *row = pixels.Row(y);
        const std::int64_t dy = std::int64_t(y) - cy;
        // The kept pixels of the row: inner - dy^2 <= dx^2 <= outer - dy^2,
        // i.e. lo <= |dx| <= hi; the rest is filled.
        const std::int64_t top = outer - dy * dy, bottom = inner - dy * dy;
        if (top < 0 || bottom > top) {
            std::memset(row, value, std::size_t(w));
            continue;
        }
        const std::int64_t hi = FloorSqrt(top);
        const std::int64_t lo = bottom <= 0 ? 0 : CeilSqrt(bottom);
        // Fills the pixels whose dx lies in [first, last] (clipped to the row).
        auto fill = [&](std::int64_t first, std::int64_t last) {
            const std::int64_t x0 = std::max<std::int64_t>(0, first + cx);
            const std::int64_t x1 = std::min<std::int64_t>(w - 1, last + cx);
            if (x0 <= x1) std::memset(row + x0, value, std::size_t(x1 - x0 + 1));
        };
        fill(std::int64_t(-cx), -hi - 1);  // left of the ring (dx >= -cx is x >= 0)
        fill(hi + 1, w - 1 - cx);           // right of it
        if (lo > 0) fill(-(lo - 1), lo - 1);  // the hole
    }
    return 0;
}

KResult IrisFillDisc(HKObject image, int cx, int cy, int r, KByte value) {
    KErrorClear();
    IrisPixels pixels;
    const KResult code = IrisGetPixels(image, &pixels);
    if (K_FAILED(code)) return code;
    const std::int64_t reach = std::abs(std::int64_t(r));
    const std::int64_t r2 = std::int64_t(r) * r;
    const std::int64_t yFirst = std::max<std::int64_t>(0, cy - reach);
    const std::int64_t yLast = std::min<std::int64_t>(pixels.Height, std::int64_t(cy) + reach + 1);
    const std::int64_t xFirst = std::max<std::int64_t>(0, cx - reach);
    const std::int64_t xLast = std::min<std::int64_t>(pixels.Width, std::int64_t(cx) + reach + 1);
    for (std::int64_t y = yFirst; y < yLast; ++y) {
        KByte *row = pixels.Row(KUInt32(y));
        for (std::int64_t x = xFirst; x < xLast; ++x)
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < r2) row[x] = value;
    }
    return 0;
}

}  // namespace Vantor::Internal::Iris

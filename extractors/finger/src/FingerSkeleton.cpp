// Thinning, ridge tracing, minutiae detection and skeleton repair.
#include "FingerSkeleton.hpp"

#include "FingerOrientation.hpp"
#include "FingerWork.hpp"
#include "KError.h"
#include "internal/KCheck.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace Vantor::Internal {

namespace {

// Thins an image in which 0 is ridge, detects minutiae on the skeleton and repairs false
// structures. FingerThinPasses and FingerCutDiagonalJoins decide deletions by looking up
// eight-neighbour codes in one shared table. Detection and repair then find line ends and
// junctions by crossing number (1 and 3) and follow lines with FingerNextPixel. A trace erases
// pixels as it advances, so that it cannot turn back, and records them; the image is incomplete
// until they are written back, which must happen before the next starting pixel is judged. Repairs
// are made in place, so later pixels see earlier ones.
constexpr KByte kBackground = 255;

// Offsets of the neighbours in clockwise order from north.
constexpr KInt32 kRingDx[8] = {0, 1, 1, 1, 0, -1, -1, -1};
// The index is also the bit number in the neighbour codes, and adding 4 modulo 8 gives the
// opposite neighbour.
constexpr KInt32 kRingDy[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
// Order of the next-pixel rule: N, E, S, W, NE, SE, SW, NW.
constexpr KInt32 kNextDx[8] = {0, 1, 0, -1, 1, 1, -1, -1};
// The first four entries must stay the side neighbours: the branch traces index them as 0 N, 1 E,
// 2 S, 3 W when they block pixels beside a junction.
constexpr KInt32 kNextDy[8] = {-1, 0, 1, 0, -1, 1, 1, -1};

bool Inside(KInt32 width, KInt32 height, KInt32 x, KInt32 y) { return x >= 0 && y >= 0 && x < width && y < height; }

// Pixels outside the image count as background, so callers may probe around a border pixel.
bool IsRidge(KInt32 width, KInt32 height, FingerRows image, KInt32 x, KInt32 y) {
    return Inside(width, height, x, y) && image[y][x] == 0;
}

// Code with a bit set (clockwise from north) for every ridge neighbour, read
// from three row copies.
KInt32 RidgeCode(const KByte *above, const KByte *row, const KByte *below, KInt32 x) {
    // There is no bounds check, so x must lie in 1 to width - 2. Ridge at north and east gives 1 +
    // 4 = 5.
    const KByte *rows[3] = {above, row, below};
    KInt32 code = 0;
    for (int k = 0; k < 8; ++k)
        if (rows[1 + kRingDy[k]][x + kRingDx[k]] == 0) code |= 1 << k;
    return code;
}

// Rotates the eight bits by four places, which turns the neighbourhood by half a turn: 7 (N, NE,
// E) becomes 112 (S, SW, W).
KInt32 HalfTurn(KInt32 code) { return ((code >> 4) | (code << 4)) & 0xFF; }

// A list pair of pixels recorded by a trace.
struct PointList {
    FingerBuffer<KInt32> Xs, Ys;
    KInt32 Count = 0;
    KInt32 Capacity = 0;
    KResult Alloc(KInt64 capacity) {
        // Keeps at least one entry, so that a zero trace length still gives a valid buffer, and at
        // most 2^26. The tracers check Capacity before they write, so a clipped list shortens a
        // trace instead of overrunning.
        Capacity = static_cast<KInt32>(std::max<KInt64>(std::min<KInt64>(capacity, 1 << 26), 1));
        Count = 0;
        if (KResult r = Xs.Alloc(static_cast<std::uint64_t>(Capacity))) return r;
        return Ys.Alloc(static_cast<std::uint64_t>(Capacity));
    }
    // Undoes a trace by writing the recorded pixels back as ridge. Count must already hold the
    // number of erased pixels.
    void Restore(FingerRows image, KByte value = 0) const {
        for (KInt32 i = 0; i < Count; ++i) image[Ys[i]][Xs[i]] = value;
    }
};

// Taking the argument as 64 bits widens a coordinate difference before it is multiplied.
KInt64 Square(KInt64 v) { return v * v; }

}  // namespace

const std::array<KInt32, 256> &FingerThinningTable() {
    // Built once on first use. The index is a neighbour code and a 1 means that the ridge pixel in
    // the middle may be deleted.
    static const std::array<KInt32, 256> table = [] {
        std::array<KInt32, 256> t{};
        // The listed codes have at least three ridge neighbours. Isolated pixels, line ends with
        // one neighbour and pixels with just two neighbours therefore survive thinning.
        for (int code : {7,   14,  15,  28,  30,  31,  56,  60,  62,  63,  67,  88,  97,  99,  112, 120, 124,
                         126, 131, 135, 143, 159, 191, 193, 195, 208, 216, 224, 225, 227, 240, 248, 252, 254})
            t[static_cast<size_t>(code)] = 1;
        return t;
    }();
    return table;
}

// Counts the changes from background to ridge around the ring, beginning with the last neighbour
// so that a run across north is counted once. Adjacent ridge neighbours form one run: N and NE
// together give 1, as at a line end. A pixel inside a line gives 2; no ridge neighbour or eight of
// them give 0. The centre pixel is not looked at.
KInt32 FingerCrossingNumber(KInt32 width, KInt32 height, FingerRows image, KInt32 x, KInt32 y) {
    KInt32 count = 0;
    bool previous = IsRidge(width, height, image, x + kRingDx[7], y + kRingDy[7]);
    for (int k = 0; k < 8; ++k) {
        const bool ridge = IsRidge(width, height, image, x + kRingDx[k], y + kRingDy[k]);
        if (ridge && !previous) ++count;
        previous = ridge;
    }
    return count;
}

// Side neighbours are preferred to diagonal ones, so a trace does not cut a corner and leave a
// pixel behind. The position stays unchanged when the result is false. The pixel just left must
// have been erased, or the walk could step back onto it.
bool FingerNextPixel(KInt32 width, KInt32 height, FingerRows image, KInt32 *pX, KInt32 *pY) {
    for (int k = 0; k < 8; ++k) {
        const KInt32 nx = *pX + kNextDx[k], ny = *pY + kNextDy[k];
        if (IsRidge(width, height, image, nx, ny)) {
            *pX = nx;
            *pY = ny;
            return true;
        }
    }
    return false;
}

// Looks up the angle of the absolute components and mirrors it into the right quadrant, giving 0
// to 255 for a full turn. A zero vector yields 192, which callers cannot tell from a real
// direction.
KInt32 FingerVectorDirection(KInt32 dx, KInt32 dy, bool oldDirCompute) {
    if (dx == 0 && dy == 0) return 192;
    KInt64 a = std::llabs(dx), b = std::llabs(dy);
    const KInt64 m = std::max(a, b);
    // Long vectors are scaled with rounding so that the table index stays in range. The old way
    // limits the longer side to 49, so (100, 50) becomes (49, 25); the other limits it to 255, so
    // (512, 256) becomes (255, 128). Shorter vectors are used as they are.
    if (oldDirCompute) {
        if (m >= 50) {
            a = (49 * a + m / 2) / m;
            b = (49 * b + m / 2) / m;
        }
    } else if (m >= 256) {
        a = (510 * a + m) / (2 * m);
        b = (510 * b + m) / (2 * m);
    }
    const KInt32 t = FingerAngleTable()[static_cast<size_t>(a + 256 * b)] & 0xFF;
    if (dx > 0 && dy >= 0) return t;
    if (dx > 0) return (256 - t) % 256;
    if (dy <= 0) return (t + 128) % 256;
    return (128 - t + 256) % 256;
}

// Smallest angle between two directions of 0 to 255, at most 128: 250 and 10 are 16 apart.
KInt32 FingerDirectionAngle(KInt32 a, KInt32 b) {
    const KInt32 d = std::abs(a - b);
    return d > 128 ? 256 - d : d;
}

// ---- thinning ------------------------------------------------------------------------

KResult FingerThinPasses(KInt32 width, KInt32 height, FingerRows image, KInt32 maxIterations) {
    KErrorClear();
    // Too small an image or no iterations counts as success and leaves the image alone.
    if (!image || width < 3 || height < 3 || maxIterations <= 0) return 0;
    FingerBuffer<KByte> rows;
    FingerBuffer<KByte> flags;
    if (KResult r = rows.Alloc(3ull * static_cast<std::uint64_t>(width))) return r;
    // One flag per row and pass, since a row that is finished for one pass may still lose pixels
    // in the other. The flags are read before they are first set, so they have to start at zero.
    if (KResult r = flags.Alloc(2ull * static_cast<std::uint64_t>(height), true)) return r;
    const std::array<KInt32, 256> &table = FingerThinningTable();
    KByte *above = rows.Data(), *current = above + width, *below = current + width;
    for (KInt32 iteration = 0; iteration < maxIterations; ++iteration) {
        KInt64 deleted = 0;
        for (int pass = 0; pass < 2; ++pass) {
            KByte *rowFlags = flags.Data() + static_cast<std::uint64_t>(pass) * static_cast<std::uint64_t>(height);
            // The codes are read from row copies made before the row's own deletions. A pass thus
            // judges its pixels on the state it started with, and the outcome does not depend on
            // the scan direction. Reading the live image would let one deletion trigger the next
            // and eat away a stroke from one side.
            std::memcpy(above, image[0], static_cast<size_t>(width));
            for (KInt32 y = 1; y < height - 1; ++y) {
                std::memcpy(current, image[y], static_cast<size_t>(width));
                std::memcpy(below, image[y + 1], static_cast<size_t>(width));
                // A row in which this pass deleted nothing is skipped by the same pass from then
                // on, even if rows beside it change later.
                if (!rowFlags[y]) {
                    rowFlags[y] = 1;
                    for (KInt32 x = 1; x < width - 1; ++x) {
                        if (current[x] != 0) continue;
                        KInt32 code = RidgeCode(above, current, below, x);
                        // The second pass looks up the half-turned code, so the same table removes
                        // pixels from the opposite side.
                        if (pass == 1) code = HalfTurn(code);
                        if (table[static_cast<size_t>(code)]) {
                            image[y][x] = kBackground;
                            rowFlags[y] = 0;
                            ++deleted;
                        }
                    }
                }
                // The unmodified copy of this row becomes the upper neighbour of the next one,
                // which is why skipped rows are copied too.
                std::swap(above, current);
            }
        }
        // Ends early once both passes of an iteration left the image unchanged.
        if (deleted == 0) break;
    }
    return 0;
}

// Looks for a ridge pixel with four or more ridge neighbours that touches one of them, called D
// below, only across a corner, and deletes the pixel if that separates D without making a new line
// end. Neighbour codes come from row copies that still show pixels cut earlier in the scan.
KResult FingerCutDiagonalJoins(KInt32 width, KInt32 height, FingerRows image) {
    KErrorClear();
    if (!image || width < 3 || height < 3) return 0;
    FingerBuffer<KByte> rows;
    if (KResult r = rows.Alloc(3ull * static_cast<std::uint64_t>(width))) return r;
    const std::array<KInt32, 256> &table = FingerThinningTable();
    KByte *above = rows.Data(), *current = above + width, *below = current + width;
    std::memcpy(above, image[0], static_cast<size_t>(width));
    for (KInt32 y = 1; y < height - 1; ++y) {
        std::memcpy(current, image[y], static_cast<size_t>(width));
        std::memcpy(below, image[y + 1], static_cast<size_t>(width));
        for (KInt32 x = 1; x < width - 1; ++x) {
            if (current[x] != 0) continue;
            const KInt32 ridge = RidgeCode(above, current, below, x);
            KInt32 ridgeCount = 0;
            for (int k = 0; k < 8; ++k) ridgeCount += (ridge >> k) & 1;
            if (ridgeCount < 4) continue;
            const bool n = ridge & 1, ne = ridge & 2, e = ridge & 4, se = ridge & 8, s = ridge & 16, sw = ridge & 32,
                       w = ridge & 64, nw = ridge & 128;
            int diagonal = -1;  // ring index of D: 7 NW, 1 NE, 3 SE, 5 SW
            int step = 1;
            // Tries NW, NE, SE, SW in that order and takes the first ridge diagonal whose two
            // adjacent side neighbours are both background. Tests that an already known neighbour
            // rules out are jumped over: a ridge pixel at N excludes NE, one at E excludes SE and
            // one at S excludes SW.
            if (nw && !w) {
                if (!n) diagonal = 7;
                step = diagonal < 0 ? 3 : 0;
            } else {
                if (ne && !n) {
                    if (!e) diagonal = 1;
                    step = diagonal < 0 ? 4 : 0;
                } else {
                    step = 3;
                }
            }
            if (step == 3) {
                if (se && !e) {
                    if (!s) diagonal = 3;
                    step = 0;
                } else {
                    step = 4;
                }
            }
            if (step == 4 && sw && !s && !w) diagonal = 5;
            if (diagonal < 0) continue;
            // D must not lie on the image border, because its own eight neighbours are read below
            // without a bounds check.
            const bool fits = (diagonal == 7 && y != 1 && x != 1) || (diagonal == 1 && y != 1 && x != width - 2) ||
                              (diagonal == 3 && y != height - 2 && x != width - 2) ||
                              (diagonal == 5 && y != height - 2 && x != 1);
            if (!fits) continue;
            // Looks at the background around the pixel instead of the ridge, with D counted as
            // background. Ridge at NW, E, SE and S is code 156; its complement is 99, and adding
            // NW (128) gives 227, which is in the table, so the cut is tried.
            const KInt32 backgroundCode = (~ridge & 0xFF) | (1 << diagonal);
            if (!table[static_cast<size_t>(backgroundCode)]) continue;
            image[y][x] = kBackground;
            // D is examined in the live image, because the deletion just made has to show. If D is
            // left with a single ridge neighbour it would become a line end, and the pixel is put
            // back.
            const KInt32 dx = x + kRingDx[diagonal], dy = y + kRingDy[diagonal];
            KInt32 dCode = 0, dCount = 0;
            for (int k = 0; k < 8; ++k)
                if (image[dy + kRingDy[k]][dx + kRingDx[k]] == 0) {
                    dCode |= 1 << k;
                    ++dCount;
                }
            if (!table[static_cast<size_t>(dCode)] && dCount == 1) image[y][x] = 0;
        }
        std::swap(above, current);
    }
    return 0;
}

// ---- ending traces ----------------------------------------------------------------------

KInt32 FingerTraceEnding(KInt32 width, KInt32 height, FingerRows image, KInt32 y0, KInt32 x0, KInt32 length,
                         KInt32 minLength, KInt32 capacity, bool correctLength, bool oldDirCompute, KInt32 *xs,
                         KInt32 *ys, KInt32 *pCount) {
    // Walks away from the ending while exactly one run of ridge lies ahead. With the pixel behind
    // erased, a plain line pixel counts 1, the far end 0 and a junction 2 or more, so the walk
    // stops at the last two. The stopping pixel is neither erased nor recorded, but the direction
    // points to it.
    KInt32 x = x0, y = y0, j = 0;
    const KInt64 length2 = Square(length);
    for (;;) {
        const KInt64 d2 = Square(x - x0) + Square(y - y0);
        // Checked before the write below, so xs and ys need room for capacity entries and no more.
        if (j >= capacity) break;
        // The length is either the straight distance from the start or the number of steps. With
        // length 5 the first form stops at an offset of (3, 4), the second after five erased
        // pixels.
        if (correctLength ? d2 >= length2 : j >= length) break;
        if (y < 1 || x < 1 || y >= height - 1 || x >= width - 1) break;
        if (FingerCrossingNumber(width, height, image, x, y) != 1) break;
        image[y][x] = kBackground;
        xs[j] = x;
        ys[j] = y;
        ++j;
        FingerNextPixel(width, height, image, &x, &y);
    }
    *pCount = j;
    const KInt64 d2 = Square(x - x0) + Square(y - y0);
    // A trace that is too short returns -1 but has still erased its pixels, so the caller must
    // restore them in that case too.
    if (correctLength ? d2 < Square(minLength) : j < minLength) return -1;
    return FingerVectorDirection(x - x0, y - y0, oldDirCompute);
}

KResult FingerEndingDirection(KInt32 width, KInt32 height, FingerRows image, KInt32 y0, KInt32 x0, KInt32 length,
                              KInt32 minLength, bool correctLength, bool oldDirCompute, KInt32 *pDirection) {
    *pDirection = -1;
    const KInt64 l = std::max(length, 0);
    PointList list;
    // A winding line can take many steps before it is l pixels away, so the list gets l * l
    // entries when distance is measured.
    if (KResult r = list.Alloc(correctLength ? l * l : l)) return r;
    *pDirection = FingerTraceEnding(width, height, image, y0, x0, length, minLength, list.Capacity, correctLength,
                                    oldDirCompute, list.Xs.Data(), list.Ys.Data(), &list.Count);
    // Runs for a rejected trace as well, so the image leaves this function as it came.
    list.Restore(image);
    return 0;
}

// ---- detection ----------------------------------------------------------------------

namespace {

// The three branch directions of a junction, or -1 (no minutia).
KResult BifurcationDirection(KInt32 width, KInt32 height, FingerRows image, KInt32 x0, KInt32 y0,
                             const FingerDetectionSettings &s, KInt32 *pDirection) {
    *pDirection = -1;
    // Traces three times from the junction without restoring in between, so that a later trace
    // finds a branch the earlier ones have not used up. The three traces share one list, which is
    // written back before the result is evaluated. The four side neighbours are read unchecked, so
    // the junction must not lie on the border.
    const KInt64 l = std::max(s.LineTraceLength, 0);
    const KInt64 budget = s.TraceCorrectLength ? 3 * l * l : 3 * l;
    PointList list;
    if (KResult r = list.Alloc(budget)) return r;
    const KInt64 length2 = l * l;
    KInt32 directions[3] = {-1, -1, -1};
    bool complete = true;
    for (int k = 0; k < 3; ++k) {
        KInt32 remembered[4];
        for (int o = 0; o < 4; ++o) remembered[o] = image[y0 + kNextDy[o]][x0 + kNextDx[o]];
        bool blocked[4] = {false, false, false, false};
        bool holding = false;
        KInt32 x = x0, y = y0, steps = 0;
        for (;;) {
            const KInt64 d2 = Square(x - x0) + Square(y - y0);
            if (s.TraceCorrectLength ? d2 >= length2 : steps >= l) break;
            if (x <= 0 || y <= 0 || x >= width - 1 || y >= height - 1) break;
            // The first three pixels are exempt, because other branches close to the junction
            // raise the crossing number there.
            if (steps > 2 && FingerCrossingNumber(width, height, image, x, y) != 1) break;
            if (list.Count >= list.Capacity) break;
            image[y][x] = kBackground;
            list.Xs[list.Count] = x;
            list.Ys[list.Count] = y;
            ++list.Count;
            const KInt32 px = x, py = y;
            const bool moved = FingerNextPixel(width, height, image, &x, &y);
            // After a straight first step, the two side neighbours of the junction across that
            // direction are hidden. Otherwise the second step could slip into the beginning of
            // another branch. A diagonal step hides nothing.
            if (steps == 0) {
                const KInt32 mx = x - px, my = y - py;
                if (!moved) {
                    for (bool &b : blocked) b = true;
                } else if (mx == 0) {
                    blocked[1] = blocked[3] = true;
                } else if (my == 0) {
                    blocked[0] = blocked[2] = true;
                }
                for (int o = 0; o < 4; ++o)
                    if (blocked[o]) {
                        image[y0 + kNextDy[o]][x0 + kNextDx[o]] = kBackground;
                        holding = true;
                    }
            } else if (steps == 1 && holding) {
                for (int o = 0; o < 4; ++o)
                    if (blocked[o]) image[y0 + kNextDy[o]][x0 + kNextDx[o]] = static_cast<KByte>(remembered[o]);
                holding = false;
            }
            ++steps;
        }
        // Covers a trace that stopped before its second step with pixels still hidden.
        if (holding)
            for (int o = 0; o < 4; ++o)
                if (blocked[o]) image[y0 + kNextDy[o]][x0 + kNextDx[o]] = static_cast<KByte>(remembered[o]);
        const KInt64 d2 = Square(x - x0) + Square(y - y0);
        // One branch that is too short rejects the junction; the direction stays -1 and the return
        // value is still 0.
        if (s.TraceCorrectLength ? d2 < Square(s.BranchMinLength) : steps < s.BranchMinLength) {
            complete = false;
            break;
        }
        directions[k] = FingerVectorDirection(x - x0, y - y0, s.UseOldDirCompute);
    }
    list.Restore(image);
    if (!complete) return 0;
    const KInt32 d1 = directions[0], d2 = directions[1], d3 = directions[2];
    // Picks the two branches with the smallest angle between them. On a tie the pair tested
    // earlier stays.
    KInt32 a = d3, b = d2, smallest = FingerDirectionAngle(d3, d2);
    if (FingerDirectionAngle(d2, d1) < smallest) {
        a = d2;
        b = d1;
        smallest = FingerDirectionAngle(d2, d1);
    }
    if (FingerDirectionAngle(d3, d1) < smallest) {
        a = d3;
        b = d1;
        smallest = FingerDirectionAngle(d3, d1);
    }
    // Rejects the junction if two branches have the same direction, or if no two of them are at
    // least a quarter turn (64) apart.
    if (s.UseBranchHeuristics) {
        const KInt32 largest = std::max(
            {FingerDirectionAngle(d3, d2), FingerDirectionAngle(d2, d1), FingerDirectionAngle(d3, d1)});
        if (smallest == 0 || largest <= 63) return 0;
    }
    // Averages the two directions across the shorter arc. For 250 and 10 the spread is 240, so
    // half of the remaining 16 is added to 250, giving 258 and after wrapping 2; a plain mean
    // would give 130, the opposite side.
    const KInt32 spread = std::abs(a - b);
    if (spread <= 128)
        *pDirection = (a + b) / 2;
    else
        *pDirection = ((a > 128 ? a : b) + (256 - spread) / 2) % 256;
    return 0;
}

void WindowBounds(KInt32 width, KInt32 height, KInt32 x, KInt32 y, KInt32 w, KInt32 *x0, KInt32 *y0, KInt32 *x1,
                  KInt32 *y1) {
    // Calculated in 64 bits so that a very large window cannot overflow. The bounds are inclusive
    // and clipped to the image, and a negative window counts as 0.
    const KInt64 r = std::max(w, 0);
    *x0 = static_cast<KInt32>(std::max<KInt64>(0, x - r));
    *y0 = static_cast<KInt32>(std::max<KInt64>(0, y - r));
    *x1 = static_cast<KInt32>(std::min<KInt64>(width - 1, x + r));
    *y1 = static_cast<KInt32>(std::min<KInt64>(height - 1, y + r));
}

void SetAttributes(KInt32 width, KInt32 height, FingerRows orientations, FingerRows coherences, FingerRows gImage,
                   KFMinutia &m, const FingerDetectionSettings &s) {
    KInt32 x0, y0, x1, y1;
    if (coherences) {
        WindowBounds(width, height, m.X, m.Y, s.QualityWindow, &x0, &y0, &x1, &y1);
        KInt64 n = 0, sum = 0;
        for (KInt32 y = y0; y <= y1; ++y)
            for (KInt32 x = x0; x <= x1; ++x) {
                sum += coherences[y][x];
                ++n;
            }
        // Rounds the mean coherence times 100 / 255: a mean of 255 gives 100 and one of 128 gives
        // 50. The window contains the minutia itself, so n is at least 1. The lower limit of 1
        // keeps a quality of 0 from being assigned here.
        const KInt64 q = (255 * n + 200 * sum) / (510 * n);
        m.Quality = static_cast<KUInt8>(std::max<KInt64>(q, 1));
    }
    // A negative window switches the measure off and leaves the value the minutia was created
    // with.
    if (s.CurvatureWindow >= 0) {
        WindowBounds(width, height, m.X, m.Y, s.CurvatureWindow, &x0, &y0, &x1, &y1);
        const KInt32 o = orientations[m.Y][m.X] & 127;
        KInt64 n = 0, sum = 0;
        for (KInt32 y = y0; y <= y1; ++y)
            for (KInt32 x = x0; x <= x1; ++x) {
                const KInt32 d = std::abs((orientations[y][x] & 127) - o);
                sum += std::min(d, 128 - d);
                ++n;
            }
        // Scales the mean orientation difference, at most 64, to 0 to 255; a mean of 16 gives 63.
        m.Curvature = static_cast<KUInt8>(n ? std::min<KInt64>(sum * 255 / (64 * n), 255) : 0);
    }
    if (gImage) m.G = gImage[m.Y][m.X];
}

}  // namespace

// Scans the skeleton for unmarked ridge pixels with crossing number 1 or 3 and stores those that
// get a direction. The traces restore what they erase, so the image is unchanged afterwards. If
// the lists cannot grow, the minutiae found so far remain, without their attributes.
KResult FingerStoreMinutiae(KInt32 width, KInt32 height, FingerRows image, FingerRows orientations,
                            FingerRows coherences, FingerRows gImage, KFSubRecord *pSubRecord,
                            const FingerDetectionSettings &settings) {
    KErrorClear();
    if (!image || !orientations || !pSubRecord) return KSetError(KE_ArgumentNull);
    pSubRecord->Minutiae.Count = 0;
    pSubRecord->MinutiaeNeighbors.Count = 0;
    // The margin of two pixels keeps the direct neighbour accesses of the branch traces inside the
    // image.
    for (KInt32 y = 2; y < height - 2; ++y)
        for (KInt32 x = 2; x < width - 2; ++x) {
            if ((orientations[y][x] & kFingerBadMark) || image[y][x] != 0) continue;
            const KInt32 crossing = FingerCrossingNumber(width, height, image, x, y);
            KInt32 direction = -1, type = 0;
            if (crossing == 1) {
                type = kfmtEnd;
                if (KResult r = FingerEndingDirection(width, height, image, y, x, settings.LineTraceLength,
                                                      settings.EndMinLength, settings.TraceCorrectLength,
                                                      settings.UseOldDirCompute, &direction))
                    return r;
            } else if (crossing == 3) {
                type = kfmtBifurcation;
                if (KResult r = BifurcationDirection(width, height, image, x, y, settings, &direction)) return r;
            }
            // Catches ridge pixels of other crossing numbers as well as ends and junctions whose
            // trace was too short.
            if (direction < 0) continue;
            // Entry i of the neighbour list belongs to minutia i. Both lists get their room before
            // either count goes up, so a failure cannot leave them with different lengths.
            if (KResult r = K_LIST_CHECK_COUNT(pSubRecord->Minutiae)) return r;
            if (KResult r = K_LIST_CHECK_COUNT(pSubRecord->MinutiaeNeighbors)) return r;
            if (KResult r = K_LIST_ENSURE_CAPACITY(pSubRecord->Minutiae, sizeof(KFMinutia),
                                                   pSubRecord->Minutiae.Count + 1))
                return r;
            if (KResult r = K_LIST_ENSURE_CAPACITY(pSubRecord->MinutiaeNeighbors, sizeof(KFNeighborEntry),
                                                   pSubRecord->MinutiaeNeighbors.Count + 1))
                return r;
            KFMinutia &m = K_LIST_ITEMS(pSubRecord->Minutiae, KFMinutia)[pSubRecord->Minutiae.Count++];
            m = KFMinutia{static_cast<KUInt16>(x), static_cast<KUInt16>(y), type, static_cast<KUInt8>(direction),
                          0, 255, 255};
            KFNeighborEntry &entry =
                K_LIST_ITEMS(pSubRecord->MinutiaeNeighbors, KFNeighborEntry)[pSubRecord->MinutiaeNeighbors.Count++];
            entry.Count = 0;
            // Marks the slots as empty with index -1.
            for (KFNeighborSlot &slot : entry.Slots) slot = KFNeighborSlot{-1, 255};
        }
    // The item pointer is taken after the last append, when the list no longer grows.
    KFMinutia *minutiae = K_LIST_ITEMS(pSubRecord->Minutiae, KFMinutia);
    for (KInt32 i = 0; i < pSubRecord->Minutiae.Count; ++i)
        SetAttributes(width, height, orientations, coherences, gImage, minutiae[i], settings);
    return 0;
}

// ---- lines elimination ----------------------------------------------------------------

namespace {

// Walks from (x0, y0) toward (x1, y1) along the longer axis (x on a tie)
// and calls visit(i, x, y) for steps i = 0 .. span - 1; stops when visit
// returns false. Returns whether every visit returned true.
template <typename Visit>
bool WalkLine(KInt32 x0, KInt32 y0, KInt32 x1, KInt32 y1, Visit visit) {
    const KInt32 dx = x1 - x0, dy = y1 - y0;
    const bool alongX = std::abs(dx) >= std::abs(dy);
    const KInt32 span = alongX ? std::abs(dx) : std::abs(dy);
    if (span == 0) return true;
    const KInt32 walkStep = (alongX ? dx : dy) > 0 ? 1 : -1;
    // The slope is held in hundredths of a pixel per step, and the other coordinate moves when the
    // accumulated error reaches half a pixel. From (0, 0) to (4, 2) the slope is 50 and the visits
    // are (0, 0), (1, 1), (2, 1), (3, 2). The end point itself is not visited.
    const KInt32 slope = (alongX ? dy : dx) * 100 / span;
    KInt32 walk = alongX ? x0 : y0, other = alongX ? y0 : x0, accumulator = 0;
    for (KInt32 i = 0; i < span; ++i) {
        if (!(alongX ? visit(i, walk, other) : visit(i, other, walk))) return false;
        walk += walkStep;
        accumulator += slope;
        if (accumulator >= 50) {
            ++other;
            accumulator -= 100;
        } else if (accumulator <= -50) {
            --other;
            accumulator += 100;
        }
    }
    return true;
}

}  // namespace

KResult FingerLinesElimination(KInt32 width, KInt32 height, FingerRows image, FingerRows orientations,
                               KInt32 traceLength, KInt32 minLength, bool correctLength, bool oldDirCompute,
                               KInt32 window, KByte dirDiff) {
    KErrorClear();
    if (!image || !orientations) return KSetError(KE_ArgumentNull);
    const KInt64 t = std::max(traceLength, 0);
    // Limiting the window to the longer image side loses no candidates and bounds the list size
    // and the coordinate sums.
    const KInt32 w = std::min(std::max(window, 0), std::max(width, height));
    PointList list;
    // The list holds the trace and, behind it, the pixels of a joining line. traceCapacity keeps
    // the trace out of that second part, so a long trace cannot use up the room for the join.
    if (KResult r = list.Alloc((correctLength ? t * t : t) + 2 * KInt64{w})) return r;
    const KInt32 traceCapacity = static_cast<KInt32>(std::min<KInt64>(correctLength ? t * t : t, list.Capacity));
    for (KInt32 y0 = 1; y0 < height - 1; ++y0)
        for (KInt32 x0 = 1; x0 < width - 1; ++x0) {
            if (image[y0][x0] != 0 || (orientations[y0][x0] & kFingerBadMark)) continue;
            if (FingerCrossingNumber(width, height, image, x0, y0) != 1) continue;
            list.Count = 0;
            // The line stays erased during the search. Its own pixels then neither block the gap
            // nor turn up as candidates.
            const KInt32 v = FingerTraceEnding(width, height, image, y0, x0, traceLength, minLength, traceCapacity,
                                               correctLength, oldDirCompute, list.Xs.Data(), list.Ys.Data(),
                                               &list.Count);
            if (v >= 0) {
                const KInt32 top = std::max(1, y0 - w), bottom = std::min(height - 2, y0 + w);
                const KInt32 left = std::max(1, x0 - w), right = std::min(width - 2, x0 + w);
                bool joined = false;
                for (KInt32 y1 = top; y1 <= bottom && !joined; ++y1)
                    for (KInt32 x1 = left; x1 <= right && !joined; ++x1) {
                        if (image[y1][x1] != 0 || (x1 == x0 && y1 == y0)) continue;
                        if (FingerCrossingNumber(width, height, image, x1, y1) != 1) continue;
                        // The gap must be free of ridge. Step 0 is the starting end itself and is
                        // exempt, and the candidate is not visited by WalkLine.
                        const bool clear = WalkLine(x0, y0, x1, y1, [&](KInt32 i, KInt32 x, KInt32 y) {
                            return i == 0 || image[y][x] != 0;
                        });
                        if (!clear) continue;
                        // Both v and z point from an end back into its own line, so they must
                        // differ by at least dirDiff from the direction into the gap. For a
                        // horizontal gap with g = 0, v = 128 and z = 0 are ideal: g and v are 128
                        // apart, and so are z and g + 128.
                        const KInt32 g = FingerVectorDirection(x1 - x0, y1 - y0, oldDirCompute);
                        if (FingerDirectionAngle(g, v) < dirDiff) continue;
                        KInt32 z = -1;
                        if (KResult r = FingerEndingDirection(width, height, image, y1, x1, traceLength, minLength,
                                                              correctLength, oldDirCompute, &z)) {
                            // The first line is still erased here and has to be put back before
                            // leaving.
                            list.Restore(image);
                            return r;
                        }
                        if (z < 0 || FingerDirectionAngle(z, (g + 128) % 256) < dirDiff) continue;
                        // The joining pixels are only added to the list. The Restore below then
                        // redraws the erased line and draws the join in one go.
                        WalkLine(x0, y0, x1, y1, [&](KInt32, KInt32 x, KInt32 y) {
                            if (list.Count < list.Capacity) {
                                list.Xs[list.Count] = x;
                                list.Ys[list.Count] = y;
                                ++list.Count;
                            }
                            return true;
                        });
                        joined = true;
                    }
            }
            // Also needed when the trace was rejected, since its pixels are erased by then.
            // Drawing before the scan moves on lets the following pixels see the join.
            list.Restore(image);
        }
    return 0;
}

// ---- eyes elimination ------------------------------------------------------------------

void FingerTraceBranches(KInt32 width, KInt32 height, FingerRows image, KInt32 x0, KInt32 y0, FingerBranchTrace *trace,
                         bool restore, KInt32 points, bool oldDirCompute) {
    // The limit matches the room in a branch: one point is recorded per step, so Count cannot
    // exceed n.
    const KInt32 n = std::min(std::max(points, 0), kFingerBranchPoints);
    trace->X0 = x0;
    trace->Y0 = y0;
    trace->D01 = trace->D12 = trace->D02 = -1;
    trace->BranchCount = 0;
    for (FingerBranch &b : trace->Branches) {
        b.Count = 0;
        b.Status = n == 0 ? 1 : -1;
        b.Direction = -1;
    }
    if (n == 0) return;
    // Tracing stops within two pixels of the border, which keeps the unchecked accesses around the
    // junction valid. A junction outside this margin returns with no branches and status -1.
    auto insideMargin = [&](KInt32 x, KInt32 y) { return x >= 2 && y >= 2 && x <= width - 3 && y <= height - 3; };
    if (!insideMargin(x0, y0)) return;
    KInt32 branchCount = 3;
    for (int slot = 0; slot < 3 && branchCount == 3; ++slot) {
        FingerBranch &b = trace->Branches[slot];
        KInt32 x = x0, y = y0, s = 0;
        KInt32 remembered[4] = {0, 0, 0, 0};
        bool blocked[4] = {false, false, false, false};
        bool holding = false;
        auto giveBack = [&] {
            if (!holding) return;
            for (int o = 0; o < 4; ++o)
                if (blocked[o]) image[y0 + kNextDy[o]][x0 + kNextDx[o]] = static_cast<KByte>(remembered[o]);
            holding = false;
        };
        for (;;) {
            const KInt32 c = FingerCrossingNumber(width, height, image, x, y);
            // No ridge is left around the start, so the branches are used up and the outer loop
            // ends with fewer than three.
            if (c == 0 && s == 0) {
                branchCount = slot;
                break;
            }
            b.Xs[b.Count] = x;
            b.Ys[b.Count] = y;
            ++b.Count;
            bool met = false;
            // A branch that stopped at a junction recorded that pixel without erasing it, so a
            // later branch can arrive there too; this is how two sides of a closed loop are
            // recognised. The first two points are left out because they lie at the common start.
            for (int e = 0; e < slot && !met; ++e)
                for (KInt32 i = 2; i < trace->Branches[e].Count; ++i)
                    if (trace->Branches[e].Xs[i] == x && trace->Branches[e].Ys[i] == y) {
                        met = true;
                        break;
                    }
            if (met) {
                image[y][x] = kBackground;
                b.Status = 2;
                break;
            }
            // With the way back erased, 1 means that the line goes on. The status becomes 0 at a
            // line end, 2 where the line forks in two, and -1 for more ways. The first two points
            // are exempt because the other branches are still close.
            if (s > 1 && c != 1) {
                b.Status = c == 0 ? 0 : c == 2 ? 2 : -1;
                break;
            }
            image[y][x] = kBackground;
            const KInt32 px = x, py = y;
            FingerNextPixel(width, height, image, &x, &y);
            if (s == 0) {
                // Side neighbours are hidden only if two of them meet at a corner, where the
                // second step could slip into another branch.
                const bool n0 = IsRidge(width, height, image, x0, y0 - 1), e0 = IsRidge(width, height, image, x0 + 1, y0),
                           s0 = IsRidge(width, height, image, x0, y0 + 1), w0 = IsRidge(width, height, image, x0 - 1, y0);
                // The neighbour just moved onto still reads as ridge here.
                if ((n0 && e0) || (e0 && s0) || (s0 && w0) || (w0 && n0)) {
                    const KInt32 mx = x - px, my = y - py;
                    if (mx == 0 && my != 0)
                        blocked[1] = blocked[3] = true;
                    else if (my == 0 && mx != 0)
                        blocked[0] = blocked[2] = true;
                    for (int o = 0; o < 4; ++o)
                        if (blocked[o]) {
                            remembered[o] = image[y0 + kNextDy[o]][x0 + kNextDx[o]];
                            image[y0 + kNextDy[o]][x0 + kNextDx[o]] = kBackground;
                            holding = true;
                        }
                }
            } else if (s == 1) {
                // The second step is done, so the hidden pixels return for the next branches.
                giveBack();
            }
            ++s;
            if (s >= n) {
                b.Status = 1;
                break;
            }
            if (!insideMargin(x, y)) {
                b.Status = -1;
                break;
            }
        }
        giveBack();
    }
    trace->BranchCount = branchCount;
    for (int slot = 0; slot < branchCount; ++slot) {
        FingerBranch &b = trace->Branches[slot];
        // Covers the recorded stopping pixels too. Without restore these are erased as well, even
        // though the trace had left them standing, and the caller has to redraw what should stay.
        for (KInt32 i = 0; i < b.Count; ++i) image[b.Ys[i]][b.Xs[i]] = restore ? 0 : kBackground;
        if (b.Count > 0)
            b.Direction = FingerVectorDirection(b.Xs[b.Count - 1] - x0, b.Ys[b.Count - 1] - y0, oldDirCompute);
    }
    if (branchCount == 3) {
        trace->D01 = FingerDirectionAngle(trace->Branches[0].Direction, trace->Branches[1].Direction);
        trace->D12 = FingerDirectionAngle(trace->Branches[1].Direction, trace->Branches[2].Direction);
        trace->D02 = FingerDirectionAngle(trace->Branches[0].Direction, trace->Branches[2].Direction);
    }
}

namespace {

// Works on the points from up to but not including to; a negative to means the whole branch.
void SetBranch(FingerRows image, const FingerBranch &b, KByte value, KInt32 from = 0, KInt32 to = -1) {
    const KInt32 end = to < 0 ? b.Count : std::min(to, b.Count);
    for (KInt32 i = from; i < end; ++i) image[b.Ys[i]][b.Xs[i]] = value;
}

void SetTrace(FingerRows image, const FingerBranchTrace &t, KByte value) {
    for (int k = 0; k < t.BranchCount; ++k) SetBranch(image, t.Branches[k], value);
}

// Compares the last recorded points, so it holds when two branches ran into the same pixel.
bool SamePoint(const FingerBranch &a, const FingerBranch &b) {
    return a.Count > 0 && b.Count > 0 && a.Xs[a.Count - 1] == b.Xs[b.Count - 1] &&
           a.Ys[a.Count - 1] == b.Ys[b.Count - 1];
}

// A ridge line from (cx, cy) to (ex, ey): the end point and every pixel
// from the start up to the one before the end.
void DrawRidge(KInt32 width, KInt32 height, FingerRows image, KInt32 cx, KInt32 cy, KInt32 ex, KInt32 ey) {
    // Equal end points draw nothing, not even a single pixel.
    if (cx == ex && cy == ey) return;
    if (Inside(width, height, ex, ey)) image[ey][ex] = 0;
    WalkLine(cx, cy, ex, ey, [&](KInt32, KInt32 x, KInt32 y) {
        if (Inside(width, height, x, y)) image[y][x] = 0;
        return true;
    });
}

// The other two of branches 0, 1, 2 (also the other two of d01, d12, d02).
constexpr int kOthers[3][2] = {{1, 2}, {0, 2}, {0, 1}};

// The bridge pattern test on the three angles of a junction.
bool PatternPasses(const FingerBranchTrace &t, const FingerEyesSettings &s) {
    // The angles are in the order D01, D12, D02, and the largest one is tested apart from the
    // other two. The junction passes if it lies within the limits Dir2 and Dir5 but not also
    // within those of Dir1, Dir3 and Dir4. The comparisons are strict, so an angle equal to a
    // limit fails it.
    const KInt32 angles[3] = {t.D01, t.D12, t.D02};
    int largest = 0;
    for (int i = 1; i < 3; ++i)
        if (angles[i] > angles[largest]) largest = i;
    const KInt32 m = angles[largest];
    const KInt32 o1 = angles[kOthers[largest][0]], o2 = angles[kOthers[largest][1]];
    const bool a = s.Dir1 < m && s.Dir4 < o1 && o1 < s.Dir3 && s.Dir4 < o2 && o2 < s.Dir3;
    const bool b = s.Dir2 < m && s.Dir5 < o1 && o1 < s.Dir2 && s.Dir5 < o2 && o2 < s.Dir2;
    return b && !a;
}

bool Contains(const FingerBranch &b, KInt32 x, KInt32 y) {
    for (KInt32 i = 0; i < b.Count; ++i)
        if (b.Xs[i] == x && b.Ys[i] == y) return true;
    return false;
}

void ExamineJunction(KInt32 width, KInt32 height, FingerRows image, KInt32 x0, KInt32 y0,
                     const FingerEyesSettings &s) {
    FingerBranchTrace r1, r2;
    // Leaves the branches erased, so each exit below must first redraw whatever is to stay.
    FingerTraceBranches(width, height, image, x0, y0, &r1, false, s.TraceLength, s.UseOldDirCompute);
    const FingerBranch *b1 = r1.Branches;
    // Without three branches, or if none of them ended at another junction, there is nothing to
    // repair and the image is put back.
    if (r1.BranchCount < 3 || (b1[0].Status != 2 && b1[1].Status != 2 && b1[2].Status != 2)) {
        SetTrace(image, r1, 0);
        return;
    }
    int pair = -1;
    if (SamePoint(b1[0], b1[1])) pair = 0;
    if (SamePoint(b1[1], b1[2])) pair = 1;
    if (SamePoint(b1[2], b1[0])) pair = 2;
    // Two branches ending at the same pixel enclose an eye. The branch numbered kept is the one
    // that stays erased: with 9 and 12 points the longer side disappears, and on a tie the first.
    // Redrawing the other two brings back the junction pixels they share with it.
    if (pair >= 0) {
        const int first = pair, second = (pair + 1) % 3;
        const int kept = b1[second].Count > b1[first].Count ? second : first;
        for (int k = 0; k < 3; ++k)
            if (k != kept) SetBranch(image, b1[k], 0);
        return;
    }
    // The image must be whole again before the second junction is traced from it.
    SetTrace(image, r1, 0);
    KInt32 shortCount = 0;
    for (int k = 0; k < 3; ++k) shortCount += b1[k].Count <= s.Length1;
    for (int k = 0; k < 3; ++k) {
        if (b1[k].Status != 2) continue;
        const FingerBranch &bk = b1[k];
        // The last point of a branch with status 2 is the junction at its far end.
        const KInt32 bx = bk.Xs[bk.Count - 1], by = bk.Ys[bk.Count - 1];
        FingerTraceBranches(width, height, image, bx, by, &r2, true, s.TraceLength, s.UseOldDirCompute);
        // Gives up on the whole junction, not just on this branch; the image is already complete.
        if (r2.BranchCount < 3) return;
        const FingerBranch *b2 = r2.Branches;
        // With two short branches, checks whether the far ends of branches k and j are linked by a
        // branch of the second junction. The three junctions then form a triangle, which is
        // replaced by three lines from its centre.
        if (shortCount >= 2) {
            for (int j : kOthers[k]) {
                int match = -1;
                for (int b = 0; b < 3 && match < 0; ++b)
                    if (SamePoint(b1[j], b2[b])) match = b;
                if (match < 0) continue;
                // The sides are erased before the new lines are drawn, since these may run over
                // the same pixels.
                SetBranch(image, b1[k], kBackground);
                SetBranch(image, b1[j], kBackground);
                SetBranch(image, b2[match], kBackground);
                const KInt32 x2 = bx, y2 = by;
                const KInt32 x3 = b1[j].Xs[b1[j].Count - 1], y3 = b1[j].Ys[b1[j].Count - 1];
                // Integer mean of the corners: (10, 10), (16, 10) and (13, 15) give (13, 11).
                const KInt32 cx = (x2 + x3 + x0) / 3, cy = (y2 + y3 + y0) / 3;
                DrawRidge(width, height, image, cx, cy, x2, y2);
                DrawRidge(width, height, image, cx, cy, x3, y3);
                DrawRidge(width, height, image, cx, cy, x0, y0);
                return;
            }
        }
        // The branch of the far junction that runs back along this one is identified by the middle
        // pixel, because points near the ends may belong to several branches. If no branch
        // contains it, branch 0 is assumed. The remaining two are the lines leading away from the
        // far junction.
        const KInt32 mx = bk.Xs[bk.Count / 2], my = bk.Ys[bk.Count / 2];
        int r = 0;
        for (int b = 0; b < 3; ++b)
            if (Contains(b2[b], mx, my)) {
                r = b;
                break;
            }
        const int far1 = kOthers[r][0], far2 = kOthers[r][1];
        const int o1 = kOthers[k][0], o2 = kOthers[k][1];
        // Erases the connecting piece and then redraws the lines on both sides. The order matters,
        // because the junction pixels and possibly some beside them belong to the piece as well as
        // to those lines.
        auto rewire = [&](KInt32 from, KInt32 to) {
            SetBranch(image, bk, kBackground, from, to);
            SetBranch(image, b1[o1], 0, 0, std::min(b1[o1].Count, s.LengthT));
            SetBranch(image, b1[o2], 0, 0, std::min(b1[o2].Count, s.LengthT));
            SetBranch(image, b2[far1], 0);
            SetBranch(image, b2[far2], 0);
        };
        // A connection shorter than Length2 between two junctions that both fit the pattern is
        // removed over its full length.
        if (bk.Count < s.Length2 && PatternPasses(r1, s) && PatternPasses(r2, s)) {
            rewire(0, bk.Count);
            return;
        }
        // Here the two remaining lines at either junction leave in nearly the same direction. Only
        // the inner points of the connection are erased, so its two end pixels are not touched by
        // the erasure.
        if (bk.Count <= s.Length3 && FingerDirectionAngle(b1[o1].Direction, b1[o2].Direction) <= s.DirDiff &&
            FingerDirectionAngle(b2[far1].Direction, b2[far2].Direction) <= s.DirDiff) {
            rewire(1, bk.Count - 1);
            return;
        }
    }
}

}  // namespace

void FingerEyesElimination(KInt32 width, KInt32 height, FingerRows image, FingerRows orientations,
                           const FingerEyesSettings &settings) {
    KErrorClear();
    if (!image || !orientations) return;
    if (settings.TraceLength <= 0) return;
    FingerEyesSettings s = settings;
    // The trace stores at most kFingerBranchPoints points per branch.
    s.TraceLength = std::min(s.TraceLength, kFingerBranchPoints);
    // Junctions within 21 pixels of the border are left as they are. Each one is judged on the
    // image as changed so far, so a junction that an earlier repair removed is not examined again.
    for (KInt32 y = 21; y < height - 21; ++y)
        for (KInt32 x = 21; x < width - 21; ++x) {
            if (image[y][x] != 0 || (orientations[y][x] & kFingerBadMark)) continue;
            if (FingerCrossingNumber(width, height, image, x, y) != 3) continue;
            ExamineJunction(width, height, image, x, y, s);
        }
}

}  // namespace Vantor::Internal

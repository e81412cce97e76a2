// Foreground, crop, rectangle scaling, coordinate conversion and the copies
// between the source image and the engine's rows.
#include "FingerGeometry.hpp"

#include "FingerWork.hpp"
#include "internal/KCheck.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace Vantor::Internal {

namespace {

constexpr KInt64 kInt32Max = std::numeric_limits<KInt32>::max();

// Clamps a 64-bit result into the 32-bit range, so an extreme product or extent ends at the limit
// instead of wrapping to the other sign.
KInt32 Saturate(KInt64 v) {
    return static_cast<KInt32>(std::min<KInt64>(std::max<KInt64>(v, std::numeric_limits<KInt32>::min()), kInt32Max));
}

// Rounded mean and rounded variance of n values given their sum and the
// values themselves through `at`.
template <typename At>
KInt64 Variance(KInt32 n, At at) {
    // An empty span has variance 0, which passes every variance limit as flat;
    // FingerFindForegroundBounds relies on this once all columns are trimmed away.
    if (n <= 0) return 0;
    KInt64 sum = 0;
    for (KInt32 i = 0; i < n; ++i) sum += at(i);
    // Adding n / 2 rounds to nearest for the non-negative samples used here: 10 and 12 give mean
    // (22 + 1) / 2 = 11 and variance (2 + 1) / 2 = 1.
    const KInt64 mean = (sum + n / 2) / n;
    KInt64 squares = 0;
    for (KInt32 i = 0; i < n; ++i) {
        const KInt64 d = at(i) - mean;
        squares += d * d;
    }
    return (squares + n / 2) / n;
}

// Every feature point of the record: the main ones (the first four
// sub-records and the three point lists) and the light pair.
template <typename F>
void ForEachMainPoint(KFRecord *pRecord, F f) {
    // The coordinates go to f by reference, so the same walk serves both reading and rewriting in
    // place. The loop depends on the sub-record constants being consecutive.
    for (int s = KFR_SUB_RECORD; s <= KFR_NOT_FILTERED_INVERTED_SUB_RECORD; ++s) {
        KFSubRecord &sub = pRecord->SubRecords[s];
        KFMinutia *m = K_LIST_ITEMS(sub.Minutiae, KFMinutia);
        for (KInt32 i = 0; i < sub.Minutiae.Count; ++i) f(m[i].X, m[i].Y);
    }
    KFCore *cores = K_LIST_ITEMS(pRecord->Cores, KFCore);
    for (KInt32 i = 0; i < pRecord->Cores.Count; ++i) f(cores[i].X, cores[i].Y);
    KFDelta *deltas = K_LIST_ITEMS(pRecord->Deltas, KFDelta);
    for (KInt32 i = 0; i < pRecord->Deltas.Count; ++i) f(deltas[i].X, deltas[i].Y);
    KFDoubleCore *doubles = K_LIST_ITEMS(pRecord->DoubleCores, KFDoubleCore);
    for (KInt32 i = 0; i < pRecord->DoubleCores.Count; ++i) f(doubles[i].X, doubles[i].Y);
}

// The light pair is walked separately because its points can have a resolution and origin of their
// own in the pixel conversions.
template <typename F>
void ForEachLightPoint(KFRecord *pRecord, F f) {
    for (int s = KFR_LIGHT_SUB_RECORD; s <= KFR_LIGHT_INVERTED_SUB_RECORD; ++s) {
        KFSubRecord &sub = pRecord->SubRecords[s];
        KFMinutia *m = K_LIST_ITEMS(sub.Minutiae, KFMinutia);
        for (KInt32 i = 0; i < sub.Minutiae.Count; ++i) f(m[i].X, m[i].Y);
    }
}

// Scales a record coordinate by resolution / 500, rounded to nearest, then makes it relative to
// origin: v = 100 at resolution 250 with origin 10 gives 50250 / 500 - 10 = 40. The result is
// unsigned 16-bit, so origin must not exceed the scaled coordinate. A left or top edge from
// FingerRecordBounds at the same resolution meets this, as it is rounded down.
KUInt16 ToPixel(KUInt16 v, KInt32 resolution, KInt32 origin) {
    return static_cast<KUInt16>((KInt64{resolution} * v + 250) / 500 - origin);
}

// Inverse of ToPixel: adds the origin back, then scales by 500 / resolution with rounding. Pixel
// 40 with origin 10 at resolution 250 gives (50000 + 250) / 500 = 100. The resolution is the
// divisor, so callers must exclude zero.
KUInt16 FromPixel(KUInt16 v, KInt32 origin, KInt32 resolution) {
    return static_cast<KUInt16>(((KInt64{v} + origin) * 1000 + resolution) / (2 * KInt64{resolution}));
}

// Aligns one side of the crop so that a 2x or 4x reduction divides it into
// whole pixel blocks.
void AlignSide(KInt32 &origin, KInt32 &size, KInt32 limit, KInt32 resolution, KInt32 processing) {
    auto roundDown = [](KInt32 v, KInt32 m) { return v / m * m; };
    auto roundUp = [](KInt32 v, KInt32 m) { return static_cast<KInt32>((KInt64{v} + m - 1) / m * m); };
    // Only the size decides whether anything changes, since FingerImageToRows counts its blocks
    // from the region's own origin. Origin 6, size 10 and limit 15 become origin 4 and size 12;
    // that ends at 16, past the limit, so the size drops to 8.
    if (KInt64{resolution} == 2 * KInt64{processing} && size % 4 != 0) {
        origin = roundDown(origin, 4);
        size = roundUp(size, 4);
        // One step back is enough for a side that fitted before: the origin only moved down and
        // the size grew by at most 3.
        if (KInt64{origin} + size > limit) size -= 4;
    } else if (resolution == processing && size % 2 != 0) {
        origin = roundDown(origin, 2);
        size = roundUp(size, 2);
        if (KInt64{origin} + size > limit) size -= 2;
    }
}

}  // namespace

// The two axes are aligned independently, so an image whose horizontal and vertical resolutions
// differ may have just one side adjusted.
void FingerAlignCrop(FingerRect *pCrop, KInt32 width, KInt32 height, KInt32 rh, KInt32 rv, KInt32 ph, KInt32 pv) {
    AlignSide(pCrop->X, pCrop->W, width, rh, ph);
    AlignSide(pCrop->Y, pCrop->H, height, rv, pv);
}

// Trims flat columns and rows from all four edges until a pass changes nothing. A line is flat
// when its variance, taken only over the current bounds, is at most varianceLimit. Every pass that
// changes something shrinks the rectangle, so the loop ends. A completely flat image ends with l =
// width and t = height, which yields a rectangle of zero width and height.
FingerRect FingerFindForegroundBounds(KInt32 width, KInt32 height, KInt32 stride, const KByte *pixels,
                                      KUInt8 varianceLimit) {
    const KInt64 limit = varianceLimit;
    auto p = [&](KInt32 r, KInt32 c) -> KInt64 { return pixels[static_cast<std::size_t>(r) * stride + c]; };
    auto columnVariance = [&](KInt32 c, KInt32 top, KInt32 bottom) {
        return Variance(bottom - top + 1, [&](KInt32 i) { return p(top + i, c); });
    };
    auto rowVariance = [&](KInt32 r, KInt32 left, KInt32 right) {
        return Variance(right - left + 1, [&](KInt32 i) { return p(r, left + i); });
    };
    KInt32 l = 0, r = width - 1, t = 0, b = height - 1;
    // Another pass is needed because trimming rows shortens the columns, and a column that passed
    // thanks to a removed row may now be flat.
    for (;;) {
        KInt32 nl = l;
        while (nl <= r && columnVariance(nl, t, b) <= limit) ++nl;
        KInt32 nr = r;
        if (nl <= r)
            while (nr >= nl && columnVariance(nr, t, b) <= limit) --nr;
        // Rows are measured over the columns just trimmed in this pass, not over the old l and r.
        KInt32 nt = t;
        while (nt <= b && rowVariance(nt, nl, nr) <= limit) ++nt;
        KInt32 nb = b;
        if (nt <= b)
            while (nb >= nt && rowVariance(nb, nl, nr) <= limit) --nb;
        if (nl == l && nr == r && nt == t && nb == b) break;
        l = nl;
        r = nr;
        t = nt;
        b = nb;
    }
    return FingerRect{l, t, r - l + 1, b - t + 1};
}

// Fits the wanted crop size into the frame, centres it, and, if the frame leaves enough room,
// moves it to the window with the most local contrast. The size arguments are both input and
// output, and the search may change the crop's proportions. All outputs are written at the very
// end, so an error leaves them as they were.
KResult FingerFindCropRegion(KInt32 fw, KInt32 fh, KInt32 stride, const KByte *origin, KInt32 *pDx, KInt32 *pDy,
                             KInt32 *pCropWidth, KInt32 *pCropHeight) {
    KErrorClear();
    if (!pDx || !pDy || !pCropWidth || !pCropHeight) return KSetError(KE_ArgumentNull);
    KInt32 cw = *pCropWidth, ch = *pCropHeight;
    if (fw < 0 || fh < 0 || cw < 0 || ch < 0) return KSetError(KE_ArgumentOutOfRange);
    KInt32 dx = 0, dy = 0;
    if (cw > fw) {
        // Excess width is traded for height to keep the area: a 400 x 300 crop in a frame 300 wide
        // becomes 300 x 400. The height step below does the same in reverse, but caps the width at
        // the frame, so there the area can shrink.
        const double r = fw == 0 ? ch : static_cast<double>(cw) * ch / fw;
        cw = fw;
        ch = r < 2147483647.0 ? static_cast<KInt32>(r + 0.5) : 2147483647;
    }
    if (ch > fh) {
        const double r = fh == 0 ? cw : static_cast<double>(cw) * ch / fh;
        cw = static_cast<KInt32>(std::min<double>(fw, r) + 0.5);
        ch = fh;
        dy = 0;
    } else {
        dy = (fh - ch) / 2;
    }
    dx = (fw - cw) / 2;
    // Each grid cell stands for 2 columns by 3 rows of pixels; cell (j, k) is centred on pixel row
    // 7 + 3j and column 5 + 2k. The margins keep every sample below inside the frame.
    const KInt32 gw = (fw - 10) / 2, gh = (fh - 14) / 3;
    // Searching is worthwhile only if the frame exceeds the crop by more than 20 pixels on some
    // side. The pixels are read only then, so a null origin is accepted otherwise.
    const bool search = KInt64{fw} > KInt64{cw} + 20 || KInt64{fh} > KInt64{ch} + 20;
    if (search && gw > 0 && gh > 0) {
        if (!origin) return KSetError(KE_ArgumentNull);
        FingerBuffer<KInt32> grid;
        FingerBuffer<KInt64> sums;
        if (KResult r = grid.Alloc(static_cast<std::uint64_t>(gw) * static_cast<std::uint64_t>(gh), true)) return r;
        if (KResult r = sums.Alloc(static_cast<std::uint64_t>(gw))) return r;
        auto g = [&](KInt32 row, KInt32 column) -> KInt32 & {
            return grid[static_cast<std::uint64_t>(row) * static_cast<std::uint64_t>(gw) + column];
        };
        auto p = [&](KInt32 row, KInt32 column) -> KInt32 {
            return origin[static_cast<std::size_t>(row) * stride + column];
        };
        // Division truncates toward zero, so without this test a height of 19 would still run t =
        // 0 and write grid row 1 of a grid with one row.
        if (fh > 20)
            for (KInt32 t = 0; t <= (fh - 21) / 3; ++t) {
                const KInt32 r0 = 7 + 3 * t, r1 = 13 + 3 * t;
                for (KInt32 k = 1; k < gw; ++k) {
                    const KInt32 c = 5 + 2 * k;
                    // Each difference is added to the cell at its midpoint. Rows r0 and r1 have
                    // their middle at 10 + 3t, the centre of grid row t + 1, while the horizontal
                    // difference lies on r0 itself, row t. The vertical one is taken at column c -
                    // 2, the centre of cell k - 1, which is why k starts at 1.
                    g(t + 1, k) += std::abs(p(r0, c - 2) - p(r1, c + 2)) + std::abs(p(r0, c + 2) - p(r1, c - 2));
                    g(t, k) += std::abs(p(r0, c + 2) - p(r0, c - 2));
                    g(t + 1, k - 1) += std::abs(p(r0, c - 2) - p(r1, c - 2));
                }
            }
        constexpr double kRoot2 = 1.4142135623730951, kRoot4Of2 = 1.189207115002721;
        // Five window shapes of about equal area are tried, from wide to tall, with each step
        // dividing the width and multiplying the height by the fourth root of 2. A 200 x 300 crop
        // starts at 141 x 71 cells, passes 100 x 100 and ends at 71 x 142.
        KInt32 ww = static_cast<KInt32>(((cw + 1) / 2) * kRoot2 + 0.5);
        KInt32 wh = static_cast<KInt32>(((ch + 1) / 3) / kRoot2 + 0.5);
        KInt64 best = 0;
        KInt32 gx = 0, gy = 0;
        for (int shape = 0; shape < 5; ++shape) {
            if (ww <= gw && wh <= gh) {
                for (KInt32 k = 0; k < gw; ++k) {
                    // sums[k] holds column k over the wh grid rows starting at j. Moving down one
                    // row then costs one addition and one subtraction per column.
                    sums[k] = 0;
                    for (KInt32 j = 0; j < wh; ++j) sums[k] += g(j, k);
                }
                KInt64 shapeBest = 0;
                KInt32 bestK = 0, bestJ = 0;
                // Stopping before gh - wh keeps the row j + wh, read when the sums move down,
                // inside the grid.
                for (KInt32 j = 0; j < gh - wh; ++j) {
                    KInt64 total = 0;
                    for (KInt32 k = 0; k < gw; ++k) {
                        // The test comes before column k is added, so total covers at most the ww
                        // columns ending at k - 1 and bestK is one past the window's right edge.
                        // The strict comparison keeps the topmost, then leftmost, of equal
                        // windows.
                        if (total > shapeBest) {
                            shapeBest = total;
                            bestK = k;
                            bestJ = j;
                        }
                        total += sums[k];
                        if (k >= ww) total -= sums[k - ww];
                    }
                    for (KInt32 k = 0; k < gw; ++k) sums[k] += g(j + wh, k) - g(j, k);
                }
                if (shapeBest > best) {
                    best = shapeBest;
                    cw = static_cast<KInt32>(std::min<KInt64>(2 * KInt64{ww}, fw));
                    ch = static_cast<KInt32>(std::min<KInt64>(3 * KInt64{wh}, fh));
                    // bestK can be smaller than ww when the best total was reached before the
                    // window had filled; the left edge is then the first column.
                    gx = std::max(bestK - ww, 0);
                    gy = bestJ;
                }
            }
            ww = static_cast<KInt32>(ww / kRoot4Of2 + 0.5);
            wh = static_cast<KInt32>(wh * kRoot4Of2 + 0.5);
        }
        // With no contrast found, or no shape that fits, the centred crop computed above stands.
        // Otherwise the cell position is turned back into pixels with the same 5 and 7 offsets as
        // the grid.
        if (best > 0) {
            dx = 2 * gx + 5;
            dy = 3 * gy + 7;
        }
    }
    *pDx = dx;
    *pDy = dy;
    *pCropWidth = cw;
    *pCropHeight = ch;
    return 0;
}

// Rounds v * to / from to nearest, so 101 from 500 to 250 gives 51. Position and size are rounded
// separately, so the scaled right or bottom edge can differ by a pixel from scaling that edge
// directly. rh and rv are divisors and must not be zero.
FingerRect FingerScaleRect(const FingerRect &rect, KInt32 rh, KInt32 rv, KInt32 ph, KInt32 pv) {
    auto scale = [](KInt32 v, KInt32 from, KInt32 to) {
        return Saturate((KInt64{from} + 2 * KInt64{v} * to) / (2 * KInt64{from}));
    };
    return FingerRect{scale(rect.X, rh, ph), scale(rect.Y, rv, pv), scale(rect.W, rh, ph), scale(rect.H, rv, pv)};
}

// Grows rect until it covers every feature point at resolution rh x rv. Left and top round down
// while right and bottom round up: x = 101 at 250 lies at 50.5 and extends the range to 50 and 51.
// Whichever way ToPixel rounds, the point stays inside.
FingerRect FingerRecordBounds(const KFRecord *pRecord, KInt32 rh, KInt32 rv, const FingerRect &rect) {
    // r and b are inclusive edges, hence the - 1 here and the + 1 when the size is rebuilt.
    KInt64 l = rect.X, t = rect.Y, r = KInt64{rect.X} + rect.W - 1, b = KInt64{rect.Y} + rect.H - 1;
    auto cover = [&](KUInt16 &x, KUInt16 &y) {
        l = std::min<KInt64>(l, KInt64{rh} * x / 500);
        t = std::min<KInt64>(t, KInt64{rv} * y / 500);
        r = std::max<KInt64>(r, (KInt64{rh} * x + 499) / 500);
        b = std::max<KInt64>(b, (KInt64{rv} * y + 499) / 500);
    };
    // The cast only satisfies the shared walkers, which take a mutable record; cover reads the
    // coordinates and changes nothing.
    KFRecord *record = const_cast<KFRecord *>(pRecord);
    ForEachMainPoint(record, cover);
    ForEachLightPoint(record, cover);
    return FingerRect{Saturate(l), Saturate(t), Saturate(r - l + 1), Saturate(b - t + 1)};
}

// Rewrites the coordinates in place, so a second call would convert them again. Here the
// resolutions come before the origins; FingerRecordFromPixels takes the origins first.
void FingerRecordToPixels(KFRecord *pRecord, KInt32 ph, KInt32 pv, KInt32 px, KInt32 py, KInt32 lh, KInt32 lv,
                          KInt32 lx, KInt32 ly) {
    ForEachMainPoint(pRecord, [&](KUInt16 &x, KUInt16 &y) {
        x = ToPixel(x, ph, px);
        y = ToPixel(y, pv, py);
    });
    ForEachLightPoint(pRecord, [&](KUInt16 &x, KUInt16 &y) {
        x = ToPixel(x, lh, lx);
        y = ToPixel(y, lv, ly);
    });
}

void FingerRecordFromPixels(KFRecord *pRecord, KInt32 px, KInt32 py, KInt32 ph, KInt32 pv, KInt32 lx, KInt32 ly,
                            KInt32 lh, KInt32 lv) {
    // A group whose resolutions are not both positive keeps its pixel coordinates, which also
    // protects the division in FromPixel. The main and light groups are decided separately.
    if (ph > 0 && pv > 0)
        ForEachMainPoint(pRecord, [&](KUInt16 &x, KUInt16 &y) {
            x = FromPixel(x, px, ph);
            y = FromPixel(y, py, pv);
        });
    if (lh > 0 && lv > 0)
        ForEachLightPoint(pRecord, [&](KUInt16 &x, KUInt16 &y) {
            x = FromPixel(x, lx, lh);
            y = FromPixel(y, ly, lv);
        });
}

// Resamples the region to tw x th, choosing the method from the exact size ratio: plain copy,
// block average for 2x or 4x reduction, fixed weights for 2x enlargement, bilinear for the rest.
// The region must lie inside the source, as reads are not clipped. An empty region or target
// leaves the rows untouched.
void FingerImageToRows(const FingerRect &region, KInt32 stride, const KByte *pixels, KInt32 tw, KInt32 th,
                       FingerRows rows) {
    const KInt32 w = region.W, h = region.H;
    if (w <= 0 || h <= 0 || tw <= 0 || th <= 0) return;
    auto p = [&](KInt32 r, KInt32 c) -> KInt32 {
        return pixels[static_cast<std::size_t>(region.Y + r) * static_cast<std::size_t>(stride) +
                      static_cast<std::size_t>(region.X + c)];
    };
    if (w == tw && h == th) {
        for (KInt32 i = 0; i < th; ++i)
            for (KInt32 j = 0; j < tw; ++j) rows[i][j] = static_cast<KByte>(p(i, j));
        return;
    }
    for (KInt32 n : {2, 4})
        if (KInt64{w} == KInt64{n} * tw && KInt64{h} == KInt64{n} * th) {
            // Half the block's pixel count makes the division round to nearest: 10, 11, 11 and 12
            // sum to 44, and (44 + 2) / 4 = 11.
            const KInt32 half = n * n / 2;
            for (KInt32 i = 0; i < th; ++i)
                for (KInt32 j = 0; j < tw; ++j) {
                    KInt32 sum = 0;
                    for (KInt32 a = 0; a < n; ++a)
                        for (KInt32 b = 0; b < n; ++b) sum += p(n * i + a, n * j + b);
                    rows[i][j] = static_cast<KByte>((sum + half) / (n * n));
                }
            return;
        }
    if (KInt64{tw} == 2 * KInt64{w} && KInt64{th} == 2 * KInt64{h}) {
        for (KInt32 i = 0; i < h; ++i)
            for (KInt32 c = 0; c < w; ++c) {
                const KInt32 C = p(i, c);
                // Border pixels are simply repeated four times; only interior ones are blended
                // with their upper and left neighbours.
                KInt32 v[4] = {C, C, C, C};
                if (i > 0 && c > 0 && i < h - 1 && c < w - 1) {
                    const KInt32 ul = p(i - 1, c - 1), u = p(i - 1, c), l = p(i, c - 1);
                    // The weights 9, 3, 3 and 1 sum to 16, with 9 on the sample nearest to each
                    // output pixel. With ul = 16 and the others 0, the four outputs are 9, 3, 3
                    // and 1.
                    v[0] = (9 * ul + 3 * u + 3 * l + C + 8) >> 4;
                    v[1] = (3 * ul + 9 * u + l + 3 * C + 8) >> 4;
                    v[2] = (3 * ul + u + 9 * l + 3 * C + 8) >> 4;
                    v[3] = (ul + 3 * u + 3 * l + 9 * C + 8) >> 4;
                }
                rows[2 * i][2 * c] = static_cast<KByte>(v[0]);
                rows[2 * i][2 * c + 1] = static_cast<KByte>(v[1]);
                rows[2 * i + 1][2 * c] = static_cast<KByte>(v[2]);
                rows[2 * i + 1][2 * c + 1] = static_cast<KByte>(v[3]);
            }
        return;
    }
    // Bilinear: a source position and its two weights per target index.
    struct Tap {
        KInt32 First, Second, Near, Far;
    };
    auto tap = [](KInt32 i, KInt32 source, KInt32 target) {
        const KInt64 scaled = KInt64{i} * source;
        Tap t{};
        t.First = static_cast<KInt32>(scaled / target);
        // The fractional position in 1/256 steps, rounded. For 3 source samples and 2 targets, i =
        // 1 gives First = 1, remainder 1 and Far = (2 + 512) / 4 = 128.
        t.Far = static_cast<KInt32>((target + (scaled % target) * 512) / (2 * KInt64{target}));
        t.Near = 256 - t.Far;
        // When the sizes differ, a target that falls on a source sample is averaged equally with
        // the next one; an axis of unchanged size keeps its samples exact.
        if (t.Far == 0 && source != target) t.Far = t.Near = 128;
        // The last sample stands in for a neighbour beyond the edge.
        t.Second = t.First + 1 >= source ? source - 1 : t.First + 1;
        return t;
    };
    for (KInt32 i = 0; i < th; ++i) {
        const Tap r = tap(i, h, th);
        for (KInt32 j = 0; j < tw; ++j) {
            const Tap c = tap(j, w, tw);
            // Near and Far sum to 256 on each axis, so the four products sum to 65536; adding
            // 32768 before the shift rounds to nearest.
            rows[i][j] = static_cast<KByte>((c.Near * (r.Near * p(r.First, c.First) + r.Far * p(r.Second, c.First)) +
                                             r.Near * c.Far * p(r.First, c.Second) +
                                             r.Far * c.Far * p(r.Second, c.Second) + 32768) >>
                                            16);
        }
    }
}

// Draws the pw x ph rows into the region by nearest lower sample and paints the rest of each image
// row with fill. Bytes between width and stride are not touched.
void FingerRowsToImage(KInt32 pw, KInt32 ph, FingerRows rows, const FingerRect &region, KInt32 width, KInt32 height,
                       KInt32 stride, KByte *pixels, KByte fill) {
    // The region may start at negative coordinates: drawing is clipped to the image, but the
    // source index still counts from the unclipped edge. With X = -2, W = 10 and pw = 5, column 0
    // takes source column 2 * 5 / 10 = 1.
    const KInt32 x0 = std::max(region.X, 0), y0 = std::max(region.Y, 0);
    const KInt32 x1 = std::min<KInt64>(KInt64{region.X} + region.W, width),
                 y1 = std::min<KInt64>(KInt64{region.Y} + region.H, height);
    for (KInt32 r = 0; r < height; ++r) {
        KByte *row = pixels + static_cast<std::size_t>(r) * static_cast<std::size_t>(stride);
        if (r < y0 || r >= y1 || pw <= 0 || ph <= 0) {
            std::fill(row, row + width, fill);
            continue;
        }
        const KInt32 j = r - region.Y;
        const KByte *source = rows[KInt64{j} * ph / region.H];
        std::fill(row, row + x0, fill);
        for (KInt32 c = x0; c < x1; ++c) row[c] = source[KInt64{c - region.X} * pw / region.W];
        std::fill(row + x1, row + width, fill);
    }
}

}  // namespace Vantor::Internal

// Row images, the block feature record, the integer square root and the
// grayscale enhancement passes of the finger engine.
#include "FingerImage.hpp"

#include "FingerWork.hpp"

#include "KError.h"
#include "KMemory.h"
#include "internal/KCheck.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace Vantor::Internal {

namespace {

// Holds images as arrays of separately allocated rows, takes integer square roots from tables
// built at compile time, and runs the grayscale passes that smooth, denoise and stretch an image.
// The box mean and the normalisation move a window of sums down the image and collect a finished
// row in a buffer before storing it, which lets them overwrite an image they still read. The
// Wiener filter chains the 3 x 3 mean and the local deviation through two scratch images, in that
// order, because the deviation needs the mean.
KResult Absent() { return KSetError(KE_ArgumentNull); }

// ---- square-root tables -------------------------------------------------------

constexpr KInt32 IntegerSqrt(KInt32 v) {
    // A linear search is enough because the tables are built at compile time. The largest argument
    // is 65535, where r stops at 255 and the test reaches 256 * 256 without overflow.
    KInt32 r = 0;
    while ((r + 1) * (r + 1) <= v) ++r;
    return r;
}

// Entry of a bucket table: the root of the bucket's largest value.
template <std::size_t N>
constexpr std::array<KByte, N> BucketTable(KInt32 shift, KInt32 first) {
    std::array<KByte, N> table{};
    for (std::size_t i = 0; i < N; ++i) {
        // Bucket i holds the values for which v >> shift equals i + first. With shift 4 and first
        // 16, bucket 0 covers 256 to 271 and stores 16, the root of 271; the last of 48 buckets
        // ends at 1023 and stores 31.
        const KInt32 largest = ((static_cast<KInt32>(i) + first + 1) << shift) - 1;
        table[i] = static_cast<KByte>(IntegerSqrt(largest));
    }
    return table;
}

constexpr FingerSqrtTables MakeSqrtTables() {
    FingerSqrtTables t{};
    for (KInt32 v = 0; v < 256; ++v) {
        const KInt32 r = IntegerSqrt(v);
        // round(sqrt(v)): up when v >= r^2 + r + 1, that is sqrt(v) > r + 1/2.
        t.Small[static_cast<std::size_t>(v)] = static_cast<KByte>(v >= r * r + r + 1 ? r + 1 : r);
    }
    // The tables join at 1024, 4096 and 16384, and the last ends at 65535. No bucket is wide
    // enough to hold two perfect squares, which is why FingerSqrt needs one correction step at
    // most. Shifts and offsets must agree with the indexing there.
    t.T1024 = BucketTable<48>(4, 16);
    t.T4096 = BucketTable<96>(5, 32);
    t.T16384 = BucketTable<192>(6, 64);
    t.T65536 = BucketTable<384>(7, 128);
    return t;
}

constexpr FingerSqrtTables kSqrtTables = MakeSqrtTables();

// ---- box means ------------------------------------------------------------------

KInt32 ColumnsInside(KInt32 x, KInt32 radius, KInt32 width) {
    // At x = 0 with radius 2 and width 10 this gives 2 - 0 + 1 = 3 columns.
    return std::min(x + radius, width - 1) - std::max(x - radius, 0) + 1;
}

// Box mean of `source` rows into `write(y, row)`; `source` may be the image
// being written when `ring` tracks it.
template <typename Read, typename Write>
KResult BoxMeanRows(KInt32 width, KInt32 height, KInt32 radius, Read read, Write write) {
    FingerWindowSums<1> sums;
    if (KResult r = sums.Init(width, height, radius)) return r;
    FingerBuffer<KByte> out;
    if (KResult r = out.Alloc(static_cast<std::uint64_t>(width))) return r;
    // The radius is read back from the sums so that the divisor counts the same window that was
    // summed.
    const KInt32 n = sums.Radius();
    for (KInt32 y = 0; y < height; ++y) {
        sums.MoveTo(y, [&](KInt32 row, KInt32 *values) {
            const KByte *p = read(row);
            for (KInt32 x = 0; x < width; ++x) values[x] = p[x];
        });
        // Dividing by the pixels inside the image, not by the full window, keeps the borders from
        // darkening: with radius 1 a corner pixel divides by 2 * 2 = 4.
        const KInt64 rows = sums.RowCount();
        for (KInt32 x = 0; x < width; ++x)
            out[x] = static_cast<KByte>(sums.Sum(x - n, x + n) / (rows * ColumnsInside(x, n, width)));
        write(y, out.Data());
    }
    return 0;
}

}  // namespace

// ---- row images -------------------------------------------------------------------

KResult FingerRowsAlloc(KInt32 width, KInt32 height, FingerRows *pImage) {
    if (!pImage) return KSetArgNull(L"pImage");
    *pImage = nullptr;
    if (width < 0 || height < 0) return KSetError(KE_ArgumentOutOfRange);
    // At least one byte is requested, so a height of 0 still gives an array that FingerRowsFree
    // can release. The size is formed in 64 bits because a large height times the pointer size
    // passes 32 bits.
    const KInt64 arrayBytes = std::max<KInt64>(1, KInt64{height} * static_cast<KInt64>(sizeof(KByte *)));
    if (arrayBytes > 0xFFFFFFFFll) return KSetError(KE_OutOfMemory);
    void *block = nullptr;
    if (KResult r = KCAlloc(static_cast<KSizeType>(arrayBytes), &block)) return r;
    auto image = static_cast<FingerRows>(block);
    for (KInt32 y = 0; y < height; ++y) {
        void *row = nullptr;
        if (KResult r = KAlloc(static_cast<KSizeType>(std::max(width, 1)), &row)) {
            // Rows 0 to y - 1 exist when row y fails, so y is the height to free.
            FingerRowsFree(image, y);
            return r;
        }
        image[y] = static_cast<KByte *>(row);
    }
    *pImage = image;
    return 0;
}

// The height must be the one given to FingerRowsAlloc: a smaller one leaks rows, a larger one
// reads past the pointer array.
void FingerRowsFree(FingerRows image, KInt32 height) {
    if (!image) return;
    for (KInt32 y = 0; y < height; ++y) KFree(image[y]);
    KFree(image);
}

KResult FingerRowsCopy(FingerRows destination, FingerRows source, KInt32 width, KInt32 height) {
    if (!destination || !source) return Absent();
    // Rows shared by both images are skipped, since memcpy must not be given overlapping memory.
    for (KInt32 y = 0; y < height; ++y)
        if (destination[y] != source[y]) std::memcpy(destination[y], source[y], static_cast<std::size_t>(width));
    return 0;
}

KResult FingerRowsInvert(FingerRows source, FingerRows destination, KInt32 width, KInt32 height) {
    if (!destination || !source) return Absent();
    // Each pixel is read before it is written, so both images may be the same. In a binary image
    // ridge 0 and background 255 change places.
    for (KInt32 y = 0; y < height; ++y)
        for (KInt32 x = 0; x < width; ++x) destination[y][x] = static_cast<KByte>(~source[y][x]);
    return 0;
}

KResult FingerRowsFill(FingerRows image, KByte value, KInt32 width, KInt32 height) {
    if (!image) return Absent();
    for (KInt32 y = 0; y < height; ++y) std::memset(image[y], value, static_cast<std::size_t>(width));
    return 0;
}

void FingerBlockCount16(KInt32 width, KInt32 height, KInt32 *pColumns, KInt32 *pRows) {
    // Either output may be null. A partial block at the right or bottom is not counted: a width of
    // 500 gives 31 columns, which cover 496 pixels.
    if (pColumns) *pColumns = width / 16;
    if (pRows) *pRows = height / 16;
}

KResult FingerPointListCreate(BlockedFeatures **pRecord) {
    if (!pRecord) return KSetError(KE_ArgumentNull);
    *pRecord = nullptr;
    void *block = nullptr;
    if (KResult r = KCAlloc(sizeof(BlockedFeatures), &block)) return r;
    auto *record = static_cast<BlockedFeatures *>(block);
    if (KResult r = KListInit(&record->SingularPoints, sizeof(FingerSingularPoint), 16, 2147483647, -1, 0)) {
        KFree(record);
        return r;
    }
    *pRecord = record;
    return 0;
}

void FingerPointListFree(BlockedFeatures *record) {
    if (!record) return;
    // The list header lies inside the record, so its items must go first.
    KListFree(&record->SingularPoints);
    KFree(record);
}

// ---- square root ------------------------------------------------------------------

const FingerSqrtTables &FingerGetSqrtTables() { return kSqrtTables; }

// The table entry is either the root or one too large. For v = 288 the index is 18 - 16 = 2 and
// the entry 17; 17 * 17 = 289 exceeds 288, so 16 is returned. Values above 65535 use the last
// entry and give 255.
KInt32 FingerSqrt(KInt32 v) {
    if (v <= 0) return 0;
    KInt32 c = 0;
    if (v < 256)
        c = kSqrtTables.Small[static_cast<std::size_t>(v)];
    else if (v < 1024)
        c = kSqrtTables.T1024[static_cast<std::size_t>((v >> 4) - 16)];
    else if (v < 4096)
        c = kSqrtTables.T4096[static_cast<std::size_t>((v >> 5) - 32)];
    else if (v < 16384)
        c = kSqrtTables.T16384[static_cast<std::size_t>((v >> 6) - 64)];
    else
        c = kSqrtTables.T65536[static_cast<std::size_t>((std::min(v, 65535) >> 7) - 128)];
    return c * c > v ? c - 1 : c;
}

// ---- grayscale passes ---------------------------------------------------------------

KResult FingerBoxMean(KInt32 width, KInt32 height, FingerRows image, KInt32 radius) {
    KErrorClear();
    if (!image) return Absent();
    if (width <= 0 || height <= 0 || radius <= 0) return 0;
    radius = FingerClampRadius(radius, width, height);
    // Rows below the window's top are still unwritten: the window's values
    // are produced before the row they centre on is overwritten.
    return BoxMeanRows(
        width, height, radius, [&](KInt32 y) { return image[y]; },
        [&](KInt32 y, const KByte *row) { std::memcpy(image[y], row, static_cast<std::size_t>(width)); });
}

KResult FingerBoxMean3x3InPlace(KInt32 width, KInt32 height, FingerRows image) {
    return FingerBoxMean(width, height, image, 1);
}

KResult FingerBoxMean3x3(KInt32 width, KInt32 height, FingerRows source, FingerRows destination) {
    KErrorClear();
    if (!source || !destination) return Absent();
    if (width <= 0 || height <= 0) return 0;
    return BoxMeanRows(
        width, height, 1, [&](KInt32 y) { return source[y]; },
        [&](KInt32 y, const KByte *row) { std::memcpy(destination[y], row, static_cast<std::size_t>(width)); });
}

void FingerSmooth3x3(KInt32 width, KInt32 height, FingerRows source, FingerRows destination) {
    KErrorClear();
    if (!source || !destination || width < 2 || height < 2) return;
    // Pixels above and to the left are read after their results are written, so running this in
    // place would feed smoothed values back in.
    for (KInt32 y = 0; y < height; ++y) {
        const bool borderRow = y == 0 || y == height - 1;
        for (KInt32 x = 0; x < width; ++x) {
            if (!borderRow && x > 0 && x < width - 1) {
                const KByte *a = source[y - 1], *b = source[y], *c = source[y + 1];
                const KInt32 diagonal = a[x - 1] + a[x + 1] + c[x - 1] + c[x + 1];
                const KInt32 side = a[x] + c[x] + b[x - 1] + b[x + 1];
                // The weights add up to 4 * 5 + 4 * 7 + 72 = 120, so a flat area keeps its value
                // and the result fits a byte. A lone 240 among zeros becomes 72 * 240 / 120 = 144.
                destination[y][x] = static_cast<KByte>((5 * diagonal + 7 * side + 72 * b[x]) / 120);
                continue;
            }
            // On the border the divisor follows the neighbours present: 4 + 3 = 7 in a corner, 4 +
            // 5 = 9 along an edge.
            KInt32 sum = 4 * source[y][x], count = 4;
            for (KInt32 dy = -1; dy <= 1; ++dy)
                for (KInt32 dx = -1; dx <= 1; ++dx) {
                    const KInt32 yy = y + dy, xx = x + dx;
                    if ((dy || dx) && yy >= 0 && yy < height && xx >= 0 && xx < width) {
                        sum += source[yy][xx];
                        ++count;
                    }
                }
            destination[y][x] = static_cast<KByte>(sum / count);
        }
    }
}

void FingerLocalDeviation3x3(KInt32 width, KInt32 height, FingerRows image, FingerRows mean, FingerRows destination) {
    KErrorClear();
    if (!image || !mean || !destination) return;
    for (KInt32 y = 0; y < height; ++y)
        for (KInt32 x = 0; x < width; ++x) {
            // These pixels have no full 3 x 3 neighbourhood. The 0 written here makes
            // FingerWienerFilter replace them by their mean.
            if (y == 0 || x == 0 || y == height - 1 || x == width - 1) {
                destination[y][x] = 0;
                continue;
            }
            KInt32 squares = 0;
            for (KInt32 dy = -1; dy <= 1; ++dy)
                for (KInt32 dx = -1; dx <= 1; ++dx) squares += image[y + dy][x + dx] * image[y + dy][x + dx];
            const KInt32 m = mean[y][x];
            // Eight zeros and one 90 have mean 10, so the variance is 8100 / 9 - 100 = 800 and the
            // deviation 28.
            destination[y][x] = static_cast<KByte>(FingerSqrt(std::clamp(squares / 9 - m * m, 0, 65535)));
        }
}

KResult FingerWienerFilter(KInt32 width, KInt32 height, FingerRows image, FingerRows meanScratch,
                           FingerRows deviationScratch, FingerRows destination) {
    KErrorClear();
    if (!image || !meanScratch || !deviationScratch || !destination) return Absent();
    if (width < 2 || height < 2) return 0;
    // Both scratch images are complete before destination is written, and the last loop reads the
    // image at its own pixel alone, which is why destination may be the image.
    if (KResult r = FingerBoxMean3x3(width, height, image, meanScratch)) return r;
    FingerLocalDeviation3x3(width, height, image, meanScratch, deviationScratch);
    KInt64 total = 0;
    for (KInt32 y = 1; y < height - 1; ++y)
        for (KInt32 x = 1; x < width - 1; ++x) total += deviationScratch[y][x];
    // The averaged inner deviation serves as the noise level of the whole image. Sizes of at least
    // 2 keep the divisor positive.
    const KInt64 noise = total / (KInt64{width - 1} * (height - 1));
    for (KInt32 y = 0; y < height; ++y)
        for (KInt32 x = 0; x < width; ++x) {
            const KInt64 mean = meanScratch[y][x];
            // Raising d to the noise level makes the correction zero where the deviation does not
            // exceed the noise, so flat areas become their mean. With noise 10, deviation 40, mean
            // 100 and pixel 140 the result is 100 + 30 * 40 / 40 = 130. When d is 0 the divisor 1
            // avoids a division by zero.
            const KInt64 d = std::max<KInt64>(deviationScratch[y][x], noise);
            const KInt64 out = mean + (d - noise) * (image[y][x] - mean) / (d != 0 ? d : 1);
            destination[y][x] = static_cast<KByte>(std::clamp<KInt64>(out, 0, 255));
        }
    return 0;
}

KResult FingerNormalize(KInt32 width, KInt32 height, FingerRows image, FingerRows mean, KInt32 radius) {
    KErrorClear();
    if (!image || !mean) return Absent();
    if (width <= 0 || height <= 0) return 0;
    radius = FingerClampRadius(radius, width, height);
    FingerWindowSums<1> sums;
    if (KResult r = sums.Init(width, height, radius)) return r;
    FingerBuffer<KByte> out;
    if (KResult r = out.Alloc(static_cast<std::uint64_t>(width))) return r;
    const KInt32 n = sums.Radius();
    for (KInt32 y = 0; y < height; ++y) {
        // The window's rows are produced before row y of `mean` is written.
        sums.MoveTo(y, [&](KInt32 row, KInt32 *values) {
            for (KInt32 x = 0; x < width; ++x) values[x] = std::abs(mean[row][x] - image[row][x]);
        });
        const KInt64 rows = sums.RowCount();
        for (KInt32 x = 0; x < width; ++x) {
            const KInt32 d = static_cast<KInt32>(sums.Sum(x - n, x + n) / (rows * ColumnsInside(x, n, width)));
            const KInt32 m = mean[y][x], p = image[y][x];
            // The span from m - d to m + d is stretched to 0..255. With m = 100 and d = 20, pixel
            // 90 gives 10 * 255 / 40 = 63, pixels up to 80 give 0 and those from 120 give 255.
            // When d is 0 the span is empty and the pixel is kept.
            const KInt32 lo = std::max(m - d, 0), hi = std::min(m + d, 255);
            KInt32 q = p;
            if (hi != lo) q = p <= lo ? 0 : p >= hi ? 255 : (p - lo) * 255 / (hi - lo);
            out[x] = static_cast<KByte>(q);
        }
        std::memcpy(mean[y], out.Data(), static_cast<std::size_t>(width));
    }
    return 0;
}

}  // namespace Vantor::Internal

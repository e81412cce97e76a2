// The Gabor filter bank, its sampling grids and the grid responses.
#include "FaceFilterBank.hpp"

#include "FaceCommon.hpp"
#include "internal/KBoundary.hpp"
#include "internal/KCoreAllocator.hpp"
#include "internal/KHeap.hpp"

#include <cmath>
#include <cstring>

namespace Vantor::Internal {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kFourPi = 12.566370614359172;
constexpr double kFourPiSquared = 39.47841760435743;

// Raw heap memory for plain types, without constructors, to be released with KHeapFree. A count of
// 0 is raised to 1, so a null result can be read as a failed allocation.
template <typename T>
T *HeapArray(std::size_t count, bool zeroed) {
    if (count == 0) count = 1;
    void *p = zeroed ? KHeapCAlloc(count, sizeof(T)) : KHeapAlloc(count * sizeof(T));
    return static_cast<T *>(p);
}

// Kernels are stored scale by scale: orientation o of the scale with index s, counted from the
// bank's first, is at s * OrientationCount + o.
KInt32 KernelCount(const FaceFilterGrid &grid) { return grid.ScaleCount * grid.OrientationCount; }

// Tells a grid completed by FaceGridSetup from a bare bank, which has kernels but neither points
// nor means.
bool HasPoints(const FaceFilterGrid &grid) {
    return grid.ColumnCount > 0 && grid.RowCount > 0 && grid.Columns && grid.Rows && grid.RealMeans &&
           grid.ImaginaryMeans;
}

// The clipped window of a kernel of half size (hx, hy) centred on (X, Y) in a
// W x H image: offsets x0 .. x1 and y0 .. y1 (inclusive).
struct Window {
    int x0, x1, y0, y1;
};
// The point must lie inside the image; the window then holds at least the cell at offset 0. For hx
// = 16 and W = 151, X = 10 gives -10 .. 16 and X = 140 gives -16 .. 10.
Window ClippedWindow(int X, int Y, int hx, int hy, int W, int H) {
    Window w;
    w.x0 = -(X < hx ? X : hx);
    w.x1 = hx < W - X - 1 ? hx : W - X - 1;
    w.y0 = -(Y < hy ? Y : hy);
    w.y1 = hy < H - Y - 1 ? hy : H - Y - 1;
    return w;
}

// Takes a grid back to a bare bank and leaves the kernels alone. Resetting the pointers keeps a
// later setup or FaceGaborBankFree from freeing the arrays twice.
void FreeMeansAndPoints(FaceFilterGrid &grid) {
    KHeapFree(grid.Columns);
    KHeapFree(grid.Rows);
    KHeapFree(grid.RealMeans);
    KHeapFree(grid.ImaginaryMeans);
    grid.Columns = grid.Rows = nullptr;
    grid.RealMeans = grid.ImaginaryMeans = nullptr;
    grid.ColumnCount = grid.RowCount = 0;
}

// Returns -1 for a missing pointer, -2 for a wrong image size and -3 for a grid without points.
// The size has to match exactly because the stored means belong to windows clipped at the borders
// of that size.
int CheckResponseArguments(const FaceFilterGrid *pGrid, int width, int height, const KUInt8 *pPixels,
                           const double *pReal, const double *pImaginary) {
    if (!pGrid || !pPixels || !pReal || !pImaginary || !pGrid->Kernels) return -1;
    if (width != pGrid->ImageWidth || height != pGrid->ImageHeight) return -2;
    if (!HasPoints(*pGrid)) return -3;
    return 0;
}

}  // namespace

// ---- kernels ------------------------------------------------------------------

int FaceGaborKernelCreate(double frequency, double angle, FaceGaborKernel **ppKernel) {
    if (!ppKernel) return -1;
    *ppKernel = nullptr;
    // A frequency that is not positive would make an unbounded kernel.
    if (!(frequency > 0.0) || !std::isfinite(frequency) || !std::isfinite(angle)) return -1;
    // A is 1 / sigma^2 for a Gaussian with sigma = 2 pi / frequency, so the envelope widens as the
    // wave gets longer.
    const double A = frequency * frequency / kFourPiSquared;
    // The kernel reaches two sigmas to each side. A frequency of pi / 2 has sigma 4, half size 8
    // and a 17 x 17 kernel.
    const double hd = std::ceil(kFourPi / frequency);
    // Limits a side to 8193 cells, which also keeps the index r * n + c below within an int.
    if (hd > 4096.0) return -1;
    const int h = static_cast<int>(hd);
    const int n = 2 * h + 1;
    // Zeroed, so that FaceGaborKernelFree can release a kernel whose arrays were made only in
    // part.
    auto *kernel = static_cast<FaceGaborKernel *>(KHeapCAlloc(1, sizeof(FaceGaborKernel)));
    if (!kernel) return -4;
    kernel->Width = kernel->Height = n;
    kernel->Angle = angle;
    kernel->Frequency = frequency;
    kernel->Real = HeapArray<double>(std::size_t(n) * n, false);
    kernel->Imaginary = HeapArray<double>(std::size_t(n) * n, false);
    kernel->CosX = HeapArray<double>(n, false);
    kernel->SinX = HeapArray<double>(n, false);
    kernel->CosY = HeapArray<double>(n, false);
    kernel->SinY = HeapArray<double>(n, false);
    if (!kernel->Real || !kernel->Imaginary || !kernel->CosX || !kernel->SinX || !kernel->CosY || !kernel->SinY) {
        FaceGaborKernelFree(kernel);
        return -4;
    }
    // The wave vector of the kernel, split into its horizontal and vertical parts.
    const double kc = frequency * std::cos(angle), ks = frequency * std::sin(angle);
    for (int x = -h; x <= h; ++x) {
        const double g = std::exp(x * (x * (A * -0.5)));
        // The amplitude A goes into the horizontal factors alone; in the vertical ones as well it
        // would enter every product squared. The cosine factors are even in x and the sine factors
        // odd, which FaceGridResponses uses to fold pixels at equal distances together.
        kernel->CosX[x + h] = A * g * std::cos(kc * x);
        kernel->SinX[x + h] = A * g * std::sin(kc * x);
        kernel->CosY[x + h] = g * std::cos(ks * x);
        kernel->SinY[x + h] = g * std::sin(ks * x);
    }
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            // The addition theorems turn the products into A * g(x) * g(y) times the cosine or the
            // sine of kc * x + ks * y. FaceGridResponses works from the four factors and
            // FaceGridResponsesDirect from these full tables, so a change to one form has to be
            // made to the other.
            kernel->Real[r * n + c] = kernel->CosX[c] * kernel->CosY[r] - kernel->SinX[c] * kernel->SinY[r];
            kernel->Imaginary[r * n + c] = kernel->CosY[r] * kernel->SinX[c] + kernel->CosX[c] * kernel->SinY[r];
        }
    *ppKernel = kernel;
    return 0;
}

// Accepts null and a partly built kernel, as the error paths of FaceGaborKernelCreate and
// FaceGaborBankCreate need.
void FaceGaborKernelFree(FaceGaborKernel *pKernel) {
    if (!pKernel) return;
    KHeapFree(pKernel->Real);
    KHeapFree(pKernel->Imaginary);
    KHeapFree(pKernel->CosX);
    KHeapFree(pKernel->SinX);
    KHeapFree(pKernel->CosY);
    KHeapFree(pKernel->SinY);
    KHeapFree(pKernel);
}

// ---- bank and grid ------------------------------------------------------------

int FaceGaborBankCreate(int firstScale, int scaleCount, int orientationCount, FaceFilterGrid **ppGrid) {
    if (!ppGrid) return -1;
    *ppGrid = nullptr;
    // The limits keep the kernel count at 16384 or less. Large scales are refused later by
    // FaceGaborKernelCreate: scale 36 has the half size 4096 and still passes, scale 37 does not.
    if (scaleCount <= 0 || orientationCount <= 0 || scaleCount > 64 || orientationCount > 256 || firstScale < 0)
        return -1;
    auto *grid = static_cast<FaceFilterGrid *>(KHeapCAlloc(1, sizeof(FaceFilterGrid)));
    if (!grid) return -4;
    // The counts are set before the array is made because FaceGaborBankFree loops over them.
    grid->ScaleCount = scaleCount;
    grid->OrientationCount = orientationCount;
    // Zeroed, so that after a failure part way through the entries not yet made are null and the
    // bank can still be freed.
    grid->Kernels = HeapArray<FaceGaborKernel *>(std::size_t(scaleCount) * orientationCount, true);
    if (!grid->Kernels) {
        FaceGaborBankFree(grid);
        return -4;
    }
    for (int s = firstScale; s < firstScale + scaleCount; ++s)
        for (int o = 0; o < orientationCount; ++o) {
            // Four scales halve the frequency: scale 0 has pi / 2 and 17 x 17 kernels, scale 4 has
            // pi / 4 and 33 x 33 kernels. Sizes therefore do not shrink from one scale to the
            // next, and FaceGridResponses takes the last kernel as the largest.
            const double k = kPi * std::pow(2.0, -(1.0 + 0.25 * s));
            // The angles cover half a turn, without its end. Orientations o and O - o mirror each
            // other about the vertical, so they have equal CosX and opposite SinX;
            // FaceGridResponses saves half of its horizontal work that way.
            const double theta = kPi * o / orientationCount;
            if (int r = FaceGaborKernelCreate(k, theta, &grid->Kernels[(s - firstScale) * orientationCount + o])) {
                FaceGaborBankFree(grid);
                return r;
            }
        }
    *ppGrid = grid;
    return 0;
}

// Releases the kernels before the array that holds them, then the points and means, then the grid
// itself. A bank without points is accepted too.
void FaceGaborBankFree(FaceFilterGrid *pGrid) {
    if (!pGrid) return;
    if (pGrid->Kernels)
        for (KInt32 i = 0; i < KernelCount(*pGrid); ++i) FaceGaborKernelFree(pGrid->Kernels[i]);
    KHeapFree(pGrid->Kernels);
    FreeMeansAndPoints(*pGrid);
    KHeapFree(pGrid);
}

// Entry (r, c) of the table is the sum of all values in the rows above r and the columns left of
// c. The extra zero row and column let a box that starts at the edge use the same four-corner
// formula as any other. pTable must have room for (width + 1) * (height + 1) values.
void FaceIntegralImageDouble(int width, int height, const double *pValues, double *pTable) {
    if (!pValues || !pTable || width < 0 || height < 0) return;
    const std::size_t stride = std::size_t(width) + 1;
    for (std::size_t c = 0; c < stride; ++c) pTable[c] = 0.0;
    for (int y = 0; y < height; ++y) {
        double *row = pTable + (std::size_t(y) + 1) * stride;
        const double *above = row - stride;
        const double *values = pValues + std::size_t(y) * width;
        row[0] = 0.0;
        double sum = 0.0;
        for (int x = 0; x < width; ++x) {
            // Sum of the current row up to x; adding the entry above brings in all the earlier
            // rows.
            sum += values[x];
            row[x + 1] = above[x + 1] + sum;
        }
    }
}

// The same table for pixels, in whole numbers and therefore exact. 32 bits suffice for up to
// 8421504 pixels of value 255. Rows must be packed without padding, and the caller releases the
// result with KHeapFree.
KInt32 *FaceIntegralImageByte(int width, int height, const KUInt8 *pPixels) {
    if (!pPixels || width < 0 || height < 0) return nullptr;
    const std::size_t stride = std::size_t(width) + 1;
    KInt32 *table = HeapArray<KInt32>(stride * (std::size_t(height) + 1), true);
    if (!table) return nullptr;
    for (int y = 0; y < height; ++y) {
        KInt32 *row = table + (std::size_t(y) + 1) * stride;
        const KInt32 *above = row - stride;
        const KUInt8 *pixels = pPixels + std::size_t(y) * width;
        KInt32 sum = 0;
        for (int x = 0; x < width; ++x) {
            sum += pixels[x];
            row[x + 1] = above[x + 1] + sum;
        }
    }
    return table;
}

// Stores the points and, for each kernel and point, the mean of the kernel over the part of it
// that lies inside the image. Returns -2 for a point outside the image and -1 for other failures.
int FaceGridSetup(FaceFilterGrid *pGrid, const KInt32 *pColumns, int columnCount, const KInt32 *pRows,
                  int rowCount, int imageWidth, int imageHeight) {
    if (!pGrid || !pColumns || !pRows || !pGrid->Kernels) return -1;
    FaceFilterGrid &grid = *pGrid;
    // The old points go first, so any failure from here on leaves a bare bank. pColumns and pRows
    // must therefore not be the grid's own arrays.
    FreeMeansAndPoints(grid);
    if (columnCount <= 0 || rowCount <= 0 || imageWidth <= 0 || imageHeight <= 0) return -1;
    // A point inside the image guarantees a window of at least one cell, and so a count above 0 in
    // the division below.
    for (int i = 0; i < columnCount; ++i)
        if (pColumns[i] < 0 || pColumns[i] >= imageWidth) return -2;
    for (int j = 0; j < rowCount; ++j)
        if (pRows[j] < 0 || pRows[j] >= imageHeight) return -2;
    const KInt32 K = KernelCount(grid);
    const std::size_t meanCount = std::size_t(K) * rowCount * columnCount;
    grid.Columns = HeapArray<KInt32>(columnCount, false);
    grid.Rows = HeapArray<KInt32>(rowCount, false);
    grid.RealMeans = HeapArray<double>(meanCount, false);
    grid.ImaginaryMeans = HeapArray<double>(meanCount, false);
    // The working tables are sized for the largest kernel.
    int largest = 0;
    for (KInt32 k = 0; k < K; ++k)
        if (grid.Kernels[k]->Width > largest) largest = grid.Kernels[k]->Width;
    const std::size_t tableSize = (std::size_t(largest) + 1) * (std::size_t(largest) + 1);
    double *realTable = HeapArray<double>(tableSize, false);
    double *imaginaryTable = HeapArray<double>(tableSize, false);
    if (!grid.Columns || !grid.Rows || !grid.RealMeans || !grid.ImaginaryMeans || !realTable || !imaginaryTable) {
        KHeapFree(realTable);
        KHeapFree(imaginaryTable);
        FreeMeansAndPoints(grid);
        return -1;
    }
    std::memcpy(grid.Columns, pColumns, sizeof(KInt32) * columnCount);
    std::memcpy(grid.Rows, pRows, sizeof(KInt32) * rowCount);
    // The counts are set once every array exists; until then HasPoints refuses the grid.
    grid.ColumnCount = columnCount;
    grid.RowCount = rowCount;
    grid.ImageWidth = imageWidth;
    grid.ImageHeight = imageHeight;
    for (KInt32 k = 0; k < K; ++k) {
        const FaceGaborKernel &kernel = *grid.Kernels[k];
        const int kw = kernel.Width, kh = kernel.Height, hx = kw / 2, hy = kh / 2;
        FaceIntegralImageDouble(kw, kh, kernel.Real, realTable);
        FaceIntegralImageDouble(kw, kh, kernel.Imaginary, imaginaryTable);
        // The tables are packed for the current kernel, although their memory is sized for the
        // largest one.
        const std::size_t stride = std::size_t(kw) + 1;
        for (int j = 0; j < rowCount; ++j)
            for (int i = 0; i < columnCount; ++i) {
                // A 17 x 17 kernel at column 3, row 75 of a 151 x 151 image has the offsets -3 ..
                // 8 and -8 .. 8: kernel columns 5 to 16, all 17 rows, 204 cells.
                const Window w = ClippedWindow(pColumns[i], pRows[j], hx, hy, imageWidth, imageHeight);
                // Kernel cells: columns hx + x0 .. hx + x1, rows hy + y0 .. hy + y1.
                const std::size_t c0 = std::size_t(hx + w.x0), c1 = std::size_t(hx + w.x1) + 1;
                const std::size_t r0 = std::size_t(hy + w.y0), r1 = std::size_t(hy + w.y1) + 1;
                const double count = double(c1 - c0) * double(r1 - r0);
                auto boxSum = [&](const double *t) {
                    return t[r1 * stride + c1] - t[r0 * stride + c1] - t[r1 * stride + c0] + t[r0 * stride + c0];
                };
                // Ordered by kernel, then grid row, then grid column. Both response functions
                // index the means and write their results in this order.
                const std::size_t at = (std::size_t(k) * rowCount + j) * columnCount + i;
                // Subtracting this mean makes the visible part of the kernel sum to zero, so an
                // evenly bright area gives no response, also where the border cuts the kernel.
                grid.RealMeans[at] = boxSum(realTable) / count;
                grid.ImaginaryMeans[at] = boxSum(imaginaryTable) / count;
            }
    }
    KHeapFree(realTable);
    KHeapFree(imaginaryTable);
    return 0;
}

// Builds the bank and a square lattice of 2 * halfCount + 1 columns and as many rows around the
// image centre. *ppGrid must be null or hold a grid made earlier, which is freed first.
KResult FaceFilterGridCreate(int halfCount, int columnStep, int rowStep, const FaceExtractParams &params,
                             FaceFilterGrid **ppGrid) {
    if (!ppGrid) return KSetArgNull(L"ppGrid");
    if (*ppGrid) {
        FaceGaborBankFree(*ppGrid);
        *ppGrid = nullptr;
    }
    if (int r = FaceGaborBankCreate(0, params.ScaleCount, params.OrientationCount, ppGrid)) {
        *ppGrid = nullptr;
        return FaceRecordCode(r == -4 ? KE_OutOfMemory : KE_Failed);
    }
    // From here on a failure leaves the bank without points in *ppGrid, and the caller still has
    // to free it.
    if (halfCount < 0 || halfCount > 4096) return KSetArgOutOfRange(L"halfCount");
    const int n = 2 * halfCount + 1;
    // With a 151 x 151 image the centre is 75; halfCount 3 and a step of 20 give the positions 15,
    // 35, 55, 75, 95, 115 and 135.
    const KInt64 centreX = params.NormalizedWidth / 2, centreY = params.NormalizedHeight / 2;
    KVector<KInt32> columns, rows;
    KResult result = KGuard([&]() -> KResult {
        columns.reserve(std::size_t(n));
        rows.reserve(std::size_t(n));
        // i is 64 bits wide, so the products with the steps cannot overflow.
        for (KInt64 i = -halfCount; i <= halfCount; ++i) {
            const KInt64 x = centreX + i * columnStep, y = centreY + i * rowStep;
            // One point outside the image refuses the whole grid; points are not clipped or left
            // out.
            if (x < 0 || x >= params.NormalizedWidth || y < 0 || y >= params.NormalizedHeight)
                return KSetArgOutOfRange(L"halfCount");
            columns.push_back(static_cast<KInt32>(x));
            rows.push_back(static_cast<KInt32>(y));
        }
        return 0;
    });
    if (result < 0) return result;
    const int setup = FaceGridSetup(*ppGrid, columns.data(), n, rows.data(), n, params.NormalizedWidth,
                                    params.NormalizedHeight);
    if (setup == -2) return KSetArgOutOfRange(L"halfCount");
    // The arguments have been checked by now, so what remains is a failed allocation.
    if (setup != 0) return FaceRecordCode(KE_OutOfMemory);
    return 0;
}

// ---- responses ------------------------------------------------------------------

KInt32 *FaceGridBoxSums(const FaceFilterGrid *pGrid, int width, int height, const KUInt8 *pPixels) {
    // Sums the pixels under the clipped window of each scale at each point. The orientations of a
    // scale share one sum because the kernel size depends on the frequency alone. The caller
    // releases the result with KHeapFree.
    if (!pGrid || !pPixels || !pGrid->Kernels || !HasPoints(*pGrid) || width <= 0 || height <= 0) return nullptr;
    const FaceFilterGrid &grid = *pGrid;
    const int nx = grid.ColumnCount, ny = grid.RowCount;
    // The upper bounds are tested because this width and height need not be the grid's own;
    // FaceGridSetup has already refused negative positions.
    for (int i = 0; i < nx; ++i)
        if (grid.Columns[i] >= width) return nullptr;
    for (int j = 0; j < ny; ++j)
        if (grid.Rows[j] >= height) return nullptr;
    KInt32 *table = FaceIntegralImageByte(width, height, pPixels);
    if (!table) return nullptr;
    KInt32 *sums = HeapArray<KInt32>(std::size_t(grid.ScaleCount) * ny * nx, false);
    if (!sums) {
        KHeapFree(table);
        return nullptr;
    }
    const std::size_t stride = std::size_t(width) + 1;
    for (int s = 0; s < grid.ScaleCount; ++s) {
        // The first orientation stands for its whole scale.
        const FaceGaborKernel &kernel = *grid.Kernels[s * grid.OrientationCount];
        const int hx = kernel.Width / 2, hy = kernel.Height / 2;
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                const int X = grid.Columns[i], Y = grid.Rows[j];
                const Window w = ClippedWindow(X, Y, hx, hy, width, height);
                const std::size_t c0 = std::size_t(X + w.x0), c1 = std::size_t(X + w.x1) + 1;
                const std::size_t r0 = std::size_t(Y + w.y0), r1 = std::size_t(Y + w.y1) + 1;
                sums[(std::size_t(s) * ny + j) * nx + i] =
                    table[r1 * stride + c1] - table[r0 * stride + c1] - table[r1 * stride + c0] + table[r0 * stride + c0];
            }
    }
    KHeapFree(table);
    return sums;
}

// Evaluates the definition cell by cell: every kernel, less its window mean, is multiplied with
// the pixels around every point. It costs one step per window cell; FaceGridResponses reaches the
// same values, up to rounding, with separated passes.
int FaceGridResponsesDirect(const FaceFilterGrid *pGrid, int width, int height, const KUInt8 *pPixels,
                            double *pReal, double *pImaginary) {
    if (int r = CheckResponseArguments(pGrid, width, height, pPixels, pReal, pImaginary)) return r;
    const FaceFilterGrid &grid = *pGrid;
    const int nx = grid.ColumnCount, ny = grid.RowCount;
    for (KInt32 k = 0; k < KernelCount(grid); ++k) {
        const FaceGaborKernel &kernel = *grid.Kernels[k];
        const int hx = kernel.Width / 2, hy = kernel.Height / 2;
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                const int X = grid.Columns[i], Y = grid.Rows[j];
                const std::size_t at = (std::size_t(k) * ny + j) * nx + i;
                const double muRe = grid.RealMeans[at], muIm = grid.ImaginaryMeans[at];
                const Window w = ClippedWindow(X, Y, hx, hy, width, height);
                double re = 0.0, im = 0.0;
                for (int y = w.y0; y <= w.y1; ++y)
                    for (int x = w.x0; x <= w.x1; ++x) {
                        const double p = pPixels[std::size_t(Y + y) * width + (X + x)];
                        const std::size_t cell = std::size_t(y + hy) * kernel.Width + (x + hx);
                        // The sum of (kernel - mean) * p equals the sum of kernel * p less mean *
                        // sum of p. FaceGridResponses relies on this and takes the second term
                        // from the box sums.
                        re += (kernel.Real[cell] - muRe) * p;
                        im += (kernel.Imaginary[cell] - muIm) * p;
                    }
                pReal[at] = re;
                pImaginary[at] = im;
            }
    }
    return 0;
}

// Splits each kernel into a horizontal pass, run at the grid columns for every image row, and a
// vertical pass, run at the grid rows. The window means are corrected through the box sums. Pixels
// outside the image count as 0, which has the same effect as clipping the window.
int FaceGridResponses(const FaceFilterGrid *pGrid, int width, int height, const KUInt8 *pPixels, double *pReal,
                      double *pImaginary) {
    if (int r = CheckResponseArguments(pGrid, width, height, pPixels, pReal, pImaginary)) return r;
    const FaceFilterGrid &grid = *pGrid;
    const int nx = grid.ColumnCount, ny = grid.RowCount, S = grid.ScaleCount, O = grid.OrientationCount;
    const std::size_t outCount = std::size_t(KernelCount(grid)) * ny * nx;
    // Cleared up front, so a later failure for lack of memory leaves zeros in the outputs.
    std::memset(pReal, 0, outCount * sizeof(double));
    std::memset(pImaginary, 0, outCount * sizeof(double));
    KInt32 *boxSums = FaceGridBoxSums(pGrid, width, height, pPixels);
    if (!boxSums) return -1;

    // Symmetric and antisymmetric sums of the pixels at each grid column,
    // per image row: E[l] = I(X - l) + I(X + l), D[l] = I(X + l) - I(X - l),
    // laid out [row][l][column] so that the horizontal pass runs along the
    // columns with independent sums.
    const int hmax = (grid.Kernels[KernelCount(grid) - 1]->Width + 1) / 2;
    const std::size_t sumsPerRow = std::size_t(nx) * hmax;
    // Horizontal results of orientations 0 .. O / 2, with hmax zero rows above
    // and below the image: [orientation][row + hmax][column].
    const int half = O / 2;
    const std::size_t paddedRows = std::size_t(height) + 2 * std::size_t(hmax);
    const std::size_t planeSize = paddedRows * nx;
    // One working block for all four arrays.
    const std::size_t sumsSize = sumsPerRow * height, planesSize = planeSize * (half + 1);
    double *work = HeapArray<double>(2 * sumsSize + 2 * planesSize, false);
    if (!work) {
        KHeapFree(boxSums);
        return -1;
    }
    double *even = work, *odd = work + sumsSize;
    double *hre = odd + sumsSize, *him = hre + planesSize;
    // The block comes uninitialised. The even and odd sums are filled completely below, but the
    // padding rows of the two planes are not written again and must be zero from here on.
    std::memset(hre, 0, 2 * planesSize * sizeof(double));
    // Tests the column alone, since the loops below pass real image rows.
    auto pixel = [&](long x, long y) -> double {
        return (x < 0 || x >= width) ? 0.0 : double(pPixels[std::size_t(y) * width + std::size_t(x)]);
    };
    for (int y = 0; y < height; ++y)
        for (int i = 0; i < nx; ++i) {
            const long X = grid.Columns[i];
            double *e = even + std::size_t(y) * sumsPerRow + i;
            double *d = odd + std::size_t(y) * sumsPerRow + i;
            // At distance 0 there is a single pixel, not a pair. The value in the odd sums has no
            // effect because SinX is 0 there.
            e[0] = d[0] = pixel(X, y);
            for (int l = 1; l < hmax; ++l) {
                e[std::size_t(l) * nx] = pixel(X - l, y) + pixel(X + l, y);
                d[std::size_t(l) * nx] = pixel(X + l, y) - pixel(X - l, y);
            }
        }

    for (int s = 0; s < S; ++s) {
        // Horizontal pass of the orientations 0 .. O / 2.
        for (int o = 0; o <= half && o < O; ++o) {
            const FaceGaborKernel &kernel = *grid.Kernels[s * O + o];
            const int h = kernel.Width / 2;
            double *re = hre + planeSize * o, *im = him + planeSize * o;
            const bool vertical = 2 * o == O;
            // The passes add into these rows, so the sums of the previous scale must be cleared
            // first.
            std::memset(re + std::size_t(hmax) * nx, 0, std::size_t(height) * nx * sizeof(double));
            std::memset(im + std::size_t(hmax) * nx, 0, std::size_t(height) * nx * sizeof(double));
            for (int y = 0; y < height; ++y) {
                // Each column's sums run over l in increasing order.
                double *sr = re + (std::size_t(y) + hmax) * nx, *si = im + (std::size_t(y) + hmax) * nx;
                const double *e = even + std::size_t(y) * sumsPerRow, *d = odd + std::size_t(y) * sumsPerRow;
                for (int l = 0; l <= h; ++l) {
                    const double c = kernel.CosX[h + l], sn = kernel.SinX[h + l];
                    const double *el = e + std::size_t(l) * nx, *dl = d + std::size_t(l) * nx;
                    for (int i = 0; i < nx; ++i) {
                        sr[i] += c * el[i];
                        si[i] += sn * dl[i];
                    }
                }
                // At 90 degrees the horizontal wave number should be 0, but the computed cosine of
                // pi / 2 is a tiny nonzero number; the sine part is set to exactly 0.
                if (vertical)
                    for (int i = 0; i < nx; ++i) si[i] = 0.0;
            }
        }
        // Vertical pass of every orientation, paired rows Y + m and Y - m.
        for (int o = 0; o < O; ++o) {
            const FaceGaborKernel &kernel = *grid.Kernels[s * O + o];
            const int h = kernel.Width / 2;
            // With 8 orientations, o = 5 (112.5 degrees) reuses the plane of 3 (67.5 degrees): the
            // cosine sums are equal and the sine sums change sign. The vertical factors still come
            // from the kernel of o itself.
            const int source = o <= half ? o : O - o;
            const double sign = o <= half ? 1.0 : -1.0;
            const double *re = hre + planeSize * source, *im = him + planeSize * source;
            const std::size_t k = std::size_t(s) * O + o;
            for (int j = 0; j < ny; ++j) {
                const long Y = grid.Rows[j];
                for (int i = 0; i < nx; ++i) {
                    const std::size_t at = (k * ny + j) * nx + i;
                    const double windowSum = boxSums[(std::size_t(s) * ny + j) * nx + i];
                    // Starts with the mean correction, to which the plain kernel sums are added
                    // below.
                    double outRe = -grid.RealMeans[at] * windowSum;
                    double outIm = -grid.ImaginaryMeans[at] * windowSum;
                    // Rows at equal distance above and below Y are handled together. The padding
                    // of hmax rows keeps both indices inside the plane even when Y is the first or
                    // last image row.
                    for (int m = -h; m <= 0; ++m) {
                        // For m = 0 both rows are the same one, so half the weight counts it once.
                        const double w = m == 0 ? 0.5 : 1.0;
                        const double c = kernel.CosY[m + h], sn = kernel.SinY[m + h];
                        const std::size_t lo = std::size_t(Y + m + hmax) * nx + i;  // row Y + m
                        const std::size_t hi = std::size_t(Y - m + hmax) * nx + i;  // row Y - m
                        const double reLo = re[lo], reHi = re[hi];
                        const double imLo = sign * im[lo], imHi = sign * im[hi];
                        // CosY is even and SinY odd in m, so the factors at m serve both rows,
                        // with the sine terms entering as a difference. This is cosine times
                        // cosine less sine times sine, the vertical half of the formula for
                        // kernel->Real.
                        outRe += w * ((reLo + reHi) * c + (imHi - imLo) * sn);
                        outIm += w * ((imLo + imHi) * c + (reLo - reHi) * sn);
                    }
                    pReal[at] = outRe;
                    pImaginary[at] = outIm;
                }
            }
        }
    }
    KHeapFree(boxSums);
    KHeapFree(work);
    return 0;
}

// Writes one vector of K + 1 values per grid point, row by row: first the length of the whole
// vector, then the magnitude of each kernel's response. pResponses must hold points * (K + 1)
// values. Magnitudes of 3 and 4 for two kernels give 5, 3, 4.
KResult FaceComputeResponses(const KImage *pImage, const FaceFilterGrid *pGrid, double *pResponses) {
    if (!pImage) return KSetArgNull(L"pImage");
    if (!pGrid) return KSetArgNull(L"pGrid");
    if (!pResponses) return KSetArgNull(L"pResponses");
    // The stride must equal the width because the response code addresses pixel (x, y) as y *
    // width + x.
    if (pImage->Stride != pImage->Width || KInt64(pImage->Width) != pGrid->ImageWidth ||
        KInt64(pImage->Height) != pGrid->ImageHeight)
        return KSetArgInvalid(L"pImage");
    const FaceFilterGrid &grid = *pGrid;
    const KUInt64 K = KUInt64(KernelCount(grid));
    const KUInt64 points = KUInt64(grid.ColumnCount) * KUInt64(grid.RowCount);
    FaceBlock<double> re, im;
    if (KResult r = re.Allocate(K * points, false); r < 0) return r;
    if (KResult r = im.Allocate(K * points, false); r < 0) return r;
    const int result = FaceGridResponses(pGrid, int(pImage->Width), int(pImage->Height),
                                         static_cast<const KUInt8 *>(pImage->Planes[0]), re.Get(), im.Get());
    if (result == -1) return FacePassOn(FaceRecordCode(KE_OutOfMemory));
    if (result != 0) return KSetArgInvalid(L"pImage");
    const int nx = grid.ColumnCount, ny = grid.RowCount;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            // Regroups the results: the responses are ordered by kernel first, the output by point
            // first.
            double *vector = pResponses + (std::size_t(j) * nx + i) * (K + 1);
            double total = 0.0;
            for (KUInt64 k = 0; k < K; ++k) {
                const std::size_t at = (std::size_t(k) * ny + j) * nx + i;
                const double energy = re[at] * re[at] + im[at] * im[at];
                // Combining the real and imaginary parts drops the phase and keeps the strength of
                // the response.
                vector[1 + k] = std::sqrt(energy);
                total += energy;
            }
            vector[0] = std::sqrt(total);
        }
    return 0;
}

// Rotates about the centre in the same sense as FaceEyesFromRect. The sine comes before the cosine
// in the parameters: sine 1 and cosine 0 take (10, 0) about the origin to (0, 10).
FacePointF FacePointRotate(FacePointF point, FacePointF centre, float sine, float cosine) {
    const float dx = point.X - centre.X, dy = point.Y - centre.Y;
    return FacePointF{centre.X + (cosine * dx - sine * dy), centre.Y + (sine * dx + cosine * dy)};
}

double FacePointDistance(FacePointI a, FacePointI b) {
    // Converted before subtracting, so coordinates far apart cannot overflow an integer.
    const double dx = double(a.X) - double(b.X), dy = double(a.Y) - double(b.Y);
    return std::sqrt(dx * dx + dy * dy);
}

}  // namespace Vantor::Internal

// The Gabor filter bank of the face features and its sampling grids.
//
// A kernel of frequency k (radians per pixel) and orientation theta is
//   K(x, y) = A exp(-A (x^2 + y^2) / 2) exp(i k (x cos theta + y sin theta)),
// A = k^2 / (4 pi^2): a Gaussian envelope of standard deviation 2 pi / k cut
// at two standard deviations (half size h = ceil(4 pi / k)). It is separable:
// K(x, y) = (CosX[x] + i SinX[x]) (CosY[y] + i SinY[y]). A bank holds
// ScaleCount x OrientationCount kernels (scale-major, k = pi 2^-(1 + s / 4),
// theta = pi o / O). A grid adds sampling points (columns x rows) and, per
// kernel and point, the complex mean of the kernel over its window clipped to
// the image: the response at a point is
//   R = sum over the clipped window of (K(x, y) - mean) I(X + x, Y + y),
// so a uniform image responds with 0 everywhere, also near the border.
//
// The kernel and grid functions return small codes of their own (0, or -1,
// -2, -3 as given) and record nothing in the thread's error record, except
// FaceFilterGridCreate and FaceComputeResponses, which follow the library
// convention (a negative result code after recording the error).
#ifndef K_FACE_FILTER_BANK_HPP
#define K_FACE_FILTER_BANK_HPP

#include "FaceExtractorParams.hpp"
#include "KImage.h"

namespace Vantor::Internal {

struct FaceGaborKernel {
    double *Real;       // Width x Height, row r / column c at offset (c - h, r - h)
    double *Imaginary;  // same layout
    double *CosX;       // Width: A g(x) cos(k cos(theta) x)
    double *SinX;       // Width: A g(x) sin(k cos(theta) x)
    double *CosY;       // Height: g(y) cos(k sin(theta) y)
    double *SinY;       // Height: g(y) sin(k sin(theta) y)
    KInt32 Width;
    KInt32 Height;
    double Angle;
    double Frequency;
};

struct FaceFilterGrid {
    FaceGaborKernel **Kernels;  // ScaleCount x OrientationCount, scale-major
    KInt32 ScaleCount;
    KInt32 OrientationCount;
    KInt32 ColumnCount;  // nx
    KInt32 RowCount;     // ny
    KInt32 *Columns;     // x of each column
    KInt32 *Rows;        // y of each row
    KInt32 ImageWidth;
    KInt32 ImageHeight;
    double *RealMeans;       // [kernel][row][column]
    double *ImaginaryMeans;  // [kernel][row][column]
};

// One kernel; all arrays from the heap, owned by the kernel. 0, -1 for a
// null out argument or a frequency that is not positive and finite, or -4
// for no memory (*ppKernel null).
int FaceGaborKernelCreate(double frequency, double angle, FaceGaborKernel **ppKernel);
void FaceGaborKernelFree(FaceGaborKernel *pKernel);

// A bank of scaleCount x orientationCount kernels (scales first .. first +
// scaleCount - 1) without points. 0, -1 for a null out argument, counts
// that are not positive or a kernel that cannot be made, or -4 for no memory
// (*ppGrid null).
int FaceGaborBankCreate(int firstScale, int scaleCount, int orientationCount, FaceFilterGrid **ppGrid);

// Frees the kernels, the point lists, the means and the grid; null does
// nothing.
void FaceGaborBankFree(FaceFilterGrid *pGrid);

// Gives the grid its points, image size and kernel means, replacing earlier
// ones. 0; -1 for a null argument, counts that are not positive or no
// memory (the grid then has no points); -2 for a point outside the image.
int FaceGridSetup(FaceFilterGrid *pGrid, const KInt32 *pColumns, int columnCount, const KInt32 *pRows,
                  int rowCount, int imageWidth, int imageHeight);

// Builds the grid of (2n + 1) x (2n + 1) points centred on pixel
// NormalizedWidth / 2 of the normalised face, columns columnStep and rows
// rowStep apart, with the bank of the Extract block's scale and orientation
// counts. An existing grid in *ppGrid is freed first. Records and returns -1
// (default message) when the bank cannot be made, -4 when that is for want
// of memory (*ppGrid null either way), -12 for a negative half count or steps
// that put points outside the face, -4 when the points cannot be set up
// (*ppGrid then keeps the bank without points).
KResult FaceFilterGridCreate(int halfCount, int columnStep, int rowStep, const FaceExtractParams &params,
                             FaceFilterGrid **ppGrid);

// The pixel sums of every scale's clipped window at every point, laid out
// [scale][row][column]; a new heap block (free with KHeapFree), or null for a
// missing argument, a grid without points or no memory.
KInt32 *FaceGridBoxSums(const FaceFilterGrid *pGrid, int width, int height, const KUInt8 *pPixels);

// The responses of every kernel at every point, laid out [kernel][row][column]
// in the caller's blocks of K x ny x nx doubles, by separable filtering
// (FaceGridResponses) or straight from the definition (FaceGridResponsesDirect,
// the reference). pPixels: width x height bytes, stride = width. 0; -1 for a
// null argument (or no memory); -2 when the size differs from the grid's
// image size; -3 when the grid has no points.
int FaceGridResponses(const FaceFilterGrid *pGrid, int width, int height, const KUInt8 *pPixels, double *pReal,
                      double *pImaginary);
int FaceGridResponsesDirect(const FaceFilterGrid *pGrid, int width, int height, const KUInt8 *pPixels,
                            double *pReal, double *pImaginary);

// The response vectors of an 8-bit grey image of the grid's size: nx x ny
// vectors in point order (row-major from the top), each K + 1 doubles:
// the Euclidean norm of the K magnitudes, then the magnitude of each kernel.
// -11 "pImage is NULL", -11 "pGrid is NULL", -11 "pResponses is NULL"; -10
// "pImage is invalid" when the stride differs from the width or the size
// from the grid's image size; allocation failures passed on.
KResult FaceComputeResponses(const KImage *pImage, const FaceFilterGrid *pGrid, double *pResponses);

// Summed-area tables with a zero first row and column: (width + 1) x
// (height + 1) entries. The byte form returns a new heap block (KHeapFree),
// null for a missing argument or no memory.
void FaceIntegralImageDouble(int width, int height, const double *pValues, double *pTable);
KInt32 *FaceIntegralImageByte(int width, int height, const KUInt8 *pPixels);

// Small geometry helpers of the family.
struct FacePointF {
    float X;
    float Y;
};
struct FacePointI {
    KInt32 X;
    KInt32 Y;
};
// The point turned about the centre by the angle of the given sine and cosine.
FacePointF FacePointRotate(FacePointF point, FacePointF centre, float sine, float cosine);
// The Euclidean distance of two points.
double FacePointDistance(FacePointI a, FacePointI b);

}  // namespace Vantor::Internal

#endif

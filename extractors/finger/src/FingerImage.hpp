// The finger engine's image form and its grayscale enhancement passes.
//
// A FingerRows image is an array of `height` row pointers, each to its own
// block of `width` bytes; pixel (x, y) is byte x of row y. Width and height
// travel beside it. In binary ridge images 0 is ridge and 255 background.
//
// Every pass first clears the calling thread's error. Passes that allocate
// return 0 or -4 (recorded) and free their working memory either way; an
// image being written in place may then be partly written. In-place passes
// read only the values from before the call. Window radii of any size are
// accepted: a window is always clipped to the image. All arithmetic is
// integer.
#ifndef K_FINGER_IMAGE_HPP
#define K_FINGER_IMAGE_HPP

#include "KList.h"
#include "KTypes.h"

#include <array>

namespace Vantor::Internal {

using FingerRows = KByte **;

// ---- row images ---------------------------------------------------------------

// Allocates the pointer array zeroed and each row uninitialised; on failure
// frees what it made, sets *pImage to null and returns -4. A negative size
// gives -12, a null pImage -11.
KResult FingerRowsAlloc(KInt32 width, KInt32 height, FingerRows *pImage);
// Frees each row and the array; null does nothing.
void FingerRowsFree(FingerRows image, KInt32 height);
// Copies row by row; -11 when either image is null.
KResult FingerRowsCopy(FingerRows destination, FingerRows source, KInt32 width, KInt32 height);
// destination := bitwise complement of source; -11 when either is null.
KResult FingerRowsInvert(FingerRows source, FingerRows destination, KInt32 width, KInt32 height);
// Fills every row with the byte; -11 when the image is null.
KResult FingerRowsFill(FingerRows image, KByte value, KInt32 width, KInt32 height);
// The block grid of 16 x 16 pixels: width / 16 and height / 16, truncated.
void FingerBlockCount16(KInt32 width, KInt32 height, KInt32 *pColumns, KInt32 *pRows);

// ---- the block feature record ---------------------------------------------------

struct FingerSingularPoint {
    KUInt16 X;    // block column
    KUInt16 Y;    // block row
    KInt32 Type;  // 1 core, 2 double core, 3 delta, 0 other
};

struct BlockedFeatures {
    KList SingularPoints;  // of FingerSingularPoint
};

// Creates the record with an empty list: capacity 16, doubling growth, at
// most 2^31 - 1 entries. -11 for a null out argument; on failure the out
// record is null.
KResult FingerPointListCreate(BlockedFeatures **pRecord);
// Frees the list's items and the record; null does nothing.
void FingerPointListFree(BlockedFeatures *record);

// A point of the record near which pixels count as good whatever their
// coherence (cores, deltas and double cores, in pixels of the image).
struct FingerPoint {
    KInt32 X;
    KInt32 Y;
};

// ---- integer square root ----------------------------------------------------------

// floor(sqrt(v)) for 0 <= v <= 65535, by table and one correction step.
KInt32 FingerSqrt(KInt32 v);

// The five generated tables, for tests: 256, 48, 96, 192 and 384 entries.
struct FingerSqrtTables {
    std::array<KByte, 256> Small;
    std::array<KByte, 48> T1024;
    std::array<KByte, 96> T4096;
    std::array<KByte, 192> T16384;
    std::array<KByte, 384> T65536;
};
const FingerSqrtTables &FingerGetSqrtTables();

// ---- grayscale passes -------------------------------------------------------------

// In place: each pixel := the mean over the (2n+1) x (2n+1) window clipped
// to the image (sum / pixels inside, truncated). n = 0 leaves the image.
KResult FingerBoxMean(KInt32 width, KInt32 height, FingerRows image, KInt32 radius);
KResult FingerBoxMean3x3InPlace(KInt32 width, KInt32 height, FingerRows image);
// destination := FingerBoxMean with radius 1 of source (source unchanged).
KResult FingerBoxMean3x3(KInt32 width, KInt32 height, FingerRows source, FingerRows destination);
// destination := weighted 3 x 3 smoothing (5 diagonal, 7 side, 72 centre,
// / 120; on the border 4 * centre plus the neighbours inside). Width and
// height must be at least 2; source and destination must differ.
void FingerSmooth3x3(KInt32 width, KInt32 height, FingerRows source, FingerRows destination);
// destination := FingerSqrt(mean of squares over 3 x 3 - mean^2), with the
// mean taken from `mean`; border rows and columns 0. A difference outside
// 0..65535 (a mean image not made from this image) is clamped into it.
void FingerLocalDeviation3x3(KInt32 width, KInt32 height, FingerRows image, FingerRows mean, FingerRows destination);
// Wiener-type filter: uses the two scratch images for the 3 x 3 mean and
// deviation and writes destination (may be the image itself). Images of
// less than 2 x 2 pixels are left as they are. Returns 0 or -4 (nothing
// written then).
KResult FingerWienerFilter(KInt32 width, KInt32 height, FingerRows image, FingerRows meanScratch,
                           FingerRows deviationScratch, FingerRows destination);
// mean := the image stretched around the local mean held in `mean`, with
// the mean absolute deviation over the (2n+1) window as half the span; the
// image is unchanged.
KResult FingerNormalize(KInt32 width, KInt32 height, FingerRows image, FingerRows mean, KInt32 radius);

}  // namespace Vantor::Internal

#endif

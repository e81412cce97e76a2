// Geometry of an extraction: the image's foreground, the crop chosen inside
// it, rectangles scaled between resolutions, feature coordinates moved
// between record units (pixels at 500 ppi of the source, from its top-left
// corner) and processing pixels, the copy of the crop into the engine's row
// image at another size, and the engine's result written back over the
// source.
//
// Divisions round toward zero unless a comment says otherwise. Only the crop
// search allocates; the other functions cannot fail.
#ifndef K_FINGER_GEOMETRY_HPP
#define K_FINGER_GEOMETRY_HPP

#include "FingerImage.hpp"
#include "KFRecord.h"

namespace Vantor::Internal {

struct FingerRect {
    KInt32 X = 0, Y = 0, W = 0, H = 0;
};

// The bounding box of the columns and rows whose variance exceeds
// `varianceLimit`, trimmed from all four sides until it no longer changes.
// An image with no such column or row gives an empty box (W = H = 0).
FingerRect FingerFindForegroundBounds(KInt32 width, KInt32 height, KInt32 stride, const KByte *pixels,
                                      KUInt8 varianceLimit);

// Chooses a crop of at most (*pCropWidth) x (*pCropHeight) pixels (on entry
// the largest crop; on return the chosen size) inside a foreground of
// fw x fh pixels whose top-left pixel is `origin`; its offset inside the
// foreground goes through pDx, pDy. A crop that keeps the largest crop's
// area is centred, then, when the foreground is more than 20 pixels wider or
// higher, moved and reshaped to the window of most ridge energy. A negative
// size gives -12 before anything is allocated; a foreground too small for
// the energy grid keeps the centred crop. 0, -12 or -4.
KResult FingerFindCropRegion(KInt32 fw, KInt32 fh, KInt32 stride, const KByte *origin, KInt32 *pDx, KInt32 *pDy,
                             KInt32 *pCropWidth, KInt32 *pCropHeight);

// Aligns the crop of a width x height source, horizontally then vertically:
// at twice the processing resolution a side that is not a multiple of 4 gets
// its origin rounded down and its size up to multiples of 4 (4 less when it
// would pass the image's edge); at the processing resolution an odd side is
// made even the same way. So the copy into the rows meets whole 2 x 2 (or
// 1 x 1) blocks and the light pass whole 4 x 4 (or 2 x 2) ones.
void FingerAlignCrop(FingerRect *pCrop, KInt32 width, KInt32 height, KInt32 rh, KInt32 rv, KInt32 ph, KInt32 pv);

// The rectangle at resolutions (rh, rv) scaled to (ph, pv), each value
// rounded half up. Values that do not fit 32 bits saturate at 2^31 - 1.
FingerRect FingerScaleRect(const FingerRect &rect, KInt32 rh, KInt32 rv, KInt32 ph, KInt32 pv);

// The rectangle (at resolutions rh, rv) grown to cover every feature point of
// the record, rounding outward.
FingerRect FingerRecordBounds(const KFRecord *pRecord, KInt32 rh, KInt32 rv, const FingerRect &rect);

// In place: record units to processing pixels of the main features (the
// first four sub-records, cores, deltas, double cores) at (ph, pv) with the
// processing rectangle at (px, py), and of the light pair at (lh, lv) with
// (lx, ly); and back. A resolution of 0 leaves its features as they are.
void FingerRecordToPixels(KFRecord *pRecord, KInt32 ph, KInt32 pv, KInt32 px, KInt32 py, KInt32 lh, KInt32 lv,
                          KInt32 lx, KInt32 ly);
void FingerRecordFromPixels(KFRecord *pRecord, KInt32 px, KInt32 py, KInt32 ph, KInt32 pv, KInt32 lx, KInt32 ly,
                            KInt32 lh, KInt32 lv);

// Copies the w x h region at (x, y) of the source (which the caller keeps
// inside the image) into tw x th rows: exact copy, 2 x 2 or 4 x 4 box
// averages, the 9-3-3-1 doubling, or bilinear resampling with 8-bit weights.
void FingerImageToRows(const FingerRect &region, KInt32 stride, const KByte *pixels, KInt32 tw, KInt32 th,
                       FingerRows rows);

// Writes pw x ph rows over the w x h region at (x, y) of a width x height
// source by nearest neighbour and fills every other pixel with `fill`.
void FingerRowsToImage(KInt32 pw, KInt32 ph, FingerRows rows, const FingerRect &region, KInt32 width, KInt32 height,
                       KInt32 stride, KByte *pixels, KByte fill);

}  // namespace Vantor::Internal

#endif

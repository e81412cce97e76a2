// Singular points of the finger engine: blocks of the block orientation
// field around which the ridge orientation turns by half a turn (core), a
// full turn (double core) or minus half a turn (delta), and their grouping
// into the record's cores, deltas and double cores at pixel precision.
#ifndef K_FINGER_SINGULAR_HPP
#define K_FINGER_SINGULAR_HPP

#include "FingerImage.hpp"
#include "KFRecord.h"

namespace Vantor::Internal {

// The winding index of a closed ring of orientations (0..127, bit 7
// ignored): the turn of the orientation in half turns, 0 when two
// neighbouring orientations are exactly a quarter turn apart.
KInt32 FingerRingIndex(const KByte *orientations, KInt32 count);

// Rebuilds `points` (FingerSingularPoint entries) from the block field of
// blockColumns x blockRows blocks; blocks with a flagged ring block are
// skipped. 0, or -7 / -12 from the list growth.
KResult FingerFindSingularPoints(KInt32 blockColumns, KInt32 blockRows, FingerRows blockOrientations, KList *points);

// The largest window half-size of the orientation-variation measure; larger
// values are reduced to it.
constexpr KInt32 kFingerMaxCurvatureWindow = 16;

// Rebuilds the record's Cores, Deltas and DoubleCores from the singular
// points (pixel coordinates of this image). Groups of touching marks of one
// kind give one point, placed where the orientation varies most. 0, -4, -7
// or -12.
KResult FingerFindCoresDeltas(KInt32 width, KInt32 height, FingerRows orientations, const KList *points,
                              KFRecord *pRecord, KInt32 curvatureWindow, KInt32 directionRadius, KInt32 maxX,
                              KInt32 maxY);

}  // namespace Vantor::Internal

#endif

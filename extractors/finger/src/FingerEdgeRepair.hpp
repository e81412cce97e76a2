// Repair of the bright strips that some scanners leave at the start or end of
// the top rows of an image: the bright pixel at each sharp drop to the print
// is replaced by a percentile of the neighbouring rows' inner pixels, and the
// strip is filled outward with vertically smoothed copies of the print.
#ifndef K_FINGER_EDGE_REPAIR_HPP
#define K_FINGER_EDGE_REPAIR_HPP

#include "FingerImage.hpp"

namespace Vantor::Internal {

// Repairs the rows in place. From the top down, each row that starts (ends)
// with a value of at least minWhite and has a positive drop in its bright run
// gets a left (right) edge at its largest drop; the first row that does not
// ends the scan of that side. window: rows on each side whose inner pixels
// choose the edge value; percent (0..100): the rank chosen among them, from
// the brightest; smoothWindow: rows on each side averaged into the strip.
// Negative windows count as 0 and percentages are clamped to 0..100.
// Clears the calling thread's error first; returns 0, or -4 before any pixel
// changed.
KResult FingerRepairRowEdges(KInt32 width, KInt32 height, FingerRows rows, KByte minWhite, KInt32 window,
                             KInt32 percent, KInt32 smoothWindow);

}  // namespace Vantor::Internal

#endif

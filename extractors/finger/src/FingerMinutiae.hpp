// Minutiae after detection: dropping false minutiae (crowds, facing pairs,
// the edges of the print and of bad areas), the exchange of minutiae
// between a sub-record and its inverted twin by type, and the ridge counts
// to each minutia's neighbours.
#ifndef K_FINGER_MINUTIAE_HPP
#define K_FINGER_MINUTIAE_HPP

#include "FingerImage.hpp"
#include "KFRecord.h"

namespace Vantor::Internal {

// Main form: crowding (more than `count` others within `distance`), facing
// pairs (endings within endsDistance, any within bifurcationsDistance, with
// directions within dirDiff of opposite), then the edge test (edgeDistance
// from the border or a bad-area pixel, or beyond maxX / maxY). Survivors keep
// their order; both list counts become their number. 0 or -4.
KResult FingerFilterBadMinutiae(KInt32 width, KInt32 height, FingerRows orientations, KFSubRecord *pSubRecord,
                                KInt32 distance, KInt32 count, KInt32 endsDistance, KInt32 bifurcationsDistance,
                                KByte dirDiff, KInt32 edgeDistance, KInt32 maxX, KInt32 maxY);
// Light form: the pair test drops any two minutiae closer than twoDistance
// in both axes.
KResult FingerFilterBadMinutiaeLight(KInt32 width, KInt32 height, FingerRows orientations, KFSubRecord *pSubRecord,
                                     KInt32 distance, KInt32 count, KInt32 twoDistance, KInt32 edgeDistance,
                                     KInt32 maxX, KInt32 maxY);

// Each sub-record keeps its minutiae of keptType and takes over the other
// one's minutiae of the other types (with empty neighbour entries). 0, -7,
// -12 or -4.
KResult FingerExchangeMinutiaeByType(KFSubRecord *pSubRecord, KFSubRecord *pInvertedSubRecord, KInt32 keptType);

// Searches the neighbours of every minutia by the record's ridge-counts type
// and writes the number of ridges crossed to each (255 unknown, at most
// 254). The work image is scratch of the image's size. 0 or -4 (the
// sub-record unchanged then).
KResult FingerCountRidges(KInt32 width, KInt32 height, FingerRows image, FingerRows orientations, FingerRows work,
                          KFRecord *pRecord, KFSubRecord *pSubRecord, bool plainCopy, KInt32 window, KInt32 edge);

// The largest box margin of the ridge count traces; larger values are
// reduced to it.
constexpr KInt32 kFingerMaxRidgeCountEdge = 255;

}  // namespace Vantor::Internal

#endif

// The finger engine's drivers: the main pass over the image at processing
// resolution, the light pass over a copy reduced by 2, and the minutiae
// stage that each of them runs for one binary image and one sub-record
// (thinning, skeleton repair, detection, filtering, ridge counts).
//
// Every driver clears the calling thread's error first and returns 0 or the
// negative code of the first step that failed; it owns its working images
// and frees them either way. Sub-records filled before a failure stay
// filled.
#ifndef K_FINGER_PIPELINE_HPP
#define K_FINGER_PIPELINE_HPP

#include "FingerImage.hpp"
#include "KFExtractorInternal.hpp"
#include "KFRecord.h"

namespace Vantor::Internal {

// Main pass. The input image is enhanced and binarised in place and ends as
// the returned image: the final binary image, or its cleaned skeleton when
// `skeleton` is set, with bad areas 255. With `update` the record's
// minutiae, cores, deltas and double cores stay and only the ridge counts,
// quality and G are recomputed. maxX / maxY: the largest column and row a
// feature may take. extractMinutiaType: 0 keeps both types per image; 1 or 2
// keeps that type from each image and takes the other from its inverse.
KResult FingerExtract(KInt32 width, KInt32 height, FingerRows input, bool skeleton, KFRecord *pRecord, bool update,
                      bool extractSingularPoints, KInt32 maxMinutiaCount, KInt32 maxCoreCount, KInt32 maxDeltaCount,
                      KInt32 maxDoubleCoreCount, const FingerParams *params, KInt32 maxX, KInt32 maxY,
                      KInt32 extractMinutiaType);

// Light pass over the reduced image (a working copy the caller discards);
// fills the light record's SubRecord and, when its sub-record flags have
// bit 0, its InvertedSubRecord.
KResult FingerExtractLight(KInt32 width, KInt32 height, FingerRows input, KFRecord *pRecord, bool update,
                           KInt32 maxMinutiaCount, const FingerLightParams *params, KInt32 maxX, KInt32 maxY,
                           KInt32 extractMinutiaType);

// The minutiae stage for one binary image (thinned and cleaned in place).
// The quality and G sources may be null.
KResult FingerExtractMinutiae(KInt32 width, KInt32 height, FingerRows binary, FingerRows orientations,
                              FingerRows qualitySource, FingerRows gSource, FingerRows work, KFRecord *pRecord,
                              KFSubRecord *pSubRecord, bool update, KInt32 maxMinutiaCount,
                              const FingerParams *params, KInt32 maxX, KInt32 maxY, bool swapTypes, bool filterHere);
KResult FingerExtractMinutiaeLight(KInt32 width, KInt32 height, FingerRows binary, FingerRows orientations,
                                   FingerRows qualitySource, FingerRows gSource, FingerRows work, KFRecord *pRecord,
                                   KFSubRecord *pSubRecord, bool update, KInt32 maxMinutiaCount,
                                   const FingerLightParams *params, KInt32 maxX, KInt32 maxY, bool swapTypes,
                                   bool filterHere);

// Exchange by type, then filtering and the cut to maxMinutiaCount of both.
KResult FingerFinishSubRecords(KInt32 width, KInt32 height, FingerRows orientations, KFSubRecord *pSubRecord,
                               KFSubRecord *pInvertedSubRecord, KInt32 keptType, KInt32 maxMinutiaCount,
                               const FingerParams *params, KInt32 maxX, KInt32 maxY);

}  // namespace Vantor::Internal

#endif

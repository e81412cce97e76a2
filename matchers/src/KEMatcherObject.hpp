// The KEMatcher object and the library-internal access to it.
#ifndef K_MATCHERS_E_MATCHER_OBJECT_HPP
#define K_MATCHERS_E_MATCHER_OBJECT_HPP

#include "KEIrisEngine.hpp"
#include "KEMatcher.h"
#include "KERecord.h"

namespace Vantor::Internal {

struct KEMatcherObject {
    KObjectHeader Header;
    KInt32 AlignmentMode;      // 1: coarse search aligns rings per column (Low); 0: rings stay aligned
    KInt32 CoarseLimit;        // coarse S at or below it: no refinement
    KInt32 RefineLimit;        // fine S at or above it: radial re-alignment pass
    KBool NormalizationUse;    // 10201
    KInt32 MatchingSpeed;      // 10001
    KBool Started;
    HKObject ProbeRecord;      // reloadable; holds the probe
    KERecordInfo ProbeInfo;
    HKObject GalleryRecord;    // reloadable, features in the caller's buffer
    KERecordInfo GalleryInfo;
    KInt32 MatchingThreshold;  // 10000
    KBool MatchWithIvorel20Records;  // 10300
    KUInt8 RotationSteps;      // 1..64; MaximalRotation reads twice this
    KEMatchingDetails *ScoreRecord;
    KEIrisEngine *Engine;      // rotation buffers and comparison
    bool ProbeComparable;      // the probe holds both iris codes
    uintptr_t PreviousGallery; // address of the previous gallery record of this identification (0: none)
};

// Chooses the bit path of a matcher (its default is the fastest one the
// processor supports). Idle matchers only: -7 while started; -6 for a path
// the processor cannot run. For side-by-side tests of the paths.
KResult KEMatcherSetBitPath(HKObject hMatcher, KBitPath path);

// The eye position of a stored iris record in the layout records are usually
// stored in, read in place after the checks the record reader makes on such a
// record (those of KERecordGetPositionMem among them); false for any other
// record, which the record reader must then read.
bool KEUsualRecordPosition(const void *pRecord, size_t size, KInt32 *pPosition);

// KEMatcherIdentifyNext without its entry work (the clearing of the error
// record and the handle check), for the matchers of this library that hold
// their iris record matchers themselves: hMatcher must be a KEMatcher.
// A caller that needs no score below `cutoff` may name it: when it is above
// the matcher's MatchingThreshold the comparison runs as with MatchingThreshold
// `cutoff` (it may stop early, and a score below it comes out as 0).
KResult KEMatcherNextStep(HKObject hMatcher, const void *pGallery, size_t gallerySize,
                          KEMatchingDetails *pMatchDetails, KInt32 *pScore, KInt32 cutoff = 0);

}  // namespace Vantor::Internal

#endif

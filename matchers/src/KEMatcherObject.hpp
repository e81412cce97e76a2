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

}  // namespace Vantor::Internal

#endif

// The KLMatcher object and the library-internal access to it.
#ifndef K_MATCHERS_L_MATCHER_OBJECT_HPP
#define K_MATCHERS_L_MATCHER_OBJECT_HPP

#include "KBitCount.h"
#include "KLMatcher.h"
#include "KLRecord.h"

namespace Vantor::Internal {

using KLComparison = KInt32 (*)(const void *pA, const void *pB, KInt32 length, KBitCountMasks *pMasks);

struct KLMatcherObject {
    KObjectHeader Header;
    KInt32 LimitProbeSubrecordCountTo;    // 10101
    KInt32 LimitGallerySubrecordCountTo;  // 10102
    KBool NormalizationUse;               // 10201 (group 10200 starts here)
    KDouble ScoreLow;                     // 10202
    KDouble ScoreHigh;                    // 10203
    KDouble InverseRange;                 // 1 / (ScoreHigh - ScoreLow)
    KBool Started;
    HKObject ProbeRecord;                 // aligned, reloadable
    KLRecordInfo ProbeInfo;
    HKObject GalleryRecord;               // reloadable, sub-records in the caller's buffer
    KLRecordInfo GalleryInfo;
    KDouble MatchingThreshold;            // 10000
    KInt32 MatchingSpeed;                 // 10001
    KInt32 EarlyStopPairLimit;            // 6 for Low, 0 for High
    KInt32 EarlyStopAgreement;            // 9072
    KLComparison Compare;
    KBitCountMasks *Masks;                // count-mask block of the block form, or null
};

// The number of agreeing bits the first pair must reach at speed High.
constexpr KInt32 kLEarlyStopAgreement = 9072;

// Replaces the comparison of an idle matcher: the block form with its
// count-mask block when `blockForm`, else the plain count. -7 while started.
// For side-by-side tests of the two forms.
KResult KLMatcherUseBlockForm(HKObject hMatcher, bool blockForm);

}  // namespace Vantor::Internal

#endif

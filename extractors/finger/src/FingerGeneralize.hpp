// Generalisation of several records of one finger (or palm): the records are
// matched pairwise, the one that agrees best with all others becomes the
// base, matched minutiae are grouped into correspondences across the
// records, and every correspondence seen in at least two thirds of them
// becomes one minutia of the new record, averaged in the base's frame.
#ifndef K_FINGER_GENERALIZE_HPP
#define K_FINGER_GENERALIZE_HPP

#include "KFMatchingDetails.h"
#include "KFRecord.h"

#include <vector>

namespace Vantor::Internal {

// Q14 sine and cosine of k / 256 of a turn (sin[64] = cos[0] = 16384).
KInt32 FingerSin(KInt32 k);
KInt32 FingerCos(KInt32 k);
// round(atan2(a2, a1) x 128 / pi) for a1, a2 in 0..255; 64 for (0, 0).
KInt32 FingerDirectionOf(KInt32 a1, KInt32 a2);

// The mean direction of directions given by their summed Q14 sines and
// cosines (sums scaled into 0..255 first when larger).
KUInt8 FingerMeanDirection(KInt64 sumSin, KInt64 sumCos);

// Whether a correspondence seen in `count` of `records` records is kept
// (at least two thirds).
inline bool FingerKeepsCorrespondence(KInt32 count, KInt32 records) { return 3 * count >= 2 * records; }

// A matched-pairs view of one pair entry: (probe index, gallery index).
struct FingerPairs {
    const KFMatedMinutiae *Pairs = nullptr;
    KInt32 Count = 0;
};

// One correspondence: a validity flag and a minutia index per record (-1 for
// none).
struct FingerCorrespondence {
    bool Valid = true;
    std::vector<KInt32> Index;
};

// Builds the correspondence table of one sub-record kind: a valid row per
// base minutia, the base's matches, then every other pair's matches merged
// in (pairs[p * n + q] holds the pairs of p as probe against q). Minutia
// indexes outside minutiaCounts are ignored. May throw std::bad_alloc.
std::vector<FingerCorrespondence> FingerBuildCorrespondences(KInt32 n, KInt32 base,
                                                             const std::vector<KInt32> &minutiaCounts,
                                                             const std::vector<FingerPairs> &pairs);

// The whole merge of the loaded records: steps from the pairwise details
// (details[j * n + k], j probe) to the new record; *pHRecord stays null when
// no generalisation exists (a zero score, or no positive sum), and *pBase is
// -1 then. The records must be up to date. 0 or a negative code.
KResult FingerGeneralizeRecords(KInt32 n, KFRecord *const *records, const std::vector<KFMatchingDetails *> &details,
                                const std::vector<KInt32> &scores, HKObject *pHRecord, KInt32 *pBase);

}  // namespace Vantor::Internal

#endif
